/*
 * Checks how settings are read from and written to disk by putting exact bytes in a temporary
 * folder, loading them through the store and comparing both the values and what is left in the
 * folder. The fixture reads and writes raw bytes itself, so the store is measured against files it
 * did not produce. The large table takes each hand-written file through load, save and load again,
 * then saves it in normal form to see when a copy is put aside. The other tests cover exact
 * output, failed saves, very deep or long input, replacement of the file and, on Linux, a pipe in
 * its place.
 */
#include "core/settings_store.h"
#include "core/hotkey_choice.h"
#include "core/schedule.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/stat.h>

#include "disk_full.h"
#endif
#include "temp_files.h"

namespace ss = corvalen::settings_store;
namespace fs = std::filesystem;
using ss::Settings;

namespace {

#ifdef _WIN32
// Contents are compared in binary, so the platform's line ending has to be spelled out here.
constexpr const char* NL = "\r\n";
#else
constexpr const char* NL = "\n";
#endif

// Puts a line ending between the parts and none after the last: "{" and "}" become two lines with
// nothing behind the closing brace. The first part must not be empty, or the break after it would
// be left out.
std::string lines(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += NL;
        out += p;
    }
    return out;
}

class SettingsFile : public ::testing::Test {
protected:
    corvalen::test::TempDir tmp{"corvalen-settings"};
    // Members are initialised in the order they are declared, so the temporary folder has to come
    // before the two paths built from it.
    fs::path dir = tmp.path;
    fs::path file = dir / "settings.json";

    // Binary mode and an explicit length bring line endings and NUL bytes to disk unchanged. The
    // stream closes on return, so the bytes are written out before a test loads the file.
    void put(std::string_view bytes) const {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Takes the length from the file system first, so the file must exist: file_size throws
    // otherwise.
    std::string content() const {
        std::ifstream f(file, std::ios::binary);
        std::string s(fs::file_size(file), '\0');
        f.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    }
    // Returns the names in the order they are stored, which lets a test check the order apart from
    // the values.
    static std::vector<std::string> keys(const Settings& s) {
        std::vector<std::string> k;
        for (const auto& [key, value] : s.items()) k.push_back(key);
        return k;
    }
};

// A load gives exactly these keys in this order, whatever the file held. A new setting needs its
// place here and in the literal defaults and exact bytes below.
const std::vector<std::string> ORDER = {"gen_pos",
                                        "speed_pos",
                                        "aspect_ratio",
                                        "chaos_min",
                                        "chaos_max",
                                        "sleep_enabled",
                                        "additional_protection_enabled",
                                        "notifications_enabled",
                                        "start_at_enabled",
                                        "start_at",
                                        "hotkey"};

}  // namespace

TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesNothing) {
    const Settings s = ss::load(file);
    EXPECT_EQ(keys(s), ORDER);
    // The defaults are written out instead of taken from the store, so an accidental change to one
    // of them fails here.
    EXPECT_EQ(s, Settings::parse(R"({"gen_pos": 4, "speed_pos": 3, "aspect_ratio": "16:9",
        "chaos_min": 20, "chaos_max": 35, "sleep_enabled": false,
        "additional_protection_enabled": false, "notifications_enabled": true,
        "start_at_enabled": false, "start_at": "07:00", "hotkey": "F8"})"));
    EXPECT_FALSE(fs::exists(file));
    // A missing folder is treated like a missing file.
    EXPECT_EQ(ss::load(dir / "missing" / "settings.json"), ss::DEFAULTS);
}

// Hand-written files: what load makes of each, and whether the next save keeps the
// file aside first (settings.json.bad) because something in it was not taken as
// written.
TEST_F(SettingsFile, LoadTakesKnownMembersOnlyAndSaveKeepsWhatItCouldNotRead) {
    struct Case {
        const char* name;
        std::string bytes;
        Settings changes;  // members that differ from the defaults
        bool kept_aside;
    };
    // The two-byte character shows that the limit counts characters: 64 of them pass at 128 bytes,
    // and one more letter is refused.
    const std::string e64 = [] {
        std::string t;
        for (int i = 0; i < 64; ++i) t += "\xC3\xA9";  // 64 characters, 128 bytes
        return t;
    }();
    // Dropped unknown keys, earlier duplicates and blank files do not count as unread, so no copy
    // is kept for them. For nesting the outer object is one level: 63 arrays inside it make 64 and
    // pass, 64 make 65 and fail. Texts containing NUL are built with a length, since a plain
    // literal would end at the NUL: 14 characters of object, the NUL and "junk" make 19.
    const std::vector<Case> cases = {
        {"one member", R"({"speed_pos": 5})", {{"speed_pos", 5}}, false},
        {"a planned start and a key",
         R"({"start_at_enabled": true, "start_at": "23:30", "hotkey": "Ctrl+Shift+F9"})",
         {{"start_at_enabled", true}, {"start_at", "23:30"}, {"hotkey", "Ctrl+Shift+F9"}},
         false},
        // Served as written, saved in their own form ("07:05", "Ctrl+F9").
        {"time and key written another way",
         R"({"start_at": "7:05", "hotkey": "ctrl + f9"})",
         {{"start_at", "7:05"}, {"hotkey", "ctrl + f9"}},
         true},
        {"time and key that cannot serve",
         R"({"start_at": "25:00", "hotkey": "F13", "start_at_enabled": "yes", "gen_pos": 2})",
         {{"gen_pos", 2}},
         true},
        {"unknown key dropped", R"({"theme": "dark", "gen_pos": 2})", {{"gen_pos", 2}}, false},
        {"last of two equal keys",
         R"({"gen_pos": 1, "chaos_min": 3, "gen_pos": 7})",
         {{"gen_pos", 7}, {"chaos_min", 3}},
         false},
        {"other order",
         R"({"additional_protection_enabled": true, "gen_pos": 8})",
         {{"gen_pos", 8}, {"additional_protection_enabled", true}},
         false},
        // A value that cannot serve falls back to its key's default; the others stay.
        {"values that cannot serve",
         R"({"gen_pos": "x", "sleep_enabled": 1, "chaos_max": [1, {}], "speed_pos": 2})",
         {{"speed_pos", 2}},
         true},
        {"positions out of range",
         R"({"gen_pos": 9, "speed_pos": 0, "chaos_min": 7})",
         {{"chaos_min", 7}},
         true},
        {"position as a float", R"({"gen_pos": 2.0, "speed_pos": 18446744073709551615})",
         Settings::object(), true},
        // Shown as typed; the start saves the number read from it.
        {"chaos as short text",
         R"({"chaos_min": "12", "chaos_max": "x"})",
         {{"chaos_min", "12"}, {"chaos_max", "x"}},
         true},
        {"chaos as long text", "{\"chaos_min\": \"" + std::string(33, '1') + "\"}",
         Settings::object(), true},
        {"chaos past int", R"({"chaos_min": 4294967296})", {{"chaos_min", 4294967296LL}}, true},
        // An aspect ratio is whatever the user wrote for "--ar", extra parameters too.
        {"aspect ratio W:H", R"({"aspect_ratio": "7:5"})", {{"aspect_ratio", "7:5"}}, false},
        {"aspect ratio with parameters",
         R"({"aspect_ratio": "16:9 --style raw"})",
         {{"aspect_ratio", "16:9 --style raw"}},
         false},
        {"aspect ratio 2:1 --tile",
         R"({"aspect_ratio": "2:1 --tile"})",
         {{"aspect_ratio", "2:1 --tile"}},
         false},
        {"aspect ratio 1000:1",
         R"({"aspect_ratio": "1000:1"})",
         {{"aspect_ratio", "1000:1"}},
         false},
        {"aspect ratio words",
         R"({"aspect_ratio": " wide "})",
         {{"aspect_ratio", " wide "}},
         false},
        {"aspect ratio of 64 characters",
         "{\"aspect_ratio\": \"" + e64 + "\"}",
         {{"aspect_ratio", e64}},
         false},
        {"aspect ratio of 65 characters", "{\"aspect_ratio\": \"" + e64 + "x\"}",
         Settings::object(), true},
        {"aspect ratio 10,000 characters",
         "{\"aspect_ratio\": \"" + std::string(10'000, '9') + "\", \"gen_pos\": 1}",
         {{"gen_pos", 1}},
         true},
        {"aspect ratio with a tab", R"({"aspect_ratio": "16:9\t--tile"})", Settings::object(),
         true},
        {"aspect ratio with a line break", R"({"aspect_ratio": "16:9\n"})", Settings::object(),
         true},
        {"aspect ratio with a C1 control", R"({"aspect_ratio": "16:9\u0085"})", Settings::object(),
         true},
        {"aspect ratio with a line separator", R"({"aspect_ratio": "16:9\u2028"})",
         Settings::object(), true},
        {"aspect ratio empty", R"({"aspect_ratio": ""})", Settings::object(), true},
        {"aspect ratio spaces only", R"({"aspect_ratio": "   "})", Settings::object(), true},
        {"aspect ratio number", R"({"aspect_ratio": 16})", Settings::object(), true},
        {"white space around", " \r\n\t{\"chaos_min\": -4}\r\n ", {{"chaos_min", -4}}, false},
        {"empty object", "{}", Settings::object(), false},
        // Whatever does not parse as a JSON object: the defaults.
        {"array", "[1, 2]", Settings::object(), true},
        {"number", "5", Settings::object(), true},
        {"text", "\"gen_pos\"", Settings::object(), true},
        {"null", "null", Settings::object(), true},
        {"empty file", "", Settings::object(), false},
        {"white space only", " \r\n", Settings::object(), false},
        {"broken", R"({"gen_pos": 2)", Settings::object(), true},
        {"missing comma", "{\"gen_pos\": 2\n \"speed_pos\": 5}", Settings::object(), true},
        {"number past a double", R"({"gen_pos": 2, "chaos_min": 1e400})", Settings::object(), true},
        {"trailing rubbish", R"({"gen_pos": 2} x)", Settings::object(), true},
        {"trailing NUL and junk", std::string("{\"gen_pos\": 2}\0junk", 19), Settings::object(),
         true},
        {"trailing NUL", std::string("{\"gen_pos\": 2}\0", 15), Settings::object(), true},
        {"NUL inside", std::string("{\"gen_pos\":\0 2}", 15), Settings::object(), true},
        {"two objects", R"({"gen_pos": 2}{"gen_pos": 3})", Settings::object(), true},
        {"nesting at the limit",
         "{\"x\": " + std::string(63, '[') + std::string(63, ']') + ", \"gen_pos\": 2}",
         {{"gen_pos", 2}},
         false},
        {"nesting past the limit",
         "{\"x\": " + std::string(64, '[') + std::string(64, ']') + ", \"gen_pos\": 2}",
         Settings::object(), true},
        {"comment", "{\"gen_pos\": 2} // two", Settings::object(), true},
        {"NaN", R"({"gen_pos": NaN})", Settings::object(), true},
        // Editors on Windows write one; it is read past.
        {"byte-order mark",
         "\xEF\xBB\xBF{\"gen_pos\": 2, \"aspect_ratio\": \"3:2\"}",
         {{"gen_pos", 2}, {"aspect_ratio", "3:2"}},
         false},
        {"byte-order mark, then broken", "\xEF\xBB\xBF{\"gen_pos\": 2", Settings::object(), true},
        {"invalid UTF-8", "{\"aspect_ratio\": \"\xFF\", \"gen_pos\": 2}", Settings::object(), true},
        {"overlong UTF-8", "{\"aspect_ratio\": \"\xC0\xAF\", \"gen_pos\": 2}", Settings::object(),
         true},
        {"lone surrogate escape", R"({"aspect_ratio": "\ud800", "gen_pos": 2})", Settings::object(),
         true},
        {"UTF-16", std::string("{\0}\0", 4), Settings::object(), true},
    };
    const fs::path bad = ss::bad_copy_path(file);
    EXPECT_EQ(bad.filename(), "settings.json.bad");
    for (const auto& c : cases) {
        // Removes the copy left by the case before, so that its presence further down says
        // something about this case alone.
        fs::remove(bad);
        put(c.bytes);
        const Settings s = ss::load(file);
        // Starts from the defaults and overlays the listed changes, so a member the case does not
        // list must have come back as its default.
        Settings expected = ss::DEFAULTS;
        for (const auto& [k, v] : c.changes.items()) expected[k] = v;
        EXPECT_EQ(keys(s), ORDER) << c.name;
        EXPECT_EQ(s, expected) << c.name << ": " << s.dump();

        // The hand-written bytes are still on disk at this point; the save judges that old file,
        // not the values it is given, when it decides on a copy.
        ss::save(s, file);
        // The store writes values as it got them: "7:05" comes back as "7:05". Bringing it into
        // the form "07:05" is left to the caller, as done below.
        EXPECT_EQ(ss::load(file), s) << c.name;
        EXPECT_EQ(fs::exists(bad), c.kept_aside) << c.name;
        if (c.kept_aside && fs::exists(bad)) {
            // The copy must match byte for byte, including a byte-order mark, NULs or invalid
            // UTF-8.
            EXPECT_EQ(corvalen::test::read_bytes(bad), c.bytes) << c.name;
        }
        // A file saved from what the settings window passes on (chaos values as
        // numbers) reads as written: the save after it keeps nothing aside.
        Settings next = s;
        // A text such as "12" is no integer and 4294967296 is above INT_MAX, so both become the
        // default; -4 stays. The type is tested first because the number is read only if it is
        // one.
        for (const char* k : {"chaos_min", "chaos_max"})
            if (!next[k].is_number_integer() || next[k].get<long long>() > INT_MAX)
                next[k] = ss::DEFAULTS[k];
        // The parse result can be dereferenced because load has already replaced an unusable time
        // such as "25:00" with the default. "7:05" turns into "07:05" here.
        next["start_at"] = corvalen::schedule::time_of_day_text(
            *corvalen::schedule::parse_time_of_day(next["start_at"].get<std::string>()));
        // Likewise "F13" has already become the default key, and "ctrl + f9" becomes "Ctrl+F9".
        next["hotkey"] = corvalen::hotkey_choice::name_of(
            *corvalen::hotkey_choice::parse(next["hotkey"].get<std::string>()));
        // This save may still find odd values on disk, such as chaos as text, and put a copy
        // aside. Only the second save meets a file in normal form, so the copy is removed between
        // the two.
        ss::save(next, file);
        fs::remove(bad);
        ss::save(next, file);
        EXPECT_FALSE(fs::exists(bad)) << c.name;
    }
}

// Of two unreadable files in turn the copy holds the newer; a copy that cannot be
// made leaves the file as the user wrote it.
TEST_F(SettingsFile, KeptAsideCopyIsTheNewestAndWithoutItNothingIsReplaced) {
    const fs::path bad = ss::bad_copy_path(file);
    // The trailing comma makes the whole file unparsable.
    put(R"({"gen_pos": 2,})");
    ss::save(ss::load(file), file);
    EXPECT_EQ(corvalen::test::read_bytes(bad), R"({"gen_pos": 2,})");
    // This one parses, but 99 is outside the positions, which is enough for a copy; it replaces
    // the one from the first file.
    put(R"({"gen_pos": 99})");
    ss::save(ss::load(file), file);
    EXPECT_EQ(corvalen::test::read_bytes(bad), R"({"gen_pos": 99})");
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);

    fs::remove(bad);
    // A folder with something in it occupies the copy's name, so a file can neither be written nor
    // moved there.
    fs::create_directories(bad / "in the way");  // the copy cannot be written
    put(R"({"gen_pos": 3, "speed_pos": "fast"})");
    // Without a copy the save gives up altogether: the new settings are lost, and the user's text
    // stays.
    ss::save(ss::DEFAULTS, file);
    EXPECT_EQ(content(), R"({"gen_pos": 3, "speed_pos": "fast"})");
}

TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
    // The path exists but cannot be read as a file; load must answer with the defaults and not
    // throw.
    fs::create_directories(file);  // a folder where the file should be
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);
}

TEST_F(SettingsFile, DeeplyNestedValueDoesNotCrash) {
    // Deeply nested arrays and objects in the first member, then another member:
    // too deep to be settings, so the defaults, and no crash on the way.
    const std::size_t depth = 200'000;
    // The brackets are balanced, so this is well-formed JSON and only its depth can be the reason
    // for refusing it. The gen_pos behind it is not taken either.
    put("{\"chaos_min\": " + std::string(depth, '[') + std::string(depth, ']') +
        ", \"gen_pos\": 2}");
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);
    std::string objects;
    // Objects are tried as well as arrays, as a parser may handle the two separately; each level
    // is the sole member of the one around it.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    put("{\"chaos_min\": " + objects + "1" + std::string(depth, '}') + ", \"gen_pos\": 2}");
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);
    // Unclosed: the parse stops at the limit without reading the rest.
    put("{\"chaos_min\": " + std::string(depth, '['));
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);
}

TEST_F(SettingsFile, ManyMembersLoadAndTheLastCounts) {
    // Many members (a linear-time parse keeps this quick; bench_settings measures it).
    std::string bytes = "{";
    // None of these names is a known setting, so all 80,000 must be read past and none may appear
    // in the result.
    for (int i = 0; i < 80'000; ++i)
        bytes += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // The repeated key stands at the very end, so the expected 6 also proves that the parse got
    // through everything before it.
    bytes += "\"gen_pos\": 1, \"gen_pos\": 6}";
    put(bytes);
    const Settings s = ss::load(file);
    EXPECT_EQ(keys(s), ORDER);
    EXPECT_EQ(s["gen_pos"], 6);
}

TEST_F(SettingsFile, SaveWritesTheExactBytes) {
    // All values but additional_protection_enabled differ from the defaults, so a member lost on
    // the way would show. The chaos minimum of 50 above the maximum of 10 is deliberate input: the
    // store does not reorder them.
    const Settings s = {{"gen_pos", 6},
                        {"speed_pos", 2},
                        {"aspect_ratio", "9:16"},
                        {"chaos_min", 50},
                        {"chaos_max", 10},
                        {"sleep_enabled", true},
                        {"additional_protection_enabled", false},
                        {"notifications_enabled", false},
                        {"start_at_enabled", true},
                        {"start_at", "23:30"},
                        {"hotkey", "Ctrl+F9"}};
    ss::save(s, file);
    // Fixes the layout: two spaces of indent, one member per line and no line break at the end.
    EXPECT_EQ(
        content(),
        lines({"{", R"(  "gen_pos": 6,)", R"(  "speed_pos": 2,)", R"(  "aspect_ratio": "9:16",)",
               R"(  "chaos_min": 50,)", R"(  "chaos_max": 10,)", R"(  "sleep_enabled": true,)",
               R"(  "additional_protection_enabled": false,)",
               R"(  "notifications_enabled": false,)", R"(  "start_at_enabled": true,)",
               R"(  "start_at": "23:30",)", R"(  "hotkey": "Ctrl+F9")", "}"}));
    EXPECT_EQ(ss::load(file), s);

    // Texts: UTF-8 as itself, JSON escapes for quotes, backslashes and controls.
    ss::save(Settings{{"aspect_ratio", "\xC3\xA9\xE2\x80\x94\"\\\n\t\x01/"}}, file);
    EXPECT_EQ(
        content(),
        lines({"{", "  \"aspect_ratio\": \"\xC3\xA9\xE2\x80\x94\\\"\\\\\\n\\t\\u0001/\"", "}"}));
}

TEST_F(SettingsFile, SaveAfterLoadDropsUnknownKeysAndRestoresOrder) {
    put(R"({"theme": "dark", "sleep_enabled": true, "gen_pos": 3})");
    // Load does both jobs here, dropping the unknown key and adding the missing defaults, so the
    // file grows from two known members to all of them.
    ss::save(ss::load(file), file);
    const std::string text = content();
    EXPECT_EQ(text.find("theme"), std::string::npos);
    EXPECT_LT(text.find("gen_pos"), text.find("sleep_enabled"));
    EXPECT_EQ(keys(Settings::parse(text)), ORDER);
}

TEST_F(SettingsFile, FailedSaveIsSilentAndKeepsTheOldFile) {
    // Missing folder: nothing reported, nothing created.
    const fs::path missing = dir / "missing" / "settings.json";
    EXPECT_NO_THROW(ss::save(ss::DEFAULTS, missing));
    // Save must not create the folder for the file.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // A text that is no valid UTF-8 cannot be written: the old file stays.
    put(R"({"gen_pos": 2})");
    Settings bad = ss::DEFAULTS;
    // The byte 0xFF never occurs in valid UTF-8, so the settings cannot be turned into JSON text.
    bad["aspect_ratio"] = "\xFF";
    EXPECT_NO_THROW(ss::save(bad, file));
    EXPECT_EQ(content(), R"({"gen_pos": 2})");
    // One entry in the folder means that neither a half-written file nor a .bad copy stayed
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, SaveReplacesTheFileInOneStep) {
    put(R"({"gen_pos": 2})");
    // The link is a second name for the same file on disk. Writing into that file would change the
    // text under both names; putting a new file in its place leaves the old text under "old".
    fs::create_hard_link(file, dir / "old");
    ss::save(ss::DEFAULTS, file);
    EXPECT_EQ(ss::load(file), ss::DEFAULTS);
    std::ifstream old(dir / "old");
    std::string old_text;
    std::getline(old, old_text);
    EXPECT_EQ(old_text, R"({"gen_pos": 2})");
}

#ifdef __linux__
// A pipe under the settings file's name: loading does not wait for a writer and
// gives the defaults; saving leaves the pipe where it is.
TEST_F(SettingsFile, APipeInPlaceOfTheFileNeverHangsAndIsNotReplaced) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so the work is done in a
    // child with a time limit: a hang then fails the test instead of stopping the whole run. An
    // empty text means success.
    const std::string result = corvalen::test::in_child_within(20, [&]() -> std::string {
        if (ss::load(file) != ss::DEFAULTS) return "not the defaults";
        Settings s = ss::DEFAULTS;
        s["gen_pos"] = 3;
        ss::save(s, file);
        return "";
    });
    EXPECT_EQ(result, "");
    EXPECT_TRUE(fs::is_fifo(file)) << "the pipe was replaced";
    // The pipe is the only entry, so the save left nothing of its own beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}
#endif
