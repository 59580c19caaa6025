// The open block of the Markdown converter and how one span's text joins it: normalised, turned
// into a list item when it opens with a bullet, linked (from its link annotation, or its bare
// web and e-mail addresses), spaced against the previous span, and wrapped in bold and italic
// runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/markdown_options.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline::converters {

// The block being assembled: a paragraph, heading or list item.
struct BlockState {
    std::string paragraph;
    bool bold_open = false;
    bool italic_open = false;
    bool is_heading = false;
    uint8_t level = 0;
    bool code = true; // every span so far was monospace: a code paragraph
    // The paragraph's first inked span was proportional: prose that a monospace word ends is
    // no code paragraph.
    bool proportional_start = false;
    bool inked_seen = false;
    const OrderedSpan* previous = nullptr;
    bool previous_starts_line = false; // `previous` was the first span of its line
    bool joined = false;               // the current span continues the paragraph on its line
    // Where the paragraph ended after a mark set against a word was written, if the last span
    // was one.
    size_t word_mark_end = std::string::npos;
    // Where the open runs' opening marks stand in the paragraph.
    size_t bold_at = std::string::npos;
    size_t italic_at = std::string::npos;
    // The end of the last link or escaped text written: no emphasis mark is moved into it.
    size_t syntax_end = 0;

    // The paragraph as a fenced code block shows it: the same text without link syntax and
    // emphasis markers, which a code block would print literally.
    std::string code_text;

    // Appends text that both forms share.
    void append(std::string_view text) {
        paragraph += text;
        code_text += text;
    }
    // `write_list_prefix` on both forms.
    void write_list_prefix(std::span<const float> levels, float x);
    // Sets the indentation of a numbered item that opens the empty paragraph with text `text`
    // at `x`: the start of the text of the open item it lies right of, where CommonMark nests
    // it (two spaces nest under "- " but not under "1. "). Without such an item it stays where
    // it is.
    void indent_numbered_item(float x, std::string_view text);
    // Spaces written before the block's trimmed text: a nested numbered item's indentation.
    size_t indent = 0;
    // The list written so far has ended: later items nest under none of its items.
    void end_list() { open_items.clear(); }

    // The list items that later items may nest under, outermost first: where each starts (x)
    // and where its text begins in the line.
    std::vector<std::pair<float, size_t>> open_items;
    // Drops the open items that an item starting at `x` does not lie right of.
    void close_items_from(float x);
    // The form that is written: the code text for a code paragraph.
    const std::string& written_text() const { return code ? code_text : paragraph; }

    // Empties the paragraph.
    void clear_paragraph() {
        paragraph.clear();
        code_text.clear();
        proportional_start = false;
        inked_seen = false;
        dash_scanned_ = 0;
        indent = 0;
        word_mark_end = std::string::npos;
        bold_at = italic_at = std::string::npos;
        syntax_end = 0;
    }
    // Whether the paragraph holds "- " anywhere. Only the part appended since the last call is
    // searched, so a long paragraph costs no more than its length over all its spans.
    bool paragraph_has_list_dash();
    // Marks the paragraph as changed from byte `from` on (it was cut back there).
    void paragraph_cut_to(size_t from) { dash_scanned_ = std::min(dash_scanned_, from); }

private:
    size_t dash_scanned_ = 0; // bytes known to hold no "- " beyond a found one
    size_t dash_at_ = std::string::npos;
};

// Closes the open italic, then bold, run before the paragraph's trailing white space; `next` is
// the character that will follow the marks straight away (none: white space or the line's end
// follows). The marks stand where a CommonMark reader takes them as closing: back before the
// run's last marks when a word follows ("**word.**next" would keep its stars); a run that can
// close nowhere loses its opening marks instead. Returns how many mark bytes now end the
// paragraph.
size_t close_inline_runs(BlockState& block, std::optional<char32_t> next = std::nullopt);

// Where a span of one or two marks (no letter or digit) touches a word on its line: before
// the word's first letter, or after its last only; or it stands apart between two words, a
// word space from each (an operator such as the minus of "a − b").
enum class WordMark : uint8_t { None, Before, After, Between };

// Appends span `c` to the open paragraph; `replacement`, when not null, stands for its text (a
// footnote reference). `leftward`: `c` continues right-to-left text from the previous span,
// to its left. `mark`: where `c`, a span of marks, touches a word.
void append_inline_text(BlockState& block, const OrderedSpan& c, const std::string* replacement,
                        const MarkdownOptions& options, std::span<const float> list_levels,
                        bool leftward = false, WordMark mark = WordMark::None);

// Link text with "\", "[" and "]" escaped, so that the link stays one link.
std::string escape_link_text(std::string_view text);
// A destination that CommonMark reads in one piece: space, parentheses, "<" and the ASCII
// controls percent-encoded.
std::string encode_link_destination(std::string_view target);
// "[text](destination)".
std::string markdown_link(std::string_view text, std::string_view target);
// Bare web addresses (in a text with "://" or "www.") and e-mail addresses as Markdown links;
// an address inside a link already made is left alone. With `escape_stars`, a star of the text
// outside the links is escaped, so that it pairs with no emphasis mark.
std::string link_bare_addresses(std::string_view text, bool escape_stars = false);

} // namespace pdf_kiln::pipeline::converters
