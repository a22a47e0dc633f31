// The global key's names: what the settings file and the windows say, read back.
#include "core/hotkey_choice.h"

#include <gtest/gtest.h>

namespace corvalen::hotkey_choice {
namespace {

// Flags come in the order ctrl, alt, shift, so key(1, true, false, true) stands for Ctrl+Shift+F1.
HotkeyChoice key(int n, bool ctrl = false, bool alt = false, bool shift = false) {
    HotkeyChoice k;
    k.function_key = n;
    k.ctrl = ctrl;
    k.alt = alt;
    k.shift = shift;
    return k;
}

TEST(HotkeyChoice, NamesAndReadsEveryKeyAndModifier) {
    EXPECT_EQ(name_of(HotkeyChoice{}), "F8");
    EXPECT_EQ(name_of(key(9, true)), "Ctrl+F9");
    EXPECT_EQ(name_of(key(12, true, true, true)), "Ctrl+Alt+Shift+F12");
    // Twelve keys times eight masks give 96 round trips. Bit 0 is ctrl, bit 1 alt, bit 2 shift, so
    // mods 5 with n 3 is Ctrl+Shift+F3.
    for (int n = 1; n <= 12; ++n)
        for (int mods = 0; mods < 8; ++mods) {
            const HotkeyChoice k = key(n, mods & 1, mods & 2, mods & 4);
            EXPECT_EQ(parse(name_of(k)), k) << name_of(k);
        }
}

TEST(HotkeyChoice, ReadsLooseSpellingsAndRefusesTheRest) {
    EXPECT_EQ(parse("ctrl + f9"), key(9, true));
    EXPECT_EQ(parse("Shift+Ctrl+F1"), key(1, true, false, true));
    EXPECT_EQ(parse(" F10 "), key(10));
    // Refused are numbers outside 1 to 12, a leading zero, a missing key, a repeated modifier, a
    // key before its modifier and trailing characters.
    for (const char* bad : {"", "F0", "F13", "F01", "F", "Ctrl", "Ctrl+", "Ctrl+Ctrl+F8", "F8+Ctrl",
                            "Win+F8", "Ctrl+A", "8", "F8x", "+F8"})
        EXPECT_FALSE(parse(bad)) << bad;
}

}  // namespace
}  // namespace corvalen::hotkey_choice
