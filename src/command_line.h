// The program's only command line: --version and --help. Everything else is
// refused, so that a mistyped option never starts a session unnoticed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::command_line {

// The version of this build, from the build's project version.
std::string_view version();

enum class Action { Run, Version, Help, Unknown };

struct Parsed {
    Action action = Action::Run;
    std::string argument;  // the refused argument, for Action::Unknown
};

// argv without the program name.
Parsed parse(const std::vector<std::string>& args);

// "Corvalen 0.9.0"
std::string version_text();
// One screen: what the program does, where its files are, the F8 key.
std::string help_text(const std::filesystem::path& prompts_file,
                      const std::filesystem::path& settings_file);
// The short complaint about a refused argument.
std::string unknown_text(std::string_view argument);

}  // namespace corvalen::command_line
