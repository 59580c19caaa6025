// Opens a document from arbitrary bytes, then walks what a reader would: the page count, a few
// pages with their boxes and rotation, and the objects of the cross-reference table. Inputs of
// odd size are opened through a host stream as well, whose reads (the rebuild's windows, object
// bodies in steps) take other paths than a file in memory.
#include <cstddef>
#include <cstdint>

#include "document/document.hpp"
#include "log.hpp"
#include "support/mem_stream.hpp"

namespace {

void walk(pdf_kiln::PdfSource source) {
    using namespace pdf_kiln;
    auto doc = PdfDocument::open(std::move(source));
    if (!doc) return;
    const PdfDocument& d = **doc;
    if (auto n = d.page_count()) {
        const uint64_t pages = std::min<uint64_t>(*n, 8);
        for (uint64_t i = 0; i < pages; ++i) {
            (void)d.page_media_box(i);
            (void)d.page_rotation(i);
        }
        (void)d.get_page(*n); // past the end: the lookup without the tree
    }
    size_t loaded = 0;
    for (const auto& [number, entry] : d.xref()) {
        if (++loaded > 256) break;
        auto object = d.load_object(
            number, entry.entry_type == XrefEntryType::Compressed ? 0 : entry.generation);
        if (object && object->as_stream()) (void)d.decode_stream(*object, number, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    log::set_max_level(log::Level::Error);
    walk(PdfSource::memory(Bytes(data, data + size)));
    if (size % 2 == 1)
        walk(PdfSource::host_stream(
            std::make_unique<kiln_test::MemoryReadSeek>(Bytes(data, data + size))));
    return 0;
}
