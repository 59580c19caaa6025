// The office code's errors. Failures are values: every fallible office function returns its
// result or one of these. Their texts are what callers see (the C interface hands them on and
// derives its numeric codes from words in them), so each is reproduced exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "error.hpp" // pdf_kiln::IoError: an operating-system I/O failure and its text

namespace office_kiln {

using pdf_kiln::IoError;
using pdf_kiln::IoErrorKind;

// The "unexpected end of data" I/O failure: a read that ended before the bytes it needed.
IoError unexpected_eof_error();

// The ZIP facility's own failure: its libzip error code (ZIP_ER_*) and its text.
struct ZipError {
    int code = 0;
    std::string message;

    // The archive holds no entry of the requested name.
    bool is_file_not_found() const;
    bool operator==(const ZipError&) const = default;
};

// A failure of the streaming XML reader, or of decoding an entity or character reference.
struct XmlError {
    std::string message;
    bool operator==(const XmlError&) const = default;
};

// A malformed attribute list in a start tag.
struct XmlAttrError {
    std::string message;
    bool operator==(const XmlAttrError&) const = default;
};

enum class ParseIntErrorKind : uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
std::string_view parse_int_error_text(ParseIntErrorKind k);

enum class ParseFloatErrorKind : uint8_t { Empty, Invalid };
std::string_view parse_float_error_text(ParseFloatErrorKind k);

// Where UTF-8 validation failed: the first bad byte and the length of the bad sequence, or no
// length when the input ended inside a sequence.
struct Utf8Error {
    size_t valid_up_to = 0;
    std::optional<uint8_t> error_len;
    std::string message() const;
    bool operator==(const Utf8Error&) const = default;
};

// Validates UTF-8 and reports the failure the way Utf8Error displays it.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// The package and XML error.
class CoreError {
public:
    enum class Kind : uint8_t {
        Zip,
        Xml,
        XmlAttribute,
        Io,
        MissingPart,
        MissingAttribute,
        InvalidPartName,
        UnknownContentType,
        RelationshipNotFound,
        MalformedXml,
        UnsupportedFeature,
        ParseInt,
        ParseFloat,
        Utf8,
        LimitExceeded,
    };

    static CoreError zip(ZipError e);
    static CoreError xml(XmlError e);
    static CoreError xml(std::string message) { return xml(XmlError{std::move(message)}); }
    static CoreError xml_attribute(XmlAttrError e);
    static CoreError io(IoError e);
    static CoreError missing_part(std::string part);
    static CoreError missing_attribute(std::string attribute, std::string element);
    static CoreError invalid_part_name(std::string detail);
    static CoreError unknown_content_type(std::string part);
    static CoreError relationship_not_found(std::string text);
    static CoreError malformed_xml(std::string text);
    static CoreError unsupported_feature(std::string text);
    static CoreError parse_int(ParseIntErrorKind k);
    static CoreError parse_float(ParseFloatErrorKind k);
    static CoreError utf8(Utf8Error e);
    // A document that passes one of the reader's bounds (the decompression cap, a nesting
    // depth): the text names the bound and where it was passed, and is shown as it is.
    static CoreError limit_exceeded(std::string text);

    Kind kind() const { return kind_; }
    // Bytes of a file it quotes are escaped (control characters, bytes that are not UTF-8) and a
    // very long text is cut.
    std::string message() const;

    // Payloads: the text of the text-carrying kinds (the attribute name for MissingAttribute),
    // the element name of MissingAttribute, and the wrapped facility errors.
    const std::string& text() const { return text_; }
    const std::string& element() const { return text2_; }
    const ZipError& zip_error() const { return zip_; }
    const IoError& io_error() const { return io_; }
    ParseIntErrorKind parse_int_kind() const { return static_cast<ParseIntErrorKind>(small_); }
    ParseFloatErrorKind parse_float_kind() const {
        return static_cast<ParseFloatErrorKind>(small_);
    }
    const Utf8Error& utf8_error() const { return utf8_; }

    bool operator==(const CoreError&) const = default;

private:
    std::string raw_message() const;
    explicit CoreError(Kind k) : kind_(k) {}
    static CoreError with_text(Kind k, std::string t) {
        CoreError e(k);
        e.text_ = std::move(t);
        return e;
    }

    Kind kind_;
    uint8_t small_ = 0;
    std::string text_;
    std::string text2_;
    ZipError zip_;
    IoError io_;
    Utf8Error utf8_;
};

// Errors of the three package formats: a wrapped CoreError (shown unchanged) or their own.
class DocxError {
public:
    enum class Kind : uint8_t { Core, MissingDocumentBody, InvalidStyleReference };
    DocxError(CoreError e) : kind_(Kind::Core), core_(std::move(e)) {} // wrapping, implicit
    static DocxError missing_document_body() { return DocxError(Kind::MissingDocumentBody, {}); }
    static DocxError invalid_style_reference(std::string s) {
        return DocxError(Kind::InvalidStyleReference, std::move(s));
    }
    Kind kind() const { return kind_; }
    const CoreError* core() const { return core_ ? &*core_ : nullptr; }
    const std::string& text() const { return text_; }
    std::string message() const;
    bool operator==(const DocxError&) const = default;

private:
    DocxError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::optional<CoreError> core_;
    std::string text_;
};

class XlsxError {
public:
    enum class Kind : uint8_t { Core, MissingWorkbook, InvalidCellReference };
    XlsxError(CoreError e) : kind_(Kind::Core), core_(std::move(e)) {}
    static XlsxError missing_workbook() { return XlsxError(Kind::MissingWorkbook, {}); }
    static XlsxError invalid_cell_reference(std::string s) {
        return XlsxError(Kind::InvalidCellReference, std::move(s));
    }
    Kind kind() const { return kind_; }
    const CoreError* core() const { return core_ ? &*core_ : nullptr; }
    const std::string& text() const { return text_; }
    std::string message() const;
    bool operator==(const XlsxError&) const = default;

private:
    XlsxError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::optional<CoreError> core_;
    std::string text_;
};

class PptxError {
public:
    enum class Kind : uint8_t { Core, MissingPresentation };
    PptxError(CoreError e) : kind_(Kind::Core), core_(std::move(e)) {}
    static PptxError missing_presentation() { return PptxError(Kind::MissingPresentation); }
    Kind kind() const { return kind_; }
    const CoreError* core() const { return core_ ? &*core_ : nullptr; }
    std::string message() const;
    bool operator==(const PptxError&) const = default;

private:
    explicit PptxError(Kind k) : kind_(k) {}
    Kind kind_;
    std::optional<CoreError> core_;
};

// The compound-file reader's error.
class CfbError {
public:
    enum class Kind : uint8_t {
        Io,
        InvalidHeader,
        InvalidFat,
        InvalidDirectory,
        StreamNotFound,
        CorruptedStream
    };
    static CfbError io(IoError e);
    static CfbError invalid_header(std::string t) {
        return CfbError(Kind::InvalidHeader, std::move(t));
    }
    static CfbError invalid_fat(std::string t) { return CfbError(Kind::InvalidFat, std::move(t)); }
    static CfbError invalid_directory(std::string t) {
        return CfbError(Kind::InvalidDirectory, std::move(t));
    }
    static CfbError stream_not_found(std::string t) {
        return CfbError(Kind::StreamNotFound, std::move(t));
    }
    static CfbError corrupted_stream(std::string t) {
        return CfbError(Kind::CorruptedStream, std::move(t));
    }
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const IoError& io_error() const { return io_; }
    std::string message() const;
    bool operator==(const CfbError&) const = default;

private:
    CfbError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
    IoError io_;
};

// Errors of the three compound-file formats. Unlike the Core wrappers above, their Cfb
// alternative adds the prefix "CFB error: ". Their last alternative, Encrypted, is a
// password-protected file: its text says so instead of showing undecrypted bytes as text.
class DocError {
public:
    enum class Kind : uint8_t {
        Cfb,
        InvalidFib,
        InvalidPieceTable,
        MissingStream,
        CorruptedData,
        Io,
        Encrypted
    };
    DocError(CfbError e) : kind_(Kind::Cfb), cfb_(std::move(e)) {}
    static DocError invalid_fib(std::string t) { return DocError(Kind::InvalidFib, std::move(t)); }
    static DocError invalid_piece_table(std::string t) {
        return DocError(Kind::InvalidPieceTable, std::move(t));
    }
    static DocError missing_stream(std::string t) {
        return DocError(Kind::MissingStream, std::move(t));
    }
    static DocError corrupted_data(std::string t) {
        return DocError(Kind::CorruptedData, std::move(t));
    }
    static DocError io(IoError e);
    static DocError encrypted() { return DocError(Kind::Encrypted, {}); }
    Kind kind() const { return kind_; }
    const CfbError* cfb() const { return cfb_ ? &*cfb_ : nullptr; }
    const std::string& text() const { return text_; }
    std::string message() const;
    bool operator==(const DocError&) const = default;

private:
    DocError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::optional<CfbError> cfb_;
    std::string text_;
    IoError io_;
};

class XlsError {
public:
    enum class Kind : uint8_t {
        Cfb,
        InvalidRecord,
        UnsupportedVersion,
        MissingStream,
        CorruptedData,
        Io,
        Encrypted
    };
    XlsError(CfbError e) : kind_(Kind::Cfb), cfb_(std::move(e)) {}
    static XlsError invalid_record(std::string t) {
        return XlsError(Kind::InvalidRecord, std::move(t));
    }
    static XlsError unsupported_version(uint16_t v);
    static XlsError missing_stream(std::string t) {
        return XlsError(Kind::MissingStream, std::move(t));
    }
    static XlsError corrupted_data(std::string t) {
        return XlsError(Kind::CorruptedData, std::move(t));
    }
    static XlsError io(IoError e);
    static XlsError encrypted() { return XlsError(Kind::Encrypted, {}); }
    Kind kind() const { return kind_; }
    const CfbError* cfb() const { return cfb_ ? &*cfb_ : nullptr; }
    const std::string& text() const { return text_; }
    uint16_t version() const { return version_; }
    std::string message() const;
    bool operator==(const XlsError&) const = default;

private:
    XlsError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::optional<CfbError> cfb_;
    std::string text_;
    uint16_t version_ = 0;
    IoError io_;
};

class PptError {
public:
    enum class Kind : uint8_t { Cfb, InvalidRecord, MissingStream, CorruptedData, Io, Encrypted };
    PptError(CfbError e) : kind_(Kind::Cfb), cfb_(std::move(e)) {}
    static PptError invalid_record(std::string t) {
        return PptError(Kind::InvalidRecord, std::move(t));
    }
    static PptError missing_stream(std::string t) {
        return PptError(Kind::MissingStream, std::move(t));
    }
    static PptError corrupted_data(std::string t) {
        return PptError(Kind::CorruptedData, std::move(t));
    }
    static PptError io(IoError e);
    static PptError encrypted() { return PptError(Kind::Encrypted, {}); }
    Kind kind() const { return kind_; }
    const CfbError* cfb() const { return cfb_ ? &*cfb_ : nullptr; }
    const std::string& text() const { return text_; }
    std::string message() const;
    bool operator==(const PptError&) const = default;

private:
    PptError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::optional<CfbError> cfb_;
    std::string text_;
    IoError io_;
};

// The top-level error handed out by the document facade and the C interface.
class OfficeError {
public:
    enum class Kind : uint8_t { Core, Docx, Xlsx, Pptx, Doc, Xls, Ppt, UnsupportedFormat };
    struct UnsupportedFormat {
        std::string text;
        bool operator==(const UnsupportedFormat&) const = default;
    };

    // Wrapping, implicit so that area errors convert where an OfficeError is returned.
    OfficeError(CoreError e) : v_(std::move(e)) {}
    OfficeError(DocxError e) : v_(std::move(e)) {}
    OfficeError(XlsxError e) : v_(std::move(e)) {}
    OfficeError(PptxError e) : v_(std::move(e)) {}
    OfficeError(DocError e) : v_(std::move(e)) {}
    OfficeError(XlsError e) : v_(std::move(e)) {}
    OfficeError(PptError e) : v_(std::move(e)) {}
    static OfficeError unsupported_format(std::string text) {
        return OfficeError(UnsupportedFormat{std::move(text)});
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    template <class T> const T* get() const { return std::get_if<T>(&v_); }
    // Escaped and cut as CoreError::message.
    std::string message() const;
    bool operator==(const OfficeError&) const = default;

private:
    explicit OfficeError(UnsupportedFormat u) : v_(std::move(u)) {}
    std::variant<CoreError, DocxError, XlsxError, PptxError, DocError, XlsError, PptError,
                 UnsupportedFormat>
        v_;
};

template <class T> using CoreResult = std::expected<T, CoreError>;
template <class T> using OfficeResult = std::expected<T, OfficeError>;

inline std::unexpected<CoreError> core_fail(CoreError e) {
    return std::unexpected<CoreError>(std::move(e));
}

} // namespace office_kiln

#define OFFICE_KILN_ERROR_FORMATTER(T)                                                             \
    template <> struct fmt::formatter<T> : fmt::formatter<std::string_view> {                      \
        auto format(const T& e, fmt::format_context& ctx) const {                                  \
            return fmt::formatter<std::string_view>::format(e.message(), ctx);                     \
        }                                                                                          \
    };
OFFICE_KILN_ERROR_FORMATTER(office_kiln::CoreError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::DocxError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::XlsxError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::PptxError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::CfbError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::DocError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::XlsError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::PptError)
OFFICE_KILN_ERROR_FORMATTER(office_kiln::OfficeError)
#undef OFFICE_KILN_ERROR_FORMATTER
