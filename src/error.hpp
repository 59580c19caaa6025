// The engine's one error type. Failures are values: every fallible function returns
// `Result<T>`, and the message text of a `PdfError` is what users see.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "object_ref.hpp"

namespace pdf_kiln {

enum class PdfErrorKind : uint8_t {
    InvalidHeader,
    UnsupportedVersion,
    ParseError,
    ParseWarning,
    InvalidXref,
    ObjectNotFound,
    InvalidObjectType,
    UnexpectedEof,
    Io,
    Utf8Error,
    Unsupported,
    InvalidPdf,
    Decode,
    Encode,
    UnsupportedFilter,
    Font,
    Image,
    CircularReference,
    RecursionLimitExceeded,
    InvalidOperation,
    LayoutAnalysis,
    Barcode,
    EncryptedPdf,
    OcrUnavailable,
    Type4Runtime,
};

// The kinds of an operating-system I/O failure that callers distinguish.
enum class IoErrorKind : uint8_t { Other, NotFound, PermissionDenied, InvalidInput, UnexpectedEof, Interrupted };

// An I/O failure: its kind and its own text (for OS errors, strerror with the code).
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    static IoError from_errno(int err);
    bool operator==(const IoError&) const = default;
};

enum class OcrUnavailableKind : uint8_t {
    DylibMissing,
    FeatureDisabled,
    EngineNotProvided,
    ModelLoadFailed,
    InitPanicked,
};

struct OcrUnavailableReason {
    OcrUnavailableKind kind = OcrUnavailableKind::EngineNotProvided;
    std::string detail; // only for ModelLoadFailed and InitPanicked

    std::string debug() const;
    bool operator==(const OcrUnavailableReason&) const = default;
};

class PdfError {
public:
    PdfErrorKind kind() const { return kind_; }

    // Constructors, one per kind.
    static PdfError invalid_header(std::string found) { return with_text(PdfErrorKind::InvalidHeader, std::move(found)); }
    static PdfError unsupported_version(std::string v) { return with_text(PdfErrorKind::UnsupportedVersion, std::move(v)); }
    static PdfError parse_error(uint64_t offset, std::string reason);
    static PdfError parse_warning(uint64_t offset, std::string message);
    static PdfError invalid_xref() { return PdfError(PdfErrorKind::InvalidXref); }
    static PdfError object_not_found(uint32_t id, uint16_t gen);
    static PdfError invalid_object_type(std::string expected, std::string found);
    static PdfError unexpected_eof() { return PdfError(PdfErrorKind::UnexpectedEof); }
    static PdfError io(IoError e);
    // A UTF-8 validation failure at `position`; `error_len` 1..3, or absent when the input
    // ended inside a sequence.
    static PdfError utf8(uint64_t position, std::optional<uint8_t> error_len);
    static PdfError unsupported(std::string t) { return with_text(PdfErrorKind::Unsupported, std::move(t)); }
    static PdfError invalid_pdf(std::string t) { return with_text(PdfErrorKind::InvalidPdf, std::move(t)); }
    static PdfError decode(std::string t) { return with_text(PdfErrorKind::Decode, std::move(t)); }
    static PdfError encode(std::string t) { return with_text(PdfErrorKind::Encode, std::move(t)); }
    static PdfError unsupported_filter(std::string t) { return with_text(PdfErrorKind::UnsupportedFilter, std::move(t)); }
    static PdfError font(std::string t) { return with_text(PdfErrorKind::Font, std::move(t)); }
    static PdfError image(std::string t) { return with_text(PdfErrorKind::Image, std::move(t)); }
    static PdfError circular_reference(ObjectRef r);
    static PdfError recursion_limit_exceeded(uint32_t limit);
    static PdfError invalid_operation(std::string t) { return with_text(PdfErrorKind::InvalidOperation, std::move(t)); }
    static PdfError layout_analysis(std::string t) { return with_text(PdfErrorKind::LayoutAnalysis, std::move(t)); }
    static PdfError barcode(std::string t) { return with_text(PdfErrorKind::Barcode, std::move(t)); }
    static PdfError encrypted_pdf() { return PdfError(PdfErrorKind::EncryptedPdf); }
    static PdfError ocr_unavailable(OcrUnavailableReason reason);
    static PdfError type4_runtime(std::string t) { return with_text(PdfErrorKind::Type4Runtime, std::move(t)); }

    // The user-facing message text. Bytes of a file it quotes are escaped (control characters,
    // bytes that are not UTF-8) and a very long text is cut.
    std::string message() const;
    // Diagnostic text: kind name and fields.
    std::string debug() const;

    // Field access. `text()` is the free text of the text-carrying kinds, the reason of
    // ParseError, the message of ParseWarning, the expected kind of InvalidObjectType.
    const std::string& text() const { return text_; }
    const std::string& found() const { return text2_; } // InvalidObjectType
    uint64_t offset() const { return number_; }          // ParseError, ParseWarning
    ObjectRef reference() const { return ObjectRef{static_cast<uint32_t>(number_), gen_}; }
    uint32_t limit() const { return static_cast<uint32_t>(number_); }
    const IoError& io_error() const { return io_; }
    const OcrUnavailableReason& ocr_reason() const { return ocr_; }

    bool operator==(const PdfError&) const = default;

private:
    std::string raw_message() const;
    explicit PdfError(PdfErrorKind k) : kind_(k) {}
    static PdfError with_text(PdfErrorKind k, std::string t) {
        PdfError e(k);
        e.text_ = std::move(t);
        return e;
    }

    PdfErrorKind kind_;
    std::string text_;
    std::string text2_;
    uint64_t number_ = 0;
    uint16_t gen_ = 0;
    std::optional<uint8_t> utf8_len_;
    IoError io_;
    OcrUnavailableReason ocr_;
};

template <class T> using Result = std::expected<T, PdfError>;
using Status = Result<void>;

inline std::unexpected<PdfError> fail(PdfError e) { return std::unexpected<PdfError>(std::move(e)); }

} // namespace pdf_kiln

template <> struct fmt::formatter<pdf_kiln::PdfError> : fmt::formatter<std::string_view> {
    auto format(const pdf_kiln::PdfError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
