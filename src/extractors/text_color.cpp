// Text colour: the fill and stroke colours kept as RGB approximations per graphics state. No
// colour management here: spaces that are not converted exactly are approximated, and values
// are stored as computed, without clamping.
#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include "document/document.hpp"
#include "extractors/text.hpp"
#include "functions/tint_function.hpp"
#include "log.hpp"
#include "util/debug_text.hpp"

namespace pdf_kiln::extractors {

namespace {

using K = content::OperatorKind;
using Rgb = std::array<float, 3>;
using Cmyk = std::array<float, 4>;

// Ink and black are added and capped at 1 before being inverted: ink 0.2 with k 0.3 leaves 0.5,
// while 0.8 with 0.5 is capped and gives 0. A NaN sum counts as full ink, so it yields 0 rather
// than spreading. Only the upper end is capped, so a negative sum gives a channel above 1.
float cmyk_channel(float ink, float k) {
    const float sum = ink + k;
    return 1.0f - (std::isnan(sum) ? 1.0f : std::min(1.0f, sum));
}

Rgb cmyk_to_rgb(const Cmyk& v) {
    return {cmyk_channel(v[0], v[3]), cmyk_channel(v[1], v[3]), cmyk_channel(v[2], v[3])};
}

Rgb gray(float g) {
    return {g, g, g};
}

// Colour spaces nest (an Indexed base, an ICC alternate, a tint alternate); deeper than this
// the colour is left to the component-count reading.
constexpr int kMaxSpaceDepth = 8;

// A palette holds at most 256 entries of at most this many components.
constexpr size_t kMaxPaletteComponents = 32;

// Without a document a reference can't be followed, so the object comes back as it is and the type
// checks in the callers decide what to do with it.
Object loaded(const PdfDocument* doc, const Object& o) {
    return doc ? doc->resolve_or_keep(o) : o;
}

// A space is either a bare name or an array whose first element is the name. `*array` is always
// written, and is null for the bare form, so callers test it before reading parameters. Callers
// keep the Object behind `space` alive while they use either pointer.
const std::string* family_of(const Object& space, const Array** array) {
    *array = space.as_array();
    if (!*array) return space.as_name();
    return (*array)->empty() ? nullptr : (**array)[0].as_name();
}

// The number of components of a colour in `space`, or 0 when unknown.
size_t component_count(const PdfDocument* doc, const Object& space, int depth) {
    const Array* a = nullptr;
    const std::string* family = family_of(space, &a);
    // The depth limit also ends a definition that refers back to itself through its Alternate.
    if (!family || depth > kMaxSpaceDepth) return 0;
    const std::string_view f = *family;
    // An Indexed colour has one component, the index itself, whatever its base space needs. The
    // width of a palette entry comes from calling this function on the base instead.
    if (f == "DeviceGray" || f == "G" || f == "CalGray" || f == "Separation" || f == "Indexed" ||
        f == "I")
        return 1;
    if (f == "DeviceRGB" || f == "RGB" || f == "CalRGB" || f == "Lab") return 3;
    if (f == "DeviceCMYK" || f == "CMYK") return 4;
    if (!a || a->size() < 2) return 0;
    // The second element lists the colorant names, so its length is the number of tints: an array
    // of five names means five components.
    if (f == "DeviceN" || f == "NChannel") {
        const Object names = loaded(doc, (*a)[1]);
        return names.as_array() ? names.as_array()->size() : 0;
    }
    if (f == "ICCBased") {
        const Object stream = loaded(doc, (*a)[1]);
        const Dictionary* d = stream.as_dict();
        const Object* n = d ? d->get("N") : nullptr;
        const std::optional<int64_t> v = n ? n->as_integer() : std::nullopt;
        // Only 1, 3 and 4 are accepted from N, the same counts that `by_device_count` can turn
        // into a colour. A missing or different N leaves the answer to the Alternate.
        if (v && (*v == 1 || *v == 3 || *v == 4)) return size_t(*v);
        const Object* alt = d ? d->get("Alternate") : nullptr;
        return alt ? component_count(doc, loaded(doc, *alt), depth + 1) : 0;
    }
    return 0;
}

std::optional<Rgb> by_device_count(std::span<const float> v) {
    if (v.size() == 1) return gray(v[0]);
    if (v.size() == 3) return Rgb{v[0], v[1], v[2]};
    if (v.size() == 4) return cmyk_to_rgb({v[0], v[1], v[2], v[3]});
    return std::nullopt;
}

// The palette bytes of an Indexed space's lookup (a string or a stream).
std::optional<Bytes> palette_of(const PdfDocument* doc, const Object& lookup) {
    if (const Bytes* b = lookup.as_string()) return *b;
    // The reference itself is needed as well as the loaded object, because `decode_stream` takes
    // the object and generation numbers. A value that is neither a string nor a reference
    // therefore gives no palette.
    const std::optional<ObjectRef> ref = lookup.as_reference();
    if (!doc || !ref) return std::nullopt;
    const Object stream = doc->resolve_or_keep(lookup);
    if (const Bytes* b = stream.as_string()) return *b;
    if (!stream.is_stream()) return std::nullopt;
    auto bytes = doc->decode_stream(stream, ref->id, ref->gen);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The colour `v` in `space` (a family name or a colour-space array) as RGB, following
// palettes, ICC alternates and tint transforms as far as a device space. Nothing when the
// space is not one of these or its definition is broken.
std::optional<Rgb> color_in_space(const PdfDocument* doc, const Object& space,
                                  std::span<const float> v, int depth) {
    const Array* a = nullptr;
    const std::string* family = family_of(space, &a);
    if (!family || depth > kMaxSpaceDepth) return std::nullopt;
    const std::string_view f = *family;
    const size_t n = v.size();
    // The device tests ask for at least enough components and ignore extra ones. The name-only
    // tests in `ColorSide::set` differ in that they need the exact count.
    if ((f == "DeviceGray" || f == "G" || f == "CalGray") && n >= 1) return gray(v[0]);
    if ((f == "DeviceRGB" || f == "RGB" || f == "CalRGB") && n >= 3) return Rgb{v[0], v[1], v[2]};
    if ((f == "DeviceCMYK" || f == "CMYK") && n >= 4) return cmyk_to_rgb({v[0], v[1], v[2], v[3]});
    // Only lightness is used, scaled from 0..100 to 0..1, so L = 50 becomes gray 0.5 whatever a
    // and b are.
    if (f == "Lab" && n >= 3) return gray(v[0] / 100.0f);
    if (!a || a->size() < 2) return std::nullopt;
    if (f == "ICCBased") {
        const Object stream = loaded(doc, (*a)[1]);
        const Dictionary* d = stream.as_dict();
        // The alternate receives the same operands unchanged. If it gives no colour, control drops
        // to the count-based reading below instead of failing.
        if (const Object* alt = d ? d->get("Alternate") : nullptr)
            if (auto rgb = color_in_space(doc, loaded(doc, *alt), v, depth + 1)) return rgb;
        const size_t count = component_count(doc, space, depth);
        // With N = 3 and four operands, the first three are read as RGB. When the count is unknown
        // or larger than what was supplied, all operands are passed on and their own number picks
        // the reading.
        return count > 0 && count <= n ? by_device_count(v.first(count)) : by_device_count(v);
    }
    if ((f == "Indexed" || f == "I") && a->size() >= 4 && n >= 1) {
        const Object base = loaded(doc, (*a)[1]);
        const std::optional<int64_t> hival = loaded(doc, (*a)[2]).as_integer();
        const size_t count = component_count(doc, base, depth + 1);
        // The upper limit on `count` keeps the loop below inside the fixed `comps` array, and a
        // zero count would make every entry empty.
        if (!hival || *hival < 0 || count == 0 || count > kMaxPaletteComponents)
            return std::nullopt;
        const std::optional<Bytes> palette = palette_of(doc, (*a)[3]);
        // The finite test has to come before `llround`, which has no meaningful integer to return
        // for NaN or infinity.
        if (!palette || !std::isfinite(v[0])) return std::nullopt;
        // The operand is rounded and then held within the palette: 2.6 selects entry 3, or entry 1
        // if hival is 1. With an RGB base, entry 3 starts at byte 9, so the palette must hold at
        // least 12 bytes or the lookup gives nothing.
        const int64_t index =
            std::clamp<int64_t>(std::llround(v[0]), 0, std::min<int64_t>(*hival, 255));
        const size_t at = size_t(index) * count;
        if (at + count > palette->size()) return std::nullopt;
        std::array<float, kMaxPaletteComponents> comps{};
        for (size_t i = 0; i < count; ++i) comps[i] = float((*palette)[at + i]) / 255.0f;
        // A Lab palette stores L from 0 to 100 in its bytes.
        const Array* ba = nullptr;
        const std::string* bf = family_of(base, &ba);
        // The bytes were just scaled to 0..1, but the Lab branch divides L by 100. Byte 128
        // becomes about 0.502, then 50.2 here, and ends as gray 0.502.
        if (bf && *bf == "Lab") comps[0] *= 100.0f;
        return color_in_space(doc, base, std::span<const float>(comps.data(), count), depth + 1);
    }
    // All the tints go through the function in the fourth element, and its outputs are read as a
    // colour of the alternate space in the third. A function that fails or returns nothing leaves
    // the caller to fall back on its simpler reading.
    if ((f == "Separation" || f == "DeviceN" || f == "NChannel") && a->size() >= 4 && doc) {
        const Object alternate = loaded(doc, (*a)[2]);
        const auto out = functions::evaluate_tint_function(*doc, (*a)[3], v);
        if (!out || out->empty()) return std::nullopt;
        return color_in_space(doc, alternate, *out, depth + 1);
    }
    return std::nullopt;
}

// One side (fill or stroke) of the top graphics state.
struct ColorSide {
    // The members refer straight into the graphics state, so writes take effect at once. An
    // instance must not outlive that state entry; `set_color` builds a new pair for each operator.
    const std::string& space;
    Rgb& rgb;
    std::optional<Cmyk>& cmyk;
    bool stroke;
    // The definition of a space named by a resource; nothing when the name is not one.
    std::function<std::optional<Rgb>(std::string_view, std::span<const float>)> named;

    // Reads four components without checking, so callers must guarantee them. The raw CMYK and its
    // RGB approximation are written together to keep them in step.
    void set_cmyk(std::span<const float> v) {
        const Cmyk c{v[0], v[1], v[2], v[3]};
        cmyk = c;
        rgb = cmyk_to_rgb(c);
    }
    // 1 operand gray, 3 RGB, 4 CMYK; any other count changes nothing.
    void by_count(std::span<const float> v) {
        if (v.size() == 1)
            rgb = gray(v[0]);
        else if (v.size() == 3)
            rgb = {v[0], v[1], v[2]};
        else if (v.size() == 4)
            set_cmyk(v);
    }
    void fallback(std::span<const float> v) {
        by_count(v);
        log::debug(kTextTarget,
                   "Unknown {} color space {} with {} components; applied component-count "
                   "fallback",
                   stroke ? "stroke" : "fill", util::debug_quote(space), v.size());
    }
    // sc, scn, SC, SCN. The simplified-conversion notes are written for sc and SC only.
    void set(std::span<const float> v, const std::optional<std::string>& pattern, bool is_n) {
        // A pattern has no single colour to record, so the previous RGB and CMYK stay in force.
        if (is_n && pattern) {
            log::debug(kTextTarget, "Pattern {} color not yet supported: {}",
                       stroke ? "stroke" : "fill", *pattern);
            return;
        }
        const auto note = [&](const char* fill_text, const char* stroke_text) {
            if (!is_n) log::debug(kTextTarget, "{}", stroke ? stroke_text : fill_text);
        };
        const size_t n = v.size();
        // The resource definition goes first because it is more exact than a guess from the name.
        // Plain device names are declined by `color_in_named_space`, so they carry on to the tests
        // below.
        if (named)
            if (const std::optional<Rgb> resolved = named(space, v)) {
                rgb = *resolved;
                // The resolved colour exists only as RGB, so an earlier CMYK value is dropped
                // rather than left describing a different colour.
                cmyk.reset();
                return;
            }
        // Counts must match exactly here. DeviceRGB with four operands matches no branch and
        // reaches the fallback, which reads them as CMYK.
        if ((space == "DeviceGray" || space == "CalGray") && n == 1) {
            rgb = gray(v[0]);
        } else if ((space == "DeviceRGB" || space == "CalRGB") && n == 3) {
            rgb = {v[0], v[1], v[2]};
        } else if (space == "DeviceCMYK" && n == 4) {
            set_cmyk(v);
        } else if (space == "Lab" && n == 3) {
            rgb = gray(v[0] / 100.0f);
            note("Lab color space simplified to grayscale (full conversion not yet implemented)",
                 "Lab stroke color space simplified to grayscale");
        } else if (space == "Separation" && n == 1) {
            // A tint measures ink while gray measures light, hence the inversion: tint 0.25 gives
            // gray 0.75 and full tint gives black.
            rgb = gray(1.0f - v[0]);
            note("Separation color space simplified to grayscale",
                 "Separation stroke color simplified to grayscale");
        } else if (space == "DeviceN" && n > 0) {
            // Four tints are taken as CMYK; for any other number only the first one decides the
            // gray.
            if (n == 4)
                set_cmyk(v);
            else
                rgb = gray(1.0f - v[0]);
            note("DeviceN color space using simplified conversion",
                 "DeviceN stroke color using simplified conversion");
        } else if (space == "ICCBased") {
            by_count(v);
            note("ICCBased color space using simplified conversion (ICC profile not processed)",
                 "ICCBased stroke color using simplified conversion");
        } else {
            fallback(v);
        }
    }
};

} // namespace

void TextExtractor::apply_color_operator(const content::Operator& op) {
    content::GraphicsState& s = graphics_states.top_mut();
    // This has to be a copy, since `set_color` overwrites the same state. Only the fill is
    // compared, so a stroke change does not end a span.
    const Rgb fill_before = s.fill_rgb;
    set_color(op, s);
    // Text shown so far keeps the colour it was drawn in: a change between two strings of one
    // line ends the span, so that each part carries its own colour.
    if (s.fill_rgb != fill_before && tj_span_buffer && !tj_span_buffer->text.empty())
        (void)flush_tj_span_buffer();
}

// Results are remembered by name and exact components, including failures, so an unresolvable name
// is not searched again. The key says nothing about which resources were in force, so
// `named_colors_` must be cleared whenever `resources` is replaced, as `process_xobject` does when
// entering and leaving a form with its own.
std::optional<Rgb> TextExtractor::color_in_named_space(std::string_view name,
                                                       std::span<const float> v) const {
    if (name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK" || name == "Pattern" ||
        !resources)
        return std::nullopt;
    // A page that keeps changing colour would otherwise take a fresh look at its resources,
    // and decode a palette, at every change.
    constexpr size_t kMaxRemembered = 1024;
    // Both parameters are views, so the key owns copies that can stay in the map after the call.
    std::pair<std::string, std::vector<float>> key{std::string(name),
                                                   std::vector<float>(v.begin(), v.end())};
    if (const auto it = named_colors_.find(key); it != named_colors_.end()) return it->second;
    const auto work_out = [&]() -> std::optional<Rgb> {
        const Object res = loaded(document, *resources);
        const Dictionary* rd = res.as_dict();
        const Object* spaces_value = rd ? rd->get("ColorSpace") : nullptr;
        if (!spaces_value) return std::nullopt;
        const Object spaces = loaded(document, *spaces_value);
        const Dictionary* sd = spaces.as_dict();
        const Object* def = sd ? sd->get(name) : nullptr;
        if (!def) return std::nullopt;
        return color_in_space(document, loaded(document, *def), v, 0);
    };
    const std::optional<Rgb> rgb = work_out();
    // The whole store is emptied at the limit instead of evicting single entries; the cost is only
    // working the colours out again.
    if (named_colors_.size() >= kMaxRemembered) named_colors_.clear();
    named_colors_.emplace(std::move(key), rgb);
    return rgb;
}

void TextExtractor::set_color(const content::Operator& op, content::GraphicsState& s) {
    const auto named = [this](std::string_view name, std::span<const float> v) {
        return color_in_named_space(name, v);
    };
    ColorSide fill{s.fill_color_space, s.fill_rgb, s.fill_cmyk, false, named};
    ColorSide stroke{s.stroke_color_space, s.stroke_rgb, s.stroke_cmyk, true, named};
    // At most one of these is non-null. An operator whose payload is of another type leaves the
    // colours untouched.
    const content::Numbers* nums = std::get_if<content::Numbers>(&op.payload);
    const content::ColorValue* color = std::get_if<content::ColorValue>(&op.payload);
    const content::NameValue* name = std::get_if<content::NameValue>(&op.payload);
    switch (op.kind) {
    case K::SetFillGray:
        if (nums) s.fill_rgb = gray(nums->v[0]);
        // A direct gray, RGB or CMYK fill names no ink, so suppression started by an earlier
        // colour space ends here.
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeGray:
        if (nums) s.stroke_rgb = gray(nums->v[0]);
        break;
    case K::SetFillRgb:
        if (nums) s.fill_rgb = {nums->v[0], nums->v[1], nums->v[2]};
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeRgb:
        if (nums) s.stroke_rgb = {nums->v[0], nums->v[1], nums->v[2]};
        break;
    case K::SetFillCmyk:
        if (nums) fill.set_cmyk(std::span<const float>(nums->v.data(), 4));
        fill_is_excluded_ink = false;
        break;
    case K::SetStrokeCmyk:
        if (nums) stroke.set_cmyk(std::span<const float>(nums->v.data(), 4));
        break;
    case K::SetFillColorSpace:
        if (name) {
            // Only the fill space decides whether text is suppressed; the stroke case below has no
            // such test.
            fill_is_excluded_ink = is_excluded_ink(name->name);
            if (fill_is_excluded_ink)
                log::debug(kTextTarget,
                           "Fill color space {} matches excluded ink, suppressing text",
                           util::debug_quote(name->name));
            s.fill_color_space = name->name;
            // Selecting a space discards the old colour, and black stands until a following
            // operator supplies components.
            s.fill_rgb = {0, 0, 0};
            s.fill_cmyk.reset();
        }
        break;
    case K::SetStrokeColorSpace:
        if (name) {
            s.stroke_color_space = name->name;
            s.stroke_rgb = {0, 0, 0};
            s.stroke_cmyk.reset();
        }
        break;
    case K::SetFillColor:
    case K::SetFillColorN:
        // The last argument separates SetFillColorN from SetFillColor: only the N form acts on a
        // pattern name, and only the plain form logs the simplification notes.
        if (color) fill.set(color->components, color->pattern, op.kind == K::SetFillColorN);
        break;
    case K::SetStrokeColor:
    case K::SetStrokeColorN:
        if (color) stroke.set(color->components, color->pattern, op.kind == K::SetStrokeColorN);
        break;
    default: break;
    }
}

} // namespace pdf_kiln::extractors
