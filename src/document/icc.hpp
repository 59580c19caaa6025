// ICC profiles and transforms into sRGB, through Little CMS. A profile is checked once
// (`IccProfile::parse`) and a transform built from it (`IccTransform::from_profile`); the
// renderer caches the transforms per profile content and rendering intent (`ProfileTransform`).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {

class PdfDocument;

// A profile whose header agrees with the component count it was checked for.
struct IccProfile {
    SharedBytes bytes;
    uint32_t version = 0;
    std::array<char, 4> device_class{};
    std::array<char, 4> color_space{};
    std::array<char, 4> connection_space{};
    uint8_t components = 0;
    // A hash of the bytes: equal profiles from different streams share cached transforms.
    uint64_t content_key = 0;

    // Accepts at least 128 bytes with "acsp" at offset 36 whose colour-space signature fits
    // `expected_components` (GRAY 1, RGB 3, CMYK 4, Lab and XYZ 3; others fit any count).
    static std::optional<std::shared_ptr<const IccProfile>> parse(SharedBytes bytes,
                                                                  uint32_t expected_components);
};
using SharedIccProfile = std::shared_ptr<const IccProfile>;

// The content hash of profile bytes: SipHash-1-3, zero keys, over the length as a 64-bit
// little-endian number followed by the bytes.
uint64_t icc_content_key(std::span<const uint8_t> bytes);

// A transform from a 1-, 3- or 4-component profile into sRGB, 8 bits per channel, perceptual.
class IccTransform {
public:
    static std::optional<std::shared_ptr<const IccTransform>>
    from_profile(const SharedIccProfile& profile);
    ~IccTransform();
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;

    uint8_t input_components() const { return components_; }
    // n input pixels of `input_components()` bytes each into 3n RGB bytes.
    void convert(const uint8_t* in, uint8_t* out, size_t pixels) const;
    // Grey bytes to RGB (each grey repeated when the transform is not a grey one).
    std::vector<uint8_t> gray_to_rgb(std::span<const uint8_t> gray) const;
    // RGB bytes through the transform (a copy when it is not an RGB one).
    std::vector<uint8_t> rgb_to_rgb(std::span<const uint8_t> rgb) const;

private:
    IccTransform(void* handle, uint8_t components) : handle_(handle), components_(components) {}
    void* handle_;
    uint8_t components_;
};
using SharedIccTransform = std::shared_ptr<const IccTransform>;

// CIE L*a*b* into sRGB. Colours given for another white point are first adapted to D50
// (Bradford), the white of the colour engine's connection space, as other renderers do.
class LabTransform {
public:
    static std::optional<std::shared_ptr<const LabTransform>> create();
    ~LabTransform();
    LabTransform(const LabTransform&) = delete;
    LabTransform& operator=(const LabTransform&) = delete;

    // L* in 0..100, a* and b* as given, `white` the CIE XYZ of the diffuse white (Y = 1; a
    // white point that is not positive and finite is taken as D50); sRGB components in 0..1.
    std::array<float, 3> to_rgb(float l, float a, float b, const std::array<float, 3>& white) const;

private:
    explicit LabTransform(void* handle) : handle_(handle) {}
    void* handle_;
};
using SharedLabTransform = std::shared_ptr<const LabTransform>;

// Perceptual 0, RelativeColorimetric 1, Saturation 2, AbsoluteColorimetric 3.
enum class RenderingIntent : uint8_t {
    Perceptual = 0,
    RelativeColorimetric = 1,
    Saturation = 2,
    AbsoluteColorimetric = 3,
};
// Exact names give their intent; every other name is RelativeColorimetric.
RenderingIntent parse_rendering_intent(std::string_view name);

// A cached transform for one profile and intent. The transform is always built perceptual; the
// intent only keys the cache.
struct ProfileTransform {
    std::optional<SharedIccTransform> transform;
    SharedIccProfile profile;
    RenderingIntent intent = RenderingIntent::RelativeColorimetric;
    uint8_t components = 0;

    static ProfileTransform make(const SharedIccProfile& profile, RenderingIntent intent);
    // Through the transform for a CMYK profile, else the profile-less formula.
    std::array<uint8_t, 3> cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k) const;
};
using SharedProfileTransform = std::shared_ptr<const ProfileTransform>;

// The profile-less CMYK formula on bytes, halves rounded away from zero.
std::array<uint8_t, 3> cmyk_bytes_to_rgb_naive(uint8_t c, uint8_t m, uint8_t y, uint8_t k);

// The renderer's transform cache: one entry per (profile content, intent), emptied per render.
class TransformCache {
public:
    SharedProfileTransform get(const SharedIccProfile& profile, RenderingIntent intent);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    std::map<std::pair<uint64_t, uint8_t>, SharedProfileTransform> entries_;
};

// The first /OutputIntents /DestOutputProfile that is a valid 4-component profile.
std::optional<SharedIccProfile> output_intent_cmyk_profile(const PdfDocument& doc);

} // namespace pdf_kiln
