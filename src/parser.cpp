#include "parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexer_number.hpp"
#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::parser";

std::unexpected<ParseFailure> failure(ByteView at, ParseFailureKind kind) {
    return std::unexpected(ParseFailure{at, kind});
}

// Characters of a bare word standing where a dictionary value should be (/Type Catalog).
inline bool is_bare_word_char(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
           c == '!' || c == '*' || c == '+' || c == '-' || c == '.' || c == '^' || c == '_' ||
           c == '~';
}

ParseResult<Object> parse_value(ByteView input, int depth, UnclosedStrings* strings);

// False when the bytes after an integer surely do not go on as "g R": the next token is not an
// unsigned integer (a real, a name, a delimiter...), or the token after it is not R. True
// leaves the question to the lexer.
bool may_continue_reference(ByteView rest) {
    ByteView in = skip_whitespace_and_comments(rest);
    if (in.empty()) return false;
    if (in[0] == '+' || in[0] == '-') return true; // rare: the lexer decides
    size_t i = 0;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    if (i == 0 || i > 18 || (i < in.size() && in[i] == '.')) return i > 18;
    in = skip_whitespace_and_comments(in.subspan(i));
    return !in.empty() && in[0] == 'R';
}

// After the object number of a reference: " g R" read straight from the bytes, as the lexer
// would read it, giving the generation and the input after R. Nothing when the bytes are not
// that plain form; the lexer decides then.
std::optional<std::pair<ByteView, uint32_t>> plain_reference_tail(ByteView rest) {
    auto regular = [](uint8_t c) { return !is_pdf_whitespace(c) && !is_pdf_delimiter(c); };
    ByteView in = skip_whitespace_and_comments(rest);
    size_t digits = 0;
    uint32_t gen = 0;
    while (digits < in.size() && digits < 10 && in[digits] >= '0' && in[digits] <= '9')
        gen = gen * 10 + static_cast<uint32_t>(in[digits++] - '0');
    if (digits == 0 || digits > 9 || digits == in.size() || regular(in[digits]))
        return std::nullopt;
    in = skip_whitespace_and_comments(in.subspan(digits));
    if (in.empty() || in[0] != 'R' || (in.size() > 1 && regular(in[1]))) return std::nullopt;
    return std::pair{in.subspan(1), gen};
}

// A whole reference "n g R" in its plain form (an object number of at most 9 digits), read as
// the lexer and object_from_token would read it; nothing for any other bytes.
std::optional<std::pair<ByteView, ObjectRef>> plain_reference(ByteView rest) {
    const ByteView in = skip_whitespace_and_comments(rest);
    size_t digits = 0;
    uint32_t number = 0;
    while (digits < in.size() && digits < 10 && in[digits] >= '0' && in[digits] <= '9')
        number = number * 10 + static_cast<uint32_t>(in[digits++] - '0');
    if (digits == 0 || digits > 9 || digits == in.size() || !is_name_terminator(in[digits]) ||
        in[digits] == '%')
        return std::nullopt;
    auto tail = plain_reference_tail(in.subspan(digits));
    if (!tail) return std::nullopt;
    return std::pair{tail->first, ObjectRef{number, static_cast<uint16_t>(tail->second)}};
}

std::optional<ByteView> skip_container(ByteView in, int limit = kMaxObjectNesting);
bool plain_number(ByteView in, ByteView& rest, Token& tok);
Object number_object(const Token& tok);
std::optional<ByteView> insert_plain_entry(Dictionary& dict, std::string& key, ByteView in);

// The key of a dictionary entry at `in` (past any white space) in its plain form: ASCII without
// escapes, ending at white space or a delimiter. Its text, as the lexer gives it, and the input
// after it; nothing for any other bytes, which the lexer reads.
std::optional<std::pair<std::string_view, ByteView>> plain_key(ByteView in) {
    if (in.empty() || in[0] != '/') return std::nullopt;
    size_t end = 1;
    while (end < in.size() && kPdfByteClass[in[end]] == 0 && in[end] != '#' && in[end] < 0x80)
        ++end;
    if (end == in.size() || kPdfByteClass[in[end]] == 0) return std::nullopt;
    return std::pair{as_text(in.subspan(1, end - 1)), in.subspan(end)};
}

// A number at `in` (past any white space) that the parser reads as a number on its own, not as
// the start of a reference: the number and the input after it.
std::optional<std::pair<ByteView, Object>> plain_lone_number(ByteView in) {
    ByteView rest;
    Token tok;
    if (in.empty() || !plain_number(in, rest, tok) ||
        (tok.kind == TokenKind::Integer && may_continue_reference(rest)))
        return std::nullopt;
    return std::pair{rest, number_object(tok)};
}

// An array this long may be far longer (the kids of a flat page tree): growing it by doubling
// would touch about twice its final memory, so room is reserved once for as many elements as
// the rest of its bytes can hold (each takes at least two). Reserving touches no memory.
constexpr size_t kLongArray = 1024;

void reserve_long_array(Array& items, ByteView array_start, ByteView rest) {
    const auto after = skip_container(array_start);
    if (!after || after->size() > rest.size()) return;
    items.reserve(items.size() + (rest.size() - after->size()) / 2 + 1);
}

// Builds the object that starts with `tok`; `rest` is the input after that token.
ParseResult<Object> object_from_token(Token tok, ByteView at, ByteView rest, int depth,
                                      UnclosedStrings* strings) {
    switch (tok.kind) {
    case TokenKind::Integer: {
        // n g R is a reference; anything else leaves the integer alone.
        if (!may_continue_reference(rest)) return std::pair{rest, Object::integer(tok.integer)};
        if (auto tail = plain_reference_tail(rest)) {
            const ObjectRef r{static_cast<uint32_t>(tok.integer),
                              static_cast<uint16_t>(tail->second)};
            return std::pair{tail->first, Object::reference(r)};
        }
        if (auto t2 = next_token(rest, strings); t2 && t2->second.kind == TokenKind::Integer) {
            if (auto t3 = next_token(t2->first, strings); t3 && t3->second.kind == TokenKind::R) {
                const ObjectRef r{static_cast<uint32_t>(tok.integer),
                                  static_cast<uint16_t>(t2->second.integer)};
                return std::pair{t3->first, Object::reference(r)};
            }
        }
        return std::pair{rest, Object::integer(tok.integer)};
    }
    case TokenKind::Real: return std::pair{rest, Object::real(tok.real)};
    case TokenKind::True: return std::pair{rest, Object::boolean(true)};
    case TokenKind::False: return std::pair{rest, Object::boolean(false)};
    case TokenKind::Null: return std::pair{rest, Object::null()};
    case TokenKind::LiteralString:
        return std::pair{rest, Object::string(decode_literal_string(tok.raw))};
    case TokenKind::HexString: return std::pair{rest, Object::string(decode_hex_string(tok.raw))};
    case TokenKind::Name: return std::pair{rest, Object::name(std::move(tok.name))};
    case TokenKind::ArrayStart: {
        if (depth >= kMaxObjectNesting) return failure(at, ParseFailureKind::TooLarge);
        Array items;
        ByteView cur = rest;
        for (;;) {
            if (items.size() == kLongArray) reserve_long_array(items, at, cur);
            // Arrays of references (page kids, annotations) are common and long: "n g R" in
            // its plain form is read without the lexer.
            if (auto ref = plain_reference(cur)) {
                items.push_back(Object::reference(ref->second));
                cur = ref->first;
                continue;
            }
            // So are arrays of numbers (widths, boxes, matrices).
            const ByteView at_item = skip_whitespace_and_comments(cur);
            if (!at_item.empty() && at_item[0] != ']' && at_item[0] != '/')
                if (auto number = plain_lone_number(at_item)) {
                    items.push_back(std::move(number->second));
                    cur = number->first;
                    continue;
                }
            auto t = next_token(cur, strings);
            if (!t) {
                // Input that ends exactly after an element closes the array.
                if (cur.empty()) break;
                return std::unexpected(t.error());
            }
            if (t->second.kind == TokenKind::ArrayEnd) {
                cur = t->first;
                break;
            }
            auto item = object_from_token(std::move(t->second), skip_whitespace_and_comments(cur),
                                          t->first, depth + 1, strings);
            if (!item) return std::unexpected(item.error());
            items.push_back(std::move(item->second));
            cur = item->first;
        }
        return std::pair{cur, Object::array(std::move(items))};
    }
    case TokenKind::DictStart: {
        if (depth >= kMaxObjectNesting) return failure(at, ParseFailureKind::TooLarge);
        Dictionary dict;
        ByteView cur = rest;
        for (;;) {
            // The usual entries (a plain key with a reference, a name, a number or a flat
            // array of numbers) are read straight from the bytes, as the lexer reads them.
            if (auto plain = plain_key(skip_whitespace_and_comments(cur))) {
                const ByteView after_key = plain->second;
                if (auto ref = plain_reference(after_key)) {
                    dict.insert(std::string(plain->first), Object::reference(ref->second));
                    cur = ref->first;
                    continue;
                }
                if (depth + 1 < kMaxObjectNesting) {
                    std::string key(plain->first);
                    if (auto next = insert_plain_entry(dict, key, after_key)) {
                        cur = *next;
                        continue;
                    }
                }
            }
            auto t = next_token(cur, strings);
            if (!t) {
                if (cur.empty()) break;
                return std::unexpected(t.error());
            }
            if (t->second.kind == TokenKind::DictEnd) {
                cur = t->first;
                break;
            }
            if (t->second.kind != TokenKind::Name)
                return failure(skip_whitespace_and_comments(cur), ParseFailureKind::Tag);
            std::string key = std::move(t->second.name);
            const ByteView after_key = t->first;
            auto value = parse_value(after_key, depth + 1, strings);
            if (value) {
                dict.insert(std::move(key), std::move(value->second));
                cur = value->first;
                continue;
            }
            // Nesting too deep fails as it does for arrays, whatever encloses it.
            if (value.error().kind == ParseFailureKind::TooLarge)
                return std::unexpected(value.error());
            // Not a value. A token here means the dictionary is broken; otherwise a bare word
            // such as /Type Catalog is read as the name it was meant to be.
            const ByteView at_value = skip_whitespace_and_comments(after_key);
            if (next_token(at_value, strings)) return failure(at_value, ParseFailureKind::Alt);
            size_t len = 0;
            while (len < at_value.size() && is_bare_word_char(at_value[len])) ++len;
            if (len == 0) return failure(at_value, ParseFailureKind::TakeWhile1);
            dict.insert(std::move(key), Object::name(std::string(as_text(at_value.first(len)))));
            cur = at_value.subspan(len);
        }
        if (auto t = next_token(cur, strings); t && t->second.kind == TokenKind::StreamStart)
            return parse_stream_body(t->first, std::move(dict));
        return std::pair{cur, Object::dictionary(std::move(dict))};
    }
    case TokenKind::ArrayEnd:
    case TokenKind::DictEnd:
    case TokenKind::ObjStart:
    case TokenKind::ObjEnd:
    case TokenKind::StreamStart:
    case TokenKind::StreamEnd:
    case TokenKind::R: return failure(at, ParseFailureKind::Tag);
    }
    return failure(at, ParseFailureKind::Tag);
}

ParseResult<Object> parse_value(ByteView input, int depth, UnclosedStrings* strings) {
    auto t = next_token(input, strings);
    if (!t) return std::unexpected(t.error());
    return object_from_token(std::move(t->second), skip_whitespace_and_comments(input), t->first,
                             depth, strings);
}

void report(std::string message, const char* section) {
    log::warn(kTarget, "{}", message);
    record_spec_violation(SpecViolation{std::nullopt, std::move(message), section, 0});
}

const void* find_endstream(ByteView data) {
    static constexpr std::string_view kw = "endstream";
    if (data.size() < kw.size()) return nullptr;
    return memmem(data.data(), data.size(), kw.data(), kw.size());
}

bool is_regular_byte(uint8_t c) {
    return !is_pdf_whitespace(c) && !is_pdf_delimiter(c);
}

// Steps over an array or a dictionary at the start of `in`: inside it only the balance matters,
// so every byte is looked at once, strings and comments being the only states.
// The bytes that matter to skip_container; every other byte is stepped over in a tight loop.
constexpr auto kContainerBytes = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view("[]<>()%{}")) t[static_cast<uint8_t>(c)] = true;
    return t;
}();

// The position of the first byte at or after `i` that matters to skip_container, or `n`. The
// long runs between them (the references of a kids or annotations array) are scanned sixteen
// bytes at a time where the processor allows.
[[gnu::always_inline]] inline size_t next_container_byte(const uint8_t* in, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const __m128i bit0 = _mm_set1_epi8(0x01);
    const __m128i bit1 = _mm_set1_epi8(0x02);
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i up = _mm_or_si128(v, bit5); // [ { and ] } differ only in bit 5
        __m128i hit = _mm_cmpeq_epi8(up, _mm_set1_epi8('{'));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(up, _mm_set1_epi8('}')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, bit0), _mm_set1_epi8(')')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, bit1), _mm_set1_epi8('>')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && !kContainerBytes[in[i]]) ++i;
    return i;
}

// Where the literal string opened at in[start] ends: past its balanced closing parenthesis, a
// backslash making the next byte ordinary, as the lexer reads it. Nothing when it never closes.
std::optional<size_t> literal_string_end(ByteView in, size_t start) {
    int parens = 1;
    size_t i = start + 1;
    for (; i < in.size() && parens > 0; ++i) {
        if (in[i] == '\\')
            ++i;
        else if (in[i] == '(')
            ++parens;
        else if (in[i] == ')')
            --parens;
    }
    if (parens > 0) return std::nullopt;
    return i;
}

// `limit` bounds how many containers may be open at once.
std::optional<ByteView> skip_container(ByteView in, int limit) {
    char closers[kMaxObjectNesting];
    limit = std::clamp(limit, 1, kMaxObjectNesting);
    int depth = 0;
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        i = next_container_byte(in.data(), i, n);
        if (i == n) break;
        const uint8_t c = in[i];
        switch (c) {
        case '[':
            if (depth == limit) return std::nullopt;
            closers[depth++] = ']';
            ++i;
            break;
        case '<':
            if (i + 1 < n && in[i + 1] == '<') {
                if (depth == limit) return std::nullopt;
                closers[depth++] = '>';
                i += 2;
            } else {
                const void* close = std::memchr(in.data() + i + 1, '>', n - i - 1);
                if (!close) return std::nullopt;
                i = static_cast<size_t>(static_cast<const uint8_t*>(close) - in.data()) + 1;
            }
            break;
        case ']':
        case '>':
            if (depth == 0 || closers[depth - 1] != static_cast<char>(c)) return std::nullopt;
            if (c == '>' && (i + 1 >= n || in[i + 1] != '>')) return std::nullopt;
            i += c == '>' ? 2 : 1;
            if (--depth == 0) return in.subspan(i);
            break;
        case '(': {
            const auto end = literal_string_end(in, i);
            if (!end) return std::nullopt;
            i = *end;
            break;
        }
        case '%':
            while (i < n && in[i] != '\n' && in[i] != '\r') ++i;
            break;
        case ')':
        case '{':
        case '}': return std::nullopt;
        default: ++i; break;
        }
    }
    return std::nullopt;
}

// skip_whitespace_and_comments for the reading of a subset, where keys and values are mostly
// separated by a blank or two or by nothing: the whitespace is stepped over in line, and only a
// comment calls out.
[[gnu::always_inline]] inline ByteView skip_blanks(ByteView in) {
    size_t i = 0;
    while (i < in.size() && is_pdf_whitespace(in[i])) ++i;
    if (i < in.size() && in[i] == '%') return skip_whitespace_and_comments(in.subspan(i));
    return in.subspan(i);
}

// Steps over one token, or one balanced array, dictionary or string, without building it.
// Nothing when the bytes are not something the full parser reads as a value in the same place.
// `in` starts at the value, past any whitespace.
std::optional<ByteView> skip_value_here(ByteView in, int depth) {
    if (in.empty() || depth >= kMaxObjectNesting) return std::nullopt;
    const uint8_t c = in[0];
    if (c == '(') {
        // A string that never closes is left to the full parser.
        const auto end = literal_string_end(in, 0);
        if (!end) return std::nullopt;
        return in.subspan(*end);
    }
    if (c == '<' && (in.size() < 2 || in[1] != '<')) {
        auto t = next_token(in);
        if (!t) return std::nullopt;
        return t->first;
    }
    if (c == '/') {
        size_t end = 1;
        while (end < in.size() && !is_name_terminator(in[end])) ++end;
        return in.subspan(end);
    }
    // The full parser refuses a container nested kMaxObjectNesting deep: one that starts at
    // `depth` may hold that many levels fewer.
    if (c == '[') {
        // A flat array (a box, a colour, a border) holds none of the bytes that matter to
        // skip_container before its close.
        const size_t close = next_container_byte(in.data(), 1, in.size());
        if (close < in.size() && in[close] == ']') return in.subspan(close + 1);
    }
    if (c == '[' || c == '<') return skip_container(in, kMaxObjectNesting - depth);
    // A word: a number or a keyword. Anything unusual is left to the full parser.
    size_t end = 0;
    while (end < in.size() && is_regular_byte(in[end])) ++end;
    if (end == 0) return std::nullopt;
    const std::string_view word = as_text(in.first(end));
    bool numeric = true;
    int dots = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        const char ch = word[i];
        if (ch == '.')
            ++dots;
        else if (!((ch >= '0' && ch <= '9') || ((ch == '+' || ch == '-') && i == 0)))
            numeric = false;
    }
    if (numeric && dots <= 1) return in.subspan(end);
    if (word == "true" || word == "false" || word == "null" || word == "R") return in.subspan(end);
    return std::nullopt;
}

// A dictionary value of the subset at `depth` (1 for the entries of the top dictionary): like
// skip_value_here, but "n g R" counts as one.
std::optional<ByteView> skip_entry_value(ByteView in, int depth) {
    // A name, an array, a dictionary or a string can never be the start of a reference.
    in = skip_blanks(in);
    if (!in.empty() && (in[0] == '/' || in[0] == '[' || in[0] == '<' || in[0] == '('))
        return skip_value_here(in, depth);
    // References are the usual values of the entries skipped (contents, parent, resources).
    if (auto ref = plain_reference(in)) return ref->first;
    auto first = skip_value_here(in, depth);
    if (!first) return std::nullopt;
    if (!may_continue_reference(*first)) return first;
    if (auto tail = plain_reference_tail(*first)) {
        // The object number must be one the lexer reads as an integer.
        const ByteView number = skip_blanks(in);
        const size_t len = number.size() - first->size();
        if (len > 0 && len <= 9 &&
            std::all_of(number.begin(), number.begin() + static_cast<ptrdiff_t>(len),
                        [](uint8_t c) { return c >= '0' && c <= '9'; }))
            return tail->first;
    }
    auto t1 = next_token(in);
    if (!t1 || t1->second.kind != TokenKind::Integer) return first;
    auto t2 = next_token(t1->first);
    if (!t2 || t2->second.kind != TokenKind::Integer) return first;
    auto t3 = next_token(t2->first);
    if (!t3 || t3->second.kind != TokenKind::R) return first;
    return t3->first;
}

// One number read by the lexer's own scanner, ending at whitespace or a delimiter, into `tok`.
// False for anything else (not a number, digits running into other bytes, a number too large);
// the full parser decides those.
bool plain_number(ByteView in, ByteView& rest, Token& tok) {
    const auto read = lex_number(in, rest, tok);
    return read && *read && (rest.empty() || is_name_terminator(rest[0]));
}

Object number_object(const Token& tok) {
    return tok.kind == TokenKind::Integer ? Object::integer(tok.integer) : Object::real(tok.real);
}

// The common values of the entries a subset keeps (a plain name, a number that is not the start
// of a reference, an array of plain numbers such as a box) read straight from the bytes, as the
// full parser would read them, and entered under `key`. Gives the input after the value. Nothing
// for anything else, which the full parser then reads; `dict` and `key` are left as they were.
std::optional<ByteView> insert_plain_entry(Dictionary& dict, std::string& key, ByteView in) {
    in = skip_blanks(in);
    if (in.empty()) return std::nullopt;
    const uint8_t c = in[0];
    if (c == '/') {
        size_t end = 1;
        while (end < in.size() && !is_name_terminator(in[end]) && in[end] != '#' && in[end] < 0x80)
            ++end;
        if (end < in.size() && !is_name_terminator(in[end])) return std::nullopt;
        dict.insert(std::move(key), Object::name(std::string(as_text(in.subspan(1, end - 1)))));
        return in.subspan(end);
    }
    ByteView rest;
    Token tok;
    if (c == '[') {
        Array items;
        items.reserve(4); // a box, the usual array here, in one allocation
        ByteView cur = in.subspan(1);
        for (;;) {
            cur = skip_blanks(cur);
            if (cur.empty()) return std::nullopt;
            if (cur[0] == ']') {
                dict.insert(std::move(key), Object::array(std::move(items)));
                return cur.subspan(1);
            }
            // Only numbers: any other token (an R among them) leaves the array to the parser.
            if (!plain_number(cur, rest, tok) || items.size() >= 64) return std::nullopt;
            items.push_back(number_object(tok));
            cur = rest;
        }
    }
    if (!plain_number(in, rest, tok) ||
        (tok.kind == TokenKind::Integer && may_continue_reference(rest)))
        return std::nullopt;
    dict.insert(std::move(key), number_object(tok));
    return rest;
}

} // namespace

ParseResult<Object> parse_object(ByteView input) {
    return parse_value(input, 0, nullptr);
}

ParseResult<Object> parse_object(ByteView input, UnclosedStrings* strings) {
    return parse_value(input, 0, strings);
}

namespace {

// The keys a subset keeps: those of the caller's list, or, for a dictionary nested under one
// of them, the names of that key's "/a/b" tail.
struct SubsetKeys {
    SubsetKeys(std::span<const std::string_view> keys, std::string_view tail)
        : list(keys), nested(tail) {
        const auto mark = [&](std::string_view key) {
            if (!key.empty())
                firsts[static_cast<uint8_t>(key[0]) >> 6] |= uint64_t{1} << (key[0] & 63);
        };
        for (const std::string_view key : list) mark(key);
        // A nested dictionary (an action) has few entries, and its tail lists few names: they
        // are compared without the filter.
        if (list.empty()) std::fill(std::begin(firsts), std::end(firsts), ~uint64_t{0});
    }

    std::span<const std::string_view> list;
    std::string_view nested;
    // The first bytes of the names kept: most keys of a dictionary are refused on their first
    // byte alone.
    uint64_t firsts[4] = {};

    // Whether `raw` is kept, with what its value keeps in turn: empty for the whole value,
    // "/a/b" for entries a and b of a direct dictionary.
    std::optional<std::string_view> find(std::string_view raw) const {
        if (!raw.empty() &&
            !(firsts[static_cast<uint8_t>(raw[0]) >> 6] & (uint64_t{1} << (raw[0] & 63))))
            return std::nullopt;
        // `key` names `raw` when it is `raw` alone or followed by its "/a/b" tail.
        const auto tail = [&](std::string_view key) -> std::optional<std::string_view> {
            if (key.size() < raw.size() || (!raw.empty() && key[0] != raw[0]) ||
                key.compare(0, raw.size(), raw) != 0 ||
                (key.size() > raw.size() && key[raw.size()] != '/'))
                return std::nullopt;
            return key.substr(raw.size());
        };
        if (!list.empty()) {
            for (const std::string_view key : list)
                if (auto rest = tail(key)) return rest;
            return std::nullopt;
        }
        for (std::string_view rest = nested; !rest.empty();) {
            rest.remove_prefix(1);
            if (tail(rest)) return std::string_view{};
            while (!rest.empty() && rest[0] != '/') rest.remove_prefix(1);
        }
        return std::nullopt;
    }
};

// The bytes that end the plain part of a name: whitespace, a delimiter or an escape.
constexpr auto kNameStop = [] {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < 256; ++c) t[c] = kPdfByteClass[c] != 0 || c == '#';
    return t;
}();

// The dictionary at `input`, nested `depth` levels down (0 at the top), with the entries `keys`
// keeps, read into the empty `dict`. Gives the input after it. The dictionary is built where it
// ends up, not handed back through the layers above.
std::optional<ByteView> dictionary_subset_at(ByteView input, const SubsetKeys& keys, int depth,
                                             Dictionary& dict) {
    ByteView cur = skip_blanks(input);
    if (cur.size() < 2 || cur[0] != '<' || cur[1] != '<') return std::nullopt;
    cur = cur.subspan(2);
    if (!keys.list.empty()) dict.reserve(std::min<size_t>(keys.list.size(), 8));
    for (;;) {
        cur = skip_blanks(cur);
        if (cur.empty()) return std::nullopt;
        if (cur[0] != '/') {
            if (cur.size() >= 2 && cur[0] == '>' && cur[1] == '>') {
                cur = cur.subspan(2);
                break;
            }
            return std::nullopt;
        }
        const uint8_t* const name = cur.data();
        const size_t size = cur.size();
        size_t end = 1;
        while (end < size && !kNameStop[name[end]]) ++end;
        bool escaped = false;
        if (end < size && name[end] == '#') {
            escaped = true;
            while (end < size && !is_name_terminator(name[end])) ++end;
        }
        const std::string_view raw(reinterpret_cast<const char*>(name) + 1, end - 1);
        const std::optional<std::string_view> kept = escaped ? std::string_view{} : keys.find(raw);
        if (!kept) {
            auto next = skip_entry_value(cur.subspan(end), depth + 1);
            if (!next) return std::nullopt;
            cur = *next;
            continue;
        }
        std::string key;
        ByteView after_key;
        if (!escaped) {
            key.assign(raw); // one of `keys`, so plain ASCII as the lexer would give it
            after_key = cur.subspan(end);
        } else {
            auto token = next_token(cur);
            if (!token || token->second.kind != TokenKind::Name) return std::nullopt;
            key = std::move(token->second.name);
            after_key = token->first;
        }
        if (!kept->empty()) {
            // Only some entries of a direct dictionary; anything else is read whole.
            const ByteView value = skip_blanks(after_key);
            if (value.size() >= 2 && value[0] == '<' && value[1] == '<') {
                Dictionary inner;
                const auto after =
                    dictionary_subset_at(value, SubsetKeys{{}, *kept}, depth + 1, inner);
                if (!after) return std::nullopt;
                dict.insert(std::move(key), Object::dictionary(std::move(inner)));
                cur = *after;
                continue;
            }
        }
        if (auto plain = insert_plain_entry(dict, key, after_key)) {
            cur = *plain;
            continue;
        }
        auto value = parse_value(after_key, depth + 1, nullptr);
        if (!value) return std::nullopt;
        dict.insert(std::move(key), std::move(value->second));
        cur = value->first;
    }
    // A stream's dictionary is read with its data by the full parser. Only bytes starting
    // with "s" can be its keyword.
    if (const ByteView next = skip_blanks(cur); !next.empty() && next[0] == 's')
        if (auto t = next_token(next); t && t->second.kind == TokenKind::StreamStart)
            return std::nullopt;
    return cur;
}

// scan_dictionary_values reads dictionaries of the plain shape that annotations, actions and
// the like are written in, and refuses everything else, so that what it accepts is read by
// parse_dictionary_subset entry for entry as it reads it.
constexpr int kMaxScanNesting = 4;

// Whitespace, without comments (a comment is refused).
[[gnu::always_inline]] inline size_t skip_plain_blanks(ByteView in, size_t i) {
    while (i < in.size() && is_pdf_whitespace(in[i])) ++i;
    return i;
}

// Where the value that ends at `i` is followed by what can only be the next key or the end of
// the dictionary: a number before it cannot then start a reference.
[[gnu::always_inline]] inline bool entry_ends(ByteView in, size_t i) {
    i = skip_plain_blanks(in, i);
    return i < in.size() && (in[i] == '/' || in[i] == '>');
}

// What the scanners below give for input they refuse; positions are never this large.
constexpr size_t kRefused = SIZE_MAX;

size_t scan_plain_dictionary(ByteView in, size_t i, std::span<const std::string_view> keys,
                             std::span<ByteView> values, int depth,
                             const NestedScan* nested = nullptr);

// A number as skip_value_here steps over it, with a digit at least: the word of regular bytes
// from `i` to `end`.
bool plain_number_word(ByteView in, size_t i, size_t end) {
    if (i < end && (in[i] == '+' || in[i] == '-')) ++i;
    bool digit = false;
    int dots = 0;
    for (; i < end; ++i) {
        if (in[i] >= '0' && in[i] <= '9')
            digit = true;
        else if (in[i] == '.')
            ++dots;
        else
            return false;
    }
    return digit && dots <= 1;
}

// The end of the value at in[i] (past any whitespace): a name, a number, a reference in its
// plain form, true, false or null, a literal string, an array holding no container, string or
// comment, or a dictionary of such values. kRefused for anything else.
size_t plain_value_end(ByteView in, size_t i, int depth) {
    const size_t n = in.size();
    if (i >= n) return kRefused;
    const uint8_t c = in[i];
    if (c == '/') {
        size_t end = i + 1;
        while (end < n && !is_name_terminator(in[end])) ++end;
        return end;
    }
    if (c == '(') {
        const auto end = literal_string_end(in, i);
        return end ? *end : kRefused;
    }
    if (c == '<') {
        if (i + 1 >= n || in[i + 1] != '<' || depth + 1 >= kMaxScanNesting) return kRefused;
        return scan_plain_dictionary(in, i, {}, {}, depth + 1);
    }
    if (c == '[') {
        // A flat array (a box, a colour, a border), stepped over as the subset reader does.
        const size_t close = next_container_byte(in.data(), i + 1, n);
        return close < n && in[close] == ']' ? close + 1 : kRefused;
    }
    if (auto ref = plain_reference(in.subspan(i))) return n - ref->first.size();
    size_t end = i;
    while (end < n && is_regular_byte(in[end])) ++end;
    const std::string_view word = as_text(in.subspan(i, end - i));
    if (word == "true" || word == "false" || word == "null") return end;
    return plain_number_word(in, i, end) && entry_ends(in, end) ? end : kRefused;
}

// The dictionary opening at in[i], with the value bytes of the entries named in `keys` put in
// `values` (and those of `nested`, when given); the position after it, or kRefused.
size_t scan_plain_dictionary(ByteView in, size_t i, std::span<const std::string_view> keys,
                             std::span<ByteView> values, int depth, const NestedScan* nested) {
    const size_t n = in.size();
    if (i + 1 >= n || in[i] != '<' || in[i + 1] != '<') return kRefused;
    i += 2;
    // The first bytes of the wanted keys: most entries (a link's /Rect, /Border, /C...) start
    // with none of them and are passed without comparing them with each key.
    uint64_t firsts[4] = {};
    for (const std::string_view key : keys)
        if (!key.empty()) {
            const auto c = static_cast<uint8_t>(key[0]);
            firsts[c >> 6] |= uint64_t{1} << (c & 63);
        }
    for (;;) {
        i = skip_plain_blanks(in, i);
        if (i >= n) return kRefused;
        if (in[i] == '>') return i + 1 < n && in[i + 1] == '>' ? i + 2 : kRefused;
        if (in[i] != '/') return kRefused;
        size_t end = i + 1;
        while (end < n && !kNameStop[in[end]]) ++end;
        // An escaped key may spell one of `keys`; an empty one is left to the full reader.
        if (end == i + 1 || (end < n && in[end] == '#')) return kRefused;
        const std::string_view raw(reinterpret_cast<const char*>(in.data()) + i + 1, end - i - 1);
        const size_t at = skip_plain_blanks(in, end);
        const auto first = static_cast<uint8_t>(raw[0]);
        size_t match = keys.size();
        if ((firsts[first >> 6] >> (first & 63)) & 1)
            for (size_t k = 0; k < keys.size(); ++k)
                if (keys[k] == raw) {
                    match = k;
                    break;
                }
        // A dictionary whose entries are wanted as well is read once, with them: the same
        // bytes and limits as stepping over it.
        const bool inner = nested && match == nested->key && at + 1 < n && in[at] == '<' &&
                           in[at + 1] == '<' && depth + 1 < kMaxScanNesting;
        const size_t after =
            inner ? scan_plain_dictionary(in, at, nested->keys, nested->values, depth + 1)
                  : plain_value_end(in, at, depth);
        if (after == kRefused) return kRefused;
        if (match < keys.size()) {
            // A key written twice: which value counts is the full reader's business.
            if (!values[match].empty()) return kRefused;
            values[match] = in.subspan(at, after - at);
        }
        i = after;
    }
}

} // namespace

std::optional<std::pair<ByteView, Dictionary>>
parse_dictionary_subset(ByteView input, std::span<const std::string_view> keys) {
    std::optional<std::pair<ByteView, Dictionary>> subset(std::in_place);
    const auto after = dictionary_subset_at(input, SubsetKeys{keys, {}}, 0, subset->second);
    if (!after) return std::nullopt;
    subset->first = *after;
    return subset;
}

ParseResult<Object> parse_stream_body(ByteView input, Dictionary dict) {
    ByteView data = input;
    if (data.size() >= 2 && data[0] == '\r' && data[1] == '\n') {
        data = data.subspan(2);
    } else if (!data.empty() && data[0] == '\n') {
        data = data.subspan(1);
    } else if (!data.empty() && data[0] == '\r') {
        data = data.subspan(1);
        report(
            "SPEC VIOLATION: Stream keyword followed by CR alone (should be CRLF or LF). Accepting "
            "in lenient mode for compatibility. PDF Spec: ISO 32000-1:2008, Section 7.3.8.1",
            "7.3.8.1");
    } else {
        report(
            "SPEC VIOLATION: No newline after stream keyword (should be CRLF or LF). PDF Spec: ISO "
            "32000-1:2008, Section 7.3.8.1",
            "7.3.8.1");
    }

    if (auto length = dict.get_integer("Length")) {
        const auto len = static_cast<uint64_t>(*length); // a negative length never fits
        if (len <= data.size()) {
            ByteView after = data.subspan(len);
            size_t k = 0;
            while (k < after.size() && (after[k] == '\t' || after[k] == '\n' || after[k] == '\f' ||
                                        after[k] == '\r' || after[k] == ' '))
                ++k;
            if (auto t = next_token(after.subspan(k))) {
                auto bytes = make_shared_bytes(
                    Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len)));
                return std::pair{t->first, Object::stream(std::move(dict), std::move(bytes))};
            }
        }
        report(
            fmt::format("Stream /Length {} is incorrect, falling back to endstream scan", *length),
            "7.3.8.2");
    }

    const void* hit = find_endstream(data);
    if (!hit) return failure(data, ParseFailureKind::Eof);
    const size_t p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data());
    size_t end = p;
    if (end >= 2 && data[end - 2] == '\r' && data[end - 1] == '\n')
        end -= 2;
    else if (end >= 1 && (data[end - 1] == '\n' || data[end - 1] == '\r'))
        end -= 1;
    auto bytes =
        make_shared_bytes(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end)));
    const ByteView rest = data.subspan(p + 9); // the endstream keyword
    return std::pair{rest, Object::stream(std::move(dict), std::move(bytes))};
}

std::optional<ByteView> scan_dictionary_values(ByteView input,
                                               std::span<const std::string_view> keys,
                                               std::span<ByteView> values, int depth,
                                               const NestedScan* nested) {
    if (values.size() != keys.size() || depth < 0 || depth >= kMaxScanNesting) return std::nullopt;
    if (nested && (nested->key >= keys.size() || nested->values.size() != nested->keys.size()))
        return std::nullopt;
    std::fill(values.begin(), values.end(), ByteView{});
    if (nested) std::fill(nested->values.begin(), nested->values.end(), ByteView{});
    const size_t start = skip_plain_blanks(input, 0);
    const size_t end = scan_plain_dictionary(input, start, keys, values, depth, nested);
    if (end == kRefused) return std::nullopt;
    // A stream's dictionary is read with its data by the full reader.
    const size_t next = skip_plain_blanks(input, end);
    if (next < input.size() && (input[next] == 's' || input[next] == '%')) return std::nullopt;
    return input.subspan(end);
}

std::optional<ByteView> scan_reference_array(ByteView input, std::vector<ObjectRef>& refs) {
    refs.clear();
    const size_t n = input.size();
    size_t i = skip_plain_blanks(input, 0);
    if (i >= n || input[i] != '[') return std::nullopt;
    for (++i;;) {
        i = skip_plain_blanks(input, i);
        if (i >= n) return std::nullopt;
        if (input[i] == ']') return input.subspan(i + 1);
        if (input[i] < '0' || input[i] > '9') return std::nullopt;
        // The usual spelling, "n 0 R" with single spaces, is read here in passing.
        size_t j = i;
        uint32_t number = 0;
        while (j < n && j - i < 10 && input[j] >= '0' && input[j] <= '9')
            number = number * 10 + static_cast<uint32_t>(input[j++] - '0');
        if (j - i <= 9 && n - j >= 4 && input[j] == ' ' && input[j + 1] == '0' &&
            input[j + 2] == ' ' && input[j + 3] == 'R' &&
            (n - j == 4 || is_name_terminator(input[j + 4]))) {
            refs.push_back(ObjectRef{number, 0});
            i = j + 4;
            continue;
        }
        const auto ref = plain_reference(input.subspan(i));
        if (!ref) return std::nullopt;
        refs.push_back(ref->second);
        i = n - ref->first.size();
    }
}

} // namespace pdf_kiln
