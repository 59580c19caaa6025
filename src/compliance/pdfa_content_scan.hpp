// What a page's drawing uses that PDF/A restricts: device colour (set by an operator, named as
// a colour space, carried by an image or shading, or the initial DeviceGray that text and paths
// are painted in until a colour is set) and transparency (constant alpha, soft masks, blend
// modes, transparency groups, annotation opacity). The page's content is read with the forms,
// tiling patterns and annotation appearances it draws, following the graphics state through
// them; only resources the drawing uses count.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::compliance {

struct DrawingUse {
    bool device_operators = false;           // rg, RG, g, G, k or K
    std::optional<std::string> device_space; // the first device colour space painted in
    std::optional<std::string> transparency; // what first made the drawing transparent
};

// What a scan looks for: everything above, or only the device colour a page paints in. For the
// latter a device colour operator settles the page, so its reading ends there, and transparency
// is not looked at.
enum class DrawingScanAim : uint8_t { Everything, DeviceColour };

// Scans pages one by one; forms drawn on several pages are read once for each graphics state
// they are entered with.
class DrawingScan {
public:
    explicit DrawingScan(const PdfDocument& document,
                         DrawingScanAim aim = DrawingScanAim::Everything)
        : document_(document), aim_(aim) {}

    // The use of page `index`; a page or content that cannot be read uses nothing.
    DrawingUse page(uint64_t index);

    // What a form or pattern stream entered with the given initial-colour state uses.
    struct ColourState {
        bool fill_initial = true; // the fill colour is still the initial DeviceGray
        bool stroke_initial = true;
        bool operator<(const ColourState& o) const {
            return std::tie(fill_initial, stroke_initial) <
                   std::tie(o.fill_initial, o.stroke_initial);
        }
    };

private:
    friend class DrawingStreamScan;

    bool wants_transparency() const { return aim_ == DrawingScanAim::Everything; }
    // Nothing more that the aim needs can change `use`.
    bool settled(const DrawingUse& use) const {
        return aim_ == DrawingScanAim::DeviceColour && use.device_operators;
    }

    const PdfDocument& document_;
    DrawingScanAim aim_;
    std::map<std::pair<ObjectRef, ColourState>, DrawingUse> forms_;
    std::unordered_set<uint64_t> in_progress_; // forms being read: a form that draws itself
};

// Merges `from` into `into`, keeping the first finding of each kind.
void merge_use(DrawingUse& into, const DrawingUse& from);

} // namespace pdf_kiln::compliance
