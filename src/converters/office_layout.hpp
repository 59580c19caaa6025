// Office documents laid out through the document builder: each block element of a section is
// drawn at the flowing cursor (headings, styled paragraphs, tables streamed across pages under a
// repeated header, lists, images, text boxes, notes, code), and the pages written as a PDF file.
//
//   auto builder = layout_office_ir(doc.to_ir(), OfficePdfOptions{});
//   auto pdf = writer::compose_and_write_pdf_bytes(std::move(*builder));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "converters/office/font_mapping.hpp"
#include "converters/office/layout_options.hpp"
#include "error.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// Text boxes inside text boxes are followed this deep; a deeper one fails the layout (lane
// threads run on small stacks).
inline constexpr size_t kMaxTextBoxDepth = 16;

// The footnotes and endnotes of a document and the marks its references are given, in the
// order the text refers to them: footnotes 1, 2, 3…, endnotes i, ii, iii….
struct OfficeNotes {
    std::unordered_map<uint32_t, std::string> footnote_text, endnote_text;
    std::unordered_map<uint32_t, std::string> footnote_mark, endnote_mark;
    std::unordered_set<uint32_t> referenced_footnotes, referenced_endnotes;
    // (mark, text) of the endnotes, in the order they are to be printed.
    std::vector<std::pair<std::string, std::string>> endnotes;
    uint64_t footnotes_marked = 0;

    static OfficeNotes of(const office_kiln::DocumentIR& ir);
    // The mark of a reference, given on its first use; none for a note the document lacks.
    std::optional<std::string> footnote(uint32_t id);
    std::optional<std::string> endnote(uint32_t id);
};

// Inline text in order, "\n" for a line break; note references give nothing.
std::string ir_inlines_plain_text(const std::vector<office_kiln::InlineContent>& inlines);
// One run per text item: colour wins over bold, bold over italic; a line break is a plain "\n".
// With `notes`, a note reference is a raised mark carrying its footnote's text; with
// `decorations`, underlined and struck-through runs say so.
std::vector<writer::StyledRun>
ir_inlines_styled_runs(const std::vector<office_kiln::InlineContent>& inlines,
                       OfficeNotes* notes = nullptr, bool decorations = false);
// The blocks' text joined by single spaces and trimmed.
std::string ir_blocks_plain_text(const office_kiln::Elements& elements);

// One band of a table's columns, [first, end), as a streaming table: under the table's own
// header row, repeated on every page, when its first row is marked so (blank where that row is
// short), else with no header at all. Cells keep their fill, bold text, colour and alignment.
// With `repeat_first` column 0 leads the band so that every band keeps its row labels. The
// columns take the document's widths (`column_widths_twips`, scaled down to the page) when it
// gives one to each, else widths sized from their text. Cell texts are cut at 500 characters,
// but for a word processor's.
// A sheet's table (`sheet`) has no header row, and its text runs into the empty cells its
// placement faces and is cut off at the next filled one. The text is set in `family` where given,
// else in the flow's family, in the cursor's size. With `document_rules` (a word processor's table)
// each cell draws the rules its own borders or the table's pointed-to borders give, and no others;
// its header row keeps the look its cells give. A word processor's cells keep its `margins` around
// their text where given, and with `pictures` show their paragraphs that only hold a picture.
// Never fails.
writer::PageBuilder
layout_ir_table(writer::PageBuilder pb, const std::vector<office_kiln::IrTableRow>& rows,
                size_t first, size_t end, bool repeat_first,
                const std::vector<uint32_t>& column_widths_twips = {}, bool sheet = false,
                const std::optional<std::string>& family = std::nullopt,
                const office_kiln::OptBox<office_kiln::TableBorders>* document_rules = nullptr,
                const office_kiln::CellPadding* margins = nullptr, bool pictures = false);

// Columns of a sheet's table printed side by side on one page: the table's column numbers and
// their widths in points, and whether gridlines print between the cells.
struct SheetBand {
    std::vector<size_t> columns;
    std::vector<float> widths;
    bool gridlines = false;
};

// The height each of rows [first, end) takes in `band`, its text at `scale` times the cursor's
// size: as layout_sheet_band draws them where no page breaks them, at least the row's own
// height, 0 for a hidden row. The cursor is left as it was.
std::vector<float> measure_sheet_rows(writer::PageBuilder& pb,
                                      const std::vector<office_kiln::IrTableRow>& rows,
                                      size_t first, size_t end, const SheetBand& band, float scale);
// Rows [first, end) of a sheet's table in the band's columns at the cursor, without a header
// row, text running into the empty cells its placement faces and cut off at a filled one,
// everything at `scale`; a row of height 0 is hidden and left out.
writer::PageBuilder layout_sheet_band(writer::PageBuilder pb,
                                      const std::vector<office_kiln::IrTableRow>& rows,
                                      size_t first, size_t end, const SheetBand& band, float scale);

// A sheet's charts, each in a positioned box of its own, held back from the flow until the
// sheet's page plan knows the page their rows print on.
struct SheetCharts {
    std::vector<const office_kiln::IrTextBox*> boxes;
    bool taken = false; // a sheet's table has placed them
    // Which of them a block of the sheet's print area has printed: each prints once, with the
    // first block it stands in.
    std::vector<bool> placed;
};

// Whether `box` holds only a chart at a place of its own on the sheet.
bool is_sheet_chart(const office_kiln::IrTextBox& box);
// Where a sheet's chart prints on a page: its place on the sheet moved `lift` points up and
// `shift` points left (full size), then drawn, text and all, at the sheet's print `scale` from
// the corner of the page's cells, `across` right of the left margin and `down` below the top
// one. A chart on a later page of the sheet so stands as far from that page's first row and
// column as its place is from them on the sheet.
struct SheetChartPlace {
    float lift = 0, shift = 0;
    float scale = 1;
    float across = 0, down = 0;
    // Where the edge of a print area crosses the chart: the part of its frame that prints, as
    // fractions of its width and height from its top left corner (left, top, right, bottom);
    // the rest is cut off.
    std::optional<std::array<float, 4>> visible = std::nullopt;
};

// The chart of `box` on the current page, placed as `place` says.
void place_sheet_chart(writer::PageBuilder& pb, const office_kiln::IrTextBox& box,
                       const SheetChartPlace& place, const OfficePdfOptions& options);

// Lays one block element out at the cursor; the cursor then stands where the next one starts.
Status build_from_office_ir(writer::PageBuilder& pb, const office_kiln::Element& element,
                            const OfficePdfOptions& options);

// Draws what was drawn on page `page` since its element `first` through `m` as well. Nothing
// when the cursor has left that page.
void transform_drawn(writer::PageBuilder& pb, size_t page, size_t first, const writer::Matrix& m);
// Cuts what was drawn on page `page` since its element `first` off outside `rect` (page
// points). Nothing when the cursor has left that page.
void clip_drawn(writer::PageBuilder& pb, size_t page, size_t first, const writer::BoxRect& rect);

// Whether `element` is a word processor's paragraph with no text of its own whose line holds
// the inline picture `next`, the element after it.
bool is_picture_paragraph(const office_kiln::Element& element, const office_kiln::Element& next,
                          const OfficePdfOptions& options);
// Lays such a paragraph and its picture out as the one line they make: the picture where the
// line's letters would stand, across as the paragraph's alignment says, with the paragraph's
// room before and after it. Nothing for another pair.
Status build_picture_paragraph(writer::PageBuilder& pb, const office_kiln::Element& paragraph,
                               const office_kiln::Element& picture,
                               const OfficePdfOptions& options);

// Turns what was drawn on page `page` since its element `first` clockwise by `turn` (60000ths
// of a degree) about (cx, cy), page points: a turned shape or text box is drawn upright and then
// turned. Nothing when the cursor has left that page.
void turn_drawn(writer::PageBuilder& pb, size_t page, size_t first, float cx, float cy,
                int32_t turn);

// The line height, as a multiple of the size, a word processor's paragraph in `font` at `size`
// takes with its line spacing (single-spaced without one).
float word_processor_line_height(const writer::PageBuilder& pb, const std::string& font, float size,
                                 const std::optional<office_kiln::LineSpacing>& spacing);

// How far above its baseline a word processor's line of the face in force reaches with the
// line height in force, in points.
float word_processor_line_top(const writer::PageBuilder& pb);

// Every section's elements in order, from one page of the options' size on.
Result<writer::DocumentBuilder> layout_office_ir(const office_kiln::DocumentIR& ir,
                                                 const OfficePdfOptions& options);

} // namespace pdf_kiln::converters
