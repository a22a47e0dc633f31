// The windows on a 1366 x 768 screen with a 40-pixel panel along its bottom edge.
#include "fit_fixture.h"

namespace corvalen::fit {
namespace {

using SmallScreenWithPanel = FitTest<1366, 768, 40>;
FIT_TESTS(SmallScreenWithPanel)

}  // namespace
}  // namespace corvalen::fit
