// `extract` and `search` end to end: a document opened through the library's exports, its text
// and hits answered on a lane, and `kiln` printing them; real documents checked against
// pdftotext when the corpus is present.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "extractors/run_text_limits.hpp"
#include "fonts/font_fixture.hpp"
#include "host/host.hpp"
#include "support/corpus.hpp"
#include "support/lane_fixture.hpp"
#include "support/loaded_engine.hpp"
#include "support/page_fixture.hpp"
#include "support/static_engine.hpp"
#include "support/tools.hpp"

namespace {

using namespace std::chrono_literals;
using kiln::Answer;
using kiln::Request;
using Bytes = std::vector<uint8_t>;

// Three pages: two of text, the last with the word "needle" split over two shows.
Bytes three_pages() {
    // The font is added first because its object number goes into the resource string that all
    // three pages share.
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    d.page("BT /F1 12 Tf 72 700 Td (First page needle) Tj ET", res);
    d.page("BT /F1 12 Tf 72 700 Td (Second page) Tj ET", res);
    // The 0 -40 Td puts "dle at last" on a baseline at 660, 40 points under "nee" at 700. The
    // extract and search tests rely on that gap.
    d.page("BT /F1 12 Tf 72 700 Td (nee) Tj 0 -40 Td (dle at last) Tj ET", res);
    return d.bytes();
}

// Runs each test against the three-page document, opened by the base fixture. Tests reach it
// through `call`, so they spell out just the arguments of the operation itself.
class TextOperations : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override { return three_pages(); }
    // Adds the open document's handle to the request. A test that needs a different handle has to
    // use host.call directly, as the unknown-handle check does.
    Answer call(Request r) { return OpenedDocumentTest::call(r.i32("handleId", handle)); }
};

// Pages are joined by one newline, while the 40-point drop inside the last page comes out as
// three. The exact string therefore pins both the page separator and the line spacing.
TEST_F(TextOperations, ExtractPlainTextOfPagesAndDocument) {
    Answer a = call(Request("extract"));
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.str("text"), "First page needle\nSecond page\nnee\n\n\ndle at last");
    // The capitalised "Markdown", and the number 7 below, must give exactly the page's plain text
    // instead of an error. The page index is accepted both as a 32-bit and as a 64-bit integer.
    a = call(Request("extract").i32("page", 1).str("format", "Markdown"));
    EXPECT_EQ(a.str("text"), "Second page");
    a = call(Request("extract").i64("page", 1).i32("format", 7));
    EXPECT_EQ(a.str("text"), "Second page");
    // A negative page must fail with a message; it must not be taken as a request for the whole
    // document.
    a = call(Request("extract").i32("page", -1));
    EXPECT_FALSE(a.ok());
    EXPECT_FALSE(a.message.empty());
    // An unknown handle still yields an answer, so the outer result is set and the failure is in
    // its message.
    auto other = host.call(lane, Request("extract").i32("handleId", handle + 100));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->message, "document not found");
}

TEST_F(TextOperations, ExtractMarkdownOfPagesAndDocument) {
    Answer page = call(Request("extract").i32("page", 1).str("format", "markdown"));
    ASSERT_TRUE(page.ok()) << page.message;
    EXPECT_NE(page.str("text").value_or("").find("Second page"), std::string::npos)
        << page.str("text").value_or("");
    // The expected document text is built from the pages' own answers, so this checks how pages
    // are joined without fixing the Markdown of each page.
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        Answer a = call(Request("extract").i64("page", i).str("format", "markdown"));
        ASSERT_TRUE(a.ok()) << a.message;
        // The separator goes between pages, so the first page gets none before it and nothing
        // follows the last.
        if (i) joined += "\n---\n\n";
        joined += a.str("text").value_or("");
    }
    Answer all = call(Request("extract").str("format", "markdown"));
    ASSERT_TRUE(all.ok()) << all.message;
    EXPECT_EQ(all.str("text"), joined);
    // Pages count from 0, so 3 is the first index past the end of this document.
    Answer beyond = call(Request("extract").i32("page", 3).str("format", "markdown"));
    EXPECT_FALSE(beyond.ok());
    EXPECT_FALSE(beyond.message.empty());
}

TEST_F(TextOperations, ExtractHtmlOfPagesAndDocument) {
    // Same method as for Markdown, but HTML pages are joined by a single newline with no rule
    // between them.
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        Answer a = call(Request("extract").i64("page", i).str("format", "html"));
        ASSERT_TRUE(a.ok()) << a.message;
        if (i) joined += "\n";
        joined += a.str("text").value_or("");
    }
    EXPECT_NE(joined.find("<p>Second page</p>\n"), std::string::npos) << joined;
    Answer all = call(Request("extract").str("format", "html"));
    ASSERT_TRUE(all.ok()) << all.message;
    EXPECT_EQ(all.str("text"), joined);
    Answer beyond = call(Request("extract").i32("page", 3).str("format", "html"));
    EXPECT_FALSE(beyond.ok());
    EXPECT_FALSE(beyond.message.empty());
}

TEST_F(TextOperations, SearchAnswersHitsWithBoxes) {
    Answer a = call(Request("search").str("query", "needle"));
    ASSERT_TRUE(a.ok()) << a.message;
    const auto* hits = a.maps("hits");
    ASSERT_TRUE(hits);
    // The split word on the last page gives no hit here, because its halves are separated by white
    // space in the text.
    ASSERT_EQ(hits->size(), 1u);
    const kiln::Map& hit = (*hits)[0];
    // Fields are read by position below, so their order is part of what is checked: 0 is the page,
    // 1 the matched text, 2 the left edge, 4 the width and 5 the height.
    ASSERT_EQ(hit.fields.size(), 6u);
    EXPECT_EQ(hit.fields[0].key, "page");
    EXPECT_EQ(std::get<int32_t>(hit.fields[0].value.v), 0);
    EXPECT_EQ(std::get<std::string>(hit.fields[1].value.v), "needle");
    EXPECT_EQ(hit.fields[2].key, "x");
    // The word's own box in Helvetica at 12 points, after "First page " (56.688 wide).
    EXPECT_NEAR(std::get<double>(hit.fields[2].value.v), 72 + 56.688, 0.01);
    // Five letters of 0.556 em and an l of 0.222 make 3.002 em, which at 12 points is 36.024.
    EXPECT_NEAR(std::get<double>(hit.fields[4].value.v), 36.024, 0.01);

    // Across two spans: through the joining space.
    a = call(Request("search").str("query", "nee dle"));
    ASSERT_TRUE(a.maps("hits"));
    ASSERT_EQ(a.maps("hits")->size(), 1u);
    // The baselines are 40 points apart, so a box over 40 high has to cover both lines; one line
    // of 12-point text could not reach that.
    EXPECT_GT(std::get<double>((*a.maps("hits"))[0].fields[5].value.v), 40.0); // two lines high

    // "page" stands on both page 0 and page 1, so a single hit shows that the page argument
    // narrowed the search.
    a = call(Request("search").str("query", "page").i32("page", 1));
    ASSERT_EQ(a.maps("hits")->size(), 1u);
    // A page past the end gives an empty hit list here, whereas `extract` refuses such a page.
    a = call(Request("search").str("query", "page").i32("page", 9));
    EXPECT_TRUE(a.maps("hits")->empty());
    // The query is a regular expression, so an unclosed parenthesis is reported as a bad pattern
    // instead of being searched for literally.
    a = call(Request("search").str("query", "(page"));
    EXPECT_TRUE(a.message.starts_with("Invalid PDF: Invalid regex pattern: ")) << a.message;
}

// Page 0 shows the letter a 100,000 times, page 1 once more.
class ManySearchHits : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override {
        kiln_test::PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
        // Four lines of 25,000 letters make exactly 100,000. Even at 1 point a line is 25,000 x
        // 0.556 = 13,900 points long, so the expected count holds only if letters are counted
        // however far right they fall.
        std::string content = "BT /F1 1 Tf 10 780 Td";
        for (int line = 0; line < 4; ++line)
            content += " (" + std::string(25000, 'a') + ") Tj 0 -20 Td";
        d.page(content + " ET", res);
        d.page("BT /F1 12 Tf 72 700 Td (a) Tj ET", res);
        return d.bytes();
    }
    Answer call(Request r) { return OpenedDocumentTest::call(r.i32("handleId", handle)); }
};

// The answer says when the search stopped at its cap, and only then: exactly the cap of hits
// is a complete answer.
TEST_F(ManySearchHits, AnswerSaysWhenTheHitsWereCut) {
    // Page 0 alone holds as many hits as the cap allows, so nothing was dropped: truncated is
    // false and the warnings field is absent, not merely empty.
    Answer a = call(Request("search").str("query", "a").i32("page", 0));
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.maps("hits")->size(), 100000u);
    EXPECT_EQ(a.boolean("truncated"), false);
    EXPECT_EQ(a.get("warnings"), nullptr);

    // With page 1 included there are 100,001 matches. The one over the cap is left out, and that
    // sets the flag and the warning.
    a = call(Request("search").str("query", "a"));
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.maps("hits")->size(), 100000u);
    EXPECT_EQ(a.boolean("truncated"), true);
    const kiln::Value* warnings = a.get("warnings");
    ASSERT_NE(warnings, nullptr);
    EXPECT_EQ(std::get<std::vector<std::string>>(warnings->v),
              std::vector<std::string>{"Search stopped at 100000 hits"});
}

// Pages whose content stops at the operator limit: the extract and search answers carry the
// warning the log gets, naming the page; a page that was not cut adds none. The engine linked
// into the test program runs the lane, so that the limit can be lowered for the test.
TEST(TextOperationsLimits, AnswersCarryTheOperatorLimitWarning) {
    kiln::Host host{kiln_test::static_engine_api()};
    const uint64_t lane = host.spawn_lane();
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    std::string long_page = "BT /F1 12 Tf 72 700 Td (first words) Tj";
    // Each round adds two operators, so this page has 4 + 80 + 1 = 85 while the short page has 5.
    // The limit of 30 set below falls between them, and "first words", shown by the fourth
    // operator, survives the cut.
    for (int i = 0; i < 40; ++i) long_page += " 0 -12 Td (more) Tj";
    d.page("BT /F1 12 Tf 72 700 Td (short page) Tj ET", res);
    d.page(long_page + " ET", res);
    auto source = host.read_buffer(kiln::memory_source(d.bytes()));
    // The argument holds a plain pointer, so `source` has to stay alive while the lane reads from
    // the document. Its channel is released at the end of the test.
    const kiln::ReaderArg r{source.get(), true, std::nullopt};
    auto opened = host.call(lane, Request("open"), std::span(&r, 1));
    ASSERT_TRUE(opened && opened->ok());
    const int32_t h = *opened->i32("handleId");

    pdf_kiln::content::set_operator_limit_override(30);
    // The page number in the warning counts from 0, like the page argument, so this names the
    // second page.
    const std::vector<std::string> expected{
        "page 1: Content stream exceeded 30 operators, truncating"};
    // An absent field becomes an empty list, so a missing warning shows up as a failed comparison
    // instead of a null dereference.
    const auto warnings_of = [](const Answer& a) {
        const kiln::Value* v = a.get("warnings");
        return v ? std::get<std::vector<std::string>>(v->v) : std::vector<std::string>{};
    };
    auto a = host.call(lane, Request("extract").i32("handleId", h).i32("page", 0));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->str("text"), "short page");
    EXPECT_EQ(a->get("warnings"), nullptr);
    a = host.call(lane, Request("extract").i32("handleId", h).i32("page", 1));
    ASSERT_TRUE(a && a->ok());
    EXPECT_NE(a->str("text")->find("first words"), std::string::npos);
    EXPECT_EQ(warnings_of(*a), expected);
    a = host.call(lane, Request("extract").i32("handleId", h));
    ASSERT_TRUE(a && a->ok());
    // Both pages are read here, yet one warning is expected, since the short page adds none.
    EXPECT_EQ(warnings_of(*a), expected);
    // Markdown of the cut page, and of the whole document, says the same.
    for (const bool one_page : {true, false}) {
        // The request is built anew each round, so the page set in the first round does not carry
        // over into the whole-document round.
        Request md = Request("extract").i32("handleId", h).str("format", "markdown");
        a = host.call(lane, one_page ? md.i32("page", 1) : md);
        ASSERT_TRUE(a && a->ok());
        EXPECT_NE(a->str("text").value_or("").find("first words"), std::string::npos);
        EXPECT_EQ(warnings_of(*a), expected);
    }
    a = host.call(lane,
                  Request("extract").i32("handleId", h).i32("page", 0).str("format", "markdown"));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->get("warnings"), nullptr);
    a = host.call(lane, Request("search").i32("handleId", h).str("query", "words"));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->maps("hits")->size(), 1u);
    EXPECT_EQ(warnings_of(*a), expected);
    // Limiting the search to the short page must keep the other page's warning out of the answer.
    a = host.call(lane, Request("search").i32("handleId", h).str("query", "page").i32("page", 0));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->get("warnings"), nullptr);
    // Zero ends the override. It belongs to the engine linked into this program and not to this
    // host, so tests run later would otherwise meet the limit of 30.
    pdf_kiln::content::set_operator_limit_override(0);

    host.api().lane_channel_release(lane, source->address());
    host.api().lane_kill(lane);
    // The lane may still be counted as live when the kill returns, so the test gives it up to
    // 5,000 waits of a millisecond to finish.
    for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
        std::this_thread::sleep_for(1ms);
}

// A page whose one code stands for thousands of characters, shown again and again: each use
// gives a few characters, and the page's text stops at the run's bounds (lowered here), with
// the cut named in the extract and search answers; the page before it is whole and adds none.
TEST(TextOperationsLimits, AnswersCarryThePageTextWarning) {
    kiln::Host host{kiln_test::static_engine_api()};
    const uint64_t lane = host.spawn_lane();
    kiln_test::PageDoc d;
    std::string book;
    // Maps code A to 2,000 letters B, far more than the sixteen that one use is expected to yield.
    for (int i = 0; i < 2000; ++i) book += "0042";
    const uint32_t cmap = d.add_stream("", kiln_test::tounicode_cmap("<41> <" + book + ">\n"));
    const uint32_t mapped = d.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode {} 0 R >>", cmap));
    // The short page uses a font without the map, so its text reads as written.
    const uint32_t plain = d.add(kiln_test::helvetica());
    std::string shows = "BT /F1 10 Tf 72 700 Td";
    // 200 shows of ten codes at sixteen characters each would give 32,000 characters, well over
    // the byte bound set below.
    for (int i = 0; i < 200; ++i) shows += " (AAAAAAAAAA) Tj";
    d.page("BT /F2 12 Tf 72 700 Td (short page) Tj ET",
           fmt::format("<< /Font << /F2 {} 0 R >> >>", plain));
    d.page(shows + " ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", mapped));
    auto source = host.read_buffer(kiln::memory_source(d.bytes()));
    const kiln::ReaderArg r{source.get(), true, std::nullopt};
    auto opened = host.call(lane, Request("open"), std::span(&r, 1));
    ASSERT_TRUE(opened && opened->ok());
    const int32_t h = *opened->i32("handleId");

    // B takes one byte, so the bound of 4,096 bytes is met long before that of a million
    // characters.
    pdf_kiln::extractors::set_run_text_limits_override(4096, 1'000'000);
    const std::vector<std::string> expected{
        "page 1: Page text exceeded 4096 bytes or 1000000 characters, truncating"};
    const auto warnings_of = [](const Answer& a) {
        const kiln::Value* v = a.get("warnings");
        return v ? std::get<std::vector<std::string>>(v->v) : std::vector<std::string>{};
    };
    auto a = host.call(lane, Request("extract").i32("handleId", h).i32("page", 0));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->str("text"), "short page");
    EXPECT_EQ(a->get("warnings"), nullptr);
    a = host.call(lane, Request("extract").i32("handleId", h).i32("page", 1));
    ASSERT_TRUE(a && a->ok());
    // Sixteen characters a code, and no more than the bound and the last show that fitted.
    const std::string text = a->str("text").value_or("");
    // One show gives 10 x 16 = 160 letters, so the text must begin with at least a whole show.
    EXPECT_EQ(text.substr(0, 160), std::string(160, 'B'));
    EXPECT_GE(text.size(), 4096u);
    // Counting whole shows, 25 give 4,000 bytes and a 26th brings 4,160. The margin of 200 leaves
    // room for that one show past the bound, but not for two.
    EXPECT_LT(text.size(), 4096u + 200u);
    EXPECT_EQ(warnings_of(*a), expected);
    a = host.call(lane, Request("extract").i32("handleId", h));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(warnings_of(*a), expected);
    for (const bool one_page : {true, false}) {
        Request md = Request("extract").i32("handleId", h).str("format", "markdown");
        a = host.call(lane, one_page ? md.i32("page", 1) : md);
        ASSERT_TRUE(a && a->ok());
        EXPECT_NE(a->str("text").value_or("").find("BBBB"), std::string::npos);
        EXPECT_EQ(warnings_of(*a), expected);
    }
    // The text kept before the cut stays searchable, and the answer still says that the page was
    // cut.
    a = host.call(lane, Request("search").i32("handleId", h).str("query", "BBBB").i32("page", 1));
    ASSERT_TRUE(a && a->ok());
    EXPECT_FALSE(a->maps("hits")->empty());
    EXPECT_EQ(warnings_of(*a), expected);
    pdf_kiln::extractors::set_run_text_limits_override(0, 0);

    host.api().lane_channel_release(lane, source->address());
    host.api().lane_kill(lane);
    for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
        std::this_thread::sleep_for(1ms);
}

// Runs the built program on a file, so argument parsing, opening the document and printing the
// answer are covered together.
TEST(KilnProgram, PrintsExtractAndSearchAnswers) {
    kiln_test::TempDir dir;
    const Bytes pdf = three_pages();
    kiln_test::write_file(dir / "doc.pdf", std::string(pdf.begin(), pdf.end()));
    const std::string kiln = std::string(KILN_BINARY_DIR) + "/kiln call ";
    auto r = kiln_test::run_command(kiln + "extract format=plainText page=1 --doc " +
                                    dir.file("doc.pdf"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("Second page"), std::string::npos) << r.output;
    r = kiln_test::run_command(kiln + "search query=Second --doc " + dir.file("doc.pdf"));
    EXPECT_EQ(r.status, 0);
    // "Second" stands on the second page, which is printed as 1 because pages count from 0.
    EXPECT_NE(r.output.find("\"page\": 1"), std::string::npos) << r.output;
}

bool is_word_byte(char c) {
    // Just ASCII letters, digits and the underscore count. A byte of a multi-byte UTF-8 character
    // is a word boundary, so "the" right before an accented letter is still a whole word.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Occurrences of `word` with no word character (as \b counts them) on either side.
size_t whole_word_count(const std::string& text, const std::string& word) {
    size_t n = 0;
    // The search moves on one byte at a time and tests both neighbours of each match. In "the
    // other the" it finds matches at 0, 5 and 10 and counts two, since the one at 5 follows an o.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at > 0 && is_word_byte(text[at - 1]);
        // The start and end of the text count as boundaries, and the length check keeps the lookup
        // inside the string.
        const size_t end = at + word.size();
        const bool after = end < text.size() && is_word_byte(text[end]);
        n += !before && !after;
    }
    return n;
}

// Every whole-word occurrence of common words that pdftotext reads on a page is found by the
// search on that page, a few pages of a few corpus documents.
TEST(TextOperationsCorpus, SearchFindsWhatPdftotextReads) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "corpus absent";
    kiln::Host host{kiln_test::loaded_engine()};
    const uint64_t lane = host.spawn_lane();
    size_t checked = 0;
    // The step spreads at most seven candidates over the list: 100 files give a step of 15 and
    // indexes 0, 15, up to 90. The loop stops once three have been checked.
    for (size_t f = 0; f < files.size() && checked < 3; f += files.size() / 7 + 1) {
        const auto ref = kiln_test::run_command(
            fmt::format("pdftotext -f 1 -l 2 -enc UTF-8 '{}' -", files[f].string()));
        // A file that pdftotext fails on, or that yields under 500 bytes, is passed over without
        // counting towards the three.
        if (ref.status != 0 || ref.output.size() < 500) continue;
        auto file = kiln::file_source(files[f].string());
        ASSERT_TRUE(file) << files[f];
        auto source = host.read_buffer(std::move(*file));
        const kiln::ReaderArg r{source.get(), true, std::nullopt};
        auto opened = host.call(lane, Request("open"), std::span(&r, 1));
        ASSERT_TRUE(opened && opened->ok()) << files[f];
        const int32_t h = *opened->i32("handleId");
        for (const char* word : {"the", "of", "and"}) {
            // pdftotext ends a page with a form feed, so the text before the first one is the page
            // the search calls 0. With no form feed the whole output is taken.
            const std::string page1 = ref.output.substr(0, ref.output.find('\f'));
            const size_t expected = whole_word_count(page1, word);
            auto a = host.call(lane, Request("search")
                                         .i32("handleId", h)
                                         .str("query", std::string("\\b") + word + "\\b")
                                         .i32("page", 0));
            ASSERT_TRUE(a && a->ok()) << files[f];
            // At least as many hits are required, not the same number: the search may read words
            // that pdftotext splits or leaves out, but it must not miss any that pdftotext reads.
            EXPECT_GE(a->maps("hits")->size(), expected) << files[f] << " " << word;
        }
        (void)host.call(lane, Request("docDispose").i32("handleId", h));
        // The document is disposed of before the channel it reads from is released. The lane
        // itself stays up for the next file and is killed after the loop.
        host.api().lane_channel_release(lane, source->address());
        ++checked;
    }
    host.api().lane_kill(lane);
    for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
        std::this_thread::sleep_for(1ms);
}

} // namespace
