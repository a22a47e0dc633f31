/*
 * Checks that without an installed backend has_desktop() reports false and desktop() throws
 * std::logic_error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop.h"

namespace corvalen::platform {
namespace {

TEST(PlatformDesktop, NoBackendInstalledIsALogicError) {
    set_desktop(nullptr);
    EXPECT_FALSE(has_desktop());
    EXPECT_THROW(desktop(), std::logic_error);
}

}  // namespace
}  // namespace corvalen::platform
