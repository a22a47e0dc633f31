#include "platform/posix/sd_bus_library.h"

#include <dlfcn.h>

namespace corvalen::platform::posix {
namespace {

template <class F>
bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

}  // namespace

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
               resolve(h, "sd_bus_flush_close_unref", s.flush_close_unref) &&
               resolve(h, "sd_bus_get_property_trivial", s.get_property_trivial);
        s.session_ok = s.ok && resolve(h, "sd_bus_open_user", s.open_user) &&
                       resolve(h, "sd_bus_new", s.new_bus) &&
                       resolve(h, "sd_bus_set_address", s.set_address) &&
                       resolve(h, "sd_bus_set_bus_client", s.set_bus_client) &&
                       resolve(h, "sd_bus_start", s.start);
        return s;
    }();
    return lib;
}

}  // namespace corvalen::platform::posix
