/*
 * Checks the reading and writing of the two kinds of XML that tie a package together:
 * relationships and content types. Parsing gives entries that are looked up by id, type, extension
 * or part name, and a relative target becomes a part name only when combined with the part that
 * owns the relationship. The builders go the other way, from single additions to the finished
 * text. Parsed names follow the rules of PartName, so a bad override name fails with the same
 * message as there.
 */
#include "core/content_types.hpp"
#include "core/namespaces.hpp"
#include "core/relationships.hpp"

#include <gtest/gtest.h>

using namespace office_kiln;
using namespace office_kiln::core;

namespace {
// A type is one of these prefixes plus a short name such as "image". Parsing rewrites the strict
// prefix to the transitional one, so lookups need only the latter.
const std::string kT = std::string(ns::kTransitionalRelPrefix);
const std::string kS = std::string(ns::kStrictRelPrefix);

// The body is inserted as it stands, so callers must supply text that is already escaped.
std::string rels_doc(std::string_view body) {
    return "<Relationships xmlns=\"" + std::string(ns::kPackageRelationships) + "\">" +
           std::string(body) + "</Relationships>";
}
} // namespace

TEST(Relationships, ParseAndLookups) {
    // Five elements, of which four count. An undeclared prefix and nesting inside another element
    // do not matter, but the lower-case relationship is ignored because element names are matched
    // with exact case. The id rId2 occurs twice.
    const std::string doc =
        rels_doc("<Relationship Id=\"rId1\" Type=\"" + kS +
                 "officeDocument\" Target=\"word/document.xml\"/>"
                 "<pr:Relationship Id=\"rId2\" Type=\"" +
                 kT +
                 "image\" Target=\"a&amp;b.png\"/>"
                 "<x><Relationship Id=\"rId3\" Type=\"" +
                 kT +
                 "hyperlink\" Target=\"https://e.org/\" TargetMode=\"eXternal\"/></x>"
                 "<Relationship Id=\"rId2\" Type=\"" +
                 kT +
                 "image\" Target=\"../media/image1.png\" TargetMode=\"Foo\"/>"
                 "<relationship Id=\"rId9\" Type=\"x\" Target=\"y\"/>");
    auto rels = Relationships::parse(doc);
    ASSERT_TRUE(rels) << rels.error().message();
    ASSERT_EQ(rels->size(), 4u);
    // The entry was written with the strict prefix and is found under the transitional one.
    EXPECT_EQ(rels->first_by_type(kT + "officeDocument")->target, "word/document.xml");
    // Targets are kept as written in the XML, with references undecoded.
    EXPECT_EQ(rels->entries()[1].target, "a&amp;b.png");
    // For a repeated id the later entry wins here, although entries and all_by_type still hold
    // both.
    EXPECT_EQ(rels->get("rId2")->target, "../media/image1.png");
    // An unknown mode such as "Foo" falls back to Internal, while "External" is recognised in
    // whatever letter case, as rId3 shows.
    EXPECT_EQ(rels->get("rId2")->target_mode, TargetMode::Internal);
    EXPECT_EQ(rels->all_by_type(kT + "image").size(), 2u);
    EXPECT_TRUE(rels->all_by_type(kT + "styles").empty());
    EXPECT_EQ(rels->get("rId3")->target_mode, TargetMode::External);

    const PartName doc_part = *PartName::create("/word/document.xml");
    // The target starts in "/word", and its ".." climbs to the root, hence "/media/image1.png"
    // without "word".
    EXPECT_EQ(rels->resolve_target("rId2", doc_part)->str(), "/media/image1.png");
    EXPECT_EQ(rels->resolve_target("rId9", doc_part).error().message(),
              "relationship not found: rId9");
    // The id exists, but an external target names no part of the package, so resolving it is an
    // error. Callers have to look at target_mode first.
    EXPECT_EQ(rels->resolve_target("rId3", doc_part).error().message(),
              "unsupported feature: cannot resolve external target: https://e.org/");

    // Strict prefix in another letter case is not rewritten.
    std::string upper = kS;
    upper[0] = 'H';
    auto other = Relationships::parse(
        rels_doc("<Relationship Id=\"a\" Type=\"" + upper + "x\" Target=\"t\"/>"));
    EXPECT_EQ(other->entries()[0].rel_type, upper + "x");
}

TEST(Relationships, ParseFailuresAndEmptyInputs) {
    // Input without a Relationships element is an empty set and not an error.
    EXPECT_TRUE(Relationships::parse("")->empty());
    EXPECT_TRUE(Relationships::parse("<Other/>")->empty());
    // An empty expected text means that only the error kind is compared. The second row shows that
    // "r:Id" does not stand in for "Id", and the third has one end tag too many.
    const std::pair<std::string, std::string> cases[] = {
        {rels_doc(R"(<Relationship Id="a" Type="t"/>)"),
         "missing required attribute 'Target' on element <Relationship>"},
        {rels_doc(R"(<Relationship r:Id="a" Type="t" Target="x"/>)"),
         "missing required attribute 'Id' on element <Relationship>"},
        {"<Relationships></Relationships></Relationships>", ""},
    };
    for (const auto& [doc, text] : cases) {
        auto r = Relationships::parse(doc);
        ASSERT_FALSE(r) << doc;
        if (!text.empty())
            EXPECT_EQ(r.error().message(), text);
        else
            EXPECT_EQ(r.error().kind(), CoreError::Kind::Xml);
    }
}

TEST(Relationships, BuilderIdsAndXml) {
    RelationshipsBuilder b;
    EXPECT_EQ(
        b.to_xml(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "</Relationships>");
    EXPECT_EQ(b.add_internal(kT + "officeDocument", "word/document.xml"), "rId1");
    // An explicit id does not move the counter: after rId1 and this rId7 the next generated id is
    // rId2.
    b.add_with_id("rId7", "t", "x", TargetMode::Internal);
    EXPECT_EQ(b.add(kT + "hyperlink", "http://e.org/?a=1&b=\"2\"", TargetMode::External), "rId2");
    EXPECT_EQ(b.add_internal("t", "y"), "rId3");
    // Entries come out in the order they were added, not sorted by id. TargetMode is written only
    // for external targets, since Internal is the default.
    EXPECT_EQ(
        b.to_xml(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "  <Relationship Id=\"rId1\" Type=\"" +
            kT +
            "officeDocument\" Target=\"word/document.xml\"/>\n"
            "  <Relationship Id=\"rId7\" Type=\"t\" Target=\"x\"/>\n"
            "  <Relationship Id=\"rId2\" Type=\"" +
            kT +
            "hyperlink\" Target=\"http://e.org/?a=1&amp;b=&quot;2&quot;\" "
            "TargetMode=\"External\"/>\n"
            "  <Relationship Id=\"rId3\" Type=\"t\" Target=\"y\"/>\n"
            "</Relationships>");
}

TEST(ContentTypes, Parse) {
    auto ct = ContentTypes::parse(
        R"(<Types><Default Extension="PNG" ContentType="image/png"/><ct:Default Extension="png" ContentType="image/x-png"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="a"/><Override PartName="/WORD/Document.xml" ContentType="b"/>)"
        R"(<Override PartName="/a%20b.xml" ContentType="c"/><default Extension="x" ContentType="y"/></Types>)");
    ASSERT_TRUE(ct) << ct.error().message();
    // PNG and png fall together under the lower-case key, and the later type wins. The lower-case
    // default element is ignored.
    EXPECT_EQ(ct->defaults.size(), 1u);
    EXPECT_EQ(ct->defaults.at("png"), "image/x-png");
    ASSERT_EQ(ct->overrides.size(), 2u);
    auto it = ct->overrides.find(*PartName::create("/word/document.xml"));
    // As the key ignores ASCII case, the second override replaces the value while the first
    // spelling of the name stays.
    EXPECT_EQ(it->first.str(), "/word/document.xml");
    EXPECT_EQ(it->second, "b");
    EXPECT_EQ(ct->overrides.count(*PartName::create("/a b.xml")), 1u);
    EXPECT_TRUE(ContentTypes::parse("<Types/>")->defaults.empty());

    // A single bad part name fails the whole parse; the entry is not skipped.
    EXPECT_EQ(ContentTypes::parse(
                  R"(<Types><Override PartName="word/document.xml" ContentType="a"/></Types>)")
                  .error()
                  .message(),
              "invalid part name: must start with '/': word/document.xml");
    EXPECT_EQ(ContentTypes::parse(R"(<Types><Default Extension="x"/></Types>)").error().message(),
              "missing required attribute 'ContentType' on element <Default>");
}

TEST(ContentTypes, Builder) {
    ContentTypesBuilder b;
    b.add_default("PNG", "image/png");
    b.add_default("jpeg", "image/jpeg");
    // Extensions are lower-cased as they are added, so the next call replaces this type.
    b.add_default("TTF", "a");
    b.add_default("ttf", "application/x-font-ttf");
    // Overrides keep the order of the calls, and the repeated one is written twice. Defaults
    // differ: they are sorted by extension and unique.
    b.add_override(*PartName::create("/b.xml"), "x&y");
    b.add_override(*PartName::create("/a.xml"), "z");
    b.add_override(*PartName::create("/a.xml"), "z");
    // The rels and xml defaults appear although they were not added here.
    EXPECT_EQ(b.to_xml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              "  <Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>\n"
              "  <Default Extension=\"png\" ContentType=\"image/png\"/>\n"
              "  <Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              "  <Default Extension=\"ttf\" ContentType=\"application/x-font-ttf\"/>\n"
              "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
              "  <Override PartName=\"/b.xml\" ContentType=\"x&amp;y\"/>\n"
              "  <Override PartName=\"/a.xml\" ContentType=\"z\"/>\n"
              "  <Override PartName=\"/a.xml\" ContentType=\"z\"/>\n"
              "</Types>");
}
