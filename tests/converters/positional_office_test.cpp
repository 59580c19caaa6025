// The positional PPTX and XLSX layouts and the in-memory conversion that chooses between them
// and the export through the IR by page count: slide and paper sizes, text boxes where the
// text stood, pictures, figures drawn with their own outlines, sheet names, and the page-count
// thresholds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/docx_layout.hpp"
#include "converters/office_export.hpp"
#include "converters/pptx_layout.hpp"
#include "converters/xlsx_layout.hpp"
#include "support/package_parts.hpp"
#include "support/page_fixture.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln::converters;
using kiln_test::PageDoc;

const std::string kFontRes = "<< /Font << /F1 3 0 R >> >>";

std::string text_at(float x, float y, const std::string& text, float size = 12) {
    return fmt::format("BT /F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", size, x, y, text);
}

std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

PageDoc pages_of(size_t count) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    for (size_t i = 0; i < count; ++i)
        d.page(text_at(72, 700, fmt::format("Page {}", i + 1)), kFontRes);
    return d;
}

TEST(PositionalOffice, ZeroPagesFailInEveryFormat) {
    PageDoc d;
    auto doc = d.open();
    for (const char* format : {"docx", "pptx", "xlsx"}) {
        auto r = convert_to_office_bytes(*doc, format);
        ASSERT_FALSE(r) << format;
        EXPECT_EQ(r.error().message(), "Invalid operation: PDF has zero pages");
    }
    auto bad = convert_to_office_bytes(*doc, "Docx");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid PDF: Unknown conversion format: Docx");
}

// The positional DOCX writes framed paragraphs and no settings part; the IR export writes
// ordinary paragraphs. The PPTX layout names its text boxes by line; XLSX sheets "Page N".
TEST(PositionalOffice, PageCountChoosesTheRoad) {
    struct Case {
        const char* format;
        size_t pages;
        bool positional;
    } cases[] = {
        {"docx", 30, true},  {"docx", 31, false}, {"pptx", 30, true},
        {"pptx", 31, false}, {"xlsx", 200, true}, {"xlsx", 201, false},
    };
    for (const auto& c : cases) {
        auto doc = pages_of(c.pages).open();
        auto bytes = convert_to_office_bytes(*doc, c.format);
        ASSERT_TRUE(bytes) << c.format << c.pages;
        const auto p = kiln_test::unpack_package(std::move(*bytes));
        const std::string label = fmt::format("{} {}", c.format, c.pages);
        if (std::string(c.format) == "docx") {
            EXPECT_EQ(p.at("word/document.xml").find("w:framePr") != std::string::npos,
                      c.positional)
                << label;
        } else if (std::string(c.format) == "pptx") {
            // Positional slides hold text boxes; the IR road fills the body placeholder.
            EXPECT_EQ(p.at("ppt/slides/slide1.xml").find("txBox=\"1\"") != std::string::npos,
                      c.positional)
                << label;
        } else {
            EXPECT_EQ(p.has("xl/drawings/drawing1.xml"), c.positional) << label;
        }
    }
}

TEST(PositionalPptx, SlidesHaveTheFirstPagesSizeWithinTheAllowedRange) {
    struct Case {
        std::string media_box;
        std::string size;
    } cases[] = {
        {"[0 0 612 792]", R"(cx="7772400" cy="10058400")"},
        {"[100 100 712 892]", R"(cx="7772400" cy="10058400")"},
        {"[0 0 50 40]", R"(cx="914400" cy="914400")"},       // under one inch
        {"[0 0 5000 300]", R"(cx="51206400" cy="3810000")"}, // over 56 inches
    };
    for (const auto& c : cases) {
        PageDoc d;
        d.add(kiln_test::helvetica());
        d.page(text_at(10, 10, "x"), kFontRes, "/MediaBox " + c.media_box);
        d.page("", "", "/MediaBox [0 0 842 595]");
        auto doc = d.open();
        auto bytes = pdf_to_pptx_layout(*doc);
        ASSERT_TRUE(bytes) << c.media_box;
        const auto p = kiln_test::unpack_package(std::move(*bytes));
        EXPECT_NE(p.at("ppt/presentation.xml").find("<p:sldSz " + c.size), std::string::npos)
            << c.media_box << p.at("ppt/presentation.xml");
        EXPECT_TRUE(p.has("ppt/slides/slide2.xml")); // an empty page is an empty slide
    }
}

TEST(PositionalPptx, TextBoxesStandWhereTheLinesStood) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    // On a page moved to 100 100 the line at 172 700 stands 72 from the left edge.
    d.page(text_at(172, 700, "Hello") + text_at(172 + 40, 700, "World"), kFontRes,
           "/MediaBox [100 100 712 892]");
    auto doc = d.open();
    auto bytes = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(bytes);
    const auto p = kiln_test::unpack_package(std::move(*bytes));
    const std::string& slide = p.at("ppt/slides/slide1.xml");
    EXPECT_EQ(all(slide, R"re(<a:off x="(\d+)")re"), (std::vector<std::string>{"914400"}));
    EXPECT_EQ(all(slide, R"re(<a:t>([^<]*)</a:t>)re"),
              (std::vector<std::string>{"Hello", " ", "World"}));
}

// A filled triangle and a stroked circle of four curves. Drawn as their boxes they would be a
// black square and a framed square; LibreOffice's rendering of both office files shows the
// figures as the page draws them.
TEST(PositionalOffice, FiguresAreDrawnWithTheirOwnOutlines) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 100, "Figure one") +
               "0 0 0 rg 100 500 m 300 500 l 100 700 l h f\n"
               "4 w 0 0 0 RG 510 300 m 510 333 483 360 450 360 c 417 360 390 333 390 300 c "
               "390 267 417 240 450 240 c 483 240 510 267 510 300 c h S\n",
           kFontRes);
    auto doc = d.open();
    auto docx = convert_to_positional_docx(*doc);
    auto pptx = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(docx && pptx);

    const auto dp = kiln_test::unpack_package(*docx);
    const std::string& body = dp.at("word/document.xml");
    EXPECT_EQ(all(body, R"re(<a:path w="\d+" h="\d+"( fill="none"| stroke="0"))re"),
              (std::vector<std::string>{R"( stroke="0")", R"( fill="none")"}));
    // The triangle's frame: 200 points square, its top 92 points below the page top.
    EXPECT_NE(body.find("<wp:positionV relativeFrom=\"page\"><wp:posOffset>1168400<"),
              std::string::npos);
    EXPECT_EQ(all(body, R"re(<a:(cubicBezTo|lnTo)>)re").size(), 2u + 4u);

    const auto pp = kiln_test::unpack_package(*pptx);
    const std::string& slide = pp.at("ppt/slides/slide1.xml");
    EXPECT_EQ(all(slide, R"re(<a:path w="(\d+)")re"),
              (std::vector<std::string>{"2540000", "1524000"}));
    // The figures lie below the text.
    EXPECT_LT(slide.find("a:custGeom"), slide.find("txBox=\"1\""));

    if (!kiln_test::have_tool("xmllint") || !kiln_test::have_tool("unzip")) GTEST_SKIP();
    kiln_test::TempDir dir;
    const std::string docx_file = dir.file("fig.docx"), pptx_file = dir.file("fig.pptx");
    kiln_test::write_file(docx_file, std::string(docx->begin(), docx->end()));
    kiln_test::write_file(pptx_file, std::string(pptx->begin(), pptx->end()));
    kiln_test::expect_well_formed_archive(docx_file, "docx");
    kiln_test::expect_well_formed_archive(pptx_file, "pptx");
    if (!kiln_test::have_tool("soffice") || !kiln_test::have_tool("pdftoppm")) GTEST_SKIP();
    struct Probe {
        const char* what;
        float x, y; // page points
        bool dark;
    } probes[] = {
        {"inside the triangle", 130, 530, true},
        {"beside the triangle, inside its box", 280, 680, false},
        {"on the circle", 510, 300, true},
        {"the circle's centre", 450, 300, false},
        {"the corner of the circle's box", 508, 358, false},
    };
    // Both files share a stem, so each gets a folder of its own for LibreOffice's PDF.
    for (const std::string& file : {docx_file, pptx_file}) {
        const std::string out = dir.file("pdf_" + file.substr(file.size() - 4));
        ASSERT_EQ(kiln_test::run_command("timeout 600 soffice -env:UserInstallation=file://" +
                                         dir.file("lo-profile") +
                                         " --headless --norestore --convert-to pdf --outdir " +
                                         kiln_test::shell_quote(out) + " " +
                                         kiln_test::shell_quote(file))
                      .status,
                  0);
        const auto img = kiln_test::pdftoppm_render(std::filesystem::path(out) / "fig.pdf", 1, 72,
                                                    dir, file.substr(file.size() - 4));
        ASSERT_TRUE(img) << file;
        for (const auto& p : probes) {
            // The darkest of a 3 × 3 neighbourhood, so a stroke a pixel off still counts.
            int darkest = 255;
            const int cx = int(p.x), cy = int(img->height) - int(p.y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = cx + dx, y = cy + dy;
                    if (x < 0 || y < 0 || x >= int(img->width) || y >= int(img->height)) continue;
                    darkest = std::min<int>(darkest, img->rgb[(size_t(y) * img->width + x) * 3]);
                }
            EXPECT_EQ(darkest < 128, p.dark) << file << ": " << p.what << " " << darkest;
        }
    }
}

TEST(PositionalXlsx, SheetsPerPageWithThePagesPaperSize) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 700, "Total") + text_at(300, 700, "42", 9), kFontRes);
    d.page("", "", "/MediaBox [0 0 842 595]");
    d.page(text_at(72, 500, "Turned"), kFontRes, "/Rotate 90");
    auto doc = d.open();
    auto bytes = pdf_to_xlsx_layout(*doc);
    ASSERT_TRUE(bytes);
    const auto p = kiln_test::unpack_package(std::move(*bytes));
    EXPECT_EQ(all(p.at("xl/workbook.xml"), R"re(<sheet name="([^"]+)")re"),
              (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
    struct Case {
        const char* sheet;
        const char* setup;
    } cases[] = {
        {"xl/worksheets/sheet1.xml",
         R"(paperWidth="215.90mm" paperHeight="279.40mm" orientation="portrait")"},
        {"xl/worksheets/sheet2.xml",
         R"(paperWidth="297.04mm" paperHeight="209.90mm" orientation="landscape")"},
        {"xl/worksheets/sheet3.xml",
         R"(paperWidth="279.40mm" paperHeight="215.90mm" orientation="landscape")"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(p.at(c.sheet).find(c.setup), std::string::npos) << c.sheet << p.at(c.sheet);
        EXPECT_NE(
            p.at(c.sheet).find(
                R"re(<pageMargins left="0.0000" right="0.0000" top="0.0000" bottom="0.0000" header="0.0000" footer="0.0000"/>)re"),
            std::string::npos);
    }
    // One shape per line, joined texts with the first span's style.
    const std::string& drawing = p.at("xl/drawings/drawing1.xml");
    EXPECT_EQ(all(drawing, R"re(<a:t>([^<]*)</a:t>)re"), (std::vector<std::string>{"Total", "42"}));
    EXPECT_EQ(all(drawing, R"re(sz="(\d+)")re"), (std::vector<std::string>{"1200", "900"}));
}

TEST(PositionalOffice, ThePeersOpenEveryFormat) {
    if (!kiln_test::have_tool("xmllint") || !kiln_test::have_tool("unzip")) GTEST_SKIP();
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 700, "Quarterly figures", 24) + text_at(72, 660, "Net & gross <sum>") +
               "0 0 1 RG 72 650 m 300 650 l S\n",
           kFontRes);
    d.page(text_at(72, 700, "Second page"), kFontRes, "/Rotate 90");
    auto doc = d.open();
    kiln_test::TempDir dir;
    for (const char* format : {"docx", "pptx", "xlsx"}) {
        auto bytes = convert_to_office_bytes(*doc, format);
        ASSERT_TRUE(bytes) << format;
        const auto file = dir.path() / (std::string("out.") + format);
        kiln_test::write_file(file, std::string(bytes->begin(), bytes->end()));
        kiln_test::expect_well_formed_archive(file.string(), format);
    }
    if (kiln_test::run_command("/usr/bin/python3 -c 'import docx, openpyxl'").status != 0) return;
    const auto docx = kiln_test::run_command(
        "/usr/bin/python3 -c 'import docx,sys; d=docx.Document(sys.argv[1]); "
        "print(len(d.paragraphs) > 0)' " +
        kiln_test::shell_quote((dir.path() / "out.docx").string()));
    EXPECT_EQ(docx.output, "True\n");
    const auto xlsx = kiln_test::run_command(
        "/usr/bin/python3 -c 'import openpyxl,sys; w=openpyxl.load_workbook(sys.argv[1]); "
        "print(w.sheetnames)' " +
        kiln_test::shell_quote((dir.path() / "out.xlsx").string()));
    EXPECT_EQ(xlsx.output, "['Page 1', 'Page 2']\n");
}

} // namespace
