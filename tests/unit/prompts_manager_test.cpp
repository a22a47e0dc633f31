#include "core/prompts_manager.h"
#include "core/prompts_manager_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "config.h"
#include "platform/file_io.h"
#include "prompt_corpus.h"
#include "temp_files.h"

#ifdef __linux__
#include "disk_full.h"
#endif
#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace pm = corvalen::prompts_manager;
namespace fs = std::filesystem;

namespace {

using corvalen::test::read_bytes;
using corvalen::test::TempDir;
using corvalen::test::write_bytes;

bool valid_utf8(std::string_view s) {
    // An independent check: PCRE2's own validator.
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("x"), 1, PCRE2_UTF, &err, &off,
                                     nullptr);
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md,
                               nullptr);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    return rc == PCRE2_ERROR_NOMATCH || rc >= 0;
}

// The form every written prompts file has.
void expect_strict_form(std::string_view text) {
    ASSERT_TRUE(valid_utf8(text));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    if (text.empty()) return;
    EXPECT_EQ(text.back(), '\n') << "every line ends with a line break";
    text.remove_suffix(1);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const auto line = text.substr(pos, nl - pos);
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(pm::strip(line), line);
        pos = nl + 1;
    }
}

// The ten steps as their patterns say, without what keeps the cleaning fast:
// the plain backtracking form of each pattern (no possessive runs, no (*SKIP)),
// searched by PCRE2 position by position over the whole text.
class PlainSteps {
public:
    PlainSteps() {
        auto plain_form = [](std::string p) {
            for (const auto& [from, to] :
                 std::vector<std::pair<std::string, std::string>>{{"*+(*SKIP)", "*"},
                                                                  {"++(*SKIP)", "+"},
                                                                  {"*+", "*"},
                                                                  {"++", "+"},
                                                                  {"{2,}+", "+"}})
                for (std::size_t i; (i = p.find(from)) != std::string::npos;)
                    p.replace(i, from.size(), to);
            return p;
        };
        for (const auto& [pattern, replacement] : corvalen::config::CLEANING_REGEX_STEPS) {
            const auto p = plain_form(std::string(pattern));
            EXPECT_EQ(p.find("++"), std::string::npos) << p;
            EXPECT_EQ(p.find("*+"), std::string::npos) << p;
            int err;
            PCRE2_SIZE off;
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                             PCRE2_UTF, &err, &off, nullptr);
            EXPECT_NE(code, nullptr) << p;
            if (!code) continue;
            // Where the build has a JIT, which keeps long texts quick.
            (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            steps_.push_back({code, std::string(replacement)});
        }
    }
    ~PlainSteps() {
        for (auto& step : steps_) pcre2_code_free(step.code);
    }
    PlainSteps(const PlainSteps&) = delete;
    PlainSteps& operator=(const PlainSteps&) = delete;

    std::string operator()(std::string s) const {
        pcre2_match_data* md = pcre2_match_data_create(4, nullptr);
        for (const auto& step : steps_) {
            std::string out;
            std::size_t pos = 0;
            while (pos <= s.size()) {
                // The text is checked to be UTF-8 once, not again at every match.
                const int rc = pcre2_match(step.code, reinterpret_cast<PCRE2_SPTR>(s.data()),
                                           s.size(), pos, pos > 0 ? PCRE2_NO_UTF_CHECK : 0, md,
                                           nullptr);
                if (rc < 0) break;
                const auto* ov = pcre2_get_ovector_pointer(md);
                out.append(s, pos, ov[0] - pos);
                out.append(step.replacement);
                pos = ov[1];
            }
            if (pos < s.size()) out.append(s, pos);
            s = out;
        }
        pcre2_match_data_free(md);
        return s;
    }

private:
    struct Step {
        pcre2_code* code;
        std::string replacement;
    };
    std::vector<Step> steps_;
};

// What a cleaning writes, as the spelled-out rules give it: the bytes decoded by
// the whole decoder, the plain steps, the clean lines of more than 3 words, each
// ended by LF.
std::string reference_cleaning(const PlainSteps& plain, std::string_view bytes, std::size_t& kept) {
    const auto text = plain(pm::decode_prompts_bytes(bytes));
    std::string out;
    kept = 0;
    for (const auto line : pm::split_clean_lines(text)) {
        if (pm::word_count(line) <= 3) continue;
        out.append(line);
        out += '\n';
        ++kept;
    }
    return out;
}

class PromptsFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir.path / "Corvalen" / "Promt.txt";

    // A file the user saved a while ago (one saved just now is read only once it
    // has held still for a moment).
    void put(std::string_view bytes) {
        fs::create_directories(file.parent_path());
        write_bytes(file, bytes);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(5));
    }
    std::string content() const { return read_bytes(file); }
    std::size_t clean(std::string_view bytes) {
        put(bytes);
        return pm::clean_prompts_file(file);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

TEST(PromptsDecoding, InvalidUtf8AnywhereStillGivesValidText) {
    // A valid UTF-8 text with one bad byte at each position in turn.
    const std::string base =
        "Profile \xD0\xBA\xD0\xBE\xD1\x82 \xE2\x80\x94 cat\r\n\xF0\x9F\x98\x80 x";
    for (std::size_t i = 0; i <= base.size(); ++i) {
        for (char bad : {'\xFF', '\x98', '\xC3'}) {
            std::string bytes = base;
            bytes.insert(i, 1, bad);
            const auto text = pm::decode_prompts_bytes(bytes);
            ASSERT_TRUE(valid_utf8(text)) << i;
            EXPECT_EQ(text.find('\r'), std::string::npos);
            const auto cleaned = pm::apply_cleaning_steps(text);
            ASSERT_TRUE(valid_utf8(cleaned)) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Words and lines

TEST(PromptsWords, WordCount) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {" \t\xC2\xA0\xE3\x80\x80 ", 0},
        {"cat", 1},
        {"a b c", 3},
        {"a b c d", 4},
        {"a  b  c", 5},       // two spaces count an empty word between them
        {"a\tb\tc\td", 1},    // tabs separate no words
        {"  a b c d \t", 4},  // stripped first
        {"a\xC2\xA0"
         "b c",
         2},  // no-break space is no separator
        {"\x1F"
         "a b c d\x1C",
         4},  // U+001C..U+001F are white space
        {"\xE2\x80\xA8"
         "a b\xE2\x80\x81",
         2},
    };
    for (const auto& [line, n] : cases) EXPECT_EQ(pm::word_count(line), n) << line;
}

TEST(PromptsWords, CleanLinesCutOnlyAtLf) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(pm::split_clean_lines(""), V{});
    EXPECT_EQ(pm::split_clean_lines("\n \n\t\n"), V{});
    EXPECT_EQ(pm::split_clean_lines("  one \n\ntwo\xE2\x80\xA8three\n\xC2\x85 four\xE2\x80\xAF"),
              (V{"one", "two\xE2\x80\xA8three", "four"}));
    // Every white space character of the rules, stripped at both ends; others kept.
    const std::vector<std::string> ws = {
        "\t",           "\n",           "\v",           "\f",           "\r",
        "\x1C",         "\x1D",         "\x1E",         "\x1F",         " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    for (const auto& w : ws) EXPECT_EQ(pm::strip(w + "x" + w), "x") << w;
    const std::vector<std::string> not_ws = {"\x1B",         "\xE2\x80\x8B", "\xEF\xBB\xBF",
                                             "\xE2\x80\x8C", "\xC2\xAD",     std::string(1, '\0')};
    for (const auto& w : not_ws) EXPECT_EQ(pm::strip(w + "x" + w), w + "x" + w) << w;
}

// ---------------------------------------------------------------------------
// Cleaning steps, each on its own text (before the line filter).

TEST(PromptsCleaning, Steps) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // 1: Profile at a line start, in any case, with the white space around it
        {"Profile\n\nA red fox", "A red fox"},
        {"Profiles of mountains", "s of mountains"},
        {"x\n\n  \nPROFILE  \n\ny", "x\ny"},  // reaches back over blank lines
        {"x Profile y", "x Profile y"},       // not at a line start
        {"Profile Profile a", "Profile a"},
        {"x\rProfile", "x\rProfile"},  // only LF starts a line
        {"PROF\xC4\xB0LE a", "a"},     // U+0130
        {"prof\xC4\xB1le a", "a"},     // U+0131
        {"\x1CProfile\x1F"
         "a",
         "a"},                           // U+001C..U+001F are white space
        {"\xE2\x80\xA8Profile a", "a"},  // U+2028 is white space, no line start
        {"a\xE2\x80\xA8Profile b", "a\xE2\x80\xA8Profile b"},
        // 2 and 3
        {"Return to Adobe Stock's homepage\nred fox", "red fox"},
        {"return to adobe stoc\xE2\x84\xAA'\xC5\xBF HOMEPAGE\nred fox", "red fox"},
        {"Return to Adobe Stock\xE2\x80\x99s homepage",
         "Return to Adobe Stock\xE2\x80\x99s homepage"},
        {"no alt TEXT  \n fox", "fox"},
        {"No  ALT text", "No ALT text"},
        // 4: backslashes with their white space
        {"a \\ b", "a b"},
        {"end of line\\\nnext line", "end of line next line"},
        {"a\n\\\n\nb", "a b"},
        {"a\\\\b", "a b"},  // the first match takes the second backslash's white space: none
        {"\\", ""},         // one space, then stripped by step 10
        // 5: png as a whole word
        {"cat.png", "cat."},
        {"image of a cat on a sofa .png", "image of a cat on a sofa."},
        {"PNG png Png", ""},
        {"xpng pngx png_ _png 2png png\xC3\xA9 \xC2\xBDpng \xE2\x85\xAApng",
         "xpng pngx png_ _png 2png png\xC3\xA9 \xC2\xBDpng \xE2\x85\xAApng"},
        {"a png\xCC\x81 b", "a \xCC\x81 b"},          // a combining mark is no word character
        {"a png\xE2\x80\xBF b", "a \xE2\x80\xBF b"},  // nor other connector punctuation
        {"(png)", "()"},
        // 6
        {"A TRANSPARENT BACKGROUND cat", "A cat"},
        {"tran\xC5\xBFparent bac\xE2\x84\xAAground", ""},
        {"transparent  background", "transparent background"},
        {"transparent backgrounds", "transparent backgrounds"},
        // 7: tabs and no-break spaces
        {"a\t\xC2\xA0\tb", "a b"},
        // 8: white space before a full stop
        {"word \x1F\t. next", "word. next"},
        {"a line\n. starts with a stop", "a line. starts with a stop"},
        {"a \xE3\x80\x80...", "a..."},
        // 9 and 10
        {"  a    b  \n  c  ", "a b\nc"},
        {"a\xE2\x80\x83"
         "b",
         "a\xE2\x80\x83"
         "b"},  // other white space inside a line stays
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pm::apply_cleaning_steps(in), out) << in;
}

// The possessive runs, (*SKIP) and the skipping search that keep cleaning linear
// must not change a single match: compare with the plain backtracking form of
// each pattern, searched position by position, on many small random texts over
// the characters the patterns care about.
TEST(PromptsCleaning, LinearFormsMatchLikeThePlainPatterns) {
    const PlainSteps plain;
    const std::vector<std::string> alphabet = {" ",
                                               " ",
                                               " ",
                                               "\n",
                                               "\n",
                                               "\t",
                                               "\\",
                                               ".",
                                               "\xC2\xA0",
                                               "\x1C",
                                               "\xE2\x80\xA8",
                                               "\xE3\x80\x80",
                                               "x",
                                               "Profile",
                                               "profile",
                                               "No ALT text",
                                               "png",
                                               "P",
                                               "Return to Adobe Stock's homepage",
                                               "transparent background",
                                               "_"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const int len = static_cast<int>(rng() % 16);
        for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        const auto expected = plain(s);
        ASSERT_EQ(pm::apply_cleaning_steps(s), expected) << "on [" << s << "]";
        ASSERT_EQ(pm::apply_cleaning_steps(s, pm::Engine::Interpreter), expected)
            << "interpreter, on [" << s << "]";
    }
}

// ---------------------------------------------------------------------------
// The file operations

TEST_F(PromptsFile, CleaningKeepsLinesOfMoreThanThreeWords) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string written;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"empty", "", "", 0},
        {"three words dropped, four kept", "a b c\na b c d\n", "a b c d\n", 1},
        {"double spaces collapse below the limit", "a  b  c", "", 0},
        {"tabs become spaces", "a\tb\tc\td", "a b c d\n", 1},
        {"Profile with blank lines", "Profile\n\nA red fox in the snow", "A red fox in the snow\n",
         1},
        {"Profiles", "Profiles of mountains at dawn light", "s of mountains at dawn light\n", 1},
        {"transparent background", "A TRANSPARENT BACKGROUND cat with four legs",
         "A cat with four legs\n", 1},
        {".png", "image of a cat on a sofa .png", "image of a cat on a sofa.\n", 1},
        {"backslash joins", "a red fox on\\\nthe snowy hill\n", "a red fox on the snowy hill\n", 1},
        {"full stop joins", "a red fox in snow\n. and more words\n",
         "a red fox in snow. and more words\n", 1},
        {"BOM", "\xEF\xBB\xBFProfile picture of a cat on a mat\r\nsecond prompt is right here",
         "picture of a cat on a mat\nsecond prompt is right here\n", 2},
        {"CR line breaks", "one two three four\rfive six seven eight\r\n\r\n",
         "one two three four\nfive six seven eight\n", 2},
        {"cp1251", "\xEA\xEE\xF2 \xED\xE0 \xF1\xED\xE5\xE3\xF3 \xE7\xE8\xEC\xEE\xE9",
         "\xD0\xBA\xD0\xBE\xD1\x82 \xD0\xBD\xD0\xB0 \xD1\x81\xD0\xBD\xD0\xB5\xD0\xB3\xD1\x83 "
         "\xD0\xB7\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xB9\n",
         1},
        {"white space only", " \n\t\n\xC2\xA0\n", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean(c.bytes), c.count) << c.name;
        EXPECT_EQ(content(), c.written) << c.name;
    }
}

// The cleaning (a UTF-8 file decoded and cleaned in the buffer it was read into,
// the version read kept under a second name) writes byte for byte what the
// spelled-out rules give, on files of every form and on generated files:
// prompts in several scripts, every white space, CR LF and lone CR, command
// prefixes, the leftovers the steps remove and their near misses, marks, bytes
// that are not UTF-8. Saved a while ago, or just now (a version its stamp alone
// does not tell), and cleaned a second time; the backup is the file as it was.
TEST_F(PromptsFile, CleaningWritesWhatTheRulesGive) {
    const PlainSteps plain;
    std::vector<std::string> files = {
        "", "\xEF\xBB\xBF", "already clean, one prompt a line\nand nothing else to do\n",
        "\xEF\xBB\xBF"
        "clean but for its mark, one line\n",
        "a line without its break at the end",
        "Profile\r\n\r\n  a red fox in the snow  \r\n\ta\xC2\xA0\tb c d e\r",
        // UTF-16, and an ESC (which may start a 7-bit charset): decoded into a copy.
        std::string("\xFF\xFEo\0n\0e\0 \0t\0w\0o\0 \0t\0h\0r\0e\0e\0 \0f\0o\0u\0r\0\r\0\n\0", 36),
        "an ESC \x1B in a line of five words\n",
        "\x1B$B$3$s$K$A$O\x1B(B is a greeting in four words\n",
        "caf\xE9 cr\xE8me br\xFBl\xE9"
        "e on a table\r\n",  // a code page
    };
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        corvalen::test::PromptCorpus corpus(seed);
        files.push_back(seed % 25 == 0 ? corpus.file(40'000) : corpus.small_file());
    }
    int rewritten = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& bytes = files[i];
        const std::string label = "file " + std::to_string(i);
        for (int g = 0; g <= pm::OLDER_BACKUPS; ++g) fs::remove(pm::backup_file_for(file, g));
        put(bytes);
        if (i % 3 == 0)
            fs::last_write_time(file,
                                fs::file_time_type::clock::now() - std::chrono::milliseconds(500));
        std::size_t kept = 0;
        const std::string expected = reference_cleaning(plain, bytes, kept);
        ASSERT_EQ(pm::clean_prompts_file(file), kept) << label;
        ASSERT_EQ(content(), expected) << label;
        if (expected == bytes) {
            EXPECT_FALSE(fs::exists(pm::backup_file_for(file))) << label << ": nothing changed";
        } else {
            EXPECT_EQ(read_bytes(pm::backup_file_for(file)), bytes) << label;
            ++rewritten;
        }
        std::size_t kept_again = 0;
        const std::string again = reference_cleaning(plain, expected, kept_again);
        ASSERT_EQ(pm::clean_prompts_file(file, pm::CleaningPass::Again), kept_again) << label;
        ASSERT_EQ(content(), again) << label;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            EXPECT_FALSE(e.path().extension() == ".tmp") << label << ": " << e.path();
    }
    EXPECT_GT(rewritten, 250);
}

#ifndef _WIN32
// The backup of a cleaning is the file read itself under a second name, not a
// copy; the prompts file is a new file. Where the file's permission bits are
// not the backup's (its owner may not write it), the backup is a copy with its
// own bits.
TEST_F(PromptsFile, TheBackupIsTheFileReadUnderASecondName) {
    const std::string user = "Profile\r\na red fox in the snow\r\n";
    put(user);
    struct stat before {
    }, backup{}, now{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    EXPECT_EQ(pm::clean_prompts_file(file), 1u);
    ASSERT_EQ(::stat(pm::backup_file_for(file).c_str(), &backup), 0);
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_NE(now.st_ino, before.st_ino);
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)), user);
    EXPECT_EQ(content(), "a red fox in the snow\n");

    const std::string read_only = "Profile\na grey wolf in the snow\n";
    put(read_only);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    try {
        EXPECT_EQ(pm::clean_prompts_file(file), 1u);
    } catch (const fs::filesystem_error&) {
        // A read-only file is not rewritten (unless by root); the backup came first.
        EXPECT_NE(::geteuid(), 0u);
    }
    ASSERT_EQ(::stat(pm::backup_file_for(file).c_str(), &backup), 0);
    EXPECT_NE(backup.st_ino, before.st_ino);
    EXPECT_EQ(backup.st_mode & 0777, 0644u);
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)), read_only);
    EXPECT_EQ(read_bytes(pm::backup_file_for(file, 1)), user);
    ::chmod(file.c_str(), 0644);
}
#endif

TEST_F(PromptsFile, CleaningTwiceCanChangeMore) {
    EXPECT_EQ(clean("Profile Profile a b c d"), 1u);
    EXPECT_EQ(content(), "Profile a b c d\n");
    EXPECT_EQ(pm::clean_prompts_file(file), 1u);
    EXPECT_EQ(content(), "a b c d\n");
}

TEST_F(PromptsFile, ValidationJudgesTheFileAsLeft) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"\n\n  \n", false},
        {"a b c", false},
        {"a b c d", true},
        {"a  b  c", true},      // five words until cleaned
        {"a\tb\tc\td", false},  // one word until cleaned
        {"x\r\n  a b c d  \r\n", true},
        {"Profile a b c", true},  // no cleaning step applied
    };
    for (const auto& [bytes, ok] : cases) {
        put(bytes);
        EXPECT_EQ(pm::validate_prompts_file(file), ok) << bytes;
        EXPECT_EQ(content(), bytes) << "validation never writes";
    }
}

TEST_F(PromptsFile, PopsHandOutLinesInOrder) {
    put("\xEF\xBB\xBF  first prompt here \r\n\r\nshort\r\n\t third one is \xC2\xA0\r\n");
    EXPECT_EQ(pm::pop_next_prompt(file), "first prompt here");
    EXPECT_EQ(content(), "short\nthird one is\n");
    EXPECT_EQ(pm::pop_next_prompt(file), "short");  // no word-count test
    EXPECT_EQ(pm::pop_next_prompt(file), "third one is");
    EXPECT_EQ(content(), "");
    EXPECT_EQ(pm::pop_next_prompt(file), std::nullopt);
    // A line appended meanwhile is handed out in its turn.
    put("appended while running\n");
    EXPECT_EQ(pm::pop_next_prompt(file), "appended while running");
}

TEST_F(PromptsFile, PopOfBlankFileLeavesItAlone) {
    const std::string blank = " \r\n\t\n\n";
    put(blank);
    const auto before = fs::last_write_time(file);
#ifndef _WIN32
    struct stat st_before {};
    ASSERT_EQ(::stat(file.c_str(), &st_before), 0);
#endif
    EXPECT_EQ(pm::pop_next_prompt(file), std::nullopt);
#ifndef _WIN32
    struct stat st_after {};
    ASSERT_EQ(::stat(file.c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // not replaced
#endif
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(content(), blank);
}

TEST_F(PromptsFile, Cp1251FileIsWrittenBackAsUtf8ByAPop) {
    put("\xEA\xEE\xF2\r\n\xEF\xF1\xE8");
    EXPECT_EQ(pm::pop_next_prompt(file), "\xD0\xBA\xD0\xBE\xD1\x82");
    EXPECT_EQ(content(), "\xD0\xBF\xD1\x81\xD0\xB8\n");
}

TEST_F(PromptsFile, MissingFileIsNeitherValidNorCreated) {
    EXPECT_FALSE(pm::validate_prompts_file(file));
    EXPECT_EQ(pm::pop_next_prompt(file), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(PromptsFile, EnsureCreatesFolderAndEmptyFileOnlyWhenMissing) {
    const fs::path deep = dir.path / "a" / "b" / "Corvalen" / "Promt.txt";
    pm::ensure_prompts_file_exists(deep);
    EXPECT_TRUE(fs::is_regular_file(deep));
    EXPECT_EQ(fs::file_size(deep), 0u);
    write_bytes(deep, "keep me");
    pm::ensure_prompts_file_exists(deep);
    EXPECT_EQ(read_bytes(deep), "keep me");
}

TEST_F(PromptsFile, FileSystemErrorsCarryPathAndReason) {
    // The program folder's name is taken by a plain file.
    write_bytes(dir.path / "Corvalen", "x");
    try {
        pm::ensure_prompts_file_exists(file);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir.path / "Corvalen").string()), std::string::npos)
            << e.what();
        EXPECT_TRUE(e.code()) << e.what();
    }
    fs::remove(dir.path / "Corvalen");
    // The prompts file's name is taken by a folder: reading fails.
    fs::create_directories(file);
    try {
        (void)pm::validate_prompts_file(file);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), file);
#ifndef _WIN32
        EXPECT_EQ(e.code(), std::errc::is_a_directory) << e.what();
#endif
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
    }
    EXPECT_THROW(pm::clean_prompts_file(file), fs::filesystem_error);
    EXPECT_THROW(pm::pop_next_prompt(file), fs::filesystem_error);
    // Writing into a folder that does not exist.
    try {
        pm::write_prompts_text("x", dir.path / "missing" / "Promt.txt");
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
}

TEST_F(PromptsFile, RewriteReplacesTheFileInOneStep) {
    put("first prompt is here\nsecond prompt is here");
    // A hard link keeps the old file: a rewrite in place would change it too.
    const fs::path old_copy = dir.path / "old";
    fs::create_hard_link(file, old_copy);
#ifndef _WIN32
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    EXPECT_EQ(pm::pop_next_prompt(file), "first prompt is here");
    EXPECT_EQ(content(), "second prompt is here\n");
    EXPECT_EQ(read_bytes(old_copy), "first prompt is here\nsecond prompt is here");
#ifndef _WIN32
    // Permission bits carry over.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

#ifndef _WIN32
TEST_F(PromptsFile, RewriteThroughASymbolicLinkKeepsTheLink) {
    const fs::path real = dir.path / "elsewhere" / "my prompts.txt";
    fs::create_directories(real.parent_path());
    write_bytes(real, "first prompt is here\nsecond prompt is here");
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    EXPECT_EQ(pm::pop_next_prompt(file), "first prompt is here");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_bytes(real), "second prompt is here\n");
}
#endif

TEST_F(PromptsFile, FailedReplaceLeavesNoTemporaryFile) {
    fs::create_directories(file.parent_path());
    // A non-empty folder under the file's name cannot be renamed over.
    fs::create_directories(file / "inner");
    EXPECT_THROW(pm::write_prompts_text("new text", file), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(file / "inner"));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

// ---------------------------------------------------------------------------
// Hostile content: decoded and cleaned by the rules, never a crash.

TEST_F(PromptsFile, RandomBytesComeOutInStrictForm) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 600, '\0');
        const bool textual = round % 2 == 0;
        for (auto& b : bytes) {
            const unsigned r = rng();
            b = textual ? " \n\r\t\\.aPpng\xC2\xA0\x98\x81"[r % 16] : static_cast<char>(r);
        }
        clean(bytes);
        const std::string written = content();
        expect_strict_form(written);
        for (const auto line : pm::split_clean_lines(written)) EXPECT_GT(pm::word_count(line), 3u);
        for (int k = 0; k < 3 && pm::pop_next_prompt(file); ++k) expect_strict_form(content());
    }
}

TEST_F(PromptsFile, HugeLinesAndRuns) {
    // One line of 10 MB, a million spaces, 100,000 backslashes, 1 MB of blank
    // lines before a Profile line.
    std::string big;
    for (int i = 0; big.size() < 10'000'000; ++i) big += "word" + std::to_string(i % 97) + " ";
    EXPECT_EQ(clean(big), 1u);
    EXPECT_EQ(content().size(), big.size()) << "the last space gone, a line break added";

    EXPECT_EQ(clean("a" + std::string(1'000'000, ' ') + "b c d"), 1u);
    EXPECT_EQ(content(), "a b c d\n");

    EXPECT_EQ(clean("one" + std::string(100'000, '\\') + "two three four"), 1u);
    EXPECT_EQ(content(), "one two three four\n");

    EXPECT_EQ(
        clean("keep this line here\n" + std::string(1'000'000, '\n') + "Profile\nthe red fox runs"),
        2u);
    EXPECT_EQ(content(), "keep this line here\nthe red fox runs\n");

    EXPECT_EQ(clean(std::string(1'000'000, '\n') + "x\n" + std::string(500'000, ' ') + "y z w v ."),
              1u);
    EXPECT_EQ(content(), "y z w v.\n");
}

// ---------------------------------------------------------------------------
// Nothing the user wrote is lost: backup, journal, edits during a rewrite.

TEST_F(PromptsFile, TheBackupHoldsTheBytesBeforeACleaning) {
    const fs::path backup = file.parent_path() / "Promt.backup.txt";
    EXPECT_EQ(pm::backup_file_for(file), backup);
    const std::string cp1252 =
        "Profile\r\nCr\xE8me br\xFBl\xE9"
        "e on a fa\xE7"
        "ade table\r\na  b  c\r\n";
    EXPECT_EQ(clean(cp1252), 1u);
    EXPECT_EQ(content(),
              "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
              "e on a fa\xC3\xA7"
              "ade table\n");
    EXPECT_EQ(read_bytes(backup), cp1252);
    // A cleaning that changes nothing neither rewrites nor touches the backup.
    EXPECT_EQ(pm::clean_prompts_file(file), 1u);
    EXPECT_EQ(read_bytes(backup), cp1252);
    // The next cleaning that changes the file keeps the earlier backup one
    // generation down; the oldest of OLDER_BACKUPS + 1 goes.
    EXPECT_EQ(clean("a red fox in the snow   twice\n\n"), 1u);
    EXPECT_EQ(read_bytes(backup), "a red fox in the snow   twice\n\n");
    EXPECT_EQ(read_bytes(pm::backup_file_for(file, 1)), cp1252);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              3)
        << "the file and two backups, no temporary file";
    for (int g = 0; g < pm::OLDER_BACKUPS + 2; ++g)
        clean("generation " + std::to_string(g) + " of the prompts\r\n");
    EXPECT_EQ(read_bytes(backup),
              "generation " + std::to_string(pm::OLDER_BACKUPS + 1) + " of the prompts\r\n");
    EXPECT_EQ(read_bytes(pm::backup_file_for(file, pm::OLDER_BACKUPS)),
              "generation 1 of the prompts\r\n");
    EXPECT_FALSE(fs::exists(pm::backup_file_for(file, pm::OLDER_BACKUPS + 1)));
}

// A file in a code page is decoded while it is read again in blocks (its bytes
// and their text are never both held): the result is the whole read's, with line
// breaks, lines and long lines cut by the blocks, and the backup is its bytes.
TEST_F(PromptsFile, ACodePageFileCleansAsItsWholeReadAcrossReadBlocks) {
    constexpr std::size_t BLOCK = std::size_t{1} << 20;  // a multiple of every read's block
    const std::string cp1251 =
        "\xD1\xF2\xE0\xF0\xFB\xE9 \xE4\xE5\xF0\xE5\xE2\xFF\xED\xED\xFB\xE9 \xE4\xEE\xEC \xF3 "
        "\xEE\xE7\xE5\xF0\xE0";
    auto lines_until = [](std::string s, std::size_t size, const std::string& line,
                          const char* eol) {
        for (int i = 0; s.size() < size; ++i) s += line + " " + std::to_string(i) + eol;
        return s;
    };
    // A CR LF cut by a block's end: the CR its last byte, the LF the next's first.
    std::string cr_lf_cut = lines_until("", BLOCK - 200, cp1251, "\r\n");
    cr_lf_cut += std::string(BLOCK - 1 - cr_lf_cut.size(), 'x') + "\r\n";
    // Reported by their numbers, which a break counted twice would shift.
    cr_lf_cut += "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9 and \xE9 one stray byte here\r\n";
    cr_lf_cut = lines_until(cr_lf_cut, 2 * BLOCK + 100, cp1251 + " \xE2 Profile", "\r\n");
    struct Case {
        const char* name;
        std::string bytes;
        bool reported = false;  // some lines are read by a guess
    };
    const std::vector<Case> cases = {
        {"a CR LF across two blocks", cr_lf_cut, true},
        {"a BOM, lone CRs only, a CR last",
         "\xEF\xBB\xBF" + lines_until("", 2 * BLOCK + 7, "Cr\xE8me br\xFBl\xE9 on a table", "\r")},
        {"a line longer than two blocks, no break at the end",
         "short \xEF\xE5\xF0\xE2\xE0\xFF one\n" + lines_until("", 2 * BLOCK + 3, cp1251, " ") +
             "\n" + cp1251},
        {"UTF-8 lines, stray bytes and code-page lines",
         "caf\xC3\xA9 at night in the rain\n"
         "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9 and \xE9 one stray byte here\n"
         "\xAFrebi\xEA pasie si\xEA na polanie\n\n\n" +
             cp1251 + "\r\n  \t\r\nshort \xEC\xE0\xEB\r\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvalen::text_encoding::ReadReport whole;
        std::string expected = pm::apply_cleaning_steps(pm::decode_prompts_bytes(c.bytes, &whole));
        const std::size_t kept = pm::keep_usable_lines(expected);
        put(c.bytes);
        corvalen::text_encoding::ReadReport report;
        EXPECT_EQ(pm::clean_prompts_file(file, report, pm::CleaningPass::First), kept);
        EXPECT_TRUE(content() == expected) << "the text differs from the whole read's";
        EXPECT_EQ(whole.uncertain.empty(), !c.reported);
        EXPECT_EQ(report.uncertain, whole.uncertain);
        EXPECT_TRUE(read_bytes(pm::backup_file_for(file)) == c.bytes);
    }
}

TEST_F(PromptsFile, ARemovalBacksUpOnlyWhenItChangesMoreThanTheLine) {
    const fs::path backup = pm::backup_file_for(file);
    put("first prompt is here\nsecond prompt is here");
    EXPECT_EQ(pm::pop_next_prompt(file), "first prompt is here");
    EXPECT_FALSE(fs::exists(backup)) << "a strict file only loses its line";
    // UTF-8 in another form (a mark, CR LF, blank lines, spaces at the ends)
    // loses only white space besides the line.
    put("\xEF\xBB\xBFone two three four \r\n\r\nfive six seven eight\r\n");
    EXPECT_TRUE(pm::remove_sent_prompt("five six seven eight", file));
    EXPECT_EQ(content(), "one two three four\n");
    EXPECT_FALSE(fs::exists(backup));
    // Bytes read by a guess (a code page) are kept as they were.
    const std::string cp1252 = "Cr\xE8me br\xFBl\xE9 on a table\r\nfive six seven eight\r\n";
    put(cp1252);
    EXPECT_TRUE(pm::remove_sent_prompt("five six seven eight", file));
    EXPECT_EQ(content(), "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9 on a table\n");
    EXPECT_EQ(read_bytes(backup), cp1252);
}

// A removal from a file saved a while ago reads it in blocks and keeps its bytes
// where they are already in the written form; the result is the one of decoding
// the whole file and joining its clean lines without the line taken.
TEST_F(PromptsFile, ARemovalReadInBlocksGivesWhatAWholeReadingGives) {
    const std::string block(64 * 1024 - 7, 'x');
    std::string strict_then_crlf;
    for (int i = 0; strict_then_crlf.size() < 200'000; ++i)
        strict_then_crlf += "line number " + std::to_string(i) + " of the prompts\n";
    for (int i = 0; i < 3000; ++i) strict_then_crlf += "later line " + std::to_string(i) + " \r\n";
    const std::string cases[] = {
        "one two three four\nfive six seven eight\n",
        "one two three four\nfive six seven eight",  // no LF at the end
        "only line without LF",
        "one two three four\r\nfive six seven eight\r\n",
        "\xEF\xBB\xBFone two three four\nfive six\n",
        "one\rtwo\r\rthree\n",
        "  padded \t\n\n\nnext one\n \xC2\xA0tail\xE2\x80\x83\n",
        "caf\xC3\xA9 first\nsecond \xF0\x9F\x98\x80 line\n\n",
        "first\nsecond\nthird\n\n",
        "same line\nsame line\nother\nsame line",
        "a\n\x1C"
        "b\x1F\n",
        block + "\n" + block + "\r\n" + block + "\n",
        "line one\n" + block + block + "\nlast\n",
        strict_then_crlf,
        // A character across the end of a read's block.
        "first line\n" + std::string(64 * 1024 - 12, 'y') + "\xC3\xA9 tail\r\nnext line\n",
    };
    auto model = [](std::string_view bytes, std::string_view wanted) {
        const auto text = pm::decode_prompts_bytes(bytes);
        auto lines = pm::split_clean_lines(text);
        std::optional<std::string> taken;
        std::string rest;
        for (const auto line : lines) {
            if (!taken && (wanted.empty() || line == wanted)) {
                taken = std::string(line);
                continue;
            }
            rest.append(line);
            rest += '\n';
        }
        return std::make_pair(taken, rest);
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        const auto text = pm::decode_prompts_bytes(bytes);
        const auto lines = pm::split_clean_lines(text);
        // The first line, and one further down when there is one.
        std::vector<std::string> wanted{""};
        if (lines.size() > 2) wanted.emplace_back(lines[lines.size() / 2]);
        for (const auto& w : wanted) {
            put(bytes);
            const auto [taken, rest] = model(bytes, w);
            if (w.empty()) {
                EXPECT_EQ(pm::pop_next_prompt(file), taken);
            } else {
                EXPECT_TRUE(pm::remove_sent_prompt(w, file));
            }
            EXPECT_EQ(content(), taken ? rest : bytes);
            expect_strict_form(content());
        }
    }
}

TEST_F(PromptsFile, PeekAndRemoveSentTakeOnlyTheSentLine) {
    put("  alpha prompt one two\n\nbeta prompt three four\nalpha prompt one two");
    EXPECT_EQ(pm::peek_next_prompt(file), "alpha prompt one two");
    EXPECT_EQ(pm::peek_next_prompt(file), "alpha prompt one two") << "peek leaves it";
    // The user moved lines around meanwhile: the sent one is found where it is.
    put("beta prompt three four\nalpha prompt one two\nalpha prompt one two");
    EXPECT_TRUE(pm::remove_sent_prompt("alpha prompt one two", file));
    EXPECT_EQ(content(), "beta prompt three four\nalpha prompt one two\n");
    EXPECT_FALSE(pm::remove_sent_prompt("gamma not in the file", file));
    EXPECT_FALSE(pm::remove_sent_prompt("   ", file));
    EXPECT_EQ(content(), "beta prompt three four\nalpha prompt one two\n");
    EXPECT_FALSE(pm::remove_sent_prompt("x", dir.path / "missing.txt"));
    EXPECT_EQ(pm::peek_next_prompt(dir.path / "missing.txt"), std::nullopt);
}

TEST_F(PromptsFile, TheJournalHoldsExactlyThePromptsRecorded) {
    const fs::path journal = file.parent_path() / "sent.txt";
    EXPECT_EQ(pm::journal_file_for(file), journal);
    put("");
    const std::vector<std::string> sent = {
        "a red fox in the snow", "\xD0\xBA\xD0\xBE\xD1\x82 on a mat", "caf\xC3\xA9 at night, rain"};
    for (const auto& p : sent) pm::record_sent_prompt(p, file);
    const std::string text = read_bytes(journal);
    ASSERT_TRUE(valid_utf8(text));
    std::vector<std::string> got;
    const std::regex line(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\t(.*)$)");
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos) << "every line ends in LF";
        const std::string l = text.substr(pos, nl - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        got.push_back(m[2]);
        pos = nl + 1;
    }
    EXPECT_EQ(got, sent);
    // A prompt with a line break still takes one line.
    pm::record_sent_prompt("two\nlines", file);
    EXPECT_EQ(read_bytes(journal).substr(text.size() + 20), "two lines\n");
    // A journal that cannot be written is an error the caller sees.
    fs::remove(journal);
    fs::create_directories(journal);
    EXPECT_THROW(pm::record_sent_prompt("x y z w", file), fs::filesystem_error);
}

TEST_F(PromptsFile, AnEditorsSaveDuringARemovalIsKept) {
    put("first prompt is here\nsecond prompt is here");
    int edits = 0;
    // The user appends a line just before the removal's rename, once.
    auto previous = pm::set_before_rename_hook([&] {
        if (edits++ == 0)
            write_bytes(file,
                        "first prompt is here\nsecond prompt is here\nthird one from the editor");
    });
    EXPECT_EQ(pm::pop_next_prompt(file), "first prompt is here");
    EXPECT_EQ(content(), "second prompt is here\nthird one from the editor\n");
    EXPECT_EQ(edits, 2) << "started over once";

    // An in-place save of the same size within the time stamp's resolution.
    put("aaaa prompt one two\nbbbb prompt one two");
    edits = 0;
    pm::set_before_rename_hook([&] {
        if (edits++ == 0) {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.write("cccc", 4);
        }
    });
    EXPECT_TRUE(pm::remove_sent_prompt("bbbb prompt one two", file));
    EXPECT_EQ(content(), "cccc prompt one two\n");

    // An editor that saves every time: the removal gives up and loses nothing.
    put("first prompt is here\nsecond prompt is here");
    edits = 0;
    pm::set_before_rename_hook([&] {
        write_bytes(file,
                    "first prompt is here\nsecond prompt is here\nedit " + std::to_string(edits++));
    });
    try {
        (void)pm::pop_next_prompt(file);
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::device_or_resource_busy);
        EXPECT_EQ(e.path1(), file);
    }
    EXPECT_EQ(content(), "first prompt is here\nsecond prompt is here\nedit 1");
    // The cleaning keeps an edit the same way.
    put("Profile\none two three four\nfive six seven eight");
    edits = 0;
    pm::set_before_rename_hook([&] {
        if (edits++ == 0)
            write_bytes(
                file, "Profile\none two three four\nfive six seven eight\nnine ten eleven twelve");
    });
    EXPECT_EQ(pm::clean_prompts_file(file), 3u);
    EXPECT_EQ(content(), "one two three four\nfive six seven eight\nnine ten eleven twelve\n");
    pm::set_before_rename_hook(previous);
}

#ifndef _WIN32
TEST_F(PromptsFile, AKilledCleaningLeavesTheOldFile) {
    const std::string old = "Profile\r\nold text of the user\r\n";
    put(old);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pm::set_before_rename_hook([] { ::raise(SIGKILL); });
        (void)pm::clean_prompts_file(file);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(content(), old);
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)), old) << "the backup comes first";
    corvalen::platform::remove_stale_temp_files(file.parent_path());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              2);
}

TEST_F(PromptsFile, AReadOnlyPromptsFileIsNotRewrittenByAnOrdinaryUser) {
    fs::create_directories(file.parent_path());
    const fs::path folder = file.parent_path();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        write_bytes(file, "first prompt is here\nsecond prompt is here");
        ::chmod(file.c_str(), 0444);
        int rc = 1;
        try {
            (void)pm::pop_next_prompt(file);
        } catch (const fs::filesystem_error& e) {
            const std::string what = e.what();
            if (e.path1() == file && what.find("read-only") != std::string::npos &&
                read_bytes(file) == "first prompt is here\nsecond prompt is here")
                rc = 0;
            else
                std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// ---------------------------------------------------------------------------
// The journal: first, durable, whole, private, and read back at a start.

TEST_F(PromptsFile, AStartTakesOutAJournaledPromptStillFirstAndNothingElse) {
    const fs::path journal = pm::journal_file_for(file);
    const std::string sent = "a red fox in the snow";
    const std::string rest = "a calm lake at dawn, misty";
    // The file as it was when the run ended: the record written, the line not yet out.
    auto ended_between = [&] {
        put(sent + "\n" + rest);
        fs::remove(journal);
        write_bytes(journal, "2026-01-02 03:04:05\tan older prompt sent before\n");
        pm::record_sent_prompt(sent, file);
        // The record is younger than the file, whatever the clock's resolution.
        fs::last_write_time(file, fs::last_write_time(journal) - std::chrono::seconds(2));
    };
    ended_between();
    EXPECT_EQ(pm::remove_journaled_prompt(file), sent);
    EXPECT_EQ(content(), rest + "\n");
    EXPECT_EQ(pm::remove_journaled_prompt(file), std::nullopt) << "taken out once";
    EXPECT_EQ(content(), rest + "\n");

    struct Case {
        const char* name;
        std::function<void()> then;
    };
    const std::vector<Case> untouched = {
        // The user put the sent prompt back at the top after it was sent.
        {"saved after the record",
         [&] {
             fs::last_write_time(file, fs::last_write_time(journal) + std::chrono::seconds(2));
         }},
        {"the first line is another", [&] { put(rest + "\n" + sent); }},
        {"no journal", [&] { fs::remove(journal); }},
        {"a torn last record",
         [&] {
             std::ofstream(journal, std::ios::app | std::ios::binary) << "2026-01-02 03:0";
             fs::last_write_time(file, fs::last_write_time(journal) - std::chrono::seconds(2));
         }},
    };
    for (const auto& c : untouched) {
        SCOPED_TRACE(c.name);
        ended_between();
        c.then();
        const std::string before = content();
        EXPECT_EQ(pm::remove_journaled_prompt(file), std::nullopt);
        EXPECT_EQ(content(), before);
    }
    EXPECT_EQ(pm::remove_journaled_prompt(dir.path / "missing.txt"), std::nullopt);
}

#ifdef __linux__
TEST_F(PromptsFile, AFullDiskLeavesTheJournalAsItWasAndSaysSo) {
    put("a red fox in the snow");
    pm::record_sent_prompt("the first prompt that was sent", file);
    const fs::path journal = pm::journal_file_for(file);
    const std::string before = read_bytes(journal);
    for (const std::size_t room : {std::size_t{0}, std::size_t{20}}) {
        corvalen::test::DiskFull full(file.parent_path(), room);
        try {
            pm::record_sent_prompt("a red fox in the snow", file);
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("sent.txt: no space left on the disk"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(read_bytes(journal), before);
    }
    EXPECT_EQ(content(), "a red fox in the snow");
    // The next record, with room again, is whole and follows the first.
    pm::record_sent_prompt("a red fox in the snow", file);
    EXPECT_EQ(read_bytes(journal).substr(before.size() + 20), "a red fox in the snow\n");
}

TEST_F(PromptsFile, TheJournalOfAPrivatePromptsFileIsPrivate) {
    const mode_t old_mask = ::umask(022);
    put("a red fox in the snow");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    pm::record_sent_prompt("a red fox in the snow", file);
    struct stat st {};
    ASSERT_EQ(::stat(pm::journal_file_for(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::umask(old_mask);
}

// A pipe in place of the prompts file: every operation ends at once, the reading
// ones with an error that says what is wrong; none waits for a writer.
TEST_F(PromptsFile, APipeInPlaceOfThePromptsFileIsAClearErrorNotAHang) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    const std::string result = corvalen::test::in_child_within(20, [&]() -> std::string {
        std::string out;
        pm::ensure_prompts_file_exists(file);  // something is there: left alone
        (void)pm::remove_journaled_prompt(file);
        const std::vector<std::pair<const char*, std::function<void()>>> reads = {
            {"validate", [&] { (void)pm::validate_prompts_file(file); }},
            {"clean", [&] { (void)pm::clean_prompts_file(file); }},
            {"peek", [&] { (void)pm::peek_next_prompt(file); }},
            {"pop", [&] { (void)pm::pop_next_prompt(file); }},
        };
        for (const auto& [name, op] : reads) {
            try {
                op();
                out += std::string(name) + ": no error; ";
            } catch (const fs::filesystem_error& e) {
                if (std::string(e.what()).find("cannot read Promt.txt: it is not a regular file") ==
                    std::string::npos)
                    out += std::string(name) + ": " + e.what() + "; ";
            }
        }
        return out;
    });
    EXPECT_EQ(result, "");
    EXPECT_TRUE(fs::is_fifo(file));
}
#endif
// The start's backup, and prompts that came back.

TEST_F(PromptsFile, TheStartsTwoCleaningsKeepTheUsersTextInTheBackup) {
    // The cleaning is not idempotent here: each pass takes one more "Profile".
    const std::string user =
        "Profile Profile a red fox in the snow at dawn\nsecond prompt is here "
        "ok\nshort one\n";
    EXPECT_EQ(clean(user), 2u);
    EXPECT_EQ(pm::clean_prompts_file(file, pm::CleaningPass::Again), 2u);
    EXPECT_EQ(content(), "a red fox in the snow at dawn\nsecond prompt is here ok\n");
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)), user) << "the file before the first cleaning";
    EXPECT_FALSE(fs::exists(pm::backup_file_for(file, 1)));
    // A mid-session save in another form (CR LF, as Notepad writes) and a removal:
    // only white space and the prompt go, and the start's backup stays.
    put("a red fox in the snow at dawn\r\nsecond prompt is here ok\r\n\r\n");
    EXPECT_EQ(pm::pop_next_prompt(file), "a red fox in the snow at dawn");
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)), user);

    // Someone saved between the two cleanings: the second keeps that file too, and
    // the start's backup moves one generation down.
    const std::string other = "Profile Profile one two three four five\n";
    EXPECT_EQ(clean(other), 1u);
    put("Profile one two three four five\nthe user adds a line here\n");
    EXPECT_EQ(pm::clean_prompts_file(file, pm::CleaningPass::Again), 2u);
    EXPECT_EQ(read_bytes(pm::backup_file_for(file)),
              "Profile one two three four five\nthe user adds a line here\n");
    EXPECT_EQ(read_bytes(pm::backup_file_for(file, 1)), other);
}

#ifndef _WIN32
TEST_F(PromptsFile, BackupsTakeThePromptsFilesMode) {
    for (const auto mode : {0600u, 0640u, 0400u}) {
        put("Profile\r\nthe old text of the user\r\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        pm::keep_in_backup("an older backup\n", file);  // made while the file was 0600
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        try {
            EXPECT_EQ(pm::clean_prompts_file(file), 1u);
        } catch (const fs::filesystem_error&) {
            // A read-only file is not rewritten (unless by root); the backup came first.
            EXPECT_EQ(mode, 0400u);
        }
        const unsigned expected = mode | 0600u;  // its owner can always replace it
        for (int g = 0; g <= 1; ++g) {
            struct stat st {};
            ASSERT_EQ(::stat(pm::backup_file_for(file, g).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, expected) << "generation " << g << ", mode " << mode;
        }
        for (int g = 0; g <= pm::OLDER_BACKUPS; ++g) fs::remove(pm::backup_file_for(file, g));
        ::chmod(file.c_str(), 0600);
    }
}
#endif

TEST_F(PromptsFile, SentPromptsThatCameBackAreToldFromOnesAddedAgain) {
    const std::string s1 = "the first prompt of the run", s2 = "the second prompt of the run",
                      l3 = "the third prompt still to come", l4 = "the fourth prompt to come";
    const std::string start = s1 + "\n" + s2 + "\n" + l3 + "\n" + l4 + "\n";
    struct Case {
        const char* name;
        std::string saved;     // what the user's editor saves after two prompts were sent
        std::size_t returned;  // lines taken out as come back
        std::string left;      // the file afterwards
    };
    const std::vector<Case> cases = {
        {"a buffer opened before the run, a line added", start + "a new prompt\n", 2,
         l3 + "\n" + l4 + "\na new prompt\n"},
        {"a buffer opened after the first was sent", s2 + "\n" + l3 + "\n" + l4 + "\n", 1,
         l3 + "\n" + l4 + "\n"},
        {"a sent prompt added again at the end", l3 + "\n" + l4 + "\n" + s1 + "\n", 0,
         l3 + "\n" + l4 + "\n" + s1 + "\n"},
        {"a sent prompt put back below an unsent one", l3 + "\n" + s2 + "\n" + l4 + "\n", 0,
         l3 + "\n" + s2 + "\n" + l4 + "\n"},
    };
    for (const auto& c : cases) {
        put(start);
        const std::vector<std::string> sent = {*pm::pop_next_prompt(file),
                                               *pm::pop_next_prompt(file)};
        ASSERT_EQ(sent, (std::vector<std::string>{s1, s2}));
        EXPECT_EQ(pm::drop_returned_prompts(sent, file), 0u) << "our own file: " << c.name;
        for (int g = 0; g <= pm::OLDER_BACKUPS; ++g) fs::remove(pm::backup_file_for(file, g));
        put(c.saved);
        EXPECT_EQ(pm::drop_returned_prompts(sent, file), c.returned) << c.name;
        EXPECT_EQ(content(), c.left) << c.name;
        if (c.returned > 0)
            EXPECT_EQ(read_bytes(pm::backup_file_for(file)), c.saved) << "kept: " << c.name;
        else
            EXPECT_FALSE(fs::exists(pm::backup_file_for(file))) << c.name;
    }
    // A prompt the user wrote twice: its twin was left in the file when the first
    // was sent, and is sent in its turn even after a save.
    put(s1 + "\n" + s1 + "\n" + l3 + "\n");
    const std::vector<std::string> sent = {*pm::pop_next_prompt(file)};
    put(s1 + "\n" + l3 + "\n" + l4 + "\n");
    EXPECT_EQ(pm::drop_returned_prompts(sent, file), 0u);
    EXPECT_EQ(pm::peek_next_prompt(file), s1);
}
