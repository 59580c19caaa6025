// The workbook part and the worksheet parts of a written workbook, and the names and numbers
// they hold.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "core/namespaces.hpp"
#include "core/xml/writer.hpp"
#include "util/libicuuc.hpp"
#include "xlsx/write_parts.hpp"

namespace office_kiln::xlsx {

namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A decimal number as a short-lived text.
class Num {
public:
    // The 24 bytes hold the longest 64-bit integer, "-9223372036854775808" with its 20 characters,
    // so the error code of to_chars is not looked at. A wider type needs a larger buffer.
    template <class T> explicit Num(T v) {
        len_ = static_cast<uint8_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    // The view points into this object and must not outlive it. A temporary passed straight into a
    // writer call is fine, as it lives until the end of the full expression.
    operator std::string_view() const { return std::string_view(buf_, len_); }

private:
    char buf_[24];
    uint8_t len_ = 0;
};

// "B7": the letters of the column and the one-based row.
class CellRefText {
public:
    // Column letters have no zero digit, so 1 is taken off before each division by 26. Column 27
    // starts as c = 28: m = 27 gives 'B' and leaves c = 1, then m = 0 gives 'A' and ends the loop.
    // The letters come out last first, so they are copied in reverse to "AB".
    CellRefText(uint32_t col, uint64_t row1) {
        char letters[8];
        size_t n = 0;
        uint64_t c = uint64_t{col} + 1;
        // A 32-bit column needs at most 7 letters, and a 64-bit row at most 20 digits, so both the
        // 8 letters and the 32 bytes of buf_ suffice.
        while (c > 0 && n < sizeof letters) {
            const uint64_t m = c - 1;
            letters[n++] = static_cast<char>('A' + m % 26);
            c = m / 26;
        }
        for (size_t i = 0; i < n; ++i) buf_[i] = letters[n - 1 - i];
        len_ = static_cast<uint8_t>(std::to_chars(buf_ + n, buf_ + sizeof buf_, row1).ptr - buf_);
    }
    operator std::string_view() const { return std::string_view(buf_, len_); }

private:
    char buf_[32];
    uint8_t len_ = 0;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string fold_case(const std::string& s) {
    return pdf_kiln::util::fold_case_utf8(s);
}

// The name with forbidden characters as "_", at most 31 characters, white space trimmed.
std::string sanitized_sheet_name(std::string_view name) {
    namespace util = pdf_kiln::util;
    // The code point at `offset` (the whole pair when it points into one), 0xFFFF past the end.
    const auto char32_at = [](std::u16string_view s, int32_t offset) -> UChar32 {
        // The cast to unsigned makes a negative offset a huge one, so this single test covers both
        // ends.
        if (uint32_t(offset) >= s.size()) return 0xFFFF;
        UChar32 c;
        U16_GET(s.data(), 0, offset, int32_t(s.size()), c);
        return c;
    };
    const std::u16string src = util::utf16_of(name);
    std::u16string copy;
    int32_t chars = 0;
    // The count goes by code points: a surrogate pair moves i by two units but adds one to chars.
    // That is why i advances inside the body and not in the loop header.
    for (int32_t i = 0; i < int32_t(src.size()) && chars < 31;) {
        UChar32 c = char32_at(src, i);
        i += U16_LENGTH(c);
        switch (c) {
        case '*':
        case '/':
        case ':':
        case '?':
        case '[':
        case '\\':
        case ']': c = '_'; break;
        default: break;
        }
        util::append_utf16(copy, char32_t(c));
        ++chars;
    }
    const util::Libicuuc& icu = util::icu();
    // Trimming follows the cut to 31 characters, so blanks that the cut leaves at the end go too.
    // A name of white space alone ends with b == e and comes out empty, which written_sheet_names
    // replaces.
    int32_t b = 0, e = int32_t(copy.size());
    while (b < e && icu.u_isUWhiteSpace(char32_at(copy, b))) b += U16_LENGTH(char32_at(copy, b));
    // The offset e - 1 may fall on the second half of a surrogate pair; char32_at then returns the
    // whole character, and e steps back by its full length.
    while (e > b && icu.u_isUWhiteSpace(char32_at(copy, e - 1))) {
        const UChar32 c = char32_at(copy, e - 1);
        e -= U16_LENGTH(c);
    }
    std::string out;
    util::append_utf8(out, std::u16string_view(copy).substr(size_t(b), size_t(e - b)));
    return out;
}

} // namespace

// Formats the cell in row 1 and drops that one digit: column 27 gives "AB1" and then "AB".
// UINT32_MAX yields an empty text.
std::string column_letters(uint32_t column) {
    if (column == UINT32_MAX) return {};
    const CellRefText ref(column, 1);
    std::string_view v = ref;
    return std::string(v.substr(0, v.size() - 1));
}

// Whole numbers below 2^63 in size go through int64_t, so 3.0 becomes "3" and -0.0 becomes "0".
// The strict bound keeps the cast defined. The rest is written in the shortest fixed notation that
// reads back as the same double, without an exponent. NaN and infinity would come out as words, so
// write_cell filters them first.
std::string cell_number_text(double v) {
    if (std::fabs(v) < 9223372036854775808.0 && v == std::trunc(v))
        return std::string(Num(static_cast<int64_t>(v)));
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need more than 320 places after it.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Picks one name per sheet, in order, unique without regard to case. An empty, reserved or taken
// name becomes "Sheet" plus the first free number from the sheet's one-based position on. For
// "Sheet2", "" and "Sheet3" the second gets "Sheet3", since "Sheet2" is taken, and the third then
// becomes "Sheet4". The result depends on the list alone, so the same sheets in the same order get
// the same names on every call.
std::vector<std::string> written_sheet_names(std::span<const SheetWriter* const> sheets) {
    std::vector<std::string> names;
    std::unordered_set<std::string> used; // case-folded
    names.reserve(sheets.size());
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string name = sanitized_sheet_name(core::xml::xml_safe_text(sheets[i]->name));
        std::string folded = fold_case(name);
        // Excel reserves the name "History", in any case, for its own use, so it is treated like a
        // taken one.
        if (name.empty() || folded == "history" || used.contains(folded)) {
            for (size_t k = i + 1;; ++k) {
                name = fmt::format("Sheet{}", k);
                folded = fold_case(name);
                if (!used.contains(folded)) break;
            }
        }
        used.insert(std::move(folded));
        names.push_back(std::move(name));
    }
    return names;
}

// Sheets appear in the order of the span, which is also the tab order. Relationship ids are
// matched by position, so sheet_rel_ids must follow the same order.
std::string write_workbook_xml(std::span<const SheetWriter* const> sheets,
                               std::span<const std::string> sheet_rel_ids) {
    const std::vector<std::string> names = written_sheet_names(sheets);
    core::xml::Writer w(2, true);
    w.declaration();
    w.start("workbook", {{"xmlns", kMainNs}, {"xmlns:r", core::ns::kOfficeDocumentRelationships}});
    w.start("sheets");
    for (size_t i = 0; i < sheets.size(); ++i) {
        // A missing id is the one the package writer would have given.
        const std::string id =
            i < sheet_rel_ids.size() ? sheet_rel_ids[i] : fmt::format("rId{}", i + 1);
        w.empty("sheet", {{"name", names[i]}, {"sheetId", Num(i + 1)}, {"r:id", id}});
    }
    w.end("sheets");
    w.end("workbook");
    return w.take();
}

// Lists the sheets in the order the writer holds them. The pointers are used only during this
// call, while the writer stays unchanged.
std::string write_workbook_xml(const XlsxWriter& writer,
                               std::span<const std::string> sheet_rel_ids) {
    std::vector<const SheetWriter*> list;
    for (const auto& s : writer.sheets) list.push_back(&s);
    return write_workbook_xml(list, sheet_rel_ids);
}

namespace {

// Writes one cell according to the type its variant holds. Each branch opens the element itself,
// so a value of another alternative leaves no element at all, not even an empty styled one.
void write_cell(core::xml::Writer& w, const SheetCellSlot& slot, uint32_t row,
                const std::optional<uint32_t>& xf) {
    // The row is widened before 1 is added, so the largest 32-bit row does not wrap to 0.
    const CellRefText ref(slot.col, uint64_t{row} + 1);
    const Num s(xf.value_or(0));
    const auto& value = slot.value.value;
    // Leaves out "t" for an empty type and "s" for a cell without a format. An xf that is present
    // but 0 is still written.
    auto open = [&](std::string_view type) {
        if (type.empty() && !xf)
            w.start("c", {{"r", ref}});
        else if (type.empty())
            w.start("c", {{"r", ref}, {"s", s}});
        else if (!xf)
            w.start("c", {{"r", ref}, {"t", type}});
        else
            w.start("c", {{"r", ref}, {"t", type}, {"s", s}});
    };
    if (const double* d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) {
            // No spreadsheet reads "NaN" or "inf" as a number: the cell holds the error value.
            open("e");
            w.text_element("v", "#NUM!");
        } else {
            // Without a "t" attribute a cell value is read as a number.
            open("");
            w.text_element("v", cell_number_text(*d));
        }
        w.end("c");
    } else if (const bool* b = std::get_if<bool>(&value)) {
        open("b");
        w.text_element("v", *b ? "1" : "0");
        w.end("c");
    } else if (const auto* f = std::get_if<CellFormula>(&value)) {
        // Only the formula is written, with no cached result, so the value has to come from a
        // recalculation by the reading program.
        open("");
        w.text_element("f", f->text);
        w.end("c");
    } else if (const auto* t = std::get_if<std::string>(&value)) {
        // The text sits in the cell itself, so no shared string table has to be kept in step with
        // the sheet.
        open("inlineStr");
        w.start("is");
        // Readers drop leading and trailing blanks of a text unless told to keep them.
        if (!t->empty() && (is_blank(t->front()) || is_blank(t->back())))
            w.text_element("t", *t, {{"xml:space", "preserve"}});
        else
            w.text_element("t", *t);
        w.end("is");
        w.end("c");
    }
}

} // namespace

// Builds the sheet in the order the SpreadsheetML schema fixes: cols, sheetData, mergeCells,
// pageMargins, pageSetup, drawing. Moving a block makes the part invalid. Only sheetData is
// written even when it has nothing to hold.
std::string write_worksheet_xml(const SheetWriter& sheet, const XlsxStyles& styles,
                                const std::optional<std::string>& drawing_rel_id) {
    core::xml::Writer w(2, true);
    w.declaration();
    w.start("worksheet", {{"xmlns", kMainNs}, {"xmlns:r", core::ns::kOfficeDocumentRelationships}});

    // The schema does not allow an empty cols element, so a first pass looks for a usable width.
    // Its condition must stay the exact opposite of the skip in the second loop.
    bool any_width = false;
    for (const auto& [col, width] : sheet.column_widths)
        any_width = any_width || (col < kMaxSheetColumns && std::isfinite(width));
    if (any_width) {
        w.start("cols");
        for (const auto& [col, width] : sheet.column_widths) {
            if (col >= kMaxSheetColumns || !std::isfinite(width)) continue;
            // Each width gets a range of one column, counted from one: column 3 has min and max
            // "4".
            const Num index(col + 1);
            w.empty("col", {{"min", index},
                            {"max", index},
                            {"width", fmt::format("{:.2f}", width)},
                            {"customWidth", "1"}});
        }
        w.end("cols");
    }

    // The formats are keyed by the address of the sheet, so this must be the same object the
    // styles were collected from. A copy is not found, and its cells are written without formats.
    const auto found = styles.sheet_xfs.find(&sheet);
    const std::vector<uint32_t>* xfs = found == styles.sheet_xfs.end() ? nullptr : &found->second;
    w.start("sheetData");
    for (const SheetRowSlots& row : sheet.rows()) {
        if (row.cells.empty()) continue;
        w.start("row", {{"r", Num(uint64_t{row.row} + 1)}});
        for (const SheetCellSlot& slot : row.cells) {
            std::optional<uint32_t> xf;
            // slot.style is an index into this sheet's own list, whose entry is the index written
            // to the file. No style, no list, an index past its end, or an entry of UINT32_MAX
            // leaves the cell without an "s".
            if (slot.style != SheetCellSlot::kNoStyle && xfs && slot.style < xfs->size() &&
                (*xfs)[slot.style] != UINT32_MAX)
                xf = (*xfs)[slot.style];
            write_cell(w, slot, row.row, xf);
        }
        w.end("row");
    }
    w.end("sheetData");

    // Ranges reaching beyond the grid, or of no cells, cannot be written.
    std::vector<const MergeRange*> merges;
    // The start is checked first, so the subtractions cannot wrap, and comparing sizes with the
    // room left avoids an overflowing sum. In the last row only a height of 1 passes.
    for (const auto& m : sheet.merges)
        if (m.rows >= 1 && m.cols >= 1 && m.row < kMaxSheetRows && m.col < kMaxSheetColumns &&
            m.rows <= kMaxSheetRows - m.row && m.cols <= kMaxSheetColumns - m.col)
            merges.push_back(&m);
    // As with cols, an empty mergeCells element is not allowed. The count covers the kept ranges
    // only.
    if (!merges.empty()) {
        w.start("mergeCells", {{"count", Num(merges.size())}});
        for (const MergeRange* m : merges) {
            // The last cell is start plus size minus one, counted from zero. Row 2, column 1, 3
            // rows and 2 columns give "B3:C5".
            const std::string ref = fmt::format(
                "{}:{}", std::string_view(CellRefText(uint32_t(m->col), m->row + 1)),
                std::string_view(CellRefText(uint32_t(m->col + m->cols - 1), m->row + m->rows)));
            w.empty("mergeCell", {{"ref", ref}});
        }
        w.end("mergeCells");
    }

    if (const auto& p = sheet.page_setup) {
        // A twip is 1/1440 inch: 720 twips become "0.5000", and 12240 become "215.90mm" in the
        // next helper.
        auto inches = [](uint32_t twips) { return fmt::format("{:.4f}", twips / 1440.0); };
        auto mm = [](uint32_t twips) { return fmt::format("{:.2f}mm", twips / 1440.0 * 25.4); };
        w.empty("pageMargins", {{"left", inches(p->margin_left_twips)},
                                {"right", inches(p->margin_right_twips)},
                                {"top", inches(p->margin_top_twips)},
                                {"bottom", inches(p->margin_bottom_twips)},
                                {"header", inches(p->header_distance_twips)},
                                {"footer", inches(p->footer_distance_twips)}});
        // The page is given as printed; the paper is named upright and turned for landscape.
        const bool turned = p->landscape && p->width_twips > p->height_twips;
        // A landscape page of 15840 by 12240 twips is written as paper 215.90mm wide and 279.40mm
        // high with orientation "landscape". A landscape page that is not wider than high keeps
        // its sides as given.
        w.empty("pageSetup", {{"paperWidth", mm(turned ? p->height_twips : p->width_twips)},
                              {"paperHeight", mm(turned ? p->width_twips : p->height_twips)},
                              {"orientation", p->landscape ? "landscape" : "portrait"}});
    }
    if (drawing_rel_id) w.empty("drawing", {{"r:id", *drawing_rel_id}});
    w.end("worksheet");
    return w.take();
}

} // namespace office_kiln::xlsx
