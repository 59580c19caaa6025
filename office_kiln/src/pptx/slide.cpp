/*
 * Turns the XML of a slide, layout or master into the shape model, then fills in what a slide
 * leaves to its layout, master and theme. parse_slide_xml reads all three kinds of part.
 * master_inheritance gathers a master's defaults, layout_inheritance lays a layout's over a copy
 * of them, and inherit_layout hands the result to a slide. resolve_slide_colors has to run after
 * inherit_layout, because an inherited background may still be a theme colour name. Slide parsing
 * reports damaged XML as an error, while the small scans for a name, colour map or text styles
 * stop there and keep what they have.
 */
#include "pptx/slide.hpp"

#include <algorithm>

#include "core/xml.hpp"
#include "pptx/shape_tree.hpp"
#include "pptx/xml_read.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// Slide text keeps its white space as written.
xml::ReaderConfig slide_reader_settings() {
    xml::ReaderConfig c = xml::office_reader_settings();
    // Trimming either end would join words that are split across runs, such as "two " followed by
    // "words".
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// The p:bg whose start tag was just read: the colour of its solid fill (bgPr/solidFill), or
// of its reference to the theme's background fills (bgRef), which stands for that colour.
CoreResult<FillColor> read_background(xml::Reader& reader) {
    FillColor color;
    // Starts at 1 for the p:bg already open, so its own end tag brings the count to 0 and ends the
    // read. Empty elements have no end tag and leave the count alone.
    int64_t depth = 1;
    bool in_fill = false;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        switch (ev->kind) {
        case EventKind::Eof: return color;
        case EventKind::Start:
            ++depth;
            // The solidFill or bgRef tag itself is not offered to `color`, just the elements
            // inside it, nested ones included: a colour element comes first, then the modifiers it
            // contains.
            if (in_fill)
                color.take(*ev);
            else if (local == "solidFill" || local == "bgRef")
                in_fill = true;
            break;
        case EventKind::End:
            if (local == "solidFill" || local == "bgRef") in_fill = false;
            if (--depth == 0) return color;
            break;
        case EventKind::Empty:
            if (in_fill) color.take(*ev);
            break;
        default: break;
        }
    }
}

// The master's p:clrMap; the defaults for what it does not say.
core::ColorMap read_color_map(std::string_view text) {
    core::ColorMap map;
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        // Damage before the clrMap is treated like its absence: the caller gets the default map,
        // not an error.
        if (!ev || ev->kind == EventKind::Eof) return map;
        if ((ev->kind != EventKind::Start && ev->kind != EventKind::Empty) ||
            ev->local_name() != "clrMap")
            continue;
        const xml::StartTag tag = ev->tag();
        // A slot keeps its default when the attribute is missing, cannot be read or names no known
        // theme slot, so one bad attribute does not disturb the others.
        auto slot = [&](std::string_view name, core::ThemeColorSlot& into) {
            if (auto v = xml::get_attr(tag, name); v && *v)
                if (auto s = core::theme_color_slot_from_element_name(**v)) into = *s;
        };
        slot("tx1", map.tx1);
        slot("bg1", map.bg1);
        slot("tx2", map.tx2);
        slot("bg2", map.bg2);
        return map;
    }
}

// Fills `rgb` from the theme colour. A literal colour wins over a theme one, and a colour already
// resolved stays as it is if this runs again.
void resolve(std::optional<Rgb>& rgb, const std::optional<core::SchemeColor>& scheme,
             const core::ThemeColorScheme& colors, const core::ColorMap& map) {
    if (!rgb && scheme) rgb = core::resolve_scheme_color(*scheme, colors, map);
}

// Text that names no colour is set in the theme's text colour, which a dark master maps to
// a light one.
void resolve_body(TextBody& body, const core::ThemeColorScheme& colors, const core::ColorMap& map) {
    // An empty modifier list means plain tx1. It goes through the colour map like any other name,
    // which is how a dark master turns default text light.
    static const std::optional<core::SchemeColor> kText = core::SchemeColor{"tx1", {}};
    for (PptxParagraph& p : body)
        for (PptxRun& run : p.runs)
            if (auto* t = std::get_if<PptxRun::Text>(&run.value))
                resolve(t->color, t->color_scheme ? t->color_scheme : kText, colors, map);
}

// The table style PowerPoint gives a new table ("Medium Style 2 - Accent 1"): a header row in
// the first accent with bold text in the light colour, and the body in light tints of the
// accent, banded. Cells that fill themselves keep their own.
constexpr std::string_view kMediumStyle2Accent1 = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";

// Writes theme colour names, not final colours, so it has to run before the table's colours are
// resolved. Tables with another style id, or none, are left alone.
void apply_table_style(SlideTable& table) {
    if (table.style_id != kMediumStyle2Accent1) return;
    using K = core::ColorModifier::Kind;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const bool header = table.first_row && r == 0;
        // In the header row `r - 1` wraps round, but the value is not used there. With a header
        // and banding, row 1 is body row 0 and gets tint 40000, row 2 is body row 1 and gets
        // 20000; without banding both get 20000.
        const size_t body_row = table.first_row ? r - 1 : r;
        core::SchemeColor fill{"accent1", {}};
        if (!header)
            fill.mods.push_back({K::Tint, table.band_rows && body_row % 2 == 0 ? 40000 : 20000});
        for (SlideTableCell& cell : table.rows[r]) {
            // Both fields must be empty: a cell with a literal fill, or with a theme fill still
            // waiting to be resolved, has a fill of its own.
            if (!cell.fill && !cell.fill_scheme) cell.fill_scheme = fill;
            if (!header || !cell.text_body) continue;
            for (PptxParagraph& p : *cell.text_body)
                for (PptxRun& run : p.runs)
                    if (auto* t = std::get_if<PptxRun::Text>(&run.value)) {
                        if (!t->bold) t->bold = true;
                        // Has to be set before resolve_body sees the run, which would otherwise
                        // give text without a colour tx1 instead of the header's light colour.
                        if (!t->color && !t->color_scheme)
                            t->color_scheme = core::SchemeColor{"lt1", {}};
                    }
        }
    }
}

// Calls `on_shape` for every shape and `on_table` for every table of the tree, groups' members
// included as deep as groups are read.
template <class OnShape, class OnTable>
void visit_shapes(std::vector<SlideShape>& shapes, OnShape&& on_shape, OnTable&& on_table,
                  uint32_t depth = 1) {
    // Walks in document order, a group's members at the group's place. Pictures, connectors and
    // frames without a table get no call.
    for (SlideShape& shape : shapes) {
        if (auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
            on_shape(*s);
        } else if (auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            // `depth` is the level of the groups met in this list, 1 at the top. A group at level
            // 100 is still entered; one inside it, at level 101, is not.
            if (depth <= kMaxGroupDepth) visit_shapes(g->children, on_shape, on_table, depth + 1);
        } else if (auto* f = std::get_if<SlideShape::GraphicFrame>(&shape.value); f && f->table) {
            on_table(*f->table);
        }
    }
}

void resolve_shapes(std::vector<SlideShape>& shapes, const core::ThemeColorScheme& colors,
                    const core::ColorMap& map) {
    visit_shapes(
        shapes,
        [&](SlideShape::Shape& s) {
            resolve(s.paint.fill, s.paint.fill_scheme, colors, map);
            resolve(s.paint.line, s.paint.line_scheme, colors, map);
            if (s.text_body) resolve_body(*s.text_body, colors, map);
        },
        [&](SlideTable& table) {
            // The style comes first because it fills in `fill_scheme` and header text colours,
            // which the loop below turns into RGB.
            apply_table_style(table);
            for (auto& row : table.rows)
                for (SlideTableCell& cell : row) {
                    resolve(cell.fill, cell.fill_scheme, colors, map);
                    if (cell.text_body) resolve_body(*cell.text_body, colors, map);
                }
        });
}

// The face a theme reference ("+mn-lt", "+mj-ea", "+mn-cs") names; a plain name stays as it
// is, and a reference to a slot the theme leaves empty names nothing.
std::optional<std::string> theme_face(const std::string& name, const core::ThemeFontScheme& fonts) {
    // The shape of a reference is fixed: '+', two letters of group, '-', two letters of slot. The
    // length test comes first so that the indexing stays within the string; "+mn-lt" passes and
    // "Arial" is returned unchanged.
    if (name.size() != 6 || name[0] != '+' || name[3] != '-') return name;
    const std::string_view group(name.data() + 1, 2), slot(name.data() + 4, 2);
    if (group != "mj" && group != "mn") return name;
    const core::ThemeFontSet& set = group == "mj" ? fonts.major : fonts.minor;
    std::optional<std::string> face;
    if (slot == "lt")
        face = set.latin;
    else if (slot == "ea")
        face = set.ea;
    else if (slot == "cs")
        face = set.cs;
    else
        return name;
    // An empty face counts as no face, so callers see one form of "nothing named" whether the
    // theme omits the slot or writes an empty string.
    if (face && face->empty()) face.reset();
    return face;
}

void resolve_body_fonts(TextBody& body, const core::ThemeFontScheme& fonts, bool title) {
    for (PptxParagraph& p : body)
        for (PptxRun& run : p.runs) {
            auto* t = std::get_if<PptxRun::Text>(&run.value);
            if (!t) continue;
            // A run without a Latin face takes the theme's heading face in a title and its body
            // face elsewhere. If the theme leaves that slot empty, the run ends up with no face.
            t->latin_font = theme_face(t->latin_font.value_or(title ? "+mj-lt" : "+mn-lt"), fonts);
            // Unlike the Latin face there is no default here: a run that names no East Asian face
            // stays without one.
            if (t->east_asia_font) t->east_asia_font = theme_face(*t->east_asia_font, fonts);
        }
}

void resolve_shape_fonts(std::vector<SlideShape>& shapes, const core::ThemeFontScheme& fonts) {
    visit_shapes(
        shapes,
        [&](SlideShape::Shape& s) {
            // A subtitle or body placeholder is not a title, and a shape with no placeholder type
            // is not either, so their text defaults to the body face.
            const bool title =
                s.placeholder && s.placeholder->ph_type &&
                (*s.placeholder->ph_type == "title" || *s.placeholder->ph_type == "ctrTitle");
            if (s.text_body) resolve_body_fonts(*s.text_body, fonts, title);
        },
        [&](SlideTable& table) {
            for (auto& row : table.rows)
                for (SlideTableCell& cell : row)
                    if (cell.text_body) resolve_body_fonts(*cell.text_body, fonts, false);
        });
}

} // namespace

void resolve_slide_fonts(Slide& slide, const core::ThemeFontScheme& fonts) {
    resolve_shape_fonts(slide.shapes, fonts);
}

// Returns the name from the first cSld, with its entities decoded. An empty string stands for
// every failure: no cSld, no name attribute, damaged XML before it, or a name that cannot be
// decoded.
std::string parse_slide_name(std::string_view text) {
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) return {};
        if ((ev->kind != EventKind::Start && ev->kind != EventKind::Empty) ||
            ev->local_name() != "cSld")
            continue;
        auto name = xml::get_attr(ev->tag(), "name");
        if (!name || !*name) return {};
        auto decoded = xml::unescape_text(**name);
        return decoded ? std::move(*decoded) : std::string();
    }
}

// One pass over the part, handing the reader to read_background or parse_shape_tree at their start
// tags. Each consumes its element up to the end tag, so this loop does not see what is inside. Any
// error fails the whole part.
CoreResult<Slide> parse_slide_xml(std::string_view text, std::string name,
                                  const core::Relationships& rels, const SlideImageMap& images) {
    Slide slide;
    slide.name = std::move(name);
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return slide;
        // A bg or spTree written as an empty element arrives as a different event and is skipped,
        // leaving the background unset or the shape list empty.
        if (ev->kind != EventKind::Start) continue;
        // Everything else, markup-compatibility blocks and extension lists included, is walked
        // through.
        const std::string_view local = ev->local_name();
        if (local == "bg") {
            auto bg = read_background(reader);
            if (!bg) return core_fail(std::move(bg.error()));
            slide.background = bg->rgb;
            slide.background_scheme = std::move(bg->scheme);
        } else if (local == "spTree") {
            auto shapes = parse_shape_tree(reader, rels, images);
            if (!shapes) return core_fail(std::move(shapes.error()));
            slide.shapes = std::move(*shapes);
        }
    }
}

namespace {

// The kind a placeholder stands for when matching it to its master's, which lists one of each.
std::string_view master_kind(const Placeholder& ph) {
    // A placeholder without a type counts as body. For dt, ftr and sldNum the result views the
    // string inside `ph`, so `ph` must outlive it; types not listed here, such as "subTitle", fall
    // to body.
    const std::string_view t = ph.ph_type ? std::string_view(*ph.ph_type) : "body";
    if (t == "title" || t == "ctrTitle") return "title";
    if (t == "dt" || t == "ftr" || t == "sldNum") return t;
    return "body";
}

// Finds the placeholder that gives `ph` its position. Candidates without a transform are passed
// over, so a non-null result has an `xfrm` to copy. The pointer leads into `shapes`, and groups
// are not searched.
const SlideShape::Shape* matching_placeholder(const std::vector<SlideShape>& shapes,
                                              const Placeholder& ph, bool by_index) {
    // By index first (a slide's body placeholders are told apart only by it), then by kind.
    if (by_index && ph.idx)
        for (const SlideShape& shape : shapes)
            if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
                s && s->placeholder && s->placeholder->idx == ph.idx && s->xfrm)
                return s;
    for (const SlideShape& shape : shapes)
        if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
            s && s->placeholder && master_kind(*s->placeholder) == master_kind(ph) && s->xfrm)
            return s;
    return nullptr;
}

// Keeps the placeholders that stand directly in the list; groups are dropped together with their
// members. Takes the list by value so that callers can move theirs in.
std::vector<SlideShape> placeholders_of(std::vector<SlideShape> shapes) {
    std::erase_if(shapes, [](const SlideShape& shape) {
        const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        return !s || !s->placeholder;
    });
    return shapes;
}

// What the placeholders of a layout give their levels in their own list styles, groups'
// members included, in document order.
void placeholder_styles(const std::vector<SlideShape>& shapes,
                        std::vector<SlideInheritance::PlaceholderStyle>& out, uint32_t depth) {
    for (const SlideShape& shape : shapes) {
        if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
            if (!s->placeholder) continue;
            LevelStyles levels{};
            // The list style may be empty or shorter than the level array. Levels it does not
            // reach keep their default, and entries beyond the array are not copied.
            std::copy_n(s->list_style.begin(), std::min(s->list_style.size(), levels.size()),
                        levels.begin());
            out.push_back({*s->placeholder, std::move(levels)});
        } else if (const auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            if (depth <= kMaxGroupDepth) placeholder_styles(g->children, out, depth + 1);
        }
    }
}

// Matches like matching_placeholder, by index and then by kind, but asks for no transform: a
// layout placeholder can supply styles without giving a position. Returns null when nothing
// matches; otherwise the pointer leads into `from`.
const LevelStyles* layout_level_styles(const SlideInheritance& from, const Placeholder& ph) {
    if (ph.idx)
        for (const auto& l : from.layout_styles)
            if (l.placeholder.idx == ph.idx) return &l.levels;
    for (const auto& l : from.layout_styles)
        if (master_kind(l.placeholder) == master_kind(ph)) return &l.levels;
    return nullptr;
}

} // namespace

void read_master_text_styles(std::string_view text, SlideInheritance& into) {
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) return;
        if (ev->kind != EventKind::Start) continue;
        const std::string_view local = ev->local_name();
        LevelStyles* style = local == "titleStyle"   ? &into.title_style
                             : local == "bodyStyle"  ? &into.body_style
                             : local == "otherStyle" ? &into.other_style
                                                     : nullptr;
        if (!style) continue;
        // A style that breaks off midway is cleared so that no half-read levels are handed on.
        // Styles completed before it are kept.
        if (!read_list_style(reader, *style)) {
            *style = {};
            return;
        }
    }
}

void inherit_layout(Slide& slide, const SlideInheritance& from) {
    // Colour and scheme are taken as a pair, and just when the slide has neither. Mixing them
    // would let an inherited literal colour hide the slide's own theme colour, since resolve
    // prefers the literal one.
    if (!slide.background && !slide.background_scheme) {
        slide.background = from.background;
        slide.background_scheme = from.background_scheme;
    }
    for (SlideShape& shape : slide.shapes) {
        auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        if (!s || !s->placeholder) continue;
        if (!s->xfrm) {
            // The layout is searched by index and then by kind, the master by kind alone, as it
            // lists one of each. A slide placeholder with idx 10 and no type takes the layout's
            // idx 10 box, else the layout's first body box, else the master's.
            const SlideShape::Shape* base =
                matching_placeholder(from.layout_placeholders, *s->placeholder, true);
            if (!base)
                base = matching_placeholder(from.master_placeholders, *s->placeholder, false);
            if (base) s->xfrm = base->xfrm;
        }
        if (!s->text_body) continue;
        const std::string_view kind = master_kind(*s->placeholder);
        // Date, footer and slide number placeholders use the master's otherStyle; an untyped or
        // subtitle placeholder uses bodyStyle.
        const LevelStyles& master = kind == "title"  ? from.title_style
                                    : kind == "body" ? from.body_style
                                                     : from.other_style;
        const LevelStyles* own = layout_level_styles(from, *s->placeholder);
        // Levels past the last entry share it: with nine entries, a paragraph at level 12 reads
        // index 8.
        for (PptxParagraph& p : *s->text_body) {
            // The layout placeholder's list style, then the master's styles.
            const size_t at = std::min<size_t>(p.level, master.size() - 1);
            if (own) take_level_style(p, (*own)[at]);
            take_level_style(p, master[at]);
        }
    }
}

SlideInheritance master_inheritance(std::string_view master_xml) {
    SlideInheritance out;
    if (master_xml.empty()) return out;
    // Relationships and images are left empty, as just placeholders and the background are kept.
    // If the parse fails those stay unset, while the colour map and text styles below are still
    // read by scans of their own.
    if (auto master = parse_slide_xml(master_xml, {}, {}, {})) {
        out.master_placeholders = placeholders_of(std::move(master->shapes));
        out.background = master->background;
        out.background_scheme = std::move(master->background_scheme);
    }
    out.color_map = read_color_map(master_xml);
    read_master_text_styles(master_xml, out);
    return out;
}

std::shared_ptr<const SlideInheritance> layout_inheritance(std::string_view layout_xml,
                                                           const SlideInheritance& master) {
    // Starts from a copy, so the same master can serve several layouts. An empty or unreadable
    // layout leaves just the master's values.
    auto out = std::make_shared<SlideInheritance>(master);
    if (!layout_xml.empty())
        if (auto layout = parse_slide_xml(layout_xml, {}, {}, {})) {
            // Must come before the next line, which moves the shapes away. It also looks inside
            // groups, which placeholders_of discards.
            placeholder_styles(layout->shapes, out->layout_styles, 1);
            out->layout_placeholders = placeholders_of(std::move(layout->shapes));
            // Both fields are replaced even if one is empty. If the master has a literal colour
            // and the layout a theme one, keeping the master's literal would make resolve ignore
            // the layout's.
            if (layout->background || layout->background_scheme) {
                out->background = layout->background;
                out->background_scheme = std::move(layout->background_scheme);
            }
        }
    return out;
}

namespace {

// Gives a size to runs that have none, in tables and in shapes that are not placeholders. A level
// past the end uses the last entry, and a level without a size gets 1800.
void default_sizes(std::vector<SlideShape>& shapes, const SlideInheritance::LevelSizes& sizes,
                   uint32_t depth) {
    auto body = [&](TextBody& text) {
        for (PptxParagraph& p : text)
            for (PptxRun& run : p.runs)
                if (auto* t = std::get_if<PptxRun::Text>(&run.value); t && !t->size)
                    t->size = sizes[std::min<size_t>(p.level, sizes.size() - 1)].value_or(1800);
    };
    for (SlideShape& shape : shapes) {
        if (auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
            // Placeholders are passed over, since their text takes its level styles from the
            // layout and master in inherit_layout.
            if (!s->placeholder && s->text_body) body(*s->text_body);
        } else if (auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            if (depth <= kMaxGroupDepth) default_sizes(g->children, sizes, depth + 1);
        } else if (auto* f = std::get_if<SlideShape::GraphicFrame>(&shape.value); f && f->table) {
            for (auto& row : f->table->rows)
                for (SlideTableCell& cell : row)
                    if (cell.text_body) body(*cell.text_body);
        }
    }
}

} // namespace

void apply_default_text_sizes(Slide& slide, const SlideInheritance::LevelSizes& sizes) {
    default_sizes(slide.shapes, sizes, 1);
}

// The background, shapes and tables all use the same scheme and map. Calling it before
// inherit_layout would leave an inherited theme background without its RGB value.
void resolve_slide_colors(Slide& slide, const core::ThemeColorScheme& scheme,
                          const core::ColorMap& map) {
    resolve(slide.background, slide.background_scheme, scheme, map);
    resolve_shapes(slide.shapes, scheme, map);
}

// Returns the text of the first body placeholder that has any. Notes need no pictures or links, so
// the tree is read with empty relationships and images.
std::optional<std::string> parse_notes_text(std::string_view text) {
    const core::Relationships no_rels;
    const SlideImageMap no_images;
    std::vector<SlideShape> shapes;
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) break; // damage after the tree keeps the tree
        if (ev->kind != EventKind::Start || ev->local_name() != "spTree") continue;
        auto tree = parse_shape_tree(reader, no_rels, no_images);
        // Damage inside the tree gives no notes at all, unlike damage after it, where the shapes
        // already read are still used.
        if (!tree) return std::nullopt;
        shapes = std::move(*tree);
    }
    for (const SlideShape& shape : shapes) {
        const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        // The type must be written as "body". An untyped placeholder does not count here, though
        // master_kind would treat it as one.
        if (!s || !s->text_body || !s->placeholder || s->placeholder->ph_type != "body") continue;
        std::string t = text_body_plain_text(*s->text_body);
        // An empty body placeholder does not end the search; a later one may hold the text.
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

} // namespace office_kiln::pptx
