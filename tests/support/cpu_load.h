// Threads that keep every core busy while they live: a loaded machine, for the
// tests and benchmarks whose clients must keep up under load.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace corvalen::testing {

class CpuLoad {
public:
    // `threads` spinning threads; negative: one a core.
    explicit CpuLoad(int threads = -1) {
        if (threads < 0) threads = static_cast<int>(std::thread::hardware_concurrency());
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
            });
    }
    ~CpuLoad() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace corvalen::testing
