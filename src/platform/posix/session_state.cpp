/*
 * Answers two questions about the session: how long the machine was suspended, from the gap
 * between two kernel clocks, and whether the login manager holds the session locked. `locked`
 * serves a cached answer under the mutex and calls `ask` when that is stale. `ask` goes in stages
 * (library, bus connection, session object, property) and keeps the results of the earlier ones,
 * so that later questions read only the property.
 */
#include "platform/posix/session_state.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/sd_bus_library.h"

namespace corvalen::platform::posix {
namespace {

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr uint64_t TIMEOUT_USEC = 500'000;

double seconds_of(clockid_t id) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

double seconds_asleep() {
    const double boot = seconds_of(CLOCK_BOOTTIME);
    const double mono = seconds_of(CLOCK_MONOTONIC);
    // A suspend makes the boot clock run ahead: 5000 against 1400 gives 3600 seconds. Boot is read
    // first, so without a suspend the later monotonic reading can be slightly larger; that counts
    // as 0.
    if (boot < 0 || mono < 0 || boot < mono) return 0;
    return boot - mono;
}

SessionLock::~SessionLock() {
    if (bus_) sd_bus_library().flush_close_unref(static_cast<sd_bus*>(bus_));
}

bool SessionLock::locked() {
    std::lock_guard lock(mutex_);
    if (unavailable_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (asked_ != std::chrono::steady_clock::time_point{} && now - asked_ < REFRESH) return locked_;
    // Set before the question, so a failed one is not repeated either until REFRESH has passed.
    asked_ = now;
    if (!ask()) locked_ = false;
    return locked_;
}

bool SessionLock::ask() {
    const SdBus& sd = sd_bus_library();
    // Failures up to the session lookup set `unavailable_`, which ends all later questions; a
    // failed property read does not, and is tried again.
    if (!sd.ok) {
        unavailable_ = true;
        return false;
    }
    auto* bus = static_cast<sd_bus*>(bus_);
    if (!bus) {
        if (sd.open_system(&bus) < 0) {
            unavailable_ = true;
            return false;
        }
        bus_ = bus;
    }
    if (session_path_.empty()) {
        // The session of this process; else the one the environment names.
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd.new_method_call(bus, &call, LOGIN1, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "GetSessionByPID");
        if (r >= 0) r = sd.append(call, "u", static_cast<uint32_t>(getpid()));
        if (r >= 0) r = sd.call(bus, call, TIMEOUT_USEC, &error, &reply);
        const char* path = nullptr;
        if (r >= 0) r = sd.read(reply, "o", &path);
        // The path points into the reply, so it is copied before the reply is released.
        if (r >= 0 && path) session_path_ = path;
        sd.error_free(&error);
        sd.message_unref(reply);
        sd.message_unref(call);
        if (session_path_.empty()) {
            const char* id = std::getenv("XDG_SESSION_ID");
            if (!id || !*id) {
                unavailable_ = true;
                return false;
            }
            call = nullptr;
            reply = nullptr;
            error = SD_BUS_ERROR_NULL;
            r = sd.new_method_call(bus, &call, LOGIN1, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "GetSession");
            if (r >= 0) r = sd.append(call, "s", id);
            if (r >= 0) r = sd.call(bus, call, TIMEOUT_USEC, &error, &reply);
            path = nullptr;
            if (r >= 0) r = sd.read(reply, "o", &path);
            if (r >= 0 && path) session_path_ = path;
            sd.error_free(&error);
            sd.message_unref(reply);
            sd.message_unref(call);
        }
        if (session_path_.empty()) {
            unavailable_ = true;
            return false;
        }
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus stores a boolean ('b') as an int, so a `bool` here would be overrun.
    int value = 0;
    const int r = sd.get_property_trivial(bus, LOGIN1, session_path_.c_str(),
                                          "org.freedesktop.login1.Session", "LockedHint", &error,
                                          'b', &value);
    sd.error_free(&error);
    if (r < 0) return false;
    locked_ = value != 0;
    return true;
}

}  // namespace corvalen::platform::posix
