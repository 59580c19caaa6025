// What `extractImages` answers for each image: data of exactly the size its fields describe (or
// the image left out with the reason logged), each image read once per page however often it is
// drawn, and a form image cache bounded by the bytes it holds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/images.hpp"
#include "host/render_handlers.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::host {
namespace {

// A page drawing image XObject 10 (`dict` entries, `data` as its stream) `times` times.
std::string image_page(const std::string& dict, const std::string& data, int times = 1) {
    std::string content;
    for (int i = 0; i < times; ++i) content += fmt::format("q 10 0 0 10 {} 0 cm /I Do Q ", i);
    return kiln_test::one_page_pdf(
        content, "/XObject << /I 10 0 R >>", "/MediaBox [0 0 200 200]",
        {fmt::format("<< /Type /XObject /Subtype /Image {} /Length {} >>\nstream\n{}\nendstream",
                     dict, data.size(), data)});
}

TEST(ImageRecords, DataHoldsWhatTheFieldsDescribe) {
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
        size_t expected; // bytes of data; 0: the image is left out
        std::string first_bytes = {};
    };
    // Images narrower or lower than eight pixels are not listed: every case is at least 8 × 8.
    const Case cases[] = {
        {"short 8-bit grey is padded",
         "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string(10, '\x7f'), 64},
        {"long RGB is cut to its rows",
         "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string(200, '\x10'), 192},
        // 16-bit samples are answered as 8-bit ones.
        {"16-bit RGB with an odd byte",
         "/Width 9 /Height 9 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         std::string(485, '\x20'), 243},
        {"1-bit rows are padded to whole bytes",
         "/Width 9 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1",
         std::string(2, '\xff'), 16},
        {"a huge image with a few bytes",
         "/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string(300, '\0'), 0},
        {"a huge CMYK image",
         "/Width 65535 /Height 65535 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
         std::string(64, '\0'), 0},
        // Eight all-white rows of G4: each row is the single code V0. As grey samples white is
        // 1 unless /BlackIs1 makes black 1.
        {"CCITT data is decoded to rows",
         "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
         "/DecodeParms << /K -1 /Columns 8 /Rows 8 >>",
         std::string(1, '\xFF'), 8, std::string(8, '\xFF')},
        {"CCITT data with BlackIs1",
         "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
         "/DecodeParms << /K -1 /Columns 8 /Rows 8 /BlackIs1 true >>",
         std::string(1, '\xFF'), 8, std::string(8, '\0')},
        {"JBIG2 data that does not decode",
         "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
         std::string(12, '\x01'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = kiln_test::open_pdf(image_page(c.dict, c.data));
        log::Capture logs;
        auto entries = describe_page_images(*doc, 0);
        ASSERT_TRUE(entries);
        if (c.expected == 0) {
            EXPECT_TRUE(entries->empty());
            EXPECT_EQ(logs.count(log::Level::Warn, "left out"), 1u);
            continue;
        }
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0].data.size(), c.expected);
        if (!c.first_bytes.empty()) {
            EXPECT_EQ(std::string((*entries)[0].data.begin(), (*entries)[0].data.end()),
                      c.first_bytes);
        }
    }
}

TEST(ImageRecords, AnImageDrawnManyTimesIsReadOnce) {
    // Forty placements of one 64 × 64 image: forty answers from one read.
    auto doc = kiln_test::open_pdf(
        image_page("/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   std::string(64 * 64 * 3, '\x40'), 40));
    std::set<const extractors::PdfImage*> read;
    std::set<float> placed_at;
    size_t seen = 0;
    auto ok = doc->for_each_extracted_image(
        0, [&](const extractors::PdfImage& img, const ImagePlacement& where) {
            read.insert(&img);
            placed_at.insert(where.matrix.e);
            ++seen;
            return Status{};
        });
    ASSERT_TRUE(ok);
    EXPECT_EQ(seen, 40u);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(placed_at.size(), 40u);
    // The list form gives the same forty placements.
    auto list = doc->extract_images(0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 40u);
    EXPECT_EQ((*list)[39].matrix.e, 39.0f);
    // A failing sink ends the walk with its error.
    size_t calls = 0;
    auto stopped = doc->for_each_extracted_image(0, [&](const auto&, const auto&) -> Status {
        ++calls;
        return fail(PdfError::invalid_pdf("stop"));
    });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(calls, 1u);
}

TEST(ImageRecords, FormImageCacheIsBoundedByBytes) {
    // Sixteen pages, each drawing a form of its own that draws a 3 MB image of its own.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const int pages = 16;
    for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 10 + 4 * p);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    const std::string pixels = kiln_test::flate(std::string(1000 * 1000 * 3, '\x80'));
    for (int p = 0; p < pages; ++p) {
        const uint32_t n = uint32_t(10 + 4 * p);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents "
                                "{} 0 R /Resources << /XObject << /F {} 0 R >> >> >>",
                                n + 1, n + 2));
        b.stream(n + 1, "", "/F Do");
        b.stream(n + 2,
                 fmt::format("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /I {} "
                             "0 R >> >>",
                             n + 3),
                 "q 50 0 0 50 0 0 cm /I Do Q");
        b.stream(n + 3,
                 "/Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
                 pixels);
    }
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    for (int p = 0; p < pages; ++p) {
        auto list = doc->extract_images(uint64_t(p));
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].data.bytes.size(), 3'000'000u);
    }
    // Each entry holds one form's 3 MB image: sixteen would pass the bound.
    auto cache = doc->page_caches.form_image_cache.lock();
    EXPECT_LE(cache->weight(), kFormImageCacheBytes);
    EXPECT_LE(cache->size() * 3'000'000, kFormImageCacheBytes);
    EXPECT_GE(cache->size(), 1u);
}

} // namespace
} // namespace pdf_kiln::host
