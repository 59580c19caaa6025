// The converter's Markdown read back by cmark-gfm on generated pages that mix headings,
// two-level lists, links, footnotes, tables and right-to-left lines: each table one table node
// of the right shape, each link one link node with the right destination, second-level items
// nested, no document text turned into raw HTML, no emphasis around right-to-left words, and
// every Latin run of a right-to-left line isolated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "pipeline/converters/cmark_check.hpp"
#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/converters/markdown_fixture.hpp"
#include "pipeline/converters/markdown_inline.hpp"
#include "pipeline/converters/markdown_tables.hpp"
#include "text/bidi.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;
using structure::ExtractedTable;

struct GeneratedPage {
    std::vector<OrderedSpan> spans;
    std::vector<ExtractedTable> tables;
    std::vector<std::string> destinations; // every link the converter should write
    size_t nested_items = 0;
    size_t footnotes = 0;
};

const char* const kWords[] = {"report", "value",  "<b>bold</b>", "a<c",    "margin", "index",
                              "table",  "[note]", "x|y",         "<!--",   "tax",    "growth",
                              "1<2",    "<br/>",  "plain",       "review", "<?xml",  "cost"};
const char* const kHebrew[] = {"\u05E9\u05DC\u05D5\u05DD", "\u05E2\u05D5\u05DC\u05DD",
                               "\u05E1\u05E4\u05E8", "\u05D2\u05E8\u05E1\u05D4"};
const char* const kArabic[] = {"\u0645\u0631\u062D\u0628\u0627", "\u0643\u062A\u0627\u0628",
                               "\u0627\u0644\u0622\u0646"};

class PageGenerator {
public:
    explicit PageGenerator(unsigned seed) : rng_(seed) {}

    GeneratedPage make() {
        const int sections = 3 + pick(3);
        for (int s = 0; s < sections; ++s) {
            heading(s);
            switch (pick(5)) {
            case 0: list(); break;
            case 1: table(); break;
            case 2: rtl_line(); break;
            case 3: linked_paragraph(); break;
            default: paragraph(); break;
            }
            if (pick(2) == 0) paragraph();
        }
        footnote_definitions();
        page_.spans = numbered(std::move(page_.spans));
        return std::move(page_);
    }

private:
    int pick(int n) { return int(rng_() % unsigned(n)); }
    std::string words(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += kWords[pick(int(std::size(kWords)))];
        }
        return out;
    }
    void add(OrderedSpan o) { page_.spans.push_back(std::move(o)); }
    void gap() { y_ -= 26; }

    void heading(int s) {
        const float size = s % 2 == 0 ? 18.0f : 14.0f;
        add(bold(ospan("Section " + std::string(1, char('A' + s)) + " Overview", 72, y_, size)));
        y_ -= size + 10;
    }

    // Lines 12 apart that form one paragraph; the last ends with a full stop. A raised footnote
    // mark follows the first line's text now and then.
    void paragraph() {
        const int lines = 1 + pick(3);
        for (int i = 0; i < lines; ++i) {
            std::string text = "The " + words(4 + pick(4));
            const bool mark = i == 0 && pick(3) == 0 && footnote_count_ < 3;
            if (mark) text += " noted";
            if (i + 1 == lines) text += ".";
            add(ospan(text, 72, y_, 10, 300));
            if (mark) {
                const std::string mark = std::to_string(++footnote_count_);
                add(ospan(mark, 372, y_ + 2, 6));
                add(ospan("continued", 380, y_, 10, 45));
            }
            y_ -= 12;
        }
        gap();
    }

    void linked_paragraph() {
        const std::string target =
            pick(2) == 0 ? "https://example.org/a b(c)?q=<x>" : "mailto:someone@example.org";
        add(ospan("See the", 72, y_, 10, 35));
        add(linked(ospan(" Read [more] \\ here ", 110, y_, 10, 80), target));
        page_.destinations.push_back(encode_link_destination(target));
        add(ospan("and https://example.com/p?q=1 or mail info@example.net today.", 195, y_, 10,
                  300));
        page_.destinations.push_back("https://example.com/p?q=1");
        page_.destinations.push_back("mailto:info@example.net");
        y_ -= 12;
        gap();
    }

    void list() {
        const int items = 2 + pick(3);
        for (int i = 0; i < items; ++i) {
            add(ospan("\u2022 item " + words(2), 72, y_));
            y_ -= 14;
            if (pick(2) == 0) {
                const int subs = 1 + pick(2);
                for (int k = 0; k < subs; ++k) {
                    add(ospan("\u25E6 sub " + words(2), 90, y_));
                    ++page_.nested_items;
                    y_ -= 14;
                }
            }
        }
        gap();
    }

    void table() {
        const int rows = 2 + pick(4), cols = 1 + pick(4);
        ExtractedTable t = table_of({}, true);
        for (int r = 0; r < rows; ++r) {
            structure::TableRow row;
            row.is_header = r == 0;
            for (int c = 0; c < cols; ++c)
                row.cells.push_back(
                    cell(r == 0 ? "Head " + std::to_string(c) : words(1 + pick(2))));
            t.rows.push_back(std::move(row));
        }
        t.column_count = size_t(cols);
        const float height = float(rows) * 14;
        t.bbox = structure::TableRect{72, y_ - height, 400, height + 4};
        add(ospan("Head 0", 76, y_ - 10));
        page_.tables.push_back(std::move(t));
        y_ -= height + 4;
        gap();
    }

    void rtl_line() {
        const bool hebrew = pick(2) == 0;
        auto word = [&] { return std::string(hebrew ? kHebrew[pick(4)] : kArabic[pick(3)]); };
        // One span of right-to-left words with a Latin name inside, then a bold word.
        add(ospan(word() + " " + word() + " Korvel 2.0 " + word() + " ", 300, y_, 10, 150));
        add(bold(ospan(word(), 250, y_, 10, 40)));
        y_ -= 12;
        gap();
    }

    void footnote_definitions() {
        float y = 80;
        for (int i = 1; i <= footnote_count_; ++i) {
            add(ospan(std::to_string(i) + " Footnote number " + std::to_string(i) + " text", 72, y,
                      8));
            y -= 10;
        }
        page_.footnotes = size_t(footnote_count_);
    }

    std::mt19937 rng_;
    GeneratedPage page_;
    // A tall page: everything stays above the foot band, where only the footnotes are.
    float y_ = 3000;
    int footnote_count_ = 0;
};

// Latin letters of a right-to-left line outside a U+2066 isolate, link destinations left out.
size_t unisolated_latin(std::string_view line) {
    size_t count = 0;
    int depth = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        if (line.substr(pos, 2) == "](") {
            const size_t close = line.find(')', pos);
            if (close != std::string_view::npos) {
                pos = close + 1;
                continue;
            }
        }
        const char32_t c = util::next_code_point(line, pos);
        if (c == 0x2066 || c == 0x2067) ++depth;
        if (c == 0x2069 && depth > 0) --depth;
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && depth == 0) ++count;
    }
    return count;
}

TEST(MarkdownCmark, GeneratedPagesParseAsMeant) {
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    const kiln_test::TempDir dir;
    size_t tables_seen = 0, links_seen = 0, nested_seen = 0, rtl_lines = 0, footnotes_seen = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const GeneratedPage page = PageGenerator(seed).make();
        const std::string md = convert(page.spans, page.tables);
        const ParsedMarkdown parsed = parse_cmark_xml(run_cmark(dir, md, "xml"));
        ASSERT_TRUE(parsed.ok) << md;
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + md);

        ASSERT_EQ(parsed.tables.size(), page.tables.size());
        for (size_t i = 0; i < page.tables.size(); ++i) {
            EXPECT_EQ(parsed.tables[i].rows, page.tables[i].rows.size());
            for (size_t cells : parsed.tables[i].cells)
                EXPECT_EQ(cells, page.tables[i].column_count);
        }
        std::vector<std::string> got;
        for (const ParsedLink& l : parsed.links) got.push_back(l.destination);
        std::vector<std::string> want = page.destinations;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(parsed.nested_items, page.nested_items);
        EXPECT_EQ(parsed.html_nodes, 0u) << (parsed.html_texts.empty() ? "" : parsed.html_texts[0]);
        EXPECT_EQ(parsed.rtl_emphasis, 0u);
        EXPECT_EQ(parsed.footnote_references, page.footnotes);
        EXPECT_EQ(parsed.footnote_definitions, page.footnotes);
        for (std::string_view line : split_lines(md))
            if (text::has_rtl_char(line) && text::is_rtl_text(line)) {
                ++rtl_lines;
                EXPECT_EQ(unisolated_latin(line), 0u) << line;
            }
        tables_seen += parsed.tables.size();
        links_seen += parsed.links.size();
        nested_seen += parsed.nested_items;
        footnotes_seen += parsed.footnote_references;
    }
    // The generator must have exercised every kind.
    EXPECT_GT(tables_seen, 0u);
    EXPECT_GT(links_seen, 0u);
    EXPECT_GT(nested_seen, 0u);
    EXPECT_GT(rtl_lines, 0u);
    EXPECT_GT(footnotes_seen, 0u);
}

// A line kept at a hyphen is a soft break: one paragraph, the hyphen ending its first line, and
// emphasis running on across it.
TEST(MarkdownCmark, LinesKeptAtAHyphenStayOneParagraph) {
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    const kiln_test::TempDir dir;
    const std::string md =
        convert(numbered({ospan("read the", 72, 700), bold(ospan("Appli-", 117, 700)),
                          bold(ospan("Cable rule", 72, 688)), ospan("first", 127, 688)}));
    EXPECT_EQ(run_cmark(dir, md, "html"),
              "<p>read the <strong>Appli-\nCable rule</strong> first</p>\n")
        << md;
}

// A numbered list inside a numbered list is read as nested.
TEST(MarkdownCmark, NestedNumberedItemsNest) {
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    const kiln_test::TempDir dir;
    const std::string md =
        convert(numbered({ospan("1. Outer one", 50, 700), ospan("1. Inner one", 70, 688),
                          ospan("2. Inner two", 70, 676), ospan("2. Outer two", 50, 664)}));
    const ParsedMarkdown parsed = parse_cmark_xml(run_cmark(dir, md, "xml"));
    ASSERT_TRUE(parsed.ok) << md;
    EXPECT_EQ(parsed.nested_items, 2u) << md;
}

// Whatever rows a table marks as headers, cmark-gfm reads the writer's lines as one table
// holding every row: a pipe table needs its delimiter right under its first line.
TEST(MarkdownCmark, EveryHeaderShapeIsOnePipeTable) {
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    const kiln_test::TempDir dir;
    struct Case {
        const char* name;
        bool has_header;
        std::vector<bool> header_rows;
    };
    const Case cases[] = {
        {"no header mark", false, {false, false, false}},
        {"first row a header", true, {true, false, false}},
        {"marked, but the first row is no header", true, {false, true, false}},
        {"marked, no row a header", true, {false, false, false}},
        {"two header rows", true, {true, true, false}},
        {"every row a header", true, {true, true, true}},
        {"one row", true, {false}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> texts;
        for (size_t r = 0; r < c.header_rows.size(); ++r)
            texts.push_back({"r" + std::to_string(r) + "a", "r" + std::to_string(r) + "b", ""});
        ExtractedTable t = table_of(texts, c.has_header);
        for (size_t r = 0; r < t.rows.size(); ++r) t.rows[r].is_header = c.header_rows[r];
        const std::string md = render_markdown_table(t, false);
        const ParsedMarkdown parsed = parse_cmark_xml(run_cmark(dir, md, "xml"));
        ASSERT_TRUE(parsed.ok) << c.name;
        ASSERT_EQ(parsed.tables.size(), 1u) << c.name << "\n" << md;
        EXPECT_EQ(parsed.tables[0].rows, t.rows.size()) << c.name << "\n" << md;
        for (size_t cells : parsed.tables[0].cells) EXPECT_EQ(cells, 3u) << c.name;
    }
}

// Every emphasis mark the converter writes is read as emphasis: lines of words, brackets and
// stops in every mix of faces, touching or a word space apart, come back from cmark-gfm with no
// literal star and with every character of their text.
TEST(MarkdownCmark, EmphasisMarksAreReadAsEmphasis) {
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    // The minus sign, a symbol apart from the words, stands only between two of them.
    const char* const texts[] = {"word", "(", "x.", "(a)", "\\cmd"};
    const char* const middles[] = {"word", "(", "x.", "(a)", "\\cmd", "\u2212", "=="};
    const auto styled = [](OrderedSpan o, int face) {
        if (face & 1) o = bold(std::move(o));
        if (face & 2) o = italic(std::move(o));
        return o;
    };
    std::string page;
    std::vector<std::string> wanted;
    size_t n = 0;
    for (const char* a : texts)
        for (const char* b : middles)
            for (const char* c : texts)
                for (int faces = 0; faces < 64; faces += 7) {
                    const float gap = (++n % 2 == 0) ? 0.0f : 5.0f;
                    std::vector<OrderedSpan> spans;
                    float x = 72;
                    int face = faces;
                    for (const char* t : {a, b, c}) {
                        OrderedSpan o = styled(ospan(t, x, 700), face & 3);
                        x += o.span.width + gap;
                        face >>= 2;
                        spans.push_back(std::move(o));
                    }
                    // A mark is a stray glyph, not written, unless it touches a letter or
                    // digit, or stands between two words (letters, digits or brackets).
                    const bool mark =
                        std::string_view(b) == "\u2212" || std::string_view(b) == "==";
                    const char last = std::string_view(a).back(), first = c[0];
                    const auto alnum = [](char ch) { return std::isalnum(uint8_t(ch)) != 0; };
                    const bool between =
                        (alnum(last) || last == ')') && (alnum(first) || first == '(');
                    if (mark && !between && (gap > 0 || !(alnum(last) || alnum(first)))) continue;
                    page += "\n" + convert(numbered(std::move(spans)));
                    wanted.push_back(std::string(a) + b + c);
                }
    const kiln_test::TempDir dir;
    const std::string html = run_cmark(dir, page, "html");
    std::vector<std::string> got;
    for (size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at)) {
        const size_t end = html.find("</p>", at);
        ASSERT_NE(end, std::string::npos);
        std::string text;
        bool tag = false;
        for (char ch : html.substr(at + 3, end - at - 3)) {
            if (ch == '<') tag = true;
            if (!tag && ch != ' ' && ch != '\n') text += ch;
            if (ch == '>') tag = false;
        }
        replace_all(text, "&amp;", "&");
        got.push_back(text);
        at = end;
    }
    ASSERT_EQ(got.size(), wanted.size()) << page;
    const std::vector<std::string_view> lines = split_lines(page);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], wanted[i]) << lines[2 * i + 1];
        EXPECT_EQ(got[i].find('*'), std::string::npos) << lines[2 * i + 1];
    }
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
