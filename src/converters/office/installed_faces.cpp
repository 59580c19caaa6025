#include "converters/office/installed_faces.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "converters/office/fallback_fonts.hpp"
#include "converters/office/font_mapping.hpp"
#include "rendering/fallback_fonts.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

namespace {

constexpr size_t kMaxWalkDepth = 64;

// Which faces the runs of one family use: regular, bold, italic, bold italic.
struct FamilyUse {
    std::string name;
    std::array<bool, 4> faces{};
};

void note_run(const oi::TextRun& run, bool heading, std::vector<FamilyUse>& families) {
    if (!run.font_name || run.font_name->empty() || run.text.empty()) return;
    auto it = std::find_if(families.begin(), families.end(),
                           [&](const FamilyUse& f) { return f.name == *run.font_name; });
    if (it == families.end()) {
        if (families.size() >= kMaxInstalledFamilies) return;
        families.push_back({*run.font_name, {}});
        it = families.end() - 1;
    }
    // Headings are set bold whatever their runs say.
    it->faces[(run.bold || heading ? 1 : 0) + (run.italic ? 2 : 0)] = true;
}

// A sheet's cells are set in its workbook's default font, in the weights and slants of their
// runs, whatever their scripts (characters the face lacks come from the fallback faces); a cell
// whose format names another font, and a run of rich text that does, are set in that one.
void note_sheet(const oi::IrTable& t, std::vector<FamilyUse>& families) {
    const std::string& sheet_family = *t.sheet_print->font_name;
    std::vector<FamilyUse> used;
    auto note = [&](const std::string& family, bool bold, bool italic) {
        oi::TextRun run = oi::TextRun::plain(" ");
        run.font_name = family;
        run.bold = bold;
        run.italic = italic;
        note_run(run, false, used);
    };
    for (const auto& row : t.rows)
        for (const auto& cell : row.cells) {
            const oi::SheetCellText* own = cell.sheet_text ? &*cell.sheet_text : nullptr;
            const std::string& family = own && own->font_name ? *own->font_name : sheet_family;
            for (const auto& e : cell.content)
                if (const auto* p = e.get<oi::IrParagraph>())
                    for (const auto& item : p->content)
                        if (const auto* run = item.text(); run && !run->text.empty())
                            note(family, run->bold, run->italic);
            if (own)
                for (const oi::TextRun& run : own->runs)
                    if (!run.text.empty())
                        note(run.font_name.value_or(family), run.bold, run.italic);
        }
    for (const FamilyUse& use : used)
        for (size_t i = 0; i < use.faces.size(); ++i)
            if (use.faces[i]) {
                oi::TextRun run = oi::TextRun::plain(" ");
                run.font_name = use.name;
                run.bold = i & 1;
                run.italic = i & 2;
                note_run(run, false, families);
            }
}

void walk(const oi::Elements& elements, std::vector<FamilyUse>& families, size_t depth);

void walk_inlines(const std::vector<oi::InlineContent>& content, bool heading,
                  std::vector<FamilyUse>& families) {
    for (const auto& item : content)
        if (const auto* run = item.text()) note_run(*run, heading, families);
}

void walk_list(const oi::IrList& list, std::vector<FamilyUse>& families, size_t depth) {
    if (depth > kMaxWalkDepth) return;
    for (const auto& item : list.items) {
        walk(item.content, families, depth + 1);
        if (item.nested) walk_list(*item.nested, families, depth + 1);
    }
}

void walk(const oi::Elements& elements, std::vector<FamilyUse>& families, size_t depth) {
    if (depth > kMaxWalkDepth) return;
    for (const auto& e : elements) {
        if (const auto* h = e.get<oi::IrHeading>())
            walk_inlines(h->content, true, families);
        else if (const auto* p = e.get<oi::IrParagraph>())
            walk_inlines(p->content, false, families);
        else if (const auto* t = e.get<oi::IrTable>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells) walk(cell.content, families, depth + 1);
            if (t->sheet_print && t->sheet_print->font_name) note_sheet(*t, families);
        } else if (const auto* l = e.get<oi::IrList>())
            walk_list(*l, families, depth + 1);
        else if (const auto* b = e.get<oi::IrTextBox>())
            walk(b->content, families, depth + 1);
        else if (const auto* f = e.get<oi::Footnote>())
            walk(f->content, families, depth + 1);
        else if (const auto* n = e.get<oi::Endnote>())
            walk(n->content, families, depth + 1);
    }
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

using FaceFile = rendering::FontDatabase::Source;

// The file (and the face's index in it) of the installed face of exactly `family` closest to the
// weight and slant; none when no face carries that family name.
std::optional<FaceFile> face_file(const rendering::FontDatabase& db, const std::string& family,
                                  bool bold, bool italic) {
    const auto id = db.query({rendering::QueryFamily::named(family)}, bold ? 700 : 400, italic);
    if (!id || db.family(*id) != ascii_lower(family)) return std::nullopt;
    return db.source(*id);
}

// The face's bytes as a font file of its own: a face of a collection is lifted out of it.
std::optional<std::vector<uint8_t>> face_bytes(const FaceFile& face) {
    return rendering::face_file_bytes(face.path, face.index);
}

// The installed family that draws `family`: the family itself when it is installed; for a name
// the standard fonts do not stand in for, the family the font configuration substitutes, as
// other office suites print it; none when the standard fonts draw it.
std::optional<std::string> drawing_family(const rendering::FontDatabase& db,
                                          const std::string& family) {
    if (face_file(db, family, false, false)) return family;
    if (map_font_to_standard14(family, {}) != family) return std::nullopt;
    const auto id = db.substitute(family, 400, false);
    if (!id) return std::nullopt;
    return db.family(*id);
}

} // namespace

void register_installed_faces(const oi::DocumentIR& ir, OfficeFonts& fonts) {
    std::vector<FamilyUse> families;
    for (const auto& section : ir.sections) {
        walk(section.elements, families, 0);
        for (const auto* band :
             {&section.header, &section.footer, &section.first_page_header,
              &section.first_page_footer, &section.even_page_header, &section.even_page_footer})
            if (*band) walk((*band)->content, families, 0);
    }
    if (families.empty()) return;
    const auto db = rendering::FontDatabase::system();
    auto present = [&](const std::string& name) {
        return std::any_of(fonts.begin(), fonts.end(),
                           [&](const auto& f) { return f.name == name; });
    };
    for (const FamilyUse& use : families) {
        if (present(use.name)) continue;
        const auto drawn = drawing_family(*db, use.name);
        if (!drawn) continue;
        const auto regular = face_file(*db, *drawn, false, false);
        if (!regular) continue;
        const std::string bold = writer::bold_font_name(use.name);
        const std::array<std::pair<std::string, std::optional<FaceFile>>, 4> faces = {{
            {use.name, regular},
            {bold, use.faces[1] ? face_file(*db, *drawn, true, false) : std::nullopt},
            {writer::italic_font_name(use.name),
             use.faces[2] ? face_file(*db, *drawn, false, true) : std::nullopt},
            {writer::italic_font_name(bold),
             use.faces[3] ? face_file(*db, *drawn, true, true) : std::nullopt},
        }};
        for (size_t i = 0; i < faces.size(); ++i) {
            const auto& [name, path] = faces[i];
            // A face that is the regular one again (the family has no such face) is left out:
            // the regular face stands in for it.
            if (!path || (i > 0 && path->path == regular->path && path->index == regular->index) ||
                present(name))
                continue;
            if (auto bytes = face_bytes(*path)) fonts.push_back({name, std::move(*bytes)});
        }
    }
}

} // namespace pdf_kiln::converters
