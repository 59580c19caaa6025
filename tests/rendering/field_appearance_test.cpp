// Generated form-field appearances: the exact content written for each field kind, the
// default-appearance string they read, and the text encoding of their values.
#include <gtest/gtest.h>

#include <limits>

#include "form_regen.hpp"
#include "parser.hpp"
#include "rendering/field_appearance.hpp"
#include "support/form_pages.hpp"

namespace pdf_kiln::rendering {
namespace {

// A document whose /AcroForm has the given entries (a /DR with /F1 among them, when asked).
std::unique_ptr<PdfDocument> form_doc(std::string acro_form) {
    kiln_test::FormPage p;
    p.catalog_extra = "/AcroForm << " + acro_form + " >>";
    return kiln_test::open_pdf(kiln_test::form_page_pdf(p));
}

// The object written in `text`.
Object object_of(std::string_view text) {
    auto parsed =
        parse_object(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!parsed) throw std::runtime_error("bad object in test: " + std::string(text));
    return parsed->second;
}

Annotation widget(WidgetKind kind, std::array<double, 4> rect, std::string da,
                  std::optional<std::string> value = std::nullopt,
                  std::optional<std::string> state = std::nullopt) {
    Annotation a;
    a.subtype = AnnotationSubtype::Widget;
    a.subtype_name = "Widget";
    a.rect = rect;
    a.widget_value = WidgetValue{};
    a.widget_value->kind = kind;
    a.value = std::move(value);
    a.appearance_state = std::move(state);
    Dictionary d;
    if (!da.empty()) d.insert("DA", Object::string(Bytes(da.begin(), da.end())));
    a.dictionary = std::move(d);
    return a;
}

TEST(FieldAppearance, TextFieldWritesOneLineInTheFieldsFont) {
    auto doc = form_doc("");
    auto ap = generate_field_appearance(
        *doc, widget(WidgetKind::Text, {100, 100, 200, 120}, "/Helv 0 Tf 0 g", "Hello"));
    ASSERT_TRUE(ap);
    EXPECT_EQ(ap->content, "BT\n0 0 0 rg\n/Helv 12 Tf\n2 4 Td\n(Hello) Tj\nET\n");
    EXPECT_EQ(ap->bbox, (std::array<float, 4>{0, 0, 100, 20}));
    ASSERT_TRUE(ap->resources && ap->resources->as_dict());
    const Dictionary* fonts = ap->resources->as_dict()->get_dict("Font");
    ASSERT_TRUE(fonts && fonts->get_dict("Helv"));
    EXPECT_EQ(*fonts->get_dict("Helv")->get_name("BaseFont"), "Helvetica");

    // No value: nothing drawn, but resources and box all the same.
    auto empty = generate_field_appearance(
        *doc, widget(WidgetKind::Text, {100, 100, 200, 120}, "/Helv 0 Tf 0 g"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->content, "");
    EXPECT_TRUE(empty->resources);

    // Automatic size follows the height: 10 gives 7, 5 gives 6, 40 gives 12.
    for (auto [height, size] : {std::pair{10.0, "7"}, {5.0, "6"}, {40.0, "12"}}) {
        auto sized = generate_field_appearance(
            *doc, widget(WidgetKind::Choice, {0, 0, 50, height}, "", "x"));
        ASSERT_TRUE(sized);
        EXPECT_NE(sized->content.find(fmt::format("/Helv {} Tf", size)), std::string::npos)
            << sized->content;
    }
}

TEST(FieldAppearance, FontAndColourComeFromTheDefaultAppearance) {
    // /F1 at 9 in red; /DR has no /F1, so the resources name Helvetica under /F1.
    auto doc = form_doc("/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Courier "
                        ">> >> >>");
    auto red = generate_field_appearance(
        *doc, widget(WidgetKind::Text, {0, 0, 50, 20}, "/F1 9 Tf 1 0 0 rg", "a"));
    ASSERT_TRUE(red);
    EXPECT_NE(red->content.find("1 0 0 rg\n/F1 9 Tf\n"), std::string::npos) << red->content;
    const Dictionary* f1 = red->resources->as_dict()->get_dict("Font")->get_dict("F1");
    ASSERT_TRUE(f1);
    EXPECT_EQ(*f1->get_name("BaseFont"), "Helvetica");

    // A simple Type 1 font in /DR is used as it is; the /AcroForm /DA serves a widget without.
    auto helv = generate_field_appearance(*doc, widget(WidgetKind::Text, {0, 0, 50, 20}, "", "a"));
    ASSERT_TRUE(helv);
    EXPECT_EQ(*helv->resources->as_dict()->get_dict("Font")->get_dict("Helv")->get_name("BaseFont"),
              "Courier");
    auto doc_da = form_doc("/DA (/Helv 7 Tf 0 0 1 rg)");
    auto blue =
        generate_field_appearance(*doc_da, widget(WidgetKind::Text, {0, 0, 50, 20}, "", "a"));
    EXPECT_NE(blue->content.find("0 0 1 rg\n/Helv 7 Tf\n"), std::string::npos);
}

TEST(FieldAppearance, ParsesDefaultAppearanceStrings) {
    struct Case {
        std::string da;
        std::string font;
        float size;
        std::array<float, 3> color;
    };
    const Case cases[] = {
        {"", "/Helv", 0, {0, 0, 0}},
        {"/Cour 10 Tf 0.5 g", "/Cour", 10, {0.5f, 0.5f, 0.5f}},
        {"0 0 1 rg /F2 8 Tf 0.25 g", "/F2", 8, {0.25f, 0.25f, 0.25f}}, // the later colour wins
        {"1 0 0 rg", "/Helv", 0, {1, 0, 0}},
        {"0 0 rg", "/Helv", 0, {0, 0, 0}}, // rg among the first three tokens is not read
        {"x 1 0 0 rg 0 0 0 1 k", "/Helv", 0, {1, 0, 0}}, // k is not read
        {"Helv 12 Tf", "/Helv", 12, {0, 0, 0}},          // a name without its slash
        {"1 0 0 rg nan g", "/Helv", 0, {1, 0, 0}},       // not a decimal number
        {"/F1 inf Tf", "/F1", 0, {0, 0, 0}},
        {"/TiRo 0 Tf 0.5 g", "/TiRo", 0, {0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        const auto da = parse_default_appearance(c.da);
        EXPECT_EQ(da.font_name, c.font) << c.da;
        EXPECT_EQ(da.font_size, c.size) << c.da;
        EXPECT_EQ(da.color, c.color) << c.da;
    }
}

TEST(FieldAppearance, DrFontKeyLosesEveryLeadingSlash) {
    auto doc = form_doc("/DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Courier "
                        ">> >> >>");
    for (const std::string_view name : {"Helv", "/Helv", "//Helv"}) {
        const Object res = resolve_dr_font(*doc, name);
        const Dictionary* helv = res.as_dict()->get_dict("Font")->get_dict("Helv");
        ASSERT_TRUE(helv) << name;
        EXPECT_EQ(*helv->get_name("BaseFont"), "Courier") << name;
    }
    // A /DA given by reference is no string: the widget falls back to the form's /DA.
    auto doc_da = form_doc("/DA (/Cour 7 Tf)");
    Annotation a = widget(WidgetKind::Text, {0, 0, 50, 20}, "");
    a.dictionary->insert("DA", Object::reference(1, 0));
    EXPECT_EQ(field_default_appearance(*doc_da, a), std::optional<std::string>("/Cour 7 Tf"));
}

TEST(FieldAppearance, CheckBoxesAndRadioButtons) {
    auto doc = form_doc("");
    auto checked = generate_field_appearance(
        *doc, widget(WidgetKind::Checkbox, {0, 0, 12, 12}, "0 g", std::nullopt, "Yes"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->content, "1 1 1 rg\n0 0 12 12 re f\n0 0 0 RG\n1 w\n0.5 0.5 11 11 re S\n"
                                "0 0 0 RG\n1.2 w\n2.4 6 m 4.8 2.4 l 9.6 9.6 l S\n");
    EXPECT_FALSE(checked->resources);
    for (std::optional<std::string> off :
         {std::optional<std::string>("Off"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        auto unchecked = generate_field_appearance(
            *doc, widget(WidgetKind::Checkbox, {0, 0, 12, 12}, "0 g", std::nullopt, off));
        EXPECT_EQ(unchecked->content,
                  "1 1 1 rg\n0 0 12 12 re f\n0 0 0 RG\n1 w\n0.5 0.5 11 11 re S\n");
    }

    auto selected = generate_field_appearance(
        *doc, widget(WidgetKind::RadioButton, {0, 0, 20, 20}, "1 0 0 rg", std::nullopt, "A"));
    ASSERT_TRUE(selected);
    const std::string ring = circle_path(10, 10, 9);
    EXPECT_EQ(ring.substr(0, 8), "19 10 m ");
    EXPECT_EQ(selected->content, "1 1 1 rg\n" + ring + "\nf\n0 0 0 RG\n1 w\n" + ring +
                                     "\nS\n1 0 0 rg\n" + circle_path(10, 10, 4.5f) + "\nf\n");
    auto unselected = generate_field_appearance(
        *doc, widget(WidgetKind::RadioButton, {0, 0, 20, 20}, "", std::nullopt, "Off"));
    EXPECT_EQ(unselected->content.find("rg\n" + circle_path(10, 10, 4.5f)), std::string::npos);
}

TEST(FieldAppearance, WidgetsDrawTheirOwnBackgroundAndBorder) {
    // The /MK colours and the /BS border of the widget frame the regenerated face; the text is
    // clipped to the box inside the frame.
    auto doc = form_doc("");
    const std::string text =
        "q\n0 0 100 20 re W n\nBT\n0 0 0 rg\n/Helv 12 Tf\n2 4 Td\n(Hi) Tj\nET\nQ\n";
    struct Case {
        const char* name;
        const char* mk;
        const char* bs;               // the /BS entry, or empty
        std::optional<double> border; // the /Border width as the reader gives it
        std::string frame;
    };
    const Case cases[] = {
        {"grey background, red border two wide", "<< /BG [0.9] /BC [1 0 0] >>", "<< /W 2 >>",
         std::nullopt, "0.9 0.9 0.9 rg\n0 0 100 20 re f\n1 0 0 RG\n2 w\n1 1 98 18 re S\n"},
        {"width 1 without /BS", "<< /BC [0 0 1] >>", "", std::nullopt,
         "0 0 1 RG\n1 w\n0.5 0.5 99 19 re S\n"},
        {"width from /Border", "<< /BC [0] >>", "", 3.0, "0 0 0 RG\n3 w\n1.5 1.5 97 17 re S\n"},
        {"CMYK background, no border colour", "<< /BG [0 0 0 0.5] >>", "<< /W 4 >>", std::nullopt,
         "0.5 0.5 0.5 rg\n0 0 100 20 re f\n"},
        {"empty colours are transparent", "<< /BG [] /BC [] >>", "", std::nullopt, ""},
        {"zero width draws no border", "<< /BC [0] >>", "<< /W 0 >>", std::nullopt, ""},
        {"dashed", "<< /BC [0] >>", "<< /W 1 /S /D /D [2 1] >>", std::nullopt,
         "0 0 0 RG\n1 w\n[2 1] 0 d\n0.5 0.5 99 19 re S\n[] 0 d\n"},
        {"underline", "<< /BC [0] >>", "<< /W 2 /S /U >>", std::nullopt,
         "0 0 0 RG\n2 w\n0 1 m 100 1 l S\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Annotation a = widget(WidgetKind::Text, {10, 10, 110, 30}, "/Helv 12 Tf 0 g", "Hi");
        a.dictionary->insert("MK", object_of(c.mk));
        if (*c.bs) a.dictionary->insert("BS", object_of(c.bs));
        if (c.border) a.border = std::array<double, 3>{0, 0, *c.border};
        auto ap = generate_field_appearance(*doc, a);
        ASSERT_TRUE(ap);
        EXPECT_EQ(ap->content, c.frame.empty() ? "BT\n0 0 0 rg\n/Helv 12 Tf\n2 4 Td\n(Hi) Tj\nET\n"
                                               : c.frame + text);
    }

    // A check box with /MK uses its colours instead of the fixed white box with a black edge.
    Annotation box = widget(WidgetKind::Checkbox, {0, 0, 12, 12}, "0 g", std::nullopt, "Off");
    box.dictionary->insert("MK", object_of("<< /BG [1 1 0] >>"));
    auto off = generate_field_appearance(*doc, box);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->content, "1 1 0 rg\n0 0 12 12 re f\n");
}

TEST(FieldAppearance, PushButtonsSignaturesAndMissingRectangles) {
    auto doc = form_doc("");
    // "OK" in Helvetica at 10: O 778 + K 667 = 14.45 wide, so (100 - 14.45) / 2. An accented
    // letter is one code, however many bytes it takes: C 722 a 556 f 278 e-acute 556.
    for (const auto& [caption, expected] :
         {std::pair<std::string, std::string>{"OK", "42.775 5 Td\n(OK) Tj\n"},
          {"Caf\u00E9", "39.44 5 Td\n(Caf\\351) Tj\n"}}) {
        auto button = generate_field_appearance(
            *doc, widget(WidgetKind::PushButton, {0, 0, 100, 20}, "/Helv 10 Tf", caption));
        ASSERT_TRUE(button);
        EXPECT_NE(button->content.find(expected), std::string::npos) << button->content;
    }

    EXPECT_FALSE(
        generate_field_appearance(*doc, widget(WidgetKind::Signature, {0, 0, 100, 20}, "", "x")));
    Annotation no_kind = widget(WidgetKind::Text, {0, 0, 100, 20}, "", "x");
    no_kind.widget_value.reset();
    EXPECT_FALSE(generate_field_appearance(*doc, no_kind));
    Annotation no_rect = widget(WidgetKind::Text, {0, 0, 100, 20}, "", "x");
    no_rect.rect.reset();
    EXPECT_FALSE(generate_field_appearance(*doc, no_rect));

    // An inverted rectangle keeps its signed box but draws in the positive one.
    auto inverted = generate_field_appearance(
        *doc, widget(WidgetKind::Checkbox, {20, 20, 8, 8}, "", std::nullopt, "Off"));
    EXPECT_EQ(inverted->bbox, (std::array<float, 4>{0, 0, -12, -12}));
    EXPECT_NE(inverted->content.find("0 0 12 12 re f"), std::string::npos);
}

// A push button shows its value; without one (or with an empty one) the caption its /MK keeps,
// as form editors write buttons. Other fields never take a caption for a value.
TEST(FieldAppearance, PushButtonCaptionIsItsValueElseItsMkCaption) {
    kiln_test::FormPage p;
    p.catalog_extra = "/AcroForm << >>";
    p.objects = {{10, "<< /CA (Ref) >>", std::nullopt}, {11, "(Deep)", std::nullopt}};
    const auto doc = kiln_test::open_pdf(kiln_test::form_page_pdf(p));
    struct Case {
        const char* label;
        WidgetKind kind;
        std::optional<std::string> value;
        const char* mk; // empty: no /MK
        const char* shown;
        const char* drawn; // the text-showing line; empty for none
    };
    const Case cases[] = {
        {"value first", WidgetKind::PushButton, "Go", "<< /CA (Send) >>", "Go", "(Go) Tj"},
        {"caption alone", WidgetKind::PushButton, std::nullopt, "<< /CA (Send) >>", "Send",
         "(Send) Tj"},
        {"empty value", WidgetKind::PushButton, "", "<< /CA (Send) >>", "Send", "(Send) Tj"},
        {"UTF-16 caption", WidgetKind::PushButton, std::nullopt, "<< /CA <FEFF0645062D> >>",
         "\u0645\u062D", "(\?\?) Tj"},
        {"referenced /MK", WidgetKind::PushButton, std::nullopt, "10 0 R", "Ref", "(Ref) Tj"},
        {"referenced /CA", WidgetKind::PushButton, std::nullopt, "<< /CA 11 0 R >>", "Deep",
         "(Deep) Tj"},
        {"caption not a string", WidgetKind::PushButton, std::nullopt, "<< /CA /Send >>", "", ""},
        {"neither", WidgetKind::PushButton, std::nullopt, "", "", ""},
        {"text field", WidgetKind::Text, std::nullopt, "<< /CA (Send) >>", "", ""},
    };
    for (const Case& c : cases) {
        Annotation a = widget(c.kind, {0, 0, 100, 20}, "/Helv 10 Tf", c.value);
        if (*c.mk) a.dictionary->insert("MK", object_of(c.mk));
        EXPECT_EQ(field_shown_text(*doc, a), c.shown) << c.label;
        const auto ap = generate_field_appearance(*doc, a);
        ASSERT_TRUE(ap) << c.label;
        if (*c.drawn)
            EXPECT_NE(ap->content.find(c.drawn), std::string::npos) << c.label << ap->content;
        else
            EXPECT_EQ(ap->content.find(" Tj"), std::string::npos) << c.label << ap->content;
        // Asked to draw no text in its place, it draws the frame alone.
        const auto frame = generate_field_appearance(*doc, a, nullptr, std::string_view());
        ASSERT_TRUE(frame) << c.label;
        EXPECT_EQ(frame->content.find(" Tj"), std::string::npos) << c.label;
    }
}

// A caption stands in the middle of its button by the widths of the font it is drawn in, as
// the renderer advances its glyphs: the standard face's, the font's own /Widths (its missing
// width for a code they leave out), and never starting left of 2.
TEST(FieldAppearance, PushButtonCaptionIsCentredByItsFontsWidths) {
    auto doc = form_doc(
        "/DR << /Font << /TiRo << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding "
        "/WinAnsiEncoding >> /Cour << /Type /Font /Subtype /Type1 /BaseFont /Courier >> /Own << "
        "/Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 75 /LastChar 79 /Widths "
        "[300 0 0 0 700] >> /Gap << /Type /Font /Subtype /Type1 /BaseFont /MyFace /FirstChar "
        "79 /LastChar 79 /Widths [700] >> >> >>");
    struct Case {
        const char* font;
        const char* caption;
        const char* start; // the text's start, as written
    };
    const Case cases[] = {
        {"/TiRo", "OK", "42.78"},                               // Times-Roman: 722 + 722
        {"/TiRo", "\xF0\x9D\x90\x8E\xF0\x9D\x90\x8A", "42.78"}, // bold math O K: as OK
        {"/Cour", "OK", "44"},                                  // every Courier glyph 600
        {"/Own", "OK", "45"},                                   // its /Widths: 700 + 300
        {"/Gap", "OK", "43.75"},                // O 700, K left out: the missing width 550
        {"/Cour", "WWWWWWWWWWWWWWW", "5"},      // 15 x 600: nearly the whole box
        {"/Cour", "WWWWWWWWWWWWWWWWWWWW", "2"}, // wider than the box: from 2
    };
    for (const Case& c : cases) {
        const std::string da = std::string(c.font) + " 10 Tf";
        const auto button = generate_field_appearance(
            *doc, widget(WidgetKind::PushButton, {0, 0, 100, 20}, da, std::string(c.caption)));
        ASSERT_TRUE(button) << c.font << c.caption;
        EXPECT_NE(button->content.find(std::string("\n") + c.start + " 5 Td\n"), std::string::npos)
            << c.font << " " << c.caption << "\n"
            << button->content;
    }
}

// A value's baseline centres its em box in the field, at least 2 above its bottom edge; a box
// too tall for a float sets it at 2 rather than at a number no content stream can hold.
TEST(FieldAppearance, TextBaselineCentresTheEmBoxFromTwoUp) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float height, size, baseline;
    };
    for (const Case& c : {Case{30, 12, 9}, Case{14, 12, 2}, Case{kInf, 12, 2},
                          Case{std::numeric_limits<float>::quiet_NaN(), 12, 2}})
        EXPECT_EQ(field_text_baseline(c.height, c.size), c.baseline) << c.height;
}

TEST(FieldAppearance, EncodesTextForWinAnsiLiteralStrings) {
    EXPECT_EQ(encode_pdf_literal_string("a(b)c\\d"), "a\\(b\\)c\\\\d");
    EXPECT_EQ(encode_pdf_literal_string("l1\nl2\r"), "l1\\nl2\\r");
    EXPECT_EQ(encode_pdf_literal_string("\t\x7f"), "\\011\\177");
    EXPECT_EQ(encode_pdf_literal_string("caf\xc3\xa9 \xe2\x82\xac"), "caf\\351 \\200");
    EXPECT_EQ(encode_pdf_literal_string("\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\xa6"),
              "\\223q\\224 \\205");
    EXPECT_EQ(encode_pdf_literal_string("\xe4\xb8\xad"), "?");
    // Mathematical letters and digits as the plain ones (bold A, italic b, bold 1); a Greek
    // one folds to a letter WinAnsi lacks.
    EXPECT_EQ(encode_pdf_literal_string("\xf0\x9d\x90\x80\xf0\x9d\x91\x8f \xf0\x9d\x9f\x8f"),
              "Ab 1");
    EXPECT_EQ(encode_pdf_literal_string("\xf0\x9d\x9a\xa8"), "?");
}

} // namespace
} // namespace pdf_kiln::rendering
