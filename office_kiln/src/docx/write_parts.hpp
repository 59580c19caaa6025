// The XML parts of a written DOCX package: the document frame with its section properties,
// styles, numbering, core properties, font table, headers, footers and notes. Each routine
// returns the complete part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "docx/write_model.hpp"
#include "docx/write_xml.hpp"

namespace office_kiln::docx {

struct DocxHeaderFooterRef {
    HeaderFooterKind kind = HeaderFooterKind::DefaultHeader;
    std::string rel_id;
};

// What the closing section properties of the document need.
struct DocxSectionContext {
    std::vector<DocxHeaderFooterRef> header_footer_refs;
    // The references of the sections that end at inline section breaks, by break: a section
    // that refers to no header or footer takes those of the section before it.
    std::vector<std::vector<DocxHeaderFooterRef>> inline_header_footer_refs;
    std::optional<SectionColumns> columns;
    std::optional<std::string> footnotes_rel_id;
    std::optional<PageSetup> page_setup;
    SectionBreakType break_type = SectionBreakType::Continuous;
};

// One embedded font as the font table lists it.
struct DocxFontTableEntry {
    std::string name;
    std::string rel_id;
    std::string font_key; // "{GUID}" the font part is obfuscated with
};

// `drawing_ids`: the document's drawing-id counter, carried from part to part so that every
// picture and text box of the package has an id of its own.
std::string write_document_xml(const DocxWriter& writer, std::span<const DocxMediaRef> media,
                               const std::optional<DocxSectionContext>& context, bool has_images,
                               bool has_shapes, uint32_t& drawing_ids,
                               const PartXml::LinkIds* links = nullptr);
// The same text deflated as it is written, a megabyte at a time, as the package stores it: the
// text of a document of millions of runs is never held whole.
core::DeflatedText
write_document_xml_deflated(const DocxWriter& writer, std::span<const DocxMediaRef> media,
                            const std::optional<DocxSectionContext>& context, bool has_images,
                            bool has_shapes, uint32_t& drawing_ids, const PartXml::LinkIds* links);
std::string write_docx_styles_xml(bool has_lists, bool has_notes);
std::string write_numbering_xml(const DocxWriter& writer);
// The settings part: only the switch for separate even-page headers and footers.
std::string write_settings_xml(bool even_and_odd_headers);
std::string write_core_properties_xml(const DocxCoreProperties& props);
std::string write_font_table_xml(std::span<const DocxFontTableEntry> fonts);

std::string write_header_footer_xml(const DocxBlockList& blocks,
                                    std::span<const DocxMediaRef> media, bool is_header,
                                    uint32_t& drawing_ids, const PartXml::LinkIds* links = nullptr);
// kind 0: footnotes, 1: endnotes.
std::string write_notes_xml(std::span<const DocxNote> notes, std::span<const DocxMediaRef> media,
                            uint8_t kind, uint32_t& drawing_ids,
                            const PartXml::LinkIds* links = nullptr);
inline std::string write_footnotes_xml(std::span<const DocxNote> notes,
                                       std::span<const DocxMediaRef> media, uint32_t& drawing_ids,
                                       const PartXml::LinkIds* links = nullptr) {
    return write_notes_xml(notes, media, 0, drawing_ids, links);
}
inline std::string write_endnotes_xml(std::span<const DocxNote> notes,
                                      std::span<const DocxMediaRef> media, uint32_t& drawing_ids,
                                      const PartXml::LinkIds* links = nullptr) {
    return write_notes_xml(notes, media, 1, drawing_ids, links);
}

} // namespace office_kiln::docx
