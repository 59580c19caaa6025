// Small multi-page documents for page-level extraction tests: objects are added by number, pages
// by their content and resources, and the catalog and page tree are written around them.
//
//   kiln_test::PageDoc d;
//   const uint32_t font = d.add(kiln_test::helvetica());
//   d.page("BT /F1 12 Tf 72 700 Td (Hi) Tj ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
//   auto doc = d.open();
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "document/document.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"

namespace kiln_test {

inline std::string helvetica(const std::string& base = "Helvetica") {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " /Encoding /WinAnsiEncoding >>";
}

class PageDoc {
public:
    // An object; gives its number.
    uint32_t add(std::string body) {
        const uint32_t n = next_++;
        objects_[n] = std::move(body);
        return n;
    }
    uint32_t add_stream(const std::string& dict_entries, const std::string& data) {
        const uint32_t n = next_++;
        streams_[n] = {dict_entries, data};
        return n;
    }
    // A page with its content stream and resources (written as they are; empty: none).
    uint32_t page(const std::string& content, const std::string& resources,
                  const std::string& extra = "") {
        const uint32_t c = add_stream("", content);
        std::string body =
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox {} /Contents {} 0 R", media_box, c);
        if (!resources.empty()) body += " /Resources " + resources;
        body += " " + extra + " >>";
        const uint32_t p = add(std::move(body));
        pages_.push_back(p);
        return p;
    }

    std::vector<uint8_t> bytes() const {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + ">>");
        std::string kids;
        for (const uint32_t p : pages_) kids += fmt::format("{} 0 R ", p);
        b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size()));
        for (uint32_t n = 3; n < next_; ++n) {
            if (const auto it = objects_.find(n); it != objects_.end())
                b.object(n, it->second);
            else if (const auto st = streams_.find(n); st != streams_.end())
                b.stream(n, st->second.first, st->second.second);
        }
        b.finish_classic();
        return b.data();
    }

    std::unique_ptr<pdf_kiln::PdfDocument> open() const {
        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes()));
        EXPECT_TRUE(doc);
        return doc ? std::move(*doc) : nullptr;
    }

    // The media box of the pages added from here on.
    std::string media_box = "[0 0 612 792]";
    // More catalog entries, written as they are (/StructTreeRoot, /Threads, /MarkInfo).
    std::string catalog_extra;
    // The object number the next add() will give.
    uint32_t next_number() const { return next_; }

private:
    uint32_t next_ = 3;
    std::map<uint32_t, std::string> objects_;
    std::map<uint32_t, std::pair<std::string, std::string>> streams_;
    std::vector<uint32_t> pages_;
};

// A simple font whose codes 0x41 onwards (at most sixteen) stand for the given characters, given
// as UTF-16 hex, each 1000 units wide; `base` names its face.
inline uint32_t add_mapped_font(PageDoc& d, const std::vector<std::string>& utf16_hex,
                                const std::string& base = "Helvetica") {
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n";
    cmap += fmt::format("{} beginbfchar\n", utf16_hex.size());
    for (size_t i = 0; i < utf16_hex.size(); ++i)
        cmap += fmt::format("<{:02X}> <{}>\n", 0x41 + i, utf16_hex[i]);
    cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const uint32_t tu = d.add_stream("", cmap);
    return d.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} "
                             "/FirstChar 65 /LastChar 80 /Widths [{}] /ToUnicode {} 0 R >>",
                             base, fmt::format("{}", fmt::join(std::vector<int>(16, 1000), " ")),
                             tu));
}

// A page (text in /F1) of one sentence over a table of boxed cells, its rows as tight as their
// text; the third row is twice as tall, its last cell holding a second line, "(2011)".
struct WrappedCellTable {
    std::vector<std::vector<std::string>> cells;
    std::string content;
    float foot = 0; // the table's lowest rule
};

inline WrappedCellTable wrapped_cell_table() {
    const auto show = [](float x, float y, const std::string& text, float size) {
        return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
    };
    WrappedCellTable t{{{"Country", "Capital", "Area", "People"},
                        {"Austria", "Vienna", "83859", "8075"},
                        {"Belgium", "Brussels", "30518", "10192"},
                        {"Denmark", "Copenhagen", "43094", "5295"},
                        {"Finland", "Helsinki", "304529", "5147"},
                        {"France", "Paris", "543965", "58728"},
                        {"Germany", "Berlin", "357022", "82057"},
                        {"Greece", "Athens", "131625", "10511"}},
                       show(72, 780, "The table below lists a few countries.", 12) + "0.57 w\n"};
    const float left = 70.87f, width = 113.39f, height = 17.01f;
    float top = 760;
    for (size_t r = 0; r < t.cells.size(); ++r) {
        const float row_height = r == 2 ? 2 * height : height;
        for (size_t c = 0; c < t.cells[r].size(); ++c) {
            const float x = left + width * float(c);
            t.content += fmt::format("{} {} {} {} re S\n", x, top, width, -row_height);
            t.content += show(x + 2.83f, top - 12.7f, t.cells[r][c], 14);
        }
        if (r == 2) t.content += show(left + 3 * width + 2.83f, top - 29.7f, "(2011)", 14);
        top -= row_height;
    }
    t.foot = top;
    return t;
}

} // namespace kiln_test
