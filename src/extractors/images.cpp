/*
 * Turns an image XObject into pixels in two stages. Reading resolves the colour space, palette and
 * ICC profile and undoes the stream filters, leaving either JPEG bytes or raw samples in the
 * `PdfImage`; `to_rgb_image` later turns these into 8-bit grey or RGB, and `to_png_bytes` encodes
 * the result. The second stage picks its path from the data kind, `data.model`, `sample_bits` and
 * `ccitt_coded`, so reading must set them to agree with the bytes it stores. Indexed images are
 * expanded to RGB while reading, because the palette itself is not kept.
 */
#include "extractors/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "decoders/filter_chain.hpp"
#include "decoders/jpx.hpp"
#include "document/document.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

// Indexed output is refused above this size, before it is allocated.
constexpr uint64_t kIndexedGuardBytes = 268'435'456;

PdfError image_error(std::string text) {
    return PdfError::image(std::move(text));
}

// Folds A to Z and nothing else, independent of the locale, so "jbig2decode" matches
// "JBIG2Decode".
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The decoded data of a stream, decrypted under `ref` when the document and the reference are
// both known.
Result<Bytes> stream_data(const PdfDocument* doc, const Object& object,
                          std::optional<ObjectRef> ref) {
    if (doc && ref) return doc->decode_stream(object, ref->id, ref->gen);
    return object.decode_stream_data(nullptr, 0, 0);
}

// A Reference loaded with the document; anything else copied. The reference is reported so the
// caller can decrypt a stream under it.
Result<Object> load_element(const PdfDocument* doc, const Object& o,
                            std::optional<ObjectRef>* ref_out = nullptr) {
    // Without a document a reference is returned as it is, so callers must still check what they
    // got. `ref_out` is set before loading, and stays untouched for a direct object.
    if (auto r = o.as_reference(); r && doc) {
        if (ref_out) *ref_out = *r;
        return doc->load_object(*r);
    }
    return o;
}

// Bytes per pixel once the samples are 8 bits wide.
uint64_t components_of(ColorModel m) {
    switch (m) {
    case ColorModel::Gray: return 1;
    case ColorModel::Cmyk: return 4;
    case ColorModel::Rgb: break;
    }
    return 3;
}

// width × height × channels, or nothing on overflow.
std::optional<uint64_t> image_bytes(uint32_t w, uint32_t h, uint64_t channels) {
    uint64_t n = 0;
    // Two 32-bit sizes always fit in 64 bits, but the channel count can push the result over:
    // 4294967295 × 4294967295 fits, three times that does not.
    if (__builtin_mul_overflow(uint64_t(w), uint64_t(h), &n)) return std::nullopt;
    if (__builtin_mul_overflow(n, channels, &n)) return std::nullopt;
    return n;
}

PdfError limit_error(uint32_t w, uint32_t h, uint64_t max_bytes) {
    return PdfError::decode(
        fmt::format("Image of {}x{} exceeds the decode limit of {} bytes", w, h, max_bytes));
}

// An overflowing size is reported like one over the limit. Callers use this before allocating
// their output.
Status check_limit(uint32_t w, uint32_t h, uint64_t channels, uint64_t max_bytes) {
    const auto n = image_bytes(w, h, channels);
    if (!n || *n > max_bytes) return fail(limit_error(w, h, max_bytes));
    return {};
}

} // namespace

// ---- Colour spaces ----------------------------------------------------------------------------

std::string ImageColorSpace::name() const {
    // ICCBased is the one name that carries a number, as in "ICCBased(4)". The return after the
    // switch covers a value outside the enumeration.
    switch (kind) {
    case Kind::DeviceRGB: return "DeviceRGB";
    case Kind::DeviceGray: return "DeviceGray";
    case Kind::DeviceCMYK: return "DeviceCMYK";
    case Kind::Indexed: return "Indexed";
    case Kind::CalGray: return "CalGray";
    case Kind::CalRGB: return "CalRGB";
    case Kind::Lab: return "Lab";
    case Kind::ICCBased: return fmt::format("ICCBased({})", icc_components);
    case Kind::Separation: return "Separation";
    case Kind::DeviceN: return "DeviceN";
    case Kind::Pattern: return "Pattern";
    }
    return "DeviceRGB";
}

// Decides how many bytes per pixel the later stages expect. Separation has one tint and counts as
// grey; spaces without a case of their own, such as CalRGB, Lab and Indexed, count as RGB.
ColorModel color_model_of(const ImageColorSpace& space) {
    using K = ImageColorSpace::Kind;
    switch (space.kind) {
    case K::DeviceGray:
    case K::CalGray:
    case K::Separation: return ColorModel::Gray;
    case K::DeviceCMYK:
    case K::DeviceN: return ColorModel::Cmyk;
    case K::ICCBased:
        return space.icc_components == 1   ? ColorModel::Gray
               : space.icc_components == 4 ? ColorModel::Cmyk
                                           : ColorModel::Rgb;
    default: return ColorModel::Rgb;
    }
}

// Accepts a bare name or an array starting with a family name. It has no document to load
// references with, so callers resolve the outer object first, and element 1 too if the component
// count matters.
Result<ImageColorSpace> parse_image_color_space(const Object& space) {
    using K = ImageColorSpace::Kind;
    if (const std::string* n = space.as_name()) {
        if (*n == "DeviceRGB") return ImageColorSpace{K::DeviceRGB};
        if (*n == "DeviceGray") return ImageColorSpace{K::DeviceGray};
        if (*n == "DeviceCMYK") return ImageColorSpace{K::DeviceCMYK};
        if (*n == "Pattern") return ImageColorSpace{K::Pattern};
        return fail(image_error(fmt::format("Unsupported color space: {}", *n)));
    }
    const Array* a = space.as_array();
    if (!a || a->empty())
        return fail(image_error(fmt::format("Invalid color space object: {}", space.debug())));
    const std::string* family = (*a)[0].as_name();
    if (!family) return fail(image_error("Color space array must start with a name"));
    // ICCBased is absent because it needs its component count, read below. Device spaces are
    // recognised as bare names, not inside an array.
    static constexpr std::pair<std::string_view, K> kFamilies[] = {
        {"Indexed", K::Indexed}, {"CalGray", K::CalGray},       {"CalRGB", K::CalRGB},
        {"Lab", K::Lab},         {"Separation", K::Separation}, {"DeviceN", K::DeviceN},
        {"Pattern", K::Pattern},
    };
    if (*family == "ICCBased") {
        // Three components stand until the dictionary of element 1 gives /N.
        ImageColorSpace cs{K::ICCBased, 3};
        if (a->size() >= 2)
            if (const Dictionary* d = (*a)[1].as_dict())
                if (auto n = d->get_integer("N")) cs.icc_components = static_cast<uint32_t>(*n);
        return cs;
    }
    for (const auto& [name, kind] : kFamilies)
        if (*family == name) return ImageColorSpace{kind};
    return fail(image_error(fmt::format("Unsupported array color space: {}", *family)));
}

// Each failure gives nothing instead of an error, so the image can still be converted without a
// profile. Pass the space with element 1 still a reference where possible, because an encrypted
// profile is decrypted under that reference.
std::optional<SharedIccProfile> icc_profile_from_iccbased(const PdfDocument* doc,
                                                          const Object& space) {
    const Array* a = space.as_array();
    if (!a || a->size() < 2 || !(*a)[0].is_name("ICCBased")) return std::nullopt;
    // Stays empty when the stream is already in the array, and `stream_data` then decodes it
    // without a reference.
    std::optional<ObjectRef> ref;
    Object stream;
    if ((*a)[1].is_stream()) {
        stream = (*a)[1];
    } else if ((*a)[1].as_reference() && doc) {
        auto loaded = load_element(doc, (*a)[1], &ref);
        if (!loaded) return std::nullopt;
        stream = std::move(*loaded);
    } else {
        return std::nullopt;
    }
    if (!stream.is_stream()) return std::nullopt;
    const auto n = stream.as_dict()->get_integer("N");
    // One, three and four are the component counts an ICCBased space may have; anything else drops
    // the profile.
    if (!n || (*n != 1 && *n != 3 && *n != 4)) return std::nullopt;
    // Profiles are decrypted like every other stream of an encrypted document.
    auto data = stream_data(doc, stream, ref);
    if (!data) return std::nullopt;
    return IccProfile::parse(make_shared_bytes(std::move(*data)), static_cast<uint32_t>(*n));
}

// Takes the whole [/Lab dictionary] array, not just the dictionary. A missing, short or
// non-numeric /WhitePoint falls back to all three D65 values, so file values and defaults are not
// mixed.
std::array<double, 3> lab_white_point(const Array& base) {
    constexpr std::array<double, 3> kD65{0.9505, 1.0, 1.089};
    if (base.size() < 2) return kD65;
    const Dictionary* d = base[1].as_dict();
    if (!d || d->empty()) return kD65;
    const Array* wp = d->get_array("WhitePoint");
    if (!wp || wp->size() <= 2) return kD65;
    std::array<double, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const auto v = (*wp)[i].as_number();
        if (!v) return kD65;
        out[i] = *v;
    }
    return out;
}

// Converts three-byte Lab entries to sRGB. A partial last entry becomes black, which keeps the
// output in whole entries: 7 input bytes give 9 output bytes.
Bytes lab_palette_to_rgb(ByteView palette, const std::array<double, 3>& wp) {
    Bytes out;
    out.reserve((palette.size() + 2) / 3 * 3);
    // Inverse of the CIELAB curve: a cube above 6/29 and a straight line below. The factor is 3 ×
    // (6/29)², which makes the two pieces meet smoothly.
    auto finv = [](double t) {
        return t > 6.0 / 29.0 ? t * t * t : (t - 4.0 / 29.0) * 0.12841854934601665;
    };
    // The sRGB transfer curve, then clamping and rounding to a byte. Negative values from colours
    // outside the gamut take the linear branch, so `pow` does not see them, and are clamped to 0.
    auto gamma = [](double v) {
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        v = std::clamp(v, 0.0, 1.0);
        return static_cast<uint8_t>(v * 255.0 + 0.5);
    };
    size_t i = 0;
    for (; i + 3 <= palette.size(); i += 3) {
        // Bytes map to L of 0 to 100 and to a and b of -128 to 127. For 255, 128, 128 this gives L
        // = 100 and a = b = 0, so fx, fy and fz are all 1 and XYZ equals the white point; under
        // D65 that ends as 255, 255, 255.
        const double L = palette[i] / 255.0 * 100.0;
        const double a = double(palette[i + 1]) - 128.0;
        const double b = double(palette[i + 2]) - 128.0;
        const double fy = (L + 16.0) / 116.0;
        const double fx = fy + a / 500.0;
        const double fz = fy - b / 200.0;
        const double X = wp[0] * finv(fx), Y = wp[1] * finv(fy), Z = wp[2] * finv(fz);
        // XYZ to linear sRGB; `gamma` then applies the transfer curve.
        const double r = 3.2406254773 * X - 1.5372079722 * Y - 0.4986285987 * Z;
        const double g = -0.9689307147 * X + 1.8757560609 * Y + 0.041517558 * Z;
        const double bl = 0.0557101204 * X - 0.2040210506 * Y + 1.0569959423 * Z;
        out.push_back(gamma(r));
        out.push_back(gamma(g));
        out.push_back(gamma(bl));
    }
    if (i < palette.size()) out.insert(out.end(), {0, 0, 0});
    return out;
}

// Reads [/Indexed base hival lookup] into a table of base-colour entries. There are three
// outcomes: an error when a part fails to load or parse, an empty optional when the array is too
// short or the table is missing or empty, and otherwise the palette.
Result<std::optional<IndexedPalette>> resolve_indexed_palette(const PdfDocument* doc,
                                                              const Object& space) {
    const Array* a = space.as_array();
    if (!a || a->size() <= 3) return std::optional<IndexedPalette>{};
    auto base = load_element(doc, (*a)[1]);
    if (!base) return fail(base.error());
    // The base as written, for its ICC profile: loading the profile here keeps its reference,
    // under which the profile stream is decrypted.
    const Object base_as_written = *base;
    // The base's own elements are loaded so that the parser can see /N of an ICC stream. An
    // element that fails to load is left as a reference.
    if (Array* arr = base->as_array_mut(); arr && doc)
        for (Object& e : *arr)
            if (e.as_reference())
                if (auto loaded = doc->load_object(*e.as_reference())) e = std::move(*loaded);
    auto parsed = parse_image_color_space(*base);
    if (!parsed) return fail(parsed.error());
    using K = ImageColorSpace::Kind;
    IndexedPalette out;
    // Fixes the size of one palette entry. Lab lands in the default, three bytes per entry, and is
    // converted to real RGB further down.
    const ColorModel model = [&] {
        switch (parsed->kind) {
        case K::DeviceGray:
        case K::CalGray:
        case K::Separation: return ColorModel::Gray;
        case K::DeviceCMYK:
        case K::DeviceN: return ColorModel::Cmyk;
        case K::ICCBased: return color_model_of(*parsed);
        default: return ColorModel::Rgb;
        }
    }();
    out.base_model = model;
    // The first try still has the reference; the loaded copy is a second chance, where the stream
    // is decoded without one.
    if (parsed->kind == K::ICCBased) {
        out.base_icc_profile = icc_profile_from_iccbased(doc, base_as_written);
        if (!out.base_icc_profile) out.base_icc_profile = icc_profile_from_iccbased(doc, *base);
    }
    // Full length of the table in bytes: a hival of 255 over CMYK gives 256 × 4 = 1024. It stays
    // unset when hival is not an integer from 0 to 255, and the table is then not cut.
    std::optional<uint64_t> expected;
    auto hival = load_element(doc, (*a)[2]);
    if (!hival) return fail(hival.error());
    if (auto h = hival->as_integer(); h && *h >= 0 && *h <= 255)
        expected = uint64_t(*h + 1) * components_of(model);
    std::optional<ObjectRef> lookup_ref;
    auto lookup = load_element(doc, (*a)[3], &lookup_ref);
    if (!lookup) return fail(lookup.error());
    // The table may be a string or a stream; only the stream goes through filters here, under its
    // own reference.
    if (const Bytes* s = lookup->as_string()) {
        out.palette = *s;
    } else if (lookup->is_stream()) {
        auto data = stream_data(doc, *lookup, lookup_ref);
        if (!data) return fail(data.error());
        out.palette = std::move(*data);
    } else {
        return std::optional<IndexedPalette>{};
    }
    if (out.palette.empty()) return std::optional<IndexedPalette>{};
    // Cuts surplus bytes but does not lengthen a short table, whose missing entries
    // `expand_indexed_image` paints black.
    if (expected && *expected != 0 && out.palette.size() >= *expected)
        out.palette.resize(size_t(*expected));
    // Done after the cut, because the expected length counts Lab bytes. From here on the palette
    // is plain RGB and needs no further conversion.
    if (parsed->kind == K::Lab) {
        const Array* base_arr = base->as_array();
        out.palette = lab_palette_to_rgb(out.palette, base_arr ? lab_white_point(*base_arr)
                                                               : lab_white_point(Array{}));
        out.base_model = ColorModel::Rgb;
        out.base_icc_profile.reset();
    }
    return std::optional<IndexedPalette>(std::move(out));
}

// Looks each packed index up in the palette and writes RGB. The transform applies to CMYK
// palettes; grey and RGB entries are copied without it.
Result<Bytes> expand_indexed_image(ByteView indices, ByteView palette, ColorModel base_model,
                                   uint32_t width, uint32_t height, uint8_t bpc,
                                   const ProfileTransform* transform) {
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8)
        return fail(image_error(fmt::format(
            "Indexed image has invalid /BitsPerComponent {} (PDF spec requires 1, 2, 4, or 8)",
            bpc)));
    // Output size, guard and input length are all checked before the output is allocated, so a
    // small file declaring huge dimensions fails cheaply.
    const auto out_size = image_bytes(width, height, 3);
    if (!out_size)
        return fail(image_error(fmt::format(
            "Indexed image output size overflow: {} × {} × 3 exceeds usize", width, height)));
    if (*out_size > kIndexedGuardBytes)
        return fail(image_error(
            fmt::format("Indexed image decode would produce {} bytes, exceeds guard limit of {} "
                        "bytes (width={}, height={})",
                        *out_size, kIndexedGuardBytes, width, height)));
    // Each row starts on a byte boundary: 9 pixels at 2 bits are 18 bits and take 3 bytes.
    const uint64_t row_len = (uint64_t(width) * bpc + 7) / 8;
    uint64_t required = 0;
    if (__builtin_mul_overflow(row_len, uint64_t(height), &required))
        return fail(image_error(fmt::format(
            "Indexed image required-input size overflow: {} × {} exceeds usize", row_len, height)));
    // Too few bytes are an error, while bytes after the last row are ignored.
    if (indices.size() < required)
        return fail(image_error(
            fmt::format("Indexed image index stream truncated: {} bytes available, {} required ({} "
                        "bytes/row × {} rows)",
                        indices.size(), required, row_len, height)));
    // The division below drops a partial last entry: 10 bytes of CMYK palette hold 2 entries.
    const size_t entry = size_t(components_of(base_model));
    // The palette converted once: a CMYK palette through the profile costs one transform per
    // entry rather than per pixel. Entries past the palette's end stay black.
    const size_t entries = palette.size() / entry;
    // All 256 slots exist whatever the palette's length, so an index of up to 8 bits can be used
    // without a range check in the pixel loop.
    Bytes rgb_palette(256 * 3, 0);
    // The cap at 256 matters when hival was unusable and the table was left uncut: longer data
    // would run past `rgb_palette`.
    for (size_t i = 0; i < std::min<size_t>(entries, 256); ++i) {
        const uint8_t* p = palette.data() + i * entry;
        uint8_t* q = rgb_palette.data() + i * 3;
        if (base_model == ColorModel::Rgb) {
            std::memcpy(q, p, 3);
        } else if (base_model == ColorModel::Gray) {
            q[0] = q[1] = q[2] = p[0];
        } else {
            const auto c = transform ? transform->cmyk_to_rgb(p[0], p[1], p[2], p[3])
                                     : cmyk_bytes_to_rgb_naive(p[0], p[1], p[2], p[3]);
            std::memcpy(q, c.data(), 3);
        }
    }
    Bytes out(static_cast<size_t>(*out_size));
    const uint32_t mask = (1u << bpc) - 1;
    uint8_t* dst = out.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = indices.data() + size_t(uint64_t(y) * row_len);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t index;
            if (bpc == 8) {
                index = row[x];
            } else {
                // Indices fill each byte from the high end and, as the widths divide 8, do not
                // straddle two bytes. At 2 bits, pixel 5 starts at bit 10: byte 1, shifted right
                // by 8 - 2 - 2 = 4.
                const uint64_t bit = uint64_t(x) * bpc;
                index = (row[bit >> 3] >> (8 - bpc - (bit & 7))) & mask;
            }
            std::memcpy(dst, rgb_palette.data() + size_t(index) * 3, 3);
            dst += 3;
        }
    }
    return out;
}

// Samples are big-endian pairs; an odd last byte is dropped.
Bytes downsample_16_to_8(ByteView samples) {
    Bytes out(samples.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t v = (uint32_t(samples[2 * i]) << 8) | samples[2 * i + 1];
        // Scales with rounding instead of keeping the high byte: 65535 gives 255 and 32768 gives
        // 128. The largest intermediate value, about 16.7 million, fits easily in 32 bits.
        out[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
    }
    return out;
}

// Spreads packed 1, 2 or 4-bit samples to one byte each, stretched to 0 to 255. Data of 8 bits is
// refused, so callers use it directly and skip this step.
Result<Bytes> unpack_samples(ByteView packed, uint32_t width, uint32_t height, uint32_t comps,
                             uint8_t bpc, uint64_t max_bytes) {
    if (bpc != 1 && bpc != 2 && bpc != 4) return fail(PdfError::decode("Invalid image dimensions"));
    const auto out_size = image_bytes(width, height, comps);
    if (!out_size || *out_size > max_bytes) return fail(limit_error(width, height, max_bytes));
    const uint64_t row_bits = uint64_t(width) * comps * bpc;
    // Padding applies to the row, not to the pixel: 3 RGB pixels at 4 bits are 36 bits and take 5
    // bytes.
    const uint64_t row_len = (row_bits + 7) / 8;
    uint64_t needed = 0;
    // A required size that overflows is treated like missing data, since no buffer could satisfy
    // it.
    if (__builtin_mul_overflow(row_len, uint64_t(height), &needed) || packed.size() < needed)
        return fail(PdfError::decode("Invalid image dimensions"));
    Bytes out(static_cast<size_t>(*out_size));
    const uint32_t mask = (1u << bpc) - 1;
    // The division is exact for the three widths, giving 255, 85 and 17, so the highest sample
    // becomes exactly 255.
    const uint32_t scale = 255 / mask;
    const uint64_t per_row = uint64_t(width) * comps;
    uint8_t* dst = out.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = packed.data() + size_t(uint64_t(y) * row_len);
        for (uint64_t i = 0; i < per_row; ++i) {
            // At 4 bits, sample 3 starts at bit 12: byte 1 with a shift of 0, the low half. A
            // value of 9 there becomes 9 × 17 = 153.
            const uint64_t bit = i * bpc;
            *dst++ =
                static_cast<uint8_t>(((row[bit >> 3] >> (8 - bpc - (bit & 7))) & mask) * scale);
        }
    }
    return out;
}

// ---- Filters and parameters -------------------------------------------------------------------

std::vector<std::string> filter_names_from_array(const Array& filters) {
    // Elements that are not names are skipped, so positions in the result need not match those in
    // the array or in /DecodeParms.
    std::vector<std::string> out;
    for (const Object& f : filters)
        if (const std::string* n = f.as_name()) out.push_back(*n);
    return out;
}

// Exact match, case included, unlike the other filter tests.
bool filters_contain_dct(const std::vector<std::string>& filters) {
    return std::find(filters.begin(), filters.end(), "DCTDecode") != filters.end();
}

bool filters_contain_jbig2(const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [](const std::string& f) { return ascii_iequals(f, "JBIG2Decode"); });
}

bool filters_contain_jpx(const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [](const std::string& f) { return ascii_iequals(f, "JPXDecode"); });
}

// The short name must match exactly, while the long one ignores ASCII case.
bool filters_contain_ccitt(const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(), [](const std::string& f) {
        return f == "CCF" || ascii_iequals(f, "CCITTFaxDecode");
    });
}

// Reads fax parameters from a dictionary, or from the first dictionary or stream in an array.
// Nothing is returned when there is none, and callers then fall back to defaults built from the
// image's size. References are not followed here.
std::optional<CcittParams> read_ccitt_params(const Object* parms, bool width_as_columns,
                                             uint32_t width) {
    if (!parms) return std::nullopt;
    const Dictionary* d = nullptr;
    if (const Array* a = parms->as_array()) {
        for (const Object& e : *a)
            if (e.is_dictionary() || e.is_stream()) {
                d = e.as_dict();
                break;
            }
    } else if (parms->is_dictionary()) {
        d = parms->as_dict();
    }
    if (!d) return std::nullopt;
    CcittParams p;
    p.k = d->get_integer("K").value_or(-1);
    // With `width_as_columns`, which the callers here set, a missing /Columns takes the image's
    // width.
    if (auto c = d->get_integer("Columns"))
        p.columns = static_cast<uint32_t>(*c);
    else
        p.columns = width_as_columns ? width : 1;
    // Left unset when /Rows is absent, so that the caller can put in the image's height.
    if (auto r = d->get_integer("Rows")) p.rows = static_cast<uint32_t>(*r);
    // A value that is not a boolean counts as absent and gives the default, which is true for
    // /EndOfBlock alone.
    auto flag = [&](std::string_view key, bool def) {
        const Object* v = d->get(key);
        return v && v->as_bool() ? *v->as_bool() : def;
    };
    p.black_is_1 = flag("BlackIs1", false);
    p.end_of_line = flag("EndOfLine", false);
    p.encoded_byte_align = flag("EncodedByteAlign", false);
    p.end_of_block = flag("EndOfBlock", true);
    return p;
}

// ---- Reading ----------------------------------------------------------------------------------

Result<PdfImage> PdfImage::describe_xobject(const PdfDocument* doc, const Object& xobject) {
    // Describes the image without decoding its stream: `data.bytes` stays empty and no palette or
    // profile is resolved. Use `from_xobject` when pixels are needed.
    if (!xobject.is_dictionary() && !xobject.is_stream())
        return fail(image_error("XObject is not a stream"));
    const Dictionary& dict = *xobject.as_dict();
    const std::string* subtype = dict.get_name("Subtype");
    if (!subtype) return fail(image_error("XObject missing /Subtype"));
    if (*subtype != "Image")
        return fail(image_error(fmt::format("XObject subtype is not Image: {}", *subtype)));
    const auto w = dict.get_integer("Width");
    if (!w) return fail(image_error("Image missing /Width"));
    const auto h = dict.get_integer("Height");
    if (!h) return fail(image_error("Image missing /Height"));
    const Object* cs_entry = dict.get("ColorSpace");
    if (!cs_entry) return fail(image_error("Image missing /ColorSpace"));
    Object cs = *cs_entry;
    // Just the outer reference is loaded. There are no page resources to consult here, so a space
    // named in them is reported as unsupported.
    if (auto r = cs.as_reference(); r && doc) {
        auto loaded = doc->load_object(*r);
        if (!loaded) return fail(loaded.error());
        cs = std::move(*loaded);
    }
    auto space = parse_image_color_space(cs);
    if (!space) return fail(space.error());

    PdfImage img;
    img.width = static_cast<uint32_t>(*w);
    img.height = static_cast<uint32_t>(*h);
    img.color_space = *space;
    const auto bpc_value = dict.get_integer("BitsPerComponent");
    const uint8_t bpc_read = bpc_value ? static_cast<uint8_t>(*bpc_value) : 8;
    std::vector<std::string> filters;
    if (const Object* f = dict.get("Filter")) {
        if (const std::string* n = f->as_name())
            filters.push_back(*n);
        else if (const Array* a = f->as_array())
            filters = filter_names_from_array(*a);
    }
    // JBIG2 and JPX are ruled out before DCT is looked for, the same priority `from_xobject` uses,
    // so both methods report the same kind of data.
    const bool jbig2 = filters_contain_jbig2(filters);
    if (!jbig2 && !filters_contain_jpx(filters)) {
        if (filters_contain_dct(filters))
            img.data.kind = ImageData::Kind::Jpeg;
        else
            img.ccitt_coded = filters_contain_ccitt(filters);
    }
    // Describes the samples as they will be after decoding: 16-bit data is reduced to 8, and JBIG2
    // comes out as one byte per pixel.
    img.bits_per_component = (bpc_read == 16 || jbig2) ? 8 : bpc_read;
    // Tested on the value as read, since `bits_per_component` may already have been changed to 8.
    if (bpc_read == 1 && space->kind == ImageColorSpace::Kind::DeviceGray)
        if (auto p = read_ccitt_params(dict.get("DecodeParms"), true, img.width)) {
            p->rows = p->rows ? *p->rows : img.height;
            img.ccitt_params = *p;
        }
    return img;
}

Result<PdfImage> PdfImage::from_xobject(const PdfDocument* doc, const Object& xobject,
                                        std::optional<ObjectRef> own_ref,
                                        const Dictionary* color_space_resources) {
    // Checks type and size first, then the colour space with its palette or profile, and decodes
    // the stream last, so a malformed dictionary fails before the expensive work. `doc` may be
    // null, in which case references and named spaces stay unresolved.
    if (!xobject.is_dictionary() && !xobject.is_stream())
        return fail(image_error("XObject is not a stream"));
    const Dictionary& dict = *xobject.as_dict();
    const std::string* subtype = dict.get_name("Subtype");
    if (!subtype) return fail(image_error("XObject missing /Subtype"));
    if (*subtype != "Image")
        return fail(image_error(fmt::format("XObject subtype is not Image: {}", *subtype)));
    const auto w = dict.get_integer("Width");
    if (!w) return fail(image_error("Image missing /Width"));
    const auto h = dict.get_integer("Height");
    if (!h) return fail(image_error("Image missing /Height"));
    PdfImage img;
    img.width = static_cast<uint32_t>(*w);
    img.height = static_cast<uint32_t>(*h);
    const auto bpc_value = dict.get_integer("BitsPerComponent");
    const uint8_t bpc_read = bpc_value ? static_cast<uint8_t>(*bpc_value) : 8;
    const Object* cs_entry = dict.get("ColorSpace");
    if (!cs_entry) return fail(image_error("Image missing /ColorSpace"));

    Object cs = *cs_entry;
    Object cs_as_written = cs; // before element 1 is loaded, for the ICC profile's reference
    if (doc) {
        // A name is first looked up in the page's colour-space resources, and an entry found there
        // takes its place; a name not found goes to the parser unchanged.
        if (auto r = cs.as_reference()) {
            auto loaded = doc->load_object(*r);
            if (!loaded) return fail(loaded.error());
            cs = std::move(*loaded);
        } else if (const std::string* n = cs.as_name(); n && color_space_resources) {
            if (const Object* named = color_space_resources->get(*n)) cs = *named;
        }
        // Taken again now that the outer reference or name is resolved, so it holds the real
        // array.
        cs_as_written = cs;
        // Loading element 1 lets the parser read /N from an ICC stream. If loading fails the
        // reference stays, and the space is still parsed.
        if (Array* a = cs.as_array_mut(); a && a->size() >= 2 && (*a)[1].as_reference())
            if (auto loaded = doc->load_object(*(*a)[1].as_reference()))
                (*a)[1] = std::move(*loaded);
    }
    auto space = parse_image_color_space(cs);
    if (!space) return fail(space.error());
    img.color_space = *space;

    using K = ImageColorSpace::Kind;
    std::optional<IndexedPalette> palette;
    std::optional<SharedIccProfile> candidate;
    // An Indexed image is useless without its table, so failure there is an error, while a missing
    // ICC profile is tolerated. Plain DeviceCMYK takes the document's output intent profile, an
    // ICCBased space its own.
    if (space->kind == K::Indexed) {
        auto resolved = resolve_indexed_palette(doc, cs);
        if (!resolved) return fail(resolved.error());
        if (!*resolved) return fail(image_error("Unable to resolve Indexed color space palette"));
        palette = std::move(**resolved);
    } else if (space->kind == K::DeviceCMYK && doc) {
        candidate = doc->output_intent_cmyk_profile();
    } else if (space->kind == K::ICCBased) {
        candidate = icc_profile_from_iccbased(doc, cs_as_written);
        if (!candidate) candidate = icc_profile_from_iccbased(doc, cs);
    }
    if (const std::string* intent = dict.get_name("Intent"))
        img.rendering_intent = static_cast<uint8_t>(parse_rendering_intent(*intent));

    std::vector<std::string> filters;
    if (const Object* f = dict.get("Filter")) {
        if (const std::string* n = f->as_name())
            filters.push_back(*n);
        else if (const Array* a = f->as_array())
            filters = filter_names_from_array(*a);
    }

    // Remembered because the dictionary of a JBIG2 image may say 1 bit, while the decoded data has
    // one byte per pixel.
    bool from_jbig2 = false;
    // JBIG2 and JPX come first because their decoders take the whole object and not just its
    // bytes. The remaining cases share `stream_data`.
    if (filters_contain_jbig2(filters)) {
        auto data = decode_jbig2(xobject, own_ref, dict, doc, img.width, img.height);
        if (!data) return fail(data.error());
        img.data = std::move(*data);
        from_jbig2 = true;
    } else if (filters_contain_jpx(filters)) {
        auto jpx = decoders::decode_jpx(xobject, own_ref, doc);
        if (!jpx) return fail(jpx.error());
        img.data.kind = ImageData::Kind::Raw;
        // The colour model follows what the JPX decoder reports, not /ColorSpace, because it has
        // to match the samples just decoded.
        img.data.model = jpx->color == decoders::JpxColor::Gray   ? ColorModel::Gray
                         : jpx->color == decoders::JpxColor::Cmyk ? ColorModel::Cmyk
                                                                  : ColorModel::Rgb;
        img.data.bytes = std::move(jpx->samples);
        img.sample_bits = 8;
    } else {
        auto data = stream_data(doc, xobject, own_ref);
        if (!data) return fail(data.error());
        // JPEG bytes are kept compressed here; `to_rgb_image` decodes them on demand.
        if (!filters.empty() && filters_contain_dct(filters)) {
            img.data.kind = ImageData::Kind::Jpeg;
            img.data.bytes = std::move(*data);
        } else if (palette) {
            // Built for the one call below. If the palette has no profile or no transform can be
            // made, a null pointer is passed and CMYK entries use the plain formula.
            std::optional<ProfileTransform> transform;
            if (palette->base_icc_profile)
                transform = ProfileTransform::make(
                    *palette->base_icc_profile, static_cast<RenderingIntent>(img.rendering_intent));
            // Gets the bit depth as read, because the indices are still packed at that depth.
            auto rgb =
                expand_indexed_image(*data, palette->palette, palette->base_model, img.width,
                                     img.height, bpc_read, transform ? &*transform : nullptr);
            if (!rgb) return fail(rgb.error());
            img.data.bytes = std::move(*rgb);
            img.data.model = ColorModel::Rgb;
            img.sample_bits = 8;
        } else {
            img.data.model = color_model_of(*space);
            // Reduced at once, so the later stages deal with at most one byte per sample here.
            if (bpc_read == 16) {
                img.data.bytes = downsample_16_to_8(*data);
                img.sample_bits = 8;
            } else {
                img.data.bytes = std::move(*data);
                img.sample_bits = bpc_read;
            }
            // Marks `data.bytes` as still fax-coded, which sends 1-bit grey data through the fax
            // decoder in `to_rgb_image` instead of through `unpack_samples`.
            img.ccitt_coded = filters_contain_ccitt(filters);
        }
    }
    img.bits_per_component = (bpc_read == 16 || from_jbig2) ? 8 : bpc_read;
    img.icc_profile = candidate;
    // `candidate` is not set for Indexed images, so their base profile fills the gap.
    if (!img.icc_profile && palette) img.icc_profile = palette->base_icc_profile;
    if (bpc_read == 1 && space->kind == K::DeviceGray)
        if (auto p = read_ccitt_params(dict.get("DecodeParms"), true, img.width)) {
            // From here on the stored parameters have a row count, the image's height unless /Rows
            // gave one.
            p->rows = p->rows ? *p->rows : img.height;
            img.ccitt_params = *p;
        }
    return img;
}

// ---- Pixels -----------------------------------------------------------------------------------

Result<ImageBuffer> PdfImage::to_rgb_image() const {
    return to_rgb_image(decoders::max_decompress_bytes());
}

// Produces Gray8 or Rgb8 by one of three routes: JPEG, fax-coded data, or raw samples that are
// unpacked if needed and then converted by colour model. The stored data is not changed, so it can
// be called repeatedly.
Result<ImageBuffer> PdfImage::to_rgb_image(uint64_t max_bytes) const {
    if (data.is_jpeg()) {
        const ByteView b = data.bytes;
        std::string head;
        // The first 16 bytes at most go to the log, enough to recognise data that is not a JPEG.
        for (size_t i = 0; i < b.size() && i < 16; ++i)
            head += fmt::format("{}{:02X}", i ? ", " : "", b[i]);
        log::debug(kImagesTarget, "Decoding JPEG data ({} bytes), starts with: [{}]", b.size(),
                   head);
        return decode_jpeg(b, max_bytes);
    }
    using K = ImageColorSpace::Kind;
    const ColorModel model = data.model;
    // Fax-coded samples; other 1-bit grey data is packed rows and is unpacked below.
    if (bits_per_component == 1 && model == ColorModel::Gray && ccitt_coded) {
        if (auto ok = check_limit(width, height, 1, max_bytes); !ok) return fail(ok.error());
        // Parameters are stored only for DeviceGray images with a parameter dictionary; otherwise
        // Group 4 at the image's own size is assumed.
        CcittParams p = ccitt_params.value_or(CcittParams{height, -1, width});
        auto rows = decoders::decode_ccitt_image(data.bytes, p, max_bytes);
        if (!rows) return fail(rows.error());
        return ImageBuffer{width, height, ImageBuffer::Format::Gray8,
                           decoders::expand_bilevel_to_gray(*rows, width, height)};
    }
    const uint64_t comps = components_of(model);
    Bytes unpacked;
    // A view, not a copy: it points at the stored bytes or, after unpacking, at `unpacked`, which
    // must therefore live as long as it does.
    ByteView samples = data.bytes;
    if (sample_bits == 1 || sample_bits == 2 || sample_bits == 4) {
        auto u = unpack_samples(samples, width, height, uint32_t(comps), sample_bits, max_bytes);
        if (!u) return fail(u.error());
        unpacked = std::move(*u);
        samples = unpacked;
    }
    // No data is acceptable for an image with a zero side, which gives an empty buffer. For other
    // sizes it is an error.
    if (samples.empty()) {
        if (width == 0 || height == 0)
            return ImageBuffer{width, height, ImageBuffer::Format::Rgb8, {}};
        return fail(PdfError::decode("Invalid image dimensions"));
    }
    // Only DeviceGray stays single-channel. CalGray, Separation and one-component ICC images come
    // out as RGB with three equal channels, and are charged three bytes per pixel in the limit
    // check.
    const bool gray_out = model == ColorModel::Gray && color_space.kind == K::DeviceGray;
    if (auto ok = check_limit(width, height, gray_out ? 1 : 3, max_bytes); !ok)
        return fail(ok.error());
    const auto needed = image_bytes(width, height, comps);
    // Too little data is an error, but surplus bytes pass, and the copies below carry them along;
    // `to_png_bytes` looks at the length for that reason.
    if (!needed || samples.size() < *needed)
        return fail(PdfError::decode("Invalid image dimensions"));
    const size_t pixels = size_t(uint64_t(width) * height);
    if (gray_out) {
        // An empty `unpacked` means the samples are still the object's own bytes, which are copied
        // because this method is const.
        if (unpacked.empty()) unpacked.assign(samples.begin(), samples.end());
        return ImageBuffer{width, height, ImageBuffer::Format::Gray8, std::move(unpacked)};
    }
    switch (model) {
    case ColorModel::Gray: {
        Bytes rgb(pixels * 3);
        for (size_t i = 0; i < pixels; ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = samples[i];
        return ImageBuffer{width, height, ImageBuffer::Format::Rgb8, std::move(rgb)};
    }
    case ColorModel::Rgb:
        if (unpacked.empty()) unpacked.assign(samples.begin(), samples.end());
        return ImageBuffer{width, height, ImageBuffer::Format::Rgb8, std::move(unpacked)};
    case ColorModel::Cmyk: {
        std::optional<ProfileTransform> t;
        // Without a profile, or when no transform can be made from it, the conversion gets a null
        // pointer and uses the plain formula.
        if (icc_profile)
            t = ProfileTransform::make(*icc_profile,
                                       static_cast<RenderingIntent>(rendering_intent));
        return ImageBuffer{width, height, ImageBuffer::Format::Rgb8,
                           convert_cmyk_to_rgb(samples, t ? &*t : nullptr)};
    }
    }
    return fail(PdfError::decode("Invalid image dimensions"));
}

namespace {

// The result has `pixels` × 3 bytes whatever the input's length, with surplus grey bytes ignored.
Bytes gray_to_rgb(ByteView gray, size_t pixels) {
    Bytes rgb(pixels * 3);
    for (size_t i = 0; i < pixels && i < gray.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
    return rgb;
}

// `width` and `height` are the dictionary's, while `buf` has the size actually decoded, which a
// JPEG header may set differently. A 100 × 50 JPEG in a 100 × 60 image gives 15000 bytes against
// 18000 expected, and is refused instead of being encoded with the wrong shape.
Result<Bytes> encode_rgb_checked(const ImageBuffer& buf, uint32_t width, uint32_t height) {
    const uint64_t expected = uint64_t(uint32_t(width * height)) * 3;
    const size_t pixels = size_t(uint64_t(buf.width) * buf.height);
    // Brings both formats to RGB and cuts an RGB buffer to its own pixel count, so the comparison
    // below is about dimensions and not about trailing bytes.
    Bytes rgb =
        buf.format == ImageBuffer::Format::Gray8
            ? gray_to_rgb(buf.pixels, pixels)
            : Bytes(buf.pixels.begin(),
                    buf.pixels.begin() + ptrdiff_t(std::min(buf.pixels.size(), pixels * 3)));
    if (rgb.size() != expected)
        return fail(PdfError::encode(
            fmt::format("image buffer length {} does not match {}x{} RGB image ({} expected)",
                        rgb.size(), width, height, expected)));
    return encode_png(rgb, width, height, ImageBuffer::Format::Rgb8);
}

} // namespace

// Raw 8-bit samples that already have PNG layout are encoded directly, without an intermediate
// copy. Everything else goes through `to_rgb_image` and is written as RGB, so a 1-bit DeviceGray
// image gives an RGB file while an 8-bit one can give a grey file.
Result<Bytes> PdfImage::to_png_bytes() const {
    using K = ImageColorSpace::Kind;
    const uint64_t n = uint64_t(uint32_t(width * height)) * 3;
    // Rules out data that is still coded or packed, whose bytes are not pixels yet.
    if (!data.is_jpeg() && sample_bits == 8 && !(ccitt_coded && bits_per_component == 1)) {
        const uint64_t pixels = uint64_t(width) * height;
        // The length must match exactly; data with extra bytes takes the general path below.
        // CalGray may stay grey here because its RGB form would just repeat the value.
        if (data.model == ColorModel::Gray &&
            (color_space.kind == K::DeviceGray || color_space.kind == K::CalGray) &&
            data.bytes.size() == pixels)
            return encode_png(data.bytes, width, height, ImageBuffer::Format::Gray8);
        if (data.model == ColorModel::Rgb && data.bytes.size() == n)
            return encode_png(data.bytes, width, height, ImageBuffer::Format::Rgb8);
    }
    auto buf = to_rgb_image();
    if (!buf) return fail(buf.error());
    // A buffer longer than its pixels (extra bytes in the stream) counts as its own length.
    if (!data.is_jpeg() && buf->format == ImageBuffer::Format::Rgb8 &&
        buf->pixels.size() != uint64_t(buf->width) * buf->height * 3)
        return fail(PdfError::encode(
            fmt::format("image buffer length {} does not match {}x{} RGB image ({} expected)",
                        buf->pixels.size(), width, height, n)));
    return encode_rgb_checked(*buf, width, height);
}

// The pixel count comes from the input's length, and one to three leftover bytes are dropped.
// `transform` may be null.
Bytes convert_cmyk_to_rgb(ByteView cmyk, const ProfileTransform* transform) {
    const size_t pixels = cmyk.size() / 4;
    Bytes out(pixels * 3);
    // Both component counts must be 4, since the input holds four bytes per pixel and a transform
    // for another count would misread it. Any mismatch falls back to the formula below.
    if (transform && transform->transform && transform->components == 4 &&
        (*transform->transform)->input_components() == 4) {
        (*transform->transform)->convert(cmyk.data(), out.data(), pixels);
        return out;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = cmyk.data() + 4 * i;
        const auto rgb = cmyk_bytes_to_rgb_naive(p[0], p[1], p[2], p[3]);
        std::memcpy(out.data() + 3 * i, rgb.data(), 3);
    }
    return out;
}

// Walks the JPEG segments up to the scan and returns the transform byte of the Adobe APP14
// segment. Nothing is returned when there is no such segment or a segment is cut short.
std::optional<uint8_t> find_adobe_transform(ByteView d) {
    if (d.size() < 2) return std::nullopt;
    size_t i = 0;
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = d[i + 1];
        // Start, end and restart markers have no length field, so just the two marker bytes are
        // passed; reading a length here would jump to a wrong place.
        if (m == 0x00 || m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
            continue;
        }
        if (i + 4 > d.size()) return std::nullopt;
        const size_t len = (size_t(d[i + 2]) << 8) | d[i + 3];
        // The length counts its own two bytes, so less than 2 is malformed. This check also
        // ensures that the segment read below lies within the data.
        if (len < 2 || i + 2 + len > d.size()) return std::nullopt;
        // After the 4 bytes of marker and length come "Adobe", a two-byte version and two two-byte
        // flag fields, which puts the transform at offset 4 + 5 + 6 = 15. A length of at least 14
        // guarantees that this byte exists.
        if (m == 0xEE && len > 13 && std::memcmp(d.data() + i + 4, "Adobe", 5) == 0)
            return d[i + 15];
        // Compressed scan data follows this marker, and its bytes cannot be walked as segments.
        if (m == 0xDA) return std::nullopt;
        // The marker's two bytes are not part of the length: a segment with length 16 moves the
        // position on by 18.
        i += 2 + len;
    }
    return std::nullopt;
}

} // namespace pdf_kiln::extractors
