// Fuzzes the CMap parser: any bytes parse (never fail), and lookups of the parsed CMap agree
// with its own ranges and mappings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fonts/cmap.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    auto cmap = fonts::parse_cmap(ByteView(data, size));
    if (!cmap) std::abort(); // parsing never fails
    if (cmap->code_width < 1 || cmap->code_width > 2 || cmap->wmode > 1) std::abort();
    uint32_t previous_hi = 0;
    bool first = true;
    for (const fonts::CMapRange& r : cmap->ranges) {
        if (r.hi < r.lo || (!first && r.lo <= previous_hi)) std::abort(); // sorted, disjoint
        if (!cmap->lookup(r.lo) || !cmap->lookup(r.hi)) std::abort();
        previous_hi = r.hi;
        first = false;
    }
    for (const auto& [code, text] : cmap->mappings)
        if (cmap->lookup(code) != text) std::abort();
    for (uint32_t code : {0u, 0x20u, 0x41u, 0xFFu, 0x100u, 0xFFFFu, 0xFFFFFFFFu})
        (void)cmap->lookup(code);
    return 0;
}
