// setup-shot: opens the settings window on a private Xvfb (its settings file in a
// temporary folder, the prompts file shown at a neutral path) and writes what the
// screen shows of it as a PNG.
//
//   setup-shot OUTPUT.png [--settings JSON] [--dpi N] [--hover NAME]
//
// --settings writes JSON as the settings file before the window opens.
// --dpi sets the display scale the window reads (96 gives 100 %); other values also scale
//   the text, the widget kit's pictures and the layout, as the program does, on a screen
//   as many times larger.
// --hover start|menu|hotkey|info: the pointer over the Start button, the image size
//   menu or the hotkey menu posted, or the first info icon's tooltip shown.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/automation.h"
#include "core/automation_testing.h"
#include "gui/setup_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "tk/tk.h"
#include "display_scale.h"
#include "xvfb.h"
#include "screen_grab.h"
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;
using corvalen::tk::Interp;

int run(int argc, char** argv) {
    std::string out, settings_json, hover;
    int dpi = 96;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--settings" && i + 1 < argc)
            settings_json = argv[++i];
        else if (a == "--dpi" && i + 1 < argc)
            dpi = std::stoi(argv[++i]);
        else if (a == "--hover" && i + 1 < argc)
            hover = argv[++i];
        else if (!a.empty() && a[0] != '-')
            out = a;
        else {
            std::fprintf(
                stderr,
                "usage: setup-shot OUTPUT.png [--settings JSON] [--dpi N] [--hover start|menu|hotkey|info]\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(
            stderr,
            "usage: setup-shot OUTPUT.png [--settings JSON] [--dpi N] [--hover start|menu|hotkey|info]\n");
        return 2;
    }

    const corvalen::test::TempDir tmp("setup-shot");
    const fs::path dir = tmp / "Corvalen";
    fs::create_directories(dir);
    if (!settings_json.empty()) std::ofstream(dir / "settings.json") << settings_json;

    corvalen::testing::Xvfb xvfb(corvalen::testing::screen_for_dpi(dpi));
    auto sim = corvalen::platform::sim::install();
    sim->set_dpi(dpi);
    corvalen::automation::reset_dpi_scale_cache();

    Interp in;
    auto root = corvalen::tk::Widget::wrap(in, ".");
    in.call({"wm", "geometry", ".", "+0+0"});
    corvalen::testing::show_at_dpi(in, dpi);
    corvalen::setup_window::Options options;
    // The window shows this path and reads the file only at Start: a neutral install
    // folder, so that no path of the machine taking the picture shows in it.
    options.prompts_file = "/opt/corvalen/Corvalen/Promt.txt";
    options.settings_file = dir / "settings.json";
    options.warning_box = [](const std::string&, const std::string&) {};
    const auto t0 = std::chrono::steady_clock::now();
    auto win = std::make_unique<corvalen::setup_window::SetupWindow>(
        *root, [](const corvalen::setup_window::SessionParams&) {}, options);
    in.update();
    const double build_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    in.pump(300);

    const int w = in.call_int({"winfo", "width", "."});
    const int h = in.call_int({"winfo", "height", "."});
    int shot_w = w, shot_h = h;
    if (hover == "start") {
        const std::string b = win->paths().start_button;
        in.call({"event", "generate", b, "<Enter>"});
    } else if (hover == "menu" || hover == "hotkey") {
        const bool key = hover == "hotkey";
        const std::string mb = key ? win->paths().hotkey_button : win->paths().menu_button;
        const std::string menu = key ? win->paths().hotkey_menu : win->paths().menu;
        const int x = in.call_int({"winfo", "rootx", mb});
        int y = in.call_int({"winfo", "rooty", mb}) + in.call_int({"winfo", "height", mb});
        // A menu that would pass the screen's bottom opens above its button.
        if (key)
            y = std::max(0, y - in.call_int({"winfo", "reqheight", menu}) -
                                in.call_int({"winfo", "height", mb}));
        in.call({"event", "generate", mb, "<Enter>"});
        in.call({menu, "post", x, y});
        shot_h = std::max(h, y + in.call_int({"winfo", "reqheight", menu}) + 8);
    } else if (hover == "info") {
        in.call({"event", "generate", win->paths().info_icon, "<Enter>"});
        shot_w = w + 360;
    }
    in.update();
    in.pump(300);
    write_png(corvalen::test::grab_screen(in, 0, 0, shot_w, shot_h), out);
    std::printf("%s: %d x %d window, built and mapped in %.1f ms\n", out.c_str(), w, h, build_ms);
    win.reset();
    root.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setup-shot: %s\n", e.what());
        return 1;
    }
}
