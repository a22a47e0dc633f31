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
// Every file the program keeps, where it is on this machine.
struct KeptFiles {
    std::filesystem::path prompts, settings, sent, backup, error_log;
};

// One screen: what the program does, where each of its files is, the F8 key and the
// fail-safe.
std::string help_text(const KeptFiles& files);
// The short complaint about a refused argument.
std::string unknown_text(std::string_view argument);

}  // namespace corvalen::command_line
