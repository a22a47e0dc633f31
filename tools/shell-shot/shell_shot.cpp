// shell-shot: writes PNG screenshots of the ready notice and of the finish
// window (with its sleep countdown), as they show on a private Xvfb at 96 dpi.
//
//   shell-shot OUTPUT_FOLDER      -> ready-notice.png, finish-window.png
//   shell-shot --notice COUNT FILE.png
//                                 the ready notice for COUNT prompts, drawn on the
//                                 display in DISPLAY (the end-to-end test compares it
//                                 with what the program shows)

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "gui/finish_window.h"
#include "gui/ready_notice.h"
#include "platform/sim/sim_desktop.h"
#include "tk/tk.h"
#include "xvfb.h"
#include "screen_grab.h"

// Fontconfig (through Tk's Xft fonts) keeps caches it never frees; in a sanitizer
// build LeakSanitizer would report them and fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace corvalen;

// What the window shows once drawing has settled: two grabs 100 ms apart agree.
test::Pixels grab_window(tk::Interp& in, const std::string& path) {
    in.pump(300);
    corvalen::test::Pixels px = corvalen::test::grab(in, path);
    for (int i = 0; i < 20; ++i) {
        in.pump(100);
        corvalen::test::Pixels again = corvalen::test::grab(in, path);
        if (again.rgb == px.rgb) break;
        px = std::move(again);
    }
    return px;
}

}  // namespace

// The notice alone, on the current display, at Tk's scaling for 96 dpi.
int notice_on_display(int count, const std::filesystem::path& file) {
    auto sim = platform::sim::install();
    tk::Interp in;
    in.call({"tk", "scaling", 96 / 72.0});
    auto root = tk::Widget::wrap(in, ".");
    // The notice centres on the root; the root itself keeps out of the picture.
    in.call({"wm", "geometry", ".", "1x1+600+400"});
    in.update();
    in.call({"wm", "withdraw", "."});
    {
        auto notice = ready_notice::show_ready_notice(*root, count, {}, 600);
        write_png(grab_window(in, notice->window().path()), file);
    }
    root.reset();
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--notice") {
        try {
            return notice_on_display(std::stoi(argv[2]), argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "shell-shot: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: shell-shot OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    try {
        std::filesystem::create_directories(out);
        testing::Xvfb xvfb({.width = 1280, .height = 800});
        auto sim = platform::sim::install();  // the countdown's sleep goes nowhere
        tk::Interp in;
        in.call({"tk", "scaling", 96 / 72.0});
        auto root = tk::Widget::wrap(in, ".");
        in.call({"wm", "geometry", ".", "460x600+0+0"});
        in.call({".", "configure", "-bg", "#14161a"});
        in.update();

        {
            auto notice = ready_notice::show_ready_notice(*root, 12, {}, 600);
            write_png(grab_window(in, notice->window().path()), out / "ready-notice.png");
        }
        {
            auto finish = finish_window::show_finish_window(
                *root,
                "Session finished: 200 cycles. SendPrompt: 183, ClickRefresh: 6, SendInfo: 5/5, "
                "SendSuffix: 6/6",
                true, 1000000);
            write_png(grab_window(in, finish->window().path()), out / "finish-window.png");
        }
        root.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shell-shot: %s\n", e.what());
        return 1;
    }
    return 0;
}
