// Links with their destinations and actions, pop-ups, file attachments, redaction marks, sound
// and movie annotations, and the entry that names one rich-media asset.
#include <cmath>

#include "util/overloaded.hpp"
#include "writer/annotation_writers.hpp"

namespace pdf_kiln::writer {

using namespace annotation_entries;

namespace {

// Builds the dictionaries for links, pop-ups, file attachments, redactions, sounds and movies, and
// the entry for one rich-media asset. The annotation writers share a pattern: they start an
// AnnotationDict with the subtype, add the rectangle and other entries, and return the result of
// take(). Small helpers build the nested values, such as `action`, which adds the /S type to the
// entries it is given. Only links depend on the rest of the document, through the page references
// passed in, so those must exist before a link to a page is written.
Object action(std::string_view type, std::initializer_list<std::pair<const char*, Object>> rest) {
    Dictionary a = dict(rest);
    a.insert("S", Object::name(std::string(type)));
    return Object::dictionary(std::move(a));
}

Object page_index_integer(uint64_t index) {
    // Beyond the integer range of the file only in a hostile payload; saturate rather than wrap.
    return Object::integer(index > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                    : static_cast<int64_t>(index));
}

Object pair_reals(const std::pair<float, float>& p) {
    return Object::array(Array{real(p.first), real(p.second)});
}

} // namespace

// The dash pair goes in as a nested fourth element, not as two more numbers: radii 0 and 0, width
// 1 and dash (3, 2) give [0 0 1 [3 2]].
Object link_border_array(const LinkBorder& border) {
    Array a{real(border.horizontal_radius), real(border.vertical_radius), real(border.width)};
    if (border.dash) a.push_back(pair_reals(*border.dash));
    return Object::array(std::move(a));
}

// `page_refs` is indexed by zero-based page number: with three references, page index 2 is the
// last that gets a destination.
Dictionary write_link_annotation(const LinkAnnotation& a, const std::vector<ObjectRef>& page_refs) {
    static constexpr const char* kHighlight[] = {"N", "I", "O", "P"};
    AnnotationDict d("Link");
    d.rect(a.rect);
    d.put("Border", link_border_array(a.border));
    // The enum value selects the name by position, so the table must keep the enumerators' order.
    // The `% 4` wraps a larger value back into the table.
    d.put("H", Object::name(kHighlight[static_cast<size_t>(a.highlight) % 4]));
    if (a.color) d.put("C", reals(*a.color));
    if (a.quad_points) d.put("QuadPoints", reals(*a.quad_points));
    // Each kind of target writes either /A or /Dest, never both. A `return` inside a lambda ends
    // only that lambda, so a link to a page out of range is still written, just without a
    // destination.
    std::visit(
        util::Overloaded{
            [&](const link_target::Uri& t) {
                d.put("A", action("URI", {{"URI", text(t.uri)}}));
            },
            [&](const link_target::Page& t) {
                // A page the file does not have gets no destination at all.
                if (t.page_index >= page_refs.size()) return;
                // Pages of this file are addressed by object reference. A target without a fit of
                // its own uses dest::Fit.
                d.put("Dest", build_destination_array(page_refs[t.page_index],
                                                      t.fit.value_or(dest::Fit{})));
            },
            [&](const link_target::Named& t) { d.put("Dest", text(t.name)); },
            [&](const link_target::RemoteFile& t) {
                // The page lies in another file, whose objects cannot be referenced from here, so
                // it is written as a plain number. It is not checked against `page_refs`, which
                // describes this file only.
                d.put("A",
                      action("GoToR", {{"F", text(t.file)},
                                       {"D", Object::array(Array{page_index_integer(t.page_index),
                                                                 Object::name("Fit")})}}));
            },
            [&](const link_target::Launch& t) {
                d.put("A", action("Launch", {{"F", text(t.file)}}));
            },
            [&](const link_target::JavaScript& t) {
                d.put("A", action("JavaScript", {{"JS", text(t.script)}}));
            },
        },
        a.target);
    return d.take();
}

Dictionary write_popup_annotation(const PopupAnnotation& a) {
    AnnotationDict d("Popup");
    d.rect(a.rect);
    // Written even when false, so the initial state is explicit.
    d.put("Open", Object::boolean(a.open));
    d.flags(a.flags);
    return d.take();
}

Dictionary write_file_attachment_annotation(const FileAttachmentAnnotation& a) {
    static constexpr const char* kIcons[] = {"PushPin", "Graph", "Paperclip", "Tag"};
    AnnotationDict d("FileAttachment");
    d.rect(a.rect);
    d.put("Name", Object::name(kIcons[static_cast<size_t>(a.icon) % 4]));
    // The file is named, not embedded: no /EF.
    Dictionary fs = dict({{"Type", Object::name("Filespec")}, {"F", text(a.file_name)}});
    if (a.description) fs.insert("Desc", text(*a.description));
    d.put("FS", Object::dictionary(std::move(fs)));
    d.text("Contents", a.contents);
    d.color("C", a.color);
    d.flags(a.flags);
    d.text("T", a.author);
    return d.take();
}

Dictionary write_redact_annotation(const RedactAnnotation& a) {
    AnnotationDict d("Redact");
    d.rect(a.rect);
    // The quads are joined into one flat array in their given order, with eight numbers reserved
    // for each. A list that is present but empty still writes an empty /QuadPoints.
    if (a.quads) {
        Array q;
        q.reserve(a.quads->size() * 8);
        for (const Quad& quad : *a.quads)
            for (const double v : quad) q.push_back(Object::real(v));
        d.put("QuadPoints", Object::array(std::move(q)));
    }
    d.color("IC", a.interior_color);
    d.text("OverlayText", a.overlay_text);
    // Zero, left-justified, is the format's default and needs no entry.
    if (a.quadding != 0) d.put("Q", Object::integer(a.quadding));
    d.text("DA", a.default_appearance);
    d.text("Contents", a.contents);
    d.flags(a.flags);
    d.text("T", a.author);
    d.text("Subj", a.subject);
    return d.take();
}

Dictionary write_sound_annotation(const SoundAnnotation& a) {
    AnnotationDict d("Sound");
    d.rect(a.rect);
    // Any icon other than Mic is written as Speaker.
    d.put("Name", Object::name(a.icon == SoundIcon::Mic ? "Mic" : "Speaker"));
    d.text("Contents", a.contents);
    d.flags(a.flags);
    d.text("T", a.author);
    d.text("M", a.modified);
    return d.take();
}

// Leaves out settings that hold the value tested for here, so the dictionary can come back empty.
// write_movie_annotation relies on that to decide whether to write /A.
Dictionary movie_activation_dict(const MovieActivation& m) {
    static constexpr const char* kModes[] = {"Once", "Open", "Repeat", "Palindrome"};
    Dictionary d;
    if (m.start) d.insert("Start", Object::integer(*m.start));
    if (m.duration) d.insert("Duration", Object::integer(*m.duration));
    // Values within 0.001 of normal speed count as normal: 1.0005 is left out, 1.01 is written. A
    // NaN compares false and is left out too. The volume follows the same rule.
    if (std::fabs(m.rate - 1.0f) > 0.001f) d.insert("Rate", real(m.rate));
    if (std::fabs(m.volume - 1.0f) > 0.001f) d.insert("Volume", real(m.volume));
    if (!m.show_controls) d.insert("ShowControls", Object::boolean(false));
    if (m.synchronous) d.insert("Synchronous", Object::boolean(true));
    if (m.mode != MovieMode::Once)
        d.insert("Mode", Object::name(kModes[static_cast<size_t>(m.mode) % 4]));
    if (m.window_scale) d.insert("FWScale", pair_reals(*m.window_scale));
    if (m.window_position) d.insert("FWPosition", pair_reals(*m.window_position));
    return d;
}

Dictionary write_movie_annotation(const MovieAnnotation& a) {
    AnnotationDict d("Movie");
    d.rect(a.rect);
    d.text("T", a.title);
    // A border of width 0 is invisible. When the border is wanted no entry is written, and the
    // format's default border applies.
    if (!a.show_border)
        d.put("Border",
              Object::array(Array{Object::integer(0), Object::integer(0), Object::integer(0)}));
    d.flags(a.flags);
    d.text("Contents", a.contents);
    Dictionary activation = movie_activation_dict(a.activation);
    // An empty activation dictionary is dropped, not written as an empty /A.
    if (!activation.empty()) d.put("A", Object::dictionary(std::move(activation)));
    return d.take();
}

// The caller supplies the reference to an embedded file that has its own object; this function
// only points to it. Without a reference the entry still carries the asset's name, but no /EF.
Dictionary rich_media_asset_dict(const RichMediaAsset& asset,
                                 std::optional<ObjectRef> embedded_file) {
    Dictionary d;
    d.insert("Name", text(asset.name));
    if (embedded_file)
        d.insert("EF", Object::dictionary(dict({{"F", Object::reference(*embedded_file)}})));
    if (asset.subtype) d.insert("Subtype", text(*asset.subtype));
    return d;
}

} // namespace pdf_kiln::writer
