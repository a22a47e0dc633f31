#pragma once

#include <string>

namespace corvalen::gallery {

// glyphs.png (real size) and glyphs_x6.png (enlarged) in the folder.
void write_glyph_sheet(const std::string& folder);
// widgets.png (and widgets_x3.png): a window with one of every widget, as shown on screen.
void write_widget_window(const std::string& folder);

}  // namespace corvalen::gallery
