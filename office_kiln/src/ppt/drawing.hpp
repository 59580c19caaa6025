// The drawing of a slide or master: its shapes as their OfficeArt records give them, placed on
// the slide in master units (576 to the inch), with the properties that decide how they look.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace office_kiln::ppt {

struct PptRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PptRect&) const = default;
};

// One piece of a freeform's outline: its points as fractions of the shape's box from its top
// left (curves already flattened), and whether it closes back to its first point.
struct PptPath {
    std::vector<std::pair<float, float>> points;
    bool closed = false;
    bool operator==(const PptPath&) const = default;
};

// One shape, its values as stored: colours are OfficeArt colour references (red, green, blue,
// then flags: 0x08 names an entry of the colour scheme by the red byte).
struct PptDrawnShape {
    uint32_t id = 0;
    uint16_t shape_type = 0; // 1 rectangle, 2 round rectangle, 3 ellipse, 20 line, 75 picture…
    bool flip_h = false, flip_v = false;
    bool background = false; // the slide's background shape
    std::optional<PptRect> anchor;
    // The shape on the master whose properties this one takes where it gives none.
    std::optional<uint32_t> master_shape;
    std::optional<uint32_t> fill_color, fill_back_color, fill_type, fill_blip;
    std::optional<bool> filled;
    std::optional<uint32_t> line_color, line_width; // width in EMU
    std::optional<uint32_t> start_arrow, end_arrow; // a line's heads: 0 none, else a kind
    std::optional<uint32_t> dashing;                // 0 solid, else a dash style
    std::optional<bool> lined;
    std::optional<uint32_t> picture; // a 1-based index into the presentation's picture store
    std::optional<int32_t> adjust;   // the first adjust value (a round rectangle's corners)
    // The text's distances from the shape's top and foot and its sides (EMU), where it sits up
    // and down (0 top, 1 middle, 2 bottom; 3 to 5 the same, centred across) and whether it wraps
    // (2: no).
    std::optional<uint32_t> inset_top, inset_bottom, inset_left, inset_right;
    std::optional<uint32_t> text_anchor, wrap;
    // Text: its own atom (where its data starts), or the index of its text in the slide list.
    const uint8_t* text_atom = nullptr;
    std::optional<uint32_t> outline_text;
    std::optional<uint8_t> placeholder; // the placeholder type its client data gives
    // Its own text: the text atom's data (UTF-16 when `text_wide`), the style atom after it,
    // the text type its header gives, and whether it holds fields (a slide number, a date)
    // whose characters stand in for values.
    std::span<const uint8_t> text, text_style;
    std::span<const uint8_t> text_ruler; // the text's ruler atom: its tabs
    bool text_wide = false, text_fields = false;
    uint32_t text_type = 4;
    // Clockwise about the box's centre, in degrees as 16.16 fixed point.
    std::optional<int32_t> rotation;
    // A freeform's outline: its vertices in the space `geometry` spans (0 to 21600 each way
    // unless it says), and the segments that join them as stored (each a kind and a count).
    // A 32-bit vertex coordinate whose high half is 0x8000 takes the value of the guide its
    // low half names; a guide is a formula (its operation and flags, then three parameters)
    // over literals, earlier guides, the adjust values and the space's sides.
    PptRect geometry{0, 0, 21600, 21600};
    std::vector<std::pair<int32_t, int32_t>> vertices;
    std::vector<uint16_t> segments;
    std::vector<std::array<uint16_t, 4>> guides;
    std::array<int32_t, 10> adjusts{};
};

// The box a shape turned by `rotation` (degrees, 16.16) stands in before its turn: a shape
// turned nearer a quarter turn than a half stores the box it takes turned, its sides swapped
// about its centre.
PptRect unturned_box(const PptRect& stored, int32_t rotation);

// The vertices a freeform keeps; the rest of a longer list is left out.
inline constexpr size_t kMaxFreeformVertices = 4096;
// The guides a freeform keeps.
inline constexpr size_t kMaxFreeformGuides = 1024;

// A freeform's outline as its segments draw it through its vertices (straight lines through
// them all when there are no segments, or too few vertices for them); empty for a shape that
// gives no vertices. A space with no width or no height reaches to the furthest vertex that
// way; an outline there that does not fit it as written (a vertex before its near sides,
// vertices the segments leave over) is empty too.
std::vector<PptPath> freeform_paths(const PptDrawnShape& s);

struct PptDrawing {
    std::vector<PptDrawnShape> shapes; // in drawing order; the background shape apart
    std::optional<PptDrawnShape> background;
    std::unordered_map<uint32_t, size_t> by_id; // the first shape of each id
    const PptDrawnShape* find(uint32_t id) const;
};

// The shapes of a drawing container's body (a slide's PPDrawing). Records are read within
// their containers, groups to a bounded depth; a damaged record ends its container.
PptDrawing read_drawing(std::span<const uint8_t> body);

// The offsets into the "Pictures" stream of the picture store's entries, in store order (UINT32_MAX
// for an entry kept elsewhere), from the body of the document's drawing group container.
std::vector<uint32_t> read_picture_store(std::span<const uint8_t> drawing_group);

} // namespace office_kiln::ppt
