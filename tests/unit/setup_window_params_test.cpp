// What a start derives from the settings window's choices.
#include "gui/setup_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sw = corvalen::setup_window;

namespace {

// Varies only the two slider positions; the rest stays fixed, so a difference in the result comes
// from them.
sw::Choices choices(int gen, int speed) { return {gen, speed, "16:9", "20", "35", false, false}; }

TEST(SetupWindowParams, EveryGenerationsPositionGivesItsCyclesAndActionTargets) {
    struct Row {
        int pos;
        const char* text;
        int cycles, m3, m4;
    };
    // Each position adds 50 cycles. target_m3 is the cycles divided by 40 and rounded: 150 gives
    // 3.75 and so 4, 250 gives 6.25 and so 6.
    const Row rows[] = {
        {1, "50", 50, 1, 2},         {2, "100", 100, 2, 3},   {3, "150", 150, 4, 5},
        {4, "200 (Rec)", 200, 5, 6}, {5, "250", 250, 6, 8},   {6, "300", 300, 8, 9},
        {7, "350", 350, 9, 11},      {8, "400", 400, 10, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        EXPECT_EQ(sw::format_gen_value(r.pos), r.text);
        const sw::SessionParams p = sw::derive_session_params(choices(r.pos, 3));
        EXPECT_EQ(p.target_cycles, r.cycles);
        EXPECT_EQ(p.target_m3, r.m3);  // 100/40 = 2.5 -> 2 and 300/40 = 7.5 -> 8: halves to even
        EXPECT_EQ(p.target_m4, r.m4);
    }
}

TEST(SetupWindowParams, EverySpeedPositionGivesItsLabelAndModifier) {
    struct Row {
        int pos;
        const char* text;
        double modifier;
    };
    // Label and modifier run in opposite directions: a slower setting has the larger factor, so
    // "-20%" is 1.2 and "+20%" is 0.8.
    const Row rows[] = {
        {1, "-20%", 1.2}, {2, "-10%", 1.1}, {3, "Standard", 1.0},
        {4, "+10%", 0.9}, {5, "+20%", 0.8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        EXPECT_EQ(sw::format_speed_value(r.pos), r.text);
        // The doubles are compared exactly, so a modifier worked out with a rounding error in the
        // last bit would fail.
        EXPECT_EQ(sw::derive_session_params(choices(4, r.pos)).speed_modifier, r.modifier);
    }
}

TEST(SetupWindowParams, PassesTheOtherChoicesThroughAndReadsTheChaosEntries) {
    const sw::SessionParams p = sw::derive_session_params(
        {2, 5, "weird:shape", " 50 ", "10", true, false});
    // Position 2 gives 100 cycles with targets 2 and 3, and speed 5 gives 0.8. The spaces around
    // 50 are ignored.
    const sw::SessionParams expected{100, 0.8, 2, 3, "weird:shape", 50, 10, true, false};
    EXPECT_EQ(p, expected);  // chaos order left as typed

    const sw::SessionParams q = sw::derive_session_params({6, 1, "1:1", "abc", "", false, true});
    // Entries that are no integers, "abc" and the empty one, fall back to 20 and 35, each to its
    // own default.
    const sw::SessionParams expected_q{300, 1.2, 8, 9, "1:1", 20, 35, false, true};
    EXPECT_EQ(q, expected_q);
}

TEST(SetupWindowParams, ScaleTextRoundsHalvesToEven) {
    EXPECT_EQ(sw::scale_text(1.0), "100%");
    // 96 dpi is 100%, so 120 / 96 = 1.25 reads as 125%.
    EXPECT_EQ(sw::scale_text(120.0 / 96.0), "125%");
    EXPECT_EQ(sw::scale_text(144.0 / 96.0), "150%");
    EXPECT_EQ(sw::scale_text(1.005), "100%");  // 100.49999... below the half
    EXPECT_EQ(sw::scale_text(0.125), "12%");   // 12.5 -> 12
    EXPECT_EQ(sw::scale_text(0.375), "38%");   // 37.5 -> 38
}

TEST(SetupWindowParams, NothingToRunTextNamesTheFile) {
    // Only the text is checked, so the file need not exist.
    const std::filesystem::path file = std::filesystem::path("/tmp") / "Corvalen" / "Promt.txt";
    EXPECT_EQ(sw::nothing_to_run_text(file),
              "The prompts file doesn't contain any usable prompts yet.\n\nFile: " + file.string() +
                  "\n\nPlease open it, add at least one prompt (a line with more than 3 words), "
                  "save the file, and then click Start again.");
}

}  // namespace
