#include "platform/opener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win32_text.h"

namespace corvalen::platform {

std::string default_opener() { return {}; }

bool open_path(const std::filesystem::path& target, std::string_view opener) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return false;
    const std::wstring path = target.wstring();
    HINSTANCE result = nullptr;
    if (opener.empty()) {
        result = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else {
        // The target as one argument of the opener's command line.
        const std::wstring argument = L"\"" + path + L"\"";
        const std::wstring program = win32::widen(opener);
        result = ShellExecuteW(nullptr, L"open", program.c_str(), argument.c_str(), nullptr,
                               SW_SHOWNORMAL);
    }
    // ShellExecuteW reports success as a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace corvalen::platform
