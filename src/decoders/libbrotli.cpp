#include "decoders/libbrotli.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibbrotliSoname = KILN_SONAME_BROTLIDEC;

std::unique_ptr<const Libbrotli> load_libbrotli(const char* soname) {
    return util::load_function_table<Libbrotli>(soname, [](void* handle, Libbrotli& table) {
        bool complete = true;
        KILN_LIBBROTLI_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libbrotli* libbrotli() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libbrotli* const table = load_libbrotli(kLibbrotliSoname).release();
    return table;
}

} // namespace pdf_kiln::decoders
