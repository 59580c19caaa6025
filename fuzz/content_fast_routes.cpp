// Fuzzes the fast routes: the path parser, the text-route list and streaming loop, and the
// large-content prescan with its region replay.
#include <cstddef>
#include <cstdint>

#include "content/path_parser.hpp"
#include "content/streaming.hpp"
#include "content/text_scanner.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    using namespace pdf_kiln::content;
    quiet_logs();
    const ByteView in(data, size);
    (void)parse_content_stream_fast(in);
    (void)parse_text_operators(in);
    size_t count = 0;
    auto sink = [&](Operator op) -> Status {
        (void)op;
        ++count;
        return {};
    };
    (void)parse_content_streaming(in, sink);
    // The prescan normally runs only above 256 KiB; run it on every input.
    const PrescanResult pre = prescan_text_content(in);
    // The bounds are checked before subspan, which needs a start and length inside the input.
    // Regions must come in order without overlap, though they may touch: 0-10 then 10-20 passes,
    // 0-10 then 9-20 traps.
    for (size_t i = 0; i < pre.regions.size(); ++i) {
        const TextRegion& r = pre.regions[i];
        if (r.start > r.end || r.end > size) __builtin_trap();
        if (i > 0 && pre.regions[i - 1].end > r.start) __builtin_trap();
        (void)parse_region_streaming(in.subspan(r.start, r.end - r.start), sink);
    }
    // Contexts pair up with regions one to one for this kind alone; the other kinds may differ in
    // size.
    if (pre.kind == PrescanResult::Kind::RegionsWithContext && pre.contexts.size() != pre.regions.size())
        __builtin_trap();
    (void)find_text_object_end(in);
    (void)find_et_token(in, 0);
    uint32_t errors = 0;
    size_t pos = 0;
    for (int k = 0; k < 64 && pos < size; ++k) {
        ScanOutcome o = scan_to_operator(in, pos, errors);
        if (o.kind == ScanOutcome::Kind::End || o.kind == ScanOutcome::Kind::TooManyErrors) break;
        // The resume offset is in second for ParseHere and ReparseBlock, and in first for the
        // kinds left after the break above.
        const size_t next = o.kind == ScanOutcome::Kind::ParseHere ? o.second
                            : o.kind == ScanOutcome::Kind::ReparseBlock ? o.second
                                                                         : o.first;
        // A scan must move forward, or the loop would repeat itself. With pos at 12, a next of 12
        // traps, except for ReparseBlock, which may point at or before pos and just ends the loop.
        if (next <= pos && o.kind != ScanOutcome::Kind::ReparseBlock) __builtin_trap();
        if (next <= pos) break;
        pos = next;
    }
    (void)parse_operand_stack(in, 0);
    return 0;
}
