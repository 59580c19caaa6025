// Fuzzes the lexer and object parser: every object in the input is parsed until the input is
// used up or a failure stops it.
#include <cstddef>
#include <cstdint>

#include "parser.hpp"
#include "text_string.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    ByteView in(data, size);
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        auto r = parse_object(in);
        if (!r) {
            (void)r.error().display();
            break;
        }
        (void)r->second.debug();
        if (const Bytes* s = r->second.as_string()) (void)decode_text_string(*s);
        if (r->first.size() >= in.size()) break;
        in = r->first;
    }
    return 0;
}
