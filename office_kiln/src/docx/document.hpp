// A DOCX document read whole from its package: the body as blocks, its sections, the style
// sheet, the numbering, the theme, the headers and footers that sections name, the embedded
// fonts and the image parts. Built once, never changed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/chart.hpp"
#include "core/opc.hpp"
#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "docx/model.hpp"
#include "docx/numbering.hpp"
#include "docx/reading.hpp"
#include "docx/styles.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::docx {

class DocxDocument {
public:
    // Reads the package held in `bytes` (taken over), in bytes the caller keeps alive during the
    // call, or in a file. Only parts inside the package are read.
    static DocxResult<DocxDocument> from_reader(std::vector<uint8_t> bytes);
    static DocxResult<DocxDocument> from_reader(std::span<const uint8_t> bytes);
    static DocxResult<DocxDocument> from_file(const std::filesystem::path& path);
    static DocxResult<DocxDocument> from_package(core::OpcPackage package);

    // Headers, body, then footers; a header or footer text that repeats is written once.
    std::string to_markdown() const;

    DocxBlocks blocks;
    // First the sections ended by paragraphs, in block order, then those of w:body itself.
    std::vector<DocxSection> sections;
    // Per paragraph-level section: 1 + the index in `blocks` of the paragraph that ends it.
    std::vector<uint64_t> section_breaks;
    std::optional<DocxStyles> styles;
    std::optional<DocxNumbering> numbering;
    std::optional<core::Theme> theme;
    // The Word version whose layout the document asks for (w:compatSetting
    // "compatibilityMode" of the settings part: 15 for Word 2013 and later); none when the
    // settings give none, which Word reads as an older version's.
    std::optional<uint32_t> compatibility_mode;
    // One entry per loaded reference, section by section (headers, then footers, each in
    // reference order). Entries that name the same part share its blocks.
    std::vector<LoadedHeaderFooter> headers_footers;
    // The notes of the footnotes and endnotes parts in part order, separators left out.
    std::vector<DocxNoteBody> footnotes;
    std::vector<DocxNoteBody> endnotes;
    std::vector<core::EmbeddedFont> embedded_fonts;
    std::unordered_map<std::string, DocxImageData, pdf_kiln::util::SeededHash, std::equal_to<>>
        images;
    // The main part's charts by relationship id, read for drawing.
    std::unordered_map<std::string, std::shared_ptr<const core::Chart>> charts;

private:
    static DocxResult<DocxDocument> read_package(core::OpcPackage& package);
};

struct DocxBodyContent {
    DocxBlocks blocks;
    std::vector<uint64_t> section_breaks;
    std::vector<DocxSection> sections;
};

// The main part's text, read for its w:body.
DocxResult<DocxBodyContent> parse_document_body(std::string_view xml,
                                                const core::Relationships& rels);
// Replaces the relationship ids of the body's external hyperlinks by their targets.
void resolve_body_hyperlinks(DocxBlocks& blocks, const core::Relationships& rels);
// The blocks of a header or footer part.
DocxResult<DocxBlocks> parse_blocks(std::string_view xml);

// Loads the header and footer parts that sections refer to. Each part is read and parsed once;
// later references to it share the blocks.
class HeaderFooterLoader {
public:
    HeaderFooterLoader(const core::Relationships& rels, const core::PartName& main_part,
                       core::OpcPackage& package, std::vector<LoadedHeaderFooter>& out)
        : rels_(rels), main_part_(main_part), package_(package), out_(out) {}

    // Appends an entry for the reference; a reference without an internal relationship, or
    // to a part the package does not hold, adds nothing.
    DocxResult<void> load(const HeaderFooterRef& ref, bool is_header, size_t section);

private:
    const core::Relationships& rels_;
    const core::PartName& main_part_;
    core::OpcPackage& package_;
    std::vector<LoadedHeaderFooter>& out_;
    std::unordered_map<core::PartName, std::shared_ptr<const DocxBlocks>, core::PartNameHash>
        parsed_;
};

} // namespace office_kiln::docx
