// Start-up cost of the program next to two bare Tk windows, measured in one run
// on a private Xvfb (no window manager): the time from exec to the first window
// being mapped (Corvalen's settings window, the bare program's toplevel), and the
// memory of the process: its peak resident set (VmHWM) at the map and a second
// later, its proportional set size (PSS) a second later, and that memory by
// mapping (each library, the program, the heap). The bare windows: an empty
// toplevel, and one showing a line of text in the font the program uses (text
// alone costs fonts, fontconfig and Xft).
//
// Each program gets its own copy in a temporary folder (Corvalen keeps its
// program folder beside the executable). The runs alternate between the
// programs; one warm-up run of each is left out. Figures are medians. A second
// argument names another build of the program to measure beside this one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"
#include "xvfb.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Memory of one mapping (or of all), KiB.
struct Use {
    double rss = 0;
    double pss = 0;
};

struct Sample {
    double seconds = 0;
    double peak_rss_at_map_kib = 0;  // VmHWM when the window was mapped
    double peak_rss_kib = 0;         // VmHWM a second later
    double pss_kib = 0;              // PSS a second later
    std::map<std::string, Use> by_mapping_at_map;
    std::map<std::string, Use> by_mapping;  // a second later
};

// A field of /proc/<pid>/status ("VmHWM"), KiB; 0 when it cannot be read.
double status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    }
    return 0;
}

// The name a mapping is counted under: a file's name without its version
// ("libcairo.so"), "[heap]", "[stack]", or "[anon]" for anonymous memory.
std::string mapping_name(const std::string& path) {
    if (path.empty()) return "[anon]";
    if (path[0] == '[') return path.rfind("[stack", 0) == 0 ? "[stack]" : path;
    std::string name = fs::path(path).filename().string();
    if (const auto so = name.find(".so"); so != std::string::npos) name.resize(so + 3);
    return name;
}

// Resident and proportional memory by mapping, from /proc/<pid>/smaps.
std::map<std::string, Use> memory_by_mapping(pid_t pid) {
    std::map<std::string, Use> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, current = "[anon]";
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto colon = line.find(':');
        const bool field = colon != std::string::npos && line.find(' ') > colon &&
                           line.find('-') > colon;
        if (!field) {
            // "start-end perms offset dev inode   path"
            std::istringstream words(line);
            std::string range, perms, offset, dev, inode, path;
            words >> range >> perms >> offset >> dev >> inode;
            std::getline(words, path);
            path.erase(0, path.find_first_not_of(' '));
            current = mapping_name(path);
        } else if (line.rfind("Rss:", 0) == 0) {
            out[current].rss += std::atof(line.c_str() + 4);
        } else if (line.rfind("Pss:", 0) == 0) {
            out[current].pss += std::atof(line.c_str() + 4);
        }
    }
    return out;
}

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

// Runs `exe` (with `arg` unless empty) and waits until a top-level window titled
// `title` is mapped; the memory is read then and a second later.
std::optional<Sample> measure(const fs::path& exe, const std::string& title,
                              const std::string& arg = "") {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    XSetErrorHandler(ignore_x_errors);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const std::string path = exe.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    if (!arg.empty()) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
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
    Sample sample;
    if (mapped) {
        sample.seconds = *mapped;
        sample.peak_rss_at_map_kib = status_kib(pid, "VmHWM");
        sample.by_mapping_at_map = memory_by_mapping(pid);
        // What the program holds once it has settled (timers, idle drawing).
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sample.peak_rss_kib = status_kib(pid, "VmHWM");
        sample.by_mapping = memory_by_mapping(pid);
        for (const auto& [name, use] : sample.by_mapping) sample.pss_kib += use.pss;
    }
    XCloseDisplay(dpy);

    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!mapped) return std::nullopt;
    return sample;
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

// The medians of a program's runs.
struct Figures {
    std::vector<Sample> runs;
    double med(double Sample::*field) const {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(r.*field);
        return median(v);
    }
    Use mapping(const std::string& name, bool at_map = false) const {
        std::vector<double> rss, pss;
        for (const auto& r : runs) {
            const auto& m = at_map ? r.by_mapping_at_map : r.by_mapping;
            const auto it = m.find(name);
            rss.push_back(it == m.end() ? 0 : it->second.rss);
            pss.push_back(it == m.end() ? 0 : it->second.pss);
        }
        return {median(rss), median(pss)};
    }
};

void print_row(const char* name, const Figures& f) {
    std::printf("  %-28s %8.1f ms %8.1f %8.1f %8.1f MiB\n", name, f.med(&Sample::seconds) * 1000,
                f.med(&Sample::peak_rss_at_map_kib) / 1024, f.med(&Sample::peak_rss_kib) / 1024,
                f.med(&Sample::pss_kib) / 1024);
}

void print_ratio(const char* name, const Figures& a, const Figures& b) {
    auto r = [&](double Sample::*field) { return a.med(field) / b.med(field); };
    std::printf("  %-28s %8.2fx    %8.2fx %8.2fx %8.2fx\n", name, r(&Sample::seconds),
                r(&Sample::peak_rss_at_map_kib), r(&Sample::peak_rss_kib), r(&Sample::pss_kib));
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // A second build of the program to set beside this one (another commit's), if given.
    const fs::path other_src = argc > 2 ? fs::path(argv[2]) : fs::path();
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
    const fs::path other = other_src.empty() ? fs::path() : stage(other_src, tmp / "other");
    const fs::path bare = stage(bare_src, tmp / "bare");
    // A runtime folder of its own: a Corvalen the user runs meanwhile holds the
    // one-copy claim in theirs.
    fs::create_directories(tmp / "run");
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);

    int status = 0;
    {
        corvalen::testing::Xvfb xvfb;
        Figures c, b, l, o;
        for (int i = 0; i <= runs; ++i) {
            const auto cs = measure(corvalen, "Corvalen - Settings");
            std::optional<Sample> os;
            if (!other.empty()) os = measure(other, "Corvalen - Settings");
            const auto bs = measure(bare, "Bare Tk");
            const auto ls = measure(bare, "Bare Tk", "label");
            if (!cs || !bs || !ls) {
                std::fprintf(stderr,
                             "a window did not appear (corvalen: %s, bare-tk: %s, with a label: "
                             "%s)\n",
                             cs ? "ok" : "no", bs ? "ok" : "no", ls ? "ok" : "no");
                status = 1;
                break;
            }
            if (i == 0) continue;  // warm-up
            c.runs.push_back(*cs);
            if (os) o.runs.push_back(*os);
            b.runs.push_back(*bs);
            l.runs.push_back(*ls);
        }
        if (status == 0) {
            std::printf("startup: exec to first window mapped, median of %d runs (Xvfb, no WM)\n",
                        runs);
            std::printf("  %-28s %11s %8s %8s %8s\n", "", "time", "RSS map", "RSS +1s", "PSS +1s");
            print_row("corvalen (settings window)", c);
            print_row("bare Tk window", b);
            print_row("bare Tk window with a label", l);
            print_ratio("ratio to the bare window", c, b);
            print_ratio("ratio to the one with a label", c, l);
            if (!o.runs.empty()) {
                print_row("the other build", o);
                print_ratio("this build to the other", c, o);
            }
            // The aims, in the same run: the time about that of the bare window; the
            // peak memory a second after the map within 1.5x of it (1.3x as a
            // stretch), and within 1.3x of the bare window showing text.
            const double to_bare = c.med(&Sample::peak_rss_kib) / b.med(&Sample::peak_rss_kib);
            const double to_label = c.med(&Sample::peak_rss_kib) / l.med(&Sample::peak_rss_kib);
            std::printf(
                "  peak RSS within 1.5x of bare Tk: %s (1.3x: %s); within 1.3x with a "
                "label: %s\n",
                to_bare <= 1.5 ? "yes" : "no", to_bare <= 1.3 ? "yes" : "no",
                to_label <= 1.3 ? "yes" : "no");

            // By mapping, a second after the map: where the program's memory goes
            // beyond the bare window with a label, largest first.
            std::vector<std::string> names;
            for (const Figures* f : {&c, &l})
                for (const auto& r : f->runs)
                    for (const auto& [name, use] : r.by_mapping)
                        if (std::find(names.begin(), names.end(), name) == names.end())
                            names.push_back(name);
            auto extra = [&](const std::string& n) { return c.mapping(n).rss - l.mapping(n).rss; };
            std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
                return extra(x) > extra(y);
            });
            std::printf(
                "  by mapping, MiB      corvalen RSS at map / a second later / PSS;"
                " bare with a label RSS / PSS; RSS more\n");
            for (const auto& n : names) {
                const Use cm = c.mapping(n, true), cu = c.mapping(n), lu = l.mapping(n);
                if (std::abs(cu.rss - lu.rss) < 64 && std::abs(cu.pss - lu.pss) < 64 &&
                    std::abs(cm.rss - lu.rss) < 64)
                    continue;
                std::printf("    %-22s %7.2f %7.2f %7.2f    %7.2f %7.2f   %+7.2f\n", n.c_str(),
                            cm.rss / 1024, cu.rss / 1024, cu.pss / 1024, lu.rss / 1024,
                            lu.pss / 1024, (cu.rss - lu.rss) / 1024);
            }
        }
    }
    return status;
}
