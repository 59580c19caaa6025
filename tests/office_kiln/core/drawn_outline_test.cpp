// DrawingML custom geometry of a drawn outline: the path commands in order, segments without a
// start left out, and the fill and line as the outline has them.
#include <gtest/gtest.h>

#include <string>

#include "core/drawn_outline.hpp"

namespace {

using office_kiln::core::DrawnOutline;
using office_kiln::core::OutlineCommand;
using Kind = OutlineCommand::Kind;

// Comes first in each expected string of the exact comparison below. It stops inside the open path
// list, so what follows has to supply the path itself and the closing tags.
constexpr std::string_view kHead = R"(<a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/>)"
                                   R"(<a:rect l="0" t="0" r="r" b="b"/><a:pathLst>)";

TEST(DrawnOutline, CustomGeometryFillAndLine) {
    // A cubic takes six numbers, two control points and then the end point, here (0,0), (50,0) and
    // (50,100). A move or a line takes one point, and closing takes none.
    const std::vector<OutlineCommand> triangle{{Kind::MoveTo, {0, 100}},
                                               {Kind::CubicTo, {0, 0, 50, 0, 50, 100}},
                                               {Kind::LineTo, {25, 80}},
                                               {Kind::Close, {}}};
    // Begins after the opening path tag and closes the list and geometry that kHead left open, so
    // a case varies just in that tag and in the style after it.
    const std::string path_body =
        R"(<a:moveTo><a:pt x="0" y="100"/></a:moveTo><a:cubicBezTo><a:pt x="0" y="0"/>)"
        R"(<a:pt x="50" y="0"/><a:pt x="50" y="100"/></a:cubicBezTo>)"
        R"(<a:lnTo><a:pt x="25" y="80"/></a:lnTo><a:close/></a:path></a:pathLst></a:custGeom>)";
    struct Case {
        const char* name;
        // The two numbers after the line width choose cap and join: 0 gives flat and miter, 1 rnd
        // and round, 2 sq and bevel. An absent fill shows both as fill="none" on the path and as
        // noFill. An absent line likewise gives stroke="0" and a line holding noFill. Dash pairs
        // become d and sp, placed between the line's fill and its join, as the schema orders them.
        DrawnOutline outline;
        std::string path_open, style;
    } cases[] = {
        {"filled and stroked",
         {triangle, 50, 100, "FF0000", "0000FF", 12700, 1, 1},
         R"(<a:path w="50" h="100">)",
         R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)"
         R"(<a:ln w="12700" cap="rnd"><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill>)"
         R"(<a:round/></a:ln>)"},
        {"only stroked: the reader must not fill it",
         {triangle, 50, 100, std::nullopt, "000000", 3175, 2, 2},
         R"(<a:path w="50" h="100" fill="none">)",
         R"(<a:noFill/><a:ln w="3175" cap="sq"><a:solidFill><a:srgbClr val="000000"/>)"
         R"(</a:solidFill><a:bevel/></a:ln>)"},
        {"only filled",
         {triangle, 50, 100, "00FF00", std::nullopt, 0, 0, 0},
         R"(<a:path w="50" h="100" stroke="0">)",
         R"(<a:solidFill><a:srgbClr val="00FF00"/></a:solidFill><a:ln><a:noFill/></a:ln>)"},
        {"dashed",
         {triangle, 50, 100, std::nullopt, "000000", 100, 0, 0, {{300000, 100000}, {0, 100000}}},
         R"(<a:path w="50" h="100" fill="none">)",
         R"(<a:noFill/><a:ln w="100" cap="flat"><a:solidFill><a:srgbClr val="000000"/>)"
         R"(</a:solidFill><a:custDash><a:ds d="300000" sp="100000"/><a:ds d="0" sp="100000"/>)"
         R"(</a:custDash><a:miter/></a:ln>)"},
        {"butt caps and miter joins",
         {triangle, 50, 100, std::nullopt, "000000", 100, 0, 0},
         R"(<a:path w="50" h="100" fill="none">)",
         R"(<a:noFill/><a:ln w="100" cap="flat"><a:solidFill><a:srgbClr val="000000"/>)"
         R"(</a:solidFill><a:miter/></a:ln>)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawn_outline_xml(c.outline),
                  std::string(kHead) + c.path_open + path_body + c.style)
            << c.name;
}

TEST(DrawnOutline, SegmentsBeforeAnyStartAreLeftOut) {
    DrawnOutline o;
    o.cx = o.cy = 10;
    // No line colour is set, so the path tags expected below carry stroke="0".
    o.fill = "000000";
    // The first three commands have no current point and disappear, the close among them. Output
    // starts with the move to (4,4), after which the line to (5,5) is kept.
    o.commands = {{Kind::LineTo, {1, 1}},
                  {Kind::Close, {}},
                  {Kind::CubicTo, {1, 1, 2, 2, 3, 3}},
                  {Kind::MoveTo, {4, 4}},
                  {Kind::LineTo, {5, 5}}};
    const std::string xml = drawn_outline_xml(o);
    EXPECT_NE(xml.find(R"(<a:path w="10" h="10" stroke="0"><a:moveTo><a:pt x="4" y="4"/>)"
                       R"(</a:moveTo><a:lnTo><a:pt x="5" y="5"/></a:lnTo></a:path>)"),
              std::string::npos)
        << xml;
    // Nothing to draw still gives a valid, empty path.
    o.commands.clear();
    // Size and fill are still set from before, so the opening tag is the same and just its content
    // is gone.
    EXPECT_NE(drawn_outline_xml(o).find(R"(<a:path w="10" h="10" stroke="0"></a:path>)"),
              std::string::npos);
}

} // namespace
