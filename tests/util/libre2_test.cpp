// RE2 reached through the functions that load it on first use: every one of them passes its
// arguments and its answer through unchanged, so the classes behave as the library's own.
#include <gtest/gtest.h>

#include <string>

#include "util/libre2.hpp"

namespace pdf_kiln {
namespace {

TEST(Re2OnDemand, EveryEntryAnswersAsTheLibrary) {
    // Constructors, destructor and Match with capture groups.
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    const re2::RE2 pair("<([0-9A-F]+)>\\s*<([0-9A-F]+)>", options);
    ASSERT_TRUE(pair.ok()) << pair.error();
    const std::string text = "x <0041> <00E9> y";
    re2::StringPiece groups[3];
    ASSERT_TRUE(pair.Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups, 3));
    EXPECT_EQ(groups[0], "<0041> <00E9>");
    EXPECT_EQ(groups[1], "0041");
    EXPECT_EQ(groups[2], "00E9");
    EXPECT_FALSE(pair.Match(text, 3, text.size(), re2::RE2::UNANCHORED, groups, 3));
    options.set_log_errors(false);
    EXPECT_FALSE(re2::RE2("(", options).ok());

    // PartialMatch into a string and a string piece (the two argument parsers).
    const re2::RE2 key("/(\\w+)\\s+(\\d+)");
    std::string name;
    re2::StringPiece number;
    ASSERT_TRUE(re2::RE2::PartialMatch("<< /WMode 1 def >>", key, &name, &number));
    EXPECT_EQ(name, "WMode");
    EXPECT_EQ(number, "1");
    EXPECT_FALSE(re2::RE2::PartialMatch("no keys", key, &name, &number));

    // FindAndConsume walks a text match by match.
    re2::StringPiece input("<01><02> <03>");
    re2::StringPiece item;
    std::string items;
    while (re2::RE2::FindAndConsume(&input, "<([^>]*)>", &item))
        items.append(item.data(), item.size());
    EXPECT_EQ(items, "010203");

    // GlobalReplace rewrites a string the caller owns, growing it past its first allocation.
    std::string packet(40, 'a');
    packet += " <x:key>1</x:key>";
    EXPECT_EQ(re2::RE2::GlobalReplace(&packet, "a", "bbb"), 40);
    EXPECT_EQ(packet, std::string(120, 'b') + " <x:key>1</x:key>");

    // QuoteMeta returns a string built by the library.
    const std::string quoted = re2::RE2::QuoteMeta("a.b*c (d)");
    EXPECT_EQ(quoted, "a\\.b\\*c\\ \\(d\\)");
    EXPECT_TRUE(re2::RE2::PartialMatch("x a.b*c (d)", re2::RE2(quoted.c_str())));
    EXPECT_FALSE(re2::RE2::PartialMatch("x aXb*c (d)", re2::RE2(quoted.c_str())));
}

} // namespace
} // namespace pdf_kiln
