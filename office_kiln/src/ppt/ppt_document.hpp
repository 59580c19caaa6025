// A PowerPoint binary presentation as this reader sees it: per slide the text blocks of its
// text atoms with their text types, and the pictures of the "Pictures" stream.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cfb/compound_file.hpp"
#include "cfb/officeart.hpp"
#include "cfb/text.hpp"
#include "lib/errors.hpp"
#include "ppt/drawing.hpp"

namespace office_kiln::ppt {

// The text type of the TextHeaderAtom before a text. Values the reader does not know (and the
// type before any TextHeaderAtom) are Unknown.
enum class PptTextType : uint8_t {
    Title = 0,
    Body = 1,
    Notes = 2,
    Unknown = 3,
    Other = 4,
    CenterBody = 5,
    CenterTitle = 6,
    HalfBody = 7,
};

// How one line of a text prints, from the paragraph style atom after its text: the indent
// level of its paragraph and whether that paragraph says it shows a bullet (absent when it
// leaves that to its master).
struct PptLineStyle {
    uint8_t level = 0;
    std::optional<bool> bullet;
    bool operator==(const PptLineStyle&) const = default;
};

struct PptColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PptColor&) const = default;
};

// A piece of a placed text's line in one look: its own formatting, else its master's text
// styles for its text type and level.
struct PptRunLook {
    std::string text; // UTF-8
    double points = 18;
    bool bold = false, italic = false, underline = false;
    PptColor color;
    std::string font; // the face's name; empty where the file names none
    bool operator==(const PptRunLook&) const = default;
};

// How one line of a placed text prints: its pieces, its paragraph's alignment and bullet.
struct PptLineLook {
    std::vector<PptRunLook> runs;
    uint8_t alignment = 0; // 0 left, 1 centre, 2 right, 3 justified
    // The bullet the line shows, in Unicode, and its colour.
    std::optional<char32_t> bullet;
    PptColor bullet_color;
    // The line goes on its paragraph after a line break: it shows no bullet of its own.
    bool continues = false;
    bool operator==(const PptLineLook&) const = default;
};

struct PptTextBlock {
    std::string text; // UTF-8
    PptTextType text_type = PptTextType::Unknown;
    // One per line of `text` (split at its line feeds) when a paragraph style atom follows the
    // text; empty otherwise.
    std::vector<PptLineStyle> lines = {};
    // Where the shape holding the text stands on the slide (master units), and one look per
    // line of `text`; both only for text whose shape was found in the slide's drawing.
    std::optional<PptRect> anchor = {};
    std::vector<PptLineLook> looks = {};
    // The text turns with its shape, clockwise about the anchor's centre, in 60000ths of a
    // degree within one turn.
    int32_t rotation = 0;
    // Its tabs, in master units from the text's left: the distance between default stops
    // (an inch unless its ruler says) and the stops its ruler sets.
    uint16_t tab_distance = 576;
    std::vector<int16_t> tab_stops = {};
    // The text of a master's shape that no placeholder is (a footer, a caption): printed on the
    // slide, but no text of the slide's own.
    bool from_master = false;
    bool operator==(const PptTextBlock&) const = default;
};

using PptSlide = std::vector<PptTextBlock>;

enum class PptShapeKind : uint8_t {
    Rect,
    RoundRect,
    Ellipse,
    Line,
    Diamond,
    Triangle,
    RightTriangle, // its right angle at the bottom left
    RightArrow,
    LeftArrow,
    UpArrow,
    DownArrow,
    LeftRightArrow,
    UpDownArrow,
    Picture,
    Freeform, // its outline in `PptShape::paths`
};

// A shape drawn under the slide's text, in master units, its colours resolved.
struct PptShape {
    PptShapeKind kind = PptShapeKind::Rect;
    PptRect box;
    std::optional<PptColor> fill, line;
    uint32_t line_width_emu = 9525;
    bool flip_h = false, flip_v = false;
    std::optional<uint32_t> picture;             // an index into PptDocument::images
    bool start_arrow = false, end_arrow = false; // a line's heads
    uint8_t dashing = 0; // 0 solid; 1 to 10 the dash styles, dots and dashes of several lengths
    // Clockwise about the box's centre, in 60000ths of a degree within one turn.
    int32_t rotation = 0;
    std::vector<PptPath> paths; // a freeform's outline
    bool operator==(const PptShape&) const = default;
};

// What a slide shows beside its text: its background and the shapes of its master (unless
// the slide hides them) and its own, in drawing order.
struct PptSlideLook {
    std::optional<PptColor> background;
    std::optional<uint32_t> background_picture; // an index into PptDocument::images
    std::vector<PptShape> shapes;
    bool operator==(const PptSlideLook&) const = default;
};

struct PptDocument {
    // Every slide the slide list names, those without text (pictures and shapes only) too.
    std::vector<PptSlide> slides;
    std::vector<cfb::BlipPicture> images;
    // One per slide when the slides were found through the slide list, else empty.
    std::vector<PptSlideLook> looks;
    // The slide's size in master units (576 to the inch).
    int32_t slide_width = 5760, slide_height = 4320;

    // Reads the presentation out of its compound file: the slides of "PowerPoint Document"
    // (or "PP97_DUALSTORAGE") and the pictures of "Pictures". A file without those streams is
    // an empty presentation; the one failure is an encrypted presentation, whose records are
    // ciphertext.
    static std::expected<PptDocument, PptError> read(cfb::CompoundFile& file);

    // The slides of a "PowerPoint Document" stream: text atoms grouped by the slide list's
    // SlidePersistAtoms, or, when that gives no slide, every text of the stream as one slide.
    static std::vector<PptSlide> parse(std::span<const uint8_t> stream);
    // The presentation of a "PowerPoint Document" stream beside the pictures of its
    // "Pictures" stream; `dress`: also where each slide's text stands, how its lines look and
    // what the slide draws beside them.
    static PptDocument from_stream(std::span<const uint8_t> stream,
                                   std::vector<cfb::BlipPicture> images, bool dress);

    // The line styles of a text atom's data (`wide`: UTF-16, else one byte a character) from
    // the paragraph runs of the style atom that follows it. A run covers whole paragraphs;
    // runs that end early leave the rest at level 0, a damaged run ends the reading there.
    static std::vector<PptLineStyle> line_styles(std::span<const uint8_t> text, bool wide,
                                                 std::span<const uint8_t> style);

    // Slides separated by an empty line, one line per block; notes, and slides without text,
    // are left out.
    std::string plain_text() const;
    // A "## Slide n" heading per slide with text; title and centre-body blocks as "###"
    // headings.
    std::string to_markdown() const;
};

// Text atoms hold UTF-16LE text; an odd last byte is ignored, an unpaired surrogate becomes
// U+FFFD.
using cfb::decode_utf16le_lossy;

// A text atom's text in UTF-8 (`wide`: UTF-16LE, else one byte a character), its paragraph ends
// and line breaks as line feeds, as in the text of every other format.
std::string atom_text(std::span<const uint8_t> data, bool wide);

// The text type a TextHeaderAtom's value names; a value the reader does not know is Unknown.
PptTextType text_type_of(uint32_t value);

} // namespace office_kiln::ppt
