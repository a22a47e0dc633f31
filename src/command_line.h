// The program's only command line: --version, --help and --start-at HH:MM.
// Everything else is refused, so that a mistyped option never starts a session
// unnoticed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule.h"

namespace corvalen::command_line {

// The version of this build, from the build's project version.
std::string_view version();

// Invalid: an option that is known but its value is not (see `error`).
enum class Action { Run, Version, Help, Unknown, Invalid };

struct Parsed {
    Action action = Action::Run;
    std::string argument;  // the refused argument, for Action::Unknown
    // Run with --start-at: the session is started at once from the saved settings and
    // waits for this time of day.
    std::optional<schedule::TimeOfDay> start_at;
    std::string error;  // for Action::Invalid: what is wrong, in one line
};

// argv without the program name.
Parsed parse(const std::vector<std::string>& args);

// "Corvalen 0.9.0"
std::string version_text();
// Every file the program keeps, where it is on this machine.
struct KeptFiles {
    std::filesystem::path prompts, settings, sent, backup, error_log;
};

// One screen: what the program does, where each of its files is, the key, --start-at
// and the fail-safe.
std::string help_text(const KeptFiles& files);
// The short complaint about a refused argument.
std::string unknown_text(std::string_view argument);

}  // namespace corvalen::command_line
