// The colour operators of the renderer: each records, for its side, the space name, the
// components, a stored RGB that is the default paint colour, the process CMYK the colour stands
// for and its spot-ink tints. At painting time the colour is resolved again through the colour
// model, and the resolved colour paints when it differs from the stored one.
#include <algorithm>
#include <cmath>

#include "log.hpp"
#include "rendering/operator_run.hpp"
#include "rendering/resolution/context.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::GraphicsState;
using content::Operator;
using K = content::OperatorKind;

std::string rgb_text(const std::array<float, 3>& v) {
    return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]);
}

std::string list_text(std::span<const float> v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", v[i]);
    return out + "]";
}

// References to the colour fields of one side of a graphics state, so the setters below serve fill
// and stroke alike. Assigning through them changes the state itself, and a `Side` must not outlive
// the state it was taken from.
struct Side {
    std::string& space;
    content::InlineFloats<8>& components;
    std::array<float, 3>& rgb;
    std::optional<std::array<float, 4>>& cmyk;
    std::vector<content::SpotTint>& spots;
};

Side side_of(GraphicsState& s, bool fill) {
    if (fill)
        return {s.fill_color_space, s.fill_components, s.fill_rgb, s.fill_cmyk, s.fill_spot_tints};
    return {s.stroke_color_space, s.stroke_components, s.stroke_rgb, s.stroke_cmyk,
            s.stroke_spot_tints};
}

void set_device(Side side, std::string_view space, std::initializer_list<float> comps,
                std::array<float, 3> rgb, std::optional<std::array<float, 4>> cmyk) {
    // All five fields are replaced together, so no process CMYK or spot tint of the previous
    // colour survives a device colour operator.
    side.space = space;
    side.components.assign(comps.begin(), comps.end());
    side.rgb = rgb;
    side.cmyk = cmyk;
    side.spots.clear();
}

void set_space(OperatorRun& run, bool fill, const std::string& name) {
    // Stays null when the renderer has no definition under this name; `initial_color_state` then
    // has just the name to go by.
    const Object* def = nullptr;
    if (auto it = run.renderer.color_spaces().find(name); it != run.renderer.color_spaces().end())
        def = &it->second;
    ColorState cs = initial_color_state(name, def, run.doc);
    Side side = side_of(run.state(), fill);
    side.space = name;
    side.components = std::move(cs.components);
    side.cmyk = cs.process_cmyk;
    side.spots = std::move(cs.spot_inks);
    // The stored RGB restarts at black whatever the initial components are. If they resolve to
    // another colour, `state_with_resolved_colors` puts that in at painting time.
    side.rgb = {0, 0, 0};
    if (fill) {
        // A pattern chosen under the previous space must not go on painting in the new one. The
        // stroke side has no such field to reset here.
        run.state().fill_pattern.reset();
        log::debug(kPageRendererTarget, "SetFillColorSpace: {}", name);
    }
}

// /N of an ICCBased array's stream, when the array names one.
std::optional<int64_t> icc_components(const PdfDocument& doc, const Array& arr, bool& is_stream) {
    // Tells the two empty results apart: false means the array leads to no stream, true with no
    // value means a stream without a usable /N, which `set_components` treats as three components.
    is_stream = false;
    if (arr.size() < 2) return std::nullopt;
    auto stream = resolve_object_owned(doc, arr[1]);
    if (!stream || !stream->is_stream()) return std::nullopt;
    is_stream = true;
    return stream->as_dict()->get_integer("N");
}

// Stores new components in the side's current space and derives the RGB, CMYK and spot tints from
// them. `n_form` is true for the `SetFillColorN` and `SetStrokeColorN` operators, which alone can
// select a pattern or take a DeviceN process colour. The space must already be set, since both the
// lookup and the branches below depend on it.
void set_components(OperatorRun& run, bool fill, const content::ColorValue& value, bool n_form) {
    GraphicsState& s = run.state();
    Side side = side_of(s, fill);
    const Object* def = nullptr;
    if (auto it = run.renderer.color_spaces().find(side.space);
        it != run.renderer.color_spaces().end())
        def = &it->second;
    const auto& c = value.components;
    // Written before the RGB is derived, because the Indexed and Lab branch calls
    // `resolve_side_color`, which reads the components back from the state.
    side.components.assign(c.begin(), c.end());
    // Cleared up front, so that a branch which finds no process colour leaves none behind from the
    // previous colour.
    side.cmyk.reset();
    // The N form also clears: without a pattern in the operand, or outside a pattern space, an
    // earlier pattern is dropped.
    if (fill && n_form)
        s.fill_pattern = is_pattern_space(side.space, def) && value.pattern ? value.pattern
                                                                             : std::nullopt;

    const std::string& name = side.space;
    const size_t n = c.size();
    // Reads the first component, so each use must first make sure that there is one.
    auto gray = [&] { side.rgb = {c[0], c[0], c[0]}; };
    // The count tests guard the indexing, and a short operand list falls through. `DeviceRGB` with
    // two components and no array definition ends in the last branch, which takes the first
    // component as gray.
    if ((name == "G" || name == "DeviceGray") && n >= 1) {
        gray();
    } else if ((name == "RGB" || name == "DeviceRGB") && n >= 3) {
        side.rgb = {c[0], c[1], c[2]};
    } else if ((name == "CMYK" || name == "DeviceCMYK") && n >= 4) {
        side.rgb = cmyk_to_rgb_naive(c[0], c[1], c[2], c[3]);
        side.cmyk = std::array<float, 4>{c[0], c[1], c[2], c[3]};
    } else if (const Array* arr = def ? def->as_array() : nullptr;
               arr && !arr->empty() && (*arr)[0].is_name("DeviceN")) {
        // Without the N form, or when the space yields no process equivalent, the stored RGB stays
        // that of the previous colour while the CMYK is already cleared. `arr` remains in scope
        // for the branches that follow.
        if (n_form)
            if (auto process = devicen_process_cmyk(*def, std::span<const float>(c), run.doc)) {
                const auto& p = *process;
                side.rgb = cmyk_to_rgb_naive(p[0], p[1], p[2], p[3]);
                side.cmyk = p;
            }
    } else if (arr && !arr->empty() && ((*arr)[0].is_name("Indexed") || (*arr)[0].is_name("Lab"))) {
        // The palette entry or the converted Lab colour is what this side stands for, in the
        // side planes as on the page.
        if (n >= 1)
            if (auto rgb = resolve_side_color(run, s, fill ? PaintSide::Fill : PaintSide::Stroke))
                side.rgb = {(*rgb)[0], (*rgb)[1], (*rgb)[2]};
    } else if (arr && !arr->empty() && (*arr)[0].is_name("Separation")) {
        // Unchanged.
    } else {
        // Reached by ICCBased arrays, by other spaces not matched above and by device names with
        // too few components. The profile's component count picks the conversion, provided enough
        // operands came with it; otherwise the first component serves as gray, and with no
        // components the RGB is left alone.
        bool is_stream = false;
        std::optional<int64_t> components;
        if (arr && !arr->empty() && (*arr)[0].is_name("ICCBased"))
            components = icc_components(run.doc, *arr, is_stream);
        if (is_stream && components == 1 && n >= 1) {
            gray();
        } else if (is_stream && components == 4 && n >= 4) {
            // Only the RGB is derived here: unlike DeviceCMYK, a four-component profile records no
            // process CMYK.
            side.rgb = cmyk_to_rgb_naive(c[0], c[1], c[2], c[3]);
        } else if (is_stream && (components == 3 || !components) && n >= 3) {
            side.rgb = {c[0], c[1], c[2]};
        } else if (n >= 1) {
            gray();
        }
    }
    // Tints come from the definition; a space without one has no inks to name, so those of the
    // previous colour must go.
    if (def)
        side.spots = spot_inks_of_color(*def, std::span<const float>(c), run.doc);
    else
        side.spots.clear();
    // Indexed by the two flags as 0 or 1, so the stroke row and the plain form have to come first.
    static constexpr const char* kNames[2][2] = {{"SetStrokeColor", "SetStrokeColorN"},
                                                 {"SetFillColor", "SetFillColorN"}};
    log::debug(kPageRendererTarget, "{}: {} {} -> {}", kNames[fill][n_form], side.space,
               list_text(std::span<const float>(c)), rgb_text(side.rgb));
}

} // namespace

// Fill and stroke variants share a case and the operator kind selects the side. The device
// operators set space and colour in one step, while the general ones use whatever space was set
// before. Other kinds are ignored.
void run_color_operator(OperatorRun& run, const Operator& op) {
    GraphicsState& s = run.state();
    switch (op.kind) {
    case K::SetFillRgb:
    case K::SetStrokeRgb: {
        const float r = op.num(0), g = op.num(1), b = op.num(2);
        set_device(side_of(s, op.kind == K::SetFillRgb), "DeviceRGB", {r, g, b}, {r, g, b},
                   std::nullopt);
        log::debug(kPageRendererTarget, "{}: [{}, {}, {}]",
                   op.kind == K::SetFillRgb ? "SetFillRgb" : "SetStrokeRgb", r, g, b);
        break;
    }
    case K::SetFillGray:
    case K::SetStrokeGray: {
        const float g = op.num(0);
        set_device(side_of(s, op.kind == K::SetFillGray), "DeviceGray", {g}, {g, g, g},
                   std::nullopt);
        log::debug(kPageRendererTarget, "{}: {}",
                   op.kind == K::SetFillGray ? "SetFillGray" : "SetStrokeGray", g);
        break;
    }
    case K::SetFillCmyk:
    case K::SetStrokeCmyk: {
        const float c = op.num(0), m = op.num(1), y = op.num(2), k = op.num(3);
        // The same conversion as in `set_components`, so both ways of setting a DeviceCMYK colour
        // store the same RGB.
        const auto rgb = cmyk_to_rgb_naive(c, m, y, k);
        set_device(side_of(s, op.kind == K::SetFillCmyk), "DeviceCMYK", {c, m, y, k}, rgb,
                   std::array<float, 4>{c, m, y, k});
        log::debug(kPageRendererTarget, "{}: [{}, {}, {}, {}] -> {}",
                   op.kind == K::SetFillCmyk ? "SetFillCmyk" : "SetStrokeCmyk", c, m, y, k,
                   rgb_text(rgb));
        break;
    }
    case K::SetFillColorSpace: set_space(run, true, op.name()); break;
    case K::SetStrokeColorSpace: set_space(run, false, op.name()); break;
    case K::SetFillColor: set_components(run, true, op.color(), false); break;
    case K::SetStrokeColor: set_components(run, false, op.color(), false); break;
    case K::SetFillColorN: set_components(run, true, op.color(), true); break;
    case K::SetStrokeColorN: set_components(run, false, op.color(), true); break;
    default: break;
    }
}

// Accepts the bare name, a resource defined as that name, and an array that starts with it, such
// as [/Pattern /DeviceRGB], where the second entry is the space for uncoloured patterns.
bool is_pattern_space(std::string_view name, const Object* definition) {
    if (name == "Pattern") return true;
    if (!definition) return false;
    if (definition->is_name("Pattern")) return true;
    const Array* arr = definition->as_array();
    return arr && !arr->empty() && (*arr)[0].is_name("Pattern");
}

std::optional<std::array<float, 4>> resolve_side_color(OperatorRun& run, const GraphicsState& state,
                                                       PaintSide side) {
    // Works from the `state` passed in, not from `run.state()`, so a caller can resolve a state
    // other than the current one. Callers read the result as RGB followed by alpha.
    const bool fill = side == PaintSide::Fill;
    const std::string& name = fill ? state.fill_color_space : state.stroke_color_space;
    const auto& comps = fill ? state.fill_components : state.stroke_components;
    const auto& spaces = run.renderer.color_spaces();
    const auto it = spaces.find(name);
    const ColorValue value = color_from_space_name(
        name, std::span<const float>(comps.data(), comps.size()),
        it == spaces.end() ? nullptr : &it->second);
    return resolve_paint_color(run.renderer, run.doc, spaces, value, state,
                               fill ? ColorSide::Fill : ColorSide::Stroke);
}

namespace {

bool differs(const std::array<float, 4>& resolved, const std::array<float, 3>& rgb, float alpha) {
    // A change in alpha alone counts too. The tolerance absorbs float rounding: 0.5 against
    // 0.5000005 is the same colour, while one step of an 8-bit channel, about 0.004, is not.
    return std::fabs(resolved[0] - rgb[0]) > 1e-6f || std::fabs(resolved[1] - rgb[1]) > 1e-6f ||
           std::fabs(resolved[2] - rgb[2]) > 1e-6f || std::fabs(resolved[3] - alpha) > 1e-6f;
}

} // namespace

std::optional<GraphicsState> state_with_resolved_colors(OperatorRun& run,
                                                        const GraphicsState& state, bool fill,
                                                        bool stroke) {
    // A side stays empty when it was not asked for, did not resolve, or resolved to what the state
    // already holds.
    std::optional<std::array<float, 4>> f, s;
    if (fill)
        if (auto c = resolve_side_color(run, state, PaintSide::Fill);
            c && differs(*c, state.fill_rgb, state.fill_alpha))
            f = c;
    if (stroke)
        if (auto c = resolve_side_color(run, state, PaintSide::Stroke);
            c && differs(*c, state.stroke_rgb, state.stroke_alpha))
            s = c;
    // Nothing to replace: the caller paints with the state it passed in, and the copy below is
    // avoided.
    if (!f && !s) return std::nullopt;
    // The changes go into a copy, so the stored default colours stay as the operators left them.
    // Components, process CMYK and spot tints are carried over as they are.
    GraphicsState out = state;
    if (f) {
        out.fill_rgb = {(*f)[0], (*f)[1], (*f)[2]};
        out.fill_alpha = (*f)[3];
    }
    if (s) {
        out.stroke_rgb = {(*s)[0], (*s)[1], (*s)[2]};
        out.stroke_alpha = (*s)[3];
    }
    return out;
}

} // namespace pdf_kiln::rendering
