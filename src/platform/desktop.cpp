#include "platform/desktop.h"

#include <atomic>
#include <mutex>

namespace corvalen::platform {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop> g_desktop;
}  // namespace

void set_desktop(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(g_mutex);
    g_desktop = std::move(desktop);
}

Desktop& desktop() {
    std::lock_guard lock(g_mutex);
    if (!g_desktop) throw std::logic_error("no desktop backend installed");
    return *g_desktop;
}

bool has_desktop() {
    std::lock_guard lock(g_mutex);
    return g_desktop != nullptr;
}

}  // namespace corvalen::platform
