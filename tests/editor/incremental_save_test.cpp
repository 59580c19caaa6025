// The incremental save: the source's bytes unchanged as the prefix, the changed and new objects
// and a cross-reference section of the source's kind appended, read back by the engine and by
// qpdf and poppler where they are installed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "editor/full_rewrite_save.hpp"
#include "editor/page_edit.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// Throws instead of returning an error, so callers can dereference the result at once and a bad
// file fails the test with the engine's own message.
std::unique_ptr<PdfDocument> open_bytes(const Bytes& bytes) {
    auto doc = open_document_from_bytes(bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

DocumentEditor editor_of(const Bytes& bytes, std::string_view password = "") {
    return kiln_test::editor_of_bytes(bytes, password);
}

SaveOptions incremental() {
    SaveOptions o;
    o.incremental = true;
    return o;
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Three text pages whose last revision ends with a classic table or a stream.
Bytes source(bool xref_stream) {
    kiln_test::TextPagesOptions o;
    o.pages = 3;
    Bytes classic = kiln_test::text_pages_pdf(o);
    if (!xref_stream) return classic;
    // This variant is built by hand and has two pages, not three, so tests that run over both
    // kinds must expect a different page count for each.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    b.object(4, "<< /Title (Old title) >>");
    // Both pages and the font sit compressed inside object 7. Only a cross-reference stream can
    // locate such objects, so this source cannot be updated with a classic table alone.
    b.object_stream(7, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R "
                            "/Resources << /Font << /F1 8 0 R >> >> >>"},
                        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
                        {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    b.stream(6, "", "BT /F1 24 Tf 72 200 Td (Page 1) Tj ET");
    // The trailer entry names object 4 as the information dictionary, which gives the title test
    // an existing object to replace. Object 9 is the cross-reference stream itself.
    b.finish_xref_stream(9, kiln_test::BuilderSection().set_extra("/Info 4 0 R"));
    return b.data();
}

// qpdf's verdict: empty when the file checks clean.
std::string qpdf_problems(const Bytes& file, const std::string& password = "") {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "q.pdf", text_of(file));
    const std::string pw = password.empty() ? "" : " --password=" + password;
    // Standard error is folded into the output so that warnings and error text reach the search
    // below.
    const auto r = kiln_test::run_command("qpdf --check" + pw + " " + dir.file("q.pdf") + " 2>&1");
    if (r.status == 0 && r.output.find("WARNING") == std::string::npos) return "";
    // An empty string means clean to the callers, so a failure that printed nothing still has to
    // return some text.
    return r.output.empty() ? "qpdf failed" : r.output;
}

TEST(IncrementalSave, AppendsTheChangeAfterTheSourceBytes) {
    for (const bool stream : {false, true}) {
        const Bytes in = source(stream);
        DocumentEditor e = editor_of(in);
        e.set_title("New title");
        auto out = save_to_bytes(e, incremental());
        ASSERT_TRUE(out) << out.error().message();
        // This has to hold before the comparison below: std::equal reads in.size() bytes from the
        // output and would run past the end of a shorter one.
        ASSERT_GT(out->size(), in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out->begin())) << stream;
        // Only the appended part is searched from here on, so objects and sections of the source
        // cannot be counted by mistake.
        const std::string update = text_of(*out).substr(in.size());
        // Only the information dictionary changed.
        size_t objects = 0;
        // The leading space makes this match object headers such as "4 0 obj" but not "endobj". A
        // classic update gives 1, a stream update gives 2.
        for (size_t at = update.find(" obj\n"); at != std::string::npos;
             at = update.find(" obj\n", at + 1))
            ++objects;
        EXPECT_EQ(objects, stream ? 2u : 1u) << update; // the stream section is an object too
        // The appended section must be of the source's kind. The newline before "xref" keeps
        // "startxref" from matching, so the search finds a real table only.
        EXPECT_EQ(update.find("\nxref\n") != std::string::npos, !stream) << update;
        EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, stream) << update;
        // The link back to the source's own section is how a reader finds the objects that the
        // update does not repeat.
        EXPECT_NE(update.find("/Prev "), std::string::npos);
        EXPECT_FALSE(e.is_modified());

        auto back = editor_of(*out);
        EXPECT_EQ(back.current_metadata()->title, "New title");
        EXPECT_EQ(back.page_count(), stream ? 2u : 3u);
        if (kiln_test::have_tool("qpdf")) {
            EXPECT_EQ(qpdf_problems(*out), "") << stream;
        }
    }
}

TEST(IncrementalSave, PageEditsWriteThePagesTheyChange) {
    const Bytes in = source(false);
    DocumentEditor e = editor_of(in);
    // Pages are counted from zero: page 1 is turned, and page 0 is left alone so that the check
    // below can show the rotation did not spread.
    ASSERT_TRUE(e.rotate_pages({{1, 90}}));
    ASSERT_TRUE(add_stamp(e, 2, 0, 50, 50, 100, 50, 1.0f));
    auto out = save_to_bytes(e, incremental());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out->begin()));
    auto back = open_bytes(*out);
    EXPECT_EQ(*back->page_rotation(1), 90);
    EXPECT_EQ(*back->page_rotation(0), 0);
    // Deleting a page rewrites the tree; the other pages stay where the source has them.
    DocumentEditor d = editor_of(in);
    ASSERT_TRUE(d.delete_pages({0}));
    auto deleted = save_to_bytes(d, incremental());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*open_bytes(*deleted)->page_count(), 2u);
    // Without the tools the test ends here as passed, not skipped, because the engine's own checks
    // have already run.
    if (!kiln_test::have_tools({"qpdf", "pdftotext"})) return;
    EXPECT_EQ(qpdf_problems(*out), "");
    EXPECT_EQ(qpdf_problems(*deleted), "");
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "d.pdf", text_of(*deleted));
    // pdftotext ends each page with a form feed, so this exact string proves that two pages
    // remain, in order, and that the text of the first is gone.
    EXPECT_EQ(kiln_test::run_command("pdftotext " + dir.file("d.pdf") + " -").output,
              "Page 2\n\n\fPage 3\n\n\f");
}

TEST(IncrementalSave, AnEncryptedSourceStaysEncrypted) {
    for (const Algorithm algorithm : {Algorithm::Rc4_128, Algorithm::Aes128, Algorithm::Aes256}) {
        DocumentEditor plain = editor_of(source(false));
        SaveOptions o;
        o.encryption = EncryptionSettings{"u", "o", {}, algorithm};
        // The encrypted source comes from an ordinary save with encryption settings. The
        // incremental save that follows gets no settings and must take them from the source.
        const Bytes in = *save_to_bytes(plain, o);
        DocumentEditor e = editor_of(in, "u");
        e.set_title("Secret title");
        ASSERT_TRUE(e.rotate_pages({{0, 180}}));
        auto out = save_to_bytes(e, incremental());
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out->begin()));
        const std::string update = text_of(*out).substr(in.size());
        EXPECT_EQ(update.find("Secret title"), std::string::npos); // encrypted like the rest
        auto back = open_bytes(*out);
        // A wrong password is not an error: the call succeeds and holds false. Dereferencing
        // therefore checks the call, and the comparison checks its answer.
        EXPECT_EQ(*back->authenticate(as_bytes("x")), false);
        ASSERT_EQ(*back->authenticate(as_bytes("u")), true);
        // The document is moved into the editor once the password is accepted, so back must not be
        // used after this line.
        auto reopened = DocumentEditor::open(std::move(back));
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->current_metadata()->title, "Secret title");
        EXPECT_EQ(*reopened->page_rotation(0), 180);
        if (!kiln_test::have_tool("qpdf")) continue;
        EXPECT_EQ(qpdf_problems(*out, "u"), "") << algorithm_name(algorithm);
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "i.pdf", text_of(in));
        kiln_test::write_file(dir / "o.pdf", text_of(*out));
        // Comparing qpdf's report for the source and the update shows that the encryption
        // parameters did not change, without tying the test to the wording of the report.
        EXPECT_EQ(kiln_test::run_command("qpdf --show-encryption --password=u " + dir.file("o.pdf"))
                      .output,
                  kiln_test::run_command("qpdf --show-encryption --password=u " + dir.file("i.pdf"))
                      .output);
    }
}

TEST(IncrementalSave, RefusalsSayWhy) {
    struct Case {
        std::string name;
        Bytes file;
        // Runs just before the save and may change the editor, the options or both. That is how
        // one loop covers refusals with different causes.
        std::function<void(DocumentEditor&, SaveOptions&)> set_up;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"new encryption", source(false),
                     [](DocumentEditor&, SaveOptions& o) {
                         o.encryption = EncryptionSettings{"u", "o", {}, Algorithm::Aes256};
                     },
                     "an incremental update keeps the document's encryption as it is"});
    cases.push_back({"rewritten source", source(false),
                     [](DocumentEditor& e, SaveOptions&) {
                         // The edit is needed first, because a commit with nothing pending does
                         // nothing and the document would then not count as rewritten.
                         e.set_title("x");
                         ASSERT_TRUE(e.commit_pending());
                     },
                     "the document was rewritten since it was opened"});
    Bytes no_tail = source(false);
    no_tail.resize(no_tail.size() - 20); // "startxref" cut off
    cases.push_back({"no startxref", no_tail, [](DocumentEditor&, SaveOptions&) {},
                     "does not end with a usable cross-reference section"});
    for (Case& c : cases) {
        // Opening must succeed for each case, even the file with its tail cut off; the refusal is
        // expected from the save.
        DocumentEditor e = editor_of(c.file);
        SaveOptions o = incremental();
        // The options start as incremental, so a case adds only what should make the save refuse.
        c.set_up(e, o);
        auto out = save_to_bytes(e, o);
        ASSERT_FALSE(out) << c.name;
        // A substring is enough, so the message may carry a prefix or further detail around the
        // reason.
        EXPECT_NE(out.error().message().find(c.message), std::string::npos)
            << c.name << ": " << out.error().message();
    }
}

} // namespace
} // namespace pdf_kiln
