// The process-wide pseudo-random generator of the session.
//
// Seeded unpredictably when first used. Integer draws include both bounds; real
// draws are uniform between the bounds. Only the session worker draws in the
// program; the lock inside only keeps tests that script draws from another thread
// free of data races.
//
// Tests make the session deterministic with seed() (a reproducible stream) or
// set_script() (every draw answered by a function that sees the kind and bounds of
// the draw); ScopedScript undoes a script at the end of a scope.
#pragma once

#include <cstdint>
#include <functional>

namespace corvalen::random {

int uniform_int(int low, int high);            // [low, high], both included
double uniform_real(double low, double high);  // between low and high

void seed(std::uint64_t value);

struct Draw {
    bool integer = false;
    double low = 0;
    double high = 0;
};
// The answer for one draw. Integer answers must be whole numbers within the bounds,
// real answers within the bounds; anything else throws std::logic_error.
using Script = std::function<double(const Draw&)>;
void set_script(Script script);  // empty: back to the generator

class ScopedScript {
public:
    explicit ScopedScript(Script script) { set_script(std::move(script)); }
    ~ScopedScript() { set_script({}); }
    ScopedScript(const ScopedScript&) = delete;
    ScopedScript& operator=(const ScopedScript&) = delete;
};

}  // namespace corvalen::random
