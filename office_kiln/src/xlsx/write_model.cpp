/*
 * Keeps each sheet as sparse, sorted rows of cells and turns the finished model into an XLSX
 * package. Setting a cell goes through slot(), which creates the cell if none is stored, while the
 * getters search without creating; a style is kept once per sheet and cells hold its index.
 * write_to() and save() both run write_package(), which gathers the shared styles of all sheets
 * before it adds any worksheet. The sheet objects must stay in place during that run, because the
 * style tables find them by address. An error from adding a part ends the write and is returned.
 */
#include "xlsx/write_model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/namespaces.hpp"
#include "xlsx/write_parts.hpp"

namespace office_kiln::xlsx {

uint32_t builtin_num_fmt_id(BuiltinNumberFormat f) {
    switch (f) {
    case BuiltinNumberFormat::General: return 0;
    case BuiltinNumberFormat::Integer: return 1;
    case BuiltinNumberFormat::Decimal2: return 2;
    case BuiltinNumberFormat::Currency: return 7;
    case BuiltinNumberFormat::Percent: return 9;
    case BuiltinNumberFormat::Percent2: return 10;
    case BuiltinNumberFormat::Date: return 14;
    case BuiltinNumberFormat::DateTime: return 22;
    }
    // Reached only by a value outside the enumerators, which is then written as General.
    return 0;
}

namespace {

// Turns the size into its bit pattern so that equality and hashing agree. By bits a NaN matches
// the same NaN, while 0.0 and -0.0 count as different sizes.
std::optional<uint32_t> size_bits(const std::optional<float>& f) {
    if (!f) return std::nullopt;
    return std::bit_cast<uint32_t>(*f);
}

// Folds v into the running hash. The result depends on the order of the calls, so equal styles
// must feed their fields in the same sequence.
void mix(size_t& h, size_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

// An absent text gets a fixed number of its own, so it normally hashes apart from an empty string;
// a chance collision does no harm because operator== decides.
void mix_text(size_t& h, const std::optional<std::string>& s) {
    mix(h, s ? std::hash<std::string>{}(*s) : 0x51ed27);
}

} // namespace

// Must compare every field that changes how a cell looks: a field left out here would let
// intern_style() give two different styles the same index. Each field hashed in CellStyleHash must
// be compared here too, or equal styles could land in different buckets.
bool CellStyle::operator==(const CellStyle& o) const {
    return font_color == o.font_color && font_name == o.font_name && fill_color == o.fill_color &&
           size_bits(font_size) == size_bits(o.font_size) && bold == o.bold && italic == o.italic &&
           underline == o.underline && wrap_text == o.wrap_text && horizontal == o.horizontal &&
           number_format == o.number_format && other_number_format == o.other_number_format;
}

size_t CellStyleHash::operator()(const CellStyle& s) const noexcept {
    size_t h = 0;
    mix_text(h, s.font_color);
    mix_text(h, s.font_name);
    mix_text(h, s.fill_color);
    const auto bits = size_bits(s.font_size);
    // With a 64-bit size_t the value for an absent size lies above 32 bits, so it equals no
    // float's bit pattern.
    mix(h, bits ? *bits : 0x7ff00001ULL << 8);
    // Packs the four flags into separate bits, so bold with underline gives 1 + 4 = 5 and no two
    // combinations share a value.
    mix(h, (s.bold ? 1u : 0u) | (s.italic ? 2u : 0u) | (s.underline ? 4u : 0u) |
               (s.wrap_text ? 8u : 0u));
    // The + 1 keeps Left, whose enumerator is 0, apart from an absent alignment.
    mix(h, s.horizontal ? static_cast<size_t>(*s.horizontal) + 1 : 0);
    mix(h, static_cast<size_t>(s.number_format));
    if (s.other_number_format) {
        mix(h, s.other_number_format->id);
        mix(h, std::hash<std::string>{}(s.other_number_format->code));
    }
    return h;
}

// ---- Sheet storage ----------------------------------------------------------------------------

SheetCellSlot* SheetWriter::slot(uint64_t row, uint64_t col) {
    // The check is made on the 64-bit values before they are narrowed; otherwise row 4294967296
    // would wrap to row 0. The returned pointer leads into a vector, so it is good only until the
    // next cell or row is inserted.
    if (row >= kMaxSheetRows || col >= kMaxSheetColumns) return nullptr;
    const auto r = static_cast<uint32_t>(row);
    const auto c = static_cast<uint32_t>(col);
    // Cells mostly arrive in row and column order: appending is the common path.
    SheetRowSlots* target = nullptr;
    if (rows_.empty() || rows_.back().row < r) {
        target = &rows_.emplace_back(SheetRowSlots{r, {}});
    } else if (rows_.back().row == r) {
        target = &rows_.back();
    } else {
        // Out-of-order rows are placed by binary search. With rows 0 and 5 stored, asking for row
        // 3 finds row 5 and inserts before it, which keeps the order that find_slot() and the
        // worksheet output depend on.
        auto it = std::lower_bound(rows_.begin(), rows_.end(), r,
                                   [](const SheetRowSlots& x, uint32_t v) { return x.row < v; });
        if (it == rows_.end() || it->row != r) it = rows_.insert(it, SheetRowSlots{r, {}});
        target = &*it;
    }
    auto& cells = target->cells;
    if (cells.empty() || cells.back().col < c) {
        // Counted only when a slot is created, here and in the insert below, so overwriting a cell
        // leaves the count alone.
        ++cell_count_;
        return &cells.emplace_back(SheetCellSlot{c, SheetCellSlot::kNoStyle, {}});
    }
    if (cells.back().col == c) return &cells.back();
    auto it = std::lower_bound(cells.begin(), cells.end(), c,
                               [](const SheetCellSlot& x, uint32_t v) { return x.col < v; });
    if (it == cells.end() || it->col != c) {
        ++cell_count_;
        it = cells.insert(it, SheetCellSlot{c, SheetCellSlot::kNoStyle, {}});
    }
    return &*it;
}

// Searches rows and then cells by halving, which works only because slot() keeps both sorted.
// Nothing is created: a position outside the grid and one never set both give nullptr.
const SheetCellSlot* SheetWriter::find_slot(uint64_t row, uint64_t col) const {
    if (row >= kMaxSheetRows || col >= kMaxSheetColumns) return nullptr;
    const auto r = static_cast<uint32_t>(row);
    const auto c = static_cast<uint32_t>(col);
    auto rit = std::lower_bound(rows_.begin(), rows_.end(), r,
                                [](const SheetRowSlots& x, uint32_t v) { return x.row < v; });
    if (rit == rows_.end() || rit->row != r) return nullptr;
    auto cit = std::lower_bound(rit->cells.begin(), rit->cells.end(), c,
                                [](const SheetCellSlot& x, uint32_t v) { return x.col < v; });
    if (cit == rit->cells.end() || cit->col != c) return nullptr;
    return &*cit;
}

uint32_t SheetWriter::intern_style(CellStyle style) {
    // Styled cells mostly repeat the style just used.
    if (!styles_.empty() && styles_.back() == style)
        return static_cast<uint32_t>(styles_.size() - 1);
    // Finds a style used earlier but not last. Without this lookup, cells alternating between two
    // styles would add a new entry each time.
    auto it = style_ids_.find(style);
    if (it != style_ids_.end()) return it->second;
    // The index is the list length before the append. Entries are never removed or reordered, so
    // the indexes held by cells stay valid, and a style may remain after its last cell has moved
    // to another one.
    const auto id = static_cast<uint32_t>(styles_.size());
    // The list takes a copy first because the next line moves the style into the map.
    styles_.push_back(style);
    style_ids_.emplace(std::move(style), id);
    return id;
}

SheetWriter& SheetWriter::set_cell(uint64_t row, uint64_t col, CellData value) {
    // A cell created here starts with kNoStyle, while an existing one has only its value replaced.
    if (SheetCellSlot* s = slot(row, col)) s->value = std::move(value);
    return *this;
}

SheetWriter& SheetWriter::set_cell_styled(uint64_t row, uint64_t col, CellData value,
                                          CellStyle style) {
    // The style is interned only once the slot is known to exist, so a cell outside the grid adds
    // no entry to styles_.
    if (SheetCellSlot* s = slot(row, col)) {
        s->value = std::move(value);
        s->style = intern_style(std::move(style));
    }
    return *this;
}

SheetWriter& SheetWriter::set_column_width(uint64_t col, double width) {
    // A second width for the same column replaces the first.
    if (col < kMaxSheetColumns) column_widths.insert_or_assign(col, width);
    return *this;
}

SheetWriter& SheetWriter::add_image(std::vector<uint8_t> data, std::string format, int64_t x,
                                    int64_t y, int64_t cx, int64_t cy) {
    images.push_back(SheetImage{std::move(data), std::move(format), x, y, cx, cy});
    return *this;
}

// A stored cell whose value is empty still gives a pointer; nullptr means that no cell is stored
// there. Inserting cells later can invalidate the pointer.
const CellData* SheetWriter::cell(uint64_t row, uint64_t col) const {
    const SheetCellSlot* s = find_slot(row, col);
    return s ? &s->value : nullptr;
}

// Returns a pointer into styles_ itself and not to a copy; XlsxStyles::cell_xf() subtracts the
// start of that list from it to recover the index.
const CellStyle* SheetWriter::cell_style(uint64_t row, uint64_t col) const {
    const SheetCellSlot* s = find_slot(row, col);
    if (!s || s->style == SheetCellSlot::kNoStyle) return nullptr;
    return &styles_[s->style];
}

// ---- Workbook ---------------------------------------------------------------------------------

SheetWriter& XlsxWriter::add_sheet(std::string name) {
    // The reference leads into the sheets vector, so adding another sheet can invalidate it;
    // finish with one sheet first or go through sheets[index].
    return sheets.emplace_back(std::move(name));
}

void XlsxWriter::set_cell_styled(uint64_t sheet, uint64_t row, uint64_t col, CellData value,
                                 CellStyle style) {
    if (sheet >= sheets.size()) return;
    sheets[sheet].set_cell_styled(row, col, std::move(value), std::move(style));
}

namespace {

constexpr std::string_view kWorkbookPart = "/xl/workbook.xml";

std::string_view picture_content_type(std::string_view f) {
    if (f == "jpg" || f == "jpeg") return "image/jpeg";
    if (f == "gif") return "image/gif";
    if (f == "tif" || f == "tiff") return "image/tiff";
    if (f == "bmp") return "image/bmp";
    if (f == "emf") return "image/x-emf";
    if (f == "wmf") return "image/x-wmf";
    return "image/png";
}

} // namespace

CoreResult<void> XlsxWriter::write_package(core::OpcWriter& opc) const {
    // SpreadsheetML requires at least one sheet, and spreadsheet programs refuse a workbook
    // without one.
    const SheetWriter placeholder("Sheet1");
    // Pointers let the placeholder and the real sheets take the same path. The same list serves
    // the style collection and the worksheet writing below, so the addresses used as keys match.
    std::vector<const SheetWriter*> list;
    list.reserve(std::max<size_t>(sheets.size(), 1));
    for (const auto& s : sheets) list.push_back(&s);
    if (list.empty()) list.push_back(&placeholder);

    opc.package_rels.add_internal(core::ns::kOfficeDocumentRelType, "xl/workbook.xml");
    if (core_properties) {
        opc.package_rels.add_internal(core::ns::kCorePropertiesRelType, "docProps/core.xml");
        if (auto r = opc.add_named_part("/docProps/core.xml", core::ns::kCorePropertiesContentType,
                                        core_properties->to_xml());
            !r)
            return r;
    }
    std::vector<std::string> sheet_ids;
    sheet_ids.reserve(list.size());
    // Part numbers count from 1, so sheet_ids[n - 1] belongs to list[n - 1]. The ids have to exist
    // before the workbook part is written, since its XML is built from them.
    for (size_t n = 1; n <= list.size(); ++n)
        sheet_ids.push_back(opc.add_part_relationship(kWorkbookPart,
                                                      core::ns::rel_type("worksheet"),
                                                      fmt::format("worksheets/sheet{}.xml", n)));
    opc.add_part_relationship(kWorkbookPart, core::ns::rel_type("styles"), "styles.xml");
    if (auto r = opc.add_named_part(
            kWorkbookPart,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
            write_workbook_xml(list, sheet_ids));
        !r)
        return r;

    // The tables are shared by the whole workbook, so all sheets are collected before the first
    // worksheet needs a cell-format index.
    const XlsxStyles styles = collect_cell_styles(list);
    for (size_t n = 1; n <= list.size(); ++n) {
        const SheetWriter& sheet = *list[n - 1];
        const std::string sheet_part = fmt::format("/xl/worksheets/sheet{}.xml", n);
        std::optional<std::string> drawing_id;
        if (!sheet.images.empty() || !sheet.text_boxes.empty()) {
            // The drawing takes the number of its sheet, so numbers may have gaps: if only the
            // third sheet has pictures, the package holds drawing3.xml alone.
            drawing_id = opc.add_part_relationship(sheet_part, core::ns::rel_type("drawing"),
                                                   fmt::format("../drawings/drawing{}.xml", n));
            const std::string drawing_part = fmt::format("/xl/drawings/drawing{}.xml", n);
            std::vector<std::string> image_ids;
            for (size_t i = 1; i <= sheet.images.size(); ++i) {
                const SheetImage& img = sheet.images[i - 1];
                const std::string_view f =
                    img.format.empty() ? std::string_view("png") : std::string_view(img.format);
                const std::string_view type = picture_content_type(f);
                // Sheet and picture number together make the name unique in the shared media
                // folder: the first picture of the second sheet becomes image_2_1.png.
                const std::string file = fmt::format("image_{}_{}.{}", n, i, f);
                // The extension comes from the caller, so the part name is checked here and a
                // refused one ends the write with its error.
                auto part = core::PartName::create("/xl/media/" + file);
                if (!part) return core_fail(std::move(part.error()));
                opc.content_types.add_default(f, type);
                if (auto r = opc.add_part(*part, type, img.data); !r) return r;
                // Ids are appended in picture order, so image_ids[i - 1] belongs to sheet.images[i
                // - 1] when the drawing XML pairs the two lists.
                image_ids.push_back(opc.add_part_relationship(
                    drawing_part, core::ns::rel_type("image"), "../media/" + file));
            }
            // Written after the picture loop because it needs the complete list of relationship
            // ids. A sheet with text boxes alone passes an empty list.
            if (auto r = opc.add_named_part(
                    drawing_part, "application/vnd.openxmlformats-officedocument.drawing+xml",
                    write_drawing_xml(sheet.images, image_ids, sheet.text_boxes));
                !r)
                return r;
        }
        if (auto r = opc.add_named_part(
                sheet_part,
                "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                write_worksheet_xml(sheet, styles, drawing_id));
            !r)
            return r;
    }
    if (auto r = opc.add_named_part(
            "/xl/styles.xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
            write_styles_xml(styles));
        !r)
        return r;
    return opc.add_embedded_fonts("/xl/fonts/", fonts);
}

CoreResult<std::vector<uint8_t>> XlsxWriter::write_to() const {
    auto opc = core::OpcWriter::create();
    if (!opc) return core_fail(std::move(opc.error()));
    // Each call fills a fresh OpcWriter, so nothing carries over from an earlier or failed write.
    if (auto r = write_package(*opc); !r) return core_fail(std::move(r.error()));
    return opc->finish();
}

CoreResult<void> XlsxWriter::save(const std::filesystem::path& path) const {
    auto opc = core::OpcWriter::create();
    if (!opc) return core_fail(std::move(opc.error()));
    // A failure while the parts are built returns before finish_to_file() is called with the path.
    if (auto r = write_package(*opc); !r) return r;
    return opc->finish_to_file(path);
}

} // namespace office_kiln::xlsx
