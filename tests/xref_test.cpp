/*
 * Checks the reading of cross-reference data piece by piece: the table with its merging and
 * ordering, the line splitter, classic sections, the correction of a wrong section offset,
 * cross-reference streams, and the two small readers of decode parameters and /Length. Inputs are
 * written inline as text or byte lists, wrapped in a memory source by small helpers, parsed, and
 * compared with expected entries or error texts. Damaged input falls into two groups, and the
 * tests pin down which is which: some is read leniently with a logged message, the rest refuses
 * the whole section. A log::Capture is created ahead of the parse whose messages it counts.
 */
#include "xref.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "decoders/filter_chain.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

// Copies the text into the source, so a temporary string may be passed and dropped afterwards.
PdfSource source_of(std::string_view text) {
    return PdfSource::memory(Bytes(text.begin(), text.end()));
}

// Returns the Result unopened, so that the same helper serves tests of good sections and tests of
// refusals. The offset is where parsing starts in the text, not a value written in it.
Result<XrefTable> classic(std::string_view text, uint64_t offset = 0) {
    PdfSource s = source_of(text);
    return parse_traditional_xref(s, offset);
}

// The receiving table is the newer revision. Its free entry for object 5 has to hide the older
// in-use one, or a deleted object would come back; object 6, known only to the older table, is
// taken over. The trailer follows the same rule: it is adopted when the newer table has none and
// otherwise left alone.
TEST(XrefTable, MergeKeepsNewerEntriesAndTrailer) {
    XrefTable newer;
    newer.add_entry(5, XrefEntry::free(0, 1));
    XrefTable older;
    older.add_entry(5, XrefEntry::uncompressed(100, 0));
    older.add_entry(6, XrefEntry::uncompressed(200, 0));
    // The dictionary is copied out because the parsed object it belongs to is a temporary that
    // ends with this statement.
    const Dictionary t = *parse_object(as_bytes("<< /Size 7 >>"))->second.as_dict();
    older.trailer = t;
    newer.merge(std::move(older));
    EXPECT_EQ(*newer.get(5), XrefEntry::free(0, 1));
    EXPECT_EQ(*newer.get(6), XrefEntry::uncompressed(200, 0));
    ASSERT_TRUE(newer.trailer);
    EXPECT_EQ(newer.trailer->get_integer("Size"), 7);

    XrefTable with_trailer;
    with_trailer.trailer = *parse_object(as_bytes("<< /Size 1 >>"))->second.as_dict();
    XrefTable other;
    other.trailer = t;
    with_trailer.merge(std::move(other));
    EXPECT_EQ(with_trailer.trailer->get_integer("Size"), 1);
}

TEST(XrefTable, LowestInUse) {
    XrefTable t;
    // Numbers are added from high to low, so the ascending result below cannot simply be the order
    // of insertion.
    for (uint32_t n = 10000; n > 0; --n) t.add_entry(n, XrefEntry::uncompressed(n, 0));
    // Object 0 is free and must be left out, which is why low[0] is 1 and low[i] is i + 1. Object
    // 20000 is in use but lies far beyond the 4096 lowest.
    t.add_entry(0, XrefEntry::free(0, 65535));
    t.add_entry(20000, XrefEntry::compressed(7, 0));
    const auto low = t.lowest_in_use(4096);
    ASSERT_EQ(low.size(), 4096u);
    for (uint32_t i = 0; i < 4096; ++i) EXPECT_EQ(low[i], i + 1);
    EXPECT_TRUE(t.lowest_in_use(0).empty());

    // Compressed entries count as in use just as uncompressed ones do. Object 1 is free and drops
    // out, and 3 is listed after 2 although it was added first.
    XrefTable few;
    few.add_entry(3, XrefEntry::compressed(1, 0));
    few.add_entry(1, XrefEntry::free(0, 0));
    few.add_entry(2, XrefEntry::uncompressed(9, 0));
    EXPECT_EQ(few.lowest_in_use(4096), (std::vector<uint32_t>{2, 3}));
}

// The table keeps small numbers in a vector and large ones in a map; whatever the order and
// the spread of the numbers, it must behave as one map: the latest entry per number, each
// number once in iteration, and the right size.
TEST(XrefTable, BehavesAsOneMapWhateverTheNumbers) {
    struct Case {
        const char* name;
        std::vector<uint32_t> numbers;
    };
    std::vector<Case> cases;
    cases.push_back({"huge numbers first, then the range below them", {}});
    // The four numbers come first, two of them inside the range that follows. 5000 and 2500 are
    // therefore added twice, and their second entry has to replace the first wherever it was kept.
    for (uint32_t n : {4294967295u, 3000000000u, 5000u, 2500u}) cases.back().numbers.push_back(n);
    for (uint32_t n = 0; n < 6000; ++n) cases.back().numbers.push_back(n);
    cases.push_back({"descending", {}});
    // 30000 is a multiple of 3, so the unsigned counter lands exactly on 0 and the loop ends. A
    // start that is not a multiple would step past 0 and wrap to a huge number.
    for (uint32_t n = 30000; n > 0; n -= 3) cases.back().numbers.push_back(n);
    cases.push_back({"scattered with repeats", {}});
    uint64_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed generator modulo 2^64, so each run sees the same numbers. The shift by 33 leaves
        // 31 bits; every third number keeps that whole range, and the others are folded below
        // 40000, where 13333 draws make repeats and dense stretches.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t n = static_cast<uint32_t>(x >> 33);
        cases.back().numbers.push_back(i % 3 == 0 ? n : n % 40000);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XrefTable t;
        std::map<uint32_t, XrefEntry> model;
        uint64_t offset = 0;
        for (uint32_t n : c.numbers) {
            // The offset grows with each insertion, so no two entries are equal and a stale entry
            // for a repeated number shows up as a mismatch with the model.
            const XrefEntry e = XrefEntry::uncompressed(++offset, 0);
            t.add_entry(n, e);
            model.insert_or_assign(n, e);
        }
        ASSERT_EQ(t.size(), model.size());
        std::map<uint32_t, XrefEntry> seen;
        // emplace refuses a key it already holds, so this fails if iteration yields a number
        // twice, for instance once from each of the two stores.
        for (const auto& [n, e] : t) EXPECT_TRUE(seen.emplace(n, e).second) << n;
        EXPECT_EQ(seen, model);
        for (const auto& [n, e] : model) {
            ASSERT_TRUE(t.get(n)) << n;
            EXPECT_EQ(*t.get(n), e);
        }
        // No case adds this number. It sits right beside 4294967295, which the first case does
        // add, so a lookup that falls on a neighbour would be noticed.
        EXPECT_FALSE(t.get(4294967294u));
    }
}

// The root must be an indirect reference: a plain integer or an object that is not a dictionary
// gives no value instead of an error.
TEST(XrefTable, TrailerRootRef) {
    auto parsed = [](std::string_view t) { return parse_object(as_bytes(t))->second; };
    EXPECT_EQ(trailer_root_ref(parsed("<< /Root 3 0 R >>")), (ObjectRef{3, 0}));
    EXPECT_EQ(trailer_root_ref(parsed("<< /Root 3 >>")), std::nullopt);
    EXPECT_EQ(trailer_root_ref(parsed("[1 0 R]")), std::nullopt);
    // A cross-reference stream serves as its own trailer, so /Root is also found in the dictionary
    // of a stream object.
    EXPECT_EQ(trailer_root_ref(Object::stream(
                  *parse_object(as_bytes("<< /Root 4 1 R >>"))->second.as_dict(), Bytes{})),
              (ObjectRef{4, 1}));
}

TEST(SplitLinesAnyEol, Cases) {
    using V = std::vector<std::string_view>;
    // A line end closes a line and does not open another: "word\n" is one line, "\n" is one empty
    // line, and empty text has no lines at all.
    EXPECT_EQ(split_lines_any_eol("word\n"), V{"word"});
    EXPECT_EQ(split_lines_any_eol("\n"), V{""});
    EXPECT_EQ(split_lines_any_eol(""), V{});
    EXPECT_EQ(split_lines_any_eol("a\r\nb\r\n"), (V{"a", "b"}));
    // CR LF is a single line end, but CR CR is two, with an empty line between them.
    EXPECT_EQ(split_lines_any_eol("a\r\rb"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines_any_eol("a\n\nb"), (V{"a", "", "b"}));
    // Line ends anywhere in texts longer than the sixteen bytes looked at together, a CR LF
    // pair split across two such blocks among them: the lines are those of a byte-by-byte walk.
    const auto walk = [](std::string_view text) {
        // The plain reference version: cut at each CR or LF, step over an LF that directly follows
        // a CR, and keep a last piece without a line end only if it is not empty.
        V lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r') continue;
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    };
    // A fixed seed keeps failures repeatable. Lengths run from 0 to 69, so texts shorter than one
    // block, of several blocks and with a partial last block all occur.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 70, 'x');
        for (char& c : text) {
            const unsigned r = rng() % 12;
            // Two values in twelve become line ends, about one character in six, so neighbouring
            // line ends and empty lines are frequent. The rest become the letters 'c' to 'l'.
            c = r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>('a' + r);
        }
        // Puts the CR at index 15, the last byte of the first block, and the LF at index 16, the
        // first byte of the next. The length check keeps both inside the text with at least one
        // byte after them.
        if (text.size() > 17 && round % 3 == 0) text.replace(15, 2, "\r\n");
        EXPECT_EQ(split_lines_any_eol(text), walk(text)) << text;
    }
}

// Object numbers come from the subsection header "0 3" plus the position of the line. Offsets are
// stored as listed: no object stands at 15 or 79 in this text, and the parser does not object.
TEST(ParseTraditionalXref, StandardSection) {
    const std::string text =
        "xref\n0 3\n0000000000 65535 f\r\n0000000015 00000 n\r\n0000000079 00001 n\r\n"
        "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n123\n%%EOF\n";
    auto t = classic(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->size(), 3u);
    EXPECT_EQ(*t->get(0), XrefEntry::free(0, 65535));
    EXPECT_EQ(*t->get(1), XrefEntry::uncompressed(15, 0));
    EXPECT_EQ(*t->get(2), XrefEntry::uncompressed(79, 1));
    ASSERT_TRUE(t->trailer);
    EXPECT_EQ(t->trailer->get_integer("Size"), 3);
}

TEST(ParseTraditionalXref, LenientEntryLines) {
    log::Capture cap;
    // Lone CRs, several spaces, upper-case and word flags, unknown flags, unreadable entries.
    const std::string text = "  \r\n xref\r1 7\r"
                             "100   0   N\r"
                             "200 0 nonsense\r"
                             "300 2 x\r"
                             "4a0 0 n\r"
                             "500 70000 n\r"
                             "600 0\r"
                             "700 0 n extra\r"
                             "trailer\r<< /Size 8 >>\r";
    auto t = classic(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t->get(1), XrefEntry::uncompressed(100, 0));
    EXPECT_EQ(*t->get(2), XrefEntry::uncompressed(200, 0));
    // An unknown flag gives a free entry that still keeps both numbers of its line.
    EXPECT_EQ(*t->get(3), XrefEntry::free(300, 2));
    // An unreadable line still uses up its object number. Without the placeholders for 4, 5 and 6,
    // the line "700 0 n extra" would be filed under a lower number than 7.
    EXPECT_EQ(*t->get(4), XrefEntry::placeholder());
    EXPECT_EQ(*t->get(5), XrefEntry::placeholder());
    EXPECT_EQ(*t->get(6), XrefEntry::placeholder());
    EXPECT_EQ(*t->get(7), XrefEntry::uncompressed(700, 0));
    // The index in these messages counts from 0 within the subsection. The subsection starts at
    // object 1, so index 2 is the line of object 3.
    EXPECT_EQ(cap.count(log::Level::Warn, "Invalid type flag at index 2: x, treating as free"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse offset at index 3: 4a0"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse generation at index 4: 70000"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Malformed xref entry (too few parts) at index 5: 600 0"),
              1u);
    EXPECT_EQ(cap.count(log::Level::Debug, "XRef entry has 4 parts (expected 3): 700 0 n extra"),
              1u);
    ASSERT_TRUE(t->trailer);
}

// Lines of the usual 18 characters that are not usual entries read as any other line does.
TEST(ParseTraditionalXref, FixedWidthLinesThatAreNotStandard) {
    log::Capture cap;
    const std::string text = "xref\n1 7\n"
                             "0000000100 70000 n\n"
                             "00000001a0 00000 n\n"
                             "0000000300 00000 N\n"
                             "0000000400 00003 x\n"
                             "0000000500\t00000 n\n"
                             "+000000600 00000 n\n"
                             "0000000700 00009 f\n"
                             "trailer\n<< /Size 8 >>\n";
    auto t = classic(text);
    ASSERT_TRUE(t) << t.error();
    // The line has the usual shape, ten digits, five digits and a flag, but 70000 does not fit the
    // sixteen bits of a generation. The width of a line alone is no reason to accept it.
    EXPECT_EQ(*t->get(1), XrefEntry::placeholder());
    EXPECT_EQ(*t->get(2), XrefEntry::placeholder());
    EXPECT_EQ(*t->get(3), XrefEntry::uncompressed(300, 0));
    EXPECT_EQ(*t->get(4), XrefEntry::free(400, 3));
    // A tab separates fields as a space does, and on the next line a leading plus sign is accepted
    // as part of the offset.
    EXPECT_EQ(*t->get(5), XrefEntry::uncompressed(500, 0));
    EXPECT_EQ(*t->get(6), XrefEntry::uncompressed(600, 0));
    EXPECT_EQ(*t->get(7), XrefEntry::free(700, 9));
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse generation at index 0: 70000"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse offset at index 1: 00000001a0"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Invalid type flag at index 3: x, treating as free"), 1u);
}

// "0 0" is a valid subsection without lines, and subsections need not ascend. "1 3" promises three
// entries, but the trailer comes after two: objects 1 and 2 are kept and object 3 gets no entry,
// so together with object 5 the size is 3.
TEST(ParseTraditionalXref, SubsectionsAndShortSubsection) {
    log::Capture cap;
    const std::string text =
        "xref\n0 0\n5 1\n0000000010 00000 n \n1 3\n0000000020 00000 n \n0000000030 00000 n \n"
        "trailer\n<< /Size 6 >>\n";
    auto t = classic(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->size(), 3u);
    EXPECT_EQ(t->get(5)->offset, 10u);
    EXPECT_EQ(t->get(2)->offset, 30u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Expected 3 entries but only found 2 before trailer"),
              1u);
    ASSERT_TRUE(t->trailer);

    // Two subsections listing object 5 keep the later line.
    auto twice =
        classic("xref\n5 1\n0000000010 00000 n \n5 1\n0000000099 00000 n \ntrailer\n<< >>\n");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->get(5)->offset, 99u);
}

TEST(ParseTraditionalXref, Refusals) {
    struct Case {
        std::string text;
        PdfErrorKind kind;
    };
    std::string eleven_junk;
    for (int i = 0; i < 11; ++i) eleven_junk += "junk\n";
    std::string ten_junk;
    for (int i = 0; i < 10; ++i) ten_junk += "junk\n";
    // A subsection header that is not two numbers, a count above 1000000, and a keyword that comes
    // only after eleven other lines. The count has a different error kind from the other two.
    const Case bad[] = {
        {"xref\n0 x\ntrailer\n<< >>\n", PdfErrorKind::InvalidXref},
        {"xref\n0 1000001\ntrailer\n<< >>\n", PdfErrorKind::InvalidPdf},
        {eleven_junk + "xref\n0 0\ntrailer\n<< >>\n", PdfErrorKind::InvalidXref},
    };
    for (const Case& c : bad) {
        auto t = classic(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().kind(), c.kind) << c.text;
    }
    // message() puts the kind's wording in front of the text, whereas the stream tests below
    // compare text(), which lacks it.
    EXPECT_EQ(classic("xref\n0 1000001\ntrailer\n<< >>\n").error().message(),
              "Invalid PDF: xref subsection count exceeds limit");
    // The limits themselves are still allowed: exactly 1000000 entries, and exactly ten lines
    // ahead of the keyword. The first section lists no entries at all, and that shortage alone is
    // not an error.
    EXPECT_TRUE(classic("xref\n0 1000000\ntrailer\n<< >>\n"));
    EXPECT_TRUE(classic(ten_junk + "xref\n0 0\ntrailer\n<< >>\n"));
    // No keyword at all, ten lines or fewer: an empty table without trailer.
    auto none = classic(ten_junk);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(none->trailer);
}

TEST(ParseTraditionalXref, TrailerForms) {
    // A dictionary on the keyword's own line keeps /Prev and /XRefStm (older revisions hang on
    // them).
    auto same_line = classic("xref\n0 1\n0000000000 65535 f \ntrailer << /Size 1 /Prev 500 "
                             "/XRefStm 900 >>\nstartxref\n0\n");
    ASSERT_TRUE(same_line);
    ASSERT_TRUE(same_line->trailer);
    EXPECT_EQ(same_line->trailer->get_integer("Prev"), 500);
    EXPECT_EQ(same_line->trailer->get_integer("XRefStm"), 900);

    // Nested dictionaries: the whole trailer is read, however far its closing ">>" lies.
    std::string nested = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Info << /Title (";
    // The inner dictionary closes before /Prev, so a reader stopping at the first ">>" would lose
    // the 42. The 200 filler bytes also push the closing ">>" well away from the keyword.
    nested += std::string(200, 'x');
    nested += ") >> /Prev 42 >>\nstartxref\n0\n%%EOF\n";
    auto t = classic(nested);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->trailer);
    EXPECT_EQ(t->trailer->get_integer("Prev"), 42);

    // Text that is not a dictionary gives no trailer.
    auto junk = classic("xref\n0 1\n0000000000 65535 f \ntrailer\njunk\n");
    ASSERT_TRUE(junk);
    EXPECT_FALSE(junk->trailer);
}

// Where a section ends: the search for the trailer's closing ">>" starts after the keyword,
// also when a comment stands between "trailer" and "<<", so a ">>" on a junk line ahead of
// "xref" cannot cut the section short.
TEST(ParseTraditionalXref, SectionEndIsSearchedAfterTheTrailerKeyword) {
    std::string entries;
    // Each line is 20 bytes, so the 40 entries put 800 bytes between the junk line's ">>" and the
    // trailer. Object i gets offset 100 * i.
    for (int i = 1; i <= 40; ++i) entries += fmt::format("{:010} 00000 n \n", 100 * i);
    const std::string cases[] = {
        "junk >> line\nxref\n0 41\n0000000000 65535 f \n" + entries +
            "trailer\n% a comment\n<< /Size 41 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n",
        "junk >> line\nxref\n0 41\n0000000000 65535 f \n" + entries +
            "trailer %same line\n%another\r\n<< /Size 41 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n",
    };
    for (const std::string& text : cases) {
        auto t = classic(text);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->size(), 41u);
        // The last entry is the one that would be missing first if the section were cut short; 40
        // * 100 gives 4000.
        EXPECT_EQ(*t->get(40), XrefEntry::uncompressed(4000, 0));
        ASSERT_TRUE(t->trailer);
        EXPECT_EQ(trailer_root_ref(*t->trailer), (ObjectRef{1, 0}));
    }
}

TEST(ParseTraditionalXref, LeadingWhitespaceAndOffset) {
    const std::string text =
        "garbage  \r\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\n";
    // "garbage" is 7 bytes long, so parsing starts at the two spaces behind it, and a line of
    // white space stands ahead of the keyword.
    auto t = classic(text, 7);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->size(), 1u);
}

// A given offset is kept if a section already starts there, possibly after white space, and is
// otherwise moved to a section start found close by. When nothing fits, the same offset comes back
// as a success, not an error.
TEST(CorrectXrefOffset, Cases) {
    log::Capture cap;
    const std::string body =
        "1 0 obj\n<< >>\nendobj\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< >>\nstartxref\n21\n";
    // The lines before the keyword take 8 + 6 + 7 bytes, so it is at 21. The second case starts at
    // 13 and has to move forward by 8. In the fifth case, offset 7 is the "o" of "obj", and the
    // correction goes back to 3, where the header begins.
    const size_t xref_at = body.find("xref");
    struct Case {
        std::string text;
        uint64_t offset;
        uint64_t expected;
    };
    const Case cases[] = {
        {body, xref_at, xref_at},                     // already right
        {body, xref_at - 8, xref_at},                 // inside "endobj": corrected
        {"  \r\nxref\n", 0, 0},                       // white space before the keyword
        {"xx\n7 0 obj\n<< /Type /XRef >>", 3, 3},     // a stream section's header
        {"xx\n7 0 obj\n<< /Type /XRef >>", 7, 3},     // beside a stream header
        {body, body.size() + 100, body.size() + 100}, // beyond the end
    };
    for (const Case& c : cases) {
        PdfSource s = source_of(c.text);
        auto r = correct_xref_offset(s, c.offset);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected) << c.text << " @" << c.offset;
    }
    EXPECT_GE(cap.count(log::Level::Debug, "(found 'xref' keyword)"), 1u);
    EXPECT_GE(cap.count(log::Level::Debug, "(found object header '7 0 obj')"), 1u);

    // The "xref" inside "startxref" is never taken for the keyword.
    const std::string tail = "%PDF-1.4\nabcdefghijklmnopqrstuvwxyz\nstartxref\n5\n";
    PdfSource s = source_of(tail);
    // "start" is 5 bytes long, so this offset points exactly at the letters "xref". It has to come
    // back unchanged because no section is near, and the log is not consulted.
    const uint64_t into = tail.find("startxref") + 5;
    EXPECT_EQ(correct_xref_offset(s, into).value(), into);
}

// ---- Cross-reference streams ------------------------------------------------------------------

std::string stream_object(std::string_view dict, std::string_view data) {
    // /Length is the true byte count of the data, which may hold zero bytes. The object header is
    // at byte 0 of the text, where the parser is told to start.
    return fmt::format("7 0 obj\n<< {} /Length {} >>\nstream\n", dict, data.size()) +
           std::string(data) + "\nendstream\nendobj\n";
}

// The source holds this one object and nothing else, so what the table contains can come only from
// the stream's own records and dictionary.
Result<XrefTable> xref_stream(std::string_view dict, std::string_view data) {
    PdfSource s = source_of(stream_object(dict, data));
    return parse_xref_stream(s, 0);
}

// Takes a list of numbers because the records are full of zero bytes, at which a string made from
// a plain literal would end.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

TEST(ParseXrefStream, RecordsToEntries) {
    // /W [1 2 1] makes records of four bytes with the high byte first: 1, 0 16, 0 is an object at
    // offset 16 with generation 0, and 2, 0 7, 3 is member 3 of object stream 7. /Index [5 2]
    // numbers them 5 and 6.
    auto t = xref_stream("/Type /XRef /W [1 2 1] /Index [5 2] /Size 7",
                         bytes({1, 0, 16, 0, 2, 0, 7, 3}));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t->get(5), XrefEntry::uncompressed(16, 0));
    EXPECT_EQ(*t->get(6), XrefEntry::compressed(7, 3));
    ASSERT_TRUE(t->trailer);
    EXPECT_EQ(t->trailer->get_integer("Size"), 7);

    // A type field of width 0 means type 1, so the records 0 9, 1 and 0 8, 2 are in-use objects.
    // Other fields of width 0 read as 0, as the next two streams show.
    auto no_type = xref_stream("/W [0 2 1] /Size 2", bytes({0, 9, 1, 0, 8, 2}));
    ASSERT_TRUE(no_type);
    EXPECT_EQ(*no_type->get(0), XrefEntry::uncompressed(9, 1));
    EXPECT_EQ(*no_type->get(1), XrefEntry::uncompressed(8, 2));

    auto gen_only = xref_stream("/W [0 0 1] /Size 1", bytes({4}));
    ASSERT_TRUE(gen_only);
    EXPECT_EQ(*gen_only->get(0), XrefEntry::uncompressed(0, 4));

    auto free_rec = xref_stream("/W [1 0 0] /Size 1", bytes({0}));
    ASSERT_TRUE(free_rec);
    EXPECT_EQ(*free_rec->get(0), XrefEntry::free(0, 0));

    // The third field is 0x00010005, but only its low sixteen bits are kept, which leaves index 5.
    auto wide = xref_stream("/W [1 1 4] /Size 1", bytes({2, 9, 0, 1, 0, 5}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide->get(0), XrefEntry::compressed(9, 5));

    // Records run on across the ranges: three for objects 0 to 2, then two for 10 and 11. The
    // fifth record, with offset 5, therefore belongs to object 11.
    auto index = xref_stream("/W [1 1 1] /Index [0 3 10 2] /Size 12",
                             bytes({1, 1, 0, 1, 2, 0, 1, 3, 0, 1, 4, 0, 1, 5, 0}));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 5u);
    EXPECT_EQ(index->get(11)->offset, 5u);

    auto repeated = xref_stream("/W [1 1 1] /Index [4 1 4 1] /Size 5", bytes({1, 1, 0, 1, 2, 0}));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->get(4)->offset, 2u);

    // An empty /Index means no records. It is not treated like a missing one, which would take its
    // range from /Size and ask for five records.
    auto empty = xref_stream("/W [1 1 1] /Index [] /Size 5", "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(empty->trailer);
}

// Every field layout, those writers commonly use and others: the same entries, spread over two
// subsections, come back whatever the widths; a record with a bad type or cut short refuses
// the stream in each layout.
TEST(ParseXrefStream, EveryFieldLayoutReadsTheSameEntries) {
    struct Entry {
        uint32_t number;
        int type;
        uint64_t f2;
        uint16_t f3;
    };
    // The values fit the narrowest layout, two bytes for f2 (65000 at most) and one byte for f3
    // (255 at most), so one list serves all widths. The numbers form the two runs that /Index [0 4
    // 20 4] describes.
    const Entry entries[] = {{0, 0, 0, 255}, {1, 1, 15, 0}, {2, 2, 9, 0},      {3, 1, 250, 1},
                             {20, 2, 9, 1},  {21, 0, 3, 2}, {22, 1, 65000, 0}, {23, 2, 200, 7}};
    const struct {
        int w0, w1, w2;
    } layouts[] = {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 2, 2}, {1, 3, 2}, {1, 4, 2},
                   {2, 2, 1}, {1, 5, 2}, {1, 9, 3}, {1, 2, 3}, {1, 3, 0}};
    // Writes the high byte first. Positions beyond the eighth byte are written as zero, because a
    // 64-bit value must not be shifted by 64 or more; the layout with a nine-byte field needs
    // this.
    const auto field = [](std::string& out, uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k)
            out.push_back(static_cast<char>(k < 8 ? (v >> (8 * k)) & 0xFF : 0));
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(::testing::Message() << l.w0 << " " << l.w1 << " " << l.w2);
        std::string data;
        for (const Entry& e : entries) {
            field(data, static_cast<uint64_t>(e.type), l.w0);
            field(data, e.f2, l.w1);
            field(data, l.w2 > 0 ? e.f3 : 0, l.w2);
        }
        const std::string dict =
            fmt::format("/Type /XRef /W [{} {} {}] /Index [0 4 20 4] /Size 24", l.w0, l.w1, l.w2);
        auto t = xref_stream(dict, data);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->size(), std::size(entries));
        for (const Entry& e : entries) {
            const XrefEntry* got = t->get(e.number);
            ASSERT_TRUE(got) << e.number;
            // With a third field of width 0 nothing was written for f3, so the entry is expected
            // to hold 0 there.
            const uint16_t f3 = l.w2 > 0 ? e.f3 : 0;
            const XrefEntry want = e.type == 0 ? XrefEntry::free(e.f2, f3)
                                   : e.type == 1
                                       ? XrefEntry::uncompressed(e.f2, f3)
                                       : XrefEntry{e.f2, f3, XrefEntryType::Compressed, true};
            EXPECT_EQ(*got, want) << e.number;
        }
        const size_t record = static_cast<size_t>(l.w0 + l.w1 + l.w2);
        std::string bad_type = data;
        // Changes the low byte of the type in the sixth record, object 21 in the second
        // subsection. For /W [2 2 1] that is byte 5 * 5 + 2 - 1 = 26, and the two-byte type then
        // reads as 3.
        bad_type[5 * record + static_cast<size_t>(l.w0) - 1] = 3;
        auto refused = xref_stream(dict, bad_type);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "invalid xref entry type: 3");
        // No data at all, a cut exactly between two records inside the first subsection, and a
        // last record that lacks one byte. None of them yields a partial table.
        for (const size_t keep : {size_t{0}, 3 * record, data.size() - 1}) {
            auto cut = xref_stream(dict, std::string_view(data).substr(0, keep));
            ASSERT_FALSE(cut) << keep;
            EXPECT_EQ(cut.error().text(), "truncated xref stream data") << keep;
        }
    }
    // Records numbered past the 32-bit range are read, and checked, but not stored.
    auto edge = xref_stream("/W [1 3 1] /Index [4294967294 3] /Size 3",
                            bytes({1, 0, 0, 5, 0, 2, 0, 0, 6, 1, 1, 0, 0, 7, 0}));
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(edge->size(), 2u);
    EXPECT_EQ(*edge->get(4294967294u), XrefEntry::uncompressed(5, 0));
    EXPECT_EQ(*edge->get(4294967295u), XrefEntry::compressed(6, 1));
    // The second record would be number 4294967296, which the table cannot hold, yet its type 3
    // still refuses the stream.
    auto edge_bad = xref_stream("/W [1 3 1] /Index [4294967295 2] /Size 2",
                                bytes({1, 0, 0, 5, 0, 3, 0, 0, 6, 1}));
    ASSERT_FALSE(edge_bad);
    EXPECT_EQ(edge_bad.error().text(), "invalid xref entry type: 3");
}

TEST(ParseXrefStream, Refusals) {
    struct Case {
        std::string dict;
        std::string data;
        std::string message;
    };
    // Each case breaks one rule. "Truncated" compares the records asked for with the bytes
    // present: /Size 2 needs six bytes and has five, and /Size 4000000000 with three bytes ends in
    // the same ordinary error.
    const Case cases[] = {
        {"/W [1 0 0] /Size 1", bytes({3}), "invalid xref entry type: 3"},
        {"/Type /ObjStm /W [1 1 1] /Size 1", bytes({1, 0, 0}),
         "expected /Type /XRef, got /Type /ObjStm"},
        {"/Size 1", "", "missing /W array in xref stream"},
        {"/W [1 1] /Size 1", "", "invalid /W array length"},
        {"/W [1 /A 1] /Size 1", "", "invalid /W[1]"},
        {"/W [1 -1 1] /Size 1", "", "invalid /W[1]"},
        {"/W [0 0 0] /Size 1", "", "xref stream entry size is 0"},
        {"/W [1 1 1]", "", "missing /Size in xref stream"},
        {"/W [1 1 1] /Size 1 /Index 5", "", "invalid /Index"},
        {"/W [1 1 1] /Size 1 /Index [0 3 10]", "", "xref stream /Index array has odd length"},
        {"/W [1 1 1] /Size 1 /Index [/A 3]", "", "invalid index start"},
        {"/W [1 1 1] /Size 1 /Index [0 /B]", "", "invalid index count"},
        {"/W [1 1 1] /Size 2", bytes({1, 0, 0, 1, 0}), "truncated xref stream data"},
        {"/W [1 1 1] /Size 1 /Filter []", bytes({1, 0, 0}), "invalid filter array"},
        {"/W [1 1 1] /Size 1 /Filter 5", bytes({1, 0, 0}), "invalid /Filter in xref stream"},
        {"/W [1 1 1] /Size 4000000000", bytes({1, 0, 0}), "truncated xref stream data"},
    };
    for (const Case& c : cases) {
        auto t = xref_stream(c.dict, c.data);
        ASSERT_FALSE(t) << c.dict;
        EXPECT_EQ(t.error().kind(), PdfErrorKind::InvalidPdf) << c.dict;
        EXPECT_EQ(t.error().text(), c.message) << c.dict;
    }
    // These two texts are written by hand because stream_object always produces a proper header
    // and a stream.
    PdfSource s = source_of("7 0 endobj << >>");
    EXPECT_EQ(parse_xref_stream(s, 0).error().text(), "expected 'obj' keyword in xref stream");
    PdfSource d = source_of("7 0 obj << /W [1 1 1] /Size 1 >> endobj");
    EXPECT_EQ(parse_xref_stream(d, 0).error().text(), "xref stream is not a stream object");
}

TEST(ParseXrefStream, FiltersAndPredictor) {
    const std::string records = bytes({1, 0, 10, 0, 1, 0, 20, 0, 2, 0, 5, 1});
    // The row width given to png_up and /Columns both equal the record size, 1 + 2 + 1 = 4. Each
    // row gets one predictor byte in front, so the three records inflate to 15 bytes.
    const std::string packed = kiln_test::flate(kiln_test::png_up(records, 4));
    auto t = xref_stream(
        "/W [1 2 1] /Size 3 /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
        packed);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->get(1)->offset, 20u);
    EXPECT_EQ(*t->get(2), XrefEntry::compressed(5, 1));

    // Only the first filter of an array counts.
    auto first_only =
        xref_stream("/W [1 2 1] /Size 3 /Filter [/FlateDecode /ASCIIHexDecode] /DecodeParms "
                    "[<< /Predictor 12 /Columns 4 >>]",
                    packed);
    // The data has only the Flate layer and is not hexadecimal text, so the right offsets come out
    // only if the second filter is left unapplied.
    ASSERT_TRUE(first_only) << first_only.error();
    EXPECT_EQ(first_only->get(1)->offset, 20u);

    // A first /DecodeParms element that is not a dictionary gives no predictor.
    auto no_params = xref_stream("/W [1 2 1] /Size 3 /Filter /FlateDecode /DecodeParms [null << "
                                 "/Predictor 12 /Columns 4 >>]",
                                 packed);
    // With PNG Up rows, the inflated bytes start 2 1 0 10, 0 2 0 0, 10 0 2 1. Cut into fours
    // without undoing the predictor, they give types 2, 0 and then 10, so the first two records
    // pass and the third is refused.
    ASSERT_FALSE(no_params);
    // The rows still carry their predictor bytes: the third record's type byte is 10.
    EXPECT_EQ(no_params.error().text(), "invalid xref entry type: 10");
}

TEST(XrefStreamDecodeParams, Rules) {
    auto p = [](std::string_view t) {
        return xref_stream_decode_params(parse_object(as_bytes(t))->second);
    };
    // The values stand in the order predictor, columns, colors, bits per component. Keys that are
    // absent get 1, 1, 1 and 8.
    EXPECT_EQ(p("<< /Predictor 12 /Columns 5 >>"), (decoders::DecodeParams{12, 5, 1, 8}));
    EXPECT_EQ(p("[<< /Columns 3 /Colors 2 /BitsPerComponent 4 >>]"),
              (decoders::DecodeParams{1, 3, 2, 4}));
    EXPECT_EQ(p("[null << /Predictor 12 >>]"), std::nullopt);
    // A real number is not accepted as an integer here, so 12.0 leaves the predictor at its
    // default of 1. The dictionary as a whole still counts.
    EXPECT_EQ(p("<< /Predictor 12.0 >>"), (decoders::DecodeParams{1, 1, 1, 8}));
    EXPECT_EQ(p("5"), std::nullopt);
}

TEST(FindLengthValue, Cases) {
    // The value is picked out of raw bytes, without parsing the dictionary. In the second case the
    // search stops at "/Length1", and the digit right behind the matched letters is taken as the
    // value, 1.
    EXPECT_EQ(find_length_value(as_bytes("<< /Length 42 >>")), 42u);
    // Only the first occurrence counts, also when it begins a longer key.
    EXPECT_EQ(find_length_value(as_bytes("<< /Length1 7 /Length 42 >>")), 1u);
    EXPECT_EQ(find_length_value(as_bytes("<< /Length\r\n 9")), 9u);
    // A reference is not followed: the object number is returned as though it were the length.
    // Callers must therefore treat the result as a hint, as the last case of the window test below
    // does.
    EXPECT_EQ(find_length_value(as_bytes("<< /Length 5 0 R >>")), 5u);
    EXPECT_EQ(find_length_value(as_bytes("<< /Length /X >>")), std::nullopt);
    // Too large for 64 bits, so there is no value instead of a wrapped one.
    EXPECT_EQ(find_length_value(as_bytes("<< /Length 99999999999999999999 >>")), std::nullopt);
    EXPECT_EQ(find_length_value(as_bytes("<< >>")), std::nullopt);
}

TEST(ParseXrefStream, WindowsBeyondTheFirstRead) {
    // /Length 500000 in a 1 MiB source: the object is read a second time, whole.
    std::string records;
    // 125000 records of 4 bytes make the 500000 bytes of data, more than the first 256 KiB (262144
    // bytes). They hold only the bytes 0 and 1, so "endobj" cannot turn up among them.
    for (int i = 0; i < 125000; ++i) records += bytes({1, 0, 0, 0});
    std::string text = stream_object("/W [1 2 1] /Size 125000", records);
    // Pads with spaces after the object, so the source goes on well past the object's end and the
    // read has to be sized by /Length.
    text.resize(1 << 20, ' ');
    PdfSource s = source_of(text);
    auto t = parse_xref_stream(s, 0);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->size(), 125000u);

    // Without /Length and without endobj in the first 256 KiB: up to 16 MiB.
    std::string indirect =
        "7 0 obj\n<< /W [1 2 1] /Size 125000 >>\nstream\n" + records + "\nendstream\nendobj\n";
    PdfSource s2 = source_of(indirect);
    auto t2 = parse_xref_stream(s2, 0);
    ASSERT_TRUE(t2) << t2.error();
    EXPECT_EQ(t2->size(), 125000u);

    // An indirect /Length reads as a short length ("8" of "8 0 R"); the object is still read
    // whole when the first window cuts it.
    std::string ref_length = "7 0 obj\n<< /W [1 2 1] /Size 125000 /Length 8 0 R >>\nstream\n" +
                             records + "\nendstream\nendobj\n";
    PdfSource s3 = source_of(ref_length);
    auto t3 = parse_xref_stream(s3, 0);
    ASSERT_TRUE(t3) << t3.error();
    // The full count shows that no record was lost; a read sized by the 8 would have ended far too
    // early.
    EXPECT_EQ(t3->size(), 125000u);
}

} // namespace
} // namespace pdf_kiln
