// A page, or the whole document, as Markdown: the page's spans narrowed to the caller's regions
// and cleared of running headers when asked, read column by column on two-column pages, put in
// reading order (structure order on tagged pages), marked with their structure roles and link
// targets, and handed with the page's tables to the Markdown converter.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/classification.hpp"
#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/link_targets.hpp"
#include "document/page_image_output.hpp"
#include "document/page_markdown.hpp"
#include "document/repeated_headers.hpp"
#include "encryption/handler.hpp"
#include "extractors/images.hpp"
#include "extractors/text_span.hpp"
#include "layout/column_gap_reorder.hpp"
#include "layout/column_gutter.hpp"
#include "layout/line_fragments.hpp"
#include "layout/plain_text_order.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "layout/two_column_order.hpp"
#include "log.hpp"
#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/text_pipeline.hpp"
#include "structure/actual_text.hpp"
#include "structure/extracted_table.hpp"
#include "structure/traversal.hpp"
#include "text/vertical_cjk.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr std::string_view kEncryptedMessage =
    "PDF is encrypted and could not be decrypted; returning empty markdown";
constexpr std::string_view kPageSeparator = "\n---\n\n";

// True when the document is encrypted and no password (not even the empty one) opened it.
bool cannot_decrypt(const PdfDocument& doc) {
    (void)doc.ensure_encryption();
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

// What the structure tree says about one page.
struct PageStructure {
    std::optional<std::vector<uint32_t>> mcid_order;
    std::unordered_map<uint32_t, pipeline::StructRole> roles;
    std::unordered_map<uint32_t, uint32_t> block_ids;
    std::unordered_set<uint32_t> code;

    bool any_lookup() const { return !roles.empty() || !block_ids.empty() || !code.empty(); }
};

PageStructure page_structure(const PdfDocument& doc, const structure::StructTree& tree,
                             uint32_t page) {
    PageStructure out;
    doc.page_structure_order(tree, page); // builds the document's role map on first use
    const std::vector<structure::StructOrderEntry> entries = doc.page_structure_entries(page);
    std::vector<uint32_t> order;
    for (const structure::StructOrderEntry& e : entries)
        if (e.mcid) order.push_back(*e.mcid);
    if (order.empty()) {
        log::debug(kTarget,
                   "No MCIDs found for page {}, reading order strategy will use geometric "
                   "fallback",
                   page);
    }
    for (const structure::StructOrderEntry& e : entries) {
        if (!e.mcid) continue;
        const uint32_t m = *e.mcid;
        if (e.in_code) out.code.insert(m);
        std::optional<pipeline::StructRole> role;
        if (e.is_heading)
            role = pipeline::StructRole{pipeline::StructRole::Kind::Heading, e.heading_level};
        else if (e.list_part != structure::kNoListPart)
            role = pipeline::StructRole{pipeline::StructRole::Kind(e.list_part + 1), 0};
        if (role) {
            // The first role of an MCID stays, except that a heading overrides a list role.
            const auto [it, inserted] = out.roles.try_emplace(m, *role);
            if (!inserted && role->kind == pipeline::StructRole::Kind::Heading &&
                it->second.kind != pipeline::StructRole::Kind::Heading)
                it->second = *role;
        }
        out.block_ids.try_emplace(m, e.block);
    }
    if (!order.empty()) {
        log::debug(kTarget,
                   "Extracted {} MCIDs ({} typed, {} blocked) from structure tree for "
                   "page {}",
                   order.size(), out.roles.size(), out.block_ids.size(), page);
        out.mcid_order = std::move(order);
    }
    return out;
}

void mark_structure_roles(const PageStructure& info, std::vector<pipeline::OrderedSpan>& spans) {
    if (!info.any_lookup()) return;
    for (pipeline::OrderedSpan& o : spans) {
        if (!o.span.mcid) continue;
        const uint32_t m = *o.span.mcid;
        if (const auto it = info.roles.find(m); it != info.roles.end()) o.struct_role = it->second;
        if (const auto it = info.block_ids.find(m); it != info.block_ids.end())
            o.struct_block_id = it->second;
        if (info.code.contains(m)) o.in_code = true;
    }
}

// Whether a page with no text is a scanned or rasterised image; a page that cannot be
// classified is not taken for one.
bool page_is_scanned_image(const PdfDocument& doc, uint64_t index) {
    const auto c = classify_page(doc, index);
    return c && (c->kind == PageKind::Scanned || c->kind == PageKind::ImageText);
}

} // namespace

size_t markdown_reserve_hint(uint64_t page_count) {
    return size_t(std::min<uint64_t>(page_count, kMaxReservedMarkdownPages)) *
           kReservedMarkdownBytesPerPage;
}

Result<PageMarkdownParts> page_markdown_parts(const PdfDocument& doc, uint64_t index,
                                              const ConversionOptions& options) {
    PageMarkdownParts parts;
    auto extracted = doc.extract_spans_cached(index);
    if (!extracted) return fail(std::move(extracted.error()));
    // A page the span cache found exists, and page indices beyond 32 bits are never reached.
    const auto page = uint32_t(std::min<uint64_t>(index, UINT32_MAX));
    std::vector<extractors::TextSpan> spans =
        filter_spans_by_regions(std::move(*extracted), options);
    if (options.strip_repeated_headers) remove_repeated_headers(doc, index, spans);
    if (auto vertical = text::assemble_vertical_cjk_text(spans)) {
        parts.text = std::move(*vertical);
        parts.vertical = true;
        return parts;
    }

    std::vector<structure::ExtractedTable>& tables = parts.tables;
    if (options.extract_tables && !layout::detect_column_gutter(spans))
        tables = doc.extract_tables(index, spans, options, true);
    if (options.include_form_fields)
        for (extractors::TextSpan& s : doc.annotation_spans(index)) spans.push_back(std::move(s));
    if (auto merged = layout::merge_line_fragments(spans)) spans = std::move(*merged);

    const pipeline::MarkdownOptions markdown = markdown_options_from(options);
    PageStructure structure;
    const auto tree = doc.trusted_structure_tree();
    if (tree)
        structure = page_structure(doc, *tree, page);
    else
        log::debug(kTarget,
                   "No structure tree found, reading order strategy will use geometric fallback");

    // Lines drawn apart from their vowel points are rebuilt from the page's own characters,
    // fetched only when a line needs them.
    std::vector<extractors::TextChar> chars;
    const layout::PageChars page_chars = [&]() -> std::span<const extractors::TextChar> {
        const auto rotate = doc.page_rotation(index);
        if (rotate && *rotate % 360 != 0) return {};
        if (auto own = doc.extract_chars(index, {}, {})) chars = std::move(*own);
        return chars;
    };
    if (auto rebuilt = layout::resegment_spans_by_chars(spans, page_chars))
        spans = std::move(*rebuilt);

    // A page that the structure does not order is read as its plain text reads it: columns,
    // side-by-side blocks and lines that hold runs of other fonts or scripts alike. A caller
    // that names another strategy gets that strategy.
    const bool plain_order = !structure.mcid_order &&
                             markdown.reading_order == pipeline::ReadingOrderKind::StructureTree;
    bool column_reordered = plain_order;
    if (plain_order) {
        layout::order_plain_text_spans(spans, tables);
    } else if (const auto gutter = layout::detect_column_gutter(spans)) {
        layout::reorder_two_column_spans(spans, *gutter);
        column_reordered = true;
    } else if (auto reordered = layout::reorder_spans_by_column_gaps(spans)) {
        spans = std::move(*reordered);
        column_reordered = true;
    }

    const pipeline::TextPipeline pipeline(
        pipeline::reading_order::create_reading_order_strategy(markdown.reading_order));
    pipeline::ReadingOrderContext context;
    context.page_index = page;
    context.set_mcid_order(structure.mcid_order);
    context.preserve_order = column_reordered;

    auto ordered = pipeline.process(std::move(spans), std::move(context));
    if (!ordered) return fail(std::move(ordered.error()));
    mark_structure_roles(structure, *ordered);
    doc.marked_content_texts(page, *ordered);
    attach_link_targets(doc, index, *ordered);
    layout::reorder_rtl_ordered_spans(*ordered);

    pipeline::converters::MarkdownConverter converter;
    converter.paragraph_gap_ratio = 1.5f;
    pipeline::converters::MarkdownPage converted =
        converter.convert_page(*ordered, tables, markdown);
    parts.text = std::move(converted.text);
    parts.table_order = std::move(converted.table_order);
    parts.table_texts = std::move(converted.table_texts);
    return parts;
}

Result<std::string> PdfDocument::to_markdown(uint64_t index,
                                             const ConversionOptions& options) const {
    if (cannot_decrypt(*this)) {
        log::warn(kTarget, "{}", kEncryptedMessage);
        return std::string();
    }
    auto parts = page_markdown_parts(*this, index, options);
    if (!parts) return fail(std::move(parts.error()));
    std::string out = std::move(parts->text);
    if (parts->vertical) return out;

    if (options.include_images) {
        if (auto images = collect_page_images(index, page_image_limits(options));
            images && !images->empty())
            out += markdown_page_images(*images, options, index);
    }
    if (options.ocr_placeholder && util::trim_unicode(out).empty() &&
        page_is_scanned_image(*this, index)) {
        return fmt::format("> [OCR REQUIRED — page {}]\n> This page is a scanned/rasterised "
                           "image with no extractable text layer; run OCR to recover its "
                           "content.\n",
                           index + 1);
    }
    return out;
}

Result<std::string> PdfDocument::to_markdown_all(const ConversionOptions& options) const {
    if (cannot_decrypt(*this)) {
        log::warn(kTarget, "{}", kEncryptedMessage);
        return std::string();
    }
    const auto count = page_count();
    if (!count) return fail(std::move(count.error()));
    std::string out;
    out.reserve(markdown_reserve_hint(*count));
    for (uint64_t i = 0; i < *count; ++i) {
        auto page = to_markdown(i, options);
        if (!page) return fail(std::move(page.error()));
        if (i) out += kPageSeparator;
        out += *page;
    }
    return out;
}

} // namespace pdf_kiln
