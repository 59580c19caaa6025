#include "pipeline/converters/markdown_inline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/markdown_emphasis.hpp"
#include "pipeline/converters/markdown_headings.hpp"
#include "pipeline/converters/markdown_patterns.hpp"
#include "pipeline/converters/markdown_spans.hpp"
#include "text/char_classes.hpp"
#include "text/line_assembly.hpp"
#include "text/page_cleanup.hpp"
#include "text/span_spacing.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

constexpr std::string_view kBullet = "\u2022";

// One piece of a text being linked: plain text, or a link already written.
struct Piece {
    std::string text;
    bool link = false;
};

// Replaces every match of `pattern` in the plain pieces by a link made by `make`.
template <class Make>
std::vector<Piece> link_matches(std::vector<Piece> pieces, const re2::RE2& pattern, Make make) {
    std::vector<Piece> out;
    for (Piece& piece : pieces) {
        if (piece.link) {
            out.push_back(std::move(piece));
            continue;
        }
        re2::StringPiece rest(piece.text);
        re2::StringPiece match;
        size_t copied = 0;
        while (!rest.empty() && re2::RE2::FindAndConsume(&rest, pattern, &match)) {
            const size_t at = size_t(match.data() - piece.text.data());
            if (at > copied) out.push_back({piece.text.substr(copied, at - copied), false});
            out.push_back({make(std::string_view(match.data(), match.size())), true});
            copied = at + match.size();
            if (match.empty()) break; // the patterns never match empty text
        }
        if (copied < piece.text.size()) out.push_back({piece.text.substr(copied), false});
    }
    return out;
}

} // namespace

void BlockState::close_items_from(float x) {
    // An item nests under one that starts more than a list level step to its left.
    while (!open_items.empty() && !(x > open_items.back().first + 3.0f)) open_items.pop_back();
}

void BlockState::write_list_prefix(std::span<const float> levels, float x) {
    const size_t before = paragraph.size();
    converters::write_list_prefix(paragraph, levels, x);
    code_text.append(paragraph, before);
    if (before == 0) {
        close_items_from(x);
        open_items.emplace_back(x, paragraph.size());
    }
}

void BlockState::indent_numbered_item(float x, std::string_view text) {
    close_items_from(x);
    indent = open_items.empty() ? 0 : open_items.back().second;
    // The marker ("1.", "iv)") and the space after it.
    const std::string_view t = text::trim_white_space(text);
    const size_t marker = std::min(t.find(' '), t.size());
    open_items.emplace_back(x, indent + marker + 1);
}

bool BlockState::paragraph_has_list_dash() {
    if (dash_at_ != std::string::npos && dash_at_ + 2 <= paragraph.size() &&
        dash_at_ + 2 <= dash_scanned_ && paragraph.compare(dash_at_, 2, "- ") == 0)
        return true;
    // A "- " may straddle the old end.
    const size_t from = std::min(dash_scanned_, paragraph.size());
    const size_t at = paragraph.find("- ", from > 0 ? from - 1 : 0);
    dash_scanned_ = paragraph.size();
    dash_at_ = at;
    return at != std::string::npos;
}

namespace {

// The character before byte `at` of a UTF-8 text, if any.
std::optional<char32_t> char_before(std::string_view text, size_t at) {
    return text::last_char(text.substr(0, at));
}

// Where the character that ends before byte `at` begins.
size_t previous_char_start(std::string_view text, size_t at) {
    size_t from = at - 1;
    while (from > 0 && (static_cast<uint8_t>(text[from]) & 0xC0) == 0x80) --from;
    return from;
}

// Whether `marks` stand at byte `at` of the paragraph (an opening mark the paragraph still holds).
bool holds_marks(std::string_view p, size_t at, std::string_view marks) {
    return at != std::string::npos && at + marks.size() <= p.size() &&
           p.compare(at, marks.size(), marks) == 0;
}

// Takes out the opening marks of the open runs: they close nowhere a reader would take them.
void drop_open_runs(BlockState& block) {
    std::string& p = block.paragraph;
    size_t lowest = p.size();
    const auto erase = [&](size_t at, size_t n) {
        p.erase(at, n);
        lowest = std::min(lowest, at);
        if (block.syntax_end > at) block.syntax_end -= std::min(block.syntax_end - at, n);
    };
    // The later mark first, so that the earlier keeps its place.
    const bool italic = block.italic_open && holds_marks(p, block.italic_at, "*");
    const bool bold = block.bold_open && holds_marks(p, block.bold_at, "**");
    if (italic && (!bold || block.italic_at > block.bold_at)) erase(block.italic_at, 1);
    if (bold) erase(block.bold_at, 2);
    if (italic && bold && block.italic_at < block.bold_at) erase(block.italic_at, 1);
    block.paragraph_cut_to(lowest);
}

} // namespace

size_t close_inline_runs(BlockState& block, std::optional<char32_t> next) {
    if (!block.bold_open && !block.italic_open) return 0;
    std::string& p = block.paragraph;
    const size_t kept = text::trim_white_space_end(p).size();
    const MarkSide after = kept < p.size() ? MarkSide::Space : mark_side(next);
    // The marks go no further back than the start of the inner run's text, nor into a link.
    size_t start = 0;
    if (block.bold_open && holds_marks(p, block.bold_at, "**")) start = block.bold_at + 2;
    if (block.italic_open && holds_marks(p, block.italic_at, "*"))
        start = std::max(start, block.italic_at + 1);
    const size_t floor = std::max(start, block.syntax_end);
    size_t at = kept;
    bool placed = false;
    while (at > start) {
        const MarkSide here =
            at == kept ? after : mark_side(text::first_char(std::string_view(p).substr(at)));
        const auto last = char_before(p, at);
        if (last != U'\\' && mark_can_close(mark_side(last), here)) {
            placed = true;
            break;
        }
        if (at <= floor) break;
        at = previous_char_start(p, at);
    }
    std::string marks;
    if (block.italic_open) marks += '*';
    if (block.bold_open) marks += "**";
    size_t ending = 0;
    if (placed) {
        p.insert(at, marks);
        block.paragraph_cut_to(at);
        ending = at == p.size() - marks.size() ? marks.size() : 0;
    } else {
        drop_open_runs(block);
    }
    block.bold_open = false;
    block.italic_open = false;
    block.bold_at = block.italic_at = std::string::npos;
    return ending;
}

std::string escape_link_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

std::string encode_link_destination(std::string_view target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char ch : target) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == ' ' || b == '(' || b == ')' || b == '<' || b < 0x20 || b == 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string markdown_link(std::string_view text, std::string_view target) {
    std::string out = "[";
    out += escape_link_text(text);
    out += "](";
    out += encode_link_destination(target);
    out += ')';
    return out;
}

namespace {

// `text` with a backslash before each star.
std::string escape_stars(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 4);
    for (const char ch : text) {
        if (ch == '*') escaped += '\\';
        escaped += ch;
    }
    return escaped;
}

} // namespace

std::string link_bare_addresses(std::string_view text, bool escape_text_stars) {
    const bool web =
        text.find("://") != std::string_view::npos || text.find("www.") != std::string_view::npos;
    const bool mail = text.find('@') != std::string_view::npos;
    if (!web && !mail) return escape_text_stars ? escape_stars(text) : std::string(text);
    std::vector<Piece> pieces{{std::string(text), false}};
    if (web)
        pieces = link_matches(std::move(pieces), url_pattern(),
                              [](std::string_view m) { return markdown_link(m, m); });
    if (mail)
        pieces = link_matches(std::move(pieces), email_pattern(), [](std::string_view m) {
            return markdown_link(m, "mailto:" + std::string(m));
        });
    std::string out;
    for (const Piece& p : pieces)
        out += escape_text_stars && !p.link ? escape_stars(p.text) : p.text;
    return out;
}

namespace {

// Text of closing marks only (". ", "),", "!"), written straight after a word: the paragraph
// ends with a letter or digit.
bool is_attached_closing_punctuation(std::string_view paragraph, std::string_view t) {
    const auto last = text::last_char(paragraph);
    if (!last || !(text::is_letter(*last) || text::is_numeric(*last))) return false;
    const std::string_view marks = text::trim_white_space_end(t);
    if (marks.empty()) return false;
    return std::all_of(marks.begin(), marks.end(), [](char ch) {
        return text::is_word_closing_mark(static_cast<unsigned char>(ch));
    });
}

// Whether the paragraph's last character and the text's first go together without the space
// that their gap asks for, as the plain text's clean-up sets them. A word gap between the two
// spans is kept, as the page shows it: Korean often sets one before a bracket.
bool east_asian_joins(std::string_view paragraph, std::string_view t,
                      const extractors::TextSpan& prev, const extractors::TextSpan& cur) {
    const auto l = text::last_char(paragraph);
    const auto f = text::first_char(t);
    if (!l || !f || !text::east_asian_drops_space(*l, *f)) return false;
    const float size = std::fmax(std::fmax(prev.font_size, cur.font_size), 1.0f);
    return text::starts_at_last_glyph(prev, cur, 0.5f * size, 0.15f * size);
}

// Whether plain text sets a space (or a line break) between the previous span and `c`, which
// continues it on its line; a right-to-left pair is measured as plain text measures it, in a
// mirror.
bool plain_text_gap(const BlockState& block, const OrderedSpan& c, bool leftward) {
    const char last = block.paragraph.empty() ? 0 : block.paragraph.back();
    const extractors::TextSpan& prev = block.previous->span;
    if (!leftward)
        return !text::plain_text_separator(last, prev, c.span, block.previous_starts_line).empty();
    extractors::TextSpan a = prev, b = c.span;
    a.x = -(prev.x + prev.width);
    b.x = -(c.span.x + c.span.width);
    return !text::plain_text_separator(last, a, b, false).empty();
}

// The text of a mark span set against a word, with the marks that Markdown would read as
// syntax escaped: emphasis and strike-through delimiters anywhere, and at the start of a line a
// quote, or a heading, list or underline mark that no word follows.
std::string escape_word_mark(std::string_view paragraph, std::string_view t, WordMark mark) {
    // What the line holds before the mark: only nothing or a list marker, both short, make the
    // mark the line's first, so only the paragraph's tail is looked at.
    const std::string_view head = text::trim_white_space(paragraph);
    const size_t from = head.size() > 16 ? head.size() - 16 : 0;
    const size_t line = head.substr(from).rfind('\n');
    const bool line_known = line != std::string_view::npos || from == 0;
    const std::string_view before =
        !line_known ? head.substr(from)
                    : text::trim_white_space(
                          head.substr(line == std::string_view::npos ? 0 : from + line + 1));
    const bool line_start =
        line_known && (before.empty() || before == "-" || before == "+" || before == "*" ||
                       starts_with_ordered_marker(std::string(before) + ' '));
    std::string out;
    out.reserve(t.size() + 2);
    bool first = true;
    for (char ch : t) {
        const bool leads = first && line_start && ch != ' ';
        if (ch != ' ') first = false;
        // A heading or list mark before a word can still be read as one: the word may follow
        // after a space of its own.
        if (ch == '*' || ch == '_' || ch == '~' ||
            (leads && (ch == '>' || ch == '#' || ch == '+' || ch == '-')) ||
            (leads && mark != WordMark::Before && ch == '='))
            out += '\\';
        out += ch;
    }
    return out;
}

// Where in `t`, about to be appended to the paragraph `p` (whose last `closing` bytes are
// closing marks), opening marks stand so that a CommonMark reader takes them as opening: before
// the text, or past its leading white space and marks ("word**(**" opens nothing, "word(**x**"
// does), never inside a word. A link or escaped text is not entered: only its leading white
// space is passed. The size of `t` when no place serves.
size_t opening_mark_offset(std::string_view p, size_t closing, std::string_view t, bool linked) {
    // A backslash before a mark would escape it.
    std::optional<char32_t> last = char_before(p, p.size() - closing);
    for (size_t pos = 0; pos < t.size();) {
        size_t next = pos;
        const char32_t c = text::next_char(t, next);
        const MarkSide here = mark_side(c);
        if (last != U'\\' && mark_can_open(mark_side(last), here)) return pos;
        // Nor into a word or a link.
        if (here == MarkSide::Word || (linked && here != MarkSide::Space)) break;
        last = c;
        pos = next;
    }
    return t.size();
}

} // namespace

void append_inline_text(BlockState& block, const OrderedSpan& c, const std::string* replacement,
                        const MarkdownOptions& options, std::span<const float> list_levels,
                        bool leftward, WordMark mark) {
    const std::string& raw = c.span.text;
    std::string t;
    text::append_span_text(t, c.span);
    if (replacement) t = *replacement;

    // Check marks drawn in the bullet slot of a symbol font read as ordinary bullets.
    {
        const std::string_view lead = text::trim_white_space_start(t);
        const auto first = text::first_char(lead);
        if (first && (*first == 0x274D || *first == 0x007F)) {
            const size_t at = t.size() - lead.size();
            t.replace(at, *first == 0x007F ? 1 : 3, kBullet);
        }
    }

    if (starts_with_bullet_glyph(t)) {
        const std::string_view lead = text::trim_white_space_start(t);
        size_t after = 0;
        util::next_code_point(lead, after);
        t = std::string(text::trim_white_space_start(lead.substr(after)));
        const std::string& p = block.paragraph;
        if (!p.ends_with("- ")) {
            if (!p.empty() && p.back() != ' ') block.append(" ");
            block.write_list_prefix(list_levels, c.span.x);
        }
    }

    if (!options.preserve_layout) {
        const bool lead = block.joined && block.previous && text::starts_with_white_space(t);
        const bool trail = text::ends_with_white_space(t);
        // Runs of white space become one space; none is kept at either end.
        std::string collapsed;
        collapsed.reserve(t.size() + 1);
        bool gap = false;
        for (size_t pos = 0; pos < t.size();) {
            const size_t at = pos;
            if (text::is_white_space(text::next_char(t, pos))) {
                gap = !collapsed.empty();
                continue;
            }
            if (gap) collapsed += ' ';
            gap = false;
            collapsed.append(t, at, pos - at);
        }
        if (lead) collapsed.insert(0, 1, ' ');
        if (trail && !collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
        t = std::move(collapsed);
    }

    // The text as a code block would show it, kept only when a link changes it.
    std::string plain;
    bool linked = false;
    if (c.link_url && is_link_target(*c.link_url)) {
        plain = t;
        t = markdown_link(text::trim_white_space(t), *c.link_url);
        linked = true;
    } else if (!replacement && mark == WordMark::None) {
        // A star of the text would pair with the emphasis marks around it and vanish.
        if (std::string written = link_bare_addresses(t, true); written != t) {
            plain = std::exchange(t, std::move(written));
            linked = true;
        }
    } else if (std::string with_links = link_bare_addresses(t); with_links != t) {
        plain = std::exchange(t, std::move(with_links));
        linked = true;
    }

    const bool inked = text::has_non_white_space(raw);
    bool bold = is_bold_weight(c.span.font_weight) && (options.bold_blank_spans || inked);
    bool italic = c.span.is_italic && inked;
    // Whether an emphasis marker is written before the text: one set straight after a letter
    // opens nothing before a bracket, so the space the gap asks for stays.
    const bool opens_run = (inked || bold) && (bold || italic) &&
                           (bold != block.bold_open || italic != block.italic_open);

    std::string& p = block.paragraph;
    if (block.joined && block.previous && !p.empty() && p.back() != ' ') {
        const bool free_start = t.empty() || t.front() != ' ';
        // Right-to-left text runs leftwards: there the gap lies between the current span's
        // right edge and the previous span's left edge.
        const bool gap = plain_text_gap(block, c, leftward);
        const char last = p.back();
        const bool after_stop =
            last == '!' || last == ',' || last == '.' || last == ':' || last == ';' || last == '?';
        if (after_stop && !t.empty()) {
            const char f = t.front();
            const bool capital = (f >= 'A' && f <= 'Z') || (f >= '0' && f <= '9');
            if (free_start && (gap || capital)) block.append(" ");
        } else if (gap && free_start &&
                   (opens_run || leftward ||
                    !east_asian_joins(p, t, block.previous->span, c.span))) {
            block.append(" ");
        }
    }

    // A full stop or bracket set against the word before it in another face is no emphasis of
    // its own: "**.**" after a word reads as noise. It is written plain, and a run still open
    // before it ends there. So is any mark set against a word: CommonMark opens or closes no
    // emphasis between a letter and a mark ("word**-**" keeps its asterisks). A run open
    // across a mark between two words ends before the mark, right after a letter, where it may
    // end: after the mark it might have to end before the next word's letter, where it cannot.
    const bool runs_change = bold != block.bold_open || italic != block.italic_open;
    const auto last = text::last_char(p);
    const bool between_words =
        mark == WordMark::Before && last && (text::is_letter(*last) || text::is_numeric(*last));
    // Nor can a run open right after such a mark on a text that starts with a mark of its own:
    // "x→**(−1)**" keeps its asterisks. That text is written plain.
    const auto first = text::first_char(t);
    const bool after_word_mark = block.word_mark_end == p.size() && first &&
                                 !text::is_letter(*first) && !text::is_numeric(*first);
    if (inked && ((runs_change && (mark != WordMark::None || after_word_mark ||
                                   is_attached_closing_punctuation(p, t))) ||
                  (between_words && (block.bold_open || block.italic_open)))) {
        bold = false;
        italic = false;
    }
    // A space between two bold words, drawn as a span of its own in the regular face, leaves
    // the run open: closing it there would write a bold heading word by word.
    const bool keeps_runs = !inked && !bold;
    // The marks that end the paragraph after the runs are closed: one delimiter run with the
    // opening marks written before the text.
    size_t closing = 0;
    bool opening = false;
    if (!keeps_runs && (bold != block.bold_open || italic != block.italic_open)) {
        closing = close_inline_runs(block, text::first_char(t));
        opening = bold || italic;
    }

    // Only inked text says which face the paragraph is set in: a trailing space drawn in
    // another font (a contents entry's bold title and the space before its page number) must
    // not turn a proportional paragraph into code.
    if (inked) {
        if (!block.inked_seen && !c.span.is_monospace) block.proportional_start = true;
        block.inked_seen = true;
        if (!block.paragraph_has_list_dash()) block.code = true;
        block.code = block.code && c.span.is_monospace && !block.proportional_start;
    }

    if (mark != WordMark::None && !linked) {
        std::string escaped = escape_word_mark(p, t, mark);
        if (escaped != t) {
            plain = std::exchange(t, std::move(escaped));
            linked = true;
        }
    }

    block.previous_starts_line = !block.joined || (p.empty() && !opening);
    // A footnote reference is syntax as a link is: no mark goes inside it.
    const bool syntax = linked || replacement;
    const size_t open_at = opening ? opening_mark_offset(p, closing, t, syntax) : t.size();
    p.append(t, 0, open_at);
    if (open_at < t.size()) {
        if (bold) {
            block.bold_at = p.size();
            p += "**";
            block.bold_open = true;
        }
        if (italic) {
            block.italic_at = p.size();
            p += '*';
            block.italic_open = true;
        }
        p.append(t, open_at);
    }
    if (syntax) block.syntax_end = p.size();
    block.word_mark_end = mark != WordMark::None ? p.size() : std::string::npos;
    block.code_text += linked ? plain : t;
    block.previous = &c;
}

} // namespace pdf_kiln::pipeline::converters
