/*
 * Builds PDF files as text in memory, opens them with PdfDocument::open and checks the version,
 * header offset, cross-reference table and trailer that come out. Many cases damage a well-formed
 * file in one place and then ask which path the opening took. An empty scan_offsets means that the
 * table was read as written, and a filled one means that it was rebuilt by scanning for objects. A
 * log::Capture made before the opening counts the messages that tell the paths apart. The later
 * tests turn to files by other producers and compare page counts and entries with qpdf or mutool
 * where these are installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "document/document.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PdfBuilder;

// The range constructor copies the text by length, so zero bytes inside it survive and the
// caller's string need not outlive the call.
Result<std::unique_ptr<PdfDocument>> open_text(std::string_view text) {
    return PdfDocument::open(PdfSource::memory(Bytes(text.begin(), text.end())));
}

// With the default two pages the objects are numbered 1 to 4, object 1 being the catalog. Tests
// cut or patch the returned text, so they rely on its exact "trailer\n<<" and "xref\n0" spellings.
std::string simple_classic(int pages = 2) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, pages);
    b.finish_classic();
    return b.str();
}

// These two inputs are refused outright, unlike a header that is absent or has a malformed
// version, which falls back to 1.4 in the tests below.
TEST(OpenDocument, HeaderFailures) {
    auto empty = open_text("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), PdfErrorKind::InvalidHeader);
    EXPECT_EQ(empty.error().text(), "File is empty (0 bytes read)");
    // Seven bytes: the marker is there, but the minor digit that would be the eighth byte is not.
    auto short_header = open_text("%PDF-1.");
    ASSERT_FALSE(short_header);
    EXPECT_EQ(short_header.error().text(), "PDF header found but insufficient bytes for version");
}

// A version that cannot be used is never an error here: the result is 1.4 plus exactly one warning
// that says why.
TEST(ParseHeaderVersion, Table) {
    struct Case {
        const char* header;
        PdfVersion version;
        const char* warning; // expected warning text, or null
    };
    // The major number alone does not decide: 0.9 is accepted without a warning while 0.0 is
    // replaced by 1.4.
    const Case cases[] = {
        {"%PDF-1.7", {1, 7}, nullptr},
        {"%PDF-2.0", {2, 0}, nullptr},
        {"%PDF-0.9", {0, 9}, nullptr},
        {"%PDF-3.0", {1, 4}, "Unsupported PDF version 3.0, defaulting to 1.4"},
        {"%PDF-0.0", {1, 4}, "Unsupported PDF version 0.0, defaulting to 1.4"},
        {"%PDF-1-4",
         {1, 4},
         "Malformed PDF version format (expected '.', found '-'), defaulting to 1.4"},
        {"%PDF-a.b",
         {1, 4},
         "Malformed PDF version 'a.b' (non-digit characters), defaulting to 1.4"},
    };
    for (const Case& c : cases) {
        // Created afresh for each case, so a warning from one header is not counted for the next.
        log::Capture cap;
        EXPECT_EQ(parse_header_version(as_bytes(c.header)), c.version) << c.header;
        if (c.warning)
            EXPECT_EQ(cap.count(log::Level::Warn, c.warning), 1u) << c.header;
        else
            EXPECT_EQ(cap.count(log::Level::Warn, ""), 0u) << c.header;
    }
}

TEST(OpenDocument, ClassicFile) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 2);
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info 1 0 R"));
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ((*doc)->version(), (PdfVersion{1, 7}));
    EXPECT_EQ((*doc)->header_offset(), 0u);
    // /Size is one more than the highest object number: objects 1 to 4 give 5. The table also has
    // 5 entries because it holds entry 0.
    EXPECT_EQ((*doc)->trailer().as_dict()->get_integer("Size"), 5);
    EXPECT_EQ(trailer_root_ref((*doc)->trailer()), (ObjectRef{1, 0}));
    EXPECT_EQ((*doc)->xref().size(), 5u);
    for (uint32_t n = 1; n <= 4; ++n)
        EXPECT_EQ(*(*doc)->xref().get(n), XrefEntry::uncompressed(b.offset_of(n), 0));
    // Empty because the table was read as written, without a scan for objects. Later tests use the
    // same check to prove that no rebuild took place.
    EXPECT_FALSE(*(*doc)->scan_offsets.lock());
    // Opening from a memory source does not fill raw_bytes(); open_document_from_bytes is the call
    // that keeps the bytes.
    EXPECT_TRUE((*doc)->raw_bytes().empty());
}

TEST(OpenDocument, XrefStreamFile) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    // The position in this list becomes the index of the compressed entry: 20 is index 0 and 21 is
    // index 1 in stream 10.
    b.object_stream(10, {{20, "(in a stream)"}, {21, "<< /A 1 >>"}});
    b.finish_xref_stream(11);
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc) << doc.error();
    const XrefTable& x = (*doc)->xref();
    EXPECT_EQ(*x.get(20), XrefEntry::compressed(10, 0));
    EXPECT_EQ(*x.get(21), XrefEntry::compressed(10, 1));
    // The cross-reference stream is itself object 11 and has an ordinary entry in the table it
    // carries.
    EXPECT_EQ(*x.get(11), XrefEntry::uncompressed(b.offset_of(11), 0));
    const std::string* type = (*doc)->trailer().as_dict()->get_name("Type");
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, "XRef"); // the stream's dictionary is the trailer
}

// Sections are read from the newest back through /Prev, and an entry that is already known must
// not be overwritten by an older one.
TEST(OpenDocument, IncrementalUpdatesNewestWins) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(first)");
    b.object(6, "(kept)");
    const uint64_t first = b.finish_classic();
    b.object(5, "(second)");
    // Object 6 is in use in the first section and free in the second.
    b.free_entry(6, 1);
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Marker 2"));
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc) << doc.error();
    const XrefTable& x = (*doc)->xref();
    EXPECT_EQ(x.get(5)->offset, b.offset_of(5));
    // The newer free entry has to hide the older offset; otherwise a deleted object would come
    // back.
    EXPECT_EQ(*x.get(6), XrefEntry::free(0, 1));
    EXPECT_EQ(x.get(1)->offset, b.offset_of(1));
    EXPECT_EQ((*doc)->trailer().as_dict()->get_integer("Marker"), 2);
    // The trailer is the newest section's own dictionary, so its /Prev still names the first
    // section.
    EXPECT_EQ((*doc)->trailer().as_dict()->get_integer("Prev"), static_cast<int64_t>(first));
}

TEST(OpenDocument, TrailerOnTheKeywordLineKeepsOlderRevisions) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(old)");
    b.finish_classic();
    b.object(6, "(new)");
    b.finish_classic(kiln_test::BuilderSection().set_trailer_separator(" "));
    // Makes sure that the builder really put the dictionary on the keyword's line, without which
    // the test would prove nothing. /Size is 7 because the highest object number is 6.
    ASSERT_NE(b.str().find("trailer << /Size 7"), std::string::npos);
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc) << doc.error();
    // Object 5 belongs to the older revision, so it is found only if /Prev was read from the
    // trailer on the keyword line.
    EXPECT_TRUE((*doc)->xref().get(5));
    EXPECT_TRUE((*doc)->xref().get(6));
    EXPECT_FALSE(*(*doc)->scan_offsets.lock()); // no rebuild was needed
}

// A hybrid file has a classic section plus a cross-reference stream for the compressed objects.
// The stream may add numbers that the classic section lacks, but must not replace those it lists.
TEST(OpenDocument, HybridFileClassicWins) {
    PdfBuilder h;
    kiln_test::add_simple_pages(h, 1);
    h.object_stream(10, {{20, "(twenty)"}, {21, "(twenty-one)"}});
    h.finish_hybrid(11);
    const std::string text = h.str();
    auto doc = open_text(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*(*doc)->xref().get(20), XrefEntry::compressed(10, 0));
    EXPECT_EQ(*(*doc)->xref().get(21), XrefEntry::compressed(10, 1));
    EXPECT_EQ((*doc)->xref().get(1)->offset, h.offset_of(1));

    // A classic free entry stays free when the stream lists the number as compressed.
    std::string freed = text;
    // The leading newline keeps the search from stopping at the end of "startxref", where the
    // letter t comes before "xref". Adding 1 then steps over that newline to the keyword.
    const size_t xref = freed.rfind("\nxref\n") + 1;
    // Adds a subsection that starts at object 21 and has one entry of the usual 20 bytes, line end
    // included. It goes in after the start of the classic section, so the offset of that section
    // does not change.
    freed.insert(freed.find("trailer", xref), "21 1\n0000000000 00001 f\r\n");
    auto doc2 = open_text(freed); // startxref still points at the classic section
    ASSERT_TRUE(doc2) << doc2.error();
    EXPECT_EQ(*(*doc2)->xref().get(21), XrefEntry::free(0, 1));
    EXPECT_EQ(*(*doc2)->xref().get(20), XrefEntry::compressed(10, 0));
}

// In the first two blocks header_offset() is 100 alike. What differs is whether the written
// offsets count from the header or from the start of the file, and the opening must tell these
// apart.
TEST(OpenDocument, JunkBeforeHeader) {
    const std::string junk(100, 'J');
    // Offsets written relative to the header: every offset moves by 100.
    {
        log::Capture cap;
        // Built without the junk, so the offsets in its table are 100 too small once the junk is
        // put in front.
        const std::string body = simple_classic();
        auto doc = open_text(junk + body);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ((*doc)->header_offset(), 100u);
        EXPECT_EQ((*doc)->version(), (PdfVersion{1, 7}));
        EXPECT_EQ(cap.count(log::Level::Info, "adjusting all offsets by header_offset=100"), 1u);
        EXPECT_EQ((*doc)->xref().get(1)->offset, body.find("1 0 obj") + 100);
        EXPECT_FALSE(*(*doc)->scan_offsets.lock());
    }
    // Offsets written for the file as it is: nothing moves.
    {
        // The junk is part of the builder's starting text here, so it is already counted in the
        // recorded offsets. Adding 100 again would point past the objects.
        PdfBuilder b(junk + "%PDF-1.6\n");
        kiln_test::add_simple_pages(b, 1);
        b.finish_classic();
        log::Capture cap;
        auto doc = open_text(b.str());
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ((*doc)->header_offset(), 100u);
        EXPECT_EQ((*doc)->xref().get(1)->offset, b.offset_of(1));
        EXPECT_EQ(cap.count("adjusting all offsets"), 0u);
    }
    // No header in the first 8192 bytes: version 1.4, the table is still read.
    {
        log::Capture cap;
        std::string text = simple_classic();
        // Eight characters replace eight, which leaves the offsets right. The "1.7" is still in
        // the text but is not used without the marker.
        text.replace(0, 8, "%XYZ-1.7");
        auto doc = open_text(text);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ((*doc)->version(), (PdfVersion{1, 4}));
        EXPECT_EQ(cap.count(log::Level::Warn,
                            "No %PDF- header found; assuming version 1.4 in lenient mode"),
                  1u);
        EXPECT_FALSE(*(*doc)->scan_offsets.lock());
    }
}

// Every variant has to open and find object 1 at the same place; the log message shows whether it
// got there through the table or through a rebuild.
TEST(OpenDocument, StartxrefForms) {
    const std::string base = simple_classic();
    const size_t kw = base.rfind("startxref");
    const std::string head = base.substr(0, kw);
    // The first "xref\n0" is the table itself, since the startxref keyword comes after it.
    const std::string value = std::to_string(base.find("xref\n0"));
    struct Case {
        std::string tail;
        bool regular; // read without a rebuild
    };
    // A sign before the number is not accepted, and the value of twenty nines is too large for 64
    // bits. In the last case the first startxref holds a wrong offset, which must not matter.
    const Case cases[] = {
        {"startxref " + value + "\n%%EOF\n", true},
        {"startxref\n\n" + value + "\n%%EOF", true},
        {"startxref\n+" + value + "\n%%EOF", false},
        {"startxref\n99999999999999999999\n%%EOF", false},
        {"startxref\n1\n%%EOF\nstartxref\n" + value + "\n%%EOF", true}, // the last one counts
    };
    for (const Case& c : cases) {
        log::Capture cap;
        auto doc = open_text(head + c.tail);
        ASSERT_TRUE(doc) << c.tail;
        EXPECT_EQ(cap.count("Regular xref parsing failed"), c.regular ? 0u : 1u) << c.tail;
        EXPECT_EQ((*doc)->xref().get(1)->offset, base.find("1 0 obj")) << c.tail;
    }
    // A startxref before the last 2048 bytes is not seen.
    auto far =
        open_text(head + "startxref\n" + value + "\n%%EOF\n" + std::string(3000, '%') + "\n");
    // The offset is correct, but 3000 filler bytes push the keyword out of the searched tail, so
    // the table is never reached and the objects are found by scanning.
    ASSERT_TRUE(far);
    EXPECT_TRUE(*(*far)->scan_offsets.lock());
}

TEST(OpenDocument, WrongStartxrefIsCorrectedOrRebuilt) {
    const std::string base = simple_classic();
    const size_t xref = base.find("xref\n0");
    // Points into the "endobj" just before the keyword: corrected, no rebuild.
    std::string near =
        base.substr(0, base.rfind("startxref")) + fmt::format("startxref\n{}\n%%EOF\n", xref - 4);
    log::Capture cap;
    auto doc = open_text(near);
    ASSERT_TRUE(doc);
    // The keyword lies a few bytes after the given offset, so a search nearby finds it and the
    // table can be used as it is.
    EXPECT_EQ(cap.count("Corrected xref offset"), 1u);
    EXPECT_FALSE(*(*doc)->scan_offsets.lock());
    // Points nowhere: rebuilt by scanning, and the scan's offsets are kept.
    std::string nowhere = base.substr(0, base.rfind("startxref")) + "startxref\n5\n%%EOF\n";
    // Offset 5 is inside the "%PDF-1.7" line, with no section close enough to correct to.
    auto rebuilt = open_text(nowhere);
    ASSERT_TRUE(rebuilt);
    ASSERT_TRUE(*(*rebuilt)->scan_offsets.lock());
    // The kept offsets are looked up by object number, here the first page.
    EXPECT_EQ((*(*rebuilt)->scan_offsets.lock())->at(3), base.find("3 0 obj"));
}

// Four kinds of bad /Prev: a loop and a value that is not an integer still leave the table usable,
// while an offset outside the file gives up the regular reading altogether.
TEST(OpenDocument, PrevChains) {
    // A /Prev that points back at its own section ends the walk with a warning and keeps it.
    PdfBuilder self;
    kiln_test::add_simple_pages(self, 1);
    // The section will be written at the current end of the text, so this size is the offset it is
    // going to have.
    const uint64_t predicted = self.size();
    self.finish_classic(kiln_test::BuilderSection().set_prev(predicted));
    log::Capture cap;
    auto doc = open_text(self.str());
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(cap.count(log::Level::Warn,
                        fmt::format("Circular /Prev chain detected at offset {}", predicted)),
              1u);
    // A loop only ends the walk; the sections read up to that point are kept, so no scan is
    // needed.
    EXPECT_FALSE(*(*doc)->scan_offsets.lock());

    // A chain A -> B -> A.
    PdfBuilder ab;
    kiln_test::add_simple_pages(ab, 1);
    // The offset of the second section is not known yet, so ten zeros hold its place, and
    // set_no_prev() leaves this as the section's one /Prev.
    const uint64_t first =
        ab.finish_classic(kiln_test::BuilderSection().set_extra("/Prev 0000000000").set_no_prev());
    ab.object(5, "(five)");
    const uint64_t second = ab.finish_classic();
    std::string looped = ab.str();
    // "/Prev " plus ten padded digits is 16 characters, the same as the text it replaces, so the
    // offsets written before stay right.
    looped.replace(looped.find("/Prev 0000000000"), 16, fmt::format("/Prev {:010}", second));
    log::Capture cap_ab;
    auto doc_ab = open_text(looped);
    ASSERT_TRUE(doc_ab);
    // The walk goes from the second section to the first and then meets the second again, so the
    // warning names the second.
    EXPECT_EQ(cap_ab.count(log::Level::Warn,
                           fmt::format("Circular /Prev chain detected at offset {}", second)),
              1u);
    EXPECT_TRUE((*doc_ab)->xref().get(5));
    EXPECT_NE(first, second);

    // A /Prev that points beyond the end fails the walk: everything is rebuilt.
    PdfBuilder beyond;
    kiln_test::add_simple_pages(beyond, 1);
    beyond.finish_classic(kiln_test::BuilderSection().set_prev(1000000));
    log::Capture cap2;
    auto doc2 = open_text(beyond.str());
    ASSERT_TRUE(doc2);
    // This failure is not skipped like a loop: sections that were already read are given up in
    // favour of a full scan.
    EXPECT_EQ(cap2.count("Regular xref parsing failed"), 1u);
    EXPECT_TRUE(*(*doc2)->scan_offsets.lock());

    // A real-number /Prev is ignored.
    PdfBuilder real;
    kiln_test::add_simple_pages(real, 1);
    real.finish_classic(kiln_test::BuilderSection().set_extra("/Prev 12.5").set_no_prev());
    auto doc3 = open_text(real.str());
    ASSERT_TRUE(doc3);
    EXPECT_FALSE(*(*doc3)->scan_offsets.lock());
}

TEST(OpenDocument, TrailerFallbackAndMissingTrailer) {
    log::Capture quiet;
    // A section whose trailer text is unreadable takes the first trailer after startxref.
    std::string text = simple_classic();
    const size_t t = text.find("trailer\n<<");
    // Adding 8 steps over "trailer" and its newline. The insertion comes after the table, so
    // startxref still leads to a readable table whose trailer is not a dictionary.
    text.insert(t + 8, "junk\n");
    // Now "trailer\njunk\n<< ..." gives the section no trailer; the fallback parses "junk"...
    auto doc = open_text(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(*(*doc)->scan_offsets.lock()); // "junk" is no dictionary: rebuilt
    EXPECT_EQ(trailer_root_ref((*doc)->trailer()), (ObjectRef{1, 0}));

    // No trailer at all, objects intact: rebuilt, with a minimal trailer found by the catalog scan.
    std::string no_trailer = simple_classic();
    // Erasing to the end removes the startxref as well, so the next line adds one that points at
    // the table. The table can then be reached, but it has no trailer.
    no_trailer.erase(no_trailer.find("trailer"));
    no_trailer += "startxref\n" + std::to_string(no_trailer.find("xref\n0")) + "\n%%EOF\n";
    auto doc2 = open_text(no_trailer);
    ASSERT_TRUE(doc2) << doc2.error();
    EXPECT_EQ(trailer_root_ref((*doc2)->trailer()), (ObjectRef{1, 0}));
}

TEST(OpenDocument, XrefLessFile) {
    std::string text = simple_classic(3);
    // Leaves just the header and the objects. The trailer added next names the root, but there is
    // no table and no startxref.
    text.erase(text.find("xref\n0"));
    text += "trailer\n<< /Root 1 0 R /Size 6 >>\n%%EOF\n";
    log::Capture cap;
    auto doc = open_text(text);
    ASSERT_TRUE(doc) << doc.error();
    // Three pages give objects 1 to 5, and a rebuilt table holds just what the scan found. Entry
    // 0, which a classic table lists, is not there.
    EXPECT_EQ((*doc)->xref().size(), 5u);
    EXPECT_EQ(cap.count(log::Level::Info, "Successfully reconstructed xref table"), 1u);
    auto offsets = (*doc)->scan_offsets.lock();
    ASSERT_TRUE(*offsets);
    EXPECT_EQ((*offsets)->size(), 5u);
}

// A table can parse well and still be wrong, so the opening also tries to load the root object and
// rebuilds when that fails.
TEST(OpenDocument, RootNotWhereTheTableSays) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    const uint64_t real = b.offset_of(1);
    b.set_entry(1, {PdfBuilder::Kind::Uncompressed, 3, 0}); // into the header
    b.finish_classic();
    log::Capture cap;
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc);
    EXPECT_EQ(cap.count(log::Level::Warn, "Root object not loadable after xref parse"), 1u);
    EXPECT_EQ((*doc)->xref().get(1)->offset, real);

    // When that rebuild fails too, the document opens with the table it had.
    PdfBuilder c;
    // This is a reference, not an object, so the scan finds nothing to build a table from.
    c.raw("1 0 R\n");
    c.set_entry(1, {PdfBuilder::Kind::Uncompressed, 0, 0});
    c.finish_classic();
    auto doc2 = open_text(c.str());
    ASSERT_TRUE(doc2) << doc2.error();
    // The offset is still the useless 0 from the file: a failed rebuild must not replace the table
    // or make the opening fail.
    EXPECT_EQ((*doc2)->xref().get(1)->offset, 0u);
}

// The values of /V and /R name no supported scheme. The document must open all the same, with the
// problem logged as an error.
TEST(OpenDocument, EncryptedOpensWithoutHandler) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(9, "<< /Filter /Standard /V 99 /R 9 >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Encrypt 9 0 R"));
    log::Capture cap;
    auto doc = open_text(b.str());
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(cap.count(log::Level::Error, "Failed to initialize encryption"), 1u);
    EXPECT_FALSE(*(*doc)->security_handler.lock());
    // A missing handler does not mean that a document is unencrypted, so callers have to ask
    // is_encrypted() as well.
    EXPECT_TRUE((*doc)->is_encrypted());
}

TEST(OpenDocument, FromHostStream) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 3);
    b.object_stream(10, {{20, "(x)"}});
    b.finish_xref_stream(11);
    kiln_test::MemoryStreamOptions opts;
    opts.max_chunk = 7; // the host delivers a few bytes at a time
    auto doc = PdfDocument::open(
        PdfSource::host_stream(std::make_unique<kiln_test::MemoryReadSeek>(b.data(), opts)));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*(*doc)->xref().get(20), XrefEntry::compressed(10, 0));
    // Short reads have to be joined until a request is complete. A read that stopped at 7 bytes
    // would cut the table short and lead to a rebuild.
    EXPECT_FALSE(*(*doc)->scan_offsets.lock());

    // A host read that fails at the start ends the open.
    for (const bool cancel : {true, false}) {
        kiln_test::MemoryStreamOptions failing;
        failing.fail_on_read = 0;
        failing.cancel = cancel;
        auto bad = PdfDocument::open(
            PdfSource::host_stream(std::make_unique<kiln_test::MemoryReadSeek>(b.data(), failing)));
        ASSERT_FALSE(bad);
        // Both failures have the same kind, so it is the text that tells a cancelled read from a
        // failed one.
        EXPECT_EQ(bad.error().kind(), PdfErrorKind::InvalidHeader);
        EXPECT_EQ(bad.error().text(), std::string("Failed to read file: ") +
                                          (cancel ? "operation cancelled" : "host read failed"));
    }
}

// ---- Files written by independent producers -----------------------------------------------------

// "n/g: uncompressed; offset = o" and "n/g: compressed; stream = s, index = i" lines of
// qpdf --show-xref, as entries.
// A file whose objects live in object streams: after its cross-reference data is lost (a
// wrong startxref) or every "endobj" is gone, the rebuild finds the catalog and the pages inside
// the object streams, and the file opens with all its pages.
std::string damage_startxref(std::string file) {
    // Nine is the length of the keyword. After the white space each digit becomes 1, so 734 would
    // turn into 111: the length stays the same and no other offset in the file is disturbed.
    const size_t kw = file.rfind("startxref");
    size_t p = kw + 9;
    while (p < file.size() && (file[p] == '\r' || file[p] == '\n' || file[p] == ' ')) ++p;
    while (p < file.size() && file[p] >= '0' && file[p] <= '9') file[p++] = '1';
    return file;
}

// Six blanks replace six letters, so the offsets stay valid. The search can go on from the same
// position because the blanks no longer match.
std::string without_endobj(std::string file) {
    for (size_t p = file.find("endobj"); p != std::string::npos; p = file.find("endobj", p))
        file.replace(p, 6, "      ");
    return file;
}

// Opens the file and returns its page count, or 0 after a recorded failure, so a caller can go on
// to its next variant. Warnings are held back during the opening, since damaged input is expected
// to cause them, and the level is Warn afterwards.
uint64_t pages_of(const std::string& file, const std::string& what) {
    log::set_max_level(log::Level::Error);
    auto doc = open_text(file);
    log::set_max_level(log::Level::Warn);
    EXPECT_TRUE(doc) << what << ": " << doc.error();
    if (!doc) return 0;
    auto n = (*doc)->page_count();
    EXPECT_TRUE(n) << what << ": " << n.error();
    // The count may come from /Count alone, so each page is also looked up to show that it can be
    // reached.
    for (uint64_t i = 0; n && i < *n; ++i) EXPECT_TRUE((*doc)->page_media_box(i)) << what << i;
    return n ? *n : 0;
}

// The catalog, the page tree and the pages are all members of stream 10. A scan for plain objects
// alone would therefore find no root.
TEST(OpenDocument, ObjectStreamFilesOpenWithoutTheirCrossReferenceData) {
    PdfBuilder b;
    std::vector<std::pair<uint32_t, std::string>> members = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"}};
    for (uint32_t n = 3; n <= 5; ++n)
        members.push_back({n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    b.object_stream(10, members);
    b.finish_xref_stream(11);
    const std::string& good = b.str();
    // The undamaged file comes first, to show that a later failure is due to the damage and not to
    // the built file.
    EXPECT_EQ(pages_of(good, "undamaged"), 3u);
    EXPECT_EQ(pages_of(damage_startxref(good), "wrong startxref"), 3u);
    EXPECT_EQ(pages_of(without_endobj(good), "no endobj"), 3u);
    EXPECT_EQ(pages_of(damage_startxref(without_endobj(good)), "both"), 3u);

    // Real files written with cross-reference streams, a few of them.
    size_t tried = 0;
    for (const auto& path : kiln_test::corpus_files("pdf", {".pdf"})) {
        if (tried == 4) break;
        // The size is checked before the file is read, so samples over 2 MiB cost no time.
        if (std::filesystem::file_size(path) > (2u << 20)) continue;
        const auto bytes = kiln_test::read_file(path);
        const std::string file(bytes.begin(), bytes.end());
        // Both names must occur as plain text: without object streams and a cross-reference stream
        // the sample would not exercise this rebuild.
        if (file.find("/ObjStm") == std::string::npos || file.find("/XRef") == std::string::npos)
            continue;
        ++tried;
        const uint64_t pages = pages_of(file, path.string());
        ASSERT_GT(pages, 0u) << path;
        if (kiln_test::have_tool("qpdf")) {
            const auto theirs = kiln_test::run_command("qpdf --show-npages " +
                                                       kiln_test::shell_quote(path.string()));
            EXPECT_EQ(std::to_string(pages) + "\n", theirs.output) << path;
        }
        // The count from the undamaged sample is the measure, so this works without qpdf too.
        EXPECT_EQ(pages_of(damage_startxref(file), path.string() + " (wrong startxref)"), pages);
        EXPECT_EQ(pages_of(without_endobj(file), path.string() + " (no endobj)"), pages);
    }
    // Reached after the built file has been checked, so a skip here means only that no suitable
    // samples were found.
    if (tried == 0) GTEST_SKIP() << "no sample corpus with cross-reference streams";
}

// A startxref (or a /Prev) that lands on an object stream names no cross-reference section:
// the file is rebuilt, as for any other damaged section, and opens with all its pages.
TEST(OpenDocument, AnOffsetOnAnObjectStreamRebuilds) {
    // Writes the objects into stream 10 and returns the offset of that stream, which each variant
    // below then uses as a wrong section offset.
    const auto with_objects = [](PdfBuilder& b) {
        std::vector<std::pair<uint32_t, std::string>> members = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"}};
        for (uint32_t n = 3; n <= 5; ++n)
            members.push_back({n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
        return b.object_stream(10, members);
    };
    std::vector<std::pair<std::string, std::string>> files;
    {
        PdfBuilder b;
        const uint64_t at = with_objects(b);
        // A good cross-reference stream is written, but startxref names the object stream instead.
        b.finish_xref_stream(11, PdfBuilder::Section().set_startxref(at));
        files.emplace_back("startxref on the object stream", b.str());
    }
    {
        PdfBuilder b;
        const uint64_t at = with_objects(b);
        b.raw(fmt::format("startxref\n{}\n%%EOF\n", at));
        files.emplace_back("no section at all", b.str());
    }
    {
        PdfBuilder b;
        const uint64_t at = with_objects(b);
        b.finish_xref_stream(11);
        b.object(6, "<< /Producer (update) >>");
        // The newest section is sound and is read first. The catalog and pages are reached only
        // through its /Prev, so the fault shows up on the second step of the walk.
        b.finish_classic(PdfBuilder::Section().set_prev(at).set_extra("/Info 6 0 R"));
        files.emplace_back("/Prev on the object stream", b.str());
    }
    for (const auto& [what, file] : files) {
        EXPECT_EQ(pages_of(file, what), 3u);
        if (!kiln_test::have_tool("mutool")) continue;
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "f.pdf", file);
        const auto theirs = kiln_test::run_command("mutool info " + dir.file("f.pdf"));
        EXPECT_NE(theirs.output.find("Pages: 3"), std::string::npos) << what << theirs.output;
    }
}

// Turns each line into the entry that the table should hold; lines in neither form are passed
// over. For example, "20/0: compressed; stream = 10, index = 1" becomes compressed(10, 1) under
// key 20.
std::map<uint32_t, XrefEntry> qpdf_xref(const std::string& output) {
    std::map<uint32_t, XrefEntry> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long n = 0, g = 0, a = 0, i = 0;
        // sscanf returns the number of values it stored. On a compressed line it stops at the word
        // "uncompressed" after two, so the test for 3 fails and the second pattern is tried.
        if (std::sscanf(line.c_str(), "%lu/%lu: uncompressed; offset = %lu", &n, &g, &a) == 3)
            out[static_cast<uint32_t>(n)] = XrefEntry::uncompressed(a, static_cast<uint16_t>(g));
        else if (std::sscanf(line.c_str(), "%lu/%lu: compressed; stream = %lu, index = %lu", &n, &g,
                             &a, &i) == 4)
            out[static_cast<uint32_t>(n)] =
                XrefEntry::compressed(static_cast<uint32_t>(a), static_cast<uint16_t>(i));
    }
    return out;
}

TEST(OpenDocument, AgreesWithQpdfOnProducedFiles) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    kiln_test::TempDir dir;
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 12);
    // Number 20 leaves a gap after the 14 objects of the pages, so the producers are given
    // numbering that is not continuous.
    b.object(20, "<< /Producer (kiln test) >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info 20 0 R"));
    kiln_test::write_file(dir / "base.pdf", b.str());

    struct Producer {
        std::string name;
        std::string command; // {in} and {out} are replaced
    };
    std::vector<Producer> producers = {
        {"qpdf-objstm", "qpdf --object-streams=generate {in} {out}"},
        {"qpdf-qdf", "qpdf --qdf {in} {out}"},
        {"qpdf-linearized", "qpdf --linearize --object-streams=generate {in} {out}"},
    };
    if (kiln_test::have_tool("mutool")) {
        producers.push_back({"mutool-clean", "mutool clean -gg {in} {out}"});
        producers.push_back({"mutool-linearized", "mutool clean -l {in} {out}"});
    }
    for (const Producer& p : producers) {
        const auto out = dir / (p.name + ".pdf");
        std::string cmd = p.command;
        cmd.replace(cmd.find("{in}"), 4, kiln_test::shell_quote((dir / "base.pdf").string()));
        cmd.replace(cmd.find("{out}"), 5, kiln_test::shell_quote(out.string()));
        ASSERT_EQ(kiln_test::run_command(cmd).status, 0) << cmd;
        const auto shown =
            kiln_test::run_command("qpdf --show-xref " + kiln_test::shell_quote(out.string()));
        ASSERT_EQ(shown.status, 0) << p.name;
        const auto expected = qpdf_xref(shown.output);
        // An empty map would let the comparison loop pass without checking anything, for instance
        // if qpdf worded its lines differently.
        ASSERT_FALSE(expected.empty()) << p.name;

        log::Capture cap;
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(out)));
        ASSERT_TRUE(doc) << p.name << ": " << doc.error();
        // A rebuild could arrive at the same offsets and hide a fault in the regular reading, so
        // it must not have happened.
        EXPECT_EQ(cap.count("reconstruct"), 0u) << p.name;
        // The comparison goes one way: what qpdf lists must be in our table with the same values,
        // while further entries of ours, such as free ones, are not looked at.
        for (const auto& [number, entry] : expected) {
            const XrefEntry* ours = (*doc)->xref().get(number);
            ASSERT_TRUE(ours) << p.name << " object " << number;
            EXPECT_EQ(ours->entry_type, entry.entry_type) << p.name << " object " << number;
            EXPECT_EQ(ours->offset, entry.offset) << p.name << " object " << number;
            EXPECT_EQ(ours->generation, entry.generation) << p.name << " object " << number;
        }
    }
}

} // namespace
} // namespace pdf_kiln
