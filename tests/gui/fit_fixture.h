// Every window inside the work area at display scales 1.0, 1.5 and 2.0, on a screen of W x H
// with a panel of PANEL pixels along its bottom edge (none when 0): real Tk, openbox framing
// the windows, the work area as the X11 backend reads it from the window manager. Each
// screen is its own test program (Tk keeps its display open until the process ends).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "gui/finish_window.h"
#include "gui/hud_window.h"
#include "gui/file_actions.h"
#include "gui/ready_notice.h"
#include "gui/sent_view.h"
#include "gui/setup_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "tk/tk.h"
#include "display_scale.h"
#include "hud_test_access.h"
#include "temp_files.h"
#include "tk_fixture.h"

namespace corvalen::fit {

namespace fs = std::filesystem;
using hud_window::HudWindowTestAccess;

// The simulated desktop, but with the work area the window manager reports.
class WorkAreaDesktop : public platform::sim::SimDesktop {
public:
    std::optional<platform::ScreenRect> work_area() override { return x11_->work_area(); }

private:
    std::shared_ptr<platform::Desktop> x11_ = platform::make_native_desktop();
};

struct Box {
    int left, top, right, bottom;  // right and bottom just outside
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.left << "," << b.top << " - " << b.right << "," << b.bottom << ")";
}

template <int W, int H, int PANEL>
class FitTest : public testing::TkFixture {
protected:
    static void SetUpTestSuite() {
        testing::XvfbOptions o;
        o.width = W;
        o.height = H;
        o.window_manager = true;
        xvfb_ = new testing::Xvfb(o);
    }

    void SetUp() override {
        TkFixture::SetUp();
        sim_ = std::make_shared<WorkAreaDesktop>();
        platform::set_desktop(sim_);
        automation::reset_dpi_scale_cache();
        tmp_.emplace("corvalen-fit");
        dir_ = tmp_->path;
        std::ofstream(dir_ / "Promt.txt") << "a quiet harbour at dawn with fishing boats\n";
        if (PANEL > 0) make_panel();
    }
    void TearDown() override {
        panel_.reset();
        TkFixture::TearDown();
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
        tmp_.reset();
    }

    // A dock along the bottom edge that keeps PANEL pixels free of windows.
    void make_panel() {
        panel_ = std::make_unique<tk::Widget>(*root_, "toplevel",
                                              std::initializer_list<tk::Arg>{"-bg", "#808080"});
        const std::string p = panel_->path();
        in_->call({"wm", "attributes", p, "-type", "dock"});
        in_->call(
            {"wm", "geometry", p,
             std::to_string(W) + "x" + std::to_string(PANEL) + "+0+" + std::to_string(H - PANEL)});
        in_->call({"wm", "title", p, "corvalen-fit-panel"});
        in_->update();
        // The strut goes on the panel's own client window (the one with its title).
        const std::string strut = "0,0,0," + std::to_string(PANEL);
        ASSERT_EQ(xvfb_->run({"sh", "-c",
                              "xprop -id \"$(xdotool search --name '^corvalen-fit-panel$' | head "
                              "-n 1)\" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT " +
                                  strut}),
                  0);
        ASSERT_TRUE(pump_until([&] {
            const auto a = sim_->work_area();
            return a && a->height == H - PANEL;
        }));
    }

    // Display scale s as the program has it: the kit's sizes and the text's points.
    void use_scale(double s) {
        scale_.reset();  // the last scale's guard first: it sets 1.0 as it goes
        scale_ = std::make_unique<testing::DisplayScale>(s);
        sim_->set_dpi(static_cast<int>(96 * s));
        automation::reset_dpi_scale_cache();
        in_->call({"tk", "scaling", 96 * s / 72.0});
    }

    Box work_area() const { return {0, 0, W, H - PANEL}; }

    // The window with its frame, once the window manager has framed it. Tk tells where the
    // frame of the main window lies; other windows get frames of the same size.
    Box framed(const std::string& top) {
        int fx = 0, fy = 0, rx = 0, ry = 0;
        EXPECT_TRUE(pump_until([&] {
            in_->update();
            if (in_->call_int({"winfo", "ismapped", top}) != 1) return false;
            rx = in_->call_int({"winfo", "rootx", top});
            ry = in_->call_int({"winfo", "rooty", top});
            if (top != ".") return ry >= frame_top_;
            const std::string g = in_->call({"wm", "geometry", top});
            if (std::sscanf(g.c_str() + g.find_first_of("+-"), "%d%d", &fx, &fy) != 2) return false;
            return fx <= rx && fy < ry && rx - fx < 20 && ry - fy < 80;
        })) << top;
        settle(50);
        rx = in_->call_int({"winfo", "rootx", top});
        ry = in_->call_int({"winfo", "rooty", top});
        if (top == ".") {
            frame_side_ = rx - fx;
            frame_top_ = ry - fy;
        }
        return {rx - frame_side_, ry - frame_top_,
                rx + in_->call_int({"winfo", "width", top}) + frame_side_,
                ry + in_->call_int({"winfo", "height", top}) + frame_side_};
    }

    void expect_inside(const Box& b, const std::string& what) {
        const Box a = work_area();
        EXPECT_GE(b.left, a.left) << what << " " << b;
        EXPECT_GE(b.top, a.top) << what << " " << b;
        EXPECT_LE(b.right, a.right) << what << " " << b;
        EXPECT_LE(b.bottom, a.bottom) << what << " " << b;
        std::printf("%s at %.1f: %s\n", what.c_str(), widgets::display_scale(),
                    (std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top) +
                     " framed, at " + std::to_string(b.left) + "," + std::to_string(b.top))
                        .c_str());
    }

    // Whether the whole of `path` shows inside the window `top` (its content).
    bool shows_whole(const std::string& path, const std::string& top) {
        const int y = in_->call_int({"winfo", "rooty", path});
        const int x = in_->call_int({"winfo", "rootx", path});
        const int ty = in_->call_int({"winfo", "rooty", top});
        const int tx = in_->call_int({"winfo", "rootx", top});
        return in_->call_int({"winfo", "viewable", path}) == 1 && y >= ty && x >= tx &&
               y + in_->call_int({"winfo", "height", path}) <=
                   ty + in_->call_int({"winfo", "height", top}) &&
               x + in_->call_int({"winfo", "width", path}) <=
                   tx + in_->call_int({"winfo", "width", top});
    }

    // Tab from the window's first control until `target` has the focus (at most 40 presses).
    bool tab_to(const std::string& target) {
        in_->call({"focus", "-force", "."});
        settle(50);
        for (int i = 0; i < 40; ++i) {
            const std::string f = in_->call({"focus"});
            if (f == target) return true;
            in_->call({"event", "generate", f.empty() ? "." : f, "<Tab>"});
            settle(20);
        }
        return in_->call({"focus"}) == target;
    }

    // The settings window, its Start reached by Tab and seen, and the line under it.
    void check_settings_window() {
        setup_window::Options o;
        o.prompts_file = dir_ / "Promt.txt";
        o.settings_file = dir_ / "settings.json";
        o.warning_box = [](const std::string&, const std::string&) {};
        setup_window::SetupWindow w(
            *root_, [](const setup_window::SessionParams&) {}, o);
        expect_inside(framed("."), "settings window");
        const auto& p = w.paths();
        ASSERT_TRUE(tab_to(p.start_button));
        settle(50);
        EXPECT_TRUE(shows_whole(p.start_button, "."));
        const std::string hint = tk::split_list(in_->call({"pack", "slaves", p.container})).back();
        EXPECT_EQ(in_->call({hint, "cget", "-text"}), "(or press F8)");
        EXPECT_TRUE(shows_whole(hint, "."));
        // Every control of the rows comes into view when Tab reaches it.
        for (const std::string& c :
             {p.gen_slider, p.menu_button, p.chaos_max_entry, p.protection_switch}) {
            ASSERT_TRUE(tab_to(c)) << c;
            settle(30);
            EXPECT_TRUE(shows_whole(c, ".")) << c;
        }
        EXPECT_TRUE(errors_.empty());
    }

    // The HUD's expanded view inside the work area, its last row reached by the wheel.
    void check_hud() {
        auto hud = std::make_unique<hud_window::HudWindow>(
            *root_, [] {}, dir_ / "Promt.txt");
        expect_inside(framed("."), "HUD expanded");
        const std::string file_row =
            tk::split_list(in_->call({"pack", "slaves", HudWindowTestAccess::paths(*hud).expanded}))
                .back();
        for (int i = 0; i < 60 && !shows_whole(file_row, "."); ++i) {
            in_->call(
                {"event", "generate", HudWindowTestAccess::paths(*hud).expanded, "<Button-5>"});
            settle(10);
        }
        EXPECT_TRUE(shows_whole(file_row, "."));
        EXPECT_TRUE(errors_.empty());
    }

    // The Sent view over the HUD, with a long journal: inside the work area, its buttons
    // wholly shown.
    void check_sent_view() {
        {
            std::ofstream journal(dir_ / "sent.txt");
            for (int i = 0; i < 300; ++i)
                journal << "2026-12-21 01:02:03\ta long prompt about a quiet harbour at dawn with "
                           "fishing boats and gulls over the water, number "
                        << i << "\n";
        }
        auto hud = std::make_unique<hud_window::HudWindow>(
            *root_, [] {}, dir_ / "Promt.txt", true, "F8", [](const fs::path&) { return true; });
        framed(".");
        HudWindowTestAccess::file_actions(*hud).show_sent();
        sent_view::SentView& v = *HudWindowTestAccess::file_actions(*hud).sent();
        expect_inside(framed(v.paths().window), "Sent view");
        EXPECT_TRUE(shows_whole(v.paths().close_button, v.paths().window));
        EXPECT_TRUE(shows_whole(v.paths().open_button, v.paths().window));
        EXPECT_TRUE(shows_whole(v.paths().list, v.paths().window));
        hud.reset();
        EXPECT_TRUE(errors_.empty());
    }

    // The two short-lived windows over a root placed where the HUD may stand: near the work
    // area's bottom right.
    void check_notice_and_finish_window() {
        in_->call({"wm", "geometry", ".",
                   "300x200+" + std::to_string(W - 250) + "+" + std::to_string(H - 150)});
        framed(".");
        auto notice = ready_notice::show_ready_notice(*root_, 12, {}, 60);
        expect_inside(framed(notice->window().path()), "ready notice");
        notice.reset();
        auto finish = finish_window::show_finish_window(*root_, "Done: 3 cycles.", true, 60000);
        expect_inside(framed(finish->window().path()), "finish window");
        finish.reset();
        EXPECT_TRUE(errors_.empty());
    }

    std::shared_ptr<WorkAreaDesktop> sim_;
    std::unique_ptr<tk::Widget> panel_;
    std::unique_ptr<testing::DisplayScale> scale_;
    std::optional<test::TempDir> tmp_;
    fs::path dir_;
    int frame_side_ = 0, frame_top_ = 0;  // the main window's frame
};

// One test per window, each at the three scales.
#define FIT_TEST(Suite, Name, check)       \
    TEST_F(Suite, Name) {                  \
        for (double s : {1.0, 1.5, 2.0}) { \
            SCOPED_TRACE(s);               \
            use_scale(s);                  \
            check();                       \
        }                                  \
    }
#define FIT_TESTS(Suite)                                   \
    FIT_TEST(Suite, SettingsWindow, check_settings_window) \
    FIT_TEST(Suite, HudExpanded, check_hud)                \
    FIT_TEST(Suite, SentView, check_sent_view)             \
    FIT_TEST(Suite, ReadyNoticeAndFinishWindow, check_notice_and_finish_window)

}  // namespace corvalen::fit
