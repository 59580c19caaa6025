/*
 * Checks a binary request decoder and answer writer against bytes laid out by hand. A request is
 * an operation name and a count of arguments, each with a key, a one-byte tag and a payload; map
 * lists hold length-prefixed blobs with the same field layout. The decoder tests build input with
 * a small chained assembler, which can also produce lengths and counts that are wrong. The writer
 * tests compare exact bytes, or feed an answer back through the decoder, which works because both
 * directions share the field layout. The last tests cover buffer reuse, text written in pieces and
 * the writer's limits.
 */
#include "host/binary_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pdf_kiln::host;
using Bytes = std::vector<uint8_t>;

// A small request assembler for the decoder tests.
struct Wire {
    Bytes b;
    Wire& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // The number writers copy the value's bytes as they lie in memory, so they give the format's
    // order, low byte first, on a little-endian host.
    Wire& u16(uint16_t v) { return raw(&v, 2); }
    Wire& u32(uint32_t v) { return raw(&v, 4); }
    Wire& i32(int32_t v) { return raw(&v, 4); }
    Wire& i64(int64_t v) { return raw(&v, 8); }
    Wire& f64(double v) {
        uint64_t w = std::bit_cast<uint64_t>(v);
        return raw(&w, 8);
    }
    Wire& text(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A key has a one-byte length, so this holds only up to 255 bytes; the cast would silently cut
    // a longer length. Text values, below, have a four-byte length instead.
    Wire& key(std::string_view k) { return u8(static_cast<uint8_t>(k.size())).text(k); }
    Wire& str(std::string_view s) { return u32(static_cast<uint32_t>(s.size())).text(s); }
    Wire& bytes(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Wire& raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    // `args` is only what the header claims. It is not checked against the fields appended later,
    // which lets a case announce an argument that never comes.
    static Wire request(std::string_view op, uint16_t args) {
        Wire w;
        w.key(op).u16(args);
        return w;
    }
};

// Gives "ok" on success, so a malformed request that decodes shows up as a readable mismatch in
// the table test.
std::string decode_error(const Bytes& b) {
    auto r = decode_request(b);
    return r ? std::string("ok") : std::string(r.error());
}

TEST(BinaryCodec, MalformedRequestsFailWithTheDecoderMessages) {
    Bytes nested_too_deep;
    {
        // Each level: one MapList of one blob holding one field with the next level.
        Bytes inner = Wire().u16(0).b; // the innermost blob: no fields
        // Each pass puts the blob so far inside a new list, giving kMaxMapNesting + 1 lists. The
        // request's own argument adds one more around them.
        for (int level = 0; level < kMaxMapNesting + 1; ++level) {
            Wire blob;
            blob.u16(1)
                .key("m")
                .u8(10)
                .u32(1)
                .u32(static_cast<uint32_t>(inner.size()))
                .bytes(inner);
            // The new blob replaces the old one only now, because the old one's size and bytes
            // were needed while building it.
            inner = blob.b;
        }
        // `inner` is now a blob; the request's argument is a MapList holding it.
        nested_too_deep = Wire::request("x", 1)
                              .key("m")
                              .u8(10)
                              .u32(1)
                              .u32(static_cast<uint32_t>(inner.size()))
                              .bytes(inner)
                              .b;
    }
    // In "field runs past blob" the blob's length of 5 covers the field count (2), the key (2) and
    // the tag (1). The text's length and its "z" lie behind it, so reading must stop at the blob's
    // end even though the buffer goes on. The counts of 0xFFFFFFFF are claims without data behind
    // them and have to fail as a short buffer. 0xE2 starts a three-byte UTF-8 character that 0x28
    // cannot continue, and 0xC0 is never valid in UTF-8.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"empty", {}, "unexpected end of data"},
        {"name only", Wire().key("open").b, "unexpected end of data"},
        {"name longer than buffer", Wire().u8(9).text("open").b, "unexpected end of data"},
        {"name not utf8", Wire().u8(1).u8(0xFF).b, "invalid utf8"},
        {"single zero byte", {0}, "unexpected end of data"},
        {"missing argument", Wire::request("open", 1).b, "unexpected end of data"},
        {"key runs past end", Wire::request("open", 1).u8(8).text("hand").b,
         "unexpected end of data"},
        {"key not utf8", Wire::request("open", 1).u8(1).u8(0xC0).u8(0).b, "invalid utf8"},
        {"missing tag", Wire::request("open", 1).key("k").b, "unexpected end of data"},
        {"short i32", Wire::request("o", 1).key("k").u8(1).u8(1).u8(2).b, "unexpected end of data"},
        {"short f64", Wire::request("o", 1).key("k").u8(3).u32(0).b, "unexpected end of data"},
        {"short bool", Wire::request("o", 1).key("k").u8(4).b, "unexpected end of data"},
        {"text past end", Wire::request("o", 1).key("k").u8(5).u32(10).text("abc").b,
         "unexpected end of data"},
        {"text not utf8", Wire::request("o", 1).key("k").u8(5).u32(2).u8(0xE2).u8(0x28).b,
         "invalid utf8"},
        {"huge i32 list count", Wire::request("o", 1).key("k").u8(7).u32(0xFFFFFFFF).i32(1).b,
         "unexpected end of data"},
        {"huge string list count", Wire::request("o", 1).key("k").u8(9).u32(0xFFFFFFFF).b,
         "unexpected end of data"},
        {"string list element not utf8",
         Wire::request("o", 1).key("k").u8(9).u32(1).u32(1).u8(0xFF).b, "invalid utf8"},
        {"huge map list count", Wire::request("o", 1).key("k").u8(10).u32(0xFFFFFFFF).b,
         "unexpected end of data"},
        {"blob of one byte", Wire::request("o", 1).key("k").u8(10).u32(1).u32(1).u8(0).b,
         "unexpected end of data"},
        // The field's text is in the buffer but past the end of its blob.
        {"field runs past blob",
         Wire::request("o", 1)
             .key("k")
             .u8(10)
             .u32(1)
             .u32(5)
             .u16(1)
             .key("a")
             .u8(5)
             .u32(1)
             .text("z")
             .b,
         "unexpected end of data"},
        {"nesting too deep", nested_too_deep, "nesting too deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.name;
}

TEST(BinaryCodec, DecodesEveryTag) {
    // The 0xAA after the two announced fields lies within the blob's length. It is skipped, just
    // as bytes after the request's last argument are.
    const Bytes blob = Wire().u16(2).key("n").u8(1).i32(9).key("s").u8(5).str("hi").u8(0xAA).b;
    // Keys "a" to "j" carry tags 1 to 10 in order, and "k" carries tag 0, which has no payload.
    // The count of 11 must match, because it alone tells the decoder where the arguments end.
    const Bytes req = Wire::request("op", 11)
                          .key("a")
                          .u8(1)
                          .i32(-5)
                          .key("b")
                          .u8(2)
                          .i64(int64_t{1} << 40)
                          .key("c")
                          .u8(3)
                          .f64(2.5)
                          .key("d")
                          .u8(4)
                          .u8(7) // any non-zero byte is true
                          .key("e")
                          .u8(5)
                          .str("héllo")
                          .key("f")
                          .u8(6)
                          .u32(3)
                          .u8(0)
                          .u8(0xFF)
                          .u8(1)
                          .key("g")
                          .u8(7)
                          .u32(2)
                          .i32(3)
                          .i32(-4)
                          .key("h")
                          .u8(8)
                          .u32(1)
                          .f64(-1.25)
                          .key("i")
                          .u8(9)
                          .u32(2)
                          .str("x")
                          .str("")
                          .key("j")
                          .u8(10)
                          .u32(1)
                          .u32(static_cast<uint32_t>(blob.size()))
                          .bytes(blob)
                          .key("k")
                          .u8(0)
                          .text("trailing bytes are ignored")
                          .b;
    // The decoded string lists hold string_view, which owns nothing, so `req` is a named variable
    // that outlives `r`.
    auto r = decode_request(req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->op, "op");
    ASSERT_EQ(r->args.size(), 11u);
    const FieldReader f = r->reader();
    EXPECT_EQ(f.get_i32("a"), -5);
    EXPECT_EQ(f.get_i64("b"), int64_t{1} << 40);
    EXPECT_EQ(f.get_number("c"), 2.5);
    EXPECT_EQ(f.get_bool("d"), true);
    EXPECT_EQ(f.get_str("e"), "héllo");
    ASSERT_TRUE(f.get_bytes("f"));
    // Begin and end come from two separate calls, which works only because both give a view of the
    // same bytes and not a fresh copy.
    EXPECT_EQ(Bytes(f.get_bytes("f")->begin(), f.get_bytes("f")->end()), (Bytes{0, 0xFF, 1}));
    ASSERT_NE(f.get_i32_list("g"), nullptr);
    EXPECT_EQ(*f.get_i32_list("g"), (std::vector<int32_t>{3, -4}));
    EXPECT_EQ(f.get_f64_list("h"), (std::vector<double>{-1.25}));
    ASSERT_NE(f.get_str_list("i"), nullptr);
    EXPECT_EQ(*f.get_str_list("i"), (std::vector<std::string_view>{"x", ""}));
    // The list getters return a pointer, null when nothing fits, so it is checked before use.
    const auto* maps = f.get_map_list("j");
    ASSERT_NE(maps, nullptr);
    ASSERT_EQ(maps->size(), 1u);
    EXPECT_EQ(fields_of((*maps)[0]).get_i32("n"), 9);
    EXPECT_EQ(fields_of((*maps)[0]).get_str("s"), "hi");
    // The null argument is looked up by position, since it has no value for a typed getter to
    // return.
    EXPECT_EQ(r->args[10].value.tag(), WireTag::Null);
}

TEST(BinaryCodec, UnknownTagsCarryNoPayload) {
    // Tag 11 decodes as Null, and the byte after it is the next argument's key length.
    const Bytes req = Wire::request("o", 2).key("x").u8(11).key("y").u8(1).i32(4).b;
    auto r = decode_request(req);
    ASSERT_TRUE(r) << r.error();
    // Had the decoder assumed a payload for the unknown tag, it would have eaten the length of "y"
    // and lost its place for the rest of the request.
    EXPECT_EQ(r->args[0].value.tag(), WireTag::Null);
    EXPECT_EQ(r->args[1].key, "y");
    EXPECT_EQ(r->reader().get_i32("y"), 4);
}

// A getter walks the arguments in order and passes over those whose key matches but whose type it
// does not accept. Of the three "handleId" entries, the text "7" is skipped, 5 is taken and 3 is
// never reached.
TEST(BinaryCodec, GettersTakeTheFirstArgumentOfAnAcceptedType) {
    const Bytes req = Wire::request("o", 6)
                          .key("handleId")
                          .u8(5)
                          .str("7")
                          .key("handleId")
                          .u8(1)
                          .i32(5)
                          .key("handleId")
                          .u8(1)
                          .i32(3)
                          .key("big")
                          .u8(2)
                          .i64(0x1'0000'0007)
                          .key("neg")
                          .u8(1)
                          .i32(-2)
                          .key("pw")
                          .u8(6)
                          .u32(1)
                          .u8('x')
                          .b;
    auto r = decode_request(req);
    ASSERT_TRUE(r) << r.error();
    const FieldReader f = r->reader();
    EXPECT_EQ(f.get_i32("handleId"), 5); // the text is passed over
    // 0x1'0000'0007 is 4294967303; dropping everything above 32 bits leaves 7. The 64-bit and
    // number getters keep the whole value.
    EXPECT_EQ(f.get_i32("big"), 7);      // low 32 bits
    EXPECT_EQ(f.get_i64("neg"), -2);     // widened with its sign
    EXPECT_EQ(f.get_number("big"), 4294967303.0);
    EXPECT_FALSE(f.get_str("pw")); // bytes are not a text
    EXPECT_FALSE(f.get_i32("missing"));
    // The absent key "handle" is the beginning of "handleId", so a comparison by prefix would
    // wrongly find 5.
    EXPECT_FALSE(f.get_i32("handle")); // keys match whole
}

TEST(BinaryCodec, AnswerLayouts) {
    // An empty success is the status byte 1 followed by a two-byte field count of 0.
    EXPECT_EQ(ResponseWriter().finish(), (Bytes{1, 0, 0}));

    ResponseWriter w;
    w.put_bool("ok", true);
    // Read in order: status 1, count 1 in two bytes, key length 2, "ok", tag 4 for a boolean,
    // value 1. The writer is moved from and must not be used after finish.
    EXPECT_EQ(std::move(w).finish(), (Bytes{1, 1, 0, 2, 'o', 'k', 4, 1}));

    Bytes err = encode_error_response("document not found");
    // One status byte 0, four bytes of length and 18 of text make 23. An error has no field count
    // and no key.
    ASSERT_EQ(err.size(), 23u);
    EXPECT_EQ(Bytes(err.begin(), err.begin() + 5), (Bytes{0, 18, 0, 0, 0}));
    EXPECT_EQ(std::string(err.begin() + 5, err.end()), "document not found");
    EXPECT_EQ(encode_error_response(""), (Bytes{0, 0, 0, 0, 0}));

    // A map element has no status byte; it starts directly with its field count.
    EXPECT_EQ(ResponseWriter().into_map_element(), (Bytes{0, 0}));
    // Cancellation is a status of its own, 2, with nothing after it.
    EXPECT_EQ(cancelled_response(), Bytes{2});
}

TEST(BinaryCodec, AnswersReadBackThroughTheDecoder) {
    // An answer body has the layout of a MapList blob, so the decoder reads it back.
    ResponseWriter inner;
    inner.put_i32("index", 3);
    inner.put_f64("width", 595.5);
    std::vector<Bytes> elements{std::move(inner).into_map_element(),
                                ResponseWriter().into_map_element()};

    ResponseWriter w;
    w.put_i32("i", -1);
    w.put_f64("f", 0.1);
    w.put_str("s", "text");
    w.put_bytes("b", Bytes{9, 8});
    w.put_map_list("pages", elements);
    Bytes answer = std::move(w).finish();
    ASSERT_EQ(answer[0], 1);
    // The shift binds tighter than the |, so this joins the low byte with the high byte moved up
    // by 8. The five fields include the map list as one.
    EXPECT_EQ(answer[1] | answer[2] << 8, 5);

    // The answer's status byte is dropped and an operation name put in its place. What follows,
    // the field count and the fields, is then laid out just as in a request.
    Bytes as_request = Wire().key("op").b;
    as_request.insert(as_request.end(), answer.begin() + 1, answer.end());
    auto r = decode_request(as_request);
    ASSERT_TRUE(r) << r.error();
    const FieldReader f = r->reader();
    EXPECT_EQ(f.get_i32("i"), -1);
    EXPECT_EQ(f.get_number("f"), 0.1);
    EXPECT_EQ(f.get_str("s"), "text");
    const auto* pages = f.get_map_list("pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ(fields_of((*pages)[0]).get_i32("index"), 3);
    EXPECT_EQ(fields_of((*pages)[0]).get_number("width"), 595.5);
    // An element without fields keeps its place in the list and is not left out.
    EXPECT_TRUE((*pages)[1].fields.empty());
}

TEST(BinaryCodec, BytesHandedOverWriteTheSameAnswerAsBytesCopied) {
    // A large value with room to spare becomes the answer's buffer (a rendered page is not copied
    // again); a small one, or one with no room for the fields before it, is copied. Either way the
    // answer, fields put afterwards included, is byte for byte the copied one.
    struct Case {
        const char* name;
        size_t size;
        // The room must hold what comes before the data: 3 bytes of status and count, 11 for
        // "width", 12 for "height" and 10 for the key, tag and length of "data", 36 in all. The
        // field put afterwards needs 8 more.
        size_t spare; // capacity beyond the size
        bool taken_over;
    };
    for (const Case c : {Case{"large with room", size_t{3} << 20, 4096, true},
                         Case{"large without room", size_t{3} << 20, 0, false},
                         Case{"small with room", 100, 4096, false}}) {
        Bytes value;
        // Reserving the full amount first keeps push_back from reallocating, so the spare room
        // stays as planned. The case with no room relies on reserve giving no more than was asked
        // for.
        value.reserve(c.size + c.spare);
        // The term i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that, so data
        // displaced by 256 bytes would not compare equal.
        for (size_t i = 0; i < c.size; ++i) value.push_back(uint8_t(i * 7 + i / 251));
        // Taken before the move, as the address to compare with the finished answer's buffer.
        const uint8_t* storage = value.data();
        // Forwarding keeps the kind of argument: a span is copied from, while a vector passed as
        // an rvalue may give up its buffer.
        auto answer = [](auto&& data) {
            ResponseWriter w;
            w.put_i32("width", 4725);
            w.put_i32("height", 8400);
            w.put_bytes("data", std::forward<decltype(data)>(data));
            w.put_bool("after", true);
            return std::move(w).finish();
        };
        // The copying call has to run first, since the next line moves `value` away.
        const Bytes copied = answer(ByteSpan(value));
        Bytes handed = answer(std::move(value));
        EXPECT_EQ(handed, copied) << c.name;
        // An equal address means the value's own storage became the answer. The other two cases
        // must show a different one, so an unwanted takeover fails as well.
        EXPECT_EQ(handed.data() == storage, c.taken_over) << c.name;
    }
}

TEST(BinaryCodec, TextWrittenInPiecesReadsAsOneText) {
    // Pieces of every size, with guesses of the whole length too low, right, too high and none,
    // give the bytes put_str gives; the fields around it stay in place.
    const std::string long_piece(5000, 'x');
    // Empty pieces at both ends must add nothing, and the long one dwarfs the low guesses. The
    // whole is 8 + 1 + 5000 + 2 = 5011 bytes.
    const std::vector<std::string_view> pieces{"", "page one", "\n", long_piece, "\xc3\xa9", ""};
    std::string whole;
    for (std::string_view p : pieces) whole += p;
    // The guess may affect only how much memory is set aside. Even 501,100 for 5,011 bytes must
    // leave no trace in the answer.
    for (size_t room : {size_t{0}, size_t{1}, whole.size(), whole.size() * 100}) {
        ResponseWriter w;
        w.put_i32("n", 1);
        w.begin_str("text");
        for (std::string_view p : pieces) w.append_str(p, room);
        // The length stands before the text but is known only after the last piece, so the field
        // must be closed before the next one is put.
        w.end_str();
        w.put_bool("ok", true);
        ResponseWriter once;
        once.put_i32("n", 1);
        once.put_str("text", whole);
        once.put_bool("ok", true);
        EXPECT_EQ(std::move(w).finish(), std::move(once).finish()) << room;
    }
    // With no piece at all, the field is still written, with a length of 0.
    ResponseWriter empty;
    empty.begin_str("t");
    empty.end_str();
    ResponseWriter put;
    put.put_str("t", "");
    EXPECT_EQ(std::move(empty).finish(), std::move(put).finish());
}

TEST(BinaryCodec, WriterRefusesKeysAndCountsTheFormatCannotHold) {
    ResponseWriter w;
    // The key length is one byte, so 255 is the longest key; 256 would be stored as 0 and garble
    // everything after it.
    EXPECT_THROW(w.put_i32(std::string(256, 'k'), 1), std::length_error);
    ResponseWriter full;
    // The field count has two bytes, so 65,535 fields are the most an answer can hold and all of
    // these must succeed. One more would wrap the count to 0, hence the exception.
    for (int i = 0; i < 65535; ++i) full.put_bool("k", true);
    EXPECT_THROW(full.put_bool("k", true), std::length_error);
}

} // namespace
