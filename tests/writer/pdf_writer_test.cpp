/*
 * Runs write_document on small writers and checks the PDF that comes out, down to exact bytes for
 * the default document. The successful cases go through write_text, and object_text then cuts
 * single objects out of the result by number. Those numbers are fixed by the layout: fonts take
 * 1-12, the catalog 13, the page tree 14, then each page takes two (itself and its contents), and
 * Info comes last. A change in numbering, key order or spacing therefore shows up in several tests
 * at once. Failures are provoked with a scripted sink and with numbers PDF cannot express, and the
 * last test covers header and footer values apart from any file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

#include <zlib.h>

#include "support/print.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

// Takes the writer by value because write_document consumes it. The check is EXPECT rather than
// ASSERT, since ASSERT returns without a value and cannot be used in a function that returns
// Bytes. The error is streamed only when the check fails, so error() is not called on a success.
Bytes write(PdfWriter w) {
    ByteCursor out;
    auto ok = write_document(std::move(w), out);
    EXPECT_TRUE(ok) << ok.error();
    return out.take_bytes();
}

// Gives the tests a string of their own: the bytes are kept in a local while the characters are
// copied, and the result does not depend on that buffer afterwards.
std::string write_text(PdfWriter w) {
    const Bytes b = write(std::move(w));
    return std::string(as_text(b));
}

// The file a writer with no pages and the default configuration gives, byte for byte: the
// standard fonts 1-12, catalog 13, page tree 14, Info 15.
constexpr std::string_view kEmptyDocument =
    "%PDF-1.7\n"
    "%\xE2\xE3\xCF\xD3\n"
    "13 0 obj\n"
    "<</Pages 14 0 R/Type /Catalog>>\n"
    "endobj\n"
    "14 0 obj\n"
    "<</Count 0/Kids []/Type /Pages>>\n"
    "endobj\n"
    "1 0 obj\n"
    "<</BaseFont /Helvetica/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "2 0 obj\n"
    "<</BaseFont /Helvetica-Bold/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "3 0 obj\n"
    "<</BaseFont /Helvetica-Oblique/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "4 0 obj\n"
    "<</BaseFont /Helvetica-BoldOblique/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "5 0 obj\n"
    "<</BaseFont /Times-Roman/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "6 0 obj\n"
    "<</BaseFont /Times-Bold/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "7 0 obj\n"
    "<</BaseFont /Times-Italic/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "8 0 obj\n"
    "<</BaseFont /Times-BoldItalic/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "9 0 obj\n"
    "<</BaseFont /Courier/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "10 0 obj\n"
    "<</BaseFont /Courier-Bold/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "11 0 obj\n"
    "<</BaseFont /Courier-Oblique/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "12 0 obj\n"
    "<</BaseFont /Courier-BoldOblique/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>\n"
    "endobj\n"
    "15 0 obj\n"
    "<</Creator (pdf_kiln)>>\n"
    "endobj\n"
    "xref\n"
    "0 16\n"
    "0000000000 65535 f \n"
    "0000000112 00000 n \n"
    "0000000204 00000 n \n"
    "0000000301 00000 n \n"
    "0000000401 00000 n \n"
    "0000000505 00000 n \n"
    "0000000599 00000 n \n"
    "0000000692 00000 n \n"
    "0000000787 00000 n \n"
    "0000000886 00000 n \n"
    "0000000976 00000 n \n"
    "0000001072 00000 n \n"
    "0000001171 00000 n \n"
    "0000000015 00000 n \n"
    "0000000063 00000 n \n"
    "0000001274 00000 n \n"
    "trailer\n"
    "<</Info 15 0 R/Root 13 0 R/Size 16>>\n"
    "startxref\n"
    "1314\n"
    "%%EOF";

// Also pins the cross-reference offsets, which move with any change in length before them. Info
// starts at 1274 and takes 9 bytes of header, 24 of dictionary and 7 of "endobj", so the table
// starts at 1274 + 40 = 1314, the number after startxref.
TEST(WriteDocument, EmptyDefaultDocumentIsByteExact) {
    EXPECT_EQ(write_text(PdfWriter(WriterConfig{})), kEmptyDocument);
}

// The text of indirect object `n` in a written file ("" when absent).
std::string object_text(const std::string& file, uint32_t n) {
    // The leading newline keeps a search for object 3 from stopping inside "13 0 obj". It works
    // for the first object too, because the header lines before it end in a newline.
    const std::string head = fmt::format("\n{} 0 obj\n", n);
    const size_t at = file.find(head);
    if (at == std::string::npos) return "";
    const size_t body = at + head.size();
    // Leaves out the newline before "endobj". If that end mark is missing, find gives npos and
    // substr runs to the end of the file, so a comparison fails with the whole remainder shown.
    return file.substr(body, file.find("\nendobj\n", body) - body);
}

// None of these writers has a page, so the catalog stays object 13 and Info object 15 in every
// case.
TEST(WriteDocument, ConfigurationReachesHeaderCatalogAndInfo) {
    struct Case {
        const char* what;
        WriterConfig config;
        std::string_view first_line, catalog, info;
    };
    WriterConfig blank_version;
    blank_version.version = "";
    WriterConfig full;
    full.version = "2.0";
    // The UTF-8 pair C3 A9 is U+00E9, which fits one byte, so the title is expected as 52 E9 73 75
    // 6D E9 with no byte order mark.
    full.title = "R\xC3\xA9sum\xC3\xA9";      // single-byte text, hex form
    // U+5C71 and U+7530 do not fit single bytes, so the whole string is expected as UTF-16BE after
    // the mark FEFF.
    full.author = "\xE5\xB1\xB1\xE7\x94\xB0"; // CJK: UTF-16BE
    full.subject = "Plain (subject)";
    full.creator = std::nullopt;
    full.lang = "de-DE"; // untagged: no Lang
    WriterConfig no_creator;
    // With its one default entry gone, Info is still written as an empty dictionary, and it keeps
    // its number.
    no_creator.creator = std::nullopt;
    WriterConfig script;
    script.open_action_js = "app.alert('hi');";
    const Case cases[] = {
        {"blank version", blank_version, "%PDF-\n", "<</Pages 14 0 R/Type /Catalog>>",
         "<</Creator (pdf_kiln)>>"},
        {"every text", full, "%PDF-2.0\n", "<</Pages 14 0 R/Type /Catalog>>",
         "<</Author <FEFF5C717530>/Subject (Plain \\(subject\\))/Title <52E973756DE9>>>"},
        {"no creator", no_creator, "%PDF-1.7\n", "<</Pages 14 0 R/Type /Catalog>>", "<<>>"},
        {"open action", script, "%PDF-1.7\n",
         "<</OpenAction <</JS (app.alert\\('hi'\\);)/S /JavaScript/Type /Action>>/Pages 14 0 R"
         "/Type /Catalog>>",
         "<</Creator (pdf_kiln)>>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write_text(PdfWriter(c.config));
        EXPECT_TRUE(file.starts_with(std::string(c.first_line) + "%\xE2\xE3\xCF\xD3\n"));
        EXPECT_EQ(object_text(file, 13), c.catalog);
        EXPECT_EQ(object_text(file, 15), c.info);
        EXPECT_TRUE(file.ends_with("\n%%EOF"));
    }
}

// With two pages the numbers run 15 and 16 for the first page and its contents, 17 and 18 for the
// second, and 19 for Info, which makes Size 20.
TEST(WriteDocument, PageNumberingAndDictionaries) {
    PdfWriter w;
    w.pages.emplace_back(612, 792);
    // A half is exact in a float, so it must print as 595.5, while whole sizes print without a
    // decimal point.
    w.pages.emplace_back(595.5f, 842);
    TextContent t;
    t.text = "Hi";
    // Not a standard font name: the content stream below must select /Helvetica in its place.
    t.font_name = "Arial";
    // The index counts from 0, so this fills the second page. The first stays empty and must still
    // get a contents object, with Length 0.
    WriterPage::add_element(w, 1, t);
    w.pages[1].end_text();
    const std::string file = write_text(std::move(w));

    // The keys are in name order, while the object numbers follow the order of the fonts in the
    // file. Both pages list all twelve, whether they use them or not.
    const std::string fonts =
        "<</Courier 9 0 R/Courier-Bold 10 0 R/Courier-BoldOblique 12 0 R/Courier-Oblique 11 0 R"
        "/Helvetica 1 0 R/Helvetica-Bold 2 0 R/Helvetica-BoldOblique 4 0 R/Helvetica-Oblique 3 0 R"
        "/Times-Bold 6 0 R/Times-BoldItalic 8 0 R/Times-Italic 7 0 R/Times-Roman 5 0 R>>";
    EXPECT_EQ(object_text(file, 14), "<</Count 2/Kids [15 0 R 17 0 R]/Type /Pages>>");
    EXPECT_EQ(object_text(file, 15), "<</Contents 16 0 R/MediaBox [0 0 612 792]/Parent 14 0 R"
                                     "/Resources <</Font " +
                                         fonts + ">>/Type /Page>>");
    EXPECT_EQ(object_text(file, 16), "<</Length 0>>\nstream\n\nendstream");
    EXPECT_EQ(object_text(file, 17), "<</Contents 18 0 R/MediaBox [0 0 595.5 842]/Parent 14 0 R"
                                     "/Resources <</Font " +
                                         fonts + ">>/Type /Page>>");
    const std::string content = "BT\n0 0 0 rg\n/Helvetica 12 Tf\n1 0 0 1 0 0 Tm\n(Hi) Tj\nET\n";
    // Length counts the content alone, not the newline that separates it from "endstream".
    EXPECT_EQ(object_text(file, 18),
              fmt::format("<</Length {}>>\nstream\n{}\nendstream", content.size(), content));
    EXPECT_EQ(object_text(file, 19), "<</Creator (pdf_kiln)>>");
    EXPECT_NE(file.find("<</Info 19 0 R/Root 13 0 R/Size 20>>"), std::string::npos);

    // Objects follow in the file as catalog, tree, fonts, pages and contents, Info; the
    // cross-reference entries point at each header.
    size_t last = 0;
    for (const uint32_t n : {13u, 14u, 1u, 5u, 12u, 15u, 16u, 17u, 18u, 19u}) {
        const size_t at = file.find(fmt::format("\n{} 0 obj\n", n));
        ASSERT_NE(at, std::string::npos) << n;
        EXPECT_GT(at, last) << n;
        last = at;
        const size_t xref = file.find("xref\n0 20\n");
        ASSERT_NE(xref, std::string::npos);
        // The table's two heading lines take 10 bytes and each entry exactly 20, entry 0 being the
        // free one, so object 13 is found at 10 + 260. The search hit is the newline before the
        // header, hence at + 1: the first object is hit at 14 and its entry says 15.
        EXPECT_EQ(file.substr(xref + 10 + 20 * n, 20), fmt::format("{:010} 00000 n \n", at + 1));
    }
}

// uncompress takes the buffer's capacity in len and puts the real size back there. Content over 1
// MiB would not fit and would fail the check, so larger test data needs a larger buffer.
std::string inflate(std::string_view z) {
    std::string out(1 << 20, '\0');
    uLongf len = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                         reinterpret_cast<const Bytef*>(z.data()), z.size()),
              Z_OK);
    out.resize(len);
    return out;
}

TEST(WriteDocument, CompressedContentStreams) {
    WriterConfig config;
    config.compress = true;
    PdfWriter w(config);
    w.pages.emplace_back(100, 100);
    w.pages.emplace_back(100, 100);
    PathContent p;
    p.segments = {op::Rectangle{10, 10, 80, 80}};
    p.fill_color = RgbColor{1, 0, 0};
    WriterPage::add_element(w, 0, p);
    const std::string file = write_text(std::move(w));
    // Objects 16 and 18 are the contents of the two pages. The second page has no elements, yet
    // its stream must also carry the filter and inflate to nothing.
    for (const auto& [n, plain] :
         {std::pair<uint32_t, std::string>{16, "1 0 0 rg\n1 w\n10 10 80 80 re\nf\n"}, {18, ""}}) {
        const std::string stream = object_text(file, n);
        // The match holds iterators into stream, which therefore has to be a named string that
        // outlives it.
        const std::smatch m = [&] {
            std::smatch r;
            std::regex_search(stream, r,
                              std::regex("^<</Filter /FlateDecode/Length (\\d+)>>\nstream\n"));
            return r;
        }();
        ASSERT_FALSE(m.empty()) << stream;
        const size_t length = std::stoul(m[1]);
        // The data is cut by the declared Length instead of by searching for "endstream", since
        // compressed bytes can hold anything. The remainder being exactly the end mark then proves
        // Length right.
        const std::string data = stream.substr(m[0].length(), length);
        EXPECT_EQ(stream.substr(m[0].length() + length), "\nendstream");
        EXPECT_EQ(inflate(data), plain);
    }
}

// A sink that fails on its `fail_at`-th write (counting from 1) and can refuse positions.
class ScriptedSink final : public OutputSink {
public:
    // A fail_at of 0 lets every write through, because the count is already 1 when it is first
    // compared.
    explicit ScriptedSink(int fail_at, bool position_fails = false)
        : fail_at_(fail_at), position_fails_(position_fails) {}
    std::expected<void, IoError> write_all(ByteView bytes) override {
        // The failing call is counted but stores nothing, so writes() includes it and text() shows
        // only what was accepted before it.
        if (++writes_ == fail_at_) return std::unexpected(IoError{IoErrorKind::Other, "disk full"});
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::expected<uint64_t, IoError> position() override {
        if (position_fails_) return std::unexpected(IoError{IoErrorKind::Other, "no position"});
        return data_.size();
    }
    int writes() const { return writes_; }
    std::string text() const { return std::string(as_text(data_)); }

private:
    int fail_at_;
    bool position_fails_;
    int writes_ = 0;
    Bytes data_;
};

TEST(WriteDocument, SinkFailures) {
    {
        ScriptedSink sink(1);
        auto r = write_document(PdfWriter(), sink);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), PdfErrorKind::Io);
        EXPECT_EQ(r.error().message(), "IO error: disk full");
        EXPECT_EQ(sink.writes(), 1); // nothing else was attempted
    }
    {
        // A failure midway keeps what was written and stops there.
        ScriptedSink sink(5);
        // Four writes are accepted and the fifth is refused. What was kept must be a prefix of the
        // complete document that ends after a whole object.
        auto r = write_document(PdfWriter(), sink);
        ASSERT_FALSE(r);
        EXPECT_EQ(sink.writes(), 5);
        EXPECT_TRUE(kEmptyDocument.starts_with(sink.text()));
        EXPECT_TRUE(sink.text().ends_with("endobj\n"));
    }
    {
        // A sink that cannot report its position still gets a complete file, offsets 0.
        ScriptedSink sink(0, true);
        // Position errors are not passed on as write errors: each unknown offset becomes 0, in the
        // table and after startxref alike.
        ASSERT_TRUE(write_document(PdfWriter(), sink));
        const std::string text = sink.text();
        EXPECT_NE(text.find("0 16\n0000000000 65535 f \n0000000000 00000 n \n"), std::string::npos);
        EXPECT_TRUE(text.ends_with("startxref\n0\n%%EOF"));
    }
}

// Each case starts with one page because the fill functions reach for page 0. The bad number is
// accepted while the writer is being filled, and the error comes out of write_document.
TEST(WriteDocument, RefusalsAreErrorsNotBrokenFiles) {
    struct Case {
        const char* what;
        std::function<void(PdfWriter&)> fill;
        PdfErrorKind kind;
        std::string_view message;
        bool header_only; // fails before any object is written
    };
    const Case cases[] = {
        {"NaN in content",
         [](PdfWriter& w) {
             TextContent t;
             // Content is encoded before the first object goes out, so only the two header lines
             // are in the output. The page size of the next case is met later, when the page's
             // dictionary is written after other objects.
             t.x = std::numeric_limits<float>::quiet_NaN();
             WriterPage::add_element(w, 0, t);
         },
         PdfErrorKind::Encode, "Encoding error: cannot write NaN as a PDF number", true},
        {"infinite page size",
         [](PdfWriter& w) { w.pages[0].height = std::numeric_limits<float>::infinity(); },
         PdfErrorKind::Encode, "Encoding error: cannot write infinity as a PDF number", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfWriter w;
        w.pages.emplace_back(612, 792);
        c.fill(w);
        ByteCursor out;
        auto r = write_document(std::move(w), out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().message(), c.message);
        const std::string_view written = as_text(out.bytes());
        if (c.header_only) {
            EXPECT_EQ(written, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        }
        // Without the end mark, a partial output cannot pass for a finished file.
        EXPECT_EQ(written.find("%%EOF"), std::string_view::npos);
    }
    // A font name registered without a record is skipped, as is an empty registration list.
    PdfWriter w;
    // The skipped name must not use up an object number either, or Info would no longer be 15 and
    // the bytes would differ.
    w.font_order.push_back("ghost");
    EXPECT_EQ(write_text(std::move(w)), kEmptyDocument);
}

// Date and time come from the clock at the moment of the call, so only their shape can be checked.
// Title and author come back empty.
TEST(HeaderFooterValues, ClockAndCallerFields) {
    const HeaderFooterValues a = collect_header_footer_values(3, 12);
    const HeaderFooterValues b = collect_header_footer_values(4, 12);
    const HeaderFooterValues c = collect_header_footer_values(5, 12);
    EXPECT_EQ(a.page_number, 3u);
    EXPECT_EQ(a.page_count, 12u);
    EXPECT_TRUE(std::regex_match(a.date, std::regex("\\d{4}-\\d{2}-\\d{2}"))) << a.date;
    EXPECT_TRUE(std::regex_match(a.time, std::regex("\\d{2}:\\d{2}"))) << a.time;
    EXPECT_TRUE(a.title.empty());
    EXPECT_TRUE(a.author.empty());
    // Three calls cannot straddle two minute boundaries.
    EXPECT_TRUE(a.time == b.time || b.time == c.time);
}

} // namespace
} // namespace pdf_kiln::writer
