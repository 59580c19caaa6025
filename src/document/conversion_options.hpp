// The options of the page conversions (plain text, Markdown, HTML), made with their defaults for
// every request and passed read-only down the page-text stages; the Markdown options derived
// from them; and the region filters that restrict a page to part of its area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/markdown_options.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln {

using pipeline::PageRect;

// How a span's box is tested against a rectangle.
struct RegionMatch {
    enum class Kind : uint8_t {
        Intersects = 0, // the interiors meet (touching edges do not)
        Inside = 1,     // the box lies within the rectangle, edges included
        Overlap = 2,    // at least `threshold` of the span's area lies in the rectangle
    };
    Kind kind = Kind::Intersects;
    float threshold = 0; // Overlap only: a fraction of the span's area

    static RegionMatch intersects() { return {}; }
    static RegionMatch inside() { return {Kind::Inside, 0}; }
    static RegionMatch overlap(float t) { return {Kind::Overlap, t}; }
};

// The caller's choice of reading order. Default and StructureTree both read tagged pages in
// structure order and others by XY-cut.
enum class ReadingOrderChoice : uint8_t {
    Simple = 0,
    XYCut = 1,
    Default = 2,
    StructureTree = 3,
};

// Images larger than this many pixels are left out of a page's image listing unless the caller
// names another bound.
inline constexpr size_t kDefaultMaxImagePixels = 16'000'000;

struct ConversionOptions {
    std::optional<size_t> max_image_pixels; // absent: kDefaultMaxImagePixels
    std::vector<PageRect> exclude_regions;
    RegionMatch exclude_match;
    std::optional<std::pair<PageRect, RegionMatch>> include_region;
    std::optional<std::string> image_output_dir;
    ReadingOrderChoice reading_order = ReadingOrderChoice::Default;
    std::optional<structure::TableDetectionConfig> table_detection;
    bool preserve_layout = false;
    bool detect_headings = true;
    bool extract_tables = true;
    bool include_images = false;
    bool embed_images = true;
    bool strip_repeated_headers = false;
    bool bold_blank_spans = false;
    // Plain text only: the ligatures U+FB00 to U+FB04 are written out as their letters.
    bool expand_ligatures = false;
    bool include_form_fields = true;
    bool ocr_placeholder = true;
};

// The strategy a reading-order choice asks for.
pipeline::ReadingOrderKind reading_order_kind(ReadingOrderChoice choice);

// The Markdown and pipeline settings of a page conversion, copied from the options.
pipeline::MarkdownOptions markdown_options_from(const ConversionOptions& options);

// Whether a span's box matches a rectangle under a match kind.
bool span_matches_region(const extractors::TextSpan& span, const PageRect& rect,
                         const RegionMatch& match);

// The spans that match none of the options' exclusion rectangles, in their order.
std::vector<extractors::TextSpan> exclude_spans_in_regions(std::vector<extractors::TextSpan> spans,
                                                           const ConversionOptions& options);
// The spans that match the options' inclusion rectangle, in their order.
std::vector<extractors::TextSpan> keep_spans_in_region(std::vector<extractors::TextSpan> spans,
                                                       const ConversionOptions& options);
// The spans that the options' regions keep, in their order; all of them when no region is named.
std::vector<extractors::TextSpan> filter_spans_by_regions(std::vector<extractors::TextSpan> spans,
                                                          const ConversionOptions& options);

} // namespace pdf_kiln
