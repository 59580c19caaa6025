// The open block of the Markdown converter and how one span's text joins it: normalised, turned
// into a list item when it opens with a bullet, linked (from its link annotation, or its bare
// web and e-mail addresses), spaced against the previous span, and wrapped in bold and italic
// runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/markdown_options.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline::converters {

// A place where the page broke a word at a line end and the next line joined the paragraph with
// no space: the paragraph's length there, and whether the line ending there was a single line
// (no other line joined the paragraph since the previous such break).
struct HyphenBreak {
    size_t at = 0;
    bool single_line = false;
};

// The text with the lines that meet at `breaks` rejoined where the hyphenation repair takes a
// pair for one broken word; a pair it keeps meets as before, with the hyphen. A line merged into
// the one before it is not examined again with the line after it.
std::string rejoin_hyphenated_lines(std::string_view text, std::span<const HyphenBreak> breaks);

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
    bool joined = false; // the current span continues the paragraph on its line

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
    // The next line of the paragraph joins it with no space after the hyphen that ends it.
    void mark_hyphen_break() {
        hyphen_breaks_.push_back({paragraph.size(), !hyphen_breaks_.empty() && !line_joined_});
        line_joined_ = false;
    }
    // The next line of the paragraph joins it after a space.
    void mark_line_join() { line_joined_ = true; }
    // The paragraph with its hyphenated line ends repaired.
    std::string prose_text() const { return rejoin_hyphenated_lines(paragraph, hyphen_breaks_); }
    // The form that is written: the code text for a code paragraph, whose lines are left as
    // they were drawn.
    std::string written_text() const { return code ? code_text : prose_text(); }

    // Empties the paragraph.
    void clear_paragraph() {
        paragraph.clear();
        code_text.clear();
        proportional_start = false;
        inked_seen = false;
        dash_scanned_ = 0;
        hyphen_breaks_.clear();
        line_joined_ = false;
    }
    // Whether the paragraph holds "- " anywhere. Only the part appended since the last call is
    // searched, so a long paragraph costs no more than its length over all its spans.
    bool paragraph_has_list_dash();
    // Marks the paragraph as changed from byte `from` on (it was cut back there).
    void paragraph_cut_to(size_t from) { dash_scanned_ = std::min(dash_scanned_, from); }
    // `length` bytes were put in at `from`: a line break recorded beyond that point moves with
    // the text after it.
    void paragraph_grew_at(size_t from, size_t length) {
        for (HyphenBreak& b : hyphen_breaks_)
            if (b.at > from) b.at += length;
    }

private:
    size_t dash_scanned_ = 0; // bytes known to hold no "- " beyond a found one
    size_t dash_at_ = std::string::npos;
    std::vector<HyphenBreak> hyphen_breaks_;
    bool line_joined_ = false; // a line joined after a space since the last hyphen break
};

// Closes the open italic, then bold, run before the paragraph's trailing white space.
void close_inline_runs(BlockState& block);

// Appends span `c` to the open paragraph; `replacement`, when not null, stands for its text (a
// footnote reference). `leftward`: `c` continues right-to-left text from the previous span,
// to its left.
void append_inline_text(BlockState& block, const OrderedSpan& c, const std::string* replacement,
                        const MarkdownOptions& options, std::span<const float> list_levels,
                        bool leftward = false);

// Link text with "\", "[" and "]" escaped, so that the link stays one link.
std::string escape_link_text(std::string_view text);
// A destination that CommonMark reads in one piece: space, parentheses, "<" and the ASCII
// controls percent-encoded.
std::string encode_link_destination(std::string_view target);
// "[text](destination)".
std::string markdown_link(std::string_view text, std::string_view target);
// Bare web addresses (in a text with "://" or "www.") and e-mail addresses as Markdown links;
// an address inside a link already made is left alone.
std::string link_bare_addresses(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
