/*
 * Checks the object value type and its dictionary: kinds and their names, typed views, cloning,
 * text forms, and keyed lookup. Views answer with null or an empty optional when the kind does not
 * fit, so the tests probe both matching and mismatching kinds. Ownership is tested by changing or
 * dropping one side of a copy and then reading the other.
 */
#include "object.hpp"

#include <gtest/gtest.h>

namespace pdf_kiln {
namespace {

// Both arrays are listed in the numeric order of the kinds, so one index serves as tag value and
// name position. A kind added or moved needs the same change in both arrays and in the loop bound.
TEST(Object, KindNamesFollowTagOrder) {
    const Object samples[] = {Object::null(),         Object::boolean(true), Object::integer(1),
                              Object::real(1.5),      Object::string("s"),   Object::name("N"),
                              Object::array({}),      Object::dictionary({}), Object::stream({}, Bytes{}),
                              Object::reference(1, 0)};
    const char* names[] = {"Null", "Boolean", "Integer", "Real", "String",
                           "Name", "Array", "Dictionary", "Stream", "Reference"};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(static_cast<size_t>(samples[i].kind()), i);
        EXPECT_EQ(samples[i].type_name(), names[i]);
    }
}

TEST(Object, ViewsAcceptOnlyTheirKinds) {
    // A real is not an integer even when its value is whole, while as_number accepts both kinds.
    EXPECT_EQ(Object::real(3.0).as_integer(), std::nullopt);
    EXPECT_EQ(Object::integer(3).as_number(), 3.0);
    EXPECT_EQ(Object::real(2.5).as_number(), 2.5);
    EXPECT_EQ(Object::name("x").as_string(), nullptr);
    EXPECT_EQ(Object::string("x").as_name(), nullptr);

    Dictionary d;
    d.insert("Length", Object::integer(3));
    Object stream = Object::stream(d, Bytes{1, 2, 3});
    // A stream answers as_dict with its own dictionary, so callers can read /Length without
    // unwrapping the stream first.
    ASSERT_NE(stream.as_dict(), nullptr);
    EXPECT_EQ(stream.as_dict()->get_integer("Length"), 3);
    EXPECT_EQ(Object::array({}).as_dict(), nullptr);
}

TEST(Object, CloneSharesStreamDataAndCopiesTheRest) {
    SharedBytes data = make_shared_bytes({9, 8, 7});
    Object original = Object::stream(Dictionary{}, data);
    Object copy = original.clone();
    EXPECT_EQ(copy.as_stream()->data.get(), data.get());
    // Dropping the local handle and the original leaves the clone as the holder that keeps the
    // bytes alive.
    data.reset();
    original = Object::null();
    EXPECT_EQ(*copy.as_stream()->data, (Bytes{9, 8, 7}));

    Dictionary inner;
    inner.insert("K", Object::integer(1));
    Object tree = Object::array({Object::dictionary(inner), Object::dictionary(inner)});
    Object tree2 = tree.clone();
    // Changes a dictionary nested inside the cloned array; the original must still read 1, which
    // fails if nested containers are shared.
    tree2.as_array_mut()->at(0).as_dict_mut()->insert("K", Object::integer(2));
    EXPECT_EQ(tree.as_array()->at(0).as_dict()->get_integer("K"), 1);
    EXPECT_EQ(tree2.as_array()->at(0).as_dict()->get_integer("K"), 2);
}

TEST(Object, ReferenceDisplayAndTypeError) {
    EXPECT_EQ((ObjectRef{4294967295u, 65535}).to_string(), "4294967295 65535 R");
    EXPECT_EQ(fmt::format("{}", ObjectRef{12, 0}), "12 0 R");
    EXPECT_EQ(Object::array({}).type_error(ObjectKind::Dictionary).message(),
              "Invalid object type: expected Dictionary, found Array");
}

TEST(Object, DebugText) {
    EXPECT_EQ(Object::integer(5).debug(), "Integer(5)");
    EXPECT_EQ(Object::name("Type").debug(), "Name(\"Type\")");
    EXPECT_EQ(Object::reference(12, 0).debug(), "Reference(ObjectRef { id: 12, gen: 0 })");
    EXPECT_EQ(Object::null().debug(), "Null");
    // A whole real keeps its decimal point, so it cannot be mistaken for Integer(5).
    EXPECT_EQ(Object::real(5).debug(), "Real(5.0)");
}

TEST(Dictionary, ReplaceRemoveAndManyKeys) {
    Dictionary d;
    for (int i = 0; i < 1000; ++i) d.insert("K" + std::to_string(i), Object::integer(i));
    // Inserting an existing key replaces its value, so the size stays at 1000.
    d.insert("K7", Object::integer(-7));
    EXPECT_EQ(d.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(d.get_integer("K" + std::to_string(i)), i == 7 ? -7 : i);
    EXPECT_EQ(d.get("missing"), nullptr);
    EXPECT_TRUE(d.remove("K500"));
    EXPECT_FALSE(d.remove("K500"));
    EXPECT_EQ(d.get("K500"), nullptr);
    // Keys inserted after the removed one must still be found.
    EXPECT_EQ(d.get_integer("K999"), 999);

    Dictionary copy = d;
    copy.insert("K1", Object::integer(100));
    EXPECT_EQ(d.get_integer("K1"), 1);
    EXPECT_EQ(copy.get_integer("K1"), 100);
    EXPECT_EQ(copy.size(), d.size());
}

TEST(Dictionary, EqualityIgnoresOrder) {
    Dictionary a, b;
    a.insert("A", Object::integer(1));
    a.insert("B", Object::integer(2));
    b.insert("B", Object::integer(2));
    b.insert("A", Object::integer(1));
    EXPECT_EQ(a, b);
    b.insert("A", Object::integer(3));
    EXPECT_FALSE(a == b);
}

} // namespace
} // namespace pdf_kiln
