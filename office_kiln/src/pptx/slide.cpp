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

namespace {

// The kind a placeholder stands for when matching it to its master's, which lists one of each.
std::string_view master_kind(const Placeholder& ph) {
    const std::string_view t = ph.ph_type ? std::string_view(*ph.ph_type) : "body";
    if (t == "title" || t == "ctrTitle") return "title";
    if (t == "dt" || t == "ftr" || t == "sldNum") return t;
    return "body";
}

const SlideShape::Shape* matching_placeholder(const std::vector<SlideShape>& shapes,
                                              const Placeholder& ph, bool by_index) {
    // By index first (a slide's body placeholders are told apart only by it), then by kind.
    if (by_index && ph.idx)
        for (const SlideShape& shape : shapes)
            if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
                s && s->placeholder && s->placeholder->idx == ph.idx && s->xfrm)
                return s;
    for (const SlideShape& shape : shapes)
        if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
            s && s->placeholder && master_kind(*s->placeholder) == master_kind(ph) && s->xfrm)
            return s;
    return nullptr;
}

std::vector<SlideShape> placeholders_of(std::vector<SlideShape> shapes) {
    std::erase_if(shapes, [](const SlideShape& shape) {
        const auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        return !s || !s->placeholder;
    });
    return shapes;
}

} // namespace

void read_master_text_sizes(std::string_view text, SlideInheritance& into) {
    xml::Reader reader(text, slide_reader_settings());
    SlideInheritance::LevelSizes* style = nullptr;
    size_t level = 0;
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) return;
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            if (local == "titleStyle" || local == "bodyStyle" || local == "otherStyle")
                style = nullptr;
            continue;
        }
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        if (local == "titleStyle" || local == "bodyStyle" || local == "otherStyle") level = 0;
        if (local == "titleStyle")
            style = &into.title_sizes;
        else if (local == "bodyStyle")
            style = &into.body_sizes;
        else if (local == "otherStyle")
            style = &into.other_sizes;
        else if (style && local.size() == 7 && local.starts_with("lvl") && local.ends_with("pPr") &&
                 local[3] >= '1' && local[3] <= '9') {
            level = size_t(local[3] - '1');
            if (style == &into.title_sizes && level == 0)
                if (auto a = read_paragraph_alignment(ev->tag()); a && *a)
                    into.title_alignment = *a;
        } else if (style && local == "defRPr")
            if (auto size = read_font_size(ev->tag()); size && *size && !(*style)[level])
                (*style)[level] = **size;
    }
}

void inherit_layout(Slide& slide, const SlideInheritance& from) {
    if (!slide.background) slide.background = from.background;
    for (SlideShape& shape : slide.shapes) {
        auto* s = std::get_if<SlideShape::Shape>(&shape.value);
        if (!s || !s->placeholder) continue;
        if (!s->xfrm) {
            const SlideShape::Shape* base =
                matching_placeholder(from.layout_placeholders, *s->placeholder, true);
            if (!base)
                base = matching_placeholder(from.master_placeholders, *s->placeholder, false);
            if (base) s->xfrm = base->xfrm;
        }
        if (!s->text_body) continue;
        const std::string_view kind = master_kind(*s->placeholder);
        const SlideInheritance::LevelSizes& sizes = kind == "title"  ? from.title_sizes
                                                    : kind == "body" ? from.body_sizes
                                                                     : from.other_sizes;
        for (PptxParagraph& p : *s->text_body) {
            if (kind == "title" && !p.alignment) p.alignment = from.title_alignment;
            for (PptxRun& run : p.runs)
                if (auto* t = std::get_if<PptxRun::Text>(&run.value); t && !t->size)
                    t->size = sizes[std::min<size_t>(p.level, sizes.size() - 1)];
        }
    }
}

SlideInheritance master_inheritance(std::string_view master_xml) {
    SlideInheritance out;
    if (master_xml.empty()) return out;
    if (auto master = parse_slide_xml(master_xml, {}, {}, {})) {
        out.master_placeholders = placeholders_of(std::move(master->shapes));
        out.background = master->background;
    }
    read_master_text_sizes(master_xml, out);
    return out;
}

std::shared_ptr<const SlideInheritance> layout_inheritance(std::string_view layout_xml,
                                                           const SlideInheritance& master) {
    auto out = std::make_shared<SlideInheritance>(master);
    if (!layout_xml.empty())
        if (auto layout = parse_slide_xml(layout_xml, {}, {}, {})) {
            out->layout_placeholders = placeholders_of(std::move(layout->shapes));
            if (layout->background) out->background = layout->background;
        }
    return out;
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
