// file_io on POSIX systems (Linux): open/read/write/fsync and renameat2.
#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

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
using detail::write_failed_message;

namespace {

// Owns one descriptor and closes it once. It cannot be copied, because a second owner would close
// the same number again, by then perhaps another file's.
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
    // For callers that must know whether closing failed, which the destructor cannot tell them.
    // Setting -1 keeps the destructor from closing the number a second time.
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
    // O_CLOEXEC is added for every caller, so that programs started later do not inherit the
    // descriptor.
    do fd = ::open(p, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// write may take fewer bytes than asked, so this goes on from where it stopped. On false, errno
// holds the reason and part of the bytes may already be in the file.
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

FileStamp stamp_of(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005. The cast comes first
    // so that the product is computed in 64 bits.
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    // Device and inode in one number: inodes below 2^40 do not touch the device's bits. Device 2
    // with inode 5 gives 2 * 2^40 + 5 = 2199023255557.
    s.id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
    return s;
}

// Swaps the two names in one step; false with errno set when it cannot.
bool exchange(const fs::path& a, const fs::path& b) {
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)a;
    (void)b;
    // The same errno a kernel without the call gives, so swap_in reports Unsupported in both
    // cases.
    errno = ENOSYS;
    return false;
#endif
}

}  // namespace

namespace detail {

bool process_alive(unsigned long pid) {
    // pid_t is signed: a larger value could turn negative, and kill would then address a group or,
    // at -1, every process it may signal.
    if (pid > static_cast<unsigned long>(INT32_MAX)) return false;
    // Signal 0 delivers nothing and only checks. EPERM means that the process exists but belongs
    // to someone else, so ESRCH alone counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace detail

namespace {

// A regular file opened for reading. The open never waits (a pipe with no
// writer would hold it for good): it is non-blocking until the file is known
// to be regular.
int open_regular_for_reading(const fs::path& path) {
    if (auto e = fault(FileOp::Open, path)) fail("cannot open file", path, e);
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling terminal of the
    // process.
    const int fd = open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENXIO) fail(not_regular_message(path, false), path, ENXIO);  // a socket
    if (fd < 0) fail("cannot open file", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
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

// Reads at most `max_bytes` from a start fixed by the size at the time of opening: with 100 bytes
// and a limit of 30 it starts at 70. If the file grows meanwhile, the result still begins there
// and does not move on to the newer end.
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
        // The file ended early, having been cut shorter since fstat; what was read so far is
        // returned.
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
    return out;
}

namespace {

// Reads the open file `fd` to its end, handing each block to `block`.
bool read_blocks(int fd, const fs::path& path, const std::function<bool(std::string_view)>& block,
                 std::size_t block_size) {
    // One buffer serves all reads, so the view handed to `block` holds only until `block` returns.
    // `block_size` must not be zero: a read of no bytes returns 0, which counts as the end here.
    std::string buf(block_size, '\0');
    for (;;) {
        if (auto e = fault(FileOp::Read, path)) fail("cannot read file", path, e);
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read file", path, errno);
        }
        if (got == 0) return true;
        // False means that the callback stopped the reading; reaching the end gives true, also for
        // an empty file.
        if (!block(std::string_view(buf.data(), static_cast<std::size_t>(got)))) return false;
    }
}

}  // namespace

std::string read_file(const fs::path& path) {
    Fd fd(open_regular_for_reading(path));
    // Read straight into the string, sized as the file is; a file that grows
    // meanwhile is read on to its end.
    constexpr std::size_t BLOCK = std::size_t{1} << 20;
    struct stat st {};
    std::string out;
    // The size is only a first guess. Where it is 0 or unknown, as for files under /proc that
    // report no size, the string starts empty and the probe finds the content.
    if (fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.resize(static_cast<std::size_t>(st.st_size));
    // The first `got` bytes of `out` are file content at the top of each round; the rest is room
    // not yet filled.
    std::size_t got = 0;
    char probe[1 << 12];
    for (;;) {
        if (auto e = fault(FileOp::Read, path)) fail("cannot read file", path, e);
        // At the size known: a small read tells whether there is more.
        const bool full = got == out.size();
        char* const into = full ? probe : out.data() + got;
        const std::size_t want = full ? sizeof probe : std::min(BLOCK, out.size() - got);
        const ssize_t n = ::read(fd.get(), into, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read file", path, errno);
        }
        if (n == 0) break;
        // The probe found more, so there is room for another block. A file of 10 bytes that gained
        // 5 goes to size 15, then 15 + 1 MiB, with `got` at 15, and the next read lands directly
        // in the string.
        if (full) {
            out.append(probe, static_cast<std::size_t>(n));
            out.resize(out.size() + BLOCK);
        }
        got += static_cast<std::size_t>(n);
    }
    // Drops the room left unfilled, whether from the last growth or because the file shrank.
    out.resize(got);
    return out;
}

bool read_file_in_blocks(const fs::path& path, const std::function<bool(std::string_view)>& each,
                         std::size_t block_size) {
    Fd fd(open_regular_for_reading(path));
    return read_blocks(fd.get(), path, each, block_size);
}

namespace {

// Copies `length` bytes at `offset` of `from` to the end of `to`: in the system
// where it can (copy_file_range), else through a buffer. False with errno 0
// when `from` is shorter than that.
bool copy_range(int from, int to, std::uint64_t offset, std::uint64_t length) {
    auto off = static_cast<off_t>(offset);
    bool system_copy = true;
    std::string buf;
    while (length > 0) {
        if (system_copy) {
            // The call moves `off` on by itself and writes at the position of `to`. So `off` and
            // `length` stay right if a later round has to change to the buffer.
            const ssize_t n = ::copy_file_range(from, &off, to, nullptr, length, 0);
            if (n > 0) {
                length -= static_cast<std::uint64_t>(n);
                continue;
            }
            // Nothing copied means that the source ended before `length` was reached; errno 0
            // tells the caller this apart from a real error.
            if (n == 0) {
                errno = 0;
                return false;
            }
            if (errno == EINTR) continue;
            // These four mean that the system cannot copy between these two files this way, so the
            // buffer takes over for the rest. Anything else, such as a full disk, would fail there
            // too.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            system_copy = false;
            buf.resize(std::size_t{1} << 20);
        }
        const ssize_t got = ::pread(from, buf.data(), std::min<std::uint64_t>(length, buf.size()),
                                    off);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) {
            errno = 0;
            return false;
        }
        if (!write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(got))))
            return false;
        off += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

namespace detail {

// Writes the complete new content to a temporary file, piece by piece in order, then syncs and
// closes it so that a rename can put it in place. A piece is produced by a callback, copied from a
// range of the present target, or given as bytes. No value means that the content could not be
// made as meant; system errors go to fail. Either way the temporary file is removed first.
std::optional<TempFile> write_temp(const fs::path& target, const std::vector<Piece>& pieces,
                                   const ReplaceOptions& options) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the target does not count as an old file
    // and its owner and mode are not taken over.
    const bool have_old = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The rename needs only the folder's write access; a plain write by this
    // user would be refused, and so is this.
    if (have_old && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        fail(read_only_message(target), target, EACCES);
    const fs::path tmp = temp_path_for(target, static_cast<unsigned long>(getpid()),
                                       detail::next_temp_number());
    if (auto e = fault(FileOp::CreateTemp, tmp))
        fail(write_failed_message(target), folder_of(target), e);
    // O_EXCL refuses a name that already exists, even as a dangling link, so nobody else's file is
    // written through. The mode 0666 is narrowed by the umask until the permissions are set below.
    Fd fd(open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd.ok()) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            fail(folder_message(target), folder_of(target), err);
        fail("cannot save " + name_of(target), folder_of(target), err);
    }
    // May run twice, as when give_up is called inside a producer and the catch below runs it
    // again: the descriptor is closed once, and removing a missing name does no harm.
    auto discard = [&] {
        if (fd.ok()) fd.close();
        ::unlink(tmp.c_str());
    };
    auto give_up = [&](const std::string& what, const fs::path& p, std::error_code err) {
        discard();
        fail(what, p, err);
    };
    // Evaluated as an argument, thus before give_up discards the file and may change errno.
    auto errno_code = [] { return std::error_code(errno, std::system_category()); };
    // Permissions asked for win over those of the old file, and the owner is then left as created.
    if (options.permissions) {
        (void)::fchmod(fd.get(), static_cast<mode_t>(*options.permissions) & 07777);
    } else if (have_old) {
        // Keep the owner (only root may give a file away; others keep their own)
        // and then the permission bits, which a change of owner may clear.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            (void)::fchown(fd.get(), st.st_uid, st.st_gid);
        (void)::fchmod(fd.get(), st.st_mode & 07777);
    }
    constexpr std::size_t BLOCK = std::size_t{1} << 20;
    std::optional<Fd> source;
    for (const Piece& piece : pieces) {
        if (piece.produce) {
            bool whole = false;
            // Catches what the producer throws itself as well as what give_up raises through it,
            // so that no temporary file stays behind.
            try {
                whole = piece.produce([&](std::string_view bytes) {
                    if (auto e = fault(FileOp::Write, tmp))
                        give_up(write_failed_message(target), folder_of(target), e);
                    if (!write_all(fd.get(), bytes))
                        give_up(write_failed_message(target), folder_of(target), errno_code());
                });
            } catch (...) {
                discard();
                throw;
            }
            if (!whole) {
                discard();
                return std::nullopt;
            }
            continue;
        }
        if (piece.from_file) {
            if (auto e = fault(FileOp::Write, tmp))
                give_up(write_failed_message(target), folder_of(target), e);
            // Opened at the first piece that needs it and shared by the later ones. Each gives its
            // own offset, so ranges may come in any order or repeat.
            if (!source) source.emplace(open_retry(target.c_str(), O_RDONLY));
            errno = 0;
            if (!source->ok() || !copy_range(source->get(), fd.get(), piece.offset, piece.length)) {
                // Gone or shorter since it was read: not the version meant.
                if (errno == 0 || errno == ENOENT) {
                    discard();
                    return std::nullopt;
                }
                give_up(write_failed_message(target), folder_of(target), errno_code());
            }
            continue;
        }
        const std::string_view bytes = piece.bytes;
        // Blocks of 1 MiB, with `fault` asked before each: 2.5 MiB takes three rounds, the last of
        // 0.5 MiB. An empty piece writes nothing.
        for (std::size_t at = 0; at < bytes.size(); at += BLOCK) {
            if (auto e = fault(FileOp::Write, tmp))
                give_up(write_failed_message(target), folder_of(target), e);
            if (!write_all(fd.get(), bytes.substr(at, BLOCK)))
                give_up(write_failed_message(target), folder_of(target), errno_code());
        }
    }
    if (auto e = fault(FileOp::Sync, tmp))
        give_up(write_failed_message(target), folder_of(target), e);
    // The content must be on disk before the file gets the target's name; else a power cut could
    // leave that name on an empty or partial file.
    if (::fsync(fd.get()) != 0)
        give_up(write_failed_message(target), folder_of(target), errno_code());
    struct stat ours_st {};
    if (::fstat(fd.get(), &ours_st) != 0)
        give_up(write_failed_message(target), folder_of(target), errno_code());
    // Taken from the open descriptor after the last write, so it describes the very file written
    // here, whatever happens to the name.
    const FileStamp ours = stamp_of(ours_st);
    // Some file systems, network ones above all, report a failed write only at close.
    if (fd.close() != 0) give_up(write_failed_message(target), folder_of(target), errno_code());
    return TempFile{tmp, ours, have_old};
}

// Exchanging the names, instead of renaming over the target, keeps the old file, so the caller can
// look at what it took out and undo the swap.
Swap swap_in(const TempFile& temp, const fs::path& target) {
    // The file taken out goes to the temporary file's name.
    if (exchange(temp.path, target)) return {SwapOutcome::Done, temp.path, {}};
    const int err = errno;
    // ENOENT does not tell which name is missing. If the temporary file is still there, it is the
    // target that has gone.
    if (err == ENOENT && ::access(temp.path.c_str(), F_OK) == 0) return {SwapOutcome::Gone, {}, {}};
    // The kernel or the file system has no exchange. Nothing was moved, and the temporary file is
    // still in place.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP)
        return {SwapOutcome::Unsupported, {}, {}};
    return {SwapOutcome::Failed, {}, std::error_code(err, std::system_category())};
}

// Undoes swap_in with a second exchange, after which our version is under the name that
// `taken_out` had. `ours` must be that name, as it is with the path swap_in returns. If the
// exchange fails, nothing is removed.
bool swap_back(const fs::path& target, const fs::path& taken_out, const fs::path& ours) {
    if (!exchange(taken_out, target)) return false;
    ::unlink(ours.c_str());
    return true;
}

// Renames within the target's folder, with the extension kept last: for notes.txt, process 1234
// and number 7 the name is notes.kept-1234-7.txt. If the rename fails, the file stays under its
// present name.
void keep_aside(const fs::path& file, const fs::path& target) {
    fs::path kept = target.parent_path() / target.stem();
    kept += ".kept-" + std::to_string(::getpid()) + "-" + std::to_string(next_temp_number());
    kept += target.extension();
    (void)::rename(file.c_str(), kept.c_str());
}

void remove_temp(const fs::path& file) { ::unlink(file.c_str()); }

// Replaces whatever has the target's name in one step, so readers see the old file or the new one.
// Unlike swap_in it keeps nothing of the old file.
std::error_code move_into_place(const fs::path& temp, const fs::path& target) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return {};
    return std::error_code(errno, std::system_category());
}

// A rename is durable only once the folder itself is synced. A bare file name has an empty parent,
// which stands for the current folder. Failure is ignored, as the file is already in place.
void sync_folder(const fs::path& target) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    Fd dfd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (dfd.ok()) (void)::fsync(dfd.get());
}

}  // namespace detail

fs::path link_to_temp_file(const fs::path& path) noexcept {
    try {
        // Its content first (written long ago as a rule, when this costs nothing):
        // the new name is made durable by whatever is flushed next in the folder.
        Fd fd(open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        if (!fd.ok()) return {};
        (void)::fdatasync(fd.get());
        // Only a name already taken is worth another try, with a fresh number; any other error
        // would come back.
        for (int attempt = 0; attempt < 3; ++attempt) {
            fs::path tmp = temp_path_for(path, static_cast<unsigned long>(getpid()),
                                         detail::next_temp_number());
            if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return tmp;
            if (errno != EEXIST) return {};
        }
    } catch (...) {
    }
    return {};
}

// An existing file at `to` is replaced. Both names must be on one file system, as rename does not
// copy.
void rename_file(const fs::path& from, const fs::path& to) {
    if (auto e = fault(FileOp::Rename, to)) fail("cannot rename file", from, e);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename file", from, errno);
}

// O_EXCL makes the check and the creation one step, so of several processes trying at once just
// one gets true. False means that the name was taken, by whatever kind of file.
bool create_empty_file(const fs::path& path) {
    Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.ok()) return true;
    // Saved before the messages are built, which may change errno.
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

// Adds one line and syncs it, creating the file if it is missing. If the last line there lacks its
// newline, one is put in front: a file holding "a" gets "\nb\n" for the line "b". `mode_from`
// names a file whose owner and permissions a new file takes over; it may be empty.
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
            // Owner and mode are set only on a file made by this call. The fchmod is needed
            // although open was given the mode, because the umask narrows that: 0664 under umask
            // 022 would end as 0644. It follows fchown, which may clear bits.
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
    // The end before this write: it locates the last byte to look at and is the length undo
    // restores.
    const off_t size = st.st_size;
    // Newline, line and newline go into one buffer, so that they are normally appended by a single
    // write.
    std::string data;
    if (readable && size > 0) {
        // If the byte cannot be read, no newline is added, as though the file ended properly.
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
    // fdatasync also stores the new size, without which the added bytes could not be read back.
    if (::fdatasync(fd.get()) != 0) undo(errno);
    if (created) {
        // The new name itself must survive a power cut.
        const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        Fd dfd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
        if (dfd.ok()) (void)::fsync(dfd.get());
    }
}

// Follows links, so it describes the file a link points to. Any failure, not just a missing file,
// gives the default stamp; whatever `fault` throws is dropped, since this function is noexcept.
FileStamp file_stamp(const fs::path& path) noexcept {
    try {
        (void)fault(FileOp::Stamp, path);
    } catch (...) {
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return stamp_of(st);
}

// Same clock and unit as `mtime_ns`, so the two can be compared. Linux stamps files from a coarser
// tick, so a file written just now may look slightly older.
std::int64_t file_clock_now_ns() noexcept {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace corvalen::platform
