// Fuzzes the Markdown reader: the text (after a first byte that picks the target format) read
// into the office IR, which is then written as JSON and HTML; and the same text read as one
// paragraph's inline runs, where every opener may lack its closer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ir_from_markdown.hpp"
#include "ir_html.hpp"
#include "ir_json.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace office_kiln;
    quiet_logs();
    if (size < 1) return 0;
    const auto format = static_cast<DocumentFormat>(data[0] % 3);
    const std::string_view md(reinterpret_cast<const char*>(data + 1), size - 1);
    const DocumentIR ir = markdown_to_ir(md, format);
    (void)ir_to_json(ir);
    (void)ir_to_html(ir);
    (void)parse_inline_markdown(md);
    return 0;
}
