/*
 * Sets a field value that WinAnsi cannot show by writing it as a one-page PDF in memory, opening
 * that PDF again and keeping its content and resources for drawing. The cached entry point builds
 * a key from the text and its placement, looks it up in the document's cache, and on a miss calls
 * the uncached one and stores what came out, a null result included. The cache's lock is taken
 * once for the lookup and once for the insert, not while faces are read and the page is written.
 */
#include "rendering/shaped_field_text.hpp"

#include <algorithm>
#include <bit>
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

// Floats are compared by their bits, so 0.0 and -0.0 give different keys and a NaN still matches
// itself. A new placement value that changes the drawing has to enter the key too, or one text
// would be served at another's placement.
FieldTextKey key_of(std::string_view text, const FieldTextPlacement& place) {
    FieldTextKey key{std::string(text), {}, place.centred};
    const float numbers[8] = {place.box.w, place.box.h,    place.x,        place.y,
                              place.size,  place.color[0], place.color[1], place.color[2]};
    for (size_t i = 0; i < 8; ++i) key.placement[i] = std::bit_cast<uint32_t>(numbers[i]);
    return key;
}

} // namespace

std::optional<ShapedFieldText> shaped_field_text(std::string_view text,
                                                 const FieldTextPlacement& place) {
    if (text.empty() || !writer::beyond_winansi(text)) return std::nullopt;
    std::set<char32_t> wanted;
    // Characters below U+0100 are not asked of the installed faces: for "A" followed by U+0628
    // only U+0628 is looked up. The set drops repeats, so the limit counts distinct characters.
    for (size_t pos = 0; pos < text.size() && wanted.size() < kMaxChars;) {
        const char32_t c = util::next_code_point(text, pos);
        if (c >= 0x100) wanted.insert(c);
    }
    writer::PdfWriter w;
    for (CoveringFace& face :
         system_faces_covering(std::vector<char32_t>(wanted.begin(), wanted.end()), kMaxFaces)) {
        // A face without bytes, or one that does not parse, is passed over and the remaining faces
        // are still tried.
        if (!face.bytes) continue;
        auto font = fonts::TrueTypeFont::parse(make_shared_bytes(std::move(*face.bytes)));
        if (!font) continue;
        // The shaper is made from the font's own data, so this has to come before the font is
        // moved into the writer.
        font->shaper = fonts::TextShaper::create(font->data);
        w.add_embedded_font(std::move(*font));
    }
    if (w.font_order.empty()) return std::nullopt;
    const writer::RgbColor color{place.color[0], place.color[1], place.color[2]};
    // This refers into `w`, so it may not be used once `w` is moved into write_document.
    const std::string& font = w.font_order.front();
    std::vector<writer::ContentOp> ops =
        place.centred
            ? writer::centred_field_text_ops(w, text, font, place.x, place.y, place.size, color)
            : writer::field_text_ops(w, text, font, place.x, place.y, place.size, color);
    if (ops.empty()) return std::nullopt;
    // Each side is at least 1, so a box of 0 by 20 gives a page of 1 by 20.
    w.pages.emplace_back(std::max(place.box.w, 1.0f), std::max(place.box.h, 1.0f));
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
    // The resources are copied out, but references inside them resolve only in the document just
    // opened, which is why it travels in the same result.
    ShapedFieldText out{nullptr, std::move(*content), *resources};
    out.doc = std::move(*doc);
    return out;
}

std::shared_ptr<const ShapedFieldText> cached_shaped_field_text(const PdfDocument& doc,
                                                                std::string_view text,
                                                                const FieldTextPlacement& place) {
    // WinAnsi text is drawn by the generated face itself: nothing to set or keep.
    if (text.empty() || !writer::beyond_winansi(text)) return nullptr;
    FieldTextKey key = key_of(text, place);
    if (auto kept = doc.font_caches.field_texts.lock()->get(key)) return *kept;
    // Set without the lock: two threads after one value may both set it, and the later keeps.
    std::shared_ptr<const ShapedFieldText> made;
    // On failure `made` stays null and is stored below like any other result, so a value that
    // cannot be set is not tried again while its entry is kept.
    if (auto set = shaped_field_text(text, place))
        made = std::make_shared<const ShapedFieldText>(std::move(*set));
    doc.font_caches.field_texts_built.fetch_add(1, std::memory_order_relaxed);
    // The weight is worked out before the key is moved away: 10 bytes of text, 200 of content and
    // a 50,000 byte document weigh 50,210.
    size_t weight = key.text.size();
    if (made) {
        weight += made->content.size();
        if (const auto bytes = made->doc->memory_bytes()) weight += bytes->size();
    }
    doc.font_caches.field_texts.lock()->insert(std::move(key), made, weight);
    return made;
}

} // namespace pdf_kiln::rendering
