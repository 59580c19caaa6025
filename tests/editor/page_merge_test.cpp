// Pages merged from another document, pages extracted into a new file, and pending edits
// committed into a new source: what the editor holds and what its save writes, read back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "editor/form_fields.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/editor_checks.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;
using kiln_test::TextPagesOptions;

// Page numbers in the text start at 1 in each file, so pages merged from a second fixture repeat
// the texts of the first. A per_node value puts the pages under intermediate tree nodes.
Bytes pages_pdf(int n, int per_node = 0) {
    TextPagesOptions o;
    o.pages = n;
    o.per_node = per_node;
    return kiln_test::text_pages_pdf(o);
}

DocumentEditor editor_of(const Bytes& bytes) { return kiln_test::editor_of_bytes(bytes); }

// Uses default options, so the file is written without the incremental flag. The editor is not
// const because a save changes it: pending attachments, for one, are consumed.
Bytes save(DocumentEditor& e) {
    auto bytes = save_to_bytes(e, SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

// Throws on failure, so tests can use the returned document without a check.
std::unique_ptr<PdfDocument> reopen(const Bytes& bytes) {
    auto doc = open_document_from_bytes(bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// The decoded content of every page, in order: each fixture page says "Page N". Whether the
// stream ends in a newline is no concern of these tests.
std::vector<std::string> contents(const PdfDocument& doc) {
    std::vector<std::string> out;
    const uint64_t n = doc.page_count().value_or(0);
    for (uint64_t i = 0; i < n; ++i) {
        auto c = doc.decode_page_contents(i);
        // A page that fails to decode becomes "?" instead of being left out, so the list keeps one
        // entry per page and a mismatch shows at the right position.
        std::string text = c ? std::string(c->begin(), c->end()) : "?";
        if (c && (text.empty() || text.back() != '\n')) text.push_back('\n');
        out.push_back(std::move(text));
    }
    return out;
}

// Must equal the fixture's content stream byte for byte, with the newline that contents() adds
// when it is absent. The number is the page's place in its own file, counted from 1.
std::string page_text(int n) {
    return fmt::format("BT /F1 24 Tf 72 600 Td (Page {}) Tj ET\n", n);
}

// Searches the raw file, so text inside compressed or encrypted data is not found. A needle also
// matches longer words that begin with it, which callers have to allow for.
size_t count_of(const Bytes& bytes, std::string_view needle) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string_view::npos; ++at) ++n;
    return n;
}

TEST(PageMerge, AppendsPagesWithWhatTheyInheritAndSharedObjectsOnce) {
    DocumentEditor e = editor_of(pages_pdf(2));
    // Four pages under intermediate nodes that hold the media box; one font shared by all.
    auto other = reopen(pages_pdf(4, 2));
    auto merged = e.merge_from(*other);
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(*merged, 4u);
    EXPECT_EQ(e.page_count(), 6u);
    EXPECT_TRUE(e.is_modified());

    const Bytes out = save(e);
    auto doc = reopen(out);
    EXPECT_EQ(contents(*doc), (std::vector<std::string>{page_text(1), page_text(2), page_text(1),
                                                        page_text(2), page_text(3),
                                                        page_text(4)}));
    // Positions 0 and 1 are the target's own pages; the four merged ones follow them.
    for (uint64_t i = 2; i < 6; ++i) {
        auto box = doc->page_media_box(i);
        ASSERT_TRUE(box);
        EXPECT_EQ(*box, (std::array<float, 4>{0, 0, 500, 700})) << i;
        auto page = doc->load_object(*doc->page_ref(i));
        ASSERT_TRUE(page && page->as_dict());
        EXPECT_TRUE(page->as_dict()->get("Resources")) << i; // inherited, written in
    }
    // The source's font and one copy for all four merged pages.
    EXPECT_EQ(count_of(out, "/BaseFont /Helvetica"), 2u);

    // Merging a document without pages appends nothing and changes nothing.
    DocumentEditor fresh = editor_of(pages_pdf(1));
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic();
    auto none = fresh.merge_from_bytes(b.data());
    ASSERT_TRUE(none) << none.error().message();
    // No pages to append is a success with a count of zero, and it must not mark the editor as
    // modified, unlike the unreadable input below, which is a failed result.
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(fresh.is_modified());
    EXPECT_TRUE(fresh.merged_pages.empty());

    EXPECT_FALSE(fresh.merge_from_bytes(as_bytes("not a pdf at all")));
}

TEST(PageMerge, AnnotationPointingBackAndLinksBetweenMergedPages) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The media box is on the tree node only, so a page that leaves this tree has to take the box
    // along.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R >>");
    // The annotation points back at its own page and on to the other one. A copy that simply
    // followed references would meet the pages again, so both must map to the merged pages already
    // made.
    b.object(5, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /P 3 0 R /Dest [4 0 R /Fit] >>");
    b.finish_classic();
    DocumentEditor e = editor_of(pages_pdf(1));
    ASSERT_TRUE(e.merge_from_bytes(b.data()));
    ASSERT_EQ(e.merged_pages.size(), 2u);
    const MergedPage& first = e.merged_pages[0];
    const MergedPage& second = e.merged_pages[1];
    ASSERT_EQ(first.objects.size(), 1u); // the annotation only: the pages are not copied again
    const Dictionary* annot = first.objects[0].second.as_dict();
    ASSERT_TRUE(annot);
    // References are rewritten to the numbers that the merged pages got in the target, with
    // generation 0, not left as 3 and 4 from the other file.
    EXPECT_EQ(annot->get_reference("P"), (ObjectRef{first.number, 0}));
    EXPECT_EQ((*annot->get_array("Dest"))[0].as_reference(), (ObjectRef{second.number, 0}));
    // The old parent belongs to the other document's page tree, so the held page must not keep a
    // link to it.
    EXPECT_FALSE(first.page.as_dict()->contains("Parent"));

    auto doc = reopen(save(e));
    EXPECT_EQ(doc->page_count().value_or(0), 3u);
    // Position 2 is the second merged page, after one own page. Its box is the other document's
    // inherited one, not the 500 by 700 of the fixture pages.
    EXPECT_EQ(*doc->page_media_box(2), (std::array<float, 4>{0, 0, 300, 300}));
}

TEST(PageMerge, EditsOfMergedPagesActOnThemAfterADeletion) {
    DocumentEditor e = editor_of(pages_pdf(3));
    // The deletion has to come before the merge: once merged pages are present, delete_pages
    // refuses.
    ASSERT_TRUE(e.delete_pages({0}));
    ASSERT_TRUE(e.merge_from_bytes(pages_pdf(2, 2)));
    // Three own pages less one deleted, plus two merged, makes four.
    ASSERT_EQ(e.page_count(), 4u);
    // Position 2 is the first merged page; its key is no source page's index.
    EXPECT_GE(e.page_key(2), kMergedPageKeyBase);
    // Edits are held by page key, so two merged pages with one key would share their rotation and
    // crop box.
    EXPECT_NE(e.page_key(2), e.page_key(3));
    ASSERT_TRUE(e.set_page_rotation(2, 90));
    ASSERT_TRUE(e.set_crop_box(3, {10, 20, 110, 220}));
    ASSERT_TRUE(e.rotate_all_pages(180)); // reads the merged pages' own rotation
    auto info = e.page_info(3);
    ASSERT_TRUE(info) << info.error().message();
    // The width is that of the media box, 500, although the crop box just set is only 100 wide.
    EXPECT_EQ(info->width, 500);
    auto box = e.page_media_box(3);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (PageBox{0, 0, 500, 700}));

    auto doc = reopen(save(e));
    ASSERT_EQ(doc->page_count().value_or(0), 4u);
    EXPECT_EQ(contents(*doc), (std::vector<std::string>{page_text(2), page_text(3), page_text(1),
                                                        page_text(2)}));
    EXPECT_EQ(doc->page_rotation(0).value_or(-1), 180);
    EXPECT_EQ(doc->page_rotation(1).value_or(-1), 180);
    // The all-pages rotation adds to what a page already has: 90 + 180 = 270 here, while the other
    // pages go from 0 to 180.
    EXPECT_EQ(doc->page_rotation(2).value_or(-1), 270);
    EXPECT_EQ(doc->page_rotation(3).value_or(-1), 180);
    auto p3 = doc->load_object(*doc->page_ref(3));
    const Array* crop = p3->as_dict()->get_array("CropBox");
    ASSERT_TRUE(crop);
    // The four numbers are written as they were given, as corners: the last stays 220 and is not
    // turned into a height of 200.
    EXPECT_EQ((*crop)[3].as_number(), 220);
    // The crop box was set at position 3 only, so neither its merged neighbour nor an own page may
    // show one.
    EXPECT_FALSE(doc->load_object(*doc->page_ref(2))->as_dict()->contains("CropBox"));
    EXPECT_FALSE(doc->load_object(*doc->page_ref(0))->as_dict()->contains("CropBox"));
}

TEST(PageMerge, PositionsOfMergedPagesFailCleanly) {
    DocumentEditor e = editor_of(pages_pdf(2));
    ASSERT_TRUE(e.merge_from_bytes(pages_pdf(2)));
    // The calls run in order while the array is built, all on one editor. Each must fail without
    // changing it, or the page counts in later messages would no longer fit.
    struct Case {
        Status status;
        std::string message;
    } cases[] = {
        {e.move_page(2, 0), "Invalid PDF: Page index out of range (document has 4 pages)"},
        {e.move_page(0, 3), "Invalid PDF: Page index out of range (document has 4 pages)"},
        {e.select_pages({0}), "Invalid PDF: select_pages does not yet support documents with "
                              "pages added via merge_from"},
        {e.delete_pages({3}), "Invalid PDF: select_pages does not yet support documents with "
                              "pages added via merge_from"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.status) << c.message;
        EXPECT_EQ(c.status.error().message(), c.message);
    }
    writer::ByteCursor sink;
    // Position 2 exists in the editor but is a merged page, which cannot be extracted. The message
    // therefore counts the 2 own pages, while index 9 below lies beyond all 4 and is reported
    // against that total.
    auto merged_position = e.extract_pages({0, 2}, sink);
    ASSERT_FALSE(merged_position);
    EXPECT_EQ(merged_position.error().message(),
              "Invalid PDF: page index 2 out of range (document has 2 pages)");
    auto beyond = e.extract_pages({9}, sink);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(),
              "Invalid PDF: page index 9 out of range (document has 4 pages)");
    EXPECT_EQ(e.extract_pages({}, sink).error().message(),
              "Invalid PDF: pages list must not be empty");
    // Moves among the own pages still work, so a merge blocks only moves that touch merged
    // positions.
    EXPECT_TRUE(e.move_page(1, 0));
}

TEST(PageMerge, ExtractionLeavesTheEditorAsItWas) {
    DocumentEditor e = editor_of(pages_pdf(4));
    ASSERT_TRUE(e.set_page_rotation(2, 90));
    e.embed_file("kept.txt", Bytes{'k'});
    const auto order = e.page_order;
    for (const bool modified : {false, true}) {
        // The flag is set by hand so that both states are tried: the extraction must put back what
        // it found, neither clearing the flag nor raising it.
        e.modified = modified;
        writer::ByteCursor sink;
        // The selection may repeat a page and need not be in order. Indices 2, 0, 2 give the texts
        // of pages 3, 1, 3.
        ASSERT_TRUE(e.extract_pages({2, 0, 2}, sink));
        EXPECT_EQ(e.page_order, order);
        EXPECT_EQ(e.is_modified(), modified);
        ASSERT_EQ(e.embedded_files.size(), 1u); // not consumed by the extraction
        auto doc = reopen(sink.take_bytes());
        EXPECT_EQ(contents(*doc),
                  (std::vector<std::string>{page_text(3), page_text(1), page_text(3)}));
        // The pending rotation goes along with the extracted page, though the editor itself has
        // not been saved.
        EXPECT_EQ(doc->page_rotation(0).value_or(-1), 90);
        EXPECT_EQ(doc->page_rotation(1).value_or(-1), 0);
        // No attachment in the extracted file.
        auto cat = doc->catalog();
        // Attachments are listed under the catalog's /Names, so its absence shows that the pending
        // file stayed out of the extraction.
        EXPECT_FALSE(cat->as_dict()->contains("Names"));
    }
    // The editor's own save still has all four pages and the attachment, and consumes it.
    auto doc = reopen(save(e));
    EXPECT_EQ(doc->page_count().value_or(0), 4u);
    EXPECT_TRUE(doc->catalog()->as_dict()->contains("Names"));
    // Unlike an extraction, a real save uses up the pending attachments, so a later one does not
    // write them again.
    EXPECT_TRUE(e.embedded_files.empty());
}

TEST(PageMerge, CommitAppliesEverythingOnce) {
    DocumentEditor e = editor_of(pages_pdf(3));
    ASSERT_TRUE(e.delete_pages({1}));
    ASSERT_TRUE(e.merge_from_bytes(pages_pdf(2)));
    // After the deletion the own pages are at 0 and 1, so position 2 is the first merged page.
    // Rotations are set on both kinds to show that the commit applies each to the right page.
    ASSERT_TRUE(e.set_page_rotation(2, 90)); // a merged page
    ASSERT_TRUE(e.set_page_rotation(0, 270));
    e.set_title("Committed");
    e.embed_file("a.txt", Bytes{'a'});
    ASSERT_TRUE(e.commit_pending());
    EXPECT_FALSE(e.is_modified());
    // The pending lists must be empty after the commit. Anything left in them would be applied a
    // second time by the next save, on top of the new source.
    EXPECT_TRUE(e.merged_pages.empty());
    EXPECT_TRUE(e.page_overrides.empty());
    EXPECT_TRUE(e.embedded_files.empty());
    EXPECT_EQ(e.page_count(), 4u);
    EXPECT_EQ(e.current_metadata()->title, std::optional<std::string>("Committed"));

    // Nothing pending: a commit does nothing, a save writes the committed document as it is.
    ASSERT_TRUE(e.commit_pending());
    // Position 3 held a merged page before the commit and is now a page of the source, so it takes
    // edits like any other.
    ASSERT_TRUE(e.set_page_rotation(3, 180));
    const Bytes out = save(e);
    auto doc = reopen(out);
    EXPECT_EQ(contents(*doc), (std::vector<std::string>{page_text(1), page_text(3), page_text(1),
                                                        page_text(2)}));
    EXPECT_EQ(doc->page_rotation(0).value_or(-1), 270);
    EXPECT_EQ(doc->page_rotation(1).value_or(-1), 0);
    EXPECT_EQ(doc->page_rotation(2).value_or(-1), 90);
    EXPECT_EQ(doc->page_rotation(3).value_or(-1), 180);
    // The attachment is already in the committed source. A count of 2 would mean that the save had
    // added it again.
    EXPECT_EQ(count_of(out, "/Type /Filespec"), 1u);
    // The shorter needle also matches "/Type /Pages", so the tree nodes are taken off: with one
    // node, 5 - 1 = 4 pages.
    EXPECT_EQ(count_of(out, "/Type /Page") - count_of(out, "/Type /Pages"), 4u);
}

// A one-page form: a text field "name" that is its own widget and a check box "agree" whose
// widget is its kid. The form is held in the catalog or by reference, with its /Fields array
// direct or by reference; its default appearance names /Helv of its resources.
Bytes form_pdf(bool indirect_form, const std::string& value) {
    PdfBuilder b;
    // The braces after /Fields are a placeholder, filled either with a reference or with the array
    // itself. The string is put together at run time, which is why fmt::runtime is needed below.
    const std::string form = "<< /Fields {} /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 7 0 R "
                             ">> >> /NeedAppearances true >>";
    if (indirect_form) {
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 10 0 R >>");
        b.object(10, fmt::format(fmt::runtime(form), "11 0 R"));
        b.object(11, "[4 0 R 5 0 R]");
    } else {
        b.object(1, fmt::format(fmt::runtime("<< /Type /Catalog /Pages 2 0 R /AcroForm " + form +
                                             " >>"),
                                "[4 0 R 5 0 R]"));
    }
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // /Annots lists the text field 4 and the widget 6, but not field 5. From the page, the check
    // box field is reached only through its widget's /Parent.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 6 0 R] "
                "/Contents 8 0 R /Resources << /Font << /F1 7 0 R >> >> >>");
    // The value goes between the parentheses unescaped, so callers must pass text without
    // unbalanced parentheses or backslashes. The field has no /DA of its own and relies on the
    // form's.
    b.object(4, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V ({}) "
                            "/Rect [10 10 200 30] /P 3 0 R >>",
                            value));
    b.object(5, "<< /FT /Btn /T (agree) /V /Yes /Kids [6 0 R] >>");
    // The widget has no /T, so its name comes from its parent. Both states share one empty
    // appearance, as only the state name matters here.
    b.object(6, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [10 50 30 70] /AS /Yes "
                "/AP << /N << /Yes 9 0 R /Off 9 0 R >> >> /P 3 0 R >>");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(8, "", "BT /F1 12 Tf 10 100 Td (Form page) Tj ET\n");
    b.stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
    b.finish_classic();
    return b.data();
}

// Each named field of the saved form with its value as text ("Yes" for a box that is on).
std::vector<std::pair<std::string, std::string>> field_values(const Bytes& saved) {
    DocumentEditor e = editor_of(saved);
    auto fields = read_acroform_fields(e);
    if (!fields) throw std::runtime_error(fields.error().message());
    std::vector<std::pair<std::string, std::string>> out;
    for (const FieldInfo& f : *fields) {
        // Nodes without a name of their own, such as a check box's widget, are left out so that
        // each field appears once.
        if (f.partial_name.empty()) continue;
        // Text and on/off values are turned into strings; a field with another kind of value, or
        // none, shows as "?".
        std::string v = "?";
        if (const std::string* t = std::get_if<std::string>(&f.value)) v = *t;
        if (const bool* on = std::get_if<bool>(&f.value)) v = *on ? "Yes" : "Off";
        out.emplace_back(f.name, v);
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(PageMerge, FieldsOfMergedPagesJoinTheForm) {
    struct Case {
        std::string what;
        Bytes target;
        std::vector<Bytes> merged;
        Fields expected;
    } cases[] = {
        {"a document without a form takes the other's fields as they are",
         pages_pdf(1),
         {form_pdf(false, "Alice")},
         {{"name", "Alice"}, {"agree", "Yes"}}},
        {"a clashing name takes a suffix, so both fields keep their own values",
         form_pdf(false, "Alice"),
         {form_pdf(true, "Bob")},
         {{"name", "Alice"}, {"agree", "Yes"}, {"name+1", "Bob"}, {"agree+1", "Yes"}}},
        {"a referenced form and a second merge: the next free suffix",
         form_pdf(true, "Alice"),
         {form_pdf(false, "Bob"), form_pdf(false, "Carol")},
         {{"name", "Alice"},
          {"agree", "Yes"},
          {"name+1", "Bob"},
          {"agree+1", "Yes"},
          {"name+2", "Carol"},
          {"agree+2", "Yes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentEditor e = editor_of(c.target);
        // All merges are made before the single save, so a new name must avoid the names of
        // earlier merges still pending as well as the target's. "Carol" therefore gets name+2, as
        // "Bob" already has name+1.
        for (const Bytes& other : c.merged) ASSERT_TRUE(e.merge_from_bytes(other));
        const Bytes out = save(e);
        // The order counts too: the target's fields come first, then those of each merge in turn.
        EXPECT_EQ(field_values(out), c.expected);

        // The widgets keep the other form's default appearance and its font resources.
        auto doc = reopen(out);
        // Held by value, since the dictionary pointers taken below point into these objects and
        // must not outlive them.
        const Object catalog = *doc->catalog();
        const Object form = [&] {
            // The form may be direct or referenced in the saved file, depending on the target, so
            // both are resolved to a copy here.
            const Object* f = catalog.as_dict()->get("AcroForm");
            return f->is_reference() ? *doc->load_object(*f->as_reference()) : *f;
        }();
        const Dictionary* dr = form.as_dict()->get_dict("DR");
        ASSERT_TRUE(dr && dr->get_dict("Font") && dr->get_dict("Font")->contains("Helv"));
        EXPECT_EQ(form.as_dict()->get("NeedAppearances")->as_bool(), std::optional<bool>(true));
        // The last page comes from the last document merged, so the widget checked below is a
        // merged one. Its page lists the text field first.
        const uint64_t last = doc->page_count().value_or(0) - 1;
        auto page = doc->load_object(*doc->page_ref(last));
        const auto widget = (*page->as_dict()->get_array("Annots"))[0].as_reference();
        auto field = doc->load_object(*widget);
        // The fixture has /DA on the form only. Finding it on the field shows that the merge wrote
        // it in, so the field does not depend on the default of the form it joined.
        const Bytes* da = field->as_dict()->get("DA")->as_string();
        ASSERT_TRUE(da);
        EXPECT_EQ(std::string(da->begin(), da->end()), "/Helv 10 Tf 0 g");

        if (kiln_test::have_tool("qpdf")) {
            kiln_test::TempDir dir;
            kiln_test::write_file(dir / "out.pdf", std::string(out.begin(), out.end()));
            EXPECT_EQ(kiln_test::qpdf_problems(dir.file("out.pdf")), "");
            auto json = kiln_test::run_command("qpdf --json --json-key=acroform " +
                                               dir.file("out.pdf"));
            // The names are checked a second time through qpdf's own reading of the form, so the
            // test does not rest on the engine alone.
            for (const auto& [name, value] : c.expected)
                EXPECT_NE(json.output.find("\"fullname\": \"" + name + "\""), std::string::npos)
                    << name;
        }
    }
}

TEST(PageMerge, MergedFieldsAfterExtractionAndCommit) {
    DocumentEditor e = editor_of(form_pdf(false, "Alice"));
    ASSERT_TRUE(e.merge_from_bytes(form_pdf(false, "Bob")));

    // An extraction holds own pages only, so only the own fields, and nothing dangling.
    writer::ByteCursor sink;
    ASSERT_TRUE(e.extract_pages({0}, sink));
    const Bytes extracted = sink.take_bytes();
    EXPECT_EQ(field_values(extracted), (Fields{{"name", "Alice"}, {"agree", "Yes"}}));
    // The extraction left the merged form as it was: the two pending fields, name and agree, still
    // wait for the next save or commit.
    EXPECT_EQ(e.merged_form.fields.size(), 2u);

    // Committed, the merged fields are fields of the new source: a value can be set on them,
    // each is listed once, and a further merge renames against them.
    ASSERT_TRUE(e.commit_pending());
    EXPECT_TRUE(e.merged_form.fields.empty());
    ASSERT_TRUE(e.set_form_field_value("name+1", std::string("Dora")));
    // The source now holds name and name+1, so the new field must become name+2. This shows that
    // renaming looks at the committed fields, not only at pending ones.
    ASSERT_TRUE(e.merge_from_bytes(form_pdf(false, "Eve")));
    const Bytes out = save(e);
    EXPECT_EQ(field_values(out), (Fields{{"name", "Alice"},
                                         {"agree", "Yes"},
                                         {"name+1", "Dora"},
                                         {"agree+1", "Yes"},
                                         {"name+2", "Eve"},
                                         {"agree+2", "Yes"}}));
    // The needle is left open at its end, so it matches name, name+1 and name+2, once each. A
    // fourth match would mean that a field was written twice.
    EXPECT_EQ(count_of(out, "/T (name"), 3u);
}

} // namespace
} // namespace pdf_kiln
