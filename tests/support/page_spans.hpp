// A page's spans the simple way, for tests that need real-world spans before the document's own
// page extraction exists: the page's fonts loaded by hand from its resources, its content
// streams joined and run through the extractor. Form XObjects are not entered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/streaming.hpp"
#include "document/document.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"

namespace kiln_test {

struct PageSpans {
    std::vector<pdf_kiln::extractors::TextSpan> spans; // content order
    std::vector<std::string> problems;                 // what could not be read
};

inline pdf_kiln::Object resolved_object(const pdf_kiln::PdfDocument& doc,
                                        const pdf_kiln::Object& o) {
    if (const auto r = o.as_reference()) {
        auto loaded = doc.load_object(*r);
        return loaded ? std::move(*loaded) : pdf_kiln::Object();
    }
    return o;
}

inline PageSpans page_spans_of(const pdf_kiln::PdfDocument& d, uint64_t index) {
    using namespace pdf_kiln;
    PageSpans out;
    auto page = d.get_page(index);
    if (!page || !page->as_dict()) {
        out.problems.push_back(fmt::format("page {} not found", index));
        return out;
    }
    const Dictionary& pd = *page->as_dict();

    extractors::TextExtractor ex;
    ex.document = &d;
    if (const Object* r = pd.get("Resources")) {
        ex.resources = *r;
        const Object res = resolved_object(d, *r);
        if (const Dictionary* rd = res.as_dict(); rd && rd->get("Font")) {
            const Object fonts = resolved_object(d, *rd->get("Font"));
            for (const auto& [name, value] : fonts.as_dict() ? *fonts.as_dict() : Dictionary()) {
                if (auto font = fonts::FontInfo::from_dict(resolved_object(d, value), d))
                    ex.add_font(name, std::move(*font));
                else
                    out.problems.push_back(fmt::format("font {}", name));
            }
        }
    }
    Bytes content;
    const auto add_stream = [&](const Object& ref) {
        const std::optional<ObjectRef> r = ref.as_reference();
        const Object s = resolved_object(d, ref);
        if (auto data = d.decode_stream(s, r ? r->id : 0, r ? r->gen : 0))
            content.insert(content.end(), data->begin(), data->end());
        else
            out.problems.push_back("content stream");
        content.push_back('\n');
    };
    if (const Object* c = pd.get("Contents")) {
        const Object contents = resolved_object(d, *c);
        if (const Array* a = contents.as_array())
            for (const Object& e : *a) add_stream(e);
        else
            add_stream(*c);
    }
    if (!content::parse_content_streaming(
            content, [&](content::Operator op) { return ex.execute_operator(std::move(op)); }))
        out.problems.push_back("content parse");
    if (!ex.flush_tj_span_buffer()) out.problems.push_back("flush");
    out.spans = std::move(ex.spans);
    return out;
}

} // namespace kiln_test
