/*
 * Turns worksheet cell records into typed cell values, and those values into display text.
 * parse_cell_record checks the body length a record type needs before it reads fields at fixed
 * little-endian offsets and appends to the caller's vector, so a failing record leaves that vector
 * as it was. One record can give no cell, one cell or a run of cells along a row. Nothing is kept
 * between calls: the shared strings and the code page are passed in, so they must have been read
 * before the cells that depend on them.
 */
#include "xls/cells.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "cfb/text.hpp"
#include "xlsx/numfmt.hpp"

namespace office_kiln::xls {

using cfb::le16;
using cfb::le32;

namespace {

// The low half comes first: bytes 00 00 00 00 00 00 F0 3F give 1.0. The caller must have checked
// that 8 bytes follow `at`.
double le_double(std::span<const uint8_t> b, size_t at) {
    const uint64_t bits = uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32;
    return std::bit_cast<double>(bits);
}

std::string_view error_text(uint8_t code) {
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    // An empty view marks an unknown code, which append_display_string then shows by number, 5 as
    // #ERR(5).
    default: return {};
    }
}

XlsResult<void> too_short(std::string_view what, size_t length) {
    return std::unexpected(
        XlsError::invalid_record(fmt::format("{} record too short: {} bytes", what, length)));
}

} // namespace

// Needs at least 8 bytes, because the subtraction below would wrap on a shorter body. A count
// larger than the body is cut to what is there.
std::string byte_label(std::span<const uint8_t> d, const cfb::CodePageDecoder& code_page) {
    const size_t cch = le16(d, 6);
    std::string out;
    code_page.append(out, d.subspan(8, std::min(cch, d.size() - 8)));
    return out;
}

void XlsCellValue::append_display_string(std::string& out) const {
    switch (kind()) {
    case Kind::Empty: return;
    case Kind::Number: {
        const double v = as_number();
        // NaN and the infinities are spelled out here, so format_general gets finite numbers only.
        if (std::isnan(v))
            out += "NaN";
        else if (std::isinf(v))
            out += v < 0 ? "-inf" : "inf";
        else
            out += xlsx::format_general(v);
        return;
    }
    case Kind::Text: out += as_text(); return;
    case Kind::Bool: out += as_bool() ? "TRUE" : "FALSE"; return;
    case Kind::Error: {
        const auto text = error_text(error_code());
        if (!text.empty())
            out += text;
        else
            fmt::format_to(std::back_inserter(out), "#ERR({})", error_code());
        return;
    }
    }
}

std::string XlsCellValue::to_display_string() const {
    std::string out;
    append_display_string(out);
    return out;
}

XlsResult<void> parse_cell_record(const BiffRecord& record,
                                  const std::vector<std::string>& shared_strings,
                                  std::vector<XlsCell>& out,
                                  const cfb::CodePageDecoder& code_page) {
    const auto d = record.data;
    auto need = [&](size_t n, std::string_view what) -> XlsResult<void> {
        if (d.size() < n) return too_short(what, d.size());
        return {};
    };
    // Every record with a cell holds its format index after the row and column.
    auto cell = [&](XlsCellValue v) {
        // The fields are read when the lambda is called, so each case must first have checked for
        // at least 6 bytes.
        out.push_back(XlsCell{le16(d, 0), le16(d, 2), std::move(v), le16(d, 4)});
    };

    switch (record.type) {
    case 0x0006: { // FORMULA: the cached result
        if (auto r = need(14, "FORMULA"); !r) return r;
        // A cached number fills bytes 6 to 13 as a double. 0xFFFF in its top two bytes marks
        // another kind of result instead, with the kind in byte 6 and a boolean or error code in
        // byte 8.
        if (d[12] == 0xFF && d[13] == 0xFF) {
            switch (d[6]) {
            // The text itself is in a later STRING record. parse_workbook holds such formulas back
            // until that record comes and does not pass them here.
            case 0: cell(XlsCellValue::text({})); break;
            case 1: cell(XlsCellValue::boolean(d[8] != 0)); break;
            case 2: cell(XlsCellValue::error(d[8])); break;
            default: cell(XlsCellValue::empty()); break;
            }
        } else {
            cell(XlsCellValue::number(le_double(d, 6)));
        }
        return {};
    }
    case 0x00BD: { // MULRK: format index and RK value per cell from offset 4
        if (auto r = need(6, "MULRK"); !r) return r;
        const uint16_t row = le16(d, 0), first = le16(d, 2);
        // Six bytes go to the row, first column and last column, the rest to 6-byte entries: an
        // 18-byte body holds two cells. The second limit stops the 16-bit column from wrapping to
        // 0: from column 65534 at most two cells fit.
        const size_t n = std::min<size_t>((d.size() - 6) / 6, size_t{0xFFFF} - first + 1);
        for (size_t i = 0; i < n; ++i)
            out.push_back(XlsCell{row, static_cast<uint16_t>(first + i),
                                  XlsCellValue::number(decode_rk(le32(d, 6 + 6 * i))),
                                  le16(d, 4 + 6 * i)});
        return {};
    }
    case 0x00BE: { // MULBLANK: format indexes from offset 4, the last column at the end
        if (auto r = need(6, "MULBLANK"); !r) return r;
        const uint16_t row = le16(d, 0), first = le16(d, 2);
        const uint16_t last = le16(d, d.size() - 2);
        if (last < first)
            return std::unexpected(
                XlsError::invalid_record("MULBLANK last column before its first"));
        // The smaller of the declared range and the entries present wins. Columns 3 to 5 in a
        // 12-byte body give three either way.
        const size_t n = std::min<size_t>(size_t{last} - first + 1, (d.size() - 6) / 2);
        for (size_t i = 0; i < n; ++i)
            out.push_back(XlsCell{row, static_cast<uint16_t>(first + i), XlsCellValue::empty(),
                                  le16(d, 4 + 2 * i)});
        return {};
    }
    case 0x0204:   // LABEL
    case 0x00D6: { // RSTRING
        if (auto r = need(8, "LABEL"); !r) return r;
        auto s = read_unicode_string(d, 6, {}, &code_page);
        // An end up to 4 bytes past the body is still accepted as a Unicode string; beyond that
        // the body is read as plain bytes. own_text_runs makes the same test, and the two must
        // agree or formatting runs would be matched to the wrong text.
        if (s && s->end <= uint64_t{d.size()} + 4)
            cell(XlsCellValue::text(std::move(s->text)));
        else
            cell(XlsCellValue::text(byte_label(d, code_page)));
        return {};
    }
    case 0x00FD: { // LABELSST
        if (auto r = need(10, "LABELSST"); !r) return r;
        const uint32_t index = le32(d, 6);
        // An index past the table gives a cell with empty text, which is still of kind Text and
        // not Empty.
        cell(XlsCellValue::text(index < shared_strings.size() ? shared_strings[index]
                                                              : std::string()));
        return {};
    }
    case 0x0201: // BLANK
        if (auto r = need(6, "BLANK"); !r) return r;
        cell(XlsCellValue::empty());
        return {};
    case 0x0203: // NUMBER
        if (auto r = need(14, "NUMBER"); !r) return r;
        cell(XlsCellValue::number(le_double(d, 6)));
        return {};
    case 0x0205: // BOOLERR
        if (auto r = need(8, "BOOLERR"); !r) return r;
        // Byte 7 tells which it is: nonzero makes byte 6 an error code, zero makes it a boolean.
        cell(d[7] != 0 ? XlsCellValue::error(d[6]) : XlsCellValue::boolean(d[6] != 0));
        return {};
    case 0x027E: // RK
        if (auto r = need(10, "RK"); !r) return r;
        cell(XlsCellValue::number(decode_rk(le32(d, 6))));
        return {};
    default: return {};
    }
}

} // namespace office_kiln::xls
