/*
 * Runs a private dbus-daemon and, on it, a server that records notifications for a test to
 * inspect. SessionBus writes the configuration, spawns the daemon and waits for its address; a
 * NotificationServer is then made with that address and serves the bus from its own thread. Each
 * Notify message passes through on_notify into the shared state, where the waiting methods find it
 * under the mutex. The bus has to outlive the servers connected to it.
 */
#include "notification_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include <systemd/sd-bus.h>

extern char** environ;

namespace corvalen::testing {

namespace fs = std::filesystem;

SessionBus::SessionBus() {
    std::random_device rd;
    // The random suffix gives each bus its own folder, so tests running side by side do not share
    // a socket.
    dir_ = fs::temp_directory_path() / ("corvalen-bus-" + std::to_string(rd()));
    fs::create_directories(dir_);
    const fs::path socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    // A session bus that lets anyone own any name and starts no services.
    {
        std::ofstream conf(dir_ / "bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>"
             << address_
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n";
    }
    const std::string conf_arg = "--config-file=" + (dir_ / "bus.conf").string();
    // The daemon prints its address on fd 3 once it accepts connections (its socket
    // file exists a little earlier, while a connection is still refused).
    int ready[2];
    // Close-on-exec keeps both original ends out of the daemon; the copy made on fd 3 below does
    // not carry the flag and stays open there.
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for dbus-daemon");
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(conf_arg.c_str()),
                            const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                            const_cast<char*>("--print-address=3"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
    const int rc = posix_spawnp(&daemon_, "dbus-daemon", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds a write end, the read below would never see the end of the pipe if
    // the daemon died.
    close(ready[1]);
    if (rc != 0) {
        close(ready[0]);
        throw std::runtime_error("dbus-daemon could not be started");
    }
    // Ready once it has printed its address (a whole line); an end of the pipe
    // without it is a daemon that did not come up.
    std::string printed;
    char buf[256];
    pollfd pfd{ready[0], POLLIN, 0};
    // The address may arrive in pieces, so reading goes on until a newline. Each wait lasts at
    // most 60 seconds; a timeout, an error or the end of the pipe leaves the loop without the
    // newline.
    while (printed.find('\n') == std::string::npos && poll(&pfd, 1, 60'000) > 0) {
        const ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        printed.append(buf, static_cast<std::size_t>(n));
    }
    close(ready[0]);
    if (printed.find('\n') == std::string::npos || !fs::exists(socket))
        throw std::runtime_error("dbus-daemon did not come up");
}

SessionBus::~SessionBus() {
    if (daemon_ > 0) {
        // The daemon is reaped before its folder is removed, so it no longer uses the files there.
        // The error code keeps remove_all from throwing out of the destructor.
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Shared by the serving thread and the test's threads. The mutex guards calls and next_id; stop is
// atomic because the serving loop reads it without the lock.
struct NotificationServerState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<NotifyCall> calls;
    std::atomic<bool> stop{false};
    std::uint32_t next_id = 1;
};

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";

// Notify(susssasa{sv}i) -> u, kept whole.
int on_notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // The pointer is the one registered with the vtable in the NotificationServer constructor.
    auto& state = *static_cast<NotificationServerState*>(userdata);
    NotifyCall c;
    // These pointers lead into the message's own memory, so the texts are copied into the record.
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    int r = sd_bus_message_read(m, "suss", &app, &c.replaces_id, &icon, &summary);
    if (r >= 0) r = sd_bus_message_read(m, "s", &body);
    if (r < 0) return r;
    c.app_name = app;
    c.app_icon = icon;
    c.summary = summary;
    c.body = body;
    // Reading inside the array gives 1 for an item, 0 at its end and a negative number on error,
    // so the loop's last result has to be checked before leaving the container.
    if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
    const char* action = nullptr;
    while ((r = sd_bus_message_read(m, "s", &action)) > 0) c.actions.emplace_back(action);
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    // Each hint is a key and a variant, and both must be consumed before the entry can be left.
    // Hints other than desktop-entry are therefore skipped, not ignored; a desktop-entry that is
    // not a string fails the call.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        if (std::string(key) == "desktop-entry") {
            const char* v = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &v)) < 0) return r;
            c.desktop_entry = v;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_read(m, "i", &c.expire_timeout)) < 0) return r;
    std::uint32_t id = 0;
    {
        // Number and record are made under one lock, so the n-th call kept has id n: the first
        // gets 1, the second 2. A replacing call also gets a new id. The reply goes out after the
        // record is stored, so a client that has its answer can already be found in calls().
        std::lock_guard lock(state.mutex);
        id = state.next_id++;
        state.calls.push_back(std::move(c));
    }
    state.changed.notify_all();
    return sd_bus_reply_method_return(m, "u", id);
}

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

NotificationServer::NotificationServer(const std::string& bus_address)
    : state_(std::make_shared<NotificationServerState>()) {
    sd_bus* bus = nullptr;
    // Each step runs only if the one before it succeeded, and r carries the first failure down to
    // the single check below.
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, bus_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications", NAME, VTABLE,
                                     state_.get());
    // The object is registered before the name is requested, so whoever sees the name finds Notify
    // behind it. With no flags the request fails if the name already has an owner.
    if (r >= 0) r = sd_bus_request_name(bus, NAME, 0);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        throw std::runtime_error("the notification server could not take its name");
    }
    // From here on only this thread touches the connection, and it releases it at the end. Its
    // copy of the shared pointer keeps the state alive for on_notify.
    thread_ = std::thread([bus, slot, state = state_] {
        while (!state->stop.load()) {
            // A positive result means something was handled and more may be queued, so the loop
            // waits only on 0. The wait is at most 50 ms, which bounds how long an idle server
            // takes to notice stop.
            const int p = sd_bus_process(bus, nullptr);
            if (p < 0) break;
            if (p == 0) sd_bus_wait(bus, 50'000);
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    });
}

NotificationServer::~NotificationServer() {
    state_->stop.store(true);
    if (thread_.joinable()) thread_.join();
}

std::vector<NotifyCall> NotificationServer::calls() {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<NotifyCall> NotificationServer::wait_for(std::size_t n,
                                                     std::chrono::milliseconds limit) {
    // The wait gives up the mutex while it sleeps, so on_notify can add calls. On a timeout the
    // result may hold fewer than n, and the caller has to check.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->calls.size() >= n; });
    return state_->calls;
}

std::vector<NotifyCall> NotificationServer::wait_for_body(const std::string& body,
                                                          std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] {
        // The whole list is searched at each wake and once at the start, so a call that came
        // before the wait counts too.
        for (const auto& c : state_->calls)
            if (c.body == body) return true;
        return false;
    });
    return state_->calls;
}

}  // namespace corvalen::testing
