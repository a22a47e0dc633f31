// Notifications through the session bus: one Notify call of
// org.freedesktop.Notifications per notice, made on a thread of the notifier's own so
// that a slow or hung bus never holds up the caller.
#include "platform/notifier.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/posix/sd_bus_library.h"

namespace corvalen::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* APP_NAME = "Corvalen";
constexpr const char* APP_ICON = "corvalen";  // the installed icon's theme name
constexpr uint64_t CALL_TIMEOUT_USEC = 5'000'000;

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::string, std::string>> notices;
    bool closed = false;
    bool sender_running = false;
};

sd_bus* open_bus(const posix::SdBus& sd, const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd.open_user(&bus) < 0) return nullptr;
        return bus;
    }
    if (sd.new_bus(&bus) < 0) return nullptr;
    if (sd.set_address(bus, address.c_str()) < 0 || sd.set_bus_client(bus, 1) < 0 ||
        sd.start(bus) < 0) {
        sd.flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

// True when the service answered; otherwise the connection is made again for the
// next notice (cheap, and it mends a bus that went away).
bool send(const posix::SdBus& sd, sd_bus* bus, const std::string& summary,
          const std::string& body) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd.new_method_call(bus, &call, SERVICE, OBJECT, SERVICE, "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    if (r >= 0)
        r = sd.append(call, "susssasa{sv}i", APP_NAME, uint32_t{0}, APP_ICON, summary.c_str(),
                      body.c_str(), 0, 1, "desktop-entry", "s", "corvalen", int32_t{-1});
    if (r >= 0) r = sd.call(bus, call, CALL_TIMEOUT_USEC, &error, &reply);
    sd.error_free(&error);
    sd.message_unref(reply);
    sd.message_unref(call);
    return r >= 0;
}

void sender(std::shared_ptr<Queue> queue, std::string address) {
    const posix::SdBus& sd = posix::sd_bus_library();
    sd_bus* bus = nullptr;
    for (;;) {
        std::pair<std::string, std::string> notice;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->closed || !queue->notices.empty(); });
            if (queue->notices.empty()) {
                queue->sender_running = false;
                break;
            }
            notice = std::move(queue->notices.front());
            queue->notices.pop_front();
        }
        if (!sd.session_ok) continue;
        // Each notice is sent once: a bus that cannot be reached drops it, and the
        // next one tries to connect again.
        if (!bus) bus = open_bus(sd, address);
        if (bus && !send(sd, bus, notice.first, notice.second)) {
            sd.flush_close_unref(bus);
            bus = nullptr;
        }
    }
    if (bus) sd.flush_close_unref(bus);
}

class BusNotifier final : public Notifier {
public:
    explicit BusNotifier(std::string address)
        : address_(std::move(address)), queue_(std::make_shared<Queue>()) {}

    ~BusNotifier() override {
        // Notices still queued are sent; the sender ends by itself after them and
        // holds up nobody (it is detached, as the session's worker is).
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        queue_->wake.notify_all();
    }

    void notify(const std::string& summary, const std::string& body) override {
        std::lock_guard lock(queue_->mutex);
        queue_->notices.emplace_back(summary, body);
        if (!queue_->sender_running) {
            try {
                std::thread(sender, queue_, address_).detach();
                queue_->sender_running = true;
            } catch (const std::system_error&) {
                queue_->notices.pop_back();  // no thread: the notice is dropped
                return;
            }
        }
        queue_->wake.notify_one();
    }

private:
    std::string address_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace

std::unique_ptr<Notifier> make_native_notifier(const std::string& bus_address) {
    return std::make_unique<BusNotifier>(bus_address);
}

}  // namespace corvalen::platform
