// Start-up cost of the program next to a bare Tk window, measured in one run on
// a private Xvfb (no window manager): the time from exec to the first window
// being mapped (Corvalen's settings window, the bare program's empty toplevel),
// and the peak resident memory of the process up to that moment.
//
// Each program gets its own copy in a temporary folder (Corvalen keeps its
// program folder beside the executable). The runs alternate between the two
// programs; one warm-up run of each is left out. Figures are medians.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_files.h"
#include "xvfb.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double seconds = 0;
    long peak_rss_kib = 0;
};

std::string window_title(Display* dpy, Window w) {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Runs `exe` and waits until a top-level window titled `title` is mapped.
std::optional<Sample> measure(const fs::path& exe, const std::string& title) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    XSetErrorHandler(ignore_x_errors);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const std::string path = exe.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, exe.parent_path().c_str());
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        XCloseDisplay(dpy);
        return std::nullopt;
    }

    std::optional<double> mapped;
    std::vector<Window> watched;
    const auto deadline = start + std::chrono::seconds(30);
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    while (!mapped && Clock::now() < deadline) {
        if (XPending(dpy) == 0) {
            poll(&p, 1, 5);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        Window w = None;
        if (ev.type == MapNotify && ev.xmap.event == root) {
            w = ev.xmap.window;
            // The title may still be on its way: follow later changes of this window.
            XSelectInput(dpy, w, PropertyChangeMask);
            watched.push_back(w);
        } else if (ev.type == PropertyNotify && std::find(watched.begin(), watched.end(),
                                                          ev.xproperty.window) != watched.end()) {
            w = ev.xproperty.window;
        }
        if (w != None && window_title(dpy, w) == title) {
            mapped = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    XCloseDisplay(dpy);

    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!mapped) return std::nullopt;
    return Sample{*mapped, usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

fs::path stage(const fs::path& from, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path to = dir / from.filename();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const fs::path resources = from.parent_path() / "resources";
    if (fs::is_directory(resources)) {
        fs::copy(resources, dir / "resources",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    return to;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path build = CORVALEN_BINARY_DIR;
    const fs::path corvalen_src = build / "corvalen";
    const fs::path bare_src = build / "tools" / "bare-tk" / "bare-tk";
    if (!fs::exists(corvalen_src) || !fs::exists(bare_src)) {
        std::fprintf(stderr, "build corvalen and bare-tk first\n");
        return 1;
    }
    const corvalen::test::TempDir scratch("corvalen-bench-startup");
    const fs::path tmp = scratch.path;
    const fs::path corvalen = stage(corvalen_src, tmp / "corvalen");
    const fs::path bare = stage(bare_src, tmp / "bare");
    // A runtime folder of its own: a Corvalen the user runs meanwhile holds the
    // one-copy claim in theirs.
    fs::create_directories(tmp / "run");
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);

    int status = 0;
    {
        corvalen::testing::Xvfb xvfb;
        std::vector<double> c_time, c_rss, b_time, b_rss;
        for (int i = 0; i <= runs; ++i) {
            const auto c = measure(corvalen, "Corvalen - Settings");
            const auto b = measure(bare, "Bare Tk");
            if (!c || !b) {
                std::fprintf(stderr, "a window did not appear (corvalen: %s, bare-tk: %s)\n",
                             c ? "ok" : "no", b ? "ok" : "no");
                status = 1;
                break;
            }
            if (i == 0) continue;  // warm-up
            c_time.push_back(c->seconds);
            c_rss.push_back(static_cast<double>(c->peak_rss_kib));
            b_time.push_back(b->seconds);
            b_rss.push_back(static_cast<double>(b->peak_rss_kib));
        }
        if (status == 0) {
            const double ct = median(c_time), bt = median(b_time);
            const double cr = median(c_rss), br = median(b_rss);
            std::printf("startup: exec to first window mapped, median of %d runs (Xvfb, no WM)\n",
                        runs);
            std::printf("  corvalen (settings window)  %8.1f ms   peak RSS %8.1f MiB\n", ct * 1000,
                        cr / 1024);
            std::printf("  bare Tk window              %8.1f ms   peak RSS %8.1f MiB\n", bt * 1000,
                        br / 1024);
            std::printf("  ratio                       %8.2fx             %8.2fx\n", ct / bt,
                        cr / br);
            // The aim: both within this factor of the bare window, in the same run.
            constexpr double AIM = 1.5;
            std::printf("  within %.1fx of bare Tk      %8s              %8s\n", AIM,
                        ct / bt <= AIM ? "yes" : "no", cr / br <= AIM ? "yes" : "no");
        }
    }
    return status;
}
