/*
 * Decides where the program keeps its files and where it finds the resources shipped with it.
 * app_dir() gathers the facts about this machine and hands them to choose_app_dir(), which touches
 * neither disk nor environment and so can be run with made-up facts. The executable's folder and
 * the chosen folder are each worked out on first use and kept for the rest of the process, so
 * later changes to the environment don't move them.
 */
#include "config.h"

#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace corvalen::config {

namespace fs = std::filesystem;

const fs::path& executable_dir() {
    static const fs::path dir = [] {
        try {
            return platform::executable_path().parent_path();
        } catch (const std::exception&) {
            // The OS would not say where the executable is: the working folder
            // is the best remaining guess, and a path must always come out.
            std::error_code ec;
            auto cwd = fs::current_path(ec);
            return ec ? fs::path(".") : cwd;
        }
    }();
    return dir;
}

fs::path choose_app_dir(const AppDirContext& context) {
    // A writable copy that is not installed keeps its files beside the executable; the others go
    // to a per-user folder.
    if (context.exe_dir_writable && !context.installed) return context.exe_dir;
    // XDG: a relative value is invalid and is ignored, as if unset.
    auto usable = [](const std::optional<fs::path>& p) { return p && p->is_absolute(); };
    if (context.windows) {
        if (usable(context.local_app_data)) return *context.local_app_data / "Corvalen";
        if (usable(context.user_profile))
            return *context.user_profile / "AppData" / "Local" / "Corvalen";
    } else {
        if (usable(context.xdg_data_home)) return *context.xdg_data_home / "corvalen";
        if (usable(context.home)) return *context.home / ".local" / "share" / "corvalen";
    }
    // With no absolute per-user path to go by, the executable's folder is returned even if it
    // can't be written to.
    return context.exe_dir;
}

// Either sign is enough: a "bin" folder with a sibling share/corvalen, as in /usr/bin and
// /usr/share/corvalen, or the installer's mark beside the executable.
bool installed_copy(const fs::path& exe_dir) {
    std::error_code ec;
    return (exe_dir.filename() == "bin" &&
            fs::is_directory(exe_dir.parent_path() / "share" / "corvalen", ec)) ||
           fs::is_regular_file(exe_dir / INSTALLER_MARK, ec);
}

// Finds out by creating a file, since permission bits alone don't settle whether a write will
// succeed.
bool folder_writable(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    std::random_device rd;
    const fs::path probe = folder / (".corvalen-probe-" + std::to_string(rd()) + ".tmp");
    if (fs::exists(probe, ec)) return false;  // not ours to touch
    bool made = false;
    {
        // The inner block closes the stream before the removal below, because Windows normally
        // refuses to delete a file that is still open.
        std::ofstream out(probe, std::ios::binary);
        made = static_cast<bool>(out);
    }
    if (made) fs::remove(probe, ec);
    return made;
}

const fs::path& app_dir() {
    static const fs::path dir = [] {
        AppDirContext context;
        context.exe_dir = executable_dir();
        context.exe_dir_writable = folder_writable(context.exe_dir);
        context.installed = installed_copy(context.exe_dir);
        context.windows = platform::windows_platform();
        context.xdg_data_home = platform::environment_path("XDG_DATA_HOME");
        context.home = platform::environment_path("HOME");
        context.local_app_data = platform::environment_path("LOCALAPPDATA");
        context.user_profile = platform::environment_path("USERPROFILE");
        return choose_app_dir(context);
    }();
    return dir;
}

fs::path resource_path(std::string_view filename, const fs::path& exe_dir) {
    const fs::path name(filename);
    std::error_code ec;
    for (const auto& shipped :
         {exe_dir / "resources" / name, exe_dir.parent_path() / "share" / "corvalen" / name}) {
        if (fs::is_regular_file(shipped, ec)) return shipped;
    }
    // Neither shipped place has the file, so this path may not exist; the caller has to cope with
    // a failed open.
    return exe_dir / name;
}

fs::path resource_path(std::string_view filename) {
    return resource_path(filename, executable_dir());
}

}  // namespace corvalen::config
