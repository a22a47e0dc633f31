// Helpers of the X11 end-to-end tests: the stand-in chat window and its
// transcript, temp folders, waiting with a bound.
#pragma once

#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"
#include "xvfb.h"

namespace corvalen::testing {

using test::read_bytes;
using test::TempDir;

inline bool wait_until(const std::function<bool()>& pred, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    const auto tmp = p.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << text;
    }
    std::filesystem::rename(tmp, p);
}

// Openbox names its check window on the root before it handles map requests: a
// client mapped in between is never managed. Wait until a probe window gets
// managed (a fresh probe each try), then go on. The managed probe stays open: a
// closed one lets the next client reuse its window id while the manager still
// holds the old client's frame.
inline bool wait_for_window_manager(Xvfb& x) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string name = "corvalen-probe-" + std::to_string(attempt);
        const pid_t probe = x.spawn({std::string(CORVALEN_BINARY_DIR) + "/demo-chat", "--geometry",
                                     "10x10+600+0", "--no-focus", "--title", name});
        const bool managed = wait_until(
            [&] {
                return x.run({"sh", "-c", "xprop -name " + name + " WM_STATE | grep -q Normal"}) ==
                       0;
            },
            1.0);
        if (managed) return true;
        kill(probe, SIGTERM);
    }
    return false;
}

// The stand-in chat window, started on the test's display.
class DemoChat {
public:
    DemoChat(Xvfb& x, const TempDir& dir, std::vector<std::string> extra = {},
             const std::string& name = "chat")
        : transcript_(dir / (name + ".jsonl")), control_(dir / (name + ".control")) {
        std::vector<std::string> argv = {std::string(CORVALEN_BINARY_DIR) + "/demo-chat",
                                         "--transcript", transcript_.string(), "--control",
                                         control_.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = x.spawn(argv);
        if (!wait_until([&] { return !find("ready").empty(); }, 20))
            throw std::runtime_error("demo-chat did not start");
    }

    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        std::ifstream f(transcript_);
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty()) continue;
            try {
                out.push_back(nlohmann::json::parse(line));
            } catch (...) {
                // A line being written.
            }
        }
        return out;
    }
    std::vector<nlohmann::json> find(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (auto& r : records())
            if (r.value("type", "") == type) out.push_back(r);
        return out;
    }
    // Ask for a stripe state and wait until it is on the screen.
    bool show(const std::string& what) {
        const auto before = find("shown").size();
        write_file(control_, what + "\n");
        return wait_until([&] { return find("shown").size() > before; });
    }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path transcript_;
    std::filesystem::path control_;
    pid_t pid_ = -1;
};

}  // namespace corvalen::testing
