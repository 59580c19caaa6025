// A page as HTML: the span road of the Markdown conversion (regions, tables, column order,
// reading order, link targets) without running-header removal or structure roles, ending in the
// HTML page converter or, when the layout is to be kept, in one positioned box per span.
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/link_targets.hpp"
#include "document/page_image_output.hpp"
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
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/text_pipeline.hpp"
#include "text/char_classes.hpp"
#include "text/vertical_cjk.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr std::string_view kEncryptedMessage =
    "PDF is encrypted and could not be decrypted; returning empty HTML";

bool cannot_decrypt(const PdfDocument& doc) {
    (void)doc.ensure_encryption();
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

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

} // namespace

Result<std::string> PdfDocument::to_html(uint64_t index, const ConversionOptions& options) const {
    if (cannot_decrypt(*this)) {
        log::warn(kTarget, "{}", kEncryptedMessage);
        return std::string();
    }
    auto extracted = extract_spans_cached(index);
    if (!extracted) return fail(std::move(extracted.error()));
    const auto page = uint32_t(std::min<uint64_t>(index, UINT32_MAX));
    std::vector<extractors::TextSpan> spans =
        filter_spans_by_regions(std::move(*extracted), options);
    if (auto vertical = text::assemble_vertical_cjk_text(spans))
        return "<p>" + std::string(text::trim_white_space(escape_text_only(*vertical))) + "</p>";

    std::vector<structure::ExtractedTable> tables;
    if (options.extract_tables && !layout::detect_column_gutter(spans))
        tables = extract_tables(index, spans, options, true);
    if (options.include_form_fields)
        for (extractors::TextSpan& s : annotation_spans(index)) spans.push_back(std::move(s));
    if (auto merged = layout::merge_line_fragments(spans)) spans = std::move(*merged);

    bool column_reordered = false;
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
    if (trusted_structure_tree()) {
        // The structure order decides a tagged page, whatever the column steps did.
        context = reading_order_context(page);
    } else {
        context.page_index = page;
        context.preserve_order = column_reordered;
    }

    std::vector<extractors::TextChar> chars;
    bool chars_read = false;
    const layout::PageChars page_chars = [&]() -> std::span<const extractors::TextChar> {
        const auto rotate = page_rotation(index);
        if (rotate && *rotate % 360 != 0) return {};
        if (!chars_read)
            if (auto own = extract_chars(index, {}, {})) chars = std::move(*own);
        chars_read = true;
        return chars;
    };
    if (auto rebuilt = layout::resegment_spans_by_chars(spans, page_chars))
        spans = std::move(*rebuilt);
    // A positioned box starts at its span's first visible character, which the page's own
    // character records place.
    if (options.preserve_layout) layout::assign_char_positions(spans, page_chars());

    auto ordered = pipeline.process(std::move(spans), std::move(context));
    if (!ordered) return fail(std::move(ordered.error()));
    marked_content_texts(page, *ordered);
    attach_link_targets(*this, index, *ordered);
    layout::reorder_rtl_ordered_spans(*ordered);

    std::string out;
    if (options.preserve_layout) {
        pipeline::converters::PageOrigin origin;
        if (const auto box = page_media_box(index)) origin = {(*box)[0], (*box)[3]};
        out = pipeline::converters::spans_to_positioned_html(*ordered, true, origin);
    } else {
        out = pipeline::converters::spans_to_html(*ordered, tables, options.detect_headings, 1.5f,
                                                  true);
    }

    if (options.include_images) {
        // A listing error counts as no images.
        if (auto images = collect_page_images(index, page_image_limits(options));
            images && !images->empty()) {
            const std::string block = html_page_images(*images, options, index);
            if (const size_t at = out.rfind("</body>"); at != std::string::npos)
                out.insert(at, block);
            else
                out += block;
        }
    }
    return out;
}

} // namespace pdf_kiln
