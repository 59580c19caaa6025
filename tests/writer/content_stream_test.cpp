/*
 * Pins down the exact bytes the content-stream writer produces: operator lines, names, numbers,
 * glyph runs, WinAnsi text and zlib output. Most operator checks go through line(), which wraps
 * one operation in a list for serialize(), which calls serialize_content_ops and unwraps the
 * result. The failure test calls serialize_content_ops directly because it needs the error. The
 * code-table and folding tests check the character mappings on their own, and the compression test
 * reads its results back through inflate(). Expected values are literal bytes, so even a changed
 * space in the output fails a test.
 */
#include <gtest/gtest.h>

#include <limits>

#include <zlib.h>

#include "support/print.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {
namespace {

// A failure is recorded with EXPECT because ASSERT, which returns void, cannot be used in a
// function that returns a string. The caller then gets an empty string, the same value an empty
// list gives, so only the recorded failure tells the two apart.
std::string serialize(const std::vector<ContentOp>& ops, const GlyphRemaps& remaps = {}) {
    auto bytes = serialize_content_ops(ops, remaps);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(as_text(*bytes)) : std::string();
}

// No remaps are passed, so glyph ids come out as they were given.
std::string line(const ContentOp& o) {
    return serialize({o});
}

TEST(ContentOps, EachKindOnItsOwnLine) {
    using namespace op;
    // Each row is serialised alone, so a lone Q or ET is accepted: the writer does not check that
    // operators are balanced. Note the spacing: every TJ item is followed by a space, even the
    // last, while the dash array has spaces only between its numbers.
    const std::pair<ContentOp, std::string_view> cases[] = {
        {SaveState{}, "q\n"},
        {RestoreState{}, "Q\n"},
        {ConcatMatrix{1, 0, 0, 1, 72, 700}, "1 0 0 1 72 700 cm\n"},
        {BeginText{}, "BT\n"},
        {EndText{}, "ET\n"},
        {SetFont{"F1", 12}, "/F1 12 Tf\n"},
        {MoveText{0, -14.5f}, "0 -14.5 Td\n"},
        {SetTextMatrix{1, 0, 0, 1, 72.25f, 700}, "1 0 0 1 72.25 700 Tm\n"},
        {ShowText{"Hello"}, "(Hello) Tj\n"},
        {ShowTextOperand{"<0041>"}, "<0041> Tj\n"},
        {ShowTextArray{
             {text_item::Text{"Hello"}, text_item::Adjust{-250}, text_item::Text{"World"}}},
         "[(Hello) -250 (World) ] TJ\n"},
        {ShowTextArray{{text_item::Operand{"<01>"}, text_item::Adjust{0.5f}}}, "[<01> 0.5 ] TJ\n"},
        {ShowTextArray{}, "[] TJ\n"},
        {SetCharSpacing{0.1f}, "0.1 Tc\n"},
        {SetWordSpacing{2}, "2 Tw\n"},
        {SetLeading{14}, "14 TL\n"},
        {NextLine{}, "T*\n"},
        {SetFillRgb{1, 0.5f, 0}, "1 0.5 0 rg\n"},
        {SetStrokeRgb{0, 0, 1}, "0 0 1 RG\n"},
        {SetFillGray{0.25f}, "0.25 g\n"},
        {SetStrokeGray{1}, "1 G\n"},
        {SetLineWidth{0.75f}, "0.75 w\n"},
        {MoveTo{10, 20}, "10 20 m\n"},
        {LineTo{30, 40}, "30 40 l\n"},
        {CurveTo{1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6 c\n"},
        {Rectangle{0, 0, 612, 792}, "0 0 612 792 re\n"},
        {ClosePath{}, "h\n"},
        {Stroke{}, "S\n"},
        {Fill{}, "f\n"},
        {FillStroke{}, "B\n"},
        {CloseStroke{}, "s\n"},
        {EndPath{}, "n\n"},
        {DrawXObject{"Im1"}, "/Im1 Do\n"},
        {BeginMarkedContent{"P", 0}, "/P <</MCID 0>> BDC\n"},
        {EndMarkedContent{}, "EMC\n"},
        {BeginArtifact{"Pagination", "Header"},
         "/Artifact <</Type /Pagination /Subtype /Header>> BDC\n"},
        {BeginArtifact{"Layout", std::nullopt}, "/Artifact <</Type /Layout>> BDC\n"},
        {EndArtifact{}, "EMC\n"},
        {Clip{}, "W\n"},
        {ClipEvenOdd{}, "W*\n"},
        {SetExtGState{"GS1"}, "/GS1 gs\n"},
        {SetFillColorSpace{"CS0"}, "/CS0 cs\n"},
        {SetStrokeColorSpace{"CS1"}, "/CS1 CS\n"},
        {SetFillColor{{0.1f, 0.2f}}, "0.1 0.2 scn\n"},
        {SetFillColor{}, "scn\n"},
        {SetStrokeColor{{1}}, "1 SCN\n"},
        {SetFillPattern{"P0", {}}, "/P0 scn\n"},
        {SetStrokePattern{"P1", {0.5f, 1}}, "0.5 1 /P1 SCN\n"},
        {PaintShading{"Sh1"}, "/Sh1 sh\n"},
        {CurveToV{1, 2, 3, 4}, "1 2 3 4 v\n"},
        {CurveToY{5, 6, 7, 8}, "5 6 7 8 y\n"},
        {FillEvenOdd{}, "f*\n"},
        {FillStrokeEvenOdd{}, "B*\n"},
        {CloseFillStroke{}, "b\n"},
        {CloseFillStrokeEvenOdd{}, "b*\n"},
        {SetLineCap{2}, "2 J\n"},
        {SetLineJoin{1}, "1 j\n"},
        {SetMiterLimit{10}, "10 M\n"},
        {SetDash{{3, 1.5f}, 0}, "[3 1.5] 0 d\n"},
        {SetDash{{}, 0}, "[] 0 d\n"},
        {SetFillCmyk{0, 1, 0.5f, 0}, "0 1 0.5 0 k\n"},
        {SetStrokeCmyk{1, 1, 1, 1}, "1 1 1 1 K\n"},
        {Raw{"% verbatim"}, "% verbatim\n"},
    };
    // The index is the operation's position in the variant, which narrows a failure to a kind;
    // rows of the same kind share it.
    for (const auto& [o, expected] : cases) EXPECT_EQ(line(o), expected) << o.index();
}

TEST(ContentOps, ListSerialisation) {
    using namespace op;
    EXPECT_EQ(serialize({}), "");
    EXPECT_EQ(
        serialize({SaveState{}, ConcatMatrix{1, 0, 0, 1, 72, 700}, BeginText{}, SetFont{"F1", 12},
                   MoveText{0, 0}, ShowText{"Hello"}, EndText{}, RestoreState{}}),
        "q\n1 0 0 1 72 700 cm\nBT\n/F1 12 Tf\n0 0 Td\n(Hello) Tj\nET\nQ\n");
}

TEST(ContentOps, NamesAreEscapedLikeObjectNames) {
    // A resource or tag name with bytes a reader takes for syntax still reads as one name.
    using namespace op;
    EXPECT_EQ(line(SetFont{"Noto Sans", 9}), "/Noto#20Sans 9 Tf\n");
    // Only the tag is escaped; the angle brackets of the property dictionary are syntax and stay
    // as they are.
    EXPECT_EQ(line(BeginMarkedContent{"My<Type>", 3}), "/My#3CType#3E <</MCID 3>> BDC\n");
    EXPECT_EQ(line(DrawXObject{"Im/1"}), "/Im#2F1 Do\n");
}

// Remaps are looked up by font name, then by glyph id. In F2, 300 (hex 012C) becomes 7, while 3
// has no entry and keeps its number; the entry for 3 under Other must not leak into F2.
TEST(ContentOps, GlyphRunsUseTheSubsetRenumbering) {
    const op::ShowGlyphs run{"F2", {3, 300}};
    GlyphRemaps remaps;
    remaps["F2"] = {{300, 7}};
    remaps["Other"] = {{3, 9}};
    EXPECT_EQ(line(run), "<0003012C> Tj\n");
    EXPECT_EQ(serialize({run}, remaps), "<00030007> Tj\n");
    // Each id takes four uppercase hex digits, padded with zeros, so 0x00AB is written 00AB.
    EXPECT_EQ(line(op::ShowGlyphs{"F2", {0xFFFF, 0x00AB}}), "<FFFF00AB> Tj\n");
    EXPECT_EQ(line(op::ShowGlyphs{"F2", {}}), "<> Tj\n");
}

TEST(ContentOps, Numbers) {
    // Numbers use the fewest digits that read back as the same float and never an exponent, which
    // PDF syntax does not have: 1e-7 is spelled out as 0.0000001.
    const std::pair<float, std::string_view> cases[] = {
        {0.5f, "0.5"},
        {72.0f, "72"},
        {-0.0f, "-0"},
        {1.0f / 3.0f, "0.33333334"},
        {1e-7f, "0.0000001"},
        {-12.75f, "-12.75"},
        {595.3f, "595.3"},
        {16777216.0f, "16777216"},
        {3e20f, "300000006012263202816"}, // as long as 3 and 20 zeros, and exact
    };
    for (const auto& [v, expected] : cases) {
        EXPECT_EQ(line(op::SetLineWidth{v}), std::string(expected) + " w\n");
        // Confirms that the expected text itself reads back to the value. Negative zero compares
        // equal to zero here, so its sign is checked only by the text comparison above.
        EXPECT_EQ(std::strtof(std::string(expected).c_str(), nullptr), v) << expected;
    }
}

TEST(ContentOps, NonFiniteNumbersFailTheStream) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The bad value sits in a different place each time: a plain operand, a font size, a dash
    // element, a colour component and a text adjustment.
    const std::vector<ContentOp> cases[] = {
        {op::MoveTo{nan, 0}},
        {op::SetFont{"F1", inf}},
        {op::SetDash{{1, -inf}, 0}},
        {op::SetFillColor{{nan}}},
        {op::ShowTextArray{{text_item::Adjust{nan}}}},
    };
    for (const auto& ops : cases) {
        auto r = serialize_content_ops(ops, {});
        // Must stop the test here, since a successful result has no error to read below.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), PdfErrorKind::Encode);
        EXPECT_TRUE(r.error().message().find("as a PDF number") != std::string::npos);
    }
}

TEST(WinAnsi, ShowTextEncoding) {
    // Input is UTF-8 and output is one byte per character, so a three-byte character without a
    // code gives a single question mark. Mathematical letters are folded first: bold A becomes A,
    // but bold alpha becomes a Greek letter that still has no code. The euro literals are split
    // because a hex escape would otherwise swallow the 5.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a(b)c\\", "(a\\(b\\)c\\\\) Tj\n"},
        {"\xE2\x82\xAC"
         "5",
         "(\x80"
         "5) Tj\n"},                      // € is 0x80
        {"\xE4\xB8\xAD", "(?) Tj\n"},     // a CJK character
        {"\xF0\x9D\x90\x80", "(A) Tj\n"}, // mathematical bold capital A
        {"\xF0\x9D\x9B\x82", "(?) Tj\n"}, // mathematical bold small alpha
        {"tab\there\nCR\r", "(tab\\there\\nCR\\r) Tj\n"},
        {"\xC5\x92uvre \xC3\xA9t\xC3\xA9", "(\x8Cuvre \xE9t\xE9) Tj\n"},
        {"\x01", "(\x01) Tj\n"},  // control bytes pass unchanged
        {"\xC2\x80", "(?) Tj\n"}, // U+0080 has no code
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(line(op::ShowText{std::string(text)}), expected) << expected;
}

TEST(WinAnsi, CodeTable) {
    // Code points 0x80 to 0x9F have no code of their own; the byte values in that range belong to
    // characters such as the euro sign, U+20AC.
    const std::pair<char32_t, std::optional<uint8_t>> cases[] = {
        {U'A', 0x41},   {0x00, 0x00},   {0x7F, 0x7F},   {0xA0, 0xA0},   {0xFF, 0xFF},
        {0x80, {}},     {0x9F, {}},     {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83},
        {0x2026, 0x85}, {0x02C6, 0x88}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
        {0x2014, 0x97}, {0x2122, 0x99}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
        {0x0100, {}},   {0x4E2D, {}},   {0x1F600, {}},
    };
    for (const auto& [c, code] : cases) EXPECT_EQ(winansi_code(c), code) << std::hex << uint32_t(c);
}

TEST(MathAlphanumerics, Folding) {
    // Latin styles repeat every 52 code points, Greek every 58 and digits every 10. For example,
    // 0x1D455 is 33 past 0x1D422's style start at 0x1D434, and 33 - 26 = 7 gives h, although
    // Unicode leaves that position unassigned.
    const std::pair<char32_t, std::optional<char32_t>> cases[] = {
        {0x1D400, U'A'}, {0x1D419, U'Z'},   {0x1D41A, U'a'},   {0x1D433, U'z'},
        {0x1D434, U'A'}, {0x1D455, U'h'},   {0x1D6A3, U'z'}, // last monospace letter
        {0x1D6A4, {}},   {0x1D6A7, {}},     {0x1D6A8, 0x0391}, {0x1D6C0, 0x03A9},
        {0x1D6C1, {}},   {0x1D6C2, 0x03B1}, {0x1D6DA, 0x03C9}, {0x1D6DB, {}},
        {0x1D6E1, {}},   {0x1D6E2, 0x0391}, {0x1D790, 0x0391}, {0x1D7C9, {}},
        {0x1D7CA, {}},   {0x1D7CD, {}},     {0x1D7CE, U'0'},   {0x1D7D7, U'9'},
        {0x1D7D8, U'0'}, {0x1D7FF, U'9'},   {U'A', {}},        {0x1D3FF, {}},
        {0x1D800, {}},
    };
    for (const auto& [c, plain] : cases)
        EXPECT_EQ(fold_math_alphanumeric(c), plain) << std::hex << uint32_t(c);
}

// The output must fit in 65536 bytes or uncompress fails; the longest input below is 500 lines of
// 36 bytes, 18000 in all. len goes in as the capacity and comes back as the real length.
std::string inflate(const Bytes& z) {
    std::string out(1 << 16, '\0');
    uLongf len = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, z.data(), z.size()), Z_OK);
    out.resize(len);
    return out;
}

TEST(ZlibCompress, ZlibStreamsThatInflateBack) {
    auto empty = zlib_compress({});
    ASSERT_TRUE(empty);
    ASSERT_GE(empty->size(), 2u);
    // 0x78 means deflate with a 32 KB window, and 0x9C marks the default compression level.
    EXPECT_EQ((*empty)[0], 0x78);
    EXPECT_EQ((*empty)[1], 0x9C);
    EXPECT_EQ(inflate(*empty), "");
    std::string text;
    for (int i = 0; i < 500; ++i) text += "BT /F1 12 Tf 72 700 Td (line) Tj ET\n";
    auto packed = zlib_compress(as_bytes(text));
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), text.size() / 10);
    EXPECT_EQ(inflate(*packed), text);

    // One compressor for many streams: each result is a whole stream of its own input.
    ZlibCompressor z;
    // A long input comes first and a prefix of it last, so history left over from an earlier
    // stream would show up as back-references to data the last stream does not contain.
    const std::string inputs[] = {text, "", "q\nQ\n", text.substr(0, 1000)};
    for (const std::string& in : inputs) {
        auto out = z.compress(as_bytes(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(inflate(*out), in);
        // Reusing the compressor must give the same bytes as a fresh one, not just a stream that
        // inflates correctly.
        EXPECT_EQ(*out, *zlib_compress(as_bytes(in)));
    }
}

} // namespace
} // namespace pdf_kiln::writer
