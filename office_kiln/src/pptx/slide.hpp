// One slide part: its name, its solid background colour, its shape tree and, from the related
// notes slide, the speaker notes. Layouts, masters and the notes master are not read, so a
// shape carries only what its own slide part says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "lib/errors.hpp"
#include "pptx/shapes.hpp"

namespace office_kiln::pptx {

struct Slide {
    std::string name;               // p:cSld name, references decoded
    std::vector<SlideShape> shapes; // top-level shapes in document order
    std::optional<std::string> notes;
    std::optional<Rgb> background; // only a plain solid sRGB fill of the slide's own p:bg
    bool operator==(const Slide&) const = default;
};

// The name of the first p:cSld; empty when there is none or it cannot be read.
std::string parse_slide_name(std::string_view xml);

// The slide's background and shapes (notes absent). `rels` resolve run hyperlinks; `images`
// give pictures their bytes.
CoreResult<Slide> parse_slide_xml(std::string_view xml, std::string name,
                                  const core::Relationships& rels, const SlideImageMap& images);

// The text of the first non-empty body placeholder among the top-level shapes of a notes
// slide; nothing when there is none. A notes part damaged inside its shape tree has no notes.
std::optional<std::string> parse_notes_text(std::string_view xml);

} // namespace office_kiln::pptx
