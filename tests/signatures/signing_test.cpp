// Signing in memory and reading signatures back: documents built here (classic and stream
// cross-references, a form with fields, /Info and /ID in the trailer) signed with keys made by
// openssl, then judged by pdfsig, mutool, openssl and qpdf, listed, and verified; the layout of
// the appended revision and the failures, from hand-made inputs.
#include "signatures/sign_bytes.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/document.hpp"
#include "signatures/container.hpp"
#include "signatures/listing.hpp"
#include "signatures/revision.hpp"
#include "signatures/verification.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"
#include "support/signature_peers.hpp"

namespace pdf_kiln::signatures {
namespace {

using kiln_test::PdfBuilder;

// This selects how source_document writes its cross-references, as a classic table or as a stream.
enum class Xref { Classic, Stream };

// One page of text with outlines, a language, trailer /Info and /ID, and optionally a form
// whose text field is already named Sig1.
Bytes source_document(Xref xref, bool with_form) {
    PdfBuilder b;
    // The form sits directly in the catalog. Its /DA entry and its field give the signing test
    // something that has to survive when the form is extended.
    const std::string form =
        with_form ? "/AcroForm << /Fields [9 0 R] /DA (/Helv 0 Tf 0 g) >>" : "";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Lang (en-GB) /Outlines 6 0 R " + form + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Signed words) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>");
    b.object(7, "<< /Title (Chapter) /Parent 6 0 R /Dest [3 0 R /Fit] >>");
    b.object(8, "<< /Title (Kiln signing) >>");
    // Object 9 exists only with the form. Without it the classic document ends at object 8, and
    // RevisionLayout relies on that when it expects new objects from 9 on.
    if (with_form) b.object(9, "<< /FT /Tx /T (Sig1) /V (text) >>");
    const auto section = kiln_test::BuilderSection().set_extra(
        "/Info 8 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    if (xref == Xref::Classic)
        b.finish_classic(section);
    else
        b.finish_xref_stream(10, section);
    return b.data();
}

SignatureProducer container_producer() {
    // A producer takes two arguments. The lambda leaves the optional ones of build_signed_data,
    // such as the time-stamp provider, at their defaults.
    return [](const SigningConfig& c, ByteView covered) { return build_signed_data(c, covered); };
}

// A document that fails to open is recorded as a test failure and comes back as null, so callers
// that go on using it should assert on the pointer first.
std::unique_ptr<PdfDocument> open_bytes(const Bytes& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(bytes));
    EXPECT_TRUE(doc) << doc.error().message();
    return doc ? std::move(*doc) : nullptr;
}

class SignBytes : public ::testing::Test {
protected:
    void SetUp() override {
        keys = kiln_test::signing_keys();
        if (!keys) GTEST_SKIP() << "openssl is not installed";
        config.credentials = *SigningCredentials::from_pkcs12(keys->bytes("leaf.p12"), "pw");
        // Parentheses and the backslash have a meaning of their own in PDF literal strings, so
        // this reason is damaged by any writer that fails to encode them.
        config.reason = "Approved (draft) \\ final";
        // The first word would fit a one-byte encoding, the second does not, so the whole text
        // needs UTF-16.
        config.location = "Zürich 東京";
    }
    const kiln_test::SigningKeys* keys = nullptr;
    SigningConfig config;
};

TEST_F(SignBytes, AppendedRevisionKeepsTheDocumentAndPeersAcceptIt) {
    for (const Xref xref : {Xref::Classic, Xref::Stream}) {
        for (const bool with_form : {false, true}) {
            SCOPED_TRACE(fmt::format("stream xref {}, form {}", xref == Xref::Stream, with_form));
            const Bytes source = source_document(xref, with_form);
            auto signed_file = sign_bytes(source, config, container_producer());
            ASSERT_TRUE(signed_file) << signed_file.error().message();
            const Bytes& out = signed_file->file;
            // The size is asserted first because the comparison after it reads source.size() bytes
            // from the output.
            ASSERT_GT(out.size(), source.size());
            EXPECT_TRUE(std::equal(source.begin(), source.end(), out.begin()));

            auto doc = open_bytes(out);
            ASSERT_TRUE(doc);
            auto catalog = doc->catalog();
            ASSERT_TRUE(catalog);
            const Dictionary& root = *catalog->as_dict();
            // The catalog read here is the one in force after signing, so entries that have
            // nothing to do with signatures must have been carried over.
            EXPECT_EQ(root.get_reference("Outlines"), (ObjectRef{6, 0}));
            ASSERT_TRUE(root.get("Lang") && root.get("Lang")->as_string());
            const Dictionary* form = root.get_dict("AcroForm");
            ASSERT_TRUE(form);
            // 3 sets both flags: 1 says that signatures exist, and 2 asks that the file be changed
            // only by appending.
            EXPECT_EQ(form->get_integer("SigFlags"), 3);
            const Array* fields = form->get_array("Fields");
            ASSERT_TRUE(fields);
            ASSERT_EQ(fields->size(), with_form ? 2u : 1u);
            if (with_form) {
                EXPECT_EQ((*fields)[0].as_reference(), (ObjectRef{9, 0}));
                EXPECT_TRUE(form->get("DA"));
            }
            // The new field is added at the end of /Fields, after the ones already there, so
            // back() is the signature field.
            auto field = doc->load_object(*fields->back().as_reference());
            ASSERT_TRUE(field);
            const Bytes name = *field->as_dict()->get("T")->as_string();
            // Field names must not clash. The form's text field already uses Sig1, so the
            // signature takes the next free name.
            EXPECT_EQ(std::string(name.begin(), name.end()), with_form ? "Sig2" : "Sig1");
            const Dictionary& trailer = *doc->trailer().as_dict();
            EXPECT_EQ(trailer.get_reference("Info"), (ObjectRef{8, 0}));
            EXPECT_TRUE(trailer.get_array("ID"));

            auto infos = list_signature_infos(*doc);
            ASSERT_TRUE(infos);
            ASSERT_EQ(infos->size(), 1u);
            EXPECT_EQ((*infos)[0].reason, config.reason);
            EXPECT_EQ((*infos)[0].location, config.location);
            EXPECT_EQ((*infos)[0].sub_filter, SubFilter::AdbePkcs7Detached);
            EXPECT_TRUE((*infos)[0].byte_range_complete);
            EXPECT_TRUE(verify_signatures(*doc));

            // A missing tool skips only the outside check. With `continue` the remaining
            // combinations still go through the checks above.
            if (!kiln_test::have_signature_peers()) continue;
            kiln_test::TempDir dir;
            kiln_test::write_file(dir / "signed.pdf", std::string(out.begin(), out.end()));
            const auto verdict =
                kiln_test::judge_signed_file(dir.file("signed.pdf"), keys->path("ca.pem"));
            EXPECT_TRUE(verdict.all_good()) << verdict.pdfsig_output;
        }
    }
}

TEST_F(SignBytes, RevisionLayout) {
    const Bytes source = source_document(Xref::Classic, false);
    SigningConfig plain = config;
    // Without the optional texts, /M has to follow /Contents directly, which is checked below.
    plain.reason.reset();
    plain.location.reset();
    auto signed_file = sign_bytes(source, plain, container_producer());
    ASSERT_TRUE(signed_file);
    // `text` is the appended part alone. Positions in it become file offsets once source.size() is
    // added.
    const std::string text(signed_file->file.begin() + static_cast<ptrdiff_t>(source.size()),
                           signed_file->file.end());
    // The signature dictionary comes first, numbered after every object of the source.
    EXPECT_TRUE(text.starts_with("9 0 obj\n<< /Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter "
                                 "/adbe.pkcs7.detached\n/ByteRange [         0 "))
        << text.substr(0, 200);
    const size_t contents = text.find("/Contents <");
    ASSERT_NE(contents, std::string::npos);
    const size_t value_end = text.find(">\n", contents);
    // "/Contents " has 10 characters, so contents + 10 is the position of '<'. The 16384 digits
    // leave room for a container of 8192 bytes.
    EXPECT_EQ(value_end - (contents + 10), 16385u); // '<' + 16384 digits
    // No optional texts: the /Contents line is followed by /M directly.
    EXPECT_EQ(text.substr(value_end + 2, 6), "/M (D:");
    // The second range ends exactly at the end of the file.
    const std::string range = text.substr(text.find("/ByteRange [") + 12, 43);
    // The range text is 43 characters long: four numbers padded to a width of 10 and three spaces
    // between them. sscanf skips the padding.
    uint64_t v[4];
    ASSERT_EQ(std::sscanf(range.c_str(), "%lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3]), 4);
    // The first range starts at 0 and ends just before '<', so its length equals the file offset
    // of that character.
    EXPECT_EQ(v[1], source.size() + contents + 10);
    // The gap between the ranges is the whole value with both brackets, 1 + 16384 + 1 = 16386
    // bytes. It cannot be covered, because the signature is written there after the digest has
    // been taken.
    EXPECT_EQ(v[2], v[1] + 16386);
    EXPECT_EQ(v[2] + v[3], signed_file->file.size());
    // /Size is one more than the highest object number. The source ends at 8, so the revision
    // brings it to 10.
    EXPECT_NE(text.find("trailer\n<< /Size 11 /Prev "), std::string::npos);
    EXPECT_NE(text.find("/Root 1 0 R /Info 8 0 R /ID ["), std::string::npos);
    EXPECT_TRUE(text.ends_with("%%EOF\n"));
}

TEST_F(SignBytes, TextsAreHexStringsThatReadBackExactly) {
    struct Case {
        std::string text, hex;
    };
    // Text that fits one byte per character is written that way, so é is E9. Otherwise the whole
    // string becomes UTF-16 with the byte order mark FEFF in front, and 東 (U+6771) becomes
    // FEFF6771. The split literal in the second row is joined by the compiler into one string.
    const Case cases[] = {
        {"", "<>"},
        {"a(b)\\", "<61286229"
                   "5C>"},
        {"é", "<E9>"},
        {"東", "<FEFF6771>"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_hex_text_string(c.text), c.hex) << c.text;

    // The skip stands after the encoding table, so those checks run even where qpdf is missing.
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    auto signed_file =
        sign_bytes(source_document(Xref::Classic, false), config, container_producer());
    ASSERT_TRUE(signed_file);
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "s.pdf",
                          std::string(signed_file->file.begin(), signed_file->file.end()));
    const std::string json = kiln_test::run_command("qpdf --json " + dir.file("s.pdf")).output;
    // The raw string holds the JSON text, in which a backslash is doubled, so this stands for the
    // single backslash of config.reason. qpdf puts "u:" before text strings.
    EXPECT_NE(json.find(R"("/Reason": "u:Approved (draft) \\ final")"), std::string::npos);
    EXPECT_NE(json.find(R"("/Location": "u:Zürich 東京")"), std::string::npos);
}

TEST(SigningTime, FormatsUtcCivilDates) {
    using namespace std::chrono;
    // Times before 1970 are clamped to the epoch, so -5 seconds prints the same as 0. The other
    // rows cover a leap day and the last day of a year.
    const std::pair<sys_seconds, std::string> table[] = {
        {sys_seconds{}, "D:19700101000000Z"},
        {sys_seconds{seconds{-5}}, "D:19700101000000Z"},
        {sys_days{2024y / 2 / 29} + hours{23} + minutes{59} + seconds{58}, "D:20240229235958Z"},
        {sys_days{2099y / 12 / 31} + hours{1}, "D:20991231010000Z"},
    };
    for (const auto& [when, text] : table) EXPECT_EQ(format_signing_time(when), text);
}

TEST_F(SignBytes, ContainerMustFitThePlaceholder) {
    const Bytes source = source_document(Xref::Classic, false);
    // Each container byte takes two hex digits and the brackets add two. 8192 bytes give 16386
    // characters and just fit, while 8193 bytes give 16388 and must be refused.
    for (const auto& [size, ok] : {std::pair<size_t, bool>{8192, true}, {8193, false}}) {
        const SignatureProducer producer = [&](const SigningConfig&, ByteView) -> Result<Bytes> {
            // The filler is not a valid container. sign_bytes does not look into what a producer
            // returns and checks only its size.
            return Bytes(size, 0xAB);
        };
        auto r = sign_bytes(source, config, producer);
        if (ok) {
            ASSERT_TRUE(r);
            const std::string text(r->file.begin(), r->file.end());
            // The container fills the value: no '0' padding before '>'.
            EXPECT_NE(text.find("ABAB>\n"), std::string::npos);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(),
                      "Signature (16388 bytes) exceeds placeholder size (16386 bytes)");
        }
    }
}

TEST_F(SignBytes, FailuresWriteNothing) {
    const Bytes good = source_document(Xref::Classic, false);
    Bytes far_startxref = good;
    // The spaces push startxref far away from the end of the file. The search covers only the
    // tail, so the outcome must equal that of an empty input.
    far_startxref.insert(far_startxref.end(), 5000, ' ');
    // An encrypted source: its new objects could not be read beside its /Encrypt.
    PdfBuilder enc;
    enc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    enc.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The values are placeholders. Signing has to stop because of the /Encrypt entry in the
    // trailer and never needs to unlock the document.
    enc.object(3, "<< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>");
    enc.finish_classic(kiln_test::BuilderSection().set_extra(
        "/Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
        "<00112233445566778899AABBCCDDEEFF>]"));

    const std::pair<Bytes, std::string> cases[] = {
        {{}, "cannot find startxref in existing PDF"},
        {far_startxref, "cannot find startxref in existing PDF"},
        {enc.data(), "cannot sign an encrypted PDF: the signed revision would not be readable"},
    };
    for (const auto& [input, message] : cases) {
        auto r = sign_bytes(input, config, container_producer());
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().text(), message);
    }
    std::string dict = "/ByteRange [0000000000 0000000000 0000000000 0000000000]";
    // Each number has a slot of ten characters, so 9,999,999,999 is the largest that fits. The
    // refused call must leave the slots in place, because the next call fills the same string.
    EXPECT_FALSE(fill_byte_range(dict, {0, 1, 2, 10'000'000'000ULL}));
    EXPECT_TRUE(fill_byte_range(dict, {0, 1, 2, 9'999'999'999ULL}));
    EXPECT_EQ(dict, "/ByteRange [         0          1          2 9999999999]");
    // A producer's failure comes back unchanged.
    const SignatureProducer failing = [](const SigningConfig&, ByteView) -> Result<Bytes> {
        return fail(PdfError::invalid_pdf("producer says no"));
    };
    auto r = sign_bytes(good, config, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "producer says no");
    // A weak key is refused by the container.
    SigningConfig weak = config;
    weak.credentials = *SigningCredentials::from_pkcs12(keys->bytes("weak.p12"), "pw");
    // The check for weak keys lives in the container builder, so sign_bytes passes on an error
    // from its producer and keeps the kind.
    r = sign_bytes(good, weak, container_producer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::Unsupported);
}

TEST(ByteRangeCollection, RangesMustLieInsideTheFile) {
    const Bytes file = {'a', 'b', 'c', 'd', 'e', 'f'};
    // The four numbers are two pairs of offset and length, and the pieces are joined in order: 2
    // bytes from 0 give "ab" and 2 bytes from 4 give "ef".
    EXPECT_EQ(collect_signed_ranges(file, {0, 2, 4, 2}), (Bytes{'a', 'b', 'e', 'f'}));
    EXPECT_EQ(collect_signed_ranges(file, {0, 7, 4, 2}).error().text(),
              "ByteRange first range exceeds file size: 0 + 7 > 6");
    EXPECT_EQ(collect_signed_ranges(file, {0, 2, 5, 2}).error().text(),
              "ByteRange second range exceeds file size: 5 + 2 > 6");
    Bytes small = file;
    // The first argument is the size of the whole value with its brackets and the third is its
    // offset. 4 + 4 = 8 is beyond the 6 bytes of the file.
    EXPECT_EQ(write_contents_value(4, small, 4, "").error().text(),
              "Signature insertion would exceed file bounds");
    // Four bytes from offset 1 are overwritten in place. The single digit is padded with '0' to
    // fill the space between the brackets, and the bytes on either side stay as they were.
    EXPECT_TRUE(write_contents_value(4, small, 1, "A"));
    EXPECT_EQ(std::string(small.begin(), small.end()), "a<A0>f");
}

// ---------------------------------------------------------------------------------------------
// Listing and verification of hand-made signature fields

// Objects from number 3 on; with `annots`, one page (object 99) carries them.
std::unique_ptr<PdfDocument> form_document(const std::string& fields,
                                           const std::vector<std::string>& objects,
                                           const std::string& annots = "") {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>");
    // Without annotations there are no pages at all, so a signature can be found only through the
    // form's /Fields.
    b.object(2, annots.empty() ? "<< /Type /Pages /Kids [] /Count 0 >>"
                               : "<< /Type /Pages /Kids [99 0 R] /Count 1 >>");
    // The first entry becomes object 3, the second object 4, and so on. The references in the test
    // tables depend on this numbering, and the page has number 99 to stay clear of them.
    for (size_t i = 0; i < objects.size(); ++i) b.object(static_cast<uint32_t>(i + 3), objects[i]);
    if (!annots.empty())
        b.object(99,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [" + annots + "] >>");
    b.finish_classic();
    return open_bytes(b.data());
}

TEST(SignatureListing, WalksTheFieldTree) {
    // A row describes one document. `fields` and `annots` are pasted into the /Fields and /Annots
    // arrays, and the objects are numbered from 3.
    struct Case {
        std::string what, fields;
        std::vector<std::string> objects;
        std::vector<std::string> signers; // empty with `error`: the listing fails
        std::string error;
        // The default lets rows without a page leave this member out, so it has to stay last.
        std::string annots = ""; // the page's /Annots
    };
    const std::string sig = "<< /Type /Sig /Name (A) /Reason (R) /ByteRange [0 100 200 50] >>";
    // Signers are listed in walking order, parent before kids, with the form's fields before those
    // found on pages. A kid needs its own /FT to count, and a /V of null ends the walk there, so
    // its kids are not visited. Each object counts once, which also ends loops through /Kids or
    // /Parent: "5 0 R 3 0 R 5 0 R" with field 3 in the form gives B, then A a single time. Other
    // field types, links and the undefined object 77 are passed over without an error.
    const Case cases[] = {
        {"no form", "", {}, {}, ""},
        {"unsigned field", "3 0 R", {"<< /FT /Sig /T (S) >>"}, {}, ""},
        {"null value hides kids",
         "3 0 R",
         {"<< /FT /Sig /V null /Kids [4 0 R] >>", "<< /FT /Sig /V << /Name (Kid) >> >>"},
         {},
         ""},
        {"parent before kids",
         "3 0 R",
         {"<< /FT /Sig /V 5 0 R /Kids [4 0 R] >>", "<< /FT /Sig /V << /Name (Kid) >> >>", sig},
         {"A", "Kid"},
         ""},
        {"inherited type is not enough",
         "3 0 R",
         {"<< /FT /Sig /Kids [4 0 R] >>", "<< /V << /Name (Kid) >> >>"},
         {},
         ""},
        {"kids cycle is cut",
         "3 0 R",
         {"<< /FT /Sig /V 5 0 R /Kids [4 0 R] >>", "<< /Kids [3 0 R 4 0 R] >>", sig},
         {"A"},
         ""},
        {"value is a name",
         "3 0 R",
         {"<< /FT /Sig /V /Oops >>"},
         {},
         "Signature must be a dictionary"},
        {"value is a stream",
         "3 0 R",
         {"<< /FT /Sig /V 4 0 R >>", "<< /Length 0 >>\nstream\n\nendstream"},
         {},
         "Signature must be a dictionary"},
        {"utf-16 name", "3 0 R", {"<< /FT /Sig /V << /Name <FEFF004A00E9> >> >>"}, {"Jé"}, ""},
        // Fields another signer put on a page without adding them to /Fields.
        {"a signed widget only the page lists",
         "",
         {"<< /Subtype /Widget /FT /Sig /V 4 0 R >>", sig},
         {"A"},
         "",
         "3 0 R"},
        {"the form's fields come first, each field once",
         "3 0 R",
         {"<< /Subtype /Widget /FT /Sig /V << /Name (B) >> >>", sig,
          "<< /Subtype /Widget /FT /Sig /V 4 0 R >>"},
         {"B", "A"},
         "",
         "5 0 R 3 0 R 5 0 R"},
        {"a kid widget leads to its field",
         "",
         {"<< /FT /Sig /V 5 0 R /Kids [4 0 R] >>", "<< /Subtype /Widget /Parent 3 0 R >>", sig},
         {"A"},
         "",
         "4 0 R"},
        {"a kid widget of a listed field",
         "3 0 R",
         {"<< /FT /Sig /V 5 0 R /Kids [4 0 R] >>", "<< /Subtype /Widget /Parent 3 0 R >>", sig},
         {"A"},
         "",
         "4 0 R"},
        {"a /Parent loop ends",
         "",
         {"<< /Subtype /Widget /Parent 4 0 R >>", "<< /Parent 3 0 R >>"},
         {},
         "",
         "3 0 R"},
        {"other field types on the page are passed over",
         "",
         {"<< /Subtype /Widget /FT /Tx /V (text) >>", "<< /Subtype /Link >>"},
         {},
         "",
         "3 0 R 4 0 R 77 0 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = form_document(c.fields, c.objects, c.annots);
        ASSERT_TRUE(doc);
        auto list = summarize_signatures(*doc);
        if (!c.error.empty()) {
            ASSERT_FALSE(list);
            // A /V that is neither null nor a dictionary fails the whole listing and is not
            // silently left out.
            EXPECT_EQ(list.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(list) << list.error().message();
        std::vector<std::string> signers;
        for (const auto& s : *list) signers.push_back(s.signer);
        // The whole list is compared, so a wrong order or a repeated signer fails as well as a
        // missing one.
        EXPECT_EQ(signers, c.signers);
    }
}

TEST(SignatureListing, ReadsTheSignatureDictionary) {
    // A trailer serves as a dictionary with no signature entries. Reading it succeeds, and the
    // absent /ByteRange shows up only as an incomplete range. The temporary document lives until
    // the end of this full expression, so the pointer into its trailer is valid during the call.
    auto info = SignatureInfo::from_dict(
        Object::dictionary(*open_bytes([] {
                                PdfBuilder b;
                                b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
                                b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
                                b.finish_classic();
                                return b.data();
                            }())
                                ->trailer()
                                .as_dict()));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->byte_range_complete);
    // The third number of the range is a real, 200.5. Just the integers are kept, which leaves 0,
    // 100 and 50, and with three numbers the range is reported as incomplete.
    auto doc = form_document("3 0 R", {"<< /FT /Sig /V 4 0 R >>",
                                       "<< /SubFilter /ETSI.RFC3161 /ByteRange [0 100 200.5 50] "
                                       "/M (D:2024) /ContactInfo (c) /Contents <0102> >>"});
    auto infos = list_signature_infos(*doc);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 1u);
    const SignatureInfo& i = (*infos)[0];
    EXPECT_EQ(i.sub_filter, SubFilter::EtsiRfc3161);
    EXPECT_EQ(i.byte_range, (std::vector<int64_t>{0, 100, 50}));
    EXPECT_FALSE(i.byte_range_complete);
    // The date is returned as written, even when it is cut short, and is not parsed here.
    EXPECT_EQ(i.signing_time, "D:2024");
    EXPECT_EQ(i.contact_info, "c");
    EXPECT_EQ(i.contents, (Bytes{1, 2}));
    // Anything but a dictionary is refused, in contrast to a dictionary with nothing in it.
    EXPECT_FALSE(SignatureInfo::from_dict(Object::integer(3)));
}

TEST_F(SignBytes, VerificationFailsOnEveryKindOfDamage) {
    auto signed_file =
        sign_bytes(source_document(Xref::Classic, false), config, container_producer());
    ASSERT_TRUE(signed_file);
    const Bytes& good = signed_file->file;
    const std::string text(good.begin(), good.end());
    // "/Contents <" has 11 characters, so this is the position of the first hex digit of the
    // signature value.
    const size_t contents = text.rfind("/Contents <") + 11;
    // Each damaged file is a fresh copy of the good one, so the cases do not add up.
    auto flip = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x01;
        return b;
    };
    // Inside the hex value a flipped bit could give a character that is no digit: 'A' would become
    // '@'. Writing another digit keeps the file well-formed, so the cryptographic check has to
    // find the change.
    auto with_hex_digit = [&](size_t at, char digit) {
        Bytes b = good;
        b[at] = static_cast<uint8_t>(digit);
        return b;
    };
    // A byte of the signature value near its end (the RSA signature sits at the end of the
    // container, before the zero padding).
    const size_t sig_end = text.find_last_not_of('0', text.find('>', contents) - 1);
    const std::pair<std::string, Bytes> bad[] = {
        {"a covered byte of the source", flip(100)},
        {"a covered byte of the revision", flip(good.size() - 10)},
        {"the signature value", with_hex_digit(sig_end, text[sig_end] == 'A' ? 'B' : 'A')},
    };
    // The undamaged file has to verify first. Otherwise the failures below would prove nothing.
    EXPECT_TRUE(verify_signatures(*open_bytes(good)));
    for (const auto& [what, bytes] : bad) {
        auto doc = open_bytes(bytes);
        // The damaged file must still open, so that the refusal comes from verification and not
        // from the parser.
        ASSERT_TRUE(doc) << what;
        EXPECT_FALSE(verify_signatures(*doc)) << what;
    }
    // Bytes appended after the signature are not covered by it.
    Bytes appended = good;
    // The second range ended exactly at the old end of the file. One more byte leaves part of the
    // file unsigned, and verification demands full coverage.
    appended.push_back('\n');
    EXPECT_FALSE(verify_signatures(*open_bytes(appended)));
    // A document without signatures counts as not verified, so an empty list does not pass by
    // default.
    EXPECT_FALSE(verify_signatures(*open_bytes(source_document(Xref::Classic, false))));
}

} // namespace
} // namespace pdf_kiln::signatures
