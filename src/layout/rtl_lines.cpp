#include "layout/rtl_lines.hpp"

#include <algorithm>
#include <cmath>

#include "extractors/rtl_pieces.hpp"
#include "extractors/script_classes.hpp"
#include "fonts/unicode_support.hpp"
#include "layout/rtl_chars.hpp"
#include "layout/span_metrics.hpp"
#include "text/bidi.hpp"
#include "text/lead_bytes.hpp"
#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

constexpr std::string_view kWordBoundaryUtf8 = "\xEF\xA3\xBF";

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    util::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

std::string encode(const std::vector<char32_t>& chars) {
    std::string out;
    out.reserve(chars.size() * 2);
    for (char32_t c : chars) util::append_utf8(out, c);
    return out;
}

bool has_rtl_letter(std::string_view text) {
    // Hebrew, the first of these scripts, starts at U+0590, whose lead byte is 0xD6.
    if (!text::has_byte_from(text, 0xD6)) return false;
    size_t pos = 0;
    while (pos < text.size())
        if (text::is_rtl_char(util::next_code_point(text, pos))) return true;
    return false;
}

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return rtl::is_ascii_letter(static_cast<unsigned char>(c)); });
}

size_t rtl_letter_count(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t c) { n += text::is_rtl_char(c) ? 1 : 0; });
    return n;
}

void replace_word_boundaries(std::string& text) {
    if (text.find(kWordBoundaryUtf8) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (std::string_view(text).substr(at, kWordBoundaryUtf8.size()) == kWordBoundaryUtf8) {
            out.push_back(' ');
            at += kWordBoundaryUtf8.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    text = std::move(out);
}

std::string reversed_chars(std::string_view text) {
    std::vector<char32_t> cs = decode(text);
    std::reverse(cs.begin(), cs.end());
    return encode(cs);
}

// The text of a right-to-left span as it is written out. The extractor has already put the
// characters of every right-to-left span into logical order (and the line rebuild writes its
// lines that way too), so turning the text round again here would undo it; what is left is to
// turn word-boundary marks into spaces. The spaces inside a span are word breaks the extractor
// found from the drawing itself (a space glyph or a gap), so they are kept: judged by letter
// counts alone, every ordinary sentence of Arabic words would lose its spaces.
std::string rtl_logical(std::string_view text) {
    std::string out(text);
    replace_word_boundaries(out);
    return out;
}

// The new text of one span of a right-to-left line, or nothing when it stays. Punctuation has
// no direction of its own, so the extractor left a punctuation-only span in drawing order.
std::optional<std::string> rtl_line_span_text(std::string_view text) {
    if (rtl_letter_count(text) >= 2) {
        std::string out = rtl_logical(text);
        if (out == text) return std::nullopt;
        return out;
    }
    if (is_punctuation_only(text)) return reversed_chars(text);
    return std::nullopt;
}

// One run of digits, with white space and number punctuation around it and at least one such
// punctuation character: a number that a right-to-left page drew backwards ("5.", "-12").
bool is_lone_punctuated_number(std::string_view text) {
    size_t runs = 0, punctuation = 0;
    bool in_digits = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_code_point(text, pos);
        if (rtl::is_digit(c)) {
            if (!in_digits) ++runs;
            in_digits = true;
            continue;
        }
        in_digits = false;
        if (rtl::is_number_punctuation(c))
            ++punctuation;
        else if (!util::is_unicode_whitespace(c))
            return false;
    }
    return runs == 1 && punctuation > 0;
}

// The baselines of two spans lie close enough, for the larger size, to share a line.
bool same_rtl_line(const TextSpan& first, const TextSpan& s) {
    if (!std::isfinite(s.y)) return false;
    const float size = std::fmax(std::fmax(first.font_size, s.font_size), 1.0f);
    return std::fabs(s.y - first.y) <= 0.5f * size;
}

// Right-to-left letters outnumber the other letters of spans [begin, end): the line reads from
// the right. The same test puts the lines of plain text in order.
template <class Text> bool reads_from_right(size_t begin, size_t end, Text&& text_of) {
    size_t right = 0, other = 0;
    for (size_t k = begin; k < end; ++k)
        util::for_each_code_point(text_of(k), [&](char32_t c) {
            if (text::is_rtl_char(c))
                ++right;
            else if (extractors::is_alphabetic_char(c))
                ++other;
        });
    return right > other;
}

// Spans [begin, end) of one line that reads from the right, put in reading order: sorted as
// drawn, left to right, then read from the right, a left-to-right run inside the line (a Latin
// name, a number) keeping its own order. `base` gives a span's own TextSpan.
template <class Span, class Base>
void order_right_line(std::vector<Span>& spans, size_t begin, size_t end, std::vector<Span>& visual,
                      Base&& base) {
    const auto first = spans.begin() + std::ptrdiff_t(begin);
    visual.assign(std::make_move_iterator(first),
                  std::make_move_iterator(spans.begin() + std::ptrdiff_t(end)));
    std::stable_sort(visual.begin(), visual.end(), [&](const Span& a, const Span& b) {
        return detail::less_nan_last(base(a).x, base(b).x);
    });
    std::vector<std::string_view> texts;
    texts.reserve(visual.size());
    for (const Span& s : visual) texts.push_back(base(s).text);
    std::vector<size_t> order = extractors::logical_piece_order(texts);
    if (order.empty())
        for (size_t k = 0; k < visual.size(); ++k) order.push_back(k);
    // The texts are views into `visual`: take the spans out only after the order is known.
    for (size_t k = 0; k < order.size(); ++k) spans[begin + k] = std::move(visual[order[k]]);
}

void reorder_line(std::vector<OrderedSpan>& spans, size_t begin, size_t end,
                  std::vector<OrderedSpan>& visual) {
    bool any_rtl = false, any_ascii = false;
    for (size_t i = begin; i < end; ++i) {
        any_ascii = any_ascii || has_ascii_letter(spans[i].span.text);
        any_rtl = any_rtl || has_rtl_letter(spans[i].span.text);
    }
    if (!any_rtl) return;
    const float baseline = spans[begin].span.y;
    if (any_ascii) {
        // A line mixing Latin words into right-to-left text is ordered as plain text orders it.
        if (!reads_from_right(begin, end,
                              [&](size_t k) -> std::string_view { return spans[k].span.text; }))
            return;
        order_right_line(spans, begin, end, visual,
                         [](const OrderedSpan& s) -> const TextSpan& { return s.span; });
    } else if (end - begin >= 2) {
        std::stable_sort(spans.begin() + std::ptrdiff_t(begin), spans.begin() + std::ptrdiff_t(end),
                         [](const OrderedSpan& a, const OrderedSpan& b) {
                             return detail::greater_nan_first(a.span.x, b.span.x);
                         });
    }
    for (size_t i = begin; i < end; ++i) {
        TextSpan& s = spans[i].span;
        s.y = baseline;
        if (std::optional<std::string> t = rtl_line_span_text(s.text)) s.text = std::move(*t);
    }
}

} // namespace

std::vector<size_t> arabic_inner_space_positions(const std::vector<char32_t>& chars) {
    std::vector<size_t> out;
    // The nearest character before the current index that is not a combining mark.
    std::optional<char32_t> before;
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U' ' && i >= 1 && before && rtl::is_arabic_letter(*before)) {
            size_t j = i + 1;
            while (j < chars.size() && rtl::is_combining_mark(chars[j])) ++j;
            if (j < chars.size() && rtl::is_arabic_letter(chars[j])) out.push_back(i);
        }
        if (!rtl::is_combining_mark(c)) before = c;
    }
    return out;
}

std::string join_split_arabic_words(std::string_view text) {
    if (text.find(' ') == std::string_view::npos) return std::string(text);
    const std::vector<char32_t> cs = decode(text);
    const std::vector<size_t> spaces = arabic_inner_space_positions(cs);
    if (spaces.empty()) return std::string(text);

    const size_t n = spaces.size();
    if (n == 1) {
        size_t h = spaces[0];
        while (h > 0 && rtl::is_combining_mark(cs[h - 1])) --h;
        // A candidate always has an Arabic letter before it, so h > 0 here.
        if (h > 0 && rtl::is_non_joining_letter(cs[h - 1])) return std::string(text);
    } else {
        const size_t letters = size_t(std::count_if(
            cs.begin(), cs.end(), [](char32_t c) { return rtl::is_arabic_letter(c); }));
        // Only when the breaks are few against the letters are they artefacts, not words.
        const size_t limit = std::max<size_t>(letters > 1 ? letters - 1 : 0, 1);
        if (!(2 * n < limit)) return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    size_t next = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        if (next < n && spaces[next] == i) {
            ++next;
            continue;
        }
        util::append_utf8(out, cs[i]);
    }
    return out;
}

bool is_cluster_mark(char32_t c) {
    return rtl::is_combining_mark(c) || fonts::is_nonspacing_or_enclosing_mark(c);
}

std::string reverse_rtl_clusters(std::string_view text) {
    const std::vector<char32_t> cs = decode(text);
    if (cs.empty()) return {};
    // Clusters as [begin, end) ranges: a base and the marks after it; marks at the very start
    // have no base and form a cluster of their own.
    std::vector<std::pair<size_t, size_t>> clusters;
    for (size_t i = 0; i < cs.size(); ++i) {
        if (i == 0 || !is_cluster_mark(cs[i]))
            clusters.emplace_back(i, i + 1);
        else
            clusters.back().second = i + 1;
    }
    // The levels the bidirectional algorithm gives the line as a right-to-left paragraph: a
    // left-to-right run (Latin, a number, "A4", a URL, with the neutrals between its letters)
    // sits at an even level and keeps its order when the rest is turned round. The word-boundary
    // mark is a private-use character, which counts as left-to-right; it stands for a space.
    std::u16string u;
    std::vector<int32_t> unit_of(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        unit_of[i] = int32_t(u.size());
        util::append_utf16(u, cs[i] == kWordBoundaryMark ? U' ' : cs[i]);
    }
    const util::Libicuuc& icu = util::icu();
    std::vector<UBiDiLevel> levels(clusters.size(), 1);
    UErrorCode status = U_ZERO_ERROR;
    if (UBiDi* bidi = icu.ubidi_open()) {
        icu.ubidi_setPara(bidi, u.data(), int32_t(u.size()), UBIDI_RTL, nullptr, &status);
        const UBiDiLevel* unit_levels =
            U_SUCCESS(status) ? icu.ubidi_getLevels(bidi, &status) : nullptr;
        if (unit_levels && U_SUCCESS(status))
            for (size_t k = 0; k < clusters.size(); ++k)
                levels[k] = unit_levels[unit_of[clusters[k].first]];
        icu.ubidi_close(bidi);
    }
    std::vector<int32_t> order(clusters.size());
    icu.ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
    std::string out;
    out.reserve(text.size());
    for (const int32_t k : order)
        for (size_t i = clusters[size_t(k)].first; i < clusters[size_t(k)].second; ++i)
            util::append_utf8(out, cs[i]);
    return out;
}

bool is_punctuation_only(std::string_view text) {
    size_t count = 0;
    bool punctuation = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_code_point(text, pos);
        ++count;
        if (rtl::is_sentence_punctuation(c))
            punctuation = true;
        else if (!util::is_unicode_whitespace(c))
            return false;
    }
    return count > 1 && punctuation;
}

void reorder_rtl_ordered_spans(std::vector<OrderedSpan>& spans) {
    if (std::none_of(spans.begin(), spans.end(),
                     [](const OrderedSpan& s) { return has_rtl_letter(s.span.text); }))
        return;

    size_t rtl_letters = 0, ascii_letters = 0;
    for (const OrderedSpan& s : spans) {
        rtl_letters += rtl_letter_count(s.span.text);
        ascii_letters += size_t(std::count_if(s.span.text.begin(), s.span.text.end(), [](char c) {
            return rtl::is_ascii_letter(static_cast<unsigned char>(c));
        }));
    }
    if (spans.size() > 1 && rtl_letters > 2 * std::max<size_t>(ascii_letters, 1))
        std::stable_sort(spans.begin(), spans.end(),
                         [](const OrderedSpan& a, const OrderedSpan& b) {
                             return detail::greater_nan_first(a.span.y, b.span.y);
                         });

    std::vector<OrderedSpan> visual;
    for (size_t begin = 0; begin < spans.size();) {
        size_t end = begin + 1;
        while (end < spans.size() && same_rtl_line(spans[begin].span, spans[end].span)) ++end;
        reorder_line(spans, begin, end, visual);
        begin = end;
    }

    for (size_t i = 0; i < spans.size(); ++i) {
        spans[i].order = i;
        replace_word_boundaries(spans[i].span.text);
    }
}

std::vector<uint32_t> order_rtl_text_lines(std::vector<TextSpan>& spans) {
    if (std::none_of(spans.begin(), spans.end(),
                     [](const TextSpan& s) { return has_rtl_letter(s.text); }))
        return {};
    std::vector<uint32_t> lines(spans.size(), 0);
    uint32_t line = 0;
    std::vector<TextSpan> visual;
    for (size_t begin = 0; begin < spans.size();) {
        size_t end = begin + 1;
        while (end < spans.size() && same_rtl_line(spans[begin], spans[end])) ++end;
        if (reads_from_right(begin, end,
                             [&](size_t k) -> std::string_view { return spans[k].text; })) {
            ++line;
            order_right_line(spans, begin, end, visual,
                             [](const TextSpan& s) -> const TextSpan& { return s; });
            for (size_t k = begin; k < end; ++k) lines[k] = line;
        }
        begin = end;
    }
    if (line == 0) return {};
    return lines;
}

std::optional<std::string> rtl_append_text(const TextSpan& span, bool rtl_page) {
    // The extractor already put spans it saw drawn leftward into logical order.
    if (span.rtl_run) return std::nullopt;
    const std::string_view text = span.text;
    if (!has_ascii_letter(text) && rtl_letter_count(text) >= 2) {
        std::string out = rtl_logical(text);
        if (out == text) return std::nullopt;
        return out;
    }
    // A line rebuilt from characters around a Latin word still carries its word-boundary marks.
    if (text.find(kWordBoundaryUtf8) != std::string_view::npos) return rtl_logical(text);
    if (!rtl_page) return std::nullopt;
    if (is_punctuation_only(text)) return reversed_chars(text);
    if (!is_lone_punctuated_number(text)) return std::nullopt;
    std::string reversed = text::reverse_visual_rtl_text(text);
    if (reversed == text) return std::nullopt;
    return reversed;
}

} // namespace pdf_kiln::layout
