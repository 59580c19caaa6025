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
#include "rendering/clip_stack.hpp"
#include "rendering/compositing.hpp"
#include "rendering/ext_gstate.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

struct OperatorRun {
    // `inherited_clip` (the target's size, or null) is the clip the run starts in, a form's
    // caller's; it is shared rather than copied and must outlive the run.
    OperatorRun(PageRenderer& r, Pixmap& t, const Matrix& b, const PdfDocument& d,
                const Object& res, const content::CoverageMask* inherited_clip = nullptr)
        : renderer(r), target(t), base(b), doc(d), resources(res),
          clips(r.clip_masks, t.width(), t.height(), inherited_clip) {}

    PageRenderer& renderer;
    Pixmap& target;
    Matrix base;
    const PdfDocument& doc;
    const Object& resources;

    content::GraphicsStateStack gs_stack;
    ClipStack clips;
    PathBuilder path;
    std::optional<content::PendingClip<Path>> pending_clip;
    // W and W*: the rule and where the path stood. The path is copied once, when the painting
    // operator ends it; copying it at every W made a path that alternates segments and W cost
    // the square of its length.
    struct ClipMark {
        FillRule rule = FillRule::NonZero;
        PathBuilder::Mark at;
    };
    std::optional<ClipMark> clip_mark;
    std::optional<Pixmap> text_clip;
    bool in_text = false;
    std::vector<uint8_t> marked_content; // one hidden flag per open section
    uint32_t hidden_depth = 0;
    std::optional<Object> ext_gstate_dict;
    std::unordered_map<std::string, ExtGStateParams> ext_gstates;
    // Set in the run of a knockout group: each painting replaces what the group painted before.
    KnockoutLayer* knockout = nullptr;

    content::GraphicsState& state() { return gs_stack.top_mut(); }
    // The clip in force as a mask of the target's size, or null; valid until the clip changes.
    const content::CoverageMask* clip() { return clips.mask(); }
    // The base transformation composed with the state's CTM (the CTM applies first).
    Matrix device_transform() const { return gs_stack.top().ctm.multiply(base); }
};

// A knockout group's layer. Every painting of the group's run is taken out of the target once
// it is done (the painted area compared with `initial`, then put back to it), so the next
// painting again meets only the group's initial contents; `result` gathers each painting's
// changed pixels, later ones replacing earlier ones. The work per painting is its own area.
struct KnockoutLayer {
    Pixmap initial;
    Pixmap result;
    // The side output's planes, when the render has one (the group then covers the page).
    std::vector<uint8_t> initial_process, result_process;
    std::vector<uint8_t> initial_inks, result_inks;
};

// Moves what the last painting changed within `area` from the run's target into its knockout
// layer and puts the area back to the group's initial contents.
void knockout_take(OperatorRun& run, const PixelRect& area);

// What the paint sequence copied of the target before an operation painted, so that the
// compositing steps after it can work on the difference.
struct PaintSnapshots {
    // The pixels the operation may touch. Every snapshot and the coverage mask hold this area
    // only (the soft-mask ink snapshot: each ink plane's pixels of it).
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
// The target's pixels within `area` (nothing for an empty area, where nothing is painted).
std::optional<Pixmap> copy_area(const Pixmap& target, const PixelRect& area);
// Each of the side output's ink planes within `area`, one after another.
std::vector<uint8_t> copy_ink_area(const Sidecar& side, const PixelRect& area);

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
// Do of a form XObject, inside the soft-mask step of the paint sequence.
Status run_form_xobject(OperatorRun& run, const std::string& name, const Object& form,
                        std::optional<ObjectRef> ref);
// Do of a form XObject: the form drawn with the caller's state and clip.
Status run_form_do(OperatorRun& run, const std::string& name, const Object& form,
                   std::optional<ObjectRef> ref);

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
