#include "pipeline/converters/html_converter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/markdown_spans.hpp"
#include "structure/text_tables.hpp"
#include "text/char_classes.hpp"
#include "text/hyphenation.hpp"
#include "text/page_cleanup.hpp"
#include "text/span_spacing.hpp"
#include "util/html_escape.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::pipeline::converters {

using structure::ExtractedTable;
using structure::TableCell;

namespace {

constexpr text::HyphenationConfig kHyphenation{2, true};

std::string escaped_display_text(const extractors::TextSpan& span) {
    std::string display;
    text::append_span_text(display, span);
    return util::escape_html(display);
}

// Text runs ---------------------------------------------------------------------------------

bool is_heading_role(const OrderedSpan& s) {
    return s.struct_role.kind == StructRole::Kind::Heading;
}

bool is_list_role(const OrderedSpan& s) {
    const auto k = s.struct_role.kind;
    return k == StructRole::Kind::ListItem || k == StructRole::Kind::ListLabel ||
           k == StructRole::Kind::ListBody;
}

// Heading tests -----------------------------------------------------------------------------

size_t count_chars(std::string_view t) {
    size_t n = 0;
    util::for_each_code_point(t, [&](char32_t) { ++n; });
    return n;
}

bool only_chars_of(std::string_view t, std::string_view set, bool digits) {
    for (const char c : t)
        if (!(digits && c >= '0' && c <= '9') && set.find(c) == std::string_view::npos)
            return false;
    return true;
}

std::string without(std::string_view t, std::string_view set, bool digits) {
    std::string out;
    for (const char c : t)
        if (!(digits && c >= '0' && c <= '9') && set.find(c) == std::string_view::npos)
            out.push_back(c);
    return out;
}

// The amounts, numbers, labels with a number and street addresses that large type sets
// without being a heading.
bool refused_as_heading(std::string_view t) {
    if (t.size() < 2 || t.size() > 120) return true;
    const std::vector<std::string_view> words = text::split_white_space(t);
    if (words.size() > 12) return true;
    const bool currency = t.find('$') != std::string_view::npos ||
                          t.find("\u20AC") != std::string_view::npos ||
                          t.find("\u00A3") != std::string_view::npos;
    if (currency) {
        std::string rest = without(t, " $,.", true);
        for (const std::string_view mark : {std::string_view("\u00A3"), std::string_view("\u20AC")})
            for (size_t p; (p = rest.find(mark)) != std::string::npos;) rest.erase(p, mark.size());
        if (rest.size() < 3) return true;
    }
    if (without(t, " ,-.", true).empty()) return true;
    if (words.size() == 2 && count_chars(words[0]) < 11) {
        bool letters = true;
        util::for_each_code_point(words[0], [&](char32_t c) { letters = letters && text::is_letter(c); });
        if (letters && only_chars_of(words[1], "-.", true)) return true;
    }
    if (text::is_ascii_digit(char32_t(t[0])) && words.size() >= 3 && words.size() <= 8 &&
        count_chars(t) < 80 && only_chars_of(words[0], "-", true)) {
        size_t with_letter = 0;
        for (size_t i = 1; i < words.size(); ++i) {
            bool any = false;
            util::for_each_code_point(words[i], [&](char32_t c) { any = any || text::is_letter(c); });
            with_letter += any;
        }
        if (with_letter >= 2) return true;
    }
    return false;
}

// Numbers in style text: the shortest decimal that reads back as the same float, never in
// exponent form; a value that is not finite is written 0.
std::string css_number(float v) {
    if (!std::isfinite(v)) return "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    std::string s(buf, r.ptr);
    return s == "-0" ? "0" : s;
}

// Where the span's first visible character starts. A span may begin with the word gap before it;
// a browser drops that leading space, so a box placed at the span's own x would show the text a
// space's width left of where the page draws it. Only the characters' own positions tell where
// that character is (the advances of joined pieces keep their drawing order); without them, or
// for text that runs leftward or turned, the span's x is all there is.
float first_visible_x(const extractors::TextSpan& s) {
    if (s.rtl_run || s.rotation != 0) return s.x;
    std::vector<char32_t> chars;
    util::for_each_code_point(s.text, [&](char32_t c) { chars.push_back(c); });
    if (s.char_positions.size() != chars.size()) return s.x;
    for (size_t k = 0; k < chars.size(); ++k)
        if (!text::is_white_space(chars[k])) return k == 0 ? s.x : s.char_positions[k];
    return s.x;
}

uint8_t colour_byte(float c) {
    if (!(c == c)) return 0;
    const float scaled = c * 255.0f;
    if (!(scaled > 0)) return 0;
    if (scaled >= 255.0f) return 255;
    return uint8_t(scaled);
}

// A word that the page broke at a line end, rejoined where the lines flow into one block of
// HTML: when the text of `html` ends with a hyphen (closing tags of its runs and blanks may
// follow) and `hyphen_break_joins` takes it and `next` for one word, the hyphen and the blanks
// after it are removed and true is returned. The block is one line, so the hyphenation repair
// of the finished page never sees this break.
bool rejoin_broken_word(std::string& html, std::string_view next) {
    size_t end = html.size();
    for (;;) {
        while (end > 0 && html[end - 1] == ' ') --end;
        if (end == 0 || html[end - 1] != '>') break;
        const size_t open = html.rfind('<', end - 1);
        if (open == std::string::npos || open + 1 >= end || html[open + 1] != '/') break;
        end = open;
    }
    if (end == 0 || html[end - 1] != '-') return false;
    const size_t hyphen = end - 1;
    if (!text::hyphen_break_joins(std::string_view(html).substr(0, hyphen + 1), next))
        return false;
    std::string tail;
    for (size_t k = hyphen + 1; k < html.size(); ++k)
        if (html[k] != ' ') tail += html[k];
    html.resize(hyphen);
    html += tail;
    return true;
}

// Page state ----------------------------------------------------------------------------------

class HtmlPage {
public:
    HtmlPage(std::span<const ExtractedTable> tables, bool detect_headings, float gap_ratio,
             bool dehyphenate)
        : tables_(tables), detect_headings_(detect_headings), gap_ratio_(gap_ratio),
          dehyphenate_(dehyphenate), written_(tables.size(), false) {}

    std::string run(std::span<const OrderedSpan> spans);

private:
    void flush_paragraph();
    void close_list();
    void flush_heading();
    void write_table(size_t t);
    void paragraph_step(const OrderedSpan& s);
    void list_step(const OrderedSpan& s, bool ordered, bool may_continue);
    void heading_step(const OrderedSpan& s, uint8_t level);

    std::span<const ExtractedTable> tables_;
    bool detect_headings_;
    float gap_ratio_;
    bool dehyphenate_;
    std::vector<bool> written_;
    // The spans that fall in each table, for the texts the table does not hold.
    std::vector<std::vector<const OrderedSpan*>> table_spans_;

    std::string out_;
    std::string para_;
    bool in_para_ = false;
    std::string list_; // "", "ul" or "ol"
    std::string item_;
    bool in_item_ = false;
    std::optional<uint8_t> heading_level_;
    std::string heading_;
    const OrderedSpan* prev_ = nullptr;
    std::optional<uint32_t> last_block_id_;
};

void HtmlPage::flush_paragraph() {
    if (in_para_ && !para_.empty()) {
        out_ += "<p>";
        out_ += text::trim_white_space(para_);
        out_ += "</p>\n";
        para_.clear();
    }
    in_para_ = false;
}

void HtmlPage::close_list() {
    if (list_.empty()) return;
    if (const std::string_view t = text::trim_white_space(item_); !t.empty())
        out_ += fmt::format("<li>{}</li>\n", t);
    item_.clear();
    out_ += fmt::format("</{}>\n", list_);
    list_.clear();
}

void HtmlPage::flush_heading() {
    if (!heading_level_) return;
    if (const std::string_view t = text::trim_white_space(heading_); !t.empty())
        out_ += fmt::format("<h{}>{}</h{}>\n", *heading_level_, t, *heading_level_);
    heading_level_.reset();
    heading_.clear();
}

// The table, then as a paragraph of its own every text that lies in its box but that no cell
// holds (a caption, a cell the detector left out), so that no page text is lost.
void HtmlPage::write_table(size_t t) {
    out_ += table_to_html(tables_[t]);
    std::vector<const OrderedSpan*> strays;
    for (const OrderedSpan* s : table_spans_[t]) {
        const std::string_view trimmed = text::trim_white_space(s->span.text);
        if (trimmed.empty()) continue;
        const auto held = [&](std::string_view text) {
            for (const auto& row : tables_[t].rows)
                for (const TableCell& c : row.cells)
                    if (c.text.find(text) != std::string::npos) return true;
            return false;
        };
        // A span drawn across neighbouring cells (a right-aligned number and the text of the
        // next column) is held word by word; a line of words without such a number that the
        // table split into cells is written again, so that it still reads as a phrase.
        const std::vector<std::string_view> words = util::split_unicode_whitespace(trimmed);
        const bool across_cells =
            words.size() > 1 && std::any_of(words.begin(), words.end(), structure::numeric_token) &&
            std::all_of(words.begin(), words.end(), held);
        if (!held(trimmed) && !across_cells) strays.push_back(s);
    }
    if (strays.empty()) return;
    std::string p;
    for (const OrderedSpan* s : strays) {
        if (!p.empty() && p.back() != ' ') p += ' ';
        p += span_run_html(*s, s->span.text);
    }
    if (const std::string_view trimmed = text::trim_white_space(p); !trimmed.empty())
        out_ += fmt::format("<p>{}</p>\n", trimmed);
}

void HtmlPage::paragraph_step(const OrderedSpan& o) {
    const extractors::TextSpan& s = o.span;
    close_list();
    last_block_id_ = o.struct_block_id;
    if (!prev_) {
        in_para_ = true;
    } else {
        const extractors::TextSpan& p = prev_->span;
        float m = std::isnan(s.font_size) ? p.font_size
                  : std::isnan(p.font_size) ? s.font_size
                                            : std::max(s.font_size, p.font_size);
        if (m * gap_ratio_ < std::fabs(p.y - s.y) && in_para_ && !para_.empty()) {
            out_ += "<p>";
            out_ += text::trim_white_space(para_);
            out_ += "</p>\n";
            para_.clear();
        }
        in_para_ = true;
        const float dy = s.y - p.y;
        const bool starts_space = !s.text.empty() && s.text.front() == ' ';
        if (!(s.font_size * 0.5f > std::fabs(dy))) {
            // Another line (or a size or position that is not a number).
            if (!std::isnan(dy) && dy != 0 && dehyphenate_ &&
                rejoin_broken_word(para_, text::trim_white_space_start(s.text))) {
                para_ += span_run_html(o, text::trim_white_space_start(s.text));
                prev_ = &o;
                in_item_ = false;
                return;
            }
            if (!std::isnan(dy) && dy != 0 && !para_.empty() && para_.back() != '\n' &&
                para_.back() != ' ' && !starts_space)
                para_ += ' ';
        } else if (!para_.empty() && para_.back() != ' ' && !starts_space &&
                   needs_space_in_line(p, s)) {
            para_ += ' ';
        }
    }
    para_ += span_run_html(o, s.text);
    prev_ = &o;
    in_item_ = false;
}

void HtmlPage::list_step(const OrderedSpan& o, bool ordered, bool may_continue) {
    flush_paragraph();
    if (list_.empty()) {
        list_ = ordered ? "ol" : "ul";
        out_ += fmt::format("<{}>\n", list_);
    }
    const bool same_block =
        !(o.struct_block_id && last_block_id_) || *o.struct_block_id == *last_block_id_;
    const bool continues = may_continue && in_item_ && same_block;
    if (!continues) {
        if (const std::string_view t = text::trim_white_space(item_); !t.empty())
            out_ += fmt::format("<li>{}</li>\n", t);
        item_.clear();
    }
    const std::string_view t = text::trim_white_space_start(o.span.text);
    std::string_view item_text = o.span.text;
    if (starts_with_ordered_marker(t)) {
        item_text = text::trim_white_space_start(t.substr(t.find_first_of(".)") + 1));
    } else if (starts_with_bullet_glyph(t)) {
        size_t pos = 0;
        (void)text::next_char(t, pos);
        item_text = text::trim_white_space_start(t.substr(pos));
    }
    if (!text::trim_white_space(item_text).empty()) {
        // The item's next line may finish a word its last line broke.
        const float dy = prev_ ? o.span.y - prev_->span.y : 0.0f;
        if (continues && dehyphenate_ && prev_ && !(o.span.font_size * 0.5f > std::fabs(dy)) &&
            !std::isnan(dy) && dy != 0 &&
            rejoin_broken_word(item_, text::trim_white_space_start(item_text))) {
            item_ += span_run_html(o, text::trim_white_space_start(item_text));
        } else {
            std::string r = span_run_html(o, item_text);
            if (!item_.empty() && item_.back() != ' ') item_ += ' ';
            item_ += r;
        }
    }
    prev_ = &o;
    last_block_id_ = o.struct_block_id;
    in_item_ = true;
}

void HtmlPage::heading_step(const OrderedSpan& o, uint8_t level) {
    close_list();
    flush_paragraph();
    const std::string h = span_text_html(o, text::trim_white_space(o.span.text));
    if (heading_level_ && *heading_level_ == level) {
        if (prev_) {
            const extractors::TextSpan& s = o.span;
            const extractors::TextSpan& p = prev_->span;
            const float dy = s.y - p.y;
            // On one line the gap decides, and so does a space that either text holds at the
            // edge the heading's trimming takes off: a box that takes in its word space shows
            // no gap.
            const auto blank = [](std::optional<char32_t> c) { return c && text::is_white_space(*c); };
            const bool needed = !(s.font_size * 0.5f > std::fabs(dy))
                                    ? !std::isnan(dy) && dy != 0
                                    : needs_space_in_line(p, s) || blank(text::last_char(p.text)) ||
                                          blank(text::first_char(s.text));
            if (needed && !heading_.empty() && heading_.back() != ' ') heading_ += ' ';
        }
        heading_ += h;
    } else {
        flush_heading();
        heading_level_ = level;
        heading_ = h;
    }
    prev_ = &o;
    last_block_id_ = o.struct_block_id;
    in_item_ = false;
}

std::string HtmlPage::run(std::span<const OrderedSpan> input) {
    std::vector<const OrderedSpan*> spans;
    spans.reserve(input.size());
    for (const OrderedSpan& o : input) spans.push_back(&o);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const OrderedSpan* a, const OrderedSpan* b) { return a->order < b->order; });
    const float body = body_font_size(spans, detect_headings_);

    std::vector<std::optional<size_t>> in_table(spans.size());
    table_spans_.assign(tables_.size(), {});
    if (!tables_.empty()) {
        const TableLocator locator(tables_);
        for (size_t i = 0; i < spans.size(); ++i) {
            in_table[i] = locator.find(spans[i]->span.x, spans[i]->span.y);
            if (in_table[i]) table_spans_[*in_table[i]].push_back(spans[i]);
        }
    }

    for (size_t i = 0; i < spans.size(); ++i) {
        const OrderedSpan& o = *spans[i];
        if (in_table[i]) {
            const size_t t = *in_table[i];
            if (!written_[t]) {
                flush_heading();
                close_list();
                flush_paragraph();
                write_table(t);
                written_[t] = true;
                prev_ = nullptr;
                in_item_ = false;
            }
            continue;
        }
        if (heading_level_ && !text::has_non_white_space(o.span.text)) {
            // A word space drawn as a span of its own separates the words of the heading; it
            // does not end it.
            if (!heading_.empty() && heading_.back() != ' ') heading_ += ' ';
            continue;
        }
        if (detect_headings_) {
            if (const auto level = html_heading_level(o, body)) {
                heading_step(o, *level);
                continue;
            }
        }
        flush_heading();
        const bool ordered = starts_with_ordered_marker(text::trim_white_space_start(o.span.text));
        if (is_bullet_glyph_only(o.span.text) || starts_with_bullet_glyph(o.span.text) || ordered)
            list_step(o, ordered, false);
        else if (is_list_role(o))
            list_step(o, ordered, true);
        else
            paragraph_step(o);
    }
    flush_heading();
    close_list();

    for (size_t t = 0; t < tables_.size(); ++t) {
        if (written_[t] || tables_[t].rows.empty()) continue;
        if (in_para_ && !para_.empty()) {
            out_ += fmt::format("<p>{}</p>\n", text::trim_white_space(para_));
            para_.clear();
            in_para_ = false;
        }
        out_ += table_to_html(tables_[t]);
    }
    if (in_para_ && !para_.empty()) out_ += fmt::format("<p>{}</p>\n", text::trim_white_space(para_));
    if (dehyphenate_) return text::repair_hyphenation(kHyphenation, out_);
    return std::move(out_);
}

} // namespace

std::string span_text_html(const OrderedSpan& span, std::string_view text) {
    extractors::TextSpan copy = span.span;
    copy.text = std::string(text);
    return escaped_display_text(copy);
}

std::string span_run_html(const OrderedSpan& span, std::string_view text) {
    std::string s = span_text_html(span, text);
    if (span.span.is_italic) s = "<em>" + s + "</em>";
    if (is_bold_weight(span.span.font_weight)) s = "<strong>" + s + "</strong>";
    if (span.link_url && is_link_target(*span.link_url))
        s = fmt::format("<a href=\"{}\" rel=\"noopener noreferrer\">{}</a>",
                        util::escape_html(*span.link_url), s);
    return s;
}

std::string cell_html(const TableCell& cell) {
    if (cell.spans.empty()) return util::escape_html(text::trim_white_space(cell.text));
    std::string out;
    for (size_t i = 0; i < cell.spans.size(); ++i) {
        const extractors::TextSpan& s = cell.spans[i];
        if (i > 0 && (out.empty() || out.back() != ' ') &&
            (s.text.empty() || s.text.front() != ' ') &&
            (needs_space_between_spans(cell.spans[i - 1], s) ||
             wraps_to_next_line(cell.spans[i - 1], s)))
            out += ' ';
        const std::string e = escaped_display_text(s);
        const bool bold = is_bold_weight(s.font_weight);
        if (bold && s.is_italic)
            out += "<strong><em>" + e + "</em></strong>";
        else if (bold)
            out += "<strong>" + e + "</strong>";
        else if (s.is_italic)
            out += "<em>" + e + "</em>";
        else
            out += e;
    }
    return out;
}

std::string table_to_html(const ExtractedTable& table) {
    if (table.rows.empty()) return {};
    size_t header_rows = 0;
    while (header_rows < table.rows.size() && table.rows[header_rows].is_header) ++header_rows;
    std::string out = "<table>\n";
    const auto write_rows = [&](size_t from, size_t to, bool header) {
        for (size_t r = from; r < to; ++r) {
            out += "<tr>";
            for (const TableCell& c : table.rows[r].cells) {
                std::string attrs;
                if (c.colspan > 1) attrs += fmt::format(" colspan=\"{}\"", c.colspan);
                if (c.rowspan > 1) attrs += fmt::format(" rowspan=\"{}\"", c.rowspan);
                // A header cell names the column(s) below it, for readers that speak cells.
                if (header) attrs += c.colspan > 1 ? " scope=\"colgroup\"" : " scope=\"col\"";
                const char* tag = header ? "th" : "td";
                out += fmt::format("<{}{}>{}</{}>", tag, attrs, cell_html(c), tag);
            }
            out += "</tr>\n";
        }
    };
    if (header_rows > 0) {
        out += "<thead>\n";
        write_rows(0, header_rows, true);
        out += "</thead>\n";
    }
    if (header_rows < table.rows.size()) {
        out += "<tbody>\n";
        write_rows(header_rows, table.rows.size(), false);
        out += "</tbody>\n";
    }
    out += "</table>\n";
    return out;
}

std::optional<uint8_t> html_heading_level(const OrderedSpan& span, float body) {
    if (is_heading_role(span)) {
        const uint8_t l = span.struct_role.level;
        return l == 0 ? uint8_t(1) : std::min<uint8_t>(l, 6);
    }
    if (refused_as_heading(text::trim_white_space(span.span.text))) return std::nullopt;
    const float ratio = span.span.font_size / body;
    if (std::isnan(ratio)) return std::nullopt;
    if (ratio >= 1.8f) return 1;
    if (ratio >= 1.4f) return 2;
    if (ratio >= 1.2f) return 3;
    if (is_bold_weight(span.span.font_weight) && ratio >= 1.05f) return 4;
    return std::nullopt;
}

std::string spans_to_html(std::span<const OrderedSpan> spans,
                          std::span<const ExtractedTable> tables, bool detect_headings,
                          float paragraph_gap_ratio, bool dehyphenate) {
    if (spans.empty() && tables.empty()) return {};
    return HtmlPage(tables, detect_headings, paragraph_gap_ratio, dehyphenate).run(spans);
}

std::string spans_to_positioned_html(std::span<const OrderedSpan> input, bool dehyphenate,
                                     PageOrigin page) {
    if (input.empty()) return {};
    std::vector<const OrderedSpan*> spans;
    spans.reserve(input.size());
    for (const OrderedSpan& o : input) spans.push_back(&o);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const OrderedSpan* a, const OrderedSpan* b) { return a->order < b->order; });
    std::string out;
    for (const OrderedSpan* o : spans) {
        const extractors::TextSpan& s = o->span;
        // Page space grows upwards; the box's top edge is measured down from the page's.
        std::string style = fmt::format(
            "position:absolute;left:{}pt;top:{}pt;font-size:{}pt;",
            css_number(first_visible_x(s) - page.left),
            css_number(page.top - (s.y + s.height)), css_number(s.font_size));
        const uint8_t r = colour_byte(s.fill_color[0]), g = colour_byte(s.fill_color[1]),
                      b = colour_byte(s.fill_color[2]);
        if (r || g || b) style += fmt::format("color:#{:02x}{:02x}{:02x};", r, g, b);
        out += fmt::format("<div style=\"{}\">{}</div>\n", style, span_run_html(*o, s.text));
    }
    if (dehyphenate) return text::repair_hyphenation(kHyphenation, out);
    return out;
}

} // namespace pdf_kiln::pipeline::converters
