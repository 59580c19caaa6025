/*
 * Builds painted paths from the path and graphics-state calls of a content walk. Construction
 * calls map each point through the current matrix at once and append to a pending outline, so a
 * later matrix change leaves earlier points where they are. Painting measures that outline, offers
 * it to the optional filter, attaches style and optional-content name, and stores the result;
 * discarding drops it. Each setter writes both the top of the state stack and a working copy,
 * which must agree because saving copies the stack entry while drawing reads the working copy.
 * Dash settings live on the stack alone.
 */
#include "extractors/paths.hpp"

#include <cmath>
#include <limits>

namespace pdf_kiln::extractors {

namespace {

// Converting NaN or an out-of-range double to an integer is undefined behaviour, so NaN becomes 0
// and large values stop at the int32 limits before the cast.
int32_t rounded_i32(double v) {
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

uint8_t style_value(uint8_t v) {
    return v == 1 || v == 2 ? v : 0;
}

} // namespace

// Nearly equal placements share a key: a translation of 72.04 gives 720.4 and rounds to 720, the
// same as 72.0, while 72.06 rounds to 721.
VisitedFormKey visited_form_key(ObjectRef form, const Matrix& m) {
    return {form,
            {rounded_i32(double(m.a) * 100), rounded_i32(double(m.b) * 100),
             rounded_i32(double(m.c) * 100), rounded_i32(double(m.d) * 100),
             rounded_i32(double(m.e) * 10), rounded_i32(double(m.f) * 10)}};
}

// With c = 0.2 and k = 0.3 the red channel is 0.5; sums of 1 or more give 0, as does a NaN sum.
Rgb cmyk_to_rgb(float c, float m, float y, float k) {
    const auto channel = [k](float v) {
        const float sum = v + k;
        if (std::isnan(sum)) return 0.0f;
        return 1.0f - std::fmin(1.0f, sum);
    };
    return {channel(c), channel(m), channel(y)};
}

void PathExtractor::restore_graphics_state() {
    if (states_.size() >= 2) states_.pop_back();
    // Runs even when nothing was popped, so an unmatched restore reloads the working copies from
    // the bottom state.
    apply_state(states_.back());
}

void PathExtractor::apply_state(const PathGraphicsState& s) {
    ctm_ = s.ctm;
    line_width_ = s.line_width;
    line_cap_ = style_value(s.line_cap);
    line_join_ = style_value(s.line_join);
    stroke_ = s.stroke;
    fill_ = s.fill;
}

void PathExtractor::concat(const Matrix& m) {
    // The new matrix goes on the left, so points pass through it first and then through the matrix
    // already in force.
    top().ctm = m.multiply(top().ctm);
    ctm_ = top().ctm;
}

void PathExtractor::set_line_width(float w) {
    top().line_width = w;
    line_width_ = w;
}

void PathExtractor::set_line_cap(uint8_t cap) {
    // The stack keeps the raw value; only the working copy is reduced to 0, 1 or 2.
    top().line_cap = cap;
    line_cap_ = style_value(cap);
}

void PathExtractor::set_line_join(uint8_t join) {
    top().line_join = join;
    line_join_ = style_value(join);
}

void PathExtractor::set_dash(std::vector<float> array, float phase) {
    top().dash_array = std::move(array);
    top().dash_phase = phase;
}

void PathExtractor::set_stroke(const Rgb& c) {
    top().stroke = c;
    stroke_ = c;
}

void PathExtractor::set_fill(const Rgb& c) {
    top().fill = c;
    fill_ = c;
}

void PathExtractor::move_to(float x, float y) {
    const auto p = map(x, y);
    pending_.push_back(PathSegment::move_to(p[0], p[1]));
    current_ = p;
    subpath_start_ = p;
}

void PathExtractor::line_to(float x, float y) {
    const auto p = map(x, y);
    pending_.push_back(PathSegment::line_to(p[0], p[1]));
    current_ = p;
}

void PathExtractor::curve_to(float x1, float y1, float x2, float y2, float x3, float y3) {
    const auto a = map(x1, y1), b = map(x2, y2), c = map(x3, y3);
    pending_.push_back(PathSegment::curve_to(a[0], a[1], b[0], b[1], c[0], c[1]));
    current_ = c;
}

void PathExtractor::curve_to_v(float x2, float y2, float x3, float y3) {
    // The current point serves as first control point and is already in page space, so it must not
    // be mapped again. Without one, the page-space origin stands in.
    const std::array<float, 2> a = current_.value_or(std::array<float, 2>{0, 0});
    const auto b = map(x2, y2), c = map(x3, y3);
    pending_.push_back(PathSegment::curve_to(a[0], a[1], b[0], b[1], c[0], c[1]));
    current_ = c;
}

void PathExtractor::curve_to_y(float x1, float y1, float x3, float y3) {
    const auto a = map(x1, y1), c = map(x3, y3);
    // The end point doubles as the second control point.
    pending_.push_back(PathSegment::curve_to(a[0], a[1], c[0], c[1], c[0], c[1]));
    current_ = c;
}

void PathExtractor::rectangle(float x, float y, float w, float h) {
    const auto p = map(x, y), q = map(x + w, y + h);
    // The size is the difference of two mapped corners, so it can be negative: under a vertical
    // flip, y = 10 with h = 20 maps to -10 and -30, giving height -20.
    pending_.push_back(PathSegment::rect(p[0], p[1], q[0] - p[0], q[1] - p[1]));
    current_ = p;
    subpath_start_ = p;
}

void PathExtractor::close_path() {
    pending_.push_back(PathSegment::close());
    if (subpath_start_) current_ = subpath_start_;
}

void PathExtractor::discard_path() {
    pending_.clear();
    current_.reset();
    subpath_start_.reset();
}

void PathExtractor::finish_path(bool stroke, bool fill) {
    if (pending_.empty()) return;
    constexpr float kMax = std::numeric_limits<float>::max();
    float min_x = kMax, min_y = kMax, max_x = -kMax, max_y = -kMax;
    const auto offer_min = [&](float x, float y) {
        if (!std::isnan(x)) min_x = std::fmin(min_x, x);
        if (!std::isnan(y)) min_y = std::fmin(min_y, y);
    };
    const auto offer_max = [&](float x, float y) {
        if (!std::isnan(x)) max_x = std::fmax(max_x, x);
        if (!std::isnan(y)) max_y = std::fmax(max_y, y);
    };
    for (const PathSegment& s : pending_) {
        switch (s.kind) {
        case PathSegment::Kind::MoveTo:
        case PathSegment::Kind::LineTo:
            offer_min(s.v[0], s.v[1]);
            offer_max(s.v[0], s.v[1]);
            break;
        case PathSegment::Kind::CurveTo:
            // Control points count too, so the box can be larger than the curve itself.
            for (int i = 0; i < 6; i += 2) {
                offer_min(s.v[i], s.v[i + 1]);
                offer_max(s.v[i], s.v[i + 1]);
            }
            break;
        case PathSegment::Kind::Rect:
            offer_min(s.v[0], s.v[1]);
            offer_max(s.v[0] + s.v[2], s.v[1] + s.v[3]);
            break;
        case PathSegment::Kind::ClosePath: break;
        }
    }
    VectorPath path;
    // Still kMax when no segment offered a usable x, as with a lone close; the box then stays all
    // zero.
    if (min_x != kMax) {
        const auto axis = [](float lo, float hi, float& origin, float& size) {
            origin = lo;
            size = hi - lo;
            // A lone rectangle at x = 50 with width -20 yields lo = 50 and hi = 30; swapping gives
            // origin 30 and size 20.
            if (size < 0) {
                origin = hi;
                size = lo - hi;
            }
        };
        axis(min_x, max_x, path.bbox.x, path.bbox.width);
        axis(min_y, max_y, path.bbox.y, path.bbox.height);
    }
    if (keep_path && !keep_path(pending_, path.bbox)) {
        pending_.clear();
        current_.reset();
        subpath_start_.reset();
        return;
    }
    if (stroke) {
        path.stroke_color = stroke_;
        path.line_width = line_width_;
        path.line_cap = line_cap_;
        path.line_join = line_join_;
        path.dash_array = top().dash_array;
        path.dash_phase = top().dash_phase;
    }
    if (fill) path.fill_color = fill_;
    // The innermost open sequence decides, and its entry may hold no name.
    if (!oc_names_.empty()) path.ocg_name = oc_names_.back();
    // A copy of exactly the path's size; the pending list keeps its room for the next path.
    path.segments.assign(pending_.begin(), pending_.end());
    pending_.clear();
    paths_.push_back(std::move(path));
    current_.reset();
    subpath_start_.reset();
}

void PathExtractor::push_marked_content(std::optional<std::string> name) {
    if (oc_names_.size() >= kMaxPathMarkedContentDepth) {
        // Counted so that the matching pops use up the overflow first and leave the recorded
        // entries paired with their own sequences.
        ++oc_overflow_;
        return;
    }
    // An unnamed sequence inherits the enclosing name, so looking at the last entry alone is
    // enough when painting.
    if (!name && !oc_names_.empty()) name = oc_names_.back();
    oc_names_.push_back(std::move(name));
}

void PathExtractor::leave_form(ObjectRef form) {
    if (!visit_stack.empty()) visit_stack.pop_back();
    // The key uses the matrix in force now, so the caller must restore the state from before the
    // form first.
    visited.insert(visited_form_key(form, ctm_));
}

} // namespace pdf_kiln::extractors
