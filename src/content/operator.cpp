/*
 * Turns operator records into names and diagnostic text, and packs plain numbers into the fixed
 * number payload. The kind and the payload are used separately: the kind picks the printed name
 * and how many numbers count, while the type held in the payload variant picks the layout. The
 * name table and the number counts both depend on the numbering and meaning of OperatorKind, so a
 * new kind has to be entered in step with them. Nothing here keeps state between calls.
 */
#include "content/operator.hpp"

#include <fmt/format.h>

#include "util/debug_text.hpp"

namespace pdf_kiln::content {

namespace {

// Indexed by the kind's number, so the order must follow OperatorKind exactly: SetFont is 12 and
// its name is the entry at index 12. Swapped entries would still compile and print wrong names.
constexpr std::string_view kKindNames[kOperatorKindCount] = {
    "MoveTextPosition",
    "MoveTextSetLeading",
    "SetTextMatrix",
    "NextLine",
    "ShowText",
    "ShowTextArray",
    "NextLineShowText",
    "NextLineShowSpacedText",
    "SetCharSpacing",
    "SetWordSpacing",
    "SetHorizontalScaling",
    "SetLeading",
    "SetFont",
    "SetTextRenderMode",
    "SetTextRise",
    "SaveState",
    "RestoreState",
    "ConcatMatrix",
    "SetFillRgb",
    "SetStrokeRgb",
    "SetFillGray",
    "SetStrokeGray",
    "SetFillCmyk",
    "SetStrokeCmyk",
    "SetFillColorSpace",
    "SetStrokeColorSpace",
    "SetFillColor",
    "SetStrokeColor",
    "SetFillColorN",
    "SetStrokeColorN",
    "BeginText",
    "EndText",
    "PaintXObject",
    "MoveTo",
    "LineTo",
    "CurveTo",
    "CurveToV",
    "CurveToY",
    "ClosePath",
    "Rectangle",
    "Stroke",
    "Fill",
    "FillEvenOdd",
    "CloseFillStroke",
    "FillStroke",
    "FillStrokeEvenOdd",
    "CloseFillStrokeEvenOdd",
    "EndPath",
    "ClipNonZero",
    "ClipEvenOdd",
    "SetLineWidth",
    "SetDash",
    "SetLineCap",
    "SetLineJoin",
    "SetMiterLimit",
    "SetRenderingIntent",
    "SetFlatness",
    "SetExtGState",
    "PaintShading",
    "InlineImage",
    "BeginMarkedContent",
    "BeginMarkedContentWithProperties",
    "EndMarkedContent",
    "Other",
};

std::string quote_bytes(ByteView b) {
    return util::debug_quote(as_text(b));
}

// Commas go before every element but the first, so {3, 2} gives [3, 2] and an empty list gives [].
std::string float_list(const std::vector<float>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", v[i]);
    return out + "]";
}

} // namespace

std::string_view kind_name(OperatorKind kind) {
    // A kind can be cast from a number outside the enumerators, such as 200; the bound check keeps
    // that from reading past the table.
    const auto i = static_cast<size_t>(kind);
    return i < kOperatorKindCount ? kKindNames[i] : "Unknown";
}

// These counts must equal the lengths of the default lists that build() in parser.cpp passes to
// numbers_op, because debug() and exact_numbers() read this many entries of the payload.
int number_count(OperatorKind kind) {
    using K = OperatorKind;
    switch (kind) {
    case K::MoveTextPosition:
    case K::MoveTextSetLeading:
    case K::MoveTo:
    case K::LineTo: return 2;
    case K::SetTextMatrix:
    case K::ConcatMatrix:
    case K::CurveTo: return 6;
    case K::SetCharSpacing:
    case K::SetWordSpacing:
    case K::SetHorizontalScaling:
    case K::SetLeading:
    case K::SetTextRise:
    case K::SetFillGray:
    case K::SetStrokeGray:
    case K::SetLineWidth:
    case K::SetMiterLimit:
    case K::SetFlatness: return 1;
    case K::SetFillRgb:
    case K::SetStrokeRgb: return 3;
    case K::SetFillCmyk:
    case K::SetStrokeCmyk:
    case K::CurveToV:
    case K::CurveToY:
    case K::Rectangle: return 4;
    default: return 0;
    }
}

Operator Operator::numbers(OperatorKind k, std::initializer_list<float> values) {
    // Entries that the list does not reach stay 0, and values past the sixth are dropped. The
    // length is not compared with number_count(k), so a short list reads as trailing zeros.
    Numbers n;
    size_t i = 0;
    for (float f : values)
        if (i < n.v.size()) n.v[i++] = f;
    return {k, n};
}

std::string Operator::debug() const {
    const std::string_view name = kind_name(kind);
    // The branch follows the type held, not the kind. A MoveTo whose operands were dropped holds
    // NoPayload and prints as its bare name.
    return std::visit(
        [&](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, NoPayload>) {
                return std::string(name);
            } else if constexpr (std::is_same_v<P, Numbers>) {
                // Only the meaningful entries are printed: MoveTo with v = {10, 20, 0, 0, 0, 0}
                // gives MoveTo(10, 20).
                std::string out = fmt::format("{}(", name);
                for (int i = 0; i < number_count(kind); ++i)
                    out += fmt::format("{}{}", i ? ", " : "", p.v[static_cast<size_t>(i)]);
                return out + ")";
            } else if constexpr (std::is_same_v<P, ByteValue>) {
                return fmt::format("{}({})", name, p.value);
            } else if constexpr (std::is_same_v<P, NameValue>) {
                return fmt::format("{}({})", name, util::debug_quote(p.name));
            } else if constexpr (std::is_same_v<P, TextValue>) {
                return fmt::format("{}({})", name, quote_bytes(p.text));
            } else if constexpr (std::is_same_v<P, SpacedText>) {
                return fmt::format("{}({}, {}, {})", name, p.word_spacing, p.char_spacing,
                                   quote_bytes(p.text));
            } else if constexpr (std::is_same_v<P, TextArray>) {
                std::string out = fmt::format("{}([", name);
                for (size_t i = 0; i < p.elements.size(); ++i) {
                    const auto& e = p.elements[i];
                    out += i ? ", " : "";
                    // Strings are quoted and offsets are bare, which keeps the two element types
                    // apart in the output.
                    out += e.is_text() ? quote_bytes(e.text) : fmt::format("{}", e.offset);
                }
                return out + "])";
            } else if constexpr (std::is_same_v<P, FontValue>) {
                return fmt::format("{}({}, {})", name, util::debug_quote(p.name), p.size);
            } else if constexpr (std::is_same_v<P, ColorValue>) {
                if (p.pattern)
                    return fmt::format("{}({}, {})", name, float_list(p.components),
                                       util::debug_quote(*p.pattern));
                return fmt::format("{}({})", name, float_list(p.components));
            } else if constexpr (std::is_same_v<P, DashValue>) {
                return fmt::format("{}({}, {})", name, float_list(p.array), p.phase);
            } else if constexpr (std::is_same_v<P, InlineImageValue>) {
                // Image data may be large and binary, so its length stands in for the bytes.
                return fmt::format("{}({}, <{} bytes>)", name, p.dict->debug(), p.data.size());
            } else if constexpr (std::is_same_v<P, MarkedContentValue>) {
                // Both marked-content kinds share one payload type, so here the kind has to decide
                // whether there are properties to print.
                if (kind == OperatorKind::BeginMarkedContent)
                    return fmt::format("{}({})", name, util::debug_quote(p.tag));
                return fmt::format("{}({}, {})", name, util::debug_quote(p.tag),
                                   p.properties->debug());
            } else {
                // OtherValue is the one alternative left. A type added to the variant without its
                // own branch lands here and fails to compile unless it too has text and operands.
                std::string out = fmt::format("{}({}", name, util::debug_quote(p.text));
                for (const Object& o : p.operands) out += ", " + o.debug();
                return out + ")";
            }
        },
        payload);
}

} // namespace pdf_kiln::content
