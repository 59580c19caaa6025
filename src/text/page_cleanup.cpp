#include "text/page_cleanup.hpp"

#include <array>
#include <vector>

#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "text/char_classes.hpp"
#include "text/lead_bytes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::text {

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(fonts::next_scalar(text, pos));
    return out;
}

std::string to_utf8(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) fonts::append_scalar(out, c);
    return out;
}

template <class Pred> bool any_code_point(std::string_view text, Pred pred) {
    size_t pos = 0;
    while (pos < text.size())
        if (pred(fonts::next_scalar(text, pos))) return true;
    return false;
}

template <class Map> std::string map_code_points(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) fonts::append_scalar(out, map(fonts::next_scalar(text, pos)));
    return out;
}

constexpr std::array<std::string_view, 6> kColorSpaceKeys = {"WhitePoint", "BlackPoint", "Gamma",
                                                             "Matrix",     "CalRGB",     "CalGray"};

bool is_number_list(std::string_view s) {
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!(c == '.' || c == '-' || c == '+' || c == ' ' || c == '\t'))
            return false;
    }
    return digit;
}

// A line that is plainly a piece of a colour-space dictionary: the keyword followed by a name,
// a dictionary or an array of numbers. A bare keyword stays: it is as likely to be a heading or
// a table cell of the page's own text.
bool is_leaked_color_space_line(std::string_view line) {
    const std::string_view t = util::trim_unicode(line);
    for (std::string_view key : kColorSpaceKeys) {
        if (!t.starts_with(key)) continue;
        const std::string_view rest = util::trim_start_unicode(t.substr(key.size()));
        if (rest.starts_with("/") || rest.starts_with("<<")) return true;
        if (rest.starts_with("[")) {
            const size_t close = rest.find(']');
            return close != std::string_view::npos && is_number_list(rest.substr(1, close - 1));
        }
        return false;
    }
    return false;
}

bool is_cjk(char32_t c) {
    return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0x20000, 0x2A6DF) || in(c, 0xFF66, 0xFF9F);
}

bool is_east_asian(char32_t c) {
    return is_cjk(c) || in(c, 0xAC00, 0xD7A3) || in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F);
}

bool is_bracket(char32_t c) {
    return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool is_closing_bracket(char32_t c) {
    return c == ')' || c == ']' || c == '}';
}

// Korean spaces its words: a space between a closing bracket and the Korean word after it is
// the page's own word space (a particle that belongs to the bracket is set without one).
bool is_korean(char32_t c) {
    return in(c, 0xAC00, 0xD7A3) || in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F);
}

bool is_digit(char32_t c) {
    return in(c, '0', '9');
}

bool is_prime(char32_t c) {
    return in(c, 0x2032, 0x2034);
}

struct RadicalRange {
    char32_t first, last, value;
};

// CJK Radicals Supplement forms whose ideograph has no compatibility mapping of its own.
constexpr RadicalRange kSupplementRadicals[] = {
    {0x2E81, 0x2E81, 0x5382}, {0x2E82, 0x2E82, 0x4E5B}, {0x2E84, 0x2E84, 0x4E01},
    {0x2E85, 0x2E85, 0x4E85}, {0x2E86, 0x2E88, 0x4EBA}, {0x2E89, 0x2E89, 0x5200},
    {0x2E8A, 0x2E8A, 0x529B}, {0x2E8B, 0x2E8B, 0x52F9}, {0x2E8C, 0x2E8C, 0x5165},
    {0x2E8D, 0x2E8D, 0x516B}, {0x2E8E, 0x2E8E, 0x5182}, {0x2E8F, 0x2E8F, 0x5196},
    {0x2E90, 0x2E90, 0x51AB}, {0x2E91, 0x2E92, 0x5200}, {0x2E93, 0x2E93, 0x529B},
    {0x2E94, 0x2E94, 0x53E3}, {0x2E95, 0x2E95, 0x56D7}, {0x2E96, 0x2E96, 0x571F},
    {0x2E97, 0x2E97, 0x5915}, {0x2E98, 0x2E98, 0x5927}, {0x2E99, 0x2E99, 0x5973},
    {0x2E9B, 0x2E9B, 0x5B50}, {0x2E9C, 0x2E9C, 0x5C0F}, {0x2E9D, 0x2E9D, 0x5C38},
    {0x2E9E, 0x2E9E, 0x5C71}, {0x2E9F, 0x2E9F, 0x5DDB}, {0x2EA0, 0x2EA0, 0x5DE5},
    {0x2EA1, 0x2EA1, 0x5DF1}, {0x2EA2, 0x2EA2, 0x5DFE}, {0x2EA3, 0x2EA3, 0x5E72},
    {0x2EA4, 0x2EA4, 0x5E7A}, {0x2EA5, 0x2EA5, 0x5E7F}, {0x2EA6, 0x2EA6, 0x5F13},
    {0x2EA7, 0x2EA9, 0x5FC3}, {0x2EAA, 0x2EAA, 0x6208}, {0x2EAB, 0x2EAB, 0x6236},
    {0x2EAC, 0x2EAD, 0x793A}, {0x2EAE, 0x2EAF, 0x7CF8}, {0x2EB0, 0x2EB0, 0x7F8A},
    {0x2EB1, 0x2EB1, 0x8001}, {0x2EB2, 0x2EB2, 0x8089}, {0x2EB3, 0x2EB5, 0x8278},
    {0x2EB6, 0x2EB6, 0x864D}, {0x2EB7, 0x2EB7, 0x866B}, {0x2EB8, 0x2EB8, 0x884C},
    {0x2EB9, 0x2EBA, 0x8863}, {0x2EBB, 0x2EBB, 0x898B}, {0x2EBC, 0x2EBC, 0x8A00},
    {0x2EBD, 0x2EBD, 0x8C37}, {0x2EBE, 0x2EBE, 0x8C9D}, {0x2EBF, 0x2EBF, 0x8D70},
    {0x2EC0, 0x2EC0, 0x8DB3}, {0x2EC1, 0x2EC1, 0x91D1}, {0x2EC2, 0x2EC2, 0x9577},
    {0x2EC3, 0x2EC3, 0x9580}, {0x2EC4, 0x2EC4, 0x961C}, {0x2EC5, 0x2EC5, 0x96B9},
    {0x2EC6, 0x2EC6, 0x96E8}, {0x2EC7, 0x2EC7, 0x975E}, {0x2EC8, 0x2EC8, 0x9B5A},
    {0x2EC9, 0x2EC9, 0x9CE5}, {0x2ECA, 0x2ECA, 0x9EA5}, {0x2ECB, 0x2ECB, 0x9EC3},
    {0x2ECC, 0x2ECC, 0x9F52}, {0x2ECD, 0x2ECD, 0x9F8D}, {0x2ECE, 0x2ECE, 0x9F9C},
};

struct ArabicForm {
    char32_t first, last, base;
};

// Presentation Forms-B: each positional form's base letter or mark. The lam-alef ligatures are
// two letters and are written out separately below.
constexpr ArabicForm kArabicForms[] = {
    {0xFE70, 0xFE71, 0x064B}, {0xFE72, 0xFE72, 0x064C}, {0xFE74, 0xFE74, 0x064D},
    {0xFE76, 0xFE77, 0x064E}, {0xFE78, 0xFE79, 0x064F}, {0xFE7A, 0xFE7B, 0x0650},
    {0xFE7C, 0xFE7D, 0x0651}, {0xFE7E, 0xFE7F, 0x0652}, {0xFE80, 0xFE80, 0x0621},
    {0xFE81, 0xFE82, 0x0622}, {0xFE83, 0xFE84, 0x0623}, {0xFE85, 0xFE86, 0x0624},
    {0xFE87, 0xFE88, 0x0625}, {0xFE89, 0xFE8C, 0x0626}, {0xFE8D, 0xFE8E, 0x0627},
    {0xFE8F, 0xFE92, 0x0628}, {0xFE93, 0xFE94, 0x0629}, {0xFE95, 0xFE98, 0x062A},
    {0xFE99, 0xFE9C, 0x062B}, {0xFE9D, 0xFEA0, 0x062C}, {0xFEA1, 0xFEA4, 0x062D},
    {0xFEA5, 0xFEA8, 0x062E}, {0xFEA9, 0xFEAA, 0x062F}, {0xFEAB, 0xFEAC, 0x0630},
    {0xFEAD, 0xFEAE, 0x0631}, {0xFEAF, 0xFEB0, 0x0632}, {0xFEB1, 0xFEB4, 0x0633},
    {0xFEB5, 0xFEB8, 0x0634}, {0xFEB9, 0xFEBC, 0x0635}, {0xFEBD, 0xFEC0, 0x0636},
    {0xFEC1, 0xFEC4, 0x0637}, {0xFEC5, 0xFEC8, 0x0638}, {0xFEC9, 0xFECC, 0x0639},
    {0xFECD, 0xFED0, 0x063A}, {0xFED1, 0xFED4, 0x0641}, {0xFED5, 0xFED8, 0x0642},
    {0xFED9, 0xFEDC, 0x0643}, {0xFEDD, 0xFEE0, 0x0644}, {0xFEE1, 0xFEE4, 0x0645},
    {0xFEE5, 0xFEE8, 0x0646}, {0xFEE9, 0xFEEC, 0x0647}, {0xFEED, 0xFEEE, 0x0648},
    {0xFEEF, 0xFEF0, 0x0649}, {0xFEF1, 0xFEF4, 0x064A},
};

// The alef of each lam-alef ligature (U+FEF5 to U+FEFC, isolated and final form of each): with
// madda, hamza above, hamza below, plain. Writing the lam alone would drop a letter ("la", no,
// would read as a lone lam).
constexpr char32_t kLamAlefAlefs[] = {0x0622, 0x0623, 0x0625, 0x0627};

// Lines of `text` split at "\n" with a "\r" before it removed; a final line feed starts no
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}

} // namespace

std::string strip_color_space_lines(std::string_view text) {
    bool triggered = false;
    for (std::string_view key : kColorSpaceKeys)
        triggered = triggered || text.find(key) != text.npos;
    if (!triggered) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::string_view line : split_lines(text)) {
        if (is_leaked_color_space_line(line)) continue;
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

std::optional<char32_t> radical_to_unified_ideograph(char32_t c) {
    if (in(c, 0x2F00, 0x2FD5)) {
        const std::string nfkc = fonts::nfkc_of(c);
        size_t pos = 0;
        if (nfkc.empty()) return std::nullopt;
        const char32_t v = fonts::next_scalar(nfkc, pos);
        if (pos != nfkc.size()) return std::nullopt;
        return v;
    }
    for (const RadicalRange& r : kSupplementRadicals)
        if (in(c, r.first, r.last)) return r.value;
    return std::nullopt;
}

std::string normalize_cjk_radicals(std::string_view text) {
    if (!has_byte_from(text, 0xE0) || !any_code_point(text, [](char32_t c) {
            return in(c, 0x2E80, 0x2EFF) || in(c, 0x2F00, 0x2FD5);
        }))
        return std::string(text);
    return map_code_points(text,
                           [](char32_t c) { return radical_to_unified_ideograph(c).value_or(c); });
}

std::string normalize_arabic_presentation_forms(std::string_view text) {
    if (!has_byte_from(text, 0xE0) || !any_code_point(text, [](char32_t c) {
            return in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
        }))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (in(c, 0xFEF5, 0xFEFC)) {
            fonts::append_scalar(out, 0x0644);
            fonts::append_scalar(out, kLamAlefAlefs[(c - 0xFEF5) / 2]);
            continue;
        }
        char32_t mapped = c;
        if (in(c, 0xFE70, 0xFEF4))
            for (const ArabicForm& f : kArabicForms)
                if (in(c, f.first, f.last)) mapped = f.base;
        fonts::append_scalar(out, mapped);
    }
    return out;
}

std::string normalize_compatibility_forms(std::string_view text) {
    return normalize_arabic_presentation_forms(normalize_cjk_radicals(text));
}

bool hyphen_break_joins(std::string_view before, std::string_view after) {
    return before.size() >= 2 && before.back() == '-' &&
           is_ascii_lower(before[before.size() - 2]) && !after.empty() &&
           is_ascii_lower(after.front());
}

std::string dehyphenate(std::string_view t) {
    // The text between the joined breaks is copied a piece at a time.
    std::string out;
    out.reserve(t.size());
    size_t copied = 0;
    for (size_t i = t.find('-'); i != std::string_view::npos; i = t.find('-', i + 1)) {
        size_t j = i + 1;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
        if (j < t.size() && t[j] == '\r') ++j;
        if (j >= t.size() || t[j] != '\n') continue;
        ++j;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
        if (!hyphen_break_joins(t.substr(0, i + 1), t.substr(j))) continue;
        out.append(t.substr(copied, i - copied));
        copied = j;
        i = j - 1; // the letter after the break is no hyphen
    }
    out.append(t.substr(copied));
    return out;
}

std::string collapse_repeated_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        // A CR LF ending goes with its line feed.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Empty lines before the first text are dropped; later ones stay.
        if (!out.empty()) out.push_back('\n');
        const std::string_view body = util::trim_start_unicode(line);
        out.append(line.size() - body.size(), ' ');
        // Up to and with each space, then past the spaces that follow it.
        for (size_t at = 0; at < body.size();) {
            const size_t space = body.find(' ', at);
            if (space == std::string_view::npos) {
                out.append(body.substr(at));
                break;
            }
            out.append(body.substr(at, space + 1 - at));
            at = space + 1;
            while (at < body.size() && body[at] == ' ') ++at;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

std::string dehyphenate_and_collapse_spaces(std::string_view text) {
    std::string collapsed = collapse_repeated_spaces(dehyphenate(text));
    if (collapsed.find("\n\n\n\n") == std::string::npos) return collapsed;
    std::string out;
    out.reserve(collapsed.size());
    size_t run = 0;
    for (char c : collapsed) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 3) out.push_back(c);
    }
    return out;
}

namespace {

// Whether the bytes of Latin-1 characters read as UTF-8 spell a character past Latin-1.
bool spells_utf8_past_latin1(std::string_view bytes) {
    return util::is_valid_utf8(bytes) &&
           any_code_point(bytes, [](char32_t c) { return c >= 0x100; });
}

// The repair of well-formed UTF-8, whose every character outside the runs reads back as its
// own bytes: only the runs are decoded. U+0080 to U+00FF are the pairs led by 0xC2 or 0xC3.
std::string repair_well_formed_mojibake(std::string_view text) {
    const auto latin1_lead = [](char c) { return c == '\xC2' || c == '\xC3'; };
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    std::string bytes;
    for (size_t pos = 0; pos < text.size();) {
        if (!latin1_lead(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end + 1 < text.size() && latin1_lead(text[end])) end += 2;
        // Each start in turn, for the longest run from it to the run's end.
        for (size_t from = pos; end - from >= 4; from += 2) {
            bytes.clear();
            for (size_t k = from; k < end; k += 2)
                bytes.push_back(
                    char(((uint8_t(text[k]) & 0x1F) << 6) | (uint8_t(text[k + 1]) & 0x3F)));
            if (!spells_utf8_past_latin1(bytes)) continue;
            out.append(text.substr(copied, from - copied));
            out += bytes;
            copied = end;
            break;
        }
        pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

std::string repair_latin1_mojibake(std::string_view text) {
    if (!any_code_point(text, [](char32_t c) { return in(c, 0x80, 0xFF); }))
        return std::string(text);
    if (util::is_valid_utf8(text)) return repair_well_formed_mojibake(text);
    const std::vector<char32_t> cps = code_points(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < cps.size()) {
        size_t end = i;
        while (end < cps.size() && in(cps[end], 0x80, 0xFF)) ++end;
        if (end - i >= 2) {
            std::string bytes;
            for (size_t k = i; k < end; ++k) bytes.push_back(static_cast<char>(cps[k]));
            if (spells_utf8_past_latin1(bytes)) {
                out += bytes;
                i = end;
                continue;
            }
        }
        fonts::append_scalar(out, cps[i]);
        ++i;
    }
    return out;
}

// Both spacing repairs act only beside characters outside ASCII, and an ASCII text reads back
// byte for byte from its code points, so such a text is returned as it came.
namespace {

// Whether the text may hold a character of the East Asian ranges: a lead byte of U+1000 to
// U+1FFF or of U+3000 and above. Text without one, when it is valid UTF-8, reads and writes back
// byte for byte.
bool may_hold_east_asian(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0xE1 || b >= 0xE3) return true;
    }
    return false;
}

// Whether the text may hold a prime, double prime or triple prime (U+2032 to U+2034).
bool may_hold_prime(std::string_view text) {
    for (size_t at = text.find("\xE2\x80"); at != text.npos; at = text.find("\xE2\x80", at + 1))
        if (at + 2 < text.size()) {
            const auto b = static_cast<unsigned char>(text[at + 2]);
            if (b >= 0xB2 && b <= 0xB4) return true;
        }
    return false;
}

} // namespace

bool east_asian_drops_space(char32_t p, char32_t q) {
    return (is_cjk(p) && is_digit(q)) || (is_digit(p) && is_cjk(q)) ||
           (is_east_asian(p) && is_bracket(q)) ||
           (is_bracket(p) && is_east_asian(q) && !(is_closing_bracket(p) && is_korean(q)));
}

std::string tighten_cjk_spacing(std::string_view text) {
    if (text.find(' ') == text.npos || is_ascii(text)) return std::string(text);
    if (!may_hold_east_asian(text) && util::is_valid_utf8(text)) return std::string(text);
    const std::vector<char32_t> cps = code_points(text);
    std::vector<char32_t> out;
    out.reserve(cps.size());
    const size_t n = cps.size();
    for (size_t i = 0; i < n; ++i) {
        if (cps[i] == ' ' && i > 0 && i + 1 < n) {
            if (east_asian_drops_space(cps[i - 1], cps[i + 1])) continue;
        }
        out.push_back(cps[i]);
    }
    return to_utf8(out);
}

std::string tighten_prime_spacing(std::string_view text) {
    if (text.find(' ') == text.npos || is_ascii(text)) return std::string(text);
    if (!may_hold_prime(text) && util::is_valid_utf8(text)) return std::string(text);
    const std::vector<char32_t> cps = code_points(text);
    std::vector<char32_t> out;
    out.reserve(cps.size());
    const size_t n = cps.size();
    for (size_t i = 0; i < n; ++i) {
        if (cps[i] == ' ' && i > 0 && i + 1 < n) {
            const char32_t p = cps[i - 1], q = cps[i + 1];
            if (is_prime(p) && q == '.') continue;
            if (i >= 2 && p == '.' && is_digit(q) && is_prime(cps[i - 2])) continue;
        }
        out.push_back(cps[i]);
    }
    return to_utf8(out);
}

std::string clean_page_text(std::string_view text) {
    std::string t = strip_color_space_lines(text);
    // The repairs other than the hyphen and space one change only characters beyond ASCII, and
    // that one keeps an ASCII text ASCII.
    if (is_ascii(t)) return dehyphenate_and_collapse_spaces(t);
    t = normalize_compatibility_forms(t);
    t = dehyphenate_and_collapse_spaces(t);
    t = repair_latin1_mojibake(t);
    if (t.empty()) return t;
    t = tighten_cjk_spacing(t);
    return tighten_prime_spacing(t);
}

} // namespace pdf_kiln::text
