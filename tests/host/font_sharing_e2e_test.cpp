// Font records are shared by the pages, documents and lanes of one process. Whatever ran
// before, on the same lane or another, `extract`, `search` and `render` answer the same: the
// operations run here in several orders, with the documents on one lane and on two, and every
// answer is compared with the answer of the first run. The engine linked into the test
// program runs the lanes, so that the shared font records can start empty for each order.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "document/shared_font_cache.hpp"
#include "fonts/truetype_cmap.hpp"
#include "host/host.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"
#include "support/static_engine.hpp"

namespace {

using kiln::Answer;
using kiln::Request;
using Bytes = std::vector<uint8_t>;

enum class Op { Extract, Search, Render };

// One operation on one page of one of the documents.
struct Step {
    size_t doc;
    Op op;
    int32_t page;
    const char* query = "";
};

std::string step_name(const Step& s) {
    static const char* const names[] = {"extract", "search", "render"};
    return fmt::format("{} doc {} page {}", names[int(s.op)], s.doc, s.page);
}

// What an answer says, as one comparable string (a render's image by its bytes).
std::string summary(const Answer& a) {
    if (!a.ok()) return "failed: " + a.message;
    std::string out;
    if (auto t = a.str("text")) out += "text=" + *t + ";";
    if (const auto* hits = a.maps("hits")) {
        for (const kiln::Map& hit : *hits) {
            out += "hit";
            for (const auto& f : hit.fields) {
                if (const auto* d = std::get_if<double>(&f.value.v))
                    out += fmt::format(" {}={:.3f}", f.key, *d);
                else if (const auto* i = std::get_if<int32_t>(&f.value.v))
                    out += fmt::format(" {}={}", f.key, *i);
                else if (const auto* s = std::get_if<std::string>(&f.value.v))
                    out += fmt::format(" {}={}", f.key, *s);
            }
            out += ";";
        }
    }
    if (const kiln::Value* v = a.get("data")) {
        const auto& data = std::get<std::vector<uint8_t>>(v->v);
        out += fmt::format("image {}x{} {} bytes {}", a.i32("width").value_or(0),
                           a.i32("height").value_or(0), data.size(),
                           std::hash<std::string_view>{}(std::string_view(
                               reinterpret_cast<const char*>(data.data()), data.size())));
    }
    return out;
}

class FontSharingAcrossOperations : public ::testing::Test {
protected:
    kiln::Host host{kiln_test::static_engine_api()};
    std::vector<uint64_t> lanes;

    void SetUp() override { lanes = {host.spawn_lane(), host.spawn_lane()}; }
    void TearDown() override {
        for (const uint64_t lane : lanes) host.api().lane_kill(lane);
        for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pdf_kiln::SharedFontCache::reset_for_tests();
    }

    // Runs `order` with every document opened afresh: on one lane, or with document k on lane
    // `lane_of[k]`. Answers by step.
    std::map<size_t, std::string> run(const std::vector<Bytes>& docs,
                                      const std::vector<size_t>& lane_of,
                                      const std::vector<Step>& steps,
                                      const std::vector<size_t>& order) {
        pdf_kiln::SharedFontCache::reset_for_tests();
        std::vector<std::unique_ptr<kiln::ReadBuffer>> sources;
        std::vector<int32_t> handles;
        for (size_t k = 0; k < docs.size(); ++k) {
            sources.push_back(host.read_buffer(kiln::memory_source(docs[k])));
            const kiln::ReaderArg r{sources.back().get(), true, std::nullopt};
            auto opened = host.call(lanes[lane_of[k]], Request("open"), std::span(&r, 1));
            EXPECT_TRUE(opened && opened->ok());
            handles.push_back(opened && opened->ok() ? *opened->i32("handleId") : -1);
        }
        std::map<size_t, std::string> answers;
        for (const size_t i : order) {
            const Step& s = steps[i];
            Request r = s.op == Op::Extract ? Request("extract")
                        : s.op == Op::Search
                            ? Request("search").str("query", s.query)
                            : Request("render").i32("maxWidth", 153).i32("maxHeight", 198);
            auto a = host.call(lanes[lane_of[s.doc]],
                               r.i32("handleId", handles[s.doc]).i32("page", s.page));
            EXPECT_TRUE(a);
            answers[i] = a ? summary(*a) : "no answer";
        }
        for (size_t k = 0; k < docs.size(); ++k) {
            (void)host.call(lanes[lane_of[k]], Request("docDispose").i32("handleId", handles[k]));
            host.api().lane_channel_release(lanes[lane_of[k]], sources[k]->address());
        }
        return answers;
    }

    // Every order on one lane and on two: each step answers as it did in the first run.
    std::map<size_t, std::string>
    same_in_every_order(const std::vector<Bytes>& docs, const std::vector<size_t>& two_lanes,
                        const std::vector<Step>& steps,
                        const std::vector<std::vector<size_t>>& orders) {
        std::map<size_t, std::string> first;
        for (const bool split : {false, true}) {
            const std::vector<size_t> lane_of =
                split ? two_lanes : std::vector<size_t>(docs.size());
            for (const auto& order : orders) {
                std::string trace = split ? "two lanes:" : "one lane:";
                for (const size_t i : order) trace += " " + step_name(steps[i]) + ",";
                SCOPED_TRACE(trace);
                const auto answers = run(docs, lane_of, steps, order);
                if (first.empty()) first = answers;
                for (const auto& [i, answer] : answers)
                    EXPECT_EQ(answer, first[i]) << step_name(steps[i]);
            }
        }
        return first;
    }
};

// Page 0 shows "World" in an embedded subset /ABCDEF+DejaVuSans and "Hello" in a composite
// Identity-H /DejaVuSans without a program or ToUnicode, which reads its glyph ids through the
// subset's cmap; page 1 shows "Hello" in the composite font alone. The file is opened twice:
// on one lane, or once on each of two lanes with the renders on one and the extractions on the
// other.
TEST_F(FontSharingAcrossOperations, LentCmapNeverChangesAnotherPageOrLane) {
    const auto program = kiln_test::read_font_file(kiln_test::dejavu("DejaVuSans"));
    if (!program) GTEST_SKIP() << "DejaVu Sans not installed";
    const auto cmap = pdf_kiln::fonts::parse_truetype_cmap(*program);
    ASSERT_TRUE(cmap);
    std::string hello;
    for (const char32_t c : std::u32string(U"Hello"))
        for (const auto& [glyph, ch] : cmap->glyph_to_char)
            if (ch == c) {
                hello += fmt::format("{:04X}", glyph);
                break;
            }
    ASSERT_EQ(hello.size(), 20u);

    kiln_test::PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program->size()),
                                       std::string(program->begin(), program->end()));
    const uint32_t subset_descriptor = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
        "1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /StemV 80 /FontFile2 {} 0 R >>",
        file));
    const uint32_t subset = d.add(
        fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding "
                    "/WinAnsiEncoding /FontDescriptor {} 0 R >>",
                    subset_descriptor));
    const uint32_t bare_descriptor =
        d.add("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
              "1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /StemV 80 >>");
    const uint32_t composite = d.add(
        fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                    "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                    "/FontDescriptor {} 0 R /CIDToGIDMap /Identity /DW 600 >>] >>",
                    bare_descriptor));
    d.page(fmt::format("BT /F1 40 Tf 72 700 Td (World) Tj /F2 40 Tf 0 -60 Td <{}> Tj ET", hello),
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", subset, composite));
    d.page(fmt::format("BT /F2 40 Tf 72 700 Td <{}> Tj ET", hello),
           fmt::format("<< /Font << /F2 {} 0 R >> >>", composite));
    const Bytes bytes = d.bytes();

    // Steps 0-3 on the first copy of the file, the renders of 4-5 on the second.
    const std::vector<Step> steps = {{1, Op::Extract, 1},
                                     {1, Op::Extract, 0},
                                     {1, Op::Search, 1, "e"},
                                     {0, Op::Render, 0},
                                     {0, Op::Render, 1}};
    enum { E1, E0, S1, R0, R1 };
    const std::vector<std::vector<size_t>> orders = {
        {E1, S1, R1, E0, R0}, // extraction first
        {R0, E1, S1, R1, E0}, // the page that lends rendered first
        {E0, R1, E1, R0, S1}, // the page that lends extracted first
        {R1, R0, E0, S1, E1}, // renders first
    };
    const auto answers = same_in_every_order({bytes, bytes}, {0, 1}, steps, orders);
    // The page with both fonts reads the composite font's glyphs through the lent cmap.
    EXPECT_NE(answers.at(E0).find("Hello"), std::string::npos) << answers.at(E0);
    EXPECT_EQ(answers.at(R0).rfind("image", 0), 0u) << answers.at(R0);
}

// Two documents whose fonts differ only in their descriptor's /Flags: the fixed-pitch flag
// makes every glyph without a /Widths entry 600 wide instead of 500, so the hit for "abcd"
// is 24 points wide in one and 20 in the other, whichever document is read first, on one lane
// or on two.
TEST_F(FontSharingAcrossOperations, FontsDifferingInTheirDescriptorKeepTheirOwnWidths) {
    const auto document = [](int flags) {
        kiln_test::PageDoc d;
        const uint32_t descriptor = d.add(fmt::format(
            "<< /Type /FontDescriptor /FontName /KilnFlagsProbe /Flags {} /ItalicAngle 0 >>",
            flags));
        const uint32_t font = d.add(fmt::format(
            "<< /Type /Font /Subtype /Type1 /BaseFont /KilnFlagsProbe /FontDescriptor {} 0 R >>",
            descriptor));
        d.page("BT /F1 10 Tf 72 700 Td (abcd) Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        return d.bytes();
    };
    const std::vector<Step> steps = {{0, Op::Search, 0, "abcd"},
                                     {1, Op::Search, 0, "abcd"},
                                     {0, Op::Render, 0},
                                     {1, Op::Render, 0}};
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    const auto answers = same_in_every_order({document(32), document(33)}, {0, 1}, steps, orders);
    EXPECT_NE(answers.at(0).find("width=20.000"), std::string::npos) << answers.at(0);
    EXPECT_NE(answers.at(1).find("width=24.000"), std::string::npos) << answers.at(1);
}

} // namespace
