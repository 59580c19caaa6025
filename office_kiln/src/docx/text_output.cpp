/*
 * Renders document blocks as plain text or as Markdown. Plain text comes from append_blocks_text,
 * which calls itself through cell_text for the blocks inside table cells; the Markdown tables use
 * the same path, so cell content carries no inline markup. For Markdown, a MarkdownBlockWriter
 * decides for each paragraph whether it is a heading, a list item or body text, and keeps the
 * spacing and list nesting between blocks. DocxDocument::to_markdown puts the distinct header
 * texts first, then the body, then the distinct footer texts. Output is appended to a string the
 * caller owns.
 */
#include "docx/text_output.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "docx/document.hpp"
#include "util/seeded_hash.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::docx {

namespace {

// Every kind of break becomes a newline, and drawings leave no trace in plain text.
void append_run_plain(const DocxRun& run, std::string& out) {
    for (const auto& item : run.content) {
        if (const auto* t = std::get_if<DocxText>(&item))
            out += t->text;
        else if (std::holds_alternative<DocxTab>(item))
            out += '\t';
        else if (std::holds_alternative<DocxBreak>(item))
            out += '\n';
    }
}

void append_run_markdown(const DocxRun& run, std::string& out) {
    for (const auto& item : run.content) {
        if (const auto* t = std::get_if<DocxText>(&item)) {
            out += t->text;
        } else if (std::holds_alternative<DocxTab>(item)) {
            out += '\t';
        } else if (const auto* b = std::get_if<DocxBreak>(&item)) {
            // Two blanks before the newline make a hard line break in Markdown. Other breaks
            // become a horizontal rule, whose blank line in front matters: dashes directly under a
            // line of text would turn that text into a heading.
            out += b->type == BreakType::Line ? "  \n" : "\n\n---\n\n";
        } else if (const auto* d = std::get_if<DocxDrawing>(&item);
                   d && !d->vml_text_box && d->chart_rel_id.empty()) {
            // The target is the image's relationship id, not a file name. Charts and VML text
            // boxes are kept out by the condition above, as they have no picture to show.
            out += "![";
            if (d->description) out += *d->description;
            out += "](";
            out += d->image_rel_id;
            out += ')';
        }
    }
}

void append_hyperlink_plain(const DocxHyperlink& link, std::string& out) {
    for (const auto& run : link.runs) append_run_plain(run, out);
}

// A cell's plain text on one line.
std::string cell_text(const DocxTableCell& cell, bool trim) {
    // Nested tables are flattened here too: their rows end in newlines that become blanks below,
    // while the tabs between their cells stay.
    std::string text;
    append_blocks_text(cell.blocks, text);
    std::string_view view = text;
    if (trim) {
        // With trim, outer white space goes on both sides; without it only the trailing newlines
        // do, so a cell's leading blanks survive in plain text. Two paragraphs "a" and "b" give "a
        // b" either way.
        view = pdf_kiln::util::trim_unicode(view);
    } else {
        while (!view.empty() && view.back() == '\n') view.remove_suffix(1);
    }
    std::string one_line(view);
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    return one_line;
}

void append_table_markdown(const DocxTable& table, std::string& out) {
    // The widest row sets the column count, and shorter rows are filled with empty cells: a row of
    // a and b in a table of three columns becomes "| a | b |  |".
    size_t columns = 0;
    for (const auto& row : table.rows) columns = std::max(columns, row.cells.size());
    bool first = true;
    for (const auto& row : table.rows) {
        out += '|';
        for (size_t c = 0; c < columns; ++c) {
            out += ' ';
            if (c < row.cells.size()) out += cell_text(row.cells[c], true);
            out += " |";
        }
        out += '\n';
        // A Markdown table needs a delimiter line after its header, so the first row always serves
        // as the header, whatever the document says of it.
        if (first) {
            out += '|';
            for (size_t c = 0; c < columns; ++c) out += " --- |";
            out += '\n';
            first = false;
        }
    }
}

// The paragraph's own outline level goes before the one of its style. Levels count from zero.
std::optional<uint8_t> heading_level(const DocxParagraphProperties* pp, const DocxStyles* styles) {
    if (!pp) return std::nullopt;
    if (pp->outline_level) return pp->outline_level;
    if (pp->style_id && styles) return styles->heading_level(*pp->style_id);
    return std::nullopt;
}

// The numbering of a list paragraph: its own, or else the one its paragraph style carries.
std::optional<DocxNumberingRef> list_numbering(const DocxParagraphProperties* pp,
                                               const DocxStyles* styles) {
    if (!pp) return std::nullopt;
    if (pp->numbering) return pp->numbering;
    if (pp->style_id && styles) return styles->list_numbering(*pp->style_id);
    return std::nullopt;
}

struct ListMarker {
    uint8_t ilvl = 0;
    std::string marker; // "1. " or "- "; every item shows its level's start value
};

// The marker of a list paragraph; nothing for a paragraph that is no list item (a level
// whose format shows no number is none either).
std::optional<ListMarker> list_marker(const DocxParagraphProperties* pp, const DocxStyles* styles,
                                      const DocxNumbering* numbering) {
    const auto ref = list_numbering(pp, styles);
    if (!ref || !numbering) return std::nullopt;
    const DocxLevel* level = numbering->level(ref->num_id, ref->ilvl);
    if (!level) return std::nullopt;
    using K = DocxNumFmt::Kind;
    // Letters and Roman numerals are written as digits too, because Markdown's ordered lists know
    // no other numbers: an upper Roman level starting at 3 gives "3. ". Formats without a
    // counterpart fall back to a dash.
    switch (level->num_fmt.kind) {
    case K::Decimal:
    case K::LowerLetter:
    case K::UpperLetter:
    case K::LowerRoman:
    case K::UpperRoman: return ListMarker{ref->ilvl, std::to_string(level->start) + ". "};
    case K::Bullet:
    case K::Other: return ListMarker{ref->ilvl, "- "};
    case K::None: break;
    }
    return std::nullopt;
}

// Adjacent runs are merged when these compare equal, so a new kind of marker must become a field
// here or runs that differ in it would be joined.
struct Emphasis {
    bool bold = false, italic = false, struck = false;
    bool operator==(const Emphasis&) const = default;
};

Emphasis emphasis_of(const DocxRun& run) {
    Emphasis e;
    if (const auto& rp = run.properties) {
        e.bold = rp->bold.value_or(false);
        e.italic = rp->italic.value_or(false);
        // A single strike that is set decides, even when it is set to false; the double strike
        // counts only when the single one is absent.
        e.struck = rp->strike ? *rp->strike : rp->double_strike.value_or(false);
    }
    return e;
}

// Text of adjacent runs with one emphasis. The markers go around the text without its outer
// white space, which stays outside them: a marker next to white space does not open or close
// emphasis in Markdown readers, so "**2.4 **" would show its asterisks.
void append_emphasised(std::string_view text, Emphasis e, std::string& out) {
    const std::string_view core = pdf_kiln::util::trim_unicode(text);
    const std::string_view marker = e.bold && e.italic ? "***"
                                    : e.bold           ? "**"
                                    : e.italic         ? "*"
                                                       : "";
    // Text of white space alone is written without markers, since there is nothing for them to
    // enclose. Returning here also keeps an empty core out of the pointer subtraction below.
    if (core.empty() || (marker.empty() && !e.struck)) {
        out += text;
        return;
    }
    // Relies on core being a view into text, so the distance between the two is the length of the
    // leading white space. Bold " 2.4 " comes out as " **2.4** ".
    const size_t lead = static_cast<size_t>(core.data() - text.data());
    out += text.substr(0, lead);
    if (e.struck) out += "~~";
    out += marker;
    out += core;
    out += marker;
    if (e.struck) out += "~~";
    out += text.substr(lead + core.size());
}

// The inline Markdown of a paragraph's runs and hyperlinks.
void append_paragraph_content(const DocxParagraph& p, std::string& out) {
    std::string pending;
    Emphasis pending_emphasis;
    auto flush = [&] {
        append_emphasised(pending, pending_emphasis, out);
        pending.clear();
    };
    for (const auto& item : p.content) {
        if (const auto* run = std::get_if<DocxRun>(&item)) {
            std::string text;
            append_run_markdown(*run, text);
            // An empty run must not end the group, or its differing properties would split the
            // text around it.
            if (text.empty()) continue;
            const Emphasis e = emphasis_of(*run);
            if (!pending.empty() && !(e == pending_emphasis)) flush();
            pending_emphasis = e;
            pending += text;
        } else if (const auto* link = std::get_if<DocxHyperlink>(&item)) {
            // The text collected so far has to go out before the link to keep the order. The
            // link's own text is plain: emphasis on its runs is dropped.
            flush();
            out += '[';
            append_hyperlink_plain(*link, out);
            out += "](";
            // An internal target is a name within the document, which Markdown addresses as a
            // fragment.
            if (link->target.kind == HyperlinkTarget::Kind::Internal) out += '#';
            out += link->target.text;
            out += ')';
        }
    }
    // Writes what followed the last change of emphasis or link; without it the end of the
    // paragraph would be lost.
    flush();
}

// Writes blocks one after another: a blank line between any two, except between the items of
// one list, which follow each other line by line. Nested items are indented to the text of
// the item they belong to, so that Markdown readers nest them.
class MarkdownBlockWriter {
public:
    MarkdownBlockWriter(const DocxStyles* styles, const DocxNumbering* numbering, std::string& out)
        : styles_(styles), numbering_(numbering), out_(out) {}

    // The heading test comes first, so a numbered heading is written as a heading and its number
    // is left out. Headings and list items are written even without text, while an empty body
    // paragraph writes nothing and does not call begin, so it does not end a list either.
    void paragraph(const DocxParagraph& p) {
        const DocxParagraphProperties* pp = p.properties ? &*p.properties : nullptr;
        std::string content;
        append_paragraph_content(p, content);
        // Leading blanks would make an indented code block.
        const size_t start = content.find_first_not_of(" \t");
        const std::string_view text = start == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(content).substr(start);
        if (const auto level = heading_level(pp, styles_)) {
            begin(false);
            // The level counts from zero and Markdown's from one: level 0 gives "#" and level 2
            // gives "###".
            out_.append(std::min<size_t>(*level, 8) + 1, '#');
            out_ += ' ';
            out_ += text;
            out_ += '\n';
        } else if (const auto marker = list_marker(pp, styles_, numbering_)) {
            begin(true);
            // Closes the items at the same or a deeper level, leaving the nearest shallower one as
            // the parent. After "1. " at level 0, whose text starts at column 3, a "- " at level 1
            // is indented by 3 and its own text starts at column 5; the next item at level 0
            // closes both and returns to column 0.
            while (!open_items_.empty() && open_items_.back().first >= marker->ilvl)
                open_items_.pop_back();
            const size_t indent = open_items_.empty() ? 0 : open_items_.back().second;
            out_.append(indent, ' ');
            out_ += marker->marker;
            out_ += text;
            out_ += '\n';
            open_items_.emplace_back(marker->ilvl, indent + marker->marker.size());
        } else if (!text.empty()) {
            begin(false);
            out_ += text;
            out_ += '\n';
        }
    }

    void table(const DocxTable& t) {
        if (t.rows.empty()) return;
        begin(false);
        append_table_markdown(t, out_);
    }

private:
    // Has to run before a block writes anything. Each block ends with its own newline, so one more
    // makes the blank line, and it is left out between two items of a list. A block that is no
    // list item also forgets the open items, so the next list starts without indentation.
    void begin(bool list_item) {
        if (wrote_ && !(list_item && in_list_)) out_ += '\n';
        if (!list_item) open_items_.clear();
        in_list_ = list_item;
        wrote_ = true;
    }

    const DocxStyles* styles_;
    const DocxNumbering* numbering_;
    // A reference to the caller's string, which must outlive the writer.
    std::string& out_;
    bool wrote_ = false, in_list_ = false;
    // The open list items: level and the column their text starts at.
    std::vector<std::pair<uint8_t, size_t>> open_items_;
};

} // namespace

// Every paragraph ends its line, so an empty one still gives a newline. The cells of a row are
// joined by tabs, which works because cell_text has already turned the newlines within a cell into
// blanks.
void append_blocks_text(const DocxBlocks& blocks, std::string& out) {
    for (const auto& block : blocks) {
        if (const auto* p = block.paragraph()) {
            for (const auto& item : p->content) {
                if (const auto* run = std::get_if<DocxRun>(&item))
                    append_run_plain(*run, out);
                else if (const auto* link = std::get_if<DocxHyperlink>(&item))
                    append_hyperlink_plain(*link, out);
            }
            out += '\n';
        } else if (const auto* t = block.table()) {
            for (const auto& row : t->rows) {
                for (size_t c = 0; c < row.cells.size(); ++c) {
                    if (c > 0) out += '\t';
                    out += cell_text(row.cells[c], false);
                }
                out += '\n';
            }
        }
    }
}

void append_blocks_markdown(const DocxBlocks& blocks, const DocxStyles* styles,
                            const DocxNumbering* numbering, std::string& out) {
    MarkdownBlockWriter writer(styles, numbering, out);
    for (const auto& block : blocks) {
        if (const auto* p = block.paragraph())
            writer.paragraph(*p);
        else if (const auto* t = block.table())
            writer.table(*t);
    }
}

std::string DocxDocument::to_markdown() const {
    const DocxStyles* sheet = styles ? &*styles : nullptr;
    const DocxNumbering* lists = numbering ? &*numbering : nullptr;

    // References that share a part share its text: each part is rendered once.
    std::unordered_map<const DocxBlocks*, std::string> rendered;
    // These views point into the strings held by rendered. They stay valid while more parts are
    // added because an unordered_map does not move its elements when it grows; a container that
    // does would leave them dangling.
    std::vector<std::string_view> header_texts, footer_texts;
    std::unordered_set<std::string_view, pdf_kiln::util::SeededHash, std::equal_to<>> seen_headers,
        seen_footers;
    for (const auto& hf : headers_footers) {
        // Keyed by the address of the shared blocks, so try_emplace reports fresh only at the
        // first reference to a part. The text is set once and not changed afterwards, as the views
        // depend on it.
        auto [it, fresh] = rendered.try_emplace(hf.blocks.get());
        if (fresh) {
            std::string md;
            append_blocks_markdown(*hf.blocks, sheet, lists, md);
            it->second = std::string(pdf_kiln::util::trim_unicode(md));
        }
        const std::string_view text = it->second;
        if (text.empty()) continue;
        auto& seen = hf.is_header ? seen_headers : seen_footers;
        // Compares by content, so different parts with the same text are shown once. Headers and
        // footers have separate sets, and a text used as both appears in both places, in the order
        // of first use.
        if (seen.insert(text).second) (hf.is_header ? header_texts : footer_texts).push_back(text);
    }

    std::string out;
    for (auto text : header_texts) {
        out += text;
        out += "\n\n";
    }
    // The writer made for this call has written nothing yet, so it adds no blank line of its own
    // after the one that ends the headers.
    append_blocks_markdown(blocks, sheet, lists, out);
    for (auto text : footer_texts) {
        // One blank line before each footer, as between any two blocks.
        if (!out.empty() && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
        out += text;
        out += '\n';
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace office_kiln::docx
