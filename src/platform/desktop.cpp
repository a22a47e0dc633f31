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

Desktop& desktop() {
    std::lock_guard lock(g_mutex);
    if (!g_desktop) throw std::logic_error("no desktop backend installed");
    return *g_desktop;
}

bool in_fail_safe_corner(int x, int y, const std::vector<ScreenRect>& monitors) {
    const auto near = [](int a, int b) { return std::abs(a - b) <= FAIL_SAFE_CORNER_PX; };
    for (const ScreenRect& m : monitors) {
        if (m.width <= 0 || m.height <= 0) continue;
        const bool edge_x = near(x, m.left) || near(x, m.left + m.width - 1);
        const bool edge_y = near(y, m.top) || near(y, m.top + m.height - 1);
        if (edge_x && edge_y) return true;
    }
    return false;
}

InputOutcome Desktop::type_char_to(WindowHandle window, char32_t code_point) {
    return checked_input(window, [&] { type_char(code_point); });
}

InputOutcome Desktop::tap_key_to(WindowHandle window, Key key) {
    return checked_input(window, [&] {
        key_press(key);
        key_release(key);
    });
}

InputOutcome Desktop::click_in(WindowHandle window, int x, int y, MouseButton button) {
    return checked_input(window, [&] { click(x, y, button); });
}

bool has_desktop() {
    std::lock_guard lock(g_mutex);
    return g_desktop != nullptr;
}

}  // namespace corvalen::platform
