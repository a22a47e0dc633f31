// A private Xvfb for the test program and a fresh Tk interpreter for each test.
// Include this header in exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tk/tk.h"
#include "xvfb.h"
#include "screen_grab.h"
#include "text.h"

// Fontconfig (through Tk's Xft fonts) keeps caches it never frees; LeakSanitizer would
// report them at exit. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace corvalen::testing {

// Handles events until pred() holds; false when limit_ms passed first.
template <class Pred>
bool pump_until(tk::Interp& in, Pred pred, int limit_ms = 20000) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        if (!in.do_one_event(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class TkFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        errors_.clear();
        tk::set_error_handler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors_.push_back(ex.what());
            } catch (...) {
                errors_.push_back("?");
            }
        });
        in_ = std::make_unique<tk::Interp>();
        root_ = tk::Widget::wrap(*in_, ".");
        in_->call({"wm", "geometry", ".", "+0+0"});
    }
    void TearDown() override {
        root_.reset();
        in_.reset();
        tk::set_error_handler(nullptr);
    }
    // Handle events for a moment: X replies, configure events, idle redraws.
    void settle(int ms = 30) { in_->pump(ms); }
    template <class Pred>
    bool pump_until(Pred pred, int limit_ms = 20000) {
        return testing::pump_until(*in_, pred, limit_ms);
    }

    static inline Xvfb* xvfb_ = nullptr;
    std::unique_ptr<tk::Interp> in_;
    std::unique_ptr<tk::Widget> root_;
    std::vector<std::string> errors_;
};

// Pixel helpers for tests that read the screen.
using Rgb = test::Pixels::Rgb;

// "#rrggbb" as a screen pixel.
inline Rgb rgb(std::string_view hex) {
    const auto c = text::parse_hex_colour(hex);
    if (!c) throw std::invalid_argument("not a colour: " + std::string(hex));
    return {(*c)[0], (*c)[1], (*c)[2]};
}

// Every channel within tol of the other's.
inline bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
inline bool near(Rgb got, std::string_view hex, int tol) { return near(got, rgb(hex), tol); }

// How many pixels of px are near c.
inline int count_near(const test::Pixels& px, Rgb c, int tol) {
    int n = 0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            if (near(px.at(x, y), c, tol)) ++n;
    return n;
}

}  // namespace corvalen::testing
