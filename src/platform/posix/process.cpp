// Process services on Linux.
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"

namespace corvalen::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
    return p;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

void declare_dpi_aware() {}

bool windows_platform() { return false; }

std::string native_line_ends(std::string_view text) { return std::string(text); }

std::tm local_time(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

std::filesystem::path user_state_folder() {
    // Only absolute values count, as the base directory rules say.
    if (const char* v = std::getenv("XDG_STATE_HOME"); v && *v == '/')
        return std::filesystem::path(v) / "corvalen";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".local" / "state" / "corvalen";
    return {};
}

bool wayland_session() {
    return is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

void attach_parent_console() {}

bool has_console() { return true; }

bool show_native_error_box(const std::string&, const std::string&) { return false; }

std::string call_chain() {
    std::array<void*, 64> frames{};
    const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    char** names = backtrace_symbols(frames.data(), n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string line = names ? names[i] : "?";
        // "binary(mangled+0x1f) [0x...]": show the function's C++ name.
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && plain) line.replace(open + 1, mangled.size(), plain);
            std::free(plain);
        }
        out += line;
        out += '\n';
    }
    std::free(names);
    return out;
}

}  // namespace corvalen::platform
