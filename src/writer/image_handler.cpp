#include "writer/image_handler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "decoders/filter_chain.hpp"
#include "decoders/libspng.hpp"
#include "log.hpp"
#include "util/siphash13.hpp"
#include "writer/content_stream.hpp"
#include "writer/object_serializer.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMaxPngChunkBytes = size_t(64) << 20;

bool is_png(ByteView b) {
    return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0;
}
bool is_jpeg(ByteView b) {
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
}

uint8_t component_count(ColorSpace cs) {
    switch (cs) {
    case ColorSpace::Gray:
    case ColorSpace::Indexed: return 1;
    case ColorSpace::CMYK: return 4;
    default: return 3;
    }
}

std::string_view device_space(ColorSpace cs) {
    switch (cs) {
    case ColorSpace::Gray: return "DeviceGray";
    case ColorSpace::CMYK: return "DeviceCMYK";
    default: return "DeviceRGB";
    }
}

std::string_view color_space_name(ColorSpace cs) {
    switch (cs) {
    case ColorSpace::Gray: return "Gray";
    case ColorSpace::RGB: return "RGB";
    case ColorSpace::CMYK: return "CMYK";
    case ColorSpace::Indexed: return "Indexed";
    case ColorSpace::Lab: return "Lab";
    }
    return "RGB";
}

struct SpngDeleter {
    void operator()(spng_ctx* c) const { decoders::libspng()->spng_ctx_free(c); } // once loaded
};

uint16_t be16(ByteView b, size_t i) {
    return static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
}

bool is_start_of_frame(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

Object decode_parms(uint8_t colors, uint8_t bits, uint32_t width) {
    return dict_from_entries({{"Predictor", Object::integer(15)},
                              {"Colors", Object::integer(colors)},
                              {"BitsPerComponent", Object::integer(bits)},
                              {"Columns", Object::integer(width)}});
}

} // namespace

std::string ImageLoadError::display() const {
    switch (kind_) {
    case Kind::UnsupportedFormat: return "Unsupported image format";
    case Kind::DecodeError: return fmt::format("Failed to decode image: {}", message_);
    case Kind::CompressionError: return fmt::format("Compression error: {}", message_);
    case Kind::IoError: return fmt::format("IO error: {}", message_);
    case Kind::InvalidData: return fmt::format("Invalid image data: {}", message_);
    }
    return message_;
}

ImageResult<Bytes> compress_with_png_predictor(ByteView samples, uint32_t width, uint8_t colors) {
    Bytes rows;
    if (!samples.empty() && width != 0 && colors != 0) {
        const size_t row = size_t(width) * colors;
        const size_t count = samples.size() / row + (samples.size() % row ? 1 : 0);
        rows.reserve(samples.size() + count);
        for (size_t at = 0; at < samples.size(); at += row) {
            const size_t n = std::min(row, samples.size() - at);
            rows.push_back(0);
            rows.insert(rows.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                        samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
    }
    auto packed = zlib_compress(rows);
    if (!packed) return std::unexpected(ImageLoadError::compression(packed.error().message()));
    return std::move(*packed);
}

ImageResult<ImageXObjectData> decode_png_for_embedding(ByteView png) {
    const decoders::Libspng* const lib = decoders::libspng();
    if (!lib) return std::unexpected(ImageLoadError::decode(decoders::kLibspngUnavailable));
    std::unique_ptr<spng_ctx, SpngDeleter> ctx(lib->spng_ctx_new(0));
    if (!ctx) return std::unexpected(ImageLoadError::decode("out of memory"));
    lib->spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    lib->spng_set_chunk_limits(ctx.get(), kMaxPngChunkBytes, kMaxPngChunkBytes);
    auto failed = [lib](int rc) {
        return std::unexpected(ImageLoadError::decode(lib->spng_strerror(rc)));
    };
    if (int rc = lib->spng_set_png_buffer(ctx.get(), png.data(), png.size())) return failed(rc);
    spng_ihdr ihdr{};
    if (int rc = lib->spng_get_ihdr(ctx.get(), &ihdr)) return failed(rc);
    spng_trns trns{};
    const bool has_trns = lib->spng_get_trns(ctx.get(), &trns) == 0;
    const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
    const uint8_t colors = grey ? 1 : 3;

    // The header alone decides nothing about memory: a few bytes can claim any size. The
    // planes the image would fill, and the widest row the decoder keeps (16-bit RGBA, 8 bytes
    // a pixel), must fit the cap before anything is allocated; then the planes grow only as
    // decoded rows arrive, so a file whose data is missing costs no more than its rows.
    const uint64_t cap = decoders::max_decompress_bytes();
    const uint64_t width = ihdr.width, height = ihdr.height;
    // Both sides are below 2^31: none of these products overflows.
    const uint64_t plane_bytes = width * height * (colors + (alpha ? 1 : 0));
    if (plane_bytes > cap || width * 8 > cap)
        return std::unexpected(ImageLoadError::decode(
            fmt::format("image of {} x {} pixels exceeds the image limit of {} MiB", ihdr.width,
                        ihdr.height, decoders::cap_in_mb(cap))));
    if (int rc = lib->spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                        SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return failed(rc);

    const size_t row_pixels = ihdr.width;
    const size_t colour_row = row_pixels * colors;
    // Left uninitialised: the decoder writes a row before it is read, and an interlaced row
    // is first filled from the planes.
    std::unique_ptr<uint8_t[]> row(new uint8_t[row_pixels * 4]);
    Bytes colour, mask;
    // Room for rows 0 ..= r, at least doubling but never past the whole image.
    const auto grow = [](Bytes& plane, size_t row_bytes, size_t r, size_t rows) {
        const size_t need = (r + 1) * row_bytes;
        if (need <= plane.size()) return;
        if (need > plane.capacity())
            plane.reserve(std::min(rows * row_bytes, std::max(need, plane.capacity() * 2)));
        plane.resize(need);
    };
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    int rc = 0;
    do {
        spng_row_info info{};
        rc = lib->spng_get_row_info(ctx.get(), &info);
        if (rc) break;
        const size_t r = info.row_num;
        if (r >= ihdr.height) return failed(SPNG_EINTERNAL);
        grow(colour, colour_row, r, ihdr.height);
        if (alpha) grow(mask, row_pixels, r, ihdr.height);
        uint8_t* c = colour.data() + r * colour_row;
        uint8_t* a = alpha ? mask.data() + r * row_pixels : nullptr;
        if (interlaced) {
            // A later pass writes only its own pixels of the row: the others come back from
            // the planes, where earlier passes left them.
            for (size_t i = 0; i < row_pixels; ++i) {
                uint8_t* p = &row[i * 4];
                p[0] = c[i * colors];
                p[1] = c[i * colors + (grey ? 0 : 1)];
                p[2] = c[i * colors + (grey ? 0 : 2)];
                p[3] = a ? a[i] : 255;
            }
        }
        rc = lib->spng_decode_row(ctx.get(), row.get(), row_pixels * 4);
        if (rc != 0 && rc != SPNG_EOI) break;
        for (size_t i = 0; i < row_pixels; ++i) {
            const uint8_t* p = &row[i * 4];
            if (grey) {
                c[i] = p[0];
            } else {
                c[i * 3] = p[0];
                c[i * 3 + 1] = p[1];
                c[i * 3 + 2] = p[2];
            }
            if (a) a[i] = p[3];
        }
    } while (rc == 0);
    if (rc != SPNG_EOI) return failed(rc);
    row.reset();

    ImageXObjectData out;
    auto data = compress_with_png_predictor(colour, ihdr.width, colors);
    if (!data) return std::unexpected(data.error());
    Bytes().swap(colour);
    out.data = make_shared_bytes(std::move(*data));
    if (alpha) {
        auto packed = compress_with_png_predictor(mask, ihdr.width, 1);
        if (!packed) return std::unexpected(packed.error());
        out.smask = make_shared_bytes(std::move(*packed));
    }
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.color_space = grey ? ColorSpace::Gray : ColorSpace::RGB;
    out.filter = ImageFilter::Flate;
    out.bits_per_component = 8;
    return out;
}

ImageResult<ImageXObjectData> parse_jpeg_header(SharedBytes jpeg) {
    const ByteView b = jpeg ? ByteView(*jpeg) : ByteView();
    if (!is_jpeg(b)) return std::unexpected(ImageLoadError::invalid_data("Not a valid JPEG"));
    const auto not_found = [] {
        return std::unexpected(ImageLoadError::invalid_data("Could not find JPEG dimensions"));
    };
    if (b.size() < 4) return not_found();
    size_t i = 2;
    while (true) {
        if (b[i] != 0xFF) {
            i += 1;
        } else if (b[i + 1] == 0xFF || b[i + 1] == 0x00) {
            i += 2;
        } else if (is_start_of_frame(b[i + 1])) {
            if (i + 9 >= b.size())
                return std::unexpected(ImageLoadError::invalid_data("Truncated JPEG header"));
            ImageXObjectData out;
            out.height = be16(b, i + 5);
            out.width = be16(b, i + 7);
            const uint8_t components = b[i + 9];
            out.color_space = components == 1   ? ColorSpace::Gray
                              : components == 4 ? ColorSpace::CMYK
                                                : ColorSpace::RGB;
            out.filter = ImageFilter::Dct;
            out.bits_per_component = 8;
            out.data = std::move(jpeg);
            return out;
        } else {
            if (i + 4 > b.size()) return not_found();
            i += 2 + be16(b, i + 2);
        }
        if (i >= b.size() - 1) return not_found();
    }
}

namespace {

// A white point needs positive X and Z and a Y of 1, a black point non-negative values, each
// range a finite minimum not above its maximum; anything else falls back to the defaults,
// which a reader accepts, rather than making the image unreadable.
LabParameters usable_lab(const LabParameters& given) {
    const LabParameters defaults;
    LabParameters lab = given;
    const auto& w = given.white_point;
    if (!(std::isfinite(w[0]) && std::isfinite(w[2]) && w[0] > 0 && w[2] > 0 && w[1] == 1.0f))
        lab.white_point = defaults.white_point;
    for (float& b : lab.black_point)
        if (!(std::isfinite(b) && b >= 0)) b = 0;
    for (size_t i = 0; i < 4; i += 2)
        if (!(std::isfinite(lab.range[i]) && std::isfinite(lab.range[i + 1]) &&
              lab.range[i] <= lab.range[i + 1])) {
            lab.range[i] = defaults.range[i];
            lab.range[i + 1] = defaults.range[i + 1];
        }
    return lab;
}

// Copies the palette or Lab parameters the samples need into `out`, leaving it without them
// when the image lacks them (or its palette is based on a space that cannot be a base).
void keep_colour_parameters(const ImageContent& image, ImageXObjectData& out) {
    if (image.lab) out.lab = usable_lab(*image.lab);
    if (image.color_space != ColorSpace::Indexed || !image.palette) return;
    const ImagePalette& palette = *image.palette;
    if (palette.base == ColorSpace::Indexed || (palette.base == ColorSpace::Lab && !out.lab))
        return;
    out.palette = palette;
    // Readers disagree on a table of the wrong length: exactly the entries the highest index
    // names are written, missing ones as zero bytes.
    out.palette->lookup.resize((size_t(palette.highest_index) + 1) * component_count(palette.base),
                               0);
}

} // namespace

ImageXObjectData image_content_to_xobject_stream(const ImageContent& image) {
    const ByteView data = image.data ? ByteView(*image.data) : ByteView();
    if (is_png(data)) {
        if (auto png = decode_png_for_embedding(data)) return std::move(*png);
    }
    if (is_jpeg(data)) {
        if (auto jpeg = parse_jpeg_header(image.data)) return std::move(*jpeg);
    }
    ImageXObjectData out;
    out.data = image.data ? image.data : make_shared_bytes({});
    out.smask = image.alpha;
    out.width = image.width;
    out.height = image.height;
    out.bits_per_component = image.bits_per_component;
    out.color_space = image.color_space;
    if (image.color_space == ColorSpace::Indexed || image.color_space == ColorSpace::Lab)
        keep_colour_parameters(image, out);
    if (out.color_space == ColorSpace::Indexed ? !out.palette
                                               : out.color_space == ColorSpace::Lab && !out.lab) {
        log::warn("pdf_kiln::writer::pdf_writer",
                  "image_content_to_xobject_stream: ColorSpace::{} is not yet supported by the "
                  "writer pipeline; falling back to DeviceRGB (colours may be wrong)",
                  color_space_name(image.color_space));
        out.color_space = ColorSpace::RGB;
    }
    out.filter = image.format == 0   ? ImageFilter::Dct
                 : image.format == 1 ? ImageFilter::Flate
                                     : ImageFilter::Raw;
    return out;
}

namespace {

// Each float as the double of its shortest decimal form, so 0.9505 is written as 0.9505 and
// not as the float's binary expansion.
Object numbers(std::span<const float> values) {
    Array a;
    for (const float v : values) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        double d = 0;
        std::from_chars(buf, end, d);
        a.push_back(Object::real(d));
    }
    return Object::array(std::move(a));
}

Object lab_space(const LabParameters& lab) {
    Dictionary d;
    d.insert("WhitePoint", numbers(lab.white_point));
    if (lab.black_point != std::array<float, 3>{0, 0, 0})
        d.insert("BlackPoint", numbers(lab.black_point));
    d.insert("Range", numbers(lab.range));
    return Object::array({Object::name("Lab"), Object::dictionary(std::move(d))});
}

// The complete space of the samples: Indexed with its base, highest index and table, Lab with
// its parameters, else the device space's name.
Object color_space_object(const ImageXObjectData& image) {
    if (image.color_space == ColorSpace::Indexed && image.palette) {
        const ImagePalette& p = *image.palette;
        Object base = p.base == ColorSpace::Lab && image.lab
                          ? lab_space(*image.lab)
                          : Object::name(std::string(device_space(p.base)));
        return Object::array({Object::name("Indexed"), std::move(base),
                              Object::integer(p.highest_index), Object::string(p.lookup)});
    }
    if (image.color_space == ColorSpace::Lab && image.lab) return lab_space(*image.lab);
    return Object::name(std::string(device_space(image.color_space)));
}

// The entries of the image XObject dictionary, for the builder and for the image phase, which
// adds /SMask before making the dictionary.
DictEntries image_dict_entries(const ImageXObjectData& image) {
    DictEntries e = {
        {"Type", Object::name("XObject")},
        {"Subtype", Object::name("Image")},
        {"Width", Object::integer(image.width)},
        {"Height", Object::integer(image.height)},
        {"ColorSpace", color_space_object(image)},
        {"BitsPerComponent", Object::integer(image.bits_per_component)},
        {"Length", Object::integer(static_cast<int64_t>(image.data ? image.data->size() : 0))},
    };
    if (image.filter == ImageFilter::Flate) {
        e.emplace_back("Filter", Object::name("FlateDecode"));
        e.emplace_back("DecodeParms", decode_parms(component_count(image.color_space),
                                                   image.bits_per_component, image.width));
    } else if (image.filter == ImageFilter::Dct) {
        e.emplace_back("Filter", Object::name("DCTDecode"));
    }
    return e;
}

Dictionary dictionary_of(DictEntries entries) {
    Dictionary d;
    for (auto& [key, value] : entries) d.insert(std::move(key), std::move(value));
    return d;
}

} // namespace

Object build_image_xobject_dict(const ImageXObjectData& image) {
    return Object::dictionary(dictionary_of(image_dict_entries(image)));
}

std::optional<Object> build_smask_xobject_dict(const ImageXObjectData& image) {
    if (!image.smask) return std::nullopt;
    const SharedBytes& smask = *image.smask;
    return dict_from_entries({
        {"Type", Object::name("XObject")},
        {"Subtype", Object::name("Image")},
        {"Width", Object::integer(image.width)},
        {"Height", Object::integer(image.height)},
        {"ColorSpace", Object::name("DeviceGray")},
        {"BitsPerComponent", Object::integer(8)},
        {"Filter", Object::name("FlateDecode")},
        {"DecodeParms", decode_parms(1, 8, image.width)},
        {"Length", Object::integer(static_cast<int64_t>(smask ? smask->size() : 0))},
    });
}

namespace {

// Everything that ends up in the file for one image: its dictionary (size, colour space,
// filter, decode parameters), its data and its soft mask's data. Two placements share objects
// only when all of it is equal; colour samples alone are not enough, since an image with the
// same samples but another size, colour space or alpha draws differently.
struct ImageIdentity {
    Bytes dict;
    SharedBytes data;
    std::optional<SharedBytes> smask;

    static ImageIdentity of(const ImageXObjectData& image) {
        ImageIdentity id;
        auto dict = ObjectSerializer().serialize_to_bytes(build_image_xobject_dict(image));
        if (dict) id.dict = std::move(*dict);
        id.data = image.data ? image.data : make_shared_bytes({});
        if (image.smask) id.smask = *image.smask ? *image.smask : make_shared_bytes({});
        return id;
    }

    uint64_t digest() const {
        util::SipHash13 h;
        h.write_u64(dict.size());
        h.write(dict);
        h.write_u64(data->size());
        h.write(*data);
        h.write_u8(smask ? 1 : 0);
        if (smask) {
            h.write_u64((*smask)->size());
            h.write(**smask);
        }
        return h.finish();
    }

    bool operator==(const ImageIdentity& o) const {
        const auto same = [](const SharedBytes& a, const SharedBytes& b) {
            return a == b || *a == *b;
        };
        return dict == o.dict && same(data, o.data) && smask.has_value() == o.smask.has_value() &&
               (!smask || same(*smask, *o.smask));
    }
};

} // namespace

std::vector<std::vector<ImageObjectIds>>
run_image_phase(std::span<const WriterPage> pages, uint32_t& next_object_number,
                std::vector<std::pair<uint32_t, Object>>& objects) {
    struct Stored {
        ImageIdentity identity;
        ImageObjectIds ids;
    };
    // Digest -> the images stored under it. A hit is only taken when everything is equal too:
    // the digest key is public, so a file could be made whose image collides with another
    // one's and takes its place.
    std::unordered_map<uint64_t, std::vector<Stored>> stored;
    std::vector<std::vector<ImageObjectIds>> result;
    result.reserve(pages.size());
    for (const WriterPage& page : pages) {
        std::vector<ImageObjectIds>& ids = result.emplace_back();
        ids.reserve(page.images.size());
        for (const PageImage& placed : page.images) {
            ImageXObjectData image = image_content_to_xobject_stream(placed.image);
            ImageIdentity identity = ImageIdentity::of(image);
            std::vector<Stored>& bucket = stored[identity.digest()];
            const auto same = std::find_if(bucket.begin(), bucket.end(),
                                           [&](const Stored& s) { return s.identity == identity; });
            if (same != bucket.end()) {
                ids.push_back(same->ids);
                continue;
            }
            const uint32_t n = next_object_number;
            next_object_number += image.smask ? 2 : 1;
            DictEntries entries = image_dict_entries(image);
            if (image.smask) entries.emplace_back("SMask", Object::reference(n + 1, 0));
            objects.emplace_back(n,
                                 Object::stream(dictionary_of(std::move(entries)), identity.data));
            if (std::optional<Object> smask_dict = build_smask_xobject_dict(image))
                objects.emplace_back(n + 1,
                                     Object::stream(*smask_dict->as_dict(), *identity.smask));
            const ImageObjectIds entry{n, image.smask ? 1u : 0u, n + 1};
            bucket.push_back(Stored{std::move(identity), entry});
            ids.push_back(entry);
        }
    }
    return result;
}

} // namespace pdf_kiln::writer
