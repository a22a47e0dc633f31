/*
 * Checks the search for coloured stripes in a chat window, first on small images built in memory,
 * then through a simulated desktop. The helpers draw pixels for the colour, run and stripe tests.
 * The Detector fixture installs a desktop with one window, and its tests follow check_pixel_error
 * from the zone rectangle through activation, settle wait and capture to the returned flag and
 * label. Desktop and DPI scale cache outlive a single test, so the fixture resets both around it.
 */
#include "core/error_detector.h"

#include <gtest/gtest.h>

#include "core/automation.h"
#include "core/automation_testing.h"
#include "platform/sim/sim_desktop.h"

namespace corvalen::error_detector {
namespace {

using platform::sim::EventKind;

constexpr Rgb RED{255, 0, 0};
constexpr Rgb ORANGE{247, 203, 115};
const std::string RED_LABEL = "Red (Queue full/Invalid/Failed)";
const std::string ORANGE_LABEL = "Orange (Job Queued)";

platform::Capture image(int w, int h) {
    platform::Capture c;
    c.width = w;
    c.height = h;
    // Grey 40 is far outside the variations of 8 and 9 around RED and ORANGE, so a fresh image
    // holds no match.
    c.rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 40);
    return c;
}

void set(platform::Capture& c, int x, int y, Rgb p) {
    // Pixels lie row after row, three bytes each, without padding: in an image 10 wide, x 2 and y
    // 3 start at (3 * 10 + 2) * 3 = 96. Nothing checks the range, so x and y must lie inside the
    // image.
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                    static_cast<std::size_t>(x)) *
                   3;
    c.rgb[i] = static_cast<std::uint8_t>(p.r);
    c.rgb[i + 1] = static_cast<std::uint8_t>(p.g);
    c.rgb[i + 2] = static_cast<std::uint8_t>(p.b);
}

void column(platform::Capture& c, int x, int y0, int len, Rgb p) {
    for (int y = y0; y < y0 + len; ++y) set(c, x, y, p);
}

TEST(ErrorDetector, HexToRgb) {
    EXPECT_EQ(hex_to_rgb("0xFF0000"), RED);
    EXPECT_EQ(hex_to_rgb("0xF7CB73"), ORANGE);
    EXPECT_EQ(hex_to_rgb("#f7cb73"), ORANGE);
    EXPECT_EQ(hex_to_rgb("0X0a0B0c"), (Rgb{10, 11, 12}));
    EXPECT_EQ(hex_to_rgb("0x#102030"), (Rgb{16, 32, 48}));
    EXPECT_THROW(hex_to_rgb("0xF7CB"), std::invalid_argument);
    EXPECT_THROW(hex_to_rgb("zz0000"), std::invalid_argument);
}

TEST(ErrorDetector, LongestRunMatchesWithinTheVariation) {
    auto c = image(1, 10);
    column(c, 0, 1, 3, {255, 8, 0});  // within 8
    set(c, 0, 4, {255, 9, 0});        // one level too far: breaks the run
    column(c, 0, 5, 4, {247, 0, 8});
    // Rows 1 to 3 and 5 to 8 match at variation 8, giving runs of 3 and 4. At 9 the pixel in row 4
    // matches too and joins them: 3 + 1 + 4 = 8.
    EXPECT_EQ(longest_run(c, 0, 10, RED, 8), 4);
    EXPECT_EQ(longest_run(c, 0, 10, RED, 9), 8);
    auto o = image(1, 3);
    set(o, 0, 1, {255, 211, 107});
    EXPECT_EQ(longest_run(o, 0, 3, ORANGE, 8), 1);
}

TEST(ErrorDetector, StripeNeedsThreeAdjacentColumnsOfSixtyRows) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> columns;  // (x, start row) of a 60-row run
        bool found;
    };
    // Runs may start at different heights, since adjacency counts by column and not by shared
    // rows. The last case ends at row 129 and column 9, the final ones of the image, so a scan
    // that stops one short would miss it.
    const Case cases[] = {
        {"three adjacent, different heights", {{2, 0}, {3, 30}, {4, 70}}, true},
        {"two adjacent", {{2, 0}, {3, 0}}, false},
        {"three, not adjacent", {{1, 0}, {3, 0}, {5, 0}}, false},
        {"two, a gap, two", {{1, 0}, {2, 0}, {4, 0}, {5, 0}}, false},
        {"at the right edge", {{7, 70}, {8, 70}, {9, 70}}, true},
    };
    for (const auto& c : cases) {
        auto img = image(10, 130);
        for (auto [x, y] : c.columns) column(img, x, y, 60, RED);
        EXPECT_EQ(vertical_stripe_found(img, 10, 130, RED, 8), c.found) << c.what;
    }
    // A run broken by one pixel into 59 and 59 does not qualify.
    auto img = image(3, 119);
    for (int x = 0; x < 3; ++x) {
        column(img, x, 0, 59, RED);
        column(img, x, 60, 59, RED);
    }
    EXPECT_FALSE(vertical_stripe_found(img, 3, 119, RED, 8));
    set(img, 1, 59, RED);
    set(img, 0, 59, RED);
    set(img, 2, 59, RED);
    // The three pixels in row 59 join the halves: 59 + 1 + 59 = 119 rows in all three columns.
    EXPECT_TRUE(vertical_stripe_found(img, 3, 119, RED, 8));
}

class Detector : public ::testing::Test {
protected:
    void SetUp() override {
        sim = platform::sim::install();
        chat_window = sim->add_window("#x - Discord", 0, 0, 1920, 1040);
        automation::reset_dpi_scale_cache();
    }
    void TearDown() override {
        automation::reset_dpi_scale_cache();
        platform::set_desktop(nullptr);
    }
    std::shared_ptr<platform::sim::SimDesktop> sim;
    platform::WindowHandle chat_window = 0;
};

TEST_F(Detector, ZoneRectangleScalesAndStretchesWithTheWindow) {
    struct Case {
        int dpi;
        int left, top, width, height;
        std::tuple<int, int, int, int> zone;
    };
    // At 96 dpi the zone starts 310 right of and 123 below the window's corner, is 65 wide and 276
    // shorter than the window: 1040 - 276 = 764, 700 - 276 = 424. At 120 dpi the margins grow by
    // 1.25, so 310 becomes 388 and the height 1040 - 345 = 695. A window 200 high would give -76,
    // which is held at 1.
    const Case cases[] = {
        {120, 0, 0, 1920, 1040, {388, 154, 81, 695}},
        {96, 0, 0, 1920, 1040, {310, 123, 65, 764}},
        {96, 100, 50, 1000, 700, {410, 173, 65, 424}},
        {96, 0, 0, 1920, 200, {310, 123, 65, 1}},  // shorter than its margins
    };
    for (const auto& c : cases) {
        automation::reset_dpi_scale_cache();
        sim->set_dpi(c.dpi);
        sim->set_window_rect(chat_window, c.left, c.top, c.width, c.height);
        EXPECT_EQ(error_zone_screen_rect(), c.zone) << c.dpi << " " << c.height;
    }
}

TEST_F(Detector, FindsStripesInTheZoneRedFirst) {
    // Zone at scale 1.0: x 310..374, y 123..886 of the window.
    struct Case {
        const char* what;
        bool red, orange;
        int red_x;
        std::pair<bool, std::string> result;
    };
    const Case cases[] = {
        {"nothing", false, false, 0, {false, ""}},
        {"red", true, false, 320, {true, RED_LABEL}},
        {"orange", false, true, 0, {true, ORANGE_LABEL}},
        {"both: red wins", true, true, 360, {true, RED_LABEL}},
        {"red left of the zone", true, false, 306, {false, ""}},
    };
    for (const auto& c : cases) {
        // Filling the whole window wipes the stripes of the case before. Red at x 306 is 4 wide
        // and ends at 309, one pixel short of the zone; in the "both" case red lies right of
        // orange, so its win comes from colour order, not position.
        sim->fill_window(chat_window, {49, 51, 56});
        if (c.red) sim->paint(chat_window, c.red_x, 400, 4, 80, {255, 0, 0});
        if (c.orange) sim->paint(chat_window, 330, 600, 3, 60, {250, 200, 118});
        EXPECT_EQ(check_pixel_error(1.0), c.result) << c.what;
    }
}

TEST_F(Detector, OneCaptureAfterActivationAndAPlainSettleWait) {
    sim->set_window_rect(chat_window, 10, 20, 1920, 1040);
    const auto r = check_pixel_error(1.2);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(sim->actions(),
              (std::vector<std::string>{"activate 1 ok", "capture 320,143 65x764"}));
    // The argument multiplies the base wait of 0.3, and the list holding a single entry shows
    // there was no second wait.
    EXPECT_EQ(sim->sleeps(), std::vector<double>{0.3 * 1.2});
}

TEST_F(Detector, WithoutTheChatWindowNothingIsCapturedOrWaited) {
    sim->remove_window(chat_window);
    EXPECT_EQ(check_pixel_error(), std::make_pair(false, std::string()));
    EXPECT_TRUE(sim->transcript().empty());
}

TEST_F(Detector, FailedActivationStillChecksAndCaptureFailuresReachTheCaller) {
    sim->set_activation(chat_window, false, false);
    sim->paint(chat_window, 320, 400, 3, 60, {255, 0, 0});
    EXPECT_TRUE(check_pixel_error().first);
    // The stripe is still painted, so a swallowed capture error would show up as a plain result
    // instead of the exception.
    sim->fail_input([](const platform::sim::Event& e) { return e.kind == EventKind::Capture; },
                    "capture failed");
    EXPECT_THROW(check_pixel_error(), platform::InputError);
}

}  // namespace
}  // namespace corvalen::error_detector
