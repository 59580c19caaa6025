// Default-appearance strings of form fields: reading the font, size and colour a /DA string
// asks for, finding the font resource it names, and writing text as a literal string for a
// WinAnsi-encoded font. Shared by appearance generation in the renderer and by flattening.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "document/annotations.hpp"
#include "document/document.hpp"
#include "object.hpp"

namespace pdf_kiln {

struct DefaultAppearance {
    std::string font_name = "/Helv"; // the resource name with its leading slash
    float font_size = 0;             // 0: automatic
    std::array<float, 3> color{0, 0, 0};
};

// What appearance generation takes from the catalog's /AcroForm: its /DA string and its /DR
// font dictionary. Read once and handed to the functions below by a caller that generates
// many appearances: taking the catalog copies a large form's whole field list each time.
struct FormDefaults {
    std::optional<std::string> da;
    std::optional<Dictionary> dr_fonts;
};
FormDefaults read_form_defaults(const PdfDocument& doc);

// The widget's own /DA when it is a string, else the catalog's /AcroForm /DA (from `defaults`
// when given), else nothing.
std::optional<std::string> field_default_appearance(const PdfDocument& doc,
                                                    const Annotation& annotation,
                                                    const FormDefaults* defaults = nullptr);

// Reads `/Name size Tf`, `g` and `rg` out of a /DA string (later colours replace earlier ones;
// `k` is not read).
DefaultAppearance parse_default_appearance(std::string_view da);

// << /Font << /name font >> >> for a font resource name (with or without its slash): the
// /AcroForm /DR font of that name when it is a simple Type 1 font without /FontDescriptor,
// else a WinAnsi Helvetica.
Object resolve_dr_font(const PdfDocument& doc, std::string_view font_name,
                       const FormDefaults* defaults = nullptr);

// The one-byte code a character is written as in such a literal string: its WinAnsi code, a
// mathematical letter or digit taken as the plain one it folds to, else '?'.
uint8_t literal_string_code(char32_t c);

// The body of a literal string (no parentheses) of UTF-8 `text` for a WinAnsi-encoded font:
// printable ASCII as is with ( ) \ escaped, LF and CR as \n and \r, every other WinAnsi
// character as an octal escape, characters WinAnsi lacks as '?'.
std::string encode_pdf_literal_string(std::string_view text);

} // namespace pdf_kiln
