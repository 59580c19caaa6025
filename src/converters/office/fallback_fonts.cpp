/*
 * Finds installed font faces for the characters of a document that WinAnsiEncoding cannot show,
 * and appends them to the caller's list of embedded fonts. The any_run overloads walk the
 * document's content and hand its text to a visitor, which either stops at the first character of
 * a kind or gathers the characters wanted. The general and the CJK face come from fixed lists of
 * paths and are kept for the life of the process, one cache per kind. The script pass then asks
 * the system for faces covering what the fonts in the list do not draw, so it has to run after the
 * other two. Loose texts take the same path, wrapped as the paragraphs of a temporary document.
 */
#include "converters/office/fallback_fonts.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/libfreetype.hpp"
#include "fonts/sfnt_face.hpp"
#include "rendering/fallback_fonts.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

namespace {

// Lists nested deeper than this are not looked into; the IR readers bound nesting well below.
constexpr size_t kMaxWalkDepth = 64;

// Characters outside Latin-1 that WinAnsiEncoding still has a code for. Callers test c >= 0x100
// first, so the table starts above that: the euro sign U+20AC is found here and needs no other
// face, while Cyrillic U+0416 is not and does.
bool winansi_above_latin1(char32_t c) {
    static constexpr char32_t kMapped[] = {0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E,
                                           0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019,
                                           0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
                                           0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122};
    return std::find(std::begin(kMapped), std::end(kMapped), c) != std::end(kMapped);
}

// Both ends of a range count. Kana, Hangul syllables and full-width forms are in the ranges as
// well as ideographs. An ideograph from U+20000 up is outside them, so alone it does not call for
// the CJK face and is left to the script pass.
bool is_cjk(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x3000, 0x303F}, {0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}};
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// The loop ends because next_code_point moves `pos` forward. Empty text gives false.
template <class Test> bool any_char(std::string_view text, Test test) {
    size_t pos = 0;
    while (pos < text.size())
        if (test(util::next_code_point(text, pos))) return true;
    return false;
}

// Calls `visit` with the text of each run of headings, paragraphs, cells, list items, text boxes
// and notes, in order, until it returns true; true when it did.
bool any_run(const oi::Elements& elements, const std::function<bool(std::string_view)>& visit,
             size_t depth);

// Inline items that are not text runs are passed over.
bool any_run(const std::vector<oi::InlineContent>& content,
             const std::function<bool(std::string_view)>& visit) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && visit(run->text)) return true;
    return false;
}

// An item's own content is visited before the list nested in it, which keeps reading order. Either
// step down adds one to the depth: a list found at depth 0 is walked at 1 and its items' content
// at 2.
bool any_run(const oi::IrList& list, const std::function<bool(std::string_view)>& visit,
             size_t depth) {
    // False here means "not found", so the walk goes on with the next sibling. Depth 64 is still
    // looked into, 65 is not.
    if (depth > kMaxWalkDepth) return false;
    for (const auto& item : list.items) {
        if (any_run(item.content, visit, depth + 1)) return true;
        if (item.nested && any_run(*item.nested, visit, depth + 1)) return true;
    }
    return false;
}

// A true from the visitor is handed straight up through the levels, which ends the whole walk.
// Elements without a branch here are skipped, as is a picture that carries no chart.
bool any_run(const oi::Elements& elements, const std::function<bool(std::string_view)>& visit,
             size_t depth) {
    if (depth > kMaxWalkDepth) return false;
    for (const auto& e : elements) {
        if (const auto* h = e.get<oi::IrHeading>()) {
            if (any_run(h->content, visit)) return true;
        } else if (const auto* p = e.get<oi::IrParagraph>()) {
            if (any_run(p->content, visit)) return true;
        } else if (const auto* t = e.get<oi::IrTable>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells)
                    if (any_run(cell.content, visit, depth + 1)) return true;
        } else if (const auto* l = e.get<oi::IrList>()) {
            if (any_run(*l, visit, depth + 1)) return true;
        } else if (const auto* b = e.get<oi::IrTextBox>()) {
            if (any_run(b->content, visit, depth + 1)) return true;
        } else if (const auto* f = e.get<oi::Footnote>()) {
            if (any_run(f->content, visit, depth + 1)) return true;
        } else if (const auto* n = e.get<oi::Endnote>()) {
            if (any_run(n->content, visit, depth + 1)) return true;
        } else if (const auto* i = e.get<oi::IrImage>(); i && i->chart) {
            // A chart's words print in the faces the rest of the text does.
            const oi::core::Chart& c = *i->chart;
            for (std::string_view t :
                 {std::string_view(c.title), std::string_view(c.category_axis.title),
                  std::string_view(c.value_axis.title)})
                if (!t.empty() && visit(t)) return true;
            // A series name is visited even when empty, so a visitor has to accept empty text.
            for (const auto& series : c.series) {
                if (visit(series.name)) return true;
                for (const auto& label : series.categories)
                    if (!label.empty() && visit(label)) return true;
            }
        }
    }
    return false;
}

// Empty `bytes` after the first use means that no path gave a file; that result is kept too, so
// the disk is not searched again.
struct FontCache {
    std::once_flag once;
    std::optional<std::vector<uint8_t>> bytes;
};

// Only the first call for a cache reads files; on later calls `paths` is not looked at. After
// call_once returns nothing writes `bytes` again, so threads can read the returned reference
// without a lock.
const std::optional<std::vector<uint8_t>>& cached(FontCache& cache,
                                                  const std::vector<std::string>& paths) {
    std::call_once(cache.once, [&] { cache.bytes = read_first_font_file(paths); });
    return cache.bytes;
}

// Gives the name to use when the text needs the face and a file was found, whether the font was
// added now or was already in the list. Only the sections' own elements are tested; headers and
// footers are looked at in the script pass.
std::optional<std::string> register_font(const oi::DocumentIR& ir,
                                         std::vector<oi::core::EmbeddedFont>& fonts,
                                         bool (*needs)(const oi::Elements&), FontCache& cache,
                                         const std::vector<std::string>& paths,
                                         std::string_view name) {
    const bool needed = std::any_of(ir.sections.begin(), ir.sections.end(),
                                    [&](const oi::IrSection& s) { return needs(s.elements); });
    // Tested before the cache is touched, so a document without such characters causes no file to
    // be read.
    if (!needed) return std::nullopt;
    const auto& bytes = cached(cache, paths);
    if (!bytes) return std::nullopt;
    const bool present =
        std::any_of(fonts.begin(), fonts.end(), [&](const auto& f) { return f.name == name; });
    // The bytes are copied, as the cache must keep its own for the next document.
    if (!present) fonts.push_back({std::string(name), *bytes});
    return std::string(name);
}

// Distinct characters looked for in installed faces, and faces added for them, per document.
constexpr size_t kMaxScriptChars = 4096;
constexpr size_t kMaxScriptFaces = 8;

// Characters that draw nothing (joiners, marks of direction, variation selectors, the byte
// order mark): a face is never sought for them alone.
bool draws_nothing(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// Every character of the text of headings, paragraphs, cells, list items, text boxes and notes
// that WinAnsiEncoding cannot show, in `out` until it holds kMaxScriptChars.
void collect(const oi::Elements& elements, std::set<char32_t>& out) {
    // The result is ignored: the visitor returns true only to stop the walk once the set is full.
    any_run(
        elements,
        [&](std::string_view text) {
            // The size is tested per character, so a long run stops in its middle. The set is
            // shared by the calls for one document, so the limit covers them together, and a
            // repeated character counts once.
            for (size_t pos = 0; pos < text.size() && out.size() < kMaxScriptChars;) {
                const char32_t c = util::next_code_point(text, pos);
                if (c >= 0x100 && !winansi_above_latin1(c) && !draws_nothing(c)) out.insert(c);
            }
            return out.size() >= kMaxScriptChars;
        },
        0);
}

// Drops from `chars` those the font program draws; a program that does not open draws none.
void drop_drawn(std::set<char32_t>& chars, const std::vector<uint8_t>& program) {
    auto face = fonts::SfntFace::open(program);
    // Without a Unicode character map the lookups below would mean nothing, so the characters stay
    // wanted.
    if (!face || fonts::libfreetype()->FT_Select_Charmap(face->face(), FT_ENCODING_UNICODE) != 0)
        return;
    // Glyph index 0 is the missing glyph, so another index means the face has the character.
    std::erase_if(chars, [&](char32_t c) {
        return fonts::libfreetype()->FT_Get_Char_Index(face->face(), FT_ULong(c)) != 0;
    });
}

bool is_sfnt(const std::vector<uint8_t>& b) {
    if (b.size() < 4) return false;
    const std::string_view tag(reinterpret_cast<const char*>(b.data()), 4);
    // The length 4 is given because the first tag holds zero bytes; built from the literal alone,
    // the view would end at the first of them and be empty. A collection, whose tag is "ttcf", is
    // not accepted.
    return tag == std::string_view("\0\1\0\0", 4) || tag == "true" || tag == "OTTO";
}

} // namespace

// Characters that draw nothing count here, unlike in collect: a lone joiner U+200D gives true.
bool text_needs_unicode_fallback(std::string_view text) {
    return any_char(text, [](char32_t c) { return c >= 0x100 && !winansi_above_latin1(c); });
}

bool text_has_cjk(std::string_view text) {
    return any_char(text, is_cjk);
}

bool ir_needs_unicode_fallback(const oi::Elements& elements) {
    return any_run(elements, text_needs_unicode_fallback, 0);
}

bool ir_needs_cjk(const oi::Elements& elements) {
    return any_run(elements, text_has_cjk, 0);
}

// The order of `paths` is the order of preference. A file that does not open or is empty is passed
// over for the next; whether the contents are a font is not checked.
std::optional<std::vector<uint8_t>> read_first_font_file(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (in.bad() || bytes.empty()) continue;
        return bytes;
    }
    return std::nullopt;
}

std::optional<std::string>
register_unicode_fallback_font(const oi::DocumentIR& ir,
                               std::vector<oi::core::EmbeddedFont>& fonts) {
    static FontCache cache;
    // The first file that can be read is taken, whichever characters it covers; what it lacks is
    // left to the script pass.
    static const std::vector<std::string> kPaths = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/Library/Fonts/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
        "/usr/share/fonts/gnu-free/FreeSans.ttf",
        "/usr/share/fonts/chromeos/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/chromeos/croscore/Arimo-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
    return register_font(ir, fonts, ir_needs_unicode_fallback, cache, kPaths, kUnicodeFallbackName);
}

std::optional<std::string> register_cjk_fallback_font(const oi::DocumentIR& ir,
                                                      std::vector<oi::core::EmbeddedFont>& fonts) {
    static FontCache cache;
    static const std::vector<std::string> kPaths = {
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/android/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
        "/usr/share/fonts/chromeos/ko-nanum/NanumGothic.ttf",
        "/usr/share/fonts/opentype/unifont/unifont.otf"};
    return register_font(ir, fonts, ir_needs_cjk, cache, kPaths, kCjkFallbackName);
}

// Returns only the names added by this call, empty when the fonts at hand draw everything.
std::vector<std::string>
register_script_fallback_fonts(const oi::DocumentIR& ir,
                               std::vector<oi::core::EmbeddedFont>& fonts) {
    std::set<char32_t> wanted;
    for (const auto& section : ir.sections) {
        collect(section.elements, wanted);
        for (const auto* band :
             {&section.header, &section.footer, &section.first_page_header,
              &section.first_page_footer, &section.even_page_header, &section.even_page_footer})
            if (*band) collect((*band)->content, wanted);
    }
    // Fonts already in the list, the general and CJK faces among them, take out what they draw, so
    // that only the rest is sought.
    for (const auto& f : fonts) {
        if (wanted.empty()) break;
        drop_drawn(wanted, f.data);
    }
    std::vector<std::string> names;
    if (wanted.empty()) return names;
    const auto present = [&](std::string_view name) {
        return std::any_of(fonts.begin(), fonts.end(),
                           [&](const auto& f) { return f.name == name; });
    };
    // Numbers the added faces. With the general name taken, two faces get the prefix with 1 and 2.
    // With it free, the first gets the general name and the second the prefix with 1, as the list
    // then holds the first. A number already in use is stepped over.
    size_t n = 0;
    for (auto& face : rendering::system_faces_covering(
             std::vector<char32_t>(wanted.begin(), wanted.end()), kMaxScriptFaces)) {
        // A face of a collection comes lifted out whole, so that it embeds (and is subset) as
        // a font file of its own.
        auto& bytes = face.bytes;
        // Skipped before a name is made, so such a face uses up no number.
        if (!bytes || !is_sfnt(*bytes)) continue;
        // Without a general fallback face, the first face found takes its part, so that runs
        // needing one are sent to a face that draws some of them.
        std::string name = present(kUnicodeFallbackName)
                               ? fmt::format("{}{}", kScriptFallbackPrefix, ++n)
                               : std::string(kUnicodeFallbackName);
        while (present(name)) name = fmt::format("{}{}", kScriptFallbackPrefix, ++n);
        // The name is copied here and moved on the next line; the other way round the font would
        // be left without it.
        fonts.push_back({name, std::move(*bytes)});
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<oi::core::EmbeddedFont>
fallback_fonts_for_texts(const std::vector<std::string_view>& texts) {
    std::vector<oi::core::EmbeddedFont> fonts;
    // Returns before any file is read or system face sought.
    if (std::none_of(texts.begin(), texts.end(), text_needs_unicode_fallback)) return fonts;
    // The texts as the paragraphs of a document, so that faces are chosen as for one.
    oi::DocumentIR ir;
    oi::IrSection section;
    for (const std::string_view text : texts) {
        if (!text_needs_unicode_fallback(text)) continue;
        oi::TextRun run;
        run.text = std::string(text);
        oi::IrParagraph p;
        p.content.push_back(oi::InlineContent{std::move(run)});
        section.elements.push_back(oi::make_element(std::move(p)));
    }
    ir.sections.push_back(std::move(section));
    // The order matters: the script pass seeks only what the two faces before it do not draw. The
    // returned names are not needed, as the fonts carry them.
    register_unicode_fallback_font(ir, fonts);
    register_cjk_fallback_font(ir, fonts);
    register_script_fallback_fonts(ir, fonts);
    return fonts;
}

} // namespace pdf_kiln::converters
