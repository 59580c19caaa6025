// The page renderer: the record that draws pages, the render entries, the page's geometry and
// resources, and the operator interpreter that runs a content stream onto a pixmap.
//
// A caller fills a `RenderOptions`, makes a renderer from it, renders one page and drops the
// renderer. Nested content (forms, pattern cells, soft-mask groups, glyph procedures,
// annotation appearances) re-enters `execute_operators` with its own resources.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/operator.hpp"
#include "document/document.hpp"
#include "error.hpp"
#include "extractors/optional_content.hpp"
#include "object.hpp"
#include "rendering/fallback_fonts.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"
#include "rendering/render_options.hpp"
#include "rendering/resolution/color.hpp"
#include "rendering/sidecar.hpp"

namespace pdf_kiln::rendering {

inline constexpr std::string_view kPageRendererTarget = "pdf_kiln::rendering::page_renderer";

// Operators that Type 3 glyph procedures may run in one render, nesting included.
inline constexpr uint64_t kMaxType3Operators = 1'000'000;

using HiddenGroups = std::shared_ptr<const extractors::HiddenNames>;

class PageRenderer {
public:
    explicit PageRenderer(RenderOptions options);

    // Renders the page at a zero-based index and encodes it as the options ask.
    Result<RenderedPage> render_page(const PdfDocument& doc, uint64_t page_index);

    // Loads the fonts and colour spaces of a resource dictionary into the tables (nothing for a
    // value that is not a dictionary). Fails only when /Font, /ColorSpace or /XObject itself
    // cannot be loaded.
    Status load_resources(const PdfDocument& doc, const Object& resources);

    // Runs parsed content onto `target`; `base` maps the content's user space to pixels.
    Status execute_operators(Pixmap& target, const Matrix& base,
                             const std::vector<content::Operator>& operators,
                             const PdfDocument& doc, const Object& resources);

    // Draws a string in the Type 3 font of the state by running its glyph procedures and
    // returns the string's advance; problems draw less, never fail.
    float render_type3_glyph(Pixmap& target, std::span<const uint8_t> string, const Matrix& base,
                             const content::GraphicsState& state, const PdfDocument& doc,
                             const Object& resources);

    const RenderOptions& options() const { return options_; }
    const FontDb& font_db() const { return font_db_; }
    const std::map<std::string, SharedFont, std::less<>>& fonts() const { return fonts_; }
    const std::map<std::string, Object, std::less<>>& color_spaces() const { return color_spaces_; }
    const HiddenGroups& hidden_ocgs() const { return hidden_ocgs_; }
    // Present while a Type 3 glyph procedure that begins with d1 runs: colour operators are
    // skipped and fills use this colour.
    std::optional<std::array<float, 3>> forced_fill_color;
    uint32_t smask_depth = 0;
    uint32_t type3_depth = 0;
    // Operators run by Type 3 glyph procedures in this render, against kMaxType3Operators.
    uint64_t type3_work = 0;
    bool type3_budget_warned = false;

    // Per render: ICC transforms by profile content and intent, colour streams read once, the
    // document's CMYK output intent, the spot-ink side output when the page needs one, and the
    // once-per-render flag of the RGB-to-CMYK fallback warning.
    TransformCache icc_transforms;
    ColorStreamCache color_streams;
    std::optional<SharedIccProfile> output_profile;
    std::optional<Sidecar> sidecar;
    bool rgb_to_cmyk_warned = false;
    // Path paints keep their snapshots and coverage masks to the area the path can reach; set,
    // they cover the whole page as text does (the pixels are the same; tests compare the two).
    bool whole_page_compositing = false;

private:
    RenderOptions options_;
    FontDb font_db_;
    std::map<std::string, SharedFont, std::less<>> fonts_;
    std::map<std::string, Object, std::less<>> color_spaces_;
    HiddenGroups hidden_ocgs_;
};

// Media box, crop box and /Rotate of a page; a page that is not a dictionary fails.
Result<PageGeometry> page_geometry(const PdfDocument& doc, uint64_t page_index);
// The page's /Resources (a reference loaded, whatever it is); an empty dictionary when absent.
Result<Object> page_resources(const PdfDocument& doc, uint64_t page_index);
// A font through the document's font cache (references only; a direct dictionary is built
// every time).
Result<SharedFont> load_font(const PdfDocument& doc, const Object& font);

// The pixel size of a page side: rounded with a given scale (at least 1), ceiled from dpi.
uint32_t pixel_length(float length, float scale, bool scale_given);
// User space of the page to device pixels, y down, for the rotation reduced into 0..359.
Matrix page_transform(const PageGeometry& geometry, float scale);

// Renders a page scaled into a box of `fit_width` × `fit_height` pixels (both non-zero). A box
// so large that the page would pass the pixel bounds is shrunk to stay within them.
Result<RenderedPage> render_page_to_fit(const PdfDocument& doc, uint64_t page_index,
                                        uint32_t fit_width, uint32_t fit_height,
                                        const RenderOptions& options);

} // namespace pdf_kiln::rendering
