#include "converters/reading_flow.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "converters/nan_bounds.hpp"
#include "converters/table_row_bands.hpp"
#include "document/conversion_options.hpp"
#include "extractors/script_classes.hpp"
#include "fonts/scalar.hpp"
#include "layout/plain_text_order.hpp"
#include "layout/table_cover.hpp"
#include "pipeline/ordered_span.hpp"
#include "text/line_assembly.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;

namespace {

// A tagged page reads in structure order only when the ordering found most of the spans again
// among its own; otherwise the geometric order serves.
constexpr double kMinStructureMatch = 0.9;

using SpanKey = std::tuple<uint32_t, uint32_t, uint64_t, std::string_view>;

SpanKey key_of(const TextSpan& s) {
    return {std::bit_cast<uint32_t>(s.x), std::bit_cast<uint32_t>(s.y), s.sequence, s.text};
}

// The structure order the engine gives the page's laid-out spans, applied to their copies;
// false (and the spans untouched) when the page has none or it does not cover the copies.
bool order_by_structure(const PdfDocument& doc, uint32_t page, std::vector<TextSpan>& spans) {
    const pipeline::ReadingOrderContext context = doc.reading_order_context(page);
    if (!context.mcid_order || context.mcid_order->empty()) return false;
    auto ordered = doc.shared_ordered_page_spans(page);
    if (!ordered || !*ordered) return false;
    std::multimap<SpanKey, size_t> rank;
    for (size_t k = 0; k < (*ordered)->size(); ++k) rank.emplace(key_of((**ordered)[k].span), k);
    std::vector<std::pair<size_t, size_t>> order; // (rank, position); unmatched spans go last
    order.reserve(spans.size());
    size_t matched = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto it = rank.find(key_of(spans[i]));
        if (it == rank.end()) {
            order.emplace_back(SIZE_MAX, i);
            continue;
        }
        order.emplace_back(it->second, i);
        rank.erase(it);
        ++matched;
    }
    if (double(matched) < kMinStructureMatch * double(spans.size())) return false;
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    for (const auto& [r, i] : order) out.push_back(std::move(spans[i]));
    spans = std::move(out);
    return true;
}

float centre(const TextSpan& s) {
    return s.y + s.height / 2;
}

bool east_asian(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x30FF) ||
           (c >= 0x3130 && c <= 0x318F) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool hangul(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF);
}

bool latin_word_char(char32_t c) {
    return (c >= '0' && c <= '9') ||
           (!east_asian(c) && util::icu().u_isUAlphabetic(static_cast<UChar32>(c)));
}

// A Latin word or a number after a Korean word: Korean spaces its words as Latin text does, so
// the page's plain text decides there too. The other way round the seam is left to the gap:
// a Korean particle follows its Latin word or number closely in another face, where plain text
// would part the two.
bool korean_then_latin(char32_t last, char32_t first) {
    return hangul(last) && latin_word_char(first);
}

// The top of a table, where plain text prints it: before the first span read whose top it
// reaches. A table whose top is not a number goes after all spans.
float table_top(const structure::ExtractedTable& t) {
    return t.bbox->y + t.bbox->height;
}

bool inside_table(const TextSpan& s, const structure::TableRect& r) {
    const float cx = s.x + s.width / 2, cy = s.y + s.height / 2;
    return r.x - 1 <= cx && cx <= r.x + r.width + 1 && r.y - 1 <= cy && cy <= r.y + r.height + 1;
}

// The geometric order of plain text, tables included: the spans a detected table takes out of
// the running text are read row after row where plain text prints the table, and the rest in
// the order of the page's prose. Read with the prose, a table's columns would come one after
// the other, as blocks of their own.
TableSpans order_with_tables(const PdfDocument& doc, uint64_t page, std::vector<TextSpan>& spans) {
    const std::vector<structure::ExtractedTable> tables =
        doc.extract_tables(page, spans, ConversionOptions{}, false);
    if (tables.empty()) {
        layout::order_plain_text_spans(spans, {});
        return {};
    }
    std::vector<const structure::ExtractedTable*> boxed;
    for (const structure::ExtractedTable& t : tables)
        if (t.bbox) boxed.push_back(&t);
    std::stable_sort(boxed.begin(), boxed.end(), [](const auto* a, const auto* b) {
        if (std::isnan(table_top(*a))) return false;
        return std::isnan(table_top(*b)) || table_top(*a) > table_top(*b);
    });
    // Each taken span goes with the first table whose box holds its centre; one that none holds
    // stays in the prose, so that no text is lost.
    const std::vector<bool> taken = layout::spans_taken_by_tables(spans, tables);
    std::vector<std::vector<TextSpan>> rows_of(boxed.size());
    std::vector<TextSpan> prose;
    prose.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        size_t k = 0;
        if (taken[i])
            while (k < boxed.size() && !inside_table(spans[i], *boxed[k]->bbox)) ++k;
        if (taken[i] && k < boxed.size())
            rows_of[k].push_back(std::move(spans[i]));
        else
            prose.push_back(std::move(spans[i]));
    }
    for (std::vector<TextSpan>& cells : rows_of) order_table_cells(cells);
    layout::order_plain_text_spans(prose, tables);
    spans.clear();
    std::vector<std::pair<uint64_t, uint64_t>> in_tables; // sequence, row
    size_t next = 0;
    uint64_t first_row = 0; // the number of the table's first row
    const auto put_table = [&] {
        const std::vector<RowBand> bands = row_bands(*boxed[next]);
        const RowBandIndex rows(bands);
        uint64_t own = first_row + bands.size(); // the numbers of spans in no row's band
        for (TextSpan& s : rows_of[next]) {
            const std::optional<uint64_t> row = rows.row_at(centre(s));
            in_tables.emplace_back(s.sequence, row ? first_row + *row : own++);
            spans.push_back(std::move(s));
        }
        first_row = own;
        ++next;
    };
    for (TextSpan& s : prose) {
        while (next < boxed.size() && table_top(*boxed[next]) >= s.y + s.height) put_table();
        spans.push_back(std::move(s));
    }
    while (next < boxed.size()) put_table();
    std::sort(in_tables.begin(), in_tables.end());
    TableSpans out;
    out.sequences.reserve(in_tables.size());
    out.rows.reserve(in_tables.size());
    for (const auto& [sequence, row] : in_tables) {
        out.sequences.push_back(sequence);
        out.rows.push_back(row);
    }
    return out;
}

} // namespace

void order_table_cells(std::vector<TextSpan>& cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const TextSpan& a, const TextSpan& b) {
        const float ca = centre(a), cb = centre(b);
        if (std::isnan(ca) || std::isnan(cb)) return std::isnan(ca) && !std::isnan(cb);
        return ca > cb;
    });
    int64_t balance = 0;
    for (const TextSpan& s : cells) {
        const LetterCount c = count_letters(s.text);
        balance += int64_t(c.right_to_left) - int64_t(c.other);
    }
    const bool right_to_left = balance > 0;
    // The spans of one line of the table, whatever order the page drew them in, from the side
    // the table reads from: a line's spans stay within this of its first span's centre.
    for (size_t i = 0; i < cells.size();) {
        const float top = centre(cells[i]);
        size_t j = i + 1;
        while (j < cells.size() &&
               top - centre(cells[j]) <
                   0.8f * nan_max(nan_max(cells[i].font_size, cells[j].font_size), 1.0f))
            ++j;
        std::stable_sort(cells.begin() + std::ptrdiff_t(i), cells.begin() + std::ptrdiff_t(j),
                         [right_to_left](const TextSpan& a, const TextSpan& b) {
                             if (std::isnan(a.x) || std::isnan(b.x))
                                 return !std::isnan(a.x) && std::isnan(b.x);
                             return right_to_left ? a.x > b.x : a.x < b.x;
                         });
        i = j;
    }
}

void order_spans_for_reading(const PdfDocument& doc, uint64_t page, std::vector<TextSpan>& spans) {
    if (spans.size() < 2) return;
    if (page <= UINT32_MAX && order_by_structure(doc, uint32_t(page), spans)) return;
    layout::order_plain_text_spans(spans, {});
}

TableSpans order_spans_and_tables_for_reading(const PdfDocument& doc, uint64_t page,
                                              std::vector<TextSpan>& spans) {
    if (spans.size() < 2) return {};
    if (page <= UINT32_MAX && order_by_structure(doc, uint32_t(page), spans)) return {};
    return order_with_tables(doc, page, spans);
}

std::vector<size_t> reading_flow_starts(std::span<const TextSpan> spans) {
    std::vector<size_t> starts;
    if (spans.empty()) return starts;
    starts.push_back(0);
    for (size_t i = 1; i < spans.size(); ++i) {
        const TextSpan &previous = spans[i - 1], &s = spans[i];
        // A line's own spans, sub- and superscripts among them, stay within this of each other.
        const float line = 0.8f * nan_max(nan_max(previous.font_size, s.font_size), 1.0f);
        if (centre(s) - centre(previous) >= line) starts.push_back(i);
    }
    return starts;
}

bool plain_text_parts(const TextSpan& left, const TextSpan& right, char last,
                      bool left_starts_line) {
    const auto l = fonts::last_scalar(left.text);
    const auto f = fonts::first_scalar(right.text);
    if (!l || !f) return false;
    if ((east_asian(*l) || east_asian(*f)) && !korean_then_latin(*l, *f)) return false;
    const bool leftward = left.x - (right.x + right.width) > right.x - (left.x + left.width);
    if (!leftward) return !text::plain_text_separator(last, left, right, left_starts_line).empty();
    TextSpan a = left, b = right;
    a.x = -(left.x + left.width);
    b.x = -(right.x + right.width);
    return !text::plain_text_separator(last, a, b, false).empty();
}

LetterCount count_letters(std::string_view text) {
    LetterCount out;
    size_t at = 0;
    while (at < text.size()) {
        const char32_t c = util::next_code_point(text, at);
        if (!util::icu().u_isUAlphabetic(static_cast<UChar32>(c))) continue;
        // Every letter of the Arabic and Hebrew blocks: Persian, Kurdish and Urdu letters (ی,
        // ک, ە...) lie outside the basic Arabic alphabet, and a line of them is still read from
        // the right.
        const bool rtl = extractors::is_rtl_block_char(c) || (c >= 0xFB1D && c <= 0xFB4F);
        ++(rtl ? out.right_to_left : out.other);
    }
    return out;
}

} // namespace pdf_kiln::converters
