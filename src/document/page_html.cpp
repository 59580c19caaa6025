// A page as HTML: the page's Markdown written as HTML, block for block, or, when the layout is
// to be kept, one positioned box per span in reading order.
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/link_targets.hpp"
#include "document/page_image_output.hpp"
#include "document/page_markdown.hpp"
#include "encryption/handler.hpp"
#include "layout/char_positions.hpp"
#include "layout/column_gap_reorder.hpp"
#include "layout/column_gutter.hpp"
#include "layout/line_fragments.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "layout/two_column_order.hpp"
#include "log.hpp"
#include "pipeline/converters/html_converter.hpp"
#include "pipeline/converters/markdown_html.hpp"
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/text_pipeline.hpp"
#include "text/char_classes.hpp"
#include "text/vertical_cjk.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr std::string_view kEncryptedMessage =
    "PDF is encrypted and could not be decrypted; returning empty HTML";

// True only when a security handler exists but holds no key. The handler slot is read after
// ensure_encryption has run, because that call is what sets it up; its result is dropped since the
// state of the slot decides. A document with a null slot counts as readable.
bool cannot_decrypt(const PdfDocument& doc) {
    (void)doc.ensure_encryption();
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

// Escapes for text between tags: quotes pass through unchanged, so the result must not go into an
// attribute value. The text a<b & "c" becomes a&lt;b &amp; "c". Working byte by byte is fine for
// UTF-8, because these three ASCII characters never occur inside a multi-byte sequence.
std::string escape_text_only(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The page's vertical CJK text as one paragraph.
std::string vertical_paragraph(std::string_view text) {
    return "<p>" + std::string(text::trim_white_space(escape_text_only(text))) + "</p>";
}

// The positioned boxes of a page: the span road without tables or Markdown.
Result<std::string> positioned_page_html(const PdfDocument& doc, uint64_t index,
                                         const ConversionOptions& options) {
    auto extracted = doc.extract_spans_cached(index);
    if (!extracted) return fail(std::move(extracted.error()));
    // The page number is held at UINT32_MAX instead of being cut to 32 bits, where 4294967296
    // would turn into page 0. Calls that take the full index still get it.
    const auto page = uint32_t(std::min<uint64_t>(index, UINT32_MAX));
    std::vector<extractors::TextSpan> spans =
        filter_spans_by_regions(std::move(*extracted), options);
    // Vertical text is tested on the region-filtered spans and ends the work here: the page
    // becomes one paragraph, with no boxes and no ordering steps.
    if (auto vertical = text::assemble_vertical_cjk_text(spans))
        return vertical_paragraph(*vertical);
    // Field text joins before fragments are merged and columns are sought, so it is placed among
    // the page's own text and not tacked on at the end.
    if (options.include_form_fields)
        for (extractors::TextSpan& s : doc.annotation_spans(index)) spans.push_back(std::move(s));
    if (auto merged = layout::merge_line_fragments(spans)) spans = std::move(*merged);

    // Records whether either column step moved the spans; the reading-order context below needs to
    // know.
    bool column_reordered = false;
    // A gutter between two columns is tried first. The general search for column gaps runs only
    // when none is found, so at most one of the two reorders the page.
    if (const auto gutter = layout::detect_column_gutter(spans)) {
        layout::reorder_two_column_spans(spans, *gutter);
        column_reordered = true;
    } else if (auto reordered = layout::reorder_spans_by_column_gaps(spans)) {
        spans = std::move(*reordered);
        column_reordered = true;
    }

    const pipeline::MarkdownOptions markdown = markdown_options_from(options);
    const pipeline::TextPipeline pipeline(
        pipeline::reading_order::create_reading_order_strategy(markdown.reading_order));
    pipeline::ReadingOrderContext context;
    if (doc.trusted_structure_tree()) {
        // The structure order decides a tagged page, whatever the column steps did.
        context = doc.reading_order_context(page);
    } else {
        context.page_index = page;
        // Tells the ordering step that the spans already stand in column order.
        context.preserve_order = column_reordered;
    }

    std::vector<extractors::TextChar> chars;
    bool chars_read = false;
    // Reads the page's characters on first use and at most once, as a failed read also sets the
    // flag and then gives an empty list. The returned view points into chars, which must stay
    // unchanged and outlive it. A page turned by 90 degrees gives no characters, while a rotation
    // of 0 or 360 does. If the rotation can't be read, the characters are still used.
    const layout::PageChars page_chars = [&]() -> std::span<const extractors::TextChar> {
        const auto rotate = doc.page_rotation(index);
        if (rotate && *rotate % 360 != 0) return {};
        if (!chars_read)
            if (auto own = doc.extract_chars(index, {}, {})) chars = std::move(*own);
        chars_read = true;
        return chars;
    };
    // Spans are rebuilt before positions are assigned, since the positions have to belong to the
    // final spans.
    if (auto rebuilt = layout::resegment_spans_by_chars(spans, page_chars))
        spans = std::move(*rebuilt);
    // A positioned box starts at its span's first visible character, which the page's own
    // character records place.
    layout::assign_char_positions(spans, page_chars());

    auto ordered = pipeline.process(std::move(spans), std::move(context));
    if (!ordered) return fail(std::move(ordered.error()));
    // From here the steps work on the ordered list, so they have to follow the pipeline, which
    // took over both the spans and the context.
    doc.marked_content_texts(page, *ordered);
    attach_link_targets(doc, index, *ordered);
    layout::reorder_rtl_ordered_spans(*ordered);

    pipeline::converters::PageOrigin origin;
    // The origin is the first and fourth number of the media box: 0, 0, 612, 792 gives (0, 792).
    // PDF heights grow upwards and HTML's downwards, so boxes are measured from the top left
    // corner. Without a box the default origin stays.
    if (const auto box = doc.page_media_box(index)) origin = {(*box)[0], (*box)[3]};
    return pipeline::converters::spans_to_positioned_html(*ordered, true, origin);
}

} // namespace

Result<std::string> PdfDocument::to_html(uint64_t index, const ConversionOptions& options) const {
    if (cannot_decrypt(*this)) {
        log::warn(kTarget, "{}", kEncryptedMessage);
        // An undecryptable document is a success with empty text, not an error; only the log tells
        // the two apart.
        return std::string();
    }
    std::string out;
    if (options.preserve_layout) {
        auto positioned = positioned_page_html(*this, index, options);
        if (!positioned) return positioned;
        out = std::move(*positioned);
    } else {
        // The page's Markdown, block for block: HTML and Markdown show the same headings,
        // lists, code, tables and words.
        auto parts = page_markdown_parts(*this, index, options);
        if (!parts) return fail(std::move(parts.error()));
        if (parts->vertical) return vertical_paragraph(parts->text);
        std::vector<pipeline::converters::PlacedTable> placed;
        placed.reserve(parts->table_order.size());
        // Each entry of table_order indexes both tables and table_texts, so the order 1, 0 places
        // the second table first. The placed entries point into parts, which therefore has to live
        // until the conversion below is done.
        for (const size_t t : parts->table_order)
            placed.push_back({&parts->tables[t], parts->table_texts[t]});
        out = pipeline::converters::markdown_page_to_html(parts->text, placed);
    }

    if (options.include_images) {
        // A listing error counts as no images.
        if (auto images = collect_page_images(index, page_image_limits(options));
            images && !images->empty()) {
            const std::string block = html_page_images(*images, options, index);
            // The block goes before the last closing body tag so that it stays inside the
            // document; output without such a tag is a fragment and gets it appended.
            if (const size_t at = out.rfind("</body>"); at != std::string::npos)
                out.insert(at, block);
            else
                out += block;
        }
    }
    return out;
}

} // namespace pdf_kiln
