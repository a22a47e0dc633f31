// The info icon beside a settings field: a 16-pixel "i" glyph; while the pointer rests on it,
// a small floating box with rounded corners shows the field's help text.
//
//   tooltip::InfoIcon info(header, config::TOOLTIPS.at("speed"), config::THEME.bg_secondary);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::tooltip {

inline constexpr int ICON_SIZE = 16;
inline constexpr int TOOLTIP_RADIUS = 10;

class InfoIcon : public tk::Widget {
public:
    // bg: the page colour (THEME bg when empty).
    InfoIcon(tk::Widget& parent, std::string_view text, std::string_view bg = {});
    ~InfoIcon() override;

    void show();
    void hide();

    const std::string text;
    const std::string page_bg;
    tk::Photo icon_photo_;

    // The tooltip while it is shown (its top-level window is a child of the icon).
    struct Tip;
    std::unique_ptr<Tip> tooltip_window;
};

}  // namespace corvalen::tooltip
