#include "core/automation.h"
#include "core/automation_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/random.h"
#include "platform/sim/sim_desktop.h"
#include "text.h"

namespace corvalen::automation {
namespace {

using platform::sim::Event;
using platform::sim::EventKind;

// One input of the transcript and the time slept after it, before the next input.
struct Step {
    std::string action;
    double wait_after = 0;
};

std::vector<Step> steps(platform::sim::SimDesktop& sim) {
    std::vector<Step> out;
    const auto t = sim.transcript();
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Event& e = t[i];
        if (e.kind == EventKind::Sleep) {
            if (out.empty()) out.push_back({"start", 0});
            out.back().wait_after += e.seconds;
        } else if (e.kind == EventKind::KeyPress && i + 1 < t.size() &&
                   t[i + 1].kind == EventKind::KeyRelease && t[i + 1].key == e.key) {
            out.push_back({std::string("key ") + platform::sim::key_name(e.key), 0});
            ++i;
        } else {
            std::string s = platform::sim::to_string(e);
            out.push_back({s.substr(s.find(' ') + 1), 0});
        }
    }
    return out;
}

class Automation : public ::testing::Test {
protected:
    void SetUp() override {
        sim = platform::sim::install();
        chat_window = sim->add_window("#general | Server - Discord", 0, 0, 1920, 1040);
        sim->set_active(chat_window);
        reset_dpi_scale_cache();
        reset_delivery_state();
        random::seed(12345);
    }
    void TearDown() override {
        random::set_script({});
        reset_dpi_scale_cache();
        reset_delivery_state();
        platform::set_desktop(nullptr);
    }
    std::shared_ptr<platform::sim::SimDesktop> sim;
    platform::WindowHandle chat_window = 0;
};

// --- pausable_sleep -------------------------------------------------------------------

TEST_F(Automation, PausableSleepChunksAndAsksBeforeEveryChunk) {
    int asked = 0;
    pausable_sleep(0.12, [&] {
        ++asked;
        return false;
    });
    const auto s = sim->sleeps();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_DOUBLE_EQ(s[0], 0.05);
    EXPECT_DOUBLE_EQ(s[1], 0.05);
    EXPECT_NEAR(s[2], 0.02, 1e-12);
    EXPECT_EQ(asked, 3);

    // Rounding of the subtractions leaves no extra slice behind.
    sim->clear_transcript();
    pausable_sleep(0.3, [] { return false; });
    EXPECT_EQ(sim->sleeps().size(), 6u);

    sim->clear_transcript();
    pausable_sleep(0.12);  // no predicate: a single sleep
    EXPECT_EQ(sim->sleeps(), std::vector<double>{0.12});
}

TEST_F(Automation, PausableSleepHoldsAndGoesOnWithTheRemainder) {
    auto& clock = sim->virtual_clock();
    const auto paused = [&] {
        const double t = clock.now();
        return t >= 1.0 && t < 6.0;
    };
    pausable_sleep(3.0, paused);
    EXPECT_NEAR(clock.now(), 8.0, 0.11);
    // Held polls are 0.1 s; after the release about 2 s of chunks remain.
    double after_release = 0, held = 0;
    for (const auto& e : sim->transcript()) {
        if (e.kind != EventKind::Sleep) continue;
        if (e.seconds == 0.1)
            held += e.seconds;
        else if (e.time >= 6.0)
            after_release += e.seconds;
    }
    EXPECT_NEAR(held, 5.0, 0.11);
    EXPECT_NEAR(after_release, 2.0, 0.051);
}

// --- DPI --------------------------------------------------------------------------------

TEST_F(Automation, DpiScaleIsAskedOnceAndFallsBackToOne) {
    const std::vector<std::pair<std::optional<int>, double>> cases = {
        {96, 1.0}, {120, 1.25}, {144, 1.5}, {192, 2.0}, {std::nullopt, 1.0}, {0, 1.0}};
    for (const auto& [dpi, scale] : cases) {
        reset_dpi_scale_cache();
        sim->set_dpi(dpi);
        EXPECT_EQ(get_dpi_scale(), scale) << (dpi ? *dpi : -1);
    }
    reset_dpi_scale_cache();
    sim->set_dpi(120);
    const int before = sim->dpi_queries();
    EXPECT_EQ(get_dpi_scale(), 1.25);
    sim->set_dpi(192);  // the display scale changes: the cache does not follow
    EXPECT_EQ(get_dpi_scale(), 1.25);
    EXPECT_EQ(sim->dpi_queries(), before + 1);
}

// --- window queries and clicks -----------------------------------------------------------

TEST_F(Automation, WindowQueriesWithoutTheChatWindow) {
    sim->remove_window(chat_window);
    sim->add_window("discord (lower case does not count)", 5, 5, 10, 10);
    EXPECT_FALSE(find_chat_window().has_value());
    EXPECT_FALSE(chat_window_exists());
    EXPECT_FALSE(activate_chat_window());
    EXPECT_FALSE(is_chat_window_active());
    EXPECT_EQ(window_origin(), std::make_pair(0, 0));
    EXPECT_EQ(window_rect(), std::make_tuple(0, 0, 0, 0));
    sim->clear_transcript();
    click_window_relative(10, 20);
    EXPECT_EQ(sim->actions(), std::vector<std::string>{"click left 10,20"});
}

TEST_F(Automation, WindowQueriesFindTheFirstListedChatWindow) {
    sim->set_window_rect(chat_window, 100, 50, 800, 600);
    const auto other = sim->add_window("Voice - Discord", 7, 8, 9, 10);  // now topmost
    EXPECT_EQ(find_chat_window()->handle, other);
    sim->remove_window(other);
    EXPECT_EQ(window_origin(), std::make_pair(100, 50));
    EXPECT_EQ(window_rect(), std::make_tuple(100, 50, 800, 600));
    click_window_relative(10, 20, platform::MouseButton::Right);
    click_window_relative(1, 2, platform::MouseButton::Left);
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"click right 110,70", "click left 101,52"}));
    // With the pointer in a corner the fail-safe stops the click before it is sent.
    sim->clear_transcript();
    sim->set_pointer(std::make_pair(0, 1079));
    EXPECT_THROW(click_window_relative(1, 2), platform::FailSafeError);
    EXPECT_TRUE(sim->actions().empty());
    sim->set_pointer(std::nullopt);
}

TEST_F(Automation, ActivationRestoresAWindowThatRefusesAndAbsorbsFailures) {
    sim->set_active(std::nullopt);
    sim->set_minimized(chat_window, true);
    EXPECT_TRUE(activate_chat_window());
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"activate 1 failed", "restore 1 ok", "activate 1 ok"}));
    EXPECT_TRUE(is_chat_window_active());

    sim->set_activation(chat_window, false, false);
    sim->set_active(sim->add_window("Editor", 0, 0, 5, 5));
    EXPECT_FALSE(activate_chat_window());
    EXPECT_FALSE(is_chat_window_active());
}

TEST_F(Automation, SendKeyNamesAnyCaseAndIgnoresOthers) {
    for (const char* name : {"ENTER", "Esc", "tab", "RiGhT", "space", "", "enter "})
        if (const auto key = key_named(name)) send_key(*key);
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"key enter", "key esc", "key tab", "key right"}));
}

// --- typing -------------------------------------------------------------------------------

TEST_F(Automation, HumanTypeTypesCodePointsEachFollowedByAScaledDelay) {
    for (double speed : {0.8, 1.0, 1.2}) {
        sim->clear_transcript();
        human_type("a\u00e9\U0001F600", speed);
        const auto s = steps(*sim);
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[0].action, "type a");
        EXPECT_EQ(s[1].action, "type \u00e9");
        EXPECT_EQ(s[2].action, "type \U0001F600");
        EXPECT_EQ(s[3].action, "end-typing");
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(s[i].wait_after, 0.015 * speed - 1e-12);
            EXPECT_LE(s[i].wait_after, 0.065 * speed + 1e-12);
        }
    }
}

// The rhythm is kept against the clock: time a character took to send comes out of
// the gaps after it, none shorter than the shortest asked delay, and a character
// later than a whole gap starts the rhythm afresh. Every drawn delay is 40 ms; "b"
// takes 30 ms to send, "c" 70 ms (more than the longest gap).
TEST_F(Automation, HumanTypeMakesUpForSlowSendsInTheGapsAfterThem) {
    random::ScopedScript script([](const random::Draw&) { return 0.04; });
    sim->fail_input(
        [&](const Event& e) {  // an observer: never fails
            if (e.kind == EventKind::Type && e.code_point == U'b') sim->virtual_clock().sleep(0.03);
            if (e.kind == EventKind::Type && e.code_point == U'c') sim->virtual_clock().sleep(0.07);
            return false;
        },
        "");
    human_type("abcde", 1.0);
    std::vector<double> at;
    for (const auto& e : sim->transcript())
        if (e.kind == EventKind::Type || e.kind == EventKind::EndTyping) at.push_back(e.time);
    // b on time; c 10 ms after b's send ended; d as soon as c's ended (late by 30 ms,
    // less than a gap); e after the shortest gap; the end back on the drawn rhythm.
    const std::vector<double> want = {0.0, 0.04, 0.08, 0.15, 0.165, 0.2};
    ASSERT_EQ(at.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(at[i], want[i], 1e-9) << i;
}

TEST_F(Automation, HumanTypePausedBetweenCharactersGoesOnWithTheNext) {
    bool paused = false;
    double typed_a_at = -1;
    sim->fail_input(
        [&](const Event& e) {  // an observer: never fails
            if (e.kind == EventKind::Type && e.code_point == U'a') {
                typed_a_at = e.time;
                paused = true;
                sim->virtual_clock().at(e.time + 5.0, [&] { paused = false; });
            }
            return false;
        },
        "");
    human_type("ab", 1.0, [&] { return paused; });
    const auto t = sim->transcript();
    std::vector<double> typed_at;
    for (const auto& e : t)
        if (e.kind == EventKind::Type) typed_at.push_back(e.time);
    EXPECT_EQ(sim->typed_text(), "ab");  // nothing retyped
    ASSERT_EQ(typed_at.size(), 2u);
    EXPECT_GE(typed_at[1], typed_a_at + 5.0);
    EXPECT_LE(typed_at[1], typed_a_at + 5.0 + 0.1 + 0.065);
}

TEST_F(Automation, HumanTypeLendsKeysAheadInTheGapsAndTypesEachOnlyOnceTheClientHasIt) {
    // Every drawn gap is the shortest; the client needs 0.1 s after a lending (the
    // simulated desktop refuses a key typed sooner), and there are three keys.
    random::ScopedScript script([](const random::Draw& d) { return d.low; });
    sim->set_keyless(U"ЖукéЯ", 3, 0.1);
    human_type("aЖуbкéЯc", 1.0);
    const auto s = steps(*sim);
    // As many as there are keys at once, before the text; then, gap by gap, the
    // keys that came free take the characters ahead.
    const std::vector<Step> want = {
        {"lend Жук", 0},   {"type a", 0.1},     {"type Ж", 0},     {"lend укé", 0.015},
        {"type у", 0},     {"lend кéЯ", 0.015}, {"type b", 0.015}, {"type к", 0.055},
        {"type é", 0.015}, {"type Я", 0.015},   {"type c", 0.015}, {"end-typing", 0},
    };
    ASSERT_EQ(s.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s[i].action, want[i].action) << i;
        // Only the gaps before Ж and é grow, each only to the end of its key's 0.1 s.
        EXPECT_NEAR(s[i].wait_after, want[i].wait_after, 1e-9) << want[i].action;
    }

    // A text that begins off the layout waits for the client before its first key.
    sim->clear_transcript();
    human_type("Яa", 1.0);
    const auto t = steps(*sim);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].action, "lend Я");
    EXPECT_NEAR(t[0].wait_after, 0.1, 1e-9);
    EXPECT_EQ(t[1].action, "type Я");
    EXPECT_NEAR(t[1].wait_after, 0.015, 1e-9);
}

// A text off the layout with more different characters than keys, where a key comes
// free a moment after its press (the client has read it): lent in the gaps ahead,
// the keys are ready in time, and the asked pace holds but for the wait before the
// first character. When they come free only much later, the gaps grow instead, and
// nothing is typed early or lost.
TEST_F(Automation, HumanTypeOffTheLayoutLendsAheadAndKeepsThePace) {
    const std::u32string words = U"Рыжая лиса на снегу, утренний свет, высокая детализация ";
    std::u32string keyless;
    for (char32_t c = 0x410; c <= 0x44F; ++c) keyless += c;
    std::u32string text;
    while (text.size() < 400) text += words;
    const std::string utf8 = text::encode_utf8(text);
    struct Case {
        const char* name;
        double hold;
        bool paced;
    };
    for (const Case& c : {Case{"keys free soon", 0.02, true}, Case{"keys held long", 0.5, false}}) {
        SCOPED_TRACE(c.name);
        sim->clear_transcript();
        sim->set_keyless(keyless, 19, 0.04, c.hold);
        double asked = 0;
        random::ScopedScript script([&](const random::Draw& d) {
            const double v = (d.low + d.high) / 2 + (d.high - d.low) * 0.4 * std::sin(asked * 997);
            asked += v * 0.8;
            return v;
        });
        const double began = sim->virtual_clock().now();
        human_type(utf8, 0.8);
        const double took = sim->virtual_clock().now() - began;
        EXPECT_EQ(sim->typed_text(), utf8);
        if (c.paced) {
            EXPECT_LE(took, asked + 0.04 + 1e-6);
        } else {
            EXPECT_GT(took, asked + 0.04);
        }
    }
}

TEST_F(Automation, HumanTypeWithMoreCharactersOffTheLayoutThanKeysTypesEachOnItsOwnKey) {
    // 40 different characters and 16 keys to lend, in a random order with
    // repeats: every character is typed with a key lent for it (the simulated
    // desktop refuses any other), and no lending exceeds the keys there are.
    std::u32string keyless, text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 40; ++c) keyless += c;
    for (int i = 0; i < 200; ++i) text += keyless[static_cast<std::size_t>((i * 7 + i / 13) % 40)];
    sim->set_keyless(keyless, 16, 0.08);
    std::string utf8;
    for (char32_t c : text) {
        utf8 += static_cast<char>(0xE0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    human_type(utf8, 1.0);
    EXPECT_EQ(sim->typed_text(), utf8);
    int lendings = 0;
    for (const auto& e : sim->transcript()) {
        if (e.kind != EventKind::LendKeys) continue;
        ++lendings;
        EXPECT_LE(e.chars.size(), 16u);
        EXPECT_GT(e.chars.size(), 0u);
    }
    EXPECT_GE(lendings, 3);
    EXPECT_LT(lendings, 200);
}

TEST_F(Automation, HumanTypeLeavesOutControlCharactersAndNonCharacters) {
    std::string text = "a\x1b\b\v";
    text += '\0';
    text +=
        "b\x7f\t\r\u0085\u009f\uFFFF\uFFFE\uFDD0\uFDEF\U0001FFFE\U0010FFFFc\n\uFDCF\uFFFD\uFFF0";
    human_type(text, 1.0);
    // Vertical tab and tab stand for spaces between words: typed as spaces.
    EXPECT_EQ(sim->typed_text(), "a b c\n\uFDCF\uFFFD\uFFF0");
    sim->clear_transcript();
    human_type("a red\tfox\x0bin the\x0csnow", 1.0);
    EXPECT_EQ(sim->typed_text(), "a red fox in the snow");
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"type a red fox in the snow", "end-typing"}));
    // A text with nothing typeable types nothing and waits for nothing.
    sim->clear_transcript();
    human_type("\x1b\uFFFF", 1.0);
    EXPECT_TRUE(sim->transcript().empty());
}

TEST_F(Automation, EnsureEnglishLayoutLeavesAKeyboardWideLayoutAlone) {
    sim->set_layout(chat_window, 0x04190419);
    sim->set_layout_per_window(false);
    ensure_english_layout();
    EXPECT_TRUE(sim->actions().empty());
    EXPECT_EQ(sim->layout(chat_window), 0x04190419u);
    EXPECT_DOUBLE_EQ(sim->virtual_clock().now(), 0.0);
}

// --- keyboard layout ------------------------------------------------------------------------

TEST_F(Automation, EnsureEnglishLayout) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> layout;
        bool chat_active;
        bool expect_request;
    };
    const Case cases[] = {
        {"Russian, Discord active", 0x04190419, true, true},
        {"Russian, another window active", 0x04190419, false, false},
        {"English", 0x04090409, true, false},
        {"English low 32 bits, other high bits", 0xF00D000004090409ull, true, false},
        {"layout cannot be read", std::nullopt, true, false},
    };
    const auto editor = sim->add_window("Editor", 0, 0, 5, 5);
    for (const auto& c : cases) {
        sim->clear_transcript();
        sim->virtual_clock().set_time(0);
        sim->set_layout(chat_window, c.layout);
        sim->set_active(c.chat_active ? chat_window : editor);
        ensure_english_layout([] { return false; });
        if (c.expect_request) {
            EXPECT_EQ(sim->actions(), std::vector<std::string>{"layout 1 0x04090409 ok"}) << c.what;
            EXPECT_NEAR(sim->virtual_clock().now(), 0.3, 1e-9) << c.what;
            EXPECT_EQ(sim->layout(chat_window), 0x04090409u);
        } else {
            EXPECT_TRUE(sim->transcript().empty()) << c.what;
        }
    }
    // A refused request still waits (its result is ignored).
    sim->clear_transcript();
    sim->set_active(chat_window);
    sim->set_layout(chat_window, 0x04190419);
    sim->set_layout_request_result(chat_window, false);
    ensure_english_layout();
    EXPECT_EQ(sim->actions(), std::vector<std::string>{"layout 1 0x04090409 failed"});
    EXPECT_EQ(sim->sleeps(), std::vector<double>{0.3});
}

// --- macros ---------------------------------------------------------------------------------

TEST_F(Automation, SmartClickPositionFollowsTheDpiScaleRoundingHalfToEven) {
    struct Case {
        int dpi;
        int x, y;
    };
    const Case cases[] = {
        {96, 638, 885}, {120, 798, 836}, {144, 957, 788}, {168, 1116, 739}, {192, 1276, 690}};
    sim->set_window_rect(chat_window, 3, 4, 1920, 1040);
    for (const auto& c : cases) {
        reset_dpi_scale_cache();
        sim->set_dpi(c.dpi);
        sim->clear_transcript();
        smart_click();
        EXPECT_EQ(sim->actions(), std::vector<std::string>{"click left " + std::to_string(3 + c.x) +
                                                           "," + std::to_string(4 + c.y)})
            << c.dpi;
    }
}

// Checks a macro's steps: the action texts exactly, and each wait after a step
// within [lo, hi] x speed (typing delays: 15 to 65 ms x speed).
struct Expect {
    std::string action;
    double lo, hi;
};

void expect_steps(const std::vector<Step>& got, const std::vector<Expect>& want, double speed) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].action, want[i].action) << i;
        EXPECT_GE(got[i].wait_after, want[i].lo * speed - 1e-9) << i << " " << got[i].action;
        EXPECT_LE(got[i].wait_after, want[i].hi * speed + 1e-9) << i << " " << got[i].action;
    }
}

std::vector<Expect> typed(const std::string& text) {
    std::vector<Expect> out;
    for (char c : text) out.push_back({std::string("type ") + c, 0.015, 0.065});
    return out;
}

std::vector<Expect> cat(std::initializer_list<std::vector<Expect>> parts) {
    std::vector<Expect> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The composer band of the 1920 x 1040 chat window at scale 1: its bottom 90 pixels.
const std::string BAND = "capture 0,950 1920x90";

// The band is looked at before the command, once the command is typed (at the end
// of the wait after it), right before the last Enter and after it (the first poll,
// 0.3 s, whatever the speed, shows the box empty).
TEST_F(Automation, MacroTranscriptsAndWaits) {
    for (double speed : {0.8, 1.0, 1.2}) {
        SCOPED_TRACE(speed);
        const double poll = 0.3 / speed;
        sim->clear_transcript();
        EXPECT_EQ(send_prompt("a cat", speed), MacroResult::Done);
        expect_steps(steps(*sim),
                     cat({{{"activate 1 ok", 1, 1}, {BAND, 0, 0}},
                          typed("/imagine"),
                          {{"end-typing", 0.6, 1.0}, {BAND, 0, 0}, {"key tab", 0.8, 1.2}},
                          typed("a cat"),
                          {{"end-typing", 0.8, 1.5},
                           {BAND, 0, 0},
                           {"key enter", poll, poll},
                           {BAND, 0, 0}}}),
                     speed);

        sim->clear_transcript();
        EXPECT_EQ(send_info(speed), MacroResult::Done);
        expect_steps(steps(*sim),
                     cat({{{"activate 1 ok", 1, 1}, {BAND, 0, 0}},
                          typed("/info"),
                          {{"end-typing", 0.7, 1.0},
                           {BAND, 0, 0},
                           {"key enter", 0.4, 0.6},
                           {"key enter", poll, poll},
                           {BAND, 0, 0}}}),
                     speed);

        sim->clear_transcript();
        random::ScopedScript script(
            [](const random::Draw& d) { return d.integer ? 27 : (d.low + d.high) / 2; });
        EXPECT_EQ(send_suffix(speed, "9:16", 20, 35), MacroResult::Done);
        expect_steps(steps(*sim),
                     cat({{{"activate 1 ok", 1, 1}, {BAND, 0, 0}},
                          typed("/prefer suffix"),
                          {{"end-typing", 0.7, 1.0}, {BAND, 0, 0}, {"key tab", 0.4, 0.6}},
                          typed("--c 27 --ar 9:16"),
                          {{"end-typing", 0.5, 0.7},
                           {BAND, 0, 0},
                           {"key enter", poll, poll},
                           {BAND, 0, 0}}}),
                     speed);
    }
    const std::vector<std::string> three = {"/imaginea cat", "/info",
                                            "/prefer suffix--c 27 --ar 9:16"};
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) sent.insert(sent.end(), three.begin(), three.end());
    EXPECT_EQ(sim->sent_messages(chat_window), sent);
    EXPECT_FALSE(delivery_check_off());
}

TEST_F(Automation, ClickRefreshReportsWaitsClicksAndEscapes) {
    for (double speed : {0.8, 1.2}) {
        sim->clear_transcript();
        sim->virtual_clock().set_time(0);
        std::vector<std::pair<double, std::string>> reports;
        const bool done = click_refresh(
            speed, [&](const std::string& s) { reports.emplace_back(sim->clock().now(), s); });
        EXPECT_TRUE(done);
        expect_steps(steps(*sim),
                     {{"activate 1 ok", 3, 3}, {"click left 638,885", 2, 2}, {"key esc", 0.5, 0.5}},
                     speed);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], std::make_pair(0.0, std::string("Executing: ClickRefresh()")));
        EXPECT_EQ(reports[1].second, "ClickRefresh() - DONE");
        EXPECT_NEAR(reports[1].first, 5.5 * speed, 1e-9);
    }
}

// The refresh spot comes from the primary monitor's height (1080 here); a chat window
// that does not reach down to it, or sits off to the left, has the spot outside: the
// macro stops before the click and neither clicks nor presses Escape.
TEST_F(Automation, ClickRefreshNeverClicksOutsideTheChatWindow) {
    struct Case {
        const char* name;
        int left, top, width, height;
        bool inside;
        const char* click;  // when inside
    };
    const Case cases[] = {
        {"fills the screen", 0, 0, 1920, 1040, true, "click left 638,885"},
        {"just reaches the spot", 100, 20, 639, 886, true, "click left 738,905"},
        {"one pixel too short", 0, 0, 1920, 885, false, ""},
        {"one pixel too narrow", 0, 0, 638, 1040, false, ""},
        {"on a smaller monitor", 1920, 0, 1280, 720, false, ""},
    };
    for (const Case& c : cases) {
        sim->set_window_rect(chat_window, c.left, c.top, c.width, c.height);
        sim->clear_transcript();
        MacroResult result = MacroResult::Done;
        std::vector<std::string> reports;
        const bool done = click_refresh(
            1.0, [&](const std::string& s) { reports.push_back(s); }, {}, &result);
        EXPECT_EQ(done, c.inside) << c.name;
        EXPECT_EQ(result, c.inside ? MacroResult::Done : MacroResult::OutsideWindow) << c.name;
        std::vector<std::string> inputs;
        for (const auto& a : sim->actions())
            if (a.rfind("activate", 0) != 0) inputs.push_back(a);
        const std::vector<std::string> want = c.inside
                                                  ? std::vector<std::string>{c.click, "key esc"}
                                                  : std::vector<std::string>{};
        EXPECT_EQ(inputs, want) << c.name;
        EXPECT_EQ(reports.size(), c.inside ? 2u : 1u) << c.name;
        if (!c.inside) {
            EXPECT_THROW(smart_click(), ClickOutsideWindow) << c.name;
        }
    }
}

TEST_F(Automation, MacrosSwitchALayoutThatIsNotEnglishAfterTheFirstWait) {
    sim->set_layout(chat_window, 0x04190419);
    send_info(1.0);
    const auto s = steps(*sim);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0].action, "activate 1 ok");
    EXPECT_NEAR(s[0].wait_after, 1.0, 1e-9);
    EXPECT_EQ(s[1].action, "layout 1 0x04090409 ok");
    EXPECT_NEAR(s[1].wait_after, 0.3, 1e-9);
    EXPECT_EQ(s[2].action, BAND);
    EXPECT_EQ(s[3].action, "type /");
}

TEST_F(Automation, ClickRefreshPausedInItsFirstWaitFinishesTheRemainderAfterRelease) {
    bool paused = false;
    auto& clock = sim->virtual_clock();
    clock.at(1.0, [&] { paused = true; });
    clock.at(4.0, [&] { paused = false; });
    std::vector<std::pair<double, std::string>> reports;
    click_refresh(
        1.0, [&](const std::string& s) { reports.emplace_back(clock.now(), s); },
        [&] { return paused; });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, 0.0);  // reported before the pause began
    double click_at = -1;
    for (const auto& e : sim->transcript())
        if (e.kind == EventKind::Click) click_at = e.time;
    EXPECT_NEAR(click_at, 6.0, 0.06);  // 1 s, the 3 s hold, then the last 2 s
    EXPECT_NEAR(reports[1].first, 8.5, 0.06);
}

TEST_F(Automation, MacrosDoNothingWithoutTheChatWindow) {
    sim->remove_window(chat_window);
    bool reported = false;
    EXPECT_FALSE(click_refresh(1.0, [&](const std::string&) { reported = true; }));
    send_info();
    send_suffix();
    send_prompt("a b c d");
    EXPECT_FALSE(reported);
    EXPECT_TRUE(sim->transcript().empty());
    EXPECT_EQ(sim->clock().now(), 0.0);
}

TEST_F(Automation, FailedActivationDoesNotStopAMacro) {
    sim->set_activation(chat_window, false, false);
    send_info();
    EXPECT_EQ(sim->typed_text(), "/info");
}

TEST_F(Automation, SuffixChaosDrawUsesOrderedBoundsAndTypesTheAspectUnchanged) {
    std::vector<std::pair<double, double>> bounds;
    random::ScopedScript script([&](const random::Draw& d) {
        if (d.integer) bounds.emplace_back(d.low, d.high);
        return d.low;
    });
    send_suffix(1.0, "16:9", 35, 20);
    send_suffix(1.0, "16:9", 20, 35);
    send_suffix(1.0, "3:2", 25, 25);
    EXPECT_EQ(bounds, (std::vector<std::pair<double, double>>{{20, 35}, {20, 35}, {25, 25}}));
    EXPECT_EQ(
        sim->typed_text(),
        "/prefer suffix--c 20 --ar 16:9/prefer suffix--c 20 --ar 16:9/prefer suffix--c 25 --ar 3:2");
}

TEST_F(Automation, EmptyPromptTypesNothingBetweenTabAndEnter) {
    send_prompt("");
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"activate 1 ok", BAND, "type /imagine", "end-typing", BAND,
                                        "key tab", BAND, "key enter", BAND}));
}

TEST_F(Automation, InputFailuresReachTheCaller) {
    sim->fail_input([](const Event& e) { return e.kind == EventKind::Click; }, "pointer in corner",
                    true);
    EXPECT_THROW(click_refresh(), platform::FailSafeError);
    sim->fail_input([](const Event& e) { return e.kind == EventKind::Type; }, "no keyboard");
    EXPECT_THROW(send_prompt("a b c d"), platform::InputError);
}

// --- which window is the chat window -----------------------------------------------------

TEST(ChatWindowChoice, TheMostCertainMatchWinsAndOurOwnWindowsNever) {
    struct W {
        const char* title;
        const char* window_class = "";
        const char* program = "";
        bool own = false;
    };
    struct Case {
        const char* name;
        std::vector<W> windows;  // topmost first
        int chosen;              // index, -1: none
    };
    const W notes{"Meeting notes about Discord", "XTerm"};
    const W chat{"#general | Studio - Discord", "DemoChat"};
    const Case cases[] = {
        {"a terminal above the chat loses to the chat's title", {notes, chat}, 1},
        {"a terminal alone is taken only for want of better", {notes}, 0},
        {"the client's own program beats any title", {chat, {"Friends", "discord"}}, 1},
        {"X11 class in other letter case", {chat, {"Friends", "Discord"}}, 1},
        {"X11 test channels", {chat, {"x", "discordptb"}, {"y", "DiscordCanary"}}, 1},
        {"Windows images, stable and test channels", {chat, {"x", "", "Discord.exe"}}, 1},
        {"Windows PTB", {notes, {"x", "", "DiscordPTB.exe"}}, 1},
        {"Windows Canary, other case", {notes, {"x", "", "discordcanary.EXE"}}, 1},
        {"title exactly Discord", {{"Discord Helper"}, {"Discord"}}, 1},
        {"title ending in - Discord beats one that only holds it", {{"Discord - notes"}, chat}, 1},
        {"our own window never, whatever it says",
         {{"Discord", "discord", "Discord.exe", true}, notes},
         1},
        {"only our own windows: none", {{"Corvalen - Discord", "", "", true}}, -1},
        {"letter case of a title counts", {{"discord"}, {"DISCORD"}}, -1},
        {"a program that only looks alike",
         {{"x", "discord-notes"}, {"y", "", "NotDiscord.exe"}},
         -1},
        {"among equals the topmost", {{"A - Discord"}, {"B - Discord"}}, 0},
        {"nothing listed", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<platform::WindowInfo> list;
        for (std::size_t i = 0; i < c.windows.size(); ++i) {
            platform::WindowInfo w;
            w.handle = i + 1;
            w.title = c.windows[i].title;
            w.window_class = c.windows[i].window_class;
            w.program = c.windows[i].program;
            w.own = c.windows[i].own;
            list.push_back(w);
        }
        const auto chosen = choose_chat_window(list);
        if (c.chosen < 0) {
            EXPECT_FALSE(chosen.has_value());
        } else {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->handle, static_cast<platform::WindowHandle>(c.chosen + 1));
        }
    }
}

// The desktop's list goes through the same choice, so the macros type into it.
TEST_F(Automation, MacrosTypeIntoTheChosenWindowNotATerminalThatMentionsIt) {
    const auto notes = sim->add_window("Meeting notes about Discord", 0, 0, 800, 600);
    sim->set_identity(notes, "XTerm");
    sim->set_active(notes);
    const auto ours = sim->add_window("Corvalen - HUD", 50, 50, 460, 600);
    sim->claim_window(ours);
    EXPECT_EQ(find_chat_window()->handle, chat_window);
    EXPECT_EQ(send_info(), MacroResult::Done);
    for (const auto& e : sim->transcript()) {
        if (e.kind == EventKind::Type || e.kind == EventKind::KeyPress) {
            EXPECT_EQ(e.window, chat_window);
        }
    }
    EXPECT_EQ(sim->typed_text(), "/info");
}

// Each key, character and click of a macro is checked before it and again after it,
// and the macro's opening asks first whether input is blocked.
TEST_F(Automation, EveryInputOfAMacroIsCheckedBeforeAndAfterIt) {
    sim->set_record_checks(true);
    ASSERT_EQ(send_info(), MacroResult::Done);
    std::vector<std::string> expected;
    for (const char* input :
         {"type /", "type i", "type n", "type f", "type o", "key enter", "key enter"}) {
        expected.push_back("check ok");
        expected.push_back(input);
        expected.push_back("check ok");
    }
    // Adjacent characters merge into one "type" line in actions(): compare the events.
    std::vector<std::string> seen;
    const auto t = sim->transcript();
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Event& e = t[i];
        if (e.kind == EventKind::Check) {
            seen.push_back(e.ok ? "check ok" : "check failed");
        } else if (e.kind == EventKind::Type) {
            std::string line = "type ";
            text::append_utf8(line, e.code_point);
            seen.push_back(line);
        } else if (e.kind == EventKind::KeyPress) {
            seen.push_back(std::string("key ") + platform::sim::key_name(e.key));
        }
    }
    EXPECT_EQ(seen, expected);
}

// Blocked input (a lock, another client's keyboard grab) or a sleep of the machine
// stops a macro before the next input; at the opening, nothing is even brought forward.
TEST_F(Automation, BlockedInputOrASleepStopsTheMacroBeforeTheNextInput) {
    struct Case {
        const char* name;
        int typed_before;  // characters typed when it happens (-1: before the opening)
        bool sleep;        // the machine sleeps instead of input being blocked
        platform::InputBlock block;
    };
    const Case cases[] = {
        {"locked before the opening", -1, false, platform::InputBlock::ScreenLocked},
        {"keyboard grabbed before the opening", -1, false, platform::InputBlock::KeyboardGrabbed},
        {"keyboard grabbed mid-text", 5, false, platform::InputBlock::KeyboardGrabbed},
        {"locked mid-text", 5, false, platform::InputBlock::ScreenLocked},
        {"slept mid-text", 5, true, platform::InputBlock::Clear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int typed = 0;
        auto happen = [&] {
            if (c.sleep)
                sim->sleep_machine(600);
            else
                sim->set_input_block(c.block);
        };
        if (c.typed_before < 0) happen();
        sim->fail_input(
            [&](const Event& e) {
                if (e.kind == EventKind::Type && ++typed == c.typed_before) happen();
                return false;
            },
            "");
        EXPECT_EQ(send_prompt("abcde"), MacroResult::InputBlocked);
        EXPECT_EQ(sim->typed_text(),
                  std::string("/imagine").substr(0, std::max(0, c.typed_before)));
        bool activated = false, keys = false;
        for (const auto& e : sim->transcript()) {
            activated = activated || e.kind == EventKind::Activate;
            keys = keys || e.kind == EventKind::KeyPress;
        }
        EXPECT_EQ(activated, c.typed_before >= 0);
        EXPECT_FALSE(keys);  // not even the Tab after "/imagine"
        sim->clear_failure();
        TearDown();
    }
}

// A keyboard map reloaded mid-text takes the lent keys away: they are lent again for
// the rest of the text, the client gets its settle time, and the text comes out whole.
TEST_F(Automation, AKeyboardMapReloadMidTextLendsTheKeysAgainAndTheTextArrivesWhole) {
    sim->set_keyless(U"жук", 16, 0.1);
    const std::string text = "жук и жук, жук";
    int typed = 0;
    sim->fail_input(
        [&](const Event& e) {
            if (e.kind == EventKind::Type && ++typed == 5) sim->reload_keymap();
            return false;
        },
        "");
    {
        InputGuard guard(chat_window);
        human_type(text);
    }
    EXPECT_EQ(sim->typed_text(), text);
    EXPECT_EQ(sim->keymap_reloads_reported(), 1);
    std::vector<std::u32string> lent;
    for (const auto& e : sim->transcript())
        if (e.kind == EventKind::LendKeys) lent.push_back(e.chars);
    // Once at the start, once after the reload for what is left ("жук" again).
    EXPECT_EQ(lent, (std::vector<std::u32string>{U"жук", U"жук"}));
    // The character after the reload waited the settle time.
    const auto t = sim->transcript();
    double relent_at = -1;
    int lendings = 0;
    for (const auto& e : t) {
        if (e.kind == EventKind::LendKeys && ++lendings == 2) relent_at = e.time;
        if (relent_at >= 0 && e.kind == EventKind::Type) {
            EXPECT_GE(e.time - relent_at, 0.1 - 1e-9);
            break;
        }
    }
    EXPECT_GE(relent_at, 0);
}

// Every input goes only into the chosen window, checked before it and after it. Before
// the first input one attempt brings the window back (restore included); once an
// input went out, a change of focus stops the macro and nothing more is sent.
TEST_F(Automation, MacroStopsAtTheFirstInputItCannotSendToTheChatWindow) {
    struct Case {
        const char* name;
        int sent_before;     // inputs sent before the theft, which comes with the last of
                             // them (-1: before the macro opens)
        bool window_closes;  // closed instead of covered
        bool comes_back;     // the activation after the theft succeeds
        MacroResult result;
    };
    const Case cases[] = {
        {"stolen at the opening, activation refused", -1, false, false, MacroResult::NotInFront},
        {"stolen before the first key", 0, false, false, MacroResult::NotInFront},
        {"stolen mid-text", 12, false, false, MacroResult::NotInFront},
        {"stolen right before Enter", 14, false, false, MacroResult::NotInFront},
        {"closed mid-text", 12, true, false, MacroResult::NotInFront},
        {"stolen mid-text, could come back", 12, false, true, MacroResult::NotInFront},
        {"stolen before the first key, brought back", 0, false, true, MacroResult::Done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto term = sim->add_window("notes about Discord", 0, 0, 800, 600);
        sim->set_identity(term, "XTerm");
        auto steal = [&] {
            if (c.window_closes) {
                sim->remove_window(chat_window);
            } else {
                sim->set_active(term);
                sim->set_activation(chat_window, c.comes_back, c.comes_back);
            }
        };
        int inputs = 0;  // counted by the rule below while the macro runs
        if (c.sent_before < 0) {
            sim->set_active(term);
            sim->set_activation(chat_window, false, false);
        } else if (c.sent_before == 0) {
            sim->virtual_clock().at(0.5, steal);  // in the first wait
        } else {
            sim->fail_input(
                [&](const Event& e) {
                    if (e.kind == EventKind::Type || e.kind == EventKind::KeyPress)
                        if (++inputs == c.sent_before) steal();
                    return false;
                },
                "");
        }
        // "/imagine" (8), Tab, "abcde" (5), Enter: 15 inputs.
        EXPECT_EQ(send_prompt("abcde"), c.result);
        int sent = 0;
        for (const auto& e : sim->transcript()) {
            if (e.kind != EventKind::Type && e.kind != EventKind::KeyPress &&
                e.kind != EventKind::Click)
                continue;
            ++sent;
            EXPECT_EQ(e.window, chat_window) << platform::sim::to_string(e);
        }
        const int expected = c.result == MacroResult::Done ? 15 : std::max(0, c.sent_before);
        EXPECT_EQ(sent, expected);
        const auto actions = sim->actions();
        const bool enter_sent = std::find(actions.begin(), actions.end(), "key enter") !=
                                actions.end();
        EXPECT_EQ(enter_sent, c.result == MacroResult::Done);
        sim->clear_failure();
        TearDown();
    }
}

// --- delivery seen in the composer band ----------------------------------------------------

int count_of(const std::vector<std::string>& actions, const std::string& action) {
    return static_cast<int>(std::count(actions.begin(), actions.end(), action));
}

// What the chat window's pixels show decides: a client that takes no keys until its
// box is clicked gets the command again after a click and an emptied box; one that
// takes none at all, or whose Enter is lost, leaves the action undone; a caret that
// blinks in the band is not typed text; where the pixels cannot be read, delivery is
// taken for granted and said so.
TEST_F(Automation, DeliveryIsSeenInTheComposerBand) {
    struct Case {
        const char* name;
        std::function<void(platform::sim::SimDesktop&, platform::WindowHandle)> arrange;
        MacroResult result;
        std::vector<std::string> sent;  // what the chat window's box sent
        int commands;                   // times "/imagine" was typed
        int clicks;                     // clicks into the message box
        bool check_off;
    };
    // A box that takes no key until clicked, and one the click point misses.
    const auto deaf = [](auto& d, auto w) { d.set_taking_keys(w, false); };
    const auto deaf_for_good = [](auto& d, auto w) {
        d.set_taking_keys(w, false);
        d.set_message_box(w, 16, 970, 400, 50);  // left of x 638
    };
    const Case cases[] = {
        {"takes keys", [](auto&, auto) {}, MacroResult::Done, {"/imaginea red fox"}, 1, 0, false},
        {"takes keys once clicked", deaf, MacroResult::Done, {"/imaginea red fox"}, 2, 1, false},
        {"takes no keys at all", deaf_for_good, MacroResult::NotDelivered, {}, 2, 1, false},
        {"a caret blinks in the band while no key arrives",
         [&](auto& d, auto w) {
             deaf_for_good(d, w);
             d.fail_input(
                 [&d, w](const Event& e) {
                     if (e.kind == EventKind::Type) d.paint(w, 40, 950, 2, 90, {255, 255, 255});
                     return false;
                 },
                 "");
         },
         MacroResult::NotDelivered,
         {},
         2,
         1,
         false},
        {"a message arrives above the band while no key arrives",
         [&](auto& d, auto w) {
             deaf_for_good(d, w);
             d.fail_input(
                 [&d, w](const Event& e) {
                     if (e.kind == EventKind::Type) d.paint(w, 320, 700, 900, 240, {200, 200, 200});
                     return false;
                 },
                 "");
         },
         MacroResult::NotDelivered,
         {},
         2,
         1,
         false},
        {"the Enter is lost",
         [](auto& d, auto w) {
             d.fail_input(
                 [&d, w](const Event& e) {
                     if (e.kind == EventKind::KeyPress && e.key == platform::Key::Enter)
                         d.set_taking_keys(w, false);
                     return false;
                 },
                 "");
         },
         MacroResult::NotSent,
         {},
         1,
         0,
         false},
        {"pixels cannot be read",
         [&](auto& d, auto w) {
             deaf(d, w);
             d.set_capture_readable(w, false);
         },
         MacroResult::Done,
         {},
         1,
         0,
         true},
        {"capture fails",
         [](auto& d, auto) {
             d.fail_input([](const Event& e) { return e.kind == EventKind::Capture; },
                          "no capture");
         },
         MacroResult::Done,
         {"/imaginea red fox"},
         1,
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*sim, chat_window);
        EXPECT_EQ(send_prompt("a red fox", 1.0), c.result);
        const auto actions = sim->actions();
        EXPECT_EQ(sim->sent_messages(chat_window), c.sent);
        EXPECT_EQ(count_of(actions, "type /imagine"), c.commands);
        EXPECT_EQ(count_of(actions, "click left 638,994"), c.clicks);
        EXPECT_EQ(delivery_check_off(), c.check_off);
        // An undelivered command is never followed by its parameter or its Enter.
        if (c.result == MacroResult::NotDelivered) {
            EXPECT_EQ(count_of(actions, "key tab"), 0);
            EXPECT_EQ(count_of(actions, "key enter"), 0);
        }
        sim->clear_failure();
        TearDown();
    }
}

// The retry in order: the band, the word, the band; the click, End and a BackSpace for
// each character typed (and four more), the band afresh, the word again.
TEST_F(Automation, RetryClicksIntoTheBoxEmptiesItAndTypesTheCommandAgain) {
    sim->set_taking_keys(chat_window, false);
    EXPECT_EQ(send_info(1.0), MacroResult::Done);
    std::vector<std::string> want = {
        "activate 1 ok", BAND, "type /info", "end-typing", BAND, "click left 638,994", "key end"};
    for (int i = 0; i < 5 + 4; ++i) want.push_back("key backspace");
    for (const char* a : {BAND.c_str(), "type /info", "end-typing", BAND.c_str(), "key enter",
                          "key enter", BAND.c_str()})
        want.push_back(a);
    EXPECT_EQ(sim->actions(), want);
    EXPECT_EQ(sim->sent_messages(chat_window), std::vector<std::string>{"/info"});
}

// A macro that stopped with text typed leaves it for the next, which takes it away
// first; a macro that typed nothing leaves nothing to take away.
TEST_F(Automation, TextLeftByAStoppedMacroIsEmptiedByTheNext) {
    const auto term = sim->add_window("notes", 0, 0, 800, 600);
    int typed = 0;
    sim->fail_input(
        [&](const Event& e) {
            if (e.kind == EventKind::Type && ++typed == 11) {  // after "/imagine" and "a "
                sim->set_active(term);
                sim->set_activation(chat_window, false, false);
            }
            return false;
        },
        "");
    EXPECT_EQ(send_prompt("a red fox", 1.0), MacroResult::NotInFront);
    EXPECT_EQ(sim->box_text(chat_window), "/imaginea ");
    sim->clear_failure();
    sim->set_activation(chat_window, true, true);
    sim->clear_transcript();
    EXPECT_EQ(send_prompt("a red fox", 1.0), MacroResult::Done);
    const auto actions = sim->actions();
    ASSERT_GE(actions.size(), 3u);
    EXPECT_EQ(actions[1], "key end");
    // "/imagine" (8), the Tab, "a red fox" (9): all of it may be there, and four more.
    EXPECT_EQ(count_of(actions, "key backspace"), 8 + 1 + 9 + 4);
    EXPECT_EQ(sim->sent_messages(chat_window), std::vector<std::string>{"/imaginea red fox"});

    // Nothing left: nothing emptied, and the text typed is the same as ever.
    sim->clear_transcript();
    EXPECT_EQ(send_prompt("a red fox", 1.0), MacroResult::Done);
    EXPECT_EQ(count_of(sim->actions(), "key backspace"), 0);
    EXPECT_EQ(count_of(sim->actions(), "key end"), 0);
    EXPECT_EQ(sim->typed_text(), "/imaginea red fox");
}

// A failure mid-text (the fail-safe) leaves the text for the next macro too.
TEST_F(Automation, TextLeftByAFailSafeStopIsEmptiedByTheNext) {
    int typed = 0;
    sim->fail_input([&](const Event& e) { return e.kind == EventKind::Type && ++typed == 4; },
                    "pointer in a corner", true);
    EXPECT_THROW(send_info(1.0), platform::FailSafeError);
    EXPECT_EQ(sim->box_text(chat_window), "/in");
    sim->clear_failure();
    sim->clear_transcript();
    EXPECT_EQ(send_info(1.0), MacroResult::Done);
    EXPECT_EQ(sim->actions()[1], "key end");
    EXPECT_EQ(sim->sent_messages(chat_window), std::vector<std::string>{"/info"});
}

// A stand-in's description: its own title, commands and band.
TEST_F(Automation, AStandInsDescriptionIsReadByTheWindowChoiceAndTheMacros) {
    chat_client::Description d = chat_client::desktop_client();
    d.title = "Stand-in";
    d.program_names = {"standin"};
    d.info.text = "/status";
    d.composer_band_height_base = 120;
    set_chat_client(d);
    const auto w = sim->add_window("Stand-in", 0, 0, 1000, 700);
    sim->set_active(w);
    EXPECT_EQ(find_chat_window()->handle, w);
    EXPECT_EQ(send_info(1.0), MacroResult::Done);
    EXPECT_EQ(sim->actions()[1], "capture 0,580 1000x120");
    EXPECT_EQ(sim->sent_messages(w), std::vector<std::string>{"/status"});
    set_chat_client(chat_client::desktop_client());
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    EXPECT_EQ(round_half_even(797.5), 798);
    EXPECT_EQ(round_half_even(1116.5), 1116);
    EXPECT_EQ(round_half_even(787.5), 788);
    EXPECT_EQ(round_half_even(-0.5), 0);
    EXPECT_EQ(round_half_even(2.5000001), 3);
}

}  // namespace
}  // namespace corvalen::automation
