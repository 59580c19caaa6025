// The pieces of the PDF/A font step that tests look at: the substitute families tried for a
// font name, and the widths a simple font gets from the face that stands in for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {
class DocumentEditor;
class PdfDocument;
} // namespace pdf_kiln

namespace pdf_kiln::compliance {

struct FontCandidate {
    std::string family;
    uint16_t weight = 400;
    bool italic = false;
    bool operator==(const FontCandidate&) const = default;
};

// The name after a subset prefix of capitals and "+", or the name itself.
std::string strip_subset_prefix(std::string_view name);

// The families tried for a font name, in order: the standard-font table's two families, the
// stripped name, the part before its first hyphen and, for a name outside the table that calls
// an Arial, Times or Courier face by its maker's name, the Liberation family of its metrics.
std::vector<FontCandidate> font_candidates(std::string_view searched);

// Widths (thousandths of the em) of the codes of a simple font, drawn from `program_file`
// through the font's encoding; `first_char` and `last_char` get the range.
std::optional<std::vector<float>> face_widths(ByteView program_file, const Dictionary& font,
                                              const PdfDocument& doc, int32_t& first_char,
                                              int32_t& last_char);

// A descriptor with fixed metrics pointing at the font file under `file_key`.
Result<uint32_t> build_fallback_font_descriptor(DocumentEditor& editor, const Dictionary& font,
                                                std::string_view file_key, uint32_t file,
                                                bool symbolic);

} // namespace pdf_kiln::compliance
