// Settings loading time on hostile files: many members, duplicate keys, deep
// nesting. Each figure should grow about linearly with the file's size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/settings_store.h"
#include "temp_files.h"

namespace ss = corvalen::settings_store;
namespace fs = std::filesystem;

namespace {

// Writes the bytes to the file, then times the load alone; building and writing the content are
// not counted.
double load_seconds(const fs::path& file, const std::string& bytes) {
    {
        // The inner scope closes the stream, so everything is flushed before the load reads the
        // file.
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto s = ss::load(file);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // However many members the file has, the result must hold exactly as many entries as the
    // defaults. A mismatch is only printed, and the time is still returned.
    if (s.size() != ss::DEFAULTS.size()) std::printf("unexpected result\n");
    return t;
}

// The fixed last member takes no comma, which keeps the JSON valid for every n: members(2, false)
// gives {"k0": 1, "k1": 2, "speed_pos": 2}.
std::string members(int n, bool same_key) {
    std::string out = "{";
    for (int i = 0; i < n; ++i) {
        out += same_key ? std::string("\"gen_pos\"") : "\"k" + std::to_string(i) + "\"";
        out += ": " + std::to_string(i % 8 + 1) + ", ";
    }
    out += "\"speed_pos\": 2}";
    return out;
}

}  // namespace

int main() {
    const corvalen::test::TempDir tmp("corvalen-bench-settings");
    const fs::path dir = tmp.path;
    const fs::path file = dir / "settings.json";
    // Sizes grow tenfold, then fivefold, so linear loading should show about the same steps in
    // time.
    for (int n : {80'000, 800'000, 4'000'000}) {
        std::printf("%9d distinct members: %8.3f s\n", n, load_seconds(file, members(n, false)));
        std::printf("%9d equal keys:       %8.3f s\n", n, load_seconds(file, members(n, true)));
    }
    // Brackets are balanced, so the file has 2 * depth + 7 bytes: 200,007 and then 20,000,007.
    for (std::size_t depth : {100'000u, 10'000'000u}) {
        std::printf("%9zu nested arrays:    %8.3f s\n", depth,
                    load_seconds(file, "{\"a\": " + std::string(depth, '[') +
                                           std::string(depth, ']') + "}"));
    }
    return 0;
}
