// Annotation appearances drawn over the page: which appearance is chosen, where it lands, what
// hides it, and widgets drawn from generated appearances when the form's are stale.
#include <cstdio>

#include <gtest/gtest.h>

#include "document/annotations.hpp"
#include "document/document.hpp"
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

// A stale text field (value as UTF-16BE hex) on a page 240 points square, its box from (10, 20)
// to (230, 60), its text 24 points. Without `stale` the form does not say its faces are stale,
// and the widget has no face of its own.
FormPage stale_text_field(const std::string& value_hex, bool stale = true) {
    FormPage p;
    p.size = 240;
    p.page_extra = "/Annots [10 0 R]";
    p.catalog_extra = std::string("/AcroForm << /Fields [10 0 R] ") +
                      (stale ? "/NeedAppearances true " : "") + "/DA (/Helv 24 Tf 0 g) >>";
    p.objects = {{10,
                  "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V <FEFF" + value_hex +
                      "> /Rect [10 20 230 60] >>",
                  std::nullopt}};
    return p;
}

// The columns of the field's box that hold ink, as runs of neighbouring columns: [first, last].
std::vector<std::pair<uint32_t, uint32_t>> ink_column_runs(const kiln_test::RawPage& page) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t x = 10; x < 230; ++x) {
        bool ink = false;
        for (uint32_t y = 20; y < 60 && !ink; ++y) ink = page.at(x, y) != kWhite;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second + 1 == x)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// The column of the box's highest ink.
uint32_t tallest_column(const kiln_test::RawPage& page) {
    for (uint32_t y = 59; y >= 20; --y)
        for (uint32_t x = 10; x < 230; ++x)
            if (page.at(x, y) != kWhite) return x;
    return 0;
}

// A stale field, or one without a face of its own, whose value the standard fonts cannot show
// is drawn as page text in that script is: Arabic letters joined and set from the right, an Indic
// conjunct in its shaped glyphs. The face generated from the default appearance alone showed each
// such character as "?".
TEST(AnnotationRender, StaleFieldValuesInComplexScriptsAreShaped) {
    const kiln_test::RawPage question_marks =
        render_form_page(stale_text_field("003F003F003F003F"));
    const auto marks = ink_column_runs(question_marks);
    ASSERT_EQ(marks.size(), 4u);

    // Four dual-joining letters: one stroke, not four letters side by side.
    const kiln_test::RawPage joined = render_form_page(stale_text_field("0628062806280628"));
    const auto strokes = ink_column_runs(joined);
    if (strokes.empty()) GTEST_SKIP() << "no installed face draws Arabic";
    EXPECT_EQ(strokes.size(), 1u);
    // A field with no face of its own shows its value the same way.
    EXPECT_EQ(ink_column_runs(render_form_page(stale_text_field("0628062806280628", false))),
              strokes);
    EXPECT_EQ(ink_column_runs(render_form_page(stale_text_field("003F003F003F003F", false))),
              marks);

    // Beh then alef: from the right, so the alef (the tallest ink) stands on the left.
    const kiln_test::RawPage ordered = render_form_page(stale_text_field("06280627"));
    const auto word = ink_column_runs(ordered);
    ASSERT_FALSE(word.empty());
    const uint32_t middle = (word.front().first + word.back().second) / 2;
    EXPECT_LT(tallest_column(ordered), middle);

    // Sa, virama, ta: the half form of sa that stands for no character is drawn too, so the
    // conjunct is as wide as its two glyphs.
    const kiln_test::RawPage conjunct = render_form_page(stale_text_field("0938094D0924"));
    const kiln_test::RawPage ta = render_form_page(stale_text_field("0924"));
    const auto c = ink_column_runs(conjunct), t = ink_column_runs(ta);
    if (c.empty() || t.empty()) GTEST_SKIP() << "no installed face draws Devanagari";
    EXPECT_GT(c.back().second - c.front().first, t.back().second - t.front().first + 5);
}

// A stale push button across the page, its caption (UTF-16BE hex) 24 points, in the box of
// stale_text_field and with no frame of its own.
FormPage stale_button(const std::string& caption_hex) {
    FormPage p = stale_text_field(caption_hex);
    p.objects = {{10,
                  "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) /V <FEFF" +
                      caption_hex + "> /Rect [10 20 230 60] >>",
                  std::nullopt}};
    return p;
}

// A caption stands in the middle of its button, as wide on the left as on the right, measured by
// the width its faces give it: the bytes of its UTF-8 (two to four for each of these letters)
// put it far to the left. A caption the standard fonts show is placed by its count of characters,
// so an accented one starts where the same letters unaccented do.
TEST(AnnotationRender, PushButtonCaptionsAreCentred) {
    struct Case {
        const char* script;
        const char* hex;
    };
    for (const Case c : {Case{"Arabic", "06450631062D06280627"}, Case{"CJK", "65E5672C8A9E"},
                         Case{"Devanagari", "0928092E0938094D09240947"}}) {
        const auto runs = ink_column_runs(render_form_page(stale_button(c.hex)));
        if (runs.empty()) {
            std::printf("no installed face draws %s: case skipped\n", c.script);
            continue;
        }
        const int left = int(runs.front().first) - 10, right = 229 - int(runs.back().second);
        // Side bearings leave the ink a few points off its advance's middle.
        EXPECT_NEAR(left, right, 6) << c.script;
    }
    const auto plain = ink_column_runs(render_form_page(stale_button("0043006100660065")));
    const auto accented = ink_column_runs(render_form_page(stale_button("00430061006600E9")));
    ASSERT_FALSE(plain.empty() || accented.empty());
    EXPECT_EQ(accented.front().first, plain.front().first);
}

// A push button made by a form editor keeps its caption in /MK and has no value. Drawn without a
// face of its own, or stale, it shows that caption as it would show the same text as its value:
// in the middle, shaped where the script needs it. A value, where there is one, comes first.
TEST(AnnotationRender, PushButtonsShowTheirMkCaption) {
    struct Case {
        const char* label;
        const char* hex;
    };
    for (const Case c : {Case{"Latin", "00530065006E0064"}, Case{"Arabic", "06450631062D06280627"}})
        for (const bool stale : {true, false}) {
            FormPage p = stale_text_field("", stale);
            p.objects = {{10,
                          std::string("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) "
                                      "/MK << /CA <FEFF") +
                              c.hex + "> >> /Rect [10 20 230 60] >>",
                          std::nullopt}};
            const auto runs = ink_column_runs(render_form_page(p));
            const std::string label = std::string(c.label) + (stale ? " stale" : " no face");
            if (runs.empty() && std::string(c.label) != "Latin") {
                std::printf("no installed face draws %s: case skipped\n", c.label);
                continue;
            }
            ASSERT_FALSE(runs.empty()) << label;
            EXPECT_EQ(runs, ink_column_runs(render_form_page(stale_button(c.hex)))) << label;
            const int left = int(runs.front().first) - 10, right = 229 - int(runs.back().second);
            EXPECT_NEAR(left, right, 6) << label;
        }

    // Both: the value is drawn, not the caption.
    FormPage both = stale_button("0047006F");
    both.objects[0].body.insert(both.objects[0].body.find("/Rect"), "/MK << /CA (Send) >> ");
    EXPECT_EQ(ink_column_runs(render_form_page(both)),
              ink_column_runs(render_form_page(stale_button("0047006F"))));
}

// Setting a stale value in installed faces looks them up, reads their files and writes a
// document: a page drawn again takes what the first drawing set, and draws the same pixels. A
// value no installed face draws is remembered as such; one the standard fonts show needs none.
TEST(AnnotationRender, StaleValuesAreSetInInstalledFacesOncePerDocument) {
    struct Case {
        const char* label;
        const char* hex;
        uint64_t built;
    };
    for (const Case c : {Case{"Arabic", "0628062806280628", 1}, Case{"private use", "E000E001", 1},
                         Case{"Latin", "00480069", 0}}) {
        const auto doc = kiln_test::open_pdf(kiln_test::form_page_pdf(stale_text_field(c.hex)));
        RenderOptions o;
        o.scale = 1.0f;
        o.background = std::array<float, 4>{1, 1, 1, 1};
        const auto first = kiln_test::render_raw(*doc, o);
        const auto again = kiln_test::render_raw(*doc, o);
        EXPECT_EQ(first.data, again.data) << c.label;
        EXPECT_EQ(doc->font_caches.field_texts_built.load(), c.built) << c.label;
    }
    // Another document sets the value for itself.
    const auto other =
        kiln_test::open_pdf(kiln_test::form_page_pdf(stale_text_field("0628062806280628")));
    kiln_test::render_raw(*other);
    EXPECT_EQ(other->font_caches.field_texts_built.load(), 1u);
}

} // namespace
} // namespace pdf_kiln::rendering
