/*
 * Loads shared libraries and looks up their functions by name, giving null when either is missing.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace corvalen::platform {

void* load_library(const char* file_name) { return dlopen(file_name, RTLD_NOW | RTLD_LOCAL); }

void* library_function(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace corvalen::platform
