// The shipped program end to end: the real `corvalen` binary against the
// stand-in chat window (tools/demo-chat) on a private Xvfb, with openbox and
// without a window manager. F8 comes from another client (XTest) while the chat
// window has the keyboard focus, as a person's key press would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "core/prompts_manager.h"
#include "notification_bus.h"
#include "xvfb.h"
#include "temp_files.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool

extern char** environ;

namespace corvalen {
namespace {

using test::read_bytes;
using test::TempDir;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::string> file_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_bytes(p));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Started in cwd, its output into cwd/<log>. Its runtime folder (where the program
// claims its one running copy) is cwd/run: programs of other tests never meet it. Nor
// does it meet the desktop's session bus (its notices): only the one `bus` names, if any.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& log,
            const std::string& bus = {}) {
    const fs::path run = cwd / "run";
    fs::create_directories(run);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 &&
            std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("XDG_RUNTIME_DIR=" + run.string());
    if (!bus.empty()) env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = (cwd / log).string();
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// The X side of the test: finding, focusing and closing windows, reading geometry.
class XClient {
public:
    XClient() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("no display");
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XClient() { XCloseDisplay(dpy_); }

    std::string title(Window w) {
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string t;
        if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False,
                               utf8, &type, &format, &n, &after, &data) == Success &&
            data) {
            t.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
            if (!t.empty()) return t;
        }
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            t = name;
            XFree(name);
        }
        return t;
    }

    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
    }

    // Client windows (those with a title) anywhere below the root, viewable ones only.
    std::vector<Window> windows_titled(const std::string& wanted) {
        std::vector<Window> out;
        std::function<void(Window)> walk = [&](Window w) {
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return;
            for (unsigned i = 0; i < n; ++i) {
                if (viewable(kids[i]) && title(kids[i]) == wanted) out.push_back(kids[i]);
                walk(kids[i]);
            }
            if (kids) XFree(kids);
        };
        walk(DefaultRootWindow(dpy_));
        return out;
    }

    std::optional<Window> wait_window(const std::string& wanted, std::chrono::milliseconds limit,
                                      std::optional<Window> other_than = std::nullopt) {
        std::optional<Window> found;
        wait_for(
            [&] {
                for (Window w : windows_titled(wanted))
                    if (!other_than || w != *other_than) found = w;
                return found.has_value();
            },
            limit);
        return found;
    }

    // Root-relative rectangle of a window's client area.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Rect rect(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, w, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    Window focus() {
        Window w;
        int revert;
        XGetInputFocus(dpy_, &w, &revert);
        return w;
    }

    // The keyboard focus is on w or a window inside it.
    bool focus_within(Window w) {
        Window cur = focus();
        for (int guard = 0; guard < 64 && cur != 0 && cur != PointerRoot; ++guard) {
            if (cur == w) return true;
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy_, cur, &root, &parent, &kids, &n)) return false;
            if (kids) XFree(kids);
            if (cur == root) return false;
            cur = parent;
        }
        return false;
    }

    // A window manager's close: WM_DELETE_WINDOW through WM_PROTOCOLS.
    void request_close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

    // Root-window pixels of a rectangle, row-major RGB (24-bit TrueColor).
    std::vector<std::uint8_t> grab(const Rect& r) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width) * r.height * 3, 0);
        XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y,
                                static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                                AllPlanes, ZPixmap);
        if (!img) return out;
        std::size_t i = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                out[i++] = static_cast<std::uint8_t>((p >> 16) & 0xff);
                out[i++] = static_cast<std::uint8_t>((p >> 8) & 0xff);
                out[i++] = static_cast<std::uint8_t>(p & 0xff);
            }
        XDestroyImage(img);
        return out;
    }

    Display* display() { return dpy_; }

private:
    Display* dpy_;
};

struct Child {
    pid_t pid = -1;
    ~Child() { end(); }
    void end() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Waits for the process to exit by itself; its status, or nothing. A limit of 0
    // looks once.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto end_at = Clock::now() + limit;
        for (;;) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            if (Clock::now() >= end_at) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
};

// RGB of a PNG, or nothing when it is not width x height.
std::vector<std::uint8_t> read_png_rgb(const fs::path& file, int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.string().c_str());
    std::vector<std::uint8_t> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(s) == width && cairo_image_surface_get_height(s) == height) {
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
                out.push_back(static_cast<std::uint8_t>((p >> 16) & 0xff));
                out.push_back(static_cast<std::uint8_t>((p >> 8) & 0xff));
                out.push_back(static_cast<std::uint8_t>(p & 0xff));
            }
    }
    cairo_surface_destroy(s);
    return out;
}

std::vector<nlohmann::json> messages(const fs::path& transcript) {
    std::vector<nlohmann::json> out;
    for (const auto& line : file_lines(transcript)) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("type", "") == "message") out.push_back(j);
    }
    return out;
}

// Raw prompts as a user might leave them: a stray label, blank lines, a short
// line, uneven spaces. Cleaning keeps three prompts.
constexpr const char* RAW_PROMPTS =
    "Profile\n"
    "\n"
    "A red fox crossing fresh snow at dawn\n"
    "too short\n"
    "   A quiet   harbour at night with lanterns\n"
    "\n"
    "Mountains over a still lake in autumn light\n";

struct Variant {
    const char* name;
    bool window_manager;
};

class ProgramTest : public ::testing::TestWithParam<Variant> {};

TEST_P(ProgramTest, F8StartsFromAnyWindowAndTheSessionFeedsTheChat) {
    const fs::path build = CORVALEN_BINARY_DIR;
    ASSERT_TRUE(fs::exists(build / "corvalen"));
    ASSERT_TRUE(fs::exists(build / "demo-chat"));

    testing::XvfbOptions xo;
    xo.window_manager = GetParam().window_manager;
    testing::Xvfb xvfb(xo);
    XClient x;

    // The program in a folder of its own, so that its program folder is ours.
    TempDir dir;
    fs::copy_file(build / "corvalen", dir.path / "corvalen");
    if (fs::is_directory(build / "resources"))
        fs::copy(build / "resources", dir.path / "resources", fs::copy_options::recursive);
    const fs::path folder = dir.path / "Corvalen";
    const fs::path prompts = folder / "Promt.txt";
    fs::create_directories(folder);
    { std::ofstream(prompts, std::ios::binary) << RAW_PROMPTS; }

    // What cleaning makes of the file, by the program's own rules, on a copy.
    const fs::path reference = dir.path / "reference.txt";
    { std::ofstream(reference, std::ios::binary) << RAW_PROMPTS; }
    const int expected_count = static_cast<int>(prompts_manager::clean_prompts_file(reference));
    const std::vector<std::string> cleaned = file_lines(reference);
    ASSERT_EQ(cleaned.size(), static_cast<std::size_t>(expected_count));
    ASSERT_EQ(expected_count, 3);

    const fs::path transcript = dir.path / "transcript.jsonl";
    Child chat{spawn({(build / "demo-chat").string(), "--transcript", transcript.string(),
                      "--geometry", "1280x900+0+0"},
                     dir.path, "demo-chat.log")};
    ASSERT_GT(chat.pid, 0);
    const auto chat_win = x.wait_window("Discord", 20s);
    ASSERT_TRUE(chat_win) << "the chat window did not appear: "
                          << read_bytes(dir.path / "demo-chat.log");

    Child program{spawn({(dir.path / "corvalen").string()}, dir.path, "corvalen.log")};
    ASSERT_GT(program.pid, 0);
    const auto root = x.wait_window("Corvalen - Settings", 30s);
    ASSERT_TRUE(root) << "the settings window did not appear: "
                      << read_bytes(dir.path / "corvalen.log");
    EXPECT_TRUE(fs::exists(folder / "Promt.txt"));

    auto focus_chat = [&] {
        if (GetParam().window_manager)
            xvfb.run({"xdotool", "windowactivate", "--sync", std::to_string(*chat_win)});
        else
            xvfb.run({"xdotool", "windowfocus", "--sync", std::to_string(*chat_win)});
        return wait_for([&] { return x.focus() == *chat_win; }, 5s);
    };

    // F8 with the chat window focused: the start from the settings.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(focus_chat()) << "the chat window did not get the focus";
    ASSERT_EQ(xvfb.run({"xdotool", "key", "F8"}), 0);

    // The ready notice: a window of its own, titled "Corvalen", above the emptied root.
    const auto notice = x.wait_window("Corvalen", 5s, *root);
    ASSERT_TRUE(notice) << "no ready notice";
    // Drawn: something besides the page colour, and two grabs 100 ms apart agree
    // (the notice lives 3 s).
    XClient::Rect nr = x.rect(*notice);
    auto uniform = [](const std::vector<std::uint8_t>& px) {
        for (std::size_t i = 3; i < px.size(); ++i)
            if (px[i] != px[i % 3]) return false;
        return true;
    };
    std::vector<std::uint8_t> shown = x.grab(nr);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        nr = x.rect(*notice);
        auto again = x.grab(nr);
        if (again == shown && !uniform(shown)) break;
        shown = std::move(again);
    }
    EXPECT_EQ(x.title(*root), "Corvalen");
    // The file is cleaned at the start request.
    EXPECT_EQ(file_lines(prompts), cleaned);

    // Three seconds later: the HUD in the root window, the notice gone.
    ASSERT_TRUE(wait_for([&] { return x.title(*root) == "Corvalen - HUD"; }, 8s));
    EXPECT_FALSE(x.viewable(*notice) && x.title(*notice) == "Corvalen");
    ASSERT_TRUE(wait_for([&] { return x.rect(*root).height > 300; }, 5s))
        << "expanded while paused";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(messages(transcript).empty()) << "the session waits, paused, for F8";

    // F8 again, from the chat window: the session runs its initial suffix command
    // and its first prompt.
    ASSERT_TRUE(focus_chat());
    ASSERT_EQ(xvfb.run({"xdotool", "key", "F8"}), 0);
    ASSERT_TRUE(wait_for([&] { return messages(transcript).size() >= 2; }, 90s))
        << "transcript:\n"
        << read_bytes(transcript);
    const auto sent = messages(transcript);
    EXPECT_EQ(sent[0].value("command", ""), "/prefer suffix");
    const std::string suffix = sent[0].value("parameter", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(suffix, m, std::regex(R"(--c (\d+) --ar 16:9)"))) << suffix;
    EXPECT_GE(std::stoi(m[1]), 20);
    EXPECT_LE(std::stoi(m[1]), 35);
    EXPECT_EQ(sent[1].value("command", ""), "/imagine");
    EXPECT_EQ(sent[1].value("parameter", ""), cleaned[0]);
    // The prompt leaves the file once the chat window is seen to have taken it.
    EXPECT_TRUE(wait_for(
        [&] {
            return file_lines(prompts) ==
                   std::vector<std::string>(cleaned.begin() + 1, cleaned.end());
        },
        10s));
    EXPECT_TRUE(wait_for([&] { return x.rect(*root).height < 300; }, 5s))
        << "the mini bar while running";

    // F8 pauses: the HUD unfolds again.
    ASSERT_EQ(xvfb.run({"xdotool", "key", "F8"}), 0);
    EXPECT_TRUE(wait_for([&] { return x.rect(*root).height > 300; }, 5s)) << "paused again";

    // Closing the window ends the process at once, in the middle of the session.
    x.request_close(*root);
    const auto status = program.wait_exit(3s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(fs::exists(dir.path / "error_log.txt")) << read_bytes(dir.path / "error_log.txt");

    // The prompts file lost exactly the prompt that was sent.
    EXPECT_EQ(file_lines(prompts), std::vector<std::string>(cleaned.begin() + 1, cleaned.end()));
    EXPECT_EQ(messages(transcript).size(), 2u);

    // The notice showed the cleaned count: it matches, pixel for pixel, the notice
    // drawn for that count by the same code on the same display, and not the one
    // for another count.
    auto same_as = [&](int count) {
        const fs::path png = dir.path / ("notice-" + std::to_string(count) + ".png");
        if (xvfb.run({(build / "tools" / "shell-shot" / "shell-shot").string(), "--notice",
                      std::to_string(count), png.string()}) != 0)
            return false;
        return read_png_rgb(png, nr.width, nr.height) == shown;
    };
    EXPECT_TRUE(same_as(expected_count)) << "the notice did not show " << expected_count;
    EXPECT_FALSE(same_as(expected_count + 1));
}

// The fail-safe stops a running session: the mini bar stays in front and shows the
// stop in its red error line, and F8 no longer unfolds or resumes anything. The desktop's
// notification service (a stand-in on a private session bus) is told once, with the reason.
TEST_P(ProgramTest, FailSafeStopShowsInTheMiniBarAndNothingResumes) {
    const fs::path build = CORVALEN_BINARY_DIR;
    testing::XvfbOptions xo;
    xo.window_manager = GetParam().window_manager;
    testing::Xvfb xvfb(xo);
    XClient x;
    TempDir dir;
    fs::copy_file(build / "corvalen", dir.path / "corvalen");
    if (fs::is_directory(build / "resources"))
        fs::copy(build / "resources", dir.path / "resources", fs::copy_options::recursive);
    const fs::path folder = dir.path / "Corvalen";
    fs::create_directories(folder);
    { std::ofstream(folder / "Promt.txt", std::ios::binary) << RAW_PROMPTS; }
    const fs::path transcript = dir.path / "transcript.jsonl";
    Child chat{spawn({(build / "demo-chat").string(), "--transcript", transcript.string(),
                      "--geometry", "1280x900+0+0"},
                     dir.path, "demo-chat.log")};
    const auto chat_win = x.wait_window("Discord", 20s);
    ASSERT_TRUE(chat_win) << read_bytes(dir.path / "demo-chat.log");
    testing::SessionBus bus;
    testing::NotificationServer notifications(bus.address());
    Child program{
        spawn({(dir.path / "corvalen").string()}, dir.path, "corvalen.log", bus.address())};
    const auto root = x.wait_window("Corvalen - Settings", 30s);
    ASSERT_TRUE(root) << read_bytes(dir.path / "corvalen.log");
    auto focus_chat = [&] {
        if (GetParam().window_manager)
            xvfb.run({"xdotool", "windowactivate", "--sync", std::to_string(*chat_win)});
        else
            xvfb.run({"xdotool", "windowfocus", "--sync", std::to_string(*chat_win)});
        return wait_for([&] { return x.focus() == *chat_win; }, 5s);
    };
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(focus_chat());
    ASSERT_EQ(xvfb.run({"xdotool", "key", "F8"}), 0);
    ASSERT_TRUE(wait_for([&] { return x.title(*root) == "Corvalen - HUD"; }, 10s));
    ASSERT_TRUE(wait_for([&] { return x.rect(*root).height > 300; }, 5s));

    // Pixels of the danger colour (the mini bar's error line) in the HUD.
    auto danger_pixels = [&] {
        const auto px = x.grab(x.rect(*root));
        int n = 0;
        for (std::size_t i = 0; i + 2 < px.size(); i += 3)
            n += std::abs(px[i] - 0xff) < 40 && std::abs(px[i + 1] - 0x6b) < 40 &&
                 std::abs(px[i + 2] - 0x6b) < 40;
        return n;
    };

    // Run, and push the pointer into a corner before the first key of the initial suffix.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(focus_chat() || focus_chat());
    ASSERT_EQ(xvfb.run({"xdotool", "key", "F8", "mousemove", "0", "0"}), 0);
    ASSERT_TRUE(wait_for([&] { return x.rect(*root).height < 300; }, 5s))
        << "the mini bar while running";
    // Without a window manager nothing keeps the HUD above the chat window it raises:
    // its pixels are looked at only with one.
    const bool seen = GetParam().window_manager;
    if (seen) {
        EXPECT_TRUE(wait_for([&] { return danger_pixels() > 20; }, 10s))
            << "no stop shown in the mini bar";
    } else {
        std::this_thread::sleep_for(3s);
    }
    EXPECT_TRUE(messages(transcript).empty()) << read_bytes(transcript);

    // F8 changes nothing now: still the mini bar, still the stop, nothing sent.
    ASSERT_TRUE(focus_chat());
    ASSERT_EQ(xvfb.run({"xdotool", "mousemove", "400", "300", "key", "F8"}), 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(x.rect(*root).height, 300);
    if (seen) {
        EXPECT_GT(danger_pixels(), 20);
    }
    EXPECT_TRUE(messages(transcript).empty());
    EXPECT_EQ(file_lines(folder / "Promt.txt").size(), 3u) << "no prompt lost";
    // One notice of the stop, with its reason; F8 afterwards said nothing more.
    const auto told = notifications.wait_for(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].app_name, "Corvalen");
    EXPECT_EQ(told[0].summary, "Corvalen - Session stopped");
    EXPECT_EQ(told[0].body.rfind("Stopped: ", 0), 0u) << told[0].body;
    x.request_close(*root);
    EXPECT_TRUE(program.wait_exit(3s));
    EXPECT_EQ(notifications.calls().size(), 1u);
}

// The program copied into a folder of its own, so that its program folder is there.
fs::path stage_program(const TempDir& dir) {
    const fs::path build = CORVALEN_BINARY_DIR;
    fs::copy_file(build / "corvalen", dir.path / "corvalen");
    if (fs::is_directory(build / "resources"))
        fs::copy(build / "resources", dir.path / "resources", fs::copy_options::recursive);
    fs::create_directories(dir.path / "Corvalen");
    { std::ofstream(dir.path / "Corvalen" / "Promt.txt", std::ios::binary) << RAW_PROMPTS; }
    return dir.path / "corvalen";
}

// A second start while the first runs says so, brings the first one's window to the
// front (from behind another window) and ends; --version still answers; the first
// goes on. Once the first is killed, the next start runs.
TEST_P(ProgramTest, SecondStartBringsTheFirstForwardAndEnds) {
    const fs::path build = CORVALEN_BINARY_DIR;
    testing::XvfbOptions xo;
    xo.window_manager = GetParam().window_manager;
    testing::Xvfb xvfb(xo);
    XClient x;
    TempDir dir;
    const fs::path exe = stage_program(dir);
    Child chat{spawn({(build / "demo-chat").string(), "--transcript",
                      (dir.path / "transcript.jsonl").string(), "--geometry", "1280x900+0+0"},
                     dir.path, "demo-chat.log")};
    const auto chat_win = x.wait_window("Discord", 20s);
    ASSERT_TRUE(chat_win) << read_bytes(dir.path / "demo-chat.log");
    Child first{spawn({exe.string()}, dir.path, "first.log")};
    const auto root = x.wait_window("Corvalen - Settings", 30s);
    ASSERT_TRUE(root) << read_bytes(dir.path / "first.log");

    // The chat window in front, as when the user starts the program again.
    if (GetParam().window_manager)
        xvfb.run({"xdotool", "windowactivate", "--sync", std::to_string(*chat_win)});
    else
        xvfb.run({"xdotool", "windowfocus", "--sync", std::to_string(*chat_win)});
    ASSERT_TRUE(wait_for([&] { return x.focus_within(*chat_win); }, 5s));

    Child second{spawn({exe.string()}, dir.path, "second.log")};
    const auto status = second.wait_exit(20s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(read_bytes(dir.path / "second.log"),
              "Corvalen is already running: its window is brought to the front.\n");
    EXPECT_TRUE(wait_for([&] { return x.focus_within(*root); }, 5s))
        << "the first one's window did not come to the front";
    EXPECT_EQ(x.windows_titled("Corvalen - Settings").size(), 1u);
    EXPECT_FALSE(first.wait_exit(0ms)) << "the first one ended";

    Child version{spawn({exe.string(), "--version"}, dir.path, "version.log")};
    const auto v = version.wait_exit(20s);
    ASSERT_TRUE(v);
    EXPECT_TRUE(WIFEXITED(*v) && WEXITSTATUS(*v) == 0);
    EXPECT_EQ(read_bytes(dir.path / "version.log").rfind("Corvalen ", 0), 0u);

    // A first one that dies without a word leaves no claim behind.
    first.end();
    ASSERT_TRUE(wait_for([&] { return x.windows_titled("Corvalen - Settings").empty(); }, 10s));
    Child third{spawn({exe.string()}, dir.path, "third.log")};
    EXPECT_TRUE(x.wait_window("Corvalen - Settings", 30s)) << read_bytes(dir.path / "third.log");
    EXPECT_FALSE(third.wait_exit(0ms));
}

// Two started at the same moment: exactly one runs, the other says so and ends.
TEST_P(ProgramTest, TwoStartedTogetherExactlyOneRuns) {
    testing::XvfbOptions xo;
    xo.window_manager = GetParam().window_manager;
    testing::Xvfb xvfb(xo);
    XClient x;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const fs::path exe = stage_program(dir);
        Child a{spawn({exe.string()}, dir.path, "a.log")};
        Child b{spawn({exe.string()}, dir.path, "b.log")};
        ASSERT_TRUE(x.wait_window("Corvalen - Settings", 30s));
        // The one that does not run ends by itself; the other keeps its window.
        std::optional<int> a_status, b_status;
        ASSERT_TRUE(wait_for(
            [&] {
                if (!a_status) a_status = a.wait_exit(0ms);
                if (!b_status) b_status = b.wait_exit(0ms);
                return a_status.has_value() || b_status.has_value();
            },
            20s));
        std::this_thread::sleep_for(500ms);
        if (!a_status) a_status = a.wait_exit(0ms);
        if (!b_status) b_status = b.wait_exit(0ms);
        EXPECT_NE(a_status.has_value(), b_status.has_value()) << "exactly one must end";
        const std::optional<int>& ended = a_status ? a_status : b_status;
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
        const std::string said = read_bytes(dir.path / (a_status ? "a.log" : "b.log"));
        EXPECT_EQ(said.rfind("Corvalen is already running", 0), 0u) << said;
        EXPECT_EQ(x.windows_titled("Corvalen - Settings").size(), 1u);
        a.end();
        b.end();
        ASSERT_TRUE(wait_for([&] { return x.windows_titled("Corvalen - Settings").empty(); }, 10s));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ProgramTest,
                         ::testing::Values(Variant{"openbox", true}, Variant{"no_wm", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvalen
