/*
 * Converts a colour, given as a PDF colour space object and its component values, into sRGB
 * floats. Device spaces map directly, the calibrated spaces (CalGray, CalRGB, Lab) go through XYZ
 * and a shared encoding step, and ICCBased goes through its profile. The ICC path can call back
 * into the general conversion for an Alternate space, so a depth count travels with both. An empty
 * result means the space is not handled here or its data is unusable, and the caller picks the
 * substitute colour.
 */
#include "rendering/srgb.hpp"

#include <algorithm>
#include <cmath>

#include "document/document.hpp"
#include "document/icc.hpp"
#include "rendering/resolution/color.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

// ICC /Alternate entries can lead back to a stream being converted; deeper chains give nothing.
constexpr uint32_t kMaxAlternateDepth = 8;

// NaN is caught first because std::clamp would pass it through, and it would then spread into the
// colour.
float clamp01(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Linear light to the sRGB curve: 0.5 becomes about 0.735. Clamping first brings colours outside
// the sRGB gamut to the nearest limit of each channel.
float encode_srgb(float v) {
    v = clamp01(v);
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// The matrix expects XYZ relative to a D65 white: 0.9505, 1, 1.089 gives about 1 in each channel.
Srgb xyz_to_srgb(float x, float y, float z) {
    const float r = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
    const float g = -0.969266f * x + 1.8760108f * y + 0.041556f * z;
    const float b = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
    return {encode_srgb(r), encode_srgb(g), encode_srgb(b)};
}

float number_or(const Object& o, float fallback) {
    auto n = o.as_number();
    return n ? static_cast<float>(*n) : fallback;
}

// Needs at least four components; the span is indexed unchecked, so callers test the count first.
Srgb cmyk_formula(std::span<const float> c) {
    return cmyk_to_rgb_naive(c[0], c[1], c[2], c[3]);
}

std::optional<Srgb> convert(const Object& definition, const PdfDocument& doc,
                            std::span<const float> c, uint32_t depth);

// Tries the profile, then Alternate, then the device space suggested by N. The unresolved entry is
// passed along with the resolved stream because decoding takes both.
std::optional<Srgb> icc_based(const Object& stream, const Object& original,
                              const PdfDocument& doc, std::span<const float> c, uint32_t depth) {
    const Dictionary* d = stream.as_dict();
    if (!d) return std::nullopt;
    const size_t n = c.size();
    const int64_t components = d->empty() ? 3 : d->get_integer("N").value_or(3);
    if (auto data = decode_owned_stream(doc, original, stream)) {
        // Clamped before narrowing, since a negative N would wrap to a huge unsigned count: -1
        // becomes 0, 300 becomes 255.
        const auto expected = static_cast<uint32_t>(std::clamp<int64_t>(components, 0, 255));
        auto profile = IccProfile::parse(std::make_shared<const Bytes>(std::move(*data)), expected);
        std::optional<SharedIccTransform> transform;
        if (profile) transform = IccTransform::from_profile(*profile);
        if (transform) {
            std::vector<uint8_t> out;
            if (components == 1 && n >= 1) {
                const uint8_t g = unit_to_byte(c[0]);
                out = (*transform)->gray_to_rgb(std::span<const uint8_t>(&g, 1));
            } else if (components == 3 && n >= 3) {
                const uint8_t in[3] = {unit_to_byte(c[0]), unit_to_byte(c[1]), unit_to_byte(c[2])};
                out = (*transform)->rgb_to_rgb(in);
            } else if (components == 4 && n >= 4) {
                const auto pt = ProfileTransform::make(*profile, RenderingIntent::RelativeColorimetric);
                const auto rgb = pt.cmyk_to_rgb(unit_to_byte(c[0]), unit_to_byte(c[1]),
                                                unit_to_byte(c[2]), unit_to_byte(c[3]));
                out.assign(rgb.begin(), rgb.end());
            }
            // The buffer stays empty when N is not 1, 3 or 4 or too few components came in, and
            // control then falls through to Alternate.
            if (out.size() >= 3) return Srgb{out[0] / 255.0f, out[1] / 255.0f, out[2] / 255.0f};
        }
    }
    // Once Alternate is present its outcome is final: if it fails, the guess from N below is not
    // tried.
    if (const Object* alt = d->get("Alternate")) {
        auto alternate = resolve_object_owned(doc, *alt);
        if (!alternate) return std::nullopt;
        return convert(*alternate, doc, c, depth + 1);
    }
    if (components == 1 && n >= 1) return Srgb{c[0], c[0], c[0]};
    if (components == 3 && n >= 3) return Srgb{c[0], c[1], c[2]};
    if (components == 4 && n >= 4) return cmyk_formula(c);
    return std::nullopt;
}

// Depths 0 to 8 are accepted, so a chain of Alternates that loops ends with no colour. Device
// values are returned as given, without clamping.
std::optional<Srgb> convert(const Object& definition, const PdfDocument& doc,
                            std::span<const float> c, uint32_t depth) {
    if (depth > kMaxAlternateDepth) return std::nullopt;
    const size_t n = c.size();
    if (const std::string* name = definition.as_name()) {
        if ((*name == "G" || *name == "DeviceGray") && n >= 1) return Srgb{c[0], c[0], c[0]};
        if ((*name == "RGB" || *name == "DeviceRGB") && n >= 3) return Srgb{c[0], c[1], c[2]};
        if ((*name == "CMYK" || *name == "DeviceCMYK") && n >= 4) return cmyk_formula(c);
        return std::nullopt;
    }
    const Array* arr = definition.as_array();
    if (!arr || arr->empty()) return std::nullopt;
    const std::string* family = (*arr)[0].as_name();
    if (!family) return std::nullopt;
    if ((*family == "G" || *family == "DeviceGray") && n >= 1) return Srgb{c[0], c[0], c[0]};
    if ((*family == "RGB" || *family == "DeviceRGB") && n >= 3) return Srgb{c[0], c[1], c[2]};
    if ((*family == "CMYK" || *family == "DeviceCMYK") && n >= 4) return cmyk_formula(c);
    // The families below read their second element. A device family with too few components also
    // ends up without a result.
    if (arr->size() < 2) return std::nullopt;
    if (*family == "CalGray") return calgray_to_srgb((*arr)[1], c);
    if (*family == "CalRGB") return calrgb_to_srgb((*arr)[1], c);
    if (*family == "Lab") return lab_to_srgb((*arr)[1], c);
    if (*family == "ICCBased") {
        auto stream = resolve_object_owned(doc, (*arr)[1]);
        if (!stream) return std::nullopt;
        return icc_based(*stream, (*arr)[1], doc, c, depth);
    }
    return std::nullopt;
}

} // namespace

// A missing array or one of the wrong length gives the D65 default whole; a non-numeric element
// keeps only its own default.
std::array<float, 3> read_white_point(const Dictionary& d) {
    std::array<float, 3> wp{0.9505f, 1.0f, 1.089f};
    const Array* arr = d.get_array("WhitePoint");
    if (!arr || arr->size() != 3) return wp;
    for (size_t i = 0; i < 3; ++i) wp[i] = number_or((*arr)[i], wp[i]);
    return wp;
}

// No component counts as black. With Gamma 2.2 and the default white, 0.5 gives 0.218 linear and
// about 0.50 encoded.
std::optional<Srgb> calgray_to_srgb(const Object& params, std::span<const float> c) {
    const Dictionary* d = params.as_dict();
    if (!d) return std::nullopt;
    const float a = clamp01(c.empty() ? 0.0f : c[0]);
    const Object* gamma = d->get("Gamma");
    const float g = gamma ? number_or(*gamma, 1.0f) : 1.0f;
    const auto wp = read_white_point(*d);
    const float t = std::pow(a, g);
    return xyz_to_srgb(wp[0] * t, wp[1] * t, wp[2] * t);
}

std::optional<Srgb> calrgb_to_srgb(const Object& params, std::span<const float> c) {
    const Dictionary* d = params.as_dict();
    if (!d || c.size() < 3) return std::nullopt;
    float gamma[3] = {1, 1, 1};
    if (const Array* g = d->get_array("Gamma"); g && g->size() == 3)
        for (size_t i = 0; i < 3; ++i) gamma[i] = number_or((*g)[i], 1.0f);
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (const Array* mm = d->get_array("Matrix"); mm && mm->size() == 9)
        for (size_t i = 0; i < 9; ++i) m[i] = number_or((*mm)[i], 0.0f);
    const float a = std::pow(clamp01(c[0]), gamma[0]);
    const float b = std::pow(clamp01(c[1]), gamma[1]);
    const float cc = std::pow(clamp01(c[2]), gamma[2]);
    // Matrix is stored by component: its first three numbers are the X, Y and Z of the first
    // component, hence the steps of three.
    return xyz_to_srgb(m[0] * a + m[3] * b + m[6] * cc, m[1] * a + m[4] * b + m[7] * cc,
                       m[2] * a + m[5] * b + m[8] * cc);
}

// Components are in Lab's own units, not 0 to 1: 100, 0, 0 gives the white point itself, and L of
// 50 gives a Y of about 0.184.
std::optional<Srgb> lab_to_srgb(const Object& params, std::span<const float> c) {
    const Dictionary* d = params.as_dict();
    if (!d || c.size() < 3) return std::nullopt;
    const auto wp = read_white_point(*d);
    const float fy = (c[0] + 16.0f) / 116.0f;
    const float fx = fy + c[1] / 500.0f;
    const float fz = fy - c[2] / 200.0f;
    auto inverse = [](float t) {
        // The cube and the straight line meet at 6/29, both near 0.00886, so dark colours show no
        // jump.
        return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f;
    };
    return xyz_to_srgb(wp[0] * inverse(fx), wp[1] * inverse(fy), wp[2] * inverse(fz));
}

std::optional<Srgb> icc_based_to_srgb(const Object& stream, const Object& original,
                                      const PdfDocument& doc, std::span<const float> c) {
    return icc_based(stream, original, doc, c, 0);
}

// Callers should clamp before making bytes, as device components can come back outside 0 to 1.
std::optional<Srgb> color_to_srgb(const Object& definition, const PdfDocument& doc,
                                  std::span<const float> components) {
    return convert(definition, doc, components, 0);
}

} // namespace pdf_kiln::rendering
