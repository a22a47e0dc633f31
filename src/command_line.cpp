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

std::string version_text() { return "Corvalen " + std::string(version()); }

std::string help_text(const KeptFiles& files) {
    auto file = [](const char* label, const std::filesystem::path& path) {
        std::string line = "  ";
        line += label;
        line.resize(13, ' ');
        return line + text::path_utf8(path) + "\n";
    };
    std::string t;
    t += version_text() + "\n";
    t += "Feeds image prompts, one line at a time, from a text file to the chat bot in the\n";
    t += "chat desktop client, unattended, typing like a person.\n";
    t += "\n";
    t += "Usage: corvalen            open the settings window\n";
    t += "       corvalen --help     show this text\n";
    t += "       corvalen --version  show the version\n";
    t += "\n";
    t += "Files (beside the program if its folder can be written, else your data folder):\n";
    t += file("prompts", files.prompts);
    t += file("settings", files.settings);
    t += file("sent", files.sent);
    t += file("backup", files.backup);
    t += file("error log", files.error_log);
    t += "  One prompt per line in the prompts file; each one sent goes to the sent file\n";
    t += "  with its time. The backup is the prompts file before its latest cleaning.\n";
    t += "\n";
    t += "Keys: F8 starts the session from the settings window; in the session it\n";
    t += "      pauses and resumes, whichever window is in front. The pointer pushed\n";
    t += "      into a screen corner stops all input at once (the fail-safe).\n";
    t += "\n";
    t += "One copy runs for each user: another start brings its window to the front.\n";
    return t;
}

std::string unknown_text(std::string_view argument) {
    return "corvalen: unknown argument '" + std::string(argument) + "' (see corvalen --help)";
}

}  // namespace corvalen::command_line
