/*
 * Checks how a stream's Filter and DecodeParms entries turn stored data into decoded bytes. Small
 * builders make stream objects in memory, and most tests send them through decode_stream_data,
 * while others call decode_filter_chain, decode_stream_prefix or the parsing helpers directly. The
 * order expected is decryption first, then the filters from left to right, then one predictor step
 * on the final bytes. Tests of the size cap change an environment variable through EnvGuard, which
 * puts the old value back at the end of its scope, and tests of log lines need their Capture alive
 * before the call.
 */
#include "decoders/filter_chain.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::bytes_of;
using kiln_test::deflate_bytes;
using kiln_test::EnvGuard;

// Counted in units of 2^20 bytes; the EnvironmentValues test lists which spellings are accepted.
constexpr const char* kCapVar = "PDF_KILN_MAX_DECOMPRESS_MB";

Object names(std::initializer_list<const char*> list) {
    Array a;
    for (const char* n : list) a.push_back(Object::name(n));
    return Object::array(std::move(a));
}

// Leaves out Colors and BitsPerComponent, so DecodeParams falls back to 1 and 8 for them.
Object params_dict(int64_t predictor, int64_t columns) {
    Dictionary d;
    d.insert("Predictor", Object::integer(predictor));
    d.insert("Columns", Object::integer(columns));
    return Object::dictionary(std::move(d));
}

// A nullopt leaves the key out of the dictionary, which is not the same as storing an unusable
// value under it. The data is copied, so the view may end before the stream does.
Object stream_with(ByteView data, std::optional<Object> filter, std::optional<Object> parms = {}) {
    Dictionary d;
    if (filter) d.insert("Filter", std::move(*filter));
    if (parms) d.insert("DecodeParms", std::move(*parms));
    return Object::stream(std::move(d), Bytes(data.begin(), data.end()));
}

// The empty decryptor means the data is not encrypted; 7 and 0 are the object and generation
// numbers.
Result<Bytes> decode(const Object& o) {
    return o.decode_stream_data({}, 7, 0);
}

// Three 5-byte rows filtered with PNG Up, and what they restore to.
const Bytes kUpRows = {2, 1, 2, 3, 4, 5, 2, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 10};
// Each row loses its leading tag 2, and each byte adds the restored byte above it. The first row
// has zeros above and stays 1 2 3 4 5, the second adds 1 throughout, and the third adds only 10 to
// its last byte, 6 + 10 = 16. So 18 bytes become 15.
const Bytes kRestored = {1, 2, 3, 4, 5, 2, 3, 4, 5, 6, 2, 3, 4, 5, 16};

TEST(FilterChain, FilterNamesResolveByFullNameAbbreviationAndCase) {
    struct Case {
        const char* name;
        const char* decoder; // nullptr: unsupported
    };
    // Full names match in either case, but abbreviations only as written: "flatedecode" is found
    // and "fl" is not. Nothing is trimmed, so a trailing space makes the name unknown.
    const Case cases[] = {
        {"FlateDecode", "FlateDecode"}, {"Fl", "FlateDecode"}, {"flatedecode", "FlateDecode"},
        {"FLATEDECODE", "FlateDecode"}, {"fl", nullptr},       {"FL", nullptr},
        {"DCTDecode", "DCTDecode"},     {"DCT", "DCTDecode"},  {"dct", nullptr},
        {"dctdecode", "DCTDecode"},     {"", nullptr},         {"Foo", nullptr},
        {"FlateDecode ", nullptr},
    };
    for (const auto& c : cases) {
        auto d = decoder_for_filter(c.name);
        if (c.decoder) {
            ASSERT_TRUE(d) << c.name;
            EXPECT_EQ((*d)->name(), c.decoder);
        } else {
            ASSERT_FALSE(d) << c.name;
            EXPECT_EQ(d.error().kind(), PdfErrorKind::UnsupportedFilter);
            // The message repeats the name as it was given, so the empty name leaves nothing after
            // the colon and space.
            EXPECT_EQ(d.error().message(), fmt::format("Unsupported filter: {}", c.name));
        }
    }
}

TEST(FilterChain, FilterNamesOfFilterValues) {
    EXPECT_EQ(filter_names(Object::name("FlateDecode")), std::vector<std::string>{"FlateDecode"});
    Array mixed = {Object::name("A"),
                   Object::integer(5),
                   Object::null(),
                   Object::reference(3, 0),
                   Object::array({Object::name("X")}),
                   Object::name("B")};
    // Only names standing directly in the array count, in their order. The nested array is not
    // flattened, so X is lost, and the reference is not followed.
    EXPECT_EQ(filter_names(Object::array(mixed)), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(filter_names(Object::reference(4, 0)).empty());
    EXPECT_TRUE(filter_names(Object::integer(7)).empty());
    // A string is not a name, even when it spells a filter.
    EXPECT_TRUE(filter_names(Object::string("FlateDecode")).empty());
}

TEST(FilterChain, DecodeParamsFromObjects) {
    EXPECT_EQ(DecodeParams::from_object(nullptr), std::nullopt);
    const Object dict = params_dict(12, 5);
    auto p = DecodeParams::from_object(&dict);
    ASSERT_TRUE(p);
    // The fields are predictor, columns, colors and bits per component; the last two are defaults
    // here.
    EXPECT_EQ(*p, (DecodeParams{12, 5, 1, 8}));

    Dictionary reals;
    reals.insert("Predictor", Object::real(12.0));
    reals.insert("Colors", Object::reference(1, 0));
    reals.insert("BitsPerComponent", Object::integer(16));
    const Object r = Object::dictionary(reals);
    // Only direct integers are taken. The real 12.0 and the reference act as if absent and leave
    // 1, the missing Columns does the same, and the 16 gets through.
    EXPECT_EQ(DecodeParams::from_object(&r), (DecodeParams{1, 1, 1, 16}));

    const Object arr = Object::array({Object::null(), Object::integer(3), params_dict(15, 4)});
    // The first dictionary in the array wins, wherever it stands; null and 3 are passed over.
    EXPECT_EQ(DecodeParams::from_object(&arr), (DecodeParams{15, 4, 1, 8}));
    Dictionary sd;
    sd.insert("Colors", Object::integer(3));
    const Object with_stream = Object::array({Object::stream(sd, Bytes{}), params_dict(12, 1)});
    // Inside an array a stream counts through its dictionary, so its Colors of 3 is used and the
    // later dictionary with predictor 12 is never reached.
    EXPECT_EQ(DecodeParams::from_object(&with_stream), (DecodeParams{1, 1, 3, 8}));

    // A stream standing alone gives no parameters, unlike one inside an array.
    for (const Object& none : {Object::array({Object::null()}), Object::stream(sd, Bytes{}),
                               Object::reference(2, 0), Object::name("X")})
        EXPECT_EQ(DecodeParams::from_object(&none), std::nullopt) << none.debug();
}

TEST(FilterChain, PredictorRunsOnceAfterTheChain) {
    const Bytes z = deflate_bytes(kUpRows);
    // The parameters stand second although there is one filter: their place in the array is not
    // matched to a filter's place.
    auto out = decode(stream_with(z, Object::name("FlateDecode"),
                                  Object::array({Object::null(), params_dict(12, 5)})));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, kRestored);

    // Real 12.0 is no Integer: no predictor step.
    Dictionary reals;
    reals.insert("Predictor", Object::real(12.0));
    reals.insert("Columns", Object::integer(5));
    out = decode(stream_with(z, Object::name("FlateDecode"), Object::dictionary(reals)));
    // All 18 bytes come back, row tags included.
    EXPECT_EQ(out.value(), kUpRows);

    // Predictor 0 is asked for, and refused.
    out = decode(stream_with(z, Object::name("Fl"), params_dict(0, 5)));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Unsupported predictor: 0");

    // Without filters the chain still applies the predictor; the stream entry never asks it to.
    EXPECT_EQ(decode_filter_chain(kUpRows, {}, DecodeParams{12, 5, 1, 8}).value(), kRestored);
    EXPECT_EQ(decode_filter_chain(kUpRows, {}, std::nullopt).value(), kUpRows);
}

TEST(FilterChain, TextFiltersAroundFlateWithOnePredictorStep) {
    // ASCII85 of zlib data of PNG rows: decoded in that order, predictor last.
    const Bytes z = deflate_bytes(kUpRows);
    // Writes four bytes as one big-endian number in five base-85 digits, filled in from the back.
    // A group of four zero bytes comes out as "!!!!!", not as the short form z.
    auto a85 = [](ByteView in) {
        std::string s;
        for (size_t i = 0; i < in.size(); i += 4) {
            uint32_t v = 0;
            const size_t n = std::min<size_t>(4, in.size() - i);
            for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? in[i + k] : 0);
            char group[5];
            for (int k = 4; k >= 0; --k, v /= 85) group[k] = static_cast<char>('!' + v % 85);
            // A last group of n bytes is padded with zeros and keeps n + 1 digits. A lone byte 1
            // makes 16777216, with digits 0 27 27 9 1, of which the first two are kept as "!<".
            s.append(group, n + 1);
        }
        return s + "~>";
    };
    auto out = decode(stream_with(bytes_of(a85(z)), names({"ASCII85Decode", "FlateDecode"}),
                                  Object::array({Object::null(), params_dict(12, 5)})));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, kRestored);

    // Flate of hex text: the predictor still runs after the hex step, on the final bytes.
    std::string hex;
    // The space after each pair is white space, which the hex decoder has to skip.
    for (uint8_t b : kUpRows) hex += fmt::format("{:02X} ", b);
    out = decode(stream_with(deflate_bytes(hex + ">"), names({"FlateDecode", "ASCIIHexDecode"}),
                             Object::array({params_dict(12, 5), Object::null()})));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, kRestored);

    // A failing middle filter fails the chain: no partial result, no skipping.
    out = decode(stream_with(deflate_bytes(std::string_view("4z!!")), names({"Fl", "A85", "AHx"})));
    ASSERT_FALSE(out);
    // Flate gives back "4z!!", where the z follows a digit of an unfinished group. The error names
    // the middle filter, the second of three.
    EXPECT_EQ(out.error().text(), "ASCII85Decode: 'z' must not appear in the middle of a group");
}

TEST(FilterChain, UnusableFilterEntriesReturnTheStoredBytes) {
    const Bytes raw = bytes_of("stored bytes");
    // None of these values holds a filter name, so the chain is not entered. The predictor of 12
    // is not applied either, as the twelve bytes come back unchanged.
    for (const Object& f : {Object::array({}), Object::integer(7), Object::reference(9, 0)}) {
        auto out = decode(stream_with(raw, f, params_dict(12, 5)));
        ASSERT_TRUE(out) << f.debug();
        EXPECT_EQ(*out, raw);
    }
    EXPECT_EQ(decode(stream_with(raw, std::nullopt, params_dict(12, 5))).value(), raw);

    const Bytes z = deflate_bytes(raw);
    // Elements that are not names drop out, and the one name left is still applied.
    auto out = decode(stream_with(
        z, Object::array({Object::name("FlateDecode"), Object::integer(5), Object::null()})));
    EXPECT_EQ(out.value(), raw);
}

TEST(FilterChain, UnknownFilterFailsTheWholeChain) {
    const Bytes z = deflate_bytes(std::string_view("abc"));
    // The place of the unknown name makes no difference: even after a FlateDecode that could
    // succeed, the result is an error and not the inflated data.
    for (const Object& f :
         {names({"Foo", "FlateDecode"}), names({"FlateDecode", "Foo"}), Object::name("fl")}) {
        auto out = decode(stream_with(z, f));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), PdfErrorKind::UnsupportedFilter);
    }
    auto out = decode(stream_with(z, names({"Foo", "FlateDecode"})));
    // text() is the bare name, while message() puts "Unsupported filter: " in front.
    EXPECT_EQ(out.error().text(), "Foo");
    EXPECT_EQ(decode(stream_with(z, Object::name("fl"))).error().text(), "fl");
}

TEST(FilterChain, FlateThenPassThroughYieldsTheInflatedImage) {
    // DCTDecode hands its input on unchanged, so only the deflate layer is taken off and the bytes
    // need not form a complete image.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9};
    auto out = decode(stream_with(deflate_bytes(jpeg), names({"FlateDecode", "DCTDecode"})));
    EXPECT_EQ(out.value(), jpeg);
    EXPECT_EQ(decode(stream_with(jpeg, Object::name("DCTDecode"))).value(), jpeg);
}

TEST(StreamData, DictionaryIsAnEmptyStreamOtherKindsFail) {
    log::Capture cap;
    // With no Filter the result is empty and successful, and one warning is logged.
    auto out = Object::dictionary({}).decode_stream_data({}, 1, 0);
    EXPECT_EQ(out.value(), Bytes{});
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Dictionary used where Stream expected, treating as empty stream"),
              1u);

    Dictionary d;
    // The dictionary's own Filter is still looked up, so an unknown name fails although there is
    // no data to decode.
    d.insert("Filter", Object::name("Foo"));
    out = Object::dictionary(d).decode_stream_data({}, 1, 0);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), PdfErrorKind::UnsupportedFilter);

    // Set by any call of the decryptor and checked once after the loop: an object of the wrong
    // kind must be refused before decryption starts.
    bool called = false;
    StreamDecryptor decrypt = [&](ByteView) -> Result<Bytes> {
        called = true;
        return Bytes{};
    };
    for (const Object& o : {Object::integer(1), Object::null(), Object::name("X"),
                            Object::reference(1, 0), Object::array({})}) {
        out = o.decode_stream_data(decrypt, 1, 0);
        ASSERT_FALSE(out);
        // The error carries both the expected type and the name of the actual one.
        EXPECT_EQ(out.error(), PdfError::invalid_object_type("Stream", std::string(o.type_name())));
    }
    EXPECT_FALSE(called);
}

TEST(StreamData, DecryptionRunsBeforeTheFilters) {
    const Bytes plain = bytes_of("BT (secret) Tj ET");
    Bytes scrambled = deflate_bytes(plain);
    // XOR with the same byte undoes itself, so the decryptor repeats this step. Were the filters
    // run first, FlateDecode would meet scrambled data.
    for (auto& b : scrambled) b ^= 0x5A;
    StreamDecryptor decrypt = [](ByteView in) -> Result<Bytes> {
        Bytes out(in.begin(), in.end());
        for (auto& b : out) b ^= 0x5A;
        return out;
    };
    log::Capture cap;
    auto out =
        stream_with(scrambled, Object::name("FlateDecode")).decode_stream_data(decrypt, 12, 3);
    EXPECT_EQ(out.value(), plain);
    EXPECT_EQ(cap.count(log::Level::Debug,
                        fmt::format("Decrypting stream for object 12 3 (length: {} bytes)",
                                    scrambled.size())),
              1u);
    // XOR keeps the length, so both log lines show the same byte count, that of the still
    // compressed data.
    EXPECT_EQ(cap.count(log::Level::Debug,
                        fmt::format("Decryption successful: {} bytes", scrambled.size())),
              1u);
}

TEST(StreamData, FailedDecryptionIsReturnedAndLogged) {
    StreamDecryptor decrypt = [](ByteView) -> Result<Bytes> {
        return fail(PdfError::invalid_pdf("Not authenticated"));
    };
    log::Capture cap;
    // The filter Foo would fail as well, with another kind of error. Getting the decryption error
    // back shows that it ends the call before the filters are looked at.
    auto out = stream_with(bytes_of("x"), Object::name("Foo")).decode_stream_data(decrypt, 42, 1);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), PdfError::invalid_pdf("Not authenticated"));
    // The log line holds the full message, with the "Invalid PDF: " prefix of the error kind.
    EXPECT_EQ(cap.count(log::Level::Error,
                        "Decryption failed for object 42 1: Invalid PDF: Not authenticated"),
              1u);
}

TEST(StreamPrefix, OnlyTheHeadOfTheStreamIsGiven) {
    // Ten bytes in front of 2 MiB of filler under a 1 MiB cap: a chain ending in FlateDecode
    // stops once the head is out and never meets the cap; other chains decode whole and cut.
    EnvGuard env(kCapVar, "1");
    const std::string head = "0123456789";
    const Bytes long_data = bytes_of(head + std::string(2 << 20, 'x'));
    // Chains that decode whole get this 14-byte text, which stays under the cap even when written
    // as hex.
    const Bytes short_data = bytes_of(head + "tail");
    auto hex = [](ByteView in) {
        std::string s;
        for (uint8_t b : in) s += fmt::format("{:02X}", b);
        return bytes_of(s + ">");
    };
    struct Case {
        const char* what;
        Object stream;
        uint64_t want;
        std::optional<std::string> expected; // none: the cap error
    };
    // The predictor case wants 7 bytes of restored rows: the whole first row and two bytes of the
    // second, 1 2 3 4 5 2 3, with no row tags. Wanting 0 bytes succeeds with an empty result
    // although the full data would pass the cap. Wanting 2 MiB, or kWholeStream, has to go beyond
    // 1 MiB of output and so ends in the cap error.
    const Case cases[] = {
        {"flate", stream_with(deflate_bytes(long_data), Object::name("FlateDecode")), 10, head},
        {"hex then flate",
         stream_with(hex(deflate_bytes(long_data)), names({"ASCIIHexDecode", "FlateDecode"})), 10,
         head},
        {"flate then hex", stream_with(deflate_bytes(hex(short_data)), names({"Fl", "AHx"})), 10,
         head},
        {"flate and a predictor",
         stream_with(deflate_bytes(kUpRows), Object::name("FlateDecode"), params_dict(12, 5)), 7,
         std::string(kRestored.begin(), kRestored.begin() + 7)},
        {"stored", stream_with(short_data, std::nullopt), 10, head},
        {"shorter than wanted", stream_with(deflate_bytes(short_data), Object::name("Fl")), 1000,
         head + "tail"},
        {"nothing wanted", stream_with(deflate_bytes(long_data), Object::name("Fl")), 0, ""},
        {"wanting past the cap", stream_with(deflate_bytes(long_data), Object::name("Fl")),
         uint64_t{2} << 20, std::nullopt},
        {"the whole stream", stream_with(deflate_bytes(long_data), Object::name("Fl")),
         kWholeStream, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = decode_stream_prefix(c.stream, {}, 7, 0, c.want);
        if (!c.expected) {
            ASSERT_FALSE(out);
            // Tells the cap error from other decoding errors, so a stream that failed for another
            // reason would not pass.
            EXPECT_TRUE(is_output_limit_error(out.error())) << out.error().message();
            continue;
        }
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(std::string(out->begin(), out->end()), *c.expected);
    }

    // Decryption still comes first, over the whole stored data.
    Bytes scrambled = deflate_bytes(long_data);
    // The same reversible XOR as in the decryptor below, laid over the compressed data.
    for (auto& b : scrambled) b ^= 0x5A;
    const StreamDecryptor decrypt = [](ByteView in) -> Result<Bytes> {
        Bytes out(in.begin(), in.end());
        for (auto& b : out) b ^= 0x5A;
        return out;
    };
    auto out = decode_stream_prefix(stream_with(scrambled, Object::name("FlateDecode")), decrypt,
                                    12, 3, 10);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(std::string(out->begin(), out->end()), head);
}

TEST(DecompressCap, EnvironmentValues) {
    struct Case {
        std::optional<std::string> value;
        uint64_t cap;
    };
    const uint64_t def = uint64_t{256} << 20;
    // Accepted are decimal digits with at most one leading plus; spaces, suffixes, separators and
    // a minus give the default. Zero is a value of its own, not the default. The largest 64-bit
    // number still parses and loses its top bits in the shift by 20, while one more does not fit
    // and gives the default. Likewise 2^44 shifted by 20 is 2^64, which wraps to 0.
    const Case cases[] = {
        {std::nullopt, def},
        {"+64", uint64_t{64} << 20},
        {"64", uint64_t{64} << 20},
        {"0", 0},
        {"0001", uint64_t{1} << 20},
        {"-1", def},
        {" 64", def},
        {"64 ", def},
        {"64MB", def},
        {"1_000", def},
        {"", def},
        {"+", def},
        {"-", def},
        {"++1", def},
        {"18446744073709551615", uint64_t{18446744073709551615ull} << 20},
        {"18446744073709551616", def},
        {"17592186044416", 0}, // 2^44 MiB wraps to nothing
        {"\xff\xfe", def},
    };
    for (const auto& c : cases) {
        // Made anew in each turn, so one case's value is undone before the next is set.
        EnvGuard env(kCapVar, c.value);
        EXPECT_EQ(max_decompress_bytes(), c.cap) << c.value.value_or("<unset>");
    }
}

TEST(DecompressCap, ReadAgainForEveryFlateDecoder) {
    // The same data serves both blocks below, so only the changed variable can turn the failure
    // into a success; a cap remembered from the first call would break the second.
    const Bytes two_mib = deflate_bytes(Bytes(2 << 20, 'x'));
    {
        EnvGuard env(kCapVar, "1");
        auto out = decode_filter_chain(two_mib, {"FlateDecode"}, std::nullopt);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(),
                  "Stream decoding error: FlateDecode output reached the 1 MB safety limit; "
                  "stream may be a flate bomb or an unusually large image");
    }
    {
        // 3 MiB leaves room for the 2 MiB of output, and the plus sign is accepted.
        EnvGuard env(kCapVar, "+3");
        EXPECT_TRUE(decode_filter_chain(two_mib, {"FlateDecode"}, std::nullopt));
    }
    EnvGuard env(kCapVar, "0");
    // Under a cap of 0, empty input must give an error and not an empty result.
    EXPECT_FALSE(decode_filter_chain({}, {"FlateDecode"}, std::nullopt));
}

} // namespace
} // namespace pdf_kiln::decoders
