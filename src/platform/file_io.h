// Whole-file reads and atomic whole-file replacement for the files the program
// rewrites (the prompts file, the settings file, the error log), appends for the
// journal, and the clean-up of temporary files left by an ended process.
// Failures throw std::filesystem::filesystem_error carrying the path the user
// must look at (the file, or the folder that needs write access; never one of
// our temporary files) and the system's reason.
//
// The system calls live in posix/file_io.cpp and win32/file_io.cpp; what they
// share (the settled read, the messages, the fault hook) in file_io.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvalen::platform {

// The whole content of a file as bytes. Only a regular file is read, and opening
// never waits: a pipe, device or socket in its place fails at once with
// std::errc::not_supported and a message saying that it is not a regular file.
std::string read_file(const std::filesystem::path& path);

// The same reading in blocks of up to `block_size` bytes, each given to `each` (the
// view lasts until it returns), so that a large file costs no copy in memory.
// Stops early, returning false, when `each` returns false.
bool read_file_in_blocks(const std::filesystem::path& path,
                         const std::function<bool(std::string_view)>& each,
                         std::size_t block_size = std::size_t{1} << 16);

// At most the last `max_bytes` bytes of a regular file (all of a shorter one),
// opened as read_file opens it.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// True when the file at `path` holds exactly `bytes`, compared block by block.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// A 64-bit digest of bytes fed in any pieces (the same bytes give the same
// value however they are cut): what stands for a version's bytes once they are
// no longer kept. It tells versions apart, not a forger's file from the user's.
class ContentDigest {
public:
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    void stripe(const unsigned char* p);
    std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                               0x85EBCA77C2B2AE63u};
    unsigned char pending_[32] = {};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};
std::uint64_t content_digest(std::string_view bytes);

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

// The version of a file a replacement was made from: its stamp and its bytes
// when they were read.
struct Expected {
    FileStamp stamp;
    std::string_view bytes;
    // The version is one this process wrote itself, its stamp known exactly: the
    // stamp alone tells it (`bytes` may then hold only its start).
    bool own = false;
    // Set: the content_digest of the version's bytes, which stands for them
    // (`bytes` is then not looked at).
    std::optional<std::uint64_t> digest = std::nullopt;
};

// A piece of a replacement's content: `bytes`, or, when `from_file` is set, the
// `length` bytes at `offset` of the file being replaced, copied by the system
// where it can (copy_file_range), never through a copy of the whole file in
// memory. Such a copy is right only for the version of ReplaceOptions::expected,
// which the replacement checks. When `produce` is set, the piece is what it
// gives to the function it is called with, in blocks written as they come; false
// from it: the content could not be made (the file changed), nothing is replaced.
struct Piece {
    std::string_view bytes;
    bool from_file = false;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::function<bool(const std::function<void(std::string_view)>&)> produce = nullptr;
};

struct ReplaceOptions {
    // True: a symbolic link at the path stays and the file it names gets the new
    // content, as a write through the link would. False: the link itself is
    // replaced by a regular file and what it named is never touched.
    bool follow_symlink = true;
    // Asked just before the rename; false: nothing is replaced, the temporary
    // file is removed and replace_file_atomically returns false.
    std::function<bool()> still_current;
    // The version the new content was made from. The file is replaced only while
    // it is still that version (the same stamp; and the same bytes where the
    // stamp alone cannot tell: a version younger than two seconds, within the
    // time stamps' resolution of a save after it), and a save that lands in between is never
    // overwritten: where the system swaps two files in one step (Linux
    // renameat2 with RENAME_EXCHANGE; Windows ReplaceFileW, which keeps the old
    // file under a name of ours) the file taken out is compared with this
    // version and put back when it differs; elsewhere (a file system without the
    // swap) the file is compared right before the rename. Returns false when the
    // file was not this version; nothing is replaced then.
    const Expected* expected = nullptr;
    // The new file's permission bits (POSIX); unset: those of the file replaced,
    // or the usual ones for a new file.
    std::optional<std::filesystem::perms> permissions;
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
// options.still_current said no or the file was not options.expected.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const ReplaceOptions& options = {});
// The same, the new content given as pieces written one after another (a part of
// a file taken out costs no copy in memory).
bool replace_file_atomically(const std::filesystem::path& path, const std::vector<Piece>& pieces,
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

// The stamp of the file at `path` (a symbolic link followed); exists is false
// when there is none. Never throws.
FileStamp file_stamp(const std::filesystem::path& path) noexcept;
// The same version of the content: the stamps agree but for the change time,
// which a rename moves.
bool same_version(const FileStamp& a, const FileStamp& b) noexcept;
// The stamp of the file this process last put at `path` with
// replace_file_atomically; exists is false when it put none there.
FileStamp last_written_stamp(const std::filesystem::path& path);
// Now, on the clock of FileStamp::mtime_ns.
std::int64_t file_clock_now_ns() noexcept;
// True when the version is old enough that its stamp alone tells it (a later
// save has another one): a replacement then checks an Expected version by its
// stamp, never by its bytes, and the version holds still for any settled read.
bool stamp_tells_version(const FileStamp& stamp) noexcept;

// The file's bytes, read only once they hold still, so that a file another
// program is writing (an editor that cuts the file and writes it in blocks) is
// never taken for the file: the stamp must be the same before and after the
// read, and no change may have come for `quiet` since the last modification
// (waited out when it is more recent; a file this process wrote itself is known
// whole). A file that changes meanwhile is read again, up to `attempts` times;
// nothing when it never held still.
struct SettledFile {
    std::string bytes;
    FileStamp stamp;
};
inline constexpr std::chrono::milliseconds SETTLE_QUIET{300};
std::optional<SettledFile> read_settled_file(const std::filesystem::path& path,
                                             std::chrono::milliseconds quiet = SETTLE_QUIET,
                                             int attempts = 12);

// A second name for the file at `path` (a symbolic link followed), made without
// copying the file: a hard link under a temporary name beside `path` (named as a
// replacement's temporary file is, so that remove_stale_temp_files removes it
// once this process has ended), where the system and the file system have hard
// links. The file's content is on the disk when it returns. Empty when it
// cannot be made (no hard links there, another file system, no permission).
// Never throws.
std::filesystem::path link_to_temp_file(const std::filesystem::path& path) noexcept;

// Renames `from` to `to`, replacing a file there (atomic where the system is).
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// For tests: a hook called at each file operation of this module, where an
// editor's save, a kill or a full disk can be injected as it would happen. Its
// answer: empty to go on, else the error the operation fails with (as the
// system would report it). Returns the previous hook; an empty one removes it.
enum class FileOp {
    Stamp,       // a stamp is taken (file_stamp)
    Open,        // a file is opened for reading
    Read,        // before each block read
    CreateTemp,  // the temporary file of a replacement is created
    Write,       // before each block written to it
    Sync,        // it is flushed to the disk
    Rename,      // it is about to take the file's place (also rename_file)
    Renamed,     // it took it; what it replaced is not checked yet
    Remove,      // what it replaced is about to be removed
};
using FileOpHook = std::function<std::error_code(FileOp, const std::filesystem::path&)>;
FileOpHook set_file_op_hook(FileOpHook hook);

// The temporary file name replace_file_atomically uses for `path`, for process
// `pid` and sequence number `n`: ".<name>.<pid>.<n>.tmp" beside it.
std::filesystem::path temp_path_for(const std::filesystem::path& path, unsigned long pid,
                                    unsigned long n);

// Removes from `folder` the temporary files of replace_file_atomically whose
// process has ended (a rewrite that was killed). Returns how many it removed.
// Never throws.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder) noexcept;

}  // namespace corvalen::platform
