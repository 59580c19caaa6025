/*
 * Prepares the state that one colour resolution reads and turns its result into straight RGBA.
 * resolve_paint_color builds a fresh context per call, lets resolve_color_value apply the rules of
 * the colour space, and converts a CMYK answer through that same context, since it holds the
 * output profile and the transform cache. The caches belong to the renderer, so their work carries
 * over from one colour to the next while the context is thrown away.
 */
#include "rendering/resolution/context.hpp"

namespace pdf_kiln::rendering {

ResolutionContext make_resolution_context(PageRenderer& renderer, const PdfDocument& doc,
                                          const ColorSpaceMap& color_spaces,
                                          const content::GraphicsState& state) {
    // The context refers to the document, the map and the renderer's caches without owning them,
    // so it must not outlive them.
    ResolutionContext ctx{doc,
                          color_spaces,
                          renderer.output_profile,
                          nullptr,
                          nullptr,
                          nullptr,
                          renderer.icc_transforms,
                          parse_rendering_intent(state.rendering_intent),
                          &renderer.color_streams,
                          0};
    if (!color_spaces.empty()) {
        auto find = [&](std::string_view key) -> const Object* {
            auto it = color_spaces.find(key);
            return it == color_spaces.end() ? nullptr : &it->second;
        };
        // These point into color_spaces and stay null for a name without an entry; erasing that
        // entry while ctx is in use would leave them dangling.
        ctx.default_gray = find("DefaultGray");
        ctx.default_rgb = find("DefaultRGB");
        ctx.default_cmyk = find("DefaultCMYK");
    }
    return ctx;
}

std::optional<std::array<float, 4>> resolve_paint_color(PageRenderer& renderer,
                                                        const PdfDocument& doc,
                                                        const ColorSpaceMap& color_spaces,
                                                        const ColorValue& value,
                                                        const content::GraphicsState& state,
                                                        ColorSide side) {
    ResolutionContext ctx = make_resolution_context(renderer, doc, color_spaces, state);
    const float alpha = side == ColorSide::Fill ? state.fill_alpha : state.stroke_alpha;
    auto resolved = resolve_color_value(value, ctx, alpha);
    if (!resolved) return std::nullopt;
    if (resolved->kind == ResolvedColor::Kind::Rgb)
        return std::array<float, 4>{resolved->v[0], resolved->v[1], resolved->v[2], resolved->alpha};
    const auto rgb =
        cmyk_to_rgb_with_profile(ctx, resolved->v[0], resolved->v[1], resolved->v[2], resolved->v[3]);
    return std::array<float, 4>{rgb[0], rgb[1], rgb[2], resolved->alpha};
}

} // namespace pdf_kiln::rendering
