// Image stamps, image resizing and JPEG re-encoding: the objects an image stamp adds and the
// page it lands on, what pdfimages lists in the saved file, the resize records and their effect
// on the drawn size, and the optimiser's choices (a CMYK image with an inverting /Decode among
// them).
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include "editor/image_edits.hpp"
#include "editor/page_edit.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/image_files.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// Samples are packed pixel by pixel, row after row, w * h * channels bytes in all, and wrap at
// 256. Channel 1 at x = 1, y = 2 is 7 + 6 + 50 = 63. The result depends only on the arguments, so
// repeated calls give equal pixels.
std::vector<uint8_t> gradient(int w, int h, int channels) {
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) px.push_back(uint8_t((x * 7 + y * 3 + c * 50) & 255));
    return px;
}

std::vector<uint8_t> test_jpeg() {
    return kiln_test::make_jpeg(16, 8, TJPF_RGB, gradient(16, 8, 3));
}
// PNG colour type 6 is RGB with alpha: four 8-bit samples a pixel, hence four gradient channels.
std::vector<uint8_t> rgba_png() {
    return kiln_test::make_png(8, 8, 6, 8, gradient(8, 8, 4));
}
// PNG colour type 2 at 16 bits has three samples of two bytes, so the gradient is asked for six
// byte channels: 8 * 8 * 6 = 384 bytes.
std::vector<uint8_t> deep_png() {
    return kiln_test::make_png(8, 8, 2, 16, gradient(8, 8, 6));
}

// `pdfimages -list` rows as (type, width, height, colour, x-ppi), header lines dropped.
struct ListedImage {
    std::string type;
    int width = 0, height = 0;
    std::string color;
    // Horizontal pixels per inch as drawn on the page, not a property of the stored image: 100
    // pixels across 100 points give 72.
    double x_ppi = 0;
    int object = 0;
    std::string enc;
};
// Every row after the two header lines must hold numbers in the width, height, object and x-ppi
// columns, since std::stoi and std::stod throw on anything else and the calling test then fails
// with an exception.
std::vector<ListedImage> pdfimages_list(const std::string& path) {
    const auto r = kiln_test::run_command("pdfimages -list " + kiln_test::shell_quote(path));
    std::vector<ListedImage> out;
    std::istringstream lines(r.output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (n++ < 2) continue;
        std::istringstream f(line);
        std::string page, num, type, w, h, color, comp, bpc, enc, interp, object, id, xppi;
        // Extraction is by position, so the columns nobody needs are still read to reach the later
        // ones; whatever follows x-ppi is left on the line.
        f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object >>
            id >> xppi;
        ListedImage i;
        i.type = type;
        i.width = std::stoi(w);
        i.height = std::stoi(h);
        i.color = color;
        i.enc = enc;
        i.object = std::stoi(object);
        i.x_ppi = std::stod(xppi);
        out.push_back(i);
    }
    return out;
}

TEST(AddImageStamp, ObjectsAndPage) {
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    const uint32_t first = e.next_object_number;
    const auto jpeg = test_jpeg();
    ASSERT_TRUE(add_image_stamp(e, 0, jpeg, 10, 20, 100, 50, 1));
    EXPECT_EQ(e.next_object_number, first + 3); // image, form, annotation
    const Dictionary& annot = *e.modified_objects.at(first + 2).as_dict();
    EXPECT_EQ(*annot.get_name("Name"), "ImageStamp");
    // 132 is 4 + 128, the Print and Locked annotation flags: the stamp appears on paper and
    // viewers should not let it be moved or deleted.
    EXPECT_EQ(*annot.get_integer("F"), 132);
    // At full opacity neither the annotation nor the form carries transparency entries; the half
    // opaque stamp below covers the other branch.
    EXPECT_FALSE(annot.contains("CA"));
    const Object& form = e.modified_objects.at(first + 1);
    // An image XObject fills the unit square, so the matrix scales it to the 100 by 50 requested.
    // The position 10, 20 does not appear in the form's content.
    EXPECT_EQ(std::string(form.as_stream()->data->begin(), form.as_stream()->data->end()),
              "q\n100 0 0 50 0 0 cm\n/Im0 Do\nQ\n");
    EXPECT_FALSE(form.as_dict()->get_dict("Resources")->contains("ExtGState"));
    // The JPEG file goes in byte for byte, without being decoded and compressed again.
    EXPECT_EQ(*e.modified_objects.at(first).as_stream()->data, Bytes(jpeg.begin(), jpeg.end()));

    // A second stamp on the page keeps the first in /Annots; a PNG with alpha adds a soft mask
    // and, half opaque, the /CA and GS0 entries.
    ASSERT_TRUE(add_image_stamp(e, 0, rgba_png(), 10, 20, 100, 50, 0.5f));
    // Four numbers are used this time: soft mask first + 3, image first + 4, form first + 5,
    // annotation first + 6. The mask precedes the image that refers to it.
    EXPECT_EQ(e.next_object_number, first + 7);
    EXPECT_EQ(*e.modified_objects.at(first + 6).as_dict()->get_number("CA"), 0.5);
    EXPECT_TRUE(e.modified_objects.at(first + 4).as_dict()->contains("SMask"));
    // Object 10 is the dictionary of the first page; the annotations must stay in the order they
    // were added.
    const Array& annots = *e.modified_objects.at(10).as_dict()->get_array("Annots");
    ASSERT_EQ(annots.size(), 2u);
    EXPECT_EQ(annots[0].as_reference()->id, first + 2);
    EXPECT_EQ(annots[1].as_reference()->id, first + 6);
}

TEST(AddImageStamp, AddressesPagesByDisplayPositionAndFailsCleanly) {
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    ASSERT_TRUE(e.move_page(2, 0)); // source page 2 (object 14) shown first
    ASSERT_TRUE(add_image_stamp(e, 0, test_jpeg(), 0, 0, 10, 10, 1));
    // The index is looked up in the current page order, so position 0 now means object 14, and
    // object 10, the first page of the source, must stay untouched.
    EXPECT_TRUE(e.modified_objects.contains(14));
    EXPECT_FALSE(e.modified_objects.contains(10));

    // Both a bad image and a bad page index must leave the editor as it was: no object added, no
    // number consumed, not marked as modified.
    auto clean = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    const uint32_t next = clean.next_object_number;
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    const auto bad = add_image_stamp(clean, 0, gif, 0, 0, 10, 10, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid PDF: invalid image: Unsupported image format");
    // Indices run from 0 to 2 in this document, so 3 is the first one past the end; the image
    // itself is valid here.
    const auto past = add_image_stamp(clean, 3, test_jpeg(), 0, 0, 10, 10, 1);
    ASSERT_FALSE(past);
    EXPECT_TRUE(clean.modified_objects.empty());
    EXPECT_EQ(clean.next_object_number, next);
    EXPECT_FALSE(clean.is_modified());
}

TEST(AddImageStampSaved, PdfimagesListsTheStamps) {
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages")) GTEST_SKIP();
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    const auto jpeg = test_jpeg();
    ASSERT_TRUE(add_image_stamp(e, 0, jpeg, 10, 10, 100, 50, 1));
    ASSERT_TRUE(add_image_stamp(e, 0, rgba_png(), 200, 10, 100, 100, 1));
    ASSERT_TRUE(add_image_stamp(e, 1, deep_png(), 200, 10, 100, 100, 1));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "images.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    const auto list = pdfimages_list(out);
    // Four rows come from three stamps: the JPEG, the PNG and its soft mask on the first page,
    // then the 16-bit PNG on the second.
    ASSERT_EQ(list.size(), 4u) << kiln_test::run_command("pdfimages -list " + out).output;
    EXPECT_EQ(list[0].enc, "jpeg");
    EXPECT_EQ(list[1].type, "image");
    EXPECT_EQ(list[2].type, "smask");
    EXPECT_EQ(list[3].width, 8);
    // With -j pdfimages writes DCT data out as stored, so the extracted file can be compared with
    // the input bytes, which a re-encoded image would not match.
    kiln_test::run_command("pdfimages -j -f 1 -l 1 " + kiln_test::shell_quote(out) + " " +
                           kiln_test::shell_quote(dir.file("x")));
    EXPECT_EQ(kiln_test::read_file(dir.file("x-000.jpg")), jpeg);
}

// A page that draws one image twice under two names, at 100 × 100 points.
std::vector<uint8_t> two_image_page() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                "<< /ImA 5 0 R /ImB 6 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "q 100 0 0 100 50 50 cm /ImA Do Q q 100 0 0 100 300 50 cm /ImB Do Q");
    const std::string px(100 * 100 * 3, '\x80');
    // Each name has an object of its own with the same pixels, so a change to one drawing can be
    // told from the other in the listing.
    for (uint32_t n : {5u, 6u})
        b.flate_stream(n, "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace "
                          "/DeviceRGB /BitsPerComponent 8",
                       px);
    b.finish_classic();
    return b.data();
}

TEST(ResizeImage, RecordsAndHalvesTheResolution) {
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    ASSERT_TRUE(e.move_page(2, 0));
    ASSERT_TRUE(resize_image(e, 0, "Im1", 10, 20));
    ASSERT_TRUE(resize_image(e, 0, "Im1", 30, 40));
    // Records are kept under the source page index, 2 here although the page is shown first, and
    // then by image name. The second call replaces the first, leaving one entry.
    ASSERT_EQ(e.image_resizes.at(2).size(), 1u);
    EXPECT_EQ(e.image_resizes.at(2).at("Im1").width, 30.0f);
    // No position was passed, so x stays unset instead of becoming 0.
    EXPECT_FALSE(e.image_resizes.at(2).at("Im1").x);
    const auto bad = resize_image(e, 3, "Im1", 1, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid PDF: Page index 3 out of range");

    // A plain return, not a skip, lets the record checks above still count as a pass where the
    // tools are absent.
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages")) return;
    auto doc = kiln_test::editor_of_bytes(two_image_page());
    ASSERT_TRUE(resize_image(doc, 0, "ImA", 200, 100));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(doc, dir, "resized.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    const auto list = pdfimages_list(out);
    ASSERT_EQ(list.size(), 2u);
    // ImA now spreads 100 pixels over 200 points: 100 / (200 / 72) = 36 per inch. ImB keeps 100
    // points and so 72.
    EXPECT_NEAR(list[0].x_ppi, 36, 1);
    EXPECT_NEAR(list[1].x_ppi, 72, 1);
}

TEST(JpegReencode, ComponentLayouts) {
    EXPECT_TRUE(reencode_image_as_jpeg(Bytes(16 * 16, 128), 16, 16, 1, 75));
    EXPECT_TRUE(reencode_image_as_jpeg(Bytes(16 * 16 * 3, 128), 16, 16, 3, 75));
    EXPECT_TRUE(reencode_image_as_jpeg(Bytes(16 * 16 * 4, 0), 16, 16, 4, 75));
    // Two components match none of the accepted layouts of one, three or four, even though the
    // buffer has the right length.
    EXPECT_FALSE(reencode_image_as_jpeg(Bytes(16 * 16 * 2, 0), 16, 16, 2, 75));
    EXPECT_FALSE(reencode_image_as_jpeg(Bytes(10, 0), 16, 16, 1, 75)); // short samples
}

// One CMYK image of 200 × 200 (flate, an inverting /Decode), one RGB flate image and one JPEG.
std::vector<uint8_t> images_to_optimise() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                "<< /C 5 0 R /R 6 0 R /J 7 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "q 200 0 0 200 10 10 cm /C Do Q q 200 0 0 200 300 10 cm /R Do Q "
                    "q 100 0 0 100 10 400 cm /J Do Q");
    // Inverted CMYK: the stored samples are 255 − ink, a pale cyan wash over a gradient.
    std::string cmyk;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            // With /Decode [1 0] a stored 195 reads back as 60 of 255 cyan. Magenta grows with x,
            // so x = 100 stores 205 for 50 of ink, yellow grows with y in the same way, and black
            // stores 255 for none.
            cmyk.push_back(char(255 - 60));
            cmyk.push_back(char(255 - (x & 0xFF) / 2));
            cmyk.push_back(char(255 - (y & 0xFF) / 2));
            cmyk.push_back(char(255));
        }
    b.flate_stream(5, "/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace "
                      "/DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]",
                   cmyk);
    std::string rgb;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            // A smooth picture with a little grain, as a scan has: flate keeps the grain,
            // JPEG smooths it at a small cost.
            rgb.push_back(char(x + ((x * y * 31) & 7)));
            // The grain on the red sample above adds 0 to 7, so it peaks at 199 + 7 = 206 and
            // never wraps.
            rgb.push_back(char(y));
            rgb.push_back(char((x + y) / 2));
        }
    b.flate_stream(6, "/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace "
                      "/DeviceRGB /BitsPerComponent 8",
                   rgb);
    const auto jpeg = kiln_test::make_jpeg(200, 200, TJPF_RGB, gradient(200, 200, 3));
    b.stream(7, "/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /DCTDecode",
             std::string(jpeg.begin(), jpeg.end()));
    b.finish_classic();
    return b.data();
}

TEST(OptimizeImages, ReplacesLargeImagesAndAppliesTheCmykDecode) {
    auto e = kiln_test::editor_of_bytes(images_to_optimise());
    // All three images are 200 pixels a side, so a limit of 201 leaves every one out, and a run
    // that replaces nothing must not mark the document as modified.
    auto none = optimize_images(e, 75, 201);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(e.is_modified());
    auto count = optimize_images(e, 75, 128);
    ASSERT_TRUE(count);
    // The limit of 128 admits all three by size, but only the two flate images are replaced;
    // object 7 is a JPEG already and is left alone.
    EXPECT_EQ(*count, 2u);
    const Dictionary& cmyk = *e.modified_objects.at(5).as_dict();
    EXPECT_EQ(*cmyk.get_name("ColorSpace"), "DeviceRGB");
    EXPECT_EQ(*cmyk.get_name("Filter"), "DCTDecode");
    // The inversion has gone into the new RGB samples. A /Decode left behind would apply it a
    // second time, and its eight numbers would not fit three components.
    EXPECT_FALSE(cmyk.contains("Decode"));
    EXPECT_FALSE(e.modified_objects.contains(7));

    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages")) return;
    kiln_test::TempDir dir;
    const std::string src = dir.file("src.pdf");
    const auto bytes = images_to_optimise();
    kiln_test::write_file(src, std::string(bytes.begin(), bytes.end()));
    const std::string out = kiln_test::save_to(e, dir, "optimised.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(src));
    size_t jpegs = 0;
    // The comparison adds 1 for each JPEG row; the expected 3 are the two converted images and the
    // one that was JPEG from the start.
    for (const auto& i : pdfimages_list(out)) jpegs += i.enc == "jpeg";
    EXPECT_EQ(jpegs, 3u);
    const auto a = kiln_test::pdftoppm_render(src, 1, 72, dir, "a");
    const auto b = kiln_test::pdftoppm_render(out, 1, 72, dir, "b");
    ASSERT_TRUE(a && b);
    // Comparing rendered pages checks the colours as well as the detail: a CMYK image converted
    // without its inversion would differ widely from the source.
    EXPECT_GE(kiln_test::psnr(*a, *b), 30.0);
}

} // namespace
} // namespace pdf_kiln
