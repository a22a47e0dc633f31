// The windows on a 1920 x 1080 screen without panels.
#include "fit_fixture.h"

namespace corvalen::fit {
namespace {

using FullHdScreen = FitTest<1920, 1080, 0>;
FIT_TESTS(FullHdScreen)

}  // namespace
}  // namespace corvalen::fit
