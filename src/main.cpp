// Entry point: DPI awareness, the last-resort reporter, the native desktop, and
// one App with its event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app.h"
#include "platform/desktop.h"
#include "platform/process.h"

int main() {
    using namespace corvalen;
    // Failures that nothing else handles are reported, then the process ends.
    app::install_terminate_reporter();
    platform::declare_dpi_aware();
    int status = 0;
    try {
        platform::set_desktop(platform::make_native_desktop());
        app::AppOptions options;
        options.hotkey = platform::make_native_hotkey();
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
