// The colour operators of the renderer in device terms: each records the side's space name, its
// components and a stored RGB that is the paint colour. Resolution through colour spaces and
// profiles at painting time, spot inks and DeviceN process colorants come with the colour model;
// until then the stored colour is what paints.
#include <algorithm>

#include "log.hpp"
#include "rendering/operator_run.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::GraphicsState;
using content::Operator;
using K = content::OperatorKind;

std::array<float, 3> cmyk_to_rgb_naive(float c, float m, float y, float k) {
    auto one = [&](float v) { return std::clamp(1.0f - std::min(1.0f, v + k), 0.0f, 1.0f); };
    return {one(c), one(m), one(y)};
}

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
    side.space = space;
    side.components.assign(comps.begin(), comps.end());
    side.rgb = rgb;
    side.cmyk = cmyk;
    side.spots.clear();
}

void set_space(OperatorRun& run, bool fill, const std::string& name) {
    Side side = side_of(run.state(), fill);
    side.space = name;
    side.rgb = {0, 0, 0};
    side.cmyk.reset();
    side.spots.clear();
    if (name == "DeviceGray" || name == "G" || name == "CalGray") {
        side.components = {0.0f};
    } else if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") {
        side.components = {0.0f, 0.0f, 0.0f};
    } else if (name == "DeviceCMYK" || name == "CMYK") {
        side.components = {0.0f, 0.0f, 0.0f, 1.0f};
        side.cmyk = std::array<float, 4>{0, 0, 0, 1};
    } else {
        side.components.clear();
    }
    if (fill) run.state().fill_pattern.reset();
}

// /N of an ICCBased array's stream, when the array names one.
std::optional<int64_t> icc_components(const PdfDocument& doc, const Array& arr, bool& is_stream) {
    is_stream = false;
    if (arr.size() < 2) return std::nullopt;
    Object stream = arr[1];
    if (auto r = arr[1].as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        stream = std::move(*loaded);
    }
    if (!stream.is_stream()) return std::nullopt;
    is_stream = true;
    return stream.as_dict()->get_integer("N");
}

void set_components(OperatorRun& run, bool fill, const content::ColorValue& value, bool n_form) {
    GraphicsState& s = run.state();
    Side side = side_of(s, fill);
    const Object* def = nullptr;
    if (auto it = run.renderer.color_spaces().find(side.space);
        it != run.renderer.color_spaces().end())
        def = &it->second;
    const auto& c = value.components;
    side.components.assign(c.begin(), c.end());
    side.cmyk.reset();
    if (fill && n_form)
        s.fill_pattern = side.space == "Pattern" && value.pattern ? value.pattern : std::nullopt;

    const std::string& name = side.space;
    const size_t n = c.size();
    auto gray = [&] { side.rgb = {c[0], c[0], c[0]}; };
    if ((name == "G" || name == "DeviceGray") && n >= 1) {
        gray();
    } else if ((name == "RGB" || name == "DeviceRGB") && n >= 3) {
        side.rgb = {c[0], c[1], c[2]};
    } else if ((name == "CMYK" || name == "DeviceCMYK") && n >= 4) {
        side.rgb = cmyk_to_rgb_naive(c[0], c[1], c[2], c[3]);
        side.cmyk = std::array<float, 4>{c[0], c[1], c[2], c[3]};
    } else if (const Array* arr = def ? def->as_array() : nullptr;
               arr && !arr->empty() && (*arr)[0].is_name("DeviceN")) {
        // Unchanged: the process colorants of a DeviceN space need the colour model.
    } else if (arr && !arr->empty() && (*arr)[0].is_name("Indexed")) {
        if (!n_form && n >= 1) side.rgb = {c[0] / 255.0f, c[0] / 255.0f, c[0] / 255.0f};
    } else if (arr && !arr->empty() && (*arr)[0].is_name("Separation")) {
        // Unchanged.
    } else {
        bool is_stream = false;
        std::optional<int64_t> components;
        if (arr && !arr->empty() && (*arr)[0].is_name("ICCBased"))
            components = icc_components(run.doc, *arr, is_stream);
        if (is_stream && components == 1 && n >= 1) {
            gray();
        } else if (is_stream && components == 4 && n >= 4) {
            side.rgb = cmyk_to_rgb_naive(c[0], c[1], c[2], c[3]);
        } else if (is_stream && (components == 3 || !components) && n >= 3) {
            side.rgb = {c[0], c[1], c[2]};
        } else if (n >= 1) {
            gray();
        }
    }
    side.spots.clear();
}

} // namespace

void run_color_operator(OperatorRun& run, const Operator& op) {
    GraphicsState& s = run.state();
    switch (op.kind) {
    case K::SetFillRgb:
    case K::SetStrokeRgb: {
        const float r = op.num(0), g = op.num(1), b = op.num(2);
        set_device(side_of(s, op.kind == K::SetFillRgb), "DeviceRGB", {r, g, b}, {r, g, b},
                   std::nullopt);
        break;
    }
    case K::SetFillGray:
    case K::SetStrokeGray: {
        const float g = op.num(0);
        set_device(side_of(s, op.kind == K::SetFillGray), "DeviceGray", {g}, {g, g, g},
                   std::nullopt);
        break;
    }
    case K::SetFillCmyk:
    case K::SetStrokeCmyk: {
        const float c = op.num(0), m = op.num(1), y = op.num(2), k = op.num(3);
        set_device(side_of(s, op.kind == K::SetFillCmyk), "DeviceCMYK", {c, m, y, k},
                   cmyk_to_rgb_naive(c, m, y, k), std::array<float, 4>{c, m, y, k});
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

std::optional<std::array<float, 4>> resolve_side_color(OperatorRun&, const GraphicsState&,
                                                       PaintSide) {
    return std::nullopt;
}

std::optional<GraphicsState> state_with_resolved_colors(OperatorRun&, const GraphicsState&, bool,
                                                        bool) {
    return std::nullopt;
}

} // namespace pdf_kiln::rendering
