// The colour model of the painting path: a colour value (device components or components in a
// colour-space definition) resolved to RGB or CMYK by the rules of its family, with the default
// colour spaces, the CMYK output intent and the renderer's ICC transform cache in a context.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/graphics_state.hpp"
#include "document/icc.hpp"
#include "functions/pdf_function.hpp"
#include "functions/type4.hpp"
#include "object.hpp"
#include "object_ref.hpp"
#include "rendering/pixmap.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

using ColorSpaceMap = std::map<std::string, Object, std::less<>>;

// Colour-space definitions nest (tint alternates, Pattern bases, ICC alternates); deeper levels
// than this resolve by the fallback of their family.
inline constexpr uint32_t kMaxColorSpaceDepth = 16;

// An Indexed palette's base has at most this many components (DeviceN inks included).
inline constexpr uint32_t kMaxIndexedBaseComponents = 32;

enum class ColorFamily : uint8_t { Gray = 0, Rgb = 1, Cmyk = 2 };

// A colour to be resolved: device components named by a device space, or components with the
// definition of their space (a Null object when the name has no resource).
struct ColorValue {
    enum class Kind : uint8_t { Device, Space };
    Kind kind = Kind::Device;
    ColorFamily family = ColorFamily::Gray;
    content::InlineFloats<8> components;
    Object definition;
};

// The result of resolution: RGB, or CMYK still to go through the output intent.
struct ResolvedColor {
    enum class Kind : uint8_t { Rgb, Cmyk };
    Kind kind = Kind::Rgb;
    std::array<float, 4> v{}; // r g b (unused) or c m y k
    float alpha = 1;

    static ResolvedColor rgb(float r, float g, float b, float a) { return {Kind::Rgb, {r, g, b, 0}, a}; }
    static ResolvedColor cmyk(float c, float m, float y, float k, float a) {
        return {Kind::Cmyk, {c, m, y, k}, a};
    }
};

// What resolution reuses within one render besides the transform cache: profiles decoded from
// a referenced stream and calculator programs parsed from one, keyed by the reference. Results
// are the same as decoding every time; only the work is saved.
struct ColorStreamCache {
    std::unordered_map<uint64_t, std::optional<SharedIccProfile>> profiles; // (ref, N) -> profile
    std::unordered_map<uint64_t, std::shared_ptr<const Result<functions::Type4Program>>> programs;
    // Indexed lookup streams, decoded only as far as the palettes that read them reach;
    // `complete` when the stream ended within that, so that a palette reading further finds
    // nothing more.
    struct Palette {
        std::shared_ptr<const Bytes> bytes;
        bool complete = false;
    };
    std::unordered_map<uint64_t, Palette> palettes;
    std::optional<std::optional<SharedLabTransform>> lab_transform; // built on first use
    std::unordered_map<uint64_t, std::shared_ptr<const functions::PdfFunction>> functions;
    void clear() {
        profiles.clear();
        programs.clear();
        palettes.clear();
        lab_transform.reset();
        functions.clear();
    }
};

struct ResolutionContext {
    const PdfDocument& document;
    const ColorSpaceMap& color_spaces;
    std::optional<SharedIccProfile> output_profile;
    const Object* default_gray = nullptr;
    const Object* default_rgb = nullptr;
    const Object* default_cmyk = nullptr;
    TransformCache& transform_cache;
    RenderingIntent intent = RenderingIntent::RelativeColorimetric;
    ColorStreamCache* streams = nullptr;
    uint32_t depth = 0;

    SharedProfileTransform profile_transform_for(const SharedIccProfile& profile,
                                                 RenderingIntent i) {
        return transform_cache.get(profile, i);
    }
};

// The colour value of a colour-space name and components (`definition`: the resource entry of
// that name, or none).
ColorValue color_from_space_name(std::string_view name, std::span<const float> components,
                                 const Object* definition);

Result<ResolvedColor> resolve_space_color(const Object& definition,
                                          std::span<const float> components,
                                          ResolutionContext& ctx, float alpha);
Result<ResolvedColor> resolve_color_value(const ColorValue& value, ResolutionContext& ctx,
                                          float alpha);
Result<ResolvedColor> resolve_icc_based_color(const Array& definition,
                                              std::span<const float> components,
                                              ResolutionContext& ctx, float alpha);
// Indexed: the palette entry of the (rounded, clamped) index, resolved through the base space.
Result<ResolvedColor> resolve_indexed_color(const Array& definition,
                                            std::span<const float> components,
                                            ResolutionContext& ctx, float alpha);
// Lab: L*, a*, b* limited to 0..100 and the /Range, converted for the /WhitePoint.
ResolvedColor resolve_lab_color(const Array& definition, std::span<const float> components,
                                ResolutionContext& ctx, float alpha);
Result<ResolvedColor> resolve_tint_color(const Array& definition,
                                         std::span<const float> components,
                                         ResolutionContext& ctx, float alpha);

ResolvedColor resolve_rgb_components(std::span<const float> c, float alpha);
ResolvedColor resolve_cmyk_components(std::span<const float> c, float alpha);
ResolvedColor resolve_cmyk_components_as_rgb(std::span<const float> c, ResolutionContext& ctx,
                                             float alpha);

// CMYK to RGB through the output intent when there is one, else the profile-less formula.
std::array<float, 3> cmyk_to_rgb_with_profile(ResolutionContext& ctx, float c, float m, float y,
                                              float k);
// The profile-less formula in floating point.
std::array<float, 3> cmyk_to_rgb_naive(float c, float m, float y, float k);

// Tint transforms of Separation and DeviceN spaces.
// Sampled, exponential and stitching transforms (and arrays of functions) go through the one
// function evaluator, read once per reference and render; nothing when they cannot be evaluated.
std::optional<std::vector<float>> evaluate_tint_function(const Object& original,
                                                         std::span<const float> inputs,
                                                         ResolutionContext& ctx);
// `original` is the entry the function was loaded from (its reference keys decryption).
Result<std::vector<float>> evaluate_tint_calculator(const Object& function, const Object& original,
                                                    std::span<const float> inputs,
                                                    ResolutionContext& ctx);

// Reads a stream's ICC profile for an expected component count, through the context's cache.
std::optional<SharedIccProfile> icc_profile_of(const Object& stream, const Object& original,
                                               uint32_t components, const PdfDocument& doc,
                                               ColorStreamCache* cache);

} // namespace pdf_kiln::rendering
