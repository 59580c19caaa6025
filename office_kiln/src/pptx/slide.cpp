#include "pptx/slide.hpp"

#include "core/xml.hpp"
#include "pptx/shape_tree.hpp"
#include "pptx/xml_read.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// Slide text keeps its white space as written.
xml::ReaderConfig slide_reader_settings() {
    xml::ReaderConfig c = xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    return c;
}

// The p:bg whose start tag was just read: only bgPr/solidFill/srgbClr written as an empty
// element gives a colour.
CoreResult<std::optional<Rgb>> read_background(xml::Reader& reader) {
    std::optional<Rgb> color;
    int64_t depth = 1;
    bool in_solid_fill = false;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        switch (ev->kind) {
        case EventKind::Eof: return color;
        case EventKind::Start:
            ++depth;
            if (local == "solidFill") in_solid_fill = true;
            break;
        case EventKind::End:
            if (local == "solidFill") in_solid_fill = false;
            if (--depth == 0) return color;
            break;
        case EventKind::Empty:
            if (local == "srgbClr" && in_solid_fill) {
                auto v = xml::get_attr(ev->tag(), "val");
                if (!v) return core_fail(std::move(v.error()));
                if (*v) color = strict_hex_color(**v);
            }
            break;
        default: break;
        }
    }
}

} // namespace

std::string parse_slide_name(std::string_view text) {
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) return {};
        if ((ev->kind != EventKind::Start && ev->kind != EventKind::Empty) ||
            ev->local_name() != "cSld")
            continue;
        auto name = xml::get_attr(ev->tag(), "name");
        if (!name || !*name) return {};
        auto decoded = xml::unescape_text(**name);
        return decoded ? std::move(*decoded) : std::string();
    }
}

CoreResult<Slide> parse_slide_xml(std::string_view text, std::string name,
                                  const core::Relationships& rels, const SlideImageMap& images) {
    Slide slide;
    slide.name = std::move(name);
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return slide;
        if (ev->kind != EventKind::Start) continue;
        // Everything else, markup-compatibility blocks and extension lists included, is walked
        // through.
        const std::string_view local = ev->local_name();
        if (local == "bg") {
            auto bg = read_background(reader);
            if (!bg) return core_fail(std::move(bg.error()));
            slide.background = *bg;
        } else if (local == "spTree") {
            auto shapes = parse_shape_tree(reader, rels, images);
            if (!shapes) return core_fail(std::move(shapes.error()));
            slide.shapes = std::move(*shapes);
        }
    }
}

std::optional<std::string> parse_notes_text(std::string_view text) {
    const core::Relationships no_rels;
    const SlideImageMap no_images;
    std::vector<SlideShape> shapes;
    xml::Reader reader(text, slide_reader_settings());
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) break; // damage after the tree keeps the tree
        if (ev->kind != EventKind::Start || ev->local_name() != "spTree") continue;
        auto tree = parse_shape_tree(reader, no_rels, no_images);
        if (!tree) return std::nullopt;
        shapes = std::move(*tree);
    }
    for (const SlideShape& shape : shapes) {
        const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        if (!s || !s->text_body || !s->placeholder || s->placeholder->ph_type != "body") continue;
        std::string t = text_body_plain_text(*s->text_body);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

} // namespace office_kiln::pptx
