// Annotation appearances drawn over the page: which appearance is chosen, where it lands, what
// hides it, and widgets drawn from generated appearances when the form's are stale.
#include <gtest/gtest.h>

#include "document/annotations.hpp"
#include "support/form_pages.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::FormObject;
using kiln_test::FormPage;
using kiln_test::Px;
using kiln_test::render_form_page;

using kiln_test::kBlack;
using kiln_test::kGreen;
using kiln_test::kRed;
using kiln_test::kWhite;

// A page with one annotation (object 10) whose appearance stream is object 11.
FormPage annotated(std::string annotation_entries, std::string appearance_entries = "",
                   std::string appearance = "1 0 0 rg 0 0 10 10 re f") {
    FormPage p;
    p.size = 60;
    p.page_extra = "/Annots [10 0 R]";
    p.objects.push_back({10, "<< /Type /Annot " + annotation_entries + " >>", std::nullopt});
    p.objects.push_back({11, "/Subtype /Form /BBox [0 0 10 10] " + appearance_entries, appearance});
    return p;
}

TEST(AnnotationRender, NormalAppearanceAtTheRectangle) {
    auto page =
        render_form_page(annotated("/Subtype /Square /Rect [20 30 30 40] /AP << /N 11 0 R >>"));
    EXPECT_EQ(page.at(25, 35), kRed);
    EXPECT_EQ(page.count(kRed), 100u);
    EXPECT_EQ(page.at(5, 5), kWhite);

    // An inverted rectangle places the origin at its first corner; nothing scales the box.
    auto inverted =
        render_form_page(annotated("/Subtype /Square /Rect [40 50 20 30] /AP << /N 11 0 R >>"));
    EXPECT_EQ(inverted.at(45, 55), kRed);
    EXPECT_EQ(inverted.at(25, 35), kWhite);
    EXPECT_EQ(inverted.count(kRed), 100u);

    // Popups draw like any other; the option turns annotations off.
    auto popup = annotated("/Subtype /Popup /Rect [20 30 30 40] /AP << /N 11 0 R >>");
    EXPECT_EQ(render_form_page(popup).count(kRed), 100u);
    RenderOptions off;
    off.render_annotations = false;
    EXPECT_EQ(render_form_page(popup, off).count(kRed), 0u);
}

TEST(AnnotationRender, ChoosesTheAppearance) {
    // A dictionary of states under /N draws nothing, whatever /AS says.
    auto states = render_form_page(annotated(
        "/Subtype /Widget /Rect [20 30 30 40] /AS /On /AP << /N << /On 11 0 R /Off 11 0 R >> >>"));
    EXPECT_EQ(states.count(kRed), 0u);
    // Without /N the down appearance serves.
    auto down =
        render_form_page(annotated("/Subtype /Square /Rect [20 30 30 40] /AP << /D 11 0 R >>"));
    EXPECT_EQ(down.count(kRed), 100u);
    // No /AP, an empty one, or no rectangle: skipped without failing the page.
    for (const char* entries :
         {"/Subtype /Square /Rect [20 30 30 40]", "/Subtype /Square /Rect [20 30 30 40] /AP << >>",
          "/Subtype /Square /AP << /N 11 0 R >>"}) {
        auto page = render_form_page(annotated(entries));
        EXPECT_EQ(page.count(kRed), 0u) << entries;
    }
}

TEST(AnnotationRender, AppearanceResourcesStayWithTheirAnnotation) {
    // The first appearance defines /CS0 (red) in resources of its own; the second, without
    // resources, must see the page's /CS0 (green) again, not the first's.
    FormPage p;
    p.size = 60;
    p.resources = "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <00FF00>] >>";
    p.page_extra = "/Annots [10 0 R 12 0 R]";
    p.objects = {
        {10, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 11 0 R >> >>", std::nullopt},
        {11,
         "/Subtype /Form /BBox [0 0 10 10] /Resources << /ColorSpace << /CS0 [/Indexed "
         "/DeviceRGB 0 <FF0000>] >> >>",
         "/CS0 cs 0 sc 0 0 10 10 re f"},
        {12, "<< /Subtype /Square /Rect [20 20 30 30] /AP << /N 13 0 R >> >>", std::nullopt},
        {13, "/Subtype /Form /BBox [0 0 10 10]", "/CS0 cs 0 sc 0 0 10 10 re f"}};
    auto page = render_form_page(p);
    EXPECT_EQ(page.at(5, 5), kRed);
    EXPECT_EQ(page.at(25, 25), kGreen) << int(page.at(25, 25)[0]);
}

TEST(AnnotationRender, OptionalContentHidesAnnotations) {
    const std::string oc = "/Subtype /Square /Rect [20 30 30 40] /AP << /N 11 0 R >> /OC 12 0 R";
    FormPage hidden = annotated(oc);
    hidden.catalog_extra = "/OCProperties << /OCGs [12 0 R] /D << /OFF [12 0 R] >> >>";
    hidden.objects.push_back({12, "<< /Type /OCG /Name (Layer) >>", std::nullopt});
    EXPECT_EQ(render_form_page(hidden).count(kRed), 0u);

    FormPage shown = hidden;
    shown.catalog_extra = "/OCProperties << /OCGs [12 0 R] /D << >> >>";
    EXPECT_EQ(render_form_page(shown).count(kRed), 100u);
}

// A check box widget (object 10) with a stored green appearance, in a document whose /AcroForm
// says `need` for /NeedAppearances.
FormPage check_box(std::string need, std::string field = "/FT /Btn") {
    FormPage p;
    p.size = 60;
    p.page_extra = "/Annots [10 0 R]";
    p.catalog_extra = "/AcroForm << /Fields [10 0 R] " + need + " >>";
    p.objects = {{10,
                  "<< /Type /Annot /Subtype /Widget " + field +
                      " /Rect [10 10 30 30] /AS /Yes /DA (0 g) /AP << /N 11 0 R >> >>",
                  std::nullopt},
                 {11, "/Subtype /Form /BBox [0 0 20 20]", "0 1 0 rg 0 0 20 20 re f"}};
    return p;
}

TEST(AnnotationRender, StaleWidgetsDrawGeneratedAppearances) {
    // Stored appearance unless the form says its appearances are stale.
    for (const char* need : {"", "/NeedAppearances false", "/NeedAppearances 1"}) {
        auto page = render_form_page(check_box(need));
        EXPECT_EQ(page.at(20, 20), kGreen) << need;
    }
    // Stale: a white box with a black border and tick replaces the green.
    auto generated = render_form_page(check_box("/NeedAppearances true"));
    EXPECT_EQ(generated.count(kGreen), 0u);
    EXPECT_EQ(generated.at(10, 15), kBlack) << "border";
    EXPECT_EQ(generated.at(15, 25), kWhite) << "background";
    // A kind that is not generated (a signature) keeps its stored appearance.
    auto signature = render_form_page(check_box("/NeedAppearances true", "/FT /Sig"));
    EXPECT_EQ(signature.at(20, 20), kGreen);
}

TEST(AnnotationRender, StaleTextFieldShowsItsValue) {
    FormPage p;
    p.size = 100;
    p.page_extra = "/Annots [10 0 R]";
    p.catalog_extra = "/AcroForm << /Fields [11 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) >>";
    p.objects = {{10, "<< /Type /Annot /Subtype /Widget /Parent 11 0 R /Rect [10 40 90 60] >>",
                  std::nullopt},
                 {11, "<< /FT /Tx /T (name) /V (Hello) /Kids [10 0 R] >>", std::nullopt}};
    auto doc = kiln_test::open_pdf(kiln_test::form_page_pdf(p));
    auto annots = read_page_annotations(*doc, 0);
    ASSERT_TRUE(annots);
    ASSERT_EQ(annots->size(), 1u);
    EXPECT_EQ((*annots)[0].value, "Hello"); // inherited from the parent field
    EXPECT_EQ((*annots)[0].widget_kind(), WidgetKind::Text);

    auto page = render_form_page(p);
    size_t ink = 0;
    for (uint32_t y = 40; y < 60; ++y)
        for (uint32_t x = 10; x < 90; ++x) ink += page.at(x, y) != kWhite;
    EXPECT_GT(ink, 40u); // the glyphs of "Hello"
    size_t outside = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) outside += (y < 38 || y > 62) && page.at(x, y) != kWhite;
    EXPECT_EQ(outside, 0u);
}

} // namespace
} // namespace pdf_kiln::rendering
