// Entry point: DPI awareness, the last-resort reporter, the native desktop, and
// one App with its event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app.h"
#include "command_line.h"
#include "config.h"
#include "platform/desktop.h"
#include "platform/notifier.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    using namespace corvalen;
    // --version and --help answer and end; --start-at starts; anything else is refused.
    command_line::Parsed parsed;
    if (argc > 1) {
        parsed = command_line::parse(std::vector<std::string>(argv + 1, argv + argc));
        platform::attach_parent_console();
        std::string text;
        if (parsed.action == command_line::Action::Version) text = command_line::version_text();
        if (parsed.action == command_line::Action::Help)
            text = command_line::help_text(app::kept_files());
        if (!text.empty()) {
            std::fputs(text.c_str(), stdout);
            if (text.back() != '\n') std::fputc('\n', stdout);
            std::fflush(stdout);
            return 0;
        }
        if (parsed.action == command_line::Action::Unknown ||
            parsed.action == command_line::Action::Invalid) {
            const std::string message = parsed.action == command_line::Action::Invalid
                                            ? parsed.error
                                            : command_line::unknown_text(parsed.argument);
            std::fprintf(stderr, "%s\n", message.c_str());
            std::fflush(stderr);
            // Started from a file manager there is no terminal to read that.
            if (!platform::has_console()) platform::show_native_error_box("Corvalen", message);
            return 2;
        }
    }
    // One running copy per user, settled before F8 is registered or a window shows:
    // a second start brings the first one's window forward and ends.
    const app::SingleInstance instance = app::claim_single_instance();
    if (instance.already_running) {
        platform::attach_parent_console();
        std::fprintf(stderr, "%s\n", app::already_running_text(instance.brought_to_front).c_str());
        std::fflush(stderr);
        return 0;
    }
    // Failures that nothing else handles are reported, then the process ends.
    app::install_terminate_reporter();
    platform::declare_dpi_aware();
    int status = 0;
    try {
        platform::set_desktop(platform::make_native_desktop());
        app::AppOptions options;
        options.hotkey = platform::make_native_hotkey();
        options.notifier = platform::make_native_notifier();
        options.start_at = parsed.start_at;
        app::App application(std::move(options));
        application.run();
    } catch (...) {
        // A failure outside the event loop (start-up, for instance): report and end.
        app::report_failure(std::current_exception());
        status = 1;
    }
    // The session's worker is detached and may be anywhere; it must not hold up
    // the exit or see the process's statics torn down under it.
    std::fflush(nullptr);
    std::_Exit(status);
}
