/*
 * Checks that DISPLAY names the private server while an Xvfb object lives and returns to its
 * former value afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "xvfb.h"

namespace corvalen::testing {
namespace {

TEST(Xvfb, StartsPrivateServerAndRestoresDisplay) {
    const char* before = std::getenv("DISPLAY");
    // Copied, since changing the environment can invalidate getenv's pointer.
    const std::string saved = before ? before : "";
    {
        Xvfb x;
        EXPECT_EQ(x.display().front(), ':');
        EXPECT_EQ(std::getenv("DISPLAY"), x.display());
        EXPECT_EQ(x.run({"xdpyinfo"}), 0);
    }
    const char* after = std::getenv("DISPLAY");
    EXPECT_EQ(after ? after : "", saved);
}

}  // namespace
}  // namespace corvalen::testing
