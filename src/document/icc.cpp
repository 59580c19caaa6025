/*
 * Turns colours given through ICC profiles, as CIE L*a*b* or as plain CMYK into sRGB. Raw profile
 * bytes pass a header check first, then Little CMS builds a transform handle from the checked
 * profile, and the conversion methods run pixels through that handle. Both factories load the
 * library and install its log handler before they create a handle, so conversions and destructors
 * can call it without a null check. A factory answers nothing when the library is absent or
 * refuses its input; CMYK pixels then go through a plain formula.
 */
#include "document/icc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "document/document.hpp"
#include "document/liblcms2.hpp"
#include "log.hpp"
#include "util/seeded_hash.hpp"

namespace pdf_kiln {

namespace {

// Colour conversion is asked for by the renderer and the image exporters alike; its engine's
// messages are the renderer's diagnostics.
constexpr std::string_view kIccTarget = "pdf_kiln::rendering::page_renderer";

// Big-endian, as ICC headers are: 04 30 00 00 gives 0x04300000. Each byte is widened before the
// shift, since a byte promoted to signed int could overflow at 24 bits.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::array<char, 4> signature(const uint8_t* p) {
    return {char(p[0]), char(p[1]), char(p[2]), char(p[3])};
}

// `text` needs at least four characters, hence the padded "RGB ", "Lab " and "XYZ ".
bool sig_is(const std::array<char, 4>& s, const char* text) {
    return std::memcmp(s.data(), text, 4) == 0;
}

// Little CMS reports problems through a process-wide handler; a rejected profile is an
// ordinary outcome here, so the messages go to the debug log instead of stderr.
void lcms_log(cmsContext, cmsUInt32Number code, const char* text) {
    log::debug(kIccTarget, "ICC engine: {} ({})", text ? text : "", code);
}

// The process's Little CMS with its log handler installed; null when it cannot be loaded, and
// then ICC-based colour falls back to the profiles' alternate spaces.
const Liblcms2* lcms() {
    // Initialised once, even with several threads calling. A failed load is remembered too, so the
    // warning is logged a single time.
    static const Liblcms2* const lib = [] {
        const Liblcms2* const loaded = liblcms2();
        if (loaded)
            loaded->cmsSetLogErrorHandler(lcms_log);
        else
            log::warn(kIccTarget, "{}: ICC profiles are not applied", kLiblcms2Unavailable);
        return loaded;
    }();
    return lib;
}

} // namespace

// With the length in front of the data, a length of 300 (0x012C) starts the buffer with 2C 01 and
// six zero bytes. The copy is skipped for an empty span, whose pointer may be null.
uint64_t icc_content_key(std::span<const uint8_t> bytes) {
    std::string buffer(8 + bytes.size(), '\0');
    const uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) buffer[size_t(i)] = char((n >> (8 * i)) & 0xff);
    if (!bytes.empty()) std::memcpy(buffer.data() + 8, bytes.data(), bytes.size());
    return util::siphash13(buffer, 0, 0);
}

std::optional<SharedIccProfile> IccProfile::parse(SharedBytes bytes, uint32_t expected) {
    // The size test comes first because the reads below reach into the 128-byte header without
    // further checks.
    if (!bytes || bytes->size() < 128) return std::nullopt;
    const uint8_t* p = bytes->data();
    if (std::memcmp(p + 36, "acsp", 4) != 0) return std::nullopt;
    const auto space = signature(p + 16);
    if (sig_is(space, "GRAY") && expected != 1) return std::nullopt;
    if ((sig_is(space, "RGB ") || sig_is(space, "Lab ") || sig_is(space, "XYZ ")) && expected != 3)
        return std::nullopt;
    if (sig_is(space, "CMYK") && expected != 4) return std::nullopt;
    auto profile = std::make_shared<IccProfile>();
    profile->version = be32(p + 8);
    profile->device_class = signature(p + 12);
    profile->color_space = space;
    profile->connection_space = signature(p + 20);
    // Capped, not truncated: 257 would wrap to 1 and pass for a grey profile, while 255 is turned
    // down by `from_profile`.
    profile->components = static_cast<uint8_t>(std::min<uint32_t>(expected, 255));
    // Must run before the next line moves `bytes` away.
    profile->content_key = icc_content_key(*bytes);
    profile->bytes = std::move(bytes);
    return SharedIccProfile(std::move(profile));
}

std::optional<SharedIccTransform> IccTransform::from_profile(const SharedIccProfile& profile) {
    if (!profile || !profile->bytes) return std::nullopt;
    // The pixel layout follows the checked component count; counts other than 1, 3 and 4 get no
    // transform.
    cmsUInt32Number format = 0;
    switch (profile->components) {
    case 1: format = TYPE_GRAY_8; break;
    case 3: format = TYPE_RGB_8; break;
    case 4: format = TYPE_CMYK_8; break;
    default: return std::nullopt;
    }
    const Liblcms2* const cms = lcms();
    if (!cms) return std::nullopt;
    cmsHPROFILE in = cms->cmsOpenProfileFromMem(
        profile->bytes->data(), static_cast<cmsUInt32Number>(profile->bytes->size()));
    if (!in) return std::nullopt;
    cmsHPROFILE srgb = cms->cmsCreate_sRGBProfile();
    // Without the one-pixel cache the transform keeps no state between calls, so one shared handle
    // can serve several threads.
    cmsHTRANSFORM t = srgb ? cms->cmsCreateTransform(in, format, srgb, TYPE_RGB_8,
                                                     INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
                           : nullptr;
    // A finished transform no longer needs its profiles, so both are closed here, before the
    // failure test, and neither path leaks them.
    cms->cmsCloseProfile(in);
    if (srgb) cms->cmsCloseProfile(srgb);
    if (!t) return std::nullopt;
    // Built with `new` because `make_shared` cannot reach the private constructor.
    return SharedIccTransform(new IccTransform(t, profile->components));
}

// A transform exists only once the library is loaded.
IccTransform::~IccTransform() {
    liblcms2()->cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
}

void IccTransform::convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    // Little CMS takes a 32-bit pixel count; long runs go in slices.
    constexpr size_t kSlice = size_t(1) << 30;
    while (pixels > 0) {
        const size_t n = std::min(pixels, kSlice);
        liblcms2()->cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), in, out,
                                   static_cast<cmsUInt32Number>(n));
        in += n * components_;
        out += n * 3;
        pixels -= n;
    }
}

std::vector<uint8_t> IccTransform::gray_to_rgb(std::span<const uint8_t> gray) const {
    std::vector<uint8_t> out(gray.size() * 3);
    if (components_ == 1) {
        convert(gray.data(), out.data(), gray.size());
    } else {
        for (size_t i = 0; i < gray.size(); ++i)
            out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = gray[i];
    }
    return out;
}

std::vector<uint8_t> IccTransform::rgb_to_rgb(std::span<const uint8_t> rgb) const {
    if (components_ != 3) return {rgb.begin(), rgb.end()};
    // Whole pixels are converted and leftover bytes are appended as they are, so the length is
    // kept: of 8 bytes, 6 are converted and 2 copied.
    std::vector<uint8_t> out(rgb.size() / 3 * 3);
    convert(rgb.data(), out.data(), rgb.size() / 3);
    out.insert(out.end(), rgb.begin() + static_cast<ptrdiff_t>(out.size()), rgb.end());
    return out;
}

std::optional<SharedLabTransform> LabTransform::create() {
    const Liblcms2* const cms = lcms();
    if (!cms) return std::nullopt;
    cmsHPROFILE lab = cms->cmsCreateLab4Profile(nullptr); // D50
    cmsHPROFILE srgb = cms->cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = lab && srgb ? cms->cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL,
                                                            INTENT_RELATIVE_COLORIMETRIC, 0)
                                  : nullptr;
    if (lab) cms->cmsCloseProfile(lab);
    if (srgb) cms->cmsCloseProfile(srgb);
    if (!t) return std::nullopt;
    return SharedLabTransform(new LabTransform(t));
}

LabTransform::~LabTransform() {
    liblcms2()->cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
}

std::array<float, 3> LabTransform::to_rgb(float l, float a, float b,
                                          const std::array<float, 3>& white) const {
    cmsCIELab lab{l, a, b};
    const cmsCIEXYZ* d50 = liblcms2()->cmsD50_XYZ();
    const bool usable =
        std::all_of(white.begin(), white.end(), [](float v) { return v > 0 && std::isfinite(v); });
    // A tolerance is needed because `white` holds floats and the library's D50 doubles; 0.9642
    // would not compare equal.
    const bool is_d50 = std::fabs(white[0] - d50->X) < 1e-4 &&
                        std::fabs(white[1] - d50->Y) < 1e-4 && std::fabs(white[2] - d50->Z) < 1e-4;
    if (usable && !is_d50) {
        const cmsCIEXYZ wp{white[0], white[1], white[2]};
        cmsCIEXYZ xyz, adapted;
        // Lab to XYZ under the colour's own white, across to D50, then back to Lab. L* 100 with a*
        // and b* 0 becomes the white point itself, adapts to D50 and is again 100, 0, 0. If the
        // adaptation fails, `lab` stays as given.
        liblcms2()->cmsLab2XYZ(&wp, &xyz, &lab);
        if (liblcms2()->cmsAdaptToIlluminant(&adapted, &wp, d50, &xyz))
            liblcms2()->cmsXYZ2Lab(d50, &lab, &adapted);
    }
    double out[3] = {0, 0, 0};
    liblcms2()->cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), &lab, out, 1);
    std::array<float, 3> rgb{};
    // NaN is tested first because `clamp` would let it through; out-of-gamut results are cut to
    // 0..1.
    for (int i = 0; i < 3; ++i)
        rgb[size_t(i)] = std::isnan(out[i]) ? 0.0f : float(std::clamp(out[i], 0.0, 1.0));
    return rgb;
}

RenderingIntent parse_rendering_intent(std::string_view name) {
    if (name == "Perceptual") return RenderingIntent::Perceptual;
    if (name == "Saturation") return RenderingIntent::Saturation;
    if (name == "AbsoluteColorimetric") return RenderingIntent::AbsoluteColorimetric;
    return RenderingIntent::RelativeColorimetric;
}

std::array<uint8_t, 3> cmyk_bytes_to_rgb_naive(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
    const float kf = k / 255.0f;
    auto one = [&](uint8_t ink) {
        const float v = 255.0f * (1.0f - std::min(1.0f, ink / 255.0f + kf));
        return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    };
    return {one(c), one(m), one(y)};
}

ProfileTransform ProfileTransform::make(const SharedIccProfile& profile, RenderingIntent intent) {
    ProfileTransform t;
    t.profile = profile;
    t.intent = intent;
    t.components = profile ? profile->components : 0;
    // `transform` stays empty when none can be built, which sends `cmyk_to_rgb` to the formula.
    if (profile) t.transform = IccTransform::from_profile(profile);
    return t;
}

std::array<uint8_t, 3> ProfileTransform::cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y,
                                                     uint8_t k) const {
    if (transform && components == 4 && (*transform)->input_components() == 4) {
        const uint8_t in[4] = {c, m, y, k};
        std::array<uint8_t, 3> out{};
        (*transform)->convert(in, out.data(), 1);
        return out;
    }
    return cmyk_bytes_to_rgb_naive(c, m, y, k);
}

SharedProfileTransform TransformCache::get(const SharedIccProfile& profile,
                                           RenderingIntent intent) {
    const std::pair<uint64_t, uint8_t> key{profile ? profile->content_key : 0,
                                           static_cast<uint8_t>(intent)};
    // Entries without a transform are hits as well, so a refused profile is not tried again until
    // `clear`. Callers share ownership, and a result they hold outlives the clearing.
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    auto built = std::make_shared<const ProfileTransform>(ProfileTransform::make(profile, intent));
    entries_.insert_or_assign(key, built);
    return built;
}

std::optional<SharedIccProfile> output_intent_cmyk_profile(const PdfDocument& doc) {
    return doc.output_intent_cmyk_profile();
}

} // namespace pdf_kiln
