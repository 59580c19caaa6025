#include "decoders/libopenjp2.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibopenjp2Soname = KILN_SONAME_OPENJP2;

std::unique_ptr<const Libopenjp2> load_libopenjp2(const char* soname) {
    return util::load_function_table<Libopenjp2>(soname, [](void* handle, Libopenjp2& table) {
        bool complete = true;
        KILN_LIBOPENJP2_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libopenjp2* libopenjp2() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libopenjp2* const table = load_libopenjp2(kLibopenjp2Soname).release();
    return table;
}

} // namespace pdf_kiln::decoders
