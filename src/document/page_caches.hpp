// The document's caches of page content extraction: laid-out spans by page, spans of form
// XObjects by placement, decoded form content, forms known to hold no text, and the marked-
// content ids whose ActualText a page's spans already carry. The document only holds them; the
// page extraction code fills and reads them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cache.hpp"
#include "content/matrix.hpp"
#include "document/lru_cache.hpp"
#include "object.hpp"
#include "object_ref.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace extractors {
struct TextSpan; // text extraction's span record
struct PdfImage; // an image read from an image XObject
} // namespace extractors
namespace pipeline {
struct OrderedSpan; // a span with its reading-order position
} // namespace pipeline

using SharedSpans = std::shared_ptr<const std::vector<extractors::TextSpan>>;

// Where an image is drawn: the CTM at its Do (in the space of the content it is drawn from), its
// box and its rotation.
struct ImagePlacement {
    content::Matrix matrix;
    std::optional<std::array<float, 4>> bbox; // x, y, width, height
    int32_t rotation_degrees = 0;
};

// An image read once and shared by every placement of it.
struct PlacedImage {
    std::shared_ptr<const extractors::PdfImage> image;
    ImagePlacement placement;
};
using SharedPlacedImages = std::shared_ptr<const std::vector<PlacedImage>>;

// Bytes of images the form image cache holds (each image once per form that draws it).
inline constexpr size_t kFormImageCacheBytes = size_t(32) << 20;

// A form XObject walked for its images under one admission filter: a later walk with another
// filter must not get this one's result.
struct FormImageKey {
    ObjectRef form;
    std::array<int64_t, 4> filter{};
    bool operator==(const FormImageKey&) const = default;
};

struct FormImageKeyHash {
    size_t operator()(const FormImageKey& k) const noexcept {
        uint64_t h = util::mix64((uint64_t(k.form.id) << 16) | k.form.gen);
        for (const int64_t v : k.filter) h = util::mix64(h ^ uint64_t(v));
        return size_t(h);
    }
};

// Lines that recur in the top or bottom band of a document's pages (normalised, page numbers
// and dates folded), each with the first page it occurs on.
using RunningTextMap = std::unordered_map<std::string, uint64_t>;

// What the running-text scan of a document has read so far (document/running_text.hpp).
struct RunningTextScan;

// Header keys that recur in the top or bottom band of enough of a document's pages.
using RepeatedHeaderSet = std::unordered_set<std::string>;

// A form XObject at one position: its reference and the CTM at the Do, each component times
// 1000 rounded to an integer.
struct FormSpanKey {
    ObjectRef form;
    std::array<int64_t, 6> ctm{};
    // The span cache only: the fill colour in effect at the placement, which text the form
    // draws without a colour of its own takes on.
    std::array<uint32_t, 3> fill{};
    bool operator==(const FormSpanKey&) const = default;
};

struct FormSpanKeyHash {
    size_t operator()(const FormSpanKey& k) const noexcept {
        uint64_t h = util::mix64((uint64_t(k.form.id) << 16) | k.form.gen);
        for (const int64_t v : k.ctm) h = util::mix64(h ^ uint64_t(v));
        for (const uint32_t v : k.fill) h = util::mix64(h ^ v);
        return size_t(h);
    }
};

// Decoded form content is kept up to this many bytes over the document's life.
inline constexpr uint64_t kFormStreamCacheBudget = 52'428'800;

// The last page put into reading order without structure order or article threads: the
// laid-out spans it was given and the order they came out in. Table detection orders a page's
// spans before its Markdown conversion orders them again; when the conversion hands over the
// same spans, the order is read from here instead of being cut a second time.
struct OrderedSpansMemo {
    uint64_t page = 0;
    SharedSpans input;
    std::shared_ptr<const std::vector<pipeline::OrderedSpan>> output;
};

struct DocumentPageCaches {
    // Laid-out spans of the most recently used pages.
    Guarded<LruCache<uint64_t, SharedSpans, util::IntHash>> page_span_cache{std::in_place, 8};
    // The spans a form produced at one placement; a null list when it produced none.
    Guarded<LruCache<FormSpanKey, SharedSpans, FormSpanKeyHash>> form_span_cache{std::in_place,
                                                                                 1024};
    Guarded<std::unordered_set<ObjectRef, util::RefHash>> text_free_forms;
    // The images a form XObject draws, boxes in the space the form is invoked in; bounded by
    // count and by the bytes of the images.
    Guarded<LruCache<FormImageKey, SharedPlacedImages, FormImageKeyHash>> form_image_cache{
        std::in_place, 1024, kFormImageCacheBytes};
    Guarded<std::unordered_map<ObjectRef, SharedBytes, util::RefHash>> form_stream_cache;
    std::atomic<uint64_t> form_stream_cache_bytes{0};
    Guarded<std::unordered_map<uint64_t, std::unordered_set<uint32_t>, util::IntHash>>
        page_actual_text_mcids;
    // The warnings of the last laid-out extraction of a page, for pages that had any.
    Guarded<std::unordered_map<uint64_t, std::vector<std::string>, util::IntHash>>
        page_text_warnings;
    // The scan for the document's running headers and footers; null until the first page needs
    // it. It reads only as far as the pages asked so far need.
    Guarded<std::shared_ptr<RunningTextScan>> running_texts;
    // The repeated header and footer keys of the Markdown conversion; null until first needed.
    Guarded<std::shared_ptr<const RepeatedHeaderSet>> repeated_headers;
    Guarded<OrderedSpansMemo> ordered_spans_memo;
    // Form placements served from form_span_cache.
    std::atomic<uint64_t> form_span_hits{0};

    // The cached content of a form XObject, or null.
    SharedBytes form_stream(ObjectRef form) {
        auto cache = form_stream_cache.lock();
        const auto it = cache->find(form);
        return it == cache->end() ? nullptr : it->second;
    }

    // Keeps a form's decoded content while the budget allows. The budget is taken with one
    // atomic step, so walks on several threads together never pass it.
    void keep_form_stream(ObjectRef form, SharedBytes bytes) {
        const uint64_t n = bytes ? bytes->size() : 0;
        uint64_t used = form_stream_cache_bytes.load(std::memory_order_relaxed);
        do {
            if (n > kFormStreamCacheBudget || used > kFormStreamCacheBudget - n) return;
        } while (!form_stream_cache_bytes.compare_exchange_weak(used, used + n,
                                                                std::memory_order_relaxed));
        form_stream_cache.lock()->insert_or_assign(form, std::move(bytes));
    }

    // The laid-out spans `held` of page `index` (as the cache gave them) for a caller that will
    // change them. When only the cache and the caller hold them, the page leaves the cache and
    // the caller gets the list itself; otherwise a copy. A later reader of the page lays it out
    // again, with the same answer.
    std::vector<extractors::TextSpan> take_page_spans(uint64_t index, SharedSpans held);

    // Drops everything derived from page and form content: what was read while the document
    // was locked came from streams that could not be decrypted.
    void clear() {
        page_span_cache.lock()->clear();
        form_span_cache.lock()->clear();
        text_free_forms.lock()->clear();
        form_image_cache.lock()->clear();
        form_stream_cache.lock()->clear();
        page_actual_text_mcids.lock()->clear();
        page_text_warnings.lock()->clear();
        running_texts.lock()->reset();
        repeated_headers.lock()->reset();
        form_stream_cache_bytes.store(0, std::memory_order_relaxed);
    }
};

} // namespace pdf_kiln
