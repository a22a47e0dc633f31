// file_io on Windows: CreateFileW/ReadFile/WriteFile/FlushFileBuffers and ReplaceFileW.
#include "platform/file_io.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io_detail.h"

namespace corvalen::platform {

namespace fs = std::filesystem;
using detail::append_message;
using detail::Cause;
using detail::fail;
using detail::fault;
using detail::folder_message;
using detail::folder_of;
using detail::name_of;
using detail::not_regular_message;
using detail::read_only_message;

namespace {

// Call it directly after the failed system call: another call in between may replace the last
// error.
[[noreturn]] void fail_last(const std::string& what, const fs::path& path) {
    fail(what, path, static_cast<int>(GetLastError()));
}

// Sole owner of a file handle, closed when the scope ends, also when a failure leaves it early.
// The empty state is INVALID_HANDLE_VALUE, which CreateFileW returns on failure, not null.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    // For callers that must know whether closing worked, which the destructor cannot tell them.
    // The handle is marked empty even on failure, so it is not closed twice.
    bool close() {
        const bool r = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return r;
    }

private:
    HANDLE h_;
};

std::int64_t filetime_ns(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime) *
           100;
}

// Errors that a short hold by another process can cause. After the two "unable to" errors here
// both files still have their own names, so the same call can be repeated.
bool transient(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
           err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           err == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// ReplaceFileW, again for a moment while a virus scanner or indexer holds a file.
// The file replaced stays as `old_name`. False with the last error set.
bool replace_keeping_old(const fs::path& target, const fs::path& replacement,
                         const fs::path& old_name) {
    // Attempts 0 to 20 make 21 tries with 20 pauses of 50 ms, so a lasting error such as a real
    // denial is reported after about a second.
    for (int attempt = 0;; ++attempt) {
        if (ReplaceFileW(target.c_str(), replacement.c_str(), old_name.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                         nullptr))
            return true;
        const DWORD err = GetLastError();
        if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The file replaced went to `old_name` and the new one did not take its
            // place: put it back.
            MoveFileExW(old_name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
            // The move back may change the last error, and swap_in reads it after this returns.
            SetLastError(err);
            return false;
        }
        if (attempt >= 20 || !transient(err)) return false;
        Sleep(50);
    }
}

}  // namespace

namespace detail {

// Doubt counts as alive: only an unknown process id or a readable exit code other than
// STILL_ACTIVE gives false. A process that has ended can still be opened while someone holds a
// handle to it, hence the look at the exit code.
bool process_alive(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: someone's, alive
    DWORD code = 0;
    const bool alive = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

}  // namespace detail

namespace {

// A regular file opened for reading; a pipe or device in its place fails.
HANDLE open_regular_for_reading(const fs::path& path) {
    if (auto e = fault(FileOp::Open, path)) fail("cannot open file", path, e);
    // Opened this way, a folder would fail with a plain access error; checking first gives the
    // message that fits.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        fail(not_regular_message(path, true), path, ERROR_NOT_SUPPORTED);
    // Sharing all three kinds of access lets others write, rename or replace the file while it is
    // read.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last("cannot open file", path);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // No Handle owns this one yet, so it is closed by hand before the failure leaves the
        // function.
        CloseHandle(h);
        fail(not_regular_message(path, false), path, ERROR_NOT_SUPPORTED);
    }
    return h;
}

}  // namespace

// Returns at most the last `max_bytes` bytes as the size stood at opening: of 1000 bytes with a
// limit of 300, reading starts at 700. The cut is by bytes, so the result may begin inside a line
// or a multi-byte character.
std::string read_file_tail(const fs::path& path, std::size_t max_bytes) {
    Handle h(open_regular_for_reading(path));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) fail_last("cannot read file", path);
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t from = total > max_bytes ? total - max_bytes : 0;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(from);
    if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN)) fail_last("cannot read file", path);
    std::string out;
    char buf[1 << 16];
    // The limit also holds if the file grows during the read; if it shrinks, the empty read below
    // ends the loop.
    while (out.size() < max_bytes) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(
            std::min<std::size_t>(sizeof buf, max_bytes - out.size()));
        if (!ReadFile(h.get(), buf, want, &got, nullptr)) fail_last("cannot read file", path);
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

namespace {

// Reads the open file `h` to its end, handing each block to `block`; false when
// `block` asked to stop.
bool read_blocks(HANDLE h, const fs::path& path, const std::function<bool(std::string_view)>& block,
                 std::size_t block_size) {
    // One buffer serves all blocks, so a view given to `block` is good only during that call. The
    // size must be above zero, since an empty read is taken for the end of the file.
    std::string buf(block_size, '\0');
    for (;;) {
        if (auto e = fault(FileOp::Read, path)) fail("cannot read file", path, e);
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
            fail_last("cannot read file", path);
        // A short read is passed on as it is; only zero bytes mean the end.
        if (got == 0) return true;
        if (!block(std::string_view(buf.data(), got))) return false;
    }
}

}  // namespace

std::string read_file(const fs::path& path) {
    Handle h(open_regular_for_reading(path));
    std::string out;
    LARGE_INTEGER size{};
    // The size only saves reallocations. The content is whatever the reads return, even if the
    // file changes length meanwhile or the size cannot be had.
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    read_blocks(
        h.get(), path,
        [&](std::string_view b) {
            out.append(b);
            return true;
        },
        std::size_t{1} << 16);
    return out;
}

// False means `each` stopped the reading; failures to open or read go through `fail` instead.
bool read_file_in_blocks(const fs::path& path, const std::function<bool(std::string_view)>& each,
                         std::size_t block_size) {
    Handle h(open_regular_for_reading(path));
    return read_blocks(h.get(), path, each, block_size);
}

namespace detail {

// Builds the new content in a temporary file and flushes it, leaving `target` untouched for
// swap_in or move_into_place to replace. An empty result means a producer gave up or the target no
// longer has the bytes a piece refers to; system errors go through `fail`.
std::optional<TempFile> write_temp(const fs::path& target, const std::vector<Piece>& pieces,
                                   const ReplaceOptions&) {
    // A file the user may not write is not replaced behind that permission.
    const DWORD attrs = GetFileAttributesW(target.c_str());
    // Passed on as `replaces_file`. A missing target, a folder or a reparse point gives false, and
    // swap_in then answers Unsupported.
    const bool have_old = attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    if (have_old) {
        if (attrs & FILE_ATTRIBUTE_READONLY)
            fail(read_only_message(target), target, ERROR_ACCESS_DENIED);
        // The read-only attribute does not show a denial by the access list, so a write open is
        // tried; it changes nothing. Errors other than a denial, such as a sharing violation, may
        // have passed by the time of the swap and are ignored.
        Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.ok() && GetLastError() == ERROR_ACCESS_DENIED)
            fail(read_only_message(target), target, ERROR_ACCESS_DENIED);
    }
    // The process id and a running number keep names apart between processes and between calls.
    const fs::path tmp = temp_path_for(target, GetCurrentProcessId(), detail::next_temp_number());
    if (auto e = fault(FileOp::CreateTemp, tmp))
        fail(detail::write_failed_message(target), folder_of(target), e);
    // CREATE_NEW refuses a name already in use instead of overwriting it, and the zero share mode
    // keeps others out until the close.
    Handle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.ok()) fail_last(folder_message(target), folder_of(target));
    // Closing comes first: the file is open without sharing, so deleting it by name would fail.
    auto discard = [&] {
        if (h.ok()) h.close();
        DeleteFileW(tmp.c_str());
    };
    auto give_up = [&](const std::string& what, const fs::path& p) {
        // Read before `discard`, whose own calls may replace it.
        const DWORD err = GetLastError();
        discard();
        fail(what, p, static_cast<int>(err));
    };
    auto give_up_with = [&](const std::string& what, const fs::path& p, std::error_code e) {
        discard();
        fail(what, p, e);
    };
    // Parts of the file itself are read here: Windows has no copy between files
    // by range.
    std::string own_bytes;
    // The target is read at the first piece that needs it and then kept, so all such pieces are
    // cut from the same content.
    bool own_read = false;
    for (const Piece& piece : pieces) {
        std::string_view bytes = piece.bytes;
        std::string produced;
        if (piece.produce) {
            bool whole = false;
            try {
                // The output is gathered in memory and written only once the producer reports it
                // whole.
                whole = piece.produce([&](std::string_view b) { produced.append(b); });
            } catch (...) {
                discard();
                throw;
            }
            if (!whole) {
                discard();
                return std::nullopt;
            }
            bytes = produced;
        }
        // Tested last, so a piece marked `from_file` takes its bytes from the target even if it
        // also has a producer or bytes of its own.
        if (piece.from_file) {
            if (!own_read) {
                try {
                    own_bytes = read_file(target);
                } catch (const fs::filesystem_error&) {
                    discard();
                    return std::nullopt;  // gone since it was read: not the version meant
                }
                own_read = true;
            }
            // The target is shorter than the piece expects: offset 900 with length 200 ends at
            // 1100, past a file of 1000 bytes.
            if (piece.offset + piece.length > own_bytes.size()) {
                discard();
                return std::nullopt;
            }
            bytes = std::string_view(own_bytes).substr(static_cast<std::size_t>(piece.offset),
                                                       static_cast<std::size_t>(piece.length));
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (auto e = fault(FileOp::Write, tmp))
                give_up_with(folder_message(target), folder_of(target), e);
            // Blocks of at most 1 MiB fit a DWORD and let `fault` be asked before each write; 2.5
            // MiB takes three when each is written in full.
            const DWORD chunk = static_cast<DWORD>(
                std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 20));
            DWORD put = 0;
            if (!WriteFile(h.get(), bytes.data() + done, chunk, &put, nullptr))
                give_up(folder_message(target), folder_of(target));
            // Advances by what was really written, so a short write resumes at the right byte.
            done += put;
        }
    }
    if (auto e = fault(FileOp::Sync, tmp))
        give_up_with(folder_message(target), folder_of(target), e);
    // The data must reach the disk before the file takes the target's name; otherwise a crash
    // after the swap could leave that name on incomplete content.
    if (!FlushFileBuffers(h.get())) give_up(folder_message(target), folder_of(target));
    BY_HANDLE_FILE_INFORMATION info{};
    // Taken through the open handle after the last write, so the stamp describes this very file
    // and not something found later under its name.
    if (!GetFileInformationByHandle(h.get(), &info))
        give_up(folder_message(target), folder_of(target));
    FileStamp ours;
    ours.exists = true;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    ours.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    ours.mtime_ns = filetime_ns(info.ftLastWriteTime);
    // `ctime_ns` holds the creation time here, as it does in file_stamp.
    ours.ctime_ns = filetime_ns(info.ftCreationTime);
    // The file must be closed before it can be renamed, as it was opened without sharing. If
    // closing fails, the handle is already marked empty and `discard` only deletes.
    if (!h.close()) give_up(folder_message(target), folder_of(target));
    return TempFile{tmp, ours, have_old};
}

Swap swap_in(const TempFile& temp, const fs::path& target) {
    // Without a file to replace there is nothing to keep: the rename after a check.
    if (!temp.replaces_file) return {SwapOutcome::Unsupported, {}, {}};
    // ReplaceFileW keeps the file it replaces under a name of ours, where it can be
    // compared with the version read and put back.
    const fs::path old_name = temp_path_for(target, GetCurrentProcessId(), next_temp_number());
    // On Done the old file still exists under `old_name`, and dealing with it passes to the
    // caller.
    if (replace_keeping_old(target, temp.path, old_name)) return {SwapOutcome::Done, old_name, {}};
    const DWORD err = GetLastError();
    // The target vanished after write_temp saw it; this is told apart from a replacement that was
    // refused.
    if (err == ERROR_FILE_NOT_FOUND) return {SwapOutcome::Gone, {}, {}};
    return {
        SwapOutcome::Failed, {}, std::error_code(static_cast<int>(err), std::system_category())};
}

// Puts `taken_out` back as `target`; what stood there moves to `ours` and is deleted. False can
// also mean that only the deletion failed, with the target already restored.
bool swap_back(const fs::path& target, const fs::path& taken_out, const fs::path& ours) {
    return replace_keeping_old(target, taken_out, ours) && DeleteFileW(ours.c_str());
}

void keep_aside(const fs::path& file, const fs::path& target) {
    // The extension stays last so the file still opens as its kind: for notes.md, process 4120 and
    // number 7 the name is notes.kept-4120-7.md.
    fs::path kept = target.parent_path() / target.stem();
    kept += ".kept-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(next_temp_number());
    kept += target.extension();
    // Without the replace flag an existing file of that name is not overwritten. The result is not
    // reported; after a failed move `file` remains where it was.
    MoveFileExW(file.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH);
}

void remove_temp(const fs::path& file) { DeleteFileW(file.c_str()); }

// Replaces whatever file has the name without keeping it, unlike swap_in. The error is returned,
// not raised, after up to 21 tries over about a second.
std::error_code move_into_place(const fs::path& temp, const fs::path& target) {
    // A virus scanner or indexer may hold the old file open for a moment.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD err = GetLastError();
        if (attempt >= 20 || (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED &&
                              err != ERROR_LOCK_VIOLATION))
            return std::error_code(static_cast<int>(err), std::system_category());
        Sleep(50);
    }
}

// ReplaceFileW and MoveFileExW with write-through leave nothing more to flush.
void sync_folder(const fs::path&) {}

}  // namespace detail

fs::path link_to_temp_file(const fs::path&) noexcept {
    // ReplaceFileW is not known to leave the old content under a second name of
    // the file it replaces on every file system: the caller keeps a copy.
    return {};
}

// Replaces an existing `to`. There is a single try, so a file held for a moment by another program
// fails at once.
void rename_file(const fs::path& from, const fs::path& to) {
    if (auto e = fault(FileOp::Rename, to)) fail("cannot rename file", from, e);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail_last("cannot rename file", from);
}

// CREATE_NEW checks and creates in one step, so of two callers racing for a name only one gets
// true. False means the name was taken, and that file is untouched.
bool create_empty_file(const fs::path& path) {
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (h.ok()) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    // A denial while creating a file points to the folder, so the message names the folder.
    if (err == ERROR_ACCESS_DENIED)
        fail(folder_message(path), folder_of(path), static_cast<int>(err));
    fail("cannot create file", path, static_cast<int>(err));
}

namespace {

// Picks the cause that words the message; an error not listed becomes Other, and its number still
// reaches `fail`.
Cause append_cause(DWORD err) {
    switch (err) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return Cause::NoSpace;
        case 1295: return Cause::Quota;  // ERROR_DISK_QUOTA_EXCEEDED
        case ERROR_FILE_TOO_LARGE: return Cause::TooLarge;
        case ERROR_ACCESS_DENIED: return Cause::NoPermission;
        case ERROR_WRITE_PROTECT: return Cause::ReadOnlyDisk;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return Cause::Busy;
        default: return Cause::Other;
    }
}

// The new file gets the access list of `like` (a private prompts file keeps a
// private journal). Failures leave the folder's inherited access.
void copy_access_list(HANDLE file, const fs::path& like) {
    // `dacl` points into the memory of `sd`, so only `sd` is freed, and only after the list has
    // been applied.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(like.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    // Whether a list shuts out inherited entries is recorded in the control word, not in the list
    // itself. Without carrying it over, a private file's copy could gain the folder's entries.
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        info |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
    (void)SetSecurityInfo(file, SE_FILE_OBJECT, info, nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
}

}  // namespace

// Adds `line` and a newline, so `line` should not end with one. `mode_from` matters only if this
// call creates the file; an existing file keeps its access list.
void append_line(const fs::path& path, std::string_view line, const fs::path& mode_from) {
    auto give_up = [&](DWORD err, const fs::path& named) {
        fail(append_message(path, append_cause(err)), named, static_cast<int>(err));
    };
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        fail(append_message(path, Cause::Folder), path, ERROR_NOT_SUPPORTED);
    bool created = false;
    HANDLE raw = INVALID_HANDLE_VALUE;
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // CREATE_NEW shows for certain that this call made the file. WRITE_DAC is what
        // copy_access_list needs, so it is asked for only here.
        raw = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw != INVALID_HANDLE_VALUE) {
            created = true;
        } else if (const DWORD err = GetLastError();
                   err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            if (err == ERROR_ACCESS_DENIED)
                fail(append_message(path, Cause::NoFolderPermission), folder_of(path),
                     static_cast<int>(err));
            give_up(err, path);
        }
    }
    if (raw == INVALID_HANDLE_VALUE)
        raw = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    Handle h(raw);
    if (!h.ok()) give_up(GetLastError(), path);
    if (GetFileType(h.get()) != FILE_TYPE_DISK)
        fail(append_message(path, Cause::NotRegular), path, ERROR_NOT_SUPPORTED);
    if (created && !mode_from.empty()) copy_access_list(h.get(), mode_from);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) give_up(GetLastError(), path);
    std::string data;
    if (size.QuadPart > 0) {
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        // Starts as a newline so that a failed read adds nothing. A file holding "a" without a
        // line end, given "b", receives "\nb\n" and becomes two whole lines.
        char c = '\n';
        DWORD got = 0;
        if (SetFilePointerEx(h.get(), last, nullptr, FILE_BEGIN) &&
            ReadFile(h.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n')
            data += '\n';
    }
    data.append(line);
    data += '\n';
    // Whole or not at all: a failure cuts the file back to where it ended.
    auto undo = [&](DWORD err) {
        // `size` is the length from before the write. The shortened file is flushed as well, and
        // `give_up` then ends the call, so `undo` does not return to the loop.
        if (SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN)) SetEndOfFile(h.get());
        FlushFileBuffers(h.get());
        give_up(err, path);
    };
    LARGE_INTEGER zero{};
    // The look at the last byte may have moved the file position, so it is set again.
    if (!SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) give_up(GetLastError(), path);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD put = 0;
        if (!WriteFile(h.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &put,
                       nullptr))
            undo(GetLastError());
        // A write that succeeds with no bytes would repeat without end; it is reported as a full
        // disk.
        if (put == 0) undo(ERROR_DISK_FULL);
        done += put;
    }
    // Even with all bytes written the line does not count until it is flushed; a failure here
    // removes it too.
    if (!FlushFileBuffers(h.get())) undo(GetLastError());
}

FileStamp file_stamp(const fs::path& path) noexcept {
    // The function is noexcept, so an exception that got out would end the program. The result of
    // `fault` is not used.
    try {
        (void)fault(FileOp::Stamp, path);
    } catch (...) {
    }
    FileStamp s;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asks by name without opening the file for data. If that fails for whatever reason, the
    // default stamp is returned, not an error.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return s;
    s.exists = true;
    s.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    s.mtime_ns = filetime_ns(data.ftLastWriteTime);
    s.ctime_ns = filetime_ns(data.ftCreationTime);
    return s;
}

// The system time goes through the same conversion as the times in file_stamp.
std::int64_t file_clock_now_ns() noexcept {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return filetime_ns(now);
}

}  // namespace corvalen::platform
