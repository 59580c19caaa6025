// Fonts for text the standard fonts cannot show: a general Unicode font for anything outside
// WinAnsiEncoding and a CJK font, each read once per process from fixed system paths, and
// installed faces for the scripts those two lack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/opc_writer.hpp"
#include "ir.hpp"

namespace pdf_kiln::converters {

inline constexpr std::string_view kUnicodeFallbackName = "Embra-UnicodeFallback";
inline constexpr std::string_view kCjkFallbackName = "Embra-UnicodeFallback-CJK";
// Installed faces found for scripts the fonts above lack are registered under this name and a
// number from 1.
inline constexpr std::string_view kScriptFallbackPrefix = "Embra-ScriptFallback-";

// A character at or above U+0100 that WinAnsiEncoding does not map.
bool text_needs_unicode_fallback(std::string_view text);
// A character of the CJK, kana, Yi, Hangul syllable or full-width blocks.
bool text_has_cjk(std::string_view text);

// Whether the text of headings, paragraphs, table cells, list items and text boxes needs the
// font (notes, code, images and metadata are not looked at).
bool ir_needs_unicode_fallback(const office_kiln::Elements& elements);
bool ir_needs_cjk(const office_kiln::Elements& elements);

// Appends the font to `fonts` when the document needs it and it is installed; returns its name
// then (also when `fonts` already holds a font of that name), else nothing.
std::optional<std::string>
register_unicode_fallback_font(const office_kiln::DocumentIR& ir,
                               std::vector<office_kiln::core::EmbeddedFont>& fonts);
std::optional<std::string>
register_cjk_fallback_font(const office_kiln::DocumentIR& ir,
                           std::vector<office_kiln::core::EmbeddedFont>& fonts);

// For the characters of the document's text (headings, paragraphs, cells, list items, text
// boxes, notes, headers and footers) that WinAnsiEncoding cannot show and that no font of
// `fonts` draws (Thai or Devanagari beside a general face that has neither), installed faces
// that draw them, found by what they draw rather than by file name, are appended under
// kScriptFallbackPrefix names: a run set in any registered font draws those characters from
// them. When `fonts` holds no general fallback face, the first face found is appended under its
// name instead. Returns the names appended.
std::vector<std::string>
register_script_fallback_fonts(const office_kiln::DocumentIR& ir,
                               std::vector<office_kiln::core::EmbeddedFont>& fonts);

// The faces the three calls above register for a document whose text is `texts`: for text
// laid out without an office document of its own (a builder's pages and form fields).
std::vector<office_kiln::core::EmbeddedFont>
fallback_fonts_for_texts(const std::vector<std::string_view>& texts);

// The first candidate file that yields at least one byte; for the caches and their tests.
std::optional<std::vector<uint8_t>> read_first_font_file(const std::vector<std::string>& paths);

} // namespace pdf_kiln::converters
