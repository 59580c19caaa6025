/*
 * Turns a cell's number, date, time or text into the string that its number format shows. Numbers
 * enter at format_number, which answers many built-in ids itself and passes other codes to
 * apply_custom_format. Dates and times have their own entries, format_date and format_time: each
 * cuts the code's first section into tokens, scans them once for facts that affect other tokens,
 * such as AM/PM, and then writes them in order. format_number does not switch to these, so a
 * caller has to choose the path first, with the help of the is_ functions. No state is kept
 * between calls.
 */
#include "xlsx/numfmt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/text_lines.hpp"
#include "xlsx/edit.hpp"

namespace office_kiln::xlsx {

namespace {

// The most bytes of a section that apply_custom_format, format_date and date_code_second_decimals
// read. The last two have to cut at the same place, or they could disagree about the decimals of
// the seconds.
constexpr size_t kMaxSectionBytes = 32768;

// Round half away from zero, then saturate into a signed 64-bit integer (NaN gives 0).
int64_t round_to_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // The bound is 2^63, which a double holds exactly, while the largest int64_t is one less and
    // has no exact double. The comparisons come before the cast because casting a value out of
    // range is undefined.
    if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

std::string fixed(double v, unsigned decimals) {
    return fmt::format("{:.{}f}", v, decimals);
}

// Two decimals in the mantissa, "E" and the exponent without "+" or padding: 1.23E4.
std::string scientific(double v) {
    const std::string s = fmt::format("{:.2e}", v);
    const size_t e = s.find('e');
    // An infinity prints without an "e" and is returned as it is. A percent code can produce one,
    // as it multiplies the value by 100 first.
    if (e == std::string::npos) return s;
    // atoi drops the plus sign and the padding: 12345 prints as "1.23e+04" and becomes "1.23E4",
    // and 0.00005 becomes "5.00E-5".
    const int exponent = std::atoi(s.c_str() + e + 1);
    return fmt::format("{}E{}", s.substr(0, e), exponent);
}

std::string group_thousands(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits from here to the end; a comma goes before a digit when that count is a
        // multiple of three. In 1234567 this holds at the 2 (six left) and the 5 (three left),
        // giving "1,234,567". The test for i > 0 keeps "123" from starting with a comma.
        const size_t following = digits.size() - i;
        if (i > 0 && following % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Both ends of a range belong to it.
bool in_ranges(uint32_t id, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    for (auto [lo, hi] : ranges)
        if (id >= lo && id <= hi) return true;
    return false;
}

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none).
size_t char_len(std::string_view s, size_t i) {
    // Needs i < s.size(). The result is cut to the bytes that remain, so a sequence broken off at
    // the end of the string cannot move an index past it.
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters are folded; bytes of longer UTF-8 characters have to match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// The first section of a code: up to the first ";" outside quotes and escapes.
std::string_view first_section(std::string_view code) {
    // The code 0"a;b";-0 gives 0"a;b", because the quoted semicolon is jumped over. A quote that
    // is never closed makes the whole rest one section.
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\\') {
            ++i;
        } else if (code[i] == '"') {
            const size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return code;
            i = close;
        } else if (code[i] == ';') {
            return code.substr(0, i);
        }
    }
    return code;
}

// Elapsed-time brackets: "[h]", "[hh]", "[mm]", "[ss]" and the like.
bool is_elapsed_bracket(std::string_view inner) {
    // One letter has to fill the bracket: "[hh]" passes, while "[Red]" fails on its first letter
    // and "[hm]" on its second. The callers' handlers read inner[0], which the test for empty
    // makes valid.
    if (inner.empty()) return false;
    const char c = ascii_lower(inner[0]);
    if (c != 'h' && c != 'm' && c != 's') return false;
    for (char x : inner)
        if (ascii_lower(x) != c) return false;
    return true;
}

// The parts a time code and a date code read alike: a quoted or escaped literal (handed to
// `literal`), padding and fill characters (which take space in a cell, not text), and a
// bracketed part (handed to `elapsed` when it is an elapsed-time unit such as "[hh]"). The
// index after the part, or nothing when section[i] starts none of them.
template <class Literal, class Elapsed>
std::optional<size_t> scan_shared_part(std::string_view section, size_t i, Literal&& literal,
                                       Elapsed&& elapsed) {
    const char c = section[i];
    if (c == '"') {
        const size_t close = section.find('"', i + 1);
        // An unclosed quote runs to the end of the section, and its text still counts as a
        // literal.
        const size_t end = close == std::string_view::npos ? section.size() : close;
        literal(section.substr(i + 1, end - i - 1));
        return close == std::string_view::npos ? section.size() : close + 1;
    }
    if (c == '\\') {
        // A backslash at the very end has nothing to escape and is passed over without output.
        if (i + 1 >= section.size()) return i + 1;
        const size_t len = char_len(section, i + 1);
        literal(section.substr(i + 1, len));
        return i + 1 + len;
    }
    // The character after the sign is skipped as well, all its bytes included; otherwise it would
    // be read as a unit or a literal.
    if (c == '_' || c == '*')
        return i + 1 + (i + 1 < section.size() ? char_len(section, i + 1) : 0);
    if (c == '[') {
        const size_t close = section.find(']', i);
        const size_t end = close == std::string_view::npos ? section.size() : close;
        const std::string_view inner = section.substr(i + 1, end - i - 1);
        // Other brackets, such as colours and conditions, are passed over without a token.
        if (is_elapsed_bracket(inner)) elapsed(inner);
        return close == std::string_view::npos ? section.size() : close + 1;
    }
    return std::nullopt;
}

// The decimals of a seconds code ("ss.00"): the zeros after a point at i, at most three,
// with i moved past them; none (and i kept) without a point and a zero.
unsigned second_decimals(std::string_view section, size_t& i) {
    // Called right after a run of "s", with i on the character that follows. The index is moved
    // only on success, so a point without a zero stays for the tokenizer to read as a literal.
    if (i >= section.size() || section[i] != '.') return 0;
    size_t j = i + 1;
    while (j < section.size() && section[j] == '0') ++j;
    if (j == i + 1) return 0;
    // The count stops at three but i passes all the zeros: "ss.00000" gives three decimals and
    // leaves no stray zeros to print as text.
    const unsigned n = static_cast<unsigned>(std::min<size_t>(j - i - 1, 3));
    i = j;
    return n;
}

// The result fits 64 bits up to n = 19. The callers pass at most 3, since second_decimals caps the
// decimals there.
uint64_t pow10(unsigned n) {
    uint64_t p = 1;
    while (n--) p *= 10;
    return p;
}

// One piece of a time code.
struct TimeToken {
    enum class Kind : uint8_t { Literal, Hours, Minutes, Seconds, AmPm, AP } kind;
    std::string text; // Literal: the text; AmPm and AP: the letters as written
    // The least number of digits, filled up with zeros on the left.
    unsigned width = 1;
    // Came from a bracket such as "[h]": format_time may then show the whole count instead of
    // starting over at the next larger unit.
    bool elapsed = false;
    unsigned decimals = 0; // Seconds
};

std::vector<TimeToken> time_tokens(std::string_view section) {
    std::vector<TimeToken> out;
    auto literal = [&](std::string_view s) {
        // Neighbouring literals are joined into one token, so ordinary characters, quoted text and
        // escapes in a row end up as a single piece.
        if (out.empty() || out.back().kind != TimeToken::Kind::Literal)
            out.push_back({TimeToken::Kind::Literal, {}, 0, false, 0});
        out.back().text.append(s);
    };
    size_t i = 0;
    while (i < section.size()) {
        const char c = section[i];
        const char lc = ascii_lower(c);
        const auto elapsed = [&](std::string_view inner) {
            const char k = ascii_lower(inner[0]);
            // The width follows the length of the bracket, up to 20: "[hhh]" writes 36 hours as
            // "036".
            out.push_back({k == 'h'   ? TimeToken::Kind::Hours
                           : k == 'm' ? TimeToken::Kind::Minutes
                                      : TimeToken::Kind::Seconds,
                           {},
                           static_cast<unsigned>(std::min<size_t>(inner.size(), 20)),
                           true,
                           0});
        };
        // The order of these tests matters. Quotes, escapes and brackets go first so that letters
        // inside them are not taken for units, and "am/pm" goes before single letters so that its
        // "m" is not read as minutes.
        if (const auto next = scan_shared_part(section, i, literal, elapsed)) {
            i = *next;
        } else if (istarts_with(section.substr(i), "am/pm")) {
            out.push_back({TimeToken::Kind::AmPm, std::string(section.substr(i, 5)), 0, false, 0});
            i += 5;
        } else if (istarts_with(section.substr(i), "a/p")) {
            out.push_back({TimeToken::Kind::AP, std::string(section.substr(i, 3)), 0, false, 0});
            i += 3;
        } else if (lc == 'h' || lc == 'm' || lc == 's') {
            size_t n = 0;
            while (i < section.size() && ascii_lower(section[i]) == lc) ++i, ++n;
            // A longer run means no more than a double letter, so "hhh" acts as "hh". An "m" is
            // minutes here in any place; date_tokens is the one that tells months from minutes.
            TimeToken t{lc == 'h'   ? TimeToken::Kind::Hours
                        : lc == 'm' ? TimeToken::Kind::Minutes
                                    : TimeToken::Kind::Seconds,
                        {},
                        n >= 2 ? 2u : 1u,
                        false,
                        0};
            if (lc == 's') t.decimals = second_decimals(section, i);
            out.push_back(std::move(t));
        } else {
            const size_t len = char_len(section, i);
            literal(section.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> format_text(std::string_view code, std::string_view text) {
    // The sections, split at semicolons outside quotes and escapes.
    std::vector<std::string_view> sections;
    // Collects at most four sections. A section as long as what is left means that no separator
    // follows, which ends the loop; otherwise the section and its semicolon are dropped from
    // `rest`.
    for (std::string_view rest = code;;) {
        const std::string_view section = first_section(rest);
        sections.push_back(section);
        if (section.size() == rest.size() || sections.size() == 4) break;
        rest.remove_prefix(section.size() + 1);
    }
    // The fourth section is the one for text and is used even without an "@": the code ";;;"
    // therefore turns any text into an empty string. A lone section counts only if it contains
    // "@". Every other code gives nothing, which is different from an empty result.
    std::string_view section;
    if (sections.size() == 4)
        section = sections[3];
    else if (sections.size() == 1 && sections[0].find('@') != std::string_view::npos)
        section = sections[0];
    else
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '@') {
            // The text may be placed several times and among literals: the code "No. "@ with the
            // text 7a gives No. 7a.
            out += text;
        } else if (c == '"') {
            size_t close = section.find('"', i + 1);
            if (close == std::string_view::npos) close = section.size();
            out += section.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '\\') {
            // Only the first byte after the backslash is taken. The remaining bytes of a longer
            // UTF-8 character match no branch above the last one, which copies them.
            if (i + 1 < section.size()) out += section[++i];
        } else if (c == '_') {
            // The width of the next character: a space.
            ++i;
            out += ' ';
        } else if (c == '*') {
            ++i; // a fill: nothing in print text
        } else if (c == '[') {
            const size_t close = section.find(']', i);
            if (close == std::string_view::npos) break;
            i = close; // a colour or condition
        } else {
            out += c;
        }
    }
    return out;
}

// Looks past leading brackets and ignores later sections, so "[Red]General" and "General;-General"
// both count.
bool is_general_code(std::string_view code) {
    std::string_view s = trim_ws(first_section(code));
    while (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos) return false;
        s = trim_ws(s.substr(close + 1));
    }
    return iequals(s, "general");
}

// The views refer to string literals and stay valid for the whole run.
std::optional<std::string_view> builtin_time_code(uint32_t id) {
    switch (id) {
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    default: return std::nullopt;
    }
}

bool is_time_format_code(std::string_view code) {
    const std::string_view section = first_section(code);
    bool time = false;
    // Plain "m" or "mm" alone does not make a time, since it may be a month; hours, seconds or a
    // bracketed "[mm]" do.
    for (const auto& t : time_tokens(section))
        time = time || t.kind == TimeToken::Kind::Hours || t.kind == TimeToken::Kind::Seconds ||
               (t.kind == TimeToken::Kind::Minutes && t.elapsed);
    if (!time) return false;
    // Date letters outside quotes, brackets and escapes make it a date with a time.
    for (size_t i = 0; i < section.size(); ++i) {
        const char c = ascii_lower(section[i]);
        // Jumping over the closed part keeps the "d" of "[Red]" or of quoted words from being
        // taken for a day.
        if (section[i] == '"' || section[i] == '[') {
            const size_t close = section.find(section[i] == '"' ? '"' : ']', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (section[i] == '\\' || section[i] == '_' || section[i] == '*') {
            ++i;
        } else if (c == 'y' || c == 'd' || c == 'e' || c == 'g') {
            return false;
        } else if (c == 'm' && i + 2 < section.size() && ascii_lower(section[i + 1]) == 'm' &&
                   ascii_lower(section[i + 2]) == 'm') {
            return false;
        } else if (istarts_with(section.substr(i), "am/pm")) {
            // With the loop's own step this passes the five characters of "am/pm"; the shorter
            // form below works alike.
            i += 4;
        } else if (istarts_with(section.substr(i), "a/p")) {
            i += 2;
        }
    }
    return true;
}

std::string format_time(std::string_view code, double serial) {
    const auto tokens = time_tokens(first_section(code));
    unsigned decimals = 0;
    bool ampm = false, elapsed_hours = false, elapsed_minutes = false, has_hours = false,
         has_minutes = false;
    // The first pass gathers what a token cannot know by itself: whether hours run to 12, which
    // units appear, and the finest decimals of any seconds.
    for (const auto& t : tokens) {
        if (t.kind == TimeToken::Kind::Seconds) decimals = std::max(decimals, t.decimals);
        if (t.kind == TimeToken::Kind::AmPm || t.kind == TimeToken::Kind::AP) ampm = true;
        if (t.kind == TimeToken::Kind::Hours) has_hours = true, elapsed_hours |= t.elapsed;
        if (t.kind == TimeToken::Kind::Minutes) has_minutes = true, elapsed_minutes |= t.elapsed;
    }
    const uint64_t scale = pow10(decimals);
    // The whole time is rounded once, in units of the finest decimals shown, and split afterwards,
    // so a carry runs through every unit. With "h:mm:ss", 0.999999 is 86399.91 seconds, rounds to
    // 86400 and reads 0:00:00; rounding the seconds alone could show 60.
    const double units = std::round(std::fabs(serial) * 86400.0 * static_cast<double>(scale));
    // The limit lies below 2^63, so the cast that follows is defined. Larger or non-finite counts
    // are shown as plain numbers.
    if (!std::isfinite(units) || units >= 9.0e18) return format_general(serial);
    const auto total = static_cast<uint64_t>(units);
    const uint64_t seconds = total / scale, fraction = total % scale;
    // The largest unit shown takes the whole count when it is elapsed time, and what the
    // larger units leave otherwise.
    const uint64_t hours = elapsed_hours ? seconds / 3600 : seconds / 3600 % 24;
    // Elapsed minutes show the whole count only when the code has no hours: for 1.5, "[mm]" gives
    // 2160, but after an hour token the minutes stay within 0 to 59.
    const uint64_t minutes = elapsed_minutes && !has_hours ? seconds / 60 : seconds / 60 % 60;
    // A negative time that rounds to zero gets no minus sign.
    std::string out = serial < 0 && total != 0 ? "-" : "";
    for (const auto& t : tokens) {
        switch (t.kind) {
        case TimeToken::Kind::Literal: out += t.text; break;
        case TimeToken::Kind::Hours: {
            uint64_t h = hours;
            // On a 12-hour clock 0 and 12 both read 12, and 13 reads 1. Elapsed hours are a count,
            // not a clock time, and stay as they are.
            if (ampm && !t.elapsed) h = h % 12 == 0 ? 12 : h % 12;
            fmt::format_to(std::back_inserter(out), "{:0{}}", h, t.width);
            break;
        }
        case TimeToken::Kind::Minutes:
            fmt::format_to(std::back_inserter(out), "{:0{}}", minutes, t.width);
            break;
        case TimeToken::Kind::Seconds: {
            const uint64_t s = t.elapsed && !has_hours && !has_minutes ? seconds : seconds % 60;
            fmt::format_to(std::back_inserter(out), "{:0{}}", s, t.width);
            // `fraction` is in units of the finest decimals of the code, so a token with fewer
            // cuts digits off: with three decimals overall, a fraction of 456 in a one-decimal
            // token gives 456 / 100 = 4.
            if (t.decimals)
                fmt::format_to(std::back_inserter(out), ".{:0{}}",
                               fraction / pow10(decimals - t.decimals), t.decimals);
            break;
        }
        case TimeToken::Kind::AmPm:
        case TimeToken::Kind::AP: {
            // Taken from the time of day and not from `hours`, which may hold an elapsed count
            // above 24.
            const bool pm = seconds / 3600 % 24 >= 12;
            // The case of the first letter decides for the whole mark.
            const bool lower = t.text[0] >= 'a';
            std::string s = t.kind == TimeToken::Kind::AmPm ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
            if (lower)
                for (char& ch : s) ch = ascii_lower(ch);
            out += s;
            break;
        }
        }
    }
    return out;
}

std::string format_general(double value) {
    // A sheet shows at most 15 significant digits: 27.299999999999997 reads 27.3, 0.1 + 0.2
    // reads 0.3.
    // The largest doubles round past the largest: they keep their own digits.
    if (std::isfinite(value)) {
        const double rounded = std::strtod(fmt::format("{:.15g}", value).c_str(), nullptr);
        if (std::isfinite(rounded)) value = rounded;
    }
    // Whole numbers below 1e15 go through an integer, which also turns negative zero into "0". The
    // size limit keeps infinities and values beyond int64_t away from the cast.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<int64_t>(value));
    return format_cell_number(value);
}

std::string format_with_thousands(double value, unsigned decimals) {
    const std::string sign = value < 0 ? "-" : "";
    const double magnitude = std::fabs(value);
    // With 1234.567 and two decimals this gives 123457, later split by p = 100 into 1234 and 57,
    // so the result is "1,234.57". Rounding before the split lets a carry reach the whole part.
    const double scaled = std::round(magnitude * std::pow(10.0, decimals));
    // The bound is 2^64, the first value that does not fit n. A power of ten that overflows gives
    // infinity, or NaN for a zero value, and both fail the first test. All of these fall through
    // to plain digits without grouping.
    if (std::isfinite(scaled) && scaled < 18446744073709551616.0) {
        const auto n = static_cast<uint64_t>(scaled);
        if (decimals == 0) return sign + group_thousands(n);
        // Past 19 decimals the divisor passes 2^64, above any n: the whole part is 0.
        if (decimals > 19) return fmt::format("{}0.{:0{}}", sign, n, decimals);
        uint64_t p = 1;
        for (unsigned i = 0; i < decimals; ++i) p *= 10;
        return fmt::format("{}{}.{:0{}}", sign, group_thousands(n / p), n % p, decimals);
    }
    return sign + fixed(magnitude, decimals);
}

std::string format_percent(double value, unsigned decimals) {
    const double v = value * 100;
    // Without decimals, 0.256 becomes 25.6 and then "26%".
    if (decimals == 0) return fmt::format("{}%", round_to_i64(v));
    return fixed(v, decimals) + "%";
}

std::string format_currency(double value, unsigned decimals) {
    // The sign is taken off first so that it stands before the dollar sign and is not written
    // twice: -1234.5 with two decimals gives "-$1,234.50".
    if (value < 0) return fmt::format("-${}", format_with_thousands(-value, decimals));
    return fmt::format("${}", format_with_thousands(value, decimals));
}

std::string apply_custom_format(std::string_view code, double value) {
    // A section longer than any spreadsheet writes is read only this far, so a hostile code
    // cannot make each of a sheet's cells print millions of decimals or literals.
    const std::string_view section =
        pdf_kiln::util::utf8_prefix(code.substr(0, code.find(';')), kMaxSectionBytes);
    // The loop below prints nothing. It reads the section once, collecting literals and flags, and
    // the number is formatted afterwards from the flags as a whole.
    std::string prefix, suffix;
    bool digits_seen = false, after_point = false, thousands = false, percent = false,
         scientific_set = false;
    unsigned decimals = 0;
    size_t i = 0;
    auto skip_char = [&] {
        if (i < section.size()) i += char_len(section, i);
    };
    while (i < section.size()) {
        // Steps by whole UTF-8 characters, so a symbol added to the prefix is never split. Inside
        // the switch, i already stands behind the current character.
        const size_t len = char_len(section, i);
        const char c = section[i];
        const std::string_view ch = section.substr(i, len);
        i += len;
        switch (c) {
        case '0':
            if (after_point) ++decimals;
            digits_seen = true;
            break;
        case '#': digits_seen = true; break;
        case '.': after_point = digits_seen = true; break;
        case ',':
            // A comma counts as grouping only once a digit place or another sign that sets
            // digits_seen has come before it.
            if (digits_seen) thousands = true;
            break;
        case '%': percent = digits_seen = true; break;
        case '$':
            prefix.assign(1, '$');
            digits_seen = true;
            break;
        case '"': {
            const size_t close = section.find('"', i);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            suffix.append(section.substr(i, end - i));
            i = close == std::string_view::npos ? section.size() : close + 1;
            break;
        }
        case '\\':
        case '_':
        case '*': skip_char(); break;
        case 'E':
        case 'e':
            // An "E" with a sign makes the number scientific. The digits after it are consumed
            // here; left in place, the zeros of "0.00E+00" would be counted as two more decimals.
            if (i < section.size() && (section[i] == '+' || section[i] == '-')) {
                scientific_set = true;
                ++i;
                while (i < section.size() && section[i] >= '0' && section[i] <= '9') ++i;
            } else if (!digits_seen) {
                prefix.append(ch);
            }
            break;
        case '[': {
            const size_t close = section.find(']', i);
            const size_t end = close == std::string_view::npos ? section.size() : close;
            const std::string_view inner = section.substr(i, end - i);
            i = close == std::string_view::npos ? section.size() : close + 1;
            if (inner.size() > 1 && inner[0] == '$') {
                // Takes what stands between "$" and the hyphen: "[$€-407]" gives "€". Without a
                // hyphen the length is clipped to the end, so "[$USD]" gives "USD". "[$-409]" has
                // an empty symbol and leaves the prefix alone.
                const std::string_view symbol = inner.substr(1, inner.find('-', 1) - 1);
                if (!symbol.empty()) prefix = std::string(symbol);
            }
            break;
        }
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ': break;
        default:
            if (!digits_seen) prefix.append(ch);
            break;
        }
    }
    double v = value;
    // Scaled before any rounding, so the decimals apply to the percentage: "0.0%" with 0.256 gives
    // 25.6 and then "25.6%".
    if (percent) v *= 100;
    std::string number;
    // The first flag that fits decides, in this order. "#,##0.00" sets both grouping and two
    // decimals, takes the second branch and shows 1234.5 as "1,234.50". A code without any digit
    // place falls to the last branch.
    if (scientific_set)
        number = scientific(v);
    else if (thousands)
        number = format_with_thousands(v, decimals);
    else if (decimals > 0 && after_point)
        number = fixed(v, decimals);
    else if (digits_seen)
        number = std::to_string(round_to_i64(v));
    else
        number = format_general(v);
    std::string out = std::move(prefix);
    out += number;
    out += suffix;
    if (percent) out.push_back('%');
    return out;
}

std::string format_number(uint32_t id, std::optional<std::string_view> code, double value) {
    // Non-finite values leave here, before the id or the code is looked at, so every branch below
    // starts from a finite number.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // An id listed here is answered without looking at `code`, even when one is given.
    switch (id) {
    case 0:
    case 12:
    case 13:
    case 49: return format_general(value);
    case 1: return std::to_string(round_to_i64(value));
    case 2: return fixed(value, 2);
    case 3:
    case 37:
    case 38: return format_with_thousands(value, 0);
    case 4:
    case 39:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44: return format_with_thousands(value, 2);
    case 5:
    case 6: return format_currency(value, 0);
    case 7:
    case 8: return format_currency(value, 2);
    case 9: return format_percent(value, 0);
    case 10: return format_percent(value, 2);
    case 11: return scientific(value);
    default: break;
    }
    if (!code) return format_general(value);
    const std::string_view trimmed = trim_ws(*code);
    // A number under the text format "@" is shown as under General.
    if (trimmed.empty() || trimmed == "@" || is_general_code(trimmed)) return format_general(value);
    return apply_custom_format(trimmed, value);
}

std::optional<std::string_view> builtin_date_code(uint32_t id) {
    switch (id) {
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 22: return "m/d/yyyy h:mm";
    // Time-only ids come from the other table. Ids 27 to 36 and 50 to 58 are dates to
    // is_date_format_id but have no code here, so callers have to expect nothing for them.
    default: return builtin_time_code(id);
    }
}

namespace {

struct DateToken {
    enum class Kind : uint8_t { Literal, Year, Month, Day, Hours, Minutes, Seconds, AmPm, AP };
    Kind kind;
    std::string text; // Literal: the text; AmPm and AP: the letters as written
    // For numbers the least count of digits; for months and days it also picks the form: up to 2 a
    // number, 3 the short name, 4 the full name, and 5 the first letter of a month.
    unsigned width = 1;
    unsigned decimals = 0; // Seconds
};

std::vector<DateToken> date_tokens(std::string_view section) {
    using K = DateToken::Kind;
    std::vector<DateToken> out;
    auto literal = [&](std::string_view s) {
        if (out.empty() || out.back().kind != K::Literal) out.push_back({K::Literal, {}, 0, 0});
        out.back().text.append(s);
    };
    size_t i = 0;
    while (i < section.size()) {
        const char c = section[i];
        const char lc = ascii_lower(c);
        const auto elapsed = [&](std::string_view inner) {
            const char k = ascii_lower(inner[0]);
            // An elapsed unit becomes an ordinary clock unit here, at most two digits wide, since
            // a date token has no place for a running count. Bracketed minutes are known as
            // minutes at once and skip the neighbour test below.
            out.push_back({k == 'h'   ? K::Hours
                           : k == 'm' ? K::Minutes
                                      : K::Seconds,
                           {},
                           std::min<unsigned>(static_cast<unsigned>(inner.size()), 2),
                           0});
        };
        if (const auto next = scan_shared_part(section, i, literal, elapsed)) {
            i = *next;
        } else if (istarts_with(section.substr(i), "am/pm")) {
            out.push_back({K::AmPm, std::string(section.substr(i, 5)), 0, 0});
            i += 5;
        } else if (istarts_with(section.substr(i), "a/p")) {
            out.push_back({K::AP, std::string(section.substr(i, 3)), 0, 0});
            i += 3;
        } else if (lc == 'y' || lc == 'e' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
            unsigned n = 0;
            while (i < section.size() && ascii_lower(section[i]) == lc) ++i, ++n;
            // A run of "e" is a year of four digits whatever its length. Every "m" starts out as a
            // month, because what follows it has not been read yet.
            DateToken t{lc == 'y' || lc == 'e' ? K::Year
                        : lc == 'm'            ? K::Month
                        : lc == 'd'            ? K::Day
                        : lc == 'h'            ? K::Hours
                                               : K::Seconds,
                        {},
                        lc == 'e' ? 4u : std::min(n, 5u),
                        0};
            if (lc == 's') t.decimals = second_decimals(section, i);
            out.push_back(std::move(t));
        } else {
            const size_t len = char_len(section, i);
            literal(section.substr(i, len));
            i += len;
        }
    }
    // "m" and "mm" next to an hour before or a second after are minutes, not months.
    for (size_t k = 0; k < out.size(); ++k) {
        // Three or more letters name a month and are never minutes.
        if (out[k].kind != K::Month || out[k].width > 2) continue;
        // Literals between the units are stepped over on both sides. In "m/d/yyyy h:mm" the first
        // "m" has a day after it and stays a month, while "mm" has an hour before it and becomes
        // minutes.
        size_t p = k;
        while (p > 0 && out[p - 1].kind == K::Literal) --p;
        size_t n = k + 1;
        while (n < out.size() && out[n].kind == K::Literal) ++n;
        if ((p > 0 && out[p - 1].kind == K::Hours) || (n < out.size() && out[n].kind == K::Seconds))
            out[k].kind = K::Minutes;
    }
    return out;
}

// 0 for Sunday.
unsigned weekday(int64_t y, unsigned m, unsigned d) {
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count to the year before, so that a leap day falls at the end of the
    // counted year. For 2024-01-01, y is 2023: 2023 + 505 - 20 + 5 + 0 + 1 = 2514, which leaves 1,
    // a Monday.
    if (m < 3) y -= 1;
    const int64_t w = (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
    // The remainder of a negative sum is negative or zero in C++; adding 7 brings it back into 0
    // to 6, as the index into kDays needs.
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

} // namespace

// Gives the unit in which format_date expects its second_fraction: with a result of 3 the fraction
// counts thousandths. Both read the same tokens, so they find the same number.
unsigned date_code_second_decimals(std::string_view code) {
    unsigned decimals = 0;
    for (const auto& t :
         date_tokens(pdf_kiln::util::utf8_prefix(first_section(code), kMaxSectionBytes)))
        if (t.kind == DateToken::Kind::Seconds) decimals = std::max(decimals, t.decimals);
    return decimals;
}

// `second_fraction` has to be in units of the finest decimals that date_code_second_decimals
// reports for the same code. A quarter second is 250 for "ss.000" and 25 for "ss.00".
std::string format_date(std::string_view code, const CellDateTime& dt, uint32_t second_fraction) {
    using K = DateToken::Kind;
    const auto tokens =
        date_tokens(pdf_kiln::util::utf8_prefix(first_section(code), kMaxSectionBytes));
    bool ampm = false;
    unsigned decimals = 0;
    for (const auto& t : tokens) {
        ampm = ampm || t.kind == K::AmPm || t.kind == K::AP;
        if (t.kind == K::Seconds) decimals = std::max(decimals, t.decimals);
    }
    // Keeps the index into kMonths and the weekday table in range: a month of 0 reads as January.
    const unsigned month = std::clamp<unsigned>(dt.month, 1, 12);
    std::string out;
    auto number = [&](uint64_t v, unsigned width) {
        fmt::format_to(std::back_inserter(out), "{:0{}}", v, width);
    };
    for (const auto& t : tokens) {
        switch (t.kind) {
        case K::Literal: out += t.text; break;
        case K::Year:
            // Adding 100 and taking the remainder again keeps the two digits positive for a year
            // below zero: -1 gives 99.
            if (t.width <= 2)
                number(static_cast<uint64_t>((dt.year % 100 + 100) % 100), 2);
            else
                fmt::format_to(std::back_inserter(out), "{:04}", dt.year);
            break;
        case K::Month:
            if (t.width <= 2)
                number(month, t.width);
            else if (t.width == 3)
                out += kMonths[month - 1].substr(0, 3);
            else if (t.width == 4)
                out += kMonths[month - 1];
            else
                out += kMonths[month - 1].substr(0, 1);
            break;
        case K::Day:
            if (t.width <= 2)
                number(dt.day, t.width);
            else
                out += t.width == 3 ? kDays[weekday(dt.year, month, dt.day)].substr(0, 3)
                                    : kDays[weekday(dt.year, month, dt.day)];
            break;
        case K::Hours: {
            uint32_t h = dt.hour;
            if (ampm) h = h % 12 == 0 ? 12 : h % 12;
            // Date tokens can be up to five wide, which only months and days make use of; clock
            // units stop at two digits.
            number(h, std::min(t.width, 2u));
            break;
        }
        case K::Minutes: number(dt.minute, std::min(t.width, 2u)); break;
        case K::Seconds:
            number(dt.second, std::min(t.width, 2u));
            // A token with fewer decimals than the finest one drops the last digits instead of
            // rounding, so the seconds written just before need no carry.
            if (t.decimals)
                fmt::format_to(std::back_inserter(out), ".{:0{}}",
                               second_fraction / pow10(decimals - t.decimals), t.decimals);
            break;
        case K::AmPm:
        case K::AP: {
            const bool pm = dt.hour >= 12;
            std::string s = t.kind == K::AmPm ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
            if (t.text[0] >= 'a')
                for (char& ch : s) ch = ascii_lower(ch);
            out += s;
            break;
        }
        }
    }
    return out;
}

bool is_date_format_id(uint32_t id) {
    return in_ranges(id, {{14, 22}, {27, 36}, {45, 47}, {50, 58}});
}

bool is_date_format_code(std::string_view code) {
    // Looks through all sections and stops at the first date or time letter outside quotes,
    // brackets and escapes. "[Red]0.00" is no date, since its "d" stands in a bracket. "e" is not
    // among the letters, so "0.00E+00" remains a number.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' || c == '[') {
            const size_t close = code.find(c == '"' ? '"' : ']', i + 1);
            // Everything after an unclosed quote or bracket belongs to it, so no date letter can
            // follow.
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\') {
            ++i;
        } else if (std::string_view("ymdhsYMDHS").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool is_date_style(bool has_style, uint32_t index, const StyleSheet* styles) {
    // A missing style, a missing style sheet or an index past its formats all mean that the cell
    // is a plain number.
    if (!has_style || !styles || index >= styles->cell_xfs.size()) return false;
    const uint32_t id = styles->cell_xfs[index].num_fmt_id;
    // The built-in ids are tried first; the style sheet's own code is looked up only for the other
    // ids, and an id without a code is no date.
    if (is_date_format_id(id)) return true;
    auto it = styles->num_fmts.find(id);
    return it != styles->num_fmts.end() && is_date_format_code(it->second);
}

} // namespace office_kiln::xlsx
