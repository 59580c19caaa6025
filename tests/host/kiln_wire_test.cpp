// How the command-line host prints answers: numbers in their shortest exact form, texts
// escaped as JSON strings, the same text whether printed from decoded maps or from the bytes.
#include "host/wire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace kiln {
namespace {

std::string printed(Value v) {
    Answer a;
    a.status = Answer::Status::Success;
    a.fields.fields.push_back(Field{"k", std::move(v)});
    return format_answer(a);
}

TEST(KilnWire, NumbersPrintInTheirShortestExactForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {612.0, "612"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-17.0, "-17"},
        {99999.0, "99999"},
        {100000.0, "1e+05"},
        {1000000.0, "1e+06"},
        {123456.0, "123456"},
        {595.276, "595.276"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {-2.5, "-2.5"},
        // Floats widened on the wire print as the float they were.
        {double(595.28f), "595.28"},
        {double(841.89f), "841.89"},
        {double(0.1f), "0.1"},
        {double(-1e-7f), "-1e-07"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    // Three rounds in different orders: recent numbers are printed from kept texts, which
    // must never hand one number the text of another.
    for (size_t round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[(i * (round + 1) + round) % std::size(cases)];
            EXPECT_EQ(printed(Value{c.value}), std::string("{\"k\": ") + c.text + "}") << c.text;
            EXPECT_EQ(printed(Value{c.value}), std::string("{\"k\": ") + c.text + "}") << c.text;
        }
    EXPECT_EQ(printed(Value{std::numeric_limits<double>::infinity()}), "{\"k\": inf}");
}

// Answer bytes as the engine writes them.
struct WireMap {
    std::vector<uint8_t> b{0, 0};
    uint16_t count = 0;

    WireMap& key(std::string_view k, uint8_t tag) {
        ++count;
        b[0] = static_cast<uint8_t>(count);
        b[1] = static_cast<uint8_t>(count >> 8);
        b.push_back(static_cast<uint8_t>(k.size()));
        b.insert(b.end(), k.begin(), k.end());
        b.push_back(tag);
        return *this;
    }
    template <class T> WireMap& raw(T v) {
        uint8_t bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        b.insert(b.end(), bytes, bytes + sizeof v);
        return *this;
    }
    WireMap& text(std::string_view k, uint8_t tag, std::string_view s) {
        key(k, tag).raw(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    WireMap& maps(std::string_view k, const std::vector<WireMap>& list) {
        key(k, 10).raw(static_cast<uint32_t>(list.size()));
        for (const WireMap& m : list) {
            raw(static_cast<uint32_t>(m.b.size()));
            b.insert(b.end(), m.b.begin(), m.b.end());
        }
        return *this;
    }
    std::vector<uint8_t> answer() const {
        std::vector<uint8_t> out{1};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

TEST(KilnWire, AnswersPrintTheSameFromTheirBytes) {
    WireMap page;
    page.key("index", 1).raw(int32_t{7}).key("width", 3).raw(595.2760009765625);
    page.key("height", 3).raw(841.8900146484375).key("rotation", 1).raw(int32_t{90});
    WireMap wide; // more than six fields: one per line
    for (int i = 0; i < 7; ++i) wide.key("f" + std::to_string(i), 4).raw(uint8_t{1});
    WireMap nested;
    nested.text("name", 5, "a\"b").maps("inner", {page, page}).maps("none", {});
    WireMap top;
    top.key("handleId", 1).raw(int32_t{3}).key("big", 2).raw(int64_t{1} << 40);
    top.key("flag", 4).raw(uint8_t{0}).text("title", 5, "T\n").text("data", 6, "xyz");
    top.key("ints", 7).raw(uint32_t{2}).raw(int32_t{-1}).raw(int32_t{5});
    top.key("reals", 8).raw(uint32_t{1}).raw(std::bit_cast<uint64_t>(0.5));
    top.key("words", 9).raw(uint32_t{2}).raw(uint32_t{1}).raw('x').raw(uint32_t{0});
    top.key("odd", 42); // an unknown tag carries nothing
    top.maps("pages", {page, page, wide, nested}).maps("empty", {});
    const std::vector<uint8_t> bytes = top.answer();

    auto full = decode_answer(bytes);
    auto light = decode_answer_for_print(bytes);
    ASSERT_TRUE(full && light) << (full ? light.error() : full.error());
    EXPECT_FALSE(light->raw.empty());
    EXPECT_EQ(format_answer(*light), format_answer(*full));
    EXPECT_NE(format_answer(*full).find("\"rotation\": 90"), std::string::npos);
    EXPECT_EQ(light->i32("handleId"), 3);
    EXPECT_EQ(light->maps("pages"), nullptr); // left in the bytes
    EXPECT_FALSE(light->str("title"));        // a text too: it is printed from the bytes
    EXPECT_EQ(full->str("title"), "T\n");
    ASSERT_NE(full->maps("pages"), nullptr);
    EXPECT_EQ(full->maps("pages")->size(), 4u);
    // The byte string a rendered page is saved from, whether kept as a value or left in the
    // bytes behind numbers, texts, lists and an unknown tag.
    EXPECT_EQ(light->get("data")->v.index(), 0u);
    for (const Answer* a : {&*full, &*light}) {
        const auto data = a->first_bytes();
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()), "xyz");
    }
    WireMap late;
    late.maps("pages", {page}).key("odd", 42).text("note", 5, "n").text("png", 6, "\x89PNG");
    late.text("second", 6, "no");
    const auto late_light = decode_answer_for_print(late.answer());
    ASSERT_TRUE(late_light);
    const auto png = late_light->first_bytes();
    ASSERT_TRUE(png);
    EXPECT_EQ(std::string(png->begin(), png->end()), "\x89PNG");
    const auto none = decode_answer_for_print(WireMap().maps("pages", {page}).answer());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->first_bytes());

    // Written out in pieces, a long list reads the same as the whole text.
    WireMap many;
    many.maps("pages", std::vector<WireMap>(3000, page));
    auto long_answer = decode_answer_for_print(many.answer());
    ASSERT_TRUE(long_answer);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_answer(*long_answer, file);
    std::rewind(file);
    std::string written;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) written.append(chunk, n);
    std::fclose(file);
    EXPECT_GT(written.size(), size_t{1} << 17);
    EXPECT_EQ(written, format_answer(*decode_answer(many.answer())) + "\n");

    // Damaged bytes are refused alike.
    for (size_t cut : {size_t{1}, size_t{9}, bytes.size() / 2, bytes.size() - 1}) {
        const std::span<const uint8_t> part(bytes.data(), cut);
        EXPECT_FALSE(decode_answer(part));
        EXPECT_FALSE(decode_answer_for_print({part.begin(), part.end()}));
    }
}

TEST(KilnWire, TextsAreEscaped) {
    const struct {
        std::string value;
        const char* text;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\r\ttab", "\"line\\nnext\\r\\ttab\""},
        {std::string("x\x01y\x1f", 4), "\"x\\u0001y\\u001f\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(Value{c.value}), std::string("{\"k\": ") + c.text + "}") << c.text;
}

// The printer reuses the text of one map of a list for the maps after it that look alike;
// anything that tells two maps apart (a key, a type, a trailing byte, the field count) must
// show in the text exactly as when each map is printed alone.
TEST(KilnWire, ListsOfLikeMapsPrintAsEachMapAlone) {
    const auto page = [](int32_t index, double width, double height, int32_t rotation) {
        WireMap m;
        m.key("index", 1).raw(index).key("width", 3).raw(width);
        m.key("height", 3).raw(height).key("rotation", 1).raw(rotation);
        return m;
    };
    const auto one = [](std::string_view key, uint8_t tag, auto value) {
        WireMap m;
        m.key(key, tag).raw(value);
        return m;
    };
    WireMap trailing = page(1, 612, 792, 0);
    trailing.b.push_back(0x55); // bytes after a map's last field are not printed
    WireMap seven;
    for (int i = 0; i < 7; ++i) seven.key("k" + std::to_string(i), 1).raw(int32_t{i});
    WireMap six;
    for (int i = 0; i < 6; ++i) six.key("k" + std::to_string(i), 1).raw(int32_t{i});
    WireMap with_text;
    with_text.key("index", 1).raw(int32_t{3}).text("label", 5, "iii");
    WireMap big; // longer than a remembered map may be
    for (int i = 0; i < 6; ++i)
        big.key(std::string(20, static_cast<char>('a' + i)), 2).raw(int64_t{i});

    const struct {
        const char* name;
        std::vector<WireMap> list;
    } cases[] = {
        {"values change, keys stay",
         {page(0, 612, 792, 0), page(1, 595.276, 841.89, 90), page(-7, -0.0, 1e300, -270),
          page(std::numeric_limits<int32_t>::min(), 0.1, 100000, 0)}},
        {"a key differs by one letter",
         {page(0, 1, 2, 0),
          [] {
              WireMap m;
              m.key("index", 1).raw(int32_t{1}).key("widtH", 3).raw(3.0);
              m.key("height", 3).raw(4.0).key("rotation", 1).raw(int32_t{0});
              return m;
          }()}},
        {"same size, other type",
         {one("w", 2, int64_t{5}), one("w", 3, 5.5), one("w", 2, int64_t{-1})}},
        {"booleans",
         {one("flag", 4, uint8_t{1}), one("flag", 4, uint8_t{0}), one("flag", 4, uint8_t{7})}},
        {"short maps", {one("a", 4, uint8_t{1}), one("b", 4, uint8_t{0}), one("", 1, int32_t{2})}},
        {"trailing bytes", {page(1, 612, 792, 0), trailing, page(2, 612, 792, 0), trailing}},
        {"field counts", {six, seven, six, seven, six}},
        {"texts and escaped keys",
         {with_text, with_text, one("q\"k", 1, int32_t{1}), one("q\"k", 1, int32_t{2}),
          one(std::string(41, 'k'), 1, int32_t{1}), one(std::string(41, 'k'), 1, int32_t{2})}},
        {"long maps", {big, big, page(1, 2, 3, 4), big}},
    };
    for (const auto& c : cases) {
        WireMap top;
        top.maps("list", c.list);
        const auto full = decode_answer(top.answer());
        const auto light = decode_answer_for_print(top.answer());
        ASSERT_TRUE(full && light) << c.name;
        EXPECT_EQ(format_answer(*light), format_answer(*full)) << c.name;
    }
}

TEST(KilnWire, CheckingForPrintRefusesWhatDecodingRefuses) {
    WireMap page;
    page.key("index", 1).raw(int32_t{7}).key("width", 3).raw(595.0);
    WireMap inner;
    inner.text("s", 5, "abc").key("ints", 7).raw(uint32_t{2}).raw(int32_t{1}).raw(int32_t{2});
    inner.key("words", 9).raw(uint32_t{1}).raw(uint32_t{2}).raw('x').raw('y');
    inner.maps("pages", {page, page});
    WireMap top;
    top.key("handleId", 1).raw(int32_t{3}).maps("list", {inner, page, inner});
    const std::vector<uint8_t> bytes = top.answer();
    // Every cut, and every length word made too large, is refused alike.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        const std::span<const uint8_t> part(bytes.data(), cut);
        const auto full = decode_answer(part);
        const auto light = decode_answer_for_print({part.begin(), part.end()});
        ASSERT_EQ(full.has_value(), light.has_value()) << cut;
        if (!full) {
            EXPECT_EQ(light.error(), full.error()) << cut;
        }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> bad = bytes;
        bad[at] = 0xff;
        const auto full = decode_answer(bad);
        const auto light = decode_answer_for_print(bad);
        ASSERT_EQ(full.has_value(), light.has_value()) << at;
        if (!full)
            EXPECT_EQ(light.error(), full.error()) << at;
        else
            EXPECT_EQ(format_answer(*light), format_answer(*full)) << at;
    }

    // Lists nested deeper than 65 are refused by both.
    for (const int levels : {65, 66}) {
        WireMap m;
        m.key("x", 1).raw(int32_t{1});
        for (int i = 0; i < levels; ++i) {
            WireMap outer;
            outer.maps("l", {m});
            m = outer;
        }
        const auto full = decode_answer(m.answer());
        const auto light = decode_answer_for_print(m.answer());
        ASSERT_EQ(full.has_value(), levels <= 65) << levels;
        ASSERT_EQ(light.has_value(), full.has_value()) << levels;
        if (full)
            EXPECT_EQ(format_answer(*light), format_answer(*full));
        else
            EXPECT_EQ(light.error(), "answer nests too deeply");
    }
}

// Texts are checked and copied a word at a time: a character that needs escaping must be
// caught at any place in a text of any length, also in texts longer than one written piece.
TEST(KilnWire, EscapesAreFoundAnywhereInAText) {
    for (const size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 700, 5000})
        for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' '}) {
            std::vector<size_t> places{0, length / 2, length - 1};
            if (length < 20)
                for (size_t i = 0; i < length; ++i) places.push_back(i);
            for (const size_t at : places) {
                std::string text(length, 'a');
                for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
                text[at] = special;
                WireMap m;
                m.text("t", 5, text)
                    .key("l", 9)
                    .raw(uint32_t{1})
                    .raw(static_cast<uint32_t>(text.size()));
                m.b.insert(m.b.end(), text.begin(), text.end());
                const auto a = decode_answer_for_print(m.answer());
                ASSERT_TRUE(a);
                const auto parsed = nlohmann::json::parse(format_answer(*a));
                ASSERT_EQ(parsed["t"], text) << length << " " << at;
                ASSERT_EQ(parsed["l"][0], text) << length << " " << at;
            }
        }
}

} // namespace
} // namespace kiln
