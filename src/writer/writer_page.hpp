// One page of the writer: its size and the content operations, image placements and structure
// items it is filled with, plus the little state that keeps the operations well formed (an open
// text object, the font last set, the next marked-content id, the images placed).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/text_shaper.hpp"
#include "fonts/truetype_parser.hpp"
#include "writer/content_element.hpp"
#include "writer/content_stream.hpp"
#include "writer/symbolic_fonts.hpp"
#include "writer/writer_annotation.hpp"

namespace pdf_kiln::writer {

struct PdfWriter;

// An image placed on a page under its page-local resource name (Im1, Im2, …).
struct PageImage {
    ImageContent image;
    std::string name;
};

// One element of the structure tree as recorded while the page was filled.
struct StructItem {
    std::string struct_type;
    std::vector<StructItem> children;
    std::optional<std::string> alt_text;
    std::optional<std::string> lang;
    uint32_t mcid = 0;

    bool operator==(const StructItem&) const = default;
};

// The standard font a family name and weight are drawn with: one of the twelve Latin faces, or
// Symbol or ZapfDingbats for exactly those names.
std::string_view standard_font_for(std::string_view family, uint16_t weight);

struct WriterPage {
    float width = 0, height = 0; // points
    std::vector<ContentOp> ops;
    std::vector<PageImage> images;
    std::vector<StructItem> struct_items; // top-level items in completion order
    std::optional<std::string> current_font;
    float current_font_size = 0;
    uint32_t next_mcid = 0;
    uint32_t image_count = 0;
    bool in_text = false; // a BeginText without its EndText is in `ops`
    std::vector<WriterAnnotation> annotations;
    std::vector<WriterFormField> form_fields;
    // Scripts run when the page opens or closes; written only when a caller sets them.
    std::optional<std::string> open_js;
    std::optional<std::string> close_js;
    std::optional<char32_t> tab_order; // /Tabs: R, C or S
    // SymbolicFont bits of the symbolic standard fonts the page's text uses; the file gets
    // their font objects only when some page does.
    uint8_t symbolic_fonts = 0;

    WriterPage(float w, float h) : width(w), height(h) {}

    // Adds one element to page `page_index` of the writer: a text run whose family is a font
    // alias is drawn with that embedded font, everything else through emit_element. The index
    // must name a page (a bad index is a programming error and throws).
    static std::pair<PdfWriter&, size_t> add_element(PdfWriter& writer, size_t page_index,
                                                     const ContentElement& element);
    // Shows `text` in the registered embedded font `font` at (x, y) in `color` (black when
    // unset), right-to-left runs put in their visual order when the writer's text comes in
    // reading order; nothing when the writer holds no such font. Returns the line's width in
    // points (0 when nothing is shown).
    static float add_embedded_font_text(PdfWriter& writer, size_t page_index, std::string_view text,
                                        std::string_view font, float x, float y, float size,
                                        std::optional<RgbColor> color = std::nullopt,
                                        ParagraphDirection direction = ParagraphDirection::Auto);

    // Appends the operations of one element (standard fonts for text).
    void emit_element(const ContentElement& element);
    // SetFont unless the font and size are those last set.
    void set_font(std::string_view name, float size);
    void show_glyphs(std::string_view font, std::vector<uint16_t> glyphs, float x, float y);
    // Draws the XObject `name` onto the box (x, y, w, h) inside its own q … Q.
    void draw_image(std::string_view name, float x, float y, float w, float h);
    // Closes an open text object; fillers call it after the last element of a page.
    void end_text();

private:
    // A line holding a complex script: pieces of one bidirectional level and one font, those
    // of a complex script shaped. Returns its width in points.
    static float add_shaped_line(PdfWriter& writer, size_t page_index, std::string_view logical,
                                 const std::string& preferred, float x, float y, float size,
                                 const RgbColor& color, ParagraphDirection direction);
    // Draws `piece`, characters in the order they stand, in `run_font`, else (`unshowable`) as
    // missing glyphs of `preferred`, else in Helvetica; returns its width in points.
    float show_plain_piece(PdfWriter& writer, std::string_view piece, const std::string* run_font,
                           const std::string& preferred, bool unshowable, float x, float y,
                           float size, const RgbColor& color);
    // Draws line[start, start + length) as `glyphs`, its shaping in `font` (registered as
    // `name`); returns its width in points.
    float show_shaped_piece(fonts::TrueTypeFont& font, const std::string& name,
                            std::u32string_view line, size_t start, size_t length,
                            bool right_to_left, const std::vector<fonts::ShapedGlyph>& glyphs,
                            float x, float y, float size, const RgbColor& color);
    void begin_text();
    // What follows, up to end_clip, shows only inside `rect` (x, y, width, height): a q of its
    // own with the rectangle as its clip.
    void begin_clip(const std::array<float, 4>& rect);
    // Ends what begin_clip began; the font in force is again `font` at `size`.
    void end_clip(std::optional<std::string> font, float size);
    void emit_text(const TextContent& t);
    void emit_symbolic_text(SymbolicFont font, std::string_view text, float size);
    void emit_image(const ImageContent& image);
    void emit_path(const PathContent& path);
    void emit_table(const TableContent& table);
    void fill_band(const RgbColor& colour, float x, float y, float w, float h);
};

} // namespace pdf_kiln::writer
