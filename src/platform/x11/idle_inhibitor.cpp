#include "platform/x11/idle_inhibitor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace corvalen::platform::x11 {
namespace {

// The few sd-bus calls the inhibitor makes, from libsystemd loaded at the first request: the
// program starts without it (and the seven libraries it pulls in), and most sessions never ask.
struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_message_new_method_call) new_method_call = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
    bool ok = false;
};

template <class F>
bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// Loaded once and kept for the process's life; `ok` is false when the library or a symbol is
// missing (the inhibitor is then never held, as when the bus cannot be reached).
const SdBus& sd_bus_library() {
    static const SdBus lib = [] {
        SdBus s;
        void* h = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return s;
        s.ok = resolve(h, "sd_bus_open_system", s.open_system) &&
               resolve(h, "sd_bus_message_new_method_call", s.new_method_call) &&
               resolve(h, "sd_bus_message_append", s.append) && resolve(h, "sd_bus_call", s.call) &&
               resolve(h, "sd_bus_message_read", s.read) &&
               resolve(h, "sd_bus_error_free", s.error_free) &&
               resolve(h, "sd_bus_message_unref", s.message_unref) &&
               resolve(h, "sd_bus_flush_close_unref", s.flush_close_unref);
        return s;
    }();
    return lib;
}

}  // namespace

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

}  // namespace corvalen::platform::x11
