// Spans built in code for the reading-order tests, and a reader of the texts they come out in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"

namespace kiln_test {

// A span whose box is as tall as its font size.
inline pdf_kiln::extractors::TextSpan span_at(std::string text, float x, float y, float width,
                                              float size = 10.0f, uint16_t weight = 400) {
    pdf_kiln::extractors::TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    s.font_weight = weight;
    return s;
}

inline std::vector<std::string> texts_of(const std::vector<pdf_kiln::pipeline::OrderedSpan>& v) {
    std::vector<std::string> out;
    for (const auto& o : v) out.push_back(o.span.text);
    return out;
}

} // namespace kiln_test
