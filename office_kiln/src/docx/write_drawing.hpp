// Pictures of the DOCX writer: inline and floating DrawingML pictures, each one paragraph
// holding one run with one drawing, and the anchor and wrap elements that text boxes share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "docx/write_model.hpp"
#include "docx/write_xml.hpp"

namespace office_kiln::docx {

void write_inline_image(PartXml& w, std::string_view rel_id, uint64_t width_emu,
                        uint64_t height_emu, const std::optional<std::string>& alt_text,
                        uint32_t drawing_id);
void write_anchored_image(PartXml& w, std::string_view rel_id, const FloatingPosition& pos,
                          const std::optional<std::string>& alt_text, uint32_t drawing_id);

// "page", "margin", "column" or "paragraph".
std::string_view anchor_relative_from(AnchorRelativeTo a);
// "wp:positionH" and "wp:positionV" with their offsets.
void write_anchor_position(PartXml& w, AnchorRelativeTo h, int64_t x, AnchorRelativeTo v,
                           int64_t y);
// The wrap element of a floating object of the given extent. Tight and through wrapping carry
// the wrap side and a polygon, which their schema requires: the object's rectangle.
void write_wrap(PartXml& w, TextWrap wrap, uint64_t cx, uint64_t cy);

} // namespace office_kiln::docx
