// Embedding an installed substitute for a font that a document names without its program.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include <memory>
#include <unordered_set>

#include "compliance/pdfa_checks.hpp"
#include "compliance/pdfa_conversion.hpp"
#include "compliance/pdfa_font_embedding.hpp"
#include "compliance/pdfa_font_program.hpp"
#include "document/document.hpp"
#include "document/page_lookup.hpp"
#include "editor/document_editor.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/substitute_widths.hpp"
#include "rendering/fallback_fonts.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln::compliance {

namespace {

// Ties one standard font name to the installed families that can stand in for it. Both families
// are asked for with the row's own weight and slant, `family` before `second`.
struct StandardRow {
    std::string_view name;
    std::string_view family;
    uint16_t weight;
    bool italic;
    std::string_view second;
};

// A row matches by the whole name once the subset prefix is gone, so "Helvetica-Bold" asks for
// Nimbus Sans at 700 and then Liberation Sans at 700. Symbol and ZapfDingbats have no row here.
constexpr StandardRow kStandardFonts[] = {
    {"Courier", "Nimbus Mono PS", 400, false, "Liberation Mono"},
    {"Courier-Bold", "Nimbus Mono PS", 700, false, "Liberation Mono"},
    {"Courier-Oblique", "Nimbus Mono PS", 400, true, "Liberation Mono"},
    {"Courier-BoldOblique", "Nimbus Mono PS", 700, true, "Liberation Mono"},
    {"Helvetica", "Nimbus Sans", 400, false, "Liberation Sans"},
    {"Helvetica-Bold", "Nimbus Sans", 700, false, "Liberation Sans"},
    {"Helvetica-Oblique", "Nimbus Sans", 400, true, "Liberation Sans"},
    {"Helvetica-BoldOblique", "Nimbus Sans", 700, true, "Liberation Sans"},
    {"Times-Roman", "Nimbus Roman", 400, false, "Liberation Serif"},
    {"Times-Bold", "Nimbus Roman", 700, false, "Liberation Serif"},
    {"Times-Italic", "Nimbus Roman", 400, true, "Liberation Serif"},
    {"Times-BoldItalic", "Nimbus Roman", 700, true, "Liberation Serif"},
};

// A working copy of a font dictionary. Changes made to it reach the document when it is stored
// back under `number`.
struct CollectedFont {
    uint32_t number = 0;
    Dictionary dict;
};

// The symbol fonts draw through their own built-in encoding, which a viewer uses only for a
// font flagged symbolic.
bool is_symbol_name(std::string_view stripped) {
    // The comparison is exact, so the caller strips the subset prefix first; "ABCDEF+Symbol" would
    // not match.
    return stripped == "Symbol" || stripped == "ZapfDingbats";
}

// The fonts a page draws with (its own resources, the forms it paints, its annotations'
// appearances) whose /BaseFont is `name`, each font object once.
std::vector<CollectedFont> collect_fonts(const DocumentEditor& editor, std::string_view name,
                                         uint64_t pages) {
    const PdfDocument& doc = *editor.source;
    std::vector<CollectedFont> out;
    std::unordered_set<uint32_t, util::IntHash> seen;
    std::unordered_set<uint32_t> forms;
    for (uint64_t i = 0; i < pages; ++i) {
        auto ref = lookup_page_dict(doc, i);
        // A page that cannot be found or loaded is passed over, so the fonts of the remaining
        // pages are still collected.
        if (!ref) continue;
        auto page = doc.load_object(*ref);
        if (!page || !page->as_dict()) continue;
        (void)for_each_page_font_entry(doc, *page->as_dict(), forms, [&](const Object& value) {
            // A font written directly into the resources is skipped, because the repair is stored
            // by object number and such a font has none. The number enters `seen` before the font
            // is loaded or its name compared, so a font shared by many pages is examined once,
            // whether it matches or not.
            const auto font_ref = value.as_reference();
            if (!font_ref || !seen.insert(font_ref->id).second) return Status{};
            Object font;
            // A pending replacement wins over the source object. Otherwise an earlier change to
            // the same font would be lost when the repaired copy is stored.
            if (auto it = editor.modified_objects.find(font_ref->id);
                it != editor.modified_objects.end()) {
                font = it->second;
            } else {
                auto loaded = doc.load_object(*font_ref);
                if (!loaded) return Status{};
                font = std::move(*loaded);
            }
            const Dictionary* d = font.as_dict();
            if (!d) return Status{};
            const std::string* base = d->get_name("BaseFont");
            // The name is compared with its subset prefix, so an issue about "Arial" does not
            // touch "ABCDEF+Arial".
            if (!base || *base != name) return Status{};
            // A composite font draws glyphs by CID, which no installed face numbers like the
            // missing one; embedding a substitute there would draw the wrong glyphs.
            if (const std::string* subtype = d->get_name("Subtype");
                subtype && (*subtype == "Type0" || *subtype == "CIDFontType0" ||
                            *subtype == "CIDFontType2" || *subtype == "Type3"))
                return Status{};
            out.push_back(CollectedFont{font_ref->id, *d});
            return Status{};
        });
    }
    return out;
}

// FreeType objects exist only once the library is loaded.
struct FtLibraryDeleter {
    void operator()(FT_Library l) const { fonts::libfreetype()->FT_Done_FreeType(l); }
};
struct FtFaceDeleter {
    void operator()(FT_Face f) const { fonts::libfreetype()->FT_Done_Face(f); }
};

} // namespace

// Removes a leading run of capitals that ends in '+', whatever its length: "ABCDEF+Arial" gives
// "Arial". In plain "Arial" the run stops at 'r', which is not '+', so the name comes back whole.
std::string strip_subset_prefix(std::string_view name) {
    size_t i = 0;
    while (i < name.size() && name[i] >= 'A' && name[i] <= 'Z') ++i;
    if (i < name.size() && name[i] == '+') return std::string(name.substr(i + 1));
    return std::string(name);
}

// Lists the faces to look for, best first; the caller takes the first one that can be embedded.
// "Helvetica-Bold" gives Nimbus Sans, Liberation Sans, "Helvetica-Bold" itself and then
// "Helvetica", all at weight 700.
std::vector<FontCandidate> font_candidates(std::string_view searched) {
    const std::string stripped = strip_subset_prefix(searched);
    // Weight and slant are read from the name alone, and apply to the candidates that do not come
    // from the table.
    const uint16_t weight = stripped.find("Bold") != std::string::npos ? 700 : 400;
    const bool italic = stripped.find("Italic") != std::string::npos ||
                        stripped.find("Oblique") != std::string::npos;
    std::vector<FontCandidate> out;
    for (const StandardRow& row : kStandardFonts)
        if (row.name == stripped) {
            out.push_back({std::string(row.family), row.weight, row.italic});
            out.push_back({std::string(row.second), row.weight, row.italic});
        }
    // Taken before the font's own name is added, so a non-empty list here means that a table row
    // matched.
    const bool standard = !out.empty();
    out.push_back({stripped, weight, italic});
    // The part before the first dash is tried as a family name, with the style still taken from
    // the full name: "CourierNewPS-BoldMT" adds "CourierNewPS" at 700.
    if (const size_t dash = stripped.find('-'); dash != std::string::npos) {
        std::string before = stripped.substr(0, dash);
        if (before != stripped) out.push_back({std::move(before), weight, italic});
    }
    // Makers' names of the common faces ("ArialMT", "TimesNewRomanPSMT", "CourierNewPS-BoldMT")
    // are family names of no installed font; their metric-compatible Liberation face stands in,
    // as it does when the page is drawn without the font's program.
    if (!standard) {
        std::string_view family;
        switch (fonts::substitute_for(stripped).face) {
        case fonts::SubstituteFace::LiberationSans: family = "Liberation Sans"; break;
        case fonts::SubstituteFace::LiberationSerif: family = "Liberation Serif"; break;
        case fonts::SubstituteFace::LiberationMono: family = "Liberation Mono"; break;
        default: break;
        }
        if (!family.empty()) out.push_back({std::string(family), weight, italic});
    }
    return out;
}

// Measures the widths a simple font needs, by finding the face's glyph for each of the 256 byte
// codes. The result covers the codes from `first_char` to `last_char` in thousandths of an em.
// Those two are written on success only; nullopt means that the font or face could not be read,
// FreeType is not loaded, or no code has a glyph.
std::optional<std::vector<float>> face_widths(ByteView program_file, const Dictionary& font,
                                              const PdfDocument& doc, int32_t& first_char,
                                              int32_t& last_char) {
    auto info = fonts::FontInfo::from_dict(Object::dictionary(font), doc);
    if (!info || !fonts::libfreetype()) return std::nullopt;
    FT_Library raw_library = nullptr;
    if (fonts::libfreetype()->FT_Init_FreeType(&raw_library)) return std::nullopt;
    std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter> library(raw_library);
    FT_Face raw_face = nullptr;
    if (fonts::libfreetype()->FT_New_Memory_Face(library.get(), program_file.data(),
                                                 static_cast<FT_Long>(program_file.size()), 0,
                                                 &raw_face))
        return std::nullopt;
    // Declared after the library so that it is destroyed first: FT_Done_FreeType frees the faces
    // still open, and releasing this one afterwards would touch freed memory. FreeType does not
    // copy the file either, so `program_file` must outlive the face.
    std::unique_ptr<FT_FaceRec_, FtFaceDeleter> face(raw_face);
    // A face that reports no units per em is measured against 1000, which also avoids a division
    // by zero below.
    const FT_UShort units = face->units_per_EM ? face->units_per_EM : 1000;
    const std::array<uint32_t, 256>& chars = info->byte_char_table();
    const bool has_unicode =
        fonts::libfreetype()->FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) == 0;
    // An empty entry means that the code has no usable glyph, which differs from a glyph whose
    // width is 0.
    std::array<std::optional<float>, 256> widths{};
    for (uint32_t code = 0; code < 256; ++code) {
        FT_UInt glyph = 0;
        if (has_unicode && chars[code] != 0)
            glyph = fonts::libfreetype()->FT_Get_Char_Index(face.get(), chars[code]);
        // Ligatures and other glyphs a face's character map leaves out go by their name.
        if (glyph == 0 && FT_HAS_GLYPH_NAMES(face.get()))
            if (auto named = info->differences_names.find(static_cast<uint8_t>(code));
                named != info->differences_names.end())
                glyph = fonts::libfreetype()->FT_Get_Name_Index(face.get(), named->second.c_str());
        // Next the code itself is looked up in the face's own Adobe encoding, for glyphs reached
        // neither by character nor by name.
        if (glyph == 0 &&
            fonts::libfreetype()->FT_Select_Charmap(face.get(), FT_ENCODING_ADOBE_CUSTOM) == 0)
            glyph = fonts::libfreetype()->FT_Get_Char_Index(face.get(), code);
        // Microsoft symbol maps commonly hold byte codes from 0xF000 up, so code 0x41 is looked up
        // as 0xF041.
        if (glyph == 0 &&
            fonts::libfreetype()->FT_Select_Charmap(face.get(), FT_ENCODING_MS_SYMBOL) == 0)
            glyph = fonts::libfreetype()->FT_Get_Char_Index(face.get(), 0xF000 + code);
        // The two attempts above may have left another character map selected. Unicode is restored
        // before the `continue` below, or the next code's character would be looked up in the
        // wrong map.
        if (has_unicode) fonts::libfreetype()->FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE);
        if (glyph == 0) continue;
        if (fonts::libfreetype()->FT_Load_Glyph(face.get(), glyph,
                                                FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
            continue;
        // Unscaled loading gives the advance in font units: 1229 in a face of 2048 units per em
        // becomes about 600.
        widths[code] = static_cast<float>(face->glyph->advance.x) * 1000.0f / units;
    }
    int32_t first = -1, last = -1;
    for (int32_t c = 0; c < 256; ++c)
        if (widths[static_cast<size_t>(c)]) {
            if (first < 0) first = c;
            last = c;
        }
    if (first < 0) return std::nullopt;
    std::vector<float> out;
    // Gaps inside the range are filled with 0 because /Widths needs an entry for every code in it.
    // If only 65 and 67 have glyphs, the result has three entries, the middle one 0.
    for (int32_t c = first; c <= last; ++c)
        out.push_back(widths[static_cast<size_t>(c)].value_or(0));
    first_char = first;
    last_char = last;
    return out;
}

// Makes a descriptor for a font that has no usable one, stores it in the editor and returns its
// object number. The metrics are fixed values, not measured from the face.
Result<uint32_t> build_fallback_font_descriptor(DocumentEditor& editor, const Dictionary& font,
                                                std::string_view file_key, uint32_t file,
                                                bool symbolic) {
    auto number = take_object_number(editor);
    if (!number) return fail(std::move(number.error()));
    const std::string* base = font.get_name("BaseFont");
    Dictionary d;
    d.insert("Type", Object::name("FontDescriptor"));
    // /FontName repeats the font's /BaseFont, since PDF expects the two to agree.
    d.insert("FontName", Object::name(base ? *base : "Unknown"));
    // In PDF, 4 flags a font as symbolic and 32 as nonsymbolic; one of the two is set.
    d.insert("Flags", Object::integer(symbolic ? 4 : 32));
    d.insert("ItalicAngle", Object::integer(0));
    d.insert("Ascent", Object::integer(800));
    d.insert("Descent", Object::integer(-200));
    d.insert("CapHeight", Object::integer(700));
    d.insert("StemV", Object::integer(80));
    d.insert("FontBBox", Object::array({Object::integer(-100), Object::integer(-200),
                                        Object::integer(1000), Object::integer(800)}));
    d.insert(std::string(file_key), Object::reference(file, 0));
    store_modified_object(editor, *number, Object::dictionary(std::move(d)));
    return *number;
}

// Finds one installed face for the name in the issue, then points every collected font of that
// name at a single embedded program. A missing font or face is recorded in the report under code 4
// and returns success, so the run goes on to other issues. An unreadable page count or exhausted
// object numbers is returned as a failure.
Status embed_system_font(PdfALevel level, DocumentEditor& editor, const PdfAIssue& issue,
                         PdfAConversionReport& report) {
    const std::string name = issue.location.value_or("Unknown");
    auto pages = editor.source->page_count();
    if (!pages) return fail(std::move(pages.error()));
    std::vector<CollectedFont> fonts = collect_fonts(editor, name, *pages);
    if (fonts.empty()) {
        push_conversion_error(report,
                              {fmt::format("Font '{}' not found in document resources", name), 4});
        return {};
    }
    const rendering::FontDb db = rendering::FontDatabase::system();
    std::optional<Bytes> face_file;
    std::optional<FontProgram> program;
    for (const FontCandidate& c : font_candidates(name)) {
        // Without a font database the search ends at once, and the font is reported as not found
        // in the system.
        if (!db) break;
        const auto id = db->query({rendering::QueryFamily::named(c.family)}, c.weight, c.italic);
        if (!id) continue;
        const auto bytes = rendering::system_face_bytes(*id, db);
        if (!bytes || !bytes->first) continue;
        auto standalone = standalone_face(*bytes->first, bytes->second);
        if (!standalone) continue;
        // A face that is installed but cannot be prepared for the target level does not end the
        // search; the next candidate is tried.
        program = prepare_font_program(*standalone, is_pdfa1(level));
        if (!program) continue;
        // The face's bytes are kept beside the program because missing widths are measured from
        // them later.
        face_file = std::move(*standalone);
        break;
    }
    if (!program) {
        push_conversion_error(
            report,
            {fmt::format("Font '{}' not found in system fonts; install the font to embed it", name),
             4});
        return {};
    }
    // Reserved after the search has succeeded, so a font without a substitute uses up no object
    // number and leaves the editor unchanged.
    auto file_number = take_object_number(editor);
    if (!file_number) return fail(std::move(file_number.error()));
    store_modified_object(editor, *file_number, program->stream());
    const std::string_view key = program->descriptor_key();
    const bool symbolic = is_symbol_name(strip_subset_prefix(name));

    for (CollectedFont& font : fonts) {
        std::optional<uint32_t> descriptor;
        if (const auto ref = font.dict.get_reference("FontDescriptor")) {
            // Read through the editor, so when two fonts share a descriptor the second sees the
            // first one's change and writes the same reference again.
            auto object = editor_object(editor, ref->id);
            if (object && object->as_dict()) {
                Dictionary d = *object->as_dict();
                // The three keys stand for different program formats. Removing them all leaves the
                // new program as the only one, while the descriptor's other entries are kept.
                for (const char* k : {"FontFile", "FontFile2", "FontFile3"}) d.remove(k);
                d.insert(std::string(key), Object::reference(*file_number, 0));
                store_modified_object(editor, ref->id, Object::dictionary(std::move(d)));
                descriptor = ref->id;
            }
        }
        // Reached when the font has no descriptor reference, or when the object it refers to
        // cannot be used as a dictionary.
        if (!descriptor) {
            auto built =
                build_fallback_font_descriptor(editor, font.dict, key, *file_number, symbolic);
            if (!built) return fail(std::move(built.error()));
            descriptor = *built;
        }
        font.dict.insert("FontDescriptor", Object::reference(*descriptor, 0));
        // The dictionary names the kind of program it now carries.
        const std::string* subtype = font.dict.get_name("Subtype");
        // A TrueType program forces the TrueType subtype. An OpenType program leaves the subtype
        // as it is, and any other kind changes TrueType to Type1 but keeps, say, MMType1.
        if (program->kind == FontProgramKind::TrueType) {
            if (!subtype || *subtype != "TrueType")
                font.dict.insert("Subtype", Object::name("TrueType"));
        } else if (program->kind != FontProgramKind::OpenType && subtype &&
                   *subtype == "TrueType") {
            font.dict.insert("Subtype", Object::name("Type1"));
        }
        // An embedded font is no longer one of the standard fonts whose metrics a reader
        // knows: it needs its own widths.
        if (!font.dict.contains("Widths")) {
            int32_t first = 0, last = 0;
            // The three entries are written together, since /FirstChar and /LastChar tell which
            // codes the widths belong to. A font that already has /Widths keeps its own.
            if (auto widths = face_widths(*face_file, font.dict, *editor.source, first, last)) {
                Array w;
                for (const float v : *widths)
                    w.push_back(Object::integer(static_cast<int64_t>(std::lround(v))));
                font.dict.insert("FirstChar", Object::integer(first));
                font.dict.insert("LastChar", Object::integer(last));
                font.dict.insert("Widths", Object::array(std::move(w)));
            }
        }
        // Stored once the descriptor, subtype and widths are settled, under the font's own number,
        // so the resources that refer to it need no change.
        store_modified_object(editor, font.number, Object::dictionary(std::move(font.dict)));
    }
    // One action covers all the fonts repaired under this name.
    report.add_action(PdfAActionKind::FontEmbedded, 4,
                      fmt::format("Embedded system font '{}' as {} stream", name, key));
    return {};
}

} // namespace pdf_kiln::compliance
