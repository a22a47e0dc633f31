// Whole-file reads and atomic whole-file replacement for the files the program
// rewrites (the prompts file, the settings file). Failures throw
// std::filesystem::filesystem_error carrying the path and the system's reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen::platform {

// The whole content of a file as bytes.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes`, never leaving a partly written file:
// the bytes go to a new temporary file in the same folder, which is flushed to
// the disk and then renamed over `path` (POSIX rename; on Windows MoveFileExW
// with replace-existing and write-through). On failure the temporary file is
// removed and the old file is left as it was. An existing file keeps its
// permission bits; a symbolic link stays and the file it names is replaced.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates an empty file when none exists at `path`. Returns true when it created
// one, false when something already existed there.
bool create_empty_file(const std::filesystem::path& path);

}  // namespace corvalen::platform
