// Build-time helper: writes the program icon at the sizes of the icon theme.
//   icon_sizes SOURCE.png OUT_DIR SIZE...   ->  OUT_DIR/SIZExSIZE/corvalen.png
// Shrinks with cairo's good filter (box-like, without negative lobes: the
// Lanczos-like best filter overshoots at the transparent edge).
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: icon_sizes SOURCE.png OUT_DIR SIZE...\n");
        return 2;
    }
    cairo_surface_t* src = cairo_image_surface_create_from_png(argv[1]);
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    const int sw = cairo_image_surface_get_width(src);
    const int sh = cairo_image_surface_get_height(src);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) continue;
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path dir = std::filesystem::path(argv[2]) / name;
        std::filesystem::create_directories(dir);
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(out);
        cairo_scale(cr, static_cast<double>(size) / sw, static_cast<double>(size) / sh);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
        const std::string file = (dir / "corvalen.png").string();
        const cairo_status_t st = cairo_surface_write_to_png(out, file.c_str());
        cairo_surface_destroy(out);
        if (st != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "icon_sizes: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    cairo_surface_destroy(src);
    return 0;
}
