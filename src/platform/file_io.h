// Whole-file reads and atomic whole-file replacement for the files the program
// rewrites (the prompts file, the settings file, the error log), appends for the
// journal, and the clean-up of temporary files left by an ended process.
// Failures throw std::filesystem::filesystem_error carrying the path the user
// must look at (the file, or the folder that needs write access; never one of
// our temporary files) and the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvalen::platform {

// The whole content of a file as bytes. Only a regular file is read, and opening
// never waits: a pipe, device or socket in its place fails at once with
// std::errc::not_supported and a message saying that it is not a regular file.
std::string read_file(const std::filesystem::path& path);

// At most the last `max_bytes` bytes of a regular file (all of a shorter one),
// opened as read_file opens it.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

struct ReplaceOptions {
    // True: a symbolic link at the path stays and the file it names gets the new
    // content, as a write through the link would. False: the link itself is
    // replaced by a regular file and what it named is never touched.
    bool follow_symlink = true;
    // Asked just before the rename; false: nothing is replaced, the temporary
    // file is removed and replace_file_atomically returns false.
    std::function<bool()> still_current;
};

// Replaces the file's content with `bytes`, never leaving a partly written file:
// the bytes go to a new temporary file in the same folder, which is flushed to
// the disk and then renamed over `path` (POSIX rename; on Windows MoveFileExW
// with replace-existing and write-through). On failure the temporary file is
// removed and the old file is left as it was. An existing file keeps its
// permission bits and, where the system allows (running as root), its owner and
// group. A file the user may not write is not replaced behind that permission
// (the folder's write access alone would allow the rename): that fails with
// permission_denied naming the file. Returns false only when
// options.still_current said no.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const ReplaceOptions& options = {});

// Creates an empty file when none exists at `path`. Returns true when it created
// one, false when something already existed there.
bool create_empty_file(const std::filesystem::path& path);

// Appends `line` and one LF to the file (created when missing), durably: the
// data is flushed to the disk, and so is the folder when the file was just made.
// All or nothing: when the line cannot be written whole (a full disk, a size
// limit, a failed flush) the file is cut back to its previous length and the
// error says why in the user's words ("no space left on the disk", "no
// permission to write to it"). A file that does not end in LF (a line torn
// before) gets one first, so that the new line stands on its own. A new file
// takes the permission bits (and, where the system allows, the owner) of
// `mode_from` when that names an existing file. Only a regular file is written.
void append_line(const std::filesystem::path& path, std::string_view line,
                 const std::filesystem::path& mode_from = {});

// What tells one version of a file from another without reading it: size,
// modification time and (where the system has one) the file's identity.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t id = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (a symbolic link followed); exists is false
// when there is none. Never throws.
FileStamp file_stamp(const std::filesystem::path& path) noexcept;

// The temporary file name replace_file_atomically uses for `path`, for process
// `pid` and sequence number `n`: ".<name>.<pid>.<n>.tmp" beside it.
std::filesystem::path temp_path_for(const std::filesystem::path& path, unsigned long pid,
                                    unsigned long n);

// Removes from `folder` the temporary files of replace_file_atomically whose
// process has ended (a rewrite that was killed). Returns how many it removed.
// Never throws.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder) noexcept;

}  // namespace corvalen::platform
