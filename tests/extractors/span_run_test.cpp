// The span-mode run over whole content streams: parse routes, reading order, de-duplication,
// merging and base font names. F1 is a simple font whose codes are all 500 units wide (its
// space too), so at size 10 every character advances 5 units and a space is 5 units wide.
#include "extractors/span_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "content/streaming.hpp"
#include "extractors/span_order.hpp"
#include "extractors/text.hpp"
#include "extractors/text_fixture.hpp"
#include "log.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::extractor_with_f1;
using kiln_test::texts_of;
using Texts = std::vector<std::string>;

std::vector<TextSpan> run_spans(TextExtractor& ex, std::string_view content) {
    auto r = ex.extract_spans_from_content(as_bytes(content));
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(ex.spans.empty());
    return r ? std::move(*r) : std::vector<TextSpan>{};
}

TextSpan span_at(std::string text, float x, float y, float width, float size = 10) {
    TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

// ---- The whole run --------------------------------------------------------------------------

// Lines of two columns drawn in an order that alternates between them; words placed by Td,
// by TJ gaps and by TJ kerning.
std::string two_column_page() {
    std::string s;
    for (int line = 0; line < 10; ++line) {
        const int y = 700 - 14 * line;
        s += fmt::format("BT /F1 10 Tf 320 {} Td (right) Tj 29.5 0 Td (line) Tj 23 0 Td ({}) Tj "
                         "ET\n",
                         y, line);
        s += fmt::format("BT /F1 10 Tf 50 {} Td [(left) -600 (col) -50 (umn)] TJ (, more) Tj "
                         "90.5 0 Td (end{}) Tj ET\n",
                         y, line);
    }
    return s;
}

TEST(SpanRun, TwoColumnsComeOutWordSpacedLeftColumnFirst) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_spans(ex, two_column_page());
    Texts want;
    for (int line = 0; line < 10; ++line)
        want.push_back(fmt::format("left column, more end{}", line));
    for (int line = 0; line < 10; ++line) want.push_back(fmt::format("right line {}", line));
    EXPECT_EQ(texts_of(spans), want);
    ASSERT_FALSE(spans.empty());
    EXPECT_FLOAT_EQ(spans[0].x, 50);
    EXPECT_FLOAT_EQ(spans[0].y, 700);
    EXPECT_EQ(spans[0].font_name, "Test"); // the loaded font's base name
}

// Word gaps folded into character spacing, the way ghostscript writes groff's justified lines:
// the y of "they" and the l of "largely" share one string at a Tc as wide as a space, and in a
// TJ a kerning number takes back the spacing after a letter that ends a piece. Each such gap
// is weighed like a gap between spans; modest tracking keeps a word whole.
TEST(SpanRun, CharacterSpacingAsWideAsASpaceSeparatesWords) {
    struct Case {
        const char* content;
        Texts want;
    };
    const Case cases[] = {
        {"BT /F1 10 Tf 50 700 Td (the) Tj 4 Tc 15 0 Td (yl) Tj 0 Tc 14 0 Td (argely) Tj ET",
         {"they largely"}},
        {"BT /F1 10 Tf 50 700 Td (give) Tj 4 Tc 20 0 Td [(sa) 400 (na)] TJ 0 Tc 28 0 Td "
         "(pproximation) Tj ET",
         {"gives an approximation"}},
        {"BT /F1 10 Tf 50 700 Td 0.5 Tc (tracked) Tj ET", {"tracked"}},
    };
    for (const Case& c : cases) {
        TextExtractor ex = extractor_with_f1();
        EXPECT_EQ(texts_of(run_spans(ex, c.content)), c.want) << c.content;
    }
}

// The LaTeX logo as pdfTeX sets it: a small A raised into the L, a T, an E lowered by a fifth
// of the size and an X, each placed by Td and overlapping its neighbour. The pieces come out as
// one word; a letter dropped by half the size is a line of its own.
TEST(SpanRun, LogoLettersOffTheLineJoinTheirWord) {
    const auto logo = [](float e_drop) {
        return fmt::format("BT /F1 10 Tf 50 700 Td [(in) -333 (L)] TJ /F2 7 Tf 17 2 Td (A) Tj "
                           "/F1 10 Tf 3 -2 Td (T) Tj 3.5 {} Td (E) Tj 3.5 {} Td (X is here) Tj ET",
                           -e_drop, e_drop);
    };
    const std::pair<float, Texts> cases[] = {
        {2, {"in LATEX is here"}},
        {5, {"in LATX is here", "E"}},
    };
    for (const auto& [drop, want] : cases) {
        TextExtractor ex = extractor_with_f1();
        ex.insert_font("F2", kiln_test::uniform_font("Small"));
        EXPECT_EQ(texts_of(run_spans(ex, logo(drop))), want) << "E dropped by " << drop;
    }
}

// Content beyond the streaming size: paths, colours and an inline image between text objects in
// q blocks, with fonts and matrices set outside the text objects, so that a replayed region
// needs the context saved for it. Text colour is set inside the text objects: the replay
// carries the font and the matrix into a region, not the colour.
std::string large_page(size_t at_least) {
    std::string s = "/F2 9 Tf\n";
    for (int block = 0; s.size() < at_least; ++block) {
        for (int k = 0; k < 40; ++k)
            s += fmt::format("{} {} m {} {} l {} {} {} {} re f 0.5 g\n", k, block, k + 3, block + 4,
                             k, k, 7, 9);
        s += fmt::format("q 1 0 0 1 0 {} cm /F1 10 Tf BT 0 g 60 0 Td (block {} text) Tj ET",
                         block % 50, block);
        s += fmt::format(" BT 0.1 0.2 0.3 rg /F2 8 Tf 300 20 Td [(kern)-20(ed) -700 (gap {})] TJ "
                         "ET Q\n",
                         block);
        if (block % 7 == 0)
            s += fmt::format("BT 0 g 1 0 0 1 400 {} Tm (outside {}) Tj ET\n", block % 90, block);
        if (block % 11 == 0) s += "BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI\n";
    }
    return s;
}

TEST(SpanRun, PrescanGivesTheSpansOfTheOperatorList) {
    const std::string big = large_page(600'000);
    ASSERT_GT(big.size(), content::kStreamingWholeContentLimit);
    // Padding puts one page just at the streaming limit and one just past it.
    std::string at_limit = large_page(200'000);
    at_limit.resize(content::kStreamingWholeContentLimit, ' ');
    std::string past_limit = at_limit + " ";

    for (const std::string* content :
         std::vector<const std::string*>{&big, &at_limit, &past_limit}) {
        SCOPED_TRACE(content->size());
        TextExtractor streamed = extractor_with_f1();
        streamed.insert_font("F2", kiln_test::uniform_font("Other"));
        const auto fast = run_spans(streamed, *content);

        // An excluded ink that nothing uses makes the run build the whole operator list.
        TextExtractor listed = extractor_with_f1();
        listed.insert_font("F2", kiln_test::uniform_font("Other"));
        listed.set_excluded_inks({"NoSuchInk"});
        const auto full = run_spans(listed, *content);

        EXPECT_GT(full.size(), 100u);
        EXPECT_EQ(fast, full);
    }
}

TEST(SpanRun, EmptyContentAndARunAfterARun) {
    TextExtractor ex = extractor_with_f1();
    EXPECT_TRUE(run_spans(ex, "").empty());
    EXPECT_EQ(texts_of(run_spans(ex, "BT /F1 10 Tf (a) Tj ET")), Texts{"a"});
    // A second run starts from no spans and numbers its spans from 0 again.
    ex.spans.push_back(span_at("stale", 0, 0, 1));
    const auto spans = run_spans(ex, "BT /F1 10 Tf 0 500 Td (b) Tj ET");
    EXPECT_EQ(texts_of(spans), Texts{"b"});
    EXPECT_EQ(spans[0].sequence, 0u);
}

// The lists a thread's runs hand on to the next run carry nothing over: a page run after a larger
// page (more spans, widths, texts and characters) gives what it gives on a thread of its own.
TEST(SpanRun, ARunAfterALargerRunGivesWhatAFreshThreadGives) {
    std::string large, small;
    for (int line = 0; line < 60; ++line)
        large += fmt::format("BT /F1 {} Tf 50 {} Td [(Total) -400 (TOTAL) 30 (x)] TJ (Total) Tj "
                             "ET BT /F1 10 Tf 50.2 {} Td (Total) Tj ET ",
                             8 + line % 5, 750 - 12 * line, 750 - 12 * line);
    for (int line = 0; line < 4; ++line)
        small += fmt::format("BT /F1 10 Tf 72 {} Td [(one) -500 (two)] TJ (3) Tj 14 0 Td (4) Tj "
                             "ET ",
                             700 - 14 * line);
    const auto run = [&](std::string_view content) {
        TextExtractor ex = extractor_with_f1();
        auto both = ex.extract_spans_and_chars_from_content(as_bytes(content));
        EXPECT_TRUE(both);
        return both ? std::move(*both) : TextExtractor::SpansAndChars{};
    };
    const auto same = [](const TextExtractor::SpansAndChars& a,
                         const TextExtractor::SpansAndChars& b) {
        return a.spans == b.spans && a.chars == b.chars;
    };
    TextExtractor::SpansAndChars fresh;
    std::thread([&] { fresh = run(small); }).join();
    ASSERT_FALSE(fresh.spans.empty());
    TextExtractor::SpansAndChars first = run(large);
    EXPECT_FALSE(same(first, fresh));
    give_back_char_list(std::move(first.chars));
    EXPECT_TRUE(same(run(small), fresh));
    EXPECT_TRUE(same(run(small), fresh));
}

TEST(SpanRun, DamageStopsParsingButKeepsTheSpansFound) {
    // The operator limit: the operators beyond it are not executed, one warning.
    {
        content::set_operator_limit_override(8);
        log::Capture logs;
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_spans(
            ex, "BT /F1 10 Tf 0 700 Td (a) Tj 0 -20 Td (b) Tj 0 -20 Td (c) Tj 0 -20 Td (d) Tj ET");
        content::set_operator_limit_override(0);
        EXPECT_EQ(texts_of(spans), (Texts{"a", "b", "c"}));
        EXPECT_EQ(logs.count(log::Level::Warn, "Content stream exceeded 8 operators, truncating"),
                  1u);
    }
    // Inside a text object 1,023 unreadable bytes are stepped over; the 1,024th ends the stream.
    for (const size_t junk : {size_t(1023), size_t(1024)}) {
        SCOPED_TRACE(junk);
        log::Capture logs;
        TextExtractor ex = extractor_with_f1();
        const auto spans =
            run_spans(ex, "BT /F1 10 Tf (a) Tj " + std::string(junk, ')') + " 0 -20 Td (b) Tj ET");
        EXPECT_EQ(texts_of(spans), (junk == 1023 ? Texts{"a", "b"} : Texts{"a"}));
        EXPECT_EQ(logs.count("consecutive parse errors"), junk == 1023 ? 0u : 1u);
    }
}

TEST(SpanRun, PlacedPdfDominance) {
    struct Case {
        size_t inside, outside;
        bool dominant;
    };
    const Case cases[] = {{800, 266, true}, {800, 267, false}, {799, 0, false}, {2000, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} inside, {} outside", c.inside, c.outside));
        // Inside counts through nesting and every showing operator; outside text follows EMC.
        const std::string content = fmt::format(
            "/PlacedPDF BMC /P BMC BT ({}) Tj [({}) 5 ({})] TJ 1 2 ({}) \" ET EMC EMC BT ({}) ' ET",
            std::string(c.inside - 30, 'a'), std::string(10, 'b'), std::string(10, 'c'),
            std::string(10, 'd'), std::string(c.outside, 'e'));
        EXPECT_EQ(detect_placed_pdf_dominance(as_bytes(content)), c.dominant);
    }
    EXPECT_FALSE(detect_placed_pdf_dominance(as_bytes("PlacedPD")));
    // The run keeps PlacedPDF text only when it dominates.
    for (const size_t inside : {size_t(800), size_t(100)}) {
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_spans(ex, "/PlacedPDF BMC BT /F1 1 Tf (" + std::string(inside, 'x') +
                                             ") Tj ET EMC BT /F1 1 Tf 0 -50 Td (tail) Tj ET");
        EXPECT_EQ(spans.size(), inside == 800 ? 2u : 1u);
    }
}

TEST(SpanRun, DrawnTwiceComesOutOnce) {
    struct Case {
        const char* second; // the second drawing of the word or letter
        Texts texts;
    };
    const Case cases[] = {
        {"1 Tr 72 700 Td (Hello) Tj", {"Hello"}},     // stroked over the fill
        {"72.5 700.5 Td (Hello) Tj", {"Hello"}},      // a shadow half a unit off
        {"77 700 Td (Hello) Tj", {"Hello", "Hello"}}, // a fifth of the word off: two drawings
        {"72 700 Td (hello) Tj", {"Hello"}},          // case does not tell them apart
        {"72 700 Td (Hellp) Tj", {"Hello", "Hellp"}}, // another text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        log::Capture logs;
        TextExtractor ex = extractor_with_f1();
        const auto spans =
            run_spans(ex, std::string("BT /F1 10 Tf 72 700 Td (Hello) Tj ET BT /F1 10 Tf ") +
                              c.second + " ET");
        EXPECT_EQ(texts_of(spans), c.texts);
        if (c.texts.size() == 1 && c.second[0] == '1') {
            EXPECT_EQ(logs.count("Stroke+fill dedup: dropped 1 duplicate spans of 2"), 1u);
        }
    }
    // One letter twice is not a stroke duplicate, but the two are neighbours in order.
    log::Capture logs;
    TextExtractor ex = extractor_with_f1();
    const auto spans =
        run_spans(ex, "BT /F1 10 Tf 72 700 Td (H) Tj ET BT /F1 10 Tf 1 Tr 72 700 Td (H) Tj ET");
    EXPECT_EQ(texts_of(spans), Texts{"H"});
    EXPECT_EQ(logs.count("Stroke+fill dedup"), 0u);
    EXPECT_EQ(logs.count("Deduplicated 1 spans (geometric: 1, content: 0) (2 -> 1 spans)"), 1u);
}

TEST(SpanRun, BaseFontNamesReplaceResourceNames) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_spans(ex, "BT (none) Tj ET BT /F1 10 Tf 0 -100 Td (font) Tj ET BT "
                                     "/F9 10 Tf 0 -200 Td (unloaded) Tj ET");
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].font_name, "Unknown");
    EXPECT_EQ(spans[1].font_name, "Test");
    EXPECT_EQ(spans[2].font_name, "F9");
}

// ---- The passes -----------------------------------------------------------------------------

TEST(SpanPasses, StrokeFillDuplicatesByOverlap) {
    struct Case {
        const char* name;
        TextSpan first, second;
        bool dropped;
    };
    const Case cases[] = {
        {"same box", span_at("word", 10, 10, 25), span_at("word", 10, 10, 25), true},
        {"trimmed", span_at(" word ", 10, 10, 25), span_at("WORD", 10.2f, 10, 25), true},
        {"one character", span_at("w", 10, 10, 5), span_at("w", 10, 10, 5), false},
        {"overlap 0.69", span_at("word", 0, 0, 100), span_at("word", 0, 0, 69), false},
        {"overlap 0.72", span_at("word", 0, 0, 100), span_at("word", 0, 0, 72), true},
        // Widths on both sides of a power of two, either first.
        {"64.5 then 63", span_at("word", 0, 0, 64.5f), span_at("word", 0, 0, 63), true},
        {"63 then 64.5", span_at("word", 0, 0, 63), span_at("word", 0, 0, 64.5f), true},
        {"large", span_at("word", 72, 700, 500, 100), span_at("word", 82, 710, 500, 100), true},
        {"tiny", span_at("word", 5, 5, 0.02f, 0.01f), span_at("word", 5.001f, 5, 0.02f, 0.01f),
         true},
        // Centres two 16-unit cells apart are never compared, however much the boxes overlap.
        {"far centres", span_at("word", 0, 0, 1000, 1000), span_at("word", 40, 0, 1000, 1000),
         false},
        {"no width", span_at("word", 0, 0, 0), span_at("word", 0, 0, 0), false},
        {"not a number", span_at("word", NAN, 0, 10), span_at("word", NAN, 0, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans{c.first, c.second};
        dedupe_stroke_fill(spans);
        ASSERT_EQ(spans.size(), c.dropped ? 1u : 2u);
        EXPECT_EQ(spans[0].text, c.first.text);
    }
}

TEST(SpanPasses, RepeatedTextByRowAndByContent) {
    const std::vector<TextSpan> spans{
        span_at("Total", 100, 700, 25), span_at("Total", 103, 701, 25),  // content duplicate
        span_at("Total", 100, 650, 25),                                  // another row
        span_at("a", 200, 650, 5),      span_at("a", 201.4f, 650.3f, 5), // neighbour (< 1.5)
        span_at("a", 201.6f, 650, 5),                                    // 1.6 from the kept one
        span_at("Sum", 300, 650, 15),   span_at("Sum", 303, 651, 15),    // short: no content check
        span_at("Total", 99, 651, 25),                                   // near the newer position
    };
    std::vector<TextSpan> kept = spans;
    log::Capture logs;
    dedupe_repeated_text(kept);
    std::vector<float> xs;
    for (const TextSpan& s : kept) xs.push_back(s.x);
    EXPECT_EQ(xs, (std::vector<float>{100, 100, 200, 201.6f, 300, 303}));
    EXPECT_EQ(logs.count("Deduplicated 3 spans (geometric: 1, content: 2) (9 -> 6 spans)"), 1u);
}

// The duplicate passes as they were written with hash maps of strings, to check the flat text
// table against.
void stroke_fill_with_maps(std::vector<TextSpan>& spans) {
    std::unordered_map<std::string, std::vector<TextSpan>> kept;
    std::vector<TextSpan> out;
    for (TextSpan& s : spans) {
        const std::string_view trimmed = util::trim_unicode(s.text);
        bool duplicate = false;
        if (count_chars(trimmed) >= 2) {
            std::string key(trimmed);
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            std::vector<TextSpan>& same = kept[key];
            for (const TextSpan& k : same) {
                std::vector<TextSpan> pair{k, s};
                dedupe_stroke_fill(pair); // the overlap test of one pair
                duplicate = duplicate || pair.size() == 1;
            }
            if (!duplicate) same.push_back(s);
        }
        if (!duplicate) out.push_back(std::move(s));
    }
    spans = std::move(out);
}

void repeated_with_maps(std::vector<TextSpan>& spans) {
    std::unordered_map<std::string, std::pair<float, float>> seen;
    std::vector<TextSpan> out;
    for (TextSpan& s : spans) {
        if (!out.empty()) {
            const TextSpan& l = out.back();
            const float n = float(std::max<size_t>(count_chars(s.text), 1));
            const float tolerance = std::fmin(std::fmax(s.width / n, 0.1f) * 0.3f, 2.0f);
            if (row_key(s.y) == row_key(l.y) && s.text == l.text &&
                std::fabs(s.x - l.x) < tolerance)
                continue;
        }
        if (s.text.size() >= 5) {
            const auto it = seen.find(s.text);
            if (it != seen.end() && std::fabs(s.y - it->second.second) < 2.0f &&
                std::fabs(s.x - it->second.first) < 5.0f)
                continue;
            seen.insert_or_assign(s.text, std::pair{s.x, s.y});
        }
        out.push_back(std::move(s));
    }
    spans = std::move(out);
}

// Pages of many spans drawn over a few texts (some again and again, in capitals and with blanks
// round them, some long enough to be kept out of line), at places that repeat or nearly do.
TEST(SpanPasses, DuplicatePassesKeepWhatHashMapsOfTextsKept) {
    const std::vector<std::string> words{"Total",
                                         "TOTAL",
                                         " total ",
                                         "ab",
                                         "a",
                                         "Überschrift",
                                         "a rather longer text of a line",
                                         "A RATHER LONGER TEXT OF A LINE",
                                         "\u05E9\u05DC\u05D5\u05DD",
                                         ""};
    std::mt19937 random(47);
    for (int page = 0; page < 40; ++page) {
        SCOPED_TRACE(page);
        std::vector<TextSpan> spans;
        const size_t count = 1 + random() % 400;
        for (size_t i = 0; i < count; ++i) {
            std::string text = words[random() % words.size()];
            if (random() % 3 == 0) text += std::to_string(random() % 7);
            const float x = float(random() % 20) * (page % 2 ? 0.7f : 5.0f);
            const float y = float(random() % 12) * (page % 3 ? 0.9f : 3.0f);
            spans.push_back(span_at(text, x, y, float(5 + random() % 30)));
        }
        std::vector<TextSpan> ours = spans, theirs = spans;
        dedupe_stroke_fill(ours);
        stroke_fill_with_maps(theirs);
        ASSERT_EQ(ours, theirs);
        dedupe_repeated_text(ours);
        repeated_with_maps(theirs);
        ASSERT_EQ(ours, theirs);
    }
}

// A run that keeps its spans' widths aside until the merge gives the spans of a run that keeps
// them in each span from the start: lines of words set by Tj, TJ gaps and kerning, Td moves and
// their own lines, in a uniform font, a font of Arabic and Latin letters, ligatures and
// unmapped codes, and no font; digits for the decimal joins, letter spacing, scaled and turned
// matrices, ActualText, marked content, and text drawn twice.
TEST(SpanRun, WidthsKeptAsideGiveTheSpansOfWidthsKeptInEachSpan) {
    const SharedFont mixed = kiln_test::mapped_font(
        {"0627", "0644", "0645", "0628", "0061", "0062", "006600660069", "FFFD", "0031", "002E"},
        "Mixed-Bold");
    static const char* const kStrings[] = {"(ab)",   "(Word)", "(12)",       "(3)",   "(.)",
                                           "( )",    "<4142>", "<4344>",     "<45>",  "<4647>",
                                           "<4849>", "<4A>",   "<41424344>", "(x y)", "()"};
    static const char* const kMatrices[] = {"1 0 0 1 72 700", "0.8 0 0 1.2 60 640",
                                            "0 1 -1 0 300 200", "1 0 0 1 72 688"};
    std::mt19937 random(1147);
    const auto pick = [&](size_t n) { return size_t(random() % n); };
    for (int round = 0; round < 300; ++round) {
        std::string content = "BT /F1 10 Tf 72 700 Td ";
        const size_t ops = 3 + pick(20);
        for (size_t k = 0; k < ops; ++k) {
            switch (pick(11)) {
            case 0:
                content += fmt::format("/{} {} Tf ", pick(3) == 0 ? "A" : "F1", 6 + pick(8));
                break;
            case 1: content += fmt::format("{} Tc ", float(pick(7)) * 0.5f - 0.5f); break;
            case 2: content += fmt::format("{} Tm ", kMatrices[pick(std::size(kMatrices))]); break;
            case 3: content += fmt::format("{} {} Td ", pick(30), pick(4) == 0 ? -12 : 0); break;
            case 4: content += "/X 9 Tf (zz) Tj /F1 10 Tf "; break;
            case 5:
                content += "/Span << /ActualText (AT) >> BDC " +
                           std::string(kStrings[pick(std::size(kStrings))]) + " Tj EMC ";
                break;
            case 6: content += fmt::format("/P << /MCID {} >> BDC (mc) Tj EMC ", pick(2)); break;
            case 7: content += "(twice) Tj -30 0 Td (twice) Tj "; break;
            default: {
                content += "[";
                const size_t n = 1 + pick(7);
                for (size_t i = 0; i < n; ++i)
                    content += pick(3) == 0
                                   ? fmt::format("{} ", int(pick(700)) - 400)
                                   : std::string(kStrings[pick(std::size(kStrings))]) + " ";
                content += "] TJ ";
            }
            }
        }
        content += "ET";
        SCOPED_TRACE(content);
        const auto run = [&](bool aside) {
            TextExtractor ex = extractor_with_f1();
            ex.insert_font("A", mixed);
            ex.raw_widths_aside = aside;
            return run_spans(ex, content);
        };
        const std::vector<TextSpan> aside = run(true), own = run(false);
        ASSERT_EQ(aside.size(), own.size());
        for (size_t i = 0; i < aside.size(); ++i) ASSERT_TRUE(aside[i] == own[i]) << "span " << i;
    }
}

TEST(SpanPasses, RightToLeftRunsRunLeftward) {
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD";
    struct Case {
        std::string first, second;
        float second_x, second_y;
        bool marked;
    };
    const Case cases[] = {
        {hebrew, hebrew, 80, 700, true},        {hebrew, hebrew, 120, 700, false}, // rightward
        {hebrew, hebrew, 80, 694, false},                                          // another line
        {hebrew + "a", hebrew, 80, 700, false}, // an ASCII letter
        {hebrew, "123", 80, 700, false},        // not right-to-left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second + fmt::format(" at {}", c.second_x));
        std::vector<TextSpan> spans{span_at(c.first, 100, 700, 20), span_at(" ", 95, 700, 3),
                                    span_at(c.second, c.second_x, c.second_y, 20)};
        mark_rtl_runs(spans);
        EXPECT_EQ(spans[0].rtl_run, c.marked);
        EXPECT_EQ(spans[2].rtl_run, c.marked);
        EXPECT_FALSE(spans[1].rtl_run); // blank spans are passed over
    }
}

// ---- Reading order --------------------------------------------------------------------------

// Lists in the order wanted but for a few records, in the reverse order, in no order, with
// many equal keys, and in up to a hundred runs each in order (columns read one after another,
// merged or, past the runs merged, moved by insertion): the result is the stable sort's, on
// either side of the budget of moves.
TEST(SpanOrder, MostlyOrderedSortGivesTheStableOrder) {
    std::mt19937 random(7);
    for (int round = 0; round < 250; ++round) {
        SCOPED_TRACE(round);
        const size_t n = random() % 600;
        const int kind = round % 5;
        const size_t runs = 1 + random() % 100;
        std::vector<std::pair<int, size_t>> v(n); // key, then the index that settles ties
        for (size_t i = 0; i < n; ++i) {
            int key = int(random() % (kind == 3 ? 5 : 100000));
            if (kind == 0) key = int(i) * 10 + (random() % 20 == 0 ? int(random() % 400) - 200 : 0);
            if (kind == 1) key = -int(i);
            if (kind == 4) key = int(i % (n / runs + 1)) * 10 + int(random() % 10);
            v[i] = {key, i};
        }
        std::vector<std::pair<int, size_t>> want = v;
        std::stable_sort(want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        sort_mostly_ordered(v, [](const auto& a, const auto& b) { return a < b; });
        ASSERT_EQ(v, want);
    }
}

Texts ordered(std::vector<TextSpan> spans) {
    sort_spans_by_reading_order(spans);
    return texts_of(spans);
}

TEST(SpanOrder, RowsTopDownThenLeftToRight) {
    EXPECT_EQ(ordered({span_at("b", 60, 699.6f, 20), span_at("a", 50, 700.4f, 20),
                       span_at("top", 80, 712, 15)}),
              (Texts{"top", "a", "b"}));
    EXPECT_EQ(row_key(700.5f), 701);
    EXPECT_EQ(row_key(-700.5f), -701);
    EXPECT_EQ(row_key(NAN), 0);
    EXPECT_EQ(row_key(1e20f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(row_key(-1e20f), std::numeric_limits<int32_t>::min());
}

// Row keys worked out from the truncation and its fraction, against the library's rounding
// half away from zero: every half and its neighbours, the edge of exact fractions, and a sweep
// of random bit patterns over every magnitude.
TEST(SpanOrder, RowKeysAsTheLibraryRoundingGives) {
    const auto by_library = [](float y) {
        const float r = std::round(y);
        if (std::isnan(r)) return int32_t{0};
        if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
        if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(r);
    };
    std::vector<float> ys{0.0f,
                          -0.0f,
                          0.5f,
                          -0.5f,
                          0.49999997f,
                          -0.49999997f,
                          1.5f,
                          2.5f,
                          8388607.5f,
                          -8388607.5f,
                          8388608.0f,
                          -8388608.0f,
                          8388609.0f,
                          16777217.0f,
                          2147483520.0f,
                          -2147483648.0f,
                          3e9f,
                          -3e9f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN()};
    for (int k = -2000; k <= 2000; ++k) {
        const float half = float(k) + 0.5f;
        for (const float y : {half, std::nextafter(half, -1e9f), std::nextafter(half, 1e9f)})
            ys.push_back(y);
    }
    std::mt19937 random(3);
    for (int k = 0; k < 200000; ++k) ys.push_back(std::bit_cast<float>(uint32_t(random())));
    for (const float y : ys) ASSERT_EQ(row_key(y), by_library(y)) << y;
}

TEST(SpanOrder, RaisedSmallTextJoinsItsLine) {
    struct Case {
        float y, x, size;
        float snapped_y;
    };
    const Case cases[] = {
        {703, 120.5f, 6, 700},  // dy 3 <= 6, 12 > 6.9, gap 0.5
        {707, 120.5f, 6, 707},  // dy 7 > 6
        {703, 133, 6, 703},     // gap 13 > 12
        {703, 120.5f, 11, 703}, // not smaller enough: 12 <= 12.65
        {697, 120.5f, 6, 697},  // below the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("y {} x {} size {}", c.y, c.x, c.size));
        std::vector<TextSpan> spans{span_at("x", 100, 700, 20, 12),
                                    span_at("2", c.x, c.y, 3, c.size)};
        snap_raised_small_text(spans);
        EXPECT_FLOAT_EQ(spans[1].y, c.snapped_y);
        EXPECT_FLOAT_EQ(spans[0].y, 700);
    }
    // The nearest baseline below wins; a mark moved earlier is still tested at its old y.
    std::vector<TextSpan> spans{span_at("low", 100, 698, 20, 14), span_at("line", 100, 700, 20, 12),
                                span_at("a", 120.5f, 703, 3, 6), span_at("b", 124, 705.5f, 2, 3)};
    snap_raised_small_text(spans);
    EXPECT_FLOAT_EQ(spans[2].y, 700);
    EXPECT_FLOAT_EQ(spans[3].y, 703); // onto "a", whose old y is 703
}

// Cursive Arabic faces raise the first letter of a word (drawn at the word's right end in visual
// order), with its hamza when it has one, by about a fifth of the size: a letter or two of the
// line's size, raised a little and touching a longer word of the line, joins the line.
TEST(SpanOrder, RaisedLettersOfTheLineSizeJoinIt) {
    const std::string word = "\uFEA4\uFE98\uFEEE\uFEF2", yeh = "\uFEF3";
    struct Case {
        const char* name;
        std::string text;
        float x, y, size;
        float snapped_y;
    };
    const Case cases[] = {
        {"initial letter at the word's right end", yeh, 121.3f, 702.5f, 12, 700},
        {"initial letter at the word's left end", yeh, 96.5f, 702.5f, 12, 700},
        {"letter with its hamza", "\u0627\uFEFB\u0654", 121.3f, 702.1f, 12, 700},
        {"a hamza alone", "\u0654", 121.0f, 702.1f, 12, 700},
        {"raised too far", yeh, 121.3f, 704, 12, 704},
        {"raised by one unit", yeh, 121.3f, 701, 12, 700},
        {"raised by less than a unit: on the line", yeh, 121.3f, 700.9f, 12, 700.9f},
        {"too far from the word", yeh, 123, 702.5f, 12, 702.5f},
        {"smaller: a superscript", yeh, 121.3f, 702.5f, 8, 702.5f},
        {"three letters: a word of its own", word.substr(0, 9), 121.3f, 702.5f, 12, 702.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans{span_at(word, 100, 700, 21.3f, 12),
                                    span_at(c.text, c.x, c.y, 4, c.size)};
        snap_lowered_letters(spans);
        EXPECT_FLOAT_EQ(spans[1].y, c.snapped_y);
        EXPECT_FLOAT_EQ(spans[0].y, 700);
    }
    // Words on the raised letter's own baseline are no line for it; the line below still is.
    std::vector<TextSpan> amid{
        span_at(word, 100, 700, 21.3f, 12), span_at(yeh, 121.3f, 702.5f, 4, 12),
        span_at(word, 60, 702.5f, 21.3f, 12), span_at(word, 130, 702.5f, 21.3f, 12)};
    snap_lowered_letters(amid);
    EXPECT_FLOAT_EQ(amid[1].y, 700);
    EXPECT_FLOAT_EQ(amid[2].y, 702.5f);
    // A symbol set below the line is no line to move onto: the word after the lowered epsilon
    // of LaTeX2e stays where it is.
    std::vector<TextSpan> logo{span_at("LaTeX 2", 80, 700, 28, 12),
                               span_at("\"", 108, 697.5f, 5, 12),
                               span_at("\uC5D0", 113.5f, 700, 10, 12)};
    snap_lowered_letters(logo);
    EXPECT_FLOAT_EQ(logo[2].y, 700);
    // A raised mark drawn alone is no line: the letters after it stay on their own baseline.
    std::vector<TextSpan> spans{span_at("\u0654", 120, 702, 0, 12),
                                span_at("\u0627\uFEFB", 120.4f, 700, 7.4f, 12),
                                span_at(word, 128, 700, 21.3f, 12)};
    snap_lowered_letters(spans);
    EXPECT_FLOAT_EQ(spans[1].y, 700);
}

// The LaTeX logo at the start of a line: an L alone, a script-size A raised and tucked under
// its end, then a T at the baseline touching the A. The A joins the line of the L and T; the T
// is never moved up onto the small A. A letter that only follows the L, or has nothing of the
// line after it, is a superscript and stays.
TEST(SpanOrder, SmallRaisedCapitalTuckedIntoAWordJoinsIt) {
    struct Case {
        const char* name;
        std::string letter;
        float x, size;
        bool with_t;
        float snapped_y;
    };
    const Case cases[] = {
        {"the A of the logo", "A", 311.37f, 6.97f, true, 700},
        {"no letter of the line after it", "A", 311.37f, 6.97f, false, 702.06f},
        {"after the L, not under it", "A", 315.2f, 6.97f, true, 702.06f},
        {"a lowercase letter", "a", 311.37f, 6.97f, true, 702.06f},
        {"a superscript size", "A", 311.37f, 5.0f, true, 702.06f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans{span_at("L", 308.73f, 700, 6.23f, 9.96f),
                                    span_at(c.letter, c.x, 702.06f, 5.37f, c.size)};
        if (c.with_t) spans.push_back(span_at("T", 315.76f, 700, 7.19f, 9.96f));
        snap_lowered_letters(spans);
        EXPECT_FLOAT_EQ(spans[0].y, 700);
        EXPECT_FLOAT_EQ(spans[1].y, c.snapped_y);
        if (c.with_t) {
            EXPECT_FLOAT_EQ(spans[2].y, 700);
        }
    }
}

// The first line beside a drop capital stands above the letter's baseline, by less than half
// the letter's size: it is no exponent of the letter and keeps its baseline. A word's exponent
// still joins the word's line.
TEST(SpanOrder, LinesBesideADropCapitalKeepTheirBaseline) {
    struct Case {
        const char* name;
        TextSpan big;
        TextSpan small;
        float snapped_y;
    };
    const Case cases[] = {
        {"first line beside a drop capital", span_at("O", 56.8f, 697, 34.9f, 48.3f),
         span_at("nce more the harbour", 92, 720, 90, 10), 720},
        {"second line beside it", span_at("O", 56.8f, 697, 34.9f, 48.3f),
         span_at("board met in the old", 92, 708.5f, 90, 10), 708.5f},
        {"an exponent", span_at("x", 100, 700, 20, 12), span_at("2", 120.5f, 703, 3, 6), 700},
        {"a footnote mark after a large letter", span_at("A", 100, 700, 20, 24),
         span_at("12", 120.5f, 708, 6, 8), 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans{c.big, c.small};
        snap_raised_small_text(spans);
        EXPECT_FLOAT_EQ(spans[1].y, c.snapped_y);
    }
}

// Lines of a left and a right column, the right one's drawn first.
std::vector<TextSpan> column_lines(float left_x, float left_w, float right_x, float right_w,
                                   int lines) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < lines; ++i) {
        spans.push_back(span_at(fmt::format("R{}", i), right_x, 700.0f - 14 * i, right_w));
        spans.push_back(span_at(fmt::format("L{}", i), left_x, 700.0f - 14 * i, left_w));
    }
    return spans;
}

TEST(SpanOrder, ColumnsFromCoverage) {
    const auto two = column_lines(50, 200, 320, 200, 10);
    const auto columns = detect_text_columns(two);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_NEAR(columns[0].second, 252.1f, 0.01f);
    EXPECT_FLOAT_EQ(columns[0].first, 50);
    EXPECT_FLOAT_EQ(columns[1].second, 520);
    Texts want;
    for (int i = 0; i < 10; ++i) want.push_back(fmt::format("L{}", i));
    for (int i = 0; i < 10; ++i) want.push_back(fmt::format("R{}", i));
    EXPECT_EQ(ordered(two), want);

    // One line per column: every counter is low and the run reaches the last one.
    EXPECT_EQ(detect_text_columns(column_lines(50, 200, 320, 200, 1)).size(), 1u);
    EXPECT_EQ(ordered(column_lines(50, 200, 320, 200, 1)), (Texts{"L0", "R0"}));
    // A gap of exactly the minimum (three 5-unit bins against 15) does not split; four do.
    EXPECT_EQ(detect_text_columns(column_lines(0, 250, 270, 230, 10)).size(), 1u);
    EXPECT_EQ(detect_text_columns(column_lines(0, 250, 275, 225, 10)).size(), 2u);
    // No horizontal extent at all.
    EXPECT_EQ(detect_text_columns(column_lines(100, 0, 100, 0, 5)).size(), 1u);
}

// The coverage of each bin, added up from the two ends of every span's run of bins, against
// counting every bin of every span one by one, on generated lines with NaN, infinite,
// negative and far boxes among them.
TEST(SpanOrder, ColumnsAsCountingEveryBinGives) {
    const auto bin_by_bin = [](std::span<const TextSpan> spans) {
        const auto index = [](float v) -> size_t {
            if (!(v > 0)) return 0;
            if (v >= 18446744073709551615.0f) return std::numeric_limits<size_t>::max();
            return static_cast<size_t>(v);
        };
        float min_x = std::numeric_limits<float>::infinity();
        float max_right = -std::numeric_limits<float>::infinity();
        for (const TextSpan& s : spans) {
            if (s.x < min_x) min_x = s.x;
            if (s.x + s.width > max_right) max_right = s.x + s.width;
        }
        const float range = max_right - min_x;
        const float bin_width = range / 100.0f;
        std::array<uint64_t, 100> counters{};
        for (const TextSpan& s : spans) {
            const size_t b0 = index((s.x - min_x) / bin_width);
            const size_t b1 = std::min<size_t>(index((s.x + s.width - min_x) / bin_width), 99);
            for (size_t b = b0; b <= b1; ++b) ++counters[b];
        }
        uint64_t total = 0;
        for (const uint64_t c : counters) total += c;
        const float threshold = std::max(float(total) / 100.0f * 0.2f, 1.0f);
        const float min_gap = std::max(range * 0.02f, 15.0f);
        std::vector<float> boundaries;
        std::optional<size_t> run_start;
        for (size_t b = 0; b < 100; ++b) {
            if (float(counters[b]) <= threshold) {
                if (!run_start) run_start = b;
                continue;
            }
            if (run_start && float(b - *run_start) * bin_width > min_gap)
                boundaries.push_back(min_x + float(*run_start) * bin_width);
            run_start.reset();
        }
        std::vector<std::pair<float, float>> columns;
        float start = min_x;
        for (const float b : boundaries) {
            columns.emplace_back(start, b);
            start = b;
        }
        columns.emplace_back(start, max_right);
        return columns;
    };
    const auto same = [](const std::vector<std::pair<float, float>>& a,
                         const std::vector<std::pair<float, float>>& b) {
        if (a.size() != b.size()) return false;
        const auto equal = [](float x, float y) {
            return x == y || (std::isnan(x) && std::isnan(y));
        };
        for (size_t i = 0; i < a.size(); ++i)
            if (!equal(a[i].first, b[i].first) || !equal(a[i].second, b[i].second)) return false;
        return true;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 random(7);
    int split = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 1 + random() % 200;
        const int columns = 1 + int(random() % 3);
        std::vector<TextSpan> spans;
        for (size_t i = 0; i < n; ++i) {
            const int column = int(random() % columns);
            float x = 40.0f + 260.0f * float(column) + float(random() % 80);
            float w = float(random() % 200);
            if (round % 4 == 0) {
                switch (random() % 40) {
                case 0: x = nan; break;
                case 1: w = -w; break;
                case 2: x = 1e30f; break;
                case 3: w = inf; break;
                case 4: x = -inf; break;
                case 5: w = 0; break;
                default: break;
                }
            }
            spans.push_back(span_at("w", x, 700.0f - 12.0f * float(i % 50), w));
        }
        const auto want = bin_by_bin(spans);
        split += want.size() > 1;
        ASSERT_TRUE(same(detect_text_columns(spans), want));
    }
    EXPECT_GT(split, 50); // pages of columns, the case the bins are for
}

// Columns read in turn, each in row order: the spans are sorted in place on one key of column,
// row and x, which must give what sorting each column's spans apart and joining them gave.
TEST(SpanOrder, ColumnsInPlaceAsEachColumnSortedApart) {
    const auto apart = [](std::vector<TextSpan> spans) {
        const auto columns = detect_text_columns(spans);
        std::vector<std::vector<TextSpan>> buckets(columns.size());
        for (TextSpan& s : spans) {
            const float c = s.x + s.width / 2.0f;
            size_t k = 0;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].first <= c && c <= columns[i].second) {
                    k = i;
                    break;
                }
            }
            buckets[k].push_back(std::move(s));
        }
        Texts out;
        for (std::vector<TextSpan>& bucket : buckets) {
            std::stable_sort(bucket.begin(), bucket.end(),
                             [](const TextSpan& a, const TextSpan& b) {
                                 if (row_key(a.y) != row_key(b.y))
                                     return row_key(a.y) > row_key(b.y);
                                 if (std::isnan(a.x)) return false;
                                 return std::isnan(b.x) || a.x < b.x;
                             });
            for (const TextSpan& s : bucket) out.push_back(s.text);
        }
        return out;
    };
    std::mt19937 random(11);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int multi_column = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 2 + random() % 300;
        const int columns = 1 + int(random() % 3);
        std::vector<TextSpan> spans;
        for (size_t i = 0; i < n; ++i) {
            const int column = int(random() % columns);
            float x = 40.0f + 250.0f * float(column) + float(random() % 120);
            float y = 100.0f + float(random() % 60) * 12.0f + (random() % 4 == 0 ? 0.4f : 0.0f);
            // Digits after the letter: no piece of letters that the line snaps could move.
            if (round % 3 == 0 && random() % 25 == 0) x = nan;
            if (round % 3 == 0 && random() % 40 == 0) y = nan;
            if (round % 5 == 0 && random() % 30 == 0) x = 900.0f; // outside every column
            spans.push_back(span_at(fmt::format("w{}", i), x, y, float(10 + random() % 40)));
        }
        // Most pages come in drawing order: sort some rounds first, then stir a few.
        if (round % 2 == 0) {
            std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
                return row_key(a.y) > row_key(b.y);
            });
            for (size_t k = 0; k < n / 20; ++k) std::swap(spans[random() % n], spans[random() % n]);
        }
        multi_column += detect_text_columns(spans).size() > 1;
        ASSERT_EQ(ordered(spans), apart(spans));
    }
    EXPECT_GT(multi_column, 100); // the case this is about
}

// Small text moved onto the nearest larger line just below it: the pass, which visits the spans
// up the page with cursors over a tree of sizes, against a plain test of every pair.
TEST(SpanOrder, RaisedTextSnapsAsEveryPairTestedGives) {
    const auto every_pair = [](std::vector<TextSpan> spans) {
        float max_size = 0;
        for (const TextSpan& s : spans)
            if (s.font_size > max_size) max_size = s.font_size;
        const float half = 0.5f * max_size;
        std::vector<float> ys;
        for (const TextSpan& s : spans) ys.push_back(s.y);
        for (size_t i = 0; i < spans.size(); ++i) {
            const TextSpan& a = spans[i];
            if (!(a.font_size > 0) || std::isnan(a.y) || std::isnan(a.y - half)) continue;
            std::optional<size_t> best;
            for (size_t j = 0; j < spans.size(); ++j) {
                const TextSpan& b = spans[j];
                if (j == i || !(b.font_size > 1.15f * a.font_size)) continue;
                if (!(ys[j] >= a.y - half && ys[j] <= a.y)) continue;
                const float dy = a.y - ys[j], gap = a.x - (b.x + b.width);
                if (!(dy >= 0 && dy <= 0.5f * b.font_size && gap >= -0.25f * b.font_size &&
                      gap <= b.font_size))
                    continue;
                // The nearest; among equal ones the first in y order, which is the first drawn.
                if (!best || dy < a.y - ys[*best]) best = j;
            }
            if (best) spans[i].y = ys[*best];
        }
        std::vector<float> out;
        for (const TextSpan& s : spans) out.push_back(s.y);
        return out;
    };
    std::mt19937 random(23);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    size_t moved = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const size_t n = random() % 200;
        std::vector<TextSpan> spans;
        for (size_t i = 0; i < n; ++i) {
            // Baselines on a quarter-unit grid, so that differences are exact; sizes from body
            // text to headings, with exponents and footnote marks among them.
            const float y = 100.0f + float(random() % 160) * 0.25f;
            const float size = float(std::array{4, 6, 7, 10, 10, 10, 12, 20}[random() % 8]);
            TextSpan s = span_at("12", float(random() % 200), y, float(random() % 30), size);
            if (round % 4 == 1 && random() % 20 == 0) s.y = nan;
            if (round % 4 == 1 && random() % 20 == 0) s.font_size = random() % 2 ? nan : 0.0f;
            if (round % 4 == 2 && random() % 30 == 0) s.y = random() % 2 ? inf : -inf;
            if (round % 4 == 3 && random() % 50 == 0) s.font_size = inf;
            if (round % 4 == 3 && random() % 40 == 0) s.font_size = -5.0f;
            spans.push_back(std::move(s));
        }
        const std::vector<float> want = every_pair(spans);
        for (size_t i = 0; i < n; ++i) moved += want[i] != spans[i].y && !std::isnan(want[i]);
        snap_raised_small_text(spans);
        ASSERT_EQ(spans.size(), want.size());
        for (size_t i = 0; i < n; ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(spans[i].y)) << i;
            else
                EXPECT_EQ(spans[i].y, want[i]) << i;
        }
    }
    EXPECT_GT(moved, 1000u); // spans that were snapped, the case this is about
}

// The row order snaps raised text and then letter pieces onto their lines, the second pass
// reading the first's baseline order when the first moved nothing: the baselines must be
// those of the two passes run one after the other, on their own.
TEST(SpanOrder, LinePassesTogetherAsEachInTurn) {
    const auto pieces = std::array{"E", "A", "ab", "x", "Wort", "und", "12", "T"};
    std::mt19937 random(31);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    size_t raised_rounds = 0, still_rounds = 0, lowered = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 2 + random() % 120;
        // Every other round in one size only, where the first pass finds nothing to move.
        const bool one_size = round % 2 == 0;
        std::vector<TextSpan> spans;
        for (size_t i = 0; i < n; ++i) {
            const float line = 700.0f - 12.0f * float(random() % 6);
            const float shift =
                std::array{0.0f, 0.0f, 0.0f, -2.0f, -1.5f, 1.5f, 2.0f, 3.0f, 3.5f}[random() % 9];
            const float size =
                one_size ? 10.0f : float(std::array{6, 7, 10, 10, 10, 12}[random() % 6]);
            TextSpan s = span_at(pieces[random() % pieces.size()], float(random() % 300),
                                 line + shift, float(3 + random() % 25), size);
            if (round % 5 == 1 && random() % 25 == 0) s.y = nan;
            s.sequence = i;
            spans.push_back(std::move(s));
        }
        std::vector<TextSpan> apart = spans;
        snap_raised_small_text(apart);
        const bool raised = std::any_of(apart.begin(), apart.end(), [&](const TextSpan& s) {
            return std::bit_cast<uint32_t>(s.y) != std::bit_cast<uint32_t>(spans[s.sequence].y);
        });
        (raised ? raised_rounds : still_rounds)++;
        std::vector<float> before_lowered;
        for (const TextSpan& s : apart) before_lowered.push_back(s.y);
        snap_lowered_letters(apart);
        for (size_t i = 0; i < n; ++i) lowered += apart[i].y != before_lowered[i];

        sort_spans_in_rows(spans); // the two passes in one go, then the row order
        ASSERT_EQ(spans.size(), n);
        std::vector<float> together(n);
        for (const TextSpan& s : spans) together[s.sequence] = s.y;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(together[i]), std::bit_cast<uint32_t>(apart[i].y))
                << i;
    }
    // Both routes of the second pass, and letters it moved.
    EXPECT_GT(raised_rounds, 50u);
    EXPECT_GT(still_rounds, 50u);
    EXPECT_GT(lowered, 100u);
}

TEST(SpanOrder, RecordsPutInPlaceFollowTheOrder) {
    std::mt19937 random(5);
    for (size_t n : {0u, 1u, 2u, 3u, 17u, 500u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::string> v;
            for (size_t i = 0; i < n; ++i) v.push_back(fmt::format("a long record, number {}", i));
            std::vector<uint32_t> order(n);
            std::iota(order.begin(), order.end(), 0u);
            if (round > 0) std::shuffle(order.begin(), order.end(), random);
            std::vector<std::string> want;
            for (const uint32_t i : order) want.push_back(v[i]);
            apply_order_in_place(v, std::span<const uint32_t>(order));
            ASSERT_EQ(v, want);
        }
    }
}

TEST(SpanOrder, VerticalWritingReadsColumnsRightToLeft) {
    auto vertical = [](std::string t, float x, float y, bool v) {
        TextSpan s = span_at(std::move(t), x, y, 10);
        s.wmode = v ? 1 : 0;
        return s;
    };
    const std::vector<TextSpan> four{vertical("C", 50, 700, true), vertical("B", 100, 650, false),
                                     vertical("D", 50, 650, false), vertical("A", 100, 700, true)};
    EXPECT_EQ(ordered(four), (Texts{"A", "B", "C", "D"})); // 2 of 4 vertical
    auto five = four;
    five.push_back(vertical("E", 300, 100, false));
    // 2 of 5: horizontal writing, here in two columns split left of A and B.
    EXPECT_EQ(ordered(five), (Texts{"C", "D", "A", "B", "E"}));
}

// A list kept for the next run is handed over only when it has the room asked for; otherwise it
// is let go before the caller makes a larger one, so the two are never held at once. A list that
// grew past the bound, or is no larger than the one kept, is not kept.
TEST(SpareListRoom, KeptListOnlyWhenItHasTheRoom) {
    SpareList<std::vector<int>, 1000> spare;
    std::vector<int> list;
    list.reserve(100);
    list.assign(10, 7);
    spare.give_back(std::move(list));

    std::vector<int> taken = spare.take(50);
    EXPECT_TRUE(taken.empty());
    EXPECT_GE(taken.capacity(), 100u);
    spare.give_back(std::move(taken));

    taken = spare.take(200);
    EXPECT_EQ(taken.capacity(), 0u);
    EXPECT_EQ(spare.take().capacity(), 0u); // the smaller list was let go, not kept

    std::vector<int> large;
    large.reserve(2000);
    spare.give_back(std::move(large));
    EXPECT_EQ(spare.take().capacity(), 0u);

    std::vector<int> kept, smaller;
    kept.reserve(300);
    smaller.reserve(200);
    spare.give_back(std::move(kept));
    spare.give_back(std::move(smaller));
    EXPECT_GE(spare.take().capacity(), 300u);
}

} // namespace
} // namespace pdf_kiln::extractors
