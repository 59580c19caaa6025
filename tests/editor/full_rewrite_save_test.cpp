// The full-rewrite save: the bytes of the file, which objects it writes under which numbers,
// the trailer values, and encryption, checked by reading the output back and with qpdf and
// poppler where they are installed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "editor/full_rewrite_save.hpp"
#include "editor/page_labels.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;
using kiln_test::TextPagesOptions;

// A failed open is thrown, not asserted, because the helper returns a value; gtest turns the
// exception into a failure of the calling test and shows the reader's message.
std::unique_ptr<PdfDocument> open_bytes(const Bytes& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// Opens the bytes, authenticates, then hands the document to the editor, in that order, so the
// editor starts from a document whose strings and streams can already be read. The empty default
// password serves the plain files most tests use.
DocumentEditor editor_of(const Bytes& bytes, std::string_view password = "") {
    auto doc = open_bytes(bytes);
    // Two outcomes count as refusal: authentication that fails with an error, and authentication
    // that works but answers false for a wrong password. Testing `ok` first keeps `*ok` from being
    // read on an error.
    if (auto ok = doc->authenticate(as_bytes(password)); !ok || !*ok)
        throw std::runtime_error("password refused");
    auto e = DocumentEditor::open(std::move(doc));
    if (!e) throw std::runtime_error(e.error().message());
    return std::move(*e);
}

// Takes the editor by reference and leaves it usable, so a test can save the same editor twice and
// compare the two results.
Bytes save(DocumentEditor& e, SaveOptions o = {}) {
    auto bytes = save_to_bytes(e, o);
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

// With `per_node` left at 0 the pages are not grouped; tree(3, 2) puts them under intermediate
// nodes, which also hold the /MediaBox the pages inherit.
TextPagesOptions tree(int n, int per_node = 0) {
    TextPagesOptions o;
    o.pages = n;
    o.per_node = per_node;
    return o;
}

// Pins the source's version line so that the layout test can compare the start of the saved file
// with literal bytes.
TextPagesOptions v14(int n) {
    TextPagesOptions o = tree(n);
    o.header = "%PDF-1.4\n";
    return o;
}

// Tests that look for page text or references in the raw output pass false for `compress`, since a
// Flate-coded content stream would hide the text.
SaveOptions options(bool compress, bool garbage_collect = true) {
    SaveOptions o;
    o.compress = compress;
    o.garbage_collect = garbage_collect;
    return o;
}

// The decimal number that follows `key` in `text`, or nothing.
std::optional<uint64_t> number_after(const std::string& text, const std::string& key) {
    // Takes the first match, and std::stoull stops at the first character that is not a digit: "
    // /Info 7 0 R" gives 7, the object number without its generation. A key followed by no number
    // throws.
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + key.size()));
}

// "/ID [<32 hex> <32 hex>]" with upper-case digits.
bool has_id_pair(const std::string& trailer) {
    const size_t at = trailer.find("  /ID [<");
    if (at == std::string::npos) return false;
    // The key with its bracket is 8 characters long. The 70 after it are 32 digits, "> <" (3), 32
    // digits and ">]" with the newline (3), which is where the offsets 32, 35 and 67 below come
    // from.
    const std::string id = trailer.substr(at + 8, 70);
    auto hex = [](const std::string& s) {
        return s.size() == 32 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    };
    // The order of the conditions matters: std::string::substr throws when it starts past the end,
    // and each test that holds proves the string long enough for the next one. A trailer cut short
    // therefore gives false, not an exception.
    return hex(id.substr(0, 32)) && id.substr(32, 3) == "> <" && hex(id.substr(35, 32)) &&
           id.substr(67, 3) == ">]\n";
}

// Copies byte for byte, zero bytes included, so a position in the string is also an offset in the
// file. The cross-reference checks depend on that.
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Every in-use line of the one cross-reference table, by object number.
std::map<uint32_t, uint64_t> xref_offsets(const std::string& file) {
    std::map<uint32_t, uint64_t> out;
    // The last startxref is the one a reader follows. The keyword and its newline are 10
    // characters, and the number after them is the offset of the table.
    const size_t at = std::stoull(file.substr(file.rfind("startxref\n") + 10));
    EXPECT_EQ(file.compare(at, 5, "xref\n"), 0);
    // Skips "xref" and its newline (5 bytes), then the subsection line such as "0 9", and lands on
    // the first entry.
    size_t pos = file.find('\n', at + 5) + 1;
    // The subsection line is "first count"; the number after its space is the count, which
    // includes the entry for object 0. "0 9" therefore means objects 0 to 8.
    const size_t count = std::stoul(file.substr(file.find(' ', at + 5) + 1));
    // The entries have a fixed width of 20 bytes, so the position moves in step with the object
    // number; an entry one byte too long or short would make the checks below fail.
    for (uint32_t n = 0; n < count; ++n, pos += 20) {
        const std::string line = file.substr(pos, 20);
        EXPECT_EQ(line.size(), 20u);
        EXPECT_EQ(line.back(), '\n');
        // An entry is a 10-digit offset, a space, a 5-digit generation, a space and the type
        // letter, so the letter sits at 10 + 1 + 5 + 1 = 17. Entries that are not in use must all
        // read the same, offset zero and generation 65535.
        if (line[17] == 'n')
            out[n] = std::stoull(line.substr(0, 10));
        else
            EXPECT_EQ(line, "0000000000 65535 f \n");
    }
    return out;
}

// Cuts from the last "trailer" keyword up to the last startxref, so text in the body that happens
// to look like a trailer key cannot satisfy a test.
std::string trailer_of(const std::string& file) {
    const size_t t = file.rfind("trailer\n");
    return file.substr(t, file.rfind("startxref") - t);
}

// Checks the raw bytes first and then opens the result with the reader, so a mistake that reader
// and writer share does not go unseen.
TEST(FullRewriteSave, FileLayoutHeaderTableAndTrailer) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(v14(2)));
    const std::string file = text_of(save(e));
    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\x80\x81\x82\x83\n");
    EXPECT_TRUE(file.ends_with("%%EOF\n"));
    const auto offsets = xref_offsets(file);
    // Each offset must land exactly on the object's own "n 0 obj" line. An offset that is off by
    // one, or that belongs to another object, fails here with the object number.
    for (const auto& [n, off] : offsets)
        EXPECT_EQ(
            file.compare(off, fmt::format("{} 0 obj\n", n).size(), fmt::format("{} 0 obj\n", n)), 0)
            << n;
    // Every object of the document is reachable, so every one is written, numbered from 1 on.
    EXPECT_EQ(offsets.size(), 8u);
    // Eight in-use entries whose highest number is 8 leave no gap, given that entry 0 is the free
    // one.
    EXPECT_EQ(offsets.rbegin()->first, 8u);
    const std::string trailer = trailer_of(file);
    // /Size is one more than the highest object number, here 8 + 1.
    EXPECT_NE(trailer.find("  /Size 9\n"), std::string::npos);
    EXPECT_NE(trailer.find("  /Root 1 0 R\n"), std::string::npos);
    // The source's information stays when no metadata was set, and every save has an /ID.
    const auto info = number_after(trailer, "  /Info ");
    ASSERT_TRUE(info);
    auto written = open_bytes(Bytes(file.begin(), file.end()));
    // Reads the title from the reopened output and not from the editor, which proves that the
    // /Info reference in the trailer leads to an object that was really written.
    const Object held = *written->load_object(static_cast<uint32_t>(*info), 0);
    EXPECT_EQ(text_of(*held.as_dict()->get("Title")->as_string()), "Old title");
    EXPECT_TRUE(has_id_pair(trailer)) << trailer;
    EXPECT_EQ(trailer.find("/Encrypt"), std::string::npos);
    // Nothing was edited here, and a save must not itself mark the editor as modified.
    EXPECT_FALSE(e.is_modified());

    auto back = open_bytes(Bytes(file.begin(), file.end()));
    EXPECT_EQ(*back->page_count(), 2u);
}

// The first identifier string stands for the document through all its saves and the second for one
// saved state, so the first must be carried over and the second replaced.
TEST(FullRewriteSave, KeepsTheSourceIdentifierAndMakesANewSecond) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // Both strings of the source are equal, so a copied second string and a new one can be told
    // apart in the output.
    b.finish_classic(kiln_test::BuilderSection().set_extra(
        "/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]"));
    DocumentEditor e = editor_of(b.data());
    // Both saves come from the same unmodified editor, so a difference between the trailers cannot
    // come from an edit.
    const std::string t1 = trailer_of(text_of(save(e)));
    const std::string t2 = trailer_of(text_of(save(e)));
    EXPECT_NE(t1.find("/ID [<00112233445566778899AABBCCDDEEFF> <"), std::string::npos);
    // The closing bracket ties the match to the second position; without it the search would find
    // the first string, which is meant to stay.
    EXPECT_EQ(t1.find("<00112233445566778899AABBCCDDEEFF>]"), std::string::npos);
    EXPECT_NE(t1, t2); // a new second string each time
}

TEST(FullRewriteSave, ReferencesNameGenerationZero) {
    // The page and its content live at generation 2 and 5; the saved file has both at 0 and
    // the references follow.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 2 R] /Count 1 >>");
    // The last argument is the generation the object is stored under, 2 here and 5 for the content
    // stream, and the references "3 2 R" and "4 5 R" name the same ones.
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 5 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>",
             2);
    b.stream(4, "", "BT /F1 12 Tf 20 100 Td (Generation) Tj ET", 5);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    const std::string file = text_of(save(e, options(false)));
    // Looks for the end of a reference with the old generation. "/Parent 2 0 R" does not match,
    // because there the 2 is the object number and is followed by the generation.
    EXPECT_EQ(file.find(" 2 R"), std::string::npos);
    EXPECT_EQ(file.find(" 5 R"), std::string::npos);
    EXPECT_NE(file.find("/Contents 4 0 R"), std::string::npos);
    const auto offsets = xref_offsets(file);
    // The numbers stay 3 and 4, because the five objects are already numbered 1 to 5 without a
    // gap; just the generations change.
    EXPECT_TRUE(offsets.contains(3) && offsets.contains(4));
    // The outside tools are optional. Where one is missing its block is passed over and the test
    // rests on the checks above it.
    if (kiln_test::have_tool("pdftotext")) {
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "g.pdf", file);
        // pdftotext ends a page with a blank line and a form feed. Getting the word out needs the
        // references to the content stream and to the font to resolve.
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("g.pdf") + " -").output,
                  "Generation\n\n\f");
    }
}

TEST(FullRewriteSave, GarbageCollectionDropsDeletedPagesOnly) {
    // Runs with a flat source tree and with intermediate nodes. With nodes, the deleted page could
    // also stay reachable through the /Kids of its old parent.
    for (const int per_node : {0, 2}) {
        DocumentEditor gc = editor_of(kiln_test::text_pages_pdf(tree(3, per_node)));
        // Page indexes count from 0, so index 1 is the page that reads "Page 2".
        ASSERT_TRUE(gc.delete_pages({1}));
        const std::string kept = text_of(save(gc, options(false)));
        EXPECT_EQ(kept.find("(Page 2)"), std::string::npos) << per_node; // page 2's content
        EXPECT_NE(kept.find("(Page 1)"), std::string::npos) << per_node;
        EXPECT_NE(kept.find("(Page 3)"), std::string::npos) << per_node;

        DocumentEditor all = editor_of(kiln_test::text_pages_pdf(tree(3, per_node)));
        ASSERT_TRUE(all.delete_pages({1}));
        // With garbage collection off, the deleted page leaves the page tree but its objects are
        // still written, so its text must be found in the file.
        const std::string every = text_of(save(all, options(false, false)));
        EXPECT_NE(every.find("(Page 2)"), std::string::npos) << per_node;
        // One in-use entry for each object number of the source: the objects of the deleted page
        // are counted as well.
        EXPECT_EQ(xref_offsets(every).size(), all_object_numbers(*all.source).size()) << per_node;
    }
}

TEST(FullRewriteSave, FlatTreeKeepsInheritedAttributesAndRepeatsAreCopies) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(3, 2)));
    // Gives the output order Page 3, Page 1, Page 3. One source page appears twice, which a page
    // tree cannot express by listing the same object twice without trouble for readers.
    ASSERT_TRUE(e.select_pages({2, 0, 2}));
    // The index counts in the new order, so 1 is the page that reads "Page 1", and the two copies
    // of Page 3 stay upright.
    ASSERT_TRUE(e.rotate_pages({{1, 90}}));
    const Bytes out = save(e);
    auto back = open_bytes(out);
    ASSERT_EQ(*back->page_count(), 3u);
    std::set<uint32_t> numbers;
    for (uint64_t i = 0; i < 3; ++i) {
        auto ref = back->page_ref(i);
        ASSERT_TRUE(ref);
        numbers.insert(ref->id);
        // The box came from the intermediate node, which the flat tree no longer passes down.
        EXPECT_EQ(*back->page_media_box(i), (std::array<float, 4>{0, 0, 500, 700})) << i;
    }
    // Three different object numbers prove that the repeated page was copied and is not one object
    // named twice in /Kids.
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(*back->page_rotation(1), 90);
    EXPECT_EQ(*back->page_rotation(0), 0);
    if (kiln_test::have_tool("qpdf") && kiln_test::have_tool("pdftotext")) {
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "s.pdf", text_of(out));
        // grep prints 0 when no line matches and also exits with a failure status; only the
        // printed count is compared, so that status does no harm.
        EXPECT_EQ(
            kiln_test::run_command("qpdf --check " + dir.file("s.pdf") + " 2>&1 | grep -c WARNING")
                .output,
            "0\n");
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("s.pdf") + " -").output,
                  "Page 3\n\n\fPage 1\n\n\fPage 3\n\n\f");
    }
}

// Sets two entries and leaves the others alone, to show that pending metadata is merged over the
// source's dictionary and does not replace it.
TEST(FullRewriteSave, InfoDictionaryFromPendingMetadata) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(1)));
    // Cyrillic and CJK characters have no place in PDFDocEncoding, so the title has to be written
    // as UTF-16.
    e.set_title("Отчёт 年報");
    e.set_creation_date("2024-05-01");
    const std::string file = text_of(save(e, options(false)));
    const std::string trailer = trailer_of(file);
    const auto info_number = number_after(trailer, "/Info ");
    ASSERT_TRUE(info_number);
    auto back = open_bytes(Bytes(file.begin(), file.end()));
    auto info = back->load_object(static_cast<uint32_t>(*info_number), 0);
    ASSERT_TRUE(info);
    const Dictionary& d = *info->as_dict();
    const Bytes& title = *d.get("Title")->as_string();
    ASSERT_GE(title.size(), 2u);
    // The first byte of the mark FE FF, by which a reader knows that the string is UTF-16BE and
    // not PDFDocEncoding.
    EXPECT_EQ(title[0], 0xFE); // UTF-16BE with its mark
    EXPECT_EQ(text_of(*d.get("CreationDate")->as_string()), "2024-05-01");
    EXPECT_EQ(text_of(*d.get("Creator")->as_string()), "kiln tests"); // kept from the source
}

TEST(FullRewriteSave, CompressionSkipsFilteredAndMetadataStreams) {
    Dictionary plain;
    // An object that is not a stream comes back unchanged, so a caller can pass any object without
    // looking at its type first.
    EXPECT_EQ(compress_unfiltered_stream(Object::integer(3)), Object::integer(3));
    Object empty = compress_unfiltered_stream(Object::stream(plain, Bytes{}));
    const Stream& s = *empty.as_stream();
    EXPECT_TRUE(s.dict.get("Filter")->is_name("FlateDecode"));
    // /Length must describe the encoded bytes, not the original ones. An empty stream shows the
    // difference: its plain length is 0, its zlib form is not.
    EXPECT_EQ(s.dict.get_integer("Length"), static_cast<int64_t>(s.data->size()));
    EXPECT_GT(s.data->size(), 0u); // the zlib form of no bytes

    Dictionary hex;
    // A stream that already has a filter is returned as it was; wrapping it again would need a
    // filter array. The ">" in the data is the end mark of the hex coding.
    hex.insert("Filter", Object::name("ASCIIHexDecode"));
    Object h = Object::stream(hex, Bytes{'4', '1', '>'});
    EXPECT_EQ(compress_unfiltered_stream(h), h);
    Dictionary xmp;
    // XMP metadata is commonly left uncompressed so that tools which do not parse PDF can still
    // find the packet in the raw bytes.
    xmp.insert("Type", Object::name("Metadata"));
    xmp.insert("Subtype", Object::name("XML"));
    Object x = Object::stream(xmp, Bytes{'<', 'x', '/', '>'});
    EXPECT_EQ(compress_unfiltered_stream(x), x);
}

// A failed write must not lose the pending edits: the modified flag stays set, and the same editor
// then saves to a working target.
TEST(FullRewriteSave, FailuresLeaveTheEditorUsable) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(1)));
    e.set_title("x");

    struct FailingSink final : writer::OutputSink {
        // Refuses the very first write, so the save fails before a single byte is accepted.
        std::expected<void, IoError> write_all(ByteView) override {
            return std::unexpected(IoError{IoErrorKind::Other, "disk full"});
        }
        // Succeeds on purpose, so that the error reported can come from the write alone.
        std::expected<uint64_t, IoError> position() override { return 0; }
    } failing;
    auto r = write_full_to_writer(e, failing, {});
    ASSERT_FALSE(r);
    // The sink's own words must survive in the message, whatever the save puts around them.
    EXPECT_NE(r.error().message().find("disk full"), std::string::npos);
    // The flag is cleared by a completed save, as the next two checks show. Clearing it earlier
    // would make an editor with unsaved changes look saved.
    EXPECT_TRUE(e.is_modified());
    EXPECT_TRUE(save_to_bytes(e, {}));
    EXPECT_FALSE(e.is_modified());

    // A trailer without /Root.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic(kiln_test::BuilderSection().set_root(""));
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    // The reader may refuse such a file or find the catalog on its own, and either is accepted.
    // The message is checked just where a document opens and its trailer still lacks the
    // reference.
    if (doc) {
        auto no_root = DocumentEditor::open(std::move(*doc));
        if (no_root && !no_root->source->trailer().as_dict()->get_reference("Root")) {
            EXPECT_EQ(save_to_bytes(*no_root, {}).error().message(),
                      "Invalid PDF: Missing catalog reference");
        }
    }
}

// ---- Numbering and the page tree -----------------------------------------------------------

// qpdf's verdict on `file`, written to a scratch file: empty when it checks clean.
std::string qpdf_check(const std::string& file) {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "q.pdf", file);
    // The error stream is joined to the output because the warnings have to be in the text that is
    // searched and returned.
    const auto r = kiln_test::run_command("qpdf --check " + dir.file("q.pdf") + " 2>&1");
    if (r.status == 0 && r.output.find("WARNING") == std::string::npos) return "";
    // A failure that printed nothing still returns some text, since an empty string is what
    // callers take as success.
    return r.output.empty() ? "qpdf failed" : r.output;
}

TEST(FullRewriteSave, NumbersDenselyWhateverTheSourceNumbers) {
    // Huge numbers for the page and its content, a reference to an object the file does not
    // have, and a /Size that claims a billion objects: the save's size follows what it holds.
    struct Case {
        // `page` and `content` are the source's object numbers; `size` is added to the trailer as
        // it stands, and is empty where the builder's own trailer will do.
        uint32_t page, content;
        std::string size;
    } cases[] = {{10'000'000, 10'000'001, ""},
                 {1'000'000'000, 7, "/Size 1000000001"},
                 {4'000'000'000u, 3'999'999'999u, ""}};
    for (const Case& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", c.page));
        // The annotation reference names a number that no case defines, so each case also has a
        // reference with no object behind it.
        b.object(c.page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                     "/Contents {} 0 R /Annots [999999999 0 R] >>",
                                     c.content));
        b.stream(c.content, "", "0 0 1 rg 10 10 50 50 re f");
        b.finish_classic(kiln_test::BuilderSection().set_extra(c.size));
        DocumentEditor e = editor_of(b.data());
        // The pending title makes the save write an information dictionary, which the source does
        // not have, and so adds one object with a number of its own.
        e.set_title("Dense");
        const std::string file = text_of(save(e, options(false)));
        // A table that covered the source's numbers would need 20 bytes for each: 200 MB for ten
        // million. The limit of 10,000 bytes leaves no room for that.
        EXPECT_LT(file.size(), 10'000u) << c.page;
        const auto offsets = xref_offsets(file);
        ASSERT_FALSE(offsets.empty());
        // The highest number is checked, not the count, because one object left at its old number
        // would stretch the table even if the others were renumbered.
        EXPECT_LE(offsets.rbegin()->first, 6u) << c.page; // catalog, pages, page, content, info
        // The reference to nothing became null.
        EXPECT_NE(file.find("/Annots [null]"), std::string::npos) << c.page;
        auto back = open_bytes(Bytes(file.begin(), file.end()));
        EXPECT_EQ(*back->page_count(), 1u);
        // Finding the drawing operators shows that /Contents was renumbered together with the
        // stream it names.
        EXPECT_NE(text_of(*back->decode_page_contents(0)).find("re f"), std::string::npos);
        if (kiln_test::have_tool("qpdf")) {
            EXPECT_EQ(qpdf_check(file), "") << c.page;
        }
    }
}

TEST(FullRewriteSave, LoopedPageTreesSaveEachPageOnce) {
    struct Case {
        std::string name;
        // Just the tree nodes differ between the cases; pages 3 and 4 are added to both. In the
        // second case the walk goes 2, 5, page 3, 6, then back to 5 (already seen), page 4, and
        // back to 2 (already seen), which gives One and Two.
        std::vector<std::pair<uint32_t, std::string>> nodes;
        std::vector<std::string> text; // pdftotext per page
    } cases[] = {
        {"root lists itself", {{2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>"}}, {"One"}},
        {"two nodes list each other",
         {{2, "<< /Type /Pages /Kids [5 0 R] /Count 3 >>"},
          {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 6 0 R 2 0 R] /Count 3 >>"},
          {6, "<< /Type /Pages /Parent 5 0 R /Kids [5 0 R 4 0 R] /Count 1 >>"}},
         {"One", "Two"}},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [n, body] : c.nodes) b.object(n, body);
        // Page 3 gets content stream 7 and page 4 gets stream 8; both share font 9. None of these
        // numbers clash with the tree nodes 2, 5 and 6.
        for (const auto& [n, word] : {std::pair<uint32_t, const char*>{3, "One"}, {4, "Two"}}) {
            b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                    "/Contents {} 0 R /Resources << /Font << /F1 9 0 R >> >> >>",
                                    n + 4));
            b.stream(n + 4, "", fmt::format("BT /F1 12 Tf 20 100 Td ({}) Tj ET", word));
        }
        b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.finish_classic();
        DocumentEditor e = editor_of(b.data());
        // Counts what the walk finds and not what /Count claims. The first case claims 2 but holds
        // one page, and page 4, which no node lists, is not added.
        EXPECT_EQ(e.page_count(), c.text.size()) << c.name;
        const std::string file = text_of(save(e));
        auto back = open_bytes(Bytes(file.begin(), file.end()));
        EXPECT_EQ(*back->page_count(), c.text.size()) << c.name;
        // Our own reader copes with loops, so its page count alone would not show that the written
        // tree is free of them; qpdf and pdftotext give the second opinion.
        if (!kiln_test::have_tool("qpdf") || !kiln_test::have_tool("pdftotext")) continue;
        EXPECT_EQ(qpdf_check(file), "") << c.name;
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "l.pdf", file);
        std::string expected;
        for (const std::string& t : c.text) expected += t + "\n\n\f";
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("l.pdf") + " -").output, expected)
            << c.name;
        // Asks for the page count in a separate way, so a wrong /Count in the written tree shows
        // up even if the text comes out right.
        EXPECT_EQ(kiln_test::run_command("qpdf --show-npages " + dir.file("l.pdf")).output,
                  fmt::format("{}\n", c.text.size()))
            << c.name;
    }
}

TEST(FullRewriteSave, PagesFoundOnlyByScanningRefuseTheSave) {
    // /Pages without /Kids: the reader finds the two pages by scanning, but no tree holds them,
    // so a save would write a document without pages.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // /Count is there but /Kids is not, so walking the tree reaches neither page even though both
    // name this node as /Parent.
    b.object(2, "<< /Type /Pages /Count 2 >>");
    for (const uint32_t n : {3u, 4u})
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    ASSERT_EQ(e.page_count(), 2u);
    // The refusal comes back as an error value and no bytes are produced. Its message gives the
    // number of pages at stake, here both of them.
    auto saved = save_to_bytes(e, SaveOptions{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "2 of the document's pages are not in its page tree; saving would lose them");
}

TEST(FullRewriteSave, ABrokenPageTreeRootIsWrittenAnewWithThePagesTheEditorHolds) {
    // /Pages names an object the file lacks: the editor opens no page, and pages merged in must
    // still reach the saved file through a root a reader can open.
    PdfBuilder b;
    // Object 3 is not defined, so this catalog names a tree root that cannot be loaded, unlike one
    // that names no root at all.
    b.object(1, "<< /Type /Catalog /Pages 3 0 R >>");
    b.finish_classic();
    // Runs once with no pages and once with one merged in; each pass opens a fresh editor on the
    // same bytes.
    for (const bool merge : {false, true}) {
        DocumentEditor e = editor_of(b.data());
        ASSERT_EQ(e.page_count(), 0u);
        if (merge) {
            auto added =
                e.merge_from_bytes(kiln_test::text_pages_pdf(TextPagesOptions{.pages = 1}));
            ASSERT_TRUE(added) << added.error().message();
        }
        const Bytes file = save(e);
        auto back = open_bytes(file);
        auto count = back->page_count();
        // The count has to succeed even when it is 0: the written root must be a real node, not
        // another reference that leads nowhere.
        ASSERT_TRUE(count) << count.error().message();
        EXPECT_EQ(*count, merge ? 1u : 0u);
        // qpdf judges a file of no pages unfinished, so it checks the one with the merged page.
        if (merge && kiln_test::have_tool("qpdf")) {
            EXPECT_EQ(qpdf_check(std::string(file.begin(), file.end())), "");
        }
    }
}

TEST(FullRewriteSave, PagesTheTableDoesNotListKeepTheirPlaceInTheTree) {
    // The table's line for the page tree root is damaged: the reader still loads the root and
    // its pages, and the save must not turn the catalog's reference to it into null.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    for (const uint32_t n : {3u, 4u})
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.finish_classic();
    Bytes bytes = b.data();
    std::string text(bytes.begin(), bytes.end());
    // The table covers objects 0 to 4, hence "0 5". Searching for the whole heading avoids the
    // "xref" inside "startxref".
    const size_t table = text.rfind("xref\n0 5\n");
    ASSERT_NE(table, std::string::npos);
    // Steps over the heading and the entries of objects 0 and 1, 20 bytes each, to the entry of
    // object 2, the page tree root.
    const size_t line = table + std::string("xref\n0 5\n").size() + 2 * 20;
    // Overwrites the 10-digit offset with exactly 10 characters. The file keeps its length, so the
    // other entries and startxref still point to the right places and the damage stays in this one
    // entry.
    text.replace(line, 10, "000000)s o");
    DocumentEditor e = editor_of(Bytes(text.begin(), text.end()));
    // Shows that the reader copes with the damage before the save is tried, so a wrong count after
    // it is the fault of the save.
    ASSERT_EQ(e.page_count(), 2u);
    const Bytes file = save(e);
    auto back = open_bytes(file);
    auto count = back->page_count();
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 2u);
    if (kiln_test::have_tool("qpdf")) {
        EXPECT_EQ(qpdf_check(std::string(file.begin(), file.end())), "");
    }
}

TEST(FullRewriteSave, ACatalogThatNoLongerNamesAPageTreeRefusesTheSave) {
    // The catalog as edited names no page tree (a damaged file can end so): writing it would
    // give a file that loses the pages the editor holds, or, with none held, a file no reader
    // opens, so the save is refused either way.
    PdfBuilder empty;
    empty.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    empty.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    empty.finish_classic();
    // The message depends on whether pages are held: with two pages it says what would be lost,
    // with none it names the catalog itself.
    const struct {
        Bytes file;
        uint64_t pages;
        std::string refusal;
    } cases[] = {
        {kiln_test::text_pages_pdf(TextPagesOptions{.pages = 2}), 2,
         "2 of the document's pages are not in its page tree; saving would lose them"},
        {empty.data(), 0, "The document's catalog names no page tree"},
    };
    for (const auto& c : cases) {
        DocumentEditor e = editor_of(c.file);
        Dictionary catalog;
        catalog.insert("Type", Object::name("Catalog"));
        // Replaces the catalog, object 1 in both files, among the editor's pending objects. The
        // source bytes stay intact; what the save must judge is the edited version.
        e.modified_objects.insert_or_assign(1, Object::dictionary(std::move(catalog)));
        // The editor keeps its list of pages although the catalog no longer leads to them. That
        // mismatch is what the save has to notice.
        ASSERT_EQ(e.page_count(), c.pages);
        auto saved = save_to_bytes(e, SaveOptions{});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), c.refusal);
    }
}

TEST(FullRewriteSave, ACatalogThatIsNoDictionaryRefusesTheSave) {
    // A damaged file's catalog can read as null once the editor has walked it, or as a stream
    // (an object number defined twice, found again when a later read rebuilds the cross-reference
    // table): a file written with such a catalog opens in no reader, so the save says so instead
    // of succeeding.
    Dictionary object_stream;
    object_stream.insert("Type", Object::name("ObjStm"));
    // The null has no dictionary at all, while the stream carries one. A check that merely looked
    // for some dictionary would let the stream through, so both are tried.
    const Object catalogs[] = {Object(), Object::stream(object_stream, make_shared_bytes(Bytes{}))};
    for (const Object& catalog : catalogs) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.finish_classic();
        DocumentEditor e = editor_of(b.data());
        // The file itself is sound; the odd catalog is put in as a pending edit, so the test does
        // not depend on how the reader repairs damage.
        e.modified_objects.insert_or_assign(1, catalog);
        auto saved = save_to_bytes(e, SaveOptions{});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), "Catalog is not a dictionary");
    }
}

// ---- Pages left out, repeated, relabelled -----------------------------------------------------

// Four pages "Page 1" to "Page 4" (objects 10 to 13) with what points at pages: an outline
// (One -> page 1 with a child naming page 3; Three -> page 3 with a child Two -> page 2; Web, a
// URI), named destinations one and three, a link on page 1 to "three", a structure element per
// page, a form field on page 3, labels i, ii, 1, 2 and an open action at page 4.
Bytes pointing_pdf() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /Dests 30 0 R >> "
                "/StructTreeRoot 40 0 R /MarkInfo << /Marked true >> /AcroForm << /Fields [50 0 R] "
                ">> /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >> "
                "/OpenAction [13 0 R /Fit] >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 >>");
    // Page 1 carries the link, page 3 the form field. /StructParents is the page's key in the
    // parent tree, equal to its index 0 to 3.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::string annots = i == 0 ? "/Annots [60 0 R] " : i == 2 ? "/Annots [50 0 R] " : "";
        b.object(10 + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
                                     "/Contents {} 0 R /Resources << /Font << /F1 9 0 R >> >> "
                                     "/StructParents {} {}>>",
                                     14 + i, i, annots));
        // Streams 14 to 17 belong to pages 10 to 13. The marked content has /MCID 0 on each page,
        // which is what the /K 0 of that page's structure element refers to.
        b.stream(
            14 + i, "",
            fmt::format("/P << /MCID 0 >> BDC BT /F1 24 Tf 72 200 Td (Page {}) Tj ET EMC", i + 1));
    }
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R /Count 3 >>");
    b.object(21, "<< /Title (One) /Parent 20 0 R /Next 22 0 R /First 24 0 R /Last 24 0 R "
                 "/Count 1 /Dest [10 0 R /Fit] >>");
    // Reaches its page through a GoTo action, while its neighbours use /Dest, so both ways of
    // pointing at a page have to be followed. The negative /Count marks the item as closed.
    b.object(22, "<< /Title (Three) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /First 25 0 R "
                 "/Last 25 0 R /Count -1 /A << /S /GoTo /D [12 0 R /Fit] >> >>");
    b.object(23,
             "<< /Title (Web) /Parent 20 0 R /Prev 22 0 R /A << /S /URI /URI (http://x.y/) >> >>");
    // The destination is a name, so finding its page takes a detour through the name tree in
    // object 30.
    b.object(24, "<< /Title (Three under one) /Parent 21 0 R /Dest (three) >>");
    b.object(25, "<< /Title (Two) /Parent 22 0 R /Dest [11 0 R /XYZ 0 300 0] >>");
    b.object(30, "<< /Names [(one) [10 0 R /Fit] (three) [12 0 R /Fit]] >>");
    b.object(40, "<< /Type /StructTreeRoot /K 41 0 R /ParentTree 48 0 R >>");
    b.object(41, "<< /Type /StructElem /S /Document /P 40 0 R /K [42 0 R 43 0 R 44 0 R 45 0 R] >>");
    // Elements 42 to 45 pair with pages 10 to 13 through /Pg; the parent tree in object 48 holds
    // the way back from a page's key to its element.
    for (uint32_t i = 0; i < 4; ++i)
        b.object(42 + i,
                 fmt::format("<< /Type /StructElem /S /P /P 41 0 R /Pg {} 0 R /K 0 >>", 10 + i));
    b.object(48, "<< /Nums [0 [42 0 R] 1 [43 0 R] 2 [44 0 R] 3 [45 0 R]] >>");
    // Field and annotation in one object, reachable both from the form's /Fields and from the
    // /Annots of page 3. Leaving the page out has to cut both paths.
    b.object(50, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (x) /Rect [10 10 90 30] "
                 "/P 12 0 R >>");
    // Sits on page 1, which the tests keep, but leads to page 3, which they drop.
    b.object(60, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest (three) >>");
    b.finish_classic();
    return b.data();
}

// Every stream of the file decoded and joined: what a page's text would leave behind.
std::string all_stream_text(const Bytes& file) {
    auto doc = open_bytes(file);
    std::string out;
    for (const uint32_t n : all_object_numbers(*doc)) {
        auto object = doc->load_object(n, 0);
        // Objects that do not load or are not streams are passed over, as are streams that do not
        // decode, so the helper works on a file whose numbers are not all streams.
        if (!object || !object->is_stream()) continue;
        if (auto data = doc->decode_stream(*object, n, 0)) out.append(data->begin(), data->end());
    }
    return out;
}

TEST(KeptPages, ExtractionWritesOnlyWhatTheKeptPagesReach) {
    // Extracting pages 0 and 1 and deleting pages 2 and 3 keep the same pages, so both routes must
    // meet the same expectations.
    for (const bool extract : {true, false}) {
        DocumentEditor e = editor_of(pointing_pdf());
        Bytes out;
        if (extract) {
            writer::ByteCursor cursor;
            ASSERT_TRUE(e.extract_pages({0, 1}, cursor));
            out = cursor.take_bytes();
        } else {
            ASSERT_TRUE(e.delete_pages({2, 3}));
            out = save(e);
        }
        const std::string label = extract ? "extract" : "delete";
        const std::string streams = all_stream_text(out);
        // The search for a kept page comes first: it shows that streams are being decoded, without
        // which finding no "Page 3" would mean little.
        EXPECT_NE(streams.find("(Page 2)"), std::string::npos) << label;
        EXPECT_EQ(streams.find("(Page 3)"), std::string::npos) << label;
        EXPECT_EQ(streams.find("(Page 4)"), std::string::npos) << label;
        const std::string file = text_of(out);
        // The open action pointed at page 4, and keeping it would pull that page back into the
        // file.
        EXPECT_EQ(file.find("/OpenAction"), std::string::npos) << label;
        EXPECT_EQ(file.find("(Name)"), std::string::npos) << label; // the field of page 3
        // The name is used by the name tree, by the link on page 1 and by an outline item. It must
        // vanish from all three.
        EXPECT_EQ(file.find("(three)"), std::string::npos) << label;
        EXPECT_EQ(file.find("Three under one"), std::string::npos) << label;
        auto back = open_bytes(out);
        ASSERT_EQ(*back->page_count(), 2u);
        if (!kiln_test::have_tools({"qpdf", "pdfinfo"})) continue;
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "x.pdf", file);
        EXPECT_EQ(qpdf_check(file), "") << label;
        // The outline: One, then Two (promoted from under the dropped Three), then Web.
        const std::string outlines =
            kiln_test::run_command("qpdf --json --json-key=outlines " + dir.file("x.pdf")).output;
        std::vector<std::string> titles;
        // The key with its quotes, colon and space up to the opening quote of the value is 10
        // characters, so the title starts at `at + 10` and runs to the next quote.
        for (size_t at = outlines.find("\"title\": \""); at != std::string::npos;
             at = outlines.find("\"title\": \"", at + 1))
            titles.push_back(outlines.substr(at + 10, outlines.find('"', at + 10) - at - 10));
        // Web stays because it points at no page. Two moves up because its own page is kept while
        // its parent's is not.
        EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two", "Web"})) << outlines;
        // Every destination in the outline and the name tree names a kept page.
        for (size_t at = outlines.find("\"destpageposfrom1\": "); at != std::string::npos;
             at = outlines.find("\"destpageposfrom1\": ", at + 1)) {
            // The key with colon and space is 20 characters long; the 4 after it are enough for a
            // page number or "null", which stands for an item without a page, such as Web.
            const std::string page = outlines.substr(at + 20, 4);
            EXPECT_TRUE(page.starts_with("1") || page.starts_with("2") || page.starts_with("null"))
                << outlines;
        }
        const std::string dests =
            kiln_test::run_command("pdfinfo -dests " + dir.file("x.pdf")).output;
        EXPECT_NE(dests.find("\"one\""), std::string::npos) << dests;
        EXPECT_EQ(dests.find("\"three\""), std::string::npos) << dests;
        const std::string labels =
            kiln_test::run_command("qpdf --json --json-key=pagelabels " + dir.file("x.pdf")).output;
        // The decimal range began at page 3. With just pages 1 and 2 left, the roman range is the
        // one that still applies.
        EXPECT_EQ(labels.find("\"/S\": \"/D\""), std::string::npos) << labels;
        EXPECT_NE(labels.find("\"/S\": \"/r\""), std::string::npos) << labels;
    }
}

TEST(KeptPages, StructureAndLinksOfPagesLeftOut) {
    DocumentEditor e = editor_of(pointing_pdf());
    ASSERT_TRUE(e.select_pages({0, 1}));
    auto back = open_bytes(save(e, options(false)));
    const Object catalog = *back->catalog();
    const auto tree_ref = catalog.as_dict()->get_reference("StructTreeRoot");
    ASSERT_TRUE(tree_ref);
    const Object tree = *back->load_object(*tree_ref);
    const Object document = *back->load_object(*tree.as_dict()->get_reference("K"));
    // The Document element had four children, one for each page. It survives itself because some
    // of its children do.
    EXPECT_EQ(document.as_dict()->get_array("K")->size(), 2u); // the elements of pages 1 and 2
    const Object parents = *tree.as_dict()->get("ParentTree");
    // /Nums is a flat list of key and value in turn, so 4 entries are the two kept pages.
    EXPECT_EQ(parents.as_dict()->get_array("Nums")->size(), 4u);
    // The link of page 1 to page 3 is still there but leads nowhere.
    const Object page = *back->load_object(*back->page_ref(0));
    const Object link =
        *back->load_object(*(*page.as_dict()->get_array("Annots"))[0].as_reference());
    // The annotation is kept since it belongs to a kept page; just the part that led to page 3 is
    // taken away.
    EXPECT_TRUE(link.as_dict()->get_name("Subtype") &&
                *link.as_dict()->get_name("Subtype") == "Link");
    EXPECT_FALSE(link.as_dict()->contains("Dest"));
    const Object form = *catalog.as_dict()->get("AcroForm");
    // The single field had its widget on page 3. The form stays, with an empty list.
    EXPECT_TRUE(form.as_dict()->get_array("Fields")->empty());
}

TEST(PageLabels, LabelsFollowThePages) {
    // i, ii, 1, 2 for the source pages 0 to 3.
    const Object labels = [] {
        Dictionary r;
        r.insert("S", Object::name("r"));
        Dictionary d;
        d.insert("S", Object::name("D"));
        Dictionary tree;
        tree.insert("Nums", Object::array({Object::integer(0), Object::dictionary(r),
                                           Object::integer(2), Object::dictionary(d)}));
        return Object::dictionary(tree);
    }();
    // The label tree here is made of direct objects, so there is nothing to look up and a loader
    // that returns an empty object will do.
    auto load = [](ObjectRef) { return Object(); };
    struct Case {
        // One entry for each output page: the index of its source page, or -1 for a page that came
        // from another document.
        std::vector<int64_t> sources;
        std::string want; // start:style:first, ...
    } cases[] = {
        {{0, 2, 3}, "0:r:1 1:D:1"},          // page ii deleted: i, 1, 2
        {{3, 0, 1, 2}, "0:D:2 1:r:1 3:D:1"}, // last page moved to the front: 2, i, ii, 1
        {{2, 2}, "0:D:1 1:D:1"},             // a page twice keeps its label twice
        {{1, -1}, "0:r:2 1:D:2"},            // a page from elsewhere reads as its position
    };
    for (const Case& c : cases) {
        // A new range starts wherever the next label does not follow from the last. For {3, 0, 1,
        // 2}, page 3 was "2" and opens a decimal range at 2, pages 0 and 1 form one roman range
        // from 1, and page 2 opens a decimal range at 1.
        const Object out = page_labels_for_order(labels, load, c.sources);
        const Array& nums = *out.as_dict()->get_array("Nums");
        std::string got;
        for (size_t i = 0; i + 1 < nums.size(); i += 2) {
            const Dictionary& r = *nums[i + 1].as_dict();
            // Writes one range as start:style:first. A missing /St counts as 1, the default in the
            // PDF standard, so the test does not care whether the writer spells it out.
            got += fmt::format("{}{}:{}:{}", got.empty() ? "" : " ", *nums[i].as_integer(),
                               r.get_name("S") ? *r.get_name("S") : "-",
                               r.get_integer("St").value_or(1));
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(PageCopies, APageTakenTwiceHasAnnotationsAndFieldsOfItsOwn) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 8 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
                "/Annots [5 0 R 6 0 R 7 0 R 9 0 R 10 0 R] >>");
    b.object(5,
             "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [10 10 90 30] /P 3 0 R >>");
    b.object(6, "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Popup 7 0 R /P 3 0 R >>");
    b.object(7, "<< /Type /Annot /Subtype /Popup /Rect [120 100 200 150] /Parent 6 0 R >>");
    // A radio group: two kids on the page.
    b.object(8, "<< /FT /Btn /Ff 49152 /T (Choice) /V /A /Kids [9 0 R 10 0 R] >>");
    b.object(9, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [10 50 30 70] /AS /A >>");
    b.object(10, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [40 50 60 70] /AS /Off >>");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    // Takes the one page twice, so the original and its copy stand side by side in the output.
    ASSERT_TRUE(e.select_pages({0, 0}));
    const Bytes out = save(e, options(false));
    auto back = open_bytes(out);
    ASSERT_EQ(*back->page_count(), 2u);
    std::vector<std::set<uint32_t>> annots(2);
    for (uint64_t p = 0; p < 2; ++p) {
        const Object page = *back->load_object(*back->page_ref(p));
        for (const Object& a : *page.as_dict()->get_array("Annots"))
            annots[p].insert(a.as_reference()->id);
        // The set counts different numbers, so 5 means that no annotation was lost and none is
        // listed twice on the page.
        EXPECT_EQ(annots[p].size(), 5u);
        // Each copy points at its own page, and a popup at its own markup.
        for (const uint32_t n : annots[p]) {
            const Object annotation = *back->load_object(n, 0);
            const Dictionary& d = *annotation.as_dict();
            // Not every annotation here has a /P; those that do must name the page that lists
            // them. A copy that kept the old value would point at the first page.
            if (const auto owner = d.get_reference("P")) {
                EXPECT_EQ(owner->id, back->page_ref(p)->id);
            }
            // Just the text annotation has a popup. The number must be in the same page's set,
            // since the copied note needs the copied popup.
            if (const auto popup = d.get_reference("Popup")) {
                EXPECT_TRUE(annots[p].contains(popup->id));
            }
        }
    }
    // No annotation may be shared: with a shared widget or note, an edit on one page would also
    // change the other.
    for (const uint32_t n : annots[0]) EXPECT_FALSE(annots[1].contains(n)) << n;
    // The copies' widgets are fields of their own, listed in the form under new names.
    std::set<std::string> names;
    const Object form = *back->catalog()->as_dict()->get("AcroForm");
    for (const Object& f : *form.as_dict()->get_array("Fields")) {
        const Object field = *back->load_object(*f.as_reference());
        names.insert(text_of(*field.as_dict()->get("T")->as_string()));
    }
    // Fields with equal full names count as one field in PDF, so the copies get "+1" to hold
    // values of their own. The set also shows that the originals keep their names.
    EXPECT_EQ(names, (std::set<std::string>{"Name", "Choice", "Name+1", "Choice+1"}));
    if (kiln_test::have_tool("qpdf")) {
        EXPECT_EQ(qpdf_check(text_of(out)), "");
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "c.pdf", text_of(out));
        const std::string json =
            kiln_test::run_command("qpdf --json --json-key=acroform " + dir.file("c.pdf")).output;
        // qpdf works out the full names by itself, which confirms that the copied radio buttons
        // hang under "Choice+1" and not under the original parent.
        for (const char* name : {"Name", "Name+1", "Choice", "Choice+1"})
            EXPECT_NE(json.find(fmt::format("\"fullname\": \"{}\"", name)), std::string::npos)
                << name << json;
    }
}

// ---- Encryption ----------------------------------------------------------------------------

struct Encrypted {
    Algorithm algorithm;
    // The values expected in the /Encrypt dictionary: /V, /R and the key length in bits, which is
    // compared with /Length.
    int V, R, bits;
};
constexpr Encrypted kAlgorithms[] = {{Algorithm::RC4_40, 1, 2, 40},
                                     {Algorithm::Rc4_128, 2, 3, 128},
                                     {Algorithm::Aes128, 4, 4, 128},
                                     {Algorithm::Aes256, 5, 6, 256}};

TEST(SaveEncryption, EachAlgorithmOpensWithBothPasswords) {
    for (const Encrypted& a : kAlgorithms) {
        DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(2)));
        SaveOptions o;
        o.encryption = EncryptionSettings{"user", "owner", {}, a.algorithm};
        // Denies one permission and leaves the others at their defaults, so a single known bit
        // changes in /P.
        o.encryption->permissions.allow_copy = false;
        const Bytes out = save(e, o);
        const std::string trailer = trailer_of(text_of(out));
        // The /Encrypt dictionary is the first object of the body.
        EXPECT_NE(trailer.find("/Encrypt 1 0 R"), std::string::npos) << trailer;
        const auto info_number = number_after(trailer, "/Info ");
        ASSERT_TRUE(info_number);
        auto back = open_bytes(out);
        // A wrong password is an answer of false, not an error, so the same document can be tried
        // again on the next line.
        EXPECT_EQ(*back->authenticate(as_bytes("nobody")), false);
        EXPECT_EQ(*back->authenticate(as_bytes("user")), true);
        // Opened afresh so that the owner password is judged on its own, not on a document the
        // user password has already unlocked.
        auto again = open_bytes(out);
        EXPECT_EQ(*again->authenticate(as_bytes("owner")), true);
        auto info = again->load_object(static_cast<uint32_t>(*info_number), 0);
        // Reading the title in the clear proves that the key derived from the owner password is
        // the one the strings were encrypted with.
        EXPECT_EQ(text_of(*info->as_dict()->get("Title")->as_string()), "Old title");
        auto encrypt = again->load_object(1, 0);
        ASSERT_TRUE(encrypt && encrypt->as_dict());
        EXPECT_EQ(encrypt->as_dict()->get_integer("V"), a.V);
        EXPECT_EQ(encrypt->as_dict()->get_integer("R"), a.R);
        EXPECT_EQ(encrypt->as_dict()->get_integer("Length"), a.bits);
        // -4 has each bit set but the lowest two. Taking away 16 clears bit 5, the permission to
        // copy text, and gives -20.
        EXPECT_EQ(encrypt->as_dict()->get_integer("P"), -4 - 16);

        if (!kiln_test::have_tool("qpdf") || !kiln_test::have_tool("pdftotext")) continue;
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "e.pdf", text_of(out));
        const auto json = kiln_test::run_command("qpdf --json --json-key=encrypt --password=user " +
                                                 dir.file("e.pdf"));
        EXPECT_NE(json.output.find(fmt::format("\"V\": {}", a.V)), std::string::npos)
            << json.output;
        EXPECT_NE(json.output.find(fmt::format("\"R\": {}", a.R)), std::string::npos);
        EXPECT_NE(json.output.find(fmt::format("\"bits\": {}", a.bits)), std::string::npos);
        EXPECT_NE(json.output.find("\"extract\": false"), std::string::npos);
        EXPECT_EQ(kiln_test::run_command("pdftotext -upw user " + dir.file("e.pdf") + " -").output,
                  "Page 1\n\n\fPage 2\n\n\f");
        // Goes through the owner password in an outside tool: qpdf writes a decrypted copy, whose
        // text must match without any password.
        kiln_test::run_command("qpdf --decrypt --password=owner " + dir.file("e.pdf") + " " +
                               dir.file("d.pdf"));
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("d.pdf") + " -").output,
                  "Page 1\n\n\fPage 2\n\n\f");
    }
}

TEST(SaveEncryption, PasswordsAreEncodedForTheirRevision) {
    // PDFDocEncoding for revisions 2-4: é is one byte, a CJK character has no byte at all.
    EXPECT_EQ(*encode_password("é€", Algorithm::Rc4_128), (Bytes{0xE9, 0xA0}));
    auto refused = encode_password("密码", Algorithm::Aes128);
    ASSERT_FALSE(refused);
    // The message names the first character that cannot be encoded, so the user learns what to
    // change in the password.
    EXPECT_NE(refused.error().message().find("U+5BC6"), std::string::npos);
    // Revision 6 takes passwords as UTF-8, so the bytes go through as typed.
    EXPECT_EQ(*encode_password("密码", Algorithm::Aes256),
              Bytes(as_bytes("密码").begin(), as_bytes("密码").end()));

    for (const auto& [algorithm, password] : std::vector<std::pair<Algorithm, std::string>>{
             {Algorithm::Rc4_128, "pässwörd"}, {Algorithm::Aes256, "密码"}}) {
        DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(1)));
        SaveOptions o;
        o.encryption = EncryptionSettings{password, "", {}, algorithm};
        const Bytes out = save(e, o);
        // Readers take what the user typed: qpdf tries the encodings each revision uses.
        if (kiln_test::have_tool("qpdf")) {
            kiln_test::TempDir dir;
            kiln_test::write_file(dir / "p.pdf", text_of(out));
            // The answer is in the exit status, which `echo $?` puts into the output. The password
            // is quoted because the command goes through a shell.
            EXPECT_EQ(kiln_test::run_command("qpdf --requires-password --password=" +
                                             kiln_test::shell_quote(password) + " " +
                                             dir.file("p.pdf") + "; echo $?")
                          .output,
                      "3\n") // 3: the password opens it, so none is required
                << password;
        }
        // An empty owner password became a random one: the user password is not the owner's.
        auto back = open_bytes(out);
        // The reader is given encoded bytes, not the typed text. For "pässwörd" under RC4 these
        // differ from the UTF-8 form of the string.
        const Bytes typed = *encode_password(password, algorithm);
        EXPECT_EQ(*back->authenticate(typed), true);
    }
}

TEST(SaveEncryption, AnEncryptedSourceKeepsItsProtection) {
    // One plain document serves for all the algorithms: saving it encrypted leaves the editor able
    // to save again with other settings.
    DocumentEditor first = editor_of(kiln_test::text_pages_pdf(tree(2)));
    for (const Encrypted& a : kAlgorithms) {
        SaveOptions o;
        o.encryption = EncryptionSettings{"u", "o", {}, a.algorithm};
        const Bytes encrypted = save(first, o);
        // Opened with the user password alone, so the save has to keep the protection without
        // being told the owner password.
        DocumentEditor e = editor_of(encrypted, "u");
        e.set_author("Someone");
        // Edits and drops a page, so that new and changed objects have to be encrypted too, and
        // not just old bytes copied through.
        ASSERT_TRUE(e.select_pages({1}));
        // The options ask for no encryption, yet the result must stay encrypted, because the
        // protection comes from the source.
        const Bytes kept = save(e);
        const std::string t_in = trailer_of(text_of(encrypted)), t_out = trailer_of(text_of(kept));
        // The same first identifier string, and the same /O and /U values.
        EXPECT_EQ(t_in.substr(t_in.find("/ID [<"), 40), t_out.substr(t_out.find("/ID [<"), 40));
        auto back = open_bytes(kept);
        EXPECT_TRUE(back->is_encrypted());
        EXPECT_EQ(*back->authenticate(as_bytes("x")), false);
        ASSERT_EQ(*back->authenticate(as_bytes("u")), true) << algorithm_name(a.algorithm);
        EXPECT_EQ(*back->page_count(), 1u);
        auto text = back->decode_page_contents(0);
        ASSERT_TRUE(text);
        // Accepting the password shows just that /U fits; decoding the page shows that its stream
        // was encrypted with the matching key.
        EXPECT_NE(text_of(*text).find("(Page 2)"), std::string::npos)
            << algorithm_name(a.algorithm);
        if (kiln_test::have_tool("pdftotext")) {
            kiln_test::TempDir dir;
            kiln_test::write_file(dir / "k.pdf", text_of(kept));
            EXPECT_EQ(kiln_test::run_command("pdftotext -upw u " + dir.file("k.pdf") + " -").output,
                      "Page 2\n\n\f");
            // The author was set after the encrypted file was opened, so this reads a string that
            // was first encrypted in the second save.
            EXPECT_EQ(
                kiln_test::run_command("pdfinfo -upw u " + dir.file("k.pdf") + " | grep Author")
                    .output,
                "Author:          Someone\n");
        }
    }
}

} // namespace
} // namespace pdf_kiln
