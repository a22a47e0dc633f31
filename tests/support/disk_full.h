// Faults of the disk for tests (Linux): a disk that runs full under a folder, and
// a body run in a child process that must end within a deadline.
#pragma once

#ifdef __linux__

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace corvalen::test {

// While a DiskFull lives, writes to regular files under `folder` have `room` bytes
// in all: a write that reaches the end puts what still fits (a short write), and
// every later one fails with `error` (ENOSPC, EDQUOT, EFBIG), as a full disk does.
// It takes over the process's write() (disk_full.cpp); other files are untouched.
class DiskFull {
public:
    DiskFull(const std::filesystem::path& folder, std::size_t room, int error = ENOSPC);
    ~DiskFull();
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    // Writes refused so far.
    int refused() const;
};

// Runs `body` in a forked child and returns what it returned; a child that is
// still running after `seconds` is killed and the result is "timed out" (a hang),
// one that crashed gives "ended by signal N". Empty means the body passed.
std::string in_child_within(double seconds, const std::function<std::string()>& body);

}  // namespace corvalen::test

#endif
