/*
 * Tests two pure address calculations on hand-written text in the format of Linux's
 * /proc/self/maps. One looks for the 64 MiB arena heap around a block, and the other works out
 * which leading part of such a heap keeps small pages. The maps text and the block address are
 * passed in as arguments, so results don't depend on where the test process has its own heaps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/native/lane_heap.hpp"

namespace {

using pdf_kiln::host::native::AddressRange;
using pdf_kiln::host::native::arena_heap_of;
using pdf_kiln::host::native::small_page_part;

// A multiple of 64 MiB, as the cases need: kEnd is then the next boundary, 0x7f94dc000000.
constexpr uintptr_t kBase = 0x7f94d8000000;
constexpr uintptr_t kEnd = kBase + (uintptr_t{64} << 20);
// Lies 0xb70 bytes into the heap. The case whose writable part ends at offset 0x800 relies on
// this, since the block then falls in the reserved rest.
constexpr uintptr_t kBlock = 0x7f94d8000b70;

const std::string kLibrary =
    "7f94e2000000-7f94e2100000 r-xp 00000000 08:01 1234 /usr/lib/libc.so.6\n";

// Only a private anonymous mapping that starts on the 64 MiB boundary below the block, is
// writable where the block is, and runs without a gap to the next boundary is advised.
TEST(LaneHeap, OnlyTheThreadsOwnArenaHeapIsAdvised) {
    struct Case {
        const char* what;
        std::string maps;
        uintptr_t block;
        // True also means that the range found is exactly kBase to kEnd, so a new advised case has
        // to describe that same heap.
        bool advised;
    };
    // Cases that differ from a good heap in one respect show which condition refuses them. In the
    // merged case the reserved mapping runs on to 0x7f94e0000000, yet the expected range still
    // stops at kEnd.
    const Case cases[] = {
        {"grown part and the reserved rest",
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0 \n"
         "7f94d8021000-7f94dc000000 ---p 00000000 00:00 0 \n" +
             kLibrary,
         kBlock, true},
        {"writable whole", "7f94d8000000-7f94dc000000 rw-p 00000000 00:00 0\n", kBlock, true},
        {"reserved rest merged with the next reservation",
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n"
         "7f94d8021000-7f94e0000000 ---p 00000000 00:00 0\n",
         kBlock, true},
        {"listed among other mappings",
         "55ce54000000-55ce54021000 rw-p 00000000 00:00 0 [heap]\n"
         "7f94d4000000-7f94d8000000 rw-p 00000000 00:00 0\n"
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n"
         "7f94d8021000-7f94dc000000 ---p 00000000 00:00 0\n" +
             kLibrary,
         kBlock, true},
        {"the main heap", "55ce54000000-55ce5c000000 rw-p 00000000 00:00 0 [heap]\n",
         0x55ce54000b70, false},
        {"a mapping that starts past the boundary",
         "7f94d8100000-7f94dc000000 rw-p 00000000 00:00 0\n", 0x7f94d8100b70, false},
        {"a gap before the boundary",
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n"
         "7f94d8030000-7f94dc000000 ---p 00000000 00:00 0\n",
         kBlock, false},
        {"ends short of the boundary", "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n", kBlock,
         false},
        {"a file mapped inside",
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n"
         "7f94d8021000-7f94dc000000 r--p 00000000 08:01 99 /tmp/x\n",
         kBlock, false},
        {"shared memory", "7f94d8000000-7f94dc000000 rw-s 00000000 00:05 7 /dev/zero\n", kBlock,
         false},
        {"a stack", "7f94d8000000-7f94dc000000 rw-p 00000000 00:00 0 [stack]\n", kBlock, false},
        {"the block outside the writable part",
         "7f94d8000000-7f94d8000800 rw-p 00000000 00:00 0\n"
         "7f94d8000800-7f94dc000000 ---p 00000000 00:00 0\n",
         kBlock, false},
        {"an unreadable line where the heap is",
         "7f94d8000000-7f94d8021000 rw-p 00000000 00:00 0\n"
         "7f94d8021000-zz ---p 00000000 00:00 0\n",
         kBlock, false},
        {"nothing listed", "", kBlock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<AddressRange> heap = arena_heap_of(c.maps, c.block);
        // A failure here leaves the whole test, so the cases after it don't run; the trace names
        // the one that failed.
        ASSERT_EQ(heap.has_value(), c.advised);
        if (heap) {
            EXPECT_EQ(*heap, (AddressRange{kBase, kEnd}));
        }
    }
}

// A streaming job's small pages cover the heap's start up to a huge-page boundary, so that the
// huge pages past it are whole, and never reach past the heap.
TEST(LaneHeap, SmallPagePartIsTheHeapsStart) {
    const AddressRange part = small_page_part({kBase, kEnd});
    EXPECT_EQ(part, (AddressRange{kBase, kBase + pdf_kiln::host::native::kSmallPagePart}));
    // kBase is itself a multiple of 2 MiB, so this holds just when the length of the part is one
    // too.
    EXPECT_EQ(part.end % (uintptr_t{2} << 20), 0u);
    // A heap of only 4 MiB comes back whole: the part is cut at the heap's end.
    const AddressRange small_heap{kBase, kBase + (uintptr_t{4} << 20)};
    EXPECT_EQ(small_page_part(small_heap), small_heap);
}

} // namespace
