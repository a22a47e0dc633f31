#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvalen::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> temp_counter{0};

[[noreturn]] void fail(const char* what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

// The file that a replacement of `path` must land on: a symbolic link is
// followed, so that the link stays and the file it names gets the new content,
// as a write through the link would.
fs::path replacement_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

#ifdef _WIN32

[[noreturn]] void fail_last(const char* what, const fs::path& path) {
    fail(what, path, static_cast<int>(GetLastError()));
}

fs::path temp_path_for(const fs::path& path) {
    return path.parent_path() /
           (L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
            L"." + std::to_wstring(temp_counter.fetch_add(1)) + L".tmp");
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

}  // namespace

std::string read_file(const fs::path& path) {
    Handle h(CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) fail_last("cannot open file", path);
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

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path target = replacement_target(path);
    const fs::path tmp = temp_path_for(target);
    Handle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) fail_last("cannot create temporary file", tmp);
    auto give_up = [&](const char* what, const fs::path& p) {
        const DWORD err = GetLastError();
        if (h.ok()) h.close();
        DeleteFileW(tmp.c_str());
        fail(what, p, static_cast<int>(err));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
        DWORD put = 0;
        if (!WriteFile(h.get(), bytes.data() + done, chunk, &put, nullptr))
            give_up("cannot write temporary file", tmp);
        done += put;
    }
    if (!FlushFileBuffers(h.get())) give_up("cannot flush temporary file", tmp);
    if (!h.close()) give_up("cannot close temporary file", tmp);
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
}

bool create_empty_file(const fs::path& path) {
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.ok()) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    fail("cannot create file", path, static_cast<int>(err));
}

#else  // POSIX

fs::path temp_path_for(const fs::path& path) {
    std::string name(1, '.');
    name.append(path.filename().string());
    for (const auto n : {static_cast<unsigned long>(getpid()),
                         static_cast<unsigned long>(temp_counter.fetch_add(1))}) {
        name.push_back('.');
        name.append(std::to_string(n));
    }
    name.append(".tmp");
    return path.parent_path() / name;
}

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

}  // namespace

std::string read_file(const fs::path& path) {
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) fail("cannot open file", path, errno);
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

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path target = replacement_target(path);
    const fs::path tmp = temp_path_for(target);
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!fd.ok()) fail("cannot create temporary file", tmp, errno);
    auto give_up = [&](const char* what, const fs::path& p, int err) {
        if (fd.ok()) fd.close();
        ::unlink(tmp.c_str());
        fail(what, p, err);
    };
    // Keep the permission bits of the file being replaced.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) (void)::fchmod(fd.get(), st.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            give_up("cannot write temporary file", tmp, errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) give_up("cannot flush temporary file", tmp, errno);
    if (fd.close() != 0) give_up("cannot close temporary file", tmp, errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) give_up("cannot replace file", path, errno);
    // Make the rename itself durable; a failure here loses nothing already written.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dfd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dfd.ok()) (void)::fsync(dfd.get());
}

bool create_empty_file(const fs::path& path) {
    Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.ok()) return true;
    if (errno == EEXIST) return false;
    fail("cannot create file", path, errno);
}

#endif

}  // namespace corvalen::platform
