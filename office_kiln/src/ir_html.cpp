/*
 * Turns the IR into an HTML fragment, building the string of an element from the strings of its
 * children. HtmlWriter visits the element's variant, picks the body overload for the type it holds
 * and recurses through element and list; depth_ is shared by the whole walk, so content nested
 * past kMaxIrDepth comes out empty. Text is escaped on its way out, and a link target is tested
 * before it becomes an href. The free functions run this writer over one element, list or section,
 * while HtmlIrWriter takes a document piece by piece as an IrSink and adds the separators.
 */
#include "ir_html.hpp"

#include <array>

namespace office_kiln {

namespace {

// Appends instead of returning a string, so a caller can escape in the middle of a tag. The
// apostrophe is left as it is, so an attribute filled from here has to stand in double quotes, as
// href and alt do.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
}

// The body overload is chosen by the type an element holds, so a new element type needs one here.
// Methods that raise depth_ lower it again before they return, which lets one writer serve many
// elements in turn.
class HtmlWriter {
public:
    std::string element(const Element& e) {
        if (depth_ >= kMaxIrDepth) return {};
        ++depth_;
        std::string out = std::visit([&](const auto& v) { return body(v); }, e.value);
        --depth_;
        return out;
    }

    // A list standing as an element uses two levels, one in element and one here; a nested list
    // reached through item.nested uses one.
    std::string list(const IrList& l) {
        if (depth_ >= kMaxIrDepth) return {};
        ++depth_;
        const std::string_view tag = l.ordered ? "ol" : "ul";
        std::string out = "<";
        out += tag;
        out += ">\n";
        for (const IrListItem& item : l.items) {
            out += "<li>";
            for (const Element& e : item.content) out += element(e);
            // The nested list goes inside its parent's li, after the item's own content, because
            // HTML takes a sublist as a child of an item.
            if (item.nested) {
                out += "\n";
                out += list(*item.nested);
            }
            out += "</li>\n";
        }
        out += "</";
        out += tag;
        out += ">";
        --depth_;
        return out;
    }

    // One row of a table element at the top of a section, given on its own.
    std::string row(const IrTableRow& row) {
        std::string out;
        // Stands in for the level that element adds for a whole table, so cells meet the same
        // depth limit when their rows come one by one.
        ++depth_;
        append_row(row, out);
        --depth_;
        return out;
    }

private:
    // Child texts joined by a line feed, empty ones kept.
    std::string joined(const Elements& list) {
        std::string out;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) out += "\n";
            out += element(list[i]);
        }
        return out;
    }

    std::string body(const IrHeading& h) {
        // Clamps the level to the six HTML headings: 0 gives h1, 3 gives h3 and 9 gives h6. The
        // result is one digit, so a single char holds it.
        const char n = static_cast<char>('0' + (h.level == 0 ? 1 : (h.level > 6 ? 6 : h.level)));
        std::string out = "<h";
        out.push_back(n);
        out += '>';
        out += inline_to_html(h.content);
        out += "</h";
        out.push_back(n);
        out += '>';
        return out;
    }
    std::string body(const IrParagraph& p) {
        std::string out = "<p>";
        out += inline_to_html(p.content);
        out += "</p>";
        return out;
    }
    std::string body(const IrTable& t) {
        std::string out = "<table>\n";
        for (const IrTableRow& row : t.rows) append_row(row, out);
        out += "</table>";
        return out;
    }
    void append_row(const IrTableRow& row, std::string& out) {
        out += "<tr>";
        const std::string_view tag = row.is_header ? "th" : "td";
        for (const IrTableCell& c : row.cells) {
            out += "<";
            out += tag;
            // Spans of 0 and 1 both leave the attribute out, 1 being the default in HTML.
            if (c.col_span >= 2) {
                out += " colspan=\"";
                out += std::to_string(c.col_span);
                out += '"';
            }
            if (c.row_span >= 2) {
                out += " rowspan=\"";
                out += std::to_string(c.row_span);
                out += '"';
            }
            out += ">";
            for (const Element& e : c.content) out += element(e);
            out += "</";
            out += tag;
            out += ">";
        }
        out += "</tr>\n";
    }
    std::string body(const IrList& l) { return list(l); }
    std::string body(const IrImage& im) {
        std::string out = "<img alt=\"";
        if (im.alt_text) append_escaped(out, *im.alt_text);
        out += "\" />";
        return out;
    }
    std::string body(const ThematicBreak&) { return "<hr />"; }
    std::string body(const IrTextBox& t) { return joined(t.content); }
    // An empty result makes the section code skip the element with its separator; inside joined it
    // still leaves a line feed.
    std::string body(const PageBreak&) { return {}; }
    std::string body(const ColumnBreak&) { return {}; }
    std::string body(const Footnote& n) { return joined(n.content); }
    std::string body(const Endnote& n) { return joined(n.content); }
    std::string body(const IrCodeBlock& c) {
        std::string out = "<pre><code>";
        append_escaped(out, c.content);
        out += "</code></pre>";
        return out;
    }
    std::string body(const IrShape&) { return {}; }

    uint32_t depth_ = 0;
};

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

std::string html_escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

bool is_safe_link_target(std::string_view target) {
    // Browsers drop control characters and white space inside a URL before reading its scheme
    // ("java\tscript:"), so the scheme is read the same way.
    std::string cleaned;
    // The cleaned copy serves the decision only; inline_to_html writes the target as given,
    // escaped. Without the cast, UTF-8 bytes would be negative where char is signed and would be
    // dropped.
    for (char c : target)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) cleaned.push_back(c);
    // A colon ends a scheme only if no slash, question mark or hash comes before it: "a/b:c" stops
    // at the slash and counts as relative, "mailto:x" stops at the colon with end 6.
    const size_t end = cleaned.find_first_of(":/?#");
    if (end == std::string::npos || cleaned[end] != ':') return true; // relative reference
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i)
        if (!is_scheme_char(cleaned[i], i == 0)) return false;
    std::string scheme = cleaned.substr(0, end);
    // Schemes ignore case, so "HTTP" has to match "http" below.
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 5> kAllowed = {"http", "https", "mailto", "ftp",
                                                                 "tel"};
    for (auto s : kAllowed)
        if (scheme == s) return true;
    return false;
}

std::string inline_to_html(const std::vector<InlineContent>& content) {
    std::string out;
    for (const InlineContent& c : content) {
        // Each run opens and closes its own tags, so two bold neighbours give two strong elements.
        // Note references are neither text nor line break and write nothing.
        if (const TextRun* r = c.text()) {
            // Opened from the outside in: a, del, em, strong.
            const bool link = r->hyperlink && is_safe_link_target(*r->hyperlink);
            if (link) {
                out += "<a href=\"";
                append_escaped(out, *r->hyperlink);
                out += "\">";
            }
            if (r->strikethrough) out += "<del>";
            if (r->italic) out += "<em>";
            if (r->bold) out += "<strong>";
            append_escaped(out, r->text);
            if (r->bold) out += "</strong>";
            if (r->italic) out += "</em>";
            if (r->strikethrough) out += "</del>";
            if (link) out += "</a>";
        } else if (std::holds_alternative<LineBreak>(c.value)) {
            out += "<br />";
        }
    }
    return out;
}

std::string element_to_html(const Element& element) {
    return HtmlWriter().element(element);
}

std::string list_to_html(const IrList& list) {
    return HtmlWriter().list(list);
}

std::string section_to_html(const IrSection& section) {
    std::string out;
    bool any = false;
    auto add = [&](const std::string& part) {
        if (any) out += "\n";
        out += part;
        any = true;
    };
    if (section.title && !section.title->empty()) {
        std::string h = "<h2>";
        append_escaped(h, *section.title);
        h += "</h2>";
        add(h);
    }
    HtmlWriter w;
    for (const Element& e : section.elements) {
        std::string part = w.element(e);
        if (!part.empty()) add(part);
    }
    return out;
}

namespace {

// The fragment written as the IR comes: section texts joined by rules, the parts of a section
// (its title and every element that writes something) by line feeds; a section that writes
// nothing leaves no rule behind.
class HtmlIrWriter final : public IrSink {
public:
    explicit HtmlIrWriter(core::TextBuffer& out) : out_(out) {}

    void begin_document(const IrMetadata&) override { any_section_ = false; }
    void begin_section(const std::optional<std::string>& title) override {
        section_open_ = false;
        if (title && !title->empty()) {
            std::string h = "<h2>";
            append_escaped(h, *title);
            h += "</h2>";
            part(h);
        }
    }
    void element(const Element& e) override { part(writer_.element(e)); }
    void begin_table() override { part("<table>\n"); }
    void table_row(const IrTableRow& row) override { out_.append(writer_.row(row)); }
    void end_table(const IrTable&) override { out_.append("</table>"); }
    void end_section(const IrSection&) override {}
    void end_document() override {}

private:
    // Writes the separator only once a part with text arrives. For sections A, an empty one and B
    // the output is A, one rule, B: the empty section leaves both flags as they were, so B sees
    // only that A was written.
    void part(std::string_view text) {
        if (text.empty()) return;
        if (section_open_) {
            out_.push_back('\n');
        } else {
            if (any_section_) out_.append("\n<hr />\n");
            any_section_ = section_open_ = true;
        }
        out_.append(text);
    }

    core::TextBuffer& out_;
    HtmlWriter writer_;
    // Whether a section of this document has written something, so that the next one to write
    // needs a rule first.
    bool any_section_ = false;
    // Whether the current section has written something, so that its next part needs a line feed.
    bool section_open_ = false;
};

} // namespace

std::string ir_to_html(const DocumentIR& doc) {
    core::TextBuffer out;
    HtmlIrWriter w(out);
    emit_ir(doc, w);
    return out.str();
}

// The sink keeps a reference to `out`, which must outlive it.
std::unique_ptr<IrSink> html_writer(core::TextBuffer& out) {
    return std::make_unique<HtmlIrWriter>(out);
}

} // namespace office_kiln
