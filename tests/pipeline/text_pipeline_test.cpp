/*
 * Checks how a page of text spans is put into reading order, from the choice of ordering to the
 * final reversal of right-to-left runs. A page keeps its caller's order, takes the vertical
 * ordering or goes to a strategy; then neighbouring right-to-left spans on one baseline are turned
 * round. Most tests build spans by hand, run them through a pipeline and compare the texts that
 * come out, since text is what identifies a span here. A scripted strategy with a call counter
 * isolates the routing and the sorting, while the real XY-cut strategy is run on whole page
 * layouts.
 */
#include "pipeline/text_pipeline.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "log.hpp"
#include "pipeline/reading_order/simple.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/span_fixture.hpp"

namespace pdf_kiln::pipeline {
namespace {

using kiln_test::span_at;
using kiln_test::texts_of;
using Texts = std::vector<std::string>;

// A strategy that hands out the orders it is given (or fails) and counts its calls.
class ScriptedStrategy final : public ReadingOrderStrategy {
public:
    // Orders belong to input positions: {30, 10} gives the first span 30 and the second 10. Pass
    // at least as many orders as the page has spans, because apply() indexes without a bounds
    // check.
    explicit ScriptedStrategy(std::vector<uint64_t> orders, int* calls = nullptr)
        : orders_(std::move(orders)), calls_(calls) {}
    Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans,
                                           const ReadingOrderContext&) const override {
        // The counter sits behind a pointer so that this const method can still bump it, and so
        // that a test can read it after the strategy has moved into the pipeline.
        if (calls_) ++*calls_;
        // An empty order list means failure only for a page that has spans; an empty page still
        // succeeds with an empty result.
        if (orders_.empty() && !spans.empty())
            return std::unexpected(PdfError::layout_analysis("no order"));
        std::vector<OrderedSpan> out;
        for (size_t i = 0; i < spans.size(); ++i)
            out.push_back(
                OrderedSpan::make(std::move(spans[i]), orders_[i], OrderingSource::XYCut));
        return out;
    }
    std::string_view name() const override { return "ScriptedStrategy"; }

private:
    std::vector<uint64_t> orders_;
    // Not owned and may be null. When set, the integer must outlive the strategy.
    int* calls_;
};

TextPipeline xycut_pipeline() {
    return TextPipeline(std::make_unique<reading_order::XYCutStrategy>());
}

// With this flag set, the input order takes the place of the strategy's answer, so a test can
// dictate exactly which spans are neighbours before the reversal.
ReadingOrderContext keep_order() {
    ReadingOrderContext c;
    c.preserve_order = true;
    return c;
}

// Each constant holds two letters, so a span that is moved whole can be told from one whose
// letters were turned round: the expected texts keep their inner order.
const std::string kAlef = "\u05D0\u05D1", kBet = "\u05D2\u05D3", kGimel = "\u05D4\u05D5";
const std::string kArabic1 = "\u0645\u0631", kArabic2 = "\u062D\u0628";

TEST(TextPipeline, RightToLeftRunsOnOneBaselineAreReversed) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans; // in the order the caller keeps
        Texts expected;
    };
    // A run needs neighbouring right-to-left spans whose baselines differ by less than 2: 100 and
    // 101.9 join, 100 and 102 do not. Blanks join only between two such spans, so one at either
    // end keeps its place.
    const Case cases[] = {
        {"three Hebrew spans",
         {span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 100, 20), span_at(kGimel, 70, 100, 20)},
         {kGimel, kBet, kAlef}},
        {"a Latin letter makes a span left to right and ends the run",
         {span_at(kAlef, 10, 100, 20), span_at("x" + kBet, 40, 100, 20),
          span_at(kGimel, 70, 100, 20)},
         {kAlef, "x" + kBet, kGimel}},
        {"digits between two Arabic spans end the run",
         {span_at(kArabic1, 10, 100, 20), span_at("12", 40, 100, 20),
          span_at(kArabic2, 70, 100, 20)},
         {kArabic1, "12", kArabic2}},
        {"a space-only span inside a run moves with it",
         {span_at(kArabic1, 10, 100, 20), span_at(" ", 30, 100, 5), span_at(kArabic2, 40, 100, 20)},
         {kArabic2, " ", kArabic1}},
        {"trailing blanks stay after the run",
         {span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 100, 20), span_at(" ", 60, 100, 5),
          span_at("\u00A0", 65, 100, 5), span_at("end", 70, 100, 20)},
         {kBet, kAlef, " ", "\u00A0", "end"}},
        {"baselines exactly 2 apart are two lines",
         {span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 102, 20)},
         {kAlef, kBet}},
        {"baselines 1.9 apart are one line",
         {span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 101.9f, 20)},
         {kBet, kAlef}},
        {"a blank span cannot start a run",
         {span_at(" ", 5, 100, 5), span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 100, 20)},
         {" ", kBet, kAlef}},
    };
    const TextPipeline pipeline = xycut_pipeline();
    for (const Case& c : cases) {
        const auto out = pipeline.process(c.spans, keep_order());
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(texts_of(*out), c.expected) << c.name;
        // Orders must be 0, 1, 2... both where a run was reversed and where the caller's order
        // came through untouched.
        for (size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i].order, i) << c.name;
    }
}

TEST(TextPipeline, OrdersAreRenumberedOnlyWhenARunWasReversed) {
    // A lone right-to-left span and a Latin span: nothing moves, the strategy's orders stand.
    TextPipeline lone(std::make_unique<ScriptedStrategy>(std::vector<uint64_t>{30, 10}));
    // The spans come back sorted by order, so the second input span, with order 10, precedes the
    // first, with 30. The gap between 10 and 30 survives because no run of two was found.
    auto out = lone.process({span_at("abc", 10, 200, 20), span_at(kAlef, 10, 100, 20)}, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{kAlef, "abc"}));
    EXPECT_EQ((*out)[0].order, 10u);
    EXPECT_EQ((*out)[1].order, 30u);
    EXPECT_EQ((*out)[0].source, OrderingSource::XYCut);

    // Equal orders keep the strategy's output order; a reversal renumbers every span.
    TextPipeline pair(std::make_unique<ScriptedStrategy>(std::vector<uint64_t>{7, 7, 3}));
    // Sorting gives top (3), then kAlef and kBet, tied at 7 in input order. Reversing that pair
    // yields top, kBet, kAlef. A sort that swapped ties would feed the reversal the wrong order
    // and end with kAlef before kBet.
    out = pair.process(
        {span_at(kAlef, 10, 100, 20), span_at(kBet, 40, 100, 20), span_at("top", 10, 300, 20)}, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{"top", kBet, kAlef}));
    for (size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i].order, i);
}

// Reversing the runs in a list of pointers to the spans moves them as reversing the runs of the
// ordered spans does: random lines of Hebrew, Arabic, Latin and blank spans on nearby baselines.
TEST(TextPipeline, RunsReversedInPointersAsInOrderedSpans) {
    const std::string texts[] = {kAlef, kBet, kGimel, kArabic1, kArabic2, "abc", " ", "", "12"};
    // Steps of 1.5 fall within the 2-unit limit, but 100 and 103 do not. Lines can therefore drift
    // from span to span, a case where the two overloads could disagree about where a run ends.
    const float baselines[] = {100, 101.5f, 103, 200};
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        std::vector<TextSpan> spans;
        // Builds 0 to 11 spans, so empty pages and single spans occur too. The x values 0, 30,
        // 60... are unique and serve as identities in the final comparison, since texts repeat.
        for (size_t n = rng() % 12; n > 0; --n)
            spans.push_back(span_at(texts[rng() % std::size(texts)], float(spans.size() * 30),
                                    baselines[rng() % std::size(baselines)], 20));
        std::vector<OrderedSpan> ordered;
        std::vector<const TextSpan*> pointers;
        for (const TextSpan& s : spans) {
            ordered.push_back(OrderedSpan::make(s, ordered.size(), OrderingSource::XYCut));
            // Addresses are taken only after spans has stopped growing; a later push_back could
            // reallocate it and leave these pointers dangling.
            pointers.push_back(&s);
        }
        reverse_right_to_left_runs(ordered);
        reverse_right_to_left_runs(std::span<const TextSpan*>(pointers));
        // A std::span cannot resize the vector it views, so this guards against a changed length
        // in the ordered list before one index is used for both.
        ASSERT_EQ(pointers.size(), ordered.size());
        for (size_t i = 0; i < ordered.size(); ++i)
            EXPECT_EQ(ordered[i].span.x, pointers[i]->x) << seed << " " << i;
    }
}

TEST(TextPipeline, RoutesCallerOrderVerticalPagesAndTheStrategy) {
    auto vertical = [](std::string t, float x, float y) {
        TextSpan s = span_at(std::move(t), x, y, 10);
        s.wmode = 1;
        return s;
    };
    int calls = 0;
    // Six ascending orders make the strategy return its input unchanged, for pages of up to six
    // spans.
    TextPipeline pipeline(
        std::make_unique<ScriptedStrategy>(std::vector<uint64_t>{0, 1, 2, 3, 4, 5}, &calls));

    // 3 vertical spans of 6: the vertical ordering, right column first, whatever the strategy.
    std::vector<TextSpan> half = {vertical("left", 100, 500),      span_at("h1", 0, 0, 5),
                                  vertical("right", 200, 500),     span_at("h2", 0, 0, 5),
                                  vertical("right-low", 200, 400), span_at("h3", 0, 0, 5)};
    auto out = pipeline.process(half, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(out->front().span.text, "right");
    EXPECT_EQ(out->front().source, OrderingSource::Simple);

    // 2 of 5 go to the strategy.
    std::vector<TextSpan> minority = {vertical("v1", 100, 500), vertical("v2", 200, 500),
                                      span_at("a", 0, 0, 5), span_at("b", 0, 0, 5),
                                      span_at("c", 0, 0, 5)};
    out = pipeline.process(minority, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(calls, 1);
    // The vertical ordering would put v2 first, as its column lies further right, so v1 in front
    // shows that the strategy's order was used.
    EXPECT_EQ(texts_of(*out), (Texts{"v1", "v2", "a", "b", "c"}));

    // The caller's order wins over vertical routing...
    out = pipeline.process(half, keep_order());
    ASSERT_TRUE(out);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(texts_of(*out), (Texts{"left", "h1", "right", "h2", "right-low", "h3"}));
    EXPECT_EQ((*out)[0].confidence, 0.75f);

    // ...unless a marked-content order is present, even an empty one.
    ReadingOrderContext with_mcids = keep_order();
    with_mcids.set_mcid_order(std::vector<uint32_t>{});
    EXPECT_FALSE(with_mcids.has_structure_order);
    // The minority page is used because its two vertical spans of five do not trigger the vertical
    // ordering, leaving the preserve flag as the one thing that could keep the strategy from being
    // called.
    out = pipeline.process(minority, with_mcids);
    ASSERT_TRUE(out);
    EXPECT_EQ(calls, 2);

    // An empty page always asks the strategy.
    EXPECT_TRUE(pipeline.process({}, {})->empty());
    // Zero vertical spans of zero would satisfy a plain "at least half" test, so this pins the
    // empty page to the strategy.
    EXPECT_EQ(calls, 3);
}

TEST(TextPipeline, StrategyFailurePassesThroughUnchanged) {
    TextPipeline failing(std::make_unique<ScriptedStrategy>(std::vector<uint64_t>{}));
    const auto out = failing.process({span_at("a", 0, 0, 5)}, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), PdfError::layout_analysis("no order"));
}

// A page of two columns whose lines share baselines, 40 rows, a 12-unit gutter that leaves no
// projection gap wide enough to cut, ragged right edges, and optionally a bold title above.
std::vector<TextSpan> two_column_page(bool title) {
    std::vector<TextSpan> spans;
    if (title)
        spans.push_back(span_at("Reading Order of Two-Column Papers", 150, 740, 300, 18, 700));
    const char* words[] = {"measured reading order across columns of prose text",
                           "each line of the column carries its own words",
                           "ragged line ends leave the gutter without a clear strip"};
    for (int r = 0; r < 40; ++r) {
        const float y = 700.0f - 12.0f * float(r);
        const std::string w = words[r % 3];
        const float ragged = float(r % 4) * 6.0f;
        // The right column is added before the left on every row, so input order cannot pass for
        // reading order. Full-width left lines end at 72 + 228 = 300, 12 short of the right column
        // at 312; the most ragged rows end at 282.
        spans.push_back(span_at("R" + std::to_string(r) + " " + w, 312, y, 220 - ragged));
        spans.push_back(span_at("L" + std::to_string(r) + " " + w, 72, y, 228 - ragged));
    }
    return spans;
}

TEST(TextPipeline, XYCutReadsTheTitleThenTheLeftColumnThenTheRight) {
    for (bool title : {false, true}) {
        const auto out = xycut_pipeline().process(two_column_page(title), {});
        ASSERT_TRUE(out);
        Texts expected;
        if (title) expected.push_back("Reading Order of Two-Column Papers");
        for (char side : {'L', 'R'})
            for (int r = 0; r < 40; ++r)
                expected.push_back(std::string(1, side) + std::to_string(r));
        Texts got;
        // Cuts each text at its first space, so "L12 each line..." becomes "L12". The title would
        // shrink to "Reading", hence the full text put back into the first entry below.
        for (const OrderedSpan& o : *out)
            got.push_back(o.span.text.substr(0, o.span.text.find(' ') == std::string::npos
                                                    ? o.span.text.size()
                                                    : o.span.text.find(' ')));
        if (title) got.front() = out->front().span.text;
        EXPECT_EQ(got, expected) << "title " << title;
        EXPECT_EQ(out->front().source, OrderingSource::XYCut);
    }
}

TEST(TextPipeline, XYCutPageWithARightToLeftLineAndAVerticalPage) {
    // A right-to-left line under a heading: XY-cut reads it left to right, the pipeline turns
    // it back.
    std::vector<TextSpan> page = {span_at("heading", 72, 700, 100), span_at(kAlef, 72, 680, 30),
                                  span_at(kBet, 110, 680, 30), span_at(kGimel, 150, 680, 30)};
    auto out = xycut_pipeline().process(page, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{"heading", kGimel, kBet, kAlef}));

    // A vertical page never reaches XY-cut.
    std::vector<TextSpan> vertical_page;
    // Columns stand at x 100, 130 and 160, with rows at y 700, 650 and 600. Input starts at the
    // left column, whereas vertical reading starts at the right one, c2, and goes down each
    // column.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            TextSpan s = span_at("c" + std::to_string(c) + "k" + std::to_string(k),
                                 100.0f + 30.0f * float(c), 700.0f - 50.0f * float(k), 12);
            s.wmode = 1;
            vertical_page.push_back(s);
        }
    out = xycut_pipeline().process(vertical_page, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out),
              (Texts{"c2k0", "c2k1", "c2k2", "c1k0", "c1k1", "c1k2", "c0k0", "c0k1", "c0k2"}));
    EXPECT_FALSE(out->front().block_id);
}

TEST(TextPipeline, PreservedOrderLogsAtTrace) {
    // The capture has to exist before process() runs in order to see its message.
    log::Capture capture;
    ASSERT_TRUE(xycut_pipeline().process({span_at("a", 0, 0, 5)}, keep_order()));
    EXPECT_EQ(capture.count(log::Level::Trace, "preserving caller-supplied order for 1 spans"), 1u);
}

} // namespace
} // namespace pdf_kiln::pipeline
