// A short PDF as a DOCX whose pages look like the PDF's: every line of text a framed paragraph
// anchored where it stood, pictures, drawn regions and music staves as anchored pictures, rules
// and boxes as anchored shapes. No flowing document is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "converters/form_xobject_finder.hpp"
#include "converters/ir_paragraph.hpp"
#include "converters/office_font_family.hpp"
#include "converters/page_frame.hpp"
#include "core/drawn_outline.hpp"
#include "document/document.hpp"
#include "error.hpp"
#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

using Rgb3 = std::array<uint8_t, 3>;

struct DocxPlacedImage {
    std::string rel_id;
    PageRect rect; // displayed frame, points
};

struct DocxShape {
    struct Line {
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        float stroke_width = 0;
        Rgb3 stroke{};
        std::vector<float> dash{}; // see `usable_dash`
    };
    struct Rect {
        std::optional<Rgb3> stroke;
        std::optional<Rgb3> fill;
        PageRect rect;
        float stroke_width = 0;
        std::vector<float> dash{};
    };
    // Any other outline with its real geometry: curves, polygons, several rectangles in one
    // path. `box` holds every point of the segments (control points included).
    struct Path {
        std::vector<extractors::PathSegment> segments; // displayed frame, points
        std::optional<Rgb3> stroke;
        std::optional<Rgb3> fill;
        PageRect box;
        float stroke_width = 0;
        uint8_t line_cap = 0;
        uint8_t line_join = 0;
        std::vector<float> dash{};
    };
    std::variant<Line, Rect, Path> shape;
};

// The shape as DrawingML draws it: its outline in its own frame (EMU, y downwards, extent at
// least one point each way) and the frame's top-left corner on a page of height `page_height`.
struct PlacedOutline {
    office_kiln::core::DrawnOutline outline;
    int64_t x = 0, y = 0;
};
PlacedOutline shape_outline(const DocxShape& shape, float page_height);

// One page, analysed before any of the body is written.
struct DocxLayoutPage {
    std::vector<extractors::TextSpan> spans; // after the text clean-up, in extraction order
    std::vector<uint8_t> heading_levels;     // beside each span: 0 none, else 1 to 6
    std::vector<DocxPlacedImage> images;
    std::vector<DocxShape> shapes;
    PageFontNames font_names;
    float width = 0; // of the displayed page
    float height = 0;
};

Result<Bytes> convert_to_positional_docx(const PdfDocument& doc);

// ---- Steps, exposed for tests ----------------------------------------------------------------

// Joins a span ending in letter + "-" to the next span on another line that starts with a
// lower-case letter; the joined span covers both boxes.
void join_hyphenated_words(std::vector<extractors::TextSpan>& spans);
// Heading levels (0 none) by each span's size over the page's most common size.
std::vector<uint8_t> heading_levels(std::span<const extractors::TextSpan> spans);

// A stroke's dash lengths as office lines draw them: on and off lengths in turn (an even count,
// an odd list said twice), in the units of the line width. Empty, for a solid line, when the
// list is empty or longer than 32, or holds a negative or non-finite length, or adds up to 0.
std::vector<float> usable_dash(std::span<const float> array);
// Round and square caps stretch every dash by the line width `width` into the gap after it;
// office readers cap each dash within its length, so the lengths grow and the gaps shrink by it
// here (a gap not below 0). Dashes that leave no gap at all make a solid line.
void add_caps_to_dash(std::vector<float>& dash, float width);
// The dashes relative to the line width `width`, as DrawingML states them.
std::vector<office_kiln::core::LineDash> office_line_dash(std::span<const float> dash, float width);

// Lines, rectangles and outlines from the page's paths (displayed frame).
std::vector<DocxShape> shapes_from_paths(std::span<const extractors::VectorPath> paths);
// Drops rectangles and outlines whose box is larger than the limits, and rectangles filled black
// over a quarter or white over half of the page area (backgrounds); lines stay.
void drop_page_covering_shapes(std::vector<DocxShape>& shapes, float width_limit,
                               float height_limit, float page_area);
void drop_shapes_in_regions(std::vector<DocxShape>& shapes, std::span<const RegionRect> regions);
// Joins each run of neighbouring shapes of one style (stroke, fill, width, caps and joins) into
// one outline, in drawing order; filled shapes join only where their boxes do not overlap, so
// no overlap becomes a hole. Readers lay out every drawing of a page anchored on its own, and a
// page of thousands keeps them busy for minutes.
void join_similar_shapes(std::vector<DocxShape>& shapes);
// Pages with more shapes than this have them joined.
inline constexpr size_t kCrowdedPageShapes = 500;
// The page's shapes with both filters applied, joined on crowded pages; shapes under the page's
// music regions are left to the music pictures.
std::vector<DocxShape> page_shapes(const PdfDocument& doc, uint64_t page, const PageFrame& frame,
                                   std::span<const RegionRect> music);
// Pages with more shapes than this, after joining, show their figures as one picture: readers
// still take minutes over a page of thousands of outlines.
inline constexpr size_t kPictureFigureShapes = 600;
// A page's figures: its shapes, or on a page with more than `kPictureFigureShapes` of them one
// picture of the page rendered without its text, cut to the box that holds every shape and
// see-through where nothing is drawn, so that what lies under it shows. When the page
// cannot be rendered the shapes stay.
struct PageFigures {
    std::vector<DocxShape> shapes;
    std::optional<RasterRegion> picture;
};
PageFigures page_figures(const PdfDocument& doc, uint64_t page, const PageFrame& frame,
                         std::span<const RegionRect> music);

// Mathematical letters and digits folded to plain ones, the five XML escapes, the C0 controls
// XML cannot hold dropped and invalid UTF-8 replaced, so any PDF text gives a well-formed part.
std::string escape_xml_text(std::string_view text);
// The font a run names: the page map's key, else the base name without a subset tag, with bare
// resource names (F and digits) as Times New Roman or Courier New, and standard PDF fonts by
// their office families. Not escaped.
std::string docx_run_font_name(const extractors::TextSpan& span, const PageFontNames& names);

// With `scripts`, runs of East Asian and right-to-left text state their faces and languages.
std::string write_positional_docx_body(std::span<const DocxLayoutPage> pages, float page_width,
                                       float page_height,
                                       const PositionalScripts* scripts = nullptr);
std::string positional_docx_styles_xml();

} // namespace pdf_kiln::converters
