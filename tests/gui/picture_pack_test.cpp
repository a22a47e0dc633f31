// The pictures packed into the program when it was built are the pictures its code draws:
// the settings window is drawn at each packed scale without the pack, and every picture the
// pack holds under a key it drew unpacks to the very same pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/automation_testing.h"
#include "display_scale.h"
#include "gui/pictures.h"
#include "gui/setup_window.h"
#include "gui/widgets.h"
#include "platform/sim/sim_desktop.h"
#include "temp_files.h"
#include "tk/tk.h"
#include "xvfb.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvalen {
namespace {

// One scale per process, as the program has one.
class PicturePack : public ::testing::TestWithParam<int> {};

TEST_P(PicturePack, UnpacksToThePicturesTheWindowDrawsAtItsScale) {
    const int dpi = GetParam();
    const std::span<const pictures::Packed> pack = pictures::pack();
    ASSERT_FALSE(pack.empty()) << "built without an X server: nothing packed";
    pictures::set_pack({});  // draw everything
    const test::TempDir tmp("picture-pack-test");
    std::filesystem::create_directories(tmp / "Corvalen");
    testing::Xvfb xvfb;
    auto sim = platform::sim::install();
    sim->set_dpi(dpi);
    automation::reset_dpi_scale_cache();
    const testing::DisplayScale scale(dpi / 96.0);
    {
#if defined(__SANITIZE_ADDRESS__)
        // Tk leaves fontconfig's patterns of the fonts it made at a changed scaling when the
        // interpreter is deleted (the program keeps its one interpreter to the end).
        __lsan::ScopedDisabler tk_fonts;
#endif
        tk::Interp in;
        auto root = tk::Widget::wrap(in, ".");
        testing::show_at_dpi(in, dpi);
        setup_window::Options options;
        options.prompts_file = tmp / "Corvalen" / "Promt.txt";
        options.settings_file = tmp / "Corvalen" / "settings.json";
        options.warning_box = [](const std::string&, const std::string&) {};
        auto win = std::make_unique<setup_window::SetupWindow>(
            *root, [](const setup_window::SessionParams&) {}, options);
        in.update();
        in.pump(300);
    }
    pictures::set_pack(pack);
    int compared = 0;
    widgets::for_each_shared_image([&](const std::string& key, const render::Image& drawn) {
        if (const auto packed = pictures::find(key)) {
            EXPECT_EQ(*packed, drawn) << key;
            ++compared;
        }
    });
    // The corners, badges, switches, glyphs and pill ends of the scale at least.
    EXPECT_GT(compared, 25);
}

INSTANTIATE_TEST_SUITE_P(Scales, PicturePack, ::testing::Values(96, 120, 144, 192));

}  // namespace
}  // namespace corvalen
