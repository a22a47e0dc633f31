// The application shell: the last-resort error reporter and (below) App, which
// leads one run through the settings, the ready notice and the HUD.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvalen::app {

// --- last-resort error reporter --------------------------------------------------

// The error log: the application directory joined with "error_log.txt".
std::filesystem::path ERROR_LOG_FILE();

inline constexpr const char* ERROR_BOX_TITLE = "Corvalen - Error";

// The full report written to the log: kind, message and call chain.
std::string _error_report_text(std::string_view kind, std::string_view message,
                               std::string_view call_chain);
// The text of the "Corvalen - Error" box.
std::string _error_box_text(std::string_view message, const std::filesystem::path& log_file);

// Writes the report to ERROR_LOG_FILE (replacing what it held) and shows the
// error box. Neither step's failure stops the other; nothing is thrown.
void _log_and_show_error(std::string_view kind, std::string_view message,
                         std::string_view call_chain);

// Kind and message of a caught failure (the exception's type name and what()).
struct FailureInfo {
    std::string kind;
    std::string message;
};
FailureInfo describe_failure(std::exception_ptr failure);

// Reports a caught failure with the current call chain.
void report_failure(std::exception_ptr failure);

// Who shows the error box when the platform has no native one. App installs the
// toolkit's message box while its root window exists; without one the text goes
// to standard error. Returns the previous shower.
using ErrorBoxShower = std::function<void(const std::string& title, const std::string& text)>;
ErrorBoxShower set_error_box_shower(ErrorBoxShower shower);

// Where the log is written; the default is ERROR_LOG_FILE(). Tests point it
// elsewhere. Returns the previous path (empty = the default).
std::filesystem::path set_error_log_file(std::filesystem::path path);

// Process start: install the reporter for failures that nothing handles
// (std::set_terminate); after the report the process ends.
void install_terminate_reporter();

}  // namespace corvalen::app
