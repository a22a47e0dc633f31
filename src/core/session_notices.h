// What a session tells the desktop about itself: the few moments worth a notification
// when nobody watches the HUD. The end of a session, a stop (the session ended on a
// failure, or paused itself, with the reason), and the start of a protection hold.
//
// A Watcher sees every HUD record in the order the session reports them and names the
// moments they mark, each once: a hold that goes on, or a stop reported again, says
// nothing new. Records may come from the worker and the UI thread; see() is safe from
// both.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/bot.h"

namespace corvalen::session_notices {

enum class Kind { Finished, Stopped, Paused, ProtectionHold };

struct Notice {
    Kind kind = Kind::Finished;
    std::string summary;  // the notification's title
    std::string body;

    bool operator==(const Notice&) const = default;
};

inline constexpr const char* FINISHED_TITLE = "Corvalen - Session finished";
inline constexpr const char* STOPPED_TITLE = "Corvalen - Session stopped";
inline constexpr const char* PAUSED_TITLE = "Corvalen - Session paused";
inline constexpr const char* HOLD_TITLE = "Corvalen - Protection hold";

// The status a pause of the user's own (F8, the round button) shows: that one is no news.
inline constexpr const char* USER_PAUSE_STATUS = "PAUSED";

class Watcher {
public:
    // The moment this record marks, if any.
    std::optional<Notice> see(const bot::HudRecord& record);

private:
    std::mutex mutex_;
    bool seen_any_ = false;
    bot::HudRecord last_;
};

}  // namespace corvalen::session_notices
