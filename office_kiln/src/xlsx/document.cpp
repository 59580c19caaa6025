/*
 * Reads an XLSX zip archive into one XlsxDocument held in memory. from_archive owns the archive,
 * lets read_archive gather the parts and then lets a recorded decompression-limit failure override
 * the result. read_archive takes the workbook-wide parts first, then walks the sheet list with a
 * SheetLoader, which follows relationships from worksheet to drawing to pictures and charts and
 * caches what it reads. Unreadable optional parts are passed over, while a malformed workbook,
 * worksheet or shared-string table ends the read. Two passes over the finished sheets come last:
 * one warns of dangling indexes, the other bounds the text cells can show.
 */
#include "xlsx/document.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/limits.hpp"
#include "core/opc.hpp"
#include "core/relationships.hpp"
#include "core/xml.hpp"
#include "log.hpp"
#include "util/utf8.hpp"
#include "xlsx/drawing.hpp"
#include "xlsx/workbook.hpp"
#include "xlsx/worksheet.hpp"

namespace office_kiln::xlsx {

namespace {

constexpr std::string_view kLogTarget = "office_kiln::xlsx";
constexpr std::string_view kDrawingRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";

// The view borrows the vector's storage, so the vector must outlive it and stay unchanged while it
// is in use.
std::string_view as_text(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// A relationships part, or the empty set when it cannot be read or parsed.
core::Relationships lenient_rels(core::ZipArchive& archive, const std::string& entry) {
    // Both failures end in an empty set, so later lookups find nothing and the drawing, picture or
    // chart behind them is skipped instead of failing the sheet.
    auto bytes = read_entry_utf8(archive, entry);
    if (!bytes) return {};
    auto rels = core::Relationships::parse(as_text(*bytes));
    return rels ? std::move(*rels) : core::Relationships{};
}

// The lower-case extension of the target's last segment, or nothing when it has none.
std::optional<std::string> target_extension(std::string_view target) {
    const size_t slash = target.rfind('/');
    const std::string_view seg =
        slash == std::string_view::npos ? target : target.substr(slash + 1);
    const size_t dot = seg.rfind('.');
    // For "../media/image1.PNG" the segment is "image1.PNG" and the result "png". A name whose
    // only dot comes first, such as ".png", has no extension, and ".." needs its own test because
    // its last dot is at index 1. A trailing dot gives an empty extension, not nothing.
    if (dot == std::string_view::npos || dot == 0 || seg == "..") return std::nullopt;
    std::string ext(seg.substr(dot + 1));
    if (!pdf_kiln::util::is_valid_utf8(ext)) return std::nullopt;
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Reads the parts of the archive that the worksheets need, parsing each worksheet part once
// and reading each image once however many sheets or pictures refer to it.
class SheetLoader {
public:
    // Only a reference is kept, so the archive must outlive the loader.
    explicit SheetLoader(core::ZipArchive& archive) : archive_(archive) {}

    // The content of the first of the candidate parts that can be read; nothing when neither
    // can; an error when the part that was read does not parse.
    CoreResult<std::shared_ptr<const SheetContent>> load(const std::string& path,
                                                         const std::string& fallback) {
        // The fallback is tried only when the first entry is missing or unreadable; a first entry
        // that reads but does not parse ends the search with its error.
        for (const std::string* candidate : {&path, &fallback}) {
            const auto index = core::OpcPackage::find_zip_entry(archive_, *candidate);
            if (!index || unreadable_.contains(*index)) continue;
            // Sheets that lead to the same zip entry share one const content, so a change meant
            // for one sheet has to be made on a copy, as bound_cell_text does.
            if (auto it = parsed_.find(*index); it != parsed_.end()) return it->second;
            auto bytes = read_entry_utf8(archive_, *candidate);
            if (!bytes) {
                // Remembered so that the entry is not read again for another sheet, or for the
                // fallback when both names are the same.
                unreadable_.insert(*index);
                continue;
            }
            auto content = parse(*candidate, *bytes);
            if (!content) return core_fail(std::move(content.error()));
            parsed_.emplace(*index, *content);
            return *content;
        }
        // A null pointer inside a successful result means that no part could be read; callers must
        // test for it separately from the error.
        return std::shared_ptr<const SheetContent>();
    }

private:
    // The bytes come in by mutable reference because they are freed halfway through, while the
    // caller's vector is still in scope.
    CoreResult<std::shared_ptr<const SheetContent>> parse(const std::string& path,
                                                          std::vector<uint8_t>& bytes) {
        core::Relationships rels = lenient_rels(archive_, rels_entry_name(path));
        DrawingContents drawing;
        std::string drawing_path;
        // Only the first drawing relationship is followed. Its target is relative to the
        // worksheet: "../drawings/drawing1.xml" seen from "xl/worksheets/sheet1.xml" becomes
        // "xl/drawings/drawing1.xml".
        if (const core::Relationship* rel = rels.first_by_type(kDrawingRelType)) {
            drawing_path = resolve_entry_target(path, rel->target);
            drawing = read_drawing(drawing_path);
        }
        auto content = parse_worksheet_content(as_text(bytes), rels);
        if (!content) return core_fail(std::move(content.error()));
        // The part's bytes are not needed past this point.
        std::vector<uint8_t>().swap(bytes);
        if (!drawing.pictures.empty()) {
            // Picture and chart ids are local to the drawing, so they are looked up in the
            // drawing's own relationships; in the worksheet's set the same id could name another
            // part.
            const core::Relationships drawing_rels =
                lenient_rels(archive_, rels_entry_name(drawing_path));
            for (auto& pic : drawing.pictures)
                if (auto image = resolve_picture(drawing_path, drawing_rels, pic))
                    content->images.push_back(std::move(*image));
        }
        content->text_shapes = std::move(drawing.text_shapes);
        if (!drawing.charts.empty()) {
            const core::Relationships drawing_rels =
                lenient_rels(archive_, rels_entry_name(drawing_path));
            for (auto& frame : drawing.charts)
                if (auto chart = resolve_chart(drawing_path, drawing_rels, frame))
                    content->charts.push_back(std::move(*chart));
        }
        return std::make_shared<const SheetContent>(std::move(*content));
    }

    // Either failure costs the sheet its drawing alone: the empty result makes parse add no
    // pictures, shapes or charts, and the cells are kept.
    DrawingContents read_drawing(const std::string& drawing_path) {
        auto bytes = read_entry_utf8(archive_, drawing_path);
        if (!bytes) {
            pdf_kiln::log::debug(kLogTarget,
                                 "XlsxDocument: drawing part {} unreadable ({}); skipping",
                                 drawing_path, bytes.error().message());
            return {};
        }
        auto drawing = parse_drawing_xml(as_text(*bytes));
        if (!drawing) {
            pdf_kiln::log::debug(kLogTarget,
                                 "XlsxDocument: drawing {} failed to parse ({}); dropping anchors",
                                 drawing_path, drawing.error().message());
            return {};
        }
        return std::move(*drawing);
    }

    std::optional<SheetChart> resolve_chart(const std::string& drawing_path,
                                            const core::Relationships& rels,
                                            const DrawingChartFrame& frame) {
        const core::Relationship* rel = rels.get(frame.chart_id);
        if (!rel) return std::nullopt;
        std::string entry = resolve_entry_target(drawing_path, rel->target);
        // A chart part shown in several frames is read once.
        auto [it, inserted] = charts_.try_emplace(entry);
        // A failed read or parse leaves the null pointer made by try_emplace, so the part is not
        // tried again and later frames that name it are dropped by the null test below.
        if (inserted) {
            auto bytes = read_entry_utf8(archive_, entry);
            if (!bytes) return std::nullopt;
            if (auto chart = core::parse_chart_xml(as_text(*bytes)))
                it->second = std::make_shared<const core::Chart>(std::move(*chart));
        }
        if (!it->second) return std::nullopt;
        // Frames of the same chart share the parsed chart but keep their own anchors.
        return SheetChart{it->second, frame.anchor, std::move(entry)};
    }

    std::optional<DrawingImage> resolve_picture(const std::string& drawing_path,
                                                const core::Relationships& rels,
                                                DrawingPicture& pic) {
        const core::Relationship* rel = rels.get(pic.embed_id);
        if (!rel) return std::nullopt;
        const std::string entry = resolve_entry_target(drawing_path, rel->target);
        const auto index = core::OpcPackage::find_zip_entry(archive_, entry);
        if (!index) return std::nullopt;
        auto it = images_.find(*index);
        if (it == images_.end()) {
            auto bytes = core::OpcPackage::read_zip_entry(archive_, entry);
            std::shared_ptr<const std::vector<uint8_t>> data;
            // After a failed read the null pointer is cached too, so the entry is read at most
            // once.
            if (bytes) data = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
            it = images_.emplace(*index, std::move(data)).first;
        }
        if (!it->second) return std::nullopt;
        DrawingImage image;
        image.data = it->second;
        // The name in the relationship decides the extension; the image's bytes are examined only
        // when the name gives none.
        auto ext = target_extension(rel->target);
        image.extension =
            ext ? std::move(*ext) : std::string(core::detect_image_extension(*image.data));
        // The description is moved out, so a DrawingPicture can be resolved only once.
        image.descr = std::move(pic.descr);
        image.x = pic.x;
        image.y = pic.y;
        image.cx = pic.cx;
        image.cy = pic.cy;
        return image;
    }

    core::ZipArchive& archive_;
    // This map and the next two containers are keyed by zip entry index, charts_ by resolved entry
    // name. A null value in images_ or charts_ marks a part that failed; parsed_ holds only
    // successes.
    std::unordered_map<size_t, std::shared_ptr<const SheetContent>> parsed_;
    std::unordered_set<size_t> unreadable_;
    std::unordered_map<size_t, std::shared_ptr<const std::vector<uint8_t>>> images_;
    std::unordered_map<std::string, std::shared_ptr<const core::Chart>> charts_;
};

// One warning per sheet for cells whose shared-string or style index points past its table;
// such cells show nothing, or show their number in the General way.
void warn_dangling_indexes(const XlsxDocument& doc) {
    const size_t strings = doc.shared_strings.size();
    const size_t formats = doc.styles ? doc.styles->cell_xfs.size() : 0;
    for (const auto& ws : doc.worksheets) {
        size_t bad_strings = 0, bad_styles = 0;
        for (const auto& row : ws.rows())
            for (const auto& cell : row.cells) {
                // An index equal to the table size is already past its end: with 10 strings, 9 is
                // the last good index and 10 is counted.
                if (cell.value.kind == CellValue::Kind::SharedString &&
                    cell.value.shared_string >= strings)
                    ++bad_strings;
                // Without a style sheet there is no list to compare with, so no style index is
                // counted.
                if (doc.styles && cell.style_index && *cell.style_index >= formats) ++bad_styles;
            }
        if (bad_strings)
            pdf_kiln::log::warn(kLogTarget,
                                "sheet '{}': {} cell(s) refer to shared strings past the end of "
                                "the table ({} entries); they show as empty",
                                ws.name, bad_strings, strings);
        if (bad_styles)
            pdf_kiln::log::warn(kLogTarget,
                                "sheet '{}': {} cell(s) refer to cell formats past the end of the "
                                "list ({} formats); they show unformatted",
                                ws.name, bad_styles, formats);
    }
}

// What a cell can add to the workbook's text at most: its shared or inline text, or the
// prefix and suffix a custom number format writes around a number.
uint64_t cell_text_bound(const XlsxDocument& doc, const SheetCell& cell) {
    constexpr uint64_t kNumberBytes = 32; // the longest number, date or time shown
    switch (cell.value.kind) {
    case CellValue::Kind::Empty: return 0;
    case CellValue::Kind::Text:
    case CellValue::Kind::Error: return cell.value.text.size();
    case CellValue::Kind::SharedString:
        // A 100000-byte string counts as 32768, since the display cuts it there, and a dangling
        // index counts as 0 because its cell shows nothing.
        return cell.value.shared_string < doc.shared_strings.size()
                   ? std::min<uint64_t>(doc.shared_strings[cell.value.shared_string].text.size(),
                                        kMaxSharedStringDisplayBytes)
                   : 0;
    case CellValue::Kind::Number:
        // The whole length of the custom code stands in for its prefix and suffix: a 20-byte code
        // gives 32 + 20 = 52.
        if (doc.styles && cell.style_index)
            if (auto code = custom_format_code(*doc.styles, *cell.style_index))
                return kNumberBytes + code->size();
        return kNumberBytes;
    case CellValue::Kind::Bool: return 5;
    }
    return 0;
}

// Cells can show one long shared string any number of times, and sheets can share one part,
// so a small file could make gigabytes of text. The text all cells of a workbook show is
// bounded like the decompression of its parts: past the bound cells are left empty, with one
// warning.
void bound_cell_text(XlsxDocument& doc) {
    const uint64_t cap = core::max_decompress_bytes();
    uint64_t left = cap;
    // Each content past the bound, with every cell emptied, made once however many sheets
    // share it.
    std::unordered_map<const SheetContent*, std::shared_ptr<const SheetContent>> emptied;
    // Works on a copy because the original is const and may belong to other sheets. The cell
    // offset applies to the first row only: from row 2, cell 3, cells 0 to 2 of row 2 keep their
    // values and all cells of later rows are emptied. Only values are replaced, so the layout and
    // styles stay.
    auto empty_from = [](const SheetContent& content, size_t row, size_t cell) {
        auto copy = std::make_shared<SheetContent>(content);
        for (size_t r = row; r < copy->rows.size(); ++r)
            for (size_t c = r == row ? cell : 0; c < copy->rows[r].cells.size(); ++c)
                copy->rows[r].cells[c].value = CellValue::empty();
        return std::shared_ptr<const SheetContent>(std::move(copy));
    };
    bool capped = false;
    // Sheets that share a content are each charged for it in full, because each of them shows the
    // text again.
    for (Worksheet& ws : doc.worksheets) {
        const SheetContent* content = ws.content.get();
        if (capped) {
            // The key is the original content, not the partly emptied copy made for the sheet that
            // crossed the bound, so a later sheet sharing that original still gets a fully emptied
            // one.
            auto [it, fresh] = emptied.try_emplace(content);
            if (fresh) it->second = empty_from(*content, 0, 0);
            ws.content = it->second;
            continue;
        }
        for (size_t r = 0; r < content->rows.size() && !capped; ++r) {
            const auto& cells = content->rows[r].cells;
            for (size_t c = 0; c < cells.size(); ++c) {
                // One byte more per cell for the separator that follows it.
                const uint64_t need = cell_text_bound(doc, cells[c]) + 1;
                // With 100 bytes left, three plain numbers take 33 each and leave 1. An empty cell
                // may still use that last byte; the cell after it, whatever its kind, crosses the
                // bound.
                if (need <= left) {
                    left -= need;
                    continue;
                }
                pdf_kiln::log::warn(kLogTarget,
                                    "sheet '{}': the workbook's cells show more than {} bytes "
                                    "of text (the decompression cap, set by "
                                    "PDF_KILN_MAX_DECOMPRESS_MB); from row {} on its cells and "
                                    "those of later sheets are left empty",
                                    ws.name, cap, content->rows[r].row_number);
                ws.content = empty_from(*content, r, c);
                capped = true;
                break;
            }
        }
    }
}

} // namespace

// The suffix test is case-sensitive, and when the conversion yields nothing the bytes are returned
// as read. Images and fonts bypass this function and go through read_zip_entry directly.
CoreResult<std::vector<uint8_t>> read_entry_utf8(core::ZipArchive& archive, std::string_view name) {
    auto bytes = core::OpcPackage::read_zip_entry(archive, name);
    if (!bytes) return bytes;
    if (name.ends_with(".xml") || name.ends_with(".rels"))
        if (auto text = core::xml::transcode_xml_to_utf8(as_text(*bytes)))
            return std::vector<uint8_t>(text->begin(), text->end());
    return bytes;
}

std::expected<XlsxDocument, XlsxError> XlsxDocument::from_archive(core::ZipArchive archive_in) {
    // The archive is released when this call returns, whatever the outcome.
    core::ZipArchive archive = std::move(archive_in);
    // The limit can be tested only after this call, because the archive records it while parts are
    // read and the lenient steps drop the read errors themselves.
    auto doc = read_archive(archive);
    // A part passed over because it passed the decompression cap is not a part the workbook
    // lacks: it fails with the cap, whatever else went right or wrong.
    if (const auto& limit = archive.limit_failure()) return std::unexpected(XlsxError(*limit));
    return doc;
}

std::expected<XlsxDocument, XlsxError> XlsxDocument::read_archive(core::ZipArchive& archive) {
    if (pdf_kiln::log::enabled(pdf_kiln::log::Level::Debug))
        pdf_kiln::log::debug(kLogTarget, "XlsxDocument: fast path parsing started ({} ZIP entries)",
                             archive.size());
    XlsxDocument doc;

    core::Relationships workbook_rels;
    // A missing relationships part leaves the sheets to their fallback names, but one that is
    // present and malformed is an error. Shared strings follow the same rule.
    if (auto bytes = read_entry_utf8(archive, "xl/_rels/workbook.xml.rels")) {
        auto rels = core::Relationships::parse(as_text(*bytes));
        if (!rels) return std::unexpected(XlsxError(std::move(rels.error())));
        workbook_rels = std::move(*rels);
    }
    if (auto bytes = read_entry_utf8(archive, "xl/sharedStrings.xml")) {
        auto items = read_shared_strings(as_text(*bytes));
        if (!items) return std::unexpected(XlsxError(std::move(items.error())));
        doc.shared_strings = std::move(*items);
    }
    // Styles that cannot be read or parsed leave doc.styles unset, and the read goes on.
    if (auto bytes = read_entry_utf8(archive, "xl/styles.xml"))
        if (auto styles = read_styles(as_text(*bytes))) doc.styles = std::move(*styles);
    if (auto bytes = read_entry_utf8(archive, "xl/theme/theme1.xml"))
        doc.theme_xml = std::move(*bytes);
    {
        auto bytes = read_entry_utf8(archive, "xl/workbook.xml");
        // Unlike the parts above, this one is required, since the sheet list comes from it.
        if (!bytes) return std::unexpected(XlsxError(std::move(bytes.error())));
        auto wb = parse_workbook_xml(as_text(*bytes));
        if (!wb) return std::unexpected(XlsxError(std::move(wb.error())));
        doc.workbook = std::move(*wb);
    }

    // The loader must live until bound_cell_text has returned. Its cache keeps the original
    // contents alive while that function uses their addresses as map keys and still looks at a
    // content it has just replaced in a sheet.
    SheetLoader loader(archive);
    for (const SheetInfo& info : doc.workbook.sheets) {
        if (info.rel_id.empty()) continue;
        // The number counts the sheets loaded so far, not the position in the workbook: after two
        // loaded sheets the fallback is "xl/worksheets/sheet3.xml", even if another sheet was
        // skipped before.
        const std::string fallback =
            fmt::format("xl/worksheets/sheet{}.xml", doc.worksheets.size() + 1);
        std::string path = fallback;
        // "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" both become
        // "xl/worksheets/sheet1.xml", as zip entry names have no leading slash.
        if (const core::Relationship* rel = workbook_rels.get(info.rel_id))
            path = rel->target.starts_with('/') ? rel->target.substr(1) : "xl/" + rel->target;
        auto content = loader.load(path, fallback);
        if (!content) return std::unexpected(XlsxError(std::move(content.error())));
        // A skipped sheet leaves no placeholder, so indexes into doc.worksheets need not match
        // those into doc.workbook.sheets.
        if (!*content) continue;
        doc.worksheets.push_back(Worksheet{info.name, std::move(*content)});
    }

    // Chart parts are summarised in archive order, whether or not a sheet's drawing shows them.
    for (size_t i = 0; i < archive.size(); ++i) {
        const std::string& name = archive.entry(i).name;
        if (!is_chart_entry_name(name)) continue;
        auto bytes = read_entry_utf8(archive, name);
        if (!bytes) continue;
        std::string text = chart_xml_to_text(as_text(*bytes));
        if (!text.empty()) {
            // Both vectors grow together, so that one index serves a summary and its entry name.
            doc.charts.push_back(std::move(text));
            doc.chart_entries.push_back(name);
        }
    }
    for (size_t i = 0; i < archive.size(); ++i) {
        const std::string& name = archive.entry(i).name;
        if (!is_font_entry_name(name)) continue;
        auto bytes = core::OpcPackage::read_zip_entry(archive, name);
        if (!bytes) continue;
        // The filter demands the prefix "xl/fonts/", so rfind finds a slash here.
        const std::string_view file = std::string_view(name).substr(name.rfind('/') + 1);
        std::string font_name = core::font_name_from_part_name(file);
        if (font_name.empty()) font_name = std::string(file);
        doc.embedded_fonts.push_back(core::EmbeddedFont{std::move(font_name), std::move(*bytes)});
    }

    // This must come before the bounding, which replaces cell values and would hide dangling
    // shared-string indexes from the count.
    warn_dangling_indexes(doc);
    bound_cell_text(doc);
    if (pdf_kiln::log::enabled(pdf_kiln::log::Level::Debug))
        pdf_kiln::log::debug(kLogTarget,
                             "XlsxDocument: {} worksheets parsed, {} chart(s), {} embedded fonts",
                             doc.worksheets.size(), doc.charts.size(), doc.embedded_fonts.size());
    return doc;
}

} // namespace office_kiln::xlsx
