/*
 * Turns form settings into one dictionary whose parts are nested directly in it; only the fields
 * and the calculation order are references. The default resources come along each time, so the
 * default appearance string can pick a font by a name defined there, as "/Helv 12 Tf" does.
 */
#include "writer/interactive_form.hpp"

#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

Object refs(const std::vector<ObjectRef>& list) {
    Array a;
    a.reserve(list.size());
    for (const ObjectRef& r : list) a.push_back(Object::reference(r));
    return Object::array(std::move(a));
}

Object type1(const char* base, bool win_ansi) {
    DictEntries e = {{"Type", Object::name("Font")},
                     {"Subtype", Object::name("Type1")},
                     {"BaseFont", Object::name(base)}};
    // ZapfDingbats has its own built-in symbol encoding, so it gets no /Encoding; the Latin
    // character names of WinAnsiEncoding would not match its glyphs.
    if (win_ansi) e.emplace_back("Encoding", Object::name("WinAnsiEncoding"));
    return dict_from_entries(std::move(e));
}

} // namespace

Dictionary build_acroform_dr() {
    Object fonts = dict_from_entries({{"Helv", type1("Helvetica", true)},
                                      {"Cour", type1("Courier", true)},
                                      {"TiRo", type1("Times-Roman", true)},
                                      {"ZaDb", type1("ZapfDingbats", false)}});
    // The pointer leads into a temporary, so the dictionary must be moved out within this same
    // statement.
    return std::move(*dict_from_entries({{"Font", std::move(fonts)}}).as_dict_mut());
}

Dictionary build_acroform_dict(const AcroFormSettings& settings) {
    DictEntries e = {{"Fields", refs(settings.fields)},
                     {"DR", Object::dictionary(build_acroform_dr())}};
    if (settings.need_appearances) e.emplace_back("NeedAppearances", Object::boolean(true));
    // Tests presence, not value: flags set to 0 are still written.
    if (settings.sig_flags) e.emplace_back("SigFlags", Object::integer(*settings.sig_flags));
    if (settings.default_appearance)
        e.emplace_back("DA", Object::string(encode_pdf_text_string(*settings.default_appearance)));
    if (!settings.calculation_order.empty()) e.emplace_back("CO", refs(settings.calculation_order));
    return std::move(*dict_from_entries(std::move(e)).as_dict_mut());
}

} // namespace pdf_kiln::writer
