#include "xls/workbook.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cfb/text.hpp"
#include "core/limits.hpp"
#include "log.hpp"

namespace office_kiln::xls {

using cfb::le16;
using cfb::le32;

namespace {

constexpr std::string_view kLogTarget = "office_kiln::xls";

// A loss of data while reading: logged, and kept with the document so that what is made from
// it can say so.
void note(std::vector<std::string>& warnings, std::string message) {
    pdf_kiln::log::warn(kLogTarget, "{}", message);
    warnings.push_back(std::move(message));
}

constexpr uint16_t kBof = 0x0809;
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kFilePass = 0x002F;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kString = 0x0207;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kRString = 0x00D6;
constexpr uint16_t kCodePage = 0x0042;
constexpr uint16_t kDateMode = 0x0022;
constexpr uint16_t kFormat = 0x041E;
constexpr uint16_t kXf = 0x00E0;
constexpr uint16_t kHeader = 0x0014;
constexpr uint16_t kFooter = 0x0015;
constexpr uint16_t kFont = 0x0031;
constexpr uint16_t kDefColWidth = 0x0055;
constexpr uint16_t kStandardWidth = 0x0099;
constexpr uint16_t kColInfo = 0x007D;
constexpr uint16_t kPrintHeaders = 0x002A;
constexpr uint16_t kPrintGridlines = 0x002B;
constexpr uint16_t kHCenter = 0x0083;
constexpr uint16_t kVCenter = 0x0084;
constexpr uint16_t kDefaultRowHeight = 0x0225;
constexpr uint16_t kRow = 0x0208;
constexpr uint16_t kPalette = 0x0092;
constexpr uint16_t kSetup = 0x00A1;
constexpr uint16_t kHorizontalBreaks = 0x001B;
constexpr uint16_t kVerticalBreaks = 0x001A;
constexpr uint16_t kWsBool = 0x0081;
constexpr uint16_t kLeftMargin = 0x0026;
constexpr uint16_t kRightMargin = 0x0027;
constexpr uint16_t kTopMargin = 0x0028;
constexpr uint16_t kBottomMargin = 0x0029;

constexpr size_t kMaxPresizedStrings = 100'000;
// Workbooks hold a few hundred number formats at most; a file with more is not one to keep.
constexpr size_t kMaxFormatCodes = 4096;
constexpr uint16_t kMaxGridColumn = 255;

uint32_t position_key(uint16_t row, uint16_t col) {
    return uint32_t{row} << 16 | col;
}

struct BoundSheetEntry {
    std::string name;
    bool hidden = false;
};

constexpr uint16_t kName = 0x0018;
// Sheets a workbook's built-in names are kept for.
constexpr size_t kMaxSheetNames = 65536;

// A built-in NAME of a sheet: which (6 print area, 7 print titles), the sheet's one-based
// position among the BOUNDSHEET entries, and the blocks its formula names.
struct BuiltInName {
    uint8_t which = 0;
    uint16_t sheet = 0;
    std::vector<XlsSheet::Area> areas;
};

// A BIFF8 NAME record of a built-in name whose formula is a list of 3-D references (joined by
// the union operator); nothing for any other name.
std::optional<BuiltInName> parse_builtin_name(std::span<const uint8_t> d) {
    // A formula naming more blocks than this is not a print area a sheet could have.
    constexpr size_t kMaxAreas = 256;
    if (d.size() < 16 || (le16(d, 0) & 0x0020) == 0 || d[3] == 0) return std::nullopt;
    const size_t cch = d[3], cce = le16(d, 4);
    BuiltInName name;
    name.sheet = le16(d, 8);
    const bool wide = (d[14] & 0x01) != 0;
    name.which = d[15];
    size_t p = 15 + (wide ? 2 * cch : cch);
    if (p > d.size() || d.size() - p < cce) return std::nullopt;
    const size_t end = p + cce;
    while (p < end && name.areas.size() < kMaxAreas) {
        const uint8_t token = d[p++];
        if (token == 0x3B || token == 0x5B || token == 0x7B) { // an area: sheet, rows, columns
            if (end - p < 10) break;
            name.areas.push_back({le16(d, p + 2), le16(d, p + 4), uint16_t(le16(d, p + 6) & 0xFF),
                                  uint16_t(le16(d, p + 8) & 0xFF)});
            p += 10;
        } else if (token == 0x3A || token == 0x5A || token == 0x7A) { // one cell
            if (end - p < 6) break;
            const uint16_t col = le16(d, p + 4) & 0xFF;
            name.areas.push_back({le16(d, p + 2), le16(d, p + 2), col, col});
            p += 6;
        } else if (token == 0x29 || token == 0x49 || token == 0x69) { // a list follows inline
            p += 2;
        } else if (token != 0x10 && token != 0x15) { // anything but union and parentheses
            break;
        }
    }
    for (auto& a : name.areas) {
        if (a.first_row > a.last_row) std::swap(a.first_row, a.last_row);
        if (a.first_column > a.last_column) std::swap(a.first_column, a.last_column);
    }
    return name;
}

// The font, placement, border and fill of a BIFF8 XF record: the font at offset 0, the
// horizontal placement and wrapping at offset 6, four line styles in
// the low 16 bits at offset 10, the left and right colours above them, the top and bottom
// colours and the fill pattern at offset 14, the fill's colours at offset 18.
XlsDocument::XfLook xf_look(std::span<const uint8_t> d) {
    XlsDocument::XfLook b;
    if (d.size() < 20) return b;
    const uint32_t sides = uint32_t{le16(d, 10)} | uint32_t{le16(d, 12)} << 16;
    const uint32_t more = uint32_t{le16(d, 14)} | uint32_t{le16(d, 16)} << 16;
    for (size_t i = 0; i < 4; ++i) b.style[i] = uint8_t(sides >> (4 * i) & 0x0F);
    b.color = {uint8_t(sides >> 16 & 0x7F), uint8_t(sides >> 23 & 0x7F), uint8_t(more & 0x7F),
               uint8_t(more >> 7 & 0x7F)};
    b.fill_pattern = uint8_t(more >> 26 & 0x3F);
    b.fill_color = uint8_t(le16(d, 18) & 0x7F);
    b.fill_back = uint8_t(le16(d, 18) >> 7 & 0x7F);
    b.font = le16(d, 0);
    b.horizontal = d[6] & 0x07;
    b.wrap = (d[6] & 0x08) != 0;
    return b;
}

// The look of an XF record written before BIFF8 (16 bytes): its font, placement and wrapping
// where BIFF8 has them; then the fill (foreground and background colour, pattern) and the
// bottom edge in one 32-bit field, and the top, left and right edges' 3-bit styles and colours
// in the next.
XlsDocument::XfLook xf_look_before_biff8(std::span<const uint8_t> d) {
    XlsDocument::XfLook b;
    if (d.size() < 16) return b;
    const uint32_t fill = le32(d, 8), sides = le32(d, 12);
    b.fill_color = uint8_t(fill & 0x7F);
    b.fill_back = uint8_t(fill >> 7 & 0x7F);
    b.fill_pattern = uint8_t(fill >> 16 & 0x3F);
    // Left, right, top, bottom, as BIFF8's order keeps them.
    b.style = {uint8_t(sides >> 3 & 0x07), uint8_t(sides >> 6 & 0x07), uint8_t(sides & 0x07),
               uint8_t(fill >> 22 & 0x07)};
    b.color = {uint8_t(sides >> 16 & 0x7F), uint8_t(sides >> 23 & 0x7F), uint8_t(sides >> 9 & 0x7F),
               uint8_t(fill >> 25 & 0x7F)};
    b.font = le16(d, 0);
    b.horizontal = d[6] & 0x07;
    b.wrap = (d[6] & 0x08) != 0;
    return b;
}

// A margin in inches as a record stores it: a little-endian double; nothing for a value no
// page could have.
std::optional<double> margin_inches(std::span<const uint8_t> d, size_t at) {
    if (d.size() < at + 8) return std::nullopt;
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= uint64_t{d[at + i]} << (8 * i);
    const double v = std::bit_cast<double>(bits);
    // Margins beyond 49 inches are larger than any paper.
    if (!(v >= 0 && v < 49)) return std::nullopt;
    return v;
}

// The breaks of an HBREAK or VBREAK record added to `breaks`: a count, then per break the row
// (or column) it comes before and the span it crosses (six bytes each; two, the row or column
// alone, before BIFF8). A break before the first row or column is none. A sheet has no more
// rows than a 16-bit number counts, so no more breaks are kept than that.
void read_breaks(std::span<const uint8_t> d, std::vector<uint16_t>& breaks) {
    constexpr size_t kMaxBreaks = 65536;
    if (d.size() < 2) return;
    const size_t count = le16(d, 0);
    const size_t each = d.size() - 2 >= 6 * count ? 6 : 2;
    for (size_t i = 0; i < count && 2 + (i + 1) * each <= d.size(); ++i)
        if (const uint16_t at = le16(d, 2 + i * each); at > 0 && breaks.size() < kMaxBreaks)
            breaks.push_back(at);
}

// Breaks in order, each once.
std::vector<uint16_t> settled(std::vector<uint16_t> breaks) {
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    return breaks;
}

// One page set-up record of a sheet into `setup`: SETUP (the paper, scale, pages to fit to,
// order and orientation, the header and footer margins), WSBOOL (whether to fit to pages) or a
// margin.
void read_page_record(uint16_t type, std::span<const uint8_t> d,
                      std::optional<XlsSheet::PageSetup>& setup) {
    XlsSheet::PageSetup s = setup.value_or(XlsSheet::PageSetup{});
    if (type == kSetup) {
        if (d.size() < 12) return;
        const uint16_t flags = le16(d, 10);
        s.over_then_down = (flags & 0x0001) != 0;
        // The paper, scale and orientation hold only where the sheet says they were set.
        if ((flags & 0x0004) == 0) {
            s.paper = le16(d, 0);
            if (const uint16_t scale = le16(d, 2); scale >= 10 && scale <= 400)
                s.scale_percent = scale;
            s.landscape = (flags & 0x0002) == 0 && (flags & 0x0040) == 0;
        }
        s.fit_width_pages = le16(d, 6);
        s.fit_height_pages = le16(d, 8);
        s.header = margin_inches(d, 16);
        s.footer = margin_inches(d, 24);
    } else if (type == kWsBool) {
        if (d.size() < 2) return;
        s.fit_to_pages = (le16(d, 0) & 0x0100) != 0;
    } else {
        const auto v = margin_inches(d, 0);
        if (!v) return;
        (type == kLeftMargin    ? s.left
         : type == kRightMargin ? s.right
         : type == kTopMargin   ? s.top
                                : s.bottom) = v;
    }
    setup = s;
}

// A FORMAT record: the format's id, then its code, a BIFF8 string or before BIFF8 a byte count
// and bytes in the workbook's code page.
std::optional<std::pair<uint16_t, std::string>>
parse_format(std::span<const uint8_t> d, bool biff8, const cfb::CodePageDecoder& code_page) {
    if (d.size() < 3) return std::nullopt;
    const uint16_t id = le16(d, 0);
    if (biff8) {
        if (d.size() < 5) return std::nullopt;
        auto s = read_unicode_string(d, 2, {}, &code_page);
        if (!s) return std::nullopt;
        return std::pair{id, std::move(s->text)};
    }
    const size_t n = d[2];
    if (d.size() - 3 < n) return std::nullopt;
    std::string code;
    code_page.append(code, d.subspan(3, n));
    return std::pair{id, std::move(code)};
}

// BIFF8 names have an option byte before their characters; earlier versions' names are bytes
// in the workbook's code page right after the length.
std::optional<BoundSheetEntry> parse_boundsheet(std::span<const uint8_t> d, bool biff8,
                                                const cfb::CodePageDecoder& code_page) {
    if (d.size() < 8) return std::nullopt;
    const size_t n = d[6];
    if (!biff8) {
        if (d.size() - 7 < n) return std::nullopt;
        BoundSheetEntry e;
        e.hidden = d[4] != 0;
        code_page.append(e.name, d.subspan(7, n));
        return e;
    }
    const bool wide = d[7] & 0x01;
    const size_t bytes = wide ? 2 * n : n;
    if (d.size() - 8 < bytes) return std::nullopt;
    BoundSheetEntry e;
    e.hidden = d[4] != 0;
    if (wide)
        cfb::append_utf16le_lossy(e.name, d.subspan(8, bytes));
    else
        code_page.append(e.name, d.subspan(8, bytes));
    return e;
}

// Walks UTF-8 `text` from byte `i`, which starts UTF-16 unit `units`, to the byte where unit
// `unit` starts (a character past the plane takes two units); the text's end for a unit past it.
void advance_to_unit(std::string_view text, size_t unit, size_t& i, size_t& units) {
    while (i < text.size() && units < unit) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        i = std::min(i + length, text.size());
    }
}

// A string's formatting runs as its text's byte offsets: in order, each inside the text, the
// first where a later one starts at the same place dropped. The text is walked once, on from
// one run's start to the next, so that many runs cost no more than one pass.
std::vector<XlsFontRun> text_runs(std::string_view text,
                                  std::span<const std::pair<uint16_t, uint16_t>> runs) {
    std::vector<XlsFontRun> out;
    // The walk's place (a byte and the unit it starts) and the furthest unit walked to; and the
    // last unit looked up behind it, with its byte.
    size_t at = 0, units = 0, walked = 0;
    std::optional<std::pair<size_t, uint32_t>> behind;
    for (const auto& [unit, font] : runs) {
        uint32_t start = 0;
        if (unit >= walked) {
            advance_to_unit(text, unit, at, units);
            walked = unit;
            start = static_cast<uint32_t>(at);
        } else if (behind && behind->first == unit) {
            start = behind->second;
        } else {
            // Out of order: it ends the runs unless it starts where the last one does, which
            // only the low half of a character past the plane can (it starts where the next
            // character does): a run that goes on is looked up once.
            size_t i = 0, u = 0;
            advance_to_unit(text, unit, i, u);
            start = static_cast<uint32_t>(i);
            behind = std::pair{size_t{unit}, start};
        }
        if (start >= text.size() || (!out.empty() && start < out.back().start)) break;
        if (!out.empty() && out.back().start == start) out.pop_back();
        out.push_back({start, font});
    }
    return out;
}
std::vector<XlsFontRun> text_runs(const UnicodeString& s) {
    return text_runs(s.text, s.runs);
}

// The formatting runs a LABEL or RSTRING record gives its own text, as the cell's text reads
// it. From BIFF8 on, a string that announces runs carries them, and an RSTRING has a 16-bit
// run count after its string and 4-byte runs (16-bit character and font); before, an RSTRING
// has a count byte after its characters and 2-byte runs (character and font bytes), the
// characters counted in the text as decoded. Runs cut off by the record's end are left out.
std::vector<XlsFontRun> own_text_runs(const BiffRecord& rec, bool biff8,
                                      const cfb::CodePageDecoder& code_page) {
    const auto d = rec.data;
    if (d.size() < 8) return {};
    std::vector<std::pair<uint16_t, uint16_t>> runs;
    if (biff8) {
        auto s = read_unicode_string(d, 6, {}, &code_page);
        // The cell's text was read another way (see parse_cell_record): no runs fit it.
        if (!s || s->end > uint64_t{d.size()} + 4) return {};
        if (!s->runs.empty() || rec.type != kRString || s->end + 2 > d.size()) return text_runs(*s);
        const size_t at = static_cast<size_t>(s->end);
        const size_t count = std::min<size_t>(le16(d, at), (d.size() - at - 2) / 4);
        for (size_t i = 0; i < count; ++i)
            runs.emplace_back(le16(d, at + 2 + 4 * i), le16(d, at + 4 + 4 * i));
        return text_runs(s->text, runs);
    }
    const size_t at = 8 + size_t{le16(d, 6)};
    if (rec.type != kRString || at >= d.size()) return {};
    const size_t count = std::min<size_t>(d[at], (d.size() - at - 1) / 2);
    for (size_t i = 0; i < count; ++i) runs.emplace_back(d[at + 1 + 2 * i], d[at + 2 + 2 * i]);
    return text_runs(byte_label(d, code_page), runs);
}

XlsResult<std::vector<std::string>>
parse_sst(const BiffRecord& r, const cfb::CodePageDecoder& code_page,
          std::map<uint32_t, std::vector<XlsDocument::FontRun>>& runs) {
    const auto d = r.data;
    if (d.size() < 8) return std::unexpected(XlsError::corrupted_data("SST too short"));
    const uint32_t count = le32(d, 4);
    std::vector<std::string> strings;
    strings.reserve(std::min<size_t>(count, kMaxPresizedStrings));
    uint64_t pos = 8;
    // Every string takes at least 3 bytes, so the data bounds the loop whatever the count says.
    while (strings.size() < count && pos < d.size()) {
        auto s = read_unicode_string(d, static_cast<size_t>(pos), r.continue_starts, &code_page);
        if (!s) break;
        if (auto found = text_runs(*s); !found.empty())
            runs.emplace(static_cast<uint32_t>(strings.size()), std::move(found));
        strings.push_back(std::move(s->text));
        pos = s->end;
    }
    return strings;
}

// The cells of the sheet being read, kept so that the grid can be built sparse. Cells that can
// never appear in the grid (past its last column) and empty cells that replace nothing only
// widen the grid; everything else is kept in record order until the sheet ends.
class SheetBuilder {
public:
    SheetBuilder(uint64_t text_budget, std::vector<std::string>& warnings)
        : warnings_(&warnings), text_left_(text_budget) {}

    void reset() {
        cells_.clear();
        occupied_.clear();
        any_cell_ = unsorted_ = replaced_ = false;
        max_col_ = 0;
    }

    void add(XlsCell&& c) {
        any_cell_ = true;
        max_col_ = std::max(max_col_, c.col);
        if (c.col > kMaxGridColumn) return;
        const size_t word = size_t{c.row} * 4 + c.col / 64;
        const uint64_t bit = uint64_t{1} << (c.col % 64);
        if (c.value.is_empty()) {
            // An empty cell matters only where it replaces an earlier value.
            if (word >= occupied_.size() || !(occupied_[word] & bit)) return;
            occupied_[word] &= ~bit;
            replaced_ = true;
        } else {
            if (word >= occupied_.size()) occupied_.resize(size_t{c.row} * 4 + 4);
            if (occupied_[word] & bit) replaced_ = true;
            occupied_[word] |= bit;
            if (c.value.kind() == XlsCellValue::Kind::Text) charge_text(c);
        }
        if (!cells_.empty() &&
            position_key(c.row, c.col) <= position_key(cells_.back().row, cells_.back().col))
            unsorted_ = true;
        cells_.push_back(std::move(c));
    }

    // The grid of the cells read since the last reset, within what is left of `area_left`.
    XlsSheet finish(std::string name, uint64_t& area_left) {
        XlsSheet sheet;
        sheet.name = std::move(name);
        if (unsorted_ || replaced_) settle();
        if (!any_cell_ || cells_.empty()) return sheet;
        uint64_t rows = uint64_t{cells_.back().row} + 1;
        const uint64_t columns = std::min(max_col_, kMaxGridColumn) + 1u;
        if (rows * columns > area_left) {
            const uint64_t keep = area_left / columns;
            note(*warnings_,
                 fmt::format("sheet '{}': grid cut to {} of {} rows (the workbook's grids may "
                             "span {} cells together)",
                             sheet.name, keep, rows, kMaxGridCells));
            while (!cells_.empty() && cells_.back().row >= keep) cells_.pop_back();
            rows = cells_.empty() ? 0 : uint64_t{cells_.back().row} + 1;
        }
        if (rows == 0) return sheet;
        area_left -= rows * columns;
        sheet.row_count = static_cast<uint32_t>(rows);
        sheet.column_count = static_cast<uint16_t>(columns);
        sheet.cells = std::move(cells_);
        cells_.clear();
        return sheet;
    }

private:
    // Orders the cells by position, keeps the last value written to each and drops the empty
    // ones (which only served to replace an earlier value).
    void settle() {
        std::stable_sort(cells_.begin(), cells_.end(), [](const XlsCell& a, const XlsCell& b) {
            return position_key(a.row, a.col) < position_key(b.row, b.col);
        });
        size_t w = 0;
        for (size_t i = 0; i < cells_.size(); ++i) {
            const bool last_of_position =
                i + 1 == cells_.size() || position_key(cells_[i + 1].row, cells_[i + 1].col) !=
                                              position_key(cells_[i].row, cells_[i].col);
            if (!last_of_position || cells_[i].value.is_empty()) continue;
            if (w != i) cells_[w] = std::move(cells_[i]);
            ++w;
        }
        cells_.resize(w);
    }

    // Shared strings can be referred to any number of times; the text copied into cells is
    // capped so that a small file cannot expand into gigabytes of text.
    void charge_text(XlsCell& c) {
        const size_t n = c.value.as_text().size();
        if (n <= text_left_) {
            text_left_ -= n;
            return;
        }
        if (!text_capped_)
            note(*warnings_,
                 "workbook text passes the expansion cap; further text cells are left empty");
        text_capped_ = true;
        text_left_ = 0;
        c.value = XlsCellValue::text({});
    }

    std::vector<XlsCell> cells_;
    std::vector<std::string>* warnings_;
    std::vector<uint64_t> occupied_; // 4 words (256 columns) per row
    uint64_t text_left_;
    bool text_capped_ = false;
    bool any_cell_ = false;
    bool unsorted_ = false;
    bool replaced_ = false;
    uint16_t max_col_ = 0;
};

// A LABEL or RSTRING of a stream that is not BIFF8: count at 6, 8-bit characters from 8.
std::optional<XlsCell> old_label(std::span<const uint8_t> d,
                                 const cfb::CodePageDecoder& code_page) {
    if (d.size() < 8) return std::nullopt;
    return XlsCell{le16(d, 0), le16(d, 2), XlsCellValue::text(byte_label(d, code_page)),
                   le16(d, 4)};
}

// The text of a STRING record: a BIFF8 string, or before BIFF8 a 16-bit count and bytes.
std::optional<std::string> string_record_text(std::span<const uint8_t> d, bool biff8,
                                              const cfb::CodePageDecoder& code_page) {
    if (biff8) {
        if (d.size() < 3) return std::nullopt;
        auto s = read_unicode_string(d, 0, {}, &code_page);
        if (!s) return std::nullopt;
        return std::move(s->text);
    }
    if (d.size() < 2) return std::nullopt;
    std::string text;
    code_page.append(text, d.subspan(2, std::min<size_t>(le16(d, 0), d.size() - 2)));
    return text;
}

// The text of a HEADER or FOOTER record: a BIFF8 string, or before BIFF8 a byte count and
// bytes; nothing for an empty record (the sheet has none).
std::optional<std::string> band_record_text(std::span<const uint8_t> d, bool biff8,
                                            const cfb::CodePageDecoder& code_page) {
    if (d.empty()) return std::nullopt;
    if (biff8) {
        auto s = read_unicode_string(d, 0, {}, &code_page);
        if (!s) return std::nullopt;
        return std::move(s->text);
    }
    std::string text;
    code_page.append(text, d.subspan(1, std::min<size_t>(d[0], d.size() - 1)));
    return text;
}

// The name of a FONT record, for telling faces apart by their ASCII names: a one-byte count at
// 14, then in BIFF8 an option byte (bit 0: UTF-16 characters) before the characters.
std::string font_record_name(std::span<const uint8_t> d, bool biff8) {
    std::string name;
    if (d.size() < 15) return name;
    const size_t count = d[14];
    const bool wide = biff8 && d.size() > 15 && (d[15] & 0x01) != 0;
    const size_t start = biff8 ? 16 : 15, unit = wide ? 2 : 1;
    for (size_t k = 0; k < count && start + (k + 1) * unit <= d.size(); ++k) {
        const uint16_t c = wide ? le16(d, start + k * 2) : d[start + k];
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
}

bool is_string_formula(const BiffRecord& r) {
    const auto d = r.data;
    return r.type == kFormula && d.size() >= 14 && d[12] == 0xFF && d[13] == 0xFF && d[6] == 0;
}

// The end of a stream that stopped early: a record cut by the end of the stream, or no end
// record for the globals or the sheet being read. What was read is kept with a warning; a
// workbook of which no sheet could be read fails, naming the damage, rather than opening empty.
template <class EndSheet>
XlsResult<XlsDocument> finish_damaged_stream(const BiffRecordReader& reader, bool in_globals,
                                             bool in_sheet, EndSheet& end_sheet, XlsDocument& doc) {
    std::string damage;
    if (const auto& cut = reader.cut_record())
        damage = fmt::format("record 0x{:04X} at offset {} declares {} bytes but only {} remain "
                             "in the stream",
                             cut->type, cut->offset, cut->declared, cut->available);
    else if (in_globals)
        damage = "the stream ends inside the workbook globals, before their end record";
    else if (in_sheet)
        damage = "the stream ends inside a sheet, before its end record";
    if (damage.empty()) return std::move(doc);
    // `end_sheet` adds the sheet being read to `doc`.
    if (in_sheet) end_sheet();
    if (doc.sheets.empty())
        return std::unexpected(
            XlsError::invalid_record(fmt::format("{}; no sheet could be read", damage)));
    note(doc.warnings,
         fmt::format("workbook stream cut short: {}; the {} sheet(s) read so far are kept and "
                     "what followed is missing",
                     damage, doc.sheets.size()));
    return std::move(doc);
}

} // namespace

const XlsCellValue& XlsSheet::at(uint32_t row, uint16_t col) const {
    static const XlsCellValue kEmpty;
    const auto r = row_cells(row);
    const auto it = std::lower_bound(r.begin(), r.end(), col,
                                     [](const XlsCell& c, uint16_t k) { return c.col < k; });
    return it != r.end() && it->col == col ? it->value : kEmpty;
}

std::span<const XlsCell> XlsSheet::row_cells(uint32_t row) const {
    const auto lo = std::lower_bound(cells.begin(), cells.end(), row,
                                     [](const XlsCell& c, uint32_t r) { return c.row < r; });
    auto hi = lo;
    while (hi != cells.end() && hi->row == row) ++hi;
    return {lo, hi};
}

XlsResult<XlsDocument> XlsDocument::parse_workbook(std::span<const uint8_t> stream) {
    const bool biff8 = stream.size() >= 6 && le16(stream, 0) == kBof && le16(stream, 4) == 0x0600;
    enum class Phase { Globals, BetweenSheets, InSheet } phase = Phase::Globals;

    XlsDocument doc;
    std::vector<std::string> shared_strings;
    std::vector<BoundSheetEntry> bound_sheets;
    // By the sheet they name, so that each sheet finds its own without going through all.
    std::map<uint16_t, std::vector<BuiltInName>> builtin_names;
    size_t builtin_name_count = 0;
    size_t sheet_counter = 0;
    // The position of a string-result FORMULA waiting for its STRING record.
    struct PendingString {
        bool set = false;
        uint16_t row = 0, col = 0, xf = 0;
        void reset() { set = false; }
    } pending_string;
    uint64_t area_left = kMaxGridCells;
    std::optional<std::string> sheet_header, sheet_footer;
    // The column widths of the sheet being read; a sheet has 256 columns, so no more spans.
    constexpr size_t kMaxColumnSpans = 256;
    XlsSheet widths;
    bool font_seen = false;
    SheetBuilder builder(core::max_decompress_bytes(), doc.warnings);
    // 8-bit text is in the code page the CODEPAGE record names, Latin-1 until one does.
    cfb::CodePageDecoder code_page;
    std::vector<XlsCell> record_cells;

    // The sheet's name comes from the BOUNDSHEET entry of the same position; a hidden sheet is
    // left out.
    auto end_sheet = [&] {
        const size_t index = sheet_counter++;
        std::string name;
        if (index < bound_sheets.size()) {
            if (bound_sheets[index].hidden) return;
            name = bound_sheets[index].name;
        } else {
            name = fmt::format("Sheet{}", index + 1);
        }
        doc.sheets.push_back(builder.finish(std::move(name), area_left));
        doc.sheets.back().header = std::move(sheet_header);
        doc.sheets.back().footer = std::move(sheet_footer);
        doc.sheets.back().default_column_chars = widths.default_column_chars;
        doc.sheets.back().standard_column_width = widths.standard_column_width;
        doc.sheets.back().column_spans = std::move(widths.column_spans);
        doc.sheets.back().print_headings = widths.print_headings;
        doc.sheets.back().print_gridlines = widths.print_gridlines;
        doc.sheets.back().print_centered_across = widths.print_centered_across;
        doc.sheets.back().print_centered_down = widths.print_centered_down;
        doc.sheets.back().default_row_height = widths.default_row_height;
        doc.sheets.back().row_formats = std::move(widths.row_formats);
        doc.sheets.back().styled_blanks = std::move(widths.styled_blanks);
        doc.sheets.back().rich_cells = std::move(widths.rich_cells);
        doc.sheets.back().page_setup = widths.page_setup;
        doc.sheets.back().row_breaks = settled(std::move(widths.row_breaks));
        doc.sheets.back().column_breaks = settled(std::move(widths.column_breaks));
        if (index + 1 <= UINT16_MAX)
            if (auto it = builtin_names.find(uint16_t(index + 1)); it != builtin_names.end())
                for (const BuiltInName& n : it->second) {
                    auto& to = n.which == 6 ? doc.sheets.back().print_area
                                            : doc.sheets.back().print_titles;
                    to.insert(to.end(), n.areas.begin(), n.areas.end());
                }
    };

    BiffRecordReader reader(stream);
    bool budget_spent = false;
    for (size_t budget = kMaxRecords;; --budget) {
        if (budget == 0) {
            // Reading stops here, but the cells of the sheet being read are kept: a large
            // worksheet gives its first rows rather than nothing.
            if (reader.next_biff_record()) {
                note(doc.warnings, fmt::format("workbook cut after {} records", kMaxRecords));
                if (phase == Phase::InSheet) end_sheet();
                budget_spent = true;
            }
            break;
        }
        const auto rec = reader.next_biff_record();
        if (!rec) break;
        const auto d = rec->data;

        if (phase == Phase::Globals) {
            switch (rec->type) {
            case kEof: phase = Phase::BetweenSheets; break;
            case kFilePass: return std::unexpected(XlsError::encrypted());
            case kCodePage:
                if (d.size() >= 2) code_page = cfb::CodePageDecoder(le16(d, 0));
                break;
            case kDateMode:
                if (d.size() >= 2) doc.date1904 = le16(d, 0) != 0;
                break;
            case kFont:
                // A cell names its font by a 16-bit index: later ones are never used.
                if (d.size() >= 8 && doc.fonts.size() <= UINT16_MAX) {
                    XlsDocument::FontLook look;
                    look.bold = le16(d, 6) >= 700;
                    look.italic = (le16(d, 2) & 0x0002) != 0;
                    look.color = le16(d, 4);
                    look.strike = (le16(d, 2) & 0x0008) != 0;
                    if (d.size() > 10) look.underline = d[10];
                    if (le16(d, 0) > 0) look.points = le16(d, 0) / 20.0;
                    look.name = font_record_name(d, biff8);
                    doc.fonts.push_back(std::move(look));
                }
                if (font_seen || d.size() < 2) break;
                font_seen = true;
                if (le16(d, 0) > 0) doc.default_font_points = le16(d, 0) / 20.0;
                doc.default_font_name = font_record_name(d, biff8);
                break;
            case kFormat:
                if (doc.format_codes.size() >= kMaxFormatCodes) break;
                if (auto f = parse_format(d, biff8, code_page))
                    doc.format_codes.insert_or_assign(f->first, std::move(f->second));
                break;
            case kXf:
                // A cell names its XF by a 16-bit index: later ones are never used.
                if (d.size() >= 4 && doc.xf_formats.size() <= UINT16_MAX) {
                    doc.xf_formats.push_back(le16(d, 2));
                    doc.xf_looks.push_back(biff8 ? xf_look(d) : xf_look_before_biff8(d));
                }
                break;
            case kPalette:
                if (d.size() >= 2) {
                    // At most the 56 colours indices 8 to 63 name.
                    const size_t count = std::min<size_t>({le16(d, 0), (d.size() - 2) / 4, 56});
                    doc.palette.clear();
                    for (size_t i = 0; i < count; ++i)
                        doc.palette.push_back({d[2 + 4 * i], d[3 + 4 * i], d[4 + 4 * i]});
                }
                break;
            case kName:
                // Built-in names are few: one print area and one set of titles a sheet.
                if (!biff8 || builtin_name_count >= 2 * kMaxSheetNames) break;
                if (auto n = parse_builtin_name(d); n && (n->which == 6 || n->which == 7)) {
                    ++builtin_name_count;
                    builtin_names[n->sheet].push_back(std::move(*n));
                }
                break;
            case kBoundSheet:
                if (auto e = parse_boundsheet(d, biff8, code_page))
                    bound_sheets.push_back(std::move(*e));
                break;
            case kSst: {
                doc.string_runs.clear();
                auto sst = parse_sst(*rec, code_page, doc.string_runs);
                if (!sst) return std::unexpected(sst.error());
                shared_strings = std::move(*sst);
                break;
            }
            default: break;
            }
            continue;
        }

        if (phase == Phase::BetweenSheets) {
            if (rec->type == kBof) {
                builder.reset();
                pending_string.reset();
                sheet_header.reset();
                sheet_footer.reset();
                widths = XlsSheet{};
                phase = Phase::InSheet;
            }
            continue;
        }

        if (is_string_formula(*rec)) {
            pending_string = {true, le16(d, 0), le16(d, 2), le16(d, 4)};
            continue;
        }
        if (rec->type == kString) {
            if (pending_string.set) {
                if (auto text = string_record_text(d, biff8, code_page))
                    builder.add(XlsCell{pending_string.row, pending_string.col,
                                        XlsCellValue::text(std::move(*text)), pending_string.xf});
                pending_string.reset();
            }
            continue;
        }
        if (rec->type == kEof) {
            end_sheet();
            phase = Phase::BetweenSheets;
            continue;
        }
        if (rec->type == kHeader || rec->type == kFooter) {
            (rec->type == kHeader ? sheet_header : sheet_footer) =
                band_record_text(d, biff8, code_page);
            continue;
        }
        if (rec->type == kDefColWidth || rec->type == kStandardWidth) {
            if (d.size() >= 2)
                (rec->type == kDefColWidth ? widths.default_column_chars
                                           : widths.standard_column_width) = le16(d, 0);
            continue;
        }
        if (rec->type == kPrintHeaders || rec->type == kPrintGridlines) {
            if (d.size() >= 2)
                (rec->type == kPrintHeaders ? widths.print_headings : widths.print_gridlines) =
                    le16(d, 0) != 0;
            continue;
        }
        if (rec->type == kHCenter || rec->type == kVCenter) {
            if (d.size() >= 2)
                (rec->type == kHCenter ? widths.print_centered_across
                                       : widths.print_centered_down) = le16(d, 0) != 0;
            continue;
        }
        if (rec->type == kDefaultRowHeight) {
            if (d.size() >= 4) widths.default_row_height = le16(d, 2) & 0x7FFF;
            continue;
        }
        if (rec->type == kSetup || rec->type == kWsBool ||
            (rec->type >= kLeftMargin && rec->type <= kBottomMargin)) {
            read_page_record(rec->type, d, widths.page_setup);
            continue;
        }
        if (rec->type == kHorizontalBreaks || rec->type == kVerticalBreaks) {
            read_breaks(d,
                        rec->type == kHorizontalBreaks ? widths.row_breaks : widths.column_breaks);
            continue;
        }
        if (rec->type == kRow) {
            // A sheet has 65,536 rows, each with one ROW record at most.
            constexpr size_t kMaxRowFormats = 65536;
            if (d.size() >= 16 && widths.row_formats.size() < kMaxRowFormats)
                widths.row_formats.push_back(
                    {le16(d, 0), uint16_t(le16(d, 6) & 0x7FFF), (le16(d, 12) & 0x0020) != 0});
            continue;
        }
        if (rec->type == kColInfo) {
            if (d.size() >= 10 && widths.column_spans.size() < kMaxColumnSpans &&
                le16(d, 0) <= le16(d, 2))
                widths.column_spans.push_back(
                    {le16(d, 0), le16(d, 2), le16(d, 4), (le16(d, 8) & 0x0001) != 0});
            continue;
        }
        pending_string.reset();
        // A cell showing rich text keeps its runs (or which shared string has them) for their
        // looks. A sheet has 65,536 rows of 256 columns.
        constexpr size_t kMaxRichCells = size_t{65536} * 256;
        if ((rec->type == kLabel || rec->type == kRString) &&
            widths.rich_cells.size() < kMaxRichCells)
            if (auto runs = own_text_runs(*rec, biff8, code_page); !runs.empty())
                widths.rich_cells.push_back({le16(d, 0), le16(d, 2), 0, std::move(runs)});
        if (!biff8 && (rec->type == kLabel || rec->type == kRString)) {
            if (auto c = old_label(d, code_page)) builder.add(std::move(*c));
            continue;
        }
        if (rec->type == kLabelSst && d.size() >= 10 && !doc.string_runs.empty() &&
            widths.rich_cells.size() < kMaxRichCells && doc.string_runs.contains(le32(d, 6)))
            widths.rich_cells.push_back({le16(d, 0), le16(d, 2), le32(d, 6), {}});
        record_cells.clear();
        if (parse_cell_record(*rec, shared_strings, record_cells, code_page))
            for (auto& c : record_cells) {
                // A sheet has 65,536 rows of 256 columns; an empty cell counts only for the
                // border or fill its format draws.
                constexpr size_t kMaxStyledBlanks = 65536;
                if (c.value.is_empty() && c.xf < doc.xf_looks.size() && doc.xf_looks[c.xf].any() &&
                    widths.styled_blanks.size() < kMaxStyledBlanks)
                    widths.styled_blanks.push_back(c);
                builder.add(std::move(c));
            }
    }
    if (budget_spent) return doc;
    return finish_damaged_stream(reader, phase == Phase::Globals, phase == Phase::InSheet,
                                 end_sheet, doc);
}

XlsResult<XlsDocument> XlsDocument::read(cfb::CompoundFile& file) {
    const char* name = file.find_stream("Workbook") ? "Workbook"
                       : file.find_stream("Book")   ? "Book"
                                                    : nullptr;
    if (!name)
        return std::unexpected(XlsError::missing_stream("neither Workbook nor Book stream found"));
    auto stream = file.read_stream(name);
    if (!stream) return std::unexpected(XlsError(stream.error()));
    auto doc = parse_workbook(*stream);
    if (!doc) return doc;
    doc->images = extract_xls_images(*stream);
    return doc;
}

std::vector<cfb::OfficeArtPicture> extract_xls_images(std::span<const uint8_t> stream) {
    return cfb::scan_blip_bytes(stream);
}

} // namespace office_kiln::xls
