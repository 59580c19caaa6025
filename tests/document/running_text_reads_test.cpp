// The running-text scan takes the pages a page extraction has read whole from that run instead of
// reading them again: its statistics must be those of its own whole reads of the same pages, and
// a run that its character bound cut short must leave the page to the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/running_text.hpp"
#include "extractors/run_text_limits.hpp"
#include "extractors/text.hpp"
#include "support/page_fixture.hpp"

namespace pdf_kiln {
namespace {

using extractors::ArtifactKind;
using extractors::TextSpan;
using kiln_test::helvetica;
using kiln_test::PageDoc;

std::string line(float x, float y, float size, const std::string& text) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET ", size, x, y, text);
}

// Band lines that settle in different ways: a numbered header from page 3, a footer on the even
// pages and on every seventh, a constant citation line on most pages, and a header that only
// the middle pages carry. `body` characters of body text come first on each page, or with
// `bodiless` on each page but every fifth, which has none.
std::unique_ptr<PdfDocument> banded(int pages, size_t body = 30, bool bodiless = true) {
    PageDoc d;
    const uint32_t font = d.add(helvetica());
    for (int p = 0; p < pages; ++p) {
        std::string content =
            bodiless && p % 5 == 4 ? "" : line(72, 500, 11, std::string(body, 'b'));
        if (p >= 3) content += line(72, 760, 9, fmt::format("Korvel Manual, page {}", p + 1));
        if (p % 2 == 0 || p % 7 == 0)
            content += line(72, 20, 8, fmt::format("Edition {} of the guide", p));
        if (p % 10 < 7) content += line(72, 40, 8, "Journal of Layout vol. 12");
        if (p >= pages / 3 && p < pages / 2) content += line(300, 775, 9, "Part Two");
        d.page(content, fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    }
    return d.open();
}

struct KeyStats {
    uint64_t first_page = 0;
    uint64_t body_pages = 0;
    std::string text;
    bool varied = false;
    bool operator==(const KeyStats&) const = default;
};

std::map<std::string, KeyStats> stats_of(const RunningTextScanState& st) {
    std::map<std::string, KeyStats> out;
    for (const auto& [key, k] : st.keys) out[key] = {k.first_page, k.body_pages, k.text, k.varied};
    return out;
}

// What the scan's own whole reads of the pages `st` has read give.
std::map<std::string, KeyStats> whole_reads(const PdfDocument& doc,
                                            const RunningTextScanState& st) {
    std::map<std::string, KeyStats> out;
    for (size_t i = 0; i < st.pages.size(); ++i) {
        if (!st.read[i]) continue;
        const auto keys = running_text_page_keys(doc, st.pages[i], RunningTextPagePass::Whole);
        if (!keys) continue;
        for (const auto& [key, text] : keys->keys) {
            auto [it, fresh] = out.try_emplace(key, KeyStats{st.pages[i], 0, text, false});
            if (!fresh && text != it->second.text) it->second.varied = true;
            it->second.body_pages += keys->has_body;
        }
    }
    return out;
}

// The band lines of a laid-out page with their marks.
std::vector<std::pair<std::string, ArtifactKind>> band_marks(const std::vector<TextSpan>& spans) {
    std::vector<std::pair<std::string, ArtifactKind>> out;
    for (const TextSpan& s : spans)
        if (s.y > 700 || s.y < 100) out.emplace_back(s.text, s.artifact_kind);
    return out;
}

std::shared_ptr<RunningTextScan> scan_of(const PdfDocument& doc) {
    return *doc.page_caches.running_texts.lock();
}

TEST(RunningTextReads, PagesGivenToTheScanCountAsItsOwnWholeReads) {
    // Every page given in a scrambled order, before any verdict is asked: a document read whole
    // and a long one, more of whose pages lie outside the sample than the search for a first
    // page ever reads.
    for (const int pages : {12, int(kRunningTextScanPages + kRunningTextFirstPageBudget) + 30}) {
        auto doc = banded(pages);
        auto reference = banded(pages);
        ASSERT_TRUE(doc && reference);
        for (int k = 0; k < pages; ++k) {
            const uint64_t p = uint64_t(k * 7 % pages);
            auto spans = doc->extract_spans(p, extractors::TextExtractionConfig{}, {}, {});
            ASSERT_TRUE(spans);
            note_running_text_page(*doc, p, *spans);
        }
        const auto scan = scan_of(*doc);
        ASSERT_TRUE(scan);
        auto st = scan->state.lock();
        EXPECT_EQ(st->scanned, st->pages.size()) << pages;
        EXPECT_EQ(stats_of(*st), whole_reads(*reference, *st)) << pages;
        // Outside the sample, the pages the search for a first page can reach, and only those.
        using PageKeys = std::map<uint64_t, std::vector<std::string>>;
        PageKeys reachable;
        for (uint64_t p = 0, outside = 0; p < uint64_t(pages); ++p) {
            if (std::binary_search(st->pages.begin(), st->pages.end(), p)) continue;
            if (outside++ >= kRunningTextFirstPageBudget) break;
            const auto whole = running_text_page_keys(*reference, p, RunningTextPagePass::Whole);
            ASSERT_TRUE(whole);
            for (const auto& [key, text] : whole->keys) reachable[p].push_back(key);
            reachable.try_emplace(p);
        }
        EXPECT_EQ(PageKeys(st->unsampled_keys.begin(), st->unsampled_keys.end()), reachable)
            << pages;
        // The verdicts are the full scan's, and need no page read again.
        const auto full = scan_running_texts(*reference, RunningTextPagePass::Whole);
        ASSERT_TRUE(full);
        std::vector<std::string> keys;
        for (const auto& [key, stats] : st->keys) keys.push_back(key);
        const auto fetched = st->unsampled_keys.size();
        EXPECT_EQ(running_text_verdicts(*doc, *st, keys), *full) << pages;
        EXPECT_EQ(st->scanned, st->pages.size()) << pages;
        EXPECT_EQ(st->unsampled_keys.size(), fetched) << pages;
    }
}

TEST(RunningTextReads, PagesTheExtractionReadIsNotReadAgain) {
    // Page 9 carries only the numbered header and no body text. Laid out first, its own run gives
    // the scan its statistics before the header's verdict reads other pages; then the rest.
    const int pages = int(kRunningTextScanPages) + 60;
    auto doc = banded(pages);
    auto reference = banded(pages);
    ASSERT_TRUE(doc && reference);
    const auto full = scan_running_texts(*reference, RunningTextPagePass::Whole);
    ASSERT_TRUE(full);
    std::vector<int> order{9};
    for (int p = 0; p < 40; ++p)
        if (p != 9) order.push_back(p);
    for (const int p : order) {
        auto spans = doc->extract_spans_cached(uint64_t(p));
        ASSERT_TRUE(spans);
        const auto scan = scan_of(*doc);
        ASSERT_TRUE(scan);
        const auto st = scan->state.lock();
        const auto at = std::lower_bound(st->pages.begin(), st->pages.end(), uint64_t(p));
        if (at != st->pages.end() && *at == uint64_t(p))
            EXPECT_TRUE(st->read[size_t(at - st->pages.begin())]) << p;
        else
            EXPECT_TRUE(st->unsampled_keys.contains(uint64_t(p))) << p;
        EXPECT_EQ(stats_of(*st), whole_reads(*reference, *st)) << p;
        // The marks are the full scan's, and those of the page asked alone.
        for (const TextSpan& s : *spans) {
            if (!(s.y > 700 || s.y < 100)) continue;
            const auto it = full->find(normalize_running_text(s.text));
            const bool running = it != full->end() && it->second != uint64_t(p);
            EXPECT_EQ(s.artifact_kind, running ? ArtifactKind::Other : ArtifactKind::None)
                << p << ": " << s.text;
        }
    }
    for (const int p : {0, 3, 9, 39}) {
        auto alone = banded(pages);
        auto together = doc->extract_spans_cached(uint64_t(p));
        auto own = alone->extract_spans_cached(uint64_t(p));
        ASSERT_TRUE(together && own);
        EXPECT_EQ(band_marks(*own), band_marks(*together)) << p;
    }
}

TEST(RunningTextReads, ARunCutShortByItsCharacterBoundLeavesThePageToTheScan) {
    // The extraction also records characters, so a low character bound cuts its run before the
    // band lines; the scan's reads hold no characters and see them all.
    struct Restore {
        ~Restore() { extractors::set_run_text_limits_override(0, 0); }
    } restore;
    extractors::set_run_text_limits_override(size_t(1) << 20, 60);
    auto doc = banded(12, 80, false);
    auto reference = banded(12, 80, false);
    ASSERT_TRUE(doc && reference);
    for (uint64_t p = 0; p < 12; ++p) {
        auto spans = doc->extract_spans_cached(p);
        ASSERT_TRUE(spans);
        EXPECT_TRUE(band_marks(*spans).empty()) << p;
    }
    // None of those runs went into the statistics.
    if (const auto scan = scan_of(*doc)) {
        EXPECT_EQ(scan->state.lock()->scanned, 0u);
    }
    // The scan's own reads, under the same bound, see every band line: its verdict is the one
    // read without any bound.
    extractors::set_run_text_limits_override(0, 0);
    const auto full = scan_running_texts(*reference, RunningTextPagePass::Whole);
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->contains("Korvel Manual, page #"));
    extractors::set_run_text_limits_override(size_t(1) << 20, 60);
    RunningTextScanState st(12);
    EXPECT_EQ(running_text_verdicts(*doc, st, {"Korvel Manual, page #"}),
              (RunningTextMap{{"Korvel Manual, page #", full->at("Korvel Manual, page #")}}));
}

} // namespace
} // namespace pdf_kiln
