/*
 * Builds Word binary documents byte by byte in memory and checks how they are read back, from
 * header fields up to text, pictures and errors. Small writers feed clx and word_stream, which
 * simple_doc joins into a matching pair of streams; read_doc and read_doc_error wrap such streams
 * in a compound file and read it. The earlier tests call the header, piece table and text steps
 * directly. Offsets written by the builders must agree, since one stream records where the CLX
 * lies in another.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "doc/doc_document.hpp"
#include "doc/fib.hpp"
#include "doc/piece_table.hpp"
#include "support/cfb_builder.hpp"

namespace {

using office_kiln::cfb::CompoundFile;
using office_kiln::doc::clean_word_text;
using office_kiln::doc::DocDocument;
using office_kiln::doc::Fib;
using office_kiln::doc::PieceTable;

using Bytes = std::vector<uint8_t>;

// Growing first lets a caller append by passing the current size as `at`. The value is copied in
// host byte order, so the streams come out little-endian only on a little-endian host.
void put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    std::memcpy(&b[at], &v, 2);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}
void append32(Bytes& b, uint32_t v) {
    put32(b, b.size(), v);
}

// Characters cp_start up to but not including cp_end lie at fc. Bit 30 of fc marks 8-bit text and
// doubles the offset: 0x40000800 means byte 0x800 / 2 = 0x400, while 0x900 without the bit is a
// plain byte offset to UTF-16 text.
struct PieceSpec {
    uint32_t cp_start, cp_end, fc;
};

// A CLX: optional Prc entries, then a Pcdt with the pieces.
Bytes clx(const std::vector<PieceSpec>& pieces, std::vector<Bytes> prcs = {}) {
    Bytes out;
    for (const auto& grpprl : prcs) {
        out.push_back(0x01);
        put16(out, out.size(), static_cast<uint16_t>(grpprl.size()));
        out.insert(out.end(), grpprl.begin(), grpprl.end());
    }
    Bytes plc;
    // n pieces take n + 1 character positions and then n descriptors of 8 bytes, 12n + 4 bytes in
    // total, so one piece gives 16. Just the last cp_end is stored; an earlier piece ends where
    // the next starts, so the specs must be contiguous.
    for (const auto& p : pieces) append32(plc, p.cp_start);
    append32(plc, pieces.empty() ? 0 : pieces.back().cp_end);
    for (const auto& p : pieces) {
        plc.push_back(0);
        plc.push_back(0);
        append32(plc, p.fc);
        plc.push_back(0);
        plc.push_back(0);
    }
    out.push_back(0x02);
    append32(out, static_cast<uint32_t>(plc.size()));
    out.insert(out.end(), plc.begin(), plc.end());
    return out;
}

// A WordDocument stream: a FIB of 0x200 bytes, then `text` at offset 0x200.
Bytes word_stream(const Bytes& text, uint32_t ccp_text, uint32_t fc_clx, uint32_t lcb_clx,
                  uint16_t flags = 0) {
    Bytes b(0x200 + text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) b[0x200 + i] = text[i];
    put16(b, 0, 0xA5EC);
    put16(b, 2, 0x00C1);
    put16(b, 10, flags);
    put32(b, 0x4C, ccp_text);
    put32(b, 0x1A2, fc_clx);
    put32(b, 0x1A6, lcb_clx);
    return b;
}

Bytes utf16(std::u16string_view s) {
    Bytes out;
    for (const char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

TEST(DocFib, LengthsAndIdentifiers) {
    EXPECT_EQ(Fib::parse(Bytes(67, 0)).error().message(),
              "invalid FIB: WordDocument stream too short: 67 bytes");
    // 68 bytes is the shortest accepted header. The 0xEE filler shows that ccp_text at 0x4C and
    // the CLX fields, which lie past the end here, come back as 0 rather than as stray bytes.
    Bytes b(68, 0xEE);
    put16(b, 0, 0x1234);
    EXPECT_EQ(Fib::parse(b).error().message(), "invalid FIB: unknown wIdent: 0x1234");
    put16(b, 0, 0xA5DC);
    put16(b, 10, 0x0200);
    const auto short_fib = Fib::parse(b).value();
    EXPECT_TRUE(short_fib.which_table_stream);
    EXPECT_EQ(short_fib.ccp_text, 0u);
    EXPECT_EQ(short_fib.fc_clx, 0u);

    // lcb_clx takes bytes 422 to 425, so a stream of 425 bytes lacks its last byte, and fc_clx
    // then reads as 0 too, although its own four bytes are present.
    Bytes full = word_stream({}, 5, 0x11, 0x22);
    full.resize(425);
    EXPECT_EQ(Fib::parse(full)->fc_clx, 0u);
    full.resize(426);
    const auto fib = Fib::parse(full).value();
    EXPECT_EQ(fib.ccp_text, 5u);
    EXPECT_EQ(fib.fc_clx, 0x11u);
    EXPECT_EQ(fib.lcb_clx, 0x22u);
    EXPECT_FALSE(fib.encrypted);
    EXPECT_TRUE(Fib::parse(word_stream({}, 0, 0, 0, 0x0100))->encrypted);
}

TEST(DocPieceTable, ClxErrors) {
    struct Case {
        Bytes clx;
        const char* message;
    };
    const Case cases[] = {
        {{}, "expected Pcdt (0x02) at offset 0, found None"},
        {{0x01, 0x02, 0x00, 0xAA, 0xBB}, "expected Pcdt (0x02) at offset 5, found None"},
        {{0x07}, "expected Pcdt (0x02) at offset 0, found Some(7)"},
        {{0x01, 0x02}, "Grpprl truncated"},
        {{0x02, 0x01, 0x00, 0x00}, "Pcdt size truncated"},
        {{0x02, 0x07, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}, "PlcPcd too small"},
    };
    for (const auto& c : cases) {
        auto r = PieceTable::parse(c.clx);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), std::string("invalid piece table: ") + c.message);
    }
}

TEST(DocPieceTable, PiecesAfterPropertyRuns) {
    const auto table =
        PieceTable::parse(clx({{0, 3, 0x40000800}, {3, 10, 0x900}}, {{1, 2, 3}, {}})).value();
    ASSERT_EQ(table.pieces.size(), 2u);
    EXPECT_TRUE(table.pieces[0].compressed);
    EXPECT_EQ(table.pieces[0].fc, 0x40000800u);
    EXPECT_EQ(table.pieces[1].cp_start, 3u);
    EXPECT_EQ(table.pieces[1].cp_end, 10u);
    EXPECT_FALSE(table.pieces[1].compressed);

    // A PlcPcd of 12 bytes has no piece; the Pcdt's lcb may claim more than the CLX holds.
    Bytes twelve = {0x02, 12, 0, 0, 0};
    twelve.resize(17, 0);
    EXPECT_TRUE(PieceTable::parse(twelve)->pieces.empty());
    Bytes one = clx({{0, 4, 0x40000800}});
    // With no Prc in front, the length field is at offset 1. It now claims 5000 bytes where 16
    // follow, and the piece is still found.
    put32(one, 1, 5000);
    EXPECT_EQ(PieceTable::parse(one)->pieces.size(), 1u);
}

TEST(DocPieceTable, ExtractsAndCutsText) {
    Bytes stream(0x400, 0);
    // Windows-1252 maps 0x93 and 0x94 to curly quotes, and 0x81, which it leaves undefined, comes
    // through as U+0081. The seven bytes push the wide text to the odd offset 0x407.
    const Bytes ansi = {'A', 'b', 0x93, 'q', 0x94, 0x81, 'Z'};
    stream.insert(stream.end(), ansi.begin(), ansi.end()); // 8-bit text at 0x400
    const size_t wide_at = stream.size();
    // Seven UTF-16 units, matching characters 7 to 14: the emoji counts as two, and the final low
    // surrogate has no partner, so it decodes to U+FFFD.
    const Bytes wide = utf16(u"\u00e9t\u00e9\xD83D\xDE00!\xDC00");
    stream.insert(stream.end(), wide.begin(), wide.end());

    PieceTable t;
    t.pieces = {{0, 7, 0x40000800, true}, {7, 14, static_cast<uint32_t>(wide_at), false}};
    EXPECT_EQ(t.extract_text(stream, 100), "Ab\u201Cq\u201D\u0081Z\u00E9t\u00E9\U0001F600!\uFFFD");
    // A piece crossing ccp_text is cut there; a piece starting at ccp_text ends the text even
    // when a later piece starts lower.
    EXPECT_EQ(t.extract_text(stream, 9), "Ab\u201Cq\u201D\u0081Z\u00E9t");
    // The third piece covers character 1 and would add text if reached, but the second starts at
    // the limit of 2 and ends the extraction.
    t.pieces = {{0, 2, 0x40000800, true}, {2, 4, 0x40000804, true}, {1, 2, 0x40000800, true}};
    EXPECT_EQ(t.extract_text(stream, 2), "Ab");
    // A piece whose bytes run past the stream is left out; the next one is used.
    t.pieces = {{0, 3, 0x40000000 | 0xFFFFFF0, true},
                {3, 5, 0x40000800, true},
                {5, 9, static_cast<uint32_t>(stream.size() - 4), false}};
    // The last piece wants 4 * 2 = 8 bytes with 4 left, so it is dropped whole instead of being
    // shortened to two characters.
    EXPECT_EQ(t.extract_text(stream, 100), "Ab");
}

TEST(DocText, CleaningAndMarkdown) {
    // Field marks 0x13 to 0x15 vanish but the field's instruction stays in the text. The literal
    // is split after \x07 because a following b would be taken as a hex digit of the same escape.
    EXPECT_EQ(clean_word_text("\x13 HYPERLINK \"http://x\" \x14shown\x15 a\x07"
                              "b\x07\x07\rnext\x0bline\x0cpage\x01\x08"),
              " HYPERLINK \"http://x\" shown a\tb\t\t\nnext\nline\npage");
    struct Case {
        const char* text;
        const char* markdown;
    };
    // A non-blank line is trimmed and followed by two newlines, and a run of blank lines adds one
    // more: A, blank, B gives "A\n\n", "\n" and "B\n\n".
    const Case cases[] = {
        {"A\n\nB", "A\n\n\nB\n\n"},
        {"  A  \r\n   \n\t\nB\n", "A\n\n\nB\n\n"},
        {"", ""},
        {"\n\n\nX", "\nX\n\n"},
    };
    for (const auto& c : cases) {
        DocDocument d;
        d.text = c.text;
        EXPECT_EQ(d.to_markdown(), c.markdown) << c.text;
    }
}

// A whole DOC: 8-bit text "Hello\rWorld\r" in WordDocument, the CLX in a table stream.
struct DocFiles {
    Bytes word;
    Bytes table;
};
DocFiles simple_doc(uint16_t flags = 0, uint32_t clx_pad = 0) {
    const Bytes text = {'H', 'e', 'l', 'l', 'o', '\r', 'W', 'o', 'r', 'l', 'd', '\r'};
    Bytes table(clx_pad, 0);
    // One 8-bit piece over the 12 characters. The offset is doubled because the reader halves it,
    // landing on 0x200 where word_stream puts the text.
    const Bytes c = clx({{0, 12, 0x40000000u | (0x200 * 2)}});
    table.insert(table.end(), c.begin(), c.end());
    return {word_stream(text, 12, clx_pad, static_cast<uint32_t>(c.size()), flags), table};
}

DocDocument read_doc(const std::vector<kiln_test::CfbStream>& streams) {
    auto cf = CompoundFile::open_bytes(kiln_test::build_cfb(streams).bytes).value();
    auto doc = DocDocument::read(cf);
    EXPECT_TRUE(doc) << doc.error().message();
    return doc.value_or(DocDocument{});
}

// The message of a document that must fail to read.
std::string read_doc_error(const std::vector<kiln_test::CfbStream>& streams) {
    auto cf = CompoundFile::open_bytes(kiln_test::build_cfb(streams).bytes).value();
    auto doc = DocDocument::read(cf);
    // The streamed doc->text is evaluated just when the read unexpectedly succeeded, so the value
    // exists at that point.
    EXPECT_FALSE(doc) << doc->text;
    return doc ? std::string() : doc.error().message();
}

TEST(DocReader, ReadsTextFromEitherTableStream) {
    // Here and below, the stream present is the one the flag does not name, so the text is found
    // by falling back to the other table.
    const auto f = simple_doc(0x0200); // FIB names 1Table
    EXPECT_EQ(read_doc({{"WordDocument", f.word}, {"0Table", f.table}}).text, "Hello\nWorld\n");
    const auto g = simple_doc(0);
    EXPECT_EQ(read_doc({{"WordDocument", g.word}, {"1Table", g.table}}).text, "Hello\nWorld\n");
    // Without either table stream there is no text to read: an error, not an empty document.
    EXPECT_EQ(read_doc_error({{"WordDocument", g.word}}),
              "invalid piece table: the file has no 0Table stream (nor 1Table) to hold it");
}

TEST(DocReader, ClxWindow) {
    auto f = simple_doc();
    // One piece makes a CLX of 5 + 16 = 21 bytes, the whole table stream. A claimed length of 1045
    // is cut to that; 1046 is refused.
    const uint32_t lcb = static_cast<uint32_t>(f.table.size());
    struct Case {
        uint32_t fc, lcb;
        const char* text; // null: no piece table there, which fails the document
    };
    const Case cases[] = {
        {0, lcb, "Hello\nWorld\n"},
        {0, lcb + 1024, "Hello\nWorld\n"}, // overruns by exactly 1024: cut at the end
        {0, lcb + 1025, nullptr},
        {lcb, 10, nullptr}, // starts at the stream's end
        {0, 0, nullptr},
        {0xFFFFFFFF, 0xFFFFFFFF, nullptr}, // no wrap-around
    };
    for (const auto& c : cases) {
        put32(f.word, 0x1A2, c.fc);
        put32(f.word, 0x1A6, c.lcb);
        const std::vector<kiln_test::CfbStream> streams = {{"WordDocument", f.word},
                                                           {"0Table", f.table}};
        if (c.text)
            EXPECT_EQ(read_doc(streams).text, c.text) << c.fc << " " << c.lcb;
        else
            EXPECT_TRUE(read_doc_error(streams).starts_with("invalid piece table: its "))
                << c.fc << " " << c.lcb;
    }
}

TEST(DocReader, PicturesFailuresAndEncryption) {
    Bytes data = {0, 0, 0};
    const Bytes png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const Bytes header = {0x00, 0x6E, 0x1E, 0xF0, 24, 0, 0, 0};
    data.insert(data.end(), header.begin(), header.end());
    // The length 24 in the header covers these 17 bytes and the 7 of the PNG; the 17 must not
    // appear in the extracted image.
    data.resize(data.size() + 17, 0);
    data.insert(data.end(), png.begin(), png.end());

    const auto f = simple_doc();
    const auto doc = read_doc({{"WordDocument", f.word}, {"0Table", f.table}, {"Data", data}});
    ASSERT_EQ(doc.images.size(), 1u);
    EXPECT_EQ(doc.images[0].data, png);

    // A FIB too short (a file cut short): an error naming it, never an empty document.
    EXPECT_EQ(read_doc_error({{"WordDocument", Bytes(60, 0)}, {"Data", data}}),
              "invalid FIB: WordDocument stream too short: 60 bytes");
    // A piece table whose pieces all lie past the end of the text stream.
    auto cut = simple_doc();
    // The piece spans bytes 512 to 524 but the stream ends at 516, so it is left out whole, and
    // the result is an error although "Hell" is still there.
    cut.word.resize(0x200 + 4);
    EXPECT_EQ(read_doc_error({{"WordDocument", cut.word}, {"0Table", cut.table}}),
              "invalid piece table: none of the 12 characters of the text lies inside the "
              "516-byte WordDocument stream");

    auto no_word = CompoundFile::open_bytes(kiln_test::build_cfb({{"0Table", f.table}}).bytes);
    EXPECT_EQ(DocDocument::read(*no_word).error().message(),
              "missing stream: WordDocument stream not found");

    // Same streams as the readable document apart from the encryption bit, so that bit alone
    // causes the failure.
    const auto locked = simple_doc(0x0100);
    auto cf = CompoundFile::open_bytes(
        kiln_test::build_cfb({{"WordDocument", locked.word}, {"0Table", locked.table}}).bytes);
    const auto err = DocDocument::read(*cf);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().kind(), office_kiln::DocError::Kind::Encrypted);
    EXPECT_NE(err.error().message().find("encrypted"), std::string::npos);
}

} // namespace
