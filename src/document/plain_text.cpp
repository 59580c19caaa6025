// The plain text of a page: which text source applies (nothing for a locked document, the
// annotation text for a page that cannot hold text, the structure order for a tagged document,
// the page geometry otherwise), and the stages of the geometric path in their fixed order.
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/text_pretests.hpp"
#include "encryption/handler.hpp"
#include "extractors/text_span.hpp"
#include "layout/plain_text_order.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "layout/table_cover.hpp"
#include "log.hpp"
#include "structure/actual_text.hpp"
#include "structure/extracted_table.hpp"
#include "structure/parser.hpp"
#include "text/bidi.hpp"
#include "text/line_assembly.hpp"
#include "text/page_cleanup.hpp"
#include "text/span_preparation.hpp"
#include "text/vertical_cjk.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

using extractors::TextSpan;
using structure::ExtractedTable;

// True when the document is encrypted and no password (not even the empty one) opened it.
bool cannot_decrypt(const PdfDocument& doc) {
    (void)doc.ensure_encryption();
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

// The page's text in structure order, for a document whose structure tree can be trusted.
// Nothing means the page takes the geometric path.
std::optional<Result<std::string>> structure_order_text(const PdfDocument& doc, uint64_t index,
                                                        const std::vector<TextSpan>& spans) {
    const auto tree = doc.trusted_structure_tree();
    if (!tree || index > UINT32_MAX) return std::nullopt;
    doc.page_structure_order(*tree, uint32_t(index)); // fills the page-order cache once
    return Result<std::string>(doc.extract_structure_order_text(uint32_t(index), spans));
}

// Puts the ActualText of marked content in place of the spans it replaces; the marked-content
// texts that the extractor did not already apply are taken from the structure tree.
void apply_marked_content_texts(const PdfDocument& doc, uint64_t index,
                                std::vector<TextSpan>& spans) {
    if (index <= UINT32_MAX) doc.marked_content_texts(uint32_t(index), spans);
}

void remove_table_spans(std::vector<TextSpan>& spans, std::span<const ExtractedTable> tables) {
    if (tables.empty()) return;
    const std::vector<bool> taken = layout::spans_taken_by_tables(spans, tables);
    size_t kept = 0;
    for (size_t i = 0; i < spans.size(); ++i)
        if (!taken[i]) {
            if (kept != i) spans[kept] = std::move(spans[i]);
            ++kept;
        }
    spans.resize(kept);
}

// A page's spans as the plain text steps hold them: while the steps only read them, the list
// they were given (the cache's own on the page's first reading); from the first step that
// changes them, a list of their own.
class PageSpans {
public:
    explicit PageSpans(std::vector<TextSpan> own) : own_(std::move(own)), owned_(true) {}
    PageSpans(DocumentPageCaches& caches, uint64_t index, SharedSpans shared)
        : caches_(&caches), index_(index), shared_(std::move(shared)) {}

    std::span<const TextSpan> read() const { return owned_ ? own_ : *shared_; }

    // A list of the page's own before table detection, which reads the cached page: copied,
    // so that the cache keeps its list for it.
    std::vector<TextSpan>& copy() {
        if (!owned_) {
            own_.assign(shared_->begin(), shared_->end());
            shared_.reset();
            owned_ = true;
        }
        return own_;
    }

    // Only once every step that reads the cached page (table detection) is done: the cache may
    // give up the list.
    std::vector<TextSpan>& change() {
        if (!owned_) {
            own_ = caches_->take_page_spans(index_, std::move(shared_));
            owned_ = true;
        }
        return own_;
    }

private:
    DocumentPageCaches* caches_ = nullptr;
    uint64_t index_ = 0;
    SharedSpans shared_;
    std::vector<TextSpan> own_;
    bool owned_ = false;
};

// The plain text of a page from its laid-out spans; see `PdfDocument::extract_text`.
Result<std::string> page_text_from_spans(const PdfDocument& doc, uint64_t index, PageSpans page,
                                         const ConversionOptions& options) {
    if (cannot_decrypt(doc)) {
        log::warn(kTarget, "PDF is encrypted and could not be decrypted; returning empty text");
        return std::string();
    }
    if (!options.exclude_regions.empty() || options.include_region)
        page.copy() = filter_spans_by_regions(std::move(page.copy()), options);
    std::vector<TextSpan> annotations = doc.annotation_spans(index);
    const std::vector<ExtractedTable> tables =
        doc.extract_tables(index, page.read(), options, false);
    std::vector<TextSpan>& spans = page.change();
    for (TextSpan& s : annotations) spans.push_back(std::move(s));

    if (spans.empty()) {
        auto page_object = doc.get_page(index);
        if (!page_object) return fail(std::move(page_object.error()));
        const Dictionary* dict = page_object->as_dict();
        if (!dict) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
        bool annotation_text_only = doc.resources_cannot_have_text(*dict);
        if (!annotation_text_only)
            if (auto content = doc.shared_page_contents(index); content)
                annotation_text_only = !content_may_have_text(**content);
        if (annotation_text_only) {
            std::string text;
            doc.append_annotation_text(index, text);
            return text;
        }
    }

    std::string text;
    if (auto structured = structure_order_text(doc, index, spans)) {
        if (!*structured) return fail(std::move(structured->error()));
        text = std::move(**structured);
    } else {
        apply_marked_content_texts(doc, index, spans);
        remove_table_spans(spans, tables);
        // Lines whose vowel points were drawn apart from their letters become one span each
        // before anything orders them, placed by the page's own characters where they can be.
        std::vector<extractors::TextChar> chars;
        const layout::PageChars page_chars = [&]() -> std::span<const extractors::TextChar> {
            const auto rotate = doc.page_rotation(index);
            if (rotate && *rotate % 360 != 0) return {};
            if (auto own = doc.extract_chars(index, {}, {})) chars = std::move(*own);
            return chars;
        };
        if (auto rebuilt = layout::resegment_spans_by_chars(spans, page_chars))
            spans = std::move(*rebuilt);
        layout::order_plain_text_spans(spans, tables);
        text::prepare_spans_for_assembly(spans);
        const std::vector<uint32_t> rtl_lines = layout::order_rtl_text_lines(spans);
        text = text::assemble_page_text(spans, tables, rtl_lines);
    }
    return text::clean_page_text(text);
}

} // namespace

Result<std::string> PdfDocument::extract_text(uint64_t index, std::vector<TextSpan> spans,
                                              const ConversionOptions& options) const {
    return page_text_from_spans(*this, index, PageSpans(std::move(spans)), options);
}

Result<std::string> PdfDocument::page_plain_text(uint64_t index,
                                                 const ConversionOptions& options) const {
    // The cached spans are only read until the text steps change them, so the page's first
    // reading need not copy them.
    auto spans = shared_spans_cached(index);
    if (!spans) return fail(std::move(spans.error()));
    if (auto vertical = text::assemble_vertical_writing_text(**spans)) return std::move(*vertical);
    if (auto vertical = text::assemble_vertical_cjk_text(**spans)) return std::move(*vertical);
    auto text = page_text_from_spans(*this, index, PageSpans(page_caches, index, std::move(*spans)),
                                     options);
    if (!text) return text;
    const bool ascii = std::all_of(text->begin(), text->end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return text;
    std::string out;
    out.reserve(text->size());
    text::LinePieces lines(*text);
    bool first = true;
    while (std::optional<std::string> line = text::normalize_rtl_line(lines)) {
        if (!first) out.push_back('\n');
        first = false;
        out += *line;
    }
    return out;
}

} // namespace pdf_kiln
