/*
 * Turns a document's IR into a workbook by walking each section's elements once, in order.
 * xlsx_from_ir picks a name not yet in the used set, adds the sheet and hands write_element a
 * SheetState whose row cursor the whole walk shares: text, code lines and table rows take the next
 * rows, while pictures are placed by offset and take none. write_element calls itself for the
 * content of list items and text boxes, so that content continues in the same sheet at the same
 * cursor. split_long_text cuts long text into rows, and a table cell becomes a number only when
 * parse_cell_number accepts its whole text.
 */
#include "ir_to_xlsx.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "docx/write_model.hpp"
#include "ir_text.hpp"

namespace office_kiln {

namespace {

constexpr uint64_t kDefaultImageCx = 3'000'000;
constexpr uint64_t kDefaultImageCy = 2'000'000;

// Folds only A to Z, whatever the locale; bytes of multi-byte characters must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The style of a heading or paragraph cell: the first run size and the first font name.
xlsx::CellStyle text_style(const std::vector<InlineContent>& content, bool bold) {
    xlsx::CellStyle style;
    style.bold = bold;
    for (const auto& c : content) {
        const auto* t = c.text();
        if (!t) continue;
        // Size and name are looked for separately, so they may come from different runs. Half
        // points become points: 21 gives 10.5.
        if (!style.font_size && t->font_size_half_pt)
            style.font_size = static_cast<float>(*t->font_size_half_pt * 0.5);
        if (!style.font_name && t->font_name && !t->font_name->empty())
            style.font_name = *t->font_name;
    }
    return style;
}

// The write position in one sheet, passed by reference through nested calls so that each continues
// where the last one stopped.
struct SheetState {
    xlsx::SheetWriter* sheet;
    uint64_t row = 0;
    bool had_paragraph = false;
};

void write_table(SheetState& st, const IrTable& table) {
    for (size_t c = 0; c < table.column_widths_twips.size(); ++c) {
        const uint32_t w = table.column_widths_twips[c];
        if (w == 0) continue;
        // Twips become column-width units at 96 pixels an inch and 7 pixels a character: 1440
        // twips are 96 pixels, so about 13.71. The clamp gives 3 below 315 twips and 80 above
        // 8400.
        st.sheet->set_column_width(c, std::clamp(w * 96.0 / 10080.0, 3.0, 80.0));
    }
    for (const auto& row : table.rows) {
        uint64_t col = 0;
        for (const auto& cell : row.cells) {
            const std::string text = elements_plain_text(cell.content);
            xlsx::CellData value;
            if (text.empty())
                value = xlsx::CellData::empty();
            else if (const auto n = parse_cell_number(text))
                value = xlsx::CellData::number(*n);
            else
                value = xlsx::CellData::text(text);
            // A cell carries the look it had: a header row gets no bold or fill of its own,
            // which a workbook's first row would otherwise gain on every save.
            if (cell.background_color) {
                xlsx::CellStyle style;
                style.fill_color = hex_rgb(*cell.background_color);
                st.sheet->set_cell_styled(st.row, col, std::move(value), std::move(style));
            } else {
                st.sheet->set_cell(st.row, col, std::move(value));
            }
            // A span of zero counts as one, so the column always moves on. After a cell spanning 3
            // columns from column 0, the next one starts in column 3.
            const uint64_t cs = std::max<uint32_t>(cell.col_span, 1);
            const uint64_t rs = std::max<uint32_t>(cell.row_span, 1);
            if ((cs >= 2 || rs >= 2) && st.row < xlsx::kMaxSheetRows &&
                col < xlsx::kMaxSheetColumns)
                st.sheet->merges.push_back({st.row, col, rs, cs});
            col += cs;
        }
        ++st.row;
    }
}

// Dereferences the picture's data and format unchecked, so callers must test both first. The bytes
// are copied and the IR keeps its own; the extents are capped so that the cast to a signed type
// cannot turn negative.
void add_picture(SheetState& st, const IrImage& img, int64_t x, int64_t y, uint64_t cx,
                 uint64_t cy) {
    st.sheet->add_image(std::vector<uint8_t>(*img.data),
                        std::string(docx::image_extension(*img.format)), x, y,
                        static_cast<int64_t>(std::min<uint64_t>(cx, INT64_MAX)),
                        static_cast<int64_t>(std::min<uint64_t>(cy, INT64_MAX)));
}

void write_element(SheetState& st, const Element& e) {
    if (const auto* h = e.get<IrHeading>()) {
        std::string text = inline_text_with_breaks(h->content);
        // Returning before the row moves keeps an empty heading from leaving a blank row.
        if (text.empty()) return;
        st.sheet->set_cell_styled(st.row++, 0, xlsx::CellData::text(std::move(text)),
                                  text_style(h->content, true));
    } else if (const auto* p = e.get<IrParagraph>()) {
        const std::string text = inline_text_with_breaks(p->content);
        if (text.empty()) return;
        const auto style = text_style(p->content, false);
        for (auto& piece : split_long_text(text))
            st.sheet->set_cell_styled(st.row++, 0, xlsx::CellData::text(std::move(piece)), style);
        // Set for paragraphs inside lists and boxes too, but not for headings or code;
        // xlsx_from_ir reads it to widen column A.
        st.had_paragraph = true;
    } else if (const auto* l = e.get<IrList>()) {
        // A list's items are text like any paragraph's: a slide's or a page's body is often
        // nothing else, and a workbook without them loses it.
        for_each_list_item(*l, [&st](const IrListItem& item) {
            // Direct child lists are passed over here; an item's other content goes back through
            // write_element and may be a table or a picture.
            for (const Element& inner : item.content)
                if (!inner.get<IrList>()) write_element(st, inner);
        });
    } else if (const auto* c = e.get<IrCodeBlock>()) {
        // One row a line, as the code reads.
        std::string_view rest = c->content;
        while (!rest.empty()) {
            // Without a newline the min turns npos into the end of the text. "a\r\nb" first yields
            // "a" and leaves "b"; the next pass empties the rest and ends the loop.
            const size_t eol = std::min(rest.find('\n'), rest.size());
            std::string line(rest.substr(0, eol));
            rest.remove_prefix(std::min(eol + 1, rest.size()));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            for (auto& piece : split_long_text(line))
                st.sheet->set_cell_styled(st.row++, 0, xlsx::CellData::text(std::move(piece)), {});
        }
    } else if (const auto* t = e.get<IrTable>()) {
        write_table(st, *t);
    } else if (const auto* img = e.get<IrImage>()) {
        if (!img->data || !img->format) return;
        add_picture(st, *img, 0, 0, img->display_width_emu.value_or(kDefaultImageCx),
                    img->display_height_emu.value_or(kDefaultImageCy));
    } else if (const auto* box = e.get<IrTextBox>()) {
        const int64_t x = box->x_emu.value_or(0), y = box->y_emu.value_or(0);
        for (const auto& inner : box->content) {
            const auto* img = inner.get<IrImage>();
            if (!img) {
                // A box's text is text like any paragraph's (a slide's body is mostly boxes);
                // the IR's depth bound keeps the nesting finite.
                write_element(st, inner);
                continue;
            }
            if (!img->data || !img->format) continue;
            // A positive box extent wins; a missing or zero one falls back to the picture's own
            // size, then to the default.
            const uint64_t cx = box->width_emu && *box->width_emu > 0
                                    ? *box->width_emu
                                    : img->display_width_emu.value_or(kDefaultImageCx);
            const uint64_t cy = box->height_emu && *box->height_emu > 0
                                    ? *box->height_emu
                                    : img->display_height_emu.value_or(kDefaultImageCy);
            add_picture(st, *img, x, y, cx, cy);
        }
    }
}

// Byte offsets of each character of UTF-8 text, plus the end.
std::vector<size_t> char_offsets(std::string_view s) {
    // Bytes of the form 10xxxxxx continue a character and are skipped. "aé" is three bytes and
    // gives 0, 1, 3, so the character count is the size less one.
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
    out.push_back(s.size());
    return out;
}

} // namespace

std::string sheet_name_for_section(const IrSection& section, size_t position,
                                   const std::set<std::string>& used) {
    std::string_view source;
    std::string heading_text;
    // A title settles the source even when it is blank; headings are searched only when there is
    // no title.
    if (section.title) {
        source = *section.title;
    } else {
        for (const auto& e : section.elements) {
            const auto* h = e.get<IrHeading>();
            if (!h) continue;
            heading_text = inline_text_with_breaks(h->content);
            const auto trimmed = trim_unicode_space(heading_text);
            if (!trimmed.empty()) {
                // This views heading_text, which is why that string lives outside the loop and
                // must not change after the break.
                source = trimmed;
                break;
            }
        }
    }
    std::string copy;
    size_t chars = 0;
    // Excel allows 31 characters in a sheet name. Counting whole characters keeps a multi-byte one
    // from being cut in half; forbidden ones become underscores, so "Q1/Q2" gives "Q1_Q2".
    for (size_t i = 0; i < source.size() && chars < 31;) {
        size_t len = 1;
        while (i + len < source.size() &&
               (static_cast<unsigned char>(source[i + len]) & 0xC0) == 0x80)
            ++len;
        const char c = source[i];
        if (len == 1 &&
            (c == '*' || c == '/' || c == ':' || c == '?' || c == '[' || c == '\\' || c == ']'))
            copy += '_';
        else
            copy.append(source.substr(i, len));
        i += len;
        ++chars;
    }
    const std::string name(trim_unicode_space(copy));
    // Excel reserves the name "History". A blank, reserved or already used name falls through to
    // the numbered ones: a second "Summary" as section 3 becomes "Sheet3", or "Sheet4" if that is
    // used.
    if (!name.empty() && !ascii_iequals(name, "history") && !used.contains(name)) return name;
    for (size_t k = position;; ++k) {
        std::string candidate = "Sheet" + std::to_string(k);
        if (!used.contains(candidate)) return candidate;
    }
}

std::vector<std::string> split_long_text(std::string_view text) {
    const auto off = char_offsets(text);
    const size_t n = off.size() - 1;
    // Up to 80 characters come back verbatim. From 81 to 120 the loop below still gives one piece,
    // but trimmed.
    if (n < 81) return {std::string(text)};
    auto ch = [&](size_t p) -> char {
        // Multi-byte characters never match the ASCII tests below.
        return off[p + 1] - off[p] == 1 ? text[off[p]] : '\0';
    };
    auto sentence_end = [&](size_t p) {
        // Needs a period, a space and an ASCII capital, so "3.5" and "e.g. this" do not end a
        // sentence. The first test keeps the look-ahead inside the text.
        return p + 2 < n && ch(p) == '.' && ch(p + 1) == ' ' && ch(p + 2) >= 'A' &&
               ch(p + 2) <= 'Z';
    };
    auto piece = [&](size_t a, size_t b) {
        return trim_unicode_space(text.substr(off[a], off[b] - off[a]));
    };
    std::vector<std::string> out;
    size_t start = 0;
    // The next sentence end at or after a position, found once per piece: positions only grow,
    // so the scans stay linear over the whole text.
    while (start < n) {
        if (n - start <= 120) {
            const auto rest = piece(start, n);
            if (!rest.empty()) out.emplace_back(rest);
            break;
        }
        size_t end = n;
        bool last = true;
        // First choice is the nearest sentence end at 120 characters or later, however far. A
        // period at 130 cuts at 132, so the next piece starts with the capital.
        for (size_t p = start + 120; p + 2 < n; ++p)
            if (sentence_end(p)) {
                end = p + 2;
                last = false;
                break;
            }
        // With none ahead, search backwards from 117 to 60 characters into the piece, which keeps
        // the cut from leaving a very short row.
        if (last)
            for (size_t p = std::min(start + 117, n - 1) + 1; p-- > start + 60;)
                if (sentence_end(p)) {
                    end = p + 2;
                    last = false;
                    break;
                }
        // Last resort is the first space from 120 on; without one the whole remainder stays in one
        // piece.
        if (last)
            for (size_t q = start + 120; q < n; ++q)
                if (ch(q) == ' ') {
                    end = q + 1;
                    last = false;
                    break;
                }
        const auto cut = piece(start, end);
        if (!cut.empty()) out.emplace_back(cut);
        if (!last)
            while (end < n && ch(end) == ' ') ++end;
        // The start moves by at least one character each pass, so the loop ends.
        start = std::max(start + 1, end);
    }
    // Text of nothing but spaces leaves no piece; giving it back whole means callers always get at
    // least one row.
    if (out.empty()) out.emplace_back(text);
    return out;
}

std::optional<double> parse_cell_number(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string_view body = s.substr(i);
    auto lower_is = [](std::string_view a, std::string_view w) { return ascii_iequals(a, w); };
    // The sign matters only for infinity here. Reading s[0] is in bounds because the body matched
    // a non-empty word.
    if (lower_is(body, "inf") || lower_is(body, "infinity"))
        return s[0] == '-' ? -INFINITY : INFINITY;
    if (lower_is(body, "nan")) return NAN;
    auto digits = [&](size_t& k) {
        const size_t from = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        return k - from;
    };
    size_t k = i;
    const size_t int_digits = digits(k);
    size_t frac_digits = 0;
    if (k < s.size() && s[k] == '.') {
        ++k;
        frac_digits = digits(k);
    }
    // "5." and ".5" are numbers, while "." or a lone sign is not.
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (digits(k) == 0) return std::nullopt;
    }
    // Anything left over makes the cell text: "12 kg" and "1,234" both stop before the end.
    if (k != s.size()) return std::nullopt;
    // strtod reads exactly this grammar; out-of-range values come back infinite (or zero).
    const std::string copy(s);
    // strtod needs a terminated string, which a view does not promise, hence the copy.
    return std::strtod(copy.c_str(), nullptr);
}

xlsx::XlsxWriter xlsx_from_ir(const DocumentIR& ir) {
    xlsx::XlsxWriter w;
    w.core_properties = core_properties_of(ir.metadata);
    std::set<std::string> used;
    w.sheets.reserve(ir.sections.size());
    for (size_t i = 0; i < ir.sections.size(); ++i) {
        const IrSection& section = ir.sections[i];
        std::string name = sheet_name_for_section(section, i + 1, used);
        // Recorded before the name is moved into the sheet, so that later sections see it.
        used.insert(name);
        SheetState st{&w.add_sheet(std::move(name))};
        st.sheet->page_setup = section.page_setup;
        for (const auto& e : section.elements) write_element(st, e);
        // Runs after the elements, so it follows any width a table gave column A.
        if (st.had_paragraph) st.sheet->set_column_width(0, 80.0);
    }
    return w;
}

} // namespace office_kiln
