/*
 * Turns a drawn path into DrawingML text: a custom geometry, then its fill, then its line. The
 * commands are walked once in order, and the dash pattern is built separately and placed inside
 * the line. The result is a run of sibling elements using the "a" prefix, so the caller must put
 * it inside an element where that prefix is bound.
 */
#include "core/drawn_outline.hpp"

#include <iterator>

#include <fmt/format.h>

namespace office_kiln::core {

namespace {

void point(std::string& out, int64_t x, int64_t y) {
    fmt::format_to(std::back_inserter(out), R"(<a:pt x="{}" y="{}"/>)", x, y);
}

std::string_view cap_name(uint8_t cap) {
    switch (cap) {
    case 1: return "rnd";
    case 2: return "sq";
    default: return "flat";
    }
}

} // namespace

std::string drawn_outline_xml(const DrawnOutline& o) {
    using Kind = OutlineCommand::Kind;
    std::string out;
    // Only a size estimate to save reallocations, 640 bytes for ten commands; longer text still
    // fits.
    out.reserve(160 + o.commands.size() * 48);
    out += R"(<a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/>)";
    out += R"(<a:rect l="0" t="0" r="r" b="b"/><a:pathLst>)";
    // A path that is only stroked must not be filled by the reader's default.
    fmt::format_to(std::back_inserter(out), R"(<a:path w="{}" h="{}"{}{}>)", o.cx, o.cy,
                   o.fill ? "" : R"( fill="none")", o.stroke ? "" : R"( stroke="0")");
    bool open = false; // a subpath has started: segments before any moveTo have no start
    for (const OutlineCommand& c : o.commands) {
        switch (c.kind) {
        case Kind::MoveTo:
            out += "<a:moveTo>";
            point(out, c.v[0], c.v[1]);
            out += "</a:moveTo>";
            // Stays set after a Close, so a segment following one is still written without a new
            // moveTo.
            open = true;
            break;
        case Kind::LineTo:
            if (!open) break;
            out += "<a:lnTo>";
            point(out, c.v[0], c.v[1]);
            out += "</a:lnTo>";
            break;
        case Kind::CubicTo:
            if (!open) break;
            out += "<a:cubicBezTo>";
            point(out, c.v[0], c.v[1]);
            point(out, c.v[2], c.v[3]);
            point(out, c.v[4], c.v[5]);
            out += "</a:cubicBezTo>";
            break;
        case Kind::Close:
            if (!open) break;
            out += "<a:close/>";
            break;
        }
    }
    out += "</a:path></a:pathLst></a:custGeom>";
    // The absence of a fill is written out, as a shape without a fill element may take one from
    // its style.
    if (o.fill)
        fmt::format_to(std::back_inserter(out),
                       R"(<a:solidFill><a:srgbClr val="{}"/></a:solidFill>)", *o.fill);
    else
        out += "<a:noFill/>";
    // The schema fixes the order inside a:ln: paint, then dash, then join. Swapping these steps
    // would make the element invalid.
    if (o.stroke) {
        fmt::format_to(std::back_inserter(out),
                       R"(<a:ln w="{}" cap="{}"><a:solidFill><a:srgbClr val="{}"/></a:solidFill>)",
                       o.line_width, cap_name(o.line_cap), *o.stroke);
        out += line_dash_xml(o.dash);
        out += o.line_join == 1 ? "<a:round/>" : o.line_join == 2 ? "<a:bevel/>" : "<a:miter/>";
        out += "</a:ln>";
    } else {
        // An explicit empty line keeps a style's outline from showing on a path that is not
        // stroked.
        out += "<a:ln><a:noFill/></a:ln>";
    }
    return out;
}

std::string line_dash_xml(const std::vector<LineDash>& dash) {
    // No entries means no dash element at all, rather than an empty one.
    if (dash.empty()) return {};
    std::string out = "<a:custDash>";
    for (const LineDash& d : dash)
        fmt::format_to(std::back_inserter(out), R"(<a:ds d="{}" sp="{}"/>)", d.dash, d.space);
    out += "</a:custDash>";
    return out;
}

} // namespace office_kiln::core
