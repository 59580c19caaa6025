// Fuzzes the text extractor: content bytes run through the span run and the character run (with
// and without an excluded ink, which switches to the whole operator list), with a simple font, a
// composite font and a font-less name selectable by Tf, and the text helpers on whatever text
// comes out.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "extractors/optional_content.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "quiet_logs.hpp"
#include "text/bidi.hpp"

namespace {

std::shared_ptr<const pdf_kiln::fonts::FontInfo> simple_font() {
    auto f = std::make_shared<pdf_kiln::fonts::FontInfo>();
    f->subtype = "Type1";
    f->base_font = "Helvetica-Oblique";
    f->encoding = pdf_kiln::fonts::FontEncoding::standard("WinAnsiEncoding");
    return f;
}

std::shared_ptr<const pdf_kiln::fonts::FontInfo> composite_font() {
    auto f = std::make_shared<pdf_kiln::fonts::FontInfo>();
    f->subtype = "Type0";
    f->base_font = "Composite";
    f->encoding = pdf_kiln::fonts::FontEncoding::identity();
    f->vertical = true;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    const ByteView in(data, size);
    static const auto f1 = simple_font();
    static const auto f2 = composite_font();
    for (const bool inks : {false, true}) {
        extractors::TextExtractionConfig config;
        config.adaptive_tj_threshold = inks;
        extractors::TextExtractor ex(config);
        ex.insert_font("F1", f1);
        ex.insert_font("F2", f2);
        ex.set_hidden_ocgs({"Off"});
        if (inks) ex.set_excluded_inks({"Spot"});
        auto spans = ex.extract_spans_from_content(in);
        if (ex.marked_content_stack.size() > extractors::kMaxMarkedContentDepth) __builtin_trap();
        if (ex.tj_offsets.size() > extractors::kMaxTjOffsets) __builtin_trap();
        if (spans) {
            for (const extractors::TextSpan& s : *spans) {
                (void)text::is_rtl_text(s.text);
                (void)text::reverse_visual_rtl_text(s.text);
            }
        }
        (void)ex.extract_chars_from_content(in);
    }
    (void)extractors::decode_bom_text(in);
    return 0;
}
