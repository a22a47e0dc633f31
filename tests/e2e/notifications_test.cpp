// The Linux notifier against a private session bus (dbus-daemon) with a stand-in
// notification server of the test's own: what each notice carries, that each is sent
// once, and that a bus without the service, or no bus at all, breaks nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "notification_bus.h"
#include "platform/notifier.h"

namespace corvalen::platform {
namespace {

using namespace std::chrono_literals;
using testing::NotificationServer;
using testing::SessionBus;

TEST(Notifier, EachNoticeReachesTheServiceOnceAndInOrder) {
    SessionBus bus;
    NotificationServer server(bus.address());
    auto notifier = make_native_notifier(bus.address());
    notifier->notify("Corvalen - Protection hold", "Found: Red. The session waits 10 minutes.");
    notifier->notify("Corvalen - Session finished", "Done: 8 cycles, 7 prompts sent.");
    const auto calls = server.wait_for(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app_name, "Corvalen");
    EXPECT_EQ(calls[0].replaces_id, 0u);
    EXPECT_EQ(calls[0].summary, "Corvalen - Protection hold");
    EXPECT_EQ(calls[0].body, "Found: Red. The session waits 10 minutes.");
    EXPECT_TRUE(calls[0].actions.empty());
    EXPECT_EQ(calls[0].desktop_entry, "corvalen");
    EXPECT_EQ(calls[0].expire_timeout, -1) << "the server's own timeout";
    EXPECT_EQ(calls[1].summary, "Corvalen - Session finished");
    // Nothing more comes: a third notice is the next call the server sees.
    notifier->notify("Corvalen - Session stopped", "Stopped: the fail-safe");
    const auto after = server.wait_for(3);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].summary, "Corvalen - Session stopped");
}

TEST(Notifier, TextsArriveAsTheyWereGiven) {
    SessionBus bus;
    NotificationServer server(bus.address());
    auto notifier = make_native_notifier(bus.address());
    const std::string body =
        "Stopped: \"quoted\" $(not run) \xE2\x80\x94 \xD0\x9F\xD1\x80\xD0\xB8\n"
        "second line <b>&amp;</b>";
    notifier->notify("Corvalen - Session stopped", body);
    const auto calls = server.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, body);
}

// A bus without a notification service: each notice is tried once and dropped; none is
// kept for later or said twice once a service is there.
TEST(Notifier, WithoutTheServiceEachNoticeIsTriedOnceAndDropped) {
    SessionBus bus;
    auto notifier = make_native_notifier(bus.address());
    for (int i = 0; i < 3; ++i)
        notifier->notify("Corvalen - Session paused", "unheard " + std::to_string(i));
    NotificationServer server(bus.address());
    notifier->notify("Corvalen - Session finished", "heard");
    // Sent in order: once the last has come, every one before it has been tried.
    server.wait_for_body("heard");
    const auto calls = server.calls();
    std::set<std::string> bodies;
    for (const auto& c : calls) EXPECT_TRUE(bodies.insert(c.body).second) << c.body;
    EXPECT_EQ(calls.back().body, "heard");
}

// A bus that takes the connection and never answers (a hung daemon): neither a notice nor
// the notifier's end waits for it.
TEST(Notifier, AHungBusHoldsUpNothing) {
    const std::string path = "/tmp/corvalen-hung-bus-" + std::to_string(::getpid());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto notifier = make_native_notifier("unix:path=" + path);
    notifier->notify("Corvalen - Session finished", "nobody answers");
    notifier->notify("Corvalen - Session stopped", "nobody answers either");
    notifier.reset();
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(Notifier, NoBusAtAllBreaksNothing) {
    auto notifier = make_native_notifier("unix:path=/nonexistent/corvalen-test/bus");
    notifier->notify("Corvalen - Session finished", "nobody hears it");
    notifier->notify("Corvalen - Session finished", "nobody hears it either");
    notifier.reset();
}

// Sets an environment variable for one test.
struct EnvVar {
    std::string name;
    std::optional<std::string> previous;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) previous = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(Notifier, TheSessionBusIsTheOneTheEnvironmentNames) {
    SessionBus bus;
    NotificationServer server(bus.address());
    EnvVar address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto notifier = make_native_notifier();
    notifier->notify("Corvalen - Session finished", "Done: 1 cycle, 1 prompt sent.");
    const auto calls = server.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "Done: 1 cycle, 1 prompt sent.");
}

}  // namespace
}  // namespace corvalen::platform
