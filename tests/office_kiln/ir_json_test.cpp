/*
 * Fixes the JSON written for a document tree, largely by comparing exact strings, so member order
 * and the choice between a null and a missing member are part of what is checked. `element_json`
 * wraps one element in a document, writes it and cuts the element's text out again, which keeps
 * the expectations short. Where structure matters more than spelling, as with shared image bytes
 * and very deep trees, the output is parsed again and walked. One test also covers the optional
 * texts of a run as values, before they are written.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ir_json.hpp"

using namespace office_kiln;

namespace {

// Unset texts are written as null and no keywords as an empty array, so a reader finds the same
// members whatever is set.
const std::string kEmptyMetadata =
    R"({"format":"docx","title":null,"author":null,"subject":null,"keywords":[],"created":null,)"
    R"("modified":null,"description":null})";

// The JSON of one section holding `e`, cut down to the element's own object.
std::string element_json(Element e) {
    DocumentIR d;
    IrSection s;
    s.elements.push_back(std::move(e));
    d.sections.push_back(std::move(s));
    const std::string json = ir_to_json(d);
    const std::string head = R"("elements":[)";
    const size_t start = json.find(head) + head.size();
    // The search runs backwards to find the section's own closing bracket, after whatever the
    // element wrote. Together with `start`, which lies just past the opening bracket, this drops
    // the array's brackets and leaves the bare object.
    const size_t end = json.rfind(R"(],"page_setup")");
    return json.substr(start, end - start);
}

TextRun run(std::string text) {
    return TextRun::plain(std::move(text));
}

} // namespace

TEST(IrJson, EmptyDocumentAndSection) {
    DocumentIR d;
    EXPECT_EQ(ir_to_json(d), R"({"metadata":)" + kEmptyMetadata + R"(,"sections":[]})");

    IrSection s;
    d.sections.push_back(s);
    // `push_back` copied the section, so these changes reach only the second one. The first shows
    // the defaults: a continuous break and no `background_rgb` member at all, since that member is
    // left out when unset instead of being written as null.
    s.background_rgb = RgbColor{255, 255, 255};
    s.break_type = SectionBreakType::NextPage;
    d.sections.push_back(s);
    d.metadata.keywords = {"a", "b"};
    d.metadata.format = DocumentFormat::Ppt;
    EXPECT_EQ(
        ir_to_json(d),
        R"({"metadata":{"format":"ppt","title":null,"author":null,"subject":null,)"
        R"("keywords":["a","b"],"created":null,"modified":null,"description":null},"sections":[)"
        R"({"title":null,"elements":[],"page_setup":null,"columns":null,"break_type":"continuous",)"
        R"("header":null,"footer":null,"first_page_header":null,"first_page_footer":null,)"
        R"("even_page_header":null,"even_page_footer":null},)"
        R"({"title":null,"elements":[],"page_setup":null,"columns":null,"break_type":"next_page",)"
        R"("header":null,"footer":null,"first_page_header":null,"first_page_footer":null,)"
        R"("even_page_header":null,"even_page_footer":null,"background_rgb":[255,255,255]}]})");
}

TEST(IrJson, SectionPageSetupColumnsAndHeader) {
    DocumentIR d;
    IrSection s;
    // The defaults come out as 12240 by 15840 twips, which is 8.5 by 11 inches, with side margins
    // of 1800 twips, or 1.25 inches.
    s.page_setup = PageSetup{};
    s.columns = SectionColumns{2, 720, true, {4000, 5000}};
    // An empty header is assigned first, because `->` on an optional needs a value to be there.
    s.header = HeaderFooter{};
    s.header->content.push_back(make_element(ThematicBreak{}));
    d.sections.push_back(s);
    const std::string json = ir_to_json(d);
    EXPECT_NE(json.find(R"("page_setup":{"width_twips":12240,"height_twips":15840,)"
                        R"("margin_top_twips":1440,"margin_bottom_twips":1440,)"
                        R"("margin_left_twips":1800,"margin_right_twips":1800,"landscape":false,)"
                        R"("header_distance_twips":720,"footer_distance_twips":720})"),
              std::string::npos);
    EXPECT_NE(json.find(R"("columns":{"count":2,"space_twips":720,"separator":true,)"
                        R"("column_widths_twips":[4000,5000]})"),
              std::string::npos);
    EXPECT_NE(json.find(R"("header":{"content":[{"type":"thematic_break"}]},"footer":null)"),
              std::string::npos);
}

TEST(IrJson, HeadingOmitsAbsentMembersParagraphWritesNull) {
    IrHeading h;
    h.level = 2;
    h.content.push_back(inline_text(run("T")));
    EXPECT_EQ(element_json(make_element(h)),
              R"({"type":"heading","level":2,"content":[{"type":"text","text":"T","bold":false,)"
              R"("italic":false,"strikethrough":false,"hyperlink":null,"font_size_half_pt":null,)"
              R"("color":null,"underline":null,"font_name":null,"highlight":null,)"
              R"("vertical_align":null,"all_caps":false,"small_caps":false,)"
              R"("char_spacing_half_pt":null}]})");
    // The run is cleared so the two members stand out. They were missing from the first string and
    // now appear in the writer's own order, frame position before alignment, whatever order they
    // were set in.
    h.content.clear();
    h.alignment = Alignment::Center;
    h.frame_position = FramePosition{1, -2, 3, 4};
    EXPECT_EQ(element_json(make_element(h)),
              R"({"type":"heading","level":2,"content":[],"frame_position":{"x_twips":1,)"
              R"("y_twips":-2,"width_twips":3,"height_twips":4},"alignment":"center"})");

    IrParagraph p;
    p.first_line_indent_twips = -360;
    // The rule becomes the key and the amount its value, so this spacing is written as
    // `{"at_least":300}`.
    p.line_spacing = LineSpacing{LineSpacing::Rule::AtLeast, 300};
    p.border = ParagraphBorders{};
    // A side whose style is None is still a side: it is written as an object with the style
    // "none", while a side that was never set is null.
    p.border->bottom = BorderSide{BorderLineStyle::None, RgbColor{1, 2, 3}, 4, std::nullopt};
    EXPECT_EQ(element_json(make_element(p)),
              R"({"type":"paragraph","content":[],"alignment":null,"indent_left_twips":null,)"
              R"("indent_right_twips":null,"first_line_indent_twips":-360,)"
              R"("space_before_twips":null,"space_after_twips":null,)"
              R"("line_spacing":{"at_least":300},"background_color":null,"border":{"top":null,)"
              R"("bottom":{"style":"none","color":[1,2,3],"size":4,"space":null},"left":null,)"
              R"("right":null,"between":null},"keep_with_next":false,"keep_together":false,)"
              R"("page_break_before":false,"outline_level":null})");
}

// A run's optional texts are held behind one pointer each: they still copy deeply, assign from
// a text, an optional or nullopt, compare with texts and optionals, and write a string or null.
TEST(IrJson, ARunsOptionalTextsActAsOptionalStrings) {
    TextRun a = run("x");
    a.hyperlink = "http://a";
    a.font_name = std::optional<std::string>("Arial");
    a.bidi_language = std::string_view("ar-SA");
    TextRun b = a;
    b.hyperlink->append("/b");
    b.font_name = std::optional<std::string>();
    EXPECT_EQ(*a.hyperlink, "http://a");
    EXPECT_EQ(a.hyperlink, std::optional<std::string>("http://a"));
    EXPECT_EQ(b.hyperlink, "http://a/b");
    EXPECT_TRUE(a.font_name == "Arial");
    EXPECT_FALSE(b.font_name.has_value());
    EXPECT_EQ(b.font_name, std::nullopt);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.font_name.value_or("none"), "none");
    const std::optional<std::string> copied = a.bidi_language;
    EXPECT_EQ(copied, "ar-SA");
    // Assignment has to replace a changed link and also bring back the font name that `b` had
    // dropped. The JSON below confirms both, as it is written from `b` after it moved into the
    // paragraph.
    b = a;
    EXPECT_EQ(a, b);
    b.bidi_language.reset();
    // The arguments go to the string's constructor, so 2 and 'z' make "zz". The field was empty
    // before, so this also covers creating the text in place.
    b.east_asia_language.emplace(2, 'z');
    EXPECT_EQ(*b.east_asia_language, "zz");

    IrParagraph p;
    p.content.push_back(inline_text(std::move(b)));
    const std::string json = element_json(make_element(p));
    EXPECT_NE(json.find(R"("hyperlink":"http://a","font_size_half_pt":null)"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("font_name":"Arial")"), std::string::npos) << json;
}

TEST(IrJson, StringEscapes) {
    IrCodeBlock c;
    // The space after `\x01` ends the hex escape; without it the following e would be read as
    // another hex digit. The length 18 counts the bytes up to the last one of the two-byte é.
    c.content = std::string("a\tb\"c\\d\x01 e\n\r\b\f/\x7F\xC3\xA9", 18);
    c.content.push_back('\0');
    EXPECT_EQ(element_json(make_element(c)),
              "{\"type\":\"code_block\",\"language\":null,\"content\":"
              "\"a\\tb\\\"c\\\\d\\u0001 e\\n\\r\\b\\f/\x7F\xC3\xA9\\u0000\"}");
}

TEST(IrJson, ImageBytesAndPositioning) {
    IrImage im;
    im.data = std::vector<uint8_t>{137, 80, 78};
    im.format = ImageFormat::Png;
    EXPECT_EQ(element_json(make_element(im)),
              R"({"type":"image","alt_text":null,"data":[137,80,78],"format":"png",)"
              R"("display_width_emu":null,"display_height_emu":null,"pixel_width":null,)"
              R"("pixel_height":null,"decorative":false,"positioning":"inline"})");
    im.data.reset();
    im.format.reset();
    // Positioning changes its JSON type: an inline image has the plain string "inline", a floating
    // one an object with the single key "floating". A negative offset keeps its sign.
    im.positioning = FloatingPosition{
        -5,  6, 7, 8, AnchorRelativeTo::Margin, AnchorRelativeTo::Paragraph, TextWrap::TopAndBottom,
        true};
    EXPECT_EQ(element_json(make_element(im)),
              R"({"type":"image","alt_text":null,"data":null,"format":null,)"
              R"("display_width_emu":null,"display_height_emu":null,"pixel_width":null,)"
              R"("pixel_height":null,"decorative":false,"positioning":{"floating":{"x_emu":-5,)"
              R"("y_emu":6,"width_emu":7,"height_emu":8,"h_anchor":"margin",)"
              R"("v_anchor":"paragraph","text_wrap":"top_and_bottom","allow_overlap":true}}})");
}

TEST(IrJson, ImagesSharingTheirBytesWriteThemOnce) {
    // The same bytes drawn three times (once inside a text box), an image without bytes, and
    // equal bytes of another picture: the shared bytes are written by the first image and
    // referred to by the others, counting image elements from 0.
    const SharedBytes shared(std::vector<uint8_t>{1, 2, 3});
    // Taking SharedBytes by value lets one helper serve the three cases: another holder of the
    // shared bytes, no bytes from `{}`, and a fresh set made from a vector.
    auto image = [](SharedBytes data) {
        IrImage im;
        im.data = std::move(data);
        return make_element(std::move(im));
    };
    IrTextBox box;
    box.content.push_back(image(shared));
    IrSection s;
    // Counted in reading order, the images are 0 (shared), 1 (no bytes), 2 (inside the box), 3
    // (shared) and 4 (equal bytes of its own). The box and the list of elements are copied on the
    // way, so the sharing has to survive copies for `same_as` to appear.
    s.elements = {image(shared), image({}), make_element(box), image(shared),
                  image(std::vector<uint8_t>{1, 2, 3})};
    DocumentIR d;
    d.sections.push_back(std::move(s));
    const auto json = nlohmann::json::parse(ir_to_json(d));
    const auto& e = json["sections"][0]["elements"];
    EXPECT_EQ(e[0]["data"], nlohmann::json::array({1, 2, 3}));
    EXPECT_TRUE(e[1]["data"].is_null());
    EXPECT_EQ(e[2]["content"][0]["data"], nlohmann::json::parse(R"({"same_as":0})"));
    EXPECT_EQ(e[3]["data"], nlohmann::json::parse(R"({"same_as":0})"));
    // Sharing goes by identity, not by content: equal bytes held separately are written out in
    // full.
    EXPECT_EQ(e[4]["data"], nlohmann::json::array({1, 2, 3}));
}

TEST(IrJson, NestedListHasNoType) {
    IrList inner;
    inner.items.push_back(IrListItem{});
    IrList outer;
    outer.ordered = true;
    outer.start_number = 3;
    outer.style = ListStyle::LowerRoman;
    IrListItem item;
    // The nested list is written directly as the value of "nested", without a "type" member. Its
    // level stays 0 as stored; nesting does not raise it.
    item.nested = Box<IrList>(inner);
    outer.items.push_back(item);
    EXPECT_EQ(element_json(make_element(outer)),
              R"({"type":"list","ordered":true,"items":[{"content":[],"nested":{"ordered":false,)"
              R"("items":[{"content":[],"nested":null}],"start_number":null,"style":null,)"
              R"("level":0}}],"start_number":3,"style":"lower_roman","level":0})");
}

TEST(IrJson, TableShapeNotesAndBreaks) {
    IrTable t;
    IrTableRow row;
    row.is_header = true;
    IrTableCell cell;
    cell.col_span = 2;
    // Sides without a padding stay in the object as null, so only the padding as a whole can be
    // null.
    cell.padding = CellPadding{1, std::nullopt, 3, std::nullopt};
    cell.text_direction = TextDirection::TbRl;
    row.cells.push_back(cell);
    t.rows.push_back(row);
    EXPECT_EQ(element_json(make_element(t)),
              R"({"type":"table","rows":[{"cells":[{"content":[],"col_span":2,"row_span":1,)"
              R"("background_color":null,"border":null,"vertical_align":null,"text_align":null,)"
              R"("width_twips":null,"padding":{"top_twips":1,"bottom_twips":null,"left_twips":3,)"
              R"("right_twips":null},"text_direction":"tb_rl"}],"is_header":true,)"
              R"("height_twips":null,"allow_break":true,"repeat_as_header":false}],)"
              R"("column_widths_twips":[],"border":null,"alignment":null,)"
              R"("cell_padding_twips":null,"caption":null,"width_twips":null,)"
              R"("indent_left_twips":null})");

    IrShape s;
    s.kind = ShapeKind::Line;
    EXPECT_EQ(element_json(make_element(s)),
              R"({"type":"shape","kind":"line","x_emu":0,"y_emu":0,"width_emu":0,)"
              R"("height_emu":0,"h_anchor":"page","v_anchor":"page"})");
    // Fill and stroke are missing from the string above and appear only once set, unlike the nulls
    // a table writes for its unset members.
    s.fill_rgb = RgbColor{0, 0, 255};
    s.stroke_w_emu = -1;
    EXPECT_NE(element_json(make_element(s))
                  .find(R"("v_anchor":"page","fill_rgb":[0,0,255],)"
                        R"("stroke_w_emu":-1})"),
              std::string::npos);
    // Every kind a reader gives has its name (slides give ellipses and polygons).
    for (const auto& [kind, name] :
         {std::pair{ShapeKind::Rect, "rect"}, std::pair{ShapeKind::Ellipse, "ellipse"},
          std::pair{ShapeKind::Polygon, "polygon"}}) {
        // The shape keeps the fill and stroke set above, so only the "kind" member is looked for
        // here.
        s.kind = kind;
        EXPECT_NE(element_json(make_element(s)).find(std::string(R"("kind":")") + name + "\""),
                  std::string::npos)
            << name;
    }

    Footnote n;
    // The note itself writes its number as "id", while a reference to a note writes "note_id", as
    // the endnote reference below shows.
    n.id = 4;
    n.marker = "*";
    EXPECT_EQ(element_json(make_element(n)),
              R"({"type":"footnote","id":4,"content":[],"marker":"*"})");
    EXPECT_EQ(element_json(make_element(PageBreak{})), R"({"type":"page_break"})");
    EXPECT_EQ(element_json(make_element(ColumnBreak{})), R"({"type":"column_break"})");

    IrParagraph p;
    p.content.push_back(InlineContent{LineBreak{}});
    p.content.push_back(InlineContent{EndnoteRef{{7, std::nullopt}}});
    EXPECT_NE(element_json(make_element(p))
                  .find(R"("content":[{"type":"line_break"},)"
                        R"({"type":"endnote_ref","note_id":7,"marker":null}])"),
              std::string::npos);
}

TEST(IrJson, DeepTreeStaysValidAndBounded) {
    // Far deeper than the bound: the writer must neither recurse without limit nor produce
    // broken JSON.
    Element e = make_element(IrParagraph{});
    // Each round puts the tree so far into a new text box, moving instead of copying, so 3,000
    // boxes end up around one paragraph.
    for (int i = 0; i < 3000; ++i) {
        IrTextBox box;
        box.content.push_back(std::move(e));
        e = make_element(std::move(box));
    }
    DocumentIR d;
    d.sections.emplace_back();
    d.sections[0].elements.push_back(std::move(e));
    const std::string json = ir_to_json(d);
    // Parsing throws on malformed JSON, so a writer that stopped at the bound without closing its
    // brackets would fail here.
    const auto parsed = nlohmann::json::parse(json);
    int depth = 0;
    // Steps from one "content" array into its first element until an array is empty, counting the
    // elements passed. The elements written at the bound must therefore still have a "content"
    // member, empty though the tree goes on below; the pointer stays valid because `parsed` is not
    // changed.
    for (const auto* cur = &parsed["sections"][0]["elements"]; !cur->empty();
         cur = &(*cur)[0]["content"])
        ++depth;
    EXPECT_EQ(depth, static_cast<int>(kMaxIrDepth));
}
