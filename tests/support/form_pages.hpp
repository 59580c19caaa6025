// One-page documents with form XObjects, annotations and interactive forms, for the renderer's
// form and annotation tests, and pixel access to their renders.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/render_fixture.hpp"

namespace kiln_test {

// A numbered object of the document: a stream when `data` is set, else `body` as it stands.
struct FormObject {
    uint32_t number;
    std::string body; // the stream's dictionary entries, or the whole object
    std::optional<std::string> data;
};

struct FormPage {
    std::string content;
    std::string resources;           // inside the page's /Resources << >>
    std::string page_extra;          // more page entries (/Annots …)
    std::string catalog_extra;       // more catalog entries (/AcroForm …)
    std::vector<FormObject> objects; // numbered from 10 on, by the caller
    int size = 40;
};

inline std::string form_page_pdf(const FormPage& p) {
    PdfBuilder b;
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", p.catalog_extra));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Resources "
                            "<< {1} >> /Contents 4 0 R {2} >>",
                            p.size, p.resources, p.page_extra));
    b.stream(4, "", p.content);
    for (const auto& o : p.objects)
        if (o.data)
            b.stream(o.number, o.body, *o.data);
        else
            b.object(o.number, o.body);
    b.finish_classic();
    return b.str();
}

// Page 0 at one pixel per point on white.
inline RawPage render_form_page(const FormPage& p, pdf_kiln::rendering::RenderOptions o = {}) {
    auto doc = open_pdf(form_page_pdf(p));
    o.scale = 1.0f;
    if (!o.background) o.background = std::array<float, 4>{1, 1, 1, 1};
    return RawPage{render_raw(*doc, o)};
}

} // namespace kiln_test
