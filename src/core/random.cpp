#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace corvalen::random {
namespace {

struct State {
    std::mutex mutex;
    std::mt19937_64 engine;
    Script script;
    State() {
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device()};
        engine.seed(seq);
    }
};

State& state() {
    static State s;
    return s;
}

double scripted(const Script& script, const Draw& draw) {
    const double v = script(draw);
    if (!(v >= draw.low && v <= draw.high) || (draw.integer && std::floor(v) != v))
        throw std::logic_error("scripted draw " + std::to_string(v) + " outside [" +
                               std::to_string(draw.low) + ", " + std::to_string(draw.high) + "]");
    return v;
}

}  // namespace

int uniform_int(int low, int high) {
    if (low > high) std::swap(low, high);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.script) {
        Script script = s.script;
        lock.unlock();
        return static_cast<int>(
            scripted(script, {true, static_cast<double>(low), static_cast<double>(high)}));
    }
    return std::uniform_int_distribution<int>(low, high)(s.engine);
}

double uniform_real(double low, double high) {
    if (low > high) std::swap(low, high);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.script) {
        Script script = s.script;
        lock.unlock();
        return scripted(script, {false, low, high});
    }
    if (low == high) return low;
    return std::uniform_real_distribution<double>(low, high)(s.engine);
}

void seed(std::uint64_t value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.engine.seed(value);
}

void set_script(Script script) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.script = std::move(script);
}

}  // namespace corvalen::random
