// Laying the document builder's pages out as writer pages.
#include <fmt/format.h>

#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {

namespace {

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

constexpr float kFootnoteSize = 9;
constexpr float kFootnoteLeading = 11;
constexpr float kFootnoteBase = 36; // baseline of the last note, inside the bottom margin
constexpr int64_t kPushButtonFlag = 1 << 16;
constexpr int64_t kComboFlags = 1 << 17;

Dictionary to_dict(DictEntries entries) {
    Dictionary d;
    for (auto& [key, value] : entries) d.insert(key, std::move(value));
    return d;
}

Object text(std::string_view s) {
    return Object::string(encode_pdf_text_string(s));
}

Object js_action(std::string_view script) {
    return dict_from_entries({{"Type", Object::name("Action")},
                              {"S", Object::name("JavaScript")},
                              {"JS", text(script)}});
}

Object rect(const BoxRect& b) {
    return Object::array({Object::real(b.x), Object::real(b.y), Object::real(b.x + b.width),
                          Object::real(b.y + b.height)});
}

DictEntries widget(const BoxRect& box) {
    return {{"Type", Object::name("Annot")},
            {"Subtype", Object::name("Widget")},
            {"Rect", rect(box)},
            {"F", Object::integer(4)}};
}

// One field and its widget, with the scripts that were set for it.
WriterFormField form_field(const FormFieldSpec& spec, const FieldScripts& scripts) {
    WriterFormField out;
    DictEntries field;
    DictEntries w;
    std::visit(Overloaded{
                   [&](const form_field_spec::TextField& f) {
                       out.qualified_name = f.name;
                       out.field_type = "Tx";
                       if (f.default_value) {
                           field.emplace_back("V", text(*f.default_value));
                           field.emplace_back("DV", text(*f.default_value));
                       }
                       field.emplace_back("DA", Object::string(std::string_view("/Helv 12 Tf 0 g")));
                       w = widget(f.box);
                   },
                   [&](const form_field_spec::Checkbox& f) {
                       out.qualified_name = f.name;
                       out.field_type = "Btn";
                       const char* state = f.checked ? "Yes" : "Off";
                       field.emplace_back("V", Object::name(state));
                       w = widget(f.box);
                       w.emplace_back("AS", Object::name(state));
                       w.emplace_back("MK", dict_from_entries({{"CA", text("4")}}));
                       w.emplace_back("DA", Object::string(std::string_view("/ZaDb 0 Tf 0 g")));
                   },
                   [&](const form_field_spec::ComboBox& f) {
                       out.qualified_name = f.name;
                       out.field_type = "Ch";
                       field.emplace_back("Ff", Object::integer(kComboFlags));
                       Array options;
                       for (const std::string& o : f.options) options.push_back(text(o));
                       field.emplace_back("Opt", Object::array(std::move(options)));
                       if (f.selected) field.emplace_back("V", text(*f.selected));
                       field.emplace_back("DA", Object::string(std::string_view("/Helv 12 Tf 0 g")));
                       w = widget(f.box);
                   },
                   [&](const form_field_spec::PushButton& f) {
                       out.qualified_name = f.name;
                       out.field_type = "Btn";
                       field.emplace_back("Ff", Object::integer(kPushButtonFlag));
                       w = widget(f.box);
                       w.emplace_back("MK", dict_from_entries({{"CA", text(f.caption)}}));
                   },
                   [&](const form_field_spec::SignatureField& f) {
                       out.qualified_name = f.name;
                       out.field_type = "Sig";
                       w = widget(f.box);
                   },
               },
               spec);
    field.emplace_back("FT", Object::name(out.field_type));
    field.emplace_back("T", text(out.qualified_name));
    // Only the scripts set through the field-script operations; nothing else becomes one.
    DictEntries aa;
    if (scripts.keystroke) aa.emplace_back("K", js_action(*scripts.keystroke));
    if (scripts.format) aa.emplace_back("F", js_action(*scripts.format));
    if (scripts.validate) aa.emplace_back("V", js_action(*scripts.validate));
    if (scripts.calculate) aa.emplace_back("C", js_action(*scripts.calculate));
    if (!aa.empty()) field.emplace_back("AA", dict_from_entries(std::move(aa)));
    out.field_entries = to_dict(std::move(field));
    out.widget_entries = to_dict(std::move(w));
    return out;
}

void draw_footnotes(PdfWriter& writer, size_t index, const BuilderPage& page) {
    const size_t count = page.footnotes.size();
    for (size_t k = 0; k < count; ++k) {
        const auto& [mark, note] = page.footnotes[k];
        TextContent t;
        t.text = note.empty() ? mark : fmt::format("{} {}", mark, note);
        t.font_name = "Helvetica";
        t.font_size = kFootnoteSize;
        t.x = kPageMargin;
        t.y = kFootnoteBase + float(count - 1 - k) * kFootnoteLeading;
        WriterPage::add_element(writer, index, ContentElement(std::move(t)));
    }
}

} // namespace

PdfWriter compose_ir_pages(DocumentBuilder builder) {
    WriterConfig config;
    config.title = std::move(builder.title);
    config.author = std::move(builder.author);
    config.subject = std::move(builder.subject);
    PdfWriter writer(std::move(config));
    writer.pages.reserve(builder.pages.size());
    for (size_t i = 0; i < builder.pages.size(); ++i) {
        BuilderPage& page = builder.pages[i];
        writer.pages.emplace_back(page.width, page.height);
        for (const ContentElement& element : page.elements)
            WriterPage::add_element(writer, i, element);
        draw_footnotes(writer, i, page);
        WriterPage& out = writer.pages[i];
        out.end_text();
        out.annotations = std::move(page.annotations);
        for (size_t k = 0; k < page.form_fields.size(); ++k) {
            const FieldScripts none;
            const FieldScripts& s = k < page.field_scripts.size() ? page.field_scripts[k] : none;
            if (std::holds_alternative<form_field_spec::SignatureField>(page.form_fields[k]))
                writer.has_signature_fields = true;
            out.form_fields.push_back(form_field(page.form_fields[k], s));
        }
        // Release the page's content as soon as it is written out.
        page = BuilderPage{};
    }
    return writer;
}

Result<Bytes> compose_and_write_pdf_bytes(DocumentBuilder builder) {
    PdfWriter writer = compose_ir_pages(std::move(builder));
    ByteCursor cursor;
    if (auto ok = write_document(std::move(writer), cursor); !ok) return fail(ok.error());
    return cursor.take_bytes();
}

} // namespace pdf_kiln::writer
