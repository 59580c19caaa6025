// The family rules of the painting path. The path is device-oriented: CMYK stays CMYK until the
// output intent converts it, tint transforms are evaluated, and the calibrated families paint as
// their device counterparts. Malformed definitions never fail: they fall back to the gray rule,
// the 1 − tint rule (a tint transform that cannot be evaluated) or the device rule of their family; the one error that travels is that of a
// calculator tint transform.
#include "rendering/resolution/color.hpp"

#include <algorithm>
#include <cmath>

#include "document/document.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/srgb.hpp"

namespace pdf_kiln::rendering {

namespace {

// The NaN test has to come first: comparisons with NaN are false, so std::clamp would hand it back
// unchanged. Infinities need no test, they land on 0 or 1.
float clamp01(float v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0f, 1.0f);
}

// Reads the first component and ignores the rest, so it can take a list of any length: (0.2, 0.9,
// 0.9) gives gray 0.2 and an empty list gives black.
ResolvedColor gray_rule(std::span<const float> c, float alpha) {
    const float g = c.empty() ? 0.0f : clamp01(c[0]);
    return ResolvedColor::rgb(g, g, g, alpha);
}

// A tint counts ink, so more of it is darker: tint 0.25 gives gray 0.75, and a missing tint counts
// as 0 and gives white.
ResolvedColor tint_fallback(std::span<const float> c, float alpha) {
    const float g = clamp01(1.0f - (c.empty() ? 0.0f : c[0]));
    return ResolvedColor::rgb(g, g, g, alpha);
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A nested resolution one level deeper, restoring the depth afterwards.
struct Deeper {
    ResolutionContext& ctx;
    // The context is held by reference, so the raised depth is seen by the whole nested call. Keep
    // the guard in a named local: a temporary would give the level back at the end of its own
    // statement.
    explicit Deeper(ResolutionContext& c) : ctx(c) { ++ctx.depth; }
    ~Deeper() { --ctx.depth; }
};

// Packs a reference into one cache key: the id from bit 24 up, the generation from bit 8, `extra`
// in the low bits. Object 5, generation 0 with extra 4 gives 5 · 2^24 + 4. An `extra` below 256
// stays clear of the generation.
uint64_t ref_key(ObjectRef r, uint32_t extra) {
    return (uint64_t(r.id) << 24) ^ (uint64_t(r.gen) << 8) ^ extra;
}

// Reads a flat array as (low, high) pairs. A missing array gives an empty list, an entry that is
// not a number counts as 0, and an odd last entry is dropped: [0 1 0] gives the single pair (0,
// 1).
std::vector<std::pair<double, double>> read_pairs(const Dictionary& d, std::string_view key) {
    std::vector<std::pair<double, double>> out;
    const Array* arr = d.get_array(key);
    if (!arr) return out;
    auto num = [&](size_t i) { return (*arr)[i].as_number().value_or(0.0); };
    for (size_t i = 0; i + 1 < arr->size(); i += 2) out.emplace_back(num(i), num(i + 1));
    return out;
}

// Reads three bytes without a size test; the callers check for at least three first.
ResolvedColor icc_bytes_to_rgb(const std::vector<uint8_t>& bytes, float alpha) {
    return ResolvedColor::rgb(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, alpha);
}

} // namespace

// Black is added to each ink before the subtraction: cyan 0.2 with black 0.3 gives red 0.5. The
// sum is capped at 1, and the outer clamp catches a negative sum, which would otherwise give more
// than 1.
std::array<float, 3> cmyk_to_rgb_naive(float c, float m, float y, float k) {
    auto one = [&](float ink) { return clamp01(1.0f - std::min(1.0f, ink + k)); };
    return {one(c), one(m), one(y)};
}

// Sorts a colour operand into a device value or a space value. Surplus device components are cut
// off; with too few, even a device name falls through to the space kind, where resolve_space_color
// picks the rule by the definition.
ColorValue color_from_space_name(std::string_view name, std::span<const float> components,
                                 const Object* definition) {
    ColorValue v;
    const size_t n = components.size();
    auto device = [&](ColorFamily family, size_t count) {
        v.kind = ColorValue::Kind::Device;
        v.family = family;
        // Copies exactly `count` components, so the size tests before each call must stay: with
        // fewer components the end iterator would lie past the span.
        v.components.assign(components.begin(), components.begin() + static_cast<ptrdiff_t>(count));
        return v;
    };
    if ((name == "G" || name == "DeviceGray") && n >= 1) return device(ColorFamily::Gray, 1);
    if ((name == "RGB" || name == "DeviceRGB") && n >= 3) return device(ColorFamily::Rgb, 3);
    if ((name == "CMYK" || name == "DeviceCMYK") && n >= 4) return device(ColorFamily::Cmyk, 4);
    v.kind = ColorValue::Kind::Space;
    v.components.assign(components.begin(), components.end());
    // A missing definition is stored as the null object, which is neither an array nor a name and
    // so ends at the gray rule of resolve_space_color.
    v.definition = definition ? *definition : Object::null();
    return v;
}

// Needs at least three components and does not check; callers compare the count first or rely on
// color_from_space_name having stored exactly three.
ResolvedColor resolve_rgb_components(std::span<const float> c, float alpha) {
    return ResolvedColor::rgb(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), alpha);
}

// Keeps the four inks as a CMYK colour and limits each to the unit range. Like the RGB form, it
// relies on the caller for the component count.
ResolvedColor resolve_cmyk_components(std::span<const float> c, float alpha) {
    return ResolvedColor::cmyk(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), clamp01(c[3]), alpha);
}

// Unlike resolve_cmyk_components this converts at once, so the result is already RGB.
// resolve_tint_color uses it when a tint's alternate is plain device CMYK.
ResolvedColor resolve_cmyk_components_as_rgb(std::span<const float> c, ResolutionContext& ctx,
                                             float alpha) {
    const auto rgb = cmyk_to_rgb_with_profile(ctx, c[0], c[1], c[2], c[3]);
    return ResolvedColor::rgb(rgb[0], rgb[1], rgb[2], alpha);
}

// With an output profile the inks are rounded to bytes and converted under the context's rendering
// intent; without one the plain subtraction of cmyk_to_rgb_naive is used on the unrounded values.
std::array<float, 3> cmyk_to_rgb_with_profile(ResolutionContext& ctx, float c, float m, float y,
                                              float k) {
    if (!ctx.output_profile) return cmyk_to_rgb_naive(c, m, y, k);
    const auto transform = ctx.profile_transform_for(*ctx.output_profile, ctx.intent);
    const auto rgb = transform->cmyk_to_rgb(unit_to_byte(c), unit_to_byte(m), unit_to_byte(y),
                                            unit_to_byte(k));
    return {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
}

// Entry point for a stored colour. Space values go straight to resolve_space_color; device values
// first look for a default space of their family in the context.
Result<ResolvedColor> resolve_color_value(const ColorValue& value, ResolutionContext& ctx,
                                          float alpha) {
    const std::span<const float> c(value.components.data(), value.components.size());
    if (value.kind == ColorValue::Kind::Space)
        return resolve_space_color(value.definition, c, ctx, alpha);
    const Object* fallback = value.family == ColorFamily::Gray  ? ctx.default_gray
                             : value.family == ColorFamily::Rgb ? ctx.default_rgb
                                                                : ctx.default_cmyk;
    // A default that is neither a name nor an array is ignored. A default that names a device
    // space cannot loop back here, since resolve_space_color turns device names into colours
    // directly without consulting the defaults.
    if (fallback && (fallback->as_name() || fallback->as_array()))
        return resolve_space_color(*fallback, c, ctx, alpha);
    // Out-of-range components are limited to the range, as every other renderer does; left as
    // they are, the painter would take them for an unusable colour and paint black.
    switch (value.family) {
    case ColorFamily::Gray: return gray_rule(c, alpha);
    case ColorFamily::Rgb: return resolve_rgb_components(c, alpha);
    case ColorFamily::Cmyk: return resolve_cmyk_components(c, alpha);
    }
    return gray_rule(c, alpha);
}

// Dispatches on the family, which is the first entry of an array or the name itself. Each family
// checks its component count before reading, so a short list takes the gray rule: DeviceRGB with
// two components paints the first one as gray.
Result<ResolvedColor> resolve_space_color(const Object& definition,
                                          std::span<const float> c, ResolutionContext& ctx,
                                          float alpha) {
    const size_t n = c.size();
    // Ends definitions that nest too deeply or refer to themselves. Depth grows through the Deeper
    // guards in the indexed and tint rules; a depth equal to the limit is still resolved.
    if (ctx.depth > kMaxColorSpaceDepth) return gray_rule(c, alpha);
    if (const Array* arr = definition.as_array()) {
        const std::string* family = arr->empty() ? nullptr : (*arr)[0].as_name();
        if (!family) return gray_rule(c, alpha);
        if (is_one_of(*family, {"RGB", "CalRGB", "DeviceRGB"}))
            return n >= 3 ? resolve_rgb_components(c, alpha) : gray_rule(c, alpha);
        if (is_one_of(*family, {"CMYK", "DeviceCMYK"}))
            return n >= 4 ? resolve_cmyk_components(c, alpha) : gray_rule(c, alpha);
        if (*family == "ICCBased") return resolve_icc_based_color(*arr, c, ctx, alpha);
        if (*family == "Separation" || *family == "DeviceN")
            return resolve_tint_color(*arr, c, ctx, alpha);
        if (*family == "Indexed") return resolve_indexed_color(*arr, c, ctx, alpha);
        if (*family == "Lab") return resolve_lab_color(*arr, c, ctx, alpha);
        // The gray families need no test of their own: they end here together with unknown names.
        return gray_rule(c, alpha);
    }
    if (const std::string* name = definition.as_name()) {
        if (is_one_of(*name, {"RGB", "CalRGB", "DeviceRGB"}))
            return n >= 3 ? resolve_rgb_components(c, alpha) : gray_rule(c, alpha);
        if (is_one_of(*name, {"CMYK", "DeviceCMYK"}))
            return n >= 4 ? resolve_cmyk_components(c, alpha) : gray_rule(c, alpha);
        return gray_rule(c, alpha);
    }
    return gray_rule(c, alpha);
}

// Decodes and parses the profile of an ICC stream. `original` is the entry as written, whose
// reference gives the cache key, while `stream` is the loaded object. A direct object has no key
// and is parsed on each call.
std::optional<SharedIccProfile> icc_profile_of(const Object& stream, const Object& original,
                                               uint32_t components, const PdfDocument& doc,
                                               ColorStreamCache* cache) {
    const auto ref = original.as_reference();
    // The component count is part of the key because the profile is parsed for that count: the
    // same stream asked for with 3 and with 4 must not share an entry.
    const uint64_t key = ref ? ref_key(*ref, components) : 0;
    if (cache && ref)
        if (auto it = cache->profiles.find(key); it != cache->profiles.end()) return it->second;
    std::optional<SharedIccProfile> profile;
    if (auto data = decode_owned_stream(doc, original, stream))
        profile = IccProfile::parse(std::make_shared<const Bytes>(std::move(*data)), components);
    // An empty result is stored too, so a stream that cannot be decoded or parsed is not tried
    // again for the same count.
    if (cache && ref) cache->profiles.emplace(key, profile);
    return profile;
}

// The component count of the stream picks the conversion. When the profile gives no transform, the
// colour falls back to the device rule for that count: gray, RGB or CMYK.
Result<ResolvedColor> resolve_icc_based_color(const Array& arr, std::span<const float> c,
                                              ResolutionContext& ctx, float alpha) {
    const size_t n = c.size();
    if (arr.size() < 2) return gray_rule(c, alpha);
    auto stream = resolve_object_owned(ctx.document, arr[1]);
    if (!stream) return gray_rule(c, alpha);
    const Dictionary* dict = stream->as_dict();
    if (!dict) return gray_rule(c, alpha);
    // A missing /N, or an empty dictionary, counts as 3. base_components applies the same default,
    // and the two must agree or an indexed palette would be cut into entries of the wrong length.
    const int64_t components = dict->empty() ? 3 : dict->get_integer("N").value_or(3);

    // Gives nothing both when the profile cannot be read and when no transform could be made from
    // it, so the callers need a single test.
    auto transform_for = [&](uint32_t count) -> std::optional<SharedIccTransform> {
        auto profile = icc_profile_of(*stream, arr[1], count, ctx.document, ctx.streams);
        if (!profile) return std::nullopt;
        const auto pt = ctx.profile_transform_for(*profile, ctx.intent);
        return pt->transform;
    };

    if (components == 4 && n >= 4) {
        auto profile = icc_profile_of(*stream, arr[1], 4, ctx.document, ctx.streams);
        if (profile) {
            const auto pt = ctx.profile_transform_for(*profile, ctx.intent);
            // With a transform the inks become RGB here; without one they leave the block and stay
            // CMYK, to be converted later.
            if (pt->transform) {
                const auto rgb = pt->cmyk_to_rgb(unit_to_byte(c[0]), unit_to_byte(c[1]),
                                                 unit_to_byte(c[2]), unit_to_byte(c[3]));
                return ResolvedColor::rgb(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f,
                                          alpha);
            }
        }
        return resolve_cmyk_components(c, alpha);
    }
    if (components == 1 && n >= 1) {
        if (auto t = transform_for(1)) {
            const uint8_t g = unit_to_byte(c[0]);
            const auto out = (*t)->gray_to_rgb(std::span<const uint8_t>(&g, 1));
            if (out.size() >= 3) return icc_bytes_to_rgb(out, alpha);
        }
        return gray_rule(c, alpha);
    }
    if (components == 3 && n >= 3) {
        if (auto t = transform_for(3)) {
            const uint8_t in[3] = {unit_to_byte(c[0]), unit_to_byte(c[1]), unit_to_byte(c[2])};
            const auto out = (*t)->rgb_to_rgb(in);
            if (out.size() >= 3) return icc_bytes_to_rgb(out, alpha);
        }
        return resolve_rgb_components(c, alpha);
    }
    // Reached when the count is not 1, 3 or 4, or when the operand has fewer components than the
    // count asks for.
    return gray_rule(c, alpha);
}

namespace {

// How a palette byte becomes a component of the base space: v = low + byte / 255 · (high − low).
struct BaseComponents {
    uint32_t count = 0; // 0: the space cannot be a palette's base
    // Only the first `count` entries carry meaning, and the array's size is the upper bound for
    // `count`.
    std::array<std::pair<float, float>, kMaxIndexedBaseComponents> ranges{};
};

// `count` must not exceed the size of `ranges`; callers pass 1, 3, 4 or a number they have already
// compared with the limit.
void set_unit_ranges(BaseComponents& b, uint32_t count) {
    b.count = count;
    for (uint32_t i = 0; i < count; ++i) b.ranges[i] = {0.0f, 1.0f};
}

// /Range of a Lab dictionary: a* and b* limits, [-100 100 -100 100] when absent or malformed.
std::array<float, 4> lab_range(const Object& params) {
    std::array<float, 4> r{-100, 100, -100, 100};
    const Dictionary* d = params.as_dict();
    const Array* a = d ? d->get_array("Range") : nullptr;
    if (!a || a->size() != 4) return r;
    // A single bad entry keeps its own default: with something other than a number in third place,
    // [-50 50 ? 80] gives -50, 50, -100, 80.
    for (size_t i = 0; i < 4; ++i)
        if (auto v = (*a)[i].as_number(); v && std::isfinite(*v)) r[i] = static_cast<float>(*v);
    // A reversed pair discards both pairs. resolve_lab_color passes these limits to std::clamp,
    // which requires low ≤ high.
    if (!(r[0] <= r[1]) || !(r[2] <= r[3])) return {-100, 100, -100, 100};
    return r;
}

// Tells how many bytes a palette entry has and what range each byte covers. A base that is not
// listed here, such as another Indexed space, keeps count 0, which resolve_indexed_color reads as
// unusable.
BaseComponents base_components(const Object& base, ResolutionContext& ctx) {
    BaseComponents b;
    if (const std::string* name = base.as_name()) {
        if (is_one_of(*name, {"G", "DeviceGray", "CalGray"})) set_unit_ranges(b, 1);
        if (is_one_of(*name, {"RGB", "DeviceRGB", "CalRGB"})) set_unit_ranges(b, 3);
        if (is_one_of(*name, {"CMYK", "DeviceCMYK"})) set_unit_ranges(b, 4);
        return b;
    }
    const Array* arr = base.as_array();
    const std::string* family = arr && !arr->empty() ? (*arr)[0].as_name() : nullptr;
    if (!family) return b;
    if (is_one_of(*family, {"G", "DeviceGray", "CalGray", "Separation"})) {
        set_unit_ranges(b, 1);
    } else if (is_one_of(*family, {"RGB", "DeviceRGB", "CalRGB"})) {
        set_unit_ranges(b, 3);
    } else if (is_one_of(*family, {"CMYK", "DeviceCMYK"})) {
        set_unit_ranges(b, 4);
    } else if (*family == "Lab") {
        const auto r =
            lab_range(arr->size() >= 2 ? load_or_keep(ctx.document, (*arr)[1]) : Object::null());
        b.count = 3;
        // Lab components are not unit values: byte 255 of the first component stands for 100, and
        // the other two bytes span the a* and b* limits.
        b.ranges = {{{0.0f, 100.0f}, {r[0], r[1]}, {r[2], r[3]}}};
    } else if (*family == "ICCBased" && arr->size() >= 2) {
        const Object stream = load_or_keep(ctx.document, (*arr)[1]);
        const Dictionary* d = stream.as_dict();
        const int64_t n = d && !d->empty() ? d->get_integer("N").value_or(3) : 3;
        if (n != 1 && n != 3 && n != 4) return b;
        set_unit_ranges(b, uint32_t(n));
        // The stream's /Range counts only when it has exactly two numbers per component. Each pair
        // is then taken on its own, and one with a missing or infinite number stays at 0 to 1.
        if (const Array* range = d ? d->get_array("Range") : nullptr;
            range && range->size() == size_t(2 * n))
            for (int64_t i = 0; i < n; ++i) {
                const auto lo = (*range)[size_t(2 * i)].as_number();
                const auto hi = (*range)[size_t(2 * i + 1)].as_number();
                if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi))
                    b.ranges[size_t(i)] = {float(*lo), float(*hi)};
            }
    } else if (*family == "DeviceN" && arr->size() >= 2) {
        const Object names = load_or_keep(ctx.document, (*arr)[1]);
        const size_t n = names.as_array() ? names.as_array()->size() : 0;
        // The number of colorant names is the number of bytes per entry. An empty list, or one
        // longer than the limit, leaves count 0.
        if (n >= 1 && n <= kMaxIndexedBaseComponents) set_unit_ranges(b, uint32_t(n));
    }
    return b;
}

// The lookup table's first `used` bytes (all of them when it is shorter): a string as it is, a
// stream decoded (and decrypted) once per render, and only that far: a lookup stream can be far
// longer than the 256 entries an index reaches, even longer than the decompression cap allows.
std::shared_ptr<const Bytes> palette_bytes(const Object& entry, size_t used,
                                           ResolutionContext& ctx) {
    const auto ref = entry.as_reference();
    if (ref && ctx.streams)
        if (auto it = ctx.streams->palettes.find(ref_key(*ref, 0));
            it != ctx.streams->palettes.end()) {
            // A kept table serves when it is long enough or known to be the whole table; an empty
            // pointer records an earlier failure and is returned as such. A table kept at 6 bytes
            // and not complete cannot serve a request for 768.
            const auto& kept = it->second;
            // A palette that reads further than an earlier one decodes the stream again.
            if (!kept.bytes || kept.bytes->size() >= used || kept.complete) return kept.bytes;
        }
    std::shared_ptr<const Bytes> out;
    bool complete = false;
    // One byte past the palette tells a table that ends there from one that goes on.
    const size_t probe = used + 1;
    auto keep = [&](Bytes data) {
        // With 768 bytes used the probe is 769: getting 768 or fewer means the table ended, while
        // 769 means there is more, and the extra byte is cut off again.
        complete = data.size() <= used;
        if (!complete) {
            data.resize(used);
            data.shrink_to_fit();
        }
        out = std::make_shared<const Bytes>(std::move(data));
    };
    if (auto loaded = resolve_object_owned(ctx.document, entry)) {
        if (const Bytes* str = loaded->as_string())
            keep(*str);
        else if (loaded->is_stream())
            if (auto data = decode_owned_stream(ctx.document, entry, *loaded, probe))
                keep(std::move(*data));
    }
    // Must replace rather than emplace: when a longer read follows a shorter one the key already
    // exists, and emplace would keep the short table.
    if (ref && ctx.streams)
        ctx.streams->palettes.insert_or_assign(ref_key(*ref, 0),
                                               ColorStreamCache::Palette{out, complete});
    return out;
}

// With a cache the first call creates the transform and later calls share it; without one each
// call creates its own.
std::optional<SharedLabTransform> lab_transform(ResolutionContext& ctx) {
    if (!ctx.streams) return LabTransform::create();
    if (!ctx.streams->lab_transform) ctx.streams->lab_transform = LabTransform::create();
    return *ctx.streams->lab_transform;
}

} // namespace

// Turns an index into a colour of the base space: the base gives the entry layout, the table gives
// the bytes, the bytes are scaled to the base's ranges, and the result is resolved like any other
// colour of that space.
Result<ResolvedColor> resolve_indexed_color(const Array& arr, std::span<const float> c,
                                            ResolutionContext& ctx, float alpha) {
    // Without a usable base or table the index reads as a gray level, as it always did.
    auto as_gray = [&] {
        const float g = c.empty() ? 0.0f : clamp01(c[0] / 255.0f);
        return ResolvedColor::rgb(g, g, g, alpha);
    };
    if (arr.size() < 4) return as_gray();
    const Object base = load_or_keep(ctx.document, arr[1]);
    const BaseComponents comps = base_components(base, ctx);
    if (comps.count == 0) return as_gray();
    const auto hival_number = load_or_keep(ctx.document, arr[2]).as_number();
    if (!hival_number || !std::isfinite(*hival_number)) return as_gray();
    // Limits the highest index to what one byte can address, which also bounds the table: with 255
    // and a CMYK base it is 256 · 4 = 1024 bytes.
    const int64_t hival = std::clamp<int64_t>(int64_t(*hival_number), 0, 255);
    const auto table = palette_bytes(arr[3], size_t(hival + 1) * comps.count, ctx);
    if (!table) return as_gray();

    const float raw = c.empty() || std::isnan(c[0]) ? 0.0f : c[0];
    const int64_t index =
        std::clamp<int64_t>(int64_t(std::floor(std::clamp(raw, -1.0f, 256.0f) + 0.5f)), 0, hival);
    // A table shorter than its entries reads zeros past its end rather than outside it.
    std::array<float, kMaxIndexedBaseComponents> out{};
    // Entries lie one after another: index 2 with an RGB base starts at byte 6 and uses bytes 6 to
    // 8.
    const size_t start = size_t(index) * comps.count;
    for (uint32_t i = 0; i < comps.count; ++i) {
        const size_t at = start + i;
        const float byte = at < table->size() ? (*table)[at] : 0;
        const auto [lo, hi] = comps.ranges[i];
        // For an a* range of -100 to 100, byte 204 gives -100 + 0.8 · 200 = 60.
        out[i] = lo + byte / 255.0f * (hi - lo);
    }
    // The base may itself lead to further spaces, so it is resolved one level down; this is what
    // lets the depth limit stop a cycle.
    Deeper deeper(ctx);
    return resolve_space_color(base, std::span<const float>(out.data(), comps.count), ctx, alpha);
}

ResolvedColor resolve_lab_color(const Array& arr, std::span<const float> c, ResolutionContext& ctx,
                                float alpha) {
    if (c.size() < 3) return gray_rule(c, alpha);
    const Object params = arr.size() >= 2 ? load_or_keep(ctx.document, arr[1]) : Object::null();
    const auto range = lab_range(params);
    // Replaces NaN alone; infinities pass through and are limited by the clamps that follow.
    auto finite = [](float v) { return std::isnan(v) ? 0.0f : v; };
    const float l = std::clamp(finite(c[0]), 0.0f, 100.0f);
    const float a = std::clamp(finite(c[1]), range[0], range[1]);
    const float b = std::clamp(finite(c[2]), range[2], range[3]);
    const Dictionary* d = params.as_dict();
    // Used when the parameters are not a dictionary; otherwise read_white_point decides.
    std::array<float, 3> white{0.9642f, 1.0f, 0.8249f};
    if (d) white = read_white_point(*d);
    if (auto t = lab_transform(ctx)) {
        const auto rgb = (*t)->to_rgb(l, a, b, white);
        return ResolvedColor::rgb(rgb[0], rgb[1], rgb[2], alpha);
    }
    // Without the colour engine: the plain CIE formulas.
    const float lab[3] = {l, a, b};
    if (auto rgb = lab_to_srgb(params, lab))
        return ResolvedColor::rgb((*rgb)[0], (*rgb)[1], (*rgb)[2], alpha);
    return gray_rule(c, alpha);
}

// Evaluates a function through the general reader. Functions given by reference are shared through
// the cache, direct ones are read on each call. An empty result sends resolve_tint_color to the 1
// − tint rule.
std::optional<std::vector<float>> evaluate_tint_function(const Object& original,
                                                         std::span<const float> inputs,
                                                         ResolutionContext& ctx) {
    const auto ref = original.as_reference();
    std::shared_ptr<const functions::PdfFunction> function;
    if (ctx.streams && ref)
        if (auto it = ctx.streams->functions.find(ref_key(*ref, 0));
            it != ctx.streams->functions.end())
            function = it->second;
    if (!function) {
        auto read = functions::PdfFunction::read(ctx.document, original);
        if (read) function = std::make_shared<const functions::PdfFunction>(std::move(*read));
        if (ctx.streams && ref) ctx.streams->functions.emplace(ref_key(*ref, 0), function);
    }
    if (!function) return std::nullopt;
    return function->evaluate(inputs);
}

// Evaluates a calculator function. Its errors are returned rather than replaced by a fallback, and
// resolve_tint_color passes them on.
Result<std::vector<float>> evaluate_tint_calculator(const Object& function, const Object& original,
                                                    std::span<const float> inputs,
                                                    ResolutionContext& ctx) {
    // A calculator that has no program stream acts as the identity: the tints themselves become
    // the components of the alternate space.
    if (!function.is_stream()) return std::vector<float>(inputs.begin(), inputs.end());
    const auto ref = original.as_reference();
    std::shared_ptr<const Result<functions::Type4Program>> program;
    if (ctx.streams && ref)
        if (auto it = ctx.streams->programs.find(ref_key(*ref, 0)); it != ctx.streams->programs.end())
            program = it->second;
    if (!program) {
        auto data = decode_owned_stream(ctx.document, original, function);
        // Leaves before anything is cached, so a stream that fails to decode is tried again on the
        // next call.
        if (!data) return fail(data.error());
        program = std::make_shared<const Result<functions::Type4Program>>(
            functions::parse_type4_function(*data));
        // The whole parse result is kept, errors included, so a program that does not parse
        // reports the same error again without being parsed twice.
        if (ctx.streams && ref) ctx.streams->programs.emplace(ref_key(*ref, 0), program);
    }
    if (!*program) return fail(program->error());
    const Dictionary& dict = *function.as_dict();
    const std::vector<double> in(inputs.begin(), inputs.end());
    auto out = functions::evaluate_type4(**program, in, read_pairs(dict, "Domain"),
                                         read_pairs(dict, "Range"));
    if (!out) return fail(out.error());
    return std::vector<float>(out->begin(), out->end());
}

// Runs the tints through the space's function and reads the outputs as a colour of the alternate
// space. The caller has already found a family name in arr[0], so that entry exists.
Result<ResolvedColor> resolve_tint_color(const Array& arr, std::span<const float> c,
                                         ResolutionContext& ctx, float alpha) {
    const size_t len = arr.size();
    if (c.empty()) return ResolvedColor::rgb(0, 0, 0, alpha);
    if (arr[0].is_name("Separation") && len >= 2 && arr[1].is_name("None"))
        return ResolvedColor::rgb(0, 0, 0, 0);
    if (len < 4) return tint_fallback(c, alpha);
    auto function = resolve_object_owned(ctx.document, arr[3]);
    if (!function) return tint_fallback(c, alpha);
    const Dictionary* fd = function->as_dict();
    if (!fd) return tint_fallback(c, alpha);
    const auto type = fd->get_integer("FunctionType");
    std::vector<float> out;
    // A missing /FunctionType compares unequal to 4 and so takes the general reader, whose failure
    // is a fallback and not an error.
    if (type == 4) {
        auto r = evaluate_tint_calculator(*function, arr[3], c, ctx);
        if (!r) return fail(r.error());
        out = std::move(*r);
    } else if (auto r = evaluate_tint_function(arr[3], c, ctx)) {
        out = std::move(*r);
    } else {
        return tint_fallback(c, alpha);
    }

    // The alternate: a reference is followed (a load failure takes the gray rule), bounded by
    // the context's depth like every nested definition.
    const Object alternate = load_or_keep(ctx.document, arr[2]);
    if (const std::string* name = alternate.as_name()) {
        if ((*name == "G" || *name == "DeviceGray") && out.size() >= 1) {
            const float g = clamp01(out[0]);
            return ResolvedColor::rgb(g, g, g, alpha);
        }
        if ((*name == "RGB" || *name == "DeviceRGB") && out.size() >= 3)
            return resolve_rgb_components(out, alpha);
        // The outputs become RGB here, whereas an alternate written as an array, such as
        // [/DeviceCMYK], goes through resolve_space_color and stays CMYK.
        if ((*name == "CMYK" || *name == "DeviceCMYK") && out.size() >= 4)
            return resolve_cmyk_components_as_rgb(out, ctx, alpha);
    } else if (alternate.as_array()) {
        // An alternate can be another tint space, so it counts as one level deeper, as an indexed
        // base does.
        Deeper deeper(ctx);
        return resolve_space_color(alternate, out, ctx, alpha);
    }
    // Reached when the function gives fewer outputs than the named alternate needs, when the name
    // is not one of those above, or when the alternate is neither a name nor an array. The first
    // output is then the gray level.
    return gray_rule(out, alpha);
}

} // namespace pdf_kiln::rendering
