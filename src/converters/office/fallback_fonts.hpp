// Fonts for text the standard fonts cannot show: a general Unicode font for anything outside
// WinAnsiEncoding and a CJK font, each read once per process from fixed system paths.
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

// The first candidate file that yields at least one byte; for the caches and their tests.
std::optional<std::vector<uint8_t>> read_first_font_file(const std::vector<std::string>& paths);

} // namespace pdf_kiln::converters
