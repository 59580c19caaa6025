/*
 * Checks the pull reader for XML, the helpers built on it, the conversion of other encodings to
 * UTF-8, and the indenting writer. Reader tests flatten the events into short strings and compare
 * whole lists. The helpers that read or skip an element expect its start tag to be consumed
 * already, which after_first_start takes care of; attribute helpers get a single tag from tag_of.
 * Office settings and strict settings differ in trimming and in the matching of end tags, so the
 * choice of configuration decides what a test expects.
 */
#include "core/xml.hpp"

#include <gtest/gtest.h>

using namespace office_kiln;
using namespace office_kiln::core::xml;

namespace {

// Events as compact text: "S:name", "E:name", "M:name" (empty element), "T:text", "R:ref",
// "C:cdata", "!:comment", "?:pi", "D:decl", "X:doctype"; "ERR" ends the list on an error.
std::vector<std::string> events(std::string_view xml, ReaderConfig cfg = office_reader_settings()) {
    std::vector<std::string> out;
    Reader r(xml, cfg);
    // The bound keeps a reader that never reaches the end from hanging the test; the overlong list
    // then fails the comparison.
    for (int guard = 0; guard < 1000; ++guard) {
        auto ev = r.next();
        if (!ev) {
            out.push_back("ERR");
            break;
        }
        std::string d(ev->data);
        switch (ev->kind) {
        // The name is taken because the data of a start tag also holds its attributes.
        case EventKind::Start: out.push_back("S:" + std::string(ev->name())); break;
        case EventKind::End: out.push_back("E:" + d); break;
        case EventKind::Empty: out.push_back("M:" + std::string(ev->name())); break;
        case EventKind::Text: out.push_back("T:" + d); break;
        case EventKind::GeneralRef: out.push_back("R:" + d); break;
        case EventKind::CData: out.push_back("C:" + d); break;
        case EventKind::Comment: out.push_back("!:" + d); break;
        case EventKind::PI: out.push_back("?:" + d); break;
        case EventKind::Decl: out.push_back("D:" + d); break;
        case EventKind::DocType: out.push_back("X:" + d); break;
        // The end adds no entry, so input that breaks off between tags gives a list like that of
        // complete input.
        case EventKind::Eof: return out;
        }
    }
    return out;
}

using V = std::vector<std::string>;

// Positions the reader just after the first start tag.
Reader after_first_start(std::string_view xml) {
    Reader r(xml, office_reader_settings());
    for (;;) {
        auto ev = r.next();
        // Also stops on an error or at the end of input, so the loop ends for input without a
        // start tag. A declaration or doctype in front is passed over.
        if (!ev || ev->kind == EventKind::Start || ev->kind == EventKind::Eof) break;
    }
    return r;
}

// Takes the first event without checking it, so the input must begin with a complete tag. Its
// attributes may be malformed, since they are only parsed when asked for.
StartTag tag_of(std::string_view xml) {
    Reader r(xml, office_reader_settings());
    auto ev = r.next();
    return ev->tag();
}

} // namespace

TEST(XmlReader, OfficeSettingsEvents) {
    // The blanks around "text" are trimmed with these settings, but those inside the comment are
    // kept.
    EXPECT_EQ(events(R"(<?xml version="1.0"?><a x="1"><b/> text <!-- c --><c></c></a>)"),
              (V{"D:xml version=\"1.0\"", "S:a", "M:b", "T:text", "!: c ", "S:c", "E:c", "E:a"}));
    // End tags are not matched, but one with nothing open is an error.
    EXPECT_EQ(events("<a><b></a></b>"), (V{"S:a", "S:b", "E:a", "E:b"}));
    EXPECT_EQ(events("<a></a></a>"), (V{"S:a", "E:a", "ERR"}));
    EXPECT_EQ(events("<a></a  >"), (V{"S:a", "E:a"}));
    // The end of input closes open elements silently.
    EXPECT_EQ(events("<a><b>x"), (V{"S:a", "S:b", "T:x"}));
    // ">" inside quoted attribute values does not end the tag.
    EXPECT_EQ(events(R"(<a t="x>y"/>)"), (V{"M:a"}));
    // CDATA is neither trimmed nor decoded.
    EXPECT_EQ(events("<a><![CDATA[ <x> & ]]></a>"), (V{"S:a", "C: <x> & ", "E:a"}));
    EXPECT_EQ(events("<?pi data?><a/>"), (V{"?:pi data", "M:a"}));
}

TEST(XmlReader, ReferencesAreEventsAndKeepNeighbouringSpace) {
    // Text is trimmed only on a side that touches markup. Next to a reference the blank belongs to
    // the content, so "Tom " and " Jerry" keep theirs.
    EXPECT_EQ(events("<t>Tom &amp; Jerry</t>"), (V{"S:t", "T:Tom ", "R:amp", "T: Jerry", "E:t"}));
    // Here the blanks touch the tags and vanish; the one between two references in the next case
    // stays.
    EXPECT_EQ(events("<t> &#65;&#x42; </t>"), (V{"S:t", "R:#65", "R:#x42", "E:t"}));
    EXPECT_EQ(events("<t>&lt; &gt;</t>"), (V{"S:t", "R:lt", "T: ", "R:gt", "E:t"}));
    // The text before a bare ampersand is still delivered, and the error follows as the next
    // event.
    EXPECT_EQ(events("<t>a & b</t>"), (V{"S:t", "T:a ", "ERR"}));
    EXPECT_EQ(events("<t>a &amp</t>"), (V{"S:t", "T:a ", "ERR"}));
}

TEST(XmlReader, MalformedMarkupFails) {
    // Apart from the unknown declaration <!FOO>, each sample breaks off inside a construct. Only
    // the last event is checked, as some could deliver others first.
    for (std::string_view bad : {"<a", "<a x='1>", "<!-- open", "<![CDATA[x", "<?pi", "<!FOO>",
                                 "</a", "<!DOCTYPE a [ <!ENTITY x 'y'> "}) {
        auto ev = events(bad);
        ASSERT_FALSE(ev.empty()) << bad;
        EXPECT_EQ(ev.back(), "ERR") << bad;
    }
}

TEST(XmlReader, DoctypeIsSkippedAndEntitiesStayUnresolved) {
    // The quoted "]>" in the second entity must not end the doctype. Exactly four events show that
    // it was consumed as one, and the entity comes out as a plain reference without replacement
    // text.
    const std::string_view xml =
        R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd"> <!ENTITY f "]>">]><a>&e;</a>)";
    auto ev = events(xml);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].substr(0, 2), "X:");
    EXPECT_EQ((V{ev[1], ev[2], ev[3]}), (V{"S:a", "R:e", "E:a"}));
    // Even an entity with an inline value is not substituted, so reading the text fails.
    Reader r = after_first_start("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
    auto text = read_element_text(r);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), CoreError::Kind::Xml);
}

TEST(XmlReader, StrictSettingsAndExpandedEmptyElements) {
    // A default configuration matches end tags against start tags and does not trim text. The flag
    // turns <b/> into a start and an end event, so a consumer has one form to handle.
    ReaderConfig strict;
    strict.expand_empty_elements = true;
    EXPECT_EQ(events("<a><b/></a>", strict), (V{"S:a", "S:b", "E:b", "E:a"}));
    EXPECT_EQ(events("<a><b></a>", strict), (V{"S:a", "S:b", "ERR"}));
    EXPECT_EQ(events("<a> x </a>", strict), (V{"S:a", "T: x ", "E:a"}));
}

TEST(XmlHelpers, Attributes) {
    const StartTag t = tag_of(R"(<w:b w:val="0" r:id="rId1" id='x' esc="a&amp;b &#65;"/>)");
    EXPECT_EQ(t.name(), "w:b");
    EXPECT_EQ(t.local_name(), "b");
    // The first dereference takes the result, which fails on malformed attributes; the second
    // takes the optional, which is empty when the attribute is absent.
    EXPECT_EQ(**get_attr(t, "r:id"), "rId1");
    EXPECT_EQ(**get_attr(t, "esc"), "a&amp;b &#65;"); // undecoded
    // Names are compared with their prefix, so "val" does not match "w:val"; the local lookup
    // below ignores the prefix.
    EXPECT_FALSE(*get_attr(t, "val"));
    EXPECT_EQ(**get_attr_local_unescaped(t, "esc"), "a&b A");
    EXPECT_EQ(**get_attr_local_unescaped(t, "val"), "0");
    EXPECT_EQ(**get_attr_local_unescaped(tag_of(R"(<a r:id="p"/>)"), "id"), "p");
    EXPECT_FALSE(*get_attr(tag_of(R"(<a id="x"/>)"), "r:id"));

    // The message names the element without its prefix: "pr:Relationship" is reported as
    // "Relationship".
    auto missing = required_attr(tag_of(R"(<pr:Relationship Type="x" Target="y"/>)"), "Id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "missing required attribute 'Id' on element <Relationship>");
    // The search runs from left to right and fails on the attribute without a value before it gets
    // to b.
    auto malformed = get_attr(tag_of(R"(<a broken b="1"/>)"), "b");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind(), CoreError::Kind::XmlAttribute);
    auto unquoted = required_attr(tag_of(R"(<a b=1/>)"), "b");
    ASSERT_FALSE(unquoted);
    EXPECT_EQ(unquoted.error().kind(), CoreError::Kind::XmlAttribute);
    auto not_utf8 = required_attr(tag_of("<a b=\"\xFF\"/>"), "b");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message(),
              "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0");
    // The bytes variant leaves out the UTF-8 check that made the call above fail.
    EXPECT_EQ(*required_attr_bytes(tag_of("<a b=\"\xFF\"/>"), "b"), "\xFF");
    // The first of repeated names counts; the local lookup passes over what it cannot read.
    EXPECT_EQ(**get_attr(tag_of(R"(<a b="1" b="2"/>)"), "b"), "1");
    EXPECT_EQ(**get_attr_local_unescaped(tag_of(R"(<a bad c="3"/>)"), "c"), "3");
    // XML itself defines only amp, lt, gt, quot and apos, so the HTML name nbsp cannot be decoded.
    auto bad_ref = get_attr_local_unescaped(tag_of(R"(<a c="&nbsp;"/>)"), "c");
    ASSERT_FALSE(bad_ref);
    EXPECT_EQ(bad_ref.error().kind(), CoreError::Kind::Xml);
}

TEST(XmlHelpers, RepeatedAttributeNamesAreFoundAmongMany) {
    // Twenty distinct names k0 to k19, then three repeats that hit an early, the last and another
    // early name.
    std::string many = "<a";
    for (int i = 0; i < 20; ++i) many += " k" + std::to_string(i) + "=\"v\"";
    many += " k3=\"again\" k19=\"again\" k2=\"again\"/>";
    auto it = tag_of(many).attributes(true);
    // A repeat is returned as an error but does not end the iteration, so the totals come to 20
    // and 3 for 23 attributes.
    int ok = 0, repeated = 0;
    while (auto a = it.next()) ++(*a ? ok : repeated);
    EXPECT_EQ(ok, 20);
    EXPECT_EQ(repeated, 3);
}

TEST(XmlHelpers, OnOff) {
    // Only the exact values "0", "false" and "off" switch off. Another letter case, an empty value
    // and a missing attribute mean on, and so does a malformed attribute in front, which stops the
    // search before it gets to w:val.
    const std::pair<std::string_view, bool> cases[] = {
        {R"(<w:b w:val="0"/>)", false},
        {R"(<w:b w:val="false"/>)", false},
        {R"(<w:b w:val="off"/>)", false},
        {R"(<w:b w:val="False"/>)", true},
        {R"(<w:b w:val="on"/>)", true},
        {R"(<w:b w:val=""/>)", true},
        {R"(<w:b/>)", true},
        {R"(<w:b junk w:val="0"/>)", true},
    };
    for (const auto& [xml, want] : cases)
        EXPECT_EQ(read_on_off_attr(tag_of(xml), "w:val"), want) << xml;
}

TEST(XmlHelpers, ReadElementTextAndSkip) {
    // Text of nested elements is joined in document order. References are decoded, but CDATA is
    // taken literally, so its "&amp;" stays. Input that ends early returns what was collected so
    // far.
    const std::pair<std::string_view, std::string> cases[] = {
        {"<t>a<b>b</b>c</t>", "abc"},
        {"<t><![CDATA[x &amp; y]]></t>", "x &amp; y"},
        {"<t>Tom &amp; Jerry</t>", "Tom & Jerry"},
        {"<t>&#65;&#x42;</t>", "AB"},
        {"<t>  padded  <b/>  </t>", "padded"},
        {"<t>cut", "cut"},
    };
    for (const auto& [xml, want] : cases) {
        Reader r = after_first_start(xml);
        auto text = read_element_text(r);
        ASSERT_TRUE(text) << xml;
        EXPECT_EQ(*text, want) << xml;
    }
    // An unknown entity, code point zero, a surrogate and a negative number do not stand for
    // characters, so each one is an error.
    for (std::string_view bad :
         {"<t>&nbsp;</t>", "<t>&#0;</t>", "<t>&#xD800;</t>", "<t>&#-1;</t>"}) {
        Reader r = after_first_start(bad);
        EXPECT_FALSE(read_element_text(r)) << bad;
    }

    // Skipping has to count nested elements and stop after the end tag of a, so that z is the next
    // event.
    Reader r = after_first_start("<a><b/><c>x</c></a><z/>");
    ASSERT_TRUE(skip_element(r));
    auto next = r.next();
    EXPECT_EQ(next->name(), "z");
    // The end of input closes the open elements, so this is a success too.
    Reader cut = after_first_start("<a><b><c>");
    EXPECT_TRUE(skip_element(cut));
}

TEST(XmlTranscode, DeclaredAndDefaultedEncodings) {
    // An empty result means that no converted text is handed back. It covers input that is UTF-8
    // already as well as input that cannot be converted, and the two look the same to the caller.
    EXPECT_FALSE(
        transcode_xml_to_utf8("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>"));
    // Byte E9 becomes C3 A9, and 80, the euro sign in windows-1252, becomes E2 82 AC. The label in
    // the declaration is rewritten too, as it would otherwise contradict the new bytes.
    EXPECT_EQ(
        *transcode_xml_to_utf8("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80</a>"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9\xE2\x82\xAC</a>");
    // No declaration: windows-1252 through the "iso-8859-1" default; a later encoding value is
    // patched all the same.
    EXPECT_EQ(*transcode_xml_to_utf8("<a>\xE9</a>"), "<a>\xC3\xA9</a>");
    EXPECT_EQ(
        *transcode_xml_to_utf8("<?xml version=\"1.0\" ENCODING=\"windows-1252\"?><a>\xE9</a>"),
        "<?xml version=\"1.0\" ENCODING=\"utf-8\"?><a>\xC3\xA9</a>");
    EXPECT_TRUE(transcode_xml_to_utf8("<?xml encoding='ISO-8859-1'?><a>\xE9</a>"));
    // An encoding value without quotes does not lead to a conversion, whereas single quotes work.
    EXPECT_FALSE(transcode_xml_to_utf8("<?xml encoding=windows-1252?><a>\xE9</a>"));
    // A declared UTF-8 is taken at its word: the invalid byte does not bring in the windows-1252
    // default.
    EXPECT_FALSE(transcode_xml_to_utf8("<?xml encoding=\"utf-8\"?><a>\xE9</a>"));
    EXPECT_FALSE(transcode_xml_to_utf8("<?xml encoding=\"no-such-thing\"?><a>\xE9</a>"));
    // A label cut off by the 200-byte head is unknown.
    const std::string decl_start = "<?xml version=\"1.0\"";
    const std::string attr = " encoding=\"windows-12";
    // The declaration has 19 bytes and the attribute 21, so 160 blanks put the end of "windows-12"
    // exactly at byte 200 and leave the rest of the label outside.
    std::string cut = decl_start + std::string(200 - decl_start.size() - attr.size(), ' ') + attr +
                      "52\"?><a>\xE9</a>";
    EXPECT_FALSE(transcode_xml_to_utf8(cut));
    // Other encodings through ICU.
    EXPECT_EQ(*transcode_xml_to_utf8("<?xml encoding=\"koi8-r\"?><a>\xC1</a>"),
              "<?xml encoding=\"utf-8\"?><a>\xD0\xB0</a>");
    // Two bytes in Shift_JIS form one character, which takes three in UTF-8.
    EXPECT_EQ(*transcode_xml_to_utf8("<?xml encoding=\"shift_jis\"?><a>\x82\xA0</a>"),
              "<?xml encoding=\"utf-8\"?><a>\xE3\x81\x82</a>");
}

TEST(XmlTranscode, Utf16WithByteOrderMark) {
    // Little-endian UTF-16 behind its byte order mark. A zero high byte after each character is
    // right only for ASCII input.
    auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    };
    EXPECT_EQ(
        *transcode_xml_to_utf8(utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>")),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>x</a>");
    std::string odd = utf16le("<a/>");
    // Leaves half a code unit at the end, which makes the whole input unconvertible.
    odd.push_back('x');
    EXPECT_FALSE(transcode_xml_to_utf8(odd));
}

TEST(XmlWriter, LayoutAndEscaping) {
    // Indentation is two spaces for each open element, so the calls must nest properly and each
    // start needs its end. An element opened and closed by start and end gets a line break inside,
    // whereas text_element stays on one line and adds no blanks to its content.
    Writer w;
    w.declaration();
    w.start("a", {{"x", "1 & 2 'q' \"d\" <>"}});
    w.empty("b");
    w.text_element("c", "t<x>");
    w.start("d");
    w.start("e");
    w.end("e");
    w.end("d");
    w.end("a");
    EXPECT_EQ(w.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<a x=\"1 &amp; 2 &apos;q&apos; &quot;d&quot; &lt;&gt;\">\n"
                       "  <b/>\n"
                       "  <c>t&lt;x&gt;</c>\n"
                       "  <d>\n"
                       "    <e>\n"
                       "    </e>\n"
                       "  </d>\n"
                       "</a>");
}

TEST(XmlAttributes, EmbedAttributeAnyPrefix) {
    // Keeps three outcomes apart: "ERR:" with the message, "none" for an absent attribute, and
    // otherwise the decoded value.
    auto embed = [](std::string_view xml) -> std::string {
        auto v = find_embed_attr(tag_of(xml));
        if (!v) return "ERR:" + v.error().message();
        return *v ? **v : "none";
    };
    EXPECT_EQ(embed(R"(<a:blip r:embed="rId2"/>)"), "rId2");
    // The first attribute with the local name embed wins, whatever its prefix, so foo:embed comes
    // before r:embed.
    EXPECT_EQ(embed(R"(<a:blip x:link="rId9" foo:embed="rId&amp;3" r:embed="rId4"/>)"), "rId&3");
    EXPECT_EQ(embed(R"(<a:blip embed="rId5"/>)"), "rId5");
    // The local name must match as a whole; "rembed" only ends in it.
    EXPECT_EQ(embed(R"(<a:blip r:link="rId1" rembed="x"/>)"), "none");
    EXPECT_EQ(embed(R"(<a:blip r:embed="&bogus;"/>)").substr(0, 4), "ERR:");
    // A malformed attribute in front of the wanted one fails the search. The comparison stops
    // after 26 characters, so the rest of the message may change.
    EXPECT_EQ(embed(R"(<a:blip x=1 r:embed="rId2"/>)").substr(0, 26), "ERR:XML attribute error: p");
}

TEST(XmlAttributes, SignedDecimalNumbers) {
    // The whole text must be a number with at most one sign and no blanks. Both ends of the range
    // are accepted, and the negative end reaches one further than the positive one. One step
    // beyond either end gives no value and is not clamped.
    const std::pair<std::string_view, std::optional<int64_t>> i64s[] = {
        {"-5", -5},
        {"+10", 10},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        {"-9223372036854775809", {}},
        {"1.5", {}},
        {"-", {}},
        {"", {}},
        {"1e3", {}},
        {"+-1", {}},
        {"-+1", {}},
        {"--1", {}},
        {" 1", {}},
    };
    for (const auto& [text, want] : i64s) EXPECT_EQ(parse_plain_i64(text), want) << text;
}
