#include "fonts/libharfbuzz.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::fonts {

const char* const kLibharfbuzzSoname = KILN_SONAME_HARFBUZZ_SUBSET;

std::unique_ptr<const Libharfbuzz> load_libharfbuzz(const char* soname) {
    return util::load_function_table<Libharfbuzz>(soname, [](void* handle, Libharfbuzz& table) {
        bool complete = true;
        KILN_LIBHARFBUZZ_FUNCTIONS(KILN_LIBRARY_RESOLVE)
        return complete;
    });
}

const Libharfbuzz* libharfbuzz() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libharfbuzz* const table = load_libharfbuzz(kLibharfbuzzSoname).release();
    return table;
}

} // namespace pdf_kiln::fonts
