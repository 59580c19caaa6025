#include "content/path_parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes of plainly written numbers and the spaces that keep operands plain: digits, point,
// signs and the four content spaces (a form feed or a zero byte does not).
constexpr auto kPlainRun = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
    for (int c : {int{'.'}, int{'+'}, int{'-'}, 9, 10, 13, 32}) t[static_cast<size_t>(c)] = true;
    return t;
}();

// Those and the form feed and zero byte: every byte the route steps over between operators.
constexpr auto kNumberOrSpace = [] {
    std::array<bool, 256> t = kPlainRun;
    t[0] = t[12] = true;
    return t;
}();

// The bytes that can start a string or the ET; the rest of a text object is stepped over.
constexpr auto kTextStops = [] {
    std::array<bool, 256> t{};
    t['<'] = t['('] = t['E'] = true;
    return t;
}();

// The bytes that matter inside a literal string: nesting and escapes.
constexpr auto kLiteralStops = [] {
    std::array<bool, 256> t{};
    t['('] = t[')'] = t['\\'] = true;
    return t;
}();

// The position of the first byte at or after `i` that `stops` marks, or `n`; the three bytes
// it marks are `a`, `b` and `c`. Sixteen bytes at a time where the processor allows: a text
// object is mostly numbers and short strings, and its bytes are stepped over on every page.
size_t next_of_three(const uint8_t* in, size_t i, size_t n, const std::array<bool, 256>& stops,
                     uint8_t a, uint8_t b, uint8_t c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                         _mm_cmpeq_epi8(v, vc));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#else
    (void)a, (void)b, (void)c;
#endif
    while (i < n && !stops[in[i]]) ++i;
    return i;
}

// The end of the literal string opening at `open`, as ConstructSkipper::literal finds it; a
// string that does not close is left to the skipper, which also notes it for its hints.
std::optional<size_t> literal_end(ByteView b, size_t open, ConstructSkipper& skipper) {
    const size_t n = b.size();
    int depth = 1;
    size_t p = open + 1;
    while (p < n) {
        p = next_of_three(b.data(), p, n, kLiteralStops, '(', ')', '\\');
        if (p >= n) break;
        const uint8_t c = b[p];
        if (c == '\\') {
            p += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (--depth == 0) {
            return p + 1;
        }
        ++p;
    }
    return skipper.literal(open);
}

// find_text_object_end over `b` from `from`, as an offset from `from`. A string that never
// closes is a stray byte, as the general parser takes it: the ET after it still ends the text
// object, and what follows is read again.
std::optional<size_t> text_object_end(ByteView b, size_t from, ConstructSkipper& skipper) {
    const size_t n = b.size();
    size_t i = from;
    while (i < n) {
        i = next_of_three(b.data(), i, n, kTextStops, '<', '(', 'E');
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
            auto e = literal_end(b, i, skipper);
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

size_t skip_operand_numbers(ByteView b, size_t pos, bool& plain) {
    const size_t n = b.size();
    while (pos < n) {
        const uint8_t c = b[pos];
        if (!kPlainRun[c]) {
            if (!kNumberOrSpace[c]) break;
            plain = false; // a form feed or a zero byte
            ++pos;
            continue;
        }
        // One run as far as the operands stay plain. An exponent can only follow the digits or
        // point of a number, and then belongs to it.
        size_t p = pos + 1;
        while (p < n && kPlainRun[b[p]]) ++p;
        if (p < n && (b[p] == 'e' || b[p] == 'E') && (is_digit(b[p - 1]) || b[p - 1] == '.')) {
            size_t q = p + 1;
            if (q < n && (b[q] == '+' || b[q] == '-')) ++q;
            if (q < n && is_digit(b[q])) {
                while (q < n && is_digit(b[q])) ++q;
                p = q;
                plain = false;
            }
        }
        pos = p;
    }
    return pos;
}

std::optional<size_t> find_text_object_end(ByteView b) {
    ConstructSkipper skipper(b, nullptr);
    return text_object_end(b, 0, skipper);
}

namespace {

// Which operators a walk reads: every path operator, or only what can shape a table's rules.
enum class Route { Paths, Rules };

// Whether an operator paints the path being built (or ends it unpainted), which starts the next
// path from nothing.
bool ends_path(const Operator& op) {
    switch (op.kind) {
    case K::Stroke:
    case K::Fill:
    case K::FillEvenOdd:
    case K::FillStroke:
    case K::FillStrokeEvenOdd:
    case K::CloseFillStroke:
    case K::CloseFillStrokeEvenOdd:
    case K::EndPath: return true;
    case K::Other: return op.is_other("s");
    default: return false;
    }
}

// Whether the walk for rules reads an operator of this kind: the outline and its painting, the
// CTM, and forms. Colours, line styles and marked content only dress a path.
bool shapes_rules(const Operator& op) {
    switch (op.kind) {
    case K::SaveState:
    case K::RestoreState:
    case K::ConcatMatrix:
    case K::MoveTo:
    case K::LineTo:
    case K::CurveTo:
    case K::CurveToV:
    case K::CurveToY:
    case K::Rectangle:
    case K::ClosePath:
    case K::PaintXObject: return true;
    default: return ends_path(op);
    }
}

// The segment kinds of the path being built, as far as they can still make a rule: one
// rectangle, a line (closed or not) or four sides (closed or not). Once no rule can come of
// the path, what else is added to it cannot change that, and its numbers need not be read.
// After a form is painted the path may or may not have been dropped, so nothing is known until
// the next painting.
class RuleShape {
public:
    bool dead() const { return state_ == State::Dead; }

    void follow(const Operator& op) {
        switch (op.kind) {
        case K::MoveTo: add(Seg::Move); break;
        case K::LineTo: add(Seg::Line); break;
        case K::CurveTo:
        case K::CurveToV:
        case K::CurveToY: add(Seg::Curve); break;
        case K::Rectangle: add(Seg::Rect); break;
        case K::ClosePath: add(Seg::Close); break;
        case K::PaintXObject: state_ = State::Unknown; break;
        default:
            if (ends_path(op)) state_ = State::Empty;
            break;
        }
    }

private:
    enum class Seg { Move, Line, Curve, Rect, Close };
    enum class State { Empty, Rect, M, ML, MLh, MLL, MLLL, MLLLh, Dead, Unknown };

    void add(Seg s) {
        switch (state_) {
        case State::Empty:
            state_ = s == Seg::Move ? State::M : s == Seg::Rect ? State::Rect : State::Dead;
            break;
        case State::M: state_ = s == Seg::Line ? State::ML : State::Dead; break;
        case State::ML:
            state_ = s == Seg::Close ? State::MLh : s == Seg::Line ? State::MLL : State::Dead;
            break;
        case State::MLL: state_ = s == Seg::Line ? State::MLLL : State::Dead; break;
        case State::MLLL: state_ = s == Seg::Close ? State::MLLLh : State::Dead; break;
        case State::Unknown: break;
        default: state_ = State::Dead; break;
        }
    }

    State state_ = State::Empty;
};

// The bytes of plainly written numbers and the spaces both parsers share.
bool is_plain_operand_byte(uint8_t c) {
    return is_digit(c) || c == '.' || c == '+' || c == '-' || c == 9 || c == 10 || c == 13 ||
           c == 32;
}

// Operators whose operands only set a colour or a line style.
bool sets_style_only(std::string_view t) {
    if (t.size() == 1) {
        switch (t[0]) {
        case 'd':
        case 'G':
        case 'g':
        case 'w':
        case 'M':
        case 'J':
        case 'j':
        case 'K':
        case 'k': return true;
        default: return false;
        }
    }
    return t == "RG" || t == "rg";
}

// Operators that add to the path being built.
bool builds_path(std::string_view t) {
    if (t.size() == 1) {
        switch (t[0]) {
        case 'm':
        case 'l':
        case 'c':
        case 'v':
        case 'y':
        case 'h': return true;
        default: return false;
        }
    }
    return t == "re";
}

// Whether an operator that builds_path names decodes from `operands` as decode_single or
// decode_double would decode it.
bool outline_decodes(std::string_view t, ByteView operands) {
    if (t == "re") return number_run_reads(operands, 4);
    switch (t[0]) {
    case 'h': return true;
    case 'm':
    case 'l': return number_run_reads(operands, 2);
    case 'c': return number_run_reads(operands, 6);
    default: return number_run_reads(operands, 4); // v, y
    }
}

// Hands each operator to `sink` as it is read.
template <Route kRoute, class Sink> void parse_path_operators(ByteView content, Sink&& sink) {
    constexpr bool kRules = kRoute == Route::Rules;
    const size_t n = content.size();
    const size_t limit = operator_limit();
    // The route for rules passes over some operators unread. Each would have given at most one
    // operator, and a stream gives at most two per byte, so where the limit cannot be reached
    // the operators passed over cannot move where it cuts.
    const bool may_pass_over = kRules && n < limit / 2;
    size_t pos = 0;
    size_t operand_start = 0;
    uint32_t errors = 0;
    // Whether the operands since operand_start are only digits, points, signs and the spaces
    // both parsers share. An operator after such operands is read whole or not at all by the
    // general parser, which then goes on right after it, as after one read here.
    bool plain = true;
    RuleShape shape;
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
    // Operators as the path route gives them, for the limit: the route for rules drops some.
    size_t emitted = 0;
    const auto emit = [&](Operator&& op) {
        ++emitted;
        if constexpr (kRules) {
            if (!shapes_rules(op)) return;
            shape.follow(op);
        }
        sink(std::move(op));
    };
    const auto start_operands = [&](size_t at) {
        pos = operand_start = at;
        plain = true;
    };

    auto general = [&](size_t text_end) {
        if (auto g = parse_operator(content.subspan(operand_start), &hints)) {
            emit(std::move(g->second));
            start_operands(static_cast<size_t>(g->first.data() - content.data()));
        } else {
            start_operands(text_end);
        }
    };

    while (pos < n) {
        const uint8_t c = content[pos];
        // Numbers and spaces, most of a path's bytes, are stepped over before the class lookup.
        if (kNumberOrSpace[c]) {
            pos = skip_operand_numbers(content, pos, plain);
            continue;
        }
        const uint8_t cls = byte_class(c);
        // A flat array of plain numbers (a dash pattern) keeps the operands plain: both
        // parsers read it to its first closing bracket.
        if (cls != kClassOperator && cls != kClassArray) plain = false;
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
                if (kRules && cls == kClassArray)
                    plain = plain && std::all_of(content.begin() + std::ptrdiff_t(pos + 1),
                                                 content.begin() + std::ptrdiff_t(*end - 1),
                                                 is_plain_operand_byte);
                pos = *end;
                continue;
            }
            plain = false;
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

        if (emitted >= limit) {
            warn_operator_limit();
            break;
        }
        const ByteView operands = content.subspan(operand_start, pos - operand_start);
        const bool joined = pos + 1 < n && byte_class(content[pos + 1]) == kClassOperator;
        if constexpr (kRules) {
            // Plainly written style operators, and more outline of a path that can no longer
            // be a rule, are passed over without reading their numbers.
            if (plain && (may_pass_over || shape.dead())) {
                size_t end = pos + 1;
                while (end < n && is_operator_char(content[end])) ++end;
                const std::string_view t = as_text(content.subspan(pos, end - pos));
                const bool outline = shape.dead() && builds_path(t);
                if (may_pass_over && (outline || sets_style_only(t))) {
                    errors = 0;
                    start_operands(end);
                    continue;
                }
                // Where the limit may be reached, outline passed over still counts as the one
                // operator it would have been, once its operands are known to decode.
                if (outline && (t.size() > 1 || !joined) && outline_decodes(t, operands)) {
                    ++emitted;
                    errors = 0;
                    start_operands(end);
                    continue;
                }
            }
        }
        if (!joined && single_decodable(c)) {
            errors = 0;
            if (c == 's') {
                emit(Operator::simple(K::ClosePath));
                emit(Operator::simple(K::Stroke));
                start_operands(pos + 1);
                continue;
            }
            if (c == 'i') {
                start_operands(pos + 1);
                continue;
            }
            if (auto op = decode_single(c, operands)) {
                emit(std::move(*op));
                start_operands(pos + 1);
                continue;
            }
        }
        size_t end = pos;
        while (end < n && is_operator_char(content[end])) ++end;
        const std::string_view t = as_text(content.subspan(pos, end - pos));
        if (t == "true" || t == "false" || t == "null") {
            pos = end;
            plain = false;
            continue;
        }
        errors = 0;
        if ((t == "K" || t == "k")) {
            if (auto v = parse_number_run(operands, 4)) {
                emit(Operator{t == "K" ? K::SetStrokeCmyk : K::SetFillCmyk, Numbers{*v}});
                start_operands(end);
                continue;
            }
        } else if (t.size() == 2) {
            if (t == "BT") {
                auto e = text_object_end(content, end, skipper);
                if (!e) break; // a text object that never ends hides the rest of the stream
                start_operands(end + *e);
                continue;
            }
            if (auto op = decode_double(t, operands)) {
                emit(std::move(*op));
                start_operands(end);
                continue;
            }
        }
        if (is_skipped(t)) {
            start_operands(end);
            continue;
        }
        general(end);
    }
}

template <Route kRoute> std::vector<Operator> path_operator_list(ByteView content) {
    std::vector<Operator> out;
    out.reserve(std::min<size_t>(content.size() / 20, 100'000));
    parse_path_operators<kRoute>(content, [&](Operator&& op) { out.push_back(std::move(op)); });
    return out;
}

} // namespace

std::vector<Operator> parse_content_stream_fast(ByteView content) {
    return path_operator_list<Route::Paths>(content);
}

std::vector<Operator> parse_rule_operators(ByteView content) {
    return path_operator_list<Route::Rules>(content);
}

void for_each_path_operator(ByteView content, FunctionRef<void(Operator&&)> sink) {
    parse_path_operators<Route::Paths>(content, sink);
}

void for_each_rule_operator(ByteView content, FunctionRef<void(Operator&&)> sink) {
    parse_path_operators<Route::Rules>(content, sink);
}

} // namespace pdf_kiln::content
