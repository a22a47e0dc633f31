// Desktop notifications through the platform's own service: the notification server
// of the session bus (org.freedesktop.Notifications) on Linux, a balloon of the
// program's icon in the notification area on Windows.
//
// A notifier only sends; what is said, and when, is the caller's. Sending never
// fails loudly: without a service the notice is dropped (once, not retried).
#pragma once

#include <memory>
#include <string>

namespace corvalen::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Hands one notice to the service: a title and a line or two of text (UTF-8).
    // Does not wait for the service; call it on the UI thread.
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

// The platform's notifier. On Linux it speaks to the session bus the environment
// names (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), or to `bus_address`
// when one is given (a D-Bus address such as "unix:path=/run/user/1000/bus").
std::unique_ptr<Notifier> make_native_notifier(const std::string& bus_address = {});

}  // namespace corvalen::platform
