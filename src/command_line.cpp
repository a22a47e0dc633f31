/*
 * Turns the arguments into one Parsed value and builds the version, help and refusal texts.
 * Nothing here prints or ends the process: a refused line comes back as an action with its
 * argument or error text for the caller to act on. parse() tries the start-time option first and
 * compares the remaining options only when parse_start_at() answers that the line is not its own.
 */
#include "command_line.h"

#include "corvalen_version.h"
#include "text.h"

namespace corvalen::command_line {

std::string_view version() { return CORVALEN_VERSION; }

namespace {

constexpr std::string_view START_AT = "--start-at";

// --start-at HH:MM or --start-at=HH:MM, alone on the line.
std::optional<Parsed> parse_start_at(const std::vector<std::string>& args) {
    // The caller must have ruled out an empty list, since front() needs an element. An empty
    // result means another option; a refused start time still comes back as a Parsed, so parse()
    // stops there.
    const std::string& a = args.front();
    std::optional<std::string> value;
    std::size_t used = 1;
    if (a == START_AT) {
        if (args.size() >= 2) value = args[1];
        // Counts the arguments the option takes up, so args[used] is the first surplus one: index
        // 2 for "--start-at 23:30 x", index 1 for "--start-at=23:30 x".
        used = 2;
    } else if (a.rfind(std::string(START_AT) + "=", 0) == 0) {
        // The extra 1 skips the equals sign. Text such as "--start-atx" matches neither form and
        // ends up as an unknown argument.
        value = a.substr(START_AT.size() + 1);
    } else {
        return std::nullopt;
    }
    Parsed parsed;
    if (!value) {
        parsed.action = Action::Invalid;
        parsed.error =
            "corvalen: --start-at needs a time of day, as HH:MM (for example "
            "--start-at 23:30)";
        return parsed;
    }
    parsed.start_at = schedule::parse_time_of_day(*value);
    if (!parsed.start_at) {
        parsed.action = Action::Invalid;
        parsed.error = "corvalen: --start-at '" + *value +
                       "' is not a time of day: write it as HH:MM, from 00:00 to 23:59 (for "
                       "example --start-at 23:30)";
        return parsed;
    }
    // Checked after the value, so a bad time is reported before a surplus argument. The time is
    // cleared so that a refused line carries no planned start.
    if (args.size() > used) {
        parsed.start_at.reset();
        parsed.action = Action::Unknown;
        parsed.argument = args[used];
    }
    return parsed;
}

}  // namespace

Parsed parse(const std::vector<std::string>& args) {
    Parsed parsed;
    // No arguments means the default action, Run without a start time.
    if (args.empty()) return parsed;
    if (auto start = parse_start_at(args)) return *start;
    const std::string& a = args.front();
    if (args.size() == 1 && (a == "--version" || a == "-V")) {
        parsed.action = Action::Version;
    } else if (args.size() == 1 && (a == "--help" || a == "-h" || a == "/?")) {
        parsed.action = Action::Help;
    } else {
        // A known option gets here only with company, because alone it was taken above and the
        // empty list has already returned. That makes args[1] valid: "--help x" reports "x", while
        // "x --help" reports "x" as the first argument.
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
        // Pads indent and label to 13 columns so the paths line up. resize() would also cut, so a
        // label may have at most 11 characters; "error log" has 9.
        line.resize(13, ' ');
        return line + text::path_utf8(path) + "\n";
    };
    std::string t;
    t += version_text() + "\n";
    t += "Feeds image prompts, one line at a time, from a text file to the chat bot in the\n";
    t += "chat desktop client, unattended, typing like a person.\n";
    t += "\n";
    t += "Usage: corvalen                   open the settings window\n";
    t += "       corvalen --start-at HH:MM  start with the saved settings; the session\n";
    t += "                                  runs by itself at HH:MM (today, else tomorrow)\n";
    t += "       corvalen --help            show this text\n";
    t += "       corvalen --version         show the version\n";
    t += "\n";
    t += "Files:\n";
    t += file("prompts", files.prompts);
    t += file("settings", files.settings);
    t += file("sent", files.sent);
    t += file("backup", files.backup);
    t += file("error log", files.error_log);
    t += "  One prompt per line in the prompts file; each one sent goes to the sent file\n";
    t += "  with its time. The backup is the prompts file before its latest cleaning.\n";
    t += "\n";
    t += "Keys: F8 (or the key chosen in the settings window) starts the session; in it\n";
    t += "      pauses and resumes from any window, and before a planned start starts at\n";
    t += "      once. The pointer pushed into a screen corner stops all input (fail-safe).\n";

    t += "\n";
    t += "One copy runs for each user: another start brings its window to the front.\n";
    return t;
}

std::string unknown_text(std::string_view argument) {
    return "corvalen: unknown argument '" + std::string(argument) + "' (see corvalen --help)";
}

}  // namespace corvalen::command_line
