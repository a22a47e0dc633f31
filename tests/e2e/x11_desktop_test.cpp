// The X11 backend against real clients on a private Xvfb: windows, activation,
// clicks, keys, captures, the fail-safe, DPI, the keyboard group, system sleep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/automation.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using platform::Capture;
using platform::Key;
using platform::MouseButton;
using platform::WindowInfo;
using platform::x11::X11Desktop;

// Matches the whole title, not a part of it, so "Discord" does not find a window titled "#general
// | Ünïcode – Discord". With equal titles the first one in the backend's list wins. The result is
// a copy and outlives the list.
std::optional<WindowInfo> titled(X11Desktop& d, const std::string& title) {
    for (auto& w : d.list_windows())
        if (w.title == title) return w;
    return std::nullopt;
}

// Each poll overwrites w, so what comes back is the last look at the list. The outcome of
// wait_until is not passed on: a timeout shows only as an empty result, which callers must assert
// on before they use the handle.
std::optional<WindowInfo> wait_window(X11Desktop& d, const std::string& title) {
    std::optional<WindowInfo> w;
    wait_until([&] { return (w = titled(d, title)).has_value(); });
    return w;
}

// A handle that is not listed gives list.size(), one past the last index, so in a "less than"
// comparison a missing window ranks below every listed one.
std::size_t index_of(const std::vector<WindowInfo>& list, platform::WindowHandle h) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].handle == h) return i;
    return list.size();
}

// The parameter says whether a window manager runs on the test's server. Both cases matter because
// activation and placement differ: without a manager nothing frames the clients or redirects their
// requests.
class WindowsTest : public ::testing::TestWithParam<bool> {};

TEST_P(WindowsTest, ListsActivatesAndTypesIntoTheActivatedWindow) {
    Xvfb x({.window_manager = GetParam()});
    if (GetParam()) {
        ASSERT_TRUE(wait_for_window_manager(x));
    }
    TempDir dir;
    // Declared after x, so it is destroyed first and closes its connection while the server still
    // runs. The other tests keep the same order.
    X11Desktop d;
    DemoChat a(x, dir, {"--geometry", "640x480+40+50", "--title", "Discord"}, "a");
    DemoChat b(x, dir, {"--geometry", "500x400+700+300", "--title", "#general | Ünïcode – Discord"},
               "b");
    auto wa = wait_window(d, "Discord");
    auto wb = wait_window(d, "#general | Ünïcode – Discord");
    ASSERT_TRUE(wa && wb);
    EXPECT_EQ(wa->width, 640);
    EXPECT_EQ(wa->height, 480);
    EXPECT_EQ(wb->width, 500);
    EXPECT_EQ(wb->height, 400);
    if (!GetParam()) {
        // No manager: the client sits exactly where it asked.
        EXPECT_EQ(wa->left, 40);
        EXPECT_EQ(wa->top, 50);
        EXPECT_EQ(wb->left, 700);
        EXPECT_EQ(wb->top, 300);
    } else {
        // A frame may push the client right and down, never up or left.
        EXPECT_GE(wa->left, 40);
        EXPECT_GE(wa->top, 50);
        // Client at 40,50: this leaves up to 59 pixels for a left border and up to 69 for a title
        // bar.
        EXPECT_LT(wa->left, 100);
        EXPECT_LT(wa->top, 120);
    }

    // b was mapped last, so it is on top; activating a brings it above.
    auto list = d.list_windows();
    // The list runs from the top of the stack down, so a lower index means nearer to the user.
    EXPECT_LT(index_of(list, wb->handle), index_of(list, wa->handle));
    ASSERT_TRUE(d.activate(wa->handle));
    EXPECT_EQ(d.active_window(), wa->handle);
    // A manager raises the frame right after it moves the focus.
    EXPECT_TRUE(wait_until([&] {
        list = d.list_windows();
        return index_of(list, wa->handle) < index_of(list, wb->handle);
    }));
    // No Enter follows yet: the "a" waits in the first window's box while the second window gets
    // its own text and Enter. Only the last Enter, after going back, sends it, so a key that went
    // to the wrong window shows up as a wrong or missing message.
    d.type_char(U'a');
    d.end_typing();

    ASSERT_TRUE(d.activate(wb->handle));
    EXPECT_EQ(d.active_window(), wb->handle);
    d.type_char(U'b');
    d.key_press(Key::Enter);
    d.key_release(Key::Enter);
    ASSERT_TRUE(d.activate(wa->handle));
    d.key_press(Key::Enter);
    d.key_release(Key::Enter);

    ASSERT_TRUE(
        wait_until([&] { return a.find("message").size() == 1 && b.find("message").size() == 1; }));
    EXPECT_EQ(a.find("message")[0]["text"], "a");
    EXPECT_EQ(b.find("message")[0]["text"], "b");
}

TEST_P(WindowsTest, GoneWindowIsNeitherActivatedNorRestored) {
    Xvfb x({.window_manager = GetParam()});
    X11Desktop d;
    // No window has this id, so the requests draw X errors. Xlib's default error handler would end
    // the whole process on the first of them; the backend has to turn them into a plain false.
    EXPECT_FALSE(d.activate(0x7fffff0));
    EXPECT_FALSE(d.restore(0x7fffff0));
    // The connection survives the errors.
    EXPECT_EQ(d.screen_size(), std::make_pair(1920, 1080));
}

// The generator gives false and true; the lambda turns them into the test name suffixes "none" and
// "openbox".
INSTANTIATE_TEST_SUITE_P(WindowManager, WindowsTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "openbox" : "none"; });

TEST(X11Windows, MinimisedWindowIsListedAndRestored) {
    Xvfb x({.window_manager = true});
    ASSERT_TRUE(wait_for_window_manager(x));
    TempDir dir;
    X11Desktop d;
    DemoChat a(x, dir, {"--geometry", "640x480+40+50"});
    auto w = wait_window(d, "Discord");
    ASSERT_TRUE(w);
    // With --sync, xdotool returns only once the window is really minimised; otherwise the next
    // lines could still look at the normal window.
    ASSERT_EQ(x.run({"xdotool", "windowminimize", "--sync", std::to_string(w->handle)}), 0);
    ASSERT_TRUE(titled(d, "Discord")) << "a minimised window is still listed";
    // The focus must have left the window first, or the active_window check after the activation
    // could pass on the old focus without anything having been done.
    EXPECT_TRUE(wait_until([&] { return d.active_window() != w->handle; }));
    // Restoring comes before activating because X gives the input focus only to a viewable window,
    // and a minimised one is unmapped.
    ASSERT_TRUE(d.restore(w->handle));
    ASSERT_TRUE(d.activate(w->handle));
    EXPECT_EQ(d.active_window(), w->handle);
    d.type_char(U'z');
    d.key_press(Key::Enter);
    d.key_release(Key::Enter);
    ASSERT_TRUE(wait_until([&] { return a.find("message").size() == 1; }))
        << nlohmann::json(a.records()).dump();
    EXPECT_EQ(a.find("message")[0]["text"], "z");
}

TEST(X11Windows, StaleManagerCheckWindowFallsBackToDirectFocus) {
    Xvfb x;
    TempDir dir;
    // A manager that dies leaves _NET_SUPPORTING_WM_CHECK naming a window that is
    // gone. (One killed too early in its start-up may leave none: try again.)
    auto has_check = [&] {
        return x.run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}) == 0;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const pid_t wm = x.spawn({"openbox", "--sm-disable"});
        ASSERT_TRUE(wait_until(has_check));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // SIGKILL leaves the manager no chance to delete its root property, while the server
        // destroys its windows as soon as the connection closes. That is how the property comes to
        // outlive the window it names.
        kill(wm, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (has_check()) break;
    }
    // Connects only after the manager is dead, so the backend meets the stale property from its
    // very start.
    X11Desktop d;
    DemoChat a(x, dir, {"--geometry", "300x200+10+10", "--no-focus", "--title", "Discord"}, "a");
    DemoChat b(x, dir, {"--geometry", "300x200+400+10", "--no-focus", "--title", "Other"}, "b");
    // Checked again with the backend and both clients connected: if the property had gone, the
    // activations below would pass without testing the fallback. It also catches the case where
    // all five attempts left none.
    ASSERT_EQ(x.run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}), 0);
    auto wa = wait_window(d, "Discord");
    auto wb = wait_window(d, "Other");
    ASSERT_TRUE(wa && wb);
    ASSERT_TRUE(d.activate(wa->handle));
    EXPECT_EQ(d.active_window(), wa->handle);
    ASSERT_TRUE(d.activate(wb->handle));
    EXPECT_EQ(d.active_window(), wb->handle);
}

TEST(X11Input, ClicksAndEscapeReachTheWindowAtItsPositions) {
    Xvfb x;
    TempDir dir;
    X11Desktop d;
    DemoChat chat(x, dir, {"--geometry", "800x600+100+50"});
    // With no manager the window's origin is exactly 100,50, so this click lands at 110-100, 70-50
    // = 10,20. The next one, at 899,649, hits the last pixel of the 800x600 window, 799,599. X
    // numbers the left button 1 and the right one 3.
    d.click(110, 70, MouseButton::Left);
    d.click(899, 649, MouseButton::Right);
    d.key_press(Key::Escape);
    d.key_release(Key::Escape);
    ASSERT_TRUE(
        wait_until([&] { return chat.find("click").size() == 2 && chat.find("key").size() == 1; }));
    const auto clicks = chat.find("click");
    EXPECT_EQ(clicks[0]["button"], 1);
    EXPECT_EQ(clicks[0]["x"], 10);
    EXPECT_EQ(clicks[0]["y"], 20);
    EXPECT_EQ(clicks[1]["button"], 3);
    EXPECT_EQ(clicks[1]["x"], 799);
    EXPECT_EQ(clicks[1]["y"], 599);
    EXPECT_EQ(chat.find("key")[0]["key"], "Escape");
}

TEST(X11Input, FailSafeStopsInputWhileThePointerRestsInACorner) {
    Xvfb x;
    X11Desktop d;
    struct Case {
        int x, y;
        bool stops;
    };
    // Each corner zone is 3 x 3 pixels, and both coordinates must lie in it. On 1920x1080 the far
    // zones begin at 1917 and 1077, so 1917,1077 stops while 1916,1079 does not. 1919,540 touches
    // an edge but no corner, so input goes on.
    const Case cases[] = {
        {0, 0, true},  {2, 2, true},  {1919, 0, true},     {1917, 1077, true}, {0, 1079, true},
        {3, 0, false}, {0, 3, false}, {1916, 1079, false}, {960, 540, false},  {1919, 540, false}};
    // The backend reports the pointer where its click left it; the macros ask the
    // fail-safe before each input, and the backend itself sends whatever it is asked.
    auto shared = std::shared_ptr<X11Desktop>(&d, [](X11Desktop*) {});
    // The shared pointer has an empty deleter because d lives on the stack and must not be deleted
    // through it. The global desktop therefore has to be cleared before d goes out of scope, as
    // the end of the test does.
    platform::set_desktop(shared);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        d.click(c.x, c.y, MouseButton::Left);
        EXPECT_EQ(d.pointer(), std::make_pair(c.x, c.y));
        if (c.stops) {
            EXPECT_THROW(automation::send_key(Key::Tab), platform::FailSafeError);
            EXPECT_THROW(automation::human_type("a", 0.0), platform::FailSafeError);
            EXPECT_THROW(automation::click_window_relative(500, 500), platform::FailSafeError);
        } else {
            EXPECT_NO_THROW(automation::send_key(Key::Tab));
        }
    }
    // A stop by the fail-safe is an input failure: it ends the session worker.
    d.click(0, 0, MouseButton::Left);
    // Caught as InputError, the base that the worker's error handling relies on, and by hand
    // instead of with EXPECT_THROW because the message is checked too.
    try {
        automation::send_key(Key::Tab);
        FAIL() << "no stop";
    } catch (const platform::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("corner"), std::string::npos);
    }
    EXPECT_NO_THROW(d.key_press(Key::Tab));  // the rule is the core's, not the backend's
    d.key_release(Key::Tab);
    platform::set_desktop(nullptr);
}

TEST(X11Capture, ExactColoursSizeAndBlackOutsideTheScreen) {
    Xvfb x;
    TempDir dir;
    X11Desktop d;
    DemoChat chat(x, dir);
    ASSERT_TRUE(chat.show("both"));
    // Orange reply at (330, 300), red one at (330, 420), 4 x 100 stripes; background #313338.
    const Capture c = d.capture(320, 290, 30, 250);
    ASSERT_EQ(c.width, 30);
    ASSERT_EQ(c.height, 250);
    ASSERT_EQ(c.rgb.size(), 30u * 250u * 3u);
    auto eq = [](Capture::Pixel p, int r, int g, int b) {
        return p.r == r && p.g == g && p.b == b;
    };
    // Capture coordinates are screen coordinates less 320,290. The orange stripe thus starts at
    // 10,10 and ends at 13,109 (4 wide, 100 high), the red one runs from 10,130 to 13,229, and
    // column 14 is the first one past it.
    EXPECT_TRUE(eq(c.at(0, 0), 0x31, 0x33, 0x38));
    EXPECT_TRUE(eq(c.at(10, 10), 247, 203, 115));
    EXPECT_TRUE(eq(c.at(13, 109), 247, 203, 115));
    EXPECT_TRUE(eq(c.at(10, 130), 255, 0, 0));
    EXPECT_TRUE(eq(c.at(13, 229), 255, 0, 0));
    EXPECT_FALSE(eq(c.at(14, 130), 255, 0, 0));

    // Rectangles reaching past each edge: the asked size, black outside.
    struct Case {
        int left, top, w, h;
    };
    // In turn: 10 columns and 5 rows off the top left; only 20 x 20 pixels left on screen at the
    // bottom right; wholly off screen; and full width with 5 rows on screen and 15 below it.
    const Case cases[] = {
        {-10, -5, 40, 30}, {1900, 1060, 50, 40}, {-3000, 0, 10, 10}, {0, 1075, 1920, 20}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.left) + "," + std::to_string(k.top));
        const Capture e = d.capture(k.left, k.top, k.w, k.h);
        ASSERT_EQ(e.width, k.w);
        ASSERT_EQ(e.height, k.h);
        ASSERT_EQ(e.rgb.size(), static_cast<std::size_t>(k.w * k.h * 3));
        for (int yy = 0; yy < k.h; ++yy) {
            for (int xx = 0; xx < k.w; ++xx) {
                const int sx = k.left + xx, sy = k.top + yy;
                const bool on = sx >= 0 && sy >= 0 && sx < 1920 && sy < 1080;
                const auto p = e.at(xx, yy);
                if (!on) {
                    ASSERT_TRUE(eq(p, 0, 0, 0)) << xx << "," << yy;
                } else if (sx >= 300) {
                    // On screen, only rows 1075 to 1079 from column 300 on must show the plain
                    // background. Everything higher up or further left may hold page content and
                    // is not compared.
                    ASSERT_TRUE(eq(p, 0x31, 0x33, 0x38) || sy < 1075) << xx << "," << yy;
                }
            }
        }
    }
    // One zero side is enough for an empty image; it is not an error.
    const Capture empty = d.capture(5, 5, 0, 7);
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.rgb.empty());
}

TEST(X11Display, DpiFromXftDpiElse96) {
    {
        Xvfb x;
        X11Desktop d;
        EXPECT_EQ(d.horizontal_dpi(), 96);
        EXPECT_EQ(d.screen_size(), std::make_pair(1920, 1080));
    }
    {
        // The inner scopes end the first backend and its server before this pair starts.
        Xvfb x({.width = 1280, .height = 800, .dpi = 120});
        X11Desktop d;
        EXPECT_EQ(d.horizontal_dpi(), 120);
        EXPECT_EQ(d.screen_size(), std::make_pair(1280, 800));
    }
}

TEST(X11Keyboard, LayoutSwitchLocksTheEnglishGroup) {
    Xvfb x;
    X11Desktop d;
    // The layout changes after the backend has connected, so an answer from a keyboard map
    // remembered at start-up would fail here.
    ASSERT_EQ(x.run({"setxkbmap", "-layout", "ru,us"}), 0);
    // Group 0 is Russian.
    EXPECT_EQ(d.keyboard_layout(0), 0x04190419u);
    // 0x0409 is the Windows language id of US English, here in both halves of the value as in a
    // Windows layout handle. In "ru,us" the request is met by group 1.
    ASSERT_TRUE(d.request_layout(0, 0x04090409));
    EXPECT_EQ(d.keyboard_layout(0), 0x04090409u);
    ASSERT_TRUE(d.request_layout(0, 0x04190419));
    EXPECT_EQ(d.keyboard_layout(0), 0x04190419u);
    // No English group configured: the request fails and nothing changes.
    ASSERT_EQ(x.run({"setxkbmap", "-layout", "de"}), 0);
    EXPECT_EQ(d.keyboard_layout(0), 0x04070407u);
    EXPECT_FALSE(d.request_layout(0, 0x04090409));
}

TEST(X11Power, SystemSleepStartsSystemctlSuspendAndSwallowsFailure) {
    TempDir dir;
    Xvfb x;
    X11Desktop d;
    const auto fake = dir / "systemctl";
    // The script stands in for the real command and writes its arguments to a file. It needs only
    // /bin/sh by absolute path and the shell's own echo, so it still works when PATH holds nothing
    // but this directory.
    write_file(fake, "#!/bin/sh\necho \"$@\" > '" + (dir / "called").string() + "'\n");
    chmod(fake.c_str(), 0755);
    // Copied into a string, since setenv may invalidate the pointer that getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.path.c_str(), 1);
    d.system_sleep();
    // Read with no waiting, so system_sleep must return only after the command has finished.
    EXPECT_EQ(read_bytes(dir / "called"), "suspend\n");
    // A directory that does not exist, so no systemctl can be found and starting it fails.
    setenv("PATH", (dir / "none").c_str(), 1);
    EXPECT_NO_THROW(d.system_sleep());
    setenv("PATH", old_path.c_str(), 1);
}

TEST(X11Display, LostServerFailsInputsWithoutEndingTheProcess) {
#if defined(__SANITIZE_THREAD__)
    // libX11's lost-connection path releases its display lock twice, which
    // ThreadSanitizer reports as an error of the library.
    GTEST_SKIP() << "libX11 unlocks twice on a lost connection";
#endif
    auto x = std::make_unique<Xvfb>();
    X11Desktop d;
    EXPECT_EQ(d.screen_size(), std::make_pair(1920, 1080));
    // When a connection breaks, Xlib by default exits the process, so merely reaching the next
    // lines is part of the check. After that, queries answer with empty values, while captures and
    // typing throw InputError.
    x.reset();
    EXPECT_TRUE(d.list_windows().empty());
    EXPECT_FALSE(d.activate(1));
    EXPECT_EQ(d.active_window(), std::nullopt);
    EXPECT_THROW(d.capture(0, 0, 10, 10), platform::InputError);
    EXPECT_THROW(d.type_char(U'a'), platform::InputError);
}

TEST(X11Clock, SleepsAndTellsTime) {
    Xvfb x;
    X11Desktop d;
    auto& c = d.clock();
    const double t0 = c.now();
    c.sleep(0.02);
    // A negative time must return at once, neither throwing nor turning into a huge wait.
    c.sleep(-1);
    // Only a lower bound: a busy machine can make any sleep longer.
    EXPECT_GE(c.now() - t0, 0.02);
}

// Awake while a session runs: the login manager's inhibitor where one answers (not
// in a bare test machine), else the screen saver extension's suspend of this server.
TEST(X11Power, KeepAwakeIsTakenOnceAndReleased) {
    Xvfb x;
    X11Desktop d;
    using By = X11Desktop::AwakeBy;
    EXPECT_EQ(d.awake_by(), By::Nothing);
    d.keep_awake(true);
    // Which means is used depends on the machine, so the test keeps whichever it got and compares
    // later answers with that.
    const By by = d.awake_by();
    EXPECT_NE(by, By::Nothing);
    d.keep_awake(true);  // a second request changes nothing
    EXPECT_EQ(d.awake_by(), by);
    // Requests are not counted: this one release undoes both of them, and a further release is
    // harmless.
    d.keep_awake(false);
    EXPECT_EQ(d.awake_by(), By::Nothing);
    d.keep_awake(false);
    EXPECT_EQ(d.awake_by(), By::Nothing);
}

}  // namespace
}  // namespace corvalen::testing
