// PptxWriter: building a presentation and writing it as a package: which parts it holds,
// under which names, content types and relationships, in which order.
#include "pptx/write_model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/namespaces.hpp"
#include "pptx/write_parts.hpp"

namespace office_kiln::pptx {

// Gives the file name ending add_parts uses for a media part. The switch has no default, so a
// compiler can warn when a new kind is not handled; a value outside the named kinds falls through
// to "png".
std::string_view image_kind_extension(ImageKind k) {
    switch (k) {
    case ImageKind::Png: return "png";
    case ImageKind::Jpeg: return "jpg";
    case ImageKind::Gif: return "gif";
    case ImageKind::Tiff: return "tiff";
    case ImageKind::Bmp: return "bmp";
    case ImageKind::Emf: return "emf";
    case ImageKind::Wmf: return "wmf";
    }
    return "png";
}

// Has to stay in step with image_kind_extension, as add_parts names a media part with one and
// declares its type with the other. JPEG differs between them: "jpg" as the ending, "image/jpeg"
// as the type.
std::string_view image_kind_content_type(ImageKind k) {
    switch (k) {
    case ImageKind::Png: return "image/png";
    case ImageKind::Jpeg: return "image/jpeg";
    case ImageKind::Gif: return "image/gif";
    case ImageKind::Tiff: return "image/tiff";
    case ImageKind::Bmp: return "image/bmp";
    case ImageKind::Emf: return "image/x-emf";
    case ImageKind::Wmf: return "image/x-wmf";
    }
    return "image/png";
}

uint64_t clamp_slide_extent(uint64_t emu) {
    return std::clamp(emu, kMinSlideExtent, kMaxSlideExtent);
}

// Returns one factor for both sides, so the page keeps its proportions. A zero, negative or
// infinite side gives 1, meaning no scaling.
double slide_fit_scale(double cx, double cy) {
    const double small = std::min(cx, cy), large = std::max(cx, cy);
    if (!(small > 0) || !std::isfinite(large)) return 1;
    const double min = double(kMinSlideExtent), max = double(kMaxSlideExtent);
    // A short side below the minimum is raised to it exactly, and this takes precedence over the
    // limit on the long side.
    if (small < min) return min / small;
    // Shrinking stops where the short side would fall below the minimum. With the short side at
    // the minimum and the long side at twice the maximum, the candidates are 0.5 and 1, and 1
    // wins; the long side then stays over the limit.
    if (large > max) return std::max(max / large, min / small);
    return 1;
}

// Like the other add methods of a slide, it appends to one element list in call order and returns
// the slide, so calls can be chained.
SlideWriter& SlideWriter::add_text(std::string text) {
    elements.push_back({SlideElement::Text{std::move(text)}});
    return *this;
}

SlideWriter& SlideWriter::add_bullets(std::vector<std::string> items) {
    elements.push_back({SlideElement::Bullets{std::move(items)}});
    return *this;
}

SlideWriter& SlideWriter::add_rich_text_box(std::vector<SlideRun> runs, int64_t x, int64_t y,
                                            int64_t cx, int64_t cy) {
    // Set member by member, so whatever else a text box holds keeps its default.
    SlideElement::TextBox box;
    box.runs = std::move(runs);
    box.x = x, box.y = y, box.cx = cx, box.cy = cy;
    elements.push_back({std::move(box)});
    return *this;
}

SlideWriter& SlideWriter::add_table(SlideElement::Table table) {
    elements.push_back({std::move(table)});
    return *this;
}

SlideWriter& SlideWriter::add_shape(core::DrawnOutline outline, int64_t x, int64_t y) {
    elements.push_back({SlideElement::Shape{std::move(outline), x, y}});
    return *this;
}

SlideWriter& SlideWriter::add_image(std::vector<uint8_t> data, ImageKind kind, int64_t x, int64_t y,
                                    uint64_t cx, uint64_t cy) {
    // The values are matched to the members by position, with the kind last although it comes
    // second among the parameters. The behind_text flag that add_parts reads is not set here and
    // keeps its default.
    elements.push_back({SlideElement::Image{std::move(data), x, y, cx, cy, kind}});
    return *this;
}

// Each side is clamped on its own, so a size out of range can change its proportions;
// slide_fit_scale gives a common factor for callers that want to keep them.
void PptxWriter::set_presentation_size(uint64_t cx, uint64_t cy) {
    slide_cx = clamp_slide_extent(cx);
    slide_cy = clamp_slide_extent(cy);
}

// Returns the stored slide itself, so what the caller adds to it goes straight into the
// presentation.
SlideWriter& PptxWriter::add_slide() {
    return slides.emplace_back();
}

// The first font added under a name wins: a second call with the same name changes nothing and its
// data is dropped.
PptxWriter& PptxWriter::add_embedded_font(std::string name, std::vector<uint8_t> data) {
    for (const auto& f : fonts)
        if (f.name == name) return *this;
    fonts.push_back(core::EmbeddedFont{std::move(name), std::move(data)});
    return *this;
}

namespace {

// The names here are absolute part names, while the relationship targets in add_parts are relative
// to the part that holds them. Moving a part means changing both.
constexpr std::string_view kPresentationPart = "/ppt/presentation.xml";
constexpr std::string_view kMasterPart = "/ppt/slideMasters/slideMaster1.xml";
constexpr std::string_view kLayoutPart = "/ppt/slideLayouts/slideLayout1.xml";
constexpr std::string_view kThemePart = "/ppt/theme/theme1.xml";

} // namespace

// Fills the package for both write_package and save, and stops at the first part that fails,
// handing its error on. It leaves the writer itself unchanged.
CoreResult<void> PptxWriter::add_parts(core::OpcWriter& opc) const {
    opc.package_rels.add_internal(core::ns::kOfficeDocumentRelType, "ppt/presentation.xml");
    // The master is linked before the slides, and the returned ids are not kept.
    // write_presentation_xml gets only the slide count, so the ids it refers to must agree with
    // the ones this order of calls produces.
    opc.add_part_relationship(kPresentationPart, core::ns::rel_type("slideMaster"),
                              "slideMasters/slideMaster1.xml");
    // Core properties hang off the package, not the presentation part, and both the relationship
    // and the part are left out when none are set.
    if (core_properties) {
        opc.package_rels.add_internal(core::ns::kCorePropertiesRelType, "docProps/core.xml");
        if (auto r = opc.add_named_part("/docProps/core.xml", core::ns::kCorePropertiesContentType,
                                        core_properties->to_xml());
            !r)
            return r;
    }
    for (size_t k = 1; k <= slides.size(); ++k)
        opc.add_part_relationship(kPresentationPart, core::ns::rel_type("slide"),
                                  fmt::format("slides/slide{}.xml", k));
    opc.add_part_relationship(kMasterPart, core::ns::rel_type("slideLayout"),
                              "../slideLayouts/slideLayout1.xml");
    // Every master needs a theme; readers repair or refuse a package whose master has none.
    opc.add_part_relationship(kMasterPart, core::ns::rel_type("theme"), "../theme/theme1.xml");
    // A layout names its master: without that link readers lose the placeholders' places and
    // show no title or body text at all.
    opc.add_part_relationship(kLayoutPart, core::ns::rel_type("slideMaster"),
                              "../slideMasters/slideMaster1.xml");

    if (auto r = opc.add_named_part(
            kPresentationPart,
            "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
            write_presentation_xml(slides.size(), slide_cx, slide_cy));
        !r)
        return r;
    if (auto r = opc.add_named_part(
            kMasterPart,
            "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml",
            write_slide_master_xml());
        !r)
        return r;
    if (auto r = opc.add_named_part(
            kLayoutPart,
            "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml",
            write_slide_layout_xml(slide_cx, slide_cy));
        !r)
        return r;
    if (auto r = opc.add_named_part(kThemePart,
                                    "application/vnd.openxmlformats-officedocument.theme+xml",
                                    write_theme_xml());
        !r)
        return r;

    // Runs across the whole presentation, because all images share one folder. If slide 1 holds a
    // PNG and a JPEG and slide 2 a GIF, the files are image1.png, image2.jpg and image3.gif.
    size_t media = 1;
    for (size_t k = 1; k <= slides.size(); ++k) {
        const SlideWriter& slide = slides[k - 1];
        const std::string part = fmt::format("/ppt/slides/slide{}.xml", k);
        // The layout relationship is added before the slide's images, so it comes first among the
        // slide's relationships.
        opc.add_part_relationship(part, core::ns::rel_type("slideLayout"),
                                  "../slideLayouts/slideLayout1.xml");
        // Holds one entry per image element, in element order. write_slide_xml receives it next to
        // the slide, so skipping or reordering entries would break the match between an image
        // element and its reference.
        std::vector<SlideImageRef> refs;
        for (const auto& e : slide.elements) {
            const auto* img = std::get_if<SlideElement::Image>(&e.value);
            if (!img) continue;
            const std::string file =
                fmt::format("image{}.{}", media++, image_kind_extension(img->kind));
            std::string rel =
                opc.add_part_relationship(part, core::ns::rel_type("image"), "../media/" + file);
            if (auto r = opc.add_named_part("/ppt/media/" + file,
                                            image_kind_content_type(img->kind), img->data);
                !r)
                return r;
            refs.push_back(
                SlideImageRef{std::move(rel), img->x, img->y, img->cx, img->cy, img->behind_text});
        }
        // The slide's XML is written after its images because it needs the relationship ids
        // gathered in refs.
        if (auto r = opc.add_named_part(
                part, "application/vnd.openxmlformats-officedocument.presentationml.slide+xml",
                write_slide_xml(slide, refs));
            !r)
            return r;
    }
    return opc.add_embedded_fonts("/ppt/fonts/", fonts);
}

// Takes over the package writer it is given, adds the parts and returns the finished bytes; an
// error from either step is wrapped as a PptxError.
std::expected<std::vector<uint8_t>, PptxError>
PptxWriter::write_package(core::OpcWriter opc) const {
    if (auto r = add_parts(opc); !r) return std::unexpected(PptxError(std::move(r.error())));
    auto bytes = opc.finish();
    if (!bytes) return std::unexpected(PptxError(std::move(bytes.error())));
    return std::move(*bytes);
}

std::expected<std::vector<uint8_t>, PptxError> PptxWriter::write_to() const {
    auto opc = core::OpcWriter::create();
    if (!opc) return std::unexpected(PptxError(std::move(opc.error())));
    return write_package(std::move(*opc));
}

// Goes through finish_to_file instead of write_package, so the parts are the same as in write_to
// but no byte vector of the package is returned here. A failure in add_parts returns before
// finish_to_file is called with the path.
std::expected<void, PptxError> PptxWriter::save(const std::filesystem::path& path) const {
    auto opc = core::OpcWriter::create();
    if (!opc) return std::unexpected(PptxError(std::move(opc.error())));
    if (auto r = add_parts(*opc); !r) return std::unexpected(PptxError(std::move(r.error())));
    if (auto r = opc->finish_to_file(path); !r)
        return std::unexpected(PptxError(std::move(r.error())));
    return {};
}

} // namespace office_kiln::pptx
