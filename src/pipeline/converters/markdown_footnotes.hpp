// Footnotes of a page as Markdown footnotes: small-print lines at the foot of the page that
// open with a marker become definitions ("[^1]: text") at the end of the page, and the raised
// marks in the body that point to them become references ("[^1]"). Only footnotes both defined
// and referenced on the page are converted; everything else stays ordinary text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline::converters {

// A footnote mark: one to three ASCII digits, or one of * § ¶ † ‡; compared by its text.
struct FootnoteMarker {
    enum class Kind { Digits, Symbol };
    Kind kind = Kind::Digits;
    std::string text;

    const std::string& to_text() const { return text; }
};

struct FootnoteDefinition {
    std::vector<size_t> spans; // indices into the ordered span list
    FootnoteMarker marker;
    std::string text; // after the marker
};

struct FootnoteReference {
    size_t span = 0;
    FootnoteMarker marker;
};

// What the block pass needs: the definition spans it leaves out, the reference texts it writes
// in place of the marks, and the definition lines for the end of the page in label order.
struct FootnoteData {
    std::unordered_set<size_t> skipped;
    std::unordered_map<size_t, std::string> replacements;
    std::vector<std::string> definition_lines;
};

// Runs only when the body size is above 0 and there are at least two spans.
FootnoteData prepare_footnotes(std::span<const OrderedSpan* const> spans, float body_size);

// Appends the definition lines after a blank line.
void append_footnote_definitions(std::string& text, std::span<const std::string> lines);

} // namespace pdf_kiln::pipeline::converters
