// Soft masks: the mask's group drawn at the target's resolution, reduced to one mask value per
// pixel (luminosity or alpha, through the transfer function), and the painting blended back
// toward what was there before it by that value.
//
// A mask is drawn once per render for each target size and transformation and kept: a page that
// paints many times under one mask, or a mask whose group paints under masks of its own, costs
// one drawing of each mask. A mask whose group paints under that same mask (directly or through
// other masks) leaves that painting unmasked instead of recursing.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "document/document.hpp"
#include "functions/tint_function.hpp"
#include "functions/transfer_function.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/color.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/srgb.hpp"

namespace pdf_kiln::rendering {

namespace {

uint8_t round_byte(float v) {
    return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
}

uint8_t unit_byte(float v) {
    return round_byte((std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f)) * 255.0f);
}

// Five or more backdrop values are tints of the group's DeviceN (or NChannel) space: its tint
// transform gives the alternate space's colour, which is shown as sRGB.
std::optional<std::array<uint8_t, 3>> soft_mask_backdrop_rgb(const Dictionary& group,
                                                             const std::vector<float>& bc,
                                                             const PdfDocument& doc) {
    const Object* g = group.get("Group");
    if (!g) return std::nullopt;
    const auto attrs = resolve_object_owned(doc, *g);
    const Dictionary* ad = attrs ? attrs->as_dict() : nullptr;
    const Object* cs_entry = ad && !ad->empty() ? ad->get("CS") : nullptr;
    if (!cs_entry) return std::nullopt;
    const auto cs = resolve_object_owned(doc, *cs_entry);
    const Array* space = cs ? cs->as_array() : nullptr;
    if (!space || space->size() < 4 ||
        !((*space)[0].is_name("DeviceN") || (*space)[0].is_name("NChannel")))
        return std::nullopt;
    const auto tint = resolve_object_owned(doc, (*space)[3]);
    if (!tint || !tint->as_dict()) return std::nullopt;
    // The entry itself goes to the evaluator, so that a referenced stream is decrypted under
    // its own identity.
    const auto outputs = functions::evaluate_tint_function(doc, (*space)[3], bc);
    if (!outputs) return std::nullopt;
    const auto alternate = resolve_object_owned(doc, (*space)[2]);
    if (!alternate) return std::nullopt;
    const auto rgb = color_to_srgb(*alternate, doc, *outputs);
    if (!rgb) return std::nullopt;
    return std::array<uint8_t, 3>{unit_byte((*rgb)[0]), unit_byte((*rgb)[1]), unit_byte((*rgb)[2])};
}

std::array<uint8_t, 3> backdrop_rgb(const std::vector<float>& bc, const Dictionary& group,
                                    const PdfDocument& doc) {
    switch (bc.size()) {
    case 1: {
        const uint8_t g = unit_byte(bc[0]);
        return {g, g, g};
    }
    case 3: return {unit_byte(bc[0]), unit_byte(bc[1]), unit_byte(bc[2])};
    case 4: {
        const auto rgb = cmyk_to_rgb_naive(bc[0], bc[1], bc[2], bc[3]);
        return {unit_byte(rgb[0]), unit_byte(rgb[1]), unit_byte(rgb[2])};
    }
    case 0:
    case 2: return {0, 0, 0};
    default:
        return soft_mask_backdrop_rgb(group, bc, doc).value_or(std::array<uint8_t, 3>{0, 0, 0});
    }
}

std::string mask_key(const SoftMaskParams& mask, const Matrix& t, uint32_t w, uint32_t h) {
    std::string key =
        fmt::format("{} {} {} {}x{} [{} {} {} {} {} {}]", mask.group.id, mask.group.gen,
                    mask.luminosity ? 'L' : 'A', w, h, t.a, t.b, t.c, t.d, t.e, t.f);
    if (mask.backdrop)
        for (float v : *mask.backdrop) key += fmt::format(" {}", v);
    if (mask.transfer) key += " TR " + mask.transfer->debug();
    return key;
}

} // namespace

Result<std::shared_ptr<const std::vector<uint8_t>>>
PageRenderer::soft_mask_values(const SoftMaskParams& mask, uint32_t width, uint32_t height,
                               const PdfDocument& doc, const Object& fallback_resources,
                               const Matrix& transform) {
    const std::string key = mask_key(mask, transform, width, height);
    if (auto it = soft_masks_.find(key); it != soft_masks_.end()) return it->second;
    if (soft_masks_in_progress_.contains(key)) {
        log::warn(kPageRendererTarget,
                  "SMask group {} {} R paints under its own soft mask; that painting stays "
                  "unmasked",
                  mask.group.id, mask.group.gen);
        return std::shared_ptr<const std::vector<uint8_t>>{};
    }
    if (smask_depth >= kMaxSmaskDepth || soft_mask_renders >= kMaxSoftMaskRenders) {
        log::warn(kPageRendererTarget,
                  "SMask materialisation reached MAX_SMASK_DEPTH={}; likely cyclic /SMask /G "
                  "chain. Skipping further modulation on this paint.",
                  kMaxSmaskDepth);
        return std::shared_ptr<const std::vector<uint8_t>>{};
    }
    const size_t n = size_t(width) * height;
    auto empty_mask = [&]() {
        // A group that cannot be drawn removes what the mask governs.
        return std::make_shared<const std::vector<uint8_t>>(n, uint8_t(0));
    };
    auto scratch = Pixmap::create(width, height);
    if (!scratch) return empty_mask();
    auto group = doc.load_object(mask.group);
    if (!group || !group->as_stream()) return empty_mask();
    auto content = doc.decode_stream(*group, mask.group.id, mask.group.gen);
    if (!content) return fail(content.error());
    const Dictionary& gd = *group->as_dict();
    Object resources = fallback_resources;
    if (const Object* r = gd.get("Resources"))
        if (auto loaded = resolve_object_owned(doc, *r)) resources = std::move(*loaded);
    ++soft_mask_renders;
    ++smask_depth;
    soft_masks_in_progress_.insert(key);
    std::optional<Sidecar> aside = std::move(sidecar);
    sidecar.reset();
    // The group is drawn like a form: its matrix, its bounding box as a clip, and its own
    // knockout rule (the scratch starts transparent, so it is isolated either way).
    ResourceTables tables = resource_tables();
    (void)load_resources(doc, resources);
    (void)render_form_xobject(*scratch, gd, *content, transform, doc, resources);
    set_resource_tables(std::move(tables));
    sidecar = std::move(aside);
    soft_masks_in_progress_.erase(key);
    --smask_depth;

    std::optional<functions::TransferFunction> transfer;
    if (mask.transfer) {
        const Object tr = load_or_keep(doc, *mask.transfer);
        transfer = functions::TransferFunction::parse(doc, tr);
    }
    std::array<uint8_t, 3> bd{0, 0, 0};
    if (mask.luminosity && mask.backdrop) bd = backdrop_rgb(*mask.backdrop, gd, doc);
    auto values = std::make_shared<std::vector<uint8_t>>(n);
    const auto px = scratch->data();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = px.data() + i * 4;
        float v;
        if (mask.luminosity) {
            // The group composited over the backdrop colour, then its luminosity.
            const float inv = 1 - p[3] / 255.0f;
            const float r = p[0] + bd[0] * inv, g = p[1] + bd[1] * inv, b = p[2] + bd[2] * inv;
            v = 0.3f * r / 255.0f + 0.59f * g / 255.0f + 0.11f * b / 255.0f;
        } else {
            v = p[3] / 255.0f;
        }
        v = std::clamp(v, 0.0f, 1.0f);
        if (transfer) v = transfer->evaluate(v);
        (*values)[i] = unit_byte(v);
    }
    soft_mask_bytes_ += n;
    if (soft_mask_bytes_ > kMaxSoftMaskCacheBytes) {
        soft_masks_.clear();
        soft_mask_bytes_ = n;
    }
    soft_masks_.emplace(key, values);
    return std::shared_ptr<const std::vector<uint8_t>>(values);
}

Status PageRenderer::apply_soft_mask(Pixmap& target, const Pixmap& snapshot,
                                     const std::vector<uint8_t>* ink_snapshot,
                                     const SoftMaskParams* mask, const PdfDocument& doc,
                                     const Object& fallback_resources, const Matrix& base,
                                     const PixelRect& area) {
    if (!mask) return {};
    const Matrix transform = mask->ctm.multiply(base);
    auto values = soft_mask_values(*mask, target.width(), target.height(), doc, fallback_resources,
                                   transform);
    if (!values) return fail(values.error());
    if (!*values) return {}; // left unmasked
    const std::vector<uint8_t>& m = **values;
    // Only the painting's area can have changed: the work is that area's, not the page's.
    const uint32_t w = target.width();
    if (area.x1 > w || area.y1 > target.height() || area.x0 > area.x1 || area.y0 > area.y1 ||
        snapshot.width() != area.width() || snapshot.height() != area.height() ||
        m.size() != size_t(w) * target.height())
        return {};
    soft_mask_pixels += uint64_t(area.width()) * area.height();
    for (uint32_t y = area.y0; y < area.y1; ++y) {
        uint8_t* row = target.row(y);
        const uint8_t* before = snapshot.row(y - area.y0);
        for (uint32_t x = area.x0; x < area.x1; ++x) {
            const size_t i = size_t(y) * w + x;
            uint8_t* p = row + size_t(x) * 4;
            const uint8_t* s = before + size_t(x - area.x0) * 4;
            if (m[i] == 255 || (p[0] == s[0] && p[1] == s[1] && p[2] == s[2] && p[3] == s[3]))
                continue;
            const float k = m[i] / 255.0f;
            for (int c = 0; c < 4; ++c) p[c] = round_byte(p[c] * k + s[c] * (1 - k));
        }
    }
    if (ink_snapshot && sidecar && !m.empty() && sidecar->width == w &&
        sidecar->pixels() == m.size()) {
        auto& planes = sidecar->ink_planes;
        const size_t pixels = m.size();
        const size_t per_plane = size_t(area.width()) * area.height();
        const size_t count = per_plane == 0 ? 0 : ink_snapshot->size() / per_plane;
        for (size_t plane = 0; plane < count && (plane + 1) * pixels <= planes.size(); ++plane)
            for (uint32_t y = area.y0; y < area.y1; ++y)
                for (uint32_t x = area.x0; x < area.x1; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const size_t j = plane * per_plane + size_t(y - area.y0) * area.width() +
                                     (x - area.x0);
                    const float k = m[i] / 255.0f;
                    uint8_t& v = planes[plane * pixels + i];
                    v = round_byte(v * k + (*ink_snapshot)[j] * (1 - k));
                }
    }
    return {};
}

} // namespace pdf_kiln::rendering
