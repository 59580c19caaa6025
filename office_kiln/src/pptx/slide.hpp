// One slide part: its name, its solid background colour, its shape tree and, from the related
// notes slide, the speaker notes. What a slide leaves unsaid (where a placeholder stands, its
// text's size, the background) comes from its layout and master through `inherit_layout`.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "lib/errors.hpp"
#include "pptx/shapes.hpp"
#include "pptx/xml_read.hpp"

namespace office_kiln::pptx {

struct Slide {
    std::string name;               // p:cSld name, references decoded
    std::vector<SlideShape> shapes; // top-level shapes in document order
    std::optional<std::string> notes;
    std::optional<Rgb> background; // a solid fill of p:bg (or its reference's colour)
    std::optional<core::SchemeColor> background_scheme; // until the colours are resolved
    bool operator==(const Slide&) const = default;
};

// What a slide takes from its layout and master where it says nothing itself: the placeholders
// of both (where they stand), the background (the layout's, else the master's) and the master's
// default text sizes by paragraph level, in hundredths of a point, for titles, body
// placeholders and other placeholders.
struct SlideInheritance {
    std::vector<SlideShape> layout_placeholders;
    std::vector<SlideShape> master_placeholders;
    std::optional<Rgb> background;
    std::optional<core::SchemeColor> background_scheme;
    core::ColorMap color_map; // the master's
    using LevelSizes = std::array<std::optional<uint32_t>, 9>;
    // The master's text styles (p:txStyles) by level, for titles, body placeholders and other
    // placeholders.
    LevelStyles title_style, body_style, other_style;
    // The layout's placeholders' own list styles, which stand before the master's for the
    // slide's placeholder of that index (else kind).
    struct PlaceholderStyle {
        Placeholder placeholder;
        LevelStyles levels;
    };
    std::vector<PlaceholderStyle> layout_styles;
};

// The master's text styles (p:txStyles) into `into`; a part, or a style, that cannot be read
// gives none.
void read_master_text_styles(std::string_view master_xml, SlideInheritance& into);

// A placeholder without a transform takes its layout's, else its master's (matched by index,
// else by kind). What a placeholder's paragraphs and runs leave unsaid after their own list style
// comes from their layout placeholder's list style for their level, then the master's: its sizes,
// colours and faces for their kind and level, a title's alignment, margins and first-line
// indents. A slide without a background of its own takes the inherited one.
void inherit_layout(Slide& slide, const SlideInheritance& from);

// What the master part `master_xml` gives every slide of its layouts (its placeholders,
// background and text styles; nothing from a part that cannot be read), and what the slides on
// the layout part `layout_xml` take: the master's, with the layout's placeholders and background.
SlideInheritance master_inheritance(std::string_view master_xml);
std::shared_ptr<const SlideInheritance> layout_inheritance(std::string_view layout_xml,
                                                           const SlideInheritance& master);

// Fills every colour of the slide that names the theme (shape fills and outlines, run colours,
// the background) from `scheme` through the master's `map`; colours already given stay.
void resolve_slide_colors(Slide& slide, const core::ThemeColorScheme& scheme,
                          const core::ColorMap& map);

// Sets every text run's typefaces from the theme's `fonts`: a name such as "+mn-lt" or "+mj-ea"
// becomes the face the theme gives that slot, and a run that names no Latin face takes the
// theme's heading face in a title and its body face elsewhere.
void resolve_slide_fonts(Slide& slide, const core::ThemeFontScheme& fonts);

// Runs outside the placeholders that name no size take `sizes` for their paragraph's level,
// else 18 points, as text boxes and shapes are set when the presentation says nothing.
void apply_default_text_sizes(Slide& slide, const SlideInheritance::LevelSizes& sizes);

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
