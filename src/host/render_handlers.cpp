#include "host/render_handlers.hpp"

#include <algorithm>

#include "extractors/images.hpp"
#include "host/dispatch.hpp"
#include "rendering/page_renderer.hpp"

namespace pdf_kiln::host {

namespace {

// A page argument widened with its sign, as the interface counts pages.
uint64_t page_index_of(int32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// The fit box, limited to what a pixmap side can hold; a negative size means no fit.
uint32_t fit_side(const HandlerContext& ctx, std::string_view key) {
    const int32_t v = ctx.request.reader().get_i32(key).value_or(0);
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, rendering::kMaxPixmapSide));
}

std::vector<uint8_t> page_answer(const HostRender& r) {
    ResponseWriter w;
    w.put_i32("width", static_cast<int32_t>(r.width));
    w.put_i32("height", static_cast<int32_t>(r.height));
    w.put_bytes("data", r.png);
    return std::move(w).finish();
}

std::expected<void, IoError> write_record(WriteSeek& sink, std::span<const uint8_t> record) {
    const auto n = static_cast<uint32_t>(record.size());
    const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    if (auto ok = sink.write_all(len); !ok) return ok;
    return sink.write_all(record);
}

std::vector<uint8_t> write_failure(const IoError& e) {
    return encode_error_response(PdfError::invalid_pdf(e.message).message());
}

ImageEntry entry_of(const extractors::PdfImage& img) {
    return ImageEntry{img.data.is_jpeg() ? "jpeg" : "raw",
                      img.color_space.name(),
                      img.data.bytes,
                      img.width,
                      img.height,
                      img.bits_per_component};
}

ResponseWriter image_fields(const ImageEntry& e) {
    ResponseWriter w;
    w.put_i32("width", static_cast<int32_t>(e.width));
    w.put_i32("height", static_cast<int32_t>(e.height));
    w.put_str("format", e.format);
    w.put_str("colorSpace", e.color_space);
    w.put_i32("bitsPerComponent", e.bits_per_component);
    w.put_bytes("data", e.data);
    return w;
}

} // namespace

Result<HostRender> render_page_for_host(const PdfDocument& doc, uint64_t page_index,
                                        uint32_t max_width, uint32_t max_height) {
    rendering::RenderOptions options; // 150 dpi, white, annotations, PNG
    Result<rendering::RenderedPage> page =
        max_width != 0 && max_height != 0
            ? rendering::render_page_to_fit(doc, page_index, max_width, max_height, options)
            : rendering::PageRenderer(options).render_page(doc, page_index);
    if (!page) return fail(page.error());
    return HostRender{std::move(page->data), page->width, page->height};
}

std::vector<uint8_t> handle_render(HandlerContext& ctx) {
    std::unique_ptr<WriteSeek> sink = take_writer(ctx);
    auto it = ctx.state.documents.find(handle_id_arg(ctx));
    if (it == ctx.state.documents.end()) return encode_error_response("document not found");
    const PdfDocument& doc = *it->second;
    const uint32_t max_width = fit_side(ctx, "maxWidth");
    const uint32_t max_height = fit_side(ctx, "maxHeight");
    const FieldReader args = ctx.request.reader();

    if (!sink) {
        auto r = render_page_for_host(doc, page_index_of(args.get_i32("page").value_or(0)),
                                      max_width, max_height);
        if (!r) return encode_error_response(r.error().message());
        return page_answer(*r);
    }

    std::vector<uint64_t> pages;
    if (const auto* list = args.get_i32_list("pageIndices"); list && !list->empty()) {
        for (int32_t p : *list) pages.push_back(page_index_of(p));
    } else if (auto count = doc.page_count()) {
        for (uint64_t i = 0; i < *count; ++i) pages.push_back(i);
    }
    for (uint64_t page : pages) {
        auto r = render_page_for_host(doc, page, max_width, max_height);
        if (!r) return encode_error_response(r.error().message());
        if (auto ok = write_record(*sink, page_answer(*r)); !ok) return write_failure(ok.error());
    }
    static constexpr uint8_t kEnd[4] = {0, 0, 0, 0};
    if (auto ok = sink->write_all(kEnd); !ok) return write_failure(ok.error());
    ResponseWriter w;
    w.put_bool("streamed", true);
    w.put_i32("itemCount", static_cast<int32_t>(pages.size()));
    return std::move(w).finish();
}

Result<std::vector<ImageEntry>> describe_page_images(const PdfDocument& doc, uint64_t page_index) {
    auto images = doc.extract_images(page_index);
    if (!images) return fail(images.error());
    std::vector<ImageEntry> out;
    out.reserve(images->size());
    for (const auto& img : *images) out.push_back(entry_of(img));
    return out;
}

std::vector<uint8_t> handle_extract_images(HandlerContext& ctx) {
    std::unique_ptr<WriteSeek> sink = take_writer(ctx);
    auto it = ctx.state.documents.find(handle_id_arg(ctx));
    if (it == ctx.state.documents.end()) return encode_error_response("document not found");
    const PdfDocument& doc = *it->second;
    const uint64_t page = page_index_of(ctx.request.reader().get_i32("page").value_or(0));

    if (!sink) {
        auto entries = describe_page_images(doc, page);
        if (!entries) return encode_error_response(entries.error().message());
        std::vector<std::vector<uint8_t>> maps;
        maps.reserve(entries->size());
        for (const ImageEntry& e : *entries)
            maps.push_back(std::move(image_fields(e)).into_map_element());
        ResponseWriter w;
        w.put_map_list("images", maps);
        return std::move(w).finish();
    }

    // One image at a time: each record is built, written and dropped before the next.
    auto images = doc.extract_images(page);
    if (!images) return encode_error_response(images.error().message());
    for (const auto& img : *images)
        if (auto ok = write_record(*sink, std::move(image_fields(entry_of(img))).finish()); !ok)
            return write_failure(ok.error());
    static constexpr uint8_t kEnd[4] = {0, 0, 0, 0};
    if (auto ok = sink->write_all(kEnd); !ok) return write_failure(ok.error());
    ResponseWriter w;
    w.put_bool("streamed", true);
    w.put_i32("itemCount", static_cast<int32_t>(images->size()));
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
