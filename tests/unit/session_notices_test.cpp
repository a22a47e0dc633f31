// Which moments of a session make a desktop notice: hand-made record sequences, and
// whole sessions on the simulated desktop (a protection hold, the end, the fail-safe).
#include "core/session_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot_test_access.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "fake_prompts.h"
#include "platform/sim/sim_desktop.h"

namespace corvalen::session_notices {
namespace {

using bot::HudRecord;

// Only running and the status are set; finished, stopped and timer_active stay as HudRecord
// initialises them.
HudRecord running(std::string status = "Running...") {
    HudRecord r;
    r.running = true;
    r.status_text = std::move(status);
    return r;
}
// The default text is the one for a pause by the user. A test that passes any other text gets the
// record of a session that paused itself, so the status alone separates the two.
HudRecord paused(std::string status = USER_PAUSE_STATUS) {
    HudRecord r;
    r.status_text = std::move(status);
    return r;
}
HudRecord holding(std::string label) {
    // The label is copied into the status before the next line moves it away; the other order
    // would build the text from a moved-from string. A hold still counts as running.
    HudRecord r = running("CRITICAL: " + label + "! Going into protection for 10 minutes");
    r.found_error_label = std::move(label);
    r.timer_active = true;
    return r;
}
// The status is only a placeholder: the notice's numbers come from target_cycles and m1. A
// finished record keeps running set.
HudRecord done(int cycles, int prompts) {
    HudRecord r = running("Session finished: ...");
    r.finished = true;
    r.target_cycles = cycles;
    r.m1 = prompts;
    return r;
}
// Apart from the stopped flag this has the shape of a self-pause, a record that is not running and
// has a text of its own, so the flag must decide.
HudRecord stop(std::string reason) {
    HudRecord r = paused("Stopped: " + reason);
    r.stopped = true;
    return r;
}

// One Watcher sees the whole sequence, because whether a record is news depends on those before
// it. Records without a notice add nothing to the result.
std::vector<Kind> kinds_of(const std::vector<HudRecord>& records) {
    Watcher w;
    std::vector<Kind> out;
    for (const auto& r : records)
        if (auto n = w.see(r)) out.push_back(n->kind);
    return out;
}

TEST(SessionNotices, EachMomentIsSaidOnceAndTheUsersOwnPausesAreNoNews) {
    struct Case {
        const char* name;
        std::vector<HudRecord> records;
        std::vector<Kind> notices;
    };
    // In the hold case the first Red gives a notice; the second Red and the Orange belong to the
    // same hold although the label changes. The running record ends it, so the last Red is news
    // again: six records, two notices.
    const std::vector<Case> cases = {
        {"paused at the start, resumed and paused by the user",
         {paused(), running(), paused(), running(), paused()},
         {}},
        {"the end, reported twice (status, then summary), then a late record",
         {paused(), running(), done(8, 7), done(8, 7), paused()},
         {Kind::Finished}},
        {"a stop is the last word",
         {running(), stop("the pointer reached a corner"), stop("again"), done(8, 1)},
         {Kind::Stopped}},
        {"a stop before the first cycle (no prompts)", {stop("no prompts")}, {Kind::Stopped}},
        {"a hold that goes on is one hold; a later one is another",
         {running(), holding("Red"), holding("Red"), holding("Orange"), running(), holding("Red")},
         {Kind::ProtectionHold, Kind::ProtectionHold}},
        {"the session pausing itself, twice with a resume between",
         {running(), paused("PAUSED: 3 actions in a row skipped (Chat window not found)"),
          paused("PAUSED: 3 actions in a row skipped (Chat window not found)"), running(),
          paused("Paused: the computer was asleep")},
         {Kind::Paused, Kind::Paused}},
        {"a self-pause while paused already is no news",
         {paused(), paused("Paused: the screen was locked")},
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds_of(c.records), c.notices) << c.name;
}

// The records form one story, running, hold, self-pause, resume, end, so each text is also checked
// after the state that comes before it.
TEST(SessionNotices, TheTextsSayWhatHappenedInTheProgramsWords) {
    Watcher w;
    EXPECT_EQ(w.see(running()), std::nullopt);
    EXPECT_EQ(w.see(holding("Orange (Job Queued)")),
              (Notice{Kind::ProtectionHold, "Corvalen - Protection hold",
                      "Found: Orange (Job Queued). The session waits 10 minutes and goes on by "
                      "itself once the chat is clear."}));
    // The pause follows the hold with no running record between; it is still news, since a hold
    // counts as running.
    EXPECT_EQ(w.see(paused("PAUSED: sent prompt not written to sent.txt")),
              (Notice{Kind::Paused, "Corvalen - Session paused",
                      "PAUSED: sent prompt not written to sent.txt\nResume it from Corvalen's "
                      "window once the cause is fixed."}));
    EXPECT_EQ(w.see(running()), std::nullopt);
    EXPECT_EQ(w.see(done(1, 1))->body, "Done: 1 cycle, 1 prompt sent.");
    // The first watcher has already announced its end and would stay silent, so each further
    // ending needs a new one.
    Watcher other;
    EXPECT_EQ(other.see(done(200, 180))->body, "Done: 200 cycles, 180 prompts sent.");
    Watcher third;
    const auto n = third.see(stop("Fail-safe: the pointer reached a corner of the screen"));
    EXPECT_EQ(n->summary, "Corvalen - Session stopped");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line break in it shows that the reason fills the first line; what follows is left open.
    EXPECT_EQ(n->body.rfind("Stopped: Fail-safe: the pointer reached a corner of the screen\n", 0),
              0u)
        << n->body;
}

// --- whole sessions ------------------------------------------------------------------------

class WholeSession : public ::testing::Test {
protected:
    // The simulated desktop must be in place before the automation state is reset and a bot is
    // made, since the session works on whichever desktop is installed.
    void SetUp() override {
        sim = platform::sim::install();
        chat_window = sim->add_window("#prompts | Studio - Discord", 0, 0, 1920, 1040);
        sim->set_active(chat_window);
        sim->set_record_sleeps(false);
        automation::reset_dpi_scale_cache();
        automation::reset_delivery_state();
        // Fifty numbered lines are more than the eight cycles the tests ask for, and no two are
        // equal.
        for (int i = 0; i < 50; ++i)
            prompts.lines.push_back("a quiet harbour at dawn number " + std::to_string(i));
    }
    // The bot goes first: its callback uses the fixture's members, and the desktop should still be
    // there while it is destroyed.
    void TearDown() override {
        bot.reset();
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
    }

    // The session on this thread, from its first resume to its end; the notices its
    // records marked.
    std::vector<Notice> run(int cycles, bool protection) {
        std::vector<Notice> out;
        bot = std::make_unique<bot::CorvalenBot>(
            bot::SessionParams{cycles, 1.0, 1, 1, "16:9", 20, 35, false, protection},
            [&](const HudRecord& r) {
                // The hook runs before the watcher, so a test can change the desktop at the very
                // moment a record arrives. It may be empty, and calling an empty std::function
                // throws.
                if (on_record) on_record(r);
                if (auto n = watcher.see(r)) out.push_back(*n);
            });
        bot->set_prompts_file(prompts.ops());
        bot->toggle_pause();
        // The session runs on the calling thread, so the list is complete when this returns and
        // needs no lock.
        bot::CorvalenBotTestAccess::run(*bot);
        return out;
    }

    std::shared_ptr<platform::sim::SimDesktop> sim;
    platform::WindowHandle chat_window = 0;
    test::FakePrompts prompts;
    Watcher watcher;
    std::unique_ptr<bot::CorvalenBot> bot;
    std::function<void(const HudRecord&)> on_record;
};

TEST_F(WholeSession, TwoHoldsInARowAreOneNoticeAndTheEndAnother) {
    sim->paint(chat_window, 320, 400, 4, 80, {255, 0, 0});
    int holds = 0;
    on_record = [&](const HudRecord& r) {
        // A hold's countdown starts at 600 seconds, its 10 minutes, so only the opening record of
        // each hold matches. The increment stands last in the chain and is reached only for those
        // records.
        if (r.timer_active && r.seconds_left == 600 && r.status_text.rfind("CRITICAL", 0) == 0 &&
            ++holds == 2)
            sim->fill_window(chat_window, {49, 51, 56});  // the stripe goes during the second hold
    };
    const auto notices = run(8, true);
    // Two holds ran but only one was announced, as no ordinary running record came between them;
    // the second notice below is the end.
    EXPECT_EQ(holds, 2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, Kind::ProtectionHold);
    EXPECT_EQ(notices[0].body.rfind("Found: Red (Queue full/Invalid/Failed). ", 0), 0u)
        << notices[0].body;
    EXPECT_EQ(notices[1].kind, Kind::Finished);
    // The number of prompts sent is not fixed by the test, so the expected text is built from the
    // bot's own count, with the singular for exactly 1.
    EXPECT_EQ(notices[1].body, "Done: 8 cycles, " + std::to_string(bot->snapshot().m1) +
                                   (bot->snapshot().m1 == 1 ? " prompt sent." : " prompts sent."));
}

TEST_F(WholeSession, TheFailSafeIsOneStopWithItsReason) {
    // Only key presses fail, so the session starts normally and stops when it first tries to press
    // a key.
    sim->fail_input(
        [](const platform::sim::Event& e) { return e.kind == platform::sim::EventKind::KeyPress; },
        "the pointer reached a corner of the screen", true);
    const auto notices = run(8, false);
    // Exactly one notice means that the stop is not followed by a pause or an end. The check must
    // also end the test on failure, because the next lines index the list.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, Kind::Stopped);
    EXPECT_NE(notices[0].body.find("the pointer reached a corner of the screen"), std::string::npos)
        << notices[0].body;
}

}  // namespace
}  // namespace corvalen::session_notices
