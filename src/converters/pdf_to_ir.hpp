// An opened PDF rebuilt as a flowing office document: one IR section per page with the page's
// size, its pictures floating where they stood (drawings rasterised into pictures), headings by
// font size, paragraphs, rules as thematic breaks, large gaps as spacing, centred lines, a
// two-column layout where the page has one, and the document information as metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "converters/ir_paragraph.hpp"
#include "converters/page_frame.hpp"
#include "document/document.hpp"
#include "error.hpp"
#include "ir.hpp"

namespace pdf_kiln::converters {

// The target family, recorded only in the metadata.
using OfficeTarget = office_kiln::DocumentFormat;

// A picture ready for the IR: sizes and position in EMU, measured from the displayed page's
// left and top edges.
struct PlacedImage {
    uint64_t width_emu = 0;
    uint64_t height_emu = 0;
    int64_t x_emu = 0;
    int64_t y_emu = 0;
    Bytes png;
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;
    // Text of the page lies over the picture: it goes behind the text rather than pushing the
    // text away (a page picture with the page's words drawn over it).
    bool behind_text = false;
};

Result<office_kiln::DocumentIR> pdf_to_ir(const PdfDocument& doc, OfficeTarget target,
                                          const PdfToIrOptions& options);

office_kiln::Element placed_image_to_element(const PlacedImage& image);

// A picture at `rect` (displayed frame, page `page_height` high) as a placed image.
PlacedImage place_image(const PageRect& rect, float page_height, Bytes png);

// ---- Steps of one page, exposed for tests -------------------------------------------------

// Spans and characters carried into the displayed frame of the page.
void spans_to_display_frame(std::vector<extractors::TextSpan>& spans, const PageFrame& frame);
void chars_to_display_frame(std::vector<extractors::TextChar>& chars, const PageFrame& frame);
// Drops spans lying within 5 points of a rotated character when at least three quarters of the
// page's characters are upright.
void drop_rotated_text(std::vector<extractors::TextSpan>& spans,
                       std::span<const extractors::TextChar> chars);
// Drops pagination, page and background artifacts, and small text in the top and bottom 5 %.
void drop_artifacts_and_margins(std::vector<extractors::TextSpan>& spans, float page_height);
// The vertical centres of the horizontal rules among the page's paths, top first.
std::vector<float> rule_positions(std::span<const extractors::VectorPath> paths,
                                  const PageFrame& frame);

// The elements of one page's text: paragraphs with their thematic breaks, spacing and centred
// lines split off.
office_kiln::Elements assemble_blocks(std::span<const IrParagraphLines> paragraphs,
                                      std::span<const float> rules, const PdfToIrOptions& options,
                                      const TextColorCounts& colors,
                                      const PageFontNames& font_names, float body_size,
                                      float page_width, const SpanFontPieces* pieces = nullptr);

// A PDF date ("D:YYYYMMDDHHmmSS+HH'mm'", later parts optional) as W3CDTF text; nothing when
// it is not a date.
std::optional<std::string> pdf_date_to_w3cdtf(std::string_view date);

// The document information as IR metadata; fields absent when it cannot be read.
office_kiln::IrMetadata read_ir_metadata(const PdfDocument& doc, OfficeTarget target);

} // namespace pdf_kiln::converters
