// The builder operations driven through a lane, and the document they write read back by
// qpdf, poppler and MuPDF.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "support/image_files.hpp"
#include "support/lane_fixture.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace {

using kiln::Request;
using kiln_test::run_command;
using kiln_test::shell_quote;

// Fixture for the builder protocol: builderCreate answers a handle, later requests name it in
// "handleId" and record operations, and builderSave turns the record into a PDF. The helpers check
// with EXPECT, not ASSERT, so a failed create or save is reported and the test runs on with handle
// 0 or no bytes.
class BuilderLane : public kiln_test::LaneTest {
protected:
    int32_t create() {
        const kiln::Answer a = call(Request("builderCreate"));
        EXPECT_TRUE(a.ok()) << a.message;
        return a.i32("handleId").value_or(0);
    }
    // Sets the handle on its own copy of the request, so tests build requests without one.
    kiln::Answer op(int32_t id, Request r) { return call(r.i32("handleId", id)); }
    // The default request suits operations without parameters, such as "newline". A request passed
    // in must itself be a builderPageOp, since only the handle and the operation's name are added
    // here.
    kiln::Answer page_op(int32_t id, const std::string& name,
                         Request r = Request("builderPageOp")) {
        return call(r.i32("handleId", id).str("pageOp", name));
    }
    // Takes the PDF from the answer's "data", or no bytes when the answer has none; std::get
    // throws if "data" holds another type. A save uses up its handle, so a test can save each
    // builder once.
    std::vector<uint8_t> save(int32_t id) {
        const kiln::Answer a = call(Request("builderSave").i32("handleId", id));
        EXPECT_TRUE(a.ok()) << a.message;
        const kiln::Value* v = a.get("data");
        if (!v) return {};
        return std::get<std::vector<uint8_t>>(v->v);
    }
};

// Each paragraph ends in a space, so that joining them never fuses the last word of one with the
// first of the next. The read-back test builds its expected words from these same strings.
const std::vector<std::string> kParagraphs = {
    "The harbour lights came on one by one as the evening fog rolled in from the sea, and the "
    "fishermen hurried to tie up their boats before the tide turned against them. ",
    "Inside the old customs house a clerk counted crates of oranges, lemons and figs, writing "
    "each number into a ledger whose pages had yellowed over forty winters of careful use. ",
    "Nobody noticed the small grey cat that slipped between the barrels, following the smell of "
    "salted herring towards the kitchen where the cook was singing an old song about rivers. "};

// Goes round the paragraphs in turn without a line break: 40 gives thirteen rounds of three and
// the first paragraph once more, a single paragraph of over 6,000 characters.
std::string long_text(int repeat) {
    std::string s;
    for (int i = 0; i < repeat; ++i) s += kParagraphs[size_t(i) % kParagraphs.size()];
    return s;
}

} // namespace

TEST_F(BuilderLane, HandlesIdsAndMessages) {
    const int32_t first = create();
    const int32_t second = create();
    // Handles count up by one within a lane.
    EXPECT_EQ(second, first + 1);

    EXPECT_EQ(call(Request("builderPageOp").i32("handleId", first)).message, "missing pageOp");
    // A pageOp of the wrong type is answered like an absent one.
    EXPECT_EQ(call(Request("builderPageOp").i32("handleId", first).i32("pageOp", 1)).message,
              "missing pageOp");
    // Operation names are case-sensitive; an unknown one is refused at once instead of at the
    // save.
    EXPECT_EQ(page_op(first, "Text").message, "unknown pageOp: Text");
    // No "text" value is sent, and the operation is still accepted: the answer says only that it
    // was buffered.
    EXPECT_EQ(page_op(first, "text").boolean("buffered"), true);
    EXPECT_EQ(page_op(999, "text").boolean("buffered"), true); // no builder: still buffered
    // Unlike page operations, saving and setting metadata need a builder that exists.
    EXPECT_EQ(call(Request("builderSave").i32("handleId", 999)).message, "builder not found");
    EXPECT_EQ(call(Request("builderSetMetadata").i32("handleId", 999)).message,
              "builder not found");
    // Disposing of a handle that was never created counts as success.
    EXPECT_EQ(op(999, Request("builderDispose")).boolean("disposed"), true);
    EXPECT_EQ(op(first, Request("builderAddPage")).boolean("added"), true);
    EXPECT_EQ(op(first, Request("builderPageDone")).boolean("done"), true);
    // A title of the wrong type is no error either.
    EXPECT_EQ(op(first, Request("builderSetMetadata").i32("title", 5)).boolean("set"), true);

    EXPECT_FALSE(save(first).empty());
    // The save just before this one ended the builder, so the same handle is now unknown.
    EXPECT_EQ(call(Request("builderSave").i32("handleId", first)).message, "builder not found");
    // A builder that received nothing still saves.
    const auto empty = save(second);
    EXPECT_TRUE(std::string(empty.begin(), empty.end()).starts_with("%PDF-"));
}

TEST_F(BuilderLane, UndecodableImagesAreSkippedAndTheSaveSucceeds) {
    const int32_t id = create();
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // The answer is ok although the bytes are no image: decoding trouble is not reported when the
    // operation is sent.
    EXPECT_TRUE(
        page_op(id, "image", Request("builderPageOp").bytes("data", junk).f64("width", 10)).ok());
    EXPECT_TRUE(page_op(id, "paragraph", Request("builderPageOp").str("text", "after")).ok());
    const auto pdf = save(id);
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_EQ(text.find("/XObject"), std::string::npos);
    // The raw file is searched, which works only while page content is written uncompressed with
    // its text as literal strings. No builderAddPage was sent, so the paragraph also shows that
    // content gets a page without one, and that the skipped image does not stop what follows it.
    EXPECT_NE(text.find("(after)"), std::string::npos);
}

// Every page operation, saved once into the answer and once into a stream, then read back by
// the independent tools.
TEST_F(BuilderLane, EveryPageOperationReadBackByPeers) {
    const auto jpeg = kiln_test::make_jpeg(16, 8, TJPF_RGB, std::vector<uint8_t>(16 * 8 * 3, 90));
    std::vector<uint8_t> rgba;
    // Alpha climbs from 0 to 252 in steps of 4 over the 64 pixels. An image with real transparency
    // is what makes the soft mask looked for with pdfimages below.
    for (int i = 0; i < 8 * 8; ++i) rgba.insert(rgba.end(), {200, 30, 30, uint8_t(i * 4)});
    const auto png = kiln_test::make_png(8, 8, 6, 8, rgba);

    // Records the same operations on a new builder at each call. Two builders are needed because a
    // save uses one up, and the two saves are compared byte for byte.
    auto build = [&] {
        const int32_t id = create();
        op(id, Request("builderSetMetadata").str("title", "Builder test").str("author", "Kiln"));
        op(id, Request("builderAddPage").str("pageType", "a4"));
        for (int level = 1; level <= 4; ++level)
            page_op(id, "heading",
                    Request("builderPageOp")
                        .i32("level", level)
                        .str("text", "Heading level " + std::to_string(level)));
        page_op(id, "font", Request("builderPageOp").str("name", "Times-Roman").f64("size", 11));
        // Long enough to run over the first A4 page, so everything recorded from here to
        // builderPageDone lands on page 2. The checks below that name pages 2 and 3 rest on this
        // length.
        page_op(id, "paragraph", Request("builderPageOp").str("text", long_text(40)));
        page_op(id, "text", Request("builderPageOp").str("text", "Visit the example site"));
        page_op(id, "linkUrl", Request("builderPageOp").str("url", "https://example.org/kiln"));
        page_op(id, "text", Request("builderPageOp").str("text", "Back to the first page"));
        // targetPage counts from 0, while the tools below count pages from 1.
        page_op(id, "linkPage", Request("builderPageOp").i32("targetPage", 0));
        // The mark shows up twice in the extracted text: once in the running text and once before
        // the note, as "1 A footnote".
        page_op(id, "footnote",
                Request("builderPageOp").str("refMark", "1").str("noteText", "A footnote"));
        page_op(id, "newline");
        page_op(id, "horizontalRule");
        page_op(id, "space", Request("builderPageOp").f64("points", 6));
        // The blank line parts the text into two paragraphs; both are expected back in order.
        page_op(id, "columns",
                Request("builderPageOp")
                    .str("text", kParagraphs[0] + "\n\n" + kParagraphs[1])
                    .i32("columnCount", 2)
                    .f64("gapPt", 18));
        op(id, Request("builderPageDone"));

        op(id, Request("builderAddPage").str("pageType", "letter"));
        page_op(id, "watermark", Request("builderPageOp").str("text", "DRAFT"));
        page_op(id, "image",
                Request("builderPageOp")
                    .bytes("data", jpeg)
                    .f64("x", 72)
                    .f64("y", 500)
                    .f64("width", 160)
                    .f64("height", 80));
        page_op(id, "image",
                Request("builderPageOp")
                    .bytes("data", png)
                    .f64("x", 300)
                    .f64("y", 500)
                    .f64("width", 80)
                    .f64("height", 80)
                    .str("altText", "red square"));
        const std::vector<std::string> options = {"Red", "Green", "Blue"};
        // The kind is sent as the operation's name, so each must be one the lane knows.
        struct Field {
            const char* kind;
            const char* name;
        } fields[] = {{"textField", "fullName"},
                      {"checkbox", "agree"},
                      {"comboBox", "colour"},
                      {"pushButton", "submit"},
                      {"signatureField", "signature"}};
        // Fields stand at y 400, 360, 320, 280 and 240; at 20 points high, 20 points stay free
        // between neighbours.
        float y = 400;
        for (const Field& f : fields) {
            Request r("builderPageOp");
            r.str("name", f.name).f64("x", 72).f64("y", y).f64("width", 150).f64("height", 20);
            if (std::string(f.kind) == "textField") r.str("defaultValue", "Ada");
            if (std::string(f.kind) == "checkbox") r.boolean("checked", true);
            if (std::string(f.kind) == "comboBox")
                r.str_list("options", options).str("selected", "Green");
            if (std::string(f.kind) == "pushButton") r.str("caption", "Send");
            page_op(id, f.kind, std::move(r));
            for (const char* script :
                 {"fieldKeystroke", "fieldFormat", "fieldValidate", "fieldCalculate"})
                page_op(id, script,
                        Request("builderPageOp")
                            .str("script", std::string("/*") + f.name + "-" + script + "*/"));
            y -= 40;
        }
        op(id, Request("builderPageDone"));
        // A page can be given by width and height instead of a pageType.
        op(id, Request("builderAddPage").f64("width", 300).f64("height", 400));
        page_op(id, "paragraph", Request("builderPageOp").str("text", "A small custom page."));
        return id;
    };

    const std::vector<uint8_t> in_memory = save(build());
    const int32_t streamed_id = build();
    auto sink = host.write_buffer();
    // The array holds plain pointers; `sink` keeps the ownership and must outlive the call.
    kiln::WriteBuffer* writers[] = {sink.get()};
    const kiln::Answer streamed =
        call(Request("builderSave").i32("handleId", streamed_id), {}, writers);
    ASSERT_TRUE(streamed.ok()) << streamed.message;
    EXPECT_EQ(streamed.boolean("streamed"), true);
    // The contents are read only after the buffer has been handed over, with ten seconds as the
    // limit. ASSERT stops the test here, since comparing earlier could see an unfinished file.
    ASSERT_TRUE(sink->wait_for_handovers(1, std::chrono::seconds(10)));
    // Equality asks for more than the same pages: two builds of the same operations must give the
    // same bytes, so a clock time or random identifier in the output could break this.
    EXPECT_EQ(sink->contents(), in_memory);

    kiln_test::TempDir dir;
    const std::string pdf = dir.file("built.pdf");
    kiln_test::write_file(pdf, std::string(in_memory.begin(), in_memory.end()));
    const std::string q = shell_quote(pdf);

    // Each tool's checks run only where it is installed; a missing one is passed over without
    // failing or skipping the test.
    if (kiln_test::have_tool("qpdf")) {
        const auto check = run_command("qpdf --check " + q + " 2>&1");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        const auto form = run_command("qpdf --json --json-key=acroform " + q);
        // /Tx is the text field, /Btn the check box and push button, /Ch the combo box and /Sig
        // the signature. "Blue" is an option that is not selected, so finding it shows that the
        // whole list was stored.
        for (const char* want : {"fullName", "agree", "colour", "submit", "signature", "/Tx",
                                 "/Btn", "/Ch", "/Sig", "Green", "Blue", "Ada"})
            EXPECT_NE(form.output.find(want), std::string::npos) << want;
    }
    if (kiln_test::have_tool("pdfinfo")) {
        // With a page range pdfinfo prints a size line for each page; a last page past the end is
        // cut to the real count.
        const auto info = run_command("pdfinfo -f 1 -l 99 " + q);
        const std::regex size_re(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
        std::vector<std::string> sizes;
        for (std::sregex_iterator it(info.output.begin(), info.output.end(), size_re), end;
             it != end; ++it)
            sizes.push_back((*it)[1].str() + "x" + (*it)[2].str());
        // The Letter and custom pages are found from the back, so this check does not fix how many
        // A4 pages there are. ASSERT also guards the index size() - 2 below.
        ASSERT_GE(sizes.size(), 4u) << info.output;
        EXPECT_EQ(sizes.front(), "595x842");
        EXPECT_EQ(sizes[sizes.size() - 2], "612x792");
        EXPECT_EQ(sizes.back(), "300x400");
        EXPECT_NE(info.output.find("Builder test"), std::string::npos);

        const auto urls = run_command("pdfinfo -url " + q);
        EXPECT_NE(urls.output.find("https://example.org/kiln"), std::string::npos) << urls.output;

        const auto js = run_command("pdfinfo -js " + q);
        size_t at = 0;
        // Each kind keeps the scripts it honours: a text field all four, a combo box its
        // keystroke and validate scripts, check boxes, push buttons and signatures none.
        const std::vector<std::pair<const char*, std::vector<const char*>>> honoured = {
            {"fullName", {"fieldKeystroke", "fieldFormat", "fieldValidate", "fieldCalculate"}},
            {"colour", {"fieldKeystroke", "fieldValidate"}}};
        for (const auto& [field, scripts] : honoured)
            for (const char* script : scripts) {
                const std::string want = std::string("/*") + field + "-" + script + "*/";
                const size_t found = js.output.find(want);
                EXPECT_NE(found, std::string::npos) << want << "\n" << js.output;
                // After a miss `at` stays where it was, so one absent script is not reported again
                // as wrong order for the next.
                if (found != std::string::npos) {
                    EXPECT_GE(found, at) << want; // in field order
                    at = found;
                }
            }
    }
    if (kiln_test::have_tool("pdftotext")) {
        const auto text = run_command("pdftotext -raw " + q + " -");
        for (const char* want : {"Heading level 1", "Heading level 4", "small custom page"})
            EXPECT_NE(text.output.find(want), std::string::npos) << want;
        // The watermark is drawn on the Letter page (the third), diagonally: poppler gives a
        // diagonal line one character a line, in drawing order.
        std::string third = run_command("pdftotext -raw -f 3 -l 3 " + q + " -").output;
        // Turns "D\nR\nA\nF\nT" back into "DRAFT".
        std::erase_if(third, [](char ch) { return ch == '\n' || ch == '\f'; });
        EXPECT_NE(third.find("DRAFT"), std::string::npos) << third;

        // The two A4 pages hold every word written to them, in the order written; the
        // footnote's note is drawn at the foot of its page, after the columns.
        std::string reference;
        for (int level = 1; level <= 4; ++level)
            reference += "Heading level " + std::to_string(level) + "\n";
        reference += long_text(40) + "\nVisit the example site\nBack to the first page\n1\n" +
                     kParagraphs[0] + "\n" + kParagraphs[1] + "\n1 A footnote\n";
        const auto a4 = run_command("pdftotext -raw -f 1 -l 2 " + q + " -");
        const auto ours = kiln_test::alphanumeric_words(a4.output);
        const auto expected = kiln_test::alphanumeric_words(reference);
        // An F1 of exactly 1 allows no word lost, added or doubled, but says nothing of order; the
        // next check covers that, with a little slack.
        EXPECT_EQ(kiln_test::word_f1(kiln_test::bag_of(ours), kiln_test::bag_of(expected)), 1.0)
            << a4.output;
        EXPECT_GE(kiln_test::word_order_score(ours, expected), 0.99) << a4.output;
    }
    if (kiln_test::have_tool("pdfimages")) {
        const auto list = run_command("pdfimages -list " + q);
        // "jpeg" in the listing means the picture is stored DCT-coded; "smask" is the PNG's alpha,
        // kept as an image of its own.
        EXPECT_NE(list.output.find("jpeg"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("smask"), std::string::npos) << list.output;
    }
    if (kiln_test::have_tool("mutool")) {
        EXPECT_NE(run_command("mutool draw -q -F txt -o - " + q + " 3").output.find("DRAFT"),
                  std::string::npos);
        // The page link was made on the second page, after the paragraph flowed onto it, and
        // names the first page.
        const auto pages = run_command("mutool show " + q + " pages");
        std::smatch first;
        // Object numbers are not fixed, so the first page's is read from the file: "page 1 = 5 0
        // R" would make the expected destination "/Dest[5 0 R/Fit]".
        ASSERT_TRUE(std::regex_search(pages.output, first, std::regex(R"(page 1 = (\d+) 0 R)")))
            << pages.output;
        const auto objects = run_command("mutool show " + q + " grep");
        EXPECT_NE(objects.output.find("/Dest[" + first[1].str() + " 0 R/Fit]"), std::string::npos)
            << objects.output;
        const auto annots = run_command("mutool show " + q + " pages/2/Annots");
        EXPECT_NE(annots.output.find("0 R"), std::string::npos) << annots.output;
        EXPECT_EQ(run_command("mutool show " + q + " pages/1/Annots").output.find("0 R"),
                  std::string::npos);
    }
}

// An image larger than the decompression cap is refused when it arrives, from the request or
// from a stream, and nothing is recorded for it.
TEST_F(BuilderLane, ImagesPastTheDecompressionCapAreRefused) {
    // Lowers the cap to 1 MiB for the whole process. Only EXPECT checks stand before the unsetenv,
    // so a failed one cannot leave the low cap to later tests.
    setenv("PDF_KILN_MAX_DECOMPRESS_MB", "1", 1);
    const int32_t id = create();
    // 1,048,577 bytes, one more than the cap allows.
    const std::vector<uint8_t> big((1u << 20) + 1, 0xFF);
    const kiln::Answer inline_data =
        page_op(id, "image", Request("builderPageOp").bytes("data", big));
    EXPECT_NE(inline_data.message.find("decompression cap (1 MiB)"), std::string::npos)
        << inline_data.message;
    auto source = host.read_buffer(kiln::memory_source(big));
    const kiln::ReaderArg with_stream[] = {{source.get(), false, std::nullopt}};
    // This request has no "data", so the image can come only from the stream.
    const kiln::Answer streamed =
        call(Request("builderPageOp").i32("handleId", id).str("pageOp", "image"), with_stream);
    EXPECT_NE(streamed.message.find("decompression cap (1 MiB)"), std::string::npos)
        << streamed.message;
    unsetenv("PDF_KILN_MAX_DECOMPRESS_MB");
    // Nothing was recorded: the save opens no page.
    const auto pdf = save(id);
    const std::string text(pdf.begin(), pdf.end());
    EXPECT_EQ(text.find("/XObject"), std::string::npos);
    // An empty page tree: had either image been recorded, the save would have opened a page for
    // it.
    EXPECT_NE(text.find("/Count 0"), std::string::npos);
}
