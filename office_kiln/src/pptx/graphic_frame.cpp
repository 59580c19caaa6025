/*
 * Turns a graphic frame into a shape that holds a table, a chart's relationship id or neither,
 * depending on the uri of its graphic data. Tables go down from parse_table through read_row to
 * read_cell, which hands the cell's text to parse_text_body. All of them pull events from one
 * shared reader, so what a callee consumes its caller never sees. An XML error travels up and
 * fails the whole frame, while input that ends early makes the loops here return what they have so
 * far.
 */
#include "pptx/graphic_frame.hpp"

#include "core/xml.hpp"
#include "pptx/shape_tree.hpp"
#include "pptx/text_body.hpp"
#include "pptx/xml_read.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// A missing span, or one that does not parse as an unsigned number, counts as 1; only an attribute
// that cannot be read at all is an error.
CoreResult<uint32_t> read_span(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    uint32_t span = 1;
    if (!*v || !pdf_kiln::util::parse_u32(**v, span)) span = 1;
    return span;
}

// "1" and "true" are on; anything else, or nothing, off. An unreadable value is off.
bool read_table_flag(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    return v && *v && (**v == "true" || **v == "1");
}

// Takes the same values for on as read_table_flag, but passes an unreadable attribute up as an
// error, so it fails the cell where a bad table flag just stays off.
CoreResult<bool> read_merge(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    return *v && (**v == "true" || **v == "1");
}

// The a:tc whose start tag `tag` was just read.
CoreResult<SlideTableCell> read_cell(xml::Reader& reader, const xml::StartTag& tag,
                                     const core::Relationships& rels) {
    SlideTableCell cell;
    auto grid_span = read_span(tag, "gridSpan");
    if (!grid_span) return core_fail(std::move(grid_span.error()));
    auto row_span = read_span(tag, "rowSpan");
    if (!row_span) return core_fail(std::move(row_span.error()));
    auto h_merge = read_merge(tag, "hMerge");
    if (!h_merge) return core_fail(std::move(h_merge.error()));
    auto v_merge = read_merge(tag, "vMerge");
    if (!v_merge) return core_fail(std::move(v_merge.error()));
    cell.grid_span = *grid_span;
    cell.row_span = *row_span;
    cell.h_merge = *h_merge;
    cell.v_merge = *v_merge;
    // Of the cell properties only the solid fill that is their direct child (not a border's) is
    // read; `depth` counts the open elements inside a:tcPr.
    int64_t depth = -1;
    bool in_fill = false;
    FillColor fill;
    // Both ways of finishing, the cell's end tag and the end of input, go through here, so the
    // fill gathered so far reaches the cell in either case. It moves the cell away and so may run
    // only once.
    auto done = [&] {
        cell.fill = fill.rgb;
        cell.fill_scheme = std::move(fill.scheme);
        return std::move(cell);
    };
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return done();
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            // A depth of -1 means outside a:tcPr, 0 directly inside it, 1 or more within one of
            // its children. For tcPr > solidFill > srgbClr it goes to 0, then 1, stays 1 on an
            // empty srgbClr, and the two end tags bring it back to 0 and -1.
            if (depth < 0) {
                if (local == "tc") return done();
            } else if (depth == 0) {
                depth = -1; // the end of a:tcPr
            } else {
                if (depth == 1 && local == "solidFill") in_fill = false;
                --depth;
            }
            continue;
        }
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        // Runs before the depth step below, so the a:solidFill start tag itself is not offered to
        // the fill, only what lies inside it. Empty elements are offered too, since a colour is
        // often written as one.
        if (in_fill) fill.take(*ev);
        // An empty element has no end tag to lower the depth again, so it must not raise it; an
        // empty a:tcPr leaves the depth at -1.
        if (ev->kind != EventKind::Start) continue;
        if (depth < 0 && local == "txBody") {
            auto body = parse_text_body(reader, rels);
            if (!body) return core_fail(std::move(body.error()));
            cell.text_body = std::move(*body);
        } else if (depth < 0 && local == "tcPr") {
            depth = 0;
        } else if (depth >= 0) {
            // A border's fill, as in tcPr > lnL > solidFill, is met at depth 2 and so does not
            // match.
            if (++depth == 1 && local == "solidFill") in_fill = true;
        }
    }
}

// Gathers cells up to the row's end tag. read_cell consumes each cell through its own end tag, so
// the cell's content is never examined here.
CoreResult<std::vector<SlideTableCell>> read_row(xml::Reader& reader,
                                                 const core::Relationships& rels) {
    std::vector<SlideTableCell> row;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return row;
        if (ev->kind == EventKind::End && ev->local_name() == "tr") return row;
        if (ev->kind == EventKind::Start && ev->local_name() == "tc") {
            auto cell = read_cell(reader, ev->tag(), rels);
            if (!cell) return core_fail(std::move(cell.error()));
            row.push_back(std::move(*cell));
        }
    }
}

// The relationship id of the c:chart inside the a:graphicData whose start tag was just read,
// read through that element's end tag.
CoreResult<std::optional<std::string>> chart_reference(xml::Reader& reader) {
    std::optional<std::string> id;
    // Depth 1 is the a:graphicData itself. An empty c:chart leaves it at 1 and the next end tag
    // returns; a chart with separate tags takes it to 2, back to 1, then 0.
    for (size_t depth = 1;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return id;
        if (ev->kind == EventKind::End) {
            if (--depth == 0) return id;
            continue;
        }
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        if (ev->kind == EventKind::Start) ++depth;
        // The first chart with an id wins; one without leaves the result unset and the search
        // open. Reading goes on after a match so that the caller resumes behind a:graphicData.
        if (!id && ev->local_name() == "chart") {
            auto v = xml::get_attr_local_unescaped(ev->tag(), "id");
            if (!v) return core_fail(std::move(v.error()));
            id = std::move(*v);
        }
    }
}

} // namespace

CoreResult<SlideShape> parse_graphic_frame(xml::Reader& reader, const core::Relationships& rels) {
    SlideShape::GraphicFrame frame;
    auto r =
        xml::read_children(reader, "graphicFrame",
                           [&](std::string_view local, const xml::Event& ev) -> CoreResult<bool> {
                               if (local == "nvGraphicFramePr") {
                                   auto nv = parse_nv_props(reader, "nvGraphicFramePr");
                                   if (!nv) return core_fail(std::move(nv.error()));
                                   frame.id = nv->id;
                                   frame.name = std::move(nv->name);
                               } else if (local == "xfrm") {
                                   auto xfrm = parse_xfrm(reader);
                                   if (!xfrm) return core_fail(std::move(xfrm.error()));
                                   frame.xfrm = *xfrm;
                               } else if (local == "graphic") {
                                   // Nothing is consumed here, so the children of a:graphic arrive
                                   // in this same callback, which is how the graphicData branch is
                                   // reached.
                                   return true; // read on inside
                               } else if (local == "graphicData") {
                                   auto uri = xml::get_attr(ev.tag(), "uri");
                                   if (!uri) return core_fail(std::move(uri.error()));
                                   if (*uri && **uri == core::kChartGraphicDataUri) {
                                       auto id = chart_reference(reader);
                                       if (!id) return core_fail(std::move(id.error()));
                                       frame.chart_id = std::move(*id);
                                       return true;
                                   }
                                   if (!*uri || **uri != kTableGraphicDataUri) return false;
                                   auto table = parse_table(reader, rels);
                                   if (!table) return core_fail(std::move(table.error()));
                                   frame.table = std::move(*table);
                               } else {
                                   return false;
                               }
                               return true;
                           });
    if (!r) return core_fail(std::move(r.error()));
    return SlideShape{std::move(frame)};
}

CoreResult<std::optional<SlideTable>> parse_table(xml::Reader& reader,
                                                  const core::Relationships& rels) {
    // Find the table; the search looks inside other elements of the graphic data too.
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return std::optional<SlideTable>();
        if (ev->kind == EventKind::End && ev->local_name() == "graphicData")
            return std::optional<SlideTable>();
        // Only a start tag ends the search; an empty a:tbl has no rows and yields no table.
        if (ev->kind == EventKind::Start && ev->local_name() == "tbl") break;
    }
    // Rows; table properties and the grid with its column widths are skipped.
    SlideTable table;
    bool at_end = false;
    while (!at_end) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return table;
        case EventKind::End:
            if (ev->local_name() == "tbl") at_end = true;
            break;
        case EventKind::Start:
        case EventKind::Empty:
            if (ev->local_name() == "tblPr") {
                table.first_row = read_table_flag(ev->tag(), "firstRow");
                table.band_rows = read_table_flag(ev->tag(), "bandRow");
                // Leaves the switch. An empty a:tblPr has no end tag, and the loop below would run
                // on through the rows looking for one.
                if (ev->kind == EventKind::Empty) break;
                // Its style's id is read; fills and effects of its own are not.
                for (;;) {
                    auto in = xml::next_event(reader);
                    if (!in) return core_fail(std::move(in.error()));
                    if (in->kind == EventKind::Eof) return table;
                    // Leaves only the inner loop; the rows are still to come in the outer one.
                    if (in->kind == EventKind::End && in->local_name() == "tblPr") break;
                    if (in->kind == EventKind::Start && in->local_name() == "tableStyleId") {
                        auto id = xml::read_element_text(reader);
                        if (!id) return core_fail(std::move(id.error()));
                        table.style_id = std::move(*id);
                    }
                }
            } else if (ev->kind == EventKind::Empty) {
                // An empty element has no content or end tag, so there is nothing for skip_element
                // to read up to.
                break;
            } else if (ev->local_name() == "tr") {
                // The row's events, its end tag included, are taken by read_row, so this loop goes
                // on with the next child of the table.
                auto row = read_row(reader, rels);
                if (!row) return core_fail(std::move(row.error()));
                table.rows.push_back(std::move(*row));
            } else if (auto r = xml::skip_element(reader); !r) {
                return core_fail(std::move(r.error()));
            }
            break;
        default: break;
        }
    }
    // Whatever follows the table inside the graphic data is passed over.
    int64_t depth = 1;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return table;
        if (ev->kind == EventKind::Start) {
            ++depth;
        } else if (ev->kind == EventKind::End) {
            if (depth == 1 && ev->local_name() == "graphicData") return table;
            --depth;
        }
    }
}

} // namespace office_kiln::pptx
