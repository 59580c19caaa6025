// The words table detection reads: grouping a span's characters by their x extents alone must
// give what the general proximity clustering of whole character records gives, followed by
// TextBlock::from_chars and the join of touching words.
#include "layout/span_words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "layout/clustering.hpp"
#include "layout/document_analyzer.hpp"
#include "layout/span_fixture.hpp"
#include "layout/text_block.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {
namespace {

using kiln_test::make_span;
using pipeline::OrderedSpan;
using pipeline::OrderingSource;

// The words the plain way: every span's records, the page's median character width, proximity
// clusters of each span's records split at white space, blocks from the records, then each
// block joined to the one before when it lies level with it and starts close after it.
std::vector<TextBlock> words_the_plain_way(const std::vector<OrderedSpan>& ordered) {
    // All spans' records go into one array because the median width is taken over the whole page,
    // while clustering later works on one span's slice at a time.
    std::vector<TextChar> all;
    std::vector<size_t> starts;
    for (const OrderedSpan& o : ordered) {
        starts.push_back(all.size());
        append_span_chars(o.span, all);
    }
    // The closing entry lets span i always be read as the range from starts[i] up to starts[i +
    // 1], the last span included; a span without characters gives an empty range.
    starts.push_back(all.size());
    // With no characters there is no width to take a median of, so this returns before the
    // analysis result is unwrapped.
    if (all.empty()) return {};
    // One distance serves every span: a median width of 5 gives 1.5 units.
    const float distance =
        0.3f * DocumentAnalyzer::analyze(all, {0, 0, 612, 792}).value().median_char_width;
    std::vector<TextBlock> blocks;
    std::vector<bool> rotated;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const std::span<const TextChar> chars(all.data() + starts[i], starts[i + 1] - starts[i]);
        // The clusters hold indices into this span's slice, not into the page-wide array, and no
        // cluster reaches across two spans.
        for (const std::vector<size_t>& cluster : cluster_by_proximity(chars, distance)) {
            std::vector<TextChar> word;
            // Ends the current word. The rotation flag is pushed together with the block so that
            // both vectors stay aligned, and the word is assigned afresh because its contents were
            // moved away. An empty word, as between two spaces, adds nothing.
            const auto flush = [&] {
                if (word.empty()) return;
                blocks.push_back(TextBlock::from_chars(std::move(word)));
                blocks.back().sequence = ordered[i].span.sequence;
                rotated.push_back(ordered[i].span.rotation != 0.0f);
                word = {};
            };
            for (const size_t k : cluster) {
                if (util::is_unicode_whitespace(chars[k].ch))
                    flush();
                else
                    word.push_back(chars[k]);
            }
            // The end of a cluster also ends a word, even where no white space follows.
            flush();
        }
    }
    // A NaN on one side gives way to the other side's value, so one bad edge does not spoil a
    // joined box; only two NaNs give NaN. Plain std::min and std::max would depend on the order of
    // their arguments.
    const auto lo = [](float a, float b) {
        return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    };
    const auto hi = [](float a, float b) {
        return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
    };
    std::vector<TextBlock> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        TextBlock& c = blocks[i];
        // The first block is pushed without a comparison, so out.back() exists from then on. Only
        // the later block's rotation is looked at, and the block before may itself be the result
        // of several joins.
        if (i > 0 && !rotated[i]) {
            TextBlock& p = out.back();
            const float height = std::fmax(p.bbox.height, c.bbox.height);
            const float size = std::fmax(std::fmax(p.font_size, c.font_size), 1.0f);
            // At size 10 the gap may be up to 1.5: after a word ending at 100, one starting at 101
            // joins and one at 102 does not. There is no lower limit, so an overlapping word or
            // one starting further left joins too. A NaN in either difference makes its comparison
            // false and keeps the words apart.
            if (std::fabs(c.bbox.y - p.bbox.y) <= 0.5f * height &&
                c.bbox.x - (p.bbox.x + p.bbox.width) <= 0.15f * size) {
                // All four edges are worked out before the box is overwritten, since the right and
                // top edges still need the old origin and size.
                const float x0 = lo(p.bbox.x, c.bbox.x), y0 = lo(p.bbox.y, c.bbox.y);
                const float x1 = hi(p.bbox.x + p.bbox.width, c.bbox.x + c.bbox.width);
                const float y1 = hi(p.bbox.y + p.bbox.height, c.bbox.y + c.bbox.height);
                p.bbox = {x0, y0, x1 - x0, y1 - y0};
                // The size is an average weighted by characters: four at size 10 and one at size 5
                // give 45 / 5 = 9. The counts, and the font choice below, must be read before the
                // records are appended to the earlier block.
                const float pn = float(p.chars.size()), cn = float(c.chars.size());
                p.font_size = (p.font_size * pn + c.font_size * cn) / (pn + cn);
                // On a tie the earlier word's font stays.
                if (c.chars.size() > p.chars.size()) p.font_name = c.font_name;
                p.is_bold = p.is_bold || c.is_bold;
                p.is_italic = p.is_italic || c.is_italic;
                // The id survives only if both words carry the same one; a missing id on either
                // side clears it.
                if (!(p.mcid && c.mcid && *p.mcid == *c.mcid)) p.mcid.reset();
                p.text += c.text;
                p.chars.insert(p.chars.end(), std::make_move_iterator(c.chars.begin()),
                               std::make_move_iterator(c.chars.end()));
                continue;
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Equal floats bit for bit, so that a NaN matches a NaN and -0 only -0.
bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal records, floats compared bit for bit.
bool same_record(const TextChar& a, const TextChar& b) {
    // Gathers the float fields so that one loop can compare them; a float field added to the
    // record goes unchecked until it is listed here.
    const auto floats = [](const TextChar& c) {
        return std::vector<float>{c.bbox.x,      c.bbox.y,        c.bbox.width,    c.bbox.height,
                                  c.font_size,   c.fill_color[0], c.fill_color[1], c.fill_color[2],
                                  c.origin_x,    c.origin_y,      c.rotation,      c.advance,
                                  c.glyph_width, c.ascent,        c.descent};
    };
    const std::vector<float> fa = floats(a), fb = floats(b);
    for (size_t i = 0; i < fa.size(); ++i)
        if (!same_bits(fa[i], fb[i])) return false;
    return a.font_name == b.font_name && a.mcid == b.mcid && a.transform == b.transform &&
           a.ch == b.ch && a.font_weight == b.font_weight && a.is_italic == b.is_italic &&
           a.is_monospace == b.is_monospace;
}

// The size assertions guard the indexing that follows. A failed one leaves only this helper, and
// the calling test carries on.
void expect_same_words(const std::vector<SpanWord>& got, const std::vector<TextBlock>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const SpanWord& g = got[i];
        const TextBlock& w = want[i];
        EXPECT_EQ(g.text, w.text);
        EXPECT_EQ(g.count, w.chars.size());
        ASSERT_EQ(g.chars.size(), w.chars.size());
        for (size_t k = 0; k < g.chars.size(); ++k)
            EXPECT_TRUE(same_record(g.chars[k], w.chars[k])) << k;
        EXPECT_EQ(*g.font_name, w.font_name);
        EXPECT_EQ(g.mcid, w.mcid);
        EXPECT_EQ(g.sequence, w.sequence);
        EXPECT_EQ(g.is_bold, w.is_bold);
        EXPECT_EQ(g.is_italic, w.is_italic);
        EXPECT_TRUE(same_bits(g.font_size, w.font_size)) << g.font_size << " " << w.font_size;
        EXPECT_TRUE(same_bits(g.bbox.x, w.bbox.x)) << g.bbox.x << " " << w.bbox.x;
        EXPECT_TRUE(same_bits(g.bbox.y, w.bbox.y)) << g.bbox.y << " " << w.bbox.y;
        EXPECT_TRUE(same_bits(g.bbox.width, w.bbox.width)) << g.bbox.width << " " << w.bbox.width;
        EXPECT_TRUE(same_bits(g.bbox.height, w.bbox.height))
            << g.bbox.height << " " << w.bbox.height;
    }
}

TEST(SpanWords, SameAsClusteringWholeCharacterRecords) {
    // Lines of words and table rows in which spans carry their own positions (some out of
    // order, some overlapping), advances (some negative) or only a width; sizes, heights and
    // coordinates that are zero, negative, infinite or not a number; spaces of several kinds,
    // rotated spans, several fonts and marked-content ids.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        size_t spans;
        bool odd_numbers; // zero, negative, infinite and NaN values among sizes and positions
        bool shuffled_positions;
    };
    const Case cases[] = {
        {"lines of text", 300, false, false},
        {"positions out of order", 300, false, true},
        {"odd numbers", 400, true, false},
        {"odd numbers out of order", 400, true, true},
    };
    // The last literal is split in two because a hex escape takes in every hex digit after it, and
    // the final "e" would be read as part of it.
    const char* const words[] = {"Item",
                                 "Qty",
                                 "1.20",
                                 "Preis",
                                 "a",
                                 "",
                                 "Gr\xc3\xb6\xc3\x9f"
                                 "e"};
    const char* const spaces[] = {" ", "  ", "\xc2\xa0", "\xe2\x80\x83", "\t"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case starts from the same seed, so a failure can be repeated on its own.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // When odd numbers are off, the short circuit returns before anything is drawn. Otherwise
        // about one value in twelve is replaced.
        const auto odd = [&](float v) {
            if (!k.odd_numbers || rng() % 12 != 0) return v;
            const float odd_values[] = {0.0f, -0.0f, -v, nan, inf, -inf};
            return odd_values[rng() % 6];
        };
        std::vector<OrderedSpan> ordered;
        float y = 700;
        for (size_t i = 0; i < k.spans; ++i) {
            // About four spans in five stay on the baseline of the one before, which gives the
            // join of level words something to work on.
            if (rng() % 5 == 0) y -= 12.0f;
            std::string text;
            const size_t count = rng() % 5;
            for (size_t j = 0; j < count; ++j) {
                if (j) text += spaces[rng() % 5];
                text += words[rng() % 7];
            }
            const float size = odd(6.0f + float(rng() % 8));
            TextSpan s =
                make_span(text, odd(40.0f + 500.0f * unit(rng)), odd(y),
                          odd(10.0f + 100.0f * unit(rng)), size, rng() % 2 ? "Body" : "Bold");
            // Drawn a second time, so height and font size can be odd independently of each other.
            s.height = odd(size);
            s.font_weight = rng() % 3 == 0 ? 700 : 400;
            s.is_italic = rng() % 4 == 0;
            if (rng() % 3 == 0) s.mcid = uint32_t(rng() % 3);
            if (rng() % 10 == 0) s.rotation = 90.0f;
            s.sequence = i;
            // Positions and widths go by character, not by byte: the last word in the list has
            // seven bytes but five characters.
            const size_t n = detail::scalar_count(s.text);
            float pen = s.x;
            switch (rng() % 4) {
            case 0: // positions with gaps wide enough to split cells, maybe widths too
                for (size_t j = 0; j < n; ++j) {
                    s.char_positions.push_back(odd(pen));
                    pen += 5.0f + (rng() % 6 == 0 ? 40.0f * unit(rng) : 0.0f);
                }
                if (k.shuffled_positions && n > 1 && rng() % 2)
                    std::shuffle(s.char_positions.begin(), s.char_positions.end(), rng);
                // The value is drawn once, so the whole span shares one width, possibly an odd
                // one; shuffled positions therefore need no matching shuffle of widths.
                if (rng() % 2) s.char_widths.assign(n, odd(5.0f));
                break;
            case 1: // advances, some negative
                for (size_t j = 0; j < n; ++j)
                    s.char_widths.push_back(odd(rng() % 8 == 0 ? -4.0f : 5.0f));
                break;
            default: // the width shared out
                break;
            }
            ordered.push_back(OrderedSpan::make(std::move(s), i, OrderingSource::Simple));
        }
        const std::vector<TextBlock> want = words_the_plain_way(ordered);
        // Keeps the comparison from passing on a page that yields hardly any words.
        EXPECT_GT(want.size(), 100u);
        expect_same_words(span_words(ordered, true), want);
        // Without their records the words are the same.
        std::vector<SpanWord> lean = span_words(ordered, false);
        for (SpanWord& w : lean) EXPECT_TRUE(w.chars.empty());
        std::vector<TextBlock> want_lean = want;
        for (TextBlock& b : want_lean) b.chars.clear();
        ASSERT_EQ(lean.size(), want_lean.size());
        for (size_t i = 0; i < lean.size(); ++i) {
            EXPECT_EQ(lean[i].text, want_lean[i].text);
            // The count must be right even when no records are kept, so it is checked against the
            // list whose records were not cleared.
            EXPECT_EQ(lean[i].count, want[i].chars.size());
        }
    }
}

// The list grows from no spans, to a span with no text, to one of blanks alone, which has
// characters but still no word.
TEST(SpanWords, NoCharactersNoWords) {
    std::vector<OrderedSpan> ordered;
    EXPECT_TRUE(span_words(ordered, true).empty());
    ordered.push_back(OrderedSpan::make(make_span("", 10, 10, 10), 0, OrderingSource::Simple));
    EXPECT_TRUE(span_words(ordered, false).empty());
    ordered.push_back(OrderedSpan::make(make_span("   ", 10, 10, 10), 1, OrderingSource::Simple));
    EXPECT_TRUE(span_words(ordered, false).empty());
}

} // namespace
} // namespace pdf_kiln::layout
