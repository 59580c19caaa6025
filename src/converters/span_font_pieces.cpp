#include "converters/span_font_pieces.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

using extractors::TextChar;
using extractors::TextSpan;

namespace {

bool is_white_space(char32_t c) {
    return util::icu().u_isUWhiteSpace(static_cast<UChar32>(c));
}

// A character's place in the index: its baseline to the nearest point, then its origin.
struct Entry {
    int64_t line = 0;
    float x = 0;
    uint32_t index = 0;
};

bool entry_before(const Entry& a, const Entry& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.x < b.x;
}

// Baselines further apart than this (points, or a fifth of the size when larger) are others.
constexpr float kBaselineTolerance = 1.0f;

std::vector<Entry> index_chars(std::span<const TextChar> chars) {
    std::vector<Entry> out;
    out.reserve(chars.size());
    for (uint32_t i = 0; i < chars.size(); ++i) {
        const TextChar& c = chars[i];
        if (!(std::fabs(c.origin_x) < 1e7f && std::fabs(c.origin_y) < 1e7f) || is_white_space(c.ch))
            continue;
        out.push_back({std::lround(c.origin_y), c.origin_x, i});
    }
    std::sort(out.begin(), out.end(), entry_before);
    return out;
}

// The non-space characters drawn on the span's baseline whose middles lie within its extent,
// left to right, a character drawn twice in one place (fill and stroke) once.
std::vector<const TextChar*> chars_of_span(const TextSpan& s, std::span<const TextChar> chars,
                                           const std::vector<Entry>& index) {
    std::vector<const TextChar*> out;
    const float size = std::fabs(s.font_size);
    const float tolerance = std::max(kBaselineTolerance, 0.2f * size);
    const float left = s.x, right = s.x + s.width;
    const int64_t reach = int64_t(std::ceil(tolerance)) + 1;
    const int64_t line = std::lround(s.y);
    for (int64_t l = line - reach; l <= line + reach; ++l) {
        // A glyph whose middle lies inside the span starts at most its advance before it.
        auto it = std::lower_bound(index.begin(), index.end(), Entry{l, left - 2 * size - 1, 0},
                                   entry_before);
        for (; it != index.end() && it->line == l && it->x <= right; ++it) {
            const TextChar& c = chars[it->index];
            if (std::fabs(c.origin_y - s.y) > tolerance) continue;
            const float middle = c.origin_x + 0.5f * c.advance;
            if (middle < left || middle > right) continue;
            out.push_back(&c);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TextChar* a, const TextChar* b) {
        return a->origin_x < b->origin_x;
    });
    const float same_place = std::max(0.05f * size, 0.01f);
    std::vector<const TextChar*> kept;
    kept.reserve(out.size());
    for (const TextChar* c : out) {
        if (!kept.empty() && kept.back()->ch == c->ch &&
            std::fabs(kept.back()->origin_x - c->origin_x) < same_place &&
            std::fabs(kept.back()->origin_y - c->origin_y) < same_place)
            continue;
        kept.push_back(c);
    }
    return kept;
}

std::vector<SpanFontPiece> pieces_of(const TextSpan& s, std::span<const TextChar> chars,
                                     const std::vector<Entry>& index) {
    if (s.text.empty() || s.rtl_run || s.wmode != 0) return {};
    // Only spans placed on the page: a position or size out of all proportion finds nothing.
    if (!(std::fabs(s.x) < 1e7f && std::fabs(s.y) < 1e7f && std::fabs(s.width) < 1e7f &&
          std::fabs(s.font_size) < 1e4f))
        return {};
    const std::vector<const TextChar*> found = chars_of_span(s, chars, index);
    if (found.size() < 2) return {};
    const bool one_font = std::all_of(found.begin(), found.end(), [&](const TextChar* c) {
        return c->font_name.shares_text_with(found.front()->font_name) ||
               c->font_name == found.front()->font_name;
    });
    if (one_font) return {};
    // The span's non-space characters must be exactly those found, in order: a text the
    // extractor rewrote (ligatures taken apart, reordered marks) is left whole.
    std::vector<SpanFontPiece> pieces;
    size_t next = 0;
    size_t pos = 0;
    while (pos < s.text.size()) {
        const size_t at = pos;
        const char32_t ch = util::next_code_point(s.text, pos);
        if (is_white_space(ch)) continue;
        if (next >= found.size() || found[next]->ch != ch) return {};
        const TextChar& c = *found[next++];
        if (pieces.empty() || pieces.back().font_name != c.font_name.str()) {
            // Spaces before a change of font stay with the piece before them.
            pieces.push_back(
                {pieces.empty() ? 0 : at, c.font_name.str(), c.font_weight, c.is_italic});
        }
    }
    if (next != found.size() || pieces.size() < 2) return {};
    return pieces;
}

} // namespace

SpanFontPieces::Key SpanFontPieces::key_of(const TextSpan& span) {
    return {std::bit_cast<uint32_t>(span.x), std::bit_cast<uint32_t>(span.y), span.text};
}

void SpanFontPieces::add(const TextSpan& span, std::vector<SpanFontPiece> pieces) {
    if (pieces.size() < 2) return;
    pieces_.try_emplace(key_of(span), std::move(pieces));
}

const std::vector<SpanFontPiece>* SpanFontPieces::find(const TextSpan& span) const {
    if (pieces_.empty()) return nullptr;
    const auto it = pieces_.find(key_of(span));
    return it == pieces_.end() ? nullptr : &it->second;
}

std::vector<std::vector<SpanFontPiece>> find_span_font_pieces(std::span<const TextSpan> spans,
                                                              std::span<const TextChar> chars) {
    std::vector<std::vector<SpanFontPiece>> out(spans.size());
    if (spans.empty() || chars.empty()) return out;
    const std::vector<Entry> index = index_chars(chars);
    for (size_t i = 0; i < spans.size(); ++i) out[i] = pieces_of(spans[i], chars, index);
    return out;
}

} // namespace pdf_kiln::converters
