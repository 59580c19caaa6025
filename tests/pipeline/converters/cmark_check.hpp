// Reading the converter's Markdown back with an independent parser, cmark-gfm (tables and
// footnotes on), and the measures the parser tests take of its XML: pipe tables with their row
// and cell counts, links with their destinations and texts, list items nested in items, raw
// HTML nodes, emphasis around right-to-left text; and a word F1 between two texts computed the
// way ../shared/bin/text-agreement does (NFKC, soft hyphens and line-end hyphens folded,
// lower-cased runs of letters and digits).
#pragma once

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/tools.hpp"
#include "text/bidi.hpp"

namespace kiln_test::markdown {

inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

inline bool have_cmark() {
    return have_tool("cmark-gfm");
}

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// cmark-gfm's rendering of `markdown` in `format` ("xml" or "plaintext").
inline std::string run_cmark(const TempDir& dir, const std::string& markdown,
                             const std::string& format) {
    const std::string path = dir.file("page.md");
    write_file(path, markdown);
    std::string out =
        run_command("cmark-gfm -e table -e footnotes -t " + format + " " + shell_quote(path))
            .output;
    if (format == "xml") {
        // This cmark-gfm writes its footnote nodes as "<unknown>": a reference is a leaf, a
        // definition holds its paragraphs.
        replace_all(out, "<<unknown> />", "<footnote_reference />");
        replace_all(out, "</<unknown>>", "</footnote_definition>");
        replace_all(out, "<<unknown>>", "<footnote_definition>");
    }
    return out;
}

struct ParsedTable {
    size_t rows = 0;
    std::vector<size_t> cells; // per row
};

struct ParsedLink {
    std::string destination;
    std::string text;
};

struct ParsedMarkdown {
    bool ok = false;
    std::vector<ParsedTable> tables;
    std::vector<ParsedLink> links;
    size_t nested_items = 0; // items of a list that lies inside an item
    size_t html_nodes = 0;   // html_inline and html_block
    std::vector<std::string> html_texts;
    size_t rtl_emphasis = 0; // emph or strong nodes whose text holds right-to-left characters
    size_t footnote_references = 0;
    size_t footnote_definitions = 0;
    std::string code; // the texts of code blocks and code spans, which hold no links
};

inline std::string node_text(const pugi::xml_node& node) {
    std::string out;
    for (const pugi::xpath_node& n : node.select_nodes(".//text|.//code"))
        out += n.node().child_value();
    return out;
}

inline ParsedMarkdown parse_cmark_xml(const std::string& xml) {
    ParsedMarkdown p;
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str())) return p;
    p.ok = true;
    for (const auto& t : doc.select_nodes("//table")) {
        ParsedTable table;
        for (const pugi::xml_node& row : t.node().children()) {
            const std::string name = row.name();
            if (name != "table_header" && name != "table_row") continue;
            ++table.rows;
            size_t cells = 0;
            for (const pugi::xml_node& c : row.children("table_cell")) {
                (void)c;
                ++cells;
            }
            table.cells.push_back(cells);
        }
        p.tables.push_back(table);
    }
    for (const auto& l : doc.select_nodes("//link"))
        p.links.push_back({l.node().attribute("destination").value(), node_text(l.node())});
    p.nested_items = doc.select_nodes("//item//list/item").size();
    for (const auto& h : doc.select_nodes("//html_inline|//html_block")) {
        ++p.html_nodes;
        p.html_texts.push_back(h.node().child_value());
    }
    for (const auto& e : doc.select_nodes("//emph|//strong"))
        if (pdf_kiln::text::has_rtl_char(node_text(e.node()))) ++p.rtl_emphasis;
    for (const auto& c : doc.select_nodes("//code_block|//code")) {
        p.code += c.node().child_value();
        p.code += '\n';
    }
    p.footnote_references = doc.select_nodes("//footnote_reference").size();
    p.footnote_definitions = doc.select_nodes("//footnote_definition").size();
    return p;
}

// The words of a text as the agreement script counts them.
inline std::vector<std::string> agreement_words(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (nfkc && U_SUCCESS(status)) u = nfkc->normalize(u, status);
    std::u32string cps;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c != 0xAD) cps.push_back(char32_t(c));
    }
    // "-" and a line feed with the white space after it join a hyphenated word.
    std::u32string joined;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == '-' && i + 1 < cps.size() && cps[i + 1] == '\n') {
            i += 1;
            while (i + 1 < cps.size() && u_isUWhiteSpace(UChar32(cps[i + 1]))) ++i;
            continue;
        }
        joined.push_back(cps[i]);
    }
    auto word_char = [](char32_t c) {
        return c == '_' || u_isalpha(UChar32(c)) ||
               u_getNumericValue(UChar32(c)) != U_NO_NUMERIC_VALUE;
    };
    std::vector<std::string> words;
    std::u32string w;
    auto flush = [&] {
        if (w.empty()) return;
        icu::UnicodeString s;
        for (char32_t c : w) s.append(UChar32(c));
        s.toLower(icu::Locale::getRoot());
        std::string utf8;
        s.toUTF8String(utf8);
        words.push_back(std::move(utf8));
        w.clear();
    };
    for (char32_t c : joined) {
        if (word_char(c))
            w.push_back(c);
        else
            flush();
    }
    flush();
    return words;
}

inline double word_f1(const std::string& ours, const std::string& reference) {
    std::map<std::string, long> a, b;
    long na = 0, nb = 0;
    for (auto& w : agreement_words(ours)) ++a[w], ++na;
    for (auto& w : agreement_words(reference)) ++b[w], ++nb;
    long common = 0;
    for (const auto& [w, n] : a)
        if (auto it = b.find(w); it != b.end()) common += std::min(n, it->second);
    const double p = double(common) / double(std::max(1L, na));
    const double r = double(common) / double(std::max(1L, nb));
    return p + r == 0 ? 0.0 : 2 * p * r / (p + r);
}

} // namespace kiln_test::markdown
