#include "document/liblcms2.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln {

const char* const kLiblcms2Soname = KILN_SONAME_LCMS2;

std::unique_ptr<const Liblcms2> load_liblcms2(const char* soname) {
    return util::load_function_table<Liblcms2>(soname, [](void* handle, Liblcms2& table) {
        bool complete = true;
        KILN_LIBLCMS2_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Liblcms2* liblcms2() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Liblcms2* const table = load_liblcms2(kLiblcms2Soname).release();
    return table;
}

} // namespace pdf_kiln
