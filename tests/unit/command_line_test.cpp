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
