// Freehand ink, polygons and polylines: their rectangle is computed from their points.
#include <algorithm>
#include <limits>

#include "writer/annotation_writers.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// Builds ink, polygon and polyline dictionaries, deriving /Rect from the points instead of taking
// it from the caller. Each writer feeds its points to a local Bounds, has bounding_rect turn that
// into a rectangle with a margin, and writes the same points through flattened_points. Bounds
// starts inverted, with minima at plus infinity and maxima at minus infinity, so the first
// ordinary point sets all four sides; `any` records whether a point was added.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool any = false;

    void add(const AnnotPoint& p) {
        // The running bound is the first argument on purpose: a NaN coordinate compares false, and
        // std::min and std::max then return the bound unchanged.
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
        any = true;
    }
};

// The points' box grown by `margin` on every side; [0 0 0 0] without points.
AnnotRect bounding_rect(const Bounds& b, double margin) {
    // Without this check the infinite starting values would end up in the rectangle.
    if (!b.any) return AnnotRect{};
    // The sums are done in double and narrowed to float only at the end. Points (10, 20) and (30,
    // 50) with margin 3 give x 7, y 17, width 26 and height 36.
    float x = static_cast<float>(b.min_x - margin), y = static_cast<float>(b.min_y - margin);
    float w = static_cast<float>(b.max_x - b.min_x + 2 * margin);
    float h = static_cast<float>(b.max_y - b.min_y + 2 * margin);
    // Only a negative margin gets here, as from a negative ink border width. One point at x = 10
    // with margin -8 gives x 18 and width -16, which becomes x 2 and width 16.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return AnnotRect{x, y, w, h};
}

// Coordinates alternate x and y: (1, 2) and (3, 4) become [1 2 3 4].
Object flattened_points(const std::vector<AnnotPoint>& points) {
    Array a;
    a.reserve(points.size() * 2);
    for (const AnnotPoint& p : points) {
        a.push_back(Object::real(p.x));
        a.push_back(Object::real(p.y));
    }
    return Object::array(std::move(a));
}

} // namespace

Dictionary write_ink_annotation(const InkAnnotation& a) {
    AnnotationDict d("Ink");
    Bounds bounds;
    for (const auto& stroke : a.paths)
        for (const AnnotPoint& p : stroke) bounds.add(p);
    // The margin leaves room for the line's thickness: a width of 4 gives 6, and no width gives 3,
    // the same as a width of 1.
    d.rect(bounding_rect(bounds, a.border_width ? double(*a.border_width) + 2.0 : 3.0));
    Array strokes;
    strokes.reserve(a.paths.size());
    // Each stroke keeps an array of its own, since one joined array would connect separate
    // strokes. An empty stroke still yields an empty array.
    for (const auto& stroke : a.paths) strokes.push_back(flattened_points(stroke));
    d.put("InkList", Object::array(std::move(strokes)));
    d.text("Contents", a.contents);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    d.text("CreationDate", a.creation_date);
    d.text("M", a.modified);
    d.flags(a.flags);
    d.color("C", a.color);
    d.opacity(a.opacity);
    d.border_style(a.border_width, a.border_style, a.dash);
    return d.take();
}

Dictionary write_polygon_annotation(const PolygonAnnotation& a) {
    AnnotationDict d(a.is_polyline ? "PolyLine" : "Polygon");
    Bounds bounds;
    for (const AnnotPoint& p : a.vertices) bounds.add(p);
    // Unlike ink, the margin is a fixed 5 whatever the border width.
    d.rect(bounding_rect(bounds, 5.0));
    d.put("Vertices", flattened_points(a.vertices));
    d.text("Contents", a.contents);
    d.flags(a.flags);
    // Line endings belong to open lines, so those set on a closed polygon are ignored.
    if (a.is_polyline && a.line_endings)
        d.put("LE", Object::array(
                        Array{Object::name(std::string(line_ending_name(a.line_endings->start))),
                              Object::name(std::string(line_ending_name(a.line_endings->end)))}));
    d.color("C", a.color);
    d.color("IC", a.interior_color);
    d.opacity(a.opacity);
    d.border_style(a.border_width, a.border_style);
    d.border_effect(a.border_effect);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    return d.take();
}

} // namespace pdf_kiln::writer
