/*
 * Makes one forward pass over the workbook part's XML events and gathers the sheet list, the
 * defined names and the date-system flag. The loop in parse_workbook_xml matches elements by local
 * name at whatever depth they stand, so their containers are simply walked through, and read_sheet
 * and read_defined_name turn a matched tag into a record. Records keep document order. A reader
 * error, a broken attribute or an unreadable sheet id ends the parse with that error and no
 * partial result.
 */
#include "xlsx/workbook.hpp"

#include "core/xml.hpp"
#include "xlsx/cell.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

CoreResult<SheetInfo> read_sheet(const xml::StartTag& tag) {
    SheetInfo info;
    auto name = xml::required_attr(tag, "name");
    if (!name) return core_fail(std::move(name.error()));
    auto decoded = xml::unescape_text(*name);
    if (!decoded) return core_fail(std::move(decoded.error()));
    info.name = std::move(*decoded);
    auto id_text = xml::required_attr(tag, "sheetId");
    if (!id_text) return core_fail(std::move(id_text.error()));
    auto id = parse_u32(*id_text);
    if (!id) return core_fail(CoreError::parse_int(id.error()));
    info.sheet_id = *id;
    // The usual prefix is tried first. A file that binds another prefix to the relationships
    // namespace is served by the lookup on the local name, which sheetId does not match.
    auto rid = xml::get_attr(tag, "r:id");
    if (!rid) return core_fail(std::move(rid.error()));
    if (*rid) {
        info.rel_id = std::string(**rid);
    } else {
        auto any = xml::get_attr_local_unescaped(tag, "id");
        if (!any) return core_fail(std::move(any.error()));
        if (*any) info.rel_id = std::move(**any);
    }
    // The match is exact; a missing state or other text leaves the default one.
    auto state = xml::get_attr(tag, "state");
    if (!state) return core_fail(std::move(state.error()));
    if (*state && **state == "veryHidden")
        info.state = SheetState::VeryHidden;
    else if (*state && **state == "hidden")
        info.state = SheetState::Hidden;
    return info;
}

// Expects the reader just past the start tag, because the value is the element's text and is
// consumed here.
CoreResult<DefinedName> read_defined_name(xml::Reader& reader, const xml::StartTag& tag) {
    DefinedName dn;
    auto name = xml::required_attr(tag, "name");
    if (!name) return core_fail(std::move(name.error()));
    auto decoded = xml::unescape_text(*name);
    if (!decoded) return core_fail(std::move(decoded.error()));
    dn.name = std::move(*decoded);
    auto local = xml::get_attr(tag, "localSheetId");
    if (!local) return core_fail(std::move(local.error()));
    // Unlike a bad sheetId, an unreadable number here is no error: local_sheet_id just stays
    // unset.
    if (*local)
        if (auto v = parse_u32(**local)) dn.local_sheet_id = *v;
    auto hidden = xml::get_attr(tag, "hidden");
    if (!hidden) return core_fail(std::move(hidden.error()));
    dn.hidden = *hidden && parse_bool_attr(**hidden);
    auto value = xml::read_element_text(reader);
    if (!value) return core_fail(std::move(value.error()));
    dn.value = std::move(*value);
    return dn;
}

} // namespace

bool parse_bool_attr(std::string_view text) {
    return text == "true" || text == "1";
}

CoreResult<WorkbookInfo> parse_workbook_xml(std::string_view text) {
    // Defined names keep their text as written.
    xml::ReaderConfig cfg = xml::office_reader_settings();
    cfg.trim_text_start = false;
    cfg.trim_text_end = false;
    xml::Reader reader(text, cfg);
    WorkbookInfo wb;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return wb;
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        const bool start = ev->kind == EventKind::Start;
        const std::string_view name = ev->local_name();
        if (name == "sheet") {
            auto sheet = read_sheet(ev->tag());
            if (!sheet) return core_fail(std::move(sheet.error()));
            wb.sheets.push_back(std::move(*sheet));
            // Only a start tag has content to pass over; after a self-closed one, skipping would
            // swallow what follows it.
            if (start)
                if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
        } else if (name == "definedName" && start) {
            // A self-closed definedName has no text to read and is not listed.
            auto dn = read_defined_name(reader, ev->tag());
            if (!dn) return core_fail(std::move(dn.error()));
            wb.defined_names.push_back(std::move(*dn));
        } else if (name == "workbookPr") {
            auto v = xml::get_attr(ev->tag(), "date1904");
            if (!v) return core_fail(std::move(v.error()));
            if (*v) wb.date1904 = parse_bool_attr(**v);
            if (start)
                if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::xlsx
