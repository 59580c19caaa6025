// The page post-pass as extract_spans_cached applies it to real pages: running headers and page
// numbers, scripts, drop capitals, rotated pages, annotation text, character positions, and the
// single extraction run that gives both the spans and the characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/page_layout.hpp"
#include "document/page_text.hpp"
#include "document/running_text.hpp"
#include "extractors/text.hpp"
#include "support/page_fixture.hpp"

namespace pdf_kiln {
namespace {

using extractors::ArtifactKind;
using extractors::TextChar;
using extractors::TextSpan;
using kiln_test::helvetica;
using kiln_test::PageDoc;

std::string font_resources(uint32_t font) {
    return fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
}

std::string line(float x, float y, float size, const std::string& text) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET ", size, x, y, text);
}

const TextSpan* find_span(const std::vector<TextSpan>& spans, std::string_view text) {
    for (const TextSpan& s : spans)
        if (s.text == text) return &s;
    return nullptr;
}

std::vector<TextSpan> laid_out(const PdfDocument& doc, uint64_t page) {
    auto spans = doc.extract_spans_cached(page);
    EXPECT_TRUE(spans) << spans.error().message();
    return spans ? *spans : std::vector<TextSpan>{};
}

// A manual whose running header starts on page `first_header` and carries the page number;
// every page has a body and a lone page number in its footer.
std::unique_ptr<PdfDocument> manual(int pages, int first_header) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    for (int p = 0; p < pages; ++p) {
        std::string content = line(72, 500, 11, fmt::format("Body text of page {} goes here", p));
        if (p >= first_header)
            content += line(72, 760, 9, fmt::format("Korvel Manual, page {}", p + 1));
        content += line(300, 30, 10, std::to_string(p + 1));
        d.page(content, font_resources(font));
    }
    return d.open();
}

TEST(RunningText, NormalisedKeys) {
    EXPECT_EQ(normalize_running_text("  Page  12 of 3 "), "Page # of #");
    EXPECT_EQ(normalize_running_text("A1B2"), "A#B#");
    EXPECT_EQ(normalize_running_text("vol.\u2003 2024"), "vol. #");
}

TEST(RunningText, HeadersAreArtifactsAfterTheirFirstPage) {
    auto doc = manual(12, 1);
    ASSERT_TRUE(doc);
    for (uint64_t p = 0; p < 12; ++p) {
        const auto spans = laid_out(*doc, p);
        const TextSpan* body = find_span(spans, fmt::format("Body text of page {} goes here", p));
        ASSERT_TRUE(body) << p;
        EXPECT_EQ(body->artifact_kind, ArtifactKind::None);
        const TextSpan* number = find_span(spans, std::to_string(p + 1));
        ASSERT_TRUE(number) << p;
        EXPECT_EQ(number->artifact_kind, ArtifactKind::PageNumber) << p;
        const TextSpan* header = find_span(spans, fmt::format("Korvel Manual, page {}", p + 1));
        if (p == 0) {
            EXPECT_FALSE(header);
            continue;
        }
        ASSERT_TRUE(header) << p;
        EXPECT_EQ(header->artifact_kind, p == 1 ? ArtifactKind::None : ArtifactKind::Other) << p;
    }
    // The statistics were taken once and kept on the document.
    const auto kept = *doc->page_caches.running_texts.lock();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state.lock()->running, (RunningTextMap{{"Korvel Manual, page #", 1}}));
}

TEST(RunningText, ConstantLinesNeedACitationMarker) {
    const auto map_of = [](const std::string& top) {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        for (int p = 0; p < 10; ++p)
            d.page(line(72, 760, 9, top) + line(72, 400, 11, "Body"), font_resources(font));
        auto doc = d.open();
        auto map = scan_running_texts(*doc);
        EXPECT_TRUE(map);
        return map ? *map : RunningTextMap{};
    };
    EXPECT_TRUE(map_of("Journal of Layout 2021, 10-20").empty());
    EXPECT_EQ(map_of("Journal of Layout vol. 12"),
              (RunningTextMap{{"Journal of Layout vol. #", 0}}));
}

TEST(RunningText, LongDocumentsAreSampledAndKeepTheFirstPage) {
    // Past the scan size the pages are sampled; page 4 is not in the sample, yet the header
    // that starts there keeps it as its first page.
    const int pages = int(kRunningTextScanPages) + 60;
    const auto sample = running_text_scan_pages(uint64_t(pages));
    ASSERT_EQ(sample.size(), kRunningTextScanPages);
    ASSERT_FALSE(std::binary_search(sample.begin(), sample.end(), 4u));
    auto doc = manual(pages, 4);
    ASSERT_TRUE(doc);
    auto map = scan_running_texts(*doc);
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (RunningTextMap{{"Korvel Manual, page #", 4}}));
}

// A long document whose band lines settle at different points of the scan: a numbered header
// from page 4 (outside the sample), a chapter header on a fifth of the pages, a constant
// citation line and a constant plain line on most pages, and a numbered footer on just about
// half of them.
std::unique_ptr<PdfDocument> banded_document(int pages) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    for (int p = 0; p < pages; ++p) {
        std::string content = line(72, 500, 11, fmt::format("Body text of page {} goes here", p));
        if (p >= 4) content += line(72, 760, 9, fmt::format("Korvel Manual, page {}", p + 1));
        if (p >= pages / 2 && p < pages / 2 + pages / 5)
            content += line(300, 775, 9, "Chapter Three");
        if (p % 10 < 7) content += line(72, 40, 8, "Journal of Layout vol. 12");
        if (p % 10 < 8) content += line(400, 55, 8, "Draft");
        if (p % 2 == 0 || p % 37 == 0)
            content += line(72, 20, 8, fmt::format("Edition {} of the guide", p));
        d.page(content, font_resources(font));
    }
    return d.open();
}

// Each band line of `spans` with its mark, in the order of the spans.
std::vector<std::pair<std::string, ArtifactKind>> band_marks(const std::vector<TextSpan>& spans) {
    std::vector<std::pair<std::string, ArtifactKind>> out;
    for (const TextSpan& s : spans)
        if (s.text.find("Body text") == std::string::npos)
            out.emplace_back(s.text, s.artifact_kind);
    return out;
}

TEST(RunningText, OnePageReadsOnlyWhatItsLinesNeedAndGetsTheFullScansMarks) {
    for (const int pages : {12, int(kRunningTextScanPages) + 60}) {
        auto reference = banded_document(pages);
        ASSERT_TRUE(reference);
        // The reference reads every sampled page whole; the pages asked below read only their
        // band lines.
        auto full = scan_running_texts(*reference, RunningTextPagePass::Whole);
        ASSERT_TRUE(full);
        // Pages read one at a time in a fresh document, in ascending order, and in descending
        // order on one document (the statistics then grow from the other end's needs).
        auto ascending = banded_document(pages);
        auto descending = banded_document(pages);
        std::vector<std::vector<TextSpan>> down(static_cast<size_t>(pages));
        for (int p = pages - 1; p >= 0; --p) down[size_t(p)] = laid_out(*descending, uint64_t(p));
        for (int p = 0; p < pages; ++p) {
            const auto up = laid_out(*ascending, uint64_t(p));
            EXPECT_EQ(band_marks(up), band_marks(down[size_t(p)])) << pages << " page " << p;
            for (const TextSpan& s : up) {
                if (s.text.find("Body text") != std::string::npos) continue;
                const auto it = full->find(normalize_running_text(s.text));
                const bool running = it != full->end() && it->second != uint64_t(p);
                if (s.artifact_kind == ArtifactKind::PageNumber) continue;
                EXPECT_EQ(s.artifact_kind, running ? ArtifactKind::Other : ArtifactKind::None)
                    << pages << " page " << p << ": " << s.text;
            }
        }
        for (const int p : {0, 3, 4, 5, 9, pages / 2, pages / 2 + 1, pages - 1}) {
            auto alone = banded_document(pages);
            EXPECT_EQ(band_marks(laid_out(*alone, uint64_t(p))),
                      band_marks(laid_out(*ascending, uint64_t(p))))
                << pages << " page " << p;
            // Page 9 carries only the numbered header, whose verdict settles once half of a
            // long sample carries it: the rest of the sample stays unread.
            const auto kept = *alone->page_caches.running_texts.lock();
            ASSERT_TRUE(kept);
            if (pages > int(kRunningTextScanPages) && p == 9) {
                EXPECT_LT(kept->state.lock()->scanned, kRunningTextScanPages * 3 / 4);
            }
        }
    }
    // The full scan's verdicts on this document, so that the comparison above covers every kind
    // of line: numbered lines from the page outside the sample, the citation line and the footer
    // on just over half of the sample from page 0; the chapter header and the plain constant
    // line are not running.
    auto doc = banded_document(int(kRunningTextScanPages) + 60);
    auto full = scan_running_texts(*doc, RunningTextPagePass::Whole);
    ASSERT_TRUE(full);
    EXPECT_EQ(scan_running_texts(*doc, RunningTextPagePass::BandLines), full);
    EXPECT_EQ(*full, (RunningTextMap{{"Korvel Manual, page #", 4},
                                     {"Journal of Layout vol. #", 0},
                                     {"Edition # of the guide", 0}}));
}

TEST(RunningText, AConstantLineOfOneWordIsSettledWithoutReadingTheSample) {
    // A header of one word without digits has one text on every page: it never varies and
    // names no volume, so it is not running however many pages carry it; a numbered footer
    // still needs the sample.
    const int pages = int(kRunningTextScanPages) + 60;
    const auto document = [&] {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        for (int p = 0; p < pages; ++p)
            d.page(line(72, 760, 9, "Preface") + line(72, 500, 11, "Body text of the page") +
                       line(72, 40, 9, fmt::format("Korvel manual, page {}", p + 1)),
                   font_resources(font));
        return d.open();
    };
    auto doc = document();
    ASSERT_TRUE(doc);
    const auto full = scan_running_texts(*doc, RunningTextPagePass::Whole);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (RunningTextMap{{"Korvel manual, page #", 0}}));

    auto one = document();
    ASSERT_TRUE(one);
    auto state = std::make_unique<RunningTextScanState>(uint64_t(pages));
    EXPECT_TRUE(running_text_verdicts(*one, *state, {"Preface"}).empty());
    EXPECT_EQ(state->scanned, 0u);
    EXPECT_EQ(running_text_verdicts(*one, *state, {"Preface", "Korvel manual, page #"}),
              (RunningTextMap{{"Korvel manual, page #", 0}}));
    const auto spans = laid_out(*one, 150);
    const TextSpan* header = find_span(spans, "Preface");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->artifact_kind, ArtifactKind::None);
}

TEST(RunningText, MirroredLinesAreSettledFromThePagesOfTheOtherParityFirst) {
    // Facing pages mirror their footers, and every fifth page has none: each footer is on well
    // under half of the sample, so neither is running. The page asked settles its footer after
    // reading the pages of the other parity and a few of its own, not nearly the whole sample.
    const int pages = int(kRunningTextScanPages) + 60;
    const auto document = [&] {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        for (int p = 0; p < pages; ++p) {
            std::string content = line(72, 500, 11, "Body text of the page");
            if (p % 5 != 3)
                content += p % 2 == 0 ? line(72, 40, 9, fmt::format("Korvel guide | {}", p + 1))
                                      : line(72, 40, 9, fmt::format("{} | Korvel guide", p + 1));
            d.page(content, font_resources(font));
        }
        return d.open();
    };
    auto reference = document();
    ASSERT_TRUE(reference);
    const auto full = scan_running_texts(*reference, RunningTextPagePass::Whole);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->empty());
    for (const int p : {150, 151}) {
        auto doc = document();
        const auto spans = laid_out(*doc, uint64_t(p));
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_EQ(spans[1].artifact_kind, ArtifactKind::None) << p;
        const auto kept = *doc->page_caches.running_texts.lock();
        ASSERT_TRUE(kept);
        EXPECT_LT(kept->state.lock()->scanned, kRunningTextScanPages * 3 / 4) << p;
    }
}

// A raw span as the extractor emits one: `size` is its font size and height.
TextSpan raw_span(float x, float y, float width, float size, std::string text) {
    TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = s.font_size = size;
    return s;
}

// A letter page (bands 95 units deep) with a header, a footer and body lines every `step` units
// from `from` down to 200.
std::vector<TextSpan> banded_raw_page(float from, float step, std::string body = "Body words") {
    std::vector<TextSpan> spans{raw_span(72, 760, 200, 9, "Running head")};
    for (float y = from; y >= 200; y -= step) spans.push_back(raw_span(72, y, 400, 11, body));
    spans.push_back(raw_span(72, 40, 200, 9, "Running foot"));
    return spans;
}

TEST(RunningText, KeepBandLinesDropsOnlyLinesNoOrderingOrMergingLinksToTheBands) {
    using extractors::KeptSpanOrder;
    std::vector<TextSpan> two_columns = banded_raw_page(600, 20);
    for (TextSpan& s : two_columns)
        if (s.y > 100 && s.y < 700) s.width = 180;
    for (float y = 600; y >= 200; y -= 20)
        two_columns.push_back(raw_span(340, y, 180, 11, "Right"));
    std::vector<TextSpan> vertical = banded_raw_page(600, 20);
    for (TextSpan& s : vertical) s.wmode = 1;
    std::vector<TextSpan> not_a_number = banded_raw_page(600, 20);
    not_a_number[3].x = std::nanf("");
    std::vector<TextSpan> heading = banded_raw_page(748, 20);
    heading.push_back(raw_span(72, 400, 300, 30, "A large heading"));

    // The baselines from `from` down to 200, `step` apart.
    const auto lines_from = [](float from, float step) {
        std::vector<float> ys;
        for (float y = from; y >= 200; y -= step) ys.push_back(y);
        return ys;
    };
    const struct {
        const char* name;
        std::vector<TextSpan> spans;
        KeptSpanOrder order;
        std::vector<float> dropped; // baselines of the spans dropped
        bool dropped_text;
    } cases[] = {
        // The lines from 600 down are far from both bands and from the lines in them.
        {"apart", banded_raw_page(600, 20), KeptSpanOrder::Rows, lines_from(600, 20), true},
        {"blank body", banded_raw_page(600, 20, " "), KeptSpanOrder::Rows, lines_from(600, 20),
         false},
        // Lines 12 units apart: no gap as wide as the reach of a size of 11 (13 units) parts
        // them from the header.
        {"no gap", banded_raw_page(748, 12), KeptSpanOrder::Reading, {}, false},
        // The first body line reaches the top band (690 + 11 > 697) and stays; the next one is
        // out of its reach.
        {"a line in the band", banded_raw_page(690, 14), KeptSpanOrder::Rows, lines_from(676, 14),
         true},
        {"two columns", two_columns, KeptSpanOrder::Reading, {}, false},
        {"vertical writing", vertical, KeptSpanOrder::Reading, {}, false},
        {"not a number", not_a_number, KeptSpanOrder::Reading, {}, false},
        // Lines 20 apart from just under the header: the cut falls at the first of them under
        // the top band's reach.
        {"lines 20 apart", banded_raw_page(748, 20), KeptSpanOrder::Rows, lines_from(668, 20),
         true},
        // A size of 30 anywhere on the page makes the reach 32 units: no gap between those lines
        // is that wide.
        {"large heading", heading, KeptSpanOrder::Reading, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<TextSpan> spans = c.spans;
        for (size_t i = 0; i < spans.size(); ++i) spans[i].sequence = i;
        bool dropped_text = false;
        EXPECT_EQ(keep_band_lines(spans, 0.12f * 792, 792, dropped_text), c.order) << c.name;
        EXPECT_EQ(dropped_text, c.dropped_text) << c.name;
        std::vector<float> dropped;
        for (size_t i = 0; i < c.spans.size(); ++i)
            if (std::none_of(spans.begin(), spans.end(),
                             [&](const TextSpan& k) { return k.sequence == i; }))
                dropped.push_back(c.spans[i].y);
        EXPECT_EQ(dropped, c.dropped) << c.name;
    }
}

TEST(RunningText, BandLinesAloneGiveTheWholePagesKeys) {
    // Pages whose band lines meet what ordering, de-duplication and merging do near the bands:
    // the keys read from the band lines alone must be those of the whole page, and where the
    // page allows, the band pass drops its body lines.
    std::string body;
    for (int y = 620; y >= 160; y -= 16) body += line(72, float(y), 11, "Body text line");
    const struct {
        const char* name;
        std::string content;
        bool thinned;
    } cases[] = {
        {"plain", line(72, 760, 9, "Korvel Manual 3") + body + line(300, 30, 10, "7"), true},
        // A footnote mark raised over the header's baseline and a header in two pieces, one
        // a decimal part: both join the header line.
        {"raised and pieces",
         line(72, 760, 9, "Korvel") + line(104, 760, 9, "Manual") + line(135, 764, 5, "2") +
             line(300, 760, 9, "12") + line(316, 760, 9, "5") + body,
         true},
        // The header drawn twice (stroke and fill), and so is a body line.
        {"drawn twice",
         line(72, 760, 9, "Korvel Manual") + line(72.2f, 760, 9, "Korvel Manual") + body +
             line(72, 620, 11, "Body text line"),
         true},
        // Lines reaching into the top band, and a footer line set on the body's last line.
        {"body in the bands",
         line(72, 760, 9, "Head") + line(72, 700, 11, "Reaches the band") +
             line(72, 688, 11, "Just under it") + body + line(72, 100, 11, "Low body line") +
             line(72, 90, 11, "Into the foot"),
         true},
        {"blank body",
         line(72, 760, 9, "Head line") + line(72, 400, 11, " ") + line(72, 300, 11, " "), true},
        {"two columns",
         line(72, 760, 9, "Head line") + line(72, 500, 11, "Left column") +
             line(340, 500, 11, "Right column") + line(72, 484, 11, "Left again") +
             line(340, 484, 11, "Right again"),
         false},
        // A header whose two pieces touch across the gap between the columns: the page reads
        // it column by column, so the pieces stay apart; read as rows they would join.
        {"header across the columns",
         line(200, 760, 9, "Korvel manual") +
             line(258, 760, 9, "chapter two of the manual goes on") +
             line(72, 500, 11, "Left column words running on to the gutter") +
             line(340, 500, 11, "Right column") +
             line(72, 484, 11, "Left column words running on to the gutter") +
             line(340, 484, 11, "Right again"),
         false},
        // A header whose two pieces touch across the gap between the columns: the page reads
        // it column by column, so the pieces stay apart; read as rows they would join.
        {"header across the columns",
         line(72, 760, 9, "Korvel manual") + line(309, 760, 9, "chapter two") +
             line(72, 500, 11, "Left column") + line(340, 500, 11, "Right column") +
             line(72, 484, 11, "Left again") + line(340, 484, 11, "Right again"),
         false},
        {"large heading", line(72, 760, 9, "Head line") + line(72, 660, 40, "Chapter") + body,
         false},
    };
    for (const auto& c : cases) {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        d.page(c.content, font_resources(font));
        auto doc = d.open();
        ASSERT_TRUE(doc) << c.name;
        const auto whole = running_text_page_keys(*doc, 0, RunningTextPagePass::Whole);
        const auto bands = running_text_page_keys(*doc, 0, RunningTextPagePass::BandLines);
        ASSERT_TRUE(whole) << c.name;
        EXPECT_EQ(bands, whole) << c.name;
        bool thinned = false, dropped_text = false;
        auto spans = extract_filtered_spans(*doc, 0, [&](std::vector<TextSpan>& raw) {
            const size_t before = raw.size();
            const auto order = keep_band_lines(raw, 0.12f * 792, 792, dropped_text);
            thinned = raw.size() < before;
            return order;
        });
        ASSERT_TRUE(spans) << c.name;
        EXPECT_EQ(thinned, c.thinned) << c.name;
    }
}

TEST(RunningText, BandLinesPlacedEveryWayGiveTheWholePagesKeys) {
    // Band lines set by the means a reader of band lines alone could misplace or misread: text
    // matrices that scale, flip or turn the text, a CTM, a form XObject with its own matrix, a
    // Type3 font with its own font matrix, a turned page, and lines drawn by more than one show
    // operator. The band pass must give the keys the whole page gives, which must hold the
    // band line as drawn.
    const std::string body = [] {
        std::string b;
        for (int y = 620; y >= 160; y -= 16) b += line(72, float(y), 11, "Body text line");
        return b;
    }();
    // Glyphs for digits, a space and a few letters, 0.5 em wide through a font matrix of 0.01.
    const std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
        "/CharProcs << /space {0} 0 R /one {0} 0 R /two {0} 0 R /K {0} 0 R /i {0} 0 R /l {0} 0 R "
        "/n {0} 0 R >> /Encoding << /Type /Encoding /Differences [32 /space 49 /one /two 75 /K "
        "105 /i 108 /l 110 /n] >> /FirstChar 32 /LastChar 110 /Widths [{1}] /Resources << >> >>";
    const struct {
        const char* name;
        std::string content;
        std::string page_extra;
        std::vector<std::string> keys;
    } cases[] = {
        {"scaled by the CTM",
         "q 0.5 0 0 0.5 36 10 cm BT /F1 18 Tf 0 40 Td (Korvel guide page 3) Tj ET Q " + body,
         "",
         {"Korvel guide page #"}},
        {"placed by a scaling Tm",
         "BT /F1 1 Tf 9 0 0 9 72 40 Tm (Footer set by Tm 3) Tj ET " + body,
         "",
         {"Footer set by Tm #"}},
        {"flipped page space",
         "q 1 0 0 -1 0 792 cm BT /F1 9 Tf 1 0 0 -1 72 30 Tm (Flipped header 8) Tj ET "
         "BT /F1 11 Tf 1 0 0 -1 72 300 Tm (Flipped body line) Tj ET Q " +
             body,
         "",
         {"Flipped header #"}},
        {"turned text in the foot",
         "BT /F1 9 Tf 0 1 -1 0 300 20 Tm (Sideways footer 5) Tj ET " + body,
         "",
         {"Sideways footer #"}},
        {"turned page",
         line(72, 40, 9, "Footer of a turned page 2") + body,
         "/Rotate 90",
         {"Footer of a turned page #"}},
        {"two Tj in one text object",
         "BT /F1 8 Tf 72 40 Td (Chapter) Tj ( 4 of the guide) Tj ET " + body,
         "",
         {"Chapter # of the guide"}},
        {"number and words in two text objects",
         line(72, 40, 9, "232") + line(89, 40, 9, " | Korvel AB. All Rights Reserved.") + body,
         "",
         {"# | Korvel AB. All Rights Reserved."}},
        {"words and number in two text objects",
         line(72, 40, 9, "Korvel AB. All Rights Reserved. | ") + line(300, 40, 9, "233") + body,
         "",
         {"Korvel AB. All Rights Reserved. |"}},
        {"TJ with kerning and a word gap",
         "BT /F1 9 Tf 72 40 Td [(Pa) 20 (ge) -250 (9) -3000 (of the guide)] TJ ET " + body,
         "",
         {"Page #", "of the guide"}},
        {"squeezed, spaced and raised",
         "BT /F1 9 Tf 50 Tz 2 Tc 3 Tw 72 40 Td (Squeezed footer 7) Tj 2 Ts ( up) Tj ET " + body,
         "",
         {"Squeezed footer # up"}},
        {"form with its own matrix",
         "q 1 0 0 1 72 0 cm /Fm Do Q " + body,
         "",
         {"Footer drawn by a form #"}},
        {"Type3 font", "BT /F3 10 Tf 72 40 Td (Kiln 12) Tj ET " + body, "", {"Kiln #"}},
    };
    for (const auto& c : cases) {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        const uint32_t glyph = d.add_stream("", "50 0 d0");
        const uint32_t f3 =
            d.add(fmt::format(fmt::runtime(type3), glyph,
                              fmt::format("{}", fmt::join(std::vector<int>(79, 50), " "))));
        const uint32_t form = d.add_stream(
            fmt::format(
                "/Type /XObject /Subtype /Form /BBox [0 0 300 800] /Matrix [1 0 0 1 0 -700] "
                "/Resources << /Font << /F1 {} 0 R >> >>",
                font),
            "BT /F1 9 Tf 0 740 Td (Footer drawn by a form 6) Tj ET");
        d.page(c.content,
               fmt::format("<< /Font << /F1 {} 0 R /F3 {} 0 R >> /XObject << /Fm {} 0 R >> >>",
                           font, f3, form),
               c.page_extra);
        auto doc = d.open();
        ASSERT_TRUE(doc) << c.name;
        const auto whole = running_text_page_keys(*doc, 0, RunningTextPagePass::Whole);
        const auto bands = running_text_page_keys(*doc, 0, RunningTextPagePass::BandLines);
        ASSERT_TRUE(whole) << c.name;
        std::vector<std::string> keys;
        for (const auto& [key, text] : whole->keys) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_TRUE(whole->has_body) << c.name;
        ASSERT_TRUE(bands) << c.name;
        EXPECT_EQ(bands->keys, whole->keys) << c.name;
        EXPECT_EQ(bands->has_body, whole->has_body) << c.name;
    }
}

TEST(RunningText, APageAskedAloneReadsAsInTheWholeDocumentsText) {
    // Band lines placed the ways a reader of band positions alone could get wrong: a citation
    // line drawn by a form whose matrix sets it in the top band on most pages and in the body on
    // the rest; a numbered header from page 4 (outside the sample) whose number is reached by a
    // Td from its label; a chapter footer in two Td steps; and a numbered last line of a body
    // run down by TL, T* and Td, which ends in the foot band on two pages of three.
    const int pages = int(kRunningTextScanPages) + 60;
    const auto build = [&] {
        PageDoc d;
        const uint32_t font = d.add(helvetica());
        const uint32_t form =
            d.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 -5 300 15] "
                                     "/Resources << /Font << /F1 {} 0 R >> >>",
                                     font),
                         "BT /F1 9 Tf 0 0 Td (Journal of Kilns vol. 12) Tj ET");
        const std::string resources =
            fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Hd {} 0 R >> >>", font, form);
        for (int p = 0; p < pages; ++p) {
            std::string content =
                fmt::format("q 1 0 0 1 72 {} cm /Hd Do Q ", p % 10 < 7 ? 765 : 400);
            if (p >= 4)
                content += fmt::format(
                    "BT /F1 9 Tf 330 765 Td (Field notes,) Tj 48 0 Td (page {}) Tj ET ", p + 1);
            // From 620 down: 606 after T*, then 86 (in the band) or 126 (in the body).
            content += fmt::format("BT /F1 11 Tf 14 TL 72 620 Td (Body of page {} begins here) Tj "
                                   "T* (and carries on below) Tj 0 {} Td (Closing line {}) Tj ET ",
                                   p + 1, p % 3 == 0 ? -480 : -520, p % 7);
            content +=
                fmt::format("BT /F1 8 Tf 72 40 Td (Chapter) Tj 30 0 Td ({}) Tj ET", p / 50 + 1);
            d.page(content, resources);
        }
        return d.open();
    };
    // The whole document's text reads every page in order on one document.
    auto whole = build();
    ASSERT_TRUE(whole);
    std::vector<std::string> texts;
    for (int p = 0; p < pages; ++p) {
        auto text = whole->page_plain_text(uint64_t(p), ConversionOptions{});
        ASSERT_TRUE(text) << p;
        texts.push_back(std::move(*text));
    }
    // The scan took the running lines out past their first page where they lie in a band, and
    // only there.
    const auto has = [&](int p, std::string_view s) {
        return texts[size_t(p)].find(s) != std::string::npos;
    };
    EXPECT_TRUE(has(0, "Journal of Kilns") && has(0, "Chapter")) << texts[0];
    EXPECT_TRUE(has(1, "Closing line")) << texts[1];
    EXPECT_TRUE(has(4, "Field notes")) << texts[4];
    for (const std::string_view running :
         {"Journal of Kilns", "Field notes", "Chapter", "Closing line"})
        EXPECT_FALSE(has(5, running)) << running << " in " << texts[5];
    EXPECT_TRUE(has(8, "Journal of Kilns")) << texts[8];
    EXPECT_TRUE(has(9, "Closing line")) << texts[9];
    for (const int p : {0, 1, 3, 4, 5, 8, 9, pages / 2, pages / 2 + 1, pages - 2, pages - 1}) {
        auto alone = build();
        ASSERT_TRUE(alone);
        const auto text = alone->page_plain_text(uint64_t(p), ConversionOptions{});
        ASSERT_TRUE(text) << p;
        EXPECT_EQ(*text, texts[size_t(p)]) << "page " << p;
    }
}

TEST(RunningText, NumbersBesideOtherTextOnTheirLineAreTableCells) {
    // Each page opens with a table whose first row, in the top band, holds numbers that recur
    // in form (digits aside) on every page: they stay text. The footer of a number alone on its
    // line is still furniture after its first page.
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    for (int p = 0; p < 10; ++p)
        d.page(line(72, 760, 9, "Region") + line(200, 760, 9, fmt::format("{}.{}5", 3 * p + 1, p)) +
                   line(300, 760, 9, fmt::format("{},{}44", p + 12, p)) +
                   line(72, 500, 11, "Body text of the page") +
                   line(300, 30, 9, fmt::format("- {}.{} -", p + 1, p)),
               font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (const uint64_t p : {0u, 4u, 9u}) {
        const auto spans = laid_out(*doc, p);
        for (const std::string& cell :
             {fmt::format("{}.{}5", 3 * p + 1, p), fmt::format("{},{}44", p + 12, p)}) {
            const TextSpan* s = find_span(spans, cell);
            ASSERT_TRUE(s) << cell;
            EXPECT_EQ(s->artifact_kind, ArtifactKind::None) << cell;
        }
        const TextSpan* foot = find_span(spans, fmt::format("- {}.{} -", p + 1, p));
        ASSERT_TRUE(foot) << p;
        EXPECT_EQ(foot->artifact_kind, p == 0 ? ArtifactKind::None : ArtifactKind::Other) << p;
    }
}

TEST(RunningText, OnePageDocumentsStillMarkALonePageNumber) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    d.page(line(72, 500, 11, "Body") + line(300, 30, 10, "7") + line(72, 60, 10, "Footer words") +
               line(400, 60, 10, "12") + line(300, 750, 10, "0") + line(300, 775, 10, "0012") +
               line(300, 80, 10, "10000") + line(72, 400, 10, "42"),
           font_resources(font));
    auto doc = d.open();
    const auto spans = laid_out(*doc, 0);
    const struct {
        std::string_view text;
        ArtifactKind kind;
    } expected[] = {
        {"7", ArtifactKind::PageNumber},
        {"12", ArtifactKind::None}, // shares its line with the footer words
        {"0", ArtifactKind::None},
        {"0012", ArtifactKind::PageNumber},
        {"10000", ArtifactKind::None},
        {"42", ArtifactKind::None}, // in the body zone
    };
    for (const auto& e : expected) {
        const TextSpan* s = find_span(spans, e.text);
        ASSERT_TRUE(s) << e.text;
        EXPECT_EQ(s->artifact_kind, e.kind) << e.text;
    }
}

TEST(PageLayout, SubscriptBetweenWords) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    d.page(line(100, 500, 10, "Water is H") + line(149.5f, 498, 7, "2") +
               line(153.4f, 500, 10, "O and salt"),
           font_resources(font));
    auto doc = d.open();
    std::string all;
    for (const TextSpan& s : laid_out(*doc, 0)) all += s.text + "|";
    EXPECT_NE(all.find("\u2082"), std::string::npos) << all;
}

TEST(PageLayout, DropCapitalRejoinsItsWord) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    // The capital is tagged apart, so the extractor's own merging leaves it a span of its own.
    d.page("/Span << /MCID 0 >> BDC " + line(72, 600, 36, "T") + "EMC " +
               line(95, 602, 11, "he quick brown fox jumps") +
               line(95, 587, 11, "over the lazy dog and runs") +
               line(72, 574, 11, "far away from the farm house"),
           font_resources(font));
    auto doc = d.open();
    const auto spans = laid_out(*doc, 0);
    auto raw = doc->extract_spans(0, {}, {}, {});
    ASSERT_TRUE(raw);
    EXPECT_TRUE(find_span(*raw, "T"));
    EXPECT_FALSE(find_span(spans, "T"));
    ASSERT_TRUE(find_span(spans, "The quick brown fox jumps"));
    EXPECT_FLOAT_EQ(find_span(spans, "The quick brown fox jumps")->x, 72.0f);
    EXPECT_EQ(find_span(spans, "The quick brown fox jumps")->font_size, 11.0f); // not merged
}

TEST(PageLayout, RotatedPageInTheDisplayFrame) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    // Text drawn upwards on a page turned a quarter clockwise reads left to right on screen.
    d.page("BT /F1 12 Tf 0 1 -1 0 300 100 Tm (Landscape title) Tj ET", font_resources(font),
           "/Rotate 90");
    d.page(line(100, 700, 12, "Upside down"), font_resources(font), "/Rotate -180");
    auto doc = d.open();

    auto raw = doc->extract_spans(0, {}, {}, {});
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 1u);
    const TextSpan before = (*raw)[0];
    const auto spans = laid_out(*doc, 0);
    ASSERT_EQ(spans.size(), 1u);
    TextSpan expected = before;
    turn_span_to_display_frame(expected, 90, {0, 0, 612, 792});
    EXPECT_FLOAT_EQ(spans[0].x, expected.x);
    EXPECT_FLOAT_EQ(spans[0].y, expected.y);
    EXPECT_FLOAT_EQ(spans[0].width, expected.width);
    EXPECT_FLOAT_EQ(spans[0].height, expected.height);
    EXPECT_FLOAT_EQ(spans[0].x, before.y); // a quarter turn: page y runs along the screen's x

    // A half turn moves every span; the character stage leaves such pages alone.
    const auto flipped = laid_out(*doc, 1);
    ASSERT_EQ(flipped.size(), 1u);
    EXPECT_LT(flipped[0].y, 100.0f);
    EXPECT_TRUE(flipped[0].char_positions.empty());
}

TEST(PageLayout, TurnsBoxesByTheRotation) {
    TextSpan s;
    s.x = 10 + 10;
    s.y = 20 + 20;
    s.width = 30;
    s.height = 5;
    const std::array<float, 4> box{10, 20, 210, 320}; // W 200, H 300
    turn_span_to_display_frame(s, 90, box);
    EXPECT_FLOAT_EQ(s.x, 10 + 20);
    EXPECT_FLOAT_EQ(s.y, 20 + 200 - 40);
    EXPECT_FLOAT_EQ(s.width, 5);
    EXPECT_FLOAT_EQ(s.height, 30);
    EXPECT_EQ(normalized_rotation(450), 90);
    EXPECT_EQ(normalized_rotation(-90), 270);
}

TEST(PageLayout, MediaBoxFilterAndSpecialSpaces) {
    std::vector<TextSpan> spans(3);
    spans[0].x = -31.5f; // right edge 1.5 outside the box: kept
    spans[1].x = -32.0f; // touching the grown box: dropped
    spans[2].x = NAN;
    for (TextSpan& s : spans) s.y = 100, s.width = 30, s.height = 10;
    drop_spans_outside_box(spans, {0, 0, 612, 792});
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_FLOAT_EQ(spans[0].x, -31.5f);

    spans[0].text = "a\u2009b\u200Bc\u202Fd";
    replace_special_spaces(spans);
    EXPECT_EQ(spans[0].text, "a bc d");
}

TEST(PageLayout, StampAndFreeTextAnnotationsAppended) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t ap =
        d.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources {}",
                                 font_resources(font)),
                     "BT /F1 10 Tf 2 30 Td (APPROVED) Tj ET");
    const std::vector<std::string> annots = {
        "<< /Type /Annot /Subtype /FreeText /Contents (  Typed note ) /Rect [300 50 100 20] >>",
        "<< /Type /Annot /Subtype /FREETEXT /Contents (Hidden) /F 2 /Rect [0 0 10 10] >>",
        "<< /Type /Annot /Subtype /Widget /Contents (Field) /Rect [0 0 10 10] >>",
        fmt::format("<< /Type /Annot /Subtype /Stamp /F 4 /Rect [100 200 100 200] /AP << /N {} 0 "
                    "R >> >>",
                    ap),
        "<< /Type /Annot /Subtype /FreeText /Contents <FEFF00DC006E0069> /Rect [1 1 50 50] >>",
        "<< /Type /Annot /Subtype /Text /Contents (Sticky) /Rect [0 0 10 10] >>",
    };
    std::string refs;
    for (const std::string& a : annots) refs += fmt::format("{} 0 R ", d.add(a));
    d.page(line(72, 700, 12, "Page text"), font_resources(font),
           "/Annots [" + refs + "<< /Subtype /FreeText /Contents (direct) /Rect [0 0 9 9] >>]");
    auto doc = d.open();
    const auto spans = laid_out(*doc, 0);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[0].text, "Page text");
    const struct {
        std::string text;
        uint64_t sequence;
        float x, y, w, h;
    } expected[] = {{"Typed note", 2000000, 100, 20, 200, 30},
                    {"APPROVED", 2000003, 100, 200, 1, 1},
                    {"\u00DCni", 2000004, 1, 1, 49, 49}};
    for (size_t i = 0; i < 3; ++i) {
        const TextSpan& s = spans[i + 1];
        EXPECT_EQ(s.text, expected[i].text);
        EXPECT_EQ(s.sequence, expected[i].sequence);
        EXPECT_EQ(s.font_size, 12.0f);
        EXPECT_EQ(s.font_weight, 400);
        EXPECT_FLOAT_EQ(s.x, expected[i].x);
        EXPECT_FLOAT_EQ(s.y, expected[i].y);
        EXPECT_FLOAT_EQ(s.width, expected[i].w);
        EXPECT_FLOAT_EQ(s.height, expected[i].h);
    }

    // A page whose text lies entirely off the page still gets its annotation text.
    PageDoc off;
    const uint32_t f2 = off.add(helvetica());
    const uint32_t note = off.add(annots[0]);
    off.page(line(900, 900, 12, "Far away"), font_resources(f2),
             fmt::format("/Annots [{} 0 R]", note));
    auto off_doc = off.open();
    const auto only_note = laid_out(*off_doc, 0);
    ASSERT_EQ(only_note.size(), 1u);
    EXPECT_EQ(only_note[0].text, "Typed note");
}

TEST(PageLayout, CharacterPositionsFromTheSameRun) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    const uint32_t form =
        d.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 100] /Resources {}",
                                 font_resources(font)),
                     "BT /F1 10 Tf 72 20 Td (Form words) Tj ET");
    d.page("BT /F1 12 Tf 72 700 Td [(Hel) -20 (lo) -400 (World)] TJ ET q 1 0 0 1 0 600 cm /Fm Do "
           "Q",
           fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >>", font, form));
    auto doc = d.open();

    // Read the form once through the span cache first: the shared run must not take it from
    // there, or its characters would be missing.
    ASSERT_TRUE(doc->extract_spans(0, {}, {}, {}));
    const auto spans = laid_out(*doc, 0);
    auto chars = doc->extract_chars(0, {}, {});
    ASSERT_TRUE(chars);
    size_t with_positions = 0;
    for (const TextSpan& s : spans) {
        if (s.char_positions.empty()) continue;
        ++with_positions;
        EXPECT_NEAR(s.char_positions.front(), s.x, 0.01f) << s.text;
        EXPECT_TRUE(std::is_sorted(s.char_positions.begin(), s.char_positions.end())) << s.text;
    }
    EXPECT_EQ(with_positions, spans.size());

    // One run in both modes gives what a span run and a character run give apart.
    auto content = doc->decode_page_contents(0);
    auto page = doc->get_page(0);
    ASSERT_TRUE(content && page);
    const auto extractor = [&] {
        auto ex = std::make_unique<extractors::TextExtractor>();
        ex->document = doc.get();
        ex->resources = *page->as_dict()->get("Resources");
        EXPECT_TRUE(ex->load_fonts(*ex->resources));
        return ex;
    };
    auto both = extractor()->extract_spans_and_chars_from_content(*content);
    auto only_spans = extractor()->extract_spans_from_content(*content);
    auto only_chars = extractor()->extract_chars_from_content(*content);
    ASSERT_TRUE(both && only_spans && only_chars);
    EXPECT_EQ(both->spans, *only_spans);
    EXPECT_EQ(both->chars, *only_chars);
    EXPECT_GT(both->chars.size(), 15u);

    // The post-pass positions the characters the same whether it is handed them or not.
    std::vector<TextSpan> again = *doc->extract_spans(0, {}, {}, {});
    auto handed = lay_out_page_spans(*doc, 0, again, &*chars);
    auto own = lay_out_page_spans(*doc, 0, again, nullptr);
    ASSERT_TRUE(handed && own);
    EXPECT_EQ(*handed, *own);
    EXPECT_EQ(*handed, spans);
}

} // namespace
} // namespace pdf_kiln
