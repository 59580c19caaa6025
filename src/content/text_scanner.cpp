#include "content/text_scanner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "../parser.hpp"
#include "content/parser.hpp"
#include "lexer.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::content {

namespace {

using K = OperatorKind;

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (auto& c : t) c = kClassStray;
    for (int c : {0, 9, 10, 12, 13, 32, int{'+'}, int{'-'}, int{'.'}})
        t[static_cast<size_t>(c)] = kClassPass;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kClassPass;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = kClassOperator;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = kClassOperator;
    t['"'] = t['\''] = t['*'] = kClassOperator;
    t['('] = kClassLiteral;
    t['<'] = kClassAngle;
    t['['] = kClassArray;
    t['/'] = kClassName;
    t['%'] = kClassComment;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = make_classes();

constexpr std::array<int8_t, 256> make_hex_digit_values() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = 0; c < 10; ++c) t[size_t('0' + c)] = int8_t(c);
    for (int c = 0; c < 6; ++c) t[size_t('a' + c)] = t[size_t('A' + c)] = int8_t(10 + c);
    return t;
}
constexpr std::array<int8_t, 256> kHexDigitValues = make_hex_digit_values();

// The most bytes the digits between `open` (the `<`) and `close` (the `>`) decode to: one per
// two digits, an odd last digit included.
size_t hex_room(const uint8_t* open, const uint8_t* close) {
    return size_t(close - open) / 2;
}

// Decodes the hex digits in [first, close) into `out`, which has hex_room bytes; white space
// and stray bytes are passed over, and an odd last digit stands for its high half. Returns the
// number of bytes written.
size_t decode_hex_digits(const uint8_t* first, const uint8_t* close, uint8_t* out) {
    uint8_t* const start = out;
    const uint8_t* q = first;
    // Pairs of digits, the usual case, a pair at a time; the rest digit by digit.
    while (close - q >= 2) {
        const int h = kHexDigitValues[q[0]];
        const int l = kHexDigitValues[q[1]];
        if ((h | l) < 0) break;
        *out++ = static_cast<uint8_t>(h << 4 | l);
        q += 2;
    }
    int high = -1;
    for (; q != close; ++q) {
        const int v = kHexDigitValues[*q];
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            *out++ = static_cast<uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) *out++ = static_cast<uint8_t>(high << 4);
    return size_t(out - start);
}

// The `>` that closes the hex string opening at `open`; null when none does.
const uint8_t* hex_close(ByteView b, size_t open, UnclosedStrings* strings) {
    if (strings && strings->hex_never_closes(b.data() + open)) return nullptr;
    return static_cast<const uint8_t*>(std::memchr(b.data() + open, '>', b.size() - open));
}

// The bytes of a literal string that do not stand for themselves: escapes and parentheses.
constexpr std::array<bool, 256> make_literal_special() {
    std::array<bool, 256> t{};
    t['\\'] = t['('] = t[')'] = true;
    return t;
}
constexpr std::array<bool, 256> kLiteralSpecial = make_literal_special();

// The `)` that closes the literal string opening at `open` when the string holds neither an
// escape nor a nested parenthesis, so that its bytes are the bytes between; nothing otherwise
// (scan_literal_string then reads it, or finds it unclosed).
std::optional<size_t> plain_literal_close(ByteView b, size_t open, const UnclosedStrings* strings) {
    if (strings && strings->literal_never_closes(b.data() + open)) return std::nullopt;
    for (size_t i = open + 1; i < b.size(); ++i) {
        const uint8_t c = b[i];
        if (!kLiteralSpecial[c]) continue;
        if (c == ')') return i;
        break; // an escape or a nested parenthesis
    }
    return std::nullopt;
}

constexpr bool is_text_space(uint8_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
constexpr float kFloatMax = std::numeric_limits<float>::max();

// 1: the operator chooses a fill colour space (and a colour in it); 2: it sets a colour in the
// current fill space; 0: neither.
int fill_colour_kind(std::string_view t) {
    if (t == "g" || t == "rg" || t == "k" || t == "cs") return 1;
    if (t == "sc" || t == "scn") return 2;
    return 0;
}

bool is_single_graphics_only(uint8_t c) {
    switch (c) {
    case 'B':
    case 'F':
    case 'G':
    case 'J':
    case 'K':
    case 'M':
    case 'S':
    case 'W':
    case 'b':
    case 'c':
    case 'd':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'n':
    case 's':
    case 'v':
    case 'w':
    case 'y': return true;
    default: return false;
    }
}

constexpr std::array<bool, 256> make_operator_chars() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] = is_operator_char(static_cast<uint8_t>(c));
    return t;
}
constexpr std::array<bool, 256> kOperatorChars = make_operator_chars();

size_t operator_text_end(ByteView b, size_t pos) {
    while (pos < b.size() && kOperatorChars[b[pos]]) ++pos;
    return pos;
}

bool is_operand_keyword(std::string_view t) {
    return t == "true" || t == "null" || t == "false";
}

// --- Operand slots of parse_operand_stack -------------------------------------------------

struct Slot {
    enum class Kind : uint8_t { Empty, Number, String, Name, Array };
    Kind kind = Kind::Empty;
    float number = 0.0f;
    Bytes bytes;      // String
    std::string name; // Name
    std::vector<TextArrayElement> array;
};

struct Slots {
    std::array<Slot, 8> s;
    size_t n = 0;
    // Room of shown strings and text arrays that the consumer handed back, for the next ones.
    Bytes spare_bytes;
    std::vector<TextArrayElement> spare_array;
    Bytes scratch; // escaped strings of text arrays, decoded before they go to their element

    // Keeps the room of `op`'s string or array, which the next operator would otherwise drop.
    void take_back(Operator& op) {
        if (auto* a = std::get_if<TextArray>(&op.payload)) {
            if (a->elements.capacity() > spare_array.capacity()) spare_array.swap(a->elements);
        } else if (auto* t = std::get_if<TextValue>(&op.payload)) {
            if (t->text.capacity() > spare_bytes.capacity()) spare_bytes.swap(t->text);
        }
    }
    Bytes& bytes_of(Slot& slot) {
        if (slot.bytes.capacity() == 0) slot.bytes.swap(spare_bytes);
        return slot.bytes;
    }
    std::vector<TextArrayElement>& array_of(Slot& slot) {
        if (slot.array.capacity() == 0) slot.array.swap(spare_array);
        slot.array.clear(); // what an earlier operator left
        return slot.array;
    }

    Slot* next() { return n < s.size() ? &s[n++] : nullptr; }
    float number(size_t i, float def) const {
        return i < n && s[i].kind == Slot::Kind::Number ? s[i].number : def;
    }
    Bytes text(size_t i) {
        return i < n && s[i].kind == Slot::Kind::String ? std::move(s[i].bytes) : Bytes{};
    }
    std::string name(size_t i, std::string_view def) {
        return i < n && s[i].kind == Slot::Kind::Name ? std::move(s[i].name) : std::string(def);
    }
    uint8_t clamped_byte(size_t i) const {
        const float v = number(i, 0.0f);
        if (!(v > 0.0f)) return 0;
        return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
    }
    std::vector<float> numbers() const {
        std::vector<float> out;
        for (size_t i = 0; i < n; ++i)
            if (s[i].kind == Slot::Kind::Number) out.push_back(s[i].number);
        return out;
    }
};

// Powers of ten that doubles hold exactly. A decimal of at most 15 digits on either side of the
// point gathers into exact integers too, so one division gives the digit-by-digit result.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr size_t kExactDigits = 15;

// read_plain_number for any length, from the position after the sign.
size_t read_plain_magnitude(ByteView b, size_t p, double& value) {
    const size_t n = b.size();
    value = 0.0;
    while (p < n && is_digit(b[p])) {
        value = value * 10.0 + (b[p] - '0');
        ++p;
    }
    if (p < n && b[p] == '.') {
        ++p;
        double frac = 0.0;
        double scale = 1.0;
        while (p < n && is_digit(b[p])) {
            if (scale < 1e300) {
                frac = frac * 10.0 + (b[p] - '0');
                scale *= 10.0;
            }
            ++p;
        }
        value += frac / scale;
    }
    return p;
}

// sign? digits* ('.' digits*)? without exponent, accumulated in double precision: the whole
// digits one by one, the fraction's digits as one number divided once by its scale. A lone sign
// or dot reads as 0, as the object parser reads it. Up to 15 digits each side, the digits are
// gathered as integers, which gives the same doubles (both are exact there).
size_t read_plain_number(ByteView b, size_t p, float& out) {
    const uint8_t* const begin = b.data();
    const uint8_t* const end = begin + b.size();
    const uint8_t* q = begin + p;
    bool negative = false;
    if (q != end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    const uint8_t* const first = q;
    uint64_t whole = 0;
    while (q != end && is_digit(*q)) whole = whole * 10 + (*q++ - '0');
    double value = 0.0;
    bool exact = size_t(q - first) <= kExactDigits;
    if (exact) {
        value = static_cast<double>(whole);
        if (q != end && *q == '.') {
            const uint8_t* const frac_first = ++q;
            const uint8_t* const frac_end = size_t(end - q) > kExactDigits ? q + kExactDigits : end;
            uint64_t frac = 0;
            while (q != frac_end && is_digit(*q)) frac = frac * 10 + (*q++ - '0');
            if (q != end && is_digit(*q))
                exact = false;
            else
                value += static_cast<double>(frac) / kPow10[q - frac_first];
        }
    }
    size_t after = size_t(q - begin);
    if (!exact) after = read_plain_magnitude(b, size_t(first - begin), value);
    if (negative) value = -value;
    value = std::clamp(value, -static_cast<double>(kFloatMax), static_cast<double>(kFloatMax));
    out = static_cast<float>(value);
    return after;
}

std::string name_from_bytes(ByteView body) {
    if (!util::is_valid_utf8(body)) return {};
    const std::string_view text = as_text(body);
    return text.find('#') == std::string_view::npos ? std::string(text) : decode_name_escapes(text);
}

// The most elements a TJ array reserves room for before reading it.
constexpr size_t kReservedArrayElements = 256;

// A hex string of a TJ array, opening at `open`, decoded into its element in the one walk that
// looks for its `>`, while the bytes fit in the element itself (glyph codes mostly do); a longer
// string is measured to its `>` and decoded into room of its size. The position after the `>`,
// or nothing when no `>` follows.
std::optional<size_t> read_hex_element(ByteView b, size_t open, ContentHints* hints,
                                       InlineBytes& text) {
    constexpr size_t kRoom = InlineBytes::kInline;
    if (hints && !hints->hex_can_close(b.data() + open)) return std::nullopt;
    const uint8_t* const first = b.data() + open + 1;
    const uint8_t* const end = b.data() + b.size();
    uint8_t* const room = text.overwrite(kRoom); // the element's own bytes: no allocation
    size_t made = 0;
    int high = -1;
    const uint8_t* q = first;
    for (;;) {
        // Pairs of digits, the usual case, a pair at a time.
        while (high < 0 && end - q >= 2 && made < kRoom) {
            const int h = kHexDigitValues[q[0]];
            const int l = kHexDigitValues[q[1]];
            if ((h | l) < 0) break;
            room[made++] = static_cast<uint8_t>(h << 4 | l);
            q += 2;
        }
        if (q == end) return std::nullopt;
        const uint8_t c = *q++;
        if (c == '>') {
            if (high >= 0) {
                if (made == kRoom) break;
                room[made++] = static_cast<uint8_t>(high << 4);
            }
            text.shrink_to(made);
            return size_t(q - b.data());
        }
        const int v = kHexDigitValues[c];
        if (v < 0) continue; // white space and stray bytes are passed over
        if (high < 0) {
            high = v;
            continue;
        }
        if (made == kRoom) break;
        room[made++] = static_cast<uint8_t>(high << 4 | v);
        high = -1;
    }
    // Too long for the element.
    const auto* close = static_cast<const uint8_t*>(std::memchr(first, '>', size_t(end - first)));
    if (!close) return std::nullopt;
    uint8_t* const out = text.overwrite(hex_room(first - 1, close));
    text.shrink_to(decode_hex_digits(first, close, out));
    return size_t(close - b.data()) + 1;
}

std::optional<size_t> scan_literal_string_into(ByteView b, size_t open, UnclosedStrings* strings,
                                               Bytes& out);

// `[` of a TJ array: strings and numbers, whitespace skipped, everything else ignored.
std::optional<size_t> read_text_array(ByteView b, size_t p, std::vector<TextArrayElement>& out,
                                      ContentHints* hints, Bytes& scratch) {
    UnclosedStrings* strings = hints ? &hints->strings : nullptr;
    const size_t n = b.size();
    // Sized once, from the strings before the first `]`: an array alternates strings and
    // offsets, so it holds about two elements per string. (Half its bytes, as it was sized
    // before, asked for blocks several times too large, which the allocator serves slowly.)
    // A list that kept its room from an earlier array grows as it needs instead.
    const void* close = out.capacity() == 0 ? std::memchr(b.data() + p, ']', n - p) : nullptr;
    if (close) {
        size_t strings = 0;
        for (const uint8_t* q = b.data() + p; q != close; ++q) strings += *q == '(' || *q == '<';
        out.reserve(out.size() + std::min<size_t>(2 * strings + 1, kReservedArrayElements));
    }
    ++p; // [
    while (p < n) {
        const uint8_t c = b[p];
        if (c == ']') return p + 1;
        // Strings are read straight into their element, without a buffer of their own.
        if (c == '(') {
            if (const std::optional<size_t> close = plain_literal_close(b, p, strings)) {
                out.emplace_back().text.assign(b.subspan(p + 1, *close - p - 1));
                p = *close + 1;
                continue;
            }
            const std::optional<size_t> end = scan_literal_string_into(b, p, strings, scratch);
            if (!end) return std::nullopt;
            out.emplace_back().text.assign(scratch);
            p = *end;
        } else if (c == '<') {
            const std::optional<size_t> after =
                read_hex_element(b, p, hints, out.emplace_back().text);
            if (!after) return std::nullopt;
            p = *after;
        } else if (is_digit(c) || c == '.' ||
                   ((c == '+' || c == '-') && p + 1 < n &&
                    (is_digit(b[p + 1]) || b[p + 1] == '.'))) {
            float f = 0.0f;
            p = read_plain_number(b, p, f);
            out.push_back(TextArrayElement::make_offset(f));
        } else {
            ++p;
        }
    }
    return std::nullopt;
}

// The payload of `op` as a `T`, kept with its storage when `op` already holds one.
template <class T> T& reused_payload(Operator& op) {
    if (T* held = std::get_if<T>(&op.payload)) return *held;
    return op.payload.emplace<T>();
}

// Writes the operator `t` names, from the operands in `s`, into `out`; false (with `out` as it
// was) for operators the stack does not decode. A shown string or text array trades its
// storage with the slot it was read into, so that both keep their room for the next operators.
bool slot_operator(std::string_view t, Slots& s, Operator& out) {
    auto nums = [&](K k, std::initializer_list<float> defaults) {
        Numbers v;
        size_t i = 0;
        for (float d : defaults) {
            v.v[i] = s.number(i, d);
            ++i;
        }
        out.kind = k;
        out.payload = v;
        return true;
    };
    auto set = [&](K k, auto&& payload) {
        out.kind = k;
        out.payload = std::forward<decltype(payload)>(payload);
        return true;
    };
    auto text = [&](K k, size_t i) {
        Bytes& shown = reused_payload<TextValue>(out).text;
        if (i < s.n && s.s[i].kind == Slot::Kind::String)
            std::swap(shown, s.s[i].bytes);
        else
            shown.clear();
        out.kind = k;
        return true;
    };
    if (t.size() == 1) {
        switch (t[0]) {
        case '"':
            return set(K::NextLineShowSpacedText,
                       SpacedText{s.number(0, 0), s.number(1, 0), s.text(2)});
        case '\'': return text(K::NextLineShowText, 0);
        case 'q': return set(K::SaveState, NoPayload{});
        case 'Q': return set(K::RestoreState, NoPayload{});
        case 'G': return nums(K::SetStrokeGray, {0});
        case 'g': return nums(K::SetFillGray, {0});
        case 'K': return nums(K::SetStrokeCmyk, {0, 0, 0, 0});
        case 'k': return nums(K::SetFillCmyk, {0, 0, 0, 0});
        case 'w': return nums(K::SetLineWidth, {1});
        case 'i': return nums(K::SetFlatness, {0});
        case 'J': return set(K::SetLineCap, ByteValue{s.clamped_byte(0)});
        case 'j': return set(K::SetLineJoin, ByteValue{s.clamped_byte(0)});
        default: return false;
        }
    }
    if (t.size() == 3) {
        if (t != "SCN" && t != "scn") return false;
        ColorValue c{s.numbers(), std::nullopt};
        if (s.n > 0 && s.s[s.n - 1].kind == Slot::Kind::Name) c.pattern = s.s[s.n - 1].name;
        return set(t == "scn" ? K::SetFillColorN : K::SetStrokeColorN, std::move(c));
    }
    if (t.size() != 2) return false;
    if (t[0] == 'T') {
        switch (t[1]) {
        case '*': return set(K::NextLine, NoPayload{});
        case 'D': return nums(K::MoveTextSetLeading, {0, 0});
        case 'd': return nums(K::MoveTextPosition, {0, 0});
        case 'J': {
            std::vector<TextArrayElement>& elements = reused_payload<TextArray>(out).elements;
            if (s.n > 0 && s.s[0].kind == Slot::Kind::Array)
                std::swap(elements, s.s[0].array);
            else
                elements.clear();
            out.kind = K::ShowTextArray;
            return true;
        }
        case 'L': return nums(K::SetLeading, {0});
        case 'c': return nums(K::SetCharSpacing, {0});
        case 'f': {
            std::string name = s.name(0, "");
            return set(K::SetFont, FontValue{std::move(name), s.number(1, 12)});
        }
        case 'j': return text(K::ShowText, 0);
        case 'm': return nums(K::SetTextMatrix, {1, 0, 0, 1, 0, 0});
        case 'r': return set(K::SetTextRenderMode, ByteValue{s.clamped_byte(0)});
        case 's': return nums(K::SetTextRise, {0});
        case 'w': return nums(K::SetWordSpacing, {0});
        case 'z': return nums(K::SetHorizontalScaling, {100});
        default: return false;
        }
    }
    if (t == "BT") return set(K::BeginText, NoPayload{});
    if (t == "ET") return set(K::EndText, NoPayload{});
    if (t == "Do") return set(K::PaintXObject, NameValue{s.name(0, "")});
    if (t == "gs") return set(K::SetExtGState, NameValue{s.name(0, "")});
    if (t == "CS") return set(K::SetStrokeColorSpace, NameValue{s.name(0, "DeviceGray")});
    if (t == "cs") return set(K::SetFillColorSpace, NameValue{s.name(0, "DeviceGray")});
    if (t == "SC") return set(K::SetStrokeColor, ColorValue{s.numbers(), std::nullopt});
    if (t == "sc") return set(K::SetFillColor, ColorValue{s.numbers(), std::nullopt});
    if (t == "RG") return nums(K::SetStrokeRgb, {0, 0, 0});
    if (t == "rg") return nums(K::SetFillRgb, {0, 0, 0});
    if (t == "cm") return nums(K::ConcatMatrix, {1, 0, 0, 1, 0, 0});
    return false;
}

void warn_consecutive_errors(size_t remaining) {
    log::warn(kParserTarget,
              "Content stream had {} consecutive parse errors, bailing out ({} bytes remaining)",
              kMaxConsecutiveErrors, remaining);
}

size_t position_of(ByteView content, ByteView rest) {
    return static_cast<size_t>(rest.data() - content.data());
}

size_t skip_text_space(ByteView b, size_t p) {
    const size_t n = b.size();
    while (p < n) {
        if (is_text_space(b[p])) {
            ++p;
        } else if (b[p] == '%') {
            while (p < n && b[p] != '\n' && b[p] != '\r') ++p;
        } else {
            break;
        }
    }
    return p;
}

// The operators of a q block that turned out to matter, parsed from its start up to `end`.
// Returns false when `emit` asked to stop. The block is a buffer of its own for recovery: its
// strings close, or not, within it. `paths` tells whether path operators keep their operands:
// blocks that draw rules and table borders before their text hold mostly those.
template <class Emit>
bool reparse_block(ByteView content, size_t start, size_t end, std::vector<Object>& operands,
                   Emit&& emit, PathOperands paths) {
    const ByteView block = content.subspan(start, end - start);
    ContentHints hints(block);
    RecoveryBudget budget(block.size());
    size_t q = 0;
    while (q < block.size()) {
        auto r = parse_operator(block.subspan(q), &hints, operands, paths);
        if (r) {
            if (!emit(std::move(r->second))) return false;
            q = position_of(block, r->first);
        } else if (block.size() - q >= 2) {
            q = budget.resume(q, failure_position(block, r.error()));
        } else {
            break;
        }
    }
    return true;
}

// The fill colour operators a scan outcome carries, parsed and handed on in stream order.
template <class Emit>
bool emit_fill_colour(ByteView content, const ScanOutcome& out, ContentHints* hints,
                      std::vector<Object>& operands, Emit&& emit) {
    for (const ScanOutcome::Range& r : {out.fill_space, out.fill_value}) {
        if (r.empty()) continue;
        if (auto g = parse_operator(content.subspan(r.start), hints, operands))
            if (!emit(std::move(g->second))) return false;
    }
    return true;
}

} // namespace

uint8_t byte_class(uint8_t c) {
    return kClasses[c];
}

bool is_graphics_only_operator(std::string_view t) {
    switch (t.size()) {
    case 1: return is_single_graphics_only(static_cast<uint8_t>(t[0]));
    case 2:
        return t == "B*" || t == "W*" || t == "b*" || t == "f*" || t == "CS" || t == "RG" ||
               t == "SC" || t == "cs" || t == "re" || t == "rg" || t == "ri" || t == "sc" ||
               t == "sh";
    case 3: return t == "SCN" || t == "scn";
    default: return false;
    }
}

namespace {

// The string scanners writing into a buffer the caller reuses, so that the strings of a run
// of operators need no allocation each. The buffer's bytes are unspecified after a failure.
std::optional<size_t> scan_literal_string_into(ByteView b, size_t open, UnclosedStrings* strings,
                                               Bytes& out) {
    if (strings && strings->literal_never_closes(b.data() + open)) return std::nullopt;
    const size_t n = b.size();
    size_t p = open + 1;
    out.clear();
    int depth = 1;
    for (;;) {
        // Bytes that stand for themselves, a run at a time.
        size_t run = p;
        while (run < n && !kLiteralSpecial[b[run]]) ++run;
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(p),
                   b.begin() + static_cast<std::ptrdiff_t>(run));
        p = run;
        if (p >= n) break;
        const uint8_t c = b[p];
        if (c == '\\') {
            if (p + 1 >= n) break;
            const uint8_t e = b[p + 1];
            p += 2;
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '\r':
                if (p < n && b[p] == '\n') ++p;
                break;
            case '\n': break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned v = e - '0';
                    for (int k = 0; k < 2 && p < n && b[p] >= '0' && b[p] <= '7'; ++k, ++p)
                        v = v * 8 + (b[p] - '0');
                    out.push_back(static_cast<uint8_t>(v & 0xFF));
                } else {
                    out.push_back(e); // \( \) \\ and unknown escapes: the character itself
                }
                break;
            }
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (--depth == 0) { // )
            return p + 1;
        }
        out.push_back(c);
        ++p;
    }
    if (strings) strings->note_unclosed_literal();
    return std::nullopt;
}

std::optional<size_t> scan_hex_string_into(ByteView b, size_t open, UnclosedStrings* strings,
                                           Bytes& out) {
    // Sized once from the closing bracket: shown text is mostly short hex strings, and growing
    // each one byte by byte cost more allocations than the decoding itself.
    const uint8_t* const close = hex_close(b, open, strings);
    if (!close) return std::nullopt;
    // At most one byte per two digits, an odd last digit included.
    out.resize(hex_room(b.data() + open, close));
    out.resize(decode_hex_digits(b.data() + open + 1, close, out.data()));
    return size_t(close - b.data()) + 1;
}

} // namespace

std::optional<std::pair<Bytes, size_t>> scan_literal_string(ByteView b, size_t open,
                                                            UnclosedStrings* strings) {
    Bytes out;
    const std::optional<size_t> end = scan_literal_string_into(b, open, strings, out);
    if (!end) return std::nullopt;
    return std::pair{std::move(out), *end};
}

std::optional<std::pair<Bytes, size_t>> scan_hex_string(ByteView b, size_t open,
                                                        UnclosedStrings* strings) {
    Bytes out;
    const std::optional<size_t> end = scan_hex_string_into(b, open, strings, out);
    if (!end) return std::nullopt;
    return std::pair{std::move(out), *end};
}

namespace {

// Reads the number in the general float form (sign, digits, point, exponent) that starts at
// `pos`, leaving `pos` after it; nothing when no such number starts there. What follows is the
// caller's.
std::optional<float> read_float(std::string_view s, size_t& pos) {
    // Up to this many digits the mantissa cannot overflow 64 bits.
    constexpr size_t kMaxMantissaDigits = 19;
    const size_t n = s.size();
    size_t i = pos;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t mant = i;
    // The digits as one integer; it wraps past 19 digits, which the fast path below refuses.
    uint64_t mantissa = 0;
    while (i < n && is_digit(static_cast<uint8_t>(s[i])))
        mantissa = mantissa * 10 + static_cast<uint8_t>(s[i++] - '0');
    const size_t int_digits = i - mant;
    size_t frac_digits = 0;
    if (i < n && s[i] == '.') {
        const size_t frac = ++i;
        while (i < n && is_digit(static_cast<uint8_t>(s[i])))
            mantissa = mantissa * 10 + static_cast<uint8_t>(s[i++] - '0');
        frac_digits = i - frac;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool has_exp = false, exp_negative = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        size_t d = 0;
        while (i < n && is_digit(static_cast<uint8_t>(s[i]))) ++i, ++d;
        if (d == 0) return std::nullopt;
        has_exp = true;
    }
    double value = 0.0;
    std::optional<double> exact;
    if (!has_exp && int_digits + frac_digits <= kMaxMantissaDigits)
        exact = exact_decimal(mantissa, frac_digits);
    if (exact) {
        value = *exact;
    } else {
        const std::string_view body = s.substr(mant, i - mant);
        auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (ec == std::errc::result_out_of_range) {
            const bool nonzero_int =
                body.substr(0, int_digits).find_first_not_of('0') != std::string_view::npos;
            const bool overflow = has_exp ? !exp_negative : nonzero_int;
            value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (ec != std::errc() || ptr != body.data() + body.size()) {
            return std::nullopt;
        }
    }
    // Out-of-range magnitudes clamp to the largest float, as the object parser reads them.
    value = std::clamp(value, -static_cast<double>(kFloatMax), static_cast<double>(kFloatMax));
    pos = i;
    return static_cast<float>(negative ? -value : value);
}

} // namespace

std::optional<float> parse_float(std::string_view s) {
    size_t i = 0;
    auto value = read_float(s, i);
    if (!value || i != s.size()) return std::nullopt;
    return value;
}

std::optional<std::array<float, 6>> parse_number_run(ByteView text, int count) {
    const std::string_view s = as_text(text);
    std::array<float, 6> out{};
    const size_t n = s.size();
    size_t p = 0;
    for (int k = 0; k < count; ++k) {
        while (p < n && is_text_space(static_cast<uint8_t>(s[p]))) ++p;
        if (p >= n) return std::nullopt;
        // A piece runs to the next space and must be one number as a whole.
        auto f = read_float(s, p);
        if (!f || (p < n && !is_text_space(static_cast<uint8_t>(s[p])))) return std::nullopt;
        out[static_cast<size_t>(k)] = *f;
    }
    // The whole text must be UTF-8. The numbers read so far are ASCII, so only the rest needs a
    // look, and mostly it is ASCII too.
    const ByteView rest = text.subspan(p);
    if (std::any_of(rest.begin(), rest.end(), [](uint8_t c) { return c >= 0x80; }) &&
        !util::is_valid_utf8(rest))
        return std::nullopt;
    return out;
}

namespace {

enum NumberByte : uint8_t { kOther, kSpace, kDigit, kPoint, kSign };
constexpr auto kNumberBytes = [] {
    std::array<uint8_t, 256> t{};
    for (int c : {9, 10, 12, 13, 32}) t[static_cast<size_t>(c)] = kSpace;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = kDigit;
    t['.'] = kPoint;
    t['+'] = t['-'] = kSign;
    return t;
}();

} // namespace

bool number_run_reads(ByteView text, int count) {
    // Up to this many digits read_float takes the exact division, which always gives a value.
    constexpr size_t kMaxSureDigits = 15;
    const uint8_t* p = text.data();
    const uint8_t* const end = p + text.size();
    for (int k = 0; k < count; ++k) {
        while (p < end && kNumberBytes[*p] == kSpace) ++p;
        if (p == end) return false;
        if (kNumberBytes[*p] == kSign) ++p;
        const uint8_t* const start = p;
        while (p < end && kNumberBytes[*p] == kDigit) ++p;
        size_t digits = size_t(p - start);
        if (p < end && *p == '.') {
            const uint8_t* const frac = ++p;
            while (p < end && kNumberBytes[*p] == kDigit) ++p;
            digits += size_t(p - frac);
        }
        if (digits == 0 || digits > kMaxSureDigits) return false;
        if (p < end && kNumberBytes[*p] != kSpace) return false;
    }
    return std::none_of(p, end, [](uint8_t c) { return c >= 0x80; });
}

std::optional<size_t> ConstructSkipper::literal(size_t open) {
    UnclosedStrings* strings = hints_ ? &hints_->strings : nullptr;
    if (strings && strings->literal_never_closes(b_.data() + open)) return fail(open);
    int depth = 0;
    for (size_t p = open; p < b_.size(); ++p) {
        const uint8_t c = b_[p];
        if (c == '\\') {
            ++p;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return p + 1;
        }
    }
    if (strings) strings->note_unclosed_literal();
    return fail(open);
}

std::optional<size_t> ConstructSkipper::hex(size_t open) {
    if (hints_ && hints_->strings.hex_never_closes(b_.data() + open)) return fail(open);
    for (size_t p = open + 1; p < b_.size(); ++p)
        if (b_[p] == '>') return p + 1;
    return fail(open);
}

std::optional<size_t> ConstructSkipper::operand_word(size_t at) {
    size_t end = at;
    while (end < b_.size() && is_operator_char(b_[end])) ++end;
    const std::string_view word = as_text(b_.subspan(at, end - at));
    if (is_operand_keyword(word) || word == "R") return end;
    return fail(at);
}

std::optional<size_t> ConstructSkipper::dictionary(size_t open) {
    int depth = 0;
    size_t p = open;
    const size_t n = b_.size();
    while (p < n) {
        const uint8_t c = b_[p];
        std::optional<size_t> next;
        if (c == '<' && p + 1 < n && b_[p + 1] == '<') {
            if (++depth > kMaxObjectNesting) return fail(p);
            next = p + 2;
        } else if (c == '>' && p + 1 < n && b_[p + 1] == '>') {
            if (--depth == 0) return p + 2;
            next = p + 2;
        } else if (c == '(') {
            next = literal(p);
        } else if (c == '<') {
            next = hex(p);
        } else if (c == '/') {
            next = skip_name_body(b_, p + 1);
        } else if (c == '%') {
            next = p;
            while (*next < n && b_[*next] != '\n' && b_[*next] != '\r') ++*next;
        } else if (kClasses[c] == kClassOperator) {
            next = operand_word(p);
        } else {
            next = p + 1;
        }
        if (!next) return std::nullopt;
        p = *next;
    }
    return fail(n);
}

std::optional<size_t> ConstructSkipper::array(size_t open) {
    int depth = 0;
    size_t p = open;
    const size_t n = b_.size();
    while (p < n) {
        const uint8_t c = b_[p];
        std::optional<size_t> next;
        if (c == '[') {
            if (++depth > kMaxObjectNesting) return fail(p);
            next = p + 1;
        } else if (c == ']') {
            if (--depth == 0) return p + 1;
            next = p + 1;
        } else if (c == '(') {
            next = literal(p);
        } else if (c == '<') {
            next = construct(p);
        } else if (c == '/') {
            next = skip_name_body(b_, p + 1);
        } else if (c == '%') {
            next = p;
            while (*next < n && b_[*next] != '\n' && b_[*next] != '\r') ++*next;
        } else if (kClasses[c] == kClassOperator) {
            next = operand_word(p);
        } else {
            next = p + 1;
        }
        if (!next) return std::nullopt;
        p = *next;
    }
    return fail(n);
}

std::optional<size_t> ConstructSkipper::construct(size_t open) {
    switch (b_[open]) {
    case '(': return literal(open);
    case '[': return array(open);
    default: return open + 1 < b_.size() && b_[open + 1] == '<' ? dictionary(open) : hex(open);
    }
}

std::optional<size_t> skip_literal_string(ByteView b, size_t open) {
    return ConstructSkipper(b, nullptr).literal(open);
}

std::optional<size_t> skip_hex_string(ByteView b, size_t open) {
    return ConstructSkipper(b, nullptr).hex(open);
}

std::optional<size_t> skip_dictionary(ByteView b, size_t open) {
    return ConstructSkipper(b, nullptr).dictionary(open);
}

std::optional<size_t> skip_array(ByteView b, size_t open) {
    return ConstructSkipper(b, nullptr).array(open);
}

std::optional<size_t> skip_construct(ByteView b, size_t open) {
    return ConstructSkipper(b, nullptr).construct(open);
}

size_t skip_name_body(ByteView b, size_t p) {
    while (p < b.size() && !is_name_terminator(b[p])) ++p;
    return p;
}

ScanOutcome scan_to_operator(ByteView content, size_t start, uint32_t& errors,
                             ConstructSkipper* skipper, RecoveryBudget* budget) {
    using Kind = ScanOutcome::Kind;
    std::optional<ConstructSkipper> own;
    if (!skipper) skipper = &own.emplace(content, nullptr);
    const size_t n = content.size();
    size_t pos = start;
    size_t operand_start = start;
    size_t block_start = start;
    uint32_t depth = 0;
    // Colour set at this level stays in effect for the text after it; colour set inside a
    // q block ends at its Q, unless the block is read again whole.
    ScanOutcome::Range fill_space, fill_value;
    const auto note_fill = [&](std::string_view text, size_t end) {
        if (depth != 0) return;
        const int kind = fill_colour_kind(text);
        if (kind == 1) {
            fill_space = {operand_start, end};
            fill_value = {};
        } else if (kind == 2) {
            fill_value = {operand_start, end};
        }
    };
    const auto with_fill = [&](Kind kind, std::optional<Operator> op, size_t first, size_t second) {
        return ScanOutcome{kind, std::move(op), first, second, fill_space, fill_value};
    };
    while (pos < n) {
        const uint8_t c = content[pos];
        const uint8_t cls = kClasses[c];
        if (cls == kClassPass) {
            // Numbers and white space, most of the bytes of path content: a run at a time.
            do ++pos;
            while (pos < n && kClasses[content[pos]] == kClassPass);
            continue;
        }
        switch (cls) {
        case kClassName:
            pos = skip_name_body(content, pos + 1);
            errors = 0;
            continue;
        case kClassComment:
            while (pos < n && content[pos] != '\n' && content[pos] != '\r') ++pos;
            errors = 0;
            continue;
        case kClassLiteral:
        case kClassAngle:
        case kClassArray: {
            const std::optional<size_t> end = skipper->construct(pos);
            if (end) {
                pos = *end;
                errors = 0;
                continue;
            }
            ++errors;
            pos = budget ? budget->resume(pos, skipper->failed_at()) : pos + 1;
            break;
        }
        case kClassStray:
            ++errors;
            ++pos;
            break;
        default: { // operator
            const bool joined = pos + 1 < n && kClasses[content[pos + 1]] == kClassOperator;
            if (!joined && is_single_graphics_only(c)) {
                if (c == 'g' || c == 'k') note_fill(as_text(content.subspan(pos, 1)), pos + 1);
                operand_start = ++pos;
                errors = 0;
                continue;
            }
            const size_t end = operator_text_end(content, pos);
            const std::string_view text = as_text(content.subspan(pos, end - pos));
            if (is_operand_keyword(text)) {
                pos = end;
                continue;
            }
            errors = 0;
            if (text == "Q") {
                if (depth == 0)
                    return with_fill(Kind::Ready, Operator::simple(K::RestoreState), end, 0);
                --depth;
                pos = operand_start = end;
                continue;
            }
            if (text == "q") {
                if (depth == 0) block_start = operand_start;
                ++depth;
                pos = operand_start = end;
                continue;
            }
            if (depth == 0) {
                if (text == "BI") return with_fill(Kind::InlineImageStart, std::nullopt, end, 0);
                if (text == "BT") return with_fill(Kind::TextStart, std::nullopt, end, 0);
                if (text == "cm") {
                    if (auto v = parse_number_run(
                            content.subspan(operand_start, pos - operand_start), 6))
                        return with_fill(Kind::Ready, Operator{K::ConcatMatrix, Numbers{*v}}, end,
                                         0);
                    return with_fill(Kind::ParseHere, std::nullopt, operand_start, end);
                }
                if (!is_graphics_only_operator(text))
                    return with_fill(Kind::ParseHere, std::nullopt, operand_start, end);
                note_fill(text, end);
            } else if (text != "cm" && text != "gs" && !is_graphics_only_operator(text)) {
                return with_fill(Kind::ReparseBlock, std::nullopt, block_start, operand_start);
            }
            pos = operand_start = end;
            continue;
        }
        }
        if (errors >= kMaxConsecutiveErrors)
            return with_fill(Kind::TooManyErrors, std::nullopt, pos, 0);
    }
    return with_fill(Kind::End, std::nullopt, 0, 0);
}

namespace {

// parse_operand_stack with the caller's slots and operator, which a run over a whole content
// reuses: eight slots made and dropped per operator cost more than reading most operators, and
// the strings and text arrays keep their room from one operator to the next. Each operator
// starts with no slot in use; a slot in use is written fresh, its kind telling which member
// holds the operand. Returns the position after the operator, which is then in `out`.
std::optional<size_t> parse_operand_stack_into(ByteView b, size_t pos, ContentHints* hints,
                                               Slots& slots, Operator& out) {
    UnclosedStrings* strings = hints ? &hints->strings : nullptr;
    slots.n = 0;
    const size_t n = b.size();
    size_t p = pos;
    for (;;) {
        while (p < n && is_pdf_whitespace(b[p])) ++p;
        if (p >= n) return std::nullopt;
        const uint8_t c = b[p];
        Slot* slot = slots.next();
        // More operands than slots: the general parser keeps the ones that matter (the last
        // of them names the pattern of scn).
        if (!slot && kClasses[c] != kClassOperator) return std::nullopt;
        // A slot is written once, fresh: only its kind and the member of that kind are set.
        // Numbers first: most operands are.
        if (is_digit(c) || c == '.' || c == '+' || c == '-') {
            if ((c == '+' || c == '-') && !(p + 1 < n && (is_digit(b[p + 1]) || b[p + 1] == '.')))
                return std::nullopt;
            float f = 0.0f;
            p = read_plain_number(b, p, f);
            slot->kind = Slot::Kind::Number;
            slot->number = f;
        } else if (c == '(') {
            const std::optional<size_t> e =
                scan_literal_string_into(b, p, strings, slots.bytes_of(*slot));
            if (!e) return std::nullopt;
            slot->kind = Slot::Kind::String;
            p = *e;
        } else if (c == '<') {
            if (p + 1 < n && b[p + 1] == '<') return std::nullopt;
            const std::optional<size_t> e =
                scan_hex_string_into(b, p, strings, slots.bytes_of(*slot));
            if (!e) return std::nullopt;
            slot->kind = Slot::Kind::String;
            p = *e;
        } else if (c == '/') {
            const size_t e = skip_name_body(b, p + 1);
            slot->kind = Slot::Kind::Name;
            slot->name = name_from_bytes(b.subspan(p + 1, e - p - 1));
            p = e;
        } else if (c == '[') {
            auto e = read_text_array(b, p, slots.array_of(*slot), hints, slots.scratch);
            if (!e) return std::nullopt;
            slot->kind = Slot::Kind::Array;
            p = *e;
        } else if (kClasses[c] == kClassOperator) {
            if (slot) --slots.n; // no operand here after all
            const size_t end = operator_text_end(b, p);
            const std::string_view text = as_text(b.subspan(p, end - p));
            if (is_operand_keyword(text)) {
                p = end;
                continue;
            }
            if (!slot_operator(text, slots, out)) return std::nullopt;
            return end;
        } else {
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<std::pair<size_t, Operator>> parse_operand_stack(ByteView b, size_t pos,
                                                               ContentHints* hints) {
    Slots slots;
    Operator op;
    const std::optional<size_t> end = parse_operand_stack_into(b, pos, hints, slots, op);
    if (!end) return std::nullopt;
    return std::pair{*end, std::move(op)};
}

Status parse_region_streaming(ByteView content, OperatorCallback callback) {
    bool limit_reached = false;
    return parse_region_streaming(content, callback, limit_reached);
}

Status parse_region_streaming(ByteView content, OperatorCallback callback, bool& limit_reached) {
    using Kind = ScanOutcome::Kind;
    limit_reached = false;
    const size_t n = content.size();
    const size_t limit = operator_limit();
    size_t pos = 0;
    size_t handed = 0;
    uint32_t errors = 0;
    ContentHints hints(content);
    ConstructSkipper skipper(content, &hints);
    RecoveryBudget budget(n);
    std::vector<Object> operands; // the general parser's, reused
    Slots slots;                  // parse_operand_stack's, reused
    // The operator read inside text objects, reused: a consumer that leaves its payload in
    // place hands its strings' and arrays' room back to the next operator.
    Operator op;
    bool in_text = false;
    std::optional<PdfError> failure;
    auto emit = [&](Operator&& next) {
        if (handed >= limit) {
            limit_reached = true;
            return false;
        }
        ++handed;
        if (auto s = callback(std::move(next)); !s) {
            failure = std::move(s.error());
            return false;
        }
        return true;
    };
    for (;;) {
        pos = skip_text_space(content, pos);
        if (pos >= n) break;
        if (handed >= limit) {
            limit_reached = true;
            break;
        }
        if (in_text) {
            if (auto end = parse_operand_stack_into(content, pos, &hints, slots, op)) {
                pos = *end;
            } else if (auto g = parse_operator(content.subspan(pos), &hints, operands)) {
                op = std::move(g->second);
                pos = position_of(content, g->first);
            } else {
                if (++errors >= kMaxConsecutiveErrors) {
                    warn_consecutive_errors(n - pos);
                    break;
                }
                pos = budget.resume(pos, failure_position(content, g.error()));
                continue;
            }
            errors = 0;
            if (op.kind == K::EndText) in_text = false;
            if (!emit(std::move(op))) break;
            slots.take_back(op);
            continue;
        }
        ScanOutcome out = scan_to_operator(content, pos, errors, &skipper, &budget);
        bool go_on = true;
        if (!emit_fill_colour(content, out, &hints, operands, emit)) break;
        switch (out.kind) {
        case Kind::Ready:
            go_on = emit(std::move(*out.op));
            pos = out.first;
            break;
        case Kind::TextStart:
            go_on = emit(Operator::simple(K::BeginText));
            in_text = true;
            pos = out.first;
            break;
        case Kind::InlineImageStart: {
            auto img = parse_inline_image(content.subspan(out.first), &hints);
            pos = img ? position_of(content, img->first) : out.first;
            break;
        }
        case Kind::ParseHere:
            if (auto g = parse_operator(content.subspan(out.first), &hints, operands)) {
                go_on = emit(std::move(g->second));
                pos = position_of(content, g->first);
            } else {
                pos = out.second;
            }
            break;
        case Kind::ReparseBlock:
            go_on = reparse_block(content, out.first, out.second, operands, emit,
                                  PathOperands::Dropped);
            pos = out.second;
            break;
        case Kind::TooManyErrors:
            warn_consecutive_errors(n - out.first);
            return failure ? fail(std::move(*failure)) : Status{};
        case Kind::End: go_on = false; break;
        }
        if (!go_on) break;
    }
    if (failure) return fail(std::move(*failure));
    return {};
}

std::vector<Operator> parse_text_operators(ByteView content) {
    bool limit_reached = false;
    return parse_text_operators(content, limit_reached);
}

std::vector<Operator> parse_text_operators(ByteView content, bool& limit_reached) {
    using Kind = ScanOutcome::Kind;
    limit_reached = false;
    std::vector<Operator> out;
    if (content.size() >= 40) out.reserve(std::min<size_t>(content.size() / 40, 50'000));
    const size_t n = content.size();
    const size_t limit = operator_limit();
    size_t pos = 0;
    uint32_t errors = 0;
    ContentHints hints(content);
    ConstructSkipper skipper(content, &hints);
    RecoveryBudget budget(n);
    std::vector<Object> operands; // the general parser's, reused
    bool in_text = false;
    bool stop = false;
    auto append = [&](Operator op) {
        if (out.size() >= limit) {
            limit_reached = true;
            warn_operator_limit();
            stop = true;
            return false;
        }
        out.push_back(std::move(op));
        return true;
    };
    while (!stop) {
        pos = skip_content_space(content, pos);
        if (pos >= n) break;
        if (out.size() >= limit) {
            limit_reached = true;
            warn_operator_limit();
            break;
        }
        if (in_text) {
            auto g = parse_operator(content.subspan(pos), &hints, operands);
            if (!g) {
                if (++errors >= kMaxConsecutiveErrors) {
                    warn_consecutive_errors(n - pos);
                    break;
                }
                pos = budget.resume(pos, failure_position(content, g.error()));
                continue;
            }
            errors = 0;
            if (g->second.kind == K::EndText) in_text = false;
            pos = position_of(content, g->first);
            append(std::move(g->second));
            continue;
        }
        ScanOutcome o = scan_to_operator(content, pos, errors, &skipper, &budget);
        if (!emit_fill_colour(content, o, &hints, operands, append)) break;
        switch (o.kind) {
        case Kind::Ready:
            append(std::move(*o.op));
            pos = o.first;
            break;
        case Kind::TextStart:
            append(Operator::simple(K::BeginText));
            in_text = true;
            pos = o.first;
            break;
        case Kind::InlineImageStart: {
            auto img = parse_inline_image(content.subspan(o.first), &hints);
            pos = img ? position_of(content, img->first) : o.first;
            break;
        }
        case Kind::ParseHere:
            if (auto g = parse_operator(content.subspan(o.first), &hints, operands)) {
                append(std::move(g->second));
                pos = position_of(content, g->first);
            } else {
                pos = o.second;
            }
            break;
        case Kind::ReparseBlock:
            reparse_block(content, o.first, o.second, operands, append, PathOperands::Kept);
            pos = o.second;
            break;
        case Kind::TooManyErrors:
            warn_consecutive_errors(n - o.first);
            stop = true;
            break;
        case Kind::End: stop = true; break;
        }
    }
    return out;
}

} // namespace pdf_kiln::content
