// The working state of one interpreter run and the operator groups that work on it. Internal to
// the renderer: nothing outside src/rendering includes this header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/graphics_state.hpp"
#include "content/operator.hpp"
#include "rendering/compositing.hpp"
#include "rendering/ext_gstate.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

struct OperatorRun {
    OperatorRun(PageRenderer& r, Pixmap& t, const Matrix& b, const PdfDocument& d,
                const Object& res)
        : renderer(r), target(t), base(b), doc(d), resources(res) {}

    PageRenderer& renderer;
    Pixmap& target;
    Matrix base;
    const PdfDocument& doc;
    const Object& resources;

    content::GraphicsStateStack gs_stack;
    content::ClipMaskStack clip_stack{std::nullopt};
    PathBuilder path;
    std::optional<content::PendingClip<Path>> pending_clip;
    std::optional<Pixmap> text_clip;
    bool in_text = false;
    std::vector<uint8_t> marked_content; // one hidden flag per open section
    uint32_t hidden_depth = 0;
    std::optional<Object> ext_gstate_dict;
    std::unordered_map<std::string, ExtGStateParams> ext_gstates;

    content::GraphicsState& state() { return gs_stack.top_mut(); }
    const content::CoverageMask* clip() const {
        return clip_stack.empty() || !clip_stack.back() ? nullptr : &*clip_stack.back();
    }
    // The base transformation composed with the state's CTM (the CTM applies first).
    Matrix device_transform() const { return gs_stack.top().ctm.multiply(base); }
};

// What the paint sequence copied of the target before an operation painted, so that the
// compositing steps after it can work on the difference.
struct PaintSnapshots {
    // The pixels the operation may touch. The overprint, output-intent, spot and process-plane
    // snapshots and the coverage mask hold this area only; the soft-mask snapshot the whole
    // target.
    PixelRect area;
    std::optional<Pixmap> soft_mask;
    std::optional<std::vector<uint8_t>> soft_mask_inks; // the side output's ink planes
    std::optional<Pixmap> overprint;
    std::optional<Pixmap> output_intent;
    std::optional<Pixmap> spot;
    // Single path paints (f, S, s) feed the process plane through these instead of `spot`.
    bool path_variant = false;
    bool track_process = false;
    bool track_rgb = false;
    // Kept only when no coverage mask could be made: with a mask the plane updates need none.
    std::optional<Pixmap> process_color;
    std::optional<Pixmap> rgb_color;
    std::optional<std::vector<uint8_t>> coverage;
};

// The coverage of the operation about to paint, one byte per pixel of the paint area (see
// `PaintSnapshots`), or nothing when it cannot be made.
using CoverageFn = std::function<std::optional<std::vector<uint8_t>>()>;

// The whole target: the area of operations whose extent is not worked out beforehand.
PixelRect whole_target(const OperatorRun& run);

// Steps 1 to 4 of the paint sequence: the snapshots that the state and the renderer ask for.
// `coverage` is asked only when the spot snapshot is taken. `area` must hold every pixel the
// operation can change; without one the whole target is kept.
PaintSnapshots begin_paint(OperatorRun& run, const content::GraphicsState& state, PaintSide side,
                           const CoverageFn& coverage = {},
                           std::optional<PixelRect> area = std::nullopt);
// The variant of single path paints: with a side output, the coverage mask is always made and
// the target kept for the process plane.
PaintSnapshots begin_path_paint(OperatorRun& run, const content::GraphicsState& state,
                                PaintSide side, const CoverageFn& coverage,
                                std::optional<PixelRect> area = std::nullopt);
// Steps 6 to 9: the compositing steps for the snapshots that were taken.
Status finish_paint(OperatorRun& run, PaintSnapshots& snapshots,
                    const content::GraphicsState& state, PaintSide side);

// Whether a colour-space name (with its resource definition, when it has one) is a Pattern
// space: the name itself, a resource naming /Pattern, or an array [/Pattern base].
bool is_pattern_space(std::string_view name, const Object* definition);
// Whether the state fills with a pattern: a pattern name set in a Pattern fill space.
bool uses_fill_pattern(const OperatorRun& run, const content::GraphicsState& state);

// The operator groups. Each returns an error only where it ends the run.
Status run_path_operator(OperatorRun& run, const content::Operator& op);
void run_graphics_state_operator(OperatorRun& run, const content::Operator& op);
void run_color_operator(OperatorRun& run, const content::Operator& op);
Status run_text_operator(OperatorRun& run, const content::Operator& op);
Status run_xobject_operator(OperatorRun& run, const content::Operator& op);

// The colour of a painting side resolved again at painting time: straight RGBA, or nothing when
// the stored colour stands.
std::optional<std::array<float, 4>>
resolve_side_color(OperatorRun& run, const content::GraphicsState& state, PaintSide side);
// A copy of the state with the resolved colours of the painted sides, or nothing when no side
// changed.
std::optional<content::GraphicsState>
state_with_resolved_colors(OperatorRun& run, const content::GraphicsState& state, bool fill,
                           bool stroke);

} // namespace pdf_kiln::rendering
