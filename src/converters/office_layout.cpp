#include "converters/office_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "converters/office/chart_drawing.hpp"
#include "converters/office/fallback_fonts.hpp"
#include "converters/office/page_margins.hpp"
#include "converters/office/sheet_pages.hpp"
#include "converters/office_units.hpp"
#include "core/turn.hpp"
#include "log.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/builder_fonts.hpp"
#include "writer/streaming_table.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::BoxRect;
using writer::PageBuilder;
using writer::StyledRun;

namespace {

// The layouts compute in float.
constexpr float kEmuPerPointF = static_cast<float>(kEmuPerPoint);
// The narrowest column a table slice allows.
constexpr float kNarrowestColumn = 20;
// Plain text of blocks nested deeper than this (tables in cells in text boxes…) is left out.
constexpr size_t kMaxPlainTextDepth = 64;
// How far above its baseline a line reaches, as a share of its size.
constexpr float kAscent = 0.8f;
// A word processor's default cell margins: 108 twips left and right, none above and below
// (half a rule's width here: a row takes its rules' room too).
constexpr float kWordCellMargin = 5.4f, kWordCellMarginY = 0.25f;
// The widest margin a cell keeps around its text, in points, whatever its document asks.
constexpr float kWidestCellMargin = 72;
// The most room a word processor's list leaves below itself, in points.
constexpr float kMostSpaceAfterList = 72;
// How far into its item's box a list marker stands.
constexpr float kListMarkerInset = 18;
// How much further in each nested list level starts.
constexpr float kListIndent = 18;

std::string trim_white(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end) {
        size_t pos = begin;
        if (!writer::is_unicode_white_space(util::next_code_point(s, pos))) break;
        begin = pos;
    }
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        size_t pos = start;
        if (!writer::is_unicode_white_space(util::next_code_point(s, pos))) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

const oi::TextRun* first_text(const std::vector<oi::InlineContent>& inlines) {
    for (const auto& item : inlines)
        if (const auto* run = item.text()) return run;
    return nullptr;
}

std::optional<float> first_size(const std::vector<oi::InlineContent>& inlines) {
    for (const auto& item : inlines)
        if (const auto* run = item.text(); run && run->font_size_half_pt)
            return float(*run->font_size_half_pt) * 0.5f;
    return std::nullopt;
}

std::optional<std::string> first_family(const std::vector<oi::InlineContent>& inlines) {
    for (const auto& item : inlines)
        if (const auto* run = item.text(); run && run->font_name && !run->font_name->empty())
            return *run->font_name;
    return std::nullopt;
}

std::string heading_face(const std::string& name) {
    if (name == "Courier") return "Courier-Bold";
    if (name == "Courier-Oblique") return "Courier-BoldOblique";
    if (name == "Helvetica") return "Helvetica-Bold";
    if (name == "Helvetica-Oblique") return "Helvetica-BoldOblique";
    if (name == "Times-Roman") return "Times-Bold";
    if (name == "Times-Italic") return "Times-BoldItalic";
    return name;
}

// The share of a line's free room left of it: none for text set at its start.
float line_share(const std::optional<oi::Alignment>& a) {
    return a == oi::Alignment::Center ? 0.5f : a == oi::Alignment::Right ? 1.0f : 0.0f;
}

// Where a paragraph's lines stand: where its alignment says, and a right-to-left paragraph's
// that says nothing, or justifies (which this layout does not), at the right, where it starts.
std::optional<oi::Alignment> printed_side(const std::optional<oi::Alignment>& a,
                                          bool right_to_left) {
    if (right_to_left && (!a || a == oi::Alignment::Justify || a == oi::Alignment::Distribute))
        return oi::Alignment::Right;
    return a;
}

writer::ParagraphDirection direction_of(bool right_to_left) {
    return right_to_left ? writer::ParagraphDirection::RightToLeft
                         : writer::ParagraphDirection::Auto;
}

void move_down_if_above_zero(PageBuilder& pb, float by) {
    const float next = pb.y - by;
    if (next > 0) pb.y = next;
}

std::string blocks_text(const oi::Elements& elements, size_t depth);

// The family text without a font of its own is set in: the flow's, unless that is a fallback
// font a previous block needed.
std::string flow_family(const PageBuilder& pb) {
    return writer::is_embedded_font(pb.builder, pb.font_name) ? std::string("Helvetica")
                                                              : pb.font_name;
}

writer::RgbColor to_rgb(const oi::RgbColor& c) {
    return {float(c.red) / 255, float(c.green) / 255, float(c.blue) / 255};
}

// A cell's text as the table draws it: all of it, however long (a row taller than a page goes
// on over the next pages), with a blank at the end where it has none.
std::string table_cell_text(std::string text) {
    if (!text.empty() && text.back() != ' ') text += ' ';
    return text;
}

std::string element_text(const oi::Element& element, size_t depth) {
    if (const auto* h = element.get<oi::IrHeading>()) return ir_inlines_plain_text(h->content);
    if (const auto* p = element.get<oi::IrParagraph>()) return ir_inlines_plain_text(p->content);
    if (const auto* t = element.get<oi::IrTable>()) {
        std::string out;
        bool first = true;
        for (const auto& row : t->rows)
            for (const auto& cell : row.cells) {
                if (!first) out += ' ';
                first = false;
                out += blocks_text(cell.content, depth + 1);
            }
        return out;
    }
    if (const auto* l = element.get<oi::IrList>()) {
        std::string out;
        for (size_t i = 0; i < l->items.size(); ++i) {
            if (i > 0) out += ", ";
            out += blocks_text(l->items[i].content, depth + 1);
        }
        return out;
    }
    if (const auto* b = element.get<oi::IrTextBox>()) return blocks_text(b->content, depth + 1);
    if (const auto* c = element.get<oi::IrCodeBlock>()) return c->content;
    return {};
}

std::string blocks_text(const oi::Elements& elements, size_t depth) {
    if (depth > kMaxPlainTextDepth) return {};
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ' ';
        out += element_text(elements[i], depth);
    }
    return trim_white(out);
}

bool at_page_top(PageBuilder& pb) {
    return pb.y >= pb.page().height - pb.margin_top - pb.first_line_drop - 0.5f;
}

// Lowers the cursor so that a first line set in `size` clears the last line drawn, which was set
// in the cursor's size: a taller line reaches higher above its baseline.
void clear_taller_line(PageBuilder& pb, float size) {
    if (size > pb.font_size && !at_page_top(pb))
        move_down_if_above_zero(pb, kAscent * (size - pb.font_size));
}

float single_line(const PageBuilder& pb);
void stand_first_line(PageBuilder& pb, bool top);

Status layout_heading(PageBuilder& pb, const oi::IrHeading& h, bool word_processor) {
    const std::string text = ir_inlines_plain_text(h.content);
    if (text.empty()) return {};
    const std::string family = first_family(h.content).value_or("Helvetica");
    const float size = first_size(h.content).value_or(writer::heading_size(h.level));
    // The heading's face and size are its own; the text after it is set in its own style.
    const std::string body_font = pb.font_name;
    const float body_size = pb.font_size;
    // A heading stays with the text it heads: one with no room for two body lines below it
    // starts the next page.
    if (!at_page_top(pb) &&
        pb.y - size * (0.5f + pb.line_height) - 2 * pb.line_advance() < pb.bottom_limit())
        pb.new_page_same_size();
    const bool top = at_page_top(pb);
    // A word processor's heading stands by its own line's height below the line before.
    const bool own_height = word_processor && (top || pb.line_above > 0);
    if (!own_height) {
        if (!top) move_down_if_above_zero(pb, size * 0.5f);
        clear_taller_line(pb, size);
    }
    const std::string mapped = map_font_to_standard14(family, text);
    pb.set_font(h.plain_weight ? mapped
                : writer::is_embedded_font(pb.builder, mapped)
                    ? writer::styled_face(pb.builder, mapped, true, false)
                    : heading_face(mapped),
                size);
    const bool coloured = std::any_of(h.content.begin(), h.content.end(), [](const auto& item) {
        return item.text() && item.text()->color;
    });
    const writer::ParagraphDirection direction = pb.direction;
    const float line_height = pb.line_height, first_line_drop = pb.first_line_drop;
    pb.direction = direction_of(h.right_to_left);
    // A word processor's heading is single-spaced in its own face, as a body paragraph is.
    if (word_processor) pb.line_height = single_line(pb);
    float above = 0;
    if (own_height) {
        stand_first_line(pb, top);
        above = pb.first_line_drop;
    }
    // Centred and right-aligned lines stand where a heading's lines do, each moved across.
    const float align = line_share(printed_side(h.alignment, h.right_to_left));
    if (coloured || h.plain_weight)
        pb.styled_paragraph(ir_inlines_styled_runs(h.content), std::nullopt, 0, align);
    else if (align > 0)
        pb.styled_paragraph({{text, StyledRun::Style::Plain, {}}}, std::nullopt, 0, align);
    else
        pb.paragraph(text);
    // A heading keeps closer to the text it heads; a word processor's leaves a line of the
    // next one's own height below its own.
    pb.y += own_height ? size / 2 : size / 4;
    pb.line_above = above;
    pb.line_height = line_height;
    pb.first_line_drop = first_line_drop;
    pb.direction = direction;
    pb.set_font(body_font, body_size);
    return {};
}

// The line height (a multiple of the size) a paragraph's line spacing asks for, where `single`
// is the flow's height of a single-spaced line.
float paragraph_line_height(const oi::LineSpacing& ls, float size, float single) {
    const float value = float(std::min<uint32_t>(ls.value, 24000));
    switch (ls.rule) {
    case oi::LineSpacing::Rule::Exact: return std::max(value / 20 / std::max(size, 1.0f), 0.5f);
    case oi::LineSpacing::Rule::AtLeast: return std::max(value / 20 / std::max(size, 1.0f), single);
    default: return std::clamp(single * value / 240, 0.5f * single, 10 * single);
    }
}

// The vertical metrics (hhea ascent, descent and line gap, in 2048ths) of the faces that print
// the standard fonts in their place: Liberation Sans, Serif and Mono, whose heights are Arial's,
// Times New Roman's and Courier New's. The standard fonts publish no line gap of their own.
struct StandardLine {
    float ascent, descent, gap;
};
constexpr StandardLine kStandardLines[] = {{1854, 434, 67}, {1825, 443, 87}, {1705, 615, 0}};

// The metrics of the face that prints a standard font, or none (the symbol fonts).
const StandardLine* standard_line(const writer::FontMetrics& m) {
    return m.standard && m.family < std::size(kStandardLines) ? &kStandardLines[m.family] : nullptr;
}

// A single-spaced line of Liberation Sans, the face that prints Helvetica and Arial.
constexpr float kSansSingleLine =
    (kStandardLines[0].ascent + kStandardLines[0].descent + kStandardLines[0].gap) / 2048;

// The height of a single-spaced line of the face in force, as a multiple of the size: what word
// processors take, an embedded face's own ascent, descent and line gap; for a standard font
// those of the face that prints it. `other` where neither gives a likely height (the symbol
// fonts, a broken face).
float single_line(const writer::FontMetrics& m, float other) {
    if (m.standard) {
        const StandardLine* l = standard_line(m);
        return l ? (l->ascent + l->descent + l->gap) / 2048 : other;
    }
    const float own = (m.ascent - m.descent + std::max(m.line_gap, 0.0f)) / 1000;
    return own >= 0.9f && own <= 2.0f ? own : other;
}

float single_line(const PageBuilder& pb) {
    return single_line(pb.fonts.metrics_or_helvetica(pb.font_name), pb.line_height);
}

// How far above its baseline a word processor's line of the face in force reaches, in points:
// the face's ascent and line gap (a standard font's as the face that prints it has them), the
// descent and any room the line spacing adds going below the baseline. Never more than the
// line's whole advance.
float line_top(const PageBuilder& pb) {
    const writer::FontMetrics& m = pb.fonts.metrics_or_helvetica(pb.font_name);
    float share = kAscent;
    if (m.standard) {
        if (const StandardLine* l = standard_line(m)) share = (l->ascent + l->gap) / 2048;
    } else if (const float own = (m.ascent + std::max(m.line_gap, 0.0f)) / 1000;
               own >= 0.5f && own <= 1.8f) {
        share = own;
    }
    return std::clamp(share * pb.font_size, 0.0f, std::max(pb.line_advance(), 0.0f));
}

// Puts a word processor's first line of a block, set in the face in force, where its own height
// takes it: its box hung from the top margin when the block opens the page (`top`), else the
// last line's descent and the room between the blocks below that line, whatever that line's
// size. The block's lines that go over to a new page hang from its margin alike.
void stand_first_line(PageBuilder& pb, bool top) {
    const float above = line_top(pb);
    if (top)
        move_down_if_above_zero(pb, above);
    else if (pb.line_above > 0 && pb.y + pb.line_above - above > 0)
        pb.y += pb.line_above - above;
    pb.line_above = 0;
    pb.first_line_drop = above;
}

// Puts back what a paragraph changed for itself alone: the line height and the bottom margin.
struct ParagraphScope {
    PageBuilder& pb;
    float line_height = pb.line_height;
    float margin_bottom = pb.margin_bottom;
    float x = pb.x, margin_left = pb.margin_left, margin_right = pb.margin_right;
    writer::ParagraphDirection direction = pb.direction;
    float first_line_drop = pb.first_line_drop;
    ~ParagraphScope() {
        pb.first_line_drop = first_line_drop;
        pb.direction = direction;
        pb.line_height = line_height;
        pb.margin_bottom = margin_bottom;
        pb.x = x;
        pb.margin_left = margin_left;
        pb.margin_right = margin_right;
    }
};

// Moves the paragraph's edges in by its left and right indents (out, for negative ones), its
// lines on a following page too; at least an inch of the column stays, and no edge passes
// the page's.
void indent_paragraph(PageBuilder& pb, const oi::IrParagraph& p) {
    const float room = pb.page().width - pb.x - pb.margin_right;
    if (!(room > 72)) return;
    float left = float(p.indent_left_twips.value_or(0)) / 20;
    float right = float(p.indent_right_twips.value_or(0)) / 20;
    left = std::clamp(left, -pb.x, room - 72);
    right = std::clamp(right, -pb.margin_right, room - 72 - left);
    pb.x += left;
    pb.margin_left += left;
    pb.margin_right += right;
}

// Widow and orphan control, as word processors do by default: a paragraph that does not fit
// below the cursor never leaves its first line alone at the foot of a page (it starts on the
// next one) nor its last line alone at the head of the next (one more line goes over with it).
void keep_lines_apart_from_page_ends(PageBuilder& pb, const std::string& text) {
    if (at_page_top(pb) || text.empty()) return;
    const float lh = pb.line_advance();
    if (!(lh > 0)) return;
    const float width = pb.page().width - pb.x - pb.margin_right;
    if (!(width > 0)) return;
    const size_t lines =
        writer::wrap_text_to_width(pb.fonts, text, pb.font_name, pb.font_size, width).size();
    const float room = std::floor((pb.y - pb.bottom_limit()) / lh);
    if (lines < 2 || !(room < float(lines))) return;
    if (float(lines) - room >= 1.5f) {
        if (room < 2) pb.new_page_same_size();
    } else if (room < 3) {
        pb.new_page_same_size(); // no two lines stay above and none goes over alone
    } else {
        pb.margin_bottom += lh;
    }
}

// Whose border a rule draws: a word processor's (paragraphs and tables) or a sheet cell's. They
// differ in the width they take when none is given and in how they dash.
enum class RuleOwner : uint8_t { Word, Sheet };

// How a border's side is stroked: its colour (black when automatic), its width (eighths of a
// point; a word processor's kept within what a page shows as a rule), its dashes, and for a
// double rule two strokes either side of the edge.
writer::CellEdge rule_edge(const oi::BorderSide& side, RuleOwner owner) {
    writer::CellEdge edge;
    writer::LineStyle& line = edge.line;
    const bool sheet = owner == RuleOwner::Sheet;
    const float given = float(side.size.value_or(sheet ? 6 : 4)) / 8;
    line.width = sheet ? given : std::clamp(given, 0.25f, 6.0f);
    if (side.color) line.color = to_rgb(*side.color);
    switch (side.style) {
    case oi::BorderLineStyle::Dotted: line.dash = std::vector<float>{1, sheet ? 1.0f : 2.0f}; break;
    case oi::BorderLineStyle::Dashed:
        line.dash = !sheet      ? std::vector<float>{3, 2}
                    : given > 1 ? std::vector<float>{8, 2.5f}
                                : std::vector<float>{3, 1};
        break;
    case oi::BorderLineStyle::DashSmallGap:
        if (!sheet) line.dash = std::vector<float>{3, 2};
        break;
    case oi::BorderLineStyle::Double:
        edge.twin = true;
        // A sheet's double border is two hairlines; a word processor's two strokes of its
        // width, as far apart as they are wide.
        if (sheet)
            line.width = 0.5f;
        else
            edge.twin_gap = std::max(line.width, 0.5f);
        break;
    default: break;
    }
    return edge;
}

writer::LineStyle border_line(const oi::BorderSide& side) {
    return rule_edge(side, RuleOwner::Word).line;
}

// A paragraph border's side drawn as a rule across the text column at height `at`.
void border_rule(PageBuilder& pb, const oi::BorderSide& side, float at) {
    pb.line(border_line(side), pb.x, at, pb.page().width - pb.margin_right, at);
}

// Distance of a border from the text, in points, within reason.
float border_space(const oi::BorderSide& side) {
    return float(std::min<uint32_t>(side.space.value_or(1), 31));
}

// How far below its baseline a line's letters reach, as a share of its size.
constexpr float kDescent = 0.22f;

Status layout_paragraph(PageBuilder& pb, const oi::IrParagraph& p,
                        const OfficePdfOptions& options) {
    const bool rule =
        !p.content.empty() && std::all_of(p.content.begin(), p.content.end(), [](const auto& item) {
            const auto* run = item.text();
            if (!run || run->text.empty()) return false;
            for (size_t pos = 0; pos < run->text.size();)
                if (util::next_code_point(run->text, pos) != 0x2500) return false;
            return true;
        });
    if (rule) {
        pb.horizontal_rule();
        return {};
    }
    const auto runs = ir_inlines_styled_runs(p.content, options.notes, options.word_processor);
    const bool opens_page = options.word_processor && at_page_top(pb);
    if (p.space_before_twips && *p.space_before_twips != 0)
        move_down_if_above_zero(pb, float(*p.space_before_twips) / 20);
    if (runs.empty()) {
        pb.line_above = 0;
        if (p.border && p.border->bottom)
            pb.horizontal_rule();
        else
            move_down_if_above_zero(pb, pb.line_advance());
        return {};
    }
    const float size = first_size(p.content).value_or(options.font_size);
    // A word processor's line after one of its own flow stands by its own height instead.
    if (!(options.word_processor && pb.line_above > 0)) clear_taller_line(pb, size);
    // The paragraph's own family, else the body face, never what an earlier block (a heading,
    // a fallback font) left in force; the text decides too: one the standard fonts cannot show
    // goes to a fallback font.
    const std::string plain = ir_inlines_plain_text(p.content);
    pb.set_font(map_font_to_standard14(first_family(p.content).value_or("Helvetica"), plain), size);
    ParagraphScope scope{pb};
    pb.direction = direction_of(p.right_to_left);
    if (options.word_processor) indent_paragraph(pb, p);
    // A word processor's paragraph that names no spacing is single-spaced.
    if (p.line_spacing)
        pb.line_height = paragraph_line_height(*p.line_spacing, size, single_line(pb));
    else if (options.word_processor)
        pb.line_height = single_line(pb);
    // Centred and right-aligned lines stand in the flow as the paragraph's other lines would,
    // each moved across, keeping their runs' looks and note marks.
    const float align = line_share(printed_side(p.alignment, p.right_to_left));
    if (options.word_processor) {
        stand_first_line(pb, opens_page);
        // A line fits on the page while its descent stays above the bottom margin.
        pb.margin_bottom -= pb.first_line_drop;
    }
    keep_lines_apart_from_page_ends(pb, plain);
    const oi::BorderSide* top = p.border && p.border->top ? &*p.border->top : nullptr;
    const oi::BorderSide* bottom = p.border && p.border->bottom ? &*p.border->bottom : nullptr;
    if (top) {
        // The rule sits its distance above the first line's letters, which go down by as much.
        const float lift = border_space(*top) + border_line(*top).width;
        border_rule(pb, *top, pb.y + kAscent * size + lift);
        move_down_if_above_zero(pb, lift);
    }
    const float first_line =
        options.word_processor
            ? std::clamp(float(p.first_line_indent_twips.value_or(0)) / 20, -144.0f, 144.0f)
            : 0.0f;
    if (runs.size() > 1 || runs.front().style != StyledRun::Style::Plain ||
        runs.front().underline || runs.front().strike || first_line != 0 || p.right_to_left ||
        align > 0)
        pb.styled_paragraph(runs, std::nullopt, first_line, align);
    else
        pb.paragraph(runs.front().text);
    if (bottom) {
        // The cursor is a line and half the size below the last baseline; the rule goes its
        // distance below that line's letters, and the next line keeps clear of it.
        const float baseline = pb.y + pb.line_advance() + 0.5f * size;
        const float at = baseline - kDescent * size - border_space(*bottom);
        border_rule(pb, *bottom, at);
        if (options.word_processor) {
            // A word processor's rule takes its distance and width in the flow, below the
            // line's descent and above the room after the paragraph.
            move_down_if_above_zero(pb, border_space(*bottom) + border_line(*bottom).width);
        } else {
            const float clear = at - border_line(*bottom).width - kAscent * pb.font_size;
            if (clear < pb.y) move_down_if_above_zero(pb, pb.y - clear);
        }
    }
    // The paragraph ends half its size below its last line; the room the document asks for
    // below it takes that half in, and a word processor's paragraph that asks for less (none,
    // between paragraphs of one style with contextual spacing, or by naming no room at all)
    // keeps no more than it asks.
    if (p.space_after_twips || options.word_processor) {
        const float after = float(p.space_after_twips.value_or(0)) / 20;
        if (after >= size / 2)
            move_down_if_above_zero(pb, after - size / 2);
        else if (options.word_processor)
            pb.y += size / 2 - after;
    }
    // The next line of the flow stands a line of its own height below this one's descent.
    if (options.word_processor) pb.line_above = line_top(pb);
    return {};
}

// The first run with text in the table's cells (their top-level paragraphs), a body cell's
// where there is one: a first row or column that a table style sets apart in a face of its own
// does not set the whole table's face.
const oi::TextRun* first_table_run(const oi::IrTable& t) {
    for (const size_t skip : {1, 0})
        for (size_t r = skip; r < t.rows.size(); ++r)
            for (size_t c = skip; c < t.rows[r].cells.size(); ++c)
                for (const auto& e : t.rows[r].cells[c].content)
                    if (const auto* p = e.get<oi::IrParagraph>())
                        for (const auto& item : p->content)
                            if (const auto* run = item.text(); run && !run->text.empty())
                                return run;
    return nullptr;
}

// The margin left of a word processor's table's first cell's text, in points: the cell's own,
// else the table's, else the default.
float first_cell_left_margin(const oi::IrTable& t) {
    std::optional<uint32_t> twips;
    if (t.cell_margins) twips = t.cell_margins->left_twips;
    if (!t.rows.empty() && !t.rows.front().cells.empty())
        if (const auto& own = t.rows.front().cells.front().padding; own && own->left_twips)
            twips = own->left_twips;
    return twips ? std::min(float(*twips) / 20, kWidestCellMargin) : kWordCellMargin;
}

// How far right of the cursor a word processor's table's left edge stands: its first cell's
// text where the table's indent puts it (at the text margin when it gives none), the edge that
// cell's left margin further left. The edge stays on the page, and an inch of the column right
// of it.
float word_table_shift(PageBuilder& pb, const oi::IrTable& t) {
    const float indent = std::clamp(float(t.indent_left_twips.value_or(0)) / 20, -1e4f, 1e4f);
    const float most = std::max(pb.page().width - pb.margin_right - pb.x - 72, 0.0f);
    return std::clamp(indent - first_cell_left_margin(t), -pb.x, most);
}

Status layout_table(PageBuilder& pb, const oi::IrTable& t, const OfficePdfOptions& options) {
    if (t.sheet_print) {
        layout_sheet_table(pb, t, options);
        return {};
    }
    std::optional<std::string> family;
    float size = options.font_size;
    if (options.word_processor) {
        const oi::TextRun* run = first_table_run(t);
        family = run && run->font_name && !run->font_name->empty() ? *run->font_name
                                                                   : std::string("Helvetica");
        if (run && run->font_size_half_pt && *run->font_size_half_pt > 0)
            size = std::min(float(*run->font_size_half_pt) * 0.5f, 96.0f);
    }
    // A word processor's table draws the rules its document gives, and none it does not.
    const oi::OptBox<oi::TableBorders>* rules = options.word_processor ? &t.border : nullptr;
    const oi::CellPadding* margins =
        options.word_processor && t.cell_margins ? &*t.cell_margins : nullptr;
    // The cursor stands at the baseline the next line would take; a word processor's table
    // starts where that line's letters would, not a line lower.
    if (options.word_processor && !at_page_top(pb)) pb.y += kAscent * size;
    pb.set_font("Helvetica", size);
    // The table's left edge, on this page and any it runs on to; the flow's comes back after.
    const float shift = options.word_processor ? word_table_shift(pb, t) : 0.0f;
    pb.x += shift;
    pb.margin_left += shift;
    struct Unshift {
        PageBuilder& pb;
        float shift;
        ~Unshift() {
            pb.x -= shift;
            pb.margin_left -= shift;
        }
    } unshift{pb, shift};
    size_t widest = 0;
    for (const auto& row : t.rows) widest = std::max(widest, row.cells.size());
    const float usable = pb.page().width - options.margin_left - options.margin_right;
    const size_t budget = usable > 0 ? size_t(std::floor(usable / kNarrowestColumn)) : 0;
    const bool sheet = options.sheet_tables;
    // A word processor's cells show the pictures their paragraphs hold.
    const bool pictures = options.word_processor && options.embed_images;
    if (widest <= budget) {
        pb = layout_ir_table(std::move(pb), t.rows, 0, widest, false, t.column_widths_twips, sheet,
                             family, rules, margins, pictures);
        return {};
    }
    pb = layout_ir_table(std::move(pb), t.rows, 0, budget, false, {}, sheet, family, rules, margins,
                         pictures);
    const size_t step = std::max<size_t>(budget, 2) - 1;
    for (size_t first = budget; first < widest;) {
        const size_t end = std::min(first + step, widest);
        pb.new_page_same_size();
        pb = layout_ir_table(std::move(pb), t.rows, first, end, true, {}, sheet, family, rules,
                             margins, pictures);
        first = end;
    }
    return {};
}

uint8_t list_marker_kind(const oi::IrList& l) {
    if (!l.ordered) return 255;
    if (l.style == oi::ListStyle::LowerRoman || l.style == oi::ListStyle::UpperRoman) return 1;
    if (l.style == oi::ListStyle::LowerAlpha || l.style == oi::ListStyle::UpperAlpha) return 2;
    return 0;
}

const oi::IrParagraph* item_paragraph(const oi::IrListItem& item) {
    return item.content.empty() ? nullptr : item.content.front().get<oi::IrParagraph>();
}

// Where a word processor's item starts its marker: at its paragraph's first line, from the
// column's edge `base` (the marker stands a fixed distance into the item's box); none when its
// paragraph gives no indent, or one that leaves no room. A right-to-left item's is measured in
// the same way from its start, at the right.
std::optional<float> document_item_x(PageBuilder& pb, const oi::IrListItem& item, float base) {
    const oi::IrParagraph* p = item_paragraph(item);
    if (!p) return std::nullopt;
    const auto& indent = p->right_to_left ? p->indent_right_twips : p->indent_left_twips;
    if (!indent) return std::nullopt;
    const float first = float(*indent) / 20 + float(p->first_line_indent_twips.value_or(0)) / 20;
    const float x = base + first - kListMarkerInset;
    if (!std::isfinite(x) || x < 0 || x > pb.page().width - pb.margin_right - 72)
        return std::nullopt;
    return x;
}

// The room a word processor's item's paragraph asks for below it, in points, within reason.
float item_space_after(const oi::IrListItem& item) {
    const oi::IrParagraph* p =
        item.content.empty() ? nullptr : item.content.front().get<oi::IrParagraph>();
    return p && p->space_after_twips
               ? std::min(float(*p->space_after_twips) / 20, kMostSpaceAfterList)
               : 0.0f;
}

// The line height of a word processor's item in the face in force: its paragraph's spacing.
float item_line_height(const PageBuilder& pb, const oi::IrListItem& item, float size) {
    const oi::IrParagraph* p =
        item.content.empty() ? nullptr : item.content.front().get<oi::IrParagraph>();
    return p && p->line_spacing ? paragraph_line_height(*p->line_spacing, size, single_line(pb))
                                : single_line(pb);
}

// One level of a list and the levels nested in its items, each level further in (or, with
// `base`, where a word processor's items say, each leaving the room its paragraph asks for
// below it); an item that no longer fits above the bottom margin starts a new page.
void layout_list_level(PageBuilder& pb, const oi::IrList& l, float left, size_t depth,
                       std::optional<float> base, float body_size) {
    if (depth > kMaxPlainTextDepth) return;
    const uint8_t kind = list_marker_kind(l);
    uint64_t number = l.start_number.value_or(1);
    for (const auto& item : l.items) {
        const std::string text = ir_blocks_plain_text(item.content);
        // An item is set in the face its first paragraph names, as the text around the list is.
        std::optional<std::string> family;
        for (const oi::Element& e : item.content)
            if (const auto* p = e.get<oi::IrParagraph>(); p && !family)
                family = first_family(p->content);
        const std::string mapped = map_font_to_standard14(family.value_or("Helvetica"), text);
        // A slide's item is set at the size its text gives, as its paragraphs are; a word
        // processor's items keep the body size.
        float size = body_size;
        if (!base)
            for (const oi::Element& e : item.content)
                if (const auto* p = e.get<oi::IrParagraph>()) {
                    if (const auto own = first_size(p->content); own && *own > 0)
                        size = std::min(*own, 96.0f);
                    break;
                }
        pb.set_font(writer::styled_face(pb.builder, mapped, false, false), size);
        // A word processor's item is spaced as its paragraph asks, single where it names none.
        const float line_height = pb.line_height;
        if (base) pb.line_height = item_line_height(pb, item, size);
        if (pb.y - pb.line_advance() < pb.bottom_limit()) pb.new_page_same_size();
        pb.x = base ? document_item_x(pb, item, *base).value_or(left) : left;
        // A right-to-left item is the mirror image of a left-to-right one within the column
        // (whose left edge is `base`, or the outermost level's).
        std::optional<float> right_edge;
        if (const auto* p = item_paragraph(item); p && p->right_to_left) {
            const float column_left = base.value_or(left - float(depth) * kListIndent);
            right_edge = pb.page().width - pb.margin_right - (pb.x - column_left);
            pb.x = column_left;
        }
        pb.list_items({text}, kind, number++, right_edge);
        pb.line_height = line_height;
        pb.y += writer::kListGap; // the gap closes a whole list, not each item
        if (base) move_down_if_above_zero(pb, item_space_after(item));
        if (item.nested)
            layout_list_level(pb, *item.nested, left + kListIndent, depth + 1, base, body_size);
    }
    pb.x = left;
}

// The room below the list's last item's paragraph (twips), the deepest last item's where items
// nest.
std::optional<uint32_t> last_item_space_after(const oi::IrList& l, size_t depth) {
    if (l.items.empty() || depth > kMaxPlainTextDepth) return std::nullopt;
    const oi::IrListItem& last = l.items.back();
    if (last.nested && !last.nested->items.empty())
        return last_item_space_after(*last.nested, depth + 1);
    const oi::IrParagraph* p =
        last.content.empty() ? nullptr : last.content.front().get<oi::IrParagraph>();
    return p ? p->space_after_twips : std::nullopt;
}

Status layout_list(PageBuilder& pb, const oi::IrList& l, const OfficePdfOptions& options) {
    if (l.items.empty()) return {};
    pb.set_font("Helvetica", options.font_size);
    const float left = pb.x;
    layout_list_level(pb, l, left, 0,
                      options.word_processor ? std::optional<float>(left) : std::nullopt,
                      options.font_size);
    pb.x = left;
    // A word processor's list leaves the room its last paragraph asks for below it (its last
    // item has taken it already), so that two lists of different kinds stand apart as the
    // paragraphs around them do.
    float gap = writer::kListGap;
    if (options.word_processor)
        if (const auto after = last_item_space_after(l, 0))
            gap = std::max(gap - std::min(float(*after) / 20, kMostSpaceAfterList), 0.0f);
    pb.y -= gap;
    return {};
}

// A picture that cannot be decoded or placed is left out with a warning: one bad picture does
// not cost the reader the rest of the document.
Status placed_or_warned(Status placed, std::string_view what) {
    if (!placed)
        log::warn("pdf_kiln::converters::office", "{}: {}", what, placed.error().message());
    return {};
}

// A chart placed in `rect` on the current page: a sheet's charts stand where their cells print,
// inside the page's margins, and every chart keeps inside the page. A chart `drawn` at another
// size than its own (a sheet printed at a scale) is laid out at its own size and scaled whole,
// so that its words grow or shrink with it as the cells' do.
// Given `visible`, only that part of the frame prints (see SheetChartPlace).
void place_chart(PageBuilder& pb, const oi::core::Chart& chart, BoxRect rect,
                 const OfficePdfOptions& options, float drawn = 1,
                 const std::optional<std::array<float, 4>>& visible = std::nullopt) {
    const float page_w = pb.page().width, page_h = pb.page().height;
    if (options.sheet_tables) {
        rect.x += pb.margin_left;
        rect.y -= pb.margin_top;
    }
    // A chart a print area's edge crosses keeps to the page by the part of it that prints.
    const bool cut = visible && (*visible)[2] > (*visible)[0] && (*visible)[3] > (*visible)[1];
    const auto [left, top, right, bottom] = cut ? *visible : std::array<float, 4>{0, 0, 1, 1};
    BoxRect shown{rect.x + left * rect.width, rect.y + (1 - bottom) * rect.height,
                  (right - left) * rect.width, (bottom - top) * rect.height};
    // Too wide for the page from where it stands, too tall for it, or reaching below the
    // bottom margin, it shrinks about its top left corner (so as not to cover the cells or the
    // chart above it) down to half its size, and moves over or up past that.
    const float room_w = std::max(page_w - pb.margin_left - pb.margin_right, 16.0f);
    const float room_h = std::max(body_height(pb), 16.0f);
    const float right_of = page_w - pb.margin_right - std::max(shown.x, pb.margin_left);
    const float beside = right_of >= shown.width * 0.5f ? right_of : room_w;
    const float above_foot = shown.y + shown.height - pb.margin_bottom;
    const float below = above_foot >= shown.height * 0.5f ? above_foot : room_h;
    if (shown.width > beside || shown.height > below) {
        const float scale = std::min(beside / shown.width, below / shown.height);
        shown.y += shown.height * (1 - scale);
        shown.width *= scale;
        shown.height *= scale;
    }
    shown.x = std::clamp(shown.x, 0.0f, std::max(page_w - shown.width, 0.0f));
    shown.y = std::clamp(shown.y, pb.margin_bottom,
                         std::max(page_h - pb.margin_top - shown.height, pb.margin_bottom));
    // The whole frame about the part as it settled.
    rect.width = shown.width / (right - left);
    rect.height = shown.height / (bottom - top);
    rect.x = shown.x - left * rect.width;
    rect.y = shown.y - (1 - bottom) * rect.height;
    const size_t page = pb.page_index, first = pb.page().elements.size();
    if (!(drawn > 0) || drawn == 1) {
        draw_chart(pb, chart, rect);
    } else {
        draw_chart(pb, chart, {rect.x, rect.y, rect.width / drawn, rect.height / drawn});
        // Scaled about the frame's bottom left corner, which stays where it is.
        transform_drawn(pb, page, first,
                        {drawn, 0, 0, drawn, rect.x * (1 - drawn), rect.y * (1 - drawn)});
    }
    if (cut) clip_drawn(pb, page, first, shown);
}

// A picture's size as its document gives it, else 300 by 200 points.
float own_width(const oi::IrImage& img) {
    return img.display_width_emu ? float(*img.display_width_emu) / kEmuPerPointF : 300;
}
float own_height(const oi::IrImage& img) {
    return img.display_height_emu ? float(*img.display_height_emu) / kEmuPerPointF : 200;
}

// The size a picture is drawn at: its own, scaled down (keeping its shape) to the width of its
// `room` and to the `tallest` its place on a page holds, so that no part of it runs off the page.
std::pair<float, float> fitted_picture_size(const oi::IrImage& img, float room, float tallest) {
    float width = own_width(img), height = own_height(img);
    if (width > room && room > 0) {
        height *= room / width;
        width = room;
    }
    if (height > tallest && tallest > 0) {
        width *= tallest / height;
        height = tallest;
    }
    return {width, height};
}

// A picture in the flow has the text column from the cursor across and the page's body down.
std::pair<float, float> flow_picture_size(PageBuilder& pb, const oi::IrImage& img) {
    return fitted_picture_size(img, pb.page().width - pb.x - pb.margin_right, body_height(pb));
}

Status layout_image(PageBuilder& pb, const oi::IrImage& img, const OfficePdfOptions& options) {
    if (img.chart) {
        const float width =
            img.display_width_emu ? float(*img.display_width_emu) / kEmuPerPointF : 360;
        const float height =
            img.display_height_emu ? float(*img.display_height_emu) / kEmuPerPointF : 216;
        if (!(width >= 16 && height >= 16 && width < 1e5f && height < 1e5f)) return {};
        if (const auto& f = img.positioning) {
            const float top = float(f->y_emu) / kEmuPerPointF;
            float left = float(f->x_emu) / kEmuPerPointF;
            if (f->h_anchor != oi::AnchorRelativeTo::Page) left += pb.margin_left;
            const float y = f->v_anchor == oi::AnchorRelativeTo::Page
                                ? pb.page().height - top - height
                            : f->v_anchor == oi::AnchorRelativeTo::Margin
                                ? pb.page().height - pb.margin_top - top - height
                                : pb.y + pb.line_advance() - top - height;
            place_chart(pb, *img.chart, {left, y, width, height}, options);
            return {};
        }
        // In the flow: scaled to the text column, on a new page when it does not fit below.
        const float room = pb.page().width - pb.x - pb.margin_right;
        const float scale = width > room && room > 16 ? room / width : 1;
        if (pb.y - height * scale < pb.bottom_limit() && !at_page_top(pb)) pb.new_page_same_size();
        const float top = pb.y;
        draw_chart(pb, *img.chart, {pb.x, top - height * scale, width * scale, height * scale});
        pb.y = top - height * scale - pb.font_size;
        return {};
    }
    if (!options.embed_images || !img.data || img.data->empty()) return {};
    if (!img.positioning) {
        // A picture that does not fit below the cursor starts a new page.
        const auto [width, height] = flow_picture_size(pb, img);
        if (pb.y - height < pb.bottom_limit() && !at_page_top(pb)) pb.new_page_same_size();
        const float top = pb.y;
        auto placed = pb.image_from_bytes(img.data.shared(), {pb.x, top - height, width, height});
        // The flow goes on below the picture, not over it: the next baseline one line of the
        // body size lower.
        if (placed) pb.y = top - height - pb.font_size;
        return placed_or_warned(placed, "image embed");
    }
    const auto& f = *img.positioning;
    const float x = float(f.x_emu) / kEmuPerPointF;
    const float width = std::max(float(f.width_emu) / kEmuPerPointF, own_width(img));
    const float height = std::max(float(f.height_emu) / kEmuPerPointF, own_height(img));
    const float y = std::max(pb.page().height - float(f.y_emu) / kEmuPerPointF - height, 0.0f);
    return placed_or_warned(pb.image_from_bytes(img.data.shared(), {x, y, width, height}),
                            "floating image");
}

// Whether a word processor's paragraph holds nothing to print of its own, only (in the IR's
// next element) the pictures set in its line.
bool holds_no_text(const oi::IrParagraph& p) {
    return std::all_of(p.content.begin(), p.content.end(), [](const oi::InlineContent& item) {
        const auto* run = item.text();
        return run && run->text.empty();
    });
}

bool is_inline_picture(const oi::IrImage& img) {
    return !img.positioning && !img.chart && img.data && !img.data->empty();
}

// Whether `element` is a paragraph with no text of its own whose line holds the inline picture
// `next`, the element after it.
bool holds_only_picture(const oi::Element& element, const oi::Element& next) {
    const auto* p = element.get<oi::IrParagraph>();
    const auto* img = next.get<oi::IrImage>();
    return p && img && !p->border && !p->frame_position && holds_no_text(*p) &&
           is_inline_picture(*img);
}

// Where a box's blocks start: the page, the box's top inset and the cursor's place before any
// block moved it.
struct BlocksStart {
    size_t page;
    float top, first_y;
};

// The line a picture that opens its place hangs from, and whether the cursor is still there:
// the box's top inset while the box's blocks are on its page, else the page's top margin.
std::pair<float, bool> opening_line(PageBuilder& pb, const BlocksStart* start) {
    if (start && pb.page_index == start->page) return {start->top, pb.y >= start->first_y - 0.5f};
    return {pb.page().height - pb.margin_top, at_page_top(pb)};
}

// A word processor's paragraph whose line is a picture: the picture stands where the line's
// letters would, its top below the line before's descent and the room between the two, its
// bottom on the line's baseline, and across as the paragraph's alignment says; the next line
// keeps the line's descent and the room after it below the picture.
Status layout_picture_paragraph(PageBuilder& pb, const oi::IrParagraph& p, const oi::IrImage& img,
                                const OfficePdfOptions& options,
                                const BlocksStart* start = nullptr) {
    const auto [width, height] = flow_picture_size(pb, img);
    const float room = pb.page().width - pb.x - pb.margin_right;
    const float size = first_size(p.content).value_or(options.font_size);
    pb.set_font(map_font_to_standard14(first_family(p.content).value_or("Helvetica"), ""), size);
    ParagraphScope scope{pb};
    // The picture makes the line's height: what the line's face adds is only its descent.
    pb.line_height = single_line(pb);
    const auto [opening_top, opens] = opening_line(pb, start);
    float top = opens ? opening_top : pb.y + std::max(pb.line_above, 0.0f);
    top -= float(p.space_before_twips.value_or(0)) / 20;
    if (top - height < pb.bottom_limit() && !opens) {
        pb.new_page_same_size();
        top = pb.page().height - pb.margin_top;
    }
    const float align = line_share(printed_side(p.alignment, p.right_to_left));
    const float left = pb.x + align * std::max(room - width, 0.0f);
    const float y = pb.y;
    if (auto placed = pb.image_from_bytes(img.data.shared(), {left, top - height, width, height});
        !placed) {
        // The paragraph keeps its line, empty.
        pb.y = y;
        pb.line_above = 0;
        move_down_if_above_zero(pb, pb.line_advance());
        return placed_or_warned(placed, "image embed");
    }
    pb.line_above = line_top(pb);
    pb.y = top - height - pb.line_advance() - float(p.space_after_twips.value_or(0)) / 20;
    return {};
}

Status layout_element(PageBuilder& pb, const oi::Element& element, const OfficePdfOptions& options,
                      size_t depth);

// A box's blocks in order; a paragraph that only holds a picture prints as the one line the two
// make, as it does in the body.
Status layout_blocks(PageBuilder& pb, const oi::Elements& elements, const OfficePdfOptions& options,
                     size_t depth, const BlocksStart* start = nullptr) {
    for (size_t i = 0; i < elements.size(); ++i) {
        const oi::Element& e = elements[i];
        Status s;
        if (i + 1 < elements.size() && is_picture_paragraph(e, elements[i + 1], options)) {
            const oi::Element& picture = elements[++i];
            s = layout_picture_paragraph(pb, *e.get<oi::IrParagraph>(), *picture.get<oi::IrImage>(),
                                         options, start);
        } else {
            s = layout_element(pb, e, options, depth);
        }
        if (!s) return s;
    }
    return {};
}

// A word processor's floating box keeps its text this far inside its edges.
constexpr float kBoxInsetX = 7.2f, kBoxInsetY = 3.6f;
using office_kiln::core::kQuarterTurn;

// Whether the box floats as a word-processing document places one: anchored off the page's
// corner, or with a fill or an outline of its own.
bool is_floating_box(const oi::IrTextBox& box) {
    return box.width_emu && box.height_emu && box.x_emu && box.y_emu &&
           (box.fill_rgb || box.stroke_rgb || box.h_anchor != oi::AnchorRelativeTo::Page ||
            box.v_anchor != oi::AnchorRelativeTo::Page);
}

// The box's place on the current page, or none when it does not fall on the page.
std::optional<BoxRect> floating_box_rect(PageBuilder& pb, const oi::IrTextBox& box) {
    const float page_w = pb.page().width, page_h = pb.page().height;
    const float w = float(*box.width_emu) / kEmuPerPointF;
    const float h = float(*box.height_emu) / kEmuPerPointF;
    float left = float(*box.x_emu) / kEmuPerPointF;
    if (box.h_anchor != oi::AnchorRelativeTo::Page) left += pb.margin_left;
    // Down from the page's top edge: a paragraph's offset counts from the line the flow has
    // reached, the nearest place the layout knows to the paragraph that anchors the box.
    float top = float(*box.y_emu) / kEmuPerPointF;
    if (box.v_anchor == oi::AnchorRelativeTo::Margin)
        top += pb.margin_top;
    else if (box.v_anchor != oi::AnchorRelativeTo::Page)
        top += page_h - pb.y - pb.line_advance();
    const bool fits = std::isfinite(left) && std::isfinite(top) && w >= 1 && h >= 1 && left >= -1 &&
                      top >= -1 && left + w <= page_w + 1 && top + h <= page_h + 1;
    if (!fits) return std::nullopt;
    return BoxRect{left, page_h - top - h, w, h};
}

// Draws the box's fill, outline and blocks at its place on the current page, then keeps the
// flow's later lines out of the band it covers (text goes above and below it, never over it).
// The flow's cursor, font and margins are as they were before.
Status layout_floating_box(PageBuilder& pb, const oi::IrTextBox& box, BoxRect rect,
                           const OfficePdfOptions& options, size_t depth) {
    const size_t first_drawn = pb.page().elements.size();
    const float cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    if (const auto& f = box.fill_rgb) {
        const writer::RgbColor c = to_rgb(*f);
        pb.filled_rect(rect.x, rect.y, rect.width, rect.height, c.r, c.g, c.b);
    }
    if (const auto& s = box.stroke_rgb) {
        writer::LineStyle line;
        line.color = to_rgb(*s);
        line.width = box.stroke_w_emu && *box.stroke_w_emu > 0
                         ? std::min(float(*box.stroke_w_emu) / kEmuPerPointF, 20.0f)
                         : 0.75f;
        pb.stroked_rect(line, rect.x, rect.y, rect.width, rect.height);
    }
    const std::string font = pb.font_name;
    const float size = pb.font_size, line_height = pb.line_height, x = pb.x, y = pb.y;
    const float margin_left = pb.margin_left, margin_right = pb.margin_right,
                margin_bottom = pb.margin_bottom;
    const size_t page = pb.page_index;
    auto bands = std::move(pb.keep_out_bands);
    pb.keep_out_bands.clear();
    // The box's fill and outline turn with the shape; its text is set upright in a frame about
    // the same centre (across the box's height when its lines run down it) and turned further.
    turn_drawn(pb, page, first_drawn, cx, cy, box.rotation);
    const size_t first_text = pb.page().elements.size();
    const BoxRect frame =
        box.text_rotation % (2 * kQuarterTurn) == kQuarterTurn
            ? BoxRect{cx - rect.height / 2, cy - rect.width / 2, rect.height, rect.width}
            : rect;
    pb.x = pb.margin_left = frame.x + kBoxInsetX;
    pb.margin_right = std::max(pb.page().width - (frame.x + frame.width - kBoxInsetX), 0.0f);
    pb.margin_bottom = 0;
    pb.y = frame.y + frame.height - kBoxInsetY - kAscent * options.font_size;
    // The box's first line stands below its top inset as below a line of the body's size,
    // whatever size the paragraph that anchors the box is set in.
    pb.set_font(font, options.font_size);
    if (options.word_processor) pb.line_above = line_top(pb);
    // A picture that opens the box hangs from its top inset, wherever the box is on the page.
    const BlocksStart start{page, frame.y + frame.height - kBoxInsetY, pb.y};
    Status result = layout_blocks(pb, box.content, options, depth + 1, &start);
    turn_drawn(pb, page, first_text, cx, cy,
               int32_t((int64_t(box.rotation) + box.text_rotation) % (4 * kQuarterTurn)));
    const bool same_page = pb.page_index == page;
    pb.set_font(font, size);
    pb.line_height = line_height;
    pb.margin_left = margin_left;
    pb.margin_right = margin_right;
    pb.margin_bottom = margin_bottom;
    if (same_page) {
        pb.x = x;
        pb.y = y;
        pb.keep_out_bands = std::move(bands);
        pb.keep_out(rect.y, rect.y + rect.height);
    } else {
        pb.x = pb.margin_left; // the box's text ran onto a page of its own: the flow goes on there
    }
    return result;
}

Status layout_text_box(PageBuilder& pb, const oi::IrTextBox& box, const OfficePdfOptions& options,
                       size_t depth) {
    if (depth >= kMaxTextBoxDepth)
        return std::unexpected(PdfError::invalid_operation(
            fmt::format("text boxes nested deeper than {} levels", kMaxTextBoxDepth)));
    const bool positioned = box.width_emu && box.height_emu && box.x_emu && box.y_emu;
    const auto* only_image =
        box.content.size() == 1 ? box.content.front().get<oi::IrImage>() : nullptr;
    // A word processor's box set at a place of its own holds its blocks there as a floating one
    // does: from its top, inside its insets, each paragraph aligned as it asks. A chart of its
    // own keeps its own placing.
    if (is_floating_box(box) ||
        (positioned && options.word_processor && !(only_image && only_image->chart)))
        if (const auto rect = floating_box_rect(pb, box))
            return layout_floating_box(pb, box, *rect, options, depth);
    if (positioned && box.content.size() == 1) {
        BoxRect rect;
        rect.x = float(*box.x_emu) / kEmuPerPointF;
        rect.height = std::max(float(*box.height_emu) / kEmuPerPointF, 1.0f);
        rect.y = std::max(pb.page().height - float(*box.y_emu) / kEmuPerPointF - rect.height, 0.0f);
        rect.width = std::max(float(*box.width_emu) / kEmuPerPointF, 1.0f);
        const oi::Element& only = box.content.front();
        const auto* para = only.get<oi::IrParagraph>();
        const auto* img = only.get<oi::IrImage>();
        if (img && img->chart) {
            place_sheet_chart(pb, box, {}, options);
            return {};
        }
        const std::string text = para ? ir_inlines_plain_text(para->content) : std::string();
        if ((para && !text.empty()) || (img && img->data && !img->data->empty())) {
            // The box draws in its own font and place; the flow keeps its own.
            const std::string font = pb.font_name;
            const float size = pb.font_size, x = pb.x, y = pb.y;
            Status result;
            if (para) {
                const oi::TextRun* run = first_text(para->content);
                const bool bold = run && run->bold, italic = run && run->italic;
                const char* base = bold ? (italic ? "Helvetica-BoldOblique" : "Helvetica-Bold")
                                        : (italic ? "Helvetica-Oblique" : "Helvetica");
                std::string family = base;
                for (const auto& item : para->content)
                    if (const auto* r = item.text(); r && r->font_name) {
                        family = *r->font_name;
                        break;
                    }
                pb.set_font(map_font_to_standard14(family, text),
                            first_size(para->content).value_or(options.font_size));
                const bool coloured =
                    std::any_of(para->content.begin(), para->content.end(),
                                [](const auto& item) { return item.text() && item.text()->color; });
                if (coloured) {
                    pb.y = rect.y + rect.height;
                    pb.styled_paragraph(ir_inlines_styled_runs(para->content));
                } else {
                    pb.aligned_wrapped_text(rect, text, 0);
                }
            } else {
                result = placed_or_warned(pb.image_from_bytes(img->data.shared(), rect),
                                          "textbox image");
            }
            pb.set_font(font, size);
            pb.x = x;
            pb.y = y;
            return result;
        }
    }
    return layout_blocks(pb, box.content, options, depth + 1);
}

Status place_element(PageBuilder& pb, const oi::Element& element, const OfficePdfOptions& options,
                     size_t depth) {
    if (const auto* h = element.get<oi::IrHeading>())
        return layout_heading(pb, *h, options.word_processor);
    if (const auto* p = element.get<oi::IrParagraph>()) return layout_paragraph(pb, *p, options);
    if (const auto* t = element.get<oi::IrTable>()) return layout_table(pb, *t, options);
    if (const auto* l = element.get<oi::IrList>()) return layout_list(pb, *l, options);
    if (const auto* i = element.get<oi::IrImage>()) return layout_image(pb, *i, options);
    if (const auto* b = element.get<oi::IrTextBox>())
        return layout_text_box(pb, *b, options, depth);
    if (const auto* note = element.get<oi::Footnote>()) {
        // A referenced footnote is placed with its reference.
        if (!options.notes || !options.notes->referenced_footnotes.contains(note->id))
            pb.footnote(note->marker.value_or(std::to_string(note->id)),
                        ir_blocks_plain_text(note->content));
        return {};
    }
    if (const auto* note = element.get<oi::Endnote>()) {
        if (!options.notes)
            pb.footnote(note->marker.value_or(std::to_string(note->id)),
                        ir_blocks_plain_text(note->content));
        else if (!options.notes->referenced_endnotes.contains(note->id))
            options.notes->endnotes.emplace_back(note->marker.value_or(std::to_string(note->id)),
                                                 ir_blocks_plain_text(note->content));
        return {};
    }
    if (const auto* c = element.get<oi::IrCodeBlock>()) {
        pb.code_block(c->content);
        return {};
    }
    if (element.get<oi::ThematicBreak>())
        pb.horizontal_rule();
    else if (element.get<oi::PageBreak>())
        pb.new_page_same_size();
    return {};
}

Status layout_element(PageBuilder& pb, const oi::Element& element, const OfficePdfOptions& options,
                      size_t depth) {
    const bool flowing = element.get<oi::IrHeading>() || element.get<oi::IrParagraph>();
    Status s = place_element(pb, element, options, depth);
    // Only a paragraph or a heading leaves the cursor a line of its last line's height below it.
    if (!flowing) pb.line_above = 0;
    return s;
}

} // namespace

namespace {

// A run's text as it prints: capitals throughout where the run asks for them (small capitals
// print as capitals too, the layout having no smaller size for them), else as written. ICU
// failing leaves the text as written.
std::string printed_text(const oi::TextRun& run) {
    if (!run.all_caps && !run.small_caps) return run.text;
    std::string upper = util::upper_case_utf8(run.text);
    return upper.empty() ? run.text : upper;
}

} // namespace

std::string ir_inlines_plain_text(const std::vector<oi::InlineContent>& inlines) {
    std::string out;
    for (const auto& item : inlines) {
        if (const auto* run = item.text())
            out += printed_text(*run);
        else if (std::holds_alternative<oi::LineBreak>(item.value))
            out += '\n';
    }
    return out;
}

namespace {

void collect_references(const std::vector<oi::InlineContent>& inlines, OfficeNotes& notes) {
    for (const auto& item : inlines) {
        if (const auto* f = std::get_if<oi::FootnoteRef>(&item.value))
            notes.referenced_footnotes.insert(f->note_id);
        else if (const auto* e = std::get_if<oi::EndnoteRef>(&item.value))
            notes.referenced_endnotes.insert(e->note_id);
    }
}

void collect_notes(const oi::Elements& elements, OfficeNotes& notes, size_t depth);

void collect_list_notes(const oi::IrList& l, OfficeNotes& notes, size_t depth) {
    if (depth > kMaxPlainTextDepth) return;
    for (const auto& item : l.items) {
        collect_notes(item.content, notes, depth + 1);
        if (item.nested) collect_list_notes(*item.nested, notes, depth + 1);
    }
}

void collect_notes(const oi::Elements& elements, OfficeNotes& notes, size_t depth) {
    if (depth > kMaxPlainTextDepth) return;
    for (const auto& e : elements) {
        if (const auto* h = e.get<oi::IrHeading>()) {
            collect_references(h->content, notes);
        } else if (const auto* p = e.get<oi::IrParagraph>()) {
            collect_references(p->content, notes);
        } else if (const auto* t = e.get<oi::IrTable>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells) collect_notes(cell.content, notes, depth + 1);
        } else if (const auto* l = e.get<oi::IrList>()) {
            collect_list_notes(*l, notes, depth + 1);
        } else if (const auto* b = e.get<oi::IrTextBox>()) {
            collect_notes(b->content, notes, depth + 1);
        } else if (const auto* f = e.get<oi::Footnote>()) {
            notes.footnote_text.emplace(f->id, ir_blocks_plain_text(f->content));
        } else if (const auto* n = e.get<oi::Endnote>()) {
            notes.endnote_text.emplace(n->id, ir_blocks_plain_text(n->content));
        }
    }
}

} // namespace

OfficeNotes OfficeNotes::of(const oi::DocumentIR& ir) {
    OfficeNotes notes;
    for (const auto& section : ir.sections) collect_notes(section.elements, notes, 0);
    // A reference to a note the document does not hold stays unmarked; the note, if it comes
    // later without a reference, is printed on its own.
    std::erase_if(notes.referenced_footnotes,
                  [&](uint32_t id) { return !notes.footnote_text.contains(id); });
    std::erase_if(notes.referenced_endnotes,
                  [&](uint32_t id) { return !notes.endnote_text.contains(id); });
    return notes;
}

std::optional<std::string> OfficeNotes::footnote(uint32_t id) {
    if (!referenced_footnotes.contains(id)) return std::nullopt;
    if (const auto it = footnote_mark.find(id); it != footnote_mark.end()) return it->second;
    return footnote_mark.emplace(id, std::to_string(++footnotes_marked)).first->second;
}

std::optional<std::string> OfficeNotes::endnote(uint32_t id) {
    if (!referenced_endnotes.contains(id)) return std::nullopt;
    if (const auto it = endnote_mark.find(id); it != endnote_mark.end()) return it->second;
    const std::string mark = writer::to_lower_roman(endnote_mark.size() + 1);
    endnotes.emplace_back(mark, endnote_text.at(id));
    return endnote_mark.emplace(id, mark).first->second;
}

namespace {

// A small-capitals run as a word processor prints it: its capitals at full size and its
// lower-case letters as capitals at four fifths of it, as pieces of `look` in turn. A letter is
// lower-case where its capital differs from it; a space goes with the letters before it.
void small_capitals(std::string_view text, const StyledRun& look, std::vector<StyledRun>& out) {
    constexpr float kSmallCapital = 0.8f;
    const size_t first = out.size();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t n = std::min<size_t>(lead >= 0xF0   ? 4
                                          : lead >= 0xE0 ? 3
                                          : lead >= 0xC0 ? 2
                                                         : 1,
                                          text.size() - i);
        const std::string piece(text.substr(i, n));
        i += n;
        std::string upper = util::upper_case_utf8(piece);
        if (upper.empty()) upper = piece;
        const float scale = upper != piece ? kSmallCapital : 1.0f;
        if (out.size() > first && (out.back().scale == scale || piece == " ")) {
            out.back().text += upper;
            continue;
        }
        StyledRun r = look;
        r.text = std::move(upper);
        r.scale = scale;
        out.push_back(std::move(r));
    }
}

} // namespace

std::vector<StyledRun> ir_inlines_styled_runs(const std::vector<oi::InlineContent>& inlines,
                                              OfficeNotes* notes, bool decorations) {
    std::vector<StyledRun> runs;
    for (const auto& item : inlines) {
        if (std::holds_alternative<oi::LineBreak>(item.value)) {
            runs.push_back({"\n", StyledRun::Style::Plain, {}});
            continue;
        }
        if (notes) {
            std::optional<std::string> mark;
            std::optional<std::string> footnote;
            if (const auto* f = std::get_if<oi::FootnoteRef>(&item.value)) {
                mark = notes->footnote(f->note_id);
                if (mark) footnote = notes->footnote_text.at(f->note_id);
            } else if (const auto* e = std::get_if<oi::EndnoteRef>(&item.value)) {
                mark = notes->endnote(e->note_id);
            }
            if (mark) {
                StyledRun run{std::move(*mark), StyledRun::Style::Plain, {}};
                run.superscript = true;
                run.footnote = std::move(footnote);
                runs.push_back(std::move(run));
                continue;
            }
        }
        const auto* run = item.text();
        if (!run || run->text.empty()) continue;
        StyledRun out{printed_text(*run), StyledRun::Style::Plain, {}};
        if (run->color) {
            out.style = StyledRun::Style::Colour;
            out.colour = to_rgb(*run->color);
            out.bold = run->bold;
            out.italic = run->italic;
        } else if (run->bold) {
            out.style = StyledRun::Style::Bold;
        } else if (run->italic) {
            out.style = StyledRun::Style::Italic;
        }
        if (decorations) {
            out.underline = run->underline.has_value();
            out.strike = run->strikethrough;
        }
        if (decorations && run->small_caps && !run->all_caps) {
            small_capitals(run->text, out, runs);
            continue;
        }
        runs.push_back(std::move(out));
    }
    return runs;
}

std::string ir_blocks_plain_text(const oi::Elements& elements) {
    return blocks_text(elements, 0);
}

namespace {

bool any_run(const oi::Elements& blocks, bool (*test)(const oi::TextRun&)) {
    for (const auto& e : blocks)
        if (const auto* p = e.get<oi::IrParagraph>())
            for (const auto& item : p->content)
                if (const auto* run = item.text(); run && !run->text.empty() && test(*run))
                    return true;
    return false;
}

std::optional<writer::RgbColor> first_colour(const oi::Elements& blocks) {
    for (const auto& e : blocks)
        if (const auto* p = e.get<oi::IrParagraph>())
            for (const auto& item : p->content)
                if (const auto* run = item.text(); run && run->color && !run->text.empty())
                    return to_rgb(*run->color);
    return std::nullopt;
}

std::optional<uint8_t> cell_alignment(const oi::IrTableCell& cell) {
    std::optional<oi::Alignment> a = cell.text_align;
    if (!a)
        for (const auto& e : cell.content)
            if (const auto* p = e.get<oi::IrParagraph>(); p && p->alignment) {
                a = p->alignment;
                break;
            }
    if (a == oi::Alignment::Center) return 1;
    if (a == oi::Alignment::Right) return 2;
    return std::nullopt;
}

// The column widths the document gives the band, scaled down together to the room left of the
// right margin; none when it gives no width to one of them.
std::optional<std::vector<float>> document_widths(const std::vector<uint32_t>& twips,
                                                  const std::vector<size_t>& band, float room) {
    std::vector<float> widths;
    float total = 0;
    for (size_t c : band) {
        if (c >= twips.size() || twips[c] == 0) return std::nullopt;
        widths.push_back(float(twips[c]) / 20);
        total += widths.back();
    }
    if (total <= 0 || room <= 0) return std::nullopt;
    if (total > room)
        for (float& w : widths) w *= room / total;
    return widths;
}

// Lets each text of a sheet's row run into the empty cells beside it, as a spreadsheet shows
// it: left-aligned text into those on its right, right-aligned text into those on its left,
// centred text both ways. A number and text that wraps stay in their own cell, and an empty
// cell that one text runs into is not another's.
void spill_into_empty_cells(std::vector<writer::TableCell>& cells) {
    size_t free_from = 0; // the first cell no earlier text runs into
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].text.empty()) continue;
        const uint8_t alignment = cells[i].alignment.value_or(0);
        const bool runs = cells[i].clip && !cells[i].number;
        size_t left = 0, right = 0;
        if (runs && alignment != 0)
            while (i - left > free_from && cells[i - left - 1].text.empty()) ++left;
        if (runs && alignment != 2)
            while (i + right + 1 < cells.size() && cells[i + right + 1].text.empty()) ++right;
        // Centred text runs as far both ways, staying centred on its cell.
        if (alignment == 1) left = right = std::min(left, right);
        cells[i].spill_left = static_cast<uint32_t>(left);
        cells[i].spill = static_cast<uint32_t>(right);
        free_from = i + right + 1;
    }
}

// A document's cell's text with each of its blocks on a line of its own, as a word processor
// starts each paragraph of a cell on a new line (a break within one already holds '\n').
std::string cell_lines_text(const oi::Elements& elements) {
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += '\n';
        out += element_text(elements[i], 0);
    }
    return trim_white(out);
}

// A sheet's cell joins its blocks with blanks; a document's cell keeps each on its own line.
writer::TableCell ir_table_cell(const oi::IrTableRow& row, size_t c, bool sheet) {
    writer::TableCell out;
    if (c >= row.cells.size()) return out;
    const oi::IrTableCell& cell = row.cells[c];
    out.text =
        table_cell_text(sheet ? ir_blocks_plain_text(cell.content) : cell_lines_text(cell.content));
    out.bold = any_run(cell.content, [](const oi::TextRun& r) { return r.bold; });
    out.color = first_colour(cell.content);
    if (cell.background_color) out.background = to_rgb(*cell.background_color);
    out.alignment = cell_alignment(cell);
    for (const oi::Element& e : cell.content)
        if (const auto* p = e.get<oi::IrParagraph>()) {
            out.direction = direction_of(p->right_to_left);
            break;
        }
    return out;
}

// Which of the cell's characters, counted without white space as its printed text holds them,
// are small capitals: the lower-case letters of its small-capitals runs. Empty when it has none.
// With `tables_apart` its tables' text is not counted: they print apart from its lines.
std::vector<bool> cell_small_capitals(const oi::IrTableCell& cell, bool tables_apart = false) {
    std::vector<bool> small;
    bool any = false;
    auto plain = [&](std::string_view text) {
        for (size_t pos = 0; pos < text.size();)
            if (!writer::is_unicode_white_space(util::next_code_point(text, pos)))
                small.push_back(false);
    };
    for (const oi::Element& e : cell.content) {
        const std::vector<oi::InlineContent>* inlines = nullptr;
        if (const auto* p = e.get<oi::IrParagraph>()) inlines = &p->content;
        if (const auto* h = e.get<oi::IrHeading>()) inlines = &h->content;
        if (tables_apart && e.get<oi::IrTable>()) continue;
        if (!inlines) {
            plain(element_text(e, 1));
            continue;
        }
        for (const auto& item : *inlines) {
            const auto* run = item.text();
            if (!run) continue;
            if (!run->small_caps || run->all_caps) {
                plain(printed_text(*run));
                continue;
            }
            // Letter by letter, as the run prints: a letter whose capital differs from it.
            for (size_t pos = 0; pos < run->text.size();) {
                const size_t start = pos;
                util::next_code_point(run->text, pos);
                const std::string_view letter =
                    std::string_view(run->text).substr(start, pos - start);
                std::string upper = util::upper_case_utf8(letter);
                if (upper.empty()) upper = letter;
                const bool smaller = upper != letter;
                for (size_t at = 0; at < upper.size();)
                    if (!writer::is_unicode_white_space(util::next_code_point(upper, at))) {
                        small.push_back(smaller);
                        any = any || smaller;
                    }
            }
        }
    }
    if (!any) small.clear();
    return small;
}

// A word processor's cell as its document sets it apart from the rest of its table: all its
// text, its own face where its runs name another family than the table's `family` (its bold
// face for a bold cell), its own margins (in points, `table_padding` where it gives none) and
// its small capitals.
void word_cell_look(writer::TableCell& out, const oi::IrTableRow& row, size_t c,
                    const std::string& family, const std::array<float, 4>& table_padding,
                    const writer::DocumentBuilder& builder) {
    if (c >= row.cells.size()) return;
    const oi::IrTableCell& cell = row.cells[c];
    // All of its text: it wraps within its column however long it is, and a cut would lose
    // words of the document.
    out.text = cell_lines_text(cell.content);
    if (!out.text.empty() && out.text.back() != ' ') out.text += ' ';
    for (const oi::Element& e : cell.content)
        if (const auto* p = e.get<oi::IrParagraph>()) {
            const auto own = first_family(p->content);
            if (own && *own != family)
                out.font = writer::styled_face(
                    builder, map_font_to_standard14(*own, ir_blocks_plain_text(cell.content)),
                    out.bold, false);
            if (own) break;
        }
    if (const auto& m = cell.padding) {
        auto points = [](const std::optional<uint32_t>& twips, float otherwise) {
            return twips ? std::min(float(*twips) / 20, kWidestCellMargin) : otherwise;
        };
        // Above and below, the rules' room stays.
        out.padding = std::array<float, 4>{
            points(m->left_twips, table_padding[0]),
            m->top_twips ? kWordCellMarginY + points(m->top_twips, 0) : table_padding[1],
            points(m->right_twips, table_padding[2]),
            m->bottom_twips ? kWordCellMarginY + points(m->bottom_twips, 0) : table_padding[3]};
    }
    out.small_capitals = cell_small_capitals(cell);
}

// The sides of a word processor's cell's rules, left, top, right and bottom: each side the cell
// gives, else the table's outer side on the table's edge and its inside rule within. A side given
// as none stays, drawing nothing.
using CellSides = std::array<std::optional<oi::BorderSide>, 4>;

CellSides document_cell_sides(const oi::TableBorders* table, const oi::IrTableRow& row, size_t c,
                              bool first_row, bool last_row, bool first_column, bool last_column) {
    const oi::TableBorders* own =
        c < row.cells.size() && row.cells[c].border ? &*row.cells[c].border : nullptr;
    auto pick = [&](std::optional<oi::BorderSide> oi::TableBorders::*cell_side,
                    std::optional<oi::BorderSide> oi::TableBorders::*table_side) {
        const std::optional<oi::BorderSide>* side = own ? &(own->*cell_side) : nullptr;
        if ((!side || !*side) && table) side = &(table->*table_side);
        return side ? *side : std::nullopt;
    };
    using B = oi::TableBorders;
    return {pick(&B::left, first_column ? &B::left : &B::inside_v),
            pick(&B::top, first_row ? &B::top : &B::inside_h),
            pick(&B::right, last_column ? &B::right : &B::inside_v),
            pick(&B::bottom, last_row ? &B::bottom : &B::inside_h)};
}

// How heavy a rule looks: its width, a double rule's three times over; none weighs nothing.
float rule_weight(const std::optional<oi::BorderSide>& side) {
    if (!side || side->style == oi::BorderLineStyle::None) return 0;
    const float width = float(side->size.value_or(4));
    return side->style == oi::BorderLineStyle::Double ? 3 * width : width;
}

// Of two cells' rules on the edge they share, the one a word processor draws: the heavier,
// and of two as heavy the darker.
const std::optional<oi::BorderSide>& shared_rule(const std::optional<oi::BorderSide>& a,
                                                 const std::optional<oi::BorderSide>& b) {
    const float wa = rule_weight(a), wb = rule_weight(b);
    if (wa != wb) return wa > wb ? a : b;
    if (wa == 0) return a;
    auto lightness = [](const std::optional<oi::BorderSide>& s) {
        return s->color ? int(s->color->red) + s->color->green + s->color->blue : 0;
    };
    return lightness(b) < lightness(a) ? b : a;
}

// The look every office table shares; `scale` sizes its padding with its text.
writer::StreamingTableConfig table_look(float scale) {
    writer::StreamingTableConfig config;
    config.header_background = writer::RgbColor{0.93f, 0.93f, 0.93f};
    config.mode = writer::StreamingTableConfig::mode_sample(50, 20, 300);
    config.max_rowspan = 1;
    config.padding_top = 2 * scale;
    config.padding_bottom = 2 * scale;
    config.padding_x = 6 * scale;
    config.border_color = {0.8f, 0.8f, 0.8f};
    config.border_width = 0.5f;
    config.repeat_header = true;
    return config;
}

// The text the band's cells of rows [first, end) hold, for the choice of a font that shows it.
std::string band_text(const std::vector<oi::IrTableRow>& rows, size_t first, size_t end,
                      const std::vector<size_t>& band) {
    std::string all;
    for (size_t r = first; r < end && r < rows.size(); ++r)
        for (size_t c : band)
            if (c < rows[r].cells.size()) all += ir_blocks_plain_text(rows[r].cells[c].content);
    return all;
}

// What a sheet's band needs to set a cell in a font of its own: the table's face, the family
// that face stands for, and the size of the sheet's text before any scaling (the table's text
// is set at its size).
struct SheetCellFonts {
    const writer::DocumentBuilder* builder = nullptr;
    std::string table_face;
    std::string sheet_family;
    float points = 11;
};

bool is_standard_font(std::string_view name) {
    static constexpr std::array<std::string_view, 14> kNames{
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
        "Symbol",      "ZapfDingbats"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The face text in `family` is set in within a sheet's band: the table's own for the family it
// stands for, and for any family where the band is set in a fallback face whole (its lines keep
// one face) or where neither an installed face nor a standard font draws the family.
std::string sheet_face_for(const SheetCellFonts& fonts, const std::string& family,
                           std::string_view text) {
    const OfficeFontScope& scope = OfficeFontScope::current();
    if (family == fonts.sheet_family || fonts.table_face == scope.unicode_fallback ||
        fonts.table_face == scope.cjk_fallback)
        return fonts.table_face;
    std::string face = map_font_to_standard14(family, text);
    if (face == scope.unicode_fallback || face == scope.cjk_fallback) return fonts.table_face;
    if (scope.registered.contains(face) || is_standard_font(face)) return face;
    return fonts.table_face;
}

// The face `text` set in `face` is drawn in: a standard face shows only WinAnsi's characters, so
// text holding others goes to the fallback face that draws them; any other face stays, the
// characters it lacks drawn from the fallback faces one by one.
std::string showing_face(const std::string& face, std::string_view text) {
    if (!is_standard_font(face)) return face;
    const OfficeFontScope& scope = OfficeFontScope::current();
    std::string shown = map_font_to_standard14(face, text);
    return shown == scope.unicode_fallback || shown == scope.cjk_fallback ? shown : face;
}

// A sheet's cell in the face and size its format names and with its rich text's runs, each in its
// own weight, slant, size, colour and lines; a cell without them keeps the table's face and size,
// set slanted where its format slants it. A cell set in a standard face that cannot show its
// text is set in a fallback face (the rest of its band keeps the standard one).
void sheet_cell_fonts(const oi::IrTableCell& source, const SheetCellFonts& fonts,
                      writer::TableCell& out) {
    const oi::SheetCellText* own = source.sheet_text ? &*source.sheet_text : nullptr;
    const bool italic = any_run(source.content, [](const oi::TextRun& r) { return r.italic; });
    const std::string given =
        own && own->font_name ? sheet_face_for(fonts, *own->font_name, out.text) : fonts.table_face;
    const std::string face = showing_face(given, out.text);
    if (!own && !italic && face == fonts.table_face) return;
    auto share = [&](uint32_t half_points) { return float(half_points) / 2 / fonts.points; };
    if (own && own->font_size_half_pt && fonts.points > 0)
        out.scale = share(*own->font_size_half_pt);
    if (face != fonts.table_face || italic)
        out.font = writer::styled_face(*fonts.builder, face, out.bold, italic);
    if (!own || own->runs.empty()) return;
    size_t end = 0;
    for (const oi::TextRun& run : own->runs) {
        if (run.text.empty() || end >= out.text.size()) continue;
        end = std::min(end + run.text.size(), out.text.size());
        writer::CellRun piece;
        piece.end = end;
        const std::string run_face = showing_face(
            run.font_name ? sheet_face_for(fonts, *run.font_name, run.text) : given, run.text);
        piece.font = writer::styled_face(*fonts.builder, run_face, run.bold, run.italic);
        piece.scale =
            run.font_size_half_pt && fonts.points > 0 ? share(*run.font_size_half_pt) : out.scale;
        if (run.color) piece.color = to_rgb(*run.color);
        piece.underline = run.underline.has_value();
        piece.double_underline = run.underline == oi::UnderlineStyle::Double;
        piece.strike = run.strikethrough;
        out.runs.push_back(std::move(piece));
    }
    // The blank the table adds after the text takes the cell's own look.
    if (!out.runs.empty() && end < out.text.size()) {
        writer::CellRun rest;
        rest.end = out.text.size();
        rest.font = writer::styled_face(*fonts.builder, face, out.bold, italic);
        rest.scale = out.scale;
        rest.color = out.color;
        out.runs.push_back(std::move(rest));
    }
}

std::vector<writer::TableCell> band_cells(const oi::IrTableRow& row,
                                          const std::vector<size_t>& band, bool sheet,
                                          const SheetCellFonts* fonts = nullptr) {
    std::vector<writer::TableCell> cells;
    cells.reserve(band.size());
    for (size_t c : band) cells.push_back(ir_table_cell(row, c, sheet));
    if (!sheet) return cells;
    for (size_t i = 0; i < band.size(); ++i) {
        if (band[i] >= row.cells.size()) continue;
        if (fonts) sheet_cell_fonts(row.cells[band[i]], *fonts, cells[i]);
        // A sheet's number stays in its column wherever its format places it.
        const oi::IrTableCell& source = row.cells[band[i]];
        cells[i].number = source.sheet_number;
        // Text stays on its line, cut off at the next filled cell, unless its format wraps it.
        cells[i].clip = !source.wrap_text;
        // A spreadsheet sets text at the bottom of its cell unless the format says otherwise.
        cells[i].vertical = source.vertical_align == oi::CellVerticalAlign::Top      ? 0
                            : source.vertical_align == oi::CellVerticalAlign::Center ? 1
                                                                                     : 2;
        if (!row.cells[band[i]].border) continue;
        const oi::TableBorders& b = *row.cells[band[i]].border;
        size_t side = 0;
        for (const auto* edge : {&b.left, &b.top, &b.right, &b.bottom}) {
            if (*edge && (*edge)->style != oi::BorderLineStyle::None)
                cells[i].edges[side] = rule_edge(**edge, RuleOwner::Sheet);
            ++side;
        }
    }
    spill_into_empty_cells(cells);
    // A cell merged across columns takes them all, its text placed across their width.
    for (size_t i = 0; i < band.size(); ++i)
        if (band[i] < row.cells.size() && row.cells[band[i]].col_span > 1) {
            size_t span = 1;
            while (span < row.cells[band[i]].col_span && i + span < band.size() &&
                   band[i + span] == band[i] + span)
                ++span;
            cells[i].spill = std::max<uint32_t>(cells[i].spill, uint32_t(span - 1));
            cells[i].spill_left = 0;
            // No rule of the merged cells' own runs between them.
            for (size_t j = i; j + 1 < i + span; ++j) {
                cells[j].edges[2].reset();
                cells[j + 1].edges[0].reset();
            }
        }
    // Text that reaches the band's end runs on past it when the row holds nothing further on.
    if (band.empty()) return cells;
    for (size_t c = band.back() + 1; c < row.cells.size(); ++c)
        if (!ir_blocks_plain_text(row.cells[c].content).empty()) return cells;
    for (size_t i = cells.size(); i-- > 0;)
        if (!cells[i].text.empty()) {
            cells[i].spill_past_end = cells[i].clip && !cells[i].number &&
                                      cells[i].alignment.value_or(0) == 0 &&
                                      i + cells[i].spill + 1 == cells.size();
            break;
        }
    return cells;
}

// The tallest a sheet's row is drawn at its own height: a little less than the page's room.
float sheet_row_tallest(PageBuilder& pb) {
    return std::max(body_height(pb) - 1, 1.0f);
}

// The height a sheet's row asks for at `scale` (none without one of its own).
float sheet_row_min_height(const oi::IrTableRow& row, float scale, float tallest) {
    return row.height_twips ? std::min(float(*row.height_twips) / 20 * scale, tallest) : 0;
}

// A sheet's band as a fixed table at the cursor: its columns at their widths, its text at
// `scale` times the flow's size in the sheet's face.
writer::StreamingTable sheet_band_table(PageBuilder pb, const SheetBand& band, float scale) {
    writer::StreamingTableConfig config = table_look(scale);
    config.mode = writer::StreamingTableConfig::mode_fixed();
    config.show_header = false;
    // A spreadsheet sets its text close to the cell's edges: narrow columns keep their words,
    // and a row of one line is little taller than its text.
    config.padding_x = 2 * scale;
    config.padding_top = config.padding_bottom = 1 * scale;
    config.exact_row_heights = true;
    // Gridlines print as a spreadsheet prints them: thin and black (their automatic colour).
    if (band.gridlines)
        config.border_color = writer::RgbColor{0, 0, 0};
    else
        config.border_width = 0;
    float total = 0;
    for (size_t i = 0; i < band.columns.size(); ++i) {
        config.columns.push_back({std::string(), i < band.widths.size() ? band.widths[i] : 48, 0});
        total += config.columns.back().width;
    }
    config.trailing_room = pb.page().width - pb.margin_right - pb.x - total;
    const float size = pb.font_size * scale;
    // The sheet's own face, set on the cursor, is registered under the workbook's name for it;
    // a fallback face left by text before is not. The sheet's face sets every band, whatever
    // its scripts: the characters it lacks are drawn by the fallback faces, and a cell in a
    // standard face that cannot show its text is set in a fallback face (sheet_cell_fonts).
    const OfficeFontScope& scope = OfficeFontScope::current();
    const bool own_face = scope.registered.contains(pb.font_name) &&
                          pb.font_name != scope.unicode_fallback.value_or("") &&
                          pb.font_name != scope.cjk_fallback.value_or("");
    pb.set_font(own_face ? pb.font_name : map_font_to_standard14(flow_family(pb), {}), size);
    return writer::StreamingTable::begin(std::move(pb), std::move(config));
}

// A table's rows as layout_ir_table lays them out.
struct TableArgs {
    const std::vector<oi::IrTableRow>& rows;
    size_t first = 0, end = 0;
    bool repeat_first = false;
    const std::vector<uint32_t>& column_widths_twips;
    bool sheet = false;
    const std::optional<std::string>& family;
    const oi::OptBox<oi::TableBorders>* document_rules = nullptr;
    const oi::CellPadding* margins = nullptr;
    // A word processor's cells show their paragraphs that only hold a picture.
    bool pictures = false;
};

// Where a table stands among tables nested in a word processor's cells: `depth` tables hold it
// (0 for one in the flow). A nested table prints rows [first_row, end_row) with no header row
// of its own and no page break, or only measures each row's height into `heights`. Its rows
// are each as tall as a whole number of `step`, the line advance of the table that holds it,
// so that a page can break that table's row between any two of them.
struct Nesting {
    size_t depth = 0;
    size_t first_row = 0, end_row = SIZE_MAX;
    std::vector<float>* heights = nullptr;
    float step = 0;
};

PageBuilder lay_out_table_rows(PageBuilder pb, const TableArgs& args, const Nesting& nesting);

// Tables nested in a word processor's cells are drawn as tables down to this depth; a deeper
// one prints its cells' text among its cell's lines, so that no nesting exhausts the stack.
constexpr size_t kMaxNestedTables = 8;
// A nested table with less room than this prints as text too: its columns would hold no word.
constexpr float kNarrowestNestedTable = 36;

bool holds_table(const oi::IrTableCell& cell) {
    return std::any_of(cell.content.begin(), cell.content.end(),
                       [](const oi::Element& e) { return e.get<oi::IrTable>() != nullptr; });
}

bool holds_picture(const oi::IrTableCell& cell) {
    for (size_t i = 0; i + 1 < cell.content.size(); ++i)
        if (holds_only_picture(cell.content[i], cell.content[i + 1])) return true;
    return false;
}

// Whether the cell holds a block that a word processor's table sets among its lines: a table,
// or (where the table shows `pictures`) a paragraph that only holds a picture.
bool holds_block(const oi::IrTableCell& cell, bool pictures) {
    return holds_table(cell) || (pictures && holds_picture(cell));
}

// The face and size a word processor's table is set in: its body's first run's.
std::pair<std::string, float> word_table_face(const oi::IrTable& t, float otherwise) {
    const oi::TextRun* run = first_table_run(t);
    std::string family =
        run && run->font_name && !run->font_name->empty() ? *run->font_name : "Helvetica";
    float size = otherwise;
    if (run && run->font_size_half_pt && *run->font_size_half_pt > 0)
        size = std::min(float(*run->font_size_half_pt) * 0.5f, 96.0f);
    return {std::move(family), size};
}

// Runs `fn` on a cursor standing at `left`, `top`, with `room` to the right, in the nested
// table's size and with no bottom margin (the outer row holds the table's room); the cursor
// comes back as it was.
template <class Fn>
void on_nested_cursor(PageBuilder& pb, float left, float top, float room, float size, Fn fn) {
    struct Saved {
        float x, y, margin_left, margin_right, margin_bottom;
        std::string font;
        float size;
    } saved{pb.x,         pb.y,        pb.margin_left, pb.margin_right, pb.margin_bottom,
            pb.font_name, pb.font_size};
    pb.x = pb.margin_left = left;
    pb.y = top;
    pb.margin_right = pb.page().width - left - room;
    pb.margin_bottom = -1e7f;
    pb.set_font("Helvetica", size);
    pb = fn(std::move(pb));
    pb.x = saved.x;
    pb.y = saved.y;
    pb.margin_left = saved.margin_left;
    pb.margin_right = saved.margin_right;
    pb.margin_bottom = saved.margin_bottom;
    pb.set_font(saved.font, saved.size);
}

// A table nested in a cell whose text stands `width` wide from `left`: where its edge and the
// right end of its room stand. Its edge stands where its indent puts it, as its document's
// application draws it, but never left of the cell's text.
std::pair<float, float> nested_table_span(const oi::IrTable& t, float left, float width) {
    const float indent = std::clamp(float(t.indent_left_twips.value_or(0)) / 20, -1e4f, 1e4f);
    const float shift = std::clamp(indent - first_cell_left_margin(t), 0.0f, width / 2);
    return {left + shift, width - shift};
}

// Lays out the nested table `t` (or measures its rows, as `nesting` says) with its edge at
// `left` and `room` to the right, its top at `top`.
void nested_table(PageBuilder& pb, const oi::IrTable& t, float left, float top, float room,
                  const Nesting& nesting, bool pictures) {
    const auto [family, size] = word_table_face(t, pb.font_size);
    const std::optional<std::string> face = family;
    size_t widest = 0;
    for (const auto& row : t.rows) widest = std::max(widest, row.cells.size());
    const TableArgs band{t.rows,
                         0,
                         widest,
                         false,
                         t.column_widths_twips,
                         false,
                         face,
                         &t.border,
                         t.cell_margins ? &*t.cell_margins : nullptr,
                         pictures};
    on_nested_cursor(pb, left, top, room, size, [&](PageBuilder cursor) {
        return lay_out_table_rows(std::move(cursor), band, nesting);
    });
}

// The block of a paragraph that only holds the picture `img`, in a cell whose text is `width`
// wide and at most `tallest` high: the picture stands on the first of the lines it takes,
// across as the paragraph's alignment says, and keeps whole (a page breaks the cell above or
// below it).
writer::CellBlock cell_picture(const oi::IrParagraph& p, const oi::IrImage& img, size_t line,
                               float width, float tallest) {
    const auto [w, h] = fitted_picture_size(img, width, tallest);
    const float align = line_share(printed_side(p.alignment, p.right_to_left));
    return writer::CellBlock{line,
                             h,
                             {std::numeric_limits<float>::infinity()},
                             [&img, w, h, align](PageBuilder& cursor, float left, float top,
                                                 float room, float from, float) {
                                 if (from > 0) return; // drawn whole with its first piece
                                 const float x = left + align * std::max(room - w, 0.0f);
                                 (void)placed_or_warned(
                                     cursor.image_from_bytes(img.data.shared(), {x, top - h, w, h}),
                                     "image embed");
                             }};
}

// Sets the tables of a word processor's cell among its lines, each as a block the height of
// its rows at the cell's width, and (where the table shows `pictures`) its paragraphs that
// only hold a picture as blocks of the picture's height, at most `tallest`; its other
// paragraphs each on their lines: the cell's text is `width` wide, its lines `step` apart, and
// `depth` tables hold the cell's. A cell that holds no such block, or whose tables are nested
// too deep or have too little room, keeps its text.
void nest_cell_blocks(PageBuilder& pb, writer::TableCell& out, const oi::IrTableCell& cell,
                      float width, size_t depth, float step, bool pictures, float tallest) {
    if (depth + 1 > kMaxNestedTables || !holds_block(cell, pictures)) return;
    struct Part {
        std::string text;
        const oi::IrTable* table = nullptr;
        const oi::IrParagraph* picture_line = nullptr;
        const oi::IrImage* picture = nullptr;
    };
    std::vector<Part> parts;
    for (size_t k = 0; k < cell.content.size(); ++k) {
        const oi::Element& e = cell.content[k];
        if (const auto* t = e.get<oi::IrTable>()) {
            if (t->rows.empty()) continue;
            if (nested_table_span(*t, 0, width).second < kNarrowestNestedTable) return;
            parts.push_back({std::string(), t});
        } else if (pictures && k + 1 < cell.content.size() &&
                   holds_only_picture(e, cell.content[k + 1])) {
            parts.push_back({std::string(), nullptr, e.get<oi::IrParagraph>(),
                             cell.content[++k].get<oi::IrImage>()});
        } else {
            parts.push_back({trim_white(element_text(e, 0)), nullptr});
        }
    }
    // Empty paragraphs keep their lines, as a word processor shows them, but at the cell's end
    // only the one it keeps after a table there (and adds where the document has none).
    auto empty = [](const Part& p) { return !p.table && !p.picture && p.text.empty(); };
    if (!parts.empty() && parts.back().table) parts.push_back({});
    while (parts.size() >= 2 && empty(parts.back()) &&
           (empty(parts[parts.size() - 2]) || !parts[parts.size() - 2].table))
        parts.pop_back();
    std::string text;
    std::vector<writer::CellBlock> blocks;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '\n';
        if (parts[i].picture) {
            blocks.push_back(
                cell_picture(*parts[i].picture_line, *parts[i].picture, i, width, tallest));
            continue;
        }
        if (!parts[i].table) {
            text += parts[i].text;
            continue;
        }
        const oi::IrTable& t = *parts[i].table;
        auto ends = std::make_shared<std::vector<float>>();
        nested_table(pb, t, 0, pb.page().height, nested_table_span(t, 0, width).second,
                     Nesting{depth + 1, 0, SIZE_MAX, ends.get(), step}, pictures);
        for (size_t r = 1; r < ends->size(); ++r) (*ends)[r] += (*ends)[r - 1];
        const float height = ends->empty() ? 0 : ends->back();
        blocks.push_back(writer::CellBlock{
            i, height, *ends,
            [&t, ends, width, depth, step, pictures](PageBuilder& cursor, float left, float top,
                                                     float, float from, float to) {
                // The rows that end within this piece: one that would pass it waits.
                constexpr float kSlack = 0.01f;
                size_t first = 0;
                while (first < ends->size() && (*ends)[first] <= from + kSlack) ++first;
                size_t end = first;
                while (end < ends->size() && (*ends)[end] <= to + kSlack) ++end;
                if (end <= first) return;
                const auto [edge, room] = nested_table_span(t, left, width);
                nested_table(cursor, t, edge, top, room,
                             Nesting{depth + 1, first, end, nullptr, step}, pictures);
            }});
    }
    out.text = std::move(text);
    out.blocks = std::move(blocks);
    // The nested tables' letters are not the cell's own lines'.
    out.small_capitals = cell_small_capitals(cell, true);
}

} // namespace

PageBuilder layout_ir_table(PageBuilder pb, const std::vector<oi::IrTableRow>& rows, size_t first,
                            size_t end, bool repeat_first,
                            const std::vector<uint32_t>& column_widths_twips, bool sheet,
                            const std::optional<std::string>& family,
                            const oi::OptBox<oi::TableBorders>* document_rules,
                            const oi::CellPadding* margins, bool pictures) {
    return lay_out_table_rows(std::move(pb),
                              TableArgs{rows, first, end, repeat_first, column_widths_twips, sheet,
                                        family, document_rules, margins, pictures},
                              Nesting{});
}

namespace {

// The height of a row of `cells` rounded up to whole lines `step` apart, which the row keeps
// exactly: a point of its padding may give way rather than a line more be taken.
float whole_lines_height(const writer::StreamingTable& table,
                         const std::vector<writer::TableCell>& cells, float step) {
    const float own = table.row_height(cells);
    if (!(step > 0) || !(own > 0)) return own;
    const float spare = std::min(step / 10, 1.0f);
    float lines = std::max(1.0f, std::ceil((std::min(own, 1e6f) - spare) / step));
    // Where the lines alone do not fit that, a line more: a row never passes its height.
    for (int more = 0; more < 2 && table.row_height(cells, lines * step) > lines * step + 0.01f;
         ++more)
        lines += 1;
    return lines * step;
}

PageBuilder lay_out_table_rows(PageBuilder pb, const TableArgs& args, const Nesting& nesting) {
    const auto& [rows, first, end, repeat_first, column_widths_twips, sheet, family, document_rules,
                 margins, pictures] = args;
    if (end <= first) return pb;
    const bool nested = nesting.depth > 0;
    std::vector<size_t> band;
    band.reserve(end - first + 1);
    if (repeat_first) band.push_back(0);
    for (size_t c = first; c < end; ++c) band.push_back(c);
    const bool has_header = !sheet && !nested && !rows.empty() && rows.front().is_header;
    writer::StreamingTableConfig config = table_look(1);
    if (family) {
        // A word processor's table: its cells keep Word's default margins and break a word
        // too wide for them, as the document's own application does.
        config.padding_x = kWordCellMargin;
        config.padding_top = config.padding_bottom = kWordCellMarginY;
        config.break_wide_words = true;
        // Margins the document gives: the sides' mean across, and above and below on top of
        // the rules' room.
        auto points = [](const std::optional<uint32_t>& twips) {
            return std::min(float(*twips) / 20, kWidestCellMargin);
        };
        if (margins && (margins->left_twips || margins->right_twips)) {
            const auto& one = margins->left_twips ? margins->left_twips : margins->right_twips;
            const auto& other = margins->right_twips ? margins->right_twips : margins->left_twips;
            config.padding_x = (points(one) + points(other)) / 2;
        }
        if (margins && margins->top_twips) config.padding_top += points(margins->top_twips);
        if (margins && margins->bottom_twips)
            config.padding_bottom += points(margins->bottom_twips);
    }
    // A table without a header row gets none: made-up column titles would be words the
    // document does not hold. A header row shorter than the table leaves its missing headings
    // blank.
    config.show_header = has_header;
    for (size_t c : band)
        config.columns.push_back(
            {has_header ? ir_table_cell(rows.front(), c, false).text : std::string(), 100, 0});
    if (const auto widths =
            document_widths(column_widths_twips, band, pb.page().width - pb.x - pb.margin_right)) {
        config.mode = writer::StreamingTableConfig::mode_fixed();
        for (size_t i = 0; i < widths->size(); ++i) config.columns[i].width = (*widths)[i];
    }
    // A word processor's table that holds tables (or pictures) sets them at its columns'
    // widths, which it knows before its rows: without widths of its own, it shares its room
    // evenly.
    const bool nests = family && std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
                           return std::any_of(row.cells.begin(), row.cells.end(),
                                              [&](const oi::IrTableCell& cell) {
                                                  return holds_block(cell, pictures);
                                              });
                       });
    if ((nested || nests) && config.mode.kind != writer::TableMode::Kind::Fixed) {
        config.mode = writer::StreamingTableConfig::mode_fixed();
        const float room = std::max(pb.page().width - pb.x - pb.margin_right, kNarrowestColumn);
        for (auto& column : config.columns) column.width = room / float(config.columns.size());
    }
    std::string all;
    for (const auto& column : config.columns) all += column.header;
    all += band_text(rows, 0, rows.size(), band);
    const std::string font = pb.font_name;
    const float size = pb.font_size;
    pb.set_font(map_font_to_standard14(family.value_or(flow_family(pb)), all), size);
    if (family) {
        // A word processor's lines in a cell are single-spaced in the table's face (its own
        // height for an embedded face), their letters in the middle of the line's height.
        config.line_height =
            single_line(pb.fonts.metrics_or_helvetica(pb.font_name), kSansSingleLine);
        config.half_leading = true;
    }
    const float advance =
        config.line_height > 0 ? pb.font_size * config.line_height : pb.line_advance();
    // The rules of the band's cells in row r, where the document gives them. Where two cells
    // give their shared edge different rules, one of them is drawn there, on both sides.
    const oi::TableBorders* table_rules =
        document_rules && *document_rules ? &**document_rules : nullptr;
    auto sides_at = [&](size_t r, size_t i) {
        const size_t c = band[i];
        return document_cell_sides(table_rules, rows[r], c, r == 0, r + 1 == rows.size(), c == 0,
                                   c + 1 >= rows[r].cells.size() || i + 1 == band.size());
    };
    auto rules_of = [&](size_t r, std::vector<writer::TableCell>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            CellSides sides = sides_at(r, i);
            const size_t c = band[i];
            if (i > 0 && band[i - 1] + 1 == c && c < rows[r].cells.size())
                sides[0] = shared_rule(sides[0], sides_at(r, i - 1)[2]);
            if (i + 1 < band.size() && band[i + 1] == c + 1 && c + 1 < rows[r].cells.size())
                sides[2] = shared_rule(sides[2], sides_at(r, i + 1)[0]);
            if (r > 0 && c < rows[r - 1].cells.size())
                sides[1] = shared_rule(sides[1], sides_at(r - 1, i)[3]);
            if (r + 1 < rows.size() && c < rows[r + 1].cells.size())
                sides[3] = shared_rule(sides[3], sides_at(r + 1, i)[1]);
            for (size_t side = 0; side < 4; ++side)
                if (sides[side] && sides[side]->style != oi::BorderLineStyle::None)
                    cells[i].edges[side] = rule_edge(*sides[side], RuleOwner::Word);
        }
    };
    // A word processor's cells keep their own faces, margins and small capitals.
    const std::array<float, 4> table_padding{config.padding_x, config.padding_top, config.padding_x,
                                             config.padding_bottom};
    auto word_looks = [&](const writer::DocumentBuilder& builder, size_t r,
                          std::vector<writer::TableCell>& cells) {
        if (!family) return;
        for (size_t i = 0; i < cells.size(); ++i)
            word_cell_look(cells[i], rows[r], band[i], *family, table_padding, builder);
    };
    // The tables in a word processor's cells, set among their lines at the cells' widths.
    std::vector<float> widths;
    for (const auto& column : config.columns) widths.push_back(column.width);
    // A picture in a cell is at most as tall as a page's body holds below the repeated header
    // and inside the cell's padding, in whole lines of the cell.
    auto nest_tables = [&](PageBuilder& cursor, size_t r, std::vector<writer::TableCell>& cells,
                           float header) {
        if (!nests) return;
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            if (band[i] >= rows[r].cells.size()) continue;
            const std::array<float, 4>& pad = cells[i].padding ? *cells[i].padding : table_padding;
            const float room = body_height(cursor) - header - pad[1] - pad[3];
            const float tallest =
                advance > 0 ? std::max(std::floor(room / advance), 1.0f) * advance : room;
            nest_cell_blocks(cursor, cells[i], rows[r].cells[band[i]], widths[i] - pad[0] - pad[2],
                             nesting.depth, advance, pictures, tallest);
        }
    };
    if (has_header && family) {
        // A word processor's header row looks as the document makes it: its own fills,
        // weights and rules, no fill or bold of the table's choosing.
        config.header_background.reset();
        config.header_cells = band_cells(rows.front(), band, sheet);
        if (document_rules) rules_of(0, config.header_cells);
        word_looks(pb.builder, 0, config.header_cells);
        nest_tables(pb, 0, config.header_cells, 0);
        for (size_t i = 0; i < config.header_cells.size(); ++i)
            config.columns[i].header = config.header_cells[i].text;
    }
    if (document_rules) config.cell_rules = true;
    // A nested table's rows take whole lines of the table that holds it.
    if (nested && nesting.step > 0) config.exact_row_heights = true;
    // The header row every page of the table starts with.
    std::vector<writer::TableCell> repeated;
    if (nests && config.show_header && config.repeat_header) repeated = config.header_cells;
    auto table = writer::StreamingTable::begin(std::move(pb), std::move(config));
    const float header = repeated.empty() ? 0 : table.row_height(repeated);
    for (size_t r = std::max<size_t>(has_header ? 1 : 0, nesting.first_row);
         r < rows.size() && r < nesting.end_row; ++r) {
        std::vector<writer::TableCell> cells = band_cells(rows[r], band, sheet);
        if (document_rules) rules_of(r, cells);
        word_looks(table.cursor().builder, r, cells);
        nest_tables(table.lend_cursor(), r, cells, header);
        const float height = nested ? whole_lines_height(table, cells, nesting.step) : 0;
        if (nesting.heights)
            nesting.heights->push_back(nested ? height : table.row_height(cells));
        else
            // A row the table cannot take is left out; the rows after it still come.
            (void)table.push_row(cells, height);
    }
    PageBuilder out = std::move(table).finish();
    out.set_font(font, size);
    // The next block's first baseline a line below the table's last rule.
    out.y -= size;
    return out;
}

} // namespace

// How the band's table sets cells in fonts of their own: `family` is the face the sheet is set
// in, `points` its size.
SheetCellFonts band_fonts(const writer::StreamingTable& table, const std::string& family,
                          float points) {
    return {&table.cursor().builder, table.cursor().font_name, family, points};
}

std::vector<float> measure_sheet_rows(PageBuilder& pb, const std::vector<oi::IrTableRow>& rows,
                                      size_t first, size_t end, const SheetBand& band,
                                      float scale) {
    const std::string font = pb.font_name;
    const float size = pb.font_size;
    const float tallest = sheet_row_tallest(pb);
    auto table = sheet_band_table(std::move(pb), band, scale);
    const SheetCellFonts fonts = band_fonts(table, font, size);
    std::vector<float> heights;
    for (size_t r = first; r < end && r < rows.size(); ++r)
        heights.push_back(rows[r].height_twips == 0
                              ? 0
                              : table.row_height(band_cells(rows[r], band.columns, true, &fonts),
                                                 sheet_row_min_height(rows[r], scale, tallest)));
    pb = std::move(table).finish();
    pb.set_font(font, size);
    return heights;
}

PageBuilder layout_sheet_band(PageBuilder pb, const std::vector<oi::IrTableRow>& rows, size_t first,
                              size_t end, const SheetBand& band, float scale) {
    const std::string font = pb.font_name;
    const float size = pb.font_size;
    const float tallest = sheet_row_tallest(pb);
    auto table = sheet_band_table(std::move(pb), band, scale);
    const SheetCellFonts fonts = band_fonts(table, font, size);
    for (size_t r = first; r < end && r < rows.size(); ++r)
        if (rows[r].height_twips != 0)
            (void)table.push_row(band_cells(rows[r], band.columns, true, &fonts),
                                 sheet_row_min_height(rows[r], scale, tallest));
    PageBuilder out = std::move(table).finish();
    out.set_font(font, size);
    out.y -= size * scale;
    return out;
}

bool is_sheet_chart(const oi::IrTextBox& box) {
    if (!(box.width_emu && box.height_emu && box.x_emu && box.y_emu) || box.content.size() != 1)
        return false;
    const auto* img = box.content.front().get<oi::IrImage>();
    return img && img->chart;
}

void place_sheet_chart(PageBuilder& pb, const oi::IrTextBox& box, const SheetChartPlace& place,
                       const OfficePdfOptions& options) {
    if (!is_sheet_chart(box)) return;
    const float scale = place.scale;
    BoxRect rect;
    rect.x = place.across + (float(*box.x_emu) / kEmuPerPointF - place.shift) * scale;
    rect.height = std::max(float(*box.height_emu) / kEmuPerPointF, 1.0f) * scale;
    // Below the page's foot is left for place_chart to settle: it knows the margins.
    rect.y = pb.page().height - place.down -
             (float(*box.y_emu) / kEmuPerPointF - place.lift) * scale - rect.height;
    rect.width = std::max(float(*box.width_emu) / kEmuPerPointF, 1.0f) * scale;
    place_chart(pb, *box.content.front().get<oi::IrImage>()->chart, rect, options, scale,
                place.visible);
}

Status build_from_office_ir(PageBuilder& pb, const oi::Element& element,
                            const OfficePdfOptions& options) {
    return layout_element(pb, element, options, 0);
}

bool is_picture_paragraph(const oi::Element& element, const oi::Element& next,
                          const OfficePdfOptions& options) {
    return options.word_processor && options.embed_images && holds_only_picture(element, next);
}

Status build_picture_paragraph(PageBuilder& pb, const oi::Element& paragraph,
                               const oi::Element& picture, const OfficePdfOptions& options) {
    if (!is_picture_paragraph(paragraph, picture, options)) return {};
    return layout_picture_paragraph(pb, *paragraph.get<oi::IrParagraph>(),
                                    *picture.get<oi::IrImage>(), options);
}

namespace {

// Structure nodes nest no deeper than this in what a turned box draws.
constexpr size_t kMaxTurnDepth = 16;

// a × b: what `a` does, then `b`.
writer::Matrix then(const writer::Matrix& a, const writer::Matrix& b) {
    return {a.a * b.a + a.b * b.c, a.a * b.b + a.b * b.d,       a.c * b.a + a.d * b.c,
            a.c * b.b + a.d * b.d, a.e * b.a + a.f * b.c + b.e, a.e * b.b + a.f * b.d + b.f};
}

// A clockwise turn of the page by `turn` (60000ths of a degree) about (cx, cy).
writer::Matrix turn_about(float cx, float cy, int32_t turn) {
    const double radians = -double(turn) / 60000.0 * std::numbers::pi / 180.0;
    // Quarter turns are exact, so that upright and sideways text stays on whole points.
    double c = std::cos(radians), s = std::sin(radians);
    if (turn % kQuarterTurn == 0) c = std::round(c), s = std::round(s);
    return {float(c),
            float(s),
            float(-s),
            float(c),
            float(cx - c * cx + s * cy),
            float(cy - s * cx - c * cy)};
}

void transform_element(writer::ContentElement& element, const writer::Matrix& m, size_t depth) {
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, writer::StructureNode>) {
                if (depth < kMaxTurnDepth)
                    for (writer::ContentElement& child : e.children)
                        transform_element(child, m, depth + 1);
            } else if constexpr (!std::is_same_v<T, writer::TableContent>) {
                e.transform = e.transform ? then(*e.transform, m) : m;
            }
        },
        element.value);
}

} // namespace

void transform_drawn(PageBuilder& pb, size_t page, size_t first, const writer::Matrix& m) {
    if (pb.page_index != page) return;
    auto& elements = pb.page().elements;
    for (size_t i = first; i < elements.size(); ++i) transform_element(elements[i], m, 0);
}

void clip_drawn(PageBuilder& pb, size_t page, size_t first, const BoxRect& rect) {
    if (pb.page_index != page) return;
    auto& elements = pb.page().elements;
    for (size_t i = first; i < elements.size(); ++i) {
        auto& clip = elements[i].clip;
        if (!clip) {
            clip = {rect.x, rect.y, rect.width, rect.height};
            continue;
        }
        // Already cut to a rectangle of its own: what both hold shows.
        const float x = std::max((*clip)[0], rect.x), y = std::max((*clip)[1], rect.y);
        const float r = std::min((*clip)[0] + (*clip)[2], rect.x + rect.width);
        const float t = std::min((*clip)[1] + (*clip)[3], rect.y + rect.height);
        clip = {x, y, std::max(r - x, 0.0f), std::max(t - y, 0.0f)};
    }
}

void turn_drawn(PageBuilder& pb, size_t page, size_t first, float cx, float cy, int32_t turn) {
    if (turn % (4 * kQuarterTurn) == 0) return;
    transform_drawn(pb, page, first, turn_about(cx, cy, turn));
}

float word_processor_line_height(const PageBuilder& pb, const std::string& font, float size,
                                 const std::optional<oi::LineSpacing>& spacing) {
    const float single = single_line(pb.fonts.metrics_or_helvetica(font), pb.line_height);
    return spacing ? paragraph_line_height(*spacing, size, single) : single;
}

float word_processor_line_top(const PageBuilder& pb) {
    return line_top(pb);
}

Result<writer::DocumentBuilder> layout_office_ir(const oi::DocumentIR& ir,
                                                 const OfficePdfOptions& options) {
    writer::DocumentBuilder builder;
    builder.title = ir.metadata.title;
    builder.author = ir.metadata.author;
    builder.subject = ir.metadata.subject;
    if (!ir.metadata.keywords.empty()) {
        std::string keywords;
        for (const auto& k : ir.metadata.keywords) {
            if (!keywords.empty()) keywords += ", ";
            keywords += k;
        }
        builder.keywords = std::move(keywords);
    }
    PageBuilder pb = writer::start_layout_page(std::move(builder), options.page_size);
    pb.set_font("Helvetica", options.font_size);
    pb.line_height = options.line_spacing;
    for (const auto& section : ir.sections)
        for (const auto& element : section.elements)
            if (auto s = build_from_office_ir(pb, element, options); !s)
                return std::unexpected(s.error());
    return std::move(pb).done();
}

} // namespace pdf_kiln::converters
