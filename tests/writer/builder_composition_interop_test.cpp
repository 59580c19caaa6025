// A builder document with every kind of page furniture, read back by qpdf and poppler: text in
// the fourteen standard fonts and one embedded TrueType font, a running header and footer,
// footnotes under tagging and one form field of each kind with its options and scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/raster_compare.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"
#include "writer/builder_composition.hpp"

namespace pdf_kiln::writer {
namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kStandard[] = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

struct Word {
    std::string text;
    double x_min = 0, x_max = 0;
};

// The words of one page of `pdftotext -bbox`.
std::vector<Word> bbox_words(const std::string& html) {
    std::vector<Word> words;
    size_t pos = 0;
    while ((pos = html.find("<word ", pos)) != std::string::npos) {
        Word w;
        auto attr = [&](const char* name) {
            const size_t a = html.find(std::string(name) + "=\"", pos);
            return std::stod(html.substr(a + std::strlen(name) + 2));
        };
        w.x_min = attr("xMin");
        w.x_max = attr("xMax");
        const size_t open = html.find('>', pos) + 1;
        w.text = html.substr(open, html.find("</word>", open) - open);
        words.push_back(std::move(w));
        pos = open;
    }
    return words;
}

const Word* word(const std::vector<Word>& words, std::string_view text) {
    for (const Word& w : words)
        if (w.text == text) return &w;
    return nullptr;
}

DocumentBuilder furnished_document() {
    DocumentBuilder doc;
    doc.title = "Furnished";
    doc.author = "Builder";
    doc.tagged = true;
    auto bytes = kiln_test::read_font_file(kDejaVu);
    if (bytes) {
        auto font = WriterFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())),
                                      std::string_view("DejaVuSans"));
        if (font) doc.add_embedded_font("DejaVu", std::move(*font));
    }
    HeaderFooterSettings hf;
    HeaderFooterBand header;
    header.style.font_size = 10;
    header.distance = 36;
    header.parts[1] = HeaderFooterPart{"Page {page} of {pages}", std::nullopt, 1};
    HeaderFooterBand footer = header;
    footer.parts[1].reset();
    footer.parts[2] = HeaderFooterPart{"2026 0415", std::nullopt, 2};
    hf.header = header;
    hf.footer = footer;
    doc.header_footer = hf;

    PageBuilder pb = start_layout_page(std::move(doc), PageSize{});
    for (const char* font : kStandard) {
        pb.set_font(font, 11);
        pb.text(fmt::format("Sample in {}", font));
    }
    pb.set_font("DejaVu", 11);
    pb.text("Embedded face text");
    pb.new_page_same_size();
    pb.set_font("Helvetica", 11);
    pb.paragraph("A page with three notes.");
    for (const char* mark : {"1", "2", "3"}) pb.footnote(mark, fmt::format("Note number {}", mark));
    pb.new_page_same_size();
    BuilderPage& page = pb.page();
    FieldOptions o;
    o.tooltip = "Help";
    o.required = o.read_only = true;
    o.keystroke = "AFNumber_Keystroke(2);";
    o.format = "AFNumber_Format(2);";
    o.validate = "event.rc = true;";
    o.calculate = "event.value = 1;";
    auto add = [&](BuilderFormField f) {
        page.form_fields.push_back(std::move(f));
        page.field_options.push_back(o);
    };
    add(form_field_spec::TextField{"amount", "0", {72, 600, 150, 20}});
    add(form_field_spec::Checkbox{"agree", {72, 570, 14, 14}, true});
    add(form_field_spec::ComboBox{"colour", {"Red", "Green"}, "Red", {72, 540, 150, 20}});
    add(form_field_spec::RadioGroup{
        "size", {{"small", {72, 510, 14, 14}}, {"large", {100, 510, 14, 14}}}, "large"});
    add(form_field_spec::PushButton{"go", "Go", {72, 480, 60, 20}});
    add(form_field_spec::ListBox{"pets", {"Cat", "Dog"}, "Dog", {72, 420, 150, 50}, true});
    add(form_field_spec::SignatureField{"sign", {72, 360, 150, 40}});
    pb.new_page_same_size();
    pb.paragraph("Page four.");
    pb.new_page_same_size();
    pb.paragraph("Page five.");
    return std::move(pb).done();
}

TEST(BuilderCompositionInterop, PeersReadTheFurnishedDocument) {
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdfinfo"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    if (!kiln_test::read_font_file(kDejaVu)) GTEST_SKIP() << "DejaVu Sans not installed";
    auto bytes = compose_and_write_pdf_bytes(furnished_document());
    ASSERT_TRUE(bytes) << bytes.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("furnished.pdf");
    kiln_test::write_file(path, std::string(as_text(*bytes)));
    const std::string q = shell_quote(path);

    EXPECT_EQ(run_command("qpdf --check " + q).status, 0);

    const auto page2 = run_command("pdftotext -f 2 -l 2 " + q + " -").output;
    EXPECT_NE(page2.find("Page 2 of 5"), std::string::npos) << page2;

    const auto words = bbox_words(run_command("pdftotext -bbox -f 2 -l 2 " + q + " -").output);
    const Word* page_word = word(words, "Page");
    const Word* five = word(words, "5");
    ASSERT_TRUE(page_word && five);
    // The builder measures with its own width tables, which differ a little from the font
    // poppler measures with.
    EXPECT_NEAR((page_word->x_min + five->x_max) / 2, 306, 1.0);
    const Word* year = word(words, "0415");
    ASSERT_NE(year, nullptr);
    EXPECT_NEAR(year->x_max, 612 - 72, 0.5);

    const auto fonts = run_command("pdffonts " + q).output;
    std::istringstream lines(fonts);
    std::string line;
    std::set<std::string> standard;
    bool embedded_ok = false;
    while (std::getline(lines, line)) {
        for (const char* f : kStandard) {
            std::istringstream cols(line);
            std::string name;
            cols >> name;
            if (name == f) {
                standard.insert(name);
                EXPECT_NE(line.find(" no "), std::string::npos) << line; // not embedded
            }
        }
        if (line.find("+DejaVuSans") != std::string::npos)
            embedded_ok = line.find("yes yes yes") != std::string::npos;
    }
    EXPECT_EQ(standard.size(), 14u) << fonts;
    EXPECT_TRUE(embedded_ok) << fonts;

    const auto json = run_command("qpdf --json " + q).output;
    for (const char* entry :
         {"\"/Ff\": 3", "\"/Ff\": 65537", "\"/Ff\": 131075", "\"/Ff\": 32771", "\"/Ff\": 2097155",
          "\"/Ff\": 1", "/Helv 12 Tf 0 0 0 rg", "\"/AS\": \"/Yes\"", "\"/AS\": \"/large\"",
          "\"/Kids\"", "\"/Parent\"", "\"/MK\"", "\"/BS\""})
        EXPECT_NE(json.find(entry), std::string::npos) << entry;

    const auto js = run_command("pdfinfo -js " + q).output;
    for (const char* script :
         {"AFNumber_Keystroke(2);", "AFNumber_Format(2);", "event.rc = true;", "event.value = 1;"})
        EXPECT_NE(js.find(script), std::string::npos) << script;

    const auto structure = run_command("pdfinfo -struct " + q).output;
    size_t notes = 0;
    std::istringstream elements(structure);
    while (std::getline(elements, line)) {
        std::istringstream cols(line);
        std::string type;
        cols >> type;
        if (type == "Note") ++notes;
    }
    EXPECT_EQ(notes, 3u) << structure;
}

// Symbol and ZapfDingbats text is drawn in those fonts, in the codes of their own encodings:
// poppler names the fonts, reads the characters back and draws ink where the lines stand.
TEST(BuilderCompositionInterop, SymbolAndDingbatsTextIsDrawnInItsOwnFont) {
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdftoppm"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    PageBuilder pb = start_layout_page(DocumentBuilder{}, PageSize{});
    pb.set_font("Symbol", 24);
    pb.text("\u03B1\u03B2\u03B3 \u2211 \u2264 \u221E"); // baseline 720
    pb.set_font("ZapfDingbats", 24);
    pb.text("\u2702 \u2605 \u2794 \u25CF"); // baseline 691.2
    pb.set_font("Symbol", 24);
    pb.text("area \u03C0r"); // Latin letters the font lacks, in Helvetica
    auto bytes = compose_and_write_pdf_bytes(std::move(pb).done());
    ASSERT_TRUE(bytes) << bytes.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("symbols.pdf");
    kiln_test::write_file(path, std::string(as_text(*bytes)));
    const std::string q = shell_quote(path);

    const auto check = run_command("qpdf --check " + q + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    const auto fonts = run_command("pdffonts " + q).output;
    for (const char* name : {"Symbol ", "ZapfDingbats "}) {
        const size_t at = fonts.find(std::string("\n") + name);
        ASSERT_NE(at, std::string::npos) << name << fonts;
        const std::string line = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find("Type 1"), std::string::npos) << line;
        EXPECT_EQ(line.find("WinAnsi"), std::string::npos) << line; // its own encoding
        EXPECT_NE(line.find(" no "), std::string::npos) << line;    // not embedded
    }

    const auto text = run_command("pdftotext -layout " + q + " - 2>&1").output;
    // (poppler reads the spaces between dingbats as no gap)
    for (const char* want :
         {"\u03B1\u03B2\u03B3 \u2211 \u2264 \u221E", "\u2702\u2605\u2794\u25CF", "area \u03C0r"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    const auto err = run_command("pdftoppm -r 72 -singlefile " + q + " " +
                                 shell_quote(dir.file("symbols")) + " 2>&1");
    EXPECT_EQ(err.status, 0);
    EXPECT_EQ(err.output, "") << err.output; // no unknown font, no missing glyph
    const auto image = kiln_test::read_ppm(dir.file("symbols") + ".ppm");
    ASSERT_TRUE(image);
    // Dark pixels in the band of each line (rows from the top; 72 dpi is one pixel a point).
    auto inked = [&](uint32_t top, uint32_t bottom) {
        size_t dark = 0;
        for (uint32_t y = top; y < bottom && y < image->height; ++y)
            for (uint32_t x = 72; x < 300 && x < image->width; ++x)
                if (image->rgb[(size_t(y) * image->width + x) * 3] < 128) ++dark;
        return dark;
    };
    EXPECT_GT(inked(52, 78), 100u);  // the Symbol line
    EXPECT_GT(inked(82, 106), 100u); // the dingbats
}

// A text field whose default value is in a script the standard fonts cannot show is drawn in
// the document's embedded fonts, shaped and ordered exactly as the same text on the page:
// poppler reads each value back from the field's box, and poppler and MuPDF both draw the
// field's face as the page line beside it (joined Arabic, Hebrew points, Devanagari and Thai
// clusters), not as characters one by one; a Latin field beside them keeps its Helvetica face.
TEST(BuilderCompositionInterop, FieldValuesInComplexScriptsAreShapedAsPageText) {
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    struct Face {
        const char* path;
        const char* name;
    };
    const Face faces[] = {
        {kDejaVu, "DejaVu"},
        {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", "Lohit"},
        {"/usr/share/fonts/truetype/tlwg/Garuda.ttf", "Garuda"}};
    DocumentBuilder doc;
    for (const Face& face : faces) {
        auto bytes = kiln_test::read_font_file(face.path);
        if (!bytes) GTEST_SKIP() << face.path << " not installed";
        auto font = WriterFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())),
                                      std::string_view(face.name));
        ASSERT_TRUE(font) << face.path;
        doc.add_embedded_font(face.name, std::move(*font));
    }
    const char* values[] = {
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05B9\u05DC\u05B8\u05DD",
        "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E",
        "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01", "Lisbon"};
    PageBuilder pb = start_layout_page(std::move(doc), PageSize{});
    BuilderPage& page = pb.page();
    // Page text on the left, the field's text 228 points to its right on the same baseline: a
    // 30-point field sets 12-point text 2 points in and 11.64 points up.
    constexpr float kShift = 228;
    for (size_t i = 0; i < std::size(values); ++i) {
        const float baseline = 700 - 50 * float(i);
        TextContent t;
        t.text = values[i];
        t.font_name = "Helvetica";
        t.font_size = 12;
        t.x = 72;
        t.y = baseline;
        page.elements.emplace_back(std::move(t));
        page.form_fields.push_back(form_field_spec::TextField{
            fmt::format("f{}", i), values[i], {72 + kShift - 2, baseline - 11.64f, 200, 30}});
        page.field_options.emplace_back();
    }
    auto bytes = compose_and_write_pdf_bytes(std::move(pb).done());
    ASSERT_TRUE(bytes) << bytes.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("fields.pdf");
    kiln_test::write_file(path, std::string(as_text(*bytes)));
    const std::string q = shell_quote(path);
    const auto check = run_command("qpdf --check " + q + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    const auto poppler = kiln_test::pdftoppm_render(path, 1, 72, dir);
    const auto mupdf = kiln_test::mutool_render(path, 1, 72, dir);
    ASSERT_TRUE(poppler && mupdf);
    for (size_t i = 0; i < std::size(values); ++i) {
        const int top = 792 - (700 - 50 * int(i)) - 20;
        const std::string box = fmt::format("-x {} -y {} -W 200 -H 30", 72 + int(kShift) - 2, top);
        std::string read = run_command("pdftotext " + box + " " + q + " -").output;
        while (!read.empty() && (read.back() == '\n' || read.back() == '\f' || read.back() == ' '))
            read.pop_back();
        // poppler wraps a right-to-left line in embedding marks of its own.
        for (const std::string mark : {"\u202B", "\u202C"})
            for (size_t at; (at = read.find(mark)) != std::string::npos;)
                read.erase(at, mark.size());
        EXPECT_EQ(read, values[i]) << i;
        // The field's pixels against the page line's, in each renderer.
        for (const kiln_test::RgbImage* image : {&*poppler, &*mupdf}) {
            size_t ink = 0, differ = 0;
            for (int y = top; y < top + 30; ++y)
                for (int x = 72; x < 72 + 196; ++x) {
                    const uint8_t a = image->rgb[(size_t(y) * image->width + size_t(x)) * 3];
                    const uint8_t b =
                        image->rgb[(size_t(y) * image->width + size_t(x) + size_t(kShift)) * 3];
                    if (a < 128) ++ink;
                    if (std::abs(int(a) - int(b)) > 64) ++differ;
                }
            EXPECT_GT(ink, 20u) << i;
            EXPECT_LE(differ, ink / 20) << i << (image == &*poppler ? " poppler" : " mupdf");
        }
    }
}

} // namespace
} // namespace pdf_kiln::writer
