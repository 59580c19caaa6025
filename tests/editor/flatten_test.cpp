// Flattening form widgets and annotations into page content: what is drawn, where, what is
// left of the form and the annotations, checked by reading the saved file back and with
// pdftotext and qpdf.
#include "editor/flatten.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "editor/full_rewrite_save.hpp"
#include "support/editor_checks.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// An appearance stream showing `text` in Helvetica at 2 5 inside a 200 × 20 box. Its font,
// object 5, is reached only through appearances and the form's /DR.
void text_appearance(PdfBuilder& b, uint32_t number, std::string_view text,
                     std::string_view extra = "") {
    b.stream(number,
             fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font "
                         "<< /Helv 5 0 R >> >> {}",
                         extra),
             fmt::format("BT /Helv 12 Tf 2 5 Td ({}) Tj ET", text));
}

// One page whose content leaves a halving cm open (no Q), with a text field "name" holding
// "Hello Flat" at 100 600, a hidden field "hid", and annotations: a Square with an appearance,
// a Link without one, a Popup and a hidden Text note, both with appearances.
Bytes form_fixture() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [60 0 R 62 0 R] /DA (/Helv 0 "
                "Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(5,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                 "/F1 3 0 R >> >> /Contents 11 0 R /Annots [60 0 R 62 0 R 70 0 R 71 0 R 72 0 R "
                 "73 0 R] >>");
    b.stream(11, "", "q 0.5 0 0 0.5 0 0 cm BT /F1 12 Tf 100 100 Td (Body) Tj ET");
    b.object(60, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Hello Flat) /Rect [100 "
                 "600 300 620] /DA (/Helv 12 Tf 0 g) /AP << /N 61 0 R >> /P 10 0 R >>");
    text_appearance(b, 61, "Hello Flat");
    b.object(62, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (hid) /V (HiddenValue) /F 2 /Rect "
                 "[100 550 300 570] /DA (/Helv 12 Tf 0 g) /AP << /N 63 0 R >> /P 10 0 R >>");
    text_appearance(b, 63, "HiddenValue");
    b.object(70, "<< /Type /Annot /Subtype /Square /Rect [100 400 300 420] /AP << /N 74 0 R >> >>");
    text_appearance(b, 74, "SquareText");
    b.object(71, "<< /Type /Annot /Subtype /Link /Rect [100 300 300 320] /A << /S /URI /URI "
                 "(https://example.com) >> >>");
    b.object(72, "<< /Type /Annot /Subtype /Popup /Rect [100 200 300 220] /AP << /N 75 0 R >> >>");
    text_appearance(b, 75, "PopupText");
    b.object(73, "<< /Type /Annot /Subtype /Text /F 2 /Rect [100 150 300 170] /AP << /N 76 0 R >> "
                 ">>");
    text_appearance(b, 76, "HiddenNote");
    b.finish_classic();
    return b.data();
}

Bytes save(DocumentEditor& e) {
    auto bytes = save_to_bytes(e, SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

// The words of pdftotext -bbox with their top edge (y from the top of the page).
std::map<std::string, double> word_tops(const std::string& path) {
    const std::string html =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -").output;
    std::map<std::string, double> out;
    for (size_t at = html.find("<word"); at != std::string::npos; at = html.find("<word", at + 1)) {
        const size_t y = html.find("yMin=\"", at);
        const size_t close = html.find('>', at);
        const size_t end = html.find("</word>", close);
        if (y == std::string::npos || close == std::string::npos || end == std::string::npos) break;
        out[html.substr(close + 1, end - close - 1)] = std::stod(html.substr(y + 6));
    }
    return out;
}

TEST(Flatten, PlacementMapsTheBoxOntoTheRectangle) {
    struct Case {
        std::array<float, 4> bbox, rect;
        std::optional<std::array<float, 6>> matrix;
        std::array<float, 4> expected; // sx sy tx ty
    };
    const Case cases[] = {
        {{0, 0, 200, 20}, {100, 100, 300, 120}, std::nullopt, {1, 1, 100, 100}},
        {{0, 0, 100, 10}, {100, 100, 300, 120}, std::nullopt, {2, 2, 100, 100}},
        {{10, 10, 10, 30}, {0, 0, 50, 40}, std::nullopt, {1, 2, -10, -20}},
        // A quarter turn: the box 0 0 20 10 becomes -10..0 by 0..20.
        {{0, 0, 20, 10}, {0, 0, 10, 20}, std::array<float, 6>{0, 1, -1, 0, 0, 0}, {1, 1, 10, 0}},
        // A rectangle naming its top or right corner first: the box stands upright in it.
        {{0, 0, 200, 20}, {100, 120, 300, 100}, std::nullopt, {1, 1, 100, 100}},
        {{0, 0, 100, 10}, {300, 120, 100, 100}, std::nullopt, {2, 2, 100, 100}},
    };
    for (const Case& c : cases) {
        FlattenedAppearance a;
        a.bbox = c.bbox;
        a.rect = c.rect;
        a.matrix = c.matrix;
        EXPECT_EQ(flattened_placement(a), c.expected);
    }
    FlattenedAppearance a;
    a.bbox = {0, 0, 200, 20};
    a.rect = {100, 100, 300, 120};
    // The offsets are written as the rectangle's digits say, not as their nearest floats'
    // binary values (600.421021, 127.080002), which land a hair away and change the render.
    FlattenedAppearance b;
    b.bbox = {0, 0, 114, 117.586f};
    b.rect = {127.08f, 600.421f, 241.08f, 718.007f};
    const Bytes content = flattened_placement_content({a, a, b}, "FlatForm");
    EXPECT_EQ(std::string(content.begin(), content.end()),
              "q\n1.000000 0 0 1.000000 100.000000 100.000000 cm\n/FlatForm0 Do\nQ\n"
              "q\n1.000000 0 0 1.000000 100.000000 100.000000 cm\n/FlatForm1 Do\nQ\n"
              "q\n1.000000 0 0 1.000000 127.080000 600.421000 cm\n/FlatForm2 Do\nQ\n");
}

TEST(Flatten, AppearanceSelectionOfWidgets) {
    // Check boxes by their state: the state's entry, "Yes" for an unknown on-state, nothing
    // for an Off state without an entry (then the widget is drawn from its value).
    struct Case {
        const char* name;
        const char* as;     // the widget's /AS, or empty for none
        const char* states; // the /N dictionary's entries
        const char* drawn;  // the text of the appearance drawn, or "" for a regenerated one
    };
    const Case cases[] = {
        {"off entry", "/AS /Off", "/Off 81 0 R /Yes 82 0 R", "OffFace"},
        {"on2 falls back to Yes", "/AS /On2", "/Off 81 0 R /Yes 82 0 R", "YesFace"},
        {"off without entry", "/AS /Off", "/Yes 82 0 R", ""},
        {"no state, only Yes", "", "/Yes 82 0 R", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [80 0 R] >>");
        b.object(80, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) {} /Rect [0 0 "
                                 "20 20] /AP << /N << {} >> >> >>",
                                 c.as, c.states));
        text_appearance(b, 81, "OffFace");
        text_appearance(b, 82, "YesFace");
        b.finish_classic();
        DocumentEditor e = kiln_test::editor_of_bytes(b.data());
        auto list = flatten_page_form_fields(e, 0);
        ASSERT_TRUE(list) << list.error().message();
        ASSERT_EQ(list->size(), 1u);
        const std::string content(list->front().content.begin(), list->front().content.end());
        if (*c.drawn)
            EXPECT_NE(content.find(c.drawn), std::string::npos) << content;
        else
            EXPECT_EQ(content.find("Face"), std::string::npos) << content;
    }
}

TEST(Flatten, ButtonsKeepTheirStoredFaceWhenAppearancesAreStale) {
    // With /NeedAppearances a check box still shows the face its own /AP stores for its state,
    // not a generic generated tick.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [80 0 R] /NeedAppearances "
                "true >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [80 0 R] >>");
    b.object(80, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (cb) /V /Yes /AS /Yes /Rect [0 0 20 "
                 "20] /AP << /N << /Off 81 0 R /Yes 82 0 R >> >> >>");
    text_appearance(b, 81, "OffFace");
    text_appearance(b, 82, "YesFace");
    b.finish_classic();
    DocumentEditor e = kiln_test::editor_of_bytes(b.data());
    auto list = flatten_page_form_fields(e, 0);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    const std::string content(list->front().content.begin(), list->front().content.end());
    EXPECT_NE(content.find("YesFace"), std::string::npos) << content;
}

TEST(Flatten, FormsBecomePageContent) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(form_fixture());
    e.flattened_pages.insert(0);
    e.forms_flattened = true;
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "forms.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");
    const std::string json =
        kiln_test::run_command("qpdf --json " + kiln_test::shell_quote(path)).output;
    EXPECT_EQ(json.find("/AcroForm"), std::string::npos);
    EXPECT_EQ(json.find("/Widget"), std::string::npos);
    EXPECT_NE(json.find("/Square"), std::string::npos); // other annotations stay

    const auto tops = word_tops(path);
    // The value is drawn at its rectangle (top 620 → 172 from the top), not under the
    // content's open cm; the hidden field is not drawn.
    ASSERT_TRUE(tops.contains("Hello")) << kiln_test::page_text(path, 1);
    EXPECT_GT(tops.at("Hello"), 792 - 620 - 1);
    EXPECT_LT(tops.at("Hello"), 792 - 600);
    EXPECT_FALSE(tops.contains("HiddenValue"));
    EXPECT_TRUE(tops.contains("Body"));
}

TEST(Flatten, AnnotationsBecomePageContent) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    DocumentEditor e = kiln_test::editor_of_bytes(form_fixture());
    e.annotation_flatten_pages.insert(0);
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "annots.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");
    // What was drawn leaves /Annots; what was not (the link without an appearance, the hidden
    // note and field, the pop-up) stays an annotation. The form stays in the catalog.
    auto doc = PdfDocument::open(PdfSource::memory(save(e)));
    ASSERT_TRUE(doc);
    auto annotations = read_page_annotations(**doc, 0);
    ASSERT_TRUE(annotations);
    std::vector<AnnotationSubtype> kept;
    for (const Annotation& a : *annotations) kept.push_back(a.subtype);
    EXPECT_EQ(kept,
              (std::vector<AnnotationSubtype>{AnnotationSubtype::Widget, AnnotationSubtype::Link,
                                              AnnotationSubtype::Popup, AnnotationSubtype::Text}));
    const std::string json =
        kiln_test::run_command("qpdf --json " + kiln_test::shell_quote(path)).output;
    EXPECT_NE(json.find("/AcroForm"), std::string::npos);
    const auto tops = word_tops(path);
    EXPECT_TRUE(tops.contains("SquareText"));
    EXPECT_TRUE(tops.contains("Hello"));
    // Hidden ones are not drawn into the page (the pop-up, kept, shows as it did before).
    for (const char* hidden : {"HiddenNote", "HiddenValue"})
        EXPECT_FALSE(tops.contains(hidden)) << hidden;
    ASSERT_TRUE(tops.contains("SquareText"));
    EXPECT_GT(tops.at("SquareText"), 792 - 420 - 1);
    EXPECT_LT(tops.at("SquareText"), 792 - 400);
}

TEST(Flatten, AnnotationsWithoutAppearancesStayAnnotations) {
    // Square, FreeText, Highlight and Ink written without /AP beside a Square that has one:
    // flattening draws the one it can and keeps the others as annotations, which viewers still
    // draw, so none of them vanishes with its text.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [70 0 R 80 0 R 81 "
                 "0 R 82 0 R 83 0 R] >>");
    b.object(70, "<< /Type /Annot /Subtype /Square /Rect [100 700 300 720] /AP << /N 74 0 R >> >>");
    text_appearance(b, 74, "SquareText");
    b.object(80, "<< /Type /Annot /Subtype /Square /Rect [100 600 200 650] /C [1 0 0] /BS << /W 3 "
                 ">> >>");
    b.object(81, "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 530] /Contents (FreeNote "
                 "words) /DA (/Helv 12 Tf 0 0 1 rg) >>");
    b.object(82, "<< /Type /Annot /Subtype /Highlight /Rect [100 400 200 420] /QuadPoints [100 420 "
                 "200 420 100 400 200 400] /C [1 1 0] >>");
    b.object(83, "<< /Type /Annot /Subtype /Ink /Rect [100 300 200 350] /InkList [[105 305 150 345 "
                 "195 305]] /C [0 0 1] /BS << /W 3 >> >>");
    b.finish_classic();
    const Bytes source = b.data();
    DocumentEditor e = kiln_test::editor_of_bytes(source);
    e.annotation_flatten_pages.insert(0);
    kiln_test::TempDir dir;
    const std::string path = kiln_test::save_to(e, dir, "flat.pdf");
    const std::string before = dir.file("source.pdf");
    kiln_test::write_file(before, std::string(source.begin(), source.end()));
    EXPECT_EQ(kiln_test::qpdf_problems(path), "");

    auto doc = PdfDocument::open(PdfSource::memory(save(e)));
    ASSERT_TRUE(doc);
    auto annotations = read_page_annotations(**doc, 0);
    ASSERT_TRUE(annotations);
    std::vector<AnnotationSubtype> kept;
    for (const Annotation& a : *annotations) kept.push_back(a.subtype);
    EXPECT_EQ(kept, (std::vector<AnnotationSubtype>{
                        AnnotationSubtype::Square, AnnotationSubtype::FreeText,
                        AnnotationSubtype::Highlight, AnnotationSubtype::Ink}));
    const std::string json =
        kiln_test::run_command("qpdf --json " + kiln_test::shell_quote(path)).output;
    for (const char* subtype : {"/Square", "/FreeText", "/Highlight", "/Ink"})
        EXPECT_NE(json.find(subtype), std::string::npos) << subtype;
    EXPECT_TRUE(word_tops(path).contains("SquareText"));
    if (kiln_test::have_tool("mutool")) {
        const std::string text =
            kiln_test::run_command("mutool draw -F txt -o - " + kiln_test::shell_quote(path))
                .output;
        EXPECT_NE(text.find("FreeNote"), std::string::npos) << text;
    }
    // Each kept annotation shows the ink it showed before.
    auto was = kiln_test::pdftoppm_render(before, 1, 72, dir, "before");
    auto now = kiln_test::pdftoppm_render(path, 1, 72, dir, "after");
    ASSERT_TRUE(was && now);
    const auto inked = [](const kiln_test::RgbImage& img, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = 792 - y1; y < 792 - y0; ++y)
            for (int x = x0; x < x1; ++x) {
                const size_t i = (static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 3;
                n += img.rgb[i] + img.rgb[i + 1] + img.rgb[i + 2] < 3 * 250;
            }
        return n;
    };
    const std::array<int, 4> rects[] = {
        {100, 600, 200, 650}, {100, 500, 300, 530}, {100, 400, 200, 420}, {100, 300, 200, 350}};
    for (const auto& r : rects) {
        SCOPED_TRACE(r[1]);
        EXPECT_GT(inked(*was, r[0], r[1], r[2], r[3]), 0);
        EXPECT_EQ(inked(*now, r[0], r[1], r[2], r[3]), inked(*was, r[0], r[1], r[2], r[3]));
    }
}

TEST(Flatten, UnappliedRedactAnnotationsAreNotDrawn) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [80 0 R] >>");
    b.object(80, "<< /Type /Annot /Subtype /Redact /Rect [0 0 200 20] /AP << /N 81 0 R >> >>");
    text_appearance(b, 81, "BlackBox");
    b.finish_classic();
    DocumentEditor e = kiln_test::editor_of_bytes(b.data());
    e.annotation_flatten_pages.insert(0);
    auto doc = PdfDocument::open(PdfSource::memory(save(e)));
    ASSERT_TRUE(doc);
    auto annotations = read_page_annotations(**doc, 0);
    ASSERT_TRUE(annotations);
    ASSERT_EQ(annotations->size(), 1u);
    EXPECT_EQ(annotations->front().subtype, AnnotationSubtype::Redact);
    auto content = (*doc)->decode_page_contents(0);
    EXPECT_TRUE(!content ||
                std::string(content->begin(), content->end()).find("Do") == std::string::npos);
}

TEST(Flatten, DrawsOnlyWhatAnEarlierRedactionLeftOnThePage) {
    // A redaction over the Square note and over the text field takes both annotations off the
    // page; flattening afterwards must not paint their appearances back in.
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    struct Case {
        const char* name;
        bool forms;
    };
    for (const Case c : {Case{"annotations", false}, Case{"forms", true}}) {
        SCOPED_TRACE(c.name);
        DocumentEditor e = kiln_test::editor_of_bytes(form_fixture());
        ASSERT_TRUE(e.add_redaction(0, 150, 405, 160, 415)); // inside the Square's rectangle
        ASSERT_TRUE(e.add_redaction(0, 150, 605, 160, 615)); // inside the text field's
        auto report = e.apply_redactions(ScrubOptions{});
        ASSERT_TRUE(report) << report.error().message();
        if (c.forms) {
            e.flattened_pages.insert(0);
            e.forms_flattened = true;
        } else {
            e.annotation_flatten_pages.insert(0);
        }
        kiln_test::TempDir dir;
        const std::string path = kiln_test::save_to(e, dir, "flat.pdf");
        EXPECT_EQ(kiln_test::qpdf_problems(path), "");
        const auto tops = word_tops(path);
        EXPECT_FALSE(tops.contains("SquareText"));
        EXPECT_FALSE(tops.contains("Hello"));
        EXPECT_FALSE(tops.contains("Flat"));
        EXPECT_TRUE(tops.contains("Body"));
        const std::string json =
            kiln_test::run_command("qpdf --json " + kiln_test::shell_quote(path)).output;
        EXPECT_EQ(json.find("/Square"), std::string::npos);
        // Flattening the form leaves no widget; flattening annotations finds nothing left to
        // draw, and what it cannot draw (the link) stays an annotation.
        if (c.forms)
            EXPECT_EQ(json.find("/Widget"), std::string::npos);
        else
            EXPECT_NE(json.find("/Link"), std::string::npos);
    }
}

TEST(Flatten, EditedValueFindsItsWidgetOnlyByAUniqueShortName) {
    DocumentEditor e = kiln_test::editor_of_bytes(form_fixture());
    FormField a;
    a.name = "person.name";
    a.value = std::string("First");
    e.form_fields.emplace("person.name", a);
    auto one = flatten_page_form_fields(e, 0);
    ASSERT_TRUE(one);
    ASSERT_FALSE(one->empty());
    const std::string drawn(one->front().content.begin(), one->front().content.end());
    EXPECT_NE(drawn.find("First"), std::string::npos) << drawn;

    FormField b = a;
    b.name = "company.name";
    b.value = std::string("Second");
    e.form_fields.emplace("company.name", b);
    auto two = flatten_page_form_fields(e, 0);
    ASSERT_TRUE(two);
    ASSERT_FALSE(two->empty());
    const std::string stored(two->front().content.begin(), two->front().content.end());
    EXPECT_EQ(stored.find("First"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Second"), std::string::npos) << stored;
}

} // namespace
} // namespace pdf_kiln
