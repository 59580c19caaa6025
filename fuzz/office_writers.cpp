// Fuzzes the office writers: a document IR written as a DOCX, XLSX and PPTX package in memory.
// The first byte chooses where the IR comes from:
//   0-63     an office file (the rest of the input) opened as DOCX, XLSX, PPTX, DOC, XLS or PPT
//            by the byte's value, then its IR, as a save-as in another format takes it;
//   64-127   Markdown (the rest of the input), as a document created from Markdown;
//   128-255  an IR built from the rest of the input's bytes: nested tables with spans past
//            the grid, lists, text boxes, notes, pictures with arbitrary bytes, page setups
//            and runs with every text property, which no reader would produce.
// The second byte (after the first) picks the written formats as three bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/opc_writer.hpp"
#include "ir.hpp"
#include "ir_from_markdown.hpp"
#include "ir_to_docx.hpp"
#include "ir_to_pptx.hpp"
#include "ir_to_xlsx.hpp"
#include "lib/document.hpp"
#include "quiet_logs.hpp"

namespace {

using namespace office_kiln;

// Bounds that keep one input's IR small: the writers' cost per element is what is fuzzed,
// not the size of a tree the fuzzer could grow without limit.
constexpr int kMaxDepth = 6;
// Limits each list of runs, elements, items, rows, cells or column widths separately, so nesting
// can still multiply it; budget and kMaxDepth hold the total down.
constexpr size_t kMaxChildren = 8;

// Builds a random IR by recursive descent: document() fills sections through elements(), which
// calls element(), which calls elements() or list() again one level deeper. The order of the reads
// is in effect the input format, so adding, removing or moving one changes what existing corpus
// inputs build. Once the provider runs out, flags read false and numbers read as the lowest value
// of their range, so building always ends.
struct IrFromBytes {
    FuzzedDataProvider& in;
    // Shared by all sections, headers and footers, and spent only in elements(). Runs, list items,
    // rows, cells and directly nested lists do not count against it; kMaxChildren and the
    // remaining bytes limit those.
    size_t budget = 400; // elements in the whole IR

    // May be empty and may hold any bytes, including control characters and invalid UTF-8, which
    // the writers then have to put into XML.
    std::string text() { return in.ConsumeRandomLengthString(64); }

    std::optional<RgbColor> colour() {
        if (!in.ConsumeBool()) return std::nullopt;
        // Braced initialisation evaluates its reads from left to right, so the same input gives
        // the same colour with every compiler. Parentheses would not guarantee that.
        return RgbColor{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                        in.ConsumeIntegral<uint8_t>()};
    }

    // Draws from 0 up to and including last, so last has to be the enumerator with the highest
    // value: one placed after it would never be drawn.
    template <class E> E pick(E last) {
        return static_cast<E>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(last)));
    }

    std::vector<InlineContent> runs() {
        std::vector<InlineContent> out;
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
        for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
            // Kinds 3 to 5 all land in the default case, so about half the draws give text. A byte
            // of 7 becomes 7 % 6 = 1, a footnote reference.
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: out.push_back(InlineContent{LineBreak{}}); break;
            case 1: {
                FootnoteRef r;
                // Drawn independently of the ids given to Footnote elements, so a reference
                // usually points at a note that does not exist.
                r.note_id = in.ConsumeIntegral<uint32_t>();
                out.push_back(InlineContent{r});
                break;
            }
            case 2: {
                EndnoteRef r;
                r.note_id = in.ConsumeIntegral<uint32_t>();
                out.push_back(InlineContent{r});
                break;
            }
            default: {
                TextRun r = TextRun::plain(text());
                r.bold = in.ConsumeBool();
                r.italic = in.ConsumeBool();
                r.strikethrough = in.ConsumeBool();
                if (in.ConsumeBool()) r.hyperlink = text();
                if (in.ConsumeBool()) r.font_size_half_pt = in.ConsumeIntegral<uint32_t>();
                r.color = colour();
                if (in.ConsumeBool()) r.underline = pick(UnderlineStyle::None);
                if (in.ConsumeBool()) r.font_name = text();
                r.highlight = colour();
                if (in.ConsumeBool()) r.vertical_align = pick(RunVerticalAlign::Baseline);
                r.all_caps = in.ConsumeBool();
                r.small_caps = in.ConsumeBool();
                if (in.ConsumeBool()) r.char_spacing_half_pt = in.ConsumeIntegral<int32_t>();
                out.push_back(inline_text(std::move(r)));
            }
            }
        }
        return out;
    }

    Elements elements(int depth) {
        Elements out;
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
        // The budget is tested on every round because the element just built may have spent the
        // rest of it on its own children.
        for (size_t i = 0; i < n && budget > 0 && in.remaining_bytes() > 0; ++i) {
            // Charged before the element is built, so a parent is paid for ahead of its children
            // and the nested calls see the reduced budget.
            --budget;
            out.push_back(element(depth));
        }
        return out;
    }

    IrList list(int depth) {
        IrList l;
        l.ordered = in.ConsumeBool();
        if (in.ConsumeBool()) l.start_number = in.ConsumeIntegral<uint32_t>();
        if (in.ConsumeBool()) l.style = pick(ListStyle::Circle);
        // The stored level is unrelated to the real nesting: a list at depth 0 may claim level
        // 200.
        l.level = in.ConsumeIntegral<uint8_t>();
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
        for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
            IrListItem item;
            item.content = elements(depth + 1);
            // This recursion bypasses element(), so it needs its own depth test. At depth 4 a
            // nested list is possible (5 < 6); at depth 5 it is not, and the flag is then not read
            // at all.
            if (depth + 1 < kMaxDepth && in.ConsumeBool())
                item.nested = Box<IrList>(list(depth + 1));
            l.items.push_back(std::move(item));
        }
        return l;
    }

    Element element(int depth) {
        // From kMaxDepth on, only headings and paragraphs can be drawn. They hold runs rather than
        // elements, so the recursion stops there. A byte of 16 gives 16 % 13 = 3, a list, at depth
        // 2, but 16 % 2 = 0, a heading, at depth 6.
        const int kind = in.ConsumeIntegralInRange<int>(0, depth >= kMaxDepth ? 1 : 12);
        switch (kind) {
        case 0: {
            IrHeading h;
            // Covers 0 to 255, well outside the six heading levels of HTML and Markdown.
            h.level = in.ConsumeIntegral<uint8_t>();
            h.content = runs();
            if (in.ConsumeBool()) h.alignment = pick(Alignment::Distribute);
            return make_element(std::move(h));
        }
        case 1: {
            IrParagraph p;
            p.content = runs();
            if (in.ConsumeBool()) p.alignment = pick(Alignment::Distribute);
            if (in.ConsumeBool()) p.indent_left_twips = in.ConsumeIntegral<int32_t>();
            if (in.ConsumeBool()) p.first_line_indent_twips = in.ConsumeIntegral<int32_t>();
            if (in.ConsumeBool()) p.space_before_twips = in.ConsumeIntegral<uint32_t>();
            if (in.ConsumeBool())
                p.line_spacing =
                    LineSpacing{pick(LineSpacing::Rule::AtLeast), in.ConsumeIntegral<uint32_t>()};
            p.background_color = colour();
            p.page_break_before = in.ConsumeBool();
            if (in.ConsumeBool()) p.outline_level = in.ConsumeIntegral<uint8_t>();
            return make_element(std::move(p));
        }
        case 2: {
            IrTable t;
            const size_t rows = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
            for (size_t r = 0; r < rows && in.remaining_bytes() > 0; ++r) {
                IrTableRow row;
                row.is_header = in.ConsumeBool();
                row.repeat_as_header = in.ConsumeBool();
                if (in.ConsumeBool()) row.height_twips = in.ConsumeIntegral<uint32_t>();
                // Drawn anew for each row, so rows may differ in length and a row may have no
                // cells.
                const size_t cells = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
                for (size_t c = 0; c < cells && in.remaining_bytes() > 0; ++c) {
                    IrTableCell cell;
                    cell.content = elements(depth + 1);
                    // Spans cover 0 to 4294967295 whatever the row's length. Spans of 4294967295
                    // and 1 add up to 0 in 32 bits, so code that sums them meets the wrap.
                    cell.col_span = in.ConsumeIntegral<uint32_t>();
                    cell.row_span = in.ConsumeIntegral<uint32_t>();
                    cell.background_color = colour();
                    if (in.ConsumeBool()) cell.width_twips = in.ConsumeIntegral<uint32_t>();
                    if (in.ConsumeBool()) cell.text_direction = pick(TextDirection::BtLr);
                    row.cells.push_back(std::move(cell));
                }
                t.rows.push_back(std::move(row));
            }
            const size_t widths = in.ConsumeIntegralInRange<size_t>(0, kMaxChildren);
            // No check for remaining bytes is needed: there are at most 8 widths, and those read
            // after the input ends are 0. Their number need not match the columns.
            for (size_t w = 0; w < widths; ++w)
                t.column_widths_twips.push_back(in.ConsumeIntegral<uint32_t>());
            if (in.ConsumeBool()) t.caption = text();
            if (in.ConsumeBool()) t.width_twips = in.ConsumeIntegral<uint32_t>();
            return make_element(std::move(t));
        }
        case 3: return make_element(list(depth));
        case 4: {
            IrImage im;
            if (in.ConsumeBool()) im.alt_text = text();
            if (in.ConsumeBool()) {
                // The format below is drawn separately, so the bytes seldom match it, and either
                // can be present without the other. The data can also be present but empty.
                const std::string bytes = in.ConsumeRandomLengthString(512);
                im.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
            }
            if (in.ConsumeBool()) im.format = pick(ImageFormat::Wmf);
            if (in.ConsumeBool()) im.display_width_emu = in.ConsumeIntegral<uint64_t>();
            if (in.ConsumeBool()) im.display_height_emu = in.ConsumeIntegral<uint64_t>();
            if (in.ConsumeBool()) im.pixel_width = in.ConsumeIntegral<uint32_t>();
            if (in.ConsumeBool()) {
                FloatingPosition f;
                f.x_emu = in.ConsumeIntegral<int64_t>();
                f.y_emu = in.ConsumeIntegral<int64_t>();
                f.width_emu = in.ConsumeIntegral<uint64_t>();
                f.height_emu = in.ConsumeIntegral<uint64_t>();
                f.text_wrap = pick(TextWrap::InFront);
                im.positioning = f;
            }
            return make_element(std::move(im));
        }
        case 5: return make_element(ThematicBreak{});
        case 6: {
            IrTextBox b;
            b.content = elements(depth + 1);
            if (in.ConsumeBool()) b.width_emu = in.ConsumeIntegral<uint64_t>();
            if (in.ConsumeBool()) b.x_emu = in.ConsumeIntegral<int64_t>();
            return make_element(std::move(b));
        }
        case 7: return make_element(PageBreak{});
        case 8: return make_element(ColumnBreak{});
        case 9: {
            Footnote f;
            // Ids are not kept unique, so two notes may share one.
            f.id = in.ConsumeIntegral<uint32_t>();
            f.content = elements(depth + 1);
            if (in.ConsumeBool()) f.marker = text();
            return make_element(std::move(f));
        }
        case 10: {
            Endnote e;
            e.id = in.ConsumeIntegral<uint32_t>();
            e.content = elements(depth + 1);
            return make_element(std::move(e));
        }
        case 11: {
            IrCodeBlock c;
            if (in.ConsumeBool()) c.language = text();
            // Gets a larger limit than text() allows, 256 bytes instead of 64.
            c.content = in.ConsumeRandomLengthString(256);
            return make_element(std::move(c));
        }
        default: {
            IrShape s;
            s.kind = pick(ShapeKind::Rect);
            s.x_emu = in.ConsumeIntegral<int64_t>();
            s.width_emu = in.ConsumeIntegral<uint64_t>();
            s.fill_rgb = colour();
            if (in.ConsumeBool()) s.stroke_w_emu = in.ConsumeIntegral<int64_t>();
            return make_element(std::move(s));
        }
        }
    }

    DocumentIR document() {
        DocumentIR ir;
        if (in.ConsumeBool()) ir.metadata.title = text();
        if (in.ConsumeBool()) ir.metadata.author = text();
        const size_t sections = in.ConsumeIntegralInRange<size_t>(1, 4);
        // The bytes are tested before the first section too, so an input used up by the metadata
        // gives an IR with no sections, although the count is at least 1.
        for (size_t s = 0; s < sections && in.remaining_bytes() > 0; ++s) {
            IrSection section;
            if (in.ConsumeBool()) section.title = text();
            if (in.ConsumeBool()) {
                PageSetup p;
                // The sizes and margins are independent, so a page may be 0 wide or have margins
                // larger than itself.
                p.width_twips = in.ConsumeIntegral<uint32_t>();
                p.height_twips = in.ConsumeIntegral<uint32_t>();
                p.margin_left_twips = in.ConsumeIntegral<uint32_t>();
                p.margin_top_twips = in.ConsumeIntegral<uint32_t>();
                p.landscape = in.ConsumeBool();
                section.page_setup = p;
            }
            if (in.ConsumeBool()) {
                SectionColumns c;
                c.count = in.ConsumeIntegral<uint32_t>();
                section.columns = c;
            }
            // Header and footer start at depth 1, one level less than the body, and are built
            // first. They can use up the budget and leave the body empty.
            if (in.ConsumeBool()) section.header = HeaderFooter{elements(1)};
            if (in.ConsumeBool()) section.footer = HeaderFooter{elements(1)};
            section.background_rgb = colour();
            section.elements = elements(0);
            ir.sections.push_back(std::move(section));
        }
        return ir;
    }
};

// Bit 0 writes DOCX, bit 1 XLSX and bit 2 PPTX, so 5 gives DOCX and PPTX. Results are dropped
// because a write that fails with an error is an acceptable outcome here; only a crash or
// sanitizer report counts.
void write_all(const DocumentIR& ir, uint8_t formats) {
    if (formats & 1) {
        if (auto opc = core::OpcWriter::create())
            (void)docx_from_ir(ir).write_package(std::move(*opc));
    }
    if (formats & 2) (void)xlsx_from_ir(ir).write_to();
    if (formats & 4) (void)pptx_from_ir(ir).write_to();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    // A static initialiser runs once per process, on the first input, so the limit is set before
    // any package is opened.
    static const bool cap = [] {
        // Small enough that a zip bomb cannot take the fuzzer's memory.
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
        return true;
    }();
    (void)cap;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    // Zero stands for all three formats. Other values are used as they are, so 8, with none of the
    // low three bits set, writes nothing.
    const uint8_t formats = data[1] == 0 ? 7 : data[1];
    const std::span<const uint8_t> rest(data + 2, size - 2);
    if (mode < 64) {
        // The cast relies on the six formats having the values 0 to 5; mode 63 gives 63 % 6 = 3.
        const auto format = static_cast<DocumentFormat>(mode % 6);
        auto doc = Document::from_reader(rest, format);
        if (doc) write_all(doc->to_ir(), formats);
    } else if (mode < 128) {
        const std::string_view md(reinterpret_cast<const char*>(rest.data()), rest.size());
        write_all(markdown_to_ir(md, static_cast<DocumentFormat>(mode % 3)), formats);
    } else {
        FuzzedDataProvider in(rest.data(), rest.size());
        // The builder keeps a reference to the provider, which must therefore outlive it; budget
        // keeps its default of 400.
        IrFromBytes builder{in};
        write_all(builder.document(), formats);
    }
    return 0;
}
