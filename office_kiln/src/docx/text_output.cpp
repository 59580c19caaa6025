#include "docx/text_output.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "docx/document.hpp"
#include "util/seeded_hash.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::docx {

namespace {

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
            out += b->type == BreakType::Line ? "  \n" : "\n\n---\n\n";
        } else if (const auto* d = std::get_if<DocxDrawing>(&item)) {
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
    std::string text;
    append_blocks_text(cell.blocks, text);
    std::string_view view = text;
    if (trim) {
        view = pdf_kiln::util::trim_unicode(view);
    } else {
        while (!view.empty() && view.back() == '\n') view.remove_suffix(1);
    }
    std::string one_line(view);
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    return one_line;
}

void append_table_markdown(const DocxTable& table, std::string& out) {
    if (table.rows.empty()) return;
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
        if (first) {
            out += '|';
            for (size_t c = 0; c < columns; ++c) out += " --- |";
            out += '\n';
            first = false;
        }
    }
    out += '\n';
}

std::optional<uint8_t> heading_level(const DocxParagraphProperties* pp, const DocxStyles* styles) {
    if (!pp) return std::nullopt;
    if (pp->outline_level) return pp->outline_level;
    if (pp->style_id && styles) return styles->heading_level(*pp->style_id);
    return std::nullopt;
}

// Indentation and marker of a list paragraph; every item shows its level's start value.
std::optional<std::string> list_prefix(const DocxParagraphProperties* pp,
                                       const DocxNumbering* numbering) {
    if (!pp || !pp->numbering || !numbering) return std::nullopt;
    const DocxLevel* level = numbering->level(pp->numbering->num_id, pp->numbering->ilvl);
    if (!level) return std::nullopt;
    std::string prefix(2u * pp->numbering->ilvl, ' ');
    using K = DocxNumFmt::Kind;
    switch (level->num_fmt.kind) {
    case K::Decimal:
    case K::LowerLetter:
    case K::UpperLetter:
    case K::LowerRoman:
    case K::UpperRoman:
        prefix += std::to_string(level->start);
        prefix += ". ";
        break;
    case K::Bullet:
    case K::Other: prefix += "- "; break;
    case K::None: break;
    }
    return prefix;
}

void append_run_emphasised(const DocxRun& run, std::string& out) {
    std::string text;
    append_run_markdown(run, text);
    if (text.empty()) return;
    bool bold = false, italic = false, struck = false;
    if (const auto& rp = run.properties) {
        bold = rp->bold.value_or(false);
        italic = rp->italic.value_or(false);
        struck = rp->strike ? *rp->strike : rp->double_strike.value_or(false);
    }
    const std::string_view marker = bold && italic ? "***" : bold ? "**" : italic ? "*" : "";
    if (struck) out += "~~";
    out += marker;
    out += text;
    out += marker;
    if (struck) out += "~~";
}

void append_paragraph_markdown(const DocxParagraph& p, const DocxStyles* styles,
                               const DocxNumbering* numbering, std::string& out) {
    const DocxParagraphProperties* pp = p.properties ? &*p.properties : nullptr;
    const auto level = heading_level(pp, styles);
    if (level) {
        out.append(std::min<size_t>(*level, 8) + 1, '#');
        out += ' ';
    } else if (auto prefix = list_prefix(pp, numbering)) {
        out += *prefix;
    }
    for (const auto& item : p.content) {
        if (const auto* run = std::get_if<DocxRun>(&item)) {
            append_run_emphasised(*run, out);
        } else if (const auto* link = std::get_if<DocxHyperlink>(&item)) {
            out += '[';
            append_hyperlink_plain(*link, out);
            out += "](";
            if (link->target.kind == HyperlinkTarget::Kind::Internal) out += '#';
            out += link->target.text;
            out += ')';
        }
    }
    out += level ? "\n\n" : "\n";
}

} // namespace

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
    for (const auto& block : blocks) {
        if (const auto* p = block.paragraph())
            append_paragraph_markdown(*p, styles, numbering, out);
        else if (const auto* t = block.table())
            append_table_markdown(*t, out);
    }
}

std::string DocxDocument::to_markdown() const {
    const DocxStyles* sheet = styles ? &*styles : nullptr;
    const DocxNumbering* lists = numbering ? &*numbering : nullptr;

    // References that share a part share its text: each part is rendered once.
    std::unordered_map<const DocxBlocks*, std::string> rendered;
    std::vector<std::string_view> header_texts, footer_texts;
    std::unordered_set<std::string_view, pdf_kiln::util::SeededHash, std::equal_to<>> seen_headers,
        seen_footers;
    for (const auto& hf : headers_footers) {
        auto [it, fresh] = rendered.try_emplace(hf.blocks.get());
        if (fresh) {
            std::string md;
            append_blocks_markdown(*hf.blocks, sheet, lists, md);
            it->second = std::string(pdf_kiln::util::trim_unicode(md));
        }
        const std::string_view text = it->second;
        if (text.empty()) continue;
        auto& seen = hf.is_header ? seen_headers : seen_footers;
        if (seen.insert(text).second) (hf.is_header ? header_texts : footer_texts).push_back(text);
    }

    std::string out;
    for (auto text : header_texts) {
        out += text;
        out += "\n\n";
    }
    append_blocks_markdown(blocks, sheet, lists, out);
    for (auto text : footer_texts) {
        if (out.size() < 2 || !out.ends_with("\n\n")) out += "\n\n";
        out += text;
        out += '\n';
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace office_kiln::docx
