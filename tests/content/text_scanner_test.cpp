#include "content/text_scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "content/parser.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::content {
namespace {

std::vector<std::string> streamed(std::string_view content) {
    std::vector<std::string> out;
    auto s = parse_region_streaming(as_bytes(content), [&](Operator op) -> Status {
        out.push_back(op.debug());
        return {};
    });
    EXPECT_TRUE(s);
    return out;
}

std::vector<std::string> listed(std::string_view content) {
    std::vector<std::string> out;
    for (const auto& op : parse_text_operators(as_bytes(content))) out.push_back(op.debug());
    return out;
}

using List = std::vector<std::string>;

TEST(TextRoutes, SkipGraphicsOnlyContent) {
    struct Case {
        std::string_view content;
        List expected;
        // What the streaming route gives where it differs: path operators without operands.
        std::optional<List> streamed = std::nullopt;
    };
    const Case cases[] = {
        // A q block of path operators, cm and gs never reaches the consumer.
        {"q 1 0 0 1 5 5 cm /GS1 gs 0 0 10 10 re f Q", {}},
        // The same block with a text object inside is replayed from its q.
        {"q 1 0 0 1 5 5 cm 0 0 10 10 re f BT (a) Tj ET Q",
         {"SaveState", "ConcatMatrix(1, 0, 0, 1, 5, 5)", "Rectangle(0, 0, 10, 10)", "Fill",
          "BeginText", "ShowText(\"a\")", "EndText", "RestoreState"},
         List{"SaveState", "ConcatMatrix(1, 0, 0, 1, 5, 5)", "Rectangle", "Fill", "BeginText",
              "ShowText(\"a\")", "EndText", "RestoreState"}},
        // Stroke colour outside a text object is skipped; fill colour is kept, inside and out.
        {"1 0 0 RG 1 0 0 rg BT 0 1 0 rg (x) Tj ET",
         {"SetFillRgb(1, 0, 0)", "BeginText", "SetFillRgb(0, 1, 0)", "ShowText(\"x\")", "EndText"}},
        // cm and gs at the top level, XObjects and marked content are kept.
        {"2 0 0 2 0 0 cm /G gs /Im1 Do /P <</MCID 0>> BDC EMC 0 0 m 1 1 l S",
         {"ConcatMatrix(2, 0, 0, 2, 0, 0)", "SetExtGState(\"G\")", "PaintXObject(\"Im1\")",
          "BeginMarkedContentWithProperties(\"P\", Dictionary({\"MCID\": Integer(0)}))",
          "EndMarkedContent"}},
        // Inline images outside text objects are dropped.
        {"BI /W 1 ID x EI q Q", {}},
        {"BI /W 1 ID x EI Q", {"RestoreState"}},
        // Strings, arrays and dictionaries are stepped over whole.
        {"/N (Tj) [(Tj)] <</A (BT)>> <4254> 1 J", {}},
        {"BT /F1 9.5 Tf (a\\)b) Tj [(x) -20 <7A>] TJ 1 2 Td T* ET",
         {"BeginText", "SetFont(\"F1\", 9.5)", "ShowText(\"a)b\")",
          "ShowTextArray([\"x\", -20, \"z\"])", "MoveTextPosition(1, 2)", "NextLine", "EndText"}},
        // A bracket inside a string of an array, and arrays shorter and longer than their
        // bytes suggest, read whole.
        {"BT [(a]b)5<63>(d)] TJ [1] TJ [<41><42><43><44><45><46><47><48><49>] TJ ET",
         {"BeginText", "ShowTextArray([\"a]b\", 5, \"c\", \"d\"])", "ShowTextArray([1])",
          "ShowTextArray([\"A\", \"B\", \"C\", \"D\", \"E\", \"F\", \"G\", \"H\", \"I\"])",
          "EndText"}},
        // An operator given up on after its array was read (too many operands, an operand the
        // stack does not read) leaves nothing behind for the arrays read after it.
        {"BT [(a)] 1 2 3 4 5 6 7 8 TJ [(b)] TJ [(c)] <</K 1>> TJ [(d)] TJ ET",
         {"BeginText", "ShowTextArray([\"a\"])", "ShowTextArray([\"b\"])", "ShowTextArray([\"c\"])",
          "ShowTextArray([\"d\"])", "EndText"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streamed(c.content), c.streamed.value_or(c.expected)) << c.content;
        EXPECT_EQ(listed(c.content), c.expected) << c.content;
    }
}

TEST(TextRoutes, FillColourInEffectAtThePageLevelReachesTheText) {
    // Text is drawn in the fill colour set last before it, however far back and whatever path
    // painting lies between; colour set inside a q block ends at its Q.
    struct Case {
        std::string_view content;
        List expected;
    };
    const Case cases[] = {
        // Only the last colour before the text matters.
        {"0 0 m 1 0 0 rg f 0.5 g 10 10 m 0.1 0.2 0.3 0.4 k S BT (x) Tj ET",
         {"SetFillCmyk(0.1, 0.2, 0.3, 0.4)", "BeginText", "ShowText(\"x\")", "EndText"}},
        // A colour space and the colour set in it; sc before a later cs no longer counts.
        {"/CS0 cs 1 sc /CS1 cs 0.5 sc 0.25 sc BT ET",
         {"SetFillColorSpace(\"CS1\")", "SetFillColor([0.25])", "BeginText", "EndText"}},
        {"/CS0 cs 1 sc 0 0 1 rg BT ET", {"SetFillRgb(0, 0, 1)", "BeginText", "EndText"}},
        {"/Pattern cs /P1 scn BT ET",
         {"SetFillColorSpace(\"Pattern\")", "SetFillColorN([], \"P1\")", "BeginText", "EndText"}},
        // A q block of graphics only leaves the colour before it in effect.
        {"0 0 1 rg q 0 1 0 rg 0 0 m f Q BT ET", {"SetFillRgb(0, 0, 1)", "BeginText", "EndText"}},
        // A block read again whole keeps its own colour, after the one before it.
        {"0.5 g q 1 0 0 rg BT ET Q",
         {"SetFillGray(0.5)", "SaveState", "SetFillRgb(1, 0, 0)", "BeginText", "EndText",
          "RestoreState"}},
        // Before the other operators of interest too: a form draws in the colour of its place.
        {"1 0 0 rg /Fm1 Do 0 1 0 rg 2 0 0 2 0 0 cm",
         {"SetFillRgb(1, 0, 0)", "PaintXObject(\"Fm1\")", "SetFillRgb(0, 1, 0)",
          "ConcatMatrix(2, 0, 0, 2, 0, 0)"}},
        {"0.2 g Q", {"SetFillGray(0.2)", "RestoreState"}},
        // Operator-like bytes inside strings and names are no colour operators.
        {"/rg (0 g) [/k] BT ET", {"BeginText", "EndText"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streamed(c.content), c.expected) << c.content;
        EXPECT_EQ(listed(c.content), c.expected) << c.content;
    }
}

TEST(TextRoutes, OperandStackDifferences) {
    // Byte integers are clamped and truncated by the operand stack, low-byte through the
    // general parser (used by the list route inside text objects).
    EXPECT_EQ(
        streamed("BT 1.0 J 2.7 j -1 Tr ET"),
        (List{"BeginText", "SetLineCap(1)", "SetLineJoin(2)", "SetTextRenderMode(0)", "EndText"}));
    EXPECT_EQ(listed("BT 1.0 J 2.7 j -1 Tr ET"),
              (List{"BeginText", "SetLineCap(0)", "SetLineJoin(0)", "SetTextRenderMode(255)",
                    "EndText"}));
    EXPECT_EQ(streamed("BT i ET"), (List{"BeginText", "SetFlatness(0)", "EndText"}));
    // What the stack cannot decode goes through the general parser.
    EXPECT_EQ(streamed("BT 1e1 Tc /P <</MCID 2>> BDC 0 0 m ET"),
              (List{"BeginText", "Other(\"e1\", Integer(1))", "SetCharSpacing(0)",
                    "BeginMarkedContentWithProperties(\"P\", Dictionary({\"MCID\": Integer(2)}))",
                    "MoveTo(0, 0)", "EndText"}));
}

TEST(TextRoutes, StrayBytesEndTheLoop) {
    log::Capture cap;
    const std::string content = std::string(1100, ')') + " BT (a) Tj ET";
    EXPECT_TRUE(streamed(content).empty());
    EXPECT_TRUE(listed(content).empty());
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Content stream had 1024 consecutive parse errors, bailing out"),
              2u);
}

TEST(TextRoutes, CallbackErrorEndsTheLoop) {
    int calls = 0;
    auto s = parse_region_streaming(as_bytes("BT (a) Tj (b) Tj ET"), [&](Operator op) -> Status {
        ++calls;
        if (op.kind == OperatorKind::ShowText) return fail(PdfError::invalid_pdf("stop"));
        return {};
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Invalid PDF: stop");
    EXPECT_EQ(calls, 2);
}

TEST(TextRoutes, ScanToOperatorOutcomes) {
    using Kind = ScanOutcome::Kind;
    uint32_t errors = 0;
    const auto in = as_bytes("0 0 m 1 1 l S 1 0 0 1 2 3 cm");
    auto o = scan_to_operator(in, 0, errors);
    EXPECT_EQ(o.kind, Kind::Ready);
    EXPECT_EQ(o.op->debug(), "ConcatMatrix(1, 0, 0, 1, 2, 3)");
    EXPECT_EQ(o.first, in.size());

    o = scan_to_operator(as_bytes("0 0 m /F1 12 Tf"), 0, errors);
    EXPECT_EQ(o.kind, Kind::ParseHere);
    EXPECT_EQ(o.first, 5u); // after m
    o = scan_to_operator(as_bytes("q 0 0 m q Q BT"), 0, errors);
    EXPECT_EQ(o.kind, Kind::ReparseBlock);
    EXPECT_EQ(o.first, 0u);
    EXPECT_EQ(o.second, 11u); // after the inner Q
    o = scan_to_operator(as_bytes("  BI /W 1"), 0, errors);
    EXPECT_EQ(o.kind, Kind::InlineImageStart);
    EXPECT_EQ(o.first, 4u);
    o = scan_to_operator(as_bytes("true false null 1 2 re"), 0, errors);
    EXPECT_EQ(o.kind, Kind::End);
    errors = 1020;
    o = scan_to_operator(as_bytes("}}}}}}"), 0, errors);
    EXPECT_EQ(o.kind, Kind::TooManyErrors);
    EXPECT_EQ(o.first, 4u);
}

TEST(TextRoutes, StringScanners) {
    struct Case {
        std::string_view in;
        std::optional<std::string> text;
    };
    const Case literal[] = {
        {"(plain)", "plain"},
        {"(a(b)c)", "a(b)c"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\101\\0612)", "A12"},
        {"(a\\\r\nb\\\nc\\\rd)", "abcd"},
        {"(\\q)", "q"},
        {"(\\(\\)\\\\)", "()\\"},
        {"(open", std::nullopt},
        {"(a(b)", std::nullopt},
    };
    for (const auto& c : literal) {
        auto r = scan_literal_string(as_bytes(c.in), 0);
        ASSERT_EQ(r.has_value(), c.text.has_value()) << c.in;
        if (r) {
            EXPECT_EQ(std::string(as_text(r->first)), *c.text) << c.in;
            EXPECT_EQ(r->second, c.in.size());
        }
    }
    const Case hex[] = {{"<48 6c>", "Hl"},
                        {"<4>", "@"},
                        {"<4x1>", "A"},
                        {"<>", ""},
                        {"<41", std::nullopt},
                        {"<41> <42>", "A"},
                        {"<00 41\n0042>] TJ", std::string("\0A\0B", 4)},
                        {"<414>", "A@"},
                        // Pairs read at once, then a gap, a stray byte or an odd digit.
                        {"<4 14 1>", "AA"},
                        {"<4142x43>", "ABC"},
                        {"<41424>", "AB@"},
                        {"<41 (>)", "A"}};
    for (const auto& c : hex) {
        auto r = scan_hex_string(as_bytes(c.in), 0);
        ASSERT_EQ(r.has_value(), c.text.has_value()) << c.in;
        if (r) {
            EXPECT_EQ(std::string(as_text(r->first)), *c.text) << c.in;
            EXPECT_EQ(r->second, c.in.find('>') + 1) << c.in;
        }
    }
}

// The strings of a TJ array are read straight into their elements; each must hold what the
// string scanners read from it, for plain, escaped, nested, hex, spaced, odd-digit and unclosed
// strings, short and past the inline room.
TEST(TextRoutes, ArrayStringsReadAsTheStringScannersReadThem) {
    std::mt19937_64 rng(1216);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    const auto random_string = [&](bool hex) {
        std::string out(1, hex ? '<' : '(');
        const size_t length = pick(4) == 0 ? pick(80) : pick(30);
        for (size_t i = 0; i < length; ++i) {
            if (hex) {
                static constexpr std::string_view kHex = "0123456789abcdefABCDEF   \n\tx(]";
                out += kHex[pick(kHex.size())];
            } else if (pick(12) == 0) {
                static constexpr std::string_view kEscapes[] = {"\\n",  "\\101", "\\(", "\\)",
                                                                "\\\\", "\\\n",  "()",  "(a)"};
                out += kEscapes[pick(std::size(kEscapes))];
            } else {
                char c = char(pick(256));
                if (c == '(' || c == ')' || c == '\\') c = 'q';
                out += c;
            }
        }
        if (pick(200) != 0) out += hex ? '>' : ')';
        return out;
    };
    for (int round = 0; round < 20'000; ++round) {
        std::string content = "[";
        std::vector<std::string> pieces;
        const size_t count = pick(8);
        for (size_t k = 0; k < count; ++k) {
            pieces.push_back(pick(4) == 0 ? std::to_string(int(pick(2000)) - 1000)
                                          : random_string(pick(2) == 0));
            content += pieces.back();
            content += pick(2) || pieces.back()[0] != '(' ? " " : "";
        }
        content += "] TJ";

        // What reading each piece with the string scanners gives.
        std::optional<std::vector<TextArrayElement>> expected(std::in_place);
        for (const std::string& piece : pieces) {
            const ByteView bytes = as_bytes(piece);
            std::optional<std::pair<Bytes, size_t>> s;
            if (piece[0] == '(') {
                s = scan_literal_string(bytes, 0);
            } else if (piece[0] == '<') {
                s = scan_hex_string(bytes, 0);
            } else {
                expected->push_back(TextArrayElement::make_offset(std::stof(piece)));
                continue;
            }
            // An unclosed or cut-short string runs on into what follows: such arrays are only
            // checked to be read without fault.
            if (!s || s->second != piece.size()) {
                expected.reset();
                break;
            }
            expected->push_back(TextArrayElement::make_text(s->first));
        }
        const auto read = parse_operand_stack(as_bytes(content), 0, nullptr);
        if (!expected) continue;
        ASSERT_TRUE(read) << content;
        ASSERT_EQ(read->second.kind, OperatorKind::ShowTextArray) << content;
        const std::vector<TextArrayElement>& got = read->second.text_array().elements;
        ASSERT_EQ(got.size(), expected->size()) << content;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].kind, (*expected)[i].kind) << content;
            ASSERT_EQ(got[i].offset, (*expected)[i].offset) << content;
            ASSERT_EQ(as_text(got[i].text), as_text((*expected)[i].text)) << content;
        }
    }
}

// Shown bytes keep their value across copies, moves and cuts, whether held inline or on the
// heap, and compare by value.
TEST(TextRoutes, InlineBytesKeepTheirValue) {
    for (const size_t n : {size_t{0}, size_t{1}, InlineBytes::kInline - 1, InlineBytes::kInline,
                           InlineBytes::kInline + 1, size_t{100}}) {
        Bytes source(n);
        for (size_t i = 0; i < n; ++i) source[i] = uint8_t(i * 7 + 1);
        const InlineBytes held(source);
        EXPECT_EQ(Bytes(held.begin(), held.end()), source) << n;
        InlineBytes copy = held;
        EXPECT_EQ(copy, held) << n;
        InlineBytes moved = std::move(copy);
        EXPECT_EQ(moved, held) << n;
        EXPECT_TRUE(copy.empty()) << n; // NOLINT(bugprone-use-after-move): moved-from is empty
        InlineBytes assigned({9, 9, 9});
        assigned = moved;
        EXPECT_EQ(assigned.to_bytes(), source) << n;
        assigned = InlineBytes({1});
        EXPECT_EQ(assigned.to_bytes(), Bytes{1}) << n;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.to_bytes(), source) << n;
        for (const size_t keep : {size_t{0}, n / 2, n}) {
            InlineBytes cut = held;
            cut.shrink_to(keep);
            EXPECT_EQ(cut.to_bytes(), Bytes(source.begin(), source.begin() + long(keep)))
                << n << " " << keep;
            if (keep < n) {
                EXPECT_FALSE(cut == held);
            }
        }
        uint8_t* room = copy.overwrite(n);
        for (size_t i = 0; i < n; ++i) room[i] = source[i];
        EXPECT_EQ(copy, held) << n;
    }
}

// Arrays and dictionaries are skipped as the object parser reads them: operand words are part
// of them, any other word ends them where it stands, and so does nesting past the parser's
// limit, so an unclosed one never swallows the operators after it.
TEST(TextRoutes, ConstructSkipperStopsWhereTheParserWould) {
    struct Case {
        std::string in;
        std::optional<size_t> end;
        size_t failed_at;
    };
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const Case cases[] = {
        {"[true false null 5 0 R /a(b)<41><< /K [1] >>%c\n] rest", 48, 0},
        {"[1 2 q Q", std::nullopt, 5},
        {"[/Name Tj", std::nullopt, 7},
        {"<< /A (x) /B <<>> >> rest", 20, 0},
        {"<< /A 1 0 0 1 0 0 cm", std::nullopt, 18},
        {"[ (never closes", std::nullopt, 2},
        {"[ 1 2", std::nullopt, 5},
        {deep, std::nullopt, 256},
    };
    for (const auto& c : cases) {
        ContentHints hints(as_bytes(c.in));
        ConstructSkipper skipper(as_bytes(c.in), &hints);
        const auto end = skipper.construct(0);
        EXPECT_EQ(end, c.end) << c.in;
        if (!end) {
            EXPECT_EQ(skipper.failed_at(), c.failed_at) << c.in;
        }
    }
}

TEST(TextRoutes, NumberRuns) {
    auto v = parse_number_run(as_bytes("  1 -2.5 +3 .5 1e1 4.  "), 6);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (std::array<float, 6>{1, -2.5f, 3, 0.5f, 10, 4}));
    EXPECT_FALSE(parse_number_run(as_bytes("1 2"), 3));
    EXPECT_FALSE(parse_number_run(as_bytes("1 /x 3"), 3));
    EXPECT_TRUE(parse_number_run(as_bytes("1 2 3 /x"), 3)); // pieces after the count are ignored
    EXPECT_FALSE(parse_number_run(as_bytes("1 \xff 2"), 2));
    EXPECT_EQ(parse_float("1e99"), std::numeric_limits<float>::max());
    EXPECT_EQ(parse_float("-1e999"), -std::numeric_limits<float>::max());
    EXPECT_EQ(parse_float("1e-999"), 0.0f);
    for (const char* bad : {"", "-", ".", "e5", "1e", "inf", "nan", "1x", "--1"})
        EXPECT_FALSE(parse_float(bad)) << bad;
}

// The general conversion of one number: the whole decimal read by std::from_chars as a double,
// then clamped and narrowed. The fast reading must give the same float, bit for bit.
std::optional<float> general_conversion(std::string_view s) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    const size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t mant = i;
    size_t int_digits = 0, frac_digits = 0;
    bool nonzero_int = false;
    while (i < n && digit(s[i])) {
        nonzero_int = nonzero_int || s[i] != '0';
        ++i, ++int_digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool has_exp = false, exp_negative = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        size_t d = 0;
        while (i < n && digit(s[i])) ++i, ++d;
        if (d == 0) return std::nullopt;
        has_exp = true;
    }
    if (i != n) return std::nullopt;
    const std::string_view body = s.substr(mant);
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        const bool overflow = has_exp ? !exp_negative : nonzero_int;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    const double max = std::numeric_limits<float>::max();
    value = std::clamp(value, -max, max);
    return static_cast<float>(negative ? -value : value);
}

std::string bits_of(std::optional<float> f) {
    return f ? std::to_string(std::bit_cast<uint32_t>(*f)) : "none";
}

// The operand stack's number reading digit by digit in double precision, as it was written
// before it gathered short runs of digits as integers; kept here to compare against.
float digit_by_digit(std::string_view b) {
    size_t p = 0;
    const size_t n = b.size();
    bool negative = false;
    if (p < n && (b[p] == '+' || b[p] == '-')) negative = b[p++] == '-';
    double value = 0.0;
    while (p < n && b[p] >= '0' && b[p] <= '9') value = value * 10.0 + (b[p++] - '0');
    if (p < n && b[p] == '.') {
        ++p;
        double frac = 0.0;
        double scale = 1.0;
        for (; p < n && b[p] >= '0' && b[p] <= '9'; ++p)
            if (scale < 1e300) {
                frac = frac * 10.0 + (b[p] - '0');
                scale *= 10.0;
            }
        value += frac / scale;
    }
    if (negative) value = -value;
    const double most = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -most, most));
}

// Numbers of the operand stack, as operands and as array offsets, read bit for bit as the digit
// by digit reading gives them: bare signs and points, runs glued to the next number, the edges
// of the integer gathering (15 digits each side) and far past them, and generated decimals.
TEST(TextRoutes, StackNumbersReadAsDigitByDigit) {
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        "+0",
                                        ".5",
                                        "-.5",
                                        "+.5",
                                        "5.",
                                        "-.",
                                        "+.",
                                        ".",
                                        "-0.0",
                                        "007.250",
                                        "1.2",
                                        "123456789012345",
                                        "1234567890123456",
                                        "99999999999999999999",
                                        "0.123456789012345",
                                        "0.1234567890123456",
                                        "123456789012345.123456789012345",
                                        "1234567890123456.1234567890123456",
                                        "-999999999999999.999999999999999",
                                        std::string(40, '9'),
                                        std::string(60, '9') + ".5",
                                        "0." + std::string(320, '3'),
                                        std::string(400, '9')};
    std::mt19937_64 rng(47);
    for (int i = 0; i < 20'000; ++i) {
        const int whole = int(rng() % 18), frac = int(rng() % 19);
        std::string d = rng() % 3 == 0 ? "-" : "";
        for (int k = 0; k < whole; ++k) d += char('0' + rng() % 10);
        if (frac > 0 || rng() % 2) d += '.';
        for (int k = 0; k < frac; ++k) d += char('0' + rng() % 10);
        if (d.empty() || d == "-") d += '0';
        numbers.push_back(d);
    }
    for (const std::string& number : numbers) {
        // "1.2.3" reads as 1.2 and .3: a number with a point ends where its digits do.
        std::vector<std::string> contents = {number + " Tc", "[" + number + "(a)] TJ"};
        if (number.find('.') != std::string::npos)
            contents.push_back("[" + number + ".7 " + number + "] TJ");
        for (const std::string& content : contents) {
            const auto read = parse_operand_stack(as_bytes(content), 0, nullptr);
            ASSERT_TRUE(read) << content;
            const Operator& op = read->second;
            if (op.kind == OperatorKind::SetCharSpacing) {
                EXPECT_EQ(std::bit_cast<uint32_t>(op.num(0)),
                          std::bit_cast<uint32_t>(digit_by_digit(number)))
                    << content;
                continue;
            }
            const auto& elements = op.text_array().elements;
            ASSERT_GE(elements.size(), 2u) << content;
            EXPECT_EQ(std::bit_cast<uint32_t>(elements[0].offset),
                      std::bit_cast<uint32_t>(digit_by_digit(number)))
                << content;
        }
    }
}

TEST(TextRoutes, NumbersReadAsTheGeneralConversion) {
    // Signs, leading and trailing zeros, bare points, the edges of the exact range (2^53, 10^22,
    // 19 digits), long runs, exponents, and values past the float range either way.
    for (const char* s : {"0",
                          "-0",
                          "+0",
                          "-0.0",
                          "00012",
                          "0.5",
                          ".5",
                          "-.5",
                          "5.",
                          "-5.",
                          "007.250",
                          "1",
                          "-1",
                          "3.14159",
                          "0.1",
                          "0.2",
                          "0.3",
                          "1.1",
                          "72",
                          "612.0001",
                          "0.000001",
                          "9007199254740992",
                          "9007199254740993",
                          "9007199254740991.5",
                          "900719925474099.3",
                          "0.9007199254740993",
                          "1234567890123456789",
                          "12345678901234567890",
                          "0.0000000000000000000001",
                          "0.00000000000000000000001",
                          "1.0000000000000000000000",
                          "99999999999999999999999",
                          "340282346638528859811704183484516925440",
                          "340282356779733661637539395458142568448",
                          "3.4028235e38",
                          "3.5e38",
                          "-3.5e38",
                          "1e39",
                          "1e-46",
                          "1.4e-45",
                          "7e-46",
                          "1e-38",
                          "1.17549435e-38",
                          "1e1",
                          "1E1",
                          "1e+1",
                          "1e-1",
                          "2.5e0",
                          "0e0",
                          "-0e5",
                          ".5e1",
                          "5.e1",
                          "16777217",
                          "16777216.5",
                          "33554435",
                          "0.1000000000000000055511151231257827",
                          "4.35",
                          "1.000000059604644775390625",
                          "1.00000005960464477539062500001",
                          "0.999999970197677612304688",
                          "1.9999999",
                          "2.0000001"})
        EXPECT_EQ(bits_of(parse_float(s)), bits_of(general_conversion(s))) << s;

    // Generated decimals of every shape the fast reading could mistake.
    std::mt19937_64 rng(20261216);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 200'000; ++round) {
        std::string s;
        if (const size_t sign = pick(4); sign == 1)
            s += '-';
        else if (sign == 2)
            s += '+';
        const size_t int_len = pick(4) == 0 ? pick(25) : pick(6);
        for (size_t k = 0; k < int_len; ++k) s += char('0' + (pick(3) == 0 ? 0 : pick(10)));
        if (pick(3) != 0) {
            s += '.';
            const size_t frac_len = pick(4) == 0 ? pick(28) : pick(8);
            for (size_t k = 0; k < frac_len; ++k)
                s += char('0' + (pick(4) == 0 ? (pick(2) ? 0 : 9) : pick(10)));
        }
        if (pick(10) == 0) {
            s += pick(2) ? 'e' : 'E';
            if (pick(2)) s += pick(2) ? '-' : '+';
            s += std::to_string(pick(60));
        }
        ASSERT_EQ(bits_of(parse_float(s)), bits_of(general_conversion(s))) << s;
    }

    // Decimals exactly halfway between two floats, where one unit of error in the double would
    // round the float the other way, and decimals just above and below them.
    const auto below = [](std::string s) { // s minus one unit in its last place, s > 0
        for (size_t k = s.size(); k-- > 0;) {
            if (s[k] == '.') continue;
            if (s[k] != '0') {
                --s[k];
                break;
            }
            s[k] = '9';
        }
        return s;
    };
    for (int round = 0; round < 40'000; ++round) {
        const int exponent = 10 + int(pick(43)); // 2^10 to 2^52: short exact decimals
        const auto bits = uint32_t(127 + exponent) << 23 | uint32_t(rng() & 0x7FFFFF);
        const float f = std::bit_cast<float>(bits);
        const double mid = (double(f) + double(std::nextafter(f, INFINITY))) / 2;
        const int places = std::max(0, 24 - exponent);
        char buf[96];
        auto [end, ec] =
            std::to_chars(buf, buf + sizeof buf, mid, std::chars_format::fixed, places);
        ASSERT_EQ(ec, std::errc());
        const std::string exact(buf, end);
        const std::string longer = exact + (places > 0 ? "00" : ".00");
        for (const std::string& t : {exact, exact + (places > 0 ? "01" : ".01"), below(longer),
                                     "-" + exact, "-" + below(longer)})
            ASSERT_EQ(bits_of(parse_float(t)), bits_of(general_conversion(t))) << t;
    }
}

// The general reading of a number run: the whole text checked as UTF-8, cut at spaces, and
// the first `count` pieces converted each as a whole.
std::optional<std::array<float, 6>> general_number_run(std::string_view text, int count) {
    if (!util::is_valid_utf8(text)) return std::nullopt;
    const auto space = [](char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; };
    std::array<float, 6> out{};
    size_t p = 0;
    for (int k = 0; k < count; ++k) {
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        size_t e = p;
        while (e < text.size() && !space(text[e])) ++e;
        const auto f = general_conversion(text.substr(p, e - p));
        if (!f) return std::nullopt;
        out[size_t(k)] = *f;
        p = e;
    }
    return out;
}

std::string run_bits(std::optional<std::array<float, 6>> v) {
    if (!v) return "none";
    std::string s;
    for (const float f : *v) s += bits_of(f) + ' ';
    return s;
}

TEST(TextRoutes, NumberRunsReadAsTheGeneralReading) {
    using namespace std::string_view_literals;
    // Text that is not UTF-8 refuses the run even past the numbers asked for; other text there
    // is left alone.
    for (const std::string_view text :
         {"1 2 \xff"sv, "1 2 \xc3"sv, "1 2 \xc3\xa9"sv, "1 \xff 2"sv, "1 2 3 /x"sv, "1 2\t\n\f\r"sv,
          "1\0 2"sv, "1e 2"sv, "1.5x 2"sv, "1e5e5 2"sv})
        for (int count = 1; count <= 3; ++count)
            EXPECT_EQ(run_bits(parse_number_run(as_bytes(text), count)),
                      run_bits(general_number_run(text, count)))
                << text << " " << count;

    // Generated runs: numbers and near-numbers between every kind of separator, with a stray
    // byte, name or multi-byte character here and there.
    static constexpr std::string_view kPieces[] = {"0"sv,     "-1"sv,
                                                   "+2.5"sv,  ".5"sv,
                                                   "5."sv,    "-.0"sv,
                                                   "1e3"sv,   "2E-2"sv,
                                                   "1e"sv,    "--1"sv,
                                                   "1.2.3"sv, "e5"sv,
                                                   "."sv,     "-"sv,
                                                   "/x"sv,    "ab"sv,
                                                   "\0"sv,    "\xc3\xa9"sv,
                                                   "\xff"sv,  "\xe2\x82"sv,
                                                   "007"sv,   "12345678901234567890"sv};
    static constexpr std::string_view kSpaces[] = {" "sv,    "  "sv, "\t"sv, "\n"sv,
                                                   "\r\n"sv, "\f"sv, ""sv};
    std::mt19937_64 rng(4711);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 50'000; ++round) {
        std::string text = pick(3) == 0 ? std::string(kSpaces[pick(std::size(kSpaces))]) : "";
        const size_t pieces = pick(9);
        for (size_t k = 0; k < pieces; ++k) {
            if (pick(3) == 0) {
                text += kPieces[pick(std::size(kPieces))];
            } else {
                text += std::to_string(int(pick(2000)) - 1000);
                if (pick(2)) text += "." + std::to_string(pick(100000));
            }
            text += kSpaces[pick(std::size(kSpaces))];
        }
        const int count = 1 + int(pick(6));
        ASSERT_EQ(run_bits(parse_number_run(as_bytes(text), count)),
                  run_bits(general_number_run(text, count)))
            << text << " " << count;
    }
}

// The quick check says yes only where the reading succeeds, and says it for the plainly
// written runs that fill path outlines.
TEST(TextRoutes, NumberRunsKnownToReadDoRead) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        int count;
        bool sure;
    };
    const Case cases[] = {
        {" 56.1 679.2 "sv, 2, true},
        {"1 2 3"sv, 2, true}, // pieces after the count are not looked at as numbers
        {"+.5\t-3.\r\n7"sv, 3, true},
        {"1 2 \xc3\xa9"sv, 2, false}, // not ASCII: left to the reading
        {"1 2 \xff"sv, 2, false},
        {"1 2"sv, 3, false},
        {"1e5 2"sv, 2, false},
        {"1.2.3 4"sv, 2, false},
        {"1-2 3"sv, 2, false},
        {"- 1 2"sv, 2, false},
        {". 1"sv, 1, false},
        {"1234567890123456 1"sv, 2, false}, // past the digits that always divide exactly
        {"[1 2] 3"sv, 1, false},
        {"1\0 2"sv, 2, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_run_reads(as_bytes(c.text), c.count), c.sure) << c.text;
        if (c.sure) {
            EXPECT_TRUE(parse_number_run(as_bytes(c.text), c.count)) << c.text;
        }
    }

    static constexpr std::string_view kPieces[] = {"0"sv,
                                                   "-1"sv,
                                                   "+2.5"sv,
                                                   ".5"sv,
                                                   "5."sv,
                                                   "-.0"sv,
                                                   "1e3"sv,
                                                   "1.2.3"sv,
                                                   "."sv,
                                                   "-"sv,
                                                   "+-1"sv,
                                                   "1-"sv,
                                                   "\xc3\xa9"sv,
                                                   "\xff"sv,
                                                   "/x"sv,
                                                   "\0"sv,
                                                   "[1]"sv,
                                                   "007"sv,
                                                   "123456789012345"sv,
                                                   "1234567890123456"sv,
                                                   "12345678.901234567"sv};
    static constexpr std::string_view kSpaces[] = {" "sv, "  "sv, "\t"sv, "\n"sv, "\f"sv, ""sv};
    std::mt19937_64 rng(815);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 50'000; ++round) {
        std::string text;
        const size_t pieces = pick(8);
        for (size_t k = 0; k < pieces; ++k) {
            text += kPieces[pick(std::size(kPieces))];
            text += kSpaces[pick(std::size(kSpaces))];
        }
        const int count = 1 + int(pick(6));
        if (number_run_reads(as_bytes(text), count)) {
            ASSERT_TRUE(parse_number_run(as_bytes(text), count)) << text << " " << count;
        }
    }
}

TEST(TextRoutes, GraphicsOnlySet) {
    for (const char* t :
         {"B", "f", "s", "n", "W*", "re", "rg", "sc", "sh", "ri", "SCN", "scn", "d", "i"})
        EXPECT_TRUE(is_graphics_only_operator(t)) << t;
    for (const char* t : {"q", "Q", "cm", "gs", "Do", "BT", "ET", "Tf", "BDC", "EMC", "BI", "d0"})
        EXPECT_FALSE(is_graphics_only_operator(t)) << t;
}

TEST(TextRoutes, LimitStopsBothRoutes) {
    set_operator_limit_override(3);
    log::Capture cap;
    EXPECT_EQ(streamed("BT (a) Tj (b) Tj ET").size(), 3u);
    EXPECT_EQ(cap.count("exceeded"), 0u); // the region loop stops silently
    EXPECT_EQ(listed("BT (a) Tj (b) Tj ET").size(), 3u);
    EXPECT_EQ(cap.count("Content stream exceeded 3 operators, truncating"), 1u);
    set_operator_limit_override(0);
}

} // namespace
} // namespace pdf_kiln::content
