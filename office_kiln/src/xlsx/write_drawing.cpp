// The drawing part of a sheet with pictures or text boxes: one absolute anchor per object.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/drawingml.hpp"
#include "core/namespaces.hpp"
#include "core/xml/writer.hpp"
#include "xlsx/write_parts.hpp"

namespace office_kiln::xlsx {

namespace {

// A number's decimal text in a buffer of its own, so that writing an attribute needs no string
// allocation.
class Num {
public:
    template <class T> explicit Num(T v) {
        // The error code is not looked at because an integer always fits: the longest,
        // -9223372036854775808, takes 20 of the 24 bytes. No terminator is written, so the length
        // is what bounds the text.
        len_ = static_cast<uint8_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    // The view points into this object. A temporary therefore works inside a single call, but must
    // not be kept beyond that statement.
    operator std::string_view() const { return std::string_view(buf_, len_); }

private:
    char buf_[24];
    uint8_t len_ = 0;
};

void write_position(core::xml::Writer& w, int64_t x, int64_t y, int64_t cx, int64_t cy) {
    w.empty("xdr:pos", {{"x", Num(x)}, {"y", Num(y)}});
    w.empty("xdr:ext", {{"cx", Num(cx)}, {"cy", Num(cy)}});
}

// Repeats the anchor's rectangle inside the shape; callers pass the same values to write_position
// so that both agree.
void write_rect(core::xml::Writer& w, int64_t x, int64_t y, int64_t cx, int64_t cy) {
    w.start("a:xfrm");
    w.empty("a:off", {{"x", Num(x)}, {"y", Num(y)}});
    w.empty("a:ext", {{"cx", Num(cx)}, {"cy", Num(cy)}});
    w.end("a:xfrm");
    w.start("a:prstGeom", {{"prst", "rect"}});
    w.empty("a:avLst");
    w.end("a:prstGeom");
}

int32_t hundredths(float size) {
    const double v = std::round(double{size} * 100.0);
    // NaN must be caught before the clamp, which would let it through to an integer cast with no
    // defined result. Infinities are clamped: 10.5 gives 1050, and positive infinity gives
    // INT32_MAX.
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, double{INT32_MIN}, double{INT32_MAX}));
}

} // namespace

// `rel_ids` runs parallel to `images`. Object ids count from 1 through the pictures and go on
// through the text boxes, so they do not collide within the drawing.
std::string write_drawing_xml(std::span<const SheetImage> images,
                              std::span<const std::string> rel_ids,
                              std::span<const SheetTextBox> text_boxes) {
    core::xml::Writer w(2, true);
    w.declaration();
    w.start("xdr:wsDr",
            {{"xmlns:xdr", "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"},
             {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
             {"xmlns:r", core::ns::kOfficeDocumentRelationships}});
    for (size_t i = 1; i <= images.size(); ++i) {
        const SheetImage& img = images[i - 1];
        // A zero or negative extent is raised to 1, so no object is written without a size.
        const int64_t cx = std::max<int64_t>(img.cx, 1);
        const int64_t cy = std::max<int64_t>(img.cy, 1);
        const std::string_view rel =
            i <= rel_ids.size() ? std::string_view(rel_ids[i - 1]) : std::string_view("rId1");
        w.start("xdr:absoluteAnchor");
        write_position(w, img.x, img.y, cx, cy);
        w.start("xdr:pic");
        w.start("xdr:nvPicPr");
        w.empty("xdr:cNvPr", {{"id", Num(i)}, {"name", fmt::format("Picture {}", i)}});
        w.empty("xdr:cNvPicPr");
        w.end("xdr:nvPicPr");
        w.start("xdr:blipFill");
        w.empty("a:blip", {{"r:embed", rel}});
        w.start("a:stretch");
        w.empty("a:fillRect");
        w.end("a:stretch");
        w.end("xdr:blipFill");
        w.start("xdr:spPr");
        write_rect(w, img.x, img.y, cx, cy);
        w.end("xdr:spPr");
        w.end("xdr:pic");
        // The schema wants this element in every anchor, even with nothing to say.
        w.empty("xdr:clientData");
        w.end("xdr:absoluteAnchor");
    }
    for (size_t k = 0; k < text_boxes.size(); ++k) {
        const SheetTextBox& box = text_boxes[k];
        // Taken from the box's index before empty boxes are dropped, so ids may have gaps: with 2
        // pictures and an empty first box, the second box gets id 4.
        const size_t id = images.size() + 1 + k;
        // Null characters at either end are cut off first, so a box holding nothing else counts as
        // empty and gets no anchor.
        std::string_view text = box.text;
        while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
        while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        if (text.empty()) continue;
        const int64_t cx = std::max<int64_t>(box.cx, 1);
        const int64_t cy = std::max<int64_t>(box.cy, 1);
        w.start("xdr:absoluteAnchor");
        write_position(w, box.x, box.y, cx, cy);
        w.start("xdr:sp");
        w.start("xdr:nvSpPr");
        w.empty("xdr:cNvPr", {{"id", Num(id)}, {"name", fmt::format("TextShape {}", id)}});
        w.empty("xdr:cNvSpPr", {{"txBox", "1"}});
        w.end("xdr:nvSpPr");
        w.start("xdr:spPr");
        write_rect(w, box.x, box.y, cx, cy);
        w.empty("a:noFill");
        w.end("xdr:spPr");
        w.start("xdr:txBody");
        // No wrapping and zero insets: the text starts at the box's own edge and is not broken
        // again at its width.
        w.empty("a:bodyPr", {{"wrap", "none"},
                             {"rtlCol", "0"},
                             {"lIns", "0"},
                             {"tIns", "0"},
                             {"rIns", "0"},
                             {"bIns", "0"}});
        w.empty("a:lstStyle");
        w.start("a:p");
        w.empty("a:pPr", {{"marL", "0"}, {"indent", "0"}});
        w.start("a:r");
        std::vector<core::xml::Attr> rpr{{"lang", "en-US"}};
        // Named, not a temporary, because the attribute list built from it is used only in later
        // statements and the view leads into this object's buffer.
        const Num size(core::drawingml_text_size(hundredths(box.font_size)));
        rpr.emplace_back("sz", size);
        if (box.bold) rpr.emplace_back("b", "1");
        if (box.italic) rpr.emplace_back("i", "1");
        // Colour and font are child elements, so the run properties need a start and end tag only
        // when one of them is present.
        if (box.color || !box.font_name.empty()) {
            w.start("a:rPr", rpr);
            // The schema fixes the order of these children: the fill comes before the font.
            if (box.color) {
                w.start("a:solidFill");
                w.empty("a:srgbClr", {{"val", *box.color}});
                w.end("a:solidFill");
            }
            if (!box.font_name.empty()) w.empty("a:latin", {{"typeface", box.font_name}});
            w.end("a:rPr");
        } else {
            w.empty("a:rPr", rpr);
        }
        w.text_element("a:t", text);
        w.end("a:r");
        w.end("a:p");
        w.end("xdr:txBody");
        w.end("xdr:sp");
        w.empty("xdr:clientData");
        w.end("xdr:absoluteAnchor");
    }
    w.end("xdr:wsDr");
    return w.take();
}

} // namespace office_kiln::xlsx
