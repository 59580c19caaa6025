// Page objects and annotations, the form dictionary, outlines, page labels, the structure tree,
// the XMP packet, the sinks and the image-page entry point, checked in the objects and files
// they produce.
#include <gtest/gtest.h>

#include "support/image_files.hpp"
#include "support/print.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"
#include "writer/xmp_packet.hpp"

namespace pdf_kiln::writer {
namespace {

// A serializer failure becomes the text "<error>", so a comparison against expected output fails
// with a readable value instead of dereferencing an empty result.
std::string serialize(const Object& o) {
    auto b = ObjectSerializer().serialize_to_bytes(o);
    return b ? std::string(as_text(*b)) : "<error>";
}

// Takes the writer by value because finishing consumes it, so a test must check page state before
// calling this. A failed write is recorded as a test failure but does not stop the test; the text
// written up to that point is still returned.
std::string write_text(PdfWriter w) {
    ByteCursor out;
    auto ok = write_document(std::move(w), out);
    EXPECT_TRUE(ok) << ok.error();
    return std::string(as_text(out.bytes()));
}

// The body of object `n` (between "n 0 obj\n" and "\nendobj").
std::string object_text(const std::string& file, uint32_t n) {
    // The leading newline anchors the number to the start of a line. Without it, a search for
    // object 5 would also match inside "15 0 obj".
    const std::string head = fmt::format("\n{} 0 obj\n", n);
    const size_t at = file.find(head);
    if (at == std::string::npos) return "<missing>";
    const size_t start = at + head.size();
    // If the end marker is absent, the length becomes huge and substr clamps it to the end of the
    // file, so the caller sees the whole remainder rather than an exception.
    return file.substr(start, file.find("\nendobj", start) - start);
}

// Moves the dictionary out of a temporary object. The pointer is dereferenced unchecked, which
// relies on dict_from_entries producing a dictionary object.
Dictionary dict(DictEntries e) {
    return std::move(*dict_from_entries(std::move(e)).as_dict_mut());
}

// Covers what hangs off a page object, using fixed object numbers. These follow from the writing
// order, so an added page, annotation or font shifts the numbers below, and the expectations have
// to be recounted.
TEST(PageObjects, AnnotationsFieldsResourcesAndActions) {
    PdfWriter w;
    w.pages.emplace_back(612, 792);
    w.pages.emplace_back(200, 100);
    w.pages.emplace_back(200, 100);
    WriterPage& p0 = w.pages[0];
    // Link targets count pages from zero: Page{2} is the third page, whose object is 19, hence the
    // /Dest [19 0 R /Fit] expected below.
    p0.annotations.push_back(LinkAnnotation{link_target::Page{2}, {0, 0, 10, 10}});
    // beyond the last page
    p0.annotations.push_back(LinkAnnotation{link_target::Page{3}, {0, 0, 10, 10}});
    WriterFormField field;
    // Field and widget entries end up in one merged dictionary. /Ff appears in both with different
    // values, and /P refers to an object that does not exist, so the output shows which source
    // wins for each key.
    field.field_entries = dict({{"FT", Object::name("Tx")}, {"Ff", Object::integer(1)}});
    field.widget_entries = dict({{"Subtype", Object::name("Widget")},
                                 {"Ff", Object::integer(2)},
                                 {"P", Object::reference(999, 0)}});
    p0.form_fields.push_back(field);
    p0.open_js = "app.alert(1)";
    p0.tab_order = U'S';
    // The same field value goes on a second page. Each page writes its own object for it, 23 and
    // 24, and these differ only in /P.
    w.pages[1].form_fields.push_back(field);
    w.pages[1].close_js = "x()";
    // Numbers: fonts 1-12, catalog 13, tree 14, pages 15/16, 17/18, 19/20, annotations 21 22,
    // fields 23 24, AcroForm 25, Info 26.
    const std::string file = write_text(std::move(w));
    // The expected prefix depends on keys being written in alphabetical order, and on /Annots
    // listing plain annotations before form fields: 21 and 22, then 23.
    const std::string page = object_text(file, 15);
    EXPECT_TRUE(page.starts_with(
        "<</AA <</O <</JS (app.alert\\(1\\))/S /JavaScript/Type /Action>>>>/Annots "
        "[21 0 R 22 0 R 23 0 R]/Contents 16 0 R/MediaBox [0 0 612 792]/Parent 14 0 "
        "R/Resources <</Font <<"))
        << page;
    EXPECT_NE(object_text(file, 15).find("/Tabs /S"), std::string::npos);
    // Keys with nothing to say are left out rather than written empty: this page has no images and
    // the output is not tagged.
    EXPECT_EQ(object_text(file, 15).find("XObject"), std::string::npos);
    EXPECT_EQ(object_text(file, 15).find("StructParents"), std::string::npos);
    EXPECT_NE(object_text(file, 17).find("/AA <</C <<"), std::string::npos);
    EXPECT_NE(object_text(file, 17).find("/Annots [24 0 R]"), std::string::npos);
    EXPECT_EQ(object_text(file, 19).find("/Annots"), std::string::npos);
    EXPECT_EQ(object_text(file, 19).find("/AA"), std::string::npos);
    EXPECT_EQ(object_text(file, 21),
              "<</Border [0 0 0]/Dest [19 0 R /Fit]/H /I/Rect [0 0 10 10]/Subtype "
              "/Link/Type /Annot>>");
    // The link past the last page keeps its annotation object and its number; just the destination
    // is dropped.
    EXPECT_EQ(object_text(file, 22).find("/Dest"), std::string::npos);
    // The widget wins a shared key, and /P is its own page whatever the producer put there.
    EXPECT_EQ(object_text(file, 23), "<</FT /Tx/Ff 2/P 15 0 R/Subtype /Widget>>");
    EXPECT_EQ(object_text(file, 24), "<</FT /Tx/Ff 2/P 17 0 R/Subtype /Widget>>");
    EXPECT_EQ(object_text(file, 25).substr(0, 12), "<</DA (/Helv");
    EXPECT_NE(object_text(file, 25).find("/Fields [23 0 R 24 0 R]/NeedAppearances true>>"),
              std::string::npos);
    EXPECT_NE(object_text(file, 13).find("/AcroForm 25 0 R"), std::string::npos);
    // /Size is one more than the highest object number, so with Info at 26 it is 27.
    EXPECT_NE(file.find("trailer\n<</Info 26 0 R/Root 13 0 R/Size 27>>"), std::string::npos);
}

TEST(PageObjects, AppearanceStreamsTakeTheLastNumbers) {
    // One form stream is used in two places below. Each use is given its own object number; equal
    // streams are not merged here.
    Object form = Object::stream(dict({{"Subtype", Object::name("Form")}}), Bytes{'q', ' ', 'Q'});
    Dictionary annot =
        dict({{"AP",
               dict_from_entries({{"N", form},
                                  {"D", dict_from_entries({{"On", form}, {"Off", Object::null()}})},
                                  {"R", Object::reference(5, 0)}})}});
    // The counter is passed by reference and moves on by one for each stream taken out: /N becomes
    // 40, /On becomes 41, and 42 is left for the caller. /N comes first although /D sorts before
    // it in the output.
    uint32_t next = 40;
    auto extra = externalize_appearance_streams(annot, next);
    EXPECT_EQ(next, 42u);
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(extra[0].first, 40u); // N first
    // Streams are replaced by references in the dictionary itself, including those one level down
    // under /D. The null /Off and the existing reference /R stay as they were.
    EXPECT_EQ(serialize(Object::dictionary(annot)),
              "<</AP <</D <</Off null/On 41 0 R>>/N 40 0 R/R 5 0 R>>>>");
    // An /AP that is already a reference holds no stream to move, so nothing is returned.
    Dictionary by_ref = dict({{"AP", Object::reference(3, 0)}});
    EXPECT_TRUE(externalize_appearance_streams(by_ref, next).empty());

    PdfWriter w;
    w.pages.emplace_back(100, 100);
    w.pages[0].annotations.push_back(TextWatermark{.text = "W", .rect = {0, 0, 1, 1}});
    // fonts 1-12, catalog 13, tree 14, page 15/16, annotation 17, Info 18, appearance 19.
    const std::string file = write_text(std::move(w));
    EXPECT_NE(object_text(file, 17).find("/AP <</N 19 0 R>>"), std::string::npos);
    EXPECT_NE(object_text(file, 17).find("/P 15 0 R"), std::string::npos);
    const std::string appearance = object_text(file, 19);
    EXPECT_TRUE(appearance.starts_with("<</BBox [0 0 1 1]/Length ")) << appearance;
    EXPECT_NE(appearance.find("/Subtype /Form/Type /XObject>>\nstream\nq\n"), std::string::npos)
        << appearance;
    // The appearance was numbered after Info, so it holds the highest number, 19, and /Size has to
    // include it.
    EXPECT_NE(file.find("/Size 20>>"), std::string::npos);
    EXPECT_EQ(AnnotationColor::cmyk(0.1f, 0.2f, 0.3f, 0.4f).components()->size(), 4u);
    // A default colour has no components at all, which differs from a colour whose components are
    // zero.
    EXPECT_FALSE(AnnotationColor{}.components());
}

TEST(InteractiveForm, SettingsSignaturesAndResources) {
    // The cleared default appearance and the false need-appearances flag both show up as missing
    // keys: /DR directly follows /CO, and /SigFlags directly follows /Fields.
    AcroFormSettings s;
    s.need_appearances = false;
    s.default_appearance.reset();
    s.calculation_order = {{7, 0}, {8, 0}};
    s.fields = {{3, 0}};
    s.sig_flags = 3;
    EXPECT_EQ(serialize(Object::dictionary(build_acroform_dict(s))).substr(0, 80),
              "<</CO [7 0 R 8 0 R]/DR <</Font <</Cour <</BaseFont /Courier/Encoding /WinAnsiEnc");
    // ZapfDingbats is written without an /Encoding, unlike Courier above, because its glyphs are
    // symbols that WinAnsi does not cover.
    const std::string dr = serialize(Object::dictionary(build_acroform_dr()));
    EXPECT_NE(dr.find("/ZaDb <</BaseFont /ZapfDingbats/Subtype /Type1/Type /Font>>"),
              std::string::npos);
    const std::string full = serialize(Object::dictionary(build_acroform_dict(s)));
    EXPECT_TRUE(full.ends_with("/Fields [3 0 R]/SigFlags 3>>")) << full;

    // Through the finish: stored settings first, signature flag bit 1 set.
    const struct {
        std::optional<uint32_t> stored;
        bool stored_settings;
        const char* expect;
    } cases[] = {
        {2, true, "/SigFlags 3"}, {1, true, "/SigFlags 1"}, {std::nullopt, false, "/SigFlags 1"}};
    // The signature bit is OR-ed into the stored flags rather than replacing them: a stored 2
    // gives 2 | 1 = 3, a stored 1 stays 1, and with no settings the result is just 1.
    for (const auto& c : cases) {
        PdfWriter w;
        w.pages.emplace_back(10, 10);
        WriterFormField f;
        f.field_entries = dict({{"FT", Object::name("Sig")}});
        w.pages[0].form_fields.push_back(f);
        w.has_signature_fields = true;
        if (c.stored_settings) {
            AcroFormSettings st;
            st.sig_flags = c.stored;
            // These references come from stored settings, not from page fields. They must survive
            // the finish and stay ahead of the page's own field, 17.
            st.fields = {{90, 0}, {91, 0}};
            w.acroform = st;
        }
        const std::string file = write_text(std::move(w));
        const std::string form = object_text(file, 18); // field 17, form 18
        EXPECT_NE(form.find(c.expect), std::string::npos) << form;
        if (c.stored_settings) {
            EXPECT_NE(form.find("/Fields [90 0 R 91 0 R 17 0 R]"), std::string::npos);
        }
    }
    // Settings stored but no field on any page: no form at all.
    PdfWriter w;
    w.acroform = AcroFormSettings{};
    // The search covers the whole file, so it proves both that the catalog has no /AcroForm entry
    // and that no such text occurs elsewhere.
    EXPECT_EQ(write_text(std::move(w)).find("AcroForm"), std::string::npos);
}

// Items are numbered depth first, parent before children: root 100, A 101, A1 102, A2 103, B 104,
// B1 105, B1a 106, B1b 107, leaving 108 as the next free number.
TEST(Outlines, NumberingCountsTargetsAndStyles) {
    const std::vector<ObjectRef> pages = {{50, 0}, {52, 0}};
    // Builds a closed, unstyled item with no children that points at the first page unless told
    // otherwise; the tests then change what they need.
    auto leaf = [](std::string t, OutlineTarget target = outline_target::Page{0}) {
        return OutlineItem{std::move(t), {}, std::move(target), {}, false, false, false};
    };
    OutlineItem a = leaf("A");
    a.open = true;
    a.italic = a.bold = true;
    // A named target is written as a plain string. The URI contains characters outside ASCII, so
    // it is expected in hexadecimal UTF-16 with the FEFF byte order mark.
    a.children = {leaf("A1", outline_target::Named{"chap"}),
                  leaf("A2", outline_target::Uri{"http://x/\xC3\xA9\xE2\x82\xAC"})};
    // Destination parameters left unset are written as null, which tells the viewer to keep its
    // current value. They cannot be omitted, because the array is positional.
    OutlineItem b1 = leaf("B1", outline_target::Explicit{1, dest::XYZ{}});
    b1.open = true;
    b1.children = {leaf("B1a", outline_target::Explicit{0, dest::FitH{}}),
                   leaf("B1b", outline_target::Page{2})};
    OutlineItem b = leaf("B");
    b.children = {b1};
    b.color = std::array<float, 3>{2.0f, 0, 0.5f};
    auto built = build_outlines({a, b}, pages, 100);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->next_number, 108u);
    EXPECT_EQ(built->root, (ObjectRef{100, 0}));
    auto text = [&](uint32_t n) { return serialize(built->objects.at(n)); };
    // The root counts the items visible when the document opens: A, its two children because A is
    // open, and B, which makes 4. B is closed, so its descendants do not add to it.
    EXPECT_EQ(text(100), "<</Count 4/First 101 0 R/Last 104 0 R/Type /Outlines>>");
    // /F is a bit sum, italic 1 plus bold 2, giving 3.
    EXPECT_EQ(text(101), "<</Count 2/Dest [50 0 R /Fit]/F 3/First 102 0 R/Last 103 0 R/Next 104 0 "
                         "R/Parent 100 0 R/Title (A)>>");
    EXPECT_EQ(text(102), "<</Dest (chap)/Next 103 0 R/Parent 101 0 R/Title (A1)>>");
    EXPECT_NE(text(103).find("/A <</S /URI/URI <FEFF"), std::string::npos);
    // A negative count marks a closed item; its size is the number of items that would appear on
    // opening it. B1 is itself open, so B1, B1a and B1b give -3.
    EXPECT_EQ(text(104), "<</C [2 0 0.5]/Count -3/Dest [50 0 R /Fit]/First 105 0 R/Last 105 0 "
                         "R/Parent 100 0 R/Prev 101 0 R/Title (B)>>");
    EXPECT_NE(text(105).find("/Count 2/Dest [52 0 R /XYZ null null null]"), std::string::npos);
    EXPECT_NE(text(106).find("/Dest [50 0 R /FitH null]"), std::string::npos);
    EXPECT_EQ(text(107), "<</Parent 105 0 R/Prev 106 0 R/Title (B1b)>>"); // page 2 does not exist
    // No items means no result rather than an empty root object, so the caller can skip the
    // catalog entry.
    EXPECT_FALSE(build_outlines({}, pages, 100));

    // A closed item whose only child is closed: -1.
    OutlineItem inner = leaf("in");
    inner.children = {leaf("deep")};
    OutlineItem outer = leaf("out");
    outer.children = {inner};
    auto closed = build_outlines({outer}, pages, 1);
    // The root takes number 1, so the outer item is 2. The inner item counts as one, and its
    // hidden child is not added.
    EXPECT_NE(serialize(closed->objects.at(2)).find("/Count -1"), std::string::npos);
    EXPECT_EQ(serialize(build_destination_array({1, 0}, dest::FitR{1, 2, 3, 4})),
              "[1 0 R /FitR 1 2 3 4]");
    EXPECT_EQ(serialize(build_destination_array({1, 0}, dest::FitBV{})), "[1 0 R /FitBV null]");

    // Deeper than the builder goes: the tree is cut there, counts agree with what is written.
    OutlineItem chain = leaf("bottom");
    for (size_t i = 0; i < kMaxOutlineDepth + 5; ++i) {
        OutlineItem up = leaf("level");
        up.open = true;
        // The chain is moved into its new parent before being assigned again, so each pass puts
        // one open level on top. The finished chain has kMaxOutlineDepth + 6 levels.
        up.children.push_back(std::move(chain));
        chain = std::move(up);
    }
    auto deep = build_outlines({chain}, pages, 1);
    ASSERT_TRUE(deep);
    // One object per level kept, plus the root. As every level is open, the root's count must
    // equal the number of levels kept, so links and counts were cut at the same depth.
    EXPECT_EQ(deep->objects.size(), kMaxOutlineDepth + 1);
    EXPECT_EQ(deep->objects.at(1).as_dict()->get_integer("Count"), int64_t(kMaxOutlineDepth));
}

TEST(Outlines, InTheFileAndPageReferences) {
    PdfWriter w;
    w.pages.emplace_back(10, 10);
    w.outline_items = std::vector<OutlineItem>{};
    w.page_labels = std::vector<PageLabelRange>{};
    // An empty outline takes no number: page labels get 17, Info 18.
    const std::string file = write_text(std::move(w));
    // An empty outline is dropped, while an empty label list still produces an object and a
    // catalog entry. The two cases are not handled alike.
    EXPECT_EQ(object_text(file, 17), "<</Nums []>>");
    EXPECT_NE(object_text(file, 13).find("/PageLabels 17 0 R"), std::string::npos);
    EXPECT_EQ(object_text(file, 13).find("/Outlines"), std::string::npos);

    // Near misses surround the two real pages: the tree node /Pages, a stream without a type, and
    // a /Type that is a string instead of a name. Just a /Type name equal to Page qualifies, and
    // input order is kept.
    std::vector<std::pair<uint32_t, Object>> objects = {
        {3, dict_from_entries({{"Type", Object::name("Pages")}})},
        {4, dict_from_entries({{"Type", Object::name("Page")}})},
        {5, Object::stream(Dictionary{}, Bytes{})},
        {6, dict_from_entries({{"Type", Object::string("Page")}})},
        {7, dict_from_entries({{"Type", Object::name("Page")}})}};
    EXPECT_EQ(collect_page_object_refs(objects), (std::vector<ObjectRef>{{4, 0}, {7, 0}}));
}

TEST(PageLabels, RangesStylesAndOrder) {
    // The ranges arrive out of order and two start at page 3. Sorting must be stable: both stay,
    // in the order given. An absent prefix is omitted but an empty one is written as (), style
    // None drops /S, and a start value is written only when it differs from 1, so 0 and 5 appear.
    const std::vector<PageLabelRange> ranges = {
        {std::string("A-"), 3, 1, PageLabelStyle::UpperRoman},
        {std::nullopt, 0, 1, PageLabelStyle::Decimal},
        {std::nullopt, 3, 0, PageLabelStyle::None},
        {std::string(""), 9, 5, PageLabelStyle::LowerLetters},
    };
    EXPECT_EQ(serialize(build_page_labels(ranges)),
              "<</Nums [0 <</S /D>> 3 <</P (A-)/S /R>> 3 <</St 0>> 9 <</P ()/S /a/St 5>>]>>");
}

StructItem item(std::string type, uint32_t mcid, std::vector<StructItem> children = {}) {
    StructItem i;
    i.struct_type = std::move(type);
    i.mcid = mcid;
    i.children = std::move(children);
    return i;
}

TEST(StructureTree, ElementsParentTreeAndRoleMap) {
    // Marked-content ids deliberately disagree with tree order: the figure comes first but has id
    // 1, and the section after it has id 0. This separates the parent tree's index from the
    // element numbering.
    StructItem figure = item("Figure", 1);
    figure.alt_text = "A chart";
    StructItem sect = item("Sect", 0, {item("P", 2)});
    sect.lang = "de";
    std::vector<std::pair<ObjectRef, std::vector<StructItem>>> pages = {{{20, 0}, {figure, sect}},
                                                                        {{22, 0}, {}}};
    uint32_t next = 30;
    // The root takes 30 and the parent tree 31, then elements are numbered parent before child:
    // figure 32, section 33, paragraph 34. The role "Note" is mapped twice, and the later mapping
    // wins.
    auto tree = build_structure_tree(pages, {{"Note", "P"}, {"Note", "Span"}}, next);
    EXPECT_EQ(next, 35u);
    EXPECT_EQ(tree.emission, (std::vector<uint32_t>{30, 31, 32, 33, 34}));
    std::map<uint32_t, std::string> text;
    for (const auto& [n, o] : tree.objects) text[n] = serialize(o);
    // The second page has no elements but still uses key 1 with an empty array, so the next free
    // key is 2.
    EXPECT_EQ(text[30],
              "<</K [32 0 R 33 0 R]/ParentTree 31 0 R/ParentTreeNextKey 2/RoleMap <</Note "
              "/Span>>/Type /StructTreeRoot>>");
    // Position k holds the element of marked-content id k.
    EXPECT_EQ(text[31], "<</Nums [0 [33 0 R 32 0 R 34 0 R] 1 []]>>");
    EXPECT_EQ(text[32], "<</Alt (A chart)/K 1/P 30 0 R/Pg 20 0 R/S /Figure/Type /StructElem>>");
    // An element's own content id comes first in /K, followed by references to its children. With
    // no children, /K is the bare integer instead of an array, as in 32.
    EXPECT_EQ(text[33], "<</K [0 34 0 R]/Lang (de)/P 30 0 R/Pg 20 0 R/S /Sect/Type /StructElem>>");
    EXPECT_EQ(text[34], "<</K 2/P 33 0 R/Pg 20 0 R/S /P/Type /StructElem>>");

    uint32_t n2 = 1;
    auto empty = build_structure_tree({}, {}, n2);
    ASSERT_EQ(empty.objects.size(), 2u);
    // Without elements the root and parent tree are still written, and an empty role map leaves
    // out /RoleMap altogether.
    EXPECT_EQ(serialize(empty.objects[0].second),
              "<</K []/ParentTree 2 0 R/ParentTreeNextKey 0/Type /StructTreeRoot>>");
    EXPECT_EQ(serialize(empty.objects[1].second), "<</Nums []>>");

    // Nesting beyond the limit is flattened under the deepest allowed element; every marked
    // content id keeps its element.
    StructItem chain = item("Span", kMaxStructureDepth + 3);
    // The condition tests d before decrementing it, so ids run from kMaxStructureDepth + 2 down to
    // 0. With the innermost span this gives kMaxStructureDepth + 4 elements, one id each.
    for (uint32_t d = kMaxStructureDepth + 3; d-- > 0;) chain = item("Div", d, {std::move(chain)});
    uint32_t n3 = 1;
    auto deep = build_structure_tree({{{9, 0}, {chain}}}, {}, n3);
    // No element may be lost to flattening: all kMaxStructureDepth + 4 are present, plus the root
    // and the parent tree.
    EXPECT_EQ(deep.objects.size(), kMaxStructureDepth + 4 + 2);
    const auto parent_tree = std::find_if(deep.objects.begin(), deep.objects.end(),
                                          [](const auto& o) { return o.first == 2; });
    ASSERT_NE(parent_tree, deep.objects.end());
    const Array* nums = parent_tree->second.as_dict()->get_array("Nums");
    // The checks must run in this order, since the element at index 1 can be read only once the
    // array is known to hold a key and a value.
    ASSERT_TRUE(nums && nums->size() == 2 && (*nums)[1].as_array());
    EXPECT_EQ((*nums)[1].as_array()->size(), kMaxStructureDepth + 4);
}

TEST(TaggedOutput, CatalogMetadataAndNumbers) {
    WriterConfig config;
    config.tagged = true;
    // Clearing the creator exposes two different fallbacks: the XMP packet names pdf_kiln, while
    // the Info dictionary stays empty yet still has its object.
    config.creator.reset();
    PdfWriter w(config);
    w.pages.emplace_back(10, 10);
    w.pages.emplace_back(10, 10);
    // A structure node without content still becomes element 21, and the second page gets none.
    // Both pages nevertheless carry /StructParents, each with its own key in the parent tree.
    WriterPage::add_element(w, 0, StructureNode{"P", {}, {}, {}});
    // fonts 1-12, catalog 13, tree 14, pages 15-18, root 19, parent tree 20, element 21, XMP
    // 22, Info 23.
    const std::string file = write_text(std::move(w));
    const std::string catalog = object_text(file, 13);
    EXPECT_EQ(catalog, "<</Lang (en-US)/MarkInfo <</Marked true>>/Metadata 22 0 R/Pages 14 0 "
                       "R/StructTreeRoot 19 0 R/Type /Catalog/ViewerPreferences <</DisplayDocTitle "
                       "true>>>>");
    EXPECT_NE(object_text(file, 15).find("/StructParents 0"), std::string::npos);
    EXPECT_NE(object_text(file, 17).find("/StructParents 1"), std::string::npos);
    EXPECT_EQ(object_text(file, 20), "<</Nums [0 [21 0 R] 1 []]>>");
    const std::string xmp = object_text(file, 22);
    EXPECT_TRUE(xmp.starts_with("<</Length ")) << xmp;
    EXPECT_NE(xmp.find("/Subtype /XML/Type /Metadata>>"), std::string::npos);
    EXPECT_NE(xmp.find("<rdf:li>pdf_kiln</rdf:li>"), std::string::npos); // creator unset
    EXPECT_EQ(object_text(file, 23), "<<>>");
}

TEST(XmpPacket, ExactTextAndEscaping) {
    // Ampersands, angle brackets and double quotes are escaped in both title and producer, but the
    // apostrophe is left as it is.
    const std::string p = build_xmp_packet("Tom & Jerry's <show>", "Kiln \"x\"", "de-DE");
    EXPECT_TRUE(
        p.starts_with("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "));
    EXPECT_TRUE(p.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
    EXPECT_NE(p.find("\n   <dc:title><rdf:Alt><rdf:li xml:lang=\"de-DE\">Tom &amp; Jerry's "
                     "&lt;show&gt;</rdf:li></rdf:Alt></dc:title>\n"),
              std::string::npos);
    EXPECT_NE(p.find("\n   <pdf:Producer>Kiln &quot;x&quot;</pdf:Producer>\n"), std::string::npos);
    EXPECT_NE(p.find("\n  <rdf:Description rdf:about=\"\"\n      xmlns:dc="), std::string::npos);
    // Counting line breaks catches an added or lost line that the partial searches above would
    // miss.
    EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 17);
    // An empty title keeps its element, with nothing inside, instead of being left out.
    EXPECT_NE(build_xmp_packet("", "c", "en-US").find("<rdf:li xml:lang=\"en-US\"></rdf:li>"),
              std::string::npos);
}

// A stream that takes at most `chunk` bytes per write, reports interruptions, and fails from
// a given write on.
class ChunkyStream final : public WriteSeek {
public:
    // A negative fail_at turns failure off. With zero set, the failing call reports that it
    // accepted no bytes instead of returning an error.
    ChunkyStream(size_t chunk, int fail_at = -1, bool zero = false)
        : chunk_(chunk), fail_at_(fail_at), zero_(zero) {}
    std::expected<size_t, IoError> write(std::span<const uint8_t> data) override {
        ++calls_;
        // Every third call is interrupted without taking any data, so a caller has to retry the
        // same bytes. This test comes before the failure test, so with fail_at 4 the sequence is
        // two writes, one interruption, then the failure.
        if (calls_ % 3 == 0) return std::unexpected(IoError{IoErrorKind::Interrupted, "again"});
        if (fail_at_ >= 0 && calls_ >= fail_at_) {
            if (zero_) return size_t(0);
            return std::unexpected(IoError{IoErrorKind::Other, "pipe closed"});
        }
        const size_t n = std::min(chunk_, data.size());
        bytes.insert(bytes.end(), data.begin(), data.begin() + n);
        return n;
    }
    std::expected<void, IoError> flush() override { return {}; }
    std::expected<uint64_t, IoError> seek(SeekPos pos) override {
        // Asking for the current position is the only seek allowed. A document writer that went
        // back to patch earlier bytes would fail on this stream.
        if (pos.from == SeekFrom::Current && pos.delta == 0) return bytes.size();
        return std::unexpected(IoError{IoErrorKind::Other, "no seeking"});
    }
    Bytes bytes;

private:
    size_t chunk_;
    int fail_at_;
    bool zero_;
    int calls_ = 0;
};

TEST(Sinks, EveryUseWritesTheSameFileAndFailuresAreErrors) {
    // A fresh writer is built for each call because writing consumes it. Comparing the results
    // byte for byte therefore also requires the output to be the same from run to run.
    auto sample = [] {
        PdfWriter w;
        w.pages.emplace_back(100, 100);
        TextContent hi;
        hi.text = "Hi";
        hi.font_name = "Helvetica";
        WriterPage::add_element(w, 0, hi);
        w.pages[0].end_text();
        return w;
    };
    ByteCursor plain;
    ASSERT_TRUE(write_document(sample(), plain));
    const Bytes expected = plain.bytes();

    ByteCursor prefilled;
    // Four bytes are already in the cursor before the counter wraps it. If the file used the
    // cursor's position for its cross-reference offsets, they would be 4 too high and the
    // comparison would fail.
    ASSERT_TRUE(prefilled.write_all(as_bytes("JUNK")));
    CountingWriter counted(prefilled);
    ASSERT_TRUE(write_document_to_counted_vec(sample(), counted));
    EXPECT_EQ(counted.count(), expected.size());
    // Offsets count from the wrapper's first byte.
    EXPECT_EQ(Bytes(prefilled.bytes().begin() + 4, prefilled.bytes().end()), expected);

    // Taking 7 bytes at a time forces partial writes to be continued. A writer that ignored the
    // returned count would lose data here.
    ChunkyStream stream(7);
    CountingWriter over_stream(stream);
    ASSERT_TRUE(write_document_to_counted_writer(sample(), over_stream));
    EXPECT_EQ(stream.bytes, expected);
    EXPECT_EQ(over_stream.count(), expected.size());

    ChunkyStream direct(1000);
    ASSERT_TRUE(write_document_to_writer(sample(), direct));
    EXPECT_EQ(direct.bytes, expected);

    // A short or failed write is an error, never success.
    ChunkyStream failing(5, 4);
    auto r = write_document_to_writer(sample(), failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IO error: pipe closed");
    // Accepting zero bytes without an error must end in failure; retrying forever would hang the
    // test.
    ChunkyStream stalled(5, 4, true);
    CountingWriter over_stalled(stalled);
    auto s = write_document_to_counted_writer(sample(), over_stalled);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "IO error: failed to write whole buffer");
    // The counter reports bytes the stream accepted, not bytes offered to it, even after a
    // failure.
    EXPECT_EQ(over_stalled.count(), stalled.bytes.size());
}

TEST(EntryPoints, BuilderBytesAndImagePages) {
    DocumentBuilder builder;
    builder.title = "Built";
    auto bytes = compose_and_write_pdf_bytes(std::move(builder));
    ASSERT_TRUE(bytes);
    const std::string file(as_text(*bytes));
    EXPECT_TRUE(file.starts_with("%PDF-1.7\n"));
    EXPECT_TRUE(file.ends_with("%%EOF"));
    EXPECT_NE(file.find("/Title (Built)"), std::string::npos);

    // Each call encodes a new flat grey image into its own buffer. Widening w before the
    // multiplication keeps the pixel count from overflowing int.
    auto jpeg = [](int w, int h) {
        ImageXObjectData d;
        d.data = make_shared_bytes(
            kiln_test::make_jpeg(w, h, TJPF_GRAY, std::vector<uint8_t>(size_t(w) * h, 90)));
        d.width = w;
        d.height = h;
        d.color_space = ColorSpace::Gray;
        d.filter = ImageFilter::Dct;
        return d;
    };
    ImagePagesOptions letter;
    // Margins of 72 leave a 468 by 648 box on the 612 by 792 page. A 2000 by 1000 image scales by
    // the smaller ratio, 468 / 2000, to 468 by 234, and is centred at y = 72 + (648 - 234) / 2 =
    // 279.
    letter.margin_left = letter.margin_right = letter.margin_top = letter.margin_bottom = 72;
    const struct {
        ImagePagesOptions options;
        uint32_t w, h;
        const char* cm;
    } cases[] = {
        {letter, 2000, 1000, "468 0 0 234 72 279 cm"},
        {letter, 1000, 2000, "324 0 0 648 144 72 cm"},
        {letter, 1224, 1584, "468 0 0 605.6471 72 93.17645 cm"},
        {ImagePagesOptions{{}, {}, {}, PageSize{PageSizeKind::A4}, 0, 0, 0, 0}, 1190, 1684,
         "595 0 0 842 0 0 cm"},
    };
    for (const auto& c : cases) {
        // The two images hold equal bytes in separate buffers, so finding one image object below
        // shows that they are matched by content, not by pointer.
        const ImageXObjectData images[] = {jpeg(c.w, c.h), jpeg(c.w, c.h)};
        auto out = write_image_pages_pdf(c.options, images);
        ASSERT_TRUE(out);
        const std::string pdf(as_text(*out));
        EXPECT_NE(pdf.find(c.cm), std::string::npos) << c.cm;
        EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
        // Identical images: one XObject.
        const size_t first = pdf.find("/Subtype /Image");
        // The first match must exist before searching beyond it; otherwise a file with no image at
        // all would pass the next check too.
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(pdf.find("/Subtype /Image", first + 1), std::string::npos);
        EXPECT_NE(pdf.find("/Creator (pdf_kiln)"), std::string::npos);
    }
    // With no images the result is a valid call that yields a document with an empty page tree,
    // not an error.
    auto none = write_image_pages_pdf(letter, {});
    ASSERT_TRUE(none);
    EXPECT_NE(std::string(as_text(*none)).find("<</Count 0/Kids []/Type /Pages>>"),
              std::string::npos);
    // Margins wider than the page: still a normalised, non-negative box.
    ImagePagesOptions wide = letter;
    // The margins total 800 on a page 612 wide, giving a width of -188. Once normalised it is 188,
    // smaller than the height of 648, so the square image is drawn at 188 by 188.
    wide.margin_left = wide.margin_right = 400;
    const ImageXObjectData one[] = {jpeg(10, 10)};
    auto flipped = write_image_pages_pdf(wide, one);
    ASSERT_TRUE(flipped);
    EXPECT_NE(std::string(as_text(*flipped)).find("188 0 0 188 "), std::string::npos);
}

} // namespace
} // namespace pdf_kiln::writer

namespace pdf_kiln::writer {
namespace {

TEST(TaggedOutput, DeepStructureNestingIsFlattenedNotLost) {
    const size_t levels = kMaxStructureDepth + 40;
    TextContent leaf;
    leaf.text = "deepest words";
    StructureNode node{"Span", {leaf}, {}, {}};
    // The span sits inside kMaxStructureDepth + 40 nested divisions, well past the limit. Each
    // pass moves the node built so far into a new parent.
    for (size_t i = 0; i < levels; ++i) node = StructureNode{"Div", {std::move(node)}, {}, {}};
    WriterConfig config;
    config.tagged = true;
    PdfWriter w(config);
    w.pages.emplace_back(100, 100);
    WriterPage::add_element(w, 0, node);
    w.pages[0].end_text();
    // One marked-content sequence per level kept; the text is drawn all the same.
    EXPECT_EQ(w.pages[0].next_mcid, kMaxStructureDepth);
    // The walk follows the first child down and counts steps, not items, hence the + 1 in the
    // comparison. It must happen before the writer is moved into write_document.
    size_t depth = 0;
    for (const StructItem* it = &w.pages[0].struct_items.at(0); !it->children.empty();
         it = &it->children[0])
        ++depth;
    EXPECT_EQ(depth + 1, kMaxStructureDepth);
    ByteCursor out;
    ASSERT_TRUE(write_document(std::move(w), out));
    EXPECT_NE(std::string(as_text(out.bytes())).find("(deepest words) Tj"), std::string::npos);
}

} // namespace
} // namespace pdf_kiln::writer
