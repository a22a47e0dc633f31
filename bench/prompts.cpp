// What taking one prompt out of the prompts file costs, next to copying the same
// file and flushing the copy to the disk (cp + sync), for a 1 MB and a 256 MB
// file. The files go to a folder of their own under the temporary folder
// ($TMPDIR), removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/prompts_manager.h"
#include "temp_files.h"

namespace pm = corvalen::prompts_manager;
namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A cleaned prompts file: lines of 6 to 30 words, each ended by LF.
std::string prompts_of(std::size_t bytes) {
    static const char* words[] = {"a",          "portrait", "of",    "mountain",  "landscape",
                                  "at",         "dawn",     "light", "cinematic", "detailed",
                                  "soft",       "shadows",  "neon",  "rain",      "caf\xC3\xA9",
                                  "watercolor", "street",   "night", "studio",    "lens"};
    std::mt19937 rng(7);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const unsigned n = 6 + rng() % 25;
        for (unsigned i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += words[rng() % std::size(words)];
        }
        out += '\n';
    }
    return out;
}

void write_old_file(const fs::path& p, const std::string& bytes) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Saved a while ago: the removal need not wait for it to hold still.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(10));
}

std::string quoted(const fs::path& p) {
    std::string out(1, '\'');
    out.append(p.string());
    out.push_back('\'');
    return out;
}

}  // namespace

int main() {
    const corvalen::test::TempDir tmp("corvalen-bench-prompts");
    const fs::path dir = tmp.path;
    std::printf("prompts file removal vs cp + sync, in %s\n", dir.string().c_str());
    int status = 0;
    for (const std::size_t mb : {1u, 256u}) {
        const fs::path file = dir / "Promt.txt";
        const fs::path copy = dir / "copy.txt";
        const std::string bytes = prompts_of(mb << 20);
        write_old_file(file, bytes);
        // The page cache holds the file for both, as it does in a session.
        const double cp = seconds([&] {
            std::string cmd = "cp ";
            for (const auto& part : {quoted(file), std::string(" "), quoted(copy),
                                     std::string(" && sync "), quoted(copy)})
                cmd.append(part);
            if (std::system(cmd.c_str()) != 0) status = 1;
        });
        fs::remove(copy);
        const double first = seconds([&] {
            if (!pm::pop_next_prompt(file)) status = 1;
        });
        // The next prompt's look, then its removal, on the file the program wrote itself.
        const double peek = seconds([&] {
            if (!pm::peek_next_prompt(file)) status = 1;
        });
        const double next = seconds([&] {
            if (!pm::pop_next_prompt(file)) status = 1;
        });
        // A file someone saved in another form (CR LF): decoded and written whole.
        std::string crlf;
        crlf.reserve(bytes.size() + bytes.size() / 16);
        for (const char c : bytes) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        write_old_file(file, crlf);
        const double other = seconds([&] {
            if (!pm::pop_next_prompt(file)) status = 1;
        });
        std::printf(
            "  %4zu MB: cp + sync %.3f s; one removal %.3f s (%.2fx), the next look %.4f s, the "
            "next removal %.3f s (%.2fx); from a CR LF file %.3f s (%.2fx)\n",
            mb, cp, first, first / cp, peek, next, next / cp, other, other / cp);
        fs::remove(file);
    }
    return status;
}
