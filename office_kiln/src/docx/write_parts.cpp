/*
 * Builds the XML text of the parts of a DOCX package. A writer routine makes a PartXml, writes the
 * declaration and a root element with its namespaces, adds the children, in schema order where
 * that matters, and hands over the result. Body, header, footer and note content goes through
 * write_block, which takes the media references and the drawing_ids counter passed on by reference
 * from part to part. Ids tie the parts together: the styles and numberings defined here are the
 * ones paragraphs and runs name.
 */
#include "docx/write_parts.hpp"

#include <set>

#include "core/namespaces.hpp"
#include "docx/write_blocks.hpp"
#include "docx/write_xml.hpp"

namespace office_kiln::docx {

namespace {

constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kDrawingNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kDrawingMainNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPictureNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kShapeNamespace =
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";

// An element whose text content happens to be empty: a start tag directly followed by its
// end tag.
void write_empty_paragraph(PartXml& w) {
    w.text_element("w:p", "");
}

void write_page_setup(PartXml& w, const PageSetup& p) {
    // Width and height are written as given and not swapped for landscape. The caller passes the
    // page as it is seen, so a landscape Letter page is 15840 by 12240 twips.
    if (p.landscape)
        w.empty(
            "w:pgSz",
            {{"w:w", Num(p.width_twips)}, {"w:h", Num(p.height_twips)}, {"w:orient", "landscape"}});
    else
        w.empty("w:pgSz", {{"w:w", Num(p.width_twips)}, {"w:h", Num(p.height_twips)}});
    w.empty("w:pgMar", {{"w:top", Num(p.margin_top_twips)},
                        {"w:bottom", Num(p.margin_bottom_twips)},
                        {"w:left", Num(p.margin_left_twips)},
                        {"w:right", Num(p.margin_right_twips)},
                        {"w:header", Num(p.header_distance_twips)},
                        {"w:footer", Num(p.footer_distance_twips)}});
}

// Without explicit widths one empty w:cols carries the count, the gap and the separator; with
// widths it gets a w:col child for each. The count comes from c.count and not from the number of
// widths, so the two have to agree.
void write_columns(PartXml& w, const SectionColumns& c) {
    const Num count(c.count);
    if (c.column_widths_twips.empty()) {
        std::optional<Num> space;
        if (c.space_twips) space.emplace(*c.space_twips);
        std::vector<PartXml::Attr> attrs{{"w:num", count}};
        if (space) attrs.emplace_back("w:space", *space);
        if (c.separator) attrs.emplace_back("w:sep", "1");
        w.empty("w:cols", attrs);
        return;
    }
    if (c.separator)
        w.start("w:cols", {{"w:num", count}, {"w:sep", "1"}});
    else
        w.start("w:cols", {{"w:num", count}});
    // Half an inch, 720 twips, where no gap is given. The last column gets the gap too.
    const Num space(c.space_twips.value_or(720));
    for (const uint32_t width : c.column_widths_twips)
        w.empty("w:col", {{"w:w", Num(width)}, {"w:space", space}});
    w.end("w:cols");
}

std::string_view inline_break_type(SectionBreakType t) {
    switch (t) {
    case SectionBreakType::Continuous: return "continuous";
    case SectionBreakType::NextPage: return "nextPage";
    case SectionBreakType::EvenPage: return "evenPage";
    case SectionBreakType::OddPage: return "oddPage";
    }
    return "continuous";
}

void write_header_footer_refs(PartXml& w, std::span<const DocxHeaderFooterRef> refs) {
    for (const auto& ref : refs)
        w.empty(is_header(ref.kind) ? "w:headerReference" : "w:footerReference",
                {{"w:type", header_footer_type(ref.kind)}, {"r:id", ref.rel_id}});
}

// A first-page header or footer shows only in a section marked as having a title page.
void write_title_page(PartXml& w, std::span<const DocxHeaderFooterRef> refs) {
    for (const auto& ref : refs) {
        // The schema allows one w:titlePg in a section, so the first match ends the search, even
        // if both a first-page header and footer are present.
        if (ref.kind == HeaderFooterKind::FirstHeader ||
            ref.kind == HeaderFooterKind::FirstFooter) {
            w.empty("w:titlePg");
            return;
        }
    }
}

// WordprocessingML ends a section that is not the last with a paragraph whose properties hold its
// w:sectPr, so the break becomes a paragraph without runs. The children keep to the schema's
// sequence, in which the references come first.
void write_inline_section_break(PartXml& w, const DocxSectionBreak& s,
                                std::span<const DocxHeaderFooterRef> refs) {
    w.start("w:p");
    w.start("w:pPr");
    w.start("w:sectPr");
    write_header_footer_refs(w, refs);
    w.empty("w:type", {{"w:val", inline_break_type(s.break_type)}});
    if (s.page_setup) write_page_setup(w, *s.page_setup);
    if (s.columns) write_columns(w, *s.columns);
    write_title_page(w, refs);
    w.end("w:sectPr");
    w.end("w:pPr");
    w.end("w:p");
}

// The last section has its w:sectPr directly in the body, not in a paragraph. Its settings come
// from the context; document_xml writes nothing for the last break block itself.
void write_closing_section(PartXml& w, const DocxSectionContext& c) {
    w.start("w:sectPr");
    write_header_footer_refs(w, c.header_footer_refs);
    if (c.footnotes_rel_id) w.empty("w:footnotePr");
    switch (c.break_type) {
    case SectionBreakType::Continuous: break;
    case SectionBreakType::EvenPage: w.empty("w:type", {{"w:val", "evenPage"}}); break;
    case SectionBreakType::OddPage: w.empty("w:type", {{"w:val", "oddPage"}}); break;
    default: w.empty("w:type", {{"w:val", "nextPage"}}); break;
    }
    if (c.page_setup) write_page_setup(w, *c.page_setup);
    if (c.columns) write_columns(w, *c.columns);
    write_title_page(w, c.header_footer_refs);
    w.end("w:sectPr");
}

void write_style_name(PartXml& w, std::string_view name) {
    w.empty("w:name", {{"w:val", name}});
}

// The size is in half-points, as w:sz counts it: 56 is 28 points.
struct HeadingLook {
    uint32_t size;
    std::string_view color;
    bool italic;
};
// Indexed by heading level less one, so level 3 takes kHeadings[2]. The style loop runs from 1 to
// 6 and needs all six entries.
constexpr HeadingLook kHeadings[6] = {{56, "2F5496", false}, {44, "2F5496", false},
                                      {32, "1F3864", false}, {28, "2F5496", true},
                                      {24, "2F5496", false}, {22, "1F3864", true}};

// The values for w:numFmt and w:lvlText. In the text, %1 stands for the current number of the
// first level, %2 for that of the second.
struct NumberingLook {
    std::string_view format;
    std::string_view text;
};

NumberingLook list_numbering(const DocxList& list) {
    // A style code from 0 to 8 decides alone, whatever the ordered flag says; for other codes the
    // flag picks decimal or the round bullet.
    switch (list.list_style) {
    case 0: return {"bullet", "\u2022"};
    case 1: return {"decimal", "%1."};
    case 2: return {"lowerRoman", "%1."};
    case 3: return {"upperRoman", "%1."};
    case 4: return {"lowerLetter", "%1."};
    case 5: return {"upperLetter", "%1."};
    case 6: return {"bullet", "\u2013"};
    case 7: return {"bullet", "\u25AA"};
    case 8: return {"bullet", "\u25CB"};
    default: break;
    }
    return list.ordered ? NumberingLook{"decimal", "%1."} : NumberingLook{"bullet", "\u2022"};
}

// The look of a nested level: a list given a style keeps it; a plain one varies by depth, as
// word processors show nested lists.
NumberingLook level_numbering(NumberingLook first, uint32_t level, bool styled, bool ordered) {
    static constexpr std::string_view kBullets[] = {"\u2022", "\u25E6", "\u25AA"};
    static constexpr std::string_view kOrdered[] = {"decimal", "lowerLetter", "lowerRoman"};
    static constexpr std::string_view kLevelTexts[] = {"%1.", "%2.", "%3.", "%4.", "%5.",
                                                       "%6.", "%7.", "%8.", "%9."};
    if (level == 0) return first;
    const bool bullet = first.format == "bullet";
    // Unstyled bullets repeat after three levels: level 1 takes kBullets[1], level 3 is back at
    // kBullets[0].
    if (bullet) return {first.format, styled ? first.text : kBullets[level % 3]};
    // The text names the level's own counter, so a nested item shows its own number and not its
    // parent's. A plain ordered list at level 1 gets lowerLetter with %2., so its second item
    // reads "b.".
    return {styled || !ordered ? first.format : kOrdered[level % 3], kLevelTexts[level]};
}

// Levels a numbering defines: every level a paragraph can name (0 to 8).
constexpr uint32_t kNumberingLevels = 9;

// A level without a start value counts from 0 in Word and LibreOffice alike; lists count
// from 1 unless their instance overrides it. Deeper levels are indented half an inch a level.
void write_abstract_num(PartXml& w, uint32_t id, NumberingLook look, bool styled = false,
                        bool ordered = false) {
    w.start("w:abstractNum", {{"w:abstractNumId", Num(id)}});
    for (uint32_t level = 0; level < kNumberingLevels; ++level) {
        const NumberingLook l = level_numbering(look, level, styled, ordered);
        w.start("w:lvl", {{"w:ilvl", Num(level)}});
        w.empty("w:start", {{"w:val", "1"}});
        w.empty("w:numFmt", {{"w:val", l.format}});
        w.empty("w:lvlText", {{"w:val", l.text}});
        // Level 0 gets no indentation from the numbering; level 3 gets 720 * 3 = 2160 twips.
        if (level > 0) {
            w.start("w:pPr");
            w.empty("w:ind", {{"w:left", Num(720 * level)}});
            w.end("w:pPr");
        }
        w.end("w:lvl");
    }
    w.end("w:abstractNum");
}

// An instance ties the id that paragraphs use to an abstract numbering. The override is for level
// 0 alone; deeper levels keep their start of 1.
void write_num(PartXml& w, uint32_t id, uint32_t abstract_id, std::optional<uint32_t> start) {
    w.start("w:num", {{"w:numId", Num(id)}});
    w.empty("w:abstractNumId", {{"w:val", Num(abstract_id)}});
    if (start) {
        w.start("w:lvlOverride", {{"w:ilvl", "0"}});
        w.empty("w:startOverride", {{"w:val", Num(*start)}});
        w.end("w:lvlOverride");
    }
    w.end("w:num");
}

void write_core_property(PartXml& w, std::string_view name, const std::optional<std::string>& v) {
    // An unset property writes no element, while one set to an empty string still writes one.
    if (v) w.text_element(name, *v);
}

// The package standard requires this xsi:type on both dates. The value is written as given, so it
// must already be in W3CDTF form.
void write_date_property(PartXml& w, std::string_view name, const std::optional<std::string>& v) {
    if (v) w.text_element(name, *v, {{"xsi:type", "dcterms:W3CDTF"}});
}

// The drawing namespaces a part's root declares when its content holds pictures or text boxes.
void add_drawing_namespaces(std::vector<PartXml::Attr>& ns, bool images, bool shapes) {
    // Text boxes use the same wp and a markup as pictures, so shapes alone bring in these three as
    // well. The list must be complete before the root's start tag is written, so callers determine
    // the drawing use first.
    if (images || shapes) {
        ns.emplace_back("xmlns:wp", kDrawingNamespace);
        ns.emplace_back("xmlns:a", kDrawingMainNamespace);
        ns.emplace_back("xmlns:pic", kPictureNamespace);
    }
    if (shapes) ns.emplace_back("xmlns:wps", kShapeNamespace);
}

// The document part, written into `w`.
void document_xml(PartXml& w, const DocxWriter& writer, std::span<const DocxMediaRef> media,
                  const std::optional<DocxSectionContext>& context, bool has_images,
                  bool has_shapes, uint32_t& drawing_ids, const PartXml::LinkIds* links) {
    w.set_links(links);
    w.declaration();
    std::vector<PartXml::Attr> ns{{"xmlns:w", kMainNamespace},
                                  {"xmlns:r", core::ns::kOfficeDocumentRelationships}};
    add_drawing_namespaces(ns, has_images, has_shapes);
    w.start("w:document", ns);
    w.start("w:body");
    // One past the end means there is no break; otherwise the loop leaves the index of the last
    // one, which needs different treatment below.
    size_t last_break = writer.blocks.size();
    for (size_t i = 0; i < writer.blocks.size(); ++i)
        if (writer.blocks[i].get<DocxSectionBreak>()) last_break = i;
    size_t inline_breaks = 0;
    for (size_t i = 0; i < writer.blocks.size(); ++i) {
        const DocxBlock& b = writer.blocks[i];
        if (const auto* s = b.get<DocxSectionBreak>()) {
            // The last break stands for the closing section, written from the context after the
            // loop. With breaks at blocks 3 and 7, block 3 becomes an inline break using
            // inline_header_footer_refs[0] and block 7 writes nothing here.
            if (i == last_break) continue;
            std::span<const DocxHeaderFooterRef> refs;
            // The index counts inline breaks, not blocks. If the context has fewer entries than
            // breaks, refs stays empty and no reference is written.
            if (context && inline_breaks < context->inline_header_footer_refs.size())
                refs = context->inline_header_footer_refs[inline_breaks];
            write_inline_section_break(w, *s, refs);
            ++inline_breaks;
            continue;
        }
        write_block(w, b, media, drawing_ids);
    }
    // The section properties must be the last child of w:body, so this follows all the blocks.
    if (context) write_closing_section(w, *context);
    w.end("w:body");
    w.end("w:document");
}

} // namespace

// The two flags must cover the whole body, because the root tag with its namespaces is written
// before any block is visited.
std::string write_document_xml(const DocxWriter& writer, std::span<const DocxMediaRef> media,
                               const std::optional<DocxSectionContext>& context, bool has_images,
                               bool has_shapes, uint32_t& drawing_ids,
                               const PartXml::LinkIds* links) {
    PartXml w;
    document_xml(w, writer, media, context, has_images, has_shapes, drawing_ids, links);
    return w.take();
}

core::DeflatedText
write_document_xml_deflated(const DocxWriter& writer, std::span<const DocxMediaRef> media,
                            const std::optional<DocxSectionContext>& context, bool has_images,
                            bool has_shapes, uint32_t& drawing_ids, const PartXml::LinkIds* links) {
    // Declared before w, so that it outlives the writer that fills it. Piecewise output is
    // switched on before the first write and finished after the last, before out is returned.
    core::DeflatedText out;
    PartXml w;
    w.write_in_pieces(out);
    document_xml(w, writer, media, context, has_images, has_shapes, drawing_ids, links);
    w.finish_pieces();
    return out;
}

// Normal, the six headings and Code are defined in any case, the list and note styles on request.
// The style ids must match those that paragraphs and runs name.
std::string write_docx_styles_xml(bool has_lists, bool has_notes) {
    PartXml w;
    w.declaration();
    w.start("w:styles", {{"xmlns:w", kMainNamespace}});
    w.start("w:style", {{"w:type", "paragraph"}, {"w:styleId", "Normal"}});
    write_style_name(w, "Normal");
    w.end("w:style");
    for (uint32_t n = 1; n <= 6; ++n) {
        const HeadingLook& look = kHeadings[n - 1];
        // The id, such as Heading2, is what a paragraph's w:pStyle refers to; the name, "heading
        // 2", is how word processors know their built-in heading.
        const std::string id = "Heading" + std::string(Num(n).view());
        const std::string name = "heading " + std::string(Num(n).view());
        w.start("w:style", {{"w:type", "paragraph"}, {"w:styleId", id}});
        write_style_name(w, name);
        w.empty("w:basedOn", {{"w:val", "Normal"}});
        w.start("w:pPr");
        w.empty("w:spacing", {{"w:before", "240"}, {"w:after", "120"}});
        // Outline levels count from 0: Heading1 has 0, Heading6 has 5.
        w.empty("w:outlineLvl", {{"w:val", Num(n - 1)}});
        w.end("w:pPr");
        w.start("w:rPr");
        w.empty("w:b");
        if (look.italic) w.empty("w:i");
        w.empty("w:color", {{"w:val", look.color}});
        w.empty("w:sz", {{"w:val", Num(look.size)}});
        w.empty("w:szCs", {{"w:val", Num(look.size)}});
        w.end("w:rPr");
        w.end("w:style");
    }
    if (has_lists) {
        w.start("w:style", {{"w:type", "paragraph"}, {"w:styleId", "ListParagraph"}});
        write_style_name(w, "List Paragraph");
        w.end("w:style");
    }
    w.start("w:style", {{"w:type", "paragraph"}, {"w:styleId", "Code"}});
    write_style_name(w, "Code");
    w.start("w:pPr");
    w.empty("w:shd", {{"w:val", "clear"}, {"w:fill", "F0F0F0"}, {"w:color", "auto"}});
    w.end("w:pPr");
    w.start("w:rPr");
    w.empty("w:rFonts", {{"w:ascii", "Courier New"}, {"w:hAnsi", "Courier New"}});
    w.empty("w:sz", {{"w:val", "20"}});
    w.end("w:rPr");
    w.end("w:style");
    if (has_notes) {
        // write_note_reference names this id and EndnoteReference in its runs.
        w.start("w:style", {{"w:type", "character"}, {"w:styleId", "FootnoteReference"}});
        write_style_name(w, "footnote reference");
        w.end("w:style");
        w.start("w:style", {{"w:type", "character"}, {"w:styleId", "EndnoteReference"}});
        write_style_name(w, "endnote reference");
        w.end("w:style");
    }
    w.end("w:styles");
    return w.take();
}

// Every abstract numbering comes before the first instance, as the schema requires.
std::string write_numbering_xml(const DocxWriter& writer) {
    PartXml w;
    w.declaration();
    w.start("w:numbering", {{"xmlns:w", kMainNamespace}});
    // Abstract ids run one below instance ids: instance 1 uses abstract 0, the plain bullet, and
    // instance 2 abstract 1, plain decimal. A list with num_id 5 gets abstract 4.
    write_abstract_num(w, 0, {"bullet", "\u2022"});
    write_abstract_num(w, 1, {"decimal", "%1."}, false, true);
    // Lists in cells, text boxes, list items, headers, footers and notes are numbered as much
    // as those of the body; each id is defined once.
    const auto lists = writer.all_lists();
    // Ids 1 and 2 belong to the built-in pair, so lists with them add nothing. An id of 0 means no
    // numbering, and num_id - 1 would wrap around for it. Of several lists with one id, the first
    // sets the look.
    std::set<uint32_t> defined{1, 2};
    for (const auto* list : lists)
        if (list->num_id >= 1 && defined.insert(list->num_id).second)
            write_abstract_num(w, list->num_id - 1, list_numbering(*list),
                               list->list_style != kNoListStyle, list->ordered);
    write_num(w, 1, 0, std::nullopt);
    write_num(w, 2, 1, std::nullopt);
    // Reset so that this pass picks the same lists as the one before, which gives each instance
    // its abstract numbering. The set then carries on into the paragraph ids, where ids that
    // already have an instance are passed over.
    defined = {1, 2};
    for (const auto* list : lists)
        if (list->num_id >= 1 && defined.insert(list->num_id).second)
            write_num(w, list->num_id, list->num_id - 1, list->start_override);
    // A paragraph numbered without a list of its id is a plain bullet rather than a reference
    // to nothing.
    for (const uint32_t id : writer.paragraph_numbering_ids())
        if (id >= 1 && defined.insert(id).second) write_num(w, id, 0, std::nullopt);
    w.end("w:numbering");
    return w.take();
}

std::string write_settings_xml(bool even_and_odd_headers) {
    PartXml w;
    w.declaration();
    w.start("w:settings", {{"xmlns:w", kMainNamespace}});
    // Even-page headers and footers show only with this switch on; references to them in a section
    // are not enough.
    if (even_and_odd_headers) w.empty("w:evenAndOddHeaders");
    w.end("w:settings");
    return w.take();
}

std::string write_core_properties_xml(const DocxCoreProperties& props) {
    PartXml w;
    w.declaration();
    w.start("cp:coreProperties", {{"xmlns:cp", core::ns::kCoreProperties},
                                  {"xmlns:dc", core::ns::kDublinCore},
                                  {"xmlns:dcterms", core::ns::kDublinCoreTerms},
                                  {"xmlns:xsi", core::ns::kXmlSchemaInstance}});
    write_core_property(w, "dc:title", props.title);
    write_core_property(w, "dc:subject", props.subject);
    write_core_property(w, "dc:creator", props.creator);
    write_core_property(w, "dc:description", props.description);
    write_core_property(w, "cp:keywords", props.keywords);
    write_date_property(w, "dcterms:created", props.created);
    write_date_property(w, "dcterms:modified", props.modified);
    w.end("cp:coreProperties");
    return w.take();
}

std::string write_font_table_xml(std::span<const DocxFontTableEntry> fonts) {
    PartXml w;
    w.declaration();
    w.start("w:fonts",
            {{"xmlns:w", kMainNamespace}, {"xmlns:r", core::ns::kOfficeDocumentRelationships}});
    for (const auto& f : fonts) {
        w.start("w:font", {{"w:name", f.name}});
        // The reader looks up r:id among the relationships of the font table part, so rel_id must
        // be one of those, not one of the document part.
        w.empty("w:embedRegular", {{"r:id", f.rel_id}, {"w:fontKey", f.font_key}});
        w.end("w:font");
    }
    w.end("w:fonts");
    return w.take();
}

std::string write_header_footer_xml(const DocxBlockList& blocks,
                                    std::span<const DocxMediaRef> media, bool header,
                                    uint32_t& drawing_ids, const PartXml::LinkIds* links) {
    const std::string_view root = header ? "w:hdr" : "w:ftr";
    PartXml w;
    w.set_links(links);
    w.declaration();
    std::vector<PartXml::Attr> ns{{"xmlns:w", kMainNamespace},
                                  {"xmlns:r", core::ns::kOfficeDocumentRelationships}};
    // Drawings inside need their namespaces declared like those of the document part.
    const DrawingUse use = drawing_use(blocks);
    add_drawing_namespaces(ns, use.images(), use.shapes);
    w.start(root, ns);
    for (const auto& b : blocks) write_block(w, b, media, drawing_ids);
    // A header or footer has to end in a paragraph, so one is added after, for example, a closing
    // table.
    if (!ends_with_paragraph(blocks)) write_empty_paragraph(w);
    w.end(root);
    return w.take();
}

std::string write_notes_xml(std::span<const DocxNote> notes, std::span<const DocxMediaRef> media,
                            uint8_t kind, uint32_t& drawing_ids, const PartXml::LinkIds* links) {
    const std::string_view root = kind == 0 ? "w:footnotes" : "w:endnotes";
    const std::string_view item = kind == 0 ? "w:footnote" : "w:endnote";
    PartXml w;
    w.set_links(links);
    w.declaration();
    std::vector<PartXml::Attr> ns{{"xmlns:w", kMainNamespace}};
    // Drawings inside need their namespaces, pictures and links the relationship namespace.
    bool images = false, shapes = false;
    for (const auto& note : notes) {
        const DrawingUse use = drawing_use(note.blocks);
        images = images || use.images();
        shapes = shapes || use.shapes;
    }
    // Declared on need, unlike in headers and footers. links may be null and is tested first.
    if (images || (links && !links->empty()))
        ns.emplace_back("xmlns:r", core::ns::kOfficeDocumentRelationships);
    add_drawing_namespaces(ns, images, shapes);
    w.start(root, ns);
    for (const auto& note : notes) {
        // Must equal the id that write_note_reference writes at the place of the reference.
        w.start(item, {{"w:id", Num(note.id)}});
        for (const auto& b : note.blocks) write_block(w, b, media, drawing_ids);
        if (!ends_with_paragraph(note.blocks)) write_empty_paragraph(w);
        w.end(item);
    }
    w.end(root);
    return w.take();
}

} // namespace office_kiln::docx
