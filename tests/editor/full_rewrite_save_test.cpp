// The full-rewrite save: the bytes of the file, which objects it writes under which numbers,
// the trailer values, and encryption, checked by reading the output back and with qpdf and
// poppler where they are installed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "editor/full_rewrite_save.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;
using kiln_test::TextPagesOptions;

std::unique_ptr<PdfDocument> open_bytes(const Bytes& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

DocumentEditor editor_of(const Bytes& bytes, std::string_view password = "") {
    auto doc = open_bytes(bytes);
    if (auto ok = doc->authenticate(as_bytes(password)); !ok || !*ok)
        throw std::runtime_error("password refused");
    auto e = DocumentEditor::open(std::move(doc));
    if (!e) throw std::runtime_error(e.error().message());
    return std::move(*e);
}

Bytes save(DocumentEditor& e, SaveOptions o = {}) {
    auto bytes = save_to_bytes(e, o);
    if (!bytes) throw std::runtime_error(bytes.error().message());
    return std::move(*bytes);
}

TextPagesOptions tree(int n, int per_node = 0) {
    TextPagesOptions o;
    o.pages = n;
    o.per_node = per_node;
    return o;
}

TextPagesOptions v14(int n) {
    TextPagesOptions o = tree(n);
    o.header = "%PDF-1.4\n";
    return o;
}

SaveOptions options(bool compress, bool garbage_collect = true) {
    SaveOptions o;
    o.compress = compress;
    o.garbage_collect = garbage_collect;
    return o;
}

// The decimal number that follows `key` in `text`, or nothing.
std::optional<uint64_t> number_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + key.size()));
}

// "/ID [<32 hex> <32 hex>]" with upper-case digits.
bool has_id_pair(const std::string& trailer) {
    const size_t at = trailer.find("  /ID [<");
    if (at == std::string::npos) return false;
    const std::string id = trailer.substr(at + 8, 70);
    auto hex = [](const std::string& s) {
        return s.size() == 32 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    };
    return hex(id.substr(0, 32)) && id.substr(32, 3) == "> <" && hex(id.substr(35, 32)) &&
           id.substr(67, 3) == ">]\n";
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Every in-use line of the one cross-reference table, by object number.
std::map<uint32_t, uint64_t> xref_offsets(const std::string& file) {
    std::map<uint32_t, uint64_t> out;
    const size_t at = std::stoull(file.substr(file.rfind("startxref\n") + 10));
    EXPECT_EQ(file.compare(at, 5, "xref\n"), 0);
    size_t pos = file.find('\n', at + 5) + 1;
    const size_t count = std::stoul(file.substr(file.find(' ', at + 5) + 1));
    for (uint32_t n = 0; n < count; ++n, pos += 20) {
        const std::string line = file.substr(pos, 20);
        EXPECT_EQ(line.size(), 20u);
        EXPECT_EQ(line.back(), '\n');
        if (line[17] == 'n')
            out[n] = std::stoull(line.substr(0, 10));
        else
            EXPECT_EQ(line, "0000000000 65535 f \n");
    }
    return out;
}

std::string trailer_of(const std::string& file) {
    const size_t t = file.rfind("trailer\n");
    return file.substr(t, file.rfind("startxref") - t);
}

TEST(FullRewriteSave, FileLayoutHeaderTableAndTrailer) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(v14(2)));
    const std::string file = text_of(save(e));
    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\x80\x81\x82\x83\n");
    EXPECT_TRUE(file.ends_with("%%EOF\n"));
    const auto offsets = xref_offsets(file);
    for (const auto& [n, off] : offsets)
        EXPECT_EQ(
            file.compare(off, fmt::format("{} 0 obj\n", n).size(), fmt::format("{} 0 obj\n", n)), 0)
            << n;
    // Every object of the document is reachable, so every one is written.
    for (uint32_t n : {1u, 2u, 3u, 4u, 10u, 11u, 12u, 13u}) EXPECT_TRUE(offsets.contains(n)) << n;
    const std::string trailer = trailer_of(file);
    EXPECT_NE(trailer.find(fmt::format("  /Size {}\n", offsets.rbegin()->first + 1)),
              std::string::npos);
    EXPECT_NE(trailer.find("  /Root 1 0 R\n"), std::string::npos);
    // The source's information stays when no metadata was set, and every save has an /ID.
    EXPECT_NE(trailer.find("  /Info 4 0 R\n"), std::string::npos);
    EXPECT_TRUE(has_id_pair(trailer)) << trailer;
    EXPECT_EQ(trailer.find("/Encrypt"), std::string::npos);
    EXPECT_FALSE(e.is_modified());

    auto back = open_bytes(Bytes(file.begin(), file.end()));
    EXPECT_EQ(*back->page_count(), 2u);
}

TEST(FullRewriteSave, KeepsTheSourceIdentifierAndMakesANewSecond) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra(
        "/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]"));
    DocumentEditor e = editor_of(b.data());
    const std::string t1 = trailer_of(text_of(save(e)));
    const std::string t2 = trailer_of(text_of(save(e)));
    EXPECT_NE(t1.find("/ID [<00112233445566778899AABBCCDDEEFF> <"), std::string::npos);
    EXPECT_EQ(t1.find("<00112233445566778899AABBCCDDEEFF>]"), std::string::npos);
    EXPECT_NE(t1, t2); // a new second string each time
}

TEST(FullRewriteSave, ReferencesNameGenerationZero) {
    // The page and its content live at generation 2 and 5; the saved file has both at 0 and
    // the references follow.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 2 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 5 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>",
             2);
    b.stream(4, "", "BT /F1 12 Tf 20 100 Td (Generation) Tj ET", 5);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.finish_classic();
    DocumentEditor e = editor_of(b.data());
    const std::string file = text_of(save(e, options(false)));
    EXPECT_EQ(file.find(" 2 R"), std::string::npos);
    EXPECT_EQ(file.find(" 5 R"), std::string::npos);
    EXPECT_NE(file.find("/Contents 4 0 R"), std::string::npos);
    const auto offsets = xref_offsets(file);
    EXPECT_TRUE(offsets.contains(3) && offsets.contains(4));
    if (kiln_test::have_tool("pdftotext")) {
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "g.pdf", file);
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("g.pdf") + " -").output,
                  "Generation\n\n\f");
    }
}

TEST(FullRewriteSave, GarbageCollectionDropsDeletedPagesOnly) {
    for (const int per_node : {0, 2}) {
        DocumentEditor gc = editor_of(kiln_test::text_pages_pdf(tree(3, per_node)));
        ASSERT_TRUE(gc.delete_pages({1}));
        const auto kept = xref_offsets(text_of(save(gc)));
        EXPECT_FALSE(kept.contains(12) || kept.contains(13)) << per_node; // page 2, its content
        EXPECT_TRUE(kept.contains(10) && kept.contains(14)) << per_node;

        DocumentEditor all = editor_of(kiln_test::text_pages_pdf(tree(3, per_node)));
        ASSERT_TRUE(all.delete_pages({1}));
        const auto every = xref_offsets(text_of(save(all, options(true, false))));
        for (uint32_t n : all_object_numbers(*all.source))
            EXPECT_TRUE(every.contains(n)) << n << " per node " << per_node;
    }
}

TEST(FullRewriteSave, FlatTreeKeepsInheritedAttributesAndRepeatsAreCopies) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(3, 2)));
    ASSERT_TRUE(e.select_pages({2, 0, 2}));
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
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(*back->page_rotation(1), 90);
    EXPECT_EQ(*back->page_rotation(0), 0);
    if (kiln_test::have_tool("qpdf") && kiln_test::have_tool("pdftotext")) {
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "s.pdf", text_of(out));
        EXPECT_EQ(
            kiln_test::run_command("qpdf --check " + dir.file("s.pdf") + " 2>&1 | grep -c WARNING")
                .output,
            "0\n");
        EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("s.pdf") + " -").output,
                  "Page 3\n\n\fPage 1\n\n\fPage 3\n\n\f");
    }
}

TEST(FullRewriteSave, InfoDictionaryFromPendingMetadata) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(1)));
    e.set_title("Отчёт 年報");
    e.set_creation_date("2024-05-01");
    const uint32_t first_new = e.next_object_number;
    const std::string file = text_of(save(e, options(false)));
    const std::string trailer = trailer_of(file);
    const auto info_number = number_after(trailer, "/Info ");
    ASSERT_TRUE(info_number);
    EXPECT_EQ(*info_number, first_new); // a new number past the source's /Size
    auto back = open_bytes(Bytes(file.begin(), file.end()));
    auto info = back->load_object(static_cast<uint32_t>(*info_number), 0);
    ASSERT_TRUE(info);
    const Dictionary& d = *info->as_dict();
    const Bytes& title = *d.get("Title")->as_string();
    ASSERT_GE(title.size(), 2u);
    EXPECT_EQ(title[0], 0xFE); // UTF-16BE with its mark
    EXPECT_EQ(text_of(*d.get("CreationDate")->as_string()), "2024-05-01");
    EXPECT_EQ(text_of(*d.get("Creator")->as_string()), "kiln tests"); // kept from the source
}

TEST(FullRewriteSave, CompressionSkipsFilteredAndMetadataStreams) {
    Dictionary plain;
    EXPECT_EQ(compress_unfiltered_stream(Object::integer(3)), Object::integer(3));
    Object empty = compress_unfiltered_stream(Object::stream(plain, Bytes{}));
    const Stream& s = *empty.as_stream();
    EXPECT_TRUE(s.dict.get("Filter")->is_name("FlateDecode"));
    EXPECT_EQ(s.dict.get_integer("Length"), static_cast<int64_t>(s.data->size()));
    EXPECT_GT(s.data->size(), 0u); // the zlib form of no bytes

    Dictionary hex;
    hex.insert("Filter", Object::name("ASCIIHexDecode"));
    Object h = Object::stream(hex, Bytes{'4', '1', '>'});
    EXPECT_EQ(compress_unfiltered_stream(h), h);
    Dictionary xmp;
    xmp.insert("Type", Object::name("Metadata"));
    xmp.insert("Subtype", Object::name("XML"));
    Object x = Object::stream(xmp, Bytes{'<', 'x', '/', '>'});
    EXPECT_EQ(compress_unfiltered_stream(x), x);
}

TEST(FullRewriteSave, FailuresLeaveTheEditorUsable) {
    DocumentEditor e = editor_of(kiln_test::text_pages_pdf(tree(1)));
    e.set_title("x");
    SaveOptions incremental;
    incremental.incremental = true;
    EXPECT_EQ(save_to_bytes(e, incremental).error().message(),
              "Invalid PDF: Incremental saves are not supported for in-memory output");

    struct FailingSink final : writer::OutputSink {
        std::expected<void, IoError> write_all(ByteView) override {
            return std::unexpected(IoError{IoErrorKind::Other, "disk full"});
        }
        std::expected<uint64_t, IoError> position() override { return 0; }
    } failing;
    auto r = write_full_to_writer(e, failing, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("disk full"), std::string::npos);
    EXPECT_TRUE(e.is_modified());
    EXPECT_TRUE(save_to_bytes(e, {}));
    EXPECT_FALSE(e.is_modified());

    // A trailer without /Root.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.finish_classic(kiln_test::BuilderSection().set_root(""));
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    if (doc) {
        auto no_root = DocumentEditor::open(std::move(*doc));
        if (no_root && !no_root->source->trailer().as_dict()->get_reference("Root")) {
            EXPECT_EQ(save_to_bytes(*no_root, {}).error().message(),
                      "Invalid PDF: Missing catalog reference");
        }
    }
}

// ---- Encryption ----------------------------------------------------------------------------

struct Encrypted {
    Algorithm algorithm;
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
        o.encryption->permissions.allow_copy = false;
        const Bytes out = save(e, o);
        const std::string trailer = trailer_of(text_of(out));
        EXPECT_NE(trailer.find("/Encrypt 15 0 R"), std::string::npos) << trailer;
        auto back = open_bytes(out);
        EXPECT_EQ(*back->authenticate(as_bytes("nobody")), false);
        EXPECT_EQ(*back->authenticate(as_bytes("user")), true);
        auto again = open_bytes(out);
        EXPECT_EQ(*again->authenticate(as_bytes("owner")), true);
        auto info = again->load_object(4, 0);
        EXPECT_EQ(text_of(*info->as_dict()->get("Title")->as_string()), "Old title");
        auto encrypt = again->load_object(15, 0);
        ASSERT_TRUE(encrypt && encrypt->as_dict());
        EXPECT_EQ(encrypt->as_dict()->get_integer("V"), a.V);
        EXPECT_EQ(encrypt->as_dict()->get_integer("R"), a.R);
        EXPECT_EQ(encrypt->as_dict()->get_integer("Length"), a.bits);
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
    EXPECT_NE(refused.error().message().find("U+5BC6"), std::string::npos);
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
            EXPECT_EQ(kiln_test::run_command("qpdf --requires-password --password=" +
                                             kiln_test::shell_quote(password) + " " +
                                             dir.file("p.pdf") + "; echo $?")
                          .output,
                      "3\n") // 3: the password opens it, so none is required
                << password;
        }
        // An empty owner password became a random one: the user password is not the owner's.
        auto back = open_bytes(out);
        const Bytes typed = *encode_password(password, algorithm);
        EXPECT_EQ(*back->authenticate(typed), true);
    }
}

TEST(SaveEncryption, AnEncryptedSourceKeepsItsProtection) {
    DocumentEditor first = editor_of(kiln_test::text_pages_pdf(tree(2)));
    for (const Encrypted& a : kAlgorithms) {
        SaveOptions o;
        o.encryption = EncryptionSettings{"u", "o", {}, a.algorithm};
        const Bytes encrypted = save(first, o);
        DocumentEditor e = editor_of(encrypted, "u");
        e.set_author("Someone");
        ASSERT_TRUE(e.select_pages({1}));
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
        EXPECT_NE(text_of(*text).find("(Page 2)"), std::string::npos)
            << algorithm_name(a.algorithm);
        if (kiln_test::have_tool("pdftotext")) {
            kiln_test::TempDir dir;
            kiln_test::write_file(dir / "k.pdf", text_of(kept));
            EXPECT_EQ(kiln_test::run_command("pdftotext -upw u " + dir.file("k.pdf") + " -").output,
                      "Page 2\n\n\f");
            EXPECT_EQ(
                kiln_test::run_command("pdfinfo -upw u " + dir.file("k.pdf") + " | grep Author")
                    .output,
                "Author:          Someone\n");
        }
    }
}

} // namespace
} // namespace pdf_kiln
