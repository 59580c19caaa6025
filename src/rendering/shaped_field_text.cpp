#include "rendering/shaped_field_text.hpp"

#include <set>
#include <vector>

#include "document/open_from_bytes.hpp"
#include "fonts/text_shaper.hpp"
#include "rendering/fallback_fonts.hpp"
#include "util/utf8.hpp"
#include "writer/content_stream.hpp"
#include "writer/field_text_ops.hpp"
#include "writer/output_sink.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::rendering {

namespace {

// Distinct characters looked for in installed faces, and faces taken for one value.
constexpr size_t kMaxChars = 1024;
constexpr size_t kMaxFaces = 4;

} // namespace

std::optional<ShapedFieldText> shaped_field_text(std::string_view text, const FieldBox& box,
                                                 float x, float y, float size, const Rgb3& color) {
    if (text.empty() || !writer::beyond_winansi(text)) return std::nullopt;
    std::set<char32_t> wanted;
    for (size_t pos = 0; pos < text.size() && wanted.size() < kMaxChars;) {
        const char32_t c = util::next_code_point(text, pos);
        if (c >= 0x100) wanted.insert(c);
    }
    writer::PdfWriter w;
    for (const CoveringFace& face :
         system_faces_covering(std::vector<char32_t>(wanted.begin(), wanted.end()), kMaxFaces)) {
        std::optional<Bytes> bytes = face_file_bytes(face.path, face.index);
        if (!bytes) continue;
        auto font = fonts::TrueTypeFont::parse(make_shared_bytes(std::move(*bytes)));
        if (!font) continue;
        font->shaper = fonts::TextShaper::create(font->data);
        w.add_embedded_font(std::move(*font));
    }
    if (w.font_order.empty()) return std::nullopt;
    std::vector<writer::ContentOp> ops = writer::field_text_ops(
        w, text, w.font_order.front(), x, y, size, writer::RgbColor{color[0], color[1], color[2]});
    if (ops.empty()) return std::nullopt;
    w.pages.emplace_back(std::max(box.w, 1.0f), std::max(box.h, 1.0f));
    w.pages.back().ops = std::move(ops);
    writer::ByteCursor cursor;
    if (!writer::write_document(std::move(w), cursor)) return std::nullopt;
    auto doc = open_document_from_bytes(cursor.take_bytes());
    if (!doc) return std::nullopt;
    auto content = (*doc)->decode_page_contents(0);
    auto page = (*doc)->get_page(0);
    if (!content || !page || !page->as_dict()) return std::nullopt;
    const Object* resources = page->as_dict()->get("Resources");
    if (!resources) return std::nullopt;
    ShapedFieldText out{nullptr, std::move(*content), *resources};
    out.doc = std::move(*doc);
    return out;
}

} // namespace pdf_kiln::rendering
