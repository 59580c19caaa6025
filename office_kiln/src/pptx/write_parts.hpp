// The XML parts of a written presentation: presentation, slide master, slide layout, theme and
// slides, and the shape, text and picture pieces the slides are made of. Every part is one line
// of UTF-8 built in memory with the office XML writer (no line breaks, the five markup
// characters escaped, characters XML 1.0 forbids left out).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/writer.hpp"
#include "pptx/write_model.hpp"

namespace office_kiln::pptx {

// The writer every PresentationML part is built with.
inline core::xml::Writer pml_writer() {
    return core::xml::Writer(0, true);
}

// What the package writer hands the slide writer for each picture of a slide.
struct SlideImageRef {
    std::string rel_id;
    int64_t x = 0, y = 0;
    uint64_t cx = 0, cy = 0;
    bool behind_text = false; // drawn before every other shape of the slide
};

// The master's relationship ids: the layout (which its XML names) and the theme.
inline constexpr std::string_view kMasterLayoutRelId = "rId1";

// Writes the start tag of a PresentationML root with the three namespaces and `extra`
// attributes after them.
void start_pml_root(core::xml::Writer& w, std::string_view element,
                    std::initializer_list<core::xml::Attr> extra = {});

void write_nv_group_props(core::xml::Writer& w);
void write_text_element(core::xml::Writer& w, std::string_view text);
void write_plain_paragraph(core::xml::Writer& w, std::string_view text);
void write_rich_paragraph(core::xml::Writer& w, std::span<const SlideRun> runs,
                          const SlideParagraphProps& props);
// A right-to-left item is set at the right, its bullet there.
void write_bullet_paragraph(core::xml::Writer& w, std::string_view item,
                            bool right_to_left = false);
void write_text_box_shape(core::xml::Writer& w, uint32_t id, std::span<const SlideRun> runs,
                          int64_t x, int64_t y, int64_t cx, int64_t cy);
void write_text_box_shape(core::xml::Writer& w, uint32_t id, const SlideElement::TextBox& box);
void write_picture_shape(core::xml::Writer& w, uint32_t id, std::string_view rel_id, int64_t x,
                         int64_t y, uint64_t cx, uint64_t cy);
// A table as a graphic frame: one text body per cell, a paragraph per line of its text.
void write_table_frame(core::xml::Writer& w, uint32_t id, const SlideElement::Table& table);
struct Placement {
    int64_t x = 0, y = 0, cx = 0, cy = 0;
};
void write_placeholder_shape(core::xml::Writer& w, uint32_t id, std::string_view name,
                             std::string_view type, bool with_idx,
                             const std::optional<Placement>& placement);

// Font size in hundredths of a point, rounded, within 0 and UINT32_MAX (NaN: 0).
uint32_t font_size_hundredths(double points);

std::string write_presentation_xml(size_t slides, uint64_t cx, uint64_t cy);
std::string write_slide_master_xml();
// The one layout's title and body placeholders, placed in proportion to the slide size.
std::string write_slide_layout_xml(uint64_t cx = kDefaultSlideCx, uint64_t cy = kDefaultSlideCy);
std::string write_theme_xml();
std::string write_slide_xml(const SlideWriter& slide, std::span<const SlideImageRef> images);

} // namespace office_kiln::pptx
