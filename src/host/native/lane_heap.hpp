// A lane's heap in large pages. Every first touch of a fresh 4 KiB page costs a fault, and on
// virtual machines that shadow the guest's page tables a fault costs far more than the work that
// caused it: a whole-document text job touches its lane's heap page by page as that heap grows to
// its peak. With the heap advised for transparent huge pages, one fault maps 2 MiB.
//
// But a huge page is resident whole as soon as one byte of it is touched: a heap that peaks a
// little past a 2 MiB boundary holds up to 2 MiB it never used. A job that streams a whole
// document's text holds a few megabytes at a time for hundreds of milliseconds, and what it holds
// at its peak is what it is measured by: it keeps the heap's first megabytes in small pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::host::native {

// The address range a thread's malloc heap spans: glibc reserves each heap of a thread's arena
// as one anonymous mapping of `kArenaHeapSize` bytes aligned to that size, writable up to the part
// in use and inaccessible beyond.
inline constexpr uintptr_t kArenaHeapSize = uintptr_t{64} << 20;

struct AddressRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;

    bool operator==(const AddressRange&) const = default;
};

// Of the mappings listed in `maps` (the text of /proc/self/maps), the arena heap holding `block`,
// an address the thread's malloc returned: the aligned range around it, when that range is
// private anonymous memory from its first byte to its last, readable and writable from its start.
// Nothing when the block lies elsewhere (the main heap, a mapping of its own, an allocator other
// than glibc's), so that no other mapping is ever advised.
std::optional<AddressRange> arena_heap_of(std::string_view maps, uintptr_t block);

// Advises the calling thread's arena heap for huge pages, once at the start of a lane thread, and
// remembers the heap for the thread.
// Advice only: where the heap cannot be found, or the system refuses, nothing changes.
void advise_lane_heap();

// How much of the heap's start a streaming job keeps in small pages: a text job of a few hundred
// pages peaks below it; one that grows past it has huge pages from there on, and the faults of the
// small pages, about a millisecond a megabyte, are a small share of such a job's time.
inline constexpr uintptr_t kSmallPagePart = uintptr_t{8} << 20;
static_assert(kSmallPagePart % (uintptr_t{2} << 20) == 0, "huge pages past it stay whole");

// The start of an arena heap that a streaming job keeps in small pages.
AddressRange small_page_part(AddressRange heap);

// From now on the calling lane thread's heap takes small pages for its start wherever no huge page
// backs it yet; the huge pages it has stay. Nothing on a thread whose heap was not advised.
void keep_lane_heap_start_in_small_pages();

} // namespace pdf_kiln::host::native
