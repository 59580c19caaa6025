// Page content as a list of operations, and their serialisation into content-stream bytes: one
// operator per line, numbers as the shortest single-precision decimal, show-text operands in
// Windows-1252, glyph runs through the subset fonts' renumbering; zlib compression of the result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::writer {

// One element of a show-text array.
namespace text_item {
struct Text { // written "(", the Windows-1252 text, ")"
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Operand { // already in content-stream syntax, written verbatim
    std::string operand;
    bool operator==(const Operand&) const = default;
};
struct Adjust { // position adjustment in thousandths of text space
    float value = 0;
    bool operator==(const Adjust&) const = default;
};
} // namespace text_item
using TextArrayItem = std::variant<text_item::Text, text_item::Operand, text_item::Adjust>;

// The operations. Names (resources, tags) are held without the leading slash. Operations whose
// operands are numbers only expose them through numbers().
namespace op {
#define KILN_OP0(Type, Op)                                                                         \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        bool operator==(const Type&) const = default;                                              \
    }
#define KILN_OP_NAMED(Type, Op)                                                                    \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        std::string name;                                                                          \
        bool operator==(const Type&) const = default;                                              \
    }

KILN_OP0(SaveState, "q");
KILN_OP0(RestoreState, "Q");
struct ConcatMatrix {
    static constexpr std::string_view kOperator = "cm";
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    std::array<float, 6> numbers() const { return {a, b, c, d, e, f}; }
    bool operator==(const ConcatMatrix&) const = default;
};
KILN_OP0(BeginText, "BT");
KILN_OP0(EndText, "ET");
struct SetFont {
    static constexpr std::string_view kOperator = "Tf";
    std::string name;
    float size = 0;
    bool operator==(const SetFont&) const = default;
};
struct MoveText {
    static constexpr std::string_view kOperator = "Td";
    float tx = 0, ty = 0;
    std::array<float, 2> numbers() const { return {tx, ty}; }
    bool operator==(const MoveText&) const = default;
};
struct SetTextMatrix {
    static constexpr std::string_view kOperator = "Tm";
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    std::array<float, 6> numbers() const { return {a, b, c, d, e, f}; }
    bool operator==(const SetTextMatrix&) const = default;
};
struct ShowText {
    static constexpr std::string_view kOperator = "Tj";
    std::string text; // UTF-8
    bool operator==(const ShowText&) const = default;
};
struct ShowTextOperand {
    static constexpr std::string_view kOperator = "Tj";
    std::string operand; // already in content-stream syntax
    bool operator==(const ShowTextOperand&) const = default;
};
struct ShowGlyphs {
    static constexpr std::string_view kOperator = "Tj";
    std::string font; // the registered font name, which keys its glyph renumbering
    std::vector<uint16_t> glyphs;
    bool operator==(const ShowGlyphs&) const = default;
};
struct ShowTextArray {
    static constexpr std::string_view kOperator = "TJ";
    std::vector<TextArrayItem> items;
    bool operator==(const ShowTextArray&) const = default;
};
#define KILN_OP1(Type, Op, field)                                                                  \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        float field = 0;                                                                           \
        std::array<float, 1> numbers() const { return {field}; }                                   \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP1(SetCharSpacing, "Tc", spacing);
KILN_OP1(SetWordSpacing, "Tw", spacing);
KILN_OP1(SetLeading, "TL", leading);
KILN_OP0(NextLine, "T*");
#define KILN_OP_RGB(Type, Op)                                                                      \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        float r = 0, g = 0, b = 0;                                                                 \
        std::array<float, 3> numbers() const { return {r, g, b}; }                                 \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_RGB(SetFillRgb, "rg");
KILN_OP_RGB(SetStrokeRgb, "RG");
KILN_OP1(SetFillGray, "g", gray);
KILN_OP1(SetStrokeGray, "G", gray);
KILN_OP1(SetLineWidth, "w", width);
#define KILN_OP_POINT(Type, Op)                                                                    \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        float x = 0, y = 0;                                                                        \
        std::array<float, 2> numbers() const { return {x, y}; }                                    \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_POINT(MoveTo, "m");
KILN_OP_POINT(LineTo, "l");
struct CurveTo {
    static constexpr std::string_view kOperator = "c";
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    std::array<float, 6> numbers() const { return {x1, y1, x2, y2, x3, y3}; }
    bool operator==(const CurveTo&) const = default;
};
struct Rectangle {
    static constexpr std::string_view kOperator = "re";
    float x = 0, y = 0, width = 0, height = 0;
    std::array<float, 4> numbers() const { return {x, y, width, height}; }
    bool operator==(const Rectangle&) const = default;
};
KILN_OP0(ClosePath, "h");
KILN_OP0(Stroke, "S");
KILN_OP0(Fill, "f");
KILN_OP0(FillStroke, "B");
KILN_OP0(CloseStroke, "s");
KILN_OP0(EndPath, "n");
KILN_OP_NAMED(DrawXObject, "Do");
struct BeginMarkedContent {
    static constexpr std::string_view kOperator = "BDC";
    std::string tag;
    uint32_t mcid = 0;
    bool operator==(const BeginMarkedContent&) const = default;
};
KILN_OP0(EndMarkedContent, "EMC");
struct BeginArtifact {
    static constexpr std::string_view kOperator = "BDC";
    std::string type;
    std::optional<std::string> subtype;
    bool operator==(const BeginArtifact&) const = default;
};
KILN_OP0(EndArtifact, "EMC");
KILN_OP0(Clip, "W");
KILN_OP0(ClipEvenOdd, "W*");
KILN_OP_NAMED(SetExtGState, "gs");
KILN_OP_NAMED(SetFillColorSpace, "cs");
KILN_OP_NAMED(SetStrokeColorSpace, "CS");
#define KILN_OP_COLOR(Type, Op)                                                                    \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        std::vector<float> components;                                                             \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_COLOR(SetFillColor, "scn");
KILN_OP_COLOR(SetStrokeColor, "SCN");
#define KILN_OP_PATTERN(Type, Op)                                                                  \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        std::string name;                                                                          \
        std::vector<float> components;                                                             \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_PATTERN(SetFillPattern, "scn");
KILN_OP_PATTERN(SetStrokePattern, "SCN");
KILN_OP_NAMED(PaintShading, "sh");
struct CurveToV {
    static constexpr std::string_view kOperator = "v";
    float x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    std::array<float, 4> numbers() const { return {x2, y2, x3, y3}; }
    bool operator==(const CurveToV&) const = default;
};
struct CurveToY {
    static constexpr std::string_view kOperator = "y";
    float x1 = 0, y1 = 0, x3 = 0, y3 = 0;
    std::array<float, 4> numbers() const { return {x1, y1, x3, y3}; }
    bool operator==(const CurveToY&) const = default;
};
KILN_OP0(FillEvenOdd, "f*");
KILN_OP0(FillStrokeEvenOdd, "B*");
KILN_OP0(CloseFillStroke, "b");
KILN_OP0(CloseFillStrokeEvenOdd, "b*");
#define KILN_OP_STYLE(Type, Op)                                                                    \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        uint8_t style = 0;                                                                         \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_STYLE(SetLineCap, "J");
KILN_OP_STYLE(SetLineJoin, "j");
KILN_OP1(SetMiterLimit, "M", limit);
struct SetDash {
    static constexpr std::string_view kOperator = "d";
    std::vector<float> array;
    float phase = 0;
    bool operator==(const SetDash&) const = default;
};
#define KILN_OP_CMYK(Type, Op)                                                                     \
    struct Type {                                                                                  \
        static constexpr std::string_view kOperator = Op;                                          \
        float c = 0, m = 0, y = 0, k = 0;                                                          \
        std::array<float, 4> numbers() const { return {c, m, y, k}; }                              \
        bool operator==(const Type&) const = default;                                              \
    }
KILN_OP_CMYK(SetFillCmyk, "k");
KILN_OP_CMYK(SetStrokeCmyk, "K");
struct Raw { // written verbatim, with no operator of its own
    std::string text;
    bool operator==(const Raw&) const = default;
};

#undef KILN_OP0
#undef KILN_OP_NAMED
#undef KILN_OP1
#undef KILN_OP_RGB
#undef KILN_OP_POINT
#undef KILN_OP_COLOR
#undef KILN_OP_PATTERN
#undef KILN_OP_STYLE
#undef KILN_OP_CMYK
} // namespace op

// One operation of a page's content; the alternatives stand in their kind order.
using ContentOp = std::variant<
    op::SaveState, op::RestoreState, op::ConcatMatrix, op::BeginText, op::EndText, op::SetFont,
    op::MoveText, op::SetTextMatrix, op::ShowText, op::ShowTextOperand, op::ShowGlyphs,
    op::ShowTextArray, op::SetCharSpacing, op::SetWordSpacing, op::SetLeading, op::NextLine,
    op::SetFillRgb, op::SetStrokeRgb, op::SetFillGray, op::SetStrokeGray, op::SetLineWidth,
    op::MoveTo, op::LineTo, op::CurveTo, op::Rectangle, op::ClosePath, op::Stroke, op::Fill,
    op::FillStroke, op::CloseStroke, op::EndPath, op::DrawXObject, op::BeginMarkedContent,
    op::EndMarkedContent, op::BeginArtifact, op::EndArtifact, op::Clip, op::ClipEvenOdd,
    op::SetExtGState, op::SetFillColorSpace, op::SetStrokeColorSpace, op::SetFillColor,
    op::SetStrokeColor, op::SetFillPattern, op::SetStrokePattern, op::PaintShading, op::CurveToV,
    op::CurveToY, op::FillEvenOdd, op::FillStrokeEvenOdd, op::CloseFillStroke,
    op::CloseFillStrokeEvenOdd, op::SetLineCap, op::SetLineJoin, op::SetMiterLimit, op::SetDash,
    op::SetFillCmyk, op::SetStrokeCmyk, op::Raw>;

// Old glyph id -> new glyph id of one subset font; an id it does not hold stays as it is.
using GlyphRemap = std::unordered_map<uint16_t, uint16_t>;
// Registered font name -> its renumbering.
using GlyphRemaps = std::unordered_map<std::string, GlyphRemap>;

// The content-stream bytes of `ops`, every operation on its own line ended by a line feed.
// Fails for a number that is NaN or infinite, which has no content-stream form.
Result<Bytes> serialize_content_ops(std::span<const ContentOp> ops, const GlyphRemaps& remaps);

// Appends the Windows-1252 bytes of `text` for a literal-string operand, without the
// parentheses: mathematical letters and digits folded to plain ones, the literal-string
// escapes applied, characters without a code as "?".
void encode_winansi_text(Bytes& out, std::string_view text);
// The Windows-1252 (WinAnsiEncoding) byte of a character.
std::optional<uint8_t> winansi_code(char32_t c);
// The plain letter or digit of a Mathematical Alphanumeric Symbol (U+1D400-U+1D7FF).
std::optional<char32_t> fold_math_alphanumeric(char32_t c);
// Whether a standard font's WinAnsi encoding cannot show a character of `text` (mathematical
// letters and digits count as the plain ones they fold to).
bool beyond_winansi(std::string_view text);

// A zlib stream (level 6) of `data`.
Result<Bytes> zlib_compress(ByteView data);

// zlib_compress for many streams in a row: one compressor state, reset between streams, so its
// buffers are not allocated, touched and given back to the system once per page.
class ZlibCompressor {
public:
    ZlibCompressor();
    ~ZlibCompressor();
    ZlibCompressor(const ZlibCompressor&) = delete;
    ZlibCompressor& operator=(const ZlibCompressor&) = delete;

    // A complete zlib stream of `data`, independent of earlier calls.
    Result<Bytes> compress(ByteView data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Appends the shortest decimal that reads back as the same single-precision value, never with
// an exponent; refuses NaN and infinities.
Status write_content_number(Bytes& out, float value);

} // namespace pdf_kiln::writer
