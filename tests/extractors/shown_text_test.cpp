// Decoding of shown strings, seen through span-mode showing: text, per-character widths and
// the messages of the fallbacks.
#include "extractors/shown_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "extractors/script_classes.hpp"
#include "extractors/text.hpp"
#include "extractors/text_fixture.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::run_content;

TEST(ShownText, RawUtf8InASimpleFontIsRead) {
    TextExtractor ex = kiln_test::extractor_with_f1();
    // Five bytes, two characters: each gets half of the five byte advances.
    auto spans = run_content(ex, "BT /F1 10 Tf <C3A9E282AC> Tj ET");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "\u00e9\u20ac");
    EXPECT_EQ(spans[0].char_widths, (std::vector<float>{12.5f, 12.5f}));
    // ASCII ahead of the UTF-8 leaves the string to the UTF-8 reading as a whole.
    spans = run_content(ex, "BT /F1 10 Tf <4142C3A9E282AC> Tj ET");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "AB\u00e9\u20ac");
    EXPECT_EQ(spans[0].char_widths.size(), 4u);
    // Even where the font's own codes would read as ASCII letters.
    std::string widths;
    for (int i = 0; i < 256; ++i) widths += "500 ";
    TextExtractor lettered;
    lettered.insert_font(
        "L",
        std::make_shared<const fonts::FontInfo>(kiln_test::font_of(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 0 /LastChar 255 "
            "/Widths [" +
            widths + "] /Encoding << /Differences [130 /D 169 /B 172 /E 195 /A 226 /C] >> >>")));
    spans = run_content(lettered, "BT /L 10 Tf <C3A9E282AC> Tj ET");
    EXPECT_EQ(spans.at(0).text, "\u00e9\u20ac");
    // Nothing above U+00FF: two WinAnsi codes.
    spans = run_content(ex, "BT /F1 10 Tf <C3A9> Tj ET");
    EXPECT_EQ(spans.at(0).text, "\u00c3\u00a9");
    EXPECT_EQ(spans[0].char_widths.size(), 2u);

    // A font with a ToUnicode map never takes the UTF-8 reading.
    TextExtractor mapped;
    mapped.insert_font("M", kiln_test::mapped_font({"0058"}));
    spans = run_content(mapped, "BT /M 10 Tf <C3A9E282AC> Tj ET");
    EXPECT_NE(spans.at(0).text, "\u00e9\u20ac");
    EXPECT_EQ(spans[0].char_widths.size(), count_chars(spans[0].text));
}

TEST(ShownText, CodeTextCleaningAndSplitWidths) {
    // Codes A.. map to: U+FFFD, U+0001, tab, "ffi", an accented letter.
    TextExtractor ex;
    ex.insert_font("M", kiln_test::mapped_font({"FFFD", "0001", "0009", "006600660069", "00E9"}));
    const auto spans = run_content(ex, "BT /M 10 Tf (ABCDE) Tj ET");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "\tffi\u00e9");
    const float third = 5.0f / 3.0f;
    EXPECT_EQ(spans[0].char_widths, (std::vector<float>{5, third, third, third, 5}));
    // Codes that add nothing still advance.
    EXPECT_FLOAT_EQ(spans[0].width, 25);
}

TEST(ShownText, CodePoints) {
    log::Capture logs;
    EXPECT_EQ(text_for_code_point(0xD800), "?");
    EXPECT_EQ(text_for_code_point(0x110000), "?");
    EXPECT_EQ(logs.count(log::Level::Warn, "is not a valid Unicode code point"), 2u);
    EXPECT_EQ(text_for_code_point(0xE000), "\uE000");
    EXPECT_TRUE(logs.contains("Private Use Area character: U+E000"));
    EXPECT_EQ(text_for_code_point(0x41), "A");
}

// A composite font with two-byte codes, /W widths and the given /Encoding.
SharedFont composite_font(const std::string& encoding, const std::string& extra = "") {
    kiln_test::FontFixture f;
    f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /" + encoding +
                     " /DescendantFonts [11 0 R] " + extra + " >>");
    f.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Comp /CIDSystemInfo "
                 "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                 "/W [32 [250] 65 [600]] /DW2 [880 -1000] /W2 [65 [-500 300 880]] >>");
    return std::make_shared<const fonts::FontInfo>(f.font());
}

TEST(ShownText, CompositeFontAdvances) {
    TextExtractor ex;
    ex.insert_font("C", composite_font("Identity-H"));
    // 0x0020 is a two-byte code: no word spacing. Widths: 250 and 600 units at size 10.
    auto spans = run_content(ex, "BT /C 10 Tf 7 Tw <00200041> Tj ET");
    ASSERT_EQ(spans.size(), 1u);
    ASSERT_EQ(spans[0].char_widths.size(), 2u);
    EXPECT_FLOAT_EQ(spans[0].char_widths[0], 2.5f);
    EXPECT_FLOAT_EQ(spans[0].char_widths[1], 6);

    // Vertical writing: /W2 then /DW2 give the displacement, without horizontal scaling, along
    // the vertical axis; TJ numbers move by Tfs along it too.
    TextExtractor v;
    v.insert_font("V", composite_font("Identity-V"));
    run_content(v, "BT /V 10 Tf 50 Tz <00410042> Tj ET");
    const auto& tm = v.graphics_states.top().text_matrix;
    EXPECT_FLOAT_EQ(tm.e, 0);
    EXPECT_FLOAT_EQ(tm.f, -5 - 10);
    run_content(v, "BT /V 10 Tf 50 Tz [-1000] TJ ET");
    EXPECT_FLOAT_EQ(v.graphics_states.top().text_matrix.f, 10);
}

TEST(ShownText, CompositeStringsKeepTheirCodesTextAndWidthsInOrder) {
    // Codes of a two-byte font mapped to ASCII, to a letter beyond it, to three letters and to
    // nothing the map knows, with /W listing two of them (the rest take /DW); ASCII runs longer
    // than a gathering buffer, and ASCII on both sides of every other kind of code.
    kiln_test::FontFixture f;
    f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H "
                 "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>");
    f.object(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Comp /CIDSystemInfo "
                 "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                 "/W [65 [600 700]] >>");
    f.stream(12, "",
             kiln_test::tounicode_cmap("<0041> <0041>\n<0042> <00E9>\n<0043> <006600660069>\n"
                                       "<0044> <0078>\n",
                                       2));
    TextExtractor ex;
    ex.insert_font("C", std::make_shared<const fonts::FontInfo>(f.font()));
    const auto hex = [](const std::string& codes) {
        std::string out;
        for (const char c : codes) out += fmt::format("00{:02X}", 0x41 + (c - 'a'));
        return out;
    };
    const struct {
        std::string codes; // a: "A", b: "é", c: "ffi", d: "x"
        std::string text;
        float width; // at size 10
    } cases[] = {
        {"abad", "A\u00e9Ax", 6 + 7 + 6 + 10},
        {std::string(150, 'a'), std::string(150, 'A'), 150 * 6},
        {std::string(70, 'd') + "b" + std::string(70, 'a'),
         std::string(70, 'x') + "\u00e9" + std::string(70, 'A'), 70 * 10 + 7 + 70 * 6},
        {"acd", "Affix", 6 + 10 + 10},
        {"c", "ffi", 10},
    };
    for (const auto& c : cases) {
        const auto spans = run_content(ex, "BT /C 10 Tf <" + hex(c.codes) + "> Tj ET");
        ASSERT_EQ(spans.size(), 1u) << c.codes;
        EXPECT_EQ(spans[0].text, c.text) << c.codes;
        EXPECT_FLOAT_EQ(spans[0].width, c.width) << c.codes;
        if (c.codes.find('c') == std::string::npos) {
            // One width per code, each its own.
            std::vector<float> widths;
            for (const char code : c.codes)
                widths.push_back(code == 'a' ? 6.0f : code == 'b' ? 7.0f : 10.0f);
            EXPECT_THAT(spans[0].char_widths, testing::Pointwise(testing::FloatEq(), widths))
                << c.codes;
        }
    }
}

TEST(ShownText, WordGapBlankJudgedByTheCharacterShownNext) {
    // With two-byte codes 0x2041 is a glyph like any other (read as U+2041 here), though its first
    // byte is that of a space; only a shown blank makes the gap's own blank span unnecessary.
    struct Case {
        const char* array;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"[<0041> -500 <2041>]", {"A", " ", "\u2041"}},
        {"[<0041> -500 <0020>]", {"A", " "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        TextExtractor ex;
        ex.insert_font("C", composite_font("Identity-H"));
        const auto spans = run_content(ex, std::string("BT /C 10 Tf ") + c.array + " TJ ET");
        std::vector<std::string> texts;
        for (const TextSpan& sp : spans) texts.push_back(sp.text);
        EXPECT_EQ(texts, c.texts);
    }
}

// The blank of a word gap is left out only when the text shown next starts with white space:
// its first character, whichever code shows it, in simple and composite fonts, and whether or
// not the string is raw UTF-8.
TEST(ShownText, WordGapBlankJudgedByTheTextShownNext) {
    // Codes A.. of the mapped font: a space, a tab, U+FFFD, " x", "x", an ideographic space, a
    // control.
    const SharedFont mapped = kiln_test::mapped_font(
        {"0020", "0009", "FFFD", "00200078", "0078", "3000", "0001"}, "Mapped");
    const SharedFont plain = kiln_test::uniform_font();
    const SharedFont composite = composite_font("Identity-H");
    const SharedFont utf8 = composite_font("UTF8-H");
    struct Case {
        const char* name;
        SharedFont font;
        std::string next; // hex of the string after the gap
    };
    const Case cases[] = {
        {"a mapped space", mapped, "41"},
        {"a mapped tab", mapped, "42"},
        {"nothing, then a space", mapped, "4341"},
        {"nothing, then a letter", mapped, "4345"},
        {"a code of several characters", mapped, "44"},
        {"a letter", mapped, "45"},
        {"an ideographic space", mapped, "46"},
        {"a control, then a space", mapped, "4741"},
        {"a plain space", plain, "2041"},
        {"a plain letter", plain, "4120"},
        {"raw UTF-8 of an em space", plain, "E28083"},
        {"raw UTF-8 of a letter", plain, "E282AC"},
        {"Latin-1 bytes", plain, "A0A0"},
        {"a composite space", composite, "00200041"},
        {"a composite letter", composite, "00410020"},
        {"a composite ideographic space", composite, "3000"},
        {"a composite code that reads as a space", composite, "2041"},
        {"UTF-8 sequences of an em space", utf8, "E28083"},
        {"UTF-8 sequences of a letter", utf8, "41E28083"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (size_t i = 0; i + 1 < c.next.size(); i += 2)
            bytes += char(std::stoi(c.next.substr(i, 2), nullptr, 16));
        const std::string start = shown_text_start(c.font.get(), as_bytes(bytes));
        size_t pos = 0;
        const bool white = !start.empty() && is_white_space(fonts::next_scalar(start, pos));
        TextExtractor ex;
        ex.insert_font("F", c.font);
        // The word before the gap is "x" (code E of the mapped font).
        const std::string word = c.font == mapped ? "45" : c.font == composite ? "0078" : "78";
        const auto spans =
            run_content(ex, "BT /F 10 Tf [<" + word + "> -600 <" + c.next + ">] TJ ET");
        size_t blanks = 0;
        for (const TextSpan& sp : spans) blanks += sp.offset_semantic;
        EXPECT_EQ(blanks, white ? 0u : 1u) << start;
    }
}

TEST(ShownText, TheStartOfAStringIsTheStartOfItsWholeText) {
    // Codes A.. of the mapped font: U+FFFD, U+0001, tab, "ffi", an accented letter.
    const SharedFont mapped =
        kiln_test::mapped_font({"FFFD", "0001", "0009", "006600660069", "00E9"});
    const SharedFont plain = kiln_test::uniform_font();
    const SharedFont composite = composite_font("Identity-H");
    const SharedFont utf8 = composite_font("UTF8-H");
    struct Case {
        const char* name;
        SharedFont font;
        std::string bytes;
    };
    const Case cases[] = {
        {"codes that add nothing come first", mapped, "ABCDE"},
        {"nothing shown at all", mapped, "AB"},
        {"a code of several characters first", mapped, "DE"},
        {"empty", mapped, ""},
        {"raw UTF-8 in a simple font", plain, "\xC3\xA9\xE2\x82\xAC"},
        {"two-byte codes", composite, std::string("\x20\x41\x00\x42", 4)},
        {"UTF-8 sequences", utf8,
         "\xC3\xA9"
         "A"},
        {"no font", nullptr, "\x01 AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fonts::PendingSpan whole;
        whole.font = c.font;
        append_shown_text(whole, as_bytes(c.bytes));
        const std::string start = shown_text_start(c.font.get(), as_bytes(c.bytes));
        EXPECT_TRUE(std::string_view(whole.text).starts_with(start)) << start;
        EXPECT_EQ(fonts::first_scalar(start), fonts::first_scalar(whole.text));
    }
}

// A composite font's string is cut into codes once for its text and its advances: the text is
// what append_shown_text gives and each code keeps its own advance, for codes mapped to one
// character, to several, to U+FFFD, to controls, and not mapped at all.
TEST(ShownText, CompositeTextAndAdvancesFromOneCut) {
    kiln_test::FontFixture f;
    f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /Identity-H "
                 "/DescendantFonts [11 0 R] /ToUnicode 12 0 R >>");
    f.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Comp /CIDSystemInfo "
                 "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                 "/W [32 [250] 65 [600 700 800]] >>");
    f.stream(12, "",
             kiln_test::tounicode_cmap("<0041> <0041>\n<0042> <00E9>\n<0043> <FFFD>\n"
                                       "<0044> <0001>\n<0045> <0009>\n<0046> <006600660069>\n"
                                       "<0020> <0020>\n<4E00> <4E00>\n",
                                       2));
    const SharedFont font = std::make_shared<const fonts::FontInfo>(f.font());
    static constexpr uint16_t kCodes[] = {0x41, 0x42, 0x43,   0x44,   0x45, 0x46,
                                          0x20, 0x47, 0x4E00, 0xFFFF, 0x00};
    uint64_t seed = 88172645463325252ull;
    const auto pick = [&](size_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return size_t(seed % n);
    };
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const size_t n = pick(12);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t code = kCodes[pick(std::size(kCodes))];
            bytes += char(code >> 8);
            bytes += char(code & 0xFF);
        }
        if (pick(5) == 0) bytes += char(0x41); // an odd last byte
        std::string hex;
        for (const char c : bytes) hex += fmt::format("{:02X}", uint8_t(c));

        fonts::PendingSpan expected;
        expected.font = font;
        append_shown_text(expected, as_bytes(bytes));
        std::vector<float> advances;
        const float size = 10.0f * font->font_matrix_scale; // the glyph-space scale at 10 Tf
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(as_bytes(bytes), font.get());
        while (std::optional<fonts::CharCode> code = codes.next())
            advances.push_back(font->glyph_width(uint16_t(code->code)) * size);

        TextExtractor ex;
        ex.insert_font("C", font);
        const auto spans = run_content(ex, "BT /C 10 Tf <" + hex + "> Tj ET");
        std::string text;
        std::vector<float> widths;
        for (const TextSpan& span : spans) {
            text += span.text;
            widths.insert(widths.end(), span.char_widths.begin(), span.char_widths.end());
        }
        if (spans.empty()) continue; // nothing shown that makes a span
        EXPECT_EQ(text, expected.text) << hex;
        EXPECT_EQ(widths, advances) << hex;
    }
}

TEST(ShownText, Utf8EncodedCompositeFontsCutBySequence) {
    fonts::PendingSpan p;
    p.font = composite_font("UTF8-H");
    append_shown_text(p, as_bytes("\xE2\x82\xAC"));
    // One three-byte code: without a mapping its value is taken as a code point, far beyond
    // Unicode, so it reads "?".
    EXPECT_EQ(p.text, "?");
}

} // namespace
} // namespace pdf_kiln::extractors
