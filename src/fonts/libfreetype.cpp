#include "fonts/libfreetype.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::fonts {

const char* const kLibfreetypeSoname = KILN_SONAME_FREETYPE;

std::unique_ptr<const Libfreetype> load_libfreetype(const char* soname) {
    return util::load_function_table<Libfreetype>(soname, [](void* handle, Libfreetype& table) {
        bool complete = true;
        KILN_LIBFREETYPE_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libfreetype* libfreetype() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libfreetype* const table = load_libfreetype(kLibfreetypeSoname).release();
    return table;
}

} // namespace pdf_kiln::fonts
