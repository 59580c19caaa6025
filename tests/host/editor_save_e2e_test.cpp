// The save's modes through `kiln batch`: an incremental update of a signed document keeps its
// signature valid (pdfsig, verifySignatures), a full rewrite says it does not, and an encrypted
// source keeps, loses or changes its protection as the options ask (qpdf --show-encryption).
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/kiln_batch.hpp"
#include "support/pdf_builder.hpp"
#include "support/signature_peers.hpp"
#include "support/signing_keys.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::batch;
using kiln_test::BatchRun;
using kiln_test::kKiln;
using kiln_test::run_command;
using kiln_test::script_path;
using kiln_test::shell_quote;
using kiln_test::TempDir;

// One page of text with an outline entry, its last section a table or a stream.
std::string document(bool xref_stream) {
    // The page is kept small so that its whole text can be compared after a save. The font is one
    // of the standard ones and needs no embedded font file.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (Words to sign) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(6, "<< /Title (Before) >>");
    // The trailer points to object 6 as the document information, which makes "Before" the title
    // that the tests then replace.
    const auto section = kiln_test::BuilderSection().set_extra("/Info 6 0 R");
    if (xref_stream)
        b.finish_xref_stream(7, section);
    else
        b.finish_classic(section);
    return b.str();
}

// Runs one command and returns what it printed, errors included, so a failed check can show the
// reason. The exit status is not passed on.
std::string kiln(const std::string& args) {
    return run_command("(" + shell_quote(kKiln) + " " + args + " 2>&1)").output;
}

// An incremental update may add bytes only after the existing ones, so the old file must be a true
// prefix of the new one. The size is compared first, which also keeps std::equal from reading past
// the end of the shorter file. Equal files give false, since nothing was added.
bool starts_with_file(const std::string& path, const std::string& prefix_path) {
    const auto whole = kiln_test::read_file(path);
    const auto prefix = kiln_test::read_file(prefix_path);
    return whole.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Gives each test signing keys, a directory and a way to make a signed document. A skip in SetUp
// keeps the test body from running, so `signed_copy` can use `keys` without checking it for null.
class SignedUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        keys = kiln_test::signing_keys();
        if (!keys) GTEST_SKIP() << "openssl is not installed";
        if (!kiln_test::have_signature_peers() || !kiln_test::have_tool("pdfinfo"))
            GTEST_SKIP() << "pdfsig, mutool, qpdf or pdfinfo missing";
    }
    // The document signed by our `sign`.
    std::string signed_copy(bool xref_stream) {
        // The two kinds of document get names of their own, so the copies made in one test do not
        // overwrite each other.
        const std::string in = dir.file(xref_stream ? "s.pdf" : "c.pdf");
        const std::string out = dir.file(xref_stream ? "s-signed.pdf" : "c-signed.pdf");
        kiln_test::write_file(in, document(xref_stream));
        const std::string answer = kiln(
            fmt::format("call sign certificate:bytes=@{} certificatePassword=pw reason=Approved "
                        "sourceLength:i64={} --in {} --out {}",
                        shell_quote(keys->path("leaf.p12")), std::filesystem::file_size(in),
                        shell_quote(in), shell_quote(out)));
        // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_NE(answer.find("\"signed\": true"), std::string::npos) << answer;
        return out;
    }
    const kiln_test::SigningKeys* keys = nullptr;
    TempDir dir;
};

// Runs for a source with a cross-reference table and one with a cross-reference stream. The same
// title change is saved first as an update (`saveMode=1`) and then as a full rewrite, to compare
// what each says about the signature.
TEST_F(SignedUpdate, TitleChangeKeepsTheSignatureValid) {
    for (const bool xref_stream : {false, true}) {
        const std::string source = signed_copy(xref_stream);
        const std::string out = dir.file("updated.pdf");
        const BatchRun r =
            batch(dir, fmt::format("editorOpen --in {}\n"
                                   "editorMutate handleId=@handle editOp=setTitle title=\"After\"\n"
                                   "editorSave handleId=@handle saveMode=1 --out {}\n",
                                   script_path(source), script_path(out)));
        ASSERT_EQ(r.status, 0) << r.err;
        // The update has nothing to warn about, unlike the full rewrite at the end of the loop.
        EXPECT_EQ(r.out.find("warnings"), std::string::npos) << r.out;
        // The signature covers bytes of the source file, so it can stay valid only if they are all
        // still in place.
        EXPECT_TRUE(starts_with_file(out, source)) << xref_stream;
        const std::string sig = run_command("pdfsig -nocert " + shell_quote(out)).output;
        EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
        // Expected next to a valid signature: the signed range ends where the old file ended, and
        // the update lies after it.
        EXPECT_NE(sig.find("Not total document signed"), std::string::npos) << sig;
        const std::string verified = kiln("call verifySignatures --doc " + shell_quote(out));
        EXPECT_NE(verified.find("\"valid\": true"), std::string::npos) << verified;
        // grep -c prints 0 when nothing matches. The exit status is checked separately below,
        // since in a pipe it would be that of grep.
        EXPECT_EQ(
            run_command("qpdf --check " + shell_quote(out) + " 2>&1 | grep -c WARNING").output,
            "0\n");
        EXPECT_EQ(
            run_command("qpdf --check " + shell_quote(out) + " >/dev/null 2>&1; echo $?").output,
            "0\n");
        // The new title must be what a reader finds. Bytes that were added but not reached from
        // the last section would pass the checks on the prefix and the signature.
        EXPECT_NE(run_command("pdfinfo " + shell_quote(out)).output.find("After"),
                  std::string::npos);

        // A full rewrite of the same edit says the signature is lost.
        const BatchRun full =
            batch(dir, fmt::format("editorOpen --in {}\n"
                                   "editorMutate handleId=@handle editOp=setTitle title=\"After\"\n"
                                   "editorSave handleId=@handle --out {}\n",
                                   script_path(source), script_path(dir.file("full.pdf"))));
        // Losing the signature does not make the save fail; the loss is told in the answer, which
        // the next check looks for.
        ASSERT_EQ(full.status, 0) << full.err;
        EXPECT_NE(full.out.find("signature(s) no longer cover it"), std::string::npos) << full.out;
    }
}

// An encrypted source: kept by default, removed with encryptMode 1, replaced with encryptMode 2;
// the answer names what was written.
TEST(EncryptedSave, KeptRemovedOrReplaced) {
    if (!kiln_test::have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    kiln_test::write_file(dir / "plain.pdf", document(false));
    const std::string source = dir.file("locked.pdf");
    // A 128-bit key with AES is what qpdf later shows as AESv2, so the case that keeps the
    // encryption can be told from the one that replaces it with AESv3.
    run_command("qpdf --encrypt user owner 128 --use-aes=y -- " +
                shell_quote(dir.file("plain.pdf")) + " " + shell_quote(source));
    const auto encryption = [](const std::string& path, const std::string& password) {
        return run_command("qpdf --show-encryption --password=" + password + " " +
                           shell_quote(path) + " 2>&1")
            .output;
    };
    // Each case joins the options of the save with the answer they must give, the password for the
    // output and the method qpdf must report.
    struct Case {
        std::string options, answer;
        std::string password; // what opens the output, "" for none
        std::string shows;    // a line of qpdf --show-encryption
    } cases[] = {
        {"", "\"encryption\": \"kept\"", "user", "stream encryption method: AESv2"},
        {"encryptMode=1", "\"encryption\": \"removed\"", "", "File is not encrypted"},
        {"encryptMode=2 encryptAlgo=0 encryptUserPw=new encryptOwnerPw=boss",
         "\"encryption\": \"replaced\"", "new", "stream encryption method: AESv3"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("out.pdf");
        // Every case opens the source with its user password and makes the same edit, so just the
        // options of the save differ. The title change also makes the save write a changed
        // document rather than a plain copy.
        const BatchRun r = batch(
            dir, fmt::format("editorOpen password=user --in {}\n"
                             "editorMutate handleId=@handle editOp=setTitle title=\"Changed\"\n"
                             "editorSave handleId=@handle {} --out {}\n",
                             script_path(source), c.options, script_path(out)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.answer), std::string::npos) << r.out;
        // An output that is not encrypted is asked with a placeholder password, so that the option
        // still has a value.
        EXPECT_NE(encryption(out, c.password.empty() ? "x" : c.password).find(c.shows),
                  std::string::npos)
            << c.options << ": " << encryption(out, c.password);
        // The option is left out altogether for the output without protection, which shows that it
        // opens with no password at all.
        const std::string pw = c.password.empty() ? "" : " -upw " + c.password;
        // The text comes back whole, so the page content was written in a form that matches the
        // encryption named in the file. The form feed is the end of the single page.
        EXPECT_EQ(run_command("pdftotext" + pw + " " + shell_quote(out) + " -").output,
                  "Words to sign\n\n\f")
            << c.options;
        // 0: a password is needed to open it, 2: it is not encrypted.
        EXPECT_EQ(run_command("qpdf --requires-password " + shell_quote(out) + "; echo $?").output,
                  c.password.empty() ? "2\n" : "0\n")
            << c.options;
    }
}

} // namespace
