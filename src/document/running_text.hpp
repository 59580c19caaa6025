// Page furniture that the content stream does not mark itself: a lone page number near the top
// or bottom edge, and lines that recur in the top or bottom band of many pages (running
// headers and footers, the journal line of a paper). Marked spans stay on the page as
// pagination artifacts; outputs that skip artifacts leave them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document.hpp"
#include "extractors/text.hpp"

namespace pdf_kiln {

// Documents up to this many pages are scanned page by page; longer ones through an even
// sample of this many pages, so that the first page asked for never waits on the whole
// document.
inline constexpr uint64_t kRunningTextScanPages = 240;
// After a sampled scan, at most this many further pages are read to find the exact first page
// of each running text.
inline constexpr uint64_t kRunningTextFirstPageBudget = 64;

// What the sampled pages read so far show of one key.
struct RunningTextKeyStats {
    uint64_t first_page = 0; // the lowest sampled page read with the key
    uint64_t body_pages = 0; // sampled pages with the key that also carry body text
    std::string text;        // the text of the key on that page
    bool varied = false;     // a second, different text with the key was seen
};

// How a page is read for its band lines: from all its spans, or (what the scan uses) from the
// spans of its band lines alone wherever that gives the same lines.
enum class RunningTextPagePass : uint8_t { Whole, BandLines };

// The statistics of a document's running texts, read from its sample pages only as far as the
// keys asked about so far need: the verdict on a key is settled as soon as the pages left unread
// can no longer change it, whatever order the pages were read in.
struct RunningTextScanState {
    explicit RunningTextScanState(uint64_t page_count,
                                  RunningTextPagePass pass = RunningTextPagePass::BandLines);

    uint64_t page_count = 0;
    RunningTextPagePass pass = RunningTextPagePass::BandLines;
    std::vector<uint64_t> pages; // the sample; empty for documents of fewer than two pages
    std::vector<bool> read;      // read[i]: pages[i] has been read
    size_t scanned = 0;          // how many pages have been read
    bool pages_walked = false;   // the page tree was walked once for the pages left to read
    std::unordered_map<std::string, RunningTextKeyStats> keys;
    // The keys of pages outside the sample read to find a running text's first page.
    std::unordered_map<uint64_t, std::vector<std::string>> unsampled_keys;
    // Settled verdicts: the running texts with their first page, and the keys that are not.
    RunningTextMap running;
    std::unordered_set<std::string> not_running;
};

// The scan kept on a document; its state is read and extended under its own lock.
struct RunningTextScan {
    explicit RunningTextScan(uint64_t count) : page_count(count), state(std::in_place, count) {}
    const uint64_t page_count;
    Guarded<RunningTextScanState> state;
};

// What one page contributes to the statistics: for each key in its top and bottom bands the
// first text with it, and whether the page has body text.
struct RunningTextPageKeys {
    std::vector<std::pair<std::string, std::string>> keys; // key, first text; keys distinct
    bool has_body = false;

    bool operator==(const RunningTextPageKeys&) const = default;
};

// Of the raw spans of a page, whose bands reach `band` up from its foot and down from `top`,
// drops those that can neither be band lines nor change one once the rest are ordered,
// de-duplicated and merged; all the band lines need of them is whether one carries text, which
// `dropped_text` is set to tell. Answers how the rest are to be ordered. Pages whose lines do
// not allow it (no gap that no ordering or merging reaches across, columns, vertical writing)
// keep every span.
extractors::KeptSpanOrder keep_band_lines(std::vector<extractors::TextSpan>& spans, float band,
                                          float top, bool& dropped_text);

// A page's band keys, or nothing when its spans or its media box cannot be read.
std::optional<RunningTextPageKeys> running_text_page_keys(const PdfDocument& doc, uint64_t page,
                                                          RunningTextPagePass pass);

// Each run of ASCII digits becomes one "#", each run of white space one space; trimmed.
std::string normalize_running_text(std::string_view text);

// The pages a document of `page_count` pages is scanned through, ascending.
std::vector<uint64_t> running_text_scan_pages(uint64_t page_count);

// The document's running texts, from a scan of its pages; fails only when the page count
// cannot be read.
Result<RunningTextMap>
scan_running_texts(const PdfDocument& doc,
                   RunningTextPagePass pass = RunningTextPagePass::BandLines);

// Of `keys`, the running texts with their first page. Reads further sample pages only while
// some key's verdict is still open, those of the other parity than `asked_page` (the page the
// keys come from) first; the answer for a key is the one a full scan gives.
RunningTextMap running_text_verdicts(const PdfDocument& doc, RunningTextScanState& state,
                                     const std::vector<std::string>& keys,
                                     std::optional<uint64_t> asked_page = std::nullopt);

// Gives the document's scan the keys of a page read elsewhere, from `spans`: the page's spans
// as extract_spans gives them with the default settings. A page the scan has read already, or
// will never read, is left alone; the scan then need not read the page itself.
void note_running_text_page(const PdfDocument& doc, uint64_t page,
                            const std::vector<extractors::TextSpan>& spans);

// Marks the page's lone page numbers and its running texts (except on their first page);
// the scan behind the running texts is kept on the document and read on only as far as the
// page's own band lines need.
Status mark_running_text_artifacts(const PdfDocument& doc, uint64_t page_index,
                                   std::vector<extractors::TextSpan>& spans);

} // namespace pdf_kiln
