// Process-level services of the OS that are not part of the desktop: where the
// executable lives, DPI awareness, a native error box and a call chain.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// The current call chain, one frame a line, as far as the platform gives one.
std::string call_chain();

}  // namespace corvalen::platform
