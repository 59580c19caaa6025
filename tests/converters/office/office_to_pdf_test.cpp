// Office IR to PDF: the choice of layout, the page sizes of the flow layout, column sections,
// the floating and positioned layouts, and what each keeps of the document. IRs are built in
// code; poppler reads the files back.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "convert_legacy.hpp"
#include "converters/office/column_sections.hpp"
#include "converters/office/floating_layout.hpp"
#include "converters/office/office_to_pdf.hpp"
#include "converters/office/page_bands.hpp"
#include "converters/office/positioned_layout.hpp"
#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "office_kiln/docx/docx_fixture.hpp"
#include "office_kiln/pptx/deck_builder.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "search/text_search.hpp"
#include "support/corpus.hpp"
#include "support/image_files.hpp"
#include "support/kiln_batch.hpp"
#include "support/raster_compare.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::converters {
namespace {

namespace oi = office_kiln;
using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;

oi::Element paragraph(std::string text) {
    oi::IrParagraph p;
    p.content.push_back(oi::inline_text(oi::TextRun::plain(std::move(text))));
    return oi::make_element(std::move(p));
}

oi::Element framed(std::string text, int32_t x, int32_t y, int32_t h = 400) {
    oi::IrParagraph p;
    p.content.push_back(oi::inline_text(oi::TextRun::plain(std::move(text))));
    p.frame_position = oi::FramePosition{x, y, 4000, h};
    return oi::make_element(std::move(p));
}

oi::Element table(size_t columns, size_t rows = 2) {
    oi::IrTable t;
    for (size_t r = 0; r < rows; ++r) {
        oi::IrTableRow row;
        for (size_t c = 0; c < columns; ++c) {
            oi::IrTableCell cell;
            cell.content.push_back(paragraph("c" + std::to_string(c)));
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return oi::make_element(std::move(t));
}

oi::DocumentIR ir_of(std::vector<oi::IrSection> sections) {
    oi::DocumentIR ir;
    ir.sections = std::move(sections);
    return ir;
}

oi::IrSection section(oi::Elements elements) {
    oi::IrSection s;
    s.elements = std::move(elements);
    return s;
}

std::vector<uint8_t> small_png() {
    return kiln_test::make_png(4, 4, 2, 8, std::vector<uint8_t>(4 * 4 * 3, 200));
}

// The RGB of pixel (x, y) of a binary PPM file.
std::optional<std::array<int, 3>> ppm_pixel(const std::string& path, size_t x, size_t y) {
    const auto bytes = kiln_test::read_file(path);
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(head);
    std::string magic;
    size_t w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (magic != "P6" || x >= w || y >= h) return std::nullopt;
    const size_t start = size_t(in.tellg()) + 1 + (y * w + x) * 3;
    if (start + 3 > bytes.size()) return std::nullopt;
    return std::array<int, 3>{bytes[start], bytes[start + 1], bytes[start + 2]};
}

struct Pdf {
    kiln_test::TempDir dir;
    std::string path;
};

std::unique_ptr<Pdf> write_pdf(const Bytes& bytes) {
    auto pdf = std::make_unique<Pdf>();
    pdf->path = pdf->dir.file("out.pdf");
    kiln_test::write_file(pdf->path, std::string(as_text(bytes)));
    return pdf;
}

Result<Bytes> lay_out(const oi::DocumentIR& ir, oi::DocumentFormat format,
                      const OfficeFonts& fonts = {}) {
    writer::ByteCursor sink;
    if (auto ok = layout_office_document(ir, format, OfficePdfOptions{}, fonts, sink); !ok)
        return std::unexpected(ok.error());
    return sink.take_bytes();
}

// "W x H" of each page as pdfinfo gives them.
std::vector<std::string> page_sizes(const std::string& path) {
    const auto out = run_command("pdfinfo -f 1 -l 100 " + shell_quote(path)).output;
    std::vector<std::string> sizes;
    const std::regex re(R"(Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
         ++it)
        sizes.push_back((*it)[1].str() + " x " + (*it)[2].str());
    return sizes;
}

TEST(OfficeToPdf, LayoutChoice) {
    using K = OfficeLayoutKind;
    const auto docx = oi::DocumentFormat::Docx, pptx = oi::DocumentFormat::Pptx,
               xlsx = oi::DocumentFormat::Xlsx;
    oi::IrImage floating;
    floating.positioning = oi::FloatingPosition{};
    oi::Elements ten_images(10, oi::make_element(floating));
    oi::IrTextBox placed, half;
    placed.x_emu = 0;
    placed.y_emu = 0;
    half.x_emu = 0;
    oi::IrSection coloured = section({});
    coloured.background_rgb = oi::RgbColor{10, 20, 30};
    oi::IrHeading framed_heading;
    framed_heading.frame_position = oi::FramePosition{};
    struct Case {
        const char* what;
        oi::DocumentIR ir;
        oi::DocumentFormat format;
        K kind;
    } cases[] = {
        {"two framed", ir_of({section({framed("a", 0, 0), framed("b", 0, 0)})}), docx, K::Flow},
        {"three framed over two sections",
         ir_of({section({framed("a", 0, 0), framed("b", 0, 0)}), section({framed("c", 0, 0)})}),
         docx, K::Floating},
        {"two framed and a shape",
         ir_of({section({framed("a", 0, 0), framed("b", 0, 0), oi::make_element(oi::IrShape{})})}),
         docx, K::Floating},
        {"two framed and a framed heading",
         ir_of({section({framed("a", 0, 0), framed("b", 0, 0), oi::make_element(framed_heading)})}),
         docx, K::Floating},
        {"ten floating images", ir_of({section(ten_images)}), docx, K::Flow},
        {"framed inside a text box only", ir_of({section({oi::make_element([] {
             oi::IrTextBox b;
             b.content = {framed("a", 0, 0), framed("b", 0, 0), framed("c", 0, 0)};
             return b;
         }())})}),
         docx, K::Flow},
        {"slide background", ir_of({section({}), coloured}), pptx, K::Positioned},
        {"placed text box", ir_of({section({oi::make_element(placed)})}), pptx, K::Positioned},
        {"text box without y", ir_of({section({oi::make_element(half)})}), pptx, K::Flow},
        {"painted shape", ir_of({section({oi::make_element(oi::IrShape{})})}), pptx, K::Positioned},
        {"workbook", ir_of({coloured}), xlsx, K::Flow},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_office_layout(c.ir, c.format), c.kind) << c.what;
}

TEST(OfficeToPdf, FlowPageSizes) {
    if (!have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
    oi::IrSection a4 = section({paragraph("A4 section")});
    a4.page_setup = oi::PageSetup{};
    a4.page_setup->width_twips = 11906;
    a4.page_setup->height_twips = 16838;
    oi::IrSection letter_setup = section({paragraph("Letter by setup")});
    letter_setup.page_setup = oi::PageSetup{};
    oi::IrSection zero_width = section({table(24)});
    zero_width.page_setup = oi::PageSetup{};
    zero_width.page_setup->width_twips = 0;
    oi::IrSection next = section({paragraph("next page")});
    next.break_type = oi::SectionBreakType::OddPage;
    // A workbook's later sheets start next-page sections; an empty one still has its page.
    oi::IrSection empty_sheet = section({});
    empty_sheet.break_type = oi::SectionBreakType::NextPage;
    oi::IrSection last_sheet = section({table(2)});
    last_sheet.break_type = oi::SectionBreakType::NextPage;
    struct Case {
        const char* what;
        oi::DocumentIR ir;
        std::vector<std::string> sizes;
    } cases[] = {
        {"no sections", ir_of({}), {"612 x 792"}},
        {"23 cells", ir_of({section({table(23)})}), {"612 x 792"}},
        {"24 cells after a narrow table", ir_of({section({table(3), table(24)})}), {"792 x 612"}},
        {"same size shares the page",
         ir_of({section({paragraph("one")}), letter_setup, section({paragraph("two")})}),
         {"612 x 792"}},
        {"A4 after Letter",
         ir_of({section({paragraph("one")}), a4}),
         {"612 x 792", "595.3 x 841.9"}},
        {"odd-page break", ir_of({section({paragraph("one")}), next}), {"612 x 792", "612 x 792"}},
        {"setup without width", ir_of({zero_width}), {"792 x 612"}},
        {"empty sheet between two",
         ir_of({section({table(2)}), empty_sheet, last_sheet}),
         {"612 x 792", "612 x 792", "612 x 792"}},
        // Across, 32 columns fit; the rest goes on in a band of columns on a further page.
        {"32 cells", ir_of({section({table(32)})}), {"792 x 612"}},
        {"40 cells", ir_of({section({table(40)})}), {"792 x 612", "792 x 612"}},
    };
    for (const Case& c : cases) {
        auto bytes = lay_out(c.ir, oi::DocumentFormat::Docx);
        ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        EXPECT_EQ(page_sizes(pdf->path), c.sizes) << c.what;
    }
}

TEST(OfficeToPdf, FloatingPictureAtTheTopKeepsTheFirstTextClear) {
    oi::IrImage img;
    img.data = oi::SharedBytes(small_png());
    img.positioning = oi::FloatingPosition{0, 914400, 914400, 1270000};
    const oi::IrSection s = section({oi::make_element(img), paragraph("After the picture")});
    writer::DocumentBuilder unused;
    (void)unused;
    auto bytes = lay_out(ir_of({s}), oi::DocumentFormat::Docx);
    ASSERT_TRUE(bytes);
    if (!have_tool("pdftotext")) GTEST_SKIP();
    const auto pdf = write_pdf(*bytes);
    const auto html = run_command("pdftotext -bbox " + shell_quote(pdf->path) + " -").output;
    const std::regex word(R"re(<word xMin="[0-9.]+" yMin="([0-9.]+)"[^>]*>After</word>)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, word)) << html;
    // Baseline at 614 from the bottom: the word's top lies a little above 792 - 614 = 178.
    EXPECT_GT(std::stod(m[1].str()), 160);
    EXPECT_LT(std::stod(m[1].str()), 180);
}

TEST(OfficeToPdf, ColumnSectionsOnLetter) {
    EXPECT_EQ(estimate_wrapped_lines("", 100, 10), 1u);
    EXPECT_EQ(estimate_wrapped_lines("abc", 0, 10), 1u);
    EXPECT_EQ(estimate_wrapped_lines(std::string(41, 'x'), 100, 10), 3u); // 20 a line
    EXPECT_EQ(estimate_wrapped_lines("a\n", 100, 10), 2u);
    EXPECT_EQ(estimate_wrapped_lines("\u00E9\u00E9\u00E9", 10, 10), 2u); // characters, not bytes

    oi::IrSection s;
    s.columns = oi::SectionColumns{};
    s.columns->count = 2;
    s.columns->space_twips = 360;
    for (int i = 0; i < 60; ++i)
        s.elements.push_back(paragraph("Column text " + std::to_string(i)));
    oi::IrList list;
    list.items.emplace_back();
    list.items.back().content.push_back(paragraph("listed item"));
    s.elements.push_back(oi::make_element(list));
    s.elements.push_back(table(2, 1));
    auto pb = layout_section_columns(writer::start_layout_page({}, writer::PageSize{}), s, 2,
                                     OfficePdfOptions{}, 612, 792);
    ASSERT_TRUE(pb);
    std::set<float> xs;
    std::vector<std::string> texts;
    for (const auto& page : pb->builder.pages)
        for (const auto& e : page.elements)
            if (const auto* t = std::get_if<writer::TextContent>(&e.value)) {
                xs.insert(t->x);
                texts.push_back(t->text);
            }
    EXPECT_EQ(xs, (std::set<float>{72, 315})); // (468 - 18) / 2 = 225 wide, pitch 243
    EXPECT_NE(std::find(texts.begin(), texts.end(), "\u2022 listed item"), texts.end());
    // A table row is one block of its cells' texts.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find("c0") != std::string::npos && t.find("c1") != std::string::npos;
    }));
}

// Each block of a column section takes room for every line it wraps to, left-aligned,
// centred or right-aligned: no line of a column stands on or over another's.
TEST(OfficeToPdf, ColumnSectionBlocksClearEachOthersLines) {
    const std::string long_text =
        "words that wrap over several lines of a narrow column, one after the other, until the "
        "block is three or four lines tall";
    oi::IrSection s;
    s.columns = oi::SectionColumns{};
    s.columns->count = 2;
    s.columns->space_twips = 360;
    for (int i = 0; i < 24; ++i) {
        oi::Element e = paragraph(i % 2 ? "short " + std::to_string(i) : long_text);
        e.get<oi::IrParagraph>()->alignment =
            std::array{oi::Alignment::Left, oi::Alignment::Center, oi::Alignment::Right}[i % 3];
        s.elements.push_back(std::move(e));
    }
    auto pb = layout_section_columns(writer::start_layout_page({}, writer::PageSize{}), s, 2,
                                     OfficePdfOptions{}, 612, 792);
    ASSERT_TRUE(pb);
    // Per page and column, the baselines of its lines, top first.
    std::map<std::pair<size_t, bool>, std::vector<float>> baselines;
    size_t lines = 0;
    for (size_t page = 0; page < pb->builder.pages.size(); ++page)
        for (const auto& e : pb->builder.pages[page].elements)
            if (const auto* t = std::get_if<writer::TextContent>(&e.value)) {
                baselines[{page, t->x >= 306}].push_back(t->y);
                ++lines;
            }
    EXPECT_GT(lines, 24u + 12u); // the long blocks wrapped
    for (auto& [where, ys] : baselines) {
        std::sort(ys.rbegin(), ys.rend());
        for (size_t i = 1; i < ys.size(); ++i)
            EXPECT_NEAR(ys[i - 1] - ys[i], 11 * 1.2f, 0.01) << "page " << where.first;
    }
}

// A column section starts under what the page already holds at the cursor, and a block that
// no column there can hold goes on to the next page rather than below the bottom margin. The
// cursor ends under the section's lowest column.
TEST(OfficeToPdf, ColumnSectionStartsUnderTheCursor) {
    const std::string text = "words that wrap over several lines of a narrow column, one after "
                             "the other, until the block is three or four lines tall";
    const struct {
        float cursor;
        size_t first_page; // where the first block prints
    } cases[] = {{720, 0}, {400, 0}, {100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        oi::IrSection s;
        s.columns = oi::SectionColumns{};
        s.columns->count = 2;
        for (int i = 0; i < 4; ++i) s.elements.push_back(paragraph(text));
        writer::PageBuilder start = writer::start_layout_page({}, writer::PageSize{});
        start.y = c.cursor;
        auto pb = layout_section_columns(std::move(start), s, 2, OfficePdfOptions{}, 612, 792);
        ASSERT_TRUE(pb);
        std::optional<std::pair<size_t, float>> first;
        float lowest = 792;
        for (size_t page = 0; page < pb->builder.pages.size(); ++page)
            for (const auto& e : pb->builder.pages[page].elements)
                if (const auto* t = std::get_if<writer::TextContent>(&e.value)) {
                    if (!first) first.emplace(page, t->y);
                    EXPECT_GE(t->y, 72 - 0.01f) << "page " << page << ": " << t->text;
                    if (page == 0) {
                        EXPECT_LT(t->y, c.cursor) << t->text;
                    }
                    if (page + 1 == pb->builder.pages.size()) lowest = std::min(lowest, t->y);
                }
        ASSERT_TRUE(first);
        EXPECT_EQ(first->first, c.first_page);
        EXPECT_EQ(pb->page_index + 1, pb->builder.pages.size());
        EXPECT_LE(pb->y, lowest + 0.01f); // the next block goes below the columns
    }
}

// Whatever a column section's settings ask for, its text stays on a few pages and inside them:
// a face without a single line of its own spaced double, a gap wider than the page, more
// columns than fit, paragraphs asking for more room than a page. The flow after the section
// goes on in its own line height and font, a line below the columns.
TEST(OfficeToPdf, ColumnSectionsStayOnThePage) {
    const oi::LineSpacing double_spaced{oi::LineSpacing::Rule::Auto, 480};
    struct Case {
        const char* what;
        uint32_t columns = 2;
        std::optional<uint32_t> gap_twips = 360;
        const char* face = nullptr;
        std::optional<oi::LineSpacing> spacing;
        std::optional<uint32_t> room_twips; // above and below each paragraph
        float least_width = 100;            // of a column
    } cases[] = {
        {"symbol face, double spaced", 2, 360, "Symbol", double_spaced, std::nullopt, 100},
        {"gap wider than the page", 2, UINT32_MAX, nullptr, std::nullopt, std::nullopt, 100},
        {"gap leaving a sliver each", 3, 8000, nullptr, std::nullopt, std::nullopt, 36},
        {"more columns than fit", 100000, std::nullopt, nullptr, std::nullopt, std::nullopt, 36},
        {"room above and below of a page and more", 2, 360, nullptr, std::nullopt, 31680, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oi::IrSection s;
        s.columns = oi::SectionColumns{};
        s.columns->count = c.columns;
        s.columns->space_twips = c.gap_twips;
        for (int i = 0; i < 40; ++i) {
            oi::IrParagraph p;
            oi::TextRun run = oi::TextRun::plain("column text " + std::to_string(i));
            if (c.face) run.font_name = c.face;
            p.content.push_back(oi::inline_text(std::move(run)));
            p.line_spacing = c.spacing;
            p.space_before_twips = p.space_after_twips = c.room_twips;
            s.elements.push_back(oi::make_element(std::move(p)));
        }
        for (const bool word_processor : {false, true}) {
            SCOPED_TRACE(word_processor);
            // Balanced, the columns share the text.
            OfficePdfOptions options;
            options.word_processor = word_processor;
            writer::PageBuilder start = writer::start_layout_page({}, writer::PageSize{});
            start.set_font("Times-Roman", 13);
            start.line_height = 1.3f;
            auto pb =
                layout_section_columns(std::move(start), s, c.columns, options, 612, 792, true);
            ASSERT_TRUE(pb);
            EXPECT_LE(pb->builder.pages.size(), 6u);
            std::set<float> xs;
            size_t drawn = 0;
            for (const auto& page : pb->builder.pages)
                for (const auto& e : page.elements)
                    if (const auto* t = std::get_if<writer::TextContent>(&e.value)) {
                        ++drawn;
                        xs.insert(t->x);
                        EXPECT_TRUE(t->x >= 72 && t->x < 540) << t->x << " " << t->text;
                        EXPECT_TRUE(t->y >= 72 - 0.01f && t->y <= 720) << t->y << " " << t->text;
                    }
            EXPECT_GE(drawn, 40u);
            // The columns stand apart, each at least as wide as asked.
            ASSERT_GE(xs.size(), 2u);
            for (auto it = std::next(xs.begin()); it != xs.end(); ++it)
                EXPECT_GE(*it - *std::prev(it), c.least_width);
            EXPECT_TRUE(std::isfinite(pb->y) && pb->y > 0 && pb->y < 720) << pb->y;
            EXPECT_EQ(pb->font_name, "Times-Roman");
            EXPECT_EQ(pb->font_size, 13);
            EXPECT_EQ(pb->line_height, 1.3f);
        }
    }
}

// A picture in a column section that cannot be shown takes no room, as measured for evening
// out the columns or drawn: its columns come out as if it were not there. One that can be shown
// moves the text after it.
TEST(OfficeToPdf, ColumnSectionPicturesTakeRoomOnlyWhenShown) {
    const auto placed = [](std::optional<std::vector<uint8_t>> picture) {
        oi::IrSection s;
        s.columns = oi::SectionColumns{};
        s.columns->count = 2;
        for (int i = 0; i < 30; ++i) {
            s.elements.push_back(paragraph("column text " + std::to_string(i)));
            if (i == 3 && picture) {
                oi::IrImage img;
                img.data = oi::SharedBytes(*picture);
                img.display_width_emu = 100 * 12700;
                img.display_height_emu = 150 * 12700;
                s.elements.push_back(oi::make_element(img));
            }
        }
        auto pb = layout_section_columns(writer::start_layout_page({}, writer::PageSize{}), s, 2,
                                         OfficePdfOptions{}, 612, 792, true);
        std::vector<std::tuple<size_t, float, float, std::string>> texts;
        if (!pb) return texts;
        for (size_t page = 0; page < pb->builder.pages.size(); ++page)
            for (const auto& e : pb->builder.pages[page].elements)
                if (const auto* t = std::get_if<writer::TextContent>(&e.value))
                    texts.emplace_back(page, t->x, t->y, t->text);
        return texts;
    };
    const auto without = placed(std::nullopt);
    ASSERT_EQ(without.size(), 30u);
    EXPECT_EQ(placed(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}), without);
    EXPECT_NE(placed(small_png()), without);
}

TEST(OfficeToPdf, FloatingLayoutPlacesPiecesAndKeepsTheRest) {
    oi::IrSection s =
        section({framed("Framed one", 1440, 1440), framed("Framed two", 1440, 2880),
                 framed("Framed three", 1440, 4320), paragraph("Flowing body"), table(2, 1)});
    oi::IrImage gif;
    gif.data = oi::SharedBytes(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'});
    gif.positioning = oi::FloatingPosition{0, 0, 12700, 12700};
    s.elements.push_back(oi::make_element(gif));
    s.page_setup = oi::PageSetup{};
    s.page_setup->margin_left_twips = 2160; // 108 pt
    s.page_setup->margin_top_twips = 1800;  // 90 pt
    auto bytes = lay_out(ir_of({s}), oi::DocumentFormat::Docx);
    ASSERT_TRUE(bytes) << bytes.error().message(); // an undecodable picture is left out
    if (!have_tool("pdftotext")) GTEST_SKIP();
    const auto pdf = write_pdf(*bytes);
    const auto text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    for (const char* s : {"Framed", "one", "three", "Flowing body", "c0", "c1"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    const auto html = run_command("pdftotext -bbox " + shell_quote(pdf->path) + " -").output;
    // Frame at (1440, 1440) twips, 400 high: baseline at 792 - 72 - 16 = 704.
    const std::regex one(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="[0-9.]+" yMax="([0-9.]+)">Framed</word>)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, one));
    EXPECT_NEAR(std::stod(m[1].str()), 72, 0.5);
    EXPECT_NEAR(std::stod(m[2].str()), 792 - 704, 3);
    // The flowing text starts at the section's own margins, below its top one.
    const auto body = kiln_test::bbox_word_box(html, "Flowing");
    ASSERT_TRUE(body);
    EXPECT_NEAR((*body)[0], 108, 0.5);
    EXPECT_GE((*body)[1], 90 - 0.5);
    EXPECT_LT((*body)[1], 90 + 6);

    // Without sections: one empty page, never a file without pages.
    for (auto format : {oi::DocumentFormat::Docx, oi::DocumentFormat::Pptx}) {
        writer::ByteCursor sink;
        auto ok = format == oi::DocumentFormat::Docx
                      ? build_pdf_with_floating_images(ir_of({}), {}, {}, sink)
                      : build_pdf_from_positioned_slides(ir_of({}), {}, {}, sink);
        ASSERT_TRUE(ok);
        const auto empty = write_pdf(sink.take_bytes());
        EXPECT_EQ(page_sizes(empty->path), (std::vector<std::string>{"612 x 792"}));
    }
}

// The characters (spaces left out) that `mutool draw -F stext` reports in a bold face.
std::string bold_text(const std::string& pdf) {
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf)).output;
    const std::regex font_re(R"re(<font name="([^"]*)"[^>]*>([\s\S]*?)</font>)re");
    const std::regex char_re(R"re(c="([^"]*)")re");
    std::string bold;
    for (std::sregex_iterator it(stext.begin(), stext.end(), font_re), end; it != end; ++it) {
        if ((*it)[1].str().find("Bold") == std::string::npos) continue;
        const std::string inner = (*it)[2];
        for (std::sregex_iterator c(inner.begin(), inner.end(), char_re); c != end; ++c)
            if ((*c)[1] != " ") bold += (*c)[1];
    }
    return bold;
}

TEST(OfficeToPdf, PositionedSlides) {
    if (!have_tool("pdftoppm") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    oi::IrSection slide;
    slide.page_setup = oi::PageSetup{};
    slide.page_setup->width_twips = 14400; // 720 × 540
    slide.page_setup->height_twips = 10800;
    slide.background_rgb = oi::RgbColor{0, 128, 255};
    oi::IrTextBox box;
    box.x_emu = 914400;
    box.y_emu = 1270000; // 100 pt from the top
    box.width_emu = 6350000;
    box.height_emu = 2540000; // 200 pt
    box.content = {paragraph("Boxed title text")};
    slide.elements.push_back(oi::make_element(box));
    slide.elements.push_back(paragraph("Free paragraph"));
    slide.elements.push_back(table(2, 1));
    oi::IrImage picture;
    picture.data = oi::SharedBytes(small_png());
    picture.positioning = oi::FloatingPosition{0, 0, 127000, 127000};
    slide.elements.push_back(oi::make_element(picture));
    auto bytes = lay_out(ir_of({slide}), oi::DocumentFormat::Pptx);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    EXPECT_EQ(page_sizes(pdf->path), (std::vector<std::string>{"720 x 540"}));
    const auto text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    for (const char* s : {"Boxed title text", "Free paragraph", "c0"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    const auto images = run_command("pdfimages -list " + shell_quote(pdf->path)).output;
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images; // header, one picture
    // The bottom-left corner pixel is the slide's background.
    run_command("pdftoppm -r 10 -singlefile " + shell_quote(pdf->path) + " " +
                shell_quote(pdf->dir.file("page")));
    const auto rgb = ppm_pixel(pdf->dir.file("page.ppm"), 0, 74); // 540 pt at 10 dpi: 75 rows
    ASSERT_TRUE(rgb);
    EXPECT_NEAR((*rgb)[0], 0, 2);
    EXPECT_NEAR((*rgb)[1], 128, 2);
    EXPECT_NEAR((*rgb)[2], 255, 2);
}

// A slide's centred and right-aligned text outside its boxes, a heading or a paragraph of
// several lines, leaves the text after it below its last line: no word (pdftotext -bbox) stands
// over a word of another line.
TEST(OfficeToPdf, SlideFreeAlignedTextKeepsClearOfTheNextBlock) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    std::string long_text = "Aligned words";
    for (int i = 0; i < 14; ++i) long_text += " running on over the slide";
    for (const auto alignment : {oi::Alignment::Center, oi::Alignment::Right}) {
        SCOPED_TRACE(int(alignment));
        oi::IrSection slide;
        slide.page_setup = oi::PageSetup{};
        slide.page_setup->width_twips = 14400; // 720 × 540
        slide.page_setup->height_twips = 10800;
        slide.background_rgb = oi::RgbColor{255, 255, 255};
        oi::IrHeading heading;
        heading.level = 1;
        heading.alignment = alignment;
        heading.content = {oi::inline_text(oi::TextRun::plain(long_text))};
        slide.elements.push_back(oi::make_element(std::move(heading)));
        oi::Element aligned = paragraph(long_text);
        aligned.get<oi::IrParagraph>()->alignment = alignment;
        slide.elements.push_back(std::move(aligned));
        slide.elements.push_back(paragraph("Closing words"));
        auto bytes = lay_out(ir_of({slide}), oi::DocumentFormat::Pptx);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        const auto html = run_command("pdftotext -bbox " + shell_quote(pdf->path) + " -").output;
        const std::regex word(
            R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">)re");
        std::vector<std::array<double, 4>> boxes;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), word);
             it != std::sregex_iterator(); ++it)
            boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                             std::stod((*it)[4])});
        ASSERT_GT(boxes.size(), 60u);
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const auto &a = boxes[i], &b = boxes[j];
                if (a[1] == b[1]) continue; // one line
                const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
                const double h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
                EXPECT_FALSE(w > 0 && h > 0) << a[0] << "," << a[1] << " / " << b[0] << "," << b[1];
            }
    }
}

TEST(OfficeToPdf, SlideShapesShowTheirFillUnderTheirText) {
    if (!have_tool("pdftoppm") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // A 720 × 540 pt slide with a 200 × 100 pt amber box at (100, 100) from the top left.
    namespace deck = kiln_test::pptx;
    const std::string box = fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Box"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)"
        R"(<p:spPr>{}<a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val="FFC000"/>)"
        R"(</a:solidFill></p:spPr><p:txBody><a:bodyPr/>{}</p:txBody></p:sp>)",
        deck::xfrm(1270000, 1270000, 2540000, 1270000), deck::para("Filled shape text"));
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(box));
    const std::vector<uint8_t> pptx = b.build();
    auto bytes = convert_office_bytes_to_pdf(pptx, "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    EXPECT_NE(text.find("Filled shape text"), std::string::npos) << text;
    run_command("pdftoppm -r 10 -singlefile " + shell_quote(pdf->path) + " " +
                shell_quote(pdf->dir.file("page")));
    // Inside the box below its text (273 pt, 180 pt), and outside it.
    const std::pair<std::array<size_t, 2>, std::array<int, 3>> pixels[] = {
        {{38, 25}, {255, 192, 0}}, {{50, 25}, {255, 255, 255}}};
    for (const auto& [at, want] : pixels) {
        const auto rgb = ppm_pixel(pdf->dir.file("page.ppm"), at[0], at[1]);
        ASSERT_TRUE(rgb);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*rgb)[i], want[i], 3) << at[0] << "," << at[1];
    }
}

// One bold word in a slide's paragraph or list item is the only bold text there.
TEST(OfficeToPdf, SlideTextIsBoldOnlyWhereItsRunsAre) {
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    auto mixed = [] {
        std::vector<oi::InlineContent> content;
        for (const char* word : {"plain ", "strong", " tail"}) {
            oi::TextRun run = oi::TextRun::plain(word);
            run.bold = std::string_view(word) == "strong";
            run.color = oi::RgbColor{0, 0, 0};
            content.push_back(oi::inline_text(std::move(run)));
        }
        return content;
    };
    oi::IrParagraph para;
    para.content = mixed();
    oi::IrList list;
    list.items.emplace_back();
    oi::IrParagraph item;
    item.content = mixed();
    list.items.back().content.push_back(oi::make_element(std::move(item)));
    oi::IrSection slide;
    slide.page_setup = oi::PageSetup{};
    slide.page_setup->width_twips = 14400;
    slide.page_setup->height_twips = 10800;
    auto box = [](oi::Element e, uint64_t y) {
        oi::IrTextBox b;
        b.x_emu = 914400;
        b.y_emu = y;
        b.width_emu = 6350000;
        b.height_emu = 1270000;
        b.content.push_back(std::move(e));
        return oi::make_element(std::move(b));
    };
    slide.elements.push_back(box(oi::make_element(std::move(para)), 914400));
    slide.elements.push_back(box(oi::make_element(std::move(list)), 3175000));
    auto bytes = lay_out(ir_of({slide}), oi::DocumentFormat::Pptx);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    EXPECT_EQ(bold_text(pdf->path), "strongstrong");
}

// A fill named from the theme prints in the theme's colour, and a printed slide leaves its
// speaker notes out.
TEST(OfficeToPdf, SlidesPrintThemeColoursAndNotTheirNotes) {
    if (!have_tool("pdftoppm") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    const std::string box = fmt::format(
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Box"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)"
        R"(<p:spPr>{}<a:prstGeom prst="rect"/><a:solidFill><a:schemeClr val="accent1">)"
        R"(<a:lumMod val="75000"/></a:schemeClr></a:solidFill></p:spPr><p:txBody><a:bodyPr/>)"
        R"({}</p:txBody></p:sp>)",
        deck::xfrm(1270000, 1270000, 2540000, 1270000), deck::para("Themed shape text"));
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="000000"/></a:dk1>)"
        R"(<a:accent1><a:srgbClr val="4472C4"/></a:accent1></a:clrScheme><a:fontScheme name="F">)"
        R"(<a:majorFont><a:latin typeface="A"/></a:majorFont><a:minorFont><a:latin typeface="B"/>)"
        R"(</a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(box),
                {{"rIdN", std::string(deck::kRelNotes), "../notesSlides/notesSlide1.xml"}});
    b.presentation_rel({"rIdT", std::string(deck::kRelTheme), "theme/theme1.xml"})
        .part("ppt/theme/theme1.xml", theme)
        .part("ppt/notesSlides/notesSlide1.xml",
              deck::notes_xml(deck::text_shape(3, deck::para("Remember the numbers"), "body")));
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    EXPECT_NE(text.find("Themed shape text"), std::string::npos) << text;
    EXPECT_EQ(text.find("Remember"), std::string::npos) << text;
    EXPECT_EQ(page_sizes(pdf->path).size(), 1u);
    run_command("pdftoppm -r 10 -singlefile " + shell_quote(pdf->path) + " " +
                shell_quote(pdf->dir.file("page")));
    const auto rgb = ppm_pixel(pdf->dir.file("page.ppm"), 38, 25); // inside, below the text
    ASSERT_TRUE(rgb);
    const std::array<int, 3> want = {0x2F, 0x55, 0x97}; // accent1 darker 25%
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*rgb)[i], want[i], 3);
}

// A character as stext writes it, its reference ("&#x41f;") spelt out in UTF-8.
std::string utf8_of_reference(const std::string& c) {
    if (!c.starts_with("&#x") || !c.ends_with(";")) return c;
    const auto cp = static_cast<uint32_t>(std::stoul(c.substr(3, c.size() - 4), nullptr, 16));
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// The characters (spaces left out) of each face `mutool draw -F stext` reports, by face name
// with its subset tag dropped.
std::map<std::string, std::string> text_by_face(const std::string& pdf) {
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf)).output;
    const std::regex font_re(R"re(<font name="(?:[A-Z]{6}\+)?([^"]*)"[^>]*>([\s\S]*?)</font>)re");
    const std::regex char_re(R"re(c="([^"]*)")re");
    std::map<std::string, std::string> faces;
    for (std::sregex_iterator it(stext.begin(), stext.end(), font_re), end; it != end; ++it) {
        const std::string inner = (*it)[2];
        std::string& text = faces[(*it)[1]];
        for (std::sregex_iterator c(inner.begin(), inner.end(), char_re); c != end; ++c)
            if ((*c)[1] != " ") text += utf8_of_reference((*c)[1]);
    }
    return faces;
}

// A slide's bold or italic text in a face the PDF embeds is set in that face's own bold or
// italic, as in a standard face.
TEST(OfficeToPdf, SlideTextInAnEmbeddedFaceKeepsItsWeightAndSlant) {
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    namespace deck = kiln_test::pptx;
    auto box = [](uint32_t id, int64_t y, std::string_view props, std::string_view text) {
        return deck::text_shape(
            id,
            fmt::format(R"(<a:p><a:r><a:rPr lang="en-US" sz="2000" {}>)"
                        R"(<a:latin typeface="Liberation Sans"/></a:rPr><a:t>{}</a:t></a:r></a:p>)",
                        props, text),
            "", deck::xfrm(457200, y, 6000000, 600000));
    };
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(
        box(2, 500000, R"(b="1")", "strong") + box(3, 1500000, R"(i="1")", "slanted") +
        box(4, 2500000, R"(b="1" i="1")", "both") + box(5, 3500000, "", "plain")));
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    // Each text's face: whether bold, whether italic (long names come cut short).
    std::map<std::string, std::pair<bool, bool>> got;
    for (const auto& [face, text] : text_by_face(pdf->path)) {
        EXPECT_EQ(face.rfind("LiberationSans", 0), 0u) << face;
        got[text] = {face.find("Bold") != std::string::npos,
                     face.find("Ital") != std::string::npos};
    }
    const std::map<std::string, std::pair<bool, bool>> want = {{"strong", {true, false}},
                                                               {"slanted", {false, true}},
                                                               {"both", {true, true}},
                                                               {"plain", {false, false}}};
    EXPECT_EQ(got, want);
}

// Text that names no face but through the document's theme is set in the theme's faces:
// Calibri's installed stand-in is embedded and draws the Latin and the Cyrillic alike, and a
// slide's title takes the theme's heading face while its body takes the body face.
TEST(OfficeToPdf, ThemeFacesAreTheFacesTextIsSetIn) {
    if (!have_tool("mutool") || !have_tool("pdffonts")) GTEST_SKIP() << "poppler or mupdf missing";
    if (run_command("fc-match -f '%{family}' Calibri").output.find("Carlito") == std::string::npos)
        GTEST_SKIP() << "no installed face stands in for Calibri";
    namespace deck = kiln_test::pptx;
    // A heading face the standard fonts draw, so that title and body faces tell apart.
    const std::string drawing_theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="000000"/></a:dk1>)"
        R"(</a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="Times New Roman"/>)"
        R"(<a:ea typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/>)"
        R"(<a:ea typeface=""/></a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    auto run = [](std::string_view text, std::string_view latin) {
        const std::string face =
            latin.empty() ? std::string() : fmt::format(R"(<a:latin typeface="{}"/>)", latin);
        return fmt::format(R"(<a:p><a:r><a:rPr lang="en-US">{}</a:rPr><a:t>{}</a:t></a:r></a:p>)",
                           face, text);
    };
    // The body's Cyrillic is shown only where Calibri's stand-in sets it: the standard fonts
    // cannot.
    auto slide = [&](std::string_view title_face, std::string_view body_face) {
        const bool calibri_body = body_face.empty() || body_face == "+mn-lt";
        return deck::slide_xml(
            deck::text_shape(2, run("Heading", title_face), "title",
                             deck::xfrm(457200, 274638, 8229600, 1143000)) +
            deck::text_shape(3, run(calibri_body ? "Body Тело" : "Body", body_face), "body",
                             deck::xfrm(457200, 1600200, 8229600, 4525963)));
    };
    auto deck_with_theme = [&](std::string xml, bool through_master) {
        deck::DeckBuilder b;
        b.add_slide(std::move(xml));
        if (through_master) {
            // Only the slide master names the theme, as many writers leave it.
            b.presentation_rel({"rIdM",
                                "http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships/slideMaster",
                                "slideMasters/slideMaster1.xml"})
                .part("ppt/slideMasters/slideMaster1.xml",
                      fmt::format(R"(<p:sldMaster {}><p:cSld><p:spTree/></p:cSld></p:sldMaster>)",
                                  deck::kNs))
                .part("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                      deck::rels_xml(
                          {{"rIdT", std::string(deck::kRelTheme), "../theme/theme1.xml"}}));
        } else {
            b.presentation_rel({"rIdT", std::string(deck::kRelTheme), "theme/theme1.xml"});
        }
        return b.part("ppt/theme/theme1.xml", drawing_theme).build();
    };

    const std::string docx_theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"></a:clrScheme><a:fontScheme name="F">)"
        R"(<a:majorFont><a:latin typeface="Calibri Light"/></a:majorFont>)"
        R"(<a:minorFont><a:latin typeface="Calibri"/></a:minorFont>)"
        R"(</a:fontScheme></a:themeElements></a:theme>)";
    const std::string docx_styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" )"
        R"(w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/></w:rPr></w:rPrDefault>)"
        R"(</w:docDefaults></w:styles>)";
    const auto docx = docx_test::DocxPackage(docx_test::document_xml(docx_test::para("Body Тело")))
                          .rel("rS", "styles", "styles.xml")
                          .part("word/styles.xml", docx_styles)
                          .rel("rT", "theme", "theme/theme1.xml")
                          .part("word/theme/theme1.xml", docx_theme)
                          .build();

    // One column of Latin and Cyrillic cells reads as running text.
    const std::string sheet_styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/><scheme val="minor"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/></cellXfs></styleSheet>)";
    std::string rows;
    int r = 0;
    for (const char* text : {"Body", "Тело", "Latin и кириллица"})
        rows += fmt::format(
            R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c></row>)", ++r, text);
    auto entries = kiln_test::workbook_entries({{"S", kiln_test::sheet_xml(rows)}});
    entries.emplace_back("xl/styles.xml", sheet_styles);
    const auto xlsx = kiln_test::zip_entries(entries);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* format;
        std::map<std::string, std::string> faces; // text (spaces left out) by face
    } cases[] = {
        {"slide runs that name no face",
         deck_with_theme(slide("", ""), false),
         "pptx",
         {{"Carlito", "BodyТело"}, {"Times-Roman", "Heading"}}},
        {"slide runs that name the theme's slots",
         deck_with_theme(slide("+mn-lt", "+mj-lt"), false),
         "pptx",
         {{"Carlito", "Heading"}, {"Times-Roman", "Body"}}},
        {"a theme only the slide master names",
         deck_with_theme(slide("", ""), true),
         "pptx",
         {{"Carlito", "BodyТело"}, {"Times-Roman", "Heading"}}},
        {"document defaults that name the theme", docx, "docx", {{"Carlito", "BodyТело"}}},
        {"a one-column sheet", xlsx, "xlsx", {{"Carlito", "BodyТелоLatinикириллица"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = convert_office_bytes_to_pdf(c.bytes, c.format);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        EXPECT_EQ(text_by_face(pdf->path), c.faces);
        const std::string fonts = run_command("pdffonts " + shell_quote(pdf->path)).output;
        const std::regex carlito(R"([A-Z]{6}\+Carlito +CID TrueType +Identity-H +yes)");
        EXPECT_TRUE(std::regex_search(fonts, carlito)) << fonts;
    }
}

// ---- Whole DOCX files, built here, as a reader sees their pages ------------------------------

struct Converted {
    std::unique_ptr<Pdf> pdf;
    std::string text; // pdftotext
};

Converted convert_docx(const docx_test::DocxPackage& package) {
    const auto bytes = package.build();
    auto pdf = convert_office_bytes_to_pdf(bytes, "docx");
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().message());
    Converted out;
    out.pdf = write_pdf(pdf ? *pdf : Bytes{});
    out.text = run_command("pdftotext " + shell_quote(out.pdf->path) + " -").output;
    return out;
}

std::string run_xml(std::string_view text, std::string_view props = "") {
    return "<w:r><w:rPr>" + std::string(props) + "</w:rPr><w:t xml:space=\"preserve\">" +
           std::string(text) + "</w:t></w:r>";
}

// A landscape page holding only a header and a footer, a body with footnotes and endnotes, and
// a table without a header row: nothing of it is lost and nothing is invented.
TEST(OfficeToPdf, DocxBandsNotesAndTablesReadBack) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::string landscape =
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
        "<w:footerReference w:type=\"default\" r:id=\"rF\"/>"
        "<w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/></w:sectPr>";
    const auto bands = convert_docx(
        docx_test::DocxPackage(docx_test::document_xml("<w:p/>" + landscape))
            .rel("rH", "header", "header1.xml")
            .rel("rF", "footer", "footer1.xml")
            .part("word/header1.xml", docx_test::header_xml(docx_test::para("Quarterly header")))
            .part("word/footer1.xml",
                  docx_test::header_xml(docx_test::para("Confidential footer"), "ftr")));
    EXPECT_NE(bands.text.find("Quarterly header"), std::string::npos) << bands.text;
    EXPECT_NE(bands.text.find("Confidential footer"), std::string::npos) << bands.text;
    EXPECT_EQ(page_sizes(bands.pdf->path), (std::vector<std::string>{"792 x 612"}));

    auto notes = [](std::string_view kind, std::string_view text) {
        const std::string k(kind);
        return "<w:" + k + "s " + std::string(docx_test::kNamespaces) + "><w:" + k +
               " w:id=\"3\"><w:p>" + run_xml(text) + "</w:p></w:" + k + "></w:" + k + "s>";
    };
    std::string body = "<w:p>" + run_xml("Radiation comes as alpha") +
                       "<w:r><w:footnoteReference w:id=\"3\"/></w:r>" + run_xml(" and gamma") +
                       "<w:r><w:endnoteReference w:id=\"3\"/></w:r></w:p>";
    // A table of wide numbers with no header row.
    body += "<w:tbl>";
    for (int r = 0; r < 2; ++r) {
        body += "<w:tr>";
        for (int c = 0; c < 3; ++c)
            body += "<w:tc><w:p>" + run_xml(fmt::format("-1.95963510{}{}", r, c)) + "</w:p></w:tc>";
        body += "</w:tr>";
    }
    body += "</w:tbl>";
    // A cell of more text than any cap would keep: every word of it prints.
    std::string long_cell;
    for (int i = 0; i < 150; ++i) long_cell += fmt::format("word{} ", i);
    body += "<w:tbl><w:tr><w:tc><w:p>" + run_xml(long_cell + "closing") +
            "</w:p></w:tc></w:tr></w:tbl>";
    body += docx_test::para("After the table.");
    const auto noted =
        convert_docx(docx_test::DocxPackage(docx_test::document_xml(body))
                         .rel("rN", "footnotes", "footnotes.xml")
                         .rel("rM", "endnotes", "endnotes.xml")
                         .part("word/footnotes.xml", notes("footnote", "Alpha particles note."))
                         .part("word/endnotes.xml", notes("endnote", "Gamma rays endnote.")));
    for (const char* want : {"Alpha particles note.", "Gamma rays endnote.", "After the table.",
                             "-1.9596351012", "word149 closing"})
        EXPECT_NE(noted.text.find(want), std::string::npos) << want << "\n" << noted.text;
    EXPECT_EQ(noted.text.find("Col "), std::string::npos) << noted.text;
    // The footnote's mark is 1 and the endnote's i, each after the word it marks.
    EXPECT_NE(noted.text.find("alpha1"), std::string::npos) << noted.text;
    EXPECT_NE(noted.text.find("gammai"), std::string::npos) << noted.text;
}

// Text in scripts WinAnsi cannot show reads back as written, in fallback faces that are
// embedded; a heading whose style does not make it bold is not, nor is the body after it.
TEST(OfficeToPdf, DocxScriptsAndWeightsReadBack) {
    if (!have_tool("pdftotext") || !have_tool("pdffonts") || !have_tool("mutool"))
        GTEST_SKIP() << "poppler or mupdf missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu Sans to fall back on";
    const std::vector<std::string> lines = {"Съешь же ещё этих мягких булок",
                                            "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "שלום עולם",
                                            "مرحبا بالعالم"};
    std::string body =
        "<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>" + run_xml("Scripts heading") + "</w:p>";
    for (const std::string& line : lines) body += docx_test::para(line);
    body +=
        "<w:p>" + run_xml("plain ") + run_xml("strong", "<w:b/>") + run_xml(" plain") + "</w:p>";
    const auto scripts = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    for (const std::string& line : lines)
        EXPECT_NE(scripts.text.find(line), std::string::npos) << line << "\n" << scripts.text;
    const std::string fonts = run_command("pdffonts " + shell_quote(scripts.pdf->path)).output;
    std::istringstream rows(fonts);
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        const bool standard = row.find("Type 1 ") != std::string::npos;
        if (!standard) {
            EXPECT_NE(row.find(" yes "), std::string::npos) << row; // embedded
        }
    }
    // Only the strong word is set in a bold face.
    EXPECT_EQ(bold_text(scripts.pdf->path), "strong");
}

// Complex scripts are shaped (conjuncts, a vowel sign before its consonant, joined Arabic,
// Hebrew points on their letters) and still read back in reading order, through poppler and
// through our own plain text.
TEST(OfficeToPdf, DocxComplexScriptsAreShapedAndReadBack) {
    if (!have_tool("pdftotext") || !have_tool("qpdf")) GTEST_SKIP() << "poppler or qpdf missing";
    if (!std::filesystem::exists(
            "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf") ||
        !std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no Lohit Devanagari or DejaVu Sans";
    const std::vector<std::string> lines = {
        "नमस्ते दुनिया", "किताब", "क्षत्रिय श्री द्वार",     "مرحبا بالعالم", "سلام لا",
        "שלום עולם",  "שָׁלוֹם",  "Hindi: किताब and 123"};
    std::string body;
    for (const std::string& line : lines) body += docx_test::para(line);
    const auto out = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    for (const std::string& line : lines)
        EXPECT_NE(out.text.find(line), std::string::npos) << line << "\n" << out.text;

    auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(out.pdf->path)));
    ASSERT_TRUE(doc);
    const auto plain = (*doc)->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(plain);
    for (const std::string& line : lines)
        EXPECT_NE(plain->find(line), std::string::npos) << line << "\n" << *plain;

    // कि is drawn vowel sign first, so it is spelt out for readers.
    const std::string qdf = out.pdf->dir.file("qdf.pdf");
    run_command("qpdf --qdf --object-streams=disable " + shell_quote(out.pdf->path) + " " +
                shell_quote(qdf));
    const auto qdf_bytes = kiln_test::read_file(qdf);
    const std::string content(qdf_bytes.begin(), qdf_bytes.end());
    EXPECT_NE(content.find("/ActualText <feff0915093f>"), std::string::npos);
}

// Shaped words of our own output (conjuncts and the lam-alef ligature in ActualText sequences,
// Hebrew and Arabic drawn in visual order) are found where their glyphs are, without a warning,
// and erasing a hit's box takes every glyph of the word and nothing of its neighbours: pdftoppm
// finds no ink left in the box, and pdftotext every other word.
TEST(OfficeToPdf, DocxShapedWordsAreFoundAndErasedWhereTheirGlyphsAre) {
    if (!have_tool("pdftotext") || !have_tool("pdftoppm")) GTEST_SKIP() << "poppler missing";
    if (!std::filesystem::exists(
            "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf") ||
        !std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no Lohit Devanagari or DejaVu Sans";
    const std::vector<std::string> lines = {"Hello \u0915\u094D\u0937\u0924\u094D\u0930\u093F"
                                            "\u092F \u0936\u094D\u0930\u0940 world",
                                            "\u0645\u0631\u062D\u0628\u0627 \u0644\u0627 "
                                            "\u0639\u0627\u0644\u0645",
                                            "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"};
    std::string body;
    for (const std::string& line : lines) body += docx_test::para(line);
    const auto out = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    const std::vector<std::string> words = {
        "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F", "\u0936\u094D\u0930\u0940",
        "\u0645\u0631\u062D\u0628\u0627", "\u0644\u0627", "\u05E2\u05D5\u05DC\u05DD"};
    std::vector<std::string> others = words;
    for (const char* w : {"Hello", "world", "\u0639\u0627\u0644\u0645", "\u05E9\u05DC\u05D5\u05DD"})
        others.push_back(w);
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(out.pdf->path)));
        ASSERT_TRUE(doc);
        log::Capture logs;
        search::SearchOptions literal;
        literal.literal = true;
        const auto hits = search::search_document(**doc, word, literal);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ(logs.count(log::Level::Warn, "could not be mapped"), 0u);
        const search::HitBox b = (*hits)[0].bbox;

        kiln_test::TempDir dir;
        const std::string erased = dir.file("erased.pdf");
        const auto run = kiln_test::batch(
            dir,
            fmt::format("editorOpen --in {}\neditorMutate handleId=@handle editOp=eraseRegions "
                        "regions:f64list={},{},{},{}\neditorSave handleId=@handle --out {}\n",
                        kiln_test::script_path(out.pdf->path), b.x, b.y, b.x + b.width,
                        b.y + b.height, kiln_test::script_path(erased)));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("could not be mapped"), std::string::npos) << run.err;

        // The box in pixels at 72 dpi, a pixel in from each edge.
        const auto page = kiln_test::pdftoppm_render(erased, 1, 72, dir);
        ASSERT_TRUE(page);
        const int x0 = int(std::ceil(b.x)) + 1, x1 = int(std::floor(b.x + b.width)) - 1;
        const int top = int(page->height) - int(std::floor(b.y + b.height)) + 1;
        const int bottom = int(page->height) - int(std::ceil(b.y)) - 1;
        size_t ink = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, int(page->height)); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, int(page->width)); ++x)
                ink += page->rgb[(size_t(y) * page->width + size_t(x)) * 3] < 128;
        EXPECT_EQ(ink, 0u);

        // The word is gone and every other word is still there.
        const std::string left = run_command("pdftotext " + shell_quote(erased) + " -").output;
        EXPECT_EQ(left.find(word), std::string::npos) << left;
        for (const std::string& other : others) {
            if (other == word) continue;
            EXPECT_NE(left.find(other), std::string::npos) << other << "\n" << left;
        }
    }
}

// A document whose text is set in its theme's fonts, which are not installed: the text is
// drawn in the installed face the font configuration puts in their place, embedded, and the
// heading, which its style makes bold, in that face's bold and its style's colour.
TEST(OfficeToPdf, DocxThemeFontsDrawInAnEmbeddedStandIn) {
    if (!have_tool("pdffonts") || !have_tool("mutool")) GTEST_SKIP() << "poppler or mupdf missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu Sans to stand in";
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"></a:clrScheme><a:fontScheme name="F"><a:majorFont>)"
        R"(<a:latin typeface="KorvelMajor"/>)"
        R"(</a:majorFont><a:minorFont><a:latin typeface="KorvelMinor"/>)"
        R"(</a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi"/>)"
        R"(</w:rPr></w:rPrDefault></w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(</w:pPr><w:rPr><w:rFonts w:asciiTheme="majorHAnsi"/><w:b/><w:sz w:val="28"/>)"
        R"(<w:color w:val="365F91"/></w:rPr>)"
        R"(</w:style></w:styles>)";
    const auto doc = convert_docx(
        docx_test::DocxPackage(
            docx_test::document_xml("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" +
                                    run_xml("Themed heading") + "</w:p>" +
                                    docx_test::para("Themed body text.")))
            .rel("rS", "styles", "styles.xml")
            .part("word/styles.xml", styles)
            .rel("rT", "theme", "theme/theme1.xml")
            .part("word/theme/theme1.xml", theme));
    EXPECT_NE(doc.text.find("Themed body text."), std::string::npos) << doc.text;
    const std::string fonts = run_command("pdffonts " + shell_quote(doc.pdf->path)).output;
    // Embedded under the stand-in face's own name.
    EXPECT_EQ(fonts.find("Korvel"), std::string::npos) << fonts;
    std::istringstream rows(fonts);
    std::string row;
    bool stand_in = false;
    while (std::getline(rows, row)) {
        if (row.find("+DejaVuSans") != std::string::npos) {
            stand_in = true;
            EXPECT_NE(row.find(" yes "), std::string::npos) << row; // embedded
        }
    }
    EXPECT_TRUE(stand_in) << fonts;
    EXPECT_EQ(bold_text(doc.pdf->path), "Themedheading");
    // The heading in its style's colour, the body in black.
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(doc.pdf->path)).output;
    EXPECT_NE(stext.find(R"(color="#365f91" c="T")"), std::string::npos) << stext;
    EXPECT_EQ(stext.find(R"(color="#365f91" c="b")"), std::string::npos) << stext;
}

// List items are set in the face their paragraphs name, as the paragraphs around the list are,
// not in a face of their own.
TEST(OfficeToPdf, DocxListItemsKeepTheDocumentsFace) {
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Times New Roman" )"
        R"(w:hAnsi="Times New Roman"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>)";
    const std::string numbering =
        R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
        R"(</w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
        R"(</w:numbering>)";
    const std::string item = R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/>)"
                             R"(</w:numPr></w:pPr>)" +
                             run_xml("Numbered item") + "</w:p>";
    const auto doc = convert_docx(
        docx_test::DocxPackage(docx_test::document_xml(docx_test::para("Before the list.") + item +
                                                       docx_test::para("After the list.")))
            .rel("rS", "styles", "styles.xml")
            .part("word/styles.xml", styles)
            .rel("rN", "numbering", "numbering.xml")
            .part("word/numbering.xml", numbering));
    EXPECT_NE(doc.text.find("Numbered item"), std::string::npos) << doc.text;
    // The faces the page draws with (the standard faces are listed in its resources either way).
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(doc.pdf->path)).output;
    EXPECT_NE(stext.find(R"(font name="Times-Roman")"), std::string::npos) << stext;
    EXPECT_EQ(stext.find(R"(font name="Helvetica)"), std::string::npos) << stext;
}

// Paragraphs that do not fit at the foot of a page leave no single first line below and carry
// no single last line over: each paragraph split between pages has two lines or more on each.
TEST(OfficeToPdf, DocxParagraphsKeepTwoLinesOnEachSideOfAPageBreak) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    // Paragraph k is the token "pK" over and over, from two to seven lines long.
    std::string body;
    for (int k = 10; k < 70; ++k) {
        std::string text;
        for (int w = 0; w < 30 + (k % 5) * 25; ++w) text += fmt::format("p{} ", k);
        body += docx_test::para(text);
    }
    const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    const std::string info = run_command("pdfinfo " + shell_quote(doc.pdf->path)).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")));
    const int pages = std::stoi(m[1]);
    ASSERT_GE(pages, 3);
    // The paragraph of each line, page by page.
    std::vector<std::vector<std::string>> lines(static_cast<size_t>(pages));
    for (int page = 1; page <= pages; ++page) {
        std::istringstream text(run_command(fmt::format("pdftotext -f {0} -l {0} {1} -", page,
                                                        shell_quote(doc.pdf->path)))
                                    .output);
        std::string line, token;
        while (std::getline(text, line)) {
            std::istringstream words(line);
            if (words >> token) lines[size_t(page - 1)].push_back(token);
        }
    }
    size_t splits = 0;
    for (size_t page = 0; page + 1 < lines.size(); ++page) {
        if (lines[page].empty() || lines[page + 1].empty()) continue;
        const std::string& last = lines[page].back();
        if (lines[page + 1].front() != last) continue;
        ++splits;
        const auto before = std::count(lines[page].begin(), lines[page].end(), last);
        const auto after = std::count(lines[page + 1].begin(), lines[page + 1].end(), last);
        EXPECT_GE(before, 2) << last << " ends page " << page + 1;
        EXPECT_GE(after, 2) << last << " starts page " << page + 2;
    }
    EXPECT_GT(splits, 0u); // the fixture does split paragraphs
}

// Every word pdftotext -bbox finds, with its page (from 1) and box (xMin, yMin, xMax, yMax).
struct WordBox {
    std::string text;
    size_t page = 0;
    std::array<double, 4> box{};
};

std::vector<WordBox> word_boxes(const std::string& pdf) {
    const std::string html = run_command("pdftotext -bbox " + shell_quote(pdf) + " -").output;
    std::vector<WordBox> words;
    size_t page = 0;
    const std::regex re(R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" )re"
                        R"re(xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
         ++it) {
        if (!(*it)[1].matched) {
            ++page;
            continue;
        }
        words.push_back(
            {(*it)[5].str(),
             page,
             {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])}});
    }
    return words;
}

// Pairs of words on one page whose boxes overlap by more than a fifth of the smaller box.
std::vector<std::string> overprinting(const std::vector<WordBox>& words) {
    std::vector<std::string> out;
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t j = i + 1; j < words.size(); ++j) {
            const auto& a = words[i].box;
            const auto& b = words[j].box;
            if (words[i].page != words[j].page) continue;
            const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
            const double h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
            const double smaller =
                std::min((a[2] - a[0]) * (a[3] - a[1]), (b[2] - b[0]) * (b[3] - b[1]));
            if (w > 0 && h > 0 && w * h > smaller / 5)
                out.push_back(words[i].text + " / " + words[j].text);
        }
    return out;
}

const WordBox* find_word(const std::vector<WordBox>& words, std::string_view text) {
    for (const WordBox& w : words)
        if (w.text == text) return &w;
    return nullptr;
}

// Right-to-left paragraphs run from the right whatever their first word, and their sides are
// named as they run; a paragraph without a direction keeps its first letter's.
TEST(OfficeToPdf, DocxRightToLeftParagraphsRunFromTheRight) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu Sans to fall back on";
    struct Case {
        std::string ppr;
        std::string text;
        std::string first, last; // the first and last words as the text runs
        bool from_right;         // first stands right of last
        bool at_right;           // the line ends at the right margin, else starts at the left
    };
    const Case cases[] = {
        {"<w:bidi/>", "Alpha \u05E9\u05DC\u05D5\u05DD omega", "Alpha", "omega", true, true},
        {"<w:bidi/>", "2024 \u05E9\u05E0\u05D4 closing", "2024", "closing", true, true},
        {"<w:bidi/><w:jc w:val=\"right\"/>", "Begin \u05E9\u05DC\u05D5\u05DD end", "Begin", "end",
         true, false},
        {"<w:bidi/><w:jc w:val=\"left\"/>", "Start \u05E9\u05DC\u05D5\u05DD stop", "Start", "stop",
         true, true},
        {"", "Hello \u05E9\u05DC\u05D5\u05DD there", "Hello", "there", false, false},
        {"<w:bidi/>", "Only Latin words", "Only", "words", false, true},
    };
    std::string body;
    for (const Case& c : cases)
        body += "<w:p><w:pPr>" + c.ppr + "</w:pPr>" + run_xml(c.text) + "</w:p>";
    const auto out = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    const auto words = word_boxes(out.pdf->path);
    const double right_margin = 612 - 72; // Letter, inch margins
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const WordBox* first = find_word(words, c.first);
        const WordBox* last = find_word(words, c.last);
        ASSERT_TRUE(first && last) << out.text;
        EXPECT_EQ(first->box[0] > last->box[0], c.from_right);
        const double right = std::max(first->box[2], last->box[2]);
        const double left = std::min(first->box[0], last->box[0]);
        if (c.at_right)
            EXPECT_NEAR(right, right_margin, 3);
        else
            EXPECT_NEAR(left, 72, 3);
    }
}

// A right-to-left paragraph's indents are measured from its start, at the right, and its list
// items are the mirror image of left-to-right ones: the number stands right of the text, as far
// in from the right margin as a left-to-right item's stands from the left one, at every level.
TEST(OfficeToPdf, DocxRightToLeftListsAndIndentsAreMirrored) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu Sans to fall back on";
    const std::string numbering =
        R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
        R"(<w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl>)"
        R"(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/>)"
        R"(<w:pPr><w:ind w:left="1440" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>)"
        R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
        R"(<w:num w:numId="2"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
    const auto item = [](int num, int level, std::string_view bidi, std::string_view text) {
        return fmt::format(R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/>)"
                           R"(</w:numPr>{}</w:pPr>)",
                           level, num, bidi) +
               run_xml(text) + "</w:p>";
    };
    const std::string body =
        "<w:p><w:pPr><w:bidi/><w:ind w:left=\"1440\"/></w:pPr>" +
        run_xml("Indented \u05E9\u05DC\u05D5\u05DD start") + "</w:p>" + item(1, 0, "", "Leftward") +
        item(1, 1, "", "Outward") + docx_test::para("Between the lists.") +
        item(2, 0, "<w:bidi/>", "Rightward") + item(2, 1, "<w:bidi/>", "Inward");
    const auto out = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body))
                                      .rel("rN", "numbering", "numbering.xml")
                                      .part("word/numbering.xml", numbering));
    const auto words = word_boxes(out.pdf->path);
    const WordBox* indented = find_word(words, "Indented");
    ASSERT_TRUE(indented) << out.text;
    EXPECT_NEAR(indented->box[2], 612 - 72 - 72, 3); // its start indent, from the right margin
    struct Case {
        std::string ltr_marker, ltr_text, rtl_marker, rtl_text;
    };
    const Case cases[] = {
        {"1.", "Leftward", ".1", "Rightward"},
        {"a.", "Outward", ".a", "Inward"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ltr_marker);
        std::vector<const WordBox*> found;
        for (const std::string* w : {&c.ltr_marker, &c.ltr_text, &c.rtl_marker, &c.rtl_text})
            found.push_back(find_word(words, *w));
        for (const WordBox* w : found) ASSERT_TRUE(w) << out.text;
        const auto& [ltr_marker, ltr_text, rtl_marker, rtl_words] =
            std::tie(found[0]->box, found[1]->box, found[2]->box, found[3]->box);
        EXPECT_LT(ltr_marker[2], ltr_text[0]);
        EXPECT_GT(rtl_marker[0], rtl_words[2]); // the number at the right of the text
        // Mirror images about the page's middle (Letter, inch margins both sides).
        EXPECT_NEAR(rtl_marker[2], 612 - ltr_marker[0], 3);
        EXPECT_NEAR(rtl_words[2], 612 - ltr_text[0], 3);
    }
}

// Boxes turned on a slide (the shape's turn, a vertical body, a shape mirrored top to bottom)
// print their text turned about the box's centre, where a reader still finds it in its order;
// a right-to-left paragraph runs from the right.
TEST(OfficeToPdf, SlideTextTurnsWithItsBox) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    // Points from the slide's top left to EMU.
    auto shape = [](uint32_t id, std::string_view xfrm_attrs, std::string_view body_attrs, double x,
                    double y, double w, double h, std::string_view paragraphs) {
        return fmt::format(
            R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="S{}"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)"
            R"(<p:spPr><a:xfrm {}><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm>)"
            R"(<a:prstGeom prst="rect"/></p:spPr><p:txBody><a:bodyPr {}/>{}</p:txBody></p:sp>)",
            id, id, xfrm_attrs, int64_t(x * 12700), int64_t(y * 12700), int64_t(w * 12700),
            int64_t(h * 12700), body_attrs, paragraphs);
    };
    const std::string tree =
        shape(2, R"(rot="5400000")", "", 100, 200, 300, 40, deck::para("alpha beta gamma")) +
        shape(3, "", R"(vert="vert")", 450, 60, 200, 140, deck::para("delta epsilon")) +
        shape(4, "", R"(vert="vert270")", 450, 260, 200, 140, deck::para("zeta theta")) +
        shape(5, R"(flipV="1")", "", 300, 400, 300, 40, deck::para("iota kappa")) +
        shape(6, "", "", 60, 470, 400, 40,
              "<a:p><a:pPr rtl=\"1\"/><a:r><a:t>lambda \u05E9\u05DC\u05D5\u05DD mu</a:t></a:r>"
              "</a:p>");
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(tree));
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto words = word_boxes(pdf->path);
    const std::string text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    std::map<std::string, std::array<double, 4>> at;
    for (const char* w : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "iota",
                          "kappa", "lambda", "mu"}) {
        const WordBox* found = find_word(words, w);
        ASSERT_TRUE(found) << w << "\n" << text;
        at[w] = found->box;
    }
    const auto centre_x = [&](const char* w) { return (at[w][0] + at[w][2]) / 2; };
    // A quarter turn clockwise about (250, 220): the words run down a column there, each word
    // taller than it is wide.
    EXPECT_LT(at["alpha"][1], at["beta"][1]);
    EXPECT_LT(at["beta"][1], at["gamma"][1]);
    for (const char* w : {"alpha", "beta", "gamma"}) {
        EXPECT_NEAR(centre_x(w), 250, 20) << w;
        EXPECT_GT(at[w][3] - at[w][1], at[w][2] - at[w][0]) << w;
    }
    EXPECT_LT(at["alpha"][1], 200); // above the box's own top edge
    // Vertical bodies: down the box for vert, up it for vert270, inside the box either way.
    EXPECT_LT(at["delta"][1], at["epsilon"][1] + 1);
    EXPECT_GT(at["zeta"][1], at["theta"][1]);
    for (const char* w : {"delta", "epsilon"}) {
        EXPECT_GT(at[w][0], 450) << w;
        EXPECT_LT(at[w][3], 200 + 1) << w;
    }
    // Upside down: the first word stands right of the second.
    EXPECT_GT(at["iota"][0], at["kappa"][0]);
    // Right to left from the box's left side: "mu" first on the line, "lambda" last.
    EXPECT_LT(at["mu"][0], at["lambda"][0]);
    EXPECT_LT(at["mu"][0], 80);
}

// A workbook's column and pie charts (written by openpyxl, which caches no values: the series
// refer to the cells) print on their sheet with their titles, axis titles, tick labels and
// legends, readable by pdftotext, nothing over anything else, and no separate summary page.
TEST(OfficeToPdf, SheetChartsAreDrawnWithTheirWords) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const auto input =
        kiln_test::read_file(std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/charts.xlsx");
    ASSERT_FALSE(input.empty());
    const auto bytes = convert_office_bytes_to_pdf(input, "xlsx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto words = word_boxes(pdf->path);
    std::map<std::string, size_t> count;
    for (const WordBox& w : words) ++count[w.text];
    for (const char* word : {"Harvest", "region", "Crates", "share"})
        EXPECT_EQ(count[word], 1u) << word;
    // Cell, category label and pie legend; the series names in their cells and the bar legend
    // (the pie's one series is named in neither its title nor its legend).
    EXPECT_EQ(count["Apples"], 3u);
    EXPECT_EQ(count["Plums"], 3u);
    EXPECT_EQ(count["South"], 2u);
    EXPECT_EQ(count["Fruit"], 2u); // the cell and the category axis title
    // Ticks from 0 to 35 in fives: the highest value, 30, is on a tick.
    for (const char* tick : {"0", "5", "10", "15", "20", "35"}) EXPECT_GE(count[tick], 1u) << tick;
    EXPECT_EQ(count["Chart"], 0u);
    EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
    for (const WordBox& w : words) EXPECT_EQ(w.page, 1u) << w.text;
}

// A slide's chart frames draw their charts in their frames: a stacked column chart with its
// title, categories, ticks and legend, and a chart of a kind not drawn (radar) as its title and
// its series' values in words; a frame whose chart part is missing draws nothing.
TEST(OfficeToPdf, SlideChartsAreDrawnInTheirFrames) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    const auto frame = [](int id, std::string_view rel, int64_t x, int64_t y) {
        return fmt::format(
            R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{0}" name="Chart {0}"/>)"
            R"(<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
            R"(<p:xfrm><a:off x="{2}" y="{3}"/><a:ext cx="4114800" cy="2743200"/></p:xfrm>)"
            R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
            R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="{1}"/>)"
            R"(</a:graphicData></a:graphic></p:graphicFrame>)",
            id, rel, x, y);
    };
    const auto series = [](std::string_view name, std::string_view a, std::string_view b) {
        return fmt::format(
            R"(<c:ser><c:tx><c:v>{}</c:v></c:tx><c:cat><c:strRef><c:strCache>)"
            R"(<c:pt idx="0"><c:v>Spring</c:v></c:pt><c:pt idx="1"><c:v>Autumn</c:v></c:pt>)"
            R"(</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache>)"
            R"(<c:formatCode>General</c:formatCode><c:pt idx="0"><c:v>{}</c:v></c:pt>)"
            R"(<c:pt idx="1"><c:v>{}</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>)",
            name, a, b);
    };
    const auto chart = [](std::string_view title, std::string_view plot) {
        return fmt::format(
            R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
            R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title>)"
            R"(<c:tx><c:rich><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
            R"(<c:plotArea>{}<c:catAx/><c:valAx/></c:plotArea><c:legend><c:legendPos val="b"/>)"
            R"(</c:legend></c:chart></c:chartSpace>)",
            title, plot);
    };
    const std::string rel_chart =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(frame(2, "rIdC1", 457200, 457200) +
                                frame(3, "rIdC2", 4800600, 457200) +
                                frame(4, "rIdGone", 457200, 3657600)),
                {{"rIdC1", rel_chart, "../charts/chart1.xml"},
                 {"rIdC2", rel_chart, "../charts/chart2.xml"},
                 {"rIdGone", rel_chart, "../charts/missing.xml"}});
    b.part("ppt/charts/chart1.xml",
           chart("Visitors", R"(<c:barChart><c:barDir val="col"/><c:grouping val="stacked"/>)" +
                                 series("Adults", "40", "25") + series("Children", "20", "15") +
                                 "</c:barChart>"));
    b.part("ppt/charts/chart2.xml",
           chart("Compass", "<c:radarChart>" + series("Bearing", "7", "9") + "</c:radarChart>"));
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto words = word_boxes(pdf->path);
    std::map<std::string, size_t> count;
    for (const WordBox& w : words) ++count[w.text];
    for (const char* word : {"Visitors", "Spring", "Autumn", "Adults", "Children", "Compass"})
        EXPECT_EQ(count[word], 1u) << word;
    // Stacked: the axis runs to the highest total, 60, and a step past it.
    for (const char* tick : {"0", "20", "40", "60"}) EXPECT_GE(count[tick], 1u) << tick;
    // The radar chart's series in words: its name, categories and values.
    for (const char* word : {"Bearing:", "7,", "9"}) EXPECT_GE(count[word], 1u) << word;
    EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
}

// A document's inline chart takes its room in the flow (the next paragraph prints below it) and
// an anchored one stands at its offset; both with their titles, categories and legends, and
// words the standard fonts cannot show set in the fallback face.
TEST(OfficeToPdf, DocxChartsTakeTheirPlace) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const auto drawing = [](bool inline_, std::string_view rel, std::string_view name,
                            std::string_view down = "6858000") {
        const std::string graphic = fmt::format(
            R"(<wp:extent cx="3657600" cy="2286000"/><wp:docPr id="1" name="{}"/>)"
            R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
            R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="{}"/>)"
            R"(</a:graphicData></a:graphic>)",
            name, rel);
        if (inline_)
            return fmt::format("<w:r><w:drawing><wp:inline>{}</wp:inline></w:drawing></w:r>",
                               graphic);
        return fmt::format(
            R"(<w:r><w:drawing><wp:anchor><wp:positionH relativeFrom="page"><wp:posOffset>914400)"
            R"(</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>)"
            R"({}</wp:posOffset></wp:positionV>{}</wp:anchor></w:drawing></w:r>)",
            down, graphic);
    };
    const auto chart = [](std::string_view title, std::string_view plot, std::string_view name,
                          std::string_view values) {
        return fmt::format(
            R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
            R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title>)"
            R"(<c:tx><c:rich><a:p><a:r><a:t>{0}</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
            R"(<c:plotArea><c:{1}><c:ser><c:tx><c:v>{2}</c:v></c:tx><c:cat><c:strLit>)"
            R"(<c:pt idx="0"><c:v>January</c:v></c:pt><c:pt idx="1"><c:v>February</c:v></c:pt>)"
            R"(<c:pt idx="2"><c:v>March</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit>{3})"
            R"(</c:numLit></c:val></c:ser></c:{1}></c:plotArea><c:legend/></c:chart></c:chartSpace>)",
            title, plot, name, values);
    };
    const std::string values = R"(<c:pt idx="0"><c:v>3</c:v></c:pt><c:pt idx="1"><c:v>8</c:v>)"
                               R"(</c:pt><c:pt idx="2"><c:v>5</c:v></c:pt>)";
    const std::string body = docx_test::para("Before the chart") + "<w:p>" +
                             drawing(true, "rIdC1", "Rain chart") + "</w:p>" +
                             docx_test::para("After the chart") + "<w:p>" +
                             drawing(false, "rIdC2", "Share chart") +
                             // 620 pt down, it reaches 80 pt past the bottom margin.
                             drawing(false, "rIdC3", "Low chart", "7874000") + "</w:p>";
    docx_test::DocxPackage pkg(docx_test::document_xml(body));
    pkg.rel("rIdC1", "chart", "charts/chart1.xml").rel("rIdC2", "chart", "charts/chart2.xml");
    pkg.rel("rIdC3", "chart", "charts/chart3.xml");
    pkg.part("word/charts/chart1.xml", chart("Rainfall", "lineChart", "Дождь", values));
    pkg.part("word/charts/chart2.xml", chart("Sunshine", "pieChart", "Sun", values));
    pkg.part("word/charts/chart3.xml", chart("Overcast", "pieChart", "Clouds", values));
    auto bytes = convert_office_bytes_to_pdf(pkg.build(), "docx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto words = word_boxes(pdf->path);
    std::map<std::string, size_t> count;
    for (const WordBox& w : words) ++count[w.text];
    EXPECT_EQ(count["Rainfall"], 1u);
    EXPECT_EQ(count["Sunshine"], 1u);
    // The line chart's legend, in a face that has its letters.
    EXPECT_EQ(count["Дождь"], 1u);
    // The line chart's category labels and the two pies' legends.
    for (const char* month : {"January", "February", "March"}) EXPECT_EQ(count[month], 3u) << month;
    const WordBox* title = find_word(words, "Rainfall");
    const WordBox* after = find_word(words, "After");
    ASSERT_TRUE(title && after);
    // 180 pt of chart stand between the chart's title and the next paragraph.
    EXPECT_GT(after->box[1] - title->box[1], 150);
    // The anchored chart's title near its top, 540 pt down the page.
    const WordBox* sun = find_word(words, "Sunshine");
    ASSERT_TRUE(sun);
    EXPECT_NEAR(sun->box[1], 545, 15);
    // The chart reaching below the bottom margin shrinks about its top instead of moving up
    // over the chart above it.
    const WordBox* overcast = find_word(words, "Overcast");
    ASSERT_TRUE(overcast);
    EXPECT_NEAR(overcast->box[1], 625, 15);
    EXPECT_LT(overcast->box[3], 720);
    EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
}

// Many frames showing one large chart draw it only until the document's budget of chart points
// is spent: the later frames draw nothing, and the conversion stays cheap.
TEST(OfficeToPdf, ChartFramesShareOneBudgetOfPoints) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    std::string points;
    for (int i = 0; i < 10000; ++i)
        points += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i, i % 7);
    const std::string chart = fmt::format(
        R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title>)"
        R"(<c:tx><c:rich><a:p><a:r><a:t>Bulky</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
        R"(<c:plotArea><c:lineChart><c:ser><c:val><c:numLit>{}</c:numLit></c:val></c:ser>)"
        R"(</c:lineChart></c:plotArea></c:chart></c:chartSpace>)",
        points);
    std::string frames;
    for (int k = 0; k < 30; ++k)
        frames += fmt::format(
            R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{}" name="C"/><p:cNvGraphicFramePr/>)"
            R"(<p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="{}" y="{}"/>)"
            R"(<a:ext cx="1371600" cy="1143000"/></p:xfrm><a:graphic><a:graphicData )"
            R"(uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart )"
            R"(xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rIdC"/>)"
            R"(</a:graphicData></a:graphic></p:graphicFrame>)",
            k + 2, 1371600 * (k % 6), 1143000 * (k / 6));
    deck::DeckBuilder b;
    b.add_slide(
        deck::slide_xml(frames),
        {{"rIdC", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart",
          "../charts/chart1.xml"}});
    b.part("ppt/charts/chart1.xml", chart);
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    std::map<std::string, size_t> count;
    for (const WordBox& w : word_boxes(pdf->path)) ++count[w.text];
    EXPECT_EQ(count["Bulky"], 10u);
}

// A workbook's chart as a spreadsheet caches it: dates along a date axis print as the axis
// formats them, a line on a secondary axis is drawn as a line against that axis' ticks, and
// the bars' value labels print above them.
TEST(OfficeToPdf, SheetChartsShowDatesCombinedTypesAndLabels) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const auto cache = [](std::string_view tag, std::string_view code,
                          std::initializer_list<std::string_view> values) {
        std::string pts;
        size_t i = 0;
        for (auto v : values) pts += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i++, v);
        return fmt::format("<c:{0}><c:numRef><c:f>Data!$A$1</c:f><c:numCache><c:formatCode>{1}"
                           "</c:formatCode>{2}</c:numCache></c:numRef></c:{0}>",
                           tag, code, pts);
    };
    const auto series = [&](std::string_view name, std::initializer_list<std::string_view> values,
                            std::string_view extra) {
        return fmt::format(R"(<c:ser><c:tx><c:v>{}</c:v></c:tx>{}{}{}</c:ser>)", name, extra,
                           cache("cat", "d-mmm", {"45108", "45115", "45122"}),
                           cache("val", "General", values));
    };
    const std::string chart = fmt::format(
        R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:plotArea>)"
        R"(<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/>{}<c:dLbls>)"
        R"(<c:showVal val="1"/></c:dLbls><c:axId val="1"/><c:axId val="2"/></c:barChart>)"
        R"(<c:lineChart><c:grouping val="standard"/>{}<c:axId val="3"/><c:axId val="4"/>)"
        R"(</c:lineChart><c:dateAx><c:axId val="1"/><c:axPos val="b"/>)"
        R"(<c:numFmt formatCode="d-mmm" sourceLinked="1"/></c:dateAx><c:valAx><c:axId val="2"/>)"
        R"(<c:axPos val="l"/></c:valAx><c:dateAx><c:axId val="3"/><c:delete val="1"/>)"
        R"(<c:axPos val="b"/></c:dateAx><c:valAx><c:axId val="4"/><c:axPos val="r"/>)"
        R"(<c:numFmt formatCode="0%" sourceLinked="0"/></c:valAx></c:plotArea><c:legend>)"
        R"(<c:legendPos val="b"/></c:legend></c:chart></c:chartSpace>)",
        series("Crates", {"130", "270", "410"}, ""), series("Yield", {"0.15", "0.35", "0.55"}, ""));
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    kiln_test::Entries e = kiln_test::workbook_entries(
        {{"Data", kiln_test::sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Report</t>)"
                                       R"(</is></c></row>)",
                                       R"(<drawing r:id="rId1"/>)")}});
    kiln_test::add_sheet_drawing(
        e,
        R"(<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>2)"
        R"(</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>6</xdr:col>)"
        R"(<xdr:colOff>0</xdr:colOff><xdr:row>22</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>)"
        R"(<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart"/>)"
        R"(<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic>)"
        R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
        R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId1"/>)"
        R"(</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>)");
    e.emplace_back(
        "xl/drawings/_rels/drawing1.xml.rels",
        kiln_test::rels_xml(fmt::format(
            R"(<Relationship Id="rId1" Type="{}chart" Target="../charts/chart1.xml"/>)", rel)));
    e.emplace_back("xl/charts/chart1.xml", chart);
    auto bytes = convert_office_bytes_to_pdf(kiln_test::zip_entries(e), "xlsx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto words = word_boxes(pdf->path);
    std::map<std::string, size_t> count;
    for (const WordBox& w : words) ++count[w.text];
    for (const char* date : {"1-Jul", "8-Jul", "15-Jul"}) EXPECT_EQ(count[date], 1u) << date;
    for (const char* serial : {"45108", "45115", "45122"}) EXPECT_EQ(count[serial], 0u) << serial;
    // The bars' labels, and the secondary axis' ticks in its own format.
    for (const char* label : {"130", "270", "410"}) EXPECT_EQ(count[label], 1u) << label;
    for (const char* tick : {"0%", "20%", "40%", "60%"}) EXPECT_EQ(count[tick], 1u) << tick;
    // Primary ticks on the left of every bar label, secondary ticks on the right of them.
    const WordBox* bar_label = find_word(words, "410");
    const WordBox* low_tick = find_word(words, "0%");
    const WordBox* primary_tick = find_word(words, "400");
    ASSERT_TRUE(bar_label && low_tick && primary_tick);
    EXPECT_GT(low_tick->box[0], bar_label->box[2]);
    EXPECT_LT(primary_tick->box[2], bar_label->box[0]);
    EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
}

// A sheet's chart hides the cells under it, as office suites print it: its chart area is white
// unless its shape properties say otherwise. The covered text stays in the file (pdftotext still
// lists it), but our renderer's pixels over it are those of the same sheet with those cells
// empty; a chart area with no fill lets it show. A sheet of one column of text, which reads as
// running text, prints its cells as a sheet all the same, under its chart.
TEST(OfficeToPdf, SheetChartsHideTheCellsUnderThem) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const std::string a = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Column A holds a word and, unless the sheet is of `one_column`, column B a number in each
    // of rows 1 to 24; the chart covers columns A to F of rows 5 to 21. With `covered` false
    // the words under the chart are left out.
    const auto workbook = [&](std::string_view shape, bool covered, bool one_column) {
        const std::string chart = fmt::format(
            R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" {}>)"
            R"(<c:chart><c:plotArea><c:barChart><c:barDir val="col"/><c:ser><c:tx><c:v>Crates)"
            R"(</c:v></c:tx><c:val><c:numLit><c:pt idx="0"><c:v>3</c:v></c:pt><c:pt idx="1">)"
            R"(<c:v>5</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart>)"
            R"({}</c:chartSpace>)",
            a, shape);
        std::string rows;
        for (int r = 1; r <= 24; ++r) {
            rows += fmt::format(R"(<row r="{}">)", r);
            if (covered || r < 5 || r > 21)
                rows +=
                    fmt::format(R"(<c r="A{0}" t="inlineStr"><is><t>Covered{0}</t></is></c>)", r);
            if (!one_column) rows += fmt::format(R"(<c r="B{0}"><v>{0}</v></c>)", r);
            rows += "</row>";
        }
        kiln_test::Entries e = kiln_test::workbook_entries(
            {{"Data", kiln_test::sheet_xml(rows, R"(<drawing r:id="rId1"/>)")}});
        kiln_test::add_sheet_drawing(
            e,
            R"(<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>)"
            R"(<xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>6)"
            R"(</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>21</xdr:row><xdr:rowOff>0</xdr:rowOff>)"
            R"(</xdr:to><xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart"/>)"
            R"(<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic>)"
            R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
            R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
            R"(r:id="rId1"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/>)"
            R"(</xdr:twoCellAnchor>)");
        e.emplace_back(
            "xl/drawings/_rels/drawing1.xml.rels",
            kiln_test::rels_xml(fmt::format(
                R"(<Relationship Id="rId1" Type="{}chart" Target="../charts/chart1.xml"/>)", rel)));
        e.emplace_back("xl/charts/chart1.xml", chart);
        return kiln_test::zip_entries(e);
    };
    const struct {
        const char* what;
        std::string shape; // the chart area's c:spPr
        bool hidden;
        bool one_column = false;
    } cases[] = {
        {"no shape properties", "", true},
        {"a solid fill", R"(<c:spPr><a:solidFill><a:srgbClr val="FFE0E0"/></a:solidFill></c:spPr>)",
         true},
        {"a theme fill", R"(<c:spPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill></c:spPr>)",
         true},
        {"no fill", R"(<c:spPr><a:noFill/><a:ln><a:noFill/></a:ln></c:spPr>)", false},
        {"one column of text", "", true, true},
    };
    for (const auto& c : cases) {
        std::vector<kiln_test::RawPage> pages;
        std::vector<WordBox> words;
        for (const bool covered : {true, false}) {
            auto bytes =
                convert_office_bytes_to_pdf(workbook(c.shape, covered, c.one_column), "xlsx");
            ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message();
            if (covered) words = word_boxes(write_pdf(*bytes)->path);
            const auto doc = kiln_test::open_pdf(std::string(as_text(*bytes)));
            rendering::RenderOptions options;
            options.scale = 1;
            pages.push_back({kiln_test::render_raw(*doc, options)});
        }
        const WordBox* under = find_word(words, "Covered12");
        const WordBox* clear = find_word(words, "Covered2");
        ASSERT_TRUE(under && clear) << c.what;
        ASSERT_EQ(pages[0].raw.width, pages[1].raw.width) << c.what;
        ASSERT_EQ(pages[0].raw.height, pages[1].raw.height) << c.what;
        // Pixels of a word's box that differ between the two sheets (pdftotext's boxes run
        // down from the page's top).
        const auto differing = [&](const WordBox& w) {
            size_t n = 0;
            const uint32_t h = pages[0].raw.height;
            for (int y = std::max(int(w.box[1]), 0); y < int(std::ceil(w.box[3])); ++y)
                for (int x = std::max(int(w.box[0]), 0); x < int(std::ceil(w.box[2])); ++x)
                    if (uint32_t(x) < pages[0].raw.width && uint32_t(y) < h)
                        n += pages[0].at(uint32_t(x), h - 1 - uint32_t(y)) !=
                             pages[1].at(uint32_t(x), h - 1 - uint32_t(y));
            return n;
        };
        EXPECT_EQ(differing(*clear), 0u) << c.what;
        if (c.hidden)
            EXPECT_EQ(differing(*under), 0u) << c.what;
        else
            EXPECT_GT(differing(*under), 10u) << c.what;
    }
}

// A bar chart part titled `title`, its values cached.
std::string titled_bar_chart(std::string_view title) {
    return fmt::format(
        R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>)"
        R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich></c:tx>)"
        R"(</c:title><c:plotArea><c:barChart><c:barDir val="col"/>)"
        R"(<c:grouping val="clustered"/><c:ser><c:tx><c:v>Load</c:v></c:tx><c:val>)"
        R"(<c:numRef><c:f>Data!$B$1:$B$2</c:f><c:numCache><c:formatCode>General)"
        R"(</c:formatCode><c:pt idx="0"><c:v>3</c:v></c:pt><c:pt idx="1"><c:v>7</c:v>)"
        R"(</c:pt></c:numCache></c:numRef></c:val></c:ser><c:axId val="1"/>)"
        R"(<c:axId val="2"/></c:barChart><c:catAx><c:axId val="1"/><c:axPos val="b"/>)"
        R"(</c:catAx><c:valAx><c:axId val="2"/><c:axPos val="l"/></c:valAx></c:plotArea>)"
        R"(</c:chart></c:chartSpace>)",
        title);
}

// Where a chart is anchored on its sheet: the zero-based row and column of its top left and
// bottom right cells.
struct ChartCells {
    int from_row, from_column, to_row, to_column;
};

// The first sheet's drawing of titled bar charts, each anchored to its cells.
void add_sheet_charts(kiln_test::Entries& e,
                      const std::vector<std::pair<std::string, ChartCells>>& charts) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string anchors, rels;
    for (size_t i = 0; i < charts.size(); ++i) {
        const ChartCells& at = charts[i].second;
        anchors += fmt::format(
            R"(<xdr:twoCellAnchor><xdr:from><xdr:col>{1}</xdr:col><xdr:colOff>0</xdr:colOff>)"
            R"(<xdr:row>{2}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to>)"
            R"(<xdr:col>{3}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{4}</xdr:row>)"
            R"(<xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:graphicFrame><xdr:nvGraphicFramePr>)"
            R"(<xdr:cNvPr id="{0}" name="Chart {0}"/><xdr:cNvGraphicFramePr/>)"
            R"(</xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic><a:graphicData )"
            R"(uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart )"
            R"(xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId{0}"/>)"
            R"(</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/>)"
            R"(</xdr:twoCellAnchor>)",
            i + 1, at.from_column, at.from_row, at.to_column, at.to_row);
        rels += fmt::format(R"(<Relationship Id="rId{}" Type="{}chart" )"
                            R"(Target="../charts/chart{}.xml"/>)",
                            i + 1, rel, i + 1);
        e.emplace_back(fmt::format("xl/charts/chart{}.xml", i + 1),
                       titled_bar_chart(charts[i].first));
    }
    kiln_test::add_sheet_drawing(e, anchors);
    e.emplace_back("xl/drawings/_rels/drawing1.xml.rels", kiln_test::rels_xml(rels));
}

// A sheet's charts print where their rows and columns print: a chart that would cross the foot
// of its page starts the next page with its rows, one whose rows fall on a later page prints
// there, and one right of the columns a page holds prints on the page of its columns; none is
// pushed up or over onto another chart.
TEST(OfficeToPdf, SheetChartsPrintOnTheirRowsPages) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    struct Case {
        const char* name;
        int first_from, first_to, second_from, second_to; // the charts' rows, 0-based
        int second_column;                                // the second chart's left column
        int data_columns;                                 // cells filled in the first row
        size_t first_page, second_page;
        double second_top_least, second_top_most; // its title's top, down from its page's top
    };
    // Letter paper with 0.75 inch margins holds about 45 rows of 15 points and ten columns.
    const Case cases[] = {
        {"both on the first page", 2, 15, 18, 32, 0, 2, 1, 1, 250, 450},
        {"second crossing the foot", 2, 20, 37, 52, 0, 2, 1, 2, 40, 120},
        {"second wholly on the next page", 2, 20, 60, 75, 0, 2, 1, 2, 200, 400},
        {"second taller than a page", 2, 20, 30, 110, 0, 2, 1, 2, 40, 120},
        {"first crossing the foot, second below it", 36, 50, 52, 66, 0, 2, 2, 2, 200, 400},
        {"second beside the first, past the page's columns", 2, 15, 2, 15, 13, 20, 1, 2, 40, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cells = R"(<c r="A1" t="inlineStr"><is><t>Ledger</t></is></c>)";
        for (int col = 1; col < c.data_columns; ++col)
            cells += fmt::format(R"(<c r="{}1"><v>{}</v></c>)", char('A' + col), col + 2);
        kiln_test::Entries e = kiln_test::workbook_entries(
            {{"Data",
              kiln_test::sheet_xml(R"(<row r="1">)" + cells + "</row>",
                                   R"(<pageMargins left="0.7" right="0.7" top="0.75" )"
                                   R"(bottom="0.75" header="0.3" footer="0.3"/>)"
                                   R"(<pageSetup paperSize="1"/><drawing r:id="rId1"/>)")}});
        add_sheet_charts(
            e, {{"Northward", {c.first_from, 0, c.first_to, 6}},
                {"Southward", {c.second_from, c.second_column, c.second_to, c.second_column + 6}}});
        auto bytes = convert_office_bytes_to_pdf(kiln_test::zip_entries(e), "xlsx");
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        const auto words = word_boxes(pdf->path);
        std::map<std::string, size_t> count;
        for (const WordBox& w : words) ++count[w.text];
        EXPECT_EQ(count["Northward"], 1u);
        EXPECT_EQ(count["Southward"], 1u);
        EXPECT_EQ(count["Ledger"], 1u);
        const WordBox* first = find_word(words, "Northward");
        const WordBox* second = find_word(words, "Southward");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->page, c.first_page);
        EXPECT_EQ(second->page, c.second_page);
        // On one page, the second chart's title stands below the first chart, more than a
        // dozen rows lower than the first's title.
        if (first->page == second->page) {
            EXPECT_GT(second->box[1], first->box[3] + 180);
        }
        EXPECT_GE(second->box[1], c.second_top_least);
        EXPECT_LE(second->box[1], c.second_top_most);
        EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
    }
}

// A sheet's chart stands over the cells it is anchored to however the sheet prints: shrunk with
// the cells at the sheet's print scale or the scale that fits it to its pages (the chart counted
// in, across and down), measured from a print area's first row and column rather than the
// sheet's, right of the row numbers and below the column letters or repeated title rows, over
// rows past the last one at the sheet's default height, and centred down the page with the
// cells. LibreOffice prints these so.
TEST(OfficeToPdf, SheetChartsKeepToTheirCellsAsTheSheetPrints) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    // Where the chart prints: its width as printed, the pages printed and the chart's, and
    // the cell word at its top left corner on its page; without one its title's top stands
    // `top` points (or up to 12 more) down from its page's top, and, given `left`, its middle
    // half the width right of that. Under a print area a second chart stands right of the
    // cells, in columns H to N: it prints only where the area holds it.
    struct Where {
        double width;
        size_t pages, page;
        const char* corner;
        double top = 0;
        bool second = false;
        double left = 0;
    };
    struct Case {
        const char* name;
        int rows; // cells "r{row}c{column}" to F, none under the chart, from A1 or `first`
        const char* before_data; // sheetPr and sheetFormatPr
        const char* after_data;  // printOptions and pageSetup
        const char* print_name;  // the sheet's print area or titles ("Print_Area=…"), or none
        ChartCells at;           // the chart's cells
        Where where;
        int first_row = 1, first_column = 1; // the first filled cell, one-based
    };
    // Letter paper, margins 0.7 inch left and right and 0.75 top and bottom: 684 points of
    // rows a page, columns 48 points wide and rows 15 points tall at full size.
    const char* letter = R"(<pageSetup paperSize="1"/>)";
    const char* fit = R"(<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>)";
    const char* one_page = R"(<pageSetup paperSize="1" fitToWidth="1" fitToHeight="1"/>)";
    const char* across = R"(<pageSetup paperSize="1" fitToWidth="1" fitToHeight="0"/>)";
    const char* rows_29 = R"(<sheetFormatPr defaultRowHeight="29" customHeight="1"/>)";
    const char* fit_30 = R"(<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>)"
                         R"(<sheetFormatPr defaultRowHeight="30" customHeight="1"/>)";
    const char* half = R"(<pageSetup paperSize="1" scale="50"/>)";
    const char* larger = R"(<pageSetup paperSize="1" scale="150"/>)";
    const char* heads = R"(<printOptions headings="1"/><pageSetup paperSize="1"/>)";
    const char* centred = R"(<printOptions verticalCentered="1"/><pageSetup paperSize="1"/>)";
    const char* area = "Print_Area=$C$10:$F$60";
    const char* wide = "Print_Area=$A$1:$N$60";
    const char* blocks = "Print_Area=$A$1:$D$20,Data!$F$30:$K$60";
    const char* chart_block = "Print_Area=$A$1:$D$20,Data!$H$30:$N$60";
    const char* titles = "Print_Titles=$1:$2";
    // Fitted with the chart below the cells: 1,200 points of rows down to the chart's foot fit
    // 683.95, a scale of 0.57, and the chart's top stands 54 + 300 × 0.57 = 225 points down.
    const Case cases[] = {
        {"half scale", 80, "", half, nullptr, {40, 0, 54, 6}, {144, 1, 1, "r41c1"}},
        {"one and a half", 40, "", larger, nullptr, {4, 0, 18, 6}, {432, 2, 1, "r5c1"}},
        {"fitted to a page", 90, fit, one_page, nullptr, {60, 0, 74, 6}, {146, 1, 1, "r61c1"}},
        {"fitted, chart below", 3, fit_30, one_page, nullptr, {10, 0, 40, 6}, {164, 1, 1, {}, 225}},
        // The chart reaches 768 points across, fitted into 511.2: a scale of 0.666.
        {"fitted across", 40, fit, across, nullptr, {4, 5, 16, 16}, {351, 1, 1, "r5c6"}},
        {"print area from C10", 60, "", letter, area, {19, 2, 33, 8}, {288, 2, 1, "r20c3"}},
        // The area reaches past the cells' columns to hold the second chart.
        {"area to N", 60, "", letter, wide, {10, 0, 24, 6}, {288, 2, 1, "r11c1", 0, true}},
        // Each block of the area prints on pages of its own with the charts that stand in it:
        // the second chart, in columns H to N, with the second block, measured from its corner
        // (a page of its own were it measured from the first block's).
        {"two blocks", 60, "", letter, blocks, {4, 0, 14, 3}, {144, 2, 1, "r5c1", 0, true}},
        // The second block holds no cells, only the second chart, which prints on its page.
        {"chart alone", 60, "", letter, chart_block, {4, 0, 14, 3}, {144, 2, 1, "r5c1", 0, true}},
        {"headings", 40, "", heads, nullptr, {4, 1, 18, 7}, {288, 1, 1, "r5c2"}},
        // Rows down to the chart's foot, 495 points, stand midway down the page's 684.
        {"centred down", 20, "", centred, nullptr, {24, 1, 33, 7}, {288, 1, 1, {}, 148.5 + 360}},
        // The second page repeats rows 1 and 2 above its own, from row 46 on.
        {"print titles", 99, "", letter, titles, {59, 3, 73, 9}, {288, 3, 2, "r60c4"}},
        // Row 20 stands 551 points down (19 rows of 29): the chart crosses the first page's
        // foot and starts the second with that row. Counted as 15-point rows past the three
        // filled ones, the page would start 14 points above the chart.
        {"default row height", 3, rows_29, letter, nullptr, {19, 0, 33, 6}, {288, 2, 2, {}, 54}},
        // A chart left of or above the first filled cell prints at its own cell, the sheet
        // printed from the first of the two: the chart's left edge at the margin, its top at
        // the margin or 15 points a row below it.
        {"left of cells", 40, "", letter, {}, {4, 0, 18, 6}, {288, 1, 1, {}, 114, 0, 50.4}, 1, 3},
        {"above cells", 40, "", letter, {}, {2, 0, 9, 6}, {288, 1, 1, {}, 54, 0, 50.4}, 12},
        {"above and left", 30, "", letter, {}, {0, 0, 14, 6}, {288, 1, 1, {}, 54, 0, 50.4}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        for (int r = c.first_row; r <= c.rows; ++r) {
            data += fmt::format(R"(<row r="{}">)", r);
            for (int col = c.first_column; col <= 6; ++col) {
                const bool under = r > c.at.from_row && r <= c.at.to_row &&
                                   col > c.at.from_column && col <= c.at.to_column;
                if (under && (r != c.at.from_row + 1 || col != c.at.from_column + 1)) continue;
                data += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>r{}c{}</t></is></c>)",
                                    char('A' + col - 1), r, r, col);
            }
            data += "</row>";
        }
        kiln_test::Entries e = kiln_test::workbook_entries(
            {{"Data", fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>{})"
                                  R"(<sheetData>{}</sheetData><pageMargins left="0.7" )"
                                  R"(right="0.7" top="0.75" bottom="0.75" header="0.3" )"
                                  R"(footer="0.3"/>{}<drawing r:id="rId1"/></worksheet>)",
                                  kiln_test::kSpreadsheetNs, c.before_data, data, c.after_data)}});
        const std::string_view print_name = c.print_name ? c.print_name : "";
        if (const size_t eq = print_name.find('='); eq != std::string_view::npos)
            for (auto& [name, part] : e)
                if (name == "xl/workbook.xml")
                    part = kiln_test::workbook_xml(
                        {"Data"}, fmt::format(R"(<definedNames><definedName name="_xlnm.{}" )"
                                              R"(localSheetId="0">Data!{}</definedName>)"
                                              R"(</definedNames>)",
                                              print_name.substr(0, eq), print_name.substr(eq + 1)));
        std::vector<std::pair<std::string, ChartCells>> charts{{"Northward", c.at}};
        if (print_name.starts_with("Print_Area")) charts.push_back({"Southward", {30, 7, 45, 13}});
        add_sheet_charts(e, charts);
        auto bytes = convert_office_bytes_to_pdf(kiln_test::zip_entries(e), "xlsx");
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        const Where& w = c.where;
        EXPECT_EQ(page_sizes(pdf->path).size(), w.pages);
        const auto words = word_boxes(pdf->path);
        const WordBox* title = find_word(words, "Northward");
        ASSERT_TRUE(title);
        EXPECT_EQ(find_word(words, "Southward") != nullptr, w.second);
        EXPECT_EQ(title->page, w.page);
        if (w.corner) {
            // The title stands a few points (more at a larger scale) below the chart's top and
            // midway across it; the corner cell's text a point or two in from the cell's.
            const WordBox* corner = find_word(words, w.corner);
            ASSERT_TRUE(corner);
            EXPECT_EQ(corner->page, w.page);
            EXPECT_NEAR(title->box[1] - corner->box[1], 5, 7);
            EXPECT_NEAR((title->box[0] + title->box[2]) / 2, corner->box[0] + w.width / 2, 6);
        } else {
            EXPECT_GE(title->box[1], w.top);
            EXPECT_LE(title->box[1], w.top + 12);
            if (w.left > 0) {
                EXPECT_NEAR((title->box[0] + title->box[2]) / 2, w.left + w.width / 2, 6);
            }
        }
        EXPECT_TRUE(overprinting(words).empty()) << overprinting(words).front();
    }
}

// A sheet's chart prints only as far as its print area holds it, as LibreOffice prints one: a
// chart wholly outside the area prints nowhere, even where the area reaches past the stored
// cells, and one crossing the area's edge is cut off there. A block of the area below the last
// stored row prints the chart that stands in it, measured from the block's own first row.
TEST(OfficeToPdf, SheetChartsPrintOnlyInsideTheirPrintArea) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo") || !have_tool("pdftoppm"))
        GTEST_SKIP() << "poppler missing";
    struct Case {
        const char* name;
        const char* area; // the print area, sheet "Data"
        ChartCells at;    // the chart's cells
        size_t pages;
        size_t page;      // where the chart's title prints; 0: nowhere
        double top = 0;   // its title's top stands this far (or up to 12 more) down the page
        double right = 0; // the area's right edge on the chart's page, where it cuts the chart
        double foot = 0;  // the area's foot on the chart's page, where it cuts the chart
    };
    // Cells A1:F10, none under a chart, on letter paper with margins of 0.7 inch left and
    // right and 0.75 top and bottom: columns 48 points wide from 50.4 across, rows 15 points
    // tall from 54 down.
    const Case cases[] = {
        // Cut at column F's right edge, 50.4 + 6 × 48, and row 10's foot, 54 + 10 × 15.
        {"crossing the area's corner", "$A$1:$F$10", {4, 3, 20, 9}, 1, 1, 0, 338.4, 204},
        {"right of an area wider than the cells", "$A$1:$J$10", {1, 11, 8, 17}, 1, 0},
        {"below an area deeper than the cells", "$A$1:$F$40", {43, 0, 58, 5}, 1, 0},
        // Row 30's foot stands 54 + 30 × 15 down.
        {"crossing the foot below the cells", "$A$1:$F$30", {25, 0, 40, 5}, 1, 1, 0, 0, 504},
        // The chart's top, row 33, stands three rows below the block's first, row 30.
        {"block below the cells", "$A$1:$F$10,Data!$A$30:$F$50", {32, 1, 45, 5}, 2, 2, 99},
        {"area below the cells", "$A$30:$F$50", {32, 1, 45, 5}, 1, 1, 99},
        // Row 40's foot stands 54 + 11 × 15 down the block's page.
        {"crossing a block's foot", "$A$30:$F$40", {32, 1, 45, 5}, 1, 1, 99, 0, 219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        for (int r = 1; r <= 10; ++r) {
            data += fmt::format(R"(<row r="{}">)", r);
            for (int col = 1; col <= 6; ++col)
                if (!(r > c.at.from_row && r <= c.at.to_row && col > c.at.from_column &&
                      col <= c.at.to_column))
                    data += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>r{}c{}</t></is></c>)",
                                        char('A' + col - 1), r, r, col);
            data += "</row>";
        }
        kiln_test::Entries e = kiln_test::workbook_entries(
            {{"Data", fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>)"
                                  R"(<sheetData>{}</sheetData><pageMargins left="0.7" )"
                                  R"(right="0.7" top="0.75" bottom="0.75" header="0.3" )"
                                  R"(footer="0.3"/><pageSetup paperSize="1"/>)"
                                  R"(<drawing r:id="rId1"/></worksheet>)",
                                  kiln_test::kSpreadsheetNs, data)}});
        for (auto& [name, part] : e)
            if (name == "xl/workbook.xml")
                part = kiln_test::workbook_xml(
                    {"Data"}, fmt::format(R"(<definedNames><definedName name="_xlnm.Print_Area" )"
                                          R"(localSheetId="0">Data!{}</definedName>)"
                                          R"(</definedNames>)",
                                          c.area));
        add_sheet_charts(e, {{"Northward", c.at}});
        auto bytes = convert_office_bytes_to_pdf(kiln_test::zip_entries(e), "xlsx");
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        EXPECT_EQ(page_sizes(pdf->path).size(), c.pages);
        const auto words = word_boxes(pdf->path);
        const WordBox* title = find_word(words, "Northward");
        if (c.page == 0) {
            EXPECT_FALSE(title);
            continue;
        }
        ASSERT_TRUE(title);
        EXPECT_EQ(title->page, c.page);
        if (c.top > 0) {
            EXPECT_GE(title->box[1], c.top);
            EXPECT_LE(title->box[1], c.top + 12);
        }
        // At 72 dpi a pixel is a point: past the area's edges the page is blank, and inside it
        // the chart's part there prints.
        const auto page = kiln_test::pdftoppm_render(pdf->path, int(c.page), 72, pdf->dir);
        ASSERT_TRUE(page);
        size_t inside = 0, outside = 0;
        for (uint32_t y = 0; y < page->height; ++y)
            for (uint32_t x = 0; x < page->width; ++x) {
                const uint8_t* px = &page->rgb[(size_t(y) * page->width + x) * 3];
                if (px[0] > 200 && px[1] > 200 && px[2] > 200) continue;
                const bool past =
                    (c.right > 0 && x > c.right + 2) || (c.foot > 0 && y > c.foot + 2);
                ++(past ? outside : inside);
            }
        EXPECT_EQ(outside, 0u);
        EXPECT_GT(inside, 100u);
    }
}

// A slide's title turns with its shape, and prints on its shape's own fill, not under it: a
// title whose turned box is its own, one that takes its turned box from its layout, and one
// with another filled shape in exactly its box drawn before it. A title with no fill of its own
// prints on a filled shape drawn before it in its box or on a larger band drawn before it, and
// under one drawn after it.
TEST(OfficeToPdf, SlideTitleTurnsWithItsShape) {
    if (!have_tool("pdftotext") || !have_tool("pdftoppm")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    // A quarter turn clockwise about (250, 220), points from the slide's top left.
    const std::string turned = R"(<a:xfrm rot="5400000"><a:off x="1270000" y="2540000"/>)"
                               R"(<a:ext cx="3810000" cy="508000"/></a:xfrm>)";
    auto title = [](std::string_view xfrm, std::string_view paint, std::string_view text) {
        return fmt::format(
            R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title"/><p:cNvSpPr/><p:nvPr>)"
            R"(<p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr>{}<a:prstGeom prst="rect"/>{})"
            R"(</p:spPr><p:txBody><a:bodyPr/><a:p>{}</a:p></p:txBody></p:sp>)",
            xfrm, paint, text);
    };
    const std::string words = R"(<a:r><a:rPr sz="2000"/><a:t>north south west</a:t></a:r>)";
    const std::string layout_rel =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
    const std::string under =
        fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Under"/><p:cNvSpPr/><p:nvPr/>)"
                    R"(</p:nvSpPr><p:spPr>{}<a:prstGeom prst="rect"/><a:solidFill>)"
                    R"(<a:srgbClr val="00FFFF"/></a:solidFill></p:spPr></p:sp>)",
                    turned);
    const std::string band =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="Band"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)"
        R"(<p:spPr><a:xfrm><a:off x="1905000" y="0"/><a:ext cx="2540000" cy="5080000"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val="CCFFFF"/></a:solidFill>)"
        R"(</p:spPr></p:sp>)";
    struct Case {
        const char* what;
        bool from_layout;
        std::string before; // shapes drawn before the title
        std::string paint = R"(<a:solidFill><a:srgbClr val="FFFF00"/></a:solidFill>)";
        std::string after = ""; // shapes drawn after it
        bool shows = true;      // its letters print over every fill
    };
    const Case cases[] = {
        {"its own box", false, ""},
        {"the layout's box", true, ""},
        {"another fill in its box first", false, under},
        {"no fill, on another drawn first in its box", false, under, ""},
        {"no fill, on a larger band drawn first", false, band, ""},
        {"no fill, under another drawn after it in its box", false, "", "", under, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deck::DeckBuilder b;
        if (c.from_layout) {
            b.add_slide(deck::slide_xml(c.before + title("", c.paint, words) + c.after),
                        {{"rIdL", layout_rel, "../slideLayouts/slideLayout1.xml"}});
            b.part("ppt/slideLayouts/slideLayout1.xml",
                   deck::slide_xml(title(turned, "", "<a:endParaRPr/>")));
        } else {
            b.add_slide(deck::slide_xml(c.before + title(turned, c.paint, words) + c.after));
        }
        auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        const auto boxes = word_boxes(pdf->path);
        std::map<std::string, std::array<double, 4>> at;
        for (const char* w : {"north", "south", "west"}) {
            const WordBox* found = find_word(boxes, w);
            ASSERT_TRUE(found) << w;
            at[w] = found->box;
            EXPECT_NEAR((found->box[0] + found->box[2]) / 2, 250, 20) << w;
            EXPECT_GT(found->box[3] - found->box[1], found->box[2] - found->box[0]) << w;
        }
        EXPECT_LT(at["north"][1], at["south"][1]);
        EXPECT_LT(at["south"][1], at["west"][1]);
        // Dark letters on the light fill: the word's box holds dark pixels, which it does not
        // where a fill is drawn over the text.
        const std::string ppm = run_command("pdftoppm -r 72 -gray -x 240 -y " +
                                            std::to_string(int(at["south"][1]) + 2) +
                                            " -W 20 -H 8 " + shell_quote(pdf->path))
                                    .output;
        ASSERT_GT(ppm.size(), 160u);
        const auto dark = std::count_if(ppm.end() - 160, ppm.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 100; });
        EXPECT_EQ(dark > 0, c.shows) << dark;
    }
}

// A bordered table of `rows`, each cell's content as given, its columns `widths` twips wide.
std::string table_xml(const std::vector<std::vector<std::string>>& rows,
                      const std::vector<int>& widths) {
    std::string out = "<w:tbl><w:tblPr><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        out += fmt::format(R"(<w:{} w:val="single" w:sz="4" w:space="0" w:color="000000"/>)", side);
    out += "</w:tblBorders></w:tblPr><w:tblGrid>";
    for (const int w : widths) out += fmt::format(R"(<w:gridCol w:w="{}"/>)", w);
    out += "</w:tblGrid>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (size_t c = 0; c < row.size(); ++c)
            out += fmt::format(R"(<w:tc><w:tcPr><w:tcW w:w="{}" w:type="dxa"/></w:tcPr>{}</w:tc>)",
                               widths[c % widths.size()], row[c]);
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// A row of a 1,500-word cell runs over pages and the short rows after it go on right under its
// end, on the page where it ends, as LibreOffice sets them; a repeated header row heads every
// page of the table once; nothing prints over anything else.
TEST(OfficeToPdf, DocxRowsAfterARowOverPagesFollowItsEnd) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    static constexpr const char* kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    std::string long_text;
    for (int i = 0; i < 1500; ++i) long_text += std::string(i ? " " : "") + kWords[(i * 7) % 5];
    for (const bool header : {false, true}) {
        std::vector<std::vector<std::string>> rows;
        if (header) rows.push_back({docx_test::para("Key"), docx_test::para("Value")});
        rows.push_back({docx_test::para("Long"), docx_test::para(long_text)});
        for (int i = 0; i < 4; ++i)
            rows.push_back({docx_test::para(fmt::format("Short{}", i)), docx_test::para("brief")});
        std::string table = table_xml(rows, {1800, 6840});
        if (header) {
            const size_t first_row = table.find("<w:tr>") + 6;
            table.insert(first_row, "<w:trPr><w:tblHeader/></w:trPr>");
        }
        const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(
            docx_test::para("Before the table.") + table + docx_test::para("After the table."))));
        const auto words = word_boxes(doc.pdf->path);
        EXPECT_EQ(overprinting(words), std::vector<std::string>{}) << header;
        const WordBox* first_short = find_word(words, "Short0");
        ASSERT_NE(first_short, nullptr);
        ASSERT_GT(first_short->page, 1u);
        // The long row's lowest word on that page, and the header rows per page.
        double long_bottom = 0;
        std::map<size_t, int> keys;
        for (const WordBox& w : words) {
            if (w.text == "Key") ++keys[w.page];
            if (w.page == first_short->page &&
                std::find(std::begin(kWords), std::end(kWords), w.text) != std::end(kWords))
                long_bottom = std::max(long_bottom, w.box[3]);
        }
        ASSERT_GT(long_bottom, 0) << "no line of the long row on the short rows' page";
        const double line = first_short->box[3] - first_short->box[1];
        EXPECT_GT(first_short->box[1], long_bottom);
        EXPECT_LT(first_short->box[1], long_bottom + 3 * line);
        if (header) {
            EXPECT_EQ(keys.size(), first_short->page);
            for (const auto& [page, n] : keys) EXPECT_EQ(n, 1) << page;
        }
    }
}

// A table nested in a cell keeps its grid inside that cell: its cells side by side and row
// under row, between the cell's paragraphs before and after it, the outer row as tall as it
// needs; nothing prints over anything else.
TEST(OfficeToPdf, DocxTableNestedInACellKeepsItsGrid) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    using docx_test::para;
    const std::string inner = table_xml({{para("Alpha"), para("Beta"), para("Gamma")},
                                         {para("Delta"), para("Epsilon"), para("Zeta")}},
                                        {1300, 1300, 1300});
    const std::string outer = table_xml(
        {{para("Northwest"), para("Northeast")},
         {para("Southwest"), para("Before") + inner + para("Middle") +
                                 table_xml({{para("Kappa"), para("Lambda")}}, {1300, 1300}) +
                                 para("After")}},
        {4680, 4680});
    const auto doc = convert_docx(
        docx_test::DocxPackage(docx_test::document_xml(para("Above") + outer + para("Below"))));
    const std::vector<WordBox> words = word_boxes(doc.pdf->path);
    EXPECT_EQ(overprinting(words), std::vector<std::string>{});
    std::map<std::string, std::array<double, 4>> at;
    for (const char* name :
         {"Northeast", "Southwest", "Before", "Middle", "After", "Below", "Alpha", "Beta", "Gamma",
          "Delta", "Epsilon", "Zeta", "Kappa", "Lambda"}) {
        const WordBox* w = find_word(words, name);
        ASSERT_TRUE(w) << name << "\n" << doc.text;
        at[name] = w->box;
    }
    // Row by row, column by column.
    for (const auto& [left, right] : {std::pair{"Alpha", "Beta"},
                                      {"Beta", "Gamma"},
                                      {"Delta", "Epsilon"},
                                      {"Epsilon", "Zeta"},
                                      {"Kappa", "Lambda"}}) {
        EXPECT_NEAR(at[left][1], at[right][1], 0.5) << left << " " << right;
        EXPECT_LT(at[left][2], at[right][0]) << left << " " << right;
    }
    for (const auto& [top, under] : {std::pair{"Alpha", "Delta"}, {"Beta", "Epsilon"}})
        EXPECT_NEAR(at[top][0], at[under][0], 0.5) << top << " " << under;
    // Inside the outer cell, each table between the paragraphs around it.
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"}) {
        EXPECT_GE(at[name][0], at["Before"][0] - 0.5) << name;
        EXPECT_GT(at[name][1], at["Before"][3]) << name;
        EXPECT_LT(at[name][3], at["Middle"][1]) << name;
    }
    for (const char* name : {"Kappa", "Lambda"}) {
        EXPECT_GT(at[name][1], at["Middle"][3]) << name;
        EXPECT_LT(at[name][3], at["After"][1]) << name;
    }
    EXPECT_GT(at["Before"][0], at["Southwest"][2]);
    EXPECT_LT(at["Before"][3], at["Alpha"][1]);
    EXPECT_GT(at["Below"][1], at["After"][3]);
}

// Tables nested in cells at any depth print every word once, nothing over anything else, and
// a long nested table goes on over pages inside its cell with no word past the bottom margin.
TEST(OfficeToPdf, DocxDeeplyNestedTablesLoseNoText) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    using docx_test::para;
    struct Case {
        const char* name;
        int depth;     // tables around the core
        int core_rows; // rows of the innermost table
    };
    for (const Case& c :
         {Case{"two deep", 2, 2}, Case{"past the drawn depth", 20, 2},
          Case{"as deep as the reader goes", 63, 1}, Case{"a nested table over pages", 1, 90}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> core;
        for (int r = 0; r < c.core_rows; ++r)
            core.push_back({para(fmt::format("core{}a", r)), para(fmt::format("core{}b", r))});
        std::string xml = table_xml(core, {2000, 2000});
        for (int level = 0; level < c.depth; ++level)
            xml = table_xml({{para(fmt::format("level{}", level)) + xml + para("")}}, {9000});
        const auto doc = convert_docx(
            docx_test::DocxPackage(docx_test::document_xml(para("Start") + xml + para("End"))));
        const std::vector<WordBox> words = word_boxes(doc.pdf->path);
        EXPECT_EQ(overprinting(words), std::vector<std::string>{});
        std::set<std::string> seen;
        const WordBox* end = find_word(words, "End");
        ASSERT_TRUE(end);
        for (const WordBox& w : words) {
            seen.insert(w.text);
            EXPECT_LE(w.box[3], 792 - 72 + 2) << w.text << " on page " << w.page;
            // The paragraph after the table comes after all of it.
            EXPECT_LE(w.page, end->page) << w.text;
            if (w.page == end->page && &w != end) {
                EXPECT_LT(w.box[3], end->box[1]) << w.text;
            }
        }
        std::vector<std::string> want{"Start", "End"};
        for (int level = 0; level < c.depth; ++level) want.push_back(fmt::format("level{}", level));
        for (int r = 0; r < c.core_rows; ++r)
            for (const char* side : {"a", "b"}) want.push_back(fmt::format("core{}{}", r, side));
        for (const std::string& w : want) EXPECT_TRUE(seen.count(w)) << w << "\n" << doc.text;
    }
}

// Body text goes between the margins the section's page setup gives, and its header lines up
// with it.
TEST(OfficeToPdf, DocxTextKeepsTheSectionsMargins) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const std::string sect = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
                             "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar "
                             "w:top=\"2880\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"2880\" "
                             "w:header=\"720\" w:footer=\"720\"/></w:sectPr>";
    const auto doc = convert_docx(
        docx_test::DocxPackage(docx_test::document_xml(docx_test::para("Margined") + sect))
            .rel("rH", "header", "header1.xml")
            .part("word/header1.xml", docx_test::header_xml(docx_test::para("Banded"))));
    const auto html = run_command("pdftotext -bbox " + shell_quote(doc.pdf->path) + " -").output;
    const auto word = kiln_test::bbox_word_box(html, "Margined");
    ASSERT_TRUE(word) << html;
    EXPECT_NEAR((*word)[0], 144, 1); // 2 inches in
    EXPECT_GT((*word)[1], 144 - 20); // its line hangs from the 2-inch top margin
    EXPECT_LT((*word)[1], 144 + 5);
    const auto band = kiln_test::bbox_word_box(html, "Banded");
    ASSERT_TRUE(band) << html;
    EXPECT_NEAR((*band)[0], 144, 1);
    EXPECT_LT((*band)[3], 72); // in the header's room above the top margin
}

// A floating text box (DrawingML shape holding w:txbxContent) anchored at 3 600 000 and
// 5 400 000 EMU off the page's corner, 2 700 000 by 900 000 EMU, filled FFF2CC.
std::string floating_box_run(std::string_view text) {
    return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" "
           "distR=\"114300\" simplePos=\"0\" relativeHeight=\"2\" behindDoc=\"0\" locked=\"0\" "
           "layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>"
           "<wp:positionH relativeFrom=\"page\"><wp:posOffset>3600000</wp:posOffset>"
           "</wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>5400000"
           "</wp:posOffset></wp:positionV><wp:extent cx=\"2700000\" cy=\"900000\"/>"
           "<wp:wrapSquare wrapText=\"bothSides\"/><wp:docPr id=\"5\" name=\"Text Box 5\"/>"
           "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/"
           "wordprocessingShape\"><wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/"
           "2010/wordprocessingShape\"><wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:prstGeom "
           "prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"FFF2CC\"/>"
           "</a:solidFill></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>" +
           std::string(text) +
           "</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>"
           "</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
}

// A floating box turned a quarter turn stands upright about its centre, its fill and its text
// with it: the words run down the page where the box now stands.
TEST(OfficeToPdf, DocxTurnedTextBoxTurnsItsFillAndText) {
    if (!have_tool("pdftotext") || !have_tool("pdftoppm")) GTEST_SKIP() << "poppler missing";
    std::string shape = floating_box_run("Turned box words");
    shape.replace(shape.find("<a:prstGeom"), 0, R"(<a:xfrm rot="5400000"/>)");
    const auto doc = convert_docx(docx_test::DocxPackage(
        docx_test::document_xml("<w:p><w:r><w:t>Anchor</w:t></w:r>" + shape + "</w:p>")));
    const auto words = word_boxes(doc.pdf->path);
    // The box's centre: (389.8, 460.6) from the page's top left; turned, it spans x 354.4 to
    // 425.2 and y 354.3 to 566.9.
    const double cx = (3600000 + 1350000) / 12700.0, cy = (5400000 + 450000) / 12700.0;
    const WordBox* turned = find_word(words, "Turned");
    const WordBox* last = find_word(words, "words");
    ASSERT_TRUE(turned && last) << doc.text;
    EXPECT_LT(turned->box[1], last->box[1]); // down the page
    for (const WordBox* w : {turned, last}) {
        EXPECT_NEAR((w->box[0] + w->box[2]) / 2, cx, 36) << w->text;
        EXPECT_GT(w->box[1], cy - 107) << w->text;
        EXPECT_GT(w->box[3] - w->box[1], w->box[2] - w->box[0]) << w->text;
    }
    run_command("pdftoppm -r 20 -singlefile " + shell_quote(doc.pdf->path) + " " +
                shell_quote(doc.pdf->dir.file("page")));
    // In the turned box below its words, and in the unturned box's place beside it.
    const std::pair<std::array<size_t, 2>, std::array<int, 3>> pixels[] = {
        {{101, 150}, {0xFF, 0xF2, 0xCC}}, {{83, 128}, {255, 255, 255}}};
    for (const auto& [at, want] : pixels) {
        const auto rgb = ppm_pixel(doc.pdf->dir.file("page.ppm"), at[0], at[1]);
        ASSERT_TRUE(rgb);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*rgb)[i], want[i], 3) << at[0] << "," << at[1];
    }
}

// The box prints at its place with its fill, its words once and inside it; body text that
// reaches the box's band goes on below it rather than over it.
TEST(OfficeToPdf, DocxFloatingTextBoxPrintsInPlaceAndTheTextGoesRoundIt) {
    if (!have_tool("pdftotext") || !have_tool("pdftoppm")) GTEST_SKIP() << "poppler missing";
    std::string body =
        "<w:p><w:r><w:t>Anchor</w:t></w:r>" + floating_box_run("Boxed words") + "</w:p>";
    for (int k = 0; k < 40; ++k) body += docx_test::para(fmt::format("Flowing line{}", k));
    const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body)));
    EXPECT_EQ(doc.text.find("Boxed"), doc.text.rfind("Boxed")) << doc.text; // printed once
    const auto html = run_command("pdftotext -bbox " + shell_quote(doc.pdf->path) + " -").output;
    // The box spans x 283.5 to 496.1 and y 425.2 to 496.1 (from the page's top).
    const double left = 3600000 / 12700.0, top = 5400000 / 12700.0;
    const double right = left + 2700000 / 12700.0, bottom = top + 900000 / 12700.0;
    const auto boxed = kiln_test::bbox_word_box(html, "Boxed");
    ASSERT_TRUE(boxed) << html;
    EXPECT_GT((*boxed)[0], left);
    EXPECT_LT((*boxed)[0], left + 20);
    EXPECT_GT((*boxed)[1], top);
    EXPECT_LT((*boxed)[3], top + 25);
    // No body line crosses the box's band on the first page.
    const std::string first_page = html.substr(0, html.find("</page>"));
    const std::regex word_re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">(line\d+)</word>)re");
    size_t below = 0;
    for (std::sregex_iterator it(first_page.begin(), first_page.end(), word_re), end; it != end;
         ++it) {
        const double y0 = std::stod((*it)[2]), y1 = std::stod((*it)[4]);
        EXPECT_FALSE(y1 > top && y0 < bottom) << (*it)[5] << " crosses the box";
        if (y0 >= bottom) ++below;
    }
    EXPECT_GT(below, 0u); // the flow did reach past the box on that page
    // The fill shows inside the box, away from its words.
    const std::string stem = doc.pdf->dir.file("page");
    run_command("pdftoppm -r 72 -singlefile -f 1 -l 1 " + shell_quote(doc.pdf->path) + " " +
                shell_quote(stem));
    const auto pixel = ppm_pixel(stem + ".ppm", size_t(right - 10), size_t(bottom - 10));
    ASSERT_TRUE(pixel);
    const std::array<int, 3> want{0xFF, 0xF2, 0xCC};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*pixel)[i], want[i], 3);
}

// A line break inside a paragraph ends its line in every layout that sets paragraph text: the
// words after it start a line of their own below, and the block that follows stands below the
// paragraph's last line rather than on it.
TEST(OfficeToPdf, LineBreaksInsideAParagraphStartNewLines) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    // Three short words, each of which fits beside the one before: only a break parts them.
    const auto words = [](std::string_view br) {
        return "<w:r><w:t>Alpha</w:t>" + std::string(br) + "<w:t>Bravo</w:t></w:r><w:r>" +
               std::string(br) + "<w:t>Charlie</w:t></w:r>";
    };
    const auto docx = [](const std::string& body, std::string_view sect = "") {
        return docx_test::DocxPackage(docx_test::document_xml(body + std::string(sect))).build();
    };
    const std::string br = "<w:br/>", cr = "<w:cr/>";
    const std::string after = docx_test::para("Delta");
    const std::string header =
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr>";
    const auto with_header =
        docx_test::DocxPackage(docx_test::document_xml(after + header))
            .rel("rH", "header", "header1.xml")
            .part("word/header1.xml", docx_test::header_xml("<w:p>" + words(br) + "</w:p>"))
            .build();
    std::string box = floating_box_run("Alpha");
    box.replace(box.find("</w:t></w:r></w:p></w:txbxContent>"), 0,
                "</w:t><w:br/><w:t>Bravo</w:t><w:br/><w:t>Charlie");

    deck::DeckBuilder slides;
    slides.add_slide(deck::slide_xml(deck::text_shape(
        2,
        "<a:p><a:r><a:t>Alpha</a:t></a:r><a:br/><a:r><a:t>Bravo</a:t></a:r><a:br/>"
        "<a:r><a:t>Charlie</a:t></a:r></a:p><a:p><a:r><a:t>Delta</a:t></a:r></a:p>",
        "", deck::xfrm(914400, 914400, 6350000, 2540000))));

    // A wide first column, so the cell's words would all fit on one line.
    auto sheet = kiln_test::workbook_entries(
        {{"S", fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>)"
                           R"(<cols><col min="1" max="1" width="40" customWidth="1"/></cols>)"
                           R"(<sheetData><row r="1"><c r="A1" s="1" t="inlineStr"><is><t>)"
                           "Alpha\nBravo\nCharlie"
                           R"(</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is>)"
                           R"(<t>Delta</t></is></c></row></sheetData></worksheet>)",
                           kiln_test::kSpreadsheetNs)}});
    sheet.emplace_back(
        "xl/styles.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
        R"(<cellXfs><xf/><xf><alignment wrapText="1"/></xf></cellXfs></styleSheet>)");

    const std::string cell_table = "<w:tbl><w:tr><w:tc><w:p>" + words(br) + "</w:p></w:tc><w:tc>" +
                                   docx_test::para("Echo") + "</w:tc></w:tr></w:tbl>";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* format;
        bool followed = true; // "Delta" comes after the paragraph, below it
        bool centred = false;
    } cases[] = {
        {"flowing paragraph, w:br", docx("<w:p>" + words(br) + "</w:p>" + after), "docx"},
        {"flowing paragraph, w:cr", docx("<w:p>" + words(cr) + "</w:p>" + after), "docx"},
        {"centred paragraph",
         docx("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + words(br) + "</w:p>" + after),
         "docx", true, true},
        {"table cell", docx(cell_table + after), "docx"},
        {"two columns",
         docx("<w:p>" + words(br) + "</w:p>" + after,
              "<w:sectPr><w:cols w:num=\"2\" w:space=\"720\"/></w:sectPr>"),
         "docx"},
        {"header", with_header, "docx"},
        {"text box", docx("<w:p><w:r><w:t>Anchor</w:t></w:r>" + box + "</w:p>"), "docx", false},
        {"slide text box, a:br", slides.build(), "pptx"},
        {"sheet cell with wrapped text", kiln_test::zip_entries(sheet), "xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = convert_office_bytes_to_pdf(c.bytes, c.format);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        const auto boxes = word_boxes(pdf->path);
        std::vector<const WordBox*> lines;
        for (const char* w : {"Alpha", "Bravo", "Charlie", "Delta"}) {
            if (!c.followed && std::string_view(w) == "Delta") break;
            const WordBox* found = find_word(boxes, w);
            ASSERT_TRUE(found) << w;
            lines.push_back(found);
        }
        // Each word on a line of its own below the one before, starting where it starts (or,
        // centred, about the same middle).
        const auto across = [&](const WordBox* w) {
            return c.centred ? (w->box[0] + w->box[2]) / 2 : w->box[0];
        };
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_GE(lines[i]->box[1], lines[i - 1]->box[3] - 1) << lines[i]->text;
            if (i < 3) {
                EXPECT_NEAR(across(lines[i]), across(lines[0]), 1) << lines[i]->text;
            }
        }
        EXPECT_EQ(overprinting(boxes), std::vector<std::string>{});
    }
}

// A header taller than the room above the top margin pushes the body down below its last line,
// and a footer taller than the room below the bottom margin ends the body above its first, on
// every page and in column sections too, rather than letting the body print over them. A band
// line that wraps between the margins takes all its rows' room, and so does the room its
// paragraph asks for below it.
TEST(OfficeToPdf, DocxTallHeaderMovesTheBodyBelowIt) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // `lines` paragraphs; with `wrap`, the first is long enough to wrap to about five rows and
    // the last asks for 14 pt below it.
    const auto band = [](const char* prefix, int lines, bool wrap) {
        std::string xml;
        for (int k = 0; k < lines; ++k) {
            std::string text = fmt::format("{}{}", prefix, k);
            if (wrap && k == 0)
                for (int w = 0; w < 50; ++w) text += fmt::format(" {}word", prefix);
            const std::string spacing =
                wrap && k + 1 == lines ? "<w:pPr><w:spacing w:after=\"280\"/></w:pPr>" : "";
            xml += "<w:p>" + spacing + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
        }
        return xml;
    };
    struct Case {
        const char* what;
        int header_lines, footer_lines, columns;
        bool wrap = false;
    } cases[] = {
        {"tall header", 5, 0, 1},
        {"tall footer", 0, 5, 1},
        {"tall header and footer", 5, 5, 1},
        {"tall footer, two columns", 0, 5, 2},
        {"tall header and footer, two columns", 5, 5, 2},
        {"wrapping header", 2, 0, 1, true},
        {"wrapping footer", 0, 2, 1, true},
        {"wrapping header and footer, two columns", 2, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        for (int k = 0; k < 90 * c.columns; ++k)
            body += docx_test::para(fmt::format("Body{} line", k));
        std::string sect = "<w:sectPr>";
        if (c.header_lines) sect += "<w:headerReference w:type=\"default\" r:id=\"rH\"/>";
        if (c.footer_lines) sect += "<w:footerReference w:type=\"default\" r:id=\"rF\"/>";
        sect += "<w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:right=\"1440\" "
                "w:header=\"720\" w:footer=\"720\"/>";
        if (c.columns > 1) sect += fmt::format("<w:cols w:num=\"{}\" w:space=\"720\"/>", c.columns);
        sect += "</w:sectPr>";
        docx_test::DocxPackage package(docx_test::document_xml(body + sect));
        if (c.header_lines)
            package.rel("rH", "header", "header1.xml")
                .part("word/header1.xml",
                      docx_test::header_xml(band("Head", c.header_lines, c.wrap)));
        if (c.footer_lines)
            package.rel("rF", "footer", "footer1.xml")
                .part("word/footer1.xml",
                      docx_test::header_xml(band("Foot", c.footer_lines, c.wrap), "ftr"));
        const auto doc = convert_docx(package);
        const auto words = word_boxes(doc.pdf->path);
        // Per page: the header's lowest edge, the footer's highest, the body's top and bottom.
        std::map<size_t, double> header_bottom, footer_top, footer_bottom, body_top, body_bottom;
        const auto widen = [](std::map<size_t, double>& at, size_t page, double edge, bool up) {
            const auto [it, fresh] = at.emplace(page, edge);
            if (!fresh) it->second = up ? std::max(it->second, edge) : std::min(it->second, edge);
        };
        for (const WordBox& w : words) {
            if (w.text.starts_with("Head")) {
                widen(header_bottom, w.page, w.box[3], true);
            } else if (w.text.starts_with("Foot")) {
                widen(footer_top, w.page, w.box[1], false);
                widen(footer_bottom, w.page, w.box[3], true);
            } else if (w.text.starts_with("Body")) {
                widen(body_top, w.page, w.box[1], false);
                widen(body_bottom, w.page, w.box[3], true);
            }
        }
        ASSERT_GE(body_top.size(), 2u) << doc.text; // the body runs over pages
        // The room asked for below the band's last paragraph stays clear too.
        const double after = c.wrap ? 14 : 0;
        for (const auto& [page, top] : body_top) {
            if (c.header_lines) {
                ASSERT_TRUE(header_bottom.contains(page)) << page;
                EXPECT_GE(top, header_bottom[page] + after - 1) << "page " << page;
            }
            if (c.footer_lines) {
                ASSERT_TRUE(footer_top.contains(page)) << page;
                EXPECT_LE(body_bottom[page], footer_top[page] + 1) << "page " << page;
                // The footer's last line stands that room above its distance from the foot
                // (792 - 36 - 14 on a Letter page), its letters' descent below the baseline.
                if (c.wrap) {
                    EXPECT_NEAR(footer_bottom[page], 742, 4) << "page " << page;
                }
            }
        }
        EXPECT_EQ(overprinting(words), std::vector<std::string>{});
    }
}

// A section set in two columns that starts continuously goes on down the page under the text
// before it, its columns evened out when text goes on under them on the same page, and that
// text starts below the longer column; a section that starts a new page starts one. The
// columns keep the room their paragraphs ask for between them.
TEST(OfficeToPdf, DocxContinuousColumnSectionGoesOnDownThePage) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const auto paras = [](const char* prefix, int n, bool spaced = true) {
        const std::string spacing =
            spaced ? "<w:pPr><w:spacing w:before=\"120\" w:after=\"240\"/></w:pPr>" : "";
        std::string xml;
        for (int k = 0; k < n; ++k)
            xml += fmt::format("<w:p>{}<w:r><w:t>{}{} words to fill a line or two of a narrow "
                               "column of text</w:t></w:r></w:p>",
                               spacing, prefix, k);
        return xml;
    };
    // The section's properties close it, in its last paragraph or the body's.
    const auto sect = [](const char* type, int columns, bool in_paragraph) {
        std::string xml = "<w:sectPr>";
        if (*type) xml += fmt::format("<w:type w:val=\"{}\"/>", type);
        xml += fmt::format("<w:cols w:num=\"{}\" w:space=\"720\"/></w:sectPr>", columns);
        return in_paragraph ? "<w:p><w:pPr>" + xml + "</w:pPr></w:p>" : xml;
    };
    struct Case {
        const char* what;
        const char* start; // how the column section starts
        size_t column_page;
        int column_paragraphs = 8;
        size_t last_page = column_page; // where the columns end, evened out, and text goes on
    } cases[] = {
        {"continuous", "continuous", 1},
        {"next page", "nextPage", 2},
        {"no type: next page", "", 2},
        {"continuous over two pages", "continuous", 1, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto body = [&](bool spaced) {
            return paras("Intro", 3) + sect("", 1, true) +
                   paras("Col", c.column_paragraphs, spaced) + sect(c.start, 2, true) +
                   paras("Outro", 2) + sect("continuous", 1, false);
        };
        const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body(true))));
        const auto words = word_boxes(doc.pdf->path);
        EXPECT_EQ(overprinting(words), std::vector<std::string>{});
        double intro_bottom = 0, outro_top = 1e9;
        std::map<bool, std::pair<double, double>> column_extent; // right column: top, bottom
        for (const WordBox& w : words) {
            if (w.text.starts_with("Intro")) {
                EXPECT_EQ(w.page, 1u);
                intro_bottom = std::max(intro_bottom, w.box[3]);
            } else if (w.text.starts_with("Col")) {
                EXPECT_GE(w.page, c.column_page) << w.text;
                EXPECT_LE(w.page, c.last_page) << w.text;
                if (w.page != c.last_page) continue;
                const auto [it, fresh] =
                    column_extent.emplace(w.box[0] > 306, std::pair{w.box[1], w.box[3]});
                it->second.first = std::min(it->second.first, w.box[1]);
                it->second.second = std::max(it->second.second, w.box[3]);
            } else if (w.text.starts_with("Outro")) {
                EXPECT_EQ(w.page, c.last_page) << w.text;
                outro_top = std::min(outro_top, w.box[1]);
            }
        }
        ASSERT_EQ(column_extent.size(), 2u) << doc.text; // both columns hold text
        const auto [left, right] = std::pair{column_extent[false], column_extent[true]};
        if (c.last_page == 1) {
            EXPECT_GT(left.first, intro_bottom);
        }
        EXPECT_NEAR(left.first, right.first, 1); // the columns start level
        // Evened out: the columns end within a paragraph of each other, and the text after
        // them starts below the longer one.
        EXPECT_LT(std::abs(left.second - right.second), 60);
        EXPECT_GT(outro_top, std::max(left.second, right.second));
        // The first two paragraphs stand 6 + 12 pt further apart than without their spacing.
        const auto pitch = [](const std::vector<WordBox>& all) {
            const WordBox* first = find_word(all, "Col0");
            const WordBox* second = find_word(all, "Col1");
            return first && second && first->page == second->page ? second->box[1] - first->box[1]
                                                                  : 0.0;
        };
        const auto plain =
            convert_docx(docx_test::DocxPackage(docx_test::document_xml(body(false))));
        const double spaced_pitch = pitch(words), plain_pitch = pitch(word_boxes(plain.pdf->path));
        ASSERT_GT(plain_pitch, 0);
        EXPECT_NEAR(spaced_pitch - plain_pitch, 18, 1);
    }
}

// The compound-file formats go through the same layout as their packages; bytes that are no
// such file fail with the office error that names the format.
TEST(OfficeToPdf, SpreadsheetsPrintOnlyTheSheetsThatHoldSomething) {
    if (!have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
    auto sheet = [](oi::Elements elements, bool first = false) {
        oi::IrSection s = section(std::move(elements));
        if (!first) s.break_type = oi::SectionBreakType::NextPage;
        return s;
    };
    // A sheet of empty cells (a table of blank paragraphs) prints nothing.
    oi::IrTable blank_cells;
    blank_cells.rows.resize(2);
    for (auto& row : blank_cells.rows) {
        row.cells.resize(3);
        for (auto& cell : row.cells) cell.content.push_back(paragraph(" "));
    }
    const oi::Element blank = oi::make_element(std::move(blank_cells));
    struct Case {
        const char* what;
        oi::DocumentFormat format;
        std::vector<oi::IrSection> sections;
        size_t pages;
    } cases[] = {
        {"empty sheets left out",
         oi::DocumentFormat::Xlsx,
         {sheet({table(2)}, true), sheet({}), sheet({blank}), sheet({table(2)})},
         2},
        {"a leading empty sheet too",
         oi::DocumentFormat::Xls,
         {sheet({}, true), sheet({table(2)})},
         1},
        {"a workbook of empty sheets still has a page",
         oi::DocumentFormat::Xlsx,
         {sheet({}, true), sheet({blank})},
         1},
        {"a document keeps its empty sections",
         oi::DocumentFormat::Docx,
         {sheet({table(2)}, true), sheet({}), sheet({table(2)})},
         3},
    };
    for (Case& c : cases) {
        oi::DocumentIR ir = ir_of(std::move(c.sections));
        ir.metadata.format = c.format;
        auto bytes = lay_out(ir, c.format);
        ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message();
        const auto pdf = write_pdf(*bytes);
        EXPECT_EQ(page_sizes(pdf->path).size(), c.pages) << c.what;
    }
}

// A header or footer line that wraps takes the room of its rows: the line after it in the
// header starts below its last row, the line before it in the footer stands above its first,
// whether it is set at the left, centred or at the right.
TEST(OfficeToPdf, BandLinesThatWrapKeepClearOfTheNextLine) {
    std::string long_line = "A band line long enough to wrap";
    for (int i = 0; i < 12; ++i) long_line += " over the width between the margins";
    for (const auto alignment :
         {oi::Alignment::Left, oi::Alignment::Center, oi::Alignment::Right}) {
        SCOPED_TRACE(int(alignment));
        oi::HeaderFooter band;
        oi::Element first = paragraph(long_line);
        first.get<oi::IrParagraph>()->alignment = alignment;
        band.content = {paragraph("before"), std::move(first), paragraph("after")};
        oi::IrSection s = section({});
        s.header = band;
        s.footer = band;
        writer::PageBuilder pb = writer::start_layout_page({}, writer::PageSize{});
        draw_section_bands(pb, s, 0, 1, OfficePdfOptions{});
        std::vector<const writer::TextContent*> drawn;
        for (const auto& e : pb.page().elements)
            if (const auto* t = std::get_if<writer::TextContent>(&e.value)) drawn.push_back(t);
        ASSERT_GE(drawn.size(), 2u * (3 + 2)); // each band: three lines, the long one wrapped
        for (size_t i = 0; i < drawn.size(); ++i)
            for (size_t j = i + 1; j < drawn.size(); ++j) {
                const writer::TextContent &a = *drawn[i], &b = *drawn[j];
                if (a.y == b.y) // one row: side by side
                    EXPECT_TRUE(a.x + a.width <= b.x || b.x + b.width <= a.x)
                        << a.text << " | " << b.text;
                else // rows a line apart
                    EXPECT_GE(std::abs(a.y - b.y), a.font_size) << a.text << " | " << b.text;
            }
    }
}

TEST(OfficeToPdf, PageFieldsOfBandsShowTheirPage) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    auto field = [](oi::PageField f) {
        oi::TextRun r;
        r.page_field = f;
        return oi::inline_text(std::move(r));
    };
    oi::IrParagraph line;
    line.content = {
        oi::inline_text(oi::TextRun::plain("Sheet page ")), field(oi::PageField::Number),
        oi::inline_text(oi::TextRun::plain(" of ")),        field(oi::PageField::Count),
        oi::inline_text(oi::TextRun::plain(" printed ")),   field(oi::PageField::Date),
        oi::inline_text(oi::TextRun::plain(" ")),           field(oi::PageField::Time)};
    oi::HeaderFooter footer;
    footer.content.push_back(oi::make_element(std::move(line)));
    oi::IrSection one = section({table(2)});
    one.footer = footer;
    oi::IrSection two = section({table(2)});
    two.break_type = oi::SectionBreakType::NextPage;
    two.footer = footer;
    oi::DocumentIR ir = ir_of({one, two});
    ir.metadata.format = oi::DocumentFormat::Xlsx;
    auto bytes = lay_out(ir, oi::DocumentFormat::Xlsx);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    const auto text = run_command("pdftotext " + shell_quote(pdf->path) + " -").output;
    const size_t first = text.find("Sheet page 1 of 2");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("Sheet page 2 of 2", first), std::string::npos) << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(of 2 printed \d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d)")))
        << text;
}

TEST(OfficeToPdf, LegacySlidesPrintOnePageEach) {
    if (!have_tool("pdfinfo") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // Slides whose text would run past their page: many short blocks, one block of many
    // lines, long wrapping lines, and a slide with little text, which keeps the slide body
    // size.
    std::string many_lines;
    for (int i = 0; i < 30; ++i) many_lines += fmt::format("diagram label {}\n", i);
    std::vector<oi::LegacyTextBlock> labels{{"Short blocks", 0}};
    for (int i = 0; i < 30; ++i) labels.push_back({fmt::format("block {}", i), 1});
    std::vector<oi::LegacyTextBlock> wrapping{{"Long lines", 0}};
    for (int i = 0; i < 12; ++i) wrapping.push_back({std::string(300, 'w'), 1});
    const std::vector<std::vector<oi::LegacyTextBlock>> slides = {
        labels, {{"One block", 0}, {many_lines, 4}}, wrapping, {{"Few", 0}, {"last words", 1}}};
    const oi::DocumentIR ir = oi::ppt_slides_to_ir(slides);
    auto bytes = lay_out(ir, oi::DocumentFormat::Ppt);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    EXPECT_EQ(page_sizes(pdf->path).size(), slides.size());
    for (int page = 1; page <= 4; ++page) {
        const auto text =
            run_command(fmt::format("pdftotext -f {0} -l {0} {1} -", page, shell_quote(pdf->path)))
                .output;
        const char* last = page == 1   ? "block 29"
                           : page == 2 ? "label 29"
                           : page == 3 ? "Long"
                                       : "last words";
        EXPECT_NE(text.find(last), std::string::npos) << page << ": " << text;
    }
    const auto* few = ir.sections.back().elements.back().get<oi::IrParagraph>();
    ASSERT_TRUE(few);
    EXPECT_EQ(few->content.at(0).text()->font_size_half_pt, 36u);
}

// A real presentation's body lines stand in by their levels: the first word of each line at
// the left edge of its level, deeper levels further in, a line back at the first level where the
// first level's lines are.
TEST(OfficeToPdf, LegacySlideBodyLinesStandInByTheirLevels) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    std::optional<std::filesystem::path> deck;
    for (const auto& f : kiln_test::corpus_files("office", {".ppt"}))
        if (f.filename() == "at_1_phase_example.ppt") deck = f;
    if (!deck) GTEST_SKIP() << "corpus presentation missing";
    auto pdf = convert_office_bytes_to_pdf(kiln_test::read_file(deck->string()), "ppt");
    ASSERT_TRUE(pdf) << pdf.error().message();
    const auto out = write_pdf(*pdf);
    std::map<std::string, double> left;
    for (const WordBox& w : word_boxes(out->path))
        if (w.page == 2 && !left.contains(w.text)) left[w.text] = w.box[0];
    // "The Goal is to Illustrate:" and "Possible Applications:" at the first level, two lines
    // under each at the second, two at the third.
    for (const char* word : {"The", "Application", "NB", "Possible", "Architectural"})
        ASSERT_TRUE(left.contains(word)) << word;
    EXPECT_LT(left["The"], left["Application"]);
    EXPECT_LT(left["Application"], left["NB"]);
    EXPECT_DOUBLE_EQ(left["The"], left["Possible"]);
    EXPECT_DOUBLE_EQ(left["Application"], left["Architectural"]);
}

// A slide paragraph stands at its margin, from its own properties or else its layout's or its
// master's for its level, its bullet hanging at the first line's indent before the text; a
// right-to-left item measures both from the box's right.
TEST(OfficeToPdf, SlideParagraphsStandAtTheirMarginsWithHangingBullets) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    namespace deck = kiln_test::pptx;
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The body's box: 1 inch in, 8 inches wide (72 to 648 points).
    const std::string where = deck::xfrm(914400, 1270000, 7315200, 3810000);
    auto body = [&](std::string_view ph, std::string_view paragraphs, std::string_view at) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Body"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>)"
                           R"({}</p:txBody></p:sp>)",
                           ph, at, paragraphs);
    };
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:spTree>{}</p:spTree></p:cSld><p:txStyles><p:bodyStyle>)"
        R"(<a:lvl1pPr marL="342900" indent="-342900"><a:defRPr sz="2000"/></a:lvl1pPr>)"
        R"(<a:lvl2pPr marL="742950" indent="-285750"><a:defRPr sz="2000"/></a:lvl2pPr>)"
        R"(</p:bodyStyle></p:txStyles></p:sldMaster>)",
        deck::kNs, body(R"(<p:ph type="body" idx="1"/>)", "", where));
    // The layout's body gives its second level a margin of its own, before the master's.
    const std::string layout = fmt::format(
        R"(<p:sldLayout {}><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="3" name="Body"/>)"
        R"(<p:cNvSpPr/><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/>)"
        R"(<p:txBody><a:bodyPr/><a:lstStyle><a:lvl2pPr marL="1143000" indent="-457200"/>)"
        R"(</a:lstStyle><a:p/></p:txBody></p:sp></p:spTree></p:cSld></p:sldLayout>)",
        deck::kNs);
    auto p = [](std::string_view ppr, std::string_view word) {
        return fmt::format("<a:p>{}<a:r><a:t>{}</a:t></a:r></a:p>", ppr, word);
    };
    const std::string items =
        p("", "Alpha") + p(R"(<a:pPr lvl="1"/>)", "Beta") +
        p(R"(<a:pPr marL="1371600" indent="-457200"/>)", "Gamma") +
        p(R"(<a:pPr lvl="1" rtl="1" marL="457200" indent="-228600"/>)", "Delta");
    // A text box's paragraph: its first line (its only one) at the margin plus the indent.
    const std::string box = body("", p(R"(<a:pPr marL="1828800" indent="-914400"/>)", "Epsilon"),
                                 deck::xfrm(914400, 5334000, 7315200, 762000));
    deck::DeckBuilder b;
    b.add_slide(deck::slide_xml(body(R"(<p:ph idx="1"/>)", items, "") + box),
                {{"rIdL", rels + "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    b.part("ppt/slideLayouts/slideLayout1.xml", layout)
        .part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              deck::rels_xml({{"rIdM", rels + "slideMaster", "../slideMasters/slideMaster1.xml"}}))
        .part("ppt/slideMasters/slideMaster1.xml", master);
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    std::map<std::string, std::array<double, 4>> at;
    std::vector<std::array<double, 4>> bullets;
    for (const WordBox& w : word_boxes(pdf->path)) {
        at.emplace(w.text, w.box);
        if (w.text == "\u2022") bullets.push_back(w.box);
    }
    // The box's text starts 2 points inside it.
    const double left = 72 + 2, right = 648 - 2;
    const struct {
        const char* word;
        double x;
        bool from_right;
    } cases[] = {
        {"Alpha", left + 27, false},   // the master's first level
        {"Beta", left + 90, false},    // the layout's second level
        {"Gamma", left + 108, false},  // its own margin
        {"Delta", right - 36, true},   // its own margin, from the right
        {"Epsilon", left + 72, false}, // margin less the indent
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(at.contains(c.word)) << c.word;
        EXPECT_NEAR(at[c.word][c.from_right ? 2 : 0], c.x, 1.5) << c.word;
    }
    // Each bullet hangs at its first line's indent, the margin less the indent: from the left,
    // or (right to left) set against it from the right, in the room beyond the text.
    const struct {
        double x;
        size_t side;
        double within;
    } marks[] = {{left, 0, 1.5}, {left + 54, 0, 1.5}, {left + 72, 0, 1.5}, {right - 21, 2, 3.5}};
    for (const auto& m : marks)
        EXPECT_TRUE(std::any_of(bullets.begin(), bullets.end(), [&m](const auto& b) {
            return std::abs(b[m.side] - m.x) < m.within;
        })) << m.x;
}

TEST(OfficeToPdf, BandFieldTexts) {
    // Dates as month/day/year without padding, times on the 24-hour clock with seconds; the
    // moments are made in local time, as they print.
    const struct {
        int year, month, day, hour, minute, second;
        const char *date, *time;
    } cases[] = {
        {2026, 12, 7, 9, 5, 30, "12/7/2026", "09:05:30"},
        {2000, 1, 31, 23, 59, 59, "1/31/2000", "23:59:59"},
        {1999, 10, 10, 0, 0, 0, "10/10/1999", "00:00:00"},
    };
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        t.tm_isdst = -1;
        const std::time_t when = std::mktime(&t);
        EXPECT_EQ(band_field_text(oi::PageField::Date, 3, 9, when), c.date);
        EXPECT_EQ(band_field_text(oi::PageField::Time, 3, 9, when), c.time);
        EXPECT_EQ(band_field_text(oi::PageField::Number, 3, 9, when), "3");
        EXPECT_EQ(band_field_text(oi::PageField::Count, 3, 9, when), "9");
    }
}

TEST(OfficeToPdf, LegacyFormatsConvertOrNameTheirFormat) {
    for (const char* format : {"doc", "xls", "ppt"}) {
        const std::vector<uint8_t> junk(64, 'x');
        auto failed = convert_office_bytes_to_pdf(junk, format);
        ASSERT_FALSE(failed) << format;
        const std::string message = failed.error().message();
        std::string label(format);
        for (char& c : label) c = char(c - 'a' + 'A');
        EXPECT_TRUE(message.starts_with(fmt::format("Invalid operation: {} parse: ", label)))
            << message;
    }
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    for (const char* ext : {".xls", ".ppt"}) {
        const auto files = kiln_test::corpus_files("office", {ext});
        if (files.empty()) continue;
        const auto bytes = kiln_test::read_file(files.front().string());
        auto pdf = convert_office_bytes_to_pdf(bytes, ext + 1);
        ASSERT_TRUE(pdf) << files.front() << ": " << pdf.error().message();
        const auto out = write_pdf(*pdf);
        const auto text = run_command("pdftotext " + shell_quote(out->path) + " -").output;
        EXPECT_FALSE(text.find_first_not_of(" \n\f") == std::string::npos) << files.front();
    }
}

// The distinct tops of the words on the first page, top down: one a line where the lines are set
// in one face and size.
std::vector<double> line_tops(const std::string& pdf) {
    std::vector<double> tops;
    for (const WordBox& w : word_boxes(pdf))
        if (w.page == 1) tops.push_back(w.box[1]);
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end(),
                           [](double a, double b) { return std::abs(a - b) < 0.5; }),
               tops.end());
    return tops;
}

// A word processor's lines stand as far apart as their face and spacing put them: a single line
// is the face's own height (ascent, descent and line gap; for a standard face, the face that
// prints in its place), a multiple of it where the spacing says, in paragraphs and list items
// alike; a paragraph that names no room below it leaves none.
TEST(OfficeToPdf, DocxLinesStandAsTheirFaceAndSpacingSetThem) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const bool carlito =
        std::filesystem::exists("/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf");
    const std::string numbering =
        R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
        R"(</w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
        R"(</w:numbering>)";
    struct Case {
        std::string font;    // the document's face
        std::string spacing; // the document defaults' w:spacing, if any
        bool list;           // the text is two list items, else two paragraphs
        double single;       // the face's single line, as a multiple of its size
        double times;        // the spacing's multiple of it
    };
    const double liberation_serif = (1825.0 + 443 + 87) / 2048;
    const double liberation_mono = (1705.0 + 615) / 2048;
    const double carlito_single = (1536.0 + 512 + 452) / 2048;
    std::vector<Case> cases = {
        {"Times New Roman", "", false, liberation_serif, 1},
        {"Times New Roman", R"(<w:spacing w:line="276" w:lineRule="auto"/>)", false,
         liberation_serif, 1.15},
        {"Courier New", "", false, liberation_mono, 1},
        {"Times New Roman", R"(<w:spacing w:line="360" w:lineRule="auto"/>)", true,
         liberation_serif, 1.5},
        {"Times New Roman", "", true, liberation_serif, 1},
    };
    if (carlito) {
        cases.push_back({"Calibri", "", false, carlito_single, 1});
        cases.push_back({"Calibri", R"(<w:spacing w:line="276" w:lineRule="auto"/>)", false,
                         carlito_single, 1.15});
    }
    std::string text;
    for (int w = 0; w < 60; ++w) text += fmt::format("word{} ", w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font + " " + c.spacing + (c.list ? " list" : ""));
        const std::string styles =
            R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
            R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=")" +
            c.font + R"(" w:hAnsi=")" + c.font +
            R"("/><w:sz w:val="22"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>)" + c.spacing +
            R"(</w:pPr></w:pPrDefault></w:docDefaults></w:styles>)";
        const std::string ppr = c.list ? R"(<w:pPr><w:numPr><w:ilvl w:val="0"/>)"
                                         R"(<w:numId w:val="1"/></w:numPr></w:pPr>)"
                                       : "";
        const std::string block = "<w:p>" + ppr + run_xml(text) + "</w:p>";
        const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(block + block))
                                          .rel("rS", "styles", "styles.xml")
                                          .part("word/styles.xml", styles)
                                          .rel("rN", "numbering", "numbering.xml")
                                          .part("word/numbering.xml", numbering));
        const std::vector<double> tops = line_tops(doc.pdf->path);
        // Each block wraps to two lines or more.
        ASSERT_GE(tops.size(), 4u) << doc.text;
        const double pitch = 11 * c.single * c.times;
        // The second block follows the first a line apart too.
        for (size_t i = 1; i < tops.size(); ++i)
            EXPECT_NEAR(tops[i] - tops[i - 1], pitch, 0.05) << i;
    }
}

// The baseline of each line on the first page, from the top of the page, as `mutool draw -F
// stext` reports its first character's origin.
std::vector<double> line_baselines(const std::string& pdf) {
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf) + " 1").output;
    std::vector<double> baselines;
    const std::regex line_re(R"re(<line [^>]*>[\s\S]*?<char [^>]*? y="([0-9.\-]+)")re");
    for (std::sregex_iterator it(stext.begin(), stext.end(), line_re), end; it != end; ++it)
        baselines.push_back(std::stod((*it)[1].str()));
    return baselines;
}

// A word processor's line box hangs from the top margin, its baseline as far below it as the
// face's ascent and line gap reach; each line after stands by its own height, the line before's
// descent and its own ascent and gap, whether that line was larger or smaller, a heading's too.
TEST(OfficeToPdf, DocxFirstLineHangsFromTheMarginAndLinesStandByTheirOwnHeight) {
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    struct Face {
        std::string name;
        double above, below; // the face's ascent and line gap, and its descent, per size
    };
    std::vector<Face> faces = {{"Times New Roman", (1825.0 + 87) / 2048, 443.0 / 2048}};
    if (std::filesystem::exists("/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"))
        faces.push_back({"Calibri", (1536.0 + 452) / 2048, 512.0 / 2048});
    struct Line {
        double size;
        bool heading;
    };
    const std::vector<std::vector<Line>> flows = {
        {{26, false}, {11, false}, {11, false}}, // a title, then body text
        {{11, false}, {26, false}, {11, false}}, // a large line among small ones
        {{16, true}, {11, false}, {16, true}, {11, false}},
    };
    for (const Face& face : faces)
        for (const auto& flow : flows) {
            SCOPED_TRACE(face.name + " " + std::to_string(flow.size()) + " lines from " +
                         std::to_string(flow.front().size));
            const std::string styles =
                R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=")" +
                face.name + R"(" w:hAnsi=")" + face.name +
                R"("/><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)"
                R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
                R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/>)"
                R"(</w:rPr></w:style></w:styles>)";
            std::string body;
            for (const Line& l : flow)
                body +=
                    l.heading
                        ? R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)" +
                              run_xml("Heading") + "</w:p>"
                        : "<w:p>" +
                              run_xml("Line of text",
                                      "<w:sz w:val=\"" + std::to_string(int(l.size * 2)) + "\"/>") +
                              "</w:p>";
            body += R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" )"
                    R"(w:bottom="1440" w:left="1440" w:right="1440"/></w:sectPr>)";
            const auto doc = convert_docx(docx_test::DocxPackage(docx_test::document_xml(body))
                                              .rel("rS", "styles", "styles.xml")
                                              .part("word/styles.xml", styles));
            const std::vector<double> baselines = line_baselines(doc.pdf->path);
            ASSERT_EQ(baselines.size(), flow.size()) << doc.text;
            double expected = 72 + face.above * flow[0].size;
            for (size_t i = 0; i < flow.size(); ++i) {
                if (i > 0) expected += face.below * flow[i - 1].size + face.above * flow[i].size;
                EXPECT_NEAR(baselines[i], expected, 0.1) << i;
            }
        }
}

// A slide box's words stay inside it: a word wider than the box (a long identifier) is set
// smaller until it fits, at most at half its size, rather than run into what stands beside the
// box or off the page; text whose words fit keeps its size and wraps.
TEST(OfficeToPdf, SlideBoxWordsTooWideForTheirBoxAreSetSmaller) {
    struct Case {
        std::string text;
        bool bold;
        float size, box_width;
        float drawn_size; // 0: smaller than `size` and fitting the box
        size_t lines;
    };
    const Case cases[] = {
        {"(m_at_target_1_phase_1)", true, 12, 140, 0, 1},
        {"REQ for second transaction", true, 10, 90, 10, 2},
        {"short words that wrap across several lines", false, 12, 100, 12, 3},
        {"enable_next_request_event", true, 24, 40, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        oi::TextRun run = oi::TextRun::plain(c.text);
        run.bold = c.bold;
        run.font_size_half_pt = uint32_t(c.size * 2);
        oi::IrParagraph p;
        p.content.push_back(oi::inline_text(std::move(run)));
        oi::Elements elements;
        elements.push_back(oi::make_element(std::move(p)));
        const writer::BoxRect box{100, 300, c.box_width, 100};
        writer::PageBuilder pb = layout_text_box_content(
            writer::start_layout_page(writer::DocumentBuilder{},
                                      writer::PageSize{writer::PageSizeKind::Custom, 720, 540}),
            elements, box, 18, 1.2f);
        std::vector<const writer::TextContent*> drawn;
        for (const auto& e : pb.page().elements)
            if (const auto* t = std::get_if<writer::TextContent>(&e.value)) drawn.push_back(t);
        std::set<float> baselines;
        for (const writer::TextContent* t : drawn) {
            baselines.insert(t->y);
            if (c.drawn_size > 0) {
                EXPECT_FLOAT_EQ(t->font_size, c.drawn_size) << t->text;
            } else {
                EXPECT_LT(t->font_size, c.size) << t->text;
                EXPECT_GE(t->font_size, c.size / 2) << t->text;
            }
            if (c.drawn_size == 0 || c.drawn_size == c.size) {
                EXPECT_GE(t->x, box.x) << t->text;
                EXPECT_LE(t->x + t->width, box.x + box.width + 0.01f) << t->text;
            }
        }
        EXPECT_EQ(baselines.size(), c.lines);
    }
}

// A slide whose placeholders say nothing of their looks shows them as its master's styles give
// them: the title bold and in its colour, the body's paragraphs each behind its level's bullet,
// one that the master leaves unmarked without.
TEST(OfficeToPdf, SlidePlaceholdersShowTheirMastersBulletsAndTitleLooks) {
    if (!have_tool("pdftotext") || !have_tool("mutool")) GTEST_SKIP() << "tools missing";
    namespace deck = kiln_test::pptx;
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    auto shape = [](uint32_t id, std::string_view ph, std::string_view at,
                    std::string_view paragraphs) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="S{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr><p:txBody><a:bodyPr/>)"
                           R"({}</p:txBody></p:sp>)",
                           id, id, ph, at, paragraphs);
    };
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld><p:txStyles>)"
        R"(<p:titleStyle><a:lvl1pPr><a:defRPr sz="3200" b="1"><a:solidFill>)"
        R"(<a:srgbClr val="C00000"/></a:solidFill></a:defRPr></a:lvl1pPr></p:titleStyle>)"
        R"(<p:bodyStyle><a:lvl1pPr marL="342900" indent="-342900"><a:buChar char="&#x2022;"/>)"
        R"(<a:defRPr sz="2000"/></a:lvl1pPr><a:lvl2pPr marL="742950" indent="-285750">)"
        R"(<a:buNone/><a:defRPr sz="2000"/></a:lvl2pPr></p:bodyStyle></p:txStyles></p:sldMaster>)",
        deck::kNs,
        shape(2, R"(<p:ph type="title"/>)", deck::xfrm(914400, 457200, 7315200, 914400), ""),
        shape(3, R"(<p:ph type="body" idx="1"/>)", deck::xfrm(914400, 1600200, 7315200, 3810000),
              ""));
    const std::string layout =
        fmt::format(R"(<p:sldLayout {}><p:cSld><p:spTree/></p:cSld></p:sldLayout>)", deck::kNs);
    auto p = [](std::string_view ppr, std::string_view words) {
        return fmt::format("<a:p>{}<a:r><a:t>{}</a:t></a:r></a:p>", ppr, words);
    };
    deck::DeckBuilder b;
    b.add_slide(
        deck::slide_xml(shape(2, R"(<p:ph type="title"/>)", "", p("", "Quarterly review")) +
                        shape(3, R"(<p:ph idx="1"/>)", "",
                              p("", "Alpha") + p("", "Beta") + p(R"(<a:pPr lvl="1"/>)", "Gamma"))),
        {{"rIdL", rels + "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    b.part("ppt/slideLayouts/slideLayout1.xml", layout)
        .part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
              deck::rels_xml({{"rIdM", rels + "slideMaster", "../slideMasters/slideMaster1.xml"}}))
        .part("ppt/slideMasters/slideMaster1.xml", master);
    auto bytes = convert_office_bytes_to_pdf(b.build(), "pptx");
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto pdf = write_pdf(*bytes);
    EXPECT_EQ(bold_text(pdf->path), "Quarterlyreview");
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf->path)).output;
    EXPECT_NE(stext.find(R"(color="#c00000" c="Q")"), std::string::npos) << stext;
    // Each word's box, and the bullets'.
    std::map<std::string, std::array<double, 4>> at;
    std::vector<std::array<double, 4>> bullets;
    for (const WordBox& w : word_boxes(pdf->path)) {
        at.emplace(w.text, w.box);
        if (w.text == "\u2022") bullets.push_back(w.box);
    }
    ASSERT_EQ(bullets.size(), 2u);
    for (const char* word : {"Alpha", "Beta", "Gamma"}) ASSERT_TRUE(at.contains(word)) << word;
    // The bullets stand on their items' lines, before them.
    for (size_t i = 0; i < 2; ++i) {
        const auto& item = at[i == 0 ? "Alpha" : "Beta"];
        EXPECT_LT(bullets[i][2], item[0]);
        EXPECT_NEAR((bullets[i][1] + bullets[i][3]) / 2, (item[1] + item[3]) / 2,
                    item[3] - item[1]);
    }
}

} // namespace
} // namespace pdf_kiln::converters
