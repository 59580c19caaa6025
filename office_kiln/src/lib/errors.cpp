/*
 * Builds the office errors and turns them into display text. Wrapped errors nest: a CfbError sits
 * inside a DocError, XlsError or PptError, a CoreError inside a DocxError, XlsxError or PptxError,
 * and all but CfbError can sit in an OfficeError. Text is composed on demand from the inside out,
 * each layer's message() asking the one it wraps. Only CoreError and OfficeError escape and cut
 * their text; the other classes return theirs as composed. In each class the kind decides which
 * payload field is meaningful, so a factory has to fill the field that message() reads for that
 * kind.
 */
#include "lib/errors.hpp"

#include <zip.h>

#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace office_kiln {

namespace {
// Shared by CoreError::message and OfficeError::message, so a core error shown through an
// OfficeError meets the same limit at both layers.
constexpr size_t kMaxMessageBytes = 4096;
}

IoError unexpected_eof_error() {
    return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"};
}

// Looks at the code alone, never the text, so a default ZipError, whose code is 0, answers false.
bool ZipError::is_file_not_found() const {
    return code == ZIP_ER_NOENT;
}

// The switch has no default, so a compiler can warn when a new kind lacks a case. A value outside
// the enum falls through to the invalid-digit text.
std::string_view parse_int_error_text(ParseIntErrorKind k) {
    switch (k) {
    case ParseIntErrorKind::Empty: return "cannot parse integer from empty string";
    case ParseIntErrorKind::InvalidDigit: return "invalid digit found in string";
    case ParseIntErrorKind::PosOverflow: return "number too large to fit in target type";
    case ParseIntErrorKind::NegOverflow: return "number too small to fit in target type";
    case ParseIntErrorKind::Zero: return "number would be zero for non-zero type";
    }
    return "invalid digit found in string";
}

std::string_view parse_float_error_text(ParseFloatErrorKind k) {
    return k == ParseFloatErrorKind::Empty ? "cannot parse float from empty string"
                                           : "invalid float literal";
}

// The presence of error_len picks the wording. For the bytes 61 62 FF, valid_up_to is 2 and
// error_len is 1, giving "invalid utf-8 sequence of 1 bytes from index 2"; for 61 62 C3 the input
// ends inside a sequence, there is no length, and the text is "incomplete utf-8 byte sequence from
// index 2".
std::string Utf8Error::message() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// An empty result means the bytes are valid; a value is the failure. The validator's own failure
// type is copied field by field, so callers here see only Utf8Error.
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    auto f = pdf_kiln::util::validate_utf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!f) return std::nullopt;
    return Utf8Error{f->valid_up_to, f->error_len};
}

// Keeps the whole ZipError rather than just its text, because is_file_not_found needs the code
// after wrapping.
CoreError CoreError::zip(ZipError z) {
    CoreError e(Kind::Zip);
    e.zip_ = std::move(z);
    return e;
}
// The XML errors carry nothing but a message, so it moves into text_ and the kind alone tells the
// two apart.
CoreError CoreError::xml(XmlError x) {
    return with_text(Kind::Xml, std::move(x.message));
}
CoreError CoreError::xml_attribute(XmlAttrError x) {
    return with_text(Kind::XmlAttribute, std::move(x.message));
}
CoreError CoreError::io(IoError io) {
    CoreError e(Kind::Io);
    e.io_ = std::move(io);
    return e;
}
CoreError CoreError::missing_part(std::string p) {
    return with_text(Kind::MissingPart, std::move(p));
}
// The attribute name goes to text_ and the element name to text2_; raw_message prints them in that
// order, so swapping the arguments would still compile but misname both.
CoreError CoreError::missing_attribute(std::string attribute, std::string element) {
    CoreError e = with_text(Kind::MissingAttribute, std::move(attribute));
    e.text2_ = std::move(element);
    return e;
}
CoreError CoreError::invalid_part_name(std::string d) {
    return with_text(Kind::InvalidPartName, std::move(d));
}
CoreError CoreError::unknown_content_type(std::string p) {
    return with_text(Kind::UnknownContentType, std::move(p));
}
CoreError CoreError::relationship_not_found(std::string t) {
    return with_text(Kind::RelationshipNotFound, std::move(t));
}
CoreError CoreError::malformed_xml(std::string t) {
    return with_text(Kind::MalformedXml, std::move(t));
}
CoreError CoreError::unsupported_feature(std::string t) {
    return with_text(Kind::UnsupportedFeature, std::move(t));
}
CoreError CoreError::limit_exceeded(std::string t) {
    return with_text(Kind::LimitExceeded, std::move(t));
}
// small_ is shared with parse_float and holds the bare enum value, so it may be read back only
// through the accessor that matches kind_. PosOverflow is stored as 2, and parse_int_kind turns it
// back for the message.
CoreError CoreError::parse_int(ParseIntErrorKind k) {
    CoreError e(Kind::ParseInt);
    e.small_ = static_cast<uint8_t>(k);
    return e;
}
CoreError CoreError::parse_float(ParseFloatErrorKind k) {
    CoreError e(Kind::ParseFloat);
    e.small_ = static_cast<uint8_t>(k);
    return e;
}
CoreError CoreError::utf8(Utf8Error u) {
    CoreError e(Kind::Utf8);
    e.utf8_ = u;
    return e;
}

std::string CoreError::message() const {
    return pdf_kiln::util::printable(raw_message(), kMaxMessageBytes);
}

// Unescaped and uncut, hence private; message() is the way out.
std::string CoreError::raw_message() const {
    switch (kind_) {
    case Kind::Zip: return fmt::format("ZIP error: {}", zip_.message);
    case Kind::Xml: return fmt::format("XML error: {}", text_);
    case Kind::XmlAttribute: return fmt::format("XML attribute error: {}", text_);
    case Kind::Io: return fmt::format("I/O error: {}", io_.message);
    case Kind::MissingPart: return fmt::format("missing required part: {}", text_);
    case Kind::MissingAttribute:
        return fmt::format("missing required attribute '{}' on element <{}>", text_, text2_);
    case Kind::InvalidPartName: return fmt::format("invalid part name: {}", text_);
    case Kind::UnknownContentType: return fmt::format("unknown content type for part: {}", text_);
    case Kind::RelationshipNotFound: return fmt::format("relationship not found: {}", text_);
    case Kind::MalformedXml: return fmt::format("malformed XML: {}", text_);
    case Kind::UnsupportedFeature: return fmt::format("unsupported feature: {}", text_);
    case Kind::ParseInt:
        return fmt::format("integer parse error: {}", parse_int_error_text(parse_int_kind()));
    case Kind::ParseFloat:
        return fmt::format("float parse error: {}", parse_float_error_text(parse_float_kind()));
    case Kind::Utf8: return fmt::format("UTF-8 error: {}", utf8_.message());
    // The one kind without a prefix, since its text is already a full sentence for the reader.
    case Kind::LimitExceeded: return text_;
    }
    return {};
}

std::string DocxError::message() const {
    switch (kind_) {
    // core_ can be dereferenced unchecked: Kind::Core is set only by the constructor that fills
    // core_, and the factories use the other kinds.
    case Kind::Core: return core_->message();
    case Kind::MissingDocumentBody: return "missing document body";
    case Kind::InvalidStyleReference: return fmt::format("invalid style reference: {}", text_);
    }
    return {};
}

std::string XlsxError::message() const {
    switch (kind_) {
    case Kind::Core: return core_->message();
    case Kind::MissingWorkbook: return "missing workbook";
    case Kind::InvalidCellReference: return fmt::format("invalid cell reference: {}", text_);
    }
    return {};
}

std::string PptxError::message() const {
    return kind_ == Kind::Core ? core_->message() : std::string("missing presentation");
}

CfbError CfbError::io(IoError e) {
    CfbError c(Kind::Io, {});
    c.io_ = std::move(e);
    return c;
}

// Text quoted from a file is not escaped at this layer. That happens once the error is shown
// through OfficeError.
std::string CfbError::message() const {
    switch (kind_) {
    case Kind::Io: return fmt::format("I/O error: {}", io_.message);
    case Kind::InvalidHeader: return fmt::format("invalid CFB header: {}", text_);
    case Kind::InvalidFat: return fmt::format("invalid FAT: {}", text_);
    case Kind::InvalidDirectory: return fmt::format("invalid directory: {}", text_);
    case Kind::StreamNotFound: return fmt::format("stream not found: {}", text_);
    case Kind::CorruptedStream: return fmt::format("corrupted stream: {}", text_);
    }
    return {};
}

DocError DocError::io(IoError e) {
    DocError d(Kind::Io, {});
    d.io_ = std::move(e);
    return d;
}

std::string DocError::message() const {
    switch (kind_) {
    // Prefixes stack here: a wrapped stream_not_found("X") reads "CFB error: stream not found: X".
    // A read failure reported through DocError::io reads "I/O error: ...", while one wrapped in a
    // CfbError reads "CFB error: I/O error: ...".
    case Kind::Cfb: return fmt::format("CFB error: {}", cfb_->message());
    case Kind::InvalidFib: return fmt::format("invalid FIB: {}", text_);
    case Kind::InvalidPieceTable: return fmt::format("invalid piece table: {}", text_);
    case Kind::MissingStream: return fmt::format("missing stream: {}", text_);
    case Kind::CorruptedData: return fmt::format("corrupted data: {}", text_);
    case Kind::Io: return fmt::format("I/O error: {}", io_.message);
    case Kind::Encrypted: return "document is encrypted; password-protected files cannot be read";
    }
    return {};
}

// The number is kept apart from text_ and printed in decimal, so 0x0500 shows as 1280.
XlsError XlsError::unsupported_version(uint16_t v) {
    XlsError x(Kind::UnsupportedVersion, {});
    x.version_ = v;
    return x;
}

XlsError XlsError::io(IoError e) {
    XlsError x(Kind::Io, {});
    x.io_ = std::move(e);
    return x;
}

std::string XlsError::message() const {
    switch (kind_) {
    case Kind::Cfb: return fmt::format("CFB error: {}", cfb_->message());
    case Kind::InvalidRecord: return fmt::format("invalid BIFF record: {}", text_);
    case Kind::UnsupportedVersion: return fmt::format("unsupported BIFF version: {}", version_);
    case Kind::MissingStream: return fmt::format("missing stream: {}", text_);
    case Kind::CorruptedData: return fmt::format("corrupted data: {}", text_);
    case Kind::Io: return fmt::format("I/O error: {}", io_.message);
    case Kind::Encrypted: return "workbook is encrypted; password-protected files cannot be read";
    }
    return {};
}

PptError PptError::io(IoError e) {
    PptError p(Kind::Io, {});
    p.io_ = std::move(e);
    return p;
}

std::string PptError::message() const {
    switch (kind_) {
    case Kind::Cfb: return fmt::format("CFB error: {}", cfb_->message());
    case Kind::InvalidRecord: return fmt::format("invalid record: {}", text_);
    case Kind::MissingStream: return fmt::format("missing stream: {}", text_);
    case Kind::CorruptedData: return fmt::format("corrupted data: {}", text_);
    case Kind::Io: return fmt::format("I/O error: {}", io_.message);
    case Kind::Encrypted:
        return "presentation is encrypted; password-protected files cannot be read";
    }
    return {};
}

// Applies the escaping and the cut once for whichever alternative is held, which covers the
// classes that do neither themselves.
std::string OfficeError::message() const {
    return pdf_kiln::util::printable(
        std::visit(
            [](const auto& e) -> std::string {
                // UnsupportedFormat is a plain struct with no message(). The test must be if
                // constexpr, because the lambda is compiled for each alternative and e.message()
                // would not compile for this one.
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, UnsupportedFormat>)
                    return fmt::format("unsupported format: {}", e.text);
                else
                    return e.message();
            },
            v_),
        kMaxMessageBytes);
}

} // namespace office_kiln
