// Small documents for the editor's tests: numbered pages of text ("Page 1", "Page 2", ...) in
// Helvetica, with their information dictionary, built in code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/pdf_builder.hpp"

namespace kiln_test {

struct TextPagesOptions {
    int pages = 3;
    // Pages hang under intermediate /Pages nodes of this many kids (0: all under the root).
    int per_node = 0;
    std::string info = "<< /Title (Old title) /Creator (kiln tests) /Producer (builder) >>";
    // An embedded font program under a standard-14 name, for unembedding.
    bool embedded_helvetica = false;
    std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
};

// Objects: 1 catalog, 2 root /Pages, 3 font, 4 info, 5 font descriptor, 6 font program,
// then per page two numbers from 10 (page, content); intermediate nodes from 1000.
inline std::vector<uint8_t> text_pages_pdf(const TextPagesOptions& o = {}) {
    PdfBuilder b(o.header);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    if (o.embedded_helvetica) {
        b.object(3,
                 "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /FontDescriptor 5 0 R "
                 "/Encoding /WinAnsiEncoding >>");
        b.object(5, "<< /Type /FontDescriptor /FontName /ABCDEF+Helvetica /Flags 32 "
                    "/FontBBox [-166 -225 1000 931] /ItalicAngle 0 /Ascent 718 /Descent -207 "
                    "/CapHeight 718 /StemV 88 /FontFile 6 0 R >>");
        b.stream(6, "/Length1 4 /Length2 0 /Length3 0", "junk");
    } else {
        b.object(
            3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    }
    b.object(4, o.info);
    std::vector<std::string> root_kids;
    std::vector<std::string> node_kids;
    uint32_t node = 1000;
    auto close_node = [&] {
        if (node_kids.empty()) return;
        std::string kids;
        for (const auto& k : node_kids) kids += k + " ";
        b.object(node, fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} "
                                   "/MediaBox [0 0 500 700] >>",
                                   kids, node_kids.size()));
        root_kids.push_back(fmt::format("{} 0 R", node));
        ++node;
        node_kids.clear();
    };
    for (int i = 0; i < o.pages; ++i) {
        const uint32_t page = 10 + 2 * static_cast<uint32_t>(i);
        const std::string parent = o.per_node ? fmt::format("{} 0 R", node) : "2 0 R";
        // Under intermediate nodes the media box is inherited from the node.
        const std::string box = o.per_node ? "" : "/MediaBox [0 0 612 792] ";
        b.object(page, fmt::format("<< /Type /Page /Parent {} {}/Resources << /Font << /F1 3 0 R "
                                   ">> >> /Contents {} 0 R >>",
                                   parent, box, page + 1));
        b.stream(page + 1, "", fmt::format("BT /F1 24 Tf 72 600 Td (Page {}) Tj ET", i + 1));
        (o.per_node ? node_kids : root_kids).push_back(fmt::format("{} 0 R", page));
        if (o.per_node && static_cast<int>(node_kids.size()) == o.per_node) close_node();
    }
    close_node();
    std::string kids;
    for (const auto& k : root_kids) kids += k + " ";
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, o.pages));
    b.finish_classic(BuilderSection().set_extra("/Info 4 0 R"));
    return b.data();
}

} // namespace kiln_test
