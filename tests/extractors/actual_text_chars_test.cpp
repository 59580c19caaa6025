// The characters of an ActualText replacement are laid over the glyphs the sequence shows in its
// place, in character mode and in span mode with characters, and the span takes a width for each
// of them: never decoded through the font, so shaped glyphs that map to nothing warn of nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "extractors/text.hpp"
#include "extractors/text_fixture.hpp"
#include "fonts/font_fixture.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {
namespace {

// A composite font with two-byte codes, as a subset of a shaping font: code 1 (a conjunct) is
// 600 units wide, code 2 (B) 400, code 3 a mark of no width, every other code 500 (code 4 is D).
// Only B and D map to text: the conjunct and the mark are what the replacement stands for.
SharedFont shaped_font() {
    static const SharedFont font = [] {
        kiln_test::FontFixture f;
        f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Shaped /Encoding /Identity-H "
                     "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>");
        f.object(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shaped /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 "
                     "/W [1 [600 400 0]] >>");
        f.stream(12, "", kiln_test::tounicode_cmap("<0002> <0042>\n<0004> <0044>\n", 2));
        return std::make_shared<const fonts::FontInfo>(f.font());
    }();
    return font;
}

std::string text_of(const std::vector<TextChar>& chars) {
    std::string out;
    for (const TextChar& c : chars) util::append_utf8(out, c.ch);
    return out;
}

struct Extent {
    float x0, x1;
};

// The x extent of each glyph the content shows, as character mode places it: the same content
// with the marked-content sequences taken out, shown in a font whose codes each give one letter.
std::vector<Extent> glyph_extents(std::string content) {
    for (size_t at; (at = content.find("/Span")) != std::string::npos;)
        content.erase(at, content.find("BDC", at) + 3 - at);
    for (size_t at; (at = content.find("EMC")) != std::string::npos;) content.erase(at, 3);
    TextExtractor ex;
    kiln_test::FontFixture f;
    f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Shaped /Encoding /Identity-H "
                 "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>");
    f.object(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shaped /CIDSystemInfo "
                 "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 "
                 "/W [1 [600 400 0]] >>");
    f.stream(12, "",
             kiln_test::tounicode_cmap("<0001> <0041>\n<0002> <0042>\n<0003> <0043>\n"
                                       "<0004> <0044>\n",
                                       2));
    ex.insert_font("S", std::make_shared<const fonts::FontInfo>(f.font()));
    std::vector<Extent> out;
    auto chars = ex.extract_chars_from_content(as_bytes(content));
    EXPECT_TRUE(chars);
    if (chars)
        for (const TextChar& c : *chars) out.push_back({c.bbox.x, c.bbox.x + c.bbox.width});
    return out;
}

// Runs the content in character mode and in span mode with characters; both must give the same
// characters.
std::vector<TextChar> chars_of(const std::string& content, std::vector<TextSpan>* spans = nullptr) {
    TextExtractor chars_only;
    chars_only.insert_font("S", shaped_font());
    auto a = chars_only.extract_chars_from_content(as_bytes(content));
    EXPECT_TRUE(a);
    TextExtractor both;
    both.insert_font("S", shaped_font());
    auto b = both.extract_spans_and_chars_from_content(as_bytes(content));
    EXPECT_TRUE(b);
    if (!a || !b) return {};
    EXPECT_EQ(text_of(*a), text_of(b->chars));
    if (spans) *spans = std::move(b->spans);
    return std::move(*a);
}

// Sizes of 10 points: code 1 is 6 wide, code 2 4, code 3 nothing, the others 5.
TEST(ActualTextChars, CharactersLieOverTheGlyphsTheyReplace) {
    struct Case {
        const char* name;
        const char* content;
        const char* text;       // the characters, left to right
        std::vector<Extent> at; // where each lies
    };
    const Case cases[] = {
        {"one glyph, three characters (a conjunct)",
         "BT /S 10 Tf 100 700 Td /Span <</ActualText <FEFF0915094D0937>>> BDC <0001> Tj EMC ET",
         "\u0915\u094D\u0937",
         {{100, 102}, {102, 104}, {104, 106}}},
        {"two glyphs placed apart, two characters (a vowel sign drawn before its consonant)",
         "BT /S 10 Tf /Span <</ActualText <FEFF0928093F>>> BDC 1 0 0 1 100 700 Tm <0002> Tj "
         "1 0 0 1 104 700 Tm <0004> Tj EMC ET",
         "\u0928\u093F",
         {{100, 104}, {104, 109}}},
        {"three glyphs, two characters: the last takes the last two",
         "BT /S 10 Tf 100 700 Td /Span <</ActualText <FEFF0924094D>>> BDC <000400010003> Tj EMC "
         "ET",
         "\u0924\u094D",
         {{100, 105}, {105, 111}}},
        {"a TJ array with an offset between its glyphs",
         "BT /S 10 Tf 100 700 Td /Span <</ActualText (fi)>> BDC [<0004> -200 <0004>] TJ EMC ET",
         "fi",
         {{100, 105}, {107, 112}}},
        {"two strings of one TJ shared by five characters",
         "BT /S 10 Tf 100 700 Td /Span <</ActualText (abcde)>> BDC [<0001> <0002>] TJ EMC ET",
         "abcde",
         {{100, 102}, {102, 104}, {104, 106}, {106, 108}, {108, 110}}},
        {"a sequence left open at the end of the content",
         "BT /S 10 Tf 100 700 Td /Span <</ActualText (xy)>> BDC <0004> Tj ET",
         "xy",
         {{100, 102.5f}, {102.5f, 105}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        const std::vector<TextChar> chars = chars_of(c.content);
        EXPECT_EQ(logs.count(log::Level::Warn, "could not be mapped"), 0u);
        EXPECT_EQ(text_of(chars), c.text);
        ASSERT_EQ(chars.size(), c.at.size());
        for (size_t i = 0; i < chars.size(); ++i) {
            EXPECT_NEAR(chars[i].bbox.x, c.at[i].x0, 1e-3) << i;
            EXPECT_NEAR(chars[i].bbox.x + chars[i].bbox.width, c.at[i].x1, 1e-3) << i;
        }
        // Every glyph that has width lies under the characters: a redaction of all of them
        // takes all the ink.
        for (const Extent& g : glyph_extents(c.content)) {
            if (g.x1 <= g.x0) continue;
            const bool covered = std::any_of(chars.begin(), chars.end(),
                                             [&](const TextChar& ch) {
                                                 return ch.bbox.x <= g.x0 + 1e-3 &&
                                                        g.x1 <= ch.bbox.x + ch.bbox.width + 1e-3;
                                             }) ||
                                 (chars.front().bbox.x <= g.x0 + 1e-3 &&
                                  g.x1 <= chars.back().bbox.x + chars.back().bbox.width + 1e-3);
            EXPECT_TRUE(covered) << g.x0 << ".." << g.x1;
        }
    }
}

// A replacement over glyphs that show nothing (an empty string) keeps its characters at the text
// position; a replacement inside hidden content or past the run's bounds gives none.
TEST(ActualTextChars, ReplacementWithoutGlyphsStaysAtTheTextPosition) {
    const auto chars =
        chars_of("BT /S 10 Tf 100 700 Td /Span <</ActualText (ab)>> BDC <> Tj EMC (\\000\\004) Tj "
                 "ET");
    ASSERT_EQ(text_of(chars), "abD");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(chars[i].origin_x, 100);
        EXPECT_FLOAT_EQ(chars[i].advance, 0);
    }

    TextExtractor bounded;
    bounded.insert_font("S", shaped_font());
    bounded.char_limit = 2;
    auto cut = bounded.extract_chars_from_content(
        as_bytes("BT /S 10 Tf 100 700 Td /Span <</ActualText (abcd)>> BDC <0001> Tj EMC ET"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(text_of(*cut), "ab");
    EXPECT_TRUE(bounded.text_limit_reached);
}

// In a span the replacement's characters take the advances of the glyphs they lie over (here the
// conjunct shared by two, the mark to the third), so the widths of the text after them still
// belong to their own characters.
TEST(ActualTextChars, SpanWidthsFollowTheReplacedGlyphs) {
    std::vector<TextSpan> spans;
    log::Capture logs;
    const auto chars = chars_of("BT /S 10 Tf 100 700 Td <0004> Tj /Span <</ActualText "
                                "<FEFF0915094D0937>>> BDC <0001> Tj <0003> Tj EMC <00040002> Tj ET",
                                &spans);
    EXPECT_EQ(logs.count(log::Level::Warn, "could not be mapped"), 0u);
    ASSERT_EQ(spans.size(), 1u);
    const TextSpan& s = spans[0];
    EXPECT_EQ(s.text, "D\u0915\u094D\u0937DB");
    const std::vector<float> want = {5, 3, 3, 0, 5, 4};
    ASSERT_EQ(s.char_widths.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(s.char_widths[i], want[i], 1e-3) << i;
    EXPECT_NEAR(s.width, 20, 1e-3);
}

} // namespace
} // namespace pdf_kiln::extractors
