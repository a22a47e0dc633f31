#include "command_line.h"

#include "corvalen_version.h"
#include "text.h"

namespace corvalen::command_line {

std::string_view version() { return CORVALEN_VERSION; }

Parsed parse(const std::vector<std::string>& args) {
    Parsed parsed;
    if (args.empty()) return parsed;
    const std::string& a = args.front();
    if (args.size() == 1 && (a == "--version" || a == "-V")) {
        parsed.action = Action::Version;
    } else if (args.size() == 1 && (a == "--help" || a == "-h" || a == "/?")) {
        parsed.action = Action::Help;
    } else {
        parsed.action = Action::Unknown;
        // The first argument that is not understood (a second one after a valid
        // option is just as wrong).
        parsed.argument = (a == "--version" || a == "-V" || a == "--help" || a == "-h" || a == "/?")
                              ? args[1]
                              : a;
    }
    return parsed;
}

namespace {}  // namespace

std::string version_text() { return "Corvalen " + std::string(version()); }

std::string help_text(const std::filesystem::path& prompts_file,
                      const std::filesystem::path& settings_file) {
    std::string t;
    t += version_text() + "\n";
    t += "Feeds image prompts, one line at a time, from a text file to the chat bot in the\n";
    t += "chat desktop client, unattended, typing like a person.\n";
    t += "\n";
    t += "Usage: corvalen            open the settings window\n";
    t += "       corvalen --help     show this text\n";
    t += "       corvalen --version  show the version\n";
    t += "\n";
    t += "Files:\n";
    t += "  prompts   " + text::path_utf8(prompts_file) + "\n";
    t += "  settings  " + text::path_utf8(settings_file) + "\n";
    t += "  Put one prompt per line into the prompts file. The files live beside the\n";
    t += "  program when its folder can be written, else in your data folder.\n";
    t += "\n";
    t += "Keys: F8 starts the session from the settings window; in the session it\n";
    t += "      pauses and resumes, whichever window is in front.\n";
    t += "\n";
    t += "One copy runs for each user: starting another brings its window to the front\n";
    t += "and ends (status 0).\n";
    return t;
}

std::string unknown_text(std::string_view argument) {
    return "corvalen: unknown argument '" + std::string(argument) + "' (see corvalen --help)";
}

}  // namespace corvalen::command_line
