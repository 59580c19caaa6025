// Small pages for colour tests: a content stream, its resources, extra numbered objects (plain
// or streams with binary data) and catalog entries; the colour of one rendered pixel.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <lcms2.h>

#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace kiln_test {

struct ExtraObject {
    ExtraObject(uint32_t n, std::string b, std::optional<std::string> d = std::nullopt)
        : num(n), body(std::move(b)), data(std::move(d)) {}
    uint32_t num;
    std::string body;                // the object, or a stream's dictionary entries
    std::optional<std::string> data; // present: a stream
};

inline std::string colour_pdf(std::string_view content, std::string_view resources,
                              const std::vector<ExtraObject>& objects = {},
                              std::string_view catalog_extra = "", int size = 20,
                              int height = 0) {
    PdfBuilder b;
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalog_extra));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << {} "
                            ">> /Contents 4 0 R >>",
                            size, height > 0 ? height : size, resources));
    b.stream(4, "", content);
    for (const ExtraObject& o : objects) {
        if (o.data)
            b.stream(o.num, o.body, *o.data);
        else
            b.object(o.num, o.body);
    }
    b.finish_classic();
    return b.str();
}

// Straight RGB of pixel (x, y) from the top of a raw render.
inline std::array<int, 4> pixel_at(const pdf_kiln::rendering::RenderedPage& page, uint32_t x,
                                   uint32_t y) {
    const size_t i = (size_t(y) * page.width + x) * 4;
    return {page.data[i], page.data[i + 1], page.data[i + 2], page.data[i + 3]};
}

inline pdf_kiln::rendering::RenderedPage render_at_scale_one(const pdf_kiln::PdfDocument& doc) {
    pdf_kiln::rendering::RenderOptions o;
    o.scale = 1.0f;
    return render_raw(doc, o);
}

// An ICC profile made by Little CMS: sRGB, or RGB with linear (gamma 1) curves on sRGB
// primaries, whose colours differ visibly from sRGB's.
inline std::string lcms_profile(bool linear) {
    cmsHPROFILE p = nullptr;
    if (!linear) {
        p = cmsCreate_sRGBProfile();
    } else {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::string out(size, '\0');
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    return out;
}

// Ghostscript's CMYK profile, when installed (a peer's data, used only as test input).
inline std::optional<std::string> system_cmyk_profile() {
    const std::filesystem::path p = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    if (!std::filesystem::exists(p)) return std::nullopt;
    const auto bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kiln_test
