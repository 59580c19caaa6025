// The shape tree of a slide (p:spTree): small recursive-descent readers over the streaming XML
// reader, one per element. Each is called just after its element's start tag and reads up to
// and including the element's end tag (or the end of the input, which ends every element).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relationships.hpp"
#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "pptx/shapes.hpp"

namespace office_kiln::pptx {

// How deeply groups may nest. Each level is a level of recursion here and in every consumer of
// the model, so a deeper tree fails the slide instead of exhausting the stack.
inline constexpr uint32_t kMaxGroupDepth = 100;

// The shapes of the tree, in document order.
CoreResult<std::vector<SlideShape>> parse_shape_tree(core::xml::Reader& reader,
                                                     const core::Relationships& rels,
                                                     const SlideImageMap& images);

CoreResult<SlideShape> parse_shape(core::xml::Reader& reader, const core::Relationships& rels);
CoreResult<SlideShape> parse_picture(core::xml::Reader& reader, const SlideImageMap& images);
CoreResult<SlideShape> parse_connector(core::xml::Reader& reader);
// `depth` is the nesting level of this group: 1 for a group directly in the tree.
CoreResult<SlideShape> parse_group_shape(core::xml::Reader& reader, const core::Relationships& rels,
                                         const SlideImageMap& images, uint32_t depth = 1);

// The identity read from a shape's non-visual properties.
struct NvProps {
    uint32_t id = 0;
    std::string name;
    std::optional<std::string> descr;
    std::optional<Placeholder> placeholder;
};

CoreResult<NvProps> parse_nv_shape_props(core::xml::Reader& reader);
CoreResult<NvProps> parse_nv_picture_props(core::xml::Reader& reader);
// For p:nvCxnSpPr, p:nvGrpSpPr and p:nvGraphicFramePr, named by `element` (local name); only the
// id and name are kept.
CoreResult<NvProps> parse_nv_props(core::xml::Reader& reader, std::string_view element);
// p:spPr and p:grpSpPr (named by `element`): the transform, and into `paint` when given, the
// solid fill and outline written there; into `child_frame` when given, a group transform's
// child offset and extent.
CoreResult<std::optional<ShapeTransform>>
parse_shape_props(core::xml::Reader& reader, std::string_view element = "spPr",
                  ShapePaint* paint = nullptr,
                  std::optional<ShapeTransform>* child_frame = nullptr);
CoreResult<std::optional<ShapeTransform>>
parse_group_shape_props(core::xml::Reader& reader,
                        std::optional<ShapeTransform>* child_frame = nullptr);
// a:xfrm or p:xfrm; the first end tag of any name ends it. A group's a:chOff and a:chExt go
// into `child_frame` when given.
CoreResult<ShapeTransform> parse_xfrm(core::xml::Reader& reader,
                                      std::optional<ShapeTransform>* child_frame = nullptr);
// p:blipFill: the relationship id of the first embedded a:blip.
CoreResult<std::optional<std::string>> parse_blip_fill(core::xml::Reader& reader);

} // namespace office_kiln::pptx
