/*
 * Runs a finished Markdown page through a fixed chain of text passes, each taking the whole text
 * and returning a new string. Most passes split the text into views of its lines or paragraphs,
 * decide on each piece with small predicates, and write the result back joined by the same
 * separators. `finish_markdown` sets the order, and the order matters: control characters left in
 * the text stand for code paragraphs and broken lines, the fencing uses up the code marks, and the
 * hyphen marks last until the final step. The passes share no state beyond the text itself.
 */
#include "pipeline/converters/markdown_finishing.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/markdown_headings.hpp"
#include "pipeline/converters/markdown_patterns.hpp"
#include "pipeline/converters/markdown_rtl.hpp"
#include "pipeline/converters/markdown_tables.hpp"
#include "text/char_classes.hpp"
#include "text/hyphenation.hpp"
#include "text/page_cleanup.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

constexpr std::string_view kFence = "```";

// The pieces between occurrences of `sep`, empty pieces included.
std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
    // The pieces are views into `text`, so they live no longer than it does. Empty text gives one
    // empty piece, not none.
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        // `sep` must not be empty: `start` would then never move and the loop would not end.
        // Matches do not overlap, so three line feeds between "a" and "b" split on two give "a"
        // and a second piece that begins with the third line feed.
        start = at + sep.size();
    }
}

// A text that ends in a line feed gives a last empty line, so joining the lines again with
// `join_lines` restores the text byte for byte.
std::vector<std::string_view> lines_of(std::string_view text) {
    return split_on(text, "\n");
}

template <class Lines> std::string join_lines(const Lines& lines, std::string_view sep = "\n") {
    std::string out;
    bool first = true;
    for (const auto& line : lines) {
        // The flag, rather than a test for empty output, keeps the separator after a first line
        // that is itself empty.
        if (!first) out += sep;
        out += line;
        first = false;
    }
    return out;
}

bool is_blank(std::string_view line) {
    return text::trim_white_space(line).empty();
}

size_t trailing_line_feeds(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\n') ++n;
    return n;
}

// "#" repeated 1 to 6 times and a space at the start of `s`: the level, else 0.
size_t heading_level_of(std::string_view s) {
    size_t k = 0;
    while (k < s.size() && s[k] == '#') ++k;
    // The length test guards `s[k]`, so hashes that end the text give 0. Seven hashes give 0 as
    // well. A nonzero result promises a space at `k`, which lets callers take the heading text
    // from `k + 1` without a range check.
    return (k >= 1 && k <= 6 && k < s.size() && s[k] == ' ') ? k : 0;
}

bool starts_with_currency(std::string_view t) {
    return t.starts_with("$") || t.starts_with("\u00A3") || t.starts_with("\u00A5") ||
           t.starts_with("\u20AC");
}

// The leading "#" count of a line after its leading white space.
size_t leading_hashes(std::string_view line) {
    const std::string_view s = text::trim_white_space_start(line);
    size_t k = 0;
    while (k < s.size() && s[k] == '#') ++k;
    return k;
}

// Lines written one after another with a line feed between them.
class LineWriter {
public:
    void add(std::string_view line) {
        // A leading empty line still counts as written, so the next line gets its line feed;
        // testing `out_` for emptiness would lose that line.
        if (any_) out_ += '\n';
        out_ += line;
        any_ = true;
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool any_ = false;
};

} // namespace

// Splits at double line feeds, trims each paragraph and drops those with nothing left. Joining the
// rest with one blank line between them also evens out longer gaps, since a surplus line feed
// falls to the next paragraph and is trimmed there.
std::string drop_blank_paragraphs(std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view block : split_on(text, "\n\n")) {
        std::string_view t = text::trim_white_space(block);
        if (t.empty()) continue;
        // A nested list item written as a block of its own keeps the spaces that nest it.
        if (t.starts_with("- ") || starts_with_ordered_marker(t)) {
            // Walks back from the trimmed text over spaces only, stopping at a line feed, a tab or
            // the block's start. For a block of a line feed, two spaces and "- x", the trimmed
            // text starts at 3 and `start` ends at 1, so the item keeps its two spaces.
            size_t start = size_t(t.data() - block.data());
            while (start > 0 && block[start - 1] == ' ') --start;
            t = std::string_view(block.data() + start,
                                 t.size() + size_t(t.data() - block.data()) - start);
        }
        kept.push_back(t);
    }
    std::string out = join_lines(kept, "\n\n");
    // Trimming the last paragraph took the text's closing line feed; one is put back, however many
    // there were.
    if (text.ends_with('\n') && !out.ends_with('\n')) out += '\n';
    return out;
}

bool is_value_line(std::string_view line) {
    const std::string_view t = text::trim_white_space(line);
    // The limit is in bytes, not characters, so accented or non-Latin text reaches it sooner.
    if (t.empty() || t.size() > 30) return false;
    // List items are ruled out before the test of the first character, which would otherwise
    // accept an item that begins with a digit.
    if (starts_with_ordered_marker(t) || starts_with_bullet_glyph(t)) return false;
    const char c = t.front();
    if (c == '$' || c == '(' || (c >= '0' && c <= '9') || starts_with_currency(t)) return true;
    // A sign or a decimal point counts only when something other than a space follows: "-5" and
    // ".5" are values, "- 5" is not.
    return (c == '-' || c == '.') && t.size() >= 2 && t[1] != ' ';
}

bool is_label_line(std::string_view line) {
    const std::string_view t = text::trim_white_space(line);
    // A value is never a label, so of two amounts on neighbouring lines the second is not joined
    // to the first.
    if (t.empty() || is_value_line(line)) return false;
    // `t` is not empty here, so there is a last character to read. A line that ends in a full stop
    // or comma fails the test below and is taken as running text.
    const char32_t c = *text::last_char(t);
    return text::is_ascii_letter(c) || text::is_ascii_digit(c) || text::is_letter(c) ||
           (c >= 0xB2 && text::is_numeric(c)) || c == ')' || c == ':';
}

// Walks the lines once and joins a label to a value on the next line, or on the one after it when
// a single blank line lies between. "Total", an empty line and "$5" become "Total $5". Two blank
// lines keep the pair apart.
std::string join_label_value_lines(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() < 2) return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < lines.size()) {
        // Zero can mean "no value found" because a value's index is at least `i + 1`.
        size_t value = 0;
        if (i + 1 < lines.size() && is_label_line(lines[i]) && is_value_line(lines[i + 1]))
            value = i + 1;
        else if (i + 2 < lines.size() && is_label_line(lines[i]) && is_blank(lines[i + 1]) &&
                 is_value_line(lines[i + 2]))
            value = i + 2;
        if (value != 0) {
            out += text::trim_white_space_end(lines[i]);
            out += ' ';
            out += text::trim_white_space_start(lines[value]);
            out += '\n';
            // Moves past the value, so a joined line is not tried again as a label for what
            // follows.
            i = value + 1;
        } else {
            out += lines[i];
            out += '\n';
            ++i;
        }
    }
    // The loop ends each line with a line feed, one more than the input had. All of them at the
    // end are cut and the input's own number is put back, so "A:" and "5" with one closing line
    // feed give "A: 5" with one.
    out.resize(out.size() - trailing_line_feeds(out));
    out.append(trailing_line_feeds(text), '\n');
    return out;
}

// Both patterns capture three pieces, which are written back inside a single pair of bold marks.
// The second replacement works on the result of the first.
std::string repair_split_bold(std::string text) {
    re2::RE2::GlobalReplace(&text, bold_split_inner_pattern(), "**\\1\\2\\3**");
    re2::RE2::GlobalReplace(&text, bold_split_tail_pattern(), "**\\1\\2\\3**");
    return text;
}

std::string fence_code_paragraphs(std::string_view text) {
    // With neither mark in the text there is no code paragraph to fence and nothing to clean, so
    // it goes back unchanged.
    if (text.find('\0') == std::string_view::npos && text.find(kCodeLineBreak) == std::string::npos)
        return std::string(text);
    std::vector<std::string> blocks;
    std::vector<std::string_view> pending;
    // Writes the collected code paragraphs as one fenced block, with a line feed between
    // paragraphs and at each code line break mark. Paragraphs "a" and "b", mark, "c" give the
    // three lines a, b and c in one fence. Code that is only white space gives no block.
    auto flush_code_block = [&] {
        if (pending.empty()) return;
        std::string code = join_lines(pending);
        std::replace(code.begin(), code.end(), kCodeLineBreak, '\n');
        if (!text::trim_white_space(code).empty())
            blocks.push_back(std::string(kFence) + "\n" + code + "\n" + std::string(kFence));
        pending.clear();
    };
    for (std::string_view block : split_on(text, "\n\n")) {
        const std::string_view t = text::trim_white_space(block);
        // The size test keeps a lone NUL, which is both first and last character, away from the
        // subtraction below, where its length would wrap around.
        if (t.size() >= 2 && t.front() == '\0' && t.back() == '\0') {
            pending.push_back(t.substr(1, t.size() - 2));
            continue;
        }
        // The code seen so far must be written before this paragraph to keep the page order. A
        // blank paragraph comes through here too and so splits the code around it into two fences.
        flush_code_block();
        std::string plain;
        plain.reserve(block.size());
        // Outside a code paragraph a stray line break mark becomes a space, so the words on its
        // two sides stay apart.
        for (char c : block)
            if (c != '\0') plain += c == kCodeLineBreak ? ' ' : c;
        blocks.push_back(std::move(plain));
    }
    // Code at the end of the page has no later paragraph to flush it.
    flush_code_block();
    return join_lines(blocks, "\n\n");
}

bool is_markdown_list_line(std::string_view line) {
    const std::string_view t = text::trim_white_space_start(line);
    // A bullet and one space alone count as an empty item, while a bullet followed by more white
    // space and nothing else does not.
    if (t.size() > 1 && (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")))
        if (t.size() == 2 || !text::trim_white_space(t.substr(2)).empty()) return true;
    size_t k = 0;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    // The space after the delimiter separates items from numbers: "12) x" is a list line, "1.5 m"
    // is not.
    return k > 0 && k + 1 < t.size() && (t[k] == '.' || t[k] == ')') && t[k + 1] == ' ';
}

// Blank lines are held back until the next line with text shows what they separate. They are
// dropped only when list lines stand on both sides, so the gap between a list and a paragraph
// stays.
std::string tighten_lists(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    std::vector<std::string_view> out;
    out.reserve(lines.size());
    std::vector<std::string_view> blanks;
    bool after_list_line = false;
    for (std::string_view line : lines) {
        if (is_blank(line)) {
            blanks.push_back(line);
            continue;
        }
        const bool list = is_markdown_list_line(line);
        if (!(after_list_line && list)) out.insert(out.end(), blanks.begin(), blanks.end());
        blanks.clear();
        out.push_back(line);
        after_list_line = list;
    }
    // Blank lines at the end have no line after them to decide their fate and are kept.
    out.insert(out.end(), blanks.begin(), blanks.end());
    return join_lines(out);
}

// Turns two or more matching headings of the same level, with only blank lines between them, into
// bullet items. Headings with the values 12 and 15 become "- 12" and "- 15". A single one stays a
// heading.
std::string list_numeric_heading_runs(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    const re2::RE2& pattern = numeric_heading_pattern();
    LineWriter out;
    size_t i = 0;
    while (i < lines.size()) {
        // Only a line opening with "#" can match.
        if (!lines[i].starts_with('#') || !re2::RE2::PartialMatch(lines[i], pattern)) {
            out.add(lines[i++]);
            continue;
        }
        const size_t k = leading_hashes(lines[i]);
        std::vector<std::string> values;
        size_t last = i;
        // Starts at `i` itself, so the first heading passes the same length test as the others. If
        // it has 21 characters or more, no value is collected and the line is copied as it stands.
        for (size_t j = i; j < lines.size(); ++j) {
            if (is_blank(lines[j])) continue;
            std::string hashes, value;
            if (leading_hashes(lines[j]) != k ||
                !re2::RE2::PartialMatch(lines[j], pattern, &hashes, &value))
                break;
            const std::string_view v = text::trim_white_space(value);
            if (text::char_count(v) >= 21) break;
            values.emplace_back(v);
            last = j;
        }
        if (values.size() >= 2) {
            for (const std::string& v : values) out.add("- " + v);
            // The empty line ends the list; text directly below an item would be read as part of
            // that item.
            out.add({});
            // Resumes after the last heading taken, so blank lines that were only looked past are
            // still copied.
            i = last + 1;
        } else {
            out.add(lines[i++]);
        }
    }
    return out.take();
}

// Collects a run of headings of one level across blank lines, then decides whether they are pieces
// of one heading. When they are not, only the first line is copied and the search starts again at
// the next line, so the last two of a refused run of three can still be merged by the rule for
// pairs.
std::string merge_split_headings(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    LineWriter out;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string_view s = text::trim_white_space_start(lines[i]);
        const size_t k = heading_level_of(s);
        if (k == 0) {
            out.add(lines[i++]);
            continue;
        }
        std::vector<std::string_view> texts{text::trim_white_space(s.substr(k + 1))};
        size_t last = i;
        size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            if (is_blank(lines[j])) continue;
            const std::string_view t = text::trim_white_space_start(lines[j]);
            if (t.find_first_not_of('#') == std::string_view::npos) break;
            if (heading_level_of(t) != k) break;
            const std::string_view heading = text::trim_white_space(t.substr(k + 1));
            // A heading of 16 words or more ends the run and is not part of it.
            if (text::split_white_space(heading).size() >= 16) break;
            texts.push_back(heading);
            last = j;
        }
        bool merge = false;
        // Three or more pieces merge only if each has at most two words: "Annual", "Report" and
        // "2020" become "Annual Report 2020".
        if (texts.size() >= 3) {
            merge = true;
            for (std::string_view t : texts)
                if (text::split_white_space(t).size() >= 3) merge = false;
        } else if (texts.size() == 2) {
            const auto end = text::last_char(text::trim_white_space_end(texts[0]));
            // An empty first heading gives 0, which matches no punctuation and leaves the choice
            // to the second heading's first letter.
            const char32_t c = end.value_or(0);
            // A full stop, exclamation mark or question mark, also in Arabic, full-width or
            // ideographic form, closes the first heading, so the second stands alone.
            if (c == '.' || c == '!' || c == '?' || c == 0x061F || c == 0xFF01 || c == 0xFF1F ||
                c == 0x3002) {
                // A comma, semicolon or middle dot leaves the first heading open, so the second
                // continues it whatever its first letter.
                merge = false;
            } else if (c == ',' || c == ';' || c == 0xFF1B || c == 0x3001 || c == 0x00B7) {
                merge = true;
            } else {
                const auto f = text::first_char(text::trim_white_space_start(texts[1]));
                // Without such punctuation a small first letter marks a continuation: "Results of
                // the" and "second quarter" merge, "Results" and "Methods" do not.
                merge = f && ((*f >= 'a' && *f <= 'z') || (*f >= 170 && text::is_lower_case(*f)));
            }
        }
        if (!merge) {
            out.add(lines[i++]);
            continue;
        }
        std::string line(k, '#');
        line += ' ';
        line += join_lines(texts, " ");
        out.add(std::move(line));
        // Blank lines inside the run go with it; trailing ones at the end of the text stay.
        i = j < lines.size() ? j : last + 1;
    }
    return out.take();
}

std::string demote_false_headings(std::string_view text) {
    LineWriter out;
    for (std::string_view line : lines_of(text)) {
        // The level is read from the line as it is, so an indented heading is not touched here.
        const size_t k = heading_level_of(line);
        if (k != 0) {
            const std::string_view heading = line.substr(k + 1);
            // Only text this test accepts stays a heading; otherwise the hashes go and the text
            // remains as an ordinary line.
            if (!looks_like_numbered_heading_text(heading)) {
                out.add(text::trim_white_space_start(heading));
                continue;
            }
        }
        out.add(line);
    }
    return out.take();
}

std::string escape_html_starts(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    // Zero means outside a fence. Otherwise this and the length of the opening run decide which
    // line can close it; a fence left open lasts to the end of the text.
    char fence_char = 0;
    size_t fence_len = 0;
    bool first = true;
    for (std::string_view line : lines_of(text)) {
        if (!first) out += '\n';
        first = false;
        // A fence opens or closes on a line indented by at most three spaces.
        size_t indent = 0;
        while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
        if (indent < 4 && indent < line.size() && (line[indent] == '`' || line[indent] == '~')) {
            const char c = line[indent];
            size_t n = 0;
            while (indent + n < line.size() && line[indent + n] == c) ++n;
            const std::string_view after = line.substr(indent + n);
            // A backtick fence may have no further backtick on its opening line, because that
            // would make it inline code. Tildes have no such limit.
            if (fence_char == 0 && n >= 3 && (c == '~' || after.find('`') == std::string::npos)) {
                fence_char = c;
                fence_len = n;
                out += line;
                continue;
            }
            // A closing run needs the opening character, at least the opening length and nothing
            // but white space after it. Three backticks inside a fence of four are therefore
            // content.
            if (fence_char == c && n >= fence_len && text::trim_white_space(after).empty()) {
                fence_char = 0;
                out += line;
                continue;
            }
        }
        if (fence_char != 0) {
            out += line;
            continue;
        }
        size_t backslashes = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            // An odd number of backslashes before "<" means it is escaped already. After an even
            // number the backslashes pair up among themselves and "<" is still live, so it gets
            // its own: "a<b" becomes "a\<b", while "a < b" stays.
            if (c == '<' && i + 1 < line.size() && backslashes % 2 == 0) {
                const char n = line[i + 1];
                if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '/' || n == '!' ||
                    n == '?')
                    out += '\\';
            }
            out += c;
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
    }
    return out;
}

namespace {

constexpr std::string_view kSoftHyphen = "\u00AD";

// Where the break at `at` (a line feed or mark) rejoins a word: the start of the hyphen that
// ends the line before it, and the first byte of the next line's text; none when the line pair
// stays as it is.
std::optional<std::pair<size_t, size_t>> broken_word_at(std::string_view text, size_t at) {
    // White space around the break belongs to neither half. Both offsets lie outside it, so it
    // disappears when the word is joined.
    size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    size_t next = at + 1;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
    const std::string_view before = text.substr(0, end);
    const std::string_view after = text.substr(next);
    if (text::hyphen_break_joins(before, after)) return std::pair(end - 1, next);
    // A soft hyphen is a break the typesetter made, never part of the word.
    if (before.ends_with(kSoftHyphen)) {
        // The soft hyphen takes two bytes in UTF-8, so the cut is at the stem's length, not one
        // byte back as for the plain hyphen above.
        const std::string_view stem = before.substr(0, before.size() - kSoftHyphen.size());
        const auto a = text::last_char(stem);
        const auto b = text::first_char(after);
        if (a && b && text::is_letter(*a) && text::is_letter(*b))
            return std::pair(stem.size(), next);
    }
    return std::nullopt;
}

} // namespace

// Copies the text in stretches and leaves out what lies between the two offsets of each break that
// rejoins. For "exam-", a line feed and "ple", where the break joins, the offsets are 4 and 6 and
// the result is "example".
std::string repair_marked_hyphenation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = text.find_first_of(std::string_view("\n\x01", 2)); at != std::string::npos;
         at = text.find_first_of(std::string_view("\n\x01", 2), at + 1)) {
        const auto word = broken_word_at(text, at);
        // Nothing is copied yet, so the break stays in the stretch that the next join or the final
        // append writes out.
        if (!word) continue;
        out.append(text.substr(copied, word->first - copied));
        copied = word->second;
        // The search goes on from `at + 1`, which is then the first byte after the join. `copied`
        // is at least 1 here, so the subtraction cannot wrap.
        at = copied - 1;
    }
    out.append(text.substr(copied));
    return out;
}

// With "well-", the mark and "known", `as_lines` gives two lines and its opposite gives
// "well-known". The hyphen stays in both cases.
std::string open_hyphen_line_breaks(std::string_view text, bool as_lines) {
    if (text.find(kHyphenLineBreak) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != kHyphenLineBreak) {
            out += c;
        } else if (as_lines) {
            // Spaces left at the line end would make a hard break of two or more.
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\n';
        }
    }
    return out;
}

// Fencing comes before the HTML escaping, which needs the fences to know what to leave alone. Each
// pass builds its result before it is assigned, so passing a view of `text` and assigning to
// `text` is sound.
std::string finish_markdown(std::string text, const MarkdownOptions& options,
                            bool has_struct_roles) {
    if (!options.preserve_layout) text = drop_blank_paragraphs(text);
    text = join_label_value_lines(text);
    text = escape_stray_table_pipes(text);
    text = repair_split_bold(std::move(text));
    text = fence_code_paragraphs(text);
    text = tighten_lists(text);
    // Merging comes before demotion so that a heading split over lines is judged by its full text,
    // not piece by piece.
    if (!has_struct_roles) {
        text = list_numeric_heading_runs(text);
        text = merge_split_headings(text);
        text = demote_false_headings(text);
    }
    // Runs after the heading and list passes, which must still see a paragraph with hyphen marks
    // as one line.
    if (options.fix_hyphenation) text = repair_marked_hyphenation(text);
    text = isolate_rtl_lines(text);
    // Marks that the repair left become line feeds. Without the repair they are removed, and the
    // halves meet around their hyphen. This comes last because no earlier pass may take these
    // breaks for lines.
    return open_hyphen_line_breaks(escape_html_starts(text), options.fix_hyphenation);
}

} // namespace pdf_kiln::pipeline::converters
