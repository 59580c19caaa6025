/*
 * Compares the text an error yields with exact literals, so rewording a message or debug form
 * means changing the literal here too. Errors are built through the static factories of PdfError
 * and read back through message(), fmt formatting and debug(). File bytes are followed from
 * util::printable into an error message and a captured log record, which must show the same
 * escaped form. The tests share no state and can run in any order.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "util/debug_text.hpp"

namespace pdf_kiln {
namespace {

TEST(PdfError, MessageOfEveryKind) {
    struct Case {
        PdfError error;
        // A view is enough because the expected texts are string literals, which outlive the
        // table.
        std::string_view message;
    };
    // The second argument of utf8 selects the wording: a length of 1 gives "invalid utf-8 sequence
    // of 1 bytes", while nullopt gives "incomplete utf-8 byte sequence".
    const Case cases[] = {
        {PdfError::invalid_header("%PDF"), "Invalid PDF header: expected '%PDF-', found '%PDF'"},
        {PdfError::unsupported_version("3.0"), "Unsupported PDF version: 3.0"},
        {PdfError::parse_error(1024, "bad"), "Failed to parse object at byte 1024: bad"},
        {PdfError::parse_warning(7, "odd"), "Parse warning at byte 7: odd"},
        {PdfError::invalid_xref(), "Invalid cross-reference table"},
        {PdfError::object_not_found(12, 0), "Object not found: 12 0 R"},
        {PdfError::invalid_object_type("Dictionary", "Array"),
         "Invalid object type: expected Dictionary, found Array"},
        {PdfError::unexpected_eof(), "End of file reached unexpectedly"},
        {PdfError::io(IoError{IoErrorKind::Other, "host read failed"}), "IO error: host read failed"},
        {PdfError::utf8(3, 1), "UTF-8 decoding error: invalid utf-8 sequence of 1 bytes from index 3"},
        {PdfError::utf8(5, std::nullopt), "UTF-8 decoding error: incomplete utf-8 byte sequence from index 5"},
        {PdfError::unsupported("x"), "Unsupported feature: x"},
        {PdfError::invalid_pdf("no root"), "Invalid PDF: no root"},
        {PdfError::decode("d"), "Stream decoding error: d"},
        {PdfError::encode("e"), "Encoding error: e"},
        {PdfError::unsupported_filter("Foo"), "Unsupported filter: Foo"},
        {PdfError::font("f"), "Font error: f"},
        {PdfError::image("i"), "Image error: i"},
        {PdfError::circular_reference({5, 0}), "Circular reference detected: object 5 0 R"},
        {PdfError::recursion_limit_exceeded(100), "Recursion depth limit exceeded (max: 100)"},
        {PdfError::invalid_operation("o"), "Invalid operation: o"},
        {PdfError::layout_analysis("l"), "Layout analysis error: l"},
        {PdfError::barcode("b"), "Barcode error: b"},
        {PdfError::encrypted_pdf(),
         "PDF is encrypted and requires a password. Call authenticate(password) before extracting content."},
        {PdfError::ocr_unavailable({OcrUnavailableKind::EngineNotProvided, ""}), "OCR unavailable: EngineNotProvided"},
        {PdfError::ocr_unavailable({OcrUnavailableKind::ModelLoadFailed, "gone"}),
         "OCR unavailable: ModelLoadFailed { detail: \"gone\" }"},
        {PdfError::type4_runtime("stack"), "Type 4 runtime error: stack"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        // The fmt formatter has to agree with message(), so an error reads the same when passed
        // straight to a format string.
        EXPECT_EQ(fmt::format("{}", c.error), c.message);
    }
}

// Bytes of a file quoted in an error message or a log line cannot start lines of their own or
// send terminal escapes: control characters and bytes that are not UTF-8 are escaped, long
// texts are cut, and escaping twice changes nothing.
TEST(PdfError, FileBytesInMessagesAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x07\x7f", "\\u{1b}[2J\\u{7}\\u{7f}"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"c1 \xC2\x85 \xC2\x9B[31m", "c1 \\u{85} \\u{9b}[31m"},
        {"ls \xE2\x80\xA8 ps \xE2\x80\xA9", "ls \\u{2028} ps \\u{2029}"},
        {"bad \xFF \xC0\xAF \xED\xA0\x80", "bad \\x{ff} \\x{c0}\\x{af} \\x{ed}\\x{a0}\\x{80}"},
        {"cut \xE2\x82", "cut \\x{e2}\\x{82}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::printable(c.in), c.out) << c.in;
        // This holds only if backslashes pass through unescaped; otherwise the \n written by the
        // first pass would grow in the second.
        EXPECT_EQ(util::printable(util::printable(c.in)), c.out) << c.in;
    }
    const std::string long_text = std::string(5000, 'x') + "\n";
    const std::string cut = util::printable(long_text, 100);
    EXPECT_EQ(cut, std::string(100, 'x') + "...");
    // The cut text is 103 bytes, over the limit of 100, yet must come back unchanged rather than
    // gain a second "...".
    EXPECT_EQ(util::printable(cut, 100), cut);

    const std::string forged = "12\n[ERROR pdf_kiln::document] forged\x1b[2J";
    const PdfError e = PdfError::parse_error(7, "Expected object header, found: " + forged);
    EXPECT_EQ(e.message(), "Failed to parse object at byte 7: Expected object header, found: "
                           "12\\n[ERROR pdf_kiln::document] forged\\u{1b}[2J");
    // The bound covers the whole message, prefix included: 4096 bytes plus 3 for the dots.
    EXPECT_LE(PdfError::invalid_pdf(std::string(100000, 'y')).message().size(), 4096u + 3);

    log::Capture cap;
    log::warn("pdf_kiln::test", "quoted: {}", forged);
    // ASSERT stops the test here, since indexing an empty record list below would be undefined.
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].message, "quoted: 12\\n[ERROR pdf_kiln::document] forged\\u{1b}[2J");
}

TEST(PdfError, DebugText) {
    // A kind without fields prints its bare name, positional fields go in parentheses, named ones
    // in braces, and strings are quoted.
    EXPECT_EQ(PdfError::invalid_xref().debug(), "InvalidXref");
    EXPECT_EQ(PdfError::object_not_found(12, 0).debug(), "ObjectNotFound(12, 0)");
    EXPECT_EQ(PdfError::parse_error(1024, "r").debug(), "ParseError { offset: 1024, reason: \"r\" }");
    EXPECT_EQ(PdfError::invalid_pdf("x").debug(), "InvalidPdf(\"x\")");
}

TEST(PdfError, IoFromErrno) {
    // The expected text carries both the system's description of ENOENT and its number, 2.
    const PdfError e = PdfError::io(IoError::from_errno(ENOENT));
    EXPECT_EQ(e.io_error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
}

} // namespace
} // namespace pdf_kiln
