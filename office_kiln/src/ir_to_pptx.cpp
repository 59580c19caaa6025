#include "ir_to_pptx.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ir_text.hpp"

namespace office_kiln {

namespace {

constexpr size_t kMaxBlocksPerSlide = 12;
// Rows of a table one slide shows; a longer table goes on over further slides.
constexpr size_t kMaxTableRowsPerSlide = 12;
// The left and right inner margin of a table cell as the writer sets it, and a generous width
// of one character in ems (capitals and digits of the usual faces stay below it).
constexpr double kTableCellMarginPt = 3.6;
constexpr double kWideCharEm = 0.62;

pptx::SlideAlignment slide_alignment(Alignment a) {
    switch (a) {
    case Alignment::Left: return pptx::SlideAlignment::Left;
    case Alignment::Center: return pptx::SlideAlignment::Center;
    case Alignment::Right: return pptx::SlideAlignment::Right;
    case Alignment::Justify: return pptx::SlideAlignment::Justify;
    case Alignment::Distribute: return pptx::SlideAlignment::Distributed;
    }
    return pptx::SlideAlignment::Left;
}

std::optional<pptx::SlideAlignment> slide_alignment(const std::optional<Alignment>& a) {
    if (!a) return std::nullopt;
    return slide_alignment(*a);
}

pptx::ImageKind image_kind(ImageFormat f) {
    switch (f) {
    case ImageFormat::Png: return pptx::ImageKind::Png;
    case ImageFormat::Jpeg: return pptx::ImageKind::Jpeg;
    case ImageFormat::Gif: return pptx::ImageKind::Gif;
    case ImageFormat::Tiff: return pptx::ImageKind::Tiff;
    case ImageFormat::Bmp: return pptx::ImageKind::Bmp;
    case ImageFormat::Emf: return pptx::ImageKind::Emf;
    case ImageFormat::Wmf: return pptx::ImageKind::Wmf;
    }
    return pptx::ImageKind::Png;
}

pptx::SlideElement paragraph_of(std::vector<pptx::SlideRun> runs, pptx::SlideParagraphProps props) {
    return pptx::SlideElement{pptx::SlideElement::Paragraph{std::move(runs), props}};
}

bool counted(const Element& e) {
    return e.get<IrParagraph>() || e.get<IrList>() || e.get<IrCodeBlock>();
}

// A paragraph's props: the side it prints at, which for one running right to left that names
// none is its start, at the right.
pptx::SlideParagraphProps paragraph_props(const std::optional<Alignment>& a, bool right_to_left) {
    pptx::SlideParagraphProps props;
    props.alignment = slide_alignment(a);
    props.rtl = right_to_left;
    if (right_to_left && !props.alignment) props.alignment = pptx::SlideAlignment::Right;
    return props;
}

// A box turned on its page stays a box of its own on the slide, turned as far, where a slide's
// body could only hold its text upright: its paragraphs and headings go into it, and what else
// it holds joins the body. None for an upright box or one that is not placed.
std::optional<pptx::SlideElement::TextBox> turned_box(const IrTextBox& box,
                                                      std::vector<const Element*>& rest) {
    if ((box.rotation == 0 && box.text_rotation == 0) || !box.x_emu || !box.y_emu ||
        !box.width_emu || !box.height_emu)
        return std::nullopt;
    pptx::SlideElement::TextBox out;
    out.x = std::max<int64_t>(*box.x_emu, 0);
    out.y = std::max<int64_t>(*box.y_emu, 0);
    out.cx = static_cast<int64_t>(std::min<uint64_t>(*box.width_emu, INT64_MAX));
    out.cy = static_cast<int64_t>(std::min<uint64_t>(*box.height_emu, INT64_MAX));
    out.rotation = box.rotation;
    out.text_rotation = box.text_rotation;
    for (const Element& e : box.content) {
        if (const auto* p = e.get<IrParagraph>())
            out.paragraphs.push_back({inline_to_slide_runs(p->content),
                                      paragraph_props(p->alignment, p->right_to_left)});
        else if (const auto* h = e.get<IrHeading>())
            out.paragraphs.push_back({inline_to_slide_runs(h->content),
                                      paragraph_props(h->alignment, h->right_to_left)});
        else
            rest.push_back(&e);
    }
    if (out.paragraphs.empty()) return std::nullopt;
    return out;
}

} // namespace

std::vector<pptx::SlideRun> inline_to_slide_runs(const std::vector<InlineContent>& content) {
    std::vector<pptx::SlideRun> runs;
    for (const auto& c : content) {
        const auto* t = c.text();
        if (!t || t->text.empty()) continue;
        pptx::SlideRun r;
        r.text = t->text;
        r.bold = t->bold;
        r.italic = t->italic;
        if (t->font_size_half_pt) r.font_size = *t->font_size_half_pt * 0.5;
        if (t->color) r.color = hex_rgb(*t->color);
        r.font_name = t->font_name;
        r.east_asia_font = t->east_asia_font_name;
        r.language = t->east_asia_language ? t->east_asia_language : t->bidi_language;
        runs.push_back(std::move(r));
    }
    return runs;
}

void push_element_to_slide(pptx::SlideWriter& slide, const Element& e) {
    if (const auto* h = e.get<IrHeading>()) {
        if (!slide.title) {
            slide.title = inline_text_with_breaks(h->content);
            slide.title_alignment = slide_alignment(h->alignment);
            return;
        }
        auto runs = inline_to_slide_runs(h->content);
        if (!runs.empty())
            slide.elements.push_back(
                paragraph_of(std::move(runs), paragraph_props(h->alignment, h->right_to_left)));
    } else if (const auto* p = e.get<IrParagraph>()) {
        pptx::SlideParagraphProps props = paragraph_props(p->alignment, p->right_to_left);
        if (p->space_before_twips) props.space_before = *p->space_before_twips * 5;
        slide.elements.push_back(paragraph_of(inline_to_slide_runs(p->content), props));
    } else if (const auto* t = e.get<IrTable>()) {
        std::string text;
        for (size_t r = 0; r < t->rows.size(); ++r) {
            if (r) text += '\n';
            const auto& cells = t->rows[r].cells;
            for (size_t c = 0; c < cells.size(); ++c) {
                if (c) text += '\t';
                text += elements_plain_text(cells[c].content);
            }
        }
        if (!text.empty()) slide.add_text(std::move(text));
    } else if (const auto* l = e.get<IrList>()) {
        // Nested items are bullets too, after their parent, so no line of the list is lost.
        std::vector<std::string> items;
        std::vector<bool> right_to_left;
        items.reserve(l->items.size());
        for_each_list_item(*l, [&items, &right_to_left](const IrListItem& item) {
            std::string text;
            bool rtl = false;
            for (size_t i = 0; i < item.content.size(); ++i) {
                if (i) text += ' ';
                if (const auto* ip = item.content[i].get<IrParagraph>()) {
                    text += inline_text_with_breaks(ip->content);
                    rtl = rtl || (i == 0 && ip->right_to_left);
                }
            }
            items.push_back(std::move(text));
            right_to_left.push_back(rtl);
        });
        slide.add_bullets(std::move(items));
        std::get<pptx::SlideElement::Bullets>(slide.elements.back().value).right_to_left =
            std::move(right_to_left);
    } else if (const auto* img = e.get<IrImage>()) {
        if (!img->data || !img->format) return;
        // A picture placed on its page keeps that place on the page's slide, so that it does not
        // cover the slide's title and first lines from the corner.
        int64_t x = 0, y = 0;
        if (const auto& pos = img->positioning; pos && pos->h_anchor == AnchorRelativeTo::Page &&
                                                pos->v_anchor == AnchorRelativeTo::Page) {
            x = std::max<int64_t>(pos->x_emu, 0);
            y = std::max<int64_t>(pos->y_emu, 0);
        }
        // A picture that lay beneath the page's text stays beneath the slide's.
        const bool behind = img->positioning && img->positioning->text_wrap == TextWrap::Behind;
        slide.add_image(std::vector<uint8_t>(*img->data), image_kind(*img->format), x, y,
                        img->display_width_emu.value_or(3'000'000),
                        img->display_height_emu.value_or(2'000'000));
        std::get<pptx::SlideElement::Image>(slide.elements.back().value).behind_text = behind;
    } else if (e.get<ThematicBreak>()) {
        pptx::SlideRun r;
        for (int i = 0; i < 30; ++i) r.text += "\u2500";
        slide.elements.push_back(
            paragraph_of({std::move(r)}, {std::nullopt, pptx::SlideAlignment::Center}));
    } else if (const auto* code = e.get<IrCodeBlock>()) {
        pptx::SlideRun r;
        r.text = code->content;
        r.font_name = "Courier New";
        slide.elements.push_back(paragraph_of({std::move(r)}, {}));
    } else if (const auto* box = e.get<IrTextBox>()) {
        std::vector<const Element*> rest;
        if (auto turned = turned_box(*box, rest)) {
            slide.elements.push_back({std::move(*turned)});
            for (const Element* inner : rest) push_element_to_slide(slide, *inner);
            return;
        }
        // Otherwise the box's paragraphs, lists and tables join the body as themselves, so that
        // none of it is lost. The IR's depth bound keeps the nesting finite.
        for (const Element& inner : box->content) push_element_to_slide(slide, inner);
    }
}

namespace {

// A table of the section path as a grid of its own on one or more slides that hold nothing
// else: tab-joined lines in the body run off a slide once a row is wider than it, and a
// reader loses the cells there.
// False when the table has no text, and nothing is added.
bool add_table_slides(pptx::PptxWriter& w, pptx::SlideWriter*& slide, const IrTable& t) {
    std::vector<std::vector<std::string>> rows;
    size_t cols = 0;
    bool any_text = false;
    for (const auto& row : t.rows) {
        std::vector<std::string> cells;
        cells.reserve(row.cells.size());
        for (const auto& cell : row.cells) {
            cells.push_back(elements_plain_text(cell.content));
            any_text = any_text || !cells.back().empty();
        }
        cols = std::max(cols, cells.size());
        rows.push_back(std::move(cells));
    }
    if (!any_text) return false;
    // The type is made small enough that the longest word fits its column, down to 5 points:
    // a shown cell breaks a word that does not fit inside it, and its text reads as pieces.
    size_t longest = 1;
    for (const auto& row : rows)
        for (const auto& text : row) {
            size_t run = 0;
            for (unsigned char c : text) {
                if (c == ' ' || c == '\t' || c == '\n') {
                    run = 0;
                } else if ((c & 0xC0) != 0x80) {
                    longest = std::max(longest, ++run);
                }
            }
        }
    const double column_pt = static_cast<double>(w.slide_cx - 2 * (w.slide_cx / 20)) / 12700.0 /
                                 static_cast<double>(cols) -
                             kTableCellMarginPt * 2;
    const double fitting =
        column_pt / (kWideCharEm * static_cast<double>(std::min<size_t>(longest, 40)));
    const double font =
        std::clamp(std::min(cols <= 4 ? 14.0 : 12.0, std::floor(fitting)), 5.0, 14.0);
    for (size_t first = 0; first < rows.size(); first += kMaxTableRowsPerSlide) {
        if (!slide->elements.empty()) slide = &w.add_slide();
        const uint64_t margin = w.slide_cx / 20;
        const uint64_t top = slide->title ? w.slide_cy / 5 : margin;
        const size_t n = std::min(kMaxTableRowsPerSlide, rows.size() - first);
        pptx::SlideElement::Table table;
        table.rows.assign(
            std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(first)),
            std::make_move_iterator(rows.begin() + static_cast<ptrdiff_t>(first + n)));
        table.x = static_cast<int64_t>(margin);
        table.y = static_cast<int64_t>(top);
        table.cx = w.slide_cx - 2 * margin;
        // Rows grow with their text when shown; this is their least height.
        table.cy = std::min<uint64_t>((w.slide_cy - top - margin) / n, 370'840) * n;
        table.font_size = font;
        slide->add_table(std::move(table));
    }
    return true;
}

uint64_t scaled_extent(uint64_t emu, double k) {
    const double v = std::round(double(emu) * k);
    return v >= 9.2e18 ? uint64_t{9'200'000'000'000'000'000u} : static_cast<uint64_t>(v);
}

void scale_pictures(pptx::PptxWriter& w, double k) {
    const auto scaled = [k](int64_t v) {
        return static_cast<int64_t>(
            scaled_extent(static_cast<uint64_t>(std::max<int64_t>(v, 0)), k));
    };
    for (auto& slide : w.slides)
        for (auto& e : slide.elements)
            if (auto* img = std::get_if<pptx::SlideElement::Image>(&e.value)) {
                img->x = static_cast<int64_t>(scaled_extent(static_cast<uint64_t>(img->x), k));
                img->y = static_cast<int64_t>(scaled_extent(static_cast<uint64_t>(img->y), k));
                img->cx = scaled_extent(img->cx, k);
                img->cy = scaled_extent(img->cy, k);
            } else if (auto* box = std::get_if<pptx::SlideElement::TextBox>(&e.value)) {
                // Turned boxes stand on the page's slide where they stood on the page.
                box->x = scaled(box->x), box->y = scaled(box->y);
                box->cx = scaled(box->cx), box->cy = scaled(box->cy);
            }
}

} // namespace

pptx::PptxWriter pptx_from_ir(const DocumentIR& ir) {
    pptx::PptxWriter w;
    w.core_properties = core_properties_of(ir.metadata);
    // A page smaller or larger than a slide may be is scaled into the allowed sizes whole, and
    // its pictures with it, so that the slide keeps the page's shape and what lies on it.
    double picture_scale = 1;
    for (const auto& s : ir.sections)
        if (s.page_setup) {
            const double cx = double(s.page_setup->width_twips) * 635;
            const double cy = double(s.page_setup->height_twips) * 635;
            picture_scale = pptx::slide_fit_scale(cx, cy);
            w.set_presentation_size(static_cast<uint64_t>(std::llround(cx * picture_scale)),
                                    static_cast<uint64_t>(std::llround(cy * picture_scale)));
            break;
        }
    if (ir.sections.empty()) return w;
    // One slide (or more, for a long section) per section, however many sections there are:
    // every page of a long document keeps its slide.
    for (const auto& s : ir.sections) {
        pptx::SlideWriter* slide = &w.add_slide();
        const bool titled = s.title && !s.title->empty();
        if (titled) slide->title = *s.title;
        bool title_seen = false, after_table = false;
        size_t blocks = 0;
        for (const auto& e : s.elements) {
            // The section's title is usually its first heading: the slide title already
            // shows it.
            if (const auto* h = e.get<IrHeading>(); h && titled && !title_seen) {
                title_seen = true;
                if (trim_unicode_space(inline_text_with_breaks(h->content)) ==
                    trim_unicode_space(*s.title))
                    continue;
            }
            // A section with more text than a slide holds goes on over untitled slides rather
            // than being shrunk past reading. A table's slides hold only the table.
            if (const auto* t = e.get<IrTable>()) {
                if (add_table_slides(w, slide, *t)) after_table = true;
                continue;
            }
            if ((counted(e) && blocks == kMaxBlocksPerSlide) || after_table) {
                slide = &w.add_slide();
                blocks = 0;
                after_table = false;
            }
            push_element_to_slide(*slide, e);
            if (counted(e)) ++blocks;
        }
    }
    if (picture_scale != 1) scale_pictures(w, picture_scale);
    return w;
}

} // namespace office_kiln
