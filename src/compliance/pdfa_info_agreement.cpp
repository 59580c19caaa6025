/*
 * Compares the document information entries with their XMP counterparts and words a message for
 * each mismatch. info_disagreements walks kInfoProperties, fetches one side through the caller's
 * lookup and the other through xmp_value, then compares text exactly and dates through same_date.
 * The two date syntaxes have separate parsers that meet in DateParts, from which instant_seconds
 * derives a comparable number when both zones are known. Nothing here keeps state between calls.
 */
#include "compliance/pdfa_info_agreement.hpp"

#include <array>

#include <fmt/format.h>

namespace pdf_kiln::compliance {

namespace {

// The initial values are the ones that omitted parts count as, so "2024" reads as 1 January 2024,
// 00:00:00. An empty zone means unknown, which is not the same as UTC.
struct DateParts {
    std::array<int, 6> fields{0, 1, 1, 0, 0, 0}; // year, month, day, hour, minute, second
    std::optional<int> zone_minutes;             // east of UTC
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `count` digits at the front of `s`, taken off it.
std::optional<int> take_digits(std::string_view& s, size_t count) {
    // On failure s is left as it was, so parse_pdf_date can stop at a zone sign and hand the same
    // text to parse_zone.
    if (s.size() < count) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    return v;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// "Z", "+hh'mm'", "-hh:mm", "+hh": the offset in minutes east of UTC.
std::optional<int> parse_zone(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const char sign = s.front();
    s.remove_prefix(1);
    if (sign == 'Z') return 0;
    if (sign != '+' && sign != '-') return std::nullopt;
    const auto hours = take_digits(s, 2);
    if (!hours) return std::nullopt;
    // The separator is optional and may be either character. Missing minutes count as 0, so "+01"
    // gives 60 and "-05'30'" gives -330.
    if (!take(s, '\'')) take(s, ':');
    const int minutes = take_digits(s, 2).value_or(0);
    const int total = *hours * 60 + minutes;
    return sign == '-' ? -total : total;
}

std::optional<DateParts> parse_pdf_date(std::string_view s) {
    if (s.starts_with("D:")) s.remove_prefix(2);
    DateParts d;
    const auto year = take_digits(s, 4);
    if (!year) return std::nullopt;
    d.fields[0] = *year;
    // PDF dates have no separators; the first pair that is not two digits ends the fields, and
    // what remains is read as the zone.
    for (size_t i = 1; i < 6; ++i) {
        const auto v = take_digits(s, 2);
        if (!v) break;
        d.fields[i] = *v;
    }
    d.zone_minutes = parse_zone(s);
    return d;
}

std::optional<DateParts> parse_xmp_date(std::string_view s) {
    DateParts d;
    const auto year = take_digits(s, 4);
    if (!year) return std::nullopt;
    d.fields[0] = *year;
    // Each separator stands before its field. A missing one ends the date early, while one without
    // two digits after it makes the whole date invalid.
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (size_t i = 1; i < 6; ++i) {
        if (!take(s, separators[i - 1])) break;
        const auto v = take_digits(s, 2);
        if (!v) return std::nullopt;
        d.fields[i] = *v;
    }
    // Fractions of a second are skipped, as DateParts has no place for them, and the zone that
    // follows can still be read.
    if (take(s, '.'))
        while (!s.empty() && is_digit(s.front())) s.remove_prefix(1);
    d.zone_minutes = parse_zone(s);
    return d;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months of the year before, which puts the leap day at the
    // year's end. For 2024-01-02: y 2023, era 5, yoe 23, doy 307, doe 8707, result 19724.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The zone is subtracted to reach UTC: 03:04:05 at +60 minutes on day 19724 becomes 02:04:05, or
// 1704161045 seconds.
int64_t instant_seconds(const DateParts& d) {
    const auto& f = d.fields;
    return ((days_from_civil(f[0], f[1], f[2]) * 24 + f[3]) * 60 + f[4] -
            d.zone_minutes.value_or(0)) *
               60 +
           f[5];
}

} // namespace

std::optional<std::string> xmp_value(const extractors::XmpMetadata& xmp, std::string_view name) {
    if (name == "dc:title") return xmp.title;
    if (name == "dc:description") return xmp.description;
    if (name == "pdf:Keywords") return xmp.keywords;
    if (name == "xmp:CreatorTool") return xmp.creator_tool;
    if (name == "pdf:Producer") return xmp.producer;
    if (name == "xmp:CreateDate") return xmp.create_date;
    if (name == "xmp:ModifyDate") return xmp.modify_date;
    if (name == "dc:creator") {
        if (xmp.creators.empty()) return std::nullopt;
        std::string joined = xmp.creators.front();
        for (size_t i = 1; i < xmp.creators.size(); ++i) joined += ", " + xmp.creators[i];
        return joined;
    }
    return std::nullopt;
}

bool same_date(std::string_view pdf_date, std::string_view xmp_date) {
    const auto a = parse_pdf_date(pdf_date);
    const auto b = parse_xmp_date(xmp_date);
    // An unreadable date never agrees, not even with an identical text.
    if (!a || !b) return false;
    if (a->zone_minutes && b->zone_minutes) return instant_seconds(*a) == instant_seconds(*b);
    return a->fields == b->fields;
}

std::vector<std::string> info_disagreements(const extractors::XmpMetadata& xmp,
                                            const InfoLookup& info) {
    std::vector<std::string> out;
    for (const InfoProperty& p : kInfoProperties) {
        const std::optional<std::string> value = info(p.info_key);
        if (!value) continue;
        const std::optional<std::string> equivalent = xmp_value(xmp, p.xmp_name);
        if (!equivalent) {
            out.push_back(fmt::format("/{} has no XMP {} equivalent", p.info_key, p.xmp_name));
            continue;
        }
        const bool is_date = p.xmp_name.ends_with("Date");
        if (is_date ? !same_date(*value, *equivalent) : *value != *equivalent)
            out.push_back(fmt::format("/{} does not agree with XMP {}", p.info_key, p.xmp_name));
    }
    return out;
}

} // namespace pdf_kiln::compliance
