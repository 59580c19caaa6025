// The colour changes of joined spans: noted at each join, kept through a cut at the end, and
// read back as parts only while they still fit the text.
#include "extractors/span_colors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdf_kiln::extractors {
namespace {

using Rgb = std::array<float, 3>;
constexpr Rgb kBlack{0, 0, 0}, kRed{1, 0, 0}, kBlue{0, 0, 1};

TextSpan piece(std::string text, Rgb rgb) {
    TextSpan s;
    s.text = std::move(text);
    s.fill_color = rgb;
    return s;
}

// The span joined from `pieces` as the merge pass joins them: a separator (if any) first, then
// the piece's text.
TextSpan joined(const std::vector<std::pair<std::string, TextSpan>>& pieces) {
    TextSpan out = pieces.front().second;
    for (size_t i = 1; i < pieces.size(); ++i) {
        out.text += pieces[i].first;
        const size_t at = out.text.size();
        out.text += pieces[i].second.text;
        note_joined_colors(out, at, pieces[i].second);
    }
    return out;
}

struct Part {
    std::string text;
    Rgb rgb;
    bool operator==(const Part&) const = default;
};

std::vector<Part> parts_of(const TextSpan& span, std::string_view text) {
    std::vector<Part> out;
    for (const ColorPart& p : color_parts(span, text))
        out.push_back({std::string(text.substr(p.begin, p.end - p.begin)), p.rgb});
    return out;
}

std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "'" << p.text << "' " << p.rgb[0] << "," << p.rgb[1] << "," << p.rgb[2];
}

TEST(SpanColors, JoinedPiecesReadBackByColour) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, TextSpan>> pieces;
        std::vector<Part> expected;
    };
    const Case cases[] = {
        {"one colour",
         {{"", piece("Hel", kBlack)}, {"", piece("lo", kBlack)}},
         {{"Hello", kBlack}}},
        {"a word inside a line",
         {{"", piece("see", kBlack)},
          {" ", piece("this link", kBlue)},
          {" ", piece("now", kBlack)}},
         // A separator goes with the piece before it.
         {{"see ", kBlack}, {"this link ", kBlue}, {"now", kBlack}}},
        {"a colour inside a word",
         {{"", piece("Hel", kBlack)}, {"", piece("lo", kRed)}},
         {{"Hel", kBlack}, {"lo", kRed}}},
        // White space takes the colour around it: no run of its own.
        {"white space between",
         {{"", piece("a", kRed)}, {"", piece(" ", kBlack)}, {"", piece("b", kRed)}},
         {{"a b", kRed}}},
        // A first piece with no text leaves the span to the colour of the next.
        {"empty first piece", {{"", piece("", kBlack)}, {"", piece("red", kRed)}}, {{"red", kRed}}},
        // A joined span joined again brings its own changes along.
        {"nested joins",
         {{"", piece("x", kBlack)},
          {" ", joined({{"", piece("y", kRed)}, {"", piece("z", kBlue)}})}},
         {{"x ", kBlack}, {"y", kRed}, {"z", kBlue}}},
        // A change on a multi-byte character stays whole.
        {"UTF-8",
         {{"", piece("\xC3\xA9t\xC3\xA9", kBlack)}, {"", piece("\xE2\x82\xAC", kRed)}},
         {{"\xC3\xA9t\xC3\xA9", kBlack}, {"\xE2\x82\xAC", kRed}}},
    };
    for (const Case& c : cases) {
        const TextSpan s = joined(c.pieces);
        EXPECT_EQ(parts_of(s, s.text), c.expected) << c.name;
    }
}

TEST(SpanColors, ChangesHoldOnlyWhileTheyFitTheText) {
    const TextSpan s = joined({{"", piece("plain", kBlack)}, {" ", piece("red", kRed)}});
    const std::vector<Part> both{{"plain ", kBlack}, {"red", kRed}};
    // The text changed only after the last change (a space added, a hyphen taken out).
    EXPECT_EQ(parts_of(s, "plain red "), (std::vector<Part>{{"plain ", kBlack}, {"red ", kRed}}));
    EXPECT_EQ(parts_of(s, "plain r"), (std::vector<Part>{{"plain ", kBlack}, {"r", kRed}}));
    // Rewritten before it, cut at it, or the span's own text of another length: one colour.
    EXPECT_EQ(parts_of(s, "PLAIN red"), (std::vector<Part>{{"PLAIN red", kBlack}}));
    EXPECT_EQ(parts_of(s, "plain "), (std::vector<Part>{{"plain ", kBlack}}));
    TextSpan grown = s;
    grown.text.insert(0, " ");
    EXPECT_EQ(parts_of(grown, grown.text), (std::vector<Part>{{" plain red", kBlack}}));
    // Text in logical order may have its pieces anywhere.
    const TextSpan rtl =
        joined({{"", piece("\xD7\xA9\xD7\x9C", kBlack)}, {"", piece("\xD7\x95\xD7\x9D", kRed)}});
    EXPECT_EQ(parts_of(rtl, rtl.text).size(), 1u);
    EXPECT_EQ(parts_of(s, s.text), both);
}

TEST(SpanColors, CutKeepsTheChangesBeforeTheCut) {
    struct Case {
        size_t size;
        std::vector<Part> expected;
    };
    const Case cases[] = {
        {9, {{"ab", kBlack}, {"cd-", kRed}, {"ef-", kBlue}, {"g", kBlack}}},
        {8, {{"ab", kBlack}, {"cd-", kRed}, {"ef-", kBlue}}},
        {5, {{"ab", kBlack}, {"cd-", kRed}}},
        {2, {{"ab", kBlack}}},
        {0, {{"", kBlack}}},
    };
    for (const Case& c : cases) {
        TextSpan s = joined({{"", piece("ab", kBlack)},
                             {"", piece("cd-", kRed)},
                             {"", piece("ef-", kBlue)},
                             {"", piece("g", kBlack)}});
        cut_span_text(s, c.size);
        EXPECT_EQ(parts_of(s, s.text), c.expected) << c.size;
        // Joined to a piece after the cut, as a hyphen taken out at a line end is.
        const size_t at = s.text.size();
        s.text += "xy";
        note_joined_colors(s, at, piece("xy", kRed));
        std::vector<Part> longer = c.expected;
        if (!longer.empty() && longer.back().rgb == kRed)
            longer.back().text += "xy";
        else if (longer.size() == 1 && longer[0].text.empty())
            longer = {{"xy", kRed}};
        else
            longer.push_back({"xy", kRed});
        EXPECT_EQ(parts_of(s, s.text), longer) << c.size;
    }
}

} // namespace
} // namespace pdf_kiln::extractors
