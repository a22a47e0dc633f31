// Shared libraries loaded at their first use, for code the program needs only sometimes:
// a library not loaded costs no memory and no time at start.
#pragma once

namespace corvalen::platform {

// The library of that file name (as the system's loader finds it), loaded at the first call
// and kept for the process's life; nullptr when it cannot be loaded.
void* load_library(const char* file_name);
// A function of a loaded library; nullptr when it has none of that name.
void* library_function(void* library, const char* name);
// Sets `out` to the function `name` of `library`; whether it has one.
template <class F>
bool library_function(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(library_function(library, name));
    return out != nullptr;
}

}  // namespace corvalen::platform
