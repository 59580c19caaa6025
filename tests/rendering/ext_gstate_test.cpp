/*
 * Parses small dictionary texts into objects, reads them as graphics state parameters against a
 * one-page document, and checks which fields come out set. The document supplies the indirect
 * objects that some of the texts refer to. A field missing from the dictionary stays empty rather
 * than taking a default, and the last test relies on this when it applies two results in turn to
 * one graphics state.
 */
#include "rendering/ext_gstate.hpp"

#include <gtest/gtest.h>

#include "parser.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

Object parse(std::string_view text) {
    auto r = parse_object(as_bytes(text));
    if (!r) throw std::runtime_error("bad object text");
    return std::move(r->second);
}

class ExtGState : public ::testing::Test {
protected:
    // Object 10 is a stream a soft mask can name as its group.
    std::unique_ptr<PdfDocument> doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        "", "", "/MediaBox [0 0 10 10]",
        {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "<< /ca 0.25 >>", "0.5"}));

    // A failed read is reported here but still returns empty parameters, so the caller's later
    // checks run without dereferencing an empty result.
    ExtGStateParams read(std::string_view text) {
        auto p = parse_ext_gstate(parse(text), *doc);
        EXPECT_TRUE(p);
        return p ? *p : ExtGStateParams{};
    }
};

TEST_F(ExtGState, AlphasAreNotClamped) {
    const auto p = read("<< /ca 0.5 /CA 2 >>");
    EXPECT_EQ(p.fill_alpha, 0.5f);
    EXPECT_EQ(p.stroke_alpha, 2.0f);
    EXPECT_EQ(read("<< /ca 12 0 R >>").fill_alpha, 0.5f); // an indirect number
    // A name where a number belongs leaves the field unset.
    EXPECT_FALSE(read("<< /ca /Half >>").fill_alpha);
}

TEST_F(ExtGState, OverprintFlagsAndMode) {
    struct Case {
        const char* dict;
        std::optional<bool> stroke, fill, mode_one;
    };
    // OP alone sets both flags, while op decides the fill flag when present. OPM counts only as an
    // integer: 1.0 leaves the mode unset, 2 gives false and 1 gives true.
    const Case cases[] = {
        {"<< /OP true >>", true, true, std::nullopt},
        {"<< /op true >>", std::nullopt, true, std::nullopt},
        {"<< /OP true /op false >>", true, false, std::nullopt},
        {"<< /OPM 1.0 >>", std::nullopt, std::nullopt, std::nullopt},
        {"<< /OPM 2 >>", std::nullopt, std::nullopt, false},
        {"<< /OPM 1 >>", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        const auto p = read(c.dict);
        EXPECT_EQ(p.stroke_overprint, c.stroke);
        EXPECT_EQ(p.fill_overprint, c.fill);
        EXPECT_EQ(p.overprint_mode_one, c.mode_one);
    }
}

TEST_F(ExtGState, BlendModeNamesAndArrays) {
    // In an array, the unknown Foo is passed over for Multiply, and an array with no known name
    // gives Normal. A single unknown name is kept as written.
    EXPECT_EQ(read("<< /BM [/Foo /Multiply] >>").blend_mode, "Multiply");
    EXPECT_EQ(read("<< /BM [/Foo] >>").blend_mode, "Normal");
    EXPECT_EQ(read("<< /BM /Foo >>").blend_mode, "Foo");
    EXPECT_EQ(read("<< /BM 3 >>").blend_mode, "Normal");
    EXPECT_FALSE(read("<< >>").blend_mode);
}

TEST_F(ExtGState, SoftMasks) {
    EXPECT_EQ(read("<< /SMask /None >>").soft_mask.kind, SoftMaskSetting::Kind::Cleared);
    EXPECT_EQ(read("<< /SMask << /S /Luminosity /G << >> >> >>").soft_mask.kind,
              SoftMaskSetting::Kind::Unchanged); // a direct group is not usable
    const auto alpha = read("<< /SMask << /S /Alpha /G 10 0 R /BC [1 0 0] >> >>").soft_mask;
    // Stops the test here, since the next lines dereference params.
    ASSERT_EQ(alpha.kind, SoftMaskSetting::Kind::Set);
    EXPECT_FALSE(alpha.params->luminosity);
    EXPECT_FALSE(alpha.params->backdrop); // read for luminosity masks only
    const auto lum =
        read("<< /SMask << /S /Luminosity /G 10 0 R /BC [1 12 0 R] /TR /Identity >> >>").soft_mask;
    ASSERT_EQ(lum.kind, SoftMaskSetting::Kind::Set);
    EXPECT_TRUE(lum.params->luminosity);
    EXPECT_EQ(lum.params->group, (ObjectRef{10, 0}));
    // The second number is a reference to object 12, resolved to 0.5.
    EXPECT_EQ(lum.params->backdrop, (std::vector<float>{1, 0.5f}));
    EXPECT_TRUE(lum.params->transfer && lum.params->transfer->is_name("Identity"));
}

TEST_F(ExtGState, ValuesThatAreNotDictionaries) {
    const auto p = read("7");
    EXPECT_FALSE(p.fill_alpha || p.stroke_alpha || p.blend_mode || p.fill_overprint);
    EXPECT_EQ(p.soft_mask.kind, SoftMaskSetting::Kind::Unchanged);
    // Object 11 is a dictionary, so a reference to it reads like the dictionary itself.
    EXPECT_EQ(read("11 0 R").fill_alpha, 0.25f);
    // A reference to an object beyond the file is Null, not a failure.
    EXPECT_TRUE(parse_ext_gstate(parse("99 0 R"), *doc));
}

TEST_F(ExtGState, ApplyLeavesUnsetFieldsAlone) {
    content::GraphicsState s;
    // Starting from values other than the defaults makes an unwanted overwrite visible.
    s.blend_mode = "Screen";
    s.soft_mask.reset(std::make_unique<SoftMaskParams>());
    apply_ext_gstate(read("<< /ca 0.3 >>"), s);
    EXPECT_EQ(s.fill_alpha, 0.3f);
    EXPECT_EQ(s.stroke_alpha, 1.0f);
    EXPECT_EQ(s.blend_mode, "Screen");
    EXPECT_TRUE(s.soft_mask);
    // None removes the mask, whereas the earlier dictionary without SMask left it in place.
    apply_ext_gstate(read("<< /SMask /None /BM /Multiply >>"), s);
    EXPECT_FALSE(s.soft_mask);
    EXPECT_EQ(s.blend_mode, "Multiply");
}

} // namespace
} // namespace pdf_kiln::rendering
