#include "convert_xlsx.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "core/fill_color.hpp"
#include "core/hex_digit.hpp"
#include "core/part_name.hpp"

namespace office_kiln {

namespace {

using namespace office_kiln::xlsx;

// Empty cells that the gaps between a sheet's values may add to its table beyond a few per
// stored cell: each costs a table cell of the IR, so a few values far apart cannot make a huge
// table.
constexpr uint64_t kMaxGapCells = uint64_t{1} << 16;

// The column of each cell of each row: where its reference puts it, so that a value stays
// under its heading across gaps, or in stored order when the gaps would cost too much.
// With `lead_column` left of the first used column, the table starts there instead, with
// empty cells before each row's own, where they cost no more than the gaps may.
SheetLayout cell_columns(const Worksheet& sheet, std::optional<uint32_t> lead_column) {
    SheetLayout layout = layout_sheet(sheet.rows());
    uint64_t cells = 0, slots = 0, filled_rows = 0;
    for (const auto& cols : layout.columns) {
        cells += cols.size();
        if (cols.empty()) continue;
        slots += uint64_t{cols.back()} + 1;
        ++filled_rows;
    }
    if (slots - cells > kMaxGapCells + 4 * cells) {
        for (auto& cols : layout.columns)
            for (size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<uint32_t>(i);
        layout.origin.reset();
    } else if (layout.origin && lead_column && *lead_column < *layout.origin) {
        const uint32_t shift = *layout.origin - *lead_column;
        if (slots + shift * filled_rows - cells <= kMaxGapCells + 4 * cells) {
            for (auto& cols : layout.columns)
                for (uint32_t& c : cols) c += shift;
            layout.width += shift;
            layout.origin = *lead_column;
        }
    }
    return layout;
}

// The first cell a sheet's charts are anchored to, column and row taken apart: without a print
// area the sheet prints from there where that lies left of or above its first used cell, so
// that such a chart prints at its cell. A print area names the printed range itself.
struct SheetLead {
    std::optional<uint32_t> column, row;
};

SheetLead sheet_lead(const Worksheet& sheet, bool has_print_area) {
    SheetLead lead;
    if (has_print_area) return lead;
    for (const SheetChart& sc : sheet.charts()) {
        if (!sc.anchor.from) continue;
        lead.column = std::min(lead.column.value_or(UINT32_MAX), sc.anchor.from->column);
        lead.row = std::min(lead.row.value_or(UINT32_MAX), sc.anchor.from->row);
    }
    return lead;
}

// Where a sheet's cells go: the cell its charts lead from and the table column of each cell.
// Worked out once a sheet, for its cells and for the frames of its charts.
struct SheetPlacing {
    SheetLead lead;
    SheetLayout layout;
};

SheetPlacing sheet_placing(const Worksheet& sheet, bool has_print_area) {
    SheetPlacing p;
    p.lead = sheet_lead(sheet, has_print_area);
    p.layout = cell_columns(sheet, p.lead.column);
    return p;
}

// The sheet's first printed row, zero-based: its first stored row, or the lead row above it
// where the blank rows between are not too many to print.
uint32_t sheet_first_row(const Worksheet& sheet, const SheetLead& lead) {
    const uint32_t first = sheet.rows().empty() || sheet.rows().front().row_number == 0
                               ? 0
                               : sheet.rows().front().row_number - 1;
    if (lead.row && *lead.row < first && first - *lead.row <= kMaxGapCells) return *lead.row;
    return first;
}

// The display texts of one row's cells, trailing empty texts left out: each in its column of
// `cols`, or in stored order without it.
void row_texts(const XlsxDocument& doc, const SheetRow& row, const std::vector<uint32_t>* cols,
               const DateStyleSet& dates, std::vector<std::string>& texts) {
    texts.clear();
    const size_t n = cols ? std::min(cols->size(), row.cells.size()) : row.cells.size();
    texts.resize(!cols ? n : n == 0 ? 0 : size_t{(*cols)[n - 1]} + 1);
    for (size_t i = 0; i < n; ++i)
        doc.write_cell_shown_text(row.cells[i], texts[cols ? (*cols)[i] : i], dates);
    while (!texts.empty() && texts.back().empty()) texts.pop_back();
}

// Whether the sheet reads like running text: at least three rows with text, four in five of
// them with one filled cell. One row at a time, so that no sheet-sized grid of texts is built.
bool is_prose(const XlsxDocument& doc, const Worksheet& sheet, const DateStyleSet& dates) {
    uint64_t non_empty = 0, single = 0;
    std::string text;
    for (const SheetRow& row : sheet.rows()) {
        size_t filled = 0;
        for (const SheetCell& c : row.cells) {
            text.clear();
            doc.write_cell_shown_text(c, text, dates);
            if (!text.empty()) ++filled;
        }
        if (filled == 0) continue;
        ++non_empty;
        if (filled == 1) ++single;
    }
    return non_empty >= 3 && single * 100 >= non_empty * 80;
}

IrParagraph text_paragraph(std::string text) {
    IrParagraph p;
    if (!text.empty()) p.content.push_back(inline_text(TextRun::plain(std::move(text))));
    return p;
}

std::optional<ImageFormat> image_format(std::string_view ext) {
    if (ext == "png") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "bmp") return ImageFormat::Bmp;
    if (ext == "emf") return ImageFormat::Emf;
    if (ext == "wmf") return ImageFormat::Wmf;
    return std::nullopt;
}

uint64_t non_negative(int64_t v) {
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

IrTextBox page_box(int64_t x, int64_t y, uint64_t cx, uint64_t cy) {
    IrTextBox box;
    box.width_emu = cx;
    box.height_emu = cy;
    box.x_emu = x;
    box.y_emu = y;
    return box;
}

} // namespace

std::optional<RgbColor> parse_text_box_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    const auto c = core::lenient_hex_color(text);
    if (!c) return std::nullopt;
    return RgbColor{c->r, c->g, c->b};
}

uint32_t points_to_half_points(double points) {
    const double v = std::round(points * 2.0);
    if (!(v > 0)) return 0; // negative and NaN
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

std::optional<office_kiln::BorderSide> sheet_border_side(std::string_view line,
                                                         std::optional<RgbColor> color) {
    struct Kind {
        std::string_view name;
        BorderLineStyle style;
        uint32_t eighths; // the line's width in eighths of a point
    };
    static constexpr std::array<Kind, 13> kinds{{
        {"hair", BorderLineStyle::Single, 2},
        {"thin", BorderLineStyle::Single, 6},
        {"medium", BorderLineStyle::Single, 14},
        {"thick", BorderLineStyle::Thick, 20},
        {"double", BorderLineStyle::Double, 12},
        {"dotted", BorderLineStyle::Dotted, 6},
        {"dashed", BorderLineStyle::Dashed, 6},
        {"dashDot", BorderLineStyle::Dashed, 6},
        {"dashDotDot", BorderLineStyle::Dashed, 6},
        {"slantDashDot", BorderLineStyle::Dashed, 14},
        {"mediumDashed", BorderLineStyle::Dashed, 14},
        {"mediumDashDot", BorderLineStyle::Dashed, 14},
        {"mediumDashDotDot", BorderLineStyle::Dashed, 14},
    }};
    for (const Kind& k : kinds)
        if (k.name == line) {
            office_kiln::BorderSide out;
            out.style = k.style;
            out.size = k.eighths;
            out.color = color;
            return out;
        }
    return std::nullopt;
}

// The cell's text as its one run holds it.
std::string cell_run_text(const IrTableCell& cell) {
    std::string text;
    for (const Element& e : cell.content)
        if (const auto* p = e.get<IrParagraph>())
            for (const InlineContent& item : p->content)
                if (const auto* run = std::get_if<TextRun>(&item.value)) text += run->text;
    return text;
}

namespace {

// A theme colour's tint as a spreadsheet applies it to the colour's luminance: towards black
// by the share of a negative tint, towards white by that of a positive one.
core::Rgb apply_sheet_tint(core::Rgb c, double tint) {
    using Kind = core::ColorModifier::Kind;
    tint = std::clamp(tint, -1.0, 1.0);
    std::vector<core::ColorModifier> mods;
    if (tint < 0) {
        mods.push_back({Kind::LumMod, static_cast<int32_t>(std::lround((1 + tint) * 100000))});
    } else if (tint > 0) {
        mods.push_back({Kind::LumMod, static_cast<int32_t>(std::lround((1 - tint) * 100000))});
        mods.push_back({Kind::LumOff, static_cast<int32_t>(std::lround(tint * 100000))});
    }
    return core::apply_color_modifiers(c, mods);
}

std::optional<RgbColor> rgb_of(const std::optional<OfficeColor>& c,
                               const core::ThemeColorScheme* scheme) {
    if (!c) return std::nullopt;
    if (const auto* v = std::get_if<core::Rgb>(&c->value)) return RgbColor{v->r, v->g, v->b};
    if (const auto* t = std::get_if<OfficeColor::ThemeColor>(&c->value); t && scheme) {
        const auto it = scheme->colors.find(t->slot);
        if (it == scheme->colors.end()) return std::nullopt;
        const core::Rgb v = apply_sheet_tint(it->second, t->tint.value_or(0));
        return RgbColor{v.r, v.g, v.b};
    }
    return std::nullopt; // automatic colours, and theme ones without a theme, keep the default
}

std::optional<office_kiln::BorderSide> border_side(const std::optional<xlsx::BorderSide>& side,
                                                   const core::ThemeColorScheme* scheme) {
    if (!side) return std::nullopt;
    return sheet_border_side(side->style, rgb_of(side->color, scheme));
}

// A cell's border as its format gives it; nothing when it draws no edge.
OptBox<TableBorders> cell_border(const xlsx::XlsxBorder& border,
                                 const core::ThemeColorScheme* scheme) {
    TableBorders out;
    out.left = border_side(border.left, scheme);
    out.right = border_side(border.right, scheme);
    out.top = border_side(border.top, scheme);
    out.bottom = border_side(border.bottom, scheme);
    if (!out.left && !out.right && !out.top && !out.bottom) return {};
    return OptBox<TableBorders>(std::move(out));
}

// Whether the cell's format prints something without a value: a solid fill or a border edge.
bool format_shows(const XlsxDocument& doc, const SheetCell& cell) {
    if (!doc.styles || !cell.style_index || *cell.style_index >= doc.styles->cell_xfs.size())
        return false;
    const StyleSheet& styles = *doc.styles;
    const CellXf& xf = styles.cell_xfs[*cell.style_index];
    if (xf.fill_id && *xf.fill_id < styles.fills.size() &&
        styles.fills[*xf.fill_id].pattern_type == "solid")
        return true;
    if (!xf.border_id || *xf.border_id >= styles.borders.size()) return false;
    const XlsxBorder& b = styles.borders[*xf.border_id];
    for (const auto* side : {&b.left, &b.right, &b.top, &b.bottom})
        if (*side && sheet_border_side((*side)->style, std::nullopt)) return true;
    return false;
}

// How the cell's format shows it: the font's weight, slant and colour on its text, a solid
// fill behind it, numbers against the right edge as a spreadsheet sets them. Theme colours
// come from `scheme` when the workbook has one.
void style_cell(const XlsxDocument& doc, const SheetCell& source,
                const core::ThemeColorScheme* scheme, IrTableCell& cell) {
    if (source.value.kind == CellValue::Kind::Number) {
        cell.text_align = Alignment::Right;
        cell.sheet_number = true;
    }
    if (!doc.styles || !source.style_index || *source.style_index >= doc.styles->cell_xfs.size())
        return;
    const CellXf& xf = doc.styles->cell_xfs[*source.style_index];
    // A placement the format gives goes on the cell and on its text, so that a number set by
    // hand stays apart from one against the right edge by default.
    const std::optional<Alignment> across =
        xf.horizontal == "center" || xf.horizontal == "centerContinuous"
            ? std::optional(Alignment::Center)
        : xf.horizontal == "left"  ? std::optional(Alignment::Left)
        : xf.horizontal == "right" ? std::optional(Alignment::Right)
                                   : std::nullopt;
    if (across) {
        cell.text_align = across;
        for (Element& e : cell.content)
            if (auto* p = e.get<IrParagraph>()) p->alignment = across;
    }
    if (xf.right_to_left) {
        // Text read right to left starts at the right unless its format places it; left and
        // right keep naming the cell's sides.
        if (!across) cell.text_align = Alignment::Right;
        for (Element& e : cell.content)
            if (auto* p = e.get<IrParagraph>()) {
                p->right_to_left = true;
                if (!across) p->alignment = Alignment::Right;
            }
    }
    cell.wrap_text = xf.wrap_text;
    if (xf.vertical == "top")
        cell.vertical_align = CellVerticalAlign::Top;
    else if (xf.vertical == "center")
        cell.vertical_align = CellVerticalAlign::Center;
    if (xf.fill_id && *xf.fill_id < doc.styles->fills.size()) {
        const XlsxFill& fill = doc.styles->fills[*xf.fill_id];
        if (fill.pattern_type == "solid") cell.background_color = rgb_of(fill.fg_color, scheme);
    }
    if (xf.border_id && *xf.border_id < doc.styles->borders.size())
        cell.border = cell_border(doc.styles->borders[*xf.border_id], scheme);
    if (!xf.font_id || *xf.font_id >= doc.styles->fonts.size()) return;
    const XlsxFont& font = doc.styles->fonts[*xf.font_id];
    for (Element& e : cell.content)
        if (auto* p = e.get<IrParagraph>())
            for (InlineContent& item : p->content)
                if (auto* run = std::get_if<TextRun>(&item.value)) {
                    run->bold = font.bold;
                    run->italic = font.italic;
                    run->color = rgb_of(font.color, scheme);
                }
}

// The cell's one run, whose look is the cell's; a plain run for a cell without text.
TextRun cell_run(const IrTableCell& cell) {
    for (const Element& e : cell.content)
        if (const auto* p = e.get<IrParagraph>())
            for (const InlineContent& item : p->content)
                if (const auto* run = std::get_if<TextRun>(&item.value)) return *run;
    return TextRun{};
}

// The line a font's underline ("single", "double", "singleAccounting", ...) draws; none for
// "none" and for a font without one.
std::optional<UnderlineStyle> underline_style(const std::optional<std::string>& u) {
    if (!u || *u == "none") return std::nullopt;
    return u->starts_with("double") ? UnderlineStyle::Double : UnderlineStyle::Single;
}

// The runs of the cell's rich text: a shared string's or an inline string's; none for a cell
// without them.
const std::vector<RichTextRun>* rich_runs(const XlsxDocument& doc, const SheetCell& source) {
    if (source.value.kind == CellValue::Kind::SharedString &&
        source.value.shared_string < doc.shared_strings.size())
        if (const auto& runs = doc.shared_strings[source.value.shared_string].runs) return &*runs;
    if (source.value.kind == CellValue::Kind::Text && source.runs) return source.runs.get();
    return nullptr;
}

// What the cell prints beyond its one run: the face and size of its font where they are not the
// workbook's default font's, and the runs of its rich text (or its whole text where its font
// underlines or strikes it through), each run in its own look, what a run leaves unset coming
// from the cell's font.
void sheet_cell_text(const XlsxDocument& doc, const SheetCell& source,
                     const core::ThemeColorScheme* scheme, IrTableCell& cell) {
    const XlsxFont* font = nullptr;
    if (doc.styles && source.style_index && *source.style_index < doc.styles->cell_xfs.size())
        if (const CellXf& xf = doc.styles->cell_xfs[*source.style_index];
            xf.font_id && *xf.font_id < doc.styles->fonts.size())
            font = &doc.styles->fonts[*xf.font_id];
    const XlsxFont* base =
        doc.styles && !doc.styles->fonts.empty() ? &doc.styles->fonts.front() : nullptr;
    auto printable = [](const std::optional<double>& points) {
        return points && *points >= 1 && *points <= 409;
    };
    // Face names are compared as a spreadsheet matches them, whatever their letters' case.
    auto same_face = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a && b && core::ascii_iequals(*a, *b);
    };
    SheetCellText out;
    if (font && base && font->name && !font->name->empty() && !same_face(font->name, base->name))
        out.font_name = *font->name;
    if (font && base && printable(font->size) && font->size != base->size)
        out.font_size_half_pt = points_to_half_points(*font->size);
    const std::string text = cell_run_text(cell);
    auto underlined = [](const std::optional<std::string>& u) { return u && *u != "none"; };
    const XlsxFont plain;
    const XlsxFont& own = font ? *font : plain;
    const std::vector<RichTextRun>* runs = rich_runs(doc, source);
    std::string joined;
    if (runs)
        for (const RichTextRun& r : *runs) joined += r.text;
    if (runs && joined == text) {
        for (const RichTextRun& r : *runs) {
            if (r.text.empty()) continue;
            TextRun run = TextRun::plain(r.text);
            run.bold = r.bold.value_or(own.bold);
            run.italic = r.italic.value_or(own.italic);
            run.strikethrough = r.strike.value_or(own.strike);
            run.underline = underline_style(r.underline ? r.underline : own.underline);
            // A run names a face and a size only where they are not the cell's.
            if (printable(r.size) && r.size != (printable(own.size) ? own.size
                                                : base              ? base->size
                                                                    : std::nullopt))
                run.font_size_half_pt = points_to_half_points(*r.size);
            run.color = rgb_of(r.color ? r.color : own.color, scheme);
            if (r.font_name && !same_face(r.font_name, own.name ? own.name
                                                       : base   ? base->name
                                                                : std::nullopt))
                run.font_name = *r.font_name;
            out.runs.push_back(std::move(run));
        }
    } else if (!text.empty() && (own.strike || underlined(own.underline))) {
        TextRun run = TextRun::plain(text);
        run.bold = own.bold;
        run.italic = own.italic;
        run.strikethrough = own.strike;
        run.underline = underline_style(own.underline);
        run.color = rgb_of(own.color, scheme);
        out.runs.push_back(std::move(run));
    }
    settle_sheet_runs(out.runs, cell);
    if (out.font_name || out.font_size_half_pt || !out.runs.empty())
        cell.sheet_text = std::move(out);
}

// A cell of a sheet that reads as running text, as a paragraph's runs: its shown text in its
// font (the workbook's default font where its format names none) with that font's face, size,
// weight, slant, colour and lines, or its rich text's runs, each in its own look, what a run
// leaves unset coming from the cell's font.
std::vector<TextRun> prose_cell_runs(const XlsxDocument& doc, const SheetCell& source,
                                     std::string text, const core::ThemeColorScheme* scheme) {
    const XlsxFont* font =
        doc.styles && !doc.styles->fonts.empty() ? &doc.styles->fonts.front() : nullptr;
    if (doc.styles && source.style_index && *source.style_index < doc.styles->cell_xfs.size())
        if (const CellXf& xf = doc.styles->cell_xfs[*source.style_index];
            xf.font_id && *xf.font_id < doc.styles->fonts.size())
            font = &doc.styles->fonts[*xf.font_id];
    const XlsxFont plain;
    const XlsxFont& own = font ? *font : plain;
    auto styled = [&](std::string piece, const RichTextRun* r) {
        TextRun run = TextRun::plain(std::move(piece));
        run.bold = r && r->bold ? *r->bold : own.bold;
        run.italic = r && r->italic ? *r->italic : own.italic;
        run.strikethrough = r && r->strike ? *r->strike : own.strike;
        run.underline = underline_style(r && r->underline ? r->underline : own.underline);
        run.color = rgb_of(r && r->color ? r->color : own.color, scheme);
        const std::optional<double> size = r && r->size ? r->size : own.size;
        if (size && *size >= 1 && *size <= 409)
            run.font_size_half_pt = points_to_half_points(*size);
        const std::optional<std::string>& face = r && r->font_name ? r->font_name : own.name;
        if (face && !face->empty()) run.font_name = *face;
        return run;
    };
    std::vector<TextRun> out;
    if (const std::vector<RichTextRun>* runs = rich_runs(doc, source)) {
        std::string joined;
        for (const RichTextRun& r : *runs) joined += r.text;
        // Runs apply only where the cell shows the rich text as it is (no format changed it).
        if (joined == text) {
            for (const RichTextRun& r : *runs)
                if (!r.text.empty()) out.push_back(styled(r.text, &r));
            return out;
        }
    }
    out.push_back(styled(std::move(text), nullptr));
    return out;
}

// The look a font code gives ("&\"Arial,Bold Italic\""): the face, unless "-" (the current one),
// and whether the style names bold or italic.
void apply_font_code(std::string_view spec, TextRun& style) {
    const size_t comma = spec.find(',');
    const std::string_view face = spec.substr(0, comma);
    const std::string_view kind =
        comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (!face.empty() && face != "-") style.font_name = std::string(face);
    style.bold = kind.find("Bold") != std::string_view::npos;
    style.italic = kind.find("Italic") != std::string_view::npos;
}

} // namespace

std::optional<HeaderFooter> sheet_band_from_codes(std::string_view code,
                                                  const std::string& sheet_name) {
    std::array<std::vector<InlineContent>, 3> parts;
    size_t part = 1; // text before any part code is centred
    TextRun style;
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        TextRun r = style;
        r.text = std::move(pending);
        parts[part].push_back(inline_text(std::move(r)));
        pending.clear();
    };
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '&' || i + 1 == code.size()) {
            pending += code[i];
            continue;
        }
        const char k = code[++i];
        switch (k) {
        case '&': pending += '&'; break;
        case 'L':
        case 'C':
        case 'R':
            flush();
            part = k == 'L' ? 0 : k == 'C' ? 1 : 2;
            break;
        case 'P':
        case 'N':
        case 'D':
        case 'T': {
            flush();
            TextRun r = style;
            r.page_field = k == 'P'   ? PageField::Number
                           : k == 'N' ? PageField::Count
                           : k == 'D' ? PageField::Date
                                      : PageField::Time;
            parts[part].push_back(inline_text(std::move(r)));
            break;
        }
        case 'A': pending += sheet_name; break;
        case 'B':
            flush();
            style.bold = !style.bold;
            break;
        case 'I':
            flush();
            style.italic = !style.italic;
            break;
        case 'S':
            flush();
            style.strikethrough = !style.strikethrough;
            break;
        case 'U':
        case 'E': {
            flush();
            const UnderlineStyle kind = k == 'U' ? UnderlineStyle::Single : UnderlineStyle::Double;
            if (style.underline == kind)
                style.underline.reset();
            else
                style.underline = kind;
            break;
        }
        case 'X':
        case 'Y': {
            flush();
            const RunVerticalAlign kind =
                k == 'X' ? RunVerticalAlign::Superscript : RunVerticalAlign::Subscript;
            if (style.vertical_align == kind)
                style.vertical_align.reset();
            else
                style.vertical_align = kind;
            break;
        }
        case '"': {
            flush();
            size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) end = code.size();
            apply_font_code(code.substr(i + 1, end - i - 1), style);
            i = end;
            break;
        }
        case 'K': { // a colour: six hexadecimal digits, or a theme colour ("01+000")
            const std::string_view colour = code.substr(i + 1, 6);
            if (colour.size() == 6 && std::all_of(colour.begin(), colour.end(),
                                                  [](char c) { return core::hex_digit(c) >= 0; })) {
                flush();
                style.color = parse_text_box_color(colour);
            }
            i = std::min(code.size() - 1, i + 6);
            break;
        }
        // The file name and path are not known to the reader of the workbook's bytes, and a
        // picture (&G) has no place in a line of text: they print nothing, as do the outline
        // and shadow looks (&O, &H) and any code a spreadsheet does not define.
        default:
            if (k >= '0' && k <= '9') {
                flush();
                uint32_t size = 0;
                size_t j = i;
                for (; j < code.size() && j - i < 3 && code[j] >= '0' && code[j] <= '9'; ++j)
                    size = size * 10 + uint32_t(code[j] - '0');
                if (size > 0) style.font_size_half_pt = size * 2;
                i = j - 1;
            }
            break;
        }
    }
    flush();
    const size_t used = size_t(!parts[0].empty()) + !parts[1].empty() + !parts[2].empty();
    if (used == 0) return std::nullopt;
    IrParagraph p;
    if (used == 1) {
        const size_t only = !parts[0].empty() ? 0 : !parts[1].empty() ? 1 : 2;
        p.content = std::move(parts[only]);
        p.alignment = only == 0   ? Alignment::Left
                      : only == 1 ? Alignment::Center
                                  : Alignment::Right;
    } else {
        const size_t last = !parts[2].empty() ? 2 : 1;
        for (size_t k = 0; k <= last; ++k) {
            if (k > 0) {
                // The tab takes the look of the line's first run, which sets the line's size.
                TextRun tab = *(!parts[0].empty() ? parts[0] : parts[1]).front().text();
                tab.text.assign(1, '\t');
                tab.page_field.reset();
                p.content.push_back(inline_text(std::move(tab)));
            }
            for (auto& item : parts[k]) p.content.push_back(std::move(item));
        }
    }
    HeaderFooter band;
    band.content.push_back(make_element(std::move(p)));
    return band;
}

namespace {

std::optional<std::pair<std::optional<uint32_t>, std::optional<uint32_t>>>
parse_area_corner(std::string_view text) {
    size_t i = 0;
    uint64_t column = 0, row = 0;
    if (i < text.size() && text[i] == '$') ++i;
    const size_t letters = i;
    for (; i < text.size() && i - letters < 3 && std::isalpha(static_cast<unsigned char>(text[i]));
         ++i)
        column =
            column * 26 + uint64_t(std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
    const bool has_column = i > letters;
    if (i < text.size() && text[i] == '$') ++i;
    const size_t digits = i;
    for (; i < text.size() && i - digits < 7 && text[i] >= '0' && text[i] <= '9'; ++i)
        row = row * 10 + uint64_t(text[i] - '0');
    const bool has_row = i > digits;
    if (i != text.size() || (!has_column && !has_row) || (has_row && row == 0)) return std::nullopt;
    std::pair<std::optional<uint32_t>, std::optional<uint32_t>> corner;
    if (has_row) corner.first = static_cast<uint32_t>(row - 1);
    if (has_column) corner.second = static_cast<uint32_t>(column - 1);
    return corner;
}

} // namespace

namespace {

// Where the block starting at `from` ends: at a comma outside a quoted sheet name.
size_t block_end(std::string_view reference, size_t from) {
    bool quoted = false;
    size_t end = from;
    for (; end < reference.size(); ++end) {
        if (reference[end] == '\'') quoted = !quoted;
        if (reference[end] == ',' && !quoted) break;
    }
    return end;
}

std::optional<SheetArea> parse_block(std::string_view block) {
    if (const size_t bang = block.rfind('!'); bang != std::string_view::npos)
        block.remove_prefix(bang + 1);
    const size_t colon = block.find(':');
    auto a = parse_area_corner(block.substr(0, colon));
    auto b = colon == std::string_view::npos ? a : parse_area_corner(block.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    // Both corners name rows, columns or cells alike.
    if (a->first.has_value() != b->first.has_value() ||
        a->second.has_value() != b->second.has_value())
        return std::nullopt;
    SheetArea area;
    if (a->first) {
        area.first_row = std::min(*a->first, *b->first);
        area.last_row = std::max(*a->first, *b->first);
    }
    if (a->second) {
        area.first_column = std::min(*a->second, *b->second);
        area.last_column = std::max(*a->second, *b->second);
    }
    return area;
}

} // namespace

std::optional<SheetArea> parse_sheet_area(std::string_view reference) {
    return parse_block(reference.substr(0, block_end(reference, 0)));
}

std::vector<SheetArea> parse_sheet_areas(std::string_view reference) {
    // A reference longer than this names more blocks than any sheet prints.
    constexpr size_t kMaxBlocks = 256;
    std::vector<SheetArea> out;
    for (size_t at = 0; at <= reference.size() && out.size() < kMaxBlocks;) {
        const size_t end = block_end(reference, at);
        if (auto area = parse_block(reference.substr(at, end - at))) out.push_back(*area);
        at = end + 1;
    }
    return out;
}

uint32_t column_width_twips(double characters, double digit_pixels) {
    if (!(characters > 0) || !(digit_pixels >= 1)) return 0;
    characters = std::min(characters, 255.0);
    const double pixels =
        std::floor((256 * characters + std::floor(128 / digit_pixels)) / 256 * digit_pixels);
    return static_cast<uint32_t>(pixels * 15); // 15 twips to a pixel at 96 per inch
}

namespace {

// Which of the measured face families a sheet font belongs to: 0 Calibri (or its stand-in
// Carlito), 1 Times, 2 Courier, 3 any other (measured as Arial).
size_t sheet_face_family(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.starts_with("calibri") || name.starts_with("carlito") ? 0
           : name.starts_with("times")                                ? 1
           : name.starts_with("courier")                              ? 2
                                                                      : 3;
}

} // namespace

double max_digit_pixels(std::string name, double size) {
    // The widest digit over the em.
    static constexpr double kDigit[] = {0.507, 0.5, 0.6, 0.556};
    const double em = kDigit[sheet_face_family(std::move(name))];
    return std::max(1.0, std::round(size * 96 / 72 * em));
}

double fitted_row_points(std::string name, double size) {
    // The faces' ascent and descent over their em, as a spreadsheet lays out a line.
    static constexpr double kLine[] = {1.2207, 1.1074, 1.1328, 1.1172};
    const double line = kLine[sheet_face_family(std::move(name))];
    if (!(size >= 1)) size = 1;
    size = std::min(size, 409.0);
    return (std::round(size * 96 / 72 * line) + 2) * 72 / 96;
}

// The workbook's default face and its size in points: Calibri 11 where it names none (or a
// size no spreadsheet allows).
std::pair<std::string, double> default_font(const XlsxDocument& doc) {
    const auto* first =
        doc.styles && !doc.styles->fonts.empty() ? &doc.styles->fonts.front() : nullptr;
    const double points =
        first && first->size && *first->size >= 1 && *first->size <= 409 ? *first->size : 11;
    return {first && first->name ? *first->name : std::string("Calibri"), points};
}

double fitted_row_points(const IrTableRow& row, const std::string& face, double size,
                         double default_points) {
    double tallest = default_points;
    for (const IrTableCell& cell : row.cells) {
        if (!cell.sheet_text || cell_run_text(cell).empty()) continue;
        const SheetCellText& own = *cell.sheet_text;
        // Only a size of its own makes a cell's line taller than the default one's.
        if (!own.font_size_half_pt &&
            std::none_of(own.runs.begin(), own.runs.end(),
                         [](const TextRun& r) { return r.font_size_half_pt.has_value(); }))
            continue;
        const std::string& cell_face = own.font_name ? *own.font_name : face;
        const double points = own.font_size_half_pt ? *own.font_size_half_pt / 2.0 : size;
        if (own.runs.empty()) tallest = std::max(tallest, fitted_row_points(cell_face, points));
        for (const TextRun& run : own.runs)
            if (!run.text.empty())
                tallest = std::max(
                    tallest, fitted_row_points(run.font_name ? *run.font_name : cell_face,
                                               run.font_size_half_pt ? *run.font_size_half_pt / 2.0
                                                                     : points));
    }
    return tallest;
}

uint32_t default_column_width_twips(double base_characters, double digit_pixels) {
    if (!(base_characters >= 0) || !(digit_pixels >= 1)) return 0;
    base_characters = std::min(base_characters, 255.0);
    return static_cast<uint32_t>(std::ceil((base_characters * digit_pixels + 5) / 8) * 8 * 15);
}

namespace {

// The widest digit of the workbook's default font, Calibri 11 where it names none.
double workbook_digit_pixels(const XlsxDocument& doc) {
    double size = 11;
    std::string name = "Calibri";
    if (doc.styles && !doc.styles->fonts.empty()) {
        const XlsxFont& f = doc.styles->fonts.front();
        if (f.size && *f.size >= 1 && *f.size <= 409) size = *f.size;
        if (f.name) name = *f.name;
    }
    return max_digit_pixels(std::move(name), size);
}

// The printed width of each of `count` columns from sheet column `origin` on; 0 for a hidden
// one. A column the sheet gives no width takes the default width, which a spreadsheet makes up
// from the base width, its padding and a gridline, rounded up to eight pixels.
std::vector<uint32_t> sheet_column_widths(const XlsxDocument& doc, const Worksheet& sheet,
                                          uint32_t origin, size_t count) {
    const double digit = workbook_digit_pixels(doc);
    const SheetContent& content = *sheet.content;
    uint32_t fallback = 0;
    if (content.default_column_width) {
        fallback = column_width_twips(*content.default_column_width, digit);
    } else {
        fallback = default_column_width_twips(content.base_column_width.value_or(8), digit);
    }
    std::vector<ColumnFormat> formats = content.columns;
    std::stable_sort(formats.begin(), formats.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> widths(count, fallback);
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t column = uint64_t{origin} + i;
        while (k < formats.size() && formats[k].last < column) ++k;
        if (k == formats.size() || formats[k].first > column) continue;
        if (formats[k].hidden)
            widths[i] = 0;
        else if (formats[k].width > 0)
            widths[i] = column_width_twips(formats[k].width, digit);
    }
    return widths;
}

// The references of a sheet's own built-in print names, where it has them.
struct SheetPrintNames {
    const std::string* print_area = nullptr;
    const std::string* print_titles = nullptr;
};

// Each sheet's print names by the sheet's name, gathered in one pass over the workbook's names
// so that a sheet finds its own without going through them all; the first of each kind counts.
std::unordered_map<std::string_view, SheetPrintNames> index_print_names(const XlsxDocument& doc) {
    std::unordered_map<std::string_view, SheetPrintNames> index;
    for (const DefinedName& dn : doc.workbook.defined_names) {
        if (!dn.local_sheet_id || *dn.local_sheet_id >= doc.workbook.sheets.size()) continue;
        const bool area = dn.name == "_xlnm.Print_Area";
        if (!area && dn.name != "_xlnm.Print_Titles") continue;
        SheetPrintNames& names = index[doc.workbook.sheets[*dn.local_sheet_id].name];
        const std::string*& slot = area ? names.print_area : names.print_titles;
        if (!slot) slot = &dn.value;
    }
    return index;
}

// The first of the table's rows at or below the sheet's zero-based row `number`, `numbers`
// being the table rows' own (ascending); the table's size when none is.
uint32_t table_row_at(const std::vector<uint64_t>& numbers, uint64_t number) {
    return static_cast<uint32_t>(std::lower_bound(numbers.begin(), numbers.end(), number) -
                                 numbers.begin());
}

// The table's column of the sheet's zero-based column `column`, the table starting at `origin`.
uint32_t table_column_at(uint64_t column, uint32_t origin) {
    return column > origin ? static_cast<uint32_t>(std::min<uint64_t>(column - origin, UINT32_MAX))
                           : 0;
}

// The manual breaks, print titles and hidden rows of the sheet as the table's rows and columns.
void sheet_breaks_and_titles(const Worksheet& sheet, const SheetPrintNames& names,
                             const std::vector<uint64_t>& rows, uint32_t origin,
                             SheetPrint& print) {
    const bool sorted = std::is_sorted(rows.begin(), rows.end());
    if (sorted) {
        for (const uint32_t id : sheet.content->row_breaks)
            if (const uint32_t r = table_row_at(rows, id); r > 0 && r < rows.size())
                if (print.row_breaks.empty() || print.row_breaks.back() != r)
                    print.row_breaks.push_back(r);
    }
    for (const uint32_t id : sheet.content->column_breaks)
        if (const uint32_t c = table_column_at(id, origin); c > 0)
            if (print.column_breaks.empty() || print.column_breaks.back() != c)
                print.column_breaks.push_back(c);
    if (!names.print_titles) return;
    for (const SheetArea& a : parse_sheet_areas(*names.print_titles)) {
        if (a.first_column == 0 && a.last_column == SheetArea{}.last_column && sorted) {
            // Whole rows: repeated atop every page.
            print.title_first_row = table_row_at(rows, a.first_row);
            print.title_end_row = table_row_at(rows, uint64_t{a.last_row} + 1);
        } else if (a.first_row == 0 && a.last_row == SheetArea{}.last_row) {
            // Whole columns: repeated left of every page.
            print.title_first_column = table_column_at(a.first_column, origin);
            print.title_end_column = table_column_at(uint64_t{a.last_column} + 1, origin);
        }
    }
}

// How the sheet's table prints: its scale and fitting, page order, and the rows and columns of
// its print area as the table's own (rows by their zero-based sheet numbers `rows`, columns
// from `origin`).
SheetPrint sheet_print(const XlsxDocument& doc, const Worksheet& sheet,
                       const SheetPrintNames& names, const std::vector<uint64_t>& rows,
                       std::optional<uint32_t> origin) {
    const SheetPrintSetup& setup = sheet.print();
    SheetPrint print;
    print.scale_percent = setup.scale_percent;
    print.fit_to_pages = setup.fit_to_page;
    print.fit_width_pages = setup.fit_width_pages;
    print.fit_height_pages = setup.fit_height_pages;
    print.over_then_down = setup.over_then_down;
    print.gridlines = setup.gridlines;
    print.headings = setup.headings;
    print.centered_across = setup.centered_across;
    print.centered_down = setup.centered_down;
    if (print.headings) {
        print.row_numbers.reserve(rows.size());
        for (const uint64_t r : rows)
            print.row_numbers.push_back(
                static_cast<uint32_t>(std::min<uint64_t>(r + 1, UINT32_MAX)));
        print.first_column_number = origin.value_or(0);
    }
    if (doc.styles && !doc.styles->fonts.empty())
        if (const auto& size = doc.styles->fonts.front().size; size && *size >= 1 && *size <= 409)
            print.font_size_half_pt = points_to_half_points(*size);
    if (doc.styles && !doc.styles->fonts.empty())
        if (const auto& name = doc.styles->fonts.front().name; name && !name->empty())
            print.font_name = *name;
    sheet_breaks_and_titles(sheet, names, rows, origin.value_or(0), print);
    const std::vector<SheetArea> areas =
        names.print_area ? parse_sheet_areas(*names.print_area) : std::vector<SheetArea>{};
    if (areas.empty()) return print;
    for (size_t k = 0; k < areas.size(); ++k) {
        const SheetArea& area = areas[k];
        SheetPrint::Block block;
        block.first_row = block.end_row = static_cast<uint32_t>(rows.size());
        for (size_t r = rows.size(); r-- > 0;) {
            const uint64_t number = rows[r];
            if (number >= area.first_row) block.first_row = static_cast<uint32_t>(r);
            if (number > area.last_row) block.end_row = static_cast<uint32_t>(r);
        }
        // Where the area reaches below the last stored row, its rows there count on past the
        // table's, one a sheet row: a chart standing there prints with it, and where the
        // area's foot stands is known.
        if (!rows.empty() && std::is_sorted(rows.begin(), rows.end())) {
            const auto past = [&](uint64_t number) {
                return static_cast<uint32_t>(
                    std::min<uint64_t>(rows.size() + (number - rows.back() - 1), UINT32_MAX - 1));
            };
            if (area.first_row > rows.back()) block.first_row = past(area.first_row);
            if (area.last_row == SheetArea{}.last_row)
                block.end_row = UINT32_MAX;
            else if (area.last_row > rows.back())
                block.end_row = past(uint64_t{area.last_row} + 1);
        }
        block.end_row = std::max(block.end_row, block.first_row);
        block.end_column = UINT32_MAX;
        if (origin) {
            block.first_column = area.first_column > *origin ? area.first_column - *origin : 0;
            block.end_column = area.last_column == UINT32_MAX ? UINT32_MAX
                               : area.last_column < *origin   ? 0
                                                              : area.last_column - *origin + 1;
        }
        if (k == 0) {
            print.first_row = block.first_row;
            print.end_row = block.end_row;
            print.first_column = block.first_column;
            print.end_column = block.end_column;
        } else {
            print.further_blocks.push_back(block);
        }
    }
    return print;
}

// The sheet's cells: paragraphs for a sheet that reads like running text, else a table given
// row by row. A sheet with charts keeps its grid however it reads: its charts stand over the
// cells they are anchored to, and paragraphs set as running text have no rows to anchor to.
void sheet_cells(const XlsxDocument& doc, const Worksheet& sheet, const DateStyleSet& dates,
                 const core::ThemeColorScheme* scheme, const SheetPrintNames& names,
                 const std::function<const SheetPlacing&()>& placing, bool charted, IrSink& sink) {
    if (sheet.rows().empty()) return;
    std::vector<std::string> texts;
    if (!charted && is_prose(doc, sheet, dates)) {
        for (const SheetRow& row : sheet.rows()) {
            row_texts(doc, row, nullptr, dates, texts);
            for (size_t i = 0; i < texts.size(); ++i) {
                if (texts[i].empty()) continue;
                IrParagraph p;
                for (TextRun& run : prose_cell_runs(doc, row.cells[i], std::move(texts[i]), scheme))
                    p.content.push_back(inline_text(std::move(run)));
                sink.element(make_element(std::move(p)));
                break;
            }
        }
        return;
    }
    const SheetLead& lead = placing().lead;
    const SheetLayout& layout = placing().layout;
    const auto& columns = layout.columns;
    // The cells merged across columns, by their first row: where each starts and how many
    // columns it spans. Without an origin the cells keep stored order and no merge applies.
    std::map<uint64_t, std::vector<std::pair<uint32_t, uint32_t>>> merges;
    if (layout.origin)
        for (const std::string& ref : sheet.merged_ranges())
            if (const auto area = parse_sheet_area(ref);
                area && area->last_column > area->first_column &&
                area->last_column != SheetArea{}.last_column &&
                area->first_column >= *layout.origin)
                merges[area->first_row].emplace_back(
                    table_column_at(area->first_column, *layout.origin),
                    area->last_column - area->first_column + 1);
    sink.begin_table();
    // Rows the part leaves out between the rows it stores are empty rows of the default
    // height, as a spreadsheet prints them; so many of them that they would cost far more than
    // the sheet's own rows close up instead.
    const auto& stored = sheet.rows();
    const bool sorted =
        std::is_sorted(stored.begin(), stored.end(),
                       [](const auto& a, const auto& b) { return a.row_number < b.row_number; });
    uint64_t blank_left = kMaxGapCells;
    const auto [font_name, font_points] = default_font(doc);
    // A spreadsheet's default row is fitted to its default font (15 points for Calibri 11),
    // where the sheet does not give its own.
    const double blank_points =
        sheet.content->default_row_height.value_or(fitted_row_points(font_name, font_points));
    const auto blank_height = static_cast<uint32_t>(std::lround(blank_points * 20));
    std::vector<uint64_t> numbers; // each table row's zero-based sheet row
    numbers.reserve(stored.size());
    // Blank rows from a chart's row down to the first stored row, so the chart prints on them.
    const uint32_t top = sheet_first_row(sheet, lead);
    for (uint64_t n = top; n + 1 < stored.front().row_number; ++n) {
        IrTableRow blank;
        blank.height_twips = blank_height;
        sink.table_row(blank);
        numbers.push_back(n);
        if (blank_left > 0) --blank_left;
    }
    IrTableRow row;
    for (size_t r = 0; r < stored.size(); ++r) {
        const uint64_t number = stored[r].row_number == 0 ? 0 : stored[r].row_number - 1;
        const uint64_t gap =
            sorted && r > 0 && number > numbers.back() + 1 ? number - numbers.back() - 1 : 0;
        if (gap > 0 && gap <= blank_left) {
            blank_left -= gap;
            IrTableRow blank;
            blank.height_twips = blank_height;
            for (uint64_t n = number - gap; n < number; ++n) {
                sink.table_row(blank);
                numbers.push_back(n);
            }
        }
        numbers.push_back(number);
        row_texts(doc, sheet.rows()[r], &columns[r], dates, texts);
        // An empty cell whose fill or border prints keeps its place at the row's end.
        for (size_t i = 0; i < stored[r].cells.size() && i < columns[r].size(); ++i)
            if (columns[r][i] >= texts.size() && format_shows(doc, stored[r].cells[i]))
                texts.resize(size_t{columns[r][i]} + 1);
        row.is_header = r == 0;
        row.cells.clear();
        row.cells.reserve(texts.size());
        for (auto& text : texts) {
            IrTableCell c;
            c.content.push_back(make_element(text_paragraph(std::move(text))));
            row.cells.push_back(std::move(c));
        }
        const SheetRow& source = sheet.rows()[r];
        for (size_t i = 0; i < source.cells.size() && i < columns[r].size(); ++i)
            if (columns[r][i] < row.cells.size()) {
                style_cell(doc, source.cells[i], scheme, row.cells[columns[r][i]]);
                sheet_cell_text(doc, source.cells[i], scheme, row.cells[columns[r][i]]);
            }
        // A row prints as tall as the spreadsheet last showed it, set by hand or fitted to its
        // fonts; one the part gives no height is fitted to its largest text, at least the
        // sheet's default height.
        const auto h = source.custom_height ? *source.custom_height
                       : source.fitted_height
                           ? *source.fitted_height
                           : fitted_row_points(row, font_name, font_points, blank_points);
        row.height_twips = source.hidden ? 0 : static_cast<uint32_t>(std::lround(h * 20));
        if (const auto m = merges.find(number); m != merges.end())
            for (const auto& [column, span] : m->second)
                if (column < row.cells.size()) row.cells[column].col_span = span;
        sink.table_row(row);
    }
    IrTable rest;
    rest.column_widths_twips =
        sheet_column_widths(doc, sheet, layout.origin.value_or(0), layout.width);
    rest.sheet_print = sheet_print(doc, sheet, names, numbers, layout.origin);
    rest.sheet_print->default_row_twips = blank_height;
    sink.end_table(rest);
}

// The sheet's headers and footers: those of every page, and the first page's and the even
// pages' own where the sheet makes them differ (an absent one then prints nothing there).
void sheet_bands(const Worksheet& sheet, IrSection& section) {
    const SheetBands& bands = sheet.bands();
    auto band = [&](const std::optional<std::string>& code) {
        return code ? sheet_band_from_codes(*code, sheet.name) : std::nullopt;
    };
    section.header = band(bands.odd_header);
    section.footer = band(bands.odd_footer);
    if (bands.different_first) {
        section.first_page_header = band(bands.first_header).value_or(HeaderFooter{});
        section.first_page_footer = band(bands.first_footer).value_or(HeaderFooter{});
    }
    if (bands.different_odd_even) {
        section.even_page_header = band(bands.even_header).value_or(HeaderFooter{});
        section.even_page_footer = band(bands.even_footer).value_or(HeaderFooter{});
    }
}

// Where a chart anchored on the sheet stands, in EMU from the corner of the sheet's printed
// cells (the table's first column and first row): cell markers are measured through the
// sheet's column widths and row heights; an absolute anchor keeps its own place.
struct ChartFrame {
    int64_t x = 0, y = 0, cx = 0, cy = 0;
};

// The edges of a sheet's columns and rows, measured once for all the frames its drawings
// anchor to cells: each frame then finds its place without walking the sheet again.
class SheetGrid {
public:
    // Markers past this column or row are measured as standing there: a chart so far out
    // does not print near the cells anyway.
    static constexpr uint32_t kFarthest = 4096;

    SheetGrid(const XlsxDocument& doc, const Worksheet& sheet, const SheetPlacing& placing) {
        const SheetLead& lead = placing.lead;
        origin_ = placing.layout.origin.value_or(0);
        // The origin lies within the sheet's cells (their gaps are bounded), so this is no
        // longer than the sheet is wide.
        const auto widths =
            sheet_column_widths(doc, sheet, 0, size_t{std::max(origin_, kFarthest)} + 1);
        column_edges_.reserve(widths.size() + 1);
        column_edges_.push_back(0);
        for (uint32_t w : widths) column_edges_.push_back(column_edges_.back() + int64_t{w});
        first_row_ = sheet_first_row(sheet, lead);
        std::map<uint32_t, double> heights; // points, of the rows the sheet stores
        for (const SheetRow& r : sheet.rows())
            if (r.row_number > 0)
                heights[r.row_number - 1] =
                    r.hidden ? 0 : r.custom_height.value_or(r.fitted_height.value_or(-1));
        const auto [font_name, font_points] = default_font(doc);
        blank_ =
            sheet.content->default_row_height.value_or(fitted_row_points(font_name, font_points));
        const auto height = [&](uint32_t r) {
            const auto it = heights.find(r);
            return it == heights.end() || it->second < 0 ? blank_ : it->second;
        };
        // Rows from the first printed one down, added in order as a frame below it needs them.
        if (first_row_ <= kFarthest) {
            below_.reserve(kFarthest - first_row_ + 1);
            below_.push_back(0);
            for (uint32_t r = first_row_; r < kFarthest; ++r)
                below_.push_back(below_.back() + height(r));
        }
        // Rows above the first printed one: the stored ones' difference from a blank row.
        stored_.reserve(heights.size());
        above_.reserve(heights.size() + 1);
        above_.push_back(0);
        for (const auto& [r, h] : heights) {
            stored_.push_back(r);
            above_.push_back(above_.back() + ((h < 0 ? blank_ : h) - blank_));
        }
    }

    int64_t column_x(const SheetCellMarker& m) const {
        constexpr int64_t kEmuPerTwip = 635;
        const uint32_t column = std::min(m.column, kFarthest);
        const int64_t x = (column_edges_[column] - column_edges_[origin_]) * kEmuPerTwip;
        return x + std::clamp<int64_t>(m.column_offset, 0, int64_t{1} << 40);
    }

    int64_t row_y(const SheetCellMarker& m) const {
        const uint32_t row = std::min(m.row, kFarthest);
        const double points = row >= first_row_ ? below_[row - first_row_] : rows_between(row);
        const auto emu = static_cast<int64_t>(std::llround(points * 12700));
        return (row >= first_row_ ? emu : -emu) +
               std::clamp<int64_t>(m.row_offset, 0, int64_t{1} << 40);
    }

    // How far right of the first printed column and down from the first printed row the grid
    // measures (EMU): no frame reaches past it.
    int64_t reach_x() const {
        constexpr int64_t kEmuPerTwip = 635;
        return (column_edges_.back() - column_edges_[origin_]) * kEmuPerTwip;
    }
    int64_t reach_y() const {
        const double points =
            std::max(below_.empty() ? 0.0 : below_.back(), blank_ * double(kFarthest));
        return static_cast<int64_t>(std::llround(points * 12700));
    }

private:
    // The height of rows [row, first printed row), however far apart they are.
    double rows_between(uint32_t row) const {
        const auto at = [&](uint32_t r) {
            return size_t(std::lower_bound(stored_.begin(), stored_.end(), r) - stored_.begin());
        };
        return blank_ * double(first_row_ - row) + (above_[at(first_row_)] - above_[at(row)]);
    }

    uint32_t origin_ = 0, first_row_ = 0;
    std::vector<int64_t> column_edges_; // twips from column 0 to each column's left edge
    double blank_ = 0;
    std::vector<double> below_;    // points from the first printed row to each row below it
    std::vector<uint32_t> stored_; // the rows the sheet stores, ascending
    std::vector<double> above_;    // sums of their differences from a blank row
};

std::optional<ChartFrame> sheet_chart_frame(const SheetGrid& grid, const SheetAnchor& anchor) {
    ChartFrame f;
    if (!anchor.from) {
        f = {anchor.x, anchor.y, anchor.cx, anchor.cy};
    } else {
        f.x = grid.column_x(*anchor.from);
        f.y = grid.row_y(*anchor.from);
        if (anchor.to) {
            f.cx = grid.column_x(*anchor.to) - f.x;
            f.cy = grid.row_y(*anchor.to) - f.y;
        } else {
            f.cx = anchor.cx;
            f.cy = anchor.cy;
        }
    }
    // An absolute place or an extent may name any 64-bit distance: past the grid's reach a
    // frame stands at its edge and is no larger than it, as a marker past it is read, so that
    // laying the sheet out never walks further than that.
    f.x = std::min(f.x, grid.reach_x());
    f.y = std::min(f.y, grid.reach_y());
    f.cx = std::min(f.cx, grid.reach_x());
    f.cy = std::min(f.cy, grid.reach_y());
    if (f.cx <= 0 || f.cy <= 0 || f.x < 0 || f.y < 0) return std::nullopt;
    return f;
}

// The cells of a one-row or one-column reference ("'Sales'!$B$2:$B$4") in order, through
// `visit(index, cell)`; a reference to another shape or an unknown sheet gives none.
template <class F> void visit_reference(const XlsxDocument& doc, std::string_view ref, F&& visit) {
    const size_t bang = ref.rfind('!');
    if (bang == std::string_view::npos) return;
    std::string_view sheet_name = ref.substr(0, bang);
    std::string name;
    if (sheet_name.size() >= 2 && sheet_name.front() == '\'' && sheet_name.back() == '\'') {
        sheet_name = sheet_name.substr(1, sheet_name.size() - 2);
        for (size_t i = 0; i < sheet_name.size(); ++i) {
            name.push_back(sheet_name[i]);
            if (sheet_name[i] == '\'' && i + 1 < sheet_name.size() && sheet_name[i + 1] == '\'')
                ++i;
        }
    } else {
        name = std::string(sheet_name);
    }
    const auto area = parse_sheet_area(ref.substr(bang + 1));
    if (!area || area->last_row == UINT32_MAX || area->last_column == UINT32_MAX) return;
    const bool column = area->first_column == area->last_column;
    if (!column && area->first_row != area->last_row) return;
    for (const Worksheet& ws : doc.worksheets) {
        if (ws.name != name) continue;
        for (const SheetRow& row : ws.rows())
            for (const SheetCell& cell : row.cells) {
                if (!cell.has_ref || cell.row < area->first_row || cell.row > area->last_row ||
                    cell.col < area->first_column || cell.col > area->last_column)
                    continue;
                const size_t index =
                    column ? cell.row - area->first_row : cell.col - area->first_column;
                if (index < core::kMaxChartPoints) visit(index, cell);
            }
        return;
    }
}

// Series whose part caches no values (as some writers leave them for the spreadsheet to
// fill in on opening) take them from the cells they refer to.
// Each look-up reads through a sheet's cells: a workbook makes at most `lookups` of them.
void fill_chart_from_cells(const XlsxDocument& doc, core::Chart& chart, const DateStyleSet& dates,
                           size_t& lookups) {
    size_t budget = core::kMaxChartPoints;
    const auto visit_reference = [&](std::string_view ref, auto&& visit) {
        if (ref.empty() || lookups == 0) return;
        --lookups;
        office_kiln::visit_reference(doc, ref, visit);
    };
    for (size_t k = 0; k < chart.series.size(); ++k) {
        core::ChartSeries& s = chart.series[k];
        const auto text_of = [&](const SheetCell& cell) {
            std::string out;
            doc.write_cell_shown_text(cell, out, dates);
            return out;
        };
        if (s.name.empty())
            visit_reference(s.name_ref, [&](size_t i, const SheetCell& cell) {
                if (i == 0) s.name = text_of(cell);
            });
        if (s.name.empty()) s.name = fmt::format("Series {}", k + 1);
        if (s.categories.empty())
            visit_reference(s.categories_ref, [&](size_t i, const SheetCell& cell) {
                if (budget == 0) return;
                --budget;
                if (s.categories.size() <= i) s.categories.resize(i + 1);
                s.categories[i] = text_of(cell);
                // Numbers stay numbers too: scatter x values, and dates for an axis that
                // shows them through its own format.
                if (cell.value.kind == CellValue::Kind::Number) {
                    if (s.x_values.size() <= i) s.x_values.resize(i + 1);
                    s.x_values[i] = cell.value.number;
                }
            });
        if (s.values.empty())
            visit_reference(s.values_ref, [&](size_t i, const SheetCell& cell) {
                if (budget == 0) return;
                --budget;
                if (s.values.size() <= i) s.values.resize(i + 1);
                if (cell.value.kind == CellValue::Kind::Number && std::isfinite(cell.value.number))
                    s.values[i] = cell.value.number;
            });
    }
}

} // namespace

void xlsx_to_sink(const XlsxDocument& doc, IrSink& sink) {
    IrMetadata metadata;
    metadata.format = DocumentFormat::Xlsx;
    if (!doc.worksheets.empty())
        metadata.title = doc.worksheets.front().name;
    else if (!doc.charts.empty())
        metadata.title = "Charts";
    sink.begin_document(metadata);
    const DateStyleSet dates = doc.date_style_indices();
    // The theme's colours, for cells whose fills and fonts name them; an unreadable theme
    // leaves them at the default look.
    std::optional<core::Theme> theme;
    if (doc.theme_xml)
        if (auto parsed = core::Theme::parse(std::string_view(
                reinterpret_cast<const char*>(doc.theme_xml->data()), doc.theme_xml->size())))
            theme = std::move(*parsed);
    const core::ThemeColorScheme* scheme = theme ? &theme->color_scheme : nullptr;
    const auto print_names = index_print_names(doc);
    std::set<std::string> drawn_charts;
    // Cell look-ups for charts that cache no values, over the whole workbook.
    size_t chart_lookups = 1024;
    std::unordered_map<const core::Chart*, std::shared_ptr<const core::Chart>> settled_charts;

    for (size_t i = 0; i < doc.worksheets.size(); ++i) {
        const Worksheet& sheet = doc.worksheets[i];
        sink.begin_section(sheet.name);

        for (const DrawingTextShape& t : sheet.text_shapes()) {
            TextRun run = TextRun::plain(t.text);
            run.font_name = t.font;
            if (t.size) run.font_size_half_pt = points_to_half_points(*t.size);
            if (t.color) run.color = parse_text_box_color(*t.color);
            run.bold = t.bold;
            run.italic = t.italic;
            IrParagraph p;
            p.content.push_back(inline_text(std::move(run)));
            IrTextBox box = page_box(t.x, t.y, non_negative(t.cx), non_negative(t.cy));
            box.content.push_back(make_element(std::move(p)));
            sink.element(make_element(std::move(box)));
        }

        for (const DrawingImage& pic : sheet.images()) {
            IrImage im;
            im.data = pic.data;
            im.alt_text = pic.descr;
            im.format = image_format(pic.extension);
            im.display_width_emu = non_negative(pic.cx);
            im.display_height_emu = non_negative(pic.cy);
            if (pic.cx > 0 && pic.cy > 0) {
                IrTextBox box = page_box(pic.x, pic.y, static_cast<uint64_t>(pic.cx),
                                         static_cast<uint64_t>(pic.cy));
                box.content.push_back(make_element(std::move(im)));
                sink.element(make_element(std::move(box)));
            } else {
                sink.element(make_element(std::move(im)));
            }
        }

        const auto found = print_names.find(sheet.name);
        const SheetPrintNames names =
            found == print_names.end() ? SheetPrintNames{} : found->second;
        std::optional<SheetPlacing> placing;
        const auto placed = [&]() -> const SheetPlacing& {
            if (!placing) placing = sheet_placing(sheet, names.print_area != nullptr);
            return *placing;
        };
        std::optional<SheetGrid> grid;
        bool charted = false;
        for (const SheetChart& sc : sheet.charts()) {
            if (!grid) grid.emplace(doc, sheet, placed());
            const auto frame = sheet_chart_frame(*grid, sc.anchor);
            if (!frame) continue;
            drawn_charts.insert(sc.entry);
            charted = true;
            IrImage im;
            // Frames showing one chart share it, its values and colours settled once.
            auto& settled = settled_charts[sc.chart.get()];
            if (!settled) {
                core::Chart chart = *sc.chart;
                fill_chart_from_cells(doc, chart, dates, chart_lookups);
                core::settle_chart_theme_colours(chart, scheme);
                settled = std::make_shared<const core::Chart>(std::move(chart));
            }
            im.alt_text = core::chart_summary_text(*settled);
            im.chart = settled;
            im.display_width_emu = static_cast<uint64_t>(frame->cx);
            im.display_height_emu = static_cast<uint64_t>(frame->cy);
            IrTextBox box = page_box(frame->x, frame->y, static_cast<uint64_t>(frame->cx),
                                     static_cast<uint64_t>(frame->cy));
            box.content.push_back(make_element(std::move(im)));
            sink.element(make_element(std::move(box)));
        }

        sheet_cells(doc, sheet, dates, scheme, names, placed, charted, sink);

        IrSection rest;
        rest.break_type = i == 0 ? SectionBreakType::Continuous : SectionBreakType::NextPage;
        // A sheet that turns its paper without naming it prints on the default paper turned.
        std::optional<SheetPageSetup> turned;
        if (!sheet.page_setup() && sheet.print().landscape) {
            turned.emplace();
            turned->landscape = true;
        }
        if (const auto& ps = sheet.page_setup() ? sheet.page_setup() : turned) {
            PageSetup p;
            p.width_twips = ps->paper_width_twips == 0 ? 12240 : ps->paper_width_twips;
            p.height_twips = ps->paper_height_twips == 0 ? 15840 : ps->paper_height_twips;
            p.margin_top_twips = ps->margin_top_twips;
            p.margin_bottom_twips = ps->margin_bottom_twips;
            p.margin_left_twips = ps->margin_left_twips;
            p.margin_right_twips = ps->margin_right_twips;
            p.header_distance_twips = ps->margin_header_twips;
            p.footer_distance_twips = ps->margin_footer_twips;
            p.landscape = ps->landscape || sheet.print().landscape;
            // The sheet names its paper upright and turns it for landscape; the page is as
            // printed, its width across.
            if (p.landscape) std::swap(p.width_twips, p.height_twips);
            rest.page_setup = p;
        }
        sheet_bands(sheet, rest);
        sink.end_section(rest);
    }

    if (!doc.charts.empty()) {
        sink.begin_section(std::string("Charts"));
        for (size_t k = 0; k < doc.charts.size(); ++k) {
            IrHeading h;
            h.level = 3;
            h.content.push_back(inline_text(TextRun::plain(fmt::format("Chart {}", k + 1))));
            sink.element(make_element(std::move(h)));
            IrParagraph p;
            p.content.push_back(inline_text(TextRun::plain(doc.charts[k])));
            sink.element(make_element(std::move(p)));
        }
        // Where the sheets draw every chart, the summaries are for reading, not printing.
        IrSection rest;
        rest.printed = !std::all_of(doc.chart_entries.begin(), doc.chart_entries.end(),
                                    [&](const std::string& e) { return drawn_charts.contains(e); });
        sink.end_section(rest);
    }
    sink.end_document();
}

void settle_sheet_runs(std::vector<TextRun>& runs, const IrTableCell& cell) {
    auto look = [](TextRun r) {
        r.text.clear();
        return r;
    };
    std::vector<TextRun> joined;
    for (TextRun& run : runs)
        if (!joined.empty() && look(joined.back()) == look(run))
            joined.back().text += run.text;
        else
            joined.push_back(std::move(run));
    runs = std::move(joined);
    if (runs.size() == 1 && look(runs.front()) == look(cell_run(cell))) runs.clear();
}

DocumentIR xlsx_to_ir(const XlsxDocument& doc) {
    IrCollector collector;
    xlsx_to_sink(doc, collector);
    return collector.take();
}

} // namespace office_kiln
