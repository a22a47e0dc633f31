// The one-copy claim on Linux: an exclusive flock on a file of the user's, which
// the kernel drops with the last descriptor, at the process's end whatever ends it.
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace corvalen::platform {

namespace {

class FlockInstanceLock final : public InstanceLock {
public:
    explicit FlockInstanceLock(int fd) : fd_(fd) {}
    ~FlockInstanceLock() override { ::close(fd_); }
    FlockInstanceLock(const FlockInstanceLock&) = delete;
    FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

private:
    int fd_;
};

std::uint64_t read_pid(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    std::uint64_t pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pid = pid * 10 + static_cast<std::uint64_t>(buf[i] - '0');
    return pid;
}

}  // namespace

std::filesystem::path instance_lock_file() {
    // Only an absolute runtime folder counts, as the base directory rules say.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        std::error_code ec;
        if (std::filesystem::is_directory(run, ec))
            return std::filesystem::path(run) / "corvalen.lock";
    }
    const auto state = user_state_folder();
    if (state.empty()) return {};
    return state / "corvalen.lock";
}

InstanceClaim claim_instance() {
    InstanceClaim claim;
    const auto file = instance_lock_file();
    if (file.empty()) return claim;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Not inherited by programs we start: a child that outlived us would hold the claim.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return claim;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            claim.other_running = true;
            claim.other_pid = read_pid(fd);
        }
        ::close(fd);
        return claim;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    claim.lock = std::make_unique<FlockInstanceLock>(fd);
    return claim;
}

}  // namespace corvalen::platform
