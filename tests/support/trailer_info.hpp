// A document of the page fixture with a document information dictionary: the fixture writes no
// /Info, so its trailer gets one (the trailer follows the cross-reference section, so no offset
// moves).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "source.hpp"
#include "support/page_fixture.hpp"

namespace kiln_test {

inline std::vector<uint8_t> with_info(const PageDoc& d, uint32_t info) {
    const std::vector<uint8_t> bytes = d.bytes();
    std::string s(bytes.begin(), bytes.end());
    const size_t at = s.find("<<", s.rfind("trailer"));
    s.insert(at + 2, fmt::format(" /Info {} 0 R", info));
    return {s.begin(), s.end()};
}

inline std::unique_ptr<pdf_kiln::PdfDocument> open_with_info(const PageDoc& d, uint32_t info) {
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(with_info(d, info)));
    EXPECT_TRUE(doc);
    return doc ? std::move(*doc) : nullptr;
}

} // namespace kiln_test
