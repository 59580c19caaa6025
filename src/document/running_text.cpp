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
        size_t chars = 0;
        util::for_each_code_point(key, [&](char32_t) { ++chars; });
        if (chars < 2 || !seen.insert(key).second) continue;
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

Result<RunningTextMap> scan_running_texts(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    const uint64_t n = *count;
    RunningTextMap result;
    if (n < 2) return result;

    const std::vector<uint64_t> pages = running_text_scan_pages(n);
    std::unordered_map<std::string, uint64_t> first_page;
    std::unordered_map<std::string, std::set<std::string>> variants;
    std::unordered_map<std::string, uint64_t> body_pages;
    for (const uint64_t p : pages) {
        auto keys = page_keys(doc, p);
        if (!keys) continue;
        for (auto& [key, text] : keys->keys) {
            first_page.try_emplace(key, p);
            variants[key].insert(std::move(text));
            if (keys->has_body) ++body_pages[key];
        }
    }

    const uint64_t scanned = pages.size();
    const uint64_t half = share_of(scanned, 0.5f), sixty = share_of(scanned, 0.6f);
    for (const auto& [key, c] : body_pages) {
        const auto v = variants.find(key);
        const size_t kinds = v == variants.end() ? 0 : v->second.size();
        const bool running = (kinds >= 2 && c >= half) || (kinds < 2 && c >= sixty && kinds == 1 &&
                                                           is_citation_line(*v->second.begin()));
        if (!running) continue;
        const auto a = first_page.find(key);
        result.emplace(key, a == first_page.end() ? 0 : a->second);
    }

    // A sample may have missed the page a running text starts on: read the pages before its
    // first sampled one, within a budget.
    if (scanned < n && !result.empty()) {
        uint64_t budget = kRunningTextFirstPageBudget;
        uint64_t limit = 0;
        for (const auto& [key, p] : result) limit = std::max(limit, p);
        size_t next_sampled = 0;
        for (uint64_t p = 0; p < limit && budget > 0; ++p) {
            while (next_sampled < pages.size() && pages[next_sampled] < p) ++next_sampled;
            if (next_sampled < pages.size() && pages[next_sampled] == p) continue;
            --budget;
            auto keys = page_keys(doc, p);
            if (!keys) continue;
            for (const auto& [key, text] : keys->keys)
                if (const auto it = result.find(key); it != result.end() && it->second > p)
                    it->second = p;
        }
    }
    return result;
}

Status mark_running_text_artifacts(const PdfDocument& doc, uint64_t page_index,
                                   std::vector<TextSpan>& spans) {
    const auto bands = bands_of(doc, page_index);
    if (!bands) return {};
    std::vector<float> ys;
    for (const TextSpan& s : spans)
        if (!util::trim_unicode(s.text).empty()) ys.push_back(s.y);

    // The document's statistics are wanted only for a band line that is not a page number:
    // a page without one never starts the scan.
    const auto wants_map = [&](const TextSpan& s) {
        if (s.artifact_kind != ArtifactKind::None || bands->in_body(s)) return false;
        const std::string_view t = util::trim_unicode(s.text);
        return !t.empty() && !is_short_number(t);
    };
    std::shared_ptr<const RunningTextMap> running;
    const bool wanted = std::any_of(spans.begin(), spans.end(), wants_map);
    if (wanted) running = *doc.page_caches.running_texts.lock();
    if (wanted && !running) {
        // Computed outside the lock: two pages that both find it missing both scan, and the
        // later store replaces the earlier with an equal map.
        auto scanned = scan_running_texts(doc);
        if (!scanned) return fail(std::move(scanned.error()));
        running = std::make_shared<const RunningTextMap>(std::move(*scanned));
        *doc.page_caches.running_texts.lock() = running;
    }

    for (TextSpan& s : spans) {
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
        if (!running || running->empty()) continue;
        const auto it = running->find(normalize_running_text(t));
        if (it != running->end() && it->second != page_index) s.artifact_kind = ArtifactKind::Other;
    }
    return {};
}

} // namespace pdf_kiln
