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

// Splits a piece's leading and trailing white space off as pieces of their own, so that a space
// stays between the words it separated once the words move.
void add_piece(std::string_view text, std::vector<Piece>& out, Letters& letters) {
    if (text.empty()) return;
    const std::string_view core = util::trim_unicode(text);
    if (core.empty()) {
        out.push_back({text, Kind::Space});
        return;
    }
    const size_t lead = size_t(core.data() - text.data());
    if (lead > 0) out.push_back({text.substr(0, lead), Kind::Space});
    out.push_back({core, classify(core, letters)});
    const size_t tail = lead + core.size();
    if (tail < text.size()) out.push_back({text.substr(tail), Kind::Space});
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

std::optional<std::string> logical_order_of_pieces(std::string_view text,
                                                   std::span<const size_t> piece_starts) {
    if (piece_starts.size() < 2) return std::nullopt;
    // Most lines are plain ASCII: nothing to look at.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    std::vector<Piece> pieces;
    pieces.reserve(piece_starts.size() + 4);
    Letters letters;
    for (size_t k = 0; k < piece_starts.size(); ++k) {
        const size_t from = std::min(piece_starts[k], text.size());
        const size_t to =
            k + 1 < piece_starts.size() ? std::min(piece_starts[k + 1], text.size()) : text.size();
        if (from < to) add_piece(text.substr(from, to - from), pieces, letters);
    }
    const auto words = std::count_if(pieces.begin(), pieces.end(),
                                     [](const Piece& p) { return p.kind != Kind::Space; });
    const bool any_right = std::any_of(pieces.begin(), pieces.end(),
                                       [](const Piece& p) { return p.kind == Kind::Right; });
    if (words < 2 || !any_right) return std::nullopt;

    // Segments of the drawing order, each a range of pieces that stays together.
    std::vector<std::pair<size_t, size_t>> segments;
    const bool right_line = letters.right > letters.left;
    // In a right-to-left line the left-to-right runs keep their inner order while everything is
    // turned round; in a left-to-right line only the right-to-left runs are turned round.
    const Kind run_kind = right_line ? Kind::Left : Kind::Right;
    const Kind other = right_line ? Kind::Right : Kind::Left;
    for (size_t i = 0; i < pieces.size();) {
        const size_t end = pieces[i].kind == run_kind ? run_end(pieces, i, run_kind, other) : i + 1;
        segments.emplace_back(i, end);
        i = end;
    }

    std::string out;
    out.reserve(text.size());
    const auto emit = [&](size_t from, size_t to, bool reversed) {
        if (reversed)
            for (size_t k = to; k-- > from;) out += pieces[k].text;
        else
            for (size_t k = from; k < to; ++k) out += pieces[k].text;
    };
    if (right_line) {
        for (auto it = segments.rbegin(); it != segments.rend(); ++it)
            emit(it->first, it->second, false);
    } else {
        for (const auto& [from, to] : segments) emit(from, to, pieces[from].kind == Kind::Right);
    }
    if (out == text) return std::nullopt;
    return out;
}

} // namespace pdf_kiln::extractors
