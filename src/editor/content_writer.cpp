/*
 * Writes parsed content operators back as content stream bytes, operands first and a line end
 * after each operator, and uses this to move or resize images in an existing stream.
 * rewrite_image_placements parses the content, changes the matrices whose image has an override
 * and sends every operator through write_operator. Both forms of write_operator share the switch
 * in write_operator_with; they differ in whether plain numeric operands come from the operator's
 * floats or from the exact values the parser kept.
 */
#include "editor/content_writer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::editor {

namespace {

using content::OperatorKind;

void text(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// Fixed-point with six decimals of the float's exact value; a non-finite value (which the
// parser never produces) is written as zero so the stream stays readable.
void number(Bytes& out, double d) {
    if (!std::isfinite(d)) d = 0;
    std::string s = fmt::format("{:.6f}", d);
    // A negative value that rounds to zero keeps its sign: -0.0000001 is written as -0.000000.
    if (std::signbit(d) && s[0] != '-') s.insert(s.begin(), '-');
    text(out, s);
}

// The operator's own numbers, or those the stream wrote when the caller has them.
void numbers(Bytes& out, const content::Operator& op, size_t count,
             const content::ExactNumbers* exact) {
    // Each number brings its own trailing space. This is why operator names that follow this
    // helper, such as "Td", have no leading space, while those after a string, a name or a bare
    // number, such as " Tf", do.
    for (size_t i = 0; i < count; ++i) {
        number(out, exact ? (*exact)[i] : static_cast<double>(op.num(i)));
        out.push_back(' ');
    }
}

void name(Bytes& out, std::string_view n) {
    writer::write_name(out, n);
}

} // namespace

// One byte outside printable ASCII turns the whole string to hexadecimal, so control bytes and
// line ends need no escapes: "Hi" gives (Hi), while the bytes 48 0A give <480A>. An empty string
// counts as printable and gives ().
void write_string_operand(Bytes& out, ByteView bytes) {
    bool printable = true;
    for (const uint8_t b : bytes) printable = printable && b >= 32 && b <= 126;
    if (printable) {
        out.push_back('(');
        for (const uint8_t b : bytes) {
            // Parentheses are escaped even when balanced, which spares a count of their nesting; a
            // bare backslash would start an escape.
            if (b == '(' || b == ')' || b == '\\') out.push_back('\\');
            out.push_back(b);
        }
        out.push_back(')');
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('<');
    for (const uint8_t b : bytes) {
        // The high half comes first: 0x4F gives 4, then F.
        out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<uint8_t>(kHex[b & 15]));
    }
    out.push_back('>');
}

void write_object_operand(Bytes& out, const Object& o) {
    switch (o.kind()) {
    case ObjectKind::Null: text(out, "null"); return;
    case ObjectKind::Boolean: text(out, *o.as_bool() ? "true" : "false"); return;
    case ObjectKind::Integer: text(out, std::to_string(*o.as_integer())); return;
    // Reals pass through single precision, like the float operands of the operators: 1234567.891
    // is written as 1234567.875000.
    case ObjectKind::Real: number(out, static_cast<float>(*o.as_number())); return;
    case ObjectKind::String: write_string_operand(out, *o.as_string()); return;
    case ObjectKind::Name: name(out, *o.as_name()); return;
    case ObjectKind::Array: {
        out.push_back('[');
        bool first = true;
        for (const Object& e : *o.as_array()) {
            if (!first) out.push_back(' ');
            first = false;
            write_object_operand(out, e);
        }
        out.push_back(']');
        return;
    }
    case ObjectKind::Dictionary: {
        text(out, "<<");
        // No separator follows a value, because the next key starts with a slash, which ends the
        // token before it.
        for (const auto& [key, value] : *o.as_dict()) {
            name(out, key);
            out.push_back(' ');
            write_object_operand(out, value);
        }
        text(out, ">>");
        return;
    }
    // A stream cannot be written in place as an operand, so a literal string stands there and the
    // operand count is kept.
    case ObjectKind::Stream: text(out, "(stream)"); return;
    case ObjectKind::Reference: {
        const ObjectRef r = *o.as_reference();
        text(out, fmt::format("{} {} R", r.id, r.gen));
        return;
    }
    }
}

namespace {

void write_operator_with(Bytes& out, const content::Operator& op,
                         const content::ExactNumbers* exact) {
    // Hides the namespace's function of the same name, so that each case below passes exact along
    // without naming it.
    const auto numbers = [&](Bytes& o, const content::Operator& n, size_t count) {
        editor::numbers(o, n, count, exact);
    };
    const auto line = [&](std::string_view opname) {
        text(out, opname);
        out.push_back('\n');
    };
    switch (op.kind) {
    case OperatorKind::MoveTextPosition: numbers(out, op, 2); return line("Td");
    case OperatorKind::MoveTextSetLeading: numbers(out, op, 2); return line("TD");
    case OperatorKind::SetTextMatrix: numbers(out, op, 6); return line("Tm");
    case OperatorKind::ConcatMatrix: numbers(out, op, 6); return line("cm");
    case OperatorKind::NextLine: return line("T*");
    case OperatorKind::ShowText: write_string_operand(out, op.text()); return line(" Tj");
    case OperatorKind::NextLineShowText: write_string_operand(out, op.text()); return line(" '");
    case OperatorKind::NextLineShowSpacedText: {
        // The operator takes word spacing first, then character spacing, then the string. Both
        // numbers come from the operator, even when exact values are given.
        const auto& s = op.spaced_text();
        number(out, s.word_spacing);
        out.push_back(' ');
        number(out, s.char_spacing);
        out.push_back(' ');
        write_string_operand(out, s.text);
        return line(" \"");
    }
    case OperatorKind::ShowTextArray: {
        out.push_back('[');
        // Strings carry their own delimiters, so a space is needed only between two numbers in a
        // row: A, -120, 30, B gives [(A)-120.000000 30.000000(B)] TJ.
        bool after_number = false;
        for (const auto& e : op.text_array().elements) {
            if (e.is_text()) {
                write_string_operand(out, e.text);
                after_number = false;
            } else {
                if (after_number) out.push_back(' ');
                number(out, e.offset);
                after_number = true;
            }
        }
        return line("] TJ");
    }
    case OperatorKind::SetCharSpacing: numbers(out, op, 1); return line("Tc");
    case OperatorKind::SetWordSpacing: numbers(out, op, 1); return line("Tw");
    case OperatorKind::SetHorizontalScaling: numbers(out, op, 1); return line("Tz");
    case OperatorKind::SetLeading: numbers(out, op, 1); return line("TL");
    case OperatorKind::SetTextRise: numbers(out, op, 1); return line("Ts");
    case OperatorKind::SetFont:
        name(out, op.font().name);
        out.push_back(' ');
        number(out, op.font().size);
        return line(" Tf");
    // This operator and the two below take an integer code, so the value skips the six decimals of
    // number.
    case OperatorKind::SetTextRenderMode: text(out, std::to_string(op.byte())); return line(" Tr");
    case OperatorKind::SetLineCap: text(out, std::to_string(op.byte())); return line(" J");
    case OperatorKind::SetLineJoin: text(out, std::to_string(op.byte())); return line(" j");
    case OperatorKind::SaveState: return line("q");
    case OperatorKind::RestoreState: return line("Q");
    case OperatorKind::SetFillRgb: numbers(out, op, 3); return line("rg");
    case OperatorKind::SetStrokeRgb: numbers(out, op, 3); return line("RG");
    case OperatorKind::SetFillGray: numbers(out, op, 1); return line("g");
    case OperatorKind::SetStrokeGray: numbers(out, op, 1); return line("G");
    case OperatorKind::SetFillCmyk: numbers(out, op, 4); return line("k");
    case OperatorKind::SetStrokeCmyk: numbers(out, op, 4); return line("K");
    case OperatorKind::SetFillColorSpace: name(out, op.name()); return line(" cs");
    case OperatorKind::SetStrokeColorSpace: name(out, op.name()); return line(" CS");
    case OperatorKind::SetFillColor:
    case OperatorKind::SetStrokeColor:
    case OperatorKind::SetFillColorN:
    case OperatorKind::SetStrokeColorN: {
        const auto& c = op.color();
        for (const float v : c.components) {
            number(out, v);
            out.push_back(' ');
        }
        // The pattern name follows the components, since an uncoloured pattern takes its tint
        // first. sc and SC accept numbers only, so a pattern held by one of those is not written.
        if (c.pattern &&
            (op.kind == OperatorKind::SetFillColorN || op.kind == OperatorKind::SetStrokeColorN)) {
            name(out, *c.pattern);
            out.push_back(' ');
        }
        // Indexed by the distance from SetFillColor, so the four enumerators must stay consecutive
        // and in this order; moving one would write the wrong operator.
        static constexpr const char* kNames[] = {"sc", "SC", "scn", "SCN"};
        return line(
            kNames[static_cast<int>(op.kind) - static_cast<int>(OperatorKind::SetFillColor)]);
    }
    case OperatorKind::BeginText: return line("BT");
    case OperatorKind::EndText: return line("ET");
    case OperatorKind::PaintXObject: name(out, op.name()); return line(" Do");
    case OperatorKind::MoveTo: numbers(out, op, 2); return line("m");
    case OperatorKind::LineTo: numbers(out, op, 2); return line("l");
    case OperatorKind::CurveTo: numbers(out, op, 6); return line("c");
    case OperatorKind::CurveToV: numbers(out, op, 4); return line("v");
    case OperatorKind::CurveToY: numbers(out, op, 4); return line("y");
    case OperatorKind::ClosePath: return line("h");
    case OperatorKind::Rectangle: numbers(out, op, 4); return line("re");
    case OperatorKind::Stroke: return line("S");
    case OperatorKind::Fill: return line("f");
    case OperatorKind::FillEvenOdd: return line("f*");
    case OperatorKind::CloseFillStroke: return line("b");
    case OperatorKind::FillStroke: return line("B");
    case OperatorKind::FillStrokeEvenOdd: return line("B*");
    case OperatorKind::CloseFillStrokeEvenOdd: return line("b*");
    case OperatorKind::EndPath: return line("n");
    case OperatorKind::ClipNonZero: return line("W");
    case OperatorKind::ClipEvenOdd: return line("W*");
    case OperatorKind::SetLineWidth: numbers(out, op, 1); return line("w");
    case OperatorKind::SetMiterLimit: numbers(out, op, 1); return line("M");
    case OperatorKind::SetFlatness: numbers(out, op, 1); return line("i");
    case OperatorKind::SetDash: {
        const auto& d = op.dash();
        // An empty array is valid and means a solid line: with phase 0 this gives [] 0.000000 d.
        out.push_back('[');
        for (size_t i = 0; i < d.array.size(); ++i) {
            if (i) out.push_back(' ');
            number(out, d.array[i]);
        }
        text(out, "] ");
        number(out, d.phase);
        return line(" d");
    }
    case OperatorKind::SetRenderingIntent: name(out, op.name()); return line(" ri");
    case OperatorKind::SetExtGState: name(out, op.name()); return line(" gs");
    case OperatorKind::PaintShading: name(out, op.name()); return line(" sh");
    case OperatorKind::InlineImage: {
        const auto& img = op.inline_image();
        text(out, "BI\n");
        for (const auto& [key, value] : *img.dict) {
            name(out, key);
            out.push_back(' ');
            write_object_operand(out, value);
            out.push_back('\n');
        }
        // A single white-space byte separates ID from the samples; a second one would be read as
        // image data. The samples go out unchanged, and the line end after them keeps EI a token
        // of its own.
        text(out, "ID ");
        out.insert(out.end(), img.data.begin(), img.data.end());
        text(out, "\nEI");
        // EI is already written, so the empty name adds just the line end.
        return line("");
    }
    case OperatorKind::BeginMarkedContent: name(out, op.marked_content().tag); return line(" BMC");
    case OperatorKind::BeginMarkedContentWithProperties:
        name(out, op.marked_content().tag);
        out.push_back(' ');
        // The properties may be a name that points into the resources or a dictionary written in
        // place; write_object_operand handles both.
        write_object_operand(out, *op.marked_content().properties);
        return line(" BDC");
    case OperatorKind::EndMarkedContent: return line("EMC");
    case OperatorKind::Other: {
        // Operators without a case of their own keep their operands as objects and their name as
        // text, so they pass through in their original place.
        const auto& o = op.other_value();
        for (const Object& operand : o.operands) {
            write_object_operand(out, operand);
            out.push_back(' ');
        }
        return line(o.text);
    }
    }
}

} // namespace

void write_operator(Bytes& out, const content::Operator& op) {
    write_operator_with(out, op, nullptr);
}

// Lets a caller change operands without touching op, as rewrite_image_placements does with an
// edited copy. Only what goes through numbers is taken from exact; colour components, font size,
// dash and text offsets still come from op.
void write_operator(Bytes& out, const content::Operator& op, const content::ExactNumbers& exact) {
    write_operator_with(out, op, &exact);
}

// Cuts trailing zeros after rounding to four decimals: 12.5 goes from 12.5000 to 12.5. The point
// stops the cutting, so 100 goes from 100.0000 through "100." to 100 and keeps its own zeros.
std::string format_compact_number(float value) {
    if (!std::isfinite(value)) return "0";
    std::string s = fmt::format("{:.4f}", static_cast<double>(value));
    if (std::signbit(value) && s[0] != '-') s.insert(s.begin(), '-');
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A small negative value ends here: -0.00001 rounds to -0.0000, is cut to -0 and comes out as
    // 0.
    if (s == "-0" || s.empty()) return "0";
    return s;
}

// Overrides are keyed by the resource name that Do uses. Operators other than a matched cm keep
// their operands and order, but the bytes change, since numbers and strings are formatted anew.
Result<Bytes>
rewrite_image_placements(ByteView content,
                         const std::map<std::string, ImagePlacementOverride>& overrides) {
    bool limit_reached = false;
    // Runs parallel to ops: exact[i] holds the numbers of ops[i] as the stream wrote them, so
    // untouched coordinates are not rounded to float first.
    std::vector<content::ExactNumbers> exact;
    const std::vector<content::Operator> ops =
        content::parse_content_stream(content, limit_reached, exact);
    // Writing back a stream cut short at the parser's limit would lose the rest of the page.
    if (limit_reached)
        return fail(PdfError::invalid_pdf("Content stream has too many operators to rewrite"));
    Bytes out;
    // Six fixed decimals tend to lengthen numbers, so half as much again is reserved; too low a
    // guess costs only a reallocation.
    out.reserve(content.size() + content.size() / 2);
    for (size_t i = 0; i < ops.size(); ++i) {
        const content::Operator& op = ops[i];
        if (op.kind != OperatorKind::ConcatMatrix || overrides.empty()) {
            write_operator(out, op, exact[i]);
            continue;
        }
        // Looks ahead for the image that this matrix places directly: the first Do with no q, Q or
        // further cm in between. In q, cm, /Im1 Do, Q the cm matches; in cm, cm, /Im1 Do only the
        // second one does, so an override is not applied twice.
        const ImagePlacementOverride* found = nullptr;
        for (size_t k = i + 1; k < ops.size(); ++k) {
            const OperatorKind kind = ops[k].kind;
            if (kind == OperatorKind::SaveState || kind == OperatorKind::RestoreState ||
                kind == OperatorKind::ConcatMatrix)
                break;
            if (kind != OperatorKind::PaintXObject) continue;
            // The first Do settles the search, with or without an override: in cm, /A Do, /B Do an
            // override for B alone leaves the matrix as it was.
            if (auto it = overrides.find(ops[k].name()); it != overrides.end()) found = &it->second;
            break;
        }
        if (!found) {
            write_operator(out, op, exact[i]);
            continue;
        }
        // An image fills the unit square, so in an unrotated matrix entries 0 and 3 are its width
        // and height, and 4 and 5 its lower left corner. Parts without an override keep the
        // written value, and entries 1 and 2 are not changed: 200 0 0 100 50 60 with only the
        // width set to 300 becomes 300 0 0 100 50 60.
        content::ExactNumbers v = exact[i];
        if (found->width) v[0] = *found->width;
        if (found->height) v[3] = *found->height;
        if (found->x) v[4] = *found->x;
        if (found->y) v[5] = *found->y;
        write_operator(out, op, v);
    }
    return out;
}

} // namespace pdf_kiln::editor
