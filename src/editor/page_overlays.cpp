/*
 * Builds the content streams painted over a page: one white cover for its erased regions and one
 * filled box for each redaction mark. Both builders walk their rectangles, pass over those that
 * are not finite and append the rest as operators to one string.
 */
#include "editor/page_overlays.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include <fmt/format.h>

namespace pdf_kiln {

namespace {

// A rectangle with a corner that is not a finite number is left out: "nan" or "inf" would end
// the content stream's reading there.
bool finite(float x0, float y0, float x1, float y1) {
    // The differences are tested too, since width and height are what gets printed: the finite
    // corners -3e38 and 3e38 overflow to infinity when subtracted.
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
           std::isfinite(x1 - x0) && std::isfinite(y1 - y0);
}

void append_rectangle(std::string& out, float x0, float y0, float x1, float y1) {
    fmt::format_to(std::back_inserter(out), "{:.2f} {:.2f} {:.2f} {:.2f} re f\n", x0, y0, x1 - x0,
                   y1 - y0);
}

} // namespace

std::optional<Bytes> erase_overlay_content(const DocumentEditor& editor, uint64_t key) {
    const auto it = editor.erased_regions.find(key);
    if (it == editor.erased_regions.end() || it->second.empty()) return std::nullopt;
    std::string out = "q\n1 1 1 rg\n";
    for (const auto& r : it->second)
        if (finite(r[0], r[1], r[2], r[3])) append_rectangle(out, r[0], r[1], r[2], r[3]);
    out += "Q\n";
    return Bytes(out.begin(), out.end());
}

Bytes redaction_overlay_content(const std::vector<RedactionArea>& marks) {
    std::string out;
    for (const RedactionArea& mark : marks) {
        if (!finite(mark.x0, mark.y0, mark.x1, mark.y1)) continue;
        std::array<float, 3> c = mark.fill.value_or(std::array<float, 3>{0, 0, 0});
        // NaN is caught first: its comparisons are all false, so the clamp would hand it on to the
        // printed colour.
        for (float& v : c) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        fmt::format_to(std::back_inserter(out), "q\n{:.3f} {:.3f} {:.3f} rg\n", c[0], c[1], c[2]);
        append_rectangle(out, mark.x0, mark.y0, mark.x1, mark.y1);
        out += "Q\n";
    }
    return Bytes(out.begin(), out.end());
}

} // namespace pdf_kiln
