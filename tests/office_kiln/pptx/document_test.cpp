/*
 * Checks how whole presentation packages are opened. Typically a test describes a deck with
 * DeckBuilder, read() has it zipped in memory and passed to PptxDocument::from_archive, and the
 * test then picks shapes out of the resulting slides through their variant and compares fields.
 * The cases cover the slide list, what slides inherit from layout, master, theme and presentation
 * defaults, shared pictures and notes, and which faults are tolerated and which fail the document.
 * The first test calls the presentation parser directly, and one goes through a file on disk.
 * Tests share constants and helpers but no state.
 */
#include "pptx/document.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "office_kiln/pptx/deck_builder.hpp"
#include "pptx/graphic_frame.hpp"
#include "pptx/shape_tree.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::pptx::DeckBuilder;
using kiln_test::pptx::kRelImage;
using kiln_test::pptx::kRelNotes;
using kiln_test::pptx::kRelTheme;
using kiln_test::pptx::para;
using kiln_test::pptx::Rel;
using kiln_test::pptx::slide_xml;
using kiln_test::pptx::text_shape;

namespace {

// A small theme that is still accepted: a colour scheme with one colour, and a major and a minor
// font that differ, so mixing up the two would show. A theme without a:clrScheme is rejected, as
// the failure test below checks.
constexpr std::string_view kTheme =
    R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
    R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="102030"/></a:dk1>)"
    R"(</a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="Georgia"/>)"
    R"(</a:majorFont><a:minorFont><a:latin typeface="Verdana"/></a:minorFont></a:fontScheme>)"
    R"(</a:themeElements></a:theme>)";

// Not a complete image: the signature is followed by plain text that is easy to recognise when the
// bytes are compared after reading.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-bytes";
// Stored under a target without an extension, so the leading bytes are the clue to the type. The
// text after \xE0 must not start with a hex digit, or the escape would swallow it.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-bytes";

// embed has to match the id of an image relationship of the same slide for the picture to get
// data. The r: prefix is declared by the root that slide_xml writes, so the snippet belongs inside
// that.
std::string picture(uint32_t id, std::string_view embed) {
    return fmt::format(R"(<p:pic><p:nvPicPr><p:cNvPr id="{}" name="Picture {}"/></p:nvPicPr>)"
                       R"(<p:blipFill><a:blip r:embed="{}"/></p:blipFill></p:pic>)",
                       id, id, embed);
}

std::string titled_slide(std::string_view title) {
    return slide_xml(text_shape(2, para(title), "title"));
}

// Expects the first shape to be a text shape with a body, as titled_slide makes it. With no shape,
// at() throws, and with another kind, std::get does; gtest reports either as a failed test.
std::string slide_title(const Slide& s) {
    const auto& shape = std::get<SlideShape::Shape>(s.shapes.at(0).value);
    return text_body_plain_text(*shape.text_body);
}

PptxResult<PptxDocument> read(const DeckBuilder& deck) {
    return PptxDocument::from_archive(deck.build());
}

} // namespace

TEST(PptxPresentation, SlideSizeAndSlideList) {
    auto parse = [](std::string_view body) {
        return parse_presentation_xml(
            fmt::format("<p:presentation {}>{}</p:presentation>", kiln_test::pptx::kNs, body));
    };
    // Entry by entry: a plain pair; a plus sign accepted and a missing r:id read as empty; -1 and
    // 4294967296 (one past the 32-bit maximum) giving id 0 while the entry stays; and an
    // undeclared x: prefix, which shows that the element is matched by its local name while rel:id
    // is not taken for r:id.
    auto info = parse(R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="+257"/>)"
                      R"(<p:sldId id="-1" r:id="rId4"/><p:sldId id="4294967296" r:id="rId5"/>)"
                      R"(<x:sldId id="7" rel:id="rId6"/></p:sldIdLst>)"
                      R"(<p:sldSz cx="9144000" cy="6858000"/>)");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->slide_size, (std::pair<int64_t, int64_t>(9144000, 6858000)));
    EXPECT_EQ(info->slide_ids,
              (std::vector<SlideId>{{"rId2", 256}, {"", 257}, {"rId4", 0}, {"rId5", 0}, {"", 7}}));

    // An element with unusable values still gives a size: cx is no number, cy is missing, and both
    // become 0. In the next two checks no size is set, once because the element is written with a
    // separate end tag and once because it is absent.
    EXPECT_EQ(parse(R"(<p:sldSz cx="wide"/>)")->slide_size, (std::pair<int64_t, int64_t>(0, 0)));
    EXPECT_FALSE(parse(R"(<p:sldSz cx="1" cy="2"></p:sldSz>)")->slide_size);
    EXPECT_FALSE(parse("")->slide_size);
    // A later list wins; an empty list element changes nothing.
    auto later = parse(R"(<p:sldIdLst><p:sldId id="1" r:id="a"/></p:sldIdLst>)"
                       R"(<p:sldIdLst><p:sldId id="2" r:id="b"/></p:sldIdLst><p:sldIdLst/>)");
    EXPECT_EQ(later->slide_ids, (std::vector<SlideId>{{"b", 2}}));

    // An unquoted attribute value and a stray end tag are told apart by the prefix of the message.
    EXPECT_TRUE(parse(R"(<p:sldIdLst><p:sldId id=1/></p:sldIdLst>)")
                    .error()
                    .message()
                    .starts_with("XML attribute error: "));
    EXPECT_TRUE(parse("</p:x></p:y>").error().message().starts_with("XML error: "));
}

// Two slides share one layout and master. The first leaves positions, sizes, alignment and
// background open, so the values must come down the chain; the second states its own position and
// background, which must win.
TEST(PptxDocument, SlidesTakeWhatTheyLeaveUnsaidFromTheirLayoutAndMaster) {
    using kiln_test::pptx::kNs;
    using kiln_test::pptx::xfrm;
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Like text_shape, but takes the whole p:ph element, because the matching tested here depends
    // on idx as well as type.
    auto placeholder = [](uint32_t id, std::string_view ph, std::string_view where,
                          std::string_view paragraphs) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="P{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>)"
                           R"({}</p:txBody></p:sp>)",
                           id, id, ph, where, paragraphs);
    };
    // The master places a title and a body and gives their sizes and a background; the layout
    // places only the body of index 1.
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val="203040"/>)"
        R"(</a:solidFill></p:bgPr></p:bg><p:spTree>{}{}</p:spTree></p:cSld><p:txStyles>)"
        R"(<p:titleStyle><a:lvl1pPr algn="ctr"><a:defRPr sz="4400"/></a:lvl1pPr></p:titleStyle>)"
        R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="3200"/></a:lvl1pPr><a:lvl2pPr>)"
        R"(<a:defRPr sz="2800"/></a:lvl2pPr></p:bodyStyle></p:txStyles></p:sldMaster>)",
        kNs, placeholder(2, R"(<p:ph type="title"/>)", xfrm(10, 20, 300, 40), ""),
        placeholder(3, R"(<p:ph type="body" idx="1"/>)", xfrm(10, 100, 300, 200), ""));
    // Has no title placeholder and no background, so for both the lookup has to go past it to the
    // master. Its body names idx without a type, as the slide's does.
    const std::string layout =
        fmt::format(R"(<p:sldLayout {}><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sldLayout>)",
                    kNs, placeholder(3, R"(<p:ph idx="1"/>)", xfrm(50, 60, 70, 80), ""));
    // lvl counts from 0, so lvl="1" is the second level and takes its size from lvl2pPr.
    const std::string body = para("one") + R"(<a:p><a:pPr lvl="1"/><a:r><a:t>two</a:t></a:r>)"
                                           R"(<a:r><a:rPr sz="1000"/><a:t>small</a:t></a:r></a:p>)";
    DeckBuilder deck;
    const std::vector<Rel> to_layout = {
        {"rIdL", rels + "slideLayout", "../slideLayouts/slideLayout1.xml"}};
    deck.add_slide(slide_xml(placeholder(2, R"(<p:ph type="title"/>)", "", para("Title")) +
                             placeholder(3, R"(<p:ph idx="1"/>)", "", body)),
                   to_layout);
    // What a slide says itself stays.
    deck.add_slide(
        slide_xml(placeholder(2, R"(<p:ph type="title"/>)", xfrm(1, 2, 3, 4), para("Own")),
                  R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="FFFFFF"/>)"
                  R"(</a:solidFill></p:bgPr></p:bg>)"),
        to_layout);
    // The chain runs through the parts' own relationships, slide to layout and layout to master.
    // Without the layout's .rels part nothing would link it to the master.
    deck.part("ppt/slideLayouts/slideLayout1.xml", layout)
        .part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              kiln_test::pptx::rels_xml(
                  {{"rIdM", rels + "slideMaster", "../slideMasters/slideMaster1.xml"}}))
        .part("ppt/slideMasters/slideMaster1.xml", master);
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->slides.size(), 2u);

    auto shape = [&](size_t slide, size_t n) -> const SlideShape::Shape& {
        return std::get<SlideShape::Shape>(doc->slides[slide].shapes.at(n).value);
    };
    // Sizes in hundredths of a point, flattened over the paragraphs in reading order. The std::get
    // requires text runs, and the bodies here hold no other kind.
    auto sizes = [](const SlideShape::Shape& s) {
        std::vector<std::optional<uint32_t>> out;
        for (const PptxParagraph& p : *s.text_body)
            for (const PptxRun& r : p.runs) out.push_back(std::get<PptxRun::Text>(r.value).size);
        return out;
    };
    // The colour is stated on the master alone, two steps up from the slide.
    EXPECT_EQ(doc->slides[0].background, (core::Rgb{0x20, 0x30, 0x40}));
    EXPECT_EQ(shape(0, 0).xfrm, (ShapeTransform{10, 20, 300, 40})); // the master's title
    EXPECT_EQ(shape(0, 1).xfrm, (ShapeTransform{50, 60, 70, 80}));  // the layout's index 1
    EXPECT_EQ(sizes(shape(0, 0)), (std::vector<std::optional<uint32_t>>{4400}));
    EXPECT_EQ(shape(0, 0).text_body->at(0).alignment, SlideAlignment::Center);
    EXPECT_EQ(shape(0, 1).text_body->at(0).alignment, std::nullopt); // titles only
    // First level, second level, then the run's own 1000, which beats the 2800 of its paragraph's
    // level.
    EXPECT_EQ(sizes(shape(0, 1)), (std::vector<std::optional<uint32_t>>{3200, 2800, 1000}));
    EXPECT_EQ(doc->slides[1].background, (core::Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(shape(1, 0).xfrm, (ShapeTransform{1, 2, 3, 4}));
}

TEST(PptxDocument, ReadsSlidesNotesPicturesFontsAndTheme) {
    DeckBuilder deck;
    // No picture on this slide uses the image relationships. They show that an absent target and
    // an external one do not stop the document from opening.
    deck.add_slide(titled_slide("One"),
                   {{"rId1", std::string(kRelNotes), "../notesSlides/notesSlide1.xml"},
                    {"rId2", std::string(kRelImage), "../media/image1.PNG"},
                    {"rId3", std::string(kRelImage), "../media/photo"},
                    {"rId4", std::string(kRelImage), "../media/absent.png"},
                    {"rId5", std::string(kRelImage), "https://example.org/x.png", true}});
    // Relationship ids belong to one slide: rId4 exists on the first slide but not here, so the
    // third picture finds nothing. rId2 is relative to ppt/slides and rId3 is absolute, and both
    // have to reach ppt/media.
    deck.add_slide(slide_xml(picture(2, "rId2") + picture(3, "rId3") + picture(4, "rId4"), "",
                             R"( name="Pictures")"),
                   {{"rId2", std::string(kRelImage), "../media/image1.PNG"},
                    {"rId3", std::string(kRelImage), "/ppt/media/photo"}});
    // The font entries probe the filter: an upper-case extension, an extension that is no font's,
    // a name that is nothing but an extension, and a folder spelled with a capital, which is not
    // searched.
    deck.presentation_rel({"rIdT", std::string(kRelTheme), "theme/theme1.xml"})
        .part("ppt/theme/theme1.xml", std::string(kTheme))
        .part("ppt/notesSlides/notesSlide1.xml",
              kiln_test::pptx::notes_xml(text_shape(2, para("Speaker notes"), "body")))
        .part("ppt/media/image1.PNG", kPng)
        .part("ppt/media/photo", kJpeg)
        .part("ppt/fonts/font_3_Open Sans.TTF", "ttf-bytes")
        .part("ppt/fonts/Inter.otf", "otf-bytes")
        .part("ppt/fonts/readme.txt", "not a font")
        .part("ppt/fonts/.ttf", "x")
        .part("ppt/Fonts/upper.ttf", "wrong folder case");
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->presentation.slide_size, (std::pair<int64_t, int64_t>(9144000, 6858000)));
    ASSERT_EQ(doc->slides.size(), 2u);
    const Slide& one = doc->slides[0];
    EXPECT_EQ(slide_title(one), "One");
    EXPECT_EQ(one.notes, "Speaker notes");
    const Slide& two = doc->slides[1];
    EXPECT_EQ(two.name, "Pictures");
    EXPECT_FALSE(two.notes);
    ASSERT_EQ(two.shapes.size(), 3u);
    const auto& png = std::get<SlideShape::Picture>(two.shapes[0].value);
    const auto& jpeg = std::get<SlideShape::Picture>(two.shapes[1].value);
    const auto& missing = std::get<SlideShape::Picture>(two.shapes[2].value);
    ASSERT_TRUE(png.image_data);
    // Compared with the source to show that the bytes come through unchanged.
    EXPECT_EQ(std::string(png.image_data->begin(), png.image_data->end()), kPng);
    EXPECT_EQ(png.image_ext, "png"); // from the upper-case target extension
    ASSERT_TRUE(jpeg.image_data);
    EXPECT_EQ(jpeg.image_ext, "jpeg"); // no extension: recognised from the bytes
    EXPECT_FALSE(missing.image_data);

    // Five candidates give three fonts, in the order they were added; readme.txt and the ppt/Fonts
    // entry drop out.
    ASSERT_EQ(doc->embedded_fonts.size(), 3u);
    // The font_3_ prefix is cut from the name along with the extension.
    EXPECT_EQ(doc->embedded_fonts[0].name, "Open Sans");
    EXPECT_EQ(std::string(doc->embedded_fonts[0].data.begin(), doc->embedded_fonts[0].data.end()),
              "ttf-bytes");
    EXPECT_EQ(doc->embedded_fonts[1].name, "Inter");
    EXPECT_EQ(doc->embedded_fonts[2].name, ".ttf"); // no stem: named by its file name
    ASSERT_TRUE(doc->theme);
    EXPECT_EQ(doc->theme->font_scheme.major.latin, "Georgia");
}

TEST(PptxDocument, SlideListEntriesAndFallbackNames) {
    DeckBuilder deck;
    deck.add_slide(titled_slide("A"));
    // No relationship has this id, so the entry yields no slide, but it still takes up position 2.
    deck.slide_id_entry(R"(<p:sldId id="900" r:id="rIdNone"/>)");
    // Listed at position 3 yet stored as slide2.xml: where an entry has a relationship, that
    // decides the part, not the position.
    deck.add_slide(titled_slide("C"));
    // Without r:id, position n takes "/ppt/slides/slide{n}.xml": position 4 is slide 4, and
    // position 5 names a part the package lacks.
    deck.slide_id_entry(R"(<p:sldId id="901"/>)").slide_id_entry(R"(<p:sldId id="902"/>)");
    // No relationship points to this part, so the position rule is the only way to it.
    deck.part("ppt/slides/slide4.xml", titled_slide("D"));
    deck.presentation_rel(
        {"rIdExt", std::string(kiln_test::pptx::kRelSlide), "https://example.org/slide.xml", true});
    // An external target is passed over rather than failing the document.
    deck.slide_id_entry(R"(<p:sldId id="903" r:id="rIdExt"/>)");
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    std::vector<std::string> titles;
    for (const Slide& s : doc->slides) titles.push_back(slide_title(s));
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "C", "D"}));
    // Two slides came from relationships and one by position; the three entries that gave no slide
    // stay in the list.
    EXPECT_EQ(doc->presentation.slide_ids.size(), 6u);

    // A presentation without a slide list still opens, as a document with no slides.
    DeckBuilder empty;
    empty.presentation_xml(fmt::format("<p:presentation {}/>", kiln_test::pptx::kNs));
    auto none = read(empty);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->slides.empty());
    EXPECT_FALSE(none->theme);
}

TEST(PptxDocument, RepeatedSlidesAndSharedImagesAreReadOnce) {
    DeckBuilder deck;
    const std::vector<Rel> rels = {
        {"rId1", std::string(kRelImage), "../media/logo.png"},
        {"rId2", std::string(kRelNotes), "../notesSlides/shared.xml"},
    };
    // Three pictures on two slides lead to the same image part, and both slides to the same notes
    // part.
    deck.add_slide(slide_xml(picture(2, "rId1") + picture(3, "rId1")), rels);
    deck.add_slide(slide_xml(picture(2, "rId1")), rels);
    // The first slide listed again, by its own id and by a second relationship to its part.
    deck.slide_id_entry(R"(<p:sldId id="300" r:id="rIdS1"/>)");
    // The target differs from slides/slide1.xml in case only and still has to count as the same
    // part.
    deck.presentation_rel(
        {"rIdAgain", std::string(kiln_test::pptx::kRelSlide), "slides/SLIDE1.xml"});
    deck.slide_id_entry(R"(<p:sldId id="301" r:id="rIdAgain"/>)");
    deck.part("ppt/media/logo.png", kPng)
        .part("ppt/notesSlides/shared.xml",
              kiln_test::pptx::notes_xml(text_shape(2, para("Shared"), "body")));
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    // Four entries name two distinct parts, and the repeats add no slides.
    ASSERT_EQ(doc->slides.size(), 2u);
    const auto& a = std::get<SlideShape::Picture>(doc->slides[0].shapes[0].value);
    const auto& b = std::get<SlideShape::Picture>(doc->slides[0].shapes[1].value);
    const auto& c = std::get<SlideShape::Picture>(doc->slides[1].shapes[0].value);
    ASSERT_TRUE(a.image_data);
    // Pointers are compared rather than contents: equal copies would not do, the buffer itself has
    // to be shared, within a slide and across slides.
    EXPECT_EQ(a.image_data.get(), b.image_data.get());
    EXPECT_EQ(a.image_data.get(), c.image_data.get());
    EXPECT_EQ(doc->slides[0].notes, "Shared");
    EXPECT_EQ(doc->slides[1].notes, "Shared");
}

TEST(PptxDocument, LenientAboutWhatSlidesReferTo) {
    DeckBuilder deck;
    // This slide has no relationships, so rId1 leads nowhere; the run must survive without its
    // link.
    deck.add_slide(slide_xml(text_shape(
        2, R"(<a:p><a:r><a:rPr><a:hlinkClick r:id="rId1"/></a:rPr><a:t>x</a:t></a:r></a:p>)")));
    // A malformed relationships part is read as none.
    deck.add_slide(titled_slide("B"));
    // The unquoted Id makes the part malformed. add_slide wrote no .rels part for this slide, so
    // the name is not used twice.
    deck.part("ppt/slides/_rels/slide2.xml.rels", "<Relationships><Relationship Id=1/>");
    // A notes relationship to a part the package lacks gives no notes.
    deck.add_slide(titled_slide("C"), {{"rId1", std::string(kRelNotes), "../notesSlides/gone.xml"},
                                       {"rId2", std::string(kRelImage), "../media/bad%2"}});
    // The third slide also has an image target that ends in a cut-off percent escape. No picture
    // uses it, and the document must still open.
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->slides.size(), 3u);
    const auto& shape = std::get<SlideShape::Shape>(doc->slides[0].shapes[0].value);
    EXPECT_FALSE(std::get<PptxRun::Text>(shape.text_body->at(0).runs.at(0).value).hyperlink);
    EXPECT_FALSE(doc->slides[2].notes);
}

TEST(PptxDocument, FailuresOfThePackageSkeleton) {
    // Gives "ok" for a document that opens, so an unexpected success shows up as a mismatch and
    // error() is not called on a good result.
    auto message = [](const std::vector<uint8_t>& bytes) {
        auto doc = PptxDocument::from_archive(bytes);
        return doc ? std::string("ok") : doc.error().message();
    };
    // Cases built through this start from a fresh builder, so one edit cannot affect the next.
    auto with = [](auto&& edit) {
        DeckBuilder d;
        edit(d);
        return d.build();
    };
    EXPECT_TRUE(message({'n', 'o', 't', ' ', 'z', 'i', 'p'}).starts_with("ZIP error: "));
    // A sound archive, but without _rels/.rels nothing leads from the package to its presentation
    // part.
    EXPECT_EQ(
        message(
            kiln_test::ZipBuilder().add("[Content_Types].xml", R"(<Types xmlns="x"/>)").build()),
        "relationship not found: officeDocument relationship not found");
    // A theme that a relationship names must be present, whereas an absent image is tolerated.
    EXPECT_EQ(message(with([](DeckBuilder& d) {
                  d.presentation_rel({"rIdT", std::string(kRelTheme), "theme/theme9.xml"});
              })),
              "missing required part: ppt/theme/theme9.xml");
    // The tags match up here, so the failure comes from what the theme lacks and not from its
    // syntax.
    EXPECT_EQ(message(with([](DeckBuilder& d) {
                  d.presentation_rel({"rIdT", std::string(kRelTheme), "theme/t.xml"})
                      .part("ppt/theme/t.xml", "<a:theme><a:fontScheme/></a:theme>");
              })),
              "malformed XML: theme missing clrScheme");
    EXPECT_TRUE(message(with([](DeckBuilder& d) {
                    d.presentation_xml("<p:presentation><p:sldIdLst></x></y></z>");
                })).starts_with("XML error: "));
    // In the slide list test an unknown id, or a missing part found by position, is skipped. A
    // relationship to a slide inside the package is stricter: its missing part fails the document,
    // even with a good slide before it.
    EXPECT_EQ(message(with([](DeckBuilder& d) {
                  d.add_slide(titled_slide("A"));
                  d.presentation_rel(
                      {"rIdGone", std::string(kiln_test::pptx::kRelSlide), "slides/slide7.xml"});
                  d.slide_id_entry(R"(<p:sldId id="9" r:id="rIdGone"/>)");
              })),
              "missing required part: ppt/slides/slide7.xml");
    // The surplus end tag follows a complete slide, so reading has to go on past the root to
    // notice it. One bad slide fails the document although the first is sound.
    EXPECT_TRUE(message(with([](DeckBuilder& d) {
                    d.add_slide(titled_slide("A"));
                    d.add_slide("<p:sld><p:cSld><p:spTree></p:spTree></p:cSld></p:sld></p:sld>");
                })).starts_with("XML error: "));
    // The loop includes kMaxGroupDepth itself, so 101 groups open where 100 are allowed. They are
    // not closed, so the limit has to trip before the missing end tags are noticed.
    EXPECT_EQ(message(with([](DeckBuilder& d) {
                  std::string groups;
                  for (uint32_t i = 0; i <= kMaxGroupDepth; ++i) groups += "<p:grpSp>";
                  d.add_slide(slide_xml(groups));
              })),
              "too deeply nested: shape groups nested more than 100 levels deep");
    // A notes relationship whose target is not a valid part name fails the document.
    EXPECT_TRUE(message(with([](DeckBuilder& d) {
                    // Notes are stricter than images here: the lenient test opens a deck whose
                    // image target has a broken escape.
                    d.add_slide(titled_slide("A"),
                                {{"rId1", std::string(kRelNotes), "../notes/bad%2Fname?.xml"}});
                })).starts_with("invalid part name: "));
}

TEST(PptxDocument, OpensFromAFile) {
    DeckBuilder deck;
    deck.add_slide(titled_slide("From disk"));
    const auto bytes = deck.build();
    // The process id keeps test runs that overlap in time from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      fmt::format("kiln_pptx_{}.pptx", static_cast<long>(::getpid()));
    {
        // The inner scope closes the stream, so its buffer is written out before the file is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    auto doc = PptxDocument::from_archive(path);
    // Removed before the first assertion, which on failure would leave the test early and the file
    // behind. The title is read afterwards, so the document must not need the file any more.
    std::filesystem::remove(path);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(slide_title(doc->slides.at(0)), "From disk");
    auto missing = PptxDocument::from_archive(std::filesystem::path("/nonexistent/deck.pptx"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("I/O error: "));
}

// A dark master maps the text colour to the theme's light one; fills, outlines, run colours
// and backgrounds that name the theme take its colours, modifiers applied, from the shape's
// own properties first, then its style.
TEST(PptxDocument, ThemeColoursResolveThroughTheMastersColourMap) {
    using kiln_test::pptx::kNs;
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The dark and light colours are not black and white, so a built-in default could not pass for
    // a looked-up value. lt1 is a system colour, and its lastClr is the value expected.
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="112233"/></a:dk1>)"
        R"(<a:lt1><a:sysClr val="window" lastClr="F0F0F0"/></a:lt1>)"
        R"(<a:accent1><a:srgbClr val="4472C4"/></a:accent1>)"
        R"(<a:accent2><a:srgbClr val="ED7D31"/></a:accent2></a:clrScheme>)"
        R"(<a:fontScheme name="F"><a:majorFont><a:latin typeface="A"/></a:majorFont>)"
        R"(<a:minorFont><a:latin typeface="B"/></a:minorFont></a:fontScheme>)"
        R"(</a:themeElements></a:theme>)";
    // clrMap swaps the usual pairing: bg1 means dk1 and tx1 means lt1. The background names bg1
    // and so must come out as 112233; with the usual pairing it would be F0F0F0.
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/>)"
        R"(</p:bgRef></p:bg><p:spTree/></p:cSld>)"
        R"(<p:clrMap bg1="dk1" tx1="lt1" bg2="dk2" tx2="lt2" accent1="accent1"/><p:txStyles>)"
        R"(<p:titleStyle><a:lvl1pPr><a:defRPr sz="4400"><a:solidFill><a:schemeClr val="accent2"/>)"
        R"(</a:solidFill></a:defRPr></a:lvl1pPr></p:titleStyle></p:txStyles></p:sldMaster>)",
        kNs);
    // Holds no colour or placeholder; it serves as the link between slide and master.
    const std::string layout =
        fmt::format(R"(<p:sldLayout {}><p:cSld><p:spTree/></p:cSld></p:sldLayout>)", kNs);
    // sp_pr goes inside p:spPr and style after it, so a shape's own paint and its style's paint
    // can be set independently.
    auto shape = [](uint32_t id, std::string_view ph, std::string_view sp_pr,
                    std::string_view style, std::string_view paragraphs) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="S{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr>{}<p:txBody><a:bodyPr/>)"
                           R"({}</p:txBody></p:sp>)",
                           id, id, ph, sp_pr, style, paragraphs);
    };
    // fontRef names dk1, a theme slot rather than a mapped name such as tx1, so the swap on the
    // master does not touch it.
    const std::string style =
        R"(<p:style><a:lnRef idx="2"><a:schemeClr val="accent1"><a:lumMod val="75000"/>)"
        R"(</a:schemeClr></a:lnRef><a:fillRef idx="1"><a:schemeClr val="accent2"/></a:fillRef>)"
        R"(<a:effectRef idx="0"><a:schemeClr val="accent1"/></a:effectRef>)"
        R"(<a:fontRef idx="minor"><a:schemeClr val="dk1"/></a:fontRef></p:style>)";
    const std::string tree =
        shape(2, R"(<p:ph type="title"/>)", "", "", para("Title")) +
        // Own fill and outline; one run names accent1 lighter 40%, one the text's outline
        // colour before its fill, one nothing.
        shape(3, "",
              R"(<a:solidFill><a:schemeClr val="accent1"><a:lumMod val="75000"/></a:schemeClr>)"
              R"(</a:solidFill><a:ln w="12700"><a:solidFill><a:srgbClr val="FF0000">)"
              R"(<a:lumMod val="50000"/></a:srgbClr></a:solidFill></a:ln>)",
              "",
              R"(<a:p><a:r><a:rPr><a:solidFill><a:schemeClr val="accent1"><a:lumMod val="60000"/>)"
              R"(<a:lumOff val="40000"/></a:schemeClr></a:solidFill></a:rPr><a:t>a</a:t></a:r>)"
              R"(<a:r><a:rPr><a:ln><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln>)"
              R"(<a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></a:rPr><a:t>b</a:t></a:r>)"
              R"(<a:r><a:t>c</a:t></a:r></a:p>)") +
        // Paint from the style only; the fill's is hidden by an own a:noFill.
        shape(4, "", "", style, para("d")) + shape(5, "", "<a:noFill/>", style, para("e"));
    DeckBuilder deck;
    deck.add_slide(slide_xml(tree),
                   {{"rIdL", rels + "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    deck.presentation_rel({"rIdT", std::string(kRelTheme), "theme/theme1.xml"})
        .part("ppt/theme/theme1.xml", theme)
        .part("ppt/slideLayouts/slideLayout1.xml", layout)
        .part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              kiln_test::pptx::rels_xml(
                  {{"rIdM", rels + "slideMaster", "../slideMasters/slideMaster1.xml"}}))
        .part("ppt/slideMasters/slideMaster1.xml", master);
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    const Slide& slide = doc->slides.at(0);
    auto at = [&](size_t n) -> const SlideShape::Shape& {
        return std::get<SlideShape::Shape>(slide.shapes.at(n).value);
    };
    auto colours = [](const SlideShape::Shape& s) {
        std::vector<std::optional<core::Rgb>> out;
        for (const PptxParagraph& p : *s.text_body)
            for (const PptxRun& r : p.runs) out.push_back(std::get<PptxRun::Text>(r.value).color);
        return out;
    };
    using Colours = std::vector<std::optional<core::Rgb>>;
    // light is the theme's lt1, reached through tx1; orange is its accent2.
    const core::Rgb light{0xF0, 0xF0, 0xF0}, orange{0xED, 0x7D, 0x31};
    EXPECT_EQ(slide.background, (core::Rgb{0x11, 0x22, 0x33})); // bg1 is dk1 on this master
    EXPECT_EQ(colours(at(0)), (Colours{orange}));               // the master's title colour
    // accent1 is 68, 114, 196 with a luminance of 0.518. lumMod 75% lowers that to 0.388 at the
    // same hue and saturation, which gives 47, 85, 151, or 2F5597.
    EXPECT_EQ(at(1).paint.fill, (core::Rgb{0x2F, 0x55, 0x97}));
    // Pure red has a luminance of 0.5; at half of that the red channel is 127.5, rounded up to
    // 0x80.
    EXPECT_EQ(at(1).paint.line, (core::Rgb{0x80, 0, 0}));
    // lumMod 60% and then lumOff 40% take the luminance from 0.518 to 0.311 and on to 0.711,
    // giving 8FAADC. The second run gets the blue of its fill, not the green of its outline. The
    // third names nothing and gets tx1, which is lt1 here.
    EXPECT_EQ(colours(at(1)), (Colours{core::Rgb{0x8F, 0xAA, 0xDC}, core::Rgb{0, 0, 0xFF}, light}));
    EXPECT_EQ(at(2).paint.fill, orange);
    EXPECT_EQ(at(2).paint.line, (core::Rgb{0x2F, 0x55, 0x97}));
    EXPECT_EQ(colours(at(2)), (Colours{core::Rgb{0x11, 0x22, 0x33}})); // the style's text colour
    // The shape's own setting blocks the fill alone; the line still comes from the style.
    EXPECT_EQ(at(3).paint.fill, std::nullopt);
    EXPECT_EQ(at(3).paint.line, (core::Rgb{0x2F, 0x55, 0x97}));

    // Without a theme, nothing is invented.
    DeckBuilder bare;
    bare.add_slide(slide_xml(shape(4, "", "", style, para("d"))));
    auto plain = read(bare);
    ASSERT_TRUE(plain) << plain.error().message();
    const auto& s = std::get<SlideShape::Shape>(plain->slides.at(0).shapes.at(0).value);
    EXPECT_EQ(s.paint.fill, std::nullopt);
    // The scheme name is kept although no theme gives it a value, so a missing colour can be told
    // from one that was not named.
    EXPECT_EQ(s.paint.fill_scheme, (core::SchemeColor{"accent2", {}}));
}

// The table style a new table gets paints its header row in the first accent with bold light
// text and bands the rows below in tints of it; a cell's own fill stays.
TEST(PptxDocument, TablesOfTheDefaultStyleTakeItsFills) {
    // dk1 and lt1 are needed besides accent1, since the body and header text colours are checked
    // against them.
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="000000"/></a:dk1>)"
        R"(<a:lt1><a:srgbClr val="FFFFFF"/></a:lt1><a:accent1><a:srgbClr val="4472C4"/>)"
        R"(</a:accent1></a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="A"/>)"
        R"(</a:majorFont><a:minorFont><a:latin typeface="B"/></a:minorFont></a:fontScheme>)"
        R"(</a:themeElements></a:theme>)";
    // Makes a row of one cell. An empty own_fill leaves a:tcPr empty, and the table style decides
    // the fill.
    auto row = [](std::string_view text, std::string_view own_fill = "") {
        return fmt::format(R"(<a:tr h="1"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>{}</a:t>)"
                           R"(</a:r></a:p></a:txBody><a:tcPr>{}</a:tcPr></a:tc></a:tr>)",
                           text, own_fill);
    };
    // The style id stands in doubled braces because fmt would take single ones as a replacement
    // field; the output has one pair. firstRow and bandRow switch on the header and the bands that
    // the expected fills depend on.
    const std::string frame = fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="T"/><p:cNvGraphicFramePr/>)"
        R"(<p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/>)"
        R"(</p:xfrm><a:graphic><a:graphicData uri="{}"><a:tbl><a:tblPr firstRow="1" bandRow="1">)"
        R"(<a:tableStyleId>{{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}}</a:tableStyleId></a:tblPr>)"
        R"({}{}{}{}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>)",
        kTableGraphicDataUri, row("Head"), row("one"), row("two"),
        row("own", R"(<a:solidFill><a:srgbClr val="FFC000"/></a:solidFill>)"));
    DeckBuilder deck;
    deck.add_slide(slide_xml(frame));
    deck.presentation_rel({"rIdT", std::string(kRelTheme), "theme/theme1.xml"})
        .part("ppt/theme/theme1.xml", theme);
    auto doc = read(deck);
    ASSERT_TRUE(doc) << doc.error().message();
    const auto& table =
        *std::get<SlideShape::GraphicFrame>(doc->slides.at(0).shapes.at(0).value).table;
    ASSERT_EQ(table.rows.size(), 4u);
    auto run = [&](size_t r) {
        return std::get<PptxRun::Text>(table.rows[r][0].text_body->at(0).runs.at(0).value);
    };
    // Row 0 is accent1 itself. Banding starts below the header: row 1 gets the stronger tint and
    // row 2 the paler one. Row 3 shows its own FFC000 in place of a band.
    const std::optional<core::Rgb> fills[] = {
        core::Rgb{0x44, 0x72, 0xC4}, core::Rgb{0xCF, 0xD5, 0xEA}, core::Rgb{0xE9, 0xEB, 0xF5},
        core::Rgb{0xFF, 0xC0, 0x00}};
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(table.rows[r][0].fill, fills[r]) << r;
    EXPECT_EQ(run(0).bold, true);
    EXPECT_EQ(run(0).color, (core::Rgb{0xFF, 0xFF, 0xFF}));
    // Unset rather than false: the bold of the header must not reach the body rows, nor be
    // replaced there by an explicit "not bold".
    EXPECT_EQ(run(1).bold, std::nullopt);
    EXPECT_EQ(run(1).color, (core::Rgb{0, 0, 0}));
}

// Text outside the placeholders that names no size is set in the presentation's default text
// style, else at 18 points; placeholders take their master's sizes instead.
TEST(PptxDocument, TextBoxesTakeThePresentationsDefaultSizes) {
    using kiln_test::pptx::kNs;
    // Two levels and one run with its own size, so a size taken from the wrong place shows up in
    // the result.
    const std::string body = para("plain") +
                             R"(<a:p><a:pPr lvl="1"/><a:r><a:t>deeper</a:t>)"
                             R"(</a:r><a:r><a:rPr sz="1000"/><a:t>own</a:t></a:r></a:p>)";
    // Gives one list of run sizes per shape. EXPECT_TRUE with an explicit return stands in for
    // ASSERT_TRUE, which returns without a value and so does not compile in a lambda that returns
    // one.
    auto sizes_of = [&](const DeckBuilder& deck) {
        auto doc = read(deck);
        EXPECT_TRUE(doc) << doc.error().message();
        std::vector<std::vector<std::optional<uint32_t>>> out;
        if (!doc) return out;
        for (const SlideShape& shape : doc->slides.at(0).shapes) {
            out.emplace_back();
            for (const PptxParagraph& p : *std::get<SlideShape::Shape>(shape.value).text_body)
                for (const PptxRun& r : p.runs)
                    out.back().push_back(std::get<PptxRun::Text>(r.value).size);
        }
        return out;
    };
    using Sizes = std::vector<std::vector<std::optional<uint32_t>>>;
    DeckBuilder plain;
    plain.add_slide(slide_xml(text_shape(2, body) + text_shape(3, para("T"), "title")));
    // 18 points, written 1800, applies at both levels of the text box. The title stays unset: it
    // is a placeholder, there is no master to give it a size, and the text box default does not
    // step in.
    EXPECT_EQ(sizes_of(plain), (Sizes{{1800, 1800, 1000}, {std::nullopt}}));

    DeckBuilder styled;
    styled.add_slide(slide_xml(text_shape(2, body)));
    // Replaces the generated part, so it must list the slide itself, under the rIdS1 that
    // add_slide gave it. The second level also holds a colour, which must not get in the way of
    // reading its size.
    styled.presentation_xml(fmt::format(
        R"(<p:presentation {}><p:sldIdLst><p:sldId id="256" r:id="rIdS1"/></p:sldIdLst>)"
        R"(<p:defaultTextStyle><a:lvl1pPr><a:defRPr sz="2000"/></a:lvl1pPr><a:lvl2pPr>)"
        R"(<a:defRPr sz="1600"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill></a:defRPr>)"
        R"(</a:lvl2pPr></p:defaultTextStyle></p:presentation>)",
        kNs));
    // The first level takes 2000 and the second 1600, while the run with its own size keeps 1000.
    EXPECT_EQ(sizes_of(styled), (Sizes{{2000, 1600, 1000}}));
}
