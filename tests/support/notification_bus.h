// A private D-Bus session bus for one test (dbus-daemon with a configuration of its
// own: no service is ever started for a name) and, on it, a stand-in notification
// server that owns org.freedesktop.Notifications and keeps every Notify call it gets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace corvalen::testing {

// One Notify call as the server got it.
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon, summary, body;
    std::vector<std::string> actions;
    std::string desktop_entry;  // the hint of that name, when given
    std::int32_t expire_timeout = 0;
};

class SessionBus {
public:
    SessionBus();  // the daemon runs once this returns; throws when it cannot start
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
};

struct NotificationServerState;

class NotificationServer {
public:
    // Connects to the bus and owns the name once this returns.
    explicit NotificationServer(const std::string& bus_address);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    std::vector<NotifyCall> calls();
    // Waits (up to `limit`, real time) until at least n calls came; the calls then.
    std::vector<NotifyCall> wait_for(std::size_t n,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until a call with this body came; the calls then.
    std::vector<NotifyCall> wait_for_body(
        const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::shared_ptr<NotificationServerState> state_;
    std::thread thread_;
};

}  // namespace corvalen::testing
