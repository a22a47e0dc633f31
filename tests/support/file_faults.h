// Faults injected where they happen, at a chosen file operation of the program
// (platform::set_file_op_hook): a kill, an editor's save in place in blocks, an
// editor's save by rename, a full disk. POSIX only (fork, open with O_TRUNC).
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_io.h"

namespace corvalen::test {

// The file operations one run of `body` performs, in order.
inline std::vector<std::pair<platform::FileOp, std::filesystem::path>> record_file_ops(
    const std::function<void()>& body) {
    std::vector<std::pair<platform::FileOp, std::filesystem::path>> ops;
    auto previous = platform::set_file_op_hook([&](platform::FileOp op, const auto& p) {
        ops.emplace_back(op, p);
        return std::error_code();
    });
    try {
        body();
    } catch (...) {
        platform::set_file_op_hook(std::move(previous));
        throw;
    }
    platform::set_file_op_hook(std::move(previous));
    return ops;
}

// While it lives: `fault` at the n-th file operation (0-based) from its making,
// `later` at every operation after it. The fault's answer is the operation's.
class FaultAt {
public:
    using Fault = std::function<std::error_code(platform::FileOp, const std::filesystem::path&)>;
    FaultAt(std::size_t n, Fault fault, std::function<void(platform::FileOp)> later = {}) {
        previous_ = platform::set_file_op_hook(
            [this, n, fault = std::move(fault),
             later = std::move(later)](platform::FileOp op, const std::filesystem::path& p) {
                const std::size_t k = count_++;
                if (k == n) return fault(op, p);
                if (k > n && later) later(op);
                return std::error_code();
            });
    }
    ~FaultAt() { platform::set_file_op_hook(std::move(previous_)); }
    FaultAt(const FaultAt&) = delete;
    FaultAt& operator=(const FaultAt&) = delete;
    // Operations seen so far.
    std::size_t count() const { return count_; }

private:
    platform::FileOpHook previous_;
    std::size_t count_ = 0;
};

// An editor that saves in place, as nano and Notepad do: it opens the file with
// O_TRUNC (cutting it to nothing) and writes the text in `blocks` pieces, one per
// step(); a reader can catch the file at any of these points.
class InPlaceSave {
public:
    InPlaceSave(std::filesystem::path file, std::string text, int blocks = 4)
        : file_(std::move(file)), text_(std::move(text)), blocks_(std::max(blocks, 1)) {}
    ~InPlaceSave() {
        if (fd_ >= 0) ::close(fd_);
    }
    InPlaceSave(const InPlaceSave&) = delete;
    InPlaceSave& operator=(const InPlaceSave&) = delete;

    // The next step: the first opens and cuts the file and writes the first piece.
    void step() {
        if (done()) return;
        if (fd_ < 0) {
            fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd_ < 0) {
                written_ = blocks_;  // nothing to write into
                return;
            }
        }
        const std::size_t size = (text_.size() + blocks_ - 1) / blocks_;
        const std::size_t at = std::min(text_.size(), size * static_cast<std::size_t>(written_));
        const std::size_t n = std::min(size, text_.size() - at);
        if (n > 0 && ::write(fd_, text_.data() + at, n) != static_cast<ssize_t>(n))
            std::perror("editor write");
        if (++written_ == blocks_) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void finish() {
        while (!done()) step();
    }
    bool started() const { return fd_ >= 0 || written_ > 0; }
    bool done() const { return written_ >= blocks_; }

private:
    std::filesystem::path file_;
    std::string text_;
    int blocks_;
    int written_ = 0;
    int fd_ = -1;
};

// An editor that saves by rename (gedit, vim's default, most IDEs): a new file
// beside, renamed over the file in one step.
inline void save_by_rename(const std::filesystem::path& file, std::string_view text) {
    const auto tmp = file.parent_path() / (".editor-" + file.filename().string() + ".swp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::perror("editor write");
    ::close(fd);
    ::rename(tmp.c_str(), file.c_str());
}

// Whether the operation may fail for want of room on the disk.
inline bool writes(platform::FileOp op) {
    return op == platform::FileOp::CreateTemp || op == platform::FileOp::Write ||
           op == platform::FileOp::Sync || op == platform::FileOp::Rename;
}

// Runs `body` in a child process killed (SIGKILL) at its n-th file operation.
// True when the child was killed there; false when it ended before.
inline bool killed_at(std::size_t n, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        FaultAt kill(n, [](platform::FileOp, const std::filesystem::path&) {
            ::raise(SIGKILL);
            return std::error_code();
        });
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace corvalen::test

#endif
