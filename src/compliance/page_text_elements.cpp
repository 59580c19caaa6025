/*
 * Presents the text of one page as a "Document" structure node whose children are text elements.
 * The checked entry point validates the page index and the structure tree, then hands over to the
 * builder, which extracts the spans, converts each one and computes the box around them. Failures
 * travel back as error results, except that a page without contents yields a node with no
 * children.
 */
#include "compliance/page_text_elements.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "structure/parser.hpp"

namespace pdf_kiln::compliance {

namespace {

// Takes the span by value so that its strings can be moved rather than copied.
writer::TextContent text_element(extractors::TextSpan span) {
    writer::TextContent t;
    t.text = std::move(span.text);
    t.font_name = std::move(span.font_name);
    t.font_size = span.font_size;
    t.x = span.x;
    t.y = span.y;
    t.width = span.width;
    t.height = span.height;
    t.color = writer::RgbColor{span.fill_color[0], span.fill_color[1], span.fill_color[2]};
    t.font_weight = span.font_weight;
    return t;
}

// The union of the children's boxes, with a negative extent turned the right way round.
std::array<float, 4> enclosing_box(const std::vector<writer::ContentElement>& children) {
    // With no children there is nothing to measure, so a fixed 595 by 842 box at the origin stands
    // in.
    if (children.empty()) return {0, 0, 595, 842};
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool first = true;
    for (const writer::ContentElement& child : children) {
        // Throws if a child holds another kind of element; the caller below fills the list with
        // text only.
        const auto& t = std::get<writer::TextContent>(child.value);
        if (first) {
            min_x = t.x, min_y = t.y, max_x = t.x + t.width, max_y = t.y + t.height;
            first = false;
            continue;
        }
        min_x = std::min(min_x, t.x);
        min_y = std::min(min_y, t.y);
        max_x = std::max(max_x, t.x + t.width);
        max_y = std::max(max_y, t.y + t.height);
    }
    float x = min_x, y = min_y, w = max_x - min_x, h = max_y - min_y;
    // A lone child at x 100 with width -30 gives min 100 and max 70, so w is -30; x becomes 70 and
    // w 30.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    return {x, y, w, h};
}

} // namespace

Result<writer::ContentElement> page_text_elements(const PdfDocument& document,
                                                  uint64_t page_index) {
    Result<uint64_t> count = document.page_count();
    if (!count) return std::unexpected(std::move(count.error()));
    // Indices start at zero: with three pages, 2 is the last accepted and 3 is refused.
    if (page_index >= *count)
        return std::unexpected(PdfError::invalid_pdf(fmt::format(
            "Page index {} out of range (document has {} pages)", page_index, *count)));
    // The tree is not used; a document whose structure cannot be read fails here as it would
    // in the editor's own element view.
    if (auto tree = structure::parse_structure_tree(document); !tree)
        return std::unexpected(std::move(tree.error()));
    return page_document_element(document, page_index);
}

// Does no range or structure check of its own; a bad index is left to the span extraction to
// report.
Result<writer::ContentElement> page_document_element(const PdfDocument& document,
                                                     uint64_t page_index) {
    std::vector<writer::ContentElement> children;
    Result<std::vector<extractors::TextSpan>> spans = document.extract_spans_cached(page_index);
    if (!spans) {
        const PdfError& e = spans.error();
        // The case is recognised by its message text as well as its kind, so rewording that
        // message would turn such pages into errors.
        const bool no_contents = e.kind() == PdfErrorKind::ParseError &&
                                 e.message().find("no Contents") != std::string::npos;
        if (!no_contents) return std::unexpected(std::move(spans.error()));
    } else {
        children.reserve(spans->size());
        for (extractors::TextSpan& span : *spans) children.emplace_back(text_element(std::move(span)));
    }
    writer::StructureNode node;
    node.struct_type = "Document";
    // Must come before the children are moved into the node, or the box would be computed from an
    // emptied list.
    node.bbox = enclosing_box(children);
    node.children = std::move(children);
    return writer::ContentElement(std::move(node));
}

} // namespace pdf_kiln::compliance
