// PptxWriter as a whole: building operations, the parts of a written package with their names,
// content types and relationship ids, repeatable output, and the PPTX reader reading what the
// writer wrote.
#include <gtest/gtest.h>

#include "pptx/document.hpp"
#include "pptx/write_parts.hpp"
#include "support/package_parts.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::rel_summary;
using kiln_test::unpack_package;

namespace {

using Lines = std::vector<std::string>;

// A failed write is recorded without ending the test, and the caller gets an empty vector, so the
// checks that follow still run, on no bytes. The message operand is guarded because error() may
// only be asked for when there is no value.
std::vector<uint8_t> bytes_of(const PptxWriter& w) {
    auto bytes = w.write_to();
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

TEST(PptxWritePackage, WithoutSlides) {
    const PptxWriter w;
    const auto p = unpack_package(bytes_of(w));
    // The whole list is compared, so an added, missing or moved part fails here. The parts come
    // first, then their relationship parts, then the root relationships, and the content types
    // last.
    EXPECT_EQ(p.order, (Lines{"ppt/presentation.xml", "ppt/slideMasters/slideMaster1.xml",
                              "ppt/slideLayouts/slideLayout1.xml", "ppt/theme/theme1.xml",
                              "ppt/_rels/presentation.xml.rels",
                              "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                              "ppt/slideMasters/_rels/slideMaster1.xml.rels", "_rels/.rels",
                              "[Content_Types].xml"}));
    // With no slides the presentation refers to its master alone. Slide relationships would start
    // at rId2, since the master holds rId1.
    EXPECT_EQ(rel_summary(p.rels("ppt/_rels/presentation.xml.rels")),
              (Lines{"rId1 slideMaster slideMasters/slideMaster1.xml"}));
    EXPECT_EQ(rel_summary(p.rels("ppt/slideMasters/_rels/slideMaster1.xml.rels")),
              (Lines{"rId1 slideLayout ../slideLayouts/slideLayout1.xml",
                     "rId2 theme ../theme/theme1.xml"}));
    EXPECT_EQ(rel_summary(p.rels("ppt/slideLayouts/_rels/slideLayout1.xml.rels")),
              (Lines{"rId1 slideMaster ../slideMasters/slideMaster1.xml"}));
    EXPECT_EQ(p.content_type("/ppt/theme/theme1.xml"),
              "application/vnd.openxmlformats-officedocument.theme+xml");
}

TEST(PptxWritePackage, SlidesPicturesFontsAndProperties) {
    PptxWriter w;
    // Giving the optional a value, even a default one, is what brings docProps/core.xml into the
    // package. The test without slides leaves it unset and expects no such part.
    w.core_properties = core::CoreProperties{};
    w.core_properties->title = "Deck";
    // The reference is used up before the next add_slide call. Keep that order when adding steps.
    SlideWriter& one = w.add_slide();
    one.title = "One";
    one.add_image({1}, ImageKind::Png, 0, 0, 10, 10)
        .add_text("text")
        .add_image({2}, ImageKind::Jpeg, 0, 0, 10, 10);
    // Picture numbers run through the whole package while relationship ids start again on each
    // slide. This is the third picture, so it becomes image3.tiff, yet slide 2 knows it as rId2.
    w.add_slide().add_image({3}, ImageKind::Tiff, 0, 0, 10, 10);
    w.add_slide().add_bullets({"a"}).add_rich_text_box({}, 0, 0, 1, 1);
    w.add_embedded_font("Sans", {1, 2});
    // A font name that is already there is not added again and the first data stays, so fonts[0]
    // still holds {1, 2}. The comparison minds case: "sans" counts as another font, which makes
    // two in all.
    w.add_embedded_font("Sans", {3, 4});
    w.add_embedded_font("sans", {5});
    ASSERT_EQ(w.fonts.size(), 2u);
    EXPECT_EQ(w.fonts[0].data, (std::vector<uint8_t>{1, 2}));

    const auto p = unpack_package(bytes_of(w));
    // Core properties lead when present. A slide's pictures come just before the slide itself, and
    // fonts follow the last slide with their number and name in the file name.
    EXPECT_EQ(p.order, (Lines{"docProps/core.xml",
                              "ppt/presentation.xml",
                              "ppt/slideMasters/slideMaster1.xml",
                              "ppt/slideLayouts/slideLayout1.xml",
                              "ppt/theme/theme1.xml",
                              "ppt/media/image1.png",
                              "ppt/media/image2.jpg",
                              "ppt/slides/slide1.xml",
                              "ppt/media/image3.tiff",
                              "ppt/slides/slide2.xml",
                              "ppt/slides/slide3.xml",
                              "ppt/fonts/font_1_Sans.ttf",
                              "ppt/fonts/font_2_sans.ttf",
                              "ppt/_rels/presentation.xml.rels",
                              "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                              "ppt/slideMasters/_rels/slideMaster1.xml.rels",
                              "ppt/slides/_rels/slide1.xml.rels",
                              "ppt/slides/_rels/slide2.xml.rels",
                              "ppt/slides/_rels/slide3.xml.rels",
                              "_rels/.rels",
                              "[Content_Types].xml"}));
    EXPECT_EQ(rel_summary(p.rels("_rels/.rels")),
              (Lines{"rId1 officeDocument ppt/presentation.xml",
                     "rId2 core-properties docProps/core.xml"}));
    // Slide n gets rId n+1 because the master takes rId1, so slide 3 is rId4.
    EXPECT_EQ(
        rel_summary(p.rels("ppt/_rels/presentation.xml.rels")),
        (Lines{"rId1 slideMaster slideMasters/slideMaster1.xml", "rId2 slide slides/slide1.xml",
               "rId3 slide slides/slide2.xml", "rId4 slide slides/slide3.xml"}));
    // The layout holds rId1 and pictures follow in the order they were added. The text added
    // between the two pictures uses up no id.
    EXPECT_EQ(rel_summary(p.rels("ppt/slides/_rels/slide1.xml.rels")),
              (Lines{"rId1 slideLayout ../slideLayouts/slideLayout1.xml",
                     "rId2 image ../media/image1.png", "rId3 image ../media/image2.jpg"}));
    EXPECT_EQ(rel_summary(p.rels("ppt/slides/_rels/slide2.xml.rels")),
              (Lines{"rId1 slideLayout ../slideLayouts/slideLayout1.xml",
                     "rId2 image ../media/image3.tiff"}));
    // Bullets and text boxes live inside the slide's own XML, so this slide needs the layout
    // relationship only.
    EXPECT_EQ(rel_summary(p.rels("ppt/slides/_rels/slide3.xml.rels")),
              (Lines{"rId1 slideLayout ../slideLayouts/slideLayout1.xml"}));
    EXPECT_EQ(p.content_type("/ppt/media/image2.jpg"), "image/jpeg");
    EXPECT_EQ(p.content_type("/ppt/media/image3.tiff"), "image/tiff");
    EXPECT_EQ(p.content_types().defaults.at("ttf"), "application/x-font-ttf");
    const std::string& slide1 = p.at("ppt/slides/slide1.xml");
    // Ties the slide's XML to its relationship part: the second picture must name rId3, the id
    // that points to image2.jpg above.
    EXPECT_NE(slide1.find(R"(<a:blip r:embed="rId3"/>)"), std::string::npos);
    // Writing the same model twice must give identical bytes, so nothing that changes between
    // calls, such as the time of writing, may reach the output.
    EXPECT_EQ(bytes_of(w), bytes_of(w));
}

TEST(PptxWritePackage, TheReaderReadsWhatWasWritten) {
    PptxWriter w;
    // A size other than the default 12192000 by 6858000, so that the check on slide_size shows the
    // value came from the file.
    w.set_presentation_size(9144000, 6858000);
    SlideWriter& s = w.add_slide();
    // The angle brackets here and the ampersand below must be escaped on writing and restored on
    // reading.
    s.title = "Quarterly <results>";
    s.title_alignment = SlideAlignment::Right;
    s.add_text("First & second");
    SlideRun r;
    r.text = "Bold run";
    r.bold = true;
    r.font_size = 20;
    // The second pair of braces holds the space before the paragraph in hundredths of a point, 600
    // being 6 points, and then the alignment.
    s.elements.push_back({SlideElement::Paragraph{{r}, {600, SlideAlignment::Center}}});
    s.add_bullets({"alpha", "beta"});
    w.add_slide().title = "Second";
    w.add_embedded_font("Kiln", {9, 9});
    auto doc = PptxDocument::from_archive(bytes_of(w));
    // Has to be fatal, as the lines below dereference doc.
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->slides.size(), 2u);
    EXPECT_EQ(doc->presentation.slide_size, (std::pair<int64_t, int64_t>{9144000, 6858000}));
    const std::string text = doc->plain_text();
    // Each text is searched for on its own, so the order of the texts is not checked here.
    for (std::string_view want :
         {"Quarterly <results>", "First & second", "Bold run", "alpha", "beta", "Second"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    ASSERT_EQ(doc->embedded_fonts.size(), 1u);
    EXPECT_EQ(doc->embedded_fonts[0].name, "Kiln");
}

} // namespace
