// Text-free pages full of shadings, patterns and soft masks, shared by the comparison with the
// independent renderers and by the benchmark.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/pdf_builder.hpp"

namespace kiln_test {

// `resources` goes inside the page's /Resources dictionary and refers to `objects` by number, so
// objects[0] must be the one meant by "10 0 R" and objects[1] by "11 0 R".
struct ShadingPage {
    const char* name;
    std::string content;
    std::string resources;
    std::vector<std::string> objects; // numbered from 10
};

// /Length counts only the data, not the newline before endstream. The string_view carries its
// size, so binary data with zero bytes passes through whole.
inline std::string pdf_stream_object(std::string_view dict, std::string_view data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// A Gouraud mesh of `n` × `n` cells over 400 × 300 as a free-form (type 4) stream.
inline std::string free_form_mesh(int n) {
    std::string data;
    auto be16 = [&](double v) {
        const auto u = static_cast<uint16_t>(v);
        data += char(u >> 8);
        data += char(u & 0xff);
    };
    // One vertex is 8 bytes: flag, two 16-bit coordinates, three colour bytes, matching the bit
    // sizes declared in shading_pages(). Flag 0 starts a new triangle, so no vertex is carried
    // over from the one before.
    auto vtx = [&](int i, int j) {
        data += '\0';
        // Coordinates fill the 16-bit range, and /Decode stretches them to 400 by 300. For i = 6
        // and n = 12, 32767.5 is cut to 32767, which lands just short of x = 200.
        be16(double(i) / n * 65535);
        be16(double(j) / n * 65535);
        // i and j run up to n inclusive, so red and green reach 255 at the far edges; blue cycles
        // through 0, 120 and 240.
        data += char((i * 255) / n);
        data += char((j * 255) / n);
        data += char(((i + j) % 3) * 120);
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Two triangles per cell, split along the diagonal from (i, j) to (i + 1, j + 1).
            // Neighbours compute shared corners from the same indices, so they meet exactly. With
            // n = 12 the stream is 144 * 6 * 8 = 6912 bytes.
            vtx(i, j), vtx(i + 1, j), vtx(i + 1, j + 1);
            vtx(i, j), vtx(i + 1, j + 1), vtx(i, j + 1);
        }
    return data;
}

// A Coons patch mesh of one patch per 100 × 100 cell with bulging edges.
inline std::string coons_mesh() {
    std::string data;
    auto be16 = [&](double v) {
        // The bulges of the outer cells leave the page, for example x = -10 or x = 410, and
        // converting such a value to uint16_t unclamped would be undefined. Clamping pulls those
        // control points back to the page edge.
        const auto u = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        data += char(u >> 8);
        data += char(u & 0xff);
    };
    auto pt = [&](double x, double y) { be16(x / 400 * 65535), be16(y / 300 * 65535); };
    for (int cx = 0; cx < 4; ++cx)
        for (int cy = 0; cy < 3; ++cy) {
            const double x = cx * 100, y = cy * 100;
            // Flag 0 makes each patch stand alone, with twelve points and four colours: 1 + 48 +
            // 12 = 61 bytes, or 732 for the twelve patches.
            data += '\0';
            // The points go round the boundary: up the left side, along the top, down the right
            // and back along the bottom, the first point closing the loop. Opposite sides bulge
            // alike, so neighbours share an edge: the right side's (x + 90, y + 33) is the next
            // cell's (x - 10, y + 33). Change one side and its opposite must follow.
            pt(x, y), pt(x - 10, y + 33), pt(x + 10, y + 66), pt(x, y + 100);
            pt(x + 33, y + 90), pt(x + 66, y + 110), pt(x + 100, y + 100);
            pt(x + 110, y + 66), pt(x + 90, y + 33), pt(x + 100, y);
            pt(x + 66, y + 10), pt(x + 33, y - 10);
            // Corner colours in point order: lower left, upper left, upper right, lower right.
            // Values above 127 need the cast, since braces reject a narrowing constant where char
            // is signed. The rows have no terminator, hence the explicit length in append.
            const char colours[4][3] = {{char(230), 20, 20},
                                        {20, char(200), 40},
                                        {30, 40, char(220)},
                                        {char(240), char(220), 30}};
            for (const auto& c : colours) data.append(c, 3);
        }
    return data;
}

inline std::vector<ShadingPage> shading_pages() {
    const std::string rgb_ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0.1] "
                                 "/C1 [0.1 0.2 0.9] /N 1 >>";
    // Each piece starts with the colour the previous one ended on, so the ramp has no jumps. At
    // 0.5 the middle piece gets (0.5 - 0.3) / 0.4 = 0.5, and its exponent 2 turns that into a
    // quarter of the way to green.
    const std::string stitched =
        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.7] /Encode [0 1 0 1 0 1] /Functions ["
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [1 0.5 0] /N 1 >> "
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.5 0] /C1 [0.2 0.6 0.2] /N 2 >> "
        "<< /FunctionType 2 /Domain [0 1] /C0 [0.2 0.6 0.2] /C1 [0 0 0.5] /N 1 >>] >>";
    std::string sampled_data;
    // Sixteen samples of three bytes, as /Size [16] and the three output ranges of object 10
    // require. Red rises from 0 to 255, green falls, and blue repeats 0, 80, 160, 240.
    for (int i = 0; i < 16; ++i) {
        sampled_data += char(i * 17);
        sampled_data += char(255 - i * 17);
        sampled_data += char((i % 4) * 80);
    }
    std::vector<ShadingPage> pages;
    // sh paints the whole current clip, so each shading gets its own rectangle inside q and Q;
    // otherwise the extended ones would cover their neighbours. /S does not extend past its outer
    // circle of radius 60, which leaves the corners of its rectangle unpainted.
    pages.push_back(
        {"axial and radial",
         "q 20 20 170 120 re W n /A sh Q q 210 20 170 120 re W n /B sh Q "
         "q 20 160 170 120 re W n /R sh Q q 210 160 170 120 re W n /S sh Q",
         fmt::format("/Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [30 30 180 "
                     "130] /Function {0} /Extend [true true] >> /B << /ShadingType 2 /ColorSpace "
                     "/DeviceRGB /Coords [220 80 370 80] /Function 10 0 R /Extend [true true] >> "
                     "/R << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [80 200 5 105 220 70] "
                     "/Function {1} /Extend [true true] >> /S << /ShadingType 3 /ColorSpace "
                     "/DeviceRGB /Coords [295 220 60 295 220 10] /Function {0} /Extend [false "
                     "true] >> >>",
                     rgb_ramp, stitched),
         {pdf_stream_object("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [16] "
                            "/BitsPerSample 8",
                            sampled_data)}});
    // Both meshes span the full 400 by 300 page, and the clips show the left half of one and the
    // right half of the other. /Decode lists the x, y and three colour ranges in the order the
    // mesh builders write them.
    pages.push_back(
        {"meshes",
         "q 0 0 200 300 re W n /T sh Q q 200 0 200 300 re W n /C sh Q",
         "/Shading << /T 10 0 R /C 11 0 R >>",
         {pdf_stream_object("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                            "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 400 0 300 0 1 0 1 0 1]",
                            free_form_mesh(12)),
          pdf_stream_object("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                            "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 400 0 300 0 1 0 1 0 1]",
                            coons_mesh())}});
    // The tile paints two 8 by 8 squares in a 20 by 20 cell and leaves the rest transparent. The
    // mask form is a grey ramp from black at x 210 to white at x 380, so the blue rectangle over
    // the same span fades in from left to right. The final q and Q keep the mask to that fill.
    pages.push_back(
        {"patterns and masks",
         "/Pattern cs /P scn 20 20 170 260 re f "
         "/Pattern cs /G scn 210 160 170 120 re f "
         "q /M gs 0.1 0.3 0.8 rg 210 20 170 120 re f Q",
         fmt::format("/Pattern << /P 10 0 R /G << /PatternType 2 /Shading << /ShadingType 2 "
                     "/ColorSpace /DeviceRGB /Coords [210 0 380 0] /Function {} >> >> >> "
                     "/ExtGState << /M << /SMask << /S /Luminosity /G 11 0 R >> >> >>",
                     rgb_ramp),
         {pdf_stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep "
                            "20 /YStep 20 /Resources << >>",
                            "0.9 0.2 0.2 rg 2 2 8 8 re f 0.2 0.2 0.9 rg 10 10 8 8 re f"),
          pdf_stream_object(
              "/Type /XObject /Subtype /Form /BBox [0 0 400 300] /Group << /S /Transparency >> "
              "/Resources << /Shading << /L << /ShadingType 2 /ColorSpace /DeviceGray /Coords "
              "[210 0 380 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> "
              ">> >>",
              "/L sh")}});
    return pages;
}

// Objects 1 to 4 are the fixed page structure, and the extra ones start at 10 to match the
// references in `resources`. The /MediaBox has the 400 by 300 size that the mesh decoding and the
// clip rectangles count on.
inline std::string shading_page_pdf(const ShadingPage& page) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources "
                            "<< {} >> /Contents 4 0 R >>",
                            page.resources));
    b.stream(4, "", page.content);
    for (size_t i = 0; i < page.objects.size(); ++i)
        b.object(static_cast<uint32_t>(10 + i), page.objects[i]);
    b.finish_classic();
    return b.str();
}

} // namespace kiln_test
