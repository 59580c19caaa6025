/*
 * Finds where a page's content stream paints form XObjects, masked images and inline images, and
 * turns such places into PNG cuts of the rendered page. The collectors replay the operators with a
 * running transformation matrix and return upright boxes in the page's own user space.
 * `find_form_xobject_regions` gathers the form and inline image boxes, moves them into the
 * displayed frame, filters them by size and overlap, and passes the rest to
 * `rasterize_page_regions`. That function renders the page once and cuts each box out of the same
 * pixels, with `crop_for_rect` mapping points to pixels. Failures along the way shorten the result
 * instead of being reported.
 */
#include "converters/form_xobject_finder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "content/operator.hpp"
#include "content/parser.hpp"
#include "converters/office_units.hpp"
#include "extractors/images.hpp"
#include "rendering/image_output.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/pixmap.hpp"

namespace pdf_kiln::converters {

using content::Matrix;
using content::OperatorKind;

namespace {

// What placing a form needs. `bbox` is in form space with its corners as the file gives them, in
// no assured order; `box_under` sorts that out. `matrix` stays empty when the form has none or a
// malformed one, and the CTM alone then places the form.
struct FormInfo {
    std::array<float, 4> bbox{};
    std::optional<Matrix> matrix;
};

// A reference is loaded (a failure gives nothing); any other value is copied.
std::optional<Object> value_of(const PdfDocument& doc, const Object& v) {
    if (const auto ref = v.as_reference()) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return v.clone();
}

// Four numbers or nothing: a missing value, another length or a single entry that is not a number
// rejects the whole box.
std::optional<std::array<float, 4>> read_bbox(const Object* v) {
    const Array* a = v ? v->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        const auto n = (*a)[i].as_number();
        if (!n) return std::nullopt;
        out[i] = static_cast<float>(*n);
    }
    return out;
}

// The page's own /XObject dictionary (loaded), when it has one with entries.
std::optional<Object> page_xobjects(const PdfDocument& doc, uint64_t page) {
    auto p = doc.get_page(page);
    const Dictionary* pd = p ? p->as_dict() : nullptr;
    if (!pd) return std::nullopt;
    const Object* r = pd->get("Resources");
    if (!r) return std::nullopt;
    auto resources = value_of(doc, *r);
    const Dictionary* rd = resources ? resources->as_dict() : nullptr;
    if (!rd) return std::nullopt;
    const Object* x = rd->get("XObject");
    if (!x) return std::nullopt;
    // `x` points into `resources`, which ends with this function, so the result has to be an
    // object of its own that the caller can keep while reading the dictionary.
    auto xobjects = value_of(doc, *x);
    const Dictionary* xd = xobjects ? xobjects->as_dict() : nullptr;
    if (!xd || xd->empty()) return std::nullopt;
    return xobjects;
}

// Maps resource names to the forms they paint, for lookup by the operand of a paint operator. An
// entry that cannot be loaded, or lacks a usable BBox, is left out, so painting it later yields no
// placement.
std::map<std::string, FormInfo> page_forms(const PdfDocument& doc, uint64_t page) {
    std::map<std::string, FormInfo> forms;
    const auto xobjects = page_xobjects(doc, page);
    if (!xobjects) return forms;
    for (const auto& [name, value] : *xobjects->as_dict()) {
        const auto ref = value.as_reference();
        // Streams are always indirect objects in PDF, so a direct value here cannot be a form.
        if (!ref) continue;
        auto loaded = doc.load_object(*ref);
        if (!loaded) continue;
        const Dictionary* fd = loaded->as_dict();
        if (!fd || fd->empty()) continue;
        const std::string* subtype = fd->get_name("Subtype");
        if (!subtype || *subtype != "Form") continue;
        const auto bbox = read_bbox(fd->get("BBox"));
        if (!bbox) continue;
        FormInfo info;
        info.bbox = *bbox;
        if (const Object* m = fd->get("Matrix"); m && m->as_array())
            if (const auto v = parse_matrix_array(*m)) info.matrix = Matrix::from(*v);
        forms.insert_or_assign(name, info);
    }
    return forms;
}

// Upright box around the transformed rectangle. All four corners are needed because a rotation or
// skew can make any of them the extreme one. With the unit square under `100 0 0 50 20 30` the
// corners span (20, 30) to (120, 80), giving x 20, y 30, width 100, height 50. A NaN extent, as
// from infinite corners, is passed on and not turned into 0, so that size tests can reject it.
RegionRect box_under(const Matrix& m, float x0, float y0, float x1, float y1) {
    const std::array<std::array<float, 2>, 4> corners{{{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}};
    float lx = std::numeric_limits<float>::infinity(), ly = lx;
    float hx = -std::numeric_limits<float>::infinity(), hy = hx;
    for (const auto& [cx, cy] : corners) {
        const auto [px, py] = m.apply(cx, cy);
        lx = std::min(lx, px);
        ly = std::min(ly, py);
        hx = std::max(hx, px);
        hy = std::max(hy, py);
    }
    const float w = hx - lx, h = hy - ly;
    return {lx, ly, std::isnan(w) ? w : std::max(w, 0.0f), std::isnan(h) ? h : std::max(h, 0.0f)};
}

// Walks q, Q and cm, calling `at` with the CTM for every other operator.
template <class Fn> void walk_ctm(const std::vector<content::Operator>& ops, Fn&& at) {
    Matrix ctm;
    std::vector<Matrix> stack;
    for (const content::Operator& op : ops) {
        switch (op.kind) {
        case OperatorKind::SaveState: stack.push_back(ctm); break;
        case OperatorKind::RestoreState:
            // An unmatched Q leaves the CTM as it is, so a badly nested stream still gets walked
            // to its end.
            if (!stack.empty()) {
                ctm = stack.back();
                stack.pop_back();
            }
            break;
        // The new matrix goes on the left so that it applies before the existing CTM; the order
        // matters. After a scale by 2, a `cm` moving by 10 shifts the origin to x = 20, not 10.
        case OperatorKind::ConcatMatrix: ctm = Matrix::from(op.nums().v).multiply(ctm); break;
        default: at(op, ctm); break;
        }
    }
}

// Nothing when the content cannot be decoded; the collectors then return an empty list.
std::optional<std::vector<content::Operator>> page_operators(const PdfDocument& doc,
                                                             uint64_t page) {
    auto content = doc.decode_page_contents(page);
    if (!content) return std::nullopt;
    return content::parse_content_stream(*content);
}

} // namespace

std::optional<std::array<float, 6>> parse_matrix_array(const Object& array) {
    const Array* a = array.as_array();
    if (!a || a->size() != 6) return std::nullopt;
    std::array<float, 6> out{};
    for (size_t i = 0; i < 6; ++i) {
        const auto n = (*a)[i].as_number();
        if (!n) return std::nullopt;
        out[i] = static_cast<float>(*n);
    }
    return out;
}

// One box for each time the page content paints a form, so a form painted twice appears twice. The
// content of the forms is not walked, so forms nested in them are not listed.
std::vector<RegionRect> collect_form_xobject_placements(const PdfDocument& doc, uint64_t page) {
    std::vector<RegionRect> out;
    const auto forms = page_forms(doc, page);
    if (forms.empty()) return out;
    const auto ops = page_operators(doc, page);
    if (!ops) return out;
    walk_ctm(*ops, [&](const content::Operator& op, const Matrix& ctm) {
        if (op.kind != OperatorKind::PaintXObject) return;
        const auto it = forms.find(op.name());
        if (it == forms.end()) return;
        // Form space goes through the form's own matrix first and then the CTM at the moment of
        // painting.
        const Matrix m = it->second.matrix ? it->second.matrix->multiply(ctm) : ctm;
        const auto& b = it->second.bbox;
        out.push_back(box_under(m, b[0], b[1], b[2], b[3]));
    });
    return out;
}

std::vector<RegionRect> collect_masked_image_placements(const PdfDocument& doc, uint64_t page) {
    std::vector<RegionRect> out;
    const auto xobjects = page_xobjects(doc, page);
    if (!xobjects) return out;
    std::set<std::string> masked;
    for (const auto& [name, value] : *xobjects->as_dict()) {
        const auto ref = value.as_reference();
        if (!ref) continue;
        auto loaded = doc.load_object(*ref);
        const Dictionary* d = loaded ? loaded->as_dict() : nullptr;
        if (!d) continue;
        const std::string* subtype = d->get_name("Subtype");
        // Being an image is not enough: the image must also have a mask that `image_mask_of`
        // finds.
        if (subtype && *subtype == "Image" && extractors::image_mask_of(&doc, *d))
            masked.insert(name);
    }
    if (masked.empty()) return out;
    const auto ops = page_operators(doc, page);
    if (!ops) return out;
    // An image fills the unit square of its current space, so the CTM alone gives its place,
    // whatever its pixel size.
    walk_ctm(*ops, [&](const content::Operator& op, const Matrix& ctm) {
        if (op.kind == OperatorKind::PaintXObject && masked.contains(op.name()))
            out.push_back(box_under(ctm, 0, 0, 1, 1));
    });
    return out;
}

std::vector<RegionRect> collect_inline_image_placements(const PdfDocument& doc, uint64_t page) {
    std::vector<RegionRect> out;
    const auto ops = page_operators(doc, page);
    if (!ops) return out;
    walk_ctm(*ops, [&](const content::Operator& op, const Matrix& ctm) {
        if (op.kind == OperatorKind::InlineImage) out.push_back(box_under(ctm, 0, 0, 1, 1));
    });
    return out;
}

// `placed` and `page_height` must belong to the displayed frame, because the boxes are compared
// with them after `frame.rect` has moved them there.
std::vector<RasterRegion> find_form_xobject_regions(const PdfDocument& doc, uint64_t page,
                                                    std::span<const RegionRect> placed,
                                                    float page_height) {
    std::vector<RegionRect> rects = collect_form_xobject_placements(doc, page);
    const auto inline_images = collect_inline_image_placements(doc, page);
    rects.insert(rects.end(), inline_images.begin(), inline_images.end());
    if (rects.empty()) return {};
    PageFrame frame;
    if (auto f = page_frame(doc, page)) frame = *f;
    for (RegionRect& r : rects) r = frame.rect(r);
    const float h = page_height;
    // Keeps boxes of at least 4 points each way that are lower than the page and narrower than one
    // and a half page heights: on a page 792 high, under 792 high and under 1188 wide. The test is
    // written as a negated condition so that a NaN size fails it and is dropped.
    std::erase_if(rects, [&](const RegionRect& r) {
        return !(r.width >= 4 && r.height >= 4 && r.width < 1.5f * h && r.height < h);
    });
    if (!placed.empty())
        std::erase_if(rects, [&](const RegionRect& r) {
            const float area = r.width * r.height;
            if (!(area > 0)) return false;
            // Drops a region when one placed box covers more than half of it. For a 100 by 100
            // region an overlap of 60 by 100 is 6000 against a limit of 5000, so it goes. Overlaps
            // are not added up: two boxes covering 40 percent each leave it in.
            return std::any_of(placed.begin(), placed.end(), [&](const RegionRect& p) {
                const float ox =
                    std::max(std::min(r.x + r.width, p.x + p.width) - std::max(r.x, p.x), 0.0f);
                const float oy =
                    std::max(std::min(r.y + r.height, p.y + p.height) - std::max(r.y, p.y), 0.0f);
                return ox * oy > 0.5f * area;
            });
        });
    if (rects.empty()) return {};
    return rasterize_page_regions(doc, page, rects, page_height);
}

// Points, y upwards, to pixels, y downwards, at 150 pixels per 72 points. The box x 72, y 600, 144
// by 72 on a page 792 high gives left 150, top (792 - 672) * 150 / 72 = 250, width 300, height
// 150. The scale has to agree with the resolution of the rendering being cut.
std::optional<PixelCrop> crop_for_rect(const RegionRect& r, float page_height, uint32_t iw,
                                       uint32_t ih) {
    const float s = 150.0f / 72.0f;
    uint32_t left = to_u32(std::round(r.x * s));
    // Clamping to the last column keeps `iw - left` from wrapping below zero; an image of no width
    // ends in the empty result further down. The same holds for `top` and `ih`.
    left = std::min(left, iw == 0 ? 0u : iw - 1);
    const uint32_t want_w = std::max(to_u32(std::round(r.width * s)), 1u);
    const uint32_t want_h = std::max(to_u32(std::round(r.height * s)), 1u);
    uint32_t top = to_u32(std::round((page_height - (r.y + r.height)) * s));
    top = std::min(top, ih == 0 ? 0u : ih - 1);
    const uint32_t w = std::min(iw - left, want_w);
    const uint32_t h = std::min(ih - top, want_h);
    if (w == 0 || h == 0) return std::nullopt;
    return PixelCrop{left, top, w, h};
}

// The result can be shorter than `rects`, as a region that cannot be cut or encoded is skipped;
// match results by the rectangle each one carries, not by index.
std::vector<RasterRegion> rasterize_page_regions(const PdfDocument& doc, uint64_t page,
                                                 std::span<const RegionRect> rects,
                                                 float page_height, bool figures_only) {
    std::vector<RasterRegion> out;
    if (rects.empty()) return out;
    // The document being converted is rendered itself: a document opened from a host stream
    // keeps no copy of its bytes to open a second time, and one rendering serves every region.
    rendering::RenderOptions options;
    // Raw output gives the uncompressed pixels, four bytes each, that the cuts below index
    // directly.
    options.format = rendering::RenderFormat::Raw;
    if (figures_only) {
        options.render_text = false;
        options.background.reset();
    }
    auto rendered = rendering::PageRenderer(options).render_page(doc, page);
    if (!rendered) return out;
    const uint32_t iw = rendered->width, ih = rendered->height;
    // Guards the row arithmetic below against a short buffer; the product is taken in 64 bits so
    // that large dimensions cannot wrap.
    if (rendered->data.size() < uint64_t(iw) * ih * 4) return out;
    for (const RegionRect& r : rects) {
        const auto crop = crop_for_rect(r, page_height, iw, ih);
        if (!crop) continue;
        if (figures_only) {
            auto cut = rendering::Pixmap::create(crop->width, crop->height);
            if (!cut) continue;
            // Copies whole rows with all four channels, so transparency goes along. Each copy is
            // `stride()` bytes long, which relies on the cut's rows being exactly four bytes per
            // pixel without padding.
            for (uint32_t y = 0; y < crop->height; ++y)
                std::copy_n(rendered->data.data() + (size_t(crop->top + y) * iw + crop->left) * 4,
                            cut->stride(), cut->row(y));
            auto png = rendering::encode_pixmap_png(*cut);
            if (!png || png->empty()) continue;
            out.push_back({r, std::move(*png)});
            continue;
        }
        // Over the opaque white background every pixel is opaque: the colour channels are the
        // picture.
        Bytes rgb;
        rgb.reserve(size_t(crop->width) * crop->height * 3);
        for (uint32_t y = 0; y < crop->height; ++y) {
            // With an image 1275 wide, top 250 and left 150, the first row starts at byte (250 *
            // 1275 + 150) * 4 = 1275600.
            const uint8_t* row =
                rendered->data.data() + (size_t(crop->top + y) * iw + crop->left) * 4;
            for (uint32_t x = 0; x < crop->width; ++x)
                rgb.insert(rgb.end(), row + size_t(x) * 4, row + size_t(x) * 4 + 3);
        }
        auto png = extractors::encode_png(rgb, crop->width, crop->height,
                                          extractors::ImageBuffer::Format::Rgb8);
        if (!png || png->empty()) continue;
        out.push_back({r, std::move(*png)});
    }
    return out;
}

} // namespace pdf_kiln::converters
