// The chat macros driving the stand-in chat window through the X11 backend:
// what arrives is exactly what the chat client contract says, at DPI 96 and 120,
// with and without a window manager, from a Russian keyboard group.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/automation.h"
#include "core/automation_testing.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using nlohmann::json;
using platform::x11::X11Desktop;

// The keys of a message as the chat window received them.
std::vector<std::string> keys_of(const json& message) {
    std::vector<std::string> out;
    for (auto& k : message["keys"]) out.push_back(k["key"]);
    return out;
}

std::vector<std::string> chars(const std::string& utf8) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = 1;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    int dpi;
    bool window_manager;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.dpi << (c.window_manager ? "_openbox" : "_none");
}

class MacrosTest : public ::testing::TestWithParam<Case> {};

// Uninstalls the desktop before the server it talks to goes away.
struct DesktopGuard {
    ~DesktopGuard() { platform::set_desktop(nullptr); }
};

TEST_P(MacrosTest, ChatWindowReceivesExactlyTheContractsKeysAndClick) {
    const Case c = GetParam();
    Xvfb x({.dpi = c.dpi, .window_manager = c.window_manager});
    DesktopGuard guard;
    if (c.window_manager) {
        ASSERT_TRUE(wait_for_window_manager(x));
    }
    TempDir dir;
    DemoChat chat(x, dir);
    auto desktop = std::make_shared<X11Desktop>();
    platform::set_desktop(desktop);
    // The user's keyboard is in its Russian group; the macros type exactly and
    // leave it there (the group belongs to the whole keyboard, not the chat).
    ASSERT_EQ(x.run({"setxkbmap", "-layout", "us,ru"}), 0);
    ASSERT_TRUE(wait_until([&] { return desktop->request_layout(0, 0x04190419); }));
    automation::reset_dpi_scale_cache();
    EXPECT_DOUBLE_EQ(automation::get_dpi_scale(), c.dpi / 96.0);
    EXPECT_EQ(desktop->keyboard_layout(0), 0x04190419u);

    const std::string prompt = "a cat — in Köln, 猫 🐈 --ar 16:9";
    automation::reset_delivery_state();
    // Each seen delivered in the stand-in's composer band.
    EXPECT_EQ(automation::send_prompt(prompt, 0.8), automation::MacroResult::Done);
    EXPECT_EQ(desktop->keyboard_layout(0), 0x04190419u);
    EXPECT_EQ(automation::send_suffix(0.8, "9:16", 27, 27), automation::MacroResult::Done);
    EXPECT_EQ(automation::send_info(0.8), automation::MacroResult::Done);
    EXPECT_FALSE(automation::delivery_check_off());
    std::vector<std::string> status;
    EXPECT_TRUE(automation::click_refresh(0.8, [&](const std::string& s) { status.push_back(s); }));
    EXPECT_EQ(status,
              (std::vector<std::string>{"Executing: ClickRefresh()", "ClickRefresh() - DONE"}));

    ASSERT_TRUE(wait_until([&] {
        return chat.find("message").size() == 3 && chat.find("key").size() == 1;
    })) << json(chat.records()).dump();
    const auto messages = chat.find("message");
    EXPECT_EQ(messages[0]["command"], "/imagine");
    EXPECT_EQ(messages[0]["parameter"], prompt);
    EXPECT_EQ(keys_of(messages[0]), concat({chars("/imagine"), {"Tab"}, chars(prompt), {"Enter"}}));
    EXPECT_EQ(messages[1]["command"], "/prefer suffix");
    EXPECT_EQ(messages[1]["parameter"], "--c 27 --ar 9:16");
    EXPECT_EQ(keys_of(messages[1]),
              concat({chars("/prefer suffix"), {"Tab"}, chars("--c 27 --ar 9:16"), {"Enter"}}));
    EXPECT_EQ(messages[2]["command"], "/info");
    EXPECT_EQ(keys_of(messages[2]), concat({chars("/info"), {"Enter", "Enter"}}));

    // The refresh spot: (round(638 s), round(H - 195 s)) from the window's corner,
    // then Escape after it.
    const auto clicks = chat.find("click");
    ASSERT_EQ(clicks.size(), 1u);
    const double s = c.dpi / 96.0;
    EXPECT_EQ(clicks[0]["button"], 1);
    EXPECT_EQ(clicks[0]["x"], static_cast<int>(std::nearbyint(638 * s)));
    EXPECT_EQ(clicks[0]["y"], static_cast<int>(std::nearbyint(1080 - 195 * s)));
    EXPECT_EQ(c.dpi == 120 ? 798 : 638, clicks[0]["x"]);
    EXPECT_EQ(c.dpi == 120 ? 836 : 885, clicks[0]["y"]);
    const auto escape = chat.find("key")[0];
    EXPECT_EQ(escape["key"], "Escape");
    EXPECT_GT(escape["t"].get<double>(), clicks[0]["t"].get<double>() + 1.5);
}

INSTANTIATE_TEST_SUITE_P(DpiAndManager, MacrosTest,
                         ::testing::Values(Case{96, false}, Case{120, false}, Case{96, true},
                                           Case{120, true}),
                         [](const auto& p) {
                             return std::to_string(p.param.dpi) +
                                    (p.param.window_manager ? "_openbox" : "_none");
                         });

TEST(X11Macros, NothingHappensWithoutTheChatWindow) {
    Xvfb x;
    DesktopGuard guard;
    TempDir dir;
    DemoChat other(x, dir, {"--title", "Notes", "--geometry", "400x300+0+0"});
    auto desktop = std::make_shared<X11Desktop>();
    platform::set_desktop(desktop);
    const double t0 = desktop->clock().now();
    EXPECT_FALSE(automation::click_refresh(1.0));
    automation::send_prompt("never typed", 1.0);
    automation::send_info(1.0);
    EXPECT_LT(desktop->clock().now() - t0, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(other.find("message").empty());
    EXPECT_TRUE(other.find("click").empty());
}

}  // namespace
}  // namespace corvalen::testing
