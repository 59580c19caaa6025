// The image side of the interpreter: `Do` on an image XObject and inline images (BI … ID … EI),
// each inside the paint sequence of the fill side.
#include "rendering/image_operators.hpp"
#include "document/page_images.hpp"
#include "log.hpp"
#include "rendering/image_draw.hpp"
#include "rendering/operator_run.hpp"

namespace pdf_kiln::rendering {

namespace {

// Opaque black, normal blending, no soft mask: how an image's coverage is drawn.
content::GraphicsState coverage_state(const content::GraphicsState& s) {
    content::GraphicsState c = s;
    c.fill_rgb = {0, 0, 0};
    c.fill_alpha = 1;
    c.blend_mode = "Normal";
    c.soft_mask.reset();
    return c;
}

bool is_stencil(const Dictionary& d) {
    const Object* v = d.get("ImageMask");
    return v && v->as_bool().value_or(false);
}

Status draw_image(OperatorRun& run, Pixmap& target, const Object& image,
                  std::optional<ObjectRef> ref, const Matrix& device, const CoverageMask* clip,
                  const content::GraphicsState& state) {
    if (is_stencil(*image.as_dict()))
        return draw_image_mask(run.renderer, target, image, ref, device, run.doc, clip, state);
    return draw_image_xobject(run.renderer, target, image, ref, device, run.doc, clip, state);
}

// Paints one image (stencil or not) through the paint sequence. Drawing problems are logged and
// skipped; only the soft mask after painting can end the run.
Status paint_image(OperatorRun& run, const std::string& name, const Object& image,
                   std::optional<ObjectRef> ref) {
    const content::GraphicsState& current = run.state();
    const Matrix device = run.device_transform();
    const CoverageMask* clip = run.clip();
    const bool stencil = is_stencil(*image.as_dict());
    std::optional<content::GraphicsState> resolved;
    if (stencil) resolved = state_with_resolved_colors(run, current, true, false);
    const content::GraphicsState state = resolved ? std::move(*resolved) : current;
    // The unit square is what the image fills; nothing outside it changes.
    const auto area = image_device_area(device, 1, 1, run.target.width(), run.target.height());
    if (!area) return {};
    auto coverage = [&]() -> std::optional<std::vector<uint8_t>> {
        auto scratch = Pixmap::create(run.target.width(), run.target.height());
        if (!scratch) return std::nullopt;
        (void)draw_image(run, *scratch, image, ref, device, clip, coverage_state(state));
        std::vector<uint8_t> alpha(size_t(area->width()) * area->height());
        for (uint32_t y = area->y0; y < area->y1; ++y)
            for (uint32_t x = area->x0; x < area->x1; ++x)
                alpha[size_t(y - area->y0) * area->width() + (x - area->x0)] =
                    scratch->row(y)[size_t(x) * 4 + 3];
        return alpha;
    };
    PaintSnapshots snaps = begin_paint(run, state, PaintSide::Fill, coverage, *area);
    if (auto ok = draw_image(run, run.target, image, ref, device, clip, state); !ok)
        log::warn(kPageRendererTarget, "Skipping unrenderable {} '{}': {}",
                  stencil ? "ImageMask XObject" : "image XObject", name, ok.error());
    return finish_paint(run, snaps, state, PaintSide::Fill);
}

} // namespace

Status run_image_xobject(OperatorRun& run, const std::string& name, const Object& image,
                         std::optional<ObjectRef> ref) {
    if (!image.is_stream()) return {};
    const Dictionary& d = *image.as_dict();
    if (d.contains("SMask")) log::debug(kPageRendererTarget, "Image has SMask: {}", name);
    if (d.contains("Mask")) log::debug(kPageRendererTarget, "Image has Mask: {}", name);
    if (d.contains("ImageMask")) log::debug(kPageRendererTarget, "Image is ImageMask: {}", name);
    return paint_image(run, name, image, ref);
}

Status run_inline_image(OperatorRun& run, const content::Operator& op) {
    if (run.hidden_depth > 0) return {};
    const auto* value = std::get_if<content::InlineImageValue>(&op.payload);
    if (!value) return {};
    const Object image = inline_image_object(*value->dict, value->data);
    return paint_image(run, "inline image", image, std::nullopt);
}

} // namespace pdf_kiln::rendering
