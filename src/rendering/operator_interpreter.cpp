// The operator interpreter: one run over a parsed content stream, its dispatch to the operator
// groups, the rules that suppress painting inside hidden content, and the paint sequence that
// wraps every painting operation.
#include <algorithm>

#include "extractors/optional_content.hpp"
#include "log.hpp"
#include "rendering/image_operators.hpp"
#include "rendering/operator_run.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::Operator;
using K = content::OperatorKind;

bool is_color_operator(K k) {
    switch (k) {
    case K::SetFillRgb:
    case K::SetStrokeRgb:
    case K::SetFillGray:
    case K::SetStrokeGray:
    case K::SetFillCmyk:
    case K::SetStrokeCmyk:
    case K::SetFillColorSpace:
    case K::SetStrokeColorSpace:
    case K::SetFillColor:
    case K::SetStrokeColor:
    case K::SetFillColorN:
    case K::SetStrokeColorN: return true;
    default: return false;
    }
}

bool is_text_operator(K k) {
    switch (k) {
    case K::BeginText:
    case K::EndText:
    case K::MoveTextPosition:
    case K::MoveTextSetLeading:
    case K::SetTextMatrix:
    case K::NextLine:
    case K::SetCharSpacing:
    case K::SetWordSpacing:
    case K::SetHorizontalScaling:
    case K::SetLeading:
    case K::SetFont:
    case K::SetTextRenderMode:
    case K::SetTextRise:
    case K::ShowText:
    case K::ShowTextArray:
    case K::NextLineShowText:
    case K::NextLineShowSpacedText: return true;
    default: return false;
    }
}

// Takes the whole operator rather than its kind because one path operator, s, is only recognisable
// by its text. Other operators of kind Other give false here and end in the default branch of
// run_operator.
bool is_path_operator(const Operator& op) {
    switch (op.kind) {
    case K::MoveTo:
    case K::LineTo:
    case K::CurveTo:
    case K::CurveToV:
    case K::CurveToY:
    case K::ClosePath:
    case K::Rectangle:
    case K::Stroke:
    case K::Fill:
    case K::FillEvenOdd:
    case K::CloseFillStroke:
    case K::FillStroke:
    case K::FillStrokeEvenOdd:
    case K::CloseFillStrokeEvenOdd:
    case K::EndPath:
    case K::ClipNonZero:
    case K::ClipEvenOdd: return true;
    // The general parser hands the close-and-stroke operator on under its own text.
    case K::Other: return op.is_other("s");
    default: return false;
    }
}

bool is_graphics_state_operator(K k) {
    switch (k) {
    case K::SaveState:
    case K::RestoreState:
    case K::ConcatMatrix:
    case K::SetLineWidth:
    case K::SetLineCap:
    case K::SetLineJoin:
    case K::SetMiterLimit:
    case K::SetDash:
    case K::SetRenderingIntent:
    case K::SetFlatness:
    case K::SetExtGState: return true;
    default: return false;
    }
}

// Looks up the ExtGState table in the resources and follows a reference when the entry is one. A
// missing entry, a failed load or a value that is not a dictionary all give nothing instead of an
// error, so the run still goes ahead. The result is a copy of its own, not a pointer into the
// resources.
std::optional<Object> read_ext_gstate_dict(const PdfDocument& doc, const Object& resources) {
    const Dictionary* res = resources.as_dict();
    if (!res) return std::nullopt;
    const Object* v = res->get("ExtGState");
    if (!v) return std::nullopt;
    Object value = *v;
    if (auto r = v->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        value = std::move(*loaded);
    }
    if (!value.as_dict()) return std::nullopt;
    return value;
}

// Routes one operator to its group. Only the path, text and XObject groups return a status;
// graphics state and colour operators report success whatever they did, so they cannot end the
// run.
Status run_operator(OperatorRun& run, const Operator& op) {
    // Stroke colour operators are dropped along with the fill ones, so the forced colour that
    // execute_operators puts in the first state is not replaced by the stream's own colours.
    if (run.renderer.forced_fill_color && is_color_operator(op.kind)) return {};
    if (is_graphics_state_operator(op.kind)) {
        run_graphics_state_operator(run, op);
        return {};
    }
    if (is_path_operator(op)) return run_path_operator(run, op);
    if (is_color_operator(op.kind)) {
        run_color_operator(run, op);
        return {};
    }
    if (is_text_operator(op.kind)) return run_text_operator(run, op);
    switch (op.kind) {
    case K::PaintXObject:
    case K::PaintShading:
    case K::InlineImage:
    case K::BeginMarkedContent:
    case K::BeginMarkedContentWithProperties:
    case K::EndMarkedContent: return run_xobject_operator(run, op);
    default: return {}; // i, d0, d1, BX, EX, MP, DP and unknown operators
    }
}

} // namespace

// Builds one OperatorRun, prepares its first graphics state and feeds it the operators in order.
// The operators share that run, so state, clips and marked content nesting carry over from one to
// the next. Painting goes straight into the target, so after a failure whatever was already
// painted stays there.
Status PageRenderer::execute_operators(Pixmap& target, const Matrix& base,
                                       const std::vector<Operator>& operators,
                                       const PdfDocument& doc, const Object& resources,
                                       RunStart start) {
    // A starting clip is only used when it has exactly the target's size. For a 200 by 100 target,
    // a mask of 200 by 101 is dropped and the run starts with a null clip.
    const bool clip_fits =
        start.clip && start.clip->width == target.width() && start.clip->height == target.height();
    OperatorRun run{*this, target, base, doc, resources, clip_fits ? start.clip : nullptr};
    content::GraphicsState& first = run.state();
    if (start.state) {
        // The caller's CTM is already in `base`; a soft mask of the caller applies to the
        // whole drawing once it is done, not to each painting inside it.
        first = *start.state;
        first.ctm = Matrix::identity();
        first.soft_mask.reset();
    } else {
        // Without a caller's state the run starts with black for both fill and stroke, in
        // DeviceGray.
        first.fill_color_space = "DeviceGray";
        first.stroke_color_space = "DeviceGray";
        first.fill_rgb = {0, 0, 0};
        first.stroke_rgb = {0, 0, 0};
    }
    run.knockout = start.knockout;
    // Comes after both branches above, so the forced colour also replaces a fill colour inherited
    // from the caller. Colour space, RGB value and components are set together to keep the three
    // in agreement.
    if (forced_fill_color) {
        first.fill_color_space = "DeviceRGB";
        first.fill_rgb = *forced_fill_color;
        first.fill_components.assign(forced_fill_color->begin(), forced_fill_color->end());
    }
    // Read once for the whole run, before the first operator, so the table need not be resolved
    // again for each use.
    run.ext_gstate_dict = read_ext_gstate_dict(doc, resources);
    for (const Operator& op : operators)
        if (auto ok = run_operator(run, op); !ok) return ok;
    return {};
}

namespace {

// False without a sidecar. Otherwise one ink known to the sidecar is enough; the remaining tints
// may name inks it does not hold.
bool names_a_sidecar_ink(const PageRenderer& r, const std::vector<SpotInkTint>& spots) {
    return r.sidecar && std::any_of(spots.begin(), spots.end(), [&](const SpotInkTint& t) {
               return r.sidecar->ink_index(t.ink).has_value();
           });
}

PixelRect paint_area(const OperatorRun& run, std::optional<PixelRect> area) {
    const PixelRect whole = whole_target(run);
    if (!area) return whole;
    // Clamped to the target, so a careless caller can never reach outside it.
    PixelRect a = *area;
    // The far edges are clamped first, then the near edges against the clamped far ones, which
    // keeps x0 <= x1 and y0 <= y1. On a target 100 wide, x from 120 to 150 becomes 100 to 100, an
    // empty area, rather than one with its edges reversed.
    a.x1 = std::min(a.x1, whole.x1);
    a.y1 = std::min(a.y1, whole.y1);
    a.x0 = std::min(a.x0, a.x1);
    a.y0 = std::min(a.y0, a.y1);
    return a;
}

// Steps 1 to 3, shared by both forms of the sequence.
void common_snapshots(OperatorRun& run, const content::GraphicsState& state, PaintSide side,
                      PaintSnapshots& snaps) {
    const bool fill = side == PaintSide::Fill;
    // These copies must be made before anything is painted: finish_paint hands them to
    // apply_soft_mask as the pixels and ink planes from before the painting.
    if (state.soft_mask) {
        snaps.soft_mask = copy_area(run.target, snaps.area);
        if (run.renderer.sidecar)
            snaps.soft_mask_inks = copy_ink_area(*run.renderer.sidecar, snaps.area);
    }
    if (overprint_cmyk(state, side)) snaps.overprint = copy_area(run.target, snaps.area);
    const float alpha = fill ? state.fill_alpha : state.stroke_alpha;
    const bool overprint = fill ? state.fill_overprint : state.stroke_overprint;
    // An opaque, Normal, unmasked paint is not transparent. A CMYK fill at alpha 0.5 without
    // overprint is, and gets the output_intent copy if there is an output profile; the same fill
    // at alpha 1 gets none.
    const bool transparent = alpha < 1 || state.blend_mode != "Normal" || state.soft_mask;
    if ((fill ? state.fill_cmyk : state.stroke_cmyk) && !overprint && transparent &&
        run.renderer.output_profile)
        snaps.output_intent = copy_area(run.target, snaps.area);
}

} // namespace

PixelRect whole_target(const OperatorRun& run) {
    return {0, 0, run.target.width(), run.target.height()};
}

// The copy has its origin at the area's corner: target pixel (x, y) lands at (x - x0, y - y0). The
// area must already lie inside the target, as paint_area ensures, because the row copies do no
// bounds check. Gives nothing when the pixmap cannot be created.
std::optional<Pixmap> copy_area(const Pixmap& target, const PixelRect& area) {
    if (area == PixelRect{0, 0, target.width(), target.height()}) return target;
    auto out = Pixmap::create(area.width(), area.height());
    if (!out) return std::nullopt;
    // Four bytes per pixel. An area from x 10 to 30 copies 80 bytes from each row, starting at
    // byte 40.
    const size_t bytes = size_t(area.width()) * 4;
    for (uint32_t y = area.y0; y < area.y1; ++y)
        std::copy_n(target.row(y) + size_t(area.x0) * 4, bytes, out->row(y - area.y0));
    return out;
}

// The planes lie one after another, each of pixels() bytes. The result keeps that order but packs
// only the area's rows: all of them for the first plane, then all for the second, and so on.
std::vector<uint8_t> copy_ink_area(const Sidecar& side, const PixelRect& area) {
    const size_t pixels = side.pixels();
    if (area == PixelRect{0, 0, side.width, side.height}) return side.ink_planes;
    std::vector<uint8_t> out;
    // The area is measured on the target, so it is checked against the sidecar's own size; one
    // that does not fit gives an empty vector. The zero test also protects the division below.
    if (area.x1 > side.width || area.y1 > side.height || pixels == 0) return out;
    const size_t planes = side.ink_planes.size() / pixels;
    out.reserve(planes * area.width() * area.height());
    for (size_t p = 0; p < planes; ++p)
        for (uint32_t y = area.y0; y < area.y1; ++y) {
            // With a sidecar of 100 by 50, plane 1, row 3 and x0 10 start at 1 * 5000 + 3 * 100 +
            // 10 = 5310.
            const auto row = side.ink_planes.begin() +
                             ptrdiff_t(p * pixels + size_t(y) * side.width + area.x0);
            out.insert(out.end(), row, row + area.width());
        }
    return out;
}

// Call this before painting and finish_paint afterwards, with the same state and side. The
// coverage function may be empty, and it is called only when a spot tint names an ink of the
// sidecar, since producing coverage can mean painting a second time, as it does for shadings.
PaintSnapshots begin_paint(OperatorRun& run, const content::GraphicsState& state, PaintSide side,
                           const CoverageFn& coverage, std::optional<PixelRect> area) {
    PaintSnapshots snaps;
    snaps.area = paint_area(run, area);
    common_snapshots(run, state, side, snaps);
    const auto& spots = side == PaintSide::Fill ? state.fill_spot_tints : state.stroke_spot_tints;
    if (names_a_sidecar_ink(run.renderer, spots)) {
        snaps.spot = copy_area(run.target, snaps.area);
        if (coverage) snaps.coverage = coverage();
    }
    return snaps;
}

// The path form of begin_paint. Here any sidecar is reason enough to ask for coverage, because
// paints without a spot ink are tracked as well.
PaintSnapshots begin_path_paint(OperatorRun& run, const content::GraphicsState& state,
                                PaintSide side, const CoverageFn& coverage,
                                std::optional<PixelRect> area) {
    PaintSnapshots snaps;
    snaps.path_variant = true;
    snaps.area = paint_area(run, area);
    common_snapshots(run, state, side, snaps);
    if (run.renderer.sidecar) {
        if (coverage) snaps.coverage = coverage();
        // Exactly one of the two tracking flags is set: process when this side has a CMYK colour,
        // RGB otherwise. The conditional picks the field that is assigned to.
        const bool process =
            (side == PaintSide::Fill ? state.fill_cmyk : state.stroke_cmyk).has_value();
        (process ? snaps.track_process : snaps.track_rgb) = true;
        // Without coverage the painted pixels have to be found by comparing before and after, so
        // the target is copied now. When coverage exists this copy is saved.
        if (!snaps.coverage)
            (process ? snaps.process_color : snaps.rgb_color) = copy_area(run.target, snaps.area);
    }
    return snaps;
}

// Runs the steps for which begin_paint or begin_path_paint left a snapshot or flag. The colour
// corrections come before the ink work, and the soft mask comes after both, so that it acts on
// their results too. The knockout step sees the finished area.
Status finish_paint(OperatorRun& run, PaintSnapshots& snaps, const content::GraphicsState& state,
                    PaintSide side) {
    PageRenderer& r = run.renderer;
    std::optional<CoverageBytes> mask;
    if (snaps.coverage) mask = CoverageBytes(*snaps.coverage);
    const PixelRect& area = snaps.area;
    if (snaps.path_variant) {
        if (snaps.output_intent)
            recomposite_cmyk_paint_masked(r, run.target, *snaps.output_intent, area, mask, state,
                                          side);
        if (snaps.overprint)
            composite_overprint_masked(r, run.target, *snaps.overprint, area, mask, state, side);
        // With a mask no snapshot is needed.
        if (snaps.track_process)
            track_opaque_cmyk_paint(r, run.target,
                                    snaps.process_color ? &*snaps.process_color : nullptr, area,
                                    mask, state, side);
        if (snaps.track_rgb)
            track_rgb_paint(r, run.doc, run.target, snaps.rgb_color ? &*snaps.rgb_color : nullptr,
                            area, mask, state, side);
        composite_spot_inks(r, run.target, nullptr, area, mask, state, side);
    } else {
        if (snaps.output_intent)
            recomposite_cmyk_paint(r, run.target, *snaps.output_intent, area, state, side);
        if (snaps.overprint)
            composite_overprint(r, run.target, *snaps.overprint, area, state, side);
        if (snaps.spot) composite_spot_inks(r, run.target, &*snaps.spot, area, mask, state, side);
    }
    Status masked = {};
    if (snaps.soft_mask)
        masked = r.apply_soft_mask(run.target, *snaps.soft_mask,
                                   snaps.soft_mask_inks ? &*snaps.soft_mask_inks : nullptr,
                                   dynamic_cast<const SoftMaskParams*>(state.soft_mask.get()),
                                   run.doc, run.resources, run.base, area);
    // The copies from before the painting are no longer needed, so their memory is released before
    // the knockout step. That step also runs when the soft mask failed; the failure is returned
    // after it.
    snaps.soft_mask.reset();
    snaps.soft_mask_inks.reset();
    if (run.knockout) knockout_take(run, area);
    return masked;
}

namespace {

// The spot inks a shading paints, read from its colour space at the tints of its function's C0
// (a shading carries no single colour; its start colour stands for it on the ink planes).
// Nothing when the shading, its colour space or its function cannot be read.
std::vector<SpotInkTint> shading_spot_inks(const OperatorRun& run, const std::string& name) {
    // Each lookup below may find nothing, and each such case returns an empty list, which leaves
    // the caller's spot tints as they were.
    const Dictionary* res = run.resources.as_dict();
    const Object* table_entry = res ? res->get("Shading") : nullptr;
    if (!table_entry) return {};
    const Object table = load_or_keep(run.doc, *table_entry);
    const Dictionary* shadings = table.as_dict();
    const Object* entry = shadings ? shadings->get(name) : nullptr;
    if (!entry) return {};
    const Object shading = load_or_keep(run.doc, *entry);
    const Dictionary* sd = shading.as_dict();
    const Object* cs_entry = sd ? sd->get("ColorSpace") : nullptr;
    if (!cs_entry) return {};
    Object space = load_or_keep(run.doc, *cs_entry);
    // A name not listed in the resources is kept as it is and passed on as the colour space.
    if (const std::string* cs_name = space.as_name()) {
        // A named space is the page's resource of that name, when there is one.
        if (const Object* spaces_entry = res->get("ColorSpace")) {
            auto spaces = resolve_object_owned(run.doc, *spaces_entry);
            if (!spaces) return {};
            if (const Dictionary* sp = spaces->as_dict())
                if (const Object* def = sp->get(*cs_name)) {
                    auto resolved = resolve_object_owned(run.doc, *def);
                    if (!resolved) return {};
                    // cs_name points into space, so it must not be used after this assignment.
                    space = std::move(*resolved);
                }
        }
    }
    // Stays empty when there is no readable C0 array; the colour space is still asked for its inks
    // then. An entry that yields no number counts as 0, which keeps the later tints at their
    // positions.
    std::vector<float> tints;
    if (const Object* f = sd->get("Function"))
        if (auto function = resolve_object_owned(run.doc, *f))
            if (const Dictionary* fd = function->as_dict())
                if (const Array* c0 = fd->get_array("C0"))
                    for (const Object& v : *c0) tints.push_back(float(v.as_number().value_or(0.0)));
    return spot_inks_of_color(space, tints, run.doc);
}

// sh: the shading painted over the clip, inside the paint sequence of the fill side.
Status run_shading_operator(OperatorRun& run, const Operator& op) {
    if (run.hidden_depth > 0) return {};
    // A copy, because the spot tints may be replaced below. Changing the run's own state would
    // leak the shading's inks into later fills.
    content::GraphicsState state = run.state();
    // The shading is only searched for inks when there is a sidecar to receive them and the
    // current fill does not already name one of its inks.
    if (run.renderer.sidecar && !names_a_sidecar_ink(run.renderer, state.fill_spot_tints))
        if (auto inks = shading_spot_inks(run, op.name()); !inks.empty())
            state.fill_spot_tints = std::move(inks);
    const Matrix device = run.device_transform();
    const CoverageMask* clip = run.clip();
    const std::optional<PixelRect> box = run.clips.bounds();
    const PixelRect* area = box ? &*box : nullptr;
    const std::string& name = op.name();
    auto coverage = [&]() -> std::optional<std::vector<uint8_t>> {
        // Coverage is found by painting the same shading again on a scratch pixmap of the target's
        // size, with the same transform, clip and area, and keeping only its alpha. The status of
        // that extra paint is ignored; the real paint below reports its own.
        auto scratch = Pixmap::create(run.target.width(), run.target.height());
        if (!scratch) return std::nullopt;
        (void)run.renderer.paint_shading(*scratch, name, device, state, run.resources, run.doc,
                                         clip, area);
        std::vector<uint8_t> alpha(size_t(scratch->width()) * scratch->height());
        const auto px = scratch->data();
        // Alpha is the fourth byte of each pixel, so pixel 2 is read from byte 11.
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = px[i * 4 + 3];
        return alpha;
    };
    // The snapshots must exist before paint_shading touches the target. If that paint fails,
    // finish_paint is not run and the error ends the run.
    PaintSnapshots snaps = begin_paint(run, state, PaintSide::Fill, coverage);
    if (auto ok = run.renderer.paint_shading(run.target, name, device, state, run.resources,
                                             run.doc, clip, area);
        !ok)
        return ok;
    return finish_paint(run, snaps, state, PaintSide::Fill);
}

// The XObject of that name in the run's resources, with its reference when it was stored as one.
// A name that is missing, or an entry that cannot be loaded, gives nothing: a damaged XObject
// costs that XObject, not the page.
std::optional<Object> find_xobject(OperatorRun& run, const std::string& name,
                                   std::optional<ObjectRef>& ref) {
    const Dictionary* res = run.resources.as_dict();
    const Object* entry = res ? res->get("XObject") : nullptr;
    if (!entry) return std::nullopt;
    // Held in a local because dict and value point into it and are used until the XObject itself
    // has been resolved.
    auto map = resolve_object_owned(run.doc, *entry);
    const Dictionary* dict = map ? map->as_dict() : nullptr;
    const Object* value = dict ? dict->get(name) : nullptr;
    if (!value) return std::nullopt;
    // Taken from the stored entry, since the resolved object no longer tells which reference led
    // to it. It is passed on to the image and form painters.
    ref = value->as_reference();
    auto xobject = resolve_object_owned(run.doc, *value);
    if (!xobject) {
        log::warn(kPageRendererTarget, "Skipping XObject '{}': it cannot be loaded", name);
        return std::nullopt;
    }
    log::debug(kPageRendererTarget, "Resolved XObject '{}' type: {}", name,
               xobject->is_stream() ? "stream" : "not a stream");
    return xobject;
}

// Do: the named XObject handed to the painter of its /Subtype.
Status run_do_operator(OperatorRun& run, const Operator& op) {
    if (run.hidden_depth > 0) return {};
    const std::string& name = op.name();
    log::debug(kPageRendererTarget, "Do: rendering XObject '{}'", name);
    std::optional<ObjectRef> ref;
    const std::optional<Object> xobject = find_xobject(run, name, ref);
    // A missing or damaged XObject counts as success, so the operators after it still run.
    if (!xobject || !xobject->is_stream()) return {};
    // The dictionary is used without a null test, relying on the stream check just above.
    const std::string* subtype = xobject->as_dict()->get_name("Subtype");
    if (!subtype) return {};
    if (*subtype == "Image") return run_image_xobject(run, name, *xobject, ref);
    if (*subtype == "Form") return run_form_xobject(run, name, *xobject, ref);
    return {};
}

} // namespace

// Besides dispatching the painting operators, this keeps the marked content stack. Each opening
// pushes one entry, 1 if it hides its content and 0 if not, and hidden_depth is the number of 1
// entries. Hidden BDC, BMC, EMC, EMC gives stacks [1], [1, 0], [1], [] and depths 1, 1, 1, 0, so
// content stays hidden until its own closing operator.
Status run_xobject_operator(OperatorRun& run, const Operator& op) {
    switch (op.kind) {
    case K::PaintShading: return run_shading_operator(run, op);
    case K::PaintXObject: return run_do_operator(run, op);
    case K::InlineImage: return run_inline_image(run, op);
    // Pushed although it hides nothing, so that its EMC does not close an outer hidden section.
    case K::BeginMarkedContent: run.marked_content.push_back(0); break;
    case K::BeginMarkedContentWithProperties: {
        // Content counts as visible unless proven hidden: another tag, a different payload or
        // properties that cannot be resolved all leave 0.
        uint8_t hidden = 0;
        const auto* mc = std::get_if<content::MarkedContentValue>(&op.payload);
        if (mc && mc->tag == "OC") {
            static const extractors::HiddenNames kNone;
            // Stands in as an empty set when the renderer has no list of hidden groups. It is
            // static so that the reference stays valid.
            const auto& names = run.renderer.hidden_ocgs() ? *run.renderer.hidden_ocgs() : kNone;
            if (auto props = extractors::resolve_marked_content_properties(
                    *mc->properties, &run.resources, &run.doc))
                hidden = extractors::is_marked_content_hidden(*props, &run.doc, names) ? 1 : 0;
        }
        run.marked_content.push_back(hidden);
        run.hidden_depth += hidden;
        break;
    }
    case K::EndMarkedContent:
        // An EMC without an opening is ignored, so a badly nested stream can neither pop an empty
        // stack nor push the depth below zero.
        if (!run.marked_content.empty()) {
            if (run.marked_content.back() && run.hidden_depth > 0) --run.hidden_depth;
            run.marked_content.pop_back();
        }
        break;
    default: break;
    }
    return {};
}

} // namespace pdf_kiln::rendering
