// The page post-pass as extract_spans_cached applies it to real pages: running headers and page
// numbers, scripts, drop capitals, rotated pages, annotation text, character positions, and the
// single extraction run that gives both the spans and the characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/page_layout.hpp"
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
        auto full = scan_running_texts(*reference);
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
    auto full = scan_running_texts(*doc);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (RunningTextMap{{"Korvel Manual, page #", 4},
                                     {"Journal of Layout vol. #", 0},
                                     {"Edition # of the guide", 0}}));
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
