#include "decoders/libjbig2dec.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibjbig2decSoname = KILN_SONAME_JBIG2DEC;

std::unique_ptr<const Libjbig2dec> load_libjbig2dec(const char* soname) {
    return util::load_function_table<Libjbig2dec>(soname, [](void* handle, Libjbig2dec& table) {
        bool complete = true;
        KILN_LIBJBIG2DEC_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libjbig2dec* libjbig2dec() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libjbig2dec* const table = load_libjbig2dec(kLibjbig2decSoname).release();
    return table;
}

} // namespace pdf_kiln::decoders
