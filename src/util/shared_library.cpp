/*
 * Wraps dlopen, dlclose and dlsym behind plain handles.
 */
#include "util/shared_library.hpp"

#include <dlfcn.h>

namespace pdf_kiln::util {

void* open_shared_library(const char* soname) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void close_shared_library(void* handle) {
    if (handle) ::dlclose(handle);
}

void* find_shared_symbol(void* handle, const char* name) {
    return ::dlsym(handle, name);
}

} // namespace pdf_kiln::util
