// Text in the renderer: the text operators, text advance, glyphs from embedded TrueType, CFF,
// Type 1 and CID programs, installed-font fallback, Type 3 glyph procedures, and pages compared
// with pdftoppm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

#include "fonts/cff_encoding.hpp"
#include "fonts/cmap.hpp"
#include "fonts/font_fixture.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/sfnt_face.hpp"
#include "log.hpp"
#include "rendering/fallback_fonts.hpp"
#include "rendering/text_rasterizer.hpp"
#include "support/raster_compare.hpp"
#include "support/render_fixture.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::kWhite;
using kiln_test::Px;

const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const std::string kUrwOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

std::string read_text_file(const std::string& path) {
    auto bytes = kiln_test::read_font_file(path);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

// A page whose /Font resources and further objects (from 10 on, streams given as (dict, data))
// are given.
struct PdfObject {
    PdfObject(std::string b) : body(std::move(b)) {}
    PdfObject(std::string dict, std::string bytes)
        : body(std::move(dict)), data(std::move(bytes)) {}
    std::string body;                // an object's text, or a stream's dictionary entries
    std::optional<std::string> data; // a stream's data
};

std::string text_pdf(std::string_view content, std::string_view font_resources,
                     const std::vector<PdfObject>& objects = {}, int width = 200, int height = 60) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << "
                            "/Font << {} >> >> /Contents 4 0 R >>",
                            width, height, font_resources));
    b.stream(4, "", content);
    for (size_t i = 0; i < objects.size(); ++i) {
        const uint32_t num = uint32_t(10 + i);
        if (objects[i].data)
            b.stream(num, objects[i].body, *objects[i].data);
        else
            b.object(num, objects[i].body);
    }
    b.finish_classic();
    return b.str();
}

struct Page : kiln_test::RawPage {
    // Pixels that are not white within x0 <= x < x1 (all rows).
    size_t ink(uint32_t x0 = 0, uint32_t x1 = UINT32_MAX) const {
        size_t n = 0;
        x1 = std::min(x1, raw.width);
        for (uint32_t y = 0; y < raw.height; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                const size_t i = (size_t(y) * raw.width + x) * 4;
                n += !(raw.data[i] == 255 && raw.data[i + 1] == 255 && raw.data[i + 2] == 255);
            }
        return n;
    }
    // The leftmost and rightmost inked columns.
    std::optional<std::pair<uint32_t, uint32_t>> ink_columns() const {
        std::optional<std::pair<uint32_t, uint32_t>> r;
        for (uint32_t x = 0; x < raw.width; ++x)
            if (ink(x, x + 1)) {
                if (!r) r = std::pair{x, x};
                r->second = x;
            }
        return r;
    }
    size_t count_rgb(uint8_t r, uint8_t g, uint8_t b) const {
        size_t n = 0;
        for (size_t i = 0; i < raw.data.size(); i += 4)
            n += raw.data[i] == r && raw.data[i + 1] == g && raw.data[i + 2] == b;
        return n;
    }
};

Page draw_pdf(const std::string& pdf, float scale = 1.0f) {
    auto doc = kiln_test::open_pdf(pdf);
    RenderOptions o;
    o.scale = scale;
    return Page{{kiln_test::render_raw(*doc, o)}};
}

constexpr std::string_view kHelvetica = "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                        "/Encoding /WinAnsiEncoding >>";

// ---- Advance of text that is not drawn -------------------------------------------------------

FontInfo simple_font(std::vector<float> widths, int32_t first_char) {
    FontInfo f;
    f.subtype = "TrueType";
    f.widths = std::move(widths);
    f.first_char = first_char;
    f.last_char = first_char + int32_t(f.widths->size()) - 1;
    return f;
}

TEST(TextAdvance, StringsAndArraysFollowTheTextState) {
    const FontInfo ab = simple_font({500, 600}, 'A');
    FontInfo spaced = simple_font({250}, ' ');
    FontInfo vertical;
    vertical.subtype = "Type0";
    vertical.encoding = fonts::FontEncoding::identity();

    auto state = [](float size, float tc, float tw, float tz, bool vert = false) {
        GraphicsState s;
        s.font_size = size;
        s.char_spacing = tc;
        s.word_spacing = tw;
        s.horizontal_scaling = tz;
        s.font_vertical = vert;
        return s;
    };
    auto bytes = [](std::string_view s) { return std::span(as_bytes(s)); };

    // Without a font each byte is 0.6 em.
    EXPECT_FLOAT_EQ(string_advance(bytes("Hello"), state(10, 0, 0, 100), nullptr), 30.0f);
    EXPECT_FLOAT_EQ(string_advance(bytes(""), state(10, 0, 0, 100), &ab), 0.0f);
    // A space with Tw 2 at Tz 50: (250 × 10 / 1000 + 1) × 0.5 + 2 × 0.5.
    EXPECT_FLOAT_EQ(string_advance(bytes(" "), state(10, 1, 2, 50), &spaced), 1.75f + 1.0f);
    // Vertical writing without /W2 or /DW2: each two-byte code goes down by the size, plus Tc.
    EXPECT_FLOAT_EQ(
        string_advance(bytes(std::string_view("\0A\0B", 4)), state(10, 1, 0, 50, true), &vertical),
        2 * (-10.0f + 1.0f));

    // [(A) 120 (B)] at size 10: the number does not scale with Tz.
    FontTable table{{"F1", std::make_shared<const FontInfo>(ab)}};
    std::vector<content::TextArrayElement> tj{content::TextArrayElement::make_text({'A'}),
                                              content::TextArrayElement::make_offset(120),
                                              content::TextArrayElement::make_text({'B'})};
    GraphicsState s = state(10, 0, 0, 100);
    s.font_name = "F1";
    EXPECT_FLOAT_EQ(tj_array_advance(tj, s, table), 5.0f + 6.0f - 1.2f);
    s.horizontal_scaling = 50;
    EXPECT_FLOAT_EQ(tj_array_advance(tj, s, table), (5.0f + 6.0f) / 2 - 1.2f);
}

TEST(TextAdvance, CharacterCodesFollowTheFontsCodeWidth) {
    struct Case {
        const char* cmap;
        std::string bytes;
        std::vector<uint16_t> codes;
    };
    const std::vector<Case> cases = {
        {"Identity-H", std::string("\x00\x41\x00", 3), {0x0041, 0x00}},
        {"90ms-RKSJ-H", "\x82\xA0\x41", {0x82A0, 0x41}},
        {"UniGB-UCS2-H", "\x4E\x2D", {0x4E2D}},
        {"GBK-EUC-H", "\xD6\xD0", {0xD6D0}},
        {"OneByteIdentityH", "\x01\x02", {0x01, 0x02}},
        {"WinAnsiEncoding", "\x01\x02", {0x01, 0x02}},
    };
    for (const auto& c : cases) {
        FontInfo f;
        f.subtype = "Type0";
        f.encoding = fonts::FontEncoding::standard(c.cmap);
        EXPECT_EQ(CharCodeIter::make(as_bytes(c.bytes), &f).collect(), c.codes) << c.cmap;
    }
    FontInfo simple;
    simple.subtype = "Type1";
    EXPECT_EQ(CharCodeIter::make(as_bytes(std::string_view("\x82\xA0")), &simple).collect(),
              (std::vector<uint16_t>{0x82, 0xA0}));
}

TEST(TextAdvance, ShownTextIsDecodedAndNormalised) {
    // Ligatures are spelt out, control characters other than tab, LF and CR dropped.
    EXPECT_EQ(normalize_shown_text("\xEF\xAC\x81x\x01\ty"), "fix\ty");
    EXPECT_EQ(normalize_shown_text("\xEF\xAC\x83"), "ffi");
    // Without a font the bytes are Latin-1.
    EXPECT_EQ(decode_shown_text(as_bytes(std::string_view("\xE9")), nullptr), "\xC3\xA9");
    EXPECT_EQ(fallback_text_for_code(0xD800), char32_t(0xFFFD));
    EXPECT_EQ(fallback_text_for_code(0x41), U'A');
}

// ---- Fallback font selection -------------------------------------------------------------

// A ToUnicode entry that maps one code to ten thousand characters: the text the renderer
// shapes for a string of a thousand such codes stays a few characters per code.
TEST(TextAdvance, DecodedTextOfALongMappingIsBounded) {
    std::string book;
    for (int i = 0; i < 10000; ++i) book += "0042";
    kiln_test::FontFixture f;
    f.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Probe /ToUnicode 11 0 R >>");
    f.stream(11, "", kiln_test::tounicode_cmap("<41> <" + book + ">\n"));
    const FontInfo font = f.font();
    const std::string text = decode_shown_text(as_bytes(std::string(1000, 'A')), &font);
    EXPECT_EQ(text, std::string(1000 * fonts::kMaxCodeChars, 'B'));
}

TEST(FallbackFonts, CandidateFamiliesForPdfFontNames) {
    using V = std::vector<std::string>;
    const V sans_tail{"Arial",       "Helvetica", "Liberation Sans",
                      "DejaVu Sans", "Noto Sans", "FreeSans"};
    const V serif_tail{"Times New Roman", "Liberation Serif", "DejaVu Serif"};
    const V cjk_tail{"Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Micro Hei",
                     "Droid Sans Fallback"};
    auto join = [](std::initializer_list<V> parts) {
        V out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };

    auto q = fallback_candidates("ABCDEF+Palatino-Bold");
    EXPECT_EQ(q.candidates,
              join({{"P052", "Palatino-Bold", "Palatino Linotype", "TeX Gyre Pagella"},
                    serif_tail,
                    sans_tail}));
    EXPECT_EQ(q.weight, 700);
    EXPECT_FALSE(q.italic);

    q = fallback_candidates("Helvetica-Oblique");
    EXPECT_EQ(q.candidates, join({{"Helvetica-Oblique"}, sans_tail}));
    EXPECT_TRUE(q.italic);

    EXPECT_EQ(fallback_candidates("SimSun").candidates, join({{"SimSun"}, cjk_tail, sans_tail}));
    EXPECT_EQ(fallback_candidates("\xE5\xAE\x8B\xE4\xBD\x93").candidates,
              join({{"SimSun"}, cjk_tail, sans_tail}));
    EXPECT_TRUE(fallback_candidates("F1").cjk);
    EXPECT_FALSE(fallback_candidates("F10").cjk);
    EXPECT_EQ(fallback_candidates("TimesNewRomanPSMT").candidates,
              join({{"TimesNewRomanPSMT"}, serif_tail, sans_tail}));
    EXPECT_EQ(fallback_candidates("CMSS10").candidates,
              join({{"CMSS10", "Latin Modern Roman", "Computer Modern"}, sans_tail}));
    EXPECT_EQ(fallback_candidates("Courier").candidates, join({{"Courier"}, sans_tail}));
}

TEST(FallbackFonts, InstalledFacesAreFoundByNameAndAlias) {
    const FontDb db = FontDatabase::system();
    auto family_of = [&](std::string_view name) {
        auto face = select_fallback_font(db, name);
        return face ? db->family(face->id) : std::string("none");
    };
    // The base-14 names reach metric-compatible installed families.
    EXPECT_EQ(family_of("Courier"), "nimbus mono ps");
    EXPECT_EQ(family_of("Helvetica"), "nimbus sans");
    EXPECT_EQ(family_of("Times-Roman"), "nimbus roman");
    EXPECT_EQ(family_of("TimesNewRomanPS-BoldMT"), "liberation serif");
    EXPECT_EQ(family_of("ArialMT"), "liberation sans");
    auto bold = select_fallback_font(db, "Arial,Bold");
    ASSERT_TRUE(bold);
    auto face = load_system_face(bold->id, bold->bytes, bold->index);
    ASSERT_TRUE(face);
    EXPECT_GT(face->unicode_glyph(U'A'), 0u);
    // The same face is parsed once and shared.
    EXPECT_EQ(face, load_system_face(bold->id, bold->bytes, bold->index));
}

TEST(FallbackFonts, AFaceFileThatVanishedIsSkipped) {
    if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << "Liberation fonts not installed";
    kiln_test::TempDir dir;
    const std::string copy = dir.file("gone.ttf");
    std::filesystem::copy_file(kLiberation, copy);
    const FontDb db = FontDatabase::from_files({copy});
    auto id = db->query({QueryFamily::named("Liberation Sans")}, 400, false);
    ASSERT_TRUE(id);
    std::filesystem::remove(copy);
    EXPECT_FALSE(system_face_bytes(*id, db));
    EXPECT_FALSE(select_fallback_font(db, "Liberation Sans"));
    // A failed read is not kept: the file put back is read.
    std::filesystem::copy_file(kLiberation, copy);
    EXPECT_TRUE(system_face_bytes(*id, db));
}

TEST(FallbackFonts, ListedFacesAreReadWhenFirstAskedFor) {
    // A database over a listing asks for it once, at the first question, and answers as one
    // made from the same faces.
    auto faces = [] {
        std::vector<FontDatabase::Face> f(3);
        f[0] = {{"alpha sans"}, "/fonts/a.ttf", 0, 400, false};
        f[1] = {{"alpha sans"}, "/fonts/a-bold.ttf", 0, 700, false};
        f[2] = {{"beta serif", "beta"}, "/fonts/b.ttc", 2, 400, true};
        return f;
    };
    int listed = 0;
    const FontDatabase lazy(std::function<std::vector<FontDatabase::Face>()>([&] {
                                ++listed;
                                return faces();
                            }),
                            false);
    const FontDatabase eager(faces(), false);
    EXPECT_EQ(listed, 0);
    struct Ask {
        const char* name;
        uint16_t weight;
        bool italic;
    };
    for (const Ask& ask :
         {Ask{"Alpha Sans", 700, false}, Ask{"beta", 400, true}, Ask{"Gamma", 400, false}}) {
        const auto& [name, weight, italic] = ask;
        const auto a = lazy.query({QueryFamily::named(name)}, weight, italic);
        const auto b = eager.query({QueryFamily::named(name)}, weight, italic);
        ASSERT_EQ(bool(a), bool(b)) << name;
        if (!a) continue;
        EXPECT_EQ(lazy.source(*a)->path, eager.source(*b)->path) << name;
        EXPECT_EQ(lazy.source(*a)->index, eager.source(*b)->index) << name;
        EXPECT_EQ(lazy.family(*a), eager.family(*b)) << name;
    }
    EXPECT_EQ(listed, 1);
    // Face ids stay apart from every other database's.
    EXPECT_NE(lazy.serial(), eager.serial());
}

// The installed faces chosen for characters draw each one they are chosen for. A face may list
// characters in its character set that it maps to empty glyphs (NanumSquare so lists Han
// ideographs); as the face listing the fewest characters in all it was taken for them, and
// drew nothing.
TEST(FallbackFonts, InstalledFacesChosenForCharactersDrawThem) {
    const fonts::Libfreetype* ft = fonts::libfreetype();
    if (!ft) GTEST_SKIP() << "FreeType not available";
    for (const std::u32string text :
         {U"\u65E5\u672C\u8A9E", U"\uD55C\uAD6D \u6F22\u5B57", U"\u0645\u0631\u062D\u0628\u0627",
          U"\u0928\u092E\u0938\u094D\u0924\u0947"}) {
        for (const CoveringFace& face :
             system_faces_covering(std::vector<char32_t>(text.begin(), text.end()), 4)) {
            // The bytes handed back are the face's own.
            const auto bytes = face_file_bytes(face.path, face.index);
            ASSERT_TRUE(bytes) << face.path;
            ASSERT_TRUE(face.bytes) << face.path;
            EXPECT_TRUE(*face.bytes == *bytes) << face.path;
            auto sfnt = fonts::SfntFace::open(*bytes);
            ASSERT_TRUE(sfnt) << face.path;
            FT_Face f = sfnt->face();
            for (const char32_t c : face.chars) {
                if (c == U' ') continue;
                const FT_UInt glyph = ft->FT_Get_Char_Index(f, FT_ULong(c));
                ASSERT_EQ(ft->FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
                EXPECT_GT(f->glyph->outline.n_contours, 0)
                    << face.path << " U+" << std::hex << uint32_t(c);
            }
        }
    }
}

// ---- Text operators --------------------------------------------------------------------------

TEST(RenderTextOperators, ShowingNeedsATextObjectAndMovesTheTextMatrix) {
    // Outside BT ... ET nothing draws.
    EXPECT_EQ(draw_pdf(text_pdf("/F1 30 Tf 10 10 Td (H) Tj", kHelvetica)).ink(), 0u);
    // After an invisible string (mode 3) the next one starts where it would have.
    const Page shown = draw_pdf(text_pdf("BT /F1 30 Tf 10 10 Td (HH) Tj ET", kHelvetica));
    const Page hidden =
        draw_pdf(text_pdf("BT /F1 30 Tf 10 10 Td 3 Tr (H) Tj 0 Tr (H) Tj ET", kHelvetica));
    const auto a = shown.ink_columns(), b = hidden.ink_columns();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->second, b->second);
    EXPECT_GT(b->first, a->first + 15); // the first H is missing
    // A TJ adjustment of -1000 at size 10 moves by 10 units, whatever Tz says.
    const Page plain = draw_pdf(text_pdf("BT /F1 10 Tf 10 10 Td [(I)] TJ ET", kHelvetica));
    const Page moved =
        draw_pdf(text_pdf("BT /F1 10 Tf 50 Tz 10 10 Td [-1000 (I)] TJ ET", kHelvetica));
    ASSERT_TRUE(plain.ink_columns() && moved.ink_columns());
    EXPECT_NEAR(double(moved.ink_columns()->first) - plain.ink_columns()->first, 10.0, 1.0);
    // TD sets the leading that T* uses: the second line is 12 units lower.
    const Page lines =
        draw_pdf(text_pdf("BT /F1 10 Tf 10 40 Td (I) Tj 0 -12 TD T* (I) Tj ET", kHelvetica));
    EXPECT_NE(lines.at(11, 16 + 2), kWhite); // 40 - 24 = 16 is the baseline of the second line
    EXPECT_EQ(lines.at(11, 28 + 2), kWhite); // nothing on the line TD alone would give
}

TEST(RenderTextOperators, ClipModesCollectGlyphsUntilTheStateIsRestored) {
    // Mode 7 paints nothing; after ET the glyph is the clip of a later fill.
    const Page clipped = draw_pdf(
        text_pdf("q BT /F1 40 Tf 10 10 Td 7 Tr (H) Tj ET 1 0 0 rg 0 0 200 60 re f Q", kHelvetica));
    const size_t red = clipped.count_rgb(255, 0, 0);
    EXPECT_GT(red, 100u);
    EXPECT_LT(red, 1000u); // an H of 40 units, not the page
    EXPECT_EQ(clipped.at(150, 50), kWhite);
    // The clip ends with the Q around it.
    const Page restored = draw_pdf(
        text_pdf("q BT /F1 40 Tf 10 10 Td 7 Tr (H) Tj ET Q 1 0 0 rg 0 0 200 60 re f", kHelvetica));
    EXPECT_EQ(restored.count_rgb(255, 0, 0), 200u * 60u);
    // Mode 7 with no glyph shown leaves the clip alone.
    const Page empty = draw_pdf(
        text_pdf("BT /F1 40 Tf 10 10 Td 7 Tr () Tj ET 1 0 0 rg 0 0 200 60 re f", kHelvetica));
    EXPECT_EQ(empty.count_rgb(255, 0, 0), 200u * 60u);
    // Stroke modes draw filled glyphs in the fill colour; a blend mode does not change them.
    const Page stroked =
        draw_pdf(text_pdf("BT /F1 40 Tf 10 10 Td 0 0 1 rg 1 0 0 RG 1 Tr (H) Tj ET", kHelvetica));
    EXPECT_GT(stroked.count_rgb(0, 0, 255), 50u);
    EXPECT_EQ(stroked.count_rgb(255, 0, 0), 0u);
}

TEST(RenderTextOperators, StringsWithoutFontsFallBack) {
    // No Tf at all: the text is drawn with an installed face for Helvetica.
    EXPECT_GT(draw_pdf(text_pdf("BT 10 10 Td (Hello) Tj ET", kHelvetica)).ink(), 50u);
    // A font name that is not in the resources looks up a system face by that name.
    EXPECT_GT(draw_pdf(text_pdf("BT /Missing 20 Tf 10 10 Td (Hello) Tj ET", kHelvetica)).ink(),
              50u);
}

// ---- Embedded programs and installed fonts against pdftoppm ------------------------------

// Our page beside pdftoppm's at 72 dpi.
double psnr_vs_pdftoppm(const std::string& pdf) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("page.pdf");
    kiln_test::write_file(path, pdf);
    auto ref = kiln_test::pdftoppm_render(path, 1, 72, dir);
    if (!ref) return -1;
    const Page ours = draw_pdf(pdf);
    const auto rgb =
        kiln_test::rgb_over_white(ours.raw.data.data(), ours.raw.width, ours.raw.height);
    return kiln_test::psnr(rgb, *ref);
}

constexpr std::string_view kSample = "BT /F1 24 Tf 6 20 Td (Hamburgefonstiv 0123) Tj ET";

std::string font_descriptor(std::string_view name, std::string_view file_key) {
    return fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 32 /FontBBox [-200 -300 "
                       "1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 "
                       "/StemV 80 /{} 11 0 R >>",
                       name, file_key);
}

std::string widths_of(const std::string& font_path, char first, char last) {
    // Advance widths scaled to 1000 units, read with the glyph face itself.
    auto bytes = kiln_test::read_font_file(font_path);
    auto face = GlyphFace::open(make_shared_bytes(Bytes(bytes->begin(), bytes->end())), 0);
    std::string out = "[";
    for (char c = first; c <= last; ++c) {
        const uint32_t g = (*face)->unicode_glyph(char32_t(uint8_t(c)));
        out += fmt::format(" {}",
                           std::lround(*(*face)->h_advance(g) * 1000.0 / (*face)->units_per_em()));
    }
    return out + " ]";
}

TEST(EmbeddedFonts, AType1ProgramShapesEachGlyphWithItsOwnAdvance) {
    // Without the shaper each character takes its nominal glyph and that glyph's advance; the
    // advances are kept per glyph, so repeated glyphs, later runs and a missing character (glyph
    // 0) must still get each glyph's own width.
    if (!std::filesystem::exists(kUrwType1)) GTEST_SKIP() << kUrwType1 << " not installed";
    auto bytes = kiln_test::read_font_file(kUrwType1);
    auto face = GlyphFace::open(make_shared_bytes(Bytes(bytes->begin(), bytes->end())), 0);
    ASSERT_TRUE(face);
    ASSERT_FALSE((*face)->is_sfnt());
    for (std::string_view run : {"WiWi iW", "mil\u4e00W", "WiWi iW"}) {
        const auto glyphs = (*face)->shape(run, false);
        ASSERT_FALSE(glyphs.empty());
        for (const ShapedGlyph& g : glyphs)
            EXPECT_EQ(g.x_advance, (*face)->h_advance(g.glyph).value_or(0))
                << run << " glyph " << g.glyph;
    }
    const auto wi = (*face)->shape("Wi", false);
    ASSERT_EQ(wi.size(), 2u);
    EXPECT_GT(wi[0].x_advance, 2 * wi[1].x_advance);
}

TEST(EmbeddedFonts, ProgramsOfEachKindMatchPdftoppm) {
    for (const auto& p : {kUrwType1, kUrwOtf, kLiberation})
        if (!std::filesystem::exists(p)) GTEST_SKIP() << p << " not installed";
    const std::string widths = widths_of(kLiberation, ' ', '~');
    const std::string urw_widths = widths_of(kUrwOtf, ' ', '~');
    const std::string ttf = read_text_file(kLiberation);
    auto otf = kiln_test::read_font_file(kUrwOtf);
    const auto cff_table = fonts::find_cff_table(*otf);
    ASSERT_TRUE(cff_table);
    const std::string cff(cff_table->begin(), cff_table->end());
    const std::string t1 = read_text_file(kUrwType1);
    // The sample's glyph ids in Liberation Sans, as the CIDs of an Identity-H font.
    std::string cids, cid_widths = "[";
    {
        auto face = GlyphFace::open(make_shared_bytes(Bytes(ttf.begin(), ttf.end())), 0);
        ASSERT_TRUE(face);
        for (char c : std::string_view("Hamburgefonstiv 0123")) {
            const uint32_t g = (*face)->unicode_glyph(char32_t(c));
            cids += fmt::format("{:04X}", g);
            cid_widths +=
                fmt::format(" {} [{}]", g,
                            std::lround(*(*face)->h_advance(g) * 1000.0 / (*face)->units_per_em()));
        }
        cid_widths += " ]";
    }

    struct Case {
        const char* what;
        std::string font;
        std::vector<PdfObject> objects;
        std::string content = std::string(kSample);
    };
    const std::vector<Case> cases = {
        {"TrueType",
         "/F1 12 0 R",
         {{font_descriptor("LiberationSans", "FontFile2")},
          {"/Length1 " + std::to_string(ttf.size()), ttf},
          {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar "
           "126 /Widths " +
           widths + " /Encoding /WinAnsiEncoding /FontDescriptor 10 0 R >>"}}},
        {"Type1C",
         "/F1 12 0 R",
         {{font_descriptor("NimbusSans-Regular", "FontFile3")},
          {"/Subtype /Type1C", cff},
          {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar "
           "126 /Widths " +
           urw_widths + " /Encoding /WinAnsiEncoding /FontDescriptor 10 0 R >>"}}},
        {"Type1",
         "/F1 12 0 R",
         {{font_descriptor("NimbusSans-Regular", "FontFile")},
          {"/Length1 " + std::to_string(t1.size()) + " /Length2 0 /Length3 0", t1},
          {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar "
           "126 /Widths " +
           urw_widths + " /Encoding /WinAnsiEncoding /FontDescriptor 10 0 R >>"}}},
        {"CIDFontType2",
         "/F1 12 0 R",
         {{font_descriptor("LiberationSans", "FontFile2")},
          {"/Length1 " + std::to_string(ttf.size()), ttf},
          {"<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans /Encoding /Identity-H "
           "/DescendantFonts [13 0 R] >>"},
          {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSans /CIDSystemInfo << "
           "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 10 0 R "
           "/W " +
           cid_widths + " /CIDToGIDMap /Identity >>"}},
         "BT /F1 24 Tf 6 20 Td <" + cids + "> Tj ET"},
        {"standard 14, not embedded", std::string(kHelvetica), {}},
    };
    for (const auto& c : cases) {
        const std::string pdf = text_pdf(c.content, c.font, c.objects, 300, 40);
        const Page page = draw_pdf(pdf);
        EXPECT_GT(page.ink(), 300u) << c.what;
        const double db = psnr_vs_pdftoppm(pdf);
        EXPECT_GT(db, 25.0) << c.what;
        std::printf("%s: %.2f dB against pdftoppm\n", c.what, db);
    }
}

// A composite TrueType font draws the glyphs its codes name, whatever text its ToUnicode map
// gives them: "files" set with the fi ligature comes out the same with no map, with the
// ligature's code read as "fi" (two characters for one code: shaped again, they became an f and
// an i, and each later glyph took the width of the code before), and with text that names other
// glyphs altogether. The program has no layout tables, as in the subsets producers embed.
TEST(EmbeddedFonts, CompositeTrueTypeGlyphsComeFromTheCodesNotTheirText) {
    if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << kLiberation << " not installed";
    kiln_test::Sfnt sfnt = kiln_test::Sfnt::read(*kiln_test::read_font_file(kLiberation));
    for (const char* tag : {"GSUB", "GPOS", "GDEF"}) sfnt.remove(tag);
    const kiln_test::FontData program = sfnt.write();
    const std::string ttf(program.begin(), program.end());
    auto face = GlyphFace::open(make_shared_bytes(Bytes(program)), 0);
    ASSERT_TRUE(face);
    std::vector<uint32_t> gids;
    for (char32_t c : std::u32string_view(U"\uFB01les")) gids.push_back((*face)->unicode_glyph(c));
    ASSERT_EQ(std::count(gids.begin(), gids.end(), 0u), 0);
    std::string cids, widths = "[";
    long advance = 0; // of the whole string, in thousandths of the size
    for (uint32_t g : gids) {
        const long w = std::lround(*(*face)->h_advance(g) * 1000.0 / (*face)->units_per_em());
        cids += fmt::format("{:04X}", g);
        widths += fmt::format(" {} [{}]", g, w);
        advance += w;
    }
    widths += " ]";

    // The page with a ToUnicode map of these (code, UTF-16BE hex) pairs, or none when empty.
    auto page_with = [&](const std::vector<std::pair<uint32_t, std::string>>& to_unicode) {
        std::vector<PdfObject> objects = {
            {font_descriptor("LiberationSans", "FontFile2")},
            {"/Length1 " + std::to_string(ttf.size()), ttf},
            {"<< /Type /Font /Subtype /Type0 /BaseFont /LiberationSans /Encoding /Identity-H "
             "/DescendantFonts [13 0 R]" +
             std::string(to_unicode.empty() ? "" : " /ToUnicode 14 0 R") + " >>"},
            {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /LiberationSans /CIDSystemInfo << "
             "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 10 0 R /W " +
             widths + " /CIDToGIDMap /Identity >>"}};
        if (!to_unicode.empty()) {
            std::string cmap = fmt::format("/CIDInit /ProcSet findresource begin 12 dict begin "
                                           "begincmap /CMapName /Test-UCS def /CMapType 2 def 1 "
                                           "begincodespacerange <0000> <FFFF> endcodespacerange "
                                           "{} beginbfchar\n",
                                           to_unicode.size());
            for (const auto& [code, text] : to_unicode)
                cmap += fmt::format("<{:04X}> <{}>\n", code, text);
            cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
            objects.push_back({"", cmap});
        }
        return draw_pdf(
            text_pdf("BT /F1 24 Tf 6 12 Td <" + cids + "> Tj ET", "/F1 12 0 R", objects, 120, 40));
    };

    const Page plain = page_with({});
    EXPECT_GT(plain.ink(), 150u);
    // The last glyph's ink ends within the string's advance (drawn from x 6 at size 24).
    const auto columns = plain.ink_columns();
    ASSERT_TRUE(columns);
    EXPECT_LE(columns->second, 6 + advance * 24 / 1000);
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, std::string>> to_unicode;
    } cases[] = {
        {"the ligature read as two letters",
         {{gids[0], "00660069"}, {gids[1], "006C"}, {gids[2], "0065"}, {gids[3], "0073"}}},
        {"text of other glyphs",
         {{gids[0], "0078"}, {gids[1], "0078"}, {gids[2], "004D"}, {gids[3], "0057"}}},
    };
    for (const auto& c : cases) {
        const Page page = page_with(c.to_unicode);
        EXPECT_EQ(page.raw.data, plain.raw.data) << c.what;
    }
}

// All 202 characters of ZapfDingbats (the space included) in a font without a program, each
// in a cell of its own: drawn with URW's Dingbats face by code, every cell matches the same
// cell drawn by pdftoppm, or by mutool draw where pdftoppm leaves it empty (it draws nothing
// for 0x80 to 0x8D): no dingbat is missing and none is drawn as another.
TEST(StandardFonts, ZapfDingbatsWithoutProgramDrawsEveryDingbat) {
    if (!dingbats_face(FontDatabase::system())) GTEST_SKIP() << "URW Dingbats not installed";
    if (!kiln_test::have_tool("pdftoppm") || !kiln_test::have_tool("mutool"))
        GTEST_SKIP() << "pdftoppm or mutool not installed";
    std::vector<int> codes;
    for (int c = 0x20; c <= 0x7E; ++c) codes.push_back(c);
    for (int c = 0x80; c <= 0x8D; ++c) codes.push_back(c);
    for (int c = 0xA1; c <= 0xFE; ++c)
        if (c != 0xF0) codes.push_back(c);
    ASSERT_EQ(codes.size(), 202u);
    constexpr int kColumns = 16, kCell = 30;
    const int rows = int(codes.size() + kColumns - 1) / kColumns;
    const int width = kColumns * kCell, height = rows * kCell;
    std::string content = "BT /F1 20 Tf";
    for (size_t i = 0; i < codes.size(); ++i) {
        const int x = int(i % kColumns) * kCell + 4, y = height - int(i / kColumns + 1) * kCell + 8;
        content += fmt::format(" 1 0 0 1 {} {} Tm <{:02X}> Tj", x, y, codes[i]);
    }
    content += " ET";
    const std::string pdf =
        text_pdf(content, "/F1 << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>", {},
                 width, height);

    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "dingbats.pdf", pdf);
    const auto poppler = kiln_test::pdftoppm_render(dir / "dingbats.pdf", 1, 72, dir);
    const auto mupdf = kiln_test::mutool_render(dir / "dingbats.pdf", 1, 72, dir);
    ASSERT_TRUE(poppler && mupdf);
    const Page ours = draw_pdf(pdf);
    const auto rgb =
        kiln_test::rgb_over_white(ours.raw.data.data(), ours.raw.width, ours.raw.height);
    const auto cell = [&](const kiln_test::RgbImage& img, size_t i) {
        kiln_test::RgbImage out{kCell, kCell, std::vector<uint8_t>(kCell * kCell * 3)};
        const size_t x0 = (i % kColumns) * kCell, y0 = (i / kColumns) * kCell;
        for (size_t y = 0; y < kCell; ++y)
            for (size_t x = 0; x < kCell; ++x)
                for (size_t c = 0; c < 3; ++c)
                    out.rgb[(y * kCell + x) * 3 + c] =
                        y0 + y < img.height && x0 + x < img.width
                            ? img.rgb[((y0 + y) * img.width + x0 + x) * 3 + c]
                            : 255;
        return out;
    };
    const auto inked = [](const kiln_test::RgbImage& img) {
        return std::any_of(img.rgb.begin(), img.rgb.end(), [](uint8_t v) { return v < 128; });
    };
    double worst = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(fmt::format("code 0x{:02X}", codes[i]));
        const kiln_test::RgbImage mine = cell(rgb, i);
        kiln_test::RgbImage reference = cell(*poppler, i);
        if (!inked(reference)) reference = cell(*mupdf, i);
        EXPECT_EQ(inked(mine), codes[i] != 0x20);
        const double db = kiln_test::psnr(mine, reference);
        EXPECT_GT(db, 18.0);
        worst = std::min(worst, db);
    }
    std::printf("ZapfDingbats without a program: worst cell %.2f dB against pdftoppm and mutool\n",
                worst);
}

TEST(EmbeddedFonts, AProgramThatDoesNotParseFallsBackWithAWarning) {
    log::Capture logs;
    const std::string pdf = text_pdf(
        "BT /F1 24 Tf 6 10 Td (Hello) Tj ET", "/F1 12 0 R",
        {{font_descriptor("Broken", "FontFile2")},
         {"/Length1 16", "not a font at all"},
         {"<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 32 /LastChar 126 "
          "/Encoding /WinAnsiEncoding /FontDescriptor 10 0 R >>"}});
    EXPECT_GT(draw_pdf(pdf).ink(), 50u);
    EXPECT_TRUE(logs.count(log::Level::Warn, "Embedded font 'Broken' could not be read") > 0);
}

TEST(EmbeddedFonts, CjkTextWithoutEmbeddedFontUsesAnInstalledFace) {
    // 中文 in UCS-2 through a non-embedded SimSun.
    const std::string pdf = text_pdf(
        "BT /F1 30 Tf 10 15 Td <4E2D6587> Tj ET", "/F1 10 0 R",
        {{"<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /UniGB-UCS2-H "
          "/DescendantFonts [11 0 R] >>"},
         {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /SimSun /CIDSystemInfo << /Registry "
          "(Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor 12 0 R /DW 1000 >>"},
         {"<< /Type /FontDescriptor /FontName /SimSun /Flags 6 /FontBBox [0 -141 1000 859] "
          "/ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 859 /StemV 80 >>"}},
        100, 50);
    const Page page = draw_pdf(pdf);
    if (!cjk_fallback_face(FontDatabase::system())) GTEST_SKIP() << "no CJK font installed";
    // Two glyphs of 30 units side by side, each with ink.
    EXPECT_GT(page.ink(10, 40), 40u);
    EXPECT_GT(page.ink(40, 70), 40u);
}

// ---- Type 3 fonts ------------------------------------------------------------------------

// A Type 3 font whose glyph /a is a 1000 x 1000 square (procedure given), /b a second glyph.
std::vector<PdfObject> type3_font(std::string_view a_proc, std::string_view extra = "",
                                  std::string_view differences = "/Differences [97 /a /b]",
                                  std::string_view matrix = "[0.001 0 0 0.001 0 0]") {
    return {{fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix "
                         "{} /CharProcs << /a 11 0 R /b 12 0 R >> /Encoding << /Type /Encoding "
                         "{} >> /FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] {} >>",
                         matrix, differences, extra)},
            {"", std::string(a_proc)},
            {"", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}};
}

TEST(Type3Fonts, GlyphProceduresArePlacedAndColoured) {
    // d1: the procedure's own colour is ignored, the fill colour wins.
    const Page uncoloured =
        draw_pdf(text_pdf("BT /T3 10 Tf 0 0 1 rg 10 10 Td (a) Tj ET", "/T3 10 0 R",
                          type3_font("1000 0 0 0 1000 1000 d1 1 0 0 rg 0 0 1000 1000 re f")));
    EXPECT_EQ(uncoloured.count_rgb(0, 0, 255), 100u);
    EXPECT_EQ(uncoloured.count_rgb(255, 0, 0), 0u);
    // d0: its own colour.
    const Page coloured =
        draw_pdf(text_pdf("BT /T3 10 Tf 0 0 1 rg 10 10 Td (a) Tj ET", "/T3 10 0 R",
                          type3_font("1000 0 d0 1 0 0 rg 0 0 1000 1000 re f")));
    EXPECT_EQ(coloured.count_rgb(255, 0, 0), 100u);
    // Horizontal scaling 50 halves the distance to the second glyph, not the glyphs.
    const Page scaled = draw_pdf(text_pdf("BT /T3 10 Tf 50 Tz 10 10 Td (ab) Tj ET", "/T3 10 0 R",
                                          type3_font("1000 0 d0 0 0 1000 1000 re f")));
    EXPECT_EQ(scaled.count_rgb(0, 0, 0), 150u); // two 10 x 10 squares overlapping by half
    EXPECT_EQ(scaled.ink_columns(), (std::pair<uint32_t, uint32_t>{10, 24}));
    // Invisible text draws nothing, and a bad /FontMatrix falls back to the default.
    EXPECT_EQ(draw_pdf(text_pdf("BT /T3 10 Tf 3 Tr 10 10 Td (a) Tj ET", "/T3 10 0 R",
                                type3_font("1000 0 d0 0 0 1000 1000 re f")))
                  .ink(),
              0u);
    EXPECT_EQ(draw_pdf(text_pdf("BT /T3 10 Tf 10 10 Td (a) Tj ET", "/T3 10 0 R",
                                type3_font("1000 0 d0 0 0 1000 1000 re f", "",
                                           "/Differences [97 /a /b]", "[0.001 0 0 0.001 0]")))
                  .count_rgb(0, 0, 0),
              100u);
}

// Without text the page keeps its other marks, a clipping text mode still clips, and the text
// after a string left out starts where it would have.
TEST(RenderTextOperators, TextCanBeLeftOut) {
    auto without_text = [](const std::string& pdf) {
        auto doc = kiln_test::open_pdf(pdf);
        RenderOptions o;
        o.scale = 1.0f;
        o.render_text = false;
        return Page{{kiln_test::render_raw(*doc, o)}};
    };
    const Page plain = without_text(
        text_pdf("BT /F1 30 Tf 10 10 Td (HH) Tj ET 0 0 1 rg 150 10 20 20 re f", kHelvetica));
    EXPECT_EQ(plain.ink(0, 140), 0u);
    EXPECT_EQ(plain.count_rgb(0, 0, 255), 400u);
    const Page clipped = without_text(
        text_pdf("q BT /F1 40 Tf 10 10 Td 7 Tr (H) Tj ET 1 0 0 rg 0 0 200 60 re f Q", kHelvetica));
    EXPECT_GT(clipped.count_rgb(255, 0, 0), 100u);
    EXPECT_LT(clipped.count_rgb(255, 0, 0), 1000u);
    const Page type3 = without_text(text_pdf("BT /T3 10 Tf 10 10 Td (a) Tj ET", "/T3 10 0 R",
                                             type3_font("1000 0 d0 0 0 1000 1000 re f")));
    EXPECT_EQ(type3.ink(), 0u);
    // The same as drawn with text: the advance of the left-out string still moves the text
    // matrix, so a clip glyph after it sits where it would.
    const Page after = without_text(text_pdf(
        "q BT /F1 30 Tf 10 10 Td (HH) Tj 7 Tr (I) Tj ET 1 0 0 rg 0 0 200 60 re f Q", kHelvetica));
    const auto cols = after.ink_columns();
    ASSERT_TRUE(cols);
    EXPECT_GT(cols->first, 10u + 30u);
}

TEST(Type3Fonts, MissingProceduresDrawNothingButAdvance) {
    // No /Differences: nothing drawn; the Helvetica string after it is placed as if drawn.
    const std::string fonts = "/T3 10 0 R " + std::string(kHelvetica);
    const Page none = draw_pdf(text_pdf("BT /T3 10 Tf 10 10 Td (aa) Tj /F1 20 Tf (I) Tj ET", fonts,
                                        type3_font("1000 0 d0 0 0 1000 1000 re f", "", "")));
    ASSERT_TRUE(none.ink_columns());
    EXPECT_NEAR(double(none.ink_columns()->first), 30.0 + 1.5, 2.0);
    // Only the middle code of "cac" has a procedure: one square at x = 10 + 10.
    const Page middle = draw_pdf(text_pdf(
        "BT /T3 10 Tf 10 10 Td (cac) Tj ET", "/T3 10 0 R",
        type3_font("1000 0 d0 0 0 1000 1000 re f", "", "/Differences [97 /a 99 /nothing]")));
    EXPECT_EQ(middle.ink_columns(), (std::pair<uint32_t, uint32_t>{20, 29}));
}

TEST(Type3Fonts, SelfNestingGlyphsAreBounded) {
    // Glyph /a shows "aaaaaaaa" in its own font: eight levels of eight glyphs each would be
    // 8^8 procedure runs without the bounds. The page still renders and draws the squares.
    const std::string proc = "1000 0 d0 0 0 100 100 re f BT /T3 0.125 Tf 0 200 Td (aaaaaaaa) Tj ET";
    const Page page =
        draw_pdf(text_pdf("BT /T3 40 Tf 10 10 Td (a) Tj ET", "/T3 10 0 R",
                          type3_font(proc, "/Resources << /Font << /T3 10 0 R >> >>")),
                 1.0f);
    EXPECT_GT(page.ink(), 0u);
}

} // namespace
} // namespace pdf_kiln::rendering
