// The document's entry points for the text of one page: raw spans, laid-out spans kept for the
// most recently used pages, characters, and the text of an annotation's appearance stream. Each
// runs a fresh text extractor over the page's decoded content with the page's fonts loaded.
#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "document/page_layout.hpp"
#include "document/page_text.hpp"
#include "document/running_text.hpp"
#include "document/text_pretests.hpp"
#include "encryption/handler.hpp"
#include "extractors/run_text_limits.hpp"
#include "extractors/text.hpp"
#include "log.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

using extractors::TextChar;
using extractors::TextExtractionConfig;
using extractors::TextExtractor;
using extractors::TextSpan;

// True when the document is encrypted and no password has opened it.
bool locked(const PdfDocument& doc) {
    (void)doc.ensure_encryption();
    auto slot = doc.security_handler.lock();
    return *slot && !(*slot)->key.has_value();
}

Result<Object> page_dictionary(const PdfDocument& doc, uint64_t index) {
    auto page = doc.get_page(index);
    if (!page) return fail(std::move(page.error()));
    if (!page->as_dict()) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    return page;
}

// The page's resources into the extractor, and its fonts loaded; a font that cannot be
// loaded leaves the run with the fonts it has.
void load_page_resources(const PdfDocument& doc, TextExtractor& ex, const Dictionary& page,
                         uint64_t index) {
    const Object* res = page.get("Resources");
    if (!res) return;
    ex.resources = *res;
    ex.document = &doc;
    if (Status s = ex.load_fonts(*res); !s)
        log::warn(kTarget, "Failed to load fonts for page {}: {}, continuing with defaults", index,
                  s.error());
}

void install_name_sets(TextExtractor& ex, const std::unordered_set<std::string>& hidden,
                       const std::unordered_set<std::string>& inks) {
    if (!hidden.empty()) ex.set_hidden_ocgs(hidden);
    if (!inks.empty()) ex.set_excluded_inks(inks);
}

// The text render logs when content stops at the operator limit.
std::string operator_limit_warning() {
    return fmt::format("Content stream exceeded {} operators, truncating",
                       content::operator_limit());
}

// What one extraction run over a page gives.
struct PageRun {
    std::vector<TextSpan> spans;
    std::vector<TextChar> chars;
    std::vector<std::string> warnings; // what the run had to leave out
};

// One extraction run over a page: its raw spans, and with `with_chars` its characters too,
// sorted as extract_chars gives them. The marked-content ids whose ActualText the spans carry
// are recorded for the page.
Result<PageRun> run_page_extraction(const PdfDocument& doc, uint64_t index,
                                    const TextExtractionConfig& config,
                                    const std::unordered_set<std::string>& hidden_ocgs,
                                    const std::unordered_set<std::string>& excluded_inks,
                                    bool with_chars, RawSpanFilter filter = {}) {
    using Run = PageRun;
    if (locked(doc)) {
        log::warn(kTarget, "PDF is encrypted and could not be decrypted; returning no spans");
        return Run{};
    }
    auto page = page_dictionary(doc, index);
    if (!page) return fail(std::move(page.error()));
    const Dictionary& pd = *page->as_dict();
    if (doc.resources_cannot_have_text(pd)) return Run{};

    auto content = doc.shared_page_contents(index);
    if (!content) {
        log::warn(kTarget, "Failed to decode content stream for page {}: {}, returning empty",
                  index, content.error());
        return Run{};
    }
    if (!content_may_have_text(**content)) return Run{};

    TextExtractor ex(config);
    ex.raw_span_filter = std::move(filter);
    const extractors::RunTextLimits limits = extractors::run_text_limits();
    ex.text_byte_limit = limits.bytes;
    ex.char_limit = limits.chars;
    ex.set_page_origin(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)));
    install_name_sets(ex, hidden_ocgs, excluded_inks);
    load_page_resources(doc, ex, pd, index);

    Run run;
    if (with_chars) {
        // The characters only place the spans' text (nothing downstream reads their font).
        ex.char_font_names = false;
        auto both = ex.extract_spans_and_chars_from_content(**content);
        if (!both) return fail(std::move(both.error()));
        run.spans = std::move(both->spans);
        run.chars = std::move(both->chars);
        extractors::sort_chars_top_down(run.chars);
    } else {
        auto spans = ex.extract_spans_from_content(**content);
        if (!spans) return fail(std::move(spans.error()));
        run.spans = std::move(*spans);
    }

    // The run read the whole page as the running-text scan would (the scan's reads never hold
    // characters, so a run cut short by its character bound is left out): the scan need not read
    // the page again.
    if (with_chars && !ex.raw_span_filter && hidden_ocgs.empty() && excluded_inks.empty() &&
        config == TextExtractionConfig{} && !ex.text_limit_reached)
        note_running_text_page(doc, index, run.spans);

    if (ex.operator_limit_reached) run.warnings.push_back(operator_limit_warning());
    if (ex.text_limit_reached) run.warnings.push_back(ex.text_limit_warning());

    std::unordered_set<uint32_t> mcids = std::move(ex.mcid_texts);
    ex.mcid_texts.clear();
    {
        auto map = doc.page_caches.page_actual_text_mcids.lock();
        if (mcids.empty())
            map->erase(index);
        else
            map->insert_or_assign(index, std::move(mcids));
    }
    return run;
}

} // namespace

Result<std::vector<TextSpan>>
PdfDocument::extract_spans(uint64_t index, const TextExtractionConfig& config,
                           const std::unordered_set<std::string>& hidden_ocgs,
                           const std::unordered_set<std::string>& excluded_inks) const {
    auto run = run_page_extraction(*this, index, config, hidden_ocgs, excluded_inks, false);
    if (!run) return fail(std::move(run.error()));
    return std::move(run->spans);
}

Result<std::vector<TextSpan>> extract_filtered_spans(const PdfDocument& doc, uint64_t index,
                                                     RawSpanFilter filter) {
    auto run =
        run_page_extraction(doc, index, TextExtractionConfig{}, {}, {}, false, std::move(filter));
    if (!run) return fail(std::move(run.error()));
    return std::move(run->spans);
}

Result<std::vector<TextSpan>> PdfDocument::layout_page_spans(uint64_t index,
                                                             std::vector<TextSpan> spans) const {
    return lay_out_page_spans(*this, index, std::move(spans), nullptr);
}

namespace {

// The laid-out spans of a page extracted now with the default settings; the page's warnings
// are kept for `page_text_warnings`.
Result<std::vector<TextSpan>> lay_out_page_now(const PdfDocument& doc, uint64_t index) {
    // One run gives the spans and the characters the post-pass positions them by.
    auto run = run_page_extraction(doc, index, TextExtractionConfig{}, {}, {}, true);
    if (!run) return fail(std::move(run.error()));
    auto laid_out = lay_out_page_spans(doc, index, std::move(run->spans), &run->chars);
    extractors::give_back_char_list(std::move(run->chars));
    if (!laid_out) return fail(std::move(laid_out.error()));
    auto warnings = doc.page_caches.page_text_warnings.lock();
    if (run->warnings.empty())
        warnings->erase(index);
    else
        warnings->insert_or_assign(index, std::move(run->warnings));
    return laid_out;
}

} // namespace

Result<std::vector<TextSpan>> PdfDocument::extract_spans_cached(uint64_t index) const {
    if (auto hit = page_caches.page_span_cache.lock()->get(index))
        return std::vector<TextSpan>(**hit);
    auto laid_out = lay_out_page_now(*this, index);
    if (!laid_out) return laid_out;
    // The cache keeps a copy of just the spans' size; the caller's own list goes on growing.
    // Lists are made changeable so that take_page_spans may hand one over.
    page_caches.page_span_cache.lock()->insert(index,
                                               std::make_shared<std::vector<TextSpan>>(*laid_out));
    return laid_out;
}

Result<SharedSpans> PdfDocument::shared_spans_cached(uint64_t index) const {
    if (auto hit = page_caches.page_span_cache.lock()->get(index)) return std::move(*hit);
    auto laid_out = lay_out_page_now(*this, index);
    if (!laid_out) return fail(std::move(laid_out.error()));
    // Readers hold the list itself, so an entry the cache drops stays whole for them.
    laid_out->shrink_to_fit();
    SharedSpans shared = std::make_shared<std::vector<TextSpan>>(std::move(*laid_out));
    page_caches.page_span_cache.lock()->insert(index, shared);
    return shared;
}

std::vector<TextSpan> DocumentPageCaches::take_page_spans(uint64_t index, SharedSpans held) {
    {
        auto cache = page_span_cache.lock();
        // Under the lock no one can take another hold of the cached list: three holds are the
        // cache's, the caller's and this lookup's.
        if (auto cached = cache->get(index); cached && *cached == held && held.use_count() == 3)
            cache->erase(index);
    }
    if (held.use_count() == 1) {
        // Pairs with the release of the last other hold, so its reads are done.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Every list the page cache holds was made as a changeable vector: only the handle's
        // constness is cast away.
        return std::move(*std::const_pointer_cast<std::vector<TextSpan>>(held));
    }
    return *held;
}

std::vector<std::string> PdfDocument::page_text_warnings(uint64_t index) const {
    auto warnings = page_caches.page_text_warnings.lock();
    const auto it = warnings->find(index);
    return it == warnings->end() ? std::vector<std::string>{} : it->second;
}

Result<std::vector<TextChar>>
PdfDocument::extract_chars(uint64_t index, const std::unordered_set<std::string>& hidden_ocgs,
                           const std::unordered_set<std::string>& excluded_inks) const {
    // The same rule as for spans: a locked document's streams cannot be read, and running the
    // extractor over undecryptable bytes would only produce noise.
    if (locked(*this)) {
        log::warn(kTarget, "PDF is encrypted and could not be decrypted; returning no characters");
        return std::vector<TextChar>{};
    }
    auto page = page_dictionary(*this, index);
    if (!page) return fail(std::move(page.error()));
    auto content = shared_page_contents(index);
    if (!content) {
        log::warn(kTarget, "Failed to decode content stream for page {}: {}, returning empty",
                  index, content.error());
        return std::vector<TextChar>{};
    }
    if (!content_may_have_text(**content)) return std::vector<TextChar>{};

    TextExtractor ex;
    install_name_sets(ex, hidden_ocgs, excluded_inks);
    load_page_resources(*this, ex, *page->as_dict(), index);
    auto chars = ex.extract_chars_from_content(**content);
    if (!chars) return fail(std::move(chars.error()));
    extractors::sort_chars_top_down(*chars);
    return chars;
}

std::optional<std::string> PdfDocument::extract_appearance_text(const Dictionary& annot) const {
    const Object* ap_value = annot.empty() ? nullptr : annot.get("AP");
    if (!ap_value) return std::nullopt;
    Object ap = resolve_or_keep(*ap_value);
    if (ap.is_reference()) return std::nullopt;
    const Dictionary* apd = ap.as_dict();
    if (!apd || apd->empty()) return std::nullopt;
    const auto n_ref = apd->get_reference("N");
    if (!n_ref) return std::nullopt;
    auto normal = load_object(*n_ref);
    if (!normal || !normal->as_dict()) return std::nullopt;
    auto bytes = decode_stream(*normal, n_ref->id, n_ref->gen);
    if (!bytes || !content_may_have_text(*bytes)) return std::nullopt;

    TextExtractor ex;
    const Object* res = normal->as_dict()->get("Resources");
    if (!res) return std::nullopt;
    Object resources = *res;
    if (const auto r = res->as_reference())
        if (auto loaded = load_object(*r)) resources = std::move(*loaded);
    ex.resources = resources;
    ex.document = this;
    (void)ex.load_fonts(resources);
    auto spans = ex.extract_spans_from_content(*bytes);
    if (!spans || spans->empty()) return std::nullopt;
    std::string joined;
    for (size_t i = 0; i < spans->size(); ++i) {
        if (i) joined += ' ';
        joined += (*spans)[i].text;
    }
    if (util::trim_unicode(joined).empty()) return std::nullopt;
    return joined;
}

void PdfDocument::clear_content_caches() const {
    page_content_cache.lock()->clear();
    page_caches.clear();
    font_caches.clear();
    non_form_xobjects.lock()->clear();
    // Profiles are decrypted too: one read without the key was unreadable.
    output_intent_profile.lock()->reset();
    structure_caches.clear();
}

} // namespace pdf_kiln
