// The painted vector paths of a page: each path's outline in page space, its box, whether it
// was stroked and filled and with which RGB colours, its line style and its optional-content
// group. PathExtractor is the small graphics state of one walk over a page and the forms it
// draws; PdfDocument::extract_paths drives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/matrix.hpp"
#include "object.hpp"
#include "object_ref.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln::extractors {

using content::Matrix;
using Rgb = std::array<float, 3>;

// One element of an outline, coordinates in page space.
struct PathSegment {
    enum class Kind : uint32_t { MoveTo = 0, LineTo = 1, CurveTo = 2, Rect = 3, ClosePath = 4 };
    Kind kind = Kind::MoveTo;
    // MoveTo, LineTo: x, y. CurveTo: x1 y1 x2 y2 x3 y3. Rect: x, y, width, height.
    std::array<float, 6> v{};

    static PathSegment move_to(float x, float y) { return {Kind::MoveTo, {x, y}}; }
    static PathSegment line_to(float x, float y) { return {Kind::LineTo, {x, y}}; }
    static PathSegment curve_to(float x1, float y1, float x2, float y2, float x3, float y3) {
        return {Kind::CurveTo, {x1, y1, x2, y2, x3, y3}};
    }
    static PathSegment rect(float x, float y, float w, float h) {
        return {Kind::Rect, {x, y, w, h}};
    }
    static PathSegment close() { return {Kind::ClosePath, {}}; }
    bool operator==(const PathSegment&) const = default;
};

struct PathBox {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PathBox&) const = default;
};

struct VectorPath {
    std::vector<PathSegment> segments; // never empty
    PathBox bbox;
    std::optional<Rgb> stroke_color; // stroked, with a stroke colour current
    std::optional<Rgb> fill_color;   // filled, with a fill colour current
    float line_width = 1.0f;         // stroked paths only; 1 otherwise
    uint8_t line_cap = 0;            // 0 butt, 1 round, 2 projecting square
    uint8_t line_join = 0;           // 0 miter, 1 round, 2 bevel
    // Stroked paths only: the dash lengths and phase as the content set them (user space, like
    // the line width); empty for a solid line.
    std::vector<float> dash_array{};
    float dash_phase = 0;
    std::optional<std::string> ocg_name;
};

// One entry of the walk's graphics-state stack.
struct PathGraphicsState {
    Matrix ctm;
    Rgb stroke{0, 0, 0};
    Rgb fill{0, 0, 0};
    float line_width = 1.0f;
    uint8_t line_cap = 0;
    uint8_t line_join = 0;
    std::vector<float> dash_array{};
    float dash_phase = 0;
};

// A form at one position, the linear part to hundredths and the translation to tenths.
struct VisitedFormKey {
    ObjectRef form;
    std::array<int32_t, 6> ctm{};
    bool operator==(const VisitedFormKey&) const = default;
};

struct VisitedFormKeyHash {
    size_t operator()(const VisitedFormKey& k) const noexcept {
        uint64_t h = util::mix64((uint64_t(k.form.id) << 16) | k.form.gen);
        for (const int32_t v : k.ctm) h = util::mix64(h ^ uint32_t(v));
        return size_t(h);
    }
};

VisitedFormKey visited_form_key(ObjectRef form, const Matrix& ctm);

// Marked content is recorded this deep; deeper sequences are only counted, so a hostile run of
// BDCs cannot grow the stack.
inline constexpr size_t kMaxPathMarkedContentDepth = 256;

// Forms nest at most this deep in one walk.
inline constexpr size_t kMaxPathFormDepth = 100;

class PathExtractor {
public:
    PathExtractor() : states_{PathGraphicsState{}} {}

    // ---- Graphics state ---------------------------------------------------------------
    void save_graphics_state() { states_.push_back(states_.back()); }
    // Q: drops the top state unless it is the only one, then makes the top current.
    void restore_graphics_state();
    void apply_state(const PathGraphicsState& s);
    PathGraphicsState& top() { return states_.back(); }
    void concat(const Matrix& m);
    void set_line_width(float w);
    void set_line_cap(uint8_t cap);
    void set_line_join(uint8_t join);
    void set_dash(std::vector<float> array, float phase);
    void set_stroke(const Rgb& c);
    void set_fill(const Rgb& c);
    const Matrix& ctm() const { return ctm_; }

    // ---- Construction -----------------------------------------------------------------
    void move_to(float x, float y);
    void line_to(float x, float y);
    void curve_to(float x1, float y1, float x2, float y2, float x3, float y3);
    void curve_to_v(float x2, float y2, float x3, float y3);
    void curve_to_y(float x1, float y1, float x3, float y3);
    void rectangle(float x, float y, float w, float h);
    void close_path();
    // n, and the edges of a form: the pending path is dropped unpainted.
    void discard_path();

    // ---- Painting ---------------------------------------------------------------------
    // A caller that needs only some of the paths names them here, by outline and box: the
    // others are dropped as they are painted, before they are built.
    using PathFilter = bool (*)(std::span<const PathSegment> segments, const PathBox& bbox);
    PathFilter keep_path = nullptr;

    void finish_path(bool stroke, bool fill);
    void close_fill_stroke() {
        close_path();
        finish_path(true, true);
    }

    // ---- Optional content -------------------------------------------------------------
    void push_marked_content(std::optional<std::string> name);
    void pop_marked_content() {
        if (oc_overflow_ > 0)
            --oc_overflow_;
        else if (!oc_names_.empty())
            oc_names_.pop_back();
    }
    size_t marked_content_depth() const { return oc_names_.size(); }
    void truncate_marked_content(size_t depth) {
        oc_overflow_ = 0;
        if (oc_names_.size() > depth) oc_names_.resize(depth);
    }

    // ---- Forms ------------------------------------------------------------------------
    std::optional<Object> resources; // the current resource dictionary (or reference)
    std::optional<std::unordered_map<std::string, ObjectRef>> xobject_names;
    std::vector<ObjectRef> visit_stack;
    std::unordered_set<VisitedFormKey, VisitedFormKeyHash> visited;

    void restore_resources(std::optional<Object> saved,
                           std::optional<std::unordered_map<std::string, ObjectRef>> names) {
        resources = std::move(saved);
        xobject_names = std::move(names);
    }
    // Pops the visit stack and records the form at the (restored) current CTM as handled.
    void leave_form(ObjectRef form);

    size_t state_depth() const { return states_.size(); }
    std::vector<VectorPath> into_paths() && { return std::move(paths_); }
    const std::vector<VectorPath>& paths() const { return paths_; }

private:
    std::array<float, 2> map(float x, float y) const { return ctm_.apply(x, y); }

    std::vector<PathGraphicsState> states_; // never empty
    Matrix ctm_;
    float line_width_ = 1.0f;
    uint8_t line_cap_ = 0;
    uint8_t line_join_ = 0;
    std::optional<Rgb> stroke_ = Rgb{0, 0, 0};
    std::optional<Rgb> fill_;

    std::vector<PathSegment> pending_;
    std::optional<std::array<float, 2>> current_;
    std::optional<std::array<float, 2>> subpath_start_;
    std::vector<VectorPath> paths_;
    std::vector<std::optional<std::string>> oc_names_;
    size_t oc_overflow_ = 0; // sequences open beyond kMaxPathMarkedContentDepth
};

// CMYK operands to RGB: each channel 1 - min(1, component + black).
Rgb cmyk_to_rgb(float c, float m, float y, float k);

} // namespace pdf_kiln::extractors
