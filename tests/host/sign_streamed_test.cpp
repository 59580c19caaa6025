// The streamed signed revision called directly: sources with stream cross-references and object
// streams signed and judged by the peers, and every refusal made before a byte is written,
// among them an output that would reach 10^10 bytes (a stream that only claims that size).
#include "host/sign.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "support/signature_peers.hpp"

namespace pdf_kiln::host {
namespace {

namespace sig = signatures;

using kiln_test::CollectingWriter;

// Bytes `head` at the start, `tail` at the end, spaces in between: a stream of any length
// whose document parts are read without the middle ever being produced.
class SparseReader final : public ReadSeek {
public:
    SparseReader(std::string head, std::string tail, uint64_t length)
        : head_(std::move(head)), tail_(std::move(tail)), length_(length) {}
    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
        size_t n = 0;
        for (; n < buf.size() && pos_ < length_; ++n, ++pos_) {
            const uint64_t tail_at = length_ - tail_.size();
            buf[n] = static_cast<uint8_t>(pos_ < head_.size() ? head_[pos_]
                                          : pos_ >= tail_at   ? tail_[pos_ - tail_at]
                                                              : ' ');
        }
        return n;
    }
    std::expected<uint64_t, IoError> seek(SeekPos p) override {
        pos_ = p.from == SeekFrom::Start ? p.start
               : p.from == SeekFrom::End ? length_ + static_cast<uint64_t>(p.delta)
                                         : pos_ + static_cast<uint64_t>(p.delta);
        return pos_;
    }

private:
    std::string head_, tail_;
    uint64_t length_;
    uint64_t pos_ = 0;
};

class SignStreamed : public ::testing::Test {
protected:
    void SetUp() override {
        keys = kiln_test::signing_keys();
        if (!keys) GTEST_SKIP() << "openssl is not installed";
        credentials = *sig::SigningCredentials::from_pkcs12(keys->bytes("leaf.p12"), "pw");
        config.credentials = credentials;
        config.reason = "streamed";
    }
    Status sign(const std::vector<uint8_t>& source, CollectingWriter& out) {
        kiln_test::MemoryReadSeek reader(source);
        return sign_streamed(reader, out, source.size(), config, credentials);
    }
    const kiln_test::SigningKeys* keys = nullptr;
    sig::SigningCredentials credentials;
    sig::SigningConfig config;
};

TEST_F(SignStreamed, StreamCrossReferencesAndObjectStreams) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>");
    b.object_stream(5, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}});
    b.finish_xref_stream(
        6, kiln_test::BuilderSection().set_extra("/ID [<00112233445566778899AABBCCDDEEFF> "
                                                 "<00112233445566778899AABBCCDDEEFF>]"));
    const auto source = b.data();
    CollectingWriter out;
    ASSERT_TRUE(sign(source, out));
    ASSERT_GT(out.bytes.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), out.bytes.begin()));
    const std::string revision(out.bytes.begin() + static_cast<ptrdiff_t>(source.size()),
                               out.bytes.end());
    // Numbered from the stream's /Size; /Prev names the stream; the old trailer's /ID stays.
    EXPECT_TRUE(revision.starts_with("7 0 obj\n<< /Type /Sig")) << revision.substr(0, 40);
    EXPECT_NE(revision.find(fmt::format("/Size 9 /Prev {} /Root 1 0 R /ID [", b.offset_of(6))),
              std::string::npos);
    EXPECT_NE(revision.find("/PageMode /UseOutlines"), std::string::npos);
    EXPECT_NE(revision.find("/Name <4A616E65205369676E6572>"), std::string::npos); // Jane Signer
    EXPECT_NE(revision.find("/M (D:"), std::string::npos);
    if (!kiln_test::have_signature_peers()) return;
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "s.pdf", std::string(out.bytes.begin(), out.bytes.end()));
    const auto verdict = kiln_test::judge_signed_file(dir.file("s.pdf"), keys->path("ca.pem"));
    EXPECT_TRUE(verdict.all_good()) << verdict.pdfsig_output;
}

TEST_F(SignStreamed, RefusalsComeBeforeAnyWrite) {
    kiln_test::PdfBuilder ok;
    ok.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    ok.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    ok.finish_classic();
    const auto good = ok.data();

    struct Case {
        std::string what;
        std::vector<uint8_t> source;
        uint64_t length;
        std::string message;
    };
    auto long_tail = good;
    long_tail.insert(long_tail.end(), 5000, '\n');
    const Case cases[] = {
        {"nothing to read", good, 0, "Invalid PDF: cannot find startxref"},
        {"startxref far from the end", long_tail, long_tail.size(),
         "Invalid PDF: cannot find startxref"},
        {"source shorter than its length", good, good.size() + 10, "IO error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiln_test::MemoryReadSeek reader(c.source);
        CollectingWriter out;
        auto s = sign_streamed(reader, out, c.length, config, credentials);
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().message().starts_with(c.message)) << s.error().message();
        EXPECT_TRUE(out.bytes.empty());
    }

    // A container that cannot fit the room left for it.
    sig::SigningConfig small = config;
    small.placeholder_len = 1002;
    CollectingWriter out;
    kiln_test::MemoryReadSeek reader(good);
    auto s = sign_streamed(reader, out, good.size(), small, credentials);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("does not fit"), std::string::npos);
    EXPECT_TRUE(out.bytes.empty());

    // A source of just under 10^10 bytes: its signed output could not be described by
    // ten-digit /ByteRange values.
    std::string head(good.begin(), good.end());
    const size_t xref = head.find("xref");
    const std::string tail_part = head.substr(xref);
    head.resize(xref);
    const uint64_t length = 9'999'990'000ULL;
    // The cross-reference section moves with the tail to the end of the stream; its own
    // offset has ten digits, like the placeholder written first.
    const size_t sx = tail_part.find("startxref\n") + 10;
    std::string tail = tail_part.substr(0, sx) + "0000000000\n%%EOF\n";
    const std::string at = std::to_string(length - tail.size());
    ASSERT_EQ(at.size(), 10u);
    tail.replace(sx, 10, at);
    SparseReader sparse(head, tail, length);
    CollectingWriter none;
    s = sign_streamed(sparse, none, length, config, credentials);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("/ByteRange can describe files below 10000000000 bytes"),
              std::string::npos)
        << s.error().message();
    EXPECT_TRUE(none.bytes.empty());
}

TEST(HexLower, TwoDigitsPerByte) {
    EXPECT_EQ(hex_lower({}), "");
    const std::vector<uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

} // namespace
} // namespace pdf_kiln::host
