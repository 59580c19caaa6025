// The annotation dictionaries of every kind as the serialiser writes them: the entries that
// depend on a field's presence or value, the computed rectangles, the camera of a 3D view and the
// watermark's appearance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/print.hpp"
#include "writer/annotation_writers.hpp"
#include "writer/object_serializer.hpp"
#include "writer/writer_annotation.hpp"

namespace pdf_kiln::writer {
namespace {

// Numbers the pages from object 10 with generation 0, so page index 2 is written as 12 0 R; the
// expected /Dest strings rest on this numbering.
std::vector<ObjectRef> page_refs(size_t count) {
    std::vector<ObjectRef> refs;
    for (size_t i = 0; i < count; ++i) refs.push_back(ObjectRef{uint32_t(10 + i), 0});
    return refs;
}

// A failed serialisation is recorded here and the test goes on with "<error>" as its text, since
// the ASSERT macros need a function that returns void. The streamed bytes.error() is evaluated
// just when the check fails, so a successful result is not asked for its error.
std::string serialized(const Object& o) {
    auto bytes = ObjectSerializer().serialize_to_bytes(o);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::string(as_text(*bytes)) : std::string("<error>");
}

// The last argument equals the first entry of page_refs, and the opaque watermark row expects it
// as /P 10 0 R. A smaller page count puts a link's page index outside the list.
std::string dict_text(const WriterAnnotation& a, size_t pages = 3) {
    return serialized(
        Object::dictionary(annotation_to_dict(a, page_refs(pages), ObjectRef{10, 0})));
}

// One stroke from (10, 20) to (30, 40). The expected rectangles widen those bounds by the line
// width plus 2 on each side, with an absent width counted as 1: no width and width 1 both give [7
// 17 33 43], width 2 gives [6 16 34 44].
InkAnnotation one_stroke(std::optional<float> width) {
    InkAnnotation ink;
    ink.paths = {{{10, 20}, {30, 40}}};
    ink.border_width = width;
    return ink;
}

// Starts from a default movie, so a row differs from the default just by what its edit changes.
// The parameter is a plain function pointer, to which a lambda converts only if it captures
// nothing.
MovieAnnotation movie_with(void (*edit)(MovieAnnotation&)) {
    MovieAnnotation m;
    edit(m);
    return m;
}

// The /NM name is derived from x with the fraction cut towards zero: 100.7 gives RichMedia_100 and
// -3.9 gives RichMedia_-3, where rounding down would give -4.
RichMediaAnnotation rich_media_at(float x, PresentationStyle style = PresentationStyle::Embedded) {
    RichMediaAnnotation r;
    r.rect = {x, 0, 10, 10};
    r.settings.style = style;
    r.settings.activation = ActivationCondition::PageOpen;
    r.settings.deactivation = DeactivationCondition::PageClosed;
    return r;
}

// Each row is written out by dict_text and its text searched for fragments. Keys come out sorted,
// so a fragment spanning several keys, such as /F 4/Open true, also shows that nothing was written
// between them, and one running from the first << to the last >> fixes the complete dictionary.
TEST(AnnotationDictionaries, EntriesFollowTheirFields) {
    struct Case {
        const char* what;
        WriterAnnotation annotation;
        // Length of the page list. A link to page index 2 gives /Dest [12 0 R /FitH null] with
        // three pages; with two the index is out of range, and the link is still written but
        // without /Dest or /A.
        size_t pages;
        std::vector<std::string> present;
        // Fragments that must not occur. A trailing blank ends the key: "/C " does not match
        // /Contents, "/Q " does not match /QuadPoints and "/A " does not match /Annot.
        std::vector<std::string> absent;
    };
    // Rectangles are given as corner and size but written as two corners: {10, 20, 100, 50}
    // becomes [10 20 110 70]. Lines and polygons derive theirs from their points, the line with a
    // margin of 10, the polygon with 5 whatever its border width: (0, 0) to (100, 50) with width 7
    // gives [-5 -5 105 55]. Contents within Latin-1 take one byte a character; a character above
    // U+00FF turns the whole string into UTF-16BE behind FEFF. Quadding 0 is left out, yet a
    // note's /Open false is written.
    const Case cases[] = {
        {"rectangle from corner and size",
         ShapeAnnotation{.rect = {10, 20, 100, 50}},
         3,
         {"<</Rect [10 20 110 70]/Subtype /Square/Type /Annot>>"},
         {}},
        {"flags 0 and a closed pop-up",
         PopupAnnotation{},
         3,
         {"<</Open false/Rect [0 0 0 0]/Subtype /Popup/Type /Annot>>"},
         {}},
        {"flags 4", PopupAnnotation{.flags = 4, .open = true}, 3, {"/F 4/Open true"}, {}},
        {"colour None", TextAnnotation{.color = AnnotationColor{}}, 3, {"/Name /Note"}, {"/C "}},
        {"grey colour", TextAnnotation{.color = AnnotationColor::gray(0.5f)}, 3, {"/C [0.5]"}, {}},
        {"RGB colour",
         ShapeAnnotation{.color = AnnotationColor::rgb(1, 0, 0.5f)},
         3,
         {"/C [1 0 0.5]"},
         {}},
        {"CMYK interior colour",
         ShapeAnnotation{.interior_color = AnnotationColor::cmyk(0, 0.5f, 0, 1)},
         3,
         {"/IC [0 0.5 0 1]"},
         {}},
        {"Latin-1 contents one byte a character",
         TextAnnotation{.contents = "Stra\xC3\x9F"
                                    "e"},
         3,
         {"/Contents <53747261DF65>"},
         {}},
        {"contents above U+00FF as UTF-16BE",
         FreeTextAnnotation{.contents = "a\xE4\xB8\xAD"},
         3,
         {"/Contents <FEFF00614E2D>"},
         {}},
        {"line rectangle and points",
         LineAnnotation{.start = {100, 100}, .end = {200, 150}},
         3,
         {"<</L [100 100 200 150]/Rect [90 90 210 160]/Subtype /Line/Type /Annot>>"},
         {}},
        {"line with one ending",
         LineAnnotation{.line_endings = {LineEnding::None, LineEnding::OpenArrow}},
         3,
         {"/LE [/None /OpenArrow]"},
         {}},
        {"line caption inline", LineAnnotation{.caption = true}, 3, {"/Cap true"}, {"/CP"}},
        {"line caption on top",
         LineAnnotation{.caption = true, .caption_on_top = true},
         3,
         {"/CP /Top"},
         {}},
        {"highlight without quads",
         TextMarkupAnnotation{},
         3,
         {"/QuadPoints []/Rect [0 0 0 0]/Subtype /Highlight"},
         {}},
        {"strike-out with a quad",
         TextMarkupAnnotation{.kind = TextMarkupKind::StrikeOut,
                              .quads = {{1, 2, 3, 4, 5, 6, 7, 8}}},
         3,
         {"/QuadPoints [1 2 3 4 5 6 7 8]", "/Subtype /StrikeOut"},
         {}},
        {"redaction with an empty quad list and quadding 0",
         RedactAnnotation{.quads = std::vector<Quad>{}},
         3,
         {"/QuadPoints []"},
         {"/Q "}},
        {"redaction quadding 2", RedactAnnotation{.quadding = 2}, 3, {"/Q 2"}, {"/QuadPoints"}},
        {"free text quadding 0", FreeTextAnnotation{}, 3, {"/Contents ()/DA ()"}, {"/Q ", "/IT"}},
        {"free text intent, callout, ending",
         FreeTextAnnotation{.quadding = 1,
                            .intent = FreeTextIntent::TypeWriter,
                            .callout = std::vector<double>{},
                            .line_ending = LineEnding::Slash},
         3,
         {"/CL []", "/IT /FreeTextTypeWriter", "/LE /Slash", "/Q 1"},
         {}},
        {"cloudy effect of intensity 0",
         ShapeAnnotation{.border_effect = BorderEffect{BorderEffect::Kind::Cloudy, 0}},
         3,
         {"/BE <</S /C>>"},
         {"/I "}},
        {"cloudy effect of intensity 2",
         ShapeAnnotation{.border_effect = BorderEffect{BorderEffect::Kind::Cloudy, 2}},
         3,
         {"/BE <</I 2/S /C>>"},
         {}},
        {"border width and style",
         ShapeAnnotation{.border_width = 2, .border_style = BorderStyle::Dashed},
         3,
         {"/BS <</S /D/Type /Border/W 2>>"},
         {}},
        {"caret default symbol", CaretAnnotation{}, 3, {"/Sy /None"}, {"/RD"}},
        {"caret paragraph with insets",
         CaretAnnotation{.symbol = CaretSymbol::Paragraph,
                         .rect_differences = std::array<double, 4>{1, 2, 3, 4}},
         3,
         {"/RD [1 2 3 4]", "/Sy /P"},
         {}},
        {"note always has Name and Open",
         TextAnnotation{},
         3,
         {"<</Contents ()/Name /Note/Open false/Rect [0 0 0 0]/Subtype /Text/Type /Annot>>"},
         {}},
        {"ink without border width", one_stroke(std::nullopt), 3, {"/Rect [7 17 33 43]"}, {"/BS"}},
        {"ink with border width 1",
         one_stroke(1),
         3,
         {"/BS <</Type /Border/W 1>>", "/InkList [[10 20 30 40]]", "/Rect [7 17 33 43]"},
         {}},
        {"ink with border width 2", one_stroke(2), 3, {"/Rect [6 16 34 44]"}, {}},
        {"ink with a dash only",
         InkAnnotation{.paths = {{{0, 0}}}, .dash = std::vector<float>{3, 2}},
         3,
         {"/BS <</D [3 2]/Type /Border>>"},
         {}},
        {"ink without points",
         InkAnnotation{.paths = {{}}},
         3,
         {"/InkList [[]]/Rect [0 0 0 0]"},
         {}},
        {"polygon rectangle ignores the border width",
         PolygonAnnotation{.vertices = {{0, 0}, {100, 50}},
                           .border_width = 7,
                           .line_endings = LineEndings{LineEnding::Circle, LineEnding::Slash}},
         3,
         {"/Rect [-5 -5 105 55]", "/Subtype /Polygon", "/Vertices [0 0 100 50]"},
         {"/LE"}},
        {"polyline without endings",
         PolygonAnnotation{.is_polyline = true},
         3,
         {"/Rect [0 0 0 0]/Subtype /PolyLine", "/Vertices []"},
         {"/LE"}},
        {"polyline with endings",
         PolygonAnnotation{.vertices = {{0, 0}},
                           .line_endings = LineEndings{LineEnding::Circle, LineEnding::Slash},
                           .is_polyline = true},
         3,
         {"/LE [/Circle /Slash]"},
         {}},
        {"link to the third of three pages",
         LinkAnnotation{link_target::Page{2, dest::FitH{}}},
         3,
         {"/Dest [12 0 R /FitH null]"},
         {"/A "}},
        {"link to the third of two pages",
         LinkAnnotation{link_target::Page{2, dest::FitH{}}},
         2,
         {"<</Border [0 0 0]/H /I/Rect [0 0 0 0]/Subtype /Link/Type /Annot>>"},
         {"/Dest", "/A "}},
        {"link with a zoom only",
         LinkAnnotation{link_target::Page{0, dest::XYZ{{}, {}, 2.0f}}},
         3,
         {"/Dest [10 0 R /XYZ null null 2]"},
         {}},
        {"link border with a dash",
         LinkAnnotation{.border = {0, 0, 1, std::pair<float, float>{3, 2}},
                        .highlight = HighlightMode::Push},
         3,
         {"/Border [0 0 1 [3 2]]", "/H /P"},
         {}},
        {"link to another file",
         LinkAnnotation{link_target::RemoteFile{"other.pdf", 4}},
         3,
         {"/A <</D [4 /Fit]/F (other.pdf)/S /GoToR>>"},
         {"/Dest"}},
        {"named destination",
         LinkAnnotation{link_target::Named{"intro"}},
         3,
         {"/Dest (intro)"},
         {}},
        {"a URI that reads like a script stays a URI",
         LinkAnnotation{link_target::Uri{"javascript:app.alert(1)"}},
         3,
         {"/A <</S /URI/URI (javascript:app.alert\\(1\\))>>"},
         {"/JavaScript", "/JS", "/Launch"}},
        {"a URI naming a file stays a URI",
         LinkAnnotation{link_target::Uri{"file:///etc/passwd"}},
         3,
         {"/A <</S /URI/URI (file:///etc/passwd)>>"},
         {"/Launch", "/GoToR"}},
        {"a launch target built on purpose",
         LinkAnnotation{link_target::Launch{"run.sh"}},
         3,
         {"/A <</F (run.sh)/S /Launch>>"},
         {}},
        {"a script built on purpose",
         LinkAnnotation{link_target::JavaScript{"app.alert(1)"}},
         3,
         {"/A <</JS (app.alert\\(1\\))/S /JavaScript>>"},
         {}},
        {"note text is never an action",
         TextAnnotation{.contents = "javascript:app.alert(1)"},
         3,
         {"/Contents (javascript:app.alert\\(1\\))"},
         {"/A ", "/JS"}},
        {"file attachment names its file without bytes",
         FileAttachmentAnnotation{.file_name = "report.pdf"},
         3,
         {"/FS <</F (report.pdf)/Type /Filespec>>/Name /PushPin"},
         {"/EF", "/A "}},
        {"movie rate within the tolerance",
         movie_with([](MovieAnnotation& m) { m.activation.rate = 1.0005f; }),
         3,
         {"<</Rect [0 0 0 0]/Subtype /Movie/Type /Annot>>"},
         {}},
        {"movie rate 1.5",
         movie_with([](MovieAnnotation& m) { m.activation.rate = 1.5f; }),
         3,
         {"/A <</Rate 1.5>>"},
         {}},
        {"movie activation values",
         movie_with(
             [](MovieAnnotation& m) {
                 // The values are positional, so reordering the fields would give this row another
                 // meaning. Start 5, duration 10, volume 0.5, the two flags, the mode and the
                 // scale pair each come out as an entry; the third value, 1, and the empty last
                 // one leave none.
                 m.activation = {5, 10, 1, 0.5f, false, true, MovieMode::Palindrome, {{2, 3}}, {}};
             }),
         3,
         {"/A <</Duration 10/FWScale [2 3]/Mode /Palindrome/ShowControls false/Start "
          "5/Synchronous true/Volume 0.5>>"},
         {}},
        {"movie without border",
         movie_with([](MovieAnnotation& m) { m.show_border = false; }),
         3,
         {"/Border [0 0 0]"},
         {"/A "}},
        {"rich media name from x 100.7",
         rich_media_at(100.7f),
         3,
         {"/NM (RichMedia_100)", "/Assets <<>>", "/Condition /PO", "/Condition /PC",
          "/Style /Embedded"},
         {"/Configurations", "/Window"}},
        {"rich media name from x -3.9",
         rich_media_at(-3.9f, PresentationStyle::Windowed),
         3,
         {"/NM (RichMedia_-3)",
          "/Window <</Height <</Default 300/Max 600/Min 150>>/Type /RichMediaWindow/Width "
          "<</Default 400/Max 800/Min 200>>>>"},
         {}},
        {"rich media assets and configuration",
         RichMediaAnnotation{.assets = {{"clip.mp4", "video/mp4"}, {"poster", {}}},
                             .configuration_name = "Main"},
         3,
         {"/Assets <</Names [(clip.mp4) <</Name (clip.mp4)/Subtype (video/mp4)>> (poster) "
          "<</Name (poster)>>]>>",
          "/Configurations [<</Name (Main)/Subtype /Video/Type /RichMediaConfiguration>>]"},
         {"/EF"}},
        {"screen without options",
         ScreenAnnotation{},
         3,
         {"<</A <</OP 0/S /Rendition>>/MK <</BG [0.9 0.9 0.9]>>/Rect [0 0 0 0]/Subtype "
          "/Screen/Type /Annot>>"},
         {}},
        {"3D view without name, background or perspective",
         ThreeDAnnotation{.view = {.camera = {.distance = 100}}},
         3,
         {"/3DA <</A /PV/AIS /L/D /PI/DIS /U/NP false/TB false>>", "/CO 100", "/XN (Default)",
          "/P <</Subtype /Orthographic>>", "/RM <</Subtype /Solid/Type /3DRenderMode>>",
          "/LS <</Subtype /Artwork/Type /3DLightingScheme>>"},
         {"/IN", "/FOV", "/BG", "/3DD"}},
        {"3D view with name, background and perspective",
         ThreeDAnnotation{.view = {.name = "Front",
                                   .background = std::array<float, 3>{1, 0, 0},
                                   .camera = {.distance = 10, .field_of_view = 30},
                                   .projection = Projection::Perspective,
                                   .lighting = LightingScheme::CAD,
                                   .render_mode = RenderMode::ShadedIllustration},
                          .instantiate_on_activation = true,
                          .activation = ThreeDActivation::Explicit,
                          .deactivation = ThreeDDeactivation::PageClosed},
         3,
         {"/3DA <</A /XA/AIS /I/D /PC", "/BG <</C [1 0 0]/CS /DeviceRGB/Type /3DBG>>",
          "/IN (Front)", "/XN (Front)", "/P <</FOV 30/Subtype /Perspective>>",
          "/Subtype /ShadedIllustration", "/Subtype /CAD"},
         {}},
        {"stamp with a custom name",
         StampAnnotation{.stamp_type = StampType::custom_name("My Stamp")},
         3,
         {"<</Name /My#20Stamp/Rect [0 0 0 0]/Subtype /Stamp/Type /Annot>>"},
         {"/CA", "/AP"}},
        {"stamp with opacity",
         StampAnnotation{.stamp_type = {StampType::Kind::TopSecret, {}}, .opacity = 0.5f},
         3,
         {"/CA 0.5/Name /TopSecret"},
         {"/AP"}},
        {"opaque watermark",
         TextWatermark{.text = "W", .opacity = 1, .flags = 0},
         3,
         {"/P 10 0 R", "/BaseFont /Helvetica/Encoding /WinAnsiEncoding/Subtype /Type1"},
         {"/ExtGState", "/F ", "/FixedPrint"}},
        {"translucent watermark",
         TextWatermark{.text = "W", .fixed_print = FixedPrint{1, 2}},
         3,
         {"/ExtGState <</GS0 <</CA 0.30000001192092896/Type /ExtGState/ca 0.30000001192092896>>",
          "/F 68", "/FixedPrint <</H 1/Type /FixedPrint/V 2>>"},
         {"/Matrix"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = dict_text(c.annotation, c.pages);
        // EXPECT rather than ASSERT lets the remaining fragments and rows run after a miss.
        for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << text;
        // On the text "<error>" this search would find nothing and pass, but serialized has failed
        // the test by then.
        for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
}

// Writes the same entries from two dictionaries filled in opposite orders and expects identical
// text. The fragments in the test above that span several keys depend on this. Whether the
// dictionary or the serialiser settles the order is not tested.
TEST(AnnotationDictionaries, KeyOrderDoesNotDependOnInsertion) {
    FreeTextAnnotation a;
    a.contents = "x";
    a.author = "y";
    a.opacity = 0.5f;
    a.border_style = BorderStyle::Solid;
    // An empty page list is enough, since no link target has to be resolved.
    const Dictionary written = annotation_to_dict(a, {}, ObjectRef{1, 0});
    std::vector<Dictionary::Entry> entries(written.begin(), written.end());
    Dictionary reversed;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        reversed.insert(it->first, it->second);
    EXPECT_EQ(serialized(Object::dictionary(written)), serialized(Object::dictionary(reversed)));
}

// camera_to_world turns a camera orbiting a target, given by distance and angles in degrees, into
// twelve numbers: three axes of three values each, then the position. Rows with known values are
// compared number by number; every row must give finite numbers and axes of unit length at right
// angles to one another.
TEST(AnnotationDictionaries, CameraToWorld) {
    struct Case {
        const char* what;
        OrbitCamera camera;
        // Empty means that the row has no listed matrix to compare, so just the general checks in
        // the loop apply.
        std::optional<std::array<float, 12>> expected;
    };
    // In the second row the offset from the target is 50 cos 30 = 43.30127 along y and 50 sin 30 =
    // 25 along z; added to the target (1, 2, 3) this gives the position (1, 45.30127, 28). The
    // third axis is that offset divided by the distance, (0, 0.8660254, 0.5), so it points from
    // the target to the camera.
    const Case cases[] = {
        {"straight along y", {.distance = 100}, {{-1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 100, 0}}},
        {"raised 30 degrees about a moved target",
         {.distance = 50, .elevation = 30, .target_x = 1, .target_y = 2, .target_z = 3},
         {{-1, 0, 0, 0, -0.5f, 0.8660254f, 0, 0.8660254f, 0.5f, 1, 45.30127f, 28}}},
        // No defined axes in the orbit itself: the matrix must still be finite and orthonormal.
        {"distance 0", {.distance = 0, .azimuth = 30, .elevation = 10}, std::nullopt},
        {"distance 0 looking up", {.distance = 0, .elevation = 90}, std::nullopt},
        {"looking straight down", {.distance = 20, .azimuth = 45, .elevation = -90}, std::nullopt},
        {"looking straight up with roll",
         {.distance = 5, .elevation = 90, .roll = 30},
         std::nullopt},
        {"distance 0 at the origin", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::array<float, 12> m = camera_to_world(c.camera);
        // The last three numbers, the position, take no part in the dot products below, so rows
        // without expected values have them checked here and by the serialisation at the end.
        for (const float v : m) EXPECT_TRUE(std::isfinite(v));
        if (c.expected) {
            // The tolerance is little more than one step of a float at this size: adjoining floats
            // near 100 lie some 7.6e-6 apart.
            for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(m[i], (*c.expected)[i], 1e-5) << i;
        }
        // Both arguments are the index of the first value of an axis, so 0, 3 and 6 are the ones
        // to pass; 9 would take in the position.
        auto dot = [&](size_t a, size_t b) {
            return m[a] * m[b] + m[a + 1] * m[b + 1] + m[a + 2] * m[b + 2];
        };
        EXPECT_NEAR(dot(0, 0), 1, 1e-5);
        EXPECT_NEAR(dot(3, 3), 1, 1e-5);
        EXPECT_NEAR(dot(6, 6), 1, 1e-5);
        // Zero for two different axes means a right angle: the second and third of the raised
        // camera give -0.5 * 0.8660254 + 0.8660254 * 0.5 = 0.
        EXPECT_NEAR(dot(0, 3), 0, 1e-5);
        EXPECT_NEAR(dot(0, 6), 0, 1e-5);
        EXPECT_NEAR(dot(3, 6), 0, 1e-5);
        // The whole annotation serialises: a non-finite number would fail the file.
        ThreeDAnnotation annotation;
        annotation.view.camera = c.camera;
        EXPECT_NE(dict_text(annotation).find("/C2W ["), std::string::npos);
    }
}

// Compares the drawing operators byte for byte, so number formats count as well: colours have
// three decimals, text positions two. /GS0 gs appears for a translucent mark and is left out when
// the opacity is 1.
TEST(AnnotationDictionaries, WatermarkAppearanceContent) {
    struct Case {
        const char* what;
        TextWatermark watermark;
        // Raw bytes in the font's encoding, not UTF-8: the last row expects E9, DF and 80 as
        // single bytes, although the watermark's own text is UTF-8.
        std::string expected;
    };
    // Td centres an estimated text box, taking half the font size as the width of each UTF-8 byte:
    // AB at size 20 is 20 wide, so in a 200 by 100 box x is 100 - 10 = 90 and y is 50 - 10 = 40.
    // The last row has 13 bytes at size 10, 65 wide, hence 200 - 32.5 = 167.50. In the third row
    // 10 - 30 and 5 - 6 are negative and are held at 0. Rotation turns about the box centre by
    // shifting there, turning and shifting back.
    const Case cases[] = {
        {"opaque, unrotated",
         TextWatermark{.text = "AB",
                       .rect = {0, 0, 200, 100},
                       .opacity = 1,
                       .font_size = 20,
                       .color = {1, 0, 0.25f}},
         "q\nBT\n/F1 20 Tf\n1.000 0.000 0.250 rg\n90.00 40.00 Td\n(AB) Tj\nET\nQ\n"},
        {"translucent, 45 degrees",
         TextWatermark{.text = "A", .rect = {0, 0, 100, 50}, .rotation = 45, .font_size = 10},
         "q\n/GS0 gs\n1 0 0 1 50 25 cm\n0.707107 0.707107 -0.707107 0.707107 0 0 cm\n"
         "1 0 0 1 -50 -25 cm\nBT\n/F1 10 Tf\n0.500 0.500 0.500 rg\n47.50 20.00 Td\n(A) "
         "Tj\nET\nQ\n"},
        {"wider than the box, taller font than the box",
         TextWatermark{.text = "ABCDEFGHIJ",
                       .rect = {0, 0, 20, 10},
                       .opacity = 1,
                       .font_size = 12,
                       .color = {0, 0, 0}},
         "q\nBT\n/F1 12 Tf\n0.000 0.000 0.000 rg\n0.00 0.00 Td\n(ABCDEFGHIJ) Tj\nET\nQ\n"},
        // WinAnsi bytes for the WinAnsi font: é E9, ß DF, the euro sign 80; "?" for a CJK
        // ideograph; the literal-string escapes for ( ) and the backslash.
        {"escapes and WinAnsi bytes",
         TextWatermark{.text = "(\xC3\xA9)\\\xC3\x9F\xE2\x82\xAC\xE4\xB8\xAD",
                       .rect = {0, 0, 400, 100},
                       .opacity = 1,
                       .font_size = 10,
                       .color = {0, 0, 0}},
         std::string("q\nBT\n/F1 10 Tf\n0.000 0.000 0.000 rg\n167.50 45.00 Td\n(\\(\xE9\\)\\\\\xDF"
                     "\x80?) Tj\nET\nQ\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes content = watermark_appearance_content(c.watermark);
        EXPECT_EQ(std::string(as_text(content)), c.expected);
        const std::string dict = dict_text(c.watermark);
        // /Length has to equal the number of bytes in the content. The key that follows ends the
        // number, so a length of 5 could not pass for 57.
        EXPECT_NE(dict.find("/Length " + std::to_string(content.size()) + "/Resources"),
                  std::string::npos)
            << dict;
    }
}

} // namespace
} // namespace pdf_kiln::writer
