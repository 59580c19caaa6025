// Encrypted documents opened through the document core: set-up with the empty password,
// authentication, and decryption of loaded objects and decoded streams.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "document/document.hpp"
#include "encryption/handler.hpp"
#include "encryption/pdf_fixture.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/hex.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using namespace kiln_test;

constexpr std::string_view kContent = "BT /F1 12 Tf 20 150 Td (Hello, encrypted world) Tj ET\n";
constexpr std::string_view kXmp = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

// Entries go in one by one in list order. The values are copied, because the elements of an
// initializer list are const and cannot be moved from.
Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d.insert(k, v);
    return d;
}

// The references rely on an object's number being its position in the vector plus one: the page
// tree at index 1 is object 2, the content stream at index 3 is object 4, and the information
// dictionary at index 5 is object 6. Inserting an object in the middle means renumbering these
// references, and also the fixed object number that the Identity filter test passes to qpdf.
Bytes plain_pdf() {
    using O = Object;
    std::vector<Object> objects = {
        O::dictionary(dict({{"Type", O::name("Catalog")},
                            {"Pages", O::reference(2, 0)},
                            {"Metadata", O::reference(5, 0)}})),
        O::dictionary(dict({{"Type", O::name("Pages")},
                            {"Kids", O::array({O::reference(3, 0)})},
                            {"Count", O::integer(1)}})),
        O::dictionary(dict({{"Type", O::name("Page")},
                            {"Parent", O::reference(2, 0)},
                            {"MediaBox", O::array({O::integer(0), O::integer(0), O::integer(200),
                                                   O::integer(200)})},
                            {"Contents", O::reference(4, 0)}})),
        O::stream(Dictionary(), Bytes(kContent.begin(), kContent.end())),
        O::stream(dict({{"Type", O::name("Metadata")}, {"Subtype", O::name("XML")}}),
                  Bytes(kXmp.begin(), kXmp.end())),
        O::dictionary(dict({{"Title", O::string("Encrypted sample")}})),
    };
    // The identifier enters the key derivation of revisions 2 to 4. The Identity filter test
    // derives its key from these same sixteen bytes, so the two literals have to stay equal.
    const Bytes id = from_hex("00112233445566778899aabbccddeeff");
    return write_pdf(objects, dict({{"Root", O::reference(1, 0)},
                                    {"Info", O::reference(6, 0)},
                                    {"ID", O::array({O::string(id), O::string(id)})}}));
}

// Binary mode matters: newline translation would alter encrypted bytes and shift the offsets in
// the cross-reference table. The stream closes when the function returns, so a tool started
// afterwards sees the complete file.
void write_file(const std::string& path, ByteView data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// The plain document encrypted by a tool command ("{in}" and "{out}" are replaced).
Bytes encrypted_by(const std::string& command_template) {
    // The directory lives until the function returns. The result has been read into memory by
    // then, so callers do not depend on the files.
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, plain_pdf());
    std::string cmd = command_template;
    // The lengths 4 and 5 are those of "{in}" and "{out}". Just the first occurrence of each is
    // replaced, and a template that lacks one makes replace throw std::out_of_range, because find
    // then returns npos.
    cmd.replace(cmd.find("{in}"), 4, in);
    cmd.replace(cmd.find("{out}"), 5, out);
    // A failing tool is recorded but does not stop the function: the ASSERT macros return without
    // a value and so cannot be used in a function that returns Bytes.
    EXPECT_EQ(run_tool(cmd + " >/dev/null").status, 0) << cmd;
    return read_file(out);
}

// A failed open is recorded as a test failure and comes back as null, which is why callers assert
// the pointer before using it. The error text is read only when the expectation fails, since a
// successful result has no error.
std::unique_ptr<PdfDocument> open_bytes(Bytes bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(std::move(bytes)));
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? std::move(*doc) : nullptr;
}

// On a locked document the result is either the marker below or the title as stored, so callers
// can only check that it differs from the real title. The object is fetched through load_object,
// so a stale cache entry would show up here.
std::string info_title(const PdfDocument& doc) {
    const Dictionary* trailer = doc.trailer().as_dict();
    auto info = doc.load_object(*trailer->get_reference("Info"));
    // While locked, objects inside encrypted object streams cannot be read at all.
    if (!info || !info->as_dict()) return "(unreadable)";
    const Bytes* title = info->as_dict()->get("Title")->as_string();
    return std::string(as_text(*title));
}

// Errors from the page tree and from loading the stream are passed on like those from decoding, so
// the caller can inspect why a locked document gave nothing. The object and generation numbers go
// along because ciphers below AES-256 derive a separate key for each object.
Result<Bytes> page_content(const PdfDocument& doc) {
    auto page = doc.get_page(0);
    if (!page) return fail(page.error());
    const ObjectRef ref = *page->as_dict()->get_reference("Contents");
    auto stream = doc.load_object(ref);
    if (!stream) return fail(stream.error());
    return doc.decode_stream(*stream, ref.id, ref.gen);
}

// The catalog and the stream object are dereferenced unchecked, so call this once the document is
// unlocked. A decoding error still reaches the caller through the result.
Result<Bytes> metadata(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    const ObjectRef ref = *catalog->as_dict()->get_reference("Metadata");
    return doc.decode_stream(*doc.load_object(ref), ref.id, ref.gen);
}

// One encryption command and what to expect from it. The name becomes part of the test name, so it
// must be unique and made of letters, digits and underscores; its ending "objstm" also switches
// off one check in the test body.
struct DocCase {
    const char* name;
    const char* command;
    // True when the command sets an empty user password, so that opening alone unlocks the
    // document. It has to agree with the command, since it picks the branch of expectations.
    bool empty_user;
};

// Carries nothing but the parameter. The plain TESTs further down share the suite name but derive
// from testing::Test, so state added here would not reach them.
class EncryptedDocument : public ::testing::TestWithParam<DocCase> {};

// Follows one document from locked to unlocked. Cases with a user password first pass through the
// locked checks and a wrong password; after that both kinds run the same checks on title, page
// content and metadata, and finish with the owner password.
TEST_P(EncryptedDocument, OpensAuthenticatesAndDecrypts) {
    const DocCase& c = GetParam();
    // Both tools are needed for every parameter, so a machine with qpdf alone skips the qpdf cases
    // as well.
    if (!have_tool("qpdf") || !have_tool("mutool")) GTEST_SKIP() << "qpdf or mutool not installed";
    const Bytes file = encrypted_by(c.command);
    // The capture has to start before the document is opened, because the attempt with the empty
    // password is logged during opening.
    log::Capture cap;
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->is_encrypted());
    const std::string_view page_text(kContent);

    if (c.empty_user) {
        EXPECT_TRUE(cap.contains("Successfully authenticated with empty password"));
        EXPECT_TRUE(doc->notices.lock()->empty());
    } else {
        EXPECT_EQ(doc->notices.lock()->size(), 1u);
        EXPECT_EQ(doc->notices.lock()->front(),
                  "PDF is encrypted and requires a password; call authenticate() before "
                  "extracting text");
        // This load gives the still encrypted title a chance to enter the object cache. If
        // unlocking did not drop cached objects, the same question after authentication would get
        // the old answer.
        EXPECT_NE(info_title(*doc), "Encrypted sample"); // loaded while locked: still encrypted
        auto locked = page_content(*doc);
        // Must be an ASSERT, since the error is read next and exists only on failure.
        ASSERT_FALSE(locked);
        // (With object streams the page tree itself is out of reach while locked.)
        if (!std::string_view(c.name).ends_with("objstm")) {
            // PDF encryption covers strings and streams, not numbers, names or references. The
            // page tree can therefore be walked while locked, and the error comes from decoding
            // the content stream.
            EXPECT_EQ(locked.error().message(), "Invalid PDF: Not authenticated");
        }
        // The empty password tried at opening is no failure worth a warning; a wrong
        // password given by the caller is.
        EXPECT_EQ(cap.count("Password authentication failed"), 0u);
        // The dereference takes the bool out of the result: a wrong password is a successful call
        // that answers false, not an error.
        EXPECT_FALSE(*doc->authenticate(as_bytes("wrong")));
        EXPECT_EQ(cap.count("Password authentication failed"), 1u);
        ASSERT_TRUE(*doc->authenticate(as_bytes("user-pw")));
        // The count stays at one, so the accepted user password added no warning of its own.
        EXPECT_EQ(cap.count("Password authentication failed"), 1u);
    }
    EXPECT_EQ(info_title(*doc), "Encrypted sample"); // reloaded after the cache was cleared
    auto content = page_content(*doc);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(as_text(*content), page_text);
    // The same text is expected whether the command encrypted the metadata or left it clear. In
    // the clear-text cases, running the cipher over this stream would spoil it.
    auto xmp = metadata(*doc);
    ASSERT_TRUE(xmp) << xmp.error().message();
    EXPECT_EQ(as_text(*xmp), kXmp);

    // A good owner password on an unlocked document replaces the key and keeps the cache.
    EXPECT_TRUE(*doc->authenticate(as_bytes("owner-pw")));
    EXPECT_EQ(info_title(*doc), "Encrypted sample");
    EXPECT_FALSE(*doc->authenticate(as_bytes("wrong")));
    // The rejected password just before must not have cost the document its key, so decoding has
    // to work as it did earlier.
    EXPECT_EQ(as_text(*page_content(*doc)), page_text);
    // Both real passwords end in "-pw", so one search finds either of them in any message captured
    // since opening.
    for (const auto& r : cap.records())
        EXPECT_EQ(r.message.find("-pw"), std::string::npos) << r.message;
}

// The passwords here must match those in the test body: "user-pw" and "owner-pw", or '' for the
// cases marked true. The quotes are for the shell, which would otherwise drop the empty argument.
// The weak-crypto switch is there because qpdf refuses to write RC4 files without it.
const DocCase kDocCases[] = {
    {"qpdf_rc4_40", "qpdf --allow-weak-crypto --encrypt user-pw owner-pw 40 -- {in} {out}", false},
    {"qpdf_rc4_128_objstm",
     "qpdf --allow-weak-crypto --object-streams=generate --encrypt user-pw owner-pw 128 "
     "--use-aes=n -- {in} {out}",
     false},
    {"qpdf_aes_128_cleartext_metadata",
     "qpdf --encrypt user-pw owner-pw 128 --use-aes=y --cleartext-metadata -- {in} {out}", false},
    {"qpdf_aes_128_objstm_empty_user",
     "qpdf --object-streams=generate --encrypt '' owner-pw 128 --use-aes=y -- {in} {out}", true},
    {"qpdf_aes_256", "qpdf --encrypt user-pw owner-pw 256 -- {in} {out}", false},
    {"qpdf_aes_256_r5_empty_user", "qpdf --encrypt '' owner-pw 256 --force-R5 -- {in} {out}", true},
    {"qpdf_aes_256_cleartext_metadata_objstm",
     "qpdf --object-streams=generate --encrypt user-pw owner-pw 256 --cleartext-metadata -- {in} "
     "{out}",
     false},
    {"mutool_rc4_128", "mutool clean -E rc4-128 -U user-pw -O owner-pw {in} {out}", false},
    {"mutool_aes_256_empty_user", "mutool clean -E aes-256 -U '' -O owner-pw {in} {out}", true},
};

// The last argument names each run after its case instead of by index, so a failure shows which
// tool and cipher were involved.
INSTANTIATE_TEST_SUITE_P(Tools, EncryptedDocument, ::testing::ValuesIn(kDocCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlocks with the owner password here and with the user password in qpdf. Both must lead to the
// same file key, so equal output also covers the owner path.
TEST(EncryptedDocument, PageStreamEqualsQpdfDecryption) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const Bytes file = encrypted_by("qpdf --encrypt user-pw owner-pw 256 -- {in} {out}");
    TempDir dir;
    // The bytes already in memory are written out instead of encrypting again. Encryption draws
    // random values, so a second run would produce a different file.
    write_file(dir.file("enc.pdf"), file);
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(*doc->authenticate(as_bytes("owner-pw")));
    // The number is taken from the encrypted file itself, because qpdf may renumber objects when
    // it writes; object 4 of the plain document need not be object 4 here.
    const ObjectRef ref = *doc->get_page(0)->as_dict()->get_reference("Contents");
    auto ours = doc->decode_stream(*doc->load_object(ref), ref.id, ref.gen);
    ASSERT_TRUE(ours);
    auto theirs =
        run_tool(fmt::format("qpdf --password=user-pw --show-object={} --filtered-stream-data {}",
                             ref.id, dir.file("enc.pdf")));
    ASSERT_EQ(theirs.status, 0);
    EXPECT_EQ(std::string(as_text(*ours)), theirs.output);
}

// The strings in the encryption dictionary are inputs to the key derivation and are never
// encrypted themselves. Sending them through the string decryption would turn /O and /U into noise
// or fail.
TEST(EncryptedDocument, EncryptDictionaryStringsStayAsStored) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const Bytes file = encrypted_by("qpdf --encrypt '' owner-pw 128 --use-aes=y -- {in} {out}");
    // The scan reads the file without any key, so it supplies the raw strings to compare with.
    const ScannedPdf scanned = scan_pdf(file);
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    const auto ref = doc->trailer().as_dict()->get_reference("Encrypt");
    ASSERT_TRUE(ref);
    // The document keeps the reference of its encryption dictionary, which identifies the one
    // object whose strings must be left alone.
    EXPECT_EQ(*doc->encrypt_ref.lock(), ref);
    // Forces the next load to parse the object again now that a key is present. A copy cached
    // during opening, before there was a key, would pass without testing anything.
    doc->object_cache.lock()->clear();
    auto loaded = doc->load_object(*ref);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->as_dict()->get("O"),
              *scanned.objects.at(ref->id).second.as_dict()->get("O"));
    EXPECT_EQ(*loaded->as_dict()->get("U"),
              *scanned.objects.at(ref->id).second.as_dict()->get("U"));
}

// With nothing to unlock, any password is answered with true, so callers can authenticate without
// asking first whether the document is encrypted.
TEST(EncryptedDocument, NotEncryptedAuthenticatesTrue) {
    auto doc = open_bytes(plain_pdf());
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->is_encrypted());
    EXPECT_TRUE(*doc->authenticate(as_bytes("anything")));
    EXPECT_EQ(as_text(*page_content(*doc)), kContent);
}

// A hand-made /Encrypt dictionary placed into the plain document.
Bytes with_encrypt(Object encrypt) {
    // Objects are collected in the order the scan yields them, and their new numbers follow from
    // their positions. The references inside them stay right because the plain document uses the
    // numbers 1 to 6 without a gap.
    ScannedPdf s = scan_pdf(plain_pdf());
    std::vector<Object> objects;
    for (auto& [num, entry] : s.objects) objects.push_back(entry.second);
    Dictionary trailer = *s.trailer.as_dict();
    // The old object count is dropped, so the trailer goes to write_pdf in the same form as in
    // plain_pdf, which sets no /Size either.
    trailer.remove("Size");
    trailer.insert("Encrypt", std::move(encrypt));
    return write_pdf(objects, trailer);
}

// A set-up error does not prevent opening. It is logged, kept, and returned by authenticate, while
// the document still counts as encrypted but has no handler.
TEST(EncryptedDocument, FailedSetUpKeepsDocumentOpen) {
    Dictionary bad;
    bad.insert("Filter", Object::name("Standard"));
    // Revision 3 is a known one, so version 3 is what makes this otherwise complete dictionary
    // fail.
    bad.insert("V", Object::integer(3));
    bad.insert("R", Object::integer(3));
    bad.insert("O", Object::string(Bytes(32)));
    bad.insert("U", Object::string(Bytes(32)));
    bad.insert("P", Object::integer(-4));
    struct Case {
        Object encrypt;
        // Used twice: its message must appear in the log line from opening, and authenticate must
        // return an equal error.
        PdfError error;
    };
    const Case cases[] = {
        {Object::dictionary(bad), PdfError::unsupported("Unsupported encryption version V=3, R=3")},
        {Object::integer(7), PdfError::invalid_pdf("Invalid /Encrypt entry type: Integer")},
        {Object::array({}), PdfError::invalid_pdf("Invalid /Encrypt entry type: Array")},
    };
    for (const auto& c : cases) {
        log::Capture cap;
        auto doc = open_bytes(with_encrypt(c.encrypt));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(cap.contains("Failed to initialize encryption: " + c.error.message()));
        EXPECT_TRUE(doc->is_encrypted());
        // The dereference yields the optional inside the lock. It is empty although is_encrypted()
        // is true, so that flag alone does not promise a handler.
        EXPECT_FALSE(*doc->security_handler.lock());
        auto auth = doc->authenticate({});
        ASSERT_FALSE(auth);
        EXPECT_EQ(auth.error(), c.error);
        // Streams are decoded as stored.
        EXPECT_EQ(as_text(*page_content(*doc)), kContent);
    }
}

// A revision the handler has no password check for is reported as such, not as a wrong
// password, whichever password is tried.
TEST(EncryptedDocument, UnknownRevisionIsUnsupportedNotAWrongPassword) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    Bytes file = encrypted_by(
        "qpdf --allow-weak-crypto --encrypt user-pw owner-pw 128 --use-aes=n -- {in} {out}");
    const std::string text(as_text(file));
    // The 128-bit RC4 command writes V=2 with R=3. The match is four characters long, so r + 3 is
    // the index of the digit. The search runs on a copy, and the change goes into the original
    // bytes.
    const size_t r = text.find("/R 3");
    ASSERT_NE(r, std::string::npos);
    file[r + 3] = '9'; // same length, so every offset stays right
    log::Capture cap;
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    // The empty password is included because opening has already tried it once; asking again must
    // give the same error, not a plain false.
    for (const char* password : {"user-pw", "owner-pw", ""}) {
        auto auth = doc->authenticate(as_bytes(password));
        ASSERT_FALSE(auth) << password;
        EXPECT_EQ(auth.error().kind(), PdfErrorKind::Unsupported);
        EXPECT_EQ(auth.error().message(),
                  "Unsupported feature: Unsupported security handler revision R=9 (V=2)");
    }
}

TEST(EncryptedDocument, MissingIdWarnsAndUsesEmptyFileId) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // Take qpdf's /Encrypt from a file and drop /ID: revisions 2-4 then derive from an empty
    // identifier, so the empty password no longer matches.
    const Bytes file = encrypted_by("qpdf --encrypt '' owner-pw 128 --use-aes=y -- {in} {out}");
    std::string text(as_text(file));
    // Searches from the end, where the trailer stands, so that an accidental "/ID" among the
    // encrypted bytes earlier in the file is not picked.
    const size_t id = text.rfind("/ID");
    ASSERT_NE(id, std::string::npos);
    text.replace(id, 3, "/XD"); // same length: offsets stay valid
    log::Capture cap;
    auto doc = open_bytes(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(cap.contains("Missing or invalid /ID entry in trailer, using empty file ID"));
    // Shows that the identifier really took part: the user password is empty, so with the right
    // identifier the document would have opened without a request for one.
    EXPECT_TRUE(cap.contains("PDF is encrypted and requires a password"));
}

// Threads may store the key while others decode with it. The user and the owner password yield the
// same file key, so a late store replaces the key with an equal one and no thread should see a
// wrong or missing key.
TEST(EncryptedDocument, ConcurrentAuthenticationKeepsTheKey) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const Bytes file =
        encrypted_by("qpdf --encrypt user-pw owner-pw 128 --use-aes=y -- {in} {out}");
    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    std::vector<std::thread> threads;
    // The document is captured by reference, but the counter by value, since it changes while the
    // threads are starting.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Threads 1 and 3 use the user password, threads 0 and 2 the owner password.
            EXPECT_TRUE(*doc->authenticate(as_bytes(i % 2 ? "user-pw" : "owner-pw")));
            EXPECT_TRUE(doc->ensure_encryption());
            EXPECT_EQ(as_text(*page_content(*doc)), kContent);
        });
    // Joining has to come before the function ends, because the threads refer to the local
    // document, and a joinable std::thread that is destroyed terminates the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(info_title(*doc), "Encrypted sample");
}

// Assembles the encrypted file by hand: key material from setup_write_encryption, strings
// encrypted object by object, stream data untouched, and a matching /Encrypt dictionary. No user
// password is set, so the document should unlock on opening.
TEST(EncryptedDocument, IdentityStreamFilterLeavesStreamsInTheClear) {
    // Strings under AES-128 (/StrF /StdCF), streams under the Identity filter (/StmF /Identity).
    encryption::WriteSecurityParams p;
    p.owner_password = {'o', 'w', 'n'};
    p.algorithm = encryption::Algorithm::Aes128;
    // Must equal the first /ID string of the plain document. With another value the reader would
    // derive a different key and the empty password would fail.
    const Bytes id = from_hex("00112233445566778899aabbccddeeff");
    auto e = encryption::setup_write_encryption(p, id);
    ASSERT_TRUE(e);
    ScannedPdf s = scan_pdf(plain_pdf());
    std::vector<Object> objects;
    for (auto& [num, entry] : s.objects) {
        Object o = entry.second;
        // The key belongs to the top-level object, and strings nested inside it share that key.
        // The last argument selects the AES form of the derivation.
        const Bytes key = *encryption::object_key(*e->file_key, num, 0, true);
        // The lambda receives itself as a parameter because it cannot refer to its own name while
        // being defined. Strings are replaced in place, containers are descended into, and other
        // values fall through unchanged.
        auto encrypt_strings = [&](auto& self, Object& x) -> void {
            if (const Bytes* str = x.as_string()) {
                x = Object::string(
                    *encryption::encrypt_with_key(encryption::Algorithm::Aes128, key, *str));
            } else if (Array* arr = x.as_array_mut()) {
                for (Object& y : *arr) self(self, y);
            } else if (Dictionary* d = x.as_dict_mut()) {
                for (auto& entry2 : *d) self(self, entry2.second);
            }
        };
        encrypt_strings(encrypt_strings, o);
        objects.push_back(std::move(o));
    }
    // The filter gives its /Length in bytes, 16, while the encryption dictionary below gives the
    // same size in bits, 128.
    Dictionary std_cf = dict({{"CFM", Object::name("AESV2")}, {"Length", Object::integer(16)}});
    // Added after the loop, so its own /O and /U are not encrypted with the other strings.
    objects.push_back(Object::dictionary(
        dict({{"Filter", Object::name("Standard")},
              {"V", Object::integer(4)},
              {"R", Object::integer(4)},
              {"Length", Object::integer(128)},
              {"P", Object::integer(e->P)},
              {"O", Object::string(e->O)},
              {"U", Object::string(e->U)},
              {"CF", Object::dictionary(dict({{"StdCF", Object::dictionary(std_cf)}}))},
              {"StmF", Object::name("Identity")},
              {"StrF", Object::name("StdCF")}})));
    Dictionary trailer = *s.trailer.as_dict();
    trailer.remove("Size");
    // As the last element its object number equals the vector size: six objects from the plain
    // document make this one number 7.
    trailer.insert("Encrypt", Object::reference(static_cast<uint32_t>(objects.size()), 0));
    const Bytes file = write_pdf(objects, trailer);

    auto doc = open_bytes(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(info_title(*doc), "Encrypted sample");
    EXPECT_EQ(as_text(*page_content(*doc)), kContent);

    // The checks above have already run here, so without qpdf only the cross-check is left out,
    // although the test is reported as skipped.
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    write_file(dir.file("enc.pdf"), file);
    // Object 4 is the content stream of the plain document, and rewriting kept the order. No
    // password is passed, since the user password is empty.
    auto shown = run_tool("qpdf --show-object=4 --filtered-stream-data " + dir.file("enc.pdf"));
    EXPECT_EQ(shown.output, kContent);
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// Encrypted documents of the sample corpus: the empty password opens exactly what qpdf opens
// without a password, known passwords authenticate, and the first page's content equals qpdf's.
TEST(EncryptedCorpus, MatchesQpdf) {
    // Each file drops out as soon as a step does not apply to it, so the comparison of page
    // content covers a subset of the files whose unlocking is compared.
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // Keyed by file name without the directory. Files not listed are handled with the empty
    // password.
    const std::map<std::string, std::string> known_passwords = {
        {"Fpdf_SetProtection.pdf", "123"},
    };
    size_t checked = 0;
    for (const auto& path : corpus_files("pdf", {".pdf"})) {
        // The limit is 8 * 2^20 = 8388608 bytes, checked before the file is read.
        if (std::filesystem::file_size(path) > (8u << 20)) continue;
        const Bytes file = read_file(path.string());
        // A cheap test on the raw bytes before parsing. It can match by accident, which the
        // handler check below sorts out.
        if (as_text(file).find("/Encrypt") == std::string_view::npos) continue;
        SCOPED_TRACE(path.string());
        auto doc = PdfDocument::open(PdfSource::memory(file));
        ASSERT_TRUE(doc);
        if (!*(*doc)->security_handler.lock()) continue; // /Encrypt in a stream's text only
        // `qpdf --requires-password` exits 3 for an encrypted file that needs none.
        const bool qpdf_opens =
            run_tool("qpdf --requires-password " + shell_quote(path.string())).status == 3;
        // Has to be read before a known password is tried: at this point a key can only come from
        // the empty password.
        const bool we_open = (*(*doc)->security_handler.lock())->key.has_value();
        EXPECT_EQ(we_open, qpdf_opens);
        std::string password;
        if (auto it = known_passwords.find(path.filename().string()); it != known_passwords.end()) {
            password = it->second;
            EXPECT_TRUE(*(*doc)->authenticate(as_bytes(password)));
        }
        // Files that need a password not listed above stop here, after the comparison with qpdf
        // has been made.
        if (!(*(*doc)->security_handler.lock())->key) continue;
        auto page = (*doc)->get_page(0);
        ASSERT_TRUE(page);
        const auto ref = page->as_dict()->get_reference("Contents");
        // Here /Contents may also be an array of streams or be absent; only a single referenced
        // stream is compared.
        if (!ref) continue;
        auto ours = (*doc)->decode_stream(*(*doc)->load_object(*ref), ref->id, ref->gen);
        ASSERT_TRUE(ours) << ours.error().message();
        auto theirs =
            run_tool(fmt::format("qpdf --password={} --show-object={} --filtered-stream-data {}",
                                 shell_quote(password), ref->id, shell_quote(path.string())));
        EXPECT_EQ(std::string(as_text(*ours)), theirs.output);
        // Counts completed comparisons, not files opened, so a corpus in which every file dropped
        // out earlier is reported as skipped.
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no encrypted documents in the sample corpus";
}

} // namespace
} // namespace pdf_kiln
