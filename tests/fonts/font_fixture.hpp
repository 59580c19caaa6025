// Builds small documents around font dictionaries so font-record tests can resolve references
// and decode streams through a real document.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/document.hpp"
#include "fonts/font_dict.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace kiln_test {

// Objects 1-3 are a catalog, a page tree and one page; the font objects go from 10 on.
class FontFixture {
public:
    FontFixture() { add_simple_pages(b_, 1); }

    FontFixture& object(uint32_t n, const std::string& body) {
        b_.object(n, body);
        return *this;
    }
    FontFixture& stream(uint32_t n, const std::string& dict, const std::string& data) {
        b_.stream(n, dict, data);
        return *this;
    }
    FontFixture& flate(uint32_t n, const std::string& dict, const std::string& data) {
        b_.flate_stream(n, dict, data);
        return *this;
    }

    const pdf_kiln::PdfDocument& doc() {
        if (!doc_) {
            b_.finish_classic();
            auto d = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(b_.data()));
            EXPECT_TRUE(d) << d.error();
            doc_ = std::move(*d);
        }
        return *doc_;
    }

    pdf_kiln::Result<pdf_kiln::fonts::FontInfo> load(uint32_t n = 10) {
        auto obj = doc().load_object(n, 0);
        EXPECT_TRUE(obj);
        return pdf_kiln::fonts::FontInfo::from_dict(*obj, doc());
    }

    // Loads a font that must build.
    pdf_kiln::fonts::FontInfo font(uint32_t n = 10) {
        auto f = load(n);
        EXPECT_TRUE(f) << f.error();
        return f ? std::move(*f) : pdf_kiln::fonts::FontInfo{};
    }

private:
    PdfBuilder b_;
    std::unique_ptr<pdf_kiln::PdfDocument> doc_;
};

// A one-object font document.
inline pdf_kiln::fonts::FontInfo font_of(const std::string& dict) {
    FontFixture f;
    f.object(10, dict);
    return f.font();
}

// A ToUnicode CMap program with the given bfchar lines ("<41> <0041>") and code-space width.
inline std::string tounicode_cmap(const std::string& bfchars, int code_bytes = 1) {
    const std::string range = code_bytes == 1 ? "<00> <FF>" : "<0000> <FFFF>";
    int count = 0;
    for (char c : bfchars)
        if (c == '\n') ++count;
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
           "/CMapName /Test def\n1 begincodespacerange " +
           range + " endcodespacerange\n" + std::to_string(count) + " beginbfchar\n" + bfchars +
           "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

} // namespace kiln_test
