// A planned start end to end, on the wall clock: the real `corvalen --start-at HH:MM`
// (the minute after next, 20 to 80 s ahead) against the stand-in chat window. The HUD
// waits with its countdown running and nothing is typed; at the time the session runs
// by itself and sends the first prompt without a key pressed. It waits for real time,
// so it carries the label "slow".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x11_support.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;

// The window titled `title` (WM_NAME) anywhere below the root, if one is viewable.
std::optional<Window> window_titled(Display* d, const std::string& title) {
    std::optional<Window> found;
    std::function<void(Window)> walk = [&](Window w) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            if (XFetchName(d, kids[i], &name) && name) {
                if (title == name && XGetWindowAttributes(d, kids[i], &a) &&
                    a.map_state == IsViewable)
                    found = kids[i];
                XFree(name);
            }
            if (!found) walk(kids[i]);
        }
        if (kids) XFree(kids);
    };
    walk(DefaultRootWindow(d));
    return found;
}

// The pixels of a window as the screen shows them.
std::vector<unsigned long> grab(Display* d, Window w, int& height) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    height = a.height;
    std::vector<unsigned long> out;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) out.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return out;
}

TEST(StartAt, AMinuteAheadTheHudCountsDownThenTheFirstPromptGoesWithoutAKey) {
    const fs::path build = CORVALEN_BINARY_DIR;
    ASSERT_TRUE(fs::exists(build / "corvalen"));
    Xvfb x;
    TempDir dir;
    // The program in a folder of its own, so that its program folder is ours; its own
    // runtime folder, so that no other test's copy counts as the one running.
    fs::copy_file(build / "corvalen", dir / "corvalen");
    if (fs::is_directory(build / "resources"))
        fs::copy(build / "resources", dir / "resources", fs::copy_options::recursive);
    fs::create_directories(dir / "Corvalen");
    fs::create_directories(dir / "run");
    {
        std::ofstream(dir / "Corvalen" / "Promt.txt", std::ios::binary)
            << "A red fox crossing fresh snow at dawn\n"
               "A quiet harbour at night with lanterns\n";
    }
    DemoChat chat(x, dir, {"--geometry", "1280x900+0+0"});

    // The minute after next on the local clock, at least 20 s away.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int ahead = 60 - local.tm_sec;
    if (ahead < 20) ahead += 60;
    const std::time_t at = now + ahead;
    std::tm at_local{};
    localtime_r(&at, &at_local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &at_local);
    const auto planned = std::chrono::system_clock::from_time_t(at - at_local.tm_sec);

    x.spawn({"env", "XDG_RUNTIME_DIR=" + (dir / "run").string(), (dir / "corvalen").string(),
             "--start-at", hhmm});

    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    // Windows come and go while the tree is walked (the ready notice, the settings
    // window): a request on one that has just gone is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> hud;
    ASSERT_TRUE(
        wait_until([&] { return (hud = window_titled(d, "Corvalen - HUD")).has_value(); }, 20))
        << "no HUD: the start from the command line did not come";

    // Waiting: the expanded view, its countdown ticking, nothing typed.
    int height = 0;
    std::vector<unsigned long> first = grab(d, *hud, height);
    bool ticked = false;
    for (int i = 0; i < 30 && !ticked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int h = 0;
        const auto again = grab(d, *hud, h);
        ticked = h == height && again != first;
    }
    EXPECT_GT(height, 300) << "the expanded view while waiting";
    EXPECT_TRUE(ticked) << "the countdown did not move";
    EXPECT_TRUE(chat.find("message").empty()) << "typed before the time";
    EXPECT_TRUE(chat.find("key").empty());

    // At the time: the initial suffix command and the first prompt, no key pressed.
    ASSERT_TRUE(wait_until([&] { return chat.find("message").size() >= 2; }, ahead + 90.0))
        << read_bytes(dir / "chat.jsonl");
    EXPECT_GE(std::chrono::system_clock::now(), planned) << "sent before the time";
    const auto sent = chat.find("message");
    EXPECT_EQ(sent[0].value("command", ""), "/prefer suffix");
    EXPECT_EQ(sent[1].value("command", ""), "/imagine");
    EXPECT_EQ(sent[1].value("parameter", ""), "A red fox crossing fresh snow at dawn");
    EXPECT_FALSE(fs::exists(dir / "error_log.txt"));
    XCloseDisplay(d);
}

}  // namespace
}  // namespace corvalen::testing
