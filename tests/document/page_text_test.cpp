// The page entry points for text: raw and cached spans, characters, appearance text, the page
// caches and the text pre-tests, and form XObjects as the extractor meets them in real pages.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/shared_font_cache.hpp"
#include "document/text_pretests.hpp"
#include "extractors/paths.hpp"
#include "extractors/text.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using namespace std::literals;

using extractors::TextChar;
using extractors::TextSpan;
using kiln_test::helvetica;
using kiln_test::PageDoc;

std::string text_of(const std::vector<TextSpan>& spans) {
    std::string out;
    for (const TextSpan& s : spans) {
        if (!out.empty()) out += '|';
        out += s.text;
    }
    return out;
}

std::string page_text(const PdfDocument& doc, uint64_t index) {
    auto spans = doc.extract_spans_cached(index);
    EXPECT_TRUE(spans) << spans.error().message();
    return spans ? text_of(*spans) : std::string("<error>");
}

std::string f1(uint32_t font) {
    return fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
}

TEST(ContentMayHaveText, OperatorTokensBetweenDelimiters) {
    const struct {
        std::string_view bytes;
        bool expected;
    } cases[] = {
        {"BT", true},        {"xBT", false},     {"BT1", false},
        {"/Im0 Do", true},   {"/Do ", true},     {"B D C", false},
        {"B", false},        {"", false},        {"q 1 0 0 1 0 0 cm BT", true},
        {"/BTx BT\n", true}, {"BDC EMC", false}, {"BT\0"sv, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_may_have_text(as_bytes(c.bytes)), c.expected) << c.bytes;
}

TEST(PageSpans, ExtractsTextOfEachPageAndCachesLaidOutSpans) {
    SharedFontCache::reset_for_tests(); // the font is counted as built by this document
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    for (int i = 0; i < 10; ++i)
        d.page(fmt::format("BT /F1 12 Tf 72 700 Td (Page {}) Tj ET", i), f1(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);

    for (int i = 0; i < 9; ++i) EXPECT_EQ(page_text(*doc, i), fmt::format("Page {}", i));
    // Nine pages through a cache of eight: page 0 is gone, page 8 is kept.
    EXPECT_FALSE(doc->page_caches.page_span_cache.lock()->get(0));
    EXPECT_TRUE(doc->page_caches.page_span_cache.lock()->get(8));

    // A caller's changes stay its own.
    auto mine = doc->extract_spans_cached(8);
    ASSERT_TRUE(mine);
    (*mine)[0].text = "changed";
    EXPECT_EQ(page_text(*doc, 8), "Page 8");

    // The font was built once for the whole document.
    EXPECT_EQ(doc->font_caches.fonts_built.load(), 1u);
}

TEST(PageSpans, PagesThatCannotHaveTextGiveNothing) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    d.page("BT /F1 12 Tf 72 700 Td (No resources) Tj ET", "");
    d.page("0 0 10 10 re f", f1(font)); // fonts, but neither BT nor Do
    d.page("BT /F1 12 Tf 72 700 Td (Empty fonts) Tj ET", "<< /Font << >> >>");
    d.page("BT /F1 12 Tf 72 700 Td (Shown) Tj ET", f1(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (uint64_t i = 0; i < 3; ++i) {
        auto spans = doc->extract_spans(i, {}, {}, {});
        ASSERT_TRUE(spans);
        EXPECT_TRUE(spans->empty()) << i;
    }
    // Characters are still looked for on a page without resources (with no fonts).
    auto chars = doc->extract_chars(0, {}, {});
    ASSERT_TRUE(chars);
    EXPECT_FALSE(chars->empty());
    EXPECT_EQ(page_text(*doc, 3), "Shown");
    EXPECT_FALSE(doc->extract_spans(9, {}, {}, {})); // no such page
}

TEST(PageSpans, ResourcesPreTest) {
    PageDoc d;
    const uint32_t image = d.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                        "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                        "\x80");
    const uint32_t form =
        d.add_stream("/Type /XObject /Subtype\n/Form /BBox [0 0 10 10]", "0 0 1 1 re f");
    d.page("", "");
    auto doc = d.open();
    ASSERT_TRUE(doc);

    Dictionary none;
    EXPECT_TRUE(doc->resources_cannot_have_text(none));
    Dictionary with_int;
    with_int.insert("Resources", Object::integer(3));
    EXPECT_FALSE(doc->resources_cannot_have_text(with_int));

    Dictionary images;
    Dictionary xobjects;
    xobjects.insert("Im0", Object::reference(image, 0));
    Dictionary res;
    res.insert("XObject", Object::dictionary(xobjects));
    res.insert("Font", Object::dictionary(Dictionary()));
    images.insert("Resources", Object::dictionary(res));
    EXPECT_TRUE(doc->resources_cannot_have_text(images));
    // The image was classified from its first bytes and is remembered.
    EXPECT_TRUE(doc->non_form_xobjects.lock()->contains(ObjectRef{image, 0}));
    EXPECT_FALSE(doc->is_form_xobject(ObjectRef{image, 0}));

    EXPECT_TRUE(doc->is_form_xobject(ObjectRef{form, 0})); // /Subtype, a line feed, /Form
    xobjects.insert("Fm0", Object::reference(form, 0));
    res.insert("XObject", Object::dictionary(xobjects));
    Dictionary with_form;
    with_form.insert("Resources", Object::dictionary(res));
    EXPECT_FALSE(doc->resources_cannot_have_text(with_form));
    EXPECT_TRUE(doc->is_form_xobject(ObjectRef{999, 0})); // unknown: may be a form
}

TEST(PageChars, SortedTopToBottomThenLeftToRight) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    d.page("BT /F1 12 Tf 20 600 Td (b) Tj ET BT /F1 12 Tf 10 600 Td (a) Tj ET "
           "BT /F1 12 Tf 10 700 Td (T) Tj ET",
           f1(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto chars = doc->extract_chars(0, {}, {});
    ASSERT_TRUE(chars);
    std::string order;
    for (const TextChar& c : *chars) order += char(c.ch);
    EXPECT_EQ(order, "Tab");
}

TEST(PageText, ActualTextMcidsRecordedPerPage) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    d.page("/Span << /MCID 3 /ActualText (x) >> BDC BT /F1 12 Tf 72 700 Td (a) Tj ET EMC "
           "/Span << /MCID 7 /ActualText (y) >> BDC BT /F1 12 Tf 72 680 Td (b) Tj ET EMC",
           f1(font));
    d.page("BT /F1 12 Tf 72 700 Td (plain) Tj ET", f1(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->extract_spans(0, {}, {}, {}));
    ASSERT_TRUE(doc->extract_spans(1, {}, {}, {}));
    auto map = doc->page_caches.page_actual_text_mcids.lock();
    ASSERT_TRUE(map->contains(0));
    EXPECT_EQ(map->at(0), (std::unordered_set<uint32_t>{3, 7}));
    EXPECT_FALSE(map->contains(1));
}

// An annotation whose normal appearance is object `n`.
Dictionary annotation(uint32_t n) {
    auto parsed = parse_object(as_bytes(fmt::format("<< /AP << /N {} 0 R >> >>", n)));
    EXPECT_TRUE(parsed);
    return parsed && parsed->second.as_dict() ? *parsed->second.as_dict() : Dictionary();
}

TEST(AppearanceText, JoinsTheSpansOfTheNormalAppearance) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t ap = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources {}", f1(font)),
        "BT /F1 10 Tf 2 30 Td (Approved) Tj ET BT /F1 10 Tf 2 10 Td (by QA) Tj ET");
    const uint32_t bare =
        d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "BT /F1 10 Tf (x) Tj ET");
    d.page("", "");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->extract_appearance_text(annotation(ap)), "Approved by QA");
    EXPECT_EQ(doc->extract_appearance_text(annotation(bare)), std::nullopt);
    EXPECT_EQ(doc->extract_appearance_text(Dictionary()), std::nullopt);
}

// ---- Form XObjects ---------------------------------------------------------------------------

TEST(PageForms, HeaderFormIsServedFromTheFormSpanCacheWithThisRunsSequence) {
    SharedFontCache::reset_for_tests();
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t header = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 100] /Resources {}", f1(font)),
        "BT /F1 10 Tf 72 20 Td (Running header) Tj ET");
    const std::string res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Hd {} 0 R >> >>", font, header);
    // Page i shows i + 1 body lines before the header, so the header is the (i + 1)th span
    // made on that page.
    for (int i = 0; i < 3; ++i) {
        std::string content;
        for (int k = 0; k <= i; ++k)
            content += fmt::format("BT /F1 12 Tf 72 {} Td (Body {}) Tj ET ", 500 - 20 * k, k);
        d.page(content + "q 1 0 0 1 0 700 cm /Hd Do Q", res);
    }
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (uint64_t i = 0; i < 3; ++i) {
        auto spans = doc->extract_spans(i, {}, {}, {});
        ASSERT_TRUE(spans);
        ASSERT_EQ(spans->size(), i + 2);
        const TextSpan& top = (*spans)[0];
        EXPECT_EQ(top.text, "Running header");
        EXPECT_EQ(top.y, 720);
        EXPECT_EQ(top.origin, extractors::SpanOrigin::form(header, 0));
        EXPECT_EQ(top.sequence, i + 1) << i;
        for (size_t k = 1; k < spans->size(); ++k) EXPECT_EQ((*spans)[k].sequence, k - 1);
    }
    // Pages 2 and 3 took the header from the cache; the font was built once.
    EXPECT_EQ(doc->page_caches.form_span_hits.load(), 2u);
    EXPECT_EQ(doc->font_caches.fonts_built.load(), 1u);
}

// A form that draws its text without a colour of its own draws it in the colour of its place:
// the spans the cache keeps for one placement serve another only under the same colour.
TEST(PageForms, AFormDrawsInTheColourOfItsPlacement) {
    SharedFontCache::reset_for_tests();
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources {}", f1(font)),
        "BT /F1 10 Tf 72 700 Td (Stamp) Tj ET");
    const std::string res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >>", font, form);
    const std::array<float, 3> red{1, 0, 0}, blue{0, 0, 1};
    d.page("1 0 0 rg /Fm Do", res);
    d.page("0 0 1 rg /Fm Do", res);
    d.page("q 1 0 0 rg /Fm Do Q", res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::array<float, 3> expected[] = {red, blue, red};
    for (uint64_t i = 0; i < 3; ++i) {
        auto spans = doc->extract_spans(i, {}, {}, {});
        ASSERT_TRUE(spans);
        ASSERT_EQ(spans->size(), 1u);
        EXPECT_EQ((*spans)[0].fill_color, expected[i]) << i;
    }
    // The third page took the first one's spans.
    EXPECT_EQ(doc->page_caches.form_span_hits.load(), 1u);
}

// A name means what the resources in scope say: a form whose /C names another space than the
// page's /C draws in its own, and the page's text after the form in the page's again.
TEST(PageForms, AFormsColourSpaceNamesAreItsOwn) {
    SharedFontCache::reset_for_tests();
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << "
                    "/F1 {} 0 R >> /ColorSpace << /C [/Indexed /DeviceRGB 1 <0000000000FF>] >> >>",
                    font),
        "/C cs 1 sc BT /F1 10 Tf 72 600 Td (Inside) Tj ET");
    const std::string res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> "
                    "/ColorSpace << /C [/Indexed /DeviceRGB 1 <000000FF0000>] >> >>",
                    font, form);
    d.page("/C cs 1 sc BT /F1 10 Tf 72 700 Td (Before) Tj ET /Fm Do "
           "/C cs 1 sc BT /F1 10 Tf 72 500 Td (After) Tj ET",
           res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans(0, {}, {}, {});
    ASSERT_TRUE(spans);
    std::map<std::string, std::array<float, 3>> colour;
    for (const auto& s : *spans) colour[s.text] = s.fill_color;
    EXPECT_EQ(colour["Before"], (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(colour["Inside"], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(colour["After"], (std::array<float, 3>{1, 0, 0}));
}

// ---- Text colour -----------------------------------------------------------------------------

// The colour a page's text is drawn in, through the text route and the colour spaces its
// resources define: each case is one page with one word.
TEST(PageTextColour, SpansTakeTheFillColourInEffectWhenTheTextIsShown) {
    SharedFontCache::reset_for_tests();
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t icc_alternate =
        d.add_stream("/N 3 /Alternate /DeviceRGB", "not a profile the text route reads");
    const uint32_t icc_gray = d.add_stream("/N 1", "");
    const uint32_t palette = d.add_stream("", "\x00\x00\x00\x33\x66\x99"s);
    const std::string spaces = fmt::format(
        "/ColorSpace << /Icc [/ICCBased {} 0 R] /IccGray [/ICCBased {} 0 R] "
        "/Pal [/Indexed /DeviceRGB 1 <000000CC6633>] /PalStream [/Indexed /DeviceRGB 1 {} 0 R] "
        "/Spot [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 1 1 0] /N 1 >>] "
        "/Lost [/Indexed /DeviceRGB 3 <000000>] >>",
        icc_alternate, icc_gray, palette);
    struct Case {
        const char* content;
        std::array<float, 3> rgb;
    };
    const Case cases[] = {
        // Set at the page's own level, before the text object.
        {"0.8 0.1 0.1 rg BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.8f, 0.1f, 0.1f}},
        {"0.5 0 0 0 k 0 0 m 100 0 l S BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.5f, 1, 1}},
        {"0.25 g BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.25f, 0.25f, 0.25f}},
        // Saved and restored.
        {"0 0 1 rg q 1 0 0 rg Q BT /F1 12 Tf 72 700 Td (w) Tj ET", {0, 0, 1}},
        {"0 0 1 rg q 1 0 0 rg 0 0 m 5 5 l f Q BT /F1 12 Tf 72 700 Td (w) Tj ET", {0, 0, 1}},
        // Spaces the resources define.
        {"/Icc cs 0.2 0.4 0.6 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.2f, 0.4f, 0.6f}},
        {"/IccGray cs 0.5 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.5f, 0.5f, 0.5f}},
        {"/Pal cs 1 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.8f, 0.4f, 0.2f}},
        {"/Pal cs 7 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.8f, 0.4f, 0.2f}}, // clamped
        {"/PalStream cs 1 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {0.2f, 0.4f, 0.6f}},
        {"/Spot cs 1 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {1, 0, 0}},
        {"/Spot cs 0.5 scn BT /F1 12 Tf 72 700 Td (w) Tj ET", {1, 0.5f, 0.5f}},
        // A palette too short for its index: the component count decides, as without one.
        {"/Lost cs 1 sc BT /F1 12 Tf 72 700 Td (w) Tj ET", {1, 1, 1}},
    };
    const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> {} >>", font, spaces);
    for (const Case& c : cases) d.page(c.content, res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto spans = doc->extract_spans(i, {}, {}, {});
        ASSERT_TRUE(spans);
        ASSERT_EQ(spans->size(), 1u) << cases[i].content;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR((*spans)[0].fill_color[k], cases[i].rgb[k], 1e-6) << cases[i].content;
    }
}

// A form names its own font by the name the page's current font has: its Tf selects the form's
// font even at the page font's size, and the page's text after it is back in the page's font.
TEST(PageForms, AFormsFontUnderThePagesFontNameIsSelected) {
    for (const int form_size : {10, 12}) {
        SharedFontCache::reset_for_tests();
        PageDoc d;
        const uint32_t page_font = d.add(helvetica());
        const uint32_t form_font = kiln_test::add_mapped_font(d, {"D55C", "AE00"});
        const uint32_t form = d.add_stream(
            fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources {}",
                        f1(form_font)),
            fmt::format("BT /F1 {} Tf 72 700 Td (AB) Tj ET", form_size));
        d.page(
            "BT /F1 10 Tf 72 600 Td (Page) Tj ET /Fm Do BT 72 500 Td (Back) Tj ET",
            fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >>", page_font, form));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        EXPECT_EQ(page_text(*doc, 0), "\uD55C\uAE00|Page|Back") << form_size;
    }
}

// A form's spans taken from the form cache carry their widths as the form's own run gave them,
// and join the page's spans on their line as they did there.
TEST(PageForms, FormSpansFromTheCacheJoinTheLineWithTheirWidths) {
    SharedFontCache::reset_for_tests();
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources {}", f1(font)),
        "BT /F1 10 Tf 100 700 Td [(more) -300 (words)] TJ ET");
    const std::string res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >>", font, form);
    const std::string content = "BT /F1 10 Tf 72 700 Td [(Pa) 30 (ge)] TJ ET /Fm Do";
    d.page(content, res);
    d.page(content, res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto fresh = doc->extract_spans(0, {}, {}, {});
    auto cached = doc->extract_spans(1, {}, {}, {});
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(cached);
    EXPECT_EQ(doc->page_caches.form_span_hits.load(), 1u);
    ASSERT_EQ(fresh->size(), cached->size());
    for (size_t i = 0; i < fresh->size(); ++i) {
        const TextSpan& a = (*fresh)[i];
        const TextSpan& b = (*cached)[i];
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.char_widths, b.char_widths) << a.text;
        EXPECT_EQ(a.char_widths.size(), extractors::count_chars(a.text)) << a.text;
    }
    std::vector<std::string> texts;
    for (const TextSpan& s : *cached) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Page more words"}));
}

TEST(PageForms, SpansOfAFormAreNamedFromTheFontsInForceInThatForm) {
    PageDoc d;
    const uint32_t page_font = d.add(helvetica());
    const uint32_t form_font = d.add(helvetica("ABCDEF+Times-Roman"));
    const uint32_t other_font = d.add(helvetica("Courier"));
    const std::string own_f1 = fmt::format("/Font << /F1 {} 0 R >>", form_font);
    // A form with an F1 of its own; one without resources, which sets text in the F1 of
    // whatever draws it (the page, then a form with an F1 of its own); a form that lists only
    // F2 and still selects F1, which the extractor takes from the page.
    const uint32_t own = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << {} >>", own_f1),
        "BT /F1 10 Tf 10 10 Td (Own) Tj ET");
    const uint32_t bare = d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 50]",
                                       "BT /F1 10 Tf 10 10 Td (Bare) Tj ET");
    const uint32_t outer = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << {} "
                    "/XObject << /In {} 0 R >> >>",
                    own_f1, bare),
        "/In Do");
    const uint32_t f2_only = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << "
                    "/F2 {} 0 R >> >>",
                    other_font),
        "BT /F1 10 Tf 10 10 Td (Fallback) Tj ET BT /F2 10 Tf 10 30 Td (Second) Tj ET");
    const std::string res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Own {} 0 R /Bare {} 0 R /Outer {} 0 R "
                    "/Only {} 0 R >> >>",
                    page_font, own, bare, outer, f2_only);
    const std::string content = "BT /F1 12 Tf 72 700 Td (Page) Tj ET "
                                "q 1 0 0 1 0 600 cm /Own Do Q q 1 0 0 1 0 500 cm /Bare Do Q "
                                "q 1 0 0 1 0 400 cm /Outer Do Q q 1 0 0 1 0 300 cm /Only Do Q";
    // The second page draws the same forms: in a run of spans alone (a run that also records
    // characters shows every form), those with resources come from the form cache.
    d.page(content, res);
    d.page(content, res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (const bool laid_out : {true, false})
        for (uint64_t page = 0; page < 2; ++page) {
            auto spans =
                laid_out ? doc->extract_spans_cached(page) : doc->extract_spans(page, {}, {}, {});
            ASSERT_TRUE(spans);
            std::map<float, std::pair<std::string, std::string>, std::greater<>> by_height;
            for (const TextSpan& s : *spans) by_height[s.y] = {s.text, s.font_name};
            std::vector<std::pair<std::string, std::string>> fonts;
            for (const auto& [y, text_font] : by_height) fonts.push_back(text_font);
            EXPECT_EQ(fonts, (std::vector<std::pair<std::string, std::string>>{
                                 {"Page", "Helvetica"},
                                 {"Own", "ABCDEF+Times-Roman"},
                                 {"Bare", "Helvetica"},
                                 {"Bare", "ABCDEF+Times-Roman"},
                                 {"Second", "Courier"},
                                 {"Fallback", "Helvetica"}}))
                << "page " << page << (laid_out ? ", laid out" : ", spans alone");
        }
    EXPECT_GT(doc->page_caches.form_span_hits.load(), 0u);
}

TEST(PageForms, RecursionIsBoundedAndCyclesEnd) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    // Object numbers are known in advance: the font is 3, the forms 4 and 5.
    const std::string self_res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Me 4 0 R >> >>", font);
    const uint32_t self =
        d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + self_res,
                     "BT /F1 10 Tf 72 700 Td (Self) Tj ET /Me Do");
    const uint32_t shrink = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [0.5 0 0 0.5 0 "
                    "0] /Resources << /Font << /F1 {} 0 R >> /XObject << /Sh 5 0 R >> >>",
                    font),
        "BT /F1 10 Tf 72 700 Td (Level) Tj ET /Sh Do");
    ASSERT_EQ(self, 4u);
    ASSERT_EQ(shrink, 5u);
    d.page("/Me Do", fmt::format("<< /XObject << /Me {} 0 R >> >>", self));
    d.page("/Sh Do", fmt::format("<< /XObject << /Sh {} 0 R >> >>", shrink));
    auto doc = d.open();
    ASSERT_TRUE(doc);

    auto once = doc->extract_spans(0, {}, {}, {});
    ASSERT_TRUE(once);
    EXPECT_EQ(text_of(*once), "Self");

    auto nested = doc->extract_spans(1, {}, {}, {});
    ASSERT_TRUE(nested);
    size_t levels = 0;
    for (const TextSpan& s : *nested) levels += s.text == "Level";
    // Ten levels open and the eleventh Do does nothing; the two innermost copies land within
    // two units of each other, and the span run keeps one of them.
    EXPECT_GE(levels, 9u);
    EXPECT_LE(levels, 10u);
}

TEST(PageForms, TextFreeFormsAreRememberedAndBoxesClip) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t gs_only = d.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /ExtGState << >> >>",
        "BT /F1 10 Tf (never) Tj ET");
    const uint32_t boxed = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [100 50 0 0] /Resources {}", f1(font)),
        "BT /F1 10 Tf 10 20 Td (In) Tj ET BT /F1 10 Tf 300 20 Td (Out) Tj ET");
    d.page("/G Do /B Do", fmt::format("<< /XObject << /G {} 0 R /B {} 0 R >> >>", gs_only, boxed));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans(0, {}, {}, {});
    ASSERT_TRUE(spans);
    EXPECT_EQ(text_of(*spans), "In");
    EXPECT_TRUE(doc->page_caches.text_free_forms.lock()->contains(ObjectRef{gs_only, 0}));
}

// ---- Encryption --------------------------------------------------------------------------------

TEST(PageSpans, LockedDocumentGivesNothingUntilThePasswordIsGiven) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t header = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 100] /Resources {}", f1(font)),
        "BT /F1 10 Tf 72 20 Td (Secret header) Tj ET");
    d.page("BT /F1 12 Tf 72 500 Td (Secret body) Tj ET /Hd Do",
           fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Hd {} 0 R >> >>", font, header));
    kiln_test::TempDir dir;
    const std::vector<uint8_t> plain = d.bytes();
    kiln_test::write_file(dir.file("plain.pdf"), std::string(plain.begin(), plain.end()));
    ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt user-pw owner-pw 256 -- {} {}",
                                                 dir.file("plain.pdf"), dir.file("enc.pdf")))
                  .status,
              0);
    auto opened = PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.file("enc.pdf"))));
    ASSERT_TRUE(opened);
    PdfDocument& doc = **opened;

    log::Capture cap;
    auto locked = doc.extract_spans_cached(0);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->empty());
    EXPECT_EQ(cap.count(log::Level::Warn, "PDF is encrypted and could not be decrypted"), 1u);
    auto chars = doc.extract_chars(0, {}, {});
    ASSERT_TRUE(chars);
    EXPECT_TRUE(chars->empty());
    (void)doc.extract_paths(0);

    ASSERT_TRUE(*doc.authenticate(as_bytes("user-pw")));
    auto spans = doc.extract_spans_cached(0);
    ASSERT_TRUE(spans);
    EXPECT_EQ(text_of(*spans), "Secret body|Secret header");
    auto opened_chars = doc.extract_chars(0, {}, {});
    ASSERT_TRUE(opened_chars);
    EXPECT_FALSE(opened_chars->empty());
}

} // namespace
} // namespace pdf_kiln
