/*
 * Turns fonts into PDF objects. A standard font becomes one dictionary, kept once per name; an
 * embedded font becomes a linked group of font program, descriptor, CID font, ToUnicode map and
 * Type0 font, sometimes with a glyph map as well. `run_font_step` drives this: it registers the
 * standard faces, empties the writer's embedded fonts, builds their groups and returns the
 * resource names and glyph remaps. It has to run once the pages' text is recorded, since subsets
 * are cut to the glyphs marked as used by then.
 */
#include "writer/font_pdf_objects.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "writer/font_manager.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"
#include "writer/symbolic_fonts.hpp"

namespace pdf_kiln::writer {

namespace {

Object text_string(std::string_view text) {
    return Object::string(encode_pdf_text_string(text));
}

uint16_t remapped_id(const GlyphRemap& remap, uint16_t gid) {
    const auto it = remap.find(gid);
    return it == remap.end() ? gid : it->second;
}

// Matches the tag of the OpenType wrapper, so a bare CFF program isn't recognised; the size check
// keeps the indexing in range.
bool is_cff(ByteView program) {
    return program.size() >= 4 && program[0] == 'O' && program[1] == 'T' && program[2] == 'T' &&
           program[3] == 'O';
}

} // namespace

Object standard_font_dict(std::string_view base_font) {
    DictEntries entries = {{"Type", Object::name("Font")},
                           {"Subtype", Object::name("Type1")},
                           {"BaseFont", Object::name(std::string(base_font))}};
    // Symbol and ZapfDingbats are read in the codes of their own built-in encodings.
    if (!symbolic_font(base_font))
        entries.emplace_back("Encoding", Object::name("WinAnsiEncoding"));
    return dict_from_entries(std::move(entries));
}

ObjectRef PdfWriter::standard_font_ref(const std::string& name) {
    if (const auto it = standard_fonts.find(name); it != standard_fonts.end()) return it->second;
    const ObjectRef ref{take_numbers(1), 0};
    objects.insert_or_assign(ref.id, standard_font_dict(name));
    standard_fonts.emplace(name, ref);
    return ref;
}

// The made name is the key in `fonts`, and `font_order` keeps the order of arrival, which
// `run_font_step` follows when it hands out object numbers.
std::string PdfWriter::add_embedded_font(WriterFont font) {
    std::string name = fmt::format("EF{}", embedded_font_counter++);
    fonts.insert_or_assign(name, std::move(font));
    font_order.push_back(name);
    return name;
}

// For a caller that numbers the objects itself: five go to `n` through `n + 4` and the glyph map,
// if needed, to `n + 5`, so that number must be free too.
EmbeddedFontObjects embedded_font_objects(WriterFont& font, uint32_t n) {
    return embedded_font_objects(font, n, [n] { return n + 5; });
}

// Numbers are fixed by position: program `n`, descriptor `n + 1`, CID font `n + 2`, ToUnicode `n +
// 3`, Type0 font `n + 4`. With `n` 20, the font to name in resources is object 24. `take_number`
// is called only if a glyph map is written, so no number is taken without an object for it.
EmbeddedFontObjects embedded_font_objects(WriterFont& font, uint32_t n,
                                          const std::function<uint32_t()>& take_number) {
    // The name is formed before subsetting, so a font embedded whole keeps its tag.
    const std::string base = subset_name(font);
    EmbeddedFontObjects out;
    out.objects.resize(5);
    SharedBytes program;
    uint32_t glyph_count = 0;
    if (auto subset = subset_font_program(*font.data, font.used_glyphs)) {
        program = make_shared_bytes(std::move(subset->program));
        out.remap = std::move(subset->remap);
        glyph_count = subset->glyph_count;
    } else {
        std::fputs(fmt::format("  [font] subsetting failed for {} ({} bytes); embedding full "
                               "font: {}\n",
                               font.name, font.data->size(), format_subset_failure(subset.error()))
                       .c_str(),
                   stderr);
        // Glyph ids stay as they are in the whole program, so the remap starts with just the entry
        // for glyph 0; `remapped_id` returns an id it doesn't find unchanged.
        program = font.data;
        out.remap = GlyphRemap{{0, 0}};
        glyph_count = font.glyph_id_end;
    }
    const bool cff = is_cff(*program);

    // Characters that share a glyph get CIDs of their own past every glyph id written, mapped
    // back to the glyph by a CIDToGIDMap. CFF outlines are reached by CID directly, so there
    // such characters share their glyph's code.
    uint32_t first_free = glyph_count;
    // Used ids may lie past `glyph_count`, so the first free code moves beyond them: with a count
    // of 10 and a glyph mapped to 14, it becomes 15.
    for (const uint16_t g : font.used_glyphs)
        first_free = std::max(first_free, uint32_t(remapped_id(out.remap, g)) + 1);
    // Runs before the widths and the ToUnicode map are built, because both must cover the codes
    // given out here. An empty result means that no glyph map is written.
    Bytes cid_to_gid = assign_alias_codes(font, out.remap, first_free, !cff);
    const auto length = static_cast<int64_t>(program->size());

    // The program is written without a filter, so its plain size serves as both `Length` and
    // `Length1`.
    DictEntries file = {{"Length", Object::integer(length)}};
    // The subsetter hands back CFF outlines inside their OpenType wrapper ("OTTO"): labelled
    // /CIDFontType0C (bare CFF) readers warn of a mismatch or refuse the program.
    if (cff)
        file.emplace_back("Subtype", Object::name("OpenType"));
    else
        file.emplace_back("Length1", Object::integer(length));
    out.objects[0] = {n, Object::stream(*dict_from_entries(std::move(file)).as_dict(), program)};

    const Object bbox =
        Object::array(Array{Object::real(font.bbox[0]), Object::real(font.bbox[1]),
                            Object::real(font.bbox[2]), Object::real(font.bbox[3])});
    out.objects[1] = {
        n + 1, dict_from_entries({{"Type", Object::name("FontDescriptor")},
                                  {"FontName", Object::name(base)},
                                  {"Flags", Object::integer(font.flags)},
                                  {"FontBBox", bbox},
                                  {"ItalicAngle", Object::real(font.italic_angle)},
                                  {"Ascent", Object::integer(font.ascent)},
                                  {"Descent", Object::integer(font.descent)},
                                  {"CapHeight", Object::integer(font.cap_height)},
                                  {"XHeight", Object::integer(font.x_height)},
                                  {"StemV", Object::integer(font.stem_v)},
                                  {cff ? "FontFile3" : "FontFile2", Object::reference(n, 0)}})};

    DictEntries cid = {
        {"Type", Object::name("Font")},
        {"Subtype", Object::name(cff ? "CIDFontType0" : "CIDFontType2")},
        {"BaseFont", Object::name(base)},
        {"CIDSystemInfo", dict_from_entries({{"Registry", text_string("Adobe")},
                                             {"Ordering", text_string("Identity")},
                                             {"Supplement", Object::integer(0)}})},
        {"FontDescriptor", Object::reference(n + 1, 0)},
        {"W", parse_widths_array(widths_array_text(font, out.remap))},
    };
    std::optional<std::pair<uint32_t, Object>> map_object;
    if (!cid_to_gid.empty()) {
        const uint32_t m = take_number();
        // If compression fails, the raw bytes are written without `Filter`. `Length` is set after
        // the swap, so it counts the bytes written in either case.
        auto packed = zlib_compress(cid_to_gid);
        DictEntries map_dict;
        if (packed) {
            cid_to_gid = std::move(*packed);
            map_dict.emplace_back("Filter", Object::name("FlateDecode"));
        }
        map_dict.emplace_back("Length", Object::integer(static_cast<int64_t>(cid_to_gid.size())));
        map_object.emplace(m, Object::stream(*dict_from_entries(std::move(map_dict)).as_dict(),
                                             make_shared_bytes(std::move(cid_to_gid))));
        cid.emplace_back("CIDToGIDMap", Object::reference(m, 0));
    } else if (!cff) {
        // Without a glyph map the CID is the glyph id itself, which `Identity` tells readers of
        // TrueType outlines.
        cid.emplace_back("CIDToGIDMap", Object::name("Identity"));
    }
    out.objects[2] = {n + 2, dict_from_entries(std::move(cid))};

    Bytes cmap = to_unicode_cmap(font, out.remap);
    const auto cmap_length = static_cast<int64_t>(cmap.size());
    out.objects[3] = {
        n + 3,
        Object::stream(*dict_from_entries({{"Length", Object::integer(cmap_length)}}).as_dict(),
                       std::move(cmap))};

    // Under Identity-H each two-byte code in the page's text is the CID itself, so text has to be
    // written in remapped ids, not those of the source font.
    out.objects[4] = {n + 4, dict_from_entries({{"Type", Object::name("Font")},
                                                {"Subtype", Object::name("Type0")},
                                                {"BaseFont", Object::name(base)},
                                                {"Encoding", Object::name("Identity-H")},
                                                {"DescendantFonts",
                                                 Object::array(Array{Object::reference(n + 2, 0)})},
                                                {"ToUnicode", Object::reference(n + 3, 0)}})};
    // Added last so that indices 0 to 4 keep their fixed meaning.
    if (map_object) out.objects.push_back(std::move(*map_object));
    return out;
}

Result<FontStepResult> run_font_step(PdfWriter& writer) {
    FontStepResult out;
    for (const std::string_view name : kStandardFontNames)
        writer.standard_font_ref(std::string(name));
    // The symbolic faces follow, only when some page draws text in them.
    uint8_t symbolic = 0;
    // `symbolic_fonts` is a set of bits, so the union over the pages tells which faces are needed,
    // and one page is enough to bring a face in.
    for (const WriterPage& page : writer.pages) symbolic |= page.symbolic_fonts;
    for (const SymbolicFont font : {SymbolicFont::Symbol, SymbolicFont::ZapfDingbats})
        if (symbolic & static_cast<uint8_t>(font))
            writer.standard_font_ref(std::string(symbolic_font_name(font)));
    for (const auto& [name, ref] : writer.standard_fonts)
        out.font_resources.insert(name, Object::reference(ref));

    // Taken out: the writer holds no embedded fonts afterwards.
    std::vector<std::string> order = std::move(writer.font_order);
    auto fonts = std::move(writer.fonts);
    writer.font_order.clear();
    writer.fonts.clear();
    for (const std::string& name : order) {
        auto node = fonts.extract(name);
        if (node.empty()) continue; // registered twice, or never given a record
        // The five numbers are taken as one block because the objects refer to each other as `n`
        // plus an offset. A glyph map's number is taken later, by the callback.
        const uint32_t n = writer.take_numbers(5);
        EmbeddedFontObjects objects =
            embedded_font_objects(node.mapped(), n, [&] { return writer.take_numbers(1); });
        for (auto& [number, object] : objects.objects) {
            writer.objects.insert_or_assign(number, std::move(object));
            out.embedded_numbers.push_back(number);
        }
        // Replaces a standard font registered under the same name.
        out.font_resources.insert(name, Object::reference(n + 4, 0));
        // Handed out under the resource name so that glyph ids recorded before subsetting can be
        // translated to the ids in the embedded program.
        out.glyph_remaps.insert_or_assign(name, std::move(objects.remap));
    }
    return out;
}

} // namespace pdf_kiln::writer
