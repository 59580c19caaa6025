#include "host/text_handlers.hpp"

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compliance/pdfa_validation.hpp"
#include "document/conversion_options.hpp"
#include "host/dispatch.hpp"
#include "host/native/lane_heap.hpp"
#include "log.hpp"
#include "search/text_search.hpp"

namespace pdf_kiln::host {

namespace {

// A page argument cut to 32 bits and widened with its sign, as the interface counts pages.
std::optional<uint64_t> page_arg(const HandlerContext& ctx) {
    const auto v = ctx.request.reader().get_i32("page");
    if (!v) return std::nullopt;
    return static_cast<uint64_t>(static_cast<int64_t>(*v));
}

const PdfDocument* find_document(const HandlerContext& ctx) {
    auto it = ctx.state.documents.find(handle_id_arg(ctx));
    return it == ctx.state.documents.end() ? nullptr : it->second.get();
}

// What the extraction of a page had to leave out, named with the page as the interface
// counts it.
void add_page_warnings(const PdfDocument& doc, uint64_t page, std::vector<std::string>& out) {
    for (const std::string& w : doc.page_text_warnings(page))
        out.push_back(fmt::format("page {}: {}", page, w));
}

std::vector<uint8_t> text_answer(std::string_view text, std::span<const std::string> warnings) {
    ResponseWriter w;
    w.put_str("text", text);
    if (!warnings.empty()) w.put_str_list("warnings", warnings);
    return std::move(w).finish();
}

// Every page's text, a newline between two pages, written into the answer page by page: a long
// document's text is held once, not once whole and again in the answer. The answer is grown to
// the length the pages so far point to.
template <class PageText>
std::vector<uint8_t> all_pages_answer(const PdfDocument& doc, const PageText& text_of) {
    auto count = doc.page_count();
    if (!count) return encode_error_response(count.error().message());
    std::vector<std::string> warnings;
    ResponseWriter w;
    w.begin_str("text");
    size_t written = 0;
    for (uint64_t i = 0; i < *count; ++i) {
        auto text = text_of(i);
        if (!text) return encode_error_response(text.error().message());
        const std::string_view gap = i ? "\n" : "";
        written += gap.size() + text->size();
        const auto expected =
            static_cast<size_t>(static_cast<double>(written) / static_cast<double>(i + 1) *
                                static_cast<double>(*count));
        w.append_str(gap, expected);
        w.append_str(*text, expected);
        add_page_warnings(doc, i, warnings);
    }
    w.end_str();
    if (!warnings.empty()) w.put_str_list("warnings", warnings);
    return std::move(w).finish();
}

} // namespace

std::vector<uint8_t> handle_extract(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    const std::optional<uint64_t> page = page_arg(ctx);
    const std::string_view format = ctx.request.reader().get_str("format").value_or("plainText");
    // A whole document's text is a long job that holds a page at a time: its peak is what it
    // holds, not what the huge pages round that up to.
    if (!page) native::keep_lane_heap_start_in_small_pages();
    // Every format text but these two is plain text.
    std::vector<std::string> warnings;
    if (format == "html") {
        if (page) {
            auto html = doc->to_html(*page, ConversionOptions{});
            if (!html) return encode_error_response(html.error().message());
            add_page_warnings(*doc, *page, warnings);
            return text_answer(*html, warnings);
        }
        return all_pages_answer(*doc,
                                [&](uint64_t i) { return doc->to_html(i, ConversionOptions{}); });
    }
    if (format == "markdown") {
        auto text = page ? doc->to_markdown(*page, ConversionOptions{})
                         : doc->to_markdown_all(ConversionOptions{});
        if (!text) return encode_error_response(text.error().message());
        if (page) {
            add_page_warnings(*doc, *page, warnings);
        } else if (auto count = doc->page_count()) {
            for (uint64_t i = 0; i < *count; ++i) add_page_warnings(*doc, i, warnings);
        }
        return text_answer(*text, warnings);
    }

    if (page) {
        auto text = doc->page_plain_text(*page, ConversionOptions{});
        if (!text) return encode_error_response(text.error().message());
        add_page_warnings(*doc, *page, warnings);
        return text_answer(*text, warnings);
    }
    return all_pages_answer(
        *doc, [&](uint64_t i) { return doc->page_plain_text(i, ConversionOptions{}); });
}

std::vector<uint8_t> handle_search(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    const FieldReader args = ctx.request.reader();
    const std::string_view query = args.get_str("query").value_or("");
    const std::optional<uint64_t> page = page_arg(ctx);

    // One page asked for: only that page is searched, which gives the same hits as searching
    // all and keeping that page's.
    search::SearchOptions options;
    // One hit past the cap tells a search that stopped from one that found exactly the cap.
    options.max_hits = kMaxSearchHits + 1;
    if (page) {
        options.has_page_range = true;
        options.first_page = *page;
        options.last_page = *page;
    }
    auto hits = search::search_document(*doc, query, options);
    if (!hits) return encode_error_response(hits.error().message());
    const bool truncated = hits->size() > kMaxSearchHits;
    std::vector<std::string> warnings;
    // The pages searched that were cut; pages a stopped search never reached have none.
    if (page) {
        add_page_warnings(*doc, *page, warnings);
    } else if (auto count = doc->page_count()) {
        for (uint64_t i = 0; i < *count; ++i) add_page_warnings(*doc, i, warnings);
    }
    if (truncated) {
        hits->resize(kMaxSearchHits);
        warnings.push_back(fmt::format("Search stopped at {} hits", kMaxSearchHits));
        log::warn("pdf_kiln::search", "{}", warnings.back());
    }

    std::vector<std::vector<uint8_t>> elements;
    elements.reserve(hits->size());
    for (const search::SearchHit& h : *hits) {
        ResponseWriter w;
        w.put_i32("page", static_cast<int32_t>(h.page));
        w.put_str("text", h.text);
        w.put_f64("x", h.bbox.x);
        w.put_f64("y", h.bbox.y);
        w.put_f64("width", h.bbox.width);
        w.put_f64("height", h.bbox.height);
        elements.push_back(std::move(w).into_map_element());
    }
    ResponseWriter answer;
    answer.put_map_list("hits", elements);
    answer.put_bool("truncated", truncated);
    if (!warnings.empty()) answer.put_str_list("warnings", warnings);
    return std::move(answer).finish();
}

std::vector<uint8_t> handle_validate_pdfa(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    // Read whole, so that a 64-bit level that merely ends in 1 or 3 is not taken for one.
    const int64_t requested = ctx.request.reader().get_i64("level").value_or(2);
    const compliance::PdfALevel level = requested == 1   ? compliance::PdfALevel::A1b
                                        : requested == 3 ? compliance::PdfALevel::A3b
                                                         : compliance::PdfALevel::A2b;
    compliance::PdfAValidationOptions options;
    options.stop_at_first_error = false;
    options.include_warnings = true;
    auto report = compliance::validate_pdfa(*doc, level, options);
    ResponseWriter w;
    if (!report) {
        // The failure is an answer of its own: no verdict could be formed.
        log::debug("pdf_kiln::compliance", "PDF/A validation failed: {}", report.error());
        w.put_bool("compliant", false);
        w.put_i32("errors", -1);
        w.put_i32("warnings", 0);
        return std::move(w).finish();
    }
    w.put_bool("compliant", report->compliant);
    w.put_i32("errors", static_cast<int32_t>(report->errors.size()));
    w.put_i32("warnings", static_cast<int32_t>(report->warnings.size()));
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
