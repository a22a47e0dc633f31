// What the platform parts of file_io share: the fault hook, the messages the
// user sees, and the record of what this process wrote. Internal to
// src/platform/file_io.cpp and its posix/ and win32/ parts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

// ---- the replacement of a file: what each platform provides --------------------------
// file_io.cpp runs the sequence over these (posix/ and win32/ each define them): the new
// content goes to a temporary file beside the target; where the system swaps two files in
// one step, the file taken out is compared with the version the content was made from and
// put back when it differs; else the target is compared right before the rename.

// The temporary file that holds the new content, written, flushed and closed.
struct TempFile {
    std::filesystem::path path;
    FileStamp stamp;             // of the new content as written
    bool replaces_file = false;  // a regular file was at the target when it was made
};

// Writes the pieces to a new temporary file beside `target`, with the permissions (and
// owner, where allowed) the replacement keeps. Nothing (and no temporary file) when the
// content could not be made: a piece's producer said no, or the part of the file itself
// it copies is gone or shorter. Fails (after removing the temporary file) when the target
// may not be written or the folder cannot take the file.
std::optional<TempFile> write_temp(const std::filesystem::path& target,
                                   const std::vector<Piece>& pieces, const ReplaceOptions& options);

enum class SwapOutcome {
    Done,         // the new file is at the target; the one replaced is at taken_out
    Gone,         // no file at the target any more: nothing was swapped
    Unsupported,  // no swap in one step here: nothing was swapped
    Failed        // nothing was swapped, for `error`
};
struct Swap {
    SwapOutcome outcome = SwapOutcome::Failed;
    std::filesystem::path taken_out;
    std::error_code error;
};
// Puts the temporary file at the target in one step, keeping the file replaced.
Swap swap_in(const TempFile& temp, const std::filesystem::path& target);
// Puts the file taken out back at the target and removes the new one (then at `ours`);
// false when it could not be put back.
bool swap_back(const std::filesystem::path& target, const std::filesystem::path& taken_out,
               const std::filesystem::path& ours);
// A file that must not be removed and cannot go back to its place stays beside the
// target under a name the clean-up of temporary files leaves alone.
void keep_aside(const std::filesystem::path& file, const std::filesystem::path& target);
// Removes a temporary file of ours; what cannot be removed stays for the clean-up.
void remove_temp(const std::filesystem::path& file);
// Renames the temporary file over the target; the error when it cannot.
std::error_code move_into_place(const std::filesystem::path& temp,
                                const std::filesystem::path& target);
// Makes a rename in the target's folder durable, where the system asks for that.
void sync_folder(const std::filesystem::path& target);

}  // namespace corvalen::platform::detail
