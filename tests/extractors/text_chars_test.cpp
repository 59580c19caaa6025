// Character mode: one TextChar per shown character, and the run that puts them in reading order
// and drops glyphs drawn twice. F1 is the uniform font (every code 500 units wide); M maps the
// codes A, B, C, ... to the texts given to mapped_font.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "extractors/span_order.hpp"
#include "extractors/text.hpp"
#include "extractors/text_fixture.hpp"
#include "fonts/font_fixture.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::extractor_with_f1;

std::vector<TextChar> run_chars(TextExtractor& ex, std::string_view content) {
    auto r = ex.extract_chars_from_content(as_bytes(content));
    EXPECT_TRUE(r) << r.error();
    if (r) {
        EXPECT_EQ(r->size(), ex.chars.size()); // a copy of what the extractor keeps
    }
    return r ? std::move(*r) : std::vector<TextChar>{};
}

std::string text_of(const std::vector<TextChar>& chars) {
    std::string out;
    for (const TextChar& c : chars) util::append_utf8(out, c.ch);
    return out;
}

TEST(CharacterShowing, CharactersOfOneCode) {
    TextExtractor ex;
    ex.insert_font("M", kiln_test::mapped_font({
                            "006100620063006400650066006700680069", // A: nine letters
                            "006100010062",                         // B: a, a control, b
                            "FFFD",                                 // C
                            "006600660069",                         // D: ffi
                            "0078",                                 // E: x
                        }));
    const auto chars = run_chars(ex, "BT /M 10 Tf 100 700 Td (ABCDE) Tj ET");
    ASSERT_EQ(text_of(chars), "aab\uFFFDffix");
    // A: only the first of nine letters, with the whole advance.
    EXPECT_FLOAT_EQ(chars[0].origin_x, 100);
    EXPECT_FLOAT_EQ(chars[0].advance, 5);
    // B: the control keeps its place, so b is the third of three.
    EXPECT_FLOAT_EQ(chars[1].advance, 5.0f / 3);
    EXPECT_FLOAT_EQ(chars[2].origin_x, 105 + 2 * 5.0f / 3);
    // D: three letters, a third of the advance each.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(chars[4 + i].origin_x, 115 + float(i) * 5.0f / 3);
        EXPECT_FLOAT_EQ(chars[4 + i].bbox.width, 5.0f / 3);
        EXPECT_FLOAT_EQ(chars[4 + i].transform->e, 115 + float(i) * 5.0f / 3);
    }
    // E, one letter after them, has the whole advance again.
    EXPECT_FLOAT_EQ(chars[7].origin_x, 120);
    EXPECT_FLOAT_EQ(chars[7].advance, 5);
}

TEST(CharacterShowing, GeometryAndStyle) {
    TextExtractor ex = extractor_with_f1();
    ex.add_font("B", kiln_test::font_of(kiln_test::uniform_font_dict("Arial-BoldItalic")));
    auto chars = run_chars(
        ex, "BT 0.2 0.4 0.6 rg /F1 10 Tf 1 Tc 2 Tw 1 0 0 2 100 700 Tm (a b) Tj /B 10 Tf (c) Tj ET");
    ASSERT_EQ(text_of(chars), "a bc");
    const TextChar& a = chars[0];
    // The advance is the glyph alone; the full advance carries the spacing.
    EXPECT_FLOAT_EQ(a.advance, 5);
    EXPECT_FLOAT_EQ(a.glyph_width, 6);
    EXPECT_FLOAT_EQ(chars[1].glyph_width, 8); // word spacing for the single byte 32
    EXPECT_FLOAT_EQ(chars[1].origin_x, 106);
    EXPECT_FLOAT_EQ(chars[2].origin_x, 114);
    EXPECT_FLOAT_EQ(a.font_size, 20);
    EXPECT_FLOAT_EQ(a.bbox.x, 100);
    EXPECT_FLOAT_EQ(a.bbox.y, 700);
    EXPECT_FLOAT_EQ(a.bbox.width, 5);
    EXPECT_FLOAT_EQ(a.bbox.height, 20);
    EXPECT_EQ(a.transform, (content::Matrix{1, 0, 0, 2, 100, 700}));
    EXPECT_FLOAT_EQ(a.ascent, 0.95f * 20);
    EXPECT_FLOAT_EQ(a.descent, -0.35f * 20);
    EXPECT_EQ(a.fill_color, (std::array<float, 3>{0.2f, 0.4f, 0.6f}));
    EXPECT_EQ(a.font_name, "Test");
    EXPECT_EQ(a.font_weight, 400);
    EXPECT_FALSE(a.is_italic);
    EXPECT_EQ(chars[3].font_name, "Arial-BoldItalic");
    EXPECT_EQ(chars[3].font_weight, 700);
    EXPECT_TRUE(chars[3].is_italic);

    // Turned a quarter: the baseline runs up the page and the horizontal advance is 0.
    TextExtractor turned = extractor_with_f1();
    chars = run_chars(turned, "BT /F1 10 Tf 0 1 -1 0 100 700 Tm (ab) Tj ET");
    ASSERT_EQ(text_of(chars), "ba"); // b is higher up, so it comes first
    EXPECT_FLOAT_EQ(chars[1].rotation, 90);
    EXPECT_FLOAT_EQ(chars[1].advance, 0);
    EXPECT_FLOAT_EQ(chars[1].glyph_width, 0);
    EXPECT_FLOAT_EQ(chars[1].bbox.width, 0);
    EXPECT_FLOAT_EQ(chars[0].origin_y, 705);
}

// Every character and span takes the name and style of the font it was shown in, however often
// the run switches between fonts and whichever comes first; the gap space of a TJ array carries
// the resource name in use.
TEST(CharacterShowing, FontNameAndStyleFollowEverySwitch) {
    struct Font {
        const char* key;
        const char* base;
        uint16_t weight;
        bool italic;
    };
    const Font fonts[] = {
        {"F1", "Test", 400, false},
        {"B", "ABCDEF+LatinModernRoman10-BoldItalic", 700, true},
        {"I", "Helvetica-Oblique", 400, true},
    };
    const std::vector<std::vector<int>> orders = {{0, 1, 0, 2, 1}, {1, 1, 2, 0, 2, 1}, {2, 0}};
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        std::string content = "BT 100 700 Td ";
        std::vector<const Font*> shown; // the font of each shown letter
        for (const int k : order) {
            content += fmt::format("/{} 10 Tf [(x)-600(y)] TJ ", fonts[k].key);
            shown.insert(shown.end(), 2, &fonts[k]);
        }
        content += "ET";
        const auto make = [&] {
            TextExtractor ex = extractor_with_f1();
            for (const Font& f : fonts)
                if (std::string_view(f.key) != "F1")
                    ex.add_font(f.key, kiln_test::font_of(kiln_test::uniform_font_dict(f.base)));
            return ex;
        };

        TextExtractor char_mode = make();
        const auto chars = run_chars(char_mode, content);
        ASSERT_EQ(chars.size(), shown.size() + order.size()); // a gap space per array
        size_t letter = 0;
        for (const TextChar& c : chars) {
            if (c.ch == ' ') continue;
            const Font& f = *shown[letter++];
            EXPECT_EQ(c.font_name, f.base) << letter;
            EXPECT_EQ(c.font_weight, f.weight) << letter;
            EXPECT_EQ(c.is_italic, f.italic) << letter;
        }

        TextExtractor span_mode = make();
        auto both = span_mode.extract_spans_and_chars_from_content(as_bytes(content));
        ASSERT_TRUE(both) << both.error();
        std::vector<std::string> space_fonts, expected_space_fonts;
        for (const TextChar& c : both->chars)
            if (c.ch == ' ') space_fonts.push_back(c.font_name);
        for (const int k : order) expected_space_fonts.push_back(fonts[k].key);
        std::sort(space_fonts.begin(), space_fonts.end());
        std::sort(expected_space_fonts.begin(), expected_space_fonts.end());
        EXPECT_EQ(space_fonts, expected_space_fonts);
        for (const TextSpan& s : both->spans) {
            if (s.text.find_first_not_of(' ') == std::string::npos) continue;
            const auto f = std::find_if(std::begin(fonts), std::end(fonts), [&](const Font& f) {
                return s.font_name == f.key || s.font_name == f.base;
            });
            ASSERT_NE(f, std::end(fonts)) << s.font_name;
            EXPECT_EQ(s.font_weight, f->weight) << s.text;
            EXPECT_EQ(s.is_italic, f->italic) << s.text;
        }
    }
}

// A run that leaves the characters' font names out gives the records and spans of a run that
// keeps them, but for the names.
TEST(CharacterShowing, RecordsWithoutNamesAreTheNamedRecordsLessTheName) {
    const std::string content = "BT /F1 10 Tf 100 700 Td [(Word)-600(gap)120(kern)] TJ "
                                "(shown) Tj 0 -14 Td /F2 9 Tf [(x)-900(y)] TJ ( z) Tj "
                                "/F1 12 Tf 2 Tc [(spaced)] TJ ET";
    const auto make = [&](bool names) {
        TextExtractor ex = extractor_with_f1();
        ex.add_font("F2", kiln_test::font_of(kiln_test::uniform_font_dict("Other-Bold")));
        ex.char_font_names = names;
        return ex;
    };
    TextExtractor named_run = make(true);
    auto named = named_run.extract_spans_and_chars_from_content(as_bytes(content));
    ASSERT_TRUE(named) << named.error();
    TextExtractor unnamed_run = make(false);
    auto unnamed = unnamed_run.extract_spans_and_chars_from_content(as_bytes(content));
    ASSERT_TRUE(unnamed) << unnamed.error();

    EXPECT_EQ(unnamed->spans, named->spans);
    ASSERT_EQ(unnamed->chars.size(), named->chars.size());
    size_t spaces = 0, with_name = 0;
    for (size_t i = 0; i < named->chars.size(); ++i) {
        TextChar expected = named->chars[i];
        spaces += expected.ch == ' ';
        with_name += !expected.font_name.empty();
        expected.font_name = SharedName();
        EXPECT_EQ(unnamed->chars[i], expected) << i;
    }
    // The named run did name its letters and its gap spaces.
    EXPECT_GT(spaces, 0u);
    EXPECT_EQ(with_name, named->chars.size());
}

// The run remembers the style of a limited number of fonts; past them each font is still
// shown with its own name and style, however often the run comes back to it.
TEST(CharacterShowing, StylesStayRightPastTheRememberedFonts) {
    constexpr int kFonts = 70;
    TextExtractor ex;
    const auto base = [](int k) {
        return fmt::format("Face{}-{}", k, k % 3 == 0 ? "Bold" : k % 3 == 1 ? "Italic" : "Book");
    };
    for (int k = 0; k < kFonts; ++k)
        ex.add_font(fmt::format("F{}", k),
                    kiln_test::font_of(kiln_test::uniform_font_dict(base(k))));
    std::string content = "BT 100 700 Td ";
    std::vector<int> order;
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < kFonts; ++k) order.push_back(round == 0 ? k : kFonts - 1 - k);
    for (const int k : order) content += fmt::format("/F{} 10 Tf (x) Tj 0 -12 Td ", k);
    content += "ET";
    const auto chars = run_chars(ex, content); // one letter a line, top down in showing order
    ASSERT_EQ(chars.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const int k = order[i];
        EXPECT_EQ(chars[i].font_name, base(k)) << i;
        EXPECT_EQ(chars[i].font_weight, k % 3 == 0 ? 700 : 400) << i;
        EXPECT_EQ(chars[i].is_italic, k % 3 == 1) << i;
    }
}

// The characters of span mode come from the walk that makes the span text: the same records as
// when each string was walked once for the characters and again for its span (the whole array's
// characters first), and the same spans as a run that takes no characters. Generated text in
// simple, mapped, Type3, composite, vertical and UTF-8 composite fonts and in no font, with
// kerning and word gaps under both thresholds, letter spacing, leftward arrays, ActualText,
// raw UTF-8 strings, turned and scaled matrices, and runs cut at their text bounds.
TEST(CharacterRun, OneWalkGivesTheRecordsOfTheTwoWalks) {
    const auto composite = [](const std::string& encoding) {
        kiln_test::FontFixture f;
        f.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Comp /Encoding /" + encoding +
                         " /DescendantFonts [11 0 R] /ToUnicode 12 0 R >>");
        f.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Comp /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                     "/W [32 [250] 65 [600 700 800]] /DW2 [880 -1000] /W2 [65 [-500 300 880]] "
                     ">>");
        f.stream(12, "",
                 kiln_test::tounicode_cmap("<0041> <0041>\n<0042> <00E9>\n<0043> <FFFD>\n"
                                           "<0044> <0001>\n<0045> <0009>\n<0046> <006600660069>\n"
                                           "<0020> <0020>\n<4E00> <4E00>\n",
                                           2));
        return std::make_shared<const fonts::FontInfo>(f.font());
    };
    std::string widths;
    for (int i = 0; i < 256; ++i) widths += fmt::format("{} ", 200 + (i * 37) % 700);
    const SharedFont varied = std::make_shared<const fonts::FontInfo>(kiln_test::font_of(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Varied-Bold /FirstChar 0 /LastChar 255 "
        "/Widths [" +
        widths + "] /Encoding /WinAnsiEncoding >>"));
    const SharedFont type3 = std::make_shared<const fonts::FontInfo>(kiln_test::font_of(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
        "/CharProcs << >> /Encoding << /Differences [65 /A /B /C] >> /FirstChar 65 /LastChar 70 "
        "/Widths [50 60 70 80 90 100] /Resources << >> >>"));
    struct Font {
        const char* key;
        SharedFont font;
        bool two_byte;
    };
    const Font fonts[] = {
        {"F1", kiln_test::uniform_font(), false},
        {"M",
         kiln_test::mapped_font({"006100620063006400650066006700680069", "006100010062", "FFFD",
                                 "006600660069", "0078", "05D0"}),
         false},
        {"W", varied, false},
        {"T3", type3, false},
        {"C", composite("Identity-H"), true},
        {"V", composite("Identity-V"), true},
        {"U", composite("UTF8-H"), true},
        {"X", nullptr, false}, // named but not loaded: shown without a font
    };
    static const char* const kSimpleBytes[] = {"41", "42", "43",   "44",     "45", "46",      "20",
                                               "61", "01", "C3A9", "E282AC", "7F", "D790D791"};
    static const char* const kTwoByte[] = {"0041", "0042", "0043", "0044", "0045",
                                           "0046", "0020", "4E00", "FFFF", "C3A9"};
    static const float kOffsets[] = {-0.8f, -2,    -4, -30, -110, -130,
                                     -250,  -1000, 15, 200, 600,  1200};
    static const char* const kMatrices[] = {"1 0 0 1 72 700",   "0.9 0 0 1.3 50 600",
                                            "0 1 -1 0 300 200", "0.7 0.7 -0.7 0.7 100 100",
                                            "1 0 0.3 1 20 400", "-1 0 0 -1 500 700"};

    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto pick = [&](size_t n) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return size_t(seed % n);
    };
    bool two_byte = false;
    const auto string = [&] {
        std::string hex = "<";
        const size_t n = pick(6);
        for (size_t i = 0; i < n; ++i)
            hex += two_byte ? kTwoByte[pick(std::size(kTwoByte))]
                            : kSimpleBytes[pick(std::size(kSimpleBytes))];
        return hex + ">";
    };
    for (int round = 0; round < 400; ++round) {
        std::string content = "BT /F1 10 Tf ";
        two_byte = false;
        const size_t ops = 4 + pick(14);
        for (size_t k = 0; k < ops; ++k) {
            switch (pick(12)) {
            case 0: {
                const Font& f = fonts[pick(std::size(fonts))];
                two_byte = f.two_byte;
                content += fmt::format("/{} {} Tf ", f.key, 4 + pick(20));
                break;
            }
            case 1: content += fmt::format("{} Tc ", float(pick(9)) * 0.5f - 1); break;
            case 2: content += fmt::format("{} Tw {} Tz ", pick(5), 60 + pick(80)); break;
            case 3: content += fmt::format("{} Tm ", kMatrices[pick(std::size(kMatrices))]); break;
            case 4:
                content += fmt::format("{} {} Td {} Ts ", pick(40), -int(pick(20)), pick(3));
                break;
            case 5: content += string() + " Tj "; break;
            case 6: content += string() + " ' "; break;
            case 7:
                content += "/Span << /ActualText (ab) >> BDC " + string() + " Tj [" + string() +
                           " -300 " + string() + "] TJ EMC ";
                break;
            default: {
                content += "[";
                const size_t n = 1 + pick(8);
                for (size_t i = 0; i < n; ++i)
                    content += pick(3) == 0
                                   ? fmt::format("{} ", kOffsets[pick(std::size(kOffsets))])
                                   : string() + " ";
                content += "] TJ ";
            }
            }
        }
        content += "ET";
        SCOPED_TRACE(content);
        const TextExtractionConfig config{-120.0f, 0.1f, pick(2) == 0};
        const size_t byte_limit = pick(4) == 0 ? 1 + pick(40) : kMaxRunTextBytes;
        const size_t char_limit = pick(4) == 0 ? 1 + pick(40) : kMaxRunChars;
        const auto run = [&](bool collect, bool one_walk) {
            TextExtractor ex(config);
            for (const Font& f : fonts)
                if (f.font) ex.insert_font(f.key, f.font);
            ex.collect_chars = collect;
            ex.chars_in_span_walk = one_walk;
            ex.text_byte_limit = byte_limit;
            ex.char_limit = char_limit;
            for (content::Operator& op : content::parse_content_stream(as_bytes(content)))
                EXPECT_TRUE(ex.execute_operator(std::move(op)));
            EXPECT_TRUE(ex.flush_tj_span_buffer());
            return ex;
        };
        const TextExtractor two_walks = run(true, false);
        const TextExtractor one_walk = run(true, true);
        const TextExtractor spans_only = run(false, false);
        ASSERT_EQ(one_walk.chars.size(), two_walks.chars.size());
        for (size_t i = 0; i < one_walk.chars.size(); ++i)
            ASSERT_TRUE(one_walk.chars[i] == two_walks.chars[i]) << "character " << i;
        ASSERT_EQ(one_walk.spans.size(), two_walks.spans.size());
        for (size_t i = 0; i < one_walk.spans.size(); ++i)
            ASSERT_TRUE(one_walk.spans[i] == two_walks.spans[i]) << "span " << i;
        // The characters count towards the run's bounds: only a run that keeps all of them
        // has the spans of a run that keeps none.
        if (char_limit == kMaxRunChars) {
            ASSERT_EQ(one_walk.spans.size(), spans_only.spans.size());
            for (size_t i = 0; i < one_walk.spans.size(); ++i)
                ASSERT_TRUE(one_walk.spans[i] == spans_only.spans[i]) << "span " << i;
        }
        EXPECT_EQ(one_walk.text_limit_reached, two_walks.text_limit_reached);
        EXPECT_EQ(one_walk.tj_offsets, two_walks.tj_offsets);
        EXPECT_EQ(one_walk.graphics_states.top().text_matrix,
                  two_walks.graphics_states.top().text_matrix);
    }
}

TEST(SharedName, ComparesByTextAndCopiesShareIt) {
    const SharedName a("LatinModernRoman10-Regular");
    const SharedName b(std::string("LatinModernRoman10-Regular"));
    const SharedName copy = a;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.shares_text_with(b));
    EXPECT_TRUE(copy.shares_text_with(a));
    EXPECT_EQ(copy.str(), "LatinModernRoman10-Regular");
    EXPECT_FALSE(a == SharedName("LatinModernRoman10-Bold"));
    const SharedName none, blank("");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(blank.empty());
    EXPECT_EQ(none, blank);
    EXPECT_EQ(none, "");
    EXPECT_EQ(std::string_view(none), "");
}

TEST(CharacterShowing, WithoutAFontAndOverLongStrings) {
    TextExtractor ex;
    auto chars = run_chars(ex, "BT 100 700 Td (\\351A) Tj ET");
    ASSERT_EQ(text_of(chars), "?A");
    EXPECT_FLOAT_EQ(chars[1].origin_x, 106); // 500 units at the default size 12
    EXPECT_EQ(chars[0].font_name, "");

    log::Capture logs;
    TextExtractor big = extractor_with_f1();
    chars = run_chars(big, "BT /F1 1 Tf (" + std::string(40'000, 'a') + ") Tj ET");
    EXPECT_EQ(chars.size(), 32'767u);
    EXPECT_EQ(logs.count(log::Level::Warn, "String exceeds PDF spec limit: 40000 bytes"), 1u);
}

TEST(CharacterRun, FakeBoldAndOtherDuplicates) {
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    };
    const auto twice = [](const char* a, const char* b) {
        return fmt::format("BT /F1 10 Tf {} Tj ET BT /F1 10 Tf {} Tj ET", a, b);
    };
    const Case cases[] = {
        {"fake bold", twice("100 700 Td (Bold)", "100.3 700 Td (Bold)"), "Bold"},
        {"2.5 apart, large advance",
         "BT /F1 100 Tf 100 700 Td (B) Tj ET BT /F1 100 Tf 102.5 700 Td (B) Tj ET", "BB"},
        {"two letters at one place", twice("100 700 Td (B)", "100 700 Td (C)"), "BC"},
        {"one row apart by rounding", twice("100 100.4 Td (B)", "100.2 99.6 Td (B)"), "B"},
        {"two rows", twice("100 100.5 Td (B)", "100.2 100.4 Td (B)"), "BB"},
        // Turned text has no horizontal advance or width: 2 units stand in, so 0.6 is the bound.
        {"no advance, close", twice("0 1 -1 0 100 700 Tm (B)", "0 1 -1 0 100.5 700 Tm (B)"), "B"},
        {"no advance, apart", twice("0 1 -1 0 100 700 Tm (B)", "0 1 -1 0 100.7 700 Tm (B)"), "BB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextExtractor ex = extractor_with_f1();
        EXPECT_EQ(text_of(run_chars(ex, c.content)), c.text);
    }
    log::Capture logs;
    TextExtractor ex = extractor_with_f1();
    run_chars(ex, cases[0].content);
    EXPECT_EQ(logs.count("Deduplicated 4 overlapping characters (8 -> 4 chars)"), 1u);
}

TEST(CharacterRun, ReadingOrderWithPositionsThatAreNotNumbers) {
    TextExtractor ex = extractor_with_f1();
    // The second text lands at y = inf + -inf: a matrix scaled by 10^36, then moved down 10^6.
    std::string scaled;
    for (int i = 0; i < 6; ++i) scaled += "1000000 0 0 1000000 0 0 cm ";
    const auto chars =
        run_chars(ex, "BT /F1 10 Tf 100 100 Td (lo) Tj 0 600 Td (hi) Tj ET q " + scaled +
                          "1 0 0 1 0 -1000000 cm BT /F1 10 Tf 1 0 0 1 0 1000000 "
                          "Tm (N) Tj ET Q");
    ASSERT_EQ(text_of(chars), "hiloN");
    EXPECT_TRUE(std::isnan(chars.back().bbox.y));
}

// Characters shown all over a page, many on shared rows and at shared places, some drawn twice:
// the run gives what the stable sort of the shown records by row and x, then the duplicate
// test, gives.
TEST(CharacterRun, ReadingOrderIsTheStableSortOfTheShownCharacters) {
    std::mt19937 random(11);
    for (int page = 0; page < 30; ++page) {
        SCOPED_TRACE(page);
        std::string content;
        const int strings = 1 + int(random() % 150);
        for (int i = 0; i < strings; ++i) {
            // Mostly down the page, as text is drawn, with lines and words out of place.
            const int y = random() % 4 == 0 ? int(random() % 800) : 800 - 3 * i;
            const int x = int(random() % 60) * (page % 2 ? 1 : 7);
            content += fmt::format("BT /F1 {} Tf {}.{} {}.{} Td ({}) Tj ET\n", 5 + random() % 10, x,
                                   random() % 10, y, random() % 10,
                                   std::string(1 + random() % 4, char('a' + random() % 3)));
        }
        TextExtractor shown = extractor_with_f1();
        shown.span_mode = false;
        for (content::Operator& op : content::parse_content_stream(as_bytes(content)))
            ASSERT_TRUE(shown.execute_operator(std::move(op)));
        std::vector<TextChar> want = shown.chars;
        std::stable_sort(want.begin(), want.end(), [](const TextChar& a, const TextChar& b) {
            if (row_key(a.bbox.y) != row_key(b.bbox.y))
                return row_key(a.bbox.y) > row_key(b.bbox.y);
            return a.bbox.x < b.bbox.x;
        });
        std::vector<TextChar> kept;
        for (const TextChar& c : want) {
            if (!kept.empty()) {
                const TextChar& base = kept.back();
                const float w = c.advance > 0 ? c.advance : c.bbox.width > 0 ? c.bbox.width : 2.0f;
                if (row_key(c.bbox.y) == row_key(base.bbox.y) && c.ch == base.ch &&
                    std::fabs(c.bbox.x - base.bbox.x) < std::fmin(0.3f * w, 2.0f))
                    continue;
            }
            kept.push_back(c);
        }
        TextExtractor ex = extractor_with_f1();
        ASSERT_EQ(run_chars(ex, content), kept);
    }
}

TEST(CharacterRun, TopDownOrderOfBoxes) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> boxes; // y, x of each record, shown as a, b, c, ...
        std::string order;
    };
    const Case cases[] = {
        {"already in order", {{700, 10}, {700, 20}, {680, 5}}, "abc"},
        {"rows from the top, then left to right", {{680, 5}, {700, 20}, {700, 10}}, "cba"},
        {"a y that is not a number first", {{700, 10}, {nan, 50}, {690, 0}}, "bac"},
        {"an x that is not a number last in its row", {{700, nan}, {700, 30}, {700, 10}}, "cba"},
        {"equal boxes keep their order", {{700, 10}, {690, 0}, {700, 10}, {700, 10}}, "acdb"},
        {"both numbers missing", {{nan, nan}, {nan, 3}, {700, 1}}, "bac"},
    };
    for (const Case& c : cases) {
        std::vector<TextChar> chars;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            TextChar ch;
            ch.ch = uint32_t('a' + i);
            ch.bbox.y = c.boxes[i][0];
            ch.bbox.x = c.boxes[i][1];
            chars.push_back(ch);
        }
        sort_chars_top_down(chars);
        EXPECT_EQ(text_of(chars), c.order) << c.name;
    }
}

// Records in the extractor's order (rows of rounded y), with baselines a little apart inside a
// row, equal boxes, NaN and far values: the top-down order is the stable sort's, on either side
// of the budget of moves of the mostly-ordered sort.
TEST(CharacterRun, TopDownOrderIsTheStableSortOfTheBoxes) {
    const auto less = [](const TextChar& a, const TextChar& b) {
        const float ay = a.bbox.y, by = b.bbox.y, ax = a.bbox.x, bx = b.bbox.x;
        if (std::isnan(ay) != std::isnan(by)) return std::isnan(ay);
        if (!std::isnan(ay) && ay != by) return ay > by;
        if (std::isnan(ax) != std::isnan(bx)) return std::isnan(bx);
        return !std::isnan(ax) && ax < bx;
    };
    std::mt19937 random(3);
    const float nan = std::nanf("");
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t n = random() % 2000;
        std::vector<TextChar> chars(n);
        for (size_t i = 0; i < n; ++i) {
            TextChar& c = chars[i];
            c.ch = uint32_t(i);
            const int row = int(i / (5 + round % 40));
            c.bbox.y = 800.0f - 12.0f * float(row) + float(random() % 5) * 0.1f - 0.2f;
            c.bbox.x = float(i % 60) * 5.0f + float(random() % 3);
            if (round % 4 == 1) c.bbox.y = float(random() % 7); // many equal keys, no order
            if (round % 4 == 2 && random() % 50 == 0) c.bbox.y = nan;
            if (round % 4 == 2 && random() % 50 == 0) c.bbox.x = nan;
            if (round % 4 == 3 && random() % 100 == 0) c.bbox.y = random() % 2 ? 1e30f : -1e30f;
        }
        std::vector<TextChar> want = chars;
        std::stable_sort(want.begin(), want.end(), less);
        sort_chars_top_down(chars);
        // Each record is told by its character (NaN boxes compare unequal to themselves).
        std::vector<uint32_t> got_order, want_order;
        for (size_t i = 0; i < n; ++i) {
            got_order.push_back(chars[i].ch);
            want_order.push_back(want[i].ch);
        }
        ASSERT_EQ(got_order, want_order);
    }
}

TEST(CharacterRun, ExcludedInksAreTrackedOutsideTextObjects) {
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(20, "<< /ColorSpace << /CS0 [/Separation /Spot1 /DeviceCMYK null] >> >>");
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    ASSERT_TRUE(doc);
    TextExtractor ex = extractor_with_f1();
    ex.document = doc->get();
    ex.resources = Object::reference(20, 0);
    ex.set_excluded_inks({"Spot1"});
    const auto chars =
        run_chars(ex, "/CS0 cs BT /F1 10 Tf (a) Tj ET 0 g BT /F1 10 Tf 0 -20 Td (b) Tj ET");
    EXPECT_EQ(text_of(chars), "b");
}

} // namespace
} // namespace pdf_kiln::extractors
