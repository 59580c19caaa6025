// A plain Type 1 program rewritten as CFF in OpenType: the glyphs keep their names, advances,
// outlines and built-in codes, read back through the general font reader.
#include "fonts/type1_to_cff.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fonts/cff_encoding.hpp"
#include "rendering/glyph_face.hpp"
#include "rendering/raster.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::fonts {
namespace {

const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Adds one for each cubic segment, as the comparison yields 0 or 1. The count exposes a changed
// outline that happens to keep its bounding box.
size_t cubics(const rendering::Path& p) {
    size_t n = 0;
    for (const rendering::PathVerb v : p.verbs()) n += v == rendering::PathVerb::Cubic;
    return n;
}

TEST(Type1ToOpenType, KeepsEachGlyphsNameAdvanceOutlineAndCode) {
    if (!std::filesystem::exists(kUrwType1)) GTEST_SKIP() << kUrwType1 << " not installed";
    const Bytes t1 = kiln_test::read_file(kUrwType1);
    const auto otf = type1_to_opentype(t1, "NimbusSans Regular");
    ASSERT_TRUE(otf);
    ASSERT_GE(otf->size(), 4u);
    // OTTO is the OpenType signature for a font with CFF outlines. The size check above must stay
    // first, or begin() + 4 could pass the end.
    EXPECT_EQ(std::string(otf->begin(), otf->begin() + 4), "OTTO");
    auto original = rendering::GlyphFace::open(make_shared_bytes(t1), 0);
    auto rewritten = rendering::GlyphFace::open(make_shared_bytes(*otf), 0);
    ASSERT_TRUE(original && rewritten) << (rewritten ? "" : rewritten.error());
    // Glyph 0 has to be .notdef, which also lets the loop below read 0 as a name that was not
    // found.
    EXPECT_EQ((*rewritten)->glyph_by_name(".notdef"), 0u);

    // Aring is built from two glyphs in the Type 1 program (seac); fi is a ligature.
    for (const char* name : {"A", "O", "g", "ampersand", "Aring", "fi", "space"}) {
        SCOPED_TRACE(name);
        // Glyphs are matched by name in each face separately, because the rewritten font need not
        // keep the original glyph numbers.
        const uint32_t from = (*original)->glyph_by_name(name);
        const uint32_t to = (*rewritten)->glyph_by_name(name);
        ASSERT_NE(from, 0u);
        ASSERT_NE(to, 0u);
        EXPECT_EQ((*rewritten)->h_advance(to), (*original)->h_advance(from));
        const auto a = (*original)->outline(from), b = (*rewritten)->outline(to);
        // Both faces must agree on whether there is an outline at all. When neither has one, only
        // the name and advance are compared.
        ASSERT_EQ(bool(a), bool(b));
        if (!a) continue;
        // Each edge of the box may move by up to one unit, but the number of curves below must
        // match exactly.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(a->bounds()[i], b->bounds()[i], 1.0f) << i;
        EXPECT_EQ(cubics(*a), cubics(*b));
    }

    // The program's own (standard) encoding becomes the CFF's: code 65 is A, 0xAE fi.
    const auto codes = cff_builtin_code_to_gid(*otf);
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->at(65), (*rewritten)->glyph_by_name("A"));
    EXPECT_EQ(codes->at(0xAE), (*rewritten)->glyph_by_name("fi"));
    // A code without a glyph must be absent from the map, not present and pointing at .notdef.
    EXPECT_FALSE(codes->contains(0));
}

TEST(Type1ToOpenType, ProgramsThatAreNoType1GiveNothing) {
    // The text ends right after eexec, so the header looks valid but the encrypted part with the
    // glyphs is empty.
    const std::string truncated =
        "%!PS-AdobeFont-1.0: X 001\n/FontName /X def\ncurrentfile eexec\n";
    const struct {
        const char* what;
        std::string program;
    } cases[] = {
        {"empty", ""},
        {"bare header", "%!"},
        {"cut at eexec", truncated},
        {"PFB header without its segment", "\x80\x01\x10\x00\x00\x00%!"},
        {"TrueType", std::string("\x00\x01\x00\x00\x00\x00", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes(c.program.begin(), c.program.end());
        EXPECT_FALSE(type1_to_opentype(bytes, "X"));
    }
    // The four bytes are the TrueType version tag. In the next check three bytes holding no glyphs
    // are enough for a yes, so a yes does not promise that type1_to_opentype will succeed.
    EXPECT_FALSE(is_type1_program(Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(is_type1_program(Bytes{'%', '!', 'F'}));
}

} // namespace
} // namespace pdf_kiln::fonts
