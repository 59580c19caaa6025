// A drawn outline as DrawingML writes it: custom geometry of straight and cubic segments in the
// shape's own frame, with its fill and its line. The PPTX slides and the positional DOCX share
// it, so a figure comes out with the same geometry in both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace office_kiln::core {

struct OutlineCommand {
    enum class Kind : uint8_t { MoveTo, LineTo, CubicTo, Close };
    Kind kind = Kind::MoveTo;
    // MoveTo, LineTo: x, y. CubicTo: two control points, then the end point. EMU from the
    // frame's top-left corner, y downwards.
    std::array<int64_t, 6> v{};
};

// One dash of a dashed line and the gap after it, in thousandths of a percent of the line width
// (100000 is as long as the line is wide).
struct LineDash {
    uint32_t dash = 0;
    uint32_t space = 0;
    bool operator==(const LineDash&) const = default;
};

struct DrawnOutline {
    std::vector<OutlineCommand> commands;
    int64_t cx = 0, cy = 0;            // the frame's extent, EMU
    std::optional<std::string> fill;   // RRGGBB; none leaves the inside empty
    std::optional<std::string> stroke; // RRGGBB; none draws no line
    int64_t line_width = 0;            // EMU
    uint8_t line_cap = 0;              // 0 butt, 1 round, 2 projecting square
    uint8_t line_join = 0;             // 0 miter, 1 round, 2 bevel
    std::vector<LineDash> dash{};      // empty: a solid line
};

// `<a:custGeom>…</a:custGeom>`, then the fill and `<a:ln>`: what follows `a:xfrm` in a shape's
// properties. One path holding every subpath, so holes stay holes. No white space between
// elements.
std::string drawn_outline_xml(const DrawnOutline& outline);

// `<a:custDash>` of the dashes, for an `a:ln` after its fill; nothing for a solid line.
std::string line_dash_xml(const std::vector<LineDash>& dash);

} // namespace office_kiln::core
