#include "converters/office_font_family.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace pdf_kiln::converters {

namespace {

// Families by their folded names (ASCII letters and digits, lower case): the standard PDF faces,
// and the URW and TeX Gyre clones that stand in for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kFamilies{{
    {"times", "Times New Roman"},
    {"timesnewroman", "Times New Roman"},
    {"nimbusromno9l", "Times New Roman"},
    {"nimbusroman", "Times New Roman"},
    {"texgyretermes", "Times New Roman"},
    {"helvetica", "Arial"},
    {"arial", "Arial"},
    {"nimbussanl", "Arial"},
    {"nimbussans", "Arial"},
    {"texgyreheros", "Arial"},
    {"helveticanarrow", "Arial Narrow"},
    {"arialnarrow", "Arial Narrow"},
    {"nimbussansnarrow", "Arial Narrow"},
    {"courier", "Courier New"},
    {"couriernew", "Courier New"},
    {"nimbusmonl", "Courier New"},
    {"nimbusmono", "Courier New"},
    {"nimbusmonops", "Courier New"},
    {"texgyrecursor", "Courier New"},
    {"symbol", "Symbol"},
    {"standardsymbolsps", "Symbol"},
    {"standardsyml", "Symbol"},
    {"zapfdingbats", "ZapfDingbats"},
    {"itczapfdingbats", "ZapfDingbats"},
    {"dingbats", "ZapfDingbats"},
    {"d050000l", "ZapfDingbats"},
    {"zapfdingbatsitc", "ZapfDingbats"},
}};

// Endings that name a style or the maker's edition, not the family ("Times-BoldItalic",
// "Arial-BoldMT", "NimbusRomNo9L-ReguItal").
constexpr std::array<std::string_view, 14> kStyleEndings{
    "regular", "roman", "normal", "book", "medium", "bold", "italic",
    "oblique", "regu",  "medi",   "ital", "mt",     "ps",   "it",
};

std::optional<std::string_view> family_of_folded(std::string_view folded) {
    for (const auto& [key, family] : kFamilies)
        if (key == folded) return family;
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> standard_office_family(std::string_view font_name) {
    if (const size_t plus = font_name.find('+'); plus != std::string_view::npos)
        font_name.remove_prefix(plus + 1);
    // Long names are never one of these; the bound keeps the folding cheap on hostile names.
    if (font_name.empty() || font_name.size() > 64) return std::nullopt;
    std::string folded;
    for (const char c : font_name) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (c >= 'A' && c <= 'Z')
            folded += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded += c;
    }
    // The family first, then ever shorter names without a style ending: "timesnewroman" is a
    // family before "roman" is an ending.
    while (!folded.empty()) {
        if (const auto family = family_of_folded(folded)) return family;
        const auto ending =
            std::find_if(kStyleEndings.begin(), kStyleEndings.end(), [&](std::string_view e) {
                return folded.size() > e.size() && folded.ends_with(e);
            });
        if (ending == kStyleEndings.end()) return std::nullopt;
        folded.resize(folded.size() - ending->size());
    }
    return std::nullopt;
}

bool office_run_bold(std::string_view font_name, uint16_t span_weight) {
    if (const size_t plus = font_name.find('+'); plus != std::string_view::npos)
        font_name.remove_prefix(plus + 1);
    std::string lower;
    for (const char c : font_name.substr(0, 128))
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("bold") || has("black") || has("heavy")) return true;
    for (const std::string_view regular :
         {"roman", "regular", "regu", "book", "normal", "medium", "light", "thin"})
        if (has(regular)) return false;
    return span_weight >= 600;
}

bool office_span_bold(const extractors::TextSpan& span, const PageFontNames& names) {
    const auto it = names.find(span.font_name);
    return office_run_bold(it != names.end() ? std::string_view(it->second) : span.font_name,
                           span.font_weight);
}

std::string office_run_family(std::string name) {
    if (const auto family = standard_office_family(name)) return std::string(*family);
    return name;
}

} // namespace pdf_kiln::converters
