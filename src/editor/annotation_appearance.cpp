/*
 * Turns created annotation records into numbered dictionaries and draws the appearance of a stamp
 * as a form XObject. convert_editor_annotations drives the rest: it pairs records with reserved
 * numbers, has the writer build each dictionary and, where that holds no /AP, asks
 * generate_appearance for one. For a stamp that function chains the label, the drawing, the font
 * resource and the stream object. The drawing selects its font as F0, so the resource name passed
 * to add_type1_font has to be the same.
 */
#include "editor/annotation_appearance.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/annotation_writers.hpp"
#include "writer/content_stream.hpp"
#include "writer/writer_annotation.hpp"

namespace pdf_kiln {

namespace {

using writer::AnnotationColor;

// The shortest decimal that reads back as the same single-precision value; a value without a
// written form reads 0, so an appearance is always well formed.
std::string num(float v) {
    Bytes out;
    if (!std::isfinite(v) || !writer::write_content_number(out, v)) return "0";
    return std::string(out.begin(), out.end());
}

// Applied to sizes before they enter the arithmetic and to results before fmt prints them, since
// nan or inf is no PDF number.
float finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// Upper-case operators set the stroking colour, lower-case ones the filling colour. With nullopt
// the callers here write nothing, which leaves the current colour of the graphics state in force.
std::optional<std::string> color_operator(const AnnotationColor& c, bool stroke) {
    switch (c.kind) {
    case AnnotationColor::Kind::None: return std::nullopt;
    case AnnotationColor::Kind::Gray:
        return fmt::format("{} {}\n", num(c.c[0]), stroke ? "G" : "g");
    case AnnotationColor::Kind::Rgb:
        return fmt::format("{} {} {} {}\n", num(c.c[0]), num(c.c[1]), num(c.c[2]),
                           stroke ? "RG" : "rg");
    case AnnotationColor::Kind::Cmyk:
        return fmt::format("{} {} {} {} {}\n", num(c.c[0]), num(c.c[1]), num(c.c[2]), num(c.c[3]),
                           stroke ? "K" : "k");
    }
    return std::nullopt;
}

void append(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

} // namespace

std::optional<std::string> fill_color_operator(const AnnotationColor& color) {
    return color_operator(color, false);
}
std::optional<std::string> stroke_color_operator(const AnnotationColor& color) {
    return color_operator(color, true);
}

// Walks code points, not bytes, so a multi-byte letter is never split. A space goes before each
// capital except at the very start, so a run of capitals is spread out: "TopSECRET" becomes "TOP S
// E C R E T".
std::string stamp_label(const std::string& pdf_name) {
    std::string out;
    bool first = true;
    util::for_each_code_point(pdf_name, [&](char32_t cp) {
        // No upper-case letter lies between Z and U+00C0, so ICU is asked only from there on.
        const bool upper =
            (cp >= U'A' && cp <= U'Z') || (cp >= 0xC0 && util::icu().u_isupper(UChar32(cp)));
        if (upper && !first) out.push_back(' ');
        first = false;
        // Only a to z are raised; an é stays small in an otherwise capital label.
        if (cp >= U'a' && cp <= U'z') cp = cp - U'a' + U'A';
        util::append_utf8(out, cp);
    });
    return out;
}

// Callable on an rvalue only, because it moves the whole object into the result; this lets
// generate_appearance chain it onto a temporary.
AppearanceStream AppearanceStream::add_type1_font(const std::string& resource_name,
                                                  const std::string& base_font) && {
    // Starts from a copy of the fonts already present, since the whole dictionary is inserted
    // again under /Font below.
    Dictionary fonts;
    if (const Dictionary* f = resources.get_dict("Font")) fonts = *f;
    Dictionary font;
    font.insert("Type", Object::name("Font"));
    font.insert("Subtype", Object::name("Type1"));
    font.insert("BaseFont", Object::name(base_font));
    font.insert("Encoding", Object::name("WinAnsiEncoding"));
    fonts.insert(resource_name, Object::dictionary(std::move(font)));
    resources.insert("Font", Object::dictionary(std::move(fonts)));
    return std::move(*this);
}

Object AppearanceStream::to_form_xobject() const {
    using writer::annotation_entries::real;
    Dictionary d;
    d.insert("Type", Object::name("XObject"));
    d.insert("Subtype", Object::name("Form"));
    d.insert("FormType", Object::integer(1));
    // AnnotRect holds a corner and a size, while /BBox takes two opposite corners: x 10 with width
    // 100 gives 10 and 110.
    d.insert("BBox", Object::array({real(bbox.x), real(bbox.y), real(bbox.x + bbox.width),
                                    real(bbox.y + bbox.height)}));
    if (matrix) {
        Array m;
        for (double v : *matrix) m.push_back(Object::real(v));
        d.insert("Matrix", Object::array(std::move(m)));
    }
    if (!resources.empty()) d.insert("Resources", Object::dictionary(resources));
    // No /Filter is written, so the length is that of the content as it stands.
    d.insert("Length", Object::integer(static_cast<int64_t>(content.size())));
    return Object::stream(std::move(d), content);
}

// Draws with the origin at the lower left corner of the stamp. The x and y of rect play no part,
// since a viewer maps /BBox onto the annotation's /Rect.
AppearanceStream stamp_appearance(const writer::AnnotRect& rect, const std::string& label,
                                  const AnnotationColor& color) {
    const float w = finite(rect.width), h = finite(rect.height);
    // The corner size is a sixth of the shorter side but at most 5: for 120 by 24 it is min(20, 5,
    // 4) = 4.
    const float r = std::min({w / 6, 5.0f, h / 6});
    AppearanceStream a;
    Bytes& out = a.content;
    if (auto op = stroke_color_operator(color)) append(out, *op);
    append(out, "2 w\n");
    auto curve = [&](float x1, float y1, float x2, float y2, float x3, float y3) {
        append(out, fmt::format("{} {} {} {} {} {} c\n", num(x1), num(y1), num(x2), num(y2),
                                num(x3), num(y3)));
    };
    append(out, fmt::format("{} 0 m\n", num(r)));
    append(out, fmt::format("{} 0 l\n", num(w - r)));
    // The first control point repeats the current point and the second is the rectangle's corner,
    // so each curve bulges towards that corner. The path runs counterclockwise and its last curve
    // ends where it began, so S needs no closing operator before it.
    curve(w - r, 0, w, 0, w, r);
    append(out, fmt::format("{} {} l\n", num(w), num(h - r)));
    curve(w, h - r, w, h, w - r, h);
    append(out, fmt::format("{} {} l\n", num(r), num(h)));
    curve(r, h, 0, h, 0, h - r);
    append(out, fmt::format("0 {} l\n", num(r)));
    curve(0, r, 0, 0, r, 0);
    append(out, "S\n");
    if (!label.empty()) {
        const float n = static_cast<float>(label.size());
        // Takes the smaller of 0.6 of the height and the size at which n advances of 0.6 em fill
        // 90 percent of the width. For 120 by 24 and "APPROVED" that is min(14.4, 108 / 4.8 =
        // 22.5) = 14.4.
        const float s = std::min(0.6f * h, 0.9f * w / (0.6f * n));
        // Centres the line both ways, with the baseline 0.18 of the size above the bottom of its
        // box; the same numbers give x = 25.44 and y = 7.39.
        const float x = (w - n * s * 0.6f) * 0.5f;
        const float y = 0.18f * s + (h - s) * 0.5f;
        // Glyphs are painted with the filling colour, which the stroking colour set for the
        // outline does not touch.
        if (auto op = fill_color_operator(color)) append(out, *op);
        append(out, fmt::format("BT\n/F0 {:.1f} Tf\n{:.2f} {:.2f} Td\n(", finite(s), finite(x),
                                finite(y)));
        // The font is WinAnsi-encoded: a custom name goes in as its Windows-1252 bytes ("?"
        // where there is no code), with the literal-string escapes.
        writer::encode_winansi_text(out, label);
        append(out, ") Tj\nET\n");
    }
    a.bbox = writer::AnnotRect{0, 0, w, h};
    return a;
}

std::optional<Object> generate_appearance(const writer::WriterAnnotation& annotation) {
    const auto* stamp = std::get_if<writer::StampAnnotation>(&annotation);
    if (!stamp) return std::nullopt;
    return stamp_appearance(stamp->rect, stamp_label(stamp->stamp_type.pdf_name()),
                            AnnotationColor::rgb(1, 0, 0))
        .add_type1_font("F0", "Helvetica-Bold")
        .to_form_xobject();
}

// Stops when either list runs out. With numbers 10, 11, 12 and the records existing, created A,
// created without a writer annotation, created B, the result is A under 10 and B under 12.
std::vector<std::pair<uint32_t, Dictionary>>
convert_editor_annotations(const std::vector<uint32_t>& reserved,
                           const std::vector<EditorAnnotation>& records,
                           const std::vector<ObjectRef>& page_refs, ObjectRef page_ref) {
    std::vector<std::pair<uint32_t, Dictionary>> out;
    size_t next = 0;
    for (const uint32_t number : reserved) {
        while (next < records.size() && records[next].source_annotation) ++next;
        if (next == records.size()) break;
        const EditorAnnotation& record = records[next++];
        if (!record.writer_annotation) continue;
        Dictionary d = writer::annotation_to_dict(*record.writer_annotation, page_refs, page_ref);
        // An /AP that the writer made is kept; an annotation other than a stamp goes out without
        // one.
        if (!d.contains("AP"))
            if (auto ap = generate_appearance(*record.writer_annotation)) {
                Dictionary n;
                n.insert("N", std::move(*ap));
                d.insert("AP", Object::dictionary(std::move(n)));
            }
        out.emplace_back(number, std::move(d));
    }
    return out;
}

} // namespace pdf_kiln
