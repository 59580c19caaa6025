/*
 * Reads w:tbl elements into DocxTable values by recursive descent: parse_table calls parse_row,
 * which calls parse_cell, which calls parse_table again for a table inside a cell. They share one
 * Reader, and each is entered just after a start tag and reads through the matching end tag, so
 * the caller goes on with the next sibling. `depth` travels down the chain and bounds the
 * recursion. The property parsers also serve table styles. An error at any level is passed up and
 * ends the parse, while end of input returns what was read so far.
 */
#include "docx/table.hpp"

#include <fmt/format.h>

#include "core/hex_digit.hpp"
#include "docx/paragraph.hpp"
#include "docx/paragraph_properties.hpp"
#include "docx/values.hpp"

namespace office_kiln::docx {

namespace {

// Finishes a child whose attributes were enough. An empty element has nothing left to pass, so the
// reader stays where it is.
DocxResult<void> skip_if_start(Reader& reader, const Event& ev) {
    if (ev.kind != EventKind::Start) return {};
    return skip_rest(reader);
}

// Any other spelling, an unknown word included, reads as false.
bool on(std::string_view v) {
    return v == "1" || v == "true" || v == "on";
}

// w:tblLook: the switches as attributes, or (as older writers give it) one hexadecimal mask.
DocxTableLook parse_table_look(const StartTag& tag) {
    DocxTableLook look;
    bool named = false;
    const std::pair<std::string_view, bool DocxTableLook::*> switches[] = {
        {"w:firstRow", &DocxTableLook::first_row},
        {"w:lastRow", &DocxTableLook::last_row},
        {"w:firstColumn", &DocxTableLook::first_column},
        {"w:lastColumn", &DocxTableLook::last_column},
        {"w:noHBand", &DocxTableLook::no_h_band},
        {"w:noVBand", &DocxTableLook::no_v_band},
    };
    for (const auto& [name, field] : switches)
        if (auto v = attr_or_none(tag, name)) {
            look.*field = on(*v);
            named = true;
        }
    // One named switch is enough to make w:val irrelevant, even if that switch is off. Switches
    // that were not written keep their defaults from DocxTableLook.
    if (named) return look;
    const auto v = attr_or_none(tag, "w:val");
    if (!v) return look;
    uint32_t mask = 0;
    for (char c : *v) {
        const int digit = core::hex_digit(c);
        // A character that is not a hexadecimal digit, or a mask that grows too long, drops the
        // whole mask and leaves the defaults. The size is tested before each step, so the mask
        // reaches at most 0xFFFF * 16 + 15 = 0xFFFFF and cannot overflow.
        if (digit < 0 || mask > 0xFFFF) return look;
        mask = mask * 16 + uint32_t(digit);
    }
    // For w:val="04A0" the mask is 0x400 + 0x80 + 0x20: first_row, first_column and no_v_band
    // become true, the other three false. The last two are negative switches, so a set bit turns
    // banding off.
    look.first_row = mask & 0x20;
    look.last_row = mask & 0x40;
    look.first_column = mask & 0x80;
    look.last_column = mask & 0x100;
    look.no_h_band = mask & 0x200;
    look.no_v_band = mask & 0x400;
    return look;
}

// Called just after the start tag of w:tblCellMar or w:tcMar; reads through its end tag. Only
// widths in twips count; start and end stand for left and right.
DocxResult<DocxMarginWidths> parse_cell_margins(Reader& reader) {
    DocxMarginWidths m;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "tblCellMar") || is_end(*ev, "tcMar"))
            return m;
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        // Stays null for a child that is not a side. Its width is still parsed, and an error there
        // still fails the call, but nothing is stored.
        std::optional<int32_t> DocxMarginWidths::*side = nullptr;
        if (name == "top") side = &DocxMarginWidths::top;
        if (name == "bottom") side = &DocxMarginWidths::bottom;
        if (name == "left" || name == "start") side = &DocxMarginWidths::left;
        if (name == "right" || name == "end") side = &DocxMarginWidths::right;
        auto w = parse_table_width(ev->tag());
        if (!w) return docx_fail(std::move(w.error()));
        // Nil means 0 whatever number stands beside it, and a negative width is raised to 0, so
        // -20 in twips is stored as 0. Percent and auto widths leave the side as it was.
        if (side && *w &&
            ((*w)->width_type == DocxWidthType::Dxa || (*w)->width_type == DocxWidthType::Nil))
            m.*side = (*w)->width_type == DocxWidthType::Nil ? 0 : std::max((*w)->value, 0);
        if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
    }
}

} // namespace

DocxResult<DocxTableProperties> parse_table_properties(Reader& reader) {
    DocxTableProperties tp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "tblPr")) return tp;
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        if (name == "jc") {
            if (auto v = attr_or_none(ev->tag(), "w:val")) tp.alignment = parse_alignment(*v);
        } else if (name == "tblW") {
            auto w = parse_table_width(ev->tag());
            if (!w) return docx_fail(std::move(w.error()));
            tp.width = *w;
        } else if (name == "tblInd") {
            auto w = parse_table_width(ev->tag());
            if (!w) return docx_fail(std::move(w.error()));
            // Unlike a cell margin, an indent may be negative and is kept so. Percent and auto
            // indents are not stored.
            if (*w && (*w)->width_type == DocxWidthType::Dxa) tp.indent = (*w)->value;
            if (*w && (*w)->width_type == DocxWidthType::Nil) tp.indent = 0;
        } else if (name == "tblStyle") {
            if (auto v = attr_or_none(ev->tag(), "w:val")) tp.style = std::string(*v);
        } else if (name == "tblBorders" && ev->kind == EventKind::Start) {
            auto b = parse_table_borders(reader);
            if (!b) return docx_fail(std::move(b.error()));
            tp.borders = std::move(*b);
            // The borders have been read through their end tag, yet `ev` is still a start event.
            // Going on to skip_if_start would skip more of w:tblPr, so every branch that hands the
            // reader to another parser must continue here.
            continue;
        } else if (name == "tblLook") {
            tp.look = parse_table_look(ev->tag());
        } else if (name == "tblCellMar" && ev->kind == EventKind::Start) {
            auto m = parse_cell_margins(reader);
            if (!m) return docx_fail(std::move(m.error()));
            tp.cell_margins = *m;
            continue;
        }
        // Reached by children read from their tag alone, such as w:jc, and by unknown ones.
        // Passing their content keeps nested elements from being taken for table properties.
        if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
    }
}

namespace {

DocxResult<DocxTableRowProperties> parse_row_properties(Reader& reader) {
    DocxTableRowProperties rp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "trPr")) return rp;
        if (is_start_or_empty(*ev) && ev->local_name() == "tblHeader") rp.is_header = true;
    }
}

} // namespace

DocxResult<DocxTableCellProperties> parse_cell_properties(Reader& reader) {
    DocxTableCellProperties cp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "tcPr")) return cp;
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        const StartTag tag = ev->tag();
        if (name == "gridSpan") {
            if (auto v = attr_or_none(tag, "w:val")) cp.grid_span = parse_u32_decimal(*v);
        } else if (name == "vMerge") {
            auto v = attr(tag, "w:val");
            if (!v) return docx_fail(std::move(v.error()));
            // The bare element has a meaning of its own: without w:val, or with any value but
            // "restart", the cell continues a vertical merge.
            cp.v_merge = *v && **v == "restart" ? DocxVMerge::Restart : DocxVMerge::Continue;
        } else if (name == "tcW") {
            auto w = parse_table_width(tag);
            if (!w) return docx_fail(std::move(w.error()));
            cp.width = *w;
        } else if (name == "shd") {
            DocxShading shd;
            // Pairs with `names` index by index, so both arrays must keep the same order. A
            // missing attribute leaves its field empty, and an error returns before cp.shading is
            // touched.
            std::optional<std::string>* fields[3] = {&shd.fill, &shd.color, &shd.val};
            const std::string_view names[3] = {"w:fill", "w:color", "w:val"};
            for (int i = 0; i < 3; ++i) {
                auto v = attr(tag, names[i]);
                if (!v) return docx_fail(std::move(v.error()));
                if (*v) *fields[i] = std::string(**v);
            }
            cp.shading = std::move(shd);
        } else if (name == "tcBorders" && ev->kind == EventKind::Start) {
            auto b = parse_table_borders(reader);
            if (!b) return docx_fail(std::move(b.error()));
            cp.borders = std::move(*b);
            continue;
        } else if (name == "tcMar" && ev->kind == EventKind::Start) {
            auto m = parse_cell_margins(reader);
            if (!m) return docx_fail(std::move(m.error()));
            cp.margins = *m;
            continue;
        }
        if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
    }
}

namespace {

// `depth` is the nesting level of the table that holds this cell.
DocxResult<DocxTableCell> parse_cell(Reader& reader, size_t depth) {
    DocxTableCell cell;
    // Blocks inside content controls and custom XML are the cell's own.
    core::xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return cell;
        if (ev->kind == EventKind::End) {
            // leave() is asked first, at each end tag that gets here, so that the walk stays in
            // step with the wrappers it entered. Paragraphs, nested tables and skipped elements
            // have already consumed their own end tags. Only an end tag that closes no wrapper can
            // end the cell.
            if (!wrappers.leave() && ev->local_name() == "tc") return cell;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "p") {
            // Collects the blocks of text boxes found while the paragraph is read. They are
            // appended right after the paragraph, so the cell keeps them in document order by
            // anchor paragraph.
            TextBoxSink text_boxes{{}, depth};
            auto p = parse_paragraph(reader, text_boxes);
            if (!p) return docx_fail(std::move(p.error()));
            cell.blocks.emplace_back(std::move(*p));
            for (auto& b : text_boxes.blocks) cell.blocks.push_back(std::move(b));
        } else if (name == "tbl") {
            // Only a table inside a cell adds a level; parse_table checks the new depth before it
            // reads anything.
            auto t = parse_table(reader, depth + 1);
            if (!t) return docx_fail(std::move(t.error()));
            cell.blocks.emplace_back(std::move(*t));
        } else if (name == "tcPr") {
            auto cp = parse_cell_properties(reader);
            if (!cp) return docx_fail(std::move(cp.error()));
            cell.properties = std::move(*cp);
        } else if (!wrappers.enter(name)) {
            // Not a wrapper, so it is skipped whole and no paragraph inside it ends up in the
            // cell. A wrapper is merely entered, and the loop goes on with its children.
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        }
    }
}

DocxResult<DocxTableRow> parse_row(Reader& reader, size_t depth) {
    DocxTableRow row;
    // So are cells inside content controls the row's.
    core::xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return row;
        if (ev->kind == EventKind::End) {
            if (!wrappers.leave() && ev->local_name() == "tr") return row;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "tc") {
            // The depth is passed on unchanged, since rows and cells do not count as levels.
            auto cell = parse_cell(reader, depth);
            if (!cell) return docx_fail(std::move(cell.error()));
            row.cells.push_back(std::move(*cell));
        } else if (name == "trPr") {
            auto rp = parse_row_properties(reader);
            if (!rp) return docx_fail(std::move(rp.error()));
            row.properties = *rp;
        } else if (!wrappers.enter(name)) {
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace

DocxResult<std::optional<DocxTableWidth>> parse_table_width(const StartTag& tag) {
    auto w = attr(tag, "w:w");
    if (!w) return docx_fail(std::move(w.error()));
    auto type = attr(tag, "w:type");
    if (!type) return docx_fail(std::move(type.error()));
    // Without w:w there is no width, whatever w:type says. Both attributes are read before this
    // test, so an error in w:type is reported even then.
    if (!*w) return std::optional<DocxTableWidth>();
    DocxTableWidth width;
    // A number that does not parse counts as 0, not as a missing width.
    width.value = parse_i32(**w).value_or(0);
    // A missing type, or one not compared here, "dxa" included, keeps the default width_type of
    // DocxTableWidth.
    if (*type) {
        if (**type == "pct")
            width.width_type = DocxWidthType::Pct;
        else if (**type == "auto")
            width.width_type = DocxWidthType::Auto;
        else if (**type == "nil")
            width.width_type = DocxWidthType::Nil;
    }
    return std::optional<DocxTableWidth>(width);
}

DocxResult<std::vector<int32_t>> parse_table_grid(Reader& reader) {
    std::vector<int32_t> grid;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "tblGrid")) return grid;
        // A width that does not parse is stored as 0, so the columns after it keep their
        // positions. A w:gridCol without w:w adds no entry.
        if (is_start_or_empty(*ev) && ev->local_name() == "gridCol")
            if (auto v = attr_or_none(ev->tag(), "w:w")) grid.push_back(parse_i32(*v).value_or(0));
    }
}

DocxResult<DocxTable> parse_table(Reader& reader, size_t depth) {
    // A depth equal to kMaxTableNesting still passes; one more fails. The error goes up through
    // the enclosing cells, rows and tables, so the outermost table fails too instead of merely
    // losing the inner one.
    if (depth > kMaxTableNesting)
        return docx_fail(CoreError::limit_exceeded(fmt::format(
            "too deeply nested: tables nested more than {} levels deep", kMaxTableNesting)));
    DocxTable table;
    // And rows inside content controls the table's.
    core::xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return table;
        if (ev->kind == EventKind::End) {
            // Nested tables were read to their end by parse_cell, so a w:tbl end tag seen here,
            // with no wrapper to leave, is this table's own.
            if (!wrappers.leave() && ev->local_name() == "tbl") return table;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "tr") {
            auto row = parse_row(reader, depth);
            if (!row) return docx_fail(std::move(row.error()));
            table.rows.push_back(std::move(*row));
        } else if (name == "tblPr") {
            auto tp = parse_table_properties(reader);
            if (!tp) return docx_fail(std::move(tp.error()));
            table.properties = std::move(*tp);
        } else if (name == "tblGrid") {
            auto grid = parse_table_grid(reader);
            if (!grid) return docx_fail(std::move(grid.error()));
            table.grid = std::move(*grid);
        } else if (!wrappers.enter(name)) {
            // Skipping an unknown element whole also hides rows inside it, which would otherwise
            // be added to this table.
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::docx
