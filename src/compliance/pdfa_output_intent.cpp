// The sRGB output intent of a PDF/A conversion.
#include <cstring>

#include "compliance/pdfa_conversion.hpp"
#include "compliance/srgb_icc_profile.hpp"
#include "editor/document_editor.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::compliance {

namespace {

// The colour component count from the profile header's data colour space.
int64_t profile_components(ByteView profile) {
    // The data colour space is a four-byte signature at offset 16 of an ICC header, so a shorter
    // profile cannot be read and falls back to three components.
    if (profile.size() < 20) return 3;
    char space[5] = {};
    std::memcpy(space, profile.data() + 16, 4);
    const std::string_view s(space, 4);
    if (s == "GRAY") return 1;
    if (s == "2CLR") return 2;
    if (s == "CMYK" || s == "4CLR") return 4;
    if (s == "5CLR") return 5;
    if (s == "6CLR") return 6;
    if (s == "7CLR") return 7;
    if (s == "8CLR") return 8;
    // Covers "RGB " as well as every signature not listed above.
    return 3;
}

Object text(std::string_view t) {
    return Object::string(writer::encode_pdf_text_string(t));
}

} // namespace

Status add_srgb_output_intent(const PdfAConversionConfig& config, DocumentEditor& editor,
                              PdfAConversionReport& report) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    // An existing entry, whatever it holds, is kept as it is; no object is stored and no action is
    // reported.
    if (catalog->contains("OutputIntents")) return {};
    Bytes profile = config.icc_profile ? *config.icc_profile
                                       : Bytes(SRGB_ICC_PROFILE.begin(), SRGB_ICC_PROFILE.end());
    Dictionary stream_dict;
    // N has to match the profile's own component count, so it is read from the bytes. Both entries
    // are inserted before the profile is moved into the stream below.
    stream_dict.insert("N", Object::integer(profile_components(profile)));
    stream_dict.insert("Length", Object::integer(static_cast<int64_t>(profile.size())));
    // The number is taken first because the intent's DestOutputProfile refers to the stream by it.
    auto number = take_object_number(editor);
    if (!number) return fail(std::move(number.error()));
    store_modified_object(editor, *number,
                          Object::stream(std::move(stream_dict), std::move(profile)));

    Dictionary intent;
    intent.insert("Type", Object::name("OutputIntent"));
    intent.insert("S", Object::name("GTS_PDFA1"));
    intent.insert("OutputConditionIdentifier", text("sRGB IEC61966-2.1"));
    intent.insert("RegistryName", text("http://www.color.org"));
    intent.insert("Info", text("sRGB IEC61966-2.1"));
    intent.insert("DestOutputProfile", Object::reference(*number, 0));
    catalog->insert("OutputIntents", Object::array({Object::dictionary(std::move(intent))}));
    // catalog is a working copy until this call, so the intent becomes part of the document only
    // here, and the action is reported only once that has succeeded.
    if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return ok;
    report.add_action(PdfAActionKind::OutputIntentAdded, 9,
                      "Added sRGB OutputIntent (GTS_PDFA1) with embedded ICC profile");
    return {};
}

} // namespace pdf_kiln::compliance
