// Process services on Linux.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#ifdef CORVALEN_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

namespace {

// The name of the function holding `pc` and where it starts. The program exports no
// symbols, so its own come from the symbol table in its file (libbacktrace reads it
// when a report first needs it, and the libraries' along with it); without that, the
// dynamic linker knows only the libraries' exported functions.
struct Symbol {
    const char* name = nullptr;
    std::uintptr_t start = 0;
};

#ifdef CORVALEN_HAVE_LIBBACKTRACE
void ignore_error(void*, const char*, int) {}

backtrace_state* symbol_tables() {
    static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
    return state;
}
#endif

Symbol symbol_at([[maybe_unused]] std::uintptr_t pc, const Dl_info* info) {
    Symbol found;
#ifdef CORVALEN_HAVE_LIBBACKTRACE
    if (backtrace_state* state = symbol_tables()) {
        backtrace_syminfo(
            state, pc,
            [](void* data, std::uintptr_t, const char* name, std::uintptr_t start, std::uintptr_t) {
                if (name) *static_cast<Symbol*>(data) = Symbol{name, start};
            },
            ignore_error, &found);
    }
#endif
    if (!found.name && info && info->dli_sname)
        found = Symbol{info->dli_sname, reinterpret_cast<std::uintptr_t>(info->dli_saddr)};
    return found;
}

}  // namespace

std::string call_chain() {
    std::array<void*, 64> frames{};
    const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    std::string out;
    for (int i = 0; i < n; ++i) {
        // "module(function+0x1f) [0x...]", the function by its C++ name.
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        Dl_info info{};
        const bool known = dladdr(frames[i], &info) != 0;
        std::string line = known && info.dli_fname ? info.dli_fname : "?";
        // A return address: the call itself lies just before it.
        const Symbol sym = symbol_at(i > 0 ? pc - 1 : pc, known ? &info : nullptr);
        if (sym.name) {
            std::string name = sym.name;
            int status = 0;
            char* plain = abi::__cxa_demangle(sym.name, nullptr, nullptr, &status);
            if (status == 0 && plain) name = plain;
            std::free(plain);
            char offset[32];
            std::snprintf(offset, sizeof offset, "+0x%jx",
                          static_cast<std::uintmax_t>(pc - sym.start));
            line += "(" + name + offset + ")";
        }
        char address[32];
        std::snprintf(address, sizeof address, " [0x%jx]", static_cast<std::uintmax_t>(pc));
        out += line;
        out += address;
        out += '\n';
    }
    return out;
}

}  // namespace corvalen::platform
