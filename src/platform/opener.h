// Opening a file or folder the way the desktop does: a text file in the user's
// editor, a folder in the file manager.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen::platform {

// The program that opens files and folders here: "xdg-open" on Linux; empty on
// Windows, where the shell itself opens them (ShellExecuteW).
std::string default_opener();

// Hands `target` to `opener` (found on the PATH unless it names a path), started
// with the target as its one argument, never through a shell, and not waited for;
// with an empty opener, to the shell's "open" (Windows). False when it could not be
// started (no such program, the target missing).
bool open_path(const std::filesystem::path& target, std::string_view opener = default_opener());

}  // namespace corvalen::platform
