/*
 * Splits a byte stream into records and decodes the strings and RK numbers packed inside them.
 * BiffRecordReader only moves forward: next_biff_record builds on read_biff_record, joining
 * CONTINUE bodies and noting where each began. Those offsets belong with the joined data when
 * read_unicode_string is called, since a string that crosses one has an extra option byte there
 * which would otherwise be taken for text. Record bodies are views of the stream or of the
 * reader's own buffer, so both must outlive their use.
 */
#include "xls/records.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cfb/text.hpp"

namespace office_kiln::xls {

using cfb::le16;
using cfb::le32;

std::optional<PhysicalRecord> BiffRecordReader::read_biff_record() {
    // pos_ never passes the end of the stream, so this subtraction cannot wrap.
    if (stream_.size() - pos_ < 4) return std::nullopt;
    PhysicalRecord r;
    r.type = le16(stream_, pos_);
    const size_t length = le16(stream_, pos_ + 2);
    pos_ += 4;
    const size_t n = std::min(length, stream_.size() - pos_);
    // The header's offset is kept for the damage message. A cut body takes all that is left, so
    // the next call finds no further record.
    if (n < length) cut_ = CutRecord{r.type, pos_ - 4, length, n};
    r.data = stream_.subspan(pos_, n);
    pos_ += n;
    return r;
}

// A CONTINUE record with nothing before it to join is returned as a record of its own.
std::optional<BiffRecord> BiffRecordReader::next_biff_record() {
    const auto first = read_biff_record();
    if (!first) return std::nullopt;
    auto next_is_continue = [&] {
        return stream_.size() - pos_ >= 4 && le16(stream_, pos_) == kContinue;
    };
    if (!next_is_continue()) return BiffRecord{first->type, first->data, {}};
    // Only records followed by CONTINUE records are copied; the rest are read in place.
    joined_.assign(first->data.begin(), first->data.end());
    starts_.clear();
    while (next_is_continue()) {
        const auto more = read_biff_record();
        // Noted before the append, so it is the offset of the body about to be added: bodies of
        // 10, 4 and 6 bytes give starts 10 and 14.
        starts_.push_back(joined_.size());
        joined_.insert(joined_.end(), more->data.begin(), more->data.end());
    }
    return BiffRecord{first->type, joined_, starts_};
}

XlsResult<UnicodeString> read_unicode_string(std::span<const uint8_t> data, size_t pos,
                                             std::span<const size_t> continue_starts,
                                             const cfb::CodePageDecoder* code_page) {
    // Lives for the whole call because the reference below may bind to it.
    const cfb::CodePageDecoder latin1;
    const cfb::CodePageDecoder& bytes_decoder = code_page ? *code_page : latin1;
    auto corrupted = [](const char* what) {
        return std::unexpected(XlsError::corrupted_data(what));
    };
    const size_t len = data.size();
    if (pos > len || len - pos < 3) return corrupted("string header truncated");
    const size_t cch = le16(data, pos);
    const uint8_t flags = data[pos + 2];
    size_t p = pos + 3;
    if (cch > 2 * (len - p)) return corrupted("string length exceeds data");
    uint64_t runs = 0, ext = 0;
    if (flags & 0x08) {
        if (len - p < 2) return corrupted("run count truncated");
        runs = le16(data, p);
        p += 2;
    }
    if (flags & 0x04) {
        if (len - p < 4) return corrupted("extension size truncated");
        ext = le32(data, p);
        p += 4;
    }

    UnicodeString out;
    bool wide = flags & 0x01;
    // The boundaries still ahead of the characters.
    auto boundary = std::upper_bound(continue_starts.begin(), continue_starts.end(), pos);
    const size_t bytes = cch * (wide ? 2 : 1);
    // A boundary right at the end of the characters is not crossed. Ten 8-bit characters from 103
    // end at 113: a boundary at 113 stays on this path, while one at 108 needs the loop below.
    if (boundary == continue_starts.end() || *boundary >= p + bytes) {
        // The common case: every character lies before the next CONTINUE body.
        if (len - p < bytes) return corrupted("string characters truncated");
        if (wide)
            cfb::append_utf16le_lossy(out.text, data.subspan(p, bytes));
        else
            bytes_decoder.append(out.text, data.subspan(p, bytes));
        p += bytes;
    } else {
        // Units are gathered first so that a surrogate pair split by a boundary still pairs.
        std::vector<char16_t> units;
        units.reserve(cch);
        size_t remaining = cch;
        while (remaining > 0) {
            while (boundary != continue_starts.end() && *boundary < p) ++boundary;
            // Reached only while characters remain, so a string ending at a boundary leaves that
            // byte to whatever follows. The width can change here, even in the middle of a string.
            if (boundary != continue_starts.end() && *boundary == p) {
                if (p >= len) return corrupted("string characters truncated");
                wide = data[p] & 0x01;
                ++p;
                ++boundary;
                continue;
            }
            const size_t limit = boundary != continue_starts.end() ? *boundary : len;
            const size_t width = wide ? 2 : 1;
            size_t n = std::min(remaining, (limit - p) / width);
            if (n == 0) {
                // A 16-bit character straddling a boundary is read whole.
                if (len - p < width) return corrupted("string characters truncated");
                // Reading it whole moves p one byte past the boundary, which the loop then skips
                // without looking for an option byte.
                n = 1;
            }
            if (wide)
                for (size_t i = 0; i < n; ++i)
                    units.push_back(static_cast<char16_t>(le16(data, p + 2 * i)));
            else
                bytes_decoder.append_units(units, data.subspan(p, n));
            p += n * width;
            remaining -= n;
        }
        cfb::append_utf16_units_lossy(out.text, units);
    }
    // Three 8-bit characters at 0 with two runs: a 5-byte header, characters up to 8, end at 16.
    // parse_sst starts the next string here and stops once this lies past the data.
    out.end = uint64_t{p} + 4 * runs + ext;
    // The runs follow the characters; those cut off by the end of the data are left out.
    const size_t whole = std::min<uint64_t>(runs, (len - std::min(p, len)) / 4);
    out.runs.reserve(whole);
    for (size_t i = 0; i < whole; ++i)
        out.runs.emplace_back(le16(data, p + 4 * i), le16(data, p + 4 * i + 2));
    return out;
}

double decode_rk(uint32_t rk) {
    double v = 0;
    if (rk & 0x02) {
        // The signed cast makes the shift keep the sign: 0xFFFFFFFE gives -1. With bit 0 also set,
        // 0xC0E7 is 12345 divided by 100, or 123.45.
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // The two flag bits are cleared and the low 32 bits of the double are zero: 0x3FF00000
        // gives 1.0, and 0x3FF00001 gives 0.01.
        const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
        v = std::bit_cast<double>(bits);
    }
    if (rk & 0x01) v /= 100;
    return v;
}

} // namespace office_kiln::xls
