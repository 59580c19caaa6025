// The shapes of a slide as the reader keeps them: identity, placeholder role, offset and
// extent, a shape's solid fill and outline, and content (text, picture bytes, child shapes,
// table), and its turn and mirroring. Geometry, effects and the child coordinate space of groups
// are not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/chart.hpp"
#include "core/theme.hpp"
#include "pptx/text_body.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::pptx {

// Image bytes, read once per package and shared by every picture that shows them.
using ImageBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Offset and extent in EMU, exactly as written (group children in their group's space).
struct ShapeTransform {
    int64_t x = 0;
    int64_t y = 0;
    int64_t cx = 0;
    int64_t cy = 0;
    // The clockwise turn about the box's centre, in 60000ths of a degree within one full turn,
    // and the mirroring that goes before it.
    int32_t rot = 0;
    bool flip_h = false, flip_v = false;
    bool operator==(const ShapeTransform&) const = default;
};

// What a shape paints: a solid fill and an outline colour and width, from its own properties or
// else its style's references. A colour named from the theme is kept in the *_scheme fields
// until the slide's colours are resolved, which fills `fill` and `line`. `no_fill` and
// `no_line` record an explicit a:noFill, which hides the style's.
struct ShapePaint {
    std::optional<core::Rgb> fill;
    std::optional<core::Rgb> line;
    std::optional<int64_t> line_width; // EMU
    std::optional<core::SchemeColor> fill_scheme;
    std::optional<core::SchemeColor> line_scheme;
    bool no_fill = false;
    bool no_line = false;
    bool operator==(const ShapePaint&) const = default;
};

struct Placeholder {
    std::optional<std::string> ph_type; // "title", "ctrTitle", "body", ... as written
    std::optional<uint32_t> idx;
    bool operator==(const Placeholder&) const = default;
};

struct SlideTableCell {
    std::optional<TextBody> text_body;
    // The cell's own solid fill (tcPr), or its table style's; a theme colour waits in
    // `fill_scheme` until the slide's colours are resolved.
    std::optional<core::Rgb> fill;
    std::optional<core::SchemeColor> fill_scheme;
    uint32_t grid_span = 1;
    uint32_t row_span = 1;
    bool h_merge = false;
    bool v_merge = false;
    bool operator==(const SlideTableCell&) const = default;
};

// Rows of cells in document order; rows may differ in length and spans are not checked.
struct SlideTable {
    std::vector<std::vector<SlideTableCell>> rows;
    std::optional<std::string> style_id; // a:tableStyleId, as written
    bool first_row = false;              // the first row is a header (tblPr firstRow)
    bool band_rows = false;              // rows are banded (tblPr bandRow)
    bool operator==(const SlideTable&) const = default;
};

struct SlideShape;

// The kinds of shape, named SlideShape::Shape, SlideShape::Picture and so on. They are
// declared outside SlideShape so that they are complete types (with their default member
// initialisers usable) before SlideShape's variant is formed.
namespace shape_kind {

struct Shape {
    uint32_t id = 0;
    std::string name;
    std::optional<std::string> descr;
    std::optional<Placeholder> placeholder;
    std::optional<ShapeTransform> xfrm;
    ShapePaint paint;
    std::optional<TextBody> text_body;
    // How far the text's lines turn clockwise inside the shape (a:bodyPr vert), in 60000ths of
    // a degree: a quarter turn one way or the other sets them along the shape's height.
    int32_t text_rot = 0;
    // What a placeholder's own list style gives its levels (its paragraphs have taken it), one
    // per level, for a layout's placeholders to hand on to the slides' placeholders they stand
    // for; empty where it says nothing, and for any other shape.
    std::vector<LevelStyle> list_style = {};
    bool operator==(const Shape&) const = default;
};

struct Picture {
    uint32_t id = 0;
    std::string name;
    std::optional<std::string> descr;
    std::optional<ShapeTransform> xfrm;
    std::optional<std::string> embed_id;
    ImageBytes image_data;                 // null when there are no bytes
    std::optional<std::string> image_ext;  // present exactly when image_data is
    bool operator==(const Picture&) const; // compares image bytes, not buffers
};

struct Group {
    uint32_t id = 0;
    std::string name;
    std::optional<ShapeTransform> xfrm;
    // The frame (a:chOff, a:chExt) the children's transforms are given in, which the group's
    // own transform maps onto the slide.
    std::optional<ShapeTransform> child_frame;
    std::vector<SlideShape> children;
    bool operator==(const Group&) const;
};

struct GraphicFrame {
    uint32_t id = 0;
    std::string name;
    std::optional<ShapeTransform> xfrm;
    std::optional<SlideTable> table;
    // A chart frame's relationship id, and its chart once the package reader has read it.
    std::optional<std::string> chart_id;
    std::shared_ptr<const core::Chart> chart;
    bool operator==(const GraphicFrame&) const = default;
};

struct Connector {
    uint32_t id = 0;
    std::string name;
    std::optional<ShapeTransform> xfrm;
    bool operator==(const Connector&) const = default;
};

} // namespace shape_kind

struct SlideShape {
    using Shape = shape_kind::Shape;
    using Picture = shape_kind::Picture;
    using Group = shape_kind::Group;
    using GraphicFrame = shape_kind::GraphicFrame;
    using Connector = shape_kind::Connector;

    std::variant<Shape, Picture, Group, GraphicFrame, Connector> value;
    bool operator==(const SlideShape&) const = default;
};

inline bool shape_kind::Picture::operator==(const Picture& o) const {
    const bool same_bytes =
        image_data == o.image_data || (image_data && o.image_data && *image_data == *o.image_data);
    return id == o.id && name == o.name && descr == o.descr && xfrm == o.xfrm &&
           embed_id == o.embed_id && same_bytes && image_ext == o.image_ext;
}

inline bool shape_kind::Group::operator==(const Group& o) const {
    return id == o.id && name == o.name && xfrm == o.xfrm && child_frame == o.child_frame &&
           children == o.children;
}

// One image of a slide: its bytes and its lower-case format extension ("png", "jpeg", ...).
struct SlideImage {
    ImageBytes data;
    std::string ext;
};

// A slide's images by relationship id; only looked up by key.
using SlideImageMap =
    std::unordered_map<std::string, SlideImage, pdf_kiln::util::SeededHash, std::equal_to<>>;

} // namespace office_kiln::pptx
