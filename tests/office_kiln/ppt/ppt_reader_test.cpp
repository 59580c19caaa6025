/*
 * Builds PowerPoint record streams byte by byte and checks the slides, line styles, pictures and
 * output text that the reader gets from them. Small helpers make single atoms, cat joins them and
 * container wraps them, so a test reads like the nesting of a real file. Order matters in these
 * streams: a persist atom opens a slide's entry, a header atom sets the type of the texts after
 * it, and a style atom belongs to the text directly before it. Many tests hand the bare stream to
 * PptDocument::parse and compare its summary; others pack it into a compound file and go through
 * PptDocument::read.
 */
#include "ppt/ppt_document.hpp"

#include <gtest/gtest.h>

#include "ppt/records.hpp"
#include "support/cfb_builder.hpp"
#include "support/officeart_records.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace {

using office_kiln::ppt::PptDocument;
using office_kiln::ppt::PptRecordCursor;
using office_kiln::ppt::PptSlide;
using office_kiln::ppt::PptTextBlock;
using office_kiln::ppt::PptTextType;

using Bytes = std::vector<uint8_t>;

// A record is an 8-byte header (version and instance, type, length, low byte first) and then the
// body. Passing a length makes the header claim a size other than the body's: {9} with 50 claims
// fifty bytes and holds one.
Bytes rec(uint16_t ver_instance, uint16_t type, const Bytes& body, int64_t length = -1) {
    return officeart_test::record(ver_instance, type, body, length);
}
using officeart_test::cat;
// The low four bits of the first field are the version, and version F marks a container. The other
// twelve bits are the instance, zero here; 0x001F and 0x002F further down are containers of
// instance 1 and 2.
Bytes container(uint16_t type, const Bytes& children) {
    return rec(0x000F, type, children);
}
// Text of two bytes a character, low byte first: "Hi" becomes 48 00 69 00.
Bytes chars(std::u16string_view s) {
    Bytes b;
    for (char16_t c : s)
        b.push_back(static_cast<uint8_t>(c)), b.push_back(static_cast<uint8_t>(c >> 8));
    return rec(0, 0x0FA0, b);
}
// Text of one byte a character. Byte E9 is read back as U+00E9, so the values stand for the first
// 256 code points.
Bytes bytes_atom(std::string_view s) {
    return rec(0, 0x0FA8, Bytes(s.begin(), s.end()));
}
// Same body as a text atom, but with the type in header bytes 2 and 3 overwritten to give 0x0FBA.
// The reader takes such a string as text in some places and not in others, which the tests below
// tell apart.
Bytes cstring(std::u16string_view s) {
    Bytes b = chars(s);
    b[2] = 0xBA;
    b[3] = 0x0F;
    return b;
}
// The type fills four bytes, but just the low two are written from the argument, so it must stay
// below 65536.
Bytes header(uint32_t type) {
    return rec(0, 0x0F9F, {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 0, 0});
}
// The first four bytes are the id that the persist directory looks up. With zeros, and no
// directory in the stream, the atom does no more than open a new slide entry.
Bytes persist() {
    return rec(0, 0x03F3, Bytes(20, 0));
}
// Instance 0 is what makes this the slides' list; the lists of masters and notes have the same
// record type.
Bytes slide_list(const Bytes& children) {
    return container(0x0FF0, children);
}

// Reduces each block to its text and type number, leaving out the line styles, so that expected
// slides can be written as nested braces.
std::vector<std::vector<std::pair<std::string, int>>> summary(const std::vector<PptSlide>& slides) {
    std::vector<std::vector<std::pair<std::string, int>>> out;
    for (const auto& s : slides) {
        out.emplace_back();
        for (const auto& b : s) out.back().emplace_back(b.text, static_cast<int>(b.text_type));
    }
    return out;
}
using Summary = std::vector<std::vector<std::pair<std::string, int>>>;

TEST(PptReader, MasterAndNotesListsHoldNoSlides) {
    // The masters' list (instance 1) before the slides' and the notes' (instance 2) after.
    const Bytes masters = rec(
        0x001F, 0x0FF0, cat({persist(), header(0), chars(u"Click to edit Master title style")}));
    const Bytes notes = rec(0x002F, 0x0FF0, cat({persist(), header(2), chars(u"speaker note")}));
    const Bytes slides = slide_list(cat({persist(), header(0), chars(u"Real title")}));
    // The two other lists stand on either side of the slides' list, so neither text from before it
    // nor text from after it may leak into the slide.
    EXPECT_EQ(summary(PptDocument::parse(container(0x03E8, cat({masters, slides, notes})))),
              (Summary{{{"Real title", 0}}}));
}

TEST(PptRecords, WalkEntersContainersAndCutsAtoms) {
    // The first record is a container with one two-byte child; the second claims 50 bytes and has
    // one. The cursor yields a container and then, on the next call, its first child, so a nested
    // stream is walked as one flat sequence.
    const Bytes stream =
        cat({container(0x03E8, cat({rec(0, 0x1234, {1, 2})})), rec(0, 0x0FA0, {9}, 50)});
    PptRecordCursor c(stream);
    auto r = c.read_ppt_record();
    ASSERT_TRUE(r && r->container);
    EXPECT_EQ(r->type, 0x03E8);
    r = c.read_ppt_record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 2u);
    r = c.read_ppt_record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 1u); // cut at the end of the stream
    // The end of the stream gives an empty result, which is what lets callers loop until the
    // cursor is false.
    EXPECT_FALSE(c.read_ppt_record());
}

// The start of a ZIP archive, as the round-trip atoms of PowerPoint 2007 and later hold: read
// as a record header it claims a body of half a megabyte.
const Bytes kZipStart = {'P', 'K', 3, 4, 0x14, 0, 8, 0};

// A type known as a container is entered whatever its body holds. An unknown type of version F is
// entered when whole records fill its body exactly, an empty body included; otherwise it is one
// opaque atom. Without that test the ZIP bytes would be taken for a header whose length field 14
// 00 08 00 is 524308, and the rest of the stream would be swallowed.
TEST(PptRecords, VersionFIsAContainerOnlyWhenItHoldsRecords) {
    struct Case {
        const char* what;
        Bytes record;
        bool container;
        bool walk_resumes = true; // the walk meets the text atom that follows
    };
    // The damaged known container is entered although its three bytes cannot hold a header, so the
    // walk loses its place and misses the next atom. In the overrun case the child claims three
    // bytes and has two; in the last case one stray byte follows a complete child.
    const Case cases[] = {
        {"known container", container(0x03EE, rec(0, 0x1234, {1})), true},
        {"known container, damaged body", container(0x03EE, Bytes{1, 2, 3}), true, false},
        {"unknown type holding records", container(0x1788, cat({rec(0, 1, {1}), rec(0, 2, {})})),
         true},
        {"unknown type, empty", container(0x1788, {}), true},
        {"ZIP payload", container(0x0428, kZipStart), false},
        {"unknown type, last child overruns", container(0x1788, rec(0, 1, {1, 2}, 3)), false},
        {"unknown type, trailing bytes", container(0x1788, cat({rec(0, 1, {}), Bytes{0}})), false},
    };
    for (const auto& c : cases) {
        const Bytes stream = cat({c.record, chars(u"after")});
        PptRecordCursor cursor(stream);
        auto r = cursor.read_ppt_record();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->container, c.container) << c.what;
        if (!c.container) {
            // An opaque record hands over its whole body: the ZIP case is 16 bytes long, less the
            // 8 of the header, which leaves 8.
            EXPECT_EQ(r->data.size(), c.record.size() - 8) << c.what;
        }
        // Whatever the record is, the walk comes out of it at the text atom that follows.
        bool found = false;
        // "after" has five characters, so ten bytes, and the size tells this atom from others. The
        // loop runs on to the end of the stream instead of stopping at the match, so it also shows
        // that the walk ends.
        while (const auto next = cursor.read_ppt_record())
            found |= next->type == 0x0FA0 && next->data.size() == 10;
        EXPECT_EQ(found, c.walk_resumes) << c.what;
    }
}

// Two presentations that differ only by a round-trip atom with a ZIP body inside the document
// container give the same text, and the same words as catppt.
TEST(PptReader, RoundTripAtomWithZipBodyIsSkipped) {
    const Bytes list = slide_list(cat({persist(), header(0), chars(u"Quarterly results"), header(1),
                                       chars(u"Revenue grew\rCosts fell"), persist(), header(0),
                                       bytes_atom("Outlook for next year")}));
    const Bytes plain = container(0x03E8, list);
    // The ZIP atom goes before the list: entered by mistake, it would hide the slides that follow.
    const Bytes with_zip = container(0x03E8, cat({container(0x0428, kZipStart), list}));
    // The streams differ by 16 bytes, an 8-byte header and the 8 bytes of the ZIP start, which
    // confirms that nothing else changed.
    ASSERT_EQ(with_zip.size(), plain.size() + 16);
    // Each text ends with a line feed, and one more separates two slides.
    const std::string expected =
        "Quarterly results\nRevenue grew\nCosts fell\n\nOutlook for next year\n";
    kiln_test::TempDir dir;
    for (const auto& [name, stream] : {std::pair{"plain.ppt", plain}, {"zip.ppt", with_zip}}) {
        const auto file = kiln_test::build_cfb({{"PowerPoint Document", stream}}).bytes;
        auto cf = office_kiln::cfb::CompoundFile::open_bytes(file).value();
        const auto doc = PptDocument::read(cf).value();
        EXPECT_EQ(doc.plain_text(), expected) << name;
        // The comparison with catppt needs that program installed; the check of the expected text
        // above runs in any case.
        if (!kiln_test::have_tool("catppt")) continue;
        kiln_test::write_file(dir / name, std::string(file.begin(), file.end()));
        const auto peer = kiln_test::run_command("catppt -d utf-8 " + dir.file(name));
        ASSERT_EQ(peer.status, 0) << name;
        // Words are compared, not lines, since the two programs may lay out the same text
        // differently.
        EXPECT_EQ(kiln_test::blank_separated_words(peer.output),
                  kiln_test::blank_separated_words(doc.plain_text()))
            << name << "\n"
            << peer.output;
    }
}

TEST(PptReader, ParagraphsAndLineBreaksBecomeLineFeeds) {
    const Bytes stream =
        slide_list(cat({persist(), chars(u"One\rTwo\vThree"), bytes_atom("a\rb\r")}));
    PptDocument doc;
    doc.slides = PptDocument::parse(stream);
    // The second text ends in a paragraph mark, which turns into a line feed of its own before the
    // one that closes the block, hence the two at the end.
    EXPECT_EQ(doc.plain_text(), "One\nTwo\nThree\na\nb\n\n");
    EXPECT_EQ(doc.to_markdown(), "## Slide 1\n\nOne\nTwo\nThree\n\na\nb\n\n\n");
}

TEST(PptReader, SlidesFromTheSlideList) {
    // The text before the list is dropped because a slide list exists. Three entries follow in it,
    // and the one without text leaves no empty slide behind.
    const Bytes stream = cat({
        container(0x03E8, chars(u"before the list")),
        slide_list(cat({persist(), header(0), chars(u"Title"), header(1), chars(u"Body"),
                        persist(), // no text: dropped
                        persist(), header(8), bytes_atom("\xE9t\xE9"), chars(u"x"),
                        rec(0, 0x0FA0, {0x41})})), // one byte: no block
        // After the list: notes text joins the last slide; a persist atom starts another.
        header(2),
        chars(u"a note"),
        persist(),
        header(5),
        chars(u"Centre"),
    });
    const auto slides = PptDocument::parse(stream);
    // A header's type holds until the next header: "x" has none of its own and shares the 3 of the
    // text before it, which is what header code 8 is read as. The lone byte 41 is half a character
    // and gives no block.
    EXPECT_EQ(summary(slides), (Summary{{{"Title", 0}, {"Body", 1}},
                                        {{"\u00e9t\u00e9", 3}, {"x", 3}, {"a note", 2}},
                                        {{"Centre", 5}}}));
}

TEST(PptReader, EachSlideObjectAddsTheTextOfItsOtherShapes) {
    // The list holds the placeholders' text; the slide objects, found through the persist
    // directory, hold the text boxes. A placeholder text repeated in its object is not taken
    // twice, a slide whose list entry has no text still has its object's, and an object the
    // directory names for no listed slide (an earlier edit's) gives nothing.
    const auto persist_of = [](uint32_t id) {
        // Writes the id into the first four bytes, low byte first, and leaves the other sixteen
        // zero.
        Bytes b(20, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(id >> (8 * i));
        return rec(0, 0x03F3, b);
    };
    const auto le32 = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    // Id 9 is not in the directory, and its text sits in the notes' list, so it must not show up
    // on a slide.
    const Bytes notes = rec(0x002F, 0x0FF0, cat({persist_of(9), header(2), chars(u"note")}));
    const Bytes document = container(
        0x03E8, cat({slide_list(cat({persist_of(5), header(0), chars(u"Title A"), persist_of(6),
                                     persist_of(7), header(0), chars(u"Bare")})),
                     notes}));
    // An older slide object that still lies in the stream. The directory names it under id 8,
    // which the slide list does not use.
    const Bytes stale = container(0x03EE, cat({header(4), chars(u"Stale")}));
    // Repeats the title that the list already holds, then adds two boxes under one header, both of
    // type 4.
    const Bytes five = container(0x03EE, cat({header(0), chars(u"Title A"), header(4),
                                              chars(u"Box one"), bytes_atom("Box two")}));
    const Bytes six = container(0x03EE, cat({header(4), chars(u"Only drawing")}));
    // Offsets count from the start of the stream, so these sums must follow the order in which the
    // parts are joined below: document, stale, five, six, directory.
    const auto at_five = static_cast<uint32_t>(document.size() + stale.size());
    const auto at_six = static_cast<uint32_t>(at_five + five.size());
    // An entry starts with a number whose low 20 bits are the first id and whose upper 12 bits are
    // how many offsets follow. 5 | 2 << 20 thus gives offsets for ids 5 and 6, and 8 | 1 << 20 one
    // for id 8. Id 7 has no offset, so its slide keeps just the text from the list.
    const Bytes directory =
        rec(0, 0x1772,
            cat({le32(5 | 2u << 20), le32(at_five), le32(at_six), le32(8 | 1u << 20),
                 le32(static_cast<uint32_t>(document.size()))}));
    EXPECT_EQ(summary(PptDocument::parse(cat({document, stale, five, six, directory}))),
              (Summary{{{"Title A", 0}, {"Box one", 4}, {"Box two", 4}},
                       {{"Only drawing", 4}},
                       {{"Bare", 0}}}));
}

TEST(PptReader, ASlidesOtherShapesAreReadTopToBottomThenLeftToRight) {
    // Shapes drawn in another order than they are read: anchors of 16-bit and of 32-bit
    // coordinates (top first), and a group whose shape carries only a group anchor, read where
    // the group stands.
    const auto le = [](std::initializer_list<int32_t> values, int bytes) {
        // Writes each value low byte first in the given number of bytes, so one helper serves both
        // the 16-bit and the 32-bit anchors.
        Bytes b;
        for (const int32_t v : values)
            for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    };
    // The anchor is a sibling of the text container inside the shape, so the reader has to link
    // the two through the shape around them.
    const auto shape = [&](const Bytes& anchor, std::u16string_view text) {
        return container(0xF004, cat({anchor, container(0xF00D, cat({header(4), chars(text)}))}));
    };
    // The coordinates are in the order top, left, right, bottom. At two bytes each the body is 8
    // bytes long, against 16 for the wide form below.
    const auto small = [&](int32_t top, int32_t left) {
        return rec(0, 0xF010, le({top, left, left + 50, top + 20}, 2));
    };
    const auto large = [&](int32_t top, int32_t left) {
        return rec(0, 0xF010, le({top, left, left + 50, top + 20}, 4));
    };
    // The first shape in the group carries the anchor of the group itself, top 50 and left 500.
    // The text shape has an anchor in the group's own coordinates, which cannot be compared with
    // those of shapes outside.
    const Bytes group =
        container(0xF003, cat({container(0xF004, small(50, 500)),
                               shape(rec(0, 0xF00F, le({0, 0, 10, 10}, 4)), u"in the group")}));
    // The file order is bottom, right, left, group. Sorted by top and then left, the positions are
    // (50, 500), (100, 20), (100, 300) and (400, 10), so the group comes first although it is
    // furthest to the right.
    const Bytes drawing = cat({shape(large(400, 10), u"bottom"), shape(small(100, 300), u"right"),
                               shape(small(100, 20), u"left"), group});
    // The slide's id is 5, matched by the directory's single entry, whose offset is the document's
    // size because the slide object follows directly after it.
    const Bytes document =
        container(0x03E8, cat({slide_list(cat({rec(0, 0x03F3, cat({{5, 0, 0, 0}, Bytes(16, 0)})),
                                               header(0), chars(u"Title")})),
                               // The notes' list closes the slides' list.
                               rec(0x002F, 0x0FF0, {})}));
    const Bytes slide = container(0x03EE, container(0xF002, drawing));
    const Bytes directory =
        rec(0, 0x1772, cat({le({5 | 1 << 20}, 4), le({int32_t(document.size())}, 4)}));
    // The title comes from the list and stays in front; the sorting applies to the texts added
    // from the slide object.
    EXPECT_EQ(
        summary(PptDocument::parse(cat({document, slide, directory}))),
        (Summary{{{"Title", 0}, {"in the group", 4}, {"left", 4}, {"right", 4}, {"bottom", 4}}}));
}

TEST(PptReader, WithoutSlideListTheSlideObjectsGiveTheSlides) {
    // The master's placeholder texts, the notes and a tag's name are no slide text; each slide
    // object is one slide, its drawing's text atoms in order.
    const Bytes master = container(
        0x03F8, cat({header(0), chars(u"Click to edit Master title style"), cstring(u"___PPT10")}));
    const Bytes one = container(0x03EE, cat({header(0), chars(u"First"), header(1),
                                             bytes_atom("body"), cstring(u"tag name")}));
    const Bytes notes = container(0x03F0, cat({header(2), chars(u"speaker note")}));
    const Bytes two = container(0x03EE, cat({header(0), chars(u"Second")}));
    // The document container is there but holds no list, which sends the reader to the slide
    // objects. They become slides in stream order, and the notes between the two neither join one
    // nor form a slide.
    EXPECT_EQ(summary(PptDocument::parse(cat({container(0x03E8, {}), master, one, notes, two}))),
              (Summary{{{"First", 0}, {"body", 1}}, {{"Second", 0}}}));
}

TEST(PptReader, WithoutSlidesAllTextIsOneSlide) {
    // With neither a list nor slide objects, the names held in string atoms do count as text,
    // unlike inside a slide object. The empty atom gives no block. The last one claims 40 bytes
    // and has three: 42 00 is "B", and the odd byte is dropped.
    const Bytes stream =
        cat({container(0x040C, cat({header(6), chars(u"Drawing"), cstring(u"Name"), bytes_atom("z"),
                                    rec(0, 0x0FA0, {}), rec(0, 0x0FA0, {0x42, 0, 0x3D}, 40)}))});
    EXPECT_EQ(summary(PptDocument::parse(stream)),
              (Summary{{{"Drawing", 6}, {"Name", 6}, {"z", 6}, {"B", 6}}}));
    // Seven bytes are less than one record header, so there is nothing to read and no slide.
    EXPECT_TRUE(PptDocument::parse(Bytes(7, 0)).empty());
}

// One paragraph run of a paragraph style atom: its character count, indent level, mask and
// the formatting fields the mask announces.
Bytes para_run(uint32_t count, uint16_t level, uint32_t masks, const Bytes& fields = {}) {
    // The fixed part takes ten bytes: four for the count, two for the level and four for the mask.
    // The count is in characters and includes the paragraph mark.
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(count >> (8 * i)));
    b.push_back(static_cast<uint8_t>(level)), b.push_back(static_cast<uint8_t>(level >> 8));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(masks >> (8 * i)));
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}
Bytes utf16(std::u16string_view s) {
    // Reuses the atom builder and cuts off its 8-byte header, leaving the bare characters that
    // line_styles takes.
    const Bytes atom = chars(s);
    return Bytes(atom.begin() + 8, atom.end());
}

TEST(PptReader, LineStylesFromTheParagraphRuns) {
    using office_kiln::ppt::PptLineStyle;
    using L = std::vector<PptLineStyle>;
    // Each bit announces one field in the run. The fields do not lie in bit order: in the case
    // that sets them all, the bullet character (bit 7) comes before the colour (bit 5), and the
    // tab stops (bit 20) before the wrap field (bit 18).
    constexpr uint32_t kBullet = 1, kChar = 1u << 7, kColor = 1u << 5, kAlign = 1u << 11,
                       kTabs = 1u << 20, kWrap = 1u << 18, kDirection = 1u << 21;
    // Expected lines pair a level with an optional bullet flag, which stays empty when the mask
    // does not name it. In the long case the first run has 24 bytes of fields, 10 of them tab
    // stops: a count of 2 and four bytes for each. A wrong step would read the second run from the
    // wrong place. Levels above 4 are brought down to 4, and lines that no run covers get level 0.
    const struct {
        const char* what;
        Bytes text;
        bool wide;
        Bytes style;
        L lines;
    } cases[] = {
        {"a run a paragraph", utf16(u"Top\rSub\rDeep"), true,
         cat({para_run(4, 0, 0), para_run(4, 1, 0), para_run(6, 2, 0)}),
         L{{0, {}}, {1, {}}, {2, {}}}},
        {"a run over two paragraphs", utf16(u"a\rb\rc"), true,
         cat({para_run(4, 1, 0), para_run(2, 3, 0)}), L{{1, {}}, {1, {}}, {3, {}}}},
        {"a break inside a paragraph keeps its style", utf16(u"one\vtwo\rthree"), true,
         cat({para_run(8, 1, 0), para_run(6, 0, 0)}), L{{1, {}}, {1, {}}, {0, {}}}},
        // Every field the first run's mask names is stepped over, the tab stops by their count,
        // so the second run is read where it starts.
        {"fields stepped over", utf16(u"x\ry"), true,
         cat({para_run(2, 0, kBullet | kChar | kColor | kAlign | kTabs | kWrap | kDirection,
                       cat({{1, 0},
                            {0x22, 0x20},
                            {1, 2, 3, 0xFE},
                            {1, 0},
                            {2, 0, 1, 1, 1, 1, 2, 2, 2, 2},
                            {3, 0},
                            {1, 0}})),
              para_run(2, 2, kBullet, {0, 0})}),
         L{{0, true}, {2, false}}},
        {"one byte a character", Bytes{'p', '\r', 'q'}, false,
         cat({para_run(2, 1, 0), para_run(2, 2, 0)}), L{{1, {}}, {2, {}}}},
        {"a cut field ends the reading after its run's level", utf16(u"a\rb\rc"), true,
         cat({para_run(2, 1, 0), para_run(2, 2, kAlign, {7})}), L{{1, {}}, {2, {}}, {0, {}}}},
        {"a level past the deepest", utf16(u"a"), true, para_run(2, 9, 0), L{{4, {}}}},
        {"no runs", utf16(u"a\rb"), true, {}, L{{0, {}}, {0, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There must be one style for each line of the text, and a line ends at a vertical tab as
        // well as at a paragraph mark. The wide flag matters since runs count characters, not
        // bytes.
        EXPECT_EQ(PptDocument::line_styles(c.text, c.wide, c.style), c.lines);
    }
}

TEST(PptReader, TheStyleAtomAfterATextGivesItsLines) {
    // Two runs of four characters each: "One" with its mark, then "Two" with the closing mark that
    // the text itself does not store.
    const Bytes style = rec(0, 0x0FA1, cat({para_run(4, 0, 0), para_run(4, 1, 0)}));
    const Bytes stream = slide_list(cat({persist(), header(1), chars(u"One\rTwo"), style,
                                         // Another record between: the style is no text's.
                                         chars(u"Three"), header(1), style}));
    const auto slides = PptDocument::parse(stream);
    ASSERT_EQ(slides.size(), 1u);
    ASSERT_EQ(slides[0].size(), 2u);
    using office_kiln::ppt::PptLineStyle;
    EXPECT_EQ(slides[0][0].lines, (std::vector<PptLineStyle>{{0, {}}, {1, {}}}));
    // No style found leaves the list empty, which differs from a list of default entries, one for
    // each line.
    EXPECT_TRUE(slides[0][1].lines.empty());
}

TEST(PptReader, TextAndMarkdown) {
    PptDocument doc;
    doc.slides = {
        {{"Title", PptTextType::Title},
         {"Body\nline", PptTextType::Body},
         {"Note", PptTextType::Notes},
         {"Centre", PptTextType::CenterBody},
         {"CTitle", PptTextType::CenterTitle},
         {"Other", PptTextType::Unknown}},
        {{"only notes", PptTextType::Notes}},
        {{"# raw", PptTextType::Other}},
    };
    // Notes are left out of both outputs, but a slide with nothing else is still counted: its
    // empty text keeps its separator here, and its numbered heading stays in the Markdown.
    EXPECT_EQ(doc.plain_text(), "Title\nBody\nline\nCentre\nCTitle\nOther\n\n\n# raw\n");
    EXPECT_EQ(doc.to_markdown(), "## Slide 1\n\n### Title\n\nBody\nline\n\n### Centre\n\n"
                                 "CTitle\n\nOther\n\n"
                                 "\n## Slide 2\n\n"
                                 "\n## Slide 3\n\n# raw\n\n");
    EXPECT_EQ(PptDocument{}.plain_text(), "");
    EXPECT_EQ(PptDocument{}.to_markdown(), "");
}

TEST(PptReader, ReadsFromCompoundFile) {
    const Bytes stream = slide_list(cat({persist(), chars(u"Hi")}));
    // The body has 17 bytes ahead of the picture itself, which the reader must skip: of 22 bytes,
    // the last five come out as the image.
    const Bytes pictures = rec(0x6E00, 0xF01E, cat({Bytes(17, 0), Bytes{0x89, 'P', 'N', 'G', 7}}));
    auto cf =
        office_kiln::cfb::CompoundFile::open_bytes(
            kiln_test::build_cfb({{"PowerPoint Document", stream}, {"Pictures", pictures}}).bytes)
            .value();
    const auto doc = PptDocument::read(cf).value();
    EXPECT_EQ(doc.plain_text(), "Hi\n");
    ASSERT_EQ(doc.images.size(), 1u);
    EXPECT_EQ(doc.images[0].data, (Bytes{0x89, 'P', 'N', 'G', 7}));

    // Another format's compound file is an empty presentation.
    auto other = office_kiln::cfb::CompoundFile::open_bytes(
                     kiln_test::build_cfb({{"WordDocument", {1}}}).bytes)
                     .value();
    // A missing presentation stream is not an error at this level, so value() must succeed here.
    const auto empty = PptDocument::read(other).value();
    EXPECT_TRUE(empty.slides.empty());

    // An encrypted presentation says so instead of showing ciphertext.
    Bytes crypt_body = {2, 0, 2, 0};
    crypt_body.resize(40, 0x11);
    // The container of type 0x2F14 is the mark of encryption; the 64 equal bytes after it stand in
    // for ciphertext and would make no sense as records.
    const Bytes locked =
        cat({rec(0, 0x0FF5, Bytes(8, 0)), container(0x2F14, crypt_body), Bytes(64, 0x5A)});
    auto enc = office_kiln::cfb::CompoundFile::open_bytes(
                   kiln_test::build_cfb({{"PowerPoint Document", locked}}).bytes)
                   .value();
    const auto err = PptDocument::read(enc);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().kind(), office_kiln::PptError::Kind::Encrypted);
}

} // namespace
