// A page whose element tree an edit stored: the save writes the content rendered from the tree
// in place of the page's own, with its images and fonts in the page's resources.
#include <gtest/gtest.h>

#include "writer/content_elements.hpp"
#include "editor/page_edit.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/image_files.hpp"
#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"

namespace pdf_kiln {
namespace {

writer::StructureNode node(std::string tag, std::vector<writer::ContentElement> children) {
    writer::StructureNode n;
    n.struct_type = std::move(tag);
    n.children = std::move(children);
    return n;
}

// The Figure sits inside the Document beside the text, so one tree exercises nesting, a font and
// an image together. The numbering test and the save test both rely on this shape.
writer::StructureNode tree_with_text_and_image() {
    writer::TextContent text;
    text.text = "Hello tree";
    text.font_name = "Helvetica";
    text.font_size = 20;
    text.x = 72;
    text.y = 600;
    std::vector<uint8_t> rgba;
    // There are 16 * 16 = 256 pixels, so i runs 0 to 255 and fits uint8_t exactly. The colour is
    // constant while alpha differs at each pixel, so the image cannot be written as opaque, and
    // the save test later looks for the resulting soft mask.
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {200, 30, 30, uint8_t(i)});
    const auto png = kiln_test::make_png(16, 16, 6, 8, rgba);
    writer::ImageContent image;
    image.data = make_shared_bytes(Bytes(png.begin(), png.end()));
    image.width = 16;
    image.height = 16;
    image.format = 1;
    // The box is x, y, width, height in page units: left 72, bottom 300, then 160 by 160.
    image.bbox = {72, 300, 160, 160};
    return node("Document",
                {writer::ContentElement(text),
                 writer::ContentElement(node("Figure", {writer::ContentElement(image)}))});
}

// The parent takes its number before its children, so Document gets 0 and the Figure nested in it
// gets 1.
TEST(ContentElementsRender, NumbersGroupsDepthFirst) {
    auto rendered = writer::render_content_elements(tree_with_text_and_image());
    ASSERT_TRUE(rendered);
    const std::string content(rendered->content.begin(), rendered->content.end());
    const size_t root = content.find("/Document <</MCID 0>> BDC");
    const size_t figure = content.find("/Figure <</MCID 1>> BDC");
    // Both positions are asserted before they are compared, because npos is the largest size_t and
    // a missing Figure would otherwise still satisfy root < figure.
    ASSERT_NE(root, std::string::npos) << content;
    ASSERT_NE(figure, std::string::npos) << content;
    EXPECT_LT(root, figure);
    // The image hangs under Figure, not the root, so this also shows that resources from nested
    // groups are gathered into the one result.
    EXPECT_EQ(rendered->images.size(), 1u);
    EXPECT_EQ(rendered->fonts.count("Helvetica"), 1u);
    // A group without children is valid input: rendering succeeds and yields no images.
    auto empty = writer::render_content_elements(node("P", {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->images.empty());
}

TEST(ContentElementsSaved, TreeReplacesThePagesContent) {
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages")) GTEST_SKIP();
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    // Pages are indexed from 0 here but numbered from 1 in page_text, so index 1 is the page read
    // back as 2 below.
    ASSERT_TRUE(store_page_elements(e, 1, tree_with_text_and_image()));
    // Index 3 would be a fourth page and must be refused. The checks that follow use the same
    // editor, so the refused call must also leave the stored tree intact.
    EXPECT_FALSE(store_page_elements(e, 3, node("Document", {})));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "tree.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    const std::string second = kiln_test::page_text(out, 2);
    EXPECT_NE(second.find("Hello tree"), std::string::npos) << second;
    // Finding the new text is not enough, since appended content would pass that too. The old text
    // must also be gone.
    EXPECT_EQ(second.find("Page 2"), std::string::npos) << second;
    EXPECT_NE(kiln_test::page_text(out, 1).find("Page 1"), std::string::npos);
    const auto list = kiln_test::run_command("pdfimages -list " + kiln_test::shell_quote(out));
    EXPECT_NE(list.output.find("smask"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" image "), std::string::npos) << list.output;
}

// One page drawing three palette and Lab images: /A an Indexed RGB image whose table is a
// string, /B a 2-bit Indexed CMYK image whose table is a compressed stream, /C a Lab image
// whose parameters are a referenced dictionary, /D a palette over that Lab space.
std::vector<uint8_t> palette_and_lab_pdf() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 260 100] /Contents 4 0 R "
                "/Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 10 0 R >> >> >>");
    // Each cm scales the unit square to 60 by 60 and moves it to x = 5, 70, 135 or 200. The q and
    // Q pairs keep one matrix from adding to the next.
    b.stream(4, "",
             "q 60 0 0 60 5 20 cm /A Do Q q 60 0 0 60 70 20 cm /B Do Q "
             "q 60 0 0 60 135 20 cm /C Do Q q 60 0 0 60 200 20 cm /D Do Q");
    std::string indices;
    // The i / 4 term shifts each row by one: 0 1 2 3, then 1 2 3 0, 2 3 0 1, 3 0 1 2. All four
    // palette entries are therefore used in every row.
    for (int i = 0; i < 16; ++i) indices.push_back(char((i + i / 4) % 4));
    b.stream(5,
             "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
             "/ColorSpace [/Indexed /DeviceRGB 3 <FF0000 00C000 2040FF FFE000>]",
             indices);
    // Four 2-bit indices a row: 0 1 2 3, then shifted.
    b.stream(6,
             "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 2 "
             "/ColorSpace [/Indexed /DeviceCMYK 3 8 0 R]",
             std::string("\x1B\x6C\xB1\xC6", 4));
    // The length 16 is given explicitly because the table contains zero bytes, at which a plain C
    // string would end. It is 4 entries of 4 CMYK bytes.
    b.flate_stream(8, "",
                   std::string("\xFF\x00\x00\x00\x00\xFF\x00\x00"
                               "\x00\x00\xFF\x00\x20\x20\x20\x80",
                               16));
    // Three bytes a pixel, 48 in all. The first and third components vary along a row and the
    // second from row to row: pixel 0 is 40, 60, 200 and pixel 15 is 76, 150, 80.
    std::string lab;
    for (int i = 0; i < 16; ++i)
        lab += {char(40 + 12 * (i % 4)), char(60 + 30 * (i / 4)), char(200 - 40 * (i % 4))};
    b.stream(7,
             "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
             "/ColorSpace [/Lab 9 0 R]",
             lab);
    b.object(9, "<< /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>");
    b.stream(10,
             "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
             "/ColorSpace [/Indexed [/Lab 9 0 R] 3 <60C040 3080C0 A04080 E0FF00>]",
             indices);
    b.finish_classic();
    return b.data();
}

// The image XObject `number` of the source as an element drawn at `box`, its samples as the
// file holds them after decoding and its colour read from its /ColorSpace.
writer::ImageContent image_element(const DocumentEditor& e, uint32_t number,
                                   std::array<float, 4> box) {
    // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function that
    // returns a value.
    auto xobject = e.source->load_object(number, 0);
    EXPECT_TRUE(xobject);
    auto colour = writer::image_colour_of(e.source.get(), *xobject->as_dict()->get("ColorSpace"));
    EXPECT_TRUE(colour) << (colour ? "" : colour.error().message());
    auto samples = e.source->decode_stream(*xobject, number, 0);
    EXPECT_TRUE(samples);
    writer::ImageContent image;
    image.data = make_shared_bytes(std::move(*samples));
    image.width = image.height = 4;
    // This is 2 for object 6 and 8 for the others; the samples stay packed as decoded, so the
    // depth must travel with them.
    image.bits_per_component = uint8_t(*xobject->as_dict()->get_integer("BitsPerComponent"));
    image.format = 5;
    image.color_space = colour->space;
    image.palette = colour->palette;
    // Object 10 needs both palette and lab, since its palette entries are themselves Lab values.
    image.lab = colour->lab;
    image.bbox = box;
    return image;
}

TEST(ContentElementsImageColour, ReadsPalettesAndLabParameters) {
    auto e = kiln_test::editor_of_bytes(palette_and_lab_pdf());
    const auto colour_of = [&](uint32_t number) {
        auto xobject = e.source->load_object(number, 0);
        EXPECT_TRUE(xobject);
        return writer::image_colour_of(e.source.get(), *xobject->as_dict()->get("ColorSpace"));
    };
    auto string_table = colour_of(5);
    ASSERT_TRUE(string_table);
    EXPECT_EQ(string_table->space, writer::ColorSpace::Indexed);
    EXPECT_EQ(string_table->palette,
              (writer::ImagePalette{
                  writer::ColorSpace::RGB, 3, {255, 0, 0, 0, 192, 0, 32, 64, 255, 255, 224, 0}}));
    auto stream_table = colour_of(6);
    ASSERT_TRUE(stream_table);
    ASSERT_TRUE(stream_table->palette);
    EXPECT_EQ(stream_table->palette->base, writer::ColorSpace::CMYK);
    EXPECT_EQ(stream_table->palette->lookup,
              (Bytes{255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 32, 32, 32, 128}));
    auto lab = colour_of(7);
    ASSERT_TRUE(lab);
    EXPECT_EQ(lab->space, writer::ColorSpace::Lab);
    // The dictionary has no /BlackPoint, so the middle triple is the default of zeros.
    EXPECT_EQ(lab->lab,
              (writer::LabParameters{{0.9642f, 1, 0.8249f}, {0, 0, 0}, {-128, 127, -128, 127}}));
    auto lab_table = colour_of(10);
    ASSERT_TRUE(lab_table);
    ASSERT_TRUE(lab_table->palette);
    EXPECT_EQ(lab_table->palette->base, writer::ColorSpace::Lab);
    EXPECT_EQ(lab_table->palette->lookup.size(), 12u);
    // The first table byte comes back unchanged, so entries are kept as Lab bytes and not
    // converted to RGB.
    EXPECT_EQ(lab_table->palette->lookup[0], 0x60);
    EXPECT_EQ(lab_table->lab, lab->lab);

    // When error is set, it is a fragment the message must contain, and want is not looked at.
    struct Case {
        const char* space;
        writer::ColorSpace want;
        const char* error; // nullptr: read
    };
    // The readable cases reduce to a device family, ICCBased by its /N. Among the refused ones,
    // 300 exceeds 255, the highest index PDF allows, and /NotATable is a name, neither string nor
    // stream.
    const Case cases[] = {
        {"/DeviceGray", writer::ColorSpace::Gray, nullptr},
        {"[/CalRGB << /WhitePoint [0.95 1 1.09] >>]", writer::ColorSpace::RGB, nullptr},
        {"[/ICCBased << /N 4 >>]", writer::ColorSpace::CMYK, nullptr},
        {"[/Separation /Spot /DeviceCMYK 0 0 R]", {}, "cannot be carried by a page element"},
        {"[/Indexed /DeviceRGB 300 <FF0000>]", {}, "highest index"},
        {"[/Indexed /DeviceRGB 0 /NotATable]", {}, "without a lookup table"},
    };
    for (const Case& c : cases) {
        kiln_test::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
        b.object(4, c.space);
        b.finish_classic();
        auto doc = PdfDocument::open(PdfSource::memory(b.data()));
        ASSERT_TRUE(doc);
        // The space is passed as a reference to object 4, so every case also goes through
        // resolving it.
        auto read = writer::image_colour_of(doc->get(), Object::reference(4, 0));
        if (!c.error) {
            ASSERT_TRUE(read) << c.space << ": " << read.error().message();
            EXPECT_EQ(read->space, c.want) << c.space;
        } else {
            ASSERT_FALSE(read) << c.space;
            EXPECT_NE(read.error().message().find(c.error), std::string::npos)
                << c.space << ": " << read.error().message();
        }
    }
}

// The four images regenerated from elements render as the source draws them.
TEST(ContentElementsSaved, PaletteAndLabImagesKeepTheirColours) {
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    const auto bytes = palette_and_lab_pdf();
    auto e = kiln_test::editor_of_bytes(bytes);
    std::vector<writer::ContentElement> images;
    // Object number and left edge, matching the cm offsets in the source page; any difference
    // would shift the image and fail the comparison.
    const std::pair<uint32_t, float> placed[] = {{5, 5}, {6, 70}, {7, 135}, {10, 200}};
    for (const auto& [number, x] : placed)
        images.emplace_back(image_element(e, number, {x, 20, 60, 60}));
    ASSERT_TRUE(store_page_elements(e, 0, node("Figure", std::move(images))));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "regenerated.pdf");
    const std::string src = dir.file("source.pdf");
    kiln_test::write_file(src, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    const auto a = kiln_test::pdftoppm_render(src, 1, 72, dir, "a");
    const auto b = kiln_test::pdftoppm_render(out, 1, 72, dir, "b");
    ASSERT_TRUE(a && b);
    // For 8-bit samples 50 dB means a mean squared error of about 0.65, under one level on
    // average, which leaves room for rounding but not for a wrong palette or Lab range.
    EXPECT_GE(kiln_test::psnr(*a, *b), 50.0);
}

} // namespace
} // namespace pdf_kiln
