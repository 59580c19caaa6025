#include "extractors/span_colors.hpp"

#include <algorithm>
#include <cstdint>

#include "text/bidi.hpp"

namespace pdf_kiln::extractors {

namespace {

using Rgb = std::array<float, 3>;

bool changes_fit(const TextSpan& span) {
    return !span.color_changes.empty() && span.color_changes.text_size() == span.text.size();
}

bool only_white_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    });
}

void push_change(TextSpan& span, size_t at, const Rgb& rgb) {
    const Rgb& current =
        span.color_changes.empty() ? span.fill_color : span.color_changes.list().back().rgb;
    if (rgb == current) return;
    std::vector<ColorChange>& changes = span.color_changes.list();
    if (!changes.empty() && changes.back().at == at) {
        changes.back().rgb = rgb;
        if (changes.size() == 1 ? rgb == span.fill_color : rgb == changes.end()[-2].rgb)
            changes.pop_back();
        return;
    }
    changes.push_back({uint32_t(at), rgb});
}

} // namespace

void note_joined_colors(TextSpan& span, size_t at, const TextSpan& piece) {
    // Changes noted on text since rewritten no longer place anything.
    if (!span.color_changes.empty() && span.color_changes.text_size() > at)
        span.color_changes.clear();
    if (at > UINT32_MAX || span.text.size() > UINT32_MAX) {
        span.color_changes.clear();
        return;
    }
    const std::string_view piece_text(piece.text);
    if (at == 0 && span.color_changes.empty()) {
        // Nothing before the piece: the span is in its colour.
        span.fill_color = piece.fill_color;
        if (changes_fit(piece))
            span.color_changes = piece.color_changes;
        else
            span.color_changes.clear();
    } else if (!only_white_space(piece_text)) {
        push_change(span, at, piece.fill_color);
        if (changes_fit(piece))
            for (const ColorChange& c : piece.color_changes.list())
                push_change(span, at + c.at, c.rgb);
    }
    span.color_changes.set_text_size(uint32_t(span.text.size()));
}

void cut_span_text(TextSpan& span, size_t size) {
    if (size >= span.text.size()) return;
    const bool fit = changes_fit(span);
    span.text.resize(size);
    if (!fit) {
        span.color_changes.clear();
        return;
    }
    std::vector<ColorChange>& changes = span.color_changes.list();
    while (!changes.empty() && changes.back().at >= size) changes.pop_back();
    span.color_changes.set_text_size(uint32_t(size));
}

std::vector<ColorPart> color_parts(const TextSpan& span, std::string_view text) {
    std::vector<ColorPart> parts;
    const auto whole = [&] {
        parts.assign(1, ColorPart{0, text.size(), span.fill_color});
        return parts;
    };
    if (!changes_fit(span)) return whole();
    // Past the last change the text may differ (a hyphen taken out, a space added); before it,
    // it must be the very text the changes were noted on.
    const size_t last = span.color_changes.list().back().at;
    if (last >= text.size() || text.substr(0, last) != std::string_view(span.text).substr(0, last))
        return whole();
    // Text turned to logical order no longer has its pieces where they were joined.
    if (text::has_rtl_char(text)) return whole();
    size_t begin = 0;
    Rgb rgb = span.fill_color;
    for (const ColorChange& c : span.color_changes.list()) {
        // A change inside a UTF-8 sequence would cut a character in two.
        if (c.at <= begin || (static_cast<uint8_t>(text[c.at]) & 0xC0) == 0x80) return whole();
        parts.push_back({begin, c.at, rgb});
        begin = c.at;
        rgb = c.rgb;
    }
    parts.push_back({begin, text.size(), rgb});
    return parts;
}

} // namespace pdf_kiln::extractors
