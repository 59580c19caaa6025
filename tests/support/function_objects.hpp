// A document whose objects 10, 11, … are the given function dictionaries; an entry with data
// is written as a stream. Function tests read and evaluate object 10.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"

namespace kiln_test {

struct Fn {
    Fn(std::string d) : dict(std::move(d)) {}
    Fn(std::string d, std::string bytes) : dict(std::move(d)), data(std::move(bytes)) {}
    std::string dict;
    std::optional<std::string> data;
};

inline std::unique_ptr<pdf_kiln::PdfDocument> function_doc(const std::vector<Fn>& objects) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto num = static_cast<uint32_t>(10 + i);
        if (objects[i].data)
            b.stream(num, objects[i].dict, *objects[i].data);
        else
            b.object(num, "<< " + objects[i].dict + " >>");
    }
    b.finish_classic();
    return open_pdf(b.str());
}

} // namespace kiln_test
