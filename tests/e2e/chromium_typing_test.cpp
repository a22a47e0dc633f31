// Typing into Chromium, the engine of the desktop chat client: a corpus of
// characters on and off each keyboard layout, typed by the real X11 backend
// through the automation layer into a contenteditable chat box, must be sent
// byte for byte; control characters and non-characters are left out (a vertical
// tab is a space); Tab and Enter arrive without a Shift the user holds; the
// keyboard's group and modifiers after the typing are those before it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "chat_page.h"
#include "cpu_load.h"
#include "core/automation.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keyboard.h"
#include "text.h"
#include "typing_layouts.h"
#include "x11_support.h"
#include "xvfb.h"

// Xlib last: its macros (None, Bool) clash with names in the headers above.
#include <X11/XKBlib.h>

namespace corvalen::testing {
namespace {

using platform::x11::X11Desktop;

// Letters and signs of every layout under test, and many on none of them: more
// characters outside a layout than there are spare keycodes.
std::u32string corpus() {
    std::u32string s = U"A red fox — café Жук [$x] {y} @home ~z | ß 😀 日本 ";
    auto range = [&](char32_t a, char32_t b) {
        for (char32_t c = a; c <= b; ++c) s += c;
    };
    range(0x21, 0x7E);
    s += U' ';
    range(0xA1, 0xFF);
    range(0x100, 0x17F);
    range(0x3B1, 0x3C9);
    s += U" Рыжая лиса на снегу, утренний свет, высокая детализация ";
    range(0x410, 0x44F);
    s += U"ёЁ —–‘’“”„…€№ ";
    range(0x4E00, 0x4E1F);
    s += U" 👍🎨🚀😀 Grüße aus Köln; façade élève. £€£€ done.";
    return s;
}

struct KeyboardState {
    int group = 0;
    unsigned int base = 0, latched = 0, locked = 0;
    bool operator==(const KeyboardState&) const = default;
};

void PrintTo(const KeyboardState& k, std::ostream* os) {
    *os << "group " << k.group << ", base mods " << k.base << ", latched " << k.latched
        << ", locked " << k.locked;
}

KeyboardState keyboard_state(Display* d) {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    return {st.group, st.base_mods, st.latched_mods, st.locked_mods};
}

using Case = typing_layouts::Layout;

class ChromiumTypingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChromiumTypingTest, CorpusArrivesByteForByteAndTheKeyboardIsLeftAsItWas) {
    if (!chromium_available()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
    }
    const Case& c = GetParam();
    setenv("LC_ALL", "C.UTF-8", 1);
    Xvfb x({.window_manager = true});
    ASSERT_TRUE(wait_for_window_manager(x));
    ASSERT_EQ(x.run({"setxkbmap", "-layout", c.layout}), 0);
    TempDir dir;
    ChatPage page(x, dir.path);
    ASSERT_TRUE(wait_until([&] { return page.ready() > 0; }, 120))
        << "chromium did not load the page";

    auto desk = std::make_shared<X11Desktop>();
    platform::set_desktop(desk);
    const auto chat = ChatPage::window_on(*desk);
    ASSERT_TRUE(chat.has_value());
    ASSERT_TRUE(wait_until([&] { return desk->activate(chat->handle); }, 60));
    ASSERT_TRUE(wait_until([&] { return page.focused() > 0; }, 60))
        << "the chat box never had the focus";
    if (c.group > 0) {
        ASSERT_TRUE(desk->request_layout(0, 0x04190419));
        ASSERT_EQ(desk->keyboard_layout(0), 0x04190419u);
    }
    if (c.hold_shift) {
        ASSERT_EQ(x.run({"xdotool", "keydown", "Shift_L"}), 0);
    }

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const KeyboardState before = keyboard_state(d);
    if (c.hold_shift) {
        EXPECT_NE(before.base & ShiftMask, 0u);
    }

    const std::u32string text = corpus();
    // What is not text goes in too, and must be left out: ESC, BS, NUL, DEL, a C1
    // control and non-characters; a vertical tab arrives as the space it stands for.
    std::string typed =
        "\x1b"
        "\b\v";
    typed += '\0';
    typed += "\x7f";
    typed += text::encode_utf8(text.substr(0, 20));
    typed += text::encode_utf8(U"\u0085\uFFFF\uFDD0\U0010FFFE");
    typed += text::encode_utf8(text.substr(20));
    const std::string expected = " " + text::encode_utf8(text);

    // The program's own path: the automation layer's typing, at a quick pace.
    automation::send_key(platform::Key::Tab);
    automation::human_type(typed, 0.2);
    automation::send_key(platform::Key::Enter);
    const KeyboardState after = keyboard_state(d);

    ASSERT_TRUE(wait_until([&] { return !page.sent().empty(); }, 120)) << [&] {
        std::string all;
        for (auto& k : page.keys()) all += "'" + k + "' ";
        return "keys seen: " + all;
    }();
    if (c.hold_shift) x.run({"xdotool", "keyup", "Shift_L"});
    const std::string got = page.sent().front();
    std::size_t first = 0;
    while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(first, expected.size())
        << "first difference at byte " << first << ": got \""
        << got.substr(first > 12 ? first - 12 : 0, 40) << "\" expected \""
        << expected.substr(first > 12 ? first - 12 : 0, 40) << "\"";
    EXPECT_EQ(page.keys(), (std::vector<std::string>{"Tab", "Enter"}));
    EXPECT_EQ(after, before);
    const auto stats = desk->typing_stats();
    RecordProperty("remaps", std::to_string(stats.remaps));
    RecordProperty("map_changes", std::to_string(stats.map_changes));
    XCloseDisplay(d);
    platform::set_desktop(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChromiumTypingTest,
                         ::testing::Values(typing_layouts::US, typing_layouts::DE,
                                           typing_layouts::FR, typing_layouts::RU,
                                           typing_layouts::US_RU_IN_US_GROUP,
                                           typing_layouts::US_RU_IN_RU_GROUP,
                                           typing_layouts::US_HELD_SHIFT,
                                           typing_layouts::DE_HELD_SHIFT),
                         [](const auto& p) { return std::string(p.param.name); });

// Text off the layout at the pace of a session, while every core is busy: the keys
// are lent ahead in the gaps, each is pressed only once the browser has taken it,
// and every text arrives whole. Cyrillic and CJK with more different characters
// than there are spare keycodes, so that keycodes are lent again and again.
TEST(ChromiumTyping, TextOffTheLayoutArrivesWholeOnABusyMachine) {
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
    const std::optional<platform::WindowInfo> chat = ChatPage::window_on(*desk);
    ASSERT_TRUE(chat) << "no chat page window";
    ASSERT_TRUE(wait_until([&] { return desk->activate(chat->handle); }, 60));
    ASSERT_TRUE(wait_until([&] { return page.focused() > 0; }, 60))
        << "the chat box never had the focus";

    auto cycle = [](const std::u32string& words, std::size_t n) {
        std::u32string out;
        while (out.size() < n) out += words;
        out.resize(n);
        return out;
    };
    const std::u32string texts[] = {
        cycle(U"Рыжая лиса на снегу, утренний свет, высокая детализация, Щука и Ёж ", 240),
        cycle(U"夕暮れの港に静かな光、木の舟と霧の山々。古い石畳の路地を歩く猫、桜の花びら。", 160),
    };
    std::vector<std::string> typed;
    {
        CpuLoad load;
        for (const auto& text : texts) {
            typed.push_back(text::encode_utf8(text));
            automation::InputGuard guard(chat->handle);
            automation::human_type(typed.back(), 0.8);
            automation::send_key(platform::Key::Enter);
        }
    }
    ASSERT_TRUE(wait_until([&] { return page.sent().size() >= typed.size(); }, 120));
    const auto sent = page.sent();
    for (std::size_t i = 0; i < typed.size(); ++i) {
        std::size_t first = 0;
        while (first < sent[i].size() && first < typed[i].size() &&
               sent[i][first] == typed[i][first])
            ++first;
        EXPECT_EQ(sent[i], typed[i]) << "text " << i << " first differs at byte " << first;
    }
    platform::set_desktop(nullptr);
}

// A browser that reads its events late (stopped here, as a busy machine stalls it)
// reads a press with the keyboard map it holds by then: the keycode lent for the
// character must keep its meaning until the browser has read the press, whether
// the keycode is given back or lent to another character meanwhile.
struct LateCase {
    const char* name;
    bool lend_again;  // the keycode is lent to other characters, else given back
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class ChromiumLateReadTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(ChromiumLateReadTest, APressReadLateKeepsItsCharacter) {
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
    const auto chat = ChatPage::window_on(*desk);
    ASSERT_TRUE(chat.has_value());
    ASSERT_TRUE(wait_until([&] { return desk->activate(chat->handle); }, 60));
    ASSERT_TRUE(wait_until([&] { return page.focused() > 0; }, 60))
        << "the chat box never had the focus";

    ASSERT_EQ(desk->lend_keys(U"\u03B1"), 1u);
    std::this_thread::sleep_for(std::chrono::duration<double>(desk->keymap_settle_seconds()));
    ASSERT_EQ(kill(page.pid(), SIGSTOP), 0);
    // The browser goes on well after the keycode's hold is over.
    const auto hold = std::chrono::milliseconds(platform::x11::Keyboard::KEY_REUSE_HOLD_MS);
    std::thread resume([&] {
        std::this_thread::sleep_for(hold + std::chrono::milliseconds(1000));
        kill(page.pid(), SIGCONT);
    });
    desk->type_char(U'\u03B1');
    std::this_thread::sleep_for(hold + std::chrono::milliseconds(300));
    if (GetParam().lend_again) {
        // More characters than there are spare keycodes: every keycode is lent anew.
        std::u32string others;
        for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) others += c;
        desk->lend_keys(others);
    } else {
        desk->end_typing();
    }
    resume.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    desk->key_press(platform::Key::Enter);
    desk->key_release(platform::Key::Enter);
    desk->end_typing();
    ASSERT_TRUE(wait_until([&] { return !page.sent().empty(); }, 60));
    EXPECT_EQ(page.sent().front(), "\u03B1");
}

INSTANTIATE_TEST_SUITE_P(Keycodes, ChromiumLateReadTest,
                         ::testing::Values(LateCase{"given_back", false},
                                           LateCase{"lent_again", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvalen::testing
