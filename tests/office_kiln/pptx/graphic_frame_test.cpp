/*
 * Checks how a p:graphicFrame is parsed from slide XML, and above all when its content becomes a
 * table. Small helpers build the markup, wrap it in a p:spTree and run parse_shape_tree, so the
 * frame parser is reached through the shape tree rather than called directly. The tests then read
 * the resulting frame, rows, cells and text bodies, or the prefix of the error message. Values
 * fixed in the helper markup, such as the id, name and position, are repeated in the expectations,
 * so both must change together.
 */
#include "pptx/graphic_frame.hpp"

#include <gtest/gtest.h>

#include "office_kiln/pptx/deck_builder.hpp"
#include "pptx/shape_tree.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;

namespace {

constexpr std::string_view kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// Both arguments are pasted in unescaped, which lets a test pass nested markup or deliberately
// broken XML as data. Braces inside data, as in a style id, are safe because fmt reads
// placeholders only in the format string.
std::string frame_xml(std::string_view uri, std::string_view data) {
    return fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="Frame &amp; 1"/>)"
        R"(<p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/>)"
        R"(</p:nvGraphicFramePr><p:xfrm><a:off x="100" y="200"/><a:ext cx="300" cy="400"/></p:xfrm>)"
        R"(<a:graphic><a:graphicData uri="{}">{}</a:graphicData></a:graphic></p:graphicFrame>)",
        uri, data);
}

// attrs is glued straight onto the tag name, so a non-empty value must begin with a space: "
// gridSpan=\"2\"" gives <a:tc gridSpan="2">.
std::string cell(std::string_view attrs, std::string_view text) {
    return fmt::format(R"(<a:tc{}><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>{}</a:t>)"
                       R"(</a:r></a:p></a:txBody><a:tcPr marL="0"><a:lnL w="1"/></a:tcPr></a:tc>)",
                       attrs, text);
}

// Returns a parse failure as an error instead of failing the test here, so each caller decides
// what to assert. The size check does not stop the function; with no shape at(0) throws, and with
// another kind of shape std::get throws. The frame is returned by value because the tree is local.
CoreResult<SlideShape::GraphicFrame> frame_of(std::string_view uri, std::string_view data,
                                              const core::Relationships& rels = {}) {
    const std::string xml =
        fmt::format("<p:spTree {}>{}</p:spTree>", kiln_test::pptx::kNs, frame_xml(uri, data));
    auto reader = kiln_test::pptx::reader_after_first_start(xml);
    auto tree = parse_shape_tree(reader, rels, {});
    if (!tree) return core_fail(std::move(tree.error()));
    EXPECT_EQ(tree->size(), 1u);
    return std::get<SlideShape::GraphicFrame>(tree->at(0).value);
}

// The marker keeps a cell without a text body distinct from one whose body is merely empty.
std::string cell_text(const SlideTableCell& c) {
    return c.text_body ? text_body_plain_text(*c.text_body) : "<none>";
}

} // namespace

TEST(PptxGraphicFrame, NonTableContentKeepsOnlyTheFrame) {
    const std::string table = "<a:tbl><a:tr><a:tc/></a:tr></a:tbl>";
    // The uri has to match exactly. The last four entries carry a well-formed table, yet a
    // different letter case, a trailing slash, another namespace or an empty uri each leave the
    // frame without one.
    const std::pair<std::string_view, std::string> cases[] = {
        {kChartUri, R"(<c:chart xmlns:c="c" r:id="rId2"/>)"},
        {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "<dgm:relIds/>"},
        {"http://schemas.openxmlformats.org/drawingml/2006/TABLE", table},
        {"http://schemas.openxmlformats.org/drawingml/2006/table/", table},
        {"http://purl.oclc.org/ooxml/drawingml/table", table},
        {"", table},
    };
    for (const auto& [uri, data] : cases) {
        // The streamed message is evaluated only when the assertion fails, so calling error()
        // there never touches a successful result.
        auto f = frame_of(uri, data);
        ASSERT_TRUE(f) << uri << ": " << f.error().message();
        EXPECT_EQ(f->id, 4u);
        EXPECT_EQ(f->name, "Frame & 1");
        EXPECT_EQ(f->xfrm, (ShapeTransform{100, 200, 300, 400}));
        EXPECT_FALSE(f->table) << uri;
    }
    // A table-uri graphic data without a table element, or with an empty one.
    for (std::string_view data : {"", "<a:tbl/>", "<a:ext/>"}) {
        auto f = frame_of(kTableGraphicDataUri, data);
        ASSERT_TRUE(f) << data;
        EXPECT_FALSE(f->table) << data;
    }
}

TEST(PptxGraphicFrame, TableRowsCellsSpansAndMerges) {
    // Mixes valid and odd attribute values. A gridSpan of "0" is kept as 0 and "+4" reads as 4,
    // while "two", "-1" and an empty string fall back to 1. For the merge flags "1" and "true"
    // count as set, but "TRUE" and "on" do not. The second a:tbl, inside a:extLst, must add no
    // rows.
    const std::string data = R"(<a:tbl><a:tblPr firstRow="1"><a:tableStyleId>{X}</a:tableStyleId>)"
                             R"(</a:tblPr><a:tblGrid><a:gridCol w="100"/><a:gridCol w="200"/>)"
                             R"(<a:gridCol w="300"/></a:tblGrid><a:tr h="370">)" +
                             cell(R"( gridSpan="2")", "a") + cell(R"( hMerge="1")", "b") +
                             cell(R"( rowSpan="3")", "c") + R"(</a:tr><a:tr h="370">)" +
                             cell(R"( vMerge="true")", "d") + cell(R"( gridSpan="0")", "e") +
                             cell(R"( gridSpan="two" rowSpan="-1")", "f") + R"(</a:tr><a:tr>)" +
                             cell(R"( gridSpan="" hMerge="TRUE" vMerge="on")", "g") +
                             cell(R"( hMerge="0" rowSpan="+4")", "h") +
                             R"(<a:tc/><a:tc><a:tcPr/></a:tc></a:tr><a:tr/></a:tbl>)"
                             R"(<a:extLst><a:ext uri="x"><a:tbl><a:tr><a:tc/></a:tr></a:tbl>)"
                             R"(</a:ext></a:extLst>)";
    auto f = frame_of(kTableGraphicDataUri, data);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->table);
    const auto& rows = f->table->rows;
    ASSERT_EQ(rows.size(), 3u); // the empty a:tr adds no row
    // Cells covered by a merge stay in the row: "a" spans two columns and "b", marked hMerge,
    // still takes index 1, which puts "c" at index 2.
    ASSERT_EQ(rows[0].size(), 3u);
    ASSERT_EQ(rows[1].size(), 3u);
    ASSERT_EQ(rows[2].size(), 3u); // the empty a:tc adds no cell
    struct Want {
        std::string text;
        uint32_t grid_span, row_span;
        bool h_merge, v_merge;
    };
    // Columns are text, grid span, row span, horizontal merge and vertical merge. The last entry
    // is the cell holding only a:tcPr: it counts as a cell, though it has no text body.
    const Want want[3][3] = {
        {{"a", 2, 1, false, false}, {"b", 1, 1, true, false}, {"c", 1, 3, false, false}},
        {{"d", 1, 1, false, true}, {"e", 0, 1, false, false}, {"f", 1, 1, false, false}},
        {{"g", 1, 1, false, false}, {"h", 1, 4, false, false}, {"<none>", 1, 1, false, false}},
    };
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            const SlideTableCell& got = rows[r][c];
            const Want& w = want[r][c];
            EXPECT_EQ(cell_text(got), w.text) << r << "," << c;
            EXPECT_EQ(got.grid_span, w.grid_span) << r << "," << c;
            EXPECT_EQ(got.row_span, w.row_span) << r << "," << c;
            EXPECT_EQ(got.h_merge, w.h_merge) << r << "," << c;
            EXPECT_EQ(got.v_merge, w.v_merge) << r << "," << c;
        }
    }
}

TEST(PptxGraphicFrame, CellTextKeepsHyperlinksAndFramesWorkInGroups) {
    const auto rels = kiln_test::pptx::parse_rels(
        {{"rId3", std::string(kiln_test::pptx::kRelHyperlink), "https://example.org/", true}});
    const std::string data = R"(<a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:rPr>)"
                             R"(<a:hlinkClick r:id="rId3"/></a:rPr><a:t>site</a:t></a:r></a:p>)"
                             R"(</a:txBody></a:tc></a:tr></a:tbl>)";
    const std::string xml =
        fmt::format("<p:spTree {}><p:grpSp>{}</p:grpSp></p:spTree>", kiln_test::pptx::kNs,
                    frame_xml(kTableGraphicDataUri, data));
    auto reader = kiln_test::pptx::reader_after_first_start(xml);
    auto tree = parse_shape_tree(reader, rels, {});
    ASSERT_TRUE(tree) << tree.error().message();
    // These references point into tree, so it must stay alive until the last check. A wrong shape
    // kind or an empty list throws here and fails the test.
    const auto& group = std::get<SlideShape::Group>(tree->at(0).value);
    const auto& frame = std::get<SlideShape::GraphicFrame>(group.children.at(0).value);
    ASSERT_TRUE(frame.table);
    const auto& run =
        std::get<PptxRun::Text>(frame.table->rows.at(0).at(0).text_body->at(0).runs.at(0).value);
    EXPECT_EQ(run.text, "site");
    ASSERT_TRUE(run.hyperlink);
    EXPECT_EQ(run.hyperlink->kind, PptxHyperlink::Kind::External);
    EXPECT_EQ(run.hyperlink->target, "https://example.org/");
}

TEST(PptxGraphicFrame, Errors) {
    // Each entry pairs a whole frame with the start of the expected message. The \xFF case needs
    // an ordinary literal, since a raw string would keep the backslash as text. The chart case
    // shows that content which is not kept must still be well formed.
    const std::pair<std::string, std::string_view> errors[] = {
        {frame_xml(kTableGraphicDataUri, R"(<a:tbl><a:tr><a:tc gridSpan=2></a:tc></a:tr></a:tbl>)"),
         "XML attribute error: "},
        {frame_xml(kTableGraphicDataUri,
                   "<a:tbl><a:tr><a:tc vMerge=\"\xFF\"></a:tc></a:tr></a:tbl>"),
         "UTF-8 error: "},
        {frame_xml(kChartUri, "<c:chart><!-- not closed </c:chart>"), "XML error: "},
        {R"(<p:graphicFrame><a:graphic><a:graphicData uri=x></a:graphicData></a:graphic></p:graphicFrame>)",
         "XML attribute error: "},
    };
    for (const auto& [frame, prefix] : errors) {
        // Builds the tree by hand instead of using frame_of, because the last case supplies its
        // own p:graphicFrame with a broken uri attribute.
        const std::string xml =
            fmt::format("<p:spTree {}>{}</p:spTree>", kiln_test::pptx::kNs, frame);
        auto reader = kiln_test::pptx::reader_after_first_start(xml);
        auto tree = parse_shape_tree(reader, {}, {});
        ASSERT_FALSE(tree) << frame;
        EXPECT_TRUE(tree.error().message().starts_with(prefix)) << tree.error().message();
    }
}

// A cell's own fill is the direct child of its properties (a border's fill is not); the table
// names its style and which of its rows are special.
TEST(PptxGraphicFrame, CellFillsAndTheTablesStyle) {
    // Decoy fills surround the real ones: green in the table properties, and red in a border
    // placed before the first cell's own fill. Taking the first a:solidFill found would therefore
    // give the wrong colour.
    const std::string table =
        R"(<a:tbl><a:tblPr firstRow="1" bandRow="true"><a:solidFill><a:srgbClr val="00FF00"/>)"
        R"(</a:solidFill><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId>)"
        R"(</a:tblPr><a:tblGrid><a:gridCol w="10"/></a:tblGrid><a:tr h="1">)"
        R"(<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>own</a:t></a:r></a:p></a:txBody><a:tcPr>)"
        R"(<a:lnL><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:lnL>)"
        R"(<a:solidFill><a:srgbClr val="102030"/></a:solidFill></a:tcPr></a:tc>)"
        R"(<a:tc><a:tcPr><a:solidFill><a:schemeClr val="accent2"/></a:solidFill></a:tcPr></a:tc>)"
        R"(<a:tc><a:tcPr><a:lnB><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:lnB>)"
        R"(</a:tcPr></a:tc><a:tc><a:tcPr/></a:tc></a:tr></a:tbl>)";
    auto f = frame_of(kTableGraphicDataUri, table);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->table);
    const SlideTable& t = *f->table;
    EXPECT_EQ(t.style_id, "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}");
    EXPECT_TRUE(t.first_row);
    EXPECT_TRUE(t.band_rows);
    ASSERT_EQ(t.rows.size(), 1u);
    ASSERT_EQ(t.rows[0].size(), 4u);
    EXPECT_EQ(cell_text(t.rows[0][0]), "own");
    // The hex string "102030" splits into the bytes 0x10, 0x20 and 0x30.
    EXPECT_EQ(t.rows[0][0].fill, (core::Rgb{0x10, 0x20, 0x30}));
    // A theme colour is kept by name in fill_scheme, apart from the RGB value in fill.
    EXPECT_EQ(t.rows[0][1].fill_scheme, (core::SchemeColor{"accent2", {}}));
    // Cell 2 has only a border fill and cell 3 has empty properties, so neither may pick up the
    // red border or the table's green.
    for (size_t c : {2u, 3u}) {
        EXPECT_FALSE(t.rows[0][c].fill) << c;
        EXPECT_FALSE(t.rows[0][c].fill_scheme) << c;
    }
}
