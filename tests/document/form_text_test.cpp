// What form fields and other annotations add to a page's text: widget spans with their display
// values (inherited attributes, check boxes and radio groups, passwords, choices, push buttons,
// cut text, font sizes), and the annotation lines of plain text. Forms written by qpdf's peers
// are in the corpus checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/form_text.hpp"
#include "extractors/text_span.hpp"
#include "support/page_fixture.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;
using kiln_test::PageDoc;

// One page whose /Annots lists `annots` (object bodies, each added as an object and referred to,
// unless it starts with "direct:", which is written into the array itself).
struct AnnotPage {
    PageDoc d;
    // One entry for each annotation in /Annots order, with 0 for a direct one, so that an index
    // here is also an index into the array.
    std::vector<uint32_t> numbers;
    void page(const std::vector<std::string>& annots, const std::string& content = "") {
        std::string list;
        for (const std::string& a : annots) {
            if (a.starts_with("direct:")) {
                // The prefix "direct:" is 7 characters long; what follows it goes into the array
                // as the dictionary itself, without an object number.
                list += a.substr(7) + " ";
                numbers.push_back(0);
            } else {
                numbers.push_back(d.add(a));
                list += fmt::format("{} 0 R ", numbers.back());
            }
        }
        d.page(content, "", "/Annots [" + list + "]");
    }
    // Builds and opens the document afresh on each call. A document that fails to open gives an
    // empty list, just as a page without visible widgets does, so tests that index the result
    // check its size first.
    std::vector<TextSpan> spans() {
        auto doc = d.open();
        return doc ? doc->annotation_spans(0) : std::vector<TextSpan>{};
    }
};

// The default box is 100 wide and 20 high. The cut length of long text and the font size derived
// from the box both depend on it, so changing it changes the expected values of several tests.
std::string widget(const std::string& entries, const std::string& rect = "[100 700 200 720]") {
    return "<< /Type /Annot /Subtype /Widget /Rect " + rect + " " + entries + " >>";
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
    std::vector<std::string> out;
    for (const TextSpan& s : spans) out.push_back(s.text);
    return out;
}

TEST(FormText, DisplayValuesByFieldType) {
    // Longer than the default box can show: 150 characters go in and 99 come out, the same figure
    // the direct call of limit_text_to_box gives for a box of 100 by 20.
    const std::string long_value(150, 'x');
    const struct {
        const char* what;
        std::string entries;
        std::optional<std::string> want;
    } cases[] = {
        {"text", "/FT /Tx /V (  Hello  )", "Hello"},
        {"password without value", "/FT /Tx /Ff 8192", "********"},
        {"password", "/FT /Tx /Ff 8192 /V (secret)", "********"},
        {"text cut to its box", "/FT /Tx /V (" + long_value + ")", std::string(99, 'x')},
        {"check box on", "/FT /Btn /V /Yes /AS /Yes", "[x]"},
        {"check box value string", "/FT /Btn /V (On)", "[x]"},
        {"check box value integer", "/FT /Btn /V 1", "[x]"},
        {"check box off by value", "/FT /Btn /V /OFF", std::nullopt},
        {"check box off by own state", "/FT /Btn /V /Yes /AS /Off /AP << /N << /Yes 1 0 R >> >>",
         std::nullopt},
        {"check box empty value", "/FT /Btn /V /", std::nullopt},
        {"push button", "/FT /Btn /Ff 65536 /MK << /CA (  Submit ) >>", "Submit"},
        {"push button blank caption", "/FT /Btn /Ff 65536 /MK << /CA (   ) >>", std::nullopt},
        {"choice list", "/FT /Ch /V [(A) (B) 3 /C << >>]", "A, B, 3, C"},
        {"choice empty list", "/FT /Ch /V []", std::nullopt},
        {"choice single", "/FT /Ch /V (  Pear )", "Pear"},
        {"real value", "/V 2.0", "2"},
        {"negative value", "/V -7", "-7"},
        {"signature", "/FT /Sig /V << >>", std::nullopt},
    };
    // Each case gets a document of its own. A wanted nullopt means that the widget gives no span
    // at all, not a span with empty text.
    for (const auto& c : cases) {
        AnnotPage p;
        p.page({widget(c.entries)});
        const std::vector<TextSpan> spans = p.spans();
        if (!c.want) {
            EXPECT_TRUE(spans.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(spans.size(), 1u) << c.what;
        EXPECT_EQ(spans[0].text, *c.want) << c.what;
    }
}

TEST(FormText, WidgetFiltersBoxesAndNumbers) {
    AnnotPage p;
    // Nine annotations, of which two survive. The flag 34 is 32 + 2, "thin" is only 0.05 wide, and
    // "five" has a /Rect of five numbers. The subtype matches in upper case too.
    p.page({
        widget("/FT /Tx /V (hidden) /F 2"),
        widget("/FT /Tx /V (invisible) /F 1"),
        widget("/FT /Tx /V (noview) /F 34"),
        "direct:" + widget("/FT /Tx /V (direct)"),
        "<< /Subtype /Link /Rect [0 0 10 10] /V (link) >>",
        widget("/FT /Tx /V (printed) /F 4", "[100 700 10 680]"),
        "<< /Subtype /WIDGET /Rect [0 0 50 10] /FT /Tx /V (upper) >>",
        widget("/FT /Tx /V (thin)", "[0 0 0.05 20]"),
        widget("/FT /Tx /V (five)", "[0 0 10 20 30]"),
    });
    const std::vector<TextSpan> spans = p.spans();
    ASSERT_EQ(texts(spans), (std::vector<std::string>{"printed", "upper"}));
    const TextSpan& s = spans[0];
    // The /Rect [100 700 10 680] names its corners in the opposite order: x and y are the smaller
    // values, 10 and 680, and the size is 100 - 10 by 700 - 680.
    EXPECT_EQ(s.x, 10.0f);
    EXPECT_EQ(s.y, 680.0f);
    EXPECT_EQ(s.width, 90.0f);
    EXPECT_EQ(s.height, 20.0f);
    // The sequence is 1,000,000 plus the index in /Annots. Skipped entries count as well, so
    // "printed", sixth in the array, has 5 although it is the first span.
    EXPECT_EQ(s.sequence, 1'000'005u);
    EXPECT_EQ(spans[1].sequence, 1'000'006u);
}

TEST(FormText, InheritedAttributesAndFontSizes) {
    {
        // /FT, /V and /DA from the parent field; a radio group marks only the chosen widget.
        AnnotPage p;
        // The parents are added before the page because the widgets' /Parent entries need their
        // object numbers.
        const uint32_t parent = p.d.add("<< /FT /Tx /DA (/Helv 12 Tf 0 g) /V (Inherited) >>");
        // 32768 is bit 16 of /Ff, which makes the button field a radio group.
        const uint32_t group = p.d.add("<< /FT /Btn /Ff 32768 /V /Choice2 >>");
        p.page({widget(fmt::format("/Parent {} 0 R", parent)),
                widget(fmt::format("/Parent {} 0 R /AS /Choice1", group)),
                widget(fmt::format("/Parent {} 0 R /AS /Choice2", group)),
                widget(fmt::format("/Parent {} 0 R /AS /Off", group)),
                widget(fmt::format("/Parent {} 0 R", group))});
        const std::vector<TextSpan> spans = p.spans();
        ASSERT_EQ(texts(spans), (std::vector<std::string>{"Inherited", "[x]", "[x]", "[x]"}));
        EXPECT_EQ(spans[0].font_size, 12.0f);
        // Choice1 shows as chosen because its own state says so; Off shows nothing; the widget
        // without a state takes the group's value.
        EXPECT_EQ(spans[1].sequence, 1'000'001u);
        EXPECT_EQ(spans[2].sequence, 1'000'002u);
        // Index 3 is the widget in state /Off, which gives no span and leaves a gap in the
        // sequence.
        EXPECT_EQ(spans[3].sequence, 1'000'004u);
    }
    {
        // /FT and /Ff on the third ancestor are found (a password field); on the eleventh
        // they are not, and the widget's own value shows.
        for (const auto& [levels, want] :
             std::vector<std::pair<int, std::string>>{{3, "********"}, {11, "own"}}) {
            AnnotPage p;
            uint32_t above = p.d.add("<< /FT /Tx /Ff 8192 >>");
            // The field object counts as the first ancestor when nothing is put between, so the
            // loop adds levels - 1 links: 2 for the third ancestor, 10 for the eleventh.
            for (int i = 1; i < levels; ++i)
                above = p.d.add(fmt::format("<< /Parent {} 0 R >>", above));
            // The widget has a value of its own, so a span appears in both cases and only its text
            // tells whether the password flag was found.
            p.page({widget(fmt::format("/Parent {} 0 R /V (  own  )", above))});
            const std::vector<TextSpan> spans = p.spans();
            ASSERT_EQ(spans.size(), 1u);
            EXPECT_EQ(spans[0].text, want) << levels;
        }
    }
    {
        // Without /DA the size follows the box height. The results fit 0.7 of the height held
        // between 6 and 24: 20 gives 14, 5 gives 3.5 and is raised to 6, 50 gives 35 and is
        // lowered to 24. A /DA whose size is missing or 0 gives 10 whatever the box, and a later
        // Tf with a real size counts after one of 0.
        const struct {
            std::string da;
            std::string rect;
            float size;
        } cases[] = {
            {"", "[0 0 100 20]", 14.0f},
            {"", "[0 0 100 5]", 6.0f},
            {"", "[0 0 100 50]", 24.0f},
            {"/DA (/Helv Tf 0 g)", "[0 0 100 20]", 10.0f},
            {"/DA (/Helv 0 Tf 0 g)", "[0 0 100 20]", 10.0f},
            {"/DA (/F1 0 Tf /F2 12 Tf)", "[0 0 100 20]", 12.0f},
        };
        for (const auto& c : cases) {
            AnnotPage p;
            p.page({widget("/FT /Tx /V (v) " + c.da, c.rect)});
            const std::vector<TextSpan> spans = p.spans();
            ASSERT_EQ(spans.size(), 1u);
            EXPECT_EQ(spans[0].font_size, c.size) << c.da << c.rect;
        }
        AnnotPage p;
        // The form's own /DA serves a widget that has none on itself or a parent. It goes before
        // the box height, which would give 14 here.
        p.d.catalog_extra = "/AcroForm << /Fields [] /DA (/Helv 7 Tf 0 g) >>";
        p.page({widget("/FT /Tx /V (v)")});
        ASSERT_EQ(p.spans().size(), 1u);
        EXPECT_EQ(p.spans()[0].font_size, 7.0f);
    }
}

TEST(FormText, BudgetAndHelpers) {
    EXPECT_EQ(limit_text_to_box(std::string(150, 'a'), 100, 20).size(), 99u);
    // A box without width still leaves 64 characters.
    EXPECT_EQ(limit_text_to_box(std::string(70, 'a'), 0, 20).size(), 64u);
    // Two characters of two bytes each: a width that is not a number and a height of 1 must
    // neither drop them nor split one.
    EXPECT_EQ(limit_text_to_box("\xC3\xA9\xC3\xA9", NAN, 1).size(), 4u);
    // Trimming covers Unicode spaces too, here U+3000 in front and the no-break space U+00A0
    // behind.
    EXPECT_EQ(non_empty_trimmed("\xE3\x80\x80 x \xC2\xA0"), std::optional<std::string>("x"));
    EXPECT_EQ(non_empty_trimmed(" \t "), std::nullopt);
    EXPECT_EQ(font_size_from_da("/Helv 9 Tf 0 g"), 9.0f);
}

TEST(FormText, ValuesReachPlainTextAndMarkdown) {
    AnnotPage p;
    const uint32_t font = p.d.add(kiln_test::helvetica());
    (void)font;
    // The page has no content stream text of its own, so whatever the checks below find can only
    // come from these two widgets.
    p.page({widget("/FT /Tx /T (name) /V (Ada Lovelace)", "[100 600 300 620]"),
            widget("/FT /Btn /V /Yes /AS /Yes", "[100 560 112 572]")});
    auto doc = p.d.open();
    auto plain = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("Ada Lovelace"), std::string::npos) << *plain;
    EXPECT_NE(plain->find("[x]"), std::string::npos) << *plain;
    auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("Ada Lovelace"), std::string::npos) << *md;
}

TEST(FormText, AnnotationLinesOfPlainText) {
    AnnotPage p;
    // Taken before page() adds the annotations, so it is the number the first of them, the /Text
    // note, will get. The popup below names it as its /Parent.
    const uint32_t note = p.d.next_number();
    p.page({"<< /Subtype /Text /Rect [0 0 10 10] /Contents (Check this) >>",
            "<< /Subtype /FreeText /Rect [0 0 10 10] /Contents (  Check this ) >>",
            fmt::format("<< /Subtype /Popup /Rect [0 0 10 10] /Parent {} 0 R /Contents (own) >>",
                        note),
            "<< /Subtype /FREETEXT /Rect [0 0 10 10] /Contents (upper) >>",
            "<< /Subtype /Sound /Rect [0 0 10 10] /Contents (sound) >>",
            "<< /Subtype /Stamp /F 2 /Rect [0 0 10 10] /Contents (hidden) >>",
            "<< /Rect [0 0 10 10] /Contents (no subtype) >>",
            "<< /Subtype /Link /Rect [0 0 10 10] /Contents (   ) >>",
            "<< /Subtype /Popup /Rect [0 0 10 10] /Contents (lonely popup) >>",
            widget("/FT /Tx /V (field) /Contents (widget)")});
    auto doc = p.d.open();
    std::string text = "abc";
    annotation_text_spans(*doc, 0, text);
    // Contents are trimmed, and equal ones are not merged. The popup with a parent is left out
    // while the one without is kept; the hidden stamp, the blank link, the entry without a subtype
    // and the widget add nothing.
    EXPECT_EQ(text, "abc\nCheck this\nCheck this\nupper\nsound\nlonely popup");
    // Text that already ends in a newline gets no second one before the first annotation line.
    std::string ended = "abc\n";
    annotation_text_spans(*doc, 0, ended);
    EXPECT_EQ(ended, "abc\nCheck this\nCheck this\nupper\nsound\nlonely popup");
    std::string empty;
    PageDoc bare;
    bare.page("", "");
    annotation_text_spans(*bare.open(), 0, empty);
    // Without annotations the text is left as it was, with no newline added.
    EXPECT_EQ(empty, "");
}

} // namespace
