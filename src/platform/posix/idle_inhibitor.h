// The login manager's idle inhibitor (systemd-logind over the system D-Bus):
// while held, the session is not considered idle, so neither the idle action
// (suspend) nor the desktop's idle blanking that honours it happens.
#pragma once

#include <string>

namespace corvalen::platform::posix {

class IdleInhibitor {
public:
    IdleInhibitor() = default;
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Takes the inhibitor ("idle", mode "block") unless already held; false when
    // the login manager cannot be reached or refuses. Waits at most two seconds.
    bool take(const std::string& who, const std::string& why);
    // Gives it back (closes the descriptor logind handed out).
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace corvalen::platform::posix
