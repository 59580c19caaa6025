/*
 * Checks how part names are validated and percent-decoded, resolved against a source part, turned
 * into the name of their relationships part, and used as hash keys. The table tests go through two
 * helpers that flatten a result into "ok:" plus the name or "err:" plus the message, so one column
 * of expected strings covers success and failure. Resolution ends in the same validation as
 * creation, which is why both report the same messages. The last test stands apart and takes a
 * font name out of a font file name.
 */
#include "core/part_name.hpp"

#include <unordered_map>

#include <gtest/gtest.h>

using office_kiln::core::PartName;

namespace {

std::string create_text(std::string_view in) {
    auto p = PartName::create(in);
    return p ? "ok:" + p->str() : "err:" + p.error().message();
}

// The source is dereferenced unchecked, so each source in the table must itself be a valid part
// name; only the target may fail.
std::string resolve_text(std::string_view source, std::string_view target) {
    auto s = PartName::create(source);
    auto p = PartName::resolve(*s, target);
    return p ? "ok:" + p->str() : "err:" + p.error().message();
}

} // namespace

TEST(PartName, CreateValidatesAndDecodes) {
    // Decoding comes before validation: "/a%2F%2Fb.xml" becomes "/a//b.xml" and fails for its
    // empty segment, with the decoded name in the message. Decoding is a single pass, so "%2541"
    // ends as "%41" and not as "A". Broken escapes and "%FF" stay as written. The dot segment rule
    // covers "." and ".."; "..." falls under the trailing dot rule instead.
    const std::pair<std::string_view, std::string> cases[] = {
        {"/", "ok:/"},
        {"", "err:invalid part name: must start with '/': "},
        {"word/document.xml", "err:invalid part name: must start with '/': word/document.xml"},
        {"/word/", "err:invalid part name: must not end with '/': /word/"},
        {"/word//document.xml", "err:invalid part name: empty segment (//): /word//document.xml"},
        {"/word/./document.xml",
         "err:invalid part name: dot segment not allowed: /word/./document.xml"},
        {"/word/../document.xml",
         "err:invalid part name: dot segment not allowed: /word/../document.xml"},
        {"/word/document.", "err:invalid part name: segment ends with dot: /word/document."},
        {"/word/.../x.xml", "err:invalid part name: segment ends with dot: /word/.../x.xml"},
        {"/word/.hidden.xml", "ok:/word/.hidden.xml"},
        {"/a%20b.xml", "ok:/a b.xml"},
        {"/a%2fb.xml", "ok:/a/b.xml"},
        {"/a%2F%2Fb.xml", "err:invalid part name: empty segment (//): /a//b.xml"},
        {"/a%3Fb", "err:invalid part name: query/fragment not allowed: /a?b"},
        {"/a#b", "err:invalid part name: query/fragment not allowed: /a#b"},
        {"/a%5Cb", "err:invalid part name: backslash not allowed: /a\\b"},
        {"/a%zz.xml", "ok:/a%zz.xml"},
        {"/a%4", "ok:/a%4"},
        {"/a%", "ok:/a%"},
        {"/a%FF.xml", "ok:/a%FF.xml"},
        {"/a%2541", "ok:/a%41"},
        {"/Word/Document.XML", "ok:/Word/Document.XML"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(create_text(in), want) << in;
}

TEST(PartName, PercentEncodedNulIsRejected) {
    auto p = PartName::create("/a%00b.xml");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), office_kiln::CoreError::Kind::InvalidPartName);
    // The name as decoded is kept; the message shows its NUL escaped.
    EXPECT_EQ(p.error().text(), std::string("NUL byte not allowed: /a\0b.xml", 30));
    // The expected text above needs its explicit length of 30, 22 for the words and 8 for the
    // name, because a plain literal would end at the NUL.
    EXPECT_EQ(p.error().message(), "invalid part name: NUL byte not allowed: /a\\u{0}b.xml");
}

TEST(PartName, Resolve) {
    // A relative target starts in the folder of the source, so "../media/image1.png" from
    // "/ppt/slides/slide1.xml" drops "slides" and gives "/ppt/media/image1.png". Climbing past the
    // root stops at the root, and empty or "." segments vanish. An absolute target gets no such
    // folding and fails on "..". An encoded "%2E%2E" is not a climb either: it is joined first,
    // decodes to ".." and is then rejected.
    const std::tuple<std::string_view, std::string_view, std::string> cases[] = {
        {"/word/document.xml", "media/image1.png", "ok:/word/media/image1.png"},
        {"/ppt/slides/slide1.xml", "../media/image1.png", "ok:/ppt/media/image1.png"},
        {"/", "word/document.xml", "ok:/word/document.xml"},
        {"/word/document.xml", "../../../x.xml", "ok:/x.xml"},
        {"/word/document.xml", "./a//b/", "ok:/word/a/b"},
        {"/word/document.xml", "", "ok:/word"},
        {"/word/document.xml", "/word/styles.xml", "ok:/word/styles.xml"},
        {"/word/document.xml", "/word/../x.xml",
         "err:invalid part name: dot segment not allowed: /word/../x.xml"},
        {"/word/document.xml", "%2E%2E/x.xml",
         "err:invalid part name: dot segment not allowed: /word/../x.xml"},
    };
    for (const auto& [src, target, want] : cases)
        EXPECT_EQ(resolve_text(src, target), want) << target;
}

TEST(PartName, RelsNameAndCaseInsensitiveKeys) {
    EXPECT_EQ(PartName::create("/word/document.xml")->rels_part_name(),
              "/word/_rels/document.xml.rels");
    EXPECT_EQ(PartName::create("/ppt/slides/slide1.xml")->rels_part_name(),
              "/ppt/slides/_rels/slide1.xml.rels");
    // The root has an empty last segment, so putting "_rels/" before it and ".rels" after it
    // leaves "/_rels/.rels".
    EXPECT_EQ(PartName::create("/")->rels_part_name(), "/_rels/.rels");
    EXPECT_EQ(PartName::create("/[Content_Types].xml")->rels_part_name(),
              "/_rels/[Content_Types].xml.rels");

    std::unordered_map<PartName, int, office_kiln::core::PartNameHash> m;
    m.emplace(*PartName::create("/word/document.xml"), 1);
    // Finds the existing entry because hash and equality both ignore ASCII case; were the hash to
    // differ, the map would hold two entries. Only the value is replaced, and the key keeps its
    // first spelling.
    m.insert_or_assign(*PartName::create("/WORD/Document.xml"), 2);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first.str(), "/word/document.xml");
    EXPECT_EQ(m.begin()->second, 2);
    // Non-ASCII letters are compared exactly.
    EXPECT_FALSE(*PartName::create("/\xC3\xA4.xml") == *PartName::create("/\xC3\x84.xml"));
}

TEST(PartName, FontNameFromFileName) {
    using office_kiln::core::font_name_from_part_name;
    // The extension goes at the last dot, so "My.Font" survives. The prefix goes only as "font_",
    // digits and a second underscore: "font_x_" has a non-digit and "font_12" lacks the
    // underscore, so both stay, while an empty run of digits is accepted.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"font_3_Arial Bold.ttf", "Arial Bold"},
        {"font_12_Courier New.otf", "Courier New"},
        {"Calibri.ttf", "Calibri"},
        {"font_x_Arial.ttf", "font_x_Arial"},
        {"font__Arial.ttf", "Arial"},
        {"font_12.ttf", "font_12"},
        {"font_1_.ttf", ""},
        {"font_2_My.Font.ttf", "My.Font"},
        {"noext", "noext"},
        {".ttf", ""},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(font_name_from_part_name(file), name) << file;
}
