// Process-colour and spot-ink compositing after a painting operation: the side planes follow
// what a press would print, and where blending in RGB would differ from blending the inks
// (transparency with a CMYK colour, overprint) the touched pixels are recomputed from the
// blended CMYK, through the output intent when the document has one. The touched pixels come
// from a coverage mask of the painted area or from comparing the target with a snapshot taken
// just before painting.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "content/graphics_state.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

enum class PaintSide : uint8_t { Fill, Stroke };

// The CMYK of an overprinting side.
struct OverprintColor {
    enum class Kind : uint8_t { Process = 0, Converted = 1, Spot = 2 };
    Kind kind = Kind::Converted;
    std::array<float, 4> cmyk{};
};

// Nothing when overprint is off for the side.
std::optional<OverprintColor> overprint_cmyk(const content::GraphicsState& state, PaintSide side);

// The steps below work on `area` only: the pixels of the page that the operation may have
// touched. Snapshots hold the target's pixels of that area as they were before painting, and a
// coverage mask one byte per pixel of it (0 untouched, 255 covered), row by row.
using CoverageBytes = std::span<const uint8_t>;

void recomposite_cmyk_paint(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                            const PixelRect& area, const content::GraphicsState& state,
                            PaintSide side);
void recomposite_cmyk_paint_masked(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                                   const PixelRect& area, std::optional<CoverageBytes> mask,
                                   const content::GraphicsState& state, PaintSide side);
void composite_overprint(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                         const PixelRect& area, const content::GraphicsState& state,
                         PaintSide side);
void composite_overprint_masked(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                                const PixelRect& area, std::optional<CoverageBytes> mask,
                                const content::GraphicsState& state, PaintSide side);
// Without a snapshot (nothing to compare with) only a mask can update the planes.
void track_opaque_cmyk_paint(PageRenderer& r, const Pixmap& target, const Pixmap* snapshot,
                             const PixelRect& area, std::optional<CoverageBytes> mask,
                             const content::GraphicsState& state, PaintSide side);
void track_rgb_paint(PageRenderer& r, const PdfDocument& doc, const Pixmap& target,
                     const Pixmap* snapshot, const PixelRect& area,
                     std::optional<CoverageBytes> mask, const content::GraphicsState& state,
                     PaintSide side);
void composite_spot_inks(PageRenderer& r, const Pixmap& target, const Pixmap* snapshot,
                         const PixelRect& area, std::optional<CoverageBytes> mask,
                         const content::GraphicsState& state, PaintSide side);

// The CMYK used for a side's RGB colour (K = 0), warning once per render when the document
// declares output intents that gave no usable profile.
std::array<float, 4> rgb_paint_to_cmyk(PageRenderer& r, const PdfDocument& doc,
                                       const content::GraphicsState& state, PaintSide side);
bool declares_output_intents(const PdfDocument& doc);

} // namespace pdf_kiln::rendering
