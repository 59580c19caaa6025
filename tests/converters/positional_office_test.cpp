// The positional PPTX and XLSX layouts and the in-memory conversion that chooses between them
// and the export through the IR by page count: slide and paper sizes, text boxes where the
// text stood, pictures, figures drawn with their own outlines, sheet names, and the page-count
// thresholds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

TEST(PositionalPptx, SlidesHaveTheFirstPagesShapeWithinTheAllowedRange) {
    // A slide is one to 56 inches each way: a first page outside that is scaled into it whole,
    // text included, so the slide keeps its proportions.
    struct Case {
        std::string media_box;
        float text_y;
        std::string size;
        double scale;
    } cases[] = {
        {"[0 0 612 792]", 400, R"(cx="7772400" cy="10058400")", 1},
        {"[100 100 712 892]", 500, R"(cx="7772400" cy="10058400")", 1},
        {"[0 0 50 40]", 20, R"(cx="1143000" cy="914400")", 1.8},          // under an inch
        {"[0 0 359 65]", 30, R"(cx="5050302" cy="914400")", 72.0 / 65},   // a strip
        {"[0 0 5000 300]", 150, R"(cx="51206400" cy="3072384")", 0.8064}, // over 56 inches
    };
    for (const auto& c : cases) {
        PageDoc d;
        d.add(kiln_test::helvetica());
        const float left = c.media_box.starts_with("[100") ? 110 : 10;
        d.page(text_at(left, c.text_y, "x"), kFontRes, "/MediaBox " + c.media_box);
        d.page("", "", "/MediaBox [0 0 842 595]");
        auto doc = d.open();
        auto bytes = pdf_to_pptx_layout(*doc);
        ASSERT_TRUE(bytes) << c.media_box;
        const auto p = kiln_test::unpack_package(std::move(*bytes));
        EXPECT_NE(p.at("ppt/presentation.xml").find("<p:sldSz " + c.size), std::string::npos)
            << c.media_box << p.at("ppt/presentation.xml");
        // The text box of the text set 10 points in from the left edge.
        const auto x = all(p.at("ppt/slides/slide1.xml"), R"re(<a:off x="(\d+)")re");
        ASSERT_EQ(x.size(), 1u) << c.media_box;
        EXPECT_NEAR(std::stod(x[0]), 10 * c.scale * 12700, 2) << c.media_box;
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

// A line whose words are drawn in several colours keeps them as runs of their own colours, the
// colour set at the page's own level before the text object included.
TEST(PositionalPptx, RunsTakeTheColoursThePageDrawsTheirWordsIn) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page("0.8 0.1 0.1 rg BT /F1 12 Tf 72 700 Td (Two ) Tj 0.1 0.6 0.1 rg (colours) Tj 0 g "
           "( back) Tj ET",
           kFontRes);
    auto doc = d.open();
    auto bytes = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(bytes);
    const auto p = kiln_test::unpack_package(std::move(*bytes));
    const std::string& slide = p.at("ppt/slides/slide1.xml");
    EXPECT_EQ(all(slide, R"re(<a:t>([^<]*)</a:t>)re"),
              (std::vector<std::string>{"Two ", "colours", " back"}));
    EXPECT_EQ(all(slide, R"re(<a:srgbClr val="([0-9A-F]{6})"/>)re"),
              (std::vector<std::string>{"CC1A1A", "1A991A"}));
}

// LibreOffice's PDF of an office file written into `dir` as `name`, in a folder of its own (files
// of one stem would overwrite each other's PDF); none when it cannot convert it.
std::optional<std::filesystem::path> libreoffice_pdf(const kiln_test::TempDir& dir,
                                                     const std::string& name,
                                                     const std::vector<uint8_t>& bytes) {
    const std::string file = dir.file(name), out = dir.file("pdf_" + name);
    kiln_test::write_file(file, std::string(bytes.begin(), bytes.end()));
    if (kiln_test::run_command("timeout 600 soffice -env:UserInstallation=file://" +
                               dir.file("lo-profile") +
                               " --headless --norestore --convert-to pdf --outdir " +
                               kiln_test::shell_quote(out) + " " + kiln_test::shell_quote(file))
            .status != 0)
        return std::nullopt;
    const auto pdf = std::filesystem::path(out) / (name.substr(0, name.rfind('.')) + ".pdf");
    if (!std::filesystem::exists(pdf)) return std::nullopt;
    return pdf;
}

// A space between two words is a run of its own. It carries the size and font of the word
// before it: a run without a size takes the reader's default of 18 points, and a line holding
// one is that tall, so 10-point text would sit some 8 points below where it stood.
TEST(PositionalPptx, SpaceRunsKeepTheLineWhereItStood) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 700, "Spaced", 10) + text_at(72 + 50, 700, "words", 10) +
               text_at(72, 500, "Alone", 10),
           kFontRes);
    auto doc = d.open();
    auto bytes = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(bytes);
    const auto p = kiln_test::unpack_package(*bytes);
    const std::string& slide = p.at("ppt/slides/slide1.xml");
    EXPECT_EQ(all(slide, R"re(<a:t>([^<]*)</a:t>)re"),
              (std::vector<std::string>{"Spaced", " ", "words", "Alone"}));
    EXPECT_EQ(all(slide, R"re(<a:rPr[^>]* sz="(\d+)")re"),
              (std::vector<std::string>{"1000", "1000", "1000", "1000"}));
    EXPECT_EQ(all(slide, R"re(<a:latin typeface="([^"]+)")re").size(), 4u);

    if (!kiln_test::have_tools({"soffice", "pdftotext"})) GTEST_SKIP();
    kiln_test::TempDir dir;
    const auto pdf = libreoffice_pdf(dir, "spaced.pptx", *bytes);
    ASSERT_TRUE(pdf);
    const std::string source = dir.file("source.pdf");
    const std::vector<uint8_t> source_bytes = d.bytes();
    kiln_test::write_file(source, std::string(source_bytes.begin(), source_bytes.end()));
    const auto ours =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(pdf->string()) + " -");
    const auto theirs =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(source) + " -");
    // The bottom of each word's box, a line with a space and one without alike.
    for (const char* word : {"words", "Alone"}) {
        const auto a = kiln_test::bbox_word_box(ours.output, word);
        const auto b = kiln_test::bbox_word_box(theirs.output, word);
        ASSERT_TRUE(a && b) << word;
        EXPECT_NEAR((*a)[3], (*b)[3], 2.0) << word;
    }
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
        ASSERT_EQ(kiln_test::run_command(
                      "timeout 600 soffice -env:UserInstallation=file://" + dir.file("lo-profile") +
                      " --headless --norestore --convert-to pdf --outdir " +
                      kiln_test::shell_quote(out) + " " + kiln_test::shell_quote(file))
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

// A dashed rule, a dashed box and a dashed curve keep their dashes in both formats, as
// DrawingML's custom dashes measured in line widths; a solid rule stays solid. LibreOffice's
// rendering shows gaps along the dashed rule and none along the solid one.
TEST(PositionalOffice, DashedLinesStayDashed) {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 100, "Dashes") + "2 w [6 3] 0 d 72 700 m 472 700 l S\n"
                                        "1 w [4] 0 d 72 500 200 100 re S\n"
                                        "[2 1 0.5 1] 0 d 300 500 m 350 600 400 600 450 500 c S\n"
                                        "[] 0 d 2 w 72 650 m 472 650 l S\n",
           kFontRes);
    auto doc = d.open();
    auto docx = convert_to_positional_docx(*doc);
    auto pptx = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(docx && pptx);
    const std::vector<std::string> dashes{
        R"(<a:ds d="300000" sp="150000"/>)",
        R"(<a:ds d="400000" sp="400000"/>)",
        R"(<a:ds d="200000" sp="100000"/><a:ds d="50000" sp="100000"/>)",
    };
    const auto docx_parts = kiln_test::unpack_package(*docx);
    const auto pptx_parts = kiln_test::unpack_package(*pptx);
    for (const std::string& xml :
         {docx_parts.at("word/document.xml"), pptx_parts.at("ppt/slides/slide1.xml")}) {
        EXPECT_EQ(all(xml, R"re(<a:custDash>(.*?)</a:custDash>)re"), dashes);
        EXPECT_EQ(occurrences(xml, "<a:ln w="), 4u);
    }

    if (!kiln_test::have_tools({"soffice", "pdftoppm"})) GTEST_SKIP();
    kiln_test::TempDir dir;
    for (const auto& [name, bytes] : {std::pair{std::string("dash.docx"), &*docx},
                                      std::pair{std::string("dash.pptx"), &*pptx}}) {
        const auto pdf = libreoffice_pdf(dir, name, *bytes);
        ASSERT_TRUE(pdf) << name;
        const auto img = kiln_test::pdftoppm_render(*pdf, 1, 72, dir, name);
        ASSERT_TRUE(img) << name;
        // Light stretches along each rule, counted pixel by pixel from x 80 to 460.
        auto gaps = [&](int page_y) {
            int count = 0;
            bool dark = true;
            for (int x = 80; x < 460; ++x) {
                int darkest = 255;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int y = int(img->height) - page_y + dy;
                    darkest = std::min<int>(darkest, img->rgb[(size_t(y) * img->width + x) * 3]);
                }
                if (dark && darkest > 200) ++count;
                dark = darkest < 128;
            }
            return count;
        };
        // 380 points of a 9-point pattern.
        EXPECT_GE(gaps(700), 35) << name;
        EXPECT_EQ(gaps(650), 0) << name;
    }
}

// Short rules in alternating colours, so that none join: `count` of them from y = 100 up.
std::string rules(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += fmt::format("{} RG 72 {} m 300 {} l S\n", i % 2 ? "1 0 0" : "0 0 1",
                           100 + 0.5 * double(i), 100 + 0.5 * double(i));
    return out;
}

// A page with more figures than readers lay out in reasonable time shows them as one picture
// of the page rendered without its text, beneath the text, which stays text; a page under the
// limit keeps its shapes.
TEST(PositionalOffice, CrowdedFiguresBecomeOnePictureBeneathTheText) {
    const size_t crowded = kPictureFigureShapes + 1, sparse = kPictureFigureShapes;
    const std::string title = text_at(100, 150, "Crowded figure");
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(rules(crowded) + title, kFontRes);
    d.page(rules(sparse) + title, kFontRes);
    d.page(rules(crowded), kFontRes); // the same figures without the text
    auto doc = d.open();

    std::vector<PageFigures> figures;
    for (uint64_t i = 0; i < 3; ++i) {
        auto frame = page_frame(*doc, i);
        ASSERT_TRUE(frame);
        figures.push_back(page_figures(*doc, i, *frame, {}));
    }
    ASSERT_TRUE(figures[0].picture);
    EXPECT_TRUE(figures[0].shapes.empty());
    // The box of every rule, a point and a half of stroke room around it.
    const PageRect& box = figures[0].picture->rect;
    EXPECT_NEAR(box.x, 70.5, 0.01);
    EXPECT_NEAR(box.y, 98.5, 0.01);
    EXPECT_NEAR(box.width, 231, 0.01);
    EXPECT_NEAR(box.height, 0.5 * double(crowded - 1) + 3, 0.01);
    // The text is not in the picture: it is the picture of the page without it. Slides put
    // their pictures above the text, so where nothing is drawn the picture is see-through (an
    // RGBA PNG: colour type 6).
    ASSERT_TRUE(figures[2].picture);
    EXPECT_EQ(figures[0].picture->png, figures[2].picture->png);
    ASSERT_GT(figures[0].picture->png.size(), 25u);
    EXPECT_EQ(figures[0].picture->png[25], 6);
    EXPECT_FALSE(figures[1].picture);
    EXPECT_EQ(figures[1].shapes.size(), sparse);

    auto docx = convert_to_positional_docx(*doc);
    auto pptx = pdf_to_pptx_layout(*doc);
    ASSERT_TRUE(docx && pptx);
    const auto dp = kiln_test::unpack_package(std::move(*docx));
    const std::string& body = dp.at("word/document.xml");
    const size_t second = body.find(R"(<w:br w:type="page"/>)");
    const size_t third = body.find(R"(<w:br w:type="page"/>)", second + 1);
    ASSERT_NE(third, std::string::npos);
    const std::string first_page = body.substr(0, second);
    EXPECT_EQ(occurrences(first_page, "<wps:wsp>"), 0u);
    EXPECT_EQ(occurrences(first_page, "<pic:pic>"), 1u);
    EXPECT_EQ(occurrences(first_page, "Crowded figure"), 1u);
    EXPECT_EQ(occurrences(body.substr(second, third - second), "<wps:wsp>"), sparse);

    const auto pp = kiln_test::unpack_package(std::move(*pptx));
    const std::string& slide = pp.at("ppt/slides/slide1.xml");
    EXPECT_EQ(occurrences(slide, "<p:pic>"), 1u);
    EXPECT_EQ(occurrences(slide, "<a:custGeom"), 0u);
    EXPECT_EQ(occurrences(pp.at("ppt/slides/slide2.xml"), "<a:custGeom"), sparse);
}

// The width in pixels that a PNG's header gives.
uint32_t png_width(const std::string& png) {
    if (png.size() < 24) return 0;
    uint32_t w = 0;
    for (size_t i = 16; i < 20; ++i) w = (w << 8) | uint8_t(png[i]);
    return w;
}

// A picture is the image's own pixels when they show it as the page does; a masked picture
// (its see-through parts would take the colour under the mask) and a mirrored or turned one (a
// PNG fills its box upright) are cut from a 150 dpi rendering of the page instead.
TEST(PositionalOffice, MaskedAndTurnedPicturesAreCutFromTheRenderedPage) {
    struct Case {
        const char* name;
        std::string image_extra; // entries of the image dictionary; "MASK" names the mask
        std::string mask;        // the mask's dictionary entries, or none
        std::string cm;
        std::string page_extra;
        uint32_t width; // of the placed PNG
    } cases[] = {
        {"upright, unmasked", "", "", "100 0 0 50 72 500", "", 8},
        {"soft mask", "/SMask MASK",
         "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
         "/BitsPerComponent 8",
         "100 0 0 50 72 500", "", 208},
        {"stencil mask", "/Mask MASK",
         "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1",
         "100 0 0 50 72 500", "", 208},
        {"mirrored", "", "", "100 0 0 -50 72 550", "", 208},
        {"turned a quarter", "", "", "0 50 -100 0 172 500", "", 208},
        {"on a page shown turned", "", "", "100 0 0 50 72 500", "/Rotate 90", 104},
    };
    for (const auto& c : cases) {
        PageDoc d;
        std::string extra = c.image_extra;
        if (!c.mask.empty()) {
            const uint32_t mask = d.add_stream(c.mask, std::string(64, '\0'));
            extra.replace(extra.find("MASK"), 4, fmt::format("{} 0 R", mask));
        }
        const uint32_t img =
            d.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8 " +
                             extra,
                         std::string(8 * 8 * 3, '\0'));
        d.page(fmt::format("q {} cm /Im1 Do Q\n", c.cm),
               fmt::format("<< /XObject << /Im1 {} 0 R >> >>", img), c.page_extra);
        auto doc = d.open();
        auto bytes = pdf_to_pptx_layout(*doc);
        ASSERT_TRUE(bytes) << c.name;
        const auto p = kiln_test::unpack_package(std::move(*bytes));
        ASSERT_TRUE(p.has("ppt/media/image1.png")) << c.name;
        EXPECT_EQ(png_width(p.at("ppt/media/image1.png")), c.width) << c.name;
        EXPECT_FALSE(p.has("ppt/media/image2.png")) << c.name;
    }
}

// What each format shows of a page of printed music: its picture parts, the positions of its
// pictures, and the font names its text runs give.
struct MusicOutput {
    size_t pictures = 0;
    std::vector<std::string> picture_x; // EMU offsets of the pictures' left edges
    std::string text_xml;               // the parts that hold the runs
    bool has_shapes = false;
};

// The first number after `after` that follows each `marker` (`before`: the last one before it).
std::vector<std::string> numbers_near(const std::string& xml, const std::string& marker,
                                      const std::string& key, bool before) {
    std::vector<std::string> out;
    for (size_t at = xml.find(marker); at != std::string::npos; at = xml.find(marker, at + 1)) {
        const size_t k = before ? xml.rfind(key, at) : xml.find(key, at);
        if (k == std::string::npos) continue;
        const size_t start = k + key.size();
        out.push_back(xml.substr(start, xml.find_first_not_of("-0123456789", start) - start));
    }
    return out;
}

MusicOutput music_output(const std::string& format, std::vector<uint8_t> bytes) {
    const auto p = kiln_test::unpack_package(std::move(bytes));
    MusicOutput out;
    for (const auto& name : p.order)
        if (name.ends_with(".png")) ++out.pictures;
    if (format == "docx") {
        out.text_xml = p.at("word/document.xml");
        out.picture_x = numbers_near(out.text_xml, "<pic:pic>",
                                     R"(<wp:positionH relativeFrom="page"><wp:posOffset>)", true);
        out.has_shapes = out.text_xml.find("<wps:wsp>") != std::string::npos;
    } else if (format == "pptx") {
        out.text_xml = p.at("ppt/slides/slide1.xml");
        out.picture_x = numbers_near(out.text_xml, "<p:pic>", R"(<a:off x=")", false);
        out.has_shapes = out.text_xml.find("a:custGeom") != std::string::npos;
    } else {
        out.text_xml = p.at("xl/drawings/drawing1.xml");
        out.picture_x = numbers_near(out.text_xml, "<xdr:pic>", R"(<a:off x=")", false);
    }
    return out;
}

// A staff of five rules with a note head in a music font beside a title in Helvetica: in every
// format the staff becomes one picture where it stood, its rules are not drawn again as
// shapes, and no run names the music font, whose glyphs would show as letters.
TEST(PositionalOffice, MusicStavesBecomePicturesAndNoRunNamesAMusicFont) {
    PageDoc d;
    d.add(kiln_test::helvetica());                // 3
    d.add(kiln_test::helvetica("Emmentaler-20")); // 4
    std::string content = text_at(72, 700, "Menuet");
    content += "BT /F2 20 Tf 130 503 Td (T) Tj ET\n0.5 w\n";
    for (int i = 0; i < 5; ++i)
        content += fmt::format("100 {} m 220 {} l S\n", 500 + 6 * i, 500 + 6 * i);
    d.page(content, "<< /Font << /F1 3 0 R /F2 4 0 R >> >>");
    auto doc = d.open();
    for (const std::string format : {"docx", "pptx", "xlsx"}) {
        auto bytes = convert_to_office_bytes(*doc, format);
        ASSERT_TRUE(bytes) << format;
        const MusicOutput out = music_output(format, std::move(*bytes));
        EXPECT_EQ(out.pictures, 1u) << format;
        // The staff's region starts at the rules' left end, 100 points from the page's edge.
        EXPECT_EQ(out.picture_x, (std::vector<std::string>{"1270000"})) << format;
        EXPECT_FALSE(out.has_shapes) << format;
        EXPECT_EQ(out.text_xml.find("Emmentaler"), std::string::npos) << format;
        EXPECT_NE(out.text_xml.find("Menuet"), std::string::npos) << format;
    }
}

// The same with a score LilyPond engraves (its glyphs in Emmentaler, its staves as rules).
TEST(PositionalOffice, AnEngravedScoreComesOutAsPictures) {
    if (!kiln_test::have_tool("lilypond")) GTEST_SKIP() << "no LilyPond";
    kiln_test::TempDir dir;
    kiln_test::write_file(
        dir.file("score.ly"),
        "\\version \"2.24.0\"\n\\header { title = \"Little Tune\" tagline = ##f }\n"
        "\\relative c' { \\time 3/4 c4 d e | f2 g4 | a8 b c4 c, | e2. }\n"
        "\\relative c' { \\clef bass c,4 d e | f2 g4 | g2. }\n");
    ASSERT_EQ(kiln_test::run_command("cd " + kiln_test::shell_quote(dir.path().string()) +
                                     " && timeout 300 lilypond -s score.ly")
                  .status,
              0);
    std::ifstream in(dir.file("score.pdf"), std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<uint8_t> pdf((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(std::move(pdf)));
    ASSERT_TRUE(doc);
    for (const std::string format : {"docx", "pptx", "xlsx"}) {
        auto bytes = convert_to_office_bytes(**doc, format);
        ASSERT_TRUE(bytes) << format;
        const MusicOutput out = music_output(format, std::move(*bytes));
        // Both staves are pictures (close systems merge into one); no rule, stem or beam is
        // left over as a shape.
        EXPECT_GE(out.pictures, 1u) << format;
        EXPECT_FALSE(out.has_shapes) << format;
        for (const char* font : {"Emmentaler", "emmentaler", "Feta", "feta"})
            EXPECT_EQ(out.text_xml.find(font), std::string::npos) << format << " " << font;
        EXPECT_NE(out.text_xml.find("Little Tune"), std::string::npos) << format;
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
        // A landscape page's paper is named upright and turned.
        {"xl/worksheets/sheet2.xml",
         R"(paperWidth="209.90mm" paperHeight="297.04mm" orientation="landscape")"},
        {"xl/worksheets/sheet3.xml",
         R"(paperWidth="215.90mm" paperHeight="279.40mm" orientation="landscape")"},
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
