#include "writer/writer_annotation.hpp"

#include "util/overloaded.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

Object rect_array(const AnnotRect& r) {
    return Object::array(
        Array{Object::real(r[0]), Object::real(r[1]), Object::real(r[2]), Object::real(r[3])});
}

// Moves the stream at `slot` into a new object and leaves a reference there.
void externalize(Object& slot, uint32_t& next, std::vector<std::pair<uint32_t, Object>>& out) {
    if (!slot.is_stream()) return;
    const uint32_t n = next++;
    out.emplace_back(n, std::move(slot));
    slot = Object::reference(n, 0);
}

} // namespace

std::optional<std::vector<float>> AnnotationColor::components() const {
    switch (kind) {
    case Kind::None: return std::nullopt;
    case Kind::Gray: return std::vector<float>{c[0]};
    case Kind::Rgb: return std::vector<float>{c[0], c[1], c[2]};
    case Kind::Cmyk: return std::vector<float>{c[0], c[1], c[2], c[3]};
    }
    return std::nullopt;
}

Dictionary annotation_to_dict(const WriterAnnotation& annotation,
                              const std::vector<ObjectRef>& page_refs, size_t page_count) {
    DictEntries e = {{"Type", Object::name("Annot")}};
    std::visit(
        util::Overloaded{
            [&](const LinkAnnotation& a) {
                e.emplace_back("Subtype", Object::name("Link"));
                e.emplace_back("Rect", rect_array(a.rect));
                e.emplace_back("Border", Object::array(Array{Object::integer(0), Object::integer(0),
                                                             Object::integer(0)}));
                if (const size_t* page = std::get_if<size_t>(&a.target)) {
                    if (*page < page_count && *page < page_refs.size())
                        e.emplace_back("Dest",
                                       Object::array(Array{Object::reference(page_refs[*page]),
                                                           Object::name("Fit")}));
                } else {
                    e.emplace_back(
                        "A", dict_from_entries({{"S", Object::name("URI")},
                                                {"URI", Object::string(encode_pdf_text_string(
                                                            std::get<std::string>(a.target)))}}));
                }
            },
            [&](const TextAnnotation& a) {
                e.emplace_back("Subtype", Object::name("Text"));
                e.emplace_back("Rect", rect_array(a.rect));
                e.emplace_back("Contents", Object::string(encode_pdf_text_string(a.contents)));
                if (auto c = a.color.components()) {
                    Array values;
                    for (const float v : *c) values.push_back(Object::real(v));
                    e.emplace_back("C", Object::array(std::move(values)));
                }
            },
            [&](const WatermarkAnnotation& a) {
                e.emplace_back("Subtype", Object::name("Watermark"));
                e.emplace_back("Rect", rect_array(a.rect));
                e.emplace_back("AP", dict_from_entries({{"N", a.appearance}}));
            },
        },
        annotation);
    return std::move(*dict_from_entries(std::move(e)).as_dict_mut());
}

std::vector<Dictionary> page_annotation_dicts(const std::vector<WriterAnnotation>& annotations,
                                              const std::vector<ObjectRef>& page_refs,
                                              size_t page_count) {
    std::vector<Dictionary> out;
    out.reserve(annotations.size());
    for (const WriterAnnotation& a : annotations)
        out.push_back(annotation_to_dict(a, page_refs, page_count));
    return out;
}

std::vector<std::pair<uint32_t, Object>>
externalize_appearance_streams(Dictionary& annotation, uint32_t& next_object_number) {
    std::vector<std::pair<uint32_t, Object>> out;
    Object* ap = annotation.get_mut("AP");
    if (!ap || !ap->is_dictionary()) return out;
    Dictionary& states = *ap->as_dict_mut();
    for (const char* key : {"N", "D", "R"}) {
        Object* slot = states.get_mut(key);
        if (!slot) continue;
        if (slot->is_stream()) {
            externalize(*slot, next_object_number, out);
        } else if (slot->is_dictionary()) {
            for (auto& [name, value] : *slot->as_dict_mut())
                externalize(value, next_object_number, out);
        }
    }
    return out;
}

} // namespace pdf_kiln::writer
