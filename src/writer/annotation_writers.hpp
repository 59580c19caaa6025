// The dictionary writer of each annotation kind, the pieces they are built from, and the small
// dictionary builder that writes the entries every kind shares one way for all of them.
// Each writer builds a fresh dictionary and cannot fail: a field is written or left out.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object.hpp"
#include "writer/annotation_model.hpp"

namespace pdf_kiln::writer {

// Markup, notes, free text, lines, shapes and carets.
Dictionary write_text_markup_annotation(const TextMarkupAnnotation& a);
Dictionary write_text_annotation(const TextAnnotation& a);
Dictionary write_free_text_annotation(const FreeTextAnnotation& a);
Dictionary write_line_annotation(const LineAnnotation& a);
Dictionary write_shape_annotation(const ShapeAnnotation& a);
Dictionary write_caret_annotation(const CaretAnnotation& a);

// Links, pop-ups, file attachments, redaction marks, sound and movie.
Dictionary write_link_annotation(const LinkAnnotation& a, const std::vector<ObjectRef>& page_refs);
Dictionary write_popup_annotation(const PopupAnnotation& a);
Dictionary write_file_attachment_annotation(const FileAttachmentAnnotation& a);
Dictionary write_redact_annotation(const RedactAnnotation& a);
Dictionary write_sound_annotation(const SoundAnnotation& a);
Dictionary write_movie_annotation(const MovieAnnotation& a);
// [h v w] or [h v w [on off]].
Object link_border_array(const LinkBorder& border);
// Only the entries that differ from the default activation; empty for the default.
Dictionary movie_activation_dict(const MovieActivation& activation);
Dictionary rich_media_asset_dict(const RichMediaAsset& asset,
                                 std::optional<ObjectRef> embedded_file);

// Stamps and watermarks.
Dictionary write_stamp_annotation(const StampAnnotation& a);
// The only writer that draws: the dictionary carries its appearance stream inline.
Dictionary write_watermark_annotation(const TextWatermark& a, ObjectRef page_ref);
Bytes watermark_appearance_content(const TextWatermark& a);

// Ink, polygons and polylines.
Dictionary write_ink_annotation(const InkAnnotation& a);
Dictionary write_polygon_annotation(const PolygonAnnotation& a);

// Screen and rich media.
Dictionary write_screen_annotation(const ScreenAnnotation& a);
Dictionary write_rich_media_annotation(const RichMediaAnnotation& a);
Dictionary write_rich_media_content(const RichMediaAnnotation& a);
Dictionary write_rich_media_settings(const RichMediaOptions& settings);

// 3D.
Dictionary write_3d_annotation(const ThreeDAnnotation& a);
Dictionary write_3d_view(const ThreeDView& view);
// X axis, Y axis, view direction (target to eye) and eye position: always finite for finite
// camera values, also where the orbit has no defined axes (distance 0, elevation ±90°).
std::array<float, 12> camera_to_world(const OrbitCamera& camera);
Dictionary write_3d_background(float red, float green, float blue);

namespace annotation_entries {

Object real(float v);
Object reals(std::span<const float> values);
Object reals(std::span<const double> values);
// A PDF text string of UTF-8 text.
Object text(std::string_view t);
Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries);

// One annotation dictionary under construction: /Type /Annot and /Subtype on creation, then the
// entries added one by one, each only when its field is present.
class AnnotationDict {
public:
    explicit AnnotationDict(std::string_view subtype);

    void put(std::string key, Object value) { dict_.insert(std::move(key), std::move(value)); }
    // [x y x+w y+h], the sums in single precision.
    void rect(const AnnotRect& r);
    void text(std::string key, const std::optional<std::string>& value);
    void text(std::string key, const std::string& value);
    void flags(uint32_t flags);
    void color(std::string key, const std::optional<AnnotationColor>& color);
    void opacity(const std::optional<float>& opacity);
    // /BS << /Type /Border /W /S [/D] >> when any of the three is present.
    void border_style(const std::optional<float>& width, const std::optional<BorderStyle>& style,
                      const std::optional<std::vector<float>>& dash = std::nullopt);
    void border_effect(const std::optional<BorderEffect>& effect);

    Dictionary take() { return std::move(dict_); }

private:
    Dictionary dict_;
};

std::string_view line_ending_name(LineEnding e);

} // namespace annotation_entries

} // namespace pdf_kiln::writer
