/*
 * Holds the one desktop of the process behind a mutex, and gives the base behaviour that a backend
 * inherits when it does not override it. The focused inputs wrap the plain virtual calls in
 * checked_input, so a backend that only knows click or key_press still reports an InputOutcome.
 */
#include "platform/desktop.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace corvalen::platform {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop> g_desktop;
}  // namespace

double SteadyClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep(double seconds) {
    if (seconds <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void set_desktop(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(g_mutex);
    g_desktop = std::move(desktop);
}

// The lock covers the lookup only. The reference is used after it is released, so the installed
// desktop must outlive its callers' use of it.
Desktop& desktop() {
    std::lock_guard lock(g_mutex);
    if (!g_desktop) throw std::logic_error("no desktop backend installed");
    return *g_desktop;
}

std::vector<ScreenRect> Desktop::monitors() {
    const auto [w, h] = screen_size();
    return {{0, 0, w, h}};
}

InputOutcome Desktop::type_char_to(WindowHandle window, char32_t code_point) {
    return checked_input(window, [&] { type_char(code_point); });
}

InputOutcome Desktop::tap_key_to(WindowHandle window, Key key) {
    // Press and release share one check, so a focus change between them cannot leave the key held
    // down.
    return checked_input(window, [&] {
        key_press(key);
        key_release(key);
    });
}

InputOutcome Desktop::click_in(WindowHandle window, int x, int y, MouseButton button) {
    return checked_input(window, [&] { click(x, y, button); });
}

double Desktop::wall_time() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool has_desktop() {
    std::lock_guard lock(g_mutex);
    return g_desktop != nullptr;
}

}  // namespace corvalen::platform
