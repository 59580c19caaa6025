// Fuzzes the general content-stream parser and the graphics-state stack it drives.
#include <cstddef>
#include <cstdint>

#include "content/graphics_state.hpp"
#include "content/parser.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    using namespace pdf_kiln::content;
    quiet_logs();
    const ByteView in(data, size);
    const auto ops = parse_content_stream(in);
    GraphicsStateStack stack;
    size_t shown = 0;
    for (const Operator& op : ops) {
        stack.apply(op);
        // Only the first 64 operators are formatted, so an input with very many operators does not
        // spend its run on debug text.
        if (shown++ < 64) (void)op.debug();
        Operator copy = op;
        if (!(copy == op)) __builtin_trap();
    }
    if (auto r = parse_operator(in)) {
        // The first member is the input left after the operator. For 10 bytes it may hold at most
        // 9; for empty input, any success traps.
        if (r->first.size() >= size) __builtin_trap(); // an operator always consumes input
    }
    (void)parse_inline_image(in);
    (void)find_inline_image_end(in);
    return 0;
}
