#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvalen::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> temp_counter{0};

[[noreturn]] void fail(const std::string& what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

std::string name_of(const fs::path& p) {
    const auto s = p.filename().u8string();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

fs::path folder_of(const fs::path& p) {
    return p.parent_path().empty() ? fs::current_path() : p.parent_path();
}

// What the user is told when our temporary file cannot be made or filled: the
// folder is what needs their attention.
std::string folder_message(const fs::path& target) {
    return "cannot save " + name_of(target) +
           ": the program needs write access to its folder (allow writing there, or move the "
           "program to a folder you can write to)";
}
std::string read_only_message(const fs::path& target) {
    return "cannot save " + name_of(target) +
           ": the file is read-only for this user (allow writing to it, then try again)";
}

// The file that a replacement of `path` must land on.
fs::path replacement_target(const fs::path& path, bool follow) {
    std::error_code ec;
    if (!follow || !fs::is_symlink(path, ec)) return path;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

// Parses ".<name>.<pid>.<n>.tmp"; the pid, or 0 when the name is none of ours.
unsigned long temp_file_pid(const std::string& name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 8 || name[0] != '.' || !name.ends_with(suffix)) return 0;
    std::string_view rest(name.data(), name.size() - suffix.size());
    const auto dot_n = rest.rfind('.');
    if (dot_n == std::string_view::npos || dot_n + 1 == rest.size()) return 0;
    const auto n = rest.substr(dot_n + 1);
    if (n.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    rest = rest.substr(0, dot_n);
    const auto dot_pid = rest.rfind('.');
    if (dot_pid == std::string_view::npos || dot_pid == 0) return 0;
    const auto pid = rest.substr(dot_pid + 1);
    unsigned long value = 0;
    const auto r = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (r.ec != std::errc() || r.ptr != pid.data() + pid.size() || value == 0) return 0;
    return value;
}

bool process_alive(unsigned long pid);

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

std::string cause_text(Cause cause) {
    switch (cause) {
        case Cause::NoSpace: return "no space left on the disk (free some space, then try again)";
        case Cause::Quota:
            return "this user's disk quota is used up (free some space, then try again)";
        case Cause::TooLarge:
            return "the file has reached the largest size allowed (move it aside, then try again)";
        case Cause::NoPermission: return "no permission to write to it (allow writing to it)";
        case Cause::NoFolderPermission:
            return "no permission to create it in its folder (allow writing in the folder)";
        case Cause::ReadOnlyDisk: return "the disk is read-only";
        case Cause::Busy:
            return "another program holds it locked (close that program, then try again)";
        case Cause::NotRegular:
            return "it is not a regular file (a pipe, a device or a socket has its name; put a plain "
                   "text file there)";
        case Cause::Folder: return "a folder has its name (put a plain text file there)";
        case Cause::Other: break;
    }
    return "writing to it failed";
}

std::string append_message(const fs::path& path, Cause cause) {
    return "cannot add to " + name_of(path) + ": " + cause_text(cause);
}

std::string not_regular_message(const fs::path& path, bool folder) {
    return "cannot read " + name_of(path) + ": " +
           cause_text(folder ? Cause::Folder : Cause::NotRegular);
}

}  // namespace

std::size_t remove_stale_temp_files(const fs::path& folder) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            try {
                // Our names are ASCII around the file's name; its own letters may
                // not convert, which the parse does not need.
                const auto u8 = it->path().filename().u8string();
                const auto pid = temp_file_pid(
                    std::string(reinterpret_cast<const char*>(u8.data()), u8.size()));
                if (pid == 0 || process_alive(pid)) continue;
                std::error_code type_ec;
                if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
                std::error_code rm;
                if (fs::remove(it->path(), rm)) ++removed;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return removed;
}

#ifdef _WIN32

namespace {

[[noreturn]] void fail_last(const std::string& what, const fs::path& path) {
    fail(what, path, static_cast<int>(GetLastError()));
}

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
    bool close() {
        const bool r = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return r;
    }

private:
    HANDLE h_;
};

bool process_alive(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: someone's, alive
    DWORD code = 0;
    const bool alive = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

std::int64_t filetime_ns(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime) *
           100;
}

}  // namespace

fs::path temp_path_for(const fs::path& path, unsigned long pid, unsigned long n) {
    return path.parent_path() / (L"." + path.filename().wstring() + L"." + std::to_wstring(pid) +
                                 L"." + std::to_wstring(n) + L".tmp");
}

namespace {

// A regular file opened for reading; a pipe or device in its place fails.
HANDLE open_regular_for_reading(const fs::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        fail(not_regular_message(path, true), path, ERROR_NOT_SUPPORTED);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last("cannot open file", path);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        fail(not_regular_message(path, false), path, ERROR_NOT_SUPPORTED);
    }
    return h;
}

}  // namespace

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

std::string read_file(const fs::path& path) {
    Handle h(open_regular_for_reading(path));
    std::string out;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) fail_last("cannot read file", path);
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

bool replace_file_atomically(const fs::path& path, std::string_view bytes,
                             const ReplaceOptions& options) {
    const fs::path target = replacement_target(path, options.follow_symlink);
    // A file the user may not write is not replaced behind that permission.
    const DWORD attrs = GetFileAttributesW(target.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (attrs & FILE_ATTRIBUTE_READONLY)
            fail(read_only_message(target), target, ERROR_ACCESS_DENIED);
        Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.ok() && GetLastError() == ERROR_ACCESS_DENIED)
            fail(read_only_message(target), target, ERROR_ACCESS_DENIED);
    }
    const fs::path tmp = temp_path_for(target, GetCurrentProcessId(), temp_counter.fetch_add(1));
    Handle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.ok()) fail_last(folder_message(target), folder_of(target));
    auto discard = [&] {
        if (h.ok()) h.close();
        DeleteFileW(tmp.c_str());
    };
    auto give_up = [&](const std::string& what, const fs::path& p) {
        const DWORD err = GetLastError();
        discard();
        fail(what, p, static_cast<int>(err));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
        DWORD put = 0;
        if (!WriteFile(h.get(), bytes.data() + done, chunk, &put, nullptr))
            give_up(folder_message(target), folder_of(target));
        done += put;
    }
    if (!FlushFileBuffers(h.get())) give_up(folder_message(target), folder_of(target));
    if (!h.close()) give_up(folder_message(target), folder_of(target));
    if (options.still_current) {
        bool current = false;
        try {
            current = options.still_current();
        } catch (...) {
            discard();
            throw;
        }
        if (!current) {
            discard();
            return false;
        }
    }
    // A virus scanner or indexer may hold the old file open for a moment.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(tmp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD err = GetLastError();
        if (attempt >= 20 || (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED &&
                              err != ERROR_LOCK_VIOLATION))
            give_up("cannot replace file", path);
        Sleep(50);
    }
    return true;
}

bool create_empty_file(const fs::path& path) {
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (h.ok()) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    if (err == ERROR_ACCESS_DENIED)
        fail(folder_message(path), folder_of(path), static_cast<int>(err));
    fail("cannot create file", path, static_cast<int>(err));
}

namespace {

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
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(like.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        info |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                              : UNPROTECTED_DACL_SECURITY_INFORMATION;
    (void)SetSecurityInfo(file, SE_FILE_OBJECT, info, nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
}

}  // namespace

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
        if (SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN)) SetEndOfFile(h.get());
        FlushFileBuffers(h.get());
        give_up(err, path);
    };
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) give_up(GetLastError(), path);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD put = 0;
        if (!WriteFile(h.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &put,
                       nullptr))
            undo(GetLastError());
        if (put == 0) undo(ERROR_DISK_FULL);
        done += put;
    }
    if (!FlushFileBuffers(h.get())) undo(GetLastError());
}

FileStamp file_stamp(const fs::path& path) noexcept {
    FileStamp s;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return s;
    s.exists = true;
    s.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    s.mtime_ns = filetime_ns(data.ftLastWriteTime);
    s.ctime_ns = filetime_ns(data.ftCreationTime);
    return s;
}

#else  // POSIX

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

int open_retry(const char* p, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(p, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool process_alive(unsigned long pid) {
    if (pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

fs::path temp_path_for(const fs::path& path, unsigned long pid, unsigned long n) {
    std::string name(1, '.');
    name.append(path.filename().string());
    for (const auto v : {pid, n}) {
        name.push_back('.');
        name.append(std::to_string(v));
    }
    name.append(".tmp");
    return path.parent_path() / name;
}

namespace {

// A regular file opened for reading. The open never waits (a pipe with no
// writer would hold it for good): it is non-blocking until the file is known
// to be regular.
int open_regular_for_reading(const fs::path& path) {
    const int fd = open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENXIO) fail(not_regular_message(path, false), path, ENXIO);  // a socket
    if (fd < 0) fail("cannot open file", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail("cannot read file", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        const bool folder = S_ISDIR(st.st_mode);
        fail(not_regular_message(path, folder), path, folder ? EISDIR : ENOTSUP);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::string read_file_tail(const fs::path& path, std::size_t max_bytes) {
    Fd fd(open_regular_for_reading(path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot read file", path, errno);
    const auto total = static_cast<std::uintmax_t>(st.st_size);
    auto at = static_cast<off_t>(total > max_bytes ? total - max_bytes : 0);
    std::string out;
    char buf[1 << 16];
    while (out.size() < max_bytes) {
        const ssize_t got = ::pread(fd.get(), buf,
                                    std::min<std::size_t>(sizeof buf, max_bytes - out.size()), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read file", path, errno);
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
    return out;
}

std::string read_file(const fs::path& path) {
    Fd fd(open_regular_for_reading(path));
    std::string out;
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read file", path, errno);
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

bool replace_file_atomically(const fs::path& path, std::string_view bytes,
                             const ReplaceOptions& options) {
    const fs::path target = replacement_target(path, options.follow_symlink);
    struct stat st {};
    const bool have_old = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The rename needs only the folder's write access; a plain write by this
    // user would be refused, and so is this.
    if (have_old && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        fail(read_only_message(target), target, EACCES);
    const fs::path tmp = temp_path_for(target, static_cast<unsigned long>(getpid()),
                                       temp_counter.fetch_add(1));
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd.ok()) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            fail(folder_message(target), folder_of(target), err);
        fail("cannot save " + name_of(target), folder_of(target), err);
    }
    auto discard = [&] {
        if (fd.ok()) fd.close();
        ::unlink(tmp.c_str());
    };
    auto give_up = [&](const std::string& what, const fs::path& p, int err) {
        discard();
        fail(what, p, err);
    };
    if (have_old) {
        // Keep the owner (only root may give a file away; others keep their own)
        // and then the permission bits, which a change of owner may clear.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)::fchown(fd.get(), st.st_uid, st.st_gid);
        (void)::fchmod(fd.get(), st.st_mode & 07777);
    }
    if (!write_all(fd.get(), bytes))
        give_up("cannot save " + name_of(target) + ": writing in its folder failed",
                folder_of(target), errno);
    if (::fsync(fd.get()) != 0)
        give_up("cannot save " + name_of(target) + ": writing in its folder failed",
                folder_of(target), errno);
    if (fd.close() != 0)
        give_up("cannot save " + name_of(target) + ": writing in its folder failed",
                folder_of(target), errno);
    if (options.still_current) {
        bool current = false;
        try {
            current = options.still_current();
        } catch (...) {
            discard();
            throw;
        }
        if (!current) {
            discard();
            return false;
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) give_up("cannot replace file", path, errno);
    // Make the rename itself durable; a failure here loses nothing already written.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dfd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dfd.ok()) (void)::fsync(dfd.get());
    return true;
}

bool create_empty_file(const fs::path& path) {
    Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.ok()) return true;
    const int err = errno;
    if (err == EEXIST) return false;
    if (err == EACCES || err == EROFS)
        fail("cannot create " + name_of(path) +
                 ": the program needs write access to its folder (allow writing there, or move "
                 "the program to a folder you can write to)",
             folder_of(path), err);
    fail("cannot create file", path, err);
}

namespace {

Cause append_cause(int err) {
    switch (err) {
        case ENOSPC: return Cause::NoSpace;
        case EDQUOT: return Cause::Quota;
        case EFBIG: return Cause::TooLarge;
        case EACCES:
        case EPERM: return Cause::NoPermission;
        case EROFS: return Cause::ReadOnlyDisk;
        case EISDIR: return Cause::Folder;
        case ENXIO: return Cause::NotRegular;  // a pipe nobody reads, a socket
        default: return Cause::Other;
    }
}

}  // namespace

void append_line(const fs::path& path, std::string_view line, const fs::path& mode_from) {
    auto give_up = [&](int err, const fs::path& named) {
        fail(append_message(path, append_cause(err)), named, err);
    };
    // Read access too, to see how the file ends; a write-only file goes without.
    constexpr int flags = O_APPEND | O_NONBLOCK | O_NOCTTY;
    bool readable = true;
    bool created = false;
    int raw = open_retry(path.c_str(), O_RDWR | flags);
    if (raw < 0 && errno == EACCES) {
        raw = open_retry(path.c_str(), O_WRONLY | flags);
        readable = false;
    }
    if (raw < 0 && errno == ENOENT) {
        struct stat like {};
        const bool have_like = !mode_from.empty() && ::stat(mode_from.c_str(), &like) == 0 &&
                               S_ISREG(like.st_mode);
        readable = true;
        raw = open_retry(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags,
                         have_like ? (like.st_mode & 0777) : 0666);
        if (raw >= 0) {
            created = true;
            if (have_like) {
                if (like.st_uid != geteuid() || like.st_gid != getegid())
                    (void)::fchown(raw, like.st_uid, like.st_gid);
                (void)::fchmod(raw, like.st_mode & 0777);
            }
        } else if (errno == EEXIST) {
            raw = open_retry(path.c_str(), O_RDWR | flags);  // made meanwhile
        } else if (errno == EACCES || errno == EPERM) {
            fail(append_message(path, Cause::NoFolderPermission), folder_of(path), errno);
        }
    }
    if (raw < 0) give_up(errno, path);
    Fd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) give_up(errno, path);
    if (S_ISDIR(st.st_mode)) fail(append_message(path, Cause::Folder), path, EISDIR);
    if (!S_ISREG(st.st_mode)) fail(append_message(path, Cause::NotRegular), path, ENOTSUP);
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    const off_t size = st.st_size;
    std::string data;
    if (readable && size > 0) {
        char c = '\n';
        if (::pread(fd.get(), &c, 1, size - 1) == 1 && c != '\n') data += '\n';
    }
    data.append(line);
    data += '\n';
    // Whole or not at all: a failure cuts the file back to where it ended.
    auto undo = [&](int err) {
        while (::ftruncate(fd.get(), size) != 0 && errno == EINTR) {
        }
        (void)::fsync(fd.get());
        give_up(err, path);
    };
    if (!write_all(fd.get(), data)) undo(errno);
    if (::fdatasync(fd.get()) != 0) undo(errno);
    if (created) {
        // The new name itself must survive a power cut.
        const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        Fd dfd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
        if (dfd.ok()) (void)::fsync(dfd.get());
    }
}

FileStamp file_stamp(const fs::path& path) noexcept {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
    return s;
}

#endif

}  // namespace corvalen::platform
