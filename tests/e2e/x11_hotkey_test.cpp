// The global F8: a root grab on a connection of its own. Presses come from
// another client through XTest while the stand-in chat window has the focus.
#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using platform::x11::X11Hotkey;

// Presses counted by polls until `n` arrived (or the bound passed).
int collect(X11Hotkey& h, int n) {
    int total = 0;
    wait_until(
        [&] {
            total += h.take_presses();
            return total >= n;
        },
        5);
    return total;
}

int chat_f8(const DemoChat& chat) {
    int n = 0;
    for (auto& r : chat.find("key"))
        if (r["key"] == "F8") ++n;
    return n;
}

class HotkeyTest : public ::testing::TestWithParam<bool> {};

TEST_P(HotkeyTest, F8ReachesTheGrabNotTheFocusedWindowWhateverTheLocks) {
    Xvfb x({.window_manager = GetParam()});
    if (GetParam()) {
        ASSERT_TRUE(wait_for_window_manager(x));
    }
    TempDir dir;
    DemoChat chat(x, dir);
    X11Hotkey hotkey;
    ASSERT_TRUE(hotkey.register_f8());
    EXPECT_EQ(hotkey.take_presses(), 0);

    ASSERT_EQ(x.run({"xdotool", "key", "F8"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    // With NumLock on, then Caps Lock too: the variants of the grab take it.
    ASSERT_EQ(x.run({"xdotool", "key", "Num_Lock"}), 0);
    ASSERT_EQ(x.run({"xdotool", "key", "F8"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    ASSERT_EQ(x.run({"xdotool", "key", "Caps_Lock"}), 0);
    ASSERT_EQ(x.run({"xdotool", "key", "F8", "F8"}), 0);
    EXPECT_EQ(collect(hotkey, 2), 2);
    EXPECT_EQ(hotkey.take_presses(), 0);
    // The chat window saw none of them; after unregistering it sees F8 again.
    hotkey.unregister();
    ASSERT_EQ(x.run({"xdotool", "key", "F8"}), 0);
    ASSERT_TRUE(wait_until([&] { return chat_f8(chat) == 1; }));
    EXPECT_EQ(hotkey.take_presses(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HotkeyTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "openbox" : "none"; });

TEST(X11Hotkey, SecondOwnerIsRefusedUntilTheFirstLetsGo) {
    Xvfb x;
    X11Hotkey first, second;
    ASSERT_TRUE(first.register_f8());
    EXPECT_FALSE(second.register_f8());
    // The refused one holds nothing: the owner still gets the key.
    ASSERT_EQ(x.run({"xdotool", "key", "F8"}), 0);
    EXPECT_EQ(collect(first, 1), 1);
    EXPECT_EQ(second.take_presses(), 0);
    first.unregister();
    EXPECT_TRUE(second.register_f8());
    ASSERT_EQ(x.run({"xdotool", "key", "F8"}), 0);
    EXPECT_EQ(collect(second, 1), 1);
    EXPECT_EQ(first.take_presses(), 0);
}

TEST(X11Hotkey, NativeFactoriesGiveTheX11Backend) {
    Xvfb x;
    auto hotkey = platform::make_native_hotkey();
    ASSERT_TRUE(hotkey);
    EXPECT_TRUE(hotkey->register_f8());
    hotkey->unregister();
    auto desktop = platform::make_native_desktop();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->screen_size(), std::make_pair(1920, 1080));
}

}  // namespace
}  // namespace corvalen::testing
