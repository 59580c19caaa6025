// One-page PDFs around a content stream, for rendering tests, and our renderer's pixels of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "document/document.hpp"
#include "rendering/page_renderer.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"

namespace kiln_test {

// A one-page document: `content` as the page's stream, `resources` written inside the page's
// /Resources dictionary, `page_extra` more page entries, `objects` more numbered objects (from
// 10 on, written as given).
inline std::string one_page_pdf(std::string_view content, std::string_view resources = "",
                                std::string_view page_extra = "/MediaBox [0 0 200 200]",
                                const std::vector<std::string>& objects = {}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3,
             fmt::format("<< /Type /Page /Parent 2 0 R {} /Resources << {} >> /Contents 4 0 R >>",
                         page_extra, resources));
    b.stream(4, "", content);
    for (size_t i = 0; i < objects.size(); ++i) b.object(static_cast<uint32_t>(10 + i), objects[i]);
    b.finish_classic();
    return b.str();
}

inline std::unique_ptr<pdf_kiln::PdfDocument> open_pdf(const std::string& bytes) {
    auto doc = pdf_kiln::PdfDocument::open(
        pdf_kiln::PdfSource::memory(pdf_kiln::Bytes(bytes.begin(), bytes.end())));
    if (!doc) throw std::runtime_error("cannot open test PDF: " + doc.error().message());
    return std::move(*doc);
}

// Page 0 rendered raw (premultiplied RGBA) with the given options.
inline pdf_kiln::rendering::RenderedPage render_raw(const pdf_kiln::PdfDocument& doc,
                                                    pdf_kiln::rendering::RenderOptions options = {},
                                                    uint64_t page = 0) {
    options.format = pdf_kiln::rendering::RenderFormat::Raw;
    auto r = pdf_kiln::rendering::PageRenderer(options).render_page(doc, page);
    if (!r) throw std::runtime_error("render failed: " + r.error().message());
    return std::move(*r);
}

// A raw render's premultiplied RGBA pixels, and the opaque colours tests look for.
using Px = std::array<uint8_t, 4>;

inline constexpr Px kWhite{255, 255, 255, 255};
inline constexpr Px kBlack{0, 0, 0, 255};
inline constexpr Px kRed{255, 0, 0, 255};
inline constexpr Px kGreen{0, 255, 0, 255};
inline constexpr Px kBlue{0, 0, 255, 255};

struct RawPage {
    pdf_kiln::rendering::RenderedPage raw;
    // Pixel (x, y) with y measured up from the bottom, as in the content.
    Px at(uint32_t x, uint32_t y_up) const {
        const uint32_t y = raw.height - 1 - y_up;
        const size_t i = (size_t(y) * raw.width + x) * 4;
        return {raw.data[i], raw.data[i + 1], raw.data[i + 2], raw.data[i + 3]};
    }
    size_t count(const Px& px) const {
        size_t n = 0;
        for (size_t i = 0; i < raw.data.size(); i += 4)
            n += Px{raw.data[i], raw.data[i + 1], raw.data[i + 2], raw.data[i + 3]} == px;
        return n;
    }
};

} // namespace kiln_test
