// `open` and `docDispose` end to end: documents reach libpdf_kiln.so through a read stream
// served by the kiln host code, and the answers come back through the posting function.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/host.hpp"
#include "support/corpus.hpp"
#include "support/lane_fixture.hpp"
#include "support/loaded_engine.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace std::chrono_literals;
using kiln::Answer;
using kiln::Request;
using Bytes = std::vector<uint8_t>;

// The attributes are raw dictionary text pasted into the page object after /Parent, so an empty
// string gives a page with neither /MediaBox nor /Rotate.
struct PageSpec {
    std::string attributes; // e.g. "/MediaBox [0 0 842 595] /Rotate 90"
};

// A document with the given pages, /Info entries (raw dictionary text, none when empty) and
// header.
Bytes make_pdf(const std::vector<PageSpec>& pages, const std::string& info = "",
               const std::string& header = "%PDF-1.7\n") {
    kiln_test::PdfBuilder b(header);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page objects are numbered from 10, which leaves 1 to 3 for the catalog, the page tree and
    // /Info. Three pages give the kids "10 0 R 11 0 R 12 0 R ".
    for (size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 10 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (size_t i = 0; i < pages.size(); ++i)
        b.object(static_cast<uint32_t>(10 + i),
                 fmt::format("<< /Type /Page /Parent 2 0 R {} >>", pages[i].attributes));
    kiln_test::BuilderSection section;
    // Object 3 is reached only through the trailer entry, so both are written together or not at
    // all. With empty `info` the file has no /Info key.
    if (!info.empty()) {
        b.object(3, info);
        section.set_extra("/Info 3 0 R");
    }
    b.finish_classic(section);
    return b.data();
}

// The smallest ordinary document: one page of 612 by 792 points, no document information, not
// encrypted.
Bytes letter_pdf() {
    return make_pdf({{"/MediaBox [0 0 612 792]"}});
}

// The document encrypted by qpdf with `args` (after --encrypt); nothing without qpdf.
std::optional<Bytes> qpdf_encrypt(const Bytes& plain, const std::string& args) {
    // A missing tool and a failed qpdf run both end in nullopt, and callers skip the test in
    // either case.
    if (!kiln_test::have_tool("qpdf")) return std::nullopt;
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "in.pdf", std::string(plain.begin(), plain.end()));
    // qpdf refuses to write the old 40-bit and RC4 encryptions unless weak crypto is allowed.
    // `args` goes to the shell unquoted, so a caller can write '' for an empty user password.
    const auto r = kiln_test::run_command("qpdf --allow-weak-crypto --encrypt " + args + " -- " +
                                          kiln_test::shell_quote((dir / "in.pdf").string()) + " " +
                                          kiln_test::shell_quote((dir / "out.pdf").string()));
    if (r.status != 0) return std::nullopt;
    return kiln_test::read_file(dir / "out.pdf");
}

class EngineLibraryOpen : public kiln_test::LaneTest {
protected:
    // Held by pointer, so a reference handed out by source() stays good when a later call makes
    // the vector grow.
    std::vector<std::unique_ptr<kiln::ReadBuffer>> sources; // kept for the documents' lives

    void TearDown() override {
        // Every kept buffer is released on the fixture's lane before the base teardown. The
        // buffers themselves are destroyed only with the fixture object, after this has run.
        for (auto& s : sources) host.api().lane_channel_release(lane, s->address());
        LaneTest::TearDown();
    }

    // Takes over the bytes and serves them from memory. The buffer stays in `sources` until the
    // fixture dies, since a document may go on reading after its open has been answered.
    kiln::ReadBuffer& source(Bytes bytes) {
        sources.push_back(host.read_buffer(kiln::memory_source(std::move(bytes))));
        return *sources.back();
    }

    // Opens `pdf` through a kept read stream.
    Answer open(Bytes pdf, std::optional<std::string> password = std::nullopt) {
        Request r("open");
        // No password and an empty password are different requests: the field is left out for
        // nullopt but sent for "". PasswordCases relies on the two getting different messages.
        if (password) r.str("password", *password);
        const kiln::ReaderArg reader{&source(std::move(pdf)), true, std::nullopt};
        return call(r, std::span(&reader, 1));
    }
};

TEST_F(EngineLibraryOpen, AnswersEveryFieldInOrder) {
    // One document covers the special cases together: a header version of its own, blanks around a
    // title, a UTF-16 author, a negative rotation, a box that doesn't start at the origin, and a
    // page with no attributes.
    const Bytes pdf = make_pdf(
        {{"/MediaBox [0 0 842 595] /Rotate 90"}, {"/Rotate -90 /MediaBox [10 20 310.5 420]"}, {""}},
        "<< /Title (  Annual report \\n) /Author <FEFF00C9006D0069006C0065> /Subject (S) "
        "/Keywords (k1, k2) /Producer (P) /Creator (C) /CreationDate (D:20240101120000Z) >>",
        "%PDF-2.0\n");
    const Answer a = open(pdf);
    ASSERT_TRUE(a.ok()) << a.message;
    std::vector<std::string> keys;
    for (const auto& f : a.fields.fields) keys.push_back(f.key);
    // The whole list is compared, so a field that is added, dropped or moved fails here even if
    // its value is right.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "handleId", "pageCount", "version", "isEncrypted", "requiresPassword",
                        "isTagged", "encryptionAlgorithm", "permissionBits", "title", "author",
                        "subject", "keywords", "producer", "creator", "creationDate", "pages"}));
    // Handle ids start at 1, and this is the first open on the lane.
    EXPECT_EQ(a.i32("handleId"), 1);
    EXPECT_EQ(a.i32("pageCount"), 3);
    EXPECT_EQ(a.str("version"), "2.0");
    EXPECT_EQ(a.boolean("isEncrypted"), false);
    EXPECT_EQ(a.boolean("requiresPassword"), false);
    EXPECT_EQ(a.boolean("isTagged"), false);
    EXPECT_EQ(a.i32("encryptionAlgorithm"), 0);
    // 255 is all eight low permission bits set: a document without encryption restricts nothing.
    EXPECT_EQ(a.i32("permissionBits"), 255);
    // The two leading blanks, the trailing blank and the newline are trimmed. The doubled
    // backslash in the source leaves a PDF \n escape in the string.
    EXPECT_EQ(a.str("title"), "Annual report");
    // FEFF marks the hex string as big-endian UTF-16, so 00C9 becomes É, and the answer carries
    // the text as UTF-8.
    EXPECT_EQ(a.str("author"), "Émile");
    EXPECT_EQ(a.str("subject"), "S");
    EXPECT_EQ(a.str("keywords"), "k1, k2");
    EXPECT_EQ(a.str("producer"), "P");
    EXPECT_EQ(a.str("creator"), "C");
    EXPECT_EQ(a.str("creationDate"), "D:20240101120000Z");

    const auto* pages = a.maps("pages");
    // Stops the test here, because the lines below dereference the pointer and index three pages.
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->size(), 3u);
    struct Want {
        double width, height;
        // Sizes are those of the box before rotation, so page one stays 842 by 595 at 90 degrees.
        // Page two is 310.5 - 10 = 300.5 wide and 420 - 20 = 400 high, and -90 comes back as 270.
        // Page three has no box and falls back to 612 by 792, unrotated.
        int32_t rotation;
    } want[] = {{842, 595, 90}, {300.5, 400, 270}, {612, 792, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const kiln::Map& p = (*pages)[i];
        // Exactly four fields with the index first; the other three are looked up by key, so their
        // order is not pinned.
        ASSERT_EQ(p.fields.size(), 4u);
        EXPECT_EQ(p.fields[0].key, "index");
        EXPECT_EQ(std::get<int32_t>(p.find("index")->value.v), static_cast<int32_t>(i));
        EXPECT_EQ(std::get<double>(p.find("width")->value.v), want[i].width) << i;
        EXPECT_EQ(std::get<double>(p.find("height")->value.v), want[i].height) << i;
        EXPECT_EQ(std::get<int32_t>(p.find("rotation")->value.v), want[i].rotation) << i;
    }
}

TEST_F(EngineLibraryOpen, TaggedMeansAStructureTreeThatParses) {
    // /StructTreeRoot alone decides. An empty dictionary there counts as a tree, the number 5 does
    // not, and /Marked true without a tree is not enough.
    const struct {
        const char* catalog;
        bool tagged;
    } cases[] = {
        {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /K << /S /P /K 0 >> >> >>", true},
        {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << >> /MarkInfo << /Marked true >> >>",
         true},
        {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 >>", false},
        {"<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>", false},
    };
    for (const auto& c : cases) {
        // Built by hand because make_pdf() writes a fixed catalog, and the catalog is what varies
        // here. Each catalog must therefore point to the page tree as object 2.
        kiln_test::PdfBuilder b;
        b.object(1, c.catalog);
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        b.finish_classic();
        const Answer a = open(b.data());
        ASSERT_TRUE(a.ok()) << a.message;
        EXPECT_EQ(a.boolean("isTagged"), c.tagged) << c.catalog;
    }
}

TEST_F(EngineLibraryOpen, MissingOrUnusableInfoTextsAreEmpty) {
    // This file has no /Info at all, while the next one has entries that give no usable text.
    const Answer none = open(letter_pdf());
    ASSERT_TRUE(none.ok()) << none.message;
    for (const char* k :
         {"title", "author", "subject", "keywords", "producer", "creator", "creationDate"})
        EXPECT_EQ(none.str(k), "") << k;

    // The title is only blanks and trims to nothing; the author is a name and the subject a
    // number, neither of which is a string. None of them makes the open fail.
    const Answer odd = open(make_pdf({{""}}, "<< /Title (   ) /Author /Name /Subject 12 >>"));
    ASSERT_TRUE(odd.ok()) << odd.message;
    EXPECT_EQ(odd.str("title"), "");
    EXPECT_EQ(odd.str("author"), "");
    EXPECT_EQ(odd.str("subject"), "");
    // The second successful open on this lane, after `none`.
    EXPECT_EQ(odd.i32("handleId"), 2);
}

TEST_F(EngineLibraryOpen, PasswordCases) {
    const Bytes plain = letter_pdf();
    // qpdf takes the user password, the owner password and the key length in that order. The
    // second file has an empty user password, so it is encrypted but opens for anyone.
    const auto user = qpdf_encrypt(plain, "secret owner 256");
    const auto empty_user = qpdf_encrypt(plain, "'' owner 256");
    if (!user || !empty_user) GTEST_SKIP() << "qpdf not available";

    EXPECT_TRUE(open(plain, "anything").ok()); // an unencrypted file ignores the password

    // requiresPassword tells whether the caller has to supply one, not whether the file is
    // encrypted, so the two flags differ here.
    const Answer opened_empty = open(*empty_user);
    ASSERT_TRUE(opened_empty.ok()) << opened_empty.message;
    EXPECT_EQ(opened_empty.boolean("isEncrypted"), true);
    EXPECT_EQ(opened_empty.boolean("requiresPassword"), false);

    // A password that was not given and one that does not fit have separate messages, so a caller
    // can tell when to ask and when to ask again.
    EXPECT_EQ(open(*user).message, "password required: document is encrypted with a user password");
    EXPECT_EQ(open(*user, "wrong").message, "wrong password");
    EXPECT_EQ(open(*user, "").message, "wrong password"); // an empty password is a given one

    // A password sent as bytes is not a text: it counts as absent.
    {
        // The request is made by hand because open() sends the password as a text field.
        const kiln::ReaderArg reader{&source(*user), true, std::nullopt};
        const std::string pw = "secret";
        const Answer a =
            call(Request("open").bytes("password",
                                       {reinterpret_cast<const uint8_t*>(pw.data()), pw.size()}),
                 std::span(&reader, 1));
        EXPECT_EQ(a.message, "password required: document is encrypted with a user password");
    }

    // Either password opens the file, and once it is open requiresPassword is false. These two
    // opens take handles 3 and 4.
    for (const char* pw : {"secret", "owner"}) {
        const Answer a = open(*user, pw);
        ASSERT_TRUE(a.ok()) << pw << ": " << a.message;
        EXPECT_EQ(a.boolean("isEncrypted"), true);
        EXPECT_EQ(a.boolean("requiresPassword"), false);
        EXPECT_EQ(a.i32("pageCount"), 1);
    }
    // Failed opens take no handle: the handles so far are the plain file, the empty-password
    // file and the two authenticated ones.
    EXPECT_EQ(open(plain).i32("handleId"), 5);
}

TEST_F(EngineLibraryOpen, EncryptionAlgorithmAndPermissions) {
    const Bytes plain = letter_pdf();
    struct Case {
        const char* args;
        // The expected codes are 1 for 40-bit keys, 2 for 128-bit without AES, 3 for 128-bit with
        // AES and 4 for 256-bit. The last case only withdraws permissions, so its code stays 4
        // while its permission bits change.
        int32_t algorithm;
    } cases[] = {
        {"u o 40", 1},
        {"u o 128 --use-aes=n", 2},
        {"u o 128 --use-aes=y", 3},
        {"u o 256", 4},
        {"u o 256 --print=none --modify=none --extract=n", 4},
    };
    for (const auto& c : cases) {
        const auto encrypted = qpdf_encrypt(plain, c.args);
        if (!encrypted) GTEST_SKIP() << "qpdf not available";
        // Opened with the user password: the owner password is not bound by the permissions that
        // this test compares.
        const Answer a = open(*encrypted, "u");
        ASSERT_TRUE(a.ok()) << c.args << ": " << a.message;
        EXPECT_EQ(a.i32("encryptionAlgorithm"), c.algorithm) << c.args;

        // The low eight bits of /P as qpdf reports it.
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "e.pdf", std::string(encrypted->begin(), encrypted->end()));
        const auto shown = kiln_test::run_command("qpdf --show-encryption --password=u " +
                                                  kiln_test::shell_quote((dir / "e.pdf").string()));
        // ASSERT is needed because the offset is used right below: without the label, at + 4 would
        // point at unrelated output.
        const size_t at = shown.output.find("P = ");
        ASSERT_NE(at, std::string::npos) << shown.output;
        // Parsing starts after the four characters "P = " and stops at the first character that is
        // not part of the number. /P is signed, so a value of -4, for example, masks to 252.
        const long long p = std::stoll(shown.output.substr(at + 4));
        EXPECT_EQ(a.i32("permissionBits"), static_cast<int32_t>(p & 0xFF)) << c.args;
    }
}

TEST_F(EngineLibraryOpen, SourcesAndStreamFailures) {
    // Without a stream the request is answered with an error at once instead of waiting for one.
    EXPECT_EQ(call(Request("open")).message, "no source for open");

    // Only the first stream is read; the second is never asked for anything.
    auto& second = source(Bytes(100, 'x'));
    // In Hold mode a read would never be answered, so the open could not finish if it touched this
    // stream. The request count of zero then shows that it was not even asked.
    second.set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg two[] = {{&source(letter_pdf()), true, std::nullopt},
                                   {&second, false, std::nullopt}};
    EXPECT_TRUE(call(Request("open"), two).ok());
    EXPECT_EQ(second.requests(), 0u);

    auto& failing = source(letter_pdf());
    // The host refuses the read, and its failure has to come back as an error answer. Only a part
    // of the message is pinned.
    failing.set_mode(kiln::ServeMode::Fail);
    const kiln::ReaderArg one{&failing, false, std::nullopt};
    const Answer a = call(Request("open"), std::span(&one, 1));
    EXPECT_FALSE(a.ok());
    EXPECT_NE(a.message.find("host read failed"), std::string::npos) << a.message;

    // Nine bytes without a PDF header are refused; the wording is left open.
    EXPECT_FALSE(open(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'}).ok());
}

TEST_F(EngineLibraryOpen, DocDisposeDropsTheHandle) {
    const Answer a = open(letter_pdf());
    ASSERT_TRUE(a.ok());
    // The dereference relies on the ASSERT above, as only a successful open carries a handle.
    const int32_t id = *a.i32("handleId");
    // `extract` serves as a probe: it works while the handle is live and answers "document not
    // found" once it is gone.
    EXPECT_TRUE(call(Request("extract").i32("handleId", id)).ok());
    EXPECT_EQ(call(Request("docDispose").i32("handleId", id)).boolean("disposed"), true);
    EXPECT_EQ(call(Request("extract").i32("handleId", id)).message, "document not found");
    // Disposing twice is no error, so a caller may repeat it without keeping track.
    EXPECT_EQ(call(Request("docDispose").i32("handleId", id)).boolean("disposed"), true);
    // Ids are not given out again.
    EXPECT_EQ(open(letter_pdf()).i32("handleId"), id + 1);
}

TEST_F(EngineLibraryOpen, HandlesArePerLane) {
    EXPECT_EQ(open(letter_pdf()).i32("handleId"), 1);
    const uint64_t other = host.spawn_lane();
    // The buffer is kept in `sources` like the others, but it is read by the second lane, so
    // open() cannot be used: it calls on the fixture's own lane.
    auto& src = source(letter_pdf());
    const kiln::ReaderArg reader{&src, true, std::nullopt};
    auto a = host.call(other, Request("open"), std::span(&reader, 1));
    // The first check is for an answer at all, the second for a good one.
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->i32("handleId"), 1);
    // TearDown() releases only on the fixture's lane, so the channel on this one is released here,
    // before the lane is killed.
    host.api().lane_channel_release(other, src.address());
    host.api().lane_kill(other);
}

TEST_F(EngineLibraryOpen, CancelAndKillAnswerTheSingleByte2) {
    // The raw answer bytes are compared, which is why this test uses submit() and wait() with its
    // own job numbers instead of call().
    const Bytes cancelled{2};
    // A read the host never answers keeps the open waiting until the cancel wakes it.
    auto& held = source(letter_pdf());
    held.set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg reader{&held, false, std::nullopt};
    const int64_t port = host.submit(lane, 41, Request("open").bytes(), std::span(&reader, 1));
    // Once a read has been asked for, the job is known to be running, so the cancel hits a blocked
    // open and not one still in the queue.
    ASSERT_TRUE(held.wait_for_requests(1, 10s));
    host.api().lane_job_cancel(lane, 41);
    EXPECT_EQ(host.wait(port), cancelled);
    // docDispose without a handle still answers ok, which makes it a handy sign that the lane
    // takes new work.
    EXPECT_TRUE(call(Request("docDispose")).ok()); // the lane lives on

    auto& held2 = source(letter_pdf());
    held2.set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg reader2{&held2, false, std::nullopt};
    const int64_t running = host.submit(lane, 42, Request("open").bytes(), std::span(&reader2, 1));
    // This job waits behind the held open, so the kill meets one job that is running and one that
    // has not started.
    const int64_t queued = host.submit(lane, 43, Request("docDispose").bytes());
    ASSERT_TRUE(held2.wait_for_requests(1, 10s));
    host.api().lane_kill(lane);
    EXPECT_EQ(host.wait(running), cancelled);
    EXPECT_EQ(host.wait(queued), cancelled);
    // A job sent to a lane that is already dead gets the same byte, so its caller does not wait
    // forever.
    EXPECT_EQ(host.wait(host.submit(lane, 44, Request("docDispose").bytes())), cancelled);
}

// Real documents of the sample corpus agree with qpdf on their page count.
TEST_F(EngineLibraryOpen, CorpusFilesOpenThroughTheStream) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not available";
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not available";
    // Samples the corpus evenly: 95 files give a step of 3 and 32 files tried. The lower bound of
    // 1 keeps the loop moving when there are fewer than 30 files.
    const size_t step = std::max<size_t>(1, files.size() / 30);
    size_t compared = 0;
    for (size_t i = 0; i < files.size(); i += step) {
        const auto npages = kiln_test::run_command("qpdf --show-npages " +
                                                   kiln_test::shell_quote(files[i].string()));
        if (npages.status != 0) continue; // encrypted with a password, or too broken for qpdf
        auto src = kiln::file_source(files[i].string());
        ASSERT_TRUE(src) << src.error();
        // Added directly, because source() only wraps bytes in memory and these files are to be
        // read from disk through the stream.
        sources.push_back(host.read_buffer(std::move(*src)));
        const kiln::ReaderArg reader{sources.back().get(), true, std::nullopt};
        const Answer a = call(Request("open"), std::span(&reader, 1));
        // Any file whose pages qpdf can count without a password must open here as well.
        ASSERT_TRUE(a.ok()) << files[i] << ": " << a.message;
        EXPECT_EQ(a.i32("pageCount"), std::stoi(npages.output)) << files[i];
        EXPECT_EQ(a.maps("pages")->size(), static_cast<size_t>(*a.i32("pageCount"))) << files[i];
        // Each document is given back before the next is opened, so they do not pile up on the
        // lane.
        EXPECT_TRUE(call(Request("docDispose").i32("handleId", *a.i32("handleId"))).ok());
        ++compared;
    }
    // Fails the test if qpdf rejected every sampled file, which would otherwise pass without
    // comparing anything.
    EXPECT_GT(compared, 0u);
}

// Runs the built command-line program instead of the library fixture, so it checks exit statuses
// and printed text.
TEST(KilnOpen, PrintsTheDescriptionOrTheMessage) {
    const std::string kiln = std::string(KILN_BINARY_DIR) + "/kiln";
    const std::string sample = std::string(KILN_SOURCE_DIR) + "/tests/fixtures/sample.pdf";
    const auto ok = kiln_test::run_command(kiln + " open " + kiln_test::shell_quote(sample));
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.output.find("\"handleId\": 1,"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("\"pages\": ["), std::string::npos) << ok.output;

    const Bytes plain = letter_pdf();
    const auto user = qpdf_encrypt(plain, "secret owner 256");
    // Only the encrypted part needs qpdf; the checks on the sample have already run by now.
    if (!user) GTEST_SKIP() << "qpdf not available";
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "e.pdf", std::string(user->begin(), user->end()));
    const std::string path = kiln_test::shell_quote((dir / "e.pdf").string());
    // The message goes to stderr, and 2>&1 inside the parentheses folds it into the output that is
    // searched below.
    const auto wrong =
        kiln_test::run_command("(" + kiln + " open " + path + " --password nope 2>&1)");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("kiln: wrong password"), std::string::npos) << wrong.output;
    const auto right = kiln_test::run_command(kiln + " open " + path + " --password secret");
    EXPECT_EQ(right.status, 0);
    EXPECT_NE(right.output.find("\"isEncrypted\": true"), std::string::npos) << right.output;
}

} // namespace
