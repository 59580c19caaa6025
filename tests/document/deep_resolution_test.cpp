// resolve_object_deep: references replaced by their targets down to the depth asked for, and
// references that cannot be loaded kept in place with a warning instead of a failure.
#include <gtest/gtest.h>

#include "document/document.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// Object 5 is a dictionary whose /Kids refers to 6; 7 sits in object stream 99, which does not
// exist, so it cannot be loaded; 8 refers to itself through an array.
std::unique_ptr<PdfDocument> fixture() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(5, "<< /Kids 6 0 R /Name /Five >>");
    b.object(6, "[1 2 3]");
    b.set_entry(7, {PdfBuilder::Kind::Compressed, 99, 0});
    b.object(8, "[8 0 R]");
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}


TEST(ResolveObjectDeep, FollowsReferencesWhileTheDepthLasts) {
    auto doc = fixture();
    ASSERT_TRUE(doc);
    const Object five = Object::reference(5, 0);
    const Object six_array = Object::array({Object::integer(1), Object::integer(2),
                                            Object::integer(3)});
    Dictionary shallow;
    shallow.insert("Kids", Object::reference(6, 0));
    shallow.insert("Name", Object::name("Five"));
    Dictionary deep;
    deep.insert("Kids", six_array);
    deep.insert("Name", Object::name("Five"));

    struct Case {
        uint64_t depth;
        Object expected;
    };
    const Case cases[] = {
        {0, five},
        {1, Object::dictionary(shallow)},
        {2, Object::dictionary(deep)},
        {3, Object::dictionary(deep)},
    };
    for (const Case& c : cases) {
        auto got = doc->resolve_object_deep(five, c.depth);
        ASSERT_TRUE(got) << c.depth;
        EXPECT_EQ(*got, c.expected) << "depth " << c.depth << ": " << got->debug();
    }
    // A direct dictionary at depth 1 is copied with its values as they stand.
    auto direct = doc->resolve_object_deep(Object::dictionary(shallow), 1);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, Object::dictionary(shallow));
    // A stream's dictionary is never resolved.
    const Object stream = Object::stream(shallow, Bytes{'x'});
    EXPECT_EQ(*doc->resolve_object_deep(stream, 5), stream);
}

TEST(ResolveObjectDeep, KeepsUnloadableReferencesAndWarns) {
    auto doc = fixture();
    ASSERT_TRUE(doc);
    ASSERT_FALSE(doc->load_object(7, 0)) << "the fixture must hold an unloadable object";
    log::Capture cap;
    const Object input = Object::array(
        {Object::reference(6, 0), Object::reference(7, 0), Object::reference(6, 0)});
    auto got = doc->resolve_object_deep(input, 2);
    ASSERT_TRUE(got);
    const Array& a = *got->as_array();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[0].as_array());
    EXPECT_EQ(a[1], Object::reference(7, 0));
    EXPECT_TRUE(a[2].as_array());
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to resolve reference ObjectRef { id: 7, gen: 0 }: "),
              1u);
}

TEST(ResolveObjectDeep, AHugeDepthOnACycleEnds) {
    auto doc = fixture();
    ASSERT_TRUE(doc);
    auto got = doc->resolve_object_deep(Object::reference(8, 0), UINT64_MAX);
    ASSERT_TRUE(got);
    // Nested arrays down to the bound, a reference at the bottom.
    const Object* o = &*got;
    uint64_t levels = 0;
    while (const Array* a = o->as_array()) {
        ASSERT_EQ(a->size(), 1u);
        o = &(*a)[0];
        ++levels;
    }
    EXPECT_TRUE(o->is_reference());
    EXPECT_EQ(levels, kMaxResolveDepth);
}

} // namespace
} // namespace pdf_kiln
