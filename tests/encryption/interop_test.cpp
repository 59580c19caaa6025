// Files encrypted by independent tools (qpdf, mutool) against our security handler, and files
// encrypted by our write side against qpdf.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "encryption/algorithms.hpp"
#include "encryption/handler.hpp"
#include "encryption/pdf_fixture.hpp"
#include "encryption/write_handler.hpp"
#include "support/hex.hpp"
#include "text_string.hpp"

namespace pdf_kiln::encryption {
namespace {

using namespace kiln_test;

// These bytes become the body of object 4. QpdfDecryptsEveryCipher searches qpdf's decrypted
// output for the first phrase, so a change of wording here must be made there too.
constexpr std::string_view kContent = "BT /F1 12 Tf 20 150 Td (Hello, encrypted world) Tj ET\n"
                                      "BT /F1 10 Tf 20 120 Td (A second line of page text) Tj ET\n";
// The body of object 6, the stream that stays in the clear in the cases that do not encrypt
// metadata.
constexpr std::string_view kXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
    "<?xpacket end='w'?>";

// Keys are given without the leading slash, which serialize() adds on output. The elements of an
// initializer_list are const, so values are copied into the dictionary and cannot be moved.
Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d.insert(k, v);
    return d;
}

// The objects of a one-page document with strings at several depths, a content stream and a
// metadata stream. Object n is element n - 1.
std::vector<Object> plain_objects() {
    using O = Object;
    // Position decides the object number, so an object inserted in the middle shifts every
    // reference after it: the font is the seventh element because /F1 points at 7 0, and
    // plain_trailer() expects the catalog first and the Info dictionary eighth. The strings cover
    // different encodings. Author is UTF-16BE behind a FE FF byte order mark, while Subject holds
    // raw bytes including a zero, which would be cut short by any code that treats strings as C
    // strings.
    return {
        O::dictionary(dict({{"Type", O::name("Catalog")},
                            {"Pages", O::reference(2, 0)},
                            {"Metadata", O::reference(6, 0)}})),
        O::dictionary(dict({{"Type", O::name("Pages")},
                            {"Kids", O::array({O::reference(3, 0)})},
                            {"Count", O::integer(1)}})),
        O::dictionary(dict(
            {{"Type", O::name("Page")},
             {"Parent", O::reference(2, 0)},
             {"MediaBox",
              O::array({O::integer(0), O::integer(0), O::integer(200), O::integer(200)})},
             {"Contents", O::reference(4, 0)},
             {"Annots", O::array({O::reference(5, 0)})},
             {"Resources", O::dictionary(dict(
                               {{"Font", O::dictionary(dict({{"F1", O::reference(7, 0)}}))}}))}})),
        O::stream(Dictionary(), Bytes(kContent.begin(), kContent.end())),
        O::dictionary(dict(
            {{"Type", O::name("Annot")},
             {"Subtype", O::name("Text")},
             {"Rect", O::array({O::integer(10), O::integer(10), O::integer(30), O::integer(30)})},
             {"Contents", O::string("A note on the page")},
             {"NM", O::string("note-1")},
             {"Extra", O::dictionary(dict(
                           {{"Deep", O::array({O::string("deep string"), O::integer(42)})}}))}})),
        O::stream(dict({{"Type", O::name("Metadata")}, {"Subtype", O::name("XML")}}),
                  Bytes(kXmp.begin(), kXmp.end())),
        O::dictionary(dict({{"Type", O::name("Font")},
                            {"Subtype", O::name("Type1")},
                            {"BaseFont", O::name("Helvetica")}})),
        O::dictionary(
            dict({{"Title", O::string("Encrypted sample")},
                  {"Author", O::string(Bytes{0xFE, 0xFF, 0x00, 'Z', 0x00, 'o', 0x00, 0xEB})},
                  {"Subject", O::string(Bytes{0x00, 0xFF, 0x10, 0x80, 0x7F})}})),
    };
}

// The file identifier goes into key derivation for revisions 2 to 4. The same bytes must therefore
// be in the trailer and be passed to setup_write_encryption(), or a reader would derive a
// different key from the same password.
const Bytes kId = from_hex("0123456789abcdeffedcba9876543210");

// Leaves out two entries that others add: write_pdf() inserts /Size, and encrypt_document()
// inserts /Encrypt.
Dictionary plain_trailer() {
    return dict({{"Root", Object::reference(1, 0)},
                 {"Info", Object::reference(8, 0)},
                 {"ID", Object::array({Object::string(kId), Object::string(kId)})}});
}

// Binary mode matters because write_pdf() has already computed byte offsets, which a newline
// translation would shift.
void write_file(const std::string& path, ByteView data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// The scanned objects still hold ciphertext. The handler can decrypt them only after
// authenticate_password() has succeeded and set its key. encrypt_ref is set only when the trailer
// refers to /Encrypt indirectly, and it lets the comparison leave that object out.
struct Opened {
    ScannedPdf pdf;
    SecurityHandler handler;
    std::optional<ObjectRef> encrypt_ref;
};

// Reads /Encrypt and /ID as the document set-up does and builds the handler.
Opened open_encrypted(const std::string& path) {
    Opened o;
    const Bytes file = read_file(path);
    o.pdf = scan_pdf(file);
    const Dictionary* trailer = o.pdf.trailer.as_dict();
    // ASSERT_TRUE expands to a plain return and so cannot be used in a function that returns a
    // value. EXPECT_TRUE records the failure and the next line leaves by hand.
    EXPECT_TRUE(trailer);
    if (!trailer) return o;
    // The trailer must have an /Encrypt entry, since the result is dereferenced at once. The value
    // is held in a local so that a reference can be replaced by the dictionary it points to.
    Object encrypt = *trailer->get("Encrypt");
    if (auto ref = encrypt.as_reference()) {
        o.encrypt_ref = ref;
        // The map value is a pair of generation and object, hence second. If the scan did not find
        // the object, at() throws and the test fails here.
        encrypt = o.pdf.objects.at(ref->id).second;
    }
    // The identifier stays empty when /ID is absent, empty or does not start with a string. Only
    // its first element takes part in key derivation.
    Bytes file_id;
    if (const Array* id = trailer->get_array("ID"); id && !id->empty() && (*id)[0].as_string())
        file_id = *(*id)[0].as_string();
    auto h = new_security_handler(encrypt, file_id);
    EXPECT_TRUE(h) << h.error().message();
    if (h) o.handler = std::move(*h);
    return o;
}

// Cuts the hex key out of qpdf's report, from the end of the marker to the end of that line. For
// "Encryption key = 0a1b" at offset 0 the marker is 17 characters long and the newline is at 21,
// so 21 - 0 - 17 = 4 characters are taken. Without the marker the result is empty, which then
// differs from the key it is compared with.
std::string qpdf_key(const std::string& path, const std::string& password) {
    auto r = run_tool("qpdf --show-encryption --show-encryption-key --password=" +
                      shell_quote(password) + " " + shell_quote(path));
    const std::string marker = "Encryption key = ";
    const size_t at = r.output.find(marker);
    if (at == std::string::npos) return "";
    return r.output.substr(at + marker.size(), r.output.find('\n', at) - at - marker.size());
}

// Inline stream data puts each stream body into the JSON as base64. Decode level none makes qpdf
// remove the encryption but leave stream filters applied, so the bodies can be compared with the
// output of our decryption without running any filter.
nlohmann::json qpdf_json(const std::string& path, const std::string& password) {
    auto r = run_tool("qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=none "
                      "--password=" +
                      shell_quote(password) + " " + shell_quote(path) + " -");
    // qpdf exits with 3 when it has only warnings, so a file that it can read but complains about
    // fails here as well.
    EXPECT_EQ(r.status, 0);
    return nlohmann::json::parse(r.output);
}

// Compares every string of `ours` with qpdf's JSON value at the same place.
void compare_strings(const Object& ours, const nlohmann::json& theirs, const std::string& where) {
    // Our object drives the recursion, and where grows into a path for the failure message, such
    // as "obj:5 0 R/Extra/Deep[0]". A failed ASSERT returns from the current call only, so the
    // callers go on and report mismatches in sibling values too.
    switch (ours.kind()) {
    case ObjectKind::String: {
        ASSERT_TRUE(theirs.is_string()) << where;
        const std::string t = theirs.get<std::string>();
        // qpdf marks a string as Unicode text with "u:" or as hex bytes with "b:". The Author
        // value in UTF-16 has to be decoded before it can equal the text after "u:". If qpdf
        // reports the Subject bytes as binary, the expected value is "b:00ff10807f".
        if (t.starts_with("u:"))
            EXPECT_EQ(decode_text_string(*ours.as_string()), t.substr(2)) << where;
        else
            EXPECT_EQ("b:" + to_hex(*ours.as_string()), t) << where;
        break;
    }
    case ObjectKind::Array:
        ASSERT_TRUE(theirs.is_array()) << where;
        // The sizes must match before the loop, which counts over their elements but indexes ours
        // as well.
        ASSERT_EQ(ours.as_array()->size(), theirs.size()) << where;
        for (size_t i = 0; i < theirs.size(); ++i)
            compare_strings((*ours.as_array())[i], theirs[i],
                            where + "[" + std::to_string(i) + "]");
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        ASSERT_TRUE(theirs.is_object()) << where;
        for (const auto& [k, v] : *ours.as_dict()) {
            // The stored /Length counts the encrypted body, and AES adds an initialization vector
            // and padding: 16 plain bytes become 48. It therefore cannot be compared with a
            // dictionary that describes decrypted data.
            if (k == "Length") continue;
            // Indexing a const JSON object with a missing key is undefined, so the key has to be
            // checked first. qpdf keeps the slash in its key names, while our dictionaries leave
            // it out.
            ASSERT_TRUE(theirs.contains("/" + k)) << where << "/" << k;
            compare_strings(v, theirs["/" + k], where + "/" + k);
        }
        break;
    // Names, numbers, booleans and references are accepted without a comparison, because PDF
    // encryption changes only strings and stream data.
    default: break;
    }
}

// Decrypts every object of the file as the object store and stream decoding do, and compares
// strings and raw stream data with qpdf's decryption of the same file.
void expect_decryption_matches_qpdf(const Opened& o, const std::string& path,
                                    const std::string& password) {
    const nlohmann::json json = qpdf_json(path, password);
    // In version 2 of qpdf's JSON, "qpdf" is an array of two elements: a header, then the map of
    // objects keyed like "obj:4 0 R".
    const nlohmann::json& objects = json["qpdf"][1];
    size_t streams = 0, strings_objects = 0;
    for (const auto& [num, entry] : o.pdf.objects) {
        const auto& [gen, stored] = entry;
        // The strings of the encryption dictionary are stored unencrypted, since a reader needs
        // them to derive the key. Running them through decryption would garble them.
        if (o.encrypt_ref && o.encrypt_ref->id == num) continue;
        const std::string key = fmt::format("obj:{} {} R", num, gen);
        // An object that qpdf does not list has nothing to be compared with. The minimum counts
        // after the loop keep such skips from emptying the test.
        if (!objects.contains(key)) continue;
        const nlohmann::json& theirs = objects[key];
        // decrypt_object_strings() changes its argument in place, so it gets a copy and the
        // scanned document keeps its ciphertext.
        Object obj = stored;
        decrypt_object_strings(o.handler, obj, num, gen);
        if (const Stream* s = obj.as_stream()) {
            const std::string* type = s->dict.get_name("Type");
            // Cross-reference streams are never encrypted, because a reader needs them before it
            // can find the encryption dictionary.
            if (type && *type == "XRef") continue;
            compare_strings(obj, theirs["stream"]["dict"], key);
            Bytes data = *s->data;
            // When metadata is left in the clear, the stored bytes are already the plain ones and
            // go to the comparison unchanged. Otherwise the object and generation numbers are
            // passed along, because RC4 and AES-128 use a separate key for each object.
            if (o.handler.stream_is_encrypted(s->dict)) {
                auto plain = o.handler.decrypt(data, num, gen);
                ASSERT_TRUE(plain) << key << ": " << plain.error().message();
                data = std::move(*plain);
            }
            EXPECT_EQ(data, base64_decode(theirs["stream"]["data"].get<std::string>())) << key;
            ++streams;
        } else {
            compare_strings(obj, theirs["value"], key);
            ++strings_objects;
        }
    }
    // Without these minimums the test would pass if the scan found nothing or no key matched. The
    // source document has two streams and six other objects, so one of the six may be missing
    // after the tool has rewritten the file.
    EXPECT_GE(streams, 2u);
    EXPECT_GE(strings_objects, 5u);
}

// One row describes how a tool encrypts the sample and what our handler must then read from it. An
// empty user password means that the document opens without asking, while v and r are the expected
// /V and /R values.
struct ToolCase {
    const char* name;
    bool mutool;
    const char* options; // qpdf: key length and options; mutool: the -E method
    const char* user;
    const char* owner;
    Algorithm algorithm;
    int v, r;
    // The default lets a row leave this out unless its options keep the metadata in the clear.
    bool encrypt_metadata = true;
};

class EncryptedByTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(EncryptedByTool, AuthenticatesDerivesQpdfKeyAndDecryptsLikeQpdf) {
    const ToolCase& c = GetParam();
    // qpdf is needed for the mutool rows as well, because it supplies the reference key and the
    // reference decryption.
    if (!have_tool("qpdf") || (c.mutool && !have_tool("mutool")))
        GTEST_SKIP() << "qpdf or mutool not installed";
    TempDir dir;
    const std::string plain = dir.file("plain.pdf"), enc = dir.file("enc.pdf");
    write_file(plain, write_pdf(plain_objects(), plain_trailer()));
    // The options go in unquoted so that the shell splits "128 --use-aes=n" into two arguments.
    // The passwords are quoted, which also keeps an empty one as an argument of its own instead of
    // letting it vanish and shift the ones after it. Newer qpdf releases refuse to write RC4 files
    // without --allow-weak-crypto.
    const std::string cmd =
        c.mutool ? fmt::format("mutool clean -E {} -U {} -O {} {} {}", c.options,
                               shell_quote(c.user), shell_quote(c.owner), plain, enc)
                 : fmt::format("qpdf --allow-weak-crypto --encrypt {} {} {} -- {} {}",
                               shell_quote(c.user), shell_quote(c.owner), c.options, plain, enc);
    ASSERT_EQ(run_tool(cmd + " >/dev/null").status, 0) << cmd;

    Opened o = open_encrypted(enc);
    EXPECT_EQ(o.handler.algorithm, c.algorithm);
    EXPECT_EQ(o.handler.dict.V, c.v);
    EXPECT_EQ(o.handler.dict.R, c.r);
    EXPECT_EQ(o.handler.dict.EncryptMetadata, c.encrypt_metadata);

    // The empty password opens exactly the documents without a user password.
    const bool empty_user = std::string_view(c.user).empty();
    EXPECT_EQ(*authenticate_password(o.handler, {}), empty_user);
    EXPECT_FALSE(*authenticate_password(o.handler, as_bytes("not the password")));
    ASSERT_TRUE(*authenticate_password(o.handler, as_bytes(c.user)));
    // Kept as text, because the handler's key is cleared before the owner password is tried.
    const std::string key = to_hex(*o.handler.key);
    EXPECT_EQ(key, qpdf_key(enc, c.user));
    // Clearing the key makes sure that the value compared below comes from the owner password and
    // is not left over from the user password. Both must lead to the same file key.
    o.handler.key.reset();
    ASSERT_TRUE(*authenticate_password(o.handler, as_bytes(c.owner)));
    EXPECT_EQ(to_hex(*o.handler.key), key);

    expect_decryption_matches_qpdf(o, enc, c.user);
}

// The values after the owner password are the algorithm, /V and /R. Keeping metadata in the clear
// moves 128-bit RC4 from 2 and 3 to 4 and 4, because /EncryptMetadata has a meaning only from
// version 4 on. Names must be unique and made of letters, digits and underscores, since they
// become test names.
const ToolCase kToolCases[] = {
    {"qpdf_rc4_40", false, "40", "user-pw", "owner-pw", Algorithm::RC4_40, 1, 2},
    {"qpdf_rc4_128", false, "128 --use-aes=n", "user-pw", "owner-pw", Algorithm::Rc4_128, 2, 3},
    {"qpdf_rc4_128_cleartext_metadata", false, "128 --use-aes=n --cleartext-metadata", "user-pw",
     "owner-pw", Algorithm::Rc4_128, 4, 4, false},
    {"qpdf_aes_128", false, "128 --use-aes=y", "user-pw", "owner-pw", Algorithm::Aes128, 4, 4},
    {"qpdf_aes_128_empty_user", false, "128 --use-aes=y", "", "owner-pw", Algorithm::Aes128, 4, 4},
    {"qpdf_aes_128_cleartext_metadata", false, "128 --use-aes=y --cleartext-metadata", "user-pw",
     "owner-pw", Algorithm::Aes128, 4, 4, false},
    {"qpdf_aes_256", false, "256", "user-pw", "owner-pw", Algorithm::Aes256, 5, 6},
    {"qpdf_aes_256_empty_user", false, "256", "", "owner-pw", Algorithm::Aes256, 5, 6},
    {"qpdf_aes_256_r5", false, "256 --force-R5", "user-pw", "owner-pw", Algorithm::Aes256, 5, 5},
    {"qpdf_aes_256_cleartext_metadata", false, "256 --cleartext-metadata", "user-pw", "owner-pw",
     Algorithm::Aes256, 5, 6, false},
    {"qpdf_aes_256_unicode", false, "256", "p\u00E4ss\u00E9", "owner-pw", Algorithm::Aes256, 5, 6},
    {"mutool_rc4_40", true, "rc4-40", "user-pw", "owner-pw", Algorithm::RC4_40, 1, 2},
    {"mutool_rc4_128", true, "rc4-128", "user-pw", "owner-pw", Algorithm::Rc4_128, 2, 3},
    {"mutool_aes_128", true, "aes-128", "user-pw", "owner-pw", Algorithm::Aes128, 4, 4},
    {"mutool_aes_256", true, "aes-256", "user-pw", "owner-pw", Algorithm::Aes256, 5, 6},
    {"mutool_aes_256_empty_user", true, "aes-256", "", "owner-pw", Algorithm::Aes256, 5, 6},
};

INSTANTIATE_TEST_SUITE_P(Interop, EncryptedByTool, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this name with the parameterized suite because the latter is registered
// with its prefix, as Interop/EncryptedByTool.
TEST(EncryptedByTool, DecomposedPasswordOpensComposedR6Document) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    const std::string plain = dir.file("plain.pdf"), enc = dir.file("enc.pdf");
    write_file(plain, write_pdf(plain_objects(), plain_trailer()));
    ASSERT_EQ(run_tool("qpdf --encrypt 'caf\u00E9' owner 256 -- " + plain + " " + enc).status, 0);
    Opened o = open_encrypted(enc);
    // The file was made with the single character U+00E9, bytes C3 A9, while this password spells
    // it as e plus a combining accent, bytes 65 CC 81. Revision 6 passwords are normalized before
    // hashing, so both spellings must give the same result.
    EXPECT_TRUE(*authenticate_password(o.handler, as_bytes("cafe\u0301")));
}

// A document encrypted by our write side, as the writer does it: a fresh /Encrypt dictionary
// and every string and stream body under its object key.
Bytes encrypt_document(const EncryptDict& e, Algorithm a) {
    std::vector<Object> objects = plain_objects();
    // This handler only answers stream_is_encrypted() below. The encryption itself goes through
    // encrypt_with_key() with keys worked out here.
    SecurityHandler h;
    h.dict = e;
    h.algorithm = a;
    h.key = e.file_key;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Must equal the number that write_pdf() gives the object, since it goes into the key:
        // element 3 is object 4. The generation is 0 for all of them.
        const auto num = static_cast<uint32_t>(i + 1);
        // AES-256 uses the file key directly for every object. The older ciphers mix the object
        // and generation numbers into it, and the last argument asks for the AES variant of that
        // derivation, which differs from the RC4 one.
        const Bytes key = a == Algorithm::Aes256
                              ? *e.file_key
                              : *object_key(*e.file_key, num, 0, a == Algorithm::Aes128);
        // A lambda cannot refer to itself by name, so it is passed to itself as the first
        // parameter in order to recurse into arrays and dictionaries.
        auto encrypt_strings = [&](auto& self, Object& o) -> void {
            if (const Bytes* s = o.as_string()) {
                o = Object::string(*encrypt_with_key(a, key, *s));
            } else if (Array* arr = o.as_array_mut()) {
                for (Object& x : *arr) self(self, x);
            } else if (Dictionary* d = o.as_dict_mut()) {
                for (auto& entry : *d) self(self, entry.second);
            }
        };
        encrypt_strings(encrypt_strings, objects[i]);
        // A metadata stream that is to stay readable is skipped here. The ciphertext may be longer
        // than the plain body, but serialize() works out /Length from the final data.
        if (Stream* s = objects[i].as_stream_mut(); s && h.stream_is_encrypted(s->dict))
            s->data = make_shared_bytes(*encrypt_with_key(a, key, *s->data));
    }
    // Built after the loop so that /O, /U and the other strings in it are not encrypted
    // themselves. /Length is in bits here.
    Dictionary enc = dict({{"Filter", Object::name("Standard")},
                           {"V", Object::integer(e.V)},
                           {"R", Object::integer(e.R)},
                           {"Length", Object::integer(*e.Length)},
                           {"P", Object::integer(e.P)},
                           {"O", Object::string(e.O)},
                           {"U", Object::string(e.U)}});
    // A missing entry means true, so it is written only for the other case.
    if (!e.EncryptMetadata) enc.insert("EncryptMetadata", Object::boolean(false));
    if (e.V >= 4) {
        // The crypt filter gives its key length in bytes, hence the division: 128 bits become 16
        // and 256 become 32.
        Dictionary std_cf = dict({{"CFM", Object::name(e.V == 5 ? "AESV3" : "AESV2")},
                                  {"AuthEvent", Object::name("DocOpen")},
                                  {"Length", Object::integer(*e.Length / 8)}});
        enc.insert("CF", Object::dictionary(dict({{"StdCF", Object::dictionary(std_cf)}})));
        // Both entries are needed: their default is Identity, which would make a reader take the
        // encrypted streams and strings as plain data.
        enc.insert("StmF", Object::name("StdCF"));
        enc.insert("StrF", Object::name("StdCF"));
    }
    if (e.OE) enc.insert("OE", Object::string(*e.OE));
    if (e.UE) enc.insert("UE", Object::string(*e.UE));
    if (e.Perms) enc.insert("Perms", Object::string(*e.Perms));
    objects.push_back(Object::dictionary(enc));
    Dictionary trailer = plain_trailer();
    // The dictionary has just been appended, so the new size is its object number: 9 after the
    // eight objects of the sample.
    trailer.insert("Encrypt", Object::reference(static_cast<uint32_t>(objects.size()), 0));
    return write_pdf(objects, trailer);
}

// The reverse direction: our side encrypts and qpdf is the judge. It must derive the same file key
// from either password, accept the file, and give back each object of the sample.
TEST(EncryptedByUs, QpdfDecryptsEveryCipher) {
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const std::vector<Object> plain = plain_objects();
    for (Algorithm a :
         {Algorithm::RC4_40, Algorithm::Rc4_128, Algorithm::Aes128, Algorithm::Aes256}) {
        for (bool encrypt_metadata : {true, false}) {
            // RC4 is written here with /V 1 or 2, which have no setting for clear metadata, so
            // only the AES ciphers run both ways.
            if (!encrypt_metadata && a != Algorithm::Aes128 && a != Algorithm::Aes256) continue;
            SCOPED_TRACE(fmt::format("{} metadata {}", algorithm_name(a), encrypt_metadata));
            WriteSecurityParams p;
            p.user_password = {'u', 's', 'e', 'r'};
            p.owner_password = {'o', 'w', 'n', 'e', 'r'};
            p.algorithm = a;
            p.encrypt_metadata = encrypt_metadata;
            auto e = setup_write_encryption(p, kId);
            ASSERT_TRUE(e);
            TempDir dir;
            const std::string enc = dir.file("enc.pdf"), out = dir.file("out.pdf");
            write_file(enc, encrypt_document(*e, a));

            for (const char* pw : {"user", "owner"}) {
                EXPECT_EQ(qpdf_key(enc, pw), to_hex(*e->file_key)) << pw;
                auto check = run_tool(fmt::format("qpdf --check --password={} {}", pw, enc));
                EXPECT_EQ(check.status, 0) << check.output;
            }
            // Shows that the password is really needed. If the file had come out unencrypted, the
            // checks above could not tell by exit status alone.
            EXPECT_NE(run_tool("qpdf --check --password=wrong " + enc + " 2>/dev/null").status, 0);

            // qpdf's decryption by object number equals what we encrypted.
            const nlohmann::json json = qpdf_json(enc, "user");
            const nlohmann::json& objects = json["qpdf"][1];
            // Here the object numbers are known, so each object must be present, and none is
            // skipped as in the comparison of tool-made files. The encryption dictionary, object
            // 9, lies past the end of plain.
            for (size_t i = 0; i < plain.size(); ++i) {
                const std::string key = fmt::format("obj:{} 0 R", i + 1);
                ASSERT_TRUE(objects.contains(key)) << key;
                if (const Stream* s = plain[i].as_stream()) {
                    EXPECT_EQ(base64_decode(objects[key]["stream"]["data"].get<std::string>()),
                              *s->data)
                        << key;
                    compare_strings(plain[i], objects[key]["stream"]["dict"], key);
                } else {
                    compare_strings(plain[i], objects[key]["value"], key);
                }
            }

            // And `qpdf --decrypt` writes a file whose text is readable again.
            ASSERT_EQ(run_tool(fmt::format(
                                   "qpdf --decrypt --password=user --stream-data=uncompress {} {}",
                                   enc, out))
                          .status,
                      0);
            // Uncompressed output leaves the page text as literal bytes in the file, so a plain
            // search can find it without parsing.
            const Bytes decrypted_file = read_file(out);
            const std::string decrypted(as_text(decrypted_file));
            EXPECT_NE(decrypted.find("Hello, encrypted world"), std::string::npos);
        }
    }
}

} // namespace
} // namespace pdf_kiln::encryption
