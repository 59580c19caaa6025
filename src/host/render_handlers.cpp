/*
 * Answers two requests on an opened document: pages rendered as PNG, and the images a page draws.
 * Both handlers take the job's write stream first, then look the document up by its handle, and
 * whether there was a stream decides the shape of the answer. Without one, the result travels
 * inside the answer; with one, results go out singly as length-prefixed records closed by a zero
 * length, and the answer carries a count. Both shapes share their field builders, so a record has
 * the same fields either way. A page that fails ends its request, while an image that cannot be
 * converted is logged and skipped.
 */
#include "host/render_handlers.hpp"

#include <algorithm>

#include "decoders/ccitt.hpp"
#include "decoders/filter_chain.hpp"
#include "extractors/images.hpp"
#include "host/dispatch.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"

namespace pdf_kiln::host {

namespace {

// A page argument widened with its sign, as the interface counts pages.
uint64_t page_index_of(int32_t v) {
    // Going through int64_t keeps the sign bits: -1 becomes 2^64 - 1, an index far beyond a real
    // page count, and not 4294967295.
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// The fit box, limited to what a pixmap side can hold; a negative size means no fit.
uint32_t fit_side(const HandlerContext& ctx, std::string_view key) {
    // A missing field reads as 0, the same as asking for no fit; -5 is clamped to 0 as well.
    const int32_t v = ctx.request.reader().get_i32(key).value_or(0);
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, rendering::kMaxPixmapSide));
}

std::vector<uint8_t> page_answer(HostRender&& r) {
    ResponseWriter w;
    w.put_i32("width", static_cast<int32_t>(r.width));
    w.put_i32("height", static_cast<int32_t>(r.height));
    w.put_bytes("data", std::move(r.png));
    return std::move(w).finish();
}

// Frames a record as a four-byte little-endian length followed by its bytes: 300 bytes are
// announced as 2C 01 00 00. The handlers end a stream with a length of zero, so a record itself
// must not be empty.
std::expected<void, IoError> write_record(WriteSeek& sink, std::span<const uint8_t> record) {
    const auto n = static_cast<uint32_t>(record.size());
    const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    if (auto ok = sink.write_all(len); !ok) return ok;
    return sink.write_all(record);
}

// Turns a stream failure into an error answer, worded through PdfError like the other failures of
// these handlers.
std::vector<uint8_t> write_failure(const IoError& e) {
    return encode_error_response(PdfError::invalid_pdf(e.message).message());
}

constexpr std::string_view kImagesTarget = "pdf_kiln::host::images";

// Samples per pixel, used to size a row. Rgb leaves the switch and shares the final return, which
// also gives the function a value after the switch.
uint64_t components_of(extractors::ColorModel m) {
    switch (m) {
    case extractors::ColorModel::Gray: return 1;
    case extractors::ColorModel::Cmyk: return 4;
    case extractors::ColorModel::Rgb: break;
    }
    return 3;
}

// The "data" of a record: JPEG data as it is; any other data as the samples it stands for,
// `height` rows of width × components × bits per sample rounded up to whole bytes (the layout
// a reader of the record expects from its size): fax-coded data decoded, short data padded
// with zeros, bytes past the last row cut. An image whose samples cannot be had, or would pass
// the decompression cap, fails with the reason.
Result<Bytes> record_data(const extractors::PdfImage& img) {
    // JPEG data leaves before the size computation, so neither the cap nor the padding below
    // applies to it.
    if (img.data.is_jpeg()) return img.data.bytes;
    // The fax path needs both the coding mark and one bit per component; other images take their
    // depth from sample_bits.
    const bool fax = img.ccitt_coded && img.bits_per_component == 1;
    const uint64_t bits = fax ? 1 : img.sample_bits;
    const uint64_t cap = decoders::max_decompress_bytes();
    // For 10 × 5 RGB pixels at 8 bits, a row is 240 bits or 30 bytes and the total 150; at one
    // grey bit a row is 10 bits, rounded up to 2 bytes, and the total 10. Both products are
    // checked for overflow, since a wrapped total could slip under the cap and give a buffer too
    // small for the image.
    uint64_t row_bits = 0, total = 0;
    if (__builtin_mul_overflow(uint64_t(img.width), components_of(img.data.model) * bits,
                               &row_bits) ||
        __builtin_mul_overflow((row_bits + 7) / 8, uint64_t(img.height), &total) || total > cap)
        return fail(PdfError::image(fmt::format(
            "an image of {}x{} needs more sample bytes than the decompression cap of {} MiB",
            img.width, img.height, decoders::cap_in_mb(cap))));
    Bytes out;
    if (fax) {
        // An image without fax parameters is decoded with its own height and width.
        decoders::CcittParams p = img.ccitt_params.value_or(
            decoders::CcittParams{img.height, -1, img.width});
        // Parameters that came with the image may lack a row count; the image's height then fills
        // it in before decoding.
        if (!p.rows) p.rows = img.height;
        auto rows = decoders::decode_ccitt_image(img.data.bytes, p, cap);
        if (!rows) return fail(rows.error());
        // The decoded rows mark with 1 the pixels shown black (/BlackIs1 already applied); as
        // grey samples black is 0.
        for (uint8_t& b : *rows) b = static_cast<uint8_t>(~b);
        out = std::move(*rows);
    } else {
        out = img.data.bytes;
    }
    // Comes after the flip of the fax rows, so rows still missing after decoding are filled with
    // zero samples, as for any other short data. With a total of 10, 7 bytes gain three zeros and
    // 12 lose two.
    out.resize(size_t(total), 0);
    return out;
}

// The format name and record_data rest on the same is_jpeg test, so the label matches the bytes it
// describes. A failure is passed on for the caller to log.
Result<ImageEntry> entry_of(const extractors::PdfImage& img) {
    auto data = record_data(img);
    if (!data) return fail(data.error());
    return ImageEntry{img.data.is_jpeg() ? "jpeg" : "raw",
                      img.color_space.name(),
                      std::move(*data),
                      img.width,
                      img.height,
                      img.bits_per_component};
}

// An image whose data cannot be answered is left out of the answer, with the reason logged.
void warn_left_out(uint64_t page, size_t ordinal, const PdfError& error) {
    // Ordinals count from 0 in the walks and are logged from 1; the page number is logged as the
    // request counts it.
    log::warn(kImagesTarget, "Image {} of page {} is left out of the answer: {}", ordinal + 1,
              page, error.message());
}

// Returns the writer unfinished because the two callers close it differently: as an element of a
// map list in the answer, or as a record of its own in the stream.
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
    // One zero side is enough to turn fitting off: 800 × 0 renders at the default resolution.
    Result<rendering::RenderedPage> page =
        max_width != 0 && max_height != 0
            ? rendering::render_page_to_fit(doc, page_index, max_width, max_height, options)
            : rendering::PageRenderer(options).render_page(doc, page_index);
    if (!page) return fail(page.error());
    return HostRender{std::move(page->data), page->width, page->height};
}

std::vector<uint8_t> handle_render(HandlerContext& ctx) {
    // Taken before the document lookup, so the writer is owned here and released on the early
    // returns too.
    std::unique_ptr<WriteSeek> sink = take_writer(ctx);
    auto it = ctx.state.documents.find(handle_id_arg(ctx));
    if (it == ctx.state.documents.end()) return encode_error_response("document not found");
    const PdfDocument& doc = *it->second;
    const uint32_t max_width = fit_side(ctx, "maxWidth");
    const uint32_t max_height = fit_side(ctx, "maxHeight");
    const FieldReader args = ctx.request.reader();

    // Without a stream a single page is answered, index 0 if the request names none; pageIndices
    // is not looked at.
    if (!sink) {
        auto r = render_page_for_host(doc, page_index_of(args.get_i32("page").value_or(0)),
                                      max_width, max_height);
        if (!r) return encode_error_response(r.error().message());
        return page_answer(std::move(*r));
    }

    std::vector<uint64_t> pages;
    // A non-empty list is followed as given, order and repeats included: [2, 0, 2] yields three
    // records. A missing or empty list means the whole document.
    if (const auto* list = args.get_i32_list("pageIndices"); list && !list->empty()) {
        for (int32_t p : *list) pages.push_back(page_index_of(p));
    } else if (auto count = doc.page_count()) {
        for (uint64_t i = 0; i < *count; ++i) pages.push_back(i);
    }
    for (uint64_t page : pages) {
        // Each PNG is written before the next page is rendered, so the pages are not gathered in
        // memory. A failure returns at once: records already written stay in the stream, and no
        // end mark follows them.
        auto r = render_page_for_host(doc, page, max_width, max_height);
        if (!r) return encode_error_response(r.error().message());
        if (auto ok = write_record(*sink, page_answer(std::move(*r))); !ok)
            return write_failure(ok.error());
    }
    // A length of zero in place of a record's length tells the reader that the stream is complete.
    static constexpr uint8_t kEnd[4] = {0, 0, 0, 0};
    if (auto ok = sink->write_all(kEnd); !ok) return write_failure(ok.error());
    ResponseWriter w;
    w.put_bool("streamed", true);
    w.put_i32("itemCount", static_cast<int32_t>(pages.size()));
    return std::move(w).finish();
}

Result<std::vector<ImageEntry>> describe_page_images(const PdfDocument& doc, uint64_t page_index) {
    std::vector<ImageEntry> out;
    size_t ordinal = 0;
    auto ok = doc.for_each_extracted_image(
        page_index, [&](const extractors::PdfImage& img, const ImagePlacement&) {
            // A failed conversion still returns success to the walk, so the images after it are
            // listed too.
            if (auto entry = entry_of(img))
                out.push_back(std::move(*entry));
            else
                warn_left_out(page_index, ordinal, entry.error());
            // Advances for left-out images as well, so the logged number is the image's place in
            // the walk: if the second of three fails, the log says image 2 and the list holds two
            // entries.
            ++ordinal;
            return Status{};
        });
    if (!ok) return fail(ok.error());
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

    // One image at a time: each record is built, written and dropped before the next image is
    // read, and an image drawn again is not read again.
    size_t written = 0, ordinal = 0;
    // Keeps a stream failure apart from a failure of the walk itself. The callback also returns an
    // error, since going on would only convert images that can no longer be delivered.
    std::optional<IoError> write_error;
    auto walked = doc.for_each_extracted_image(
        page, [&](const extractors::PdfImage& img, const ImagePlacement&) -> Status {
            auto entry = entry_of(img);
            if (!entry) {
                warn_left_out(page, ordinal++, entry.error());
                return {};
            }
            ++ordinal;
            if (auto ok = write_record(*sink, std::move(image_fields(*entry)).finish()); !ok) {
                write_error = ok.error();
                return fail(PdfError::invalid_pdf(ok.error().message));
            }
            ++written;
            return {};
        });
    // Looked at before the walk's own result, so a broken stream is answered with the stream's
    // reason.
    if (write_error) return write_failure(*write_error);
    if (!walked) return encode_error_response(walked.error().message());
    static constexpr uint8_t kEnd[4] = {0, 0, 0, 0};
    if (auto ok = sink->write_all(kEnd); !ok) return write_failure(ok.error());
    ResponseWriter w;
    w.put_bool("streamed", true);
    // Counts records written, not images met: three images with one left out give 2.
    w.put_i32("itemCount", static_cast<int32_t>(written));
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
