/*
 * Turns the chosen spans into pieces, orders them by vertical centre and joins them in a single
 * pass. Each piece is measured against the first piece of its line to decide on a line feed, and
 * against the piece just before it to decide on a space.
 */
#include "structure/cell_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "structure/table_text.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;

constexpr float kLineReach = 2.0f;   // centres this close to a line's first piece join it
constexpr float kTouchRatio = 0.15f; // gaps up to this share of the font size are no space

// The pointer borrows from the caller's spans, so a piece must not outlive the call.
struct Piece {
    const TextSpan* span;
    float centre;
    std::string text;
};

char32_t first_char(std::string_view s) {
    size_t pos = 0;
    return util::next_code_point(s, pos);
}

char32_t last_char(std::string_view s) {
    // The string must not be empty, or the subtraction wraps around. The loop steps back over
    // UTF-8 continuation bytes: for C3 A9 it passes A9 and stops at C3.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return first_char(s.substr(start));
}

// A NaN size gives way to the other one; only two NaNs give NaN.
float larger_size(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return std::max(a, b);
}

bool needs_space(const TextSpan& prev, const TextSpan& cur) {
    if (!prev.text.empty() && prev.text.back() == ' ') return false;
    if (!cur.text.empty() && cur.text.front() == ' ') return false;
    const float gap = cur.x - (prev.x + prev.width);
    const float size = larger_size(prev.font_size, cur.font_size);
    // Sizes 10 and 12 give a limit of 1.8, so a gap of 1.5 adds no space and 2 may. Sizes below 1
    // or NaN count as 1. Overlapping pieces have a negative gap and get no space.
    if (gap <= kTouchRatio * std::max(1.0f, size != size ? 1.0f : size)) return false;
    // Must come before last_char, which needs at least one byte.
    if (prev.text.empty() || cur.text.empty()) return true;
    const char32_t p = last_char(prev.text), r = first_char(cur.text);
    if (is_table_cjk(p) && (is_table_cjk(r) || is_table_math_symbol(r))) return false;
    if (is_table_math_symbol(p) && is_table_cjk(r)) return false;
    return true;
}

} // namespace

bool is_table_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0x20000 && c <= 0x2A6DF);
}

bool is_table_math_symbol(char32_t c) {
    switch (c) {
    case 0x00B1:
    case 0x00B5:
    case 0x00D7:
    case 0x00F7:
    case 0x03BC:
    case 0x2248:
    case 0x2260:
    case 0x2264:
    case 0x2265:
    case 0xFF0B:
    case 0xFF0D: return true;
    default: return c >= 0xFF1A && c <= 0xFF1E;
    }
}

std::string cell_text_from_spans(std::span<const size_t> indices, std::span<const TextSpan> spans) {
    std::vector<Piece> pieces;
    pieces.reserve(indices.size());
    for (const size_t i : indices) {
        if (i >= spans.size()) continue;
        const TextSpan& s = spans[i];
        pieces.push_back({&s, s.y + s.height * 0.5f, cell_span_text(s)});
    }
    if (pieces.empty()) return {};
    if (pieces.size() == 1) return std::move(pieces.front().text);

    // No left-to-right sort inside a line: pieces keep their top-down order, so a raised piece
    // comes first.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.centre > b.centre; });
    std::string out = pieces.front().text;
    float reference = pieces.front().centre;
    for (size_t k = 1; k < pieces.size(); ++k) {
        const Piece& cur = pieces[k];
        // The reference stays at the line's first piece so that a line cannot drift downwards.
        // With centres 100, 98.5 and 97, the last is 3 from the reference and starts a new line,
        // though it is only 1.5 below its neighbour.
        if (std::fabs(reference - cur.centre) <= kLineReach) {
            if (needs_space(*pieces[k - 1].span, *cur.span)) out.push_back(' ');
        } else {
            out.push_back('\n');
            reference = cur.centre;
        }
        out += cur.text;
    }
    return out;
}

} // namespace pdf_kiln::structure
