// One-page PDFs of right-to-left text laid out the way typesetting programs do it: each line is
// split into bidirectional runs (ICU), each run shaped with HarfBuzz in an installed font, and
// the glyphs drawn in visual order, left to right, through an Identity-H font with a ToUnicode
// map, so that Arabic comes out joined and Hebrew points sit on their letters. Optionally the
// combining marks are drawn apart, after the letters, as separate zero-width glyphs (as some
// producers do). A line can instead be drawn the way LuaTeX and pdfTeX's Arabic packages draw
// it: glyphs in reading order, the pen moving left by positive TJ offsets, spaces left out so
// that a word gap is only a larger offset. The font file is embedded whole.
#pragma once

#include <fmt/format.h>
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace kiln_test {

struct ShapedLine {
    std::string text; // logical order, UTF-8
    float y = 700;
    float size = 14;
    bool marks_apart = false;
    bool leftward = false; // glyphs in reading order, moving left
    // Every glyph placed on its own at its shaped position (marks raised or lowered), word
    // spaces left out, as XeTeX's driver draws Arabic with mark positioning.
    bool glyph_by_glyph = false;
    // Justified as XeTeX sets it when > 0: drawn in visual order without space glyphs, each word
    // gap a TJ offset of this many thousandths of the size.
    float word_gap = 0;
    // With `word_gap`: the drawn glyph (counted from 0, spaces left out) from which the rest of
    // the line is a second TJ placed where the first one left off; 0 keeps one TJ.
    size_t second_tj_from = 0;
};

inline const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace shaped_detail {

struct Glyph {
    uint32_t gid = 0;
    float x = 0;       // pen position plus offset, in text space units of 1/1000 em
    float y = 0;       // vertical offset, thousandths of an em
    float advance = 0; // thousandths of an em
    bool mark = false;
    bool rtl_run = false; // the glyph belongs to a right-to-left run
    std::string text;     // the characters this glyph stands for
};

// The UTF-8 text of the logical range [from, to) of a UTF-16 string.
inline std::string utf8_range(const icu::UnicodeString& u, int32_t from, int32_t to) {
    std::string out;
    u.tempSubStringBetween(from, to).toUTF8String(out);
    return out;
}

} // namespace shaped_detail

// The PDF bytes of one 612 × 792 page holding the lines, right-aligned at x 560.
inline std::string shaped_page_pdf(const std::vector<ShapedLine>& lines,
                                   const std::string& font_path = kDejaVuSans) {
    using shaped_detail::Glyph;
    const std::vector<uint8_t> font_bytes = read_file(font_path);
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(font_bytes.data()),
                       unsigned(font_bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    const float upem = float(hb_face_get_upem(face));

    std::map<uint32_t, std::string> to_unicode;
    std::map<uint32_t, float> widths;
    std::string content;
    for (const ShapedLine& line : lines) {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(line.text);
        UErrorCode status = U_ZERO_ERROR;
        UBiDi* bidi = ubidi_open();
        ubidi_setPara(bidi, u.getBuffer(), u.length(), UBIDI_RTL, nullptr, &status);
        const int32_t runs = ubidi_countRuns(bidi, &status);
        std::vector<Glyph> glyphs;
        float pen = 0;
        for (int32_t r = 0; r < runs; ++r) {
            int32_t start = 0, length = 0;
            const UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &length);
            const std::string run = shaped_detail::utf8_range(u, start, start + length);
            hb_buffer_t* buf = hb_buffer_create();
            hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
            hb_buffer_add_utf8(buf, run.data(), int(run.size()), 0, int(run.size()));
            hb_buffer_guess_segment_properties(buf);
            hb_buffer_set_direction(buf, dir == UBIDI_RTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_shape(font, buf, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
            for (unsigned i = 0; i < n; ++i) {
                // The glyph's characters: from its cluster to the next larger cluster value.
                size_t end = run.size();
                for (unsigned j = 0; j < n; ++j)
                    if (info[j].cluster > info[i].cluster && info[j].cluster < end)
                        end = info[j].cluster;
                Glyph g;
                g.gid = info[i].codepoint;
                g.text = run.substr(info[i].cluster, end - info[i].cluster);
                g.mark = hb_ot_layout_get_glyph_class(face, g.gid) == HB_OT_LAYOUT_GLYPH_CLASS_MARK;
                g.advance = float(pos[i].x_advance) * 1000.0f / upem;
                g.x = pen + float(pos[i].x_offset) * 1000.0f / upem;
                g.y = float(pos[i].y_offset) * 1000.0f / upem;
                g.rtl_run = dir == UBIDI_RTL;
                pen += g.advance;
                glyphs.push_back(g);
            }
            hb_buffer_destroy(buf);
        }
        ubidi_close(bidi);

        if (line.word_gap > 0 && !line.leftward) {
            // Spaces out, the glyphs after each gap moved to close it up to the gap's width.
            float shift = 0;
            std::vector<Glyph> kept;
            for (const Glyph& g : glyphs) {
                if (g.text == " ") {
                    shift += line.word_gap - g.advance;
                    continue;
                }
                Glyph moved = g;
                moved.x += shift;
                kept.push_back(moved);
            }
            glyphs = std::move(kept);
            pen += shift;
        }
        const float size = line.size;
        const float left = 560.0f - pen * size / 1000.0f;
        if (line.glyph_by_glyph) {
            for (const Glyph& g : glyphs) {
                if (g.text == " ") continue;
                widths.emplace(g.gid,
                               g.mark ? 0.0f
                                      : std::round(float(hb_font_get_glyph_h_advance(font, g.gid)) *
                                                   1000.0f / upem));
                to_unicode.emplace(g.gid, g.text);
                content +=
                    fmt::format("BT /F1 {} Tf 1 0 0 1 {:.3f} {:.3f} Tm <{:04X}> Tj ET\n", size,
                                left + g.x * size / 1000.0f, line.y + g.y * size / 1000.0f, g.gid);
            }
            continue;
        }
        // The drawing order: visual, left to right; or, leftward, the reading order of the line
        // (right-to-left runs glyph by glyph from the right, left-to-right runs from their left
        // end, the runs themselves from the right) without its space glyphs.
        std::vector<Glyph> drawn;
        if (!line.leftward) {
            drawn = glyphs;
        } else {
            for (size_t end = glyphs.size(); end > 0;) {
                size_t begin = end - 1;
                while (begin > 0 && glyphs[begin - 1].rtl_run == glyphs[end - 1].rtl_run) --begin;
                if (glyphs[begin].rtl_run)
                    for (size_t k = end; k-- > begin;) drawn.push_back(glyphs[k]);
                else
                    drawn.insert(drawn.end(), glyphs.begin() + std::ptrdiff_t(begin),
                                 glyphs.begin() + std::ptrdiff_t(end));
                end = begin;
            }
            std::erase_if(drawn, [](const Glyph& g) { return g.text == " "; });
        }
        // Letters in one TJ: every glyph placed by adjustments from where the previous one left
        // the pen, its /W width being its own advance (marks 0). A leftward line starts at its
        // first glyph, as TeX places it.
        std::string tj;
        float at = 0; // where the text pen stands, thousandths
        float start = left;
        if (line.leftward && !drawn.empty()) {
            at = drawn.front().x;
            start = left + at * size / 1000.0f;
        }
        size_t drawn_count = 0;
        for (const Glyph& g : drawn) {
            if (line.marks_apart && g.mark) continue;
            if (line.second_tj_from > 0 && drawn_count++ == line.second_tj_from) {
                content += fmt::format("BT /F1 {} Tf 1 0 0 1 {:.3f} {:.3f} Tm [{}] TJ ET\n", size,
                                       start, line.y, tj);
                tj.clear();
                start = left + g.x * size / 1000.0f;
                at = g.x;
            }
            const float w =
                g.mark
                    ? 0.0f
                    : std::round(float(hb_font_get_glyph_h_advance(font, g.gid)) * 1000.0f / upem);
            widths.emplace(g.gid, w);
            to_unicode.emplace(g.gid, g.text);
            const float move = g.x - at;
            if (std::fabs(move) > 0.01f) tj += fmt::format(" {:.2f} ", -move);
            tj += fmt::format("<{:04X}>", g.gid);
            at = g.x + widths[g.gid];
        }
        content += fmt::format("BT /F1 {} Tf 1 0 0 1 {:.3f} {:.3f} Tm [{}] TJ ET\n", size, start,
                               line.y, tj);
        if (line.marks_apart)
            for (const Glyph& g : glyphs) {
                if (!g.mark) continue;
                widths.emplace(g.gid, 0.0f);
                to_unicode.emplace(g.gid, g.text);
                content += fmt::format("BT /F1 {} Tf 1 0 0 1 {:.3f} {:.3f} Tm <{:04X}> Tj ET\n",
                                       size, left + g.x * size / 1000.0f, line.y, g.gid);
            }
    }
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);

    std::string w_array;
    for (const auto& [gid, w] : widths) w_array += fmt::format("{} [{}] ", gid, w);
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    // bfchar sections hold at most 100 entries.
    std::vector<std::pair<uint32_t, std::string>> entries(to_unicode.begin(), to_unicode.end());
    for (size_t i = 0; i < entries.size(); i += 100) {
        const size_t n = std::min<size_t>(100, entries.size() - i);
        cmap += fmt::format("{} beginbfchar\n", n);
        for (size_t k = i; k < i + n; ++k) {
            std::string hex;
            const icu::UnicodeString t = icu::UnicodeString::fromUTF8(entries[k].second);
            for (int32_t j = 0; j < t.length(); ++j)
                hex += fmt::format("{:04X}", unsigned(t.charAt(j)));
            cmap += fmt::format("<{:04X}> <{}>\n", entries[k].first, hex);
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";

    PdfBuilder b;
    add_simple_pages(b, 1,
                     "/MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                     "/Contents 4 0 R");
    b.flate_stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>");
    b.object(
        6, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                       "/FontDescriptor 8 0 R /CIDToGIDMap /Identity /DW 0 /W [{}] >>",
                       w_array));
    b.flate_stream(7, "", cmap);
    b.object(8, "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 "
                "/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 "
                "/CapHeight 729 /StemV 80 /FontFile2 9 0 R >>");
    const std::string bytes(font_bytes.begin(), font_bytes.end());
    b.flate_stream(9, fmt::format("/Length1 {}", bytes.size()), bytes);
    b.finish_classic();
    return b.str();
}

} // namespace kiln_test
