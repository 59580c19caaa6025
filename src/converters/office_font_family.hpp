// The font family an office run names for a PDF font. The standard PDF fonts and their common
// aliases ("Times-Roman", "Helvetica-Bold", "ArialMT", "NimbusRomNo9L-Regu") are names office
// applications do not know: they would lay the text out in a default face, usually wider, so
// that positioned lines wrap. They are named by the families every office application knows
// (Times New Roman, Arial, Courier New…), for which LibreOffice substitutes its metric-compatible
// Liberation faces; weight and slant stay run properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converters/ir_paragraph.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// The office family for a standard PDF font name or one of its aliases (a subset tag, a style
// suffix after "-" or ",", and "MT" or "PS" endings are ignored); nothing for any other name.
std::optional<std::string_view> standard_office_family(std::string_view font_name);

// Whether a run in the font `font_name` (a base font name or font key) is bold. A name that
// states its weight decides: "Arial-BoldMT" is bold, "Times-Roman" and "NimbusSanL-Regu" are
// not, whatever weight the extractor guessed from the font descriptor's stem width (Ghostscript
// gives Times-Roman a StemV of 129, which reads as bold). Otherwise `span_weight` decides
// (bold from 600).
bool office_run_bold(std::string_view font_name, uint16_t span_weight);
// The same for a span, named by the page map's key for its font when there is one.
bool office_span_bold(const extractors::TextSpan& span, const PageFontNames& names);

// The family a run names for the font `name` (a base font name or font key): its standard
// office family when it has one, else `name` itself. The standard faces go by that family even
// when the PDF embeds a subset of them: readers lay text out in the metric-compatible face
// reliably, whereas LibreOffice ignores such subsets and falls back to a wider default.
std::string office_run_family(std::string name);

} // namespace pdf_kiln::converters
