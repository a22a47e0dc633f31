// Process services on Linux.
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"

namespace corvalen::platform {

// Throws when the link cannot be read, so a caller has no empty path to check for.
std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
    return p;
}

void declare_dpi_aware() {}

bool show_native_error_box(const std::string&, const std::string&) { return false; }

std::string call_chain() {
    std::array<void*, 64> frames{};
    const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    char** names = backtrace_symbols(frames.data(), n);
    std::string out;
    // At most 64 frames, innermost first. backtrace_symbols gives null when it cannot allocate; a
    // "?" then stands for each frame, and freeing the null pointer does nothing.
    for (int i = 0; i < n; ++i) {
        out += names ? names[i] : "?";
        out += '\n';
    }
    std::free(names);
    return out;
}

}  // namespace corvalen::platform
