// What the operating system says about the user's session, apart from the display:
// whether the login manager reports it locked, and how long the machine has slept.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace corvalen::platform::posix {

// Seconds the machine has spent suspended since it booted: CLOCK_BOOTTIME counts a
// suspend, CLOCK_MONOTONIC does not. 0 when the clocks cannot be read.
double seconds_asleep();

// The login manager's word on whether this session is locked (the LockedHint of
// systemd-logind's session object, which lockers and desktops set). Asked over the
// system bus at most every REFRESH; between two questions the last answer stands.
// Without a login manager, a bus or a session of ours, the session counts as unlocked.
class SessionLock {
public:
    static constexpr auto REFRESH = std::chrono::milliseconds(250);

    SessionLock() = default;
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    bool locked();

private:
    bool ask();  // under mutex_
    std::mutex mutex_;
    void* bus_ = nullptr;  // sd_bus*, opened at the first question
    bool unavailable_ = false;
    std::string session_path_;
    bool locked_ = false;
    std::chrono::steady_clock::time_point asked_{};
};

}  // namespace corvalen::platform::posix
