// The function tables of the libraries opened on first use: each refuses a library it cannot
// load or that lacks one of its functions, and resolves every function of the real one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decoders/libbrotli.hpp"
#include "decoders/libjbig2dec.hpp"
#include "decoders/libopenjp2.hpp"
#include "decoders/libspng.hpp"
#include "decoders/libturbojpeg.hpp"
#include "document/liblcms2.hpp"
#include "docx/libuuid.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/libharfbuzz.hpp"
#include "rendering/libfontconfig.hpp"
#include "util/libicuuc.hpp"
#include "util/libre2.hpp"
#include "util/libz.hpp"

namespace pdf_kiln {
namespace {

// Whether every member of a loaded table is set.
#define KILN_TEST_CHECK_MEMBER(name) complete = complete && table->name != nullptr;

struct Library {
    std::string name;
    const char* soname;
    // Loads the table from the file named, answering whether it loaded, and for a table that
    // loaded whether every member is set.
    std::function<std::pair<bool, bool>(const char*)> load;
};

#define KILN_TEST_LIBRARY(ns, lib, load_lib, list)                                                 \
    Library {                                                                                      \
#lib, ns::k##lib##Soname, [](const char* soname) {                                         \
            const auto table = ns::load_lib(soname);                                             \
            if (!table) return std::pair{false, false};                                            \
            bool complete = true;                                                                  \
            list(KILN_TEST_CHECK_MEMBER) return std::pair{true, complete};                         \
        }       \
    }

TEST(OnDemandLibraries, LoadOnlyTheLibraryTheyNameWithEveryFunction) {
    const Library libraries[] = {
        KILN_TEST_LIBRARY(decoders, Libbrotli, load_libbrotli, KILN_LIBBROTLI_FUNCTIONS),
        KILN_TEST_LIBRARY(decoders, Libturbojpeg, load_libturbojpeg, KILN_LIBTURBOJPEG_FUNCTIONS),
        KILN_TEST_LIBRARY(decoders, Libspng, load_libspng, KILN_LIBSPNG_FUNCTIONS),
        KILN_TEST_LIBRARY(decoders, Libopenjp2, load_libopenjp2, KILN_LIBOPENJP2_FUNCTIONS),
        KILN_TEST_LIBRARY(decoders, Libjbig2dec, load_libjbig2dec, KILN_LIBJBIG2DEC_FUNCTIONS),
        KILN_TEST_LIBRARY(fonts, Libfreetype, load_libfreetype, KILN_LIBFREETYPE_FUNCTIONS),
        KILN_TEST_LIBRARY(fonts, Libharfbuzz, load_libharfbuzz, KILN_LIBHARFBUZZ_FUNCTIONS),
        KILN_TEST_LIBRARY(rendering, Libfontconfig, load_libfontconfig,
                          KILN_LIBFONTCONFIG_FUNCTIONS),
        KILN_TEST_LIBRARY(pdf_kiln, Liblcms2, load_liblcms2, KILN_LIBLCMS2_FUNCTIONS),
        KILN_TEST_LIBRARY(util, Libicuuc, load_libicuuc, KILN_LIBICUUC_FUNCTIONS),
        KILN_TEST_LIBRARY(util, Libz, load_libz, KILN_LIBZ_FUNCTIONS),
        KILN_TEST_LIBRARY(office_kiln::docx, Libuuid, load_libuuid, KILN_LIBUUID_FUNCTIONS),
        Library{"Libre2", util::kLibre2Soname,
                [](const char* soname) {
                    const auto table = util::load_libre2(soname);
                    if (!table) return std::pair{false, false};
                    bool complete = true;
#define KILN_TEST_CHECK_RE2_MEMBER(member, ...) complete = complete && table->member != nullptr;
                    KILN_LIBRE2_FUNCTIONS(KILN_TEST_CHECK_RE2_MEMBER)
#undef KILN_TEST_CHECK_RE2_MEMBER
                    return std::pair{true, complete};
                }},
    };
    for (const Library& lib : libraries) {
        SCOPED_TRACE(lib.name);
        EXPECT_EQ(lib.load("libkiln-no-such-library.so.0"), std::pair(false, false));
        // Loads, but has none of the functions.
        EXPECT_EQ(lib.load("libm.so.6"), std::pair(false, false));
        EXPECT_EQ(lib.load(lib.soname), std::pair(true, true));
    }
}

} // namespace
} // namespace pdf_kiln
