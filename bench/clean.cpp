// Prompt cleaning throughput on a realistic prompts file and the time taken by
// inputs built to make a backtracking engine go quadratic.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "core/prompts_manager.h"
#include "platform/file_io.h"
#include "temp_files.h"

#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace pm = corvalen::prompts_manager;
namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Lines as users paste them: prompts of 5 to 40 words, with the leftovers of web
// pages the cleaning is for (Profile lines, stock-site links, file names, tabs,
// no-break spaces, backslash continuations, stray full stops, CR LF).
std::string realistic(std::size_t bytes) {
    static const char* words[] = {"a",
                                  "the",
                                  "cat",
                                  "portrait",
                                  "of",
                                  "mountain",
                                  "landscape",
                                  "at",
                                  "dawn",
                                  "light",
                                  "cinematic",
                                  "photorealistic",
                                  "8k",
                                  "detailed",
                                  "soft",
                                  "shadows",
                                  "vibrant",
                                  "colors",
                                  "watercolor",
                                  "illustration",
                                  "woman",
                                  "in",
                                  "red",
                                  "dress",
                                  "city",
                                  "street",
                                  "night",
                                  "neon",
                                  "reflections",
                                  "rain",
                                  "\xD0\xBA\xD0\xBE\xD1\x82",
                                  "caf\xC3\xA9",
                                  "ultra",
                                  "wide",
                                  "angle",
                                  "lens",
                                  "studio",
                                  "lighting",
                                  "minimal",
                                  "background",
                                  "texture",
                                  "vector"};
    std::mt19937 rng(2024);
    std::string out;
    out.reserve(bytes + 512);
    while (out.size() < bytes) {
        const unsigned r = rng() % 100;
        if (r < 3)
            out += "Profile\r\n\r\n";
        else if (r < 4)
            out += "Return to Adobe Stock's homepage\r\n";
        else if (r < 5)
            out += "No ALT text\r\n";
        else if (r < 8)
            out += "\r\n   \r\n";
        const int n = 5 + static_cast<int>(rng() % 36);
        for (int i = 0; i < n; ++i) {
            const unsigned k = rng() % 1000;
            if (i) out += k < 20 ? "\t" : k < 30 ? "\xC2\xA0" : k < 40 ? "  " : " ";
            out += words[rng() % (sizeof words / sizeof *words)];
            if (k >= 990)
                out += ".png";
            else if (k >= 985)
                out += " , transparent background";
            else if (k >= 980)
                out += " \\";
        }
        out += rng() % 4 == 0 ? " .\r\n" : "\r\n";
    }
    return out;
}

void report_file(const char* name, const std::string& bytes, const fs::path& file) {
    corvalen::platform::replace_file_atomically(file, bytes);
    std::size_t kept = 0;
    const double t = seconds([&] { kept = pm::clean_prompts_file(file); });
    std::printf("%-44s %8.1f MB  %8.4f s  %8.1f MB/s  (%zu prompts)\n", name, bytes.size() / 1e6, t,
                bytes.size() / 1e6 / t, kept);
}

void report_text(const char* name, const std::string& text) {
    const double t = seconds([&] { (void)pm::apply_cleaning_steps(text); });
    const double ti = seconds(
        [&] { (void)pm::apply_cleaning_steps(text, pm::Engine::Interpreter); });
    std::printf("%-44s %8.1f MB  %8.4f s  %8.1f MB/s   no JIT: %8.4f s\n", name, text.size() / 1e6,
                t, text.size() / 1e6 / t, ti);
}

#ifdef __linux__
// One operation in a fresh process (this program run again), so that its peak
// resident memory is the operation's own: prints the seconds it took.
int run_child(const char* op, const char* path) {
    const fs::path file = path;
    const double t = seconds([&] {
        if (std::strcmp(op, "validate") == 0) (void)pm::validate_prompts_file(file);
        if (std::strcmp(op, "clean") == 0) (void)pm::clean_prompts_file(file);
    });
    // The peak of this process since it started (its own, after the exec).
    double peak_mb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) peak_mb = std::atof(line + 6) / 1024.0;
        std::fclose(f);
    }
    std::printf("%.6f %.3f\n", t, peak_mb);
    return 0;
}

struct ChildFigures {
    double seconds = 0;
    double peak_mb = 0;
};

ChildFigures measure_in_child(const char* op, const fs::path& file) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string path = file.string();
        execl("/proc/self/exe", "bench_clean", "--child", op, path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[64] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got + 1 < sizeof buf && (n = read(out[0], buf + got, sizeof buf - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildFigures f;
    if (std::sscanf(buf, "%lf %lf", &f.seconds, &f.peak_mb) != 2) std::abort();
    return f;
}

// Validation and cleaning of a file of `bytes`, each in a fresh process: the
// time, the peak resident memory and that peak over the file's size.
void report_memory(const char* name, std::size_t bytes, const fs::path& file,
                   bool cyrillic = false) {
    // Windows-1251 Russian: each letter two bytes in UTF-8, so the text read is
    // twice the file.
    const std::string raw = cyrillic ? [&] {
        std::string s;
        while (s.size() < bytes)
            s += "\xD1\xF2\xE0\xF0\xFB\xE9 \xE4\xE5\xF0\xE5\xE2\xFF\xED\xED\xFB\xE9 "
                 "\xE4\xEE\xEC \xF3 \xEE\xE7\xE5\xF0\xE0 \xE2 \xF2\xF3\xEC\xE0\xED\xE5\r\n";
        return s;
    }()
                                   : realistic(bytes);
    // The usable line last: validation reads the whole file, in pieces.
    std::string last;
    while (last.size() < bytes) last += "a b c\r\n";
    last += "the one usable prompt of the file\r\n";
    const double mb = static_cast<double>(raw.size()) / (1024.0 * 1024.0);
    const auto base = measure_in_child("none", file);
    auto line = [&](const char* what, const ChildFigures& f) {
        std::printf("  %-40s %8.4f s  peak %8.1f MiB  (%.2fx the file; a bare process %.1f MiB)\n",
                    what, f.seconds, f.peak_mb, f.peak_mb / mb, base.peak_mb);
    };
    std::printf("%s (%.1f MiB):\n", name, mb);
    corvalen::platform::replace_file_atomically(file, raw);
    line("validate_prompts_file, prompt on line 1", measure_in_child("validate", file));
    corvalen::platform::replace_file_atomically(file, last);
    line("validate_prompts_file, prompt on the last", measure_in_child("validate", file));
    corvalen::platform::replace_file_atomically(file, raw);
    line("clean_prompts_file", measure_in_child("clean", file));
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef __linux__
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
#else
    (void)argc;
    (void)argv;
#endif
    const corvalen::test::TempDir tmp("corvalen-bench");
    const fs::path dir = tmp.path;
    const fs::path file = dir / "Promt.txt";

    std::printf("clean_prompts_file (read, decode, ten steps, filter, atomic write):\n");
    const std::string prompts20 = realistic(20'000'000);
    report_file("realistic prompts, 20 MB", prompts20, file);
    {
        corvalen::platform::replace_file_atomically(file, prompts20);
        const double tv = seconds([&] { (void)pm::validate_prompts_file(file); });
        (void)pm::clean_prompts_file(file);
        const double tp = seconds([&] { (void)pm::pop_next_prompt(file); });
        std::printf("%-44s %19.4f s\n%-44s %19.4f s\n", "validate_prompts_file, 20 MB raw", tv,
                    "pop_next_prompt, 20 MB cleaned", tp);
    }
    report_file("realistic prompts, 100 MB", realistic(100'000'000), file);

    std::printf("\ncleaning steps alone, adversarial texts:\n");
    const std::string decoded = pm::decode_prompts_bytes(prompts20);
    report_text("realistic prompts, 20 MB (decoded)", decoded);
    report_text("1 MB blank lines, then a Profile line",
                std::string(1'000'000, '\n') + "Profile\nred fox");
    report_text("1 MB blank lines, then another line", std::string(1'000'000, '\n') + "red fox");
    report_text("1 MB of space-LF lines, then a line", [] {
        std::string s;
        while (s.size() < 1'000'000) s += " \n";
        return s + "red fox";
    }());
    report_text("a line of a million spaces", "a" + std::string(1'000'000, ' ') + "b");
    report_text("a million spaces before a full stop", "a" + std::string(1'000'000, ' ') + ".");
    report_text("100,000 backslashes", std::string(100'000, '\\'));
    report_text("100,000 backslash-space pairs", [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i) s += "\\ ";
        return s;
    }());
    report_text("one line of 10 MB", [] {
        std::string s;
        while (s.size() < 10'000'000) s += "word ";
        return s;
    }());
    report_text("10 MB of 'png png '", [] {
        std::string s;
        while (s.size() < 10'000'000) s += "png png ";
        return s;
    }());

#ifdef __linux__
    std::printf("\nvalidation and cleaning, each in a fresh process:\n");
    report_memory("realistic prompts, 1 MB", 1'000'000, file);
    report_memory("realistic prompts, 256 MB", 256'000'000, file);
    report_memory("Windows-1251 prompts, 256 MB", 256'000'000, file, true);
#endif
    return 0;
}
