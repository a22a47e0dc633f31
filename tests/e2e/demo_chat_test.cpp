// The stand-in chat window: what it records, and the stripes it shows as the
// error stripe detector sees them through a real screen capture.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/error_detector.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "tk/tk.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using platform::Key;
using platform::x11::X11Desktop;

struct DesktopGuard {
    ~DesktopGuard() { platform::set_desktop(nullptr); }
};

void type(X11Desktop& d, const std::u32string& s) {
    for (char32_t c : s) d.type_char(c);
    d.end_typing();
}
void key(X11Desktop& d, Key k) {
    d.key_press(k);
    d.key_release(k);
}

TEST(DemoChat, CommandsTabBackspaceAndPlainMessages) {
    Xvfb x;
    TempDir dir;
    DemoChat chat(x, dir);
    X11Desktop d;
    // Tab on a text that is no command does nothing; Enter on an empty box sends nothing.
    type(d, U"hello\tworld");
    key(d, Key::Enter);
    key(d, Key::Enter);
    // A command name then Tab moves into its parameter; Enter sends.
    type(d, U"/imagine");
    key(d, Key::Tab);
    type(d, U"ein Fuchs");
    key(d, Key::Enter);
    // Enter picks a command too; BackSpace in an empty parameter leaves it.
    type(d, U"/info");
    key(d, Key::Enter);
    type(d, U"\b\bx");
    key(d, Key::Enter);
    ASSERT_TRUE(wait_until([&] { return chat.find("message").size() == 3; }));
    const auto m = chat.find("message");
    EXPECT_EQ(m[0]["text"], "helloworld");
    EXPECT_TRUE(m[0]["command"].is_null());
    EXPECT_EQ(m[1]["command"], "/imagine");
    EXPECT_EQ(m[1]["parameter"], "ein Fuchs");
    EXPECT_TRUE(m[2]["command"].is_null());
    EXPECT_EQ(m[2]["text"], "/infx");
    // Each key carries the time it arrived, in order.
    double last = 0;
    for (auto& k : m[1]["keys"]) {
        EXPECT_GE(k["t"].get<double>(), last);
        last = k["t"];
    }
}

class DetectorTest : public ::testing::TestWithParam<int> {};

TEST_P(DetectorTest, FindsTheStripesShownAndNothingElse) {
    const int dpi = GetParam();
    Xvfb x({.dpi = dpi});
    DesktopGuard guard;
    TempDir dir;
    DemoChat chat(x, dir);
    platform::set_desktop(std::make_shared<X11Desktop>());
    automation::reset_dpi_scale_cache();
    struct Case {
        const char* show;
        bool found;
        const char* label;
    };
    const Case cases[] = {
        {"clear", false, ""},
        {"red", true, "Red (Queue full/Invalid/Failed)"},
        {"orange", true, "Orange (Job Queued)"},
        {"both", true, "Red (Queue full/Invalid/Failed)"},
        {"image", false, ""},  // scattered red pixels and thin lines are no stripe
        {"clear", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        ASSERT_TRUE(chat.show(c.show));
        const auto [found, label] = error_detector::check_pixel_error(0.8);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(label, c.label);
    }
}

// Our own window, always on top over the stripe zone as the HUD is where it opens:
// the check sees the chat window behind it, and leaves our window where it was.
TEST(DemoChat, StripeBehindOurOwnTopmostWindowIsFoundAndOurWindowStays) {
    Xvfb x({.window_manager = true});
    ASSERT_TRUE(wait_for_window_manager(x));
    DesktopGuard guard;
    TempDir dir;
    DemoChat chat(x, dir);
    auto desktop = std::make_shared<X11Desktop>();
    platform::set_desktop(desktop);
    automation::reset_dpi_scale_cache();
    ASSERT_TRUE(chat.show("red"));

    tk::Interp in;
    in.call({"wm", "title", ".", "Corvalen - HUD"});
    in.call({"wm", "geometry", ".", "460x600+50+50"});
    in.call({"wm", "attributes", ".", "-topmost", 1});
    in.call({".", "configure", "-bg", "#14161a"});
    ASSERT_TRUE(wait_until([&] {
        in.call({"update"});
        return in.call_int({"winfo", "viewable", "."}) == 1;
    }));
    desktop->claim_window(std::stoull(in.call({"winfo", "id", "."}), nullptr, 0));
    auto where = [&] {
        in.call({"update"});
        return in.call({"winfo", "rootx", "."}) + "," + in.call({"winfo", "rooty", "."}) + " " +
               in.call({"winfo", "width", "."}) + "x" + in.call({"winfo", "height", "."});
    };
    const std::string before = where();

    const auto [zx, zy, zw, zh] = error_detector::error_zone_screen_rect();
    const error_detector::Rgb red{255, 0, 0};
    auto screen_shows_stripe = [&] {
        const auto shot = desktop->capture(zx, zy, zw, zh);
        return error_detector::vertical_stripe_found(shot, zw, zh, red, 8);
    };
    ASSERT_FALSE(screen_shows_stripe()) << "our window does not cover the stripe";

    for (int check = 0; check < 2; ++check) {  // the first check also sets up the capture
        SCOPED_TRACE(check);
        const auto [found, label] = error_detector::check_pixel_error(0.8);
        EXPECT_TRUE(found);
        EXPECT_EQ(label, "Red (Queue full/Invalid/Failed)");
        EXPECT_EQ(where(), before);
        EXPECT_FALSE(screen_shows_stripe()) << "our window no longer in front";
    }
    ASSERT_TRUE(chat.show("clear"));
    EXPECT_FALSE(error_detector::check_pixel_error(0.8).first);

    // Our window is never taken for the chat window, whatever its title says.
    in.call({"wm", "title", ".", "Discord"});
    in.call({"update"});
    platform::WindowHandle ours = 0;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& w : desktop->list_windows())
            if (w.own && w.title == "Discord") ours = w.handle;
        return ours != 0;
    }));
    const auto chosen = automation::find_chat_window();
    ASSERT_TRUE(chosen);
    EXPECT_NE(chosen->handle, ours);
    EXPECT_FALSE(chosen->own);
}

INSTANTIATE_TEST_SUITE_P(Dpi, DetectorTest, ::testing::Values(96, 120, 144),
                         [](const auto& p) { return std::to_string(p.param); });

}  // namespace
}  // namespace corvalen::testing
