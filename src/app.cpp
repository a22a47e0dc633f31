#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define CORVALEN_HAVE_CXXABI 1
#endif

#include "config.h"
#include "platform/process.h"
#include "tk/tk.h"

namespace corvalen::app {
namespace {

std::mutex g_reporter_mutex;
ErrorBoxShower g_box_shower;
std::filesystem::path g_log_override;

std::string demangle(const char* name) {
#ifdef CORVALEN_HAVE_CXXABI
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        std::string s = out;
        std::free(out);
        return s;
    }
    std::free(out);
#endif
    return name;
}

std::filesystem::path default_log_file() {
    static const std::filesystem::path path = [] {
        return config::_app_dir() / "error_log.txt";
    }();
    return path;
}

std::filesystem::path log_file() {
    std::lock_guard lock(g_reporter_mutex);
    return g_log_override.empty() ? default_log_file() : g_log_override;
}

bool write_log(const std::filesystem::path& path, const std::string& report) {
    try {
        // Text mode: the platform's line ends. Truncating: one report at a time.
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        if (!out) return false;
        out << report;
        out.flush();
        return static_cast<bool>(out);
    } catch (...) {
        return false;
    }
}

void show_box(const std::string& text) {
    try {
        if (platform::show_native_error_box(ERROR_BOX_TITLE, text)) return;
    } catch (...) {
    }
    ErrorBoxShower shower;
    {
        std::lock_guard lock(g_reporter_mutex);
        shower = g_box_shower;
    }
    try {
        if (shower) {
            shower(ERROR_BOX_TITLE, text);
            return;
        }
    } catch (...) {
    }
    try {
        // No window of ours to show it over (a failure at start-up, say): a
        // toolkit of its own, just for the box.
        tk::Interp in;
        in.call({"wm", "withdraw", "."});
        in.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", ERROR_BOX_TITLE,
                 "-message", text});
        return;
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n%s\n", ERROR_BOX_TITLE, text.c_str());
}

[[noreturn]] void terminate_reporter() {
    // Reached when a failure escapes everything (std::terminate); report once.
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::exception_ptr failure = std::current_exception();
        if (failure) {
            report_failure(failure);
        } else {
            _log_and_show_error("std::terminate", "The program ended unexpectedly.",
                                platform::call_chain());
        }
    }
    std::abort();
}

}  // namespace

std::filesystem::path ERROR_LOG_FILE() { return default_log_file(); }

std::string _error_report_text(std::string_view kind, std::string_view message,
                               std::string_view call_chain) {
    std::string out;
    out += "Corvalen - Error\n\n";
    out += "Kind: ";
    out += kind;
    out += "\nMessage: ";
    out += message;
    out += "\n\nCall chain:\n";
    if (call_chain.empty()) {
        out += "(not available)\n";
    } else {
        out += call_chain;
        if (call_chain.back() != '\n') out += '\n';
    }
    return out;
}

std::string _error_box_text(std::string_view message, const std::filesystem::path& log_file_path) {
    std::string out = "An error occurred:\n\n";
    out += message;
    out += "\n\nFull details saved to:\n";
    const auto u8 = log_file_path.u8string();
    out.append(reinterpret_cast<const char*>(u8.data()), u8.size());
    return out;
}

void _log_and_show_error(std::string_view kind, std::string_view message,
                         std::string_view call_chain) {
    std::string report;
    std::string box;
    std::filesystem::path path;
    try {
        path = log_file();
        report = _error_report_text(kind, message, call_chain);
        box = _error_box_text(message, path);
    } catch (...) {
        return;  // out of memory: nothing sensible is left to do
    }
    write_log(path, report);
    show_box(box);
}

FailureInfo describe_failure(std::exception_ptr failure) {
    FailureInfo info{"unknown failure", "unknown failure"};
    if (!failure) return info;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        info.kind = demangle(typeid(e).name());
        info.message = e.what();
    } catch (...) {
#ifdef CORVALEN_HAVE_CXXABI
        if (const std::type_info* t = abi::__cxa_current_exception_type()) {
            info.kind = demangle(t->name());
        }
#endif
        info.message = "a failure of kind " + info.kind;
    }
    return info;
}

void report_failure(std::exception_ptr failure) {
    FailureInfo info;
    try {
        info = describe_failure(failure);
    } catch (...) {
    }
    std::string chain;
    try {
        chain = platform::call_chain();
    } catch (...) {
    }
    _log_and_show_error(info.kind, info.message, chain);
}

ErrorBoxShower set_error_box_shower(ErrorBoxShower shower) {
    std::lock_guard lock(g_reporter_mutex);
    std::swap(shower, g_box_shower);
    return shower;
}

std::filesystem::path set_error_log_file(std::filesystem::path path) {
    std::lock_guard lock(g_reporter_mutex);
    std::swap(path, g_log_override);
    return path;
}

void install_terminate_reporter() { std::set_terminate(terminate_reporter); }

}  // namespace corvalen::app
