// Printed music: on a page set with a music font, the staff systems (five or more thin rules
// close together) as rectangles, so the layouts can drop the glyphs inside and place a picture
// of the engraving instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "converters/form_xobject_finder.hpp"
#include "converters/ir_paragraph.hpp"
#include "converters/page_frame.hpp"
#include "document/document.hpp"
#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// A font name (any case, subset tag allowed) of a known music font.
bool is_music_font_name(std::string_view name);
// Whether a span of the page is set in a music font, by the page map's key or its own name.
bool page_uses_music_font(std::span<const extractors::TextSpan> spans, const PageFontNames& names);

// The staff systems among the paths (boxes in the displayed frame): runs of at least five rules
// at most 1 high and over 50 wide, each within 6 of the one below, at most 25 from first to
// last and sharing some horizontal extent, padded by 25 above and below, sorted upwards and
// merged where they come within 5 of each other.
std::vector<RegionRect> staff_regions(std::span<const extractors::VectorPath> paths);

// The music regions of a page whose spans (as extracted, displayed frame) are `spans` and
// whose font map is `names`; empty unless the page uses a music font. Never fails.
std::vector<RegionRect> find_music_regions(const PdfDocument& doc, uint64_t page,
                                           const PageFrame& frame,
                                           std::span<const extractors::TextSpan> spans,
                                           const PageFontNames& names);

} // namespace pdf_kiln::converters
