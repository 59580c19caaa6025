// The passes over the fonts of every page that come before an office export: each page's font
// resource names mapped to font keys, the embedded font programs by key, and for each program
// the Unicode-to-glyph and glyph-width maps from which its cmap and hmtx tables are rebuilt.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converters/ir_paragraph.hpp"
#include "document/document.hpp"
#include "error.hpp"

namespace pdf_kiln::converters {

struct EmbeddedFontRecord {
    std::string name; // the font key
    Bytes data;       // the program of the first font met under the key (a Type 1 one rewritten)
    std::map<char32_t, uint16_t> unicode_to_glyph;
    std::map<uint16_t, uint16_t> glyph_widths; // thousandths of text space
};

// The fonts a page's resources list, as (resource name, font); nothing when the page, its
// resources or its fonts cannot be read.
using PageFontVisitor = std::function<void(uint64_t page_index,
                                           const std::vector<std::pair<std::string, SharedFont>>&)>;
// Walks every page; only the page count can fail. `with_forms` adds the fonts of the form
// XObjects the page's resources list (nested ones too, each form once per walk): fonts a page
// sets text in only through a form.
Status walk_page_fonts(const PdfDocument& doc, const PageFontVisitor& visit,
                       bool with_forms = false);

// One map per page, in page order (empty for a page whose fonts cannot be read).
Result<std::vector<PageFontNames>> build_page_font_names(const PdfDocument& doc);
// (font key, program bytes) of every embedded program, first one per key, sorted by key.
Result<std::vector<std::pair<std::string, Bytes>>> collect_embedded_fonts(const PdfDocument& doc);
// The records of every embedded program, sorted by name.
Result<std::vector<EmbeddedFontRecord>> collect_embedded_font_records(const PdfDocument& doc);

// The maps of one font occurrence (exposed for tests).
std::map<char32_t, uint16_t> font_unicode_to_glyph(const FontInfo& font);
std::map<uint16_t, uint16_t> font_glyph_widths(const FontInfo& font);

// True for a TrueType or OpenType program whose licence allows embedding: only those can be
// stored in an office package as a ".ttf" font that readers will use.
bool is_embeddable_sfnt(ByteView program);

// True for a carried program a word processor can lay a run's text out in while the document is
// edited: a cmap subtable maps Unicode characters to its glyphs, and its licence allows
// installable or editable embedding (a preview-and-print font binds readers to opening the
// document read only, and an editing reader leaves it unused).
bool program_serves_editing(ByteView program);

// The characters a TrueType or OpenType program's Unicode cmap maps to a glyph.
std::set<char32_t> program_characters(ByteView program);

// The programs an office package carries, as (font key, program), sorted by key: TrueType and
// OpenType programs that allow embedding, with their cmap and hmtx rebuilt from the PDF's maps
// and widths where it gives them, and a name table naming the key where they have none (a
// wrapped CFF program). A subset's own tables often map nothing usable or give the
// glyphs the PDF never drew no width: a space the extractor put between words then takes none.
// Every program's ascender is made one em, where the positional frames expect the baseline.
std::vector<std::pair<std::string, Bytes>> office_font_programs(const PdfDocument& doc);

} // namespace pdf_kiln::converters
