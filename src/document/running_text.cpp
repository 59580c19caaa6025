#include "document/running_text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "document/page_text.hpp"
#include "extractors/span_order.hpp"
#include "extractors/text.hpp"
#include "text/char_classes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

using extractors::ArtifactKind;
using extractors::TextExtractionConfig;
using extractors::TextSpan;

struct Bands {
    float band = 0;
    float height = 0;

    bool in_body(const TextSpan& s) const { return s.y >= band && s.y + s.height <= height - band; }
};

std::optional<Bands> bands_of(const PdfDocument& doc, uint64_t page) {
    auto box = doc.page_media_box(page);
    if (!box || !((*box)[3] > 0)) return std::nullopt;
    return Bands{0.12f * (*box)[3], (*box)[3]};
}

bool finite_and_modest(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e6f;
}

size_t code_points(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

uint64_t share_of(uint64_t n, float fraction) {
    const float v = std::ceil(fraction * float(n));
    const uint64_t c = v > 0 ? uint64_t(v) : 0;
    return std::max<uint64_t>(c, 2);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A constant line that names a volume, issue, article or DOI, with a number: a journal's
// citation line.
bool is_citation_line(std::string_view text) {
    const std::string t = ascii_lower(text);
    if (std::none_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    for (const std::string_view marker :
         {"doi.org", "doi:", "/doi/", "volume", "vol.", "article", "issue"})
        if (t.find(marker) != std::string::npos) return true;
    if (t.find("www.") == std::string::npos) return false;
    return t.find(".org") != std::string::npos || t.find(".com") != std::string::npos ||
           t.find(".net") != std::string::npos;
}

// Fewer than five ASCII digits: a page-number candidate rather than a line of text.
bool is_short_number(std::string_view t) {
    return !t.empty() && t.size() < 5 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A key without a letter: numbers with their signs and separators ("#.#", "- # -", "#/#").
bool key_has_no_letter(std::string_view key) {
    bool letter = false;
    util::for_each_code_point(key, [&](char32_t c) { letter = letter || text::is_letter(c); });
    return !letter;
}

bool is_page_number(std::string_view t) {
    if (t.empty() || t.size() >= 5) return false;
    uint32_t value = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return value >= 1 && value <= 9999;
}

} // namespace

std::string normalize_running_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_digits = false, in_space = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_code_point(text, pos);
        if (c >= '0' && c <= '9') {
            if (!in_digits) out += '#';
            in_digits = true;
            in_space = false;
        } else if (util::is_unicode_whitespace(c)) {
            if (!in_space && !out.empty()) out += ' ';
            in_space = true;
            in_digits = false;
        } else {
            util::append_utf8(out, c);
            in_digits = in_space = false;
        }
    }
    return std::string(util::trim_unicode(out));
}

// Which raw spans of a page the running-text statistics can do without. Ordering,
// de-duplication and merging only ever relate spans whose baselines lie closer than the largest
// size on the page plus two units: a raised or lowered letter moves by at most half a size, two
// drawings of one text overlap, merged pieces share a line. So where no baseline falls within
// such a reach below the lines at the top of the page, nor above those at the bottom, the lines
// in between are cut off from them, and they keep their own spans whatever happens in between.
// The lines in between are dropped when they sit far enough inside the body band that every
// span merged from them stays in it: all the statistics need of them is whether one carries text.
// Dropping changes nothing only where the whole page reads as one horizontal column, so that
// the lines kept are ordered row by row as the page's would be; other pages keep every span.
extractors::KeptSpanOrder keep_band_lines(std::vector<TextSpan>& spans, float band, float top,
                                          bool& dropped_text) {
    using extractors::KeptSpanOrder;
    const size_t n = spans.size();
    if (n < 2 || !finite_and_modest(top) || !finite_and_modest(band)) return KeptSpanOrder::Reading;
    float largest = 0;
    size_t vertical = 0;
    std::vector<float> ys;
    ys.reserve(n);
    for (const TextSpan& s : spans) {
        for (const float v : {s.x, s.y, s.width, s.height, s.font_size})
            if (!finite_and_modest(v)) return KeptSpanOrder::Reading;
        largest = std::max({largest, std::fabs(s.height), std::fabs(s.font_size)});
        vertical += s.wmode == 1;
        ys.push_back(s.y);
    }
    if (2 * vertical >= n || extractors::detect_text_columns(spans).size() != 1)
        return KeptSpanOrder::Reading;

    const float reach = largest + 2.0f;
    // A span merged from lines with baselines in [bottom_limit, top_limit] stays in the body.
    const float top_limit = top - band - largest - 1.0f;
    const float bottom_limit = band + 1.0f;
    std::sort(ys.begin(), ys.end(), std::greater<float>());
    size_t first = 0; // the first line dropped, in ys
    while (first < n &&
           !(ys[first] <= top_limit && (first == 0 || ys[first - 1] - ys[first] >= reach)))
        ++first;
    size_t last = n; // one past the last line dropped
    while (last > first &&
           !(ys[last - 1] >= bottom_limit && (last == n || ys[last - 1] - ys[last] >= reach)))
        --last;
    if (last <= first) return KeptSpanOrder::Reading;
    const float hi = ys[first], lo = ys[last - 1];
    std::erase_if(spans, [&](const TextSpan& s) {
        if (s.y < lo || s.y > hi) return false;
        dropped_text = dropped_text || !util::trim_unicode(s.text).empty();
        return true;
    });
    return KeptSpanOrder::Rows;
}

namespace {

// The keys of a page from its spans: all of them, or its band lines with `dropped_text` telling
// whether a span left out carried text.
RunningTextPageKeys keys_of_spans(const std::vector<TextSpan>& spans, const Bands& bands,
                                  bool dropped_text) {
    RunningTextPageKeys out;
    out.has_body = dropped_text;
    std::unordered_set<std::string> seen;
    for (const TextSpan& s : spans) {
        if (bands.in_body(s)) {
            out.has_body = out.has_body || !util::trim_unicode(s.text).empty();
            continue;
        }
        const std::string_view t = util::trim_unicode(s.text);
        if (t.empty()) continue;
        std::string key = normalize_running_text(t);
        if (code_points(key) < 2 || !seen.insert(key).second) continue;
        out.keys.emplace_back(std::move(key), std::string(t));
    }
    return out;
}

} // namespace

std::optional<RunningTextPageKeys> running_text_page_keys(const PdfDocument& doc, uint64_t page,
                                                          RunningTextPagePass pass) {
    const auto bands = bands_of(doc, page);
    bool dropped_text = false;
    Result<std::vector<TextSpan>> spans =
        pass == RunningTextPagePass::Whole || !bands
            ? doc.extract_spans(page, TextExtractionConfig{}, {}, {})
            : extract_filtered_spans(doc, page, [&](std::vector<TextSpan>& raw) {
                  return keep_band_lines(raw, bands->band, bands->height, dropped_text);
              });
    if (!spans || !bands) return std::nullopt;
    return keys_of_spans(*spans, *bands, dropped_text);
}

std::vector<uint64_t> running_text_scan_pages(uint64_t n) {
    std::vector<uint64_t> pages;
    if (n <= kRunningTextScanPages) {
        pages.resize(n);
        for (uint64_t p = 0; p < n; ++p) pages[p] = p;
        return pages;
    }
    pages.reserve(kRunningTextScanPages);
    // Evenly spread, so that the share of pages a line occurs on stays a fair estimate.
    for (uint64_t i = 0; i < kRunningTextScanPages; ++i)
        pages.push_back(i * (n / kRunningTextScanPages) +
                        i * (n % kRunningTextScanPages) / kRunningTextScanPages);
    return pages;
}

RunningTextScanState::RunningTextScanState(uint64_t count, RunningTextPagePass how)
    : page_count(count), pass(how),
      pages(count < 2 ? std::vector<uint64_t>{} : running_text_scan_pages(count)),
      read(pages.size(), false) {}

namespace {

enum class Verdict { Open, Running, NotRunning };

// A scan that reads more pages than this has their dictionaries found by one walk of the page
// tree rather than a search from its root for each.
constexpr size_t kLookupsBeforeOneWalk = 64;

// A key without digits, white space or replacement characters is the very text of every line
// that has it: such a line can never turn out varied, and with no number it is no citation line
// either, so it is never running.
bool key_is_its_only_text(std::string_view key) {
    return key.find_first_of("# ") == std::string_view::npos &&
           key.find("\xEF\xBF\xBD") == std::string_view::npos;
}

// A key's verdict from the pages read so far. The counts only grow as more pages are read, so
// a key is running once the rule holds on the read pages alone, and not running once even the
// unread pages all carrying it could not reach half of the sample. A constant citation line
// over sixty percent stays running whatever follows: a second text makes it a varied line,
// which needs only half.
Verdict verdict_of(const RunningTextScanState& st, const std::string& key) {
    const uint64_t total = st.pages.size();
    const uint64_t half = share_of(total, 0.5f), sixty = share_of(total, 0.6f);
    const uint64_t unread = total - st.scanned;
    const auto it = st.keys.find(key);
    const uint64_t c = it == st.keys.end() ? 0 : it->second.body_pages;
    if (c + unread < half || key_is_its_only_text(key)) return Verdict::NotRunning;
    if (it != st.keys.end()) {
        const RunningTextKeyStats& k = it->second;
        if ((k.varied && c >= half) || (c >= sixty && (k.varied || is_citation_line(k.text))))
            return Verdict::Running;
    }
    return unread == 0 ? Verdict::NotRunning : Verdict::Open;
}

// Adds the keys of the sample page pages[i] (nothing when it could not be read) to the
// statistics. Pages may come in any order: a key keeps the lowest page that has it, with that
// page's text.
void add_sample_page(RunningTextScanState& st, size_t i, std::optional<RunningTextPageKeys> keys) {
    const uint64_t p = st.pages[i];
    if (keys) {
        for (auto& [key, text] : keys->keys) {
            auto [it, fresh] = st.keys.try_emplace(key);
            RunningTextKeyStats& k = it->second;
            if (fresh) {
                k.first_page = p;
                k.text = std::move(text);
            } else {
                if (!k.varied && text != k.text) k.varied = true;
                if (p < k.first_page) {
                    k.first_page = p;
                    k.text = std::move(text);
                }
            }
            if (keys->has_body) ++k.body_pages;
        }
    }
    st.read[i] = true;
    ++st.scanned;
}

void read_sample_page(const PdfDocument& doc, RunningTextScanState& st, size_t i) {
    add_sample_page(st, i, running_text_page_keys(doc, st.pages[i], st.pass));
}

// The sample page to read next for a line of the page asked: facing pages often mirror their
// running lines, so a line is most likely missing from the pages of the other parity, and
// reading those first settles a line that is not running soonest; a running line needs as many
// pages either way. Then the rest, ascending.
std::optional<size_t> next_unread(const RunningTextScanState& st,
                                  std::optional<uint64_t> asked_page) {
    if (asked_page)
        for (size_t i = 0; i < st.pages.size(); ++i)
            if (!st.read[i] && st.pages[i] % 2 != *asked_page % 2) return i;
    for (size_t i = 0; i < st.pages.size(); ++i)
        if (!st.read[i]) return i;
    return std::nullopt;
}

// A running key's first sampled page is the lowest sample page with it: the unread sample
// pages below the lowest one read so far are read, ascending, until none is left below it.
void settle_first_sampled_page(const PdfDocument& doc, RunningTextScanState& st,
                               const std::string& key) {
    for (size_t i = 0; i < st.pages.size() && st.pages[i] < st.keys.at(key).first_page; ++i)
        if (!st.read[i]) read_sample_page(doc, st, i);
}

// A sample may have missed the page a running text starts on: the first pages outside the
// sample, up to a budget counted from the start of the document, are read for an earlier one.
uint64_t first_page_of(const PdfDocument& doc, RunningTextScanState& st, const std::string& key,
                       uint64_t first_sampled) {
    if (st.pages.size() >= st.page_count) return first_sampled;
    uint64_t budget = kRunningTextFirstPageBudget;
    size_t next_sampled = 0;
    for (uint64_t p = 0; p < first_sampled && budget > 0; ++p) {
        while (next_sampled < st.pages.size() && st.pages[next_sampled] < p) ++next_sampled;
        if (next_sampled < st.pages.size() && st.pages[next_sampled] == p) continue;
        --budget;
        auto it = st.unsampled_keys.find(p);
        if (it == st.unsampled_keys.end()) {
            std::vector<std::string> found;
            if (auto keys = running_text_page_keys(doc, p, st.pass))
                for (auto& [k, text] : keys->keys) found.push_back(std::move(k));
            it = st.unsampled_keys.emplace(p, std::move(found)).first;
        }
        if (std::find(it->second.begin(), it->second.end(), key) != it->second.end()) return p;
    }
    return first_sampled;
}

} // namespace

RunningTextMap running_text_verdicts(const PdfDocument& doc, RunningTextScanState& st,
                                     const std::vector<std::string>& keys,
                                     std::optional<uint64_t> asked_page) {
    const auto open = [&](const std::string& key) {
        return !st.running.contains(key) && !st.not_running.contains(key) &&
               verdict_of(st, key) == Verdict::Open;
    };
    if (!st.pages_walked && st.pages.size() - st.scanned > kLookupsBeforeOneWalk &&
        std::any_of(keys.begin(), keys.end(), open)) {
        doc.cache_all_pages();
        st.pages_walked = true;
    }
    while (std::any_of(keys.begin(), keys.end(), open)) {
        const auto next = next_unread(st, asked_page);
        if (!next) break;
        read_sample_page(doc, st, *next);
    }

    RunningTextMap out;
    for (const std::string& key : keys) {
        if (st.not_running.contains(key)) continue;
        auto it = st.running.find(key);
        if (it == st.running.end()) {
            if (verdict_of(st, key) != Verdict::Running) {
                st.not_running.insert(key);
                continue;
            }
            settle_first_sampled_page(doc, st, key);
            const uint64_t first = first_page_of(doc, st, key, st.keys.at(key).first_page);
            it = st.running.emplace(key, first).first;
        }
        out.insert(*it);
    }
    return out;
}

Result<RunningTextMap> scan_running_texts(const PdfDocument& doc, RunningTextPagePass pass) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    RunningTextScanState st(*count, pass);
    for (size_t i = 0; i < st.pages.size(); ++i) read_sample_page(doc, st, i);
    std::vector<std::string> keys;
    keys.reserve(st.keys.size());
    for (const auto& [key, stats] : st.keys) keys.push_back(key);
    return running_text_verdicts(doc, st, keys);
}

namespace {

// The scan kept on the document, started on first use.
Result<std::shared_ptr<RunningTextScan>> document_scan(const PdfDocument& doc) {
    auto kept = doc.page_caches.running_texts.lock();
    if (!*kept) {
        auto count = doc.page_count();
        if (!count) return fail(std::move(count.error()));
        *kept = std::make_shared<RunningTextScan>(*count);
    }
    return *kept;
}

} // namespace

void note_running_text_page(const PdfDocument& doc, uint64_t page,
                            const std::vector<TextSpan>& spans) {
    auto scan = document_scan(doc);
    if (!scan) return;
    const auto bands = bands_of(doc, page);
    auto locked = (*scan)->state.lock_if_healthy();
    if (!locked) return;
    RunningTextScanState& st = **locked;
    if (st.pages.empty() || page >= st.page_count) return;
    const auto at = std::lower_bound(st.pages.begin(), st.pages.end(), page);
    const size_t sampled_below = size_t(at - st.pages.begin());
    if (at != st.pages.end() && *at == page) {
        if (!st.read[sampled_below])
            add_sample_page(st, sampled_below,
                            bands ? std::optional(keys_of_spans(spans, *bands, false))
                                  : std::nullopt);
        return;
    }
    // Of the pages outside the sample, only the first few are ever read, for the first page of
    // a running text.
    if (page - sampled_below >= kRunningTextFirstPageBudget || st.unsampled_keys.contains(page))
        return;
    std::vector<std::string> keys;
    if (bands)
        for (auto& [key, text] : keys_of_spans(spans, *bands, false).keys)
            keys.push_back(std::move(key));
    st.unsampled_keys.emplace(page, std::move(keys));
}

Status mark_running_text_artifacts(const PdfDocument& doc, uint64_t page_index,
                                   std::vector<TextSpan>& spans) {
    const auto bands = bands_of(doc, page_index);
    if (!bands) return {};
    std::vector<float> ys;
    for (const TextSpan& s : spans)
        if (!util::trim_unicode(s.text).empty()) ys.push_back(s.y);

    // The document's statistics are wanted only for a band line that is not a page number:
    // a page without one never starts the scan. Keys shorter than two characters are never
    // running texts, so only the longer ones are asked about.
    bool wanted = false;
    std::vector<std::string> span_keys(spans.size());
    std::vector<std::string> asked;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        if (s.artifact_kind != ArtifactKind::None || bands->in_body(s)) continue;
        const std::string_view t = util::trim_unicode(s.text);
        if (t.empty() || is_short_number(t)) continue;
        wanted = true;
        std::string key = normalize_running_text(t);
        if (code_points(key) < 2) continue;
        if (std::find(asked.begin(), asked.end(), key) == asked.end()) asked.push_back(key);
        span_keys[i] = std::move(key);
    }
    RunningTextMap running;
    if (wanted) {
        auto found = document_scan(doc);
        if (!found) return fail(std::move(found.error()));
        const std::shared_ptr<RunningTextScan> scan = std::move(*found);
        if (!asked.empty()) {
            // A scan that a failure left half-updated is not trusted: the page then gets its
            // verdicts from a scan of its own.
            if (auto st = scan->state.lock_if_healthy()) {
                running = running_text_verdicts(doc, **st, asked, page_index);
            } else {
                RunningTextScanState own(scan->page_count);
                running = running_text_verdicts(doc, own, asked, page_index);
            }
        }
    }

    for (size_t i = 0; i < spans.size(); ++i) {
        TextSpan& s = spans[i];
        if (s.artifact_kind != ArtifactKind::None || bands->in_body(s)) continue;
        const std::string_view t = util::trim_unicode(s.text);
        if (t.empty()) continue;
        const float fs = s.font_size > 6.0f ? s.font_size : 6.0f;
        const auto alone_on_its_line = [&] {
            return std::count_if(ys.begin(), ys.end(),
                                 [&](float y) { return std::fabs(y - s.y) < fs; }) < 2;
        };
        if (is_short_number(t)) {
            if (is_page_number(t) && alone_on_its_line())
                s.artifact_kind = ArtifactKind::PageNumber;
            continue;
        }
        if (span_keys[i].empty()) continue;
        // Numbers beside other text on their line are the cells of a table's row, however
        // often such numbers come back at the top of a page; a number line of furniture, like
        // a page number, stands alone.
        if (key_has_no_letter(span_keys[i]) && !alone_on_its_line()) continue;
        const auto it = running.find(span_keys[i]);
        if (it != running.end() && it->second != page_index) s.artifact_kind = ArtifactKind::Other;
    }
    return {};
}

} // namespace pdf_kiln
