#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cl = corvalen::command_line;

TEST(CommandLine, OnlyVersionAndHelpAreUnderstood) {
    struct Case {
        std::vector<std::string> args;
        cl::Action action;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {{}, cl::Action::Run, ""},
        {{"--version"}, cl::Action::Version, ""},
        {{"-V"}, cl::Action::Version, ""},
        {{"--help"}, cl::Action::Help, ""},
        {{"-h"}, cl::Action::Help, ""},
        {{"/?"}, cl::Action::Help, ""},
        {{"--verbose"}, cl::Action::Unknown, "--verbose"},
        {{"Promt.txt"}, cl::Action::Unknown, "Promt.txt"},
        {{"--version", "extra"}, cl::Action::Unknown, "extra"},
        {{"--help", "--version"}, cl::Action::Unknown, "--version"},
        {{""}, cl::Action::Unknown, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = cl::parse(c.args);
        EXPECT_EQ(parsed.action, c.action) << (c.args.empty() ? "(none)" : c.args.front());
        EXPECT_EQ(parsed.argument, c.refused);
    }
}

TEST(CommandLine, StartAtTakesATimeOfDayAndRefusesAnythingElseClearly) {
    const auto at = cl::parse({"--start-at", "23:30"});
    EXPECT_EQ(at.action, cl::Action::Run);
    EXPECT_EQ(at.start_at, (corvalen::schedule::TimeOfDay{23, 30}));
    EXPECT_EQ(cl::parse({"--start-at=6:05"}).start_at, (corvalen::schedule::TimeOfDay{6, 5}));
    EXPECT_FALSE(cl::parse({}).start_at);

    const auto missing = cl::parse({"--start-at"});
    EXPECT_EQ(missing.action, cl::Action::Invalid);
    EXPECT_NE(missing.error.find("needs a time of day, as HH:MM"), std::string::npos);
    for (const char* bad : {"25:00", "23:5", "noon", ""}) {
        const auto p = cl::parse({"--start-at", bad});
        EXPECT_EQ(p.action, cl::Action::Invalid) << bad;
        EXPECT_FALSE(p.start_at) << bad;
        EXPECT_EQ(p.error, "corvalen: --start-at '" + std::string(bad) +
                               "' is not a time of day: write it as HH:MM, from 00:00 to 23:59 "
                               "(for example --start-at 23:30)");
    }
    const auto extra = cl::parse({"--start-at", "23:30", "--help"});
    EXPECT_EQ(extra.action, cl::Action::Unknown);
    EXPECT_EQ(extra.argument, "--help");
    EXPECT_FALSE(extra.start_at);
    EXPECT_NE(cl::help_text({"p", "s", "j", "b", "e"}).find("--start-at HH:MM"), std::string::npos);
}

TEST(CommandLine, TextsNameTheVersionTheFilesAndF8) {
    EXPECT_EQ(cl::version_text(), "Corvalen " + std::string(cl::version()));
    EXPECT_EQ(std::count(cl::version().begin(), cl::version().end(), '.'), 2);
    const std::string help = cl::help_text(
        {"/data/Corvalen/Promt.txt", "/data/Corvalen/settings.json", "/data/Corvalen/sent.txt",
         "/data/Corvalen/Promt.backup.txt", "/opt/corvalen/error_log.txt"});
    EXPECT_NE(help.find(cl::version_text()), std::string::npos);
    for (const char* path :
         {"/data/Corvalen/Promt.txt", "/data/Corvalen/settings.json", "/data/Corvalen/sent.txt",
          "/data/Corvalen/Promt.backup.txt", "/opt/corvalen/error_log.txt"})
        EXPECT_NE(help.find(std::string("  ") + path + "\n"), std::string::npos) << path;
    EXPECT_NE(help.find("F8"), std::string::npos);
    EXPECT_NE(help.find("fail-safe"), std::string::npos);
    // One screen: at most 24 lines of at most 80 columns.
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1) {
        ++lines;
        EXPECT_LE(nl - start, 80u) << help.substr(start, nl - start);
    }
    EXPECT_LE(lines, 24);
    EXPECT_NE(cl::unknown_text("--x").find("'--x'"), std::string::npos);
}
