// `extractImages` end to end: a page's images answered in one list, or written one record per
// image through a shared write buffer; and `kiln call extractImages`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/host.hpp"
#include "support/image_files.hpp"
#include "support/lane_fixture.hpp"
#include "support/loaded_engine.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace std::chrono_literals;
using kiln::Answer;
using kiln::Request;
using Bytes = std::vector<uint8_t>;

const std::string kRgb = "0123456789ab"; // 2 × 2 RGB

// Encodes an 8 × 8 grey square, every sample 128. It is called once to build the document and
// again for each expected value, so the comparisons rely on the encoder giving the same bytes each
// time.
Bytes jpeg_bytes() {
    return kiln_test::make_jpeg(8, 8, TJPF_GRAY, Bytes(64, 128));
}

// Page 0: a JPEG and an ICC-based RGB image; page 1: nothing.
Bytes two_pages() {
    const Bytes jpeg = jpeg_bytes();
    // A profile of nothing but the 128-byte ICC header, zeroed except for two fields: the data
    // colour space at offset 16 and the signature "acsp" that the ICC format requires at offset
    // 36.
    std::string profile(128, '\0');
    profile.replace(16, 4, "RGB ");
    profile.replace(36, 4, "acsp");
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R "
                "/Resources << /XObject << /J 6 0 R /C 7 0 R >> >> >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    // Each q … Q pair confines its cm, so the second image is placed from the page's origin and
    // not inside the first one's scaling. The tests expect J's image first and C's second.
    b.stream(5, "", "q 50 0 0 50 0 0 cm /J Do Q q 20 0 0 20 60 60 cm /C Do Q");
    b.stream(6,
             "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /DCTDecode",
             std::string(jpeg.begin(), jpeg.end()));
    // Without a /Filter the stream is the samples themselves: 8 × 8 pixels × 3 components × 1 byte
    // = 192 bytes, the length the tests expect back.
    b.stream(7,
             "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace [/ICCBased 8 0 R] "
             "/BitsPerComponent 8",
             std::string(192, 'x'));
    // /N is the component count, which must suit the RGB profile and is the 3 in the expected
    // "ICCBased(3)".
    b.stream(8, "/N 3", profile);
    b.finish_classic();
    return b.data();
}

class EngineLibraryImages : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override { return two_pages(); }
};

// Keeps the fields' own order, so comparing the result with a list checks the order of the keys as
// well as their presence.
std::vector<std::string> keys_of(const kiln::Map& m) {
    std::vector<std::string> out;
    for (const auto& f : m.fields) out.push_back(f.key);
    return out;
}

// Shared by the inline and the streamed answers, so both are held to the same fields. The ASSERT
// leaves only this helper when the count is wrong; the calling test carries on.
void expect_images(const std::vector<kiln::Map>& maps) {
    ASSERT_EQ(maps.size(), 2u);
    const std::vector<std::string> keys = {"width",      "height",           "format",
                                           "colorSpace", "bitsPerComponent", "data"};
    EXPECT_EQ(keys_of(maps[0]), keys);
    // std::get throws when the value holds another type, so these lambdas check a field's type
    // along with its content.
    auto str = [](const kiln::Map& m, const char* k) {
        return std::get<std::string>(m.find(k)->value.v);
    };
    auto bytes = [](const kiln::Map& m, const char* k) {
        return std::get<Bytes>(m.find(k)->value.v);
    };
    EXPECT_EQ(str(maps[0], "format"), "jpeg");
    EXPECT_EQ(str(maps[0], "colorSpace"), "DeviceGray");
    // The JPEG must come back as the encoded file, byte for byte, not as its 64 decoded samples.
    EXPECT_EQ(bytes(maps[0], "data"), jpeg_bytes());
    EXPECT_EQ(str(maps[1], "format"), "raw");
    EXPECT_EQ(str(maps[1], "colorSpace"), "ICCBased(3)");
    EXPECT_EQ(std::get<int32_t>(maps[1].find("width")->value.v), 8);
    EXPECT_EQ(std::get<int32_t>(maps[1].find("bitsPerComponent")->value.v), 8);
    EXPECT_EQ(bytes(maps[1], "data"), Bytes(192, 'x'));
}

// Splits a stream into records, each a four-byte little-endian length and then that many bytes of
// encoded answer. A zero length closes the stream; `ended` becomes true only if nothing follows
// it.
std::vector<kiln::Map> records_of(const Bytes& stream, bool& ended) {
    std::vector<kiln::Map> out;
    size_t pos = 0;
    ended = false;
    while (pos + 4 <= stream.size()) {
        // Bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300. Widening each byte to uint32_t first
        // keeps a high top byte from being shifted into the sign bit of an int.
        const uint32_t n = uint32_t(stream[pos]) | uint32_t(stream[pos + 1]) << 8 |
                           uint32_t(stream[pos + 2]) << 16 | uint32_t(stream[pos + 3]) << 24;
        pos += 4;
        if (n == 0) {
            // `pos` is already past the length here, so equality means the zero was the last four
            // bytes.
            ended = pos == stream.size();
            break;
        }
        auto a = kiln::decode_answer(std::span(stream).subspan(pos, n));
        // A record that does not decode stops the walk with `ended` still false, keeping the
        // records read before it.
        if (!a) break;
        out.push_back(a->fields);
        pos += n;
    }
    return out;
}

TEST_F(EngineLibraryImages, AnswersTheSameImagesInlineAndStreamed) {
    // No page is named, yet the same two images are expected as for page 0 below, since page 1 has
    // none.
    const Answer inline_answer = call(Request("extractImages").i32("handleId", handle));
    ASSERT_TRUE(inline_answer.ok()) << inline_answer.message;
    ASSERT_TRUE(inline_answer.maps("images"));
    expect_images(*inline_answer.maps("images"));

    auto sink = host.write_buffer();
    // The array holds plain pointers; `sink` keeps ownership and must outlive both the call and
    // the reading of its contents.
    kiln::WriteBuffer* writers[] = {sink.get()};
    const Answer streamed =
        call(Request("extractImages").i32("handleId", handle).i32("page", 0), {}, writers);
    ASSERT_TRUE(streamed.ok()) << streamed.message;
    EXPECT_EQ(streamed.boolean("streamed"), true);
    EXPECT_EQ(streamed.i32("itemCount"), 2);
    bool ended = false;
    expect_images(records_of(sink->contents(), ended));
    EXPECT_TRUE(ended);
}

TEST_F(EngineLibraryImages, EmptyPagesAndErrors) {
    const Answer empty = call(Request("extractImages").i32("handleId", handle).i32("page", 1));
    ASSERT_TRUE(empty.ok());
    // The list must be present though empty, which tells a page without images from an answer that
    // lacks the field.
    ASSERT_TRUE(empty.maps("images"));
    EXPECT_TRUE(empty.maps("images")->empty());

    auto sink = host.write_buffer();
    kiln::WriteBuffer* writers[] = {sink.get()};
    const Answer none =
        call(Request("extractImages").i32("handleId", handle).i32("page", 1), {}, writers);
    EXPECT_EQ(none.i32("itemCount"), 0);
    // With no records, only the closing zero length is written.
    EXPECT_EQ(sink->contents(), Bytes(4, 0));

    EXPECT_FALSE(call(Request("extractImages").i32("handleId", handle).i32("page", 5)).ok());
    EXPECT_EQ(call(Request("extractImages").i32("handleId", handle + 1)).message,
              "document not found");
}

TEST(KilnProgram, ExtractImagesFromAFile) {
    kiln_test::TempDir dir;
    const Bytes pdf = two_pages();
    kiln_test::write_file(dir / "doc.pdf", std::string(pdf.begin(), pdf.end()));
    const auto r =
        kiln_test::run_command(std::string(KILN_BINARY_DIR) +
                               "/kiln call extractImages page=0 --doc " + dir.file("doc.pdf"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("ICCBased(3)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"jpeg\""), std::string::npos) << r.output;

    // --save-bytes writes each image, numbered before the extension, in list order.
    const std::string saved = std::string(KILN_BINARY_DIR) + "/kiln call extractImages --doc " +
                              dir.file("doc.pdf") + " --save-bytes " + dir.file("img.bin");
    // The page is appended to the shared command, so img.bin becomes img-0.bin and img-1.bin here
    // and the same output name serves page 1 below.
    EXPECT_EQ(kiln_test::run_command(saved + " page=0").status, 0);
    EXPECT_EQ(kiln_test::read_file(dir / "img-0.bin"), jpeg_bytes());
    EXPECT_EQ(kiln_test::read_file(dir / "img-1.bin"), Bytes(192, 'x'));
    EXPECT_FALSE(std::filesystem::exists(dir / "img-2.bin"));
    // A page without images saves nothing and is no failure.
    std::filesystem::remove(dir / "img-0.bin");
    EXPECT_EQ(kiln_test::run_command(saved + " page=1").status, 0);
    // The earlier img-0.bin was removed before this run, so finding one now would mean that page 1
    // had written it.
    EXPECT_FALSE(std::filesystem::exists(dir / "img-0.bin"));
}

// A page the document does not have is named as given, with the document's page count.
TEST(KilnProgram, SaysWhichPagesTheDocumentHas) {
    kiln_test::TempDir dir;
    const Bytes pdf = two_pages();
    kiln_test::write_file(dir / "doc.pdf", std::string(pdf.begin(), pdf.end()));
    // Pages count from 0, so "2" is the first index past the end of this two-page document.
    for (const char* op : {"render", "extractImages", "extract"})
        for (const char* page : {"2", "99", "-1"}) {
            // Inside a group, so that the command's own redirection of its errors stands.
            const auto r = kiln_test::run_command(
                "{ " + std::string(KILN_BINARY_DIR) + "/kiln call " + op + " page=" + page +
                " --doc " + dir.file("doc.pdf") + " 2>" + dir.file("err.txt") + "; }");
            EXPECT_EQ(r.status, 1) << op << " " << page;
            const Bytes err = kiln_test::read_file(dir / "err.txt");
            std::string text(err.begin(), err.end()); // the engine's warnings, then kiln's line
            // Starting the search at size - 2 skips the final newline. In "warn\nkiln: x\n" it
            // finds the newline at 4 and keeps the text from 5. With a single line rfind gives
            // npos, and npos + 1 wraps to 0, keeping it whole.
            text = text.substr(text.rfind('\n', text.size() - 2) + 1);
            EXPECT_EQ(text, std::string("kiln: Invalid PDF: Page index ") + page +
                                " out of range (document has 2 pages)\n")
                << op << " " << page;
        }
}

} // namespace
