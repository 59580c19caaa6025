#include "text/page_cleanup.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/scalar.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace {

using namespace pdf_kiln::text;

// A text of up to `most - 1` pieces drawn from `pieces`.
template <size_t N>
std::string random_text(std::mt19937& rng, const char* const (&pieces)[N], size_t most) {
    std::string text;
    const size_t count = rng() % most;
    for (size_t k = 0; k < count; ++k) text += pieces[rng() % N];
    return text;
}

TEST(PageCleanupTest, ColorSpaceLinesOnlyWhenClearlySyntax) {
    EXPECT_EQ(strip_color_space_lines("Intro\r\nWhitePoint [0.9505 1 1.089]\r\nEnd\n"),
              "Intro\nEnd");
    EXPECT_EQ(strip_color_space_lines("a\n/WhitePoint [1 1 1]\n"), "a\n/WhitePoint [1 1 1]");
    EXPECT_EQ(strip_color_space_lines("Gamma /Name\nx"), "x");
    EXPECT_EQ(strip_color_space_lines("Matrix << /A 1 >>\nx"), "x");
    EXPECT_EQ(strip_color_space_lines("Gamma rays are waves"), "Gamma rays are waves");
    // A heading or a table cell that reads as the bare keyword is page text, not syntax.
    EXPECT_EQ(strip_color_space_lines("Gamma\nThe gamma function.\nMatrix\n"),
              "Gamma\nThe gamma function.\nMatrix");
    EXPECT_EQ(strip_color_space_lines("Gamma [dB]\n"), "Gamma [dB]");
    EXPECT_EQ(strip_color_space_lines("plain\r\n"), "plain\r\n"); // no keyword: untouched
}

TEST(PageCleanupTest, CompatibilityCharacters) {
    EXPECT_EQ(normalize_cjk_radicals("\u2F08\u2E8C\u2E83"), "\u4EBA\u5165\u2E83");
    EXPECT_EQ(radical_to_unified_ideograph(0x2F00), char32_t(0x4E00));
    EXPECT_EQ(radical_to_unified_ideograph(0x2FD5), char32_t(0x9FA0));
    EXPECT_EQ(radical_to_unified_ideograph(0x2E9A), std::nullopt);
    EXPECT_EQ(normalize_arabic_presentation_forms("\uFEFB\uFE8F\uFE73\uFB50"),
              "\u0644\u0627\u0628\uFE73\uFB50");
    // Every lam-alef ligature is both its letters, as NFKC has them.
    EXPECT_EQ(normalize_arabic_presentation_forms("\uFEF5\uFEF6\uFEF7\uFEF8\uFEF9\uFEFA\uFEFC"),
              "\u0644\u0622\u0644\u0622\u0644\u0623\u0644\u0623\u0644\u0625\u0644\u0625"
              "\u0644\u0627");
}

TEST(PageCleanupTest, SpacesLinesAndMojibake) {
    EXPECT_EQ(dehyphenate("exam-\n  ple and Foo-\nBar"), "example and Foo-\nBar");
    EXPECT_EQ(collapse_repeated_spaces("  a   b\n\tc  d\n"), "  a b\n c d");
    EXPECT_EQ(dehyphenate_and_collapse_spaces("a\n\n\n\nb"), "a\n\n\nb");
    EXPECT_EQ(repair_latin1_mojibake("\u00C4\u008D and \u00C3\u00A9"), "\u010D and \u00C3\u00A9");
    EXPECT_EQ(tighten_cjk_spacing("漢 1 字 (x) a (b)"), "漢1字(x) a (b)");
    // Korean sets a bracket close to the word before it and keeps the word space after it,
    // which line assembly has already told from a particle set close.
    EXPECT_EQ(tighten_cjk_spacing("형식 (Bold) 총 [x] 다 ( 한 )"), "형식(Bold) 총[x] 다(한)");
    EXPECT_EQ(tighten_cjk_spacing("(x) ᄒᆞ (y) ㄱ (z) 字"), "(x) ᄒᆞ(y) ㄱ(z)字");
    EXPECT_EQ(tighten_prime_spacing("5\u2032 .5 and 5\u2032. 3 and x. 3"),
              "5\u2032.5 and 5\u2032.3 and x. 3");
}

TEST(PageCleanupTest, SpacingRepairsKeepTextWithoutTheirCharactersByteForByte) {
    // Every ASCII byte, spaces among them: nothing to tighten, nothing to re-encode.
    std::string ascii;
    for (int c = 0; c < 128; ++c) {
        ascii.push_back(char(c));
        ascii += " ";
    }
    ascii += "( 1 ) [x] . 5";
    EXPECT_EQ(tighten_cjk_spacing(ascii), ascii);
    EXPECT_EQ(tighten_prime_spacing(ascii), ascii);
    // One character past ASCII anywhere in the text and the repairs still apply.
    EXPECT_EQ(tighten_cjk_spacing("a (b) 1 字"), "a (b) 1字");
    EXPECT_EQ(tighten_prime_spacing("x. 3 and 5′ .5"), "x. 3 and 5′.5");

    // Text past ASCII without the repairs' characters comes back as it was; so does ill-formed
    // UTF-8, read and written back as every text with them is.
    const auto read_and_written = [](std::string_view text) {
        std::string out;
        size_t pos = 0;
        while (pos < text.size())
            pdf_kiln::fonts::append_scalar(out, pdf_kiln::fonts::next_scalar(text, pos));
        return out;
    };
    struct Case {
        std::string text, cjk, prime;
    };
    const std::string long_latin = "Gr\u00f6\u00dfe ( 1 ) \u2014 \u201cx\u201d . 5 \u00e9t\u00e9";
    const Case cases[] = {
        {long_latin, long_latin, long_latin},
        {long_latin + " \u2032 .5", long_latin + " \u2032 .5", long_latin + " \u2032.5"},
        {long_latin + " 1 \u5b57", long_latin + " 1\u5b57", long_latin + " 1 \u5b57"},
        {long_latin + " ( \ud55c", long_latin + " (\ud55c", long_latin + " ( \ud55c"},
        {"\xc3 ( 1 ) \xe2\x80", read_and_written("\xc3 ( 1 ) \xe2\x80"),
         read_and_written("\xc3 ( 1 ) \xe2\x80")},
        {"\u00e9 \xff\xfe 1", read_and_written("\u00e9 \xff\xfe 1"),
         read_and_written("\u00e9 \xff\xfe 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tighten_cjk_spacing(c.text), c.cjk);
        EXPECT_EQ(tighten_prime_spacing(c.text), c.prime);
    }
}

TEST(PageCleanupTest, WholeChain) {
    EXPECT_EQ(clean_page_text("Gamma\nmulti-\nline   text\n\n\n\n\u2F08"),
              "Gamma\nmultiline text\n\n\n\u4EBA");
    EXPECT_EQ(clean_page_text("\n\n"), ""); // blank lines before any text are dropped
    EXPECT_EQ(clean_page_text(""), "");
}

TEST(PageCleanupTest, WholeChainIsEveryStepInOrder) {
    // ASCII pages skip the repairs of characters beyond ASCII, and texts with no byte that could
    // start a radical or a presentation form skip those two: each text must come out as the
    // steps one after the other give it, ill-formed UTF-8 included (an overlong four-byte
    // radical, stray continuation bytes, a sequence cut short at the end).
    const std::string_view texts[] = {
        "",
        "\n\n  lead   and  trail  \n",
        "WhitePoint [0.95 1 1.09]\nmulti-\n  line   text\n\n\n\n\nend-\nNext",
        "Gr\u00f6\u00dfe multi-\nline \u00e9t\u00e9   x",
        "\u00c3\u00a4 and \u00c3\u00b6 read as Latin-1",
        "\u2F08 \u2E8C radical 1 \u5b57 ( \ud55c ) 5\u2032 .5",
        "\uFEF5\uFE8D\uFE91 arabic",
        "\xF0\x82\xBA\x81 overlong radical \xEF\xBB",
        "\x80\xBF stray \xC3",
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        std::string t = strip_color_space_lines(text);
        t = normalize_cjk_radicals(t);
        t = normalize_arabic_presentation_forms(t);
        t = dehyphenate_and_collapse_spaces(t);
        t = repair_latin1_mojibake(t);
        if (!t.empty()) t = tighten_prime_spacing(tighten_cjk_spacing(t));
        EXPECT_EQ(clean_page_text(text), t);
    }
    // The byte check keeps what the code points decide.
    EXPECT_EQ(normalize_cjk_radicals("\xF0\x82\xBA\x81"), "\u5382");
    EXPECT_EQ(normalize_arabic_presentation_forms("a\uFE8D"), "a\u0627");
}

TEST(PageCleanupTest, PieceByPieceCopiesMatchCharacterByCharacter) {
    // The hyphen and space repairs copy runs of bytes at a time; on texts of hyphens, breaks,
    // blanks and letters in every mix they must give what a walk over each byte gives.
    const auto by_byte_dehyphenate = [](std::string_view t) {
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '-') {
                size_t j = i + 1;
                while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
                if (j < t.size() && t[j] == '\r') ++j;
                if (j < t.size() && t[j] == '\n') {
                    ++j;
                    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
                    if (hyphen_break_joins(t.substr(0, i + 1), t.substr(j))) {
                        i = j - 1;
                        continue;
                    }
                }
            }
            out.push_back(t[i]);
        }
        return out;
    };
    const auto by_byte_collapse = [](std::string_view text) {
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            const size_t lf = text.find('\n', start);
            const size_t end = lf == std::string_view::npos ? text.size() : lf;
            std::string_view line = text.substr(start, end - start);
            if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!out.empty()) out.push_back('\n');
            const std::string_view body = pdf_kiln::util::trim_start_unicode(line);
            out.append(line.size() - body.size(), ' ');
            bool in_run = false;
            for (const char c : body) {
                if (c == ' ') {
                    if (!in_run) out.push_back(' ');
                    in_run = true;
                } else {
                    out.push_back(c);
                    in_run = false;
                }
            }
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
        return out;
    };
    const char* const pieces[] = {"a",  "b",  "B",  "1",      "-",      " ",      "  ",
                                  "\t", "\r", "\n", "\n\n\n", "\u00e9", "\u3000", "\u2003"};
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_text(rng, pieces, 24);
        SCOPED_TRACE(text);
        const std::string joined = dehyphenate(text);
        ASSERT_EQ(joined, by_byte_dehyphenate(text));
        ASSERT_EQ(collapse_repeated_spaces(text), by_byte_collapse(text));
        std::string kept;
        size_t run = 0;
        for (const char c : collapse_repeated_spaces(joined)) {
            run = c == '\n' ? run + 1 : 0;
            if (run <= 3) kept.push_back(c);
        }
        ASSERT_EQ(dehyphenate_and_collapse_spaces(text), kept);
    }
}

TEST(PageCleanupTest, MojibakeOfWellFormedTextReadsOnlyItsRuns) {
    // Well-formed text is repaired run by run; the answer must be what decoding every character
    // gives, on runs that spell UTF-8 whole, from their middle, not at all, or cut short.
    const auto by_character = [](std::string_view text) {
        std::vector<char32_t> cps;
        for (size_t pos = 0; pos < text.size();)
            cps.push_back(pdf_kiln::fonts::next_scalar(text, pos));
        std::string out;
        for (size_t i = 0; i < cps.size();) {
            size_t end = i;
            while (end < cps.size() && cps[end] >= 0x80 && cps[end] <= 0xFF) ++end;
            if (end - i >= 2) {
                std::string bytes;
                for (size_t k = i; k < end; ++k) bytes.push_back(static_cast<char>(cps[k]));
                bool past_latin1 = false;
                for (size_t pos = 0; pos < bytes.size();)
                    past_latin1 = pdf_kiln::fonts::next_scalar(bytes, pos) >= 0x100 || past_latin1;
                if (pdf_kiln::util::is_valid_utf8(bytes) && past_latin1) {
                    out += bytes;
                    i = end;
                    continue;
                }
            }
            pdf_kiln::fonts::append_scalar(out, cps[i]);
            ++i;
        }
        return out;
    };
    const char* const pieces[] = {"\u00C4", "\u008D", "\u00C3", "\u00A9", "\u00E2",
                                  "\u0080", "\u0099", "\u00E9", "\u00B6", "a",
                                  " ",      "\u0100", "\u5b57"};
    std::mt19937 rng(9);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = random_text(rng, pieces, 12);
        SCOPED_TRACE(text);
        ASSERT_EQ(repair_latin1_mojibake(text), by_character(text));
    }
    EXPECT_EQ(repair_latin1_mojibake("x \u00E9\u00C4\u008D y"), "x \u00E9\u010D y");
}

TEST(PageCleanupTest, HyphenJoinsAndSpaceRunsAtTheirEdges) {
    struct Case {
        std::string in, out;
    };
    const Case dehyphenated[] = {
        {"infor-\nmation", "information"},
        {"infor- \r\n  mation", "information"},
        {"X-\nray", "X-\nray"},           // a capital before the hyphen
        {"well-\nKnown", "well-\nKnown"}, // a capital after the break
        {"co-\n\noperate", "co-\n\noperate"},
        {"re- use", "re- use"},
        {"a -\nb", "a -\nb"},
        {"ab-\rcd", "ab-\rcd"},
        {"end-", "end-"},
        {"end-\n", "end-\n"},
        {"", ""},
    };
    for (const Case& c : dehyphenated) EXPECT_EQ(dehyphenate(c.in), c.out) << c.in;
    const Case collapsed[] = {
        {"  a   b  ", "  a b "},
        {"\n\nabc\n", "abc"},
        {"a\n\nb", "a\n\nb"},
        {"a\r\nb", "a\nb"},
        {"\tx", " x"},
        {"\xE3\x80\x80x", "   x"}, // one ideographic space: three bytes, three spaces
        {"\xC2\xA0x", "  x"},
        {"", ""},
    };
    for (const Case& c : collapsed) EXPECT_EQ(collapse_repeated_spaces(c.in), c.out) << c.in;
}

} // namespace
