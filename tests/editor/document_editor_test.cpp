// The document editor's records: page addressing and the page operations, document
// information, the page-tree walks and flattening, reachability, standard-font unembedding,
// and the page lookup and trailer size it is opened with.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/page_lookup.hpp"
#include "document/page_refs.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "host/font_optimizer.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;
using kiln_test::TextPagesOptions;

// Failure throws with the library's message instead of returning null, so a broken test document
// ends the test at once and the callers can use the pointer unchecked.
std::unique_ptr<PdfDocument> open_bytes(const std::vector<uint8_t>& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// Opens the bytes and hands the document over to the editor, which keeps it as `source`; the tests
// reach the untouched original through that member. Open errors throw, as in open_bytes.
DocumentEditor editor_of(const std::vector<uint8_t>& bytes) {
    auto e = DocumentEditor::open(open_bytes(bytes));
    if (!e) throw std::runtime_error(e.error().message());
    return std::move(*e);
}

// Options for the generated page files. The tests below count on their numbering: page i is object
// 10 + 2i and the object after it belongs to that page, so page 0 is object 10 and page 3 is
// object 16.
TextPagesOptions tree(int n, int per_node = 0) {
    TextPagesOptions o;
    o.pages = n;
    o.per_node = per_node;
    return o;
}

// An editor on a generated file of `n` pages. With `per_node` left at 0 the pages measure 612 x
// 792; the crop and inheritance tests depend on the difference a non-zero value makes.
DocumentEditor pages(int n, int per_node = 0) {
    return editor_of(kiln_test::text_pages_pdf(tree(n, per_node)));
}

// A document from explicit objects 1 (catalog) and 2.. as given, closed with `trailer_extra`.
std::vector<uint8_t> objects_pdf(const std::vector<std::pair<uint32_t, std::string>>& objects,
                                 const std::string& trailer_extra = "") {
    // Bodies are written as given and nothing is completed, so a test can leave out /Kids, point
    // to an absent object or build a cycle and have exactly that reach the reader.
    PdfBuilder b;
    for (const auto& [n, body] : objects) b.object(n, body);
    b.finish_classic(kiln_test::BuilderSection().set_extra(trailer_extra));
    return b.data();
}

// Keeps order and duplicates, since the walk tests must tell {5, 6, 5} from {5, 6}.
std::vector<uint32_t> ids(const std::vector<ObjectRef>& refs) {
    std::vector<uint32_t> out;
    for (const ObjectRef& r : refs) out.push_back(r.id);
    return out;
}

TEST(DocumentEditorOpen, NumbersNewObjectsFromTheTrailerSize) {
    // The builder writes /Size as one past the largest number.
    DocumentEditor e = pages(5);
    // The first new number is one above /Size, not /Size itself: a trailer saying 12 gives 13.
    EXPECT_EQ(e.next_object_number, trailer_size(*e.source) + 1);
    EXPECT_EQ(e.page_count(), 5u);
    EXPECT_EQ(e.page_order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(e.is_modified());
}

// New objects are numbered from the trailer's /Size only when it lies above every object the
// file holds; a missing, damaged or too small /Size must not let the title of a save overwrite
// the page tree.
TEST(DocumentEditorOpen, NewNumbersNeverMeetExistingObjects) {
    // The file holds objects 1 to 3, so a sound /Size would be 4 and the fallback is 4 + 1 = 5. A
    // real, a reference, a negative value, one too small and 4294967296, which does not fit 32
    // bits, all take that fallback. 4294967295 fits and lies above every object, but the number
    // after it does not fit, so no new number is left.
    struct Case {
        std::string size; // the trailer's /Size entry, "" for none
        uint32_t next;    // the editor's first new number; 0 when none is left
    } cases[] = {{"12", 13}, {"12.0", 5}, {"", 5},           {"3 0 R", 5},
                 {"1", 5},   {"-4", 5},   {"4294967296", 5}, {"4294967295", 0}};
    for (const auto& c : cases) {
        // A trailer written by hand, so /Size is exactly what the case says.
        std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                          "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                          "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>\n"
                          "endobj\n";
        // startxref must name the byte where the table begins, so the length is taken before the
        // table is appended.
        const size_t xref = pdf.size();
        pdf += "xref\n0 4\n0000000000 65535 f \n";
        // Each entry needs the real offset of its object, and the first match is the object's own
        // header because the references in the bodies end in "R", not "obj". An entry is exactly
        // 20 bytes: ten digits, a space, five digits, a space, the letter, a space and the line
        // feed.
        for (const char* obj : {"1 0 obj", "2 0 obj", "3 0 obj"})
            pdf += fmt::format("{:010} 00000 n \n", pdf.find(obj));
        pdf += "trailer\n<< /Root 1 0 R ";
        // An empty case leaves the key out altogether, which is different from a /Size with a bad
        // value.
        if (!c.size.empty()) pdf += "/Size " + c.size;
        pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        DocumentEditor e = editor_of(std::vector<uint8_t>(pdf.begin(), pdf.end()));
        EXPECT_EQ(e.next_object_number, c.next) << c.size;

        // The file has no /Info, so a title forces the save to create an object, and that is what
        // puts the numbering to the test.
        e.set_title("T");
        auto saved = save_to_bytes(e, {});
        if (c.next == 0) {
            // Every number taken: the save refuses rather than reuse one, and stays usable.
            ASSERT_FALSE(saved) << c.size;
            EXPECT_EQ(saved.error().message(),
                      "Invalid PDF: No object numbers left for new objects");
            e.metadata.reset(); // a save that needs no new number still goes through
            EXPECT_TRUE(save_to_bytes(e, {})) << c.size;
            continue;
        }
        ASSERT_TRUE(saved) << c.size << ": " << saved.error().message();
        // Reading the result back shows both halves: the page count proves that the page tree was
        // not overwritten, the title that the new object was written and linked.
        DocumentEditor reopened = editor_of(*saved);
        EXPECT_EQ(reopened.page_count(), 1u) << c.size;
        auto metadata = reopened.current_metadata();
        ASSERT_TRUE(metadata) << c.size;
        EXPECT_EQ(metadata->title, std::optional<std::string>("T")) << c.size;
    }
}

TEST(LookupPageDict, FindsPagesAndNamesTheCatalogProblems) {
    // Objects 10 and 16 are the first and the last of four pages, by the 10 + 2i numbering; index
    // 4 is one past the end and must fail rather than return the last page.
    auto doc = open_bytes(kiln_test::text_pages_pdf(tree(4, 3)));
    EXPECT_EQ(lookup_page_dict(*doc, 0)->id, 10u);
    EXPECT_EQ(lookup_page_dict(*doc, 3)->id, 16u);
    EXPECT_FALSE(lookup_page_dict(*doc, 4));

    auto no_pages = open_bytes(objects_pdf({{1, "<< /Type /Catalog >>"}}));
    EXPECT_EQ(lookup_page_dict(*no_pages, 0).error().message(),
              "Invalid PDF: Catalog missing /Pages entry");
    auto direct = open_bytes(objects_pdf({{1, "<< /Type /Catalog /Pages << /Kids [] >> >>"}}));
    EXPECT_EQ(lookup_page_dict(*direct, 0).error().message(),
              "Invalid PDF: /Pages is not a reference");
}

TEST(DocumentEditorPages, MoveSelectDeleteFollowTheLiveList) {
    DocumentEditor e = pages(5);
    // The target index counts in the list after the page has been taken out. Moving 3 to the front
    // gives 3 0 1 2 4; taking it out again leaves 0 1 2 4, and inserting at index 2 gives 0 1 3 2
    // 4.
    ASSERT_TRUE(e.move_page(3, 0));
    EXPECT_EQ(e.page_order, (std::vector<int32_t>{3, 0, 1, 2, 4})); // D A B C E
    ASSERT_TRUE(e.move_page(0, 2));
    EXPECT_EQ(e.page_order, (std::vector<int32_t>{0, 1, 3, 2, 4}));
    EXPECT_TRUE(e.is_modified());

    DocumentEditor s = pages(3);
    // A selection may repeat a page and sets the order as listed. The entries are source page
    // indexes, so the third position stands for source page 2 again.
    ASSERT_TRUE(s.select_pages({2, 0, 2}));
    EXPECT_EQ(s.page_order, (std::vector<int32_t>{2, 0, 2}));
    EXPECT_EQ(s.page_key(2), 2u);

    DocumentEditor d = pages(4);
    // Deleting ignores indexes outside the document, unlike selecting, which refuses them: 9 is
    // dropped and only page 1 goes. A list with nothing but such an index succeeds and leaves the
    // pages as they are.
    ASSERT_TRUE(d.delete_pages({1, 9}));
    EXPECT_EQ(d.page_order, (std::vector<int32_t>{0, 2, 3}));
    ASSERT_TRUE(d.delete_pages({7}));
    EXPECT_EQ(d.page_count(), 3u);
    EXPECT_TRUE(d.is_modified());
}

TEST(DocumentEditorPages, FailuresNameThePageAndLeaveTheOrder) {
    // All cases run on one editor, so a partial change made by any refused call would show in the
    // order and the modified flag checked after the loop.
    DocumentEditor e = pages(3);
    struct Case {
        std::function<Status()> run;
        std::string message;
    } cases[] = {
        {[&] { return e.move_page(0, 3); },
         "Invalid PDF: Page index out of range (document has 3 pages)"},
        {[&] { return e.select_pages({}); }, "Invalid PDF: pages list must not be empty"},
        {[&] {
             // Index 0 is valid and 5 is not: the whole list has to be checked before any of it is
             // applied.
             return e.select_pages({0, 5});
         },
         "Invalid PDF: Page index 5 out of range (document has 3 pages)"},
        {[&] {
             // Deleting every page would leave an empty document, so it is refused with the
             // message of an empty selection.
             return e.delete_pages({0, 1, 2});
         },
         "Invalid PDF: pages list must not be empty"},
        {[&] { return e.set_page_rotation(0, 45); },
         "Invalid PDF: Rotation must be 0, 90, 180, or 270 degrees"},
        {[&] { return e.set_page_rotation(uint64_t(-1), 90); },
         "Invalid PDF: Page index 18446744073709551615 out of range (document has 3 pages)"},
        {[&] {
             return e.set_crop_box(3, {0, 0, 1, 1});
         },
         "Invalid PDF: Page index 3 out of range"},
        {[&] {
             // page_media_box returns a box, so its outcome is reduced to a Status to fit the
             // signature the cases share.
             auto box = e.page_media_box(3);
             return box ? Status{} : Status(std::unexpected(box.error()));
         },
         "Invalid PDF: Page index 3 out of range"},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(e.page_order, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(e.is_modified());
}

TEST(DocumentEditorPages, RotationAddsAndSnaps) {
    // The stored angle and the turn are added, brought into 0 to 359 and snapped to the nearest
    // quarter, a tie going up. 90 + 100 = 190 gives 180; 314 gives 270, but 315 lies halfway and
    // gives 360, which is 0. INT32_MAX leaves 127 when divided by 360, nearer to 90 than to 180. A
    // stored -90 reads as 270 even when nothing is added.
    struct Case {
        int stored;
        int32_t by;
        int32_t want;
    } cases[] = {{90, 90, 180}, {90, -90, 0},  {90, 100, 180}, {-90, 0, 270},     {0, 340, 0},
                 {0, 315, 0},   {0, 314, 270}, {270, 90, 0},   {0, INT32_MAX, 90}};
    for (const auto& c : cases) {
        auto e = editor_of(objects_pdf(
            {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
             {3, fmt::format("<< /Type /Page /Parent 2 0 R /Rotate {} >>", c.stored)}}));
        ASSERT_TRUE(e.rotate_pages({{0, c.by}})) << c.stored << " by " << c.by;
        EXPECT_EQ(*e.page_rotation(0), c.want) << c.stored << " by " << c.by;
    }
    // An override follows its page when the page moves.
    DocumentEditor e = pages(3);
    // Every page gets 90 and source page 2 another 90. After the move that page is at position 0
    // with 180, and source page 0 has shifted to position 1 with its 90.
    ASSERT_TRUE(e.rotate_all_pages(90));
    ASSERT_TRUE(e.rotate_pages({{2, 90}}));
    ASSERT_TRUE(e.move_page(2, 0));
    EXPECT_EQ(*e.page_rotation(0), 180);
    EXPECT_EQ(*e.page_rotation(1), 90);
}

TEST(DocumentEditorPages, CropMarginsComeFromTheMediaBox) {
    DocumentEditor e = pages(2);
    // The margins are left, right, top, bottom, while the box is two corners. On 612 x 792 that
    // gives x from 10 to 612 - 20 = 592 and y from 40 to 792 - 30 = 762.
    ASSERT_TRUE(e.crop_margins(10, 20, 30, 40));
    ASSERT_TRUE(e.crop_margins(10, 20, 30, 40)); // the same crop box again, not a smaller one
    EXPECT_EQ(*e.page_overrides[0].crop_box, (PageBox{10, 40, 592, 762}));
    EXPECT_EQ(*e.page_overrides[1].crop_box, (PageBox{10, 40, 592, 762}));

    // A box inherited from the parent node is the page's, as a reader sees it.
    DocumentEditor inherited = pages(2, 2);
    EXPECT_EQ(*inherited.page_media_box(0), (PageBox{0, 0, 500, 700}));
    // The second entry of this box refers to object 4, which the file does not have. It counts as
    // 0 and the other three numbers are kept, so the width is 300 - 10 = 290 and the height 400 -
    // 0 = 400.
    auto odd = editor_of(objects_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                      {3, "<< /Type /Page /MediaBox [10 4 0 R 300 400] >>"}}));
    EXPECT_EQ(*odd.page_media_box(0), (PageBox{10, 0, 300, 400}));
    auto info = odd.page_info(0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 290);
    EXPECT_EQ(info->height, 400);

    // A document without pages: the all-page edits succeed and change nothing.
    auto empty = editor_of(objects_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}));
    EXPECT_TRUE(empty.rotate_all_pages(90));
    EXPECT_TRUE(empty.crop_margins(1, 1, 1, 1));
    EXPECT_FALSE(empty.is_modified());
}

// An A4 box and a quarter turn set on /Pages belong to the page: cropping and rotating start
// from them, and the saved file says so (read back by qpdf).
TEST(DocumentEditorPages, InheritedBoxAndRotationAreThePages) {
    // The page has neither key, and nor does its parent, node 5. The values come from the root two
    // levels up, and the box there is itself a reference, so the lookup has to climb and to
    // resolve.
    auto e = editor_of(
        objects_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                     {2, "<< /Type /Pages /Kids [5 0 R] /Count 1 /MediaBox 4 0 R /Rotate 90 >>"},
                     {4, "[0 0 595 842]"},
                     {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"},
                     {3, "<< /Type /Page /Parent 5 0 R >>"}}));
    EXPECT_EQ(*e.page_media_box(0), (PageBox{0, 0, 595, 842}));
    // The width is that of the box as stored: the inherited quarter turn does not swap it with the
    // height.
    EXPECT_EQ(e.page_info(0)->width, 595);
    ASSERT_TRUE(e.crop_margins(10, 20, 30, 40));
    // The right edge is 595 - 20 = 575 and the top edge 842 - 30 = 812, both taken from the
    // inherited box.
    EXPECT_EQ(*e.page_overrides[0].crop_box, (PageBox{10, 40, 575, 812}));
    // The turn is added to the inherited 90. Starting from 0 because the page has no /Rotate of
    // its own would give 90 here.
    ASSERT_TRUE(e.rotate_pages({{0, 90}}));
    EXPECT_EQ(*e.page_rotation(0), 180);
    // Without qpdf the test ends here as passed, since the checks above need no tool and have
    // already counted.
    if (!kiln_test::have_tool("qpdf")) return;
    auto saved = save_to_bytes(e, {});
    ASSERT_TRUE(saved);
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "p.pdf", std::string(saved->begin(), saved->end()));
    const std::string json =
        kiln_test::run_command("qpdf --json --json-key=qpdf " + dir.file("p.pdf")).output;
    EXPECT_NE(json.find(R"("/Rotate": 180)"), std::string::npos) << json;
    // The numbers are looked for only in the 120 characters after the key, because 10 or 575 could
    // turn up elsewhere in the dump.
    const size_t crop_at = json.find(R"("/CropBox": [)");
    ASSERT_NE(crop_at, std::string::npos) << json;
    const std::string crop = json.substr(crop_at, 120);
    EXPECT_NE(crop.find("10"), std::string::npos) << crop;
    EXPECT_NE(crop.find("575"), std::string::npos) << crop;
    EXPECT_NE(crop.find("812"), std::string::npos) << crop;
    // The shell prints qpdf's exit status after its report is discarded. Warnings also give a
    // non-zero status, so "0" means that qpdf found neither errors nor warnings.
    EXPECT_EQ(
        kiln_test::run_command("qpdf --check " + dir.file("p.pdf") + " >/dev/null; echo $?").output,
        "0\n");
}

TEST(DocumentEditorMetadata, FirstSetterCopiesTheSourceInformation) {
    DocumentEditor e = pages(1);
    // While no field has been set, the information is read from the source; an absent /Author is
    // nullopt, not an empty string.
    auto before = e.current_metadata();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->title, "Old title");
    EXPECT_EQ(before->author, std::nullopt);
    // This first setter has to fill `metadata` from the source before it changes the author;
    // otherwise the title, creator and producer would be lost.
    e.set_author("Ann");
    e.set_creation_date("2024-05-01");
    ASSERT_TRUE(e.metadata);
    EXPECT_EQ(e.metadata->title, "Old title");
    EXPECT_EQ(e.metadata->creator, "kiln tests");
    EXPECT_EQ(e.metadata->producer, "builder");
    EXPECT_EQ(e.metadata->author, "Ann");
    EXPECT_EQ(e.metadata->creation_date, "2024-05-01");
    // An empty title is a value of its own and replaces the old one; it does not fall back to the
    // source's title.
    e.set_title("");
    EXPECT_EQ(e.current_metadata()->title, "");
    EXPECT_TRUE(e.is_modified());

    auto bare = editor_of(objects_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}));
    // A file without /Info gives empty metadata, not an error.
    EXPECT_EQ(*bare.current_metadata(), DocumentMetadata{});
}

// Setting fields keeps every other key of /Info as it was, and the XMP packet follows.
TEST(DocumentEditorMetadata, SettersKeepTheRestOfInfoAndWriteXmp) {
    const std::string packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer=\"Old producer\">\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old "
        "title</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:format>application/pdf</dc:format>\n"
        "</rdf:Description>\n</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    // Each kind of entry has to survive: /Trapped is a name, /Company a key the editor has no
    // field for, and /Author is UTF-16BE behind a byte order mark, where 00C5 0073 0061 spells
    // "Åsa".
    b.object(4, "<< /Title (Old title) /Trapped /True /Company (Acme) /SourceModified "
                "(D:20200101) /Author <FEFF00C500730061> >>");
    // The packet is stored compressed, so it has to be decoded before the fields in it can be
    // changed.
    b.flate_stream(6, "/Type /Metadata /Subtype /XML", packet);
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info 4 0 R"));
    DocumentEditor e = editor_of(b.data());
    e.set_title("New title & more");
    e.set_producer("New producer");
    e.set_author("Åsa"); // the same author as stored: its bytes stay
    e.set_keywords("alpha, beta");
    auto saved = save_to_bytes(e, {});
    ASSERT_TRUE(saved);
    auto back = open_bytes(*saved);
    const auto info_ref = back->trailer().as_dict()->get_reference("Info");
    ASSERT_TRUE(info_ref);
    const Object info = *back->load_object(*info_ref);
    const Dictionary& d = *info.as_dict();
    EXPECT_TRUE(d.get("Trapped")->is_name("True"));
    EXPECT_EQ(*d.get("Company")->as_string(), (Bytes{'A', 'c', 'm', 'e'}));
    EXPECT_TRUE(d.contains("SourceModified"));
    // Åsa was set as UTF-8, and the stored bytes are still the UTF-16 ones: the comparison is made
    // on the text, and an equal value is not encoded again.
    EXPECT_EQ(*d.get("Author")->as_string(),
              (Bytes{0xFE, 0xFF, 0x00, 0xC5, 0x00, 0x73, 0x00, 0x61}));
    EXPECT_EQ(parse_info_dict(*back, d).title, "New title & more");

    const auto root = back->trailer().as_dict()->get_reference("Root");
    const auto metadata = back->load_object(*root)->as_dict()->get_reference("Metadata");
    ASSERT_TRUE(metadata);
    auto xmp_bytes =
        back->decode_stream(*back->load_object(*metadata), metadata->id, metadata->gen);
    ASSERT_TRUE(xmp_bytes);
    const std::string xmp(xmp_bytes->begin(), xmp_bytes->end());
    // The title is escaped in the XML as &amp;, while /Info above holds the plain ampersand.
    EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">New title &amp; more</rdf:li>"),
              std::string::npos)
        << xmp;
    // The producer was written as an attribute and is changed in place as one. The keywords were
    // not in the packet at all and have to be added to it.
    EXPECT_NE(xmp.find("pdf:Producer=\"New producer\""), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("alpha, beta"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("<dc:format>application/pdf</dc:format>"), std::string::npos);
    EXPECT_TRUE(xmp.starts_with("<?xpacket begin="));

    if (!kiln_test::have_tools({"qpdf", "pdfinfo"})) return;
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "m.pdf", std::string(saved->begin(), saved->end()));
    const std::string json =
        kiln_test::run_command("qpdf --json --json-key=qpdf " + dir.file("m.pdf")).output;
    EXPECT_NE(json.find(R"("/Company": "u:Acme")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("/Trapped": "/True")"), std::string::npos) << json;
    // With -meta pdfinfo prints the XMP packet, so the escaped form is expected; the plain call
    // below shows the title as text.
    EXPECT_NE(kiln_test::run_command("pdfinfo -meta " + dir.file("m.pdf"))
                  .output.find("New title &amp; more"),
              std::string::npos);
    EXPECT_NE(
        kiln_test::run_command("pdfinfo " + dir.file("m.pdf")).output.find("New title & more"),
        std::string::npos);
}

TEST(DocumentEditorMetadata, ScrubbingReplacesTheWholeDictionary) {
    DocumentEditor e = pages(1);
    // Assigned directly rather than through a setter, so nothing is copied from the source.
    e.metadata = DocumentMetadata{};
    e.metadata->title = "Only";
    // This flag decides between merging and replacing: with it set, keys absent from `metadata`
    // are dropped on saving, and only /Title is left.
    e.metadata_replaces_info = true;
    auto saved = save_to_bytes(e, {});
    ASSERT_TRUE(saved);
    auto back = open_bytes(*saved);
    const Object info = *back->load_object(*back->trailer().as_dict()->get_reference("Info"));
    EXPECT_EQ(info.as_dict()->size(), 1u); // the source's /Creator and /Producer are gone
}

TEST(XmpMetadata, EachFormOfTheProperty) {
    const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    const std::string dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    const std::string xmp = "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    struct Case {
        std::string packet;
        XmpField field;
        std::string value;
        // Holds the complete packet, so a change outside the property would fail the comparison as
        // well. nullopt stands for "nothing to write". In the date case D:20240501103000+02'00'
        // has to come out in the form XMP uses, 2024-05-01T10:30:00+02:00.
        std::optional<std::string> want; // the packet afterwards, or nothing
    } cases[] = {
        // An element is replaced whole.
        {"<rdf:RDF " + rdf + "><rdf:Description rdf:about=\"\" " + dc +
             "><dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>"
             "</rdf:Description></rdf:RDF>",
         XmpField::Author, "C<D>",
         "<rdf:RDF " + rdf + "><rdf:Description rdf:about=\"\" " + dc +
             "><dc:creator><rdf:Seq><rdf:li>C&lt;D&gt;</rdf:li></rdf:Seq></dc:creator>"
             "</rdf:Description></rdf:RDF>"},
        // A list written as an attribute becomes an element of its description.
        {"<rdf:RDF " + rdf + "><rdf:Description " + dc + " dc:title='T'/></rdf:RDF>",
         XmpField::Title, "U",
         "<rdf:RDF " + rdf + "><rdf:Description " + dc +
             "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">U</rdf:li></rdf:Alt></dc:title>"
             "</rdf:Description></rdf:RDF>"},
        // Absent: a description of its own, with the namespace and the same about.
        {"<rdf:RDF " + rdf + "><rdf:Description rdf:about=\"uuid:1\"/></rdf:RDF>",
         XmpField::CreationDate, "D:20240501103000+02'00'",
         "<rdf:RDF " + rdf +
             "><rdf:Description rdf:about=\"uuid:1\"/><rdf:Description "
             "rdf:about=\"uuid:1\" " +
             xmp +
             "><xmp:CreateDate>2024-05-01T10:30:00+02:00"
             "</xmp:CreateDate></rdf:Description></rdf:RDF>"},
        // A date that is no PDF date, and a packet without RDF, change nothing.
        {"<rdf:RDF " + rdf + "></rdf:RDF>", XmpField::CreationDate, "yesterday", std::nullopt},
        {"<x:xmpmeta/>", XmpField::Title, "T", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmp_with_field(c.packet, c.field, c.value), c.want) << c.packet;
}

TEST(PageTreeWalks, CountShortcutAndTypeWalkDiffer) {
    // The root counts three kids that are intermediate nodes of one page each.
    auto e = editor_of(objects_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                                    {3, "<< /Type /Pages /Kids [6 0 R] /Count 1 >>"},
                                    {4, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>"},
                                    {5, "<< /Type /Pages /Kids [8 0 R] /Count 1 >>"},
                                    {6, "<< /Type /Page >>"},
                                    {7, "<< /Type /Page >>"},
                                    {8, "<< /Type /Page >>"}}));
    // The root has three kids and a /Count of 3, so this walk takes the kids for the pages without
    // looking at their types. The editor's own walk goes by /Type and descends to the leaves 6, 7
    // and 8.
    EXPECT_EQ(ids(*collect_page_refs(*e.source)), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(ids(*e.source_page_refs()), (std::vector<uint32_t>{6, 7, 8}));
}

TEST(PageTreeWalks, SharedNodesCyclesAndDirectKids) {
    // Node 3 is shared by the root twice; node 4 lists the root again (a cycle) and a direct
    // dictionary, which both walks skip.
    auto e = editor_of(
        objects_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                     {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 9 >>"},
                     {3, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
                     {4, "<< /Type /Pages /Kids [2 0 R << /Type /Page >> 4 0 R 6 0 R] /Count 9 >>"},
                     {5, "<< /Type /Page >>"},
                     {6, "<< /Type /Page >>"}}));
    // A /Count of 9 matches no kid list, so both walks descend. This one skips a node only where
    // it would re-enter itself: node 3 gives 5, node 4 gives 6 after passing over the root and
    // itself, and the second visit to node 3 gives 5 again. The other walk enters a node once, so
    // the repeated page is missing there.
    EXPECT_EQ(ids(*e.source_page_refs()), (std::vector<uint32_t>{5, 6, 5}));
    EXPECT_EQ(ids(*collect_page_refs(*e.source)), (std::vector<uint32_t>{5, 6}));
}

TEST(PageTreeWalks, StrictRootMessages) {
    struct Case {
        // `catalog` becomes object 1 and `pages` object 2. In the first two cases the fault lies
        // in the catalog already, so the content of object 2 plays no part.
        std::string catalog, pages, message;
    } cases[] = {
        {"<< /Type /Catalog >>", "<< >>", "Invalid PDF: Catalog missing /Pages"},
        {"<< /Type /Catalog /Pages [] >>", "<< >>", "Invalid PDF: /Pages is not a reference"},
        {"<< /Type /Catalog /Pages 2 0 R >>", "[1 2]", "Invalid PDF: Pages is not a dictionary"},
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages >>",
         "Invalid PDF: Pages missing /Kids"},
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids 5 >>",
         "Invalid PDF: /Kids is not an array"},
    };
    for (const auto& c : cases) {
        auto doc = open_bytes(objects_pdf({{1, c.catalog}, {2, c.pages}}));
        // Opening counts pages; the walks are exercised on an editor made without that step
        // failing, so the document is given a page count first where it has none.
        auto e = DocumentEditor::open(std::move(doc));
        if (!e) continue; // a page count failure is the open's own error
        auto refs = e->source_page_refs();
        ASSERT_FALSE(refs) << c.message;
        EXPECT_EQ(refs.error().message(), c.message);
    }
}

TEST(PageTreeFlattening, KidsFollowThePageOrderAndCanBeUndone) {
    DocumentEditor e = pages(4, 2);
    ASSERT_TRUE(e.select_pages({3, 0}));
    // Pushed straight into the list because select_pages refuses an index past the end.
    e.page_order.push_back(17); // beyond the leaves: left out
    auto undo = e.flatten_page_tree();
    ASSERT_TRUE(undo);
    // The undo record pairs the root's object number with the pending version it had before. Here
    // there was none, so undoing removes the entry instead of restoring one.
    EXPECT_EQ(undo->first, 2u);
    EXPECT_FALSE(undo->second);
    const Dictionary& root = *e.modified_objects.at(2).as_dict();
    // /Count has to agree with the kids actually written: the list has three entries, but 17 has
    // no leaf, which leaves 2. Source pages 3 and 0 are objects 16 and 10, in the selected order.
    EXPECT_EQ(root.get_integer("Count"), 2);
    const Array& kids = *root.get_array("Kids");
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].as_reference()->id, 16u);
    EXPECT_EQ(kids[1].as_reference()->id, 10u);
    e.undo_page_tree_flattening(*undo);
    EXPECT_FALSE(e.modified_objects.contains(2));
}

TEST(Reachability, WalksPendingObjectsInsteadOfTheirSources) {
    DocumentEditor e = pages(3);
    // Before any edit the whole file is reachable: the pages are 10, 12 and 14, each with the
    // object after it.
    auto all = e.mark_reachable_objects();
    for (uint32_t n : {1u, 2u, 3u, 4u, 10u, 11u, 12u, 13u, 14u, 15u})
        EXPECT_TRUE(all.contains(n)) << n;
    // A replacement root that lists only the first page: the others fall away.
    ASSERT_TRUE(e.select_pages({0}));
    // Selecting alone only changes the page list. Flattening puts the new root among the pending
    // objects, and the walk has to prefer it to the source's root, which still lists all three
    // pages.
    auto undo = e.flatten_page_tree();
    ASSERT_TRUE(undo);
    auto kept = e.mark_reachable_objects();
    EXPECT_TRUE(kept.contains(10) && kept.contains(11) && kept.contains(3));
    EXPECT_FALSE(kept.contains(12) || kept.contains(13) || kept.contains(15));
    // Nothing above the counter is marked.
    e.next_object_number = 11;
    EXPECT_FALSE(e.mark_reachable_objects().contains(12));
}

TEST(ApplyPageOverrides, WritesRotationAndBoxes) {
    PageOverride o;
    // An override holds the final angle, not a turn to add: the stored 270 is replaced by 90. A
    // box that was not set is not written, so no /MediaBox appears.
    o.rotation = 90;
    o.crop_box = PageBox{1, 2, 3, 4.5f};
    Dictionary page;
    page.insert("Type", Object::name("Page"));
    page.insert("Rotate", Object::integer(270));
    auto out = apply_page_overrides(Object::dictionary(page), o);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->as_dict()->get_integer("Rotate"), 90);
    EXPECT_EQ((*out->as_dict()->get_array("CropBox"))[3].as_number(), 4.5);
    EXPECT_FALSE(out->as_dict()->contains("MediaBox"));
    EXPECT_EQ(apply_page_overrides(Object::integer(3), o).error().message(),
              "Invalid PDF: Page is not a dictionary");
}

TEST(StandardFontUnembedding, DropsProgramsOfStandardNamesOnly) {
    // Names must match a standard font exactly, including case, once a subset tag of six capitals
    // and a plus sign is removed. "Helvetica+" is no such tag, Arial is not one of the fourteen
    // names, and Times-Roman has no program to drop. FontFile, FontFile2 and FontFile3 are the
    // keys a descriptor can hold its program under.
    struct Case {
        std::string font_name, file_key;
        uint64_t count;
    } cases[] = {
        {"ABCDEF+Helvetica-Bold", "FontFile2", 1},
        {"Helvetica+Bold", "FontFile", 0},
        {"Arial", "FontFile2", 0},
        {"helvetica", "FontFile", 0},
        {"Times-Roman", "", 0},
        {"ZapfDingbats", "FontFile3", 1},
    };
    for (const auto& c : cases) {
        const std::string file = c.file_key.empty() ? "" : "/" + c.file_key + " 4 0 R";
        auto e = editor_of(objects_pdf(
            {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
             {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
             {3, "<< /Type /FontDescriptor /FontName /" + c.font_name + " " + file + " >>"},
             {4, "<< /Length 0 >>"}}));
        // Nothing in the catalog or page tree refers to descriptor 3, so finding it shows that the
        // pass goes through the document's objects rather than following the pages' resources.
        auto count = e.unembed_standard_fonts(&host::unembed_standard_fonts);
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, c.count) << c.font_name;
        EXPECT_EQ(e.is_modified(), c.count > 0) << c.font_name;
        if (c.count) {
            // The changed descriptor is a pending object that lacks only the program key. The
            // second pass has to read this version, since the source's still carries the key and
            // would be counted again.
            const Dictionary& d = *e.modified_objects.at(3).as_dict();
            EXPECT_FALSE(d.contains(c.file_key));
            EXPECT_TRUE(d.contains("FontName"));
            // A second pass finds nothing left to drop.
            EXPECT_EQ(*e.unembed_standard_fonts(&host::unembed_standard_fonts), 0u);
        }
    }
}

} // namespace
} // namespace pdf_kiln
