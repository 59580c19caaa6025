// Attachments: the two dictionaries written for a file, and the name tree the save leaves in
// the catalog beside what the document already lists.
#include <gtest/gtest.h>

#include "document/open_from_bytes.hpp"
#include "crypto/digest.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/editor_pages.hpp"
#include "support/editor_checks.hpp"
#include "support/pdf_builder.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

DocumentEditor editor_of(const Bytes& bytes) { return kiln_test::editor_of_bytes(bytes); }

// Saves the editor's state and parses the written bytes again, so the assertions look at the file
// itself and not at what the editor holds. A failure at either step throws with the library's
// message, which ends the running test.
std::unique_ptr<PdfDocument> saved(DocumentEditor& e) {
    auto bytes = save_to_bytes(e, SaveOptions{});
    if (!bytes) throw std::runtime_error(bytes.error().message());
    auto doc = open_document_from_bytes(*bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(EmbeddedFiles, DictionariesOfOneFile) {
    // Only the name is given, so this is the smallest set of entries a file can produce.
    EmbeddedFile plain{"abcdefghij", {}, {}, {}, {}, {}, {}};
    const Object stream = build_embedded_file_stream_dictionary(plain);
    const Dictionary& s = *stream.as_dict();
    // The exact count shows that /Subtype is left out when no MIME type is given: /Type and
    // /Params are the two.
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(*s.get_name("Type"), "EmbeddedFile");
    const Dictionary* params = s.get_dict("Params");
    ASSERT_TRUE(params);
    // /Size and /CheckSum fill both places, so neither date is written. An empty file still gets
    // them, with size 0 and the MD5 of no bytes.
    EXPECT_EQ(params->size(), 2u);
    EXPECT_EQ(params->get_integer("Size"), std::optional<int64_t>(0));
    EXPECT_EQ(*params->get("CheckSum")->as_string(),
              crypto::digest(crypto::HashAlgorithm::Md5, {ByteView()}));
    const Object spec = build_filespec_dictionary(plain, 7, 0);
    const Dictionary& f = *spec.as_dict();
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(*f.get("F")->as_string(), bytes_of("abcdefghij"));
    const Bytes uf = *f.get("UF")->as_string();
    // Two bytes of byte order mark, then ten letters of two bytes each: 2 + 10 * 2 = 22. It is an
    // ASSERT because the next lines index into the string.
    ASSERT_EQ(uf.size(), 22u);
    EXPECT_EQ(uf[0], 0xFE);
    EXPECT_EQ(uf[1], 0xFF);
    EXPECT_EQ(f.get_dict("EF")->get_reference("UF"), (ObjectRef{7, 0}));

    EmbeddedFile full{"Отчёт.txt", bytes_of("data"), "desc", "application/pdf",
                      "2024-05-01T12:30:00Z", "2024-05-02T01:02:03+01:00", AfRelationship::Data};
    // Copied, not bound by reference as above: the Object returned here is a temporary that ends
    // with the statement and would take its dictionary with it.
    const Dictionary s2 = *build_embedded_file_stream_dictionary(full).as_dict();
    EXPECT_EQ(*s2.get_name("Subtype"), "application/pdf");
    // The ISO date loses its separators. A time in UTC is written without a zone, while +01:00
    // below becomes +0100.
    EXPECT_EQ(*s2.get_dict("Params")->get("CreationDate")->as_string(),
              bytes_of("D:20240501123000"));
    EXPECT_EQ(*s2.get_dict("Params")->get("ModDate")->as_string(),
              bytes_of("D:20240502010203+0100"));
    const Dictionary f2 = *build_filespec_dictionary(full, 9, 0).as_dict();
    EXPECT_EQ(*f2.get("F")->as_string(), *f2.get("UF")->as_string()); // both UTF-16BE
    EXPECT_EQ(*f2.get_name("AFRelationship"), "Data");
    EXPECT_TRUE(f2.contains("Desc"));
}

// The source lists one attachment (z.txt) and named destinations, both under a referenced
// /Names; the save lists the new files beside z.txt, in byte order, and keeps the /Dests.
TEST(EmbeddedFiles, NameTreeKeepsWhatTheCatalogListed) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names 5 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(5, "<< /EmbeddedFiles 6 0 R /Dests << /Names [(intro) [3 0 R /Fit]] >> >>");
    // An inner node without names of its own, so the listed file is found only by going down
    // through /Kids to the leaf.
    b.object(6, "<< /Kids [7 0 R] >>");
    b.object(7, "<< /Names [(z.txt) 8 0 R] /Limits [(z.txt) (z.txt)] >>");
    b.object(8, "<< /Type /Filespec /F (z.txt) /EF << /F 9 0 R >> >>");
    b.stream(9, "/Type /EmbeddedFile", "zzz");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    // Added out of order, so the sorted keys below cannot come from the order of the calls. The
    // last file has an empty name and no data and must still be listed.
    e.embed_file("b.txt", bytes_of("bee"));
    e.embed_file("a.txt", bytes_of("ay"));
    e.embed_file("", {});
    EXPECT_TRUE(e.is_modified());
    auto doc = saved(e);
    EXPECT_TRUE(e.embedded_files.empty());

    // Objects are numbered afresh by the save, so /Names is reached from the catalog and not as
    // object 5.
    auto names = doc->load_object(*doc->catalog()->as_dict()->get_reference("Names"));
    ASSERT_TRUE(names && names->as_dict());
    EXPECT_TRUE(names->as_dict()->get_dict("Dests"));
    // The source's two levels, objects 6 and 7, come back as one dictionary inside /Names with a
    // flat list.
    const Dictionary* tree = names->as_dict()->get_dict("EmbeddedFiles");
    ASSERT_TRUE(tree);
    const Array& list = *tree->get_array("Names");
    std::vector<std::string> keys;
    // A name tree's array alternates key and value, so the keys stand at even places and four
    // files take eight elements.
    for (size_t i = 0; i < list.size(); i += 2)
        keys.emplace_back(list[i].as_string()->begin(), list[i].as_string()->end());
    EXPECT_EQ(keys, (std::vector<std::string>{"", "a.txt", "b.txt", "z.txt"}));
    // The earlier file is still there, with its data.
    auto z = doc->load_object(*list[7].as_reference());
    ASSERT_TRUE(z && z->as_dict());
    // Element 7 is the value paired with the key at 6, z.txt. Its /EF still has the /F entry of
    // the source, and following it shows that the old references were carried over to the new
    // numbers.
    auto z_stream = doc->load_object(*z->as_dict()->get_dict("EF")->get_reference("F"));
    ASSERT_TRUE(z_stream && z_stream->as_stream());
    auto decoded = z_stream->decode_stream_data({}, 0, 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes_of("zzz"));

    // A second save writes no attachment of its own and keeps the listed ones.
    DocumentEditor again = editor_of(b.data());
    auto plain = saved(again);
    // Only the presence of the entry is checked, so it may be a reference or a dictionary here.
    EXPECT_TRUE(plain->load_object(*plain->catalog()->as_dict()->get_reference("Names"))
                    ->as_dict()
                    ->get("EmbeddedFiles"));
}

} // namespace
} // namespace pdf_kiln
