#include "decoders/libturbojpeg.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibturbojpegSoname = KILN_SONAME_TURBOJPEG;

std::unique_ptr<const Libturbojpeg> load_libturbojpeg(const char* soname) {
    return util::load_function_table<Libturbojpeg>(soname, [](void* handle, Libturbojpeg& table) {
        bool complete = true;
        KILN_LIBTURBOJPEG_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libturbojpeg* libturbojpeg() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libturbojpeg* const table = load_libturbojpeg(kLibturbojpegSoname).release();
    return table;
}

} // namespace pdf_kiln::decoders
