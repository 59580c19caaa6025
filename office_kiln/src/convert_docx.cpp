#include "convert_docx.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/turn.hpp"
#include "docx/values.hpp"

namespace office_kiln {

namespace {

using namespace office_kiln::docx;

// Header and footer elements copied into sections, all sections together. Every section gets
// its own copy of the same lists, so a document of many sections and long headers would
// otherwise grow with their product.
constexpr size_t kMaxHeaderFooterCopies = size_t{1} << 20;

std::optional<office_kiln::Alignment> map_alignment(const std::optional<docx::Alignment>& a) {
    if (!a) return std::nullopt;
    switch (*a) {
    case docx::Alignment::Center: return office_kiln::Alignment::Center;
    case docx::Alignment::Right: return office_kiln::Alignment::Right;
    case docx::Alignment::Justify: return office_kiln::Alignment::Justify;
    case docx::Alignment::Distribute: return office_kiln::Alignment::Distribute;
    default: return std::nullopt;
    }
}

std::optional<FramePosition> map_frame(const DocxParagraph& p) {
    if (!p.properties || !p.properties->frame) return std::nullopt;
    const auto& f = *p.properties->frame;
    return FramePosition{f.x, f.y, f.width, f.height};
}

AnchorRelativeTo map_anchor(DocxRelativeFrom f) {
    switch (f) {
    case DocxRelativeFrom::Margin: return AnchorRelativeTo::Margin;
    case DocxRelativeFrom::Column: return AnchorRelativeTo::Column;
    case DocxRelativeFrom::Paragraph: return AnchorRelativeTo::Paragraph;
    default: return AnchorRelativeTo::Page; // page, line and character
    }
}

RgbColor rgb(const core::Rgb& c) {
    return RgbColor{c.r, c.g, c.b};
}

// The run and paragraph formats a table's style gives the text of one cell, strongest first:
// those of the regions the cell lies in (first row, banded rows...), then the style's own.
// They stand between the paragraph's style and the document defaults.
struct TableLayers {
    std::vector<const DocxRunProperties*> runs;
    std::vector<const DocxParagraphProperties*> paragraphs;
    bool empty() const { return runs.empty() && paragraphs.empty(); }
};

void blocks_to_ir(std::span<const DocxBlockElement> blocks, const DocxDocument& doc, Elements& out,
                  uint32_t depth, const TableLayers* table);

uint64_t non_negative(int64_t v) {
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// A theme font slot ("minorHAnsi", "majorEastAsia", "minorBidi"...) named through the theme's
// font scheme; nothing when the document has no theme or the theme leaves the slot empty.
std::optional<std::string> theme_font(const DocxDocument& doc, std::string_view slot) {
    if (!doc.theme) return std::nullopt;
    const auto& scheme = doc.theme->font_scheme;
    const core::ThemeFontSet& set = slot.starts_with("major") ? scheme.major : scheme.minor;
    std::optional<std::string> name = set.latin;
    if (slot.ends_with("EastAsia"))
        name = set.ea;
    else if (slot.ends_with("Bidi"))
        name = set.cs;
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// The family a set of run properties names: a theme slot first (it stands in for the plain name
// where the theme defines it), else the plain name.
std::optional<std::string> named_font(const DocxDocument& doc, const DocxRunProperties& rp) {
    if (rp.theme_font)
        if (auto f = theme_font(doc, *rp.theme_font)) return f;
    if (rp.font && !rp.font->empty()) return rp.font;
    return std::nullopt;
}

// The face, size and colour text is set in where the run itself gives none: from its character
// style, else its paragraph's style (or the default paragraph style), else the document
// defaults.
struct RunLook {
    std::optional<std::string> font;
    std::optional<uint32_t> size; // half-points
    std::optional<DocxColor> color;
    // Weight, slant and the rest, each set by the nearest layer that names it: "off"
    // (w:b w:val="0") as well as "on".
    std::optional<bool> bold, italic, strike, caps, small_caps;
    std::optional<DocxUnderline> underline;
};

// Fills each of the look's switches that is still open from `rp`.
void fill_switches(RunLook& look, const DocxRunProperties& rp) {
    if (!look.bold) look.bold = rp.bold;
    if (!look.italic) look.italic = rp.italic;
    if (!look.strike) look.strike = rp.strike ? rp.strike : rp.double_strike;
    if (!look.caps) look.caps = rp.caps;
    if (!look.small_caps) look.small_caps = rp.small_caps;
    if (!look.underline) look.underline = rp.underline;
}

bool switches_known(const RunLook& look) {
    return look.bold && look.italic && look.strike && look.caps && look.small_caps &&
           look.underline;
}

// Fills what the look still lacks from a run format.
void fill_look(RunLook& look, const DocxDocument& doc, const DocxRunProperties& rp) {
    if (!look.font) look.font = named_font(doc, rp);
    if (!look.size) look.size = rp.size;
    if (!look.color) look.color = rp.color;
    fill_switches(look, rp);
}

// Fills what the look still lacks along the style's basedOn chain, nearest style first, in one
// walk that ends once everything is known.
void fill_look_from_style(RunLook& look, const DocxDocument& doc,
                          const std::optional<std::string>& style_id) {
    if (!doc.styles || !style_id) return;
    doc.styles->inherited(*style_id, [&](const DocxStyle& s) -> std::optional<bool> {
        if (s.run_properties) fill_look(look, doc, *s.run_properties);
        if (look.font && look.size && look.color && switches_known(look)) return true;
        return std::nullopt;
    });
}

// The colour text is drawn in: a theme colour as the writing application worked it out, else
// through the theme with its tint or shade; nothing for automatic colour.
std::optional<RgbColor> drawn_color(const DocxDocument& doc, const DocxColor& c) {
    if (const auto* plain = std::get_if<core::Rgb>(&c)) return rgb(*plain);
    const auto* themed = std::get_if<DocxThemeColor>(&c);
    if (!themed) return std::nullopt;
    if (themed->written) return rgb(*themed->written);
    if (!doc.theme) return std::nullopt;
    const auto& colors = doc.theme->color_scheme.colors;
    const auto it = colors.find(themed->slot);
    if (it == colors.end()) return std::nullopt;
    std::vector<core::ColorModifier> mods;
    using K = core::ColorModifier::Kind;
    if (themed->tint) mods.push_back({K::Tint, static_cast<int32_t>(*themed->tint * 100000)});
    if (themed->shade) mods.push_back({K::Shade, static_cast<int32_t>(*themed->shade * 100000)});
    return rgb(core::apply_color_modifiers(it->second, mods));
}

std::optional<std::string> paragraph_style_of(const DocxParagraph& p, const DocxDocument& doc) {
    if (p.properties && p.properties->style_id) return p.properties->style_id;
    if (doc.styles) return doc.styles->default_paragraph_style;
    return std::nullopt;
}

// A paragraph's weight, like the rest of its look, comes from its style chain alone: a heading's
// style that does not make it bold leaves it plain.
RunLook paragraph_look(const DocxParagraph& p, const DocxDocument& doc,
                       const TableLayers* table = nullptr) {
    RunLook look;
    fill_look_from_style(look, doc, paragraph_style_of(p, doc));
    if (table)
        for (const DocxRunProperties* layer : table->runs) fill_look(look, doc, *layer);
    if (doc.styles && doc.styles->doc_defaults && doc.styles->doc_defaults->run_properties)
        fill_look(look, doc, *doc.styles->doc_defaults->run_properties);
    return look;
}

RunLook run_look(const DocxRun& run, const DocxDocument& doc, const RunLook& paragraph) {
    RunLook look;
    if (const auto& p = run.properties) {
        fill_look(look, doc, *p);
        fill_look_from_style(look, doc, p->style_id);
    }
    if (!look.font) look.font = paragraph.font;
    if (!look.size) look.size = paragraph.size;
    if (!look.color) look.color = paragraph.color;
    if (!look.bold) look.bold = paragraph.bold;
    if (!look.italic) look.italic = paragraph.italic;
    if (!look.strike) look.strike = paragraph.strike;
    if (!look.caps) look.caps = paragraph.caps;
    if (!look.small_caps) look.small_caps = paragraph.small_caps;
    if (!look.underline) look.underline = paragraph.underline;
    return look;
}

// A drawn underline; "none" draws none, and kinds beyond the common ones draw a single line.
std::optional<UnderlineStyle> underline_style(const DocxUnderline& u) {
    using K = DocxUnderline::Kind;
    switch (u.kind) {
    case K::None: return std::nullopt;
    case K::Double: return UnderlineStyle::Double;
    case K::Thick: return UnderlineStyle::Thick;
    case K::Dotted: return UnderlineStyle::Dotted;
    case K::Dash: return UnderlineStyle::Dash;
    case K::DotDash: return UnderlineStyle::DotDash;
    case K::DotDotDash: return UnderlineStyle::DotDotDash;
    case K::Wave: return UnderlineStyle::Wave;
    case K::Words: return UnderlineStyle::Words;
    default: return UnderlineStyle::Single;
    }
}

void run_inline_content(const DocxRun& run, const std::optional<std::string>& hyperlink,
                        const RunLook& paragraph, const DocxDocument& doc,
                        std::vector<InlineContent>& out) {
    std::optional<RunLook> look;
    for (const auto& c : run.content) {
        if (const auto* t = std::get_if<DocxText>(&c)) {
            TextRun r;
            r.text = t->text;
            r.hyperlink = hyperlink;
            if (!look) look = run_look(run, doc, paragraph);
            r.font_name = look->font;
            r.font_size_half_pt = look->size;
            if (look->color) r.color = drawn_color(doc, *look->color);
            r.bold = look->bold.value_or(false);
            r.italic = look->italic.value_or(false);
            r.strikethrough = look->strike.value_or(false);
            r.all_caps = look->caps.value_or(false);
            r.small_caps = look->small_caps.value_or(false);
            if (look->underline) r.underline = underline_style(*look->underline);
            out.push_back(inline_text(std::move(r)));
        } else if (const auto* b = std::get_if<DocxBreak>(&c)) {
            if (b->type == BreakType::Line) out.push_back(InlineContent{LineBreak{}});
        } else if (std::holds_alternative<DocxTab>(c)) {
            out.push_back(inline_text(TextRun::plain("\t")));
        } else if (const auto* d = std::get_if<DocxDrawing>(&c)) {
            // A picture's description (often the path of the file it was inserted from) goes
            // with the picture as its alternative text; only a drawing without one has it
            // stand in the text.
            if (d->image_rel_id.empty() && d->chart_rel_id.empty() && d->description &&
                !d->description->empty())
                out.push_back(inline_text(TextRun::plain(*d->description)));
        } else if (const auto* n = std::get_if<DocxNoteReference>(&c)) {
            if (n->endnote)
                out.push_back(InlineContent{EndnoteRef{{n->id, std::nullopt}}});
            else
                out.push_back(InlineContent{FootnoteRef{{n->id, std::nullopt}}});
        }
    }
}

// The link a hyperlink's runs carry: external targets only; bookmarks and internal targets
// give none.
std::optional<std::string> hyperlink_of(const DocxHyperlink& h) {
    if (h.target.kind == HyperlinkTarget::Kind::External) return h.target.text;
    return std::nullopt;
}

std::vector<InlineContent> paragraph_inline_content(const DocxParagraph& p, const DocxDocument& doc,
                                                    const TableLayers* table) {
    std::vector<InlineContent> out;
    const RunLook look = paragraph_look(p, doc, table);
    for (const auto& item : p.content) {
        if (const auto* run = std::get_if<DocxRun>(&item)) {
            run_inline_content(*run, std::nullopt, look, doc, out);
        } else if (const auto* h = std::get_if<DocxHyperlink>(&item)) {
            const auto link = hyperlink_of(*h);
            for (const auto& r : h->runs) run_inline_content(r, link, look, doc, out);
        }
    }
    return out;
}

// Whether every run of the content that holds text is bold, and one does: a heading set all in
// bold is drawn in its face's bold.
bool all_text_bold(const std::vector<InlineContent>& content) {
    bool any = false;
    for (const auto& c : content)
        if (const auto* t = c.text(); t && !t->text.empty()) {
            if (!t->bold) return false;
            any = true;
        }
    return any;
}

bool has_page_break(const DocxRun& run) {
    return std::any_of(run.content.begin(), run.content.end(), [](const DocxRunContent& c) {
        const auto* b = std::get_if<DocxBreak>(&c);
        return b && b->type == BreakType::Page;
    });
}

template <class F> void for_each_drawing(const DocxParagraph& p, F&& f) {
    auto visit_run = [&](const DocxRun& run) {
        for (const auto& c : run.content)
            if (const auto* d = std::get_if<DocxDrawing>(&c)) f(*d);
    };
    for (const auto& item : p.content) {
        if (const auto* run = std::get_if<DocxRun>(&item))
            visit_run(*run);
        else if (const auto* h = std::get_if<DocxHyperlink>(&item))
            for (const auto& r : h->runs) visit_run(r);
    }
}

IrImage picture_image(const DocxDrawing& d, const DocxImageData& img,
                      std::optional<ImageFormat> format) {
    IrImage im;
    im.data = img.data;
    im.format = format;
    im.alt_text = d.description;
    im.display_width_emu = non_negative(d.cx);
    im.display_height_emu = non_negative(d.cy);
    return im;
}

// The blocks after a paragraph (from `first` on), where its text boxes were placed, and which
// of the list a floating box has taken: they print in the box, not again in the flow.
struct FollowingBlocks {
    std::span<const DocxBlockElement> blocks;
    size_t first = 0;
    std::vector<bool>& taken; // by index in `blocks`; empty until a box takes one
    uint32_t depth = 0;
};

// The place and extent of a floating drawing (one with a position).
template <class Placed> void place_drawing(const DocxDrawing& d, Placed& out) {
    const auto& pos = *d.position;
    out.x_emu = pos.h_offset;
    out.y_emu = pos.v_offset;
    out.width_emu = non_negative(d.cx);
    out.height_emu = non_negative(d.cy);
    out.h_anchor = map_anchor(pos.h_relative_from);
    out.v_anchor = map_anchor(pos.v_relative_from);
}

// The place, extent, fill and outline of a floating shape (one with a position and a shape).
template <class Placed> void place_shape(const DocxDrawing& d, Placed& out) {
    place_drawing(d, out);
    if (d.shape->fill) out.fill_rgb = rgb(*d.shape->fill);
    if (d.shape->line_color) out.stroke_rgb = rgb(*d.shape->line_color);
    out.stroke_w_emu = d.shape->line_width;
    out.rotation = d.shape->rot;
}

// A floating shape that holds text boxes becomes one box at the shape's place, with its fill and
// outline, holding their blocks; nothing when the blocks cannot be told apart.
std::optional<IrTextBox> floating_text_box(const DocxDrawing& d, const DocxDocument& doc,
                                           FollowingBlocks& following) {
    if (!d.shape || !d.position || !d.text_box_blocks || d.cx <= 0 || d.cy <= 0)
        return std::nullopt;
    const size_t available = following.blocks.size() - following.first;
    const auto [begin, end] = *d.text_box_blocks;
    if (begin >= end || end > available || following.depth >= kMaxIrDepth) return std::nullopt;
    std::vector<bool>& taken = following.taken;
    if (taken.size() < following.blocks.size()) taken.resize(following.blocks.size(), false);
    const size_t from = following.first + begin, to = following.first + end;
    for (size_t k = from; k < to; ++k)
        if (taken[k]) return std::nullopt;
    IrTextBox box;
    place_shape(d, box);
    // A shape mirrored top to bottom stands its text on its head; a vertical body sets it along
    // the shape's height.
    box.text_rotation = core::shape_text_turn(d.shape->flip_v, d.shape->text_rot);
    docx_blocks_to_ir(following.blocks.subspan(from, to - from), doc, box.content,
                      following.depth + 1);
    for (size_t k = from; k < to; ++k) taken[k] = true;
    return box;
}

// A chart drawing as an image that draws the chart; nothing when the chart part could not be
// read.
std::optional<IrImage> chart_image(const DocxDrawing& d, const DocxDocument& doc) {
    const auto it = doc.charts.find(d.chart_rel_id);
    if (it == doc.charts.end() || d.cx <= 0 || d.cy <= 0) return std::nullopt;
    IrImage im;
    im.alt_text = d.description ? *d.description : core::chart_summary_text(*it->second);
    im.chart = it->second;
    im.display_width_emu = static_cast<uint64_t>(d.cx);
    im.display_height_emu = static_cast<uint64_t>(d.cy);
    return im;
}

void append_drawings(const DocxParagraph& p, const DocxDocument& doc, Elements& out,
                     FollowingBlocks& following) {
    const bool has_pictures = !doc.images.empty();
    // Charts, in the flow or where they float.
    if (!doc.charts.empty())
        for_each_drawing(p, [&](const DocxDrawing& d) {
            if (d.chart_rel_id.empty() || d.shape) return;
            auto im = chart_image(d, doc);
            if (!im) return;
            if (!d.is_inline && d.position) {
                FloatingPosition f;
                place_drawing(d, f);
                f.text_wrap = TextWrap::Square;
                f.allow_overlap = true;
                im->positioning = f;
            }
            out.push_back(make_element(std::move(*im)));
        });
    // Floating drawings first.
    for_each_drawing(p, [&](const DocxDrawing& d) {
        if (d.is_inline || !d.position) return;
        if (auto box = floating_text_box(d, doc, following)) {
            out.push_back(make_element(std::move(*box)));
            return;
        }
        if (d.shape) {
            IrShape s;
            s.kind =
                d.shape->geometry == DocxShapeGeometry::Line ? ShapeKind::Line : ShapeKind::Rect;
            place_shape(d, s);
            out.push_back(make_element(std::move(s)));
            return;
        }
        if (!has_pictures) return;
        const auto it = doc.images.find(d.image_rel_id);
        if (it == doc.images.end()) return;
        std::optional<ImageFormat> format;
        const std::string& ext = it->second.extension;
        if (ext == "png")
            format = ImageFormat::Png;
        else if (ext == "jpg" || ext == "jpeg")
            format = ImageFormat::Jpeg;
        IrImage im = picture_image(d, it->second, format);
        FloatingPosition f;
        place_drawing(d, f);
        f.text_wrap = TextWrap::Square;
        f.allow_overlap = true;
        im.positioning = f;
        out.push_back(make_element(std::move(im)));
    });
    if (!has_pictures) return;
    for_each_drawing(p, [&](const DocxDrawing& d) {
        if (!d.is_inline || d.shape || d.image_rel_id.empty()) return;
        const auto it = doc.images.find(d.image_rel_id);
        if (it == doc.images.end()) return;
        std::string ext = it->second.extension;
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::optional<ImageFormat> format;
        if (ext == "png")
            format = ImageFormat::Png;
        else if (ext == "jpg" || ext == "jpeg")
            format = ImageFormat::Jpeg;
        else if (ext == "gif")
            format = ImageFormat::Gif;
        out.push_back(make_element(picture_image(d, it->second, format)));
    });
}

bool has_visible_content(const std::vector<InlineContent>& content) {
    for (const auto& c : content) {
        if (std::holds_alternative<LineBreak>(c.value)) return true;
        if (const auto* t = c.text(); t && !t->text.empty()) return true;
    }
    return false;
}

// The paragraph's spacing, each value its own, else its style's, else its table's style's,
// else the document defaults'.
DocxSpacing paragraph_spacing(const DocxParagraph& p, const DocxDocument& doc,
                              const TableLayers* table = nullptr) {
    DocxSpacing out;
    auto fill = [&out](const std::optional<DocxParagraphProperties>& pp) {
        if (!pp || !pp->spacing) return;
        if (!out.before) out.before = pp->spacing->before;
        if (!out.after) out.after = pp->spacing->after;
        if (!out.line) out.line = pp->spacing->line;
    };
    fill(p.properties);
    if (!doc.styles) return out;
    if (const std::optional<std::string> id = paragraph_style_of(p, doc)) {
        // Each value from the nearest style that gives it: the walk goes on until all three
        // are known.
        doc.styles->inherited(*id, [&](const DocxStyle& s) -> std::optional<bool> {
            fill(s.paragraph_properties);
            if (out.before && out.after && out.line) return true;
            return std::nullopt;
        });
    }
    if (table)
        for (const DocxParagraphProperties* layer : table->paragraphs) fill(*layer);
    if (doc.styles->doc_defaults) fill(doc.styles->doc_defaults->paragraph_properties);
    return out;
}

// The paragraph's indentation, each value its own, else its style's, else its table's
// style's, else the document defaults'.
DocxIndentation paragraph_indentation(const DocxParagraph& p, const DocxDocument& doc,
                                      const TableLayers* table = nullptr) {
    DocxIndentation out;
    auto fill = [&out](const std::optional<DocxParagraphProperties>& pp) {
        if (!pp || !pp->indentation) return;
        if (!out.left) out.left = pp->indentation->left;
        if (!out.right) out.right = pp->indentation->right;
        if (!out.first_line && !out.hanging) {
            out.first_line = pp->indentation->first_line;
            out.hanging = pp->indentation->hanging;
        }
    };
    fill(p.properties);
    if (!doc.styles) return out;
    if (const std::optional<std::string> id = paragraph_style_of(p, doc))
        doc.styles->inherited(*id, [&](const DocxStyle& s) -> std::optional<bool> {
            fill(s.paragraph_properties);
            if (out.left && out.right && (out.first_line || out.hanging)) return true;
            return std::nullopt;
        });
    if (table)
        for (const DocxParagraphProperties* layer : table->paragraphs) fill(*layer);
    if (doc.styles->doc_defaults) fill(doc.styles->doc_defaults->paragraph_properties);
    return out;
}

// Whether the paragraph drops its spacing next to one of its own style: its own say, else its
// style's, else the document defaults'.
bool contextual_spacing(const DocxParagraph& p, const DocxDocument& doc) {
    if (p.properties && p.properties->contextual_spacing) return *p.properties->contextual_spacing;
    if (!doc.styles) return false;
    std::optional<bool> found;
    if (const std::optional<std::string> id = paragraph_style_of(p, doc))
        found = doc.styles->inherited(*id, [](const DocxStyle& s) -> std::optional<bool> {
            if (s.paragraph_properties) return s.paragraph_properties->contextual_spacing;
            return std::nullopt;
        });
    if (!found && doc.styles->doc_defaults && doc.styles->doc_defaults->paragraph_properties)
        found = doc.styles->doc_defaults->paragraph_properties->contextual_spacing;
    return found.value_or(false);
}

// Whether the paragraph runs right to left: its own say, else its style's, else the document
// defaults'.
bool paragraph_bidi(const DocxParagraph& p, const DocxDocument& doc) {
    if (p.properties && p.properties->bidi) return *p.properties->bidi;
    if (!doc.styles) return false;
    std::optional<bool> found;
    if (const std::optional<std::string> id = paragraph_style_of(p, doc))
        found = doc.styles->inherited(*id, [](const DocxStyle& s) -> std::optional<bool> {
            if (s.paragraph_properties) return s.paragraph_properties->bidi;
            return std::nullopt;
        });
    if (!found && doc.styles->doc_defaults && doc.styles->doc_defaults->paragraph_properties)
        found = doc.styles->doc_defaults->paragraph_properties->bidi;
    return found.value_or(false);
}

// A right-to-left paragraph names its sides as it runs: its "left" (or none) is where its
// lines start, at the right, and its "right" is the left side of the page.
std::optional<office_kiln::Alignment> printed_alignment(std::optional<office_kiln::Alignment> a,
                                                        bool right_to_left) {
    if (right_to_left && a == office_kiln::Alignment::Right) return office_kiln::Alignment::Left;
    return a;
}

// The spacing of the paragraph blocks[i] where it stands: one with contextual spacing keeps
// none above it after a paragraph of its own style, and none below it before one (Word's
// lists of one style run on without gaps).
DocxSpacing spacing_in_place(std::span<const DocxBlockElement> blocks, size_t i,
                             const DocxDocument& doc, const TableLayers* table = nullptr) {
    const DocxParagraph& p = *blocks[i].paragraph();
    DocxSpacing out = paragraph_spacing(p, doc, table);
    if (!contextual_spacing(p, doc)) return out;
    const std::optional<std::string> style = paragraph_style_of(p, doc);
    auto same_style = [&](size_t k) {
        const DocxParagraph* other = k < blocks.size() ? blocks[k].paragraph() : nullptr;
        return other && paragraph_style_of(*other, doc) == style;
    };
    if (i > 0 && same_style(i - 1)) out.before = 0;
    if (same_style(i + 1)) out.after = 0;
    return out;
}

// A right-to-left paragraph's left indent (its start) is at the right of the page, and its
// right one at the left; the IR names them as they print.
void apply_indentation(const DocxIndentation& ind, IrParagraph& para) {
    para.indent_left_twips = para.right_to_left ? ind.right : ind.left;
    para.indent_right_twips = para.right_to_left ? ind.left : ind.right;
    para.first_line_indent_twips = ind.first_line_offset();
}

// The paragraph's alignment: its own, else its style's, else its table's style's.
std::optional<office_kiln::Alignment> paragraph_alignment(const DocxParagraph& p,
                                                          const DocxDocument& doc,
                                                          const TableLayers* table = nullptr) {
    if (p.properties && p.properties->alignment) return map_alignment(p.properties->alignment);
    std::optional<docx::Alignment> found;
    if (const std::optional<std::string> id =
            doc.styles ? paragraph_style_of(p, doc) : std::nullopt)
        found =
            doc.styles->inherited(*id, [](const DocxStyle& s) -> std::optional<docx::Alignment> {
                if (s.paragraph_properties) return s.paragraph_properties->alignment;
                return std::nullopt;
            });
    if (table)
        for (const DocxParagraphProperties* layer : table->paragraphs)
            if (!found) found = layer->alignment;
    return map_alignment(found);
}

void apply_spacing(const DocxSpacing& sp, IrParagraph& para) {
    if (sp.before) para.space_before_twips = static_cast<uint32_t>(std::max(*sp.before, 0));
    if (sp.after) para.space_after_twips = static_cast<uint32_t>(std::max(*sp.after, 0));
    if (sp.line && sp.line->value > 0) {
        LineSpacing ls;
        const LineRule rule = sp.line->rule.value_or(LineRule::Auto);
        ls.rule = rule == LineRule::Exact     ? LineSpacing::Rule::Exact
                  : rule == LineRule::AtLeast ? LineSpacing::Rule::AtLeast
                                              : LineSpacing::Rule::Auto;
        ls.value = static_cast<uint32_t>(sp.line->value);
        para.line_spacing = ls;
    }
}

std::optional<BorderSide> border_side(const std::optional<DocxBorderLine>& b) {
    if (!b || b->val == "none" || b->val == "nil") return std::nullopt;
    BorderSide side;
    static constexpr std::pair<std::string_view, BorderLineStyle> kStyles[] = {
        {"thick", BorderLineStyle::Thick},   {"double", BorderLineStyle::Double},
        {"dotted", BorderLineStyle::Dotted}, {"dashed", BorderLineStyle::Dashed},
        {"wave", BorderLineStyle::Wave},     {"dashSmallGap", BorderLineStyle::DashSmallGap},
        {"outset", BorderLineStyle::Outset}, {"inset", BorderLineStyle::Inset},
    };
    for (const auto& [name, style] : kStyles)
        if (b->val == name) side.style = style;
    if (b->color) side.color = rgb(*b->color);
    side.size = b->size;
    side.space = b->space;
    return side;
}

// The paragraph's borders: its own w:pBdr, else the nearest one along its style's chain.
OptBox<ParagraphBorders> paragraph_borders(const DocxParagraph& p, const DocxDocument& doc) {
    std::optional<DocxBorderLines> found;
    if (p.properties) found = p.properties->borders;
    if (!found && doc.styles)
        if (const std::optional<std::string> id = paragraph_style_of(p, doc))
            found = doc.styles->inherited(*id,
                                          [](const DocxStyle& s) -> std::optional<DocxBorderLines> {
                                              if (s.paragraph_properties)
                                                  return s.paragraph_properties->borders;
                                              return std::nullopt;
                                          });
    if (!found) return std::nullopt;
    ParagraphBorders out{border_side(found->top), border_side(found->bottom),
                         border_side(found->left), border_side(found->right),
                         border_side(found->between)};
    if (out == ParagraphBorders{}) return std::nullopt;
    return out;
}

void paragraph_to_ir(const DocxParagraph& p, const DocxDocument& doc, Elements& out,
                     FollowingBlocks& following, const TableLayers* table,
                     const DocxSpacing& spacing) {
    const bool right_to_left = paragraph_bidi(p, doc);
    const auto alignment = printed_alignment(paragraph_alignment(p, doc, table), right_to_left);
    std::optional<uint8_t> heading;
    if (p.properties) {
        if (p.properties->outline_level)
            heading = static_cast<uint8_t>(std::min<int>(*p.properties->outline_level + 1, 6));
        else if (p.properties->style_id && doc.styles)
            if (auto lvl = doc.styles->heading_level(*p.properties->style_id))
                heading = static_cast<uint8_t>(std::min<int>(*lvl + 1, 6));
    }
    std::vector<InlineContent> full = paragraph_inline_content(p, doc, table);
    if (p.properties && p.properties->bottom_border() && !has_visible_content(full)) {
        out.push_back(make_element(ThematicBreak{}));
        return;
    }
    if (heading) {
        IrHeading h;
        h.level = *heading;
        h.plain_weight = !all_text_bold(full);
        h.content = std::move(full);
        h.alignment = alignment;
        h.right_to_left = right_to_left;
        h.frame_position = map_frame(p);
        out.push_back(make_element(std::move(h)));
        append_drawings(p, doc, out, following);
        return;
    }
    std::vector<InlineContent> collected;
    bool page_break = false;
    const RunLook look = paragraph_look(p, doc, table);
    for (const auto& item : p.content) {
        if (const auto* h = std::get_if<DocxHyperlink>(&item)) {
            if (page_break) continue;
            const auto link = hyperlink_of(*h);
            for (const auto& r : h->runs) run_inline_content(r, link, look, doc, collected);
        } else if (const auto* run = std::get_if<DocxRun>(&item)) {
            if (has_page_break(*run)) page_break = true;
            if (!page_break) run_inline_content(*run, std::nullopt, look, doc, collected);
        }
    }
    if (collected.empty() && page_break) {
        out.push_back(make_element(ThematicBreak{}));
    } else {
        IrParagraph para;
        para.content = collected.empty() ? std::move(full) : std::move(collected);
        para.alignment = alignment;
        para.right_to_left = right_to_left;
        para.frame_position = map_frame(p);
        apply_spacing(spacing, para);
        para.border = paragraph_borders(p, doc);
        apply_indentation(paragraph_indentation(p, doc, table), para);
        out.push_back(make_element(std::move(para)));
        if (page_break) out.push_back(make_element(ThematicBreak{}));
    }
    append_drawings(p, doc, out, following);
}

// A paragraph's list numbering: its own, else the one its paragraph style carries (Word's
// "List Number" and "List Bullet" number through the style alone). A heading whose style
// numbers it stays a heading, and a style's numbering counts only where the numbering part
// defines its level.
std::optional<DocxNumberingRef> numbering_of(const DocxBlockElement& b, const DocxDocument& doc) {
    const DocxParagraph* p = b.paragraph();
    if (!p || !p->properties) return std::nullopt;
    const auto& pp = *p->properties;
    // Numbering 0 takes a paragraph out of any list, its style's included.
    if (pp.numbering) return pp.numbering->num_id == 0 ? std::nullopt : pp.numbering;
    if (!pp.style_id || !doc.styles || pp.outline_level) return std::nullopt;
    if (doc.styles->heading_level(*pp.style_id)) return std::nullopt;
    auto ref = doc.styles->list_numbering(*pp.style_id);
    if (!ref || !doc.numbering || !doc.numbering->level(ref->num_id, ref->ilvl))
        return std::nullopt;
    return ref;
}

// One numbered paragraph of a run of them, before nesting.
struct ListEntry {
    uint32_t num_id = 0;
    uint8_t depth = 0; // how far in it prints, 0 outermost
    const DocxLevel* level = nullptr;
    std::vector<InlineContent> content;
    // The paragraph's indent and its first line's against it (twips), where known.
    std::optional<int32_t> indent, first_line;
    // The room the paragraph leaves below itself (twips), where known.
    std::optional<int32_t> space_after;
    // How far apart its lines stand, where the document says.
    std::optional<LineSpacing> line_spacing;
    // The paragraph runs right to left: its indent is from the right, where its marker stands.
    bool right_to_left = false;
};

// The item's content: one paragraph holding the entry's indents, so that a layout can set the
// marker and text where the document has them.
Elements entry_content(ListEntry& entry) {
    Elements out = list_item_content(std::move(entry.content));
    if (!out.empty())
        if (IrParagraph* p = out.front().get<IrParagraph>()) {
            p->right_to_left = entry.right_to_left;
            (entry.right_to_left ? p->indent_right_twips : p->indent_left_twips) = entry.indent;
            p->first_line_indent_twips = entry.first_line;
            if (entry.space_after)
                p->space_after_twips = static_cast<uint32_t>(std::max(*entry.space_after, 0));
            p->line_spacing = entry.line_spacing;
        }
    return out;
}

std::optional<ListStyle> list_style_of(const DocxLevel* level) {
    if (!level) return std::nullopt;
    switch (level->num_fmt.kind) {
    case DocxNumFmt::Kind::Decimal: return ListStyle::Decimal;
    case DocxNumFmt::Kind::LowerRoman: return ListStyle::LowerRoman;
    case DocxNumFmt::Kind::UpperRoman: return ListStyle::UpperRoman;
    case DocxNumFmt::Kind::LowerLetter: return ListStyle::LowerAlpha;
    case DocxNumFmt::Kind::UpperLetter: return ListStyle::UpperAlpha;
    case DocxNumFmt::Kind::Bullet: return ListStyle::Bullet;
    default: return std::nullopt;
    }
}

bool is_ordered(const DocxLevel* level) {
    return level && level->num_fmt.kind != DocxNumFmt::Kind::Bullet &&
           level->num_fmt.kind != DocxNumFmt::Kind::None;
}

// Entries [begin, end) as one list: its kind from its first entry, the shallowest entries its
// items, and the deeper entries after each nested under it. Deeper entries with nothing above
// them open an item of their own with no text.
IrList nest_entries(std::vector<ListEntry>& entries, size_t begin, size_t end, uint32_t depth) {
    IrList list;
    list.ordered = is_ordered(entries[begin].level);
    list.style = list_style_of(entries[begin].level);
    if (const DocxLevel* l = entries[begin].level; l && l->start != 1 && list.ordered)
        list.start_number = l->start;
    uint8_t base = entries[begin].depth;
    for (size_t k = begin; k < end; ++k) base = std::min(base, entries[k].depth);
    for (size_t g = begin; g < end;) {
        IrListItem item;
        size_t next = g + 1;
        if (depth >= kMaxIrDepth) {
            // Past the depth bound deeper entries stay siblings instead of nesting further.
            item.content = entry_content(entries[g]);
        } else if (entries[g].depth > base) {
            while (next < end && entries[next].depth > base) ++next;
            item.nested = Box<IrList>(nest_entries(entries, g, next, depth + 1));
        } else {
            item.content = entry_content(entries[g]);
            while (next < end && entries[next].depth > base) ++next;
            if (next > g + 1)
                item.nested = Box<IrList>(nest_entries(entries, g + 1, next, depth + 1));
        }
        list.items.push_back(std::move(item));
        g = next;
    }
    return list;
}

// How far in each entry prints. Where every paragraph's indent is known (its own, else its
// level's), the distinct indents ranked: styles such as "List Bullet 2" number through an
// instance of their own at its level 0, indented further. Otherwise the level numbers.
void set_list_depths(std::vector<ListEntry>& entries,
                     std::span<const std::optional<int32_t>> indents,
                     std::span<const uint8_t> levels) {
    const bool all_known =
        std::all_of(indents.begin(), indents.end(),
                    [](const std::optional<int32_t>& v) { return v.has_value(); });
    if (!all_known) {
        for (size_t k = 0; k < entries.size(); ++k) entries[k].depth = levels[k];
        return;
    }
    std::vector<int32_t> distinct;
    for (const auto& v : indents) distinct.push_back(*v);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto rank =
            std::lower_bound(distinct.begin(), distinct.end(), *indents[k]) - distinct.begin();
        entries[k].depth = static_cast<uint8_t>(std::min<std::ptrdiff_t>(rank, 255));
    }
}

// The lists of the run of numbered paragraphs that starts at blocks[i]; returns the index after
// its last paragraph. An outermost paragraph of another numbering starts a new list.
size_t list_to_ir(std::span<const DocxBlockElement> blocks, size_t i, const DocxDocument& doc,
                  Elements& out, const TableLayers* table) {
    std::vector<ListEntry> entries;
    std::vector<std::optional<int32_t>> indents;
    std::vector<uint8_t> levels;
    for (; i < blocks.size(); ++i) {
        const std::optional<DocxNumberingRef> ref = numbering_of(blocks[i], doc);
        if (!ref) break;
        const DocxParagraph& p = *blocks[i].paragraph();
        ListEntry entry;
        entry.num_id = ref->num_id;
        if (doc.numbering) entry.level = doc.numbering->level(ref->num_id, ref->ilvl);
        entry.content = paragraph_inline_content(p, doc, table);
        std::optional<int32_t> indent, first_line;
        if (const auto& own = p.properties->indentation) {
            indent = own->left;
            first_line = own->first_line_offset();
        }
        if (!indent && entry.level) indent = entry.level->indent_left;
        if (!first_line && entry.level) first_line = entry.level->indent_first_line;
        entry.indent = indent;
        entry.first_line = first_line;
        const DocxSpacing spacing = spacing_in_place(blocks, i, doc);
        entry.space_after = spacing.after;
        IrParagraph spaced;
        apply_spacing(spacing, spaced);
        entry.line_spacing = spaced.line_spacing;
        entry.right_to_left = paragraph_bidi(p, doc);
        indents.push_back(indent);
        levels.push_back(ref->ilvl);
        entries.push_back(std::move(entry));
    }
    set_list_depths(entries, indents, levels);
    uint8_t outermost = UINT8_MAX;
    for (const ListEntry& e : entries) outermost = std::min(outermost, e.depth);
    size_t begin = 0;
    for (size_t k = 1; k <= entries.size(); ++k) {
        if (k < entries.size() &&
            (entries[k].depth != outermost || entries[k].num_id == entries[begin].num_id))
            continue;
        out.push_back(make_element(nest_entries(entries, begin, k, 1)));
        begin = k;
    }
    return i;
}

uint64_t cell_span(const DocxTableCell& c) {
    if (c.properties && c.properties->grid_span) return *c.properties->grid_span;
    return 1;
}

// A table's or cell's rule side as the layout takes it: a side written as none or nil stays, so
// that it hides the rule a table or its style would draw there.
std::optional<BorderSide> table_border_side(const std::optional<DocxBorderLine>& b) {
    if (!b) return std::nullopt;
    if (b->val == "none" || b->val == "nil") return BorderSide{BorderLineStyle::None, {}, {}, {}};
    return border_side(b);
}

OptBox<TableBorders> table_borders_ir(const DocxTableBorderLines& b) {
    TableBorders out{table_border_side(b.top),      table_border_side(b.bottom),
                     table_border_side(b.left),     table_border_side(b.right),
                     table_border_side(b.inside_h), table_border_side(b.inside_v)};
    if (out == TableBorders{}) return std::nullopt;
    return out;
}

// The table's rules side by side: its own w:tblBorders, else the nearest along its style's
// chain (the document's default table style when it names none).
DocxTableBorderLines table_border_lines(const DocxTable& t, const DocxDocument& doc) {
    DocxTableBorderLines lines;
    if (t.properties && t.properties->borders) lines = *t.properties->borders;
    if (!doc.styles) return lines;
    std::optional<std::string> id = t.properties ? t.properties->style : std::nullopt;
    if (!id) id = doc.styles->default_table_style;
    if (!id) return lines;
    using Side = std::optional<DocxBorderLine> DocxTableBorderLines::*;
    for (Side side : {&DocxTableBorderLines::top, &DocxTableBorderLines::bottom,
                      &DocxTableBorderLines::left, &DocxTableBorderLines::right,
                      &DocxTableBorderLines::inside_h, &DocxTableBorderLines::inside_v}) {
        if (lines.*side) continue;
        lines.*side =
            doc.styles->inherited(*id, [side](const DocxStyle& s) -> std::optional<DocxBorderLine> {
                if (s.table_properties && s.table_properties->borders)
                    return (*s.table_properties->borders).*side;
                return std::nullopt;
            });
    }
    return lines;
}

// A table's style and the styles it is based on, nearest first.
std::vector<const DocxStyle*> table_style_chain(const DocxTable& t, const DocxDocument& doc) {
    std::vector<const DocxStyle*> chain;
    if (!doc.styles) return chain;
    std::optional<std::string> id = t.properties ? t.properties->style : std::nullopt;
    if (!id) id = doc.styles->default_table_style;
    if (!id) return chain;
    doc.styles->inherited(*id, [&](const DocxStyle& s) -> std::optional<bool> {
        chain.push_back(&s);
        return std::nullopt;
    });
    return chain;
}

// Where a cell stands in its table, in grid columns.
struct CellPlace {
    size_t row = 0, rows = 1;
    uint64_t column = 0, span = 1, columns = 1;
    bool first_row() const { return row == 0; }
    bool last_row() const { return row + 1 == rows; }
    bool first_column() const { return column == 0; }
    bool last_column() const { return column + span >= columns; }
};

// The regions of its style's table a cell lies in, as the table's look turns them on, strongest
// first.
std::vector<DocxTableRegion> cell_regions(const CellPlace& at, const DocxTableLook& look) {
    using R = DocxTableRegion;
    std::vector<R> out;
    const bool top = look.first_row && at.first_row(), bottom = look.last_row && at.last_row();
    const bool left = look.first_column && at.first_column();
    const bool right = look.last_column && at.last_column();
    if (top && right) out.push_back(R::NeCell);
    if (top && left) out.push_back(R::NwCell);
    if (bottom && right) out.push_back(R::SeCell);
    if (bottom && left) out.push_back(R::SwCell);
    if (bottom) out.push_back(R::LastRow);
    if (top) out.push_back(R::FirstRow);
    if (right) out.push_back(R::LastColumn);
    if (left) out.push_back(R::FirstColumn);
    if (!look.no_h_band && !top && !bottom) {
        const size_t band = at.row - (look.first_row ? 1 : 0);
        out.push_back(band % 2 == 0 ? R::Band1Horz : R::Band2Horz);
    }
    if (!look.no_v_band && !left && !right) {
        const uint64_t band = at.column - (look.first_column ? 1 : 0);
        out.push_back(band % 2 == 0 ? R::Band1Vert : R::Band2Vert);
    }
    return out;
}

bool is_row_region(DocxTableRegion r) {
    using R = DocxTableRegion;
    return r == R::FirstRow || r == R::LastRow || r == R::Band1Horz || r == R::Band2Horz;
}

bool is_column_region(DocxTableRegion r) {
    using R = DocxTableRegion;
    return r == R::FirstColumn || r == R::LastColumn || r == R::Band1Vert || r == R::Band2Vert;
}

// A table style's formats of the regions a cell lies in, strongest first, each from the
// nearest style of the chain that formats its region.
struct CellFormats {
    std::vector<std::pair<DocxTableRegion, const DocxTableStyleRegion*>> regions;
    const std::vector<const DocxStyle*>* chain = nullptr;
};

CellFormats cell_formats(const CellPlace& at, const DocxTableLook& look,
                         const std::vector<const DocxStyle*>& chain) {
    CellFormats out;
    out.chain = &chain;
    if (chain.empty()) return out;
    for (DocxTableRegion region : cell_regions(at, look))
        for (const DocxStyle* style : chain) {
            const auto it =
                std::find_if(style->regions.begin(), style->regions.end(),
                             [&](const DocxTableStyleRegion& f) { return f.region == region; });
            if (it == style->regions.end()) continue;
            out.regions.emplace_back(region, &*it);
            break;
        }
    return out;
}

// The colour a shading fills with: its fill colour, or for a solid pattern its pattern colour;
// nothing for automatic.
std::optional<RgbColor> shading_color(const DocxShading& shd) {
    const std::optional<std::string>& hex = shd.val == "solid" ? shd.color : shd.fill;
    if (shd.val == "nil" || !hex) return std::nullopt;
    if (auto c = parse_srgb_value(*hex)) return rgb(*c);
    return std::nullopt;
}

// The cell's fill: its own shading, else that of the strongest region that shades, else the
// style's for every cell. A shading given as automatic fills nothing and hides those below.
std::optional<RgbColor> cell_fill(const DocxTableCell& c, const CellFormats& formats) {
    if (c.properties && c.properties->shading) return shading_color(*c.properties->shading);
    for (const auto& [region, f] : formats.regions)
        if (f->cell_properties && f->cell_properties->shading)
            return shading_color(*f->cell_properties->shading);
    for (const DocxStyle* style : *formats.chain)
        if (style->cell_properties && style->cell_properties->shading)
            return shading_color(*style->cell_properties->shading);
    return std::nullopt;
}

// The run and paragraph formats of the cell's regions, strongest first, then the style
// chain's own.
TableLayers cell_layers(const CellFormats& formats) {
    TableLayers layers;
    for (const auto& [region, f] : formats.regions) {
        if (f->run_properties) layers.runs.push_back(&*f->run_properties);
        if (f->paragraph_properties) layers.paragraphs.push_back(&*f->paragraph_properties);
    }
    for (const DocxStyle* style : *formats.chain) {
        if (style->run_properties) layers.runs.push_back(&*style->run_properties);
        if (style->paragraph_properties) layers.paragraphs.push_back(&*style->paragraph_properties);
    }
    return layers;
}

// The cell's rules: each side its own tcBorders give, else the strongest region that gives one
// there. A region's outer sides stand on its edge; within it (between the cells of a row region,
// say) its inside rules do, and so they do on an edge the region leaves open inside the table.
DocxTableBorderLines cell_border_lines(const DocxTableCell& c, const CellPlace& at,
                                       const CellFormats& formats) {
    DocxTableBorderLines out;
    if (c.properties && c.properties->borders) out = *c.properties->borders;
    using L = DocxTableBorderLines;
    using Side = std::optional<DocxBorderLine> L::*;
    struct Edge {
        Side side, inside;
        bool table_edge;  // the side lies on the table's edge
        bool across_rows; // a top or bottom side
    };
    const Edge edges[] = {
        {&L::top, &L::inside_h, at.first_row(), true},
        {&L::bottom, &L::inside_h, at.last_row(), true},
        {&L::left, &L::inside_v, at.first_column(), false},
        {&L::right, &L::inside_v, at.last_column(), false},
    };
    for (const Edge& e : edges) {
        if (out.*(e.side)) continue;
        for (const auto& [region, f] : formats.regions) {
            if (!f->cell_properties || !f->cell_properties->borders) continue;
            const L& given = *f->cell_properties->borders;
            // A row region's top and bottom are its edges, its left and right only at the
            // table's; a column region the other way round.
            const bool region_edge = e.across_rows ? !is_column_region(region) || e.table_edge
                                                   : !is_row_region(region) || e.table_edge;
            std::optional<DocxBorderLine> line;
            if (region_edge) line = given.*(e.side);
            if (!line && !e.table_edge) line = given.*(e.inside);
            if (line) {
                out.*(e.side) = line;
                break;
            }
        }
    }
    return out;
}

// The table's cell margins, each side its own, else the nearest style's.
OptBox<CellPadding> table_cell_margins(const DocxTable& t,
                                       const std::vector<const DocxStyle*>& chain) {
    DocxMarginWidths m;
    using M = std::optional<int32_t> DocxMarginWidths::*;
    auto fill = [&m](const std::optional<DocxTableProperties>& tp) {
        if (!tp || !tp->cell_margins) return;
        for (M side : {&DocxMarginWidths::top, &DocxMarginWidths::bottom, &DocxMarginWidths::left,
                       &DocxMarginWidths::right})
            if (!(m.*side)) m.*side = (*tp->cell_margins).*side;
    };
    fill(t.properties);
    for (const DocxStyle* style : chain) fill(style->table_properties);
    if (m == DocxMarginWidths{}) return std::nullopt;
    auto twips = [](const std::optional<int32_t>& v) -> std::optional<uint32_t> {
        if (!v) return std::nullopt;
        return static_cast<uint32_t>(std::max(*v, 0));
    };
    return CellPadding{twips(m.top), twips(m.bottom), twips(m.left), twips(m.right)};
}

// The margins a cell gives itself (w:tcMar), side by side; the table's hold where it gives none.
OptBox<CellPadding> cell_margins(const DocxTableCell& c) {
    if (!c.properties || !c.properties->margins) return std::nullopt;
    const DocxMarginWidths& m = *c.properties->margins;
    if (m == DocxMarginWidths{}) return std::nullopt;
    auto twips = [](const std::optional<int32_t>& v) -> std::optional<uint32_t> {
        if (!v) return std::nullopt;
        return static_cast<uint32_t>(std::max(*v, 0));
    };
    return CellPadding{twips(m.top), twips(m.bottom), twips(m.left), twips(m.right)};
}

// The margins around a cell's text, each side its own (w:tcMar), else the strongest of its
// style's regions' that gives one, else its style's for every cell; the table's hold where
// none gives one.
OptBox<CellPadding> styled_cell_margins(const DocxTableCell& c, const CellFormats& formats) {
    DocxMarginWidths m;
    using M = std::optional<int32_t> DocxMarginWidths::*;
    auto fill = [&m](const std::optional<DocxTableCellProperties>& cp) {
        if (!cp || !cp->margins) return;
        for (M side : {&DocxMarginWidths::top, &DocxMarginWidths::bottom, &DocxMarginWidths::left,
                       &DocxMarginWidths::right})
            if (!(m.*side)) m.*side = (*cp->margins).*side;
    };
    fill(c.properties);
    for (const auto& [region, f] : formats.regions) fill(f->cell_properties);
    for (const DocxStyle* style : *formats.chain) fill(style->cell_properties);
    if (m == DocxMarginWidths{}) return std::nullopt;
    auto twips = [](const std::optional<int32_t>& v) -> std::optional<uint32_t> {
        if (!v) return std::nullopt;
        return static_cast<uint32_t>(std::max(*v, 0));
    };
    return CellPadding{twips(m.top), twips(m.bottom), twips(m.left), twips(m.right)};
}

// Word's default margin left and right of a cell's text, in twips.
constexpr int32_t kDefaultCellMargin = 108;

// How far in from the text margin the table's first cell's text starts (twips), where that is
// not at the margin: the table's indent (its own, else its style's). Word 2013 and later
// (compatibility mode 15) measure the indent to the table's edge, so the first cell's left
// margin comes on top; older versions, and documents that name none, to the text.
std::optional<int32_t> table_text_indent(const DocxTable& t,
                                         const std::vector<const DocxStyle*>& chain,
                                         const OptBox<CellPadding>& table_margins,
                                         const DocxDocument& doc) {
    std::optional<int32_t> indent = t.properties ? t.properties->indent : std::nullopt;
    for (const DocxStyle* style : chain)
        if (!indent && style->table_properties) indent = style->table_properties->indent;
    if (!doc.compatibility_mode || *doc.compatibility_mode < 15) return indent;
    int64_t margin = kDefaultCellMargin;
    if (table_margins && table_margins->left_twips) margin = *table_margins->left_twips;
    if (!t.rows.empty() && !t.rows.front().cells.empty())
        if (const auto own = cell_margins(t.rows.front().cells.front()); own && own->left_twips)
            margin = *own->left_twips;
    const int64_t text = int64_t(indent.value_or(0)) + margin;
    return static_cast<int32_t>(std::clamp<int64_t>(text, INT32_MIN, INT32_MAX));
}

bool is_merge(const DocxTableCell& c, DocxVMerge kind) {
    return c.properties && c.properties->v_merge == kind;
}

IrTable table_to_ir(const DocxTable& t, const DocxDocument& doc, uint32_t depth) {
    // Grid position of every cell, row by row; sums of spans are 64-bit so no file can wrap.
    std::vector<std::vector<uint64_t>> positions(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r) {
        uint64_t pos = 0;
        for (const auto& c : t.rows[r].cells) {
            positions[r].push_back(pos);
            pos += cell_span(c);
        }
    }
    // The first cell of row r at grid position c, or null. Positions grow along a row (spans
    // of 0 repeat one), so a binary search finds it.
    auto cell_at = [&](size_t r, uint64_t c) -> const DocxTableCell* {
        const auto& p = positions[r];
        const auto it = std::lower_bound(p.begin(), p.end(), c);
        if (it == p.end() || *it != c) return nullptr;
        return &t.rows[r].cells[static_cast<size_t>(it - p.begin())];
    };
    // A restart cell spans the directly following rows whose cell at its position continues it;
    // each continuing row is counted for the one restart above it, so this stays linear.
    auto row_span = [&](size_t r, uint64_t c) -> uint32_t {
        const DocxTableCell* first = cell_at(r, c);
        if (!first || !is_merge(*first, DocxVMerge::Restart)) return 1;
        uint64_t span = 1;
        for (size_t k = r + 1; k < t.rows.size(); ++k) {
            const DocxTableCell* next = cell_at(k, c);
            if (!next || !is_merge(*next, DocxVMerge::Continue)) break;
            ++span;
        }
        return static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX));
    };

    IrTable table;
    table.border = table_borders_ir(table_border_lines(t, doc));
    const std::vector<const DocxStyle*> chain = table_style_chain(t, doc);
    table.cell_margins = table_cell_margins(t, chain);
    table.indent_left_twips = table_text_indent(t, chain, table.cell_margins, doc);
    const DocxTableLook look =
        t.properties && t.properties->look ? *t.properties->look : DocxTableLook{};
    uint64_t grid_columns = t.grid.size();
    for (size_t r = 0; r < t.rows.size(); ++r)
        if (!t.rows[r].cells.empty())
            grid_columns =
                std::max(grid_columns, positions[r].back() + cell_span(t.rows[r].cells.back()));
    // The grid's column widths, when it gives a usable one for every column; without a grid,
    // the widths the first row's cells give in twips, when each gives one and spans one column.
    if (std::all_of(t.grid.begin(), t.grid.end(), [](int32_t w) { return w > 0; }))
        table.column_widths_twips.assign(t.grid.begin(), t.grid.end());
    if (t.grid.empty() && !t.rows.empty()) {
        std::vector<uint32_t> widths;
        for (const DocxTableCell& c : t.rows.front().cells) {
            const auto& w = c.properties ? c.properties->width : std::nullopt;
            if (!w || w->width_type != DocxWidthType::Dxa || w->value <= 0 || cell_span(c) != 1) {
                widths.clear();
                break;
            }
            widths.push_back(static_cast<uint32_t>(w->value));
        }
        table.column_widths_twips = std::move(widths);
    }
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const DocxTableRow& row = t.rows[r];
        IrTableRow out_row;
        out_row.is_header = row.properties && row.properties->is_header;
        out_row.allow_break = true;
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const DocxTableCell& c = row.cells[i];
            if (is_merge(c, DocxVMerge::Continue)) continue;
            IrTableCell cell;
            cell.col_span = static_cast<uint32_t>(std::min<uint64_t>(cell_span(c), UINT32_MAX));
            cell.row_span = row_span(r, positions[r][i]);
            const CellPlace place{r, t.rows.size(), positions[r][i], cell_span(c), grid_columns};
            const CellFormats formats = cell_formats(place, look, chain);
            const TableLayers layers = cell_layers(formats);
            if (depth < kMaxIrDepth)
                blocks_to_ir(c.blocks, doc, cell.content, depth + 1,
                             layers.empty() ? nullptr : &layers);
            cell.background_color = cell_fill(c, formats);
            if (c.properties && c.properties->width &&
                c.properties->width->width_type == DocxWidthType::Dxa &&
                c.properties->width->value > 0)
                cell.width_twips = static_cast<uint32_t>(c.properties->width->value);
            cell.border = table_borders_ir(cell_border_lines(c, place, formats));
            cell.padding = styled_cell_margins(c, formats);
            out_row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(out_row));
    }
    return table;
}

void blocks_to_ir(std::span<const DocxBlockElement> blocks, const DocxDocument& doc, Elements& out,
                  uint32_t depth, const TableLayers* table) {
    std::vector<bool> taken; // blocks that a floating text box printed
    size_t i = 0;
    while (i < blocks.size()) {
        if (i < taken.size() && taken[i]) {
            ++i;
            continue;
        }
        const DocxBlockElement& b = blocks[i];
        if (const DocxTable* t = b.table()) {
            out.push_back(make_element(table_to_ir(*t, doc, depth)));
            ++i;
        } else if (numbering_of(b, doc)) {
            i = list_to_ir(blocks, i, doc, out, table);
        } else {
            FollowingBlocks following{blocks, i + 1, taken, depth};
            paragraph_to_ir(*b.paragraph(), doc, out, following, table,
                            spacing_in_place(blocks, i, doc, table));
            ++i;
        }
    }
}

} // namespace

void docx_blocks_to_ir(std::span<const DocxBlockElement> blocks, const DocxDocument& doc,
                       Elements& out, uint32_t depth) {
    blocks_to_ir(blocks, doc, out, depth, nullptr);
}

namespace {

bool all_empty_paragraphs(const Elements& elements) {
    return std::all_of(elements.begin(), elements.end(), [](const Element& e) {
        const IrParagraph* p = e.get<IrParagraph>();
        return p && p->content.empty();
    });
}

std::optional<std::string> heading_title(const Elements& elements) {
    for (const Element& e : elements)
        if (const IrHeading* h = e.get<IrHeading>()) return inline_plain_text(h->content);
    return std::nullopt;
}

uint32_t clamp_u32(int64_t v) {
    if (v < 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
}

PageSetup page_setup_of(const DocxSection& s) {
    PageSetup p;
    if (s.page_size) {
        p.width_twips = clamp_u32(s.page_size->width);
        p.height_twips = clamp_u32(s.page_size->height);
        p.landscape = s.page_size->orientation == Orientation::Landscape;
    }
    if (s.margins) {
        p.margin_top_twips = clamp_u32(s.margins->top);
        p.margin_bottom_twips = clamp_u32(s.margins->bottom);
        p.margin_left_twips = clamp_u32(s.margins->left);
        p.margin_right_twips = clamp_u32(s.margins->right);
        p.header_distance_twips = s.margins->header ? clamp_u32(*s.margins->header) : 720;
        p.footer_distance_twips = s.margins->footer ? clamp_u32(*s.margins->footer) : 720;
    }
    return p;
}

// How section `i` starts: where its properties name no start, on a new page. A section that
// starts in the next column (nextColumn) is read as one starting a new page. The layout starts
// even- and odd-page sections on a new page too, adding no blank page to reach the parity.
SectionBreakType break_type_of(const DocxDocument& doc, size_t i) {
    if (i >= doc.sections.size() || !doc.sections[i].start) return SectionBreakType::NextPage;
    const std::string& start = *doc.sections[i].start;
    if (start == "continuous") return SectionBreakType::Continuous;
    if (start == "evenPage") return SectionBreakType::EvenPage;
    if (start == "oddPage") return SectionBreakType::OddPage;
    return SectionBreakType::NextPage;
}

} // namespace

DocumentIR docx_to_ir(const DocxDocument& doc) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Docx;
    const size_t n = doc.blocks.size();
    const auto& ends = doc.section_breaks;

    std::vector<std::pair<size_t, size_t>> ranges;
    if (ends.empty()) {
        ranges.emplace_back(0, n);
    } else {
        size_t prev = 0;
        for (uint64_t e : ends) {
            const size_t c = static_cast<size_t>(std::min<uint64_t>(e, n));
            if (c > prev) ranges.emplace_back(prev, c);
            prev = c;
        }
        if (ends.back() < n)
            ranges.emplace_back(static_cast<size_t>(ends.back()), n);
        else if (ranges.empty())
            ranges.emplace_back(n, n);
    }

    // Header and footer parts, each converted once; references that share one part share its
    // blocks. A section takes the bands it names and inherits each kind it does not name from
    // the section before, as a word processor does.
    std::unordered_map<const DocxBlocks*, Elements> parts;
    for (const LoadedHeaderFooter& hf : doc.headers_footers) {
        if (!hf.blocks || parts.contains(hf.blocks.get())) continue;
        Elements els;
        docx_blocks_to_ir(*hf.blocks, doc, els);
        if (els.empty() || all_empty_paragraphs(els)) els.clear();
        parts.emplace(hf.blocks.get(), std::move(els));
    }
    // Slot: 0 default, 1 first, 2 even; headers then footers.
    std::array<const Elements*, 6> bands{};
    std::unordered_map<size_t, std::vector<const LoadedHeaderFooter*>> by_section;
    for (const LoadedHeaderFooter& hf : doc.headers_footers)
        if (hf.blocks) by_section[hf.section].push_back(&hf);
    size_t copies = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto [a, b] = ranges[i];
        IrSection s;
        docx_blocks_to_ir(std::span(doc.blocks).subspan(a, b - a), doc, s.elements);
        s.title = heading_title(s.elements);
        if (s.title && !ir.metadata.title) ir.metadata.title = s.title;
        bool title_page = false;
        if (i < doc.sections.size()) {
            const DocxSection& rec = doc.sections[i];
            s.page_setup = page_setup_of(rec);
            title_page = rec.title_page;
            if (rec.columns && *rec.columns >= 2) {
                SectionColumns cols;
                cols.count = *rec.columns;
                cols.space_twips = rec.column_space;
                s.columns = cols;
            }
        }
        if (const auto named = by_section.find(i); named != by_section.end())
            for (const LoadedHeaderFooter* hf : named->second) {
                const size_t slot =
                    static_cast<size_t>(hf->header_footer_type) + (hf->is_header ? 0 : 3);
                bands[slot] = &parts.at(hf->blocks.get());
            }
        s.break_type = i == 0 ? SectionBreakType::Continuous : break_type_of(doc, i);
        auto band = [&](size_t slot) -> std::optional<HeaderFooter> {
            if (!bands[slot] || bands[slot]->empty() || copies > kMaxHeaderFooterCopies)
                return std::nullopt;
            copies += bands[slot]->size();
            return HeaderFooter{*bands[slot]};
        };
        s.header = band(0);
        s.footer = band(3);
        if (title_page) {
            s.first_page_header = band(1);
            s.first_page_footer = band(4);
        }
        s.even_page_header = band(2);
        s.even_page_footer = band(5);
        ir.sections.push_back(std::move(s));
    }
    // The notes follow the last section's content, where their references find them.
    if (!ir.sections.empty() && (!doc.footnotes.empty() || !doc.endnotes.empty())) {
        Elements& last = ir.sections.back().elements;
        for (const DocxNoteBody& note : doc.footnotes) {
            Footnote f;
            f.id = note.id;
            docx_blocks_to_ir(note.blocks, doc, f.content);
            last.push_back(make_element(std::move(f)));
        }
        for (const DocxNoteBody& note : doc.endnotes) {
            Endnote e;
            e.id = note.id;
            docx_blocks_to_ir(note.blocks, doc, e.content);
            last.push_back(make_element(std::move(e)));
        }
    }
    return ir;
}

} // namespace office_kiln
