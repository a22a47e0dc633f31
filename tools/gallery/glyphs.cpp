/*
 * Draws a contact sheet of glyphs, each in the size and colours listed for it and centred in a
 * cell filled with the colour it stands on. A fixed table gives the rows, the sheet's size follows
 * from the table, and each glyph is rendered and composited in turn. The finished sheet is written
 * twice, at real size and enlarged six times. No window or display connection is opened here.
 */
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "gallery.h"
#include "gui/icons.h"
#include "gui/render.h"
#include "png.h"

namespace corvalen::gallery {

namespace {

struct Placement {
    std::string_view glyph;
    int size;
    std::string_view color;
    std::string_view bg;       // passed as bg (may be empty)
    std::string_view surface;  // what the glyph stands on
};

// One inner list per row of the sheet. Rows may differ in length; the cells after a shorter one
// keep the sheet's background.
std::vector<std::vector<Placement>> placements() {
    const auto& T = config::THEME;
    // A badge glyph stands on its own badge colour, so the same value serves as bg and as surface.
    // A name missing from the table makes at() throw.
    auto badge = [](std::string_view g, int size, std::string_view name) {
        const auto pair = config::BADGE_COLORS.at(name);
        return Placement{g, size, pair.fg, pair.bg, pair.bg};
    };
    return {
        // HUD statistic cells
        {badge("send", 15, "green"), badge("refresh", 15, "blue"), badge("info", 15, "coral"),
         badge("slash", 15, "blue"), badge("moon", 15, "purple"), badge("bolt", 15, "amber")},
        // HUD pause buttons, Start button, ready notice
        {{"play", 20, T.bg_secondary, T.accent, T.accent},
         {"pause", 20, T.bg_secondary, T.accent, T.accent},
         {"pause", 12, T.bg_secondary, T.accent, T.accent},
         {"play", 16, T.bg, T.accent, T.accent},
         {"check", 24, T.bg_secondary, "", T.accent}},
        // settings screen: blocks and field headers
        {badge("desktop", 15, "blue"), badge("resize", 15, "blue"), badge("users", 13, "purple"),
         badge("bolt", 13, "amber"), badge("photo", 13, "blue"), badge("refresh", 13, "blue"),
         badge("moon", 13, "purple"), badge("shield", 13, "coral")},
        // prompts-file line, info icon, the unused chevron, moon without bg
        {{"file", 14, T.text_muted, "", T.bg_secondary},
         {"info", 16, T.accent, "", T.bg_secondary},
         {"chevron_down", 16, T.text_muted, "", T.field_bg},
         {"moon", 15, "#afa9ec", "", "#26215c"},
         {"nosuchglyph", 15, T.text, "", T.bg_secondary}},
    };
}

}  // namespace

void write_glyph_sheet(const std::string& folder) {
    constexpr int cell = 32, gap = 4;
    const auto rows = placements();
    std::size_t cols = 0;
    for (const auto& r : rows) cols = std::max(cols, r.size());
    // Each cell takes 36 pixels and one more gap closes the far edge: 8 columns and 4 rows give
    // 292 by 148.
    render::Image sheet(static_cast<int>(cols) * (cell + gap) + gap,
                        static_cast<int>(rows.size()) * (cell + gap) + gap,
                        render::hex_to_rgba(config::THEME.bg));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const Placement& p = rows[y][x];
            const int ox = gap + static_cast<int>(x) * (cell + gap),
                      oy = gap + static_cast<int>(y) * (cell + gap);
            sheet.alpha_composite(render::Image(cell, cell, render::hex_to_rgba(p.surface)), ox,
                                  oy);
            const render::Image g = icons::render_icon(p.glyph, p.size, p.color, p.bg);
            // Centres the glyph, with an odd remainder rounded down: size 15 starts 8 pixels into
            // the 32-pixel cell. Sizes must not exceed the cell.
            sheet.alpha_composite(g, ox + (cell - p.size) / 2, oy + (cell - p.size) / 2);
        }
    }
    write_png(sheet, folder + "/glyphs.png");
    write_png(zoom(sheet, 6), folder + "/glyphs_x6.png");
}

}  // namespace corvalen::gallery
