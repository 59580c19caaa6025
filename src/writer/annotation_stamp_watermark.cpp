// Rubber stamps, and watermarks with the appearance that draws their line of text.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "writer/annotation_writers.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// Copies the characters unescaped, so it suits operators and formatted numbers. The watermark's
// own text goes through encode_winansi_text instead.
void append(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The shortest decimal of a single-precision value; 0 for a value with no written form, so that
// the appearance never fails.
void number(Bytes& out, float v) {
    if (!write_content_number(out, std::isfinite(v) ? v : 0.0f)) out.push_back('0');
}

// Guards the values printed with fmt, which would write "nan" or "inf", and neither is a PDF
// number.
float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

std::string StampType::pdf_name() const {
    // Holds the 14 standard names in the order of Kind, with Custom left out.
    static constexpr const char* kNames[] = {
        "Approved", "Experimental",        "NotApproved",  "AsIs",
        "Expired",  "NotForPublicRelease", "Confidential", "Final",
        "Sold",     "Departmental",        "ForComment",   "TopSecret",
        "Draft",    "ForPublicRelease"};
    // Has to come before the lookup: Custom has the value 14, and 14 % 14 would pick Approved.
    if (kind == Kind::Custom) return custom;
    return kNames[static_cast<size_t>(kind) % 14];
}

Dictionary write_stamp_annotation(const StampAnnotation& a) {
    AnnotationDict d("Stamp");
    d.rect(a.rect);
    d.put("Name", Object::name(a.stamp_type.pdf_name()));
    d.text("Contents", a.contents);
    d.flags(a.flags);
    d.opacity(a.opacity);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    d.text("CreationDate", a.creation_date);
    d.text("M", a.modified);
    return d.take();
}

// Builds the drawing in the form's own space, with the origin at the lower-left corner of the box,
// so rect.x and rect.y play no part. The graphics state and rotation are set before the text, and
// the closing Q undoes both.
Bytes watermark_appearance_content(const TextWatermark& a) {
    const float w = a.rect.width, h = a.rect.height, s = a.font_size;
    Bytes out;
    append(out, "q\n");
    // write_watermark_annotation defines GS0 under the same test; the two conditions must change
    // together, or the stream names a missing resource.
    if (a.opacity < 1) append(out, "/GS0 gs\n");
    // Rotates about the centre with three matrices. Each cm applies ahead of the earlier ones, so
    // a point is first moved by minus the centre, then turned, then moved back. In a 200 by 100
    // box turned by 90 degrees, (100, 50) stays put and (0, 0) goes to (150, -50).
    if (a.rotation != 0) {
        const float cx = w * 0.5f, cy = h * 0.5f;
        const float angle = a.rotation * 0.017453292f;
        // An infinite or NaN rotation makes both functions return NaN, which is replaced by 0.
        const float cos_a = finite_or_zero(std::cos(angle)),
                    sin_a = finite_or_zero(std::sin(angle));
        append(out, "1 0 0 1 ");
        number(out, cx);
        out.push_back(' ');
        number(out, cy);
        append(out, " cm\n");
        // Fixed notation matters because PDF numbers have no exponent form.
        append(out,
               fmt::format("{:.6f} {:.6f} {:.6f} {:.6f} 0 0 cm\n", cos_a, sin_a, -sin_a, cos_a));
        append(out, "1 0 0 1 ");
        number(out, -cx);
        out.push_back(' ');
        number(out, -cy);
        append(out, " cm\n");
    }
    append(out, "BT\n/F1 ");
    number(out, s);
    append(out, " Tf\n");
    append(out, fmt::format("{:.3f} {:.3f} {:.3f} rg\n", finite_or_zero(a.color[0]),
                            finite_or_zero(a.color[1]), finite_or_zero(a.color[2])));
    // Centred by an estimate of half the size per byte of the text.
    const float n = static_cast<float>(a.text.size());
    // With five bytes at size 48 the estimate is 120, so a box 300 wide starts the text at 90.
    // Text estimated wider than the box starts at its left edge, and a NaN also ends up as 0.
    const float x = finite_or_zero(std::max(0.0f, (w - n * s * 0.5f) * 0.5f));
    // Uses the font size as the text height: 48 in a box 100 high gives a baseline at 26.
    const float y = finite_or_zero(std::max(0.0f, (h - s) * 0.5f));
    append(out, fmt::format("{:.2f} {:.2f} Td\n", x, y));
    // The font is WinAnsi-encoded: the text goes in as its Windows-1252 bytes, "?" where the
    // encoding has no code, with the literal-string escapes.
    out.push_back('(');
    encode_winansi_text(out, a.text);
    append(out, ") Tj\nET\nQ\n");
    return out;
}

Dictionary write_watermark_annotation(const TextWatermark& a, ObjectRef page_ref) {
    AnnotationDict d("Watermark");
    d.put("P", Object::reference(page_ref));
    d.rect(a.rect);
    d.flags(a.flags);
    d.text("Contents", a.contents);
    if (a.fixed_print)
        d.put("FixedPrint", Object::dictionary(dict({{"Type", Object::name("FixedPrint")},
                                                     {"H", real(a.fixed_print->h)},
                                                     {"V", real(a.fixed_print->v)}})));

    Bytes content = watermark_appearance_content(a);
    // The font is only named, with no font program or widths, so it must be a standard Type 1
    // font. The encoding has to match the bytes that encode_winansi_text puts in the stream.
    Dictionary font = dict({{"Type", Object::name("Font")},
                            {"Subtype", Object::name("Type1")},
                            {"BaseFont", Object::name(a.font)},
                            {"Encoding", Object::name("WinAnsiEncoding")}});
    Dictionary resources =
        dict({{"Font", Object::dictionary(dict({{"F1", Object::dictionary(std::move(font))}}))}});
    if (a.opacity < 1) {
        // CA covers strokes and ca covers fills; the text is filled, so ca is the one that shows.
        Dictionary gs = dict({{"Type", Object::name("ExtGState")},
                              {"CA", real(a.opacity)},
                              {"ca", real(a.opacity)}});
        resources.insert("ExtGState",
                         Object::dictionary(dict({{"GS0", Object::dictionary(std::move(gs))}})));
    }
    // The box starts at 0 0 with the rectangle's size, so a reader places the form on the page
    // without scaling it.
    const float box[4] = {0, 0, a.rect.width, a.rect.height};
    // Length is read from the content here, before the content is moved into the stream below.
    Dictionary form = dict({{"Type", Object::name("XObject")},
                            {"Subtype", Object::name("Form")},
                            {"BBox", reals(box)},
                            {"Length", Object::integer(static_cast<int64_t>(content.size()))},
                            {"Resources", Object::dictionary(std::move(resources))}});
    d.put("AP",
          Object::dictionary(dict({{"N", Object::stream(std::move(form), std::move(content))}})));
    return d.take();
}

} // namespace pdf_kiln::writer
