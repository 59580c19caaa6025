// The two repairs that draw pages into pictures: raster appearances for annotations that have
// none, and transparency flattening, which replaces every page by its picture.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "compliance/pdfa_conversion.hpp"
#include "compliance/pdfa_raster.hpp"
#include "document/document.hpp"
#include "document/page_lookup.hpp"
#include "editor/document_editor.hpp"
#include "rendering/page_renderer.hpp"
#include "source.hpp"
#include "util/libz.hpp"
#include "writer/image_handler.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::compliance {

namespace {

// At 72 points to the inch this is two pixels per point. The action text in flatten_transparency
// spells out 144, so the two have to change together.
constexpr uint32_t kRasterDpi = 144;

rendering::RenderOptions raster_options(uint32_t dpi) {
    rendering::RenderOptions o;
    o.scale.reset();
    o.hidden_layers.clear();
    // Opaque white. crop_rgb drops the alpha byte, which gives true colours only if no pixel is
    // left partly transparent.
    o.background = std::array<float, 4>{1, 1, 1, 1};
    o.dpi = dpi;
    o.render_annotations = true;
    // The raw pixels: each picture is cut or compressed here, never encoded and decoded again.
    o.format = rendering::RenderFormat::Raw;
    o.jpeg_quality = 85;
    return o;
}

// Written as !(v > 0) so that NaN gives 0 along with zero and negative lengths. Large values stop
// at UINT32_MAX, because converting an out-of-range float to an integer is undefined. At scale 2,
// 100.3 points are 200.6 and round to 201.
uint32_t to_pixels(float points, float scale) {
    const float v = std::round(points * scale);
    if (!(v > 0)) return 0;
    return v >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The annotation that needs an appearance: its number, dictionary and rectangle.
struct PendingAnnotation {
    // The amended dictionary is stored again under this number, so entries that refer to the
    // annotation keep working.
    uint32_t number = 0;
    Dictionary dict;
    std::array<float, 4> rect{};
};

std::optional<std::array<float, 4>> usable_rect(const Dictionary& annotation) {
    const Object* value = annotation.get("Rect");
    const Array* a = value ? value->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    std::array<float, 4> r{};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = (*a)[i].as_number();
        if (!v) return std::nullopt;
        r[i] = static_cast<float>(*v);
    }
    // Width and height must both be positive, so [10 10 10 50] is refused for its zero width. The
    // negated form also refuses NaN.
    if (!(r[2] - r[0] > 0) || !(r[3] - r[1] > 0)) return std::nullopt;
    return r;
}

// Lists the annotations that generate_raster_appearances has to draw. Anything that cannot be read
// or has no usable rectangle is passed over silently, so a damaged annotation does not stop the
// conversion.
std::vector<PendingAnnotation> annotations_without_appearance(const PdfDocument& doc,
                                                              const Dictionary& page) {
    std::vector<PendingAnnotation> out;
    const Object* annots = page.get("Annots");
    if (!annots) return out;
    auto list = doc.resolve_object_deep(*annots, 1);
    if (!list || !list->as_array()) return out;
    for (const Object& element : *list->as_array()) {
        const auto ref = element.as_reference();
        // Only annotations held by reference qualify, since store_appearance needs an object
        // number to write the changed dictionary to.
        if (!ref) continue;
        auto loaded = doc.load_object(*ref);
        if (!loaded || !loaded->as_dict() || loaded->as_dict()->empty()) continue;
        const Dictionary& d = *loaded->as_dict();
        // An appearance counts only if AP resolves to a dictionary with an N entry. An AP with
        // just D or R, or one that cannot be resolved, still leads to a new picture.
        if (const Object* ap = d.get("AP")) {
            auto resolved = doc.resolve_object_deep(*ap, 1);
            if (resolved && resolved->as_dict() && !resolved->as_dict()->empty() &&
                resolved->as_dict()->contains("N"))
                continue;
        }
        const auto rect = usable_rect(d);
        if (!rect) continue;
        out.push_back(PendingAnnotation{ref->id, d, *rect});
    }
    return out;
}

// Three objects per annotation: the picture, the form that draws it, and the annotation with
// /AP pointing at the form.
Status store_appearance(DocumentEditor& editor, PendingAnnotation annotation,
                        const RgbPicture& pic) {
    Dictionary image;
    image.insert("Type", Object::name("XObject"));
    image.insert("Subtype", Object::name("Image"));
    image.insert("Width", Object::integer(pic.width));
    image.insert("Height", Object::integer(pic.height));
    image.insert("ColorSpace", Object::name("DeviceRGB"));
    image.insert("BitsPerComponent", Object::integer(8));
    image.insert("Length", Object::integer(static_cast<int64_t>(pic.rgb.size())));
    // The order of the three parts follows the references: the form needs the picture's number and
    // the annotation needs the form's. The annotation is written last, so a failure to get a
    // number leaves it untouched.
    auto image_number = take_object_number(editor);
    if (!image_number) return fail(std::move(image_number.error()));
    store_modified_object(editor, *image_number, Object::stream(std::move(image), pic.rgb));

    // An image is drawn into the unit square, so the matrix enlarges it to one unit per pixel: a
    // 200 by 40 picture gives "q 200 0 0 40 0 0 cm /Im Do Q".
    const std::string content = fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", pic.width, pic.height);
    Dictionary xobjects;
    xobjects.insert("Im", Object::reference(*image_number, 0));
    Dictionary resources;
    resources.insert("XObject", Object::dictionary(std::move(xobjects)));
    Dictionary form;
    form.insert("Type", Object::name("XObject"));
    form.insert("Subtype", Object::name("Form"));
    // The box has the size of the picture in pixels, not points. A viewer fits an appearance's box
    // to the annotation's Rect, which brings it back to its place and size on the page.
    form.insert("BBox", Object::array({Object::integer(0), Object::integer(0),
                                       Object::integer(pic.width), Object::integer(pic.height)}));
    form.insert("Resources", Object::dictionary(std::move(resources)));
    form.insert("Length", Object::integer(static_cast<int64_t>(content.size())));
    auto form_number = take_object_number(editor);
    if (!form_number) return fail(std::move(form_number.error()));
    store_modified_object(editor, *form_number,
                          Object::stream(std::move(form), Bytes(content.begin(), content.end())));

    Dictionary ap;
    ap.insert("N", Object::reference(*form_number, 0));
    // The rest of the dictionary is carried over from the loaded annotation, so its other entries
    // survive the rewrite.
    annotation.dict.insert("AP", Object::dictionary(std::move(ap)));
    store_modified_object(editor, annotation.number,
                          Object::dictionary(std::move(annotation.dict)));
    return {};
}

// PNG predictor rows (filter byte 0) of the picture, deflated: what an image XObject with
// /FlateDecode and predictor 15 reads.
Result<Bytes> deflate_rows(const RgbPicture& pic) {
    // Each row is three bytes a pixel plus one filter byte in front. A 100 by 50 picture has rows
    // of 300 bytes and 301 * 50 = 15050 bytes before compression.
    const size_t row = size_t(pic.width) * 3;
    Bytes rows;
    rows.reserve((row + 1) * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y) {
        // Filter byte 0 means the row is stored without prediction. It is needed on every row,
        // because a reader using a PNG predictor takes the first byte of each as the filter.
        rows.push_back(0);
        rows.insert(rows.end(), pic.rgb.begin() + static_cast<ptrdiff_t>(y * row),
                    pic.rgb.begin() + static_cast<ptrdiff_t>((y + 1) * row));
    }
    const util::Libz& z = util::zlib();
    // size goes in as the room available and comes back as the bytes written. compressBound gives
    // the worst case, so the buffer suffices, and the resize below cuts off the unused tail.
    uLongf size = z.compressBound(static_cast<uLong>(rows.size()));
    Bytes out(size);
    if (z.compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6) != Z_OK)
        return fail(PdfError::image("page picture could not be compressed"));
    out.resize(size);
    return out;
}

} // namespace

// Cuts a rectangle given in points, with y counted upwards, out of a picture whose rows run from
// the top. A page without pixels gives an empty picture, which generate_raster_appearances tests
// for.
RgbPicture crop_rgb(const rendering::RenderedPage& page, float page_height, float scale,
                    const std::array<float, 4>& rect) {
    const float w = rect[2] - rect[0];
    const float h = rect[3] - rect[1];
    RgbPicture out;
    if (page.width == 0 || page.height == 0) return out;
    // Limiting the corner to the last column and row keeps at least one pixel to the right of and
    // below it, so the subtractions that limit pw and ph cannot reach zero or wrap.
    uint32_t left = std::min(to_pixels(rect[0], scale), page.width - 1);
    // The top edge is measured down from the page's top. With page height 792, scale 2 and rect
    // [100 700 200 720], left is 200, top is (792 - 720) * 2 = 144, and the cut is 200 by 40
    // pixels.
    uint32_t top = std::min(to_pixels(page_height - (rect[1] + h), scale), page.height - 1);
    // A rectangle thinner than half a pixel would round to 0, so one pixel is the minimum; the
    // part past the page's edge is cut off.
    uint32_t pw = std::min(std::max<uint32_t>(to_pixels(w, scale), 1), page.width - left);
    uint32_t ph = std::min(std::max<uint32_t>(to_pixels(h, scale), 1), page.height - top);
    out.width = pw;
    out.height = ph;
    out.rgb.resize(size_t(pw) * ph * 3);
    for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x) {
            // The source has four bytes a pixel and the result three. The cast to size_t comes
            // before the multiplication so large pages do not overflow 32 bits.
            const size_t from = ((size_t(top) + y) * page.width + left + x) * 4;
            const size_t to = (size_t(y) * pw + x) * 3;
            // Opaque pixels: premultiplied and straight colour are the same.
            out.rgb[to] = page.data[from];
            out.rgb[to + 1] = page.data[from + 1];
            out.rgb[to + 2] = page.data[from + 2];
        }
    return out;
}

// Gives each annotation without a normal appearance a picture cut from its rendered page. A page
// that cannot be found, loaded or rendered is skipped, while an error in storing an appearance
// ends the whole step.
Status generate_raster_appearances(DocumentEditor& editor, PdfAConversionReport& report) {
    const PdfDocument& doc = *editor.source;
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    uint64_t generated = 0;
    const float scale = static_cast<float>(kRasterDpi) / 72.0f;
    for (uint64_t i = 0; i < *count; ++i) {
        auto ref = lookup_page_dict(doc, i);
        if (!ref) continue;
        auto page = doc.load_object(*ref);
        if (!page || !page->as_dict() || page->as_dict()->empty()) continue;
        std::vector<PendingAnnotation> pending =
            annotations_without_appearance(doc, *page->as_dict());
        // Tested before rendering, which is the costly part, so pages with nothing to repair are
        // never drawn.
        if (pending.empty()) continue;
        // One picture of the page serves all its annotations.
        auto picture = rendering::PageRenderer(raster_options(kRasterDpi)).render_page(doc, i);
        if (!picture) continue;
        auto box = doc.page_media_box(i);
        if (!box) continue;
        // crop_rgb needs the height in points to turn y around; the box holds left, bottom, right
        // and top.
        const float page_height = (*box)[3] - (*box)[1];
        for (PendingAnnotation& a : pending) {
            const RgbPicture cut = crop_rgb(*picture, page_height, scale, a.rect);
            if (cut.rgb.empty()) continue;
            // The annotation is given away here, so its rectangle has to be used for the cut
            // first.
            if (auto ok = store_appearance(editor, std::move(a), cut); !ok) return ok;
            ++generated;
        }
    }
    if (generated > 0)
        report.add_action(
            PdfAActionKind::AppearancesGenerated, 24,
            fmt::format("Generated raster /AP N streams for {} annotation(s)", generated));
    return {};
}

// Draws every page and builds a new PDF from the pictures. The editor is only read. Unlike
// generate_raster_appearances, it fails on the first page that cannot be drawn, since skipping one
// would lose that page from the result.
Result<Bytes> rasterize_to_image_pdf(const DocumentEditor& editor, uint32_t dpi) {
    const PdfDocument& doc = *editor.source;
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) return fail(PdfError::invalid_pdf("No images provided"));
    // Each picture is kept deflated while the next page renders, so the document is never held
    // decoded as a whole.
    std::vector<writer::ImageXObjectData> images;
    for (uint64_t i = 0; i < *count; ++i) {
        auto page = rendering::PageRenderer(raster_options(dpi)).render_page(doc, i);
        if (!page) return fail(std::move(page.error()));
        RgbPicture pic;
        {
            const float w = static_cast<float>(page->width);
            const float h = static_cast<float>(page->height);
            // The rectangle is the whole picture in pixels, with scale 1 and the picture's own
            // height, so nothing is cut: the top comes out as h - h = 0 and the call only turns
            // four bytes a pixel into three.
            pic = crop_rgb(*page, h, 1.0f, {0, 0, w, h});
        }
        // clear() alone keeps the memory; shrink_to_fit asks for its release, so the four-byte
        // pixels need not stay around during compression.
        page->data.clear();
        page->data.shrink_to_fit();
        auto deflated = deflate_rows(pic);
        if (!deflated) return fail(std::move(deflated.error()));
        writer::ImageXObjectData image;
        image.data = make_shared_bytes(std::move(*deflated));
        // The reader needs these values to undo deflate_rows: three 8-bit components a pixel, with
        // the width giving the length of each row.
        image.width = pic.width;
        image.height = pic.height;
        image.color_space = writer::ColorSpace::RGB;
        image.filter = writer::ImageFilter::Flate;
        image.bits_per_component = 8;
        images.push_back(std::move(image));
    }
    writer::ImagePagesOptions layout;
    layout.page_size.kind = writer::PageSizeKind::Letter;
    layout.margin_left = layout.margin_right = layout.margin_top = layout.margin_bottom = 72;
    return writer::write_image_pages_pdf(layout, images);
}

// Rebuilds the document from page pictures, then swaps it in. All steps that can fail come before
// replace_source, so on an error the editor still has its old source and no action is reported.
Status flatten_transparency(DocumentEditor& editor, PdfAConversionReport& report) {
    auto bytes = rasterize_to_image_pdf(editor, kRasterDpi);
    if (!bytes) return fail(std::move(bytes.error()));
    // The new file is opened from memory like any other document, and the page count for the
    // editor is taken from it, not from the old source.
    auto document = PdfDocument::open(PdfSource::memory(std::move(*bytes)));
    if (!document) return fail(std::move(document.error()));
    auto pages = (*document)->page_count();
    if (!pages) return fail(std::move(pages.error()));
    // The rendered pages replace the source, and with it every page the editor had listed.
    editor.replace_source(std::move(*document), *pages);
    report.add_action(PdfAActionKind::TransparencyFlattened, 18,
                      "Re-rendered all pages at 144 dpi to eliminate transparency");
    return {};
}

} // namespace pdf_kiln::compliance
