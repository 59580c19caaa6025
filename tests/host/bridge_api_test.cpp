/*
 * Checks how an opened document is described to the host and how a stream is read to its end. The
 * encryption and permission tests hand small dictionaries straight to the functions under test.
 * The answer test encodes a description and reads it back with the request decoder, so both must
 * agree on the field format and its order. The last test drives a stream that fails after a set
 * number of reads.
 */
#include "host/bridge_api.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::host;

Dictionary encrypt_dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d.insert(k, v);
    return d;
}

TEST(OpenDescription, EncryptionAlgorithmCodes) {
    // A value of the wrong object type counts as unknown: a real Length of 128 or an R given as
    // the name 6 yields 0. V 4 is tried with R 4 and R 3, and R 3 yields 0.
    struct Case {
        Dictionary dict;
        uint8_t code;
    } cases[] = {
        {encrypt_dict({{"V", Object::integer(1)}}), 1},
        {encrypt_dict({{"V", Object::integer(2)}}), 0}, // RC4 without /Length 128
        {encrypt_dict({{"V", Object::integer(2)}, {"Length", Object::integer(128)}}), 2},
        {encrypt_dict({{"V", Object::integer(2)}, {"Length", Object::real(128)}}), 0},
        {encrypt_dict({{"V", Object::integer(4)}, {"R", Object::integer(4)}}), 3},
        {encrypt_dict({{"V", Object::integer(4)}, {"R", Object::integer(3)}}), 0},
        {encrypt_dict({{"V", Object::integer(5)}, {"R", Object::integer(5)}}), 4},
        {encrypt_dict({{"V", Object::integer(5)}, {"R", Object::integer(6)}}), 4},
        {encrypt_dict({{"V", Object::integer(5)}, {"R", Object::name("6")}}), 0},
        {encrypt_dict({{"V", Object::integer(3)}}), 0},
        {encrypt_dict({{"V", Object::real(1)}}), 0},
        {encrypt_dict({{"Filter", Object::name("Standard")}}), 0},
        {Dictionary(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encryption_algorithm_code(&c.dict), c.code) << c.dict.debug();
    EXPECT_EQ(encryption_algorithm_code(nullptr), 0);
}

TEST(OpenDescription, PermissionBitsAreTheLowEightBitsOfP) {
    // -3904 is -4096 + 192, so its low eight bits are 0xC0, or 192.
    const Dictionary p = encrypt_dict({{"P", Object::integer(-3904)}});
    EXPECT_EQ(permission_bits_of(&p), 192);
    const Dictionary all = encrypt_dict({{"P", Object::integer(-1)}});
    EXPECT_EQ(permission_bits_of(&all), 255);
    // If the real were converted, -4 would give 252; 255 shows that it is treated like a missing
    // P.
    const Dictionary real = encrypt_dict({{"P", Object::real(-4)}});
    EXPECT_EQ(permission_bits_of(&real), 255);
    const Dictionary none = encrypt_dict({{"V", Object::integer(1)}});
    EXPECT_EQ(permission_bits_of(&none), 255);
    EXPECT_EQ(permission_bits_of(nullptr), 255);
}

TEST(OpenDescription, AnswerFieldsInOrder) {
    OpenDocumentInfo info;
    info.page_count = 2;
    info.version_major = 2;
    info.version_minor = 0;
    info.title = "T";
    info.creation_date = "D:2024";
    info.pages = {{842, 595, 90}, {612, 792, 0}};
    std::vector<uint8_t> a = encode_open_answer(7, info);
    // The answer body read back as a request's arguments; the views point into `bytes`.
    std::vector<uint8_t> bytes = {1, 'x'};
    // The answer's leading byte is left out and the bytes 1 and 'x' stand in its place as the head
    // of a request; the fields after it are copied unchanged.
    bytes.insert(bytes.end(), a.begin() + 1, a.end());
    auto req = decode_request(bytes);
    ASSERT_EQ(a[0], 1);
    ASSERT_TRUE(req) << req.error();
    std::vector<std::string_view> keys;
    for (const auto& f : req->args) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{
                        "handleId", "pageCount", "version", "isEncrypted", "requiresPassword",
                        "isTagged", "encryptionAlgorithm", "permissionBits", "title", "author",
                        "subject", "keywords", "producer", "creator", "creationDate", "pages"}));
    const FieldReader f = req->reader();
    EXPECT_EQ(f.get_i32("handleId"), 7);
    EXPECT_EQ(f.get_i32("pageCount"), 2);
    EXPECT_EQ(f.get_str("version"), "2.0");
    // Not set on info above, so this is what an untouched description reports.
    EXPECT_EQ(f.get_i32("permissionBits"), 255);
    EXPECT_EQ(f.get_str("creationDate"), "D:2024");
    const auto* pages = f.get_map_list("pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->size(), 2u);
    const FieldReader p0 = fields_of((*pages)[0]);
    // The index is not part of the input; it follows from the page's place in the list.
    EXPECT_EQ(p0.get_i32("index"), 0);
    EXPECT_EQ(p0.get_number("width"), 842);
    EXPECT_EQ(p0.get_number("height"), 595);
    EXPECT_EQ(p0.get_i32("rotation"), 90);
    EXPECT_EQ(fields_of((*pages)[1]).get_i32("index"), 1);
}

// A stream that delivers `good` reads of 10 bytes and then fails.
class FailingStream final : public ReadSeek {
public:
    explicit FailingStream(int good) : good_(good) {}
    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
        // The count goes up on the failing call too, so reads_ tells how often the stream was
        // asked.
        if (reads_++ >= good_)
            return std::unexpected(IoError{IoErrorKind::Other, "host read failed"});
        // A read gives 10 bytes and not 0, so no end of stream comes before the failure.
        std::memset(buf.data(), 'a', 10);
        return 10;
    }
    std::expected<uint64_t, IoError> seek(SeekPos) override { return 0; }
    int reads_ = 0;

private:
    int good_;
};

TEST(ReadStreamToEnd, TheFirstFailureFailsTheWholeRead) {
    FailingStream s(2);
    auto r = read_stream_to_end(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "host read failed");
    // Two good reads and the failing one. A higher count would mean that reading went on after the
    // error.
    EXPECT_EQ(s.reads_, 3);
}

} // namespace
