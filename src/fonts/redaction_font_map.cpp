/*
 * Breaks a page's shown strings into codes with their widths, then sorts laid-out glyphs into
 * those under a redaction rectangle and the runs that stay. Fonts are looked up by resource name;
 * a name that is not loaded still gets a width and one-byte codes, but does not count as
 * redactable. The hit test grows each region by a margin and drops a glyph only when its box and
 * its line both meet the same region.
 */
#include "fonts/redaction_font_map.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "fonts/font_dict.hpp"

namespace pdf_kiln::fonts {

const FontInfo* RedactionFontMap::find(std::string_view name) const {
    auto it = fonts_.find(name);
    return it == fonts_.end() ? nullptr : it->second.get();
}

// Other Type 0 fonts, vertical Identity ones included, give false: split_codes then cuts them byte
// by byte, and can_redact_font refuses them.
bool RedactionFontMap::is_two_byte(std::string_view name) const {
    const FontInfo* f = find(name);
    return f && f->is_type0() && f->encoding.kind == FontEncoding::Kind::Identity && !f->vertical;
}

float RedactionFontMap::glyph_width(std::string_view font, uint32_t code) const {
    const FontInfo* f = find(font);
    if (!f) return 1000.0f;
    // Clamped before the cast, which would otherwise wrap 65536 round to code 0.
    return f->glyph_width(static_cast<uint16_t>(std::min<uint32_t>(code, 65535)));
}

std::vector<std::pair<uint32_t, Bytes>> RedactionFontMap::split_codes(std::string_view font,
                                                                      ByteView bytes) const {
    std::vector<std::pair<uint32_t, Bytes>> out;
    if (is_two_byte(font)) {
        out.reserve(bytes.size() / 2);
        // Big-endian pairs: bytes 01 41 give code 0x0141. An odd last byte is left out, so callers
        // check has_whole_codes first if they must not lose it.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.emplace_back((uint32_t(bytes[i]) << 8) | bytes[i + 1],
                             Bytes{bytes[i], bytes[i + 1]});
    } else {
        out.reserve(bytes.size());
        for (uint8_t b : bytes) out.emplace_back(b, Bytes{b});
    }
    return out;
}

bool RedactionFontMap::is_word_space(std::string_view font, uint32_t code) const {
    // PDF applies word spacing to the single-byte code 32 only, not to a two-byte 0x0020.
    return code == 32 && !is_two_byte(font);
}

std::pair<float, float> RedactionFontMap::vertical_extent(std::string_view) const {
    return {1.0f, -0.3f};
}

bool RedactionFontMap::is_simple_font(std::string_view font) const {
    const FontInfo* f = find(font);
    return f && !f->is_type0();
}

bool RedactionFontMap::can_redact_font(std::string_view font) const {
    return is_simple_font(font) || is_two_byte(font);
}

bool RedactionFontMap::has_whole_codes(std::string_view font, ByteView bytes) const {
    return !(is_two_byte(font) && bytes.size() % 2 != 0);
}

namespace {

// How far a region is grown on every side: the larger of the tolerance and 2% of its height.
float margin_of(const RedactionRegion& r, float tolerance) {
    if (!std::isfinite(tolerance) || tolerance < 0.0f) tolerance = 0.5f;
    // With a tolerance of 0.5, a region 100 high grows by 2 and one 10 high by 0.5.
    const float share = 0.02f * std::fabs(r.y1 - r.y0);
    return std::isnan(share) ? tolerance : std::max(tolerance, share);
}

bool box_meets(float x, float y, float width, float height, const RedactionRegion& r, float t) {
    return x < r.x1 + t && y < r.y1 + t && r.x0 - t < x + width && r.y0 - t < y + height;
}

// Whether the grown region takes in at least half of the glyph's line, or of itself. Unknown or
// unreadable geometry counts as taken, so a doubt removes the glyph rather than keeps it.
bool takes_line(const RedactionGlyph& g, const RedactionRegion& r, float t) {
    if (!g.line) return true;
    const auto [low, high] = *g.line;
    const float r0 = g.line_across_x ? r.x0 : r.y0, r1 = g.line_across_x ? r.x1 : r.y1;
    const float overlap = std::min(high, r1 + t) - std::max(low, r0 - t);
    // For a line from 0 to 10 and t = 0.5, a region from 8 to 30 overlaps by 2.5, under half of
    // 10, and spares the glyph. One from 4 to 6 overlaps by 3, over half of its own 2, and takes
    // it. The test is negated so that a NaN line bound counts as taken.
    return !(overlap < 0.5f * std::min(high - low, r1 - r0));
}

bool glyph_hit(const RedactionGlyph& g, const std::vector<RedactionRegion>& regions,
               float tolerance) {
    for (const RedactionRegion& r : regions) {
        const float t = margin_of(r, tolerance);
        if (box_meets(g.x, g.y, g.width, g.height, r, t) && takes_line(g, r, t)) return true;
    }
    return false;
}

} // namespace

bool box_meets_regions(float x, float y, float width, float height,
                       const std::vector<RedactionRegion>& regions, float tolerance) {
    for (const RedactionRegion& r : regions)
        if (box_meets(x, y, width, height, r, margin_of(r, tolerance))) return true;
    return false;
}

GlyphHits find_glyphs_in_regions(const std::vector<RedactionGlyph>& glyphs,
                                 const std::vector<RedactionRegion>& regions, float tolerance) {
    GlyphHits hits;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    std::optional<GlyphRun> run;
    for (const RedactionGlyph& g : glyphs) {
        const bool hit = glyph_hit(g, regions, tolerance);
        if (hit) {
            // A hit closes the open run, so no run spans a removed glyph, and hits in a row add no
            // empty runs.
            if (run) {
                hits.runs.push_back(std::move(*run));
                run.reset();
            }
            ++hits.hit_count;
            const std::pair<uint32_t, uint32_t> id{g.id_a, g.id_b};
            // Glyphs with the same identifiers are listed once, though each adds to hit_count.
            if (seen.insert(id).second) hits.hit_ids.push_back(id);
            continue;
        }
        if (!run) run = GlyphRun{{}, g.position};
        run->bytes.insert(run->bytes.end(), g.bytes.begin(), g.bytes.end());
    }
    // The last run has no later hit to close it.
    if (run) hits.runs.push_back(std::move(*run));
    return hits;
}

} // namespace pdf_kiln::fonts
