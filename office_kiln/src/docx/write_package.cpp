// DocxWriter::write_package: which parts a written DOCX package holds, under which names,
// content types and relationships, in which order.
#include <algorithm>

#include <fmt/format.h>

#include "core/namespaces.hpp"
#include "docx/font_obfuscation.hpp"
#include "docx/write_model.hpp"
#include "docx/write_parts.hpp"

namespace office_kiln::docx {

namespace {

// Part names are absolute, while relationship targets are relative to the folder of the part that
// holds them: from this part, "styles.xml" means "/word/styles.xml".
constexpr std::string_view kDocumentPart = "/word/document.xml";
constexpr std::string_view kFontTablePart = "/word/fontTable.xml";
constexpr std::string_view kObfuscatedFontType =
    "application/vnd.openxmlformats-officedocument.obfuscatedFont";

// The picture references for a header, footer or notes part: the pictures its content shows,
// each with a relationship of the part's own, so that its drawings resolve in that part.
std::vector<DocxMediaRef> part_media_refs(core::OpcWriter& opc, std::string_view part,
                                          const DrawingUse& use,
                                          std::span<const DocxMediaRef> media,
                                          std::span<const std::string> targets) {
    // `media` and `targets` run in parallel, entry i of both describing the same picture. For the
    // indexes 2, 0, 2 and three pictures, the result is two references, to 2 and then to 0.
    std::vector<DocxMediaRef> refs;
    for (const uint64_t index : use.media_indexes) {
        bool known = false;
        for (const auto& r : refs) known = known || r.index == index;
        if (known) continue;
        // An index that no picture has gets neither a reference nor a relationship.
        for (size_t i = 0; i < media.size(); ++i) {
            if (media[i].index != index) continue;
            DocxMediaRef ref = media[i];
            // The copied reference still carries the document part's relationship id, which means
            // nothing in another part, so it is replaced by one made for `part`.
            ref.rel_id = opc.add_part_relationship(part, core::ns::rel_type("image"), targets[i]);
            refs.push_back(std::move(ref));
            break;
        }
    }
    return refs;
}

std::vector<DocxMediaRef> notes_media_refs(core::OpcWriter& opc, std::string_view part,
                                           const std::vector<DocxNote>& notes,
                                           std::span<const DocxMediaRef> media,
                                           std::span<const std::string> targets) {
    // All notes of a kind share one part, so their pictures are joined before references are made;
    // a picture used in two notes then gets one relationship. Only the indexes are joined, as
    // part_media_refs does not read `shapes`.
    DrawingUse use;
    for (const auto& n : notes) {
        DrawingUse one = drawing_use(n.blocks);
        use.media_indexes.insert(use.media_indexes.end(), one.media_indexes.begin(),
                                 one.media_indexes.end());
    }
    return part_media_refs(opc, part, use, media, targets);
}

// Gives pointers to the notes' block lists without copying them, in the form part_links takes; the
// notes must outlive the result.
std::vector<const DocxBlockList*> note_contents(const std::vector<DocxNote>& notes) {
    std::vector<const DocxBlockList*> out;
    for (const auto& n : notes) out.push_back(&n.blocks);
    return out;
}

// The hyperlink relationships of one part: one per web address its runs link to.
PartXml::LinkIds part_links(core::OpcWriter& opc, std::string_view part,
                            std::span<const DocxBlockList* const> contents) {
    std::vector<std::string> targets;
    // The same vector is passed for each list, so an address used in several notes is collected
    // once for the part.
    for (const DocxBlockList* blocks : contents) collect_hyperlinks(*blocks, targets);
    PartXml::LinkIds ids;
    for (auto& t : targets) {
        std::string id =
            opc.add_external_part_relationship(part, core::ns::rel_type("hyperlink"), t);
        // The address is moved into the map only now, after the relationship has been made from
        // it.
        ids.emplace(std::move(t), std::move(id));
    }
    return ids;
}

} // namespace

// Adds every part to `opc` and stops at the first one that fails, leaving the caller to finish or
// drop the package. Pictures come first, because headers, notes and the body refer to them.
// Headers, footers and footnotes come before the body, whose section properties need their
// relationship ids. Relationships and parts are added by separate calls, so each target here has
// to match the name its part is given.
CoreResult<void> DocxWriter::add_parts(core::OpcWriter& opc) const {
    opc.package_rels.add_internal(core::ns::rel_type("officeDocument"), "word/document.xml");
    opc.add_part_relationship(kDocumentPart, core::ns::rel_type("styles"), "styles.xml");

    // Pictures.
    std::vector<DocxMediaRef> media;
    // Filled in step with `media`, as part_media_refs expects.
    std::vector<std::string> media_targets;
    media.reserve(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const DocxMediaItem& item = images[i];
        // File numbers start at 1: a PNG at index 0 becomes "media/image1.png" as a relationship
        // target and "/word/media/image1.png" as a part.
        std::string target = fmt::format("media/image{}.{}", i + 1, image_extension(item.format));
        const std::string rel =
            opc.add_part_relationship(kDocumentPart, core::ns::rel_type("image"), target);
        if (auto r =
                opc.add_named_part("/word/" + target, image_content_type(item.format), item.data);
            !r)
            return r;
        // The index `i` kept here is what an image block's media_index is compared with, so the
        // order of `images` must not change once blocks refer to it.
        media.push_back(DocxMediaRef{rel, item.alt_text, item.positioning, i, item.width_emu,
                                     item.height_emu, item.decorative});
        // Header, footer and notes parts sit beside the document part: the same relative
        // target reaches the picture from them.
        media_targets.push_back(std::move(target));
    }

    // Embedded fonts, obfuscated with a key of their own that the font table names.
    if (!embedded_fonts.empty()) {
        // The font table and its relationship exist only when there is a font to embed.
        opc.add_part_relationship(kDocumentPart, core::ns::rel_type("fontTable"), "fontTable.xml");
        std::vector<DocxFontTableEntry> entries;
        for (size_t j = 0; j < embedded_fonts.size(); ++j) {
            const core::EmbeddedFont& font = embedded_fonts[j];
            // The running number keeps file names apart even when two font names turn out equal
            // after sanitizing.
            const std::string target = fmt::format("fonts/font_{}_{}.odttf", j + 1,
                                                   core::sanitize_font_file_name(font.name));
            std::string key = make_font_key(font.name, font.data);
            // This method only reads the writer, so the header is changed in a copy and the font's
            // own data stays as it was.
            std::vector<uint8_t> data = font.data;
            // The key is read back from its text form, the same text that the font table entry
            // carries, so that a reader undoing the change starts from the same key.
            xor_font_header(data, *parse_font_key(key));
            if (auto r =
                    opc.add_named_part("/word/" + target, kObfuscatedFontType, std::move(data));
                !r)
                return r;
            // The relationship belongs to the font table, not to the document, because it is the
            // table's entry that names the id.
            std::string rel =
                opc.add_part_relationship(kFontTablePart, core::ns::rel_type("font"), target);
            entries.push_back(DocxFontTableEntry{font.name, std::move(rel), std::move(key)});
        }
        if (auto r = opc.add_named_part(
                kFontTablePart,
                "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
                write_font_table_xml(entries));
            !r)
            return r;
    }

    // One drawing-id counter for the whole document: every drawing's id is unique in it.
    uint32_t drawing_ids = 0;

    // Headers and footers share one file counter.
    std::vector<DocxHeaderFooterRef> hf_refs;
    // Numbers follow the position in `headers_footers`, so a header followed by a footer gives
    // "header1.xml" and "footer2.xml".
    for (size_t h = 0; h < headers_footers.size(); ++h) {
        const DocxHeaderFooter& hf = headers_footers[h];
        const bool header = is_header(hf.kind);
        const std::string file = fmt::format("{}{}.xml", header ? "header" : "footer", h + 1);
        const std::string part = "/word/" + file;
        std::string rel = opc.add_part_relationship(
            kDocumentPart, core::ns::rel_type(header ? "header" : "footer"), file);
        // References and links are made before the XML, which has to name their ids.
        const auto refs = part_media_refs(opc, part, drawing_use(hf.blocks), media, media_targets);
        const DocxBlockList* content[] = {&hf.blocks};
        const auto links = part_links(opc, part, content);
        const std::string xml =
            write_header_footer_xml(hf.blocks, refs, header, drawing_ids, &links);
        if (auto r = opc.add_named_part(
                part,
                header
                    ? "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
                    : "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml",
                xml);
            !r)
            return r;
        // One entry per header or footer, in the same order, since the section step below uses the
        // position `h` for both vectors.
        hf_refs.push_back(DocxHeaderFooterRef{hf.kind, std::move(rel)});
    }

    // Kept beyond this block because the closing section context takes it; it stays empty without
    // footnotes. The endnotes' id is not needed again.
    std::optional<std::string> footnotes_rel;
    if (!footnotes.empty()) {
        footnotes_rel = opc.add_part_relationship(kDocumentPart, core::ns::rel_type("footnotes"),
                                                  "footnotes.xml");
        const auto refs =
            notes_media_refs(opc, "/word/footnotes.xml", footnotes, media, media_targets);
        const auto links = part_links(opc, "/word/footnotes.xml", note_contents(footnotes));
        if (auto r = opc.add_named_part(
                "/word/footnotes.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
                write_footnotes_xml(footnotes, refs, drawing_ids, &links));
            !r)
            return r;
    }
    if (!endnotes.empty()) {
        opc.add_part_relationship(kDocumentPart, core::ns::rel_type("endnotes"), "endnotes.xml");
        const auto refs =
            notes_media_refs(opc, "/word/endnotes.xml", endnotes, media, media_targets);
        const auto links = part_links(opc, "/word/endnotes.xml", note_contents(endnotes));
        if (auto r = opc.add_named_part(
                "/word/endnotes.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml",
                write_endnotes_xml(endnotes, refs, drawing_ids, &links));
            !r)
            return r;
    }

    // Core properties hang on the package itself, not on the document part, so the target includes
    // its folder.
    if (core_properties) {
        opc.package_rels.add_internal(core::ns::kCorePropertiesRelType, "docProps/core.xml");
        if (auto r = opc.add_named_part("/docProps/core.xml", core::ns::kCorePropertiesContentType,
                                        write_core_properties_xml(*core_properties));
            !r)
            return r;
    }

    // Which section refers to which header and footer. A section without references shows
    // those of the section before it, so a part that belongs to no section in particular is
    // referred to by the first section (and by the last, which closes the body).
    size_t sections = 0;
    // Each section break ends one section. Without a break the body still counts as one section,
    // hence the minimum of 1 below.
    for (const auto& b : blocks) sections += b.get<DocxSectionBreak>() ? 1 : 0;
    std::vector<std::vector<DocxHeaderFooterRef>> section_refs(std::max<size_t>(sections, 1));
    for (size_t h = 0; h < headers_footers.size(); ++h) {
        if (const auto s = headers_footers[h].section) {
            // A number past the end is held to the last section: with three sections, 7 becomes 2.
            section_refs[std::min<size_t>(*s, section_refs.size() - 1)].push_back(hf_refs[h]);
            continue;
        }
        section_refs.front().push_back(hf_refs[h]);
        // With a single section, front and back are the same entry, and adding here too would
        // refer to the part twice.
        if (section_refs.size() > 1) section_refs.back().push_back(hf_refs[h]);
    }

    // The last section break of the body supplies the closing section properties.
    std::optional<DocxSectionContext> context;
    // Each break replaces the context of the one before, so the last one remains, together with
    // the references of the last section.
    for (const auto& b : blocks) {
        if (const auto* s = b.get<DocxSectionBreak>())
            context = DocxSectionContext{
                section_refs.back(), {}, s->columns, footnotes_rel, s->page_setup, s->break_type};
    }
    // A body without breaks still needs closing section properties when there are headers, footers
    // or notes. If there are none of these either, the context stays empty.
    if (!context && (!headers_footers.empty() || !footnotes.empty() || !endnotes.empty()))
        context =
            DocxSectionContext{section_refs.back(), {},           std::nullopt,
                               footnotes_rel,       std::nullopt, SectionBreakType::Continuous};
    if (context) {
        // The last entry is already in the context; what is left belongs to the earlier breaks, in
        // order. With three breaks, the context takes the references of section 2 and the inline
        // list those of sections 0 and 1.
        section_refs.pop_back();
        context->inline_header_footer_refs = std::move(section_refs);
    }

    // A text box nested in a table or list needs the drawing namespaces as much as one at the
    // top level.
    const DrawingUse use = drawing_use(blocks);
    const DocxBlockList* body[] = {&blocks};
    const auto links = part_links(opc, kDocumentPart, body);
    // The body goes in after headers, footers and notes, and takes the drawing-id counter that was
    // handed to them.
    if (auto r = opc.add_named_part(
            kDocumentPart,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
            write_document_xml_deflated(*this, media, context, !images.empty() || use.images(),
                                        has_shapes() || use.shapes, drawing_ids, &links));
        !r)
        return r;

    // Asks about all parts, not just the body: a list found only in a footnote also needs the
    // numbering part. The styles and the numbering part both go by this one answer.
    const bool has_lists = needs_numbering();
    const bool has_notes = !footnotes.empty() || !endnotes.empty();
    if (auto r = opc.add_named_part(
            "/word/styles.xml",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml",
            write_docx_styles_xml(has_lists, has_notes));
        !r)
        return r;

    // Even-page headers and footers show only when the settings ask for them.
    const bool even_pages =
        std::any_of(headers_footers.begin(), headers_footers.end(), [](auto& hf) {
            return hf.kind == HeaderFooterKind::EvenHeader ||
                   hf.kind == HeaderFooterKind::EvenFooter;
        });
    // The settings part is written for this purpose alone; without even-page headers or footers
    // the package has none.
    if (even_pages) {
        opc.add_part_relationship(kDocumentPart, core::ns::rel_type("settings"), "settings.xml");
        if (auto r = opc.add_named_part(
                "/word/settings.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml",
                write_settings_xml(true));
            !r)
            return r;
    }

    if (has_lists) {
        opc.add_part_relationship(kDocumentPart, core::ns::rel_type("numbering"), "numbering.xml");
        if (auto r = opc.add_named_part(
                "/word/numbering.xml",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml",
                write_numbering_xml(*this));
            !r)
            return r;
    }
    return {};
}

// Takes the package writer by value, as finishing it ends its use. The error is wrapped anew
// because add_parts has a different result type.
CoreResult<std::vector<uint8_t>> DocxWriter::write_package(core::OpcWriter opc) const {
    if (auto r = add_parts(opc); !r) return core_fail(std::move(r.error()));
    return opc.finish();
}

CoreResult<void> DocxWriter::write_package_to_file(core::OpcWriter opc,
                                                   const std::filesystem::path& path) const {
    // On failure this returns before finish_to_file is called with `path`.
    if (auto r = add_parts(opc); !r) return r;
    return opc.finish_to_file(path);
}

} // namespace office_kiln::docx
