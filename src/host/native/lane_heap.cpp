#include "host/native/lane_heap.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#if defined(__linux__) && defined(__GLIBC__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pdf_kiln::host::native {

namespace {

bool read_hex(std::string_view& s, uintptr_t& out) {
    size_t i = 0;
    uintptr_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        if (i >= 16) return false;
        v = v << 4 | static_cast<uintptr_t>(d);
    }
    if (i == 0) return false;
    s.remove_prefix(i);
    out = v;
    return true;
}

// One line of /proc/self/maps: "begin-end perms offset dev inode [path]".
struct Mapping {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    std::string_view perms;
    bool anonymous = false; // no file, no name such as [heap] or [stack]
};

std::optional<Mapping> parse_mapping(std::string_view line) {
    Mapping m;
    if (!read_hex(line, m.begin) || line.empty() || line[0] != '-') return std::nullopt;
    line.remove_prefix(1);
    if (!read_hex(line, m.end) || m.end <= m.begin) return std::nullopt;
    const auto field = [&]() {
        while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        const size_t n = std::min(line.find(' '), line.size());
        std::string_view f = line.substr(0, n);
        line.remove_prefix(n);
        return f;
    };
    m.perms = field();
    const std::string_view offset = field(), device = field(), inode = field();
    if (m.perms.size() != 4 || offset.empty() || device.empty() || inode.empty())
        return std::nullopt;
    while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    m.anonymous = inode == "0" && line.empty();
    return m;
}

} // namespace

std::optional<AddressRange> arena_heap_of(std::string_view maps, uintptr_t block) {
    const AddressRange heap{block & ~(kArenaHeapSize - 1),
                            (block & ~(kArenaHeapSize - 1)) + kArenaHeapSize};
    uintptr_t covered = heap.begin; // the heap is mapped without gaps up to here
    while (!maps.empty() && covered < heap.end) {
        const size_t eol = std::min(maps.find('\n'), maps.size());
        const std::optional<Mapping> m = parse_mapping(maps.substr(0, eol));
        maps.remove_prefix(std::min(eol + 1, maps.size()));
        if (!m || m->end <= heap.begin) continue;
        if (m->begin >= heap.end) break;
        // The heap's first mapping starts at its aligned start and holds the block; every
        // mapping after it follows without a gap.
        if (m->begin != covered || !m->anonymous || m->perms[3] != 'p') return std::nullopt;
        if (covered == heap.begin && (m->perms.substr(0, 2) != "rw" || block >= m->end))
            return std::nullopt;
        if (covered != heap.begin && m->perms != "rw-p" && m->perms != "---p") return std::nullopt;
        covered = m->end;
    }
    if (covered < heap.end) return std::nullopt;
    return heap;
}

AddressRange small_page_part(AddressRange heap) {
    return {heap.begin, heap.begin + std::min(kSmallPagePart, heap.end - heap.begin)};
}

namespace {

// The heap advise_lane_heap advised on this thread.
thread_local std::optional<AddressRange> advised_heap;

} // namespace

void advise_lane_heap() {
#if defined(__linux__) && defined(__GLIBC__) && UINTPTR_MAX == UINT64_MAX &&                       \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A block too large for the thread's cache of small blocks, so that it comes from (and
    // creates) the thread's own arena.
    void* probe = std::malloc(4096);
    if (!probe) return;
    std::string maps;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            maps.append(buf, static_cast<size_t>(n));
        ::close(fd);
    }
    if (const auto heap = arena_heap_of(maps, reinterpret_cast<uintptr_t>(probe))) {
        if (::madvise(reinterpret_cast<void*>(heap->begin), heap->end - heap->begin,
                      MADV_HUGEPAGE) == 0)
            advised_heap = heap;
    }
    std::free(probe);
#endif
}

void keep_lane_heap_start_in_small_pages() {
#if defined(__linux__) && defined(__GLIBC__) && UINTPTR_MAX == UINT64_MAX &&                       \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!advised_heap) return;
    const AddressRange part = small_page_part(*advised_heap);
    (void)::madvise(reinterpret_cast<void*>(part.begin), part.end - part.begin, MADV_NOHUGEPAGE);
    advised_heap.reset(); // once is enough: the advice stays with the range
#endif
}

} // namespace pdf_kiln::host::native
