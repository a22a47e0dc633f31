/*
 * Compares each HUD record with the one before it and turns a change of state into at most one
 * notice. The builders only word the text; the order of checks in Watcher::see decides which one
 * is used.
 */
#include "core/session_notices.h"

namespace corvalen::session_notices {
namespace {

// Zero takes the plural: "0 prompts".
std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Notice finished(const bot::HudRecord& r) {
    return {Kind::Finished, FINISHED_TITLE,
            "Done: " + plural(r.target_cycles, "cycle", "cycles") + ", " +
                plural(r.m1, "prompt", "prompts") + " sent."};
}

Notice stopped(const bot::HudRecord& r) {
    return {Kind::Stopped, STOPPED_TITLE,
            r.status_text + "\nNothing more is sent; start Corvalen again for a new session."};
}

Notice paused(const bot::HudRecord& r) {
    return {Kind::Paused, PAUSED_TITLE,
            r.status_text + "\nResume it from Corvalen's window once the cause is fixed."};
}

Notice hold(const bot::HudRecord& r) {
    return {Kind::ProtectionHold, HOLD_TITLE,
            "Found: " + r.found_error_label +
                ". The session waits 10 minutes and goes on by itself once the chat is clear."};
}

}  // namespace

std::optional<Notice> Watcher::see(const bot::HudRecord& r) {
    std::lock_guard lock(mutex_);
    // Copied before last_ is overwritten; otherwise each record would be compared with itself and
    // no notice would ever come out.
    const bot::HudRecord before = seen_any_ ? last_ : bot::HudRecord{};
    seen_any_ = true;
    last_ = r;
    // Once the session has ended, nothing it says afterwards is news.
    if (before.finished || before.stopped) return std::nullopt;
    // The end is tested before the pause, so a final record with running false is not reported as
    // paused.
    if (r.finished) return finished(r);
    if (r.stopped) return stopped(r);
    // The session paused itself (a pause of the user's own reads just "PAUSED").
    if (before.running && !r.running && r.status_text != USER_PAUSE_STATUS) return paused(r);
    // A label going from empty to "A" gives a hold; "A" to "B" gives none until it has been empty
    // again.
    if (before.found_error_label.empty() && !r.found_error_label.empty()) return hold(r);
    return std::nullopt;
}

}  // namespace corvalen::session_notices
