/*
 * Makes a disk look full by defining write() inside the program, so that the process's calls land
 * here before they reach libc, and runs test bodies in a forked child with a deadline. DiskFull
 * fills the shared state and raises the flag last; write() tests the flag, then the file, and
 * takes the mutex only to spend the room. Calls that are not watched go straight through.
 */
#include "disk_full.h"

#ifdef __linux__

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> active{false};
std::mutex state_mutex;
// The slash keeps siblings out: "/tmp/a/" is no prefix of "/tmp/ab/x".
std::string watched_folder;  // with a trailing '/'
std::size_t room_left = 0;
int full_error = ENOSPC;
int refused_count = 0;

using WriteFn = ssize_t (*)(int, const void*, size_t);

// RTLD_NEXT finds the next definition after this one, so the call does not come back into write()
// below; looked up once.
WriteFn real_write() {
    static const WriteFn fn = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return fn;
}

// Pipes, sockets and terminals fail the S_ISREG test. The path comes from the /proc link, which
// readlink leaves unterminated, hence the view of n bytes.
bool watched(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0) return false;
    return std::string_view(target, static_cast<std::size_t>(n)).starts_with(watched_folder);
}

}  // namespace

// Every write() of the process comes here first.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    if (active.load(std::memory_order_acquire) && watched(fd)) {
        std::lock_guard lock(state_mutex);
        if (room_left == 0) {
            ++refused_count;
            errno = full_error;
            return -1;
        }
        // With 10 bytes of room, a write of 8 puts 8, the next of 8 puts 2 and returns 2, and the
        // one after is refused.
        const ssize_t put = real_write()(fd, buf, std::min(count, room_left));
        if (put > 0) room_left -= static_cast<std::size_t>(put);
        return put;
    }
    return real_write()(fd, buf, count);
}

namespace corvalen::test {

DiskFull::DiskFull(const std::filesystem::path& folder, std::size_t room, int error) {
    (void)real_write();
    std::lock_guard lock(state_mutex);
    // Links are resolved because /proc reports resolved paths.
    watched_folder = std::filesystem::weakly_canonical(folder).string() + "/";
    room_left = room;
    full_error = error;
    refused_count = 0;
    // Stored last: the release pairs with the acquire in write(), which reads watched_folder
    // without the lock.
    active.store(true, std::memory_order_release);
}

DiskFull::~DiskFull() { active.store(false, std::memory_order_release); }

int DiskFull::refused() const {
    std::lock_guard lock(state_mutex);
    return refused_count;
}

std::string in_child_within(double seconds, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    // The child never leaves this branch; _exit skips the exit handlers and the stdio buffers
    // copied from the parent.
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("threw: ") + e.what();
        } catch (...) {
            result = "threw";
        }
        (void)!real_write()(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    int status = 0;
    bool ended = false;
    // The child is polled before the clock, so one that has ended counts even when the deadline
    // has just passed.
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        return "timed out (a hang)";
    }
    std::string out;
    char buf[4096];
    // Reads to the end of the pipe, which comes because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return out;
}

}  // namespace corvalen::test

#endif
