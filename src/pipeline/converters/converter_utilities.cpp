#include "pipeline/converters/converter_utilities.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

#include "pipeline/converters/markdown_rtl.hpp"
#include "text/bidi.hpp"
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
    // U+F0B7 is the Symbol font's bullet in the private-use area, as word processors write the
    // bullets of their lists; U+2219, the bullet operator, is the bullet of TeX's lists.
    static constexpr std::array<char32_t, 23> kBullets = {
        0x007F, 0x2022, 0x2023, 0x2043, 0x2219, 0x25A0, 0x25A1, 0x25AA, 0x25AB, 0x25B8, 0x25BA, 0x25C6,
        0x25C7, 0x25CB, 0x25CF, 0x25E6, 0x2713, 0x2714, 0x274D, 0x2756, 0x27A2, 0x27A4, 0xF0B7};
    return std::find(kBullets.begin(), kBullets.end(), c) != kBullets.end();
}

bool is_cjk_char(char32_t c) {
    return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0xAC00, 0xD7AF) || in(c, 0x20000, 0x2A6DF);
}

namespace {
bool is_hangul_syllable(char32_t c) {
    return in(c, 0xAC00, 0xD7AF);
}
} // namespace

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

bool TableLocator::holds(const structure::TableRect& r, float x, float y) {
    return in_widened(r, x, y);
}

TableLocator::TableLocator(std::span<const structure::ExtractedTable> tables) {
    constexpr size_t kMaxSide = 1024;         // buckets per axis
    constexpr size_t kMaxBucketsPerCell = 16; // wider cells are tested for every point
    grids_.resize(tables.size());
    for (size_t t = 0; t < tables.size(); ++t) {
        Grid& g = grids_[t];
        const structure::ExtractedTable& table = tables[t];
        if (!table.bbox) continue;
        g.has_box = true;
        g.box = *table.bbox;
        double width_sum = 0, height_sum = 0;
        size_t sized = 0;
        for (size_t r = 0; r < table.rows.size(); ++r)
            for (size_t c = 0; c < table.rows[r].cells.size(); ++c) {
                const auto& box = table.rows[r].cells[c].bbox;
                if (!box) continue;
                g.cells.push_back({uint32_t(r), uint32_t(c), *box});
                if (box->width > 0 && box->height > 0 && std::isfinite(box->width) &&
                    std::isfinite(box->height)) {
                    width_sum += box->width;
                    height_sum += box->height;
                    ++sized;
                }
            }
        g.any_cell_box = !g.cells.empty();
        if (g.cells.empty()) continue;

        // The grid spans the widened table box, in buckets about the size of a cell; only
        // points inside that box are ever looked up.
        const float x0 = g.box.x - kTableMargin, y0 = g.box.y - kTableMargin;
        const float w = g.box.width + 2 * kTableMargin, h = g.box.height + 2 * kTableMargin;
        auto side = [&](float extent, double cell) {
            const double n = sized > 0 ? std::ceil(double(extent) / (cell / double(sized))) : 1;
            return size_t(std::clamp(n, 1.0, double(kMaxSide)));
        };
        if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || sized == 0) {
            for (uint32_t i = 0; i < g.cells.size(); ++i) g.wide.push_back(i);
            continue;
        }
        g.x0 = x0;
        g.y0 = y0;
        g.nx = side(w, width_sum);
        g.ny = side(h, height_sum);
        // Tiny cells in a huge box would ask for more buckets than the cells can fill.
        const size_t budget = std::max<size_t>(4096, 4 * g.cells.size());
        while (g.nx * g.ny > budget) {
            g.nx = std::max<size_t>(1, g.nx / 2);
            g.ny = std::max<size_t>(1, g.ny / 2);
        }
        g.step_x = w / float(g.nx);
        g.step_y = h / float(g.ny);

        // Two passes: count the entries of every bucket, then place them.
        struct Span {
            size_t bx0, by0, bx1, by1;
        };
        std::vector<Span> spans(g.cells.size());
        std::vector<uint8_t> placed(g.cells.size(), 0);
        g.starts.assign(g.nx * g.ny + 1, 0);
        for (uint32_t i = 0; i < g.cells.size(); ++i) {
            const structure::TableRect& b = g.cells[i].box;
            const float lo_x = b.x - kTableMargin, hi_x = b.x + b.width + kTableMargin;
            const float lo_y = b.y - kTableMargin, hi_y = b.y + b.height + kTableMargin;
            // A box no point can lie in (inverted, or not a number) needs no bucket.
            if (!(lo_x <= hi_x) || !(lo_y <= hi_y)) continue;
            const size_t lo = bucket_of(g, lo_x, lo_y), hi = bucket_of(g, hi_x, hi_y);
            const Span sp{lo % g.nx, lo / g.nx, hi % g.nx, hi / g.nx};
            if ((sp.bx1 - sp.bx0 + 1) * (sp.by1 - sp.by0 + 1) > kMaxBucketsPerCell) {
                g.wide.push_back(i);
                continue;
            }
            spans[i] = sp;
            placed[i] = 1;
            for (size_t by = sp.by0; by <= sp.by1; ++by)
                for (size_t bx = sp.bx0; bx <= sp.bx1; ++bx) ++g.starts[by * g.nx + bx + 1];
        }
        for (size_t b = 1; b < g.starts.size(); ++b) g.starts[b] += g.starts[b - 1];
        g.entries.resize(g.starts.back());
        std::vector<uint32_t> fill(g.starts.begin(), g.starts.end() - 1);
        for (uint32_t i = 0; i < g.cells.size(); ++i) {
            if (!placed[i]) continue;
            const Span& sp = spans[i];
            for (size_t by = sp.by0; by <= sp.by1; ++by)
                for (size_t bx = sp.bx0; bx <= sp.bx1; ++bx) g.entries[fill[by * g.nx + bx]++] = i;
        }
    }
}

// The bucket of a point, clamped to the grid. The mapping only grows with x and y, so a point
// inside a box falls in a bucket between those of the box's corners.
size_t TableLocator::bucket_of(const Grid& g, float x, float y) const {
    auto index = [](float v, float origin, float step, size_t n) {
        const float t = (v - origin) / step;
        if (!(t > 0)) return size_t(0);
        if (t >= float(n)) return n - 1;
        return std::min(size_t(t), n - 1);
    };
    return index(y, g.y0, g.step_y, g.ny) * g.nx + index(x, g.x0, g.step_x, g.nx);
}

std::optional<size_t> TableLocator::find(float x, float y) const {
    for (size_t t = 0; t < grids_.size(); ++t) {
        const Grid& g = grids_[t];
        if (!g.has_box || !holds(g.box, x, y)) continue;
        if (!g.any_cell_box) return t;
        bool in_cell = false;
        for_each_cell_at(t, x, y, [&](uint32_t, uint32_t) { in_cell = true; });
        if (in_cell) return t;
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
    // Chinese and Japanese run on without spaces; Korean separates its words with them, so
    // between two Hangul syllables the gap decides, as between Latin letters.
    if (is_hangul_syllable(*p) && is_hangul_syllable(*r)) return true;
    if (is_cjk_char(*r)) return false;
    if (is_math_symbol(*r)) return !p_cjk;
    return true;
}

bool wraps_to_next_line(const extractors::TextSpan& previous, const extractors::TextSpan& current) {
    const float reach = 0.5f * std::fmax(std::fmax(previous.height, current.height), 1.0f);
    return previous.y - current.y > reach && current.x < previous.x + previous.width;
}

bool continues_leftward(const extractors::TextSpan& previous, const extractors::TextSpan& current) {
    if (!(current.x < previous.x)) return false;
    const auto rtl = [](std::string_view t) { return !text::is_ascii(t) && text::has_rtl_char(t); };
    const bool p_rtl = rtl(previous.text), c_rtl = rtl(current.text);
    if (!p_rtl && !c_rtl) return false;
    if ((p_rtl || is_rtl_or_neutral(previous.text)) && (c_rtl || is_rtl_or_neutral(current.text)))
        return true;
    // A Latin word read inside a right-to-left line, on the same baseline.
    const float size = std::fmax(std::fmax(previous.font_size, current.font_size), 1.0f);
    return std::fabs(previous.y - current.y) <= 0.5f * size;
}

bool needs_space_in_line(const extractors::TextSpan& previous,
                         const extractors::TextSpan& current) {
    return continues_leftward(previous, current) ? needs_space_between_spans(current, previous)
                                                 : needs_space_between_spans(previous, current);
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
