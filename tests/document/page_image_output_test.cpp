// A page's images in Markdown and HTML: Base64 data URIs with their inline cap, PNG files in a
// folder with their references, and the images that fail, on images built in code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/page_image_output.hpp"
#include "log.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using extractors::ColorModel;
using extractors::ImageData;
using extractors::PdfImage;

// A w × h RGB image of raw samples; `bytes` other than w × h × 3 makes it fail to encode.
PdfImage rgb_image(uint32_t w, uint32_t h, size_t bytes) {
    PdfImage img;
    img.width = w;
    img.height = h;
    img.data.kind = ImageData::Kind::Raw;
    img.data.model = ColorModel::Rgb;
    img.data.bytes.assign(bytes, 0x80);
    return img;
}

// JPEG data as the file holds it; only its bytes matter for a data URI.
PdfImage jpeg_image(size_t bytes) {
    PdfImage img;
    img.width = 40;
    img.height = 40;
    img.data.kind = ImageData::Kind::Jpeg;
    img.data.bytes.assign(bytes, 0xFF);
    return img;
}

std::vector<uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(PageImages, Base64) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(bytes_of(in)), out) << in;
    EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(PageImages, DataUris) {
    const auto jpeg = image_data_uri(jpeg_image(3));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(*jpeg, "data:image/jpeg;base64,////");
    const auto png = image_data_uri(rgb_image(2, 2, 12));
    ASSERT_TRUE(png);
    ASSERT_TRUE(png->starts_with("data:image/png;base64,iVBORw0KGgo")) << *png; // the PNG signature
    EXPECT_FALSE(image_data_uri(rgb_image(4, 4, 10)));
}

TEST(PageImages, MarkdownEmbedsUpToTheCapAndSkipsFailures) {
    ConversionOptions o;
    {
        log::Capture cap;
        const std::vector<PdfImage> images{jpeg_image(3), rgb_image(4, 4, 10), jpeg_image(6)};
        EXPECT_EQ(markdown_page_images(images, o, 4),
                  "\n\n---\n\n![Image 1 from page 5](data:image/jpeg;base64,////)\n\n"
                  "![Image 3 from page 5](data:image/jpeg;base64,////////)\n\n");
        EXPECT_EQ(cap.count(log::Level::Warn, "Failed to encode image 1: "), 1u);
    }
    EXPECT_EQ(markdown_page_images(std::vector<PdfImage>{rgb_image(4, 4, 10)}, o, 0), "");

    // The longest URI within 204,800 bytes is inlined; the next longer one becomes a comment.
    const size_t largest = (kMaxInlineImageUriBytes - 23) / 4 * 3; // 204,799-byte URI
    const std::string inlined =
        markdown_page_images(std::vector<PdfImage>{jpeg_image(largest)}, o, 0);
    EXPECT_NE(inlined.find("![Image 1 from page 1](data:image/jpeg;base64,"), std::string::npos);
    const std::string suppressed =
        markdown_page_images(std::vector<PdfImage>{jpeg_image(largest + 3)}, o, 0);
    EXPECT_EQ(suppressed, "\n\n---\n\n<!-- ![Image 1 from page 1] suppressed: ~149 KB decoded "
                          "image (base64 data URI 200 KB) exceeds 200 KB inline-image cap -->\n\n");
    // HTML takes the same cap.
    const std::string html =
        html_page_images(std::vector<PdfImage>{jpeg_image(largest + 3), jpeg_image(3)}, o, 0);
    EXPECT_EQ(html, "\n<div class=\"page-images\">\n  <!-- ![Image 1 from page 1] suppressed: ~149 "
                    "KB decoded image (base64 data URI 200 KB) exceeds 200 KB inline-image cap "
                    "-->\n  <img src=\"data:image/jpeg;base64,////\" alt=\"Image 2 from page 1\" "
                    "style=\"max-width: 100%;\">\n</div>\n");
    EXPECT_EQ(html_page_images(std::vector<PdfImage>{rgb_image(4, 4, 10)}, o, 0),
              "\n<div class=\"page-images\">\n</div>\n");
    // Neither embedded nor given a folder: nothing.
    o.embed_images = false;
    EXPECT_EQ(markdown_page_images(std::vector<PdfImage>{jpeg_image(3)}, o, 0), "");
    EXPECT_EQ(html_page_images(std::vector<PdfImage>{jpeg_image(3)}, o, 0),
              "\n<div class=\"page-images\">\n</div>\n");
}

TEST(PageImages, FilesInAFolder) {
    kiln_test::TempDir dir;
    const std::vector<PdfImage> images{rgb_image(2, 3, 18), rgb_image(4, 4, 10),
                                       rgb_image(1, 1, 3)};
    ConversionOptions o;
    o.embed_images = false;
    // A folder with spaces and parentheses, ending with a separator, that does not exist yet.
    const std::string folder = (dir.path() / "out (1)").string() + "/";
    o.image_output_dir = folder;
    {
        log::Capture cap;
        const std::string md = markdown_page_images(images, o, 0);
        std::string encoded = folder;
        const std::pair<std::string, std::string> marks[] = {{" ", "%20"}, {"(", "%28"}, {")", "%29"}};
        for (const auto& [from, to] : marks)
            for (size_t p = 0; (p = encoded.find(from, p)) != std::string::npos; p += to.size())
                encoded.replace(p, from.size(), to);
        EXPECT_EQ(md, "\n\n---\n\n![Image 1 from page 1](" + encoded +
                          "page1_1.png)\n\n![Image 3 from page 1](" + encoded +
                          "page1_3.png)\n\n");
        EXPECT_EQ(cap.count(log::Level::Warn, "Failed to save image 1: "), 1u);
    }
    const auto png = kiln_test::read_file(folder + "page1_1.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    // The IHDR width and height.
    EXPECT_EQ(png[19], 2);
    EXPECT_EQ(png[23], 3);
    EXPECT_FALSE(std::filesystem::exists(folder + "page1_2.png"));
    // Nothing but the finished files is left in the folder.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(e.path().extension(), ".png") << e.path();
    }
    EXPECT_EQ(files, 2u);

    const std::string html = html_page_images(images, o, 0);
    EXPECT_NE(html.find("  <img src=\"" + folder + "page1_3.png\" alt=\"Image 3 from page 1\""),
              std::string::npos)
        << html;

    // A folder that cannot be made: the warning, and no file.
    const std::string blocked = (dir.path() / "plain-file").string();
    kiln_test::write_file(blocked, "not a folder");
    o.image_output_dir = blocked;
    log::Capture cap;
    EXPECT_EQ(markdown_page_images(std::vector<PdfImage>{rgb_image(1, 1, 3)}, o, 0), "");
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to save image 0: "), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to save PNG: "), 1u);
}

} // namespace
} // namespace pdf_kiln
