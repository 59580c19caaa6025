#include "convert_legacy.hpp"

#include <algorithm>
#include <cmath>

#include "core/font_family.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace office_kiln {

namespace {

// The lines of a text split at line feeds, a carriage return before a line feed dropped with
// it; the text after the last line feed is the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

// Unicode white space trimmed at the start, at the end, and at both ends.
std::string_view trim_start(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t pos = begin;
        const char32_t cp = pdf_kiln::util::next_code_point(s, pos);
        if (!pdf_kiln::util::icu().u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
        begin = pos;
    }
    return s.substr(begin);
}
std::string_view trim_end(std::string_view s) {
    size_t end = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = pdf_kiln::util::next_code_point(s, pos);
        if (!pdf_kiln::util::icu().u_isUWhiteSpace(static_cast<UChar32>(cp))) end = pos;
    }
    return s.substr(0, end);
}
std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

bool has_non_upper_letter(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        const auto cp = static_cast<UChar32>(pdf_kiln::util::next_code_point(s, pos));
        if (pdf_kiln::util::icu().u_isUAlphabetic(cp) && !pdf_kiln::util::icu().u_isUUppercase(cp))
            return true;
    }
    return false;
}

Element heading(uint8_t level, std::string text) {
    IrHeading h;
    h.level = level;
    TextRun r = TextRun::plain(std::move(text));
    r.bold = true;
    h.content.push_back(inline_text(std::move(r)));
    return make_element(std::move(h));
}

Element paragraph(std::string text, bool italic = false) {
    IrParagraph p;
    TextRun r = TextRun::plain(std::move(text));
    r.italic = italic;
    p.content.push_back(inline_text(std::move(r)));
    return make_element(std::move(p));
}

// The lines of a slide's text block by their styles: runs of bulleted lines as one nested list
// by their levels, other lines as paragraphs; blank lines are left out.
void append_styled_lines(Elements& out, const LegacyTextBlock& b, bool bulleted_by_default) {
    std::vector<FlatListItem> items;
    auto flush = [&] {
        if (items.empty()) return;
        // The list nests from the shallowest level it holds, so a run that starts deeper
        // than level 0 is not hung under an empty item.
        uint8_t base = items.front().level;
        for (const FlatListItem& item : items) base = std::min(base, item.level);
        out.push_back(make_element(build_nested_list(std::move(items), false, base)));
        items.clear();
    };
    const std::vector<std::string_view> lines = split_lines(b.text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (line.empty()) continue;
        const LegacyLineStyle style = i < b.lines.size() ? b.lines[i] : LegacyLineStyle{};
        if (style.bullet.value_or(bulleted_by_default)) {
            std::vector<InlineContent> content;
            content.push_back(inline_text(TextRun::plain(std::string(line))));
            items.push_back(FlatListItem{style.level, std::move(content)});
        } else {
            flush();
            out.push_back(paragraph(std::string(line)));
        }
    }
    flush();
}

// A slide's body text is set at the size slide text is read at from across a room, not a
// page's reading size, so that it fills its slide as the slide shows it. A slide prints on
// one page: text that would run past it is set smaller, in half-point steps down to a smallest
// size. The room and the measures are those of a slide page's flow: about
// 350 points under the title, lines about half an em a character across 576 points, each
// line 1.2 of its size apart and each paragraph half its size below.
constexpr double kSlideRoom = 350, kSlideLineWidth = 576;
constexpr double kBodyPoints = 18, kSmallestPoints = 6;

// A paragraph's text by its lines (a block of a kind kept whole keeps its line feeds), each
// line by its length in bytes.
using SlideParagraph = std::vector<size_t>;

double slide_text_height(const std::vector<SlideParagraph>& paragraphs, double size) {
    const double per_line = kSlideLineWidth / (0.5 * size);
    double height = 0;
    for (const SlideParagraph& lines : paragraphs) {
        for (const size_t chars : lines)
            height += std::max(1.0, std::ceil(double(chars) / per_line)) * 1.2 * size;
        height += 0.5 * size;
    }
    return height;
}

// Calls `f` on each paragraph of a slide's body: its own and those of its lists' items.
template <class F> void for_each_body_paragraph(Elements& elements, F& f);

template <class F> void for_each_list_paragraph(IrList& list, F& f) {
    for (IrListItem& item : list.items) {
        for_each_body_paragraph(item.content, f);
        if (item.nested) for_each_list_paragraph(*item.nested, f);
    }
}

template <class F> void for_each_body_paragraph(Elements& elements, F& f) {
    for (Element& e : elements) {
        if (IrParagraph* p = e.get<IrParagraph>()) f(*p);
        if (IrList* list = e.get<IrList>()) for_each_list_paragraph(*list, f);
    }
}

void fit_slide_text(IrSection& s) {
    std::vector<SlideParagraph> paragraphs;
    auto measure = [&](const IrParagraph& p) {
        SlideParagraph lines{0};
        for (const InlineContent& item : p.content)
            if (const TextRun* r = item.text())
                for (const char c : r->text) {
                    if (c == '\n')
                        lines.push_back(0);
                    else
                        ++lines.back();
                }
        paragraphs.push_back(std::move(lines));
    };
    for_each_body_paragraph(s.elements, measure);
    double size = kBodyPoints;
    while (size > kSmallestPoints && slide_text_height(paragraphs, size) > kSlideRoom) size -= 0.5;
    const auto half_points = static_cast<uint32_t>(size * 2);
    auto resize = [&](IrParagraph& p) {
        for (InlineContent& item : p.content)
            if (auto* r = std::get_if<TextRun>(&item.value)) r->font_size_half_pt = half_points;
    };
    for_each_body_paragraph(s.elements, resize);
}

TextRun placed_run(const LegacyRunLook& look) {
    TextRun r = TextRun::plain(look.text);
    r.font_size_half_pt = look.size_half_pt;
    r.bold = look.bold;
    r.italic = look.italic;
    if (look.underline) r.underline = UnderlineStyle::Single;
    r.color = look.color;
    if (!look.font.empty()) r.font_name = look.font;
    return r;
}

// How far in a line's leading spaces and tabs set its text, in twips: a space takes its width
// in the run's face (Courier's for the faces the font mapping draws in Courier, else a
// proportional one's, near enough alike across such faces), a tab goes on to the block's next stop,
// or the next default one past its stops.
int32_t leading_indent_twips(const LegacyLineLook& look, const LegacyTextBlock& b) {
    const int64_t distance = std::max(b.tab_twips, 1);
    const std::vector<int32_t>& stops = b.tab_stops_twips; // in order, so searched
    auto next_stop = [&](int64_t at) {
        const auto set = std::upper_bound(stops.begin(), stops.end(), at,
                                          [](int64_t a, int32_t stop) { return a < stop; });
        return set != stops.end() ? int64_t{*set} : (at / distance + 1) * distance;
    };
    int64_t at = 0;
    for (const LegacyRunLook& run : look.runs) {
        const bool mono = core::is_monospaced_family(run.font);
        // The em is ten twips a half point; a space is 0.6 em in a monospaced face and about
        // 0.278 em in a proportional one.
        const int64_t half_points = run.size_half_pt;
        const int64_t space = mono ? half_points * 6 : half_points * 278 / 100;
        for (const char c : run.text) {
            if (c == ' ')
                at += space;
            else if (c == '\t')
                at = next_stop(at);
            else
                return static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
            if (at > INT32_MAX) return INT32_MAX;
        }
    }
    return 0; // a line of white space only is blank
}

// A line's pieces as runs, white space at its ends left out; none for a blank line.
std::vector<InlineContent> placed_runs(const LegacyLineLook& look) {
    std::vector<InlineContent> out;
    for (const LegacyRunLook& run : look.runs)
        if (!run.text.empty()) out.push_back(inline_text(placed_run(run)));
    while (!out.empty()) {
        std::string& first = std::get<TextRun>(out.front().value).text;
        first = std::string(trim_start(first));
        if (!first.empty()) break;
        out.erase(out.begin());
    }
    while (!out.empty()) {
        std::string& last = std::get<TextRun>(out.back().value).text;
        last = std::string(trim_end(last));
        if (!last.empty()) break;
        out.pop_back();
    }
    return out;
}

// What a placed list item shows beyond its first line: its further lines (after line breaks)
// and its bullet.
struct ItemExtra {
    std::vector<std::vector<InlineContent>> lines;
    char32_t marker = U'\u2022';
    std::optional<RgbColor> marker_color;
};

// Gives each item of `list` (and of its nested lists, in the order their items were given)
// its further lines, each a paragraph after its first; each list takes its first item's
// bullet.
void add_item_extras(IrList& list, std::vector<ItemExtra>& extras, size_t& k, size_t depth) {
    if (depth > kMaxIrDepth) return;
    for (IrListItem& item : list.items) {
        if (k < extras.size()) {
            if (&item == &list.items.front()) {
                list.marker = extras[k].marker;
                list.marker_color = extras[k].marker_color;
            }
            for (auto& runs : extras[k].lines) {
                IrParagraph p;
                p.content = std::move(runs);
                item.content.push_back(make_element(std::move(p)));
            }
        }
        ++k;
        if (item.nested) add_item_extras(*item.nested, extras, k, depth + 1);
    }
}

// A placed block's lines in their looks: runs of bulleted lines as one nested list by their
// levels, other lines as paragraphs; a line after a line break goes on its paragraph's last
// line. Blank lines keep their height, except at the end.
Elements placed_lines(const LegacyTextBlock& b) {
    Elements out;
    std::vector<FlatListItem> items;
    std::vector<ItemExtra> extras; // beside `items`
    auto flush = [&] {
        if (items.empty()) return;
        uint8_t base = items.front().level;
        for (const FlatListItem& item : items) base = std::min(base, item.level);
        IrList list = build_nested_list(std::move(items), false, base);
        size_t k = 0;
        add_item_extras(list, extras, k, 0);
        out.push_back(make_element(std::move(list)));
        items.clear();
        extras.clear();
    };
    for (size_t i = 0; i < b.looks.size(); ++i) {
        const LegacyLineLook& look = b.looks[i];
        std::vector<InlineContent> runs = placed_runs(look);
        const uint8_t level = i < b.lines.size() ? b.lines[i].level : 0;
        if (look.continues && !runs.empty() && !items.empty()) {
            // A bulleted paragraph's next line: the item's next line, as far in.
            extras.back().lines.push_back(std::move(runs));
            continue;
        }
        if (look.bullet && !runs.empty()) {
            items.push_back(FlatListItem{level, std::move(runs)});
            extras.push_back(ItemExtra{{}, look.bullet_char, look.bullet_color});
            continue;
        }
        flush();
        IrParagraph p;
        p.alignment = look.alignment;
        // Leading spaces and tabs (a code listing's indented lines) set the text further in.
        if (const int32_t in = leading_indent_twips(look, b); in > 0) p.indent_left_twips = in;
        if (runs.empty() && !look.runs.empty()) {
            // A blank line keeps its size.
            LegacyRunLook blank = look.runs.front();
            blank.text.clear();
            p.content.push_back(inline_text(placed_run(blank)));
        } else {
            p.content = std::move(runs);
        }
        out.push_back(make_element(std::move(p)));
    }
    flush();
    while (!out.empty() && out.back().get<IrParagraph>() &&
           inline_plain_text(out.back().get<IrParagraph>()->content).empty())
        out.pop_back();
    return out;
}

// A title in its frame, its lines as one heading.
Element placed_title(const LegacyTextBlock& b, const std::string_view title) {
    IrHeading h;
    h.level = 1;
    const LegacyLineLook look = b.looks.empty() ? LegacyLineLook{} : b.looks.front();
    h.alignment = look.alignment;
    LegacyRunLook run = look.runs.empty() ? LegacyRunLook{} : look.runs.front();
    run.text = std::string(title);
    const FloatingPosition& f = *b.frame;
    auto twips = [](int64_t emu) {
        return static_cast<int32_t>(std::clamp<int64_t>(emu / 635, INT32_MIN, INT32_MAX));
    };
    h.frame_position =
        FramePosition{twips(f.x_emu), twips(f.y_emu), twips(static_cast<int64_t>(f.width_emu)),
                      twips(static_cast<int64_t>(f.height_emu))};
    h.content.push_back(inline_text(placed_run(run)));
    h.rotation = b.rotation;
    return make_element(std::move(h));
}

} // namespace

DocumentIR doc_text_to_ir(std::string_view text) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Doc;
    IrSection s;
    for (std::string_view line : split_lines(text)) {
        const std::string_view t = trim(line);
        if (t.empty()) continue;
        const size_t k = s.elements.size();
        const bool paragraph_shape = t.size() >= 100 || t.back() == '.' || t.back() == ',';
        if (paragraph_shape) {
            s.elements.push_back(paragraph(std::string(line)));
        } else if (!has_non_upper_letter(t)) {
            s.elements.push_back(heading(k == 0 ? 1 : 2, std::string(t)));
        } else if (k == 0 && t.size() < 60) {
            s.elements.push_back(heading(1, std::string(t)));
        } else {
            s.elements.push_back(paragraph(std::string(line)));
        }
    }
    for (const Element& e : s.elements) {
        const IrHeading* h = e.get<IrHeading>();
        if (h && !h->content.empty() && h->content.front().text()) {
            s.title = h->content.front().text()->text;
            break;
        }
    }
    ir.metadata.title = s.title;
    ir.sections.push_back(std::move(s));
    return ir;
}

DocumentIR xls_sheets_to_ir(std::vector<LegacySheet> sheets) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Xls;
    for (LegacySheet& sheet : sheets) {
        IrSection s;
        s.title = std::move(sheet.name);
        // Each sheet prints from the top of a page of its own, as spreadsheets print.
        if (!ir.sections.empty()) s.break_type = SectionBreakType::NextPage;
        if (!sheet.rows.empty()) {
            IrTable table;
            table.sheet_print = SheetPrint{};
            for (size_t r = 0; r < sheet.rows.size(); ++r) {
                IrTableRow row;
                row.is_header = r == 0;
                for (std::string& text : sheet.rows[r]) {
                    IrParagraph p;
                    if (!text.empty())
                        p.content.push_back(inline_text(TextRun::plain(std::move(text))));
                    IrTableCell cell;
                    cell.content.push_back(make_element(std::move(p)));
                    row.cells.push_back(std::move(cell));
                }
                table.rows.push_back(std::move(row));
            }
            s.elements.push_back(make_element(std::move(table)));
        }
        ir.sections.push_back(std::move(s));
    }
    if (!ir.sections.empty()) ir.metadata.title = ir.sections.front().title;
    return ir;
}

DocumentIR ppt_slides_to_ir(const std::vector<std::vector<LegacyTextBlock>>& slides,
                            std::vector<LegacySlidePage> pages) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Ppt;
    for (size_t i = 0; i < slides.size(); ++i) {
        IrSection s;
        LegacySlidePage* page = i < pages.size() ? &pages[i] : nullptr;
        if (page) s.elements = std::move(page->under);
        std::optional<std::string> title;
        for (const LegacyTextBlock& b : slides[i]) {
            const std::string_view t = trim(b.text);
            if (t.empty()) continue;
            // Text whose shape the slide places is drawn in that shape, as the slide shows it.
            if (page && b.frame && b.text_type != 2) {
                if (b.text_type == 0 || b.text_type == 6) {
                    s.elements.push_back(placed_title(b, t));
                    if (!title) title = std::string(t);
                    continue;
                }
                IrTextBox box;
                box.content = placed_lines(b);
                box.x_emu = b.frame->x_emu;
                box.y_emu = b.frame->y_emu;
                box.width_emu = b.frame->width_emu;
                box.height_emu = b.frame->height_emu;
                box.rotation = b.rotation;
                s.elements.push_back(make_element(std::move(box)));
                continue;
            }
            // A body's lines print with the bullets and indent levels their paragraph styles
            // give, a body placeholder's bulleted unless a paragraph says not; other blocks
            // only where a paragraph asks for a bullet itself.
            const bool body = b.text_type == 1 || b.text_type == 7;
            if (b.text_type != 2 && !b.lines.empty() &&
                (body || std::any_of(b.lines.begin(), b.lines.end(),
                                     [](const LegacyLineStyle& l) { return l.bullet == true; }))) {
                append_styled_lines(s.elements, b, body);
                continue;
            }
            switch (b.text_type) {
            case 1:
            case 2:
            case 5:
            case 7:
                for (std::string_view line : split_lines(t))
                    if (!trim(line).empty())
                        s.elements.push_back(paragraph(std::string(line), b.text_type == 2));
                break;
            case 0:
            case 6:
                s.elements.push_back(heading(1, std::string(t)));
                if (!title) title = std::string(t);
                break;
            default: s.elements.push_back(paragraph(std::string(t)));
            }
        }
        fit_slide_text(s);
        s.title = title ? std::move(*title) : fmt::format("Slide {}", i + 1);
        // A slide is a page of its own, of its presentation's size (10 by 7.5 inches unless it
        // says).
        PageSetup setup;
        setup.width_twips = page ? page->width_twips : 14400;
        setup.height_twips = page ? page->height_twips : 10800;
        setup.landscape = setup.width_twips >= setup.height_twips;
        s.page_setup = setup;
        if (page) s.background_rgb = page->background;
        if (i > 0) s.break_type = SectionBreakType::NextPage;
        ir.sections.push_back(std::move(s));
    }
    if (!ir.sections.empty()) ir.metadata.title = ir.sections.front().title;
    return ir;
}

} // namespace office_kiln
