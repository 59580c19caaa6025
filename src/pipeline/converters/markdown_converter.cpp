#include "pipeline/converters/markdown_converter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/markdown_finishing.hpp"
#include "pipeline/converters/markdown_footnotes.hpp"
#include "pipeline/converters/markdown_headings.hpp"
#include "pipeline/converters/markdown_inline.hpp"
#include "pipeline/converters/markdown_rtl.hpp"
#include "pipeline/converters/markdown_spans.hpp"
#include "pipeline/converters/markdown_tables.hpp"
#include "structure/text_tables.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "text/hyphenation.hpp"
#include "text/line_assembly.hpp"
#include "text/page_cleanup.hpp"
#include "text/span_spacing.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

using structure::ExtractedTable;

float y_of(const OrderedSpan& o) {
    return o.span.y;
}
float x_of(const OrderedSpan& o) {
    return o.span.x;
}
float fs_of(const OrderedSpan& o) {
    return o.span.font_size;
}

// Whether `c` lies on the line of `p`.
bool on_same_line(const OrderedSpan& p, const OrderedSpan& c) {
    return std::fabs(y_of(p) - y_of(c)) < 0.5f * fs_of(c);
}

// Marks that carry meaning alone on a line or between words (a listing's closing brace, a
// bracket, a quote or separator): plain text keeps them, and so does Markdown.
constexpr std::string_view kMeaningfulMarks = "()[]{};,'\"/\\|:@$%&^`!?";

// One or two marks that are neither letters nor digits: stray glyphs of rules, leaders and
// decorations.
bool is_stray_mark(std::string_view text) {
    const std::string_view t = text::trim_white_space(text);
    const size_t n = text::char_count(t);
    if (n < 1 || n > 2) return false;
    bool any_word_char = false;
    util::for_each_code_point(t, [&](char32_t c) {
        any_word_char = any_word_char || text::is_letter(c) || text::is_numeric(c);
    });
    if (t.find_first_of(kMeaningfulMarks) != std::string_view::npos) return false;
    return !any_word_char && !is_bullet_glyph_only(text) && !starts_with_bullet_glyph(text);
}

// Whether two spans on one line touch, `c` starting at the last glyph of `p`, where one is a
// mark span and the other a word that ends (the mark `after` it) or starts (the mark before it)
// with a letter or digit: a hyphen or asterisk in another face right after a word, a minus
// sign before a figure. A mark that ends with white space stands apart from the word after it.
bool touches_word(const OrderedSpan& p, const OrderedSpan& c, bool after) {
    const auto w = after ? text::last_char(p.span.text) : text::first_char(c.span.text);
    if (!w || !(text::is_letter(*w) || text::is_numeric(*w))) return false;
    if (!after && text::ends_with_white_space(p.span.text)) return false;
    const float size = std::fmax(std::fmax(fs_of(c), fs_of(p)), 1.0f);
    return std::fabs(y_of(p) - y_of(c)) < 0.5f * size &&
           text::starts_at_last_glyph(p.span, c.span, 0.2f * size, 0.2f * size);
}

// Whether the mark span `c` stands between the words of `p` and `n` on their line, as an
// operator does ("a − b", "f(x) = g(x)"): each word ends or starts at the mark with a letter,
// digit or bracket, no more than a wide word space away.
bool stands_between_words(const OrderedSpan& p, const OrderedSpan& c, const OrderedSpan& n) {
    const auto l = text::last_char(p.span.text);
    const auto r = text::first_char(n.span.text);
    if (!l || !r) return false;
    const bool left = text::is_letter(*l) || text::is_numeric(*l) || *l == ')' || *l == ']';
    const bool right = text::is_letter(*r) || text::is_numeric(*r) || *r == '(' || *r == '[';
    if (!left || !right) return false;
    const float size = std::fmax(fs_of(c), 1.0f);
    if (std::fabs(y_of(p) - y_of(c)) >= 0.5f * size || std::fabs(y_of(n) - y_of(c)) >= 0.5f * size)
        return false;
    const float before = x_of(c) - (x_of(p) + p.span.width);
    const float after = x_of(n) - (x_of(c) + c.span.width);
    return before > -0.2f * size && before < size && after > -0.2f * size && after < size;
}

// A block's text trimmed, except that a list item keeps the indentation that nests it.
std::string_view list_line_text(std::string_view paragraph) {
    const std::string_view text = text::trim_white_space_end(paragraph);
    const std::string_view start = text::trim_white_space_start(text);
    return start.starts_with("- ") ? text : start;
}

// Whether a paragraph ends as a contents entry does: leader dots, then a page number in Arabic
// or Roman figures ("Save catcodes . . . . 11", "Preface ......... xi").
bool ends_with_contents_entry(std::string_view paragraph) {
    std::string_view t = text::trim_white_space_end(paragraph);
    while (!t.empty() && t.back() == '*') t.remove_suffix(1);
    const auto figure = [](char c) {
        return (c >= '0' && c <= '9') ||
               std::string_view("ivxlcdmIVXLCDM").find(c) != std::string_view::npos;
    };
    size_t figures = 0;
    for (; !t.empty() && figure(t.back()); ++figures) t.remove_suffix(1);
    if (figures == 0) return false;
    t = text::trim_white_space_end(t);
    // Four dots at least: an ellipsis before a last word is not a leader.
    size_t dots = 0;
    for (; !t.empty() && (t.back() == '.' || t.back() == ' '); t.remove_suffix(1))
        dots += t.back() == '.';
    return dots >= 4;
}

// One to three digits and a full stop, alone in the span.
bool is_lone_item_number(std::string_view text) {
    const std::string_view t = text::trim_white_space(text);
    if (t.size() < 2 || t.size() > 4 || t.back() != '.') return false;
    return std::all_of(t.begin(), t.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Text tests of one span, taken once.
struct SpanFacts {
    bool list_marker = false;
    // A marker with text after it or a bullet: where list levels are measured.
    bool level_marker = false;
    bool bullet_only = false;
    bool has_rtl = false;
    bool rtl_or_neutral = false;
    bool stray = false;
    // One or two marks set against a word on their line: text, not decoration.
    WordMark word_mark = WordMark::None;
    // The same text drawn again over the span before it (a bold effect): read once, as plain
    // text reads it.
    bool overprint = false;
};

bool is_overprint(const OrderedSpan& p, const OrderedSpan& c) {
    return std::fabs(y_of(p) - y_of(c)) < 2.0f && x_of(c) >= x_of(p) - 0.5f &&
           x_of(c) + c.span.width <= x_of(p) + p.span.width + 0.5f && c.span.text == p.span.text;
}

// What the preparation stage measures before the pass.
struct PagePlan {
    std::vector<const OrderedSpan*> spans; // by `order`
    float body_size = 0;
    FootnoteData footnotes;
    std::unordered_map<uint32_t, float> right_edges; // per structure block
    std::unordered_map<uint32_t, float> left_edges;
    std::vector<std::string> table_texts;
    // Per table, the words of the spans inside it that none of its cells holds, in reading
    // order: written after the table, so that every word of the page is written once.
    std::vector<std::string> stray_texts;
    std::optional<TableLocator> locator;
    // What the pass asks of every span more than once, by position in the input.
    const OrderedSpan* base = nullptr;
    std::vector<SpanFacts> facts;
    std::vector<float> list_levels;
    // y of every span holding a right-to-left character, ascending, with its index.
    std::vector<std::pair<float, size_t>> rtl_rows;
    bool has_struct_roles = false;
};

class PageAssembler {
public:
    PageAssembler(const MarkdownConverter& converter, const MarkdownOptions& options,
                  std::span<const ExtractedTable> tables, PagePlan& plan)
        : converter_(converter), options_(options), tables_(tables), plan_(plan),
          emitted_(tables.size(), false) {}

    std::string run();
    // The tables in the order they were written.
    const std::vector<size_t>& table_order() const { return order_; }

private:
    void place_span(size_t index);
    const SpanFacts& facts(const OrderedSpan& o) const {
        return plan_.facts[size_t(&o - plan_.base)];
    }
    void write_table(size_t t);
    bool is_kept_rtl_mark(size_t index) const;
    bool decide_break(const OrderedSpan& p, const OrderedSpan& c, const HeadingInfo& heading);
    static bool is_right_set_page_number(const OrderedSpan& p, const OrderedSpan& c);
    void take_heading(const HeadingInfo& h) {
        block_.is_heading = h.is_heading;
        block_.level = h.level;
    }
    std::string heading_line() const;
    std::string block_line(std::string_view text);
    void join_wrapped_line(const OrderedSpan& c);
    void flush_block();
    void finish_page();

    const MarkdownConverter& converter_;
    const MarkdownOptions& options_;
    std::span<const ExtractedTable> tables_;
    PagePlan& plan_;
    std::vector<bool> emitted_;
    std::vector<size_t> order_;
    std::string output_;
    BlockState block_;
    // The last span placed was a contents line's page number set far right of its entry.
    bool line_ended_by_page_number_ = false;
};

std::string PageAssembler::heading_line() const {
    std::string line(block_.level, '#');
    line += ' ';
    line += strip_emphasis_markers(text::trim_white_space(block_.paragraph));
    return line;
}

// Joins the next line of the open block, which starts with span `c`. A line that ends in a
// hyphen after a letter, before a line that begins with a letter, is marked for the hyphenation
// repair of the finished page, which works on line pairs: it rejoins the word there as plain
// text does, or keeps both lines as the page broke them (a soft line break inside the
// paragraph); a heading, written as one line, rejoins such a word at once. Elsewhere a hyphen at
// the line end meets the next line directly and any other line end becomes a space.
void PageAssembler::join_wrapped_line(const OrderedSpan& c) {
    const std::string_view end = text::trim_white_space_end(block_.paragraph);
    const bool hyphen = end.ends_with('-');
    const std::string_view next = text::trim_white_space_start(c.span.text);
    const auto first = text::first_char(next);
    if (block_.is_heading && hyphen && text::hyphen_break_joins(end, next)) {
        // A heading is one line: the word plain text rejoins is rejoined here.
        block_.paragraph.resize(end.size() - 1);
        block_.code_text.resize(text::trim_white_space_end(block_.code_text).size());
        if (block_.code_text.ends_with('-')) block_.code_text.pop_back();
        block_.paragraph_cut_to(block_.paragraph.size());
        return;
    }
    // A code block keeps the page's lines.
    block_.code_text += kCodeLineBreak;
    if (!block_.is_heading && first && text::is_letter(*first) &&
        text::ends_with_word_hyphen(end)) {
        block_.paragraph += kHyphenLineBreak;
        return;
    }
    if (!hyphen) block_.paragraph += ' ';
}

// Whether a written block is a list item, so that the list goes on after it.
bool is_list_item_text(std::string_view text) {
    const std::string_view t = text::trim_white_space_start(text);
    return t.starts_with("- ") || starts_with_ordered_marker(t);
}

// The open block's text as a list line or paragraph, with the indentation of a nested
// numbered item; a block that is no list item ends the list.
std::string PageAssembler::block_line(std::string_view text) {
    if (!is_list_item_text(text)) block_.end_list();
    std::string line(block_.code ? 0 : block_.indent, ' ');
    line += list_line_text(text);
    return line;
}

// Writes a non-empty open block and empties it.
void PageAssembler::flush_block() {
    if (!block_.paragraph.empty()) {
        if (block_.is_heading) {
            block_.end_list();
            output_ += heading_line() + "\n\n";
        } else {
            push_paragraph(output_, block_line(block_.written_text()), block_.code);
        }
    }
    block_.clear_paragraph();
}

// A mark kept on a right-to-left line: its own text holds white space and a span within one and
// a half font sizes of its baseline holds right-to-left text.
bool PageAssembler::is_kept_rtl_mark(size_t index) const {
    const OrderedSpan& s = *plan_.spans[index];
    bool has_space = false;
    util::for_each_code_point(
        s.span.text, [&](char32_t c) { has_space = has_space || text::is_white_space(c); });
    if (!has_space) return false;
    const float reach = std::fmax(fs_of(s), 1.0f) * 1.5f;
    const float y = y_of(s);
    auto it = std::lower_bound(plan_.rtl_rows.begin(), plan_.rtl_rows.end(),
                               std::pair<float, size_t>(y - reach, 0));
    for (; it != plan_.rtl_rows.end() && it->first <= y + reach; ++it)
        if (it->second != index && std::fabs(it->first - y) <= reach) return true;
    return false;
}

// A page number alone at the far end of its line, a wide gap after the entry it ends (a contents
// line set without leaders): it belongs to that line, not to the line below it.
bool PageAssembler::is_right_set_page_number(const OrderedSpan& p, const OrderedSpan& c) {
    if (!(std::fabs(y_of(p) - y_of(c)) < 0.5f * fs_of(c))) return false;
    const float m = std::fmax(std::fmax(fs_of(c), fs_of(p)), 1.0f);
    const float gap = x_of(c) - (x_of(p) + p.span.width);
    if (!(gap > std::fmax(3.0f * m, 30.0f))) return false;
    const std::string_view t = text::trim_white_space(c.span.text);
    return !t.empty() && t.size() <= 4 &&
           std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool PageAssembler::decide_break(const OrderedSpan& p, const OrderedSpan& c,
                                 const HeadingInfo& heading) {
    const float dy = std::fabs(y_of(p) - y_of(c));
    const float m = std::fmax(std::fmax(fs_of(c), fs_of(p)), 1.0f);
    // Each line of a table of contents is an entry of its own, however close the next one.
    if (dy >= 0.5f * fs_of(c) &&
        (line_ended_by_page_number_ || ends_with_contents_entry(block_.paragraph)))
        return true;
    if (is_right_set_page_number(p, c) && !block_.is_heading) return false;

    bool changed = block_.is_heading ? (block_.level != heading.level || !heading.is_heading)
                                     : heading.is_heading;
    const bool group_break =
        p.block_id && c.block_id && *p.block_id != *c.block_id && dy >= 0.5f * fs_of(c);
    const bool role_change = has_list_role(p) != has_list_role(c);

    // The gap: a jump left to the start of another column, or a wide gap to the right.
    const float rightward_gap = x_of(c) - (x_of(p) + p.span.width);
    const bool wide_gap = rightward_gap > 0.0f && rightward_gap > std::fmax(3.0f * m, 30.0f);
    bool gap_break = false;
    const SpanFacts& pf = facts(p);
    const SpanFacts& cf = facts(c);
    const bool rtl_pair = pf.rtl_or_neutral && cf.rtl_or_neutral && (pf.has_rtl || cf.has_rtl);
    if (!rtl_pair && x_of(c) + 2.0f * m < x_of(p) && !continues_leftward(p.span, c.span)) {
        const float rise = y_of(p) - y_of(c);
        gap_break = !(0.5f * m < rise && rise < 2.0f * m);
    } else {
        gap_break = wide_gap;
    }

    const bool new_line = gap_break || dy >= 0.5f * fs_of(c);
    changed = changed && new_line;

    bool same_block = false, block_change = false;
    if (c.struct_block_id) {
        same_block = p.struct_block_id && *p.struct_block_id == *c.struct_block_id;
        block_change = new_line && p.struct_block_id && *p.struct_block_id != *c.struct_block_id;
    }

    bool full = false;
    const float reach = std::fmax(fs_of(p), 8.0f) * 1.5f;
    const bool p_rtl = pf.has_rtl;
    if (p.struct_block_id) {
        if (!p_rtl) {
            const auto e = plan_.right_edges.find(*p.struct_block_id);
            if (e != plan_.right_edges.end()) full = x_of(p) + p.span.width >= e->second - reach;
        } else {
            const auto e = plan_.left_edges.find(*p.struct_block_id);
            if (e != plan_.left_edges.end()) full = x_of(p) <= e->second + reach;
        }
    }

    const std::string_view tail = text::trim_white_space_end(block_.paragraph);
    bool open = true;
    if (!tail.empty()) {
        const char last = tail.back();
        open = !(last == '.' || last == '!' || last == '?' || last == ':' || last == ';');
    }

    bool lower = false;
    const std::string_view lead = text::trim_white_space_start(c.span.text);
    if (const auto f = text::first_char(lead)) {
        const char32_t ch = *f;
        lower = (ch >= 'a' && ch <= 'z') ||
                (ch >= 170 && (text::is_lower_case(ch) ||
                               (text::is_letter(ch) && (ch < 0xC0 || !text::is_upper_case(ch))))) ||
                (text::is_ascii_digit(ch) && !starts_with_ordered_marker(c.span.text));
    }
    if (!lower) lower = !tail.empty() && tail.back() == '-';

    const bool plain = !block_.is_heading && !has_list_role(p) && !has_list_role(c) &&
                       !heading.is_heading && !p.in_code && !c.in_code;

    if (!group_break && dy <= converter_.paragraph_gap_ratio * std::fmax(fs_of(p), fs_of(c))) {
        if (dy > 0.5f * fs_of(c) && !pf.list_marker && cf.list_marker) changed = true;
        if (!changed && !block_change) return role_change || gap_break;
    }
    return !(full && open && same_block && plain && lower && !role_change && !gap_break);
}

void PageAssembler::place_span(size_t index) {
    const OrderedSpan& c = *plan_.spans[index];
    if (c.span.artifact_kind != extractors::ArtifactKind::None) return;
    if (facts(c).overprint || plan_.footnotes.skipped.contains(index)) return;
    const std::string* replacement = nullptr;
    if (const auto r = plan_.footnotes.replacements.find(index);
        r != plan_.footnotes.replacements.end())
        replacement = &r->second;

    const SpanFacts& cf = facts(c);
    if (!replacement && cf.stray && !is_kept_rtl_mark(index)) return;

    if (const auto t = plan_.locator->find(x_of(c), y_of(c))) {
        if (!emitted_[*t]) {
            close_inline_runs(block_);
            flush_block();
            write_table(*t);
            block_.previous = nullptr;
        }
        return;
    }

    const HeadingInfo heading = classify_heading(c, plan_.body_size, options_.detect_headings);

    if ((has_list_role(c) || cf.list_marker) && !text::trim_white_space(block_.paragraph).empty()) {
        if (block_.is_heading) {
            close_inline_runs(block_);
            block_.end_list();
            output_ += heading_line() + "\n\n";
            block_.clear_paragraph();
        }
        block_.is_heading = false;
    }

    const bool unordered_item = has_list_role(c) && !opens_with_ordered_marker(c.span.text);
    if (!block_.previous) {
        block_.joined = true;
        if (unordered_item) block_.write_list_prefix(plan_.list_levels, x_of(c));
        take_heading(heading);
    } else {
        const OrderedSpan& p = *block_.previous;
        if (decide_break(p, c, heading)) {
            block_.joined = on_same_line(p, c);
            close_inline_runs(block_);
            flush_block();
            if (unordered_item) block_.write_list_prefix(plan_.list_levels, x_of(c));
            take_heading(heading);
        } else {
            block_.joined = true;
            if (!on_same_line(p, c)) {
                const bool item = has_list_role(c) && !(c.struct_block_id && p.struct_block_id);
                if (!cf.list_marker && !item) {
                    // A wrapped line of the same block. Emphasis runs on across the break: a
                    // bold word hyphenated at the line end stays one run, and a run that
                    // changes style is closed when the next text is appended.
                    if (options_.preserve_layout) {
                        const float step = std::fmax(x_of(c) - x_of(p), 0.0f);
                        block_.append(std::string(size_t(std::fmin(step, 20.0f)), ' '));
                    } else {
                        join_wrapped_line(c);
                    }
                } else {
                    // The open block ends as a list line.
                    close_inline_runs(block_);
                    if (!block_.paragraph.empty()) {
                        if (block_.is_heading) {
                            block_.end_list();
                            output_ += heading_line() + "\n\n";
                        } else {
                            output_ += block_line(block_.paragraph);
                            output_ += '\n';
                        }
                    }
                    block_.clear_paragraph();
                    if (item && !opens_with_ordered_marker(c.span.text))
                        block_.write_list_prefix(plan_.list_levels, x_of(c));
                    take_heading(heading);
                }
                block_.joined = false;
            }
        }
    }

    // A section number drawn as a span of its own ("1" before "Basic Graph Drawing") is too
    // short for a heading by itself; the title beside it, in the same size, makes the line one.
    if (heading.is_heading && !block_.is_heading && block_.previous &&
        on_same_line(*block_.previous, c) &&
        std::fabs(fs_of(*block_.previous) - fs_of(c)) <= 0.5f &&
        is_section_number(strip_emphasis_markers(block_.paragraph)))
        take_heading(heading);

    if (cf.bullet_only) {
        const std::string& p = block_.paragraph;
        if (!p.ends_with("- ")) {
            if (!p.empty() && p.back() != ' ') block_.append(" ");
            block_.write_list_prefix(plan_.list_levels, x_of(c));
        }
        block_.previous = &c;
        return;
    }

    if (block_.paragraph.empty() && !block_.is_heading && opens_with_ordered_marker(c.span.text))
        block_.indent_numbered_item(x_of(c), c.span.text);

    const bool leftward = block_.previous && continues_leftward(block_.previous->span, c.span);
    line_ended_by_page_number_ =
        block_.previous && !block_.is_heading && is_right_set_page_number(*block_.previous, c);
    append_inline_text(block_, c, replacement, options_, plan_.list_levels, leftward, cf.word_mark);
}

// The table, then the words of its spans that its cells lack, as a paragraph of their own.
void PageAssembler::write_table(size_t t) {
    block_.end_list();
    output_ += plan_.table_texts[t];
    output_ += '\n';
    if (!plan_.stray_texts[t].empty()) {
        output_ += plan_.stray_texts[t];
        output_ += "\n\n";
    }
    emitted_[t] = true;
    order_.push_back(t);
}

void PageAssembler::finish_page() {
    close_inline_runs(block_);

    for (size_t t = 0; t < tables_.size(); ++t) {
        if (emitted_[t] || tables_[t].rows.empty()) continue;
        flush_block();
        write_table(t);
    }

    if (!block_.paragraph.empty()) {
        if (block_.is_heading) {
            output_ += heading_line() + "\n";
        } else {
            const std::string text = block_line(block_.written_text());
            if (block_.code) output_ += '\0';
            output_ += text;
            if (block_.code) output_ += '\0';
            output_ += '\n';
        }
    }
}

std::string PageAssembler::run() {
    for (size_t i = 0; i < plan_.spans.size(); ++i) place_span(i);
    finish_page();
    return std::move(output_);
}

// The words of a text as a reader searches for them: its runs of letters and digits.
std::vector<std::string_view> word_tokens(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0, start = std::string_view::npos;
    while (pos < text.size()) {
        const size_t at = pos;
        const char32_t c = util::next_code_point(text, pos);
        const bool word = text::is_letter(c) || text::is_numeric(c);
        if (word && start == std::string_view::npos) start = at;
        if (!word && start != std::string_view::npos) {
            out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// For each table, the words of the spans that fall into it (as the pass places them) that its
// cells do not hold: a cell takes each of its words once, in reading order, and a span whose
// words are all taken adds nothing. A span none of whose words is taken comes back whole.
void plan_table_strays(PagePlan& plan) {
    const size_t n = plan.table_texts.size();
    plan.stray_texts.assign(n, {});
    if (n == 0) return;
    std::vector<std::unordered_map<std::string_view, uint32_t>> words(n);
    std::vector<bool> counted(n, false);
    std::string display;
    for (size_t i = 0; i < plan.spans.size(); ++i) {
        const OrderedSpan& o = *plan.spans[i];
        if (o.span.artifact_kind != extractors::ArtifactKind::None ||
            plan.facts[size_t(&o - plan.base)].overprint || plan.footnotes.skipped.contains(i))
            continue;
        const auto t = plan.locator->find(o.span.x, o.span.y);
        if (!t) continue;
        if (!counted[*t]) {
            for (std::string_view w : word_tokens(plan.table_texts[*t])) ++words[*t][w];
            counted[*t] = true;
        }
        display.clear();
        text::append_span_text(display, o.span);
        const std::vector<std::string_view> tokens = word_tokens(display);
        std::vector<std::string_view> left;
        for (std::string_view w : tokens) {
            const auto it = words[*t].find(w);
            if (it != words[*t].end() && it->second > 0)
                --it->second;
            else
                left.push_back(w);
        }
        if (left.empty()) continue;
        std::string& out = plan.stray_texts[*t];
        if (!out.empty()) out += ' ';
        if (left.size() == tokens.size()) {
            out += text::trim_white_space(display);
            continue;
        }
        for (size_t k = 0; k < left.size(); ++k) {
            if (k) out += ' ';
            out += left[k];
        }
    }
}

PagePlan plan_page(std::span<const OrderedSpan> spans, std::span<const ExtractedTable> tables,
                   const MarkdownOptions& options) {
    PagePlan plan;
    plan.spans.reserve(spans.size());
    for (const OrderedSpan& o : spans) plan.spans.push_back(&o);
    std::stable_sort(
        plan.spans.begin(), plan.spans.end(),
        [](const OrderedSpan* a, const OrderedSpan* b) { return a->order < b->order; });
    plan.body_size = body_font_size(plan.spans, options.detect_headings);
    plan.footnotes = prepare_footnotes(plan.spans, plan.body_size);
    plan.base = spans.data();
    plan.facts.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string& t = spans[i].span.text;
        SpanFacts& f = plan.facts[i];
        f.bullet_only = is_bullet_glyph_only(t);
        f.level_marker =
            f.bullet_only || starts_with_bullet_glyph(t) || starts_with_ordered_marker(t);
        // A number drawn as a span of its own ("2.", "10.") starts an item like a number
        // followed by its text. A lone "1)" is as often the end of a formula.
        f.list_marker = f.level_marker || is_lone_item_number(t);
        f.has_rtl = !text::is_ascii(t) && text::has_rtl_char(t);
        f.rtl_or_neutral = f.has_rtl || is_rtl_or_neutral(t);
        f.stray = is_stray_mark(t);
    }
    // The spans the pass writes, in order: neither artifacts nor a bold effect's second copy.
    std::vector<const OrderedSpan*> drawn;
    drawn.reserve(plan.spans.size());
    for (const OrderedSpan* o : plan.spans) {
        if (o->span.artifact_kind != extractors::ArtifactKind::None) continue;
        if (!drawn.empty() && is_overprint(*drawn.back(), *o)) {
            plan.facts[size_t(o - plan.base)].overprint = true;
            continue;
        }
        drawn.push_back(o);
    }
    for (size_t i = 0; i < drawn.size(); ++i) {
        SpanFacts& f = plan.facts[size_t(drawn[i] - plan.base)];
        if (!f.stray) continue;
        if (i + 1 < drawn.size() && touches_word(*drawn[i], *drawn[i + 1], false))
            f.word_mark = WordMark::Before;
        else if (i > 0 && touches_word(*drawn[i - 1], *drawn[i], true))
            f.word_mark = WordMark::After;
        else if (i > 0 && i + 1 < drawn.size() &&
                 stands_between_words(*drawn[i - 1], *drawn[i], *drawn[i + 1]))
            f.word_mark = WordMark::Between;
        f.stray = f.word_mark == WordMark::None;
    }
    for (size_t i = 0; i < plan.spans.size(); ++i) {
        const OrderedSpan& o = *plan.spans[i];
        if (o.struct_role.kind != StructRole::Kind::None) plan.has_struct_roles = true;
        if (plan.facts[size_t(&o - plan.base)].has_rtl && !std::isnan(o.span.y))
            plan.rtl_rows.emplace_back(o.span.y, i);
        if (!o.struct_block_id) continue;
        auto [right, new_right] = plan.right_edges.try_emplace(*o.struct_block_id, -FLT_MAX);
        right->second = std::fmax(right->second, o.span.x + o.span.width);
        auto [left, new_left] = plan.left_edges.try_emplace(*o.struct_block_id, FLT_MAX);
        left->second = std::fmin(left->second, o.span.x);
    }
    std::sort(plan.rtl_rows.begin(), plan.rtl_rows.end());
    plan.table_texts.reserve(tables.size());
    for (const ExtractedTable& table : tables)
        plan.table_texts.push_back(render_markdown_table(table, options.bold_blank_spans));
    plan.locator.emplace(tables);
    plan_table_strays(plan);
    std::vector<float> marker_xs;
    for (const OrderedSpan* o : plan.spans)
        if (plan.facts[size_t(o - plan.base)].level_marker) marker_xs.push_back(o->span.x);
    plan.list_levels = list_levels_at(std::move(marker_xs));
    return plan;
}

} // namespace

void push_paragraph(std::string& output, std::string_view text, bool code) {
    const bool fence = code && !text.empty();
    if (fence) output += '\0';
    output += text;
    if (fence) output += '\0';
    output += "\n\n";
}

std::string strip_emphasis_markers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // An escaped star is the text's own and stays, with its backslash.
    size_t backslashes = 0;
    for (char c : text) {
        if (c != '*' || backslashes % 2 == 1) out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return out;
}

std::string MarkdownConverter::convert(std::span<const OrderedSpan> spans,
                                       std::span<const ExtractedTable> tables,
                                       const MarkdownOptions& options) const {
    return convert_page(spans, tables, options).text;
}

MarkdownPage MarkdownConverter::convert_page(std::span<const OrderedSpan> spans,
                                             std::span<const ExtractedTable> tables,
                                             const MarkdownOptions& options) const {
    MarkdownPage page;
    if (spans.empty() && tables.empty()) return page;
    PagePlan plan = plan_page(spans, tables, options);
    PageAssembler assembler(*this, options, tables, plan);
    std::string text = assembler.run();
    text = finish_markdown(std::move(text), options, plan.has_struct_roles);
    std::vector<std::string> definitions;
    definitions.reserve(plan.footnotes.definition_lines.size());
    for (const std::string& line : plan.footnotes.definition_lines)
        definitions.push_back(escape_html_starts(line));
    append_footnote_definitions(text, definitions);
    page.text = std::move(text);
    page.table_order = assembler.table_order();
    page.table_texts = std::move(plan.table_texts);
    return page;
}

} // namespace pdf_kiln::pipeline::converters
