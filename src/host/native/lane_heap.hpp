// A lane's heap in large pages. Every first touch of a fresh 4 KiB page costs a fault, and on
// virtual machines that shadow the guest's page tables a fault costs far more than the work that
// caused it: a whole-document text job touches its lane's heap page by page as that heap grows to
// its peak. With the heap advised for transparent huge pages, one fault maps 2 MiB.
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

// Advises the calling thread's arena heap for huge pages, once at the start of a lane thread.
// Advice only: where the heap cannot be found, or the system refuses, nothing changes.
void advise_lane_heap();

} // namespace pdf_kiln::host::native
