// Whole documents with embedded fonts, images, annotations, a form, an outline, page labels and
// a structure tree, read back by independent tools: qpdf, pdffonts, pdftotext, pdfimages,
// pdfinfo, mutool and pdftoppm.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/image_files.hpp"
#include "support/print.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

// Checks one document made in memory against the printed output of command-line tools. The fixture
// loads three system fonts, builds the document, serialises it and saves the bytes as a file in a
// temporary directory; its tests then run a tool on that file and compare what it prints with the
// literals used in rich_document, so a change to the document usually needs a change to an
// expectation. GoogleTest makes a new fixture object per test, so the document is rebuilt each
// time and no state passes between tests. A separate test writes small one-page files to check
// characters that share a glyph. A missing tool or font leads to a skip, not a failure.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
constexpr const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// These five are needed before a fixture test can run, and one missing is enough to return false.
// mutool and pdftoppm are not in the list because fewer checks use them; those places ask for them
// themselves.
bool have_tools() {
    for (const char* t : {"qpdf", "pdffonts", "pdftotext", "pdfimages", "pdfinfo"})
        if (!have_tool(t)) return false;
    return true;
}

// An unreadable file and a font that does not parse both come back as nullopt, so callers have one
// case to handle. The name passed here, not the file name, is what the pdffonts test expects to
// find after the subset prefix.
std::optional<WriterFont> load_font(const char* path, const char* name) {
    auto bytes = kiln_test::read_font_file(path);
    if (!bytes) return std::nullopt;
    auto font = WriterFont::parse(make_shared_bytes(std::move(*bytes)), std::string_view(name));
    if (!font) return std::nullopt;
    return std::move(*font);
}

// The same name goes in as alias, as order entry and as map key. It is moved only in the last
// statement, because the two before it still need it intact.
void register_font(PdfWriter& w, std::string name, WriterFont font) {
    w.font_aliases.emplace(name, name);
    w.font_order.push_back(name);
    w.fonts.emplace(std::move(name), std::move(font));
}

// Positions are in points and y counts up from the bottom edge: y = 700 on a 792-point page lies
// 92 points below the top.
TextContent text(std::string s, std::string font, float x, float y, float size = 14) {
    TextContent t;
    t.text = std::move(s);
    t.font_name = std::move(font);
    t.font_size = size;
    t.x = x;
    t.y = y;
    return t;
}

// The alpha channel is 255 in the left half and 64 in the right, so the picture cannot be stored
// without a soft mask. Colour values stop at 15 * 16 = 240 and so do not wrap. Each call fills a
// new buffer with the same pixels, which means that sharing one stored image has to rest on
// content and not on the buffer's address.
std::vector<uint8_t> rgba_png() {
    std::vector<uint8_t> px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px.insert(px.end(), {uint8_t(x * 16), uint8_t(y * 16), 128, uint8_t(x < 8 ? 255 : 64)});
    return kiln_test::make_png(16, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, px);
}

// 768 samples in a single channel, which is why pdfimages is expected to report gray. The values
// wrap at 256: sample 36 is 252 and sample 37 is 259 - 256 = 3.
std::vector<uint8_t> gray_jpeg() {
    std::vector<uint8_t> px(32 * 24);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    return kiln_test::make_jpeg(32, 24, TJPF_GRAY, px);
}

// The box is x, y, width and height in points, independent of the pixel size: the 16 x 16 PNG is
// placed at 100 x 100 on one page and 50 x 50 on the other.
ImageContent image(std::vector<uint8_t> bytes, float x, float y, float w, float h) {
    ImageContent i;
    i.data = make_shared_bytes(std::move(bytes));
    i.bbox = {x, y, w, h};
    return i;
}

struct Written {
    std::filesystem::path file;
    std::string pdf;
};

// Two pages: Latin and Arabic text in a TrueType font, Latin in a CFF font, Chinese in a
// TrueType fallback font, one PNG with alpha on both pages and a JPEG, four annotations, a
// text field, an outline, page labels and a structure tree.
PdfWriter rich_document(WriterFont dejavu, WriterFont nimbus, WriterFont droid) {
    WriterConfig config;
    // The ampersand and angle brackets must be escaped in the XML metadata; the metadata test
    // looks for the escaped form.
    config.title = "Rich & <embedded>";
    config.tagged = true;
    config.lang = "en-GB";
    config.compress = true;
    config.role_map = {{"Note", "P"}};
    PdfWriter w(config);
    // Text elements name their font by these short keys, not by the names given to load_font.
    register_font(w, "DejaVu", std::move(dejavu));
    register_font(w, "Nimbus", std::move(nimbus));
    register_font(w, "Droid", std::move(droid));
    // Both pages are 612 x 792 points; the render test relies on this size when it computes pixel
    // rows.
    w.pages.emplace_back(612, 792);
    w.pages.emplace_back(612, 792);

    WriterPage::add_element(w, 0, text("Embedded TrueType line", "DejaVu", 72, 700));
    // Right-to-left text arrives laid out: its characters in visual order, as a bidi-aware
    // layout hands them over.
    WriterPage::add_element(w, 0,
                            text("\xD8\xA7\xD8\xA8\xD8\xAD\xD8\xB1\xD9\x85", "DejaVu", 72, 670));
    WriterPage::add_element(w, 0, text("Compact outlines line", "Nimbus", 72, 640));
    // Helvetica is not among the fonts registered above, so this line also covers text outside the
    // three embedded fonts.
    WriterPage::add_element(
        w, 0, StructureNode{"P", {text("Tagged paragraph", "Helvetica", 72, 600)}, {}, {}});
    ImageContent png = image(rgba_png(), 72, 400, 100, 100);
    png.alt_text = "A gradient";
    WriterPage::add_element(w, 0, png);
    WriterPage::add_element(w, 0, image(gray_jpeg(), 200, 400, 96, 72));
    // end_text comes after the page's last element. Annotations and form fields can follow because
    // they go into lists of their own on the page.
    w.pages[0].end_text();

    WriterPage::add_element(
        w, 1, text("\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", "Droid", 72, 700));
    // Same pixels as on the first page but another buffer and another size on the page; the image
    // test expects both to point to one stored object.
    WriterPage::add_element(w, 1, image(rgba_png(), 72, 400, 50, 50));
    w.pages[1].end_text();

    // Page{1} is a zero-based index, so the link leads to the second page. The rectangle is x, y,
    // width, height: it spans x 72 to 300 and y 690 to 715, around the line at y = 700.
    w.pages[0].annotations.push_back(LinkAnnotation{link_target::Page{1}, {72, 690, 228, 25}});
    w.pages[0].annotations.push_back(
        LinkAnnotation{link_target::Uri{"https://example.org/x"}, {72, 630, 228, 25}});
    w.pages[0].annotations.push_back(TextAnnotation{
        .contents = "A note", .rect = {400, 700, 20, 20}, .color = AnnotationColor::rgb(1, 1, 0)});
    w.pages[1].annotations.push_back(TextWatermark{.text = "Draft", .rect = {100, 100, 100, 20}});
    WriterFormField field;
    // The field has no parent, so its qualified name equals its own /T entry, and qpdf reports it
    // as the full name.
    field.qualified_name = "name";
    field.field_type = "Tx";
    // as_dict points into a temporary object that lives only until the end of this statement, so
    // the dictionary is copied out here.
    field.field_entries = *dict_from_entries({{"FT", Object::name("Tx")},
                                              {"T", Object::string(encode_pdf_text_string("name"))},
                                              {"V", Object::string(encode_pdf_text_string("Ada"))}})
                               .as_dict();
    // Unlike the annotation rectangles above, /Rect is a raw PDF array of two corners: 72, 300 to
    // 272, 320 is a box 200 wide and 20 high.
    field.widget_entries =
        *dict_from_entries(
             {{"Type", Object::name("Annot")},
              {"Subtype", Object::name("Widget")},
              {"Rect", Object::array(Array{Object::integer(72), Object::integer(300),
                                           Object::integer(272), Object::integer(320)})}})
             .as_dict();
    w.pages[0].form_fields.push_back(field);
    w.pages[0].tab_order = U'R';

    OutlineItem chapter{
        "Chapter \xE2\x80\x94 one", {}, outline_target::Page{0}, {}, false, true, true};
    // The destination is page index 1 with only the top coordinate set, to 700. The empty left and
    // zoom values leave the viewer's current ones in place.
    chapter.children.push_back(OutlineItem{"Second page",
                                           {},
                                           outline_target::Explicit{1, dest::XYZ{{}, 700.0f, {}}},
                                           std::array<float, 3>{1, 0, 0},
                                           true,
                                           false,
                                           false});
    // chapter is copied into the list, so its children have to be added before this point.
    w.outline_items = std::vector<OutlineItem>{
        chapter,
        OutlineItem{
            "Site", {}, outline_target::Uri{"https://example.org"}, {}, false, false, false}};
    // The ranges are deliberately listed out of page order; the reading test expects them sorted
    // by page index. The fields are prefix, first page index, first number and style, so the first
    // page is labelled iii and the second A-I.
    w.page_labels =
        std::vector<PageLabelRange>{{std::string("A-"), 1, 1, PageLabelStyle::UpperRoman},
                                    {std::nullopt, 0, 3, PageLabelStyle::LowerRoman}};
    return w;
}

class WriterDocumentInterop : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here also keeps the test body from running, so the tests can
    // rely on the file being there.
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "poppler-utils or qpdf missing";
        auto d = load_font(kDejaVu, "DejaVuSans");
        auto n = load_font(kNimbus, "NimbusSans-Regular");
        auto c = load_font(kDroid, "DroidSansFallback");
        if (!d || !n || !c) GTEST_SKIP() << "test fonts missing";
        ByteCursor out;
        auto ok = write_document(rich_document(std::move(*d), std::move(*n), std::move(*c)), out);
        ASSERT_TRUE(ok) << ok.error();
        // The bytes are copied because out ends with this function. The view carries its length,
        // so zero bytes inside the PDF do not cut the copy short.
        written_.pdf.assign(as_text(out.bytes()));
        written_.file = dir_ / "rich.pdf";
        kiln_test::write_file(written_.file, written_.pdf);
    }
    // Appends the file as the last argument, so it suits tools that need nothing after it;
    // pdftotext, which takes "-" after the file, is run directly. The exit status is dropped, so a
    // tool that fails shows up as expected text that is absent.
    std::string run(const std::string& tool, const std::string& args = "") {
        return run_command(tool + " " + args + " " + shell_quote(written_.file.string())).output;
    }
    TempDir dir_;
    Written written_;
};

TEST_F(WriterDocumentInterop, QpdfFindsNoFault) {
    // Uses run_command directly because the exit status matters here: qpdf returns a nonzero
    // status for warnings as well as for errors.
    const auto r = run_command("qpdf --check " + shell_quote(written_.file.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("No syntax or stream encoding errors"), std::string::npos) << r.output;
}

TEST_F(WriterDocumentInterop, FontsAreEmbeddedSubsetsWithUnicodeMaps) {
    const std::string fonts = run("pdffonts");
    // The plus sign ends the subset tag in front of the font name, and the trailing blank ends the
    // name, so a longer name that starts the same way does not match.
    for (const char* expect : {"+DejaVuSans ", "+NimbusSans-Regular ", "+DroidSansFallback "}) {
        const size_t at = fonts.find(expect);
        ASSERT_NE(at, std::string::npos) << fonts;
        // Cuts out this font's own line, so that the checks below cannot be met by the row of
        // another font.
        const std::string line = fonts.substr(at, fonts.find('\n', at) - at);
        EXPECT_NE(line.find("Identity-H"), std::string::npos) << line;
        EXPECT_NE(line.find("yes yes yes"), std::string::npos) << line; // emb sub uni
    }
    // The two TrueType fonts give the first type; the CFF font, embedded in an OpenType wrapper,
    // gives the second.
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID Type 0C (OT)"), std::string::npos) << fonts;
    // The program's label matches what it holds: no "Mismatch between font type and embedded
    // font file" from poppler.
    const std::string warnings =
        run_command("(pdffonts " + shell_quote(written_.file.string()) + " 2>&1 >/dev/null)")
            .output;
    // The shell applies the redirections above from left to right: errors go to the captured
    // output first, and only then is normal output discarded. In the other order both would be
    // lost.
    EXPECT_EQ(warnings.find("Mismatch"), std::string::npos) << warnings;
}

TEST_F(WriterDocumentInterop, TextComesBackThroughTheUnicodeMaps) {
    // Pages are extracted one at a time, so text that landed on the wrong page is not accepted.
    const std::string page1 =
        run_command("pdftotext -enc UTF-8 -f 1 -l 1 " + shell_quote(written_.file.string()) + " -")
            .output;
    const std::string page2 =
        run_command("pdftotext -enc UTF-8 -f 2 -l 2 " + shell_quote(written_.file.string()) + " -")
            .output;
    EXPECT_NE(page1.find("Embedded TrueType line"), std::string::npos) << page1;
    EXPECT_NE(page1.find("Compact outlines line"), std::string::npos) << page1;
    EXPECT_NE(page1.find("Tagged paragraph"), std::string::npos) << page1;
    // These are the five Arabic letters of the document in reverse: they were drawn in visual
    // order, and pdftotext returns a right-to-left run in reading order.
    EXPECT_NE(page1.find("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"), std::string::npos) << page1;
    EXPECT_NE(page2.find("\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"), std::string::npos)
        << page2;
}

TEST_F(WriterDocumentInterop, ImagesStoredOnceWithSoftMaskAndJpegPassThrough) {
    const std::string list = run("pdfimages -list");
    // page num type width height color comp bpc enc interp object ID
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Drops the heading and the dashed rule, which do not start with a digit. Testing the size
        // first makes w[0] valid, and twelve columns reach the object and ID fields. The cast is
        // needed because isdigit is undefined for negative char values.
        if (w.size() >= 12 && std::isdigit(static_cast<unsigned char>(w[0][0]))) rows.push_back(w);
    }
    // Fatal on purpose, because the checks below index the rows directly.
    ASSERT_EQ(rows.size(), 5u) << list; // page 1: image, smask, jpeg; page 2: image, smask
    EXPECT_EQ(rows[0][2], "image");
    EXPECT_EQ(rows[0][8], "image"); // flate
    EXPECT_EQ(rows[1][2], "smask");
    EXPECT_EQ(rows[2][8], "jpeg");
    EXPECT_EQ(rows[2][5], "gray");
    // The repeated PNG is the same object on both pages.
    EXPECT_EQ(rows[3][10], rows[0][10]);
    EXPECT_EQ(rows[4][10], rows[1][10]);
}

TEST_F(WriterDocumentInterop, StructureOutlineFormLabelsAndMetadata) {
    const std::string structure = run("pdfinfo -struct");
    EXPECT_NE(structure.find("Figure"), std::string::npos) << structure;
    EXPECT_NE(structure.find("P"), std::string::npos) << structure;
    const std::string meta = run("pdfinfo -meta");
    EXPECT_NE(meta.find("<pdfuaid:part>1</pdfuaid:part>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("Rich &amp; &lt;embedded&gt;"), std::string::npos) << meta;
    EXPECT_NE(meta.find("xml:lang=\"en-GB\""), std::string::npos) << meta;

    // With exceptions turned off, bad input gives a discarded value, which the next line catches
    // before anything is looked up in it.
    const auto json = nlohmann::json::parse(run("qpdf --json"), nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    const auto& outlines = json["outlines"];
    ASSERT_EQ(outlines.size(), 2u);
    EXPECT_EQ(outlines[0]["title"], "Chapter \xE2\x80\x94 one");
    // qpdf counts pages from 1, so Page{0} in the document is read back as 1 and the child's page
    // index 1 as 2.
    EXPECT_EQ(outlines[0]["destpageposfrom1"], 1);
    ASSERT_EQ(outlines[0]["kids"].size(), 1u);
    EXPECT_EQ(outlines[0]["kids"][0]["destpageposfrom1"], 2);
    const auto& acroform = json["acroform"];
    EXPECT_TRUE(acroform["hasacroform"].get<bool>());
    ASSERT_EQ(acroform["fields"].size(), 1u);
    EXPECT_EQ(acroform["fields"][0]["fullname"], "name");
    EXPECT_EQ(acroform["fields"][0]["pageposfrom1"], 1);
    const auto& labels = json["pagelabels"];
    ASSERT_EQ(labels.size(), 2u);
    // The range for page index 0 comes first here although the document listed it second.
    EXPECT_EQ(labels[0]["index"], 0);
    EXPECT_EQ(labels[0]["label"]["/S"], "/r");
    EXPECT_EQ(labels[0]["label"]["/St"], 3);
    EXPECT_EQ(labels[1]["index"], 1);
    EXPECT_EQ(labels[1]["label"]["/S"], "/R");
    if (have_tool("mutool")) {
        const std::string outline =
            run_command("mutool show " + shell_quote(written_.file.string()) + " outline").output;
        EXPECT_NE(outline.find("Site"), std::string::npos) << outline;
    }
}

TEST_F(WriterDocumentInterop, EmbeddedGlyphsRender) {
    if (!have_tool("pdftoppm")) GTEST_SKIP();
    // The CJK line rendered at 72 dpi inks pixels where it stands (a wrong renumbering or a
    // broken subset draws nothing or .notdef boxes of the same ink everywhere).
    const auto base = dir_ / "p2";
    // At 36 dpi a pixel covers two points, so the page becomes 306 x 396 pixels. pdftoppm adds the
    // page number to the base name, so the result is looked up by its extension.
    run_command("pdftoppm -gray -r 36 -f 2 -l 2 " + shell_quote(written_.file.string()) + " " +
                shell_quote(base.string()));
    std::vector<uint8_t> pgm;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        if (e.path().extension() == ".pgm") pgm = kiln_test::read_file(e.path());
    ASSERT_FALSE(pgm.empty());
    size_t dark = 0;
    // 306 x 396 grey pixels after a short header; count ink in the text band (y 700 pt ->
    // row about 46 at 36 dpi).
    const size_t header = pgm.size() - 306 * 396;
    // Rows 36 to 51 cover y from 720 down to 688, and columns 30 to 119 cover x from 60 to 240.
    // The image, whose top is at y = 450, and the watermark lie well below this band, so ink found
    // here comes from the text.
    for (size_t row = 36; row < 52; ++row)
        for (size_t col = 30; col < 120; ++col)
            if (pgm[header + row * 306 + col] < 128) ++dark;
    EXPECT_GT(dark, 20u);
}

// Characters that reach one glyph ("A" and the mathematical bold capital A drawn with the
// glyph of A) each extract as themselves: the later one is written with a code of its own, which
// the CIDToGIDMap takes back to the shared glyph. CFF outlines are reached by CID directly, so
// there the character that drew the glyph first is the one the map keeps.
TEST(WriterSharedGlyphs, EveryCharacterExtractsAsItself) {
    if (!have_tools() || !have_tool("pdftoppm")) GTEST_SKIP() << "poppler-utils or qpdf missing";
    const std::string bold_a = "\xF0\x9D\x90\x80"; // U+1D400
    // expected_second differs from second only in the CFF row, where the bold capital comes back
    // as a plain A because that character drew the glyph first.
    const struct {
        const char* what;
        const char* path;
        const char* name;
        std::string first, second; // drawn on two lines
        std::string expected_second;
    } cases[] = {
        {"TrueType, plain first", kDejaVu, "DejaVuSans", "Apple", bold_a + "pple", bold_a + "pple"},
        {"TrueType, mathematical first", kDejaVu, "DejaVuSans", bold_a + "pple", "Apple", "Apple"},
        {"CFF keeps the first", kNimbus, "NimbusSans", "Apple", bold_a + "pple", "Apple"},
    };
    // The directory is shared by the cases, so each one empties it at its end.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto font = load_font(c.path, c.name);
        if (!font) GTEST_SKIP() << "test fonts missing";
        PdfWriter w;
        register_font(w, "F", std::move(*font));
        w.pages.emplace_back(300, 300);
        // Both lines start at the same x and are exactly 100 points apart, which the pixel
        // comparison further down depends on.
        WriterPage::add_element(w, 0, text(c.first + " line", "F", 20, 200, 24));
        WriterPage::add_element(w, 0, text(c.second + " line", "F", 20, 100, 24));
        w.pages[0].end_text();
        ByteCursor out;
        ASSERT_TRUE(write_document(std::move(w), out));
        const auto file = dir / "shared.pdf";
        kiln_test::write_file(file, std::string(as_text(out.bytes())));
        const std::string path = shell_quote(file.string());

        const auto check = run_command("qpdf --check " + path);
        EXPECT_EQ(check.status, 0) << check.output;
        const std::string poppler = run_command("pdftotext -enc UTF-8 " + path + " -").output;
        std::string mupdf;
        if (have_tool("mutool")) mupdf = run_command("mutool draw -q -F txt -o - " + path).output;
        for (const std::string& line : {c.first + " line", c.expected_second + " line"}) {
            EXPECT_NE(poppler.find(line), std::string::npos) << poppler;
            // mupdf stays empty when mutool is not installed, and its check is then left out.
            if (!mupdf.empty()) {
                EXPECT_NE(mupdf.find(line), std::string::npos) << mupdf;
            }
        }
        // Both lines draw the same glyphs: at 72 dpi the second is the first moved down by
        // exactly 100 pixels.
        run_command("pdftoppm -gray -r 72 " + path + " " + shell_quote((dir / "shared").string()));
        std::vector<uint8_t> pgm;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().extension() == ".pgm") pgm = kiln_test::read_file(e.path());
        // The 300-point page at 72 dpi gives 300 x 300 one-byte pixels. This check also keeps the
        // subtraction below from wrapping around.
        ASSERT_GE(pgm.size(), 300u * 300u);
        const size_t header = pgm.size() - 300 * 300;
        size_t ink = 0, differing = 0;
        // The upper baseline, y = 200, falls on row 100, so rows 70 to 109 hold the 24-point
        // letters and their descenders. Adding 100 gives rows 170 to 209, still inside the page.
        for (size_t row = 70; row < 110; ++row)
            for (size_t col = 0; col < 300; ++col) {
                const uint8_t upper = pgm[header + row * 300 + col];
                ink += upper < 128;
                differing += upper != pgm[header + (row + 100) * 300 + col];
            }
        // Two blank bands would also be equal, so the upper one must first be shown to contain
        // ink.
        EXPECT_GT(ink, 100u);
        EXPECT_EQ(differing, 0u);
        // A leftover .pgm could be picked up by the next case's search in place of its own
        // picture.
        std::filesystem::remove(file);
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(e.path());
    }
}

} // namespace
} // namespace pdf_kiln::writer
