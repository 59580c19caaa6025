#include "extractors/rtl_pieces.hpp"

#include <algorithm>
#include <vector>

#include "extractors/script_classes.hpp"
#include "fonts/scalar.hpp"
#include "text/bidi.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::extractors {

namespace {

enum class Kind : uint8_t { Space, Right, Left, Neutral };

struct Piece {
    std::string_view text;
    Kind kind;
};

struct Letters {
    size_t right = 0, left = 0;
};

Kind classify(std::string_view text, Letters& letters) {
    bool right = false, left = false, blank = true;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (util::is_unicode_whitespace(c)) continue;
        blank = false;
        if (text::is_rtl_char(c)) {
            right = true;
            ++letters.right;
        } else if (is_alphabetic_char(c)) {
            left = true;
            ++letters.left;
        }
    }
    if (blank) return Kind::Space;
    // A piece holding right-to-left letters was turned round as a whole by the extractor.
    if (right) return Kind::Right;
    return left ? Kind::Left : Kind::Neutral;
}

// The end (exclusive) of the run that starts at `i` with a piece of kind `keep`: it reaches the
// last piece of that kind before a piece of `stop` kind; pieces of other kinds in between belong
// to it.
size_t run_end(const std::vector<Piece>& pieces, size_t i, Kind keep, Kind stop) {
    size_t end = i + 1;
    for (size_t j = i + 1; j < pieces.size() && pieces[j].kind != stop; ++j)
        if (pieces[j].kind == keep) end = j + 1;
    return end;
}

} // namespace

std::vector<size_t> logical_piece_order(std::span<const std::string_view> texts,
                                        bool* right_line_out) {
    std::vector<Piece> pieces;
    pieces.reserve(texts.size());
    Letters letters;
    for (const std::string_view t : texts) pieces.push_back({t, classify(t, letters)});
    const auto words = std::count_if(pieces.begin(), pieces.end(),
                                     [](const Piece& p) { return p.kind != Kind::Space; });
    const bool any_right = std::any_of(pieces.begin(), pieces.end(),
                                       [](const Piece& p) { return p.kind == Kind::Right; });
    const bool right_line = letters.right > letters.left;
    if (right_line_out) *right_line_out = right_line;
    // A lone word of a right-to-left line still changes sides with the blank drawn beside it:
    // the gap drawn right of the word comes before it in reading order.
    if (!any_right || (words < 2 && !right_line)) return {};

    // In a right-to-left line the left-to-right runs keep their inner order while everything is
    // turned round; in a left-to-right line only the right-to-left runs are turned round.
    const Kind run_kind = right_line ? Kind::Left : Kind::Right;
    const Kind other = right_line ? Kind::Right : Kind::Left;
    std::vector<std::pair<size_t, size_t>> segments; // ranges of pieces that stay together
    for (size_t i = 0; i < pieces.size();) {
        const size_t end = pieces[i].kind == run_kind ? run_end(pieces, i, run_kind, other) : i + 1;
        segments.emplace_back(i, end);
        i = end;
    }
    std::vector<size_t> order;
    order.reserve(pieces.size());
    const auto emit = [&](size_t from, size_t to, bool reversed) {
        if (reversed)
            for (size_t k = to; k-- > from;) order.push_back(k);
        else
            for (size_t k = from; k < to; ++k) order.push_back(k);
    };
    if (right_line) {
        for (auto it = segments.rbegin(); it != segments.rend(); ++it)
            emit(it->first, it->second, false);
    } else {
        for (const auto& [from, to] : segments) emit(from, to, pieces[from].kind == Kind::Right);
    }
    bool unchanged = true;
    for (size_t k = 0; k < order.size() && unchanged; ++k) unchanged = order[k] == k;
    if (unchanged) return {};
    return order;
}

std::optional<std::string> logical_order_of_pieces(std::string_view text,
                                                   std::span<const size_t> piece_starts) {
    if (piece_starts.size() < 2) return std::nullopt;
    // Only right-to-left letters move pieces: a line without any (most lines, and every plain
    // ASCII one) keeps its order, which is settled without cutting it into pieces.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        !text::has_rtl_char(text))
        return std::nullopt;
    // Leading and trailing white space become pieces of their own, so that a space stays between
    // the words it separated once the words move.
    std::vector<std::string_view> pieces;
    pieces.reserve(piece_starts.size() + 4);
    for (size_t k = 0; k < piece_starts.size(); ++k) {
        const size_t from = std::min(piece_starts[k], text.size());
        const size_t to =
            k + 1 < piece_starts.size() ? std::min(piece_starts[k + 1], text.size()) : text.size();
        if (from >= to) continue;
        const std::string_view piece = text.substr(from, to - from);
        const std::string_view core = util::trim_unicode(piece);
        if (core.empty()) {
            pieces.push_back(piece);
            continue;
        }
        const size_t lead = size_t(core.data() - piece.data());
        if (lead > 0) pieces.push_back(piece.substr(0, lead));
        pieces.push_back(core);
        if (lead + core.size() < piece.size()) pieces.push_back(piece.substr(lead + core.size()));
    }
    const std::vector<size_t> order = logical_piece_order(pieces);
    if (order.empty()) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (const size_t k : order) out += pieces[k];
    return out;
}

std::string logical_order_of_visual_text(std::string_view text) {
    bool left_letters = false;
    for (size_t pos = 0; pos < text.size() && !left_letters;) {
        const char32_t c = fonts::next_scalar(text, pos);
        left_letters = !text::is_rtl_char(c) && is_alphabetic_char(c);
    }
    if (!left_letters) return text::reverse_visual_rtl_text(text);

    // Words and the white space between them, in drawing order; each right-to-left word turned
    // round on its own, then the words put in reading order.
    std::vector<std::string> words;
    for (size_t pos = 0; pos < text.size();) {
        size_t next = pos;
        const bool blank = util::is_unicode_whitespace(fonts::next_scalar(text, next));
        size_t end = next;
        while (end < text.size()) {
            size_t after = end;
            if (util::is_unicode_whitespace(fonts::next_scalar(text, after)) != blank) break;
            end = after;
        }
        std::string word(text.substr(pos, end - pos));
        Letters letters;
        if (classify(word, letters) == Kind::Right) word = text::reverse_visual_rtl_text(word);
        words.push_back(std::move(word));
        pos = end;
    }
    std::vector<std::string_view> views(words.begin(), words.end());
    const std::vector<size_t> order = logical_piece_order(views);
    std::string out;
    out.reserve(text.size());
    if (order.empty())
        for (const std::string& w : words) out += w;
    else
        for (const size_t k : order) out += words[k];
    return out;
}

} // namespace pdf_kiln::extractors
