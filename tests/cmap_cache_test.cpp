#include "cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "fonts/cmap.hpp"
#include "log.hpp"

namespace pdf_kiln {
namespace {

// A CMap program that no other test makes: the process-wide cache outlives a single test when
// the suite runs in one process.
std::vector<uint8_t> unique_cmap(std::string_view tag) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t run = std::random_device{}();
    const std::string text =
        fmt::format("% {} {} {}\n1 beginbfchar\n<01> <0041>\nendbfchar\n", tag, run, counter++);
    return {text.begin(), text.end()};
}

TEST(CMapCache, StreamHashIsSipHash13OverLengthAndBytes) {
    // Reference values computed independently (Rust's SipHash-1-3 with zero keys).
    EXPECT_EQ(cmap_stream_hash({}).value, 13646096770106105413ull);
    const std::string abc = "abc";
    EXPECT_EQ(cmap_stream_hash(as_bytes(abc)).value, 5378393838603134665ull);
    std::vector<uint8_t> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = uint8_t(i);
    EXPECT_EQ(cmap_stream_hash(hundred).value, 16019684142683826036ull);
    EXPECT_EQ((CMapKey{1234}.debug()), "CMapKey(1234)");
}

TEST(CMapCache, EqualBytesShareOneParse) {
    const auto bytes = unique_cmap("share");
    const LazyCMap first(bytes);
    const LazyCMap second(bytes);
    log::Capture cap;
    auto a = first.get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->lookup(1), "A");
    EXPECT_EQ(cap.count(log::Level::Debug,
                        "CMap parsed and cached (stream hash " + first.hash().debug() + ")"),
              1u);

    auto b = second.get();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(cap.count(log::Level::Debug,
                        "CMap cache hit (global) for stream hash " + second.hash().debug()),
              1u);
    EXPECT_EQ(cap.records().back().target, "pdf_kiln::fonts::cmap");

    // The slot answers a second call without the cache and without a log line.
    cap.clear();
    EXPECT_EQ(second.get().get(), a.get());
    EXPECT_EQ(cap.count("CMap"), 0u);

    // Copies share the slot.
    const LazyCMap copy = first;
    EXPECT_EQ(copy.get().get(), a.get());
    EXPECT_EQ(cap.count("CMap"), 0u);
}

TEST(CMapCache, ProgramsWithEqualKeysAreNotConfused) {
    // The key is a public hash, so a file can be crafted to collide with another document's
    // CMap; a hit must be the same program, not merely the same key.
    const auto victim_bytes = unique_cmap("victim");
    std::string forged(victim_bytes.begin(), victim_bytes.end());
    forged.replace(forged.find("<0041>"), 6, "<005A>");
    const CMapKey key = cmap_stream_hash(victim_bytes);

    ASSERT_EQ(LazyCMap(victim_bytes).get()->lookup(1), "A");
    const auto attacker = LazyCMap::with_key_for_testing({forged.begin(), forged.end()}, key);
    EXPECT_EQ(attacker.get()->lookup(1), "Z");
    // The attacker's parse now holds the key; the victim still gets its own text.
    log::Capture cap;
    EXPECT_EQ(LazyCMap(victim_bytes).get()->lookup(1), "A");
    EXPECT_EQ(cap.count("CMap cache hit (global)"), 0u);
    EXPECT_EQ(cap.count("CMap parsed and cached"), 1u);
    // And equal bytes under that key hit again.
    cap.clear();
    EXPECT_EQ(LazyCMap(victim_bytes).get()->lookup(1), "A");
    EXPECT_EQ(cap.count("CMap cache hit (global)"), 1u);
}

TEST(CMapCache, EvictsTheLeastRecentlyUsed) {
    const auto oldest = unique_cmap("oldest");
    const auto touched = unique_cmap("touched");
    ASSERT_TRUE(LazyCMap(oldest).get());
    ASSERT_TRUE(LazyCMap(touched).get());
    // Fill the rest of the cache, then touch one of the first two so the other is oldest.
    for (size_t i = 0; i + 2 < kCMapCacheCapacity; ++i)
        ASSERT_TRUE(LazyCMap(unique_cmap("fill")).get());
    {
        log::Capture cap;
        ASSERT_TRUE(LazyCMap(touched).get());
        ASSERT_EQ(cap.count("CMap cache hit (global)"), 1u);
    }
    // Whatever the cache held before this test, `oldest` is now its least recently used entry
    // (the other entries are either this test's or older ones that were evicted by the fill).
    ASSERT_TRUE(LazyCMap(unique_cmap("newcomer")).get());

    log::Capture cap;
    ASSERT_TRUE(LazyCMap(touched).get());
    EXPECT_EQ(cap.count("CMap cache hit (global)"), 1u);
    ASSERT_TRUE(LazyCMap(oldest).get());
    EXPECT_EQ(cap.count("CMap parsed and cached"), 1u);
}

TEST(CMapCache, ConcurrentGetsAgree) {
    const auto bytes = unique_cmap("threads");
    const LazyCMap shared(bytes);
    std::vector<std::shared_ptr<const fonts::CMap>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = (i % 2 ? shared : LazyCMap(bytes)).get(); });
    for (auto& t : threads) t.join();
    for (const auto& cmap : seen) {
        ASSERT_TRUE(cmap);
        EXPECT_EQ(cmap->lookup(1), "A");
    }
}

} // namespace
} // namespace pdf_kiln
