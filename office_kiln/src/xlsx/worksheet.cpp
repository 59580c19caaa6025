/*
 * Turns a worksheet part into a SheetContent in one forward pass. parse_worksheet_content
 * dispatches on element names at whatever depth they stand, while rows go down through read_row to
 * read_cell and on to read_inline_string, each consuming its element through the end tag so that
 * the caller resumes at the next sibling. Cell text is collected first and typed by decide_value
 * once the cell is complete; shared strings stay as indices and hyperlink ids are resolved through
 * the given relationships. Errors travel up unchanged and discard the sheet, whereas input that
 * merely ends early yields what was read so far.
 */
#include "xlsx/worksheet.hpp"

#include <algorithm>
#include <cmath>

#include "core/xml.hpp"
#include "xlsx/cell.hpp"
#include "xlsx/page_setup.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/workbook.hpp"
#include "xlsx/xml_attrs.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// Cell values and inline strings keep their blanks, so text is not trimmed.
xml::ReaderConfig sheet_reader_settings() {
    // Starts from the common office settings, so only the trimming differs from them.
    xml::ReaderConfig c = xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// The r and s attributes of a c tag into the cell, and its t attribute when asked for.
CoreResult<void> read_cell_attrs(const xml::StartTag& tag, SheetCell& cell,
                                 std::optional<std::string_view>* type) {
    auto r = xml::get_attr(tag, "r");
    if (!r) return core_fail(std::move(r.error()));
    // A reference that does not parse is no error: has_ref stays false, and the sheet layout then
    // puts the cell right after the one before it.
    if (*r)
        if (auto ref = parse_cell_ref(**r)) {
            cell.col = ref->col;
            cell.row = ref->row;
            cell.has_ref = true;
        }
    auto s = xml::get_attr(tag, "s");
    if (!s) return core_fail(std::move(s.error()));
    // An unreadable style number leaves the cell without a style instead of failing the sheet.
    if (*s) cell.style_index = parse_plain_u32(**s);
    // A null `type` means the caller has no use for it, as with a self-closed cell, which has no
    // value to interpret.
    if (type) {
        auto t = xml::get_attr(tag, "t");
        if (!t) return core_fail(std::move(t.error()));
        *type = *t;
    }
    return {};
}

// The text of a rich run inside an inline string (its last t element) and its look.
CoreResult<RichTextRun> read_inline_run(xml::Reader& reader) {
    // Reads up to the run's end tag. A second t replaces the text of the first; it is not
    // appended.
    RichTextRun run;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return run;
        if (ev->kind == EventKind::End && ev->local_name() == "r") return run;
        // A self-closed rPr has no children for read_run_properties to read, so its flags are set
        // here.
        if (ev->kind == EventKind::Empty && ev->local_name() == "rPr")
            run.bold = run.italic = run.strike = false;
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == "t") {
            auto t = xml::read_element_text(reader);
            if (!t) return core_fail(std::move(t.error()));
            run.text = std::move(*t);
        } else if (ev->local_name() == "rPr") {
            if (auto r = read_run_properties(reader, run); !r)
                return core_fail(std::move(r.error()));
        } else if (auto s = xml::skip_element(reader); !s) {
            return core_fail(std::move(s.error()));
        }
    }
}

// The runs' texts joined in order always give `text`: both grow together, and only empty loose
// text adds no run. For a t of "ab" followed by an r holding "cd", text is "abcd" and the runs are
// "ab" and "cd".
struct InlineString {
    std::string text;
    std::vector<RichTextRun> runs;
};

// An inline string: its t texts, and the texts of its rich runs, in order, wherever they are
// wrapped, with the runs themselves. Phonetic runs are skipped.
CoreResult<InlineString> read_inline_string(xml::Reader& reader) {
    InlineString out;
    // Texts and runs inside elements this reader does not know are the string's own.
    xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return out;
        if (ev->kind == EventKind::End) {
            // End tags of entered wrappers are taken by leave first; only an end tag it does not
            // claim can close the string. The helpers below consume the end tags of t, r and
            // skipped elements, so those do not upset this count.
            if (!wrappers.leave() && ev->local_name() == "is") return out;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "t") {
            auto t = xml::read_element_text(reader);
            if (!t) return core_fail(std::move(t.error()));
            // Text beside the runs is a run of the cell's own look.
            if (!t->empty()) {
                out.runs.emplace_back();
                out.runs.back().text = *t;
            }
            out.text += *t;
        } else if (name == "r") {
            auto run = read_inline_run(reader);
            if (!run) return core_fail(std::move(run.error()));
            out.text += run->text;
            out.runs.push_back(std::move(*run));
        } else if (name == "rPh" || name == "phoneticPr" || !wrappers.enter(name)) {
            // Phonetic guides read the string aloud; they are not part of it.
            if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
        }
    }
}

// Whether any run looks other than its cell: runs that all lack properties print as the plain
// text does.
bool any_run_look(const std::vector<RichTextRun>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](const RichTextRun& r) {
        return r.bold || r.italic || r.size || r.color || r.font_name || r.strike || r.underline;
    });
}

// Combines the t attribute with the collected text; an absent `text` means that no v or is element
// with content was seen. Without a type, or with one not listed here, the text is a number if it
// parses as one and text otherwise: "1.5" becomes a number, "abc" stays text.
CellValue decide_value(std::optional<std::string_view> type, std::optional<std::string>&& text) {
    const std::string_view t = type.value_or("");
    if (t == "s") {
        if (!text) return CellValue::empty();
        auto lead = parse_leading_u32(*text);
        // The digits must cover the whole text. "12" gives shared string 12, while "12x" has 2
        // leading digits in 3 characters and leaves the cell empty.
        if (lead && lead->digits == text->size()) return CellValue::of_shared_string(lead->value);
        return CellValue::empty();
    }
    if (t == "b") {
        if (text && (*text == "1" || *text == "true")) return CellValue::of_bool(true);
        if (text && (*text == "0" || *text == "false")) return CellValue::of_bool(false);
        return CellValue::empty();
    }
    // An error cell stays an error even without a text; its code is then the empty string.
    if (t == "e") return CellValue::of_error(text ? std::move(*text) : std::string());
    if (!text) return CellValue::empty();
    if (t == "str" || t == "inlineStr") return CellValue::of_text(std::move(*text));
    if (auto n = parse_f64(*text)) return CellValue::of_number(*n);
    return CellValue::of_text(std::move(*text));
}

// The children of a c element after its start tag, up to its end tag.
CoreResult<SheetCell> read_cell(xml::Reader& reader, const xml::StartTag& tag) {
    SheetCell cell;
    // Held until the end tag, since the type can only be applied once the text from the children
    // is known.
    std::optional<std::string_view> type;
    if (auto r = read_cell_attrs(tag, cell, &type); !r) return core_fail(std::move(r.error()));
    // Shared by v and is, so the later of the two wins. It stays absent, which differs from an
    // empty string, until one of them is read.
    std::optional<std::string> value;
    for (bool open = true; open;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: open = false; break;
        case EventKind::End:
            if (ev->local_name() == "c") open = false;
            break;
        case EventKind::Empty:
            // A self-closed f drops the formula an earlier f may have set. A self-closed v is
            // passed over, so the value stays absent, whereas a v with separate start and end tags
            // and nothing between gives an empty string.
            if (ev->local_name() == "f") cell.formula.reset();
            break;
        case EventKind::Start: {
            const std::string_view name = ev->local_name();
            CoreResult<std::string> text;
            if (name == "v" || name == "f") {
                text = xml::read_element_text(reader);
            } else if (name == "is") {
                auto inline_string = read_inline_string(reader);
                if (!inline_string) return core_fail(std::move(inline_string.error()));
                // Runs are kept only if one of them has a look of its own; otherwise the plain
                // text already says everything and the cell carries no run list.
                if (any_run_look(inline_string->runs))
                    cell.runs = std::make_shared<const std::vector<RichTextRun>>(
                        std::move(inline_string->runs));
                // Inline text goes through the same typing as v. Only t="inlineStr" or "str"
                // guarantees text: an is holding "12" in a cell without a type becomes the number
                // 12.
                text = std::move(inline_string->text);
            } else if (auto s = xml::skip_element(reader); !s)
                return core_fail(std::move(s.error()));
            else
                break;
            // Reached only for v, f and is; another child has been skipped and has left the
            // switch, so it cannot overwrite the value.
            if (!text) return core_fail(std::move(text.error()));
            if (name == "f")
                cell.formula = std::move(*text);
            else
                value = std::move(*text);
            break;
        }
        default: break;
        }
    }
    // Also runs when the input ended inside the cell, on whatever was collected until then.
    cell.value = decide_value(type, std::move(value));
    return cell;
}

// The row's own height and hidden flag. A height the sheet does not mark as set by hand is
// the spreadsheet's fit to its own fonts.
CoreResult<void> read_row_height(const xml::StartTag& tag, SheetRow& row) {
    auto custom = xml::get_attr(tag, "customHeight");
    if (!custom) return core_fail(std::move(custom.error()));
    auto hidden = xml::get_attr(tag, "hidden");
    if (!hidden) return core_fail(std::move(hidden.error()));
    // Set before the height is looked at, because the early return below for a missing or unusable
    // height must not lose the flag.
    row.hidden = *hidden && parse_bool_attr(**hidden);
    auto height = get_attr_f64(tag, "ht");
    if (!height) return core_fail(std::move(height.error()));
    // The finite test is needed for NaN, which is not below 0 and would otherwise pass. Infinity
    // is refused too, not cut to the maximum.
    if (!*height || !std::isfinite(**height) || **height < 0) return {};
    // 409 points is the tallest row a spreadsheet allows.
    const double points = std::min(**height, 409.0);
    // Just one of the two fields is set. With ht="500" and customHeight="1", custom_height becomes
    // 409 and fitted_height stays unset; without customHeight it is the other way round.
    if (*custom && parse_bool_attr(**custom))
        row.custom_height = points;
    else
        row.fitted_height = points;
    return {};
}

// The manual breaks of a rowBreaks or colBreaks element, ascending and without repeats.
CoreResult<std::vector<uint32_t>> read_breaks(xml::Reader& reader) {
    // More breaks than a sheet has rows are not kept.
    constexpr size_t kMaxBreaks = 1048576;
    std::vector<uint32_t> out;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        // The end tag's name is not checked. This relies on children being consumed together with
        // their own end tags.
        if (ev->kind == EventKind::Eof || ev->kind == EventKind::End) break;
        // An unknown child is skipped whole here and then passed over by the name test that
        // follows.
        if (ev->kind == EventKind::Start && ev->local_name() != "brk")
            if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
        if (ev->local_name() != "brk" || out.size() >= kMaxBreaks) continue;
        auto id = xml::get_attr(ev->tag(), "id");
        if (!id) return core_fail(std::move(id.error()));
        // An id that is missing, zero or not a plain number adds no break, and the reading goes
        // on.
        if (*id)
            if (auto n = parse_plain_u32(**id); n && *n > 0) out.push_back(*n);
        if (ev->kind == EventKind::Start)
            if (auto s = xml::skip_element(reader); !s) return core_fail(std::move(s.error()));
    }
    // Sorting must come first, as unique only removes neighbours that are equal: 7, 3, 7 becomes
    // 3, 7, 7 and then 3, 7.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// `scratch` collects the row's cells so that each row allocates its list once, at its size.
CoreResult<SheetRow> read_row(xml::Reader& reader, const xml::StartTag& tag,
                              std::vector<SheetCell>& scratch) {
    SheetRow row;
    // The buffer still holds the moved-from cells of the row before; clearing drops them but keeps
    // the capacity.
    scratch.clear();
    // Both normal ends of the row go through here. The cells are moved out of `scratch`, which
    // must be cleared before its next use.
    auto finish = [&]() -> CoreResult<SheetRow> {
        row.cells.assign(std::make_move_iterator(scratch.begin()),
                         std::make_move_iterator(scratch.end()));
        // The row is captured by reference, so without the explicit move it would be copied with
        // all its cells.
        return std::move(row);
    };
    auto r = xml::get_attr(tag, "r");
    if (!r) return core_fail(std::move(r.error()));
    // The fallback is the fixed number 1, not a count from the row before, so callers cannot take
    // row numbers to be unique or ascending.
    row.row_number = *r ? parse_plain_u32(**r).value_or(1) : 1;
    if (auto a = read_row_height(tag, row); !a) return core_fail(std::move(a.error()));
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return finish();
        if (ev->kind == EventKind::End && ev->local_name() == "row") return finish();
        // A self-closed cell has no value but may carry a reference and a style, so it is kept and
        // takes its place in the row.
        if (ev->kind == EventKind::Empty && ev->local_name() == "c") {
            SheetCell cell;
            if (auto a = read_cell_attrs(ev->tag(), cell, nullptr); !a)
                return core_fail(std::move(a.error()));
            scratch.push_back(std::move(cell));
        } else if (ev->kind == EventKind::Start) {
            if (ev->local_name() == "c") {
                auto cell = read_cell(reader, ev->tag());
                if (!cell) return core_fail(std::move(cell.error()));
                scratch.push_back(std::move(*cell));
            } else if (auto s = xml::skip_element(reader); !s) {
                return core_fail(std::move(s.error()));
            }
        }
    }
}

// Where a header or footer element's code goes; none for any other element.
std::optional<std::string>* band_code(SheetBands& bands, std::string_view name) {
    // The pointer leads into `bands` and is valid only as long as that object. Null tells the
    // caller that the element is not a header or footer.
    if (name == "oddHeader") return &bands.odd_header;
    if (name == "oddFooter") return &bands.odd_footer;
    if (name == "firstHeader") return &bands.first_header;
    if (name == "firstFooter") return &bands.first_footer;
    if (name == "evenHeader") return &bands.even_header;
    if (name == "evenFooter") return &bands.even_footer;
    return nullptr;
}

} // namespace

// Attributes are all read and decoded before anything is decided, so a malformed one is an error
// even on a link that would have been dropped.
CoreResult<std::optional<SheetHyperlink>> read_hyperlink(const xml::StartTag& tag,
                                                         const core::Relationships& rels) {
    auto ref = decoded_attr(tag, "ref");
    if (!ref) return core_fail(std::move(ref.error()));
    auto tooltip = decoded_attr(tag, "tooltip");
    if (!tooltip) return core_fail(std::move(tooltip.error()));
    auto rid = xml::get_attr(tag, "r:id");
    if (!rid) return core_fail(std::move(rid.error()));
    auto location = decoded_attr(tag, "location");
    if (!location) return core_fail(std::move(location.error()));
    if (!*ref) return std::optional<SheetHyperlink>();
    SheetHyperlink link;
    link.cell_ref = std::move(**ref);
    link.tooltip = std::move(*tooltip);
    // r:id wins over location, and an id that cannot be resolved does not fall back to it: with
    // r:id="rId9" unknown and location="Sheet2!B1" the link is dropped. With a known id the
    // location is not kept.
    if (*rid) {
        const core::Relationship* rel = rels.get(**rid);
        if (!rel) return std::optional<SheetHyperlink>();
        link.target = HyperlinkTarget{HyperlinkTarget::Kind::Url, rel->target};
    } else if (*location) {
        link.target = HyperlinkTarget{HyperlinkTarget::Kind::Location, std::move(**location)};
    } else {
        return std::optional<SheetHyperlink>();
    }
    return std::optional<SheetHyperlink>(std::move(link));
}

// Unknown elements are not skipped but walked into, which is how the rows inside sheetData or the
// links inside their list are reached. When a single setting such as the dimension appears twice,
// the later one counts.
CoreResult<SheetContent> parse_worksheet_content(std::string_view text,
                                                 const core::Relationships& rels) {
    xml::Reader reader(text, sheet_reader_settings());
    SheetContent sheet;
    // Margins and paper come from different elements, either of which may be missing, so they wait
    // here until the end of the part.
    std::optional<PageMargins> margins;
    std::optional<PaperSize> paper;
    // One buffer for all rows, so its capacity grows to the longest row and is then reused.
    std::vector<SheetCell> scratch;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) break;
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        const std::string_view name = ev->local_name();
        const xml::StartTag tag = ev->tag();
        // A self-closed list has no breaks; read_breaks would go on into the elements after it.
        if ((name == "rowBreaks" || name == "colBreaks") && ev->kind == EventKind::Start) {
            auto breaks = read_breaks(reader);
            if (!breaks) return core_fail(std::move(breaks.error()));
            (name == "rowBreaks" ? sheet.row_breaks : sheet.column_breaks) = std::move(*breaks);
        } else if (name == "row") {
            // Nothing is recorded for a self-closed row. read_row must not be called for it, as it
            // would take the following rows' events while looking for an end tag.
            if (ev->kind == EventKind::Empty) continue;
            auto row = read_row(reader, tag, scratch);
            if (!row) return core_fail(std::move(row.error()));
            sheet.rows.push_back(std::move(*row));
        } else if (name == "dimension") {
            auto ref = decoded_attr(tag, "ref");
            if (!ref) return core_fail(std::move(ref.error()));
            sheet.dimension = std::move(*ref);
        } else if (name == "mergeCell") {
            auto ref = decoded_attr(tag, "ref");
            if (!ref) return core_fail(std::move(ref.error()));
            if (*ref) sheet.merged_ranges.push_back(std::move(**ref));
        } else if (name == "hyperlink") {
            auto link = read_hyperlink(tag, rels);
            if (!link) return core_fail(std::move(link.error()));
            if (*link) sheet.hyperlinks.push_back(std::move(**link));
        } else if (name == "pageMargins") {
            auto m = read_page_margins(tag);
            if (!m) return core_fail(std::move(m.error()));
            margins = *m;
        } else if (name == "pageSetup") {
            auto p = read_page_setup(tag);
            if (!p) return core_fail(std::move(p.error()));
            // The same tag feeds two results: the paper for the combined page set-up, and the
            // print options written straight into the sheet.
            paper = *p;
            if (auto r = read_print_setup(tag, sheet.print); !r)
                return core_fail(std::move(r.error()));
        } else if (name == "col") {
            auto c = read_column_format(tag);
            if (!c) return core_fail(std::move(c.error()));
            if (*c) sheet.columns.push_back(**c);
        } else if (name == "sheetFormatPr") {
            // Widths count only above 0 and up to 255: 12.5 is stored, while 0 or 300 leaves the
            // field as it was.
            for (auto [attr, field] : {std::pair{"defaultColWidth", &sheet.default_column_width},
                                       {"baseColWidth", &sheet.base_column_width}}) {
                auto v = get_attr_f64(tag, attr);
                if (!v) return core_fail(std::move(v.error()));
                if (*v && **v > 0 && **v <= 255) *field = **v;
            }
            auto height = get_attr_f64(tag, "defaultRowHeight");
            if (!height) return core_fail(std::move(height.error()));
            // The tallest row a spreadsheet allows is 409 points.
            if (*height && **height > 0 && **height <= 409) sheet.default_row_height = **height;
        } else if (name == "pageSetUpPr" || name == "headerFooter" || name == "printOptions") {
            // Three elements share one table of flags, each attribute name mapping to one field.
            // An absent attribute leaves its field alone, so one element does not reset what
            // another has set. headerFooter is not skipped, since its header and footer children
            // must still arrive as events of their own.
            for (auto [attr, field] : {std::pair{"fitToPage", &sheet.print.fit_to_page},
                                       {"gridLines", &sheet.print.gridlines},
                                       {"headings", &sheet.print.headings},
                                       {"horizontalCentered", &sheet.print.centered_across},
                                       {"verticalCentered", &sheet.print.centered_down},
                                       {"differentFirst", &sheet.bands.different_first},
                                       {"differentOddEven", &sheet.bands.different_odd_even}}) {
                auto v = xml::get_attr(tag, attr);
                if (!v) return core_fail(std::move(v.error()));
                if (*v) *field = parse_bool_attr(**v);
            }
        } else if (auto* band = band_code(sheet.bands, name);
                   band && ev->kind == EventKind::Start) {
            // Only an element with a start tag has a code to read; a self-closed one leaves its
            // band unset.
            auto text = xml::read_element_text(reader);
            if (!text) return core_fail(std::move(text.error()));
            *band = std::move(*text);
        }
    }
    // Done after the loop, so the order of the two elements in the part does not matter.
    sheet.page_setup = combine_page_setup(margins, paper);
    return sheet;
}

// The name comes from the caller, as the sheet list in the workbook part holds it. The content is
// shared and constant, so copying a Worksheet does not copy its cells.
CoreResult<Worksheet> parse_worksheet_xml(std::string_view text, std::string name,
                                          const core::Relationships& rels) {
    auto content = parse_worksheet_content(text, rels);
    if (!content) return core_fail(std::move(content.error()));
    return Worksheet{std::move(name), std::make_shared<const SheetContent>(std::move(*content))};
}

} // namespace office_kiln::xlsx
