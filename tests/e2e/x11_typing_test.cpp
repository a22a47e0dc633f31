// Typing exactness: a corpus of every kind of character typed into a real
// terminal (xterm running `cat` into a file, raw mode) under several keyboard
// layouts, with and without a window manager and a held Shift, must come out
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/automation.h"
#include "platform/x11/x11_desktop.h"
#include "text.h"
#include "typing_layouts.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using platform::x11::X11Desktop;

// ASCII, Latin-1, Latin Extended, Greek, Cyrillic, punctuation, CJK, emoji: some
// on keys of every layout, some only in another group, many on no key at all.
std::u32string corpus(int cjk = 500) {
    std::u32string s;
    auto range = [&](char32_t a, char32_t b) {
        for (char32_t c = a; c <= b; ++c) s += c;
    };
    range(0x20, 0x7E);
    range(0xA0, 0xFF);
    range(0x100, 0x24F);
    range(0x391, 0x3A1);
    range(0x3A3, 0x3A9);
    range(0x3B1, 0x3C9);
    range(0x400, 0x45F);
    s += U"—–‘’“”„…€‹›•№";
    // Words typed the way prompts are: letters of one script in a row.
    for (int i = 0; i < 6; ++i)
        s +=
            U" Hello, World! A quiet harbour at dawn, soft light over wooden boats --ar 16:9 --c 25;"
            U" Grüße aus Köln; façade élève; Привет, мир! Καλημέρα.";
    range(0x4E00, 0x4E00 + static_cast<char32_t>(cjk) - 1);
    range(0x1F600, 0x1F64F);
    s += U"👍🎨🚀 done.";
    return s;
}

struct Case : typing_layouts::Layout {
    bool window_manager;
    bool direct = false;  // type_char one by one instead of the automation's typing
};

// A layout of the shared table under another name.
constexpr typing_layouts::Layout renamed(typing_layouts::Layout l, const char* name) {
    l.name = name;
    return l;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TypingTest : public ::testing::TestWithParam<Case> {};

TEST_P(TypingTest, CorpusArrivesByteForByte) {
    const Case& c = GetParam();
    // Under a window manager every remap costs it a regrab, and remaps are paced
    // for it: fewer characters outside the layout there.
    const std::u32string text = corpus(c.window_manager ? 100 : 500);
    if (!c.window_manager) {
        ASSERT_GE(text.size(), 2000u);
    }
    std::string expected = text::encode_utf8(text);

    setenv("LC_ALL", "C.UTF-8", 1);
    Xvfb x({.window_manager = c.window_manager});
    if (c.window_manager) {
        ASSERT_TRUE(wait_for_window_manager(x));
    }
    TempDir dir;
    const auto out = dir / "typed.txt";
    ASSERT_EQ(x.run({"setxkbmap", "-layout", c.layout}), 0);
    x.spawn({"xterm", "-T", "Discord", "-u8", "-geometry", "100x30+0+0", "-e", "sh", "-c",
             "stty raw -echo; exec cat > '" + out.string() + "'"});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(out); }, 20))
        << "xterm did not start";

    X11Desktop d;
    std::optional<platform::WindowInfo> term;
    ASSERT_TRUE(wait_until([&] {
        for (auto& w : d.list_windows())
            if (w.title == "Discord") term = w;
        return term.has_value();
    })) <<
        [&] {
            std::string all;
            for (auto& w : d.list_windows()) all += "'" + w.title + "' ";
            return all;
        }();
    ASSERT_TRUE(d.activate(term->handle));
    if (c.group > 0) {
        ASSERT_TRUE(d.request_layout(0, 0x04190419));
        ASSERT_EQ(d.keyboard_layout(0), 0x04190419u);
    }
    std::string prefix;
    if (c.hold_shift) {
        ASSERT_EQ(x.run({"xdotool", "keydown", "Shift_L"}), 0);
        // Proof that Shift is held: a plain key press from another client is shifted.
        ASSERT_EQ(x.run({"xdotool", "key", "a"}), 0);
        prefix = "A";
    }

    expected = prefix + expected;
    // Typed as prompts are: texts of a few hundred characters, each ended. The
    // program's typing lends keys a stretch ahead (here without the human gaps);
    // one case types character by character, each off-layout character then
    // getting its key on its own.
    if (c.direct) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            d.type_char(text[i]);
            if (i % 300 == 299) d.end_typing();
        }
        d.end_typing();
    } else {
        auto shared = std::shared_ptr<X11Desktop>(&d, [](X11Desktop*) {});
        platform::set_desktop(shared);
        for (std::size_t i = 0; i < text.size(); i += 300)
            automation::human_type(text::encode_utf8(text.substr(i, 300)), 0.0);
        platform::set_desktop(nullptr);
    }
    if (c.hold_shift) x.run({"xdotool", "keyup", "Shift_L"});

    // Until everything arrived, or nothing more arrives for a few seconds.
    std::uintmax_t last = 0;
    auto last_change = std::chrono::steady_clock::now();
    wait_until(
        [&] {
            const auto size = std::filesystem::file_size(out);
            if (size != last) {
                last = size;
                last_change = std::chrono::steady_clock::now();
            }
            return size >= expected.size() ||
                   std::chrono::steady_clock::now() - last_change > std::chrono::seconds(5);
        },
        120);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string got = read_bytes(out);
    std::size_t first = 0;
    while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(first, expected.size())
        << "first difference at byte " << first << ": got \""
        << got.substr(first > 12 ? first - 12 : 0, 40) << "\" expected \""
        << expected.substr(first > 12 ? first - 12 : 0, 40) << "\"";
    const auto stats = d.typing_stats();
    EXPECT_EQ(stats.taps, static_cast<long>(text.size()));
    // Every borrowed keycode was given back, and only characters that no key
    // carries were remapped: far fewer remaps than characters.
    EXPECT_LE(stats.restores, stats.remaps);
    EXPECT_LT(stats.remaps, static_cast<long>(text.size()));
    // With a second group, its letters are typed by locking it for the tap.
    if (std::string(c.layout).find(',') != std::string::npos) {
        EXPECT_GT(stats.group_locks, 0);
    }
    RecordProperty("remaps", std::to_string(stats.remaps));
    RecordProperty("group_locks", std::to_string(stats.group_locks));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TypingTest,
    ::testing::Values(Case{{typing_layouts::US}, false, true}, Case{{typing_layouts::DE}, false},
                      Case{{typing_layouts::FR}, false}, Case{{typing_layouts::RU}, false},
                      Case{{typing_layouts::US_RU_IN_RU_GROUP}, false},
                      Case{{typing_layouts::US_HELD_SHIFT}, false},
                      Case{{typing_layouts::DE_HELD_SHIFT}, false},
                      Case{{renamed(typing_layouts::RU_US, "ru_us_openbox")}, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvalen::testing
