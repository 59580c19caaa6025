/*
 * Rewrites Markdown lines that hold right-to-left characters: star emphasis around such text is
 * removed, then runs that go against the line's direction are wrapped in Unicode directional
 * isolates. isolate_rtl_lines drives both steps as two passes over the text, and each line is
 * handled alone, with no state carried to the next. The direction is judged once per line, after
 * the stars are gone, and handed down, so the cells of a table row follow their row. A separate
 * predicate classifies a piece of text as right-to-left or neutral.
 */
#include "pipeline/converters/markdown_rtl.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

// One right-to-left character anywhere gives true, whatever surrounds it. Without one, only blank
// text or one or two characters with no letter or digit pass: ")." is neutral, "a." is not, and
// "..." fails on its length.
bool is_rtl_or_neutral(std::string_view text) {
    if (!text::is_ascii(text) && text::has_rtl_char(text)) return true;
    const std::string_view s = text::trim_white_space(text);
    if (s.empty()) return true;
    if (text::char_count(s) > 2) return false;
    bool word_char = false;
    util::for_each_code_point(s, [&](char32_t c) {
        word_char = word_char || text::is_ascii_letter(c) || text::is_ascii_digit(c) ||
                    text::is_letter(c) || (c > 0xB1 && text::is_numeric(c));
    });
    return !word_char;
}

} // namespace pdf_kiln::pipeline::converters

namespace pdf_kiln::pipeline::converters {

namespace {

constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kRightToLeftIsolate = "\u2067";
constexpr std::string_view kPopIsolate = "\u2069";

enum class Strength { Neutral, Left, Right };

// The right-to-left test comes first because Hebrew and Arabic letters are letters too and would
// otherwise count as Left. ASCII digits, punctuation, stars and spaces are Neutral and start no
// run.
Strength strength_of(char32_t c) {
    if (text::is_rtl_char(c)) return Strength::Right;
    if (text::is_letter(c)) return Strength::Left;
    return Strength::Neutral;
}

// The length of a link destination "](...)" starting at `at`, or 0: the converter writes
// destinations without white space or inner parentheses.
size_t link_destination_length(std::string_view line, size_t at) {
    // For "](a)" at 0 the closing parenthesis is at 3 and the length is 4. A result of 0 makes the
    // caller treat the "]" as an ordinary neutral character.
    if (line.substr(at, 2) != "](") return 0;
    const size_t close = line.find(')', at + 2);
    if (close == std::string_view::npos) return 0;
    const std::string_view dest = line.substr(at + 2, close - at - 2);
    if (dest.empty() || dest.find_first_of(" \t(") != std::string_view::npos) return 0;
    return close + 1 - at;
}

// A neutral character joins the run before it. With R for a Hebrew letter, "RR abc 12 RR" in a
// right-to-left line splits into "RR ", "abc 12 " and "RR", and only the middle run is wrapped,
// its trailing space included.
std::string isolate_runs(std::string_view line, bool rtl) {
    struct Run {
        Strength direction;
        std::string text;
    };
    std::vector<Run> runs;
    std::string lead; // neutral characters before the first strong one
    size_t pos = 0;
    while (pos < line.size()) {
        // A destination is copied whole into the current run, so the Latin letters of an address
        // neither start a run nor get an isolate mark among them.
        if (const size_t n = link_destination_length(line, pos)) {
            (runs.empty() ? lead : runs.back().text) += line.substr(pos, n);
            pos += n;
            continue;
        }
        const size_t start = pos;
        const Strength s = strength_of(util::next_code_point(line, pos));
        const std::string_view ch = line.substr(start, pos - start);
        if (s == Strength::Neutral) {
            (runs.empty() ? lead : runs.back().text) += ch;
        } else if (!runs.empty() && runs.back().direction == s) {
            runs.back().text += ch;
        } else {
            runs.push_back({s, runs.empty() ? std::move(lead) : std::string()});
            runs.back().text += ch;
        }
    }
    if (runs.empty()) return std::string(line);
    std::string out;
    // Each isolate character takes three bytes in UTF-8, so six per run covers an opening and a
    // closing mark.
    out.reserve(line.size() + runs.size() * 6);
    const Strength embedded = rtl ? Strength::Left : Strength::Right;
    for (const Run& r : runs) {
        if (r.direction == embedded) {
            out += rtl ? kLeftToRightIsolate : kRightToLeftIsolate;
            out += r.text;
            out += kPopIsolate;
        } else {
            out += r.text;
        }
    }
    return out;
}

bool has_left_to_right_letter(std::string_view line) {
    bool found = false;
    util::for_each_code_point(
        line, [&](char32_t c) { found = found || strength_of(c) == Strength::Left; });
    return found;
}

// A table row keeps its pipes outside the isolates: each cell is isolated on its own.
std::string isolate_table_row(std::string_view line, bool rtl) {
    std::string out;
    size_t cell = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // The character after a backslash is skipped, so an escaped pipe stays inside its cell.
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] != '|') continue;
        out += isolate_direction_runs(line.substr(cell, i - cell), rtl);
        out += '|';
        cell = i + 1;
    }
    out += isolate_direction_runs(line.substr(cell), rtl);
    return out;
}

template <class Fn> std::string map_lines(std::string_view text, Fn fn) {
    // Trailing line feeds are set aside and put back in the same number, so `fn` sees no empty
    // lines after the last text. Text made only of line feeds still calls `fn` once, with an empty
    // line.
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    const std::string_view body = text.substr(0, text.size() - trailing);
    std::string out;
    out.reserve(text.size() + 64);
    size_t start = 0;
    while (true) {
        const size_t lf = body.find('\n', start);
        const std::string_view line =
            body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        out += fn(line);
        if (lf == std::string_view::npos) break;
        out += '\n';
        start = lf + 1;
    }
    out.append(trailing, '\n');
    return out;
}

} // namespace

std::string strip_rtl_emphasis(std::string_view line) {
    if (!text::has_rtl_char(line) || line.find('*') == std::string_view::npos)
        return std::string(line);
    // Runs of stars as the converter writes them: three open or close both emphases (or close
    // one and open the other), two the bold, one the italic. Each emphasis is paired with the
    // next run that turns it again, so "***a***, **b**" pairs as written; a longer run is text.
    struct Run {
        size_t at, length;
        bool drop_bold = false, drop_italic = false;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '*') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < line.size() && line[j] == '*') ++j;
        if (j - i <= 3) runs.push_back({i, j - i});
        i = j;
    }
    constexpr size_t kNone = SIZE_MAX; // no emphasis of that kind open
    size_t bold = kNone, italic = kNone;
    // The first run of a kind opens and the next closes. Both ends are marked together, so no lone
    // delimiter is left behind; a run that finds no partner keeps its stars.
    const auto pair = [&](size_t& open, size_t k, bool Run::*drop) {
        if (open == kNone) {
            open = k;
            return;
        }
        const size_t from = runs[open].at + runs[open].length;
        if (text::has_rtl_char(line.substr(from, runs[k].at - from)))
            runs[open].*drop = runs[k].*drop = true;
        open = kNone;
    };
    for (size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].length >= 2) pair(bold, k, &Run::drop_bold);
        if (runs[k].length != 2) pair(italic, k, &Run::drop_italic);
    }
    std::string out;
    out.reserve(line.size());
    size_t copied = 0;
    for (const Run& r : runs) {
        out.append(line, copied, r.at - copied);
        // Bold is dropped only from runs of two or three stars and italic only from runs of one or
        // three, so the count cannot go below zero. With R as a Hebrew letter, "***a** R*" keeps 3
        // - 1 = 2 stars, then 2, then 1 - 1 = 0, giving "**a** R".
        out.append(r.length - (r.drop_bold ? 2 : 0) - (r.drop_italic ? 1 : 0), '*');
        copied = r.at + r.length;
    }
    out.append(line, copied);
    return out;
}

std::string isolate_direction_runs(std::string_view line, bool rtl) {
    const bool has_rtl = text::has_rtl_char(line);
    if (!rtl && !has_rtl) return std::string(line);
    // With no left-to-right letter there is nothing to embed; digits alone do not count.
    if (rtl && !has_left_to_right_letter(line)) return std::string(line);
    return isolate_runs(line, rtl);
}

std::string isolate_rtl_lines(std::string_view text) {
    if (!text::has_rtl_char(text)) return std::string(text);
    const std::string stripped = map_lines(text, strip_rtl_emphasis);
    return map_lines(stripped, [](std::string_view line) {
        if (!text::has_rtl_char(line)) return std::string(line);
        const bool rtl = text::is_rtl_text(line);
        if (text::trim_white_space_start(line).starts_with('|'))
            return isolate_table_row(line, rtl);
        return isolate_direction_runs(line, rtl);
    });
}

} // namespace pdf_kiln::pipeline::converters
