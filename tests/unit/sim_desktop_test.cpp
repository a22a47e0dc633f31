/*
 * Exercises the scripted desktop, its virtual clock and the hotkey double through their public
 * calls, so that tests built on them can trust their behaviour. Time moves here by sleeping on the
 * clock, without real waiting, and hooks or a hold point are tied to that time. The desktop stamps
 * what happens with its own clock and shows it in two forms: a raw transcript and a condensed list
 * of actions. Whole lists are compared where possible, so an extra, lost or reordered entry fails
 * too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sim/sim_desktop.h"

namespace corvalen::platform::sim {
namespace {

TEST(SimClock, SleepAdvancesAtOnceAndHooksFireAtTheirTime) {
    VirtualClock clock;
    std::vector<double> fired;
    // Registered out of order on purpose: the hooks must fire by time. Each reads now() as its own
    // due time, so the first sees 1.0 although the sleep that reaches it ends at 2.0.
    clock.at(2.5, [&] { fired.push_back(clock.now()); });
    clock.at(1.0, [&] { fired.push_back(clock.now()); });
    std::vector<std::pair<double, double>> slept;
    clock.on_sleep([&](double start, double s) { slept.emplace_back(start, s); });

    clock.sleep(0);  // returns at once, no hook, no record
    clock.sleep(-1);
    EXPECT_EQ(clock.now(), 0.0);
    clock.sleep(2.0);
    EXPECT_EQ(fired, std::vector<double>{1.0});
    EXPECT_DOUBLE_EQ(clock.now(), 2.0);
    clock.sleep(1.0);
    EXPECT_EQ(fired, (std::vector<double>{1.0, 2.5}));
    EXPECT_DOUBLE_EQ(clock.now(), 3.0);
    // The listener gets the time before the advance, so the second entry starts at 2.0. The zero
    // and negative sleeps leave no entry.
    EXPECT_EQ(slept, (std::vector<std::pair<double, double>>{{0.0, 2.0}, {2.0, 1.0}}));
    EXPECT_EQ(clock.sleep_count(), 2u);
}

TEST(SimClock, HoldBlocksTheSleepingThreadUntilReleased) {
    VirtualClock clock;
    // Set before the worker starts; otherwise its sleeps could run past 5.0 before the hold
    // exists.
    clock.hold_at(5.0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) clock.sleep(1.0);
        done = true;
    });
    ASSERT_TRUE(clock.wait_held());
    EXPECT_DOUBLE_EQ(clock.now(), 5.0);
    EXPECT_FALSE(done.load());
    clock.release();
    ASSERT_TRUE(clock.wait_until(10.0));
    // Reaching 10.0 proves only that the last sleep advanced the clock. The worker sets done after
    // that, so the join must come before the check.
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_DOUBLE_EQ(clock.now(), 10.0);
}

TEST(SimDesktop, TranscriptRecordsInputsWithVirtualTime) {
    SimDesktop sim;
    sim.type_char(U'/');
    sim.type_char(U'\u00e9');
    sim.clock().sleep(0.5);
    // Tab is released straight after its press and condenses to "key tab". Enter has a click in
    // between, so its press and release stay separate.
    sim.key_press(Key::Tab);
    sim.key_release(Key::Tab);
    sim.key_press(Key::Enter);
    sim.click(10, 20, MouseButton::Right);
    sim.key_release(Key::Enter);
    sim.end_typing();
    sim.system_sleep();

    EXPECT_EQ(sim.actions(), (std::vector<std::string>{"type /\u00e9", "key tab", "press enter",
                                                       "click right 10,20", "release enter",
                                                       "end-typing", "system-sleep"}));
    EXPECT_EQ(sim.typed_text(), "/\u00e9");
    EXPECT_EQ(sim.sleeps(), std::vector<double>{0.5});
    const auto t = sim.transcript();
    // Ten events become seven actions: the two characters merge, the Tab pair merges, and the
    // sleep is left out.
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(to_string(t[1]), "0.000 type \u00e9");
    // A sleep is stamped with its start, 0.000, and the event after it with 0.500.
    EXPECT_EQ(to_string(t[2]), "0.000 sleep 0.500");
    EXPECT_EQ(to_string(t[3]), "0.500 key-press tab");
    EXPECT_EQ(sim.system_sleeps(), 1);
}

TEST(SimDesktop, WindowsActivationRestoreAndStacking) {
    SimDesktop sim;
    const auto a = sim.add_window("A - Discord", 0, 0, 100, 100);
    const auto b = sim.add_window("B", 10, 10, 50, 50);
    ASSERT_EQ(sim.list_windows().size(), 2u);
    EXPECT_EQ(sim.list_windows()[0].handle, b);  // topmost first
    EXPECT_FALSE(sim.active_window().has_value());

    EXPECT_TRUE(sim.activate(a));
    EXPECT_EQ(sim.active_window(), a);
    EXPECT_EQ(sim.list_windows()[0].handle, a);

    sim.set_minimized(b, true);
    EXPECT_FALSE(sim.activate(b));  // minimised windows refuse activation until restored
    EXPECT_TRUE(sim.restore(b));
    EXPECT_TRUE(sim.activate(b));

    sim.set_activation(a, false, false);
    EXPECT_FALSE(sim.activate(a));
    EXPECT_FALSE(sim.restore(a));
    // The refused calls on a leave b active.
    EXPECT_EQ(sim.active_window(), b);
    EXPECT_FALSE(sim.activate(999));

    sim.remove_window(b);
    EXPECT_FALSE(sim.active_window().has_value());
}

TEST(SimDesktop, CaptureComposesWindowsAndIsBlackOutsideTheScreen) {
    SimDesktop sim;
    sim.set_screen_size(100, 80);
    sim.set_desktop_color({1, 2, 3});
    const auto low = sim.add_window("low", 0, 0, 50, 50, {10, 10, 10});
    const auto top = sim.add_window("top", 20, 20, 50, 50, {20, 20, 20});
    sim.paint(top, 0, 0, 2, 2, {255, 0, 0});
    sim.paint(low, -5, -5, 1000, 1, {9, 9, 9});  // clipped: paints nothing

    // Spans x -10 to 119 and y 15 to 84, so it overhangs the 100x80 screen on the left, right and
    // bottom.
    const auto cap = sim.capture(-10, 15, 130, 70);
    ASSERT_EQ(cap.width, 130);
    ASSERT_EQ(cap.height, 70);
    ASSERT_EQ(cap.rgb.size(), 130u * 70u * 3u);
    // Takes screen coordinates: (-1, 30) is capture pixel (9, 15).
    auto px = [&](int sx, int sy) { return cap.at(sx + 10, sy - 15); };
    EXPECT_EQ(px(-1, 30).r, 0);    // left of the screen
    EXPECT_EQ(px(5, 16).r, 10);    // low window
    EXPECT_EQ(px(20, 20).r, 255);  // painted corner of the top window
    EXPECT_EQ(px(22, 22).r, 20);   // top window covers low
    EXPECT_EQ(px(90, 30).g, 2);    // bare desktop
    EXPECT_EQ(px(50, 80).r, 0);    // below the screen
    sim.set_minimized(top, true);
    EXPECT_EQ(sim.capture(22, 22, 1, 1).rgb[0], 10);
    EXPECT_EQ(sim.actions().front(), "capture -10,15 130x70");
}

TEST(SimDesktop, FailRuleThrowsBeforeRecording) {
    SimDesktop sim;
    int chars = 0;
    // The && keeps other kinds of event out of the count, so the second typed character is the one
    // that fails.
    sim.fail_input([&](const Event& e) { return e.kind == EventKind::Type && ++chars == 2; },
                   "keyboard gone");
    sim.type_char(U'a');
    EXPECT_THROW(sim.type_char(U'b'), InputError);
    sim.fail_input([](const Event& e) { return e.kind == EventKind::Click; }, "corner", true);
    EXPECT_THROW(sim.click(0, 0, MouseButton::Left), FailSafeError);
    sim.clear_failure();
    sim.click(1, 1, MouseButton::Left);
    EXPECT_EQ(sim.actions(), (std::vector<std::string>{"type a", "click left 1,1"}));
}

TEST(SimDesktop, DpiAndLayoutAreScriptable) {
    SimDesktop sim;
    const auto w = sim.add_window("Discord", 0, 0, 10, 10);
    EXPECT_EQ(sim.horizontal_dpi(), 96);
    sim.set_dpi(std::nullopt);
    EXPECT_FALSE(sim.horizontal_dpi().has_value());
    // The query that found no DPI counts as well.
    EXPECT_EQ(sim.dpi_queries(), 2);

    sim.set_layout(w, 0x04190419);
    EXPECT_TRUE(sim.request_layout(w, 0x04090409));
    EXPECT_EQ(sim.layout(w), 0x04090409u);
    sim.set_layout_request_result(w, false);
    sim.set_layout(w, std::nullopt);
    EXPECT_FALSE(sim.request_layout(w, 0x04090409));
    EXPECT_FALSE(sim.keyboard_layout(w).has_value());
    EXPECT_FALSE(sim.keyboard_layout(42).has_value());
}

TEST(SimHotkey, CountsPressesOnlyWhileRegistered) {
    SimHotkey hk;
    hk.press();
    EXPECT_TRUE(hk.register_f8());
    hk.press(2);
    // Two, not three: the press made before registration is lost. Taking the count also resets it,
    // hence the zero next.
    EXPECT_EQ(hk.take_presses(), 2);
    EXPECT_EQ(hk.take_presses(), 0);
    hk.unregister();
    hk.set_register_result(false);
    EXPECT_FALSE(hk.register_f8());
}

TEST(SimDesktop, InstallMakesItTheProcessDesktop) {
    auto sim = install();
    EXPECT_EQ(&platform::desktop(), sim.get());
    // Clears the process-wide desktop so that later tests don't find this one still installed.
    platform::set_desktop(nullptr);
}

}  // namespace
}  // namespace corvalen::platform::sim
