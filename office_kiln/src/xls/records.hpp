// The BIFF8 record layer of an Excel binary workbook stream: physical records, logical records
// (a record with the CONTINUE records that follow it joined on), the Unicode string layout and
// RK numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cfb/code_page.hpp"
#include "lib/errors.hpp"

namespace office_kiln::xls {

template <class T> using XlsResult = std::expected<T, XlsError>;

inline constexpr uint16_t kContinue = 0x003C;

// One physical record: its type and its body, cut at the end of the stream.
struct PhysicalRecord {
    uint16_t type = 0;
    std::span<const uint8_t> data;
};

// One logical record. `data` and `continue_starts` stay valid until the reader moves on.
struct BiffRecord {
    uint16_t type = 0;
    std::span<const uint8_t> data;
    // Where in `data` each joined CONTINUE body begins, ascending.
    std::span<const size_t> continue_starts;
};

class BiffRecordReader {
public:
    explicit BiffRecordReader(std::span<const uint8_t> stream) : stream_(stream) {}

    // The next physical record, or nothing when fewer than 4 bytes remain.
    std::optional<PhysicalRecord> read_biff_record();
    // The next logical record, or nothing at the end of the stream.
    std::optional<BiffRecord> next_biff_record();

    // A record whose declared length ran past the end of the stream (it was cut there, and
    // it is the stream's last): its type, where its header starts, and both lengths.
    struct CutRecord {
        uint16_t type = 0;
        size_t offset = 0;
        size_t declared = 0;
        size_t available = 0;
    };
    const std::optional<CutRecord>& cut_record() const { return cut_; }

private:
    std::span<const uint8_t> stream_;
    size_t pos_ = 0;
    std::optional<CutRecord> cut_;
    std::vector<uint8_t> joined_;
    std::vector<size_t> starts_;
};

// A string read by read_unicode_string and the position after it (its characters, formatting
// runs and extension block). The position is computed in 64 bits and may lie past the data.
struct UnicodeString {
    std::string text;
    uint64_t end = 0;
    // The string's formatting runs that lie inside the data, in order: each run's first
    // character (counted in UTF-16 units, as the record counts them) and its font.
    std::vector<std::pair<uint16_t, uint16_t>> runs;
};

// Reads the string at `pos`: character count, option byte, optional run count and extension
// size, then the characters (8-bit or UTF-16LE). Character data that reaches one of
// `continue_starts` goes on after that CONTINUE body's option byte, which gives the width of
// the rest. 8-bit characters are read through `code_page` (Latin-1 without one). Fails as
// CorruptedData when a field or a character does not fit.
XlsResult<UnicodeString> read_unicode_string(std::span<const uint8_t> data, size_t pos,
                                             std::span<const size_t> continue_starts = {},
                                             const cfb::CodePageDecoder* code_page = nullptr);

// The number an RK value stands for: a 30-bit integer or the high half of a double, divided by
// 100 when bit 0 is set.
double decode_rk(uint32_t rk);

} // namespace office_kiln::xls
