// Typing timing through the X11 backend into the stand-in chat window on a
// private Xvfb: how far the gaps between received keys stray from the gaps the
// typing loop intended, how many characters a second arrive, and how fast a
// pause stops the typing. Then, when Debian's Chromium is installed, how long
// Chromium needs after a keyboard map change before it reads a remapped key
// with its new meaning.
//
// Prints, for speed factors 0.8 and 1.2 (500 characters each) and for texts on
// the layout and off it (Cyrillic under us, CJK): characters per second next to
// the rate the asked delays give, and median, 95th percentile and worst of
// |received gap - intended gap| (gaps stretched by a remap wait counted apart);
// then the pause reaction time, median and worst of 10; then, per wait between
// a remap and the press, how many of the pressed characters Chromium received.
//
// The pace: the time the asked delays add up to over the time typing took (1.00 is
// the asked pace), min/median/max of several interleaved runs, on the layout and
// off it, into the stand-in and into Chromium (with every character checked).
//
//   bench_typing [--pace | --chromium-pace | --settle | --checks] [--load N]
// --pace: only the pace figures (--chromium-pace: only those into Chromium);
// --settle: only the Chromium probe; --checks: only the figures with and without
// the checks around each key; --load N: N threads that spin on the CPU meanwhile
// (a loaded machine).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "x11_support.h"
#include "chat_page.h"
#include "cpu_load.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/chat_client.h"
#include "core/random.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "xvfb.h"

namespace {

using namespace corvalen;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A prompt-like text of n characters, a few of them outside the US layout.
std::string text_of(std::size_t n) {
    const std::string words[] = {"a",    "quiet",  "harbour", "at",   "dawn,", "soft",    "light",
                                 "over", "wooden", "boats",   "—",    "café",  "naïve",   "--ar",
                                 "16:9", "misty",  "golden",  "hour", "photo", "detailed"};
    std::string out;
    std::size_t count = 0, i = 0;
    while (count < n) {
        const std::string w = (count ? " " : "") + words[i++ % std::size(words)];
        for (std::size_t k = 0; k < w.size() && count < n;) {
            std::size_t len = 1;
            const auto c = static_cast<unsigned char>(w[k]);
            if (c >= 0xE0)
                len = 3;
            else if (c >= 0xC0)
                len = 2;
            out += w.substr(k, len);
            k += len;
            ++count;
        }
    }
    return out;
}

std::string utf8_of(const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// n characters cycling through `words`.
std::u32string cycle(const std::u32string& words, std::size_t n) {
    std::u32string out;
    while (out.size() < n) out += words;
    out.resize(n);
    return out;
}

struct Recorder {
    std::mutex m;
    std::mt19937_64 rng{12345};
    std::vector<double> draws;
    double operator()(const random::Draw& d) {
        std::lock_guard lock(m);
        const double v = std::uniform_real_distribution<double>(d.low, d.high)(rng);
        draws.push_back(v);
        return v;
    }
};

int g_load_threads = 0;

const std::u32string CYRILLIC = U"Рыжая лиса на снегу, утренний свет, высокая детализация ";
// More distinct characters than an X server has spare keycodes.
const std::u32string CJK_TEXT =
    U"夕暮れの港に静かな光、木の舟と霧の山々。古い石畳の路地を歩く猫、桜の花びらが舞う春の朝。";

// Counts a text that did not arrive whole, and shows where it first differs.
void report_loss(const char* name, const std::string& typed, const std::string& got, int& lost) {
    if (got == typed) return;
    ++lost;
    std::size_t first = 0;
    while (first < got.size() && first < typed.size() && got[first] == typed[first]) ++first;
    const std::size_t from = first > 12 ? first - 12 : 0;
    std::printf("  %s: %zu of %zu bytes, first difference at byte %zu: got \"%s\" typed \"%s\"\n",
                name, got.size(), typed.size(), first, got.substr(from, 40).c_str(),
                typed.substr(from, 40).c_str());
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(const std::vector<double>& v) {
    return {percentile(v, 0.0), percentile(v, 0.5), percentile(v, 1.0)};
}

// Types `text` at `speed` with the drawn delays recorded: the asked time (the
// drawn delays times the speed) over the time typing took.
double timed_pace(platform::Clock& clock, const std::string& text, double speed) {
    auto rec = std::make_shared<Recorder>();
    const double began = clock.now();
    {
        random::ScopedScript script([rec](const random::Draw& d) { return (*rec)(d); });
        automation::human_type(text, speed);
    }
    const double took = clock.now() - began;
    double asked = 0;
    for (const double d : rec->draws) asked += d * speed;
    return asked / took;
}

// Chromium on its own display (with a window manager), its chat page loaded and
// focused, the backend installed for the automation layer.
struct ChromiumChat {
    testing::Xvfb x{{.window_manager = true}};
    testing::TempDir dir;
    std::optional<testing::ChatPage> page;
    std::shared_ptr<platform::x11::X11Desktop> desktop;
    std::optional<platform::WindowInfo> chat;
    std::size_t sent = 0;

    bool start() {
        if (!testing::wait_for_window_manager(x)) return false;
        page.emplace(x, dir.path);
        if (!testing::wait_until([&] { return page->ready() > 0; }, 120)) return false;
        desktop = std::make_shared<platform::x11::X11Desktop>();
        chat = testing::ChatPage::window_on(*desktop);
        return chat && desktop->activate(chat->handle) &&
               testing::wait_until([&] { return page->focused() > 0; }, 60);
    }
    // Enter, and the text the page sent with it.
    std::string send() {
        desktop->key_press(platform::Key::Enter);
        desktop->key_release(platform::Key::Enter);
        testing::wait_until([&] { return page->sent().size() > sent; }, 60);
        const auto all = page->sent();
        const std::string got = all.size() > sent ? all[sent] : "";
        sent = all.size();
        return got;
    }
};

// A wait between a remap and the press, and how many of `trials` characters
// Chromium received as pressed.
void chromium_settle_probe() {
    if (!testing::chromium_available()) {
        std::printf("chromium settle probe: skipped (chromium not installed)\n");
        return;
    }
    ChromiumChat c;
    if (!c.start()) {
        std::printf("chromium settle probe: the page did not load\n");
        return;
    }
    testing::CpuLoad load(g_load_threads);
    constexpr int TRIALS = 200;
    char32_t next = 0x4E00;
    for (const int wait_ms : {0, 2, 5, 10, 15, 20, 30, 50, 120}) {
        std::u32string pressed;
        for (int t = 0; t < TRIALS; ++t) {
            // One key lent for one character in one change, the wait, the press;
            // the next character takes another keycode.
            const char32_t c32 = next++;
            c.desktop->lend_keys(std::u32string(1, c32));
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            c.desktop->type_char(c32);
            pressed += c32;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        c.desktop->end_typing();
        const std::string got = c.send();
        int ok = 0;
        for (const char32_t c32 : pressed)
            if (got.find(utf8_of(std::u32string(1, c32))) != std::string::npos) ++ok;
        std::printf(
            "chromium settle probe (%d busy threads): wait %3d ms after a remap: %d of %d "
            "received\n",
            g_load_threads, wait_ms, ok, TRIALS);
    }
}

// The pace off the layout into Chromium, each typed text checked character for
// character, with the checks around every key on as in a session.
void chromium_pace() {
    if (!testing::chromium_available()) {
        std::printf("chromium pace: skipped (chromium not installed)\n");
        return;
    }
    ChromiumChat c;
    if (!c.start()) {
        std::printf("chromium pace: the page did not load\n");
        return;
    }
    platform::set_desktop(c.desktop);
    testing::CpuLoad load(g_load_threads);
    const std::pair<const char*, std::u32string> texts[] = {
        {"Cyrillic under us", cycle(CYRILLIC, 250)},
        {"CJK", cycle(CJK_TEXT, 250)},
    };
    const double speeds[] = {0.8, 1.2};
    std::vector<double> ratios[2][2];
    int lost[2][2] = {};
    constexpr int RUNS = 3;
    for (int run = 0; run < RUNS; ++run)
        for (std::size_t t = 0; t < 2; ++t)
            for (std::size_t s = 0; s < 2; ++s) {
                const std::string text = utf8_of(texts[t].second);
                double pace = 0;
                {
                    automation::InputGuard guard(c.chat->handle);
                    pace = timed_pace(c.desktop->clock(), text, speeds[s]);
                }
                ratios[t][s].push_back(pace);
                report_loss(texts[t].first, text, c.send(), lost[t][s]);
            }
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t s = 0; s < 2; ++s) {
            const Spread r = spread(ratios[t][s]);
            std::printf(
                "chromium pace (%d busy threads), %-17s speed %.1f: %.3f/%.3f/%.3f of the asked "
                "pace (min/median/max of %d), %d of %d texts not received whole\n",
                g_load_threads, texts[t].first, speeds[s], r.min, r.median, r.max, RUNS, lost[t][s],
                RUNS);
        }
    platform::set_desktop(nullptr);
}

// The pace into the stand-in chat window, on the layout and off it, with the
// checks around every key on as in a session; runs interleaved.
void stand_in_pace(platform::x11::X11Desktop& desktop,
                   const std::function<std::string()>& text_of_next_message) {
    const auto chat = automation::find_chat_window();
    if (!chat) return;
    desktop.activate(chat->handle);
    testing::CpuLoad load(g_load_threads);
    const std::pair<const char*, std::string> texts[] = {
        {"on the layout", text_of(300)},
        {"Cyrillic under us", utf8_of(cycle(CYRILLIC, 300))},
        {"CJK", utf8_of(cycle(CJK_TEXT, 300))},
    };
    const double speeds[] = {0.8, 1.2};
    std::vector<double> ratios[3][2];
    int lost[3][2] = {};
    constexpr int RUNS = 3;
    for (int run = 0; run < RUNS; ++run)
        for (std::size_t t = 0; t < 3; ++t)
            for (std::size_t s = 0; s < 2; ++s) {
                double pace = 0;
                {
                    automation::InputGuard guard(chat->handle);
                    pace = timed_pace(desktop.clock(), texts[t].second, speeds[s]);
                }
                ratios[t][s].push_back(pace);
                report_loss(texts[t].first, texts[t].second, text_of_next_message(), lost[t][s]);
            }
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t s = 0; s < 2; ++s) {
            const Spread r = spread(ratios[t][s]);
            std::printf(
                "pace (%d busy threads), %-17s speed %.1f: %.3f/%.3f/%.3f of the asked pace "
                "(min/median/max of %d), %d of %d texts not received whole\n",
                g_load_threads, texts[t].first, speeds[s], r.min, r.median, r.max, RUNS, lost[t][s],
                RUNS);
        }
}

// Typing with the checks around every key on (each character sent only into the
// chat window, under a server grab, after asking whether input is blocked) next to
// typing without them: characters per second and the median and 95th percentile of
// |received gap - intended gap|, on the layout and off it, at speed 1.0.
void guarded_typing_figures(platform::x11::X11Desktop& desktop,
                            const std::function<nlohmann::json()>& keys_of_next_message) {
    const auto chat = automation::find_chat_window();
    if (!chat) return;
    desktop.activate(chat->handle);
    auto& clock = desktop.clock();
    struct Run {
        double cps = 0, median = 0, p95 = 0;
    };
    auto run = [&](const std::string& text, bool guarded) {
        auto rec = std::make_shared<Recorder>();
        const double began = clock.now();
        {
            random::ScopedScript script([rec](const random::Draw& d) { return (*rec)(d); });
            std::optional<automation::InputGuard> guard;
            if (guarded) guard.emplace(chat->handle);
            automation::human_type(text, 1.0);
        }
        const double took = clock.now() - began;
        const auto keys = keys_of_next_message();
        std::vector<double> errors;
        const double settle = desktop.keymap_settle_seconds();
        for (std::size_t i = 0; i + 2 < keys.size() && i < rec->draws.size(); ++i) {
            const double received = keys[i + 1]["t"].get<double>() - keys[i]["t"].get<double>();
            const double asked = rec->draws[i];
            if (received > asked + 0.5 * (settle - asked) && settle > asked) continue;
            errors.push_back(std::abs(received - asked) * 1000.0);
        }
        return Run{static_cast<double>(keys.size() - 1) / took, percentile(errors, 0.5),
                   percentile(errors, 0.95)};
    };
    const std::pair<const char*, std::string> texts[] = {
        {"on the layout", text_of(300)},
        {"Cyrillic under us", utf8_of(cycle(CYRILLIC, 300))},
    };
    for (const auto& [name, text] : texts) {
        const Run plain = run(text, false);
        const Run guarded = run(text, true);
        std::printf(
            "checks around each key, %-17s speed 1.0: without %.1f chars/s, |gap error| median "
            "%.3f ms, p95 %.3f ms; with %.1f chars/s, median %.3f ms, p95 %.3f ms (median "
            "changed by %+.3f ms)\n",
            name, plain.cps, plain.median, plain.p95, guarded.cps, guarded.median, guarded.p95,
            guarded.median - plain.median);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--load" && i + 1 < argc)
            g_load_threads = std::stoi(argv[++i]);
        else
            mode = arg;
    }
    if (mode == "--settle") {
        chromium_settle_probe();
        return 0;
    }
    if (mode == "--chromium-pace") {
        chromium_pace();
        return 0;
    }
    testing::Xvfb x;
    testing::TempDir dir;
    testing::DemoChat chat(x, dir);
    auto desktop = std::make_shared<platform::x11::X11Desktop>();
    platform::set_desktop(desktop);
    auto& clock = desktop->clock();

    const std::string text = text_of(500);
    std::size_t messages = 0;
    auto next_message = [&] {
        desktop->key_press(platform::Key::Enter);
        desktop->key_release(platform::Key::Enter);
        testing::wait_until([&] { return chat.find("message").size() > messages; }, 30);
        const auto all = chat.find("message");
        if (all.size() <= messages) return nlohmann::json();
        return all[messages++];
    };
    auto keys_of_next_message = [&] {
        const auto m = next_message();
        return m.is_null() ? nlohmann::json::array() : m["keys"];
    };
    auto text_of_next_message = [&] {
        const auto m = next_message();
        return m.is_null() ? std::string() : m["text"].get<std::string>();
    };

    if (mode == "--checks") {
        guarded_typing_figures(*desktop, keys_of_next_message);
        platform::set_desktop(nullptr);
        return 0;
    }
    if (mode == "--pace") {
        stand_in_pace(*desktop, text_of_next_message);
        platform::set_desktop(nullptr);
        chromium_pace();
        return 0;
    }

    struct Sample {
        const char* name;
        std::string text;
    };
    const Sample samples[] = {
        {"on the layout", text_of(500)},
        {"Cyrillic under us", utf8_of(cycle(CYRILLIC, 500))},
        {"CJK", utf8_of(cycle(CJK_TEXT, 300))},
    };
    for (const auto& sample : samples) {
        for (double speed : {0.8, 1.2}) {
            auto rec = std::make_shared<Recorder>();
            const double began = clock.now();
            {
                random::ScopedScript script([rec](const random::Draw& d) { return (*rec)(d); });
                automation::human_type(sample.text, speed);
            }
            const double took = clock.now() - began;
            const auto keys = keys_of_next_message();
            std::vector<double> errors, stretched;
            const double settle = desktop->keymap_settle_seconds();
            for (std::size_t i = 0; i + 2 < keys.size() && i < rec->draws.size(); ++i) {
                const double received = keys[i + 1]["t"].get<double>() - keys[i]["t"].get<double>();
                const double asked = rec->draws[i] * speed;
                // A gap shorter than the client's settle time grows to it when the
                // next character needed a remap.
                if (received > asked + 0.5 * (settle - asked) && settle > asked) {
                    stretched.push_back(received * 1000.0);
                } else {
                    errors.push_back(std::abs(received - asked) * 1000.0);
                }
            }
            const std::size_t chars = keys.size() - 1;
            std::printf(
                "typing %-17s speed %.1f: %zu keys, %.1f chars/s (asked delays %.0f-%.0f ms: %.1f chars/s), "
                "|gap error| median %.3f ms, p95 %.3f ms, max %.3f ms; %zu gaps stretched by a remap wait "
                "(median %.1f ms)\n",
                sample.name, speed, chars, static_cast<double>(chars) / took, 15 * speed,
                65 * speed, 1.0 / (0.040 * speed), percentile(errors, 0.5),
                percentile(errors, 0.95), percentile(errors, 1.0), stretched.size(),
                percentile(stretched, 0.5));
        }
    }

    // The prompt macro with the delivery check on (the chat window's composer band
    // looked at before the command, once the command is typed, before and after the Enter)
    // and off (a description without a band): the gaps between the prompt's keys.
    for (const bool check : {false, true}) {
        chat_client::Description client = chat_client::desktop_client();
        if (!check) client.composer_band_height_base = 0;
        automation::set_chat_client(client);
        const std::string prompt = utf8_of(
            cycle(U"a quiet harbour at dawn, soft light over wooden boats, misty hour ", 300));
        for (double speed : {0.8, 1.2}) {
            automation::reset_delivery_state();
            auto rec = std::make_shared<Recorder>();
            const double began = clock.now();
            automation::MacroResult result;
            {
                random::ScopedScript script([rec](const random::Draw& d) { return (*rec)(d); });
                result = automation::send_prompt(prompt, speed);
            }
            const double took = clock.now() - began;
            testing::wait_until([&] { return chat.find("message").size() > messages; }, 30);
            const auto all = chat.find("message");
            if (all.size() <= messages) break;
            const auto keys = all[messages++]["keys"];
            // Keys: "/imagine" (8), Tab, the prompt, Enter. Draws: 8 gaps, the waits
            // after the command and the Tab, then one gap a prompt character.
            std::vector<double> errors;
            const std::size_t first = 9, n = prompt.size();
            for (std::size_t i = 0; i + 1 < n && first + i + 1 < keys.size(); ++i) {
                const double received = keys[first + i + 1]["t"].get<double>() -
                                        keys[first + i]["t"].get<double>();
                errors.push_back(std::abs(received - rec->draws[10 + i] * speed) * 1000.0);
            }
            const double span = keys[first + n - 1]["t"].get<double>() -
                                keys[first]["t"].get<double>();
            std::printf(
                "prompt macro, delivery check %-3s speed %.1f: %s, %.1f s, prompt at %.1f chars/s, "
                "|gap error| median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                check ? "on" : "off", speed,
                result == automation::MacroResult::Done ? "done" : "NOT done", took,
                static_cast<double>(n - 1) / span, percentile(errors, 0.5),
                percentile(errors, 0.95), percentile(errors, 1.0));
        }
    }
    automation::set_chat_client(chat_client::desktop_client());

    // Pause reaction: pause at a random moment, hold 0.5 s, release.
    std::vector<double> reactions;
    std::mt19937 rng(99);
    for (int trial = 0; trial < 10; ++trial) {
        std::atomic<bool> paused{false};
        const std::string word_text = text_of(60);
        std::thread typer(
            [&] { automation::human_type(word_text, 1.0, [&] { return paused.load(); }); });
        clock.sleep(0.3 + std::uniform_real_distribution<double>(0, 0.8)(rng));
        const double paused_at = clock.now();
        paused = true;
        clock.sleep(0.5);
        const double released_at = clock.now();
        paused = false;
        typer.join();
        const auto keys = keys_of_next_message();
        double last_before_release = paused_at;
        for (auto& k : keys) {
            const double t = k["t"].get<double>();
            if (t < released_at) last_before_release = std::max(last_before_release, t);
        }
        reactions.push_back((last_before_release - paused_at) * 1000.0);
    }
    std::printf("pause reaction: median %.3f ms, worst %.3f ms (10 pauses)\n",
                percentile(reactions, 0.5), percentile(reactions, 1.0));
    guarded_typing_figures(*desktop, keys_of_next_message);
    stand_in_pace(*desktop, text_of_next_message);
    platform::set_desktop(nullptr);
    chromium_pace();
    chromium_settle_probe();
    return 0;
}
