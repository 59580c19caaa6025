// The presentation model that new PPTX packages are written from: slides with a title, body
// paragraphs, bullet lists, text boxes, tables, drawn shapes and pictures, embedded fonts, core
// properties and the slide size. Callers fill it; writing only reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/core_properties.hpp"
#include "core/drawn_outline.hpp"
#include "core/opc_writer.hpp"
#include "lib/errors.hpp"
#include "pptx/text_body.hpp"

namespace office_kiln::pptx {

// The slide sizes p:sldSz allows, in EMU (one inch to 56 inches).
inline constexpr uint64_t kMinSlideExtent = 914'400;
inline constexpr uint64_t kMaxSlideExtent = 51'206'400;
// A new presentation's slide size: 13.333 by 7.5 inches.
inline constexpr uint64_t kDefaultSlideCx = 12'192'000;
inline constexpr uint64_t kDefaultSlideCy = 6'858'000;

enum class ImageKind : uint8_t { Png, Jpeg, Gif, Tiff, Bmp, Emf, Wmf };
std::string_view image_kind_extension(ImageKind k);
std::string_view image_kind_content_type(ImageKind k);

struct SlideRun {
    std::optional<double> font_size; // points
    std::string text;
    std::optional<std::string> color; // RRGGBB
    std::optional<std::string> font_name;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    std::optional<std::string> east_asia_font; // a:ea
    std::optional<std::string> language;       // BCP 47; "en-US" when absent
};

struct SlideParagraphProps {
    std::optional<uint32_t> space_before; // hundredths of a point
    std::optional<SlideAlignment> alignment;
    // The paragraph runs right to left (a:pPr rtl); `alignment` still names the side it prints
    // at.
    bool rtl = false;
};

struct SlideElement {
    struct Text {
        std::string text;
    };
    struct Paragraph {
        std::vector<SlideRun> runs;
        SlideParagraphProps props;
    };
    struct Bullets {
        std::vector<std::string> items;
        // The items that run right to left, by position; items past its end run left to right.
        std::vector<bool> right_to_left = {};
    };
    // A box of one line of `runs` set as it stands, or of `paragraphs` wrapped inside it; turned
    // clockwise about its centre by `rotation` and its text further by `text_rotation`, in
    // 60000ths of a degree as IrTextBox has them.
    struct TextBox {
        std::vector<SlideRun> runs;
        int64_t x = 0, y = 0, cx = 0, cy = 0;
        std::vector<Paragraph> paragraphs;
        int32_t rotation = 0;
        int32_t text_rotation = 0;
    };
    struct Image {
        std::vector<uint8_t> data;
        int64_t x = 0, y = 0;
        uint64_t cx = 0, cy = 0;
        ImageKind kind = ImageKind::Png;
        // A page's picture that lay beneath its text is drawn beneath the slide's text, which
        // it would otherwise hide.
        bool behind_text = false;
    };
    // A grid of plain cell texts placed on the slide; rows shorter than the widest get empty
    // cells, and the columns share the width equally.
    struct Table {
        std::vector<std::vector<std::string>> rows;
        int64_t x = 0, y = 0;
        uint64_t cx = 0, cy = 0;
        std::optional<double> font_size; // points
    };
    // A drawn figure in its frame at x, y; its extent is the outline's.
    struct Shape {
        core::DrawnOutline outline;
        int64_t x = 0, y = 0;
    };
    std::variant<Text, Paragraph, Bullets, TextBox, Image, Table, Shape> value;
};

class SlideWriter {
public:
    SlideWriter& add_text(std::string text);
    SlideWriter& add_bullets(std::vector<std::string> items);
    SlideWriter& add_rich_text_box(std::vector<SlideRun> runs, int64_t x, int64_t y, int64_t cx,
                                   int64_t cy);
    SlideWriter& add_table(SlideElement::Table table);
    SlideWriter& add_shape(core::DrawnOutline outline, int64_t x, int64_t y);
    SlideWriter& add_image(std::vector<uint8_t> data, ImageKind kind, int64_t x, int64_t y,
                           uint64_t cx, uint64_t cy);

    std::vector<SlideElement> elements;
    std::optional<std::string> title;
    std::optional<SlideAlignment> title_alignment;
};

class PptxWriter {
public:
    // Stores the size, kept within what p:sldSz allows.
    void set_presentation_size(uint64_t cx, uint64_t cy);
    SlideWriter& add_slide();
    // The first font of a name wins; a later one of the same name is dropped.
    PptxWriter& add_embedded_font(std::string name, std::vector<uint8_t> data);

    // Writes every part into the package writer and finishes it.
    std::expected<std::vector<uint8_t>, PptxError> write_package(core::OpcWriter opc) const;
    std::expected<std::vector<uint8_t>, PptxError> write_to() const;
    // Written beside `path` and renamed over it, so a failure leaves no half-written file.
    std::expected<void, PptxError> save(const std::filesystem::path& path) const;

    std::vector<SlideWriter> slides;
    std::vector<core::EmbeddedFont> fonts;
    std::optional<core::CoreProperties> core_properties;
    uint64_t slide_cx = kDefaultSlideCx;
    uint64_t slide_cy = kDefaultSlideCy;

private:
    CoreResult<void> add_parts(core::OpcWriter& opc) const;
};

// A slide extent within what p:sldSz allows.
uint64_t clamp_slide_extent(uint64_t emu);

// The one factor that brings a page of cx by cy EMU within the slide sizes p:sldSz allows, so
// that its slide keeps the page's proportions (clamping each side alone would stretch a strip or
// a poster); 1 for a page already within them. Where no factor fits both sides, the one that
// fits the smaller does.
double slide_fit_scale(double cx, double cy);

} // namespace office_kiln::pptx
