// One running copy of the program per user: a claim that the system gives up when
// the process ends (however it ends, so a copy that crashed never keeps the next
// one from starting), the running copy's process id, and its window brought to
// the front. What a second start does with them is the application's choice.
//
// Linux: an flock on "corvalen.lock" in $XDG_RUNTIME_DIR (else in the user's
// state folder) that holds the holder's process id (platform/posix). The window
// is found by its _NET_WM_PID (platform/x11). Windows: a named section in the
// session's Local\ namespace that holds the process id; the window is found by
// its process (platform/win32).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace corvalen::platform {

// Held while it lives.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

struct InstanceClaim {
    // This process is the one running copy while it holds the lock.
    std::unique_ptr<InstanceLock> lock;
    // Another copy holds the claim. Both false: no claim could be made here (no
    // folder for it), and the program runs without one.
    bool other_running = false;
    // The other copy's process id; 0 while it has not written it yet.
    std::uint64_t other_pid = 0;
};

// Claims the one copy for this user; never throws.
InstanceClaim claim_instance();

// Where the claim lives on Linux ($XDG_RUNTIME_DIR/corvalen.lock, else
// corvalen.lock in the user's state folder); empty where neither is known, and
// on Windows.
std::filesystem::path instance_lock_file();

// Asks for a top-level window of the process to come to the front with the
// keyboard focus, restored when minimised. True once asked; false when the process
// shows no window or the request could not be made. Never throws.
bool bring_process_window_to_front(std::uint64_t pid);

}  // namespace corvalen::platform
