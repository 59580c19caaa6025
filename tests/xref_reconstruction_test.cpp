#include "xref_reconstruction.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "log.hpp"
#include "parser.hpp"
#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

// Rebuilds from a memory source and, through the windowed reads, from a host stream of the same
// bytes; both must come to the same table and trailer. Only the first logs.
Result<ReconstructedXref> rebuild(std::string_view text) {
    PdfSource s = PdfSource::memory(Bytes(text.begin(), text.end()));
    auto in_memory = reconstruct_xref(s);
    PdfSource h = PdfSource::host_stream(
        std::make_unique<kiln_test::MemoryReadSeek>(Bytes(text.begin(), text.end())));
    const log::Level level = log::max_level();
    log::set_max_level(static_cast<log::Level>(0)); // below Error: nothing
    auto streamed = reconstruct_xref(h);
    log::set_max_level(level);
    EXPECT_EQ(in_memory.has_value(), streamed.has_value());
    if (in_memory && streamed) {
        EXPECT_EQ(in_memory->trailer, streamed->trailer);
        EXPECT_EQ(in_memory->table.size(), streamed->table.size());
        for (const auto& [number, e] : in_memory->table)
            EXPECT_EQ(streamed->table.get(number) ? *streamed->table.get(number) : XrefEntry{}, e)
                << number;
    }
    return in_memory;
}

TEST(ReconstructXref, GarbageXrefIntactObjects) {
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 2);
    b.raw("xref\ngarbage garbage\ntrailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n");
    auto r = rebuild(b.str());
    ASSERT_TRUE(r) << r.error();
    for (uint32_t n = 1; n <= 4; ++n) {
        ASSERT_TRUE(r->table.get(n)) << n;
        EXPECT_EQ(*r->table.get(n), XrefEntry::uncompressed(b.offset_of(n), 0));
    }
    EXPECT_FALSE(r->table.trailer);
    EXPECT_EQ(trailer_root_ref(r->trailer), (ObjectRef{1, 0}));
}

TEST(ReconstructXref, HeaderValidation) {
    log::Capture cap;
    const std::string text = "%PDF-1.4\n"
                             "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "5 0 obj\n<< /A 1 >>\nendobj\n"
                             "6 0 obj\nendobj\n" // nothing plausible follows
                             "stream data: 7 0 objects are counted here\n" // a false positive
                             "99999999999 0 obj\n<< >>\nendobj\n"          // number past 32 bits
                             "5 1 obj\n(later) endobj\n"                   // a later header wins
                             "trailer << /Root 1 0 R >>\n"
                             "8 0 obj"; // at the very end
    auto r = rebuild(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->table.get(5)->offset, text.find("5 1 obj"));
    EXPECT_EQ(r->table.get(5)->generation, 1);
    EXPECT_FALSE(r->table.get(6));
    EXPECT_FALSE(r->table.get(7));
    EXPECT_EQ(r->table.get(8)->offset, text.rfind("8 0 obj"));
    EXPECT_EQ(cap.count(log::Level::Info, "Reconstructed xref with 4 objects"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse object number at offset"), 1u);
    EXPECT_EQ(cap.count(log::Level::Debug, "(next byte: 0x65 'e')"), 2u);
}

TEST(ReconstructXref, UnicodeSpacesAndDigits) {
    // NBSP between the numbers still makes a header; Arabic-Indic digits match and are refused.
    const std::string text = "1\xC2\xA0"
                             "0 obj\n<< /Type /Catalog >>\nendobj\n"
                             "\xD9\xA3 0 obj\n<< >>\nendobj\n"
                             "trailer\n<< /Root 1 0 R >>\n";
    log::Capture cap;
    auto r = rebuild(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->table.get(1)->offset, 0u);
    EXPECT_EQ(r->table.size(), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse object number at offset"), 1u);
}

TEST(ReconstructXref, NoObjects) {
    auto r = rebuild("%PDF-1.4\nnothing here\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No objects found during xref reconstruction");
}

TEST(ReconstructXref, TrailerChoiceAndPreservedEntries) {
    const std::string objects = "1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< >>\nendobj\n";
    {
        // Root, no Root (with /Info), Root without /Info: the third is chosen and gets the /Info.
        const std::string text = objects + "trailer\n<< /Root 1 0 R /ID [(a)] >>\n" +
                                 "trailer\n<< /Info 2 0 R >>\n" +
                                 "trailer\n<< /Root 1 0 R /Size 3 >>\n";
        auto r = rebuild(text);
        ASSERT_TRUE(r);
        const Dictionary* t = r->trailer.as_dict();
        EXPECT_EQ(t->get_integer("Size"), 3);
        EXPECT_EQ(t->get_reference("Info"), (ObjectRef{2, 0}));
        EXPECT_FALSE(t->contains("ID"));
    }
    {
        // An /Info from before the chosen trailer does not replace its own; one from after does.
        const std::string before =
            objects + "trailer\n<< /Info 2 0 R >>\ntrailer\n<< /Root 1 0 R /Info 9 0 R >>\n";
        auto r1 = rebuild(before);
        ASSERT_TRUE(r1);
        EXPECT_EQ(r1->trailer.as_dict()->get_reference("Info"), (ObjectRef{9, 0}));
        const std::string after =
            objects + "trailer\n<< /Root 1 0 R /Info 9 0 R >>\ntrailer\n<< /Info 2 0 R >>\n";
        auto r2 = rebuild(after);
        ASSERT_TRUE(r2);
        EXPECT_EQ(r2->trailer.as_dict()->get_reference("Info"), (ObjectRef{2, 0}));
    }
}

TEST(ReconstructXref, MinimalTrailerFromCatalogScan) {
    const std::string text = "%PDF-1.4\n"
                             "3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                             "7 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
                             "9 0 obj\n<< /Type /Catalog >>\nendobj\n"
                             "12 0 obj\n(x)\nendobj\n"
                             "trailer\n<< /Encrypt 4 0 R /ID [<01> <02>] >>\n"
                             "trailer\n<< /Info 12 0 R >>\n";
    log::Capture cap;
    auto r = rebuild(text);
    ASSERT_TRUE(r) << r.error();
    const Dictionary* t = r->trailer.as_dict();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get_reference("Root"), (ObjectRef{7, 0}));
    EXPECT_EQ(t->get_integer("Size"), 13);
    EXPECT_EQ(t->get_reference("Encrypt"), (ObjectRef{4, 0}));
    EXPECT_EQ(t->get_reference("Info"), (ObjectRef{12, 0}));
    EXPECT_TRUE(t->contains("ID"));
    EXPECT_EQ(cap.count(log::Level::Info, "Found catalog: object 7 gen 0"), 1u);
}

TEST(ReconstructXref, CatalogScanLimits) {
    // A catalog beyond the 4096 lowest numbers is not found.
    std::string many = "%PDF-1.4\n";
    for (int n = 1; n <= 4096; ++n) many += fmt::format("{} 0 obj\n{}\nendobj\n", n, n);
    many += "5000 0 obj\n<< /Type /Catalog >>\nendobj\n";
    auto r = rebuild(many);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Could not find catalog in reconstructed xref");

    // An object of more than 1 MiB without endobj is passed over; the scan goes on.
    log::Capture cap;
    std::string big = "%PDF-1.4\n1 0 obj\n(" + std::string(1100000, 'a') + "\n";
    big += "2 0 obj\n<< /Type /Catalog >>\nendobj\n";
    auto r2 = rebuild(big);
    // Object 1's text runs to the first "endobj", which lies beyond 1 MiB.
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(trailer_root_ref(r2->trailer), (ObjectRef{2, 0}));
    EXPECT_EQ(cap.count(log::Level::Debug, "Object too large"), 1u);
}

// A trailer is parsed no further than the next "trailer": one cut short (no closing ">>") is
// read as far as it goes instead of swallowing the next, and a file of trailers that each open
// a string that never closes is read in one pass rather than once per trailer.
TEST(ReconstructXref, TrailersEndWhereTheNextBegins) {
    const std::string objects = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                                "2 0 obj\n<< /Title (t) >>\nendobj\n";
    auto r = rebuild(objects + "trailer\n<< /Root 1 0 R /Info 2 0 R\ntrailer\n<< /Size 3 >>\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(trailer_root_ref(r->trailer), (ObjectRef{1, 0}));
    EXPECT_EQ(r->trailer.as_dict()->get_reference("Info"), (ObjectRef{2, 0}));

    std::string open_strings = objects;
    for (int i = 0; i < 100000; ++i) open_strings += "trailer<< /A (\n";
    open_strings += "trailer\n<< /Root 1 0 R >>\n";
    log::set_max_level(log::Level::Error);
    auto many = rebuild(open_strings);
    log::set_max_level(log::Level::Warn);
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ(trailer_root_ref(many->trailer), (ObjectRef{1, 0}));
}

// The catalog scan reads an object no further than the next object header: a catalog without
// "endobj" is still read, and thousands of objects without "endobj" cost one pass.
TEST(ReconstructXref, CatalogScanReadsEachObjectUpToTheNextHeader) {
    auto r = rebuild("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R\n"
                     "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(trailer_root_ref(r->trailer), (ObjectRef{1, 0}));

    // 4095 objects that open a string and never end, then the catalog, visited last.
    std::string text = "%PDF-1.4\n";
    for (int n = 1; n < 4096; ++n)
        text += fmt::format("{} 0 obj\n<< /A ({}\n", n, std::string(500, 'x'));
    text += "4096 0 obj\n<< /Type /Catalog >>\nendobj\n";
    log::set_max_level(log::Level::Error);
    auto many = rebuild(text);
    log::set_max_level(log::Level::Warn);
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ(trailer_root_ref(many->trailer), (ObjectRef{4096, 0}));
}

// Objects that live only in object streams get entries pointing at their stream, so a file
// whose cross-reference data is lost still finds its catalog there. A header written directly
// in the file wins over a stream member of the same number, and of two streams holding one
// number the later wins.
TEST(ReconstructXref, ObjectStreamMembersGetEntries) {
    kiln_test::PdfBuilder b;
    b.object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {5, "(old five)"},
                         {6, "(stream six)"}});
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.object(6, "(direct six)");
    b.object_stream(11, {{5, "(new five)"}, {7, "[7]"}}, false);
    b.finish_xref_stream(12, kiln_test::BuilderSection().set_startxref(3));
    log::Capture cap;
    auto r = rebuild(b.str());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->table.get(1), XrefEntry::compressed(10, 0));
    EXPECT_EQ(*r->table.get(2), XrefEntry::compressed(10, 1));
    EXPECT_EQ(*r->table.get(5), XrefEntry::compressed(11, 0));
    EXPECT_EQ(*r->table.get(7), XrefEntry::compressed(11, 1));
    EXPECT_EQ(*r->table.get(6), XrefEntry::uncompressed(b.offset_of(6), 0));
    EXPECT_EQ(*r->table.get(3), XrefEntry::uncompressed(b.offset_of(3), 0));
    EXPECT_EQ(trailer_root_ref(r->trailer), (ObjectRef{1, 0}));
    EXPECT_EQ(r->trailer.as_dict()->get_integer("Size"), 13);
    EXPECT_EQ(cap.count(log::Level::Info, "Indexed 5 objects from 2 object streams"), 1u);

    // A stream that cannot be read is passed over; the other one still counts.
    std::string broken = b.str();
    const size_t second = broken.find("/N 2", broken.find("11 0 obj"));
    broken[second + 3] = '9'; // more members than its header lists
    auto r2 = rebuild(broken);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(*r2->table.get(5), XrefEntry::compressed(10, 2));
    EXPECT_FALSE(r2->table.get(7));
}

TEST(ReconstructXref, ConcurrentFirstUse) {
    const std::string text = "1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { ok += rebuild(text).has_value() ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
}

// Bytes allocated by the process now: the sanitizer's count under AddressSanitizer, else the
// allocator's.
size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A large damaged file made up as it is read: filler bytes with a few texts placed in them. It
// records the most memory the process held while the file was being read.
class PatchedStream final : public ReadSeek {
public:
    PatchedStream(uint64_t size, std::vector<std::pair<uint64_t, std::string>> patches)
        : size_(size), patches_(std::move(patches)), baseline_(allocated_bytes()) {}

    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
        peak_ = std::max(peak_, allocated_bytes() > baseline_ ? allocated_bytes() - baseline_ : 0);
        if (pos_ >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - pos_));
        std::memset(buf.data(), 'x', n);
        for (const auto& [at, text] : patches_) {
            const uint64_t end = at + text.size();
            if (end <= pos_ || at >= pos_ + n) continue;
            for (uint64_t k = std::max(at, pos_); k < std::min(end, pos_ + n); ++k)
                buf[k - pos_] = static_cast<uint8_t>(text[k - at]);
        }
        pos_ += n;
        return n;
    }
    std::expected<uint64_t, IoError> seek(SeekPos p) override {
        if (p.from == SeekFrom::Start)
            pos_ = p.start;
        else if (p.from == SeekFrom::End)
            pos_ = size_ + p.delta;
        else
            pos_ += p.delta;
        return pos_;
    }
    size_t* peak() { return &peak_; }

private:
    uint64_t size_;
    std::vector<std::pair<uint64_t, std::string>> patches_;
    uint64_t pos_ = 0;
    size_t baseline_;
    size_t peak_ = 0;
};

TEST(ReconstructXref, LargeStreamIsScannedInBoundedWindows) {
    // 48 MiB of damage with objects at its start, across the 8 MiB mark where one scanning
    // window ends, and near its end, then a trailer.
    const uint64_t size = 48u << 20;
    const uint64_t across = (8u << 20) - 4;
    const std::vector<std::pair<uint64_t, std::string>> patches = {
        {0, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"},
        {across, "\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"},
        {size - 200, "\n3 0 obj\n(last)\nendobj\ntrailer\n<< /Root 1 0 R /Size 4 >>\n"},
    };
    auto stream = std::make_unique<PatchedStream>(size, patches);
    size_t* peak = stream->peak();
    PdfSource source = PdfSource::host_stream(std::move(stream));
    auto r = reconstruct_xref(source);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->table.get(1), XrefEntry::uncompressed(9, 0));
    EXPECT_EQ(*r->table.get(2), XrefEntry::uncompressed(across + 1, 0));
    EXPECT_EQ(*r->table.get(3), XrefEntry::uncompressed(size - 199, 0));
    EXPECT_EQ(trailer_root_ref(r->trailer), (ObjectRef{1, 0}));
    // Far below the file's size: a window and its overlap, not the whole file.
    EXPECT_LT(*peak, size_t{24} << 20);
}

TEST(IsCatalogDict, Cases) {
    auto obj = [](std::string_view t) { return parse_object(as_bytes(t))->second; };
    EXPECT_TRUE(is_catalog_dict(obj("<< /Type /Catalog >>")));
    EXPECT_FALSE(is_catalog_dict(obj("<< /Type /catalog >>")));
    EXPECT_FALSE(is_catalog_dict(obj("<< /Type (Catalog) >>")));
    EXPECT_FALSE(is_catalog_dict(obj("[/Catalog]")));
    EXPECT_TRUE(is_catalog_dict(obj("<< /Type /Catalog /Length 0 >>\nstream\n\nendstream")));
}

} // namespace
} // namespace pdf_kiln
