/*
 * Joins words split by a hyphen at a line end. repair_hyphenation() cuts the text into lines and
 * offers neighbouring pairs to join_hyphenated_lines(), which either returns the first line
 * untouched or merges the two and reports it, and that flag decides how far the loop advances. A
 * merge needs a letter before the hyphen and a long enough word after it. For a plain hyphen, the
 * word lists can then veto the merge when compounds are to be preserved.
 */
#include "text/hyphenation.hpp"

#include <array>
#include <vector>

#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::text {

namespace {

// Two bytes in UTF-8, so it is cut off by its size() and not as one character.
constexpr std::string_view kSoftHyphen = "\u00AD";

// Compared with the whole lower-cased word before the hyphen, so entries must be lower case. A hit
// keeps the hyphen, as in "self-" before "contained".
constexpr std::array<std::string_view, 32> kPrefixes = {
    "self",  "non",   "anti",  "pre",  "post",  "re",    "co",    "ex",      "multi", "semi", "sub",
    "super", "ultra", "under", "over", "cross", "inter", "intra", "counter", "mid",   "well", "ill",
    "all",   "half",  "high",  "low",  "full",  "part",  "short", "long",    "hard",  "soft"};

// The first part must match the whole word, the second only the start of the next one, so
// "Content-" before "Type:" is still recognised.
struct CompoundPair {
    std::string_view first, second;
};
constexpr std::array<CompoundPair, 8> kCompounds = {{{"content", "type"},
                                                     {"content", "length"},
                                                     {"content", "encoding"},
                                                     {"content", "coding"},
                                                     {"user", "agent"},
                                                     {"cache", "control"},
                                                     {"product", "version"},
                                                     {"media", "type"}}};

// The only words for which a plain hyphen between two lower-case letters is removed while
// compounds are preserved. The match is exact, and the prefix list is asked earlier: "interna-"
// before "tional" merges, "inter-" before "national" does not.
constexpr std::array<std::string_view, 38> kLongWords = {
    "government",     "department",    "information",   "administration", "documentation",
    "implementation", "communication", "organization",  "representation", "transportation",
    "investigation",  "determination", "consideration", "recommendation", "responsibility",
    "understanding",  "international", "environmental", "constitutional", "congressional",
    "agricultural",   "professional",  "manufacturing", "requirements",   "development",
    "management",     "performance",   "maintenance",   "compliance",     "procedures",
    "regulations",    "activities",    "operations",    "provisions",     "conditions",
    "limitations",    "applications",  "publications"};

template <size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view w) {
    for (std::string_view s : list)
        if (s == w) return true;
    return false;
}

// Letters and lower-case characters as the break rules see them: ASCII, or from U+00AA on.
bool is_word_letter(char32_t c) {
    return is_ascii_letter(c) || (c >= 0xAA && is_letter(c));
}

bool is_word_lower(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xAA && is_lower_case(c));
}

// The result is a view into the text given, which join_hyphenated_lines() relies on to work out
// where the word ends.
std::string_view first_word(std::string_view text) {
    const std::vector<std::string_view> words = split_white_space(text);
    return words.empty() ? std::string_view() : words.front();
}

// The part of a text after its last white-space character.
std::string_view last_word(std::string_view text) {
    size_t start = 0;
    size_t pos = 0;
    // The position is already past the character just read, so start lands on the first byte after
    // the white space.
    while (pos < text.size())
        if (is_white_space(util::next_code_point(text, pos))) start = pos;
    return text.substr(start);
}

} // namespace

// Trailing white space is ignored. A lone "-", a dash written "--" and a number as in "5-" all
// fail, since the character before the last hyphen must be a letter.
bool ends_with_word_hyphen(std::string_view line) {
    const std::string_view p = trim_white_space_end(line);
    std::string_view stem;
    if (p.ends_with(kSoftHyphen))
        stem = p.substr(0, p.size() - kSoftHyphen.size());
    else if (p.ends_with('-'))
        stem = p.substr(0, p.size() - 1);
    else
        return false;
    const auto before = last_char(stem);
    return before && is_word_letter(*before);
}

std::pair<std::string, bool> join_hyphenated_lines(const HyphenationConfig& config,
                                                   std::string_view previous,
                                                   std::string_view current) {
    // Hands back the first line as it came, trailing white space included; the caller still has to
    // deal with the second line.
    auto keep = [&] { return std::pair<std::string, bool>(std::string(previous), false); };
    const std::string_view p = trim_white_space_end(previous);
    if (!ends_with_word_hyphen(p)) return keep();
    const std::string_view c = trim_white_space_start(current);
    const std::string_view first = first_word(c);
    // The length is in bytes, so an accented letter counts for more than one. An empty second line
    // stops here unless the minimum is 0.
    if (first.size() < config.min_word_len) return keep();
    const bool soft = p.ends_with(kSoftHyphen);
    const std::string_view stem = p.substr(0, p.size() - (soft ? kSoftHyphen.size() : 1));
    const std::string_view last = last_word(stem);

    // A soft hyphen is a break the typesetter made, never part of the word.
    if (!soft && config.preserve_compounds) {
        const std::string lw = to_lower_full(last);
        if (listed(kPrefixes, lw)) return keep();
        const std::string lower_first = to_lower_full(first);
        for (const CompoundPair& pair : kCompounds)
            if (lw == pair.first && lower_first.starts_with(pair.second)) return keep();
        if (!first.empty()) {
            const auto a = last_char(last);
            const auto b = first_char(first);
            // Only a break between two lower-case letters is doubtful enough for the word list.
            // "MANAGE-" before "MENT" skips this test and merges.
            if (a && b && is_word_lower(*a) && is_word_lower(*b)) {
                std::string word = lw;
                word += first;
                if (!listed(kLongWords, word)) return keep();
            }
        }
    }

    // Built from the words as written, not the lower-cased copies, so "Govern-" and "ment" give
    // "Government".
    std::string joined(last);
    joined += first;
    // For "the govern-" and "ment of", head is "the ", last is "govern" and rest becomes "of". The
    // parts are put together with single spaces as "the government of".
    const std::string_view head = stem.substr(0, stem.size() - last.size());
    // The offset is the distance between two views of the same line. An empty first word may have
    // no pointer into it, hence the test before the subtraction.
    const std::string_view rest =
        first.empty() ? std::string_view()
                      : trim_white_space_start(
                            c.substr(static_cast<size_t>(first.data() - c.data()) + first.size()));
    std::string line;
    if (!head.empty()) {
        line = trim_white_space_end(head);
        line += ' ';
    }
    line += joined;
    if (!rest.empty()) {
        line += ' ';
        line += rest;
    }
    return {std::move(line), true};
}

std::string repair_hyphenation(const HyphenationConfig& config, std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A final line feed ends the loop without adding an empty last line.
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end; // CR LF is one line break
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    if (lines.empty() && !text.empty()) lines.push_back({}); // a lone line feed
    if (lines.empty()) return {};

    std::vector<std::string> out;
    out.reserve(lines.size());
    const size_t n = lines.size();
    // A single line has no partner, and the loop below reads lines[i + 1] at once.
    if (n == 1) {
        out.emplace_back(lines[0]);
    } else {
        size_t i = 0;
        // Each round starts with i + 1 < n. With three lines, merging the first two moves i to 2,
        // which is n - 1, so the last line is added alone; with two lines a merge moves i to n and
        // nothing is left over.
        while (true) {
            auto [line, merged] = join_hyphenated_lines(config, lines[i], lines[i + 1]);
            out.push_back(std::move(line));
            // A merged line is not looked at again with the line after it.
            i += merged ? 2 : 1;
            if (i >= n) break;
            if (i == n - 1) {
                out.emplace_back(lines[i]);
                break;
            }
        }
    }
    std::string result;
    for (size_t k = 0; k < out.size(); ++k) {
        if (k > 0) result += '\n';
        result += out[k];
    }
    // Splitting "a\n" gave the one line "a"; its final line feed is put back here.
    if (text.ends_with('\n') && !result.ends_with('\n')) result += '\n';
    return result;
}

} // namespace pdf_kiln::text
