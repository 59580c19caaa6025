// Words of a page for table detection, from its spans in reading order.
#include <utility>

#include "document/document.hpp"
#include "layout/span_words.hpp"
#include "layout/text_block.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln {

using layout::SpanWord;
using layout::TextBlock;

// Turns the spans of a page, in the order page_span_order gives them, into words in two shapes:
// text blocks that carry their characters, and plain spans for table detection. Both methods hand
// back the order's error unchanged, and both empty the word list as they go by moving the texts
// out of it.
Result<std::vector<TextBlock>> PdfDocument::analyze_page_layout(uint32_t page_index) const {
    auto order = page_span_order(page_index);
    if (!order) return std::unexpected(std::move(order.error()));
    std::vector<SpanWord> words = layout::span_words(order->spans, true);
    std::vector<TextBlock> out;
    out.reserve(words.size());
    for (SpanWord& w : words) {
        TextBlock& b = out.emplace_back();
        b.chars = std::move(w.chars);
        b.text = std::move(w.text);
        // Copied, not moved: the word holds a pointer to the name, not the name itself.
        b.font_name = *w.font_name;
        b.mcid = w.mcid;
        b.bbox = w.bbox;
        b.sequence = w.sequence;
        b.font_size = w.font_size;
        b.is_bold = w.is_bold;
        b.is_italic = w.is_italic;
    }
    return out;
}

Result<PdfDocument::TableWords> PdfDocument::table_detection_words(uint32_t page_index) const {
    auto order = page_span_order(page_index);
    if (!order) return std::unexpected(std::move(order.error()));
    std::vector<SpanWord> words = layout::span_words(order->spans, false);
    TableWords out;
    // The order moves into the result after span_words has read its spans, so this line has to
    // stay below that call.
    out.order = std::move(*order);
    std::vector<extractors::TextSpan>& spans = out.words;
    spans.reserve(words.size());
    out.font_names.reserve(words.size());
    for (SpanWord& w : words) {
        extractors::TextSpan& s = spans.emplace_back();
        s.text = std::move(w.text);
        // Here the sequence is the word's index in the result, not the word's own sequence as in
        // the blocks above: the third word gets 3 - 1 = 2. The same index finds its entry in
        // font_names.
        s.sequence = spans.size() - 1;
        out.font_names.push_back(w.font_name);
        s.mcid = w.mcid;
        s.x = w.bbox.x;
        s.y = w.bbox.y;
        s.width = w.bbox.width;
        s.height = w.bbox.height;
        s.font_size = w.font_size;
        s.font_weight = w.is_bold ? 700 : 400;
        s.is_italic = w.is_italic;
    }
    return out;
}

} // namespace pdf_kiln
