// Process-level services of the OS that are not part of the desktop: where the
// executable lives, DPI awareness, a native error box and a call chain.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::platform {

// Full path of the running executable (Linux: /proc/self/exe; Windows:
// GetModuleFileNameW). Throws std::runtime_error when the OS cannot say.
std::filesystem::path executable_path();

// The value of an environment variable as a path (Windows: read as UTF-16, so
// any user name survives); nothing when unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// Declare the process DPI-aware before any window exists (no-op where the OS
// has no such notion). Failures are ignored.
void declare_dpi_aware();

// A native modal error box that needs no toolkit (Windows: MessageBoxW). Returns
// false where the platform has none; the caller then uses the toolkit's box.
bool show_native_error_box(const std::string& title, const std::string& text);

// Windows: a program built for the window subsystem has no console; when started
// from one, write to it (an output already redirected is kept). No-op elsewhere.
void attach_parent_console();
// Whether standard error goes somewhere a person may read it (a terminal, a pipe
// or a file). Always true on Linux, where stderr is never lost by design.
bool has_console();

// Whether the desktop session is Wayland, from its environment: WAYLAND_DISPLAY
// set, or XDG_SESSION_TYPE "wayland". Never on Windows.
bool wayland_session();
// The rule itself, over the two values (null when unset).
inline bool is_wayland_session(const char* wayland_display, const char* session_type) {
    if (wayland_display && *wayland_display) return true;
    return session_type && std::string_view(session_type) == "wayland";
}

// True in the Windows build, false in the Linux one: for the few choices that
// follow the platform's customs rather than its services (where files live).
bool windows_platform();

// A text written with LF line ends, in the platform's own (CR LF on Windows), for
// files a user may open in the platform's editor.
std::string native_line_ends(std::string_view text);

// The moment as local calendar time.
std::tm local_time(std::time_t moment);

// The user's folder for this program's state (logs): $XDG_STATE_HOME/corvalen,
// else ~/.local/state/corvalen on Linux; %LOCALAPPDATA%\Corvalen on Windows. Empty
// when the environment names none.
std::filesystem::path user_state_folder();

// The current call chain, one frame a line, as far as the platform gives one.
std::string call_chain();

}  // namespace corvalen::platform
