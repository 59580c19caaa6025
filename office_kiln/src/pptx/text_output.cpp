/*
 * Turns the slides of a read presentation into plain text or Markdown. For each slide a collector
 * walks the shape tree into a flat list of positioned texts, sort_positioned puts that list in
 * reading order, and slide_plain or slide_md joins it and adds the notes. The two paths part over
 * titles: plain text keeps a title among the elements, while Markdown lifts it into the heading
 * and leaves title placeholders out of the body. The PptxDocument methods at the end pick one
 * slide or join them all; nothing here changes the model.
 */
#include "pptx/text_output.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pptx/document.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::pptx {

namespace {

bool is_title_placeholder(const SlideShape::Shape& s) {
    return s.placeholder && s.placeholder->ph_type &&
           (*s.placeholder->ph_type == "ctrTitle" || *s.placeholder->ph_type == "title");
}

// Dropping empty texts here keeps the joins in slide_plain and slide_md from putting separators
// around nothing.
void add_element(std::vector<PositionedText>& out, const std::optional<ShapeTransform>& position,
                 std::string text) {
    if (!text.empty()) out.push_back(PositionedText{position, std::move(text)});
}

// The cells a merge does not cover, each as its body's plain text.
std::vector<std::vector<std::string>> visible_cell_texts(const SlideTable& table) {
    // The result has one entry per table row: a row whose cells are all covered by merges stays as
    // an empty entry. A visible cell without a body still gives an empty string, so it keeps its
    // column.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(table.rows.size());
    for (const auto& row : table.rows) {
        std::vector<std::string>& cells = rows.emplace_back();
        for (const SlideTableCell& cell : row) {
            if (cell.h_merge || cell.v_merge) continue;
            cells.push_back(cell.text_body ? text_body_plain_text(*cell.text_body) : std::string());
        }
    }
    return rows;
}

std::string table_plain_text(const SlideTable& table) {
    std::string out;
    // A flag rather than a test for empty output, because a first row whose only cell is blank
    // adds no characters and the next row still needs its line feed.
    bool first_row = true;
    for (const auto& cells : visible_cell_texts(table)) {
        if (!first_row) out.push_back('\n');
        first_row = false;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) out.push_back('\t');
            out += cells[i];
        }
    }
    return out;
}

std::string table_markdown(const SlideTable& table) {
    auto rows = visible_cell_texts(table);
    size_t columns = 0;
    for (const auto& cells : rows) columns = std::max(columns, cells.size());
    // Also covers a table without rows, so rows[0] below exists.
    if (columns == 0) return {};
    // Short rows are padded to the widest one. Real tables hold a cell for every grid place
    // (merged-over places included), so their padding never exceeds their cell count; a table
    // whose padding would (one very wide row among very many empty ones) is shown unpadded,
    // which keeps the output proportional to the table instead of to rows times columns.
    size_t cells_held = 0, padding = 0;
    // Counts the covered cells too. With rows of 3 and 1 visible cells and 4 cells held, the
    // padding is 2 and the short row is filled; one row of 1000 cells above 1000 empty ones would
    // need 1000000 and gets none.
    for (const auto& row : table.rows) cells_held += row.size();
    for (const auto& cells : rows) padding += columns - cells.size();
    const bool pad = padding <= cells_held;
    std::string out;
    auto add_row = [&](const std::vector<std::string>& cells) {
        out.push_back('|');
        for (const std::string& text : cells) {
            out.push_back(' ');
            // A line feed inside a cell would end the Markdown row, so it becomes a blank.
            for (char c : text) out.push_back(c == '\n' ? ' ' : c);
            out += " |";
        }
        if (pad)
            for (size_t i = cells.size(); i < columns; ++i) out += "  |";
        out.push_back('\n');
    };
    // The first row always serves as the header, since a Markdown table needs one above its
    // separator line.
    add_row(rows[0]);
    out.push_back('|');
    for (size_t i = 0; i < columns; ++i) out += " --- |";
    out.push_back('\n');
    for (size_t r = 1; r < rows.size(); ++r) add_row(rows[r]);
    // Every row ends in a line feed; the last is taken off because the caller adds its own
    // spacing.
    out.pop_back();
    return out;
}

// Marks are nested from the inside out: strike, then emphasis, then the link around both, so a
// bold, struck "x" linking to T gives "[**~~x~~**](T)". Unset bold or italic counts as off, and an
// internal link shows only its text.
std::string run_markdown(const PptxRun::Text& run) {
    // Without this an empty bold run would leave bare "****" in the output.
    if (run.text.empty()) return {};
    std::string s = run.text;
    if (run.strike) s = fmt::format("~~{}~~", s);
    const bool bold = run.bold.value_or(false);
    const bool italic = run.italic.value_or(false);
    if (bold && italic)
        s = fmt::format("***{}***", s);
    else if (bold)
        s = fmt::format("**{}**", s);
    else if (italic)
        s = fmt::format("*{}*", s);
    if (run.hyperlink && run.hyperlink->kind == PptxHyperlink::Kind::External)
        s = fmt::format("[{}]({})", s, run.hyperlink->target);
    return s;
}

std::string body_markdown(const TextBody& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (i) out.push_back('\n');
        const PptxParagraph& p = body[i];
        // Level 0 is written as an ordinary line. Level 1 gives two blanks and "- ", level 2 four,
        // and a level of 12 is held at 8 and gives sixteen.
        if (p.level > 0) {
            const uint32_t indent = std::min(p.level, kMaxMarkdownListLevel);
            out.append(size_t{2} * indent, ' ');
            out += "- ";
        }
        // What is neither text nor field is a line break, written as two blanks and a line feed,
        // which is Markdown's hard break.
        for (const PptxRun& run : p.runs) {
            if (const auto* t = std::get_if<PptxRun::Text>(&run.value))
                out += run_markdown(*t);
            else if (const auto* f = std::get_if<PptxRun::Field>(&run.value))
                out += f->text;
            else
                out += "  \n";
        }
    }
    return out;
}

// Appends the notes as a Markdown quote, one "> " line per notes line.
void append_quoted_notes(std::string& out, std::string_view notes) {
    // "a\r\nb" gives "> a" and "> b". The carriage return goes only where a line feed follows it,
    // and notes ending in a line feed get no extra empty quote line, because the loop stops at the
    // end of the text.
    size_t pos = 0;
    while (pos < notes.size()) {
        const size_t nl = notes.find('\n', pos);
        std::string_view line =
            notes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += "> ";
        out += line;
        out.push_back('\n');
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    // The closing empty line ends the quote, so text placed after it is not drawn into it.
    out.push_back('\n');
}

std::string slide_plain(const Slide& slide) {
    std::vector<PositionedText> elements;
    collect_text_elements(slide.shapes, elements);
    sort_positioned(elements);
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += "\n\n";
        out += elements[i].text;
    }
    if (slide.notes && !slide.notes->empty()) {
        out += "\n\n[Notes]\n";
        out += *slide.notes;
    }
    return out;
}

std::string slide_md(const Slide& slide, size_t number) {
    std::string out;
    // The number is used only when no title has text, and counts from 1.
    if (auto title = find_slide_title(slide.shapes))
        out = fmt::format("## {}\n\n", *title);
    else
        out = fmt::format("## Slide {}\n\n", number);
    std::vector<PositionedText> elements;
    collect_markdown_elements(slide.shapes, elements);
    sort_positioned(elements);
    for (const PositionedText& e : elements) {
        if (e.text.empty()) continue;
        out += e.text;
        out += "\n\n";
    }
    if (slide.notes && !slide.notes->empty()) append_quoted_notes(out, *slide.notes);
    // The heading begins with "##", so trimming only ever shortens the end.
    out.resize(pdf_kiln::util::trim_unicode(out).size());
    return out;
}

} // namespace

// A title placeholder with empty text does not end the search; a later one, or one inside a later
// group, can still give the title.
std::optional<std::string> find_slide_title(const std::vector<SlideShape>& shapes) {
    for (const SlideShape& shape : shapes) {
        if (const auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            if (auto t = find_slide_title(g->children)) return t;
        } else if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
            if (!s->text_body || !is_title_placeholder(*s)) continue;
            std::string t = text_body_plain_text(*s->text_body);
            if (!t.empty()) return t;
        }
    }
    return std::nullopt;
}

// Group children go into the same flat list, so sorting can place them between shapes outside the
// group. A shape kind without a branch adds nothing.
void collect_text_elements(const std::vector<SlideShape>& shapes,
                           std::vector<PositionedText>& out) {
    for (const SlideShape& shape : shapes) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, SlideShape::Shape>) {
                    if (s.text_body) add_element(out, s.xfrm, text_body_plain_text(*s.text_body));
                } else if constexpr (std::is_same_v<T, SlideShape::Picture>) {
                    if (s.descr) add_element(out, s.xfrm, *s.descr);
                } else if constexpr (std::is_same_v<T, SlideShape::Group>) {
                    collect_text_elements(s.children, out);
                } else if constexpr (std::is_same_v<T, SlideShape::GraphicFrame>) {
                    if (s.table) add_element(out, s.xfrm, table_plain_text(*s.table));
                }
            },
            shape.value);
    }
}

void collect_markdown_elements(const std::vector<SlideShape>& shapes,
                               std::vector<PositionedText>& out) {
    for (const SlideShape& shape : shapes) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, SlideShape::Shape>) {
                    // Title placeholders are skipped because slide_md takes its heading from them
                    // through find_slide_title.
                    if (s.text_body && !is_title_placeholder(s))
                        add_element(out, s.xfrm, body_markdown(*s.text_body));
                } else if constexpr (std::is_same_v<T, SlideShape::Picture>) {
                    // The empty description has to be caught here: wrapped as "![]()" it would no
                    // longer be empty and would pass add_element.
                    if (s.descr && !s.descr->empty())
                        add_element(out, s.xfrm, fmt::format("![{}]()", *s.descr));
                } else if constexpr (std::is_same_v<T, SlideShape::Group>) {
                    collect_markdown_elements(s.children, out);
                } else if constexpr (std::is_same_v<T, SlideShape::GraphicFrame>) {
                    if (s.table) add_element(out, s.xfrm, table_markdown(*s.table));
                }
            },
            shape.value);
    }
}

// Elements at (x 50, y 100), (x 10, y 100), no position and (x 500, y 90) come out as the fourth,
// second, first and third. Stability keeps document order among equal places and among the
// unplaced.
void sort_positioned(std::vector<PositionedText>& elements) {
    std::stable_sort(elements.begin(), elements.end(),
                     [](const PositionedText& a, const PositionedText& b) {
                         // True only when a is placed and b is not, so two unplaced elements
                         // compare as equal, which the sort needs for a valid ordering.
                         if (!a.position || !b.position) return a.position && !b.position;
                         if (a.position->y != b.position->y) return a.position->y < b.position->y;
                         return a.position->x < b.position->x;
                     });
}

// An index past the end gives no value, whereas a slide without any text gives an empty string.
std::optional<std::string> PptxDocument::slide_plain_text(size_t index) const {
    if (index >= slides.size()) return std::nullopt;
    return slide_plain(slides[index]);
}

std::optional<std::string> PptxDocument::slide_markdown(size_t index) const {
    if (index >= slides.size()) return std::nullopt;
    return slide_md(slides[index], index + 1);
}

std::string PptxDocument::plain_text() const {
    std::string out;
    for (const Slide& slide : slides) {
        std::string text = slide_plain(slide);
        // Slides without text are passed over together with their separator, so the output neither
        // begins with a rule nor holds two in a row.
        if (text.empty()) continue;
        if (!out.empty()) out += "\n\n---\n\n";
        out += text;
    }
    return out;
}

// No slide is skipped here, since each has at least its heading. slide_md trims its end, so the
// two line feeds leave exactly one empty line between slides.
std::string PptxDocument::to_markdown() const {
    std::string out;
    for (size_t i = 0; i < slides.size(); ++i) {
        if (i) out += "\n\n";
        out += slide_md(slides[i], i + 1);
    }
    return out;
}

} // namespace office_kiln::pptx
