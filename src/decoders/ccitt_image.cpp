// Whole CCITT images: a strict decoder of Group 4 and Group 3 (one- and two-dimensional), a
// lenient one that resynchronises on EOL codes, and a white image when neither reads the data,
// because a fax page that cannot be read should still leave its place on the page.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "decoders/ccitt.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::extractors::ccitt_bilevel";

// Lines the lenient decoder reads at most when no row count bounds it.
constexpr uint32_t kFallbackMaxLines = 65'535;

// Widening to 64 bits before the addition keeps the rounding up from overflowing: 1728 columns
// give 216 bytes, 10 columns give 2, and 0 columns give 0.
uint64_t row_length(uint16_t cols) {
    return (uint64_t(cols) + 7) / 8;
}

void align_to_byte(CcittBitReader& r) {
    while (r.bits_left() > 0 && (r.bit_pos & 7) != 0) {
        // Only 0 bits are taken as fill, so at most seven bits go. From bit 13 the reader moves to
        // 16 over zeros, but a 1 at bit 14 stops it there, because that bit must already belong to
        // the next row's code.
        if (r.peek(1) == 1) return;
        r.skip(1);
    }
}

// Consumes one EOL (eleven or more 0 bits, then a 1) when one starts here.
bool take_eol(CcittBitReader& r) {
    // The start is kept because zeros that turn out too few may open an ordinary code and have to
    // be handed back unread.
    const uint64_t start = r.bit_pos;
    uint64_t zeros = 0;
    while (r.bits_left() > 0 && r.peek(1) == 0) {
        r.skip(1);
        ++zeros;
    }
    // More than eleven zeros also pass, so fill bits in front of an EOL are consumed together with
    // it.
    if (zeros >= 11 && r.bits_left() > 0) {
        r.skip(1);
        return true;
    }
    r.bit_pos = start;
    return false;
}

// Counts the EOLs in front of a Group 3 row; with two-dimensional coding an EOL is followed by
// its tag bit, which belongs to the next EOL only when one follows.
uint32_t count_eols(CcittBitReader& r, bool tagged) {
    // The callers take a count of six as the end-of-data mark, and a smaller count, even zero, as
    // the start of a row, so rows without EOLs between them are read too.
    uint32_t n = 0;
    while (take_eol(r)) {
        ++n;
        if (n >= 6) break;
        // A tag bit of 0 needs no handling here: if another EOL follows, take_eol simply counts
        // that bit as one more zero in front of it. Only a 1 would hide the following EOL.
        if (tagged && r.peek(1) == 1) {
            // The look ahead runs on a copy, so when no EOL follows, the tag bit is still unread
            // in `r` and tells the row decoder which coding the row uses.
            CcittBitReader probe = r;
            probe.skip(1);
            if (take_eol(probe)) {
                r.skip(1);
                continue;
            }
        }
    }
    return n;
}

// One one-dimensionally coded row into `line`; false when the bits match no code.
bool decode_1d_row(CcittBitReader& r, uint16_t width, ChangingElements& line) {
    // `line` receives the columns where the colour changes, starting from white. With width 8,
    // runs of 3 white, 2 black and 3 white store 3 and 5. A row that begins black has a white run
    // of 0 first, which stores 0. After a failure `line` holds a partial row that must not be
    // used.
    line.clear();
    uint64_t a0 = 0;
    bool black = false;
    while (a0 < width) {
        const auto run = decode_run(r, black);
        if (!run) return false;
        a0 += *run;
        // The run that reaches the right edge is not stored, and one that passes it is accepted as
        // ending there. pack_changing_elements relies on this and paints a last open black run up
        // to the edge.
        if (a0 >= width) break;
        line.push_back(static_cast<uint16_t>(a0));
        black = !black;
    }
    return true;
}

// A Decline sends decode_ccitt_image on to the lenient decoder, while a PdfError from decode_own
// is final.
struct Decline {
    std::string reason;
};

// The strict decoder: rows, or a reason to try the lenient one.
std::variant<Bytes, Decline, PdfError> decode_own(ByteView data, const CcittParams& p,
                                                  uint64_t max_bytes) {
    const uint16_t cols = static_cast<uint16_t>(p.columns & 0xffff);
    // The caller has already refused a zero column count, so this catches counts whose low 16 bits
    // are zero, such as 65536.
    if (cols == 0) return Decline{"CCITT decode requires /Columns"};
    const uint64_t row_len = row_length(cols);
    const bool g4 = p.k == -1;
    Bytes out;
    // The row count comes from the file: it bounds the reservation only within the cap.
    if (p.rows) out.reserve(std::min<uint64_t>(uint64_t(*p.rows) * row_len, max_bytes));
    CcittBitReader r{data, 0};
    // An empty list of changes is an all-white row, which is what the first two-dimensional row is
    // coded against.
    ChangingElements reference, coding;
    uint64_t done = 0;
    bool damaged = false;
    // Stores the finished row and makes it the reference for the next one. The swap leaves the old
    // reference in `coding`, so the loop has to clear `coding` before each row. The limit is
    // tested before anything is written, and output of exactly max_bytes is still allowed.
    auto add_row = [&]() -> bool {
        if (out.size() + row_len > max_bytes) return false;
        const Bytes packed = pack_changing_elements(coding, cols);
        out.insert(out.end(), packed.begin(), packed.end());
        reference.swap(coding);
        ++done;
        return true;
    };
    bool too_big = false;
    while (!p.rows || done < *p.rows) {
        // The first row starts at bit 0 and needs no alignment, so fill is skipped only between
        // rows.
        if (done > 0 && p.encoded_byte_align) align_to_byte(r);
        coding.clear();
        if (g4) {
            if (r.bits_left() == 0) break;
            const CodingLineResult res = decode_2d_coding_line(r, reference, cols, coding);
            // An end code is a regular end and does not set `damaged`; an invalid code after at
            // least one row does, and the rows read so far are kept.
            if (res == CodingLineResult::EndOfLine) break;
            if (res == CodingLineResult::Invalid) {
                if (done == 0) return Decline{"CCITT: stream undecodable from first row"};
                damaged = true;
                break;
            }
        } else {
            const bool tagged = p.k >= 1;
            // EOLs are consumed before the test for remaining bits, so trailing EOLs at the end of
            // the data do not start another row.
            if (count_eols(r, tagged) >= 6 || r.bits_left() == 0) break;
            bool one_d = true;
            if (tagged) {
                // A tag of 1 announces a one-dimensional row and 0 a row coded against the
                // reference.
                one_d = r.peek(1) == 1;
                r.skip(1);
            }
            bool ok;
            if (one_d) {
                ok = decode_1d_row(r, cols, coding);
            } else {
                // Unlike in Group 4, an end code inside a Group 3 row counts as damage; the
                // regular end is the run of EOLs tested above.
                ok =
                    decode_2d_coding_line(r, reference, cols, coding) == CodingLineResult::Complete;
            }
            if (!ok) {
                if (done == 0) return Decline{"CCITT G3: stream undecodable from first row"};
                damaged = true;
                break;
            }
        }
        if (!add_row()) {
            too_big = true;
            break;
        }
    }
    // Passing the limit is a final error and not a Decline, so an oversized image is not read a
    // second time by the lenient decoder.
    if (too_big)
        return PdfError::decode(fmt::format(
            "CCITT image exceeds the decode limit of {} bytes ({} columns)", max_bytes, cols));
    if (p.rows && done < *p.rows) {
        // The full size is tested before the resize, because a short stream can claim far more
        // rows than it holds.
        if (uint64_t(*p.rows) * row_len > max_bytes)
            return PdfError::decode(fmt::format(
                "CCITT image exceeds the decode limit of {} bytes ({} columns)", max_bytes, cols));
        // An image that stops on an end code with bits still unread is padded without a warning.
        if (damaged || r.bits_left() == 0)
            log::warn(kTarget,
                      "CCITT: recovered {} rows then padded white (truncated/damaged stream, "
                      "{}x{}, {} bytes)",
                      done, cols, *p.rows, data.size());
        // Zero bytes are white at this stage, since pack_changing_elements sets a bit for a black
        // pixel. With 10 columns, 5 rows claimed and 3 decoded, 6 bytes grow to 10.
        out.resize(size_t(uint64_t(*p.rows) * row_len), 0);
    }
    // Given a row count above zero, the padding has already filled `out`, so this is reached only
    // when the count is absent or 0.
    if (out.empty())
        return Decline{g4 ? "CCITT: no output produced" : "CCITT G3: no output produced"};
    return out;
}

std::string hex_prefix(ByteView data) {
    std::string s;
    for (size_t i = 0; i < data.size() && i < 32; ++i) {
        if (i) s += ' ';
        s += fmt::format("{:02x}", data[i]);
    }
    return s;
}

} // namespace

// Runs alternate from white, so the pixels from an element at an even index up to the next one are
// black. With width 8, elements 3 and 5 set pixels 3 and 4, which gives 0x18; bit 7 of a byte is
// its leftmost pixel.
Bytes pack_changing_elements(const ChangingElements& elements, uint16_t width) {
    Bytes line(row_length(width), 0);
    auto set_range = [&](uint32_t from, uint32_t to) {
        for (uint32_t x = from; x < to; ++x) line[x >> 3] |= uint8_t(0x80u >> (x & 7));
    };
    uint32_t prev = 0;
    bool black = false;
    for (uint16_t e : elements) {
        // Clamping to the width keeps set_range inside `line` even when an element lies past the
        // right edge.
        const uint32_t end = std::min<uint32_t>(width, e);
        if (black && end > prev) set_range(prev, end);
        // `prev` never moves back, so an element smaller than its predecessor paints nothing but
        // still flips the colour.
        prev = std::max(prev, end);
        black = !black;
    }
    // An odd count means the row ends in black with no closing element: width 8 with the single
    // element 3 gives 0x1f.
    if (elements.size() % 2 == 1 && elements.back() < width) set_range(elements.back(), width);
    return line;
}

// Every pixel starts as 255 and a set bit turns it to 0, so 0x18 at width 8 gives two dark pixels,
// 3 and 4. Padding bits past the width are not read.
Bytes expand_bilevel_to_gray(ByteView packed, uint32_t width, uint32_t height) {
    Bytes out(size_t(width) * height, 255);
    const uint64_t stride = (uint64_t(width) + 7) / 8;
    for (uint32_t j = 0; j < height; ++j) {
        const uint64_t row = uint64_t(j) * stride;
        uint8_t* dst = out.data() + size_t(j) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t at = row + x / 8;
            // The bounds test lets packed data end early; the pixels it does not cover stay 255.
            if (at < packed.size() && (packed[at] & (0x80u >> (x & 7)))) dst[x] = 0;
        }
    }
    return out;
}

// `rows` limits Group 4 only; Group 3 reads on to six EOLs, the end of the data, the cap or
// kFallbackMaxLines. An error is returned only when the first Group 4 row is invalid, and a run
// that yields no row gives empty bytes instead.
Result<Bytes> decode_ccitt_fallback(ByteView data, uint16_t cols, std::optional<uint16_t> rows,
                                    int64_t k, uint64_t max_bytes) {
    const uint64_t row_len = row_length(cols);
    Bytes out;
    uint64_t lines = 0;
    CcittBitReader r{data, 0};
    ChangingElements reference, coding;
    auto keep = [&]() -> bool {
        // Reaching the cap only ends the reading here, and the rows kept so far are returned,
        // whereas the strict decoder fails.
        if (out.size() + row_len > max_bytes) return false;
        const Bytes packed = pack_changing_elements(coding, cols);
        out.insert(out.end(), packed.begin(), packed.end());
        reference.swap(coding);
        ++lines;
        return true;
    };
    if (k == -1) {
        log::debug(kTarget, "Using Group 4 (T.6) decoder");
        const uint64_t limit = rows ? *rows : kFallbackMaxLines;
        while (lines < limit && r.bits_left() > 0) {
            coding.clear();
            const CodingLineResult res = decode_2d_coding_line(r, reference, cols, coding);
            if (res != CodingLineResult::Complete) {
                if (lines == 0 && res == CodingLineResult::Invalid) {
                    log::warn(kTarget, "CCITT fax decoder returned None");
                    return fail(PdfError::decode("CCITT fax decoder failed"));
                }
                break;
            }
            if (!keep()) break;
        }
    } else {
        log::debug(kTarget, "Using Group 3 (T.4) decoder");
        // Lines separated by EOLs; a damaged line is dropped and reading resumes at the next
        // EOL, which costs one pass over the bits in all.
        while (r.bits_left() > 0 && lines < kFallbackMaxLines) {
            if (count_eols(r, false) >= 6) break;
            if (r.bits_left() == 0) break;
            const uint64_t start = r.bit_pos;
            if (decode_1d_row(r, cols, coding)) {
                if (!keep()) break;
                continue;
            }
            // The search starts one bit after the damaged line's start, not where decoding
            // stopped, so an EOL that the failed attempt ran over is still found. The extra bit
            // also guarantees progress.
            r.bit_pos = start + 1;
            // Resume at the next run of eleven 0 bits.
            uint32_t zeros = 0;
            while (r.bits_left() > 0) {
                if (r.peek(1) == 0) {
                    if (++zeros >= 11) break;
                } else {
                    zeros = 0;
                }
                r.skip(1);
            }
            // The search stops on the eleventh zero without consuming it, so ten bits back is the
            // first. For zeros at bits 100 to 110 it stops at 110 and returns to 100, where
            // take_eol sees the full run.
            if (zeros >= 11) r.bit_pos -= 10;
        }
    }
    if (lines == 0) {
        log::debug(kTarget, "CCITT decoder returned success but no rows produced");
        return Bytes{};
    }
    log::debug(kTarget,
               "CCITT decompression successful: {} bytes input -> {} bytes output ({} rows)",
               data.size(), out.size(), row_len ? out.size() / row_len : 0);
    return out;
}

// Tries the strict decoder, the lenient one, then the lenient one without leading zero bytes, and
// finally builds a blank image. Errors come back only for zero columns or for a size above
// max_bytes; other decoding failures end in the blank image.
Result<Bytes> decode_ccitt_image(ByteView data, const CcittParams& p, uint64_t max_bytes) {
    if (p.columns == 0)
        return fail(PdfError::decode("CCITT decompression requires /Columns parameter"));
    log::debug(kTarget, "CCITT decompression: {} bytes, {}x{} pixels, K={}, BlackIs1={}",
               data.size(), p.columns, p.rows.value_or(0), p.k, p.black_is_1);
    if (p.k < 0)
        log::debug(kTarget, "CCITT Group 4 decompression requested");
    else
        log::debug(kTarget, "CCITT Group 3 decompression requested (K={})", p.k);
    const uint16_t cols = static_cast<uint16_t>(p.columns & 0xffff);
    const uint64_t row_len = row_length(cols);
    auto finish = [&](Bytes rows) {
        if (p.black_is_1)
            for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);
        return rows;
    };

    auto own = decode_own(data, p, max_bytes);
    if (auto* rows = std::get_if<Bytes>(&own)) return finish(std::move(*rows));
    if (auto* err = std::get_if<PdfError>(&own)) return fail(std::move(*err));
    log::debug(kTarget, "{}; trying the fallback decoder", std::get<Decline>(own).reason);
    const std::optional<uint16_t> rows16 =
        p.rows ? std::optional<uint16_t>(static_cast<uint16_t>(*p.rows & 0xffff)) : std::nullopt;
    log::debug(kTarget, "CCITT fallback: width {}, height {}, {} bytes, K={}", cols,
               rows16.value_or(0), data.size(), p.k);

    auto first = decode_ccitt_fallback(data, cols, rows16, p.k, max_bytes);
    // Empty output counts as a failed attempt, so it leads to the next attempt just as an error
    // does.
    if (first && !first->empty()) return finish(std::move(*first));
    if (first)
        log::debug(kTarget, "First attempt returned no data, trying with leading zeros stripped");
    else
        log::debug(kTarget, "First attempt failed: {}, trying with leading zeros stripped",
                   first.error().message());

    size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    // With no leading zeros the retry would repeat the first attempt, and with nothing but zeros
    // there would be no data left to read.
    if (zeros > 0 && zeros < data.size()) {
        const ByteView rest = data.subspan(zeros);
        log::debug(kTarget, "Stripped {} leading zero bytes ({} -> {}), attempting decompression",
                   zeros, data.size(), rest.size());
        log::debug(kTarget, "Data after stripping zeros, first 32 bytes: {}", hex_prefix(rest));
        auto second = decode_ccitt_fallback(rest, cols, rows16, p.k, max_bytes);
        if (second && !second->empty()) {
            log::trace(kTarget, "Successfully decompressed after stripping leading zeros!");
            return finish(std::move(*second));
        }
        if (second)
            log::debug(kTarget, "Strip attempt also returned no data");
        else
            log::debug(kTarget, "Strip attempt also failed: {}", second.error().message());
    }

    // The blank stand-in has the size the image claims, so it too stays within the cap.
    const uint64_t blank = std::max<uint64_t>(row_len, uint64_t(p.rows.value_or(1)) * row_len);
    if (blank > max_bytes)
        return fail(PdfError::decode(fmt::format(
            "CCITT image exceeds the decode limit of {} bytes ({} columns)", max_bytes, cols)));
    log::warn(
        kTarget,
        "CCITT decompression failed ({}x{}, {} bytes, K={}, EncodedByteAlign={}): {} — "
        "substituting blank image (DECODE FAILED, not a blank scan)",
        cols, p.rows.value_or(0), data.size(), p.k, p.encoded_byte_align,
        PdfError::decode("CCITT decompression failed: fax decoder returned no output").message());
    return Bytes(size_t(blank), 0);
}

} // namespace pdf_kiln::decoders
