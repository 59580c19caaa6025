#include "redaction/content_redaction.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fonts/font_dict.hpp"
#include "log.hpp"
#include "rendering/glyph_face.hpp"
#include "support/sfnt.hpp"

namespace {

using namespace pdf_kiln;
using redaction::PageFontMap;
using redaction::RedactionFont;

RedactionArea area(float x0, float y0, float x1, float y1) {
    return RedactionArea{x0, y0, x1, y1, std::nullopt};
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Helvetica by its standard widths: "H" 722, "e" 556, "l" 222, "o" 556.
RedactionFont helvetica() {
    auto f = std::make_shared<fonts::FontInfo>();
    f->subtype = "Type1";
    f->base_font = "Helvetica";
    f->encoding = fonts::FontEncoding::standard("WinAnsiEncoding");
    RedactionFont out;
    out.info = f;
    return out;
}

RedactionFont type0(bool vertical) {
    auto f = std::make_shared<fonts::FontInfo>();
    f->subtype = "Type0";
    f->encoding = fonts::FontEncoding::identity();
    f->vertical = vertical;
    f->has_default_width = true;
    f->default_width = 1000;
    RedactionFont out;
    out.info = f;
    return out;
}

PageFontMap fonts_map() {
    PageFontMap m;
    m.emplace("F1", helvetica());
    m.emplace("C1", type0(false));
    m.emplace("V1", type0(true));
    return m;
}

Result<redaction::ContentRedaction>
redact(std::string_view content, std::vector<RedactionArea> regions, ScrubOptions options = {}) {
    const Bytes bytes(content.begin(), content.end());
    return redaction::redact_content_stream(bytes, regions, options, fonts_map());
}

// At 10 pt from x 100: H 100..107.22, e ..112.78, l ..115.0, l ..117.22, o ..122.78.
TEST(ContentRedaction, CutsGlyphsOutOfShownStrings) {
    struct Case {
        const char* name;
        const char* content;
        RedactionArea region;
        const char* kept; // every shown string of the output, in order
        uint64_t glyphs;
    };
    const Case cases[] = {
        {"middle of Tj", "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", area(113.5f, 698, 116, 705),
         "(He)(o)", 2},
        {"whole string", "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", area(90, 690, 130, 720), "", 5},
        {"TJ with kerning", "BT /F1 10 Tf 100 700 Td [(He) -500 (llo)] TJ ET",
         area(101, 698, 106, 705), "(e)(llo)", 1},
        {"nothing hit", "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", area(300, 300, 310, 310),
         "(Hello)", 0},
        // Under tight leading the line below reaches only its font's ascent (9.5 units at
        // 10 pt, to 698.5), not a whole em: it stays.
        {"tight leading", "BT /F1 10 Tf 100 700 Td (Hello) Tj 0 -11 Td (World) Tj ET",
         area(99, 699.2f, 123, 707), "(World)", 5},
        {"two-byte font", "BT /C1 10 Tf 100 700 Td <00410042> Tj ET", area(111, 698, 115, 705),
         "<0041>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = redact(c.content, {c.region});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->counts.glyphs_removed, c.glyphs);
        std::string shown;
        const std::string out = text(r->content);
        for (size_t at = 0; (at = out.find_first_of("(<", at)) != std::string::npos;) {
            const char close = out[at] == '(' ? ')' : '>';
            const size_t end = out.find(close, at);
            shown += out.substr(at, end - at + 1);
            at = end + 1;
        }
        EXPECT_EQ(shown, c.kept) << out;
    }
}

TEST(ContentRedaction, KeepsLaterLinesInPlaceAfterACut) {
    // The cut of the first line must not move the second line, which Td places relative to
    // the line matrix.
    auto r = redact("BT /F1 10 Tf 100 700 Td (Hello) Tj 0 -20 Td (World) Tj ET",
                    {{113.5f, 698, 116, 705, std::nullopt}});
    ASSERT_TRUE(r) << r.error().message();
    const std::string out = text(r->content);
    // The line matrix comes back to the line start before the Td.
    const size_t td = out.find("0.000000 -20.000000 Td");
    ASSERT_NE(td, std::string::npos) << out;
    const std::string before = out.substr(0, td);
    const size_t restored =
        before.rfind("1.000000 0.000000 0.000000 1.000000 100.000000 700.000000 Tm");
    ASSERT_NE(restored, std::string::npos) << out;
    // … then moves along the line to where "Hello" ended (5 glyphs, 22.78 units at 10 pt).
    EXPECT_NE(before.find("[-2277.99", restored), std::string::npos) << out;
}

TEST(ContentRedaction, ToleranceAndEdges) {
    struct Case {
        const char* name;
        RedactionArea region;
        uint64_t glyphs;
    };
    // "H" spans x 100..107.22 and, at 10 pt, y 697..710.
    const Case cases[] = {
        {"just beyond the margin", area(107.22f + 0.55f, 698, 107.22f + 0.9f, 705), 0},
        {"0.4 away", area(107.22f + 0.4f, 698, 107.8f, 705), 1},
        {"above the ascent", area(101, 711, 106, 712), 0},
        {"within the descent", area(101, 697.5f, 106, 697.9f), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = redact("BT /F1 10 Tf 100 700 Td (H) Tj ET", {c.region});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->counts.glyphs_removed, c.glyphs);
    }
}

TEST(ContentRedaction, RefusesWhatItCannotSplit) {
    const char* cases[] = {
        "BT /V1 10 Tf 100 700 Td <0041> Tj ET",                 // vertical composite font
        "BT 100 700 Td (Hello) Tj ET",                          // no font yet
        "BT /C1 10 Tf 100 700 Td <004100> Tj ET",               // half a two-byte code
        "BT /F1 10 Tf (a) Tj /V1 10 Tf 0 -500 Td <0041> Tj ET", // far from the region
    };
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        auto r = redact(content, {{100, 700, 110, 710, std::nullopt}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), PdfErrorKind::Unsupported);
        EXPECT_NE(r.error().message().find("refusing"), std::string::npos);
    }
}

TEST(ContentRedaction, FillsComeAfterBalancedContent) {
    ScrubOptions options;
    // An unclosed q and cm must not move the fill; an extra Q must not close the wrapper.
    auto r = redact(
        "q 2 0 0 2 0 0 cm BT /F1 10 Tf 1 1 Td (x) Tj ET Q Q q",
        {{100, 200, 150, 220, std::nullopt}, {0, 0, 1, 1, std::array<float, 3>{1, 0, 0}}}, options);
    ASSERT_TRUE(r) << r.error().message();
    const std::string out = text(r->content);
    EXPECT_EQ(out.rfind("q\n", 0), 0u) << out;
    EXPECT_NE(
        out.find("Q\nQ\nq\n0 0 0 rg\n100 200 50 20 re\nf\nQ\nq\n1 0 0 rg\n0 0 1 1 re\nf\nQ\n"),
        std::string::npos)
        << out;
    int depth = 0, lowest = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if ((i == 0 || out[i - 1] == '\n') && out.compare(i, 2, "q\n") == 0) ++depth;
        if ((i == 0 || out[i - 1] == '\n') && out.compare(i, 2, "Q\n") == 0) --depth;
        lowest = std::min(lowest, depth);
    }
    EXPECT_EQ(depth, 0) << out;
    EXPECT_EQ(lowest, 0) << out;

    options.fill_regions = false;
    auto bare = redact("BT /F1 10 Tf 100 700 Td (Hello) Tj ET",
                       {{100, 698, 105, 705, std::nullopt}}, options);
    ASSERT_TRUE(bare);
    EXPECT_EQ(text(bare->content).find(" re\n"), std::string::npos);
    EXPECT_EQ(bare->counts.glyphs_removed, 1u);
}

TEST(ContentRedaction, MarkedContentLosesReplacementTextOverRemovedGlyphs) {
    auto r =
        redact("/Span << /ActualText (Hello) /Lang (en) >> BDC BT /F1 10 Tf 100 700 Td (Hello) "
               "Tj ET EMC /Span << /ActualText (Far) >> BDC BT /F1 10 Tf 100 100 Td (Far) Tj "
               "ET EMC",
               {{101, 698, 106, 705, std::nullopt}});
    ASSERT_TRUE(r) << r.error().message();
    const std::string out = text(r->content);
    EXPECT_EQ(out.find("(Hello)"), std::string::npos) << out;
    EXPECT_NE(out.find("/Lang"), std::string::npos) << out;
    EXPECT_NE(out.find("/ActualText (Far)"), std::string::npos) << out;
    ASSERT_EQ(r->removed_text.size(), 1u);
    EXPECT_EQ(r->removed_text[0], "H");
}

// Glyphs shown for an ActualText give the characters of the replacement they stand for, as the
// text extractor lays them over the glyphs, and never their own codes: the shaped glyphs of a
// conjunct map to no text. C1 is two-byte, each glyph 10 wide at 10 pt, the first from x 100.
TEST(ContentRedaction, RemovedTextOfReplacedGlyphsIsTheirReplacement) {
    struct Case {
        const char* name;
        const char* content;
        RedactionArea region;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"a conjunct drawn as one glyph",
         "/Span << /ActualText <FEFF0915094D0937> >> BDC BT /C1 10 Tf 100 700 Td <0001> Tj ET "
         "EMC",
         area(101, 698, 109, 705),
         {"\u0915\u094D\u0937"}},
        {"the second of two glyphs, one character each",
         "/Span << /ActualText <FEFF0928093F> >> BDC BT /C1 10 Tf 100 700 Td <00020003> Tj ET EMC",
         area(112, 698, 118, 705),
         {"\u093F"}},
        {"the first of two glyphs shared by three characters",
         "/Span << /ActualText (abc) >> BDC BT /C1 10 Tf 100 700 Td <0002> Tj <0003> Tj ET EMC",
         area(101, 698, 108, 705),
         {"ab"}},
        {"three glyphs, two characters: both lose glyphs, as one stretch",
         "/Span << /ActualText (xy) >> BDC BT /C1 10 Tf 100 700 Td [<00010002> -100 <0003>] TJ "
         "ET EMC",
         area(108, 698, 122, 705),
         {"xy"}},
        {"controls in the replacement are no characters, as in extracted text",
         "/Span << /ActualText <FEFF0061000100020062> >> BDC BT /C1 10 Tf 100 700 Td <00020003> "
         "Tj ET EMC",
         area(101, 698, 108, 705),
         {"a"}},
        {"a control between the characters takes no glyph from them",
         "/Span << /ActualText <FEFF0061000100020062> >> BDC BT /C1 10 Tf 100 700 Td <00020003> "
         "Tj ET EMC",
         area(112, 698, 118, 705),
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        auto r = redact(c.content, {c.region});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->removed_text, c.removed);
        EXPECT_EQ(logs.count(log::Level::Warn, "could not be mapped"), 0u);
        EXPECT_EQ(text(r->content).find("ActualText"), std::string::npos) << text(r->content);
    }
}

// A sequence the content never closes still loses its replacement text over removed glyphs: it
// would give them back to every reader.
TEST(ContentRedaction, UnclosedSequenceLosesReplacementText) {
    auto r = redact("/Span << /ActualText (Hello) >> BDC BT /F1 10 Tf 100 700 Td (Hello) Tj ET",
                    {area(101, 698, 106, 705)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(text(r->content).find("ActualText"), std::string::npos) << text(r->content);
    EXPECT_EQ(r->removed_text, std::vector<std::string>{"H"});
}

// DejaVu Sans with the descriptor a TeX engine writes: its ascent and descent are the font's
// box, 1.514 above and 0.549 below the baseline, far more than any letter of these lines.
struct TallDescriptorFont {
    RedactionFont simple, composite, bare;
    std::shared_ptr<const rendering::GlyphFace> face;
};

std::optional<TallDescriptorFont> tall_descriptor_font() {
    auto file = kiln_test::read_font_file(kiln_test::dejavu("DejaVuSans"));
    if (!file) return std::nullopt;
    const SharedBytes program = make_shared_bytes(Bytes(file->begin(), file->end()));
    auto face = rendering::GlyphFace::open(program, 0);
    if (!face) return std::nullopt;
    const auto base = [&](std::string subtype, bool embedded) {
        auto f = std::make_shared<fonts::FontInfo>();
        f->subtype = std::move(subtype);
        f->base_font = "DejaVuSans";
        f->ascent = 1.514f;
        f->descent = -0.549f;
        if (embedded) {
            f->embedded_program = program;
            f->is_truetype_program = true;
        }
        return f;
    };
    TallDescriptorFont out;
    out.face = *face;
    for (const bool embedded : {true, false}) {
        auto f = base("TrueType", embedded);
        f->encoding = fonts::FontEncoding::standard("WinAnsiEncoding");
        f->first_char = 32;
        f->last_char = 126;
        f->widths = std::vector<float>(95, 600);
        (embedded ? out.simple : out.bare).info = f;
    }
    auto c = base("Type0", true);
    c->encoding = fonts::FontEncoding::identity();
    c->cid_font_subtype = "CIDFontType2";
    c->cid_to_gid_map = fonts::CidToGidMap::identity();
    c->has_default_width = true;
    c->default_width = 600;
    out.composite.info = c;
    return out;
}

TEST(ContentRedaction, GlyphsReachAsFarAsTheirOutlines) {
    // Lines at 700, 688 and 674 (10 pt); below the first baseline only the descenders of "gq"
    // lie, while "xo" sits on the baseline. The wide region covers the middle line and reaches
    // 1.5 units below the first baseline, which grazes those descenders, and ends 2 units above
    // the third line's tallest letter: the lines around it stay whole (their letters are as
    // visible as before, the tips under the fill). The thin region lies under the first
    // baseline, inside that line: it takes the glyphs whose ink it meets, which only the
    // outlines tell; the descriptor alone makes every glyph of the first two lines reach it.
    auto font = tall_descriptor_font();
    if (!font) GTEST_SKIP() << "fonts-dejavu missing";
    const auto glyphs = [&](std::u32string_view text) {
        std::string hex = "<";
        for (const char32_t c : text) hex += fmt::format("{:04X}", font->face->unicode_glyph(c));
        return hex + ">";
    };
    const RedactionArea wide = area(90, 684, 200, 698.5f), thin = area(90, 697.6f, 200, 698.5f);
    struct Case {
        const char* name;
        const RedactionFont* font;
        const std::string* lines; // three
        RedactionArea region;
        uint64_t removed;
        const char* kept; // the shown strings of a one-byte font
    };
    const std::string simple[3] = {"(xogq)", "(Secret)", "(xl)"};
    const std::string two_byte[3] = {glyphs(U"xogq"), glyphs(U"Secret"), glyphs(U"xl")};
    const Case cases[] = {
        {"simple TrueType, wide region", &font->simple, simple, wide, 6, "(xogq)(xl)"},
        {"simple TrueType, thin region", &font->simple, simple, thin, 2, "(xo)(Secret)(xl)"},
        {"two-byte glyph codes, wide region", &font->composite, two_byte, wide, 6, nullptr},
        {"two-byte glyph codes, thin region", &font->composite, two_byte, thin, 2, nullptr},
        {"no program, wide region", &font->bare, simple, wide, 6, "(xogq)(xl)"},
        {"no program, thin region: the descriptor's reach", &font->bare, simple, thin, 10, "(xl)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageFontMap map;
        map.emplace("F", *c.font);
        const std::string content =
            fmt::format("BT /F 10 Tf 100 700 Td {} Tj 0 -12 Td {} Tj 0 -14 Td {} Tj ET", c.lines[0],
                        c.lines[1], c.lines[2]);
        const Bytes bytes(content.begin(), content.end());
        auto r = redaction::redact_content_stream(bytes, {c.region}, ScrubOptions{}, map);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->counts.glyphs_removed, c.removed);
        if (!c.kept) continue;
        std::string shown;
        const std::string out = text(r->content);
        for (size_t at = 0; (at = out.find('(', at)) != std::string::npos;) {
            const size_t end = out.find(')', at);
            shown += out.substr(at, end - at + 1);
            at = end + 1;
        }
        EXPECT_EQ(shown, c.kept) << out;
    }
}

TEST(ContentRedaction, Type3GlyphBoxesFollowTheFontMatrix) {
    // A Type 3 font whose glyphs are drawn 0..1000 units high under a 1/1000 matrix: a glyph
    // at 10 pt reaches 10 units up. Its d1 box reaches 3 units (300) to the left of the origin.
    auto f = std::make_shared<fonts::FontInfo>();
    f->subtype = "Type3";
    f->widths = std::vector<float>{500};
    f->first_char = 65;
    f->last_char = 65;
    RedactionFont t3;
    t3.info = f;
    t3.type3_matrix = content::Matrix{0.001f, 0, 0, 0.001f, 0, 0};
    t3.type3_font_box = std::array<float, 4>{0, -200, 500, 1500};
    t3.type3_glyph_boxes[65] = {-300, 0, 500, 1500};
    PageFontMap map;
    map.emplace("T3", t3);
    const std::string content = "BT /T3 10 Tf 100 700 Td (A) Tj ET";
    const Bytes bytes(content.begin(), content.end());
    struct Case {
        RedactionArea region;
        uint64_t glyphs;
    };
    const Case cases[] = {
        {area(101, 713, 103, 714), 1},  // above 1 em but inside the font's box
        {area(97.5f, 701, 98, 702), 1}, // left of the origin, inside the glyph's box
        {area(101, 716, 103, 717), 0},  // above everything
    };
    for (const Case& c : cases) {
        auto r = redaction::redact_content_stream(bytes, {c.region}, ScrubOptions{}, map);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->counts.glyphs_removed, c.glyphs);
    }
}

} // namespace
