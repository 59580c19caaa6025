#include "search/text_search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "document/conversion_options.hpp"
#include "fonts/font_fixture.hpp"
#include "layout/span_fixture.hpp"
#include "log.hpp"
#include "support/page_fixture.hpp"
#include "support/shaped_page.hpp"
#include "support/tools.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace {

using kiln_test::make_span;
using namespace pdf_kiln::search;

// Each string shown on its own line, so that each stays a span of its own.
std::string lines(std::initializer_list<const char*> texts) {
    std::string content = "BT /F1 12 Tf 72 700 Td";
    for (const char* t : texts) content += fmt::format(" ({}) Tj 0 -20 Td", t);
    return content + " ET";
}

class TextSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiln_test::PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
        d.page(lines({"abc foo", "bar aaa"}), res);
        d.page("", "");
        d.page(lines({"Foo foo"}), res);
        doc = d.open();
        ASSERT_TRUE(doc);
    }
    std::vector<SearchHit> find(std::string_view query, SearchOptions options = {}) {
        auto hits = search_document(*doc, query, options);
        EXPECT_TRUE(hits) << (hits ? "" : hits.error().message());
        return hits ? *hits : std::vector<SearchHit>{};
    }
    std::unique_ptr<pdf_kiln::PdfDocument> doc;
};

// Helvetica at 12 points: "abc foo" from (72, 700), "bar aaa" from (72, 680). The advances are
// the font's metrics (a, b, o 556, c 500, f, space 278, r 333 per 1000); its glyphs reach from
// 0.207 of the size below the baseline to 0.718 above it.
TEST_F(TextSearchTest, HitBoxesCoverTheMatchedCharacters) {
    struct Case {
        const char* query;
        HitBox box;
    };
    constexpr float below = 0.207f * 12, height = (0.718f + 0.207f) * 12;
    const Case cases[] = {
        // bar's start to foo's end, both lines
        {"foo bar", {72, 680 - below, 111.36f - 72, 20 + height}},
        {"bc", {78.672f, 700 - below, 12.672f, height}}, // inside one span
        {"abc", {72, 700 - below, 19.344f, height}},
        {"foo", {94.68f, 700 - below, 16.68f, height}},
        {"r a", {85.344f, 680 - below, 3.996f + 3.336f + 6.672f, height}}, // across the blank
    };
    SearchOptions first_page;
    first_page.has_page_range = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto hits = find(c.query, first_page);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].bbox.x, c.box.x, 0.01);
        EXPECT_NEAR(hits[0].bbox.width, c.box.width, 0.01);
        EXPECT_NEAR(hits[0].bbox.y, c.box.y, 0.01);
        EXPECT_NEAR(hits[0].bbox.height, c.box.height, 0.01);
    }
    EXPECT_EQ(find("foo bar")[0].span_boxes.size(), 2u);
}

TEST_F(TextSearchTest, RegularExpressionCaseAndOverlap) {
    EXPECT_EQ(find("a.c").size(), 1u);
    EXPECT_EQ(find("aa").size(), 1u); // "aaa" holds one non-overlapping hit
    const auto foo = find("Foo");
    ASSERT_EQ(foo.size(), 1u);
    EXPECT_EQ(foo[0].page, 2u);
    SearchOptions folded;
    folded.case_insensitive = true;
    EXPECT_EQ(find("foo", folded).size(), 3u);
    SearchOptions literal;
    literal.literal = true;
    EXPECT_TRUE(find("a.c", literal).empty());
    SearchOptions word;
    word.whole_word = true;
    EXPECT_EQ(find("fo", word).size(), 0u);
    SearchOptions capped;
    capped.max_hits = 2;
    EXPECT_EQ(find("o", capped).size(), 2u);
    SearchOptions range;
    range.has_page_range = true;
    range.first_page = 1;
    range.last_page = 99;
    EXPECT_EQ(find("foo", range).size(), 1u);
    range.first_page = 5;
    EXPECT_TRUE(find("foo", range).empty());
}

TEST_F(TextSearchTest, EmptyQueryAndInvalidPattern) {
    // Every character boundary of every page; the empty page gives one hit with a zero box.
    const auto all = find("");
    const size_t first_page = std::string("abc foo bar aaa").size() + 1;
    const size_t third_page = std::string("Foo foo").size() + 1;
    ASSERT_EQ(all.size(), first_page + 1 + third_page);
    EXPECT_EQ(all[first_page].page, 1u);
    EXPECT_EQ(all[first_page].bbox, HitBox{});

    auto bad = search_document(*doc, "(unclosed", {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Invalid PDF: Invalid regex pattern: "))
        << bad.error().message();
}

// Words placed one by one with Tm on one baseline read and search as separate words.
TEST(TextSearchPages, WordsPlacedByTextMatrix) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 150 700 Tm (amount) Tj "
           "1 0 0 1 250 700 Tm (due) Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto text = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "Total amount due");
    const auto hits = search_document(*doc, "amount due", {});
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].text, "amount due");
}

// A word gap (an offset in an array, or a move between two strings) followed by the space glyph
// the page draws as well: the words are found with one space between them, as plain text
// reads them.
TEST(TextSearchPages, ASpaceGlyphAfterAWordGapIsOneBlank) {
    const struct {
        const char* what;
        const char* content;
    } cases[] = {
        {"in an array", "BT /F1 12 Tf 72 700 Td [(Total) -1000 ( amount) -1000 ( due)] TJ ET"},
        {"between strings", "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 120 700 Tm "
                            "( amount) Tj 1 0 0 1 190 700 Tm ( due) Tj ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kiln_test::PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        d.page(c.content, fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        const auto doc = d.open();
        ASSERT_TRUE(doc);
        const auto text = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, "Total amount due");
        const auto hits = search_document(*doc, "Total amount due", {});
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ((*hits)[0].text, "Total amount due");
    }
}

// Shaped text as office-to-PDF output draws it: a subset font whose conjunct glyph (code 1, 600
// units) and mark (code 3, no width) map to no text, inside ActualText sequences, among glyphs
// that map to letters (code 2 is B, 400 units; code 4 D and code 5 a space, 500). Size 10, from
// x 100: D 100-105, the conjunct 105-111, D 111-116, space, B 121-125, D 125-130; then the
// replacement of a TJ array, its conjunct 135-141 and its D 143-148.
TEST(TextSearchPages, HitsOnReplacedGlyphsLieOverThem) {
    kiln_test::PageDoc d;
    const uint32_t map = d.add_stream(
        "", kiln_test::tounicode_cmap("<0002> <0042>\n<0004> <0044>\n<0005> <0020>\n", 2));
    const uint32_t cid =
        d.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shaped /CIDSystemInfo << /Registry "
              "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 /W [1 [600 400 0]] >>");
    const uint32_t font =
        d.add(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /Shaped /Encoding /Identity-H "
                          "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                          cid, map));
    d.page("BT /S 10 Tf 100 700 Td <0004> Tj /Span <</ActualText <FEFF0915094D0937>>> BDC "
           "<0001> Tj <0003> Tj EMC <00040005000200040005> Tj "
           "/Span <</ActualText <FEFF0924094D0930>>> BDC [<0001> -200 <0004>] TJ EMC ET",
           fmt::format("<< /Font << /S {} 0 R >> >>", font));
    const auto doc = d.open();
    ASSERT_TRUE(doc);
    pdf_kiln::log::Capture logs;
    struct Case {
        const char* query;
        float x0, x1;
    };
    const Case cases[] = {
        {"\u0915\u094D", 105, 111}, // the two characters that share the conjunct
        {"\u0915\u094D\u0937D", 105, 116},
        {"BD", 121, 130}, // placed by the widths after the replacement
        {"\u0924\u094D\u0930", 135, 148},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto hits = search_document(*doc, c.query, {});
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_NEAR((*hits)[0].bbox.x, c.x0, 0.01);
        EXPECT_NEAR((*hits)[0].bbox.x + (*hits)[0].bbox.width, c.x1, 0.01);
    }
    EXPECT_EQ(logs.count(pdf_kiln::log::Level::Warn, "could not be mapped"), 0u);
}

// One word box of `pdftotext -bbox` (top-down y, which is not compared).
struct PeerWord {
    std::string text;
    double x_min = 0, x_max = 0;
    uint64_t page = 0;
};

std::vector<PeerWord> pdftotext_words(const std::string& path) {
    const auto r = kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -");
    std::vector<PeerWord> words;
    uint64_t page = 0;
    bool seen_page = false;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<page ") != std::string::npos) {
            page += seen_page;
            seen_page = true;
        }
        const size_t at = line.find("<word ");
        if (at == std::string::npos) continue;
        PeerWord w;
        w.page = page;
        const auto attr = [&](const char* name) {
            const size_t k = line.find(std::string(name) + "=\"", at);
            return k == std::string::npos ? 0.0 : std::stod(line.substr(k + std::strlen(name) + 2));
        };
        w.x_min = attr("xMin");
        w.x_max = attr("xMax");
        const size_t open = line.find('>', at), close = line.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) continue;
        w.text = line.substr(open + 1, close - open - 1);
        words.push_back(std::move(w));
    }
    return words;
}

// Each word that occurs once on its page, searched literally, answers the box pdftotext gives
// that word along the line.
TEST(TextSearchPeer, HitBoxesMatchPdftotextWordBoxes) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    kiln_test::TempDir dir;
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(lines({"abc foo", "bar aaa", "Quick brown fox jumps"}),
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto built = d.bytes();
    kiln_test::write_file(dir / "built.pdf", std::string(built.begin(), built.end()));
    const std::string files[] = {std::string(KILN_SOURCE_DIR) + "/tests/fixtures/sample.pdf",
                                 dir.file("built.pdf")};
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto doc =
            pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(kiln_test::read_file(path)));
        ASSERT_TRUE(doc);
        const std::vector<PeerWord> words = pdftotext_words(path);
        ASSERT_FALSE(words.empty());
        size_t compared = 0;
        for (const PeerWord& w : words) {
            const auto same = std::count_if(words.begin(), words.end(), [&](const PeerWord& o) {
                return o.page == w.page && o.text.find(w.text) != std::string::npos;
            });
            if (same != 1 || w.text.find('&') != std::string::npos) continue;
            SearchOptions options;
            options.literal = true;
            options.has_page_range = true;
            options.first_page = options.last_page = w.page;
            auto hits = search_document(**doc, w.text, options);
            ASSERT_TRUE(hits);
            if (hits->size() != 1) continue;
            SCOPED_TRACE(w.text);
            const HitBox& b = (*hits)[0].bbox;
            EXPECT_NEAR(b.x, w.x_min, 0.75);
            EXPECT_NEAR(b.x + b.width, w.x_max, 0.75);
            ++compared;
        }
        EXPECT_GE(compared * 2, words.size()); // most words are compared
    }
}

// Where a user-space point shows on a page turned by `rotate` degrees, measured from the top
// left of the turned media box, as pdftotext -bbox reports words (it leaves the crop box out).
std::pair<double, double> displayed(double x, double y, int rotate,
                                    const std::array<double, 4>& media) {
    const auto [x0, y0, x1, y1] = media;
    switch (rotate) {
    case 90: return {y - y0, x - x0};
    case 180: return {x1 - x, y - y0};
    case 270: return {y1 - y, x1 - x};
    default: return {x - x0, y1 - y};
    }
}

// One box of pdftotext -bbox for each word, top-down, in the displayed page.
struct DisplayedWord {
    double x0, y0, x1, y1;
};
std::map<std::string, DisplayedWord> displayed_words(const std::string& path) {
    std::map<std::string, DisplayedWord> out;
    std::istringstream in(
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path) + " -").output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("<word ");
        if (at == std::string::npos) continue;
        const auto attr = [&](const char* name) {
            const size_t k = line.find(std::string(name) + "=\"", at);
            return k == std::string::npos ? 0.0 : std::stod(line.substr(k + std::strlen(name) + 2));
        };
        const size_t open = line.find('>', at), close = line.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) continue;
        out[line.substr(open + 1, close - open - 1)] = {attr("xMin"), attr("yMin"), attr("xMax"),
                                                        attr("yMax")};
    }
    return out;
}

// On pages turned by each quarter turn, with and without a crop box away from the origin, a
// hit's box is in user space: turned the way the page shows, it holds the word's box as
// pdftotext places it on the displayed page and is not much larger. Each page has a line drawn
// upright on the displayed page and one drawn upright in user space (sideways when shown).
// Right-to-left lines set as typesetting programs draw them (glyphs in visual order, shaped):
// each word's hit lies where pdftotext puts that word, though the line's text is held in reading
// order. pdftotext gives each word in drawing order; read backwards it is the word as searched.
TEST(TextSearchPeer, RightToLeftHitBoxesMatchPdftotextWordBoxes) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "no DejaVu Sans";
    kiln_test::TempDir dir;
    const std::string pdf = kiln_test::shaped_page_pdf({
        {"\u05E2\u05D1\u05E8\u05D9\u05EA: \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, "
         "\u05D6\u05D4\u05D5 \u05D8\u05E7\u05E1\u05D8.",
         700},
        {"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
         "\u0648\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645",
         650},
    });
    kiln_test::write_file(dir / "rtl.pdf", pdf);
    const auto doc = pdf_kiln::PdfDocument::open(
        pdf_kiln::PdfSource::memory(std::vector<uint8_t>(pdf.begin(), pdf.end())));
    ASSERT_TRUE(doc);
    size_t compared = 0;
    for (const PeerWord& w : pdftotext_words(dir.file("rtl.pdf"))) {
        // Words with punctuation are left out: pdftotext's box holds the mark.
        std::u32string letters;
        bool only_letters = true;
        for (size_t pos = 0; pos < w.text.size();) {
            const char32_t c = pdf_kiln::text::next_char(w.text, pos);
            if (pdf_kiln::text::is_rtl_char(c))
                letters.insert(letters.begin(), c);
            else
                only_letters = false;
        }
        if (letters.size() < 2 || !only_letters) continue;
        std::string query;
        for (const char32_t c : letters) pdf_kiln::util::append_utf8(query, c);
        SCOPED_TRACE(query);
        SearchOptions options;
        options.literal = true;
        auto hits = search_document(**doc, query, options);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        const HitBox& b = (*hits)[0].bbox;
        EXPECT_NEAR(b.x, w.x_min, 1.0);
        EXPECT_NEAR(b.x + b.width, w.x_max, 1.0);
        ++compared;
    }
    EXPECT_GE(compared, 5u);
}

// Every letter of a right-to-left line found one by one, several times each: read in the
// line's order the hits go from right to left, each further left than the one before.
TEST(TextSearchPeer, RightToLeftLettersFoundOneByOneGoLeftward) {
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "no DejaVu Sans";
    const std::string pdf = kiln_test::shaped_page_pdf({
        {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD "
         "\u05DC\u05DC\u05DC \u05E2\u05D5\u05DC\u05DD",
         700},
    });
    const auto doc = pdf_kiln::PdfDocument::open(
        pdf_kiln::PdfSource::memory(std::vector<uint8_t>(pdf.begin(), pdf.end())));
    ASSERT_TRUE(doc);
    auto hits = search_document(**doc, "[\u05D0-\u05EA]", {});
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 19u);
    for (size_t i = 1; i < hits->size(); ++i) {
        const HitBox &a = (*hits)[i - 1].bbox, &b = (*hits)[i].bbox;
        EXPECT_LE(b.x + b.width, a.x + 0.5f) << "hit " << i;
        EXPECT_GT(b.width, 0.0f) << "hit " << i;
    }
}

TEST(TextSearchPeer, HitBoxesOnRotatedPagesHoldTheDisplayedWords) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    struct Turn {
        int rotate;
        const char* shown_upright; // text matrix of the line that reads upright when displayed
    };
    const Turn turns[] = {{0, "1 0 0 1 72 650"},
                          {90, "0 1 -1 0 300 72"},
                          {180, "-1 0 0 -1 540 150"},
                          {270, "0 -1 1 0 300 720"}};
    const std::array<double, 4> media{0, 0, 612, 792}, offset_crop{20, 30, 600, 780};
    kiln_test::TempDir dir;
    for (const Turn& turn : turns) {
        for (const bool cropped : {false, true}) {
            SCOPED_TRACE(fmt::format("/Rotate {}{}", turn.rotate, cropped ? ", cropped" : ""));
            const auto crop = cropped ? offset_crop : media;
            kiln_test::PageDoc d;
            const uint32_t font = d.add(kiln_test::helvetica());
            d.page(fmt::format("BT /F1 20 Tf {} Tm (Alpha Bravo Charlie) Tj ET "
                               "BT /F1 11 Tf 1 0 0 1 100 400 Tm (Juliet Kilo Lima) Tj ET "
                               // Character spacing widens the line beyond its glyphs.
                               "BT /F1 11 Tf 0.6 Tc 1 0 0 1 100 300 Tm (Mike November Oscar) Tj "
                               "ET",
                               turn.shown_upright),
                   fmt::format("<< /Font << /F1 {} 0 R >> >>", font),
                   fmt::format("/Rotate {} /CropBox [{} {} {} {}]", turn.rotate, crop[0], crop[1],
                               crop[2], crop[3]));
            const auto bytes = d.bytes();
            const std::string path = dir.file("turned.pdf");
            kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
            const auto peer = displayed_words(path);
            const auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
            ASSERT_TRUE(doc);
            for (const char* word : {"Alpha", "Bravo", "Charlie", "Juliet", "Kilo", "Lima", "Mike",
                                     "November", "Oscar"}) {
                SCOPED_TRACE(word);
                const auto it = peer.find(word);
                ASSERT_NE(it, peer.end());
                const auto hits = search_document(**doc, word, {});
                ASSERT_TRUE(hits);
                ASSERT_EQ(hits->size(), 1u);
                const HitBox& b = (*hits)[0].bbox;
                const auto [ax, ay] = displayed(b.x, b.y, turn.rotate, media);
                const auto [bx, by] = displayed(b.x + b.width, b.y + b.height, turn.rotate, media);
                const double x0 = std::min(ax, bx), x1 = std::max(ax, bx);
                const double y0 = std::min(ay, by), y1 = std::max(ay, by);
                const DisplayedWord& w = it->second;
                constexpr double slack = 0.5;
                EXPECT_LE(x0, w.x0 + slack);
                EXPECT_GE(x1, w.x1 - slack);
                EXPECT_LE(y0, w.y0 + slack);
                EXPECT_GE(y1, w.y1 - slack);
                EXPECT_LE((x1 - x0) * (y1 - y0), 1.5 * (w.x1 - w.x0) * (w.y1 - w.y0));
            }
        }
    }
}

// "Korvel", the title of the bundled sample: pdftotext puts it between x 72 and 159.136.
TEST(TextSearchPeer, SampleTitleBox) {
    const auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(
        kiln_test::read_file(std::string(KILN_SOURCE_DIR) + "/tests/fixtures/sample.pdf")));
    ASSERT_TRUE(doc);
    const auto hits = search_document(**doc, "Korvel", {});
    ASSERT_TRUE(hits);
    ASSERT_FALSE(hits->empty());
    EXPECT_NEAR((*hits)[0].bbox.x, 72.0, 0.5);
    EXPECT_NEAR((*hits)[0].bbox.width, 87.136, 0.5);
}

TEST(JoinSpanTextsTest, OneSpaceBetweenSpans) {
    const std::vector<pdf_kiln::extractors::TextSpan> spans{
        make_span("foo ", 0, 0, 10), make_span("bar", 20, 0, 10), make_span("", 40, 0, 10),
        make_span("baz", 60, 0, 10)};
    const JoinedPageText j = join_span_texts(spans);
    EXPECT_EQ(j.text, "foo bar  baz");
    EXPECT_EQ(j.ranges[1], (std::pair<size_t, size_t>{4, 7}));
    EXPECT_EQ(j.ranges[3], (std::pair<size_t, size_t>{9, 12}));

    // A span that starts with the space glyph drawn after a word gap brings its own blank.
    const std::vector<pdf_kiln::extractors::TextSpan> spaced{
        make_span("foo", 0, 0, 10), make_span(" bar", 20, 0, 10), make_span(" baz ", 40, 0, 10),
        make_span("  qux", 60, 0, 10)};
    const JoinedPageText k = join_span_texts(spaced);
    EXPECT_EQ(k.text, "foo bar baz   qux");
    EXPECT_EQ(k.ranges[1], (std::pair<size_t, size_t>{3, 7}));
    EXPECT_EQ(k.ranges[3], (std::pair<size_t, size_t>{12, 17}));
}

} // namespace
