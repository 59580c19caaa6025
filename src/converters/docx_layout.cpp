/*
 * Turns a PDF into a DOCX whose text lines, drawings and pictures stand where the page put them.
 * The conversion walks the pages in order, gathering spans, heading levels and shapes into page
 * records, while pictures go straight into the package as they are found. The body is written only
 * after that walk, because choosing fonts for a run needs the text of the whole document; the
 * document, styles and font parts follow. Page coordinates are in points with y growing upwards,
 * and are flipped against the page height when they become twips or EMU.
 */
#include "converters/docx_layout.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "converters/music_region_finder.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/office_units.hpp"
#include "converters/page_fonts.hpp"
#include "converters/positional_page.hpp"
#include "converters/reading_flow.hpp"
#include "core/namespaces.hpp"
#include "core/opc_writer.hpp"
#include "docx/font_obfuscation.hpp"
#include "docx/write_parts.hpp"
#include "extractors/images.hpp"
#include "extractors/span_colors.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;
using extractors::VectorPath;
namespace core = office_kiln::core;

namespace {

constexpr std::string_view kWordMain =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWpNs =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPicNs = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kWpsNs =
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
// Part names start with a slash, while the relationship targets used below are relative to the
// folder of this part: /word/media/image1.png is reached as media/image1.png.
constexpr std::string_view kDocumentPart = "/word/document.xml";
constexpr std::string_view kFontTablePart = "/word/fontTable.xml";
constexpr std::string_view kObfuscatedFontType =
    "application/vnd.openxmlformats-officedocument.obfuscatedFont";

PdfError conversion_error(std::string text) {
    return PdfError::invalid_operation(std::move(text));
}

// Components run from 0 to 1 and are rounded, then held in byte range: 0.5 gives 127.5 and so 128,
// and 1.2 gives 255.
Rgb3 color_bytes(const std::array<float, 3>& c) {
    Rgb3 out{};
    for (size_t i = 0; i < 3; ++i) {
        double v = std::round(double(c[i]) * 255.0);
        // A NaN passes through clamp unchanged, and casting it to an integer is undefined, so it
        // becomes 0 first.
        if (std::isnan(v)) v = 0;
        out[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

// Six upper-case digits without a leading #, the form that w:color and a:srgbClr take: {255, 128,
// 0} gives FF8000.
std::string hex(const Rgb3& c) {
    return fmt::format("{:02X}{:02X}{:02X}", c[0], c[1], c[2]);
}

// A twip is a twentieth of a point, so a page 612 points wide is 12240 twips wide.
int32_t twips(float points) {
    return to_i32(double(points * 20.0f));
}

// DrawingML measures in EMU, 914400 to the inch and so 12700 to the point: a stroke of 0.25 points
// becomes 3175.
int64_t emu(float points) {
    return to_i64(double(points) * kEmuPerPoint);
}

// ASCII is settled here without ICU: setting bit 0x20 folds upper case to lower, so 'A' (0x41) is
// tested as 'a' (0x61).
bool is_alphabetic(char32_t c) {
    return c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                    : util::icu().u_isUAlphabetic(static_cast<UChar32>(c));
}

// Characters without case, such as Chinese ones, are not lowercase, so join_hyphenated_words does
// not join a span that starts with one.
bool is_lowercase(char32_t c) {
    return c < 0x80 ? (c >= 'a' && c <= 'z') : util::icu().u_isULowercase(static_cast<UChar32>(c));
}

// The last code point before byte `end` of `text`.
char32_t code_point_before(std::string_view text, size_t end) {
    // Needs `end` to be at least 1, since end - 1 would wrap round at 0; the size test in
    // join_hyphenated_words sees to that.
    size_t start = end - 1;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, three steps at most because
    // a UTF-8 sequence has up to four bytes. For "é-" with `end` 2, start goes from 1 to 0.
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4)
        --start;
    size_t pos = start;
    // Cutting the view at `end` keeps a broken sequence from taking in the bytes after it.
    return util::next_code_point(text.substr(0, end), pos);
}

// Whole code points are removed, because white space may take several bytes (U+3000 takes three)
// and cutting one byte would leave broken UTF-8. The result is a view into the caller's text.
std::string_view trim_trailing_space(std::string_view t) {
    while (!t.empty() && ends_with_white_space(t)) {
        size_t start = t.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(t[start]) & 0xC0) == 0x80) --start;
        t = t.substr(0, start);
    }
    return t;
}

// Each pass decodes one code point and drops as many bytes as it took. The result still points
// into the caller's string, so it is good only until that string changes.
std::string_view trim_leading_space(std::string_view t) {
    while (!t.empty() && starts_with_white_space(t)) {
        size_t pos = 0;
        util::next_code_point(t, pos);
        t.remove_prefix(pos);
    }
    return t;
}

// U+FFFD marks bytes that could not be decoded and does not count as a letter, so text made only
// of such marks does not become a heading.
bool has_alphabetic(std::string_view t) {
    bool found = false;
    util::for_each_code_point(t, [&](char32_t c) {
        if (c != 0xFFFD && is_alphabetic(c)) found = true;
    });
    return found;
}

} // namespace

// ---- Page text ---------------------------------------------------------------------------------

void join_hyphenated_words(std::vector<TextSpan>& spans) {
    // Only neighbours in the vector are compared, so the spans must already come in an order where
    // a broken word is followed by its other half.
    if (spans.size() < 2) return;
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    // `current` collects the text being joined and is written out only when the span after it does
    // not continue it; the last one is therefore pushed after the loop.
    TextSpan current = std::move(spans[0]);
    for (size_t i = 1; i < spans.size(); ++i) {
        TextSpan& next = spans[i];
        const std::string_view a = trim_trailing_space(current.text);
        const std::string_view b = trim_leading_space(next.text);
        // A letter must stand before the hyphen, so "10-" and "--" stay as they are. The size test
        // leaves room for that letter.
        bool join = a.size() >= 2 && a.back() == '-' &&
                    is_alphabetic(code_point_before(a, a.size() - 1)) && !b.empty();
        if (join) {
            size_t pos = 0;
            // The second half must go on in lower case: "exam-" and "ple" become "example", while
            // "Anglo-" and "Saxon" keep their hyphen.
            join = is_lowercase(util::next_code_point(b, pos));
        }
        if (join) {
            const float limit = std::max({current.font_size, next.font_size, 1.0f}) * 0.5f;
            join = std::fabs((current.y + current.height * 0.5f) - (next.y + next.height * 0.5f)) >
                   limit;
        }
        if (join) {
            // `a` and `b` are views into the two spans, so the joined text is built in a string of
            // its own before current.text is replaced. Only the last byte of `a`, the ASCII
            // hyphen, is dropped.
            std::string text(a.substr(0, a.size() - 1));
            text += b;
            // The joined span covers the boxes of both lines but keeps the font, size and other
            // style of its first half.
            const float x0 = std::min(current.x, next.x), y0 = std::min(current.y, next.y);
            const float x1 = std::max(current.x + current.width, next.x + next.width);
            const float y1 = std::max(current.y + current.height, next.y + next.height);
            current.text = std::move(text);
            current.x = x0;
            current.y = y0;
            current.width = std::max(x1 - x0, 0.0f);
            current.height = std::max(y1 - y0, 0.0f);
            // `current` stays open, so a word broken over three lines is picked up again in the
            // next pass.
            continue;
        }
        out.push_back(std::move(current));
        current = std::move(next);
    }
    out.push_back(std::move(current));
    spans = std::move(out);
}

// The size shared by the largest number of spans is taken as body text, and each span is ranked by
// its ratio to it. The result has one entry per span in the same order, 0 for ordinary text and 1
// to 3 for headings.
std::vector<uint8_t> heading_levels(std::span<const TextSpan> spans) {
    std::vector<uint8_t> levels(spans.size(), 0);
    if (spans.empty()) return levels;
    std::map<int32_t, size_t> counts;
    // Sizes are counted in tenths of a point, so 11.98 and 12.02 both fall under key 120.
    for (const TextSpan& s : spans) ++counts[to_i32(std::round(double(s.font_size) * 10.0))];
    int32_t body_key = 0;
    size_t best = 0;
    // Keys come in ascending order and the test is strict, so a tie goes to the smaller size:
    // three spans at 10 points and three at 14 give a body of 10.
    for (const auto& [key, n] : counts)
        if (n > best) {
            best = n;
            body_key = key;
        }
    // The floor of one point keeps the ratio below from dividing by zero when spans carry a size
    // of 0.
    const float body = std::max(float(body_key) / 10.0f, 1.0f);
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string t = trim_unicode_space(spans[i].text);
        // Lengths are counted in bytes, so in a script of three bytes per character the upper
        // limit is 40 characters.
        if (t.size() < 2 || t.size() > 120 || !has_alphabetic(t)) continue;
        // A longer text that ends in a full stop is taken for a sentence, however large it is set.
        if (t.size() >= 61 && t.back() == '.') continue;
        const float ratio = spans[i].font_size / body;
        // Against a body of 10 points, 18 gives ratio 1.8 and level 1, 14 gives level 2, 12 gives
        // level 3, and 11 stays at 0.
        if (ratio >= 1.75f)
            levels[i] = 1;
        else if (ratio >= 1.35f)
            levels[i] = 2;
        else if (ratio >= 1.15f)
            levels[i] = 3;
    }
    return levels;
}

// ---- Page graphics -----------------------------------------------------------------------------

namespace {

using Kind = extractors::PathSegment::Kind;

// A path that is one rectangle and nothing else (a closing segment aside).
bool is_single_rectangle(const VectorPath& p) {
    // The test for an empty list must come first, since both segments[0] and begin() + 1 need an
    // element to exist.
    if (p.segments.empty() || p.segments[0].kind != Kind::Rect) return false;
    return std::all_of(p.segments.begin() + 1, p.segments.end(),
                       [](const auto& s) { return s.kind == Kind::ClosePath; });
}

// The box of every point the segments name, control points included; nothing when no point is
// a number.
std::optional<PageRect> segment_box(std::span<const extractors::PathSegment> segments) {
    // NAN stands for a side not set yet: nan_min and nan_max then give back the other value, so
    // the first good point sets all four sides.
    float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
    auto add = [&](float x, float y) {
        // A point with one bad coordinate is left out whole. The four sides are thus set together,
        // and testing x0 alone at the end is enough.
        if (std::isnan(x) || std::isnan(y)) return;
        x0 = nan_min(x0, x);
        x1 = nan_max(x1, x);
        y0 = nan_min(y0, y);
        y1 = nan_max(y1, y);
    };
    for (const auto& s : segments) {
        const auto& v = s.v;
        switch (s.kind) {
        case Kind::MoveTo:
        case Kind::LineTo: add(v[0], v[1]); break;
        case Kind::CurveTo:
            // A curve stays within the hull of its start, control and end points, so this box may
            // be larger than the curve but does not cut it off.
            add(v[0], v[1]);
            add(v[2], v[3]);
            add(v[4], v[5]);
            break;
        case Kind::Rect:
            add(v[0], v[1]);
            // The width or height may be negative; adding both corners as points still gives the
            // right box, since `add` sorts them by minimum and maximum.
            add(v[0] + v[2], v[1] + v[3]);
            break;
        case Kind::ClosePath: break;
        }
    }
    if (std::isnan(x0)) return std::nullopt;
    return PageRect{x0, y0, x1 - x0, y1 - y0};
}

// The box a shape covers on the page.
PageRect shape_box(const DocxShape& s) {
    // Only a line's box is worked out here; the other kinds store theirs. A level or upright line
    // gives a box of zero height or width, so callers must cope with flat boxes.
    if (const auto* l = std::get_if<DocxShape::Line>(&s.shape))
        return {nan_min(l->x1, l->x2), nan_min(l->y1, l->y2),
                nan_max(l->x1, l->x2) - nan_min(l->x1, l->x2),
                nan_max(l->y1, l->y2) - nan_min(l->y1, l->y2)};
    if (const auto* r = std::get_if<DocxShape::Rect>(&s.shape)) return r->rect;
    return std::get<DocxShape::Path>(s.shape).box;
}

} // namespace

// An empty result means a solid line. One length that is negative, infinite or NaN rejects the
// whole list, and so does a sum of zero, with which the pattern would never advance.
std::vector<float> usable_dash(std::span<const float> array) {
    constexpr size_t kMaxDashes = 32;
    if (array.empty() || array.size() > kMaxDashes) return {};
    double total = 0;
    for (const float v : array) {
        if (!std::isfinite(v) || v < 0) return {};
        total += v;
    }
    if (!(total > 0)) return {};
    // Later code takes the list in pairs of dash and gap, so its length must be even: [3] becomes
    // [3, 3], and [2, 1, 4] becomes [2, 1, 4, 2, 1, 4].
    std::vector<float> out(array.begin(), array.end());
    // An odd list runs through twice, its lengths taking turns as dashes and gaps.
    if (out.size() % 2 == 1) out.insert(out.end(), array.begin(), array.end());
    return out;
}

// Caps reach half a width past both ends of a dash, so each dash grows by the width and its gap
// shrinks by as much: with width 2, [3, 5] becomes [5, 3]. A width that is zero or NaN leaves the
// list alone.
void add_caps_to_dash(std::vector<float>& dash, float width) {
    if (!(width > 0)) return;
    bool gap = false;
    for (size_t i = 0; i + 1 < dash.size(); i += 2) {
        dash[i] += width;
        dash[i + 1] = std::max(dash[i + 1] - width, 0.0f);
        gap = gap || dash[i + 1] > 0;
    }
    // Once the caps close each gap, the line is solid and the list is emptied: width 4 turns [2,
    // 3] into [6, 0], which leaves no gap.
    if (!gap) dash.clear();
}

std::vector<office_kiln::core::LineDash> office_line_dash(std::span<const float> dash,
                                                          float width) {
    std::vector<office_kiln::core::LineDash> out;
    // The negated test also catches a NaN width, so the division below has a positive divisor.
    if (dash.size() < 2 || !(width > 0)) return out;
    const auto share = [&](float length) {
        const double v = std::round(double(length) / double(width) * 100000.0);
        // The upper bound is the largest signed 32-bit value, so the cast stays defined even when
        // a long dash meets a very thin line.
        return static_cast<uint32_t>(std::clamp(v, 0.0, 2147483647.0));
    };
    for (size_t i = 0; i + 1 < dash.size(); i += 2)
        out.push_back({share(dash[i]), share(dash[i + 1])});
    return out;
}

// Each path gives at most one shape: a stroked two-point path a Line, a lone rectangle a Rect, and
// anything else of visible size a Path. The order of the paths is kept, because it later decides
// which drawing lies on top.
std::vector<DocxShape> shapes_from_paths(std::span<const VectorPath> paths) {
    std::vector<DocxShape> out;
    for (const VectorPath& p : paths) {
        std::optional<Rgb3> stroke, fill;
        if (p.stroke_color) stroke = color_bytes(*p.stroke_color);
        if (p.fill_color) fill = color_bytes(*p.fill_color);
        // PDF allows a width of zero for the thinnest line a device can draw, so widths are raised
        // to a quarter point to stay visible. A NaN width ends at 0.25 too.
        const float width = nan_max(p.line_width, 0.25f);
        std::vector<float> dash = stroke ? usable_dash(p.dash_array) : std::vector<float>{};
        // Cap style 0 is the butt cap, which ends flush with the dash; the other styles lengthen
        // it.
        if (p.line_cap != 0) add_caps_to_dash(dash, width);
        // The stroke is part of the test because a Line stores its colour directly, not as an
        // optional. An unstroked two-point path falls through to the size test below.
        if (p.segments.size() == 2 && p.segments[0].kind == Kind::MoveTo &&
            p.segments[1].kind == Kind::LineTo && stroke) {
            const auto& a = p.segments[0].v;
            const auto& b = p.segments[1].v;
            out.push_back(
                {DocxShape::Line{a[0], a[1], b[0], b[1], width, *stroke, std::move(dash)}});
        } else if (is_single_rectangle(p)) {
            // PDF rectangles may run left or downwards with a negative width or height, so the box
            // is normalised before it is stored. No minimum size applies here, unlike for the
            // paths below.
            const auto& v = p.segments[0].v;
            out.push_back({DocxShape::Rect{stroke, fill, normalised({v[0], v[1], v[2], v[3]}),
                                           width, std::move(dash)}});
        } else if ((p.bbox.width > 0.5f && p.bbox.height > 0.5f) ||
                   (stroke && (p.bbox.width > 0.5f || p.bbox.height > 0.5f))) {
            // Drawn as it is: a cloud, an arrow head or a polyline as a box would be a different
            // figure, and a filled one a solid block. A stroked polyline along one axis is seen
            // although its box is flat.
            const auto box = segment_box(p.segments);
            // Paths without a single numeric point are dropped. The box is taken from the segments
            // rather than from p.bbox, so it also holds the control points.
            if (!box) continue;
            out.push_back({DocxShape::Path{p.segments, stroke, fill, *box, width, p.line_cap,
                                           p.line_join, std::move(dash)}});
        }
    }
    return out;
}

void drop_page_covering_shapes(std::vector<DocxShape>& shapes, float width_limit,
                               float height_limit, float page_area) {
    std::erase_if(shapes, [&](const DocxShape& s) {
        // Lines have no area to hide the page with, so a rule is kept here whatever its length.
        if (std::holds_alternative<DocxShape::Line>(s.shape)) return false;
        const PageRect box = shape_box(s);
        const auto* r = std::get_if<DocxShape::Rect>(&s.shape);
        const auto& fill = r ? r->fill : std::get<DocxShape::Path>(s.shape).fill;
        // One side over its limit is enough. page_shapes passes 1.2 times the page size, so on a
        // page 600 points wide a box wider than 720 goes, whatever its colour.
        if (box.width > width_limit || box.height > height_limit) return true;
        // Only a block is a background: an outline drawn as it is covers its figure, not its
        // box, and a drawing is often built on one large black or white shape that the rest of
        // the figure is painted over.
        if (!r || page_area <= 0 || !fill) return false;
        // On a page of 600 × 800, a black block of 400 × 400 covers a third and goes, while a
        // white one of that size stays because it covers less than half. The colours must match
        // exactly, so a very dark grey stays.
        const float share = box.width * box.height / page_area;
        return (share > 0.25f && *fill == Rgb3{0, 0, 0}) ||
               (share > 0.5f && *fill == Rgb3{255, 255, 255});
    });
}

void drop_shapes_in_regions(std::vector<DocxShape>& shapes, std::span<const RegionRect> regions) {
    std::erase_if(shapes, [&](const DocxShape& s) {
        // Only the centre is tested: a shape that sticks out of a region still goes when its
        // middle lies inside, and one that merely reaches in stays. The edges of a region count as
        // inside.
        float cx, cy;
        if (const auto* l = std::get_if<DocxShape::Line>(&s.shape)) {
            cx = (l->x1 + l->x2) / 2;
            cy = (l->y1 + l->y2) / 2;
        } else {
            const PageRect r = shape_box(s);
            cx = r.x + r.width / 2;
            cy = r.y + r.height / 2;
        }
        return std::any_of(regions.begin(), regions.end(), [&](const RegionRect& g) {
            return g.x <= cx && cx <= g.x + g.width && g.y <= cy && cy <= g.y + g.height;
        });
    });
}

// Places the shape's box by its top left corner in EMU and writes the outline relative to that
// corner, with y growing downwards. On a page 800 points high, a box at y 100 with height 50
// starts 800 - 100 - 50 = 650 points from the top.
PlacedOutline shape_outline(const DocxShape& shape, float page_height) {
    using Command = office_kiln::core::OutlineCommand;
    const PageRect box = normalised(shape_box(shape));
    PlacedOutline out;
    auto& o = out.outline;
    // The extent is at least one point each way, so that a level or upright line does not get an
    // extent of zero.
    o.cx = emu(nan_max(box.width, 1.0f));
    o.cy = emu(nan_max(box.height, 1.0f));
    out.x = emu(box.x);
    out.y = emu(page_height - box.y - box.height);
    const float top = box.y + box.height;
    auto at = [&](float x, float y) {
        // The top edge of the box becomes y 0: in a box from 100 to 150, a point at y 140 lies 10
        // points down.
        return std::array<int64_t, 2>{emu(x - box.x), emu(top - y)};
    };
    // Stores the points as x, y pairs one after the other, so a move or a line fills two values, a
    // cubic curve six, and Close none.
    auto add = [&](Command::Kind kind, std::initializer_list<std::array<float, 2>> points) {
        Command c{kind, {}};
        size_t i = 0;
        for (const auto& [x, y] : points) {
            const auto p = at(x, y);
            c.v[i++] = p[0];
            c.v[i++] = p[1];
        }
        o.commands.push_back(c);
    };
    // Three lines and a Close make the four sides; closing also gives the first corner a proper
    // join instead of two loose ends.
    auto add_rect = [&](float x, float y, float w, float h) {
        add(Command::Kind::MoveTo, {{x, y}});
        add(Command::Kind::LineTo, {{x + w, y}});
        add(Command::Kind::LineTo, {{x + w, y + h}});
        add(Command::Kind::LineTo, {{x, y + h}});
        add(Command::Kind::Close, {});
    };
    auto set_style = [&](const std::optional<Rgb3>& stroke, const std::optional<Rgb3>& fill,
                         float width, const std::vector<float>& dash) {
        if (stroke) o.stroke = hex(*stroke);
        if (fill) o.fill = hex(*fill);
        // The same floor of 0.25 is used for the width and for the dash shares, so the shares
        // refer to the width that is really written.
        o.line_width = emu(nan_max(width, 0.25f));
        if (stroke) o.dash = office_line_dash(dash, nan_max(width, 0.25f));
    };
    if (const auto* l = std::get_if<DocxShape::Line>(&shape.shape)) {
        add(Command::Kind::MoveTo, {{l->x1, l->y1}});
        add(Command::Kind::LineTo, {{l->x2, l->y2}});
        set_style(l->stroke, std::nullopt, l->stroke_width, l->dash);
    } else if (const auto* r = std::get_if<DocxShape::Rect>(&shape.shape)) {
        add_rect(r->rect.x, r->rect.y, r->rect.width, r->rect.height);
        set_style(r->stroke, r->fill, r->stroke_width, r->dash);
    } else {
        const auto& p = std::get<DocxShape::Path>(shape.shape);
        for (const auto& s : p.segments) {
            const auto& v = s.v;
            switch (s.kind) {
            case Kind::MoveTo: add(Command::Kind::MoveTo, {{v[0], v[1]}}); break;
            case Kind::LineTo: add(Command::Kind::LineTo, {{v[0], v[1]}}); break;
            case Kind::CurveTo:
                add(Command::Kind::CubicTo, {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}});
                break;
            // A path may mix rectangles with other segments; each is written as a closed subpath
            // of its own.
            case Kind::Rect: add_rect(v[0], v[1], v[2], v[3]); break;
            case Kind::ClosePath: add(Command::Kind::Close, {}); break;
            }
        }
        set_style(p.stroke, p.fill, p.stroke_width, p.dash);
        // Only a Path stores cap and join styles, so lines and rectangles leave the outline's own
        // defaults in place.
        o.line_cap = p.line_cap;
        o.line_join = p.line_join;
    }
    return out;
}

namespace {

// Copies a Line or Rect into a Path of the same geometry, so that join_similar_shapes can append
// segments to it. The zeros for cap and join equal those its `style` gives these two kinds, so a
// converted shape still matches its neighbours.
DocxShape::Path as_path(const DocxShape& s) {
    using S = extractors::PathSegment;
    if (const auto* l = std::get_if<DocxShape::Line>(&s.shape))
        return {{S::move_to(l->x1, l->y1), S::line_to(l->x2, l->y2)},
                l->stroke,
                std::nullopt,
                shape_box(s),
                l->stroke_width,
                0,
                0,
                l->dash};
    if (const auto* r = std::get_if<DocxShape::Rect>(&s.shape))
        return {{S::rect(r->rect.x, r->rect.y, r->rect.width, r->rect.height)},
                r->stroke,
                r->fill,
                r->rect,
                r->stroke_width,
                0,
                0,
                r->dash};
    return std::get<DocxShape::Path>(s.shape);
}

// The comparison is strict, so boxes that only touch do not overlap: for 0 to 10 and 10 to 20 it
// asks whether 10 > 10. A box of zero width or height overlaps nothing.
bool overlaps(const PageRect& a, const PageRect& b) {
    return std::min(a.x + a.width, b.x + b.width) > std::max(a.x, b.x) &&
           std::min(a.y + a.height, b.y + b.height) > std::max(a.y, b.y);
}

} // namespace

// Merges neighbouring shapes of one style into a single Path, so that a crowded page needs fewer
// drawings. Each shape is compared only with the last one kept, which preserves the painting
// order: styles A, A, B, A give three shapes, not two.
void join_similar_shapes(std::vector<DocxShape>& shapes) {
    // The style of a shape without copying its segments.
    struct Style {
        std::optional<Rgb3> stroke, fill;
        float width;
        uint8_t cap, join;
        // A view into the shape's own dash list, so a Style must be used before its shape is moved
        // or changed.
        std::span<const float> dash;
        bool operator==(const Style& o) const {
            // A span has no == of its own, so the dash lengths are compared one by one.
            return stroke == o.stroke && fill == o.fill && width == o.width && cap == o.cap &&
                   join == o.join && std::ranges::equal(dash, o.dash);
        }
    };
    auto style = [](const DocxShape& s) {
        if (const auto* l = std::get_if<DocxShape::Line>(&s.shape))
            return Style{l->stroke, std::nullopt, l->stroke_width, 0, 0, l->dash};
        if (const auto* r = std::get_if<DocxShape::Rect>(&s.shape))
            return Style{r->stroke, r->fill, r->stroke_width, 0, 0, r->dash};
        const auto& p = std::get<DocxShape::Path>(s.shape);
        return Style{p.stroke, p.fill, p.stroke_width, p.line_cap, p.line_join, p.dash};
    };
    std::vector<DocxShape> out;
    out.reserve(shapes.size());
    for (DocxShape& s : shapes) {
        if (out.empty()) {
            out.push_back(std::move(s));
            continue;
        }
        const Style st = style(s);
        const PageRect box = shape_box(s);
        // Overlapping filled shapes stay apart, because in one path the fill rule may leave a hole
        // where they cross, while painted one after the other they cover it. Shapes with only a
        // stroke are merged even when they cross.
        if (!(st == style(out.back())) || (st.fill && overlaps(box, shape_box(out.back())))) {
            out.push_back(std::move(s));
            continue;
        }
        // The conversion waits until a second shape really joins, so a lone Line or Rect keeps its
        // kind and write_shape can still use a preset geometry for it.
        if (!std::holds_alternative<DocxShape::Path>(out.back().shape))
            out.back() = DocxShape{as_path(out.back())};
        auto& last = std::get<DocxShape::Path>(out.back().shape);
        const DocxShape::Path next = as_path(s);
        const float x0 = nan_min(last.box.x, box.x), y0 = nan_min(last.box.y, box.y);
        const float x1 = nan_max(last.box.x + last.box.width, box.x + box.width);
        const float y1 = nan_max(last.box.y + last.box.height, box.y + box.height);
        // The box must grow along with the segments: the next overlap test reads it, and
        // shape_outline measures every point from its corner.
        last.box = {x0, y0, x1 - x0, y1 - y0};
        last.segments.insert(last.segments.end(), next.segments.begin(), next.segments.end());
    }
    shapes = std::move(out);
}

// The steps depend on their order. Paths are moved to the display frame before anything is
// compared with the frame or the music regions, and joining comes last, because a merged shape has
// one box and one centre and would be kept or dropped as a whole.
std::vector<DocxShape> page_shapes(const PdfDocument& doc, uint64_t page, const PageFrame& frame,
                                   std::span<const RegionRect> music) {
    std::vector<DocxShape> shapes;
    // A page whose paths cannot be read goes on without shapes instead of failing the conversion.
    if (auto paths = doc.extract_paths(page)) {
        paths_to_display_frame(*paths, frame);
        shapes = shapes_from_paths(*paths);
    }
    drop_page_covering_shapes(shapes, 1.2f * frame.width, 1.2f * frame.height,
                              frame.width * frame.height);
    drop_shapes_in_regions(shapes, music);
    if (shapes.size() > kCrowdedPageShapes) join_similar_shapes(shapes);
    return shapes;
}

// Gives either shapes or one picture. Above kPictureFigureShapes the figures are rendered together
// and the list is emptied; each early return keeps the shapes and leaves the picture unset.
PageFigures page_figures(const PdfDocument& doc, uint64_t page, const PageFrame& frame,
                         std::span<const RegionRect> music) {
    PageFigures out{page_shapes(doc, page, frame, music), std::nullopt};
    if (out.shapes.size() <= kPictureFigureShapes) return out;
    // The box of every shape with room for half the widest stroke, kept on the page.
    float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN, stroke = 0;
    for (const DocxShape& s : out.shapes) {
        const PageRect b = normalised(shape_box(s));
        x0 = nan_min(x0, b.x);
        y0 = nan_min(y0, b.y);
        x1 = nan_max(x1, b.x + b.width);
        y1 = nan_max(y1, b.y + b.height);
        std::visit([&](const auto& v) { stroke = nan_max(stroke, v.stroke_width); }, s.shape);
    }
    // Half the widest stroke plus one point: a stroke of 4 gives a margin of 3. Strokes count up
    // to 20 points, so the margin does not pass 11.
    const float margin = std::min(stroke, 20.0f) / 2 + 1;
    x0 = nan_max(x0 - margin, 0.0f);
    y0 = nan_max(y0 - margin, 0.0f);
    x1 = nan_min(x1 + margin, frame.width);
    y1 = nan_min(y1 + margin, frame.height);
    // After the box is cut to the page, nothing may be left of it, as when all shapes lie beyond
    // one edge; they then stay shapes.
    if (!(x1 > x0 && y1 > y0)) return out;
    const RegionRect box{x0, y0, x1 - x0, y1 - y0};
    auto cut = rasterize_page_regions(doc, page, std::span(&box, 1), frame.height, true);
    // Without a rendering the shapes are kept, so the figures are still drawn one by one.
    if (cut.empty()) return out;
    out.picture = std::move(cut.front());
    out.shapes.clear();
    return out;
}

namespace {

// Writes media parts and relationships as the pages are analysed.
class MediaWriter {
public:
    // Keeps a reference, so the package writer must outlive this object.
    explicit MediaWriter(core::OpcWriter& opc) : opc_(opc) {}

    // Adds the PNG as a part, links it to the document part, and records the relationship id with
    // its place on the page for write_picture. On failure `out` is left as it was.
    Status embed(Bytes png, const PageRect& rect, std::vector<DocxPlacedImage>& out) {
        // The count runs over the whole document, not per page, so part names do not repeat. It is
        // raised before anything can fail, so a number is not used twice.
        const uint64_t n = ++count_;
        const std::string name = fmt::format("/word/media/image{}.png", n);
        auto part = core::PartName::create(name);
        if (!part)
            return fail(
                conversion_error(fmt::format("part name {}: {}", name, part.error().message())));
        if (auto ok = opc_.add_part(*part, "image/png", std::move(png)); !ok)
            return fail(
                conversion_error(fmt::format("opc add_part {}: {}", name, ok.error().message())));
        std::string rel = opc_.add_part_relationship(kDocumentPart, core::ns::rel_type("image"),
                                                     fmt::format("media/image{}.png", n));
        out.push_back({std::move(rel), rect});
        return {};
    }

private:
    core::OpcWriter& opc_;
    uint64_t count_ = 0;
};

Status add_page_graphics(const PdfDocument& doc, uint64_t page, const PageFrame& frame,
                         std::span<const RegionRect> music, MediaWriter& media,
                         DocxLayoutPage& out) {
    PageFigures figures = page_figures(doc, page, frame, music);
    // First among the pictures, so that it lies beneath them.
    if (figures.picture)
        if (auto ok =
                media.embed(std::move(figures.picture->png), figures.picture->rect, out.images);
            !ok)
            return ok;
    for (RasterRegion& r : positional_page_pictures(doc, page, frame, music))
        if (auto ok = media.embed(std::move(r.png), r.rect, out.images); !ok) return ok;
    // When the figures became a picture, the list moved here is empty, so nothing is drawn twice.
    out.shapes = std::move(figures.shapes);
    return {};
}

} // namespace

// ---- Body ------------------------------------------------------------------------------------

std::string escape_xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    util::for_each_code_point(text, [&](char32_t c) {
        // Folding may replace the character, so it comes before the escapes; they and the control
        // test then see the character that is really written.
        if (const auto plain = writer::fold_math_alphanumeric(c)) c = *plain;
        switch (c) {
        case '"': out += "&quot;"; return;
        case '&': out += "&amp;"; return;
        case '\'': out += "&apos;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows, so they must leave before the test that drops the others.
        case '\t':
        case '\n':
        case '\r': out += static_cast<char>(c); return;
        default: break;
        }
        // C0 controls and the two non-characters XML 1.0 forbids.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return;
        util::append_utf8(out, c);
    });
    return out;
}

// The page's font map has the first word. Only a font it does not list is named from the span,
// after the prefix and placeholder steps below.
std::string docx_run_font_name(const TextSpan& span, const PageFontNames& names) {
    if (!names.empty())
        if (const auto it = names.find(span.font_name); it != names.end())
            return office_run_family(it->second);
    // A subset font carries a tag before a plus sign, which is no part of the family:
    // ABCDEF+Garamond becomes Garamond.
    std::string_view name = span.font_name;
    if (const size_t plus = name.find('+'); plus != std::string_view::npos)
        name = name.substr(plus + 1);
    // An F followed by up to ten digits, such as F1 or F23, is a resource name that tells nothing
    // of the face, so a common family is chosen by whether the span is monospaced.
    if (!name.empty() && name.size() <= 11 && name[0] == 'F' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return span.is_monospace ? "Courier New" : "Times New Roman";
    return office_run_family(std::string(name));
}

namespace {

using Rgb = std::array<float, 3>;

void write_run_in(std::string& out, const TextSpan& span, const Rgb& c, std::string_view text,
                  std::string family, const PageFontNames& names, const PositionalScripts* scripts);

// A run of `text` in the style of `span`, drawn in `color`.
void write_run(std::string& out, const TextSpan& span, const Rgb& color, std::string_view text,
               const PageFontNames& names, const PositionalScripts* scripts) {
    std::string family = docx_run_font_name(span, names);
    // A span drawn in several carried subfonts becomes a run per subfont.
    if (scripts && scripts->carried.contains(family) && !scripts->carries(family, text)) {
        // Reached when the package carries the family but `carries` refuses it for the whole text.
        // Each piece then goes out with its own face, passed on directly so that it is not looked
        // up from the span again.
        for (auto& [face, piece] : scripts->faces_of_text(family, text))
            write_run_in(out, span, color, piece, std::move(face), names, scripts);
        return;
    }
    write_run_in(out, span, color, text, std::move(family), names, scripts);
}

void write_run_in(std::string& out, const TextSpan& span, const Rgb& c, std::string_view text,
                  std::string family, const PageFontNames& names,
                  const PositionalScripts* scripts) {
    const bool carried = scripts && scripts->carries(family, text);
    // A TeX face the package does not carry is named by a face readers have of its kind.
    if (!carried)
        if (const auto stand_in = tex_stand_in_family(family)) family = *stand_in;
    // A carried family is handed on so that the choice for East Asian text can take it into
    // account. Without `scripts` the result is empty, and neither an East Asian font nor a
    // language is written.
    const RunScriptFaces faces =
        scripts ? run_script_faces(text,
                                   carried ? std::optional<std::string_view>(family) : std::nullopt,
                                   scripts->census)
                : RunScriptFaces{};
    // The name goes into attribute values, where a quote or an ampersand would break the XML.
    const std::string font = escape_xml_text(family);
    out += "<w:r><w:rPr>";
    fmt::format_to(std::back_inserter(out), R"(<w:rFonts w:ascii="{0}" w:hAnsi="{0}" w:cs="{0}")",
                   font);
    if (faces.east_asia_font)
        fmt::format_to(std::back_inserter(out), R"( w:eastAsia="{}")",
                       escape_xml_text(*faces.east_asia_font));
    out += "/>";
    if (office_span_bold(span, names)) out += "<w:b/><w:bCs/>";
    if (span.is_italic) out += "<w:i/><w:iCs/>";
    // Word counts font sizes in half points, so 10.5 points are written as 21, and other sizes
    // round to the nearest half point.
    const int32_t size = to_i32(std::round(double(span.font_size) * 2.0));
    fmt::format_to(std::back_inserter(out), R"(<w:sz w:val="{0}"/><w:szCs w:val="{0}"/>)", size);
    // Pure black is left out, since it is what a reader draws without a colour.
    if (c[0] != 0 || c[1] != 0 || c[2] != 0)
        fmt::format_to(std::back_inserter(out), R"(<w:color w:val="{}"/>)", hex(color_bytes(c)));
    if (faces.east_asia_language || faces.bidi_language) {
        out += "<w:lang";
        if (faces.east_asia_language)
            fmt::format_to(std::back_inserter(out), R"( w:eastAsia="{}")",
                           *faces.east_asia_language);
        if (faces.bidi_language)
            fmt::format_to(std::back_inserter(out), R"( w:bidi="{}")", *faces.bidi_language);
        out += "/>";
    }
    // Without xml:space="preserve" a reader may drop blanks at the start or end of the run, and
    // words split over two runs would close up.
    out += R"(</w:rPr><w:t xml:space="preserve">)";
    out += escape_xml_text(text);
    out += "</w:t></w:r>";
}

// The text of a line's run, in the style of `span` and drawn in `color`; no span for a space
// between two spans.
struct LinePiece {
    // Points into the page's spans, which must not move while the pieces are in use.
    const TextSpan* span = nullptr;
    std::string text;
    Rgb color{0, 0, 0};
};

// Moves the code points at the start of each piece that continue the character the piece before
// ends in (`continues_character`) to that piece, and drops pieces left empty: the page may draw
// the jamo of one syllable, or a letter and its mark, in fonts of their own, and a reader shapes
// a character only within one run.
void keep_characters_whole(std::vector<LinePiece>& pieces) {
    std::vector<LinePiece> out;
    out.reserve(pieces.size());
    for (LinePiece& piece : pieces) {
        // A space between two spans has no span of its own, so nothing is moved across it.
        if (!out.empty() && out.back().span && piece.span) {
            const size_t moved = continuing_prefix(out.back().text, piece.text);
            // The moved characters take on the style of the piece before, which costs a little of
            // their own look but keeps the character whole. They must be appended before they are
            // erased, as they are read from the same string.
            out.back().text.append(piece.text, 0, moved);
            piece.text.erase(0, moved);
        }
        // When a piece is used up, the next one is compared with the same predecessor, so a
        // character drawn in three pieces still ends in one run.
        if (!piece.text.empty()) out.push_back(std::move(piece));
    }
    pieces = std::move(out);
}

// Writes one line as a paragraph in a frame fixed to the page. The runs are built before the frame
// is opened, because its height needs the largest font size of the line, and a line without any
// text must write nothing.
void write_line(std::string& out, const DocxLayoutPage& page, const SpanIndexLine& line,
                const PositionalScripts* scripts) {
    const float pw = page.width, ph = page.height;
    std::vector<LinePiece> pieces;
    const TextSpan* previous = nullptr;
    std::string previous_text;
    bool first = false; // `previous` is the line's first span
    float largest = NAN;
    for (const size_t i : line.spans) {
        const TextSpan& s = page.spans[i];
        largest = nan_max(largest, s.font_size);
        std::string text = run_text(s.text);
        if (text.empty()) continue;
        // The comparison is with the last span that had text, skipping empty ones. A missing space
        // becomes a piece without a span, written later as a plain run.
        if (previous && needs_space_between(*previous, s, text, previous_text, first))
            pieces.push_back({nullptr, " "});
        // A span joined from words of several colours gives a run per colour.
        for (const extractors::ColorPart& part : extractors::color_parts(s, text))
            pieces.push_back({&s, text.substr(part.begin, part.end - part.begin), part.rgb});
        // Must be set before `previous` changes: it turns true after the first span with text and
        // false from the second on.
        first = !previous;
        previous = &s;
        previous_text = std::move(text);
    }
    if (!previous) return;
    keep_characters_whole(pieces);
    std::string runs;
    runs.reserve(256);
    for (const LinePiece& piece : pieces) {
        if (piece.span)
            write_run(runs, *piece.span, piece.color, piece.text, page.font_names, scripts);
        else
            runs += R"(<w:r><w:t xml:space="preserve"> </w:t></w:r>)";
    }
    // The corner is held on the page, and y is turned round: a line at y 700 with height 12 on a
    // page 800 high starts 88 points from the top.
    const float fx = nan_min(pw, nan_max(line.x, 0.0f));
    const float fy = nan_min(ph, nan_max(ph - line.y - line.height, 0.0f));
    const float w = line.width;
    const float frame_w = nan_min(nan_max(1.5f * w, w + 16.0f), nan_max(pw - fx, w + 4.0f));
    // At least 40 twips, or two points, so a line measured without width still gets a frame.
    const int32_t frame_w_twips = std::max(twips(frame_w), 40);
    // The height is written as exact, so it needs room for accents and descenders: a line of 10
    // points gets 14 points, or 280 twips.
    const int32_t frame_h_twips = twips(nan_max(largest, line.height) * 1.4f);
    out += "<w:p><w:pPr>";
    // The line's first span decides for the whole line. Levels are looked up by span index, so
    // they must have been worked out after the last change to page.spans.
    const uint8_t level = line.spans.empty() ? 0 : page.heading_levels[line.spans.front()];
    // The range ends at 6 because the styles part defines Heading1 to Heading6; another number
    // would name a style that does not exist.
    if (level >= 1 && level <= 6)
        fmt::format_to(std::back_inserter(out), R"(<w:pStyle w:val="Heading{}"/>)", level);
    // Both anchors are the page itself, so x and y are page positions and do not depend on where
    // the text flow has got to.
    fmt::format_to(std::back_inserter(out),
                   R"(<w:framePr w:w="{}" w:h="{}" w:hRule="exact" w:hSpace="0" w:vSpace="0" )"
                   R"(w:wrap="none" w:vAnchor="page" w:hAnchor="page" w:x="{}" w:y="{}"/>)",
                   frame_w_twips, frame_h_twips, twips(fx), twips(fy));
    // A line value of 240 with the auto rule is single spacing; space before or after would push
    // the text down inside its fixed frame.
    out += R"(<w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>)";
    out += runs;
    out += "</w:p>";
}

// Every drawing lies behind the text, and `z` (its place in the page's drawing order) stacks
// the drawings as the page painted them: a rule drawn before a filled figure stays under it.
void open_anchor(std::string& out, bool picture, int64_t x, int64_t y, int64_t cx, int64_t cy,
                 uint64_t id, std::string_view kind, uint64_t z) {
    // Leaves a:graphicData open: the caller writes the shape or picture and then kCloseAnchor.
    // Positions and extents are EMU from the page's top left corner. The wps prefix must be
    // declared here, because the document root from document_xml does not declare it.
    fmt::format_to(
        std::back_inserter(out),
        R"(<w:r><w:drawing><wp:anchor xmlns:wp="{}" xmlns:a="{}" {}="{}" behindDoc="1" )"
        R"(distT="0" distB="0" distL="0" distR="0" simplePos="0" locked="0" layoutInCell="1" )"
        R"(allowOverlap="1" relativeHeight="{}"><wp:simplePos x="0" y="0"/>)"
        R"(<wp:positionH relativeFrom="page"><wp:posOffset>{}</wp:posOffset></wp:positionH>)"
        R"(<wp:positionV relativeFrom="page"><wp:posOffset>{}</wp:posOffset></wp:positionV>)"
        R"(<wp:extent cx="{}" cy="{}"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapNone/>)"
        R"(<wp:docPr id="{}" name="{}{}"/><wp:cNvGraphicFramePr/><a:graphic>)"
        R"(<a:graphicData uri="{}">)",
        kWpNs, kDrawingNs, picture ? "xmlns:pic" : "xmlns:wps", picture ? kPicNs : kWpsNs, z, x, y,
        cx, cy, id, kind, id, picture ? kPicNs : kWpsNs);
}

// Closes, from the inside out, the elements open_anchor leaves open, so the two must change
// together.
constexpr std::string_view kCloseAnchor =
    "</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";

void write_outline_shape(std::string& out, const DocxShape& shape, float ph, uint64_t id,
                         uint64_t z) {
    const PlacedOutline placed = shape_outline(shape, ph);
    const auto& o = placed.outline;
    // The position is not held to the page, so a path that begins beyond the edge keeps its true
    // place. The shape's own offset below is 0, 0 because the anchor already places it.
    open_anchor(out, false, placed.x, placed.y, o.cx, o.cy, id, "Path", z);
    fmt::format_to(std::back_inserter(out),
                   R"(<wps:wsp><wps:cNvSpPr/><wps:spPr><a:xfrm><a:off x="0" y="0"/>)"
                   R"(<a:ext cx="{}" cy="{}"/></a:xfrm>)",
                   o.cx, o.cy);
    out += office_kiln::core::drawn_outline_xml(o);
    out += "</wps:spPr><wps:bodyPr/></wps:wsp>";
    out += kCloseAnchor;
}

// Lines and rectangles are written with a preset geometry, while a Path has to spell out its
// outline and goes to write_outline_shape.
void write_shape(std::string& out, const DocxShape& shape, float ph, uint64_t id, uint64_t z) {
    if (std::holds_alternative<DocxShape::Path>(shape.shape))
        return write_outline_shape(out, shape, ph, id, z);
    int64_t x, y, cx, cy;
    const bool line = std::holds_alternative<DocxShape::Line>(shape.shape);
    if (line) {
        const auto& l = std::get<DocxShape::Line>(shape.shape);
        x = emu(nan_min(l.x1, l.x2));
        // The end with the greater y is the upper one, so it gives the top: ends at 100 and 140 on
        // a page 800 high give 660.
        y = emu(ph - nan_max(l.y1, l.y2));
        cx = emu(nan_max(nan_max(l.x1, l.x2) - nan_min(l.x1, l.x2), 1.0f));
        cy = emu(nan_max(nan_max(l.y1, l.y2) - nan_min(l.y1, l.y2), 1.0f));
    } else {
        const auto& r = std::get<DocxShape::Rect>(shape.shape).rect;
        x = emu(nan_max(r.x, 0.0f));
        y = emu(nan_max(ph - r.y - r.height, 0.0f));
        cx = emu(nan_max(r.width, 1.0f));
        cy = emu(nan_max(r.height, 1.0f));
    }
    open_anchor(out, false, x, y, cx, cy, id, line ? "Line" : "Rect", z);
    fmt::format_to(
        std::back_inserter(out),
        R"(<wps:wsp><wps:cNvSpPr/><wps:spPr><a:xfrm><a:off x="0" y="0"/>)"
        R"(<a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="{}"><a:avLst/></a:prstGeom>)",
        cx, cy, line ? "line" : "rect");
    if (line) {
        // The width is used as stored, since shapes_from_paths has already raised it to a quarter
        // point or more.
        const auto& l = std::get<DocxShape::Line>(shape.shape);
        fmt::format_to(
            std::back_inserter(out),
            R"(<a:noFill/><a:ln w="{}"><a:solidFill><a:srgbClr val="{}"/></a:solidFill>{}</a:ln>)",
            emu(l.stroke_width), hex(l.stroke),
            office_kiln::core::line_dash_xml(office_line_dash(l.dash, l.stroke_width)));
    } else {
        const auto& r = std::get<DocxShape::Rect>(shape.shape);
        // A missing fill or stroke is written out as noFill, so that it is not left to a reader's
        // default.
        if (r.fill)
            fmt::format_to(std::back_inserter(out),
                           R"(<a:solidFill><a:srgbClr val="{}"/></a:solidFill>)", hex(*r.fill));
        else
            out += "<a:noFill/>";
        if (r.stroke)
            fmt::format_to(
                std::back_inserter(out),
                R"(<a:ln w="{}"><a:solidFill><a:srgbClr val="{}"/></a:solidFill>{}</a:ln>)",
                emu(nan_max(r.stroke_width, 0.25f)), hex(*r.stroke),
                office_kiln::core::line_dash_xml(
                    office_line_dash(r.dash, nan_max(r.stroke_width, 0.25f))));
        else
            out += "<a:ln><a:noFill/></a:ln>";
    }
    out += "</wps:spPr><wps:bodyPr/></wps:wsp>";
    out += kCloseAnchor;
}

void write_picture(std::string& out, const DocxPlacedImage& image, float pw, float ph, uint64_t id,
                   uint64_t z) {
    const PageRect& r = image.rect;
    // The corner is kept within the page, and the extent below is at least one point each way.
    const int64_t x = emu(nan_min(pw, nan_max(r.x, 0.0f)));
    const int64_t y = emu(nan_min(ph, nan_max(ph - r.y - r.height, 0.0f)));
    const int64_t cx = emu(nan_max(r.width, 1.0f));
    const int64_t cy = emu(nan_max(r.height, 1.0f));
    open_anchor(out, true, x, y, cx, cy, id, "Image", z);
    // r:embed holds the relationship id that MediaWriter::embed recorded; it is what ties this
    // element to the PNG part in the package.
    fmt::format_to(
        std::back_inserter(out),
        R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="{0}" name="Image{0}"/><pic:cNvPicPr/></pic:nvPicPr>)"
        R"(<pic:blipFill><a:blip xmlns:r="{1}" r:embed="{2}"/><a:stretch><a:fillRect/></a:stretch>)"
        R"(</pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{3}" cy="{4}"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)",
        id, kRelNs, image.rel_id, cx, cy);
    out += kCloseAnchor;
}

// The page's lines in reading order: the lines of each flow of the page's reading order, so
// that a reader going through the frames meets each column whole. Indices are into `spans`.
std::vector<SpanIndexLine> reading_lines(std::span<const TextSpan> spans) {
    std::vector<SpanIndexLine> out;
    std::vector<size_t> starts = reading_flow_starts(spans);
    // The end of the list is added as a last start, so that each flow is the range between two
    // neighbours: starts 0 and 5 with 8 spans give 0 to 5 and 5 to 8.
    starts.push_back(spans.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const size_t from = starts[k];
        for (SpanIndexLine& line : group_span_indices(spans.subspan(from, starts[k + 1] - from))) {
            // The grouping saw only the flow's own spans and counted from 0, so index 2 in a flow
            // that starts at 5 becomes span 7 of the page.
            for (size_t& i : line.spans) i += from;
            out.push_back(std::move(line));
        }
    }
    return out;
}

} // namespace

std::string write_positional_docx_body(std::span<const DocxLayoutPage> pages, float page_width,
                                       float page_height, const PositionalScripts* scripts) {
    std::string out;
    out.reserve(64 * 1024);
    constexpr size_t kPictureIds = 5000, kShapeIds = 4999;
    // Starts past the range of the last page: with three pages, the ids of the third end at 29999
    // and this one begins at 30001. It runs on from page to page, so overflowing ids do not repeat
    // either.
    uint64_t overflow_id = 10000 * uint64_t(pages.size()) + 1;
    for (size_t k = 0; k < pages.size(); ++k) {
        const DocxLayoutPage& page = pages[k];
        // Breaks stand only between pages; one after the last page would add an empty page.
        if (k > 0) out += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
        for (SpanIndexLine& line : reading_lines(page.spans)) write_line(out, page, line, scripts);
        // Every drawing of the page is anchored in one paragraph: a paragraph per drawing would
        // take a line of the flow each, and a page with many shapes would spill its page break
        // onto further pages.
        if (page.shapes.empty() && page.images.empty()) continue;
        out += "<w:p>";
        // A page's ids are 10000 × k plus 1… for its pictures and 5001… for its shapes; a page
        // with more drawings than that range holds numbers the rest past every page's range,
        // since two drawings with one id make the document invalid.
        const uint64_t base = 10000 * uint64_t(k);
        // Shapes take stacking places from 1 and pictures go on after them, so pictures lie above
        // shapes: with three shapes, the first picture gets 4.
        for (size_t j = 0; j < page.shapes.size(); ++j)
            write_shape(out, page.shapes[j], page.height,
                        j < kShapeIds ? base + 5001 + j : overflow_id++, j + 1);
        for (size_t j = 0; j < page.images.size(); ++j)
            write_picture(out, page.images[j], page.width, page.height,
                          j < kPictureIds ? base + 1 + j : overflow_id++,
                          page.shapes.size() + j + 1);
        out += "</w:p>";
    }
    // One section holds all pages, so they share the size given here, which the caller takes from
    // the first page. The margins are zero because everything is placed from the page's edge.
    fmt::format_to(std::back_inserter(out),
                   R"(<w:sectPr><w:pgSz w:w="{}" w:h="{}"/><w:pgMar w:top="0" w:right="0" )"
                   R"(w:bottom="0" w:left="0" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>)",
                   twips(page_width), twips(page_height));
    return out;
}

std::string positional_docx_styles_xml() {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    fmt::format_to(std::back_inserter(out), R"(<w:styles xmlns:w="{}">)", kWordMain);
    // Every line stands where the page set it, its width measured from the page: a reader's own
    // space between East Asian text and Latin letters or digits would widen the line past it.
    out += R"(<w:docDefaults><w:pPrDefault><w:pPr><w:autoSpaceDE w:val="0"/>)"
           R"(<w:autoSpaceDN w:val="0"/></w:pPr></w:pPrDefault></w:docDefaults>)";
    out += R"(<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)";
    // The ids must match the Heading names write_line uses. Outline levels count from 0, so
    // Heading1 has level 0 and Heading6 level 5.
    for (int n = 1; n <= 6; ++n)
        fmt::format_to(
            std::back_inserter(out),
            R"(<w:style w:type="paragraph" w:styleId="Heading{0}"><w:name w:val="heading {0}"/>)"
            R"(<w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="{1}"/></w:pPr></w:style>)",
            n, n - 1);
    out += "</w:styles>";
    return out;
}

namespace {

// The body is inserted as it stands, so it must already be escaped and must end with its w:sectPr,
// which belongs last in w:body.
std::string document_xml(std::string_view body) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    fmt::format_to(std::back_inserter(out),
                   "\n<w:document\n    xmlns:w=\"{}\"\n    xmlns:r=\"{}\"\n    xmlns:wp=\"{}\"\n"
                   "    xmlns:a=\"{}\"\n    xmlns:pic=\"{}\">\n<w:body>",
                   kWordMain, kRelNs, kWpNs, kDrawingNs, kPicNs);
    out += body;
    out += "</w:body>\n</w:document>";
    return out;
}

// The programs the flowing export carries, obfuscated with a key of their own as the DOCX writer
// stores them.
Status add_font_parts(std::vector<std::pair<std::string, Bytes>> fonts, core::OpcWriter& opc) {
    // Without fonts neither the font table nor a relationship to it is written.
    if (fonts.empty()) return {};
    opc.add_part_relationship(kDocumentPart, core::ns::rel_type("fontTable"), "fontTable.xml");
    std::vector<office_kiln::docx::DocxFontTableEntry> entries;
    for (size_t i = 0; i < fonts.size(); ++i) {
        auto& [name, data] = fonts[i];
        // The running number keeps file names apart when two font names become the same after
        // sanitising.
        const std::string target =
            fmt::format("fonts/font_{}_{}.odttf", i + 1, core::sanitize_font_file_name(name));
        const std::string part_text = fmt::format("/word/{}", target);
        auto part = core::PartName::create(part_text);
        if (!part)
            return fail(conversion_error(
                fmt::format("part name {}: {}", part_text, part.error().message())));
        // One key both scrambles the font's header and goes into the font table, where a reader
        // finds it to undo the XOR. A different key in the two places would make the font
        // unreadable.
        std::string key = office_kiln::docx::make_font_key(name, data);
        std::vector<uint8_t> bytes(data.begin(), data.end());
        office_kiln::docx::xor_font_header(bytes, *office_kiln::docx::parse_font_key(key));
        if (auto ok = opc.add_part(*part, kObfuscatedFontType, std::move(bytes)); !ok)
            return fail(conversion_error(
                fmt::format("opc add_part {}: {}", part_text, ok.error().message())));
        // The relationship hangs on the font table part, not on the document, because the table's
        // entries are what refer to it by id.
        std::string rel =
            opc.add_part_relationship(kFontTablePart, core::ns::rel_type("font"), target);
        entries.push_back({name, std::move(rel), std::move(key)});
    }
    // The table comes last, when the entries hold the relationship id and key of each font.
    auto table = core::PartName::create(kFontTablePart);
    if (!table)
        return fail(
            conversion_error(fmt::format("part name fontTable.xml: {}", table.error().message())));
    if (auto ok = opc.add_part(
            *table, "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
            office_kiln::docx::write_font_table_xml(entries));
        !ok)
        return fail(
            conversion_error(fmt::format("opc add_part fontTable.xml: {}", ok.error().message())));
    return {};
}

// Adds the parts that had to wait for the pages: the document, its styles, then the fonts, before
// the package is closed. Media parts are already in `opc` by now. A failure at any step ends with
// an error that names it.
Result<Bytes> finish_package(std::vector<std::pair<std::string, Bytes>> fonts, core::OpcWriter& opc,
                             const core::PartName& document, std::string_view body) {
    if (auto ok = opc.add_part(
            document,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
            document_xml(body));
        !ok)
        return fail(
            conversion_error(fmt::format("opc add_part document.xml: {}", ok.error().message())));
    auto styles = core::PartName::create("/word/styles.xml");
    if (!styles)
        return fail(
            conversion_error(fmt::format("part name styles.xml: {}", styles.error().message())));
    opc.add_part_relationship(kDocumentPart, core::ns::rel_type("styles"), "styles.xml");
    if (auto ok = opc.add_part(
            *styles, "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml",
            positional_docx_styles_xml());
        !ok)
        return fail(
            conversion_error(fmt::format("opc add_part styles.xml: {}", ok.error().message())));
    if (auto ok = add_font_parts(std::move(fonts), opc); !ok) return fail(std::move(ok.error()));
    auto bytes = opc.finish();
    if (!bytes)
        return fail(conversion_error(fmt::format("opc finish: {}", bytes.error().message())));
    return std::move(*bytes);
}

} // namespace

Result<Bytes> convert_to_positional_docx(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    // The first page supplies the section size through pages.front(), so a document without pages
    // must stop here.
    if (*count == 0) return fail(conversion_error("PDF has zero pages"));
    // The font maps of every page, taken once for the whole conversion.
    std::vector<PageFontNames> font_names;
    // A failure here does not end the conversion: with no font map, docx_run_font_name works from
    // the names in the spans.
    if (auto names = build_page_font_names(doc)) font_names = std::move(*names);
    auto opc = core::OpcWriter::create();
    if (!opc) return fail(conversion_error(fmt::format("opc init: {}", opc.error().message())));
    auto document = core::PartName::create(kDocumentPart);
    if (!document)
        return fail(conversion_error(fmt::format("part name: {}", document.error().message())));
    opc->package_rels.add_internal(core::ns::kOfficeDocumentRelType, "word/document.xml");

    // One writer serves all pages, so that the picture numbers run on through the document.
    MediaWriter media(*opc);
    std::vector<DocxLayoutPage> pages;
    for (uint64_t i = 0; i < *count; ++i) {
        auto frame = page_frame(doc, i);
        if (!frame) return fail(std::move(frame.error()));
        DocxLayoutPage page;
        page.width = frame->width;
        page.height = frame->height;
        // The list may be empty when the font maps could not be built, so the index is tested
        // first.
        if (i < font_names.size()) page.font_names = font_names[i];
        page.spans = upright_page_spans(doc, i, *frame);
        // The order matters: regions are sought in the full set of spans, their spans are dropped
        // next, and only what is left is joined and ranked. Heading levels come last because they
        // are indexed like the final spans.
        const auto music = find_music_regions(doc, i, *frame, page.spans, page.font_names);
        drop_spans_in_regions(page.spans, music);
        join_hyphenated_words(page.spans);
        page.heading_levels = heading_levels(page.spans);
        if (auto ok = add_page_graphics(doc, i, *frame, music, media, page); !ok)
            return fail(std::move(ok.error()));
        pages.push_back(std::move(page));
    }
    auto fonts = office_font_programs(doc);
    PositionalScripts scripts;
    // Only programs that program_serves_editing accepts count as carried when runs choose their
    // fonts; the others are still put into the package.
    for (const auto& [name, data] : fonts)
        if (program_serves_editing(data)) {
            scripts.carried.insert(name);
            auto characters = program_characters(data);
            // try_emplace keeps the first entry, so a character found in several fonts belongs to
            // the one that comes first in `fonts`.
            for (const char32_t c : characters) scripts.face_of.try_emplace(c, name);
            scripts.characters.emplace(name, std::move(characters));
        }
    // The census must take in the text of all pages before the first run is written, since
    // run_script_faces consults it for each run.
    for (const DocxLayoutPage& page : pages)
        for (const TextSpan& s : page.spans) scripts.census.add(s.text);
    const std::string body =
        write_positional_docx_body(pages, pages.front().width, pages.front().height, &scripts);
    return finish_package(std::move(fonts), *opc, *document, body);
}

} // namespace pdf_kiln::converters
