// A session with a planned start on the simulated desktop: the countdown it shows,
// the start by itself at the time, a start at once by F8, a stop while waiting, and
// a start after the machine slept through the time. Nothing keeps the machine awake
// while the session waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "bot_test_access.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/bot.h"
#include "core/schedule.h"
#include "fake_prompts.h"
#include "platform/sim/sim_desktop.h"

namespace corvalen::bot {
namespace {

using Access = CorvalenBotTestAccess;

// 2026-01-05 08:00:00 UTC; the start is planned 125 s later.
constexpr double NOW = 1767600000.0;
constexpr double PLANNED = NOW + 125;

class PlannedStart : public ::testing::Test {
protected:
    void SetUp() override {
        sim = platform::sim::install();
        sim->set_wall_time(NOW);
        const auto chat = sim->add_window("#prompts | Studio - Discord", 0, 0, 1920, 1040);
        sim->set_active(chat);
        automation::reset_dpi_scale_cache();
        automation::reset_delivery_state();
        prompts.lines = {"a red fox crossing fresh snow", "a quiet harbour at night"};
        bot = std::make_unique<CorvalenBot>(
            SessionParams{1, 1.0, 0, 0, "16:9", 20, 35, false, false}, [this](const HudRecord& r) {
                std::lock_guard lock(mutex);
                records.push_back({sim->clock().now(), sim->awake(), r});
            });
        bot->set_prompts_file(prompts.ops());
        bot->schedule_start(PLANNED, "08:02");
    }
    void TearDown() override {
        bot.reset();
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
    }

    struct Seen {
        double t;    // virtual clock
        bool awake;  // the machine kept awake when the record came
        HudRecord r;
    };
    std::vector<Seen> waiting() {
        std::vector<Seen> out;
        for (const auto& s : records)
            if (!s.r.start_at.empty()) out.push_back(s);
        return out;
    }
    // The first record of the running session, and when it came.
    const Seen* first_running() {
        for (const auto& s : records)
            if (s.r.running) return &s;
        return nullptr;
    }
    // When the first character was typed; below 0 when none was.
    double first_typed() {
        for (const auto& e : sim->transcript())
            if (e.kind == platform::sim::EventKind::Type) return e.time;
        return -1;
    }
    bool typed_a_prompt() { return first_typed() >= 0; }

    std::shared_ptr<platform::sim::SimDesktop> sim;
    test::FakePrompts prompts;
    std::unique_ptr<CorvalenBot> bot;
    std::mutex mutex;
    std::vector<Seen> records;
};

TEST_F(PlannedStart, CountsDownWithoutKeepingTheMachineAwakeThenRunsByItself) {
    Access::run(*bot);
    const auto wait = waiting();
    ASSERT_EQ(wait.size(), 125u);
    for (std::size_t i = 0; i < wait.size(); ++i) {
        const HudRecord& r = wait[i].r;
        EXPECT_EQ(r.status_text, "Starts at 08:02");
        EXPECT_EQ(r.start_at, "08:02");
        EXPECT_TRUE(r.timer_active);
        EXPECT_EQ(r.seconds_left, 125 - static_cast<int>(i));
        EXPECT_FALSE(r.running);
        EXPECT_FALSE(wait[i].awake);
        EXPECT_NEAR(wait[i].t, static_cast<double>(i), 1e-6);
    }
    const Seen* run = first_running();
    ASSERT_NE(run, nullptr);
    EXPECT_NEAR(run->t, 125.0, 1e-6) << "runs at the time, not before";
    EXPECT_EQ(run->r.status_text, "Running...");
    EXPECT_TRUE(run->r.start_at.empty());
    EXPECT_FALSE(run->r.timer_active);
    EXPECT_TRUE(run->r.warning.empty()) << "on time: nothing to say";
    EXPECT_TRUE(run->awake) << "kept awake from the start on";
    EXPECT_EQ(sim->awake_requests().front(), true) << "no keep-awake request before the start";
    EXPECT_TRUE(typed_a_prompt());
    EXPECT_EQ(prompts.journal.front(), "a red fox crossing fresh snow");
}

TEST_F(PlannedStart, APressBeforeTheTimeStartsAtOnce) {
    sim->virtual_clock().at(10.0, [&] { bot->toggle_pause(); });
    Access::run(*bot);
    const Seen* run = first_running();
    ASSERT_NE(run, nullptr);
    EXPECT_NEAR(run->t, 10.0, 0.25);
    EXPECT_TRUE(run->r.start_at.empty()) << "the press ends the wait in its own record";
    EXPECT_FALSE(run->r.timer_active);
    EXPECT_LE(waiting().size(), 11u);
    EXPECT_GE(first_typed(), 10.0);
    EXPECT_LT(first_typed(), 125.0) << "the session did not wait for the time";
}

TEST_F(PlannedStart, AStopWhileWaitingCancelsTheStart) {
    sim->virtual_clock().at(30.0, [&] { bot->request_stop(); });
    Access::run(*bot);
    EXPECT_LE(sim->clock().now(), 30.25);
    EXPECT_EQ(first_running(), nullptr);
    EXPECT_FALSE(typed_a_prompt());
    EXPECT_FALSE(sim->awake());
    for (const bool on : sim->awake_requests()) EXPECT_FALSE(on);
}

TEST_F(PlannedStart, AfterSleepingThroughTheTimeItStartsOnWakingAndSaysItCameLate) {
    // At 08:00:20 the machine sleeps for two hours.
    sim->virtual_clock().at(20.0, [&] { sim->sleep_machine(7200); });
    Access::run(*bot);
    const Seen* run = first_running();
    ASSERT_NE(run, nullptr);
    EXPECT_NEAR(run->t, 20.0, 0.25) << "on waking, not later";
    const std::string woke = schedule::local_time_text(NOW + 20 + 7200);
    EXPECT_EQ(run->r.warning,
              std::string(WARNING_STARTED_LATE) + woke + " instead of 08:02" + STARTED_LATE_ASLEEP);
    EXPECT_TRUE(run->r.start_at.empty());
    // The sleep before the start does not pause the session it started.
    EXPECT_TRUE(typed_a_prompt());
    for (const auto& s : records) EXPECT_NE(s.r.status_text, STATUS_PAUSED_ASLEEP);
    EXPECT_EQ(records.back().r.warning, run->r.warning) << "it keeps saying so";
}

TEST_F(PlannedStart, ALateStartWithoutASleepSaysOnlyThatItCameLate) {
    bot->schedule_start(NOW - 600, "07:50");
    Access::run(*bot);
    const Seen* run = first_running();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->r.warning, std::string(WARNING_STARTED_LATE) + schedule::local_time_text(NOW) +
                                  " instead of 07:50");
    EXPECT_TRUE(waiting().empty());
}

}  // namespace
}  // namespace corvalen::bot
