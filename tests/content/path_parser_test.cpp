#include "content/path_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/parser.hpp"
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

} // namespace
} // namespace pdf_kiln::content
