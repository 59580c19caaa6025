#include "layout/rtl_resegment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "extractors/script_classes.hpp"
#include "layout/rtl_chars.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/span_metrics.hpp"
#include "layout/text_block.hpp"
#include "text/bidi.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

bool is_blank_text(std::string_view text) {
    return !text.empty() && util::trim_unicode(text).empty();
}

bool has_latin_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return rtl::is_ascii_letter(static_cast<unsigned char>(c)); });
}

bool has_rtl_char(std::string_view text) {
    // Right-to-left letters start at U+0590, whose lead byte is 0xD6: a text without such a
    // byte has none.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xD6; }))
        return false;
    size_t pos = 0;
    while (pos < text.size())
        if (text::is_rtl_char(util::next_code_point(text, pos))) return true;
    return false;
}

float line_tolerance(float font_size) {
    return font_size > 1.0f && font_size < std::numeric_limits<float>::infinity() ? 0.5f * font_size
                                                                                  : 5.0f;
}

// A line's spans: a run of the page's spans sorted by baseline.
using Line = std::span<const TextSpan* const>;

// Some zero-width span of the line lies strictly inside a wider span of the line: the marks
// were drawn on their own over the letters.
bool has_detached_marks(const Line& line) {
    std::vector<std::pair<float, float>> wide; // (x, right), sorted by x
    for (const TextSpan* s : line)
        if (s->width > 0.01f && !std::isnan(s->x)) wide.emplace_back(s->x, s->x + s->width);
    if (wide.empty()) return false;
    std::sort(wide.begin(), wide.end());
    std::vector<float> max_right(wide.size());
    float m = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < wide.size(); ++i) max_right[i] = m = std::fmax(m, wide[i].second);
    for (const TextSpan* s : line) {
        if (!(std::fabs(s->width) < 0.01f) || std::isnan(s->x)) continue;
        const auto starts_before =
            std::lower_bound(wide.begin(), wide.end(), s->x,
                             [](const std::pair<float, float>& w, float x) { return w.first < x; });
        const size_t k = size_t(starts_before - wide.begin());
        if (k > 0 && max_right[k - 1] > s->x) return true;
    }
    return false;
}

// A right-to-left line: its Hebrew and Arabic letters outnumber its other letters (a Latin name
// or "A4" inside it reads as a left-to-right run of the rebuilt line). A line with Latin letters
// is rebuilt only when it is one stretch of text, not two columns side by side.
bool reads_right_to_left(const Line& line) {
    size_t right = 0, other = 0;
    for (const TextSpan* s : line)
        util::for_each_code_point(s->text, [&](char32_t c) {
            if (text::is_rtl_char(c))
                right += !is_cluster_mark(c);
            else if (extractors::is_alphabetic_char(c) && !is_cluster_mark(c))
                ++other;
        });
    return right > other;
}

// Some stretch of the line wider than two ems holds nothing: text beside it is another column
// (a transliteration next to its verse), which a rebuilt line would run together.
bool has_column_gap(const Line& line) {
    std::vector<std::pair<float, float>> extents;
    for (const TextSpan* s : line)
        if (std::isfinite(s->x) && std::isfinite(s->width) && !is_blank_text(s->text))
            extents.emplace_back(std::fmin(s->x, s->x + s->width),
                                 std::fmax(s->x, s->x + s->width));
    std::sort(extents.begin(), extents.end());
    const float gap = 2.0f * std::fmax(line.front()->font_size, 1.0f);
    float reach = -std::numeric_limits<float>::infinity();
    for (const auto& [left, right] : extents) {
        if (std::isfinite(reach) && left - reach > gap) return true;
        reach = std::fmax(reach, right);
    }
    return false;
}

bool needs_rebuild(const Line& line) {
    if (line.size() < 2) return false;
    bool rtl = false, latin = false;
    for (const TextSpan* s : line) {
        latin = latin || has_latin_letter(s->text);
        rtl = rtl || has_rtl_char(s->text);
    }
    return rtl && (!latin || (reads_right_to_left(line) && !has_column_gap(line))) &&
           has_detached_marks(line);
}

// The extractor emits right-to-left text in logical order but keeps the span's box and its
// advances in drawing order, left to right. Cutting such a span into characters needs the text
// in the order it was drawn, which turning it round again restores (digit runs included).
// A span that mixes in Latin letters keeps them in their own order on the page, so it is laid
// out the way the bidirectional algorithm draws it.
TextSpan drawing_order(const TextSpan& span) {
    TextSpan s = span;
    if (span.width > 0 && has_rtl_char(span.text))
        s.text = has_latin_letter(span.text) ? reverse_rtl_clusters(span.text)
                                             : text::reverse_visual_rtl_text(span.text);
    return s;
}

struct Placed {
    float x;
    char32_t c;
};

// A line's characters placed on the page: bases and marks by x, and the x positions of word
// boundaries.
struct Placement {
    std::vector<Placed> bases, marks;
    std::vector<float> separators;
};

// Adds the word boundaries and sorts characters of one span into bases and marks.
void collect_span(const TextSpan& span, std::vector<Placed>& bases, std::vector<Placed>& marks,
                  std::vector<float>& separators) {
    if (is_blank_text(span.text)) {
        separators.push_back(span.x + 0.5f * span.width);
        return;
    }
    const std::vector<TextChar> chars = span_to_chars(drawing_order(span));
    const size_t n = chars.size();
    for (size_t i = 0; i < n; ++i) {
        const TextChar& c = chars[i];
        if (util::is_unicode_whitespace(c.ch)) {
            // The extractor keeps a space inside a span only where the drawing had one (a
            // space glyph or a word gap), so every one is a word boundary.
            separators.push_back(c.bbox.x + 0.5f * c.bbox.width);
        } else if (is_cluster_mark(c.ch)) {
            marks.push_back({c.bbox.x, c.ch});
        } else {
            bases.push_back({c.bbox.x, c.ch});
        }
    }
}

// The base a mark at x sits on: the nearest in x, the leftmost on a tie. `bases` is sorted by x
// with the NaN positions last; `finite` counts the others.
size_t nearest_base(const std::vector<Placed>& bases, size_t finite, float x) {
    if (finite == 0 || std::isnan(x)) return 0;
    const auto begin = bases.begin(), end = bases.begin() + std::ptrdiff_t(finite);
    const auto at =
        std::lower_bound(begin, end, x, [](const Placed& b, float v) { return b.x < v; });
    size_t best = size_t(at - begin);
    if (best == finite) {
        best = finite - 1;
    } else if (best > 0) {
        const float right = bases[best].x - x, left = x - bases[best - 1].x;
        if (left <= right) best -= 1;
    }
    // Equal positions: the first of them.
    const float bx = bases[best].x;
    return size_t(
        std::lower_bound(begin, end, bx, [](const Placed& b, float v) { return b.x < v; }) - begin);
}

// How far apart two letters of a line stand, as a share of the size, for a word boundary
// between them: touching letters of one word stand 0 apart, a word space a quarter of an em or
// more.
constexpr float kWordGap = 0.15f;

// The line's characters taken from the page's own character records: where each glyph was
// drawn and how far it advanced. Word boundaries lie at blanks and wherever the next letter
// starts clear of every letter before it; marks, whose pens move about their letter, take no
// part in that.
Placement place_page_chars(std::span<const TextChar* const> chars) {
    Placement p;
    for (const TextChar* c : chars) {
        if (util::is_unicode_whitespace(c->ch))
            p.separators.push_back(c->origin_x + 0.5f * std::fmax(c->advance, 0.0f));
        else if (is_cluster_mark(c->ch))
            p.marks.push_back({c->origin_x, c->ch});
        else
            p.bases.push_back({c->origin_x, c->ch});
    }
    std::vector<const TextChar*> letters;
    for (const TextChar* c : chars)
        if (!util::is_unicode_whitespace(c->ch) && !is_cluster_mark(c->ch) &&
            std::isfinite(c->origin_x))
            letters.push_back(c);
    std::stable_sort(letters.begin(), letters.end(), [](const TextChar* a, const TextChar* b) {
        return a->origin_x < b->origin_x;
    });
    float reach = -std::numeric_limits<float>::infinity();
    float size = 0;
    for (const TextChar* c : letters) {
        const float s = std::fmax(std::fmax(size, c->font_size), 1.0f);
        if (std::isfinite(reach) && c->origin_x - reach > kWordGap * s)
            p.separators.push_back(0.5f * (reach + c->origin_x));
        const float advance = std::isfinite(c->advance) ? std::fmax(c->advance, 0.0f) : 0.0f;
        reach = std::fmax(reach, c->origin_x + advance);
        size = c->font_size;
    }
    return p;
}

Placement place_span_chars(const Line& line) {
    Placement p;
    for (const TextSpan* s : line) collect_span(*s, p.bases, p.marks, p.separators);
    return p;
}

// The bases in x order with the marks each carries: a mark goes to the base nearest in x.
struct Attached {
    std::vector<Placed> bases;
    std::vector<std::vector<char32_t>> marks; // per base
};

Attached attach_marks(const Placement& placed) {
    Attached a{placed.bases, {}};
    std::stable_sort(a.bases.begin(), a.bases.end(), [](const Placed& x, const Placed& y) {
        return detail::less_nan_last(x.x, y.x);
    });
    a.marks.resize(a.bases.size());
    if (a.bases.empty()) return a;
    const size_t finite = size_t(std::count_if(a.bases.begin(), a.bases.end(),
                                               [](const Placed& b) { return !std::isnan(b.x); }));
    for (const Placed& m : placed.marks) a.marks[nearest_base(a.bases, finite, m.x)].push_back(m.c);
    return a;
}

// Letters that carry two vowels: an Arabic letter with two harakat (the shadda aside), a Hebrew
// letter with two vowel points. A mark put on the wrong letter leaves one such pair.
size_t doubled_vowels(const Attached& a) {
    size_t n = 0;
    for (const std::vector<char32_t>& marks : a.marks) {
        size_t arabic = 0, hebrew = 0;
        for (const char32_t m : marks) {
            arabic += m >= 0x064B && m <= 0x0652 && m != 0x0651;
            hebrew += m >= 0x05B0 && m <= 0x05BB;
        }
        n += arabic > 1 || hebrew > 1;
    }
    return n;
}

// How many marks each word carries, words parted where a separator lies between two letters.
std::vector<size_t> marks_per_word(const Attached& a, std::vector<float> separators) {
    std::sort(separators.begin(), separators.end(), detail::less_nan_last);
    std::vector<size_t> out(1, 0);
    for (size_t i = 0; i < a.bases.size(); ++i) {
        if (i > 0) {
            const auto it = std::upper_bound(separators.begin(), separators.end(), a.bases[i - 1].x,
                                             detail::less_nan_last);
            if (it != separators.end() && *it < a.bases[i].x) out.push_back(0);
        }
        out.back() += a.marks[i].size();
    }
    return out;
}

bool same_letters(const Attached& a, const Attached& b) {
    return std::equal(a.bases.begin(), a.bases.end(), b.bases.begin(), b.bases.end(),
                      [](const Placed& x, const Placed& y) { return x.c == y.c; });
}

TextSpan rebuild_line(const Line& line, const Attached& attached, std::vector<float> separators) {
    const std::vector<Placed>& bases = attached.bases;
    if (bases.empty()) return *line.front();

    std::sort(separators.begin(), separators.end(), detail::less_nan_last);
    const auto separator_between = [&](float a, float b) {
        const auto it =
            std::upper_bound(separators.begin(), separators.end(), a, detail::less_nan_last);
        return it != separators.end() && *it < b;
    };

    std::string text;
    for (size_t i = 0; i < bases.size(); ++i) {
        if (i > 0 && separator_between(bases[i - 1].x, bases[i].x) &&
            !text.ends_with("\xEF\xA3\xBF"))
            util::append_utf8(text, kWordBoundaryMark);
        util::append_utf8(text, bases[i].c);
        for (char32_t m : attached.marks[i]) util::append_utf8(text, m);
    }

    TextSpan out = *line.front();
    float left = std::numeric_limits<float>::quiet_NaN();
    float right = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan* s : line) {
        left = std::fmin(left, s->x);
        right = std::fmax(right, s->x + s->width);
    }
    out.text = reverse_rtl_clusters(text);
    out.x = left;
    out.width = std::fmax(right - left, 0.0f);
    out.char_widths.clear();
    // The old per-character geometry describes the first span only; keeping it would mislead
    // anyone who cuts the rebuilt span into characters again.
    out.char_positions.clear();
    // The rebuilt text is new, in reading order with word-boundary marks still to be written as
    // spaces; it is no longer a span kept as the extractor drew it, whatever the first span was.
    out.rtl_run = false;
    return out;
}

// The page's characters by baseline, looked up by the band of each line to rebuild.
class PageCharIndex {
public:
    explicit PageCharIndex(std::span<const TextChar> chars) {
        by_y_.reserve(chars.size());
        for (const TextChar& c : chars)
            if (std::isfinite(c.origin_y) && std::isfinite(c.origin_x) && c.rotation == 0.0f)
                by_y_.push_back(&c);
        std::stable_sort(by_y_.begin(), by_y_.end(), [](const TextChar* a, const TextChar* b) {
            return a->origin_y < b->origin_y;
        });
        budget_ = 4 * by_y_.size() + 4096;
    }

    // The characters drawn on the line's baselines within its extent, when they are exactly the
    // line's own characters, white space aside (a line the page layout changed, or text drawn
    // twice, keeps the spans' estimates); nothing otherwise.
    std::optional<std::vector<const TextChar*>> line_chars(const Line& line) const {
        // Marks ride above and below the baseline of the span that holds them.
        const float y_slack = 0.3f * std::fmax(line.front()->font_size, 1.0f);
        constexpr float kSlack = 0.5f;
        float lo = kInf, hi = -kInf, left = kInf, right = -kInf;
        std::vector<char32_t> want;
        for (const TextSpan* s : line) {
            lo = std::fmin(lo, s->y);
            hi = std::fmax(hi, s->y);
            left = std::fmin(left, std::fmin(s->x, s->x + s->width));
            right = std::fmax(right, std::fmax(s->x, s->x + s->width));
            util::for_each_code_point(s->text, [&](char32_t c) {
                if (!util::is_unicode_whitespace(c) && c != kWordBoundaryMark) want.push_back(c);
            });
        }
        if (!(lo <= hi) || !(left <= right)) return std::nullopt;
        const auto first =
            std::lower_bound(by_y_.begin(), by_y_.end(), lo - y_slack,
                             [](const TextChar* c, float y) { return c->origin_y < y; });
        std::vector<const TextChar*> got;
        std::vector<char32_t> have;
        for (auto it = first; it != by_y_.end() && (*it)->origin_y <= hi + y_slack; ++it) {
            // Bands of lines overlap only a little on real pages; a page whose bands cover each
            // other over and over keeps the spans' estimates rather than rescanning its
            // characters for every line.
            if (++visited_ > budget_) return std::nullopt;
            const TextChar* c = *it;
            if (!(c->origin_x >= left - kSlack && c->origin_x <= right + kSlack)) continue;
            got.push_back(c);
            if (!util::is_unicode_whitespace(c->ch)) have.push_back(char32_t(c->ch));
            if (have.size() > want.size()) return std::nullopt;
        }
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        if (want.empty() || want != have) return std::nullopt;
        return got;
    }

private:
    static constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<const TextChar*> by_y_;
    size_t budget_ = 0;
    mutable size_t visited_ = 0;
};

} // namespace

std::optional<std::vector<TextSpan>> resegment_spans_by_chars(std::span<const TextSpan> spans,
                                                              const PageChars& page_chars) {
    if (spans.size() < 3) return std::nullopt;
    std::vector<const TextSpan*> sorted;
    sorted.reserve(spans.size());
    for (const TextSpan& s : spans) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextSpan* a, const TextSpan* b) {
        return detail::greater_nan_first(a->y, b->y);
    });

    // Each line is a run of the sorted list, so cutting the lines copies nothing.
    std::vector<Line> lines;
    float tolerance = 0;
    size_t start = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const TextSpan* s = sorted[i];
        const bool starts = i == 0 || std::isnan(sorted[i - 1]->y) || !std::isfinite(s->y) ||
                            sorted[i - 1]->y - s->y > tolerance;
        if (starts) {
            if (i > start) lines.emplace_back(sorted.data() + start, i - start);
            start = i;
            tolerance = line_tolerance(s->font_size);
        }
    }
    lines.emplace_back(sorted.data() + start, sorted.size() - start);

    // Most pages have no line to rebuild: they are answered before any span is copied.
    std::vector<uint8_t> rebuild(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) rebuild[i] = needs_rebuild(lines[i]);
    if (std::find(rebuild.begin(), rebuild.end(), 1) == rebuild.end()) return std::nullopt;

    std::vector<TextSpan> out;
    out.reserve(spans.size());
    bool rebuilt = false;
    std::optional<PageCharIndex> index; // built on the first line that needs it
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!rebuild[i]) {
            for (const TextSpan* s : line) out.push_back(*s);
            continue;
        }
        if (!index && page_chars) index.emplace(page_chars());
        std::optional<std::vector<const TextChar*>> chars;
        if (index) chars = index->line_chars(line);
        const Placement from_spans = place_span_chars(line);
        if (!chars) {
            out.push_back(rebuild_line(line, attach_marks(from_spans), from_spans.separators));
        } else {
            // The page's characters place the letters and the gaps. A mark's own pen says
            // little about its letter (fonts draw marks from either side of their origin),
            // while where the spans laid it out follows the order it was drawn in, next to its
            // letter: when both see the same letters in the same order, the spans' choice
            // stands unless it moves a mark into another word or leaves more letters with two
            // vowels.
            const Placement from_page = place_page_chars(*chars);
            Attached attached = attach_marks(from_page);
            Attached by_spans = attach_marks(from_spans);
            if (same_letters(attached, by_spans) &&
                doubled_vowels(by_spans) <= doubled_vowels(attached) &&
                marks_per_word(by_spans, from_page.separators) ==
                    marks_per_word(attached, from_page.separators))
                attached.marks = std::move(by_spans.marks);
            out.push_back(rebuild_line(line, attached, from_page.separators));
        }
        rebuilt = true;
    }
    if (!rebuilt) return std::nullopt;
    return out;
}

} // namespace pdf_kiln::layout
