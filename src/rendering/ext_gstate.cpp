/*
 * Turns an ExtGState dictionary into a set of optional values, then writes those values over a
 * graphics state. Parsing needs the document, because the dictionary and its entries may be
 * references. Applying works from the parsed result alone, so one result can serve several states.
 * A value left unset in between means the state keeps what it had, which is why unusable entries
 * are dropped rather than replaced by defaults.
 */
#include "rendering/ext_gstate.hpp"

#include "rendering/blend_modes.hpp"

namespace pdf_kiln::rendering {

namespace {

std::optional<float> number_of(const std::optional<Object>& o) {
    if (!o) return std::nullopt;
    if (auto n = o->as_number()) return static_cast<float>(*n);
    return std::nullopt;
}

std::optional<bool> bool_of(const std::optional<Object>& o) {
    if (!o) return std::nullopt;
    return o->as_bool();
}

// A lone name is returned unchecked, while an array yields its first known name: [/Foo /Multiply]
// gives "Multiply" if Foo is unknown. Anything else gives "Normal", so a BM entry that resolves
// always sets a mode.
std::string read_blend_mode(const Object& bm, const PdfDocument& doc) {
    if (const std::string* name = bm.as_name()) return *name;
    if (const Array* arr = bm.as_array()) {
        for (const Object& element : *arr) {
            Object e = element;
            if (auto r = element.as_reference()) {
                auto loaded = doc.load_object(*r);
                if (!loaded) continue;
                e = std::move(*loaded);
            }
            // The name points into `e`, which lasts for this pass only; returning a string copies
            // it out in time.
            if (const std::string* name = e.as_name(); name && is_known_blend_mode(*name))
                return *name;
        }
    }
    return "Normal";
}

SoftMaskSetting read_soft_mask(const Dictionary& dict, const PdfDocument& doc) {
    const Object* raw = dict.get("SMask");
    if (!raw) return {};
    Object value = *raw;
    // If the load fails, `value` stays a reference, which is neither None nor a dictionary, so the
    // mask ends up Unchanged rather than Cleared.
    if (auto r = raw->as_reference())
        if (auto loaded = doc.load_object(*r)) value = std::move(*loaded);
    if (value.is_name("None")) return {SoftMaskSetting::Kind::Cleared, std::nullopt};
    if (!value.is_dictionary()) return {};
    const Dictionary& sm = *value.as_dict();
    SoftMaskParams params;
    const auto subtype = dict_get_resolved(sm, doc, "S");
    params.luminosity = subtype && subtype->is_name("Luminosity");
    // Fetched without resolving, since the reference itself is what gets stored. A G that is
    // missing or written directly leaves the current mask in place.
    const Object* group = sm.get("G");
    const auto group_ref = group ? group->as_reference() : std::nullopt;
    if (!group_ref) return {};
    params.group = *group_ref;
    if (params.luminosity)
        if (auto bc = dict_get_resolved(sm, doc, "BC"))
            params.backdrop = read_number_array(*bc, doc);
    params.transfer = dict_get_resolved(sm, doc, "TR");
    return {SoftMaskSetting::Kind::Set, std::move(params)};
}

} // namespace

std::optional<Object> dict_get_resolved(const Dictionary& dict, const PdfDocument& doc,
                                        std::string_view key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    if (auto r = v->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return *v;
}

std::optional<std::vector<float>> read_number_array(const Object& object, const PdfDocument& doc) {
    const Array* arr = object.as_array();
    if (!arr) return std::nullopt;
    std::vector<float> out;
    out.reserve(4);
    for (const Object& element : *arr) {
        std::optional<double> n;
        if (auto r = element.as_reference()) {
            auto loaded = doc.load_object(*r);
            if (!loaded) continue;
            n = loaded->as_number();
        } else {
            n = element.as_number();
        }
        // Skipped elements leave no gap, so later numbers move forward: [0.2 /X 0.4] gives two
        // values, not three.
        if (n) out.push_back(static_cast<float>(*n));
    }
    return out;
}

Result<ExtGStateParams> parse_ext_gstate(const Object& value, const PdfDocument& doc) {
    Object resolved = value;
    if (auto r = value.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        resolved = std::move(*loaded);
    }
    ExtGStateParams params;
    const Dictionary* dict = resolved.as_dict();
    // A value of another kind is not an error: the empty result changes nothing when applied.
    if (!dict) return params;

    params.fill_alpha = number_of(dict_get_resolved(*dict, doc, "ca"));
    params.stroke_alpha = number_of(dict_get_resolved(*dict, doc, "CA"));
    if (auto bm = dict_get_resolved(*dict, doc, "BM"))
        params.blend_mode = read_blend_mode(*bm, doc);
    params.stroke_overprint = bool_of(dict_get_resolved(*dict, doc, "OP"));
    params.fill_overprint = bool_of(dict_get_resolved(*dict, doc, "op"));
    // OP alone governs both flags: with OP true and no usable op, fill overprint becomes true too.
    // This has to follow both reads.
    if (!params.fill_overprint) params.fill_overprint = params.stroke_overprint;
    if (auto opm = dict_get_resolved(*dict, doc, "OPM"))
        if (auto i = opm->as_integer()) params.overprint_mode_one = *i == 1;
    params.soft_mask = read_soft_mask(*dict, doc);
    return params;
}

void apply_ext_gstate(const ExtGStateParams& p, content::GraphicsState& state) {
    if (p.fill_alpha) state.fill_alpha = *p.fill_alpha;
    if (p.stroke_alpha) state.stroke_alpha = *p.stroke_alpha;
    if (p.blend_mode) state.blend_mode = *p.blend_mode;
    if (p.fill_overprint) state.fill_overprint = *p.fill_overprint;
    if (p.stroke_overprint) state.stroke_overprint = *p.stroke_overprint;
    if (p.overprint_mode_one) state.overprint_mode_one = *p.overprint_mode_one;
    switch (p.soft_mask.kind) {
    case SoftMaskSetting::Kind::Unchanged: break;
    case SoftMaskSetting::Kind::Cleared: state.soft_mask.reset(); break;
    // Set must come with `params` filled, as read_soft_mask does, because they are dereferenced
    // here without a test.
    case SoftMaskSetting::Kind::Set: {
        // The mask's group is drawn in the space that was current when the mask was set.
        auto mask = std::make_unique<SoftMaskParams>(*p.soft_mask.params);
        // Parsing leaves the matrix at its default. It is filled in on this copy, so the same
        // parsed result can be applied again under another matrix.
        mask->ctm = state.ctm;
        state.soft_mask.reset(std::move(mask));
        break;
    }
    }
}

} // namespace pdf_kiln::rendering
