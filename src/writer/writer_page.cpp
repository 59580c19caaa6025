#include "writer/writer_page.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "writer/content_elements.hpp"
#include "writer/glyph_encoding.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/font_manager.hpp"
#include "writer/pdf_writer.hpp"
#include "writer/symbolic_fonts.hpp"

namespace pdf_kiln::writer {

namespace {

// Full Unicode lowercasing into `out`, with a shortcut for ASCII names (nearly all font names)
// that are short enough for `buf` and need no allocation.
std::string_view lowercase(std::string_view text, std::array<char, 64>& buf, std::string& out) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii && text.size() <= buf.size()) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return {buf.data(), text.size()};
    }
    util::append_utf8(out, util::lower_case(util::utf16_of(text)));
    return out;
}

op::SetFillRgb fill_rgb(const RgbColor& c) {
    return {c.r, c.g, c.b};
}
op::SetStrokeRgb stroke_rgb(const RgbColor& c) {
    return {c.r, c.g, c.b};
}
op::ConcatMatrix concat(const Matrix& m) {
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

op::BeginArtifact begin_artifact(ArtifactKind kind) {
    const ArtifactNames n = artifact_names(kind);
    op::BeginArtifact b;
    b.type = std::string(n.type);
    if (n.subtype) b.subtype = std::string(*n.subtype);
    return b;
}

} // namespace

std::string_view standard_font_for(std::string_view family, uint16_t weight) {
    // The two symbolic standard fonts have no bold or italic faces to choose among.
    if (family == "Symbol") return "Symbol";
    if (family == "ZapfDingbats") return "ZapfDingbats";
    enum { Helvetica, Times, Courier };
    struct Row {
        std::string_view word;
        int family;
    };
    // "mono" before "sans" and "sans" before "serif": DejaVu Sans Mono is Courier, sans-serif
    // is Helvetica.
    static constexpr Row kRows[] = {
        {"courier", Courier}, {"mono", Courier}, {"sans", Helvetica}, {"helvetica", Helvetica},
        {"arial", Helvetica}, {"times", Times},  {"serif", Times}};
    static constexpr std::string_view kNames[3][4] = {
        {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
        {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
    };
    std::array<char, 64> buf;
    std::string heap;
    const std::string_view lower = lowercase(family, buf, heap);
    int fam = Helvetica;
    for (const Row& row : kRows) {
        if (lower.find(row.word) != std::string_view::npos) {
            fam = row.family;
            break;
        }
    }
    const bool bold = weight > 599 || lower.find("bold") != std::string_view::npos;
    const bool italic = lower.find("italic") != std::string_view::npos ||
                        lower.find("oblique") != std::string_view::npos;
    return kNames[fam][(bold ? 1 : 0) + (italic ? 2 : 0)];
}

namespace {

// Whether a standard font's WinAnsi encoding cannot show a character of `text`.
bool beyond_winansi(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = util::next_code_point(text, pos);
        if (const auto folded = fold_math_alphanumeric(c)) c = *folded;
        if (!winansi_code(c)) return true;
    }
    return false;
}

} // namespace

std::pair<PdfWriter&, size_t> WriterPage::add_element(PdfWriter& writer, size_t page_index,
                                                      const ContentElement& element) {
    WriterPage& page = writer.pages.at(page_index);
    if (const auto* text = std::get_if<TextContent>(&element.value);
        text && !writer.font_order.empty()) {
        std::optional<std::string> registered;
        if (const auto alias = writer.font_aliases.find(text->font_name);
            alias != writer.font_aliases.end())
            registered = alias->second;
        else if (!text->artifact && !symbolic_font(standard_font_for(text->font_name, 0)) &&
                 beyond_winansi(text->text))
            // Text in a standard font that its encoding cannot show (a Cyrillic header, a
            // Greek footnote) is set in the embedded faces that have its characters.
            registered = writer.font_order.front();
        if (registered) {
            add_embedded_font_text(writer, page_index, text->text, *registered, text->x, text->y,
                                   text->font_size, text->color);
            return {writer, page_index};
        }
    }
    page.emit_element(element);
    return {writer, page_index};
}

namespace {

bool is_right_to_left_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

// `text` in the order its characters stand on the line, left to right: the bidirectional
// algorithm over the one line, right-to-left runs reversed with their brackets mirrored. Text
// without right-to-left letters comes back unchanged.
std::string visual_order(std::string_view text) {
    std::vector<char32_t> cs;
    bool rtl = false;
    for (size_t pos = 0; pos < text.size();) {
        cs.push_back(util::next_code_point(text, pos));
        rtl = rtl || is_right_to_left_char(cs.back());
    }
    if (!rtl || cs.size() > INT32_MAX / 2) return std::string(text);
    std::u16string u;
    std::vector<int32_t> unit_of(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
        unit_of[i] = int32_t(u.size());
        util::append_utf16(u, cs[i]);
    }
    const util::Libicuuc& icu = util::icu();
    std::vector<UBiDiLevel> levels(cs.size(), 0);
    UErrorCode status = U_ZERO_ERROR;
    if (UBiDi* bidi = icu.ubidi_open()) {
        icu.ubidi_setPara(bidi, u.data(), int32_t(u.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
        const UBiDiLevel* unit_levels =
            U_SUCCESS(status) ? icu.ubidi_getLevels(bidi, &status) : nullptr;
        if (unit_levels && U_SUCCESS(status))
            for (size_t k = 0; k < cs.size(); ++k) levels[k] = unit_levels[unit_of[k]];
        icu.ubidi_close(bidi);
    }
    std::vector<int32_t> order(cs.size());
    icu.ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
    std::string out;
    out.reserve(text.size());
    for (const int32_t k : order) {
        const char32_t c = cs[size_t(k)];
        util::append_utf8(out, levels[size_t(k)] % 2 ? char32_t(icu.u_charMirror(UChar32(c))) : c);
    }
    return out;
}

// Whether the font draws `c`, as the glyph encoding would choose it (a mathematical letter
// borrows its plain letter's glyph, punctuation a look-alike).
bool font_has(const WriterFont& font, char32_t c) {
    const auto g = glyph_for_char(font, c);
    return g && *g != 0;
}

// The registered font a character is drawn with: `preferred` when it has the character, else
// the first other registered font that has it, else none (a standard font then draws it).
const std::string* font_for_char(const PdfWriter& writer, const std::string& preferred,
                                 char32_t c) {
    if (const auto it = writer.fonts.find(preferred);
        it != writer.fonts.end() && font_has(it->second, c))
        return &preferred;
    for (const std::string& name : writer.font_order)
        if (const auto it = writer.fonts.find(name);
            it != writer.fonts.end() && name != preferred && font_has(it->second, c))
            return &name;
    return nullptr;
}

} // namespace

void WriterPage::add_embedded_font_text(PdfWriter& writer, size_t page_index,
                                        std::string_view logical, std::string_view font, float x,
                                        float y, float size, std::optional<RgbColor> color) {
    (void)writer.pages.at(page_index); // a page that does not exist is the caller's error
    if (!writer.fonts.contains(std::string(font))) return;
    const std::string line =
        writer.text_in_logical_order ? visual_order(logical) : std::string(logical);
    const std::string_view text = line;
    // A font program covers only some scripts (a CJK face may hold no Latin letters): each run
    // of characters it lacks goes to another registered font that has them, or to Helvetica,
    // so that no character of the text is drawn as a missing glyph.
    const std::string preferred(font);
    const FontManager standard;
    float cursor = x;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        const char32_t first = util::next_code_point(text, end);
        const std::string* run_font = font_for_char(writer, preferred, first);
        // Among characters no face has, those Helvetica shows and those it does not go apart.
        const bool unshowable = !run_font && beyond_winansi(text.substr(pos, end - pos));
        size_t next = end;
        while (next < text.size()) {
            size_t after = next;
            const char32_t c = util::next_code_point(text, after);
            const std::string* f = font_for_char(writer, preferred, c);
            const bool same = (f == nullptr && run_font == nullptr &&
                               beyond_winansi(text.substr(next, after - next)) == unshowable) ||
                              (f && run_font && *f == *run_font);
            if (!same) break;
            next = after;
        }
        const std::string_view piece = text.substr(pos, next - pos);
        WriterPage& page = writer.pages.at(page_index);
        if (run_font || unshowable) {
            // Characters no face has are drawn in the preferred font's missing-glyph box, each
            // with its own code so that the text reads back.
            const std::string& name = run_font ? *run_font : preferred;
            WriterFont& f = writer.fonts.at(name);
            std::vector<uint16_t> glyphs;
            if (run_font) {
                glyphs = encode_text_glyphs(f, piece);
            } else {
                for (size_t at = 0; at < piece.size();)
                    glyphs.push_back(encode_missing_glyph(f, util::next_code_point(piece, at)));
            }
            float advance = 0;
            for (uint16_t g : glyphs) {
                const auto w = f.glyph_widths.find(g);
                advance += float(w == f.glyph_widths.end() ? 500 : w->second);
            }
            page.begin_text();
            page.ops.push_back(fill_rgb(color.value_or(RgbColor{})));
            page.set_font(name, size);
            page.show_glyphs(name, std::move(glyphs), cursor, y);
            cursor += advance * size / 1000;
        } else {
            TextContent t;
            t.text = std::string(piece);
            t.font_name = "Helvetica";
            t.font_size = size;
            t.x = cursor;
            t.y = y;
            t.color = color.value_or(RgbColor{});
            page.emit_element(ContentElement(std::move(t)));
            cursor += measure_text_width(standard.metrics_or_helvetica("Helvetica"), piece, size);
        }
        pos = next;
    }
}

void WriterPage::emit_element(const ContentElement& element) {
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, TextContent>)
                emit_text(e);
            else if constexpr (std::is_same_v<T, ImageContent>)
                emit_image(e);
            else if constexpr (std::is_same_v<T, PathContent>)
                emit_path(e);
            else if constexpr (std::is_same_v<T, StructureNode>)
                struct_items.push_back(emit_content_elements(*this, e));
            else
                emit_table(e);
        },
        element.value);
}

void WriterPage::set_font(std::string_view name, float size) {
    if (current_font && *current_font == name && current_font_size == size) return;
    ops.push_back(op::SetFont{std::string(name), size});
    current_font = std::string(name);
    current_font_size = size;
}

void WriterPage::show_glyphs(std::string_view font, std::vector<uint16_t> glyphs, float x,
                             float y) {
    begin_text();
    ops.push_back(op::SetTextMatrix{1, 0, 0, 1, x, y});
    ops.push_back(op::ShowGlyphs{std::string(font), std::move(glyphs)});
}

void WriterPage::draw_image(std::string_view name, float x, float y, float w, float h) {
    end_text();
    ops.push_back(op::SaveState{});
    ops.push_back(op::ConcatMatrix{w, 0, 0, h, x, y});
    ops.push_back(op::DrawXObject{std::string(name)});
    ops.push_back(op::RestoreState{});
}

void WriterPage::end_text() {
    if (!in_text) return;
    ops.push_back(op::EndText{});
    in_text = false;
}

void WriterPage::begin_text() {
    if (in_text) return;
    ops.push_back(op::BeginText{});
    in_text = true;
}

void WriterPage::emit_text(const TextContent& t) {
    if (t.artifact) {
        end_text();
        ops.push_back(begin_artifact(*t.artifact));
    }
    begin_text();
    ops.push_back(fill_rgb(t.color));
    const std::string_view font = standard_font_for(t.font_name, t.font_weight);
    if (const auto symbolic = symbolic_font(font)) {
        ops.push_back(op::SetTextMatrix{1, 0, 0, 1, t.x, t.y});
        emit_symbolic_text(*symbolic, t.text, t.font_size);
    } else {
        set_font(font, t.font_size);
        ops.push_back(op::SetTextMatrix{1, 0, 0, 1, t.x, t.y});
        ops.push_back(op::ShowText{t.text});
    }
    if (t.artifact) {
        end_text();
        ops.push_back(op::EndArtifact{});
    }
}

void WriterPage::emit_symbolic_text(SymbolicFont font, std::string_view text, float size) {
    symbolic_fonts |= static_cast<uint8_t>(font);
    // Runs of characters the font has are shown in its own codes, the others in Helvetica;
    // each show continues where the previous one ended, so no width of ours places them.
    std::string operand;
    std::string other;
    auto flush_symbolic = [&] {
        if (operand.empty()) return;
        set_font(symbolic_font_name(font), size);
        ops.push_back(op::ShowTextOperand{"(" + operand + ")"});
        operand.clear();
    };
    auto flush_other = [&] {
        if (other.empty()) return;
        set_font("Helvetica", size);
        ops.push_back(op::ShowText{std::move(other)});
        other.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (const auto code = symbolic_font_code(font, c)) {
            flush_other();
            if (*code == '(' || *code == ')' || *code == '\\') operand.push_back('\\');
            operand.push_back(static_cast<char>(*code));
        } else {
            flush_symbolic();
            other.append(text.substr(start, pos - start));
        }
    }
    flush_symbolic();
    flush_other();
}

void WriterPage::emit_image(const ImageContent& image) {
    end_text();
    std::optional<uint32_t> mcid;
    if (image.decorative) {
        ops.push_back(begin_artifact(ArtifactKind::Layout));
    } else if (image.alt_text) {
        mcid = next_mcid++;
        ops.push_back(op::BeginMarkedContent{"Figure", *mcid});
    }
    if (image.transform) {
        ops.push_back(op::SaveState{});
        ops.push_back(concat(*image.transform));
    }
    ++image_count;
    std::string name = "Im" + std::to_string(image_count);
    images.push_back(PageImage{image, name});
    draw_image(name, image.bbox[0], image.bbox[1], image.bbox[2], image.bbox[3]);
    if (image.transform) ops.push_back(op::RestoreState{});
    if (mcid) {
        ops.push_back(op::EndMarkedContent{});
        struct_items.push_back(StructItem{"Figure", {}, image.alt_text, std::nullopt, *mcid});
    } else if (image.decorative) {
        ops.push_back(op::EndArtifact{});
    }
}

void WriterPage::emit_path(const PathContent& path) {
    end_text();
    if (path.artifact) ops.push_back(begin_artifact(*path.artifact));
    if (path.transform) {
        ops.push_back(op::SaveState{});
        ops.push_back(concat(*path.transform));
    }
    if (path.stroke_color) ops.push_back(stroke_rgb(*path.stroke_color));
    if (path.fill_color) ops.push_back(fill_rgb(*path.fill_color));
    ops.push_back(op::SetLineWidth{path.line_width});
    if (path.dash) ops.push_back(op::SetDash{path.dash->lengths, path.dash->phase});
    for (const PathSegment& s : path.segments)
        std::visit([this](const auto& seg) { ops.push_back(seg); }, s);
    if (path.stroke_color && path.fill_color)
        ops.push_back(op::FillStroke{});
    else if (path.stroke_color)
        ops.push_back(op::Stroke{});
    else if (path.fill_color)
        ops.push_back(op::Fill{});
    else
        ops.push_back(op::EndPath{});
    if (path.dash) ops.push_back(op::SetDash{{}, 0});
    if (path.transform) ops.push_back(op::RestoreState{});
    if (path.artifact) ops.push_back(op::EndArtifact{});
}

void WriterPage::fill_band(const RgbColor& colour, float x, float y, float w, float h) {
    ops.push_back(fill_rgb(colour));
    ops.push_back(op::Rectangle{x, y, w, h});
    ops.push_back(op::Fill{});
}

void WriterPage::emit_table(const TableContent& t) {
    end_text();
    ops.push_back(op::SaveState{});
    // The cells set their fonts inside the table's q … Q; after the Q a reader is back on the
    // font in force before the table, so the remembered font must be too, or a following run in
    // the last cell's font would get no Tf at all.
    const std::optional<std::string> font_before = current_font;
    const float size_before = current_font_size;

    const size_t n = t.rows.size();
    const size_t k = t.column_widths.size();
    const float top = t.y + t.height;
    auto row_height = [&](const TableContentRow& row) {
        return row.height ? *row.height : t.height / static_cast<float>(n);
    };

    float bottom = top;
    for (size_t i = 0; i < n; ++i) {
        const TableContentRow& row = t.rows[i];
        const float rh = row_height(row);
        bottom -= rh;
        if (row.background) fill_band(*row.background, t.x, bottom, t.width, rh);
        if (i % 2 == 1 && t.stripe_background)
            fill_band(*t.stripe_background, t.x, bottom, t.width, rh);
        if (row.is_header && t.header_background)
            fill_band(*t.header_background, t.x, bottom, t.width, rh);

        float left = t.x;
        const float text_top = bottom + rh - t.cell_inset;
        for (size_t j = 0; j < row.cells.size(); ++j) {
            const TableContentCell& cell = row.cells[j];
            float cw;
            if (j < k)
                cw = static_cast<float>(cell.colspan) * t.column_widths[j];
            else if (k > 0)
                cw = t.column_widths[0];
            else
                cw = t.width / static_cast<float>(row.cells.size());
            if (cell.background) fill_band(*cell.background, left, bottom, cw, rh);
            if (!cell.text.empty()) {
                const float size = cell.font_size.value_or(10.0f);
                float sx = left + t.cell_inset;
                if (cell.alignment == CellAlignment::Center)
                    sx = left + cw * 0.5f;
                else if (cell.alignment == CellAlignment::Right)
                    sx = left + cw - t.cell_inset;
                begin_text();
                ops.push_back(op::SetFillRgb{0, 0, 0});
                set_font(cell.bold ? "Helvetica-Bold" : "Helvetica", size);
                ops.push_back(op::SetTextMatrix{1, 0, 0, 1, sx, text_top - size});
                ops.push_back(op::ShowText{cell.text});
                end_text();
            }
            left += cw;
        }
    }

    if (t.border_width > 0) {
        ops.push_back(stroke_rgb(t.border_color));
        ops.push_back(op::SetLineWidth{t.border_width});
        if (t.outer_border) {
            ops.push_back(op::Rectangle{t.x, t.y, t.width, t.height});
            ops.push_back(op::Stroke{});
        }
        if (t.row_lines && n > 0) {
            float line = top;
            for (const TableContentRow& row : t.rows) {
                line -= row_height(row);
                if (line > t.y) {
                    ops.push_back(op::MoveTo{t.x, line});
                    ops.push_back(op::LineTo{t.x + t.width, line});
                    ops.push_back(op::Stroke{});
                }
            }
        }
        if (t.column_lines && k > 0) {
            float line = t.x;
            for (size_t j = 0; j < k; ++j) {
                line += t.column_widths[j];
                if (j < k - 1) {
                    ops.push_back(op::MoveTo{line, t.y});
                    ops.push_back(op::LineTo{line, top});
                    ops.push_back(op::Stroke{});
                }
            }
        }
    }
    ops.push_back(op::RestoreState{});
    current_font = font_before;
    current_font_size = size_before;
}

} // namespace pdf_kiln::writer
