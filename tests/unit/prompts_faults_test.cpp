// The prompts file under faults injected at every file operation of a removal, a
// cleaning and its backup: a kill, an editor's save in place in blocks, an
// editor's save by rename, a full disk. Whatever happens, every line is in the
// prompts file, a backup or the prompt handed out; the file is never one that was
// half written; the user's save is never overwritten.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/prompts_manager.h"
#include "file_faults.h"
#include "platform/file_io.h"
#include "temp_files.h"

namespace pm = corvalen::prompts_manager;
namespace platform = corvalen::platform;
namespace fs = std::filesystem;

namespace {

using corvalen::test::FaultAt;
using corvalen::test::InPlaceSave;
using corvalen::test::read_bytes;
using corvalen::test::TempDir;
using corvalen::test::write_bytes;

using Operation = std::function<std::vector<std::string>(const fs::path&)>;

struct Scenario {
    const char* name;
    std::string original;           // the file before the operation
    std::string editor;             // what the user's editor saves meanwhile
    Operation op;                   // gives the prompts it handed out
    std::vector<std::string> sent;  // the prompts it hands out
};

std::string numbered(const char* what, int n, const char* eol) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::string(what) + " number " + std::to_string(i) + eol;
    return s;
}

std::vector<std::string> handed_out(std::initializer_list<std::optional<std::string>> prompts) {
    std::vector<std::string> out;
    for (const auto& p : prompts)
        if (p) out.push_back(*p);
    return out;
}

std::vector<Scenario> scenarios() {
    const std::string strict = numbered("a prompt of the session", 200, "\n");
    const std::string cp1252 = "Cr\xE8me br\xFBl\xE9 on a table\r\n" +
                               numbered("caf\xE9 at night in the rain", 60, "\r\n");
    const std::string unclean =
        "Profile Profile a red fox in the snow at dawn\nsecond prompt is here ok\nshort one\n" +
        numbered("a\ttabbed\tprompt\there", 80, "\n") + "png\n";
    return {
        {"removal",
         strict,
         strict + "a line the editor added at the end\n",
         [](const fs::path& f) { return handed_out({pm::pop_next_prompt(f)}); },
         {"a prompt of the session number 1"}},
        // The second comes from the file the program wrote itself, which it reads
        // only from its start.
        {"two removals",
         strict,
         strict + "a line the editor added at the end\n",
         [](const fs::path& f) {
             auto first = handed_out({pm::pop_next_prompt(f)});
             for (auto& p : handed_out({pm::pop_next_prompt(f)})) first.push_back(p);
             return first;
         },
         {"a prompt of the session number 1", "a prompt of the session number 2"}},
        {"removal from a cp1252 file",
         cp1252,
         cp1252 + "one more line from the editor\r\n",
         [](const fs::path& f) -> std::vector<std::string> {
             const std::string sent = "caf\xC3\xA9 at night in the rain number 1";
             if (pm::remove_sent_prompt(sent, f)) return {sent};
             return {};
         },
         {"caf\xC3\xA9 at night in the rain number 1"}},
        {"cleaning and its backup",
         unclean,
         unclean + "the user adds this short\n",
         [](const fs::path& f) -> std::vector<std::string> {
             (void)pm::clean_prompts_file(f, pm::CleaningPass::First);
             return {};
         },
         {}},
        // Written back in UTF-8 whatever its lines: kept in the backup first and
        // read again in blocks while it is decoded.
        {"cleaning of a cp1252 file",
         cp1252 + "short one\r\n",
         cp1252 + "short one\r\nthe user adds this short\r\n",
         [](const fs::path& f) -> std::vector<std::string> {
             (void)pm::clean_prompts_file(f, pm::CleaningPass::First);
             return {};
         },
         {}},
    };
}

// A folder with the prompts file as `bytes`, saved a while ago.
struct Folder {
    TempDir dir;
    fs::path file = dir.path / "Promt.txt";
    explicit Folder(std::string_view bytes) {
        write_bytes(file, bytes);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(5));
    }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (int g = 0; g <= pm::OLDER_BACKUPS; ++g)
            if (fs::exists(pm::backup_file_for(file, g)))
                out.push_back(pm::backup_file_for(file, g));
        return out;
    }
    std::size_t temp_files() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir.path))
            n += e.path().filename().string().ends_with(".tmp");
        return n;
    }
};

std::set<std::string> lines_of(std::string_view bytes) {
    std::set<std::string> out;
    const auto text = pm::decode_prompts_bytes(bytes);
    for (const auto line : pm::split_clean_lines(text)) out.emplace(line);
    return out;
}

// What the operation leaves when nothing disturbs it.
std::string undisturbed(const Scenario& s, std::string_view start) {
    Folder f(start);
    (void)s.op(f.file);
    return read_bytes(f.file);
}

std::string popped_once(std::string_view start) {
    Folder f(start);
    (void)pm::pop_next_prompt(f.file);
    return read_bytes(f.file);
}

struct Tally {
    int runs = 0, lost = 0, torn = 0, overwritten = 0, busy = 0, temp_left = 0;
};

// Every line of `sources` is in the file, a backup or `taken`. Counts into `t`.
void check_nothing_lost(const Folder& f, const std::vector<std::string>& sources,
                        const std::vector<std::string>& taken, Tally& t, const std::string& label) {
    std::set<std::string> found = lines_of(read_bytes(f.file));
    for (const auto& b : f.backups())
        for (const auto& l : lines_of(read_bytes(b))) found.insert(l);
    found.insert(taken.begin(), taken.end());
    bool lost = false;
    for (const auto& src : sources)
        for (const auto& line : lines_of(src))
            if (!found.count(line)) {
                ADD_FAILURE() << label << ": line in no file: " << line;
                lost = true;
            }
    t.lost += lost;
}

void report(const char* what, const Tally& t) {
    std::printf(
        "[ injector ] %s: %d runs, %d lines lost, %d torn files, %d saves overwritten, %d "
        "temporary files left, %d gave up (file kept changing)\n",
        what, t.runs, t.lost, t.torn, t.overwritten, t.temp_left, t.busy);
}

// Runs the scenario with `editor_at(n, folder)` starting an editor's save at its
// n-th file operation, for every n; checks what is left.
template <class Editor>
void run_with_editor(const char* what, Editor&& editor_save) {
    Tally t;
    for (const auto& s : scenarios()) {
        std::size_t ops = 0;
        {
            Folder f(s.original);
            ops = corvalen::test::record_file_ops([&] { (void)s.op(f.file); }).size();
        }
        ASSERT_GT(ops, 5u) << s.name;
        // (Between two removals the editor's save may come: one removal from it.)
        const std::set<std::string> finals = {s.editor, undisturbed(s, s.editor),
                                              popped_once(s.editor)};
        for (std::size_t n = 0; n < ops; ++n) {
            const std::string label = std::string(s.name) + ", editor at operation " +
                                      std::to_string(n);
            Folder f(s.original);
            std::vector<std::string> taken;
            editor_save(n, f.file, s.editor, [&] {
                try {
                    taken = s.op(f.file);
                } catch (const fs::filesystem_error& e) {
                    if (e.code() != std::errc::device_or_resource_busy) throw;
                    ++t.busy;
                }
            });
            ++t.runs;
            const std::string final_bytes = read_bytes(f.file);
            // The editor's save is whole (the operation put back anything it had
            // replaced), or it was read whole and the operation applied to it.
            if (!finals.count(final_bytes)) {
                ADD_FAILURE() << label
                              << ": the file is neither the editor's save nor made from it:\n"
                              << final_bytes.substr(0, 400);
                ++(final_bytes == undisturbed(s, s.original) ? t.overwritten : t.torn);
            }
            for (const auto& p : taken)
                if (!lines_of(s.original).count(p) && !lines_of(s.editor).count(p)) {
                    ADD_FAILURE() << label << ": handed out a torn line: " << p;
                    ++t.torn;
                }
            check_nothing_lost(f, {s.original, s.editor}, taken, t, label);
            if (f.temp_files() != 0) {
                ADD_FAILURE() << label << ": temporary file left";
                ++t.temp_left;
            }
        }
    }
    report(what, t);
    EXPECT_EQ(t.lost + t.torn + t.overwritten + t.temp_left, 0);
}

}  // namespace

TEST(PromptsFaults, AnEditorsSaveInPlaceInBlocksAtEveryFileOperation) {
    // The editor starts at the n-th operation and writes a block at each later
    // one, as it would while the program works.
    run_with_editor("save in place in blocks", [](std::size_t n, const fs::path& file,
                                                  const std::string& text, const auto& body) {
        InPlaceSave editor(file, text, 4);
        {
            FaultAt at(
                n,
                [&](platform::FileOp, const fs::path&) {
                    editor.step();
                    return std::error_code();
                },
                [&](platform::FileOp) { editor.step(); });
            body();
        }
        editor.finish();
    });
    // An editor that pauses between two blocks (a slow disk, a busy machine): its
    // next block lands only once 100 ms have passed, at whatever the program does
    // next. The file reads the same before and after, and the program works on
    // faster than that; only a look after a quiet time tells it is not whole yet.
    run_with_editor(
        "save in place, 100 ms between blocks",
        [](std::size_t n, const fs::path& file, const std::string& text, const auto& body) {
            using Clock = std::chrono::steady_clock;
            InPlaceSave editor(file, text, 3);
            Clock::time_point last;
            {
                FaultAt at(
                    n,
                    [&](platform::FileOp, const fs::path&) {
                        editor.step();
                        last = Clock::now();
                        return std::error_code();
                    },
                    [&](platform::FileOp) {
                        if (Clock::now() - last < std::chrono::milliseconds(100)) return;
                        editor.step();
                        last = Clock::now();
                    });
                body();
            }
            editor.finish();
        });
}

TEST(PromptsFaults, AnEditorsSaveByRenameAtEveryFileOperation) {
    run_with_editor("save by rename", [](std::size_t n, const fs::path& file,
                                         const std::string& text, const auto& body) {
        FaultAt at(n, [&](platform::FileOp, const fs::path&) {
            corvalen::test::save_by_rename(file, text);
            return std::error_code();
        });
        body();
    });
}

TEST(PromptsFaults, AKillAtEveryFileOperation) {
    Tally t;
    for (const auto& s : scenarios()) {
        std::size_t ops = 0;
        {
            Folder f(s.original);
            ops = corvalen::test::record_file_ops([&] { (void)s.op(f.file); }).size();
        }
        const std::set<std::string> finals = {s.original, undisturbed(s, s.original),
                                              popped_once(s.original)};
        for (std::size_t n = 0; n < ops; ++n) {
            const std::string label = std::string(s.name) + ", killed at operation " +
                                      std::to_string(n);
            Folder f(s.original);
            ASSERT_TRUE(corvalen::test::killed_at(n, [&] { (void)s.op(f.file); })) << label;
            ++t.runs;
            if (!finals.count(read_bytes(f.file))) {
                ADD_FAILURE() << label << ": a file neither old nor new";
                ++t.torn;
            }
            // The prompt being handed out may be gone: it was the one sent.
            const auto& taken = s.sent;
            check_nothing_lost(f, {s.original}, taken, t, label);
            // The next start removes what the killed rewrite left.
            platform::remove_stale_temp_files(f.dir.path);
            if (f.temp_files() != 0) ++t.temp_left;
            check_nothing_lost(f, {s.original}, taken, t, label + ", after the next start");
        }
    }
    report("kill", t);
    EXPECT_EQ(t.lost + t.torn + t.temp_left, 0);
}

TEST(PromptsFaults, AFullDiskAtEveryWrite) {
    Tally t;
    int failed = 0;
    for (const auto& s : scenarios()) {
        std::vector<std::pair<platform::FileOp, fs::path>> ops;
        {
            Folder f(s.original);
            ops = corvalen::test::record_file_ops([&] { (void)s.op(f.file); });
        }
        for (std::size_t n = 0; n < ops.size(); ++n) {
            if (!corvalen::test::writes(ops[n].first)) continue;
            const std::string label = std::string(s.name) + ", disk full at operation " +
                                      std::to_string(n);
            Folder f(s.original);
            const std::string before = read_bytes(f.file);
            bool threw = false;
            {
                FaultAt at(n, [](platform::FileOp, const fs::path&) {
                    return std::make_error_code(std::errc::no_space_on_device);
                });
                try {
                    (void)s.op(f.file);
                } catch (const fs::filesystem_error& e) {
                    threw = true;
                    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << label << ": " << e.what();
                    EXPECT_NE(std::string(e.what()).find("Promt"), std::string::npos)
                        << label << ": names the file: " << e.what();
                }
            }
            ++t.runs;
            EXPECT_TRUE(threw) << label;
            failed += threw;
            // The rewrite that failed changed nothing (an earlier one of the same
            // run may have taken its prompt out).
            const std::string now = read_bytes(f.file);
            if (now != before && !(s.sent.size() > 1 && now == popped_once(before))) {
                ADD_FAILURE() << label << ": the file changed although the rewrite failed";
                ++t.torn;
            }
            check_nothing_lost(f, {s.original},
                               now == before ? std::vector<std::string>{}
                                             : std::vector<std::string>{s.sent.front()},
                               t, label);
            if (f.temp_files() != 0) {
                ADD_FAILURE() << label << ": temporary file left";
                ++t.temp_left;
            }
        }
    }
    report("full disk", t);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(t.lost + t.torn + t.temp_left, 0);
}

#endif
