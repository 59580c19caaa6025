// Tagged documents written in code: object 1 the catalog (with /StructTreeRoot 9 0 R unless the
// test says otherwise), 2 the page tree, pages from 3 on (page i is object 3 + 2i, its content
// 4 + 2i), 8 a Helvetica font /F1, and the structure objects the test gives (numbers 9 and up).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"

namespace kiln_test {

struct TaggedDoc {
    std::vector<std::string> pages; // content streams, at most 2
    std::map<uint32_t, std::string> objects;
    std::string catalog_extra = "/StructTreeRoot 9 0 R";

    std::vector<uint8_t> bytes() const {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
        std::string kids;
        for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
        if (!objects.contains(2))
            b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            b.object(uint32_t(3 + 2 * i),
                     fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                 "/Contents {} 0 R /Resources << /Font << /F1 8 0 R >> >> "
                                 "/StructParents {} >>",
                                 4 + 2 * i, i));
            b.stream(uint32_t(4 + 2 * i), "", pages[i]);
        }
        b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                    "/Encoding /WinAnsiEncoding >>");
        for (const auto& [n, body] : objects) {
            if (body.rfind("STREAM:", 0) == 0) {
                const auto bar = body.find('|');
                b.stream(n, body.substr(7, bar - 7), body.substr(bar + 1));
            } else {
                b.object(n, body);
            }
        }
        b.finish_classic();
        return b.data();
    }

    std::unique_ptr<pdf_kiln::PdfDocument> open() const {
        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes()));
        return doc ? std::move(*doc) : nullptr;
    }
};

// A page's content of eight lines in two columns: L1 to L4 at x 72 and R1 to R4 at x 320,
// y 700 to 640, in the font F1 at 12 points.
inline std::string two_column_lines() {
    std::string content;
    const char* words[] = {"L1", "L2", "L3", "L4", "R1", "R2", "R3", "R4"};
    for (int i = 0; i < 8; ++i)
        content += fmt::format("BT /F1 12 Tf {} {} Td ({}) Tj ET\n", i < 4 ? 72 : 320,
                               700 - 20 * (i % 4), words[i]);
    return content;
}

// One line of text at (x, y) inside a marked-content sequence with the MCID.
inline std::string marked_line(uint32_t mcid, float x, float y, const std::string& text,
                               const std::string& tag = "P") {
    return fmt::format("/{} << /MCID {} >> BDC BT /F1 12 Tf {} {} Td ({}) Tj ET EMC\n", tag, mcid,
                       x, y, text);
}

} // namespace kiln_test
