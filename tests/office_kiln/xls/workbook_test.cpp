#include "xls/workbook.hpp"

#include "lib/legacy.hpp"

#include <gtest/gtest.h>

#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace xls_test;
using office_kiln::xls::decode_rk;
using office_kiln::xls::read_unicode_string;
using office_kiln::xls::XlsCellValue;
using office_kiln::xls::XlsDocument;
using office_kiln::xls::XlsSheet;

XlsDocument parse(const Bytes& stream) {
    auto doc = XlsDocument::parse_workbook(stream);
    EXPECT_TRUE(doc) << doc.error().message();
    return doc.value_or(XlsDocument{});
}

// The sheet as display texts, row by row.
std::vector<std::vector<std::string>> grid(const XlsSheet& s) {
    std::vector<std::vector<std::string>> out(s.row_count,
                                              std::vector<std::string>(s.column_count));
    for (const auto& c : s.cells) out[c.row][c.col] = c.value.to_display_string();
    return out;
}

TEST(XlsWorkbook, SheetsNamesAndHiddenSheets) {
    const Bytes globals = cat({boundsheet("One"), boundsheet("Two", true), boundsheet("Three")});
    const auto doc = parse(
        workbook(globals, {number(0, 0, 1), number(0, 0, 2), number(0, 0, 3), number(0, 0, 4)}));
    ASSERT_EQ(doc.sheets.size(), 3u);
    EXPECT_EQ(doc.sheets[0].name, "One");
    EXPECT_EQ(doc.sheets[1].name, "Three");
    EXPECT_EQ(doc.sheets[1].at(0, 0), XlsCellValue::number(3));
    EXPECT_EQ(doc.sheets[2].name, "Sheet4");
}

TEST(XlsWorkbook, PrintAreasAndTitlesFromBuiltInNames) {
    // Sheet Two is hidden: the third sheet's names still find it by its position.
    Bytes union_of = cat({Bytes{0x29, 22, 0}, area3d(1, 3, 1, 2), area3d(29, 30, 4, 5), {0x10}});
    Bytes ref3d{0x3A};
    for (uint16_t v : {uint16_t(0), uint16_t(7), uint16_t(2)}) add16(ref3d, v);
    const Bytes globals =
        cat({boundsheet("One"), boundsheet("Two", true), boundsheet("Three"),
             builtin_name(6, 1, union_of), builtin_name(7, 1, area3d(0, 0, 0, 255)),
             builtin_name(6, 3, ref3d), builtin_name(7, 3, area3d(0, 65535, 2, 0)),
             // A hidden sheet's truncated area and a name of another kind: unused.
             builtin_name(6, 2, Bytes{0x3B, 0}), builtin_name(9, 1, area3d(5, 5, 5, 5))});
    const auto doc = parse(workbook(globals, {number(0, 0, 1), number(0, 0, 2), number(0, 0, 3)}));
    ASSERT_EQ(doc.sheets.size(), 2u);
    using Area = XlsSheet::Area;
    EXPECT_EQ(doc.sheets[0].print_area, (std::vector<Area>{{1, 3, 1, 2}, {29, 30, 4, 5}}));
    EXPECT_EQ(doc.sheets[0].print_titles, (std::vector<Area>{{0, 0, 0, 255}}));
    EXPECT_EQ(doc.sheets[1].print_area, (std::vector<Area>{{7, 7, 2, 2}}));
    // Corners given the wrong way round are put in order.
    EXPECT_EQ(doc.sheets[1].print_titles, (std::vector<Area>{{0, 65535, 0, 2}}));
}

TEST(XlsWorkbook, SheetTableTakesPrintBlocksAndRightAlignsNumbers) {
    const Bytes area =
        cat({Bytes{0x29, 22, 0}, area3d(1, 3, 1, 2), area3d(29, 30, 4, 255), Bytes{0x10}});
    const Bytes globals =
        cat({boundsheet("S"), builtin_name(6, 1, area), builtin_name(7, 1, area3d(0, 65535, 0, 0)),
             builtin_name(7, 1, area3d(0, 1, 0, 255))});
    const auto ir = office_kiln::legacy_to_ir(
        parse(workbook(globals, {cat({label(0, 0, "text"), number(0, 1, 5)})})));
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t && t->sheet_print);
    const office_kiln::SheetPrint& p = *t->sheet_print;
    EXPECT_EQ(std::vector<uint32_t>({p.first_row, p.end_row, p.first_column, p.end_column}),
              std::vector<uint32_t>({1, 4, 1, 3}));
    ASSERT_EQ(p.further_blocks.size(), 1u);
    EXPECT_EQ(p.further_blocks[0], (office_kiln::SheetPrint::Block{29, 31, 4, UINT32_MAX}));
    EXPECT_EQ(std::vector<uint32_t>(
                  {p.title_first_row, p.title_end_row, p.title_first_column, p.title_end_column}),
              std::vector<uint32_t>({0, 2, 0, 1}));
    EXPECT_FALSE(t->rows.at(0).cells.at(0).text_align);
    EXPECT_EQ(t->rows.at(0).cells.at(1).text_align, office_kiln::Alignment::Right);
}

// A FONT record of `points` named `name`, its characters 8-bit or UTF-16.
Bytes font(double points, std::string_view name, bool wide) {
    Bytes b;
    add16(b, static_cast<uint16_t>(points * 20));
    b.resize(14, 0);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.push_back(wide ? 1 : 0);
    for (char c : name) {
        b.push_back(static_cast<uint8_t>(c));
        if (wide) b.push_back(0);
    }
    return record(0x0031, b);
}

Bytes column_info(uint16_t first, uint16_t last, uint16_t width, bool hidden = false) {
    Bytes b;
    for (uint16_t v : {first, last, width, uint16_t(0x0F), uint16_t(hidden ? 1 : 0)}) add16(b, v);
    b.resize(12, 0);
    return record(0x007D, b);
}

Bytes width_record(uint16_t type, uint16_t value) {
    Bytes b;
    add16(b, value);
    return record(type, b);
}

TEST(XlsWorkbook, ColumnWidthsFromTheDefaultFontAndColumnRecords) {
    // Arial 10 has a 7-pixel digit, Times New Roman 12 an 8-pixel one; a pixel is 15 twips. A
    // default of 8 digits takes the padding and is rounded up to 8 pixels: 64 (72 in Times).
    const Bytes cells = cat({label(0, 0, "a"), label(0, 5, "f")});
    const struct {
        const char* what;
        Bytes font, sheet;
        std::vector<uint32_t> twips;
    } cases[] = {
        {"spans over the default",
         font(10, "Arial", false),
         cat({width_record(0x0055, 8), column_info(1, 2, 20 * 256), column_info(3, 3, 900, true),
              column_info(5, 4, 256)}),
         {960, 2100, 2100, 0, 960, 960}},
        {"the standard width over the default",
         font(10, "Arial", true),
         cat({width_record(0x0055, 10), width_record(0x0099, 12 * 256)}),
         {1260, 1260, 1260, 1260, 1260, 1260}},
        {"a wider digit",
         font(12, "Times New Roman", true),
         column_info(0, 0, 10 * 256),
         {1200, 1080, 1080, 1080, 1080, 1080}},
        {"no records: Arial 10, 8 digits", Bytes{}, Bytes{}, {960, 960, 960, 960, 960, 960}},
    };
    for (const auto& c : cases) {
        const auto doc = parse(workbook(cat({c.font, boundsheet("S")}), {cat({c.sheet, cells})}));
        const auto ir = office_kiln::legacy_to_ir(doc);
        const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
        ASSERT_TRUE(t) << c.what;
        EXPECT_EQ(t->column_widths_twips, c.twips) << c.what;
    }
}

TEST(XlsWorkbook, TextCellsShowTheirFormatsTextSection) {
    const Bytes globals = cat({format(164, R"("KABA:"@)"), format(165, "0.00"), xf(0), xf(164),
                               xf(165), boundsheet("S")});
    const auto ir = office_kiln::legacy_to_ir(parse(workbook(
        globals, {cat({label(0, 0, "ASC", 1), label(0, 1, "plain", 2), label(0, 2, "none", 0)})})));
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t);
    std::vector<std::string> shown;
    for (const auto& cell : t->rows.at(0).cells)
        shown.push_back(office_kiln::inline_plain_text(
            cell.content.at(0).get<office_kiln::IrParagraph>()->content));
    EXPECT_EQ(shown, (std::vector<std::string>{"KABA:ASC", "plain", "none"}));
}

TEST(XlsWorkbook, GridShape) {
    // Column 300 is dropped but nothing is wider than 256 columns; the later of two values
    // for one cell wins; trailing rows of blanks go; rows of blanks between values stay.
    const auto doc = parse(
        workbook({}, {cat({number(0, 300, 9), number(1, 255, 5), number(1, 0, 1), number(1, 0, 7),
                           blank(2, 1), number(3, 2, 3), blank(4, 0), blank(5, 3)}),
                      cat({blank(0, 0), blank(3, 5)}),
                      {}}));
    ASSERT_EQ(doc.sheets.size(), 3u);
    const XlsSheet& s = doc.sheets[0];
    EXPECT_EQ(s.column_count, 256);
    EXPECT_EQ(s.row_count, 4u);
    EXPECT_EQ(s.at(1, 0), XlsCellValue::number(7));
    EXPECT_EQ(s.at(1, 255), XlsCellValue::number(5));
    EXPECT_TRUE(s.at(0, 0).is_empty());
    EXPECT_EQ(s.at(3, 2), XlsCellValue::number(3));
    EXPECT_EQ(doc.sheets[1].row_count, 0u);
    EXPECT_EQ(doc.sheets[2].row_count, 0u);
}

TEST(XlsWorkbook, RkValues) {
    const std::pair<uint32_t, double> cases[] = {
        {0x00000002, 0.0},  {0x0000000B, 0.02}, {0x3FF00000, 1.0},
        {0xFFFFFFFE, -1.0}, {0x3FF00001, 0.01}, {0x0000000A, 2.0},
    };
    for (const auto& [rk, want] : cases) EXPECT_EQ(decode_rk(rk), want) << std::hex << rk;
}

TEST(XlsWorkbook, CellRecordKinds) {
    Bytes mulrk = cell_head(0, 4);
    mulrk.resize(4);
    for (uint32_t v : {0x0000000Au, 0x00000012u}) {
        add16(mulrk, 0x0F);
        add32(mulrk, v);
    }
    add16(mulrk, 5);
    Bytes mulblank = cell_head(1, 0);
    mulblank.resize(4);
    add16(mulblank, 0x0F);
    add16(mulblank, 0x0F);
    add16(mulblank, 1);
    const auto doc =
        parse(workbook(sst({"shared"}),
                       {cat({rk(0, 0, 0x0000000B), labelsst(0, 1, 0), labelsst(0, 2, 1),
                             boolerr(0, 3, 1, false), record(0x00BD, mulrk), number(1, 0, 5),
                             number(1, 1, 6), record(0x00BE, mulblank), boolerr(2, 0, 0x07, true),
                             label(2, 1, "lbl"), formula(2, 2, {2, 0, 0x07, 0, 0, 0, 0xFF, 0xFF}),
                             formula(2, 3, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF}),
                             formula(2, 4, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
                             formula(2, 5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}),
                             // Bodies too short for their type give no cell.
                             record(0x0203, cell_head(3, 0)), record(0x00FD, cell_head(3, 1))})}));
    ASSERT_EQ(doc.sheets.size(), 1u);
    EXPECT_EQ(grid(doc.sheets[0]), (std::vector<std::vector<std::string>>{
                                       {"0.02", "shared", "", "TRUE", "2", "4"},
                                       {"", "", "", "", "", ""},
                                       {"#DIV/0!", "lbl", "#DIV/0!", "TRUE", "", "1.5"},
                                   }));
}

TEST(XlsWorkbook, StringFormulaResults) {
    const auto doc =
        parse(workbook({}, {cat({formula(0, 0, string_result()), string_record("text"),
                                 formula(1, 0, string_result()), number(1, 1, 2),
                                 string_record("orphan"), formula(2, 0, string_result()),
                                 formula(2, 1, string_result()), string_record("second")})}));
    EXPECT_EQ(grid(doc.sheets[0]),
              (std::vector<std::vector<std::string>>{{"text", ""}, {"", "2"}, {"", "second"}}));
}

TEST(XlsWorkbook, SharedStringsAcrossContinue) {
    // "abc" in 8-bit characters, then a CONTINUE whose option byte switches to 16-bit "dé".
    Bytes body;
    add32(body, 2);
    add32(body, 2);
    add16(body, 5);
    body.push_back(0);
    body.insert(body.end(), {'a', 'b', 'c'});
    Bytes more = {0x01, 'd', 0, 0xE9, 0};
    // A second string with a formatting run that crosses into the next CONTINUE.
    add16(more, 2);
    more.push_back(0x08);
    add16(more, 1);
    more.insert(more.end(), {'x', 'y', 1, 0});
    const Bytes runs_rest = {0, 0};
    const Bytes stream =
        workbook(cat({record(0x00FC, body), record(0x003C, more), record(0x003C, runs_rest)}),
                 {cat({labelsst(0, 0, 0), labelsst(0, 1, 1)})});
    EXPECT_EQ(grid(parse(stream).sheets[0]),
              (std::vector<std::vector<std::string>>{{"abcd\u00e9", "xy"}}));
}

TEST(XlsWorkbook, UnicodeStringBounds) {
    EXPECT_FALSE(read_unicode_string(Bytes{1, 0}, 0));
    EXPECT_FALSE(read_unicode_string(Bytes{9, 0, 0, 'a', 'b'}, 0)); // data ends early
    EXPECT_FALSE(read_unicode_string(Bytes{3, 0, 0x08, 1}, 0));     // run count cut
    EXPECT_FALSE(read_unicode_string(Bytes{3, 0, 0}, 10));          // start past the data
    // Run and extension sizes move the end without being checked against the data.
    const auto s = read_unicode_string(Bytes{1, 0, 0x0C, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'z'}, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "z");
    EXPECT_EQ(s->end, 10u + 8 + 0xFFFFFFFFull);
}

TEST(XlsWorkbook, FailuresAndEncryption) {
    auto sst7 = XlsDocument::parse_workbook(workbook(record(0x00FC, Bytes(7, 0)), {}));
    ASSERT_FALSE(sst7);
    EXPECT_EQ(sst7.error().message(), "corrupted data: SST too short");

    auto locked = XlsDocument::parse_workbook(workbook(record(0x002F, Bytes(54, 0)), {}));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind(), office_kiln::XlsError::Kind::Encrypted);
    EXPECT_NE(locked.error().message().find("encrypted"), std::string::npos);

    // A MULBLANK whose last column is below its first names no 65,535-cell range, and a
    // hostile shared-string count reserves nothing large.
    Bytes wrap = cell_head(0, 10);
    wrap.resize(4);
    add16(wrap, 0x0F);
    add16(wrap, 2);
    Bytes huge;
    add32(huge, 0xFFFFFFFF);
    add32(huge, 0xFFFFFFFF);
    const auto doc =
        parse(workbook(record(0x00FC, huge), {cat({record(0x00BE, wrap), number(0, 0, 1)})}));
    EXPECT_EQ(doc.sheets[0].column_count, 1);
}

TEST(XlsWorkbook, RecordBudget) {
    // Records 1 to 5: globals BOF and EOF, then a sheet's BOF, NUMBER and EOF; record 6 opens
    // the second sheet, and blanks fill records 7 to 499,999.
    Bytes stream = cat({workbook({}, {number(0, 0, 1)}), bof()});
    const Bytes filler = record(0x0201, cell_head(0, 0));
    for (size_t i = 7; i < 500'000; ++i) stream.insert(stream.end(), filler.begin(), filler.end());
    // Record 500,000 is the second sheet's EOF: both sheets are read in full.
    const auto whole = parse(cat({stream, eof()}));
    ASSERT_EQ(whole.sheets.size(), 2u);
    EXPECT_EQ(whole.sheets[1].row_count, 0u);
    // Record 500,000 is a NUMBER and 500,001 is never read: the second sheet keeps what came
    // before the cut instead of vanishing.
    const auto cut = parse(cat({stream, number(0, 0, 2), number(1, 0, 3), eof()}));
    ASSERT_EQ(cut.sheets.size(), 2u);
    EXPECT_EQ(cut.sheets[1].row_count, 1u);
    EXPECT_EQ(cut.sheets[1].at(0, 0), XlsCellValue::number(2));
}

// Records of workbooks written before BIFF8 (Excel 5 and 95): byte strings without an option
// byte, in the code page the CODEPAGE record names.
Bytes bof5() {
    Bytes b;
    add16(b, 0x0500);
    add16(b, 0x0005);
    b.resize(8, 0);
    return record(0x0809, b);
}
Bytes code_page(uint16_t cp) {
    Bytes b;
    add16(b, cp);
    return record(0x0042, b);
}
Bytes boundsheet5(const Bytes& name) {
    Bytes b;
    add32(b, 0);
    add16(b, 0);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return record(0x0085, b);
}
Bytes label5(uint16_t row, uint16_t col, const Bytes& text) {
    Bytes b = cell_head(row, col);
    add16(b, static_cast<uint16_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return record(0x0204, b);
}
Bytes string5(const Bytes& text) {
    Bytes b;
    add16(b, static_cast<uint16_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return record(0x0207, b);
}
Bytes workbook5(const Bytes& globals, const Bytes& sheet) {
    return cat({bof5(), globals, eof(), bof5(), sheet, eof()});
}
// A compressed BIFF8 string of the given bytes.
Bytes sst_bytes(const Bytes& text) {
    Bytes b;
    add32(b, 1);
    add32(b, 1);
    add16(b, static_cast<uint16_t>(text.size()));
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    return record(0x00FC, b);
}

TEST(XlsWorkbook, EightBitTextInTheWorkbookCodePage) {
    const Bytes nihongo = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA};       // 日本語 in Shift-JIS
    const Bytes sheet_jp = {0x83, 0x56, 0x81, 0x5B, 0x83, 0x67, '1'}; // シート1
    const Bytes privet = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};        // Привет in 1251
    const Bytes cafe = {'c', 'a', 'f', 0xE9};
    struct Case {
        const char* what;
        Bytes stream;
        std::string sheet_name;
        std::vector<std::vector<std::string>> cells;
    };
    const Case cases[] = {
        {"Excel 95, Shift-JIS",
         workbook5(cat({code_page(932), boundsheet5(sheet_jp)}),
                   cat({label5(0, 0, nihongo), formula(0, 1, string_result()), string5(nihongo)})),
         "\u30B7\u30FC\u30C81",
         {{"\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"}}},
        {"Excel 95, Cyrillic",
         workbook5(cat({code_page(1251), boundsheet5({'S'})}), label5(0, 0, privet)),
         "S",
         {{"\u041F\u0440\u0438\u0432\u0435\u0442"}}},
        {"Excel 95, no code page",
         workbook5(boundsheet5({'S'}), label5(0, 0, cafe)),
         "S",
         {{"caf\u00E9"}}},
        {"Excel 95, unknown code page",
         workbook5(cat({code_page(4242), boundsheet5({'S'})}), label5(0, 0, cafe)),
         "S",
         {{"caf\u00E9"}}},
        // BIFF8 strings with a high byte of zero are Latin-1 under the UTF-16 code page Excel
        // names; other writers name a byte code page and mean it.
        {"BIFF8, UTF-16 code page",
         workbook(cat({code_page(1200), boundsheet("S"), sst_bytes(cafe)}), {labelsst(0, 0, 0)}),
         "S",
         {{"caf\u00E9"}}},
        {"BIFF8, Shift-JIS code page",
         workbook(cat({code_page(932), boundsheet("S"), sst_bytes(nihongo)}), {labelsst(0, 0, 0)}),
         "S",
         {{"\u65E5\u672C\u8A9E"}}},
        {"BIFF8, 1252",
         workbook(cat({code_page(1252), boundsheet("S"), sst_bytes({0x80, '5'})}),
                  {labelsst(0, 0, 0)}),
         "S",
         {{"\u20AC"
           "5"}}},
    };
    for (const auto& c : cases) {
        const auto doc = parse(c.stream);
        ASSERT_EQ(doc.sheets.size(), 1u) << c.what;
        EXPECT_EQ(doc.sheets[0].name, c.sheet_name) << c.what;
        EXPECT_EQ(grid(doc.sheets[0]), c.cells) << c.what;
    }

    // xls2csv reads the Excel 95 workbook the same way (it has no double-byte code pages).
    if (!kiln_test::have_tool("xls2csv")) return;
    kiln_test::TempDir dir;
    const auto file = kiln_test::build_cfb({{"Book", cases[1].stream}}).bytes;
    kiln_test::write_file(dir / "ru.xls", std::string(file.begin(), file.end()));
    const auto peer = kiln_test::run_command("xls2csv -d utf-8 " + dir.file("ru.xls"));
    EXPECT_NE(peer.output.find(cases[1].cells[0][0]), std::string::npos) << peer.output;
}

TEST(XlsWorkbook, ReadsFromCompoundFile) {
    const Bytes stream = workbook(boundsheet("Data"), {number(0, 0, 42)});
    auto cf =
        office_kiln::cfb::CompoundFile::open_bytes(kiln_test::build_cfb({{"book", stream}}).bytes)
            .value();
    const auto doc = XlsDocument::read(cf);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->sheets[0].name, "Data");

    auto other =
        office_kiln::cfb::CompoundFile::open_bytes(kiln_test::build_cfb({{"Sheet", stream}}).bytes)
            .value();
    EXPECT_EQ(XlsDocument::read(other).error().message(),
              "missing stream: neither Workbook nor Book stream found");
}

} // namespace

namespace {

// A BIFF8 XF record with a border and a fill: the edges' line styles and colour indices (left,
// right, top, bottom), the fill's pattern and its two colours.
Bytes bordered_xf(std::array<uint8_t, 4> style, std::array<uint8_t, 4> color, uint8_t pattern,
                  uint8_t fore, uint8_t back) {
    Bytes b(10, 0);
    const uint32_t sides = uint32_t(style[0]) | uint32_t(style[1]) << 4 | uint32_t(style[2]) << 8 |
                           uint32_t(style[3]) << 12 | uint32_t(color[0]) << 16 |
                           uint32_t(color[1]) << 23;
    const uint32_t more = uint32_t(color[2]) | uint32_t(color[3]) << 7 | uint32_t(pattern) << 26;
    add32(b, sides);
    add32(b, more);
    add16(b, uint16_t(fore | back << 7));
    return record(0x00E0, b);
}

Bytes two_bytes(uint16_t type, uint16_t value) {
    Bytes b;
    add16(b, value);
    return record(type, b);
}

Bytes row_record(uint16_t row, uint16_t height, bool hidden) {
    Bytes b;
    for (uint16_t v : {row, uint16_t(0), uint16_t(4), height, uint16_t(0), uint16_t(0),
                       uint16_t(0x0100 | (hidden ? 0x20 : 0)), uint16_t(0x0F)})
        add16(b, v);
    return record(0x0208, b);
}

} // namespace

TEST(XlsWorkbook, HeadingsGridlinesRowHeightsBordersAndFills) {
    // A palette whose fifth colour (index 12) is (1, 2, 3).
    Bytes palette;
    add16(palette, 5);
    for (int i = 0; i < 5; ++i)
        for (uint8_t v : {uint8_t(i == 4 ? 1 : 9), uint8_t(i == 4 ? 2 : 9), uint8_t(i == 4 ? 3 : 9),
                          uint8_t(0)})
            palette.push_back(v);
    // XF 0 plain; XF 1 a thin left edge in colour 10 (the palette's (9, 9, 9)), a double
    // bottom one in the automatic colour and a solid fill of palette colour 12; XF 2 a dotted
    // top edge in colour 17 and a pattern of colour 16 over colour 22 (built-in colours, past
    // the palette's five).
    const Bytes globals = cat({font(10, "Arial", false), xf(0),
                               bordered_xf({1, 0, 0, 6}, {10, 0, 0, 0x40}, 1, 12, 0x41),
                               bordered_xf({0, 0, 4, 0}, {0, 0, 17, 0}, 2, 16, 22),
                               record(0x0092, palette), boundsheet("S")});
    Bytes cell_blank = cell_head(3, 2, 2);
    const Bytes sheet =
        cat({two_bytes(0x002A, 1), two_bytes(0x002B, 1),
             record(0x0225, Bytes{0, 0, 0x2C, 0x01}), // 300 twips
             row_record(1, 400, false), row_record(2, 255, true), label(0, 0, "boxed", 1),
             label(2, 0, "hidden"), record(0x0201, cell_blank), record(0x0201, cell_head(4, 5))});
    const XlsDocument doc = parse(workbook(globals, {sheet}));
    ASSERT_EQ(doc.sheets.size(), 1u);
    const XlsSheet& s = doc.sheets[0];
    EXPECT_TRUE(s.print_headings);
    EXPECT_TRUE(s.print_gridlines);
    EXPECT_EQ(s.default_row_height, 300);
    EXPECT_EQ(s.row_formats, (std::vector<XlsSheet::RowFormat>{{1, 400, false}, {2, 255, true}}));
    // Only the empty cell whose format shows something is kept for it.
    ASSERT_EQ(s.styled_blanks.size(), 1u);
    EXPECT_EQ(s.styled_blanks[0].row, 3);
    EXPECT_EQ(s.styled_blanks[0].col, 2);
    ASSERT_EQ(doc.xf_looks.size(), 3u);
    EXPECT_FALSE(doc.xf_looks[0].any());
    EXPECT_EQ(doc.xf_looks[1].style, (std::array<uint8_t, 4>{1, 0, 0, 6}));
    EXPECT_EQ(doc.xf_looks[1].color, (std::array<uint8_t, 4>{10, 0, 0, 0x40}));
    EXPECT_EQ(doc.xf_looks[2].fill_pattern, 2);

    const auto ir = office_kiln::legacy_to_ir(doc);
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t && t->sheet_print);
    EXPECT_TRUE(t->sheet_print->headings);
    EXPECT_TRUE(t->sheet_print->gridlines);
    EXPECT_EQ(t->sheet_print->font_size_half_pt, 20u);
    ASSERT_EQ(t->rows.size(), 4u) << "the empty cell in row 4 is not a row of its own";
    const std::vector<std::optional<uint32_t>> heights = {300, 400, 0, 300};
    for (size_t r = 0; r < heights.size(); ++r)
        EXPECT_EQ(t->rows[r].height_twips, heights[r]) << "row " << r;

    const office_kiln::IrTableCell& boxed = t->rows[0].cells.at(0);
    ASSERT_TRUE(boxed.border && boxed.border->left && boxed.border->bottom);
    EXPECT_FALSE(boxed.border->top || boxed.border->right);
    EXPECT_EQ(boxed.border->left->style, office_kiln::BorderLineStyle::Single);
    EXPECT_EQ(boxed.border->left->color, (office_kiln::RgbColor{9, 9, 9}));
    EXPECT_EQ(boxed.border->bottom->style, office_kiln::BorderLineStyle::Double);
    EXPECT_FALSE(boxed.border->bottom->color);
    EXPECT_EQ(boxed.background_color, (office_kiln::RgbColor{1, 2, 3}));
    // The empty bordered cell widens its row to hold it.
    ASSERT_EQ(t->rows[3].cells.size(), 3u);
    const office_kiln::IrTableCell& blank = t->rows[3].cells[2];
    ASSERT_TRUE(blank.border && blank.border->top);
    EXPECT_EQ(blank.border->top->style, office_kiln::BorderLineStyle::Dotted);
    EXPECT_EQ(blank.border->top->color, (office_kiln::RgbColor{0, 0x80, 0}));
    // 800000 over C0C0C0, evenly mixed.
    EXPECT_EQ(blank.background_color, (office_kiln::RgbColor{160, 96, 96}));
    EXPECT_FALSE(t->rows[2].cells.at(0).border);
}

TEST(XlsWorkbook, PageSetupPaperMarginsAndFitting) {
    // SETUP: A4 (9), 80%, fit 2 across and 3 down, over then down, landscape; a left margin of
    // 2 inches; WSBOOL asking to fit to pages. A second sheet whose SETUP says its paper,
    // scale and orientation were never set.
    auto setup = [](uint16_t paper, uint16_t flags) {
        Bytes b;
        for (uint16_t v : {paper, uint16_t(80), uint16_t(1), uint16_t(2), uint16_t(3), flags,
                           uint16_t(300), uint16_t(300)})
            add16(b, v);
        add_double(b, 0.25);
        add_double(b, 0.5);
        add16(b, 1);
        return record(0x00A1, b);
    };
    Bytes margin;
    add_double(margin, 2);
    const Bytes first = cat(
        {setup(9, 0x0001), record(0x0026, margin), two_bytes(0x0081, 0x0100), label(0, 0, "x")});
    const Bytes second = cat({setup(9, 0x0004 | 0x0002), label(0, 0, "y")});
    const XlsDocument doc =
        parse(workbook(cat({boundsheet("A"), boundsheet("B")}), {first, second, label(0, 0, "z")}));
    ASSERT_EQ(doc.sheets.size(), 3u);
    ASSERT_TRUE(doc.sheets[0].page_setup);
    const XlsSheet::PageSetup& p = *doc.sheets[0].page_setup;
    EXPECT_EQ(p.paper, 9);
    EXPECT_TRUE(p.landscape);
    EXPECT_EQ(p.scale_percent, 80);
    EXPECT_TRUE(p.fit_to_pages);
    EXPECT_EQ(p.fit_width_pages, 2);
    EXPECT_EQ(p.fit_height_pages, 3);
    EXPECT_TRUE(p.over_then_down);
    EXPECT_EQ(p.left, 2.0);
    EXPECT_EQ(p.header, 0.25);
    EXPECT_EQ(p.footer, 0.5);
    EXPECT_FALSE(p.right);
    ASSERT_TRUE(doc.sheets[1].page_setup);
    EXPECT_EQ(doc.sheets[1].page_setup->paper, 0);
    EXPECT_FALSE(doc.sheets[1].page_setup->landscape);
    EXPECT_EQ(doc.sheets[1].page_setup->scale_percent, 100);
    EXPECT_FALSE(doc.sheets[2].page_setup);

    const auto ir = office_kiln::legacy_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 3u);
    // A4 turned; the margins a spreadsheet takes where the sheet gives none.
    const auto& a = ir.sections[0].page_setup;
    ASSERT_TRUE(a);
    EXPECT_EQ(std::pair(a->width_twips, a->height_twips), std::pair(16838u, 11906u));
    EXPECT_TRUE(a->landscape);
    EXPECT_EQ(a->margin_left_twips, 2880u);
    EXPECT_EQ(a->margin_right_twips, 1080u);
    EXPECT_EQ(a->margin_top_twips, 1440u);
    EXPECT_EQ(a->header_distance_twips, 360u);
    const auto* t = ir.sections[0].elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t && t->sheet_print);
    EXPECT_EQ(t->sheet_print->scale_percent, 80u);
    EXPECT_TRUE(t->sheet_print->fit_to_pages);
    EXPECT_EQ(t->sheet_print->fit_width_pages, 2u);
    EXPECT_EQ(t->sheet_print->fit_height_pages, 3u);
    EXPECT_TRUE(t->sheet_print->over_then_down);
    // No paper named: Letter, upright.
    const auto& b = ir.sections[1].page_setup;
    ASSERT_TRUE(b);
    EXPECT_EQ(std::pair(b->width_twips, b->height_twips), std::pair(12240u, 15840u));
    EXPECT_FALSE(ir.sections[2].page_setup);
}

TEST(XlsWorkbook, ManualPageBreaks) {
    // HBREAK: rows 20, 5 and 5 again, and one before the first row; VBREAK: column 3 in the
    // two-byte entries of the older form.
    Bytes rows;
    add16(rows, 4);
    for (uint16_t at : {uint16_t(20), uint16_t(5), uint16_t(5), uint16_t(0)})
        for (uint16_t v : {at, uint16_t(0), uint16_t(255)}) add16(rows, v);
    Bytes columns;
    add16(columns, 1);
    add16(columns, 3);
    const XlsDocument doc = parse(workbook(
        boundsheet("S"), {cat({record(0x001B, rows), record(0x001A, columns), label(0, 0, "x")})}));
    ASSERT_EQ(doc.sheets.size(), 1u);
    EXPECT_EQ(doc.sheets[0].row_breaks, (std::vector<uint16_t>{5, 20}));
    EXPECT_EQ(doc.sheets[0].column_breaks, (std::vector<uint16_t>{3}));
    const auto ir = office_kiln::legacy_to_ir(doc);
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t && t->sheet_print);
    EXPECT_EQ(t->sheet_print->row_breaks, (std::vector<uint32_t>{5, 20}));
    EXPECT_EQ(t->sheet_print->column_breaks, (std::vector<uint32_t>{3}));
}

TEST(XlsWorkbook, CellFontsWeightSlantAndColour) {
    // FONT records: 0 plain, 1 bold (weight 700), 2 italic, 3 plain, then (there is no font 4)
    // font 5 in colour 10 (red) and font 6 in the automatic colour.
    auto font_record = [](uint16_t flags, uint16_t color, uint16_t weight) {
        Bytes b;
        for (uint16_t v : {uint16_t(200), flags, color, weight}) add16(b, v);
        b.resize(14, 0);
        b.push_back(1);
        b.push_back(0);
        b.push_back('A');
        return record(0x0031, b);
    };
    const Bytes globals =
        cat({font_record(0, 0x7FFF, 400), font_record(0, 0x7FFF, 700), font_record(2, 0x7FFF, 400),
             font_record(0, 0x7FFF, 400), font_record(0, 10, 400), font_record(0, 0x7FFF, 700),
             xf_with_font(0), xf_with_font(1), xf_with_font(2), xf_with_font(5), xf_with_font(6),
             xf_with_font(4), boundsheet("S")});
    Bytes cells;
    for (uint16_t x = 0; x < 6; ++x) cells = cat({cells, label(0, x, "t", x)});
    const auto ir = office_kiln::legacy_to_ir(parse(workbook(globals, {cells})));
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t);
    const struct {
        bool bold, italic;
        std::optional<office_kiln::RgbColor> color;
    } want[] = {{false, false, std::nullopt}, {true, false, std::nullopt},
                {false, true, std::nullopt},  {false, false, office_kiln::RgbColor{0xFF, 0, 0}},
                {true, false, std::nullopt},  {false, false, std::nullopt}}; // font 4 names nothing
    for (size_t c = 0; c < std::size(want); ++c) {
        const auto* run = t->rows.at(0)
                              .cells.at(c)
                              .content.at(0)
                              .get<office_kiln::IrParagraph>()
                              ->content.at(0)
                              .text();
        ASSERT_TRUE(run) << c;
        EXPECT_EQ(run->bold, want[c].bold) << c;
        EXPECT_EQ(run->italic, want[c].italic) << c;
        EXPECT_EQ(run->color, want[c].color) << c;
    }
}

// Rich shared strings keep their formatting runs, and a cell shows each run in its font's look;
// a cell whose format names a font other than the workbook's default carries that face and size.
TEST(XlsWorkbook, RichTextRunsAndCellFonts) {
    // A FONT record: height in twips, flags (2 italic, 8 strike-through), colour, weight,
    // underline and an 8-bit name.
    auto font_record = [](uint16_t twips, uint16_t flags, uint16_t color, uint16_t weight,
                          uint8_t underline, std::string_view name) {
        Bytes b;
        for (uint16_t v : {twips, flags, color, weight, uint16_t(0)}) add16(b, v);
        b.push_back(underline);
        b.resize(14, 0);
        b.push_back(static_cast<uint8_t>(name.size()));
        b.push_back(0);
        b.insert(b.end(), name.begin(), name.end());
        return record(0x0031, b);
    };
    // A shared string with formatting runs (first character, font), its characters 8-bit or
    // UTF-16.
    auto rich = [](std::u16string_view text, bool wide,
                   std::vector<std::pair<uint16_t, uint16_t>> runs) {
        Bytes b;
        add16(b, static_cast<uint16_t>(text.size()));
        b.push_back(static_cast<uint8_t>((wide ? 0x01 : 0) | (runs.empty() ? 0 : 0x08)));
        if (!runs.empty()) add16(b, static_cast<uint16_t>(runs.size()));
        for (char16_t c : text)
            if (wide)
                add16(b, c);
            else
                b.push_back(static_cast<uint8_t>(c));
        for (auto [first, font] : runs) {
            add16(b, first);
            add16(b, font);
        }
        return b;
    };
    auto sst_of = [](const std::vector<Bytes>& strings) {
        Bytes b;
        add32(b, static_cast<uint32_t>(strings.size()));
        add32(b, static_cast<uint32_t>(strings.size()));
        for (const Bytes& s : strings) b.insert(b.end(), s.begin(), s.end());
        return record(0x00FC, b);
    };
    // Fonts: 0 the default (Arial 10), 1 bold, 2 Arial 14 red, 3 Courier New 10 italic, then
    // (no font 4) 5 underlined and struck through.
    const Bytes globals =
        cat({font_record(200, 0, 0x7FFF, 400, 0, "Arial"),
             font_record(200, 0, 0x7FFF, 700, 0, "Arial"), font_record(280, 0, 10, 400, 0, "Arial"),
             font_record(200, 2, 0x7FFF, 400, 0, "Courier New"),
             font_record(200, 8, 0x7FFF, 400, 1, "Arial"), xf_with_font(0), xf_with_font(3),
             xf_with_font(2), boundsheet("S"),
             sst_of({rich(u"Total due", false, {{0, 1}, {5, 0}}), rich(u"plain", false, {}),
                     rich(u"\u00e9t\u00e9 big", true, {{4, 2}}),
                     rich(u"abc", false, {{1, 5}, {9, 1}})})});
    const Bytes cells =
        cat({labelsst(0, 0, 0, 0), labelsst(0, 1, 1, 0), labelsst(0, 2, 2, 0), labelsst(0, 3, 3, 1),
             labelsst(0, 4, 1, 1), labelsst(1, 0, 0, 0), number(1, 0, 5, 0), labelsst(2, 1, 1, 2)});
    const XlsDocument doc = parse(workbook(globals, {cells}));
    EXPECT_EQ(doc.fonts.at(2).points, 14.0);
    EXPECT_EQ(doc.fonts.at(3).name, "Courier New");
    EXPECT_EQ(doc.fonts.at(4).underline, 1);
    EXPECT_TRUE(doc.fonts.at(4).strike);
    // Run starts are bytes of the UTF-8 text ("été " is six bytes); a run past the text's end
    // is dropped.
    using Run = XlsDocument::FontRun;
    EXPECT_EQ(doc.string_runs.at(0), (std::vector<Run>{{0, 1}, {5, 0}}));
    EXPECT_FALSE(doc.string_runs.contains(1));
    EXPECT_EQ(doc.string_runs.at(2), (std::vector<Run>{{6, 2}}));
    EXPECT_EQ(doc.string_runs.at(3), (std::vector<Run>{{1, 5}}));

    const auto ir = office_kiln::legacy_to_ir(doc);
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t);
    struct Piece {
        std::string text;
        bool bold = false, italic = false, strike = false, underline = false;
        std::optional<uint32_t> half_points = std::nullopt;
        std::optional<std::string> face = std::nullopt;
        bool red = false;
    };
    struct Want {
        const char* what;
        size_t row, col;
        std::optional<std::string> face;
        std::vector<Piece> runs;
        std::optional<uint32_t> half_points = std::nullopt; // the cell's own size
    } want[] = {
        {"bold run then plain", 0, 0, {}, {{"Total", true}, {" due"}}},
        {"no runs, default font", 0, 1, {}, {}},
        {"wide text, a larger red run",
         0,
         2,
         {},
         {{"\u00e9t\u00e9 "}, {"big", false, false, false, false, 28, {}, true}}},
        {"a cell in another face; runs in the default face name it",
         0,
         3,
         "Courier New",
         {{"a", false, true}, {"bc", false, false, true, true, {}, "Arial"}}},
        {"a cell in another face without runs", 0, 4, "Courier New", {}},
        {"a number replaced the rich text", 1, 0, {}, {}},
        {"a cell in a larger font", 2, 1, {}, {}, 28},
    };
    for (const Want& w : want) {
        const auto& cell = t->rows.at(w.row).cells.at(w.col);
        if (!w.face && w.runs.empty() && !w.half_points) {
            EXPECT_FALSE(cell.sheet_text) << w.what;
            continue;
        }
        ASSERT_TRUE(cell.sheet_text) << w.what;
        EXPECT_EQ(cell.sheet_text->font_name, w.face) << w.what;
        EXPECT_EQ(cell.sheet_text->font_size_half_pt, w.half_points) << w.what;
        ASSERT_EQ(cell.sheet_text->runs.size(), w.runs.size()) << w.what;
        for (size_t i = 0; i < w.runs.size(); ++i) {
            const office_kiln::TextRun& got = cell.sheet_text->runs[i];
            const Piece& p = w.runs[i];
            EXPECT_EQ(got.text, p.text) << w.what << " run " << i;
            EXPECT_EQ(got.bold, p.bold) << w.what << " run " << i;
            EXPECT_EQ(got.italic, p.italic) << w.what << " run " << i;
            EXPECT_EQ(got.strikethrough, p.strike) << w.what << " run " << i;
            EXPECT_EQ(got.underline.has_value(), p.underline) << w.what << " run " << i;
            EXPECT_EQ(got.font_size_half_pt, p.half_points) << w.what << " run " << i;
            EXPECT_EQ(got.font_name, p.face) << w.what << " run " << i;
            EXPECT_EQ(got.color == (office_kiln::RgbColor{0xFF, 0, 0}), p.red)
                << w.what << " run " << i;
        }
        // The cell's one run keeps the whole text, as the other outputs show it.
        EXPECT_EQ(cell.content.at(0).get<office_kiln::IrParagraph>()->content.size(), 1u) << w.what;
    }
    // The rows hold no ROW records: the first, with its 14-point run, and the third, with its
    // 14-point cell, are fitted to that size (17.25 points); the second is the default row for
    // Arial 10 (12.75).
    ASSERT_EQ(t->rows.size(), 3u);
    EXPECT_EQ(t->rows[0].height_twips, 345u);
    EXPECT_EQ(t->rows[1].height_twips, 255u);
    EXPECT_EQ(t->rows[2].height_twips, 345u);
}

// Before BIFF8 an XF record is 16 bytes: the font, placement and wrapping sit where BIFF8 has
// them, the fill and edges packed in two 32-bit fields of their own.
TEST(XlsWorkbook, CellFormatsWrittenBeforeBiff8) {
    // FONT records without a name: 0 plain, 1 bold.
    auto font5 = [](uint16_t weight) {
        Bytes b;
        for (uint16_t v : {uint16_t(200), uint16_t(0), uint16_t(0x7FFF), weight}) add16(b, v);
        b.resize(15, 0);
        return record(0x0031, b);
    };
    auto xf5 = [](uint16_t font, uint8_t alignment, uint32_t fill, uint32_t sides) {
        Bytes b;
        add16(b, font);
        add16(b, 0);
        add16(b, 0x0001);
        b.push_back(alignment);
        b.push_back(0);
        add32(b, fill);
        add32(b, sides);
        return record(0x00E0, b);
    };
    auto label5_xf = [](uint16_t col, uint16_t xf, std::string_view text) {
        Bytes b = cell_head(0, col, xf);
        add16(b, static_cast<uint16_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        return record(0x0204, b);
    };
    // XF 0 plain; 1 bold, centred and wrapped; 2 a solid red fill (colour 10) with a thin top
    // edge (style 1) in blue (colour 12) and a medium bottom edge (style 2) in black (colour 8).
    const uint32_t filled = 10 | 1u << 16 | 2u << 22 | 8u << 25;
    const uint32_t top_edge = 1 | 12u << 9;
    const Bytes globals = cat({font5(400), font5(700), xf5(0, 0, 0, 0), xf5(1, 0x0A, 0, 0),
                               xf5(0, 0, filled, top_edge), boundsheet5({'S'})});
    const Bytes sheet =
        cat({label5_xf(0, 0, "plain"), label5_xf(1, 1, "bold"), label5_xf(2, 2, "boxed")});
    const XlsDocument doc = parse(workbook5(globals, sheet));
    ASSERT_EQ(doc.xf_looks.size(), 3u);
    const auto ir = office_kiln::legacy_to_ir(doc);
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t);
    const auto& cells = t->rows.at(0).cells;
    auto run = [&](size_t c) {
        return cells.at(c).content.at(0).get<office_kiln::IrParagraph>()->content.at(0).text();
    };
    EXPECT_FALSE(run(0)->bold);
    EXPECT_FALSE(cells[0].border);
    EXPECT_FALSE(cells[0].background_color);
    EXPECT_TRUE(run(1)->bold);
    EXPECT_EQ(cells[1].text_align, office_kiln::Alignment::Center);
    EXPECT_TRUE(cells[1].wrap_text);
    EXPECT_EQ(cells[2].background_color, (office_kiln::RgbColor{0xFF, 0, 0}));
    ASSERT_TRUE(cells[2].border);
    ASSERT_TRUE(cells[2].border->top && cells[2].border->bottom);
    EXPECT_FALSE(cells[2].border->left);
    EXPECT_FALSE(cells[2].border->right);
    EXPECT_EQ(cells[2].border->top->color, (office_kiln::RgbColor{0, 0, 0xFF}));
    EXPECT_GT(cells[2].border->bottom->size, cells[2].border->top->size);
}

// Run starts count UTF-16 units: a character past the plane takes two, and a run starting at
// its second unit starts where the next character does. Runs come in order: one starting before
// the last ends them, one starting where the last does replaces it.
TEST(XlsWorkbook, RunStartsCountUtf16UnitsInOrder) {
    // "a😀b": units a 0, the emoji 1 and 2, b 3; bytes a 0, the emoji 1 to 4, b 5.
    const std::u16string text = u"a\U0001F600b";
    using Runs = std::vector<std::pair<uint16_t, uint16_t>>;
    using Run = XlsDocument::FontRun;
    struct Case {
        const char* what;
        Runs runs;
        std::vector<Run> want;
    } cases[] = {
        {"one run a character", {{0, 1}, {1, 2}, {3, 3}}, {{0, 1}, {1, 2}, {5, 3}}},
        {"the emoji's second unit starts at b", {{2, 1}}, {{5, 1}}},
        {"its second unit, then b itself", {{2, 1}, {3, 2}}, {{5, 2}}},
        {"b, its second unit, b again", {{3, 1}, {2, 2}, {3, 3}}, {{5, 3}}},
        {"a run before the last ends them", {{3, 1}, {1, 2}, {3, 3}}, {{5, 1}}},
        {"the same start twice", {{1, 1}, {1, 2}}, {{1, 2}}},
        {"a run past the text", {{0, 1}, {4, 2}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        Bytes b;
        add32(b, 1);
        add32(b, 1);
        add16(b, static_cast<uint16_t>(text.size()));
        b.push_back(0x09); // 16-bit characters with runs
        add16(b, static_cast<uint16_t>(c.runs.size()));
        for (char16_t ch : text) add16(b, ch);
        for (auto [first, font] : c.runs) {
            add16(b, first);
            add16(b, font);
        }
        const XlsDocument doc = parse(workbook(cat({boundsheet("S"), record(0x00FC, b)}), {}));
        const auto found = doc.string_runs.find(0);
        EXPECT_EQ(found == doc.string_runs.end() ? std::vector<Run>{} : found->second, c.want)
            << c.what;
    }
}

// A LABEL or RSTRING record carrying its own formatting runs shows them as a shared string's
// runs show: in BIFF8 a 16-bit count after the string and 4-byte runs (or runs the string itself
// announces), before BIFF8 a count byte after the characters and 2-byte runs.
TEST(XlsWorkbook, RichTextOfTheCellsOwnRecord) {
    // FONT records without a name: 0 plain, 1 bold, 2 italic.
    auto font_record = [](uint16_t flags, uint16_t weight) {
        Bytes b;
        for (uint16_t v : {uint16_t(200), flags, uint16_t(0x7FFF), weight}) add16(b, v);
        b.resize(16, 0);
        return record(0x0031, b);
    };
    using Runs = std::vector<std::pair<uint16_t, uint16_t>>;
    // BIFF8: an 8-bit string, then (for an RSTRING) the run count and runs; `announced` puts the
    // runs inside the string instead, as a rich string has them.
    auto rstring8 = [](uint16_t type, std::string_view text, const Runs& runs, bool announced,
                       size_t cut = 0) {
        Bytes b = cell_head(0, 0, 0);
        add16(b, static_cast<uint16_t>(text.size()));
        b.push_back(announced ? 0x08 : 0);
        if (announced) add16(b, static_cast<uint16_t>(runs.size()));
        b.insert(b.end(), text.begin(), text.end());
        if (!announced && type == 0x00D6) add16(b, static_cast<uint16_t>(runs.size()));
        for (auto [first, font] : runs) {
            add16(b, first);
            add16(b, font);
        }
        b.resize(b.size() - cut);
        return record(type, b);
    };
    // Before BIFF8: the bytes, a count byte and 2-byte runs.
    auto rstring5 = [](const Bytes& text, const Runs& runs) {
        Bytes b = cell_head(0, 0, 0);
        add16(b, static_cast<uint16_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(static_cast<uint8_t>(runs.size()));
        for (auto [first, font] : runs) {
            b.push_back(static_cast<uint8_t>(first));
            b.push_back(static_cast<uint8_t>(font));
        }
        return record(0x00D6, b);
    };
    const Bytes fonts = cat({font_record(0, 400), font_record(0, 700), font_record(2, 400)});
    auto biff8 = [&](const Bytes& cell) {
        return workbook(cat({fonts, xf_with_font(0), boundsheet("S")}), {cell});
    };
    auto biff5 = [&](const Bytes& cell) {
        return workbook5(cat({code_page(1251), fonts, xf_with_font(0), boundsheet5({'S'})}), cell);
    };
    struct Piece {
        std::string text;
        bool bold = false, italic = false;
    };
    struct Case {
        const char* what;
        Bytes stream;
        std::string text;
        std::vector<Piece> runs; // none: the cell has no rich text
    };
    const Bytes privet = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}; // Привет in 1251
    const Case cases[] = {
        {"RSTRING, runs after the string",
         biff8(rstring8(0x00D6, "Total due", {{0, 1}, {5, 0}}, false)),
         "Total due",
         {{"Total", true}, {" due"}}},
        {"RSTRING, three runs, the first later than the text's start",
         biff8(rstring8(0x00D6, "abcdef", {{2, 1}, {4, 2}}, false)),
         "abcdef",
         {{"ab"}, {"cd", true}, {"ef", false, true}}},
        {"LABEL whose string announces its runs",
         biff8(rstring8(0x0204, "Net sum", {{4, 2}}, true)),
         "Net sum",
         {{"Net "}, {"sum", false, true}}},
        {"RSTRING whose run count passes its body keeps the whole runs",
         biff8(rstring8(0x00D6, "abcd", {{1, 1}, {3, 2}}, false, 2)),
         "abcd",
         {{"a"}, {"bcd", true}}},
        {"RSTRING without runs", biff8(rstring8(0x00D6, "plain", {}, false)), "plain", {}},
        {"a LABEL's bytes after its string are not runs",
         biff8(cat(
             {record(0x0204, cat({cell_head(0, 0, 0), ustring("ab"), Bytes{1, 0, 1, 0, 1, 0}}))})),
         "ab",
         {}},
        {"Excel 95 RSTRING, runs counted in characters of the code page's text",
         biff5(rstring5(privet, {{0, 0}, {3, 1}})),
         "\u041F\u0440\u0438\u0432\u0435\u0442",
         {{"\u041F\u0440\u0438"}, {"\u0432\u0435\u0442", true}}},
        {"Excel 95 LABEL has no runs",
         biff5(label5(0, 0, privet)),
         "\u041F\u0440\u0438\u0432\u0435\u0442",
         {}},
    };
    for (const Case& c : cases) {
        const XlsDocument doc = parse(c.stream);
        ASSERT_EQ(doc.sheets.size(), 1u) << c.what;
        EXPECT_EQ(doc.sheets[0].at(0, 0), XlsCellValue::text(c.text)) << c.what;
        const auto ir = office_kiln::legacy_to_ir(doc);
        const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
        ASSERT_TRUE(t) << c.what;
        const auto& cell = t->rows.at(0).cells.at(0);
        if (c.runs.empty()) {
            EXPECT_FALSE(cell.sheet_text) << c.what;
            continue;
        }
        ASSERT_TRUE(cell.sheet_text) << c.what;
        ASSERT_EQ(cell.sheet_text->runs.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(cell.sheet_text->runs[i].text, c.runs[i].text) << c.what << " run " << i;
            EXPECT_EQ(cell.sheet_text->runs[i].bold, c.runs[i].bold) << c.what << " run " << i;
            EXPECT_EQ(cell.sheet_text->runs[i].italic, c.runs[i].italic) << c.what << " run " << i;
        }
    }
}

TEST(XlsWorkbook, CellPlacementAndWrapping) {
    // XF 0 plain; then XFs whose alignment byte places the text (right, centred and wrapped,
    // centred across the selection) or only wraps it.
    auto placed_xf = [](uint8_t alignment) {
        Bytes b(6, 0);
        b.push_back(alignment);
        b.resize(20, 0);
        return record(0x00E0, b);
    };
    const Bytes globals = cat({font(10, "Arial", false), xf(0), placed_xf(0x03), placed_xf(0x0A),
                               placed_xf(0x06), placed_xf(0x08), boundsheet("S")});
    const Bytes sheet =
        cat({label(0, 0, "plain", 0), label(0, 1, "right", 1), label(0, 2, "centred", 2),
             label(0, 3, "across", 3), label(0, 4, "wrapped", 4), number(1, 0, 7, 0),
             number(1, 1, 8, 1), number(1, 2, 9, 2)});
    const XlsDocument doc = parse(workbook(globals, {sheet}));
    ASSERT_EQ(doc.xf_looks.size(), 5u);
    EXPECT_EQ(doc.xf_looks[1].horizontal, 3);
    EXPECT_FALSE(doc.xf_looks[1].wrap);
    EXPECT_EQ(doc.xf_looks[2].horizontal, 2);
    EXPECT_TRUE(doc.xf_looks[2].wrap);

    const auto ir = office_kiln::legacy_to_ir(doc);
    const auto* t = ir.sections.at(0).elements.at(0).get<office_kiln::IrTable>();
    ASSERT_TRUE(t && t->rows.size() == 2);
    using office_kiln::Alignment;
    struct Want {
        size_t row, column;
        std::optional<Alignment> cell, text;
        bool wrap;
        bool number = false;
    } want[] = {
        {0, 0, std::nullopt, std::nullopt, false},
        {0, 1, Alignment::Right, Alignment::Right, false},
        {0, 2, Alignment::Center, Alignment::Center, true},
        {0, 3, Alignment::Center, Alignment::Center, false},
        {0, 4, std::nullopt, std::nullopt, true},
        // A number is set right by default, its text left unplaced; one placed by its format
        // keeps that placement on both, and stays a number.
        {1, 0, Alignment::Right, std::nullopt, false, true},
        {1, 1, Alignment::Right, Alignment::Right, false, true},
        {1, 2, Alignment::Center, Alignment::Center, true, true},
    };
    for (const Want& w : want) {
        const office_kiln::IrTableCell& cell = t->rows[w.row].cells.at(w.column);
        const auto* p = cell.content.at(0).get<office_kiln::IrParagraph>();
        ASSERT_TRUE(p) << w.row << "," << w.column;
        EXPECT_EQ(cell.text_align, w.cell) << w.row << "," << w.column;
        EXPECT_EQ(p->alignment, w.text) << w.row << "," << w.column;
        EXPECT_EQ(cell.wrap_text, w.wrap) << w.row << "," << w.column;
        EXPECT_EQ(cell.sheet_number, w.number) << w.row << "," << w.column;
    }
}
