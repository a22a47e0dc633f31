// The Windows build under Wine, on a private Xvfb with openbox and a fresh Wine prefix:
//   - start-up: from exec to the last change of the screen, corvalen.exe's settings window
//     next to a bare Tk window of the same static Tcl/Tk (bare-tk.exe), warm (one
//     wineserver for every run) and cold (a new wineserver for each run, and the program's
//     files dropped from the page cache first);
//   - the HUD: from its map to the last change of its pixels (the last picture drawn).
// "The last change" is the last of a run of screen grabs after which nothing changed for
// QUIET seconds.
//
// Needs wine, xdotool and the Windows build (make windows-build, then the package step of
// make windows); without them it says so and ends with status 0.
//   bench_wine [RUNS [hud|start]]   RUNS per program and mode (default 5), one warm-up left
//                                   out; hud or start measures only that part.
// With CORVALEN_BENCH_SHOTS=DIR every new picture of a watch is saved there (PPM).
// With CORVALEN_BENCH_BASELINE=EXE that other corvalen.exe (an earlier build, say) is
// started in the same rounds, between the two others, so that before and after are
// measured side by side under the same load.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xvfb.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double QUIET = 2.0;      // seconds without a change that end a watch
constexpr double DEADLINE = 60.0;  // seconds a watch may last at most

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void pause_for(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path dir(std::string(rest.substr(0, colon)));
        std::error_code ec;
        if (!dir.empty() && fs::exists(dir / program, ec)) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// argv in the background with no input or output; the child's pid.
pid_t start(const std::vector<std::string>& argv, const fs::path& dir = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = start(argv);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Drops the files under `dir` from the page cache (clean pages only; nothing is written).
void drop_from_cache(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        const int fd = open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// The screen as the user sees it: windows found by title, pixels grabbed and compared.
class Desk {
public:
    Desk() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("no display");
        XSetErrorHandler(ignore_x_errors);
        root_ = DefaultRootWindow(dpy_);
    }
    ~Desk() { XCloseDisplay(dpy_); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    Rect whole() {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, root_, &a);
        return {0, 0, a.width, a.height};
    }

    // A viewable window titled `title`, anywhere in the tree.
    std::optional<Window> find(const std::string& title) { return find_in(root_, title); }

    std::optional<Rect> rect_of(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
        return Rect{x, y, a.width, a.height};
    }

    // A digest of the pixels in `r` (clipped to the screen); optionally saved as PPM. With
    // `count_undrawn`, last_undrawn() tells afterwards whether parts of it were not drawn.
    std::size_t grab(Rect r, bool count_undrawn, const fs::path& save = {}) {
        const Rect s = whole();
        r.w = std::min(r.x + r.w, s.w) - std::max(r.x, 0);
        r.h = std::min(r.y + r.h, s.h) - std::max(r.y, 0);
        r.x = std::max(r.x, 0);
        r.y = std::max(r.y, 0);
        if (r.w <= 0 || r.h <= 0) return 0;
        XImage* im = XGetImage(dpy_, root_, r.x, r.y, static_cast<unsigned>(r.w),
                               static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
        if (!im) return 0;
        const std::string_view bytes(im->data,
                                     static_cast<std::size_t>(im->bytes_per_line) * im->height);
        std::size_t digest = std::hash<std::string_view>{}(bytes);
        // Nothing the program draws is pure black: pure black is what is not drawn yet.
        // (Counted only where asked: a grab of the whole screen stays short, so that a
        // change is timed to within a few milliseconds.)
        if (count_undrawn) {
            long black = 0;
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x)
                    if ((XGetPixel(im, x, y) & 0xffffff) == 0) ++black;
            last_undrawn_ = black * 200 > static_cast<long>(r.w) * r.h;
        }
        digest ^= std::hash<int>{}(r.x * 7919 + r.y * 104729 + r.w * 31 + r.h);
        if (!save.empty()) {
            std::ofstream out(save, std::ios::binary);
            out << "P6\n" << r.w << ' ' << r.h << "\n255\n";
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) {
                    const unsigned long p = XGetPixel(im, x, y);
                    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                                         static_cast<char>(p)};
                    out.write(rgb, 3);
                }
        }
        XDestroyImage(im);
        return digest;
    }

    // Whether more than 0.5 % of the last grab was pure black: parts not drawn yet.
    bool last_undrawn() const { return last_undrawn_; }

private:
    std::optional<Window> find_in(Window w, const std::string& title) {
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            const bool same = title == name;
            XFree(name);
            XWindowAttributes a{};
            if (same && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) return w;
        }
        Window root_ret = None, parent = None, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; ++i) found = find_in(children[i], title);
        if (children) XFree(children);
        return found;
    }

    Display* dpy_;
    Window root_;
    bool last_undrawn_ = true;
};

struct Watch {
    double shown = 0;        // seconds from `since` to the window being viewable
    double first_drawn = 0;  // ... to the picture after the last one with parts undrawn
    double last_change = 0;  // ... to the last change seen
};

// Waits for the window titled `title`, then grabs the screen (or only that window, with
// `window_only`) until it stays the same for QUIET seconds. With `shots`, every new
// picture is saved there, named by its time in milliseconds.
std::optional<Watch> watch(Desk& screen, const std::string& title, Clock::time_point since,
                           bool window_only, const fs::path& shots = {}) {
    std::optional<Window> win;
    std::optional<double> shown;
    std::size_t previous = 0;
    double last = 0;
    double first_drawn = -1;  // none yet
    for (;;) {
        const double now = seconds_since(since);
        if (now > DEADLINE) return std::nullopt;
        if (!win) {
            win = screen.find(title);
            if (win && !shown) shown = now;
        }
        Rect r = screen.whole();
        if (window_only) {
            if (!win) {
                pause_for(0.002);
                continue;
            }
            const auto wr = screen.rect_of(*win);
            if (!wr) {
                // Gone for a moment (the window manager maps it again): found again below.
                win.reset();
                continue;
            }
            r = *wr;
        }
        const std::size_t digest = screen.grab(r, window_only);
        const double at = seconds_since(since);
        // (The screen around a window is black: only a window's own pixels tell.)
        if (window_only && screen.last_undrawn())
            first_drawn = -1;
        else if (shown && first_drawn < 0)
            first_drawn = at;
        if (digest != previous) {
            previous = digest;
            last = at;
            if (!shots.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "%06d.ppm", static_cast<int>(at * 1000));
                screen.grab(r, window_only, shots / name);
            }
        }
        if (shown && first_drawn >= 0 && at - std::max(last, *shown) >= QUIET)
            return Watch{*shown, first_drawn, last};
        pause_for(0.005);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds to the last frame per round, for each program started in that round.
struct Figures {
    std::vector<double> corvalen, bare, baseline;
};

// `of` next to `to`: the medians, the ratio of the medians and each round's own ratio.
void print_row(const char* what, const char* name, const std::vector<double>& of,
               const char* to_name, const std::vector<double>& to) {
    const double a = median(of), b = median(to);
    std::printf("  %-5s %-8s %6.0f ms   %-8s %6.0f ms   ratio %5.2fx  (per round:", what, name,
                a * 1000, to_name, b * 1000, b > 0 ? a / b : 0.0);
    for (std::size_t i = 0; i < of.size() && i < to.size(); ++i)
        std::printf(" %.2f", of[i] / to[i]);
    std::printf(")\n");
}

void print_rows(const char* what, const Figures& f) {
    print_row(what, "corvalen", f.corvalen, "bare Tk", f.bare);
    if (f.baseline.empty()) return;
    print_row(what, "baseline", f.baseline, "bare Tk", f.bare);
    print_row(what, "corvalen", f.corvalen, "baseline", f.baseline);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool hud_only = argc > 2 && std::string_view(argv[2]) == "hud";
    const bool start_only = argc > 2 && std::string_view(argv[2]) == "start";
    const fs::path src = CORVALEN_SOURCE_DIR;
    const fs::path win_build = src / "build" / "windows";
    fs::path dist;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(src / "dist", ec))
        if (e.is_directory() && e.path().filename().string().ends_with("-windows-x64"))
            dist = e.path();
    const fs::path bare_exe = win_build / "tests" / "windows" / "bare-tk.exe";
    // Wine started with the address layout fixed, as the tests run it: with a random one its
    // heap can take the page of Windows' shared user data and a start fails now and then.
    if (const int persona = personality(0xffffffff); persona != -1)
        personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    if (!on_path("wine") || !on_path("wineserver") || !on_path("xdotool")) {
        std::printf("wine: skipped (wine, wineserver and xdotool are needed)\n");
        return 0;
    }
    if (dist.empty() || !fs::exists(dist / "corvalen.exe") || !fs::exists(bare_exe)) {
        std::printf("wine: skipped (make windows builds corvalen.exe and bare-tk.exe first)\n");
        return 0;
    }
    const char* shots_env = std::getenv("CORVALEN_BENCH_SHOTS");
    const fs::path shots = shots_env ? fs::path(shots_env) : fs::path();
    const char* baseline_env = std::getenv("CORVALEN_BENCH_BASELINE");
    const fs::path baseline_exe = baseline_env ? fs::path(baseline_env) : fs::path();
    if (!baseline_exe.empty() && !fs::exists(baseline_exe)) {
        std::fprintf(stderr, "wine: no baseline %s\n", baseline_exe.c_str());
        return 1;
    }

    const fs::path tmp = fs::temp_directory_path() /
                         ("corvalen-bench-wine-" + std::to_string(getpid()));
    const fs::path app = tmp / "app";
    fs::create_directories(tmp);
    fs::copy(dist, app, fs::copy_options::recursive);
    fs::copy_file(bare_exe, app / "bare-tk.exe");
    // Beside the other, so that it finds the same files the same way.
    if (!baseline_exe.empty()) fs::copy_file(baseline_exe, app / "corvalen-baseline.exe");
    if (on_path("x86_64-w64-mingw32-strip"))
        run({"x86_64-w64-mingw32-strip", (app / "bare-tk.exe").string()});
    // The bare window finds Tcl's library where corvalen.exe finds it.
    const std::string tcl_library = "Z:" + (app / "lib" / "tcl8.6").string();

    setenv("WINEPREFIX", (tmp / "prefix").c_str(), 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);

    int status = 0;
    {
        corvalen::testing::Xvfb xvfb({1280, 1024, 24, 96, true});
        Desk screen;
        std::printf("wine: preparing a Wine prefix...\n");
        std::fflush(stdout);
        if (run({"wine", "wineboot", "-i"}) != 0) {
            std::fprintf(stderr, "wine: wineboot failed\n");
            status = 1;
        }
        auto server_down = [] {
            run({"wineserver", "-k"});
            run({"wineserver", "-w"});
        };
        // A server that stays between runs ("wineserver -p" returns once it is up, so that a
        // server_down after it finds it).
        auto server_up = [] { run({"wineserver", "-p"}); };

        // One start of `exe` to the last change of the screen; the window closed after.
        auto start_up = [&](const std::string& exe, const std::string& title, bool bare,
                            const std::string& shot_dir) -> std::optional<double> {
            if (bare)
                setenv("TCL_LIBRARY", tcl_library.c_str(), 1);
            else
                unsetenv("TCL_LIBRARY");
            const auto t0 = Clock::now();
            const pid_t pid = start({"wine", (app / exe).string()}, app);
            const fs::path dir = shots.empty() ? fs::path() : shots / shot_dir;
            if (!dir.empty()) fs::create_directories(dir);
            const auto w = watch(screen, title, t0, false, dir);
            end(pid);
            for (int i = 0; i < 500 && screen.find(title); ++i) pause_for(0.01);
            if (!w) return std::nullopt;
            return w->last_change;
        };

        // Each round starts every program once, in this order.
        struct Program {
            const char* exe;
            const char* title;
            bool bare;
            std::vector<double> Figures::*figures;
        };
        std::vector<Program> programs{
            {"corvalen.exe", "Corvalen - Settings", false, &Figures::corvalen}};
        if (!baseline_exe.empty())
            programs.push_back(
                {"corvalen-baseline.exe", "Corvalen - Settings", false, &Figures::baseline});
        programs.push_back({"bare-tk.exe", "Bare Tk", true, &Figures::bare});

        Figures warm, cold;
        for (int mode = 0; mode < 2 && status == 0 && !hud_only; ++mode) {
            const bool is_cold = mode == 1;
            Figures& f = is_cold ? cold : warm;
            server_down();
            if (!is_cold) server_up();
            for (int i = 0; i <= runs && status == 0; ++i) {
                for (const Program& p : programs) {
                    if (is_cold) {
                        server_down();
                        drop_from_cache(app);
                    }
                    const std::string shot_dir = std::string(is_cold ? "cold-" : "warm-") +
                                                 fs::path(p.exe).stem().string() + "-" +
                                                 std::to_string(i);
                    const auto s = start_up(p.exe, p.title, p.bare, shot_dir);
                    if (!s) {
                        std::fprintf(stderr,
                                     "wine: %s showed no window, or the screen never settled\n",
                                     p.exe);
                        status = 1;
                        break;
                    }
                    if (i > 0) (f.*p.figures).push_back(*s);
                }
            }
        }

        // The HUD: settings window, F8, the ready notice, then the HUD's pictures.
        std::vector<double> hud, hud_drawn;
        unsetenv("TCL_LIBRARY");
        server_down();
        if (!start_only) server_up();
        fs::create_directories(app / "Corvalen");
        for (int i = 0; i <= runs && status == 0 && !start_only; ++i) {
            std::ofstream(app / "Corvalen" / "Promt.txt", std::ios::binary)
                << "a lighthouse at dusk over a calm sea\na second prompt with more words\n";
            const pid_t pid = start({"wine", (app / "corvalen.exe").string()}, app);
            // F8 once the settings window has settled, as a user would press it.
            std::optional<Watch> w;
            const auto settled = watch(screen, "Corvalen - Settings", Clock::now(), true);
            const auto sw = screen.find("Corvalen - Settings");
            if (settled && sw) {
                xvfb.run({"xdotool", "windowactivate", "--sync", std::to_string(*sw)});
                pause_for(0.3);
                xvfb.run({"xdotool", "key", "F8"});
                const fs::path dir = shots.empty() ? fs::path()
                                                   : shots / ("hud-" + std::to_string(i));
                if (!dir.empty()) fs::create_directories(dir);
                // Timed from here; the HUD's map is then taken as the start.
                const auto t0 = Clock::now();
                w = watch(screen, "Corvalen - HUD", t0, true, dir);
                if (w) {
                    w->first_drawn -= w->shown;
                    w->last_change -= w->shown;
                }
            }
            if (!w && !shots.empty()) screen.grab(screen.whole(), false, shots / "no-hud.ppm");
            end(pid);
            for (int k = 0; k < 500 && screen.find("Corvalen - HUD"); ++k) pause_for(0.01);
            if (!w) {
                std::fprintf(stderr, "wine: the HUD did not show\n");
                status = 1;
                break;
            }
            if (i > 0) {
                hud.push_back(w->last_change);
                hud_drawn.push_back(w->first_drawn);
            }
        }
        server_down();

        if (status == 0 && !hud_only) {
            std::printf(
                "wine: start-up to the settings window's last frame (the last change of "
                "the screen before %.1f s without one), median of %d rounds\n",
                QUIET, runs);
            print_rows("warm", warm);
            print_rows("cold", cold);
        }
        if (status == 0 && !start_only) {
            auto row = [](const char* what, const std::vector<double>& v) {
                std::printf("  %-44s median %5.0f ms  (", what, median(v) * 1000);
                for (std::size_t i = 0; i < v.size(); ++i)
                    std::printf("%s%.0f", i ? " " : "", v[i] * 1000);
                std::printf(" ms)\n");
            };
            std::printf("wine: the HUD from its map, median of %d runs\n", runs);
            row("to its last undrawn (black) part gone", hud_drawn);
            row("to the last change of its pixels", hud);
        }
    }
    fs::remove_all(tmp, ec);
    return status;
}
