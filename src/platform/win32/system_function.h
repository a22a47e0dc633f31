// A function of a system DLL looked up at run time: absent on older systems (and in
// some Wine setups), so nothing links against it.
#pragma once

#include <windows.h>

namespace corvalen::platform::win32 {

template <typename Fn>
Fn system_function(const wchar_t* dll, const char* name) {
    HMODULE module = LoadLibraryW(dll);
    if (!module) return nullptr;
    FARPROC p = GetProcAddress(module, name);
    return p ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p)) : nullptr;
}

}  // namespace corvalen::platform::win32
