// DrawingML text bodies of a slide (the p:txBody of a shape, the a:txBody of a table cell):
// paragraphs of runs, line breaks and fields, with the few formatting facts the rest of the
// system uses. Only what the body itself says is read, its own list style included; nothing is
// inherited from layouts, masters or the theme here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/relationships.hpp"
#include "core/theme.hpp"
#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "pptx/xml_read.hpp"

namespace office_kiln::pptx {

using core::Rgb;

// Paragraph alignment; the writer uses the same values.
enum class SlideAlignment : uint8_t { Left, Center, Right, Justify, Distributed };

// A click hyperlink of a run: an outside address (External) or a place inside the
// presentation (Internal: a relationship target as written, or an action such as
// "ppaction://hlinkshowjump?jump=nextslide").
struct PptxHyperlink {
    enum class Kind : uint8_t { External, Internal };
    Kind kind = Kind::Internal;
    std::string target;
    std::optional<std::string> tooltip;
    bool operator==(const PptxHyperlink&) const = default;
};

struct PptxRun {
    struct Text {
        std::string text; // white space exactly as written
        std::optional<bool> bold;
        std::optional<bool> italic;
        bool strike = false;
        std::optional<uint32_t> size; // hundredths of a point
        // The typefaces a:latin and a:ea name, as written until the slide's fonts are resolved
        // ("+mn-lt", "+mj-ea"... name the theme's faces).
        std::optional<std::string> latin_font;
        std::optional<std::string> east_asia_font;
        std::optional<Rgb> color;
        std::optional<core::SchemeColor> color_scheme; // until the slide's colours are resolved
        std::optional<PptxHyperlink> hyperlink;
        bool operator==(const Text&) const = default;
    };
    struct LineBreak {
        bool operator==(const LineBreak&) const = default;
    };
    struct Field {
        std::string text; // the cached text
        std::optional<std::string> field_type;
        bool operator==(const Field&) const = default;
    };

    std::variant<Text, LineBreak, Field> value;
    bool operator==(const PptxRun&) const = default;
};

struct PptxParagraph {
    std::vector<PptxRun> runs;
    uint32_t level = 0;
    std::optional<SlideAlignment> alignment;
    bool rtl = false;                     // the paragraph runs right to left (a:pPr rtl)
    std::optional<uint32_t> space_before; // hundredths of a point
    // EMU: the text's margin from the box's start side (a:pPr marL) and where the first line
    // (or a hanging bullet) stands from that margin (indent, below zero to hang).
    std::optional<int32_t> margin_start, first_indent;
    // The character that marks the paragraph (a:buChar, as a reader shows it: a symbol face's
    // character given as the Unicode one it stands for), or an empty string for no mark
    // (a:buNone); unsaid until a list style gives it.
    std::optional<std::string> bullet;
    bool operator==(const PptxParagraph&) const = default;
};

using TextBody = std::vector<PptxParagraph>;

// What a list style gives one paragraph level: the margin and first-line indent (EMU) as a
// paragraph reads them, the alignment, the bullet, and what its runs take where they say nothing
// (a:defRPr: size, weight, slant, solid colour, Latin and East Asian faces, as written until the
// slide's colours and fonts are resolved); and the same for the nine levels.
struct LevelStyle {
    std::optional<int32_t> margin_start, first_indent;
    std::optional<SlideAlignment> alignment;
    std::optional<std::string> bullet; // as a paragraph's
    std::optional<uint32_t> size;      // hundredths of a point
    std::optional<bool> bold, italic;
    FillColor color;
    std::optional<std::string> latin_face, east_asia_face;
    bool operator==(const LevelStyle&) const = default;
};
using LevelStyles = std::array<LevelStyle, 9>;

// Reads the list style (a:lstStyle, or a master's a:titleStyle, a:bodyStyle, a:otherStyle) whose
// start tag was just read, up to and including its end tag, into `into`: what its levels give
// their paragraphs, their a:defRPr read as a run's properties are.
CoreResult<void> read_list_style(core::xml::Reader& reader, LevelStyles& into);

// Fills what a paragraph and its runs leave unsaid from `level`.
void take_level_style(PptxParagraph& p, const LevelStyle& level);

// Reads the text body whose start tag was just read, up to and including the event that ends
// it. `rels` are the slide's relationships, used only to resolve run hyperlinks. When asked,
// `text_rot` gets the clockwise turn (60000ths of a degree) its a:bodyPr vert gives the lines:
// a quarter turn for "vert", "eaVert" and "mongolianVert", three for "vert270", else none; and
// `list_style` what its own list style (a:lstStyle) gives its levels, a property that cannot be
// read giving none. The paragraphs take their levels' list style where they say nothing, before
// anything a layout or master gives.
CoreResult<TextBody> parse_text_body(core::xml::Reader& reader, const core::Relationships& rels,
                                     int32_t* text_rot = nullptr,
                                     LevelStyles* list_style = nullptr);

// The plain text of a body: each paragraph's runs concatenated (a line break gives "\n", a
// field its cached text), paragraphs joined with "\n", nothing trimmed.
std::string text_body_plain_text(const TextBody& body);

// Attribute readers of a start tag; each fails only when the attribute cannot be read.
CoreResult<std::optional<SlideAlignment>> read_paragraph_alignment(const core::xml::StartTag& tag);
CoreResult<std::optional<uint32_t>> read_font_size(const core::xml::StartTag& tag);
// marL and indent of a paragraph's (or a level's) properties, in EMU; a value that is not a
// whole number is left unsaid, one beyond the widest slide held at its bound.
CoreResult<void> read_paragraph_indents(const core::xml::StartTag& tag,
                                        std::optional<int32_t>& margin_start,
                                        std::optional<int32_t>& first_indent);
// The level (0 to 8) a list style's level properties element names by its local name
// ("lvl1pPr" to "lvl9pPr"); none for any other name.
std::optional<size_t> list_style_level(std::string_view local);
CoreResult<std::optional<PptxHyperlink>> read_hlink_click(const core::xml::StartTag& tag,
                                                          const core::Relationships& rels);

} // namespace office_kiln::pptx
