// The text a spreadsheet user sees in a cell: shared strings resolved, numbers shown through
// their cell format, dates as calendar dates.
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "util/text_lines.hpp"
#include "xlsx/document.hpp"
#include "xlsx/edit.hpp"
#include "xlsx/numfmt.hpp"

namespace office_kiln::xlsx {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so that a leap day falls at the end: January and February count
    // to the year before. For 1900-01-01, y is 1899, era 4, yoe 299, doy 306 and doe 109513, so
    // the result is 4 * 146097 + 109513 - 719468 = -25567.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted by 399 to round down:
    // year -1 gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // The inverse of days_from_civil. Day 0 becomes 719468, with era 4, doe 135080, yoe 369, doy
    // 306 and mp 10, which is 1970-01-01 once January moves into the next year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days passed so far out of the day count, so that dividing by 365 gives the
    // year within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 0 is March, 9 is December, 10 and 11 are January and February.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Past this many days the year no longer fits the date's 32-bit year.
constexpr int64_t kMaxDayIndex = 700'000'000'000;

// NaN and negative values give 0 and values from 2^64 up give the maximum, since converting them
// directly would be undefined.
uint64_t round_to_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    const double r = std::round(v);
    if (r >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(r);
}

int64_t trunc_to_i64(double v) {
    if (std::isnan(v)) return 0;
    // The bounds are 2^63 and -2^63, both exact as doubles; -2^63 itself fits and takes the plain
    // cast.
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Spells out NaN and the infinities itself, so format_general gets finite values only.
void append_general(double x, std::string& out) {
    if (std::isnan(x)) {
        out += "NaN";
    } else if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
    } else {
        out += format_general(x);
    }
}

} // namespace

// Looks up the code the workbook defines for a cell format; an index out of range or an id without
// its own code gives nothing. The view points into `styles` and must not outlive it.
std::optional<std::string_view> custom_format_code(const StyleSheet& styles, uint32_t index) {
    if (index >= styles.cell_xfs.size() || styles.num_fmts.empty()) return std::nullopt;
    auto it = styles.num_fmts.find(styles.cell_xfs[index].num_fmt_id);
    if (it == styles.num_fmts.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<CellDateTime> serial_to_datetime(double serial, bool date1904) {
    // Negative serials have no date in either system.
    if (serial < 0) return std::nullopt;
    int64_t days = trunc_to_i64(serial);
    const double fraction = std::isnan(serial) ? serial : serial - std::trunc(serial);
    uint64_t seconds = round_to_u64(fraction * 86400.0);
    uint32_t millisecond = static_cast<uint32_t>(round_to_u64(fraction * 86400000.0) % 1000);
    // A fraction that rounds to a whole day is midnight of the next day, not hour 24.
    if (seconds >= 86400 && days < INT64_MAX) {
        // For 1.999999 the fraction is 86399.9 seconds, which rounds to 86400, so the day becomes
        // 2. The range checks below then see the day after this carry.
        ++days;
        seconds = 0;
        millisecond = 0;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    if (date1904) {
        if (days > kMaxDayIndex) return std::nullopt;
        civil_from_days(days_from_civil(1904, 1, 1) + days, year, month, day);
    } else {
        // Day 0 of the 1900 system is no calendar date, so a bare time such as 0.5 gives nothing
        // here.
        if (days < 1) return std::nullopt;
        if (days == 60) {
            // The 1900 numbering counts a 29 February 1900 that the calendar does not have.
            year = 1900, month = 2, day = 29;
        } else {
            // Serial 1 is 1900-01-01, so one is subtracted up to 59 and two from 61 on, past the
            // extra day. Serial 59 has index 58, 28 February, and 61 has index 59, 1 March.
            const int64_t index = days < 61 ? days - 1 : days - 2;
            if (index > kMaxDayIndex) return std::nullopt;
            civil_from_days(days_from_civil(1900, 1, 1) + index, year, month, day);
        }
    }
    CellDateTime dt;
    dt.year = static_cast<int32_t>(year);
    dt.month = month;
    dt.day = day;
    dt.hour = static_cast<uint32_t>(std::min<uint64_t>(seconds / 3600, UINT32_MAX));
    dt.minute = static_cast<uint32_t>((seconds % 3600) / 60);
    dt.second = static_cast<uint32_t>(seconds % 60);
    dt.millisecond = millisecond;
    return dt;
}

std::string format_cell_datetime(const CellDateTime& dt) {
    // The time is left out only at exact midnight. Milliseconds are not printed, but a nonzero
    // count still makes the time show.
    if (dt.hour == 0 && dt.minute == 0 && dt.second == 0 && dt.millisecond == 0)
        return fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", dt.year, dt.month, dt.day, dt.hour,
                       dt.minute, dt.second);
}

// Gathers the cell format indices that show dates, so that writing many cells needs one set lookup
// each instead of judging the format code again. Without styles the set is empty.
DateStyleSet XlsxDocument::date_style_indices() const {
    DateStyleSet set;
    if (!styles) return set;
    // Each custom code is judged once, however many cell formats use it.
    std::unordered_map<uint32_t, bool> code_is_date;
    for (size_t i = 0; i < styles->cell_xfs.size(); ++i) {
        const uint32_t id = styles->cell_xfs[i].num_fmt_id;
        // A predefined date id counts as a date whatever code the workbook gives it; other ids are
        // judged by their code.
        bool date = is_date_format_id(id);
        if (!date && !styles->num_fmts.empty()) {
            auto [known, fresh] = code_is_date.try_emplace(id, false);
            if (fresh) {
                auto it = styles->num_fmts.find(id);
                known->second = it != styles->num_fmts.end() && is_date_format_code(it->second);
            }
            date = known->second;
        }
        if (date) set.insert(static_cast<uint32_t>(i));
    }
    return set;
}

// Needs `styles` present and `style` within cell_xfs, which write_number checks first. On false
// nothing has been appended, so the caller can fall back to the calendar form.
bool XlsxDocument::write_shown_date(double x, uint32_t style, std::string& out) const {
    const uint32_t id = styles->cell_xfs[style].num_fmt_id;
    std::optional<std::string_view> code =
        is_date_format_id(id) ? builtin_date_code(id) : custom_format_code(*styles, style);
    return code && append_shown_date(*code, x, workbook.date1904, out);
}

bool append_shown_date(std::string_view code, double x, bool date1904, std::string& out) {
    // Written as a negation so that NaN is refused along with negative values.
    if (!(x >= 0) || !std::isfinite(x)) return false;
    // The time of day is rounded to the decimals of a second the code shows, carrying into the
    // next day, before the calendar date is taken.
    const unsigned decimals = date_code_second_decimals(code);
    // Time is counted in units of 1/scale second. For 1.999999, a code without decimals gives
    // 86400 units and carries to day 2, while three decimals give 86399914 units, shown as
    // 23:59:59 and 914.
    uint64_t scale = 1;
    for (unsigned i = 0; i < decimals; ++i) scale *= 10;
    double days = std::floor(x);
    uint64_t units = round_to_u64((x - days) * 86400.0 * static_cast<double>(scale));
    if (units >= 86400 * scale) {
        days += 1;
        units = 0;
    }
    // Only the whole day is passed, so no second rounding happens there; the time fields are
    // filled in from `units` below.
    auto dt = serial_to_datetime(days, date1904);
    if (!dt) return false;
    const uint64_t seconds = units / scale;
    dt->hour = static_cast<uint32_t>(seconds / 3600);
    dt->minute = static_cast<uint32_t>(seconds / 60 % 60);
    dt->second = static_cast<uint32_t>(seconds % 60);
    out += format_date(code, *dt, static_cast<uint32_t>(units % scale));
    return true;
}

// Tries the forms in a fixed order: a time code, the date as its code shows it if asked for, the
// calendar form, the number format, and last the general form. Each step that cannot show the
// value leaves `out` unchanged for the next.
void XlsxDocument::write_number(double x, const std::optional<uint32_t>& style, bool date_styled,
                                std::string& out, bool dates_as_shown) const {
    // A time of day or a duration shows through its code, as a spreadsheet shows it; dates keep
    // the one calendar form.
    if (date_styled && std::isfinite(x) && styles && style && *style < styles->cell_xfs.size()) {
        const uint32_t id = styles->cell_xfs[*style].num_fmt_id;
        std::optional<std::string_view> time_code = builtin_time_code(id);
        // The predefined time code comes first; a custom code is used only if it is a time format.
        if (!time_code)
            if (const auto code = custom_format_code(*styles, *style);
                code && is_time_format_code(*code))
                time_code = code;
        if (time_code) {
            out += format_time(*time_code, x);
            return;
        }
    }
    // write_shown_date stands last because the tests before it establish what it requires.
    if (date_styled && dates_as_shown && styles && style && *style < styles->cell_xfs.size() &&
        write_shown_date(x, *style, out))
        return;
    // A date-styled value without a date, such as a negative serial, goes on to the number format
    // below.
    if (date_styled)
        if (auto dt = serial_to_datetime(x, workbook.date1904)) {
            out += format_cell_datetime(*dt);
            return;
        }
    if (style && styles && *style < styles->cell_xfs.size()) {
        const uint32_t id = styles->cell_xfs[*style].num_fmt_id;
        // Id 0 is the General format, handled by append_general like a cell without a style.
        if (id != 0) {
            out += format_number(id, custom_format_code(*styles, *style), x);
            return;
        }
    }
    append_general(x, out);
}

namespace {

void append_non_number(const XlsxDocument& doc, const CellValue& v, std::string& out) {
    switch (v.kind) {
    case CellValue::Kind::Text:
    case CellValue::Kind::Error: out += v.text; break;
    case CellValue::Kind::Bool: out += v.boolean ? "TRUE" : "FALSE"; break;
    // The text is cut to kMaxSharedStringDisplayBytes, which bounds what a long string repeated
    // over many cells can add to the output.
    case CellValue::Kind::SharedString:
        // An index past the table shows nothing; the reader logged it.
        if (v.shared_string < doc.shared_strings.size())
            out += pdf_kiln::util::utf8_prefix(doc.shared_strings[v.shared_string].text,
                                               kMaxSharedStringDisplayBytes);
        break;
    // Remaining kinds append nothing; the callers send numbers to write_number instead.
    default: break;
    }
}

} // namespace

// Judges the cell's style on each call, so it needs no prepared set; write_cell_text does the same
// with one.
void XlsxDocument::cell_display_text(const SheetCell& cell, std::string& out) const {
    if (cell.value.kind != CellValue::Kind::Number)
        return append_non_number(*this, cell.value, out);
    const bool date = is_date_style(cell.style_index.has_value(), cell.style_index.value_or(0),
                                    styles ? &*styles : nullptr);
    write_number(cell.value.number, cell.style_index, date, out);
}

// `date_styles` should come from date_style_indices of this document, as its indices refer to this
// style sheet.
void XlsxDocument::write_cell_text(const SheetCell& cell, std::string& out,
                                   const DateStyleSet& date_styles) const {
    if (cell.value.kind != CellValue::Kind::Number)
        return append_non_number(*this, cell.value, out);
    const bool date =
        cell.style_index && !date_styles.empty() && date_styles.contains(*cell.style_index);
    write_number(cell.value.number, cell.style_index, date, out);
}

// Differs from write_cell_text in two ways: text passes through the cell's custom format code, and
// dates follow their own code instead of the one calendar form.
void XlsxDocument::write_cell_shown_text(const SheetCell& cell, std::string& out,
                                         const DateStyleSet& date_styles) const {
    const auto kind = cell.value.kind;
    if ((kind == CellValue::Kind::Text || kind == CellValue::Kind::SharedString) && styles &&
        cell.style_index)
        if (const auto code = custom_format_code(*styles, *cell.style_index)) {
            std::string text;
            // Resolved into a separate string first, since a shared string must be looked up, and
            // cut to its limit, before the code is applied.
            append_non_number(*this, cell.value, text);
            if (auto shown = format_text(*code, text)) {
                out += *shown;
                return;
            }
            // format_text gave no result for this code, so the text is shown as it is.
            out += text;
            return;
        }
    // Booleans, errors and text without a custom code take the plain path.
    if (kind != CellValue::Kind::Number) return append_non_number(*this, cell.value, out);
    const bool date =
        cell.style_index && !date_styles.empty() && date_styles.contains(*cell.style_index);
    write_number(cell.value.number, cell.style_index, date, out, true);
}

} // namespace office_kiln::xlsx
