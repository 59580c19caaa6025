#include "parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "log.hpp"
#include "spec_violation.hpp"
#include "util/debug_text.hpp"

namespace pdf_kiln {
namespace {

struct Parsed {
    Object object;
    std::string rest;
};

Parsed parse_ok(std::string_view text) {
    auto r = parse_object(as_bytes(text));
    EXPECT_TRUE(r.has_value()) << "input: " << text
                               << " failure: " << (r ? "" : r.error().display());
    if (!r) return {};
    return {r->second, std::string(as_text(r->first))};
}

ParseFailureKind parse_err(std::string_view text) {
    auto r = parse_object(as_bytes(text));
    EXPECT_FALSE(r.has_value()) << "input: " << text << " parsed as "
                                << (r ? r->second.debug() : "");
    return r ? ParseFailureKind::Tag : r.error().kind;
}

Object arr(std::initializer_list<Object> items) {
    return Object::array(Array(items));
}

TEST(ParseObject, ScalarsAndRest) {
    struct Case {
        std::string_view input;
        Object expected;
        std::string_view rest;
    };
    const Case cases[] = {
        {"12 0 R", Object::reference(12, 0), ""},
        {"12 0 obj", Object::integer(12), " 0 obj"},
        {"-1 0 R", Object::reference(4294967295u, 0), ""},
        {"70000 70000 R", Object::reference(70000, 4464), ""},
        {"- 5", Object::integer(0), " 5"},
        {"--5", Object::integer(0), "-5"},
        {"1.5.3", Object::real(1.5), ".3"},
        {".5", Object::real(0.5), ""},
        {"5.", Object::real(5.0), ""},
        {"-.5", Object::real(-0.5), ""},
        {".", Object::real(0.0), ""},
        {"1e5", Object::integer(1), "e5"},
        {"+17 x", Object::integer(17), " x"},
        {"9223372036854775807", Object::integer(INT64_MAX), ""},
        {"999999999999999999", Object::integer(999999999999999999), ""},
        {"-0000000000000000000042", Object::integer(-42), ""},
        {"-9223372036854775807", Object::integer(-INT64_MAX), ""},
        {"nullable", Object::null(), "able"},
        {"true]", Object::boolean(true), "]"},
        {"  % comment\r\n false", Object::boolean(false), ""},
        {"/A#20B", Object::name("A B"), ""},
        {"/A#2", Object::name("A#2"), ""},
        {"/A#+F", Object::name("A#+F"), ""},
        {"/#E9t\xC3\xA9", Object::name("\xC3\xA9t\xC3\xA9"), ""},
        {"/#C3#A9", Object::name("\xC3\x83\xC2\xA9"), ""},
        {"/\xFFname", Object::name(""), ""},
        {"/", Object::name(""), ""},
        {"/Type/Page", Object::name("Type"), "/Page"},
        {"(a(b)c)", Object::string("a(b)c"), ""},
        {"(a\\)b)", Object::string("a)b"), ""},
        {"(\\101)", Object::string("A"), ""},
        {"(\\9)", Object::string("\\9"), ""},
        {"(\\777)", Object::string("\xFF"), ""},
        {"(\\0053)",
         Object::string("\x05"
                        "3"),
         ""},
        {"(a\\\r\nb\\\nc\\\rd)", Object::string("abcd"), ""},
        {"(\\n\\r\\t\\b\\f\\(\\\\)", Object::string("\n\r\t\b\f(\\"), ""},
        {"(line\r\nend)", Object::string("line\r\nend"), ""},
        {"<48 65 6C6C 6F>", Object::string("Hello"), ""},
        {"<4G>", Object::string("\x40"), ""},
        {"<7>", Object::string("\x70"), ""},
        {"<>", Object::string(""), ""},
        {"[1 2]", arr({Object::integer(1), Object::integer(2)}), ""},
        {"[1 2", arr({Object::integer(1), Object::integer(2)}), ""},
        {"[", arr({}), ""},
        {"[1 0 R 2]", arr({Object::reference(1, 0), Object::integer(2)}), ""},
        {"[[/A][(x)<01>]]",
         arr({arr({Object::name("A")}), arr({Object::string("x"), Object::string("\x01")})}), ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse_ok(c.input);
        EXPECT_EQ(p.object, c.expected) << c.input << " gave " << p.object.debug();
        EXPECT_EQ(p.rest, c.rest) << c.input;
    }
}

TEST(ParseObject, Failures) {
    struct Case {
        std::string_view input;
        ParseFailureKind kind;
    };
    const Case cases[] = {
        {"", ParseFailureKind::Char},
        {"   ", ParseFailureKind::Char},
        {"]", ParseFailureKind::Tag},
        {">>", ParseFailureKind::Tag},
        {"endobj", ParseFailureKind::Tag},
        {"obj", ParseFailureKind::Tag},
        {"R", ParseFailureKind::Tag},
        {"(unbalanced", ParseFailureKind::Tag},
        {"(x\\)", ParseFailureKind::Tag},
        {"<48", ParseFailureKind::Char},
        {"9223372036854775808", ParseFailureKind::Digit},
        {"-9223372036854775808", ParseFailureKind::Digit},
        {"{", ParseFailureKind::Char},
        {"[1 2 ", ParseFailureKind::Char},
        {"[1 {", ParseFailureKind::Char},
        {"<< /A >>", ParseFailureKind::Alt},
        {"<< /A 1 ", ParseFailureKind::Char},
        {"<< 1 2 >>", ParseFailureKind::Tag},
        {"<< /A ) >>", ParseFailureKind::TakeWhile1},
        {"<< /Length 5 >> stream\nabc", ParseFailureKind::Eof},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_err(c.input), c.kind) << c.input;
}

TEST(ParseObject, Dictionaries) {
    Parsed p = parse_ok("<< /A 1 /A 2 >>");
    ASSERT_TRUE(p.object.is_dictionary());
    EXPECT_EQ(p.object.as_dict()->size(), 1u);
    EXPECT_EQ(p.object.as_dict()->get_integer("A"), 2);

    p = parse_ok("<< /A 1");
    ASSERT_TRUE(p.object.is_dictionary());
    EXPECT_EQ(p.object.as_dict()->get_integer("A"), 1);

    // Bare words stand for names; Root is not the reference marker R.
    p = parse_ok("<</Type Catalog /Pages Root /K 3 0 R /Kids[1 0 R]>>rest");
    EXPECT_EQ(p.rest, "rest");
    const Dictionary& d = *p.object.as_dict();
    EXPECT_TRUE(d.get("Type")->is_name("Catalog"));
    EXPECT_TRUE(d.get("Pages")->is_name("Root"));
    EXPECT_EQ(d.get_reference("K"), (ObjectRef{3, 0}));
    EXPECT_EQ(d.get("Kids")->as_array()->size(), 1u);

    // The token looked at after >> is not consumed.
    p = parse_ok("<< >> endobj");
    EXPECT_EQ(p.rest, " endobj");
}

TEST(ParseObject, NestingIsBounded) {
    // Deeper than the limit fails cleanly instead of exhausting the stack.
    for (const char* open : {"[", "<< /A ", "[<< /A "}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += open;
        auto r = parse_object(as_bytes(deep));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ParseFailureKind::TooLarge) << open;
    }
    std::string ok;
    for (int i = 0; i < kMaxObjectNesting; ++i) ok += "[";
    ok += "1";
    for (int i = 0; i < kMaxObjectNesting; ++i) ok += "]";
    auto r = parse_object(as_bytes(ok));
    ASSERT_TRUE(r.has_value());
}

// The index of strings that never close agrees with lexing each string in full, on buffers
// dense with parentheses and backslashes (escaped openers and closers, runs of backslashes, a
// backslash at the very end).
TEST(UnclosedStrings, AgreeWithTheLexerOnEveryOpeningParenthesis) {
    std::mt19937 rng(12345);
    const char alphabet[] = {'(', ')', '\\', 'a', ' '};
    for (int round = 0; round < 400; ++round) {
        std::string text(1 + rng() % 60, ' ');
        for (char& c : text) c = alphabet[rng() % 5];
        const ByteView buffer = as_bytes(text);
        UnclosedStrings strings(buffer);
        strings.note_unclosed_literal(); // index now, whatever the buffer holds
        for (size_t p = 0; p < text.size(); ++p) {
            if (text[p] != '(') continue;
            const bool lexes = next_token(buffer.subspan(p)).has_value();
            EXPECT_EQ(strings.literal_never_closes(buffer.data() + p), !lexes)
                << util::debug_quote(text) << " at " << p;
            // With the index, the lexer gives the same answer.
            EXPECT_EQ(next_token(buffer.subspan(p), &strings).has_value(), lexes);
        }
    }
    const std::string h = "<41> <42";
    UnclosedStrings hs(as_bytes(h));
    EXPECT_FALSE(hs.hex_never_closes(as_bytes(h).data()));
    EXPECT_TRUE(hs.hex_never_closes(as_bytes(h).data() + 5));
}

TEST(ParseFailureDisplay, ListsBytesAndKindAndIsBounded) {
    auto r = parse_object(as_bytes("]ab"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Parsing Error: Error { input: [93, 97, 98], code: Tag }");

    std::string big(1 << 20, ')');
    auto r2 = parse_object(as_bytes(big));
    ASSERT_FALSE(r2);
    EXPECT_LT(r2.error().display().size(), 400u);
    EXPECT_NE(r2.error().display().find(", ...]"), std::string::npos);
}

struct StreamCase {
    std::string_view name;
    std::string input;
    std::string data;
    std::string rest;
    std::string_view warning; // substring of the expected warning, empty for none
};

TEST(ParseStream, BodiesAndFindings) {
    const StreamCase cases[] = {
        {"exact length LF", "<< /Length 5 >> stream\nhello\nendstream tail", "hello", " tail", ""},
        {"exact length CRLF", "<< /Length 5 >>stream\r\nhello\r\nendstream", "hello", "", ""},
        {"length too long", "<< /Length 10 >> stream\nhello\nendstream X", "hello", " X",
         "Stream /Length 10 is incorrect, falling back to endstream scan"},
        {"length missing", "<< >> stream\nab\r\nendstream", "ab", "", ""},
        {"length reference", "<< /Length 9 0 R >> stream\nab\rendstream", "ab", "", ""},
        {"negative length", "<< /Length -1 >> stream\nab\nendstream", "ab", "",
         "Stream /Length -1 is incorrect"},
        // A short /Length inside data that happens to continue with a token is taken as given.
        {"short length accepted", "<< /Length 2 >> stream\nab12 rest\nendstream", "ab",
         " rest\nendstream", ""},
        {"CR alone", "<< /Length 2 >> stream\rab endstream", "ab", "",
         "Stream keyword followed by CR alone"},
        {"no newline", "<< /Length 2 >> streamab endstream", "ab", "",
         "No newline after stream keyword"},
        {"endstream scan keeps other bytes", "<< >> stream\nab \nendstream", "ab ", "", ""},
    };
    for (const auto& c : cases) {
        log::Capture cap;
        auto r = parse_object(as_bytes(c.input));
        ASSERT_TRUE(r.has_value()) << c.name;
        const Stream* s = r->second.as_stream();
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(std::string(as_text(*s->data)), c.data) << c.name;
        EXPECT_EQ(std::string(as_text(r->first)), c.rest) << c.name;
        if (c.warning.empty()) {
            EXPECT_EQ(cap.count(log::Level::Warn, ""), 0u) << c.name;
        } else {
            EXPECT_EQ(cap.count(log::Level::Warn, c.warning), 1u) << c.name;
        }
    }
}

TEST(ParseStream, FindingsAreRecordedAsViolations) {
    const size_t before = spec_violations().size();
    ASSERT_TRUE(parse_object(as_bytes("<< /Length 99 >> stream\rab\nendstream")));
    auto all = spec_violations();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before].section, "7.3.8.1");
    EXPECT_EQ(all[before].category, 0);
    EXPECT_FALSE(all[before].offset.has_value());
    EXPECT_EQ(
        all[before].message,
        "SPEC VIOLATION: Stream keyword followed by CR alone (should be CRLF or LF). Accepting in "
        "lenient mode for compatibility. PDF Spec: ISO 32000-1:2008, Section 7.3.8.1");
    EXPECT_EQ(all[before + 1].section, "7.3.8.2");
    EXPECT_EQ(all[before + 1].message,
              "Stream /Length 99 is incorrect, falling back to endstream scan");
}

TEST(ParseStream, DataIsSharedAndUndecoded) {
    auto r = parse_object(
        as_bytes("<< /Length 3 /Filter /FlateDecode >> stream\n\x01\x02\x03\nendstream"));
    ASSERT_TRUE(r);
    Object copy = r->second.clone();
    EXPECT_EQ(copy.as_stream()->data.get(), r->second.as_stream()->data.get());
    EXPECT_EQ(*copy.as_stream()->data, (Bytes{1, 2, 3}));
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// The subset of `text` holds the entries named in `keys` exactly as the full parser reads them
// and stops where it stops; it refuses what the full parser does not read as a dictionary. A
// key written "K/a/b" keeps K, and of K's value, when the full parser reads it as a direct
// dictionary, only its entries a and b; any other value of K is kept whole.
void expect_subset_agrees(std::string_view text, std::span<const std::string_view> keys) {
    SCOPED_TRACE(text);
    auto full = parse_object(as_bytes(text));
    auto subset = parse_dictionary_subset(as_bytes(text), keys);
    if (!full || !full->second.as_dict()) {
        EXPECT_FALSE(subset);
        return;
    }
    ASSERT_TRUE(subset);
    EXPECT_EQ(subset->first.size(), full->first.size());
    Dictionary expected;
    for (const auto& [key, value] : *full->second.as_dict())
        for (const std::string_view spec : keys) {
            const size_t slash = spec.find('/');
            if (spec.substr(0, slash) != key) continue;
            if (slash == std::string_view::npos || !value.is_dictionary()) {
                expected.insert(key, value);
                continue;
            }
            Dictionary inner;
            for (const auto& [inner_key, inner_value] : *value.as_dict())
                for (std::string_view rest = spec.substr(slash + 1);;) {
                    const size_t next = rest.find('/');
                    if (rest.substr(0, next) == inner_key) inner.insert(inner_key, inner_value);
                    if (next == std::string_view::npos) break;
                    rest = rest.substr(next + 1);
                }
            expected.insert(key, Object::dictionary(std::move(inner)));
        }
    EXPECT_EQ(Object::dictionary(subset->second), Object::dictionary(expected))
        << Object::dictionary(subset->second).debug();
}

TEST(ParseDictionarySubset, KeepsTheNamedEntriesAsTheFullParserReadsThem) {
    static constexpr std::string_view kKeys[] = {"MediaBox", "Rotate", "Type"};
    // Each input: the values the subset steps over hold what could end them early if misread.
    const std::string_view inputs[] = {
        "<< /Type /Page /MediaBox [0 0 595.276 841.89] /Rotate 90 >>",
        "<< /Annots [5 0 R 6 0 R] /Parent 3 0 R /MediaBox [0 0 612 792] /Type /Page >>",
        "<< /Resources << /Font << /F1 7 0 R >> /ProcSet [/PDF /Text] >> /Rotate 7 0 R >>",
        "<< /T (a ] >> \\) [ (x) ) /H <3E3E5D> /MediaBox [1 2 3 4] >>",
        "<< /C [[1 [2]] << /D << >> >>] % a comment ] >>\n /Rotate -180 /S /N#20a >>",
        "<< /Kids [1 0 R] /Count 1 /MediaBox [0 0 1e 2] >>",
        "<< /Rotate 90 /Rotate 180 >>",
        "<< /X 0.5 /Y -3 /Z null /B true /Type/Page>>",
        "<</MediaBox[0 0 10 10]/Contents 4 0 R>>",
        // Values read straight from the bytes, and the forms that must be left to the parser.
        "<< /MediaBox [0 0 1 0 R] /Rotate 1 0 R >>",
        "<< /MediaBox [.5 -.5 +3 1.] /Rotate +90 /Type /P#61ge >>",
        "<< /MediaBox [12345678901234567 0.1234567890123456 1 2] >>",
        "<< /MediaBox [0 %c\n 0 3 4] /Rotate 90%c\n /Type /Pag\xc3\xa9 >>",
        "<< /Rotate 90.5 /Type/Page/MediaBox[-0 -0.0 1 2 3 4 5 6]>>",
        "<< /Type /Page /Rotate 12abc >>",
        "<< /MediaBox [0 0 612 792 /Type /Page >>",
        "<< /Type / /MediaBox [] /Rotate 0 >>",
    };
    for (const std::string_view text : inputs) expect_subset_agrees(text, kKeys);
}

TEST(ParseDictionarySubset, KeysAreToldApartByTheirWholeName) {
    // Keys that share a first byte with a kept key, or only look like one until decoded, and
    // the blanks and comments that may stand between keys and values.
    static constexpr std::string_view kKeys[] = {"Rotate", "Type", "A/S"};
    const std::string_view inputs[] = {
        "<< /Rotation 5 /R 1 /Rotate 90 /Typ /X /TypeX 1 /Type /Page >>",
        "<< /T#79pe /Page /#52otate 90 /Ro#74ate 180 >>",
        "<< / 5 /\xc3\xa9 1 /Type /Page >>",
        "<< /AA << /S /JavaScript >> /A << /SS /X /S /GoTo /Sub 1 >> /AS /On >>",
        "<<\r\n/Type\t/Page%c\n/Rotate\f90 % c\r/A\n<<\n/S\r\n/URI>>\n>>",
        "<</Type/Page/Rotate 90%c\n>>",
    };
    for (const std::string_view text : inputs) expect_subset_agrees(text, kKeys);
}

TEST(ParseDictionarySubset, StepsOverLongValuesWhereverTheirBytesFall) {
    // The bytes that end or nest a skipped value, placed at every offset of a long run, so that
    // each falls at each place of a block the scan reads at once.
    static constexpr std::string_view kKeys[] = {"Rotate"};
    const std::string_view pieces[] = {"]",       "(a]b)", "(x\\) ])", "<</X [1]>>", "<3E5D>",
                                       "% c ]\n", "[[]]",  "{",        ")",          "<"};
    for (const std::string_view piece : pieces) {
        for (size_t pad = 0; pad < 40; ++pad) {
            std::string text = "<< /Annots [";
            for (size_t i = 0; i < pad; ++i) text += i % 7 == 6 ? 'R' : (i % 2 ? ' ' : '1');
            text += piece;
            text += " 9 0 R] /Rotate 90 >>";
            expect_subset_agrees(text, kKeys);
        }
    }
}

TEST(ParseObject, ArraysOfReferencesReadAsTheLexerReadsThem) {
    const auto ref = [](uint32_t n, uint16_t g) { return Object::reference(ObjectRef{n, g}); };
    const struct {
        std::string_view text;
        Array items;
    } cases[] = {
        {"[1 0 R 22 5 R]", {ref(1, 0), ref(22, 5)}},
        {"[1 0 R%c\n 2 0 R]", {ref(1, 0), ref(2, 0)}},
        {"[1 0 2 0 R]", {Object::integer(1), Object::integer(0), ref(2, 0)}},
        {"[1234567890 0 R 7 0 R]", {ref(1234567890, 0), ref(7, 0)}},
        {"[1 70000 R]", {ref(1, static_cast<uint16_t>(70000))}},
        {"[12%c\n 0 R]", {ref(12, 0)}},
        {"[3 0 R/N 4 0 R(s)]", {ref(3, 0), Object::name("N"), ref(4, 0), Object::string("s")}},
        {"[2 0 R 1.5 -3]", {ref(2, 0), Object::real(1.5), Object::integer(-3)}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_object(as_bytes(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->second, Object::array(c.items))
            << c.text << " " << parsed->second.debug();
    }
    // A word that only starts like R is not a reference, whichever way it is read.
    EXPECT_NE(
        parse_object(as_bytes("[1 0 Rx]")).value_or(std::pair{ByteView{}, Object::null()}).second,
        Object::array({ref(1, 0)}));
}

// Plain entries are read straight from the bytes; every form next to them (escaped or non-ASCII
// keys, numbers that start a reference only after a comment or with ten digits, words running
// into numbers) must still come out as the lexer reads it.
TEST(ParseObject, PlainDictionaryEntriesReadAsTheLexerReadsThem) {
    const auto ref = [](uint32_t n, uint16_t g) { return Object::reference(ObjectRef{n, g}); };
    const auto dict = [](std::initializer_list<std::pair<std::string, Object>> entries) {
        Dictionary d;
        for (const auto& [key, value] : entries) d.insert(key, value);
        return Object::dictionary(std::move(d));
    };
    const struct {
        std::string_view text;
        Object expected;
    } cases[] = {
        {"<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792.5]/Rotate 90>>",
         dict({{"Type", Object::name("Page")},
               {"Parent", ref(3, 0)},
               {"MediaBox", arr({Object::integer(0), Object::integer(0), Object::integer(612),
                                 Object::real(792.5)})},
               {"Rotate", Object::integer(90)}})},
        {"<< /A#42 1 /C\xC3\xA9 2 /D\xFF 3 >>", dict({{"AB", Object::integer(1)},
                                                      {"C\xC3\xA9", Object::integer(2)},
                                                      {"", Object::integer(3)}})},
        {"<</A 1%c\n0 R/B 1234567890 0 R/C 7 65535 R>>",
         dict({{"A", ref(1, 0)}, {"B", ref(1234567890, 0)}, {"C", ref(7, 65535)}})},
        {"<</A -1/B +.5/C 3./D 12/E 4 5 R>>", dict({{"A", Object::integer(-1)},
                                                    {"B", Object::real(0.5)},
                                                    {"C", Object::real(3.0)},
                                                    {"D", Object::integer(12)},
                                                    {"E", ref(4, 5)}})},
        {"<</A[1 2 R 3]/E[ ]/B[/N -1 +2 (s)]/C /B#20C/D />>",
         dict({{"A", arr({ref(1, 2), Object::integer(3)})},
               {"E", arr({})},
               {"B", arr({Object::name("N"), Object::integer(-1), Object::integer(2),
                          Object::string("s")})},
               {"C", Object::name("B C")},
               {"D", Object::name("")}})},
        {"<</A true/B null/C<</D 1 0 R/E[0 1]>>/A 2>>",
         dict({{"A", Object::integer(2)},
               {"B", Object::null()},
               {"C",
                dict({{"D", ref(1, 0)}, {"E", arr({Object::integer(0), Object::integer(1)})}})}})},
        {"[0 0 612 792 1 0 R 2 0 3 0 R 4.5 -6]",
         arr({Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792),
              ref(1, 0), Object::integer(2), Object::integer(0), ref(3, 0), Object::real(4.5),
              Object::integer(-6)})},
    };
    for (const auto& c : cases) {
        auto parsed = parse_object(as_bytes(c.text));
        ASSERT_TRUE(parsed) << c.text << " " << parsed.error().display();
        EXPECT_EQ(parsed->second, c.expected) << c.text << " " << parsed->second.debug();
    }
    // A number followed by a second one that is no reference, or by a word that only starts
    // like R, leaves a number where a key should be: the dictionary fails.
    for (const std::string_view broken : {"<</A 1 2>>", "<</A 1 0 Rx>>"})
        EXPECT_FALSE(parse_object(as_bytes(broken))) << broken;
    // A flat array as the value of the deepest dictionary the parser allows, and one deeper.
    for (const int levels : {kMaxObjectNesting - 1, kMaxObjectNesting}) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<</A ";
        text += "[1 2]";
        for (int i = 0; i < levels; ++i) text += ">>";
        auto parsed = parse_object(as_bytes(text));
        EXPECT_EQ(parsed.has_value(), levels < kMaxObjectNesting) << levels;
        if (!parsed) {
            EXPECT_EQ(parsed.error().kind, ParseFailureKind::TooLarge);
        }
    }
}

TEST(ParseDictionarySubset, LeavesUnusualInputToTheFullParser) {
    static constexpr std::string_view kKeys[] = {"Type"};
    const std::string_view inputs[] = {
        "<< /Length 3 >>\nstream\nabc\nendstream", // a stream
        "<< /Type Catalog >>",                     // a bare word the full parser turns into a name
        "<< /A [1 2 >>",                           // unbalanced
        "<< /A (open >>",                          // unclosed string
        "[1 2]",                                   // not a dictionary
        "<< /A { } >>",
    };
    for (const std::string_view text : inputs)
        EXPECT_FALSE(parse_dictionary_subset(as_bytes(text), kKeys)) << text;
}

TEST(ParseDictionarySubset, ANestedKeyKeepsOnlyTheNamedEntriesOfADirectDictionary) {
    static constexpr std::string_view kKeys[] = {"A/S/Next", "Subtype"};
    const std::string_view inputs[] = {
        "<< /Type /Annot /Subtype /Link /A << /S /GoTo /D (section.1) >> >>",
        "<</Border[0 0 0]/A<</F(x.pdf)/S/GoToR/D[0/Fit]>>/Subtype/Link>>",
        "<< /A << /D [3 0 R /XYZ 1 2 null] /S /URI /URI (http://x/>>\\)) /Next 12 0 R >> >>",
        "<< /A << /S /JavaScript /JS (a\\(\\)) /Next [5 0 R << /S /Named >>] >> >>",
        "<< /A << /Next << /S /GoTo /D (x) >> /S /Launch /SS /X /N /Y >> >>",
        "<< /A << % a comment >>\n /S /GoTo >> /Subtype /Link >>",
        "<< /A << /#53 /JavaScript /D (x) >> >>",
        "<< /A << /S /GoTo >> /A << /S /URI >> >>",
        "<< /A 7 0 R /Subtype /Link >>",
        "<< /A [1 2] /AA << /S /JavaScript >> >>",
        "<< /A << >> >>",
        "<< /A << /D (open >> >>",
        "<< /A << /D [1 2 >> >>",
    };
    for (const std::string_view text : inputs) expect_subset_agrees(text, kKeys);
    // What the full parser reads differently inside the nested dictionary is left to it.
    for (const std::string_view text : {"<< /A << /S GoTo >> >>", "<< /A << /S /X >> stream\n>>"})
        EXPECT_FALSE(parse_dictionary_subset(as_bytes(text), kKeys)) << text;
}

TEST(ParseDictionarySubset, SkippedValuesNestAsDeepAsTheFullParserAllows) {
    // A skipped value nested to the full parser's limit, and one level past it, under a top
    // entry and under a nested dictionary.
    static constexpr std::string_view kKeys[] = {"A/S", "Type"};
    for (const int extra : {-1, 0, 1})
        for (const bool nested : {false, true}) {
            const int levels = kMaxObjectNesting - (nested ? 2 : 1) + extra;
            const std::string value = std::string(static_cast<size_t>(levels), '[') +
                                      std::string(static_cast<size_t>(levels), ']');
            const std::string text = nested ? "<< /A << /D " + value + " /S /GoTo >> >>"
                                            : "<< /D " + value + " /Type /Annot >>";
            expect_subset_agrees(text, kKeys);
        }
}

// Whatever scan_dictionary_values accepts, parse_dictionary_subset reads with the same keys,
// the same values and the same end; what it cannot be sure of, it refuses.
TEST(ScanDictionaryValues, AcceptsOnlyWhatTheSubsetReaderReadsAlike) {
    static constexpr std::string_view kKeys[] = {"AP", "AA", "A", "Subtype"};
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"<< /Type /Annot /Subtype /Link /Border[0 0 0]/H/I/C[1 0 0] /Rect [ 84.437 601.276 "
         "109.473 611.069 ]/A  << /S /GoTo /D (HD.15222) >> >>\n<< /Type /Annot >>",
         true},
        {"<</Subtype/Link/P 12 0 R/StructParent 3/F 4/A<</S/URI/URI(http://x/>>\\))>>>>", true},
        {"<< /AP << /N 7 0 R >> /Subtype /Widget /T (a (nested) name) /Ff true /V null >>", true},
        {"<< /A 7 0 R /Rect [0 0 1 1] /Contents (\\) >> /AA) >>", true},
        {"<< /BS << /W 0 /S /S >> /MK << /BG [1] /CA (x) >> /Subtype /Widget >>", true},
        {"<< >>", true},
        // Refused: a comment, an escaped or empty key, a key written twice, a hex string, a
        // nested array, a number that may start a reference, a bare word, a stream, deep
        // nesting, a dictionary never closed.
        {"<< /Subtype /Link % /AA << >>\n >>", false},
        {"<< /A#41 << /S /JavaScript >> >>", false},
        {"<< / 1 /Subtype /Link >>", false},
        {"<< /A << /S /GoTo >> /A << /S /JavaScript >> >>", false},
        {"<< /Contents <414141> /Subtype /Link >>", false},
        {"<< /QuadPoints [[1 2] 3] /Subtype /Link >>", false},
        {"<< /D 12 0 /Subtype /Link >>", false},
        {"<< /Subtype Link >>", false},
        {"<< /Length 0 >>stream\n\nendstream", false},
        {"<< /A << /B << /C << /D << >> >> >> >> >>", false},
        {"<< /A << /S /GoTo >>", false},
        {"[ /Subtype /Link ]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ByteView values[std::size(kKeys)];
        const auto scanned = scan_dictionary_values(as_bytes(c.text), kKeys, values);
        EXPECT_EQ(scanned.has_value(), c.accepted);
        if (!scanned) continue;
        const auto subset = parse_dictionary_subset(as_bytes(c.text), kKeys);
        ASSERT_TRUE(subset);
        EXPECT_EQ(scanned->size(), subset->first.size());
        for (size_t i = 0; i < std::size(kKeys); ++i) {
            const Object* kept = subset->second.get(kKeys[i]);
            ASSERT_EQ(kept != nullptr, !values[i].empty()) << kKeys[i];
            if (!kept) continue;
            const auto value = parse_object(values[i]);
            ASSERT_TRUE(value) << kKeys[i];
            EXPECT_TRUE(value->first.empty()) << kKeys[i];
            EXPECT_EQ(value->second, *kept) << kKeys[i];
        }
    }
}

// Reading an action in the same pass as the annotation around it finds what a second scan of
// the action's bytes finds, and refuses what either pass would refuse.
TEST(ScanDictionaryValues, NestedEntriesMatchASecondScanOfTheValue) {
    static constexpr std::string_view kKeys[] = {"AP", "A", "Subtype"};
    static constexpr std::string_view kActionKeys[] = {"S", "Next"};
    const std::string_view inputs[] = {
        "<< /Subtype/Link/A<</F(doc.pdf)/S/GoToR/D[0/Fit]>> >>",
        "<< /A << /S /JavaScript /JS (app.alert\\(1\\)) /Next 9 0 R >> /Subtype /Link >>",
        "<< /BS << /S /S /Next 1 >> /A << /D (x) >> >>",
        "<< /A 7 0 R /Subtype /Link >>",
        "<< /A [1 2] >>",
        "<< /A /Named >>",
        "<< /A << >> >>",
        "<< /Subtype /Widget >>",
        // Refused by one pass or the other: a nested key written twice, an escaped one, a
        // nested value the scan does not take, an outer key written twice, a dictionary that
        // nests too deep.
        "<< /A << /S /GoTo /S /JavaScript >> >>",
        "<< /A << /#53 /JavaScript >> >>",
        "<< /A << /S /GoTo /D <00> >> >>",
        "<< /A << /S /GoTo >> /A << /S /URI >> >>",
        "<< /A << /N << /O << /P 1 >> >> >> >>",
        "<< /A << /S /GoTo >>",
    };
    for (const std::string_view text : inputs) {
        SCOPED_TRACE(text);
        ByteView values[std::size(kKeys)];
        ByteView action[std::size(kActionKeys)];
        const NestedScan nested{1, kActionKeys, action};
        const auto once = scan_dictionary_values(as_bytes(text), kKeys, values, 0, &nested);

        ByteView plain[std::size(kKeys)];
        ByteView second[std::size(kActionKeys)];
        auto twice = scan_dictionary_values(as_bytes(text), kKeys, plain);
        if (twice && !plain[1].empty() && plain[1][0] == '<' &&
            !scan_dictionary_values(plain[1], kActionKeys, second, 1))
            twice.reset();
        ASSERT_EQ(once.has_value(), twice.has_value());
        if (!once) continue;
        EXPECT_EQ(once->size(), twice->size());
        for (size_t i = 0; i < std::size(kKeys); ++i)
            EXPECT_EQ(as_text(values[i]), as_text(plain[i])) << kKeys[i];
        for (size_t i = 0; i < std::size(kActionKeys); ++i)
            EXPECT_EQ(as_text(action[i]), as_text(second[i])) << kActionKeys[i];
    }
}

// An array of plain references is read from its bytes exactly as the full parser reads it; any
// other array is left to the full parser.
TEST(ScanReferenceArray, AcceptsOnlyPlainReferencesAndReadsThemAsTheParserDoes) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"[ 4 0 R 5 0 R 6 0 R ]\n<< /Next 1 >>", true},
        {"[4 0 R\r\n12 3 R\t999999999 0 R]", true},
        {" []", true},
        {"[ 7 65535 R ]", true},
        {"[007 0 R\n8 0 R]", true},
        // Refused: a comment, a number that is no reference, a name, a nested array, a word
        // run on after R, an object number too long for the plain form, a signed number, no
        // closing bracket, no array at all.
        {"[ 4 0 R % 5 0 R\n 6 0 R ]", false},
        {"[ 4 0 R 5 ]", false},
        {"[ 4 0 R /Five ]", false},
        {"[ [4 0 R] ]", false},
        {"[ 4 0 R5 0 R ]", false},
        {"[ 1234567890 0 R ]", false},
        {"[ +4 0 R ]", false},
        {"[ 4 0 R 5 0 R", false},
        {"4 0 R", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ObjectRef> refs{{99, 0}};
        const auto scanned = scan_reference_array(as_bytes(c.text), refs);
        ASSERT_EQ(scanned.has_value(), c.accepted);
        if (!scanned) continue;
        const auto parsed = parse_object(as_bytes(c.text));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(scanned->size(), parsed->first.size());
        const Array* list = parsed->second.as_array();
        ASSERT_TRUE(list);
        ASSERT_EQ(refs.size(), list->size());
        for (size_t i = 0; i < refs.size(); ++i)
            EXPECT_EQ(Object::reference(refs[i]), (*list)[i]) << i;
    }
}

TEST(Lexer, RealsReadAsTheCorrectlyRoundedValue) {
    // The short path for reals must give exactly what from_chars gives.
    std::vector<std::string> texts = {"0.1",
                                      "595.276",
                                      "841.89",
                                      "-.5",
                                      ".0",
                                      "5.",
                                      "-0.0",
                                      "123456789012.345",
                                      "0.000000000000001",
                                      "1.0000000000000002",
                                      "99999999999999.99"};
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const int frac = static_cast<int>(x % 16);
        std::string digits = std::to_string(x % 100000000000000000ull);
        digits.resize(std::min<size_t>(digits.size(), 16));
        const size_t dot = digits.size() > static_cast<size_t>(frac) ? digits.size() - frac : 0;
        texts.push_back(digits.substr(0, dot) + "." + digits.substr(dot));
    }
    for (const std::string& text : texts) {
        auto t = next_token(as_bytes(text));
        ASSERT_TRUE(t) << text;
        ASSERT_EQ(t->second.kind, TokenKind::Real) << text;
        std::string canonical = text;
        if (canonical.starts_with("-.")) canonical.insert(1, "0");
        if (canonical.starts_with(".")) canonical.insert(0, "0");
        if (canonical.ends_with(".")) canonical += "0";
        double expected = 0;
        std::from_chars(canonical.data(), canonical.data() + canonical.size(), expected);
        EXPECT_EQ(t->second.real, expected) << text;
    }
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// The byte classes come from a table; every byte must fall where the file syntax puts it
// (white space, delimiters, and regular bytes, high ones and the NUL among them).
TEST(Lexer, ByteClassesOfEveryByte) {
    const std::string_view spaces("\0\t\n\f\r ", 6);
    const std::string_view delimiters = "()<>[]{}/%";
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<uint8_t>(i);
        const bool space = spaces.find(static_cast<char>(c)) != std::string_view::npos;
        const bool delimiter = delimiters.find(static_cast<char>(c)) != std::string_view::npos;
        EXPECT_EQ(is_pdf_whitespace(c), space) << i;
        EXPECT_EQ(is_pdf_delimiter(c), delimiter) << i;
        EXPECT_EQ(is_name_terminator(c), space || delimiter) << i;
    }
    // Names end exactly at those classes: a vertical tab (11) or a high byte is part of a
    // name, a form feed ends it.
    auto t = next_token(as_bytes(std::string_view("/A\x0b\xc3\xa9\x0c/B", 8)));
    ASSERT_TRUE(t && t->second.kind == TokenKind::Name);
    EXPECT_EQ(t->second.name, "A\x0b\xc3\xa9");
    EXPECT_EQ(skip_whitespace_and_comments(t->first).size(), 2u);
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// Long arrays reserve their room from the bytes that follow; the elements must be exactly the
// parsed ones whether the array closes, ends with the input, or holds nested arrays.
TEST(ParseObject, LongArraysReadWhole) {
    std::string refs = "[";
    for (int i = 1; i <= 3000; ++i) refs += fmt::format("{} 0 R ", i);
    std::string mixed = "[";
    for (int i = 0; i < 1500; ++i) mixed += fmt::format("{} /N{} [{}] ", i, i, i);
    refs.pop_back(); // input that ends right after an element closes the array
    mixed.pop_back();
    const std::string cases[] = {refs + "] 7", refs, mixed + "]", mixed};
    for (const std::string& text : cases) {
        auto parsed = parse_object(as_bytes(text));
        ASSERT_TRUE(parsed) << text.substr(0, 40);
        const Array* a = parsed->second.as_array();
        ASSERT_TRUE(a);
        if (text.starts_with(refs.substr(0, 10))) {
            ASSERT_EQ(a->size(), 3000u);
            EXPECT_EQ(*a->back().as_reference(), (ObjectRef{3000, 0}));
        } else {
            ASSERT_EQ(a->size(), 4500u);
            EXPECT_EQ(a->back().as_array()->front().as_integer(), 1499);
        }
    }
    EXPECT_EQ(parse_object(as_bytes(refs + "] 7"))->first.size(), 2u); // " 7" is left over
    // A stray ")" still fails the array: the scan that sizes the room decides nothing.
    EXPECT_FALSE(parse_object(as_bytes(refs + " ) ] 7")));
}

} // namespace
} // namespace pdf_kiln
