#include "host/font_optimizer.hpp"

#include <array>
#include <string_view>

namespace pdf_kiln::host {

namespace {

constexpr std::array<std::string_view, 14> kStandard14 = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

constexpr std::string_view kFontFileKeys[] = {"FontFile", "FontFile2", "FontFile3"};

bool is_standard_14(std::string_view name) {
    // A subset tag is six characters and a plus sign; the six are not checked.
    if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
    for (const std::string_view s : kStandard14)
        if (s == name) return true;
    return false;
}

} // namespace

Result<uint64_t> unembed_standard_fonts(const PdfDocument& document, ObjectMap& replacements) {
    uint64_t count = 0;
    for (const uint32_t n : all_object_numbers(document)) {
        Object object;
        if (auto it = replacements.find(n); it != replacements.end()) {
            object = it->second;
        } else {
            // Font descriptors are small dictionaries; a cheap look at the kind of object first
            // would still need a parse, so the object is loaded.
            auto loaded = document.load_object(n, 0);
            if (!loaded) continue;
            object = std::move(*loaded);
        }
        if (!object.is_dictionary()) continue;
        const Dictionary& d = *object.as_dict();
        const std::string* type = d.get_name("Type");
        const std::string* font_name = d.get_name("FontName");
        if (!type || *type != "FontDescriptor" || !font_name) continue;
        if (!is_standard_14(*font_name)) continue;
        bool embedded = false;
        for (const std::string_view k : kFontFileKeys) embedded = embedded || d.contains(k);
        if (!embedded) continue;
        Dictionary copy = d;
        for (const std::string_view k : kFontFileKeys) copy.remove(k);
        replacements.insert_or_assign(n, Object::dictionary(std::move(copy)));
        ++count;
    }
    return count;
}

} // namespace pdf_kiln::host
