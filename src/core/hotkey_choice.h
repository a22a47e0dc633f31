// The global key as the user names it: "F8", "Ctrl+F9", "Ctrl+Alt+Shift+F12".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace corvalen::hotkey_choice {

using platform::HotkeyChoice;

// The key of a settings file that has none.
inline constexpr const char* DEFAULT_NAME = "F8";

// "Ctrl+", "Alt+" and "Shift+" in this order, then "F1" to "F12".
std::string name_of(const HotkeyChoice& key);
// A name as name_of writes it, the modifiers in any order and any letter case,
// spaces around the parts ignored ("ctrl + f9", "Shift+Ctrl+F1"). Nothing for any
// other text (no function key, F13, a modifier twice, an unknown word).
std::optional<HotkeyChoice> parse(std::string_view name);

}  // namespace corvalen::hotkey_choice
