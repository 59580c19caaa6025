/*
 * Checks the writing of core properties as XML, the parsing of a theme, and the calculation of
 * colours from it. Parsing fills a map from slot to colour plus two sets of fonts, and leaves out
 * slots without a usable colour. To resolve a colour, a scheme name passes through the colour map
 * to a slot, the slot is looked up in the scheme, and the modifiers are applied to what is found.
 * The tests build on each other in that sense: hex parsing and modifiers are checked alone before
 * the whole path is.
 */
#include "core/core_properties.hpp"
#include "core/theme.hpp"

#include <gtest/gtest.h>

using namespace office_kiln;
using namespace office_kiln::core;

namespace {
// Has no line break at its end, because each child and the closing tag bring their own leading
// one.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
}

TEST(CoreProperties, ToXml) {
    EXPECT_EQ(CoreProperties{}.to_xml(), kHead + "\n</cp:coreProperties>");
    CoreProperties p;
    // Dates are written as given, without a check of their format. The fields are set out of order
    // on purpose of the comparison below, where the output order is fixed: title, creator,
    // keywords, created, modified.
    p.modified = "yesterday";
    p.keywords = std::vector<std::string>{"pdf", "report"};
    p.created = "2024-05-01T12:00:00Z";
    p.creator = "O'Neil";
    p.title = "R&D <draft>";
    // An empty string is left out just like an unset field, so no subject element appears in the
    // expected text.
    p.subject = "";
    EXPECT_EQ(p.to_xml(),
              kHead +
                  "\n  <dc:title>R&amp;D &lt;draft&gt;</dc:title>"
                  "\n  <dc:creator>O&apos;Neil</dc:creator>"
                  "\n  <cp:keywords>pdf, report</cp:keywords>"
                  "\n  <dcterms:created "
                  "xsi:type=\"dcterms:W3CDTF\">2024-05-01T12:00:00Z</dcterms:created>"
                  "\n  <dcterms:modified xsi:type=\"dcterms:W3CDTF\">yesterday</dcterms:modified>"
                  "\n</cp:coreProperties>");
    CoreProperties k;
    // What counts is the joined text: one empty keyword joins to nothing and the element is
    // dropped, while two join to ", " and it is written.
    k.keywords = std::vector<std::string>{""};
    EXPECT_EQ(k.to_xml(), kHead + "\n</cp:coreProperties>");
    k.keywords = std::vector<std::string>{"", ""};
    EXPECT_EQ(k.to_xml(), kHead + "\n  <cp:keywords>, </cp:keywords>\n</cp:coreProperties>");
}

TEST(Theme, ParsesColoursAndFonts) {
    // Each entry probes one rule. The first srgbClr sits in no slot and is ignored. A sysClr gives
    // its lastClr, so lt1, which has none, yields no colour. The lumMod inside accent1 does not
    // change the stored value. In accent2 the later ed7d31 replaces the black before it. The bad
    // digits of accent3 drop that slot without failing the parse.
    const std::string_view xml = R"(<a:theme xmlns:a="x" name="Office Theme"><a:themeElements>
<a:clrScheme name="Office"><a:srgbClr val="111111"/>
<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>
<a:lt1><a:sysClr val="window"/></a:lt1>
<a:accent1><a:srgbClr val="4472C4"><a:lumMod val="75000"/></a:srgbClr></a:accent1>
<a:accent2><a:sysClr lastClr="000000"/><a:srgbClr val="ed7d31"/></a:accent2>
<a:accent3><a:srgbClr val="GG0000"/></a:accent3>
</a:clrScheme>
<a:fontScheme name="Office"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface="Arial"/></a:majorFont>
<a:minorFont><a:ea typeface="MS Gothic"/><a:font script="Jpan" typeface="x"/></a:minorFont></a:fontScheme>
</a:themeElements></a:theme>)";
    auto t = Theme::parse(xml);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->name, "Office Theme");
    const auto& c = t->color_scheme.colors;
    EXPECT_EQ(t->color_scheme.name, "Office");
    // Dk1, Accent1 and Accent2 remain; Lt1 and Accent3 had no usable value.
    EXPECT_EQ(c.size(), 3u);
    EXPECT_EQ(c.at(ThemeColorSlot::Dk1), (Rgb{0, 0, 0}));
    EXPECT_EQ(c.at(ThemeColorSlot::Accent1), (Rgb{0x44, 0x72, 0xC4}));
    EXPECT_EQ(c.at(ThemeColorSlot::Accent2), (Rgb{0xED, 0x7D, 0x31}));
    EXPECT_EQ(c.count(ThemeColorSlot::Lt1), 0u);
    EXPECT_EQ(t->font_scheme.major.latin, "Calibri Light");
    // An empty ea typeface counts as absent. The latin name is no optional, so a missing one reads
    // as an empty string, as for the minor font below.
    EXPECT_FALSE(t->font_scheme.major.ea);
    EXPECT_EQ(*t->font_scheme.major.cs, "Arial");
    EXPECT_EQ(t->font_scheme.minor.latin, "");
    EXPECT_EQ(*t->font_scheme.minor.ea, "MS Gothic");

    // A later colour scheme replaces the first.
    auto second = Theme::parse(R"(<theme><clrScheme><dk1><srgbClr val="010203"/></dk1></clrScheme>
<clrScheme name="b"><lt1><srgbClr val="FFFFFF"/></lt1></clrScheme><fontScheme/><fontScheme></fontScheme></theme>)");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->color_scheme.name, "b");
    // The replacement is complete: slots of the first scheme are not merged into the second.
    EXPECT_EQ(second->color_scheme.colors.count(ThemeColorSlot::Dk1), 0u);
}

TEST(Theme, MissingSchemes) {
    // A self-closed scheme counts as missing, whereas a start and end tag with nothing between
    // them counts as present. That is why the second case gets past clrScheme and complains about
    // fontScheme.
    EXPECT_EQ(
        Theme::parse("<theme><clrScheme/><fontScheme></fontScheme></theme>").error().message(),
        "malformed XML: theme missing clrScheme");
    EXPECT_EQ(Theme::parse("<theme><clrScheme></clrScheme><fontScheme/></theme>").error().message(),
              "malformed XML: theme missing fontScheme");
}

TEST(Theme, SlotNamesAndHexColours) {
    // Names used in references include aliases, tx1 for Dk1 and bg2 for Lt2, and are matched with
    // exact case. Element names inside a colour scheme have no such aliases, so tx1 is refused
    // there.
    EXPECT_EQ(theme_color_slot_from_scheme_name("tx1"), ThemeColorSlot::Dk1);
    EXPECT_EQ(theme_color_slot_from_scheme_name("bg2"), ThemeColorSlot::Lt2);
    EXPECT_EQ(theme_color_slot_from_scheme_name("folHlink"), ThemeColorSlot::FolHlink);
    EXPECT_FALSE(theme_color_slot_from_scheme_name("accent7"));
    EXPECT_FALSE(theme_color_slot_from_scheme_name("Accent1"));
    EXPECT_FALSE(theme_color_slot_from_scheme_name("phClr"));
    EXPECT_FALSE(theme_color_slot_from_element_name("tx1"));

    EXPECT_EQ(*parse_hex_color("FF8000"), (Rgb{255, 128, 0}));
    EXPECT_EQ(*parse_hex_color("ff8000"), (Rgb{255, 128, 0}));
    EXPECT_EQ(parse_hex_color("FFF").error().message(),
              "malformed XML: invalid hex color (expected 6 chars): FFF");
    EXPECT_EQ(parse_hex_color("GG0000").error().message(),
              "integer parse error: invalid digit found in string");
    // The length is counted in bytes: two for the accented letter and four zeros make six, so the
    // text passes the length check and fails on its digits. The literal is split because the zeros
    // would otherwise be read as part of the hex escape.
    EXPECT_EQ(parse_hex_color("\xC3\xA9"
                              "0000")
                  .error()
                  .message(),
              "integer parse error: invalid digit found in string");
}

// The shades PowerPoint's colour picker offers, with the values it shows for them.
TEST(Theme, ColourModifiersGiveTheShadesOfThePicker) {
    using K = ColorModifier::Kind;
    struct Case {
        Rgb base;
        std::vector<ColorModifier> mods;
        Rgb want;
    };
    // Amounts are thousandths of a percent, so 75000 is 75%. White with LumMod 85000 has its
    // lightness cut to 0.85, and 0.85 * 255 = 216.75 rounds to 217, or 0xD9. Shade 0 gives black
    // and Tint 0 gives white, while 100000 leaves either unchanged. Grey has no saturation, so
    // doubling it changes nothing.
    const Case cases[] = {
        {{0x44, 0x72, 0xC4}, {{K::LumMod, 75000}}, {0x2F, 0x55, 0x97}}, // darker 25%
        {{0x44, 0x72, 0xC4},
         {{K::LumMod, 60000}, {K::LumOff, 40000}},
         {0x8F, 0xAA, 0xDC}},                                           // lighter 40%
        {{0xFF, 0xFF, 0xFF}, {{K::LumMod, 85000}}, {0xD9, 0xD9, 0xD9}}, // darker 15%
        {{0x12, 0x34, 0x56}, {}, {0x12, 0x34, 0x56}},
        {{0x80, 0x40, 0x20}, {{K::Shade, 0}}, {0, 0, 0}},
        {{0x80, 0x40, 0x20}, {{K::Tint, 0}}, {0xFF, 0xFF, 0xFF}},
        {{0x80, 0x40, 0x20}, {{K::Tint, 100000}, {K::Shade, 100000}}, {0x80, 0x40, 0x20}},
        {{0x80, 0x80, 0x80}, {{K::SatMod, 200000}}, {0x80, 0x80, 0x80}}, // grey has no hue
        {{0x80, 0x80, 0x80}, {{K::LumOff, 900000}}, {0xFF, 0xFF, 0xFF}}, // clamped
    };
    for (const Case& c : cases) {
        const Rgb got = apply_color_modifiers(c.base, c.mods);
        EXPECT_EQ(got, c.want) << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
    // Half the way to black in linear light is not half the sRGB value.
    const Rgb half = apply_color_modifiers({0xFF, 0xFF, 0xFF}, {{K::Shade, 50000}});
    // A linear value of 0.5 encodes to about 0.735 in sRGB, and 0.735 * 255 rounds to 188, or
    // 0xBC; halving the sRGB value would give about 0x80.
    EXPECT_EQ(half.r, 0xBC);
}

TEST(Theme, SchemeColoursGoThroughTheMastersMap) {
    ThemeColorScheme scheme;
    scheme.colors = {{ThemeColorSlot::Dk1, {0, 0, 0}},
                     {ThemeColorSlot::Lt1, {0xFF, 0xFF, 0xFF}},
                     {ThemeColorSlot::Accent1, {0x44, 0x72, 0xC4}}};
    // Swaps text and background as a dark master does; slots not assigned here keep their
    // defaults.
    ColorMap dark;
    dark.tx1 = ThemeColorSlot::Lt1;
    dark.bg1 = ThemeColorSlot::Dk1;
    // With the default map tx1 leads to Dk1, which is black.
    EXPECT_EQ(resolve_scheme_color({"tx1", {}}, scheme, {}), (Rgb{0, 0, 0}));
    // The same name now goes to Lt1 and comes out white, with the scheme itself unchanged.
    EXPECT_EQ(resolve_scheme_color({"tx1", {}}, scheme, dark), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(resolve_scheme_color({"bg1", {}}, scheme, dark), (Rgb{0, 0, 0}));
    EXPECT_EQ(resolve_scheme_color({"dk1", {}}, scheme, dark), (Rgb{0, 0, 0})); // not mapped
    // Modifiers act on the colour after the lookup, so 4472C4 at 75% gives the same 2F5597 as in
    // the table of shades above.
    EXPECT_EQ(
        resolve_scheme_color({"accent1", {{ColorModifier::Kind::LumMod, 75000}}}, scheme, dark),
        (Rgb{0x2F, 0x55, 0x97}));
    EXPECT_FALSE(resolve_scheme_color({"accent2", {}}, scheme, {})); // not in the scheme
    // No slot belongs to phClr, so there is nothing to look up and the result is empty.
    EXPECT_FALSE(resolve_scheme_color({"phClr", {}}, scheme, {}));
}
