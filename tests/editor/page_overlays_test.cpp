// What the save paints over pages: erased regions in white (their content already gone) and
// pending redaction marks in their colours (their content removed for the file written),
// checked as bytes and as pdftoppm, mutool draw and pdftotext see the saved page.
#include "editor/page_overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "editor/full_rewrite_save.hpp"
#include "editor/redaction_marks.hpp"
#include "support/editor_checks.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A grey page (so white shows) with three words in Helvetica 12: "Erase" at 100 700, "Keep" at
// 100 600 and "Mark" at 100 500, and a link far from them.
Bytes overlay_fixture() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                 "3 0 R >> >> /Contents 11 0 R /Annots [12 0 R] >>");
    b.stream(11, "",
             "0.5 g 0 0 612 792 re f 0 g\n"
             "BT /F1 12 Tf 100 700 Td (Erase) Tj ET\n"
             "BT /F1 12 Tf 100 600 Td (Keep) Tj ET\n"
             "BT /F1 12 Tf 100 500 Td (Mark) Tj ET\n");
    b.object(12, "<< /Type /Annot /Subtype /Link /Rect [400 100 500 120] /A << /S /URI /URI "
                 "(https://example.com) >> >>");
    b.finish_classic();
    return b.data();
}

TEST(PageOverlays, ContentOfTheOverlays) {
    DocumentEditor e = kiln_test::editor_of_bytes(overlay_fixture());
    EXPECT_FALSE(erase_overlay_content(e, 0)); // no regions: no empty q/Q pair either
    e.erased_regions[0] = {{10, 20, 110, 70}};
    auto erase = erase_overlay_content(e, 0);
    ASSERT_TRUE(erase);
    EXPECT_EQ(text_of(*erase), "q\n1 1 1 rg\n10.00 20.00 100.00 50.00 re f\nQ\n");
    e.erased_regions[0].push_back({0, 0, NAN, 5}); // left out: "nan" would end the stream
    EXPECT_EQ(text_of(*erase_overlay_content(e, 0)),
              "q\n1 1 1 rg\n10.00 20.00 100.00 50.00 re f\nQ\n");

    EXPECT_EQ(text_of(redaction_overlay_content({})), "");
    EXPECT_EQ(text_of(redaction_overlay_content({RedactionArea{0, 0, 50, 10, std::nullopt},
                                                 RedactionArea{1, 2, 3, 4, {{1, 0.5f, 2}}}})),
              "q\n0.000 0.000 0.000 rg\n0.00 0.00 50.00 10.00 re f\nQ\n"
              "q\n1.000 0.500 1.000 rg\n1.00 2.00 2.00 2.00 re f\nQ\n");
}

TEST(PageOverlays, ErasedRegionsAndPendingMarksArePaintedOverEmptiedContent) {
    // Erasing removes the word when the edit is made and the save covers the region in white;
    // a mark not applied is applied for the saved file and painted in its colour, so neither
    // box covers text that is still in the file.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(overlay_fixture());
    ASSERT_TRUE(e.erase_regions(0, {{95, 695, 160, 715}}));
    ASSERT_TRUE(e.add_redaction(0, 95, 495, 160, 515, std::array<float, 3>{1, 0, 0}));
    const auto dropped_before = e.dropped_objects;
    const auto replaced_before = e.modified_objects.size();
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "overlays.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");

    const std::string text = kiln_test::page_text(path, 1);
    EXPECT_EQ(text.find("Erase"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mark"), std::string::npos) << text;
    EXPECT_NE(text.find("Keep"), std::string::npos) << text;
    const std::string words =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -").output;
    EXPECT_EQ(words.find("Erase"), std::string::npos) << words;

    // The mark is painted rather than kept, and the page's annotations go with it.
    const std::string json =
        kiln_test::run_command("qpdf --json " + kiln_test::shell_quote(path)).output;
    EXPECT_EQ(json.find("/Redact"), std::string::npos);
    EXPECT_EQ(json.find("/Link"), std::string::npos);

    // The editor keeps its mark for a later apply or save, and its state as it was.
    EXPECT_EQ(e.redactions.at(0).size(), 1u);
    EXPECT_EQ(e.dropped_objects, dropped_before);
    EXPECT_EQ(e.modified_objects.size(), replaced_before);

    const auto check = [](const kiln_test::RgbImage& img, const char* who) {
        SCOPED_TRACE(who);
        const auto at = [&](uint32_t x, uint32_t y) {
            const size_t i = (static_cast<size_t>(792 - y) * img.width + x) * 3;
            return std::array<int, 3>{img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
        };
        EXPECT_EQ(at(127, 705), (std::array<int, 3>{255, 255, 255})); // erased: white
        EXPECT_EQ(at(127, 505), (std::array<int, 3>{255, 0, 0}));     // marked: red
        const auto grey = at(300, 300);
        EXPECT_NEAR(grey[0], 127, 2);
        EXPECT_NEAR(grey[2], 127, 2);
    };
    if (auto img = kiln_test::pdftoppm_render(path, 1, 72, dir))
        check(*img, "pdftoppm");
    else
        ADD_FAILURE() << "pdftoppm";
    if (kiln_test::have_tool("mutool")) {
        if (auto img = kiln_test::mutool_render(path, 1, 72, dir))
            check(*img, "mutool");
        else
            ADD_FAILURE() << "mutool";
    }
}

} // namespace
} // namespace pdf_kiln
