// Keys go only into the chat window, under disturbances a desktop sees every day:
// another window activated through the window manager (once, and every 3 ms around
// the Enter), a full-screen window that grabs the keyboard, and a keyboard map
// reloaded by setxkbmap in the middle of a Cyrillic text. Other windows are plain X
// clients of this test that count every key press they receive.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "chat_page.h"
#include "core/automation.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "x11_support.h"
// Last: Xlib defines None, a name that gtest and the core use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvalen::testing {
namespace {

using platform::x11::X11Desktop;

// Another application's window, on a connection and a thread of its own: it counts
// the key presses it receives, and can grab the keyboard as lockers and full-screen
// menus do (then it is an unmanaged window over the whole screen).
class KeySink {
public:
    KeySink(const std::string& title, bool full_screen_grabber = false)
        : title_(title), grabber_(full_screen_grabber) {
        thread_ = std::thread([this] { loop(); });
        if (!wait_until([&] { return window_.load() != 0; }, 20))
            throw std::runtime_error("the key sink did not start");
    }
    ~KeySink() {
        quit_ = true;
        thread_.join();
    }
    Window window() const { return window_.load(); }
    int presses() const { return presses_.load(); }
    void grab(bool on) {
        want_grab_ = on;
        wait_until([&] { return grabbed_.load() == on; }, 10);
    }
    bool grabbed() const { return grabbed_.load(); }

private:
    void loop() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const int screen = DefaultScreen(d);
        XSetWindowAttributes a{};
        a.override_redirect = grabber_ ? True : False;
        a.background_pixel = BlackPixel(d, screen);
        a.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
        const int w = grabber_ ? DisplayWidth(d, screen) : 500;
        const int h = grabber_ ? DisplayHeight(d, screen) : 300;
        const Window win = XCreateWindow(d, DefaultRootWindow(d), grabber_ ? 0 : 200,
                                         grabber_ ? 0 : 150, w, h, 0, CopyFromParent, InputOutput,
                                         CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XStoreName(d, win, title_.c_str());
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title_.data()),
                        static_cast<int>(title_.size()));
        if (!grabber_) XMapRaised(d, win);
        XSync(d, False);
        window_ = win;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        while (!quit_) {
            if (want_grab_ != grabbed_) {
                if (want_grab_) {
                    XMapRaised(d, win);
                    XSync(d, False);
                    for (int i = 0; i < 200; ++i) {
                        if (XGrabKeyboard(d, win, True, GrabModeAsync, GrabModeAsync,
                                          CurrentTime) == GrabSuccess)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                } else {
                    XUngrabKeyboard(d, CurrentTime);
                    XUnmapWindow(d, win);
                }
                XSync(d, False);
                grabbed_ = want_grab_.load();
            }
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == KeyPress) ++presses_;
            }
            poll(&p, 1, 5);
        }
        XDestroyWindow(d, win);
        XCloseDisplay(d);
    }

    std::string title_;
    bool grabber_;
    std::thread thread_;
    std::atomic<Window> window_{0};
    std::atomic<int> presses_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> want_grab_{false};
    std::atomic<bool> grabbed_{false};
};

// Asks the window manager to activate windows, as pagers and task bars do: the
// given windows in turn, every `period`, while running.
class FocusThief {
public:
    FocusThief(std::vector<Window> windows, std::chrono::microseconds period)
        : windows_(std::move(windows)), period_(period) {
        thread_ = std::thread([this] { loop(); });
    }
    ~FocusThief() { stop(); }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int requests() const { return requests_.load(); }

private:
    void loop() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        for (std::size_t i = 0; !quit_; ++i) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = windows_[i % windows_.size()];
            ev.xclient.message_type = active;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            XFlush(d);
            ++requests_;
            std::this_thread::sleep_for(period_);
        }
        XCloseDisplay(d);
    }

    std::vector<Window> windows_;
    std::chrono::microseconds period_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<int> requests_{0};
};

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        x = std::make_unique<Xvfb>(XvfbOptions{.window_manager = true});
        ASSERT_TRUE(wait_for_window_manager(*x));
        chat = std::make_unique<DemoChat>(*x, dir,
                                          std::vector<std::string>{"--geometry", "1200x800+0+0"});
        desktop = std::make_shared<X11Desktop>();
        platform::set_desktop(desktop);
        ASSERT_TRUE(wait_until([&] { return automation::find_chat_window().has_value(); }));
        chat_window = automation::find_chat_window()->handle;
    }
    void TearDown() override { platform::set_desktop(nullptr); }

    bool chat_in_front() {
        return wait_until([&] {
            desktop->activate(chat_window);
            return desktop->active_window() == chat_window;
        });
    }
    std::size_t messages() { return chat->find("message").size(); }

    TempDir dir;
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<DemoChat> chat;
    std::shared_ptr<X11Desktop> desktop;
    platform::WindowHandle chat_window = 0;
};

// Another window activated while a prompt is typed, once at a random moment, or in
// turn with the chat window every 3 ms around the Enter: no key ever reaches it.
// A macro that lost the focus stops there, never pressing its Enter afterwards.
TEST_F(GuardTest, NoKeyReachesAWindowActivatedMidPromptNorInA3msLoopAroundTheEnter) {
    KeySink notes("Notes");
    std::mt19937 rng(7);
    int done = 0, stopped = 0;

    // One theft at a random moment of the prompt.
    for (int trial = 0; trial < 8; ++trial) {
        ASSERT_TRUE(chat_in_front());
        const auto delay = std::chrono::milliseconds(
            std::uniform_int_distribution<int>(50, 600)(rng));
        std::thread thief([&] {
            std::this_thread::sleep_for(delay);
            FocusThief once({notes.window()}, std::chrono::milliseconds(1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        const auto r = automation::send_prompt("a red fox in the snow at dawn", 0.3);
        thief.join();
        (r == automation::MacroResult::Done ? done : stopped) += 1;
        EXPECT_NE(r, automation::MacroResult::InputBlocked);
    }
    EXPECT_EQ(notes.presses(), 0);

    // The two windows activated in turn every 3 ms from the end of "/info" (typed about
    // 1.2 s after the macro begins) to after its two Enters (about 2 and 2.5 s).
    const std::size_t before = messages();
    int loop_done = 0;
    for (int trial = 0; trial < 10; ++trial) {
        ASSERT_TRUE(chat_in_front());
        std::unique_ptr<FocusThief> thief;
        std::thread starter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            thief = std::make_unique<FocusThief>(
                std::vector<Window>{notes.window(), static_cast<Window>(chat_window)},
                std::chrono::microseconds(3000));
        });
        const auto r = automation::send_info(1.0);
        starter.join();
        thief.reset();
        if (r == automation::MacroResult::Done) ++loop_done;
    }
    EXPECT_EQ(notes.presses(), 0);
    wait_until([&] { return messages() >= before + static_cast<std::size_t>(loop_done); }, 5);
    RecordProperty("single_theft_done", done);
    RecordProperty("single_theft_stopped", stopped);
    RecordProperty("loop_done", loop_done);
    std::printf(
        "focus thefts: once %d done / %d stopped, 3 ms loop %d of 10 done (%zu messages); "
        "keys in the other window: %d\n",
        done, stopped, loop_done, messages() - before, notes.presses());
}

// A full-screen window holding the keyboard (the focus stays on the chat window):
// input counts as blocked, a macro sends nothing to it, at its opening or mid-text,
// and once the grab ends the macro goes through.
TEST_F(GuardTest, AKeyboardGrabBlocksEveryKeyAndTheMacroGoesThroughOnceItEnds) {
    KeySink locker("Locker", true);
    ASSERT_TRUE(chat_in_front());
    EXPECT_EQ(desktop->input_block(), platform::InputBlock::Clear);

    locker.grab(true);
    ASSERT_TRUE(locker.grabbed());
    EXPECT_EQ(desktop->input_block(), platform::InputBlock::KeyboardGrabbed);
    EXPECT_EQ(automation::send_prompt("blocked at the opening", 0.1),
              automation::MacroResult::InputBlocked);
    locker.grab(false);
    EXPECT_EQ(desktop->input_block(), platform::InputBlock::Clear);

    // Mid-text.
    ASSERT_TRUE(chat_in_front());
    std::atomic<bool> finished{false};
    automation::MacroResult mid = automation::MacroResult::Done;
    std::thread typer([&] {
        mid = automation::send_prompt("a long prompt typed while a locker comes up over it", 1.0);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // mid-prompt
    locker.grab(true);
    typer.join();
    EXPECT_EQ(mid, automation::MacroResult::InputBlocked);
    EXPECT_EQ(locker.presses(), 0);
    locker.grab(false);

    const std::size_t before = messages();
    ASSERT_TRUE(chat_in_front());
    EXPECT_EQ(automation::send_prompt("after the grab", 0.1), automation::MacroResult::Done);
    ASSERT_TRUE(wait_until([&] { return messages() > before; }));
    // (The stopped prompt's text is still in the box before it.)
    const std::string last = chat->find("message").back()["text"];
    EXPECT_EQ(last.substr(last.size() - 14), "after the grab");
    EXPECT_EQ(locker.presses(), 0);
}

// The X server's screen saver, on: input counts as blocked (a locked screen), and
// nothing is typed until it is off again.
TEST_F(GuardTest, AScreenSaverThatIsOnBlocksInput) {
    ASSERT_TRUE(chat_in_front());
    ASSERT_EQ(x->run({"xset", "s", "activate"}), 0);
    EXPECT_TRUE(wait_until(
        [&] { return desktop->input_block() == platform::InputBlock::ScreenLocked; }, 5));
    const std::size_t before = messages();
    EXPECT_EQ(automation::send_prompt("under the screen saver", 0.1),
              automation::MacroResult::InputBlocked);
    ASSERT_EQ(x->run({"xset", "s", "reset"}), 0);
    EXPECT_TRUE(
        wait_until([&] { return desktop->input_block() == platform::InputBlock::Clear; }, 5));
    ASSERT_TRUE(chat_in_front());
    EXPECT_EQ(automation::send_prompt("after the screen saver", 0.1),
              automation::MacroResult::Done);
    ASSERT_TRUE(wait_until([&] { return messages() > before; }));
    EXPECT_EQ(chat->find("message").back()["text"], "/imagine after the screen saver");
}

// setxkbmap reloads the keyboard map while a Cyrillic text (keys lent for every
// letter under us) is typed, and once to another layout: the text arrives exactly.
TEST_F(GuardTest, AKeyboardMapReloadMidTextLeavesTheTextExact) {
    ASSERT_EQ(x->run({"setxkbmap", "-layout", "us"}), 0);
    ASSERT_TRUE(chat_in_front());
    const std::string text =
        "Рыжая лиса на снегу, утренний свет 42, высокая детализация; zy Yz. "
        "Старый маяк над морем, чайки и туман, мягкий свет заката — 1987.";
    std::atomic<bool> typing{true};
    std::thread typer([&] {
        automation::InputGuard guard(chat_window);
        automation::human_type(text, 0.5);
        typing = false;
    });
    const char* layouts[] = {"us", "de", "us"};
    for (const char* layout : layouts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (!typing) break;
        EXPECT_EQ(x->run({"setxkbmap", "-layout", layout}), 0);
    }
    typer.join();
    const std::size_t before = messages();
    desktop->key_press(platform::Key::Enter);
    desktop->key_release(platform::Key::Enter);
    ASSERT_TRUE(wait_until([&] { return messages() > before; }, 20));
    EXPECT_EQ(chat->find("message").back()["text"], text);
}

// The same against Chromium, the chat client's engine, which takes a changed keyboard
// map only some time after the change: every key goes through the checks (with their
// grab focus events), setxkbmap reloads the map twice mid-text, and the page receives
// the text exactly, with no other key than Tab and Enter.
TEST(GuardChromium, ChecksAroundEveryKeyAndAMapReloadLeaveTheTextExact) {
    if (!chromium_available()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    Xvfb x({.window_manager = true});
    ASSERT_TRUE(wait_for_window_manager(x));
    ASSERT_EQ(x.run({"setxkbmap", "-layout", "us"}), 0);
    TempDir dir;
    ChatPage page(x, dir.path);
    ASSERT_TRUE(wait_until([&] { return page.ready() > 0; }, 120))
        << "chromium did not load the page";
    auto desk = std::make_shared<X11Desktop>();
    platform::set_desktop(desk);
    const auto chat = ChatPage::window_on(*desk);
    ASSERT_TRUE(chat.has_value());
    ASSERT_TRUE(wait_until([&] { return desk->activate(chat->handle); }, 60));
    ASSERT_TRUE(wait_until([&] { return page.focused() > 0; }, 60));

    const std::string text =
        "Рыжая лиса на снегу, утренний свет 42, высокая детализация; a quiet harbour. "
        "Старый маяк над морем, чайки и туман, мягкий свет заката — 1987, café naïve.";
    std::atomic<bool> typing{true};
    std::thread typer([&] {
        automation::InputGuard guard(chat->handle);
        automation::send_key(platform::Key::Tab);
        automation::human_type(text, 0.5);
        automation::send_key(platform::Key::Enter);
        typing = false;
    });
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        if (!typing) break;
        EXPECT_EQ(x.run({"setxkbmap", "-layout", "us"}), 0);
    }
    typer.join();
    ASSERT_TRUE(wait_until([&] { return !page.sent().empty(); }, 60));
    EXPECT_EQ(page.sent().front(), text);
    EXPECT_EQ(page.keys(), (std::vector<std::string>{"Tab", "Enter"}));
    platform::set_desktop(nullptr);
}

}  // namespace
}  // namespace corvalen::testing
