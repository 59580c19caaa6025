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
#include "rendering/clip_stack.hpp"
#include "rendering/ext_gstate.hpp"
#include "rendering/fallback_fonts.hpp"
#include "rendering/image_draw.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"
#include "rendering/render_options.hpp"
#include "rendering/resolution/color.hpp"
#include "rendering/shading.hpp"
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

// Forms: how deep forms may nest (Do inside a form's content, appearance streams and soft-mask
// groups included), how many operators all forms of one render may run, and how many pixels
// of bounding-box clip masks one render may build, per pixel of the page.
inline constexpr uint32_t kMaxFormNesting = 32;
inline constexpr uint64_t kMaxFormOperators = 4'000'000;
inline constexpr uint64_t kMaxFormContentBytes = uint64_t(1) << 30;
inline constexpr double kFormClipBudget = 64;
// Transparency groups: the pixels all group buffers of one render may composite, per pixel of
// the page (nested groups each count their own buffer).
inline constexpr double kGroupPixelBudget = 64;

using HiddenGroups = std::shared_ptr<const extractors::HiddenNames>;

struct KnockoutLayer;
struct PatternArea;

// How a run starts when it does not start afresh: a form drawn by Do takes the caller's
// graphics state (its CTM aside) and clip; a knockout group's run hands every painting to its
// layer.
struct RunStart {
    const content::GraphicsState* state = nullptr;
    const content::CoverageMask* clip = nullptr; // the target's size; outlives the run
    KnockoutLayer* knockout = nullptr;
};

// What a form drawn by Do inherits from the caller.
struct FormCaller {
    const content::GraphicsState* state = nullptr;
    const content::CoverageMask* clip = nullptr; // the target's size
};

// The renderer's font and colour-space tables, saved around content with resources of its own.
// `generation` names the content the tables had when they were taken (0: not taken from the
// renderer).
struct ResourceTables {
    std::map<std::string, SharedFont, std::less<>> fonts;
    std::map<std::string, Object, std::less<>> color_spaces;
    uint64_t generation = 0;
};

struct Type3Setup;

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
                             const PdfDocument& doc, const Object& resources, RunStart start = {});

    // Runs a form XObject's content (or an appearance stream, or a soft mask's group) onto
    // `target`: its /Matrix, its resources (else `fallback_resources`), its /BBox as a clip, and
    // for a transparency group a group buffer with the isolated and knockout rules. `caller`
    // is set for forms drawn by Do: the caller's state and clip carry into the form, and a
    // group is put onto the target with the caller's opacity and blend mode.
    Status render_form_xobject(Pixmap& target, const Dictionary& form,
                               std::span<const uint8_t> content, const Matrix& transform,
                               const PdfDocument& doc, const Object& fallback_resources,
                               FormCaller caller = {});

    // Draws the page's annotation appearances on top of its content (generated ones for form
    // widgets when the document says its appearances are stale).
    Status render_annotations(Pixmap& target, const Matrix& base, const PdfDocument& doc,
                              uint64_t page_index);

    ResourceTables resource_tables() const { return {fonts_, color_spaces_, tables_generation_}; }
    // The number naming the content of the font and colour-space tables in force.
    uint64_t tables_generation() const { return tables_generation_; }
    void set_resource_tables(ResourceTables tables) {
        fonts_ = std::move(tables.fonts);
        color_spaces_ = std::move(tables.color_spaces);
        tables_generation_ = tables.generation != 0 ? tables.generation : ++next_generation_;
    }

    // Draws a string in the Type 3 font of the state by running its glyph procedures and
    // returns the string's advance; problems draw less, never fail.
    float render_type3_glyph(Pixmap& target, std::span<const uint8_t> string, const Matrix& base,
                             const content::GraphicsState& state, const PdfDocument& doc,
                             const Object& resources);

    // Paints the shading named in the resources' /Shading over everything the clip lets
    // through (all of it within `area`, when given). Fails only when the /Shading entry or the
    // named shading cannot be loaded.
    Status paint_shading(Pixmap& target, std::string_view name, const Matrix& ctm,
                         const content::GraphicsState& state, const Object& resources,
                         const PdfDocument& doc, const CoverageMask* clip,
                         const PixelRect* area = nullptr);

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

    // Blends what the last painting changed in `target` within `area` back toward `snapshot`
    // (the target's pixels of `area` before the painting) by the mask's values, and the side
    // output's ink planes toward `ink_snapshot` (each plane's pixels of `area`). `base` is the
    // run's base transformation. Fails only when the mask group's content cannot be decoded.
    Status apply_soft_mask(Pixmap& target, const Pixmap& snapshot,
                           const std::vector<uint8_t>* ink_snapshot, const SoftMaskParams* mask,
                           const PdfDocument& doc, const Object& fallback_resources,
                           const Matrix& base, const PixelRect& area);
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
    uint32_t form_depth = 0;
    // Forms being drawn by Do, innermost last: a form found here again draws itself.
    std::vector<ObjectRef> form_stack;
    uint64_t form_operators = 0;
    uint64_t form_content_bytes = 0;
    uint64_t form_clip_pixels = 0;
    bool form_budget_warned = false;
    // Pixels of the page being rendered, and the pixels its transparency groups composited.
    uint64_t page_pixels = 0;
    uint64_t group_pixels = 0;
    bool group_budget_warned = false;
    uint32_t soft_mask_renders = 0;
    // Function work of the shadings drawn in this render (evaluations times their cost).
    uint64_t shading_function_work = 0;
    // Operators run by Type 3 glyph procedures in this render, against kMaxType3Operators.
    uint64_t type3_work = 0;
    bool type3_budget_warned = false;
    // Resource dictionaries loaded into the tables in this render, and the pixels soft masks
    // were applied over: what a page of many strings or masked paintings costs beyond its
    // drawing.
    uint64_t resource_loads = 0;
    uint64_t soft_mask_pixels = 0;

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
    // Colour ramps of the axial and radial shadings drawn in this render.
    ShadingRampCache shading_ramps;
    // The clip masks the runs of this render hold.
    ClipMaskAccount clip_masks;
    // Path paints keep their snapshots and coverage masks to the area the path can reach; set,
    // they cover the whole page as text does (the pixels are the same; tests compare the two).
    bool whole_page_compositing = false;

private:
    // What a Type 3 font's strings need, found once per font and render: nothing when the font
    // cannot be drawn.
    std::shared_ptr<Type3Setup> type3_setup(const SharedFont& font, const std::string& name,
                                            const PdfDocument& doc, const Object& resources);
    Result<bool> paint_pattern(Pixmap& target, const PatternArea& area, const Matrix& base,
                               const content::GraphicsState& state, const PdfDocument& doc,
                               const Object& resources);

    RenderOptions options_;
    FontDb font_db_;
    std::map<std::string, SharedFont, std::less<>> fonts_;
    std::map<std::string, Object, std::less<>> color_spaces_;
    // Names the content of the two tables: every change takes a new number, and putting back
    // tables taken earlier puts back their number.
    uint64_t tables_generation_ = 0;
    uint64_t next_generation_ = 0;
    std::map<const SharedFont::element_type*, std::shared_ptr<Type3Setup>> type3_setups_;
    HiddenGroups hidden_ocgs_;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>> soft_masks_;
    std::set<std::string, std::less<>> soft_masks_in_progress_;
    size_t soft_mask_bytes_ = 0;
};

// True when the catalog's /AcroForm says its widgets' appearances are stale.
bool catalog_need_appearances(const PdfDocument& doc);
// True when an annotation's /OC value hides it for this hidden set.
bool annotation_hidden_by_oc(const Object& oc, const PdfDocument& doc,
                             const extractors::HiddenNames& hidden);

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
