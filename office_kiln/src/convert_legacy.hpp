// The compound-file formats as IR, from the plain data their readers produce: the text of a
// Word document, the display texts of a workbook's sheets, the text blocks of slides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir.hpp"

namespace office_kiln {

// A Word document's text: one section, lines as headings or paragraphs by their shape.
DocumentIR doc_text_to_ir(std::string_view text);

// One sheet as its display texts, row by row.
struct LegacySheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};
DocumentIR xls_sheets_to_ir(std::vector<LegacySheet> sheets);

// One text block of a slide and its text type (the PowerPoint text-type number: 0 title,
// 1 body, 2 notes, 5 centre body, 6 centre title, 7 half body, others).
// How one line of a slide's text block prints, where the file says: the indent level of its
// paragraph and whether it shows a bullet (absent: as its text type's master has it).
struct LegacyLineStyle {
    uint8_t level = 0;
    std::optional<bool> bullet;
};
// A piece of a placed line in one look.
struct LegacyRunLook {
    std::string text;
    uint32_t size_half_pt = 36;
    bool bold = false, italic = false, underline = false;
    RgbColor color;
    std::string font; // empty: none named
};
// How one line of a placed text block prints: its pieces, and whether it shows a bullet or
// goes on the line before it after a line break.
struct LegacyLineLook {
    std::vector<LegacyRunLook> runs;
    std::optional<Alignment> alignment;
    bool bullet = false;
    bool continues = false;
    // The bullet's character and colour, where the line shows one.
    char32_t bullet_char = U'\u2022';
    std::optional<RgbColor> bullet_color = {};
};
struct LegacyTextBlock {
    std::string text;
    uint8_t text_type = 3;
    // One per line of `text`, or empty when the file gives no paragraph styles.
    std::vector<LegacyLineStyle> lines = {};
    // Where the block's shape stands on the slide, and one look per line of `text`: a block
    // with a frame is drawn in it, as the slide shows it; others flow below the placed ones.
    std::optional<FloatingPosition> frame = {};
    std::vector<LegacyLineLook> looks = {};
    // The framed text turns clockwise about its frame's centre, in 60000ths of a degree.
    int32_t rotation = 0;
    // Its tabs from its text's left: the distance between default stops, and the stops set, in
    // order.
    int32_t tab_twips = 1440;
    std::vector<int32_t> tab_stops_twips = {};
};
// A slide's page beside its text: its size, background and what is drawn under the text.
struct LegacySlidePage {
    uint32_t width_twips = 14400, height_twips = 10800;
    std::optional<RgbColor> background;
    Elements under;
};
// `pages`, when not empty, runs beside `slides`.
DocumentIR ppt_slides_to_ir(const std::vector<std::vector<LegacyTextBlock>>& slides,
                            std::vector<LegacySlidePage> pages = {});

} // namespace office_kiln
