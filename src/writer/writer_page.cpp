#include "writer/writer_page.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "fonts/text_shaper.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/content_elements.hpp"
#include "writer/font_manager.hpp"
#include "writer/glyph_encoding.hpp"
#include "writer/pdf_writer.hpp"
#include "writer/symbolic_fonts.hpp"

namespace pdf_kiln::writer {

namespace {

// Full Unicode lowercasing into `out`, with a shortcut for ASCII names (nearly all font names)
// that are short enough for `buf` and need no allocation.
std::string_view lowercase(std::string_view text, std::array<char, 64>& buf, std::string& out) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii && text.size() <= buf.size()) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return {buf.data(), text.size()};
    }
    util::append_utf8(out, util::lower_case(util::utf16_of(text)));
    return out;
}

op::SetFillRgb fill_rgb(const RgbColor& c) {
    return {c.r, c.g, c.b};
}
op::SetStrokeRgb stroke_rgb(const RgbColor& c) {
    return {c.r, c.g, c.b};
}
op::ConcatMatrix concat(const Matrix& m) {
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

op::BeginArtifact begin_artifact(ArtifactKind kind) {
    const ArtifactNames n = artifact_names(kind);
    op::BeginArtifact b;
    b.type = std::string(n.type);
    if (n.subtype) b.subtype = std::string(*n.subtype);
    return b;
}

} // namespace

std::string_view standard_font_for(std::string_view family, uint16_t weight) {
    // The two symbolic standard fonts have no bold or italic faces to choose among.
    if (family == "Symbol") return "Symbol";
    if (family == "ZapfDingbats") return "ZapfDingbats";
    enum { Helvetica, Times, Courier };
    struct Row {
        std::string_view word;
        int family;
    };
    // "mono" before "sans" and "sans" before "serif": DejaVu Sans Mono is Courier, sans-serif
    // is Helvetica.
    static constexpr Row kRows[] = {
        {"courier", Courier}, {"mono", Courier}, {"sans", Helvetica}, {"helvetica", Helvetica},
        {"arial", Helvetica}, {"times", Times},  {"serif", Times}};
    static constexpr std::string_view kNames[3][4] = {
        {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
        {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
    };
    std::array<char, 64> buf;
    std::string heap;
    const std::string_view lower = lowercase(family, buf, heap);
    int fam = Helvetica;
    for (const Row& row : kRows) {
        if (lower.find(row.word) != std::string_view::npos) {
            fam = row.family;
            break;
        }
    }
    const bool bold = weight > 599 || lower.find("bold") != std::string_view::npos;
    const bool italic = lower.find("italic") != std::string_view::npos ||
                        lower.find("oblique") != std::string_view::npos;
    return kNames[fam][(bold ? 1 : 0) + (italic ? 2 : 0)];
}

namespace {

std::string visual_order(std::string_view text, ParagraphDirection direction);

} // namespace

std::pair<PdfWriter&, size_t> WriterPage::add_element(PdfWriter& writer, size_t page_index,
                                                      const ContentElement& element) {
    WriterPage& page = writer.pages.at(page_index);
    if (element.clip) {
        // A clipped element goes in a q … Q of its own, as a turned line does.
        const std::optional<std::string> font_before = page.current_font;
        const float size_before = page.current_font_size;
        page.begin_clip(*element.clip);
        ContentElement inside = element;
        inside.clip.reset();
        add_element(writer, page_index, inside);
        writer.pages.at(page_index).end_clip(font_before, size_before);
        return {writer, page_index};
    }
    if (const auto* text = std::get_if<TextContent>(&element.value); text && text->transform) {
        // A turned line goes in a q … Q of its own, which no text object may straddle; the
        // font set inside it is forgotten at the Q, so the page's record of it must be too.
        page.end_text();
        page.ops.push_back(op::SaveState{});
        page.ops.push_back(concat(*text->transform));
        const std::optional<std::string> font_before = page.current_font;
        const float size_before = page.current_font_size;
        TextContent upright = *text;
        upright.transform.reset();
        add_element(writer, page_index, ContentElement(std::move(upright)));
        WriterPage& after = writer.pages.at(page_index);
        after.end_text();
        after.ops.push_back(op::RestoreState{});
        after.current_font = font_before;
        after.current_font_size = size_before;
        return {writer, page_index};
    }
    if (const auto* text = std::get_if<TextContent>(&element.value);
        text && !writer.font_order.empty()) {
        std::optional<std::string> registered;
        if (const auto alias = writer.font_aliases.find(text->font_name);
            alias != writer.font_aliases.end())
            registered = alias->second;
        else if (!text->artifact && !symbolic_font(standard_font_for(text->font_name, 0)) &&
                 beyond_winansi(text->text))
            // Text in a standard font that its encoding cannot show (a Cyrillic header, a
            // Greek footnote) is set in the embedded faces that have its characters.
            registered = writer.font_order.front();
        if (registered) {
            add_embedded_font_text(writer, page_index, text->text, *registered, text->x, text->y,
                                   text->font_size, text->color, text->direction);
            return {writer, page_index};
        }
    }
    if (const auto* text = std::get_if<TextContent>(&element.value);
        text && text->direction == ParagraphDirection::RightToLeft &&
        writer.text_in_logical_order) {
        // A right-to-left paragraph's line in a standard font: Latin words and numbers keep
        // their own order, but the line's white space and punctuation stand as it runs.
        TextContent shown = *text;
        shown.text = visual_order(text->text, text->direction);
        page.emit_element(ContentElement(std::move(shown)));
        return {writer, page_index};
    }
    page.emit_element(element);
    return {writer, page_index};
}

namespace {

// The bidirectional embedding level of each character of `cs` over the one line of a paragraph
// running in `direction`, and the characters' indices in the order they stand on it, left to
// right. A line without right-to-left letters in a paragraph that is not right to left has
// every level 0 and the text's own order.
void bidi_layout(const std::u32string& cs, std::vector<UBiDiLevel>& levels,
                 std::vector<int32_t>& order, ParagraphDirection direction) {
    levels.assign(cs.size(), 0);
    order.resize(cs.size());
    for (size_t k = 0; k < cs.size(); ++k) order[k] = int32_t(k);
    const bool rtl_paragraph = direction == ParagraphDirection::RightToLeft;
    if ((!rtl_paragraph && std::none_of(cs.begin(), cs.end(), fonts::is_right_to_left_char)) ||
        cs.size() > INT32_MAX / 2)
        return;
    const UBiDiLevel paragraph_level = direction == ParagraphDirection::Auto ? UBIDI_DEFAULT_LTR
                                       : rtl_paragraph                       ? 1
                                                                             : 0;
    std::u16string u;
    std::vector<int32_t> unit_of(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        unit_of[i] = int32_t(u.size());
        util::append_utf16(u, cs[i]);
    }
    const util::Libicuuc& icu = util::icu();
    UErrorCode status = U_ZERO_ERROR;
    if (UBiDi* bidi = icu.ubidi_open()) {
        icu.ubidi_setPara(bidi, u.data(), int32_t(u.size()), paragraph_level, nullptr, &status);
        const UBiDiLevel* unit_levels =
            U_SUCCESS(status) ? icu.ubidi_getLevels(bidi, &status) : nullptr;
        if (unit_levels && U_SUCCESS(status))
            for (size_t k = 0; k < cs.size(); ++k) levels[k] = unit_levels[unit_of[k]];
        icu.ubidi_close(bidi);
    }
    icu.ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
}

// The character as it stands on the line: mirrored (brackets) at a right-to-left level.
char32_t shown_char(char32_t c, UBiDiLevel level) {
    return level % 2 ? char32_t(util::icu().u_charMirror(UChar32(c))) : c;
}

// `text` in the order its characters stand on the line, left to right: the bidirectional
// algorithm over the one line, right-to-left runs reversed with their brackets mirrored. Text
// without right-to-left letters outside a right-to-left paragraph comes back unchanged.
std::string visual_order(std::string_view text, ParagraphDirection direction) {
    std::u32string cs;
    bool rtl = direction == ParagraphDirection::RightToLeft;
    for (size_t pos = 0; pos < text.size();) {
        cs.push_back(util::next_code_point(text, pos));
        rtl = rtl || fonts::is_right_to_left_char(cs.back());
    }
    if (!rtl || cs.size() > INT32_MAX / 2) return std::string(text);
    std::vector<UBiDiLevel> levels;
    std::vector<int32_t> order;
    bidi_layout(cs, levels, order, direction);
    std::string out;
    out.reserve(text.size());
    for (const int32_t k : order)
        util::append_utf8(out, shown_char(cs[size_t(k)], levels[size_t(k)]));
    return out;
}

// Whether the font draws `c`, as the glyph encoding would choose it (a mathematical letter
// borrows its plain letter's glyph, punctuation a look-alike).
bool font_has(const WriterFont& font, char32_t c) {
    const auto g = glyph_for_char(font, c);
    return g && *g != 0;
}

// The registered font a character is drawn with: `preferred` when it has the character, else
// the first other registered font that has it, else none (a standard font then draws it).
const std::string* font_for_char(const PdfWriter& writer, const std::string& preferred,
                                 char32_t c) {
    if (const auto it = writer.fonts.find(preferred);
        it != writer.fonts.end() && font_has(it->second, c))
        return &preferred;
    for (const std::string& name : writer.font_order)
        if (const auto it = writer.fonts.find(name);
            it != writer.fonts.end() && name != preferred && font_has(it->second, c))
            return &name;
    return nullptr;
}

// Whether some character of the line is of a complex script and the font that draws it can
// shape it.
bool line_needs_shaping(const PdfWriter& writer, const std::string& preferred,
                        std::string_view text) {
    if (!fonts::text_needs_shaping(text)) return false;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = util::next_code_point(text, pos);
        if (!fonts::needs_shaping(c)) continue;
        if (const std::string* name = font_for_char(writer, preferred, c);
            name && writer.fonts.at(*name).shaper)
            return true;
    }
    return false;
}

std::string utf8_of(char32_t c) {
    std::string out;
    util::append_utf8(out, c);
    return out;
}

// The width a code draws with in the written font, in thousandths of the em: its glyph's.
float glyph_advance(WriterFont& font, uint16_t glyph) {
    auto it = font.glyph_widths.find(glyph);
    if (it == font.glyph_widths.end() && font.shaper)
        it = font.glyph_widths.emplace(glyph, font.shaper->glyph_width(glyph)).first;
    return float(it == font.glyph_widths.end() ? 500 : it->second);
}

// The code of a glyph that shaping drew alone for the one character `c`, with the glyph it
// draws, when the ToUnicode map can give `c` back for it: the character's own glyph (and the
// missing glyph, for a character the font shows through a look-alike) takes its ordinary code;
// another glyph (a joined form) is entered for `c` unless some other character or cluster drew
// it first. Nothing when the cluster needs its text spelt out. Without `enter` it only tells,
// and the code it gives may not be the one entering would.
std::optional<std::pair<uint16_t, uint16_t>> single_char_code(WriterFont& font, char32_t c,
                                                              uint16_t glyph, bool enter = true) {
    const auto nominal = glyph_for_char(font, c);
    if (glyph == 0 || (nominal && *nominal == glyph)) {
        if (!nominal || *nominal == 0) return std::nullopt;
        if (!enter) return std::pair(*nominal, *nominal);
        return std::pair(encode_text_glyphs(font, utf8_of(c)).front(), *nominal);
    }
    if (const auto it = font.shaped_glyph_chars.find(glyph); it != font.shaped_glyph_chars.end()) {
        if (it->second != c) return std::nullopt;
        return std::pair(glyph, glyph);
    }
    if (font.used_glyphs.contains(glyph)) return std::nullopt;
    if (enter) {
        font.shaped_glyph_chars.emplace(glyph, c);
        font.used_glyphs.insert(glyph);
    }
    return std::pair(glyph, glyph);
}

// The code of a glyph of a cluster whose text is spelt out: a character's own glyph by that
// character's code, any other glyph by its id, with no ToUnicode entry of its own.
uint16_t cluster_glyph_code(WriterFont& font, uint16_t glyph, std::u32string_view chars) {
    if (glyph == 0) return 0;
    for (const char32_t c : chars)
        if (const auto nominal = glyph_for_char(font, c); nominal && *nominal == glyph)
            return encode_text_glyphs(font, utf8_of(c)).front();
    font.used_glyphs.insert(glyph);
    return glyph;
}

// "/Span <</ActualText <FEFF…>>> BDC": the cluster's characters as a UTF-16BE text string.
// Readers (poppler, our own extraction) lay a replacement text out left to right over the
// glyphs it replaces and then read a right-to-left run from its right end, so the characters
// of a right-to-left cluster are given last first to come back in reading order.
std::string actual_text_span(std::u32string_view chars, bool right_to_left) {
    std::string out = "/Span <</ActualText <FEFF";
    std::u16string u;
    if (right_to_left)
        for (auto it = chars.rbegin(); it != chars.rend(); ++it) util::append_utf16(u, *it);
    else
        for (const char32_t c : chars) util::append_utf16(u, c);
    for (const char16_t unit : u) fmt::format_to(std::back_inserter(out), "{:04X}", unsigned(unit));
    out += ">>> BDC";
    return out;
}

} // namespace

float WriterPage::show_plain_piece(PdfWriter& writer, std::string_view piece,
                                   const std::string* run_font, const std::string& preferred,
                                   bool unshowable, float x, float y, float size,
                                   const RgbColor& color) {
    if (run_font || unshowable) {
        // Characters no face has are drawn in the preferred font's missing-glyph box, each
        // with its own code so that the text reads back.
        const std::string& name = run_font ? *run_font : preferred;
        WriterFont& f = writer.fonts.at(name);
        std::vector<uint16_t> glyphs;
        if (run_font) {
            glyphs = encode_text_glyphs(f, piece);
        } else {
            for (size_t at = 0; at < piece.size();)
                glyphs.push_back(encode_missing_glyph(f, util::next_code_point(piece, at)));
        }
        float advance = 0;
        for (uint16_t g : glyphs) {
            const auto w = f.glyph_widths.find(g);
            advance += float(w == f.glyph_widths.end() ? 500 : w->second);
        }
        begin_text();
        ops.push_back(fill_rgb(color));
        set_font(name, size);
        show_glyphs(name, std::move(glyphs), x, y);
        return advance * size / 1000;
    }
    TextContent t;
    t.text = std::string(piece);
    t.font_name = "Helvetica";
    t.font_size = size;
    t.x = x;
    t.y = y;
    t.color = color;
    emit_element(ContentElement(std::move(t)));
    const FontManager standard;
    return measure_text_width(standard.metrics_or_helvetica("Helvetica"), piece, size);
}

float WriterPage::show_shaped_piece(WriterFont& font, const std::string& name,
                                    std::u32string_view line, size_t start, size_t length,
                                    bool right_to_left,
                                    const std::vector<fonts::ShapedGlyph>& glyphs, float x, float y,
                                    float size, const RgbColor& color) {
    // A cluster's characters run from its first up to the next cluster's first.
    std::vector<uint32_t> firsts;
    firsts.reserve(glyphs.size());
    for (const auto& g : glyphs) firsts.push_back(g.cluster);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    const auto cluster_end = [&](uint32_t first) -> size_t {
        const auto it = std::upper_bound(firsts.begin(), firsts.end(), first);
        return it == firsts.end() ? start + length : *it;
    };

    // A right-to-left word with a cluster that is not one character in one glyph (a ligature,
    // a letter with its points), or one whose glyph cannot give its character back, is spelt
    // out as a whole: readers turn a right-to-left word
    // round as one piece, where replacements of its parts beside glyph shows of its other
    // letters come back in the wrong places.
    bool whole_word = false;
    if (right_to_left)
        for (size_t i = 0; i < glyphs.size() && !whole_word; ++i) {
            const bool shared =
                (i > 0 && glyphs[i - 1].cluster == glyphs[i].cluster) ||
                (i + 1 < glyphs.size() && glyphs[i + 1].cluster == glyphs[i].cluster);
            const uint32_t c = glyphs[i].cluster;
            whole_word = shared || cluster_end(c) != size_t(c) + 1 || c >= line.size() ||
                         !single_char_code(font, line[c], glyphs[i].glyph, false);
        }

    begin_text();
    ops.push_back(fill_rgb(color));
    set_font(name, size);
    if (whole_word) ops.push_back(op::Raw{actual_text_span(line.substr(start, length), true)});
    // Glyphs go out in shows of their own wherever the shaper moved one from where the
    // previous glyph's width would leave it (a mark set over its base, kerning).
    std::vector<uint16_t> codes;
    float run_x = 0, run_y = 0, expected = 0, pen = 0;
    const auto flush = [&] {
        if (codes.empty()) return;
        show_glyphs(name, std::move(codes), x + run_x * size / 1000, y + run_y * size / 1000);
        codes.clear();
    };
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i + 1;
        while (j < glyphs.size() && glyphs[j].cluster == glyphs[i].cluster) ++j;
        const size_t first = std::min<size_t>(glyphs[i].cluster, line.size());
        const std::u32string_view chars =
            line.substr(first, std::max(cluster_end(glyphs[i].cluster), first) - first);
        std::optional<std::pair<uint16_t, uint16_t>> single; // code, glyph drawn
        if (j == i + 1 && chars.size() == 1)
            single = single_char_code(font, chars.front(), glyphs[i].glyph);
        // A cluster that is not one character drawn by one glyph (a conjunct, a vowel sign
        // drawn before its consonant, a ligature) carries its characters in reading order.
        const bool spelt = !whole_word && !single && !chars.empty();
        if (spelt) {
            flush();
            ops.push_back(op::Raw{actual_text_span(chars, right_to_left)});
        }
        for (size_t k = i; k < j; ++k) {
            const fonts::ShapedGlyph& g = glyphs[k];
            const uint16_t code = single ? single->first : cluster_glyph_code(font, g.glyph, chars);
            const float gx = pen + g.x_offset, gy = g.y_offset;
            if (codes.empty() || gy != run_y || std::fabs(gx - expected) > 0.01f) {
                flush();
                run_x = gx;
                run_y = gy;
                expected = gx;
            }
            codes.push_back(code);
            expected += glyph_advance(font, single ? single->second : g.glyph);
            pen += g.advance;
        }
        if (spelt) {
            flush();
            ops.push_back(op::EndMarkedContent{});
        }
        i = j;
    }
    flush();
    if (whole_word) ops.push_back(op::EndMarkedContent{});
    return pen * size / 1000;
}

float WriterPage::add_shaped_line(PdfWriter& writer, size_t page_index, std::string_view logical,
                                  const std::string& preferred, float x, float y, float size,
                                  const RgbColor& color, ParagraphDirection direction) {
    std::u32string cs;
    for (size_t pos = 0; pos < logical.size();) cs.push_back(util::next_code_point(logical, pos));
    std::vector<UBiDiLevel> levels;
    std::vector<int32_t> order;
    bidi_layout(cs, levels, order, direction);
    std::vector<const std::string*> font_of(cs.size());
    std::vector<bool> beyond(cs.size());
    for (size_t k = 0; k < cs.size(); ++k) {
        font_of[k] = font_for_char(writer, preferred, cs[k]);
        beyond[k] = !font_of[k] && beyond_winansi(utf8_of(cs[k]));
    }
    const auto same_font = [&](size_t a, size_t b) {
        if (font_of[a] && font_of[b]) return *font_of[a] == *font_of[b];
        return !font_of[a] && !font_of[b] && beyond[a] == beyond[b];
    };
    float cursor = x;
    // Pieces of one level and one font whose characters stand next to each other both on the
    // line and in the text, white space apart from words: a piece of a complex script is
    // shaped in reading order, any other is drawn character by character as it stands on the
    // line. Words are shaped one by one, as they are measured, and each stands in shows of its
    // own, which readers order right to left without a space at either end.
    for (size_t v = 0; v < order.size();) {
        const auto first = size_t(order[v]);
        const bool rtl = levels[first] % 2 != 0;
        size_t lo = first, hi = first, w = v + 1;
        for (; w < order.size(); ++w) {
            const auto k = size_t(order[w]);
            if (levels[k] != levels[first] || !same_font(first, k) ||
                is_unicode_white_space(cs[k]) != is_unicode_white_space(cs[first]))
                break;
            if (rtl ? k + 1 != lo : k != hi + 1) break;
            (rtl ? lo : hi) = k;
        }
        WriterPage& page = writer.pages.at(page_index);
        const std::string* run_font = font_of[first];
        const auto text = std::u32string_view(cs).substr(lo, hi - lo + 1);
        std::vector<fonts::ShapedGlyph> glyphs;
        if (run_font && writer.fonts.at(*run_font).shaper &&
            std::any_of(text.begin(), text.end(), fonts::needs_shaping))
            glyphs = writer.fonts.at(*run_font).shaper->shape(cs, lo, text.size(), rtl);
        // A piece the shaper gave no glyphs for is drawn as it stands rather than lost.
        if (!glyphs.empty()) {
            cursor += page.show_shaped_piece(writer.fonts.at(*run_font), *run_font, cs, lo,
                                             text.size(), rtl, glyphs, cursor, y, size, color);
        } else {
            std::string piece;
            for (size_t k = v; k < w; ++k)
                util::append_utf8(piece,
                                  shown_char(cs[size_t(order[k])], levels[size_t(order[k])]));
            cursor += page.show_plain_piece(writer, piece, run_font, preferred, beyond[first],
                                            cursor, y, size, color);
        }
        v = w;
    }
    return cursor - x;
}

float WriterPage::add_embedded_font_text(PdfWriter& writer, size_t page_index,
                                         std::string_view logical, std::string_view font, float x,
                                         float y, float size, std::optional<RgbColor> color,
                                         ParagraphDirection direction) {
    (void)writer.pages.at(page_index); // a page that does not exist is the caller's error
    if (!writer.fonts.contains(std::string(font))) return 0;
    const std::string preferred(font);
    if (writer.text_in_logical_order && line_needs_shaping(writer, preferred, logical))
        return add_shaped_line(writer, page_index, logical, preferred, x, y, size,
                               color.value_or(RgbColor{}), direction);
    const std::string line =
        writer.text_in_logical_order ? visual_order(logical, direction) : std::string(logical);
    const std::string_view text = line;
    // A font program covers only some scripts (a CJK face may hold no Latin letters): each run
    // of characters it lacks goes to another registered font that has them, or to Helvetica,
    // so that no character of the text is drawn as a missing glyph.
    float cursor = x;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        const char32_t first = util::next_code_point(text, end);
        const std::string* run_font = font_for_char(writer, preferred, first);
        // Among characters no face has, those Helvetica shows and those it does not go apart.
        const bool unshowable = !run_font && beyond_winansi(text.substr(pos, end - pos));
        size_t next = end;
        while (next < text.size()) {
            size_t after = next;
            const char32_t c = util::next_code_point(text, after);
            const std::string* f = font_for_char(writer, preferred, c);
            const bool same = (f == nullptr && run_font == nullptr &&
                               beyond_winansi(text.substr(next, after - next)) == unshowable) ||
                              (f && run_font && *f == *run_font);
            if (!same) break;
            next = after;
        }
        cursor += writer.pages.at(page_index)
                      .show_plain_piece(writer, text.substr(pos, next - pos), run_font, preferred,
                                        unshowable, cursor, y, size, color.value_or(RgbColor{}));
        pos = next;
    }
    return cursor - x;
}

void WriterPage::emit_element(const ContentElement& element) {
    if (element.clip) {
        const std::optional<std::string> font_before = current_font;
        const float size_before = current_font_size;
        begin_clip(*element.clip);
        ContentElement inside = element;
        inside.clip.reset();
        emit_element(inside);
        end_clip(font_before, size_before);
        return;
    }
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, TextContent>)
                emit_text(e);
            else if constexpr (std::is_same_v<T, ImageContent>)
                emit_image(e);
            else if constexpr (std::is_same_v<T, PathContent>)
                emit_path(e);
            else if constexpr (std::is_same_v<T, StructureNode>)
                struct_items.push_back(emit_content_elements(*this, e));
            else
                emit_table(e);
        },
        element.value);
}

void WriterPage::set_font(std::string_view name, float size) {
    if (current_font && *current_font == name && current_font_size == size) return;
    ops.push_back(op::SetFont{std::string(name), size});
    current_font = std::string(name);
    current_font_size = size;
}

void WriterPage::show_glyphs(std::string_view font, std::vector<uint16_t> glyphs, float x,
                             float y) {
    begin_text();
    ops.push_back(op::SetTextMatrix{1, 0, 0, 1, x, y});
    ops.push_back(op::ShowGlyphs{std::string(font), std::move(glyphs)});
}

void WriterPage::draw_image(std::string_view name, float x, float y, float w, float h) {
    end_text();
    ops.push_back(op::SaveState{});
    ops.push_back(op::ConcatMatrix{w, 0, 0, h, x, y});
    ops.push_back(op::DrawXObject{std::string(name)});
    ops.push_back(op::RestoreState{});
}

void WriterPage::begin_clip(const std::array<float, 4>& rect) {
    end_text();
    ops.push_back(op::SaveState{});
    ops.push_back(op::Rectangle{rect[0], rect[1], rect[2], rect[3]});
    ops.push_back(op::Clip{});
    ops.push_back(op::EndPath{});
}

void WriterPage::end_clip(std::optional<std::string> font, float size) {
    end_text();
    ops.push_back(op::RestoreState{});
    // The font set inside is forgotten at the Q.
    current_font = std::move(font);
    current_font_size = size;
}

void WriterPage::end_text() {
    if (!in_text) return;
    ops.push_back(op::EndText{});
    in_text = false;
}

void WriterPage::begin_text() {
    if (in_text) return;
    ops.push_back(op::BeginText{});
    in_text = true;
}

void WriterPage::emit_text(const TextContent& t) {
    if (t.transform) {
        // As add_element draws a turned line: in a q … Q of its own, outside any text object.
        end_text();
        ops.push_back(op::SaveState{});
        ops.push_back(concat(*t.transform));
        const std::optional<std::string> font_before = current_font;
        const float size_before = current_font_size;
        TextContent upright = t;
        upright.transform.reset();
        emit_text(upright);
        end_text();
        ops.push_back(op::RestoreState{});
        current_font = font_before;
        current_font_size = size_before;
        return;
    }
    if (t.artifact) {
        end_text();
        ops.push_back(begin_artifact(*t.artifact));
    }
    begin_text();
    ops.push_back(fill_rgb(t.color));
    const std::string_view font = standard_font_for(t.font_name, t.font_weight);
    if (const auto symbolic = symbolic_font(font)) {
        ops.push_back(op::SetTextMatrix{1, 0, 0, 1, t.x, t.y});
        emit_symbolic_text(*symbolic, t.text, t.font_size);
    } else {
        set_font(font, t.font_size);
        ops.push_back(op::SetTextMatrix{1, 0, 0, 1, t.x, t.y});
        ops.push_back(op::ShowText{t.text});
    }
    if (t.artifact) {
        end_text();
        ops.push_back(op::EndArtifact{});
    }
}

void WriterPage::emit_symbolic_text(SymbolicFont font, std::string_view text, float size) {
    symbolic_fonts |= static_cast<uint8_t>(font);
    // Runs of characters the font has are shown in its own codes, the others in Helvetica;
    // each show continues where the previous one ended, so no width of ours places them.
    std::string operand;
    std::string other;
    auto flush_symbolic = [&] {
        if (operand.empty()) return;
        set_font(symbolic_font_name(font), size);
        ops.push_back(op::ShowTextOperand{"(" + operand + ")"});
        operand.clear();
    };
    auto flush_other = [&] {
        if (other.empty()) return;
        set_font("Helvetica", size);
        ops.push_back(op::ShowText{std::move(other)});
        other.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (const auto code = symbolic_font_code(font, c)) {
            flush_other();
            if (*code == '(' || *code == ')' || *code == '\\') operand.push_back('\\');
            operand.push_back(static_cast<char>(*code));
        } else {
            flush_symbolic();
            other.append(text.substr(start, pos - start));
        }
    }
    flush_symbolic();
    flush_other();
}

void WriterPage::emit_image(const ImageContent& image) {
    end_text();
    std::optional<uint32_t> mcid;
    if (image.decorative) {
        ops.push_back(begin_artifact(ArtifactKind::Layout));
    } else if (image.alt_text) {
        mcid = next_mcid++;
        ops.push_back(op::BeginMarkedContent{"Figure", *mcid});
    }
    if (image.transform) {
        ops.push_back(op::SaveState{});
        ops.push_back(concat(*image.transform));
    }
    ++image_count;
    std::string name = "Im" + std::to_string(image_count);
    images.push_back(PageImage{image, name});
    draw_image(name, image.bbox[0], image.bbox[1], image.bbox[2], image.bbox[3]);
    if (image.transform) ops.push_back(op::RestoreState{});
    if (mcid) {
        ops.push_back(op::EndMarkedContent{});
        struct_items.push_back(StructItem{"Figure", {}, image.alt_text, std::nullopt, *mcid});
    } else if (image.decorative) {
        ops.push_back(op::EndArtifact{});
    }
}

void WriterPage::emit_path(const PathContent& path) {
    end_text();
    if (path.artifact) ops.push_back(begin_artifact(*path.artifact));
    if (path.transform) {
        ops.push_back(op::SaveState{});
        ops.push_back(concat(*path.transform));
    }
    if (path.stroke_color) ops.push_back(stroke_rgb(*path.stroke_color));
    if (path.fill_color) ops.push_back(fill_rgb(*path.fill_color));
    ops.push_back(op::SetLineWidth{path.line_width});
    if (path.dash) ops.push_back(op::SetDash{path.dash->lengths, path.dash->phase});
    for (const PathSegment& s : path.segments)
        std::visit([this](const auto& seg) { ops.push_back(seg); }, s);
    if (path.stroke_color && path.fill_color)
        ops.push_back(op::FillStroke{});
    else if (path.stroke_color)
        ops.push_back(op::Stroke{});
    else if (path.fill_color)
        ops.push_back(op::Fill{});
    else
        ops.push_back(op::EndPath{});
    if (path.dash) ops.push_back(op::SetDash{{}, 0});
    if (path.transform) ops.push_back(op::RestoreState{});
    if (path.artifact) ops.push_back(op::EndArtifact{});
}

void WriterPage::fill_band(const RgbColor& colour, float x, float y, float w, float h) {
    ops.push_back(fill_rgb(colour));
    ops.push_back(op::Rectangle{x, y, w, h});
    ops.push_back(op::Fill{});
}

void WriterPage::emit_table(const TableContent& t) {
    end_text();
    ops.push_back(op::SaveState{});
    // The cells set their fonts inside the table's q … Q; after the Q a reader is back on the
    // font in force before the table, so the remembered font must be too, or a following run in
    // the last cell's font would get no Tf at all.
    const std::optional<std::string> font_before = current_font;
    const float size_before = current_font_size;

    const size_t n = t.rows.size();
    const size_t k = t.column_widths.size();
    const float top = t.y + t.height;
    auto row_height = [&](const TableContentRow& row) {
        return row.height ? *row.height : t.height / static_cast<float>(n);
    };

    float bottom = top;
    for (size_t i = 0; i < n; ++i) {
        const TableContentRow& row = t.rows[i];
        const float rh = row_height(row);
        bottom -= rh;
        if (row.background) fill_band(*row.background, t.x, bottom, t.width, rh);
        if (i % 2 == 1 && t.stripe_background)
            fill_band(*t.stripe_background, t.x, bottom, t.width, rh);
        if (row.is_header && t.header_background)
            fill_band(*t.header_background, t.x, bottom, t.width, rh);

        float left = t.x;
        const float text_top = bottom + rh - t.cell_inset;
        for (size_t j = 0; j < row.cells.size(); ++j) {
            const TableContentCell& cell = row.cells[j];
            float cw;
            if (j < k)
                cw = static_cast<float>(cell.colspan) * t.column_widths[j];
            else if (k > 0)
                cw = t.column_widths[0];
            else
                cw = t.width / static_cast<float>(row.cells.size());
            if (cell.background) fill_band(*cell.background, left, bottom, cw, rh);
            if (!cell.text.empty()) {
                const float size = cell.font_size.value_or(10.0f);
                float sx = left + t.cell_inset;
                if (cell.alignment == CellAlignment::Center)
                    sx = left + cw * 0.5f;
                else if (cell.alignment == CellAlignment::Right)
                    sx = left + cw - t.cell_inset;
                begin_text();
                ops.push_back(op::SetFillRgb{0, 0, 0});
                set_font(cell.bold ? "Helvetica-Bold" : "Helvetica", size);
                ops.push_back(op::SetTextMatrix{1, 0, 0, 1, sx, text_top - size});
                ops.push_back(op::ShowText{cell.text});
                end_text();
            }
            left += cw;
        }
    }

    if (t.border_width > 0) {
        ops.push_back(stroke_rgb(t.border_color));
        ops.push_back(op::SetLineWidth{t.border_width});
        if (t.outer_border) {
            ops.push_back(op::Rectangle{t.x, t.y, t.width, t.height});
            ops.push_back(op::Stroke{});
        }
        if (t.row_lines && n > 0) {
            float line = top;
            for (const TableContentRow& row : t.rows) {
                line -= row_height(row);
                if (line > t.y) {
                    ops.push_back(op::MoveTo{t.x, line});
                    ops.push_back(op::LineTo{t.x + t.width, line});
                    ops.push_back(op::Stroke{});
                }
            }
        }
        if (t.column_lines && k > 0) {
            float line = t.x;
            for (size_t j = 0; j < k; ++j) {
                line += t.column_widths[j];
                if (j < k - 1) {
                    ops.push_back(op::MoveTo{line, t.y});
                    ops.push_back(op::LineTo{line, top});
                    ops.push_back(op::Stroke{});
                }
            }
        }
    }
    ops.push_back(op::RestoreState{});
    current_font = font_before;
    current_font_size = size_before;
}

} // namespace pdf_kiln::writer
