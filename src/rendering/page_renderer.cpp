/*
 * Turns one page into encoded pixels. A render clears what the previous one left in the renderer,
 * settles hidden layers, page size and bitmap, loads fonts and colour spaces into the shared
 * tables, sets up the side output if needed, and only then runs the content and the annotations.
 * That order matters because the operator run relies on those tables and counters. Fitting a page
 * into a box only derives a scale from the same geometry and then takes the ordinary path.
 */
#include "rendering/page_renderer.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/truetype_cmap_lending.hpp"
#include "log.hpp"
#include "rendering/image_output.hpp"
#include "rendering/ink_discovery.hpp"
#include "rendering/optional_content.hpp"

namespace pdf_kiln::rendering {

namespace {

// Turns two corners into origin and size: [10 20 300 400] becomes {10, 20, 290, 380}. A missing or
// non-numeric entry takes its own default, so [0 0 500] becomes {0, 0, 500, 792}; elements past
// the fourth are ignored.
std::array<float, 4> read_box(const PdfDocument& doc, const Array& arr) {
    static constexpr float kDefaults[4] = {0, 0, 612, 792};
    float v[4];
    for (size_t i = 0; i < 4; ++i) {
        v[i] = kDefaults[i];
        if (i < arr.size())
            if (auto n = doc.resolve_or_keep(arr[i]).as_number()) v[i] = static_cast<float>(*n);
    }
    return {v[0], v[1], v[2] - v[0], v[3] - v[1]};
}

// The negated test also sends NaN to 0. The upper test is against 2^32 because a float cannot hold
// 4294967295 exactly, and converting a value outside the target range would be undefined
// behaviour.
uint32_t saturate_u32(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// The remainder keeps the sign of its left side, hence the added turn: -90 stays -90, then becomes
// 270, while 450 becomes 90, then 450, then 90.
uint32_t normalized_rotation(int32_t rotation) {
    return static_cast<uint32_t>(((rotation % 360) + 360) % 360);
}

bool quarter_turn(uint32_t r) {
    return r == 90 || r == 270;
}

std::string key_list(const Dictionary& d) {
    std::string out;
    for (const auto& [k, v] : d) out += (out.empty() ? "" : ", ") + k;
    return "[" + out + "]";
}

// /Font, /ColorSpace and /XObject of the resources: a reference is loaded (its failure ends the
// caller), anything else copied.
Result<std::optional<Object>> resource_entry(const PdfDocument& doc, const Dictionary& res,
                                             std::string_view key) {
    const Object* v = res.get(key);
    if (!v) return std::optional<Object>();
    if (auto r = v->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        return std::optional<Object>(std::move(*loaded));
    }
    return std::optional<Object>(*v);
}

} // namespace

PageRenderer::PageRenderer(RenderOptions options)
    : options_(std::move(options)), font_db_(FontDatabase::system()) {}

Result<PageGeometry> page_geometry(const PdfDocument& doc, uint64_t page_index) {
    auto page = doc.get_page(page_index);
    if (!page) return fail(page.error());
    const Dictionary* dict = page->as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    PageGeometry g;
    if (const Object* mb = dict->get("MediaBox")) {
        const Object box = doc.resolve_or_keep(*mb);
        if (const Array* arr = box.as_array()) g.media_box = read_box(doc, *arr);
    }
    // Recorded but not used for sizing: both render entries below take the page's extent from the
    // media box.
    if (const Object* cb = dict->get("CropBox")) {
        const Object box = doc.resolve_or_keep(*cb);
        if (const Array* arr = box.as_array()) g.crop_box = read_box(doc, *arr);
    }
    if (const Object* rot = dict->get("Rotate"))
        if (auto i = rot->as_integer()) g.rotation = static_cast<int32_t>(*i);
    return g;
}

Result<Object> page_resources(const PdfDocument& doc, uint64_t page_index) {
    auto page = doc.get_page(page_index);
    if (!page) return fail(page.error());
    const Dictionary* dict = page->as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    const Object* res = dict->get("Resources");
    if (!res) return Object::dictionary({});
    if (auto r = res->as_reference()) return doc.load_object(*r);
    return *res;
}

Result<SharedFont> load_font(const PdfDocument& doc, const Object& font) {
    if (auto r = font.as_reference()) {
        if (auto hit = doc.font_caches.font_cache.lock()->get(*r)) return *hit;
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        auto info = FontInfo::from_dict(*loaded, doc);
        if (!info) return fail(info.error());
        SharedFont shared = std::make_shared<const FontInfo>(std::move(*info));
        doc.font_caches.font_cache.lock()->insert(*r, shared);
        return shared;
    }
    auto info = FontInfo::from_dict(font, doc);
    if (!info) return fail(info.error());
    return SharedFont(std::make_shared<const FontInfo>(std::move(*info)));
}

Status PageRenderer::load_resources(const PdfDocument& doc, const Object& resources) {
    // The new number is taken before anything is touched, so a load that fails halfway cannot
    // leave changed tables under the number of their old content.
    tables_generation_ = ++next_generation_;
    ++resource_loads;
    if (const Dictionary* res = resources.as_dict()) {
        log::debug(kPageRendererTarget, "Loading resources, keys: {}", key_list(*res));
        auto fonts = resource_entry(doc, *res, "Font");
        if (!fonts) return fail(fonts.error());
        if (*fonts)
            if (const Dictionary* fd = (*fonts)->as_dict())
                for (const auto& [name, value] : *fd) {
                    auto font = load_font(doc, value);
                    if (!font) {
                        log::warn(kPageRendererTarget,
                                  "Failed to parse font '{}': {}. Text using this font may "
                                  "render incorrectly.",
                                  name, font.error());
                        continue;
                    }
                    log::debug(kPageRendererTarget, "Loaded font '{}': {} {}", name,
                               (*font)->subtype, (*font)->base_font);
                    // Entries are laid over those already in the table, a repeated name replacing
                    // the older one. A caller wanting only these resources must empty the tables
                    // first, as render_page does.
                    fonts_.insert_or_assign(name, std::move(*font));
                }
        auto spaces = resource_entry(doc, *res, "ColorSpace");
        if (!spaces) return fail(spaces.error());
        if (*spaces)
            if (const Dictionary* cd = (*spaces)->as_dict())
                for (const auto& [name, value] : *cd) {
                    Object resolved = value;
                    if (auto r = value.as_reference()) {
                        auto loaded = doc.load_object(*r);
                        if (!loaded) continue;
                        resolved = std::move(*loaded);
                    }
                    log::debug(kPageRendererTarget, "Resolved color space '{}': {}", name,
                               resolved.debug());
                    color_spaces_.insert_or_assign(name, std::move(resolved));
                }
        // Nothing from /XObject is kept in a table. It is fetched for the debug line, yet a
        // failure to load it still ends the load.
        auto xobjects = resource_entry(doc, *res, "XObject");
        if (!xobjects) return fail(xobjects.error());
        if (*xobjects)
            if (const Dictionary* xd = (*xobjects)->as_dict())
                log::debug(kPageRendererTarget, "XObject keys: {}", key_list(*xd));
    }

    // Composite fonts without an embedded TrueType program borrow the cmap of a font with the
    // same base name that has one (subset tags differ between the two), as extraction lends it.
    std::vector<SharedFont*> slots;
    // The slots point at the map's own handles, so lending can replace a font in place. Map nodes
    // do not move, which keeps the pointers valid.
    slots.reserve(fonts_.size());
    for (auto& [name, font] : fonts_) slots.push_back(&font);
    fonts::lend_truetype_cmaps(slots);
    return {};
}

// The two modes round differently: 595 units at a given scale of 0.75 make 446.25 and so 446
// pixels, while 54 dpi, the same factor, gives 447. A zero length gives 1 with a given scale and 0
// from dpi.
uint32_t pixel_length(float length, float scale, bool scale_given) {
    const float v = length * scale;
    if (scale_given) return std::max<uint32_t>(saturate_u32(std::round(v)), 1);
    return saturate_u32(std::ceil(v));
}

// Each matrix {a, b, c, d, e, f} maps x to a*x + c*y + e and y to b*x + d*y + f, with offsets that
// bring the turned media box to the pixel origin. Unrotated at scale 2 on {0, 0, 612, 792}, the
// point (72, 720) lands on (144, 2 * (792 - 720)) = (144, 144). An angle such as 45 is drawn
// upright, and quarter_turn likewise leaves its sides unswapped.
Matrix page_transform(const PageGeometry& g, float s) {
    const float x0 = g.media_box[0], y0 = g.media_box[1];
    const float w = g.media_box[2], h = g.media_box[3];
    switch (normalized_rotation(g.rotation)) {
    case 90: return {0, s, s, 0, -s * y0, -s * x0};
    case 180: return {-s, 0, 0, s, s * (w + x0), -s * y0};
    case 270: return {0, -s, -s, 0, s * (h + y0), s * (w + x0)};
    default: return {s, 0, 0, -s, -s * x0, s * (h + y0)};
    }
}

Result<RenderedPage> PageRenderer::render_page(const PdfDocument& doc, uint64_t page_index) {
    fonts_.clear();
    color_spaces_.clear();
    // The counter is not restarted between renders, so a number from an earlier render cannot come
    // back for other content.
    tables_generation_ = ++next_generation_;
    type3_setups_.clear();
    icc_transforms.clear();
    color_streams.clear();
    image_cache.clear();
    shading_ramps.clear();
    clip_masks.warned = false;
    clip_masks.peak = clip_masks.bytes;
    rgb_to_cmyk_warned = false;
    type3_work = 0;
    shading_function_work = 0;
    type3_budget_warned = false;
    resource_loads = 0;
    soft_mask_pixels = 0;
    pattern_depth = 0;
    form_depth = 0;
    form_stack.clear();
    form_operators = 0;
    form_content_bytes = 0;
    form_clip_pixels = 0;
    form_budget_warned = false;
    page_pixels = 0;
    group_pixels = 0;
    group_budget_warned = false;
    smask_depth = 0;
    soft_mask_renders = 0;
    soft_masks_.clear();
    soft_masks_in_progress_.clear();
    soft_mask_bytes_ = 0;

    // Names from the options are added to those the document turns off; they cannot switch a
    // hidden layer back on. An empty union is stored as a null pointer, so readers of hidden_ocgs_
    // must allow for that.
    const std::set<std::string> document_hidden = hidden_ocg_names(doc);
    extractors::HiddenNames hidden(document_hidden.begin(), document_hidden.end());
    hidden.insert(options_.hidden_layers.begin(), options_.hidden_layers.end());
    if (hidden.empty())
        hidden_ocgs_.reset();
    else
        hidden_ocgs_ = std::make_shared<const extractors::HiddenNames>(std::move(hidden));

    auto geometry = page_geometry(doc, page_index);
    if (!geometry) return fail(geometry.error());
    const uint32_t r = normalized_rotation(geometry->rotation);
    const float mw = geometry->media_box[2], mh = geometry->media_box[3];
    const float out_w = quarter_turn(r) ? mh : mw;
    const float out_h = quarter_turn(r) ? mw : mh;
    const bool scale_given = options_.scale.has_value();
    const float s = scale_given ? *options_.scale : static_cast<float>(options_.dpi) / 72.0f;
    const uint32_t width = pixel_length(out_w, s, scale_given);
    const uint32_t height = pixel_length(out_h, s, scale_given);

    auto pixmap = Pixmap::create(width, height);
    if (!pixmap) {
        if (width == 0 || height == 0)
            return fail(PdfError::invalid_pdf("Failed to create pixmap"));
        return fail(PdfError::invalid_pdf(
            fmt::format("Failed to create pixmap: {} x {} pixels is beyond the limit of {} pixels "
                        "({} per side)",
                        width, height, kMaxPixmapPixels, kMaxPixmapSide)));
    }
    if (options_.background) {
        const auto& bg = *options_.background;
        // One component outside 0 to 1, NaN included, discards the whole colour and gives opaque
        // white.
        const bool valid =
            std::all_of(bg.begin(), bg.end(), [](float c) { return c >= 0 && c <= 1; });
        pixmap->fill(valid ? bg : std::array<float, 4>{1, 1, 1, 1});
    }
    const Matrix transform = page_transform(*geometry, s);
    // Set before any content runs, because the form-clip and group budgets are counted per page
    // pixel. Widening before the product keeps it from wrapping at 32 bits.
    page_pixels = uint64_t(width) * height;

    auto resources = page_resources(doc, page_index);
    if (!resources) return fail(resources.error());
    if (auto ok = load_resources(doc, *resources); !ok) return fail(ok.error());

    sidecar.reset();
    output_profile = output_intent_cmyk_profile(doc);
    // The side output is made only for a document with a CMYK output intent and a page whose
    // resources use overprint or transparency. It has the bitmap's size and must be in place
    // before the operators run.
    if (output_profile) {
        std::set<ObjectRef> visited;
        if (uses_overprint_or_transparency(doc, *resources, visited, 0)) {
            auto inks = discover_spot_inks(doc, page_index);
            if (!inks) {
                log::warn(kSidecarTarget, "sidecar: failed to discover spot inks for page {}: {}",
                          page_index, inks.error());
                // Failed discovery is not fatal: the side output is made with no spot inks.
                inks = std::vector<std::string>{};
            }
            sidecar = Sidecar::create(width, height, std::move(*inks));
        }
    }

    auto content = doc.shared_page_contents(page_index);
    if (!content) return fail(content.error());
    const auto operators = content::parse_content_stream(**content);
    if (auto ok = execute_operators(*pixmap, transform, operators, doc, *resources); !ok)
        return fail(ok.error());

    if (options_.render_annotations)
        if (auto ok = render_annotations(*pixmap, transform, doc, page_index); !ok)
            return fail(ok.error());

    RenderedPage out;
    out.width = width;
    out.height = height;
    out.format = options_.format;
    switch (options_.format) {
    case RenderFormat::Png: {
        auto png = encode_pixmap_png(*pixmap);
        if (!png) return fail(png.error());
        out.data = std::move(*png);
        break;
    }
    case RenderFormat::Jpeg: {
        auto jpeg = encode_pixmap_jpeg(*pixmap);
        if (!jpeg) return fail(jpeg.error());
        out.data = std::move(*jpeg);
        break;
    }
    case RenderFormat::Raw: out.data.assign(pixmap->data().begin(), pixmap->data().end()); break;
    }
    return out;
}

Result<RenderedPage> render_page_to_fit(const PdfDocument& doc, uint64_t page_index,
                                        uint32_t fit_width, uint32_t fit_height,
                                        const RenderOptions& options) {
    if (fit_width == 0 || fit_height == 0)
        return fail(PdfError::invalid_pdf("fit width/height must be positive"));
    auto geometry = page_geometry(doc, page_index);
    if (!geometry) return fail(geometry.error());
    const uint32_t r = normalized_rotation(geometry->rotation);
    const float dw = quarter_turn(r) ? geometry->media_box[3] : geometry->media_box[2];
    const float dh = quarter_turn(r) ? geometry->media_box[2] : geometry->media_box[3];
    const float bw = static_cast<float>(std::min(fit_width, kMaxPixmapSide));
    const float bh = static_cast<float>(std::min(fit_height, kMaxPixmapSide));
    // The divisor is at least 1, which avoids dividing by zero or by a negative side. A 612 x 792
    // page in a 306 x 500 box gets factors 0.5 and about 0.63; the smaller wins and the page
    // becomes 306 x 396.
    const float sx = bw / std::max(dw, 1.0f);
    const float sy = bh / std::max(dh, 1.0f);
    // A NaN side makes its factor NaN, and std::min could pass that on, so the other factor is
    // taken. Only two NaN factors leave NaN.
    float scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
    // A box larger than the pixel bound allows is shrunk to it rather than refused.
    const double pixels = double(std::fabs(dw) * scale) * double(std::fabs(dh) * scale);
    // Area grows with the square of the scale, hence the root: four times too many pixels halves
    // the scale. The extra 0.999 leaves some room for pixel_length rounding a side up.
    if (pixels > double(kMaxPixmapPixels))
        scale = static_cast<float>(scale * std::sqrt(double(kMaxPixmapPixels) / pixels) * 0.999);
    RenderOptions fitted = options;
    // A set scale overrides dpi in render_page, so the caller's own scale and dpi play no part
    // here and each side comes out at least one pixel.
    fitted.scale = scale;
    return PageRenderer(std::move(fitted)).render_page(doc, page_index);
}

} // namespace pdf_kiln::rendering
