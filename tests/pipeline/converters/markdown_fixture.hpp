// Ordered spans built in code for the Markdown converter tests: a span at a position with a
// size and style, numbered in the order the test lists them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"
#include "text/char_classes.hpp"

namespace kiln_test::markdown {

using pdf_kiln::pipeline::OrderedSpan;
using pdf_kiln::pipeline::StructRole;

// A span `text` at (x, y) whose box is as wide as half the size per character, unless a width
// is given.
inline OrderedSpan ospan(std::string text, float x, float y, float size = 10.0f,
                         float width = -1.0f) {
    OrderedSpan o;
    o.span.width = width >= 0 ? width : 0.5f * size * float(pdf_kiln::text::char_count(text));
    o.span.text = std::move(text);
    o.span.x = x;
    o.span.y = y;
    o.span.height = size;
    o.span.font_size = size;
    return o;
}

inline OrderedSpan bold(OrderedSpan o) {
    o.span.font_weight = 700;
    return o;
}
inline OrderedSpan italic(OrderedSpan o) {
    o.span.is_italic = true;
    return o;
}
inline OrderedSpan mono(OrderedSpan o) {
    o.span.is_monospace = true;
    return o;
}
inline OrderedSpan role(OrderedSpan o, StructRole::Kind kind, uint8_t level = 0) {
    o.struct_role = StructRole{kind, level};
    return o;
}
inline OrderedSpan in_block(OrderedSpan o, uint32_t block) {
    o.struct_block_id = block;
    return o;
}
inline OrderedSpan linked(OrderedSpan o, std::string target) {
    o.link_url = std::make_shared<const std::string>(std::move(target));
    return o;
}

// The spans in reading order: `order` is each span's position in the list.
inline std::vector<OrderedSpan> numbered(std::vector<OrderedSpan> spans) {
    for (size_t i = 0; i < spans.size(); ++i) spans[i].order = i;
    return spans;
}

inline pdf_kiln::structure::TableCell cell(std::string text) {
    pdf_kiln::structure::TableCell c;
    c.text = std::move(text);
    return c;
}

// A table of plain cells; the first row is marked as the header when `header` is set.
inline pdf_kiln::structure::ExtractedTable table_of(std::vector<std::vector<std::string>> rows,
                                                    bool header = false) {
    pdf_kiln::structure::ExtractedTable t;
    for (size_t i = 0; i < rows.size(); ++i) {
        pdf_kiln::structure::TableRow row;
        row.is_header = header && i == 0;
        for (std::string& text : rows[i]) row.cells.push_back(cell(std::move(text)));
        t.column_count = std::max(t.column_count, row.cells.size());
        t.rows.push_back(std::move(row));
    }
    t.has_header = header;
    return t;
}

inline std::string convert(const std::vector<OrderedSpan>& spans,
                           const std::vector<pdf_kiln::structure::ExtractedTable>& tables = {},
                           const pdf_kiln::pipeline::MarkdownOptions& options = {}) {
    return pdf_kiln::pipeline::converters::MarkdownConverter{}.convert(spans, tables, options);
}

} // namespace kiln_test::markdown
