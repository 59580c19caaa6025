// The reading-order mapping and Markdown settings derived from the conversion options, and the
// region filters: which spans a caller's rectangles drop or keep.
#include "document/conversion_options.hpp"

#include <cmath>

namespace pdf_kiln {

using extractors::TextSpan;

pipeline::ReadingOrderKind reading_order_kind(ReadingOrderChoice choice) {
    switch (choice) {
    case ReadingOrderChoice::Simple: return pipeline::ReadingOrderKind::Simple;
    case ReadingOrderChoice::XYCut: return pipeline::ReadingOrderKind::XYCut;
    case ReadingOrderChoice::Default:
    case ReadingOrderChoice::StructureTree: break;
    }
    return pipeline::ReadingOrderKind::StructureTree;
}

pipeline::MarkdownOptions markdown_options_from(const ConversionOptions& options) {
    pipeline::MarkdownOptions m;
    m.image_output_dir = options.image_output_dir;
    m.detect_headings = options.detect_headings;
    m.include_images = options.include_images;
    m.bold_blank_spans = options.bold_blank_spans;
    m.preserve_layout = options.preserve_layout;
    m.extract_tables = options.extract_tables;
    m.embed_images = options.embed_images;
    m.include_form_fields = options.include_form_fields;
    m.fix_hyphenation = true;
    m.reading_order = reading_order_kind(options.reading_order);
    return m;
}

namespace {

// Strict on every side, so boxes that only touch do not intersect; any NaN gives false.
bool intersects(const TextSpan& s, const PageRect& r) {
    return s.x < r.x + r.width && s.x + s.width > r.x && s.y < r.y + r.height &&
           s.y + s.height > r.y;
}

bool inside(const TextSpan& s, const PageRect& r) {
    return s.x >= r.x && s.x + s.width <= r.x + r.width && s.y >= r.y &&
           s.y + s.height <= r.y + r.height;
}

// The share of the span's area that lies in the rectangle; a span without a positive area
// counts as wholly covered once it meets the rectangle at all.
float covered_fraction(const TextSpan& s, const PageRect& r) {
    if (!intersects(s, r)) return 0.0f;
    const float area = s.width * s.height;
    if (!(area > 0.0f)) return 1.0f;
    // fmin and fmax take the other operand where one is NaN.
    const float w = std::fabs(std::fmin(s.x + s.width, r.x + r.width) - std::fmax(s.x, r.x));
    const float h = std::fabs(std::fmin(s.y + s.height, r.y + r.height) - std::fmax(s.y, r.y));
    return w * h / area;
}

} // namespace

bool span_matches_region(const TextSpan& span, const PageRect& rect, const RegionMatch& match) {
    switch (match.kind) {
    case RegionMatch::Kind::Intersects: return intersects(span, rect);
    case RegionMatch::Kind::Inside: return inside(span, rect);
    case RegionMatch::Kind::Overlap: return match.threshold <= covered_fraction(span, rect);
    }
    return false;
}

std::vector<TextSpan> exclude_spans_in_regions(std::vector<TextSpan> spans,
                                               const ConversionOptions& options) {
    std::erase_if(spans, [&](const TextSpan& s) {
        for (const PageRect& r : options.exclude_regions)
            if (span_matches_region(s, r, options.exclude_match)) return true;
        return false;
    });
    return spans;
}

std::vector<TextSpan> keep_spans_in_region(std::vector<TextSpan> spans,
                                           const ConversionOptions& options) {
    if (!options.include_region) return spans;
    const auto& [rect, match] = *options.include_region;
    std::erase_if(spans, [&](const TextSpan& s) { return !span_matches_region(s, rect, match); });
    return spans;
}

std::vector<TextSpan> filter_spans_by_regions(std::vector<TextSpan> spans,
                                              const ConversionOptions& options) {
    if (!options.exclude_regions.empty())
        spans = exclude_spans_in_regions(std::move(spans), options);
    if (options.include_region) spans = keep_spans_in_region(std::move(spans), options);
    return spans;
}

} // namespace pdf_kiln
