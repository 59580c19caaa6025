#include "decoders/libspng.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibspngSoname = KILN_SONAME_SPNG;

std::unique_ptr<const Libspng> load_libspng(const char* soname) {
    return util::load_function_table<Libspng>(soname, [](void* handle, Libspng& table) {
        bool complete = true;
        KILN_LIBSPNG_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libspng* libspng() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libspng* const table = load_libspng(kLibspngSoname).release();
    return table;
}

} // namespace pdf_kiln::decoders
