// The six office formats and how a path or a name selects one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace office_kiln {

// The three package formats first, then their compound-file siblings, in the same order.
enum class DocumentFormat : uint8_t { Docx, Xlsx, Pptx, Doc, Xls, Ppt };

// "docx", "xlsx", … : the name the format has as an extension (static text).
std::string_view format_name(DocumentFormat f);
// "Docx", "Xlsx", … : the name in log lines and error texts.
std::string_view format_debug_name(DocumentFormat f);
// "Some(Docx)" or "None".
std::string optional_format_debug(std::optional<DocumentFormat> f);

// The format named by an extension or a format name, ASCII case ignored; nothing for any other
// text (a leading dot or blanks included).
std::optional<DocumentFormat> format_from_extension(std::string_view ext);

// The package format that a macro-enabled, template or slide-show variant of a package format
// belongs to, by its extension ("docm", "dotx", "xlsm", "xltm", "pptm", "ppsx", …), ASCII case
// ignored; nothing for any other text. These are the same packages: only the content type of
// the main part tells them apart, and macros are never run.
std::optional<DocumentFormat> package_variant_format(std::string_view ext);
// The package format whose main part has `content_type`: the document, macro-enabled, template
// and slide-show variants of each; nothing for any other type (binary workbooks included).
std::optional<DocumentFormat> format_from_main_content_type(std::string_view content_type);

// The package format and its compound-file sibling.
DocumentFormat sibling_format(DocumentFormat f);
bool is_package_format(DocumentFormat f);

// The extension of a path: the text after the last "." of its last normal component (trailing
// separators and "." components ignored). Nothing when the path ends in "..", when that
// component has no ".", or when its only "." is its first character; a component ending in "."
// has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

} // namespace office_kiln

template <> struct fmt::formatter<office_kiln::DocumentFormat> : fmt::formatter<std::string_view> {
    auto format(office_kiln::DocumentFormat f, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(office_kiln::format_debug_name(f), ctx);
    }
};
