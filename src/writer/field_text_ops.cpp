#include "writer/field_text_ops.hpp"

#include <algorithm>
#include <cmath>

#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {

std::vector<ContentOp> field_text_ops(PdfWriter& writer, std::string_view text,
                                      const std::string& font, float x, float y, float size,
                                      const RgbColor& color, float* width) {
    if (width) *width = 0;
    if (!writer.fonts.contains(font)) return {};
    // The page writer's own line drawing, on a page of its own that is taken away again: the
    // field's text is set exactly as the same text on a page would be.
    const bool logical = writer.text_in_logical_order;
    writer.text_in_logical_order = true;
    const size_t scratch = writer.pages.size();
    writer.pages.emplace_back(1.0f, 1.0f);
    const float drawn =
        WriterPage::add_embedded_font_text(writer, scratch, text, font, x, y, size, color);
    if (width) *width = drawn;
    writer.pages[scratch].end_text();
    std::vector<ContentOp> ops = std::move(writer.pages[scratch].ops);
    writer.pages.pop_back();
    writer.text_in_logical_order = logical;
    return ops;
}

std::vector<ContentOp> centred_field_text_ops(PdfWriter& writer, std::string_view text,
                                              const std::string& font, float centre, float y,
                                              float size, const RgbColor& color) {
    float width = 0;
    std::vector<ContentOp> ops = field_text_ops(writer, text, font, 0, y, size, color, &width);
    if (ops.empty()) return ops;
    // A box too large for a float (a rectangle of huge or infinite corners) has no middle to
    // write: the caption starts at 2, as one wider than its box does.
    const float middle_start = centre - width * 0.5f;
    const float start = std::isfinite(middle_start) ? std::max(middle_start, 2.0f) : 2.0f;
    ops.insert(ops.begin(), {op::SaveState{}, op::ConcatMatrix{1, 0, 0, 1, start, 0}});
    ops.push_back(op::RestoreState{});
    return ops;
}

std::set<std::string> fonts_set_by(const std::vector<ContentOp>& ops) {
    std::set<std::string> out;
    for (const ContentOp& op : ops)
        if (const auto* f = std::get_if<op::SetFont>(&op)) out.insert(f->name);
    return out;
}

} // namespace pdf_kiln::writer
