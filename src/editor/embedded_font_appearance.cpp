#include "editor/embedded_font_appearance.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "fonts/fallback_fonts.hpp"
#include "fonts/text_shaper.hpp"
#include "form_regen.hpp"
#include "rendering/field_appearance.hpp"
#include "writer/field_text_ops.hpp"
#include "writer/font_pdf_objects.hpp"
#include "writer/glyph_encoding.hpp"

namespace pdf_kiln {

namespace {

// One character of UTF-8 text and the byte length it took; invalid bytes read as themselves.
std::pair<char32_t, size_t> next_char(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return {b, 1};
    char32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

// The font a character is drawn with; a variation selector or a joiner stays in its run.
std::optional<FallbackKind> font_of(char32_t c, const std::vector<FontRun>& runs) {
    if (c == 0xFE0E || c == 0xFE0F || c == 0x200D)
        return runs.empty() ? std::nullopt : runs.back().fallback;
    if (c <= 0xFF) return std::nullopt;
    if ((c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF)) return FallbackKind::Emoji;
    return FallbackKind::Cjk;
}

constexpr const char* kResourceNames[2] = {"FbCJK", "FbEmoji"};

// The parts of a field's face around its text: background and border, then the text clipped
// to the box.
std::string face_start(DocumentEditor& editor, const Annotation& widget, float w, float h) {
    std::string content;
    if (const auto style = rendering::widget_style(*editor.source, widget))
        content = rendering::write_frame(*style, rendering::FieldBox{w, h});
    content += fmt::format("/Tx BMC\nq\n0 0 {} {} re W n\n", w, h);
    return content;
}

// The face's content, its fonts as resources and its box: the rest of a flattened face.
void finish_face(FlattenedAppearance& out, std::string_view content, Dictionary font_dict,
                 const std::array<double, 4>& rect, float w, float h) {
    out.content.assign(content.begin(), content.end());
    Dictionary resources;
    resources.insert("Font", Object::dictionary(std::move(font_dict)));
    out.resources = Object::dictionary(std::move(resources));
    out.bbox = {0, 0, w, h};
    out.rect = {static_cast<float>(rect[0]), static_cast<float>(rect[1]),
                static_cast<float>(rect[2]), static_cast<float>(rect[3])};
}

// A value in a script whose letters join, reorder or stack (Arabic, Hebrew with points, the
// Indic scripts, Thai) set in the fallback fonts as the page writer sets such text: shaped,
// in the order it stands on the line, glyphs without a character of their own carrying their
// text in /ActualText so that the value reads back as typed.
Result<std::optional<FlattenedAppearance>>
shaped_appearance(DocumentEditor& editor, const Annotation& widget, std::string_view text,
                  const DefaultAppearance& da, float size, Dictionary font_dict,
                  std::optional<fonts::TrueTypeFont> (&placed)[2]) {
    using Out = std::optional<FlattenedAppearance>;
    const auto& rect = *widget.rect;
    // The face's box upright whichever corners the rectangle names first, as readers set it.
    const float w = std::fabs(static_cast<float>(rect[2] - rect[0]));
    const float h = std::fabs(static_cast<float>(rect[3] - rect[1]));
    writer::PdfWriter scratch;
    for (size_t k = 0; k < 2; ++k) {
        if (!placed[k]) continue;
        fonts::TrueTypeFont font = *placed[k];
        if (!font.shaper) font.shaper = fonts::TextShaper::create(font.data);
        scratch.fonts.insert_or_assign(kResourceNames[k], std::move(font));
        scratch.font_order.push_back(kResourceNames[k]);
    }
    if (scratch.font_order.empty()) return Out();
    // A push button's caption stands in the middle of the button, as the renderer sets it.
    const float baseline = rendering::field_text_baseline(h, size);
    const writer::RgbColor color{da.color[0], da.color[1], da.color[2]};
    const std::string& font = scratch.font_order.front();
    std::vector<writer::ContentOp> ops =
        widget.widget_kind() == WidgetKind::PushButton
            ? writer::centred_field_text_ops(scratch, text, font, w * 0.5f, baseline, size, color)
            : writer::field_text_ops(scratch, text, font, 2, baseline, size, color);
    if (ops.empty()) return Out();

    FlattenedAppearance out;
    writer::GlyphRemaps remaps;
    for (const std::string& name : scratch.font_order) {
        if (editor.next_object_number == 0 || editor.next_object_number > UINT32_MAX - 6)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        const uint32_t n = editor.next_object_number;
        editor.next_object_number += 5;
        auto objects = writer::embedded_font_objects(
            scratch.fonts.at(name), n, [&editor] { return editor.next_object_number++; });
        for (auto& object : objects.objects) out.objects.push_back(std::move(object));
        remaps.insert_or_assign(name, std::move(objects.remap));
        font_dict.insert(name, Object::reference(n + 4, 0));
    }
    // What the fallback fonts lack is drawn in a standard font.
    for (const std::string& name : writer::fonts_set_by(ops))
        if (!scratch.fonts.contains(name) && !font_dict.contains(name))
            font_dict.insert(name, writer::standard_font_dict(name));
    auto body = writer::serialize_content_ops(ops, remaps);
    if (!body) return fail(body.error());
    std::string content = face_start(editor, widget, w, h);
    content.append(body->begin(), body->end());
    content += "Q\nEMC\n";
    finish_face(out, content, std::move(font_dict), rect, w, h);
    return Out(std::move(out));
}

} // namespace

std::vector<FontRun> split_font_runs(std::string_view text) {
    std::vector<FontRun> runs;
    for (size_t i = 0; i < text.size();) {
        const auto [c, len] = next_char(text, i);
        const std::optional<FallbackKind> kind = font_of(c, runs);
        if (runs.empty() || runs.back().fallback != kind) runs.push_back(FontRun{"", kind});
        runs.back().text.append(text.substr(i, len));
        i += len;
    }
    return runs;
}

Result<std::optional<FlattenedAppearance>> build_embedded_font_appearance(DocumentEditor& editor,
                                                                          const Annotation& widget,
                                                                          std::string_view text) {
    using Out = std::optional<FlattenedAppearance>;
    if (!widget.rect) return Out();
    const auto& rect = *widget.rect;
    // The face's box upright whichever corners the rectangle names first, as readers set it.
    const float w = std::fabs(static_cast<float>(rect[2] - rect[0]));
    const float h = std::fabs(static_cast<float>(rect[3] - rect[1]));
    // A box too large for a number on the page has no face to give, as one with no rectangle.
    if (!std::isfinite(w) || !std::isfinite(h)) return Out();
    const FormDefaults& defaults = editor.source_form_defaults();
    const DefaultAppearance da =
        rendering::widget_default_appearance(*editor.source, widget, &defaults);
    float size = da.font_size;
    if (!(size > 0)) size = std::clamp(h * 0.7f, 6.0f, 12.0f);

    Dictionary font_dict;
    const Object dr = resolve_dr_font(*editor.source, da.font_name, &defaults);
    if (const Dictionary* d = dr.as_dict())
        if (const Dictionary* f = d->get_dict("Font")) font_dict = *f;

    const std::vector<FontRun> runs = split_font_runs(text);
    // One parsed font per kind, Cjk before Emoji.
    std::optional<fonts::TrueTypeFont> placed[2];
    for (const FontRun& run : runs) {
        if (!run.fallback) continue;
        const size_t k = static_cast<size_t>(*run.fallback);
        if (placed[k]) continue;
        const auto kind = *run.fallback == FallbackKind::Cjk ? fonts::FallbackFontKind::Cjk
                                                             : fonts::FallbackFontKind::Emoji;
        const std::optional<ByteView> bytes = fonts::registered_fallback_font(kind);
        if (!bytes) {
            editor.warnings.push_back(fmt::format(
                "field value contains {} characters the /DA font cannot render; register a "
                "fallback font (registerFallbackFont) or build with the `cjk-form-fonts` feature",
                *run.fallback == FallbackKind::Cjk ? "Cjk" : "Emoji"));
            return Out();
        }
        auto parsed =
            fonts::TrueTypeFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())));
        if (!parsed) return Out();
        placed[k] = std::move(*parsed);
    }
    // A caption is centred by the width of its line, which the shaping path measures.
    if (fonts::text_needs_shaping(text) || widget.widget_kind() == WidgetKind::PushButton)
        return shaped_appearance(editor, widget, text, da, size, std::move(font_dict), placed);
    std::vector<std::vector<uint16_t>> glyphs(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].fallback)
            glyphs[i] = writer::encode_text_glyphs(*placed[static_cast<size_t>(*runs[i].fallback)],
                                                   runs[i].text);

    FlattenedAppearance out;
    writer::GlyphRemap remaps[2];
    for (size_t k = 0; k < 2; ++k) {
        if (!placed[k]) continue;
        // Five numbers for the font, and one more for a glyph map when characters share glyphs.
        if (editor.next_object_number == 0 || editor.next_object_number > UINT32_MAX - 6)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        const uint32_t n = editor.next_object_number;
        editor.next_object_number += 5;
        auto objects = writer::embedded_font_objects(
            *placed[k], n, [&editor] { return editor.next_object_number++; });
        for (auto& object : objects.objects) out.objects.push_back(std::move(object));
        remaps[k] = std::move(objects.remap);
        font_dict.insert(kResourceNames[k], Object::reference(n + 4, 0));
    }

    // The widget's own background and border under the text, as for any regenerated field.
    std::string content = face_start(editor, widget, w, h);
    content += fmt::format("BT\n{} {} {} rg\n2 {} Td\n", da.color[0], da.color[1], da.color[2],
                           rendering::field_text_baseline(h, size));
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].fallback) {
            content += fmt::format("{} {} Tf\n({}) Tj\n", da.font_name, size,
                                   encode_pdf_literal_string(runs[i].text));
            continue;
        }
        const size_t k = static_cast<size_t>(*runs[i].fallback);
        content += fmt::format("/{} {} Tf\n<", kResourceNames[k], size);
        for (uint16_t g : glyphs[i]) {
            if (auto it = remaps[k].find(g); it != remaps[k].end()) g = it->second;
            content += fmt::format("{:04X}", g);
        }
        content += "> Tj\n";
    }
    content += "ET\nQ\nEMC\n";
    finish_face(out, content, std::move(font_dict), rect, w, h);
    return Out(std::move(out));
}

} // namespace pdf_kiln
