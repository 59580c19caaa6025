#include "content/streaming.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "log.hpp"

#include <string>
#include <vector>

namespace pdf_kiln::content {
namespace {

using List = std::vector<std::string>;

List stream_all(const std::string& content) {
    List out;
    auto s = parse_content_streaming(as_bytes(content), [&](Operator op) -> Status {
        out.push_back(op.debug());
        return {};
    });
    EXPECT_TRUE(s);
    return out;
}

// Path-only filler of at least `size` bytes.
std::string filler(size_t size) {
    std::string s;
    const std::string unit = "0 0 m 100 100 l 5 5 10 10 re S\n";
    while (s.size() < size) s += unit;
    return s;
}

TEST(StreamingEntry, ManyXObjectsAndNoTextIsTextFree) {
    std::string content;
    for (int i = 0; i < 60; ++i) content += fmt::format("q 10 0 0 10 {} 0 cm /Im{} Do Q\n", i, i);
    content += filler(300 * 1024);
    EXPECT_EQ(prescan_text_content(as_bytes(content)).kind, PrescanResult::Kind::NoText);
    EXPECT_TRUE(stream_all(content).empty());

    // With three text objects only they are replayed; the images are not visited.
    std::string with_text = content;
    for (int i = 0; i < 3; ++i) with_text += fmt::format("BT /F1 10 Tf ({}) Tj ET\n", i);
    const List ops = stream_all(with_text);
    size_t shows = 0;
    for (const auto& op : ops) {
        EXPECT_EQ(op.find("PaintXObject"), std::string::npos);
        shows += op.rfind("ShowText", 0) == 0;
    }
    EXPECT_EQ(shows, 3u);
}

TEST(StreamingEntry, FarTextObjectIsReplayedWithItsContext) {
    std::string content =
        "q 2 0 0 2 10 20 cm BT /F7 14 Tf ET\n" + filler(300 * 1024) + "BT 5 5 Td (far) Tj ET\nQ\n";
    const List ops = stream_all(content);
    // The first text object comes with its own context (the scaled CTM, no font yet).
    const List expected_tail{"SaveState",
                             "ConcatMatrix(2, 0, 0, 2, 10, 20)",
                             "SetFont(\"F7\", 14)",
                             "BeginText",
                             "MoveTextPosition(5, 5)",
                             "ShowText(\"far\")",
                             "EndText",
                             "RestoreState"};
    ASSERT_GE(ops.size(), expected_tail.size());
    EXPECT_EQ(List(ops.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), ops.end()),
              expected_tail);
    EXPECT_EQ(ops.front(), "SaveState");
    EXPECT_EQ(ops[1], "ConcatMatrix(2, 0, 0, 2, 10, 20)");
    EXPECT_EQ(ops[2], "BeginText");
}

// The cm between the BDC line and BT is replayed once, on top of the context in force at
// the start of that line.
TEST(StreamingEntry, MarkedContentExtendsTheRegion) {
    std::string content =
        filler(300 * 1024) + "/P <</MCID 4>> BDC 1 0 0 1 3 3 cm\nBT (x) Tj ET\nEMC\n0 0 m S\n";
    const auto pre = prescan_text_content(as_bytes(content));
    ASSERT_EQ(pre.kind, PrescanResult::Kind::RegionsWithContext);
    ASSERT_EQ(pre.regions.size(), 1u);
    const std::string_view region(content.data() + pre.regions[0].start,
                                  pre.regions[0].end - pre.regions[0].start);
    EXPECT_EQ(region, "/P <</MCID 4>> BDC 1 0 0 1 3 3 cm\nBT (x) Tj ET\nEMC");
    EXPECT_EQ(stream_all(content),
              (List{"SaveState", "ConcatMatrix(1, 0, 0, 1, 0, 0)",
                    "BeginMarkedContentWithProperties(\"P\", Dictionary({\"MCID\": Integer(4)}))",
                    "ConcatMatrix(1, 0, 0, 1, 3, 3)", "BeginText", "ShowText(\"x\")", "EndText",
                    "EndMarkedContent", "RestoreState"}));
}

TEST(StreamingEntry, ContextScanFollowsSavesFontsAndSkips) {
    std::string content = "/F1 9 Tf q 1 0 0 1 50 50 cm /F2 11 Tf (1 0 0 1 9 9 cm) Tj BI /W 1 ID 1 "
                          "0 0 1 8 8 cm EI Q\n" +
                          filler(8000) + "q 3 0 0 3 0 0 cm\n" + filler(8000) + "BT ET\nQ\n" +
                          filler(300 * 1024) + "BT ET\n";
    const auto pre = prescan_text_content(as_bytes(content));
    ASSERT_EQ(pre.kind, PrescanResult::Kind::RegionsWithContext);
    ASSERT_EQ(pre.contexts.size(), 2u);
    EXPECT_EQ(pre.contexts[0], (RegionContext{"F1", 9, Matrix{3, 0, 0, 3, 0, 0}}));
    EXPECT_EQ(pre.contexts[1], (RegionContext{"F1", 9, Matrix::identity()}));
}

// The scan takes a number as the parser does however it is written: a piece that is no number
// does not count, and a cm with other than six numbers before it changes nothing.
TEST(StreamingEntry, ContextScanReadsNumbersAsTheParserDoes) {
    struct Case {
        std::string prefix;
        RegionContext expected;
    };
    const Case cases[] = {
        {"1.5 0 0 2 -3. +.5 cm", {std::nullopt, 0, Matrix{1.5f, 0, 0, 2, -3, 0.5f}}},
        {"2e0 0 0 1E1 0 0 cm", {std::nullopt, 0, Matrix{2, 0, 0, 10, 0, 0}}},
        {"1.2.3 2 0 0 2 7 7 cm", {std::nullopt, 0, Matrix{2, 0, 0, 2, 7, 7}}},
        {"9 2 0 0 2 7 7 cm", {std::nullopt, 0, Matrix::identity()}},
        {"2 0 0 2 0 0x cm", {std::nullopt, 0, Matrix::identity()}},
        {"1234567890123456 0 0 1 0 0 cm",
         {std::nullopt, 0, Matrix{1234567890123456.0f, 0, 0, 1, 0, 0}}},
        {"2 0 0 2 0 0 cm 1 0 0 1 5 5 cm /F3 12.25 Tf", {"F3", 12.25f, Matrix{2, 0, 0, 2, 10, 10}}},
        {"/F4 9 1E1 Tf", {"F4", 10, Matrix::identity()}},
        {"/F5 7 1.5.5 Tf", {"F5", 7, Matrix::identity()}},
    };
    for (const auto& c : cases) {
        const std::string content = c.prefix + "\n" + filler(300 * 1024) + "BT ET\n";
        const auto pre = prescan_text_content(as_bytes(content));
        ASSERT_EQ(pre.kind, PrescanResult::Kind::RegionsWithContext) << c.prefix;
        ASSERT_EQ(pre.contexts.size(), 1u) << c.prefix;
        EXPECT_EQ(pre.contexts[0], c.expected) << c.prefix;
    }
}

// Text near the start of a long stream is replayed with everything ahead of it: a cm before
// the first q places it (a page drawn upside down and flipped back, as cairo writes it), and
// the Q after it closes the block before the Do.
TEST(StreamingEntry, NearTokensAreReplayedFromTheStart) {
    std::string content =
        "1 0 0 -1 0 800 cm q 1 0 0 1 5 5 cm q Q BT (a) Tj ET Q /Im1 Do\n" + filler(300 * 1024);
    const auto pre = prescan_text_content(as_bytes(content));
    ASSERT_EQ(pre.kind, PrescanResult::Kind::Regions);
    ASSERT_EQ(pre.regions.size(), 1u);
    EXPECT_EQ(pre.regions[0].start, 0u);
    EXPECT_EQ(pre.regions[0].end, content.find("Do\n") + 2);
    EXPECT_EQ(stream_all(content),
              (List{"ConcatMatrix(1, 0, 0, -1, 0, 800)", "SaveState",
                    "ConcatMatrix(1, 0, 0, 1, 5, 5)", "SaveState", "RestoreState", "BeginText",
                    "ShowText(\"a\")", "EndText", "RestoreState", "PaintXObject(\"Im1\")"}));
}

TEST(StreamingEntry, ContentAtTheThresholdIsStreamedWhole) {
    std::string content = "1 0 0 1 5 5 cm BT (a) Tj ET\n";
    content += filler(kStreamingWholeContentLimit - content.size() - 200);
    content.resize(kStreamingWholeContentLimit - 16, ' ');
    content += "/Im9 Do        ";
    content.resize(kStreamingWholeContentLimit, ' ');
    const List ops = stream_all(content);
    EXPECT_EQ(ops.front(), "ConcatMatrix(1, 0, 0, 1, 5, 5)"); // not wrapped in a replayed context
    EXPECT_EQ(ops.back(), "PaintXObject(\"Im9\")");
}

TEST(StreamingEntry, FindEtToken) {
    struct C {
        std::string_view in;
        std::optional<size_t> end;
    };
    const C cases[] = {{"(a) Tj ET", 9}, {"GET ET", 6}, {"ETX ET(", 6},
                       {")ET", 3},       {"ET", 2},     {"EX", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(find_et_token(as_bytes(c.in), 0), c.end) << c.in;
}

// A cut at the operator limit is told to the caller and logged once, whether the content is
// streamed whole or a region of large content is replayed; content within the limit is not
// cut.
TEST(StreamingEntry, OperatorLimitIsReported) {
    struct Case {
        const char* name;
        std::string content;
        bool cut;
    };
    std::string shows;
    for (int i = 0; i < 40; ++i) shows += "(a) Tj ";
    const Case cases[] = {
        {"whole content over the limit", "BT " + shows + "ET", true},
        {"whole content within the limit", "BT (a) Tj (b) Tj ET", false},
        {"one region of large content over the limit", filler(300 * 1024) + "BT " + shows + "ET\n",
         true},
        {"regions of large content within the limit",
         filler(300 * 1024) + "BT (a) Tj ET\nBT (b) Tj ET\n", false},
    };
    set_operator_limit_override(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture cap;
        bool cut = !c.cut;
        size_t handed = 0;
        auto s = parse_content_streaming(
            as_bytes(c.content),
            [&](Operator) -> Status {
                ++handed;
                return {};
            },
            cut);
        EXPECT_TRUE(s);
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(cap.count("Content stream exceeded 20 operators, truncating"), c.cut ? 1u : 0u);
        if (c.cut) {
            EXPECT_LE(handed, 20u + 4u); // the region's context operators come on top
        }
    }
    set_operator_limit_override(0);
}

TEST(StreamingEntry, CallbackErrorIsReturned) {
    std::string content = filler(300 * 1024) + "BT (a) Tj ET";
    auto s = parse_content_streaming(as_bytes(content), [](Operator op) -> Status {
        if (op.kind == OperatorKind::ShowText) return fail(PdfError::invalid_pdf("halt"));
        return {};
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Invalid PDF: halt");
}

} // namespace
} // namespace pdf_kiln::content
