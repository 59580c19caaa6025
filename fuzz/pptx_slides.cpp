// Fuzzes the presentation readers: the input as a slide part (shape tree, text bodies, tables,
// background), as a notes part, as a presentation part, and as a whole package read into a
// presentation and rendered as plain text and Markdown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pptx/document.hpp"
#include "quiet_logs.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    static const bool cap = [] {
        // Small enough that a zip bomb cannot take the fuzzer's memory.
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)cap;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rels = core::Relationships::parse(
        R"(<Relationships><Relationship Id="rId1" Type="t" Target="https://example.org/" TargetMode="External"/></Relationships>)");
    if (auto slide = parse_slide_xml(text, parse_slide_name(text), *rels, {})) {
        PptxDocument doc;
        doc.slides.push_back(std::move(*slide));
        doc.slides.back().notes = parse_notes_text(text);
        (void)doc.plain_text();
        (void)doc.to_markdown();
    }
    (void)parse_presentation_xml(text);
    if (auto doc = PptxDocument::from_archive(std::vector<uint8_t>(data, data + size))) {
        (void)doc->plain_text();
        (void)doc->to_markdown();
    }
    return 0;
}
