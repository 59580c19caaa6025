#include "fonts/cmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "log.hpp"

namespace pdf_kiln::fonts {
namespace {

CMap parse(std::string_view text) {
    auto r = parse_cmap(as_bytes(text));
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : CMap{};
}

std::string look(const CMap& cmap, uint32_t code) {
    return cmap.lookup(code).value_or("<none>");
}

std::string bfchar(std::string_view body) {
    return fmt::format("1 beginbfchar\n{}\nendbfchar\n", body);
}
std::string bfrange(std::string_view body) {
    return fmt::format("1 beginbfrange\n{}\nendbfrange\n", body);
}

TEST(CMapParse, CodeWidthFromCodespaceRanges) {
    struct Case {
        std::string text;
        uint8_t width;
    } cases[] = {
        {"1 begincodespacerange <00> <FF> endcodespacerange", 1},
        {"1 begincodespacerange <0000> <FFFF> endcodespacerange", 2},
        {"2 begincodespacerange\n<00> <80>\n<8140> <FFFF>\nendcodespacerange", 2},
        {"1 begincodespacerange\n<000> <FFF>\nendcodespacerange",
         1}, // three digits is still one byte
        {"", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text).code_width, c.width) << c.text;
}

TEST(CMapParse, BfcharPairsOnOneLine) {
    const CMap cmap = parse(bfchar("<0041> <0042> <0043> <0044>"));
    EXPECT_EQ(look(cmap, 0x41), "B");
    EXPECT_EQ(look(cmap, 0x43), "D");
    EXPECT_FALSE(cmap.lookup(0x42));
}

TEST(CMapParse, BfcharDestinations) {
    struct Case {
        std::string dst;
        std::string text; // "<none>": the entry is dropped
    } cases[] = {
        {"<D83D DE00>", "\U0001F600"}, // whitespace inside the hex string
        {"<00660069>", "fi"},
        {"<006600660069>", "ffi"},
        {"<D800>", "<none>"}, // lone surrogate
        {"<space>", " "},
        {"< Carriage Return >", "\r"},
        {"<00010041>", "\U00010041"}, // eight digits that are one scalar value
        {"<0041D800>", "A"},          // the half that is no character is left out
        {"<>", "<none>"},
        {"<0041\u00A00042>", "AB"}, // a no-break space is whitespace too
        {"<110000>", "<none>"},
        {"<00410042004>", "AB\u0004"}, // cut into four-digit pieces from the left
    };
    for (const Case& c : cases) {
        const CMap cmap = parse(bfchar("<01> " + c.dst));
        EXPECT_EQ(look(cmap, 1), c.text) << c.dst;
    }
}

TEST(CMapParse, BfrangeWithOneDestination) {
    CMap cmap = parse(bfrange("<0020> <007E> <0020>"));
    EXPECT_EQ(cmap.mappings.size(), 95u); // fewer than 256 pairs stay single mappings
    EXPECT_TRUE(cmap.ranges.empty());
    EXPECT_EQ(look(cmap, 0x7E), "~");

    // A range wider than the cap maps its first 10,001 codes only.
    cmap = parse(bfrange("<0000> <FFFF> <0000>"));
    EXPECT_EQ(look(cmap, 0x2710), std::string("\xE2\x9C\x90"));
    EXPECT_FALSE(cmap.lookup(0x2711));
    size_t mapped = cmap.mappings.size();
    for (const CMapRange& r : cmap.ranges) mapped += r.hi - r.lo + 1;
    EXPECT_EQ(mapped, 10001u);

    // hi below lo maps lo alone.
    cmap = parse(bfrange("<0010> <0005> <0041>"));
    EXPECT_EQ(cmap.mappings.size(), 1u);
    EXPECT_EQ(look(cmap, 0x10), "A");

    // A surrogate-pair destination continues above the BMP.
    cmap = parse(bfrange("<0001> <0003> <D835DC00>"));
    EXPECT_EQ(look(cmap, 1), "\U0001D400");
    EXPECT_EQ(look(cmap, 3), "\U0001D402");

    // Characters that run into the surrogates are skipped, the codes after them still count.
    cmap = parse(bfrange("<0001> <0802> <D7FF>"));
    EXPECT_EQ(look(cmap, 1), "\uD7FF");
    EXPECT_FALSE(cmap.lookup(2));
    EXPECT_FALSE(cmap.lookup(0x801));
    EXPECT_EQ(look(cmap, 0x802), "\uE000");
}

TEST(CMapParse, BfrangeWithArray) {
    log::Capture cap;
    CMap cmap = parse(bfrange("<0001> <0003> [<0041> <0042>]"));
    EXPECT_EQ(
        cap.count(
            log::Level::Warn,
            "ToUnicode bfrange array size mismatch: expected 3 entries for range 0x1-0x3, got 2"),
        1u);
    EXPECT_EQ(look(cmap, 1), "A");
    EXPECT_EQ(look(cmap, 2), "B");
    EXPECT_FALSE(cmap.lookup(3));

    // One unreadable item drops the whole entry; spelled-out names are not read in arrays.
    EXPECT_EQ(parse(bfrange("<0001> <0002> [<0041> <zz>]")).entry_count(), 0u);
    EXPECT_EQ(parse(bfrange("<0001> <0001> [<space>]")).entry_count(), 0u);

    // Items may hold several characters; extra items past the range are ignored.
    cmap = parse(bfrange("<0005> <0006> [<00660066> <0041> <0042>]"));
    EXPECT_EQ(look(cmap, 5), "ff");
    EXPECT_EQ(look(cmap, 6), "A");
    EXPECT_FALSE(cmap.lookup(7));
}

TEST(CMapParse, OnlyTheFirstBfrangeOfALineCounts) {
    const CMap cmap = parse(bfrange("<0001> <0001> <0041> <0002> <0002> <0042>"));
    EXPECT_EQ(look(cmap, 1), "A");
    EXPECT_FALSE(cmap.lookup(2));
}

TEST(CMapParse, LaterEntriesReplaceEarlierOnesAcrossBlocks) {
    const std::string text = bfrange("<0001> <0003> <0041>") + bfchar("<0002> <0058>") +
                             bfrange("<0003> <0003> <0059>") +
                             "1 beginnotdefrange\n<0001> <0005> <003F>\nendnotdefrange\n";
    const CMap cmap = parse(text);
    EXPECT_EQ(look(cmap, 1), "A");
    EXPECT_EQ(look(cmap, 2), "X"); // the later bfchar wins over the bfrange
    EXPECT_EQ(look(cmap, 3), "Y"); // and a later bfrange wins again
    EXPECT_EQ(look(cmap, 4), "?"); // notdef fills only codes nothing else mapped
    EXPECT_EQ(look(cmap, 5), "?");
}

TEST(CMapParse, NotdefDestinations) {
    EXPECT_EQ(look(parse("beginnotdefrange\n<01> <02> <space>\nendnotdefrange"), 2), " ");
    EXPECT_EQ(look(parse("beginnotdefrange\n<01> <02> <D83DDE00>\nendnotdefrange"), 2),
              "\U0001F600");
    EXPECT_EQ(parse("beginnotdefrange\n<01> <02> <DC00>\nendnotdefrange").entry_count(), 0u);
}

TEST(CMapParse, MalformedAndUnterminatedBlocks) {
    // A block without its end marker is ignored; the entries before it still count.
    CMap cmap = parse(bfchar("<01> <0041>") + "beginbfchar\n<02> <0042>\n");
    EXPECT_EQ(look(cmap, 1), "A");
    EXPECT_FALSE(cmap.lookup(2));
    // Bad hex, missing brackets and garbage lines are skipped one by one.
    cmap = parse(bfchar("<0G> <0041>\n<03> 0043\n<04> <0044>\n\xFF\xFE garbage"));
    EXPECT_EQ(cmap.entry_count(), 1u);
    EXPECT_EQ(look(cmap, 4), "D");
    // "beginbf" followed by something else is passed over.
    EXPECT_EQ(parse("beginbfxyz <01> <0041> endbfchar").entry_count(), 0u);
    // A source code above 32 bits drops the entry; a "+" sign is read like a digit string.
    cmap = parse(bfchar("<123456789> <0041>\n<+05> <0045>"));
    EXPECT_EQ(cmap.entry_count(), 1u);
    EXPECT_EQ(look(cmap, 5), "E");
}

TEST(CMapParse, BlocksAfterTheProgramsEndAreNotRead) {
    // An Arabic font's map with a Latin range of another encoding left after its end: the
    // codes keep the Arabic letters the font draws.
    const std::string program = "begincmap\n" + bfchar("<41> <FE8E>") +
                                "endcmap\nCMapName currentdict /CMap defineresource pop\n%%EOF\n" +
                                bfrange("<41> <42> <0041>") +
                                "1 beginnotdefrange\n<43> <43> <003F>\nendnotdefrange\n";
    CMap cmap = parse(program);
    EXPECT_EQ(look(cmap, 0x41), "\uFE8E");
    EXPECT_FALSE(cmap.lookup(0x42));
    EXPECT_FALSE(cmap.lookup(0x43));
    // Two programs in one stream are both read; a map without begincmap is read whole.
    cmap = parse("begincmap\n" + bfchar("<01> <0041>") + "endcmap\nbegincmap\n" +
                 bfchar("<02> <0042>") + "endcmap\n");
    EXPECT_EQ(look(cmap, 1), "A");
    EXPECT_EQ(look(cmap, 2), "B");
    EXPECT_EQ(look(parse("endcmap\n" + bfchar("<01> <0041>")), 1), "A");
}

TEST(CMapParse, UsecmapIsNotFollowed) {
    // A CMap program that names another (even itself) through usecmap is read on its own: the
    // parser sees bytes only, so there is nothing to recurse into.
    const CMap cmap =
        parse("/CMapName /Self def /Self usecmap /Identity-H usecmap\n" + bfchar("<01> <0041>"));
    EXPECT_EQ(cmap.entry_count(), 1u);
    EXPECT_EQ(look(cmap, 1), "A");
}

TEST(CMapParse, WritingMode) {
    struct Case {
        std::string text;
        uint8_t wmode;
        size_t warns;
    } cases[] = {
        {"/WMode 1 def", 1, 0},
        {"% /WMode 1 def", 0, 0},
        {"/CMapName /X def % /WMode 1 def\n/WMode 0 def", 0, 0},
        {"/WMode 2 def", 0, 1},
        {"/WMode 99999999999 def", 0, 0},
        {"/WMode\n1\ndef", 1, 0},
    };
    for (const Case& c : cases) {
        log::Capture cap;
        EXPECT_EQ(parse(c.text).wmode, c.wmode) << c.text;
        EXPECT_EQ(cap.count(log::Level::Warn, "Non-standard /WMode"), c.warns) << c.text;
    }
    EXPECT_EQ(parse_cmap_wmode("/WMode 2 def"), std::nullopt);
    EXPECT_EQ(parse_cmap_wmode("/WMode 0 def"), std::optional<uint8_t>(0));
}

TEST(CMapParse, CompactionKeepsLookupsUnchanged) {
    std::string body;
    for (uint32_t i = 0; i < 300; ++i)
        body += fmt::format("<{:04X}> <{:04X}>\n", 0x100 + i, 0x4E00 + i);
    body += "<0050> <0041>\n<0051> <00660069>\n"; // singles that stay mappings
    const CMap cmap = parse(fmt::format("300 beginbfchar\n{}endbfchar", body));
    ASSERT_EQ(cmap.ranges.size(), 1u);
    EXPECT_EQ(cmap.ranges[0], (CMapRange{0x100, 0x100 + 299, 0x4E00}));
    EXPECT_EQ(cmap.mappings.size(), 2u);
    EXPECT_EQ(cmap.entry_count(), 3u);
    for (uint32_t i = 0; i < 300; ++i) {
        std::string expected;
        const char32_t c = 0x4E00 + i;
        expected += char(0xE0 | (c >> 12));
        expected += char(0x80 | ((c >> 6) & 0x3F));
        expected += char(0x80 | (c & 0x3F));
        ASSERT_EQ(look(cmap, 0x100 + i), expected) << i;
    }
    EXPECT_FALSE(cmap.lookup(0xFF));
    EXPECT_FALSE(cmap.lookup(0x100 + 300));
    EXPECT_EQ(look(cmap, 0x51), "fi");
    EXPECT_TRUE(cmap_has_mappings(std::make_shared<const CMap>(cmap)));
}

TEST(CMapParse, CodeSpaceOnlyHasNoMappings) {
    const CMap cmap = parse("/WMode 1 def 1 begincodespacerange <0000> <FFFF> endcodespacerange");
    EXPECT_EQ(cmap.code_width, 2);
    EXPECT_EQ(cmap.wmode, 1);
    EXPECT_FALSE(cmap_has_mappings(std::make_shared<const CMap>(cmap)));
    EXPECT_FALSE(cmap_has_mappings(nullptr));
}

TEST(CMapParse, MappingBudgetBoundsHostileRanges) {
    // Each line maps 10,001 codes; 60 of them would ask for 600,000 mappings.
    std::string body;
    for (uint32_t i = 0; i < 60; ++i)
        body += fmt::format("<{:08X}> <{:08X}> <0041>\n", i * 20000, i * 20000 + 50000);
    log::Capture cap;
    const CMap cmap = parse(bfrange(body));
    size_t mapped = cmap.mappings.size();
    for (const CMapRange& r : cmap.ranges) mapped += r.hi - r.lo + 1;
    EXPECT_LE(mapped, kMaxCMapMappings);
    EXPECT_GT(mapped, kMaxCMapMappings - 10001);
    EXPECT_EQ(cap.count(log::Level::Warn, "ignoring the remaining entries"), 1u);
}

// One code stands for at most kMaxCodeChars characters: a longer destination keeps its first
// ones, with one warning for the whole program; a ligature's few characters stay whole.
TEST(CMapParse, LongDestinationsAreCut) {
    std::string book;
    for (int i = 0; i < 5000; ++i) book += "0041";
    const std::string sixteen_a(kMaxCodeChars, 'A');
    log::Capture cap;
    const CMap cmap =
        parse(bfchar("<01> <" + book + ">\n<02> <" + book + ">\n<03> <006600660069>") +
              bfrange("<10> <11> [<" + book + "> <0042>]"));
    EXPECT_EQ(look(cmap, 1), sixteen_a);
    EXPECT_EQ(look(cmap, 2), sixteen_a);
    EXPECT_EQ(look(cmap, 3), "ffi");
    EXPECT_EQ(look(cmap, 0x10), sixteen_a);
    EXPECT_EQ(look(cmap, 0x11), "B");
    EXPECT_EQ(cap.count(log::Level::Warn, "ToUnicode maps code 0x1 to 5000 characters; keeping "
                                          "the first 16"),
              1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "ToUnicode maps code"), 1u);
}

TEST(CMapHelpers, BlocksAndNames) {
    const auto blocks = cmap_blocks("a begin 1 end b begin 2 end begin 3", "begin", "end");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], " 1 ");
    EXPECT_EQ(blocks[1], " 2 ");
    EXPECT_EQ(destination_special_name(" <TAB> "), "\t");
    EXPECT_EQ(destination_special_name("newline"), "\n");
    EXPECT_EQ(destination_special_name("spaces"), std::nullopt);
    EXPECT_EQ(utf16_value_text(0xD83DDE00), "\U0001F600");
    EXPECT_EQ(utf16_value_text(0x0001F600), "\U0001F600");
    EXPECT_EQ(utf16_value_text(0xDC00D800), std::nullopt);
    EXPECT_EQ(remove_whitespace("0 0\u3000\u2028A\t\r\nB"), "00AB");
}

// A program that is all ASCII is read without the regular-expression library; one character
// beyond ASCII after its end sends the same program through the library. Both must read alike,
// on sound entries and on every way an entry can be broken: brackets missing, doubled, empty or
// nested, spaces of every kind, arrays cut short, several entries on a line, /WMode written oddly.
TEST(CMapParse, AsciiProgramsReadAsTheLibraryReadsThem) {
    const std::vector<std::string> pieces{"<01>",
                                          "<0041>",
                                          "<00 42>",
                                          "<>",
                                          "<",
                                          ">",
                                          "<<02>",
                                          "<03>>",
                                          "<0A>\t<0062>",
                                          " ",
                                          "\t",
                                          "\v",
                                          "\f",
                                          "\r",
                                          "[",
                                          "]",
                                          "[<0061> <0062>]",
                                          "[<0063>",
                                          "[<>]",
                                          "[ ]",
                                          "<z>",
                                          "x",
                                          "<FFFF>",
                                          "<D835DC00>",
                                          "<space>",
                                          "%",
                                          "def",
                                          "/WMode",
                                          "/WMode 1 def",
                                          "/WMode\t0\tdef",
                                          "/WMode 2 def",
                                          "/WMode 1def",
                                          "/WMode  01 \n def",
                                          "<0000> <00FF> <0041>"};
    const std::vector<std::string> blocks{"begincodespacerange", "beginbfchar", "beginbfrange",
                                          "beginnotdefrange"};
    const std::vector<std::string> ends{"endcodespacerange", "endbfchar", "endbfrange",
                                        "endnotdefrange"};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&](size_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<size_t>(state % n);
    };
    for (int round = 0; round < 400; ++round) {
        std::string program = round % 3 ? "begincmap\n" : "";
        for (int b = 0, nb = 1 + int(next(3)); b < nb; ++b) {
            const size_t kind = next(blocks.size());
            program += "1 " + blocks[kind] + "\n";
            for (int line = 0, nl = 1 + int(next(4)); line < nl; ++line) {
                for (int k = 0, np = 1 + int(next(8)); k < np; ++k)
                    program += pieces[next(pieces.size())];
                program += next(4) ? "\n" : "\r\n";
            }
            if (next(8)) program += ends[kind] + "\n";
        }
        if (next(2)) program += pieces[next(pieces.size())] + "\n";
        if (round % 3) program += "endcmap\n";
        const std::string beyond = program + "\xC3\xA9\n";
        const CMap own = parse(program);
        const CMap library = parse(beyond);
        ASSERT_EQ(own.mappings, library.mappings) << program;
        ASSERT_EQ(own.ranges, library.ranges) << program;
        ASSERT_EQ(own.code_width, library.code_width) << program;
        ASSERT_EQ(own.wmode, library.wmode) << program;
        ASSERT_EQ(parse_cmap_wmode(program), parse_cmap_wmode(beyond)) << program;
    }
}

// A line of brackets that never close is read in time linear in its length.
TEST(CMapParse, UnclosedBracketsDoNotSlowTheReading) {
    const std::string line(200000, '<');
    for (const std::string& program :
         {bfchar(line), bfrange(line + "> <" + line + ">"), bfrange("<00> <01> [" + line),
          "/WMode " + std::string(200000, ' ') + "1"}) {
        const CMap cmap = parse(program);
        EXPECT_TRUE(cmap.mappings.empty());
    }
}

} // namespace
} // namespace pdf_kiln::fonts
