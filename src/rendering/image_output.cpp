// Photographs' PNG chunks are framed here by hand: libspng chooses the filter and drives zlib
// inside itself, and on them our own choice of filter and zlib settings does better than any
// choice libspng offers.
#include "rendering/image_output.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KILN_PAETH_AVX2 1
#endif

#include <fmt/format.h>

#include "decoders/libspng.hpp"
#include "decoders/libturbojpeg.hpp"
#include "rendering/page_renderer.hpp"
#include "util/libz.hpp"

namespace pdf_kiln::rendering {

using decoders::Libspng;
using decoders::libspng;
using decoders::Libturbojpeg;
using decoders::libturbojpeg;
using util::Libz;

namespace {

// Level 3 without row filters: rendered pages are mostly flat colour, which deflate finds as
// runs on its own; the filters cost more time than deflate itself there and made the files
// larger, not smaller.
constexpr int kPngCompressionLevel = 3;

// Contexts and handles exist only once their library is loaded.
struct SpngDeleter {
    void operator()(spng_ctx* c) const { libspng()->spng_ctx_free(c); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngDeleter>;

struct TjDeleter {
    void operator()(void* h) const { libturbojpeg()->tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// A decoded image of 3 (RGB) or 4 (RGBA) channels.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 4;
    Bytes pixels;
};

std::expected<Bytes, std::string> png_encode(const uint8_t* rgba, size_t len, uint32_t w,
                                             uint32_t h, uint8_t color_type) {
    const Libspng* const lib = libspng();
    if (!lib) return std::unexpected(decoders::kLibspngUnavailable);
    SpngCtx ctx(lib->spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return std::unexpected("cannot create encoder");
    lib->spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    lib->spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel);
    lib->spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = 8;
    ihdr.color_type = color_type;
    if (int r = lib->spng_set_ihdr(ctx.get(), &ihdr)) return std::unexpected(lib->spng_strerror(r));
    if (int r = lib->spng_encode_image(ctx.get(), rgba, len, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
        return std::unexpected(lib->spng_strerror(r));
    size_t size = 0;
    int err = 0;
    void* buf = lib->spng_get_png_buffer(ctx.get(), &size, &err);
    if (!buf) return std::unexpected(lib->spng_strerror(err));
    const auto* p = static_cast<const uint8_t*>(buf);
    Bytes out(p, p + size);
    std::free(buf);
    return out;
}

std::expected<Bytes, std::string> jpeg_encode(const uint8_t* pixels, uint32_t w, uint32_t h,
                                              int pixel_format, int quality) {
    if (w > 65535 || h > 65535) return std::unexpected("image too large for JPEG");
    const Libturbojpeg* const lib = libturbojpeg();
    if (!lib) return std::unexpected(decoders::kLibturbojpegUnavailable);
    TjHandle tj(lib->tjInitCompress());
    if (!tj) return std::unexpected(lib->tjGetErrorStr2(nullptr));
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (lib->tjCompress2(tj.get(), pixels, int(w), 0, int(h), pixel_format, &buf, &size, TJSAMP_420,
                         quality, TJFLAG_ACCURATEDCT) != 0) {
        std::string message = lib->tjGetErrorStr2(tj.get());
        lib->tjFree(buf);
        return std::unexpected(message);
    }
    Bytes out(buf, buf + size);
    lib->tjFree(buf);
    return out;
}

// What a scan of the alpha channel and a sample of rows tell the encoder about a page.
struct PixmapTraits {
    bool opaque = true;   // every alpha 255: written as RGB, without the channel
    bool straight = true; // every alpha 0 or 255: premultiplied colour is straight already
    bool busy = false;    // many sampled pixels differ from their left neighbour (photographs)
    bool full = false;    // nearly all of them do: a photograph covers the page
};

// A sampled row every kBusyRowStep rows; a page is busy when more than one pixel in kBusyShare
// of the sample differs from the pixel before it, and full when all but one in kFullShare do.
constexpr uint32_t kBusyRowStep = 16;
constexpr uint64_t kBusyShare = 3;
constexpr uint64_t kFullShare = 16;

PixmapTraits pixmap_traits(const Pixmap& pixmap) {
    PixmapTraits t;
    const auto src = pixmap.data();
    // Nearly every page is opaque: the alphas of all pixels ANDed a word at a time, which runs
    // many pixels per step, settle that before the byte-wise look at what else they are.
    uint32_t all = ~0u;
    for (size_t i = 0; i + 4 <= src.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, src.data() + i, 4);
        all &= word;
    }
    constexpr unsigned kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;
    const bool every_alpha_full = (all >> kAlphaShift & 0xFF) == 0xFF;
    for (size_t i = 3; !every_alpha_full && i < src.size(); i += 4) {
        const uint8_t a = src[i];
        if (a == 255) continue;
        t.opaque = false;
        if (a != 0) {
            t.straight = false;
            break;
        }
    }
    uint64_t sampled = 0, changes = 0;
    for (uint32_t y = 0; y < pixmap.height(); y += kBusyRowStep) {
        const uint8_t* row = pixmap.row(y);
        for (uint32_t x = 1; x < pixmap.width(); ++x)
            changes += std::memcmp(row + size_t(x) * 4, row + size_t(x - 1) * 4, 4) != 0;
        sampled += pixmap.width();
    }
    t.busy = sampled > 0 && changes * kBusyShare > sampled;
    t.full = sampled > 0 && (sampled - changes) * kFullShare < sampled;
    return t;
}

int append_png_bytes(spng_ctx*, void* user, void* data, size_t length) {
    auto* out = static_cast<Bytes*>(user);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + length);
    return 0;
}

// Row `y` of the pixmap as the PNG holds it: RGB of an opaque page, straight RGBA otherwise
// (premultiplied colour undone with integer rounding). Rows that need no change are the pixmap's
// own; the others are made in `line`.
inline const uint8_t* png_row(const Pixmap& pixmap, uint32_t y, const PixmapTraits& traits,
                              Bytes& line) {
    const uint8_t* src = pixmap.row(y);
    if (traits.opaque) {
        // Four bytes a pixel, each store's fourth byte overwritten by the next pixel: one word
        // moved per pixel instead of three bytes.
        uint8_t* out = line.data();
        const size_t last = pixmap.width() - 1;
        for (size_t x = 0; x < last; ++x) std::memcpy(out + x * 3, src + x * 4, 4);
        std::memcpy(out + last * 3, src + last * 4, 3);
        return line.data();
    }
    if (traits.straight) return src;
    std::memcpy(line.data(), src, line.size());
    for (size_t i = 0; i + 3 < line.size(); i += 4) {
        const uint32_t a = line[i + 3];
        if (a == 0 || a == 255) continue;
        for (size_t c = 0; c < 3; ++c)
            line[i + c] =
                static_cast<uint8_t>(std::min<uint32_t>(255, (line[i + c] * 255u + a / 2) / a));
    }
    return line.data();
}

// Encodes row by row through libspng, so no second page-sized copy of the pixels is made.
// Mostly flat pages go unfiltered at level 3, whose matches find repeated glyphs and runs on
// their own; busy pages take the Paeth filter and run-length matching, which there make the file
// half the size in less time. Where a photograph fills the page, its Paeth residues repeat too
// rarely for runs to pay: Huffman coding alone makes the same size sooner.
std::expected<Bytes, std::string> png_encode_spng(const Pixmap& pixmap,
                                                  const PixmapTraits& traits) {
    const Libspng* const lib = libspng();
    if (!lib) return std::unexpected(decoders::kLibspngUnavailable);
    SpngCtx ctx(lib->spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return std::unexpected("cannot create encoder");
    const size_t channels = traits.opaque ? 3 : 4;
    Bytes out;
    // A photograph compresses to about half its samples: room for all of them spares the copies
    // of a growing buffer (pages never written stay unused address space).
    if (traits.busy) out.reserve(size_t(pixmap.width()) * pixmap.height() * channels);
    lib->spng_set_png_stream(ctx.get(), append_png_bytes, &out);
    lib->spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel);
    if (traits.busy) {
        lib->spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
        lib->spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY,
                             traits.full ? Z_HUFFMAN_ONLY : Z_RLE);
    } else {
        lib->spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    }
    spng_ihdr ihdr{};
    ihdr.width = pixmap.width();
    ihdr.height = pixmap.height();
    ihdr.bit_depth = 8;
    ihdr.color_type = traits.opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (int r = lib->spng_set_ihdr(ctx.get(), &ihdr)) return std::unexpected(lib->spng_strerror(r));
    if (int r = lib->spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                       SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        return std::unexpected(lib->spng_strerror(r));
    Bytes line(size_t(pixmap.width()) * channels);
    for (uint32_t y = 0; y < pixmap.height(); ++y) {
        const int r =
            lib->spng_encode_row(ctx.get(), png_row(pixmap, y, traits, line), line.size());
        // The last row answers SPNG_EOI once the image is complete.
        if (r != 0 && !(r == SPNG_EOI && y + 1 == pixmap.height()))
            return std::unexpected(lib->spng_strerror(r));
    }
    return out;
}

void put_u32(Bytes& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// One chunk: length, type, data and the CRC of type and data.
void put_chunk(Bytes& out, const Libz& z, const char (&type)[5], const uint8_t* data,
               size_t length) {
    put_u32(out, uint32_t(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    put_u32(out, uint32_t(z.crc32(0, out.data() + start, uInt(length + 4))));
}

constexpr uint8_t kPngFilterAverage = 3;
constexpr uint8_t kPngFilterPaeth = 4;

// The Average filter: each byte less the mean, rounded down, of the byte one pixel to its left
// and the byte above (0 outside the image). No byte depends on another's result, so the loop
// runs many bytes at a time.
void average_filter(const uint8_t* row, const uint8_t* above, size_t bpp, size_t n, uint8_t* out) {
    for (size_t i = 0; i < bpp && i < n; ++i) out[i] = uint8_t(row[i] - (above[i] >> 1));
    for (size_t i = bpp; i < n; ++i)
        out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + above[i]) >> 1));
}

// The Paeth filter: each byte less whichever of its left (a), upper (b) and upper-left (c)
// neighbours lies nearest a + b - c, ties going to a, then b. It reads the unfiltered
// neighbours only, so no byte waits for another: sixteen go at a time in 16-bit lanes.
inline uint8_t paeth_residue(int x, int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    return uint8_t(x - pred);
}

void paeth_filter(const uint8_t* row, const uint8_t* above, size_t bpp, size_t n, uint8_t* out) {
    // Left of the first pixel a and c are 0, so b is the nearest.
    size_t i = 0;
    for (; i < bpp && i < n; ++i) out[i] = uint8_t(row[i] - above[i]);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i low_bytes = _mm_set1_epi16(0xFF);
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // Eight residues from the neighbours and bytes widened to 16 bits, ready to pack.
    auto residues = [&](__m128i x, __m128i a, __m128i b, __m128i c) {
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
        // c, unless b is as near, unless a is: the ties go the scalar rule's way.
        const __m128i take_b = _mm_cmpeq_epi16(pb, smallest);
        const __m128i take_a = _mm_cmpeq_epi16(pa, smallest);
        __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        pred = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, pred));
        return _mm_and_si128(_mm_sub_epi16(x, pred), low_bytes);
    };
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - bpp), b = load(above + i),
                      c = load(above + i - bpp);
        const __m128i lo = residues(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(a, zero),
                                    _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = residues(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(a, zero),
                                    _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = paeth_residue(row[i], row[i - bpp], above[i], above[i - bpp]);
}

// The Paeth residues of an opaque page's row as its RGB line holds them, straight from the
// pixmap's RGBA rows (`above` is all zero above the first row): the filter takes the same
// neighbours a pixel away in either layout, so the line need not be made first. Eight pixels
// go at a time in 16-bit lanes, their alpha bytes dropped as the residues are packed. `out`
// holds 3 × `width` bytes and 16 to spare.
#if defined(KILN_PAETH_AVX2)
// Sixteen residues from the neighbours and bytes widened to 16 bits, ready to pack.
__attribute__((target("avx2"))) inline __m256i paeth_residues_avx2(__m256i x, __m256i a, __m256i b,
                                                                   __m256i c) {
    const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac),
                  pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
    const __m256i smallest = _mm256_min_epi16(pa, _mm256_min_epi16(pb, pc));
    // c, unless b is as near, unless a is: the ties go the scalar rule's way.
    __m256i pred = _mm256_blendv_epi8(c, b, _mm256_cmpeq_epi16(pb, smallest));
    pred = _mm256_blendv_epi8(pred, a, _mm256_cmpeq_epi16(pa, smallest));
    return _mm256_and_si256(_mm256_sub_epi16(x, pred), _mm256_set1_epi16(0xFF));
}

__attribute__((target("avx2"))) void paeth_rgb_avx2(const uint8_t* row, const uint8_t* above,
                                                    size_t width, uint8_t* out) {
    if (width == 0) return;
    // Left of the first pixel a and c are 0, so b is the nearest.
    for (size_t k = 0; k < 3; ++k) out[k] = uint8_t(row[k] - above[k]);
    const __m256i zero = _mm256_setzero_si256();
    // Each 128-bit half keeps the colour bytes of its four pixels in its low twelve bytes.
    const __m256i colour = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t i = 1;
    for (; i + 8 <= width; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i * 4));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i * 4 - 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i * 4));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i * 4 - 4));
        const __m256i lo =
            paeth_residues_avx2(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(a, zero),
                                _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(c, zero));
        const __m256i hi =
            paeth_residues_avx2(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(a, zero),
                                _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(c, zero));
        const __m256i packed = _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), colour);
        // Sixteen bytes stored for twelve each time: the second store and the next step's
        // first overwrite the spare four.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 3), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 3 + 12),
                         _mm256_extracti128_si256(packed, 1));
    }
    for (; i < width; ++i)
        for (size_t k = 0; k < 3; ++k)
            out[i * 3 + k] = paeth_residue(row[i * 4 + k], row[i * 4 + k - 4], above[i * 4 + k],
                                           above[i * 4 + k - 4]);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// The data of one IDAT chunk: compressed bytes fill one before it is closed, so a small page
// is one chunk.
constexpr size_t kIdatChunkSize = size_t(1) << 18;

// How the rows of a busy page are filtered and deflated.
struct PhotoDeflate {
    uint8_t filter;
    int level, mem_level, strategy;
    // Input after which the deflate stream is flushed to a byte boundary and restarted, or 0.
    size_t segment;
};

// zlib slides its window, and with it rewrites its whole hash table, each time 64 KiB less its
// lookahead have passed through. Huffman coding alone never looks back, so its stream is cut
// into raw deflate pieces shorter than that, each ended on a byte boundary and none marked
// last but the final one: together they are one deflate stream, and the window never slides.
constexpr size_t kHuffmanSegment = (size_t(1) << 16) - 1024;

// Measured on pages a photograph fills, smoothly enlarged (whose neighbouring samples differ
// by a little, everywhere): matches are rare there and finding them took a third of deflate's
// time, so Huffman coding alone, after the Paeth filter (which leaves smaller residues than
// Average there), writes a file 4% larger in about three quarters of the time of Average with
// level 1. The hash is cleared at every restart and never looked up, so memLevel trades its
// size against the symbols a Huffman block holds.
constexpr PhotoDeflate kFullPhoto{kPngFilterPaeth, 1, 8, Z_HUFFMAN_ONLY, kHuffmanSegment};
// Pages only partly busy (a photograph beside text or flat colour) keep repeats deflate finds:
// Average with level 1 (a short hash chain, no lazy search); a larger hash or a smaller window
// only cost time.
constexpr PhotoDeflate kBusyPage{kPngFilterAverage, 1, 8, Z_DEFAULT_STRATEGY, 0};
constexpr int kPhotoWindowBits = 15;

struct DeflateEnder {
    const Libz* z;
    void operator()(z_stream* s) const { z->deflateEnd(s); }
};

// Huffman coding alone spends at least a bit on every byte and sees no repeats: a page whose
// every pixel differs from its neighbours yet repeats a pattern (stripes, checks, dither)
// leaves residues that recur a few pixels on, which deflate's matches shrink far further.
// Sampled rows tell the kinds apart: in a photograph about one pixel's residues in ten equal
// those of one of the kRecurWithin pixels before, in such a pattern nearly all.
constexpr size_t kRecurWithin = 8;

bool residues_recur(const Pixmap& pixmap, const PixmapTraits& traits, size_t channels) {
    const size_t row_bytes = size_t(pixmap.width()) * channels;
    Bytes lines[2] = {Bytes(row_bytes), Bytes(row_bytes)};
    // A pixel's residues compared as one word (a byte of padding lets the last be read so).
    Bytes filtered(row_bytes + 1);
    const uint32_t used = channels == 4                                ? 0xFFFFFFFFu
                          : std::endian::native == std::endian::little ? 0x00FFFFFFu
                                                                       : 0xFFFFFF00u;
    auto residues_at = [&](size_t x) {
        uint32_t word;
        std::memcpy(&word, filtered.data() + x * channels, 4);
        return word & used;
    };
    uint64_t sampled = 0, recurring = 0;
    for (uint32_t y = 1; y < pixmap.height(); y += kBusyRowStep) {
        const uint8_t* above = png_row(pixmap, y - 1, traits, lines[0]);
        const uint8_t* row = png_row(pixmap, y, traits, lines[1]);
        paeth_filter(row, above, channels, row_bytes, filtered.data());
        for (size_t x = 1; x < pixmap.width(); ++x) {
            const uint32_t here = residues_at(x);
            for (size_t k = 1; k <= std::min(x, kRecurWithin); ++k)
                if (residues_at(x - k) == here) {
                    ++recurring;
                    break;
                }
        }
        sampled += pixmap.width() - 1;
    }
    return recurring * 2 > sampled;
}

// IDAT chunks written in place at the end of the PNG: deflate's output goes straight into the
// open chunk's data, which is framed once it is full or the stream ends.
class IdatChunks {
public:
    IdatChunks(Bytes& out, const Libz& z) : out_(out), z_(z) {}

    // Opens a chunk and points the stream's output at its data.
    void open(z_stream& stream) {
        start_ = out_.size();
        out_.resize(start_ + 8 + kIdatChunkSize);
        std::memcpy(out_.data() + start_ + 4, "IDAT", 4);
        stream.next_out = out_.data() + start_ + 8;
        stream.avail_out = uInt(kIdatChunkSize);
    }

    // Frames the open chunk around the bytes written into it: length, type, data, CRC.
    void close(const z_stream& stream) {
        const size_t length = kIdatChunkSize - stream.avail_out;
        out_.resize(start_ + 8 + length);
        uint8_t* chunk = out_.data() + start_;
        for (int i = 0; i < 4; ++i) chunk[i] = uint8_t(length >> (24 - 8 * i));
        put_u32(out_, uint32_t(z_.crc32(0, chunk + 4, uInt(length + 4))));
    }

    // Writes `n` bytes of the stream's own (its header or trailer) into the open chunk, moving to
    // a new chunk when they do not fit.
    void put(z_stream& stream, const uint8_t* bytes, size_t n) {
        if (stream.avail_out < n) {
            close(stream);
            open(stream);
        }
        std::memcpy(stream.next_out, bytes, n);
        stream.next_out += n;
        stream.avail_out -= uInt(n);
    }

private:
    Bytes& out_;
    const Libz& z_;
    size_t start_ = 0;
};

// A photograph's PNG runs to tens of megabytes, written once from end to end: the whole
// 2 MiB stretches of its room are offered to the kernel as huge pages, so that it is faulted in
// 2 MiB at a time rather than 4 KiB (advice only; sanitizer builds leave their heap alone).
void advise_huge_pages(Bytes& out) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(out.data());
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (begin + out.capacity()) & ~(kHugePage - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)out;
#endif
}

// Busy pages (photographs): every row takes one filter and zlib's deflate. The chunks are
// framed here because libspng would filter and compress them its own way, and the zlib stream
// around the raw deflate data too, since the data may be deflated in pieces.
std::expected<Bytes, std::string> png_encode_busy(const Pixmap& pixmap, const PixmapTraits& traits,
                                                  const Libz& z) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const size_t channels = traits.opaque ? 3 : 4;
    const size_t row_bytes = size_t(pixmap.width()) * channels;
    Bytes out;
    // As in png_encode_spng: room for every sample spares the copies of a growing buffer.
    out.reserve(row_bytes * pixmap.height() + kIdatChunkSize);
    advise_huge_pages(out);
    out.assign(std::begin(kSignature), std::end(kSignature));
    Bytes header;
    put_u32(header, pixmap.width());
    put_u32(header, pixmap.height());
    const uint8_t depth_and_type[5] = {
        8, uint8_t(traits.opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA), 0,
        0, 0};
    header.insert(header.end(), std::begin(depth_and_type), std::end(depth_and_type));
    put_chunk(out, z, "IHDR", header.data(), header.size());

    const PhotoDeflate how =
        traits.full && !residues_recur(pixmap, traits, channels) ? kFullPhoto : kBusyPage;
    z_stream stream{};
    if (util::deflate_init2(z, &stream, how.level, -kPhotoWindowBits, how.mem_level,
                            how.strategy) != Z_OK)
        return std::unexpected("deflate could not start");
    const std::unique_ptr<z_stream, DeflateEnder> end_stream(&stream, DeflateEnder{&z});
    IdatChunks chunks(out, z);
    chunks.open(stream);
    // The zlib header zlib itself writes for these settings: deflate with a 32 KiB window, the
    // fastest level's flag, and the check bits that make the pair a multiple of 31.
    static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
    chunks.put(stream, kZlibHeader, 2);
    uLong adler = z.adler32(0, nullptr, 0);

    // Deflates `n` bytes with `flush`; a full chunk is closed and another opened as often as
    // needed.
    auto run = [&](const uint8_t* bytes, size_t n, int flush) -> std::expected<void, std::string> {
        stream.next_in = const_cast<uint8_t*>(bytes);
        stream.avail_in = uInt(n);
        for (;;) {
            const int r = z.deflate(&stream, flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                return std::unexpected("deflate failed");
            const bool full = stream.avail_out == 0;
            if (full) {
                chunks.close(stream);
                chunks.open(stream);
            }
            // Done once the input is taken and, when flushing, with room left over (a full
            // chunk may leave flushed bytes behind); the last piece once the stream ends.
            if (flush == Z_FINISH ? r == Z_STREAM_END : stream.avail_in == 0 && !full) return {};
            // Neither input taken nor output made: the stream cannot go on.
            if (r == Z_BUF_ERROR && !full) return std::unexpected("deflate made no progress");
        }
    };

    // This row and the one above as written: rows made from the pixmap alternate between two.
    Bytes lines[2] = {Bytes(row_bytes), Bytes(row_bytes)};
    const Bytes zeros(pixmap.stride());
    const uint8_t* above = zeros.data();
    // The filter type, the row's residues and room for whole vector stores past them.
    const size_t filtered_size = row_bytes + 1;
    Bytes filtered(filtered_size + 16);
    filtered[0] = how.filter;
#if defined(KILN_PAETH_AVX2)
    const bool rgb_paeth = traits.opaque && how.filter == kPngFilterPaeth && has_avx2();
#else
    const bool rgb_paeth = false;
#endif
    size_t in_segment = 0;
    for (uint32_t y = 0; y < pixmap.height(); ++y) {
        if (rgb_paeth) {
#if defined(KILN_PAETH_AVX2)
            paeth_rgb_avx2(pixmap.row(y), above, pixmap.width(), filtered.data() + 1);
            above = pixmap.row(y);
#endif
        } else {
            const uint8_t* row = png_row(pixmap, y, traits, lines[y % 2]);
            if (how.filter == kPngFilterPaeth)
                paeth_filter(row, above, channels, row_bytes, filtered.data() + 1);
            else
                average_filter(row, above, channels, row_bytes, filtered.data() + 1);
            above = row;
        }
        adler = z.adler32(adler, filtered.data(), uInt(filtered_size));
        const bool last_row = y + 1 == pixmap.height();
        for (size_t at = 0; at < filtered_size;) {
            size_t n = filtered_size - at;
            if (how.segment != 0) n = std::min(n, how.segment - in_segment);
            at += n;
            in_segment += n;
            const bool ends_segment = how.segment != 0 && in_segment == how.segment;
            const int flush = last_row && at == filtered_size ? Z_FINISH
                              : ends_segment                  ? Z_SYNC_FLUSH
                                                              : Z_NO_FLUSH;
            if (auto ran = run(filtered.data() + at - n, n, flush); !ran)
                return std::unexpected(ran.error());
            if (ends_segment && flush != Z_FINISH) {
                if (z.deflateReset(&stream) != Z_OK)
                    return std::unexpected("deflate could not restart");
                in_segment = 0;
            }
        }
    }
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                                uint8_t(adler)};
    chunks.put(stream, trailer, 4);
    chunks.close(stream);
    put_chunk(out, z, "IEND", nullptr, 0);
    return out;
}

// An opaque page is written as RGB, any other as straight RGBA.
std::expected<Bytes, std::string> png_encode_pixmap(const Pixmap& pixmap) {
    const PixmapTraits traits = pixmap_traits(pixmap);
    if (traits.busy)
        if (const Libz* z = util::libz()) return png_encode_busy(pixmap, traits, *z);
    return png_encode_spng(pixmap, traits);
}

std::expected<DecodedImage, std::string> decode_image(const Bytes& data) {
    static constexpr uint8_t kPngSig[] = {0x89, 'P', 'N', 'G'};
    DecodedImage img;
    if (data.size() >= 4 && std::equal(std::begin(kPngSig), std::end(kPngSig), data.begin())) {
        const Libspng* const lib = libspng();
        if (!lib) return std::unexpected(decoders::kLibspngUnavailable);
        SpngCtx ctx(lib->spng_ctx_new(0));
        if (!ctx) return std::unexpected("cannot create decoder");
        lib->spng_set_image_limits(ctx.get(), kMaxPixmapSide, kMaxPixmapSide);
        lib->spng_set_png_buffer(ctx.get(), data.data(), data.size());
        spng_ihdr ihdr{};
        if (int r = lib->spng_get_ihdr(ctx.get(), &ihdr))
            return std::unexpected(lib->spng_strerror(r));
        if (!pixmap_size_allowed(ihdr.width, ihdr.height))
            return std::unexpected("image too large");
        size_t size = 0;
        if (int r = lib->spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
            return std::unexpected(lib->spng_strerror(r));
        img.pixels.resize(size);
        if (int r = lib->spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, 0))
            return std::unexpected(lib->spng_strerror(r));
        img.width = ihdr.width;
        img.height = ihdr.height;
        img.channels = 4;
        return img;
    }
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        const Libturbojpeg* const lib = libturbojpeg();
        if (!lib) return std::unexpected(decoders::kLibturbojpegUnavailable);
        TjHandle tj(lib->tjInitDecompress());
        if (!tj) return std::unexpected(lib->tjGetErrorStr2(nullptr));
        int w = 0, h = 0, subsamp = 0, colorspace = 0;
        if (lib->tjDecompressHeader3(tj.get(), data.data(), data.size(), &w, &h, &subsamp,
                                     &colorspace) != 0)
            return std::unexpected(lib->tjGetErrorStr2(tj.get()));
        if (!pixmap_size_allowed(uint32_t(w), uint32_t(h)))
            return std::unexpected("image too large");
        img.width = uint32_t(w);
        img.height = uint32_t(h);
        img.channels = 3;
        img.pixels.resize(size_t(img.width) * img.height * 3);
        if (lib->tjDecompress2(tj.get(), data.data(), data.size(), img.pixels.data(), w, 0, h,
                               TJPF_RGB, 0) != 0)
            return std::unexpected(lib->tjGetErrorStr2(tj.get()));
        return img;
    }
    return std::unexpected("The image format could not be determined");
}

uint32_t round_to_u32(float v) {
    if (!(v > 0)) return 0;
    const float r = std::round(v);
    if (r >= 4294967295.0f) return UINT32_MAX;
    return static_cast<uint32_t>(r);
}

} // namespace

std::string float_text(float v) {
    if (std::isnan(v)) return "NaN";
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

Result<Bytes> encode_pixmap_png(const Pixmap& pixmap) {
    auto png = png_encode_pixmap(pixmap);
    if (!png) return fail(PdfError::invalid_pdf("PNG encoding failed: " + png.error()));
    return std::move(*png);
}

Result<Bytes> encode_pixmap_jpeg(const Pixmap& pixmap) {
    Bytes rgb(size_t(pixmap.width()) * pixmap.height() * 3);
    const auto src = pixmap.data();
    for (size_t i = 0, o = 0; i + 3 < src.size(); i += 4, o += 3) {
        const float a = src[i + 3] / 255.0f;
        for (size_t c = 0; c < 3; ++c)
            rgb[o + c] = a > 0 ? static_cast<uint8_t>(std::clamp(src[i + c] / a, 0.0f, 255.0f)) : 0;
    }
    auto jpeg = jpeg_encode(rgb.data(), pixmap.width(), pixmap.height(), TJPF_RGB, 75);
    if (!jpeg) return fail(PdfError::invalid_pdf("JPEG encoding failed: " + jpeg.error()));
    return std::move(*jpeg);
}

Result<RenderedPage> render_page_region(const PdfDocument& doc, uint64_t page_index,
                                        const std::array<float, 4>& rect,
                                        const RenderOptions& options) {
    auto page = PageRenderer(options).render_page(doc, page_index);
    if (!page) return fail(page.error());
    const auto [x, y, w, h] = rect;
    if (w <= 0 || h <= 0)
        return fail(
            PdfError::invalid_pdf(fmt::format("invalid crop rect: ({}, {}, {}, {})", float_text(x),
                                              float_text(y), float_text(w), float_text(h))));
    auto box = doc.page_media_box(page_index);
    if (!box) return fail(box.error());
    const float page_height = (*box)[3] - (*box)[1];
    const float s = static_cast<float>(options.dpi) / 72.0f;
    uint32_t left = round_to_u32(x * s);
    uint32_t top = round_to_u32((page_height - (y + h)) * s);
    uint32_t pw = std::max<uint32_t>(round_to_u32(w * s), 1);
    uint32_t ph = std::max<uint32_t>(round_to_u32(h * s), 1);

    auto img = decode_image(page->data);
    if (!img) return fail(PdfError::invalid_pdf("render output decode: " + img.error()));
    left = std::min(left, img->width ? img->width - 1 : 0);
    top = std::min(top, img->height ? img->height - 1 : 0);
    pw = std::min(pw, img->width - left);
    ph = std::min(ph, img->height - top);

    const size_t ch = img->channels;
    Bytes cut(size_t(pw) * ph * ch);
    for (uint32_t r = 0; r < ph; ++r) {
        const size_t from = ((size_t(top) + r) * img->width + left) * ch;
        std::copy_n(img->pixels.begin() + std::ptrdiff_t(from), size_t(pw) * ch,
                    cut.begin() + std::ptrdiff_t(size_t(r) * pw * ch));
    }
    RenderedPage out;
    out.width = pw;
    out.height = ph;
    out.format = options.format;
    if (options.format == RenderFormat::Jpeg) {
        const int q = std::clamp<int>(options.jpeg_quality, 1, 100);
        auto jpeg = jpeg_encode(cut.data(), pw, ph, ch == 4 ? TJPF_RGBA : TJPF_RGB, q);
        if (!jpeg) return fail(PdfError::invalid_pdf("jpeg encode: " + jpeg.error()));
        out.data = std::move(*jpeg);
    } else {
        auto png =
            png_encode(cut.data(), cut.size(), pw, ph,
                       ch == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
        if (!png) return fail(PdfError::invalid_pdf("png encode: " + png.error()));
        out.data = std::move(*png);
    }
    return out;
}

} // namespace pdf_kiln::rendering
