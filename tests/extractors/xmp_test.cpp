/*
 * Feeds small hand-written XMP texts to parse_xmp_metadata and checks the fields it fills, the
 * custom map that takes properties such as pdfaid:part, and the inputs for which it returns
 * nothing. The texts cover properties written as elements and as attributes, packets without the
 * usual outer element, and a packet broken by a mismatched tag. The tests share no state; those
 * that need a full wrapper build it with packet().
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "extractors/xmp.hpp"
#include "log.hpp"

namespace {

using namespace pdf_kiln;
using extractors::parse_xmp_metadata;

// Puts the body inside a single rdf:Description of a complete packet, so a test gives just the
// property elements. Prefixes used in the bodies, such as dc and pdf, are not declared here, so
// the tests rely on the parser matching prefixed names as written.
std::string packet(const std::string& body) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about=''>" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

TEST(Xmp, KnownPropertiesContainersAndCustomEntries) {
    const std::string text = packet(
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Tom &amp; Jerry</rdf:li>"
        "<rdf:li xml:lang='fr'>Tom et Jerry</rdf:li></rdf:Alt></dc:title>"
        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li><rdf:li>Cy</rdf:li>"
        "</rdf:Seq></dc:creator>"
        "<dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag></dc:subject>"
        "<pdf:Producer>  Kiln &#x41;  </pdf:Producer>"
        "<xmp:CreateDate>2024-01-02T03:04:05Z</xmp:CreateDate>"
        "<xmpRights:Marked>True</xmpRights:Marked>"
        "<pdfaid:part>2</pdfaid:part><pdfaid:part>3</pdfaid:part>");
    // The leading junk shows that the packet is looked for inside the input; raw_xml below still
    // holds the whole input, junk included.
    auto m = parse_xmp_metadata("junk before " + text);
    ASSERT_TRUE(m);
    // Of the two alternatives the first, marked x-default, becomes the title, with its entity
    // decoded.
    EXPECT_EQ(m->title, "Tom & Jerry");
    EXPECT_EQ(m->creators, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(m->subjects, (std::vector<std::string>{"one", "two"}));
    // The blanks around the value are trimmed, and the character reference for 0x41 becomes A.
    EXPECT_EQ(m->producer, "Kiln A");
    EXPECT_EQ(m->create_date, "2024-01-02T03:04:05Z");
    EXPECT_EQ(m->marked, false);
    // The property occurs twice, as 2 and then as 3; the later value replaces the earlier one.
    EXPECT_EQ(m->custom.at("pdfaid:part"), "3");
    EXPECT_EQ(m->raw_xml, "junk before " + text);
}

TEST(Xmp, FindingThePacket) {
    // No x:xmpmeta: read from rdf:RDF.
    auto rdf = parse_xmp_metadata(
        "<rdf:RDF><rdf:Description xmp:CreateDate='2020'><dc:format>application/pdf</dc:format>"
        "</rdf:Description></rdf:RDF>");
    ASSERT_TRUE(rdf);
    EXPECT_EQ(rdf->format, "application/pdf");
    EXPECT_EQ(rdf->create_date, "2020");
    // Opened with x:xmpmeta, closed only by rdf:RDF.
    auto half =
        parse_xmp_metadata("<x:xmpmeta><rdf:RDF><rdf:Description><dc:language>en</dc:language>"
                           "</rdf:Description></rdf:RDF>");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->language, "en");
    // Both tags occur, but the closing one comes first, so they enclose nothing.
    EXPECT_FALSE(parse_xmp_metadata("</x:xmpmeta> then <x:xmpmeta>"));
    EXPECT_FALSE(parse_xmp_metadata("no packet here"));
}

TEST(Xmp, PropertiesWrittenAsAttributesOfDescription) {
    struct Case {
        std::string name;
        std::string description; // the rdf:Description element(s) inside rdf:RDF
        // Compared as a whole map, so an entry too many fails just as a missing one does.
        std::map<std::string, std::string> custom;
        // A pdf:Producer attribute lands here and not in custom; nullopt demands that the field
        // stays unset.
        std::optional<std::string> producer;
    };
    const Case cases[] = {
        {"an empty element, as Ghostscript writes it",
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
         "pdfaid:part=\"2\" pdfaid:conformance=\"B\"/>",
         {{"pdfaid:part", "2"}, {"pdfaid:conformance", "B"}},
         std::nullopt},
        {"attributes beside child elements",
         "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
         "pdf:Producer='A &amp; B' pdfaid:part='3'><pdfaid:conformance>A</pdfaid:conformance>"
         "</rdf:Description>",
         {{"pdfaid:part", "3"}, {"pdfaid:conformance", "A"}},
         "A & B"},
        {"several descriptions, one per schema",
         "<rdf:Description rdf:about='' pdfaid:part='1'/>"
         "<rdf:Description rdf:about='' pdfaid:conformance='b'/>",
         {{"pdfaid:part", "1"}, {"pdfaid:conformance", "b"}},
         std::nullopt},
        {"namespace declarations, rdf: and unprefixed attributes are no properties",
         "<rdf:Description rdf:about='x' xml:lang='en' xmlns:a='urn:a' plain='1'/>",
         {},
         std::nullopt},
        {"a malformed attribute is passed over, the next still read",
         "<rdf:Description bad pdfaid:part='2'/>",
         {{"pdfaid:part", "2"}},
         std::nullopt},
        {"attributes of other elements are not properties",
         "<rdf:Description><dc:title xmp:x='1'>T</dc:title></rdf:Description>",
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wrapper has no rdf:Description of its own, because each case brings one or more.
        auto m = parse_xmp_metadata("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>" +
                                    c.description + "</rdf:RDF></x:xmpmeta>");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->custom, (std::map<std::string, std::string>(c.custom.begin(), c.custom.end())));
        EXPECT_EQ(m->producer, c.producer);
    }
}

TEST(Xmp, DamageKeepsWhatWasRead) {
    // Has to exist before the parse, so that the warning logged during it is counted.
    log::Capture cap;
    auto m =
        parse_xmp_metadata(packet("<dc:title><rdf:Alt><rdf:li>Kept</rdf:li></rdf:Alt></dc:title>"
                                  "<pdf:Keywords>lost</pdf:Oops>"));
    ASSERT_TRUE(m);
    // The title element was complete before pdf:Keywords met the wrong closing tag, so it
    // survives; the damage costs one warning, not the whole result.
    EXPECT_EQ(m->title, "Kept");
    EXPECT_EQ(cap.count(log::Level::Warn, "XMP parsing error"), 1u);
}

} // namespace
