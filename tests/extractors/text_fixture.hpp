// Helpers for text extractor tests: small fonts with known widths, and a minimal driver that
// runs content through an extractor operator by operator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/parser.hpp"
#include "extractors/text.hpp"
#include "fonts/font_fixture.hpp"

namespace kiln_test {

// A simple font with every code 500 units wide and WinAnsi text; `extra` adds dictionary
// entries (a /ToUnicode reference, say).
inline std::string uniform_font_dict(const std::string& base = "Test",
                                     const std::string& extra = "") {
    std::string widths;
    for (int i = 0; i < 256; ++i) widths += "500 ";
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
           " /FirstChar 0 /LastChar 255 /Widths [" + widths + "] /Encoding /WinAnsiEncoding " +
           extra + " >>";
}

inline pdf_kiln::SharedFont uniform_font(const std::string& base = "Test") {
    return std::make_shared<const pdf_kiln::fonts::FontInfo>(font_of(uniform_font_dict(base)));
}

// A uniform font whose codes 0x41.. map to the given characters through a ToUnicode CMap.
inline pdf_kiln::SharedFont mapped_font(const std::vector<std::string>& utf16_hex,
                                        const std::string& base = "Mapped") {
    std::string bfchars;
    for (size_t i = 0; i < utf16_hex.size(); ++i)
        bfchars += fmt::format("<{:02X}> <{}>\n", 0x41 + i, utf16_hex[i]);
    FontFixture f;
    f.object(10, uniform_font_dict(base, "/ToUnicode 11 0 R"));
    f.stream(11, "", tounicode_cmap(bfchars));
    return std::make_shared<const pdf_kiln::fonts::FontInfo>(f.font());
}

// Runs the content through the extractor, flushes the pending Tj text and takes the spans.
inline std::vector<pdf_kiln::extractors::TextSpan>
run_content(pdf_kiln::extractors::TextExtractor& ex, std::string_view content) {
    for (pdf_kiln::content::Operator& op :
         pdf_kiln::content::parse_content_stream(pdf_kiln::as_bytes(content)))
        EXPECT_TRUE(ex.execute_operator(std::move(op)));
    EXPECT_TRUE(ex.flush_tj_span_buffer());
    return std::move(ex.spans);
}

// An extractor with the uniform font under F1.
inline pdf_kiln::extractors::TextExtractor
extractor_with_f1(pdf_kiln::extractors::TextExtractionConfig config = {}) {
    pdf_kiln::extractors::TextExtractor ex(config);
    ex.insert_font("F1", uniform_font());
    return ex;
}

inline std::vector<std::string> texts_of(const std::vector<pdf_kiln::extractors::TextSpan>& spans) {
    std::vector<std::string> out;
    for (const auto& s : spans) out.push_back(s.text);
    return out;
}

} // namespace kiln_test
