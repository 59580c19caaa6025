// Font loading for extraction: the font fingerprint, the document's font and font-set caches,
// the cache shared between documents, and TrueType cmap sharing.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "document/font_fingerprint.hpp"
#include "document/shared_font_cache.hpp"
#include "extractors/text.hpp"
#include "extractors/truetype_cmap_sharing.hpp"
#include "fonts/font_dict.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::helvetica;
using kiln_test::PageDoc;

// A document whose objects are given as (number, text); streams as "<<...>> stream DATA".
std::unique_ptr<PdfDocument> doc_with(const std::vector<std::pair<uint32_t, std::string>>& objs) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (const auto& [n, text] : objs) {
        if (const auto at = text.find(" stream "); at != std::string::npos)
            b.stream(n, text.substr(2, text.find(">>") - 2), text.substr(at + 8));
        else
            b.object(n, text);
    }
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    EXPECT_TRUE(doc);
    return doc ? std::move(*doc) : nullptr;
}

Object parsed(std::string_view text) {
    auto o = parse_object(as_bytes(text));
    EXPECT_TRUE(o) << text;
    return o ? std::move(o->second) : Object();
}

TEST(FontFingerprint, WhatTellsFontsApart) {
    auto doc = doc_with({
        {10, "<< /Type /Encoding /Differences [65 /B] >>"},
        {11, "<< /Type /Encoding /Differences [65 /C] >>"},
        {12, "<< /X 1 >> stream abc"},
        {13, "<< /X 1 >> stream abd"},
        {14, "[500 600]"},
        {15, "[500 700]"},
        {16, "<< /Type /FontDescriptor /Flags 32 /Ascent 700 >>"},
        {17, "<< /Type /FontDescriptor /Flags 33 /Ascent 700 >>"},
        {18, "<< /Type /FontDescriptor /Flags 32 /Ascent 700 >>"}, // 16 under another number
        {19, "<< /X 1 /Filter /FlateDecode >> stream abc"},        // 12's bytes, another filter
        {20, "[65 /B]"},
        {21, "[65 /C]"},
    });
    ASSERT_TRUE(doc);
    const auto fp = [&](std::string_view text) { return font_fingerprint(*doc, parsed(text)); };
    const struct {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"5", "<< >>", true},
        {"<< /BaseFont /A >>", "<< /BaseFont /B >>", false},
        {"<< /Encoding /WinAnsiEncoding >>", "<< /Encoding /MacRomanEncoding >>", false},
        // Differences inside the encoding decide the text: they count, inline or referenced.
        {"<< /Encoding << /Differences [65 /B] >> >>", "<< /Encoding << /Differences [65 /C] >> >>",
         false},
        {"<< /Encoding 10 0 R >>", "<< /Encoding 11 0 R >>", false},
        {"<< /Encoding 10 0 R >>", "<< /Encoding 10 0 R >>", true},
        {"<< /Widths 14 0 R >>", "<< /Widths 15 0 R >>", false},
        {"<< /ToUnicode 12 0 R >>", "<< /ToUnicode 13 0 R >>", false},
        {"<< /FontDescriptor << /FontFile2 12 0 R >> >>",
         "<< /FontDescriptor << /FontFile2 13 0 R >> >>", false},
        // The descriptor's entries decide widths, encoding and style: they count, and so do
        // the programs' stream dictionaries and what references inside the encoding name.
        {"<< /FontDescriptor << /Flags 4 >> >>", "<< /FontDescriptor << /Flags 32 >> >>", false},
        {"<< /FontDescriptor 16 0 R >>", "<< /FontDescriptor 17 0 R >>", false},
        {"<< /FontDescriptor 16 0 R >>", "<< /FontDescriptor 18 0 R >>", true},
        {"<< /FontDescriptor << /FontFile2 12 0 R >> >>",
         "<< /FontDescriptor << /FontFile2 19 0 R >> >>", false},
        {"<< /Encoding << /Differences 20 0 R >> >>", "<< /Encoding << /Differences 21 0 R >> >>",
         false},
        {"<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] >>",
         "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] >>", false},
        {"<< /DescendantFonts [<< /FontDescriptor 16 0 R >>] >>",
         "<< /DescendantFonts [<< /FontDescriptor 17 0 R >>] >>", false},
        {"<< /DescendantFonts [<< /W 14 0 R >>] >>", "<< /DescendantFonts [<< /W 15 0 R >>] >>",
         false},
        {"<< /FirstChar 1.0 >>", "<< >>", true},
        {"<< /DescendantFonts [<< /CIDToGIDMap /Identity >>] >>", "<< /DescendantFonts [<< >>] >>",
         true},
        {"<< /DescendantFonts [<< /CIDToGIDMap 12 0 R >>] >>",
         "<< /DescendantFonts [<< /CIDToGIDMap 13 0 R >>] >>", false},
        {"<< /DescendantFonts [<< /W [1 [500]] >>] >>",
         "<< /DescendantFonts [<< /W [1 [600]] >>] >>", false},
        {"<< /Subtype /Type3 /Encoding << /Differences [1 /a] >> /CharProcs << /a 12 0 R >> >>",
         "<< /Subtype /Type3 /Encoding << /Differences [1 /a] >> /CharProcs << /a 13 0 R >> >>",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(fp(c.a) == fp(c.b), c.same) << c.a << " vs " << c.b;

    // The memo: one entry per reference, equal values for one dictionary behind two references.
    auto two = doc_with({{20, helvetica()}, {21, helvetica()}});
    EXPECT_EQ(two->font_fingerprint_for({20, 0}), two->font_fingerprint_for({21, 0}));
    EXPECT_EQ(two->font_caches.font_fingerprints.lock()->size(), 2u);
}

TEST(FontFingerprint, DocumentOnlyFonts) {
    const struct {
        std::string_view font;
        bool document_only;
    } cases[] = {
        {"<< /BaseFont /ABCDEF+Arial >>", true},
        {"<< /BaseFont /Arial >>", false},
        {"<< /BaseFont /ABCDE+Arial >>", false},
        {"<< /BaseFont /abcdef+Arial >>", false},
        {"<< /BaseFont /ABCDEF+ >>", false},
        {"<< /Subtype /Type3 /BaseFont /A >>", true},
        {"<< /Subtype /Type1 >>", true},
        {"<< /BaseFont (Arial) >>", true},
        {"<< >>", true},
        {"7", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_document_only_font(parsed(c.font)), c.document_only) << c.font;
}

// Loads the /Font dictionary of a resource object into a new extractor.
TextExtractor loaded(const PdfDocument& doc, const Object& resources) {
    TextExtractor ex;
    ex.document = &doc;
    EXPECT_TRUE(ex.load_fonts(resources));
    return ex;
}

TEST(FontLoading, FontSetsAreServedFromTheDocumentCaches) {
    auto doc = doc_with({
        {10, helvetica("Helvetica")},
        {11, helvetica("Times-Roman")},
        {12, "<< /F1 10 0 R /F2 11 0 R >>"},
        {13, "<< /F1 10 0 R /F2 11 0 R >>"},
        {14, helvetica("Helvetica")}, // the content of 10 under another number
        {15, "<< /F1 14 0 R /F2 11 0 R >>"},
    });
    ASSERT_TRUE(doc);
    SharedFontCache::reset_for_tests(); // every font is built by this document
    auto& caches = doc->font_caches;
    TextExtractor first = loaded(*doc, parsed("<< /Font 12 0 R >>"));
    EXPECT_EQ(first.fonts.at("F1")->base_font, "Helvetica");
    EXPECT_EQ(first.fonts.at("F2")->base_font, "Times-Roman");
    EXPECT_EQ(caches.fonts_built.load(), 2u);

    // The same /Font object; another one with the same names and references; another one with
    // the same names and font contents: no font is built again.
    TextExtractor by_ref = loaded(*doc, parsed("<< /Font 12 0 R >>"));
    TextExtractor by_layout = loaded(*doc, parsed("<< /Font 13 0 R >>"));
    TextExtractor by_names = loaded(*doc, parsed("<< /Font 15 0 R >>"));
    EXPECT_EQ(caches.fonts_built.load(), 2u);
    EXPECT_EQ(by_ref.fonts.at("F1"), first.fonts.at("F1"));
    EXPECT_EQ(by_layout.fonts.at("F2"), first.fonts.at("F2"));
    EXPECT_EQ(by_names.fonts.at("F1"), first.fonts.at("F1"));
    EXPECT_TRUE(caches.font_sets_by_ref.lock()->get({12, 0}));

    // Resources that are not a dictionary: a warning and nothing loaded.
    log::Capture cap;
    TextExtractor none = loaded(*doc, Object());
    EXPECT_TRUE(none.fonts.empty());
    EXPECT_TRUE(cap.contains("Resources is not a dictionary (type: Null), treating as empty"));
    // A font that cannot be built is reported and left out; the others load.
    TextExtractor partial = loaded(*doc, parsed("<< /Font << /F1 10 0 R /F9 7 >> >>"));
    EXPECT_TRUE(partial.fonts.contains("F1"));
    EXPECT_FALSE(partial.fonts.contains("F9"));
    EXPECT_TRUE(cap.contains("Failed to load font 'F9'"));
}

TEST(FontLoading, InlineFontsUnderTheSameNamesAreNotShared) {
    auto doc = doc_with({});
    ASSERT_TRUE(doc);
    TextExtractor a = loaded(*doc, parsed("<< /Font << /F1 " + helvetica("Helvetica") + " >> >>"));
    TextExtractor b = loaded(*doc, parsed("<< /Font << /F1 " + helvetica("Courier") + " >> >>"));
    EXPECT_EQ(a.fonts.at("F1")->base_font, "Helvetica");
    EXPECT_EQ(b.fonts.at("F1")->base_font, "Courier");
}

TEST(FontLoading, FontsAreSharedBetweenDocumentsUnlessDocumentOnly) {
    SharedFontCache::reset_for_tests();
    const std::vector<std::pair<uint32_t, std::string>> objs = {
        {10, helvetica("Helvetica")},
        {11, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Subset >>"},
    };
    auto one = doc_with(objs);
    auto two = doc_with(objs);
    const Object res = parsed("<< /Font << /F1 10 0 R /F2 11 0 R >> >>");
    TextExtractor a = loaded(*one, res);
    TextExtractor b = loaded(*two, res);
    EXPECT_EQ(a.fonts.at("F1"), b.fonts.at("F1"));
    EXPECT_NE(a.fonts.at("F2"), b.fonts.at("F2"));
    EXPECT_EQ(one->font_caches.fonts_built.load(), 2u);
    EXPECT_EQ(two->font_caches.fonts_built.load(), 1u);
}

// Two fonts that differ only in their descriptor's /Flags: the fixed-pitch flag makes the
// width of a glyph without a /Widths entry 600 instead of 500. Whichever is met first, in one
// document or in two, the other is read with its own widths.
TEST(FontLoading, FontsDifferingOnlyInTheirDescriptorStayApart) {
    const auto font = [](int flags) {
        PageDoc d;
        const uint32_t descriptor = d.add(fmt::format(
            "<< /Type /FontDescriptor /FontName /KilnFlagsProbe /Flags {} /ItalicAngle 0 >>",
            flags));
        return std::pair{std::move(d), descriptor};
    };
    // Widths of "ab" at 10 points: 10 with /Flags 32, 12 with /Flags 33.
    const auto width_of = [](const PdfDocument& doc, uint64_t page) {
        auto spans = doc.extract_spans(page, {}, {}, {});
        EXPECT_TRUE(spans);
        return spans && !spans->empty() ? spans->front().width : -1.0f;
    };
    const auto page_with = [](PageDoc& d, uint32_t descriptor) {
        const uint32_t f = d.add(fmt::format(
            "<< /Type /Font /Subtype /Type1 /BaseFont /KilnFlagsProbe /FontDescriptor {} 0 R >>",
            descriptor));
        d.page("BT /F1 10 Tf 72 700 Td (ab) Tj ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", f));
    };

    // One document, page 0 with /Flags 32 and page 1 with /Flags 33, read in both orders.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "page 1 first" : "page 0 first");
        SharedFontCache::reset_for_tests();
        auto [d, d32] = font(32);
        const uint32_t d33 =
            d.add("<< /Type /FontDescriptor /FontName /KilnFlagsProbe /Flags 33 /ItalicAngle 0 >>");
        page_with(d, d32);
        page_with(d, d33);
        const auto doc = d.open();
        ASSERT_TRUE(doc);
        const float first = width_of(*doc, reversed ? 1 : 0);
        const float second = width_of(*doc, reversed ? 0 : 1);
        EXPECT_FLOAT_EQ(reversed ? second : first, 10);
        EXPECT_FLOAT_EQ(reversed ? first : second, 12);
    }
    // Two documents, one font each, through the cache shared between documents.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "/Flags 33 document first" : "/Flags 32 document first");
        SharedFontCache::reset_for_tests();
        auto [a, a_descriptor] = font(32);
        auto [b, b_descriptor] = font(33);
        page_with(a, a_descriptor);
        page_with(b, b_descriptor);
        const auto doc32 = a.open();
        const auto doc33 = b.open();
        ASSERT_TRUE(doc32 && doc33);
        if (reversed) {
            EXPECT_FLOAT_EQ(width_of(*doc33, 0), 12);
            EXPECT_FLOAT_EQ(width_of(*doc32, 0), 10);
        } else {
            EXPECT_FLOAT_EQ(width_of(*doc32, 0), 10);
            EXPECT_FLOAT_EQ(width_of(*doc33, 0), 12);
        }
    }
}

TEST(SharedFontCache, KeepsTheLatest1024ByFirstInsertion) {
    SharedFontCache::reset_for_tests();
    auto font = std::make_shared<const fonts::FontInfo>();
    for (uint64_t fp = 0; fp < 1024; ++fp) SharedFontCache::insert(fp, font);
    EXPECT_TRUE(SharedFontCache::get(0)); // a lookup does not protect it
    auto other = std::make_shared<const fonts::FontInfo>();
    SharedFontCache::insert(5, other); // replacing keeps its place
    SharedFontCache::insert(1024, font);
    EXPECT_FALSE(SharedFontCache::get(0));
    EXPECT_EQ(SharedFontCache::get(5), other);
    EXPECT_EQ(SharedFontCache::size_for_tests(), 1024u);
    SharedFontCache::reset_for_tests();
}

// A TrueType program whose cmap maps `count` codes from 0x20 to glyphs 1.. .
std::string truetype_program(uint16_t count) {
    std::vector<uint16_t> glyphs;
    for (uint16_t g = 1; g <= count; ++g) glyphs.push_back(g);
    const auto font = kiln_test::sfnt_with(
        {{"cmap", kiln_test::cmap_table({{3, 1, kiln_test::cmap_format6(0x20, glyphs)}})}});
    return std::string(font.begin(), font.end());
}

TEST(TrueTypeCmapSharing, IdentityFontBorrowsTheLargestCmapOfItsName) {
    auto doc = doc_with({
        {20, "<< >> stream " + truetype_program(150)},
        {21, "<< >> stream " + truetype_program(200)},
        // Descriptors are indirect: an inline one is not read.
        {30, "<< /Type /FontDescriptor /FontName /ABCDEF+Arial /FontFile2 20 0 R >>"},
        {31, "<< /Type /FontDescriptor /FontName /GHIJKL+Arial /FontFile2 21 0 R >>"},
        {10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /FontDescriptor 30 0 R >>"},
        {11, "<< /Type /Font /Subtype /TrueType /BaseFont /GHIJKL+Arial /FontDescriptor 31 0 R >>"},
        {12, "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
             "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial "
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>"},
        {13, "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /UniGB-UCS2-H "
             "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial >>] >>"},
    });
    ASSERT_TRUE(doc);
    EXPECT_EQ(strip_subset_prefix("ABCDEF+Arial"), "Arial");
    EXPECT_EQ(strip_subset_prefix("ABCDE+Arial"), "ABCDE+Arial");
    EXPECT_EQ(strip_subset_prefix("ABCDEF+"), "ABCDEF+");

    log::Capture cap;
    TextExtractor ex =
        loaded(*doc, parsed("<< /Font << /A 10 0 R /B 11 0 R /C 12 0 R /D 13 0 R >> >>"));
    const auto cmap = ex.fonts.at("C")->truetype_cmap_value();
    ASSERT_TRUE(cmap);
    EXPECT_EQ(cmap->glyph_to_char.size(), 200u);
    EXPECT_FALSE(ex.fonts.at("D")->truetype_cmap_value()); // not an Identity encoding
    EXPECT_TRUE(cap.contains("Sharing TrueType cmap (200 entries) to 'Arial'"));
    // The document's cache keeps the font as it was built.
    auto cached = doc->font_caches.font_cache.lock()->get({12, 0});
    ASSERT_TRUE(cached);
    EXPECT_FALSE((*cached)->truetype_cmap_value());
    // A later load served from the set cache gets the changed font.
    TextExtractor again =
        loaded(*doc, parsed("<< /Font << /A 10 0 R /B 11 0 R /C 12 0 R /D 13 0 R >> >>"));
    EXPECT_EQ(again.fonts.at("C")->truetype_cmap_value(), cmap);
}

} // namespace
} // namespace pdf_kiln::extractors
