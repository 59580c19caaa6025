// The shared style tables of a written workbook and the styles part made from them.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/xml/writer.hpp"
#include "xlsx/write_parts.hpp"

namespace office_kiln::xlsx {

namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Formats a number into a buffer of its own, without allocating. The string_view it converts to
// points into that buffer, so it must not be used after the Num is gone; a temporary inside a call
// lasts until that call ends.
class Num {
public:
    template <class T> explicit Num(T v) {
        // std::to_chars writes no terminator, so the length is kept. The 24 characters are enough
        // for any 64-bit integer, which needs at most 20 with its sign.
        len_ = static_cast<uint8_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    operator std::string_view() const { return std::string_view(buf_, len_); }

private:
    char buf_[24];
    uint8_t len_ = 0;
};

std::optional<uint32_t> half_points(const std::optional<float>& size) {
    if (!size) return std::nullopt;
    // Rounds to the nearest half point: 10.5 gives 21, and 10.3 gives 20.6 and so 21 as well.
    // Sizes that round to the same number share one font entry.
    const double h = std::round(double{*size} * 2.0);
    if (!(h > 0)) return 0; // negative and NaN
    // Caps huge and infinite sizes before the cast, because converting a double that does not fit
    // in uint32_t is undefined.
    if (h >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(h);
}

// A colour that is not six hex digits becomes absent, so a style asking for "red" shares its font
// entry with one that sets no colour. Letter case is kept, so "ff0000" and "FF0000" make separate
// entries.
std::optional<std::string> valid_color(const std::optional<std::string>& c) {
    if (c && is_hex_color(*c)) return c;
    return std::nullopt;
}

struct FontHash {
    size_t operator()(const FontEntry& f) const noexcept {
        std::hash<std::string> hs;
        size_t h = f.color ? hs(*f.color) : 1;
        h = h * 31 + (f.name ? hs(*f.name) : 2);
        // The value for an absent size needs more than 32 bits, so with a 64-bit size_t it differs
        // from every real size, UINT32_MAX included.
        h = h * 31 + (f.size_half_points ? *f.size_half_points : 0xFFFFFFFFFULL);
        return h * 31 + (f.bold ? 1 : 0) + (f.italic ? 2 : 0) + (f.underline ? 4 : 0);
    }
};

struct XfHash {
    size_t operator()(const XfEntry& x) const noexcept {
        size_t h = x.horizontal ? std::hash<std::string>{}(*x.horizontal) : 7;
        h = h * 31 + x.font_id;
        h = h * 31 + x.fill_id;
        h = h * 31 + x.num_fmt_id;
        // Doubling leaves the lowest bit free for wrap_text.
        return h * 2 + (x.wrap_text ? 1 : 0);
    }
};

// Builds the tables, handing out indexes in order of first appearance.
class Collector {
public:
    // Expects a freshly made XlsxStyles, whose font and cell-format lists already hold a default
    // entry at index 0. Registering the same defaults in the maps makes a plain style resolve to 0
    // instead of adding a duplicate. Fills need no such step, since the two initial ones have no
    // colour to look up.
    explicit Collector(XlsxStyles& s) : s_(s) {
        fonts_.emplace(FontEntry{}, 0);
        xfs_.emplace(XfEntry{}, 0);
    }

    // Breaks a style into font, fill and number format, finds or adds each, and then does the same
    // for the combination. If the first style collected is bold with fill FFFF00 and Percent2, it
    // gets font 1, fill 2 and number format 10, and becomes cell format 1.
    uint32_t xf_of(const CellStyle& style) {
        FontEntry font{valid_color(style.font_color),
                       style.font_name,
                       half_points(style.font_size),
                       style.bold,
                       style.italic,
                       style.underline};
        XfEntry xf;
        xf.font_id = index_of(fonts_, s_.fonts, std::move(font));
        // Without a valid colour fill_id stays 0, the empty fill. The first real colour gets index
        // 2, after the two initial entries.
        if (const auto fill = valid_color(style.fill_color)) {
            auto it = fills_.find(*fill);
            if (it == fills_.end()) {
                it = fills_.emplace(*fill, static_cast<uint32_t>(s_.fills.size())).first;
                s_.fills.push_back(fill);
            }
            xf.fill_id = it->second;
        }
        xf.num_fmt_id = style.other_number_format ? num_fmt_of(*style.other_number_format)
                                                  : builtin_num_fmt_id(style.number_format);
        if (style.horizontal) {
            switch (*style.horizontal) {
            case HorizontalAlignment::Left: xf.horizontal = "left"; break;
            case HorizontalAlignment::Center: xf.horizontal = "center"; break;
            case HorizontalAlignment::Right: xf.horizontal = "right"; break;
            }
        }
        xf.wrap_text = style.wrap_text;
        return index_of(xfs_, s_.cell_xfs, std::move(xf));
    }

private:
    // The ids from 164 on are the workbook's own; a code is written once however many cells
    // use it.
    uint32_t num_fmt_of(const NumberFormatRef& f) {
        // An id from 164 on means nothing without its code, so it falls back to 0, General. When a
        // code is given, the caller's id is ignored.
        if (f.code.empty()) return f.id < kFirstCustomNumFmt ? f.id : 0;
        auto it = num_fmts_.find(f.code);
        if (it == num_fmts_.end()) {
            // Ids follow the order in num_fmts: the first code gets 164 and the third distinct one
            // 166.
            const auto id = static_cast<uint32_t>(kFirstCustomNumFmt + s_.num_fmts.size());
            s_.num_fmts.push_back(NumFmtEntry{id, f.code});
            it = num_fmts_.emplace(f.code, id).first;
        }
        return it->second;
    }

    static constexpr uint32_t kFirstCustomNumFmt = 164;

    // Map and list grow together: the map finds an entry quickly and the list fixes its index. The
    // id is taken before the append, so it is the position of the new entry, and v is copied into
    // the list before it is moved into the map.
    template <class Map, class T> static uint32_t index_of(Map& map, std::vector<T>& list, T v) {
        auto it = map.find(v);
        if (it != map.end()) return it->second;
        const auto id = static_cast<uint32_t>(list.size());
        list.push_back(v);
        map.emplace(std::move(v), id);
        return id;
    }

    // The tables are filled in place through this reference, so the XlsxStyles must outlive the
    // Collector.
    XlsxStyles& s_;
    std::unordered_map<FontEntry, uint32_t, FontHash> fonts_;
    std::unordered_map<std::string, uint32_t> fills_;
    std::unordered_map<std::string, uint32_t> num_fmts_;
    std::unordered_map<XfEntry, uint32_t, XfHash> xfs_;
};

} // namespace

bool is_hex_color(std::string_view c) {
    // Neither a leading "#" nor an alpha pair is accepted: "#FF0000" has seven characters and
    // "FFFF0000" eight.
    if (c.size() != 6) return false;
    for (const char ch : c)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return false;
    return true;
}

std::optional<uint32_t> XlsxStyles::style_xf(const SheetWriter& sheet, uint32_t style) const {
    const auto it = sheet_xfs.find(&sheet);
    // Gives nothing for a sheet that was not collected, a copy of a collected sheet included,
    // since the key is the address. The range test also catches kNoStyle, and UINT32_MAX marks a
    // style that no cell used.
    if (it == sheet_xfs.end() || style >= it->second.size() || it->second[style] == UINT32_MAX)
        return std::nullopt;
    return it->second[style];
}

std::optional<uint32_t> XlsxStyles::cell_xf(const SheetWriter& sheet, uint64_t row,
                                            uint64_t col) const {
    const CellStyle* style = sheet.cell_style(row, col);
    if (!style) return std::nullopt;
    // cell_style() points into the sheet's own styles list, so the distance from its start is the
    // style's index.
    return style_xf(sheet, static_cast<uint32_t>(style - sheet.styles().data()));
}

XlsxStyles collect_cell_styles(std::span<const SheetWriter* const> sheets) {
    XlsxStyles out;
    Collector collector(out);
    for (const SheetWriter* sheet : sheets) {
        // UINT32_MAX also means "not met yet" during the loop, so each distinct style passes
        // through the collector once, however many cells use it. Equal styles on different sheets
        // still end up with the same cell format.
        std::vector<uint32_t> xfs(sheet->styles().size(), UINT32_MAX);
        // Row and column order: the numbering depends on the model alone.
        for (const auto& row : sheet->rows())
            for (const auto& slot : row.cells)
                if (slot.style != SheetCellSlot::kNoStyle && xfs[slot.style] == UINT32_MAX)
                    xfs[slot.style] = collector.xf_of(sheet->styles()[slot.style]);
        out.sheet_xfs.insert_or_assign(sheet, std::move(xfs));
    }
    return out;
}

XlsxStyles collect_cell_styles(std::span<const SheetWriter> sheets) {
    std::vector<const SheetWriter*> list;
    list.reserve(sheets.size());
    // The result is keyed by the addresses of the caller's sheets, so they must not be moved or
    // copied elsewhere before the lookups.
    for (const auto& s : sheets) list.push_back(&s);
    return collect_cell_styles(list);
}

std::string write_styles_xml(const XlsxStyles& styles) {
    core::xml::Writer w(2, true);
    w.declaration();
    w.start("styleSheet", {{"xmlns", kMainNs}});
    // The blocks from here on follow the order the SpreadsheetML schema sets for styleSheet, so
    // they must not be swapped. An empty numFmts is left out altogether.
    if (!styles.num_fmts.empty()) {
        w.start("numFmts", {{"count", Num(styles.num_fmts.size())}});
        for (const auto& f : styles.num_fmts)
            w.empty("numFmt", {{"numFmtId", Num(f.id)}, {"formatCode", f.format_code}});
        w.end("numFmts");
    }

    w.start("fonts", {{"count", Num(styles.fonts.size())}});
    for (const auto& f : styles.fonts) {
        w.start("font");
        if (f.bold) w.empty("b");
        if (f.italic) w.empty("i");
        if (f.underline) w.empty("u", {{"val", "single"}});
        // The attribute takes ARGB, so an opaque alpha is put in front: "00FF00" is written as
        // "FF00FF00".
        if (f.color) w.empty("color", {{"rgb", "FF" + *f.color}});
        w.empty("sz", {{"val", Num(f.size_half_points ? *f.size_half_points / 2 : 11)}});
        w.empty("name", {{"val", f.name ? std::string_view(*f.name) : "Calibri"}});
        w.end("font");
    }
    w.end("fonts");

    w.start("fills", {{"count", Num(styles.fills.size())}});
    for (size_t k = 0; k < styles.fills.size(); ++k) {
        w.start("fill");
        // Spreadsheet programs reserve the first two fills for "none" and "gray125" whatever the
        // file says there, which is why real colours start at index 2.
        if (k == 1 || !styles.fills[k]) {
            w.empty("patternFill", {{"patternType", k == 1 ? "gray125" : "none"}});
        } else {
            w.start("patternFill", {{"patternType", "solid"}});
            w.empty("fgColor", {{"rgb", "FF" + *styles.fills[k]}});
            w.end("patternFill");
        }
        w.end("fill");
    }
    w.end("fills");

    // The model has no borders, so one empty border is written and every cell format below points
    // to it with borderId 0.
    w.start("borders", {{"count", "1"}});
    w.start("border");
    w.empty("left");
    w.empty("right");
    w.empty("top");
    w.empty("bottom");
    w.end("border");
    w.end("borders");

    // The single base format that the xfId 0 of each cell format refers to.
    w.start("cellStyleXfs", {{"count", "1"}});
    w.empty("xf");
    w.end("cellStyleXfs");

    w.start("cellXfs", {{"count", Num(styles.cell_xfs.size())}});
    std::vector<core::xml::Attr> attrs;
    for (const auto& x : styles.cell_xfs) {
        // These are named variables, not temporaries, so their buffers last until the xf element
        // has been written.
        const Num font(x.font_id), fill(x.fill_id), fmt(x.num_fmt_id);
        const bool align = x.horizontal || x.wrap_text;
        attrs = {{"xfId", "0"},
                 {"fontId", font},
                 {"fillId", fill},
                 {"borderId", "0"},
                 {"numFmtId", fmt}};
        // Index 0 is the default in each table, so the apply flags appear only where a format
        // departs from it.
        if (x.font_id != 0) attrs.emplace_back("applyFont", "true");
        if (x.fill_id != 0) attrs.emplace_back("applyFill", "true");
        if (x.num_fmt_id != 0) attrs.emplace_back("applyNumberFormat", "true");
        if (align) attrs.emplace_back("applyAlignment", "true");
        // Only a format with an alignment needs a child element. A centred, wrapping one gets an
        // alignment child with both attributes, and the others are written as an empty xf.
        if (!align) {
            w.empty("xf", attrs);
            continue;
        }
        w.start("xf", attrs);
        std::vector<core::xml::Attr> a;
        if (x.horizontal) a.emplace_back("horizontal", *x.horizontal);
        if (x.wrap_text) a.emplace_back("wrapText", "1");
        w.empty("alignment", a);
        w.end("xf");
    }
    w.end("cellXfs");
    w.end("styleSheet");
    return w.take();
}

} // namespace office_kiln::xlsx
