#include "decoders/flate.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "log.hpp"
#include "util/adler32.hpp"
#include "util/libz.hpp"

namespace pdf_kiln::decoders {
namespace {

constexpr std::string_view kTarget = "pdf_kiln::decoders::flate";
// zlib's own texts differ by cause; callers only ever need to know the data was unusable.
constexpr std::string_view kCorrupt = "corrupt deflate stream";

constexpr size_t kMinOutput = 64 * 1024;
// Output is made writable in steps of this size, so the zeroing that vector::resize does stays
// in cache right before the inflater overwrites it.
constexpr size_t kOutputStep = 256 * 1024;
constexpr size_t kMinStep = 4 * 1024;

size_t saturating_mul(size_t a, size_t b) {
    size_t r;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// The room output moves to when it outgrows what it has: what the whole stream is expected to
// make at the rate the input read so far made `produced` bytes, with a sixteenth to spare, so
// that a long stream is moved about once instead of being doubled, which held the last two
// sizes at once. The guess stays within four times what was made when output leaves the
// scratch room and twice at later moves (a stream that shrinks well at first does not reserve
// far more than it makes), grows by a quarter at least, and never goes past the cap.
size_t grown_capacity(size_t produced, size_t consumed, size_t input_size, size_t needed,
                      size_t limit, bool first) {
    size_t expected = std::max(kMinOutput, saturating_mul(input_size, 4));
    if (consumed > 0 && consumed <= input_size) {
        const double rate = static_cast<double>(produced) / static_cast<double>(consumed);
        const double rest = static_cast<double>(input_size - consumed) * rate;
        const double total = static_cast<double>(produced) + rest * 17.0 / 16.0;
        expected = total >= static_cast<double>(SIZE_MAX / 2)
                       ? SIZE_MAX / 2
                       : static_cast<size_t>(total) + kMinStep;
    }
    const size_t guess = std::min(expected, saturating_mul(produced, first ? 4 : 2));
    return std::min(limit, std::max({needed, guess, produced + produced / 4}));
}

struct InflateStream {
    const util::Libz& z = util::zlib();
    z_stream s{};
    explicit InflateStream(bool zlib_wrapper) {
        if (util::inflate_init2(z, &s, zlib_wrapper ? MAX_WBITS : -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~InflateStream() { z.inflateEnd(&s); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

// Uninitialised room for inflating, one per thread, allocated on first use and kept: its pages
// are touched once and then reused by every later stream of the thread. It holds a page's content
// or a font program; a larger stream moves on to a vector of its own, and room that large, kept
// for the thread's whole life, would stay resident beside it.
class ScratchBuffer {
public:
    static constexpr size_t kSize = 512u << 10;
    uint8_t* data() {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
        return bytes_.get();
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

ScratchBuffer& thread_scratch() {
    thread_local ScratchBuffer scratch;
    return scratch;
}

// A zlib header that zlib itself would accept: deflate, a window zlib supports, check bits
// right, no preset dictionary.
bool plain_zlib_header(ByteView input) {
    if (input.size() < 2) return false;
    const unsigned cmf = input[0];
    const unsigned flg = input[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

bool contains(ByteView haystack, std::string_view needle) {
    return as_text(haystack).find(needle) != std::string_view::npos;
}

// BT, ET, Tj, TJ, Tm or Td anywhere in the bytes. Every pair holds a 'T', so the scan jumps
// from one 'T' to the next: rescued output can be many megabytes.
bool has_operator_pair(ByteView b) {
    const uint8_t* const begin = b.data();
    const uint8_t* const end = begin + b.size();
    for (const uint8_t* p = begin; p < end; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'T', static_cast<size_t>(end - p)));
        if (!p) return false;
        if (p > begin && (p[-1] == 'B' || p[-1] == 'E')) return true;
        if (p + 1 < end && (p[1] == 'j' || p[1] == 'J' || p[1] == 'm' || p[1] == 'd')) return true;
    }
    return false;
}

} // namespace

InflateAttempt inflate_attempt(ByteView input, bool zlib_wrapper, uint64_t cap) {
    InflateAttempt result;
    // With a sound header the deflate data is inflated raw and the Adler-32 trailer checked
    // here, with a faster checksum than zlib's; the outcome is the same as zlib's own check.
    const bool own_check = zlib_wrapper && plain_zlib_header(input);
    if (own_check) input = input.subspan(2);
    InflateStream zs(zlib_wrapper && !own_check);
    z_stream& s = zs.s;

    const size_t limit = static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX));
    const uint8_t* next_in = input.data();
    size_t left_in = input.size();
    // Output goes first into this thread's scratch buffer, which is never cleared: most streams
    // fit, and their result is then one exact copy, with no zeroing of room that the inflater
    // overwrites anyway and no slack held by the caller. Larger output moves on to a vector
    // that grows in steps.
    ScratchBuffer& scratch = thread_scratch();
    Bytes& out = result.output;
    bool in_scratch = true;
    uint8_t* base = scratch.data();
    size_t room_end = std::min(limit, ScratchBuffer::kSize);
    size_t produced = 0;
    uint32_t adler = 1;
    bool ended = false;

    for (;;) {
        if (s.avail_in == 0 && left_in > 0) {
            const size_t chunk = std::min<size_t>(left_in, UINT_MAX);
            s.next_in = const_cast<Bytef*>(next_in); // zlib never writes through next_in
            s.avail_in = static_cast<uInt>(chunk);
            next_in += chunk;
            left_in -= chunk;
        }
        if (produced == room_end) {
            if (produced >= limit) break; // the cap: stop, the caller judges the length
            // Small steps for small streams (most attempts on damaged data stop early), then
            // cache-sized ones.
            const size_t step = std::clamp(std::max(produced, saturating_mul(input.size(), 2)),
                                           kMinStep, kOutputStep);
            // Room already reserved is used up before the output moves again.
            size_t next_end = produced + std::min(limit - produced, step);
            if (!in_scratch && out.capacity() > produced)
                next_end = std::min(next_end, out.capacity());
            // Reserving touches no memory, so data that turns out to be garbage costs nothing.
            if (in_scratch || next_end > out.capacity())
                out.reserve(grown_capacity(
                    produced, s.next_in ? static_cast<size_t>(s.next_in - input.data()) : 0,
                    input.size(), next_end, limit, in_scratch));
            if (in_scratch) {
                out.assign(base, base + produced);
                in_scratch = false;
            }
            out.resize(next_end);
            base = out.data();
            room_end = out.size();
        }
        const size_t room = std::min<size_t>(room_end - produced, UINT_MAX);
        s.next_out = base + produced;
        s.avail_out = static_cast<uInt>(room);
        // Once all input is handed over, Z_FINISH lets a call that reaches the end skip copying
        // its last output into zlib's 32 KB window (and allocating that window when the stream
        // ends in one call). A call that does not reach the end keeps the window as before, and
        // the output bytes are the same either way; zlib then says Z_BUF_ERROR for Z_OK.
        const int flush = left_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        const int ret = zs.z.inflate(&s, flush);
        const size_t made = room - s.avail_out;
        if (own_check) adler = util::adler32_update(adler, ByteView(base + produced, made));
        produced += made;
        if (ret == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (ret == Z_MEM_ERROR) throw std::bad_alloc();
        if (ret != Z_OK && ret != Z_BUF_ERROR) { // data error, preset dictionary, broken state
            result.ok = false;
            break;
        }
        // Without more input and with room left, the data simply stopped: a truncated stream
        // counts as complete.
        if (s.avail_in == 0 && left_in == 0 && s.avail_out > 0) break;
    }
    if (own_check && ended) {
        // The trailer follows the deflate data; a stream cut inside it counts as complete, as
        // zlib reads it.
        const size_t used = static_cast<size_t>(s.next_in - input.data());
        if (input.size() - used >= 4) {
            const uint8_t* t = input.data() + used;
            const uint32_t stored = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) |
                                    (uint32_t{t[2]} << 8) | uint32_t{t[3]};
            if (stored != adler) result.ok = false;
        }
    }
    if (in_scratch)
        out.assign(base, base + produced);
    else
        out.resize(produced);
    return result;
}

bool looks_like_pdf_content(ByteView bytes) {
    if (bytes.size() >= 2 && has_operator_pair(bytes)) return true;
    if (bytes.size() >= 6 && (contains(bytes, "stream") || contains(bytes, "endobj"))) return true;
    if (bytes.size() >= 5 && contains(bytes, "%PDF-")) return true;
    uint64_t printable = 0;
    for (uint8_t c : bytes)
        if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126)) ++printable;
    return printable * 5 >= static_cast<uint64_t>(bytes.size()) * 4;
}

Status check_decompress_limit(uint64_t length, uint64_t cap) {
    if (length < cap) return {};
    return fail(PdfError::decode(
        fmt::format("FlateDecode output reached the {} MB safety limit; stream may be a flate bomb "
                    "or an unusually large image",
                    cap_in_mb(cap))));
}

Result<Bytes> FlateDecoder::decode(ByteView input) const {
    const uint64_t cap = cap_;
    // Every attempt stops at the bytes wanted. Below the cap, output that far never trips the
    // limit checks, which keep comparing with the cap itself.
    const uint64_t bound = std::min(cap, want_);
    auto accept = [&](Bytes& out) -> Result<Bytes> {
        if (auto st = check_decompress_limit(out.size(), cap); !st) return fail(st.error());
        return std::move(out);
    };
    auto rescued = [](const InflateAttempt& a) {
        return !a.ok && !a.output.empty() && looks_like_pdf_content(a.output);
    };

    // 1. The stream as labelled: zlib over everything.
    InflateAttempt a = inflate_attempt(input, true, bound);
    if (a.ok) return accept(a.output);
    if (rescued(a)) {
        if (auto st = check_decompress_limit(a.output.size(), cap); !st) return fail(st.error());
        log::warn(kTarget, "FlateDecode partial recovery: extracted {} bytes before corruption: {}",
                  a.output.size(), kCorrupt);
        return std::move(a.output);
    }
    log::info(kTarget, "Zlib decode failed, trying raw deflate");

    // 2. Deflate data written without the zlib wrapper.
    a = {}; // release the last attempt's output before the next one grows
    a = inflate_attempt(input, false, bound);
    if (a.ok) {
        if (auto st = check_decompress_limit(a.output.size(), cap); !st) return fail(st.error());
        log::info(kTarget, "Raw deflate recovery succeeded: {} bytes", a.output.size());
        return std::move(a.output);
    }
    if (rescued(a)) {
        if (auto st = check_decompress_limit(a.output.size(), cap); !st) return fail(st.error());
        log::warn(kTarget, "Raw deflate partial recovery: extracted {} bytes before error",
                  a.output.size());
        return std::move(a.output);
    }

    // 3. A damaged two-byte zlib header in front of intact deflate data.
    if (input.size() > 2) {
        log::info(kTarget, "Trying deflate after skipping potential corrupt zlib header");
        a = {};
        a = inflate_attempt(input.subspan(2), false, bound);
        if (a.ok) {
            if (auto st = check_decompress_limit(a.output.size(), cap); !st)
                return fail(st.error());
            log::info(kTarget, "Deflate with header skip succeeded: {} bytes", a.output.size());
            return std::move(a.output);
        }
        if (rescued(a)) {
            if (auto st = check_decompress_limit(a.output.size(), cap); !st)
                return fail(st.error());
            log::warn(kTarget, "Deflate with header skip partial recovery: {} bytes",
                      a.output.size());
            return std::move(a.output);
        }
    }

    // 4. A header whose compression method nibble is wrong: repair it on a copy, so the Adler-32
    //    check still applies.
    if (input.size() >= 2 && (input[0] & 0x0F) != 8) {
        log::info(kTarget,
                  "Detected invalid compression method {} in header byte 0x{:02x}, trying with "
                  "corrected header",
                  input[0] & 0x0F, input[0]);
        Bytes repaired(input.begin(), input.end());
        repaired[0] = static_cast<uint8_t>((repaired[0] & 0xF0) | 0x08);
        a = {};
        a = inflate_attempt(repaired, true, bound);
        if (a.ok && !a.output.empty()) {
            if (auto st = check_decompress_limit(a.output.size(), cap); !st)
                return fail(st.error());
            log::info(kTarget, "Header correction recovery succeeded: {} bytes", a.output.size());
            return std::move(a.output);
        }
        if (rescued(a)) {
            if (auto st = check_decompress_limit(a.output.size(), cap); !st)
                return fail(st.error());
            log::warn(kTarget, "Header correction partial recovery: {} bytes", a.output.size());
            return std::move(a.output);
        }
        log::info(kTarget, "Header correction failed");
    }

    // 5. Deflate data behind a few bytes of junk. Only text operators count as proof here:
    //    shifted garbage is often mostly printable.
    log::info(kTarget, "Trying brute-force scan for valid deflate data");
    const size_t last = std::min<size_t>(input.size(), 20);
    for (size_t offset = 1; offset < last; ++offset) {
        if (offset == 2) continue; // already tried as the header skip
        a = {};
        a = inflate_attempt(input.subspan(offset), false, bound);
        if (a.output.empty()) continue;
        if (auto st = check_decompress_limit(a.output.size(), cap); !st) return fail(st.error());
        const bool ops = has_operator_pair(a.output);
        if (a.ok && ops) {
            log::info(kTarget,
                      "Brute-force deflate recovery succeeded at offset {}: {} bytes (validated "
                      "PDF content)",
                      offset, a.output.size());
            return std::move(a.output);
        }
        if (a.ok) {
            log::info(kTarget,
                      "Brute-force at offset {} produced {} bytes but no valid PDF operators - "
                      "trying next offset",
                      offset, a.output.size());
        } else if (ops) {
            log::warn(kTarget,
                      "Brute-force partial recovery at offset {}: {} bytes (validated PDF content)",
                      offset, a.output.size());
            return std::move(a.output);
        } else {
            log::info(kTarget,
                      "Partial recovery at offset {} but no valid PDF operators - trying next "
                      "offset",
                      offset);
        }
    }

    // 6. Nothing worked.
    log::error(kTarget, "All FlateDecode recovery strategies failed. Zlib: {}, Deflate: {}",
               kCorrupt, kCorrupt);
    log::error(kTarget,
               "Stream labeled as FlateDecode but cannot be decompressed - this violates PDF spec");
    return fail(PdfError::decode(fmt::format(
        "FlateDecode decompression failed: stream is labeled as compressed but all decompression "
        "attempts failed. This violates PDF Spec ISO 32000-1:2008, Section 7.3.8.2. Zlib error: "
        "{}, Deflate error: {}. Compressed size: {} bytes.",
        kCorrupt, kCorrupt, input.size())));
}

} // namespace pdf_kiln::decoders
