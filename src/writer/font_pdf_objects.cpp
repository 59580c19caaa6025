#include "writer/font_pdf_objects.hpp"

#include <string>

#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {

Object standard_font_dict(std::string_view base_font) {
    return dict_from_entries({{"Type", Object::name("Font")},
                              {"Subtype", Object::name("Type1")},
                              {"BaseFont", Object::name(std::string(base_font))},
                              {"Encoding", Object::name("WinAnsiEncoding")}});
}

ObjectRef PdfWriter::standard_font_ref(const std::string& name) {
    if (const auto it = standard_fonts.find(name); it != standard_fonts.end()) return it->second;
    const ObjectRef ref{take_numbers(1), 0};
    objects.insert_or_assign(ref.id, standard_font_dict(name));
    standard_fonts.emplace(name, ref);
    return ref;
}

Result<FontStepResult> run_font_step(PdfWriter& writer) {
    FontStepResult out;
    for (const std::string_view name : kStandardFontNames)
        writer.standard_font_ref(std::string(name));
    for (const auto& [name, ref] : writer.standard_fonts)
        out.font_resources.insert(name, Object::reference(ref));

    // Embedded fonts (subset programs, descriptors, widths, ToUnicode maps) are not written
    // yet; refuse rather than write pages that name fonts the file lacks.
    for (const std::string& name : writer.font_order)
        if (writer.fonts.contains(name))
            return fail(PdfError::unsupported(
                fmt::format("embedded font '{}' cannot be written yet", name)));
    writer.font_order.clear();
    writer.fonts.clear();
    return out;
}

} // namespace pdf_kiln::writer
