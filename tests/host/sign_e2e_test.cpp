// `sign`, `getSignatures`, `verifySignatures` and `registerFallbackFont` driven through the
// kiln program, as the interface drives them: the source streamed in, the signed file streamed
// out, then judged by pdfsig, mutool, openssl and qpdf; files signed by mutool and pdfsig
// listed and verified; and, when the sample corpus is present, real documents signed.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "fonts/fallback_fonts.hpp"
#include "support/corpus.hpp"
#include "support/kiln_batch.hpp"
#include "support/pdf_builder.hpp"
#include "support/signature_peers.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_test::run_command;
using kiln_test::shell_quote;

using kiln_test::kKiln;

// A page of text with an outline entry and, when asked, an unsigned signature field (object 8)
// on it.
std::string source_document(bool with_field = true) {
    kiln_test::PdfBuilder b;
    const std::string form = with_field ? "/AcroForm << /Fields [8 0 R] >>" : "";
    const std::string annots = with_field ? "/Annots [8 0 R]" : "";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R " + form + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> " +
                    annots + " >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Words to sign) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>");
    b.object(7, "<< /Title (Only chapter) /Parent 6 0 R /Dest [3 0 R /Fit] >>");
    if (with_field)
        b.object(8, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) "
                    "/Rect [50 50 250 100] /P 3 0 R /F 4 >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info << /Title (Field source) >>"));
    return b.str();
}

struct KilnRun {
    int status = -1;
    std::string output; // standard output and standard error
};

KilnRun kiln(const std::string& args) {
    // Standard error joins standard output inside the group, which run_command's own
    // redirection of standard error then leaves alone.
    const auto r = run_command("(" + shell_quote(kKiln) + " " + args + " 2>&1)");
    return {r.status, r.output};
}

std::string sign_args(const std::string& credentials, const std::string& in, const std::string& out,
                      const std::string& texts = "") {
    return fmt::format("call sign {} {} sourceLength:i64={} --in {} --out {}", credentials, texts,
                       fs::file_size(in), shell_quote(in), shell_quote(out));
}

// The /Name, /Reason and /Location of every signature dictionary as qpdf --json shows them, in
// object order, each prefixed with its key.
std::vector<std::string> qpdf_signature_texts(const std::string& path) {
    const std::string json = run_command("qpdf --json " + shell_quote(path)).output;
    std::vector<std::string> out;
    for (size_t at = json.find(R"("/Type": "/Sig")"); at != std::string::npos;
         at = json.find(R"("/Type": "/Sig")", at + 1)) {
        // The dictionary's entries are printed in key order around /Type; take its braces.
        const size_t open = json.rfind('{', at);
        const size_t close = json.find('}', at);
        const std::string dict = json.substr(open, close - open);
        for (const char* key : {"/Name", "/Reason", "/Location"}) {
            const size_t k = dict.find(fmt::format(R"("{}": "u:)", key));
            std::string value;
            if (k != std::string::npos) {
                const size_t start = dict.find("u:", k) + 2;
                value = dict.substr(start, dict.find('"', start) - start);
            }
            out.push_back(std::string(key) + "=" + value);
        }
    }
    return out;
}

// What getSignatures answers, in the same form.
std::vector<std::string> listed_signature_texts(const std::string& path) {
    const KilnRun r = kiln("call getSignatures --doc " + shell_quote(path));
    std::vector<std::string> out;
    for (size_t at = r.output.find(R"({"signerName": ")"); at != std::string::npos;
         at = r.output.find(R"({"signerName": ")", at + 1)) {
        auto field = [&](const std::string& key) {
            const size_t k = r.output.find("\"" + key + "\": \"", at) + key.size() + 5;
            return r.output.substr(k, r.output.find('"', k) - k);
        };
        out.push_back("/Name=" + field("signerName"));
        out.push_back("/Reason=" + field("reason"));
        out.push_back("/Location=" + field("location"));
    }
    return out;
}

bool verified(const std::string& path) {
    return kiln("call verifySignatures --doc " + shell_quote(path))
               .output.find(R"("valid": true)") != std::string::npos;
}

class SignThroughKiln : public ::testing::Test {
protected:
    void SetUp() override {
        keys = kiln_test::signing_keys();
        if (!keys) GTEST_SKIP() << "openssl is not installed";
        if (!kiln_test::have_signature_peers()) GTEST_SKIP() << "pdfsig, mutool or qpdf missing";
        kiln_test::write_file(dir / "source.pdf", source_document());
        kiln_test::write_file(dir / "plain.pdf", source_document(false));
        source = dir.file("source.pdf");
    }
    std::string p12(const std::string& store = "leaf.p12") const {
        return "certificate:bytes=@" + shell_quote(keys->path(store)) + " certificatePassword=pw";
    }
    std::string pem(const std::string& key) const {
        return "certPem=" + shell_quote(keys->text("leaf.pem")) +
               " keyPem=" + shell_quote(keys->text(key));
    }
    const kiln_test::SigningKeys* keys = nullptr;
    kiln_test::TempDir dir;
    std::string source;
};

TEST_F(SignThroughKiln, StreamedSigningWithEveryCredentialForm) {
    const std::string texts = "reason=" + shell_quote("Approved (v2) \\ final") +
                              " location=" + shell_quote("Zürich 東京");
    const std::string text_before = run_command("pdftotext " + shell_quote(source) + " -").output;
    const auto json_outlines = [](const std::string& path) {
        const std::string j =
            run_command("qpdf --json --json-key=outlines " + shell_quote(path)).output;
        return j.substr(j.find("\"outlines\""));
    };
    const std::pair<std::string, std::string> forms[] = {
        {"key store", p12()},
        {"legacy key store", p12("leaf-legacy.p12")},
        {"PKCS#8 PEM", pem("leaf.key")},
        {"PKCS#1 PEM", pem("leaf-pkcs1.key")},
    };
    for (const auto& [what, credentials] : forms) {
        SCOPED_TRACE(what);
        const std::string out = dir.file("signed.pdf");
        const KilnRun r = kiln(sign_args(credentials, source, out, texts));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(R"("signed": true)"), std::string::npos);
        const auto verdict = kiln_test::judge_signed_file(out, keys->path("ca.pem"));
        EXPECT_TRUE(verdict.all_good()) << verdict.pdfsig_output;
        EXPECT_EQ(run_command("pdftotext " + shell_quote(out) + " -").output, text_before);
        EXPECT_EQ(json_outlines(out), json_outlines(source));
        // The signer is the certificate's subject; the texts read back byte for byte.
        const std::vector<std::string> want = {
            "/Name=Jane Signer", "/Reason=Approved (v2) \\\\ final", "/Location=Zürich 東京"};
        EXPECT_EQ(qpdf_signature_texts(out), want);
        EXPECT_EQ(listed_signature_texts(out), want);
        EXPECT_TRUE(verified(out));
    }
    EXPECT_FALSE(verified(source)); // an unsigned field adds nothing
    EXPECT_TRUE(listed_signature_texts(source).empty());
}

TEST_F(SignThroughKiln, PeerSignedFilesAreListedVerifiedAndSignedAgain) {
    const std::string by_mutool = dir.file("mutool.pdf");
    const std::string by_pdfsig = dir.file("pdfsig.pdf");
    ASSERT_TRUE(kiln_test::mutool_sign(*keys, source, by_mutool, 8));
    // pdfsig adds a field of its own; given a form that sits inside the catalog it leaves the
    // new field out of the form's list, so it signs a document without one.
    const bool have_nss =
        kiln_test::pdfsig_sign(*keys, dir.file("plain.pdf"), by_pdfsig, "peer reason");
    std::vector<std::string> files = {by_mutool};
    if (have_nss) files.push_back(by_pdfsig);
    for (const std::string& peer : files) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(listed_signature_texts(peer), qpdf_signature_texts(peer));
        EXPECT_TRUE(verified(peer));
        // One changed byte inside the signed range.
        auto bytes = kiln_test::read_file(peer);
        bytes[200] ^= 0x01;
        kiln_test::write_file(dir / "changed.pdf", std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(verified(dir.file("changed.pdf")));

        const std::string again = dir.file("again.pdf");
        const KilnRun r = kiln(sign_args(p12(), peer, again, "reason=second"));
        ASSERT_EQ(r.status, 0) << r.output;
        const auto verdict = kiln_test::judge_signed_file(again, keys->path("ca.pem"));
        EXPECT_EQ(verdict.signatures, 2u);
        EXPECT_EQ(verdict.valid, 2u);
        EXPECT_TRUE(verdict.all_good()) << verdict.pdfsig_output;
        EXPECT_EQ(listed_signature_texts(again), qpdf_signature_texts(again));
        EXPECT_EQ(listed_signature_texts(again).size(), 6u);
        EXPECT_TRUE(verified(again));
    }
}

// Signed by us, then by pdfsig: our revision holds the form in the catalog, and pdfsig puts its
// field on the page without adding it to the form's /Fields. Both signatures are listed and the
// verdict agrees with pdfsig's, also once the later signature is damaged.
TEST_F(SignThroughKiln, ASignatureFieldOnlyThePageListsIsListedAndVerified) {
    const std::string ours = dir.file("ours.pdf");
    ASSERT_EQ(kiln(sign_args(p12(), dir.file("plain.pdf"), ours, "reason=first")).status, 0);
    const std::string both = dir.file("both.pdf");
    if (!kiln_test::pdfsig_sign(*keys, ours, both, "peer reason"))
        GTEST_SKIP() << "pdfsig cannot sign here (no NSS tools)";
    const std::string tail = [&] {
        const auto b = kiln_test::read_file(both);
        return std::string(b.begin() + static_cast<ptrdiff_t>(fs::file_size(ours)), b.end());
    }();
    // pdfsig's revision lists our field alone in /Fields, if it writes the form at all.
    if (const size_t fields = tail.find("/Fields"); fields != std::string::npos) {
        ASSERT_EQ(kiln_test::count_of(tail.substr(fields, tail.find(']', fields) - fields), " R"),
                  1u)
            << "pdfsig listed its own field";
    }

    EXPECT_EQ(listed_signature_texts(both), qpdf_signature_texts(both));
    EXPECT_EQ(listed_signature_texts(both).size(), 6u);
    auto verdict = kiln_test::judge_signed_file(both, keys->path("ca.pem"));
    EXPECT_EQ(verdict.signatures, 2u) << verdict.pdfsig_output;
    EXPECT_EQ(verdict.valid, 2u) << verdict.pdfsig_output;
    EXPECT_TRUE(verified(both));

    // The last hex digit of pdfsig's signature value changed (the container ends with it,
    // before the end marks and padding, all zeros): pdfsig keeps the first signature, refuses
    // the second, and the verdict is false.
    auto bytes = kiln_test::read_file(both);
    const auto range = kiln_test::last_byte_range(bytes);
    ASSERT_TRUE(range);
    const std::string contents(bytes.begin() + static_cast<ptrdiff_t>((*range)[1]),
                               bytes.begin() + static_cast<ptrdiff_t>((*range)[2]) - 1);
    const size_t digit = (*range)[1] + contents.find_last_not_of('0');
    bytes[digit] = bytes[digit] == '1' ? '2' : '1';
    kiln_test::write_file(dir / "damaged.pdf", std::string(bytes.begin(), bytes.end()));
    verdict = kiln_test::judge_signed_file(dir.file("damaged.pdf"), keys->path("ca.pem"));
    EXPECT_EQ(verdict.signatures, 2u);
    EXPECT_EQ(verdict.valid, 1u) << verdict.pdfsig_output;
    EXPECT_FALSE(verified(dir.file("damaged.pdf")));
}

TEST_F(SignThroughKiln, BadRequestsAreAnsweredAndWriteNothing) {
    kiln_test::PdfBuilder enc;
    enc.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    enc.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    enc.object(3, "<< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>");
    enc.finish_classic(kiln_test::BuilderSection().set_extra(
        "/Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
        "<00112233445566778899AABBCCDDEEFF>]"));
    kiln_test::write_file(dir / "encrypted.pdf", enc.str());
    const std::string out = dir.file("out.pdf");
    const std::string in = " --in " + shell_quote(source) + " --out " + shell_quote(out);
    const std::string length = fmt::format(" sourceLength:i64={}", fs::file_size(source));
    struct Case {
        std::string what, args, message;
    };
    const Case cases[] = {
        {"no credentials", "call sign" + length + in,
         "sign: missing credentials (certificate+password or certPem+keyPem)"},
        {"key store as text", "call sign certificate:str=x certificatePassword=pw" + length + in,
         "sign: missing credentials (certificate+password or certPem+keyPem)"},
        {"wrong password",
         "call sign certificate:bytes=@" + shell_quote(keys->path("leaf.p12")) +
             " certificatePassword=nope" + length + in,
         "sign: invalid credentials: Invalid PDF: PKCS#12 parse error: "},
        // A key that is not the certificate's would write a signature every verifier refuses.
        {"PEM key of another certificate",
         "call sign certPem=" + shell_quote(keys->text("leaf.pem")) +
             " keyPem=" + shell_quote(keys->text("ca.key")) + length + in,
         "sign: invalid credentials: Invalid PDF: private key PEM does not match the public key "
         "of the certificate"},
        {"key store whose key is not its certificate's",
         "call sign certificate:bytes=@" + shell_quote(keys->path("mismatch.p12")) +
             " certificatePassword=pw" + length + in,
         "sign: invalid credentials: Invalid PDF: PKCS#12 private key does not match the public "
         "key of its certificate"},
        {"1024-bit key",
         "call sign certificate:bytes=@" + shell_quote(keys->path("weak.p12")) +
             " certificatePassword=pw" + length + in,
         "RSA signing key modulus is 1024 bits; the active crypto SecurityPolicy requires at "
         "least 2048"},
        {"no source length", "call sign " + p12() + in,
         "sign: missing sourceLength (the byte length of the source stream)"},
        {"encrypted source", sign_args(p12(), dir.file("encrypted.pdf"), out),
         "Invalid PDF: cannot sign an encrypted PDF"},
        {"no output stream", "call sign " + p12() + length + " --in " + shell_quote(source),
         "sign: no source provided"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        const KilnRun r = kiln(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_TRUE(!fs::exists(out) || fs::file_size(out) == 0);
    }
    // With a complete PEM pair, a key store sent as text is passed over and the PEM pair signs.
    const KilnRun r =
        kiln("call sign certificate:str=x certificatePassword=pw " + pem("leaf.key") + length + in);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GT(fs::file_size(out), fs::file_size(source));
}

TEST(FallbackFontRegistration, AnswersThroughKiln) {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "font.bin", "not parsed here");
    kiln_test::write_file(dir / "empty.bin", "");
    const std::string font = " --in " + shell_quote(dir.file("font.bin"));
    const std::pair<std::string, std::string> cases[] = {
        {"call registerFallbackFont kind=cjk" + font, "{}"},
        {"call registerFallbackFont kind=emoji" + font, "{}"},
        {"call registerFallbackFont kind=CJK" + font,
         "Invalid PDF: unknown fallback font kind 'CJK' (expected 'cjk' or 'emoji')"},
        {"call registerFallbackFont" + font,
         "Invalid PDF: unknown fallback font kind '' (expected 'cjk' or 'emoji')"},
        {"call registerFallbackFont kind=cjk", "no source for registerFallbackFont"},
    };
    for (const auto& [args, answer] : cases) {
        const KilnRun r = kiln(args);
        EXPECT_NE(r.output.find(answer), std::string::npos) << args << "\n" << r.output;
    }
}

TEST(FallbackFontRegistry, FirstRegistrationWins) {
    using pdf_kiln::fonts::FallbackFontKind;
    // The emoji slot: no other test of this process registers one.
    EXPECT_FALSE(pdf_kiln::fonts::register_fallback_font("emoji", {}));
    EXPECT_EQ(pdf_kiln::fonts::register_fallback_font("emoji", {}).error().text(),
              "fallback font bytes are empty");
    EXPECT_FALSE(pdf_kiln::fonts::registered_fallback_font(FallbackFontKind::Emoji));
    EXPECT_TRUE(pdf_kiln::fonts::register_fallback_font("emoji", {1, 2, 3}));
    EXPECT_TRUE(pdf_kiln::fonts::register_fallback_font("emoji", {9}));
    const auto kept = pdf_kiln::fonts::registered_fallback_font(FallbackFontKind::Emoji);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::vector<uint8_t>(kept->begin(), kept->end()), (std::vector<uint8_t>{1, 2, 3}));
}

// Real documents: a subset here (the full run is made by hand with the same checks).
TEST(SignCorpusDocuments, SignedFilesStayValidForEveryPeer) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not present";
    const kiln_test::SigningKeys* keys = kiln_test::signing_keys();
    if (!keys || !kiln_test::have_signature_peers()) GTEST_SKIP() << "signing tools missing";
    kiln_test::TempDir dir;
    size_t tried = 0, signed_ok = 0;
    // Every 40th document, so that the run stays short under the sanitizers.
    for (size_t i = 0; i < files.size(); i += 40) {
        const std::string in = files[i].string();
        // Sources that qpdf itself finds damaged or encrypted are not the point here.
        const auto check = run_command("qpdf --check " + shell_quote(in) + " 2>&1");
        if (check.status != 0 || check.output.find("WARNING") != std::string::npos ||
            check.output.find("File is not encrypted") == std::string::npos)
            continue;
        ++tried;
        SCOPED_TRACE(in);
        const std::string out = dir.file("signed.pdf");
        const KilnRun r =
            kiln(fmt::format("call sign certificate:bytes=@{} certificatePassword=pw reason=corpus "
                             "sourceLength:i64={} --in {} --out {}",
                             shell_quote(keys->path("leaf.p12")), fs::file_size(in),
                             shell_quote(in), shell_quote(out)));
        ASSERT_EQ(r.status, 0) << r.output;
        const auto verdict = kiln_test::judge_signed_file(out, keys->path("ca.pem"));
        EXPECT_TRUE(verdict.all_good()) << verdict.pdfsig_output;
        EXPECT_EQ(run_command("pdftotext -q " + shell_quote(out) + " -").output,
                  run_command("pdftotext -q " + shell_quote(in) + " -").output);
        EXPECT_TRUE(verified(out));
        if (verdict.all_good()) ++signed_ok;
    }
    EXPECT_GT(tried, 0u);
    EXPECT_EQ(signed_ok, tried);
}

} // namespace
