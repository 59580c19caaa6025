// The image codecs behind `PdfImage`: JPEG through TurboJPEG, PNG through libspng, JBIG2
// through jbig2dec (with a memory budget, since a JBIG2 page declares its own size), and the
// masks an image names.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "decoders/filter_chain.hpp"
#include "decoders/libjbig2dec.hpp"
#include "decoders/libspng.hpp"
#include "decoders/libturbojpeg.hpp"
#include "document/document.hpp"
#include "extractors/images.hpp"

namespace pdf_kiln::extractors {

using decoders::libjbig2dec;
using decoders::libspng;
using decoders::libturbojpeg;

namespace {

// Puts the same prefix on each JPEG failure in this file, so callers see one wording whether the
// library, the header or the scan is at fault.
PdfError jpeg_error(std::string_view what) {
    return PdfError::decode(fmt::format("Failed to decode JPEG: {}", what));
}

// Deleter for a handle typed as plain void, which `unique_ptr` could not delete on its own. It
// goes through the loaded library's function table instead of a linked symbol.
struct TjFree {
    void operator()(void* h) const {
        if (h) libturbojpeg()->tjDestroy(h); // a handle exists only once the library is loaded
    }
};

// ---- JBIG2 ------------------------------------------------------------------------------------

// A jbig2dec allocator that refuses to go past a byte budget. Each block carries its size in
// front so that frees and reallocations give the budget back.
struct BudgetAllocator {
    Jbig2Allocator base; // first member: jbig2dec hands this pointer back
    // Bytes that may still be requested. The 16 header bytes of each block are not charged, so
    // real heap use runs slightly above the budget.
    uint64_t left = 0;
};

constexpr size_t kHeader = 16; // keeps the blocks 16-byte aligned

// Stores the requested size at the front of the block and returns the address 16 bytes further on;
// `budget_free` and `budget_realloc` step back by the same amount to find it. A null result
// reports a refusal, as with `malloc`.
void* budget_alloc(Jbig2Allocator* a, size_t size) {
    auto* b = reinterpret_cast<BudgetAllocator*>(a);
    // The second test guards the addition below: a size within 16 of SIZE_MAX would wrap around to
    // a tiny block.
    if (size > b->left || size > SIZE_MAX - kHeader) return nullptr;
    auto* p = static_cast<uint8_t*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    // Charged after `malloc` has succeeded, so a failed request costs nothing.
    b->left -= size;
    return p + kHeader;
}

// `ptr` must come from `budget_alloc` or `budget_realloc`, because the 16 bytes before it are read
// as the block's size.
void budget_free(Jbig2Allocator* a, void* ptr) {
    if (!ptr) return;
    auto* b = reinterpret_cast<BudgetAllocator*>(a);
    uint8_t* p = static_cast<uint8_t*>(ptr) - kHeader;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    b->left += size;
    std::free(p);
}

// Resizes header and payload together. A size of 0 leaves a block holding just its header instead
// of freeing it.
void* budget_realloc(Jbig2Allocator* a, void* ptr, size_t size) {
    if (!ptr) return budget_alloc(a, size);
    auto* b = reinterpret_cast<BudgetAllocator*>(a);
    uint8_t* p = static_cast<uint8_t*>(ptr) - kHeader;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    // Growth alone is tested, and just the difference counts: going from 100 to 160 bytes needs 60
    // left. Shrinking passes whatever the budget.
    if (size > old && (size - old > b->left || size > SIZE_MAX - kHeader)) return nullptr;
    auto* q = static_cast<uint8_t*>(std::realloc(p, size + kHeader));
    // When `realloc` fails the old block stays valid with its old size in front, so the budget
    // must stay as it was.
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    // Adding `old` before subtracting keeps the unsigned value from dipping below zero: with 50
    // left, growing 100 to 130 gives 50 + 100 - 130 = 20.
    b->left = b->left + old - size;
    return q + kHeader;
}

// Shared by the globals context and the page context, so a fatal error in the globals can explain
// a page that fails later.
struct Jbig2Errors {
    std::string first_fatal;
};

// Lesser severities are dropped. A fatal report with no text leaves the string empty, so a later
// one can still fill it.
void jbig2_error_callback(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
    auto* e = static_cast<Jbig2Errors*>(data);
    if (severity == JBIG2_SEVERITY_FATAL && e->first_fatal.empty()) e->first_fatal = msg ? msg : "";
}

} // namespace

// Gives one grey byte per pixel, exactly `width` × `height` of them, with set JBIG2 bits as 0 and
// clear bits as 255. The size comes from the caller, not from the page the stream declares.
Result<ImageData> decode_jbig2(const Object& image, std::optional<ObjectRef> own_ref,
                               const Dictionary& dict, const PdfDocument* doc, uint32_t width,
                               uint32_t height) {
    Result<Bytes> data = doc && own_ref ? doc->decode_stream(image, own_ref->id, own_ref->gen)
                                        : image.decode_stream_data(nullptr, 0, 0);
    if (!data) return fail(data.error());
    // Globals are optional: if the entry is absent, or loading or decoding it fails, this stays
    // empty and the page is tried without them.
    Bytes globals;
    if (const Dictionary* parms = dict.get_dict("DecodeParms"); parms && !parms->empty() && doc)
        if (auto gref = parms->get_reference("JBIG2Globals"))
            if (auto gobj = doc->load_object(*gref))
                if (auto gdata = doc->decode_stream(*gobj, gref->id, gref->gen))
                    globals = std::move(*gdata);

    // One limit with two uses: it bounds the output buffer here and becomes jbig2dec's memory
    // budget below.
    const uint64_t cap = decoders::max_decompress_bytes();
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > cap)
        return fail(PdfError::image(
            fmt::format("JBIG2 decode error: image of {}x{} exceeds the decode limit of {} bytes",
                        width, height, cap)));

    const decoders::Libjbig2dec* const jb = libjbig2dec();
    if (!jb)
        return fail(PdfError::image(
            fmt::format("JBIG2 decode error: {}", decoders::kLibjbig2decUnavailable)));
    // Must outlive both contexts, which keep a pointer to it. Globals and page draw on the same
    // budget.
    BudgetAllocator alloc{{budget_alloc, budget_free, budget_realloc}, cap};
    Jbig2Errors errors;
    Jbig2GlobalCtx* global_ctx = nullptr;
    if (!globals.empty()) {
        // Embedded mode, because a PDF stores bare JBIG2 segments without the file header a
        // standalone file has.
        Jbig2Ctx* g = jb->jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, nullptr,
                                        jbig2_error_callback, &errors);
        if (g) {
            jb->jbig2_data_in(g, globals.data(), globals.size());
            // The context itself becomes the global one, so it is released through `global_ctx`
            // and must not be freed separately as `g`.
            global_ctx = jb->jbig2_make_global_ctx(g);
        }
    }
    Jbig2Ctx* ctx = jb->jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, global_ctx,
                                      jbig2_error_callback, &errors);
    // Each return below this point has to call it. The page context goes first because it refers
    // to the global one.
    auto cleanup = [&] {
        if (ctx) jb->jbig2_ctx_free(ctx);
        if (global_ctx) jb->jbig2_global_ctx_free(global_ctx);
    };
    if (!ctx) {
        cleanup();
        return fail(PdfError::image("JBIG2 decode error: cannot create decoder"));
    }
    if (jb->jbig2_data_in(ctx, data->data(), data->size()) < 0) {
        std::string msg = errors.first_fatal.empty() ? "invalid data" : errors.first_fatal;
        cleanup();
        return fail(PdfError::image(fmt::format("JBIG2 decode error: {}", msg)));
    }
    // Embedded data may lack an end-of-page segment; this marks the page finished so that
    // `jbig2_page_out` can hand it over.
    jb->jbig2_complete_page(ctx);
    Jbig2Image* page = jb->jbig2_page_out(ctx);
    if (!page) {
        std::string msg = errors.first_fatal.empty() ? "no page decoded" : errors.first_fatal;
        cleanup();
        return fail(PdfError::image(fmt::format("JBIG2 pixel decode error: {}", msg)));
    }
    // Rows of /Width pixels: a page of another size is cut or padded with white.
    ImageData out;
    out.kind = ImageData::Kind::Raw;
    out.model = ColorModel::Gray;
    // Starting from all white means the loop has to write black pixels and nothing else, and the
    // area outside a smaller page needs no further work.
    out.bytes.assign(size_t(pixels), 255);
    const uint32_t cw = std::min<uint32_t>(width, page->width);
    const uint32_t ch = std::min<uint32_t>(height, page->height);
    for (uint32_t y = 0; y < ch; ++y) {
        // Source rows are packed bits `stride` bytes apart, while output rows are `width` bytes
        // apart, so the two offsets are computed separately.
        const uint8_t* src = page->data + size_t(y) * page->stride;
        uint8_t* dst = out.bytes.data() + size_t(y) * width;
        // The leftmost pixel is the highest bit. Pixel 10 is in byte 1, under the mask 0x80 >> 2 =
        // 0x20.
        for (uint32_t x = 0; x < cw; ++x)
            if (src[x >> 3] & (0x80u >> (x & 7))) dst[x] = 0;
    }
    // The page belongs to `ctx`, so it is given back before the context is freed.
    jb->jbig2_release_page(ctx, page);
    cleanup();
    return out;
}

// Reads the header first, checks the size, and then allocates and decodes. Grey JPEGs give Gray8;
// all others give Rgb8, with CMYK ones decoded to inks and converted afterwards.
Result<ImageBuffer> decode_jpeg(ByteView jpeg, uint64_t max_bytes) {
    // Only JPEG: data of another format is not guessed at from its signature.
    if (jpeg.size() < 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return fail(jpeg_error("not a JPEG stream"));
    const decoders::Libturbojpeg* const tj = libturbojpeg();
    if (!tj) return fail(jpeg_error(decoders::kLibturbojpegUnavailable));
    std::unique_ptr<void, TjFree> handle(tj->tjInitDecompress());
    if (!handle) return fail(jpeg_error("cannot create decoder"));
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tj->tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                                &w, &h, &subsamp, &colorspace) != 0)
        return fail(jpeg_error(tj->tjGetErrorStr2(handle.get())));
    if (w <= 0 || h <= 0) return fail(jpeg_error("empty image"));
    const bool gray = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const uint64_t channels = gray ? 1 : cmyk ? 4 : 3;
    // Grey is charged as three bytes per pixel: 1000 × 1000 grey counts as 3,000,000 bytes
    // although its buffer takes 1,000,000, and the same size in CMYK counts as 4,000,000. JPEG
    // dimensions are 16-bit, so the product fits in 64 bits.
    if (uint64_t(w) * uint64_t(h) * std::max<uint64_t>(channels, 3) > max_bytes)
        return fail(PdfError::decode(
            fmt::format("Image of {}x{} exceeds the decode limit of {} bytes", w, h, max_bytes)));
    Bytes pixels(size_t(uint64_t(w) * h * channels));
    // YCCK is also requested as CMYK, since TurboJPEG does not turn four-component images into RGB
    // itself.
    const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    // Damaged data that still yields pixels is kept, as viewers show it; only a hard failure
    // (no scan at all) is an error.
    if (tj->tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                          pixels.data(), w, 0, h, format, TJFLAG_ACCURATEDCT) != 0 &&
        tj->tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return fail(jpeg_error(tj->tjGetErrorStr2(handle.get())));
    ImageBuffer out{uint32_t(w),
                    uint32_t(h),
                    gray ? ImageBuffer::Format::Gray8 : ImageBuffer::Format::Rgb8,
                    {}};
    // The presence of the Adobe marker decides the inversion, not its value: a transform of 0
    // still counts as found.
    if (cmyk) {
        // Adobe's CMYK JPEGs store their inks inverted.
        if (find_adobe_transform(jpeg))
            for (uint8_t& b : pixels) b = static_cast<uint8_t>(255 - b);
        // No profile is passed, so the inks go through the plain formula.
        out.pixels = convert_cmyk_to_rgb(pixels, nullptr);
    } else {
        out.pixels = std::move(pixels);
    }
    return out;
}

// Writes an 8-bit PNG. Pixels beyond `width` × `height` are ignored and too few are an error; a
// format other than Gray8 is read as three bytes per pixel.
Result<Bytes> encode_png(ByteView pixels, uint32_t width, uint32_t height,
                         ImageBuffer::Format format) {
    const uint32_t channels = format == ImageBuffer::Format::Gray8 ? 1 : 3;
    if (width == 0 || height == 0)
        return fail(PdfError::encode("Failed to encode PNG: empty image"));
    const uint64_t needed = uint64_t(width) * height * channels;
    if (pixels.size() < needed)
        return fail(PdfError::encode("Failed to encode PNG: too few pixels"));
    const decoders::Libspng* const png = libspng();
    if (!png)
        return fail(PdfError::encode(
            fmt::format("Failed to encode PNG: {}", decoders::kLibspngUnavailable)));
    // The deleter is the function from the loaded library, and it runs on each early return below.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(png->spng_ctx_new(SPNG_CTX_ENCODER),
                                                            png->spng_ctx_free);
    if (!ctx) return fail(PdfError::encode("Failed to encode PNG: no encoder"));
    // Has to precede the encode call: libspng then collects the file in its own buffer, which is
    // fetched afterwards.
    png->spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    png->spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = channels == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    png->spng_set_ihdr(ctx.get(), &ihdr);
    // SPNG_FMT_PNG says the pixels already have the layout given in the header, so nothing is
    // converted. Finalizing writes the closing chunk.
    int err = png->spng_encode_image(ctx.get(), pixels.data(), size_t(needed), SPNG_FMT_PNG,
                                     SPNG_ENCODE_FINALIZE);
    if (err)
        return fail(
            PdfError::encode(fmt::format("Failed to encode PNG: {}", png->spng_strerror(err))));
    size_t len = 0;
    // Ownership of the buffer passes to the caller, hence the copy and the `free` below.
    void* buf = png->spng_get_png_buffer(ctx.get(), &len, &err);
    if (!buf)
        return fail(
            PdfError::encode(fmt::format("Failed to encode PNG: {}", png->spng_strerror(err))));
    Bytes out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
    return out;
}

// ---- Masks ------------------------------------------------------------------------------------

std::optional<ImageMask> image_mask_of(const PdfDocument* doc, const Dictionary& image) {
    // Accepts an entry only when it ends at a stream, so a colour-key /Mask, which is an array,
    // gives nothing. The reference is kept because the stream is later decoded under it.
    auto stream_of = [&](const Object* v) -> std::optional<ImageMask> {
        if (!v) return std::nullopt;
        ImageMask m;
        if (auto r = v->as_reference()) {
            if (!doc) return std::nullopt;
            auto loaded = doc->load_object(*r);
            if (!loaded) return std::nullopt;
            m.object = std::move(*loaded);
            m.ref = *r;
        } else {
            m.object = *v;
        }
        if (!m.object.is_stream()) return std::nullopt;
        return m;
    };
    // A usable /SMask wins over /Mask; one that cannot be loaded or is not a stream falls through
    // to /Mask.
    if (auto m = stream_of(image.get("SMask"))) {
        m->soft = true;
        return m;
    }
    return stream_of(image.get("Mask"));
}

// Returns Gray8 coverage, 255 where the image paints. `mask.object` must hold a stream, as
// `image_mask_of` ensures, because its dictionary is used without a check.
Result<ImageBuffer> decode_image_mask(const PdfDocument* doc, const ImageMask& mask,
                                      uint64_t max_bytes) {
    const Dictionary& d = *mask.object.as_dict();
    if (mask.soft) {
        // A soft mask is an ordinary image, so it takes the usual reading path, without
        // colour-space resources.
        auto img = PdfImage::from_xobject(doc, mask.object, mask.ref, nullptr);
        if (!img) return fail(img.error());
        auto buf = img->to_rgb_image(max_bytes);
        if (!buf) return fail(buf.error());
        if (buf->format == ImageBuffer::Format::Gray8) return buf;
        ImageBuffer gray{buf->width, buf->height, ImageBuffer::Format::Gray8, {}};
        const size_t n = size_t(uint64_t(buf->width) * buf->height);
        gray.pixels.resize(n);
        // Takes the first channel of each pixel. For grey spaces such as CalGray, `to_rgb_image`
        // returns three equal channels, so nothing is lost.
        for (size_t i = 0; i < n && 3 * i < buf->pixels.size(); ++i)
            gray.pixels[i] = buf->pixels[3 * i];
        return gray;
    }
    const auto w = d.get_integer("Width"), h = d.get_integer("Height");
    // The upper bounds keep the 32-bit casts below from cutting off high bits.
    if (!w || !h || *w <= 0 || *h <= 0 || *w > UINT32_MAX || *h > UINT32_MAX)
        return fail(PdfError::image("Image mask has no usable /Width and /Height"));
    const uint32_t width = uint32_t(*w), height = uint32_t(*h);
    if (uint64_t(width) * height > max_bytes)
        return fail(PdfError::decode(fmt::format(
            "Image of {}x{} exceeds the decode limit of {} bytes", width, height, max_bytes)));
    bool inverted = false;
    // The first number settles it: [1 0] reads 1.0 and inverts, while [0 1], a missing array or a
    // non-number does not.
    if (const Array* dec = d.get_array("Decode"); dec && !dec->empty())
        inverted = (*dec)[0].as_number().value_or(0.0) >= 0.5;
    std::vector<std::string> filters;
    if (const Object* f = d.get("Filter"))
        filters = f->as_name()    ? std::vector<std::string>{*f->as_name()}
                  : f->as_array() ? filter_names_from_array(*f->as_array())
                                  : std::vector<std::string>{};
    // Coverage: sample 0 paints unless /Decode is [1 0].
    Bytes cover;
    if (filters_contain_jbig2(filters)) {
        auto data = decode_jbig2(mask.object, mask.ref, d, doc, width, height);
        if (!data) return fail(data.error());
        cover = std::move(data->bytes); // set pixels (samples of 1) are 0
    } else {
        auto data = doc && mask.ref ? doc->decode_stream(mask.object, mask.ref->id, mask.ref->gen)
                                    : mask.object.decode_stream_data(nullptr, 0, 0);
        if (!data) return fail(data.error());
        Bytes packed = std::move(*data);
        if (filters_contain_ccitt(filters)) {
            auto p = read_ccitt_params(d.get("DecodeParms"), true, width);
            // Without parameters the data is taken as Group 4 (K of -1) at the mask's own size.
            CcittParams params = p.value_or(CcittParams{height, -1, width});
            if (!params.rows) params.rows = height;
            auto rows = decoders::decode_ccitt_image(packed, params, max_bytes);
            if (!rows) return fail(rows.error());
            // Fax rows mark black with 1 before /BlackIs1; as samples, black is 0.
            for (uint8_t& b : *rows) b = static_cast<uint8_t>(~b);
            packed = std::move(*rows);
        }
        // One-bit samples come back as 0 or 255, the reverse of coverage, which is why they are
        // flipped right after.
        auto unpacked = unpack_samples(packed, width, height, 1, 1, max_bytes);
        if (!unpacked) return fail(unpacked.error());
        cover = std::move(*unpacked);
        for (uint8_t& b : cover) b = static_cast<uint8_t>(255 - b); // sample 0 → 255
    }
    if (inverted)
        for (uint8_t& b : cover) b = static_cast<uint8_t>(255 - b);
    return ImageBuffer{width, height, ImageBuffer::Format::Gray8, std::move(cover)};
}

} // namespace pdf_kiln::extractors
