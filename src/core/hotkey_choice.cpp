/*
 * Converts a hotkey to its display text and back; parse splits at each plus sign, normalises the
 * parts through lower_trimmed, then checks them left to right, giving nothing at the first part
 * that does not fit.
 */
#include "core/hotkey_choice.h"

#include <cctype>
#include <vector>

namespace corvalen::hotkey_choice {
namespace {

std::string lower_trimmed(std::string_view part) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    std::string out;
    // tolower is undefined for negative values, so a char above 0x7F has to go through unsigned
    // char first.
    for (const char c : part) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string name_of(const HotkeyChoice& key) {
    std::string out;
    if (key.ctrl) out += "Ctrl+";
    if (key.alt) out += "Alt+";
    if (key.shift) out += "Shift+";
    return out + "F" + std::to_string(key.function_key);
}

std::optional<HotkeyChoice> parse(std::string_view name) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t plus = name.find('+', at);
        // Empty parts are kept, so "Ctrl+" gives "ctrl" and "", and the empty one fails the length
        // check below.
        parts.push_back(lower_trimmed(
            name.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at)));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    HotkeyChoice key;
    key.function_key = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const bool last = i + 1 == parts.size();
        bool* modifier = p == "ctrl"    ? &key.ctrl
                         : p == "alt"   ? &key.alt
                         : p == "shift" ? &key.shift
                                        : nullptr;
        // A modifier in last place falls through and is refused as a function key: "ctrl" is too
        // long, "alt" lacks the f.
        if (modifier && !last) {
            if (*modifier) return std::nullopt;
            *modifier = true;
            continue;
        }
        if (!last || p.size() < 2 || p.size() > 3 || p[0] != 'f') return std::nullopt;
        if (!std::isdigit(static_cast<unsigned char>(p[1])) ||
            (p.size() == 3 && !std::isdigit(static_cast<unsigned char>(p[2]))) || p[1] == '0')
            return std::nullopt;
        // Only one or two digits get here, so stoi can neither throw nor overflow; "f13" yields 13
        // and fails the range check.
        const int n = std::stoi(p.substr(1));
        if (n < 1 || n > 12) return std::nullopt;
        key.function_key = n;
    }
    if (key.function_key == 0) return std::nullopt;
    return key;
}

}  // namespace corvalen::hotkey_choice
