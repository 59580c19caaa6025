// Page and document classification: the decision table, the text-quality test and the summary
// rule on measured signals, and whole pages built here (text, JPEG and fax images, invisible
// text, empty and degenerate pages, locked documents) down to the exact debug text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/classification.hpp"
#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"
#include "support/trailer_info.hpp"

namespace {

using namespace pdf_kiln;
using kiln_test::PageDoc;

// Whole numbers keep a ".0", 0.0001 is still written out, and 5e-5 and 1e16 take an exponent. The
// sum 0.8f + 0.1f rounds to the float one step above 0.9f, hence 0.90000004; the tests below write
// that sum instead of 0.9f because they compare confidences exactly.
TEST(Classification, DebugFloats) {
    const struct {
        float v;
        const char* text;
    } cases[] = {
        {0.0f, "0.0"},     {1.0f, "1.0"},       {0.85f, "0.85"},     {0.8f + 0.1f, "0.90000004"},
        {5e-5f, "5e-5"},   {1.5e-7f, "1.5e-7"}, {0.0001f, "0.0001"}, {0.5f, "0.5"},
        {-0.25f, "-0.25"}, {20.0f, "20.0"},     {1e16f, "1e16"}};
    for (const auto& c : cases) EXPECT_EQ(debug_float(c.v), c.text) << c.text;
}

// Feeds hand-made signals straight to decide_page_kind, with no PDF involved, so a failure here
// points at the decision rules and not at the measuring of a page. Neighbouring cases often differ
// in one signal, which shows what that signal does to the verdict.
TEST(Classification, DecisionTable) {
    using R = ClassificationReason;
    // Sets the five signals most cases vary; the rest keep the defaults of PageSignals. A case
    // that needs another signal, such as the codec or the garbled share, is built on its own below
    // and changed before it joins the list.
    const auto signals = [](uint64_t glyphs, float text, float image, float invisible,
                            float paths) {
        PageSignals s;
        s.text_glyph_count = glyphs;
        s.text_area_ratio = text;
        s.image_area_ratio = image;
        s.invisible_text_ratio = invisible;
        s.vector_path_density = paths;
        return s;
    };
    struct Case {
        const char* what;
        PageSignals s;
        PageKind kind;
        R reason;
        float confidence;
    };
    // One glyph less, 23 for 24, lowers the confidence from 0.8 to 0.6 but leaves the kind alone.
    // Over an image share of 0.9 with a text area of 0.05, an invisible share of 0.5 makes the
    // page TextLayer, while 0.1 leaves it Scanned; raising the text area to 0.3 makes it TextLayer
    // again.
    std::vector<Case> cases = {
        {"usable text", signals(24, 0.2f, 0, 0, 0), PageKind::TextLayer,
         R::NativeTextHighConfidence, 0.8f},
        {"23 glyphs", signals(23, 0.2f, 0, 0, 0), PageKind::TextLayer, R::NativeTextHighConfidence,
         0.6f},
        {"paths, no text", signals(0, 0, 0.1f, 0, 0.7f), PageKind::Scanned, R::NoTextLayerPresent,
         0.8f},
        {"invisible text over image", signals(30, 0.05f, 0.9f, 0.5f, 0), PageKind::TextLayer,
         R::NativeTextHighConfidence, 0.85f},
        {"image, no text", signals(0, 0, 0.8f, 0, 0), PageKind::Scanned, R::NoTextLayerPresent,
         0.85f},
        {"image, little visible text", signals(30, 0.05f, 0.9f, 0.1f, 0), PageKind::Scanned,
         R::NoTextLayerPresent, 0.85f},
        {"image and text area", signals(30, 0.3f, 0.9f, 0.1f, 0), PageKind::TextLayer,
         R::NativeTextHighConfidence, 0.8f},
        {"text beside image", signals(30, 0.3f, 0.5f, 0, 0), PageKind::ImageText, R::Ok, 0.75f},
        {"few glyphs beside image", signals(5, 0.01f, 0.5f, 0, 0), PageKind::Scanned,
         R::GlyphMappingMissing, 0.8f},
        {"half-page image only", signals(0, 0, 0.5f, 0, 0), PageKind::Scanned,
         R::NoTextLayerPresent, 0.7f},
    };
    // A full-page image with no fax codec reaches 0.85, as the JPEG page further down shows, so
    // the codec accounts for the step to 0.95.
    Case fax{"fax image", signals(0, 0, 1.0f, 0, 0), PageKind::Scanned, R::NoTextLayerPresent,
             0.95f};
    fax.s.codec = ImageCodec::Ccitt;
    cases.push_back(fax);
    // Differs from the fax case in the codec alone, so both bilevel codecs must reach the same
    // 0.95.
    Case jbig2 = fax;
    jbig2.s.codec = ImageCodec::Jbig2;
    cases.push_back(jbig2);
    // The signals of the "usable text" row plus the structure flag, which adds 0.1 to its 0.8. The
    // expected value repeats the float addition because 0.9f is a different number.
    Case structured{"tagged text", signals(24, 0.2f, 0, 0, 0), PageKind::TextLayer,
                    R::NativeTextHighConfidence, 0.8f + 0.1f};
    structured.s.has_reliable_structure = true;
    cases.push_back(structured);
    // Glyph count and text area would do for a text layer, as in the first row; the garbled share
    // of one half overrides both and sends the page to Scanned.
    Case garbled{"garbled", signals(40, 0.2f, 0, 0, 0), PageKind::Scanned, R::GlyphMappingMissing,
                 0.8f};
    garbled.s.garbled_ratio = 0.5f;
    cases.push_back(garbled);
    // Same signals as "half-page image only", which gets 0.7; the scanner prior raises the
    // confidence to 0.85 without changing kind or reason.
    Case scanner{"scanner producer", signals(0, 0, 0.5f, 0, 0), PageKind::Scanned,
                 R::NoTextLayerPresent, 0.85f};
    scanner.s.producer_prior = ProducerPrior::Scanner;
    cases.push_back(scanner);
    // Zero signals do not stand for an empty page here: the flag is set as well, and the verdict
    // has its own reason and confidence.
    Case empty{"empty", signals(0, 0, 0, 0, 0), PageKind::Empty, R::Empty, 0.99f};
    empty.s.page_is_empty = true;
    cases.push_back(empty);
    // A comparison with NaN is false, so no rule that asks for a large image share applies and the
    // text decides: 30 glyphs over 0.3 of the page give 0.8, as if there were no image.
    Case nan{"NaN image share fails every comparison", signals(30, 0.3f, NAN, 0, 0),
             PageKind::TextLayer, R::NativeTextHighConfidence, 0.8f};
    cases.push_back(nan);
    for (const Case& c : cases) {
        // The three parts of the verdict are checked with EXPECT, so one wrong part does not hide
        // the others. Confidence is compared bit for bit, which works because the expected values
        // are the same float constants or sums.
        const PageVerdict v = decide_page_kind(c.s);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.reason, c.reason) << c.what;
        EXPECT_EQ(v.confidence, c.confidence) << c.what;
    }

    // Mostly words of one or two letters: a broken text layer in Latin text, ordinary text in
    // scripts of short words, where the share does not count.
    PageSignals short_words = signals(200, 0.2f, 0, 0, 0);
    short_words.fragmented_word_ratio = 0.9f;
    EXPECT_EQ(decide_page_kind(short_words).reason, R::GlyphMappingMissing);
    // Passing false as the second argument tells the function to disregard the share of short
    // words. The same signals then give 0.8, the confidence of the "usable text" row.
    const PageVerdict other_script = decide_page_kind(short_words, false);
    EXPECT_EQ(other_script.kind, PageKind::TextLayer);
    EXPECT_EQ(other_script.reason, R::NativeTextHighConfidence);
    EXPECT_EQ(other_script.confidence, 0.8f);
}

// assess_text_quality returns no value for text it accepts and otherwise the reason it fails. The
// samples come in pairs or groups that lie on both sides of a rule, so loosening a rule for one
// script or layout shows up in another row.
TEST(Classification, TextQuality) {
    using R = ClassificationReason;
    std::string repeated;
    // The word has 13 letters, so it cannot pass for a fragment; its repetition is what makes the
    // text suspect.
    for (int i = 0; i < 20; ++i) repeated += "extraordinary ";
    std::string pua;
    // Three bytes make one character in UTF-8, so this is 20 private-use characters in 60 bytes,
    // with no space between them.
    for (int i = 0; i < 20; ++i) pua += "\xEE\x80\x81"; // U+E001
    std::string persian_contents = "فهرست مطالب\n";
    // Each entry gets 32 leader dots, 96 in total against 22 letters in the whole text. Counting
    // the dots as words or symbols would make this look like repetition or noise. The bytes E2 80
    // 8C are the zero width non-joiner inside the last entry.
    for (const char* entry : {"۱.۱.۱ تک", "۲.۱.۱ لاتک", "۳.۲.۱ مزیت\xE2\x80\x8Cها"}) {
        persian_contents += entry;
        for (int i = 0; i < 32; ++i) persian_contents += " .";
        persian_contents += " ۱\n";
    }
    // The first row passes although three of its nine characters are control characters. The share
    // of short words grades the result: sixteen words of one letter give GlyphMappingMissing,
    // while seven of ten words with one or two letters give TextLayerBelowThreshold.
    const struct {
        std::string text;
        std::optional<R> want;
    } cases[] = {
        {"short \x01\x01\x01", std::nullopt},
        {"The quick brown fox jumps over the lazy dog", std::nullopt},
        {pua, R::GlyphMappingMissing},
        {"a b c d e f g h i j k l m n o p", R::GlyphMappingMissing},
        {repeated, R::TextLayerBelowThreshold},
        {"ab c d e f g h abc def xyz", R::TextLayerBelowThreshold},
        {"!!! ??? ... --- +++ === ### %%%", R::TextLayerBelowThreshold},
        // Tabs and line feeds are not suspicious characters.
        {"Line one\tand\nline two\rof the text", std::nullopt},
        // Scripts whose words are one to three letters long are no broken text layer for it:
        // Korean, Arabic.
        {"나는 여름 방학이 되어 집에 내려 오면 한 번씩은 이 집을 찾는다 이 집에는 나",
         std::nullopt},
        {"من أجل كل عدد n بين أن ثم في كل من هذه و لا", std::nullopt},
        // Their other signals still count: a word repeated, private-use characters.
        {"방학 방학 방학 방학 방학 방학 방학 방학 방학 방학", R::TextLayerBelowThreshold},
        {"나 " + pua, R::GlyphMappingMissing},
        // Latin letters among them decide only when they are the most.
        {"ab c d e f g h abc def xyz 나는", R::TextLayerBelowThreshold},
        // The dotted leaders of a contents page are no repeated words, in any script.
        {"Contents\nIntroduction . . . . . . . . . . 1\nThe first steps . . . . . . . . 4\n"
         "Further reading . . . . . . . . . 12\n",
         std::nullopt},
        {"الفهرس\n1 قابلية إشتقاق دالة عددية . . . . . . . . . . 2\n"
         "1.1 المماس لمنحنى دالة في نقطة . . . . . . . . 3\n",
         std::nullopt},
        // Leaders and spaces far outnumber the letters of a short entry; they do not count
        // against its text, spaced or not, nor do the ZWNJ inside Persian words.
        {persian_contents, std::nullopt},
        {"Contents\nIntro ...................................................... 1\n"
         "Usage ______________________________________________________ 7\n",
         std::nullopt},
        // A text of nothing but leaders and symbols is still no text.
        {". . . . . . . . . . . . . . . . . . . . !!! ??? +++", R::TextLayerBelowThreshold},
    };
    for (const auto& c : cases) EXPECT_EQ(assess_text_quality(c.text), c.want) << c.text;
}

TEST(Classification, ProducerPriorAndSummary) {
    EXPECT_EQ(producer_prior_of("ScanSnap Manager"), ProducerPrior::Scanner);
    // A scanning word decides even when the producer also names a word processor.
    EXPECT_EQ(producer_prior_of("Microsoft Word scan"), ProducerPrior::Scanner);
    EXPECT_EQ(producer_prior_of("LibreOffice 7.4 "), ProducerPrior::Authoring);
    // A blank producer carries no hint and must not be taken for either group.
    EXPECT_EQ(producer_prior_of(" "), ProducerPrior::Unknown);

    using K = PageKind;
    using S = DocumentSummary;
    // Empty pages are left out of the share: two empty pages and one scan are MostlyScanned. Four
    // text pages of five, 0.8, are MostlyText, but three of five, 0.6, are Mixed, and so are seven
    // of ten, 0.7, where the ImageText pages do not count as text.
    const struct {
        std::vector<K> kinds;
        S want;
    } cases[] = {
        {{}, S::Empty},
        {{K::Empty, K::Empty}, S::Empty},
        {{K::TextLayer, K::TextLayer, K::TextLayer, K::TextLayer, K::Scanned}, S::MostlyText},
        {{K::TextLayer, K::TextLayer, K::TextLayer, K::Scanned, K::Scanned}, S::Mixed},
        {{K::Empty, K::Empty, K::Scanned}, S::MostlyScanned},
        {{K::TextLayer, K::TextLayer, K::TextLayer, K::TextLayer, K::TextLayer, K::TextLayer,
          K::TextLayer, K::ImageText, K::ImageText, K::ImageText},
         S::Mixed},
    };
    for (const auto& c : cases) EXPECT_EQ(summarize_page_kinds(c.kinds), c.want);

    DocumentClassification d;
    d.pages = {K::TextLayer, K::Scanned};
    // Page indices count from zero, so 1 is the second page, the Scanned one.
    d.pages_needing_ocr = {1};
    d.summary = S::Mixed;
    EXPECT_EQ(debug_text(d), "DocumentClassification { pages: [TextLayer, Scanned], "
                             "pages_needing_ocr: [1], summary: Mixed }");
    // A default-constructed result prints as a document without pages: empty brackets and the
    // Empty summary.
    EXPECT_EQ(debug_text(DocumentClassification{}),
              "DocumentClassification { pages: [], pages_needing_ocr: [], summary: Empty }");
}

// A full-page image: JPEG data (never decoded here) or a fax-coded bilevel image.
uint32_t add_image(PageDoc& d, bool fax) {
    // The codec has to come from the /Filter entry, as the data is plain words and no fax code. In
    // /DecodeParms, K -1 selects Group 4 coding and Columns repeats the image width.
    if (fax)
        return d.add_stream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace "
                            "/DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
                            "<< /K -1 /Columns 100 >>",
                            "not decoded");
    // The data opens with the JPEG start marker FF D8 and the header of an FF E0 segment; what
    // follows is no image.
    return d.add_stream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace "
                        "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                        "\xFF\xD8\xFF\xE0 not decoded");
}

// Builds the resource dictionary for pages that draw /Im0 and perhaps write with /F1; the page
// contents in these tests must use those names. Zero means no font, which is unambiguous because
// object 0 is reserved in a PDF.
std::string image_resources(uint32_t image, uint32_t font = 0) {
    std::string r = fmt::format("<< /XObject << /Im0 {} 0 R >>", image);
    if (font) r += fmt::format(" /Font << /F1 {} 0 R >>", font);
    return r + " >>";
}

// Opens the built document and classifies one page, counted from zero. An info of 0 opens it
// without a producer; otherwise that object serves as the document information. A failed
// classification is reported with its message and a default result returned, so the caller's
// checks still run.
PageClassification classify(const PageDoc& d, uint64_t page = 0, uint32_t info = 0) {
    auto doc = info ? kiln_test::open_with_info(d, info) : d.open();
    if (!doc) return {};
    auto c = classify_page(*doc, page);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : PageClassification{};
}

// Pins the whole debug text: field order, enum names and float notation. A new field in
// PageSignals that is printed has to be added here.
TEST(Classification, OneJpegPageReadsExactly) {
    PageDoc d;
    // An image fills the unit square, and the matrix stretches that to 612 by 792 points, the
    // whole page, so the image share comes out as 1.0.
    d.page("q 612 0 0 792 0 0 cm /Im0 Do Q", image_resources(add_image(d, false)));
    const PageClassification c = classify(d);
    EXPECT_EQ(debug_text(c),
              "PageClassification { page: 0, kind: Scanned, confidence: 0.85, reason: "
              "NoTextLayerPresent, signals: PageSignals { text_glyph_count: 0, text_area_ratio: "
              "0.0, image_area_ratio: 1.0, codec: Dct, invisible_text_ratio: 0.0, garbled_ratio: "
              "0.0, fragmented_word_ratio: 0.0, consecutive_repeat_ratio: 0.0, "
              "vector_path_density: 0.0, has_reliable_structure: false, producer_prior: Unknown, "
              "page_is_empty: false } }");

    // Its Markdown is the recognition notice alone.
    auto doc = d.open();
    // The page index is 0, while the notice counts from 1. The options are the defaults, which
    // have ocr_placeholder switched on.
    auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_EQ(*md, "> [OCR REQUIRED — page 1]\n> This page is a scanned/rasterised image with no "
                   "extractable text layer; run OCR to recover its content.\n");
}

TEST(Classification, ImagePages) {
    {
        PageDoc d;
        // Placed exactly like the JPEG page above, so the higher confidence of 0.95 comes from the
        // codec read from the image dictionary.
        d.page("q 612 0 0 792 0 0 cm /Im0 Do Q", image_resources(add_image(d, true)));
        const PageClassification c = classify(d);
        EXPECT_EQ(c.kind, PageKind::Scanned);
        EXPECT_EQ(c.signals.codec, ImageCodec::Ccitt);
        EXPECT_EQ(c.confidence, 0.95f);
    }
    {
        // Half the page covered, the producer a scanner in any case: row 9 with the prior.
        for (const auto& [producer, confidence] : std::vector<std::pair<std::string, float>>{
                 {"ScanSNAP Home", 0.85f}, {"LibreOffice", 0.7f}, {"Nobody", 0.7f}}) {
            PageDoc d;
            const uint32_t info = d.add(fmt::format("<< /Producer ({}) >>", producer));
            // The matrix makes the image 396 points high on a page of 792, so it covers 0.5 of the
            // area and the full-page image rule does not apply.
            d.page("q 612 0 0 396 0 0 cm /Im0 Do Q", image_resources(add_image(d, false)));
            const PageClassification c = classify(d, 0, info);
            EXPECT_EQ(c.kind, PageKind::Scanned) << producer;
            EXPECT_EQ(c.reason, ClassificationReason::NoTextLayerPresent) << producer;
            // The share is measured from page geometry and may carry rounding, so it is compared
            // with a tolerance; the confidence is a constant of the decision and compared exactly.
            EXPECT_FLOAT_EQ(c.signals.image_area_ratio, 0.5f) << producer;
            EXPECT_EQ(c.confidence, confidence) << producer;
        }
    }
    {
        // A zero-width media box clips everything away: a page that only draws images is empty.
        PageDoc d;
        d.page("q 612 0 0 792 0 0 cm /Im0 Do Q", image_resources(add_image(d, false)),
               "/MediaBox [0 0 0 792]");
        const PageClassification c = classify(d);
        EXPECT_EQ(c.kind, PageKind::Empty);
        // The page area is zero here, so dividing by it would give NaN or infinity; the share has
        // to come out as a plain 0.
        EXPECT_EQ(c.signals.image_area_ratio, 0.0f);
    }
}

TEST(Classification, TextPages) {
    // Writes one line of Helvetica at 12 points and classifies the page. The text goes unescaped
    // into a PDF string, so it must not hold backslashes or unpaired parentheses. The catalog
    // argument adds entries to the document catalog.
    const auto text_page = [](const std::string& text, const std::string& catalog = "",
                              const std::string& before = "") {
        PageDoc d;
        d.catalog_extra = catalog;
        const uint32_t font = d.add(kiln_test::helvetica());
        d.page(fmt::format("{}BT /F1 12 Tf 72 700 Td ({}) Tj ET", before, text),
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        return classify(d);
    };
    const std::string good24 = "Twentyfour letters here.";
    // The count matters more than the words: spaces and the full stop are glyphs too, and 24 is
    // the lowest count the decision table shows with 0.8. Editing the sentence must keep its
    // length.
    ASSERT_EQ(good24.size(), 24u);
    PageClassification c = text_page(good24);
    EXPECT_EQ(c.signals.text_glyph_count, 24u);
    EXPECT_EQ(c.kind, PageKind::TextLayer);
    EXPECT_EQ(c.confidence, 0.8f);
    EXPECT_GT(c.signals.text_area_ratio, 0.0f);

    // Dropping the first letter leaves 23 glyphs, the lower side of that limit, on a real page.
    c = text_page(good24.substr(1));
    EXPECT_EQ(c.kind, PageKind::TextLayer);
    EXPECT_EQ(c.confidence, 0.6f);

    c = text_page(good24, "/MarkInfo << /Marked true >>");
    EXPECT_EQ(c.confidence, 0.8f + 0.1f);
    EXPECT_TRUE(c.signals.has_reliable_structure);
    // /Suspects true withdraws the trust that /Marked gives, so the 0.1 for structure is not
    // added.
    c = text_page(good24, "/MarkInfo << /Marked true /Suspects true >>");
    EXPECT_EQ(c.confidence, 0.8f);

    std::string repeated;
    for (int i = 0; i < 20; ++i) repeated += "extraordinary ";
    // At 280 glyphs the page has far more than enough text, yet the repetition makes it Scanned.
    // The same string gives the same reason in TextQuality, so this checks that the quality test
    // reaches the page verdict.
    c = text_page(repeated);
    EXPECT_EQ(c.kind, PageKind::Scanned);
    EXPECT_EQ(c.reason, ClassificationReason::TextLayerBelowThreshold);
    EXPECT_LE(c.confidence, 0.8f);
    // The share has to be measured from the page's own text, not merely lead to the right reason.
    EXPECT_GT(c.signals.consecutive_repeat_ratio, 0.3f);
}

// Born-digital pages in scripts of short words: most words have one or two letters, which in
// Latin text would mean a text layer broken into pieces.
TEST(Classification, TextPagesInScriptsOfShortWords) {
    const struct {
        const char* what;
        std::vector<std::string> letters; // codes A, B, ... in order, as UTF-16 hex
        const char* shown;                // the words, in those codes
    } cases[] = {
        // 나 는 여 름 방 학 이 되 어 집 에 내 려 오 면 한
        {"Korean",
         {"B098", "B294", "C5EC", "B984", "BC29", "D559", "C774", "B418", "C5B4", "C9D1", "C5D0",
          "B0B4", "B824", "C624", "BA74", "D55C"},
         "AB CD EFG HI JK LM NO P G JK AB CD EF HI LM NO P"},
        // م ن ف ي ك ل ع د ه ذ ا ب ت ح ث ر
        {"Arabic",
         {"0645", "0646", "0641", "064A", "0643", "0644", "0639", "062F", "0647", "0630", "0627",
          "0628", "062A", "062D", "062B", "0631"},
         "AB CD EF GHH IJK LK AB CD EF KL NE MP LF AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageDoc d;
        // The content stream holds the codes A, B and so on, and the font maps them to the letters
        // listed. Without that mapping the same words would read as Latin fragments and count as a
        // broken text layer.
        const uint32_t font = kiln_test::add_mapped_font(d, c.letters);
        d.page(fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", c.shown),
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        const PageClassification page = classify(d);
        // First makes sure the sample does exercise the exception: 16 of the 17 Korean words and
        // 12 of the 14 Arabic ones have one or two letters. The verdicts below then show that a
        // high share is measured but not held against the page.
        EXPECT_GT(page.signals.fragmented_word_ratio, 0.55f);
        EXPECT_EQ(page.kind, PageKind::TextLayer);
        EXPECT_EQ(page.reason, ClassificationReason::NativeTextHighConfidence);
    }
}

TEST(Classification, InvisibleTextOverImage) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const uint32_t image = add_image(d, false);
    // Rendering mode 3 draws nothing and outlasts ET, as text state belongs to the graphics state.
    // The second text sets mode 0 between q and Q and inherits the font, so its two glyphs are
    // visible.
    d.page("q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F1 12 Tf 72 700 Td (Recognised words of "
           "the scanned page) Tj ET q BT 0 Tr (ab) Tj ET Q",
           image_resources(image, font));
    const PageClassification c = classify(d);
    EXPECT_EQ(c.kind, PageKind::TextLayer);
    EXPECT_EQ(c.reason, ClassificationReason::NativeTextHighConfidence);
    EXPECT_EQ(c.confidence, 0.85f);
    // The hidden sentence has 36 glyphs including spaces, and "ab" adds two visible ones, so 36 of
    // 38 are invisible.
    EXPECT_FLOAT_EQ(c.signals.invisible_text_ratio, 36.0f / 38.0f);
}

TEST(Classification, EmptyPagesErrorsAndLockedDocuments) {
    {
        PageDoc d;
        const uint32_t info = d.add("<< /Producer (ScanSnap) >>");
        // No contents and no resources. The scanner named as producer must not turn such a page
        // into a scan: Empty comes first.
        d.page("", "");
        const PageClassification c = classify(d, 0, info);
        EXPECT_EQ(c.kind, PageKind::Empty);
        EXPECT_EQ(c.reason, ClassificationReason::Empty);
        EXPECT_EQ(c.confidence, 0.99f);
        EXPECT_TRUE(c.signals.page_is_empty);
        auto doc = d.open();
        // The document has one page, so index 1 is out of range and must give an error, not an
        // empty verdict.
        EXPECT_FALSE(classify_page(*doc, 1));
        auto all = classify_document(*doc);
        ASSERT_TRUE(all);
        EXPECT_EQ(
            debug_text(*all),
            "DocumentClassification { pages: [Empty], pages_needing_ocr: [], summary: Empty }");
    }
    {
        PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        d.page("BT /F1 12 Tf 72 700 Td (A page of ordinary running text words) Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        // The second page is the scan, so it appears as index 1 in pages_needing_ocr; one text
        // page of two is too few for MostlyText.
        d.page("q 612 0 0 792 0 0 cm /Im0 Do Q", image_resources(add_image(d, false)));
        auto doc = d.open();
        auto all = classify_document(*doc);
        ASSERT_TRUE(all);
        EXPECT_EQ(debug_text(*all), "DocumentClassification { pages: [TextLayer, Scanned], "
                                    "pages_needing_ocr: [1], summary: Mixed }");

        // GTEST_SKIP leaves the test at once, so the checks that need no tool stand above it, and
        // new ones belong there too.
        if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
        kiln_test::TempDir dir;
        const std::vector<uint8_t> plain = d.bytes();
        kiln_test::write_file(dir.file("plain.pdf"), std::string(plain.begin(), plain.end()));
        // The user password is not empty, so the file cannot be read without authenticating.
        ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt user-pw owner-pw 256 -- {} {}",
                                                     dir.file("plain.pdf"), dir.file("enc.pdf")))
                      .status,
                  0);
        auto locked =
            PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.file("enc.pdf"))));
        // Opening a locked document succeeds; the error comes when its content is asked for. Both
        // calls below must fail with the same message, since a verdict such as Empty or Scanned
        // would mislead the caller.
        ASSERT_TRUE(locked);
        const std::string message = "PDF is encrypted and requires a password. Call "
                                    "authenticate(password) before extracting content.";
        auto page = classify_page(**locked, 0);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message(), message);
        auto whole = classify_document(**locked);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().message(), message);
    }
}

} // namespace
