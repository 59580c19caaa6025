/*
 * Writes pictures as DrawingML, either in the line of text or floating at an anchored position.
 * Both picture writers build the same shell of paragraph, run and drawing around the same graphic
 * and differ in the wp:inline or wp:anchor element between them. The caller provides the
 * relationship id of the image and a drawing id that is unique in the document. The position and
 * wrap helpers write just their own elements, so whoever builds an anchor has to call them at the
 * right place in its sequence.
 */
#include "docx/write_drawing.hpp"

#include <string>

#include "core/namespaces.hpp"

namespace office_kiln::docx {

namespace {

// Has to name the vocabulary of the pic:pic element inside a:graphicData.
constexpr std::string_view kPictureNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/picture";

// The name carries the drawing id, so id 7 gives Image7 and unique ids give unique names.
std::string image_name(uint32_t id) {
    std::string s = "Image";
    s += Num(id).view();
    return s;
}

// The alternative text becomes the descr attribute. Without one the attribute is left out, while
// an empty text is still written as an empty attribute.
void write_doc_pr(PartXml& w, uint32_t id, std::string_view name,
                  const std::optional<std::string>& descr) {
    if (descr)
        w.empty("wp:docPr", {{"id", Num(id)}, {"name", name}, {"descr", *descr}});
    else
        w.empty("wp:docPr", {{"id", Num(id)}, {"name", name}});
}

// The picture graphic: "a:graphic" down to the shape properties.
void write_picture_graphic(PartXml& w, std::string_view rel_id, uint64_t cx, uint64_t cy,
                           uint32_t id, std::string_view name) {
    w.start("a:graphic");
    w.start("a:graphicData", {{"uri", kPictureNamespace}});
    w.start("pic:pic");
    w.start("pic:nvPicPr");
    w.empty("pic:cNvPr", {{"id", Num(id)}, {"name", name}});
    w.empty("pic:cNvPicPr");
    w.end("pic:nvPicPr");
    w.start("pic:blipFill");
    // This is the id of a relationship of the part being written, not a file name, so it only
    // resolves within that part.
    w.empty("a:blip", {{"r:embed", rel_id}});
    // Stretching over an empty a:fillRect fills the whole extent, so a cx and cy out of proportion
    // to the image distort it.
    w.start("a:stretch");
    w.empty("a:fillRect");
    w.end("a:stretch");
    w.end("pic:blipFill");
    w.start("pic:spPr");
    w.start("a:xfrm");
    // The offset stays zero because the inline or anchor element around the graphic places the
    // picture.
    w.empty("a:off", {{"x", "0"}, {"y", "0"}});
    w.empty("a:ext", {{"cx", Num(cx)}, {"cy", Num(cy)}});
    w.end("a:xfrm");
    w.start("a:prstGeom", {{"prst", "rect"}});
    w.empty("a:avLst");
    w.end("a:prstGeom");
    w.end("pic:spPr");
    w.end("pic:pic");
    w.end("a:graphicData");
    w.end("a:graphic");
}

// The outline runs from the top left corner down, right, up and back: (0, 0), (0, cy), (cx, cy),
// (cx, 0), (0, 0). The last point repeats the first to close it.
void write_wrap_polygon(PartXml& w, std::string_view name, uint64_t cx, uint64_t cy) {
    w.start(name, {{"wrapText", "bothSides"}});
    w.start("wp:wrapPolygon");
    w.empty("wp:start", {{"x", "0"}, {"y", "0"}});
    w.empty("wp:lineTo", {{"x", "0"}, {"y", Num(cy)}});
    w.empty("wp:lineTo", {{"x", Num(cx)}, {"y", Num(cy)}});
    w.empty("wp:lineTo", {{"x", Num(cx)}, {"y", "0"}});
    w.empty("wp:lineTo", {{"x", "0"}, {"y", "0"}});
    w.end("wp:wrapPolygon");
    w.end(name);
}

} // namespace

std::string_view anchor_relative_from(AnchorRelativeTo a) {
    switch (a) {
    case AnchorRelativeTo::Page: return "page";
    case AnchorRelativeTo::Margin: return "margin";
    case AnchorRelativeTo::Column: return "column";
    case AnchorRelativeTo::Paragraph: return "paragraph";
    }
    return "page";
}

// Offsets are in EMU, 914400 to the inch, and signed: a negative one moves the object left of or
// above its reference.
void write_anchor_position(PartXml& w, AnchorRelativeTo h, int64_t x, AnchorRelativeTo v,
                           int64_t y) {
    w.start("wp:positionH", {{"relativeFrom", anchor_relative_from(h)}});
    w.text_element("wp:posOffset", Num(x));
    w.end("wp:positionH");
    w.start("wp:positionV", {{"relativeFrom", anchor_relative_from(v)}});
    w.text_element("wp:posOffset", Num(y));
    w.end("wp:positionV");
}

void write_wrap(PartXml& w, TextWrap wrap, uint64_t cx, uint64_t cy) {
    switch (wrap) {
    case TextWrap::Square: w.empty("wp:wrapSquare", {{"wrapText", "bothSides"}}); return;
    case TextWrap::Tight: write_wrap_polygon(w, "wp:wrapTight", cx, cy); return;
    case TextWrap::Through: write_wrap_polygon(w, "wp:wrapThrough", cx, cy); return;
    case TextWrap::TopAndBottom: w.empty("wp:wrapTopAndBottom"); return;
    // Neither lets the text flow around the object, so both end in wp:wrapNone. What tells them
    // apart is the behindDoc attribute of the anchor, which write_anchored_image sets.
    case TextWrap::Behind:
    case TextWrap::InFront: break;
    }
    w.empty("wp:wrapNone");
}

void write_inline_image(PartXml& w, std::string_view rel_id, uint64_t width_emu,
                        uint64_t height_emu, const std::optional<std::string>& alt_text,
                        uint32_t drawing_id) {
    const std::string name = image_name(drawing_id);
    w.start("w:p");
    w.start("w:r");
    w.start("w:drawing");
    w.start("wp:inline");
    // The same size goes here and into the graphic, so the space kept in the line matches the
    // drawn picture.
    w.empty("wp:extent", {{"cx", Num(width_emu)}, {"cy", Num(height_emu)}});
    write_doc_pr(w, drawing_id, name, alt_text);
    write_picture_graphic(w, rel_id, width_emu, height_emu, drawing_id, name);
    w.end("wp:inline");
    w.end("w:drawing");
    w.end("w:r");
    w.end("w:p");
}

// The children of "wp:anchor" follow the schema's sequence: position, extent, wrap, then the
// drawing's properties and its graphic.
void write_anchored_image(PartXml& w, std::string_view rel_id, const FloatingPosition& pos,
                          const std::optional<std::string>& alt_text, uint32_t drawing_id) {
    const std::string name = image_name(drawing_id);
    w.start("w:p");
    w.start("w:r");
    w.start("w:drawing");
    // The side distances of 114300 EMU are an eighth of an inch and keep wrapped text off the
    // picture; above and below there is no gap.
    w.start("wp:anchor", {{"behindDoc", pos.text_wrap == TextWrap::Behind ? "1" : "0"},
                          {"distT", "0"},
                          {"distB", "0"},
                          {"distL", "114300"},
                          {"distR", "114300"},
                          {"simplePos", "0"},
                          {"relativeHeight", "251659264"},
                          {"locked", "0"},
                          {"layoutInCell", "1"},
                          {"allowOverlap", pos.allow_overlap ? "1" : "0"}});
    // Required by the schema but not used for placing, as the simplePos attribute is 0.
    w.empty("wp:simplePos", {{"x", "0"}, {"y", "0"}});
    write_anchor_position(w, pos.h_anchor, pos.x_emu, pos.v_anchor, pos.y_emu);
    w.empty("wp:extent", {{"cx", Num(pos.width_emu)}, {"cy", Num(pos.height_emu)}});
    write_wrap(w, pos.text_wrap, pos.width_emu, pos.height_emu);
    write_doc_pr(w, drawing_id, name, alt_text);
    write_picture_graphic(w, rel_id, pos.width_emu, pos.height_emu, drawing_id, name);
    w.end("wp:anchor");
    w.end("w:drawing");
    w.end("w:r");
    w.end("w:p");
}

} // namespace office_kiln::docx
