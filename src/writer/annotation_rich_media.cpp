// Screen annotations with their rendition action, and rich-media annotations with their content
// (assets by name, one video configuration) and settings. No media data is written.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "writer/annotation_writers.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// x truncated toward zero into the signed 32-bit range; NaN gives 0.
int32_t saturating_int32(float x) {
    // This test has to come first: comparisons with NaN are false, so NaN would pass both limits
    // below and reach the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    // The limit is 2^31, which a float holds exactly, while 2^31 - 1 has no exact float. With >=
    // the largest value that gets past is 2147483520, which fits.
    if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    // In range by now, so the cast is defined and drops the fraction: -3.7 gives -3.
    return static_cast<int32_t>(x);
}

} // namespace

Dictionary write_screen_annotation(const ScreenAnnotation& a) {
    AnnotationDict d("Screen");
    d.rect(a.rect);
    d.text("T", a.title);
    d.flags(a.flags);
    d.text("Contents", a.contents);
    // The same light grey background goes into every screen annotation; the record has no field
    // for it.
    const double grey[3] = {0.9, 0.9, 0.9};
    d.put("MK", Object::dictionary(dict({{"BG", reals(grey)}})));
    // The operation number is passed on as it is, with no range check here.
    d.put("A", Object::dictionary(
                   dict({{"S", Object::name("Rendition")}, {"OP", Object::integer(a.operation)}})));
    return d.take();
}

Dictionary write_rich_media_content(const RichMediaAnnotation& a) {
    Dictionary content = dict({{"Type", Object::name("RichMediaContent")}});
    // Stays an empty dictionary when there are no assets: Names is then missing, but Assets itself
    // is still written.
    Dictionary assets;
    if (!a.assets.empty()) {
        Array names;
        // Each asset adds two elements, a name and its dictionary, so two assets give name,
        // dictionary, name, dictionary. The pairs keep the order of the record.
        names.reserve(a.assets.size() * 2);
        for (const RichMediaAsset& asset : a.assets) {
            names.push_back(text(asset.name));
            names.push_back(Object::dictionary(rich_media_asset_dict(asset, std::nullopt)));
        }
        assets.insert("Names", Object::array(std::move(names)));
    }
    content.insert("Assets", Object::dictionary(std::move(assets)));
    // The configuration appears only when it has a name, and its subtype is Video whatever the
    // assets' own subtypes are.
    if (a.configuration_name)
        content.insert("Configurations", Object::array(Array{Object::dictionary(
                                             dict({{"Type", Object::name("RichMediaConfiguration")},
                                                   {"Subtype", Object::name("Video")},
                                                   {"Name", text(*a.configuration_name)}}))}));
    return content;
}

Dictionary write_rich_media_settings(const RichMediaOptions& s) {
    // These tables follow the order of ActivationCondition, DeactivationCondition and
    // PresentationStyle, where Explicit comes first. The 3D enums put Explicit last, so the tables
    // cannot be shared with them. The remainder by 3 keeps a stray value inside the table.
    static constexpr const char* kActivation[] = {"XA", "PV", "PO"};
    static constexpr const char* kDeactivation[] = {"XD", "PI", "PC"};
    static constexpr const char* kStyles[] = {"Embedded", "Windowed", "Fullscreen"};
    Dictionary presentation = dict({{"Type", Object::name("RichMediaPresentation")},
                                    {"Style", Object::name(kStyles[size_t(s.style) % 3])},
                                    {"Toolbar", Object::boolean(s.toolbar)},
                                    {"Transparent", Object::boolean(s.transparent)}});
    // Only a windowed presentation carries a window size. The limits are fixed: width 400 between
    // 200 and 800, height 300 between 150 and 600.
    if (s.style == PresentationStyle::Windowed) {
        auto range = [](double def, double min, double max) {
            return Object::dictionary(dict({{"Default", Object::real(def)},
                                            {"Min", Object::real(min)},
                                            {"Max", Object::real(max)}}));
        };
        // Must happen before the return below, which moves the presentation into the activation
        // dictionary.
        presentation.insert("Window",
                            Object::dictionary(dict({{"Type", Object::name("RichMediaWindow")},
                                                     {"Width", range(400, 200, 800)},
                                                     {"Height", range(300, 150, 600)}})));
    }
    return dict(
        {{"Type", Object::name("RichMediaSettings")},
         {"Activation", Object::dictionary(dict(
                            {{"Type", Object::name("RichMediaActivation")},
                             {"Condition", Object::name(kActivation[size_t(s.activation) % 3])},
                             {"Presentation", Object::dictionary(std::move(presentation))}}))},
         {"Deactivation",
          Object::dictionary(
              dict({{"Type", Object::name("RichMediaDeactivation")},
                    {"Condition", Object::name(kDeactivation[size_t(s.deactivation) % 3])}}))}});
}

// Nests the content and settings dictionaries directly in the annotation. The NM entry uses the x
// coordinate as a saturated integer: 72.9 gives RichMedia_72, and a huge or NaN coordinate still
// yields a valid number.
Dictionary write_rich_media_annotation(const RichMediaAnnotation& a) {
    AnnotationDict d("RichMedia");
    d.rect(a.rect);
    d.text("T", a.title);
    // A name derived from the position alone: two annotations at the same x share it.
    d.put("NM", Object::string("RichMedia_" + std::to_string(saturating_int32(a.rect.x))));
    d.flags(a.flags);
    d.text("Contents", a.contents);
    d.put("RichMediaContent", Object::dictionary(write_rich_media_content(a)));
    d.put("RichMediaSettings", Object::dictionary(write_rich_media_settings(a.settings)));
    return d.take();
}

} // namespace pdf_kiln::writer
