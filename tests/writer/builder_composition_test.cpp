// Builder pages into writer pages: page start, settings carried over, the running header and
// footer, the footnote block and the dictionaries of the seven form-field kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/print.hpp"
#include "writer/builder_composition.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {
namespace {

// A failed serialization comes back as the text <error>, so a presence check on it fails and
// prints that word beside the missing fragment.
std::string serialize(const Object& o) {
    auto b = ObjectSerializer().serialize_to_bytes(o);
    return b ? std::string(as_text(*b)) : "<error>";
}
std::string serialize(const Dictionary& d) {
    return serialize(Object::dictionary(d));
}

// One ShowText operation with the text state in force when it was reached. Comparing these values
// checks the operations themselves, without rendering the page.
struct ShownText {
    std::string text, font;
    float x = 0, y = 0, size = 0;
};

// The texts a page shows, each with the position and font it was set in.
std::vector<ShownText> shown_texts(const WriterPage& page) {
    std::vector<ShownText> out;
    // These carry over from one operation to the next, because a position or font stays in force
    // until the next SetTextMatrix or SetFont. Several texts shown after one matrix would all
    // report that matrix's origin, since the advance of the shown text is not added.
    float x = 0, y = 0, size = 0;
    std::string font;
    for (const ContentOp& o : page.ops) {
        // The e and f entries of a text matrix are its translation, which is the start of the
        // baseline in page points when nothing else transforms the page.
        if (const auto* m = std::get_if<op::SetTextMatrix>(&o)) x = m->e, y = m->f;
        if (const auto* f = std::get_if<op::SetFont>(&o)) font = f->name, size = f->size;
        if (const auto* t = std::get_if<op::ShowText>(&o))
            out.push_back({t->text, font, x, y, size});
    }
    return out;
}

// Matches the whole string and returns the first hit, or nullptr when there is none. The pointer
// refers into the caller's vector, so that vector must be a named variable that outlives it.
const ShownText* find_text(const std::vector<ShownText>& texts, std::string_view s) {
    for (const ShownText& t : texts)
        if (t.text == s) return &t;
    return nullptr;
}

// Fills the page records directly instead of going through start_layout_page, so whatever size is
// given here reaches the composer unchanged. The bad-size test depends on this.
DocumentBuilder pages_of(float width, float height, size_t count) {
    DocumentBuilder b;
    for (size_t i = 0; i < count; ++i) {
        BuilderPage p;
        p.width = width;
        p.height = height;
        b.pages.push_back(std::move(p));
    }
    return b;
}

// The cursor starts 72 points in from the left and 72 points down from the top, so a Letter page
// begins at y = 792 - 72 = 720.
TEST(PageStart, SizesCursorAndFreshPages) {
    struct Case {
        PageSize size;
        float width, height;
    } cases[] = {
        {PageSize{PageSizeKind::Letter}, 612, 792},         {PageSize{PageSizeKind::A4}, 595, 842},
        {PageSize{PageSizeKind::Legal}, 612, 1008},         {PageSize{PageSizeKind::A3}, 842, 1190},
        {PageSize{PageSizeKind::Custom, 100, 50}, 100, 50},
    };
    for (const Case& c : cases) {
        PageBuilder pb = start_layout_page(DocumentBuilder{}, c.size);
        EXPECT_EQ(pb.page().width, c.width);
        EXPECT_EQ(pb.page().height, c.height);
        EXPECT_EQ(pb.x, 72);
        EXPECT_EQ(pb.y, c.height - 72); // Custom 100 × 50 starts below the bottom edge: -22
        EXPECT_EQ(pb.font_name, "Helvetica");
        EXPECT_EQ(pb.font_size, 12);
        EXPECT_FLOAT_EQ(pb.line_height, 1.2f);
        EXPECT_FALSE(pb.page().tab_order);
    }
    PageBuilder first = start_layout_page(DocumentBuilder{}, PageSize{});
    EXPECT_EQ(first.page_index, 0u);
    // done() hands the document back with its first page in it, and starting again appends, so the
    // new page has index 1 and the earlier one is kept.
    PageBuilder second = start_layout_page(std::move(first).done(), PageSize{});
    EXPECT_EQ(second.page_index, 1u);
    // A page started and never drawn on is still written, empty, at its size.
    PdfWriter w = compose_builder_pages(std::move(second).done());
    ASSERT_EQ(w.pages.size(), 2u);
    EXPECT_EQ(w.pages[1].width, 612);
}

TEST(PageStart, SizesThatAreNotFiniteAndPositiveBecomeOnePoint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first pair joins a bad width to a good height, which shows that the two are corrected
    // separately: NaN by 100 must be written as 1 by 100. The other pairs cover infinity of both
    // signs, zero and a negative size.
    for (auto [w, h] : {std::pair{nan, 100.0f}, {inf, -inf}, {0.0f, -5.0f}}) {
        PageBuilder pb = start_layout_page(DocumentBuilder{}, PageSize{PageSizeKind::Custom, w, h});
        const auto [pw, ph] = std::pair{pb.page().width, pb.page().height};
        EXPECT_TRUE(std::isfinite(pw) && pw > 0);
        EXPECT_TRUE(std::isfinite(ph) && ph > 0);
        // A record filled by hand with a bad size is written with 1 pt too.
        DocumentBuilder b = pages_of(w, h, 1);
        PdfWriter writer = compose_builder_pages(std::move(b));
        // The expected value is worked out per dimension by the same rule, finite and above zero
        // or else 1. The isfinite test is needed for infinity, which would pass the comparison
        // with zero.
        EXPECT_EQ(writer.pages[0].width, std::isfinite(w) && w > 0 ? w : 1.0f);
        EXPECT_EQ(writer.pages[0].height, std::isfinite(h) && h > 0 ? h : 1.0f);
    }
}

TEST(Composition, SettingsFontsAndPageEntries) {
    {
        // An empty builder gives a writer with no pages, and the version and creator checked here
        // are the defaults that the second half of the test overrides.
        PdfWriter w = compose_builder_pages(DocumentBuilder{});
        EXPECT_TRUE(w.pages.empty());
        EXPECT_EQ(w.config.version, "1.7");
        EXPECT_EQ(w.config.creator, "pdf_kiln");
        EXPECT_TRUE(w.fonts.empty());
    }
    DocumentBuilder b = pages_of(300, 400, 3);
    b.version = "1.6";
    b.creator = "Tests";
    b.title = "T";
    b.keywords = "k";
    b.language = "de-DE";
    b.tagged = true;
    b.compress = true;
    b.custom_info = {{"Dept", "QA"}};
    b.pages[0].tab_order = 1;
    b.pages[1].open_script = "open()";
    b.pages[1].close_script = "close()";
    // Only the names are set. That is enough because the test inspects the PdfWriter in memory and
    // never writes a file, so no font data is needed.
    WriterFont first, second;
    first.name = "One";
    second.name = "Two";
    b.add_embedded_font("Body", first);
    b.add_embedded_font("Head", second);
    PdfWriter w = compose_builder_pages(std::move(b));
    EXPECT_EQ(w.config.version, "1.6");
    EXPECT_EQ(w.config.creator, "Tests");
    EXPECT_EQ(w.config.title, "T");
    EXPECT_EQ(w.config.keywords, "k");
    EXPECT_EQ(w.config.lang, "de-DE");
    EXPECT_TRUE(w.config.tagged);
    EXPECT_TRUE(w.config.compress);
    ASSERT_EQ(w.config.custom_info.size(), 1u);
    // Fonts get the resource names EF1, EF2 in the order they were added, and the names used by
    // the builder become aliases for them. Page content can then go on using Body or Head.
    EXPECT_EQ(w.font_order, (std::vector<std::string>{"EF1", "EF2"}));
    EXPECT_EQ(w.fonts.at("EF1").name, "One");
    EXPECT_EQ(w.font_aliases.at("Body"), "EF1");
    EXPECT_EQ(w.font_aliases.at("Head"), "EF2");
    ASSERT_EQ(w.pages.size(), 3u);
    // Tab order is a small number in the builder and a letter in the writer: 1 becomes C, the PDF
    // name for column order. A page that sets none must stay without one.
    EXPECT_EQ(w.pages[0].tab_order, U'C');
    EXPECT_FALSE(w.pages[1].tab_order);
    EXPECT_EQ(w.pages[1].open_js, "open()");
    EXPECT_EQ(w.pages[1].close_js, "close()");
    for (const WriterPage& p : w.pages) EXPECT_FALSE(p.in_text);
}

TEST(HeaderFooter, FieldsAreReplacedInOnePass) {
    HeaderFooterValues v;
    v.page_number = 2;
    v.page_count = 5;
    v.date = "2026-01-02";
    v.time = "09:30";
    // The title and author contain field names on purpose. Replacing one field after another over
    // the whole string would expand the {author} inside the title, while a single pass over the
    // pattern leaves it as text.
    v.title = "About {author} on {page}";
    v.author = "Ann {title}";
    // The inputs also fix the edge cases. Names are case sensitive, so {Page} stays; {pages}{page}
    // gives 52, so the longer name is not cut short; in {{page}} only the inner pair forms a field
    // and the outer braces remain; an unclosed brace is printed as it stands.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Page {page} of {pages}", "Page 2 of 5"},
        {"{pages}{page}", "52"},
        {"no fields", "no fields"},
        {"{Page} {date} {time}", "{Page} 2026-01-02 09:30"},
        // Values are printed as written, never read again for fields.
        {"{title} by {author}", "About {author} on {page} by Ann {title}"},
        {"{{page}}", "{2}"},
        {"open {", "open {"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_header_footer_fields(c.in, v), c.out) << c.in;
}

// Builds a band with a single part in slot 0. The alignment travels in the part and not in the
// slot: 1 centres the text and 2 sets it against the right margin. The distance is measured from
// the page edge nearest the band.
HeaderFooterBand band(std::string text, uint8_t alignment, float distance) {
    HeaderFooterBand b;
    b.style.font_name = "Helvetica";
    b.style.font_size = 10;
    b.distance = distance;
    b.parts[0] = HeaderFooterPart{std::move(text), std::nullopt, alignment};
    return b;
}

TEST(HeaderFooter, PlacementByAlignmentAndBand) {
    DocumentBuilder b = pages_of(612, 792, 5);
    HeaderFooterSettings s;
    s.header = band("Page {page} of {pages}", 1, 36);
    s.footer = band("Footer", 2, 30);
    b.header_footer = s;
    PdfWriter w = compose_builder_pages(std::move(b));
    const FontManager fonts;
    // The second page is examined so that the page number, 2, differs from both the first page and
    // the count of 5.
    const auto texts = shown_texts(w.pages[1]);
    const ShownText* header = find_text(texts, "Page 2 of 5");
    ASSERT_NE(header, nullptr);
    // The expected width comes from the same metrics and measuring function the library offers, so
    // these checks are about the placement formula and not about the width tables.
    const float hw = measure_text_width(fonts.metrics_or_helvetica("Helvetica"), "Page 2 of 5", 10);
    EXPECT_FLOAT_EQ(header->x, (612 - hw) / 2);
    // The header baseline is 792 - 36 = 756, measured down from the top edge, while the footer
    // baseline is simply its distance of 30 from the bottom.
    EXPECT_FLOAT_EQ(header->y, 756);
    const ShownText* footer = find_text(texts, "Footer");
    ASSERT_NE(footer, nullptr);
    const float fw = measure_text_width(fonts.metrics_or_helvetica("Helvetica"), "Footer", 10);
    EXPECT_FLOAT_EQ(footer->x, 612 - 72 - fw);
    EXPECT_FLOAT_EQ(footer->y, 30);
    // Both are pagination artifacts.
    size_t artifacts = 0;
    for (const ContentOp& o : w.pages[1].ops)
        if (const auto* a = std::get_if<op::BeginArtifact>(&o)) {
            ++artifacts;
            EXPECT_EQ(a->type, "Pagination");
        }
    EXPECT_EQ(artifacts, 2u);
}

TEST(HeaderFooter, RightPartOnA4AndUnknownFontsMeasuredAsHelvetica) {
    DocumentBuilder b = pages_of(595, 842, 1);
    HeaderFooterSettings s;
    s.footer = band("Hello", 2, 36);
    // A style on the part takes the place of the band's 10-point Helvetica. The face name is
    // registered nowhere in this document, which forces the fallback for measuring.
    s.footer->parts[0]->style = TextStyle{"Embedded-Face", 12, {}, true};
    b.header_footer = s;
    PdfWriter w = compose_builder_pages(std::move(b));
    const auto texts = shown_texts(w.pages[0]);
    ASSERT_EQ(texts.size(), 1u);
    // In regular Helvetica, Hello is 722 + 556 + 222 + 222 + 556 = 2278 thousandths of an em, or
    // 27.336 points at size 12, so the text starts at 495.664. The bold flag changes the font that
    // is written but not the widths used here.
    EXPECT_NEAR(texts[0].x, 595 - 72 - 27.336f, 1e-3f);
    EXPECT_EQ(texts[0].font, "Helvetica-Bold"); // written under the style's name and weight
}

TEST(HeaderFooter, FirstPageChoices) {
    // A first-page band is used on page 1 whenever it is set, even with the flag off. The flag
    // alone matters when no such band exists: it then suppresses the ordinary band on page 1.
    struct Case {
        bool different_first;
        bool first_bands;
        const char* page1_header; // nullptr: no header on page 1
    } cases[] = {
        {true, false, nullptr},
        {false, true, "first"},
        {true, true, "first"},
        {false, false, "every"},
    };
    for (const Case& c : cases) {
        DocumentBuilder b = pages_of(612, 792, 2);
        HeaderFooterSettings s;
        s.header = band("every", 0, 36);
        s.footer = band("foot", 0, 36);
        if (c.first_bands) s.first_header = band("first", 0, 36);
        s.different_first_page = c.different_first;
        b.header_footer = s;
        PdfWriter w = compose_builder_pages(std::move(b));
        const auto p1 = shown_texts(w.pages[0]);
        if (c.page1_header) {
            EXPECT_NE(find_text(p1, c.page1_header), nullptr);
        } else {
            // With the flag on and no first-page bands, page 1 must show no text at all, footer
            // included.
            EXPECT_TRUE(p1.empty());
        }
        // The first-page footer is unset: with the flag set, page 1 has none.
        EXPECT_EQ(find_text(p1, "foot") != nullptr, !c.different_first);
        const auto p2 = shown_texts(w.pages[1]);
        EXPECT_NE(find_text(p2, "every"), nullptr);
        EXPECT_NE(find_text(p2, "foot"), nullptr);
    }
    // Empty slots are skipped when parts are collected, so a lone part in the third slot comes out
    // as the first and only result.
    HeaderFooterBand slots;
    EXPECT_TRUE(collect_header_footer_parts(slots).empty());
    slots.parts[2] = HeaderFooterPart{"third", std::nullopt, 0};
    ASSERT_EQ(collect_header_footer_parts(slots).size(), 1u);
    EXPECT_EQ(collect_header_footer_parts(slots)[0].text, "third");
}

// Collects the end points of every path on the page. The pages passed in hold nothing but
// footnotes, so the rule above the notes is expected to give exactly two points: its start and its
// end.
std::vector<std::pair<float, float>> rule_points(const WriterPage& page) {
    std::vector<std::pair<float, float>> out;
    for (const ContentOp& o : page.ops) {
        if (const auto* m = std::get_if<op::MoveTo>(&o)) out.emplace_back(m->x, m->y);
        if (const auto* l = std::get_if<op::LineTo>(&o)) out.emplace_back(l->x, l->y);
    }
    return out;
}

TEST(Footnotes, BlockGeometry) {
    DocumentBuilder b = pages_of(612, 792, 1);
    b.pages[0].footnotes = {{"1", "First"}, {"2", "Second"}, {"3", "Third"}};
    PdfWriter w = compose_builder_pages(std::move(b));
    const auto rule = rule_points(w.pages[0]);
    ASSERT_EQ(rule.size(), 2u);
    EXPECT_FLOAT_EQ(rule[0].first, 72);
    EXPECT_NEAR(rule[0].second, 104.8f, 1e-4f);
    // The rule ends at an x position of a third of the page width, 612 / 3 = 204, so from its
    // start at 72 it is 132 points long.
    EXPECT_FLOAT_EQ(rule[1].first, 204);
    const auto texts = shown_texts(w.pages[0]);
    ASSERT_EQ(texts.size(), 3u);
    // The baselines are 9.6 points apart, which is 8-point text at a line height of 1.2, and the
    // first lies 12 points below the rule. The last note at 73.6 stays just above the 72-point
    // bottom margin.
    const float ys[] = {92.8f, 83.2f, 73.6f};
    const char* lines[] = {"1 First", "2 Second", "3 Third"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(texts[i].text, lines[i]);
        EXPECT_NEAR(texts[i].y, ys[i], 1e-4f);
        EXPECT_EQ(texts[i].x, 72);
        EXPECT_EQ(texts[i].size, 8);
    }

    DocumentBuilder narrow = pages_of(100, 200, 1);
    narrow.pages[0].footnotes = {{"*", "note"}};
    PdfWriter n = compose_builder_pages(std::move(narrow));
    const auto back = rule_points(n.pages[0]);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FLOAT_EQ(back[1].first, 28); // min(100 / 3, 100 - 72)
}

// In a tagged document each footnote adds one structure item, in the order of the notes, whose
// alternative text is built from the note's mark and not from its body.
TEST(Footnotes, TaggedNotesAreNoteElements) {
    DocumentBuilder b = pages_of(612, 792, 1);
    b.tagged = true;
    b.pages[0].footnotes = {{"a", "x"}, {"b", "y"}};
    PdfWriter w = compose_builder_pages(std::move(b));
    ASSERT_EQ(w.pages[0].struct_items.size(), 2u);
    EXPECT_EQ(w.pages[0].struct_items[0].struct_type, "Note");
    EXPECT_EQ(w.pages[0].struct_items[0].alt_text, "Footnote a");
    EXPECT_EQ(w.pages[0].struct_items[1].alt_text, "Footnote b");
}

// Runs one field through the composer and returns its writer records: one for most kinds, and a
// parent followed by its options for a radio group. Options are matched to fields by position, and
// with_options = false leaves that list empty to test a field that has no entry.
std::vector<WriterFormField> fields_of(BuilderFormField field, FieldOptions options = {},
                                       bool with_options = true) {
    DocumentBuilder b = pages_of(612, 792, 1);
    b.pages[0].form_fields.push_back(std::move(field));
    if (with_options) b.pages[0].field_options.push_back(std::move(options));
    PdfWriter w = compose_builder_pages(std::move(b));
    return w.pages[0].form_fields;
}

// Fragments are plain substrings, so a key that begins another key needs its following space or
// value in the fragment. For example, "/K " cannot match /Kids.
void expect_has(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts) EXPECT_NE(text.find(p), std::string::npos) << p << " in " << text;
}
void expect_lacks(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts) EXPECT_EQ(text.find(p), std::string::npos) << p << " in " << text;
}

TEST(FormFields, TextFields) {
    // The box is x, y, width and height, whereas /Rect holds two corners, hence [10 20 110 40] in
    // the widget.
    const BoxRect box{10, 20, 100, 20};
    auto plain = fields_of(form_field_spec::TextField{"name", std::nullopt, box}, {}, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].field_type, "Tx");
    const std::string f = serialize(plain[0].field_entries);
    expect_has(f, {"/FT /Tx", "/T (name)", "/DA (/Helv 12 Tf 0 0 0 rg)"});
    // Without options or a default value these keys must be left out entirely, not written as zero
    // or empty.
    expect_lacks(f, {"/Ff", "/AA", "/TU", "/V"});
    const std::string wd = serialize(plain[0].widget_entries);
    expect_has(wd,
               {"/BS <</S /S/W 1>>", "/BC [0 0 0]", "/BG [1 1 1]", "/F 4", "/Rect [10 20 110 40]"});

    FieldOptions o;
    // Read-only is bit 1 (value 1) and required is bit 2 (value 2) of the field flags, which gives
    // the /Ff 3 expected below.
    o.required = o.read_only = true;
    o.tooltip = "Tip";
    o.format = "fmt()";
    auto flagged = fields_of(form_field_spec::TextField{"t", "dv", box}, o);
    const std::string ff = serialize(flagged[0].field_entries);
    // The default is the value shown until someone types, drawn by the widget's appearance.
    expect_has(ff,
               {"/Ff 3", "/DV (dv)", "/V (dv)", "/AA <</F <</JS (fmt\\(\\))/S /JavaScript>>>>"});
    // Only the format script was set, so the action dictionary must not hold entries for the
    // scripts that were left empty.
    expect_lacks(ff, {"/K ", "/C "});
    expect_has(serialize(flagged[0].widget_entries), {"/TU (Tip)", "/AP <</N "});
}

TEST(FormFields, FlagsAndEntriesByKind) {
    FieldOptions read_only;
    read_only.read_only = true;
    FieldOptions required;
    required.required = true;
    // The same three scripts go to two kinds of field to show which of them each kind keeps: the
    // combo box drops the calculate script and the list box drops the keystroke script.
    FieldOptions multi_script;
    multi_script.keystroke = "k()";
    multi_script.validate = "v()";
    multi_script.calculate = "c()";
    // The /Ff values add a kind's own bit to the option bits: 65536 marks a push button, 131072 a
    // combo box and 2097152 a multiple-selection list. A read-only button is thus 65537, while a
    // required one stays at 65536 because that option is not applied to buttons. Note that /V is
    // the value in a field dictionary but the validate script inside /AA. Boxes are left empty
    // since no case checks /Rect.
    struct Case {
        const char* what;
        BuilderFormField field;
        FieldOptions options;
        std::initializer_list<const char*> field_has, field_lacks, widget_has, widget_lacks;
    } cases[] = {
        {"read-only push button",
         form_field_spec::PushButton{"b", "Go", {}},
         read_only,
         {"/Ff 65537", "/FT /Btn"},
         {"/DA"},
         {"/CA (Go)", "/BG [0.85 0.85 0.85]", "/S /B"},
         {}},
        {"required push button",
         form_field_spec::PushButton{"b", "", {}},
         required,
         {"/Ff 65536"},
         {},
         {},
         {"/CA"}},
        {"combo box",
         form_field_spec::ComboBox{"c", {"A", "B", "C"}, std::nullopt, {}},
         multi_script,
         {"/Opt [(A) (B) (C)]", "/Ff 131072", "/K <<", "/V <<"},
         {"/C <<", "/DV"},
         {},
         {}},
        {"list box",
         form_field_spec::ListBox{"l", {"x", "y"}, "y", {}, true},
         multi_script,
         {"/Ff 2097152", "/V (y)", "/AA <</V <</JS (v\\(\\))"},
         {"/K <<"},
         {},
         {}},
        {"unchecked check box",
         form_field_spec::Checkbox{"cb", {}, false},
         {},
         {"/V /Off", "/DV /Off"},
         {"/Ff"},
         {"/AS /Off", "/CA (4)"},
         {}},
        {"checked check box",
         form_field_spec::Checkbox{"cb", {}, true},
         required,
         {"/V /Yes", "/DV /Yes", "/Ff 2"},
         {},
         {"/AS /Yes"},
         {}},
        {"signature",
         form_field_spec::SignatureField{"s", {}},
         read_only,
         {"/FT /Sig", "/V null", "/Ff 1"},
         {},
         {"/H /N"},
         {"/BS", "/MK", "/F "}},
    };
    for (const Case& c : cases) {
        const auto records = fields_of(c.field, c.options);
        ASSERT_EQ(records.size(), 1u) << c.what;
        const std::string f = serialize(records[0].field_entries);
        const std::string w = serialize(records[0].widget_entries);
        // The two helpers report only the fragment and the searched text, so the trace is what
        // tells which row of the table failed.
        SCOPED_TRACE(c.what);
        expect_has(f, c.field_has);
        expect_lacks(f, c.field_lacks);
        expect_has(w, c.widget_has);
        expect_lacks(w, c.widget_lacks);
    }
}

// The group record comes first and holds the value, flags and tooltip. Each option follows as a
// record of its own that points back to it by index and is named after the group and the option,
// as in g_a.
TEST(FormFields, RadioGroupIsOneFieldWithKids) {
    form_field_spec::RadioGroup g{"g", {{"a", {0, 0, 10, 10}}, {"b", {20, 0, 10, 10}}}, "b"};
    FieldOptions o;
    o.tooltip = "Pick";
    const auto records = fields_of(g, o);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].qualified_name, "g");
    EXPECT_EQ(records[1].qualified_name, "g_a");
    EXPECT_EQ(records[2].qualified_name, "g_b");
    EXPECT_TRUE(records[0].has_kids);
    EXPECT_EQ(records[1].parent, 0u);
    EXPECT_EQ(records[2].parent, 0u);
    expect_has(serialize(records[0].field_entries), {"/V /b", "/DV /b", "/Ff 32768", "/TU (Pick)"});
    // The appearance state of an option is its own name when selected and Off otherwise, so it has
    // to agree with the /V of the group.
    expect_has(serialize(records[1].widget_entries), {"/AS /Off", "/CA (l)"});
    expect_has(serialize(records[2].widget_entries), {"/AS /b"});
    expect_lacks(serialize(records[1].widget_entries), {"/TU"});

    // With no selection the group's value is the name Off, and every option must show its off
    // state too.
    g.selected.reset();
    const auto none = fields_of(g, {});
    expect_has(serialize(none[0].field_entries), {"/V /Off"});
    expect_has(serialize(none[1].widget_entries), {"/AS /Off"});
    expect_has(serialize(none[2].widget_entries), {"/AS /Off"});

    // In the file the options hang under the group, and only the group is in /Fields.
    DocumentBuilder b = pages_of(612, 792, 1);
    b.pages[0].form_fields.push_back(
        form_field_spec::RadioGroup{"g", {{"a", {0, 0, 10, 10}}, {"b", {20, 0, 10, 10}}}, "a"});
    auto bytes = compose_and_write_pdf_bytes(std::move(b));
    ASSERT_TRUE(bytes);
    const std::string file(as_text(*bytes));
    expect_has(file, {"/Kids [", "/Parent "});
    // This search needs the form dictionary to appear as plain text in the file, so it would find
    // nothing if that object were written inside a compressed stream.
    const size_t fields = file.find("/Fields [");
    ASSERT_NE(fields, std::string::npos);
    const std::string list = file.substr(fields, file.find(']', fields) - fields);
    // An indirect reference such as 7 0 R contains one letter R, so counting that letter counts
    // the entries. A count of 3 would mean the two options had been listed beside their group.
    EXPECT_EQ(std::count(list.begin(), list.end(), 'R'), 1) << list;
}

} // namespace
} // namespace pdf_kiln::writer
