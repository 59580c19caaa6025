/*
 * Checks two ways of finding objects without help from the cross-reference table: a scan of the
 * file for object headers, and a sweep that unpacks object streams into the document's object
 * cache. Each document is built in memory and opened normally, then the recovery call is made
 * directly on it. Log capture starts after opening, so the counted messages come from the calls
 * under test. Those counts also show that repeated calls do the work only once.
 */
#include "document/recovery.hpp"

#include <gtest/gtest.h>

#include "document/document.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

// A failed open is recorded as a test failure and gives null, so callers assert on the pointer
// before using it.
std::unique_ptr<PdfDocument> open_text(const std::string& text) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(text.begin(), text.end())));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

std::string classic(const std::string& body) {
    // A catalog at the front so the file opens regularly; `body` follows it.
    std::string text = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + body;
    // Taken before the table is appended, so startxref points at the table itself.
    const size_t xref = text.size();
    // Only object 1 is listed, at offset 9, just past the nine bytes of the header line; objects
    // in `body` can be found only by scanning.
    text += fmt::format(
        "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n"
        "startxref\n{}\n%%EOF\n",
        xref);
    return text;
}

TEST(ScanObjectOffset, FirstHeaderAtALineStartWins) {
    const std::string body = "7 0 obj\n(first)\nendobj\n"
                             "x 8 0 obj (mid-line) endobj\n"
                             "7 0 obj\n(second)\nendobj\n"
                             "9 12 obj<< >>\nendobj\n"
                             "10 0 objx\n"
                             "4294967296 0 obj\n";
    const std::string text = classic(body);
    auto doc = open_text(text);
    ASSERT_TRUE(doc);
    log::Capture cap;
    EXPECT_EQ(doc->scan_object_offset(7, 0).value(), text.find("7 0 obj"));
    // The header's generation is 12 but 0 is asked for: the lookup goes by number alone.
    EXPECT_EQ(doc->scan_object_offset(9, 0).value(), text.find("9 12 obj"));
    for (const uint32_t missing : {8u, 10u}) {
        auto r = doc->scan_object_offset(missing, 3);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PdfError::object_not_found(missing, 3));
    }
    // The map is built once.
    EXPECT_EQ(cap.count(log::Level::Info, "Building object offset map from file scan"), 1u);
    // Objects 1, 7 and 9: the second 7 adds nothing, and 4294967296 is one more than a uint32_t
    // holds.
    EXPECT_EQ(cap.count(log::Level::Info, "File scan found 3 objects"), 1u);
}

TEST(SweepObjectStreams, FindsStreamsWhateverTheTableSays) {
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object_stream(10, {{20, "(twenty)"}, {21, "(twenty-one)"}});
    b.raw(" ");
    b.object_stream(11, {{22, "(twenty-two)"}});       // preceded by a space on its line
    b.object(23, "<< /Type /ObjStm /N 1 /First 0 >>"); // no stream data: skipped
    b.forget_entry(10);
    b.forget_entry(11);
    for (uint32_t n : {20u, 21u, 22u}) b.forget_entry(n);
    b.finish_classic();
    std::string text = b.str();
    auto doc = open_text(text);
    ASSERT_TRUE(doc);
    log::Capture cap;
    const Object held = Object::integer(5);
    const Object null;
    doc->object_cache.lock()->insert(ObjectRef{21, 0}, held); // held: not replaced
    doc->object_cache.lock()->insert(ObjectRef{22, 0}, null); // a Null is replaced
    doc->sweep_object_streams();
    doc->sweep_object_streams(); // once only
    // Locked only after both sweeps, as the guard lasts to the end of the test.
    auto cache = doc->object_cache.lock();
    ASSERT_TRUE(cache->get(ObjectRef{20, 0}));
    EXPECT_EQ(*cache->get(ObjectRef{21, 0}), held);
    ASSERT_TRUE(cache->get(ObjectRef{22, 0}));
    EXPECT_TRUE(cache->get(ObjectRef{22, 0})->as_string());
    EXPECT_EQ(cap.count(log::Level::Debug, "Sweeping object streams"), 1u);
    // Every header whose next 2048 bytes mention /Type /ObjStm is a candidate (here 6 of them).
    EXPECT_EQ(cap.count(log::Level::Debug, "6 candidate positions, 2 ObjStms, 2 objects cached"),
              1u);
    EXPECT_EQ(cap.count(log::Level::Debug, "Skipping ObjStm 23 during recovery sweep"), 1u);
    EXPECT_TRUE(*doc->objstm_swept.lock());
}

TEST(LooksLikeObjectStream, Cases) {
    EXPECT_TRUE(looks_like_object_stream(as_bytes("obj << /Type /ObjStm /N 3")));
    EXPECT_TRUE(looks_like_object_stream(as_bytes("obj<</Type\r\n\t /ObjStm>>")));
    EXPECT_FALSE(looks_like_object_stream(as_bytes("obj << /Type /XRef >>")));
    // Input that ends inside the key must simply not match.
    EXPECT_FALSE(looks_like_object_stream(as_bytes("/Typ")));
    EXPECT_FALSE(looks_like_object_stream(as_bytes("<< /Subtype /ObjStm >>")));
}

} // namespace
} // namespace pdf_kiln
