// The info icon beside a settings field: a 16-pixel "i" glyph; while the pointer rests on it,
// a small floating box with rounded corners shows the field's help text.
//
//   tooltip::InfoIcon info(header, config::TOOLTIPS.at("speed"), config::THEME.bg_secondary);
//
// Sizes are pixels at display scale 1.0, shown at the display scale (widgets::scaled).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::tooltip {

inline constexpr int ICON_SIZE = 16;
inline constexpr int TOOLTIP_RADIUS = 10;

// Screen positions and rectangles, in pixels.
struct Place {
    int x = 0, y = 0;
};
struct Size {
    int width = 0, height = 0;
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a w x h tooltip of the icon goes: offset_x right of the icon's left edge, level with
// its top, kept on the screen; when that would cover the pointer, below the icon (or above
// it) with `gap` pixels to spare, so that the pointer never lies in the tooltip.
Place place_tip(Rect icon, int w, int h, Place pointer, Size screen, int offset_x, int gap);

class InfoIcon : public tk::Widget {
public:
    // bg: the page colour (THEME bg when empty).
    InfoIcon(tk::Widget& parent, std::string_view text, std::string_view bg = {});
    ~InfoIcon() override;

    // Opens the tooltip (as the pointer entering the icon does); nothing when it is open. It is
    // mapped once, already at its place, and never under the pointer.
    void show();
    // Closes it (as the pointer leaving does); nothing when it is closed.
    void hide();
    bool shown() const { return tooltip_window_ != nullptr; }

    const std::string text;
    const std::string page_bg;

private:
    friend struct InfoIconTestAccess;
    struct Tip;
    tk::Photo icon_photo_;
    // The tooltip while it is shown (its top-level window is a child of the icon).
    std::unique_ptr<Tip> tooltip_window_;
};

}  // namespace corvalen::tooltip
