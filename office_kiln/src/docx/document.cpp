/*
 * Reads a DOCX package into one DocxDocument. The public entries open the package and pass it to
 * from_package, which runs read_package and then lets a decompression-cap failure override the
 * result. read_package first finds the main part and its relationships, because the later lookups
 * go through them, and reads the body before the headers and footers, because the body's sections
 * hold the references to those. Parts with text go through pull-parser loops that share the
 * paragraph and table parsers. A parse error in the body or in a header, footer or notes part ends
 * the read, while a font, image or chart that cannot be read is left out.
 */
#include "docx/document.hpp"

#include <cstring>

#include "core/namespaces.hpp"
#include "core/part_name.hpp"
#include "docx/font_obfuscation.hpp"
#include "docx/paragraph.hpp"
#include "docx/section.hpp"
#include "docx/table.hpp"
#include "docx/values.hpp"
#include "log.hpp"

namespace office_kiln::docx {

namespace {

constexpr std::string_view kLogTarget = "office_kiln::docx";

// The view borrows the vector's bytes, so the vector must outlive it unchanged. Callers keep the
// bytes in a local until the parser has returned.
std::string_view as_text(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The part that the main part's first relationship of `type` names, read; nothing without
// such a relationship.
DocxResult<std::optional<std::vector<uint8_t>>>
read_related_part(core::OpcPackage& package, const core::PartName& main,
                  const core::Relationships& rels, std::string_view type, bool missing_is_absent) {
    const core::Relationship* rel = rels.first_by_type(core::ns::rel_type(type));
    if (!rel) return std::optional<std::vector<uint8_t>>();
    // Targets are relative to the part that owns the relationship: "styles.xml" seen from
    // /word/document.xml gives /word/styles.xml. A target that does not resolve is an error even
    // when missing_is_absent is set.
    auto name = core::PartName::resolve(main, rel->target);
    if (!name) return docx_fail(std::move(name.error()));
    auto bytes = package.read_part(*name);
    if (!bytes) {
        // This covers any failed read, not just a part that is not there. A read stopped by the
        // decompression cap still surfaces, because from_package asks the archive about it
        // afterwards.
        if (missing_is_absent) return std::optional<std::vector<uint8_t>>();
        return docx_fail(std::move(bytes.error()));
    }
    return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

// Rewrites links in place, going through table cells by recursion so that nested tables are
// covered. Before the pass an external link's text is a relationship id; after it the text is the
// target, so a second pass would look up a URL as if it were an id.
void resolve_links_in(DocxBlocks& blocks, const core::Relationships& rels) {
    for (auto& block : blocks) {
        if (auto* p = block.paragraph()) {
            for (auto& item : p->content) {
                auto* link = std::get_if<DocxHyperlink>(&item);
                if (!link || link->target.kind != HyperlinkTarget::Kind::External) continue;
                const core::Relationship* rel = rels.get(link->target.text);
                // An id without a relationship leaves the link as it was, with the id still as its
                // text.
                if (!rel) continue;
                // Up to here External just says that the link goes through a relationship. The
                // relationship's target mode decides whether it leads out of the package.
                link->target.kind = rel->target_mode == core::TargetMode::External
                                        ? HyperlinkTarget::Kind::External
                                        : HyperlinkTarget::Kind::Internal;
                // Relationship parts keep their attribute values as written; a URL such as
                // "?a=1&amp;b=2" names "?a=1&b=2".
                link->target.text = decoded_text(rel->target);
            }
        } else if (auto* t = block.table()) {
            for (auto& row : t->rows)
                for (auto& cell : row.cells) resolve_links_in(cell.blocks, rels);
        }
    }
}

bool is_font_part(std::string_view name) {
    // The prefix is 12 characters long. It is compared case-sensitively and the extension is not:
    // "/word/fonts/A.TTF" passes, "/Word/fonts/a.ttf" does not.
    if (name.size() < 12 || !name.starts_with("/word/fonts/")) return false;
    const std::string lower = core::ascii_lowercase(name);
    return lower.ends_with(".ttf") || lower.ends_with(".otf");
}

std::string image_extension(std::string_view part_name) {
    // "/word/media/image1.PNG" gives "png". A name without a dot comes back whole, in lower case.
    const size_t dot = part_name.rfind('.');
    return core::ascii_lowercase(dot == std::string_view::npos ? part_name
                                                               : part_name.substr(dot + 1));
}

} // namespace

// Reads the part in one pass, then derives the sections from the finished blocks. Sections of
// paragraphs go in first and those of the body itself are appended last, so sections[i] belongs to
// section_breaks[i] for each index that section_breaks has; the sections beyond that have no
// break.
DocxResult<DocxBodyContent> parse_document_body(std::string_view xml,
                                                const core::Relationships& rels) {
    DocxBodyContent body;
    std::vector<DocxSection> body_sections;
    bool in_body = false;
    Reader reader(xml, document_reader_settings());
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) break;
        if (is_end(*ev, "body")) {
            in_body = false;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        // Other start tags are not skipped: blocks inside content controls, custom XML and
        // alternate-content branches become body blocks.
        const std::string_view name = ev->local_name();
        if (name == "body") {
            in_body = true;
        } else if (!in_body) {
            continue;
        } else if (name == "p") {
            // Blocks of text boxes inside the paragraph collect here and are appended right after
            // it, so sink block k lands at the paragraph's index + 1 + k. A paragraph at index 4
            // with two such blocks puts them at 5 and 6.
            TextBoxSink text_boxes;
            auto p = parse_paragraph(reader, text_boxes);
            if (!p) return docx_fail(std::move(p.error()));
            body.blocks.emplace_back(std::move(*p));
            for (auto& b : text_boxes.blocks) body.blocks.push_back(std::move(b));
        } else if (name == "tbl") {
            auto t = parse_table(reader);
            if (!t) return docx_fail(std::move(t.error()));
            body.blocks.emplace_back(std::move(*t));
        } else if (name == "sectPr") {
            // A sectPr that reaches this loop belongs to no paragraph. Those of paragraphs are
            // consumed by parse_paragraph and collected from the blocks after the loop.
            auto s = parse_section_properties(reader);
            if (!s) return docx_fail(std::move(s.error()));
            body_sections.push_back(std::move(*s));
        }
    }
    // Runs once the list is complete, so that links in text box blocks, which are body blocks by
    // now, are resolved too.
    resolve_body_hyperlinks(body.blocks, rels);
    for (size_t i = 0; i < body.blocks.size(); ++i) {
        const DocxParagraph* p = body.blocks[i].paragraph();
        // Just the top-level blocks are looked at; a section on a paragraph inside a table cell
        // makes no break.
        if (!p || !p->properties || !p->properties->section) continue;
        // The value is an exclusive end. Paragraphs at indices 2 and 6 that end sections give 3
        // and 7: the first section covers blocks 0 to 2, the second 3 to 6, and what follows
        // belongs to the next section.
        body.section_breaks.push_back(i + 1);
        body.sections.push_back(*p->properties->section);
    }
    for (auto& s : body_sections) body.sections.push_back(std::move(s));
    return body;
}

void resolve_body_hyperlinks(DocxBlocks& blocks, const core::Relationships& rels) {
    // Without relationships no id can be found, so the walk would change nothing.
    if (rels.empty()) return;
    resolve_links_in(blocks, rels);
}

// The root element is not checked, so the same loop serves header and footer parts, and blocks
// inside wrapper elements are found as well. parse_paragraph and parse_table consume their whole
// element, which keeps paragraphs inside a table from being listed a second time.
DocxResult<DocxBlocks> parse_blocks(std::string_view xml) {
    DocxBlocks blocks;
    Reader reader(xml, document_reader_settings());
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return blocks;
        if (is_start(*ev, "p")) {
            TextBoxSink text_boxes;
            auto p = parse_paragraph(reader, text_boxes);
            if (!p) return docx_fail(std::move(p.error()));
            blocks.emplace_back(std::move(*p));
            for (auto& b : text_boxes.blocks) blocks.push_back(std::move(b));
        } else if (is_start(*ev, "tbl")) {
            auto t = parse_table(reader);
            if (!t) return docx_fail(std::move(t.error()));
            blocks.emplace_back(std::move(*t));
        }
    }
}

namespace {

// The compatibility mode a settings part names (w:compat/w:compatSetting with the name
// "compatibilityMode"); none where it names none or no number. The part's other settings are
// not read.
DocxResult<std::optional<uint32_t>> parse_compatibility_mode(std::string_view xml) {
    Reader reader(xml, document_reader_settings());
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return std::optional<uint32_t>();
        if (!is_start_or_empty(*ev) || ev->local_name() != "compatSetting") continue;
        // A missing w:name compares unequal to the wanted name, so such a setting is passed over
        // like any other.
        if (attr_or_none(ev->tag(), "w:name") !=
            std::optional<std::string_view>("compatibilityMode"))
            continue;
        const auto value = attr_or_none(ev->tag(), "w:val");
        // The first setting with this name decides, even when its value is missing or not a
        // number; the rest of the part is then not read.
        return value ? parse_u32_decimal(*value) : std::nullopt;
    }
}

// The notes of a footnotes or endnotes part (`kind` "footnote" or "endnote"): each note's
// paragraphs and tables; the separator and continuation notes have no text of the document.
DocxResult<std::vector<DocxNoteBody>> parse_notes(std::string_view xml, std::string_view kind) {
    // `note` is set just while the reader is inside a note that is wanted. Paragraphs and tables
    // met while it is empty are passed over, which is how the separator notes drop out.
    std::vector<DocxNoteBody> notes;
    Reader reader(xml, document_reader_settings());
    std::optional<DocxNoteBody> note;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return notes;
        if (is_start(*ev, kind)) {
            const StartTag tag = ev->tag();
            const auto type = attr_or_none(tag, "w:type");
            const auto id = attr_or_none(tag, "w:id");
            // Cleared first, so that a note that fails the checks below cannot add its blocks to
            // an earlier one. A note without a type counts as normal, and its id must read as an
            // unsigned number: w:id="2" opens note 2, while type "separator" leaves `note` empty.
            note.reset();
            if ((!type || *type == "normal") && id)
                if (const auto n = parse_u32_decimal(*id)) note = DocxNoteBody{*n, {}};
        } else if (is_end(*ev, kind)) {
            // A note is stored when its end tag arrives, and also when it has no blocks. Equal ids
            // are not merged.
            if (note) notes.push_back(std::move(*note));
            note.reset();
        } else if (note && is_start(*ev, "p")) {
            TextBoxSink text_boxes;
            auto p = parse_paragraph(reader, text_boxes);
            if (!p) return docx_fail(std::move(p.error()));
            note->blocks.emplace_back(std::move(*p));
            for (auto& b : text_boxes.blocks) note->blocks.push_back(std::move(b));
        } else if (note && is_start(*ev, "tbl")) {
            auto t = parse_table(reader);
            if (!t) return docx_fail(std::move(t.error()));
            note->blocks.emplace_back(std::move(*t));
        }
    }
}

} // namespace

// Looks up the relationship, resolves it to a part name and uses that name as the cache key, so
// different relationship ids for one part share a single parse. The entry in out_ is still added
// per reference, since type and section differ.
DocxResult<void> HeaderFooterLoader::load(const HeaderFooterRef& ref, bool is_header,
                                          size_t section) {
    const core::Relationship* rel = rels_.get(ref.rel_id);
    if (!rel || rel->target_mode == core::TargetMode::External) return {};
    // The target names a part of this package, never a file: it is resolved against the main
    // part and read from the archive.
    auto name = core::PartName::resolve(main_part_, rel->target);
    if (!name) return docx_fail(std::move(name.error()));
    auto cached = parsed_.find(*name);
    if (cached == parsed_.end()) {
        // Tells a part that is not there, which is passed over, from one that is there but cannot
        // be read or parsed, which fails the document.
        if (!package_.has_part(*name)) return {};
        auto bytes = package_.read_part(*name);
        if (!bytes) return docx_fail(std::move(bytes.error()));
        auto blocks = parse_blocks(as_text(*bytes));
        if (!blocks) return docx_fail(std::move(blocks.error()));
        // The name is moved into the map, so it must not be used below. `cached` then points at
        // the new entry, and the push_back works the same for a first and a repeated reference.
        cached =
            parsed_
                .emplace(std::move(*name), std::make_shared<const DocxBlocks>(std::move(*blocks)))
                .first;
    }
    out_.push_back(LoadedHeaderFooter{cached->second, is_header, ref.header_footer_type, section});
    return {};
}

DocxResult<DocxDocument> DocxDocument::from_reader(std::vector<uint8_t> bytes) {
    auto package = core::OpcPackage::open(std::move(bytes));
    if (!package) return docx_fail(std::move(package.error()));
    return from_package(std::move(*package));
}

// The package refers to the caller's bytes and ends with this call. The document keeps the vectors
// that read_part returned.
DocxResult<DocxDocument> DocxDocument::from_reader(std::span<const uint8_t> bytes) {
    auto package = core::OpcPackage::open_borrowed(bytes);
    if (!package) return docx_fail(std::move(package.error()));
    return from_package(std::move(*package));
}

DocxResult<DocxDocument> DocxDocument::from_file(const std::filesystem::path& path) {
    auto package = core::OpcPackage::open_file(path);
    if (!package) return docx_fail(std::move(package.error()));
    return from_package(std::move(*package));
}

// Holds the package until after read_package, because its archive can be asked about the cap once
// the reads have been tried. The result is deliberately not tested before that question.
DocxResult<DocxDocument> DocxDocument::from_package(core::OpcPackage package) {
    auto doc = read_package(package);
    // A part passed over because it passed the decompression cap is not a part the document
    // lacks: the document fails with the cap, whatever else went right or wrong.
    if (const auto& limit = package.archive().limit_failure()) return docx_fail(*limit);
    return doc;
}

DocxResult<DocxDocument> DocxDocument::read_package(core::OpcPackage& package) {
    pdf_kiln::log::debug(kLogTarget, "DocxDocument: parsing started");
    auto main = package.main_document_part();
    if (!main) return docx_fail(std::move(main.error()));
    auto rels = package.read_rels_for(*main);
    if (!rels) return docx_fail(std::move(rels.error()));

    DocxDocument doc;
    // The result has two layers: the outer one carries an error, the inner one says whether the
    // part exists. Theme and styles pass false, so a part that is named but unreadable fails the
    // document; settings, numbering and the notes pass true and then count as absent. A part that
    // was read but does not parse fails in either case.
    auto theme_bytes = read_related_part(package, *main, *rels, "theme", false);
    if (!theme_bytes) return docx_fail(std::move(theme_bytes.error()));
    if (*theme_bytes) {
        auto theme = core::Theme::parse(as_text(**theme_bytes));
        if (!theme) return docx_fail(std::move(theme.error()));
        doc.theme = std::move(*theme);
    }
    auto style_bytes = read_related_part(package, *main, *rels, "styles", false);
    if (!style_bytes) return docx_fail(std::move(style_bytes.error()));
    if (*style_bytes) {
        auto styles = DocxStyles::parse(as_text(**style_bytes));
        if (!styles) return docx_fail(std::move(styles.error()));
        doc.styles = std::move(*styles);
    }
    auto settings_bytes = read_related_part(package, *main, *rels, "settings", true);
    if (!settings_bytes) return docx_fail(std::move(settings_bytes.error()));
    if (*settings_bytes) {
        auto mode = parse_compatibility_mode(as_text(**settings_bytes));
        if (!mode) return docx_fail(std::move(mode.error()));
        doc.compatibility_mode = *mode;
    }
    auto numbering_bytes = read_related_part(package, *main, *rels, "numbering", true);
    if (!numbering_bytes) return docx_fail(std::move(numbering_bytes.error()));
    if (*numbering_bytes) {
        auto numbering = DocxNumbering::parse(as_text(**numbering_bytes));
        if (!numbering) return docx_fail(std::move(numbering.error()));
        doc.numbering = std::move(*numbering);
    }

    {
        // The inner scope releases the main part's bytes before the remaining parts are read into
        // memory.
        auto main_bytes = package.read_part(*main);
        if (!main_bytes) return docx_fail(std::move(main_bytes.error()));
        auto body = parse_document_body(as_text(*main_bytes), *rels);
        if (!body) return docx_fail(std::move(body.error()));
        doc.blocks = std::move(body->blocks);
        doc.section_breaks = std::move(body->section_breaks);
        doc.sections = std::move(body->sections);
    }

    // One loader serves all sections so that its cache spans them: three sections naming the same
    // header part cause one parse and three entries. It appends straight to doc.headers_footers
    // and holds references, so rels, main, package and doc must stay in place while it is used.
    HeaderFooterLoader loader(*rels, *main, package, doc.headers_footers);
    for (size_t i = 0; i < doc.sections.size(); ++i) {
        for (const auto& ref : doc.sections[i].headers)
            if (auto r = loader.load(ref, true, i); !r) return docx_fail(std::move(r.error()));
        for (const auto& ref : doc.sections[i].footers)
            if (auto r = loader.load(ref, false, i); !r) return docx_fail(std::move(r.error()));
    }

    for (const auto& [type, out] :
         {std::pair{"footnotes", &doc.footnotes}, std::pair{"endnotes", &doc.endnotes}}) {
        auto bytes = read_related_part(package, *main, *rels, type, true);
        if (!bytes) return docx_fail(std::move(bytes.error()));
        if (!*bytes) continue;
        // The note element is named like the relationship type without its last letter:
        // "footnotes" has 9 characters, and the first 8 give "footnote".
        const std::string_view kind = std::string_view(type).substr(0, std::strlen(type) - 1);
        auto notes = parse_notes(as_text(**bytes), kind);
        if (!notes) return docx_fail(std::move(notes.error()));
        *out = std::move(*notes);
        for (DocxNoteBody& note : *out) resolve_body_hyperlinks(note.blocks, *rels);
    }

    // Fonts the font table gives a key are stored obfuscated (commonly as ".odttf").
    const FontKeyMap font_keys = read_font_keys(package, *main, *rels);
    for (const core::PartName& part : package.part_names()) {
        const auto key = font_keys.find(part);
        // A part with a key needs no known extension, so an ".odttf" file is accepted here
        // although is_font_part rejects it. Without a key, just .ttf and .otf files in the folder
        // pass.
        const bool keyed = key != font_keys.end() && part.view().starts_with("/word/fonts/");
        if (!keyed && !is_font_part(part.view())) continue;
        auto bytes = package.read_part(part);
        if (!bytes) continue;
        // Must happen before the bytes are moved into the document, and just for parts with a key:
        // the XOR would scramble a font that is stored plain.
        if (keyed) xor_font_header(*bytes, key->second);
        // Both ways into this point require the "/word/fonts/" prefix, so a slash is always found.
        // "/word/fonts/font1.odttf" gives "font1.odttf".
        const std::string_view file = part.view().substr(part.view().rfind('/') + 1);
        std::string font = core::font_name_from_part_name(file);
        // When no font name can be derived, the file name with its extension stands in, so the
        // entry is not nameless.
        if (font.empty()) font = std::string(file);
        doc.embedded_fonts.push_back(core::EmbeddedFont{std::move(font), std::move(*bytes)});
    }

    // Maps a part to its bytes, so that several relationship ids for the same image share one
    // buffer instead of holding copies.
    std::unordered_map<core::PartName, std::shared_ptr<const std::vector<uint8_t>>,
                       core::PartNameHash>
        image_parts;
    for (const core::Relationship* rel : rels->all_by_type(core::ns::rel_type("image"))) {
        if (rel->target_mode == core::TargetMode::External) continue;
        auto name = core::PartName::resolve(*main, rel->target);
        if (!name) continue;
        auto known = image_parts.find(*name);
        if (known == image_parts.end()) {
            if (!package.has_part(*name)) continue;
            auto bytes = package.read_part(*name);
            if (!bytes) continue;
            auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
            known = image_parts.emplace(*name, std::move(shared)).first;
        }
        // Keyed by relationship id, which is what a drawing stores in image_rel_id. If an id
        // occurs twice, the later relationship wins.
        doc.images.insert_or_assign(rel->id,
                                    DocxImageData{known->second, image_extension(name->view())});
    }

    for (const core::Relationship* rel : rels->all_by_type(core::ns::rel_type("chart"))) {
        if (rel->target_mode == core::TargetMode::External) continue;
        auto name = core::PartName::resolve(*main, rel->target);
        if (!name || !package.has_part(*name)) continue;
        auto bytes = package.read_part(*name);
        if (!bytes) continue;
        auto chart = core::parse_chart_xml(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!chart) continue;
        // Needs the theme read above; without one a null scheme is passed. It must run before the
        // chart is moved into a shared const object, which can no longer be changed.
        core::settle_chart_theme_colours(*chart, doc.theme ? &doc.theme->color_scheme : nullptr);
        // Unlike the images, a repeated id keeps the first chart, because emplace does not
        // overwrite.
        doc.charts.emplace(rel->id, std::make_shared<const core::Chart>(std::move(*chart)));
    }

    pdf_kiln::log::debug(kLogTarget,
                         "DocxDocument: {} block elements, {} sections, {} embedded fonts, {} "
                         "images",
                         doc.blocks.size(), doc.sections.size(), doc.embedded_fonts.size(),
                         doc.images.size());
    return doc;
}

} // namespace office_kiln::docx
