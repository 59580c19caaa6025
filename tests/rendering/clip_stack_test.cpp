// The clip levels' pixel bounds, which let paintings visit only the pixels a clip can pass, and
// the masks drawn for them.
#include <gtest/gtest.h>

#include <cmath>

#include "rendering/clip_stack.hpp"

namespace pdf_kiln::rendering {
namespace {

Path rect_path(float x, float y, float w, float h) {
    PathBuilder pb;
    pb.push_rect(x, y, w, h);
    return *pb.finish();
}

// A closed polygon near a circle of radius r about (cx, cy): not a rectangle, so it clips
// through a mask.
Path round_path(float cx, float cy, float r) {
    PathBuilder pb;
    for (int i = 0; i < 32; ++i) {
        const float a = float(i) * 6.2831853f / 32;
        const float x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        if (i == 0)
            pb.move_to(x, y);
        else
            pb.line_to(x, y);
    }
    pb.close();
    return *pb.finish();
}

// Every pixel outside `box` is zero in `mask`, and some pixel inside is not.
void expect_mask_within(const CoverageMask& mask, const PixelRect& box) {
    bool inside = false;
    for (uint32_t y = 0; y < mask.height; ++y)
        for (uint32_t x = 0; x < mask.width; ++x) {
            const uint8_t v = mask.coverage[size_t(y) * mask.width + x];
            const bool in = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
            if (!in) {
                ASSERT_EQ(v, 0) << "pixel " << x << "," << y << " outside the box";
            }
            inside |= in && v > 0;
        }
    EXPECT_TRUE(inside);
}

TEST(ClipStack, BoundsFollowTheShapesAndRectanglesInForce) {
    ClipMaskAccount account;
    ClipStack clips(account, 100, 80, nullptr);
    EXPECT_FALSE(clips.bounds());

    clips.push();
    clips.clip_path(round_path(30, 40, 10), FillRule::NonZero, Matrix::identity());
    const auto round = clips.bounds();
    ASSERT_TRUE(round);
    EXPECT_LE(round->x0, 20u);
    EXPECT_GE(round->x1, 40u);
    EXPECT_LT(round->width(), 24u);
    expect_mask_within(*clips.mask(), *round);

    // A rectangle that cuts the shape narrows the bounds to both.
    clips.push();
    clips.clip_path(rect_path(35, 0, 50, 80), FillRule::NonZero, Matrix::identity());
    const auto cut = clips.bounds();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->x1, round->x1);
    EXPECT_GE(cut->x0, 33u);
    expect_mask_within(*clips.mask(), *cut);

    // A shape reaching beyond the clip below is cut to it, in the mask as in the bounds.
    clips.clip_path(round_path(60, 40, 30), FillRule::NonZero, Matrix::identity());
    const auto nested = clips.bounds();
    ASSERT_TRUE(nested);
    EXPECT_GE(nested->x0, 33u);
    EXPECT_LE(nested->x1, round->x1);
    expect_mask_within(*clips.mask(), *nested);

    clips.pop();
    EXPECT_EQ(clips.bounds(), round);
    clips.pop();
    EXPECT_FALSE(clips.bounds());
}

TEST(ClipStack, AnInheritedMaskHasNoKnownBounds) {
    ClipMaskAccount account;
    CoverageMask inherited = CoverageMask::zero(20, 20);
    inherited.coverage[5 * 20 + 5] = 255;
    ClipStack clips(account, 20, 20, &inherited);
    EXPECT_FALSE(clips.bounds());
    clips.clip_path(round_path(10, 10, 8), FillRule::NonZero, Matrix::identity());
    ASSERT_TRUE(clips.bounds());
    const CoverageMask& m = *clips.mask();
    EXPECT_EQ(m.coverage[5 * 20 + 5], 255);
    EXPECT_EQ(m.coverage[10 * 20 + 10], 0);
}

TEST(ClipStack, MasksDrawnInsideQServeTheLevelsBelowThatHoldTheSameClip) {
    // A shape cut by a rectangle is drawn as one mask when a painting first asks for it. When q
    // copied the level and nothing narrowed it since, the level below keeps that mask after Q
    // (a page painting each path in its own q ... Q under one clip draws the mask once); a level
    // narrowed after q must leave the clip below as it was.
    const uint32_t w = 60, h = 50;
    const size_t mask_bytes = size_t(w) * h;
    auto outer_clip = [](ClipStack& clips) {
        clips.clip_path(round_path(30, 25, 20), FillRule::NonZero, Matrix::identity());
        clips.clip_path(rect_path(5.5f, 10, 30, 30), FillRule::NonZero, Matrix::identity());
    };
    ClipMaskAccount reference_account;
    ClipStack reference(reference_account, w, h, nullptr);
    outer_clip(reference);
    const std::vector<uint8_t> want = reference.mask()->coverage;

    enum class Inner { Nothing, Rectangle, Shape };
    struct Case {
        const char* name;
        int depth; // q levels above the clipped one
        Inner inner;
        bool kept; // the level below holds the mask drawn above it
    };
    for (const Case c :
         {Case{"one q", 1, Inner::Nothing, true}, Case{"two q", 2, Inner::Nothing, true},
          Case{"narrowed by a rectangle", 1, Inner::Rectangle, false},
          // Cutting the shape draws the clip below first, on the copied level.
          Case{"narrowed by a shape", 1, Inner::Shape, true}}) {
        ClipMaskAccount account;
        ClipStack clips(account, w, h, nullptr);
        outer_clip(clips);
        for (int i = 0; i < c.depth; ++i) clips.push();
        if (c.inner == Inner::Rectangle)
            clips.clip_path(rect_path(20, 0, 40, 50), FillRule::NonZero, Matrix::identity());
        if (c.inner == Inner::Shape)
            clips.clip_path(round_path(40, 25, 12), FillRule::NonZero, Matrix::identity());
        const std::vector<uint8_t> inner = clips.mask()->coverage;
        EXPECT_EQ(inner == want, c.inner == Inner::Nothing) << c.name;
        for (int i = 0; i < c.depth; ++i) clips.pop();
        // The shape's mask, and the mask drawn above when the level below kept it.
        EXPECT_EQ(account.bytes, mask_bytes * (c.kept ? 2 : 1)) << c.name;
        EXPECT_EQ(clips.mask()->coverage, want) << c.name;
    }
}

} // namespace
} // namespace pdf_kiln::rendering
