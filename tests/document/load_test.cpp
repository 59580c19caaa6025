#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "document/document.hpp"
#include "document/load_scope.hpp"
#include "document/object_reader.hpp"
#include "document/objstm_cache.hpp"
#include "log.hpp"
#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::BuilderSection;
using kiln_test::PdfBuilder;

std::unique_ptr<PdfDocument> open_builder(const PdfBuilder& b) {
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

std::unique_ptr<PdfDocument> open_text(std::string_view text) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(text.begin(), text.end())));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

Object load(const PdfDocument& doc, uint32_t n, uint16_t g = 0) {
    auto r = doc.load_object(n, g);
    EXPECT_TRUE(r) << n << ": " << r.error();
    return r ? std::move(*r) : Object();
}

std::string string_of(const Object& o) {
    const Bytes* b = o.as_string();
    return b ? std::string(b->begin(), b->end()) : std::string("<not a string>");
}

TEST(LoadObject, DirectCompressedAndCached) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(direct)");
    b.object_stream(10, {{20, "(packed)"}, {21, "[1 2 3]"}});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    EXPECT_EQ(string_of(load(*doc, 5)), "direct");
    EXPECT_EQ(string_of(load(*doc, 20)), "packed");
    // The stream was decoded and indexed once; its sibling is parsed only when asked for, from
    // the index, without reading the stream again.
    EXPECT_TRUE(doc->objstm_cache.lock()->index(10));
    EXPECT_FALSE(doc->object_cache.lock()->get(ObjectRef{21, 0}));
    {
        log::Capture cap;
        EXPECT_EQ(load(*doc, 21).as_array()->size(), 3u);
        EXPECT_EQ(cap.count(log::Level::Debug, "About to parse object 10"), 0u);
    }
    log::Capture cap;
    EXPECT_EQ(load(*doc, 21).as_array()->size(), 3u);
    EXPECT_EQ(string_of(load(*doc, 5)), "direct");
    EXPECT_EQ(cap.count(log::Level::Debug, "Found in xref"), 0u); // both were cache hits
    // A copy: changing it leaves the cache alone.
    Object copy = load(*doc, 21);
    copy.as_array_mut()->clear();
    EXPECT_EQ(load(*doc, 21).as_array()->size(), 3u);
}

// A walk that reads many objects once keeps dictionaries and long arrays out of the cache but
// still caches the small values that pages share (a box, a number), direct or compressed.
TEST(LoadObject, BypassStillCachesSmallSharedValues) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "[0 0 612 792]");
    b.object(6, "<< /Type /Page >>");
    b.object(7, "[1 2 3 4 5 6 7 8 9]");
    b.object_stream(10, {{20, "[0 0 595 842]"}, {21, "<< /A 1 >>"}, {22, "90"}});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    {
        const ObjectCacheBypass bypass;
        for (uint32_t n : {5u, 6u, 7u, 20u, 21u, 22u}) (void)load(*doc, n);
    }
    auto cache = doc->object_cache.lock();
    for (const auto& [n, cached] :
         {std::pair{5u, true}, {6u, false}, {7u, false}, {20u, true}, {21u, false}, {22u, true}})
        EXPECT_EQ(cache->get(ObjectRef{n, 0}) != nullptr, cached) << n;
}

// Under a bypass, a read memo serves its own document's objects again, direct or compressed,
// until it ends; an inner memo hides the outer one only while it lives.
TEST(LoadObject, ReadMemoServesItsDocumentsObjectsUntilItEnds) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(6, "<< /Type /FontDescriptor >>");
    b.object_stream(10, {{21, "<< /A 1 >>"}});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    auto other = open_builder(b);
    ASSERT_TRUE(doc && other);
    const auto reads = [](const PdfDocument& d, uint32_t n) {
        log::Capture cap;
        EXPECT_TRUE(d.load_object(n, 0));
        return cap.count(log::Level::Debug, "Found in xref");
    };
    const ObjectCacheBypass bypass;
    {
        const ObjectReadMemo outer(*doc);
        EXPECT_EQ(reads(*doc, 6), 1u);
        EXPECT_EQ(reads(*doc, 21), 1u);
        EXPECT_EQ(reads(*doc, 6), 0u);
        EXPECT_EQ(reads(*doc, 21), 0u);
        EXPECT_EQ(reads(*other, 6), 1u); // another document's object of that number
        EXPECT_EQ(reads(*other, 6), 1u);
        {
            const ObjectReadMemo inner(*doc);
            EXPECT_EQ(reads(*doc, 6), 1u);
            EXPECT_EQ(reads(*doc, 6), 0u);
        }
        EXPECT_EQ(reads(*doc, 21), 0u);
    }
    EXPECT_EQ(reads(*doc, 6), 1u);
    EXPECT_EQ(reads(*doc, 6), 1u);
}

TEST(LoadObject, UndefinedObjectsAreNull) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(6, "(six)");
    b.set_entry(7, {PdfBuilder::Kind::Free, 0, 0});        // free and nowhere in the file
    b.set_entry(8, {PdfBuilder::Kind::Compressed, 40, 0}); // object stream 40 does not exist
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    EXPECT_TRUE(load(*doc, 99).is_null());
    EXPECT_TRUE(load(*doc, 99).is_null());
    EXPECT_EQ(cap.count(log::Level::Warn, "Object 99 gen 0 not found (xref + file scan failed)"),
              1u);
    EXPECT_TRUE(load(*doc, 7).is_null());
    EXPECT_EQ(cap.count(log::Level::Warn, "Free object 7 gen 0, treating as Null"), 1u);
    EXPECT_TRUE(load(*doc, 8).is_null());
    EXPECT_EQ(cap.count(log::Level::Warn, "Object stream 40 not in xref"), 1u);
    // Another generation than the table's loads the entry's object and caches it under the pair
    // asked.
    EXPECT_EQ(string_of(load(*doc, 6, 3)), "six");
    EXPECT_TRUE(doc->object_cache.lock()->get(ObjectRef{6, 3}));
}

TEST(LoadObject, TableEntriesThatLie) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(five)");
    b.object(6, "(six)");
    b.object_stream(10, {{12, "(twelve)"}, {13, "(thirteen)"}});
    b.set_entry(5, {PdfBuilder::Kind::Free, 0, 1}); // free, but in the file
    b.set_entry(6, {PdfBuilder::Kind::Free, 0, 0});
    b.set_entry(12, {PdfBuilder::Kind::Free, 0, 0});         // free, but in an object stream
    b.set_entry(13, {PdfBuilder::Kind::Uncompressed, 2, 0}); // an offset into the header
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    // The header at offset 2 does not parse and the whole-file scan does not know 13 (it lives
    // only in the object stream): the header error stands.
    auto thirteen = doc->load_object(13, 0);
    ASSERT_FALSE(thirteen) << thirteen->debug();
    EXPECT_EQ(thirteen.error().kind(), PdfErrorKind::ParseError);
    EXPECT_EQ(string_of(load(*doc, 5)), "five");
    EXPECT_EQ(cap.count(log::Level::Debug, "Object 5 marked free in xref but found in file scan"),
              1u);
    EXPECT_EQ(string_of(load(*doc, 12)), "twelve");
    EXPECT_EQ(cap.count(log::Level::Debug, "Object 12 recovered from object-stream sweep"), 1u);
    // The sweep caches under generation 0 only: generation 1 of a free number stays Null.
    EXPECT_TRUE(load(*doc, 12, 1).is_null());
    // The sweep also cached the stream's other member, which now loads from the cache.
    EXPECT_EQ(string_of(load(*doc, 13)), "thirteen");
}

TEST(LoadObject, ObjectStreamProblems) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object_stream(10, {{20, "(a)"}});
    b.set_entry(21, {PdfBuilder::Kind::Compressed, 10, 1}); // not in the stream
    b.set_entry(22, {PdfBuilder::Kind::Compressed, 20, 0}); // "stream" 20 is itself compressed
    b.object(30, "(thirty)");
    b.object_stream(31, {{30, "(impostor)"}, {32, "(thirty-two)"}});
    b.set_entry(30, {PdfBuilder::Kind::Uncompressed, b.offset_of(30), 0});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    EXPECT_TRUE(load(*doc, 21).is_null());
    EXPECT_EQ(
        cap.count(log::Level::Warn, "Object 21 not found in object stream 10, treating as Null"),
        1u);
    auto bad = doc->load_object(22, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "object stream 20 is not an uncompressed object");
    // A member whose table entry points elsewhere never comes from the stream.
    EXPECT_EQ(string_of(load(*doc, 32)), "thirty-two");
    EXPECT_FALSE(doc->object_cache.lock()->get(ObjectRef{30, 0}));
    EXPECT_EQ(string_of(load(*doc, 30)), "thirty");
}

// Sets the decompression cap for one scope.
class CapScope {
public:
    explicit CapScope(const char* mb) { setenv("PDF_KILN_MAX_DECOMPRESS_MB", mb, 1); }
    ~CapScope() { unsetenv("PDF_KILN_MAX_DECOMPRESS_MB"); }
    CapScope(const CapScope&) = delete;
    CapScope& operator=(const CapScope&) = delete;
};

// An object stream whose data inflates to 2 MiB: past a cap of 1 MiB.
void bomb_stream(PdfBuilder& b, uint32_t stream, const std::vector<uint32_t>& members) {
    std::string header;
    for (const uint32_t m : members) header += fmt::format("{} 0 ", m);
    b.flate_stream(stream,
                   fmt::format("/Type /ObjStm /N {} /First {}", members.size(), header.size()),
                   header + std::string(2u << 20, ' '));
    for (size_t i = 0; i < members.size(); ++i)
        b.set_entry(members[i], {PdfBuilder::Kind::Compressed, stream, static_cast<uint16_t>(i)});
}

TEST(LoadObject, FailedObjectStreamIsDecodedOnce) {
    const CapScope cap_1mb("1");
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    std::vector<uint32_t> members;
    for (uint32_t n = 20; n < 30; ++n) members.push_back(n);
    bomb_stream(b, 10, members);
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    for (const uint32_t n : members) {
        auto r = doc->load_object(n, 0);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("safety limit"), std::string::npos) << r.error();
    }
    // The stream was read and decoded for the first lookup only; the others met its failure.
    EXPECT_EQ(cap.count(log::Level::Debug, "About to parse object 10 gen 0"), 1u);
    EXPECT_EQ(cap.count(log::Level::Debug, "Object stream 10 failed to decode before"), 9u);
}

TEST(LoadObject, DecompressionOfOneOperationIsBounded) {
    // Twenty members, each in a bomb of its own: each lookup would decode a full cap.
    const CapScope cap_1mb("1");
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    for (uint32_t i = 0; i < 20; ++i) bomb_stream(b, 200 + i, {100 + i});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    const uint64_t budget = doc->object_stream_decode_budget();
    EXPECT_LT(budget, 8u << 20); // a few caps for a small file
    auto decodes = [&] {
        log::Capture cap;
        for (uint32_t i = 0; i < 20; ++i) EXPECT_FALSE(doc->load_object(100 + i, 0));
        size_t n = 0;
        for (uint32_t i = 0; i < 20; ++i)
            n += cap.count(log::Level::Debug,
                           fmt::format("About to parse object {} gen 0", 200 + i));
        return n;
    };
    size_t first = 0;
    {
        const OperationScope operation;
        first = decodes();
    }
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, budget / (1u << 20) + 1);
    // A later operation gets a fresh budget for the streams not tried yet; failed ones stay
    // remembered.
    size_t second = 0;
    {
        const OperationScope operation;
        second = decodes();
    }
    EXPECT_GE(second, 1u);
    EXPECT_LE(first + second, 2 * (budget / (1u << 20) + 1));
}

TEST(LoadObject, HeaderForms) {
    std::string text = "%PDF-1.4\n";
    const size_t at12 = text.size();
    text += "12 0 obj<< /A 12 >>\nendobj\n";
    const size_t at13 = text.size();
    text += "13\n0\nobj\n<< /A 13 >>\nendobj\n";
    const size_t at14 = text.size();
    text += "14 0 obj\n<< /A 14 >>\nendobj\n";
    const size_t at15 = text.size();
    text += "15 0 obj (fifteen) endobj\n";
    const size_t xref = text.size();
    text += fmt::format(
        "xref\n0 1\n0000000000 65535 f \n12 4\n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n"
        "{:010} 00000 n \ntrailer\n<< /Size 16 /Root 12 0 R >>\nstartxref\n{}\n%%EOF\n",
        at12, at13, at14 + 5 /* points at "obj" of 14 */, at15, xref);
    auto doc = open_text(text);
    ASSERT_TRUE(doc);
    log::Capture cap;
    EXPECT_EQ(load(*doc, 12).as_dict()->get_integer("A"), 12);
    EXPECT_EQ(load(*doc, 13).as_dict()->get_integer("A"), 13);
    EXPECT_EQ(load(*doc, 14).as_dict()->get_integer("A"), 14);
    EXPECT_EQ(
        cap.count(log::Level::Info,
                  fmt::format("Found object header at offset {} (xref said {})", at14, at14 + 5)),
        1u);
    EXPECT_EQ(string_of(load(*doc, 15)), "fifteen");
    EXPECT_EQ(cap.count(log::Level::Debug, "Object 15 has content after 'obj' on header line"), 1u);
}

// A file whose table places object 5 at `table_offset`; `text` is everything before the table.
std::string with_table(const std::string& text, size_t table_offset, uint32_t number = 5) {
    const size_t xref = text.size();
    return text +
           fmt::format(
               "xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \ntrailer\n<< /Size {} >>\n"
               "startxref\n{}\n%%EOF\n",
               number, table_offset, number + 1, xref);
}

TEST(LoadObject, BackwardSearchWindow) {
    log::Capture quiet;
    // "obj" begins the line at the table's offset, so there is no header there; the real header
    // lies 10 bytes further on (found) or 11 (not found).
    for (const int gap : {10, 11}) {
        const std::string prefix = "%PDF-1.4\n";
        const std::string filler = "obj" + std::string(gap - 3, 'x');
        const std::string text = prefix + filler + "5 0 obj\n(five)\nendobj\n";
        const std::string full = with_table(text, prefix.size());
        auto d = open_text(full);
        ASSERT_TRUE(d);
        auto r = d->load_object(5, 0);
        if (gap == 10) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(string_of(*r), "five");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), PdfErrorKind::ParseError);
            EXPECT_TRUE(r.error().text().starts_with("Expected object header, found: obj"))
                << r.error().text();
        }
    }
    // Two candidates at the same distance: the earlier wins.
    {
        const std::string prefix = "%PDF-1.4\n";
        const std::string text = prefix + "5 0 obj\nobj 123\n5 0 obj\n(second)\nendobj\n";
        const size_t table = prefix.size() + 8;
        log::Capture cap;
        auto d = open_text(with_table(text, table));
        ASSERT_TRUE(d);
        (void)d->load_object(5, 0);
        EXPECT_EQ(
            cap.count(log::Level::Debug,
                      fmt::format("at offset {} (-8 bytes from xref at {})", prefix.size(), table)),
            1u);
    }
    // Offset 0 with no header: the search fails at once.
    {
        const std::string text = "%PDF-1.4\n%a\n%b\n%c\n%d\n%e\n";
        auto d = open_text(with_table(text, 0));
        ASSERT_TRUE(d);
        auto r = d->load_object(5, 0);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("Expected object header, found: "))
            << r.error().text();
    }
}

TEST(LoadObject, EndobjInsideStringsAndStreamsDoesNotEndTheObject) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    const std::string data = "BT (endobj) Tj ET\nendobj\n% endobj in a comment\nmore data\n";
    b.stream(5, "", data);
    b.stream(6, "", data);
    b.object(7, "<< /Title (a string with endobj\ninside) /After 7 >>");
    b.object(8, "[(endobj) 8]");
    b.finish_classic();
    // Object 6's /Length is indirect, so the stream's end is found by its keyword.
    std::string text = b.str();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    const Object five = load(*doc, 5);
    ASSERT_TRUE(five.as_stream());
    EXPECT_EQ(std::string(five.as_stream()->data->begin(), five.as_stream()->data->end()), data);
    const Object seven = load(*doc, 7);
    ASSERT_TRUE(seven.as_dict());
    EXPECT_EQ(seven.as_dict()->get_integer("After"), 7);
    EXPECT_EQ(load(*doc, 8).as_array()->size(), 2u);

    PdfBuilder c;
    kiln_test::add_simple_pages(c, 1);
    c.object(5, "<< /Length 9 0 R >>\nstream\n" + data + "\nendstream");
    c.object(9, std::to_string(data.size()));
    c.finish_classic();
    auto doc2 = open_builder(c);
    ASSERT_TRUE(doc2);
    const Object indirect = load(*doc2, 5);
    ASSERT_TRUE(indirect.as_stream());
    EXPECT_EQ(std::string(indirect.as_stream()->data->begin(), indirect.as_stream()->data->end()),
              data);
}

TEST(LoadObject, StreamDataHoldingAWholeObject) {
    // Uncompressed data that itself reads "endstream" and "endobj" (an embedded PDF): the
    // direct /Length says where the data ends.
    const std::string inner = "1 0 obj\n<< /Length 4 >>\nstream\nabcd\nendstream\nendobj\n(tail";
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.stream(5, "/Type /EmbeddedFile", inner);
    b.object(6, "(six)");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    const Object five = load(*doc, 5);
    ASSERT_TRUE(five.as_stream());
    EXPECT_EQ(std::string(five.as_stream()->data->begin(), five.as_stream()->data->end()), inner);
    EXPECT_EQ(string_of(load(*doc, 6)), "six");

    // The same through a host stream, which arrives in pieces.
    auto host = PdfDocument::open(
        PdfSource::host_stream(std::make_unique<kiln_test::MemoryReadSeek>(b.data())));
    ASSERT_TRUE(host);
    const Object again = load(**host, 5);
    ASSERT_TRUE(again.as_stream());
    EXPECT_EQ(again.as_stream()->data->size(), inner.size());
}

TEST(LoadObject, DamagedBodies) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "<< /A (unbalanced >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    EXPECT_TRUE(load(*doc, 5).is_null());
    EXPECT_EQ(cap.count(log::Level::Warn, "Object 5 at offset"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "is corrupted (Parse error), using Null placeholder"),
              1u);

    // An offset past the end: UnexpectedEof, recorded in the document's own list.
    const std::string past = with_table("%PDF-1.4\n", 100000);
    auto d2 = open_text(past);
    ASSERT_TRUE(d2);
    auto r = d2->load_object(5, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::UnexpectedEof);
    const auto violations = d2->spec_violations_snapshot();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].message, "Unexpected EOF while reading object 5 header");
    EXPECT_EQ(violations[0].section, "7.5");
    EXPECT_EQ(violations[0].category, 5);

    // No endobj before the end: a warning, a record, and the body read so far is parsed.
    const std::string open_end = "%PDF-1.4\n5 0 obj\n<< /A 5 >>\n";
    auto d3 = open_text(with_table(open_end, 9));
    ASSERT_TRUE(d3);
    const Object five = load(*d3, 5);
    EXPECT_EQ(five.as_dict()->get_integer("A"), 5);
    const auto found = d3->spec_violations_snapshot();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].message.starts_with(
        "Unexpected EOF while reading object 5 (no endobj found after "));
}

// An object's body ends at the next object the table knows of at the latest. One without
// "endobj" no longer runs into the next object, and a file of objects whose strings never close
// loads in one pass over its bytes instead of one pass per object. Only a stream's direct
// /Length, confirmed by "endstream", carries a body past the next object's offset.
TEST(LoadObject, BodiesEndAtTheNextObjectOfTheTable) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    const uint64_t five = b.size();
    b.raw("5 0 obj\n<< /A 1 /B (x)\n");
    b.set_entry(5, {PdfBuilder::Kind::Uncompressed, five, 0});
    b.object(6, "(six)");
    // A stream whose data holds what looks like an object the table lists (as a rebuilt table
    // does), and a second one whose /Length lies.
    const std::string inner = "9 0 obj\n(inner)\nendobj\n";
    const uint64_t seven = b.stream(7, "", "data " + inner + "more");
    b.set_entry(9,
                {PdfBuilder::Kind::Uncompressed, seven + b.str().substr(seven).find("9 0 obj"), 0});
    b.object(8, "<< /Length 999 >>\nstream\nshort\nendstream");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    log::Capture cap;
    const Object five_obj = load(*doc, 5);
    ASSERT_TRUE(five_obj.as_dict());
    EXPECT_EQ(five_obj.as_dict()->get_integer("A"), 1);
    EXPECT_EQ(cap.count(log::Level::Warn, "Object 5 has no endobj before the next object"), 1u);
    EXPECT_EQ(string_of(load(*doc, 6)), "six");
    const Object seven_obj = load(*doc, 7);
    ASSERT_TRUE(seven_obj.as_stream());
    EXPECT_EQ(as_text(*seven_obj.as_stream()->data), "data " + inner + "more");
    EXPECT_EQ(string_of(load(*doc, 9)), "inner");
    const Object eight = load(*doc, 8);
    ASSERT_TRUE(eight.as_stream());
    EXPECT_EQ(as_text(*eight.as_stream()->data), "short");

    // Tens of thousands of objects that open a string and never close it.
    PdfBuilder many;
    kiln_test::add_simple_pages(many, 1);
    for (uint32_t n = 10; n < 40010; ++n) many.object(n, "(");
    many.finish_classic();
    for (const bool host : {false, true}) {
        auto d = host ? PdfDocument::open(PdfSource::host_stream(
                            std::make_unique<kiln_test::MemoryReadSeek>(many.data())))
                      : PdfDocument::open(PdfSource::memory(many.data()));
        ASSERT_TRUE(d);
        log::set_max_level(log::Level::Error);
        size_t nulls = 0;
        for (uint32_t n = 10; n < 40010; ++n) nulls += load(**d, n).is_null();
        log::set_max_level(log::Level::Warn);
        EXPECT_EQ(nulls, 40000u) << (host ? "host stream" : "memory");
    }
}

// A header line that tries to forge log lines and terminal escapes reaches the warning and the
// error text escaped and cut.
TEST(LoadObject, HeaderBytesInWarningsAndErrorsAreEscaped) {
    const std::string junk =
        "\x1b[2Jjunk\n[ERROR pdf_kiln::document] forged line\n" + std::string(3000, 'z') + "\n";
    const std::string text = with_table("%PDF-1.4\n" + junk, 9);
    auto doc = open_text(text);
    ASSERT_TRUE(doc);
    log::Capture cap;
    auto r = doc->load_object(5, 0);
    ASSERT_FALSE(r);
    const std::string message = r.error().message();
    EXPECT_NE(message.find("\\u{1b}[2Jjunk\\n [ERROR pdf_kiln::document] forged line\\n"),
              std::string::npos)
        << message;
    EXPECT_LT(message.size(), 400u);
    size_t warnings = 0;
    for (const auto& rec : cap.records()) {
        for (unsigned char c : rec.message) EXPECT_GE(c, 0x20) << rec.message;
        warnings += rec.message.starts_with("Malformed object header at offset 9: ");
        EXPECT_LT(rec.message.size(), 400u);
    }
    EXPECT_EQ(warnings, 1u);
}

TEST(LoadObject, HeaderMismatchAndScanRetry) {
    // The table points at a header that names another object: loaded with a warning.
    const std::string text = "%PDF-1.4\n16 0 obj\n(sixteen)\nendobj\n";
    auto d = open_text(with_table(text, 9));
    ASSERT_TRUE(d);
    log::Capture cap;
    EXPECT_EQ(string_of(load(*d, 5)), "sixteen");
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Object reference mismatch at offset 9: expected 5 0 obj, found 16 0 obj"),
              1u);

    // A header whose numbers do not parse: the whole-file scan gives the real place.
    const std::string text2 = "%PDF-1.4\nxx 0 obj\n(bad)\nendobj\n5 0 obj\n(good)\nendobj\n";
    auto d2 = open_text(with_table(text2, 9));
    ASSERT_TRUE(d2);
    EXPECT_EQ(string_of(load(*d2, 5)), "good");
}

TEST(LoadObject, CyclesAndDepth) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(five)");
    b.finish_classic();
    auto a = open_builder(b);
    auto other = open_builder(b);
    ASSERT_TRUE(a && other);
    {
        // A load nested inside the load of the same object is a cycle ...
        ObjectLoadScope scope(*a, 5, 0);
        log::Capture cap;
        auto r = a->load_object(5, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), PdfErrorKind::CircularReference);
        EXPECT_EQ(r.error().reference(), (ObjectRef{5, 0}));
        EXPECT_EQ(cap.count(log::Level::Error,
                            "Circular reference detected for object 5 gen 0 (depth: 1)"),
                  1u);
        // ... but the same numbers in another document on this thread are not.
        EXPECT_EQ(string_of(load(*other, 5)), "five");
    }
    EXPECT_EQ(current_load_depth(), 0u);
    EXPECT_EQ(string_of(load(*a, 5)), "five");
    {
        // With 100 loads in progress a further load fails before the cache is consulted.
        std::vector<std::unique_ptr<ObjectLoadScope>> scopes;
        for (uint32_t i = 0; i < kMaxLoadDepth; ++i)
            scopes.push_back(std::make_unique<ObjectLoadScope>(*a, 1000 + i, 0));
        auto r = a->load_object(5, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PdfError::recursion_limit_exceeded(100));
    }
    EXPECT_EQ(current_load_depth(), 0u);
}

// A load nested inside another one never waits for a load lock: if it did, a thread loading A
// inside a load of B and a thread loading B inside a load of A would each hold the lock the
// other waits for. Here another thread holds B's lock throughout; the nested load of B must
// finish without it.
TEST(LoadObject, NestedLoadsAcrossDocumentsTakeNoLock) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(five)");
    b.finish_classic();
    auto a = open_builder(b);
    auto other = open_builder(b);
    ASSERT_TRUE(a && other);

    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool loaded = false;
    bool released_first = false;
    std::thread holder([&] {
        auto guard = lock_or_recover(other->load_lock);
        std::unique_lock lk(m);
        holding = true;
        cv.notify_all();
        // Long enough for any machine; a nested load that waits for this lock fails the test
        // rather than hanging it.
        if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return loaded; }))
            released_first = true;
    });
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return holding; });
    }
    Object nested;
    {
        ObjectLoadScope inside_a(*a, 1, 0);
        nested = load(*other, 5);
    }
    {
        std::lock_guard lk(m);
        loaded = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_FALSE(released_first);
    EXPECT_EQ(string_of(nested), "five");
}

TEST(ResolveOrKeep, Cases) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(5, "(five)");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    EXPECT_EQ(string_of(doc->resolve_or_keep(Object::reference(5, 0))), "five");
    EXPECT_EQ(doc->resolve_or_keep(Object::integer(3)), Object::integer(3));
    ObjectLoadScope scope(*doc, 6, 0);
    log::Capture cap;
    EXPECT_EQ(doc->resolve_or_keep(Object::reference(6, 0)), Object::reference(6, 0));
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Failed to resolve indirect reference 6 0 R: Circular reference detected"),
              1u);
}

TEST(LoadObject, ConcurrentLoadsAgree) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 20);
    std::vector<std::pair<uint32_t, std::string>> members;
    for (uint32_t n = 100; n < 300; ++n) members.push_back({n, fmt::format("<< /N {} >>", n)});
    b.object_stream(30, members);
    b.finish_xref_stream(31);
    for (const bool host : {false, true}) {
        auto doc = host ? PdfDocument::open(PdfSource::host_stream(
                              std::make_unique<kiln_test::MemoryReadSeek>(b.data())))
                        : PdfDocument::open(PdfSource::memory(b.data()));
        ASSERT_TRUE(doc);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (uint32_t n = 100; n < 300; ++n) {
                    const uint32_t k = 100 + (n - 100 + 50 * t) % 200;
                    auto o = (*doc)->load_object(k, 0);
                    if (!o || !o->as_dict() || o->as_dict()->get_integer("N") != int64_t{k})
                        ++wrong;
                }
                for (uint32_t p = 3; p < 23; ++p) {
                    auto o = (*doc)->load_object(p, 0);
                    if (!o || !o->as_dict()) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0) << (host ? "host stream" : "memory");
    }
}

TEST(DecodeStream, PlainWithoutHandler) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.flate_stream(5, "", "hello, stream");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    auto bytes = doc->decode_stream(load(*doc, 5), 5, 0);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello, stream");
    EXPECT_TRUE(doc->decode_stream(Object::null(), 1, 0)->empty());
    auto wrong = doc->decode_stream(Object::integer(1), 1, 0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), PdfErrorKind::InvalidObjectType);
}

// Objects 20 to `last` read by the keys "A/S", "AA" and "Subtype" against their full load: the
// link (20) and the widget (21) come back with the entries named only, the rest, which the
// subset reader refuses, whole. `before_full_load` has the subset read first, so that it is not
// served from the cache, and a subset then holds fewer entries than the whole object.
void expect_key_subsets(const PdfDocument& doc, uint32_t last, bool before_full_load) {
    static constexpr std::string_view kKeys[] = {"A/S", "AA", "Subtype"};
    const auto dict = [](std::initializer_list<std::pair<std::string, Object>> entries) {
        Dictionary d;
        for (const auto& [key, value] : entries) d.insert(key, value);
        return Object::dictionary(std::move(d));
    };
    const Object link =
        dict({{"Subtype", Object::name("Link")}, {"A", dict({{"S", Object::name("GoTo")}})}});
    const Object widget =
        dict({{"Subtype", Object::name("Widget")}, {"AA", dict({{"E", Object::reference(5, 0)}})}});
    for (uint32_t number = 20; number <= last; ++number) {
        const Object* subset = number == 20 ? &link : number == 21 ? &widget : nullptr;
        Result<Object> keys = doc.load_object_keys(ObjectRef{number, 0}, kKeys);
        Result<Object> whole = doc.load_object(number, 0);
        ASSERT_EQ(keys.has_value(), whole.has_value()) << number;
        if (!keys) continue;
        EXPECT_EQ(*keys, subset ? *subset : *whole) << number << " " << keys->debug();
        if (subset && before_full_load) {
            EXPECT_GT(whole->as_dict()->size(), keys->as_dict()->size()) << number;
        }
    }
}

TEST(LoadObjectKeys, MembersReadAsASubsetOfWhatTheFullLoadGives) {
    // The first member decodes the stream; the rest are read from the decoded one. A member the
    // subset cannot read, and a number the stream does not hold, take the full load.
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object_stream(10, {
                            {20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo "
                                 "/D (x) >> >>"},
                            {21, "<< /Subtype /Widget /AA << /E 5 0 R >> /Border [0 0 0] >>"},
                            {22, "<< /Subtype Link /A 7 0 R >>"},
                            {23, "[1 2 3]"},
                        });
    b.set_entry(24, {PdfBuilder::Kind::Compressed, 10, 9});
    b.finish_xref_stream(11);
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    expect_key_subsets(*doc, 24, false);
}

// Scanning a page's references together tells for each what scanning it alone tells: members
// of two streams in turn, one listed twice, a cached one, one stored on its own, one whose
// stream is missing, one the scan refuses and a number the file does not hold.
TEST(ScanObjectsBytes, TellsForEachWhatScanningItAloneTells) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object_stream(10, {{20, "<< /Subtype /Link >>"},
                         {21, "<< /Subtype /Link >>"},
                         {22, "<< /Subtype /Link >>"},
                         {23, "[1 2]"}});
    b.object_stream(12, {{30, "<< /Subtype /Link >>"}, {31, "<< /Subtype /Text >>"}});
    b.object(40, "<< /Subtype /Link >>");
    b.set_entry(50, {PdfBuilder::Kind::Compressed, 99, 0});
    b.finish_xref_stream(13);
    const ObjectRef refs[] = {{20, 0}, {30, 0}, {21, 0}, {21, 0}, {31, 0}, {40, 0},
                              {50, 0}, {22, 0}, {23, 0}, {60, 0}, {20, 0}};
    const bool want[] = {true, true, true, true, true, false, false, false, false, false, true};
    const auto scan = [](ByteView bytes) -> std::optional<size_t> {
        if (bytes.empty() || bytes[0] != '<') return std::nullopt;
        return 2;
    };
    auto alone = open_builder(b);
    auto together = open_builder(b);
    ASSERT_TRUE(alone && together);
    // A cached member is left to the ordinary load.
    ASSERT_TRUE(alone->load_object(22, 0));
    ASSERT_TRUE(together->load_object(22, 0));
    std::vector<bool> passed{false, true};
    together->scan_objects_bytes(refs, scan, passed);
    ASSERT_EQ(passed.size(), std::size(refs));
    for (size_t i = 0; i < std::size(refs); ++i) {
        SCOPED_TRACE(refs[i].id);
        EXPECT_EQ(alone->scan_object_bytes(refs[i], scan), want[i]);
        EXPECT_EQ(passed[i], want[i]);
    }
    together->scan_objects_bytes({}, scan, passed);
    EXPECT_TRUE(passed.empty());
}

// The end of a body is the first "endobj" word outside strings, comments, names and stream
// data, whether the bytes come at once or in pieces split anywhere.
TEST(EndobjScanner, FindsTheKeywordWhereverTheBytesAreSplit) {
    const struct {
        std::string_view body;
        std::optional<size_t> end;
    } cases[] = {
        {"<< /A 1 >>\nendobj", 11},
        {"<< /T (endobj) >> endobj", 18},
        {"<< /T (a \\) endobj) >> endobj", 23},
        {"<< /endobj 1 /stream 2 >> endobj", 26},
        {"[/a/b endobjx xendobj endobj 1]", 22},
        {"% endobj\n<<>> endobj", 14},
        {"<656e646f626a> endobj", 15},
        {"<< /Length 6 >>\nstream\nendobj\nendstream\nendobj", 40},
        {"<< >>\nstream\nabc endobj\nendstream endobj", 34},
        {"1 0 R streamx endobj", 14},
        {"endobj", 0},
        {"<</A 1>>endobj", 8},
        {std::string_view("\0endobj\0", 8), 1},
        {"<< /A 1 >>", std::nullopt},
        {"(unbalanced endobj", std::nullopt},
        {"<< /A 1 >> endobjendobj", std::nullopt},
    };
    for (const auto& c : cases) {
        const ByteView bytes = as_bytes(c.body);
        EndobjScanner whole;
        EXPECT_EQ(whole.feed(bytes, true), c.end) << c.body;
        for (size_t split = 1; split < bytes.size(); ++split) {
            EndobjScanner pieces;
            std::optional<size_t> found = pieces.feed(bytes.first(split), false);
            if (!found) found = pieces.feed(bytes, true);
            EXPECT_EQ(found, c.end) << c.body << " split at " << split;
        }
    }
}

// An object without "endobj" ends where the next object of the table begins, whatever order the
// table lists the objects in: hundreds of them, written in the reverse order of their numbers,
// each a dictionary cut short that reads whole only when it stops right there.
TEST(LoadObject, AnObjectWithoutEndobjEndsAtTheNextObjectInTheFile) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    constexpr uint32_t kFirst = 10, kCount = 600;
    for (uint32_t k = kCount; k-- > 0;) {
        const uint64_t at = b.size();
        b.raw(fmt::format("{} 0 obj\n<< /N {} /M [1 2\n", kFirst + k, k));
        b.set_entry(kFirst + k, {PdfBuilder::Kind::Uncompressed, at, 0});
    }
    b.object(kFirst + kCount, "<< /Last true >>");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    for (uint32_t k = 0; k < kCount; ++k) {
        const Object o = load(*doc, kFirst + k);
        const Dictionary* d = o.as_dict();
        ASSERT_TRUE(d) << k << " " << o.debug();
        EXPECT_EQ(d->get_integer("N"), int64_t{k});
        EXPECT_EQ(*d->get("M"), Object::array({Object::integer(1), Object::integer(2)})) << k;
    }
}

// Objects stored on their own: a plain dictionary comes back with the entries named only, and
// is not cached, so that a full load afterwards still gives every entry; anything else (a
// stream, an array, a dictionary the subset reader refuses) comes back whole.
TEST(LoadObjectKeys, ObjectsOfTheirOwnReadAsASubsetOfWhatTheFullLoadGives) {
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    b.object(20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (x) >> >>");
    b.object(21, "<< /Subtype /Widget /AA << /E 5 0 R >> /Border [0 0 0] >>");
    b.object(22, "<< /Subtype Link /A 7 0 R >>");
    b.object(23, "[1 2 3]");
    b.object(24, "<< /Length 3 /Subtype /Form >>\nstream\nabc\nendstream");
    b.raw("25 0 obj\n<< /Subtype /Text /Rect [1 1 2 2] >>\nendobj\n");
    b.finish_classic();
    auto doc = open_builder(b);
    ASSERT_TRUE(doc);
    expect_key_subsets(*doc, 25, true); // 25 is not in the table: found by a scan of the file
    // Once the whole object is cached, that is what comes back.
    static constexpr std::string_view kKeys[] = {"A/S", "AA", "Subtype"};
    EXPECT_EQ(*doc->load_object_keys(ObjectRef{20, 0}, kKeys), load(*doc, 20));
}

// The entries kept of an object in an encrypted file are decrypted as the full load decrypts
// them (the file is encrypted by qpdf, with every object stored on its own).
TEST(LoadObjectKeys, EncryptedStringsOfASubsetAreDecrypted) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PdfBuilder b;
    kiln_test::add_simple_pages(b, 1, "/MediaBox [0 0 612 792] /Annots [20 0 R]");
    b.object(20, "<< /Type /Annot /Subtype /Text /Contents (a secret note) /T (me) >>");
    b.finish_classic();
    const kiln_test::TempDir dir;
    const std::string plain = (dir / "plain.pdf").string(), locked = (dir / "locked.pdf").string();
    kiln_test::write_file(plain, b.str());
    for (const std::string_view method : {"40", "128 --use-aes=n", "256"}) {
        const auto r = kiln_test::run_command(
            "qpdf --allow-weak-crypto --object-streams=disable --encrypt '' owner " +
            std::string(method) + " -- " + kiln_test::shell_quote(plain) + " " +
            kiln_test::shell_quote(locked));
        ASSERT_EQ(r.status, 0) << method;
        auto opened = PdfDocument::open(PdfSource::memory(kiln_test::read_file(locked)));
        ASSERT_TRUE(opened) << method;
        const PdfDocument& doc = **opened;
        ASSERT_TRUE(doc.ensure_encryption()) << method;
        // qpdf numbers the objects afresh: the note is found through its page.
        auto page = doc.get_page(0);
        ASSERT_TRUE(page && page->as_dict()) << method;
        const Array* annots = page->as_dict()->get_array("Annots");
        ASSERT_TRUE(annots && annots->size() == 1 && (*annots)[0].as_reference()) << method;
        const ObjectRef note = *(*annots)[0].as_reference();
        static constexpr std::string_view kKeys[] = {"Contents", "Subtype"};
        Result<Object> keys = doc.load_object_keys(note, kKeys);
        ASSERT_TRUE(keys && keys->as_dict()) << method;
        EXPECT_EQ(keys->as_dict()->size(), 2u) << method;
        EXPECT_EQ(string_of(*keys->as_dict()->get("Contents")), "a secret note") << method;
        const Object whole = load(doc, note.id, note.gen);
        EXPECT_EQ(*keys->as_dict()->get("Contents"), *whole.as_dict()->get("Contents")) << method;
    }
}

} // namespace
} // namespace pdf_kiln
