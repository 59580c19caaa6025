// The graphics state that content operators change (ISO 32000-1, 8.4) and its q/Q stack.
// Consumers (text extraction, path extraction, rendering) keep one stack per content run and
// map the operators they care about onto the fields; q, Q and cm are applied here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/matrix.hpp"
#include "content/operator.hpp"

namespace pdf_kiln::content {

// A short list of floats: up to N values live inline, so setting an ordinary colour never
// allocates.
template <size_t N> class InlineFloats {
public:
    InlineFloats() = default;
    InlineFloats(std::initializer_list<float> v) { assign(v.begin(), v.end()); }

    template <class It> void assign(It first, It last) {
        clear();
        for (; first != last; ++first) push_back(*first);
    }
    void push_back(float f) {
        if (size_ < N) {
            inline_[size_] = f;
        } else {
            if (size_ == N) heap_.assign(inline_.begin(), inline_.end());
            heap_.push_back(f);
        }
        ++size_;
    }
    void clear() {
        size_ = 0;
        heap_.clear();
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const float* data() const { return size_ <= N ? inline_.data() : heap_.data(); }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size_; }
    float operator[](size_t i) const { return data()[i]; }
    bool spilled() const { return size_ > N; }
    bool operator==(const InlineFloats& o) const {
        return std::equal(begin(), end(), o.begin(), o.end());
    }

private:
    std::array<float, N> inline_{};
    size_t size_ = 0;
    std::vector<float> heap_;
};

// The renderer's soft-mask record. This module only carries it through q/Q, copying it with
// the state, so it is seen through this interface.
class SoftMask {
public:
    virtual ~SoftMask() = default;
    virtual std::unique_ptr<SoftMask> clone() const = 0;
};

// A nullable owner of a soft mask that deep-copies on copy.
class SoftMaskSlot {
public:
    SoftMaskSlot() = default;
    explicit SoftMaskSlot(std::unique_ptr<SoftMask> m) : p_(std::move(m)) {}
    SoftMaskSlot(const SoftMaskSlot& o) : p_(o.p_ ? o.p_->clone() : nullptr) {}
    SoftMaskSlot(SoftMaskSlot&&) noexcept = default;
    SoftMaskSlot& operator=(const SoftMaskSlot& o) {
        if (this != &o) p_ = o.p_ ? o.p_->clone() : nullptr;
        return *this;
    }
    SoftMaskSlot& operator=(SoftMaskSlot&&) noexcept = default;

    const SoftMask* get() const { return p_.get(); }
    SoftMask* get_mut() { return p_.get(); }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(std::unique_ptr<SoftMask> m = nullptr) { p_ = std::move(m); }

private:
    std::unique_ptr<SoftMask> p_;
};

struct SpotTint {
    std::string ink;
    float tint = 0.0f;
    bool operator==(const SpotTint&) const = default;
};

struct GraphicsState {
    Matrix ctm;
    Matrix text_matrix;
    Matrix text_line_matrix;
    float char_spacing = 0.0f;
    float word_spacing = 0.0f;
    float horizontal_scaling = 100.0f; // percent
    float leading = 0.0f;
    std::optional<std::string> font_name; // font resource name
    float font_size = 12.0f;
    float text_rise = 0.0f;
    uint8_t render_mode = 0;
    bool font_vertical = false;
    std::string fill_color_space = "DeviceGray";
    std::string stroke_color_space = "DeviceGray";
    std::array<float, 3> fill_rgb{0, 0, 0};
    std::array<float, 3> stroke_rgb{0, 0, 0};
    std::optional<std::array<float, 4>> fill_cmyk;
    std::optional<std::array<float, 4>> stroke_cmyk;
    InlineFloats<8> fill_components;
    InlineFloats<8> stroke_components;
    float line_width = 1.0f;
    std::vector<float> dash_array;
    float dash_phase = 0.0f;
    uint8_t line_cap = 0;
    uint8_t line_join = 0;
    float miter_limit = 10.0f;
    std::string rendering_intent = "RelativeColorimetric";
    float flatness = 1.0f;
    float fill_alpha = 1.0f;
    float stroke_alpha = 1.0f;
    std::string blend_mode = "Normal";
    bool fill_overprint = false;
    bool stroke_overprint = false;
    bool overprint_mode_one = false;
    SoftMaskSlot soft_mask;
    std::vector<SpotTint> fill_spot_tints;
    std::vector<SpotTint> stroke_spot_tints;
    std::optional<std::string> fill_pattern; // pattern resource name

    // The default state.
    static GraphicsState make() { return GraphicsState{}; }
    // An independent deep copy (the soft mask included); the same as copying the value.
    GraphicsState clone() const { return *this; }
};

// The q/Q stack. Created with one default state; Q never removes the last entry, so `top` is
// always valid.
// Saved states kept on a stack. Real content nests q a few dozen levels deep at most; a stream
// of a million q would otherwise hold a million copies of the state.
inline constexpr size_t kMaxSavedStates = 1024;

class GraphicsStateStack {
public:
    GraphicsStateStack() { states_.emplace_back(); }

    // Inline: the text run asks for the top state several times per shown string.
    const GraphicsState& top() const {
        if (states_.empty()) [[unlikely]]
            empty_stack();
        return states_.back();
    }
    GraphicsState& top_mut() {
        if (states_.empty()) [[unlikely]]
            empty_stack();
        return states_.back();
    }
    size_t depth() const { return states_.size(); }

    // q: pushes a copy of the top entry. Past kMaxSavedStates saved states the q is only
    // counted (and the first such q logged and recorded as a violation), so that its Q still
    // pairs with it and leaves the kept states alone. True when a state was pushed: state that
    // a consumer keeps beside the stack (the renderer's clip masks) follows the same pairing.
    bool save();
    // Q: drops the top entry unless it is the only one (an unbalanced Q is ignored). True when
    // an entry was dropped; false for the Q of a counted q and for an unbalanced Q.
    bool restore();
    // cm: CTM := M × CTM.
    void concat(const Matrix& m);
    // Applies SaveState, RestoreState and ConcatMatrix; every other kind is ignored.
    void apply(const Operator& op);

    // The q operators counted past the depth limit and not yet closed.
    size_t ignored_saves() const { return ignored_saves_; }

private:
    [[noreturn]] static void empty_stack();

    std::vector<GraphicsState> states_;
    size_t ignored_saves_ = 0;
    bool depth_reported_ = false;
};

// --- Clipping seam for the renderer ---------------------------------------------------------

enum class FillRule : uint8_t { NonZero, EvenOdd };

// An 8-bit coverage mask of the canvas size (0 outside, 255 fully inside).
struct CoverageMask {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> coverage;

    static CoverageMask zero(uint32_t w, uint32_t h) {
        return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    }
};

// One entry per clip level of the renderer: no mask yet (nothing clipped at that level), or
// the mask accumulated there.
using ClipMaskStack = std::vector<std::optional<CoverageMask>>;

// A clipping path waiting for the next path-painting operator; W gives NonZero, W* EvenOdd.
// The path type is the renderer's.
template <class Path> struct PendingClip {
    Path path;
    FillRule rule = FillRule::NonZero;
};

// Multiplies `into` by `path` pixel by pixel (the rounded product divided by 255): the
// intersection of two clips. Both masks have the same size.
void intersect_coverage(CoverageMask& into, const CoverageMask& path);

// The transform a clip path is filled with: the top state's CTM first, then the device
// transform.
Matrix clip_transform(const GraphicsStateStack& stack, const Matrix& device);

// Turns the pending clip into clip coverage after a path-painting operator. `fill(path, rule,
// transform, mask)` is the rasteriser: it fills the path, anti-aliased, into the zeroed mask.
// With an empty clip-mask stack the clip is dropped; a top entry without a mask gets one; a
// top entry with a mask is intersected with the path. The slot is empty afterwards.
template <class Path, class Fill>
void apply_pending_clip(std::optional<PendingClip<Path>>& slot, ClipMaskStack& masks,
                        uint32_t width, uint32_t height, const Matrix& device,
                        const GraphicsStateStack& stack, Fill&& fill) {
    if (!slot) return;
    PendingClip<Path> clip = std::move(*slot);
    slot.reset();
    const Matrix transform = clip_transform(stack, device);
    if (masks.empty()) return;
    std::optional<CoverageMask>& top = masks.back();
    CoverageMask path_mask = CoverageMask::zero(width, height);
    fill(static_cast<const Path&>(clip.path), clip.rule, transform, path_mask);
    if (!top)
        top = std::move(path_mask);
    else
        intersect_coverage(*top, path_mask);
}

} // namespace pdf_kiln::content
