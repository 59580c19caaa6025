// The advance widths of the faces that stand in for a font that has neither a program nor
// /Widths: the renderer draws such a font with an installed substitute, and text extraction
// and rendering both space its glyphs by that face's widths instead of a flat default. The
// widths are data generated at build time from the Liberation faces, which are metric
// compatible with Arial, Helvetica, Times New Roman and Courier New, and from URW's Dingbats.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::fonts {

// Which substitute a font name gets.
enum class SubstituteFace : uint8_t {
    None,
    LiberationSans,
    LiberationSerif,
    LiberationMono,
    Dingbats, // URW D050000L, addressed by one-byte code
};

struct SubstituteChoice {
    SubstituteFace face = SubstituteFace::None;
    bool bold = false;
    bool italic = false;
};

// The substitute of a base font name (a subset tag ignored): Arial and Helvetica names take
// Liberation Sans, Times names Liberation Serif, Courier names Liberation Mono, ZapfDingbats
// and Dingbats names URW Dingbats; bold and italic from the name. Any other name: none.
SubstituteChoice substitute_for(std::string_view base_font);

// The width (thousandths of the em) of a character in a Liberation substitute, or of a code
// in the Dingbats one; nothing when the face lacks it.
std::optional<float> substitute_char_width(const SubstituteChoice& choice, char32_t c);
std::optional<float> substitute_code_width(const SubstituteChoice& choice, uint8_t code);

} // namespace pdf_kiln::fonts
