#include "content/path_parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "content/parser.hpp"
#include "content/text_scanner.hpp"
#include "log.hpp"

namespace pdf_kiln::content {

namespace {

using K = OperatorKind;

constexpr bool is_space(uint8_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// Operators the path route leaves out: colour spaces and their colours, rendering intent,
// shadings and the text operators met outside a text object.
bool is_skipped(std::string_view t) {
    static constexpr std::string_view kSkipped[] = {"CS", "cs", "SC", "sc", "ri", "sh",  "EI", "ET",
                                                    "T*", "TD", "TJ", "TL", "Tc", "Td",  "Tf", "Tj",
                                                    "Tm", "Tr", "Ts", "Tw", "Tz", "SCN", "scn"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), t) != std::end(kSkipped);
}

uint8_t clamp_byte(float v) {
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// The operators decoded from their operand text: one-byte texts first.
std::optional<Operator> decode_single(uint8_t c, ByteView operands) {
    auto nums = [&](K kind, int count) -> std::optional<Operator> {
        auto v = parse_number_run(operands, count);
        if (!v) return std::nullopt;
        return Operator{kind, Numbers{*v}};
    };
    switch (c) {
    case 'B': return Operator::simple(K::FillStroke);
    case 'F':
    case 'f': return Operator::simple(K::Fill);
    case 'S': return Operator::simple(K::Stroke);
    case 'W': return Operator::simple(K::ClipNonZero);
    case 'b': return Operator::simple(K::CloseFillStroke);
    case 'h': return Operator::simple(K::ClosePath);
    case 'n': return Operator::simple(K::EndPath);
    case 'q': return Operator::simple(K::SaveState);
    case 'Q': return Operator::simple(K::RestoreState);
    case 'G': return nums(K::SetStrokeGray, 1);
    case 'g': return nums(K::SetFillGray, 1);
    case 'w': return nums(K::SetLineWidth, 1);
    case 'M': return nums(K::SetMiterLimit, 1);
    case 'J':
    case 'j': {
        auto v = parse_number_run(operands, 1);
        if (!v) return std::nullopt;
        return Operator{c == 'J' ? K::SetLineCap : K::SetLineJoin, ByteValue{clamp_byte((*v)[0])}};
    }
    case 'l': return nums(K::LineTo, 2);
    case 'm': return nums(K::MoveTo, 2);
    case 'c': return nums(K::CurveTo, 6);
    case 'v': return nums(K::CurveToV, 4);
    case 'y': return nums(K::CurveToY, 4);
    default: return std::nullopt;
    }
}

std::optional<Operator> decode_double(std::string_view t, ByteView operands) {
    auto nums = [&](K kind, int count) -> std::optional<Operator> {
        auto v = parse_number_run(operands, count);
        if (!v) return std::nullopt;
        return Operator{kind, Numbers{*v}};
    };
    if (t == "B*") return Operator::simple(K::FillStrokeEvenOdd);
    if (t == "W*") return Operator::simple(K::ClipEvenOdd);
    if (t == "b*") return Operator::simple(K::CloseFillStrokeEvenOdd);
    if (t == "f*") return Operator::simple(K::FillEvenOdd);
    if (t == "RG") return nums(K::SetStrokeRgb, 3);
    if (t == "rg") return nums(K::SetFillRgb, 3);
    if (t == "re") return nums(K::Rectangle, 4);
    if (t == "cm") return nums(K::ConcatMatrix, 6);
    return std::nullopt;
}

bool single_decodable(uint8_t c) {
    switch (c) {
    case 'B':
    case 'F':
    case 'f':
    case 'S':
    case 'W':
    case 'b':
    case 'h':
    case 'n':
    case 'q':
    case 'Q':
    case 'G':
    case 'g':
    case 'w':
    case 'M':
    case 'J':
    case 'j':
    case 'l':
    case 'm':
    case 'c':
    case 'v':
    case 'y':
    case 's':
    case 'i': return true;
    default: return false;
    }
}

constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Steps over one class-0 byte, or over a whole number when one starts here, so that the
// exponent of 1e1 is read as part of the number rather than as an operator.
size_t skip_number_or_space(ByteView b, size_t p) {
    const size_t n = b.size();
    if (!is_digit(b[p]) && b[p] != '.') return p + 1;
    while (p < n && (is_digit(b[p]) || b[p] == '.')) ++p;
    if (p < n && (b[p] == 'e' || b[p] == 'E')) {
        size_t q = p + 1;
        if (q < n && (b[q] == '+' || b[q] == '-')) ++q;
        if (q < n && is_digit(b[q])) {
            while (q < n && is_digit(b[q])) ++q;
            p = q;
        }
    }
    return p;
}

// find_text_object_end over `b` from `from`, as an offset from `from`. A string that never
// closes is a stray byte, as the general parser takes it: the ET after it still ends the text
// object, and what follows is read again.
std::optional<size_t> text_object_end(ByteView b, size_t from, ConstructSkipper& skipper) {
    // The bytes that can start a string or the ET; the rest of a text object is stepped over.
    static constexpr auto kStops = [] {
        std::array<bool, 256> t{};
        t['<'] = t['('] = t['E'] = true;
        return t;
    }();
    const size_t n = b.size();
    size_t i = from;
    while (i < n) {
        while (i < n && !kStops[b[i]]) ++i;
        if (i >= n) break;
        const uint8_t c = b[i];
        if (c == '<') {
            if (i + 1 < n && b[i + 1] == '<') {
                i += 2;
                continue;
            }
            // A hex string runs to the first ">" after it; one without is a stray byte.
            const void* close = std::memchr(b.data() + i + 1, '>', n - i - 1);
            i = close ? size_t(static_cast<const uint8_t*>(close) - b.data()) + 1 : i + 1;
            continue;
        }
        if (c == '(') {
            auto e = skipper.literal(i);
            i = e ? *e : i + 1;
            continue;
        }
        if (c == 'E' && i + 1 < n && b[i + 1] == 'T') {
            const bool before =
                i == from || is_space(b[i - 1]) || b[i - 1] == ')' || b[i - 1] == '>';
            const bool after = i + 2 == n || is_space(b[i + 2]) || b[i + 2] == '%';
            if (before && after) return i + 2 - from;
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace

std::optional<size_t> find_text_object_end(ByteView b) {
    ConstructSkipper skipper(b, nullptr);
    return text_object_end(b, 0, skipper);
}

std::vector<Operator> parse_content_stream_fast(ByteView content) {
    std::vector<Operator> out;
    const size_t n = content.size();
    out.reserve(std::min<size_t>(n / 20, 100'000));
    const size_t limit = operator_limit();
    size_t pos = 0;
    size_t operand_start = 0;
    uint32_t errors = 0;
    ContentHints hints(content);
    ConstructSkipper skipper(content, &hints);
    RecoveryBudget budget(n);
    const auto too_many_errors = [&] {
        if (++errors < kMaxConsecutiveErrors) return false;
        log::warn(kParserTarget,
                  "Content stream had {} consecutive parse errors, bailing out ({} bytes "
                  "remaining)",
                  kMaxConsecutiveErrors, n - pos);
        return true;
    };

    auto general = [&](size_t text_end) {
        if (auto g = parse_operator(content.subspan(operand_start), &hints)) {
            out.push_back(std::move(g->second));
            pos = static_cast<size_t>(g->first.data() - content.data());
        } else {
            pos = text_end;
        }
        operand_start = pos;
    };

    while (pos < n) {
        const uint8_t c = content[pos];
        // Numbers and spaces, most of a path's bytes, are stepped over before the class lookup.
        if (is_digit(c) || c == '.') {
            pos = skip_number_or_space(content, pos);
            continue;
        }
        if (is_space(c)) {
            ++pos;
            continue;
        }
        const uint8_t cls = byte_class(c);
        if (cls == kClassPass) {
            pos = skip_number_or_space(content, pos);
            continue;
        }
        if (cls == kClassName) {
            pos = skip_name_body(content, pos + 1);
            if (pos >= n) break; // a name running to the end ends the parse
            continue;
        }
        if (cls == kClassComment) {
            while (pos < n && content[pos] != '\n' && content[pos] != '\r') ++pos;
            continue;
        }
        if (cls == kClassLiteral || cls == kClassArray || cls == kClassAngle) {
            std::optional<size_t> end;
            if (cls == kClassLiteral) {
                end = skipper.literal(pos);
            } else if (cls == kClassArray) {
                end = skipper.array(pos);
            } else if (pos + 1 < n && content[pos + 1] == '<') {
                end = pos + 2; // a dictionary's contents are walked through
            } else {
                end = skipper.hex(pos);
            }
            if (end) {
                if (cls != kClassAngle || content[pos + 1] != '<') errors = 0;
                pos = *end;
                continue;
            }
            // An unterminated construct stands for a stray byte.
            if (too_many_errors()) break;
            pos = budget.resume(pos, skipper.failed_at());
            continue;
        }
        if (cls != kClassOperator) { // a stray byte
            if (too_many_errors()) break;
            ++pos;
            continue;
        }

        if (out.size() >= limit) {
            warn_operator_limit();
            break;
        }
        const ByteView operands = content.subspan(operand_start, pos - operand_start);
        const bool joined = pos + 1 < n && byte_class(content[pos + 1]) == kClassOperator;
        if (!joined && single_decodable(c)) {
            errors = 0;
            if (c == 's') {
                out.push_back(Operator::simple(K::ClosePath));
                out.push_back(Operator::simple(K::Stroke));
                operand_start = ++pos;
                continue;
            }
            if (c == 'i') {
                operand_start = ++pos;
                continue;
            }
            if (auto op = decode_single(c, operands)) {
                out.push_back(std::move(*op));
                operand_start = ++pos;
                continue;
            }
        }
        size_t end = pos;
        while (end < n && is_operator_char(content[end])) ++end;
        const std::string_view t = as_text(content.subspan(pos, end - pos));
        if (t == "true" || t == "false" || t == "null") {
            pos = end;
            continue;
        }
        errors = 0;
        if ((t == "K" || t == "k")) {
            if (auto v = parse_number_run(operands, 4)) {
                out.push_back(Operator{t == "K" ? K::SetStrokeCmyk : K::SetFillCmyk, Numbers{*v}});
                pos = operand_start = end;
                continue;
            }
        } else if (t.size() == 2) {
            if (t == "BT") {
                auto e = text_object_end(content, end, skipper);
                if (!e) break; // a text object that never ends hides the rest of the stream
                pos = operand_start = end + *e;
                continue;
            }
            if (auto op = decode_double(t, operands)) {
                out.push_back(std::move(*op));
                pos = operand_start = end;
                continue;
            }
        }
        if (is_skipped(t)) {
            pos = operand_start = end;
            continue;
        }
        general(end);
    }
    return out;
}

} // namespace pdf_kiln::content
