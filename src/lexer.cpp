#include "lexer.hpp"
#include "lexer_number.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

constexpr size_t kFailureBytesShown = 32;

inline bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(uint8_t c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

inline int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool starts_with(ByteView in, std::string_view kw) {
    return in.size() >= kw.size() && std::memcmp(in.data(), kw.data(), kw.size()) == 0;
}

std::unexpected<ParseFailure> failure(ByteView at, ParseFailureKind kind) {
    return std::unexpected(ParseFailure{at, kind});
}

Token simple(TokenKind k) {
    Token t;
    t.kind = k;
    return t;
}

// What `tok = simple(k)` leaves, without building and moving a whole token: numbers are read
// by the million in page trees and object streams.
void reset(Token& tok, TokenKind k) {
    tok.kind = k;
    tok.integer = 0;
    tok.real = 0.0;
    tok.raw = {};
    tok.name.clear();
}

// Keywords are plain prefixes: "nullable" is null followed by "able".
bool lex_keyword(ByteView in, ByteView& rest, Token& tok) {
    static constexpr std::pair<std::string_view, TokenKind> keywords[] = {
        {"false", TokenKind::False},        {"true", TokenKind::True},
        {"null", TokenKind::Null},          {"obj", TokenKind::ObjStart},
        {"endobj", TokenKind::ObjEnd},      {"endstream", TokenKind::StreamEnd},
        {"stream", TokenKind::StreamStart}, {"<<", TokenKind::DictStart},
        {">>", TokenKind::DictEnd},         {"[", TokenKind::ArrayStart},
        {"]", TokenKind::ArrayEnd},
    };
    for (const auto& [kw, kind] : keywords) {
        if (starts_with(in, kw)) {
            rest = in.subspan(kw.size());
            tok = simple(kind);
            return true;
        }
    }
    // R only as a word of its own, so that Root is not a reference marker.
    if (!in.empty() && in[0] == 'R' && (in.size() == 1 || !is_ascii_letter(in[1]))) {
        rest = in.subspan(1);
        tok = simple(TokenKind::R);
        return true;
    }
    return false;
}

bool lex_name(ByteView in, ByteView& rest, Token& tok) {
    if (in.empty() || in[0] != '/') return false;
    size_t end = 1;
    while (end < in.size() && !is_name_terminator(in[end])) ++end;
    const ByteView body = in.subspan(1, end - 1);
    tok = simple(TokenKind::Name);
    if (util::is_valid_utf8(body)) {
        const std::string_view text = as_text(body);
        tok.name = text.find('#') == std::string_view::npos ? std::string(text)
                                                            : decode_name_escapes(text);
    }
    rest = in.subspan(end);
    return true;
}

// Balanced parentheses; a backslash makes the next byte ordinary.
std::expected<bool, ParseFailureKind> lex_literal_string(ByteView in, ByteView& rest, Token& tok,
                                                         UnclosedStrings* strings) {
    if (in.empty() || in[0] != '(') return false;
    if (strings && strings->literal_never_closes(in.data()))
        return std::unexpected(ParseFailureKind::Tag);
    int depth = 1;
    size_t i = 1;
    const size_t n = in.size();
    while (i < n) {
        const uint8_t c = in[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                tok = simple(TokenKind::LiteralString);
                tok.raw = in.subspan(1, i - 1);
                rest = in.subspan(i + 1);
                return true;
            }
        }
        ++i;
    }
    if (strings) strings->note_unclosed_literal();
    return std::unexpected(ParseFailureKind::Tag);
}

std::expected<bool, ParseFailureKind> lex_hex_string(ByteView in, ByteView& rest, Token& tok,
                                                     UnclosedStrings* strings) {
    if (in.empty() || in[0] != '<') return std::unexpected(ParseFailureKind::Char);
    if (in.size() > 1 && in[1] == '<') return std::unexpected(ParseFailureKind::Tag);
    if (strings && strings->hex_never_closes(in.data()))
        return std::unexpected(ParseFailureKind::Char);
    const void* close = std::memchr(in.data() + 1, '>', in.size() - 1);
    if (!close) return std::unexpected(ParseFailureKind::Char);
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(close) - in.data());
    tok = simple(TokenKind::HexString);
    tok.raw = in.subspan(1, end - 1);
    rest = in.subspan(end + 1);
    return true;
}

} // namespace

std::expected<bool, ParseFailureKind> lex_number(ByteView in, ByteView& rest, Token& tok) {
    size_t i = 0;
    bool negative = false;
    bool has_sign = false;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        negative = in[i] == '-';
        has_sign = true;
        ++i;
    }
    const size_t int_start = i;
    while (i < in.size() && is_digit(in[i])) ++i;
    const size_t int_end = i;
    const bool has_dot = i < in.size() && in[i] == '.';
    if (!has_dot) {
        if (int_end == int_start) {
            if (!has_sign) return false;
            reset(tok, TokenKind::Integer); // a lone sign reads as 0
            tok.integer = 0;
            rest = in.subspan(i);
            return true;
        }
        int64_t value = 0;
        if (int_end - int_start <= 18) { // cannot overflow: read here
            for (size_t k = int_start; k < int_end; ++k) value = value * 10 + (in[k] - '0');
        } else {
            auto [p, ec] =
                std::from_chars(reinterpret_cast<const char*>(in.data() + int_start),
                                reinterpret_cast<const char*>(in.data() + int_end), value);
            (void)p;
            if (ec != std::errc()) return std::unexpected(ParseFailureKind::Digit);
        }
        reset(tok, TokenKind::Integer);
        tok.integer = negative ? -value : value;
        rest = in.subspan(int_end);
        return true;
    }
    ++i; // the dot
    const size_t frac_start = i;
    while (i < in.size() && is_digit(in[i])) ++i;
    const size_t frac_end = i;

    // Up to 15 digits in all: the digits read as an integer and one division by a power of ten
    // are both exact, so the quotient is the correctly rounded value, as from_chars gives it.
    const size_t digits = (int_end - int_start) + (frac_end - frac_start);
    if (digits <= 15) {
        static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        uint64_t mantissa = 0;
        for (size_t k = int_start; k < int_end; ++k) mantissa = mantissa * 10 + (in[k] - '0');
        for (size_t k = frac_start; k < frac_end; ++k) mantissa = mantissa * 10 + (in[k] - '0');
        const double value = static_cast<double>(mantissa) / kPow10[frac_end - frac_start];
        reset(tok, TokenKind::Real);
        tok.real = negative ? -value : value;
        rest = in.subspan(frac_end);
        return true;
    }

    std::string text;
    text.reserve(frac_end - int_start + 4);
    if (negative) text.push_back('-');
    if (int_end > int_start)
        text.append(reinterpret_cast<const char*>(in.data() + int_start), int_end - int_start);
    else
        text.push_back('0');
    text.push_back('.');
    if (frac_end > frac_start)
        text.append(reinterpret_cast<const char*>(in.data() + frac_start), frac_end - frac_start);
    else
        text.push_back('0');
    double value = 0.0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)p;
    if (ec == std::errc::result_out_of_range) {
        // Too large magnitudes are clamped to the largest single-precision value; too small
        // ones are zero.
        bool huge = false;
        for (size_t k = int_start; k < int_end; ++k) huge = huge || in[k] != '0';
        const double mag = huge ? 3.4028234663852886e38 : 0.0;
        value = negative ? -mag : mag;
    } else if (ec != std::errc()) {
        return std::unexpected(ParseFailureKind::Digit);
    }
    if (value == std::numeric_limits<double>::infinity()) value = 3.4028234663852886e38;
    if (value == -std::numeric_limits<double>::infinity()) value = -3.4028234663852886e38;
    reset(tok, TokenKind::Real);
    tok.real = value;
    rest = in.subspan(frac_end);
    return true;
}

std::string_view failure_kind_name(ParseFailureKind kind) {
    switch (kind) {
    case ParseFailureKind::Char: return "Char";
    case ParseFailureKind::Tag: return "Tag";
    case ParseFailureKind::Digit: return "Digit";
    case ParseFailureKind::Alt: return "Alt";
    case ParseFailureKind::TakeWhile1: return "TakeWhile1";
    case ParseFailureKind::Eof: return "Eof";
    case ParseFailureKind::TooLarge: return "TooLarge";
    }
    return "Tag";
}

std::string ParseFailure::display() const {
    return fmt::format("Parsing Error: Error {{ input: {}, code: {} }}",
                       util::debug_byte_list(input, kFailureBytesShown), failure_kind_name(kind));
}

ByteView skip_whitespace_slow(ByteView input) {
    const uint8_t* p = input.data();
    const uint8_t* end = p + input.size();
    for (;;) {
        while (p < end && is_pdf_whitespace(*p)) ++p;
        if (p < end && *p == '%') {
            while (p < end && *p != '\n' && *p != '\r') ++p;
            continue;
        }
        break;
    }
    return ByteView(p, static_cast<size_t>(end - p));
}

bool UnclosedStrings::literal_never_closes(const uint8_t* open) const {
    if (!indexed_ || !inside(open)) return false;
    const size_t p = static_cast<size_t>(open - buffer_.data());
    return (never_closes_[p / 64] >> (p % 64)) & 1;
}

void UnclosedStrings::note_unclosed_literal() {
    if (!indexed_ && !buffer_.empty()) index();
}

bool UnclosedStrings::hex_never_closes(const uint8_t* open) {
    if (!inside(open)) return false;
    if (!last_gt_) {
        const void* gt = memrchr(buffer_.data(), '>', buffer_.size());
        last_gt_ =
            gt ? static_cast<size_t>(static_cast<const uint8_t*>(gt) - buffer_.data()) + 1 : 0;
    }
    return static_cast<size_t>(open - buffer_.data()) + 1 >= *last_gt_;
}

// A string opened at p closes at the first q > p where the parentheses after p balance the
// opening one. With L(j) the count of unescaped "(" less unescaped ")" in the bytes before j,
// that is the first q with L(q + 1) = L(p + 1) - 1; since L moves in steps of one, the string
// closes exactly when the lowest L(j) for j >= p + 2 is at most L(p + 1) - 1. Whether a byte is
// escaped depends only on the run of backslashes before it, which never reaches back to p, so
// one walk backwards, keeping the lowest L seen, answers for every "(" at once.
void UnclosedStrings::index() {
    indexed_ = true;
    const uint8_t* b = buffer_.data();
    const size_t n = buffer_.size();
    never_closes_.assign((n + 63) / 64, 0);
    const auto escaped = [&](size_t i) {
        size_t run = 0;
        while (run < i && b[i - 1 - run] == '\\') ++run;
        return (run & 1) != 0;
    };
    const auto step = [&](size_t i) -> int64_t {
        if (b[i] != '(' && b[i] != ')') return 0;
        if (escaped(i)) return 0;
        return b[i] == '(' ? 1 : -1;
    };
    int64_t level = 0; // L(n)
    for (size_t i = 0; i < n; ++i) level += step(i);
    int64_t lowest_after = INT64_MAX; // the lowest L(j) for j >= p + 2
    for (size_t p = n; p-- > 0;) {
        // Here `level` is L(p + 1).
        if (b[p] == '(' && !(lowest_after <= level - 1))
            never_closes_[p / 64] |= uint64_t{1} << (p % 64);
        lowest_after = std::min(lowest_after, level);
        level -= step(p);
    }
}

ParseResult<Token> next_token(ByteView input) {
    return next_token(input, nullptr);
}

ParseResult<Token> next_token(ByteView input, UnclosedStrings* strings) {
    const ByteView in = skip_whitespace_and_comments(input);
    ByteView rest;
    Token tok;
    // The tokens that fill real files, told apart by their first byte; everything else takes
    // the general path below, which gives the same tokens, only more slowly.
    if (!in.empty()) {
        const uint8_t c = in[0];
        if (c == '/') {
            lex_name(in, rest, tok);
            return std::pair{rest, std::move(tok)};
        }
        if (is_digit(c)) {
            auto r = lex_number(in, rest, tok);
            if (!r) return failure(in, r.error());
            return std::pair{rest, std::move(tok)};
        }
        const bool pair = in.size() > 1 && in[1] == c;
        if (c == '[' || c == ']' || ((c == '<' || c == '>') && pair)) {
            const TokenKind kind = c == '['   ? TokenKind::ArrayStart
                                   : c == ']' ? TokenKind::ArrayEnd
                                   : c == '<' ? TokenKind::DictStart
                                              : TokenKind::DictEnd;
            return std::pair{in.subspan(c == '[' || c == ']' ? 1 : 2), simple(kind)};
        }
    }
    if (lex_keyword(in, rest, tok)) return std::pair{rest, std::move(tok)};
    if (lex_name(in, rest, tok)) return std::pair{rest, std::move(tok)};

    ParseFailureKind kind = ParseFailureKind::Char;
    if (auto r = lex_number(in, rest, tok); !r) {
        kind = r.error();
    } else if (*r) {
        return std::pair{rest, std::move(tok)};
    }
    if (auto r = lex_literal_string(in, rest, tok, strings); !r) {
        kind = r.error();
    } else if (*r) {
        return std::pair{rest, std::move(tok)};
    }
    if (auto r = lex_hex_string(in, rest, tok, strings); !r) {
        // A number or string that failed explains the failure better than the missing '<'.
        if (kind == ParseFailureKind::Char) kind = r.error();
    } else {
        return std::pair{rest, std::move(tok)};
    }
    return failure(in, kind);
}

Bytes decode_literal_string(ByteView raw) {
    Bytes out;
    out.reserve(raw.size());
    const size_t n = raw.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) { // a trailing backslash stays
            out.push_back('\\');
            ++i;
            continue;
        }
        const uint8_t e = raw[i + 1];
        switch (e) {
        case 'n':
            out.push_back('\n');
            i += 2;
            continue;
        case 'r':
            out.push_back('\r');
            i += 2;
            continue;
        case 't':
            out.push_back('\t');
            i += 2;
            continue;
        case 'b':
            out.push_back('\b');
            i += 2;
            continue;
        case 'f':
            out.push_back('\f');
            i += 2;
            continue;
        case '(':
        case ')':
        case '\\':
            out.push_back(e);
            i += 2;
            continue;
        case '\n': i += 2; continue; // line continuation
        case '\r':
            i += 2;
            if (i < n && raw[i] == '\n') ++i;
            continue;
        default: break;
        }
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            size_t j = i + 1;
            for (int k = 0; k < 3 && j < n && raw[j] >= '0' && raw[j] <= '7'; ++k, ++j)
                value = value * 8 + (raw[j] - '0');
            out.push_back(static_cast<uint8_t>(value & 0xFF));
            i = j;
            continue;
        }
        // Unknown escape: the backslash stays and the next byte is read normally.
        out.push_back('\\');
        ++i;
    }
    return out;
}

Bytes decode_hex_string(ByteView raw) {
    Bytes out;
    out.reserve(raw.size() / 2 + 1);
    int high = -1;
    for (uint8_t c : raw) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        int v = hex_value(c);
        if (v < 0) v = 0;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<uint8_t>(high << 4));
    return out;
}

std::string decode_name_escapes(std::string_view text) {
    // The text is valid UTF-8; #xx only ever spans ASCII bytes, so walking bytes and copying
    // everything else through keeps multi-byte characters intact.
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '#' && i + 2 < n) {
            const int h = hex_value(static_cast<uint8_t>(text[i + 1]));
            const int l = hex_value(static_cast<uint8_t>(text[i + 2]));
            if (h >= 0 && l >= 0) {
                util::append_utf8(out, static_cast<char32_t>(h * 16 + l));
                i += 3;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

} // namespace pdf_kiln
