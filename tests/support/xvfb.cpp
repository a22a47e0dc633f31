#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace corvalen::testing {
namespace {

// Start argv (no shell) with stdin from /dev/null and, when quiet, no output.
// The child is ended with SIGTERM when the test process dies, so that a test
// that crashes or is killed on a time-out leaves no server or client behind.
pid_t spawn_argv(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;  // parent, or -1
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (quiet) {
        const int null_out = open("/dev/null", O_WRONLY);
        if (null_out >= 0) {
            dup2(null_out, 1);
            dup2(null_out, 2);
        }
    }
    execvp(args[0], args.data());
    _exit(127);
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

Xvfb::Xvfb(XvfbOptions options) : options_(options) {
    if (const char* d = std::getenv("DISPLAY")) {
        had_display_ = true;
        old_display_ = d;
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(options_.width) + "x" +
                               std::to_string(options_.height) + "x" +
                               std::to_string(options_.depth);
    std::vector<std::string> argv = {"Xvfb",
                                     "-displayfd",
                                     std::to_string(fds[1]),
                                     "-noreset",
                                     "-nolisten",
                                     "tcp",
                                     "-screen",
                                     "0",
                                     screen,
                                     "-dpi",
                                     std::to_string(options_.dpi)};
    // Keep the write end open across exec (pipe() gives it no CLOEXEC).
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    server_ = spawn_argv(argv, true);
    close(fds[1]);
    if (server_ < 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start Xvfb (is it installed?)");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) > 0) {
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
    }
    close(fds[0]);
    if (number.empty()) {
        end_process(server_);
        throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (options_.dpi != 96) {
        // Publish Xft.dpi the way desktops do.
        const std::string res = "/tmp/corvalen-xrdb-" + std::to_string(getpid()) + number;
        if (FILE* f = std::fopen(res.c_str(), "w")) {
            std::fprintf(f, "Xft.dpi: %d\n", options_.dpi);
            std::fclose(f);
            run({"xrdb", "-merge", res});
            std::remove(res.c_str());
        }
    }
    if (options_.window_manager) {
        spawn({"openbox", "--sm-disable"});
        wait_until_managing();
    }
}

// openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it manages windows,
// and a window mapped in that gap is never managed. So map a probe and wait until
// the manager has given it WM_STATE, a fresh probe on each try. The managed probe
// is withdrawn but kept alive until the server ends: a destroyed one would let the
// next client reuse its id while the manager still holds the old frame.
void Xvfb::wait_until_managing() {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return;
    probe_display_ = d;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 4, 4, 0, 0, 0);
        XStoreName(d, w, "corvalen-xvfb-probe");
        XMapWindow(d, w);
        XFlush(d);
        const auto try_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < try_end) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            const bool managed = XGetWindowProperty(d, w, wm_state, 0, 2, False, AnyPropertyType,
                                                    &type, &format, &n, &after, &data) == Success &&
                                 type != None && n > 0;
            if (data) XFree(data);
            if (managed) {
                XWithdrawWindow(d, w, DefaultScreen(d));
                XSync(d, False);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XUnmapWindow(d, w);  // kept, not destroyed: see above
        XFlush(d);
    }
}

Xvfb::~Xvfb() {
    if (probe_display_) XCloseDisplay(static_cast<Display*>(probe_display_));
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end_process(*it);
    end_process(server_);
    if (had_display_)
        setenv("DISPLAY", old_display_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

int Xvfb::run(const std::vector<std::string>& argv) const {
    const pid_t pid = spawn_argv(argv, true);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Xvfb::spawn(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_argv(argv, true);
    if (pid > 0) children_.push_back(pid);
    return pid;
}

}  // namespace corvalen::testing
