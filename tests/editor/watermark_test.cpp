// The watermark edit: the rectangles of each placement, the content fragment and its font, the
// page's content order, both layers saved and read back by pdftotext and qpdf, and the page
// order of an edited document.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/page_edit.hpp"
#include "editor/watermark.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(WatermarkRectangles, EachPlacementKind) {
    struct Case {
        uint32_t kind;
        std::vector<float> numbers;
        size_t count;
        writer::AnnotRect first;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, {}, 1, {60, 240, 480, 320}},
        {7, {}, 1, {60, 240, 480, 320}},
        {1, {}, 1, {20, 716, 180, 64}},
        {1, {1}, 1, {400, 716, 180, 64}},
        {1, {2, 10, 30}, 1, {10, 30, 180, 64}},
        {1, {3.7f}, 1, {400, 20, 180, 64}},
        {1, {nan}, 1, {20, 716, 180, 64}},
        {2, {2}, 8, {0, 0, 300, 200}},
        {2, {0, 0.5f}, 1, {0, 0, 600, 800}},
        {2, {nan, nan}, 1, {0, 0, 600, 800}},
        {2, {3, 4}, 12, {0, 0, 200, 200}},
        {3, {100, 100, -50, -20}, 1, {50, 80, 50, 20}},
        {3, {}, 1, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        const auto rects = watermark_rectangles(c.kind, c.numbers, 600, 800);
        ASSERT_EQ(rects.size(), c.count) << c.kind;
        EXPECT_FLOAT_EQ(rects[0].x, c.first.x) << c.kind;
        EXPECT_FLOAT_EQ(rects[0].y, c.first.y) << c.kind;
        EXPECT_FLOAT_EQ(rects[0].width, c.first.width) << c.kind;
        EXPECT_FLOAT_EQ(rects[0].height, c.first.height) << c.kind;
    }
    const auto grid = watermark_rectangles(2, {2}, 600, 800);
    EXPECT_EQ(grid[1].x, 300);
    EXPECT_EQ(grid[2].y, 200);
    // A request for 10^18 cells gets the capped grid, not an allocation failure.
    const auto huge = watermark_rectangles(2, {1e9f, 1e9f}, 600, 800);
    EXPECT_EQ(huge.size(), size_t{kMaxWatermarkGridCells} * kMaxWatermarkGridCells);
}

TEST(WatermarkContent, FragmentFontAndContentOrder) {
    const Bytes plain =
        watermark_content_snippet("a(b)\\c", {0, 0, 100, 100}, "F1", 20, 90, 0.5f, 1, 0, 0);
    const std::string s = text_of(plain);
    EXPECT_TRUE(s.starts_with("q\n0.50 0.00 0.00 rg\n-0.0000 1.0000 -1.0000 -0.0000 50.00 50.00 "
                              "cm\nBT\n/F1 20.0 Tf\n-30.00 -6.67 Td\n(a\\(b\\)\\\\c) Tj\nET\nQ\n"))
        << s;
    // Text outside ASCII goes in as WinAnsi bytes; what the encoding lacks becomes "?".
    const std::string accented =
        text_of(watermark_content_snippet("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD", {0, 0, 10, 10}, "F",
                                          10, 0, 1, 0, 0, 0));
    EXPECT_NE(accented.find("(\xE9\x80?) Tj"), std::string::npos) << accented;

    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources 6 0 R "
                "/Contents [8 0 R 9 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 7 0 R >> >> >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /WMF0 10 0 R /WMF1 10 0 R "
                ">> >> /Contents 8 0 R >>");
    // A Helvetica of the standard encoding is not reused: the text is written in WinAnsi.
    b.object(6, "<< /Font << /X 10 0 R /H 11 0 R >> >>");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(8, "", "");
    b.stream(9, "", "");
    b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.finish_classic();
    auto e = kiln_test::editor_of_bytes(b.data());
    auto name = ensure_watermark_font(e, 1);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "F1");
    EXPECT_FALSE(e.is_modified());
    EXPECT_EQ(*ensure_watermark_font(e, 2), "WMF2");
    EXPECT_EQ(*ensure_watermark_font(e, 0), "WMF0");
    // The referenced resource dictionary stays; the page holds an edited copy.
    EXPECT_FALSE(e.modified_objects.contains(6));
    const Dictionary& page = *e.modified_objects.at(3).as_dict();
    EXPECT_TRUE(page.get_dict("Resources")->get_dict("Font")->contains("X"));
    const uint32_t next = e.next_object_number;
    ASSERT_TRUE(append_page_content(e, 0, Bytes{'x'}));
    const Array& contents = *e.modified_objects.at(3).as_dict()->get_array("Contents");
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0].as_reference()->id, next);
    EXPECT_EQ(contents[1].as_reference()->id, 8u);
    ASSERT_TRUE(append_page_content(e, 1, Bytes{'y'}));
    EXPECT_TRUE(e.modified_objects.at(4).as_dict()->get("Contents")->is_reference());
    ASSERT_TRUE(append_page_content(e, 2, Bytes{'z'}));
    EXPECT_EQ(e.modified_objects.at(5).as_dict()->get_array("Contents")->size(), 2u);
}

TEST(WatermarkEdit, AnnotationLayerClampsAndKeepsThePagesAnnotations) {
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    WatermarkRequest q;
    q.page = -5;
    q.opacity = 1.5f;
    q.r = -0.2f;
    q.layer = 2;
    ASSERT_TRUE(apply_watermark_edit(e, q));
    ASSERT_EQ(e.page_annotations.size(), 3u);
    const auto& w = std::get<writer::TextWatermark>(*e.page_annotations.at(2)[0].writer_annotation);
    EXPECT_EQ(w.opacity, 1.0f);
    EXPECT_EQ(w.color[0], 0.0f);
    EXPECT_EQ(w.font, "Helvetica");
    q.page = 7;
    EXPECT_FALSE(apply_watermark_edit(e, q));
}

struct SavedCase {
    int32_t layer;
    uint32_t placement;
    std::vector<float> numbers;
    size_t per_page;
};

// Both layers, every placement, one page and every page: pdftotext reads the text as often as
// rectangles were asked, accents and parentheses intact, and qpdf finds nothing to warn about.
TEST(WatermarkSaved, BothLayersEveryPlacement) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    const SavedCase cases[] = {
        {1, 0, {}, 1}, {1, 1, {}, 1}, {1, 2, {3, 4}, 12}, {1, 3, {100, 100, 300, 100}, 1},
        {0, 0, {}, 1}, {0, 1, {}, 1}, {0, 2, {3, 4}, 12}, {0, 3, {100, 100, 300, 100}, 1},
    };
    const std::string word = "Cl\xC3\xA9(s)";
    kiln_test::TempDir dir;
    int n = 0;
    for (const SavedCase& c : cases)
        for (const int32_t page : {1, -1}) {
            auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
            WatermarkRequest q;
            q.page = page;
            q.text = word;
            q.layer = c.layer;
            q.placement = c.placement;
            q.numbers = c.numbers;
            q.rotation = 0;
            q.font_size = 10;
            ASSERT_TRUE(apply_watermark_edit(e, q));
            const std::string out = kiln_test::save_to(e, dir, fmt::format("wm{}.pdf", n++));
            EXPECT_EQ(kiln_test::qpdf_problems(out), "") << c.layer << " " << c.placement;
            for (int p = 1; p <= 3; ++p) {
                const size_t want = page < 0 || p == page + 1 ? c.per_page : 0;
                const std::string text = kiln_test::page_text(out, p);
                EXPECT_EQ(kiln_test::occurrences(text, word), want)
                    << "layer " << c.layer << " kind " << c.placement << " page " << p << "\n"
                    << text;
            }
        }
}

// After a move, the content layer draws on the page the request named (and whose box it used),
// not on the page at that place in the source's tree.
TEST(WatermarkSaved, ContentLayerFollowsTheEditorsPageOrder) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    ASSERT_TRUE(e.move_page(2, 0)); // "Page 3" is shown first
    WatermarkRequest q;
    q.page = 0;
    q.text = "MARKED";
    q.rotation = 0;
    q.layer = 1;
    ASSERT_TRUE(apply_watermark_edit(e, q));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "moved.pdf");
    const std::string first = kiln_test::page_text(out, 1);
    EXPECT_NE(first.find("Page 3"), std::string::npos) << first;
    EXPECT_NE(first.find("MARKED"), std::string::npos) << first;
    EXPECT_EQ(kiln_test::page_text(out, 3).find("MARKED"), std::string::npos);
}

} // namespace
} // namespace pdf_kiln
