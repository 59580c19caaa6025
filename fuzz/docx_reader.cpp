// Fuzzes the DOCX reader's part parsers on raw XML (body, header and footer blocks, style
// sheet, numbering) and their plain text and Markdown, and the whole reader on packages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "docx/document.hpp"
#include "docx/text_output.hpp"
#include "quiet_logs.hpp"

using namespace office_kiln::docx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    static const bool cap = [] {
        // Small enough that a zip bomb cannot take the fuzzer's memory.
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)cap;
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    const office_kiln::core::Relationships no_rels;
    auto styles = DocxStyles::parse(xml);
    auto numbering = DocxNumbering::parse(xml);
    if (styles) (void)styles->heading_level("Heading1");
    if (auto body = parse_document_body(xml, no_rels)) {
        std::string out;
        append_blocks_text(body->blocks, out);
        append_blocks_markdown(body->blocks, styles ? &*styles : nullptr,
                               numbering ? &*numbering : nullptr, out);
    }
    if (size >= 4 && data[0] == 'P' && data[1] == 'K') {
        auto d = DocxDocument::from_reader(std::span<const uint8_t>(data, size));
        if (d) (void)d->to_markdown();
    }
    return 0;
}
