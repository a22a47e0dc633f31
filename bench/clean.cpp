// The user's wait for a cleaning of a 10 MB prompts file next to Python's re on
// the same steps (when python3 is there; `bench_clean --wait` runs only that),
// prompt cleaning throughput on a realistic prompts file, and the time taken by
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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>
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

// A prompts file as users keep it: one prompt of 6 to 40 words a line, saved by
// Notepad (CR LF), now and then a blank line, a space left at the end of a line
// or two spaces between two words, and the parameters of the image bot.
std::string ordinary(std::size_t bytes) {
    static const char* words[] = {
        "a",        "the",      "portrait",       "of",
        "young",    "woman",    "with",           "red",
        "hair,",    "in",       "forest",         "at",
        "golden",   "hour,",    "cinematic",      "lighting,",
        "highly",   "detailed", "photorealistic", "8k,",
        "soft",     "focus",    "background,",    "watercolor",
        "painting", "city",     "street",         "night",
        "neon",     "rain",     "caf\xC3\xA9",    "\xD0\xBA\xD0\xBE\xD1\x82",
        "mountain", "lake",     "reflection",     "dramatic",
        "sky",      "vintage",  "film",           "grain"};
    static const char* params[] = {" --ar 16:9", " --ar 2:3 --v 6", " --stylize 250", " --chaos 10",
                                   ""};
    std::mt19937 rng(1893);
    std::string out;
    out.reserve(bytes + 512);
    while (out.size() < bytes) {
        if (rng() % 50 == 0) out += "\r\n";
        const int n = 6 + static_cast<int>(rng() % 35);
        for (int i = 0; i < n; ++i) {
            if (i) out += rng() % 100 == 0 ? "  " : " ";
            out += words[rng() % std::size(words)];
        }
        out += params[rng() % std::size(params)];
        out += rng() % 30 == 0 ? " \r\n" : "\r\n";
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
// The phases of the cleaning of the file, timed by the cleaning's own marks; the
// first line printed holds the seconds in all.
int run_timed_clean(const char* path) {
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marks;
    marks.reserve(32);
    pm::set_cleaning_phase_hook(
        [&](const char* phase) { marks.emplace_back(phase, std::chrono::steady_clock::now()); });
    const auto t0 = std::chrono::steady_clock::now();
    (void)pm::clean_prompts_file(fs::path(path));
    const auto t1 = std::chrono::steady_clock::now();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf("%.6f\n", std::chrono::duration<double>(t1 - t0).count());
    auto last = t0;
    for (const auto& [phase, at] : marks) {
        std::printf("%s\t%.3f\n", phase.c_str(), ms(last, at));
        last = at;
    }
    std::printf("rest\t%.3f\n", ms(last, t1));
    std::printf("system time, whole process\t%.3f\n",
                ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3);
    std::printf("page faults, whole process\t%ld\n", ru.ru_minflt + ru.ru_majflt);
    return 0;
}

// One operation in a fresh process (this program run again), so that its peak
// resident memory is the operation's own: prints the seconds it took.
int run_child(const char* op, const char* path) {
    if (std::strcmp(op, "timed-clean") == 0) return run_timed_clean(path);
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

// Runs the program (looked up on PATH when its name has no slash) with these
// arguments and no input; its output, or nothing when it could not run or failed.
std::optional<std::string> run_and_read(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

ChildFigures measure_in_child(const char* op, const fs::path& file) {
    const auto out = run_and_read({"/proc/self/exe", "--child", op, file.string()});
    ChildFigures f;
    if (!out || std::sscanf(out->c_str(), "%lf %lf", &f.seconds, &f.peak_mb) != 2) std::abort();
    return f;
}

// The cleaning the prompts file manager does, as a plain Python program with
// the re module writes it: read, decode (UTF-8 with an optional mark, else code
// page 1251, 1252, Latin-1), LF line breaks, the ten substitutions, the lines of
// more than three words joined by LF, written back. It prints the seconds that
// took, the interpreter's start not counted.
constexpr const char* PYTHON_REFERENCE = R"py(import re, sys, time
STEPS = [(re.compile(p), r) for p, r in (
    (r"(?im)^\s*Profile\s*\n*", ""),
    (r"(?im)^\s*Return to Adobe Stock's homepage\s*\n*", ""),
    (r"(?im)^\s*No ALT text\s*\n*", ""),
    (r"\s*\\\s*", " "),
    (r"(?i)\bpng\b", ""),
    (r"(?i)\btransparent background\b", ""),
    (r"[\t\u00A0]+", " "),
    (r"\s+\.", "."),
    (r" +", " "),
    (r"(?m)^ +| +$", ""),
)]

def read_prompts_text(path):
    with open(path, "rb") as f:
        data = f.read()
    for encoding in ("utf-8-sig", "cp1251", "cp1252"):
        try:
            text = data.decode(encoding)
            break
        except UnicodeDecodeError:
            pass
    else:
        text = data.decode("latin-1")
    return text.replace("\r\n", "\n").replace("\r", "\n")

def clean_prompts_file(path):
    text = read_prompts_text(path)
    for pattern, replacement in STEPS:
        text = pattern.sub(replacement, text)
    kept = [line for line in (piece.strip() for piece in text.split("\n"))
            if line and line.count(" ") + 1 > 3]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(kept))
    return len(kept)

t0 = time.perf_counter()
clean_prompts_file(sys.argv[1])
print("%.6f" % (time.perf_counter() - t0))
)py";

void write_old_file(const fs::path& p, std::string_view bytes) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Saved a while ago, as a file is when a session starts: the reading need
    // not wait for it to hold still, and the system has written it to the disk.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(60));
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}


struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// The user's wait for clean_prompts_file (the whole call: read, decode, the
// steps, the line filter, the backup, the write and its flushes to the disk),
// each in a fresh process, next to the Python program above on the same file,
// in interleaved pairs (each pair's first alternates). Each pair's files differ
// from the last pair's in their first line, as a file the user edited between
// two starts does; the older backups stay, as they do between starts.
void report_wait(const char* name, const std::string& raw, const fs::path& dir, int pairs) {
    const fs::path ours_dir = dir / "ours", py_dir = dir / "python";
    fs::create_directories(ours_dir);
    fs::create_directories(py_dir);
    const fs::path ours = ours_dir / "Promt.txt", py = py_dir / "Promt.txt";
    const fs::path script = dir / "reference.py";
    {
        std::ofstream f(script, std::ios::binary | std::ios::trunc);
        f << PYTHON_REFERENCE;
    }
    std::vector<double> t_ours, t_py, ratios;
    std::vector<std::pair<std::string, std::vector<double>>> phases;
    bool python = true;
    std::string same;
    for (int i = 0; i < pairs; ++i) {
        const std::string bytes = "the prompts file of pair " + std::to_string(i) +
                                  " of this benchmark\r\n" + raw;
        double ours_s = 0, py_s = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (i % 2 == 0)) {
                write_old_file(ours, bytes);
                const auto out = run_and_read(
                    {"/proc/self/exe", "--child", "timed-clean", ours.string()});
                if (!out) std::abort();
                ours_s = std::atof(out->c_str());
                std::size_t row = 0;
                for (std::size_t pos = out->find('\n') + 1; pos < out->size(); ++row) {
                    const auto nl = out->find('\n', pos);
                    const std::string line = out->substr(pos, nl - pos);
                    pos = nl + 1;
                    const auto tab = line.find('\t');
                    if (row >= phases.size()) phases.push_back({line.substr(0, tab), {}});
                    phases[row].second.push_back(std::atof(line.c_str() + tab + 1));
                }
            } else if (python) {
                write_old_file(py, bytes);
                const auto out = run_and_read({"python3", script.string(), py.string()});
                if (!out) {
                    python = false;
                    continue;
                }
                py_s = std::atof(out->c_str());
            }
        }
        t_ours.push_back(ours_s);
        if (!python) continue;
        t_py.push_back(py_s);
        ratios.push_back(py_s / ours_s);
        if (i == 0) {
            // The reference writes no LF after the last line.
            auto a = corvalen::platform::read_file(ours);
            if (!a.empty() && a.back() == '\n') a.pop_back();
            same = a == corvalen::platform::read_file(py) ? "the same lines as the reference"
                                                          : "NOT the lines the reference gives";
        }
    }
    const Spread o = spread_of(t_ours);
    std::printf("%s, %.1f MB, %d runs each:\n", name, raw.size() / 1e6, pairs);
    std::printf("  clean_prompts_file   %7.1f / %7.1f / %7.1f ms (min / median / max)\n",
                o.min * 1e3, o.median * 1e3, o.max * 1e3);
    if (python) {
        const Spread p = spread_of(t_py), r = spread_of(ratios);
        std::printf("  Python re reference  %7.1f / %7.1f / %7.1f ms\n", p.min * 1e3,
                    p.median * 1e3, p.max * 1e3);
        std::printf("  reference / ours, per pair: %.1f / %.1f / %.1fx (min / median / max); %s\n",
                    r.min, r.median, r.max, same.c_str());
    } else {
        std::printf("  (no python3 here: no reference)\n");
    }
    std::printf("  where the time goes (medians, ms):");
    for (std::size_t k = 0; k < phases.size(); ++k)
        std::printf("%s%s %.1f", k % 6 == 0 ? "\n    " : ", ", phases[k].first.c_str(),
                    spread_of(phases[k].second).median);
    std::printf("\n");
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

#ifdef __linux__
    std::printf("the user's wait for a cleaning, next to Python's re:\n");
    report_wait("ordinary prompts", ordinary(10'000'000), dir / "wait-ordinary", 15);
    report_wait("the prompts below (web-page leftovers)", realistic(10'000'000),
                dir / "wait-realistic", 15);
    if (argc == 2 && std::strcmp(argv[1], "--wait") == 0) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 0;
    }
    std::printf("\n");
#endif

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
