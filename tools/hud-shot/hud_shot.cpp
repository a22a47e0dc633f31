// Writes screenshots of the HUD on a private Xvfb:
//   hud-shot [folder]    -> folder/hud-expanded.png, folder/hud-collapsed.png,
//                           folder/hud-expanded-warnings.png, folder/hud-collapsed-warnings.png
//                           folder/hud-finished.png, folder/hud-waiting.png (a planned start's
//                           countdown) and folder/hud-started-late.png
//   hud-shot --dpi 144 [folder]
//                           the same at another display DPI (text through tk scaling,
//                           the layout and pictures through the kit's display scale)
// (folder defaults to the current one). The session behind it is a pair of
// representative records, one paused and one running, and the paused one again with
// two warnings (the expanded window grows to show them), the running one with two warnings
// (the mini bar grows too), and the end of the session.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <string>

#include "core/bot.h"
#include "gui/hud_window.h"
#include "gui/widgets.h"
#include "tk/tk.h"
#include "hud_test_access.h"
#include "display_scale.h"
#include "xvfb.h"
#include "screen_grab.h"

namespace {

using corvalen::bot::HudRecord;
namespace hw = corvalen::hud_window;
namespace tk = corvalen::tk;

enum class Shot { Plain, Warnings, Finished, Waiting, StartedLate };

HudRecord sample(bool running, Shot shot = Shot::Plain) {
    const bool warnings = shot == Shot::Warnings;
    HudRecord r;
    r.running = running;
    r.cycle = 57;
    r.target_cycles = 200;
    r.speed_percent = corvalen::bot::speed_percent(0.9);
    r.m1 = 49;
    r.m2 = 4;
    r.m3 = 1;
    r.target_m3 = 5;
    r.m4 = 2;
    r.target_m4 = 6;
    r.fatigue_sec = corvalen::bot::fatigue_sec(4500, 0.9);
    r.seconds_left = 84;
    r.timer_active = true;
    r.status_text = running ? "Cooldown" : "PAUSED";
    r.next_action_string = "SendPrompt()";
    r.chat_window = "#general | Demo server - Discord";
    if (running) r.found_error_label = "Orange (Job Queued)";
    if (warnings) r.warning = "Chat window not in front\nSent prompt not written to the journal";
    if (shot == Shot::Waiting) {
        r = HudRecord{};
        r.target_cycles = 200;
        r.speed_percent = corvalen::bot::speed_percent(0.9);
        r.target_m3 = 5;
        r.target_m4 = 6;
        r.next_action_string = "SendPrompt()";
        r.chat_window = "#general | Demo server - Discord";
        r.start_at = "23:30";
        r.status_text = "Starts at 23:30";
        r.timer_active = true;
        r.seconds_left = 2 * 3600 + 14 * 60 + 5;
    }
    if (shot == Shot::StartedLate) {
        r.found_error_label.clear();
        r.warning = "Started late, at 07:12 instead of 06:00: the computer was asleep";
    }
    if (shot == Shot::Finished) {
        r.cycle = 201;
        r.m1 = 183;
        r.m2 = 6;
        r.m3 = 5;
        r.m4 = 6;
        r.timer_active = false;
        r.finished = true;
        r.found_error_label.clear();
        r.status_text =
            "Session finished: 200 cycles. SendPrompt: 183, ClickRefresh: 6, SendInfo: 5/5, "
            "SendSuffix: 6/6";
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int dpi = 96;
    int arg = 1;
    if (argc > 2 && std::string(argv[1]) == "--dpi") {
        dpi = std::atoi(argv[2]);
        arg = 3;
    }
    const bool unknown_option = argc > arg && argv[arg][0] == '-';
    if (dpi < 48 || dpi > 480 || unknown_option || argc > arg + 1) {
        std::fprintf(stderr, "usage: hud-shot [--dpi N] [folder]\n");
        return 2;
    }
    const std::filesystem::path folder = argc > arg ? argv[arg] : ".";
    try {
        std::filesystem::create_directories(folder);
        corvalen::testing::Xvfb xvfb(corvalen::testing::screen_for_dpi(dpi));
        bool ok = true;
        {
            tk::Interp in;
            auto root = tk::Widget::wrap(in, ".");
            corvalen::testing::show_at_dpi(in, dpi);
            // A neutral install folder, so that no path of the machine taking the
            // pictures shows in them.
            hw::HudWindow hud(
                *root, [] {}, "/opt/corvalen/Corvalen/Promt.txt");
            auto shoot = [&](bool running, const char* name, Shot shot = Shot::Plain) {
                hud.update(sample(running, shot));
                in.pump(100);
                while (hw::HudWindowTestAccess::animating(hud)) in.pump(20);
                in.pump(200);
                const auto px = corvalen::test::grab(in, ".");
                const auto file = folder / name;
                try {
                    corvalen::test::write_png(px, file);
                } catch (const std::runtime_error&) {
                    std::fprintf(stderr, "hud-shot: cannot write %s\n", file.string().c_str());
                    ok = false;
                    return;
                }
                std::printf("%s (%dx%d)\n", file.string().c_str(), px.width, px.height);
            };
            shoot(false, "hud-expanded.png");
            shoot(true, "hud-collapsed.png");
            shoot(false, "hud-expanded-warnings.png", Shot::Warnings);
            shoot(true, "hud-collapsed-warnings.png", Shot::Warnings);
            shoot(false, "hud-finished.png", Shot::Finished);
            shoot(false, "hud-waiting.png", Shot::Waiting);
            shoot(true, "hud-started-late.png", Shot::StartedLate);
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hud-shot: %s\n", e.what());
        return 1;
    }
}
