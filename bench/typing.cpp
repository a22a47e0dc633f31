// Typing timing through the X11 backend into the stand-in chat window on a
// private Xvfb: how far the gaps between received keys stray from the gaps the
// typing loop intended, and how fast a pause stops the typing.
//
// Prints, for speed factors 0.8 and 1.2 (500 characters each): median and 95th
// percentile of |received gap - intended gap|; then the pause reaction time (a
// pause set mid-word until the last key arrives), median and worst of 10.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/x11_support.h"
#include "core/automation.h"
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
    const std::string words[] = {"a",      "quiet",  "harbour", "at",     "dawn,",  "soft",   "light",
                                 "over",   "wooden", "boats",   "—",      "café",   "naïve",  "--ar",
                                 "16:9",   "misty",  "golden",  "hour",   "photo",  "detailed"};
    std::string out;
    std::size_t count = 0, i = 0;
    while (count < n) {
        const std::string w = (count ? " " : "") + words[i++ % std::size(words)];
        for (std::size_t k = 0; k < w.size() && count < n;) {
            std::size_t len = 1;
            const auto c = static_cast<unsigned char>(w[k]);
            if (c >= 0xE0) len = 3;
            else if (c >= 0xC0) len = 2;
            out += w.substr(k, len);
            k += len;
            ++count;
        }
    }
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

}  // namespace

int main() {
    testing::Xvfb x;
    testing::TempDir dir;
    testing::DemoChat chat(x, dir);
    auto desktop = std::make_shared<platform::x11::X11Desktop>();
    platform::set_desktop(desktop);
    auto& clock = desktop->clock();

    const std::string text = text_of(500);
    std::size_t messages = 0;
    auto keys_of_next_message = [&] {
        desktop->key_press(platform::Key::Enter);
        desktop->key_release(platform::Key::Enter);
        testing::wait_until([&] { return chat.find("message").size() > messages; }, 30);
        const auto all = chat.find("message");
        if (all.size() <= messages) return nlohmann::json::array();
        return all[messages++]["keys"];
    };

    for (double speed : {0.8, 1.2}) {
        auto rec = std::make_shared<Recorder>();
        {
            random::ScopedScript script([rec](const random::Draw& d) { return (*rec)(d); });
            automation::human_type(text, speed);
        }
        const auto keys = keys_of_next_message();
        std::vector<double> errors;
        for (std::size_t i = 0; i + 2 < keys.size() && i < rec->draws.size(); ++i) {
            const double received = keys[i + 1]["t"].get<double>() - keys[i]["t"].get<double>();
            errors.push_back(std::abs(received - rec->draws[i] * speed) * 1000.0);
        }
        std::printf("typing speed %.1f: %zu keys, |gap error| median %.3f ms, p95 %.3f ms, max %.3f ms\n", speed,
                    keys.size() - 1, percentile(errors, 0.5), percentile(errors, 0.95),
                    percentile(errors, 1.0));
    }

    // Pause reaction: pause at a random moment, hold 0.5 s, release.
    std::vector<double> reactions;
    std::mt19937 rng(99);
    for (int trial = 0; trial < 10; ++trial) {
        std::atomic<bool> paused{false};
        const std::string word_text = text_of(60);
        std::thread typer([&] { automation::human_type(word_text, 1.0, [&] { return paused.load(); }); });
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
    std::printf("pause reaction: median %.3f ms, worst %.3f ms (10 pauses)\n", percentile(reactions, 0.5),
                percentile(reactions, 1.0));
    platform::set_desktop(nullptr);
    return 0;
}
