/*
 * Reads content-stream bytes into Operator records, one at a time or as a whole stream. Each
 * operator is first tried on a fast route that accepts plain number operands only; on any other
 * input the same bytes are read again through parse_object, and BI branches off to the inline
 * image reader. Both routes collect operands in a caller-supplied list, look up the kind from the
 * operator text and let build() fill in the payload with defaults for what is missing.
 * Whole-stream parsing and searching share one loop, which applies the operator limit and resumes
 * after errors. Results and failures carry views into the input, from which positions are worked
 * out by pointer difference.
 */
#include "content/parser.hpp"

#include "content/text_scanner.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "../parser.hpp"
#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln::content {

namespace {

using K = OperatorKind;

// Zero means no override, which is why operator_limit() falls back to the default on it.
std::atomic<size_t> g_operator_limit_override{0};

// `at` should be a view into the content even when it is empty, since failure_position() takes the
// position from its data pointer.
std::unexpected<ParseFailure> eof_failure(ByteView at) {
    return std::unexpected(ParseFailure{at, ParseFailureKind::Eof});
}

// Packs two characters into one comparable number: 'T' 0x54 and 'd' 0x64 give 0x5464. The casts to
// uint8_t keep a negative char from spreading its sign bits over the high byte.
constexpr uint16_t word(char a, char b) {
    return static_cast<uint16_t>(static_cast<uint8_t>(a) << 8 | static_cast<uint8_t>(b));
}

// One-byte operators, indexed by the byte.
constexpr std::array<K, 256> make_single_table() {
    std::array<K, 256> t{};
    // Value-initialised entries would be kind 0, MoveTextPosition, so every byte has to be set to
    // Other before the known ones are filled in.
    for (auto& k : t) k = K::Other;
    t['"'] = K::NextLineShowSpacedText;
    t['\''] = K::NextLineShowText;
    t['B'] = K::FillStroke;
    t['F'] = K::Fill;
    t['G'] = K::SetStrokeGray;
    t['J'] = K::SetLineCap;
    t['K'] = K::SetStrokeCmyk;
    t['M'] = K::SetMiterLimit;
    t['Q'] = K::RestoreState;
    t['S'] = K::Stroke;
    t['W'] = K::ClipNonZero;
    t['b'] = K::CloseFillStroke;
    t['c'] = K::CurveTo;
    t['d'] = K::SetDash;
    t['f'] = K::Fill;
    t['g'] = K::SetFillGray;
    t['h'] = K::ClosePath;
    t['i'] = K::SetFlatness;
    t['j'] = K::SetLineJoin;
    t['k'] = K::SetFillCmyk;
    t['l'] = K::LineTo;
    t['m'] = K::MoveTo;
    t['n'] = K::EndPath;
    t['q'] = K::SaveState;
    t['v'] = K::CurveToV;
    t['w'] = K::SetLineWidth;
    t['y'] = K::CurveToY;
    return t;
}
constexpr std::array<K, 256> kSingle = make_single_table();

// Two-letter operators, the frequent text and path ones first. BI is handled by the caller.
struct TwoLetter {
    uint16_t w;
    K kind;
};
// Searched from the front by operator_kind(). The words are all different, so the order affects
// only speed.
constexpr TwoLetter kTwo[] = {
    {word('T', 'd'), K::MoveTextPosition},
    {word('T', 'D'), K::MoveTextSetLeading},
    {word('T', 'm'), K::SetTextMatrix},
    {word('T', '*'), K::NextLine},
    {word('T', 'j'), K::ShowText},
    {word('T', 'J'), K::ShowTextArray},
    {word('T', 'c'), K::SetCharSpacing},
    {word('T', 'w'), K::SetWordSpacing},
    {word('T', 'z'), K::SetHorizontalScaling},
    {word('T', 'L'), K::SetLeading},
    {word('T', 'f'), K::SetFont},
    {word('T', 'r'), K::SetTextRenderMode},
    {word('T', 's'), K::SetTextRise},
    {word('c', 'm'), K::ConcatMatrix},
    {word('r', 'g'), K::SetFillRgb},
    {word('R', 'G'), K::SetStrokeRgb},
    {word('c', 's'), K::SetFillColorSpace},
    {word('C', 'S'), K::SetStrokeColorSpace},
    {word('s', 'c'), K::SetFillColor},
    {word('S', 'C'), K::SetStrokeColor},
    {word('B', 'T'), K::BeginText},
    {word('E', 'T'), K::EndText},
    {word('D', 'o'), K::PaintXObject},
    {word('r', 'e'), K::Rectangle},
    {word('f', '*'), K::FillEvenOdd},
    {word('b', '*'), K::CloseFillStrokeEvenOdd},
    {word('B', '*'), K::FillStrokeEvenOdd},
    {word('W', '*'), K::ClipEvenOdd},
    {word('r', 'i'), K::SetRenderingIntent},
    {word('g', 's'), K::SetExtGState},
    {word('s', 'h'), K::PaintShading},
};

// A missing operand and one that is not a number both give `def`; the value is narrowed to float
// here.
float number_at(std::span<const Object> ops, size_t i, float def) {
    if (i >= ops.size()) return def;
    if (auto n = ops[i].as_number()) return static_cast<float>(*n);
    return def;
}

uint8_t byte_at(std::span<const Object> ops, size_t i) {
    if (i >= ops.size()) return 0;
    // Keeps the low eight bits: 257 becomes 1 and -1 becomes 255.
    if (auto n = ops[i].as_integer()) return static_cast<uint8_t>(static_cast<uint64_t>(*n) & 0xFF);
    return 0;
}

std::string name_at(std::span<const Object> ops, size_t i, std::string_view def) {
    if (i < ops.size())
        if (const std::string* n = ops[i].as_name()) return *n;
    return std::string(def);
}

Bytes text_at(std::span<const Object> ops, size_t i) {
    auto s = string_operand(ops, i);
    return s ? std::move(*s) : Bytes{};
}

// Operands are matched by position, so a bad one takes its own default and does not shift the
// rest: /A 5 Td gives (0, 5). Operands past the defaults are ignored, as in 1 2 3 Td, which gives
// (1, 2). The list may hold at most six defaults, the size of Numbers.
Operator numbers_op(K kind, std::span<const Object> ops, std::initializer_list<float> defaults) {
    Numbers n;
    size_t i = 0;
    for (float d : defaults) {
        n.v[i] = number_at(ops, i, d);
        ++i;
    }
    return {kind, n};
}

// Never fails: missing or mistyped operands are replaced by defaults or empty values. `ops` is not
// const because two cases move objects out of it, the properties of BDC and all operands of an
// unknown operator; the caller must not rely on those afterwards. `text` is used for K::Other
// alone.
Operator build(K kind, std::string_view text, std::vector<Object>& ops) {
    switch (kind) {
    case K::MoveTextPosition:
    case K::MoveTextSetLeading:
    case K::MoveTo:
    case K::LineTo: return numbers_op(kind, ops, {0, 0});
    case K::SetTextMatrix:
    // The defaults are the identity matrix, so a cm without operands changes nothing.
    case K::ConcatMatrix: return numbers_op(kind, ops, {1, 0, 0, 1, 0, 0});
    case K::CurveTo: return numbers_op(kind, ops, {0, 0, 0, 0, 0, 0});
    case K::CurveToV:
    case K::CurveToY:
    case K::Rectangle:
    case K::SetFillCmyk:
    case K::SetStrokeCmyk: return numbers_op(kind, ops, {0, 0, 0, 0});
    case K::SetFillRgb:
    case K::SetStrokeRgb: return numbers_op(kind, ops, {0, 0, 0});
    case K::SetCharSpacing:
    case K::SetWordSpacing:
    case K::SetLeading:
    case K::SetTextRise:
    case K::SetFillGray:
    case K::SetStrokeGray: return numbers_op(kind, ops, {0});
    case K::SetHorizontalScaling: return numbers_op(kind, ops, {100});
    case K::SetLineWidth:
    case K::SetFlatness: return numbers_op(kind, ops, {1});
    case K::SetMiterLimit: return numbers_op(kind, ops, {10});
    case K::ShowText:
    case K::NextLineShowText: return {kind, TextValue{text_at(ops, 0)}};
    case K::ShowTextArray: {
        TextArray ta;
        // Without an array as first operand the result is an empty element list, not an error.
        if (!ops.empty())
            if (const Array* a = ops[0].as_array()) ta.elements = text_array_elements(*a);
        return {kind, std::move(ta)};
    }
    case K::NextLineShowSpacedText:
        return {kind, SpacedText{number_at(ops, 0, 0), number_at(ops, 1, 0), text_at(ops, 2)}};
    case K::SetFont: return {kind, FontValue{name_at(ops, 0, ""), number_at(ops, 1, 12)}};
    case K::SetTextRenderMode:
    case K::SetLineCap:
    case K::SetLineJoin: return {kind, ByteValue{byte_at(ops, 0)}};
    case K::SetFillColorSpace:
    case K::SetStrokeColorSpace: return {kind, NameValue{name_at(ops, 0, "DeviceGray")}};
    case K::SetRenderingIntent: return {kind, NameValue{name_at(ops, 0, "RelativeColorimetric")}};
    case K::PaintXObject:
    case K::SetExtGState:
    case K::PaintShading: return {kind, NameValue{name_at(ops, 0, "")}};
    case K::SetFillColor:
    case K::SetStrokeColor: return {kind, ColorValue{collect_numbers(ops), std::nullopt}};
    case K::SetFillColorN:
    case K::SetStrokeColorN: {
        ColorValue c{collect_numbers(ops), std::nullopt};
        // Only the last operand can be the pattern name, while collect_numbers() passes over
        // names: 0.5 /P1 scn gives components [0.5] and pattern P1.
        if (!ops.empty())
            if (const std::string* n = ops.back().as_name()) c.pattern = *n;
        return {kind, std::move(c)};
    }
    case K::SetDash: {
        DashValue d;
        if (!ops.empty())
            if (const Array* a = ops[0].as_array()) d.array = collect_numbers(*a);
        d.phase = number_at(ops, 1, 0);
        return {kind, std::move(d)};
    }
    case K::BeginMarkedContent:
        return {kind, MarkedContentValue{name_at(ops, 0, ""), Box<Object>()}};
    case K::BeginMarkedContentWithProperties: {
        // Moving the object avoids copying a possibly large property dictionary. A tag without a
        // second operand gets null properties.
        Object props = ops.size() > 1 ? std::move(ops[1]) : Object::null();
        return {kind, MarkedContentValue{name_at(ops, 0, ""), Box<Object>(std::move(props))}};
    }
    case K::Other: {
        // Moves the objects one by one, so `ops` keeps its storage for the next operator.
        std::vector<Object> moved(std::make_move_iterator(ops.begin()),
                                  std::make_move_iterator(ops.end()));
        return Operator::other(std::string(text), std::move(moved));
    }
    // Reached by kinds that take no operands, such as q, BT or S; anything written before them is
    // ignored.
    default: return Operator::simple(kind);
    }
}

// The operand loop and dispatch, with a reusable operand list so a whole-stream parse does not
// allocate per operator.
constexpr bool is_decimal_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// An operator whose operands are all plain numbers, read straight from the bytes: most operators
// of real content are that, and the object parser spends far more per number. Each operand is
// a sign, at most 18 digits without a point or 15 with one, followed by content white space;
// its object is the one the lexer makes of it (an integer, or the digits as an integer divided
// once by a power of ten, which is exact). Nothing for any other bytes, which the object parser
// reads; nor for an R, which may end a reference, or BI. With path operands dropped, a path
// operator comes as its kind alone.
std::optional<std::pair<ByteView, Operator>>
plain_number_operator(ByteView in, std::vector<Object>& ops, PathOperands paths) {
    // Six is the largest number payload. A seventh operand sends the operator to the object
    // parser.
    constexpr size_t kMostOperands = 6;
    const size_t n = in.size();
    size_t p = skip_content_space(in, 0);
    for (;;) {
        if (p >= n) return std::nullopt;
        if (is_operator_start(in[p])) break;
        // Objects pushed before a refusal stay in `ops`, so the caller has to clear the list
        // before reading the same bytes again.
        if (ops.size() == kMostOperands) return std::nullopt;
        size_t e = p;
        const bool negative = in[e] == '-';
        if (in[e] == '+' || in[e] == '-') ++e;
        const size_t int_start = e;
        // The digit loop has no limit of its own, so a very long run wraps the unsigned mantissa.
        // That is harmless, because the digit counts checked below discard such a number before
        // its value is used.
        uint64_t mantissa = 0;
        while (e < n && is_decimal_digit(in[e])) mantissa = mantissa * 10 + (in[e++] - '0');
        const size_t int_digits = e - int_start;
        // For -12.5 the mantissa is 125 with one fraction digit, so the value is 125 / 10 = 12.5
        // and the object pushed is -12.5.
        if (e < n && in[e] == '.') {
            const size_t frac_start = ++e;
            // Stops after 16 digits in all, one more than is allowed, which is enough for the next
            // check to see that the number is too long.
            while (e < n && is_decimal_digit(in[e]) && e - frac_start + int_digits < 16)
                mantissa = mantissa * 10 + (in[e++] - '0');
            const size_t frac_digits = e - frac_start;
            if (int_digits + frac_digits == 0 || int_digits + frac_digits > 15) return std::nullopt;
            // At most 15 digits: the mantissa and the power of ten are both exact.
            const double value = *exact_decimal(mantissa, frac_digits);
            ops.push_back(Object::real(negative ? -value : value));
        } else {
            // Eighteen digits fit in int64_t, whose largest value has nineteen, so neither the
            // cast nor the negation can overflow.
            if (int_digits == 0 || int_digits > 18) return std::nullopt;
            const int64_t value = static_cast<int64_t>(mantissa);
            ops.push_back(Object::integer(negative ? -value : value));
        }
        // Refuses a number that ends the input or touches the next token, as in 0g or 1(, and
        // leaves those bytes to the object parser.
        if (e >= n || !is_content_space(in[e])) return std::nullopt;
        p = skip_content_space(in, e);
    }
    size_t len = 1;
    while (p + len < n && is_operator_char(in[p + len])) ++len;
    const std::string_view text = as_text(in.subspan(p, len));
    if (text == "R" || text == "BI") return std::nullopt;
    const OperatorKind kind = operator_kind(text);
    // The operands were still checked and skipped; only the payload is left out. Calling nums() or
    // num() on such an operator throws, as it holds NoPayload. An operator read by the object
    // route keeps its numbers whatever `paths` says.
    if (paths == PathOperands::Dropped && draws_path_only(kind))
        return std::pair{in.subspan(p + len), Operator::simple(kind)};
    return std::pair{in.subspan(p + len), build(kind, text, ops)};
}

ParseResult<Operator> parse_operator_with(ByteView input, std::vector<Object>& ops,
                                          ContentHints* hints,
                                          PathOperands paths = PathOperands::Kept) {
    ops.clear();
    // On success `ops` still holds the operands read, which is where exact_numbers() gets their
    // full precision.
    if (auto plain = plain_number_operator(input, ops, paths)) return std::move(*plain);
    // The fast route may have stored some operands before giving up, and the object route starts
    // again from the first byte.
    ops.clear();
    ByteView in = input;
    for (;;) {
        in = in.subspan(skip_content_space(in, 0));
        // Operands with no operator after them end here. The empty view still points at the end of
        // the input, so the failure position comes out there.
        if (in.empty()) return eof_failure(in);
        if (is_operator_start(in[0])) break;
        auto r = parse_object(in, hints ? &hints->strings : nullptr);
        if (!r) return std::unexpected(r.error());
        if (ops.size() < kMaxStoredOperands)
            ops.push_back(std::move(r->second));
        else
            ops.back() = std::move(r->second); // the last operand (a pattern name) stays last
        in = r->first;
    }
    size_t len = 1;
    while (len < in.size() && is_operator_char(in[len])) ++len;
    const std::string_view text = as_text(in.first(len));
    const ByteView rest = in.subspan(len);
    // An inline image has its own syntax up to EI, so BI must be caught before build(), which
    // would make it an unknown operator. Operands in front of BI are dropped.
    if (len == 2 && text == "BI") return parse_inline_image(rest, hints);
    return std::pair{rest, build(operator_kind(text), text, ops)};
}

// EI counts as the end marker only as a word of its own, so EIx does not match.
inline bool is_image_end_follower(uint8_t c) {
    return is_pdf_whitespace(c) || is_pdf_delimiter(c);
}

} // namespace

// Returns in.size() when only white space and comments remain. The line end after a comment is
// left for the next pass of the loop.
size_t skip_content_space(ByteView in, size_t pos) {
    const size_t n = in.size();
    while (pos < n) {
        const uint8_t c = in[pos];
        if (is_content_space(c)) {
            ++pos;
        } else if (c == '%') {
            // A comment is whitespace to the standard; reading its words as operators would
            // invent content.
            while (pos < n && in[pos] != '\n' && in[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Case matters throughout, since pairs such as rg and RG set fill and stroke. Empty text, unknown
// words and BI all give Other; build() then keeps the text.
OperatorKind operator_kind(std::string_view text) {
    switch (text.size()) {
    case 1: return kSingle[static_cast<uint8_t>(text[0])];
    case 2: {
        const uint16_t w = word(text[0], text[1]);
        for (const auto& t : kTwo)
            if (t.w == w) return t.kind;
        return K::Other;
    }
    case 3:
        if (text == "scn") return K::SetFillColorN;
        if (text == "SCN") return K::SetStrokeColorN;
        if (text == "BMC") return K::BeginMarkedContent;
        if (text == "BDC") return K::BeginMarkedContentWithProperties;
        if (text == "EMC") return K::EndMarkedContent;
        return K::Other;
    default: return K::Other;
    }
}

size_t operator_limit() {
    // Relaxed order is enough because the limit is a lone value that no other data depends on.
    const size_t o = g_operator_limit_override.load(std::memory_order_relaxed);
    return o ? o : kDefaultOperatorLimit;
}

void set_operator_limit_override(size_t limit) {
    g_operator_limit_override.store(limit, std::memory_order_relaxed);
}

void warn_operator_limit() {
    // Built once for both the log and the violation record. The log call has to come first,
    // because the record then takes the string by move.
    std::string message =
        fmt::format("Content stream exceeded {} operators, truncating", operator_limit());
    if (log::enabled(log::Level::Warn)) log::warn(kParserTarget, "{}", message);
    record_spec_violation(SpecViolation{std::nullopt, std::move(message), "Annex C", 3});
}

// Returns a copy, so the operand list stays intact. Nothing is returned for a missing operand or
// one that is not a string, which differs from an empty string.
std::optional<Bytes> string_operand(std::span<const Object> operands, size_t index) {
    if (index >= operands.size()) return std::nullopt;
    if (const Bytes* s = operands[index].as_string()) return *s;
    return std::nullopt;
}

// Objects that are not numbers are left out and the later ones close up: [3 /x 2] gives {3, 2}.
// Use number_at() where the position matters.
std::vector<float> collect_numbers(std::span<const Object> objects) {
    std::vector<float> out;
    for (const Object& o : objects)
        if (auto n = o.as_number()) out.push_back(static_cast<float>(*n));
    return out;
}

// Elements that are neither strings nor numbers are dropped, so the result can be shorter than the
// input; the reservation is an upper bound.
std::vector<TextArrayElement> text_array_elements(std::span<const Object> elements) {
    std::vector<TextArrayElement> out;
    out.reserve(elements.size());
    for (const Object& o : elements) {
        if (const Bytes* s = o.as_string())
            out.push_back(TextArrayElement::make_text(*s));
        else if (auto n = o.as_number())
            out.push_back(TextArrayElement::make_offset(static_cast<float>(*n)));
    }
    return out;
}

ParseResult<Operator> parse_operator(ByteView input) {
    std::vector<Object> ops;
    return parse_operator_with(input, ops, nullptr);
}

ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints) {
    std::vector<Object> ops;
    return parse_operator_with(input, ops, hints);
}

// Passing the same list to successive calls reuses its storage. Each call clears it first, and
// afterwards it holds the operands of the operator just read, apart from those build() moved out.
ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints,
                                     std::vector<Object>& operands) {
    return parse_operator_with(input, operands, hints);
}

ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints,
                                     std::vector<Object>& operands, PathOperands paths) {
    return parse_operator_with(input, operands, hints, paths);
}

bool draws_path_only(OperatorKind kind) {
    // Depends on the enum numbering: MoveTo (33) to ClipEvenOdd (49) must stay an unbroken run of
    // path, painting and clipping kinds. A kind inserted in that range would lose its operands
    // when they are dropped.
    return (kind >= K::MoveTo && kind <= K::ClipEvenOdd) || kind == K::SetLineWidth;
}

// Both views must come from the same buffer. The result is held within 0 and content.size(), so it
// can serve as an index or an end position.
size_t failure_position(ByteView content, const ParseFailure& failure) {
    const uint8_t* at = failure.input.data();
    if (at < content.data()) return 0;
    return std::min(static_cast<size_t>(at - content.data()), content.size());
}

std::optional<size_t> ContentHints::find_image_end(ByteView data) {
    // Only data that runs to the end of the content tells about all later data.
    const bool to_the_end = data.data() + data.size() == content_.data() + content_.size();
    // no_image_end_from_ is the earliest start known to have no EI after it. If the search from
    // offset 500 failed, one from 800 is answered without a scan, while one from 200 scans again
    // and lowers the mark if it fails too. Without this, many unfinished images would each rescan
    // the rest of the content.
    if (to_the_end && no_image_end_from_ && data.data() >= no_image_end_from_) return std::nullopt;
    auto end = find_inline_image_end(data);
    if (!end && to_the_end && (!no_image_end_from_ || data.data() < no_image_end_from_))
        no_image_end_from_ = data.data();
    return end;
}

// Returns the index of the white space in front of EI, which is not part of the data; the image is
// the bytes before it. For "ab", a newline and EI the result is 2. An EI at the very end of the
// input needs no follower.
std::optional<size_t> find_inline_image_end(ByteView data) {
    const size_t n = data.size();
    for (size_t i = 0; i + 2 < n; ++i) {
        if (!is_pdf_whitespace(data[i]) || data[i + 1] != 'E' || data[i + 2] != 'I') continue;
        if (i + 3 == n || is_image_end_follower(data[i + 3])) return i;
    }
    return std::nullopt;
}

ParseResult<Operator> parse_inline_image(ByteView input) {
    return parse_inline_image(input, nullptr);
}

// `input` starts right after BI. Keys and values are read in pairs until ID, then the data is cut
// at the end marker. The result's remaining view starts after EI.
ParseResult<Operator> parse_inline_image(ByteView input, ContentHints* hints) {
    UnclosedStrings* strings = hints ? &hints->strings : nullptr;
    Dictionary dict;
    ByteView in = input;
    for (;;) {
        size_t p = 0;
        while (p < in.size() && is_content_space(in[p])) ++p;
        in = in.subspan(p);
        if (in.empty()) return eof_failure(in);
        // ID is tested before a key is parsed. When the byte after it is not white space, the
        // bytes are read as a key instead.
        if (in.size() >= 2 && in[0] == 'I' && in[1] == 'D') {
            if (in.size() == 2) return eof_failure(in.subspan(2));
            const uint8_t after = in[2];
            if (is_pdf_whitespace(after)) {
                // One whitespace byte (or CR LF) separates ID from the data. Binary data may
                // itself begin with a space or newline, so only that one separator is skipped.
                size_t start = 2;
                // CR LF is tested first, because CR alone would otherwise match the next branch
                // and leave the LF at the head of the data. White space that is_content_space()
                // does not accept stays in the data, with start at 2.
                if (after == '\r' && in.size() > 3 && in[3] == '\n')
                    start = 4;
                else if (is_content_space(after))
                    start = 3;
                const ByteView data = in.subspan(start);
                auto end = hints ? hints->find_image_end(data) : find_inline_image_end(data);
                if (!end) return eof_failure(data);
                InlineImageValue img{
                    Box<Dictionary>(std::move(dict)),
                    Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*end))};
                // The three bytes passed over are the white space and EI. With end = 2, reading
                // goes on at index 5 of the data.
                return std::pair{data.subspan(*end + 3), Operator{K::InlineImage, std::move(img)}};
            }
        }
        auto key = parse_object(in, strings);
        if (!key) return std::unexpected(key.error());
        ByteView rest = key->first;
        size_t q = 0;
        while (q < rest.size() && is_content_space(rest[q])) ++q;
        auto value = parse_object(rest.subspan(q), strings);
        if (!value) return std::unexpected(value.error());
        // A pair whose key is not a name is read and dropped, so the following pairs stay aligned.
        if (const std::string* name = key->second.as_name())
            dict.insert(*name, std::move(value->second));
        in = value->first;
    }
}

std::vector<Operator> parse_content_stream(ByteView content) {
    bool limit_reached = false;
    return parse_content_stream(content, limit_reached);
}

namespace {

// The operands that gave a number payload, where they are numbers; the payload's own defaults
// elsewhere.
ExactNumbers exact_numbers(const Operator& op, std::span<const Object> operands) {
    // Operators without a number payload still yield an entry, which keeps the exact list in step
    // with the operator list.
    ExactNumbers exact{};
    const auto* numbers = std::get_if<Numbers>(&op.payload);
    if (!numbers) return exact;
    const size_t count = static_cast<size_t>(number_count(op.kind));
    for (size_t i = 0; i < count && i < exact.size(); ++i) {
        const auto n = i < operands.size() ? operands[i].as_number() : std::nullopt;
        // An operand of 0.1 keeps its double value here, while the payload holds the nearest
        // float. A missing operand takes the default that build() stored.
        exact[i] = n ? *n : static_cast<double>(numbers->v[i]);
    }
    return exact;
}

// Declared ahead because the overloads below call it; the definition needs each_operator(), which
// follows them.
std::vector<Operator> parse_stream(ByteView content, bool& limit_reached,
                                   std::vector<ExactNumbers>* exact);

} // namespace

std::vector<Operator> parse_content_stream(ByteView content, bool& limit_reached) {
    return parse_stream(content, limit_reached, nullptr);
}

std::vector<Operator> parse_content_stream(ByteView content, bool& limit_reached,
                                           std::vector<ExactNumbers>& exact) {
    // After the call, entry i belongs to operator i of the result, so leftovers from an earlier
    // parse have to go.
    exact.clear();
    return parse_stream(content, limit_reached, &exact);
}

namespace {

// Hands each operator of the stream in order to `take` (with the operands it was parsed from)
// until `take` answers false or the operator limit is reached.
template <class Take> void each_operator(ByteView content, bool& limit_reached, Take&& take) {
    limit_reached = false;
    size_t count = 0;
    std::vector<Object> ops;
    uint32_t failures = 0;
    size_t pos = 0;
    const size_t n = content.size();
    // One set of hints serves the whole stream, so what one failed search finds out spares later
    // ones.
    ContentHints hints(content);
    RecoveryBudget budget(n);
    for (;;) {
        pos = skip_content_space(content, pos);
        if (pos >= n) break;
        // Checked after white space is skipped, so a stream with exactly the permitted number of
        // operators and only blanks or comments behind them is not reported as cut short.
        if (count >= operator_limit()) {
            limit_reached = true;
            warn_operator_limit();
            break;
        }
        auto r = parse_operator_with(content.subspan(pos), ops, &hints);
        if (r) {
            ++count;
            // Only an unbroken run of errors ends the scan; one good operator starts the count
            // again.
            failures = 0;
            // The remaining view lies inside `content`, so the pointer difference is the next
            // position.
            pos = static_cast<size_t>(r->first.data() - content.data());
            if (!take(std::move(r->second), ops)) break;
            continue;
        }
        // Giving up keeps everything already handed to `take`, and limit_reached stays false.
        if (++failures >= kMaxConsecutiveErrors) {
            log::warn(
                kParserTarget,
                "Content stream had {} consecutive parse errors, bailing out ({} bytes remaining)",
                kMaxConsecutiveErrors, n - pos);
            break;
        }
        pos = budget.resume(pos, failure_position(content, r.error()));
    }
}

std::vector<Operator> parse_stream(ByteView content, bool& limit_reached,
                                   std::vector<ExactNumbers>* exact) {
    std::vector<Operator> out;
    // Reserves for one operator per 20 bytes, so 1,000 bytes give room for 50. The cap of 100,000
    // limits what a huge stream can claim up front; the vector still grows past it.
    if (content.size() >= 20) out.reserve(std::min<size_t>(content.size() / 20, 100'000));
    each_operator(content, limit_reached, [&](Operator&& op, std::span<const Object> ops) {
        // Number payloads never move their operands out, so `ops` still holds them.
        if (exact) exact->push_back(exact_numbers(op, ops));
        // Comes after exact_numbers(), which reads the payload that this move takes away.
        out.push_back(std::move(op));
        return true;
    });
    return out;
}

} // namespace

// Stops at the first operator that `wanted` accepts, so the rest of the stream is not parsed.
// False can also mean that the scan ended early, at the operator limit or after too many errors in
// a row.
bool any_content_operator(ByteView content, FunctionRef<bool(const Operator&)> wanted) {
    bool limit_reached = false;
    bool found = false;
    each_operator(content, limit_reached, [&](Operator&& op, std::span<const Object>) {
        found = wanted(op);
        return !found;
    });
    return found;
}

} // namespace pdf_kiln::content
