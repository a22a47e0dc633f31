// The keyboard layouts the typing tests type their corpus under, one table for the
// X11 and the Chromium typing tests: the layout (setxkbmap), the group locked
// before typing, and whether Shift is held down meanwhile.
#pragma once

#include <ostream>

namespace corvalen::testing::typing_layouts {

struct Layout {
    const char* name;
    const char* layout;
    int group;  // group locked before typing
    bool hold_shift;
};

inline constexpr Layout US{"us", "us", 0, false};
inline constexpr Layout DE{"de", "de", 0, false};
inline constexpr Layout FR{"fr", "fr", 0, false};
inline constexpr Layout RU{"ru", "ru", 0, false};
inline constexpr Layout US_RU_IN_US_GROUP{"us_ru_in_us_group", "us,ru", 0, false};
inline constexpr Layout US_RU_IN_RU_GROUP{"us_ru_in_ru_group", "us,ru", 1, false};
inline constexpr Layout US_HELD_SHIFT{"us_held_shift", "us", 0, true};
inline constexpr Layout DE_HELD_SHIFT{"de_held_shift", "de", 0, true};
inline constexpr Layout RU_US{"ru_us", "ru,us", 0, false};

inline void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

}  // namespace corvalen::testing::typing_layouts
