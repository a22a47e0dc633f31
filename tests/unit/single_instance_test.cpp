// One running copy per user: the start-up's rule over the platform's claim, and the
// platform's claim itself (held, seen by a second claim with the holder's process
// id, given up with the holder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "platform/instance.h"
#include "temp_files.h"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvalen::app {
namespace {

struct FakeLock final : platform::InstanceLock {};

// A platform whose claim answers from a script, one answer per call (the last
// repeats), and whose running copy shows its window from the n-th look on.
struct Scripted {
    using Answer = platform::InstanceClaim (*)();
    explicit Scripted(std::vector<Answer> a, int from = -1)
        : answers(std::move(a)), window_from(from) {}
    std::vector<Answer> answers;
    int window_from;  // -1: never
    int claims = 0, looks = 0, slept_ms = 0;
    std::vector<std::uint64_t> pids;

    InstanceServices services() {
        InstanceServices s;
        s.claim = [this] {
            const auto i = std::min<std::size_t>(static_cast<std::size_t>(claims++),
                                                 answers.size() - 1);
            return answers[i]();
        };
        s.bring_to_front = [this](std::uint64_t pid) {
            pids.push_back(pid);
            return window_from >= 0 && looks++ >= window_from;
        };
        s.sleep_ms = [this](int ms) { slept_ms += ms; };
        return s;
    }
};

platform::InstanceClaim held() {
    platform::InstanceClaim c;
    c.lock = std::make_unique<FakeLock>();
    return c;
}
platform::InstanceClaim other(std::uint64_t pid) {
    platform::InstanceClaim c;
    c.other_running = true;
    c.other_pid = pid;
    return c;
}

TEST(SingleInstance, TheRuleOverTheClaim) {
    {  // the first copy holds the claim and looks for nothing
        Scripted p({held});
        const auto r = claim_single_instance(p.services());
        EXPECT_TRUE(r.lock);
        EXPECT_FALSE(r.already_running);
        EXPECT_TRUE(p.pids.empty());
        EXPECT_EQ(p.slept_ms, 0);
    }
    {  // no claim can be made here: the program runs without one
        Scripted p({[] { return platform::InstanceClaim{}; }});
        const auto r = claim_single_instance(p.services());
        EXPECT_FALSE(r.lock);
        EXPECT_FALSE(r.already_running);
    }
    {  // the other copy has not written its id yet, then shows its window late
        Scripted p({[] { return other(0); }, [] { return other(0); }, [] { return other(42); }}, 2);
        const auto r = claim_single_instance(p.services());
        EXPECT_TRUE(r.already_running);
        EXPECT_TRUE(r.brought_to_front);
        EXPECT_FALSE(r.lock);
        EXPECT_EQ(p.pids, (std::vector<std::uint64_t>{42, 42, 42}));
        EXPECT_EQ(p.slept_ms, 400);
    }
    {  // a copy that never shows a window: given up after the wait, still not run
        Scripted p({[] { return other(42); }});
        const auto r = claim_single_instance(p.services());
        EXPECT_TRUE(r.already_running);
        EXPECT_FALSE(r.brought_to_front);
        EXPECT_EQ(p.slept_ms, RUNNING_COPY_WINDOW_WAIT_MS);
    }
    {  // the other copy ends while this one waits: this one takes the claim and runs
        Scripted p({[] { return other(42); }, held});
        const auto r = claim_single_instance(p.services());
        EXPECT_FALSE(r.already_running);
        EXPECT_TRUE(r.lock);
    }
    EXPECT_EQ(already_running_text(true),
              "Corvalen is already running: its window is brought to the front.");
    EXPECT_EQ(already_running_text(false), "Corvalen is already running.");
}

class PlatformClaim : public ::testing::Test {
protected:
#ifndef _WIN32
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        setenv("XDG_RUNTIME_DIR", dir_.path.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    test::TempDir dir_;
    std::optional<std::string> saved_;
#endif
};

std::uint64_t own_pid() {
#ifdef _WIN32
    return static_cast<std::uint64_t>(_getpid());
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

TEST_F(PlatformClaim, HeldSeenByASecondClaimAndGivenUpWithTheHolder) {
    auto first = platform::claim_instance();
    ASSERT_TRUE(first.lock);
    EXPECT_FALSE(first.other_running);
    const auto second = platform::claim_instance();
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.other_running);
    EXPECT_EQ(second.other_pid, own_pid());
    first.lock.reset();
    const auto third = platform::claim_instance();
    EXPECT_TRUE(third.lock);
}

#ifndef _WIN32
TEST_F(PlatformClaim, LivesInTheRuntimeFolderPrivateAndDiesWithItsProcess) {
    EXPECT_EQ(platform::instance_lock_file(), dir_.path / "corvalen.lock");
    // A holder killed without a word: its claim goes with it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto claim = platform::claim_instance();
        const char ok = claim.lock ? '1' : '0';
        [[maybe_unused]] auto n = write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    const auto seen = platform::claim_instance();
    EXPECT_TRUE(seen.other_running);
    EXPECT_EQ(seen.other_pid, static_cast<std::uint64_t>(child));
    struct stat st {};
    ASSERT_EQ(stat((dir_.path / "corvalen.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(platform::claim_instance().lock);
    close(ready[0]);
    close(ready[1]);

    // Without a runtime folder: the user's state folder.
    unsetenv("XDG_RUNTIME_DIR");
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string saved_state = state ? state : "";
    setenv("XDG_STATE_HOME", (dir_.path / "state").c_str(), 1);
    EXPECT_EQ(platform::instance_lock_file(), dir_.path / "state" / "corvalen" / "corvalen.lock");
    EXPECT_TRUE(platform::claim_instance().lock);
    EXPECT_TRUE(std::filesystem::exists(dir_.path / "state" / "corvalen" / "corvalen.lock"));
    if (state)
        setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
#endif

}  // namespace
}  // namespace corvalen::app
