// The operator interpreter: one run over a parsed content stream, its dispatch to the operator
// groups, the rules that suppress painting inside hidden content, and the paint sequence that
// wraps every painting operation.
#include "log.hpp"
#include "rendering/operator_run.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::Operator;
using K = content::OperatorKind;

// Soft masks are drawn once the soft-mask painter exists; until then a masked operation paints
// unmasked and its snapshot would only cost a copy of the page.
constexpr bool kSoftMasksDrawn = false;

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

Status run_operator(OperatorRun& run, const Operator& op) {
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

Status PageRenderer::execute_operators(Pixmap& target, const Matrix& base,
                                       const std::vector<Operator>& operators,
                                       const PdfDocument& doc, const Object& resources) {
    OperatorRun run{*this, target, base, doc, resources};
    content::GraphicsState& first = run.state();
    first.fill_color_space = "DeviceGray";
    first.stroke_color_space = "DeviceGray";
    first.fill_rgb = {0, 0, 0};
    first.stroke_rgb = {0, 0, 0};
    if (forced_fill_color) {
        first.fill_color_space = "DeviceRGB";
        first.fill_rgb = *forced_fill_color;
        first.fill_components.assign(forced_fill_color->begin(), forced_fill_color->end());
    }
    run.ext_gstate_dict = read_ext_gstate_dict(doc, resources);
    for (const Operator& op : operators)
        if (auto ok = run_operator(run, op); !ok) return ok;
    return {};
}

PaintSnapshots begin_paint(OperatorRun& run, const content::GraphicsState& state, PaintSide) {
    PaintSnapshots snaps;
    if (kSoftMasksDrawn && state.soft_mask) snaps.soft_mask = run.target;
    // Overprint, output-intent and spot-ink snapshots join here with the colour model: none of
    // their conditions can hold while states carry no overprint colour, the renderer makes no
    // side output and no output-intent profile is read.
    return snaps;
}

Status finish_paint(OperatorRun&, PaintSnapshots& snaps, const content::GraphicsState&, PaintSide) {
    // The soft mask of the state is applied to the difference between the snapshot and the
    // painted target here once soft masks are drawn.
    snaps.soft_mask.reset();
    return {};
}

Status run_xobject_operator(OperatorRun& run, const Operator& op) {
    switch (op.kind) {
    case K::BeginMarkedContent:
    case K::BeginMarkedContentWithProperties:
        // Optional content is not evaluated yet: every section is visible.
        run.marked_content.push_back(0);
        break;
    case K::EndMarkedContent:
        if (!run.marked_content.empty()) {
            if (run.marked_content.back() && run.hidden_depth > 0) --run.hidden_depth;
            run.marked_content.pop_back();
        }
        break;
    default:
        // XObjects, shadings and inline images are not drawn yet.
        break;
    }
    return {};
}

} // namespace pdf_kiln::rendering
