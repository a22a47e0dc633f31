/*
 * Builds one process-wide table of sd-bus function pointers by loading libsystemd and looking its
 * symbols up by name, with flags that callers must test before they call through a pointer.
 */
#include "platform/posix/sd_bus_library.h"

#include "platform/library.h"

namespace corvalen::platform::posix {

const SdBus& sd_bus_library() {
    // The language runs a local static's initialiser once, even when threads arrive together, so
    // no lock is needed here.
    static const SdBus lib = [] {
        SdBus s;
        void* h = load_library("libsystemd.so.0");
        if (!h) return s;
        s.ok = library_function(h, "sd_bus_open_system", s.open_system) &&
               library_function(h, "sd_bus_message_new_method_call", s.new_method_call) &&
               library_function(h, "sd_bus_message_append", s.append) &&
               library_function(h, "sd_bus_call", s.call) &&
               library_function(h, "sd_bus_message_read", s.read) &&
               library_function(h, "sd_bus_error_free", s.error_free) &&
               library_function(h, "sd_bus_message_unref", s.message_unref) &&
               library_function(h, "sd_bus_flush_close_unref", s.flush_close_unref) &&
               library_function(h, "sd_bus_get_property_trivial", s.get_property_trivial);
        // The chain stops at the first missing symbol; as it starts from `s.ok`, `session_ok`
        // implies `ok`.
        s.session_ok = s.ok && library_function(h, "sd_bus_open_user", s.open_user) &&
                       library_function(h, "sd_bus_new", s.new_bus) &&
                       library_function(h, "sd_bus_set_address", s.set_address) &&
                       library_function(h, "sd_bus_set_bus_client", s.set_bus_client) &&
                       library_function(h, "sd_bus_start", s.start);
        return s;
    }();
    return lib;
}

}  // namespace corvalen::platform::posix
