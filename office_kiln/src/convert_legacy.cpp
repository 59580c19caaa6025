#include "convert_legacy.hpp"

#include <algorithm>
#include <cmath>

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

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t pos = begin;
        const char32_t cp = pdf_kiln::util::next_code_point(s, pos);
        if (!pdf_kiln::util::icu().u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
        begin = pos;
    }
    size_t end = begin;
    size_t pos = begin;
    while (pos < s.size()) {
        const char32_t cp = pdf_kiln::util::next_code_point(s, pos);
        if (!pdf_kiln::util::icu().u_isUWhiteSpace(static_cast<UChar32>(cp))) end = pos;
    }
    return s.substr(begin, end - begin);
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

DocumentIR ppt_slides_to_ir(const std::vector<std::vector<LegacyTextBlock>>& slides) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Ppt;
    for (size_t i = 0; i < slides.size(); ++i) {
        IrSection s;
        std::optional<std::string> title;
        for (const LegacyTextBlock& b : slides[i]) {
            const std::string_view t = trim(b.text);
            if (t.empty()) continue;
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
        // A slide is a page of its own, of the 10 by 7.5 inch size slides default to.
        PageSetup page;
        page.width_twips = 14400;
        page.height_twips = 10800;
        page.landscape = true;
        s.page_setup = page;
        if (i > 0) s.break_type = SectionBreakType::NextPage;
        ir.sections.push_back(std::move(s));
    }
    if (!ir.sections.empty()) ir.metadata.title = ir.sections.front().title;
    return ir;
}

} // namespace office_kiln
