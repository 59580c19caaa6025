// Fuzzes the request decoder and the argument getters: any bytes must decode or fail with one
// of the decoder's messages, without reading past the buffer or nesting without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/binary_codec.hpp"

namespace {

using namespace pdf_kiln::host;

void touch(const FieldReader& f, int depth) {
    for (const auto& field : f.fields()) {
        (void)f.get_i32(field.key);
        (void)f.get_number(field.key);
        (void)f.get_str(field.key);
        (void)f.get_f64_list(field.key);
        if (const auto* maps = f.get_map_list(field.key); maps && depth < 64)
            for (const auto& m : *maps) touch(fields_of(m), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = decode_request({data, size});
    if (!r) {
        if (r.error() != kUnexpectedEnd && r.error() != kInvalidUtf8 &&
            r.error() != kNestingTooDeep)
            std::abort();
        return 0;
    }
    touch(r->reader(), 0);
    return 0;
}
