// `render` end to end: documents opened through the library's exports, pages answered as PNG
// files or written as a record stream through a shared write buffer, and `kiln` saving a page.
#include <gtest/gtest.h>

#include <spng.h>

#include <chrono>
#include <thread>

#include "host/host.hpp"
#include "support/lane_fixture.hpp"
#include "support/loaded_engine.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace std::chrono_literals;
using kiln::Answer;
using kiln::Request;
using Bytes = std::vector<uint8_t>;

// Three pages of different sizes, so a page can be told by its pixel size.
Bytes three_pages() {
    // Page 0 paints only x 0 to 306 of its 612 points, so its left half is red and its right half
    // shows the background. The other two pages have no /Contents and differ only in shape.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 144] >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] >>");
    b.stream(6, "", "1 0 0 rg 0 0 306 792 re f");
    b.finish_classic();
    return b.data();
}

struct Png {
    uint32_t width = 0, height = 0;
    Bytes rgba;
};

// `size` doubles as the success flag: it stays 0 when the header or the decoded size cannot be
// read and is set back to 0 when decoding fails. Every outcome therefore passes through the one
// `spng_ctx_free` before the result is chosen.
std::optional<Png> decode_png(const Bytes& data) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, data.data(), data.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    Png out;
    if (spng_get_ihdr(ctx, &ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.rgba.resize(size);
        if (spng_decode_image(ctx, out.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) size = 0;
    }
    spng_ctx_free(ctx);
    if (size == 0) return std::nullopt;
    out.width = ihdr.width;
    out.height = ihdr.height;
    return out;
}

class EngineLibraryRender : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override { return three_pages(); }
    // An answer without a "data" field gives empty bytes, which `decode_png` turns into nullopt. A
    // "data" field of another type makes `std::get` throw, which fails the test.
    Bytes data_of(const Answer& a) {
        const auto* v = a.get("data");
        if (!v) return {};
        return std::get<std::vector<uint8_t>>(v->v);
    }
};

// With no box given, the scale is 150/72: 612 points become 1275 pixels and 792 become 1650.
TEST_F(EngineLibraryRender, FirstPageAt150DpiOnWhite) {
    const Answer a = call(Request("render").i32("handleId", handle));
    ASSERT_TRUE(a.ok()) << a.message;
    // This has to be an ASSERT, because the next lines index the fields directly.
    ASSERT_EQ(a.fields.fields.size(), 3u);
    EXPECT_EQ(a.fields.fields[0].key, "width");
    EXPECT_EQ(a.fields.fields[2].key, "data");
    EXPECT_EQ(a.i32("width"), 1275);
    EXPECT_EQ(a.i32("height"), 1650);
    const auto png = decode_png(data_of(a));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1275u);
    EXPECT_EQ(png->rgba[0], 255); // the red left half
    EXPECT_EQ(png->rgba[1], 0);
    // Byte offset of row 800, column 1000, at 4 bytes per pixel. The red ends near column 637, so
    // this pixel must be opaque white.
    const size_t right = (size_t(800) * 1275 + 1000) * 4;
    EXPECT_EQ(Bytes(png->rgba.begin() + right, png->rgba.begin() + right + 4),
              (Bytes{255, 255, 255, 255}));
}

TEST_F(EngineLibraryRender, FitAppliesOnlyWithBothSides) {
    Answer a = call(Request("render").i32("handleId", handle).i32("maxWidth", 200));
    EXPECT_EQ(a.i32("width"), 1275);
    // The smaller ratio wins: 200/612 is about 0.327 and 300/792 about 0.379, so the height
    // becomes 792 * 0.327, rounded to 259.
    a = call(Request("render").i32("handleId", handle).i32("maxWidth", 200).i32("maxHeight", 300));
    EXPECT_EQ(a.i32("width"), 200);
    EXPECT_EQ(a.i32("height"), 259);
    // A negative box is no box.
    a = call(Request("render").i32("handleId", handle).i32("maxWidth", -5).i32("maxHeight", 300));
    EXPECT_EQ(a.i32("width"), 1275);
    // Page numbers start at 0, so this is the 72 by 144 point page, 150 by 300 pixels. Page 7 lies
    // past the last index, 2.
    a = call(Request("render").i32("handleId", handle).i32("page", 1));
    EXPECT_EQ(a.i32("width"), 150);
    EXPECT_EQ(a.i32("height"), 300);
    a = call(Request("render").i32("handleId", handle).i32("page", 7));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(call(Request("render").i32("handleId", handle + 1)).message, "document not found");
}

// The records of a render stream: each a length and a complete answer, then a zero length.
std::vector<Answer> records_of(const Bytes& stream, bool& ended) {
    std::vector<Answer> out;
    size_t pos = 0;
    ended = false;
    while (pos + 4 <= stream.size()) {
        // The length is little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300. Each byte is widened
        // to uint32_t first, since a plain byte would be shifted as a signed int.
        const uint32_t n = uint32_t(stream[pos]) | uint32_t(stream[pos + 1]) << 8 |
                           uint32_t(stream[pos + 2]) << 16 | uint32_t(stream[pos + 3]) << 24;
        pos += 4;
        if (n == 0) {
            // The marker counts only when nothing follows it. A stream that runs out, or a record
            // that does not decode, leaves `ended` false while the records read so far are still
            // returned.
            ended = pos == stream.size();
            break;
        }
        auto a = kiln::decode_answer(std::span(stream).subspan(pos, n));
        if (!a) break;
        out.push_back(*a);
        pos += n;
    }
    return out;
}

TEST_F(EngineLibraryRender, StreamsRecordsInTheOrderAsked) {
    auto sink = host.write_buffer();
    // The array holds a bare pointer, so `sink` must stay alive through the call and until its
    // contents are read.
    kiln::WriteBuffer* writers[] = {sink.get()};
    const int32_t pages[] = {2, 0};
    const Answer a =
        call(Request("render").i32("handleId", handle).i32_list("pageIndices", pages), {}, writers);
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.boolean("streamed"), true);
    EXPECT_EQ(a.i32("itemCount"), 2);
    bool ended = false;
    const auto records = records_of(sink->contents(), ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(records.size(), 2u);
    // The sizes identify the pages: page 2 is 144 points wide, 300 pixels, and comes before page 0
    // because the list asks for it first.
    EXPECT_EQ(records[0].i32("width"), 300);
    EXPECT_EQ(records[1].i32("width"), 1275);

    // Without `pageIndices` the stream carries all three pages.
    auto all = host.write_buffer();
    kiln::WriteBuffer* all_writers[] = {all.get()};
    EXPECT_EQ(call(Request("render").i32("handleId", handle), {}, all_writers).i32("itemCount"), 3);
    EXPECT_EQ(records_of(all->contents(), ended).size(), 3u);

    // A failing page ends the answer with its message, and no end marker follows.
    auto broken = host.write_buffer();
    kiln::WriteBuffer* broken_writers[] = {broken.get()};
    // Page 1 exists and page 9 does not, so one record is already in the buffer when the call
    // fails. A reader has to look for the end marker, not just count records.
    const int32_t bad[] = {1, 9};
    EXPECT_FALSE(call(Request("render").i32("handleId", handle).i32_list("pageIndices", bad), {},
                      broken_writers)
                     .ok());
    EXPECT_EQ(records_of(broken->contents(), ended).size(), 1u);
    EXPECT_FALSE(ended);
}

TEST(KilnProgram, SavesARenderedPage) {
    kiln_test::TempDir dir;
    const Bytes pdf = three_pages();
    // The string is built from the iterator range, which keeps any zero bytes in the PDF.
    kiln_test::write_file(dir / "doc.pdf", std::string(pdf.begin(), pdf.end()));
    const auto r =
        kiln_test::run_command(std::string(KILN_BINARY_DIR) + "/kiln call render page=0 --doc " +
                               dir.file("doc.pdf") + " --save-bytes " + dir.file("page.png"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("\"width\": 1275"), std::string::npos) << r.output;
    // The printed answer only reports a size; decoding the saved file shows that the image itself
    // reached the disk with the same dimensions.
    const auto png = decode_png(kiln_test::read_file(dir / "page.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1275u);
    EXPECT_EQ(png->height, 1650u);
    // An answer without bytes cannot be saved.
    const auto open = kiln_test::run_command(std::string(KILN_BINARY_DIR) +
                                             "/kiln call docDispose"
                                             " --save-bytes " +
                                             dir.file("none"));
    EXPECT_EQ(open.status, 1);
}

} // namespace
