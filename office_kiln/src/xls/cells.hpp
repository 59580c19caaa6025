// Cell values of an Excel binary workbook and the cell records that carry them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "xls/records.hpp"

namespace office_kiln::xls {

class XlsCellValue {
public:
    enum class Kind : uint8_t { Empty, Number, Text, Bool, Error };

    XlsCellValue() = default;
    static XlsCellValue empty() { return {}; }
    static XlsCellValue number(double v) { return XlsCellValue(Value(std::in_place_index<1>, v)); }
    static XlsCellValue text(std::string t) {
        return XlsCellValue(Value(std::in_place_index<2>, std::move(t)));
    }
    static XlsCellValue boolean(bool b) { return XlsCellValue(Value(std::in_place_index<3>, b)); }
    static XlsCellValue error(uint8_t code) {
        return XlsCellValue(Value(std::in_place_index<4>, ErrorCode{code}));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_empty() const { return v_.index() == 0; }
    double as_number() const { return std::get<1>(v_); }
    const std::string& as_text() const { return std::get<2>(v_); }
    bool as_bool() const { return std::get<3>(v_); }
    uint8_t error_code() const { return std::get<4>(v_).code; }

    // The value as shown: integers below 1e15 without a fraction, other numbers as the shortest
    // positional decimal, TRUE/FALSE, and the error texts (#DIV/0! and so on).
    std::string to_display_string() const;
    void append_display_string(std::string& out) const;

    bool operator==(const XlsCellValue&) const = default;

private:
    struct ErrorCode {
        uint8_t code = 0;
        bool operator==(const ErrorCode&) const = default;
    };
    using Value = std::variant<std::monostate, double, std::string, bool, ErrorCode>;
    explicit XlsCellValue(Value v) : v_(std::move(v)) {}
    Value v_;
};

struct XlsCell {
    uint16_t row = 0;
    uint16_t col = 0;
    XlsCellValue value;
    // The cell's format (an index into the workbook's XF records): its number format says
    // whether a number is a date, a percentage or a sum of money.
    uint16_t xf = 0;
    bool operator==(const XlsCell&) const = default;
};

// The text of a LABEL or RSTRING body (at least 8 bytes) read as bytes: the count at 6 and 8-bit
// characters from 8, cut at the end of the body, in the workbook's code page.
std::string byte_label(std::span<const uint8_t> body, const cfb::CodePageDecoder& code_page = {});

// Appends the cells of one cell record (NUMBER, RK, MULRK, LABEL, RSTRING, LABELSST, BLANK,
// MULBLANK, BOOLERR, FORMULA); other record types give none. A body too short for its type
// fails as InvalidRecord and appends nothing. A MULBLANK or MULRK range never runs past its
// own entries or past column 65535.
// 8-bit text is read through `code_page`.
XlsResult<void> parse_cell_record(const BiffRecord& record,
                                  const std::vector<std::string>& shared_strings,
                                  std::vector<XlsCell>& out,
                                  const cfb::CodePageDecoder& code_page = {});

} // namespace office_kiln::xls
