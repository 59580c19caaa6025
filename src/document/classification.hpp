// Page and document classification: whether a page's text can be taken from its text layer or
// the page is an image of text that needs recognition. A page is measured by a fixed set of
// signals and judged by a fixed decision table; a document is the sum of its pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace pdf_kiln {

class PdfDocument;

enum class PageKind : uint8_t { TextLayer = 0, Scanned = 1, ImageText = 2, Mixed = 3, Empty = 4 };

enum class ClassificationReason : uint8_t {
    Ok = 0,
    NativeTextHighConfidence = 1,
    NoTextLayerPresent = 2,
    TextLayerBelowThreshold = 3,
    GlyphMappingMissing = 4,
    EncryptedNoExtractPermission = 5,
    ImageTableReconstructed = 6,
    ImageTableNoStructure = 7,
    ChartNotTranscribed = 8,
    OcrRequestedButUnavailable = 9,
    OcrLowConfidenceFallback = 10,
    Empty = 11,
};

// The codec class of a page's images; None when the page has none.
enum class ImageCodec : uint8_t { None = 0, Ccitt = 1, Jbig2 = 2, Dct = 3, Other = 4 };

// What the producer and creator of the document hint at.
enum class ProducerPrior : uint8_t { Scanner = 0, Authoring = 1, Unknown = 2 };

enum class DocumentSummary : uint8_t { MostlyText = 0, MostlyScanned = 1, Mixed = 2, Empty = 3 };

struct PageSignals {
    uint64_t text_glyph_count = 0;
    float text_area_ratio = 0;
    float image_area_ratio = 0;
    ImageCodec codec = ImageCodec::None;
    float invisible_text_ratio = 0;
    float garbled_ratio = 0;
    float fragmented_word_ratio = 0;
    float consecutive_repeat_ratio = 0;
    float vector_path_density = 0;
    bool has_reliable_structure = false;
    ProducerPrior producer_prior = ProducerPrior::Unknown;
    bool page_is_empty = false;
};

struct PageClassification {
    uint64_t page = 0;
    PageKind kind = PageKind::Empty;
    float confidence = 0;
    ClassificationReason reason = ClassificationReason::Empty;
    PageSignals signals;
};

struct DocumentClassification {
    std::vector<PageKind> pages;
    std::vector<uint64_t> pages_needing_ocr;
    DocumentSummary summary = DocumentSummary::Empty;
};

// The verdict of the decision table over measured signals, before the text-quality override.
struct PageVerdict {
    PageKind kind = PageKind::Empty;
    ClassificationReason reason = ClassificationReason::Empty;
    float confidence = 0;
};
// `word_lengths_count`: false for a page whose text is mostly in scripts of short words
// (Korean, Arabic, Chinese...), where a high share of short words is no sign of a broken text
// layer.
PageVerdict decide_page_kind(const PageSignals& signals, bool word_lengths_count = true);

// The text-quality test that can overturn a text-layer verdict: GlyphMappingMissing or
// TextLayerBelowThreshold, or nothing when the text looks like real text.
std::optional<ClassificationReason> assess_text_quality(std::string_view text);

// The producer prior of a "producer creator" text.
ProducerPrior producer_prior_of(std::string_view producer_and_creator);

DocumentSummary summarize_page_kinds(std::span<const PageKind> kinds);

// Whether a page's text layer is usable or the page is an image needing recognition. Fails with
// EncryptedPdf for a locked document and with the page lookup's error; every other missing
// piece only weakens a signal.
Result<PageClassification> classify_page(const PdfDocument& doc, uint64_t index);
// Every page classified and summed up; EncryptedPdf for a locked document, whose pages are not
// taken for empty ones.
Result<DocumentClassification> classify_document(const PdfDocument& doc);

// A 32-bit float as the debug texts write it: the shortest text that reads back the same, with
// ".0" on whole numbers and exponent form for magnitudes below 0.0001 (5e-5).
std::string debug_float(float value);

// The debug texts the classification operations answer with.
std::string debug_text(const PageSignals& signals);
std::string debug_text(const PageClassification& classification);
std::string debug_text(const DocumentClassification& classification);

} // namespace pdf_kiln
