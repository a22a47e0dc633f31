/*
 * Holds off the idle state by keeping open a descriptor that logind hands out over the system bus;
 * closing it ends the inhibition. take() needs the bus just for the one call and drops the
 * connection, while `fd_` stays until release() or the destructor.
 */
#include "platform/posix/idle_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/sd_bus_library.h"

namespace corvalen::platform::posix {

IdleInhibitor::~IdleInhibitor() { release(); }

bool IdleInhibitor::take(const std::string& who, const std::string& why) {
    if (fd_ >= 0) return true;
    const SdBus& sd = sd_bus_library();
    if (!sd.ok) return false;
    sd_bus* bus = nullptr;
    if (sd.open_system(&bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd.new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit");
    // Each step runs only if those before it succeeded, and a failure still reaches the cleanup
    // below.
    if (r >= 0) r = sd.append(call, "ssss", "idle", who.c_str(), why.c_str(), "block");
    constexpr uint64_t TIMEOUT_USEC = 2'000'000;
    if (r >= 0) r = sd.call(bus, call, TIMEOUT_USEC, &error, &reply);
    int fd = -1;
    if (r >= 0) r = sd.read(reply, "h", &fd);
    // The reply owns its descriptor: keep a copy of our own.
    if (r >= 0 && fd >= 0) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd.error_free(&error);
    sd.message_unref(reply);
    sd.message_unref(call);
    sd.flush_close_unref(bus);
    return fd_ >= 0;
}

void IdleInhibitor::release() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
}

}  // namespace corvalen::platform::posix
