// Figures of the session layer on the simulated desktop: how long a whole session
// takes in real time (the virtual clock sleeps at once), and what one error-stripe
// check costs at the largest zone of the common screens.
#include <chrono>
#include <cstdio>

#include "bot_test_access.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/bot.h"
#include "core/error_detector.h"
#include "core/random.h"
#include "fake_prompts.h"
#include "platform/sim/sim_desktop.h"

using namespace corvalen;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one whole session on a fresh simulated desktop and returns its real milliseconds; *records
// receives how often the bot called the HUD callback. Setup stays outside the measured span.
double session_ms(int target, int* records) {
    auto sim = platform::sim::install();
    sim->set_record_sleeps(false);
    const auto chat_window = sim->add_window("#bench - Discord", 0, 0, 1920, 1040);
    sim->set_active(chat_window);
    random::seed(42);
    test::FakePrompts prompts;
    // One prompt more than there are cycles: a target of 200 gives 201 lines, numbered 0 to 200.
    for (int i = 0; i < target + 1; ++i)
        prompts.lines.push_back("a bench prompt number " + std::to_string(i));
    // Declared before the bot because the callback holds a reference to it, so it must outlive the
    // bot.
    int count = 0;
    // Integer division scales both lesser targets with the cycles: 200 gives 5 and 6, 400 gives 10
    // and 12. The floor of 1 matters only for small targets, such as 30, where the division yields
    // 0.
    bot::CorvalenBot b({.target_cycles = target,
                        .target_m3 = std::max(1, target / 40),
                        .target_m4 = std::max(1, target / 33),
                        .additional_protection_enabled = true},
                       [&](const bot::HudRecord&) { ++count; });
    b.set_prompts_file(prompts.ops());
    const auto t0 = Clock::now();
    b.toggle_pause();
    bot::CorvalenBotTestAccess::run(b);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    *records = count;
    platform::set_desktop(nullptr);
    return ms;
}

}  // namespace

int main() {
    for (int target : {200, 400}) {
        int records = 0;
        // A statement of its own, since printf's arguments have no fixed evaluation order and
        // records must be filled before it is read.
        const double ms = session_ms(target, &records);
        std::printf("session of %d cycles (protection on): %.1f ms real, %d HUD records\n", target,
                    ms, records);
    }

    auto sim = platform::sim::install();
    const auto chat_window = sim->add_window("#bench - Discord", 0, 0, 1920, 1040);
    sim->set_dpi(120);
    // Must follow the DPI change, or a scale cached during the sessions above could still be used.
    automation::reset_dpi_scale_cache();
    sim->set_record_sleeps(false);
    constexpr int CHECKS = 200;
    auto t0 = Clock::now();
    for (int i = 0; i < CHECKS; ++i) error_detector::check_pixel_error(1.0);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / CHECKS;
    std::printf("check_pixel_error, clean 81x695 zone (both colours scanned): %.1f us per check\n",
                us);
    // Painted only after the first loop, which needs the zone without a stripe. An offset of 40 is
    // about half the zone's width of 81.
    sim->paint(chat_window, 388 + 40, 300, 3, 80, {255, 0, 0});
    t0 = Clock::now();
    for (int i = 0; i < CHECKS; ++i) error_detector::check_pixel_error(1.0);
    us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / CHECKS;
    std::printf("check_pixel_error, red stripe mid-zone (early exit): %.1f us per check\n", us);
    platform::set_desktop(nullptr);
    return 0;
}
