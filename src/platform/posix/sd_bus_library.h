// The few sd-bus calls the POSIX backends make, from libsystemd loaded at the first
// use: the program starts without it (and the libraries it pulls in), and most
// sessions never ask the login manager anything.
#pragma once

#include <systemd/sd-bus.h>

namespace corvalen::platform::posix {

struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_message_new_method_call) new_method_call = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
    decltype(&sd_bus_get_property_trivial) get_property_trivial = nullptr;
    bool ok = false;
    // A connection to the user's session bus, or to a bus at a given address (the
    // notifier); `session_ok` is false when one of these is missing.
    decltype(&sd_bus_open_user) open_user = nullptr;
    decltype(&sd_bus_new) new_bus = nullptr;
    decltype(&sd_bus_set_address) set_address = nullptr;
    decltype(&sd_bus_set_bus_client) set_bus_client = nullptr;
    decltype(&sd_bus_start) start = nullptr;
    bool session_ok = false;
};

// Loaded once and kept for the process's life; `ok` is false when the library or a
// symbol is missing.
const SdBus& sd_bus_library();

}  // namespace corvalen::platform::posix
