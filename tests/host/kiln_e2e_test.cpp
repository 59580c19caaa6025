// The engine driven as the interface drives it: libpdf_kiln.so loaded with dlopen, answers
// through the registered posting function, streams through shared buffers served by the kiln
// host code, and the kiln program itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "host/host.hpp"
#include "support/kiln_batch.hpp"
#include "support/lane_fixture.hpp"
#include "support/loaded_engine.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kLibrary = kiln_test::engine_library_path();
using kiln_test::kKiln;

// What a finished shell command leaves behind. A status of -1 means there is no exit code to
// report: the pipe could not be opened, or the shell was ended by a signal. An ordinary exit gives
// 0 to 255, so the two cannot be confused.
struct Command {
    int status = -1;
    std::string out;
};

// Runs a shell command and keeps its standard output (and standard error when asked).
Command run(const std::string& command) {
    Command r;
    // popen hands the string to the shell, so redirections inside it work. Mode "r" connects
    // standard output alone; a caller that wants the error text too adds 2>&1 itself.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the command and returns a wait status, not the exit code, so it is unpacked
    // on the next line. On Linux an exit code of 2 arrives as 512, and WEXITSTATUS turns it back
    // into 2.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

using EngineLibrary = kiln_test::LaneTest;

// Compares the library's dynamic symbols with a full list as two sets, so an extra export fails
// the test just as a missing one does. Adding or removing an exported function means changing the
// list and the count checked before the comparison.
TEST(EngineExports, OnlyTheCInterfaceIsExported) {
    // -D reads the dynamic symbol table, which is where dlsym looks, and --defined-only leaves out
    // the symbols the library merely imports.
    const Command nm = run("nm -D --defined-only " + kLibrary + " 2>/dev/null");
    // Skips on any nonzero status: the shell reports 127 when nm is not installed, and nm's own
    // errors end up here too.
    if (nm.status != 0) GTEST_SKIP() << "nm not available";
    std::set<std::string> got;
    size_t pos = 0;
    while (pos < nm.out.size()) {
        const size_t end = nm.out.find('\n', pos);
        // On a last line without a newline, end is npos and end - pos is a huge count; substr cuts
        // it to what is left. The next line then moves pos to the end, because npos + 1 would wrap
        // to 0 and the loop would start over.
        const std::string line = nm.out.substr(pos, end - pos);
        pos = end == std::string::npos ? nm.out.size() : end + 1;
        // nm prints address, type letter and name, so the name follows the last space:
        // "0000000000001a20 T lane_spawn" gives "lane_spawn". A line without a space adds nothing.
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos) got.insert(line.substr(sp + 1));
    }
    std::set<std::string> want = {"lane_spawn",
                                  "lane_submit",
                                  "lane_job_cancel",
                                  "lane_kill",
                                  "lane_live_count",
                                  "lane_channel_release",
                                  "channel_read_buffer_size",
                                  "channel_write_buffer_size",
                                  "channel_init_read",
                                  "channel_init_write",
                                  "channel_signal_read",
                                  "channel_signal_write",
                                  "channel_destroy_read",
                                  "channel_destroy_write",
                                  "pdf_kiln_register_post_cobject",
                                  "pdf_kiln_finalize_u8",
                                  "pdf_kiln_finalize_i32",
                                  "pdf_kiln_finalize_i64",
                                  "pdf_kiln_finalize_f32",
                                  "pdf_kiln_finalize_f64"};
    // Each operation is exported under a wrapped name: "open" is looked for as
    // "pdf_op_open_anchor".
    for (const char* op : {"builder_add_page",
                           "builder_create",
                           "builder_dispose",
                           "builder_page_done",
                           "builder_page_op",
                           "builder_save",
                           "builder_set_metadata",
                           "convert_to",
                           "convert_to_pdf",
                           "classify_document",
                           "classify_page",
                           "doc_dispose",
                           "extract",
                           "open",
                           "plan_split_by_bookmarks",
                           "search",
                           "editor_dispose",
                           "editor_extract_pages",
                           "editor_get_metadata",
                           "editor_is_modified",
                           "editor_merge_from",
                           "editor_mutate",
                           "editor_open",
                           "editor_page_media_box",
                           "editor_redaction_count",
                           "editor_save",
                           "register_fallback_font",
                           "validate_pdf_a",
                           "validate_pdf_ua",
                           "extract_images",
                           "render",
                           "get_signatures",
                           "sign",
                           "verify_signatures"})
        want.insert(std::string("pdf_op_") + op + "_anchor");
    // The office interface (include/office_kiln.h).
    for (const char* name : {"office_create_from_markdown",
                             "office_create_from_markdown_file",
                             "office_document_format",
                             "office_document_free",
                             "office_document_open",
                             "office_document_open_from_bytes",
                             "office_document_plain_text",
                             "office_document_save_as",
                             "office_document_save_warnings",
                             "office_document_to_html",
                             "office_document_to_ir_json",
                             "office_document_to_markdown",
                             "office_editable_free",
                             "office_editable_open",
                             "office_editable_open_from_bytes",
                             "office_editable_replace_text",
                             "office_editable_save",
                             "office_editable_save_to_bytes",
                             "office_editable_set_cell",
                             "office_extract_text",
                             "office_kiln_detect_format",
                             "office_kiln_free_bytes",
                             "office_kiln_free_string",
                             "office_kiln_version",
                             "office_pptx_slide_add_image",
                             "office_pptx_slide_add_text",
                             "office_pptx_slide_set_title",
                             "office_pptx_writer_add_slide",
                             "office_pptx_writer_free",
                             "office_pptx_writer_new",
                             "office_pptx_writer_save",
                             "office_pptx_writer_set_presentation_size",
                             "office_pptx_writer_to_bytes",
                             "office_to_html",
                             "office_to_markdown",
                             "office_xlsx_sheet_merge_cells",
                             "office_xlsx_sheet_set_cell",
                             "office_xlsx_sheet_set_cell_styled",
                             "office_xlsx_sheet_set_column_width",
                             "office_xlsx_writer_add_sheet",
                             "office_xlsx_writer_free",
                             "office_xlsx_writer_new",
                             "office_xlsx_writer_save",
                             "office_xlsx_writer_to_bytes"})
        want.insert(name);
    // 20 names are written out in full, 34 come from operations and 44 from the office interface,
    // 98 in all. A set swallows duplicates, so a name listed twice makes the sum fall short here
    // instead of passing unseen.
    ASSERT_EQ(want.size(), 20u + 34u + 44u);
    EXPECT_EQ(got, want);
}

TEST_F(EngineLibrary, RequestsThatNameNoOperation) {
    EXPECT_EQ(call(kiln::Request("Open")).message, "unknown op: Open");
    // Sends one raw byte instead of an encoded kiln::Request, so decoding runs out of data before
    // any operation can be looked up. submit returns the port on which the answer to this job is
    // awaited.
    const int64_t port = host.submit(lane, 1, std::vector<uint8_t>{0});
    auto a = kiln::decode_answer(host.wait(port));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->message, "parse error: unexpected end of data");
}

TEST_F(EngineLibrary, DocDisposeAlwaysAnswersDisposed) {
    // Handle 5 was never opened by this test, and the second round repeats the first, so neither
    // an unknown handle nor a repeated dispose counts as an error.
    for (int i = 0; i < 2; ++i) {
        auto a = call(kiln::Request("docDispose").i32("handleId", 5));
        ASSERT_TRUE(a.ok()) << a.message;
        EXPECT_EQ(a.boolean("disposed"), true);
        ASSERT_EQ(a.fields.fields.size(), 1u);
    }
    EXPECT_EQ(call(kiln::Request("docDispose")).boolean("disposed"), true);
}

// A request without a handle or a source is answered by the operation's first check.
TEST_F(EngineLibrary, OperationsAnswerTheirEarlyChecks) {
    // Sixteen bytes of 'x' are a source but no PDF, so the operations given the stream get past
    // their missing-source check and fail at a later one. with_stream holds only a bare pointer to
    // this buffer, which therefore has to live through the loop.
    auto source = host.read_buffer(kiln::memory_source(std::vector<uint8_t>(16, 'x')));
    const kiln::ReaderArg with_stream[] = {{source.get(), false, std::nullopt}};
    // With stream set, the same operation is tried with a source attached; the paired rows for
    // convertTo and registerFallbackFont show what fails once the source is there.
    struct Case {
        const char* op;
        bool stream;
        std::string message;
    } cases[] = {
        {"builderPageOp", false, "missing pageOp"},
        {"builderSave", false, "builder not found"},
        {"builderSetMetadata", false, "builder not found"},
        {"convertTo", false, "no source for convertTo"},
        {"convertTo", true, "Invalid cross-reference table"}, // the stream is no PDF
        {"convertToPdf", false, "no source for convertToPdf"},
        {"classifyDocument", false, "document not found"},
        {"classifyPage", false, "document not found"},
        {"extract", false, "document not found"},
        {"planSplitByBookmarks", false, "document not found"},
        {"search", false, "document not found"},
        {"editorExtractPages", false, "editor not found"},
        {"editorGetMetadata", false, "editor not found"},
        {"editorIsModified", false, "editor not found"},
        {"editorMergeFrom", false, "editor not found"},
        {"editorMutate", false, "missing editOp"},
        {"editorOpen", false, "no source for editorOpen"},
        {"editorPageMediaBox", false, "editor not found"},
        {"editorRedactionCount", false, "editor not found"},
        {"editorSave", false, "editor not found"},
        {"registerFallbackFont", false, "no source for registerFallbackFont"},
        {"registerFallbackFont", true,
         "Invalid PDF: unknown fallback font kind '' (expected 'cjk' or 'emoji')"},
        {"validatePdfA", false, "document not found"},
        {"validatePdfUa", false, "document not found"},
        {"extractImages", false, "document not found"},
        {"render", false, "document not found"},
        {"getSignatures", false, "document not found"},
        {"sign", false, "sign: missing credentials (certificate+password or certPem+keyPem)"},
        {"verifySignatures", false, "document not found"},
    };
    for (const auto& c : cases) {
        auto a = c.stream ? call(kiln::Request(c.op), with_stream) : call(kiln::Request(c.op));
        EXPECT_FALSE(a.ok()) << c.op;
        EXPECT_EQ(a.message, c.message) << c.op;
    }
    // With editOp present, editorMutate goes on to look up the editor; the table row without it
    // stops at "missing editOp". The edit is therefore checked for presence before the handle.
    EXPECT_EQ(call(kiln::Request("editorMutate").str("editOp", "rotate")).message,
              "editor not found");
}

// Runs the program in its own process and pins its exit codes: 0 for an answer, 1 for a call that
// failed, 2 for a command line without arguments.
TEST(KilnProgram, CallPrintsTheAnswerOrTheEnginesMessage) {
    Command ok = run(kKiln + " call docDispose handleId=3");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "{\"disposed\": true}\n");

    Command bad = run(kKiln + " call Open 2>&1");
    EXPECT_EQ(bad.status, 1);
    // 2>&1 merges the two streams, so this equality also shows that nothing besides the message is
    // printed.
    EXPECT_EQ(bad.out, "kiln: unknown op: Open\n");

    Command usage = run(kKiln + " 2>&1");
    EXPECT_EQ(usage.status, 2);

    // A bytes argument names a file to send; a folder has no bytes to read, and is not sent as
    // an empty value.
    Command folder = run(kKiln + " call docDispose handleId=3 data:bytes=@/ 2>&1");
    EXPECT_EQ(folder.status, 1);
    // Searches instead of comparing whole, so the text around the message may vary; a mismatch
    // prints the full output.
    EXPECT_NE(folder.out.find("cannot read /"), std::string::npos) << folder.out;
}

} // namespace
