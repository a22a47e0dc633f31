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

int chat_key(const DemoChat& chat, const char* name) {
    int n = 0;
    for (auto& r : chat.find("key"))
        if (r["key"] == name) ++n;
    return n;
}
int chat_f8(const DemoChat& chat) { return chat_key(chat, "F8"); }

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

// A key of the user's choice: only that key with exactly its modifiers is taken (with
// the lock variants); the bare key and F8 reach the focused window. Registered again,
// the same hotkey takes another key. Ctrl+Alt with a function key is the X server's own (it
// switches consoles and never reaches a client): refused, as a key another program holds.
TEST(X11Hotkey, AChosenKeyWithModifiersIsTheOnlyOneTaken) {
    Xvfb x;
    TempDir dir;
    DemoChat chat(x, dir);
    X11Hotkey hotkey;
    platform::HotkeyChoice key;
    key.function_key = 9;
    key.ctrl = true;
    key.alt = true;
    EXPECT_FALSE(hotkey.register_key(key));
    key.alt = false;
    key.shift = true;
    ASSERT_TRUE(hotkey.register_key(key));
    ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    ASSERT_EQ(x.run({"xdotool", "key", "Num_Lock"}), 0);
    ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    ASSERT_EQ(x.run({"xdotool", "key", "Num_Lock"}), 0);
    // Not the chosen key: the chat window has them, the hotkey none.
    ASSERT_EQ(x.run({"xdotool", "key", "F9", "F8", "ctrl+F9"}), 0);
    ASSERT_TRUE(wait_until([&] { return chat_key(chat, "F8") == 1; }));
    EXPECT_EQ(chat_key(chat, "F9"), 2);
    EXPECT_EQ(hotkey.take_presses(), 0);
    // Alt alone with a key: its modifier is looked up in the keyboard's map.
    hotkey.unregister();
    platform::HotkeyChoice alt_f2;
    alt_f2.function_key = 2;
    alt_f2.alt = true;
    ASSERT_TRUE(hotkey.register_key(alt_f2));
    ASSERT_EQ(x.run({"xdotool", "key", "alt+F2"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    // Another key on the same hotkey: F8 alone is taken now, the others are not.
    hotkey.unregister();
    ASSERT_TRUE(hotkey.register_f8());
    ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9", "alt+F2", "F8"}), 0);
    EXPECT_EQ(collect(hotkey, 1), 1);
    EXPECT_EQ(hotkey.take_presses(), 0);
    EXPECT_EQ(chat_key(chat, "F8"), 1);
}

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
