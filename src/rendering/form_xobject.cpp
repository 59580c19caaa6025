// Form XObjects and transparency groups: a form's content run under its /Matrix, clipped to its
// /BBox and to the clip it was drawn in, and for a transparency group drawn first into a group
// buffer that is then put onto the target with the caller's opacity and blend mode.
//
// Group buffers cover only the pixels the group's bounding box can reach. A knockout group runs
// its content once: each painting is taken out of the buffer as soon as it is done (see
// `KnockoutLayer`), so its cost is the sum of the areas painted, never a replay per operator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "content/parser.hpp"
#include "log.hpp"
#include "rendering/blend_nonsep.hpp"
#include "rendering/operator_run.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

// /Matrix stored directly: up to six numbers, each missing or non-number entry taking the
// identity's value.
Matrix read_form_matrix(const Dictionary& form) {
    const Object* m = form.get("Matrix");
    const Array* a = m ? m->as_array() : nullptr;
    if (!a || a->empty()) return Matrix::identity();
    float v[6] = {1, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < std::min<size_t>(6, a->size()); ++i)
        if (auto n = (*a)[i].as_number(); n && std::isfinite(*n)) v[i] = float(*n);
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The /Group dictionary of a transparency group (stored directly, /S /Transparency).
const Dictionary* transparency_group(const Dictionary& form) {
    const Object* g = form.get("Group");
    if (!g || g->is_reference()) return nullptr;
    const Dictionary* gd = g->as_dict();
    if (!gd || gd->empty()) return nullptr;
    const std::string* s = gd->get_name("S");
    return s && *s == "Transparency" ? gd : nullptr;
}

bool flag(const Dictionary& group, std::string_view key) {
    const Object* v = group.get(key);
    return v && v->as_bool().value_or(false);
}

// /BBox stored directly with four finite numbers, as x0 y0 x1 y1 with x0 <= x1, y0 <= y1.
std::optional<std::array<float, 4>> read_bbox(const Dictionary& form) {
    const Array* a = form.get_array("BBox");
    if (!a || a->size() < 4) return std::nullopt;
    float v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto n = (*a)[i].as_number();
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = float(*n);
    }
    return std::array<float, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                std::max(v[1], v[3])};
}

std::optional<Path> bbox_path(const std::array<float, 4>& b) {
    PathBuilder pb;
    pb.push_rect(b[0], b[1], b[2] - b[0], b[3] - b[1]);
    return pb.finish();
}

// The pixels of a `w` × `h` target that the box can reach under `t`; nothing when the box's
// corners are not finite there.
std::optional<PixelRect> box_pixels(const std::array<float, 4>& b, const Matrix& t, uint32_t w,
                                    uint32_t h) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto [x, y] : {std::pair{b[0], b[1]}, std::pair{b[2], b[1]}, std::pair{b[0], b[3]},
                        std::pair{b[2], b[3]}}) {
        const auto p = t.apply(x, y);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
    const auto clamp = [](float v, uint32_t hi) {
        return uint32_t(std::clamp(v, 0.0f, float(hi)));
    };
    // One pixel of margin: anti-aliased edges reach into the neighbouring pixel.
    PixelRect r{clamp(std::floor(x0) - 1, w), clamp(std::floor(y0) - 1, h),
                clamp(std::ceil(x1) + 1, w), clamp(std::ceil(y1) + 1, h)};
    return r;
}

// True when the box under `t` is an axis-aligned rectangle holding the whole target, so that
// clipping to it changes nothing.
bool box_covers_target(const std::array<float, 4>& b, const Matrix& t, uint32_t w, uint32_t h) {
    const bool axis_aligned = (t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0);
    if (!axis_aligned) return false;
    const auto p = t.apply(b[0], b[1]);
    const auto q = t.apply(b[2], b[3]);
    return std::min(p[0], q[0]) <= 0 && std::min(p[1], q[1]) <= 0 &&
           std::max(p[0], q[0]) >= float(w) && std::max(p[1], q[1]) >= float(h);
}

// The caller's clip met with the form's bounding box, when the box clips anything; nothing when
// the caller's clip (or none) serves as it is. Building a box mask costs a page-sized buffer, so
// a render stops clipping forms drawn by Do to their boxes once it has built
// `kFormClipBudget` pages' worth of them.
std::optional<CoverageMask> box_clip(PageRenderer& r, const CoverageMask* caller_clip,
                                     const std::optional<std::array<float, 4>>& bbox,
                                     const Matrix& t, uint32_t w, uint32_t h, bool budgeted) {
    if (!bbox || box_covers_target(*bbox, t, w, h)) return std::nullopt;
    const uint64_t pixels = uint64_t(w) * h;
    if (budgeted) {
        if (double(r.form_clip_pixels + pixels) > kFormClipBudget * double(pixels))
            return std::nullopt;
        r.form_clip_pixels += pixels;
    }
    const auto box = bbox_path(*bbox);
    if (!box) return std::nullopt;
    const bool caller_fits = caller_clip && caller_clip->width == w && caller_clip->height == h;
    CoverageMask mask{w, h, {}};
    Coverage cov(w, h);
    std::optional<PixelRect> area;
    if (cov.add_fill(*box, FillRule::NonZero, t)) area = cov.bounds();
    mask.coverage.assign(pixels, 0);
    if (!area) return mask;
    std::vector<uint8_t> inside(size_t(area->width()) * area->height(), 0);
    cov.write_mask(inside, *area);
    for (uint32_t y = area->y0; y < area->y1; ++y) {
        uint8_t* row = mask.coverage.data() + size_t(y) * w;
        const uint8_t* in = inside.data() + size_t(y - area->y0) * area->width();
        const uint8_t* outer = caller_fits ? caller_clip->coverage.data() + size_t(y) * w : nullptr;
        for (uint32_t x = area->x0; x < area->x1; ++x)
            row[x] = outer ? std::min(outer[x], in[x - area->x0]) : in[x - area->x0];
    }
    return mask;
}

std::optional<CoverageMask> crop_mask(const CoverageMask* mask, const PixelRect& rect) {
    if (!mask || mask->width < rect.x1 || mask->height < rect.y1) return std::nullopt;
    CoverageMask out{rect.width(), rect.height(), {}};
    out.coverage.resize(size_t(rect.width()) * rect.height());
    for (uint32_t y = rect.y0; y < rect.y1; ++y)
        std::copy_n(mask->coverage.data() + size_t(y) * mask->width + rect.x0, rect.width(),
                    out.coverage.data() + size_t(y - rect.y0) * rect.width());
    return out;
}

void copy_from_target(const Pixmap& target, const PixelRect& rect, Pixmap& buffer) {
    const size_t bytes = size_t(rect.width()) * 4;
    for (uint32_t y = rect.y0; y < rect.y1; ++y)
        std::memcpy(buffer.row(y - rect.y0), target.row(y) + size_t(rect.x0) * 4, bytes);
}

uint8_t to_byte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// A non-isolated group already holds its backdrop: the target takes the group's pixels, mixed
// with what was there by the opacity.
void put_non_isolated(Pixmap& target, const PixelRect& rect, const Pixmap& group, float opacity) {
    for (uint32_t y = rect.y0; y < rect.y1; ++y) {
        uint8_t* d = target.row(y) + size_t(rect.x0) * 4;
        const uint8_t* s = group.row(y - rect.y0);
        if (opacity >= 1) {
            std::memcpy(d, s, size_t(rect.width()) * 4);
            continue;
        }
        for (size_t i = 0; i < size_t(rect.width()) * 4; ++i)
            d[i] = to_byte(d[i] + (s[i] - d[i]) * opacity);
    }
}

// An isolated group composited onto the target with the opacity and blend mode it was drawn
// with.
void put_isolated(Pixmap& target, const PixelRect& rect, Pixmap& group, float opacity,
                  std::string_view blend) {
    if (opacity < 1) {
        auto px = group.data();
        for (uint8_t& b : px) b = to_byte(b * opacity);
    }
    if (auto mode = nonseparable_blend_mode(blend)) {
        composite_nonseparable_region(target.data(), target.stride(), group.data(), rect.x0,
                                      rect.y0, rect.width(), rect.height(), *mode);
        return;
    }
    const SeparableMode mode = separable_blend_mode(blend);
    for (uint32_t y = rect.y0; y < rect.y1; ++y) {
        uint8_t* d = target.row(y) + size_t(rect.x0) * 4;
        const uint8_t* s = group.row(y - rect.y0);
        for (uint32_t x = 0; x < rect.width(); ++x, d += 4, s += 4) {
            if (s[3] == 0) continue;
            const float as = s[3] / 255.0f, ab = d[3] / 255.0f;
            if (mode == SeparableMode::SourceOver || ab == 0) {
                for (int c = 0; c < 4; ++c) d[c] = to_byte(s[c] + d[c] * (1 - as));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const float cs = s[c] / 255.0f, cb = d[c] / 255.0f;
                const float blended = blend_channel(mode, cb / ab, std::min(cs / as, 1.0f));
                const float out = cs * (1 - ab) + cb * (1 - as) + as * ab * blended;
                d[c] = to_byte(out * 255);
            }
            d[3] = to_byte((as + ab - as * ab) * 255);
        }
    }
}

// After a knockout run: each pixel some painting changed takes the last such painting's value.
void merge_knockout(const KnockoutLayer& k, Pixmap& group, Sidecar* side) {
    auto g = group.data();
    const auto s = k.initial.data();
    const auto a = k.result.data();
    for (size_t i = 0; i < g.size(); i += 4)
        if (std::memcmp(a.data() + i, s.data() + i, 4) != 0)
            std::memcpy(g.data() + i, a.data() + i, 4);
    if (!side) return;
    auto merge = [](std::vector<uint8_t>& plane, const std::vector<uint8_t>& initial,
                    const std::vector<uint8_t>& result) {
        if (plane.size() != initial.size() || plane.size() != result.size()) return;
        for (size_t i = 0; i < plane.size(); ++i)
            if (result[i] != initial[i]) plane[i] = result[i];
    };
    merge(side->process_plane, k.initial_process, k.result_process);
    merge(side->ink_planes, k.initial_inks, k.result_inks);
}

} // namespace

void knockout_take(OperatorRun& run, const PixelRect& area) {
    KnockoutLayer& k = *run.knockout;
    Pixmap& t = run.target;
    if (k.initial.width() != t.width() || k.initial.height() != t.height()) return;
    const uint32_t x1 = std::min(area.x1, t.width()), y1 = std::min(area.y1, t.height());
    for (uint32_t y = area.y0; y < y1; ++y) {
        uint8_t* p = t.row(y);
        const uint8_t* s = k.initial.row(y);
        uint8_t* a = k.result.row(y);
        for (uint32_t x = area.x0; x < x1; ++x) {
            const size_t i = size_t(x) * 4;
            if (std::memcmp(p + i, s + i, 4) == 0) continue;
            std::memcpy(a + i, p + i, 4);
            std::memcpy(p + i, s + i, 4);
        }
    }
    Sidecar* side = run.renderer.sidecar ? &*run.renderer.sidecar : nullptr;
    if (!side || side->width != t.width() || side->pixels() != size_t(t.width()) * t.height())
        return;
    auto take = [&](std::vector<uint8_t>& plane, const std::vector<uint8_t>& initial,
                    std::vector<uint8_t>& result, size_t per_pixel, size_t planes) {
        if (plane.size() != initial.size() || plane.size() != result.size()) return;
        const size_t pixels = side->pixels();
        for (size_t p = 0; p < planes; ++p)
            for (uint32_t y = area.y0; y < y1; ++y)
                for (uint32_t x = area.x0; x < x1; ++x)
                    for (size_t c = 0; c < per_pixel; ++c) {
                        const size_t i = p * pixels + (size_t(y) * t.width() + x) * per_pixel + c;
                        if (i >= plane.size() || plane[i] == initial[i]) continue;
                        result[i] = plane[i];
                        plane[i] = initial[i];
                    }
    };
    take(side->process_plane, k.initial_process, k.result_process, 4, 1);
    take(side->ink_planes, k.initial_inks, k.result_inks, 1, side->inks.size());
}

Status PageRenderer::render_form_xobject(Pixmap& target, const Dictionary& form,
                                         std::span<const uint8_t> content, const Matrix& transform,
                                         const PdfDocument& doc, const Object& fallback_resources,
                                         FormCaller caller) {
    if (form_depth >= kMaxFormNesting) {
        log::warn(kPageRendererTarget,
                  "Form XObjects nest deeper than {} levels; the deeper ones are not drawn",
                  kMaxFormNesting);
        return {};
    }
    const Matrix form_t = read_form_matrix(form).multiply(transform);
    const Dictionary* group = transparency_group(form);

    Object resources;
    if (const Object* r = form.get("Resources")) {
        if (auto ref = r->as_reference()) {
            auto loaded = doc.load_object(*ref);
            if (!loaded) return fail(loaded.error());
            resources = std::move(*loaded);
        } else {
            resources = *r;
        }
    } else {
        resources = fallback_resources;
    }

    const auto operators = content::parse_content_stream(content);
    form_operators += operators.size();
    if (form_operators > kMaxFormOperators) {
        if (!form_budget_warned)
            log::warn(kPageRendererTarget,
                      "Form XObjects of this page ran more than {} operators; further forms are "
                      "not drawn",
                      kMaxFormOperators);
        form_budget_warned = true;
        return {};
    }

    const uint32_t w = target.width(), h = target.height();
    const auto bbox = read_bbox(form);
    const std::optional<CoverageMask> boxed =
        box_clip(*this, caller.clip, bbox, form_t, w, h, caller.state != nullptr);
    const CoverageMask* clip = boxed ? &*boxed : caller.clip;
    ++form_depth;
    struct DepthGuard {
        uint32_t& depth;
        ~DepthGuard() { --depth; }
    } guard{form_depth};

    const content::GraphicsState* state = caller.state;
    const float opacity = state ? std::clamp(state->fill_alpha, 0.0f, 1.0f) : 1.0f;
    const std::string blend = state ? state->blend_mode : "Normal";
    const bool isolated = group && flag(*group, "I");
    const bool knockout = group && flag(*group, "K");
    if (group)
        log::debug(kPageRendererTarget, "Rendering transparency group (isolated={}, knockout={})",
                   isolated, knockout);
    if (!group || (!isolated && !knockout && opacity >= 1 && blend == "Normal"))
        // Without a group, or with one that would be put back exactly as drawn, the content
        // draws straight onto the target.
        return execute_operators(target, form_t, operators, doc, resources,
                                 RunStart{state, clip, nullptr});

    PixelRect rect{0, 0, w, h};
    if (bbox && !sidecar)
        if (auto r = box_pixels(*bbox, form_t, w, h)) rect = *r;
    if (rect.width() == 0 || rect.height() == 0) return {};
    // Every group buffer is filled, drawn into and composited: groups nested in groups, each
    // drawn several times, would multiply that work level by level.
    const uint64_t pixels = uint64_t(rect.width()) * rect.height();
    const double allowed = kGroupPixelBudget * double(std::max(page_pixels, uint64_t(w) * h));
    if (double(group_pixels) + double(pixels) > allowed) {
        if (!group_budget_warned)
            log::warn(kPageRendererTarget,
                      "Transparency groups of this page composited {} pages' worth of pixels; "
                      "further groups are not drawn",
                      kGroupPixelBudget);
        group_budget_warned = true;
        return {};
    }
    group_pixels += pixels;
    auto buffer = Pixmap::create(rect.width(), rect.height());
    if (!buffer) return fail(PdfError::invalid_pdf("Failed to create group pixmap"));
    if (!isolated) copy_from_target(target, rect, *buffer);

    // Opacity and blend mode apply to the group as a whole; its content starts without them.
    std::optional<content::GraphicsState> inner;
    if (state) {
        inner = *state;
        inner->fill_alpha = 1;
        inner->stroke_alpha = 1;
        inner->blend_mode = "Normal";
    }
    const Matrix group_t = form_t.multiply(Matrix{1, 0, 0, 1, -float(rect.x0), -float(rect.y0)});
    const std::optional<CoverageMask> group_clip = crop_mask(clip, rect);
    RunStart start{inner ? &*inner : nullptr, group_clip ? &*group_clip : nullptr, nullptr};

    if (!knockout) {
        if (auto ok = execute_operators(*buffer, group_t, operators, doc, resources, start); !ok)
            return ok;
    } else {
        KnockoutLayer layer{*buffer, *buffer, {}, {}, {}, {}};
        if (sidecar) {
            layer.initial_process = layer.result_process = sidecar->process_plane;
            layer.initial_inks = layer.result_inks = sidecar->ink_planes;
        }
        start.knockout = &layer;
        if (auto ok = execute_operators(*buffer, group_t, operators, doc, resources, start); !ok)
            return ok;
        merge_knockout(layer, *buffer, sidecar ? &*sidecar : nullptr);
    }

    if (isolated)
        put_isolated(target, rect, *buffer, opacity, blend);
    else
        put_non_isolated(target, rect, *buffer, opacity);
    return {};
}

Status run_form_do(OperatorRun& run, const std::string& name, const Object& form,
                   std::optional<ObjectRef> ref) {
    PageRenderer& r = run.renderer;
    // Once the render's form budget is spent, further forms cost nothing, not even decoding.
    if (r.form_operators > kMaxFormOperators || r.form_content_bytes > kMaxFormContentBytes) {
        if (!r.form_budget_warned)
            log::warn(kPageRendererTarget,
                      "Form XObjects of this page ran past the render's budget; further forms "
                      "are not drawn");
        r.form_budget_warned = true;
        return {};
    }
    if (ref && std::find(r.form_stack.begin(), r.form_stack.end(), *ref) != r.form_stack.end()) {
        log::warn(kPageRendererTarget,
                  "Form XObject '{}' ({} {} R) draws itself; the repeated drawing is skipped", name,
                  ref->id, ref->gen);
        return {};
    }
    // A form whose data cannot be decoded is skipped like one whose content fails: the page
    // around it still draws.
    auto content =
        ref ? run.doc.decode_stream(form, ref->id, ref->gen) : form.decode_stream_data({}, 0, 0);
    if (!content) {
        log::warn(kPageRendererTarget, "Skipping malformed Form XObject '{}': {}", name,
                  content.error());
        return {};
    }
    const Dictionary& dict = *form.as_dict();
    r.form_content_bytes += content->size();

    // The tables hold the caller's resources already when the form has none of its own.
    std::optional<ResourceTables> saved;
    if (const Object* own = dict.get("Resources")) {
        saved = r.resource_tables();
        const Object loaded = load_or_keep(run.doc, *own);
        if (auto ok = r.load_resources(run.doc, loaded); !ok) {
            r.set_resource_tables(std::move(*saved));
            return ok;
        }
    }
    if (ref) r.form_stack.push_back(*ref);
    auto drawn = r.render_form_xobject(run.target, dict, *content, run.device_transform(), run.doc,
                                       run.resources, FormCaller{&run.state(), run.clip()});
    if (ref) r.form_stack.pop_back();
    if (saved) r.set_resource_tables(std::move(*saved));
    if (!drawn)
        log::warn(kPageRendererTarget, "Skipping malformed Form XObject '{}': {}", name,
                  drawn.error());
    return {};
}

Status run_form_xobject(OperatorRun& run, const std::string& name, const Object& form,
                        std::optional<ObjectRef> ref) {
    log::debug(kPageRendererTarget, "XObject '{}' is a Form", name);
    const content::GraphicsState& state = run.state();
    std::optional<Pixmap> soft_mask_snapshot;
    std::optional<std::vector<uint8_t>> soft_mask_inks;
    if (state.soft_mask) {
        soft_mask_snapshot = run.target;
        if (run.renderer.sidecar) soft_mask_inks = run.renderer.sidecar->ink_planes;
    }
    if (auto ok = run_form_do(run, name, form, ref); !ok) return ok;
    if (run.knockout) knockout_take(run, whole_target(run));
    if (!soft_mask_snapshot) return {};
    return run.renderer.apply_soft_mask(run.target, *soft_mask_snapshot,
                                        soft_mask_inks ? &*soft_mask_inks : nullptr,
                                        dynamic_cast<const SoftMaskParams*>(state.soft_mask.get()),
                                        run.doc, run.resources, run.base, whole_target(run));
}

} // namespace pdf_kiln::rendering
