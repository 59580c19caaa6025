#include "converters/ir_grouping.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "converters/ir_paragraph.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/reading_flow.hpp"
#include "layout/rtl_chars.hpp"
#include "pipeline/converters/converter_utilities.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;

namespace {

float centre(const TextSpan& s) {
    return s.y + s.height / 2;
}

float line_left(const IrLine& line) {
    float v = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : line) v = nan_min(v, s.x);
    return v;
}

float line_bottom(const IrLine& line) {
    float v = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : line) v = nan_min(v, s.y);
    return v;
}

float line_top(const IrLine& line) {
    float v = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : line) v = nan_max(v, s.y + s.height);
    return v;
}

float mean_size(const IrLine& line) {
    if (line.empty()) return 0;
    float sum = 0;
    for (const TextSpan& s : line) sum += s.font_size;
    return sum / static_cast<float>(line.size());
}

// A span of the last span's size on another baseline, standing clear of the whole line by more
// than a word space, belongs to a neighbouring column. Two columns whose baselines are offset by
// about half a line would otherwise chain row after row of both into one line, each span being
// close enough in height to the one before. A raised mark is smaller than its line's text (and
// is met first, being higher), so it never parts the words that follow it.
bool across_column_gap(const TextSpan& s, const TextSpan& last, float reach_left, float reach_right,
                       float m) {
    if (!(std::fabs(s.font_size - last.font_size) <= 0.2f * m)) return false;
    if (!(std::fabs(s.y - last.y) > 0.2f * m)) return false;
    const float gap = std::max(reach_left - (s.x + s.width), s.x - reach_right);
    return gap > 0.8f * m;
}

int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A span under or over the line's text, within its reach, a line's height or more from the
// line's main text: the next line, met through the parts of a formula (a fraction's numerator
// and denominator, sub- and superscripts) that stand between the two, each close to the one
// before. The main text is the line's largest span met so far; a baseline that rises across
// the page moves beside the line's reach, not under it, and keeps chaining.
bool under_the_line(const TextSpan& s, float anchor, float anchor_size, float reach_left,
                    float reach_right) {
    const float m = nan_max(anchor_size, s.font_size);
    if (!(0.8f * m <= std::fabs(centre(s) - anchor))) return false;
    const float overlap = std::min(reach_right, s.x + s.width) - std::max(reach_left, s.x);
    return overlap > 0;
}

// Whether a line begins with a bullet: the mark of a list item, which starts a paragraph of its
// own however closely the items are set. The first span holding more than white space decides.
// A middle dot counts, as the Symbol font's bullet read without its own text map gives one.
bool starts_with_bullet(const IrLine& line) {
    for (const TextSpan& s : line) {
        const std::string_view text = text::trim_white_space_start(s.text);
        if (text.empty()) continue;
        return pipeline::converters::starts_with_bullet_glyph(text) ||
               text::first_char(text) == U'\u00B7';
    }
    return false;
}

float largest_size(const IrLine& line) {
    float size = 0;
    for (const TextSpan& s : line) size = nan_max(size, s.font_size);
    return size;
}

float smallest_size(const IrLine& line) {
    float size = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : line) size = nan_min(size, s.font_size);
    return size;
}

// Whether every span of a line is set at least 15% larger than every span of the line under
// it: a heading over the text it heads, or over a smaller heading, set close. Their mean sizes
// may be only two points apart (a heading of 12 points over text of 10), and the heading would
// run on into the paragraph. A line of text holding a larger sign or a smaller index shares
// sizes with its neighbours and stays with them.
bool set_larger_than(const IrLine& upper, const IrLine& lower) {
    const float below = largest_size(lower);
    return below > 0 && smallest_size(upper) >= 1.15f * below;
}

bool closes_a_quotation(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x2019 || c == 0x201D ||
           c == 0xBB || c == 0x300D || c == 0x300F || c == 0xFF09;
}

// The last character of a line that is neither white space nor a closing quote or bracket: the
// mark a sentence ends on, whether or not a quotation or a bracket closes after it. 0 when the
// line has none.
char32_t final_mark(const IrLine& line) {
    for (auto s = line.rbegin(); s != line.rend(); ++s) {
        char32_t mark = 0;
        size_t at = 0;
        while (at < s->text.size()) {
            const char32_t c = util::next_code_point(s->text, at);
            if (!text::is_white_space(c) && !closes_a_quotation(c)) mark = c;
        }
        if (mark != 0) return mark;
    }
    return 0;
}

// Whether a line's final mark ends a sentence, as the last line of a paragraph of prose does, or
// a statement or a block of a program set at the edge before it.
bool ends_a_sentence(char32_t mark) {
    switch (mark) {
    case '.':
    case '!':
    case '?':
    case ':':
    case ';':
    case '}':
    case 0x2026: // horizontal ellipsis
    case 0x05C3: // Hebrew sof pasuq
    case 0x061F: // Arabic question mark
    case 0x06D4: // Arabic full stop
    case 0x3002: // ideographic full stop
    case 0xFF01: // fullwidth exclamation mark
    case 0xFF0E: // fullwidth full stop
    case 0xFF1A: // fullwidth colon
    case 0xFF1B: // fullwidth semicolon
    case 0xFF1F: // fullwidth question mark
        return true;
    default: return false;
    }
}

// Whether a line's final mark ends a sentence or a clause, as a heading does not. A label ends
// in a colon ("Types:", "Note:") and stands as a heading does.
bool ends_a_clause(char32_t mark) {
    if (mark == ':' || mark == 0xFF1A) return false;
    return layout::rtl::is_sentence_punctuation(mark) || mark == 0x3001 || mark == 0xFF0C ||
           ends_a_sentence(mark);
}

// What the rules below read of each line, measured once: its reach, its largest size and
// whether it starts at the paragraph's left edge.
struct LineShape {
    float left = 0, right = 0, size = 0;
    bool at_edge = false;
};

// Typeset prose marks its paragraphs by indenting their first lines, without space between
// them: line `i` of a paragraph's lines opens one when it starts between 0.8 and 5 of its sizes
// right of the paragraph's left edge `edge`, runs on to within 2.5 sizes of the widest line's
// end (a justified first line; the measured ends of stretched lines fall a little short), the
// line after it is back at the edge, and the line before ends a sentence or is set in itself
// (the last line of a displayed block). A displayed line (a web address, a line of code) stops
// short, a long line of nested code is followed by more code, and a line of an entry under a
// hanging indent after its first starts where the entry's line before it does, or after the
// entry's first line, which does not end a sentence: none of them is cut off.
bool opens_by_indent(std::span<const IrLine> lines, std::span<const LineShape> shapes, size_t i,
                     float edge, float widest_right) {
    if (i == 0 || i + 1 >= lines.size() || !shapes[i + 1].at_edge) return false;
    const LineShape& l = shapes[i];
    if (!(l.size > 0)) return false;
    const float indent = l.left - edge;
    return indent >= 0.8f * l.size && indent <= 5 * l.size &&
           l.right >= widest_right - 2.5f * l.size &&
           std::fabs(l.left - shapes[i - 1].left) > 0.3f * l.size &&
           (!shapes[i - 1].at_edge || ends_a_sentence(final_mark(lines[i - 1])));
}

bool shares_a_face(const IrLine& a, const IrLine& b) {
    return std::any_of(a.begin(), a.end(), [&](const TextSpan& s) {
        const std::string_view face = font_key_view(s.font_name);
        return std::any_of(b.begin(), b.end(),
                           [&](const TextSpan& t) { return font_key_view(t.font_name) == face; });
    });
}

// Whether line `i` of a paragraph's lines is a line of its own, a heading set close between
// paragraphs: it starts at the left edge after a line that ends a paragraph (a sentence, a size
// or more short of the widest line), a displayed block (set in from the edge) or a heading (in a
// face the line after does not share), ends short itself and not with a stop or a comma, and
// shares no face with the lines on either side. A phrase in another face within a sentence of
// ragged text (an address, a title in italics) comes after a line that does not end one, in the
// face of the text that follows.
bool stands_alone(std::span<const IrLine> lines, std::span<const LineShape> shapes, size_t i,
                  float widest_right) {
    if (i == 0 || i + 1 >= lines.size()) return false;
    const LineShape& l = shapes[i];
    if (!(l.size > 0) || !l.at_edge || l.right > widest_right - l.size ||
        shapes[i - 1].right > widest_right - l.size)
        return false;
    if (ends_a_clause(final_mark(lines[i])) || shares_a_face(lines[i], lines[i - 1]) ||
        shares_a_face(lines[i], lines[i + 1]))
        return false;
    return !shapes[i - 1].at_edge || ends_a_sentence(final_mark(lines[i - 1])) ||
           !shares_a_face(lines[i - 1], lines[i + 1]);
}

// Cuts each paragraph before its lines that open a paragraph by their indent. Only where the
// lines at the left edge are at least twice as many as the runs of indented lines: under a
// hanging indent (a bibliography, a list of terms) each entry begun at the edge goes on in a
// run of its own, where in prose a run is a first line, or a block of code. Right-to-left text,
// whose short last lines start further right, is left as it stands; its letters are counted
// only where a line would be cut.
void split_at_indented_first_lines(std::vector<IrParagraphLines>& paragraphs) {
    std::vector<IrParagraphLines> out;
    out.reserve(paragraphs.size());
    std::vector<LineShape> shapes;
    for (IrParagraphLines& lines : paragraphs) {
        std::vector<bool> opens(lines.size());
        if (lines.size() >= 3) {
            shapes.assign(lines.size(), {});
            float edge = std::numeric_limits<float>::quiet_NaN();
            float widest_right = std::numeric_limits<float>::quiet_NaN();
            for (size_t i = 0; i < lines.size(); ++i) {
                std::tie(shapes[i].left, shapes[i].right) = line_extent(lines[i]);
                shapes[i].size = largest_size(lines[i]);
                edge = nan_min(edge, shapes[i].left);
                widest_right = nan_max(widest_right, shapes[i].right);
            }
            size_t at_edge = 0, indented = 0;
            bool in_run = false;
            for (LineShape& l : shapes) {
                l.at_edge = l.left <= edge + 0.3f * l.size;
                at_edge += l.at_edge;
                indented += !l.at_edge && !in_run;
                in_run = !l.at_edge;
            }
            if (2 * indented <= at_edge)
                for (size_t i = 1; i + 1 < lines.size(); ++i)
                    opens[i] = opens_by_indent(lines, shapes, i, edge, widest_right);
            for (size_t i = 1; i + 1 < lines.size(); ++i)
                if (stands_alone(lines, shapes, i, widest_right)) opens[i] = opens[i + 1] = true;
            if (std::find(opens.begin(), opens.end(), true) != opens.end()) {
                uint64_t rtl = 0, other = 0;
                for (const IrLine& l : lines)
                    for (const TextSpan& s : l) {
                        const LetterCount c = count_letters(s.text);
                        rtl += c.right_to_left;
                        other += c.other;
                    }
                if (rtl > other) opens.assign(lines.size(), false);
            }
        }
        out.emplace_back();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (opens[i]) out.emplace_back();
            out.back().push_back(std::move(lines[i]));
        }
    }
    paragraphs = std::move(out);
}

} // namespace

uint32_t points_to_twips(float points) {
    const float t = points * 20.0f;
    if (std::isnan(t) || t <= 0) return 0;
    if (t >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(t);
}

std::vector<IrLine> group_page_lines(std::vector<TextSpan> spans) {
    std::vector<IrLine> lines;
    if (spans.empty()) return lines;
    // Top of the page first; a span whose centre is not a number goes before all others.
    std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
        const float ca = centre(a), cb = centre(b);
        if (std::isnan(ca) || std::isnan(cb)) return std::isnan(ca) && !std::isnan(cb);
        return ca > cb;
    });
    lines.emplace_back();
    // The current line's horizontal reach, to tell a neighbouring word from another column, and
    // the centre and size of its main text.
    constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
    float reach_left = kNone, reach_right = kNone, anchor = kNone, anchor_size = kNone;
    for (TextSpan& s : spans) {
        IrLine& line = lines.back();
        if (!line.empty()) {
            // Compared with the span added last, so a slowly rising baseline keeps one line.
            const TextSpan& last = line.back();
            const float m = std::isnan(s.font_size)
                                ? last.font_size
                                : (last.font_size > s.font_size ? last.font_size : s.font_size);
            if (0.8f * m <= std::fabs(centre(last) - centre(s)) ||
                across_column_gap(s, last, reach_left, reach_right, m) ||
                under_the_line(s, anchor, anchor_size, reach_left, reach_right)) {
                lines.emplace_back();
                reach_left = reach_right = anchor = anchor_size = kNone;
            }
        }
        reach_left = nan_min(reach_left, s.x);
        reach_right = nan_max(reach_right, s.x + s.width);
        if (std::isnan(anchor) || s.font_size > anchor_size) {
            anchor = centre(s);
            anchor_size = s.font_size;
        }
        lines.back().push_back(std::move(s));
    }
    for (IrLine& line : lines)
        if (line.size() > 1) {
            std::stable_sort(line.begin(), line.end(), [](const TextSpan& a, const TextSpan& b) {
                if (std::isnan(a.x) || std::isnan(b.x)) return !std::isnan(a.x) && std::isnan(b.x);
                return a.x < b.x;
            });
            read_right_to_left_line(line,
                                    [](const TextSpan& s) -> const std::string& { return s.text; });
        }
    return lines;
}

std::vector<IrParagraphLines> group_paragraphs(std::vector<IrLine> lines, float gap_factor,
                                               std::span<const uint64_t> table_spans,
                                               std::span<const uint64_t> table_rows) {
    // The row of the table a line belongs to, by its first span in a table; a line of a table
    // whose rows are not known is a row of its own.
    const auto row_of = [&](const IrLine& line, size_t index) -> std::optional<uint64_t> {
        for (const TextSpan& s : line) {
            const auto at = std::lower_bound(table_spans.begin(), table_spans.end(), s.sequence);
            if (at == table_spans.end() || *at != s.sequence) continue;
            const size_t k = size_t(at - table_spans.begin());
            return k < table_rows.size() ? table_rows[k] : UINT64_MAX - index;
        }
        return std::nullopt;
    };
    std::vector<IrParagraphLines> out;
    std::optional<uint64_t> previous_row;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::optional<uint64_t> row = row_of(lines[i], i);
        if (i == 0 || ((row || previous_row) && row != previous_row)) {
            out.emplace_back();
        } else if (!row) {
            const IrLine& prev = out.back().back(); // lines[i - 1], already moved there
            const IrLine& cur = lines[i];
            const bool gap = line_bottom(prev) - line_top(cur) > gap_factor * largest_size(cur);
            const bool sizes =
                std::fabs(mean_size(prev) - mean_size(cur)) > 2.0f || set_larger_than(prev, cur);
            if (gap || sizes || starts_with_bullet(cur)) out.emplace_back();
        }
        previous_row = row;
        out.back().push_back(std::move(lines[i]));
    }
    split_at_indented_first_lines(out);
    return out;
}

std::optional<CommonBin> most_common_bin(std::span<const float> values) {
    if (values.empty()) return std::nullopt;
    std::map<int32_t, uint32_t> counts;
    for (const float v : values) ++counts[saturate_i32(std::round(double(v) / 5.0))];
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return CommonBin{static_cast<float>(best->first) * 5.0f, best->second};
}

namespace {

// The narrowest gap between the columns that still counts as a gutter. Typeset two-column pages
// keep their columns 10 to 25 points apart; demanding more left such pages with lines running
// across both columns, so their text read every line of the left column beside its neighbour
// in the right one. A word space, even stretched on a justified line, stays well below it.
constexpr float kMinGutter = 12.0f;
// From this width on a gutter counts on its own; a narrower one only when it is clear.
constexpr float kWideGutter = 36.0f;

// Whether a gutter narrower than `kWideGutter` between `end` and `right_start` parts two columns.
// In justified single-column text set in short spans (a word, or the few characters of one font
// of a large script), words happen to start a little right of the middle on many lines, and
// that looks like a narrow gutter; but most of the page's lines run through it. Typeset columns
// keep it clear but for the few lines set across both: at most a third of the lines may reach
// into its middle half, and no more than twice as many lines as start the right column there.
bool narrow_gutter_is_clear(std::span<const IrLine> lines, float end, float right_start,
                            uint32_t right_column_lines) {
    const float quarter = (right_start - end) * 0.25f;
    const float from = end + quarter, to = right_start - quarter;
    size_t through = 0;
    for (const IrLine& line : lines)
        through += std::any_of(line.begin(), line.end(),
                               [&](const TextSpan& s) { return s.x < to && s.x + s.width > from; });
    return 3 * through <= lines.size() && through <= 2 * size_t(right_column_lines);
}

// A line read across two columns: where its widest gap lies between the parts on either side.
struct Straddle {
    float left_end = 0, right_start = 0;
    bool wide = false; // both parts hold a fair share of a column's width
};

std::optional<Straddle> straddle_of(const IrLine& line, float page_width) {
    if (line.size() < 2) return std::nullopt;
    std::vector<const TextSpan*> by_x;
    for (const TextSpan& s : line) {
        if (!std::isfinite(s.x) || !std::isfinite(s.width)) return std::nullopt;
        by_x.push_back(&s);
    }
    std::stable_sort(by_x.begin(), by_x.end(),
                     [](const TextSpan* a, const TextSpan* b) { return a->x < b->x; });
    float reach = by_x.front()->x + by_x.front()->width, best = 0;
    Straddle out;
    for (size_t k = 1; k < by_x.size(); ++k) {
        if (const float gap = by_x[k]->x - reach; gap > best) {
            best = gap;
            out.left_end = reach;
            out.right_start = by_x[k]->x;
        }
        reach = std::max(reach, by_x[k]->x + by_x[k]->width);
    }
    if (best < kMinGutter) return std::nullopt;
    const float fair = 0.2f * page_width;
    out.wide = out.left_end - by_x.front()->x >= fair && reach - out.right_start >= fair;
    return out;
}

// Whether a line lies wholly on one side of the gutter from `lo` to `hi`: -1 left, 1 right, 0
// across it.
int side_of(const IrLine& line, float lo, float hi) {
    const auto [left, right] = line_extent(line);
    if (right <= hi) return -1;
    if (left >= lo) return 1;
    return 0;
}

} // namespace

std::vector<std::vector<IrLine>> split_side_by_side_columns(std::vector<IrLine> lines,
                                                            float page_width,
                                                            std::span<const uint64_t> table_spans) {
    const auto in_table = [&](const IrLine& line) {
        return std::any_of(line.begin(), line.end(), [&](const TextSpan& s) {
            return std::binary_search(table_spans.begin(), table_spans.end(), s.sequence);
        });
    };
    // A run needs this many lines read across the gutter, and half of them wide on both sides;
    // the gutter they share stays at least this wide.
    constexpr size_t kMinStraddles = 3;
    constexpr float kMinShared = 6.0f;
    // Each line is measured once and a run that does not hold is passed over whole, so a flow
    // of many lines costs time in proportion to its lines.
    std::vector<std::optional<Straddle>> straddles_of(lines.size());
    std::vector<bool> tabled(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        tabled[k] = in_table(lines[k]);
        if (!tabled[k]) straddles_of[k] = straddle_of(lines[k], page_width);
    }
    std::vector<std::vector<IrLine>> out(1);
    size_t i = 0;
    while (i < lines.size()) {
        const std::optional<Straddle>& first = straddles_of[i];
        if (!first) {
            out.back().push_back(std::move(lines[i++]));
            continue;
        }
        float lo = first->left_end, hi = first->right_start;
        size_t straddles = 0, wide = 0, end = i;
        for (size_t j = i; j < lines.size(); ++j) {
            if (tabled[j]) break;
            const std::optional<Straddle>& st = straddles_of[j];
            if (st && std::min(hi, st->right_start) - std::max(lo, st->left_end) >= kMinShared) {
                lo = std::max(lo, st->left_end);
                hi = std::min(hi, st->right_start);
                ++straddles;
                wide += st->wide;
            } else if (side_of(lines[j], lo, hi) == 0) {
                break;
            }
            end = j + 1;
        }
        if (straddles < kMinStraddles || 2 * wide < straddles) {
            for (const size_t stop = std::max(end, i + 1); i < stop;)
                out.back().push_back(std::move(lines[i++]));
            continue;
        }
        const float middle = (lo + hi) / 2;
        std::vector<IrLine> left, right;
        uint64_t rtl = 0, other = 0;
        for (size_t j = i; j < end; ++j) {
            IrLine l, r;
            for (TextSpan& s : lines[j]) {
                const LetterCount c = count_letters(s.text);
                rtl += c.right_to_left;
                other += c.other;
                (s.x + s.width / 2 < middle ? l : r).push_back(std::move(s));
            }
            if (!l.empty()) left.push_back(std::move(l));
            if (!r.empty()) right.push_back(std::move(r));
        }
        if (rtl > other) std::swap(left, right);
        if (!out.back().empty()) out.emplace_back();
        out.back() = std::move(left);
        out.push_back(std::move(right));
        out.emplace_back();
        i = end;
    }
    std::erase_if(out, [](const std::vector<IrLine>& v) { return v.empty(); });
    return out;
}

std::optional<TwoColumnLayout> detect_two_columns(std::span<const IrLine> lines, float page_width) {
    const float half = page_width * 0.5f;
    std::vector<float> starts, right_starts, left_ends;
    for (const IrLine& line : lines) {
        starts.push_back(line_left(line));
        bool has_right = false;
        float right = std::numeric_limits<float>::quiet_NaN();
        float left_end = -FLT_MAX;
        for (const TextSpan& s : line) {
            if (s.x >= half) {
                has_right = true;
                right = nan_min(right, s.x);
            }
            if (s.x + s.width <= half) left_end = nan_max(left_end, s.x + s.width);
        }
        if (!has_right) continue;
        right_starts.push_back(right);
        // A line with nothing ending in the left half says nothing of where that column ends;
        // counting it as -FLT_MAX would make the gutter boundless and the columns one point wide.
        if (std::isfinite(left_end) && left_end != -FLT_MAX) left_ends.push_back(left_end);
    }
    const double n = static_cast<double>(lines.size());
    if (static_cast<double>(right_starts.size()) < 0.25 * n) return std::nullopt;
    const auto left = most_common_bin(starts);
    const auto right = most_common_bin(right_starts);
    if (!left || !right) return std::nullopt;
    if (left->count < 0.25 * static_cast<double>(starts.size())) return std::nullopt;
    if (right->count < 0.25 * static_cast<double>(right_starts.size())) return std::nullopt;
    float end = 0;
    if (left_ends.size() < 5) {
        end = right->position - 36.0f;
    } else {
        std::sort(left_ends.begin(), left_ends.end());
        end = left_ends[static_cast<size_t>(0.9 * static_cast<double>(left_ends.size()))];
    }
    const float gutter = right->position - end;
    if (!(right->position > left->position + 72.0f) || gutter < kMinGutter) return std::nullopt;
    if (gutter < kWideGutter && !narrow_gutter_is_clear(lines, end, right->position, right->count))
        return std::nullopt;
    const float span = std::max((right->position - left->position) * 2.0f, 1.0f);
    const float width = std::max((span - gutter) * 0.5f, 1.0f);
    TwoColumnLayout out;
    out.column_width_twips = points_to_twips(width);
    out.spacing_twips = points_to_twips(gutter);
    out.right_start = right->position;
    out.gutter_middle = right->position - gutter / 2.0f;
    return out;
}

} // namespace pdf_kiln::converters
