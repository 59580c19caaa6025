// The post-pass every cached page layout goes through: spans outside the page dropped,
// typesetting artefacts repaired, boxes turned into the frame the page is displayed in, the
// spans put into reading order, the text of stamp and free-text annotations added, running
// headers, footers and page numbers marked, and each character's position found.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln {

using extractors::TextChar;
using extractors::TextSpan;

// The post-pass over a page's raw spans. `chars`, when given, are the page's characters from
// the same extraction run as the spans (as extract_chars gives them); without them the
// characters are extracted here. Fails only when the page count is needed and unreadable.
Result<std::vector<TextSpan>> lay_out_page_spans(const PdfDocument& doc, uint64_t page_index,
                                                 std::vector<TextSpan> spans,
                                                 const std::vector<TextChar>* chars);

// Keeps the spans that meet the media box grown by 2 units on every side.
void drop_spans_outside_box(std::vector<TextSpan>& spans, const std::array<float, 4>& box);

// /Rotate reduced into 0..359.
int32_t normalized_rotation(int32_t rotate);

// A span's box turned by a page rotation of 90, 180 or 270 into the displayed frame of the
// page box.
void turn_span_to_display_frame(TextSpan& span, int32_t rotation, const std::array<float, 4>& box);

// Whether the post-pass turns a span of a page of `rotation` (0, 90, 180 or 270): on a half
// turn every span, on a quarter turn only text drawn at an angle, which the turn brings upright.
bool span_turned_to_display_frame(const TextSpan& span, int32_t rotation);

// The page's rotation as the post-pass takes it (0 without a media box or for an angle that is
// not a quarter turn) and the media box it turns in.
struct PageTurn {
    int32_t rotation = 0;
    std::array<float, 4> box{0, 0, 0, 0};
};
PageTurn page_turn(const PdfDocument& doc, uint64_t page_index);

// Undoes turn_span_to_display_frame: the span's box as it was drawn, in user space.
void turn_span_back_to_user_space(TextSpan& span, int32_t rotation,
                                  const std::array<float, 4>& box);

// The visible text of the page's stamp and free-text annotations, as spans, in /Annots order.
std::vector<TextSpan> annotation_spans(const PdfDocument& doc, uint64_t page_index);

// En, em, thin and other special spaces become spaces; zero-width spaces go.
void replace_special_spaces(std::vector<TextSpan>& spans);

// A space where two words are glued at the end of a span's measured glyphs.
void split_glued_words(std::vector<TextSpan>& spans);

} // namespace pdf_kiln
