// Test-only access to CorvalenBot's internals (for tests and benchmarks): the session
// body on the calling thread, the countdown, the pause check.
#pragma once

#include <optional>
#include <string>

#include "core/bot.h"

namespace corvalen::bot {

struct CorvalenBotTestAccess {
    static bool pause_check(const CorvalenBot& bot) { return bot.pause_check(); }
    static void update_hud(CorvalenBot& bot) { bot.update_hud(); }
    static void report(CorvalenBot& bot, const std::string& message) { bot.report(message); }
    static void countdown(CorvalenBot& bot, double total_ms,
                          const std::optional<std::string>& status_text) {
        bot.countdown(total_ms, status_text);
    }
    // The session body on the calling thread.
    static void run(CorvalenBot& bot) { bot.run(); }
};

}  // namespace corvalen::bot
