/*
 * Feeds small and generated content streams to the parser and compares the operators that come
 * back, mostly through their debug text. The table tests go through parse_content_stream. Later
 * ones set one reading against another: a fresh operand list against a reused one, plain numbers
 * against ones the object parser reads, or a damaged page against the valid page on four routes.
 * Several tests change state that outlives a single parse, namely the operator limit, the log
 * level and the recorded violations, and put it back before they end.
 */
#include "content/parser.hpp"

#include "content/path_parser.hpp"
#include "content/streaming.hpp"
#include "content/text_scanner.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <string>
#include <vector>

#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln::content {
namespace {

std::vector<std::string> debug_list(const std::vector<Operator>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.debug());
    return out;
}

// The tables below reach the parser through here, so they pin the general route; the path, text
// and streaming routes can give other operators for the same bytes.
std::vector<std::string> parse_debug(std::string_view content) {
    return debug_list(parse_content_stream(as_bytes(content)));
}

// One stream and the full list of operators it must give, in debug form. An operator too many
// fails the case just as a missing or wrong one does.
struct Case {
    std::string_view content;
    std::vector<std::string> expected;
};

void run_cases(const std::vector<Case>& cases) {
    // The content is printed on failure because the cases share this one line, and a line number
    // alone would not tell which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(parse_debug(c.content), c.expected) << "content: " << c.content;
}

TEST(ContentParser, TextOperators) {
    // Missing or mistyped operands take defaults instead of dropping the operator: a bare Tm is
    // the identity matrix, a bare Tz is 100, and TJ on a name shows an empty array. The render
    // mode wraps at eight bits, so -1 becomes 255 and 256 becomes 0, while the real 1.0 is not
    // taken as an integer and gives 0.
    run_cases({
        {"BT /F1 12 Tf 72 712 Td (Hello) Tj ET",
         {"BeginText", "SetFont(\"F1\", 12)", "MoveTextPosition(72, 712)", "ShowText(\"Hello\")",
          "EndText"}},
        {"/F1 Tf", {"SetFont(\"F1\", 12)"}},
        {"12 /F1 Tf", {"SetFont(\"\", 12)"}},
        {"1 0 0 1 5.5 -3 Tm 2 3 TD T* 14 TL",
         {"SetTextMatrix(1, 0, 0, 1, 5.5, -3)", "MoveTextSetLeading(2, 3)", "NextLine",
          "SetLeading(14)"}},
        {"Tm", {"SetTextMatrix(1, 0, 0, 1, 0, 0)"}},
        {"1 Tc 2 Tw 80 Tz Tz 3 Ts",
         {"SetCharSpacing(1)", "SetWordSpacing(2)", "SetHorizontalScaling(80)",
          "SetHorizontalScaling(100)", "SetTextRise(3)"}},
        {"2 Tr -1 Tr 256 Tr 1.0 Tr",
         {"SetTextRenderMode(2)", "SetTextRenderMode(255)", "SetTextRenderMode(0)",
          "SetTextRenderMode(0)"}},
        {"[(a) 120 (b) /N -3.5] TJ", {"ShowTextArray([\"a\", 120, \"b\", -3.5])"}},
        {"/X TJ", {"ShowTextArray([])"}},
        {"(line) ' 1 2 (w) \"",
         {"NextLineShowText(\"line\")", "NextLineShowSpacedText(1, 2, \"w\")"}},
        {"<48 69> Tj", {"ShowText(\"Hi\")"}},
        {"(a\\)b) Tj", {"ShowText(\"a)b\")"}},
        {"5 Tj", {"ShowText(\"\")"}},
    });
}

TEST(ContentParser, GraphicsAndPathOperators) {
    // Matrix defaults go by position: "2 cm" replaces only the first entry of the identity and
    // gives (2, 0, 0, 1, 0, 0). Both f and F give Fill. On this route s stays an unknown operator,
    // kept as Other with its operands, as are d0, d1 and the bare keywords true, false and null.
    run_cases({
        {"1 0 0 1 72 720 cm", {"ConcatMatrix(1, 0, 0, 1, 72, 720)"}},
        {"cm", {"ConcatMatrix(1, 0, 0, 1, 0, 0)"}},
        {"2 cm", {"ConcatMatrix(2, 0, 0, 1, 0, 0)"}},
        {"q Q", {"SaveState", "RestoreState"}},
        {"0 0 m 10 0 l 1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y h",
         {"MoveTo(0, 0)", "LineTo(10, 0)", "CurveTo(1, 2, 3, 4, 5, 6)", "CurveToV(1, 2, 3, 4)",
          "CurveToY(1, 2, 3, 4)", "ClosePath"}},
        {"0 0 10 10 re S f F f* b B B* b* n W W*",
         {"Rectangle(0, 0, 10, 10)", "Stroke", "Fill", "Fill", "FillEvenOdd", "CloseFillStroke",
          "FillStroke", "FillStrokeEvenOdd", "CloseFillStrokeEvenOdd", "EndPath", "ClipNonZero",
          "ClipEvenOdd"}},
        {"2 w [3 1] 2 d /X d J 1 J 2 j 4 M i 0.5 i",
         {"SetLineWidth(2)", "SetDash([3, 1], 2)", "SetDash([], 0)", "SetLineCap(0)",
          "SetLineCap(1)", "SetLineJoin(2)", "SetMiterLimit(4)", "SetFlatness(1)",
          "SetFlatness(0.5)"}},
        {"1.0 J w M", {"SetLineCap(0)", "SetLineWidth(1)", "SetMiterLimit(10)"}},
        {"/Perceptual ri ri /GS0 gs /Sh1 sh /Im1 Do",
         {"SetRenderingIntent(\"Perceptual\")", "SetRenderingIntent(\"RelativeColorimetric\")",
          "SetExtGState(\"GS0\")", "PaintShading(\"Sh1\")", "PaintXObject(\"Im1\")"}},
        {"s 0 0 d0 1 2 3 4 5 6 d1",
         {"Other(\"s\")", "Other(\"d0\", Integer(0), Integer(0))",
          "Other(\"d1\", Integer(1), Integer(2), Integer(3), Integer(4), Integer(5), Integer(6))"}},
        {"true false null BX EX",
         {"Other(\"true\")", "Other(\"false\")", "Other(\"null\")", "Other(\"BX\")",
          "Other(\"EX\")"}},
    });
}

TEST(ContentParser, ColourOperators) {
    // Missing colour parts are 0, so "1 K" is (1, 0, 0, 0). For sc and SC operands that are not
    // numbers are passed over, which makes "1 (x) 2 SC" the two components 1 and 2. Only scn and
    // SCN keep a name, as the pattern next to the components.
    run_cases({
        {"1 0 0 rg 0 1 0 RG 0.5 g G 0 0 0 1 k 1 K",
         {"SetFillRgb(1, 0, 0)", "SetStrokeRgb(0, 1, 0)", "SetFillGray(0.5)", "SetStrokeGray(0)",
          "SetFillCmyk(0, 0, 0, 1)", "SetStrokeCmyk(1, 0, 0, 0)"}},
        {"/CS0 cs cs /Pattern CS",
         {"SetFillColorSpace(\"CS0\")", "SetFillColorSpace(\"DeviceGray\")",
          "SetStrokeColorSpace(\"Pattern\")"}},
        {"0.1 0.2 sc 1 (x) 2 SC", {"SetFillColor([0.1, 0.2])", "SetStrokeColor([1, 2])"}},
        {"/P1 scn", {"SetFillColorN([], \"P1\")"}},
        {"0.1 0.2 0.3 /P2 scn 1 SCN",
         {"SetFillColorN([0.1, 0.2, 0.3], \"P2\")", "SetStrokeColorN([1])"}},
    });
}

// Past the operand cap the leading operands stay and the last slot follows the stream, so the
// pattern name that ends a long colour still reaches scn, on the general parser and on the text
// routes (whose own operand slots are fewer).
TEST(ContentParser, AnyOperatorStopsAtTheFirstWantedOne) {
    // The operators offered are those the whole parse gives, in order, up to the first wanted
    // one: damaged bytes are skipped the same way, and nothing after the answer is parsed.
    const auto is_rgb = [](const Operator& op) { return op.kind == OperatorKind::SetFillRgb; };
    // The streams cover a wanted operator with a second one after it, none at all, stray closing
    // brackets before it, a string that never closes, no bytes, and an rg with too few operands.
    for (const std::string_view content :
         {"BT /F1 12 Tf (a) Tj ET 1 0 0 rg 0 0 5 5 re f 0 1 0 rg", "q 0.5 g Q /Cs cs 1 sc",
          "] ) 1 2 3 4 5 ]] 0 0 1 rg", "(never closed 1 0 0 rg", "", "<< /A 1 >> BDC EMC 1 rg"}) {
        // The whole parse is the reference; the callback must see the same operators from the
        // start of this list.
        const std::vector<Operator> all = parse_content_stream(as_bytes(content));
        std::vector<std::string> offered;
        const bool found = any_content_operator(as_bytes(content), [&](const Operator& op) {
            offered.push_back(op.debug());
            return is_rgb(op);
        });
        const auto first = std::find_if(all.begin(), all.end(), is_rgb);
        EXPECT_EQ(found, first != all.end()) << content;
        std::vector<std::string> prefix;
        // Copies up to and including the first wanted operator: the loop goes on until the element
        // before it is that one. Testing for begin() first keeps it - 1 from stepping in front of
        // the list. With no match, first is end() and the whole list is copied, so "q 0.5 g Q /Cs
        // cs 1 sc" expects all five operators.
        for (auto it = all.begin(); it != all.end() && (it == all.begin() || it - 1 != first); ++it)
            prefix.push_back(it->debug());
        EXPECT_EQ(offered, prefix) << content;
    }
}

TEST(ContentParser, PatternNameSurvivesTheOperandCap) {
    std::string numbers;
    // A hundred numbers and the name make 101 operands, more than are stored, so the name would be
    // lost if operands past the cap were simply dropped.
    for (int i = 1; i <= 100; ++i) numbers += fmt::format("{} ", i);
    const std::string content = "BT " + numbers + "/P9 scn " + numbers + "/P8 SCN ET";
    // Shared by three routes, with the route's name in each message. A failed ASSERT leaves only
    // this lambda, so the remaining routes are still checked.
    const auto check = [&](const std::vector<Operator>& ops, const char* route) {
        std::vector<const Operator*> colours;
        for (const Operator& op : ops)
            if (op.kind == OperatorKind::SetFillColorN || op.kind == OperatorKind::SetStrokeColorN)
                colours.push_back(&op);
        ASSERT_EQ(colours.size(), 2u) << route;
        EXPECT_EQ(colours[0]->color().pattern, "P9") << route;
        EXPECT_EQ(colours[1]->color().pattern, "P8") << route;
        // The name takes the last stored slot, which leaves one fewer than the cap for numbers.
        // The first component must still be 1: it is the leading numbers that stay, not the
        // latest.
        ASSERT_EQ(colours[0]->color().components.size(), kMaxStoredOperands - 1) << route;
        EXPECT_EQ(colours[0]->color().components.front(), 1.0f) << route;
    };
    check(parse_content_stream(as_bytes(content)), "general");
    check(parse_text_operators(as_bytes(content)), "text");
    std::vector<Operator> streamed;
    // The callback returns an empty Status, meaning success, so the parser goes on to the next
    // operator.
    ASSERT_TRUE(parse_content_streaming(as_bytes(content), [&](Operator op) -> Status {
        streamed.push_back(std::move(op));
        return {};
    }));
    check(streamed, "streaming");
}

TEST(ContentParser, MarkedContent) {
    // BDC accepts a dictionary or a name as its properties and records Null when there is none. MP
    // and DP have no kind of their own and come back as Other with their operands in order.
    run_cases({
        {"/Span BMC EMC", {"BeginMarkedContent(\"Span\")", "EndMarkedContent"}},
        {"/P <</MCID 3>> BDC EMC",
         {"BeginMarkedContentWithProperties(\"P\", Dictionary({\"MCID\": Integer(3)}))",
          "EndMarkedContent"}},
        {"/OC /oc1 BDC", {"BeginMarkedContentWithProperties(\"OC\", Name(\"oc1\"))"}},
        {"/Artifact BDC", {"BeginMarkedContentWithProperties(\"Artifact\", Null)"}},
        {"/MCID 1 MP /P 2 DP",
         {"Other(\"MP\", Name(\"MCID\"), Integer(1))", "Other(\"DP\", Name(\"P\"), Integer(2))"}},
    });
}

TEST(ContentParser, MalformedOperandsCostOperatorsNotTheStream) {
    // A stray closing bracket costs that byte and the operands gathered before it, not its
    // neighbours: in "1 2 ) 3 4 m" the 1 and 2 are lost, and m still gets 3 and 4.
    run_cases({
        {"BT ) ET", {"BeginText", "EndText"}},
        {"q ] 1 0 0 1 0 0 cm Q", {"SaveState", "ConcatMatrix(1, 0, 0, 1, 0, 0)", "RestoreState"}},
        // The failing operand run is retried byte by byte: its tail parses on its own.
        {"1 2 ) 3 4 m", {"MoveTo(3, 4)"}},
        {"", {}},
        {" \r\n\t ", {}},
        // Comments are whitespace; their words never become operators.
        {"% a comment with (x) Tj\nq %tail", {"SaveState"}},
        {"1 %c\n2 m", {"MoveTo(1, 2)"}},
    });
}

TEST(ContentParser, ConsecutiveFailuresEndTheStream) {
    log::Capture cap;
    EXPECT_TRUE(parse_content_stream(as_bytes(std::string(2000, ')'))).empty());
    // Each stray bracket is one failure. The byte that causes the 1024th is still counted as
    // remaining, so the message says 2000 - 1023 = 977.
    EXPECT_EQ(
        cap.count(
            log::Level::Warn,
            "Content stream had 1024 consecutive parse errors, bailing out (977 bytes remaining)"),
        1u);
    // Fewer failures in a row, with an operator between, do not end it.
    std::string mixed = std::string(1000, ')') + " q " + std::string(1000, ')') + " Q";
    // Drops the warning caught above, which would otherwise be counted against the second stream.
    cap.clear();
    // The two runs add up to 2000 failures, well past 1024, so both operators survive only because
    // the q between them sets the count back to zero.
    EXPECT_EQ(parse_debug(mixed), (std::vector<std::string>{"SaveState", "RestoreState"}));
    EXPECT_EQ(cap.count("consecutive parse errors"), 0u);
}

TEST(ContentParser, InlineImages) {
    // The space after ID and the white space before EI belong to the syntax, so the image data is
    // exactly the two bytes 1 and 2.
    const std::string content = "q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI Q";
    auto ops = parse_content_stream(as_bytes(content));
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].kind, OperatorKind::InlineImage);
    const auto& img = ops[1].inline_image();
    EXPECT_EQ(img.dict->size(), 4u);
    EXPECT_EQ(img.dict->get_integer("W"), 2);
    EXPECT_TRUE(img.dict->get("CS")->is_name("G"));
    EXPECT_EQ(img.data, (Bytes{1, 2}));
    EXPECT_EQ(ops[2].kind, OperatorKind::RestoreState);

    // The content is an owned string, not a view of a literal, so that the case with a zero byte
    // can give its length of 10; built from the bare literal it would end at that byte.
    struct ImageCase {
        std::string content;
        Bytes data;
        // Distinct keys in the image's dictionary. The first case writes eleven pairs but gives W
        // twice, hence 10.
        size_t keys;
    };
    const ImageCase cases[] = {
        // Every abbreviation stays as written; a later key replaces an earlier one.
        {"BI /W 1 /H 1 /BPC 1 /CS /RGB /F /AHx /DP << /K -1 >> /D [1 0] /IM true /I false /L 3 /W "
         "4 ID\nxy EI",
         {'x', 'y'},
         10},
        // Data that starts with a space or newline keeps it: one separator byte is skipped.
        {"BI /W 1 ID   a EI", {' ', ' ', 'a'}, 1},
        {"BI /W 1 ID\n\nb EI", {'\n', 'b'}, 1},
        {"BI /W 1 ID\r\nc EI", {'c'}, 1},
        // A zero byte right after ID is data.
        {std::string("BI ID\0z EI", 10), {0, 'z'}, 0},
        // An EI inside the data that is not followed by a delimiter does not end it.
        {"BI /W 1 ID aEIb EIx EI", {'a', 'E', 'I', 'b', ' ', 'E', 'I', 'x'}, 1},
        {"BI 5 /X /W 1 ID d EI", {'d'}, 1},
    };
    for (const auto& c : cases) {
        auto r = parse_content_stream(as_bytes(c.content));
        // Must stop the test on a mismatch, since the next lines index the first operator.
        ASSERT_EQ(r.size(), 1u) << c.content;
        ASSERT_EQ(r[0].kind, OperatorKind::InlineImage) << c.content;
        EXPECT_EQ(r[0].inline_image().data, c.data) << c.content;
        EXPECT_EQ(r[0].inline_image().dict->size(), c.keys) << c.content;
    }
    // Relies on the abbreviation case staying first in the table. Its W is 1 at first and 4 at the
    // end, and the later value must win.
    auto abbreviated = parse_content_stream(as_bytes(cases[0].content));
    EXPECT_EQ(abbreviated[0].inline_image().dict->get_integer("W"), 4);
    EXPECT_TRUE(abbreviated[0].inline_image().dict->get("F")->is_name("AHx"));
}

TEST(ContentParser, BrokenInlineImageIsReadAgainAsContent) {
    // No end marker: the image fails, its bytes are retried as ordinary content.
    auto ops = parse_debug("BI /W 1 ID xyz");
    // The retry starts one byte on, so BI is left as the unknown operator I. The pair /W 1 then
    // become ordinary operands of ID, and the data is read as a word.
    EXPECT_EQ(ops,
              (std::vector<std::string>{"Other(\"I\")", "Other(\"ID\", Name(\"W\"), Integer(1))",
                                        "Other(\"xyz\")"}));
}

TEST(ContentParser, FindInlineImageEnd) {
    struct C {
        std::string_view data;
        std::optional<size_t> end;
    };
    // The result is the offset of the white space before EI, not of EI itself. That white space is
    // required, so a bare "EI" has no end, and a delimiter or the end of the data must follow. In
    // "a EIa EI " the candidate at 1 is refused for the a after it, and the one at 5 is taken.
    const C cases[] = {
        {"ab EI", 2},         {"ab\nEI/", 2}, {"abEI", std::nullopt}, {"a EIx", std::nullopt},
        {"EI", std::nullopt}, {" EI", 0},     {"a EIa EI ", 5}};
    for (const auto& c : cases) EXPECT_EQ(find_inline_image_end(as_bytes(c.data)), c.end) << c.data;
}

TEST(ContentParser, ParseOperatorReportsRest) {
    auto r = parse_operator(as_bytes("  0 0 m 1 1 l"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second.debug(), "MoveTo(0, 0)");
    // The rest begins directly after the operator's last letter, so the space that follows m is
    // still in it.
    EXPECT_EQ(as_text(r->first), " 1 1 l");
    // No operator to give is an empty result, whether the input is only white space or its
    // operands run into a stray bracket.
    EXPECT_FALSE(parse_operator(as_bytes(" \n ")));
    EXPECT_FALSE(parse_operator(as_bytes("1 2 )")));
}

TEST(ContentParser, AReusedOperandListReadsEachOperatorAsAFreshOne) {
    // Operators that move their operands out (marked content, unknown operators) followed by
    // ones that read theirs, fewer and more of them, through one list.
    const std::string content =
        "/P <</MCID 2>> BDC 1 2 3 4 5 6 cm /Foo 1 (x) xyz (a) Tj 0.5 g [(b) 3 <63>] TJ "
        "/Span <</ActualText (t)>> BDC 7 8 Td EMC 1 0 0 RG q Q";
    // Passed to each call without being cleared here: the parser itself has to get rid of what the
    // operator before left behind, such as the six numbers of cm before the shorter list of xyz.
    std::vector<Object> operands;
    ByteView fresh = as_bytes(content), reused = fresh;
    size_t count = 0;
    for (;;) {
        auto a = parse_operator(fresh);
        auto b = parse_operator(reused, nullptr, operands);
        ASSERT_EQ(a.has_value(), b.has_value()) << count;
        if (!a) break;
        EXPECT_EQ(b->second, a->second) << a->second.debug();
        // Both views point into the same string, so equal addresses mean that the two readings
        // stopped at the same byte.
        EXPECT_EQ(b->first.data(), a->first.data()) << a->second.debug();
        fresh = a->first;
        reused = b->first;
        ++count;
    }
    // Counts the operators so that the loop cannot pass by having both readings give up early.
    EXPECT_EQ(count, 12u);
}

// A block that draws rules before its text, read for its text: path operators of plain
// number operands come as their kinds alone; everything else, a path operator the object
// parser reads included, and the rest after each operator, as a full reading gives them.
TEST(ContentParser, PathOperatorsReadWithoutTheirOperands) {
    // The flag bare marks operators that must come back without operands when these are dropped.
    // Matrix, colour, dash, cap and state operators keep theirs. The m with form feeds is a path
    // operator too, but the object parser reads it, so it is not bare.
    const struct {
        std::string_view text;
        bool bare;
    } ops[] = {
        {"q", false},
        {"1 0 0 1 5 5 cm", false},
        {"0 0 m", true},
        {"10 0 l", true},
        {"1 2 3 4 5 6 c", true},
        {"1 1 2 2 v", true},
        {"1 1 2 2 y", true},
        {"h", true},
        {"W", true},
        {"n", true},
        {"0.5 0 0 RG", false},
        {"[] 0 d", false},
        {"2 w", true},
        {"S", true},
        {"0 g", false},
        {"1 2 3 4 re", true},
        {"f*", true},
        {"B", true},
        {"b*", true},
        {"F", true},
        {"W*", true},
        {"3 J", false},
        {"/GS1 gs", false},
        {"\f1\f2 m", false},
        {"Q", false},
        {"BT", false},
    };
    std::string content;
    for (const auto& op : ops) content += std::string(op.text) + " ";
    // One list for each reading, so that operands kept by one can never show up in the other.
    std::vector<Object> kept_operands, dropped_operands;
    ByteView kept = as_bytes(content), dropped = kept;
    for (const auto& op : ops) {
        SCOPED_TRACE(op.text);
        auto a = parse_operator(kept, nullptr, kept_operands, PathOperands::Kept);
        auto b = parse_operator(dropped, nullptr, dropped_operands, PathOperands::Dropped);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->first.data(), a->first.data());
        // Goes by the kind alone, so it holds for the m with form feeds as well, although that one
        // keeps its operands.
        EXPECT_EQ(draws_path_only(a->second.kind), op.bare || op.text.starts_with('\f'));
        EXPECT_EQ(b->second, op.bare ? Operator::simple(a->second.kind) : a->second);
        kept = a->first;
        dropped = b->first;
    }
    // Only the space after the last BT is left, so there must be no further operator.
    EXPECT_FALSE(parse_operator(kept, nullptr, kept_operands, PathOperands::Kept));
}

// Operators whose operands are numbers of every form (long, signed, with and without digits
// around the point, with exponents) and operators of every kind, R and unknown ones included:
// read as written, and with form feeds before each operand, which the object parser alone
// reads (as white space), they give one operator and one rest.
TEST(ContentParser, PlainNumberOperandsReadAsTheObjectParserReadsThem) {
    const std::vector<std::string> numbers{"0",
                                           "-0",
                                           "+7",
                                           "12",
                                           "-3.25",
                                           ".5",
                                           "-.5",
                                           "5.",
                                           "007.50",
                                           "1e5",
                                           "-",
                                           ".",
                                           "+.",
                                           "1.2.3",
                                           "--1",
                                           "0.1",
                                           "3.14159265358979",
                                           "123456789012345678",
                                           "1234567890123456789",
                                           "-999999999999999",
                                           "0.000000000000001",
                                           "99999999999999.9",
                                           "1234567.8901234567",
                                           "409.13598633",
                                           "-4e-2"};
    const std::vector<std::string> operators{
        "m", "l", "c", "re", "cm", "Tm", "Td", "Tf", "g", "rg", "k", "w", "J", "Tr", "R", "Do",
        "xyz", "d0", "true", "BT", "TJ", "Tj", "sc", "scn",
        // Each default of the operators of numbers alone.
        "Tz", "M", "i", "TL", "Ts", "Tc", "Tw", "TD", "v", "y", "G", "RG", "K", "j", "q"};
    // The fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(3);
    for (int round = 0; round < 4000; ++round) {
        std::string plain, fed;
        // From 0 to 7 operands: none at all, up to one more than the six that cm and Tm take.
        const size_t count = random() % 8;
        for (size_t k = 0; k < count; ++k) {
            const std::string& v = numbers[random() % numbers.size()];
            // The two texts differ only in the byte before each operand and so have the same
            // length.
            plain += " " + v;
            fed += "\f" + v;
        }
        const std::string op = operators[random() % operators.size()];
        // The cm that follows gives each reading something to leave alone; without it, an operator
        // that read too far would go unnoticed.
        plain += " " + op + " 1 0 0 1 0 0 cm";
        fed += " " + op + " 1 0 0 1 0 0 cm";
        const auto a = parse_operator(as_bytes(plain));
        const auto b = parse_operator(as_bytes(fed));
        ASSERT_EQ(a.has_value(), b.has_value()) << plain;
        if (!a) continue;
        EXPECT_EQ(a->second, b->second) << plain << " | " << a->second.debug();
        // The texts are separate buffers, so sizes are compared here and not addresses. As both
        // texts are equally long, equal rests mean equal stopping points.
        EXPECT_EQ(a->first.size(), b->first.size()) << plain;
    }
}

TEST(ContentParser, OperandHelpers) {
    const std::vector<Object> ops{Object::integer(1), Object::string("ab"), Object::real(0.5),
                                  Object::name("N")};
    EXPECT_EQ(string_operand(ops, 1), Bytes({'a', 'b'}));
    // A number in that place and an index past the end both give no string, so callers need not
    // check the count first.
    EXPECT_EQ(string_operand(ops, 0), std::nullopt);
    EXPECT_EQ(string_operand(ops, 9), std::nullopt);
    EXPECT_EQ(collect_numbers(ops), (std::vector<float>{1.0f, 0.5f}));
    // A capacity of zero shows that nothing was allocated when there are no numbers to collect.
    EXPECT_EQ(collect_numbers(std::vector<Object>{Object::name("x")}).capacity(), 0u);
    auto elements = text_array_elements(ops);
    // Four operands give three elements: the numbers and the string are kept and the name is left
    // out, as in a TJ array.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[1], TextArrayElement::make_text({'a', 'b'}));
}

TEST(ContentParser, ExtraOperandsAreDroppedPastTheStoredLimit) {
    std::string content;
    for (int i = 0; i < 5000; ++i) content += "1 ";
    content += "xx 7 8 m";
    auto ops = parse_content_stream(as_bytes(content));
    ASSERT_EQ(ops.size(), 2u);
    // Of the 5000 operands only the stored limit is kept, yet the stream goes on, and m reads its
    // own 7 and 8 with nothing left over from xx.
    EXPECT_EQ(ops[0].other_value().operands.size(), kMaxStoredOperands);
    EXPECT_EQ(ops[1].debug(), "MoveTo(7, 8)");
}

// Lowers the operator limit to five so that short streams reach it. The limit is not tied to one
// parse, so TearDown, which also runs after a failed assertion, keeps it from reaching other
// tests.
class OperatorLimit : public ::testing::Test {
protected:
    void SetUp() override { set_operator_limit_override(5); }
    void TearDown() override { set_operator_limit_override(0); }
};

TEST_F(OperatorLimit, ExactlyTheLimitEndsQuietly) {
    log::Capture cap;
    clear_spec_violations();
    // Five operators and then white space: the limit is reached but nothing is cut off, so neither
    // a warning nor a violation is due.
    EXPECT_EQ(parse_content_stream(as_bytes("q q q q q  ")).size(), 5u);
    EXPECT_EQ(cap.count("exceeded"), 0u);
    EXPECT_TRUE(spec_violations().empty());
}

TEST_F(OperatorLimit, OneMoreWarnsAndRecordsTheViolation) {
    log::Capture cap;
    // Violations pile up across parses, so the list has to be empty before the count of one below
    // means anything.
    clear_spec_violations();
    // The Q is the sixth operator. It is dropped, the five before it are still returned, and the
    // cut is reported both in the log and as a violation.
    EXPECT_EQ(parse_content_stream(as_bytes("q q q q q Q")).size(), 5u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Content stream exceeded 5 operators, truncating"), 1u);
    EXPECT_EQ(cap.records().at(0).target, "pdf_kiln::content::parser");
    const auto v = spec_violations();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], (SpecViolation{std::nullopt, "Content stream exceeded 5 operators, truncating",
                                   "Annex C", 3}));
    clear_spec_violations();
}

TEST(ContentParser, DefaultOperatorLimit) {
    EXPECT_EQ(operator_limit(), 1'000'000u);
}

// Deeply nested operands must fail cleanly on a lane-sized (2 MiB) stack.
TEST(ContentParser, DeepOperandNestingIsBoundedOnALaneStack) {
    struct Job {
        std::string content;
        // Starts at a value that neither exact count below matches, so a thread that never stored
        // its result is noticed there.
        size_t ops = 99;
    };
    // Arrays left open, a long run of opening angle brackets, and 200 arrays properly closed. The
    // last still gives two operators, TJ and Q, so deep operands do not cost the operators after
    // them.
    std::vector<Job> jobs{{std::string(1000, '[') + " q", 0},
                          {"q " + std::string(50000, '<') + "<", 0},
                          {std::string(200, '[') + std::string(200, ']') + " TJ Q", 0}};
    for (auto& job : jobs) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 2 << 20 is 2,097,152 bytes. Recursion without a bound would overflow this stack and
        // bring down the whole test program, not just fail a check.
        pthread_attr_setstacksize(&attr, 2u << 20);
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void* p) -> void* {
                          // The lambda captures nothing, as it must to serve as a plain thread
                          // function; the job comes in through the pointer.
                          auto* j = static_cast<Job*>(p);
                          log::set_max_level(log::Level::Error);
                          j->ops = parse_content_stream(as_bytes(j->content)).size();
                          return nullptr;
                      },
                      &job),
                  0);
        // The join has to come before job.ops is read, and it also keeps the jobs running one at a
        // time.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
    }
    log::set_max_level(log::Level::Warn);
    EXPECT_EQ(jobs[0].ops, 1u); // the trailing q survives
    EXPECT_GE(jobs[1].ops, 1u);
    EXPECT_EQ(jobs[2].ops, 2u);
}

} // namespace
} // namespace pdf_kiln::content

namespace pdf_kiln::content {
namespace {

// Collects what the streaming route hands out. A failing status fails the calling test, but the
// operators received so far are still returned.
std::vector<Operator> streamed_operators(ByteView in) {
    std::vector<Operator> out;
    EXPECT_TRUE(parse_content_streaming(in, [&](Operator op) -> Status {
        out.push_back(std::move(op));
        return {};
    }));
    return out;
}

// Damage costs the operators whose operands it touches, never the operators after it: a text
// object whose strings never close, followed by a page of valid operators, gives on every route
// exactly the operators that route gives for the valid page alone, however many unclosed
// strings, hex strings, arrays or dictionaries come first.
TEST(ContentParser, EveryValidOperatorAfterDamageSurvivesOnEveryRoute) {
    // Each round writes 15 operators, six in the text object and nine after it, so the general
    // route gives 1500 * 15 = 22500, above the 20000 asked for below.
    std::string page;
    for (int i = 0; i < 1500; ++i)
        page += fmt::format("BT /F1 12 Tf 72 {} Td (Line {}) Tj [(a) -20 (b)] TJ ET\n"
                            "q 1 0 0 1 5 5 cm 0.5 g 0 0 m {} 10 l S 0 0 10 10 re f Q\n",
                            700 - i % 600, i, i % 50);
    // Leaves 1000 bytes for the damage put in front. The longest piece, with its forty open
    // strings, is 97 bytes, so the joined content stays under the limit too.
    ASSERT_LT(page.size(), kStreamingWholeContentLimit - 1000);
    std::string many_strings = "BT /F1 12 Tf ";
    for (int i = 0; i < 40; ++i) many_strings += "(a";
    const std::string damage[] = {
        "BT /F1 12 Tf (abc ET\n", many_strings + " ET\n",      "BT <48656c6c ET\n",
        "BT [ (abc ET\n",         "BT << /A (abc ET\n",        "[ [ [ (x ] 0 0 m\n",
        "<< /P (q Q >> BDC\n",    std::string(50, '(') + "\n",
    };
    log::set_max_level(log::Level::Error);
    const auto valid = as_bytes(page);
    // Each route is compared with its own reading of the valid page, since the routes do not give
    // the same set of operators.
    const auto general = parse_content_stream(valid);
    const auto path = parse_content_stream_fast(valid);
    const auto text = parse_text_operators(valid);
    const auto streamed = streamed_operators(valid);
    ASSERT_GT(general.size(), 20000u);
    // Only the tail is compared, because the damage may give operators of its own in front. The
    // size test has to come first, or the subtraction could point before the start of the list.
    const auto ends_with = [](const std::vector<Operator>& all, const std::vector<Operator>& tail) {
        return all.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(),
                          all.end() - static_cast<ptrdiff_t>(tail.size()));
    };
    for (const std::string& d : damage) {
        const std::string content = d + page;
        const auto in = as_bytes(content);
        EXPECT_TRUE(ends_with(parse_content_stream(in), general)) << "general: " << d;
        EXPECT_TRUE(ends_with(parse_content_stream_fast(in), path)) << "path: " << d;
        EXPECT_TRUE(ends_with(parse_text_operators(in), text)) << "text: " << d;
        EXPECT_TRUE(ends_with(streamed_operators(in), streamed)) << "streaming: " << d;
    }
    // The level was raised to keep the damage's warnings out of the output; later tests that
    // capture warnings need it back.
    log::set_max_level(log::Level::Warn);
}

// Half a megabyte of constructs that never close, one after another: every route reads every
// operator between them in one pass (a route that rescanned to the end for each would not
// finish).
TEST(ContentParser, UnclosedConstructsAreSkippedInLinearTime) {
    log::set_max_level(log::Level::Error);
    for (const char* unit : {"(q", "<Q", "[(q", "(Q", "<<q", "BT (q"}) {
        std::string s;
        // Each unit holds at least one operator letter, so the units are a lower bound for the
        // operators. The shortest, of two bytes, gives 262,144 units in half a megabyte, well
        // under the default limit of a million operators.
        size_t units = 0;
        while (s.size() < (512u << 10)) s += unit, ++units;
        const auto in = as_bytes(s);
        // Only the general route's count is checked. The other three run for their time alone, as
        // they may rightly leave out operators such as q.
        EXPECT_GE(parse_content_stream(in).size(), units) << unit;
        (void)parse_content_stream_fast(in);
        (void)parse_text_operators(in);
        (void)streamed_operators(in);
    }
    log::set_max_level(log::Level::Warn);
}

} // namespace
} // namespace pdf_kiln::content
