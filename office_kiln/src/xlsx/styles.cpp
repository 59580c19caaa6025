/*
 * Reads the styles part into a StyleSheet in one forward pass. read_styles watches for the start
 * tags of the lists it knows and lets a list reader take over the same Reader until that list's
 * end tag. Fonts, fills and borders share the loop in read_style_list, while number formats and
 * cell formats have loops of their own. List positions matter because the ids in a CellXf refer to
 * them, so items without usable content still take a place. Errors from the XML or from a required
 * value end the whole read, whereas many optional values that do not parse are just left unset.
 */
#include "xlsx/styles.hpp"

#include "core/xml.hpp"
#include "xlsx/cell.hpp"

namespace office_kiln::xlsx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// The workbook's theme indexes list the light colour before the dark one.
constexpr core::ThemeColorSlot kThemeIndexSlots[12] = {
    core::ThemeColorSlot::Lt1,     core::ThemeColorSlot::Dk1,     core::ThemeColorSlot::Lt2,
    core::ThemeColorSlot::Dk2,     core::ThemeColorSlot::Accent1, core::ThemeColorSlot::Accent2,
    core::ThemeColorSlot::Accent3, core::ThemeColorSlot::Accent4, core::ThemeColorSlot::Accent5,
    core::ThemeColorSlot::Accent6, core::ThemeColorSlot::Hlink,   core::ThemeColorSlot::FolHlink,
};

// A property may be written as an empty tag or as a start and end pair; both carry the same
// attributes, so callers treat them alike.
bool is_tag(const xml::Event& ev) {
    return ev.kind == EventKind::Start || ev.kind == EventKind::Empty;
}

// Keeps three outcomes apart: a failed read is an error, a missing attribute is an empty optional,
// and a present one is an owned copy, which may be an empty string.
CoreResult<std::optional<std::string>> attr_string(const xml::StartTag& tag,
                                                   std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<std::string>();
    return std::optional<std::string>(std::string(**v));
}

// An id attribute: absent or not a valid unsigned decimal gives nothing.
CoreResult<std::optional<uint32_t>> attr_id(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<uint32_t>();
    auto n = parse_u32(**v);
    // A malformed id counts as absent and does not fail the part, unlike the numFmtId of a numFmt
    // element in read_num_fmts.
    return n ? std::optional<uint32_t>(*n) : std::nullopt;
}

// Starts after the numFmts start tag and returns at its end tag or at the end of the input.
CoreResult<std::unordered_map<uint32_t, std::string>> read_num_fmts(xml::Reader& reader) {
    std::unordered_map<uint32_t, std::string> out;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return out;
        if (ev->kind == EventKind::End && ev->local_name() == "numFmts") return out;
        if (!is_tag(*ev) || ev->local_name() != "numFmt") continue;
        const xml::StartTag tag = ev->tag();
        // Both attributes are required: a numFmt lacking its id or its code fails the whole styles
        // read, as does an id that is not a number.
        auto id_text = xml::required_attr(tag, "numFmtId");
        if (!id_text) return core_fail(std::move(id_text.error()));
        auto code_raw = xml::required_attr(tag, "formatCode");
        if (!code_raw) return core_fail(std::move(code_raw.error()));
        auto id = parse_u32(*id_text);
        if (!id) return core_fail(CoreError::parse_int(id.error()));
        // The code arrives with its XML escapes, and quotes are common in it: 0.0&quot; kg&quot;
        // has to become 0.0" kg" before it can serve as a format.
        auto code = xml::unescape_text(*code_raw);
        if (!code) return core_fail(std::move(code.error()));
        // When an id occurs twice, the later code replaces the earlier one.
        out[*id] = std::move(*code);
    }
}

// Applies one tag found inside a font element; names it does not know change nothing. A failed
// attribute read goes up to read_styles and ends the read.
CoreResult<void> apply_font_child(XlsxFont& font, const xml::StartTag& tag) {
    const std::string_view name = tag.local_name();
    if (name == "b") {
        font.bold = xml::read_on_off_attr(tag, "val");
    } else if (name == "i") {
        font.italic = xml::read_on_off_attr(tag, "val");
    } else if (name == "strike") {
        font.strike = xml::read_on_off_attr(tag, "val");
    } else if (name == "u") {
        auto v = attr_string(tag, "val");
        if (!v) return core_fail(std::move(v.error()));
        // The element's presence alone asks for an underline, so a missing val becomes "single"; a
        // font without any u keeps underline unset.
        font.underline = v->value_or("single");
    } else if (name == "sz") {
        auto v = xml::get_attr(tag, "val");
        if (!v) return core_fail(std::move(v.error()));
        // A missing or unparsable val clears the size and is not an error.
        font.size = *v ? parse_f64(**v) : std::nullopt;
    } else if (name == "color") {
        auto c = parse_color_element(tag);
        if (!c) return core_fail(std::move(c.error()));
        font.color = *c;
    } else if (name == "name") {
        auto v = attr_string(tag, "val");
        if (!v) return core_fail(std::move(v.error()));
        font.name = std::move(*v);
    }
    return {};
}

// Reads the items of one list (<fonts>, <fills>, <borders>) up to the list's end tag: each
// item's start tag begins a value, every tag inside it goes to `child`, an empty item tag is a
// default value, and an item left open at the end of the part still counts.
template <class T, class Child>
CoreResult<std::vector<T>> read_style_list(xml::Reader& reader, std::string_view list,
                                           std::string_view item, Child child) {
    std::vector<T> out;
    // Holds a value exactly while an item is open; tags met while it is empty belong to no item
    // and are not passed to child.
    std::optional<T> current;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) break;
        const std::string_view name = ev->local_name();
        if (ev->kind == EventKind::End) {
            // End tags of an item's inner elements match neither name and fall through without
            // effect.
            if (name == item && current) {
                out.push_back(std::move(*current));
                current.reset();
            } else if (name == list) {
                break;
            }
        } else if (ev->kind == EventKind::Start && name == item) {
            current = T{};
        } else if (ev->kind == EventKind::Empty && name == item && !current) {
            // An item written as one empty tag ("<border/>") is an item all the same: the
            // indices of those after it count it.
            out.emplace_back();
        } else if (is_tag(*ev) && current) {
            // The child may read further from the same reader, as the one in read_borders does;
            // the loop then goes on from wherever it stopped.
            if (auto r = child(*current, *ev); !r) return core_fail(std::move(r.error()));
        }
    }
    // Reached with an open item when the input or the list ended before the item's end tag.
    if (current) out.push_back(std::move(*current));
    return out;
}

CoreResult<std::vector<XlsxFont>> read_fonts(xml::Reader& reader) {
    return read_style_list<XlsxFont>(
        reader, "fonts", "font",
        [](XlsxFont& font, const xml::Event& ev) { return apply_font_child(font, ev.tag()); });
}

CoreResult<std::vector<XlsxFill>> read_fills(xml::Reader& reader) {
    return read_style_list<XlsxFill>(
        reader, "fills", "fill", [](XlsxFill& fill, const xml::Event& ev) -> CoreResult<void> {
            const std::string_view name = ev.local_name();
            const xml::StartTag tag = ev.tag();
            // Tags other than patternFill and its two colours are ignored, so a fill described in
            // another way stays at its defaults but still holds its index in the list.
            if (name == "patternFill") {
                auto v = attr_string(tag, "patternType");
                if (!v) return core_fail(std::move(v.error()));
                fill.pattern_type = std::move(*v);
            } else if (name == "fgColor" || name == "bgColor") {
                auto c = parse_color_element(tag);
                if (!c) return core_fail(std::move(c.error()));
                (name == "fgColor" ? fill.fg_color : fill.bg_color) = *c;
            }
            return {};
        });
}

// Maps an element name to the XlsxBorder member it fills, with start and end taken as left and
// right. Null means the name is no side, which read_border_side also uses to recognise the end tag
// it stops at.
std::optional<BorderSide> XlsxBorder::*side_slot(std::string_view name) {
    if (name == "left" || name == "start") return &XlsxBorder::left;
    if (name == "right" || name == "end") return &XlsxBorder::right;
    if (name == "top") return &XlsxBorder::top;
    if (name == "bottom") return &XlsxBorder::bottom;
    return nullptr;
}

// A side written with a start tag: its style and the last colour inside it.
CoreResult<std::optional<BorderSide>> read_border_side(xml::Reader& reader,
                                                       const xml::StartTag& tag) {
    // Taken as an owned string before the loop moves the reader on, since the style is needed
    // again only after the side's children have been read.
    auto style = attr_string(tag, "style");
    if (!style) return core_fail(std::move(style.error()));
    std::optional<OfficeColor> color;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) break;
        if (ev->kind == EventKind::End && side_slot(ev->local_name())) break;
        if (is_tag(*ev) && ev->local_name() == "color") {
            auto c = parse_color_element(ev->tag());
            if (!c) return core_fail(std::move(c.error()));
            color = *c;
        }
    }
    // A side without a style is no side, even if it has a colour. The test waits until here so
    // that the reader is past the side's end tag in either case.
    if (!*style) return std::optional<BorderSide>();
    return std::optional<BorderSide>(BorderSide{std::move(**style), color});
}

CoreResult<std::vector<XlsxBorder>> read_borders(xml::Reader& reader) {
    return read_style_list<XlsxBorder>(
        reader, "borders", "border",
        [&reader](XlsxBorder& border, const xml::Event& ev) -> CoreResult<void> {
            const auto slot = side_slot(ev.local_name());
            // Names that are no side, such as diagonal, and a color element inside one end up here
            // and are ignored.
            if (!slot) return {};
            if (ev.kind == EventKind::Start) {
                // Reads through the side's end tag, so read_style_list never sees the side's own
                // colour element.
                auto side = read_border_side(reader, ev.tag());
                if (!side) return core_fail(std::move(side.error()));
                border.*slot = std::move(*side);
            } else {
                auto style = attr_string(ev.tag(), "style");
                if (!style) return core_fail(std::move(style.error()));
                // An empty tag has no room for a colour: top with style "thin" gives that style
                // and no colour, and without a style the slot stays as it was.
                if (*style) border.*slot = BorderSide{std::move(**style), std::nullopt};
            }
            return {};
        });
}

CoreResult<CellXf> read_xf(const xml::StartTag& tag) {
    CellXf xf;
    auto num = attr_id(tag, "numFmtId");
    if (!num) return core_fail(std::move(num.error()));
    // The number format falls back to 0 when absent or malformed, whereas the ids below stay
    // unset, so a reader can tell a missing id from index 0.
    xf.num_fmt_id = num->value_or(0);
    for (auto [attr, field] : {std::pair{"fontId", &CellXf::font_id},
                               {"fillId", &CellXf::fill_id},
                               {"borderId", &CellXf::border_id},
                               {"xfId", &CellXf::xf_id}}) {
        auto v = attr_id(tag, attr);
        if (!v) return core_fail(std::move(v.error()));
        xf.*field = *v;
    }
    auto apply = xml::get_attr(tag, "applyNumberFormat");
    if (!apply) return core_fail(std::move(apply.error()));
    // An absent attribute, or any text but "true" and "1", means false.
    xf.apply_number_format = *apply && (**apply == "true" || **apply == "1");
    return xf;
}

// Serves both cellXfs and cellStyleXfs, whose entries have the same form, and stops at the end tag
// of either.
CoreResult<std::vector<CellXf>> read_cell_xfs(xml::Reader& reader) {
    std::vector<CellXf> out;
    bool in_xf = false; // inside an xf written with a start tag: its alignment is its own
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return out;
        const std::string_view name = ev->local_name();
        if (ev->kind == EventKind::End && (name == "cellXfs" || name == "cellStyleXfs")) return out;
        if (ev->kind == EventKind::End && name == "xf") in_xf = false;
        if (!is_tag(*ev)) continue;
        // An alignment belongs to the xf opened last, which is the back of the list. The in_xf
        // test keeps one that stands outside an open xf from changing the entry before it.
        if (name == "alignment" && in_xf && !out.empty()) {
            for (auto [attr, field] :
                 {std::pair{"horizontal", &CellXf::horizontal}, {"vertical", &CellXf::vertical}}) {
                auto v = attr_string(ev->tag(), attr);
                if (!v) return core_fail(std::move(v.error()));
                out.back().*field = std::move(*v);
            }
            auto wrap = attr_string(ev->tag(), "wrapText");
            if (!wrap) return core_fail(std::move(wrap.error()));
            // Comparing an empty optional with a text gives false, so a missing wrapText, like a
            // missing readingOrder below, needs no test of its own.
            out.back().wrap_text = *wrap == "1" || *wrap == "true";
            auto order = attr_string(ev->tag(), "readingOrder");
            if (!order) return core_fail(std::move(order.error()));
            out.back().right_to_left = *order == "2";
            continue;
        }
        if (name != "xf") continue;
        auto xf = read_xf(ev->tag());
        if (!xf) return core_fail(std::move(xf.error()));
        // Stored at its start tag and not at its end, because the alignment that may follow is
        // written into out.back().
        out.push_back(*xf);
        // An xf written as an empty tag has no children and no end tag to reset the flag, so it
        // must leave the flag false.
        in_xf = ev->kind == EventKind::Start;
    }
}

// Moves a list reader's result into its StyleSheet field, or passes on the error and leaves the
// field untouched. It lets the branches in read_styles share one error check.
template <class T> CoreResult<void> assign(T& field, CoreResult<T> r) {
    if (!r) return core_fail(std::move(r.error()));
    field = std::move(*r);
    return {};
}

} // namespace

// Tries the attributes in a fixed order, and a form that is not usable gives way to the next: an
// rgb of another length falls through to theme, for example. Used for fonts, fills, borders and
// rich-text runs.
CoreResult<std::optional<OfficeColor>> parse_color_element(const xml::StartTag& tag) {
    auto rgb = xml::get_attr(tag, "rgb");
    if (!rgb) return core_fail(std::move(rgb.error()));
    if (*rgb && ((*rgb)->size() == 6 || (*rgb)->size() == 8)) {
        // The last six digits are the colour, so the leading pair of an eight-digit value is
        // dropped: "FF336699" is read as "336699". Text of a fitting length that is not valid hex
        // is an error and does not fall through.
        auto c = core::parse_hex_color((*rgb)->substr((*rgb)->size() - 6));
        if (!c) return core_fail(std::move(c.error()));
        return std::optional<OfficeColor>(OfficeColor{*c});
    }
    auto theme = xml::get_attr(tag, "theme");
    if (!theme) return core_fail(std::move(theme.error()));
    if (*theme) {
        // The bound protects the 12-entry table: 0 gives Lt1, 1 gives Dk1 and 11 gives FolHlink,
        // while 12 or more is treated as if no theme were named.
        if (auto index = parse_u32(**theme); index && *index <= 11) {
            auto tint = xml::get_attr(tag, "tint");
            if (!tint) return core_fail(std::move(tint.error()));
            OfficeColor::ThemeColor t;
            t.slot = kThemeIndexSlots[*index];
            // A tint that does not parse is dropped and the theme slot is kept.
            t.tint = *tint ? parse_f64(**tint) : std::nullopt;
            return std::optional<OfficeColor>(OfficeColor{t});
        }
    }
    auto automatic = xml::get_attr(tag, "auto");
    if (!automatic) return core_fail(std::move(automatic.error()));
    if (*automatic) return std::optional<OfficeColor>(OfficeColor{OfficeColor::Auto{}});
    // A colour element with none of the usable forms reports no colour, which callers store as an
    // unset field, not an error.
    return std::optional<OfficeColor>();
}

CoreResult<StyleSheet> read_styles(std::string_view text) {
    xml::Reader reader(text, xml::office_reader_settings());
    StyleSheet s;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return s;
        // A list written as an empty tag is passed over here, which leaves its field empty as it
        // began.
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        // Starts out as success, so an element without a branch below passes the check at the end.
        // Such elements are walked through and not skipped.
        CoreResult<void> r;
        if (name == "numFmts")
            r = assign(s.num_fmts, read_num_fmts(reader));
        else if (name == "fonts")
            r = assign(s.fonts, read_fonts(reader));
        else if (name == "fills")
            r = assign(s.fills, read_fills(reader));
        else if (name == "borders")
            r = assign(s.borders, read_borders(reader));
        else if (name == "cellXfs")
            r = assign(s.cell_xfs, read_cell_xfs(reader));
        else if (name == "cellStyleXfs")
            r = assign(s.cell_style_xfs, read_cell_xfs(reader));
        // One failed list ends the read; the lists already stored in s are not returned.
        if (!r) return core_fail(std::move(r.error()));
    }
}

} // namespace office_kiln::xlsx
