/*
 * Writes paragraphs and their runs as WordprocessingML. A paragraph writer emits the paragraph
 * properties, then passes its runs, plain or packed, to write_runs_at, which groups neighbours
 * with the same link into one hyperlink element. Each run then reaches write_run_text, which turns
 * it into a note reference, a page field, a line break or a text run with its properties. Link ids
 * come from the PartXml and must be set there before runs are written.
 */
#include "docx/write_runs.hpp"

#include <cmath>
#include <limits>

namespace office_kiln::docx {

namespace {

std::string_view border_style_value(BorderStyle s) {
    switch (s) {
    case BorderStyle::None: return "none";
    case BorderStyle::Single: return "single";
    case BorderStyle::Thick: return "thick";
    case BorderStyle::Double: return "double";
    case BorderStyle::Dotted: return "dotted";
    case BorderStyle::Dashed: return "dashed";
    case BorderStyle::Wave: return "wave";
    case BorderStyle::DashSmallGap: return "dashSmallGap";
    case BorderStyle::Outset: return "outset";
    case BorderStyle::Inset: return "inset";
    }
    return "single";
}

std::string_view underline_value(UnderlineStyle u) {
    switch (u) {
    case UnderlineStyle::Single: return "single";
    case UnderlineStyle::Double: return "double";
    case UnderlineStyle::Thick: return "thick";
    case UnderlineStyle::Dotted: return "dotted";
    case UnderlineStyle::Dash: return "dash";
    case UnderlineStyle::DotDash: return "dotDash";
    case UnderlineStyle::DotDotDash: return "dotDotDash";
    case UnderlineStyle::Wave: return "wave";
    case UnderlineStyle::Words: return "words";
    case UnderlineStyle::None: return "none";
    }
    return "single";
}

std::string_view vertical_align_value(RunVerticalAlign v) {
    switch (v) {
    case RunVerticalAlign::Superscript: return "superscript";
    case RunVerticalAlign::Subscript: return "subscript";
    case RunVerticalAlign::Baseline: return "baseline";
    }
    return "baseline";
}

std::string_view line_rule_value(LineSpacingRule r) {
    switch (r) {
    case LineSpacingRule::Exact: return "exact";
    case LineSpacingRule::AtLeast: return "atLeast";
    case LineSpacingRule::Auto:
    case LineSpacingRule::Multiple: break;
    }
    // Auto and Multiple are written alike. Under "auto" the line value counts 240ths of a line, so
    // 360 is one and a half lines; the value is passed on unconverted and must already be in that
    // unit.
    return "auto";
}

// Points to half-points, halves away from zero, clamped to 32 bits; not-a-number gives 0.
uint32_t half_points(double points) {
    // 10.5 points give 21, and 10.25 give 20.5, rounded to 21. The checks come before the cast
    // because converting a not-a-number or out-of-range double to an integer is undefined.
    const double v = std::round(points * 2.0);
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Blanks at either end, or two in a row, are kept only under xml:space="preserve".
bool needs_preserve(std::string_view t) {
    if (t.empty()) return false;
    if (t.front() == ' ' || t.back() == ' ') return true;
    return t.find("  ") != std::string_view::npos;
}

void write_shading(PartXml& w, const RgbColor& c) {
    w.empty("w:shd",
            {{"w:val", "clear"}, {"w:fill", Hex(c.red, c.green, c.blue)}, {"w:color", "auto"}});
}

} // namespace

std::string_view justification_value(ParagraphJustification j) {
    switch (j) {
    case ParagraphJustification::Left: return "left";
    case ParagraphJustification::Center: return "center";
    case ParagraphJustification::Right: return "right";
    case ParagraphJustification::Justify: return "both";
    case ParagraphJustification::Distribute: return "distribute";
    }
    return "left";
}

// Has to name each field that write_run_properties writes: callers skip that routine when this is
// false, so a field left out here would lose its effect on a run that has nothing else set.
bool DocxTextRun::has_properties() const {
    return bold || italic || underline || underline_style || strike || color_rgb || color ||
           font_size_points || font_size_half_points || font_name || shading_rgb ||
           vertical_align || all_caps || small_caps || char_spacing || east_asia_font ||
           east_asia_language || bidi_language;
}

// The properties of a paragraph go in the order of the WordprocessingML schema's sequence:
// numbering before borders and shading, spacing before indentation, alignment after both.
void write_simple_paragraph(PartXml& w, const DocxSimpleParagraph& p) {
    w.start("w:p");
    if (p.style || p.numbering || p.alignment) {
        w.start("w:pPr");
        if (p.style) w.empty("w:pStyle", {{"w:val", *p.style}});
        if (p.numbering) write_numbering_properties(w, p.numbering->num_id, p.numbering->level);
        if (p.alignment) w.empty("w:jc", {{"w:val", justification_value(*p.alignment)}});
        w.end("w:pPr");
    }
    write_runs(w, p.runs);
    w.end("w:p");
}

void write_formatted_paragraph(PartXml& w, const DocxFormattedParagraph& p) {
    write_formatted_paragraph_with_runs(w, p, p);
}

// Formatting comes from p and content from runs_of, so one paragraph's text can be written in the
// look of another. The runs of p and the properties of runs_of are not used.
void write_formatted_paragraph_with_runs(PartXml& w, const DocxFormattedParagraph& p,
                                         const DocxFormattedParagraph& runs_of) {
    w.start("w:p");
    const bool indent = p.indent_left || p.indent_right || p.first_line_indent;
    const bool spacing = p.space_before || p.space_after || p.line_spacing;
    // Has to name each property written below, or a paragraph with that property alone would lose
    // it. The elements follow the schema's sequence, so a new one needs its proper place.
    if (p.style || p.numbering || p.alignment || indent || spacing || p.borders || p.shading ||
        p.outline_level || p.keep_next || p.keep_lines || p.page_break_before || p.bidi) {
        w.start("w:pPr");
        if (p.style) w.empty("w:pStyle", {{"w:val", *p.style}});
        if (p.keep_next) w.empty("w:keepNext");
        if (p.keep_lines) w.empty("w:keepLines");
        if (p.page_break_before) w.empty("w:pageBreakBefore");
        if (p.numbering) write_numbering_properties(w, p.numbering->num_id, p.numbering->level);
        if (p.borders) {
            w.start("w:pBdr");
            if (p.borders->top) write_border(w, "w:top", *p.borders->top);
            if (p.borders->left) write_border(w, "w:left", *p.borders->left);
            if (p.borders->bottom) write_border(w, "w:bottom", *p.borders->bottom);
            if (p.borders->right) write_border(w, "w:right", *p.borders->right);
            if (p.borders->between) write_border(w, "w:between", *p.borders->between);
            w.end("w:pBdr");
        }
        if (p.shading) write_shading(w, *p.shading);
        if (p.bidi) w.empty("w:bidi");
        if (spacing) {
            // The numbers live outside attrs, so their digits stay valid until the element is
            // written even if an attribute only views them.
            std::optional<Num> before, after, line;
            if (p.space_before) before.emplace(*p.space_before);
            if (p.space_after) after.emplace(*p.space_after);
            if (p.line_spacing) line.emplace(p.line_spacing->value);
            std::vector<PartXml::Attr> attrs;
            if (before) attrs.emplace_back("w:before", *before);
            if (after) attrs.emplace_back("w:after", *after);
            if (line) {
                attrs.emplace_back("w:line", *line);
                attrs.emplace_back("w:lineRule", line_rule_value(p.line_spacing->rule));
            }
            w.empty("w:spacing", attrs);
        }
        if (indent) {
            // The first-line amount is widened to 64 bits before its sign is dropped, since the
            // lowest 32-bit value has no positive counterpart in 32 bits.
            std::optional<Num> left, right, first;
            if (p.indent_left) left.emplace(*p.indent_left);
            if (p.indent_right) right.emplace(*p.indent_right);
            // A negative first-line indent is a hanging indent of the opposite amount.
            if (p.first_line_indent) first.emplace(std::abs(int64_t{*p.first_line_indent}));
            std::vector<PartXml::Attr> attrs;
            if (left) attrs.emplace_back("w:left", *left);
            if (right) attrs.emplace_back("w:right", *right);
            // The sign picks the attribute: -360 becomes w:hanging of 360, while 0 is written as
            // w:firstLine and can so cancel an indent from the style.
            if (first)
                attrs.emplace_back(*p.first_line_indent < 0 ? "w:hanging" : "w:firstLine", *first);
            w.empty("w:ind", attrs);
        }
        if (p.alignment) w.empty("w:jc", {{"w:val", justification_value(*p.alignment)}});
        if (p.outline_level) w.empty("w:outlineLvl", {{"w:val", Num(*p.outline_level)}});
        w.end("w:pPr");
    }
    // Packed runs take precedence; the ordinary list is then not looked at.
    if (runs_of.packed)
        write_packed_runs(w, *runs_of.packed);
    else
        write_runs(w, runs_of.runs);
    w.end("w:p");
}

namespace {

// Declared ahead for the template below; the definition is in a later unnamed namespace, which is
// the same one within this source.
void write_run_text(PartXml& w, const DocxTextRun& run, std::string_view text);

// The `count` runs whose formats `format` and texts `text` give by position (a record's text
// is not read: packed runs keep their texts apart).
template <class Format, class Text>
void write_runs_at(PartXml& w, size_t count, const Format& format, const Text& text) {
    // The loop has no step of its own: a plain run moves i by one, a link by the number of runs it
    // holds.
    for (size_t i = 0; i < count;) {
        const DocxTextRun& first = format(i);
        const auto& link = first.hyperlink;
        // A target without a leading # needs a relationship id. If the writer knows none, the run
        // is written as plain text, without link colours.
        const std::string* id = link && !link->starts_with('#') ? w.link_id(*link) : nullptr;
        // "#intro" becomes the anchor "intro"; a lone "#" names no place and counts as no link.
        const bool anchor = link && link->size() > 1 && link->starts_with('#');
        if (!id && !anchor) {
            write_run_text(w, first, text(i));
            ++i;
            continue;
        }
        // The runs of one link go into one hyperlink element.
        if (id)
            w.start("w:hyperlink", {{"r:id", *id}});
        else
            w.start("w:hyperlink", {{"w:anchor", std::string_view(*link).substr(1)}});
        // Starts at i itself, so the element holds at least one run and i moves forward. Runs with
        // equal targets share the element even if their formats differ.
        size_t j = i;
        for (; j < count; ++j) {
            // Shown as links are: blue and underlined, unless the run says otherwise.
            DocxTextRun shown = format(j);
            if (shown.hyperlink != link) break;
            // Works on the copy, so the caller's runs stay unchanged. An underline style of None
            // counts as set and keeps the link without a line.
            if (!shown.color_rgb && !shown.color) shown.color = "0563C1";
            if (!shown.underline_style && !shown.underline) shown.underline = true;
            write_run_text(w, shown, text(j));
        }
        w.end("w:hyperlink");
        i = j;
    }
}

} // namespace

void write_runs(PartXml& w, std::span<const DocxTextRun> runs) {
    write_runs_at(
        w, runs.size(), [runs](size_t i) -> const DocxTextRun& { return runs[i]; },
        [runs](size_t i) -> std::string_view { return runs[i].text; });
}

void write_packed_runs(PartXml& w, const DocxPackedRuns& runs) {
    // Runs of the same look share one record in distinct, and formats[i] is the index into it, so
    // each index must be below the size of distinct.
    write_runs_at(
        w, runs.size(),
        [&runs](size_t i) -> const DocxTextRun& { return runs.distinct[runs.formats[i]]; },
        [&runs](size_t i) { return runs.text_of(i); });
}

// The level counts from 0 and must be one the numbering part defines, 0 to 8. The schema puts
// w:ilvl before w:numId.
void write_numbering_properties(PartXml& w, uint32_t num_id, uint8_t level) {
    w.start("w:numPr");
    w.empty("w:ilvl", {{"w:val", Num(level)}});
    w.empty("w:numId", {{"w:val", Num(num_id)}});
    w.end("w:numPr");
}

void write_run(PartXml& w, const DocxTextRun& run) {
    // A hyperlink on the run is not considered here; write_runs_at is where links are written.
    write_run_text(w, run, run.text);
}

namespace {

// The run `run` with the text `shown` in place of its own.
void write_run_text(PartXml& w, const DocxTextRun& run, std::string_view shown) {
    // A note reference comes before all else: the run's text and formatting are then not written.
    if (run.footnote_ref) return write_note_reference(w, *run.footnote_ref, 0);
    if (run.endnote_ref) return write_note_reference(w, *run.endnote_ref, 1);
    // The placeholder has to be the whole text of the run; "Page {PAGE}" is written literally.
    if (shown == "{NUMPAGES}") return write_field_runs(w, run, " NUMPAGES ");
    if (shown == "{PAGE}") return write_field_runs(w, run, " PAGE ");
    w.start("w:r");
    if (run.has_properties()) write_run_properties(w, run);
    // Likewise, a break comes from a run that is a single newline.
    if (shown == "\n") {
        w.empty("w:br");
    } else {
        // Decided on the text as written, after characters XML cannot hold are gone.
        std::string scratch;
        // scratch is declared outside the call because the returned view may point into it. For
        // "a", a blank and a control character, the cleaned text ends in the blank and so needs
        // preserve.
        const std::string_view text = xml_safe(shown, scratch);
        if (needs_preserve(text))
            w.start("w:t", {{"xml:space", "preserve"}});
        else
            w.start("w:t");
        w.text(text);
        w.end("w:t");
    }
    w.end("w:r");
}

} // namespace

void write_run_properties(PartXml& w, const DocxTextRun& run) {
    w.start("w:rPr");
    // One font name serves all four script slots, with the East Asian slot open to its own font.
    // With an East Asian font alone, the other slots stay with the style.
    if (run.font_name)
        w.empty("w:rFonts", {{"w:ascii", *run.font_name},
                             {"w:hAnsi", *run.font_name},
                             {"w:cs", *run.font_name},
                             {"w:eastAsia", run.east_asia_font.value_or(*run.font_name)}});
    else if (run.east_asia_font)
        w.empty("w:rFonts", {{"w:eastAsia", *run.east_asia_font}});
    if (run.bold) w.empty("w:b");
    if (run.italic) w.empty("w:i");
    if (run.underline_style)
        w.empty("w:u", {{"w:val", underline_value(*run.underline_style)}});
    else if (run.underline)
        w.empty("w:u", {{"w:val", "single"}});
    if (run.strike) w.empty("w:strike");
    if (run.color_rgb) {
        const RgbColor& c = *run.color_rgb;
        w.empty("w:color", {{"w:val", Hex(c.red, c.green, c.blue)}});
    } else if (run.color) {
        w.empty("w:color", {{"w:val", *run.color}});
    }
    // A size in half-points wins over one in points, which is converted only when the first is
    // absent.
    std::optional<uint32_t> size = run.font_size_half_points;
    if (!size && run.font_size_points) size = half_points(*run.font_size_points);
    if (size) {
        w.empty("w:sz", {{"w:val", Num(*size)}});
        w.empty("w:szCs", {{"w:val", Num(*size)}});
    }
    if (run.shading_rgb) write_shading(w, *run.shading_rgb);
    if (run.vertical_align)
        w.empty("w:vertAlign", {{"w:val", vertical_align_value(*run.vertical_align)}});
    if (run.all_caps) w.empty("w:caps");
    if (run.small_caps) w.empty("w:smallCaps");
    if (run.char_spacing) w.empty("w:spacing", {{"w:val", Num(*run.char_spacing)}});
    if (run.east_asia_language || run.bidi_language) {
        std::vector<core::xml::Attr> lang;
        if (run.east_asia_language) lang.emplace_back("w:eastAsia", *run.east_asia_language);
        if (run.bidi_language) lang.emplace_back("w:bidi", *run.bidi_language);
        w.empty("w:lang", lang);
    }
    w.end("w:rPr");
}

// A field takes three runs here: begin, instruction and end. No result is stored, so the reader
// works out the number. The properties are repeated on each run so that the number shows in the
// run's look.
void write_field_runs(PartXml& w, const DocxTextRun& run, std::string_view instruction) {
    const bool props = run.has_properties();
    w.start("w:r");
    if (props) write_run_properties(w, run);
    w.empty("w:fldChar", {{"w:fldCharType", "begin"}});
    w.end("w:r");
    w.start("w:r");
    if (props) write_run_properties(w, run);
    w.start("w:instrText", {{"xml:space", "preserve"}});
    w.text(instruction);
    w.end("w:instrText");
    w.end("w:r");
    w.start("w:r");
    if (props) write_run_properties(w, run);
    w.empty("w:fldChar", {{"w:fldCharType", "end"}});
    w.end("w:r");
}

// Kind 0 is a footnote and any other value an endnote. The style id is one that
// write_docx_styles_xml defines when told there are notes.
void write_note_reference(PartXml& w, uint32_t note_id, uint8_t kind) {
    w.start("w:r");
    w.start("w:rPr");
    w.empty("w:rStyle", {{"w:val", kind == 0 ? "FootnoteReference" : "EndnoteReference"}});
    w.end("w:rPr");
    w.empty(kind == 0 ? "w:footnoteReference" : "w:endnoteReference", {{"w:id", Num(note_id)}});
    w.end("w:r");
}

void write_border(PartXml& w, std::string_view name, const DocxBorder& border) {
    // Absent values: a line of half a point, no distance, black.
    const RgbColor c = border.color.value_or(RgbColor{});
    // Sizes are in eighths of a point, so 4 is half a point and 12 one and a half.
    w.empty(name, {{"w:val", border_style_value(border.style)},
                   {"w:sz", Num(border.size.value_or(4))},
                   {"w:space", Num(border.space.value_or(0))},
                   {"w:color", Hex(c.red, c.green, c.blue)}});
}

} // namespace office_kiln::docx
