// Rejoining words that the typesetter hyphenated at line ends in a finished multi-line text
// (Markdown or HTML output), while keeping hyphens that are likely real: compound prefixes such
// as "self-", technical compounds such as "content-type", and lower-case pairs that do not make
// a known long word. Not the plain-text `dehyphenate`, which joins any lower-case ASCII pair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pdf_kiln::text {

struct HyphenationConfig {
    size_t min_word_len = 2;        // shortest first word (bytes) of the next line that may join
    bool preserve_compounds = true; // apply the keep rules instead of joining every pair
};

// The text with hyphenated line pairs merged into single lines; each line takes part in one
// merge at most. Line breaks come out as LF; a final line break is kept.
std::string repair_hyphenation(const HyphenationConfig& config, std::string_view text);

// The merged line and true, or `previous` unchanged and false.
std::pair<std::string, bool> join_hyphenated_lines(const HyphenationConfig& config,
                                                   std::string_view previous,
                                                   std::string_view current);

// The line, without trailing white space, ends with a hyphen or soft hyphen right after a
// letter.
bool ends_with_word_hyphen(std::string_view line);

} // namespace pdf_kiln::text
