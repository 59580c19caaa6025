#include "document/running_text.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "extractors/text.hpp"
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

// What one page contributes: for each key in its bands the first text with it, and whether
// the page has body text.
struct PageKeys {
    std::vector<std::pair<std::string, std::string>> keys; // key, first text; keys distinct
    bool has_body = false;
};

size_t code_points(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

std::optional<PageKeys> page_keys(const PdfDocument& doc, uint64_t page) {
    auto spans = doc.extract_spans(page, TextExtractionConfig{}, {}, {});
    if (!spans) return std::nullopt;
    const auto bands = bands_of(doc, page);
    if (!bands) return std::nullopt;
    PageKeys out;
    std::unordered_set<std::string> seen;
    for (const TextSpan& s : *spans) {
        const std::string_view t = util::trim_unicode(s.text);
        if (t.empty()) continue;
        if (bands->in_body(s)) {
            out.has_body = true;
            continue;
        }
        std::string key = normalize_running_text(t);
        if (code_points(key) < 2 || !seen.insert(key).second) continue;
        out.keys.emplace_back(std::move(key), std::string(t));
    }
    return out;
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

RunningTextScanState::RunningTextScanState(uint64_t count)
    : page_count(count),
      pages(count < 2 ? std::vector<uint64_t>{} : running_text_scan_pages(count)) {}

namespace {

enum class Verdict { Open, Running, NotRunning };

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
    if (c + unread < half) return Verdict::NotRunning;
    if (it != st.keys.end()) {
        const RunningTextKeyStats& k = it->second;
        if ((k.varied && c >= half) || (c >= sixty && (k.varied || is_citation_line(k.text))))
            return Verdict::Running;
    }
    return unread == 0 ? Verdict::NotRunning : Verdict::Open;
}

// Reads the next sample page into the statistics.
void read_next_sample_page(const PdfDocument& doc, RunningTextScanState& st) {
    const uint64_t p = st.pages[st.scanned];
    auto keys = page_keys(doc, p);
    if (keys) {
        for (auto& [key, text] : keys->keys) {
            auto [it, fresh] = st.keys.try_emplace(key);
            RunningTextKeyStats& k = it->second;
            if (fresh) {
                k.first_page = p;
                k.text = std::move(text);
            } else if (!k.varied && text != k.text) {
                k.varied = true;
            }
            if (keys->has_body) ++k.body_pages;
        }
    }
    ++st.scanned;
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
            if (auto keys = page_keys(doc, p))
                for (auto& [k, text] : keys->keys) found.push_back(std::move(k));
            it = st.unsampled_keys.emplace(p, std::move(found)).first;
        }
        if (std::find(it->second.begin(), it->second.end(), key) != it->second.end()) return p;
    }
    return first_sampled;
}

} // namespace

RunningTextMap running_text_verdicts(const PdfDocument& doc, RunningTextScanState& st,
                                     const std::vector<std::string>& keys) {
    const auto open = [&](const std::string& key) {
        return !st.running.contains(key) && !st.not_running.contains(key) &&
               verdict_of(st, key) == Verdict::Open;
    };
    while (st.scanned < st.pages.size() && std::any_of(keys.begin(), keys.end(), open))
        read_next_sample_page(doc, st);

    RunningTextMap out;
    for (const std::string& key : keys) {
        if (st.not_running.contains(key)) continue;
        auto it = st.running.find(key);
        if (it == st.running.end()) {
            if (verdict_of(st, key) != Verdict::Running) {
                st.not_running.insert(key);
                continue;
            }
            const uint64_t first = first_page_of(doc, st, key, st.keys.at(key).first_page);
            it = st.running.emplace(key, first).first;
        }
        out.insert(*it);
    }
    return out;
}

Result<RunningTextMap> scan_running_texts(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    RunningTextScanState st(*count);
    while (st.scanned < st.pages.size()) read_next_sample_page(doc, st);
    std::vector<std::string> keys;
    keys.reserve(st.keys.size());
    for (const auto& [key, stats] : st.keys) keys.push_back(key);
    return running_text_verdicts(doc, st, keys);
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
        std::shared_ptr<RunningTextScan> scan;
        {
            auto kept = doc.page_caches.running_texts.lock();
            if (!*kept) {
                auto count = doc.page_count();
                if (!count) return fail(std::move(count.error()));
                *kept = std::make_shared<RunningTextScan>(*count);
            }
            scan = *kept;
        }
        if (!asked.empty()) {
            // A scan that a failure left half-updated is not trusted: the page then gets its
            // verdicts from a scan of its own.
            if (auto st = scan->state.lock_if_healthy()) {
                running = running_text_verdicts(doc, **st, asked);
            } else {
                RunningTextScanState own(scan->page_count);
                running = running_text_verdicts(doc, own, asked);
            }
        }
    }

    for (size_t i = 0; i < spans.size(); ++i) {
        TextSpan& s = spans[i];
        if (s.artifact_kind != ArtifactKind::None || bands->in_body(s)) continue;
        const std::string_view t = util::trim_unicode(s.text);
        if (t.empty()) continue;
        if (is_short_number(t)) {
            if (!is_page_number(t)) continue;
            const float fs = s.font_size > 6.0f ? s.font_size : 6.0f;
            const auto near = std::count_if(ys.begin(), ys.end(),
                                            [&](float y) { return std::fabs(y - s.y) < fs; });
            if (near < 2) s.artifact_kind = ArtifactKind::PageNumber;
            continue;
        }
        if (span_keys[i].empty()) continue;
        const auto it = running.find(span_keys[i]);
        if (it != running.end() && it->second != page_index) s.artifact_kind = ArtifactKind::Other;
    }
    return {};
}

} // namespace pdf_kiln
