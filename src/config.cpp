#include "config.h"

#include <system_error>

#include "platform/process.h"

namespace corvalen::config {

const std::filesystem::path& _app_dir() {
    static const std::filesystem::path dir = [] {
        try {
            return platform::executable_path().parent_path();
        } catch (const std::exception&) {
            // The OS would not say where the executable is: the working folder
            // is the best remaining guess, and a path must always come out.
            std::error_code ec;
            auto cwd = std::filesystem::current_path(ec);
            return ec ? std::filesystem::path(".") : cwd;
        }
    }();
    return dir;
}

std::filesystem::path _resource_path(std::string_view filename,
                                     const std::filesystem::path& app_dir) {
    const std::filesystem::path name(filename);
    const auto shipped = app_dir / "resources" / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(shipped, ec)) return shipped;
    return app_dir / name;
}

std::filesystem::path _resource_path(std::string_view filename) {
    return _resource_path(filename, _app_dir());
}

}  // namespace corvalen::config
