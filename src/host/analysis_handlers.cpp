/*
 * Answers requests that classify a page or a whole document, check its accessibility and plan a
 * split at its bookmarks. Each handler looks the document up by the handle argument, answers with
 * an error when there is none, runs one analysis on it read-only and packs the result into a
 * ResponseWriter. The handlers keep nothing between calls.
 */
#include "host/analysis_handlers.hpp"

#include <string>

#include "document/accessibility.hpp"
#include "document/classification.hpp"
#include "document/outline_split.hpp"
#include "host/dispatch.hpp"

namespace pdf_kiln::host {

namespace {

// The pointer is borrowed from the map entry, so it must not be used once that entry is removed.
// Null means the handle is unknown.
const PdfDocument* find_document(const HandlerContext& ctx) {
    auto it = ctx.state.documents.find(handle_id_arg(ctx));
    return it == ctx.state.documents.end() ? nullptr : it->second.get();
}

std::vector<uint8_t> type_answer(const std::string& text) {
    ResponseWriter w;
    w.put_str("type", text);
    return std::move(w).finish();
}

} // namespace

std::vector<uint8_t> handle_classify_page(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    // A page number is read as a signed 32-bit value and widened with its sign, as the
    // interface counts pages; -1 names no page.
    const int32_t page = ctx.request.reader().get_i32("page").value_or(0);
    // With no integer "page" argument, page 0 is classified. A page of -1 arrives here as
    // 18446744073709551615.
    auto result = classify_page(*doc, static_cast<uint64_t>(static_cast<int64_t>(page)));
    if (!result) return encode_error_response(result.error().message());
    return type_answer(debug_text(*result));
}

std::vector<uint8_t> handle_classify_document(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    auto result = classify_document(*doc);
    if (!result) return encode_error_response(result.error().message());
    return type_answer(debug_text(*result));
}

std::vector<uint8_t> handle_validate_pdf_ua(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    const std::optional<int32_t> level = ctx.request.reader().get_i32("level");
    auto report = validate_pdf_ua(*doc, UaOptions{.check_heading_order = true}, level == 2);
    ResponseWriter w;
    // A check that fails to run gives valid = false, not an error answer. A missing "level"
    // compares unequal to 2, so the last argument above is then false.
    w.put_bool("valid", report && report->compliant);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_plan_split_by_bookmarks(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    auto ranges = plan_split_by_bookmarks(*doc);
    if (!ranges) return encode_error_response(ranges.error().message());
    std::vector<std::vector<uint8_t>> elements;
    elements.reserve(ranges->size());
    for (const SplitRange& r : *ranges) {
        // Each range needs its own writer because into_map_element consumes it. A range without a
        // title is sent with an empty one.
        ResponseWriter w;
        w.put_str("title", r.title.value_or(""));
        w.put_i32("startPage", static_cast<int32_t>(r.start_page));
        w.put_i32("endPage", static_cast<int32_t>(r.end_page));
        elements.push_back(std::move(w).into_map_element());
    }
    ResponseWriter answer;
    answer.put_map_list("splits", elements);
    return std::move(answer).finish();
}

} // namespace pdf_kiln::host
