#include "search/text_search.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <re2/re2.h>

#include "document/page_layout.hpp"
#include "extractors/text_span.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"

namespace pdf_kiln::search {

namespace {

using extractors::TextChar;
using extractors::TextSpan;

HitBox box_of(const TextSpan& s) {
    return {s.x, s.y, s.width, s.height};
}

// The union of two boxes; a NaN operand of a minimum or maximum gives way to the other.
HitBox union_of(const HitBox& a, const HitBox& b) {
    const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
    const float x1 = std::fmax(a.x + a.width, b.x + b.width);
    const float y1 = std::fmax(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The byte length of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
size_t char_length_at(std::string_view s, size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(len, s.size() - pos);
}

// Where each character of a span lies along its baseline, measured from `start`: the laid-out
// positions when the span has one per character, else the advances from the start, else the
// advance shared evenly.
struct SpanCharacters {
    std::vector<size_t> starts;             // byte offset of each character in the span's text
    std::vector<std::pair<float, float>> x; // from and to of each character along the baseline

    SpanCharacters(const TextSpan& s, bool use_positions, float start, float advance) {
        const std::string_view text = s.text;
        for (size_t pos = 0; pos < text.size(); pos += char_length_at(text, pos))
            starts.push_back(pos);
        const size_t n = starts.size();
        x.reserve(n);
        const bool positioned = use_positions && s.char_positions.size() == n;
        const bool widths = s.char_widths.size() == n;
        // Glyph widths leave out character and word spacing, which the span's advance holds:
        // the difference is shared among the characters, so a long spaced line does not drift.
        float spacing = 0;
        if (widths && !positioned && n > 0 && advance > 0) {
            float glyphs = 0;
            for (const float w : s.char_widths) glyphs += w;
            if (std::isfinite(glyphs) && glyphs > 0) spacing = (advance - glyphs) / float(n);
        }
        float pen = start;
        for (size_t k = 0; k < n; ++k) {
            float left, w;
            if (positioned) {
                left = s.char_positions[k];
                if (widths)
                    w = s.char_widths[k];
                else
                    w = (k + 1 < n ? s.char_positions[k + 1] : start + advance) - left;
            } else if (widths) {
                left = pen;
                w = s.char_widths[k];
            } else {
                left = start + float(k) * (advance / float(n));
                w = advance / float(n);
            }
            pen = left + w + spacing;
            x.emplace_back(std::fmin(left, left + w), std::fmax(left, left + w));
        }
    }

    // The characters whose bytes meet [from, to) of the span's text.
    std::pair<size_t, size_t> covering(size_t from, size_t to) const {
        const auto first = std::upper_bound(starts.begin(), starts.end(), from) - starts.begin();
        const auto last = std::lower_bound(starts.begin(), starts.end(), to) - starts.begin();
        return {first > 0 ? size_t(first) - 1 : 0, size_t(last)};
    }
};

// A span as it was drawn, in user space: where its baseline starts, the baseline's direction,
// its advance along it and how far its glyphs reach across it. The layout turns the boxes of
// some spans of a rotated page into the page's displayed frame; this undoes that.
struct DrawnSpan {
    float x = 0, y = 0;      // baseline start
    float cos = 1, sin = 0;  // baseline direction
    float advance = 0;       // along the baseline
    float low = 0, high = 0; // across it: descent and ascent, rise included
    bool along_x = true;     // characters' positions are user-space x values

    explicit DrawnSpan(const TextSpan& s, const PageTurn& turn) {
        TextSpan g;
        g.x = s.x, g.y = s.y, g.width = s.width, g.height = s.height;
        const bool turned = span_turned_to_display_frame(s, turn.rotation);
        if (turned) turn_span_back_to_user_space(g, turn.rotation, turn.box);
        const float size = g.height;
        const float radians = (s.upside_down ? 180.0f : s.rotation) * 0.017453292f;
        x = g.x, y = g.y;
        cos = std::cos(radians), sin = std::sin(radians);
        advance = g.width;
        const float rise = s.rise_ratio * size;
        low = s.descent * size + rise;
        high = s.ascent * size + rise;
        along_x = !turned && s.rotation == 0.0f && !s.upside_down;
    }

    // The upright box around the stretch [from, to] of the baseline, measured from its start.
    HitBox box(float from, float to) const {
        float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const float along : {from, to})
            for (const float across : {low, high}) {
                const float px = x + along * cos - across * sin;
                const float py = y + along * sin + across * cos;
                x0 = std::fmin(x0, px), x1 = std::fmax(x1, px);
                y0 = std::fmin(y0, py), y1 = std::fmax(y1, py);
            }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

// The user-space box of the characters of span `s` whose bytes meet [from, to) of its text.
// Vertical text keeps the span's box: its characters are not placed along a baseline.
HitBox characters_box(const TextSpan& s, const DrawnSpan& drawn, const SpanCharacters& chars,
                      size_t from, size_t to) {
    if (s.wmode == 1) return box_of(s);
    const HitBox whole = drawn.box(0, drawn.advance);
    if (chars.x.empty()) return whole;
    const auto [first, last] = chars.covering(from, to);
    if (first >= last) return whole;
    float a = chars.x[first].first, b = chars.x[first].second;
    for (size_t k = first + 1; k < last; ++k) {
        a = std::fmin(a, chars.x[k].first);
        b = std::fmax(b, chars.x[k].second);
    }
    if (!std::isfinite(a) || !std::isfinite(b)) return whole;
    // Laid-out positions are user-space x values; the box measures from the baseline's start.
    const float start = drawn.along_x ? drawn.x : 0.0f;
    return drawn.box(a - start, b - start);
}

// The page's characters without white space, ordered by baseline height once per page so that
// each span's line is looked up rather than found by walking every character of the page.
struct PageLines {
    std::vector<const TextChar*> by_y;
    explicit PageLines(std::span<const TextChar> chars) {
        for (const TextChar& c : chars)
            // A character without a height is on no line: it would upset the order.
            if (!std::isnan(c.origin_y) && !text::is_white_space(c.ch)) by_y.push_back(&c);
        std::sort(by_y.begin(), by_y.end(),
                  [](const TextChar* a, const TextChar* b) { return a->origin_y < b->origin_y; });
    }
};

// The page's characters on the line of span `s`, within its extent and without white space,
// read from the right (a record of the same place keeping its drawing order).
std::vector<const TextChar*> line_from_the_right(const TextSpan& s, const PageLines& page) {
    const float tolerance = 0.6f * std::fmax(s.font_size, 1.0f);
    const auto near = [&](const TextChar* c) { return std::fabs(c->origin_y - s.y) < tolerance; };
    // The characters near the line's height stand together in the order by height: those
    // below it and too far off come first.
    auto it = std::partition_point(page.by_y.begin(), page.by_y.end(), [&](const TextChar* c) {
        return c->origin_y < s.y && !near(c);
    });
    std::vector<const TextChar*> line;
    for (; it != page.by_y.end() && near(*it); ++it)
        if ((*it)->bbox.x >= s.x - 0.5f &&
            (*it)->bbox.x + (*it)->bbox.width <= s.x + s.width + 0.5f)
            line.push_back(*it);
    // Back in the page's order (they point into one array), which decides between characters
    // at the same place.
    std::sort(line.begin(), line.end());
    std::stable_sort(line.begin(), line.end(), [](const TextChar* a, const TextChar* b) {
        return a->bbox.x + a->bbox.width / 2 > b->bbox.x + b->bbox.width / 2;
    });
    return line;
}

// Where a search of a span for one stretch stands, so that the span's hits, which come in
// order, go on from the last one instead of counting from the span's start each time.
struct StretchCursor {
    // In the span's text: where the next occurrence not yet counted is, and how many lie
    // before it.
    size_t text_at = 0, text_seen = 0;
    bool text_started = false;
    size_t text_end = 0; // the end the count was last taken to
    // In the span's line read from the right: the index the next match is looked for from,
    // and how many matches lie before it.
    size_t line_at = 0, line_seen = 0;
};

// The x extent of a stretch of right-to-left text placed by the page's characters of its line
// (`line_from_the_right`): a span of such text holds its characters in reading order, and when
// the layout could not give them positions its widths follow the glyphs' drawing order, so the
// stretch would be measured from the wrong end. The `occurrence`-th match of the stretch (white
// space left out) read from the right is the one the span's text has at that place. Nothing
// when the stretch is not found so (text of mixed directions). The search goes on from
// `cursor` when it has not yet passed that match.
std::optional<std::pair<float, float>> right_to_left_extent(std::span<const TextChar* const> line,
                                                            std::string_view stretch,
                                                            size_t occurrence,
                                                            StretchCursor& cursor) {
    std::u32string wanted;
    for (size_t pos = 0; pos < stretch.size();) {
        const char32_t c = text::next_char(stretch, pos);
        if (!text::is_white_space(c)) wanted.push_back(c);
    }
    if (wanted.empty()) return std::nullopt;
    if (cursor.line_seen > occurrence) cursor.line_at = cursor.line_seen = 0;
    for (size_t& i = cursor.line_at; i + wanted.size() <= line.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < wanted.size() && same; ++k) same = line[i + k]->ch == wanted[k];
        if (!same) continue;
        const bool wanted_here = cursor.line_seen++ == occurrence;
        const size_t at = i;
        i += wanted.size() - 1;
        if (!wanted_here) continue;
        ++i; // a later occurrence is looked for after this one
        float x0 = INFINITY, x1 = -INFINITY;
        for (size_t k = 0; k < wanted.size(); ++k) {
            x0 = std::fmin(x0, line[at + k]->bbox.x);
            x1 = std::fmax(x1, line[at + k]->bbox.x + line[at + k]->bbox.width);
        }
        if (!std::isfinite(x0) || !std::isfinite(x1)) return std::nullopt;
        return std::pair{x0, x1};
    }
    return std::nullopt;
}

// How often `stretch` occurs in `text` before `end`, without overlap, going on from `cursor`
// when it has not passed `end`.
size_t occurrences_before(std::string_view text, std::string_view stretch, size_t end,
                          StretchCursor& cursor) {
    if (stretch.empty()) return 0;
    if (!cursor.text_started || end < cursor.text_end) {
        // Not started, or (the hits of a span come in order, so never in practice) taken past
        // `end`, with occurrences that might not count.
        cursor.text_at = text.find(stretch);
        cursor.text_seen = 0;
        cursor.text_started = true;
    }
    for (; cursor.text_at != std::string_view::npos && cursor.text_at < end;
         cursor.text_at = text.find(stretch, cursor.text_at + stretch.size()))
        ++cursor.text_seen;
    cursor.text_end = end;
    return cursor.text_seen;
}

// A touched span's characters, worked out once per span.
struct TouchedSpan {
    DrawnSpan drawn;
    SpanCharacters chars;
    // The page's characters of its line, when a hit falls on its right-to-left text.
    std::optional<std::vector<const TextChar*>> rtl_line;
    // Where its right-to-left hits stand, by the stretch of its text they cover.
    std::unordered_map<std::string, StretchCursor> cursors;
    TouchedSpan(const TextSpan& s, const PageTurn& turn)
        : drawn(s, turn), chars(s, drawn.along_x, drawn.along_x ? s.x : 0.0f, drawn.advance) {}
};

} // namespace

JoinedPageText join_span_texts(std::span<const TextSpan> spans) {
    JoinedPageText out;
    size_t total = 0;
    for (const TextSpan& s : spans) total += s.text.size() + 1;
    out.text.reserve(total);
    out.ranges.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const size_t start = out.text.size();
        out.text += spans[i].text;
        out.ranges.emplace_back(start, out.text.size());
        // A word that starts with the space glyph the page drew after a word gap has its blank
        // already: one more would keep a query with one space between the words from matching.
        if (i + 1 < spans.size() && !spans[i].text.ends_with(' ') &&
            !spans[i + 1].text.starts_with(' '))
            out.text.push_back(' ');
    }
    return out;
}

Result<std::vector<SearchHit>> search_page(const PdfDocument& doc, uint64_t page,
                                           const re2::RE2& pattern, const SearchOptions& options) {
    auto spans = doc.extract_spans_cached(page);
    if (!spans) return fail(std::move(spans.error()));
    const JoinedPageText joined = join_span_texts(*spans);
    const std::string_view text = joined.text;

    std::vector<SearchHit> hits;
    std::optional<PageTurn> turn; // read when the page has a hit
    // The page's characters, read when a hit falls on right-to-left text without positions.
    std::optional<std::vector<TextChar>> page_chars;
    std::optional<PageLines> page_lines;
    std::unordered_map<size_t, TouchedSpan> touched;
    size_t pos = 0;
    size_t first_span = 0; // spans ending at or before earlier matches are never touched again
    while (pos <= text.size()) {
        re2::StringPiece m;
        if (!pattern.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                           re2::RE2::UNANCHORED, &m, 1))
            break;
        const size_t s = static_cast<size_t>(m.data() - text.data());
        const size_t e = s + m.size();

        SearchHit hit;
        hit.text.assign(text.substr(s, e - s));
        hit.page = page;
        hit.start = s;
        hit.end = e;
        while (first_span < joined.ranges.size() && joined.ranges[first_span].second <= s)
            ++first_span;
        for (size_t i = first_span; i < joined.ranges.size(); ++i) {
            const auto [start, end] = joined.ranges[i];
            if (start >= e) break;
            if (!(s < end)) continue;
            const TextSpan& span = (*spans)[i];
            if (!turn) turn = page_turn(doc, page);
            TouchedSpan& t = touched.try_emplace(i, span, *turn).first->second;
            hit.span_boxes.push_back(characters_box(span, t.drawn, t.chars, 0, span.text.size()));
            const size_t from = std::max(s, start) - start, to = std::min(e, end) - start;
            HitBox own = characters_box(span, t.drawn, t.chars, from, to);
            const std::string_view stretch = std::string_view(span.text).substr(from, to - from);
            if (t.drawn.along_x && span.wmode == 0 && span.char_positions.empty() &&
                text::has_rtl_char(stretch)) {
                if (!page_chars) {
                    auto read = doc.extract_chars(page, {}, {});
                    page_chars = read ? std::move(*read) : std::vector<TextChar>{};
                    page_lines.emplace(*page_chars);
                }
                if (!t.rtl_line) t.rtl_line = line_from_the_right(span, *page_lines);
                StretchCursor& cursor = t.cursors[std::string(stretch)];
                const size_t before = occurrences_before(span.text, stretch, from, cursor);
                if (const auto x = right_to_left_extent(*t.rtl_line, stretch, before, cursor)) {
                    const HitBox whole = t.drawn.box(0, t.drawn.advance);
                    own = HitBox{x->first, whole.y, x->second - x->first, whole.height};
                }
            }
            hit.bbox = hit.span_boxes.size() == 1 ? own : union_of(hit.bbox, own);
        }
        hits.push_back(std::move(hit));
        if (options.max_hits != 0 && hits.size() >= options.max_hits) break;

        if (e > s)
            pos = e;
        else if (e < text.size())
            pos = e + char_length_at(text, e); // an empty match moves on by one character
        else
            break;
    }
    return hits;
}

Result<std::vector<SearchHit>> search_document(const PdfDocument& doc, std::string_view query,
                                               const SearchOptions& options) {
    std::string pattern = options.literal
                              ? RE2::QuoteMeta(re2::StringPiece(query.data(), query.size()))
                              : std::string(query);
    if (options.whole_word) pattern = "\\b" + pattern + "\\b";
    RE2::Options re_options;
    re_options.set_case_sensitive(!options.case_insensitive);
    re_options.set_log_errors(false);
    const RE2 re(pattern, re_options);
    if (!re.ok()) return fail(PdfError::invalid_pdf("Invalid regex pattern: " + re.error()));

    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    const uint64_t doc_last = *count == 0 ? 0 : *count - 1;
    uint64_t first = 0, last = doc_last;
    if (options.has_page_range) {
        first = options.first_page;
        last = std::min(options.last_page, doc_last);
    }
    std::vector<SearchHit> hits;
    if (first > last) return hits;
    for (uint64_t page = first;; ++page) {
        auto page_hits = search_page(doc, page, re, options);
        if (!page_hits) return fail(std::move(page_hits.error()));
        for (SearchHit& h : *page_hits) {
            hits.push_back(std::move(h));
            if (options.max_hits != 0 && hits.size() >= options.max_hits) return hits;
        }
        if (page == last) break;
    }
    return hits;
}

} // namespace pdf_kiln::search
