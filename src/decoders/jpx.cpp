/*
 * Turns a JPEG 2000 file or bare codestream into interleaved 8-bit samples through OpenJPEG. Data
 * flows from an in-memory cursor through the stream callbacks into the codec, which yields one
 * plane of integers per component; the planes are then scaled, upsampled if needed, and woven
 * together. The header is read first so that the size can be checked before the samples are
 * decoded. Codec, stream and image are held by owning pointers whose deleters call back into the
 * loaded library, so early returns release them.
 */
#include "decoders/jpx.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "decoders/libopenjp2.hpp"

namespace pdf_kiln::decoders {
namespace {

// Failures here are reported as an unsupported filter; the size limit in decode_jpx_data is the
// exception and uses a plain decode error.
PdfError jpx_error(std::string text) {
    return PdfError::unsupported_filter(fmt::format("JPXDecode: {}", text));
}

PdfError decode_failed(const std::string& reason) {
    return jpx_error(fmt::format("JPEG 2000 decode failed: {}",
                                 reason.empty() ? std::string("unknown error") : reason));
}

// The bytes handed to OpenJPEG's stream callbacks.
struct MemorySource {
    // Borrowed bytes, so the caller's buffer must outlive the stream. The callbacks keep `pos` at
    // or below `data.size()`, which is what stops the remaining-length subtractions from wrapping.
    ByteView data;
    uint64_t pos = 0;
};

// Copies at most the bytes that remain and may return fewer than asked. At the end it answers -1,
// OpenJPEG's end-of-stream value, rather than 0.
OPJ_SIZE_T read_cb(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    if (src->pos >= src->data.size()) return static_cast<OPJ_SIZE_T>(-1);
    const uint64_t len = std::min<uint64_t>(n, src->data.size() - src->pos);
    std::memcpy(buffer, src->data.data() + src->pos, static_cast<size_t>(len));
    src->pos += len;
    return static_cast<OPJ_SIZE_T>(len);
}

OPJ_OFF_T skip_cb(OPJ_OFF_T n, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    if (n < 0) {
        // Adding 1 before negating avoids signed overflow for the most negative offset: n = -5
        // gives 4 + 1 = 5. A move back beyond the start stops at 0.
        const uint64_t back = static_cast<uint64_t>(-(n + 1)) + 1;
        src->pos = back > src->pos ? 0 : src->pos - back;
    } else {
        src->pos += std::min<uint64_t>(static_cast<uint64_t>(n), src->data.size() - src->pos);
    }
    // Reporting the full count keeps OpenJPEG from treating a short final box as a stream error;
    // reads past the end still fail.
    return n;
}

OPJ_BOOL seek_cb(OPJ_OFF_T pos, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    // The position just past the last byte is accepted; the next read then reports end of stream.
    if (pos < 0 || static_cast<uint64_t>(pos) > src->data.size()) return OPJ_FALSE;
    src->pos = static_cast<uint64_t>(pos);
    return OPJ_TRUE;
}

// Keeps only the latest message, without its trailing line breaks, so it fits inside a one-line
// error. A null message leaves the text empty, which decode_failed words as "unknown error".
void record_error(const char* msg, void* user) {
    std::string& text = *static_cast<std::string*>(user);
    text = msg ? msg : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}
void ignore_message(const char*, void*) {}

bool is_jp2_file(ByteView d) {
    static constexpr uint8_t kSignature[] = {0,   0,   0,    0x0C, 'j',  'P',
                                             ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return d.size() >= sizeof kSignature &&
           std::memcmp(d.data(), kSignature, sizeof kSignature) == 0;
}

// The handles exist only once the library is loaded.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { libopenjp2()->opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { libopenjp2()->opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { libopenjp2()->opj_image_destroy(i); }
};

// A full-resolution sample at any depth scaled to 8 bits; signed samples are shifted to
// unsigned first.
uint8_t to_byte(int32_t v, uint32_t prec, bool sgnd) {
    int64_t x = v;
    if (sgnd) x += int64_t{1} << (prec - 1);
    const int64_t max = (int64_t{1} << prec) - 1;
    x = std::clamp<int64_t>(x, 0, max);
    if (prec == 8) return static_cast<uint8_t>(x);
    return static_cast<uint8_t>((x * 255 + max / 2) / max);
}

} // namespace

Result<JpxImage> decode_jpx_data(ByteView data) {
    const Libopenjp2* const oj = libopenjp2();
    // Must come before any handle is created, because the deleters use the library pointer
    // unchecked.
    if (!oj) return fail(jpx_error(kLibopenjp2Unavailable));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        oj->opj_create_decompress(is_jp2_file(data) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return fail(decode_failed("cannot create decoder"));
    std::string error;
    // `error` is filled by the codec during later calls, so the failure returns below can quote
    // OpenJPEG's own reason.
    oj->opj_set_error_handler(codec.get(), record_error, &error);
    oj->opj_set_warning_handler(codec.get(), ignore_message, nullptr);
    oj->opj_set_info_handler(codec.get(), ignore_message, nullptr);
    opj_dparameters_t parameters;
    oj->opj_set_default_decoder_parameters(&parameters);
    if (!oj->opj_setup_decoder(codec.get(), &parameters)) return fail(decode_failed(error));

    // Declared before the stream so that it outlives it. The null free function below leaves
    // ownership of this stack object here.
    MemorySource source{data, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(oj->opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) return fail(decode_failed("cannot create stream"));
    oj->opj_stream_set_read_function(stream.get(), read_cb);
    oj->opj_stream_set_skip_function(stream.get(), skip_cb);
    oj->opj_stream_set_seek_function(stream.get(), seek_cb);
    oj->opj_stream_set_user_data(stream.get(), &source, nullptr);
    oj->opj_stream_set_user_data_length(stream.get(), data.size());

    opj_image_t* raw_image = nullptr;
    if (!oj->opj_read_header(stream.get(), codec.get(), &raw_image)) {
        // A failed header read may still have produced an image, and no owning pointer holds it
        // yet.
        if (raw_image) oj->opj_image_destroy(raw_image);
        return fail(decode_failed(error));
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
    // The coordinates are unsigned, so a reversed area would wrap to a huge width or height in the
    // subtractions below.
    if (image->x1 < image->x0 || image->y1 < image->y0)
        return fail(decode_failed("invalid image area"));
    const uint64_t width = image->x1 - image->x0;
    const uint64_t height = image->y1 - image->y0;
    const uint64_t ncomps = image->numcomps;

    // The header alone can claim billions of samples; refuse before OpenJPEG allocates them.
    const uint64_t cap = max_decompress_bytes();
    // The overflow checks matter because a wrapped product could look small and pass the cap.
    // Reaching the cap exactly is also refused. The value later sizes the output: 1000 x 1000 with
    // 3 components needs 3,000,000 bytes.
    uint64_t decoded_size;
    if (__builtin_mul_overflow(width, height, &decoded_size) ||
        __builtin_mul_overflow(decoded_size, ncomps, &decoded_size) || decoded_size >= cap)
        return fail(PdfError::decode(fmt::format(
            "JPXDecode: a {}x{} image with {} components would reach the {} MB safety limit; "
            "stream may be a decompression bomb or an unusually large image",
            width, height, ncomps, cap_in_mb(cap))));

    if (!oj->opj_decode(codec.get(), stream.get(), image.get())) return fail(decode_failed(error));
    oj->opj_end_decompress(codec.get(), stream.get()); // trailing damage does not undo the image

    if (ncomps == 0) return fail(jpx_error("JPEG 2000 image has no components"));
    const opj_image_comp_t* comps = image->comps;
    const uint64_t pixels = width * height;
    // Checked for every component before conversion, since the loops below read `data`
    // unconditionally and to_byte relies on this depth range.
    for (uint64_t c = 0; c < ncomps; ++c) {
        if (!comps[c].data) return fail(decode_failed(fmt::format("component {} has no data", c)));
        if (comps[c].prec == 0 || comps[c].prec > 31)
            return fail(
                decode_failed(fmt::format("component {} has bit depth {}", c, comps[c].prec)));
    }
    auto samples_of = [&](uint64_t c) { return uint64_t{comps[c].w} * comps[c].h; };

    Bytes out(static_cast<size_t>(decoded_size));
    // Compares sample counts, not widths and heights. One component that differs sends the whole
    // image to the stricter branch below.
    const bool full_size = std::all_of(comps, comps + ncomps, [&](const opj_image_comp_t& comp) {
        return uint64_t{comp.w} * comp.h == pixels;
    });
    if (full_size) {
        for (uint64_t c = 0; c < ncomps; ++c) {
            const opj_image_comp_t& comp = comps[c];
            // Pixel p of component c lands at p * ncomps + c, so component 1 of pixel 2 in a
            // three-component image is byte 7.
            for (uint64_t p = 0; p < pixels; ++p)
                out[p * ncomps + c] = to_byte(comp.data[p], comp.prec, comp.sgnd != 0);
        }
    } else {
        // Subsampled chroma: only 8-bit components, full size or 2 x 2 (as in 4:2:0).
        const uint64_t half_w = (width + 1) / 2;
        const uint64_t half_h = (height + 1) / 2;
        for (uint64_t c = 0; c < ncomps; ++c) {
            const opj_image_comp_t& comp = comps[c];
            if (comp.prec != 8)
                return fail(jpx_error(fmt::format(
                    "subsampled component {} with {}-bit depth not supported", c, comp.prec)));
            const uint64_t count = samples_of(c);
            if (count == pixels) {
                for (uint64_t p = 0; p < pixels; ++p)
                    out[p * ncomps + c] = static_cast<uint8_t>(std::clamp(comp.data[p], 0, 255));
            } else if (count == half_w * half_h) {
                for (uint64_t y = 0; y < height; ++y) {
                    // Nearest-sample upsampling: with 5 columns over 3 samples, x = 0 to 4 reads
                    // samples 0, 0, 1, 1, 2.
                    const uint64_t sy = std::min(y * half_h / height, half_h - 1);
                    for (uint64_t x = 0; x < width; ++x) {
                        const uint64_t sx = std::min(x * half_w / width, half_w - 1);
                        const int32_t v = comp.data[sy * half_w + sx];
                        out[(y * width + x) * ncomps + c] =
                            static_cast<uint8_t>(std::clamp(v, 0, 255));
                    }
                }
            } else {
                return fail(jpx_error(fmt::format(
                    "subsampled component {} ({} samples) — only 2×2 (4:2:0) subsampling "
                    "of a {}×{} image is supported",
                    c, count, width, height)));
            }
        }
    }

    JpxImage result;
    // Colour follows from the component count alone; other counts, such as 2, are refused.
    switch (ncomps) {
    case 1: result.color = JpxColor::Gray; break;
    case 3: result.color = JpxColor::Rgb; break;
    case 4: result.color = JpxColor::Cmyk; break;
    default:
        return fail(jpx_error(fmt::format("unsupported JPEG 2000 component count {}", ncomps)));
    }
    result.samples = std::move(out);
    return result;
}

// Also the fallback of the document overload when the document or reference is missing. Without a
// reference, object and generation numbers are passed as 0.
Result<JpxImage> decode_jpx(const Object& image, std::optional<ObjectRef> ref, std::nullptr_t) {
    auto data = image.decode_stream_data({}, ref ? ref->id : 0, ref ? ref->gen : 0);
    if (!data) return fail(data.error());
    return decode_jpx_data(*data);
}

} // namespace pdf_kiln::decoders
