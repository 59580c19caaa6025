#include "content/path_parser.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "content/parser.hpp"
#include "content/text_scanner.hpp"
#include "log.hpp"

namespace pdf_kiln::content {
namespace {

using List = std::vector<std::string>;

List fast(std::string_view content) {
    List out;
    for (const auto& op : parse_content_stream_fast(as_bytes(content))) out.push_back(op.debug());
    return out;
}

List rules(std::string_view content) {
    List out;
    for (const auto& op : parse_rule_operators(as_bytes(content))) out.push_back(op.debug());
    return out;
}

TEST(PathFastParser, RuleOperatorsLeaveOutStylesAndTheRestOfPathsThatCannotBeRules) {
    struct Case {
        std::string_view content;
        List expected;
    };
    const Case cases[] = {
        {"1 0 0 RG 0.5 g 2 w 1 J 0 j 4 M 0 0 0 1 k [2] 0 d [] 0 d 0 0 m 9 0 l S",
         {"MoveTo(0, 0)", "LineTo(9, 0)", "Stroke"}},
        // A dash array that is not plain numbers is read, and then left out.
        {"[/a 1] 0 d 0 0 m [(x] 0 d S", {"MoveTo(0, 0)", "Stroke"}},
        {"/OC /L BDC q 2 0 0 2 0 0 cm 0 0 1 1 re f Q EMC",
         {"SaveState", "ConcatMatrix(2, 0, 0, 2, 0, 0)", "Rectangle(0, 0, 1, 1)", "Fill",
          "RestoreState"}},
        // The first curve ends the path's chance; the rest of it is passed over until it is
        // painted, and the next path is read again.
        {"0 0 m 1 2 3 4 5 6 c 7 8 l 9 9 9 9 re h S 0 0 m 5 0 l s",
         {"MoveTo(0, 0)", "CurveTo(1, 2, 3, 4, 5, 6)", "Stroke", "MoveTo(0, 0)", "LineTo(5, 0)",
          "ClosePath", "Stroke"}},
        {"0 0 1 1 re 2 2 3 3 re 4 4 m n 0 0 m 1 0 l h 5 5 l f",
         {"Rectangle(0, 0, 1, 1)", "Rectangle(2, 2, 3, 3)", "EndPath", "MoveTo(0, 0)",
          "LineTo(1, 0)", "ClosePath", "LineTo(5, 5)", "Fill"}},
        // After a form the path may have been dropped: everything is read until a painting.
        {"0 0 1 1 re 1 1 m /F Do 2 2 l 3 3 l S 0 0 1 1 re 1 1 m 2 2 l S",
         {"Rectangle(0, 0, 1, 1)", "MoveTo(1, 1)", "PaintXObject(\"F\")", "LineTo(2, 2)",
          "LineTo(3, 3)", "Stroke", "Rectangle(0, 0, 1, 1)", "MoveTo(1, 1)", "Stroke"}},
        // Operands that are not plain numbers are read as the path route reads them (the
        // keyword becomes an operator of its own, after which 3 l is plain again).
        {"0 0 1 1 re 1 1 m /x 2 l 1e1 2 l true 3 l 3 w S",
         {"Rectangle(0, 0, 1, 1)", "MoveTo(1, 1)", "LineTo(0, 2)", "LineTo(10, 2)", "Stroke"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rules(c.content), c.expected) << c.content;
    // A stream long enough to reach the operator limit counts each operator it passes over,
    // and still leaves out the same ones, but for outline whose operands do not plainly read
    // (3 l after the keyword): the general parser reads it, as it reads it anywhere.
    for (const auto& c : cases) {
        set_operator_limit_override(c.content.size());
        List expected = c.expected;
        if (c.content.find("true 3 l") != std::string_view::npos)
            expected.insert(expected.end() - 1, "LineTo(3, 0)");
        EXPECT_EQ(rules(c.content), expected) << c.content;
        set_operator_limit_override(0);
    }
}

// Outline passed over counts as the operators it would have given, so the limit cuts the
// rules where it cuts every path operator.
TEST(PathFastParser, RuleOperatorsPassedOverCountTowardsTheLimit) {
    const std::string_view content = "0 0 m 1 2 3 4 5 6 c 7 8 l 9 9 9 9 re h S 0 0 m 5 0 l s";
    struct Case {
        size_t limit;
        List expected;
    };
    const Case cases[] = {
        {5, {"MoveTo(0, 0)", "CurveTo(1, 2, 3, 4, 5, 6)"}},
        {6, {"MoveTo(0, 0)", "CurveTo(1, 2, 3, 4, 5, 6)", "Stroke"}},
        {8,
         {"MoveTo(0, 0)", "CurveTo(1, 2, 3, 4, 5, 6)", "Stroke", "MoveTo(0, 0)", "LineTo(5, 0)"}},
    };
    for (const auto& c : cases) {
        set_operator_limit_override(c.limit);
        log::Capture cap;
        EXPECT_EQ(rules(content), c.expected) << c.limit;
        EXPECT_EQ(fast(content).size(), c.limit) << c.limit;
        EXPECT_EQ(
            cap.count(fmt::format("Content stream exceeded {} operators, truncating", c.limit)),
            2u);
        set_operator_limit_override(0);
    }
    // Outline whose operands do not plainly read is given by the general parser, and counts
    // as the operator it gives.
    set_operator_limit_override(5);
    EXPECT_EQ(rules("0 0 m 1 2 3 4 5 6 c 7 l 8 9 l 1 1 l h S"),
              (List{"MoveTo(0, 0)", "CurveTo(1, 2, 3, 4, 5, 6)", "LineTo(7, 0)"}));
    set_operator_limit_override(0);
}

TEST(PathFastParser, Cases) {
    struct Case {
        std::string_view content;
        List expected;
    };
    const Case cases[] = {
        {"0 0 m 10 10 l s", {"MoveTo(0, 0)", "LineTo(10, 10)", "ClosePath", "Stroke"}},
        {"1e1 0 0 1e1 0 0 cm", {"ConcatMatrix(10, 0, 0, 10, 0, 0)"}},
        {"0.5 0.5 0.5 rg /CS0 cs 0.2 sc /P1 scn", {"SetFillRgb(0.5, 0.5, 0.5)"}},
        {"2.7 J -1 j 300 J", {"SetLineCap(2)", "SetLineJoin(0)", "SetLineCap(255)"}},
        {"0 0 m BT /F1 1 Tf (a) Tj", {"MoveTo(0, 0)"}},
        {"q BT (ET) Tj <4554> Tj ET 1 0 0 RG Q",
         {"SaveState", "SetStrokeRgb(1, 0, 0)", "RestoreState"}},
        {"1 2 3 4 re W n f* B* b* b B F S h 0.3 i",
         {"Rectangle(1, 2, 3, 4)", "ClipNonZero", "EndPath", "FillEvenOdd", "FillStrokeEvenOdd",
          "CloseFillStrokeEvenOdd", "CloseFillStroke", "FillStroke", "Fill", "Stroke",
          "ClosePath"}},
        {"1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y W*",
         {"CurveTo(1, 2, 3, 4, 5, 6)", "CurveToV(1, 2, 3, 4)", "CurveToY(1, 2, 3, 4)",
          "ClipEvenOdd"}},
        {"0 0 0 1 k 1 0 0 0 K 0.5 g 0.25 G 3 w 5 M",
         {"SetFillCmyk(0, 0, 0, 1)", "SetStrokeCmyk(1, 0, 0, 0)", "SetFillGray(0.5)",
          "SetStrokeGray(0.25)", "SetLineWidth(3)", "SetMiterLimit(5)"}},
        // Everything else goes through the general parser.
        {"[3 1] 0 d /GS0 gs /Fm1 Do /P <</MCID 1>> BDC EMC",
         {"SetDash([3, 1], 0)", "SetExtGState(\"GS0\")", "PaintXObject(\"Fm1\")",
          "BeginMarkedContentWithProperties(\"P\", Dictionary({\"MCID\": Integer(1)}))",
          "EndMarkedContent"}},
        // Numbers that do not parse fall back on the general parser.
        {"/x 1 m", {"MoveTo(0, 1)"}},
        {"BI /W 1 ID xy EI 0 0 m", {"InlineImage({\"W\": Integer(1)}, <2 bytes>)", "MoveTo(0, 0)"}},
        // Keywords are operands, so the numbers of w do not parse and the general parser reads
        // the run as it does.
        {"true 1 w", {"Other(\"true\")", "SetLineWidth(1)"}},
        {"% note 1 w\n2 w", {"SetLineWidth(2)"}},
        {"5 5 /Name", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fast(c.content), c.expected) << c.content;
}

TEST(PathFastParser, StrayBytesEndTheParse) {
    log::Capture cap;
    EXPECT_TRUE(fast(std::string(1100, '}') + " 0 0 m").empty());
    EXPECT_EQ(
        cap.count(
            log::Level::Warn,
            "Content stream had 1024 consecutive parse errors, bailing out (83 bytes remaining)"),
        1u);
    // An operator between stray bytes resets the count.
    EXPECT_EQ(fast(std::string(1000, '}') + " h " + std::string(1000, '}') + " h").size(), 2u);
}

TEST(PathFastParser, LimitWarns) {
    set_operator_limit_override(2);
    log::Capture cap;
    EXPECT_EQ(fast("h h h").size(), 2u);
    EXPECT_EQ(cap.count("Content stream exceeded 2 operators, truncating"), 1u);
    set_operator_limit_override(0);
}

TEST(PathFastParser, FindTextObjectEnd) {
    struct C {
        std::string_view in;
        std::optional<size_t> end;
    };
    const C cases[] = {{" (a) Tj ET", 10}, {"(ET)ET", 6},         {"<4554>ET%", 8},
                       {"XET ET", 6},      {"ETX", std::nullopt}, {"(ET", std::nullopt},
                       {"<<ET>> ET", 9}};
    for (const auto& c : cases) EXPECT_EQ(find_text_object_end(as_bytes(c.in)), c.end) << c.in;
}

// The path route's stepping over numbers and spaces as it was written first: one number, one
// space or one other number byte at a time.
size_t step_one_at_a_time(ByteView b, size_t p, bool& plain) {
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    const size_t n = b.size();
    while (p < n && byte_class(b[p]) == kClassPass) {
        const uint8_t c = b[p];
        if (digit(c) || c == '.') {
            while (p < n && (digit(b[p]) || b[p] == '.')) ++p;
            if (p < n && (b[p] == 'e' || b[p] == 'E')) {
                size_t q = p + 1;
                if (q < n && (b[q] == '+' || b[q] == '-')) ++q;
                if (q < n && digit(b[q])) {
                    while (q < n && digit(b[q])) ++q;
                    p = q;
                    plain = false;
                }
            }
            continue;
        }
        if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32) {
            plain = plain && c != 12;
        } else {
            plain = plain && c != 0;
        }
        ++p;
    }
    return p;
}

// Bytes of numbers, signs, points, exponents, spaces, form feeds and zero bytes, and operator
// letters among them, generated: from every position the runs end where, and leave the
// operands as plain as, the stepping one byte or number at a time.
TEST(PathFastParser, NumberRunsEndWhereTheStepsOneAtATimeEnd) {
    static constexpr std::string_view kAlphabet("0123456789..++--  \n\r\t\f\0eEeEmlxre", 32);
    size_t steps = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        std::string text(1 + rng() % 40, ' ');
        for (char& c : text) c = kAlphabet[rng() % kAlphabet.size()];
        const ByteView b = as_bytes(text);
        for (size_t from = 0; from < b.size(); ++from)
            for (const bool plain : {true, false}) {
                bool old_plain = plain, new_plain = plain;
                const size_t old_end = step_one_at_a_time(b, from, old_plain);
                EXPECT_EQ(skip_operand_numbers(b, from, new_plain), old_end)
                    << "seed " << seed << " from " << from;
                EXPECT_EQ(new_plain, old_plain) << "seed " << seed << " from " << from;
                steps += old_end > from;
            }
    }
    EXPECT_GT(steps, 10000u);
}

// Where a text object ends, as a walk byte by byte with the string skippers finds it.
std::optional<size_t> text_end_walk(std::string_view in) {
    const ByteView b = as_bytes(in);
    const size_t n = b.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t c = b[i];
        if (c == '<') {
            if (i + 1 < n && b[i + 1] == '<') {
                i += 2;
                continue;
            }
            const size_t close = in.find('>', i + 1);
            i = close == in.npos ? i + 1 : close + 1;
            continue;
        }
        if (c == '(') {
            const auto e = skip_literal_string(b, i);
            i = e ? *e : i + 1;
            continue;
        }
        if (c == 'E' && i + 1 < n && b[i + 1] == 'T') {
            const auto space = [](uint8_t x) {
                return x == 9 || x == 10 || x == 12 || x == 13 || x == 32;
            };
            const bool before = i == 0 || space(b[i - 1]) || b[i - 1] == ')' || b[i - 1] == '>';
            const bool after = i + 2 == n || space(b[i + 2]) || b[i + 2] == '%';
            if (before && after) return i + 2;
        }
        ++i;
    }
    return std::nullopt;
}

// Text objects of strings nested, escaped, unclosed and long (across the stretches the scan
// reads at once), hex strings, dictionaries and ET written inside strings and words.
TEST(PathFastParser, TextObjectsEndWhereAWalkByteByByteEnds) {
    static constexpr std::array<std::string_view, 22> kPieces = {
        "(ET)",
        "(a(b)c)",
        "(a\\)ET)",
        "(\\\\)",
        "(x\\(y)",
        "(((",
        ")",
        "(",
        "<4554>",
        "<45",
        "<<ET>>",
        "ET",
        "XET",
        "ETX",
        "E",
        "T",
        "/F1 12 Tf",
        "[(a)-20(b)]TJ",
        "1 0 0 1 72 700 Tm",
        "\\",
        "(long string of forty bytes or so ET ET)",
        ">"};
    static constexpr std::array<std::string_view, 4> kSpaces = {" ", "\n", "", "%"};
    size_t ended = 0;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](size_t n) { return size_t(rng() % n); };
        std::string content;
        const size_t items = 1 + pick(24);
        for (size_t i = 0; i < items; ++i) {
            content += kPieces[pick(kPieces.size())];
            content += kSpaces[pick(kSpaces.size())];
        }
        const auto expected = text_end_walk(content);
        ended += expected.has_value();
        EXPECT_EQ(find_text_object_end(as_bytes(content)), expected)
            << "seed " << seed << ": " << content;
        // In a stream, with the hints the stream's strings give: after the text object the
        // route reads on as it reads the rest alone.
        const std::string body = " " + content + "\nET 0 0 m 1 1 l S";
        const auto end = text_end_walk(body);
        EXPECT_EQ(fast("BT" + body), end ? fast(body.substr(*end)) : List{})
            << "seed " << seed << ": " << content;
    }
    EXPECT_GT(ended, 300u);
    EXPECT_LT(ended, 2000u);
}

} // namespace
} // namespace pdf_kiln::content
