// The gallery tool runs on a private display and writes its screenshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "temp_files.h"
#include "xvfb.h"

namespace corvalen {
namespace {

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<int, int> png_size(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    unsigned char h[24] = {};
    // A missing file or one shorter than 24 bytes leaves the stream failed, so the check below
    // returns {0, 0}.
    f.read(reinterpret_cast<char*>(h), sizeof h);
    const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!f || !std::equal(sig, sig + 8, h)) return {0, 0};
    // PNG stores its numbers with the high byte first, and the width and height open the first
    // chunk's data at bytes 16 and 20. Bytes 0, 0, 2, 88 give 2 * 256 + 88 = 600.
    auto be = [&](int i) { return (h[i] << 24) | (h[i + 1] << 16) | (h[i + 2] << 8) | h[i + 3]; };
    return {be(16), be(20)};
}

TEST(Gallery, WritesGlyphAndWidgetScreenshots) {
    const std::string gallery = std::string(CORVALEN_BINARY_DIR) + "/gallery";
    if (!std::filesystem::exists(gallery)) GTEST_SKIP() << "tools not built";
    const test::TempDir tmp("corvalen-gallery");
    const std::filesystem::path dir = tmp.path;
    {
        // The display is needed only while the tool runs; the checks below read files.
        testing::Xvfb x;
        const std::vector<std::string> argv = {gallery, dir.string()};
        ASSERT_EQ(x.run(argv), 0);
    }
    for (const char* name : {"glyphs.png", "glyphs_x6.png", "widgets.png", "card_corner_x8.png",
                             "switches_x6.png", "slider_x5.png", "button_corner_x6.png"}) {
        // A screenshot that was not written gives 0 x 0 and fails both checks under its own name.
        const auto [w, h] = png_size(dir / name);
        EXPECT_GT(w, 20) << name;
        EXPECT_GT(h, 20) << name;
    }
    EXPECT_GE(png_size(dir / "widgets.png").first, 600);
}

}  // namespace
}  // namespace corvalen
