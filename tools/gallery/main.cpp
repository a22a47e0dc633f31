// gallery: renders every glyph at the sizes the windows draw it and a window holding one of
// every widget in the settings screen's colours, and writes PNG screenshots.
//
//   gallery OUTPUT_FOLDER          (needs an X display for the widget window)
//   gallery --glyphs-only OUTPUT_FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gallery.h"

// Fontconfig (through Tk's fonts) keeps caches it never frees; under LeakSanitizer they would
// fail every run. Only that library is excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    bool glyphs_only = false;
    bool usage = false;  // an unknown option or a second folder
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--glyphs-only") == 0)
            glyphs_only = true;
        else if (argv[i][0] == '-' || !out.empty())
            usage = true;
        else
            out = argv[i];
    }
    if (usage || out.empty()) {
        std::fprintf(stderr, "usage: gallery [--glyphs-only] OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::create_directories(out);
        corvalen::gallery::write_glyph_sheet(out);
        if (!glyphs_only) corvalen::gallery::write_widget_window(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gallery: %s\n", e.what());
        return 1;
    }
    return 0;
}
