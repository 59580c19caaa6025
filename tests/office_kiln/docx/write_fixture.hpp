// Helpers of the DOCX writer tests: fragments written through a part's XML writer, expected
// XML given line by line, and small models.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "docx/write_model.hpp"
#include "docx/write_xml.hpp"

namespace docx_write_test {

using namespace office_kiln;
using namespace office_kiln::docx;

// The bytes a writer routine produces on a fresh part writer (no declaration).
template <class Fn> std::string fragment(Fn&& fn) {
    PartXml w;
    fn(w);
    return w.take();
}

// Lines joined by line feeds, none after the last: the layout of every written part.
inline std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) {
        if (!out.empty()) out.push_back('\n');
        out.append(l);
    }
    return out;
}

inline constexpr std::string_view kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline DocxBlock para(std::string text) {
    DocxFormattedParagraph p;
    p.runs.push_back(DocxTextRun::plain(std::move(text)));
    return make_block(std::move(p));
}

inline DocxBlock simple_para(std::string text) {
    DocxSimpleParagraph p;
    p.runs.push_back(DocxTextRun::plain(std::move(text)));
    return make_block(std::move(p));
}

inline std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

} // namespace docx_write_test
