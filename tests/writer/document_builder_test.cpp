#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/truetype_parser.hpp"
#include "support/image_files.hpp"
#include "support/sfnt.hpp"
#include "writer/document_builder.hpp"
#include "writer/pdf_writer.hpp"

using namespace pdf_kiln::writer;
namespace po = pdf_kiln::writer::page_op;

namespace {

PageBuilder letter() {
    return start_layout_page(DocumentBuilder{}, PageSize{});
}

std::vector<TextContent> texts(const BuilderPage& page) {
    std::vector<TextContent> out;
    for (const ContentElement& e : page.elements)
        if (const auto* t = std::get_if<TextContent>(&e.value)) out.push_back(*t);
    return out;
}

const PathContent& path_at(const BuilderPage& page, size_t i) {
    return std::get<PathContent>(page.elements.at(i).value);
}

} // namespace

TEST(PageBuilderPrimitives, TextHeadingFootnoteAndLinks) {
    PageBuilder pb = letter();
    pb.link_url("https://nothing.example"); // no text line yet
    EXPECT_TRUE(pb.pending_annotations.empty());
    pb.font_name = "Unknown-Face";
    pb.text("Hi");
    const TextContent first = texts(pb.page()).at(0);
    EXPECT_EQ(first.font_name, "Unknown-Face");
    EXPECT_FLOAT_EQ(first.width, 12 * (722 + 222) / 1000.0f);
    EXPECT_FLOAT_EQ(pb.y, 720 - 14.4f);
    pb.heading(1, "Title");
    EXPECT_EQ(texts(pb.page()).back().font_name, "Helvetica-Bold");
    EXPECT_EQ(texts(pb.page()).back().font_size, 24);
    // The heading's face is its own: what follows is set in the font in force before it.
    EXPECT_EQ(pb.font_name, "Unknown-Face");
    EXPECT_EQ(pb.font_size, 12);
    pb.text("body again");
    EXPECT_EQ(texts(pb.page()).back().font_name, "Unknown-Face");
    pb.link_url("https://example.org");
    ASSERT_EQ(pb.pending_annotations.size(), 1u);
    const auto& link = std::get<LinkAnnotation>(pb.pending_annotations[0]);
    EXPECT_FLOAT_EQ(link.rect.y, texts(pb.page()).back().y);

    const float x_before = pb.x, y_before = pb.y;
    pb.footnote("1", "A note");
    EXPECT_EQ(pb.page().footnotes.size(), 1u);
    EXPECT_FLOAT_EQ(texts(pb.page()).back().font_size, 12 * 0.65f);
    EXPECT_GT(pb.x, x_before);
    EXPECT_EQ(pb.y, y_before);

    pb.watermark("DRAFT");
    const auto& wm = std::get<TextWatermark>(pb.pending_annotations.back());
    EXPECT_EQ(wm.font_size, 72);
    EXPECT_EQ(wm.rotation, 45);
    EXPECT_FLOAT_EQ(wm.rect.x, 61.2f);
    EXPECT_FLOAT_EQ(wm.rect.height, 316.8f);
    DocumentBuilder doc = std::move(pb).done();
    EXPECT_EQ(doc.pages.at(0).annotations.size(), 2u);
}

// Each block starts below the one before it, headings in their level's size and the body in
// its own font; a link made after a paragraph covers that paragraph's lines.
TEST(PageBuilderPrimitives, HeadingsAndParagraphsStackWithoutOverlapAndLinksCoverTheirText) {
    PageBuilder pb = letter();
    pb.font_name = "Times-Roman";
    pb.font_size = 11;
    for (uint8_t level = 1; level <= 4; ++level) {
        pb.heading(level, "Heading of the section");
        pb.paragraph("Body text that wraps across more than one line of the page because it is "
                     "long enough to need a second line at eleven points.");
    }
    pb.link_url("https://example.org/body");
    const auto lines = texts(pb.page());
    float last_bottom = 1e9f;
    float previous_heading = 1e9f;
    for (const TextContent& t : lines) {
        // Ascent above the baseline, descent below it.
        EXPECT_LE(t.y + 0.8f * t.font_size, last_bottom + 0.01f) << t.text;
        last_bottom = t.y - 0.22f * t.font_size;
        if (t.text.starts_with("Heading")) {
            EXPECT_LT(t.font_size, previous_heading);
            EXPECT_GT(t.font_size, 11);
            previous_heading = t.font_size;
        } else {
            EXPECT_EQ(t.font_name, "Times-Roman") << t.text;
            EXPECT_EQ(t.font_size, 11) << t.text;
        }
    }
    ASSERT_EQ(pb.pending_annotations.size(), 1u);
    const auto& link = std::get<LinkAnnotation>(pb.pending_annotations[0]);
    // The last paragraph's lines: those after the last heading.
    size_t first = lines.size();
    while (first > 0 && !lines[first - 1].text.starts_with("Heading")) --first;
    ASSERT_LT(first + 1, lines.size()) << "the paragraph wraps";
    EXPECT_FLOAT_EQ(link.rect.y, lines.back().y);
    EXPECT_FLOAT_EQ(link.rect.y + link.rect.height, lines[first].y + lines[first].font_size);
    EXPECT_FLOAT_EQ(link.rect.x, lines[first].x);
}

TEST(PageBuilderPrimitives, ParagraphFlowsOntoNewPagesKeepingEarlierLinksBehind) {
    PageBuilder pb = letter();
    pb.text("linked");
    pb.link_url("https://example.org");
    std::string words;
    for (int i = 0; i < 900; ++i) words += "word" + std::to_string(i) + " ";
    pb.paragraph(words);
    ASSERT_GE(pb.builder.pages.size(), 2u);
    EXPECT_EQ(pb.builder.pages[0].annotations.size(),
              1u); // moved when page 1 stopped being current
    for (const BuilderPage& page : pb.builder.pages)
        for (const TextContent& t : texts(page)) EXPECT_GE(t.y, 72 - 0.01f);
    std::string read;
    for (const BuilderPage& page : pb.builder.pages)
        for (const TextContent& t : texts(page))
            if (t.text != "linked") read += t.text + " ";
    EXPECT_EQ(read, words + " "); // the trailing space is kept on the last line
}

TEST(PageBuilderPrimitives, RulesRectanglesAndAlignedText) {
    PageBuilder pb = letter();
    pb.x = 600;
    pb.horizontal_rule();
    const auto& rule = path_at(pb.page(), 0);
    EXPECT_EQ(rule.line_width, 0.5f);
    EXPECT_FLOAT_EQ(pb.y, 720 - 12);
    pb.x = 72;
    pb.line(LineStyle{}, 10, 10, 10, 200);
    pb.filled_rect(100, 10, -20, 5, 1, 0, 0);
    ASSERT_EQ(pb.page().elements.size(), 3u);
    EXPECT_TRUE(path_at(pb.page(), 2).fill_color.has_value());

    const float y = pb.y;
    // Placed by the widths the font is drawn with: c e n t r e in Helvetica's published widths.
    const float w = 12 * (500 + 556 + 556 + 278 + 333 + 556) / 1000.0f;
    EXPECT_FLOAT_EQ(pb.drawn_width("Helvetica", "centre", 12), w);
    pb.aligned_wrapped_text({50, 300, 300, 20}, "centre", 1);
    EXPECT_FLOAT_EQ(texts(pb.page()).back().x, 50 + (300 - w) / 2);
    pb.aligned_wrapped_text({50, 300, 300, 20}, "right", 2);
    EXPECT_FLOAT_EQ(texts(pb.page()).back().x + pb.drawn_width("Helvetica", "right", 12), 350);
    EXPECT_EQ(pb.y, y);
    ASSERT_TRUE(pb.last_text_box);
    EXPECT_EQ(pb.last_text_box->width, 300);
}

TEST(PageBuilderPrimitives, ColumnsBalanceAndCountsAreBounded) {
    // Three paragraphs of three lines each in three columns: limit 48.
    std::vector<float> heights = {14.4f, 14.4f, 14.4f, 6,     14.4f, 14.4f,
                                  14.4f, 6,     14.4f, 14.4f, 14.4f};
    const auto cols = distribute_into_columns(heights, 3, 48);
    EXPECT_EQ(cols[0], (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(cols[1], (std::vector<size_t>{3, 4, 5}));
    EXPECT_EQ(cols[2], (std::vector<size_t>{6, 7, 8, 9, 10}));
    EXPECT_TRUE(distribute_into_columns(heights, 0, 48).empty());

    struct Case {
        uint32_t count;
        float gap;
    } cases[] = {{0, 12}, {2, -5}, {0xFFFFFFFFu, 12}, {0x80000000u, 0}, {3, 12}};
    for (const Case& c : cases) {
        PageBuilder pb = letter();
        pb.columns(c.count, c.gap, "alpha beta gamma delta\n\nepsilon zeta");
        std::string read;
        for (const TextContent& t : texts(pb.page())) {
            read += t.text + " ";
            EXPECT_GE(t.x, 72);
            EXPECT_LE(t.x, 540) << c.count;
        }
        EXPECT_NE(read.find("alpha"), std::string::npos) << c.count;
        EXPECT_NE(read.find("zeta"), std::string::npos) << c.count;
        EXPECT_LT(pb.y, 720);
    }
}

TEST(PageBuilderPrimitives, StyledRunsKeepOneSpaceAtRunBoundaries) {
    PageBuilder pb = letter();
    pb.styled_paragraph({{"Hel", StyledRun::Style::Bold, {}}, {"lo", StyledRun::Style::Plain, {}}});
    auto t = texts(pb.page());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].font_name, "Helvetica-Bold");
    EXPECT_FLOAT_EQ(t[1].x, t[0].x + t[0].width); // glued: one word

    PageBuilder pb2 = letter();
    pb2.styled_paragraph({{"Hello ", StyledRun::Style::Plain, {}},
                          {"world", StyledRun::Style::Colour, RgbColor{1, 0, 0}}});
    t = texts(pb2.page());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text + t[1].text, "Hello world");
    EXPECT_EQ(t[1].color, (RgbColor{1, 0, 0}));

    PageBuilder pb3 = letter();
    pb3.y = 80;
    std::string many;
    for (int i = 0; i < 40; ++i) many += "wrap ";
    pb3.styled_paragraph({{many, StyledRun::Style::Italic, {}}});
    EXPECT_EQ(pb3.builder.pages.size(), 2u);
    EXPECT_EQ(texts(pb3.builder.pages[1]).at(0).y, 720);
    EXPECT_EQ(texts(pb3.builder.pages[1]).at(0).font_name, "Helvetica-Oblique");

    PageBuilder pb4 = letter();
    pb4.styled_paragraph({});
    EXPECT_FLOAT_EQ(pb4.y, 720 - 14.4f - 6);

    // A run whose first word, after the space, no longer fits the line starts the next one:
    // neither glued to the word before it nor drawn past the right edge.
    PageBuilder pb5 = letter();
    pb5.styled_paragraph({{"fits on the line at ", StyledRun::Style::Plain, {}},
                          {"overflowing", StyledRun::Style::Italic, {}},
                          {" rest", StyledRun::Style::Plain, {}}},
                         pb5.x + 120);
    t = texts(pb5.page());
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[1].text, "overflowing");
    EXPECT_FLOAT_EQ(t[1].x, 72);
    EXPECT_FLOAT_EQ(t[1].y, t[0].y - 14.4f);
    for (const TextContent& piece : t) EXPECT_LE(piece.x + piece.width, 72 + 120.5f) << piece.text;

    // The same right to left: the finished line is ordered and placed on its own, and the next
    // line's pieces are not mixed into it.
    PageBuilder pb6 = letter();
    pb6.direction = ParagraphDirection::RightToLeft;
    pb6.styled_paragraph(
        {{"\u05E9\u05DC\u05D5\u05DD fits on the line ", StyledRun::Style::Plain, {}},
         {"overflowing", StyledRun::Style::Italic, {}},
         {" \u05E2\u05D5\u05D3", StyledRun::Style::Plain, {}}},
        pb6.x + 120);
    t = texts(pb6.page());
    ASSERT_GE(t.size(), 2u);
    float first_left = 1000;
    for (const TextContent& piece : t) {
        EXPECT_GE(piece.x, 72 - 0.5f) << piece.text;
        EXPECT_LE(piece.x + piece.width, 72 + 120.5f) << piece.text;
        if (piece.y == t[0].y) first_left = std::min(first_left, piece.x);
        if (piece.text == "overflowing") {
            EXPECT_FLOAT_EQ(piece.y, t[0].y - 14.4f);
        }
    }
    // The finished line keeps its own place: alone on its line, from the line's start.
    EXPECT_FLOAT_EQ(first_left, 72);
}

// A right-to-left paragraph's runs stand on the line as the bidirectional algorithm orders the
// whole line: a run of neutrals between two left-to-right runs runs with them, one between
// right-to-left text and a left-to-right run, or at the line's end, runs right to left.
TEST(PageBuilderPrimitives, RightToLeftLinesOrderTheirRunsAsTheWholeLine) {
    const auto b = [](std::string t) {
        return StyledRun{std::move(t), StyledRun::Style::Bold, {}};
    };
    const auto p = [](std::string t) {
        return StyledRun{std::move(t), StyledRun::Style::Plain, {}};
    };
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD", od = "\u05E2\u05D3";
    struct Case {
        const char* name;
        std::vector<StyledRun> runs;
        std::string left_to_right; // the pieces' texts by x, joined by '|'
        float space_before_right;  // at least this much between the two rightmost pieces
    };
    const Case cases[] = {
        {"a dash between two Latin words stays between them",
         {p(shalom + " "), b("Hello"), p(" - "), b("World"), p(" " + od)},
         od + "|Hello|-|World|" + shalom,
         2},
        {"a number after Latin words runs with them",
         {p(shalom + " "), b("page"), p(" 12 "), b("end"), p(" " + od)},
         od + "|page|12|end|" + shalom,
         2},
        {"a mark between Hebrew and a Latin word runs right to left",
         {p(shalom), b("!"), p(" "), b("Hello")},
         "Hello|!|" + shalom,
         0},
        {"a mark after the last Latin word, at the line's end, runs right to left",
         {p(shalom + " "), b("Hello"), p("!")},
         "!|Hello|" + shalom,
         2},
    };
    for (const Case& c : cases) {
        PageBuilder pb = letter();
        pb.direction = ParagraphDirection::RightToLeft;
        pb.styled_paragraph(c.runs);
        std::vector<TextContent> t = texts(pb.page());
        std::stable_sort(t.begin(), t.end(),
                         [](const TextContent& a, const TextContent& z) { return a.x < z.x; });
        std::string got;
        for (const TextContent& piece : t) {
            const size_t from = piece.text.find_first_not_of(' ');
            const size_t to = piece.text.find_last_not_of(' ');
            const std::string core =
                from == std::string::npos ? " " : piece.text.substr(from, to - from + 1);
            got += (got.empty() ? "" : "|") + core;
        }
        EXPECT_EQ(got, c.left_to_right) << c.name;
        // No piece runs into the next, and the space that joins a left-to-right run to the
        // right-to-left text before it stands between the two.
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            const float end = t[i].x + pb.drawn_width(t[i].font_name, t[i].text, t[i].font_size);
            const float room = i + 2 == t.size() ? c.space_before_right : 0.0f;
            EXPECT_LE(end + room, t[i + 1].x + 0.01f) << c.name << ": " << t[i].text;
        }
    }
}

TEST(PageBuilderPrimitives, FontNamesOfBoldAndItalicRuns) {
    struct Case {
        const char* in;
        const char* bold;
        const char* italic;
    } cases[] = {
        {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique"},
        {"Helvetica-Bold", "Helvetica-Bold", "Helvetica-BoldOblique"},
        {"Helvetica-Oblique", "Helvetica-Oblique-Bold", "Helvetica-Oblique"},
        {"Times", "Times-Bold", "Times-Italic"},
        {"Times-Bold", "Times-Bold", "Times-Bold-Italic"},
        {"Courier", "Courier-Bold", "Courier-Oblique"},
        {"Arial", "Arial-Bold", "Arial-Italic"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bold_font_name(c.in), c.bold);
        EXPECT_EQ(italic_font_name(c.in), c.italic);
    }
}

TEST(PageOpReplay, PagesFieldsScriptsAndSkippedOperations) {
    DocumentBuilder doc;
    std::vector<PageOp> ops;
    ops.push_back(po::Font{"Courier", 30}); // opens an A4 page
    ops.push_back(po::Text{"on a4"});
    ops.push_back(po::FieldScript{po::ScriptKind::Calculate, "dropped()"}); // no field yet
    ops.push_back(po::AddPage{612, 792});
    ops.push_back(po::Text{"letter"});
    ops.push_back(po::TextField{"name", std::nullopt, 10, 10, -50, 20});
    ops.push_back(po::FieldScript{po::ScriptKind::Format, "first()"});
    ops.push_back(po::FieldScript{po::ScriptKind::Format, "second()"});
    ops.push_back(po::Image{pdf_kiln::make_shared_bytes({1, 2, 3}), "", 0, 0, 10, 10});
    ops.push_back(po::LinkPage{0});
    ops.push_back(po::PageDone{});
    ops.push_back(po::PageDone{});
    ops.push_back(po::AddPage{200, 300});
    ops.push_back(po::LinkUrl{"https://x.example"}); // no text box on this page
    ops.push_back(po::Columns{"", 0, 0});
    replay_page_ops(doc, PageSize{PageSizeKind::A4}, std::move(ops));
    ASSERT_EQ(doc.pages.size(), 3u);
    EXPECT_EQ(doc.pages[0].width, 595);
    EXPECT_EQ(texts(doc.pages[0]).at(0).font_name, "Courier");
    EXPECT_EQ(texts(doc.pages[1]).at(0).font_name, "Helvetica"); // fonts do not carry over
    EXPECT_EQ(texts(doc.pages[1]).at(0).font_size, 12);
    ASSERT_EQ(doc.pages[1].form_fields.size(), 1u);
    const auto& field = std::get<form_field_spec::TextField>(doc.pages[1].form_fields[0]);
    EXPECT_EQ(field.box.x, -40);
    EXPECT_EQ(field.box.width, 50);
    EXPECT_EQ(doc.pages[1].field_options[0].format, "second()");
    EXPECT_FALSE(doc.pages[1].field_options[0].calculate);
    EXPECT_EQ(doc.pages[1].elements.size(), 1u); // the undecodable image added nothing
    EXPECT_EQ(doc.pages[1].annotations.size(), 1u);
    EXPECT_TRUE(doc.pages[2].annotations.empty());
    EXPECT_EQ(doc.pages[2].height, 300);
}

TEST(PageOpReplay, DecodesJpegAndPngImages) {
    const auto jpeg = kiln_test::make_jpeg(4, 3, TJPF_RGB, std::vector<uint8_t>(36, 200));
    const auto png = kiln_test::make_png(2, 2, 6, 8, std::vector<uint8_t>(16, 128));
    for (const auto& bytes : {jpeg, png}) {
        auto decoded = decode_image_bytes(bytes);
        ASSERT_TRUE(decoded) << decoded.error().display();
        EXPECT_GT(decoded->width, 0u);
    }
    EXPECT_EQ(decode_image_bytes(std::vector<uint8_t>{0xFF}).error().kind(),
              ImageLoadError::Kind::UnsupportedFormat);
    PageBuilder pb = letter();
    auto decoded = decode_image_bytes(png);
    pb.image(*decoded, pdf_kiln::make_shared_bytes(png), {10, 10, 0, 72}, std::string(), false);
    const auto& img = std::get<ImageContent>(pb.page().elements.at(0).value);
    EXPECT_FALSE(img.horizontal_resolution);
    EXPECT_EQ(img.vertical_resolution, 2.0f);
}

// Scripts reach the file only through the four field-script operations: text that looks like
// JavaScript in a paragraph, a link, a field's name or value or a watermark stays text.
TEST(PageOpReplay, ScriptsComeOnlyFromTheFieldScriptOperations) {
    const std::string code = "app.alert(1)";
    std::vector<PageOp> ops;
    ops.push_back(po::Paragraph{"javascript:" + code});
    ops.push_back(po::Text{code});
    ops.push_back(po::LinkUrl{"javascript:" + code});
    ops.push_back(po::Watermark{code});
    ops.push_back(po::Footnote{"1", code});
    ops.push_back(po::TextField{code, code, 72, 500, 100, 20});
    ops.push_back(po::PushButton{"press", code, 72, 400, 100, 20});
    ops.push_back(po::ComboBox{"pick", {code}, code, 72, 450, 100, 20});
    DocumentBuilder doc;
    replay_page_ops(doc, PageSize{PageSizeKind::A4}, ops);
    for (const FieldOptions& o : doc.pages.at(0).field_options)
        EXPECT_FALSE(o.keystroke || o.format || o.validate || o.calculate);
    auto bytes = compose_and_write_pdf_bytes(std::move(doc));
    ASSERT_TRUE(bytes);
    const std::string file(bytes->begin(), bytes->end());
    EXPECT_EQ(file.find("JavaScript"), std::string::npos);
    EXPECT_EQ(file.find("/JS"), std::string::npos);

    // One explicit script: exactly one action, on the field it follows.
    ops.push_back(po::FieldScript{po::ScriptKind::Validate, "event.rc = true;"});
    DocumentBuilder scripted;
    replay_page_ops(scripted, PageSize{PageSizeKind::A4}, ops);
    EXPECT_EQ(scripted.pages.at(0).field_options.back().validate, "event.rc = true;");
    bytes = compose_and_write_pdf_bytes(std::move(scripted));
    ASSERT_TRUE(bytes);
    const std::string with_script(bytes->begin(), bytes->end());
    size_t actions = 0;
    for (size_t at = with_script.find("/JS"); at != std::string::npos;
         at = with_script.find("/JS", at + 1))
        ++actions;
    EXPECT_EQ(actions, 1u);
}

// Lines keep out of the bands of floating boxes whatever order the boxes came in: a band nested
// in a taller one, bands that touch, and bands below the cursor's line.
TEST(PageBuilderPrimitives, KeepOutBandsLowerTheCursorBelowEveryBandItsLineWouldCross) {
    struct Case {
        std::vector<std::pair<float, float>> bands; // (bottom, top), in the order added
        float y;
        float expected;
    };
    // Font size 10: a line at y reaches from y - 2.5 to y + 10; moved below a band it sits at
    // bottom - 12.
    const Case cases[] = {
        {{}, 500, 500},
        {{{400, 600}}, 500, 388},
        {{{300, 350}, {340, 600}}, 500, 288},             // the lower band first: still cleared
        {{{340, 600}, {300, 350}}, 500, 288},             // and the higher first
        {{{100, 700}, {400, 600}}, 500, 88},              // nested in a taller band
        {{{400, 450}}, 500, 500},                         // the band is below the line
        {{{510, 600}, {200, 300}}, 500, 500},             // one band above, one below: no move
        {{{200, 300}, {289, 400}, {350, 600}}, 500, 188}, // a chain of bands
    };
    for (const auto& c : cases) {
        PageBuilder pb = letter();
        pb.font_size = 10;
        for (const auto& [bottom, top] : c.bands) pb.keep_out(bottom, top);
        pb.y = c.y;
        pb.skip_keep_out_bands();
        EXPECT_FLOAT_EQ(pb.y, c.expected) << c.bands.size() << " bands";
    }
}

// Lines of a paragraph in an embedded face wrap where they are drawn wide, letters the face
// lacks (drawn in another embedded face) included, and stand at the start, centred or at the end
// of the line as asked: no line runs past either margin, and a centred one leaves as much room
// on its left as on its right.
TEST(PageBuilderPrimitives, EmbeddedFaceLinesStayBetweenTheMarginsWhereverTheyStand) {
    // DejaVu Serif has no Hebrew letters; DejaVu Sans draws them.
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    const auto serif = kiln_test::read_font_file(dir + "DejaVuSerif.ttf");
    const auto sans = kiln_test::read_font_file(dir + "DejaVuSans.ttf");
    if (!serif || !sans) GTEST_SKIP() << "no DejaVu Serif and Sans";
    std::string hebrew, latin;
    for (int i = 0; i < 12; ++i) {
        hebrew += "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D8\u05E7\u05E1\u05D8 ";
        latin += "shalom olam tekst ";
    }
    struct Case {
        const char* name;
        const std::string* text;
        ParagraphDirection direction;
        float align;
    };
    const Case cases[] = {
        {"Hebrew from the right", &hebrew, ParagraphDirection::RightToLeft, 1},
        {"Hebrew centred", &hebrew, ParagraphDirection::RightToLeft, 0.5f},
        {"Hebrew at the left", &hebrew, ParagraphDirection::RightToLeft, 0},
        {"Latin centred", &latin, ParagraphDirection::Auto, 0.5f},
        {"Latin at the right", &latin, ParagraphDirection::Auto, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto face = pdf_kiln::fonts::TrueTypeFont::parse(*serif);
        auto other = pdf_kiln::fonts::TrueTypeFont::parse(*sans);
        ASSERT_TRUE(face && other);
        DocumentBuilder builder;
        builder.add_embedded_font("Face", std::move(*face));
        builder.add_embedded_font("Other", std::move(*other));
        PageBuilder pb = start_layout_page(std::move(builder), PageSize{});
        pb.set_font("Face", 11);
        pb.direction = c.direction;
        pb.styled_paragraph({{*c.text, StyledRun::Style::Plain, {}}}, std::nullopt, 0, c.align);
        const float left = pb.margin_left, right = pb.page().width - pb.margin_right;
        std::vector<float> baselines;
        for (const TextContent& t : texts(pb.page()))
            if (std::find(baselines.begin(), baselines.end(), t.y) == baselines.end())
                baselines.push_back(t.y);
        ASSERT_GE(baselines.size(), 2u);
        for (const float y : baselines) {
            float from = 1e9f, to = -1e9f;
            for (const TextContent& t : texts(pb.page())) {
                if (t.y != y) continue;
                from = std::min(from, t.x);
                to = std::max(to, t.x + pb.drawn_width(t.font_name, t.text, t.font_size));
            }
            EXPECT_GE(from, left - 0.01f);
            EXPECT_LE(to, right + 0.01f);
            // The share of the line's free room that stands left of it.
            EXPECT_NEAR(from - left, c.align * ((from - left) + (right - to)), 0.01f);
        }
    }
}
