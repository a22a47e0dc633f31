// What the platform parts of file_io share: the fault hook, the messages the
// user sees, and the record of what this process wrote. Internal to
// src/platform/file_io.cpp and its posix/ and win32/ parts.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_io.h"

namespace corvalen::platform::detail {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code);
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path,
                       std::error_code code);

// The hook's answer for this operation: empty to go on, else the error the
// operation fails with.
std::error_code fault(FileOp op, const std::filesystem::path& path);

std::string name_of(const std::filesystem::path& p);
std::filesystem::path folder_of(const std::filesystem::path& p);
// What the user is told when our temporary file cannot be made or filled: the
// folder is what needs their attention.
std::string folder_message(const std::filesystem::path& target);
std::string read_only_message(const std::filesystem::path& target);
std::string write_failed_message(const std::filesystem::path& target);

// The file that a replacement of `path` must land on.
std::filesystem::path replacement_target(const std::filesystem::path& path, bool follow);

// A number for the next temporary file of this process.
unsigned long next_temp_number();

// Whether the file at `path` is still the version `expected` describes: the
// same stamp (the change time aside: a rename moves it) and the same bytes.
bool is_version(const std::filesystem::path& path, const Expected& expected);

// Remembers that `path` now holds the file this process wrote, of stamp `stamp`.
void note_written(const std::filesystem::path& path, const FileStamp& stamp);

// Why a file could not be read or added to, in the user's words.
enum class Cause {
    NoSpace,
    Quota,
    TooLarge,
    NoPermission,
    NoFolderPermission,
    ReadOnlyDisk,
    Busy,
    NotRegular,
    Folder,
    Other
};
std::string cause_text(Cause cause);
std::string append_message(const std::filesystem::path& path, Cause cause);
std::string not_regular_message(const std::filesystem::path& path, bool folder);

bool process_alive(unsigned long pid);

}  // namespace corvalen::platform::detail
