#include "core/libzip.hpp"

#include "util/shared_library.hpp"

#ifndef KILN_LIBZIP_SONAME
#error "the build names the libzip file to open (KILN_LIBZIP_SONAME)"
#endif

namespace office_kiln::core {

const char* const kLibzipSoname = KILN_LIBZIP_SONAME;

std::unique_ptr<const Libzip> load_libzip(const char* soname) {
    namespace util = pdf_kiln::util;
    void* const handle = util::open_shared_library(soname);
    if (!handle) return nullptr;
    auto table = std::make_unique<Libzip>();
    bool complete = true;
#define KILN_LIBZIP_RESOLVE(name)                                                                  \
    complete = util::resolve_function(handle, #name, table->name) && complete;
    KILN_LIBZIP_FUNCTIONS(KILN_LIBZIP_RESOLVE)
#undef KILN_LIBZIP_RESOLVE
    if (!complete) {
        util::close_shared_library(handle);
        return nullptr;
    }
    return table;
}

const Libzip* libzip() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libzip* const table = load_libzip(kLibzipSoname).release();
    return table;
}

} // namespace office_kiln::core
