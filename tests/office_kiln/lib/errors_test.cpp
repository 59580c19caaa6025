/*
 * Pins the exact message text of the office error types and the way they nest. A CoreError or
 * CfbError can be wrapped in the error of one format, which in turn becomes an OfficeError; the
 * kind then names the format, while the message comes from the innermost error. The tables pair
 * each constructed error with its full text, so a change of wording fails here.
 */
#include "lib/errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

using namespace office_kiln;

TEST(OfficeErrors, CoreErrorTexts) {
    // In Utf8Error the first number is the index where decoding stopped and the second the count
    // of bad bytes: {3, 2} reads "2 bytes from index 3". No count means that the input ended
    // inside a sequence. An I/O error made from errno carries the "(os error 2)" suffix, while the
    // end-of-file error has no such number to show.
    const std::pair<CoreError, std::string> cases[] = {
        {CoreError::xml("bad"), "XML error: bad"},
        {CoreError::xml_attribute(XmlAttrError{"x"}), "XML attribute error: x"},
        {CoreError::missing_part("word/document.xml"), "missing required part: word/document.xml"},
        {CoreError::missing_attribute("val", "w:sz"),
         "missing required attribute 'val' on element <w:sz>"},
        {CoreError::invalid_part_name("must start with '/': a"),
         "invalid part name: must start with '/': a"},
        {CoreError::unknown_content_type("/a"), "unknown content type for part: /a"},
        {CoreError::relationship_not_found("rId9"), "relationship not found: rId9"},
        {CoreError::malformed_xml("theme missing clrScheme"),
         "malformed XML: theme missing clrScheme"},
        {CoreError::unsupported_feature("x"), "unsupported feature: x"},
        {CoreError::parse_int(ParseIntErrorKind::InvalidDigit),
         "integer parse error: invalid digit found in string"},
        {CoreError::parse_int(ParseIntErrorKind::Empty),
         "integer parse error: cannot parse integer from empty string"},
        {CoreError::parse_float(ParseFloatErrorKind::Invalid),
         "float parse error: invalid float literal"},
        {CoreError::utf8(Utf8Error{3, 2}),
         "UTF-8 error: invalid utf-8 sequence of 2 bytes from index 3"},
        {CoreError::utf8(Utf8Error{5, std::nullopt}),
         "UTF-8 error: incomplete utf-8 byte sequence from index 5"},
        {CoreError::io(IoError::from_errno(ENOENT)),
         "I/O error: No such file or directory (os error 2)"},
        {CoreError::io(unexpected_eof_error()), "I/O error: failed to fill whole buffer"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.message(), text);
    EXPECT_EQ(CoreError::missing_attribute("val", "w:sz").kind(),
              CoreError::Kind::MissingAttribute);
}

TEST(OfficeErrors, WrappingKeepsTextsAndAddsOnlyTheCfbPrefix) {
    // Two layers are wrapped around the CoreError here, and core() still reaches it with its kind
    // unchanged.
    const OfficeError docx = DocxError(CoreError::missing_part("word/styles.xml"));
    EXPECT_EQ(docx.kind(), OfficeError::Kind::Docx);
    EXPECT_EQ(docx.get<DocxError>()->core()->kind(), CoreError::Kind::MissingPart);
    EXPECT_EQ(docx.message(), "missing required part: word/styles.xml");
    // The same core error wrapped for another format reads the same, so only kind() tells the two
    // apart, never the text.
    EXPECT_EQ(OfficeError(PptxError(CoreError::missing_part("word/styles.xml"))).message(),
              docx.message());

    // CFB failures are the exception: the reader's "invalid CFB header: bad signature" gains "CFB
    // error: " in front when DocError wraps it.
    const OfficeError doc = DocError(CfbError::invalid_header("bad signature"));
    EXPECT_EQ(doc.kind(), OfficeError::Kind::Doc);
    EXPECT_EQ(doc.message(), "CFB error: invalid CFB header: bad signature");

    // Prefixes build up from the inside out, as in "CFB error: " + "I/O error: " + "failed to fill
    // whole buffer". An empty format name still leaves the colon and space, and the last case
    // turns a CoreError into an OfficeError with no format's error between them.
    const std::pair<OfficeError, std::string> cases[] = {
        {OfficeError::unsupported_format(""), "unsupported format: "},
        {OfficeError(XlsError::unsupported_version(1280)), "unsupported BIFF version: 1280"},
        {OfficeError(XlsError::invalid_record("x")), "invalid BIFF record: x"},
        {OfficeError(PptError::invalid_record("x")), "invalid record: x"},
        {OfficeError(DocError::invalid_piece_table("x")), "invalid piece table: x"},
        {OfficeError(DocxError::missing_document_body()), "missing document body"},
        {OfficeError(DocxError::invalid_style_reference("H1")), "invalid style reference: H1"},
        {OfficeError(XlsxError::missing_workbook()), "missing workbook"},
        {OfficeError(XlsxError::invalid_cell_reference("A0")), "invalid cell reference: A0"},
        {OfficeError(PptxError::missing_presentation()), "missing presentation"},
        {OfficeError(XlsError(CfbError::stream_not_found("Workbook"))),
         "CFB error: stream not found: Workbook"},
        {OfficeError(PptError(CfbError::io(unexpected_eof_error()))),
         "CFB error: I/O error: failed to fill whole buffer"},
        {OfficeError(CoreError::missing_part("x")), "missing required part: x"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.message(), text);
    // Formatting an error through fmt gives the same kind of text as message().
    EXPECT_EQ(fmt::format("{}", OfficeError::unsupported_format("odt")), "unsupported format: odt");
}
