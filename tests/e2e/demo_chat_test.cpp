// The stand-in chat window: what it records, and the stripes it shows as the
// error stripe detector sees them through a real screen capture.
#include <gtest/gtest.h>

#include <memory>

#include "core/automation.h"
#include "core/error_detector.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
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
    automation::_reset_dpi_scale_cache();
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

INSTANTIATE_TEST_SUITE_P(Dpi, DetectorTest, ::testing::Values(96, 120, 144),
                         [](const auto& p) { return std::to_string(p.param); });

}  // namespace
}  // namespace corvalen::testing
