/*
 * Reads the default appearance and fonts that an interactive form supplies for its fields, and
 * prepares the pieces needed to draw field text. A widget's own /DA string comes before the
 * form's; its parsed font name is then looked up among the form's /DR fonts to build a resource
 * dictionary, with Helvetica as the fallback. Text is written as the body of a PDF literal string
 * in WinAnsi codes. Functions that take a FormDefaults pointer read the form themselves when it is
 * null, so a caller with many fields can read it once and pass it along.
 */
#include "form_regen.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "rendering/utf8.hpp"
#include "util/utf8.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln {

namespace {

// Follows one reference and yields an owned object; a direct value is copied. Null input and a
// failed load both give nothing, so lookups can be chained without separate checks.
std::optional<Object> resolved(const PdfDocument& doc, const Object* value) {
    if (!value) return std::nullopt;
    if (auto r = value->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return *value;
}

// The catalog's /AcroForm dictionary, when there is one.
std::optional<Object> acro_form(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog || !catalog->as_dict()) return std::nullopt;
    auto form = resolved(doc, catalog->as_dict()->get("AcroForm"));
    if (!form || !form->as_dict()) return std::nullopt;
    return form;
}

// Accepts a token only if it is a number from start to end: "-.5" gives -0.5, while "12pt" is
// refused because parsing stops before its end. The plus sign is skipped by hand since from_chars
// does not take one.
std::optional<float> number_token(std::string_view t) {
    double v = 0;
    const char* first = t.data();
    if (!t.empty() && t.front() == '+') ++first;
    // Plain decimal numbers only: from_chars would also take "inf" and "nan".
    const size_t digits_at = static_cast<size_t>(first - t.data()) +
                             (first < t.data() + t.size() && *first == '-' ? 1 : 0);
    if (digits_at >= t.size() ||
        !((t[digits_at] >= '0' && t[digits_at] <= '9') || t[digits_at] == '.'))
        return std::nullopt;
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return static_cast<float>(v);
}

Object helvetica() {
    Dictionary d;
    d.insert("Type", Object::name("Font"));
    d.insert("Subtype", Object::name("Type1"));
    d.insert("BaseFont", Object::name("Helvetica"));
    d.insert("Encoding", Object::name("WinAnsiEncoding"));
    return Object::dictionary(std::move(d));
}

} // namespace

FormDefaults read_form_defaults(const PdfDocument& doc) {
    FormDefaults out;
    auto form = acro_form(doc);
    if (!form) return out;
    // The form's /DA counts only as a string held in it, as the widget's own does.
    if (const Object* da = form->as_dict()->get("DA"))
        if (const Bytes* s = da->as_string()) out.da = util::utf8_lossy(*s);
    if (auto dr = resolved(doc, form->as_dict()->get("DR")); dr && dr->as_dict())
        if (auto fonts = resolved(doc, dr->as_dict()->get("Font")); fonts && fonts->as_dict())
            out.dr_fonts = *fonts->as_dict();
    return out;
}

std::optional<std::string> field_default_appearance(const PdfDocument& doc,
                                                    const Annotation& annotation,
                                                    const FormDefaults* defaults) {
    // A /DA here that is not a direct string is passed over, and the form's value is used as if
    // the widget had none.
    if (annotation.dictionary)
        if (const Object* da = annotation.dictionary->get("DA"))
            if (const Bytes* s = da->as_string()) return util::utf8_lossy(*s);
    if (defaults) return defaults->da;
    return read_form_defaults(doc).da;
}

// Operands come before their operator, so each operator looks back at the tokens preceding it.
// "/Helv 12 Tf 0 0 1 rg" sets the name to "/Helv", slash included, the size to 12 and the colour
// to {0, 0, 1}. When an operator is repeated the last valid one wins, and operators not handled
// here change nothing.
DefaultAppearance parse_default_appearance(std::string_view da) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
    };
    while (i < da.size()) {
        while (i < da.size() && space(da[i])) ++i;
        const size_t start = i;
        while (i < da.size() && !space(da[i])) ++i;
        if (i > start) tokens.push_back(da.substr(start, i - start));
    }
    DefaultAppearance out;
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k] == "Tf" && k >= 2) {
            // Name and size are taken independently: an unreadable size leaves the earlier size in
            // place but still accepts the name.
            if (tokens[k - 2].starts_with('/')) out.font_name = std::string(tokens[k - 2]);
            if (auto size = number_token(tokens[k - 1])) out.font_size = *size;
        } else if (tokens[k] == "g" && k >= 1) {
            if (auto g = number_token(tokens[k - 1])) out.color = {*g, *g, *g};
        } else if (tokens[k] == "rg" && k >= 3) {
            auto r = number_token(tokens[k - 3]);
            auto g = number_token(tokens[k - 2]);
            auto b = number_token(tokens[k - 1]);
            // The colour changes only when all three operands are numbers, so it never mixes old
            // and new components.
            if (r && g && b) out.color = {*r, *g, *b};
        }
    }
    return out;
}

Object resolve_dr_font(const PdfDocument& doc, std::string_view font_name,
                       const FormDefaults* defaults) {
    while (font_name.starts_with('/')) font_name.remove_prefix(1);
    const std::string name(font_name);
    Object font = helvetica();
    std::optional<FormDefaults> read;
    // The local optional owns what was read, keeping the pointer valid until the function returns.
    if (!defaults) defaults = &read.emplace(read_form_defaults(doc));
    if (defaults->dr_fonts)
        if (auto f = resolved(doc, defaults->dr_fonts->get(name)); f && f->as_dict()) {
            const Dictionary& fd = *f->as_dict();
            const std::string* subtype = fd.get_name("Subtype");
            // Only a Type 1 font without a descriptor is taken over; any other kind, or a name not
            // found, leaves Helvetica in place.
            if (subtype && *subtype == "Type1" && !fd.contains("FontDescriptor"))
                font = std::move(*f);
        }
    Dictionary fonts;
    // The font is stored under the requested name even when it is the fallback, so a Tf operator
    // using that name still finds an entry.
    fonts.insert(name, std::move(font));
    Dictionary res;
    res.insert("Font", Object::dictionary(std::move(fonts)));
    return Object::dictionary(std::move(res));
}

uint8_t literal_string_code(char32_t c) {
    if (const auto folded = writer::fold_math_alphanumeric(c)) c = *folded;
    // A character with no WinAnsi code after folding becomes a question mark, so each character
    // yields exactly one byte.
    return writer::winansi_code(c).value_or('?');
}

// Returns the string's content without the enclosing parentheses, which the caller has to add.
std::string encode_pdf_literal_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // next_utf8 moves i past the character it reads, which is what advances the loop.
        const uint8_t code = literal_string_code(rendering::next_utf8(text, i));
        if (code == '(' || code == ')' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            // A raw carriage return inside a literal string would be read back as a line feed,
            // hence the escape.
            out += "\\r";
        } else if (code >= 32 && code <= 126) {
            out += static_cast<char>(code);
        } else {
            // Always three octal digits, so a digit that follows in the text cannot be taken as
            // part of the escape: code 0xE9 before "1" gives \3511, read as \351 and then 1.
            out += fmt::format("\\{:03o}", static_cast<unsigned>(code));
        }
    }
    return out;
}

} // namespace pdf_kiln
