#include "content/graphics_state.hpp"

#include <gtest/gtest.h>

#include "content/parser.hpp"
#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln::content {
namespace {

void apply_all(GraphicsStateStack& stack, std::string_view content) {
    for (const auto& op : parse_content_stream(as_bytes(content))) stack.apply(op);
}

TEST(GraphicsState, DefaultState) {
    const GraphicsState s = GraphicsState::make();
    EXPECT_EQ(s.ctm, Matrix::identity());
    EXPECT_EQ(s.horizontal_scaling, 100.0f);
    EXPECT_EQ(s.font_size, 12.0f);
    EXPECT_FALSE(s.font_name);
    EXPECT_EQ(s.fill_color_space, "DeviceGray");
    EXPECT_EQ(s.rendering_intent, "RelativeColorimetric");
    EXPECT_EQ(s.blend_mode, "Normal");
    EXPECT_EQ(s.miter_limit, 10.0f);
    EXPECT_EQ(s.line_width, 1.0f);
    EXPECT_EQ(s.flatness, 1.0f);
    EXPECT_EQ(s.fill_alpha, 1.0f);
    EXPECT_FALSE(s.soft_mask);
}

TEST(GraphicsState, UnbalancedRestoreKeepsOneEntry) {
    GraphicsStateStack stack;
    apply_all(stack, "Q Q Q q Q Q");
    EXPECT_EQ(stack.depth(), 1u);
    apply_all(stack, "q q");
    EXPECT_EQ(stack.depth(), 3u);
}

TEST(GraphicsState, ConcatMatrix) {
    GraphicsStateStack stack;
    apply_all(stack, "q 2 0 0 2 0 0 cm Q");
    EXPECT_EQ(stack.top().ctm, Matrix::identity());
    apply_all(stack, "2 0 0 2 10 20 cm 1 0 0 1 5 5 cm");
    EXPECT_EQ(stack.top().ctm, (Matrix{2, 0, 0, 2, 20, 30}));
    GraphicsStateStack rotated;
    apply_all(rotated, "0 1 -1 0 0 0 cm 1 0 0 1 10 0 cm");
    EXPECT_EQ(rotated.top().ctm, (Matrix{0, 1, -1, 0, 0, 10}));
    // Other kinds are ignored.
    apply_all(rotated, "1 0 0 rg 0 0 m BT ET");
    EXPECT_EQ(rotated.depth(), 1u);
}

// A run of q deeper than any real content keeps a bounded number of saved states; the q past
// the bound are only counted, so their Q close them and the kept states come back intact.
TEST(GraphicsState, SaveDepthIsBounded) {
    clear_spec_violations();
    GraphicsStateStack stack;
    log::Capture cap;
    const size_t deep = kMaxSavedStates + 5000;
    apply_all(stack, "q 2 0 0 2 0 0 cm");
    size_t pushed = 0;
    for (size_t i = 0; i < deep; ++i) pushed += stack.save();
    EXPECT_EQ(pushed, kMaxSavedStates - 1);
    EXPECT_EQ(stack.depth(), kMaxSavedStates + 1);
    EXPECT_EQ(stack.ignored_saves(), deep - kMaxSavedStates + 1);
    stack.top_mut().line_width = 7;
    // Only the Q of a q that pushed drops a state, so what is kept beside the stack (the
    // renderer's clip masks) can pair with it.
    size_t dropped = 0;
    for (size_t i = 0; i < deep; ++i) dropped += stack.restore();
    EXPECT_EQ(dropped, pushed);
    EXPECT_EQ(stack.depth(), 2u);
    EXPECT_EQ(stack.top().ctm, (Matrix{2, 0, 0, 2, 0, 0}));
    EXPECT_EQ(stack.top().line_width, 1.0f);
    stack.restore();
    EXPECT_EQ(stack.top().ctm, Matrix::identity());
    EXPECT_EQ(cap.count(log::Level::Warn, "Graphics state nesting exceeded 1024 levels"), 1u);
    const auto v = spec_violations();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].section, "Annex C");
    EXPECT_EQ(v[0].category, 3);
}

struct CountingMask : SoftMask {
    explicit CountingMask(int v) : value(v) {}
    std::unique_ptr<SoftMask> clone() const override {
        return std::make_unique<CountingMask>(value);
    }
    int value;
};

TEST(GraphicsState, SavedEntriesAreIndependentCopies) {
    GraphicsStateStack stack;
    stack.top_mut().soft_mask.reset(std::make_unique<CountingMask>(1));
    stack.top_mut().fill_spot_tints.push_back({"Gold", 0.5f});
    stack.save();
    GraphicsState& top = stack.top_mut();
    top.fill_color_space = "Pattern";
    top.dash_array.push_back(3);
    top.fill_spot_tints[0].tint = 1.0f;
    static_cast<CountingMask*>(top.soft_mask.get_mut())->value = 2;
    for (float f : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f}) top.fill_components.push_back(f);
    EXPECT_TRUE(top.fill_components.spilled());
    EXPECT_EQ(top.fill_components[8], 9.0f);

    stack.restore();
    const GraphicsState& saved = stack.top();
    EXPECT_EQ(saved.fill_color_space, "DeviceGray");
    EXPECT_TRUE(saved.dash_array.empty());
    EXPECT_EQ(saved.fill_spot_tints[0].tint, 0.5f);
    EXPECT_EQ(static_cast<const CountingMask*>(saved.soft_mask.get())->value, 1);
    EXPECT_TRUE(saved.fill_components.empty());
}

TEST(GraphicsState, InlineComponentsHoldEightWithoutSpilling) {
    InlineFloats<8> f{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(f.spilled());
    EXPECT_EQ(f.size(), 8u);
    f.push_back(9);
    EXPECT_TRUE(f.spilled());
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[8], 9.0f);
}

// A stand-in rasteriser: the "path" is a rectangle in device pixels covered at one level.
struct RectPath {
    uint32_t x0, y0, x1, y1;
    uint8_t level;
};

void fill_rect(const RectPath& p, FillRule, const Matrix&, CoverageMask& mask) {
    for (uint32_t y = p.y0; y < p.y1; ++y)
        for (uint32_t x = p.x0; x < p.x1; ++x) mask.coverage[y * mask.width + x] = p.level;
}

TEST(GraphicsState, PendingClip) {
    GraphicsStateStack stack;
    ClipMaskStack masks;
    std::optional<PendingClip<RectPath>> slot =
        PendingClip<RectPath>{{0, 0, 2, 2, 255}, FillRule::NonZero};
    // No clip level: the clip is dropped and the slot emptied.
    apply_pending_clip(slot, masks, 4, 4, Matrix::identity(), stack, fill_rect);
    EXPECT_FALSE(slot);
    EXPECT_TRUE(masks.empty());

    masks.emplace_back();
    slot = PendingClip<RectPath>{{0, 0, 2, 2, 128}, FillRule::EvenOdd};
    apply_pending_clip(slot, masks, 4, 4, Matrix::identity(), stack, fill_rect);
    ASSERT_TRUE(masks.back());
    EXPECT_EQ(masks.back()->coverage[0], 128);
    EXPECT_EQ(masks.back()->coverage[3], 0);

    // A second clip intersects: half of half is about a quarter.
    slot = PendingClip<RectPath>{{0, 0, 4, 1, 128}, FillRule::NonZero};
    apply_pending_clip(slot, masks, 4, 4, Matrix::identity(), stack, fill_rect);
    EXPECT_EQ(masks.back()->coverage[0], 64);
    EXPECT_EQ(masks.back()->coverage[4], 0); // second row: outside the new clip

    // No pending clip: nothing happens.
    apply_pending_clip(slot, masks, 4, 4, Matrix::identity(), stack, fill_rect);
    EXPECT_EQ(masks.back()->coverage[0], 64);
}

TEST(GraphicsState, IntersectionRoundsTheProduct) {
    CoverageMask a{3, 1, {255, 255, 200}};
    const CoverageMask b{3, 1, {255, 1, 100}};
    intersect_coverage(a, b);
    EXPECT_EQ(a.coverage, (std::vector<uint8_t>{255, 1, 78}));
}

TEST(GraphicsState, ClipTransformAppliesTheCtmFirst) {
    GraphicsStateStack stack;
    apply_all(stack, "2 0 0 2 10 0 cm");
    const Matrix device{1, 0, 0, -1, 0, 100}; // flip y for a 100-pixel-high canvas
    const Matrix t = clip_transform(stack, device);
    const auto p = t.apply(1, 1);
    EXPECT_EQ(p[0], 12.0f);
    EXPECT_EQ(p[1], 98.0f);
}

} // namespace
} // namespace pdf_kiln::content
