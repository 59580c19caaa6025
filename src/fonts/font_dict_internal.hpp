// Pieces of the font-record construction shared by its source files (not a public interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document/document.hpp"
#include "fonts/font_dict.hpp"

namespace pdf_kiln::fonts::detail {

inline constexpr std::string_view kFontDictTarget = "pdf_kiln::fonts::font_dict";

// File-controlled text as log lines show it: at most 64 bytes, cut at a character boundary
// and marked with the full length, so no log line carries a document's text wholesale.
std::string log_preview(std::string_view text);
// An object's debug text, cut the same way.
std::string object_preview(const Object& object);

inline bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != s.npos; }

// ASCII letters in lower case; other bytes unchanged (font names are compared this way).
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Loads a referenced object; a missing or free object (Null) counts as a failed load.
Result<Object> load_ref(const PdfDocument& doc, ObjectRef ref);
// A Reference is loaded (a failed load gives nothing); anything else is returned as it is.
std::optional<Object> resolve_once(const PdfDocument& doc, const Object& object);

// Ligature characters U+FB00-U+FB06 as their letters.
std::optional<std::string> ligature_expansion(char32_t c);

// The /Encoding step.
struct EncodingResult {
    FontEncoding encoding = FontEncoding::standard("StandardEncoding");
    std::map<uint8_t, std::string> code_strings;
    DifferencesNames differences_names;
    bool vertical = false;
};
Result<EncodingResult> read_font_encoding(const Dictionary& font, const PdfDocument& doc,
                                          std::string_view base_font, std::optional<int32_t> flags,
                                          const std::optional<CodeCharMap>& builtin);

// The font's own descriptor program.
struct ProgramResult {
    SharedBytes program;
    bool is_truetype = false;
    bool is_cff = false; // a /FontFile3 program (bare CFF, wrapped, or OpenType)
    bool has_font_file = false;
};
ProgramResult load_descriptor_program(const Dictionary& descriptor, const PdfDocument& doc,
                                      std::string_view base_font);

// The composite-font steps; fill the CID fields of `font` and return what the record needs of
// the descendant.
struct DescendantResult {
    SharedBytes program;
    bool has_font_file = false;
    std::optional<float> ascent;
    std::optional<float> descent;
};
DescendantResult read_descendant_font(FontInfo& font, const Dictionary& dict,
                                      const PdfDocument& doc);
// The CJK substitution flag.
void decide_cjk_collection(FontInfo& font, bool has_font_file);

} // namespace pdf_kiln::fonts::detail
