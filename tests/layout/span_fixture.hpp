// Hand-made spans for the layout tests: a span is its text, its box and its font size; the
// other fields keep their defaults unless a test sets them.
#pragma once

#include <string>
#include <vector>

#include "extractors/text_span.hpp"

namespace kiln_test {

using pdf_kiln::extractors::TextSpan;

inline TextSpan make_span(std::string text, float x, float y, float width, float size = 10.0f,
                          std::string font = "Body") {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = std::move(font);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

// A column of `lines` spans, one per line, from the top baseline downwards.
inline void add_column(std::vector<TextSpan>& out, float x, float top, int lines, float width,
                       float step = 12.0f,
                       const std::string& text = "running text of an ordinary column line") {
    for (int i = 0; i < lines; ++i) out.push_back(make_span(text, x, top - step * float(i), width));
}

inline std::vector<std::string> span_texts(const std::vector<TextSpan>& spans) {
    std::vector<std::string> out;
    for (const TextSpan& s : spans) out.push_back(s.text);
    return out;
}

} // namespace kiln_test
