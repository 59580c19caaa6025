// Runs the text extractor's span run over one page of a real document the simple way, for tests,
// hand-run sweeps and benchmarks: the page's fonts loaded by hand (each font object once per
// driver), its content streams decoded and joined, and the run over the joined content. Form
// XObjects are not entered. The spans are joined into plain text for comparison with a peer's.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/document.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"

namespace kiln_test {

class PageSpanDriver {
public:
    explicit PageSpanDriver(const pdf_kiln::PdfDocument& doc) : doc_(doc) {}

    // The spans of a page (0-based) as the span run orders and merges them.
    pdf_kiln::Result<std::vector<pdf_kiln::extractors::TextSpan>> page_spans(uint64_t index) {
        using namespace pdf_kiln;
        Result<Object> page = doc_.get_page(index);
        if (!page) return std::unexpected(page.error());
        const Dictionary* pd = page->as_dict();
        if (!pd) return std::vector<extractors::TextSpan>{};

        extractors::TextExtractor ex;
        ex.document = &doc_;
        ex.set_page_origin(static_cast<uint32_t>(index));
        if (const Object* r = pd->get("Resources")) {
            ex.resources = *r;
            const Object res = resolved(*r);
            if (const Dictionary* rd = res.as_dict(); rd && rd->get("Font")) {
                const Object fonts = resolved(*rd->get("Font"));
                if (const Dictionary* fd = fonts.as_dict())
                    for (const auto& [name, value] : *fd)
                        if (SharedFont f = font(value)) ex.insert_font(name, std::move(f));
            }
        }
        Bytes content;
        const auto add_stream = [&](const Object& ref) {
            const std::optional<ObjectRef> r = ref.as_reference();
            const Object s = resolved(ref);
            auto data = doc_.decode_stream(s, r ? r->id : 0, r ? r->gen : 0);
            if (data) content.insert(content.end(), data->begin(), data->end());
            content.push_back('\n');
        };
        if (const Object* c = pd->get("Contents")) {
            const Object contents = resolved(*c);
            if (const Array* a = contents.as_array())
                for (const Object& e : *a) add_stream(e);
            else
                add_stream(*c);
        }
        return ex.extract_spans_from_content(content);
    }

private:
    pdf_kiln::Object resolved(const pdf_kiln::Object& o) const {
        if (const auto r = o.as_reference()) {
            auto loaded = doc_.load_object(*r);
            return loaded ? std::move(*loaded) : pdf_kiln::Object();
        }
        return o;
    }

    pdf_kiln::SharedFont font(const pdf_kiln::Object& value) {
        const std::optional<pdf_kiln::ObjectRef> r = value.as_reference();
        if (r)
            if (const auto it = fonts_.find(*r); it != fonts_.end()) return it->second;
        auto loaded = pdf_kiln::fonts::FontInfo::from_dict(resolved(value), doc_);
        pdf_kiln::SharedFont f;
        if (loaded) f = std::make_shared<const pdf_kiln::fonts::FontInfo>(std::move(*loaded));
        if (r) fonts_.emplace(*r, f);
        return f;
    }

    const pdf_kiln::PdfDocument& doc_;
    std::unordered_map<pdf_kiln::ObjectRef, pdf_kiln::SharedFont> fonts_;
};

// The spans' text: a line break between rows, a blank between spans of one row that the run
// kept apart with a gap wider than a fifth of the size.
inline std::string joined_text(const std::vector<pdf_kiln::extractors::TextSpan>& spans) {
    std::string out;
    const pdf_kiln::extractors::TextSpan* prev = nullptr;
    for (const auto& s : spans) {
        if (prev) {
            const float size = std::max({s.font_size, prev->font_size, 1.0f});
            if (std::fabs(s.y - prev->y) > 0.5f * size)
                out += '\n';
            else if (s.x - (prev->x + prev->width) > 0.2f * s.font_size)
                out += ' ';
        }
        out += s.text;
        prev = &s;
    }
    return out;
}

} // namespace kiln_test
