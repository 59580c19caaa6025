// Text markup, sticky notes, free text, lines, squares and circles, and carets.
#include <algorithm>

#include "writer/annotation_writers.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// Gives one flat array of reals, eight per quad in the stored order, so two quads become sixteen
// numbers and no quads an empty array.
Object flattened_quads(const std::vector<Quad>& quads) {
    Array a;
    a.reserve(quads.size() * 8);
    for (const Quad& q : quads)
        for (const double v : q) a.push_back(Object::real(v));
    return Object::array(std::move(a));
}

} // namespace

Dictionary write_text_markup_annotation(const TextMarkupAnnotation& a) {
    // The order must follow TextMarkupKind, whose value is used as the index.
    static constexpr const char* kSubtypes[] = {"Highlight", "Underline", "Squiggly", "StrikeOut"};
    // The remainder keeps an out-of-range kind inside the table: 5 would give index 1, Underline.
    AnnotationDict d(kSubtypes[static_cast<size_t>(a.kind) % 4]);
    d.rect(a.rect);
    // Written even when there are no quads. The rectangle is taken from the record as given and is
    // not computed from the quads, so the producer has to keep the two in agreement.
    d.put("QuadPoints", flattened_quads(a.quads));
    d.flags(a.flags);
    d.color("C", a.color);
    d.opacity(a.opacity);
    d.text("Contents", a.contents);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    d.text("CreationDate", a.creation_date);
    d.text("M", a.modified);
    return d.take();
}

Dictionary write_text_annotation(const TextAnnotation& a) {
    // Indexed by the value of TextIcon, so a new icon needs its name at the same position here and
    // a larger divisor below.
    static constexpr const char* kIcons[] = {"Comment",      "Key",       "Note",  "Help",
                                             "NewParagraph", "Paragraph", "Insert"};
    AnnotationDict d("Text");
    d.rect(a.rect);
    d.text("Contents", a.contents);
    d.put("Name", Object::name(kIcons[static_cast<size_t>(a.icon) % 7]));
    d.put("Open", Object::boolean(a.open));
    d.flags(a.flags);
    d.color("C", a.color);
    d.opacity(a.opacity);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    d.text("CreationDate", a.creation_date);
    d.text("M", a.modified);
    d.text("State", a.state);
    d.text("StateModel", a.state_model);
    return d.take();
}

Dictionary write_free_text_annotation(const FreeTextAnnotation& a) {
    AnnotationDict d("FreeText");
    d.rect(a.rect);
    d.text("Contents", a.contents);
    d.text("DA", a.default_appearance);
    // Left alignment is the PDF default, so 0 is left out. Other values go in as they are, with no
    // range check here.
    if (a.quadding != 0) d.put("Q", Object::integer(a.quadding));
    // An absent intent writes no entry; a present one that is not Callout counts as TypeWriter.
    if (a.intent)
        d.put("IT", Object::name(*a.intent == FreeTextIntent::Callout ? "FreeTextCallout"
                                                                      : "FreeTextTypeWriter"));
    // The model expects 4 or 6 numbers; the count is not checked here.
    if (a.callout) d.put("CL", reals(*a.callout));
    // A free text callout has one ending, so LE is a single name here, while a line annotation
    // writes a pair.
    if (a.line_ending) d.put("LE", Object::name(std::string(line_ending_name(*a.line_ending))));
    d.flags(a.flags);
    d.color("C", a.color);
    d.color("IC", a.interior_color);
    d.opacity(a.opacity);
    d.border_style(a.border_width, a.border_style);
    if (a.rect_differences) d.put("RD", reals(*a.rect_differences));
    d.text("RC", a.rich_contents);
    d.text("DS", a.default_style);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    d.text("CreationDate", a.creation_date);
    d.text("M", a.modified);
    return d.take();
}

Dictionary write_line_annotation(const LineAnnotation& a) {
    AnnotationDict d("Line");
    // Sorting the coordinates keeps width and height positive whichever way the line was drawn.
    const double min_x = std::min(a.start.x, a.end.x), max_x = std::max(a.start.x, a.end.x);
    const double min_y = std::min(a.start.y, a.end.y), max_y = std::max(a.start.y, a.end.y);
    // The size grows by 20 because 10 is added on both sides, so a level or upright line still
    // gets a box with some area. A line from (100, 200) to (50, 260) gives x 40, y 190, width 70,
    // height 80. Only the box is narrowed to float; the end points below keep double precision.
    d.rect(AnnotRect{static_cast<float>(min_x - 10), static_cast<float>(min_y - 10),
                     static_cast<float>(max_x - min_x + 20),
                     static_cast<float>(max_y - min_y + 20)});
    // The end points stay in their original order, not the sorted one, because the first name in
    // LE belongs to the start and the second to the end.
    const double line[4] = {a.start.x, a.start.y, a.end.x, a.end.y};
    d.put("L", reals(line));
    // One real ending is enough to write the pair, and the plain side is then named too. With none
    // on both sides the entry is left out, which means the same to a reader.
    if (a.line_endings.start != LineEnding::None || a.line_endings.end != LineEnding::None)
        d.put("LE", Object::array(
                        Array{Object::name(std::string(line_ending_name(a.line_endings.start))),
                              Object::name(std::string(line_ending_name(a.line_endings.end)))}));
    d.text("Contents", a.contents);
    d.flags(a.flags);
    d.color("C", a.color);
    d.color("IC", a.interior_color);
    d.opacity(a.opacity);
    d.border_style(a.border_width, a.border_style);
    // The three leader entries are independent of each other, and a value of 0 that is present is
    // still written.
    if (a.leader_length) d.put("LL", Object::real(*a.leader_length));
    if (a.leader_offset) d.put("LLO", Object::real(*a.leader_offset));
    if (a.leader_extension) d.put("LLE", Object::real(*a.leader_extension));
    // The caption position matters only with a caption, so caption_on_top alone writes nothing.
    // Without CP the caption sits inline, the PDF default.
    if (a.caption) {
        d.put("Cap", Object::boolean(true));
        if (a.caption_on_top) d.put("CP", Object::name("Top"));
    }
    d.text("T", a.author);
    d.text("Subj", a.subject);
    return d.take();
}

Dictionary write_shape_annotation(const ShapeAnnotation& a) {
    // A shape other than Circle is written as Square.
    AnnotationDict d(a.shape == ShapeKind::Circle ? "Circle" : "Square");
    d.rect(a.rect);
    d.text("Contents", a.contents);
    d.flags(a.flags);
    d.color("C", a.color);
    d.color("IC", a.interior_color);
    d.opacity(a.opacity);
    d.border_style(a.border_width, a.border_style);
    d.border_effect(a.border_effect);
    if (a.rect_differences) d.put("RD", reals(*a.rect_differences));
    d.text("T", a.author);
    d.text("Subj", a.subject);
    return d.take();
}

Dictionary write_caret_annotation(const CaretAnnotation& a) {
    AnnotationDict d("Caret");
    d.rect(a.rect);
    // The symbol is written in both cases, with None spelled out.
    d.put("Sy", Object::name(a.symbol == CaretSymbol::Paragraph ? "P" : "None"));
    // These differences are doubles, while the free text and shape records hold floats; reals is
    // called with both.
    if (a.rect_differences) d.put("RD", reals(*a.rect_differences));
    d.text("Contents", a.contents);
    d.color("C", a.color);
    d.flags(a.flags);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    return d.take();
}

} // namespace pdf_kiln::writer
