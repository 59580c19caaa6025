#include "content/text_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/parser.hpp"
#include "log.hpp"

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
    };
    const Case cases[] = {
        // A q block of path operators, cm and gs never reaches the consumer.
        {"q 1 0 0 1 5 5 cm /GS1 gs 0 0 10 10 re f Q", {}},
        // The same block with a text object inside is replayed from its q.
        {"q 1 0 0 1 5 5 cm 0 0 10 10 re f BT (a) Tj ET Q",
         {"SaveState", "ConcatMatrix(1, 0, 0, 1, 5, 5)", "Rectangle(0, 0, 10, 10)", "Fill",
          "BeginText", "ShowText(\"a\")", "EndText", "RestoreState"}},
        // Colour set outside a text object is skipped; inside it is kept.
        {"1 0 0 rg BT 0 1 0 rg (x) Tj ET",
         {"BeginText", "SetFillRgb(0, 1, 0)", "ShowText(\"x\")", "EndText"}},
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
