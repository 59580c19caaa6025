/*
 * Opens libzip at run time and fills a table of function pointers from the KILN_LIBZIP_FUNCTIONS
 * list, so a function added there is both declared and resolved.
 */
#include "core/libzip.hpp"

#include "util/shared_library.hpp"

#ifndef KILN_LIBZIP_SONAME
#error "the build names the libzip file to open (KILN_LIBZIP_SONAME)"
#endif

namespace office_kiln::core {

const char* const kLibzipSoname = KILN_LIBZIP_SONAME;

std::unique_ptr<const Libzip> load_libzip(const char* soname) {
    namespace util = pdf_kiln::util;
    return util::load_function_table<Libzip>(soname, [](void* handle, Libzip& table) {
        bool complete = true;
// The call stands before "&& complete", so the remaining functions are still resolved after one
// has failed.
#define KILN_LIBZIP_RESOLVE(name)                                                                  \
    complete = util::resolve_function(handle, #name, table.name) && complete;
        KILN_LIBZIP_FUNCTIONS(KILN_LIBZIP_RESOLVE)
#undef KILN_LIBZIP_RESOLVE
        return complete;
    });
}

const Libzip* libzip() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libzip* const table = load_libzip(kLibzipSoname).release();
    return table;
}

} // namespace office_kiln::core
