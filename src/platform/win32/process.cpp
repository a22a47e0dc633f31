// Process services on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/system_function.h"
#include "platform/win32/win32_text.h"

namespace corvalen::platform {

using win32::system_function;

std::filesystem::path executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buf.size());
        // A path that does not fit is cut and n comes back equal to size, so only n < size proves
        // the whole path was read. The buffer doubles from 260 up to 33280 characters; if even
        // that is filled, the loop throws.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
        if (n == 0) {
            throw std::runtime_error("GetModuleFileNameW failed (error " +
                                     std::to_string(GetLastError()) + ")");
        }
        if (n < size) return std::filesystem::path(std::wstring(buf.data(), n));
        if (buf.size() >= 32768) throw std::runtime_error("executable path too long");
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide = win32::widen(name);
    const wchar_t* value = _wgetenv(wide.c_str());
    // A variable set to nothing counts as unset, so callers never receive an empty path.
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(std::wstring(value));
}

void declare_dpi_aware() {
    // 1 = PROCESS_SYSTEM_DPI_AWARE.
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set_awareness = system_function<SetAwareness>(L"shcore.dll",
                                                           "SetProcessDpiAwareness")) {
        // The result is not looked at: once this function exists, the older user32 call below is
        // not tried, even if this one refuses.
        set_awareness(1);
        return;
    }
    using SetAware = BOOL(WINAPI*)();
    if (auto set_aware = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware"))
        set_aware();
}

bool wayland_session() { return false; }

bool windows_platform() { return true; }

// Expects bare '\n' ends: "a\nb" becomes "a\r\nb", but a text that already holds "\r\n" would come
// out with "\r\r\n".
std::string native_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::tm local_time(std::time_t moment) {
    std::tm local{};
    // The Microsoft version takes the result first and the time second, the reverse of the C11
    // function of the same name.
    localtime_s(&local, &moment);
    return local;
}

std::filesystem::path user_state_folder() {
    // Gives an empty path when the variable is unset or empty; the folder itself is not created
    // here.
    if (const auto v = environment_path("LOCALAPPDATA")) return *v / "Corvalen";
    return {};
}

namespace {
bool handle_usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
// Set by attach_parent_console() and read by has_console(), with no lock around it.
bool console_attached = false;
}  // namespace

void attach_parent_console() {
    if (handle_usable(STD_OUTPUT_HANDLE) && handle_usable(STD_ERROR_HANDLE)) {
        console_attached = true;
        return;
    }
    // Fails when the parent has no console; the flag then stays false and has_console() depends on
    // the stderr handle alone.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    console_attached = true;
    // Only a stream without a usable handle is reopened, so one that was redirected to a file or
    // pipe keeps its target.
    if (!handle_usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
    if (!handle_usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

bool has_console() { return console_attached || handle_usable(STD_ERROR_HANDLE); }

bool show_native_error_box(const std::string& title, const std::string& text) {
    const std::wstring t = win32::widen(title);
    const std::wstring m = win32::widen(text);
    // Blocks until the user closes the box; zero means that it could not be shown.
    return MessageBoxW(nullptr, m.c_str(), t.c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST) != 0;
}

namespace {
// The size of a loaded module's image, from its PE header.
std::uintptr_t image_size(HMODULE module) {
    // A module handle is the address its image is mapped at, so the headers can be read straight
    // from it. A result of 0 makes call_chain() stop at that frame.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    return nt->OptionalHeader.SizeOfImage;
}
}  // namespace

std::string call_chain() {
    void* frames[62] = {};
    // Skips one frame, this function's own, so the list starts at the caller.
    const USHORT n = CaptureStackBackTrace(1, 62, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < n; ++i) {
        // Module and offset: symbols are not shipped, the offsets map to the build's map.
        HMODULE module = nullptr;
        // Looks the module up by an address inside it and leaves its reference count alone, so
        // nothing has to be freed afterwards.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(frames[i]), &module) ||
            !module) {
            break;  // past the last real frame
        }
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        // The first test keeps the unsigned subtraction from wrapping. With base 0x10000 and size
        // 0x5000, address 0x11234 passes and prints as +0x1234, while 0x15000 ends the list.
        if (address < base || address - base >= image_size(module)) break;
        std::string name = "?";
        wchar_t path[MAX_PATH] = {};
        const DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
        if (len > 0)
            name = win32::narrow(
                std::filesystem::path(std::wstring(path, len)).filename().wstring());
        char line[64];
        std::snprintf(line, sizeof line, "+0x%llx",
                      static_cast<unsigned long long>(address - base));
        out += name;
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace corvalen::platform
