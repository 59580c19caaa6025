// Lending an embedded subset's TrueType cmap to a program-less Identity font of the same name:
// extraction and rendering lend it alike and never change the fonts they lend from, so what
// one consumer did before never changes what the other reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/shared_font_cache.hpp"
#include "fonts/truetype_cmap_lending.hpp"
#include "rendering/page_renderer.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

// Page 0 draws with an embedded subset /ABCDEF+DejaVuSans (F1) and with a composite Identity-H
// /DejaVuSans without a program or ToUnicode (F2); page 1 draws "Hello" in F2 alone.
std::vector<uint8_t> lending_document(const kiln_test::FontData& program) {
    const auto cmap = parse_truetype_cmap(program);
    EXPECT_TRUE(cmap);
    const auto glyph_of = [&](char32_t c) {
        for (const auto& [glyph, ch] : cmap->glyph_to_char)
            if (ch == c) return glyph;
        return uint16_t(0);
    };
    std::string hello;
    for (const char32_t c : std::u32string(U"Hello")) hello += fmt::format("{:04X}", glyph_of(c));

    kiln_test::PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program.size()),
                                       std::string(program.begin(), program.end()));
    const uint32_t subset_descriptor =
        d.add(fmt::format("<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 "
                          "/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 "
                          "/Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {} 0 R >>",
                          file));
    const uint32_t subset = d.add(
        fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding "
                    "/WinAnsiEncoding /FontDescriptor {} 0 R >>",
                    subset_descriptor));
    const uint32_t bare_descriptor =
        d.add("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
              "1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>");
    const uint32_t composite = d.add(
        fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                    "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                    "/FontDescriptor {} 0 R /CIDToGIDMap /Identity /DW 600 >>] >>",
                    bare_descriptor));
    d.page(fmt::format("BT /F1 12 Tf 72 700 Td (World) Tj /F2 12 Tf 0 -20 Td <{}> Tj ET", hello),
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", subset, composite));
    d.page(fmt::format("BT /F2 12 Tf 72 700 Td <{}> Tj ET", hello),
           fmt::format("<< /Font << /F2 {} 0 R >> >>", composite));
    return d.bytes();
}

std::unique_ptr<PdfDocument> open(const std::vector<uint8_t>& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    EXPECT_TRUE(doc);
    return doc ? std::move(*doc) : nullptr;
}

std::string extract(const PdfDocument& doc, uint64_t page) {
    auto text = doc.page_plain_text(page, ConversionOptions{});
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : std::string("<failed>");
}

void render(const PdfDocument& doc, uint64_t page) {
    rendering::RenderOptions options;
    options.dpi = 36;
    EXPECT_TRUE(rendering::PageRenderer(options).render_page(doc, page));
}

// Each order runs on one document, and on two documents of the same file (the renders on one,
// the extractions on the other), as two lanes would; the fonts shared between documents start
// empty each time. Every order answers the same texts.
TEST(TrueTypeCmapLending, RenderAndExtractReadTheSameTextInEveryOrder) {
    const auto program = kiln_test::read_font_file(kiln_test::dejavu("DejaVuSans"));
    if (!program) GTEST_SKIP() << "DejaVu Sans not installed";
    const std::vector<uint8_t> bytes = lending_document(*program);

    enum Step { ExtractPage0, ExtractPage1, RenderPage0, RenderPage1 };
    const std::vector<std::vector<Step>> orders = {
        {ExtractPage1, ExtractPage0},
        {RenderPage0, ExtractPage1, ExtractPage0},
        {ExtractPage0, RenderPage0, RenderPage1, ExtractPage1},
        {RenderPage1, ExtractPage1, RenderPage0, ExtractPage0},
    };
    std::optional<std::pair<std::string, std::string>> expected;
    for (const bool two_lanes : {false, true}) {
        for (size_t k = 0; k < orders.size(); ++k) {
            SCOPED_TRACE(fmt::format("order {}, {}", k, two_lanes ? "two lanes" : "one lane"));
            SharedFontCache::reset_for_tests();
            const auto extractor = open(bytes);
            const auto renderer = two_lanes ? open(bytes) : nullptr;
            const PdfDocument& for_render = two_lanes ? *renderer : *extractor;
            std::string page0, page1;
            for (const Step step : orders[k]) {
                switch (step) {
                case ExtractPage0: page0 = extract(*extractor, 0); break;
                case ExtractPage1: page1 = extract(*extractor, 1); break;
                case RenderPage0: render(for_render, 0); break;
                case RenderPage1: render(for_render, 1); break;
                }
            }
            if (!expected) expected.emplace(page0, page1);
            EXPECT_EQ(page0, expected->first);
            EXPECT_EQ(page1, expected->second);
        }
    }
    ASSERT_TRUE(expected);
    // The page that holds both fonts reads the composite font's glyphs through the lent cmap.
    EXPECT_NE(expected->first.find("Hello"), std::string::npos) << expected->first;
}

// The copy a font receives has caches of its own; the font lent to keeps its own answers.
TEST(TrueTypeCmapLending, LentCopyLeavesTheOriginalAlone) {
    auto original = std::make_shared<const FontInfo>([] {
        FontInfo f;
        f.base_font = "Arial";
        f.subtype = "Type0";
        f.encoding = FontEncoding::identity();
        return f;
    }());
    ASSERT_TRUE(receives_lent_cmap(*original));
    const std::optional<std::string> before = original->unicode_for_code(0x41);
    const uint32_t char_before = original->code_char(0x41); // fills the original's table
    auto cmap = std::make_shared<TrueTypeCMap>();
    cmap->glyph_to_char.set(0x41, U'Z');
    std::shared_ptr<const FontInfo> slot = original;
    std::shared_ptr<const FontInfo>* slots[] = {&slot};
    lend_truetype_cmaps(slots); // no donor among them: nothing changes
    EXPECT_EQ(slot, original);

    const auto lent = with_lent_cmap(*original, cmap);
    EXPECT_NE(lent->unicode_cache, original->unicode_cache);
    EXPECT_NE(lent->code_chars, original->code_chars);
    EXPECT_EQ(lent->unicode_for_code(0x41), std::optional<std::string>("Z"));
    EXPECT_EQ(lent->code_char(0x41), uint32_t('Z'));
    EXPECT_EQ(original->unicode_for_code(0x41), before);
    EXPECT_EQ(original->code_char(0x41), char_before);
    EXPECT_FALSE(original->truetype_cmap_value());
}

} // namespace
} // namespace pdf_kiln::fonts
