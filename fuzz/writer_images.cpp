// Fuzzes the writer's image intake: the input is the bytes of an image file (PNG, JPEG or
// anything else), taken as the editor's stamp takes it (the PNG and JPEG readers directly) and
// as a page's image is taken when a document is written (the image phase, with the image
// placed twice so that the second placement shares the first one's objects). What comes out
// is checked: the image's dictionaries serialise, a PNG's planes inflate to exactly one
// predictor row of each plane per image row, and the repeated placement shares its objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

#include "quiet_logs.hpp"
#include "writer/image_handler.hpp"
#include "writer/object_serializer.hpp"
#include "writer/writer_page.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::writer;

void check(bool ok) {
    if (!ok) std::abort();
}

// The inflated size of a zlib stream, or nothing when it does not inflate.
std::optional<size_t> inflated_size(const Bytes& z) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    std::vector<uint8_t> chunk(1 << 16);
    size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = chunk.data();
        s.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&s, Z_NO_FLUSH);
        total += chunk.size() - s.avail_out;
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return std::nullopt;
    return total;
}

void check_serialises(const Object& o) {
    check(ObjectSerializer().serialize_to_bytes(o).has_value());
}

void check_png(const ImageXObjectData& png) {
    const size_t colors = png.color_space == ColorSpace::Gray ? 1 : 3;
    check(png.filter == ImageFilter::Flate && png.bits_per_component == 8);
    check(png.color_space == ColorSpace::Gray || png.color_space == ColorSpace::RGB);
    check(inflated_size(*png.data) == size_t(png.height) * (size_t(png.width) * colors + 1));
    if (png.smask)
        check(inflated_size(**png.smask) == size_t(png.height) * (size_t(png.width) + 1));
    check_serialises(build_image_xobject_dict(png));
    if (auto smask = build_smask_xobject_dict(png)) check_serialises(*smask);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    // Large images are real work, not faults: a lower cap keeps each run short.
    static const bool capped = [] { return setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 0) == 0; }();
    (void)capped;
    const ByteView bytes(data, size);
    const SharedBytes file = make_shared_bytes(Bytes(bytes.begin(), bytes.end()));

    if (auto png = decode_png_for_embedding(bytes)) check_png(*png);
    if (auto jpeg = parse_jpeg_header(file)) {
        check(jpeg->data == file && !jpeg->smask && jpeg->filter == ImageFilter::Dct);
        check_serialises(build_image_xobject_dict(*jpeg));
    }

    // The same bytes placed as a JPEG, a PNG and a raw image with alpha, each twice.
    std::vector<WriterPage> pages;
    pages.emplace_back(100, 100);
    for (const uint8_t format : {0, 1, 4}) {
        ImageContent image;
        image.data = file;
        if (format == 4) image.alpha = file;
        image.width = 3;
        image.height = 2;
        image.format = format;
        image.color_space = format == 4 ? ColorSpace::Indexed : ColorSpace::RGB;
        pages[0].images.push_back(PageImage{image, "Im1"});
        pages[0].images.push_back(PageImage{image, "Im2"});
    }
    uint32_t next = 1;
    std::vector<std::pair<uint32_t, Object>> objects;
    const auto ids = run_image_phase(pages, next, objects);
    check(ids.size() == 1 && ids[0].size() == 6);
    for (size_t k = 0; k < 6; k += 2) check(ids[0][k] == ids[0][k + 1]);
    uint32_t expect = 1;
    for (const auto& [number, object] : objects) {
        check(number == expect++);
        check_serialises(object);
    }
    check(next == expect);
    return 0;
}
