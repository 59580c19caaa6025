// Spaces around punctuation set in another face than the word before it, and around brackets
// beside Korean, as plain text and Markdown write them: pages built here the way TeX sets them
// (kerned italics, letter-spaced code, a roman full stop after an emphasised word).
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "support/page_fixture.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PageDoc;

// F1 Times-Roman, F2 Times-Italic, F3 Times-Bold, F4 Courier, F5 Hangul (A 형, B 식, C 총).
struct Faces {
    uint32_t roman, italic, bold, mono, hangul;
};

Faces add_faces(PageDoc& d) {
    return {d.add(kiln_test::helvetica("Times-Roman")), d.add(kiln_test::helvetica("Times-Italic")),
            d.add(kiln_test::helvetica("Times-Bold")), d.add(kiln_test::helvetica("Courier")),
            kiln_test::add_mapped_font(d, {"D615", "C2DD", "CD1D"})};
}

std::string resources(const Faces& f) {
    return fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R /F3 {} 0 R /F4 {} 0 R /F5 {} 0 R >> >>",
                       f.roman, f.italic, f.bold, f.mono, f.hangul);
}

struct PageText {
    std::string plain, markdown;
};

// One line of `body` (text operators inside BT ... ET, starting at 72 700) as plain text and
// as Markdown.
PageText read_line(const std::string& body) {
    PageDoc d;
    const Faces f = add_faces(d);
    d.page("BT 72 700 Td " + body + " ET", resources(f));
    auto doc = d.open();
    if (!doc) return {};
    auto plain = doc->page_plain_text(0, ConversionOptions{});
    auto md = doc->to_markdown(0, ConversionOptions{});
    EXPECT_TRUE(plain && md);
    PageText out{plain ? *plain : "", md ? *md : ""};
    while (!out.markdown.empty() && out.markdown.back() == '\n') out.markdown.pop_back();
    return out;
}

// The word's glyphs are kerned together in its array, so their advances add up to more than the
// word's width and the full stop drawn where the word ends lies inside that sum; a monospace
// word letter-spaced by its array ends beyond the sum. Neither parts the mark from the word, nor
// makes Markdown take it for a stray mark and leave it out.
TEST(PunctuationSpacing, MarkSetCloseAfterAWordInAnotherFace) {
    const struct {
        const char* what;
        std::string body;
        const char* plain;
        const char* markdown;
    } cases[] = {
        {"roman full stop after a kerned italic word",
         "/F1 10 Tf (based on ) Tj /F2 10 Tf [(f)30(r)30(ee)] TJ ( ) Tj "
         "[(s)30(o)30(f)30(t)30(w)30(a)30(r)30(e)] TJ /F1 10 Tf (.) Tj",
         "based on free software.", "based on *free software*."},
        {"colon after letter-spaced code",
         "/F1 10 Tf (before ) Tj /F4 10 Tf [(\\\\doc)-60(ument)-60(cla)-60(ss)] TJ "
         "/F1 10 Tf (:) Tj",
         "before \\documentclass:", "before \\documentclass:"},
        {"closing bracket after an italic word",
         "/F1 10 Tf (\\(see ) Tj /F2 10 Tf [(b)40(e)40(l)40(o)40(w)] TJ /F1 10 Tf (\\)) Tj",
         "(see below)", "(see *below*)"},
        {"bold full stop after a roman word", "/F1 10 Tf (the end) Tj /F3 10 Tf (.) Tj", "the end.",
         "the end."},
        {"bold full stop after an italic word", "/F2 10 Tf (the end) Tj /F3 10 Tf (.) Tj",
         "the end.", "*the end*."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageText t = read_line(c.body);
        EXPECT_EQ(t.plain, c.plain);
        EXPECT_EQ(t.markdown, c.markdown);
    }
}

// What the mark does not pull back: a word gap before it, a mark that begins a word of its own,
// and a bold mark standing alone between spaces, which a reader is meant to see as bold.
TEST(PunctuationSpacing, GapsAndMarksThatStayApart) {
    const struct {
        const char* what;
        std::string body;
        const char* plain;
        const char* markdown;
    } cases[] = {
        {"a word gap before the full stop", "/F2 10 Tf (command) Tj /F1 10 Tf [-300 (. 57)] TJ",
         "command . 57", "*command* . 57"},
        {"a file extension after the word", "/F1 10 Tf (ending in) Tj /F4 10 Tf [-150 (.iso)] TJ",
         "ending in .iso", "ending in .iso"},
        {"a bold mark between spaces",
         "/F1 10 Tf (type ) Tj /F3 10 Tf (!) Tj /F1 10 Tf ( at the prompt) Tj",
         "type ! at the prompt", "type **!** at the prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageText t = read_line(c.body);
        EXPECT_EQ(t.plain, c.plain);
        EXPECT_EQ(t.markdown, c.markdown);
    }
}

// A bracket set close after a Korean word takes no space; Markdown writes what plain text
// writes, except where a bold run has to open at the bracket, which needs the space before it
// to open at all.
TEST(PunctuationSpacing, BracketAfterKoreanAsPlainTextAndMarkdown) {
    const struct {
        const char* what;
        std::string body;
        const char* plain;
        const char* markdown;
    } cases[] = {
        {"Latin bracket in another face", "/F5 10 Tf (AB) Tj /F1 10 Tf [-60 (\\(Bold\\))] TJ",
         "형식(Bold)", "형식(Bold)"},
        {"Korean word after the bracket keeps its space",
         "/F5 10 Tf (AB) Tj /F1 10 Tf [-60 (\\(Bold\\) )] TJ /F5 10 Tf (C) Tj", "형식(Bold) 총",
         "형식(Bold) 총"},
        // A word gap as wide as a space is the page's own: Markdown keeps it where the plain
        // text's clean-up takes out every space before a bracket.
        {"word gap before the bracket", "/F5 10 Tf (AB) Tj /F1 10 Tf [-300 (\\(Bold\\))] TJ",
         "형식(Bold)", "형식 (Bold)"},
        {"bold bracket", "/F5 10 Tf (AB) Tj /F3 10 Tf [-60 (\\(Bold\\))] TJ", "형식(Bold)",
         "형식 **(Bold)**"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageText t = read_line(c.body);
        EXPECT_EQ(t.plain, c.plain);
        EXPECT_EQ(t.markdown, c.markdown);
    }
}

} // namespace
} // namespace pdf_kiln
