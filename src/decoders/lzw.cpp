// Our own LZW decoder: no library offers the lenient early-change reading that PDF files need.
#include "decoders/lzw.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
// Codes are at most 12 bits wide, so 2^12 = 4096 entries cover each code that can be read.
constexpr uint32_t kTableSize = 4096;

// Each entry is its prefix entry plus one byte; strings are written back to front.
struct CodeTable {
    uint16_t prefix[kTableSize];
    uint16_t length[kTableSize];
    uint8_t suffix[kTableSize];
    uint8_t first[kTableSize];

    // Sets up the 256 one-byte strings and leaves the rest uninitialised. run never reads those:
    // it handles 256 and 257 before any lookup, and a higher code is looked up only once it is
    // below next.
    CodeTable() {
        for (uint32_t c = 0; c < 256; ++c) {
            prefix[c] = 0;
            length[c] = 1;
            suffix[c] = static_cast<uint8_t>(c);
            first[c] = static_cast<uint8_t>(c);
        }
    }
};

// Limit is kept apart from the two data errors so that LzwDecoder::decode can skip its second
// pass.
enum class Outcome { Ok, Invalid, NoEndCode, Limit };

Outcome run(ByteView in, bool early_change, bool require_end_code, uint64_t cap, Bytes& out,
            std::string& error) {
    auto table = std::make_unique<CodeTable>();
    CodeTable& t = *table;
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX));
    size_t n = 0;
    {
        // Starts with three times the input, at least 4096 bytes but not above the cap: 10,000
        // input bytes give a buffer of 30,000. A product that overflows counts as SIZE_MAX.
        size_t guess;
        if (__builtin_mul_overflow(in.size(), size_t{3}, &guess)) guess = SIZE_MAX;
        out.resize(std::min(limit, std::max<size_t>(guess, 4096)));
    }

    const uint32_t early = early_change ? 1 : 0;
    uint32_t width = 9;
    uint32_t next = kFirstFree;
    int32_t prev = -1;
    uint64_t bits = 0;
    uint32_t nbits = 0;
    size_t pos = 0;
    Outcome outcome = Outcome::Ok;

    for (;;) {
        // Must run before the code is read, as it sets that code's width. With early change the
        // tenth bit comes when next is 511, otherwise at 512. Testing for equality is enough
        // because next grows by at most one per code.
        if (width < 12 && next == (1u << width) - early) ++width;
        while (nbits < width && pos < in.size()) {
            bits = (bits << 8) | in[pos++];
            nbits += 8;
        }
        if (nbits < width) {
            if (require_end_code) {
                error = "LZW data ended without an end-of-data code";
                outcome = Outcome::NoEndCode;
            }
            break; // a final partial code is dropped
        }
        nbits -= width;
        const uint32_t code = static_cast<uint32_t>(bits >> nbits) & ((1u << width) - 1);
        bits &= (uint64_t{1} << nbits) - 1;

        if (code == kClear) {
            width = 9;
            next = kFirstFree;
            prev = -1;
            continue;
        }
        if (code == kEnd) break;

        uint32_t source; // the entry whose string is written
        uint32_t len;
        if (code < next) {
            source = code;
            len = t.length[code];
        } else if (code == next && prev >= 0) {
            // The code names the entry about to be defined: the previous string plus that string's
            // own first byte. After a clear, 65 then 258 writes A, then AA, and defines 258 as AA.
            source = static_cast<uint32_t>(prev);
            len = t.length[prev] + 1u;
        } else {
            error =
                fmt::format("Invalid LZW code: {} (next_code={}, code_bits={})", code, next, width);
            outcome = Outcome::Invalid;
            break;
        }

        // Output of exactly cap bytes is refused too: with cap 10, 8 bytes written and a string of
        // 2 give Limit. Past this test n + len is below the cap, so the resize can always make
        // enough room.
        if (n + len >= cap) {
            outcome = Outcome::Limit;
            break;
        }
        if (n + len > out.size()) out.resize(std::min(limit, std::max(out.size() * 2, n + len)));

        size_t p = n + t.length[source] - 1;
        // Length 1 marks the end of the chain; prefix 0 could not, since 0 is itself a valid code.
        for (uint32_t c = source;; c = t.prefix[c], --p) {
            out[p] = t.suffix[c];
            if (t.length[c] == 1) break;
        }
        if (source != code) out[n + len - 1] = t.first[source]; // the code being defined

        // The new entry is the previous string plus the first byte of the current one, so it has
        // to wait until out[n] is written. A full table takes no more entries, and decoding goes
        // on with 12-bit codes until a clear.
        if (prev >= 0 && next < kTableSize) {
            t.prefix[next] = static_cast<uint16_t>(prev);
            t.length[next] = static_cast<uint16_t>(t.length[prev] + 1);
            t.suffix[next] = out[n];
            t.first[next] = t.first[prev];
            ++next;
        }
        n += len;
        prev = static_cast<int32_t>(code);
    }
    out.resize(n);
    if (outcome == Outcome::Ok && n >= cap) outcome = Outcome::Limit; // empty output, cap 0
    return outcome;
}

} // namespace

Result<Bytes> lzw_decode(ByteView input, bool early_change, bool require_end_code, uint64_t cap) {
    Bytes out;
    std::string error;
    switch (run(input, early_change, require_end_code, cap, out, error)) {
    case Outcome::Ok: return out;
    case Outcome::Limit: return fail(output_limit_error("LZWDecode", cap));
    case Outcome::Invalid:
    case Outcome::NoEndCode: break;
    }
    return fail(PdfError::decode(std::move(error)));
}

Result<Bytes> LzwDecoder::decode(ByteView input) const {
    std::string error;
    {
        Bytes out;
        switch (run(input, false, true, cap_, out, error)) {
        case Outcome::Ok: return out;
        case Outcome::Limit: return fail(output_limit_error("LZWDecode", cap_)); // no second pass
        case Outcome::Invalid:
        case Outcome::NoEndCode: break;
        }
    } // the first attempt's output is released before the second decoding grows

    log::warn("pdf_kiln::decoders::lzw",
              "LZW decoding without early change failed ({}); retrying with the engine's own "
              "early-change decoder",
              error);
    return lzw_decode(input, true, false, cap_);
}

} // namespace pdf_kiln::decoders
