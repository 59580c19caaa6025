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
#include "rendering/ext_gstate.hpp"
#include "rendering/fallback_fonts.hpp"
#include "rendering/image_draw.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"
#include "rendering/render_options.hpp"
#include "rendering/resolution/color.hpp"
#include "rendering/sidecar.hpp"

namespace pdf_kiln::rendering {

inline constexpr std::string_view kPageRendererTarget = "pdf_kiln::rendering::page_renderer";

// Operators that Type 3 glyph procedures may run in one render, nesting included.
inline constexpr uint64_t kMaxType3Operators = 1'000'000;

// Tiling patterns: the largest tile side in pixels, the most cells one fill may stamp, the
// stamped pixels allowed per pixel of the target, and how deep cells may nest in cells.
inline constexpr uint32_t kMaxPatternTile = 4096;
inline constexpr uint64_t kMaxPatternCells = 1'000'000;
inline constexpr double kPatternStampBudget = 64;
inline constexpr uint32_t kMaxPatternDepth = 8;

// Soft masks: how deep mask groups may nest, how many masks one render may draw, and how many
// bytes of drawn masks the render keeps (one byte per pixel).
inline constexpr uint32_t kMaxSmaskDepth = 8;
inline constexpr uint32_t kMaxSoftMaskRenders = 256;
inline constexpr size_t kMaxSoftMaskCacheBytes = size_t(256) << 20;

using HiddenGroups = std::shared_ptr<const extractors::HiddenNames>;

struct PatternArea;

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

    // Paints the shading named in the resources' /Shading over everything the clip lets
    // through. Fails only when the /Shading entry or the named shading cannot be loaded.
    Status paint_shading(Pixmap& target, std::string_view name, const Matrix& ctm,
                         const content::GraphicsState& state, const Object& resources,
                         const PdfDocument& doc, const CoverageMask* clip);

    // Fills `path` with the fill pattern of the state: a tiling pattern's cell repeated (or its
    // average colour), or a shading pattern's shading. False when the pattern is not usable and
    // the fill should use the current colour; errors only from loading the pattern, its
    // resources or its content.
    Result<bool> fill_with_pattern(Pixmap& target, const Path& path, const Matrix& base,
                                   const Matrix& device, FillRule rule, const CoverageMask* clip,
                                   const content::GraphicsState& state, const PdfDocument& doc,
                                   const Object& resources);

    // The same through a coverage mask of the target's size (one byte per pixel, the clip
    // already applied), as text filled with a pattern is painted.
    Result<bool> fill_coverage_with_pattern(Pixmap& target, const CoverageMask& coverage,
                                            const Matrix& base, const content::GraphicsState& state,
                                            const PdfDocument& doc, const Object& resources);

    // The colour an uncoloured pattern paints in: the fill components in the Pattern space's
    // base space.
    std::array<float, 3> uncoloured_pattern_rgb(const content::GraphicsState& state,
                                                const PdfDocument& doc);

    // Runs content with resources of its own (pattern cells, soft-mask groups): the font and
    // colour-space tables are loaded for it and put back afterwards.
    Status execute_nested(Pixmap& target, const Matrix& base,
                          const std::vector<content::Operator>& operators, const PdfDocument& doc,
                          const Object& resources);

    // Blends what the last painting changed in `target` back toward `snapshot` by the mask's
    // values (and the side output's ink planes toward `ink_snapshot`). `base` is the run's base
    // transformation. Fails only when the mask group's content cannot be decoded.
    Status apply_soft_mask(Pixmap& target, const Pixmap& snapshot,
                           const std::vector<uint8_t>* ink_snapshot, const SoftMaskParams* mask,
                           const PdfDocument& doc, const Object& fallback_resources,
                           const Matrix& base);
    // One mask value per pixel of a `width` × `height` target, drawn once per render and kept;
    // a null result leaves the painting unmasked (nesting or budget reached, or a cycle).
    Result<std::shared_ptr<const std::vector<uint8_t>>>
    soft_mask_values(const SoftMaskParams& mask, uint32_t width, uint32_t height,
                     const PdfDocument& doc, const Object& fallback_resources,
                     const Matrix& transform);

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
    uint32_t pattern_depth = 0;
    uint32_t soft_mask_renders = 0;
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
    // Images decoded in this render, by reference.
    ImageCache image_cache;
    // Path paints keep their snapshots and coverage masks to the area the path can reach; set,
    // they cover the whole page as text does (the pixels are the same; tests compare the two).
    bool whole_page_compositing = false;

private:
    Result<bool> paint_pattern(Pixmap& target, const PatternArea& area, const Matrix& base,
                               const content::GraphicsState& state, const PdfDocument& doc,
                               const Object& resources);

    RenderOptions options_;
    FontDb font_db_;
    std::map<std::string, SharedFont, std::less<>> fonts_;
    std::map<std::string, Object, std::less<>> color_spaces_;
    HiddenGroups hidden_ocgs_;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> soft_masks_;
    std::set<std::string, std::less<>> soft_masks_in_progress_;
    size_t soft_mask_bytes_ = 0;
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
