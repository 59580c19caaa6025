/*
 * Builds the XML of a presentation's parts as strings: presentation, theme, slide master, layout
 * and slides. The lower functions each append one shape or paragraph to a Writer that the caller
 * has open, and write_slide_xml strings them together from a slide's elements and its image
 * references. Nothing but element order and ids ties the pieces together: shape ids start at 2
 * because the group root takes 1, and a slide's title and body carry no position, so they take
 * their frames from the layout's placeholders of the same type and idx. Relationship ids written
 * here have to match the relationships that the caller writes for the same parts.
 */
#include "pptx/write_parts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/drawingml.hpp"
#include "core/namespaces.hpp"
#include "core/turn.hpp"

namespace office_kiln::pptx {

namespace {

using core::xml::Writer;

// Formats a number into its own buffer, so that an attribute value needs no heap string. The view
// it converts to points into buf_, so the Num has to outlive every use of that view: a temporary
// in a call's arguments lasts until the call returns, but a value put into a list that is used
// later needs a named Num.
class Num {
public:
    template <class T> explicit Num(T v) {
        // std::to_chars writes no terminating zero, so the length is kept beside the buffer.
        len_ = static_cast<uint8_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    operator std::string_view() const { return std::string_view(buf_, len_); }

private:
    // A 64-bit integer takes at most 20 characters, sign included, so 24 hold any integer written
    // here.
    char buf_[24];
    uint8_t len_ = 0;
};

std::string_view algn(SlideAlignment a) {
    switch (a) {
    case SlideAlignment::Left: return "l";
    case SlideAlignment::Center: return "ctr";
    case SlideAlignment::Right: return "r";
    case SlideAlignment::Justify: return "just";
    case SlideAlignment::Distributed: return "dist";
    }
    // Reached just for a value outside the enumeration, which then reads as left.
    return "l";
}

// True when the run sets nothing but its text. A new field in SlideRun that affects formatting has
// to be tested here too, or a run that sets that field alone loses it.
bool unstyled(const SlideRun& r) {
    return !r.bold && !r.italic && !r.underline && !r.strikethrough && !r.font_size && !r.color &&
           !r.font_name && !r.east_asia_font && !r.language;
}

// Writes a:rPr for a run, or nothing for an unstyled one, which then carries no language either;
// the en-US default applies once some other property is set. It has to come before the run's a:t,
// as the schema orders them.
void write_run_properties(Writer& w, const SlideRun& r) {
    if (unstyled(r)) return;
    const std::string_view lang = r.language ? std::string_view(*r.language) : "en-US";
    std::vector<core::xml::Attr> attrs{{"lang", lang}, {"dirty", "0"}};
    if (r.bold) attrs.emplace_back("b", "1");
    if (r.italic) attrs.emplace_back("i", "1");
    if (r.underline) attrs.emplace_back("u", "sng");
    if (r.strikethrough) attrs.emplace_back("strike", "sngStrike");
    // Named rather than built in the emplace_back call, because attrs is read further down and the
    // digits live inside the Num. The 0 for an absent size is not written, as the next line tests
    // the same optional.
    const Num size(r.font_size ? core::drawingml_text_size(font_size_hundredths(*r.font_size)) : 0);
    if (r.font_size) attrs.emplace_back("sz", size);
    if (!r.color && !r.font_name && !r.east_asia_font) {
        w.empty("a:rPr", attrs);
        return;
    }
    w.start("a:rPr", attrs);
    // The schema fixes the order of these children: fill first, then the Latin font, then the East
    // Asian one.
    if (r.color) {
        w.start("a:solidFill");
        w.empty("a:srgbClr", {{"val", *r.color}});
        w.end("a:solidFill");
    }
    if (r.font_name) w.empty("a:latin", {{"typeface", *r.font_name}});
    if (r.east_asia_font) w.empty("a:ea", {{"typeface", *r.east_asia_font}});
    w.end("a:rPr");
}

// Writes the frame of a shape: offset, then extent, in EMU. Any rotation comes in as ready
// attributes of a:xfrm; by default there are none.
void write_xfrm(Writer& w, std::string_view x, std::string_view y, std::string_view cx,
                std::string_view cy, const std::vector<core::xml::Attr>& turn = {}) {
    w.start("a:xfrm", turn);
    w.empty("a:off", {{"x", x}, {"y", y}});
    w.empty("a:ext", {{"cx", cx}, {"cy", cy}});
    w.end("a:xfrm");
}

void write_rect_geometry(Writer& w) {
    w.start("a:prstGeom", {{"prst", "rect"}});
    w.empty("a:avLst");
    w.end("a:prstGeom");
}

} // namespace

// Converts points to the hundredths that DrawingML sizes use, rounding to the nearest: 10.5 gives
// 1050, and 0.004 gives 0.
uint32_t font_size_hundredths(double points) {
    const double v = std::round(points * 100.0);
    // Written as a negated test so that NaN, which fails every comparison, gives 0 along with zero
    // and negative sizes.
    if (!(v > 0)) return 0;
    // Converting a double beyond the range of uint32_t is undefined behaviour, so large values and
    // infinity stop at the maximum before the cast.
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Opens the root element with the three namespace prefixes that the other functions use in their
// element and attribute names, followed by the caller's own attributes. The caller closes the
// element.
void start_pml_root(Writer& w, std::string_view element,
                    std::initializer_list<core::xml::Attr> extra) {
    std::vector<core::xml::Attr> attrs{
        {"xmlns:p", "http://schemas.openxmlformats.org/presentationml/2006/main"},
        {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
        {"xmlns:r", core::ns::kOfficeDocumentRelationships}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    w.start(element, attrs);
}

// The shape tree's own properties, which the schema wants first in p:spTree. They take id 1, so
// shapes are numbered from 2.
void write_nv_group_props(Writer& w) {
    w.start("p:nvGrpSpPr");
    w.empty("p:cNvPr", {{"id", "1"}, {"name", ""}});
    w.empty("p:cNvGrpSpPr");
    w.empty("p:nvPr");
    w.end("p:nvGrpSpPr");
}

void write_text_element(Writer& w, std::string_view text) {
    w.start("a:t");
    w.text(text);
    w.end("a:t");
}

void write_plain_paragraph(Writer& w, std::string_view text) {
    w.start("a:p");
    w.start("a:r");
    write_text_element(w, text);
    w.end("a:r");
    w.end("a:p");
}

// Writes a paragraph whose properties, if any are set, precede its runs as the schema requires.
// With no runs it leaves an empty paragraph, which still satisfies a text body's need for at least
// one.
void write_rich_paragraph(Writer& w, std::span<const SlideRun> runs,
                          const SlideParagraphProps& props) {
    w.start("a:p");
    if (props.alignment || props.space_before || props.rtl) {
        std::vector<core::xml::Attr> attrs;
        if (props.alignment) attrs.emplace_back("algn", algn(*props.alignment));
        if (props.rtl) attrs.emplace_back("rtl", "1");
        // Space before is a child element and not an attribute, so a:pPr has to be opened when it
        // is set; 600 gives 6 points.
        if (!props.space_before) {
            w.empty("a:pPr", attrs);
        } else {
            w.start("a:pPr", attrs);
            w.start("a:spcBef");
            w.empty("a:spcPts", {{"val", Num(*props.space_before)}});
            w.end("a:spcBef");
            w.end("a:pPr");
        }
    }
    for (const SlideRun& r : runs) {
        w.start("a:r");
        write_run_properties(w, r);
        write_text_element(w, r.text);
        w.end("a:r");
    }
    w.end("a:p");
}

// Writes one list item. The bullet character is set on the paragraph itself, since the layout and
// master written here define no list styles to inherit one from. A right-to-left item is also
// aligned right.
void write_bullet_paragraph(Writer& w, std::string_view item, bool right_to_left) {
    w.start("a:p");
    if (right_to_left)
        w.start("a:pPr", {{"algn", "r"}, {"rtl", "1"}});
    else
        w.start("a:pPr");
    w.empty("a:buChar", {{"char", "\u2022"}});
    w.end("a:pPr");
    w.start("a:r");
    write_text_element(w, item);
    w.end("a:r");
    w.end("a:p");
}

// Wraps bare runs in an unturned box without paragraphs, so they take the one-line form of the
// overload below.
void write_text_box_shape(Writer& w, uint32_t id, std::span<const SlideRun> runs, int64_t x,
                          int64_t y, int64_t cx, int64_t cy) {
    SlideElement::TextBox box;
    box.runs.assign(runs.begin(), runs.end());
    box.x = x, box.y = y, box.cx = cx, box.cy = cy;
    write_text_box_shape(w, id, box);
}

// Writes a text box in one of two forms. Without paragraphs, its runs make one unwrapped line with
// no insets, so the text starts at the box's edge; with paragraphs, the runs are ignored and the
// text wraps inside the box with the reader's default insets.
void write_text_box_shape(Writer& w, uint32_t id, const SlideElement::TextBox& box) {
    w.start("p:sp");
    w.start("p:nvSpPr");
    w.empty("p:cNvPr", {{"id", Num(id)}, {"name", fmt::format("TextBox {}", id)}});
    w.empty("p:cNvSpPr", {{"txBox", "1"}});
    w.empty("p:nvPr");
    w.end("p:nvSpPr");
    w.start("p:spPr");
    // Both angles go in together, because the result is split between two places: attributes on
    // the frame here, and an optional vert on a:bodyPr below.
    const core::WrittenBoxTurn turn(box.rotation, box.text_rotation);
    write_xfrm(w, Num(box.x), Num(box.y), Num(box.cx), Num(box.cy), turn.xfrm_attrs());
    write_rect_geometry(w);
    w.end("p:spPr");
    w.start("p:txBody");
    const auto vert = turn.vert();
    if (box.paragraphs.empty()) {
        std::vector<core::xml::Attr> body{
            {"wrap", "none"}, {"lIns", "0"}, {"tIns", "0"}, {"rIns", "0"}, {"bIns", "0"}};
        if (vert) body.emplace_back("vert", *vert);
        w.empty("a:bodyPr", body);
        write_rich_paragraph(w, box.runs, {});
    } else {
        // Paragraphs wrap inside the box, as they did where they came from.
        if (vert)
            w.empty("a:bodyPr", {{"vert", *vert}, {"wrap", "square"}});
        else
            w.empty("a:bodyPr", {{"wrap", "square"}});
        for (const SlideElement::Paragraph& p : box.paragraphs)
            write_rich_paragraph(w, p.runs, p.props);
    }
    w.end("p:txBody");
    w.end("p:sp");
}

// Writes a figure without a text body. The outline gives both the frame's extent and the XML that
// follows a:xfrm, so the two agree.
void write_drawn_shape(Writer& w, uint32_t id, const SlideElement::Shape& shape) {
    w.start("p:sp");
    w.start("p:nvSpPr");
    w.empty("p:cNvPr", {{"id", Num(id)}, {"name", fmt::format("Shape {}", id)}});
    w.empty("p:cNvSpPr");
    w.empty("p:nvPr");
    w.end("p:nvSpPr");
    w.start("p:spPr");
    write_xfrm(w, Num(shape.x), Num(shape.y), Num(shape.outline.cx), Num(shape.outline.cy));
    w.raw_element(core::drawn_outline_xml(shape.outline));
    w.end("p:spPr");
    w.end("p:sp");
}

// Writes a picture that refers to its image through rel_id, a relationship of the slide part. The
// empty a:fillRect stretches the whole image over the frame, so cx and cy have to keep the image's
// proportions if it is not to look distorted.
void write_picture_shape(Writer& w, uint32_t id, std::string_view rel_id, int64_t x, int64_t y,
                         uint64_t cx, uint64_t cy) {
    w.start("p:pic");
    w.start("p:nvPicPr");
    w.empty("p:cNvPr", {{"id", Num(id)}, {"name", fmt::format("Image {}", id)}});
    w.empty("p:cNvPicPr");
    w.empty("p:nvPr");
    w.end("p:nvPicPr");
    w.start("p:blipFill");
    w.empty("a:blip", {{"r:embed", rel_id}});
    w.start("a:stretch");
    w.empty("a:fillRect");
    w.end("a:stretch");
    w.end("p:blipFill");
    w.start("p:spPr");
    write_xfrm(w, Num(x), Num(y), Num(cx), Num(cy));
    write_rect_geometry(w);
    w.end("p:spPr");
    w.end("p:pic");
}

// Writes an empty placeholder for the layout. Slides refer to it by type, and by idx where
// with_idx is set; write_slide_xml uses the same idx of 1 for its body, and changing one without
// the other breaks the inheritance. Without a placement the shape properties stay empty and give
// no position.
void write_placeholder_shape(Writer& w, uint32_t id, std::string_view name, std::string_view type,
                             bool with_idx, const std::optional<Placement>& placement) {
    w.start("p:sp");
    w.start("p:nvSpPr");
    w.empty("p:cNvPr", {{"id", Num(id)}, {"name", name}});
    w.start("p:cNvSpPr");
    w.empty("a:spLocks", {{"noGrp", "1"}});
    w.end("p:cNvSpPr");
    w.start("p:nvPr");
    if (with_idx)
        w.empty("p:ph", {{"type", type}, {"idx", "1"}});
    else
        w.empty("p:ph", {{"type", type}});
    w.end("p:nvPr");
    w.end("p:nvSpPr");
    if (placement) {
        w.start("p:spPr");
        write_xfrm(w, Num(placement->x), Num(placement->y), Num(placement->cx), Num(placement->cy));
        w.end("p:spPr");
    } else {
        w.empty("p:spPr");
    }
    w.start("p:txBody");
    w.empty("a:bodyPr");
    w.empty("a:lstStyle");
    // A text body needs at least one paragraph, even an empty one.
    w.start("a:p");
    w.end("a:p");
    w.end("p:txBody");
    w.end("p:sp");
}

// Lists the master and the slides and sets the slide size. The relationships have to be numbered
// the same way: rId1 is the master and slide k is rId(k + 1).
std::string write_presentation_xml(size_t slides, uint64_t cx, uint64_t cy) {
    Writer w = pml_writer();
    w.declaration();
    start_pml_root(w, "p:presentation");
    w.start("p:sldMasterIdLst");
    // Master and layout ids share one range that starts at 2147483648 and have to differ from each
    // other; the layout in the master takes the next number.
    w.empty("p:sldMasterId", {{"id", "2147483648"}, {"r:id", "rId1"}});
    w.end("p:sldMasterIdLst");
    w.start("p:sldIdLst");
    for (size_t k = 1; k <= slides; ++k) {
        const std::string rel = fmt::format("rId{}", k + 1);
        // Slide ids may not be below 256, so the first slide gets 256 with rId2, the second 257
        // with rId3.
        w.empty("p:sldId", {{"id", Num(static_cast<uint32_t>(255 + k))}, {"r:id", rel}});
    }
    w.end("p:sldIdLst");
    // Clamped again here because slide_cx and slide_cy are public fields that can be set without
    // set_presentation_size.
    const Num w_cx(clamp_slide_extent(cx)), w_cy(clamp_slide_extent(cy));
    w.empty("p:sldSz", {{"cx", w_cx}, {"cy", w_cy}});
    w.empty("p:notesSz", {{"cx", w_cx}, {"cy", w_cy}});
    w.start("p:defaultTextStyle");
    w.end("p:defaultTextStyle");
    w.end("p:presentation");
    return w.take();
}

// Builds the one layout, with the title and body frames that slides inherit. It needs the same cx
// and cy as write_presentation_xml, or the frames won't suit the slide.
std::string write_slide_layout_xml(uint64_t cx, uint64_t cy) {
    // The placeholders keep their proportions on every slide size: a body box laid out for a
    // wide slide runs past the edge of a narrower one (a portrait page), and readers clip the
    // text there. On the default slide the fractions give the usual 1-inch margins exactly.
    const auto part = [](uint64_t extent, int64_t num, int64_t den) {
        // Clamps as the presentation part does, then multiplies before dividing so that truncation
        // happens once. For the default width, 12192000 * 3 / 40 is 914400, and the 17/20 wide
        // frame of 10363200 leaves 914400 at the right as well. The largest product, 51206400 *
        // 19, is far within 64 bits.
        return static_cast<int64_t>(clamp_slide_extent(extent)) * num / den;
    };
    Writer w = pml_writer();
    w.declaration();
    start_pml_root(w, "p:sldLayout", {{"type", "obj"}, {"preserve", "1"}});
    w.start("p:cSld");
    w.start("p:spTree");
    write_nv_group_props(w);
    w.empty("p:grpSpPr");
    write_placeholder_shape(
        w, 2, "Title 1", "title", false,
        Placement{part(cx, 3, 40), part(cy, 1, 10), part(cx, 17, 20), part(cy, 1, 6)});
    // The title ends at 1/10 + 1/6 of the height and the body starts at 5/18, so they don't
    // overlap: on the default slide the title ends at 1828800 and the body runs from 1905000 to
    // 6248400 of 6858000.
    write_placeholder_shape(
        w, 3, "Body 2", "body", true,
        Placement{part(cx, 3, 40), part(cy, 5, 18), part(cx, 17, 20), part(cy, 19, 30)});
    w.end("p:spTree");
    w.end("p:cSld");
    w.end("p:sldLayout");
    return w.take();
}

// Builds a master with an empty shape tree. It has no placeholders to inherit from, which is why
// the layout's own carry explicit frames.
std::string write_slide_master_xml() {
    Writer w = pml_writer();
    w.declaration();
    start_pml_root(w, "p:sldMaster");
    w.start("p:cSld");
    w.start("p:spTree");
    write_nv_group_props(w);
    w.empty("p:grpSpPr");
    w.end("p:spTree");
    w.end("p:cSld");
    // A master must map the theme's colour slots; readers repair or refuse one without.
    w.empty("p:clrMap", {{"bg1", "lt1"},
                         {"tx1", "dk1"},
                         {"bg2", "lt2"},
                         {"tx2", "dk2"},
                         {"accent1", "accent1"},
                         {"accent2", "accent2"},
                         {"accent3", "accent3"},
                         {"accent4", "accent4"},
                         {"accent5", "accent5"},
                         {"accent6", "accent6"},
                         {"hlink", "hlink"},
                         {"folHlink", "folHlink"}});
    w.start("p:sldLayoutIdLst");
    // The relationship id has to be the one that the master's relationships give the layout.
    w.empty("p:sldLayoutId", {{"id", "2147483649"}, {"r:id", kMasterLayoutRelId}});
    w.end("p:sldLayoutIdLst");
    w.end("p:sldMaster");
    return w.take();
}

// Builds the theme whose colour slots the master's p:clrMap names. Colours, fonts and formats have
// to come in this order, and so do the slots within the colour scheme.
std::string write_theme_xml() {
    Writer w = pml_writer();
    w.declaration();
    w.start("a:theme", {{"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
                        {"name", "Office Theme"}});
    w.start("a:themeElements");
    w.start("a:clrScheme", {{"name", "Office"}});
    w.start("a:dk1");
    w.empty("a:srgbClr", {{"val", "000000"}});
    w.end("a:dk1");
    w.start("a:lt1");
    w.empty("a:srgbClr", {{"val", "FFFFFF"}});
    w.end("a:lt1");
    static constexpr std::pair<std::string_view, std::string_view> kSlots[] = {
        {"a:dk2", "44546A"},     {"a:lt2", "E7E6E6"},     {"a:accent1", "4472C4"},
        {"a:accent2", "ED7D31"}, {"a:accent3", "A5A5A5"}, {"a:accent4", "FFC000"},
        {"a:accent5", "5B9BD5"}, {"a:accent6", "70AD47"}, {"a:hlink", "0563C1"},
        {"a:folHlink", "954F72"}};
    for (const auto& [slot, rgb] : kSlots) {
        w.start(slot);
        w.empty("a:srgbClr", {{"val", rgb}});
        w.end(slot);
    }
    w.end("a:clrScheme");
    w.start("a:fontScheme", {{"name", "Office"}});
    for (const auto& [group, face] :
         {std::pair<std::string_view, std::string_view>{"a:majorFont", "Calibri Light"},
          {"a:minorFont", "Calibri"}}) {
        w.start(group);
        w.empty("a:latin", {{"typeface", face}});
        w.empty("a:ea", {{"typeface", ""}});
        w.empty("a:cs", {{"typeface", ""}});
        w.end(group);
    }
    w.end("a:fontScheme");
    // Every list of the format scheme holds the three entries the schema asks for.
    w.start("a:fmtScheme", {{"name", "Office"}});
    w.start("a:fillStyleLst");
    for (int i = 0; i < 3; ++i) {
        w.start("a:solidFill");
        // phClr stands for the colour given by whichever shape refers to the style, so the theme's
        // fills and lines fix no colour of their own.
        w.empty("a:schemeClr", {{"val", "phClr"}});
        w.end("a:solidFill");
    }
    w.end("a:fillStyleLst");
    w.start("a:lnStyleLst");
    // Line widths are in EMU, at 12700 to the point: 0.5, 1 and 1.5 points.
    for (std::string_view width : {"6350", "12700", "19050"}) {
        w.start("a:ln", {{"w", width}});
        w.start("a:solidFill");
        w.empty("a:schemeClr", {{"val", "phClr"}});
        w.end("a:solidFill");
        w.end("a:ln");
    }
    w.end("a:lnStyleLst");
    w.start("a:effectStyleLst");
    for (int i = 0; i < 3; ++i) {
        w.start("a:effectStyle");
        w.empty("a:effectLst");
        w.end("a:effectStyle");
    }
    w.end("a:effectStyleLst");
    w.start("a:bgFillStyleLst");
    for (int i = 0; i < 3; ++i) {
        w.start("a:solidFill");
        w.empty("a:schemeClr", {{"val", "phClr"}});
        w.end("a:solidFill");
    }
    w.end("a:bgFillStyleLst");
    w.end("a:fmtScheme");
    w.end("a:themeElements");
    w.end("a:theme");
    return w.take();
}

// Writes a table as a graphic frame with equal columns and equal rows. The grid is as wide as the
// longest row, and shorter rows are filled up with empty cells so that each a:tr has as many cells
// as a:tblGrid has columns.
void write_table_frame(Writer& w, uint32_t id, const SlideElement::Table& table) {
    size_t cols = 0;
    for (const auto& row : table.rows) cols = std::max(cols, row.size());
    // A table without rows, or with empty rows alone, writes nothing. This also guards the
    // divisions below, since a column count above 0 means there is at least one row. The caller
    // has used up an id by then, which leaves a gap in the numbering but keeps the picture ids
    // right.
    if (cols == 0) return;
    // Whole-number division drops the remainder, and the minimum of 1 keeps a zero or tiny extent
    // from giving columns of no width.
    const uint64_t col_w = std::max<uint64_t>(table.cx / cols, 1);
    const uint64_t row_h = std::max<uint64_t>(table.cy / table.rows.size(), 1);
    // Formatted once and named, so that its digits stay valid for every cell below.
    const Num size(
        table.font_size ? core::drawingml_text_size(font_size_hundredths(*table.font_size)) : 0);
    w.start("p:graphicFrame");
    w.start("p:nvGraphicFramePr");
    w.empty("p:cNvPr", {{"id", Num(id)}, {"name", fmt::format("Table {}", id)}});
    w.start("p:cNvGraphicFramePr");
    w.empty("a:graphicFrameLocks", {{"noGrp", "1"}});
    w.end("p:cNvGraphicFramePr");
    w.empty("p:nvPr");
    w.end("p:nvGraphicFramePr");
    w.start("p:xfrm");
    w.empty("a:off", {{"x", Num(table.x)}, {"y", Num(table.y)}});
    // The extent is computed back from the rounded sizes so that the frame equals its grid: a cx
    // of 1000 over 3 columns gives 333 each and a frame of 999.
    w.empty("a:ext", {{"cx", Num(col_w * cols)}, {"cy", Num(row_h * table.rows.size())}});
    w.end("p:xfrm");
    w.start("a:graphic");
    w.start("a:graphicData", {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/table"}});
    w.start("a:tbl");
    w.empty("a:tblPr", {{"firstRow", "1"}, {"bandRow", "1"}});
    w.start("a:tblGrid");
    for (size_t c = 0; c < cols; ++c) w.empty("a:gridCol", {{"w", Num(col_w)}});
    w.end("a:tblGrid");
    for (const auto& row : table.rows) {
        w.start("a:tr", {{"h", Num(row_h)}});
        for (size_t c = 0; c < cols; ++c) {
            w.start("a:tc");
            w.start("a:txBody");
            w.empty("a:bodyPr");
            w.empty("a:lstStyle");
            const std::string_view text = c < row.size() ? std::string_view(row[c]) : "";
            size_t start = 0;
            // Makes one paragraph per line of the cell. The body runs before the test, so an empty
            // cell still gets the paragraph that a:txBody requires. "a\nb" has size 3: start goes
            // 0, 2, 4 and gives two paragraphs; "a\n" gives "a" and then an empty one, because
            // start 2 equals the size.
            do {
                const size_t lf = text.find('\n', start);
                // With no further line feed, lf is npos and the count is huge, which substr cuts
                // to the rest of the text.
                const std::string_view line = text.substr(start, lf - start);
                w.start("a:p");
                if (!line.empty()) {
                    w.start("a:r");
                    if (table.font_size)
                        w.empty("a:rPr", {{"lang", "en-US"}, {"sz", size}, {"dirty", "0"}});
                    write_text_element(w, line);
                    w.end("a:r");
                }
                w.end("a:p");
                // One past the size ends the loop; the size itself would run it once more and add
                // an empty paragraph.
                start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
            } while (start <= text.size());
            w.end("a:txBody");
            // Narrow inner margins (0.05 inch) leave the text most of a narrow column.
            w.empty("a:tcPr", {{"marL", "45720"}, {"marR", "45720"}});
            w.end("a:tc");
        }
        w.end("a:tr");
    }
    w.end("a:tbl");
    w.end("a:graphicData");
    w.end("a:graphic");
    w.end("p:graphicFrame");
}

// Builds one slide. Tree order is drawing order: pictures behind the text, title, body, then text
// boxes, tables and shapes in element order, then the other pictures on top. Text, paragraphs and
// bullets are gathered into a single body placeholder wherever they stand among the elements.
// Image elements are not read here; pictures come from images, whose rel_id values have to exist
// in the slide's relationships.
std::string write_slide_xml(const SlideWriter& slide, std::span<const SlideImageRef> images) {
    Writer w = pml_writer();
    w.declaration();
    start_pml_root(w, "p:sld");
    w.start("p:cSld");
    w.start("p:spTree");
    write_nv_group_props(w);
    w.empty("p:grpSpPr");
    const bool has_body = std::any_of(slide.elements.begin(), slide.elements.end(), [](auto& e) {
        return std::holds_alternative<SlideElement::Text>(e.value) ||
               std::holds_alternative<SlideElement::Paragraph>(e.value) ||
               std::holds_alternative<SlideElement::Bullets>(e.value);
    });
    // Pictures keep the ids that follow every other shape wherever they stand in the tree;
    // those beneath the text come first, so that they are drawn first.
    const auto placed = std::count_if(slide.elements.begin(), slide.elements.end(), [](auto& e) {
        return std::holds_alternative<SlideElement::TextBox>(e.value) ||
               std::holds_alternative<SlideElement::Table>(e.value) ||
               std::holds_alternative<SlideElement::Shape>(e.value);
    });
    // Works out ahead of time the id that next_id will have reached when the pictures' turn comes.
    // With a title, a body and two text boxes it is 2 + 1 + 1 + 2 = 6, and picture i gets 6 + i.
    const uint32_t first_picture_id =
        static_cast<uint32_t>(2 + (slide.title ? 1 : 0) + (has_body ? 1 : 0) + placed);
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].behind_text)
            write_picture_shape(w, first_picture_id + static_cast<uint32_t>(i), images[i].rel_id,
                                images[i].x, images[i].y, images[i].cx, images[i].cy);
    uint32_t next_id = 2;
    if (slide.title) {
        w.start("p:sp");
        w.start("p:nvSpPr");
        w.empty("p:cNvPr", {{"id", "2"}, {"name", "Title 1"}});
        w.start("p:cNvSpPr");
        w.empty("a:spLocks", {{"noGrp", "1"}});
        w.end("p:cNvSpPr");
        w.start("p:nvPr");
        w.empty("p:ph", {{"type", "title"}});
        w.end("p:nvPr");
        w.end("p:nvSpPr");
        // Left empty so that the title takes its frame from the layout's title placeholder.
        w.empty("p:spPr");
        w.start("p:txBody");
        w.empty("a:bodyPr");
        // Alignment needs paragraph properties, so the title goes through the rich form as one
        // unstyled run; its text comes out as in the plain form.
        if (slide.title_alignment) {
            SlideRun run;
            run.text = *slide.title;
            write_rich_paragraph(w, std::span(&run, 1),
                                 SlideParagraphProps{std::nullopt, slide.title_alignment});
        } else {
            write_plain_paragraph(w, *slide.title);
        }
        w.end("p:txBody");
        w.end("p:sp");
        next_id = 3;
    }
    if (has_body) {
        w.start("p:sp");
        w.start("p:nvSpPr");
        // The name is fixed, but the id is not: it is 3 after a title and 2 without one.
        w.empty("p:cNvPr", {{"id", Num(next_id++)}, {"name", "Body 2"}});
        w.start("p:cNvSpPr");
        w.empty("a:spLocks", {{"noGrp", "1"}});
        w.end("p:cNvSpPr");
        w.start("p:nvPr");
        w.empty("p:ph", {{"type", "body"}, {"idx", "1"}});
        w.end("p:nvPr");
        w.end("p:nvSpPr");
        w.empty("p:spPr");
        w.start("p:txBody");
        w.start("a:bodyPr");
        // Lets the reader shrink text that overflows the body frame.
        w.empty("a:normAutofit");
        w.end("a:bodyPr");
        for (const auto& e : slide.elements) {
            if (const auto* t = std::get_if<SlideElement::Text>(&e.value)) {
                write_plain_paragraph(w, t->text);
            } else if (const auto* p = std::get_if<SlideElement::Paragraph>(&e.value)) {
                write_rich_paragraph(w, p->runs, p->props);
            } else if (const auto* b = std::get_if<SlideElement::Bullets>(&e.value)) {
                for (size_t i = 0; i < b->items.size(); ++i)
                    write_bullet_paragraph(w, b->items[i],
                                           i < b->right_to_left.size() && b->right_to_left[i]);
            }
        }
        w.end("p:txBody");
        w.end("p:sp");
    }
    for (const auto& e : slide.elements)
        if (const auto* box = std::get_if<SlideElement::TextBox>(&e.value))
            write_text_box_shape(w, next_id++, *box);
        else if (const auto* table = std::get_if<SlideElement::Table>(&e.value))
            write_table_frame(w, next_id++, *table);
        else if (const auto* shape = std::get_if<SlideElement::Shape>(&e.value))
            write_drawn_shape(w, next_id++, *shape);
    for (const auto& img : images) {
        // Each image takes an id, even one already written behind the text, so that the ids here
        // match those counted from first_picture_id.
        const uint32_t id = next_id++;
        if (!img.behind_text) write_picture_shape(w, id, img.rel_id, img.x, img.y, img.cx, img.cy);
    }
    w.end("p:spTree");
    w.end("p:cSld");
    w.end("p:sld");
    return w.take();
}

} // namespace office_kiln::pptx
