// Reading the structure tree: role mapping, kids of every form, scopes of marked-content
// references, text strings, and trees that are broken, cyclic or nested far too deep.
#include <gtest/gtest.h>

#include <string>

#include "structure/parser.hpp"
#include "support/lane_stack.hpp"
#include "tagged_fixture.hpp"

namespace pdf_kiln::structure {
namespace {

using kiln_test::TaggedDoc;
using namespace std::literals;

// The parser's result has two levels: the outer one holds an error or a value, the inner one tells
// whether a tree was found. A failure at either level is recorded without stopping the test and
// gives back an empty tree, so callers first assert the size of root_elements before they index
// into it. The document closes on return, so tests read from the tree alone.
StructTree parse_ok(const TaggedDoc& t) {
    auto doc = t.open();
    EXPECT_TRUE(doc);
    if (!doc) return {};
    auto tree = parse_structure_tree(*doc);
    EXPECT_TRUE(tree) << tree.error().message();
    EXPECT_TRUE(tree && *tree);
    return tree && *tree ? std::move(**tree) : StructTree{};
}

// Throws when there is no kid i or when it is marked content rather than an element, so a wrong
// shape fails the test. The reference lives only as long as the tree that owns the kid.
const StructElement& child(const StructElement& e, size_t i) {
    return *std::get<std::unique_ptr<StructElement>>(e.kids.at(i));
}

// Tests name the first page as object 3 and the second as object 5, and put their structure
// objects at 9 and above.
TaggedDoc one_page() {
    TaggedDoc t;
    t.pages = {""};
    return t;
}

TEST(StructType, NamesAreExactAndCaseSensitive) {
    EXPECT_EQ(StructType::from_name("H1").kind(), StructType::Kind::H1);
    EXPECT_EQ(StructType::from_name("Form").kind(), StructType::Kind::Form);
    EXPECT_EQ(StructType::from_name("BibEntry").debug(), "BibEntry");
    // A name that matches no known type is kept as written and becomes Custom, whose debug form
    // quotes it.
    const StructType lower = StructType::from_name("h1");
    EXPECT_EQ(lower.kind(), StructType::Kind::Custom);
    EXPECT_EQ(lower.debug(), "Custom(\"h1\")");
}

TEST(StructureParser, RoleMapAppliesOneLevel) {
    TaggedDoc t = one_page();
    // /Box leads to /MyPart, which has an entry of its own leading to /Part. The second step must
    // not be taken.
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R] "
                   "/RoleMap << /Chapter /Sect /Box /MyPart /MyPart /Part /Bad 5 >> >>";
    t.objects[10] = "<< /Type /StructElem /S /Chapter /P 9 0 R >>";
    t.objects[11] = "<< /Type /StructElem /S /Box /P 9 0 R >>";
    const StructTree tree = parse_ok(t);
    ASSERT_EQ(tree.root_elements.size(), 2u);
    EXPECT_EQ(tree.root_elements[0]->struct_type.kind(), StructType::Kind::Sect);
    // The name from the file survives next to the mapped type.
    EXPECT_EQ(tree.root_elements[0]->role_name, "Chapter");
    // Following the map twice would give Part here.
    EXPECT_EQ(tree.root_elements[1]->struct_type, StructType::custom("MyPart"));
    EXPECT_EQ(tree.role_map.size(), 3u); // the integer entry is not a name
}

TEST(StructureParser, KidsOfEveryForm) {
    TaggedDoc t = one_page();
    t.objects[9] = "<< /Type /StructTreeRoot /K 10 0 R >>";
    // An integer, an MCR in a form stream, an MCR naming its own page, a direct child element,
    // an object reference to an element, an object reference to an annotation, a name.
    t.objects[10] = "<< /Type /StructElem /S /Document /Pg 3 0 R /K [ 4 "
                    "<< /Type /MCR /MCID 7 /Stm 12 0 R >> "
                    "<< /MCID 2 /Pg 5 0 R >> "
                    "<< /S /P /K 1 >> "
                    "<< /Type /OBJR /Obj 11 0 R >> << /Type /OBJR /Obj 13 0 R >> /Junk ] >>";
    t.objects[11] = "<< /Type /StructElem /S /Link /K 3 >>";
    t.objects[12] = "STREAM:/Type /XObject /Subtype /Form /BBox [0 0 1 1]|";
    t.objects[13] = "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>";
    t.pages = {"", ""};
    const StructTree tree = parse_ok(t);
    ASSERT_EQ(tree.root_elements.size(), 1u);
    const StructElement& doc = *tree.root_elements[0];
    EXPECT_EQ(doc.page, 0u);
    // Seven entries go in and five come out: the reference to an annotation and the bare name
    // leave no kid.
    ASSERT_EQ(doc.kids.size(), 5u);
    // A bare integer takes its page from the element's /Pg, here the first page, index 0.
    EXPECT_EQ(std::get<MarkedContentKid>(doc.kids[0]), (MarkedContentKid{4, 0, {}}));
    // Without a /Pg of its own this one also inherits page 0. Its scope carries the object number
    // of the form stream, which keeps MCID 7 in form 12 apart from an MCID 7 in the page's own
    // content.
    EXPECT_EQ(std::get<MarkedContentKid>(doc.kids[1]),
              (MarkedContentKid{7, 0, {ContentScope::Kind::Form, {12, 0}}}));
    // The reference's own /Pg wins over the element's: 5 0 R is the second page, so index 1. It is
    // accepted although it has no /Type.
    EXPECT_EQ(std::get<MarkedContentKid>(doc.kids[2]), (MarkedContentKid{2, 1, {}}));
    EXPECT_EQ(child(doc, 3).struct_type.kind(), StructType::Kind::P);
    EXPECT_EQ(child(doc, 4).struct_type.kind(), StructType::Kind::Link);
}

TEST(StructureParser, CyclesAreSkippedAndTheRestKept) {
    TaggedDoc t = one_page();
    // 10 lists itself and its parent; 11 and 12 point at each other through /K.
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 10 0 R 11 0 R] >>";
    t.objects[10] = "<< /Type /StructElem /S /Sect /K [9 0 R 10 0 R 0 << /S /P /K 1 >>] >>";
    t.objects[11] = "<< /Type /StructElem /S /Div /K 12 0 R >>";
    t.objects[12] = "<< /Type /StructElem /S /P /K [11 0 R 2] >>";
    const StructTree tree = parse_ok(t);
    ASSERT_EQ(tree.root_elements.size(), 2u); // the repeated root reference is skipped
    const StructElement& sect = *tree.root_elements[0];
    // The links to 9 and 10 are dropped, which leaves MCID 0 and the direct /P in their old order.
    ASSERT_EQ(sect.kids.size(), 2u);
    EXPECT_EQ(std::get<MarkedContentKid>(sect.kids[0]).mcid, 0u);
    EXPECT_EQ(child(sect, 1).struct_type.kind(), StructType::Kind::P);
    const StructElement& div = *tree.root_elements[1];
    // The path 11, 12, 11 is cut at the second 11, while MCID 2, listed after that link, is still
    // read.
    ASSERT_EQ(div.kids.size(), 1u);
    const StructElement& p = child(div, 0);
    ASSERT_EQ(p.kids.size(), 1u);
    EXPECT_EQ(std::get<MarkedContentKid>(p.kids[0]).mcid, 2u);
}

// Object 11 is an array that holds itself three times. Expanding it again at each mention would
// triple the work per level and repeat MCID 5, so a single kid shows that it is entered once.
TEST(StructureParser, SelfListingArrayDoesNotMultiply) {
    TaggedDoc t = one_page();
    t.objects[9] = "<< /Type /StructTreeRoot /K 10 0 R >>";
    t.objects[10] = "<< /Type /StructElem /S /P /K 11 0 R >>";
    t.objects[11] = "[11 0 R 11 0 R 11 0 R 5]";
    const StructTree tree = parse_ok(t);
    ASSERT_EQ(tree.root_elements.size(), 1u);
    ASSERT_EQ(tree.root_elements[0]->kids.size(), 1u);
    EXPECT_EQ(std::get<MarkedContentKid>(tree.root_elements[0]->kids[0]).mcid, 5u);
}

TEST(StructureParser, DeepTreeIsCutOnALaneSizedStack) {
    constexpr uint32_t kLevels = 20000;
    TaggedDoc t = one_page();
    t.objects[9] = "<< /Type /StructTreeRoot /K 10 0 R >>";
    // Each level lists the next level first and its own number as an MCID second, so the chain
    // runs through kids[0] from object 10 to the leaf at 20010.
    for (uint32_t n = 10; n < 10 + kLevels; ++n)
        t.objects[n] = fmt::format("<< /S /Div /K [{} 0 R {}] >>", n + 1, n);
    t.objects[10 + kLevels] = "<< /S /P /K 0 >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    // The tree is local to the lambda, so both parsing it and destroying it happen on the small
    // stack. An ASSERT in here leaves only the lambda.
    kiln_test::on_lane_sized_stack([&] {
        auto tree = parse_structure_tree(*doc);
        ASSERT_TRUE(tree && *tree);
        uint32_t depth = 0;
        const StructElement* e = (*tree)->root_elements.at(0).get();
        // Counts the elements that have kids. At the cut the first kid is no longer an element,
        // which ends the walk after that level is counted.
        while (e && !e->kids.empty()) {
            auto* next = std::get_if<std::unique_ptr<StructElement>>(&e->kids[0]);
            e = next ? next->get() : nullptr;
            ++depth;
        }
        EXPECT_LE(depth, kMaxStructDepth);
        // The lower bound catches a parser that gives up long before the limit.
        EXPECT_GE(depth, kMaxStructDepth - 2);
    });
}

// A missing or unusable root is no error: the outer result holds and the inner one is empty, so
// callers have to check both.
TEST(StructureParser, AbsentOrUnusableTreeIsNone) {
    for (const char* extra : {"", "/StructTreeRoot 9 0 R"}) {
        TaggedDoc t = one_page();
        t.catalog_extra = extra;
        t.objects[9] = "[1 2 3]"; // a root that is not a dictionary
        auto doc = t.open();
        ASSERT_TRUE(doc);
        auto tree = parse_structure_tree(*doc);
        ASSERT_TRUE(tree) << extra;
        EXPECT_FALSE(*tree) << extra;
    }
}

TEST(StructureParser, CyclicPageTreeStillEnds) {
    TaggedDoc t = one_page();
    t.pages = {};
    t.catalog_extra = "/StructTreeRoot 9 0 R";
    t.objects[9] = "<< /Type /StructTreeRoot /K << /S /P /Pg 20 0 R /K 0 >> >>";
    // Replaces the page tree: a Pages node whose kids lead back to itself.
    t.objects[2] = "<< /Type /Pages /Kids [21 0 R 20 0 R] /Count 1 >>";
    // This node comes before the real page and leads only to its parent and itself. It must add no
    // page, or object 20 would no longer have index 0.
    t.objects[21] = "<< /Type /Pages /Kids [2 0 R 21 0 R] /Count 0 >>";
    t.objects[20] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    const StructTree tree = parse_ok(t);
    ASSERT_EQ(tree.root_elements.size(), 1u);
    EXPECT_EQ(tree.root_elements[0]->page, 0u);
}

TEST(StructureParser, ActualTextDecoding) {
    // FE FF marks big-endian and FF FE little-endian UTF-16; other bytes are read as
    // PDFDocEncoding. Where the UTF-16 is broken, the raw bytes are kept, mark included, and each
    // invalid one becomes U+FFFD (EF BF BD): FE FF D8 00 gives three of them and then the zero
    // byte. The s suffix is needed because a plain literal would end at its first zero byte.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xFE\xFF\x00\x41"s, "A"},
        {"\xFF\xFE\x41\x00"s, "A"},
        {"\xFE\xFF\xD8\x00"s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x00"s}, // unpaired: raw bytes
        {"\xFE\xFF\x00"s, "\xEF\xBF\xBD\xEF\xBF\xBD\x00"s},                 // odd length
        {"caf\xE9", "caf\xC3\xA9"},                                         // PDFDocEncoding
        {"\x93", "\xEF\xAC\x81"},                                           // fi ligature
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_pdf_text_string(as_bytes(c.bytes)), c.text) << c.bytes;

    TaggedDoc t = one_page();
    t.objects[9] = "<< /Type /StructTreeRoot /K 10 0 R >>";
    // The hex string holds the same bytes as the first case above, this time read through the
    // parser.
    t.objects[10] = "<< /S /Span /ActualText <FEFF0041> /K 0 >>";
    // The tree is a temporary that lasts until the end of this statement, so no reference into it
    // may be kept.
    EXPECT_EQ(parse_ok(t).root_elements.at(0)->actual_text, "A");
}

} // namespace
} // namespace pdf_kiln::structure
