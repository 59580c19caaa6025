/*
 * Checks reading of objects packed in an object stream, both all at once and one member at a time
 * through an index. A stream's data starts with pairs of object number and offset; /First says
 * where the bodies begin, and offsets count from there. Each test writes such data as text, wraps
 * it with the helper and compares members, error texts or captured warnings. Errors in the
 * dictionary or header fail the whole stream, while a bad member is only left out. The later tests
 * use the full parse as the reference for the index.
 */
#include "objstm.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "parser.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

// The dictionary text must be well formed, as the parse result is dereferenced unchecked. The
// dictionary is copied because that result is a temporary. The data is stored as given, so a
// /Filter in the text must already match the bytes.
Object objstm(std::string_view dict, std::string_view data) {
    const Dictionary d = *parse_object(as_bytes(dict))->second.as_dict();
    return Object::stream(d, Bytes(data.begin(), data.end()));
}

TEST(ParseObjectStream, Members) {
    // "10 0 11 25 " is 11 bytes: /First 11, objects at 0 and 25 after it.
    std::string data = "10 0 11 25 ";
    data += "<< /A 1 >>";
    // Pads with spaces up to byte 36, so that the string appended next starts exactly at offset 25
    // after the 11 header bytes.
    data.resize(11 + 25, ' ');
    data += "(eleven)";
    auto m = parse_object_stream(objstm("<< /Type /ObjStm /N 2 /First 11 >>", data), {});
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->at(10).as_dict()->get_integer("A"), 1);
    EXPECT_EQ(*m->at(11).as_string(), Bytes({'e', 'l', 'e', 'v', 'e', 'n'}));
}

TEST(ParseObjectStream, FlateDecodedAndBuilderMade) {
    // Offsets 2 and 5 point at the spaces before /N and the array, so leading whitespace must be
    // skipped. The header size passed as /First is that of the uncompressed text, because /First
    // applies after decoding.
    const std::string header = "1 0 2 2 3 5 ";
    const std::string data = header + "42 /N [1 2]";
    Object stream = objstm(
        fmt::format("<< /Type /ObjStm /N 3 /First {} /Filter /FlateDecode >>", header.size()),
        kiln_test::flate(data));
    auto m = parse_object_stream(stream, {});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->at(1).as_integer(), 42);
    EXPECT_TRUE(m->at(2).is_name("N"));
    EXPECT_EQ(m->at(3).as_array()->size(), 2u);
}

TEST(ParseObjectStream, HeaderRules) {
    struct Case {
        std::string dict;
        std::string data;
        std::optional<std::string> error; // message text, or success
        std::vector<uint32_t> members;
    };
    // In the first case the bodies "1 2" start at byte 8, so number 5 is listed for 1 and then for
    // 2. In the second, /First ends the header after two pairs; the "9 9" behind it is not taken
    // as a third, and pairs are numbered from 0. A plus sign is accepted on either number, a minus
    // sign on neither.
    const Case cases[] = {
        {"<< /N 2 /First 8 >>", "5 0 5 2 1 2", std::nullopt, {5}}, // repeated number: the later one
        {"<< /N 3 /First 8 >>", "1 0 2 2 9 9", "failed to parse object number for pair 2", {}},
        {"<< /N 1 /First 7 >>", "+12 +0 7", std::nullopt, {12}},
        {"<< /N 1 /First 5 >>", "-12 0", "invalid object number: -12", {}},
        {"<< /N 1 /First 5 >>", "1 x  5", "failed to parse offset for pair 0", {}},
        {"<< /N 1 /First 4 >>", "1 -1", "invalid offset: -1", {}},
        {"<< /N 0 /First 0 >>", "", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto m = parse_object_stream(objstm(c.dict, c.data), {});
        if (c.error) {
            ASSERT_FALSE(m) << c.data;
            EXPECT_EQ(m.error().kind(), PdfErrorKind::ParseError);
            EXPECT_EQ(m.error().text(), *c.error);
            EXPECT_EQ(m.error().offset(), 0u);
            continue;
        }
        ASSERT_TRUE(m) << c.data << ": " << m.error();
        std::vector<uint32_t> got;
        for (const auto& [n, o] : *m) got.push_back(n);
        // Sorted so the comparison does not depend on the order in which the container yields its
        // members.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.members) << c.data;
    }
    // The later of two members with one number is the one kept.
    auto repeated = parse_object_stream(objstm("<< /N 2 /First 8 >>", "5 0 5 2 1 2"), {});
    EXPECT_EQ(repeated->at(5).as_integer(), 2);
}

TEST(ParseObjectStream, DictionaryRules) {
    struct Case {
        Object stream;
        std::string message;
    };
    // These failures are of kind InvalidPdf, unlike the ParseError of a bad header. A real such as
    // 2.0 does not count as an integer, so /First is reported as missing. The limits are
    // inclusive: 1000000 members pass and 1000001 do not.
    const Case cases[] = {
        {Object::integer(1), "object stream is not a Stream object"},
        {objstm("<< /Type /XRef /N 1 /First 0 >>", ""), "expected /Type /ObjStm, got /Type /XRef"},
        {objstm("<< /First 0 >>", ""), "object stream missing /N entry"},
        {objstm("<< /N 1 /First 2.0 >>", ""), "object stream missing /First entry"},
        {objstm("<< /N 1000001 /First 0 >>", ""), "invalid object stream /N value: 1000001"},
        {objstm("<< /N -1 /First 0 >>", ""), "invalid object stream /N value: -1"},
        {objstm("<< /N 1 /First 10000001 >>", ""), "invalid object stream /First value: 10000001"},
        {objstm("<< /N 1 /First 20 >>", "1 0"),
         "object stream data too short: 3 bytes, expected at least 20"},
    };
    for (const Case& c : cases) {
        auto m = parse_object_stream(c.stream, {});
        ASSERT_FALSE(m) << c.message;
        EXPECT_EQ(m.error().kind(), PdfErrorKind::InvalidPdf);
        EXPECT_EQ(m.error().text(), c.message);
    }
    // /N 1000000 is accepted (and then the header runs short).
    auto big = parse_object_stream(objstm("<< /N 1000000 /First 4 >>", "1 0 5"), {});
    ASSERT_FALSE(big);
    // The four header bytes "1 0 " hold pair 0 only, so getting as far as pair 1 shows that the
    // count itself was accepted.
    EXPECT_EQ(big.error().text(), "failed to parse object number for pair 1");
    // A /Type that is not a name is not checked.
    EXPECT_TRUE(parse_object_stream(objstm("<< /Type (x) /N 0 /First 0 >>", ""), {}));
}

TEST(ParseObjectStream, BadMembersAreLeftOut) {
    log::Capture cap;
    // Object 1 is a bare keyword, object 2 lies beyond the data, object 3 is fine.
    const std::string header = "1 0 2 99 3 7 ";
    // After the header come 11 bytes: "endobj" and a space take 7, which puts "(ok)" at offset 7.
    // Offset 99 is measured against those 11 bytes, not the whole data.
    auto m = parse_object_stream(
        objstm(fmt::format("<< /N 3 /First {} >>", header.size()), header + "endobj (ok)"), {});
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size(), 1u);
    EXPECT_TRUE(m->contains(3));
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse object 1 from stream at offset 0"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Object 2 offset 99 is beyond stream data length 11"),
              1u);
}

TEST(ParseObjectStream, HostileHeaderWorkIsBounded) {
    // Many members pointing into deeply nested parentheses: each parse would scan to the end.
    log::Capture cap;
    // Member i starts at parenthesis i and closes near the far end, so parsing all 20000 in full
    // would read about 7.6 billion bytes. The stream must still succeed, with members dropped once
    // the budget is spent. The exact number kept is not fixed here.
    const size_t depth = 200000;
    std::string objects(depth, '(');
    objects += std::string(depth, ')');
    std::string header;
    const int members = 20000;
    for (int i = 0; i < members; ++i) header += fmt::format("{} {} ", i + 1, i);
    auto m = parse_object_stream(
        objstm(fmt::format("<< /N {} /First {} >>", members, header.size()), header + objects), {});
    ASSERT_TRUE(m) << m.error();
    EXPECT_LT(m->size(), static_cast<size_t>(members));
    EXPECT_GE(cap.count(log::Level::Warn, "parsing budget exhausted"), 1u);
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

TEST(ObjectStreamIndex, MembersOneAtATime) {
    // 7 is listed twice: the later copy fails to parse, so the earlier one stands, as in the
    // full parse. 9 points past the data.
    const std::string header = "7 0 8 12 7 80 9 500 ";
    std::string data = header + "<< /A 1 >>  << /Type /Page /MediaBox [0 0 5 5] /Big [1 2 3] >>";
    // The first body and its two spaces fill 12 bytes, so object 8 starts at 12. Padding to 80
    // places the unparsable text where the second entry for 7 points; the bodies before it must
    // stay shorter than 80 or they would be cut.
    data.resize(header.size() + 80, ' ');
    data += ") broken";
    const Object stream =
        objstm(fmt::format("<< /Type /ObjStm /N 4 /First {} >>", header.size()), data);
    auto index = index_object_stream(stream, {});
    ASSERT_TRUE(index) << index.error();
    // Counts header pairs, not distinct numbers: 7 is counted twice and 9 is included although its
    // offset is out of range.
    EXPECT_EQ(index->member_count(), 4u);
    const ObjectStreamMembers all = parse_object_stream(stream, {}).value();

    // Starts after the full parse, which meets the same bad offset, so the single warning counted
    // below comes from the lookup of 9.
    log::Capture cap;
    auto seven = index->member(7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, all.at(7));
    EXPECT_EQ(*index->member(8), all.at(8));
    EXPECT_FALSE(index->member(9));
    EXPECT_FALSE(index->member(10)); // not listed
    EXPECT_EQ(cap.count(log::Level::Warn, "Object 9 offset 500 is beyond stream data length"), 1u);

    static constexpr std::string_view kKeys[] = {"MediaBox"};
    // A subset lookup returns a dictionary holding only the requested keys, with values equal to
    // those of the full parse.
    auto page = index->member_subset(8, kKeys);
    ASSERT_TRUE(page && page->as_dict());
    EXPECT_FALSE(page->as_dict()->contains("Type")); // only the keys asked for
    EXPECT_EQ(*page->as_dict()->get("MediaBox"), *all.at(8).as_dict()->get("MediaBox"));
    EXPECT_FALSE(page->as_dict()->contains("Big"));
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// Member lookup through the number table must give what the full parse keeps, for dense runs
// of numbers, for numbers spread too far apart to index directly, and for hostile headers.
TEST(ObjectStreamIndex, LookupAgreesWithFullParse) {
    struct Case {
        std::string name;
        std::vector<std::pair<uint64_t, uint64_t>> pairs; // number, offset into `bodies`
        std::string bodies;
    };
    // The bodies start at 0, 2 and 8 and the text is 14 bytes long. Offset 14 is therefore the end
    // of the data, or the start of the stray " )" where a case appends it. Offsets 3 and 9 land
    // inside the string and the name; whatever the full parse makes of them, the index must match.
    const std::string three = "1 (two) /Three";
    const Case cases[] = {
        {"dense", {{10, 0}, {11, 2}, {12, 8}}, three},
        {"spread", {{5, 0}, {4000000000, 2}, {70000, 8}}, three},
        {"extremes", {{0, 0}, {4294967295, 2}, {1, 8}}, three},
        {"duplicates, later wins", {{3, 0}, {4, 2}, {3, 8}}, three},
        {"duplicate whose later copy fails", {{3, 0}, {3, 14}, {4, 8}}, three + " )"},
        {"same offset twice", {{20, 2}, {21, 2}, {22, 2}}, three},
        {"offset at and past the end", {{6, 14}, {7, 99}, {8, 0}}, three},
        {"offset inside another member", {{30, 3}, {31, 9}}, three},
        {"spread duplicates", {{9, 0}, {900000000, 2}, {9, 8}, {900000000, 14}}, three + " )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string header;
        for (const auto& [n, off] : c.pairs) header += fmt::format("{} {} ", n, off);
        const Object stream = objstm(
            fmt::format("<< /Type /ObjStm /N {} /First {} >>", c.pairs.size(), header.size()),
            header + c.bodies);
        // Takes in the warnings that the deliberately broken members cause; none are checked here.
        log::Capture quiet;
        const ObjectStreamMembers all = parse_object_stream(stream, {}).value();
        auto index = index_object_stream(stream, {});
        ASSERT_TRUE(index) << index.error();
        std::vector<uint32_t> probes = {0, 1, 2, 4294967295u, 4294967294u};
        for (const auto& [n, off] : c.pairs)
            for (int64_t d : {-1, 0, 1})
                probes.push_back(static_cast<uint32_t>(static_cast<int64_t>(n) + d));
        for (uint32_t n : probes) {
            SCOPED_TRACE(n);
            const auto got = index->member(n);
            const auto want = all.find(n);
            // Presence is compared before values, so a member absent from both sides counts as
            // agreement and nothing empty is dereferenced.
            ASSERT_EQ(got.has_value(), want != all.end());
            if (got) {
                EXPECT_EQ(*got, want->second);
            }
        }
    }
}

} // namespace
} // namespace pdf_kiln
