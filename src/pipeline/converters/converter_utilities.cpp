#include "pipeline/converters/converter_utilities.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

#include "text/char_classes.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

constexpr float kTableMargin = 2.0f;

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

// Inclusive on all four sides; a coordinate that is not a number fails.
bool in_widened(const structure::TableRect& r, float x, float y) {
    return r.x - kTableMargin <= x && x <= r.x + r.width + kTableMargin &&
           r.y - kTableMargin <= y && y <= r.y + r.height + kTableMargin;
}

bool is_ascii_digit_byte(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_letter_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_roman_letter(char c) {
    return c == 'I' || c == 'V' || c == 'X' || c == 'i' || c == 'v' || c == 'x';
}

bool is_marker_end(char c) {
    return c == '.' || c == ')';
}

// round(v) half away from zero, saturated into 32 bits; not-a-number and negatives give 0.
uint32_t saturating_key(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(r);
}

} // namespace

bool is_bullet_glyph(char32_t c) {
    static constexpr std::array<char32_t, 18> kBullets = {
        0x007F, 0x2022, 0x2023, 0x25A0, 0x25A1, 0x25AA, 0x25B8, 0x25BA, 0x25C6,
        0x25CB, 0x25CF, 0x25E6, 0x2713, 0x2714, 0x274D, 0x2756, 0x27A2, 0x27A4};
    return std::find(kBullets.begin(), kBullets.end(), c) != kBullets.end();
}

bool is_cjk_char(char32_t c) {
    return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0xAC00, 0xD7AF) || in(c, 0x20000, 0x2A6DF);
}

bool is_math_symbol(char32_t c) {
    static constexpr std::array<char32_t, 16> kMath = {
        0x00B1, 0x00B5, 0x00D7, 0x00F7, 0x03BC, 0x2248, 0x2260, 0x2264,
        0x2265, 0xFF0B, 0xFF0D, 0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D, 0xFF1E};
    return std::find(kMath.begin(), kMath.end(), c) != kMath.end();
}

std::optional<size_t> find_table_at_point(std::span<const structure::ExtractedTable> tables,
                                          float x, float y) {
    for (size_t i = 0; i < tables.size(); ++i) {
        const structure::ExtractedTable& t = tables[i];
        if (!t.bbox || !in_widened(*t.bbox, x, y)) continue;
        bool any_cell_box = false;
        bool in_cell = false;
        for (const structure::TableRow& row : t.rows)
            for (const structure::TableCell& cell : row.cells) {
                if (!cell.bbox) continue;
                any_cell_box = true;
                if (in_widened(*cell.bbox, x, y)) {
                    in_cell = true;
                    break;
                }
            }
        // A point between the cells of one table may still lie in a cell of a later one.
        if (!any_cell_box || in_cell) return i;
    }
    return std::nullopt;
}

bool is_bullet_glyph_only(std::string_view text) {
    const std::string_view t = text::trim_white_space(text);
    const auto c = text::first_char(t);
    return c && is_bullet_glyph(*c) && text::char_count(t) == 1;
}

bool starts_with_bullet_glyph(std::string_view text) {
    const auto c = text::first_char(text::trim_white_space_start(text));
    return c && is_bullet_glyph(*c);
}

bool starts_with_ordered_marker(std::string_view text) {
    const std::string_view t = text::trim_white_space_start(text);
    const size_t n = t.size();
    if (n == 0) return false;
    if (is_ascii_digit_byte(t[0])) {
        size_t k = 0;
        while (k < n && k < 3 && is_ascii_digit_byte(t[k])) ++k;
        if (k == n) return false;
        return is_marker_end(t[k]) && k + 1 < n && t[k + 1] == ' ';
    }
    if (!is_ascii_letter_byte(t[0]) || n < 2) return false;
    size_t r = 0;
    while (r < std::min<size_t>(4, n) && is_roman_letter(t[r])) ++r;
    if (r >= 1 && r < n && is_marker_end(t[r]) && r + 1 < n && t[r + 1] == ' ') return true;
    // One letter and its mark: "a. ", "B) ".
    return n >= 3 && is_marker_end(t[1]) && t[2] == ' ';
}

bool is_link_target(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kPrefixes = {
        "http://", "https://", "mailto:", "tel:", "ftp://", "ftps://"};
    const std::string_view t = text::trim_white_space_start(text);
    std::string head(t.substr(0, 8));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view p : kPrefixes)
        if (std::string_view(head).starts_with(p)) return true;
    return false;
}

bool needs_space_between_spans(const extractors::TextSpan& previous,
                               const extractors::TextSpan& current) {
    // fmax passes over a size that is not a number; two such sizes count as 1.
    const float size = std::fmax(std::fmax(previous.font_size, current.font_size), 1.0f);
    const float threshold = size * 0.15f;
    const float gap = current.x - (previous.x + previous.width);
    if (threshold >= gap) return false;
    const auto p = text::last_char(previous.text);
    const auto r = text::first_char(current.text);
    if (!p || !r) return true;
    const bool p_cjk = is_cjk_char(*p);
    const bool p_math = is_math_symbol(*p);
    if (!p_cjk && !p_math) return true;
    if (is_cjk_char(*r)) return false;
    if (is_math_symbol(*r)) return !p_cjk;
    return true;
}

float body_font_size(std::span<const OrderedSpan* const> spans, bool enabled) {
    constexpr float kCeiling = 12.0f;
    if (!enabled) return kCeiling;
    std::map<uint32_t, size_t> counts;
    for (const OrderedSpan* o : spans) {
        const float size = o->span.font_size;
        if (size < 9.0f) continue; // not-a-number is counted, under key 0
        ++counts[saturating_key(2.0f * size)];
    }
    if (counts.empty()) return kCeiling;
    uint32_t best_key = 0;
    size_t best_count = 0;
    for (const auto& [key, count] : counts) // ascending keys: the smaller key wins a tie
        if (count > best_count) {
            best_key = key;
            best_count = count;
        }
    return static_cast<float>(std::min(double(best_key) * 0.5, double(kCeiling)));
}

} // namespace pdf_kiln::pipeline::converters
