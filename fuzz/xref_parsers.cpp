// The cross-reference readers on arbitrary bytes: a classic section, a cross-reference stream,
// the offset correction, the rebuild by scanning and an object stream's header and members.
#include <cstddef>
#include <cstdint>

#include "log.hpp"
#include "objstm.hpp"
#include "parser.hpp"
#include "source.hpp"
#include "xref.hpp"
#include "xref_reconstruction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    log::set_max_level(log::Level::Error);
    // The first byte picks an offset into the rest, so sections need not start at 0.
    const uint64_t offset = size > 0 ? data[0] % 64 : 0;
    const Bytes bytes(data + (size > 0 ? 1 : 0), data + size);
    PdfSource source = PdfSource::memory(bytes);
    (void)parse_traditional_xref(source, offset);
    (void)parse_xref_stream(source, offset);
    (void)correct_xref_offset(source, offset);
    (void)reconstruct_xref(source);

    // The same bytes as the data of an object stream whose header runs to the first newline.
    size_t first = 0;
    while (first < bytes.size() && bytes[first] != '\n') ++first;
    Dictionary dict;
    dict.insert("Type", Object::name("ObjStm"));
    dict.insert("N", Object::integer(offset));
    dict.insert("First", Object::integer(static_cast<int64_t>(first)));
    (void)parse_object_stream(Object::stream(std::move(dict), bytes), {});
    return 0;
}
