/*
 * Checks how a set of hidden group names decides whether marked content is shown. Text names are
 * decoded first, then membership policies or visibility expressions are evaluated against the set.
 * The last tests follow the whole path through a document, from a /Properties operand to its
 * dictionary and on to is_marked_content_hidden. Mind the polarity: the policy and content checks
 * return true for hidden, while evaluate_visibility_expression returns true for visible.
 */
#include "extractors/optional_content.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "parser.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"

namespace pdf_kiln::extractors {
namespace {

using namespace std::string_literals;

// A parse failure is recorded but does not stop the test; the caller then goes on with a default
// Object.
Object parsed(std::string_view text) {
    auto r = parse_object(as_bytes(text));
    EXPECT_TRUE(r);
    return r ? std::move(r->second) : Object();
}

// The builder is finished here, so callers add all their objects first. A null result means
// opening failed, and callers assert on it before use.
std::unique_ptr<PdfDocument> open(kiln_test::PdfBuilder& b) {
    b.finish_classic();
    auto d = PdfDocument::open(PdfSource::memory(b.data()));
    EXPECT_TRUE(d);
    return d ? std::move(*d) : nullptr;
}

TEST(OptionalContent, DecodeBomText) {
    struct Case {
        std::string bytes, text;
    };
    // The s suffix keeps embedded zero bytes. The pair D83D DE00 combines to 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600. A lone FF is too short for a byte order mark and is read as a
    // single character, and 0x9F yields nothing.
    const Case cases[] = {
        {"\x8D\x41\x8E"s, "\"A\""s},
        {"\xFF\xFE\x41\x00"s, "A"s},
        {"\xFF\xFE\x41\x00\x42"s, "A"s}, // an odd last byte is ignored
        {"\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00"s, "\u00e9\U0001F600"s},
        {"\xFF"s, "\u00ff"s},
        {"\xFE\xFF\xD8\x00"s,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x00"s}, // unpaired: UTF-8, replaced
        {"caf\xC3\xA9"s, "caf\u00e9"s},
        {"\x80\x93\x9F\xA0"s, "\u2022\uFB01\u00a0"s},
        {""s, ""s},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_bom_text(as_bytes(c.bytes)), c.text) << c.bytes;
}

TEST(OptionalContent, MembershipPolicies) {
    const HiddenNames hidden{"g1"};
    const std::vector<Object> names{Object::name("g1"), Object::string("g2")};
    struct Case {
        const char* p;
        bool hidden;
    };
    // g1 is off and g2 is on. AllOn fails because of g1 and AllOff because of g2, so both hide. An
    // unknown name, or a string in place of a name, does not hide.
    const Case cases[] = {{"/AnyOn", false}, {"/AllOn", true},  {"/AnyOff", false},
                          {"/AllOff", true}, {"/Bogus", false}, {"(AllOn)", false}};
    for (const Case& c : cases) {
        const Object p = parsed(c.p);
        EXPECT_EQ(evaluate_ocg_policy(names, parse_oc_policy(&p), hidden), c.hidden) << c.p;
    }
    // With no members there is nothing to judge, so the content stays visible even under AllOff.
    EXPECT_FALSE(evaluate_ocg_policy({}, OcPolicy::AllOff, hidden));
    // Names are looked up by their bytes, strings after decoding.
    EXPECT_TRUE(is_ocg_name_hidden(Object::string("\xFE\xFF\x00g\x00\x31"s), hidden));
    EXPECT_FALSE(is_ocg_name_hidden(Object::integer(1), hidden));
}

TEST(OptionalContent, VisibilityExpressions) {
    const HiddenNames hidden{"Off"};
    struct Case {
        const char* expression;
        bool visible;
    };
    // An empty /Or and a /Not without operand are false, while an empty /And is true. Unknown
    // operators and arrays without an operator count as visible.
    const Case cases[] = {
        {"[/Or]", false},
        {"[/And]", true},
        {"[/Not]", false},
        {"[/Not <</Name (Off)>>]", true},
        {"[/Or <</Name (Off)>> <</Name (On)>>]", true},
        {"[/And <</Name (Off)>> <</Name (On)>>]", false},
        {"[/Xor <</Name (Off)>>]", true},
        {"[<</Name (Off)>>]", true},
        {"<</Name (Off)>>", false},
        {"<<>>", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate_visibility_expression(parsed(c.expression), nullptr, hidden, 0),
                  c.visible)
            << c.expression;

    // The 17th level counts as visible whatever it holds.
    const auto nested = [](int levels) {
        std::string e = "<</Name (Off)>>";
        for (int i = 0; i < levels; ++i) e = "[/And " + e + "]";
        return e;
    };
    // With 16 wrappers the hidden group is still reached and decides the result; one more puts it
    // past the limit.
    EXPECT_FALSE(evaluate_visibility_expression(parsed(nested(16)), nullptr, hidden, 0));
    EXPECT_TRUE(evaluate_visibility_expression(parsed(nested(17)), nullptr, hidden, 0));
}

TEST(OptionalContent, SharedExpressionsCannotMultiplyTheWork) {
    // Each level refers to the next one eight times: fully expanded, sixteen levels would be
    // 8^16 evaluations. The budget ends the walk and the content counts as visible.
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    for (uint32_t level = 0; level < 20; ++level) {
        std::string refs;
        for (int k = 0; k < 8; ++k) refs += fmt::format(" {} 0 R", 11 + level);
        // Objects 10 to 29 form the chain, and the last one points at the group in object 30.
        // Parts that count as visible cannot settle an /And early, so every reference would be
        // followed.
        b.object(10 + level, "[/And" + refs + "]");
    }
    b.object(30, "<< /Type /OCG /Name (Off) >>");
    auto doc = open(b);
    ASSERT_TRUE(doc);
    // The dictionary is copied because the parsed object is a temporary that ends with this
    // statement.
    const Dictionary ocmd = *parsed("<< /Type /OCMD /VE 10 0 R >>").as_dict();
    EXPECT_FALSE(is_marked_content_hidden(ocmd, doc.get(), HiddenNames{"Off"}));
}

TEST(OptionalContent, PropertiesAndHidingThroughTheDocument) {
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(10, "<< /Type /OCG /Name <FEFF004C0031> >>"); // "L1"
    b.object(11, "<< /Type /OCG /Name (L2) >>");
    b.object(12, "<< /Properties 13 0 R >>");
    b.object(13, "<< /L1 10 0 R /M 14 0 R /Bad 99 0 R >>");
    // Object 98 does not exist, so the policy is judged on L1 and L2 alone.
    b.object(14, "<< /Type /OCMD /OCGs [10 0 R 11 0 R 98 0 R] /P /AllOn >>");
    auto doc = open(b);
    ASSERT_TRUE(doc);
    // The resources are themselves a reference, and /Properties is another, so a lookup follows
    // both before it reaches the named entry.
    const Object resources = Object::reference(12, 0);

    const auto props = [&](const char* operand) {
        return resolve_marked_content_properties(parsed(operand), &resources, doc.get());
    };
    ASSERT_TRUE(props("/L1"));
    EXPECT_FALSE(props("/Bad")); // a reference that does not load
    EXPECT_FALSE(props("/Missing"));
    // Without a document the references cannot be followed, so the same name that worked above
    // gives nothing.
    EXPECT_FALSE(resolve_marked_content_properties(parsed("/L1"), &resources, nullptr));
    // An inline dictionary is its own property list and needs no lookup by name.
    EXPECT_TRUE(props("<</MCID 3>>"));

    EXPECT_TRUE(is_marked_content_hidden(*props("/L1"), doc.get(), {"L1"}));
    EXPECT_FALSE(is_marked_content_hidden(*props("/L1"), doc.get(), {"L2"}));
    // The unloadable member is skipped; AllOn is hidden as soon as one member is.
    EXPECT_TRUE(is_marked_content_hidden(*props("/M"), doc.get(), {"L2"}));
    // Neither member is called L3, so both are on and AllOn is met.
    EXPECT_FALSE(is_marked_content_hidden(*props("/M"), doc.get(), {"L3"}));
    // A dictionary with neither /Name nor an OCMD type hides nothing.
    EXPECT_FALSE(
        is_marked_content_hidden(*parsed("<< /Type /OCG >>").as_dict(), doc.get(), {"L1"}));
}

} // namespace
} // namespace pdf_kiln::extractors
