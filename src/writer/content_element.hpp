// Positioned page content handed to the writer: text runs, images, vector paths, tables and
// structure nodes that group further elements. Positions and sizes are PDF user-space points of
// the page, origin bottom-left, y up; the writer neither flips nor scales them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "object.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

// Components on the 0..1 scale, written unchanged as rg / RG operands.
struct RgbColor {
    float r = 0, g = 0, b = 0;
    bool operator==(const RgbColor&) const = default;
};

// a b c d e f of an affine matrix, written unchanged as cm operands.
struct Matrix {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    bool operator==(const Matrix&) const = default;
};

// Page furniture kinds, each written as an /Artifact marked-content sequence.
enum class ArtifactKind : uint8_t {
    PaginationHeader,
    PaginationFooter,
    PaginationWatermark,
    PaginationPageNum,
    Pagination,
    Layout,
    Page,
    Background,
};

// The /Type and optional /Subtype an artifact kind is written with.
struct ArtifactNames {
    std::string_view type;
    std::optional<std::string_view> subtype;
};
ArtifactNames artifact_names(ArtifactKind kind);

// Colour space of image samples.
enum class ColorSpace : uint8_t { Gray, RGB, CMYK, Indexed, Lab };

// The direction of the paragraph a line belongs to, which the bidirectional ordering of its
// characters starts from: Auto takes the direction of the line's first strong letter.
enum class ParagraphDirection : uint8_t { Auto, LeftToRight, RightToLeft };

struct TextContent {
    std::string text; // UTF-8
    // The family or font name as the source named it; matched against the writer's font
    // aliases first, else mapped to one of the standard fonts.
    std::string font_name;
    float font_size = 12;
    float x = 0, y = 0; // start of the baseline
    RgbColor color;
    uint16_t font_weight = 400; // above 599 counts as bold
    std::optional<ArtifactKind> artifact;
    // The box the builder laid the run out in; not read by the writer.
    float width = 0, height = 0;
    ParagraphDirection direction = ParagraphDirection::Auto;
    // Drawn through this matrix (a line of a turned text box), in its own graphics state.
    std::optional<Matrix> transform;
};

// The colours of Indexed samples: `highest_index` + 1 entries of the base space's components,
// one byte each, in index order.
struct ImagePalette {
    ColorSpace base = ColorSpace::RGB; // Gray, RGB, CMYK, or Lab with the image's `lab`
    uint8_t highest_index = 0;
    Bytes lookup;
    bool operator==(const ImagePalette&) const = default;
};

// What a CIE L*a*b* space needs besides its samples: the diffuse white and black points
// (X, Y, Z) and the a* and b* ranges.
struct LabParameters {
    std::array<float, 3> white_point{0.9505f, 1.0f, 1.089f};
    std::array<float, 3> black_point{0, 0, 0};
    std::array<float, 4> range{-100, 100, -100, 100};
    bool operator==(const LabParameters&) const = default;
};

struct ImageContent {
    // A whole JPEG or PNG file, or samples encoded as `format` says. Shared: placing an image
    // copies the record, not the bytes.
    SharedBytes data;
    std::optional<SharedBytes> alpha; // separate alpha samples
    uint32_t width = 0, height = 0;   // pixels
    ColorSpace color_space = ColorSpace::RGB;
    uint8_t format = 0; // 0 JPEG, 1 PNG, others written without a filter
    uint8_t bits_per_component = 8;
    // Indexed samples are colours only with their palette, Lab samples (and a palette with a
    // Lab base) only with their white point: without them the image is written as RGB.
    std::optional<ImagePalette> palette;
    std::optional<LabParameters> lab;
    // Pixels per inch of the placement; not used for writing.
    std::optional<float> horizontal_resolution, vertical_resolution;
    std::array<float, 4> bbox{}; // x, y of the bottom-left corner, width, height
    std::optional<Matrix> transform;
    std::optional<std::string> alt_text; // makes the image a tagged Figure
    bool decorative = false;             // a Layout artifact, never tagged
};

// One segment of a path; each is written as the content operation of the same name.
using PathSegment = std::variant<op::MoveTo, op::LineTo, op::CurveTo, op::Rectangle, op::ClosePath>;

struct DashPattern {
    std::vector<float> lengths;
    float phase = 0;
};

struct PathContent {
    std::vector<PathSegment> segments;
    std::optional<RgbColor> stroke_color; // present: stroked
    std::optional<RgbColor> fill_color;   // present: filled, non-zero winding
    float line_width = 1;
    std::optional<DashPattern> dash;
    std::optional<Matrix> transform;
    std::optional<ArtifactKind> artifact;
};

enum class CellAlignment : uint8_t { Left, Center, Right };

struct TableContentCell {
    std::string text; // empty draws nothing
    std::optional<RgbColor> background;
    std::optional<float> font_size; // 10 when absent
    uint32_t colspan = 1;
    bool bold = false;
    CellAlignment alignment = CellAlignment::Left;
};

struct TableContentRow {
    std::vector<TableContentCell> cells;
    std::optional<float> height; // absent: the table's height over the number of rows
    std::optional<RgbColor> background;
    bool is_header = false;
};

struct TableContent {
    std::vector<TableContentRow> rows; // top row first
    std::vector<float> column_widths;  // may be empty
    float x = 0, y = 0, width = 0, height = 0;
    std::optional<RgbColor> header_background;
    std::optional<RgbColor> stripe_background; // rows of odd index
    float border_width = 0;                    // borders only when above 0
    RgbColor border_color;
    float cell_inset = 0;
    bool row_lines = false;
    bool column_lines = false;
    bool outer_border = false;
};

struct ContentElement;

// A group of elements under one structure type (P, H1, Table…): one marked-content sequence
// and one structure item.
struct StructureNode {
    std::string struct_type;
    std::vector<ContentElement> children;
    std::optional<std::string> alt_text;
    std::optional<std::string> lang;
    // x, y, width, height of what the node groups, for a reader that shows the tree (the
    // editor's page view); not read by the writer.
    std::optional<std::array<float, 4>> bbox = std::nullopt;
};

struct ContentElement {
    using Value = std::variant<TextContent, ImageContent, PathContent, StructureNode, TableContent>;
    Value value;
    // Present: only what falls inside this rectangle of the page (x, y, width, height, outside
    // the element's own transform) shows, the rest is cut off.
    std::optional<std::array<float, 4>> clip;

    ContentElement(TextContent v) : value(std::move(v)) {}
    ContentElement(ImageContent v) : value(std::move(v)) {}
    ContentElement(PathContent v) : value(std::move(v)) {}
    ContentElement(StructureNode v) : value(std::move(v)) {}
    ContentElement(TableContent v) : value(std::move(v)) {}
};

} // namespace pdf_kiln::writer
