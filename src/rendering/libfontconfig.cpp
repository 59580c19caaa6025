#include "rendering/libfontconfig.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::rendering {

const char* const kLibfontconfigSoname = KILN_SONAME_FONTCONFIG;

std::unique_ptr<const Libfontconfig> load_libfontconfig(const char* soname) {
    return util::load_function_table<Libfontconfig>(soname, [](void* handle, Libfontconfig& table) {
        bool complete = true;
        KILN_LIBFONTCONFIG_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libfontconfig* libfontconfig() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libfontconfig* const table = load_libfontconfig(kLibfontconfigSoname).release();
    return table;
}

} // namespace pdf_kiln::rendering
