// The font family an office run names for a PDF font. The standard PDF fonts and their common
// aliases ("Times-Roman", "Helvetica-Bold", "ArialMT", "NimbusRomNo9L-Regu") are names office
// applications do not know: they would lay the text out in a default face, usually wider, so
// that positioned lines wrap. They are named by the families every office application knows
// (Times New Roman, Arial, Courier New…), for which LibreOffice substitutes its metric-compatible
// Liberation faces; weight and slant stay run properties.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pdf_kiln::converters {

// The font keys whose programs the package carries: a run naming one of them keeps that name,
// so that readers lay it out with the very program the PDF used.
using CarriedFonts = std::set<std::string, std::less<>>;

// The office family for a standard PDF font name or one of its aliases (a subset tag, a style
// suffix after "-" or ",", and "MT" or "PS" endings are ignored); nothing for any other name.
std::optional<std::string_view> standard_office_family(std::string_view font_name);

// The family a run names for the font key `name`: the standard family when there is one and the
// package carries no program under `name`, else `name` itself.
std::string office_run_family(std::string name, const CarriedFonts& carried);

} // namespace pdf_kiln::converters
