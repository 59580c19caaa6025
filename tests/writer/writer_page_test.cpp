#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fonts/text_shaper.hpp"
#include "support/print.hpp"
#include "support/sfnt.hpp"
#include "writer/document_builder.hpp"
#include "writer/font_manager.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

// The page's operations as content-stream text.
std::string content(const WriterPage& page, const GlyphRemaps& remaps = {}) {
    auto bytes = serialize_content_ops(page.ops, remaps);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(as_text(*bytes)) : std::string();
}

TextContent text(std::string s, std::string font = "Helvetica", float size = 12, float x = 72,
                 float y = 700) {
    TextContent t;
    t.text = std::move(s);
    t.font_name = std::move(font);
    t.font_size = size;
    t.x = x;
    t.y = y;
    return t;
}

ImageContent image(std::array<float, 4> bbox) {
    ImageContent i;
    i.data = make_shared_bytes(Bytes{0xFF, 0xD8});
    i.width = 2;
    i.height = 1;
    i.bbox = bbox;
    return i;
}

PathContent line_path() {
    PathContent p;
    p.segments = {op::MoveTo{0, 0}, op::LineTo{100, 0}};
    return p;
}

struct Fixture {
    PdfWriter writer;
    Fixture() { writer.pages.emplace_back(612, 792); }
    WriterPage& page() { return writer.pages[0]; }
    Fixture& add(const ContentElement& e) {
        WriterPage::add_element(writer, 0, e);
        return *this;
    }
};

TEST(WriterPageText, ConsecutiveRunsShareOneTextObject) {
    Fixture f;
    TextContent red = text("Hello");
    red.color = {1, 0, 0};
    f.add(red).add(text("World", "Helvetica", 12, 72, 686));
    EXPECT_EQ(content(f.page()), "BT\n1 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(Hello) Tj\n"
                                 "0 0 0 rg\n1 0 0 1 72 686 Tm\n(World) Tj\n");
    EXPECT_TRUE(f.page().in_text);
    // A path closes it; end_text afterwards adds nothing more.
    f.add(line_path());
    f.page().end_text();
    EXPECT_EQ(content(f.page()).substr(content(f.page()).find("(World) Tj\n") + 11),
              "ET\n1 w\n0 0 m\n100 0 l\nn\n");
    EXPECT_FALSE(f.page().in_text);

    // An empty text still sets colour, font and position.
    Fixture g;
    g.add(text("", "Times", 9));
    g.page().end_text();
    EXPECT_EQ(content(g.page()), "BT\n0 0 0 rg\n/Times-Roman 9 Tf\n1 0 0 1 72 700 Tm\n() Tj\nET\n");
}

TEST(WriterPageText, StandardFontChoice) {
    const struct {
        std::string_view family;
        uint16_t weight;
        std::string_view font;
    } cases[] = {
        {"Arial Bold Italic", 400, "Helvetica-BoldOblique"},
        {"Courier New", 700, "Courier-Bold"},
        {"Times", 600, "Times-Bold"},
        {"Times", 599, "Times-Roman"},
        {"Noto Serif Italic", 400, "Times-Italic"},
        {"Georgia", 400, "Helvetica"},
        {"", 400, "Helvetica"},
        {"DejaVu Sans Mono", 400, "Courier"},
        {"sans-serif", 400, "Helvetica"},
        {"TIMES NEW ROMAN", 400, "Times-Roman"},
        {"Liberation Mono Oblique", 400, "Courier-Oblique"},
        {"Helvetica Neue", 800, "Helvetica-Bold"},
        {"\xC3\x89"
         "COLE SERIF",
         400, "Times-Roman"}, // non-ASCII lowercased too
        {"Sans\xE2\x80\xA8"
         "Bold",
         400, "Helvetica-Bold"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standard_font_for(c.family, c.weight), c.font) << c.family;
}

// Text in Symbol and ZapfDingbats is shown in the codes of their built-in encodings; what the
// font lacks continues in Helvetica from where the symbols ended.
TEST(WriterPageText, SymbolicFontsUseTheirOwnCodes) {
    const struct {
        std::string_view font;
        std::string text;
        std::string shown;
    } cases[] = {
        {"Symbol", "\u03B1\u03B2 \u2264 \u2211", "/Symbol 12 Tf\n(ab \xA3 \xE5) Tj\n"},
        // Both characters of one glyph; a bracket and the therefore sign escaped.
        {"Symbol", "\u03A9\u2126(\u2234)", "/Symbol 12 Tf\n(WW\\(\\\\\\)) Tj\n"},
        // Word processors' private-use Symbol text.
        {"Symbol", "\uF061\uF0B3", "/Symbol 12 Tf\n(a\xB3) Tj\n"},
        {"Symbol", "x = \u03C0r",
         "/Helvetica 12 Tf\n(x) Tj\n/Symbol 12 Tf\n( = p) Tj\n/Helvetica 12 Tf\n(r) Tj\n"},
        {"ZapfDingbats", "\u2702\u2605\u2460\u2663\u2794",
         "/ZapfDingbats 12 Tf\n(\x22H\xAC\xA8\xD4) Tj\n"},
        {"ZapfDingbats", "\u25CF\u274D\u25A0 ok",
         "/ZapfDingbats 12 Tf\n(lmn ) Tj\n/Helvetica 12 Tf\n(ok) Tj\n"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.add(text(c.text, std::string(c.font)));
        f.page().end_text();
        EXPECT_EQ(content(f.page()), "BT\n0 0 0 rg\n1 0 0 1 72 700 Tm\n" + c.shown + "ET\n")
            << c.text;
        EXPECT_EQ(f.page().symbolic_fonts, static_cast<uint8_t>(*symbolic_font(c.font)));
    }
    Fixture latin;
    latin.add(text("plain"));
    EXPECT_EQ(latin.page().symbolic_fonts, 0);
}

TEST(WriterPageText, HeaderArtifactWhileATextObjectIsOpen) {
    Fixture f;
    TextContent header = text("Chapter 1", "Helvetica", 9, 72, 760);
    header.artifact = ArtifactKind::PaginationHeader;
    f.add(text("Body")).add(header).add(text("More"));
    f.page().end_text();
    EXPECT_EQ(content(f.page()),
              "BT\n0 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(Body) Tj\nET\n"
              "/Artifact <</Type /Pagination /Subtype /Header>> BDC\nBT\n0 0 0 rg\n"
              "/Helvetica 9 Tf\n1 0 0 1 72 760 Tm\n(Chapter 1) Tj\nET\nEMC\n"
              "BT\n0 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(More) Tj\nET\n");
}

WriterFont fake_font() {
    WriterFont font;
    font.name = "Fake";
    font.char_to_glyph = {{U'H', 43}, {U'i', 76}, {U' ', 3}};
    return font;
}

TEST(WriterPageText, EmbeddedFontRuns) {
    Fixture f;
    f.writer.fonts.emplace("F-Fake", fake_font());
    f.writer.font_order.push_back("F-Fake");
    f.writer.font_aliases["Fake Sans"] = "F-Fake";
    f.writer.font_aliases["Missing"] = "F-Nowhere";
    TextContent blue = text("Std");
    blue.color = {0, 0, 1};
    f.add(blue);
    f.add(text("Hi\xE2\x80\x83?", "Fake Sans", 11, 10, 20)); // em space and "?" are not in the font
    f.add(text("dropped", "Missing"));                       // alias to an unregistered font
    f.page().end_text();
    // What the font lacks is drawn in Helvetica after it; the em space, which WinAnsi cannot
    // show either, is the font's missing-glyph box under a code of its own, never a "?".
    EXPECT_EQ(content(f.page()), "BT\n0 0 1 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(Std) Tj\n"
                                 "0 0 0 rg\n/F-Fake 11 Tf\n1 0 0 1 10 20 Tm\n<002B004C> Tj\n"
                                 "0 0 0 rg\n1 0 0 1 21 20 Tm\n<0000> Tj\n0 0 0 rg\n"
                                 "/Helvetica 11 Tf\n1 0 0 1 26.5 20 Tm\n(?) Tj\nET\n");
    // The glyphs drawn are recorded for subsetting; renumbering applies at serialisation.
    const WriterFont& font = f.writer.fonts.at("F-Fake");
    EXPECT_EQ(font.used_glyphs, (std::set<uint16_t>{0, 43, 76}));
    EXPECT_EQ(font.used_chars.size(), 3u); // the em space reads back through its own code
    GlyphRemaps remaps{{"F-Fake", {{43, 1}, {76, 2}}}};
    EXPECT_NE(content(f.page(), remaps).find("<00010002> Tj"), std::string::npos);

    // The alias is matched byte for byte.
    Fixture g;
    g.writer.fonts.emplace("F-Fake", fake_font());
    g.writer.font_aliases["Fake Sans"] = "F-Fake";
    g.add(text("Hi", "fake sans"));
    EXPECT_NE(content(g.page()).find("/Helvetica 12 Tf"), std::string::npos);
}

TEST(WriterPageImages, PlacementNamesAndMarking) {
    PdfWriter w;
    w.pages.emplace_back(612, 792);
    w.pages.emplace_back(612, 792);
    ImageContent plain = image({10, 20, 100, 50});
    ImageContent figure = image({0, 0, 30, 40});
    figure.alt_text = "A chart";
    figure.transform = Matrix{1, 0, 0, 1, 5, 6};
    ImageContent decoration = image({1, 2, 3, 4});
    decoration.decorative = true;
    decoration.alt_text = "ignored";

    WriterPage::add_element(w, 0, text("Caption"));
    WriterPage::add_element(w, 0, plain);
    WriterPage::add_element(w, 0, figure);
    WriterPage::add_element(w, 0, decoration);
    WriterPage::add_element(w, 1, plain);
    EXPECT_EQ(
        content(w.pages[0]).substr(content(w.pages[0]).find("(Caption) Tj\n") + 13),
        "ET\nq\n100 0 0 50 10 20 cm\n/Im1 Do\nQ\n"
        "/Figure <</MCID 0>> BDC\nq\n1 0 0 1 5 6 cm\nq\n30 0 0 40 0 0 cm\n/Im2 Do\nQ\nQ\nEMC\n"
        "/Artifact <</Type /Layout>> BDC\nq\n3 0 0 4 1 2 cm\n/Im3 Do\nQ\nEMC\n");
    ASSERT_EQ(w.pages[0].images.size(), 3u);
    EXPECT_EQ(w.pages[0].images[1].name, "Im2");
    EXPECT_EQ(w.pages[0].images[1].image.alt_text, "A chart");
    EXPECT_EQ(w.pages[0].image_count, 3u);
    EXPECT_EQ(w.pages[0].next_mcid, 1u);
    ASSERT_EQ(w.pages[0].struct_items.size(), 1u);
    EXPECT_EQ(w.pages[0].struct_items[0],
              (StructItem{"Figure", {}, std::string("A chart"), std::nullopt, 0}));
    // Names start again on every page.
    ASSERT_EQ(w.pages[1].images.size(), 1u);
    EXPECT_EQ(w.pages[1].images[0].name, "Im1");
}

TEST(WriterPagePaths, PaintDashTransformAndArtifact) {
    Fixture f;
    PathContent p;
    p.segments = {op::MoveTo{0, 0}, op::CurveTo{1, 2, 3, 4, 5, 6}, op::Rectangle{0, 0, 10, 10},
                  op::ClosePath{}};
    p.stroke_color = RgbColor{1, 0, 0};
    p.fill_color = RgbColor{0, 1, 0};
    p.line_width = 2;
    p.dash = DashPattern{{3, 2}, 1};
    p.transform = Matrix{2, 0, 0, 2, 0, 0};
    p.artifact = ArtifactKind::Layout;
    f.add(p);
    EXPECT_EQ(content(f.page()), "/Artifact <</Type /Layout>> BDC\nq\n2 0 0 2 0 0 cm\n1 0 0 RG\n"
                                 "0 1 0 rg\n2 w\n[3 2] 1 d\n0 0 m\n1 2 3 4 5 6 c\n0 0 10 10 re\n"
                                 "h\nB\n[] 0 d\nQ\nEMC\n");

    const struct {
        bool stroke, fill;
        std::string_view paint;
    } paints[] = {{true, false, "S\n"}, {false, true, "f\n"}, {false, false, "n\n"}};
    for (const auto& c : paints) {
        Fixture g;
        PathContent q = line_path();
        if (c.stroke) q.stroke_color = RgbColor{};
        if (c.fill) q.fill_color = RgbColor{};
        g.add(q);
        EXPECT_TRUE(content(g.page()).ends_with("100 0 l\n" + std::string(c.paint)));
    }
}

TEST(WriterPageStructure, NodesTakeMcidsBeforeTheirContent) {
    Fixture f;
    ImageContent tagged = image({0, 0, 10, 10});
    tagged.alt_text = "Logo";
    StructureNode inner{"Span", {text("inner")}, std::nullopt, std::string("fr")};
    StructureNode node{"P", {text("para"), tagged, inner}, std::string("alt"), std::nullopt};
    f.add(node).add(StructureNode{"Div", {}, std::nullopt, std::nullopt});
    f.page().end_text();
    EXPECT_EQ(content(f.page()),
              "/P <</MCID 0>> BDC\nBT\n0 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(para) Tj\n"
              "ET\n/Figure <</MCID 1>> BDC\nq\n10 0 0 10 0 0 cm\n/Im1 Do\nQ\nEMC\n"
              "/Span <</MCID 2>> BDC\nBT\n0 0 0 rg\n1 0 0 1 72 700 Tm\n(inner) Tj\nEMC\nEMC\n"
              "/Div <</MCID 3>> BDC\nEMC\nET\n");
    const StructItem figure{"Figure", {}, std::string("Logo"), std::nullopt, 1};
    const StructItem span{"Span", {}, std::nullopt, std::string("fr"), 2};
    const StructItem p{"P", {span}, std::string("alt"), std::nullopt, 0};
    const StructItem div{"Div", {}, std::nullopt, std::nullopt, 3};
    EXPECT_EQ(f.page().struct_items, (std::vector<StructItem>{figure, p, div}));
    EXPECT_EQ(f.page().next_mcid, 4u);
}

TableContentCell cell(std::string s, uint32_t colspan = 1) {
    TableContentCell c;
    c.text = std::move(s);
    c.colspan = colspan;
    return c;
}

TEST(WriterPageTables, CellsBackgroundsAndBorders) {
    Fixture f;
    TableContent t;
    t.x = 50;
    t.y = 100;
    t.width = 200;
    t.height = 60;
    t.column_widths = {100, 50, 50};
    t.cell_inset = 2;
    TableContentRow header;
    header.is_header = true;
    header.cells = {cell("Wide", 2), cell("Right")};
    header.cells[0].bold = true;
    header.cells[1].alignment = CellAlignment::Right;
    header.cells[1].font_size = 8;
    TableContentRow second;
    second.height = 20;
    second.background = RgbColor{0.9f, 0.9f, 0.9f};
    second.cells = {cell("A"), cell(""), cell("C"), cell("D")};
    second.cells[1].background = RgbColor{1, 1, 0};
    second.cells[2].alignment = CellAlignment::Center;
    t.rows = {header, second};
    t.header_background = RgbColor{0, 0, 0.5f};
    t.stripe_background = RgbColor{0.5f, 0.5f, 0.5f};
    t.border_width = 1;
    t.border_color = RgbColor{0.2f, 0.2f, 0.2f};
    t.outer_border = t.row_lines = t.column_lines = true;
    f.add(text("before")).add(t);
    EXPECT_EQ(content(f.page()).substr(content(f.page()).find("(before) Tj\n") + 12),
              "ET\nq\n"
              // header row: 30 high (60 / 2 rows), bottom 130
              "0 0 0.5 rg\n50 130 200 30 re\nf\n"
              "BT\n0 0 0 rg\n/Helvetica-Bold 10 Tf\n1 0 0 1 52 148 Tm\n(Wide) Tj\nET\n"
              "BT\n0 0 0 rg\n/Helvetica 8 Tf\n1 0 0 1 298 150 Tm\n(Right) Tj\nET\n"
              // second row: 20 high, bottom 110; stripe after the row background
              "0.9 0.9 0.9 rg\n50 110 200 20 re\nf\n0.5 0.5 0.5 rg\n50 110 200 20 re\nf\n"
              "BT\n0 0 0 rg\n/Helvetica 10 Tf\n1 0 0 1 52 118 Tm\n(A) Tj\nET\n"
              "1 1 0 rg\n150 110 50 20 re\nf\n"
              "BT\n0 0 0 rg\n1 0 0 1 225 118 Tm\n(C) Tj\nET\n"
              // a fourth cell beyond the columns takes the first column's width
              "BT\n0 0 0 rg\n1 0 0 1 252 118 Tm\n(D) Tj\nET\n"
              // borders: the rows hang from the top, so a line lies under the last row too
              "0.2 0.2 0.2 RG\n1 w\n50 100 200 60 re\nS\n"
              "50 130 m\n250 130 l\nS\n50 110 m\n250 110 l\nS\n"
              "150 100 m\n150 160 l\nS\n200 100 m\n200 160 l\nS\nQ\n");
}

TEST(WriterPageTables, EdgeCases) {
    // No rows: only the borders, inside q … Q.
    Fixture f;
    TableContent empty;
    empty.width = 10;
    empty.height = 10;
    empty.border_width = 0.5f;
    empty.outer_border = true;
    empty.row_lines = true;
    f.add(empty);
    EXPECT_EQ(content(f.page()), "q\n0 0 0 RG\n0.5 w\n0 0 10 10 re\nS\nQ\n");

    // Without column widths cells share the width; without a border width nothing is stroked.
    Fixture g;
    TableContent t;
    t.width = 90;
    t.height = 10;
    TableContentRow row;
    row.cells = {cell("a"), cell("b"), cell("c")};
    row.cells[2].alignment = CellAlignment::Center;
    t.rows = {row};
    t.row_lines = t.outer_border = true;
    g.add(t);
    const std::string c = content(g.page());
    EXPECT_NE(c.find("1 0 0 1 0 0 Tm\n(a)"), std::string::npos);
    EXPECT_NE(c.find("1 0 0 1 30 0 Tm\n(b)"), std::string::npos);
    EXPECT_NE(c.find("1 0 0 1 75 0 Tm\n(c)"), std::string::npos);
    EXPECT_EQ(c.find("\nS\n"), std::string::npos);
}

TEST(WriterPageTables, FontAfterTheTableIsSetAgain) {
    // The cells' Tf lies inside the table's q … Q; a run after the table in the last cell's
    // font must still set it, since the reader is back on the font before the table.
    Fixture f;
    TableContent t;
    t.width = 100;
    t.height = 20;
    TableContentRow row;
    row.cells = {cell("cell")};
    t.rows = {row};
    f.add(text("first", "Times", 12)).add(t).add(text("after", "Helvetica", 10));
    f.page().end_text();
    const std::string c = content(f.page());
    EXPECT_NE(c.find("Q\nBT\n0 0 0 rg\n/Helvetica 10 Tf\n"), std::string::npos) << c;

    // And a run in the font from before the table needs none.
    Fixture g;
    g.add(text("first", "Times", 12)).add(t).add(text("again", "Times", 12));
    EXPECT_NE(content(g.page()).find("Q\nBT\n0 0 0 rg\n1 0 0 1 72 700 Tm\n(again)"),
              std::string::npos);
}

// A turned line stands in a q … Q of its own, outside any text object, and a line after it in
// the same font sets the font again: the reader forgot it at the Q.
TEST(WriterPageText, TurnedLinesDrawInTheirOwnGraphicsState) {
    Fixture f;
    TextContent turned = text("Up", "Times", 12, 10, 20);
    turned.transform = Matrix{0, -1, 1, 0, 5, 300};
    f.add(text("first")).add(turned).add(text("after", "Times", 12, 72, 600));
    f.page().end_text();
    EXPECT_EQ(content(f.page()),
              "BT\n0 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 72 700 Tm\n(first) Tj\nET\n"
              "q\n0 -1 1 0 5 300 cm\nBT\n0 0 0 rg\n/Times-Roman 12 Tf\n1 0 0 1 10 20 Tm\n"
              "(Up) Tj\nET\nQ\nBT\n0 0 0 rg\n/Times-Roman 12 Tf\n1 0 0 1 72 600 Tm\n(after) Tj\n"
              "ET\n");

    // Inside a structure node the same holds.
    Fixture g;
    StructureNode node;
    node.struct_type = "P";
    node.children.emplace_back(turned);
    g.add(node);
    g.page().end_text();
    const std::string c = content(g.page());
    EXPECT_NE(c.find("q\n0 -1 1 0 5 300 cm\nBT\n"), std::string::npos) << c;
    EXPECT_NE(c.find("ET\nQ\n"), std::string::npos) << c;
}

TEST(WriterPage, SetFontAndBadPageIndex) {
    WriterPage page(100, 100);
    page.set_font("F1", 12);
    page.set_font("F1", 12);
    page.set_font("F1", 11);
    page.set_font("F2", 11);
    EXPECT_EQ(content(page), "/F1 12 Tf\n/F1 11 Tf\n/F2 11 Tf\n");

    PdfWriter w;
    EXPECT_THROW(WriterPage::add_element(w, 0, text("x")), std::out_of_range);
    EXPECT_THROW(WriterPage::add_embedded_font_text(w, 3, "x", "F", 0, 0, 1), std::out_of_range);
}

// ---- Complex scripts, shaped ---------------------------------------------------------------

// A writer holding one embedded font (with its shaper unless `shaped` is false) as "EF1", text
// in reading order, one page.
std::optional<PdfWriter> writer_with_font(const std::string& path, bool shaped = true) {
    auto bytes = kiln_test::read_font_file(path);
    if (!bytes) return std::nullopt;
    auto font = fonts::TrueTypeFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())));
    if (!font) return std::nullopt;
    if (shaped) font->shaper = fonts::TextShaper::create(font->data);
    PdfWriter w;
    w.text_in_logical_order = true;
    w.add_embedded_font(std::move(*font));
    w.pages.emplace_back(600, 800);
    return w;
}

size_t count_of(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What a reader needs to read shaped text back: a cluster that is not one character in one
// glyph carries its characters as ActualText (a right-to-left one last first, as readers lay it
// out), a joined form its character in the ToUnicode map; text of no complex script is written
// as it always was.
TEST(WriterPageShaping, ClustersReadBack) {
    auto lohit =
        writer_with_font("/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf");
    auto dejavu = writer_with_font(kiln_test::dejavu("DejaVuSans"));
    auto unshaped = writer_with_font(kiln_test::dejavu("DejaVuSans"), false);
    if (!lohit || !dejavu || !unshaped) GTEST_SKIP() << "no Lohit Devanagari or DejaVu Sans";

    // कि: the vowel sign is drawn first, so the pair is spelt out in reading order.
    WriterPage::add_embedded_font_text(*lohit, 0, "\u0915\u093F\u0924\u093E\u092C", "EF1", 72, 700,
                                       12);
    const std::string deva = content(lohit->pages[0]);
    EXPECT_EQ(count_of(deva, "/Span <</ActualText <FEFF0915093F>>> BDC\n"), 1u) << deva;
    EXPECT_EQ(count_of(deva, "BDC"), count_of(deva, "EMC"));

    // بب: two joined forms, neither the letter's own glyph, each giving the letter back.
    WriterPage::add_embedded_font_text(*dejavu, 0, "\u0628\u0628", "EF1", 72, 700, 12);
    // لا: one ligature glyph for two letters.
    WriterPage::add_embedded_font_text(*dejavu, 0, "\u0644\u0627", "EF1", 72, 680, 12);
    const std::string arabic = content(dejavu->pages[0]);
    const WriterFont& font = dejavu->fonts.at("EF1");
    EXPECT_EQ(font.shaped_glyph_chars.size(), 2u);
    for (const auto& [g, c] : font.shaped_glyph_chars) {
        EXPECT_EQ(c, U'\u0628');
        EXPECT_NE(g, font.char_to_glyph.at(U'\u0628'));
    }
    const std::string cmap = std::string(as_text(to_unicode_cmap(font, {})));
    EXPECT_EQ(count_of(cmap, "> <0628>"), 2u) << cmap;
    EXPECT_EQ(count_of(arabic, "/ActualText <FEFF06270644>"), 1u) << arabic;
    EXPECT_EQ(count_of(arabic, "ActualText"), 1u) << arabic;

    // When the initial form's glyph already stands for the presentation-form character drawn
    // before, the word that needs it is spelt out whole, last letter first.
    auto taken = writer_with_font(kiln_test::dejavu("DejaVuSans"));
    ASSERT_TRUE(taken);
    WriterPage::add_embedded_font_text(*taken, 0, "\uFE91", "EF1", 72, 700, 12);
    WriterPage::add_embedded_font_text(*taken, 0, "\u0628\u062A", "EF1", 72, 680, 12);
    const std::string spelt = content(taken->pages[0]);
    EXPECT_EQ(count_of(spelt, "/ActualText <FEFF062A0628>"), 1u) << spelt;
    EXPECT_EQ(count_of(spelt, "ActualText"), 1u) << spelt;

    // Latin and Cyrillic in a font that can shape: the same operations as without a shaper.
    for (PdfWriter* w : {&*dejavu, &*unshaped}) {
        w->pages.emplace_back(600, 800);
        WriterPage::add_embedded_font_text(*w, 1, "Plain \u0416 text", "EF1", 72, 700, 12);
    }
    EXPECT_EQ(content(dejavu->pages[1]), content(unshaped->pages[1]));
}

// Lines are measured as they are drawn: a conjunct is narrower than its letters side by side,
// so words that fit once shaped share a line.
TEST(WriterPageShaping, MeasuredAsShaped) {
    auto bytes = kiln_test::read_font_file(
        "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf");
    if (!bytes) GTEST_SKIP() << "no Lohit Devanagari";
    DocumentBuilder builder;
    auto font = fonts::TrueTypeFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())));
    ASSERT_TRUE(font);
    const auto shaper = fonts::TextShaper::create(font->data);
    ASSERT_TRUE(shaper);
    builder.add_embedded_font("Deva", std::move(*font));
    const FontManager& fonts = builder.metrics;
    const FontMetrics& m = fonts.metrics_or_helvetica("Deva");
    ASSERT_TRUE(m.shaper);

    const std::string word = "\u0915\u094D\u0937\u0924\u094D\u0930"; // क्षत्र
    std::u32string cs = U"\u0915\u094D\u0937\u0924\u094D\u0930";
    float shaped = 0, loose = 0;
    for (const auto& g : shaper->shape(cs, 0, cs.size(), false)) shaped += g.advance;
    for (const char32_t c : cs) loose += m.char_width(c);
    ASSERT_LT(shaped, loose);
    EXPECT_FLOAT_EQ(fonts.text_width(word, "Deva", 10), shaped * 10 / 1000);

    const std::string line = word + " " + word;
    const float space = fonts.char_width(U' ', "Deva", 10);
    const float fits_shaped = 2 * shaped * 10 / 1000 + space + 0.5f;
    ASSERT_LT(fits_shaped, 2 * loose * 10 / 1000 + space);
    EXPECT_EQ(wrap_text_to_width(fonts, line, "Deva", 10, fits_shaped).size(), 1u);
    // Latin text measures by its widths alone, as before.
    EXPECT_FLOAT_EQ(fonts.text_width("ab", "Deva", 10),
                    (m.char_width(U'a') + m.char_width(U'b')) / 100);
}

// A line of a right-to-left paragraph is ordered from the right whatever its first letter, in
// the standard fonts as in an embedded one; a paragraph of no direction keeps the first strong
// letter's.
TEST(WriterPageText, ParagraphDirectionOrdersTheLine) {
    struct Case {
        std::string text;
        ParagraphDirection direction;
        std::string shown; // left to right
    };
    const Case cases[] = {
        {"Plain words.", ParagraphDirection::RightToLeft, ".Plain words"},
        {"Plain words.", ParagraphDirection::Auto, "Plain words."},
        // The bracketed word goes to the right end, its brackets mirrored round it.
        {"[a] b", ParagraphDirection::RightToLeft, "b [a]"},
        {"[a] b", ParagraphDirection::LeftToRight, "[a] b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f;
        f.writer.text_in_logical_order = true;
        TextContent t = text(c.text);
        t.direction = c.direction;
        f.add(t);
        const std::string got = content(f.page());
        EXPECT_NE(got.find("(" + c.shown + ") Tj"), std::string::npos) << got;
    }

    // Hebrew after a Latin word and a number, in an embedded face.
    auto rtl = writer_with_font(kiln_test::dejavu("DejaVuSans"), false);
    auto plain = writer_with_font(kiln_test::dejavu("DejaVuSans"), false);
    if (!rtl || !plain) GTEST_SKIP() << "no DejaVu Sans";
    const std::string logical = "Hello 12 \u05E9\u05DC\u05D5\u05DD";
    WriterPage::add_embedded_font_text(*rtl, 0, logical, "EF1", 72, 700, 12, std::nullopt,
                                       ParagraphDirection::RightToLeft);
    WriterPage::add_embedded_font_text(*plain, 0, logical, "EF1", 72, 700, 12);
    // Where the shows of the word Hello and of the Hebrew word (drawn from its last letter, final
    // mem) begin.
    const WriterFont& font = rtl->fonts.at("EF1");
    const auto code = [&](char32_t c) { return fmt::format("{:04X}", font.char_to_glyph.at(c)); };
    const std::string drawn = content(rtl->pages[0]);
    const std::string kept = content(plain->pages[0]);
    EXPECT_LT(drawn.find("<" + code(U'\u05DD')), drawn.find("<" + code(U'H'))) << drawn;
    EXPECT_GT(kept.find("<" + code(U'\u05DD')), kept.find("<" + code(U'H'))) << kept;
}

} // namespace
} // namespace pdf_kiln::writer
