// A private X server for one test process: Xvfb started with -displayfd (a free
// display number chosen by the server) and -noreset, optionally with openbox.
// DISPLAY is set for the process while it lives; everything started is ended.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace corvalen::testing {

struct XvfbOptions {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    int dpi = 96;                 // passed as -dpi and as Xft.dpi via xrdb when != 96
    bool window_manager = false;  // start openbox on it
};

// A screen of 1920 x 1080 at 96 dpi and as much larger as the scale at another `dpi` (2880 x
// 1620 at 144), so that a window shown at that scale fits on it whole.
inline XvfbOptions screen_for_dpi(int dpi, XvfbOptions options = {}) {
    options.width = (1920 * dpi + 48) / 96;
    options.height = (1080 * dpi + 48) / 96;
    return options;
}

class Xvfb {
public:
    explicit Xvfb(XvfbOptions options = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    const XvfbOptions& options() const { return options_; }

    // Run a command (argv, no shell) against this display and wait for it.
    // Returns its exit status, or -1 when it could not be started.
    int run(const std::vector<std::string>& argv) const;
    // Start a command against this display in the background; ended with the server.
    pid_t spawn(const std::vector<std::string>& argv);

private:
    void wait_until_managing();

    XvfbOptions options_;
    void* probe_display_ = nullptr;  // Display*, kept while the server lives
    std::string display_;
    std::string old_display_;
    bool had_display_ = false;
    pid_t server_ = -1;
    std::vector<pid_t> children_;
};

}  // namespace corvalen::testing
