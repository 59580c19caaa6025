#include "document/object_cache.hpp"

#include <gtest/gtest.h>

#include "parser.hpp"

namespace pdf_kiln {
namespace {

Object parsed(std::string_view text) {
    return parse_object(as_bytes(text))->second;
}

// A string object whose estimate is exactly `n` bytes (n >= 32).
Object sized(size_t n) {
    return Object::string(std::string(n - 32, 'x'));
}

TEST(EstimateObjectSize, Examples) {
    EXPECT_EQ(estimate_object_size(Object::null(), 8), 32u);
    EXPECT_EQ(estimate_object_size(parsed("<< >>"), 8), 64u);
    EXPECT_EQ(estimate_object_size(parsed("(0123456789)"), 8), 42u);
    EXPECT_EQ(estimate_object_size(parsed("[1 2]"), 8), 128u);
    EXPECT_EQ(estimate_object_size(parsed("<< /Type /Page >>"), 8), 136u);
    EXPECT_EQ(estimate_object_size(Object::stream(Dictionary{}, Bytes(1000, 0)), 8), 1064u);
    EXPECT_EQ(estimate_object_size(parsed("[[1]]"), 0), 64u);
    // Below the budget, nested contents count 64 each and are not visited.
    EXPECT_EQ(estimate_object_size(parsed("[[[1 2 3]]]"), 2), 64u + 64u + 64u);
}

TEST(ObjectCache, FirstInFirstOut) {
    ObjectCache cache(200);
    const ObjectRef a{1, 0}, b{2, 0}, c{3, 0}, d{4, 0};
    cache.insert(a, sized(100));
    cache.insert(b, sized(100));
    EXPECT_TRUE(cache.get(b)); // a lookup does not protect b
    cache.insert(c, sized(100));
    EXPECT_FALSE(cache.get(a));
    EXPECT_TRUE(cache.get(b));
    cache.insert(d, sized(100));
    EXPECT_FALSE(cache.get(b));
    EXPECT_TRUE(cache.get(c));
    EXPECT_TRUE(cache.get(d));
    EXPECT_EQ(cache.current_bytes(), 200u);
}

TEST(ObjectCache, TooLargeAndReplacement) {
    ObjectCache cache(200);
    const ObjectRef a{1, 0}, b{2, 0};
    cache.insert(a, sized(50));
    cache.insert(a, sized(201)); // larger than the budget: dropped, the old one stays
    ASSERT_TRUE(cache.get(a));
    EXPECT_EQ(estimate_object_size(*cache.get(a), 8), 50u);
    EXPECT_EQ(cache.current_bytes(), 50u);

    cache.insert(b, sized(60));
    cache.insert(a, sized(70)); // replaced in place, keeps its position
    EXPECT_EQ(cache.current_bytes(), 130u);
    cache.insert(ObjectRef{3, 0}, sized(100)); // evicts a (the oldest), not b
    EXPECT_FALSE(cache.get(a));
    EXPECT_TRUE(cache.get(b));
}

TEST(ObjectCache, ReplacingTheOldestKeyMovesItBack) {
    ObjectCache cache(300);
    const ObjectRef a{1, 0}, b{2, 0}, c{3, 0};
    cache.insert(a, sized(100));
    cache.insert(b, sized(100));
    cache.insert(c, sized(100));
    cache.insert(a, sized(150)); // needs 50 more: b goes, a moves behind c
    EXPECT_TRUE(cache.get(a));
    EXPECT_FALSE(cache.get(b));
    EXPECT_TRUE(cache.get(c));
    EXPECT_EQ(cache.current_bytes(), 250u);
    cache.insert(ObjectRef{4, 0}, sized(100)); // c is now the oldest
    EXPECT_FALSE(cache.get(c));
    EXPECT_TRUE(cache.get(a));

    // The key alone, replaced by a bigger object that fits only when everything else goes.
    ObjectCache solo(100);
    solo.insert(a, sized(40));
    solo.insert(b, sized(40));
    solo.insert(b, sized(90));
    EXPECT_FALSE(solo.get(a));
    EXPECT_TRUE(solo.get(b));
    EXPECT_EQ(solo.current_bytes(), 90u);
    solo.insert(c, sized(50)); // b must go for c
    EXPECT_FALSE(solo.get(b));
    EXPECT_EQ(solo.size(), 1u);
}

TEST(ObjectCache, Clear) {
    ObjectCache cache;
    cache.insert(ObjectRef{1, 0}, Object::null());
    EXPECT_EQ(cache.current_bytes(), 32u);
    cache.clear();
    EXPECT_EQ(cache.current_bytes(), 0u);
    EXPECT_FALSE(cache.get(ObjectRef{1, 0}));
    EXPECT_EQ(cache.max_bytes(), ObjectCache::kDefaultMaxBytes);
}

} // namespace
} // namespace pdf_kiln
