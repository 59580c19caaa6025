/*
 * Builds PdfError values and renders them as text, in a readable form through message() and a
 * structural one through debug(). All kinds share a few general members, a number, a generation
 * and two texts among them, and the kind alone tells what they mean: the same number is a byte
 * offset for a parse error and an object id for a missing object. Each factory here must therefore
 * store its data where raw_message() and debug() look for that kind. Adding a kind means extending
 * kind_name and both renderers along with its factory.
 */
#include "error.hpp"

#include <cerrno>
#include <cstring>

#include "util/debug_text.hpp"

namespace pdf_kiln {

namespace {

// The limit message() hands to util::printable; debug() does not apply it.
constexpr size_t kMaxMessageBytes = 4096;

// The switch has no default, so compilers that check enum switches can point out a kind that was
// added but not named. "?" is left for values outside the enumerators.
constexpr std::string_view kind_name(PdfErrorKind k) {
    switch (k) {
    case PdfErrorKind::InvalidHeader: return "InvalidHeader";
    case PdfErrorKind::UnsupportedVersion: return "UnsupportedVersion";
    case PdfErrorKind::ParseError: return "ParseError";
    case PdfErrorKind::ParseWarning: return "ParseWarning";
    case PdfErrorKind::InvalidXref: return "InvalidXref";
    case PdfErrorKind::ObjectNotFound: return "ObjectNotFound";
    case PdfErrorKind::InvalidObjectType: return "InvalidObjectType";
    case PdfErrorKind::UnexpectedEof: return "UnexpectedEof";
    case PdfErrorKind::Io: return "Io";
    case PdfErrorKind::Utf8Error: return "Utf8Error";
    case PdfErrorKind::Unsupported: return "Unsupported";
    case PdfErrorKind::InvalidPdf: return "InvalidPdf";
    case PdfErrorKind::Decode: return "Decode";
    case PdfErrorKind::Encode: return "Encode";
    case PdfErrorKind::UnsupportedFilter: return "UnsupportedFilter";
    case PdfErrorKind::Font: return "Font";
    case PdfErrorKind::Image: return "Image";
    case PdfErrorKind::CircularReference: return "CircularReference";
    case PdfErrorKind::RecursionLimitExceeded: return "RecursionLimitExceeded";
    case PdfErrorKind::InvalidOperation: return "InvalidOperation";
    case PdfErrorKind::LayoutAnalysis: return "LayoutAnalysis";
    case PdfErrorKind::Barcode: return "Barcode";
    case PdfErrorKind::EncryptedPdf: return "EncryptedPdf";
    case PdfErrorKind::OcrUnavailable: return "OcrUnavailable";
    case PdfErrorKind::Type4Runtime: return "Type4Runtime";
    }
    return "?";
}

constexpr std::string_view io_kind_name(IoErrorKind k) {
    switch (k) {
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Interrupted: return "Interrupted";
    }
    return "Other";
}

} // namespace

// Takes the error number as an argument instead of reading errno, so the caller should save errno
// right after the failing call, before anything else can overwrite it.
IoError IoError::from_errno(int err) {
    IoError e;
    switch (err) {
    case ENOENT: e.kind = IoErrorKind::NotFound; break;
    // Both permission errors become one kind; the message keeps the original number, so they can
    // still be told apart.
    case EACCES:
    case EPERM: e.kind = IoErrorKind::PermissionDenied; break;
    case EINVAL: e.kind = IoErrorKind::InvalidInput; break;
    case EINTR: e.kind = IoErrorKind::Interrupted; break;
    default: e.kind = IoErrorKind::Other; break;
    }
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // Formatting copies the text into a string while buf is still alive. On Linux, error 2 gives
    // "No such file or directory (os error 2)".
    e.message = fmt::format("{} (os error {})", text, err);
    return e;
}

// Only the two failure kinds carry a detail, which is quoted; the others print just their name.
// The doubled braces are fmt's escape for a literal brace, so the output reads ModelLoadFailed {
// detail: ... }.
std::string OcrUnavailableReason::debug() const {
    switch (kind) {
    case OcrUnavailableKind::DylibMissing: return "DylibMissing";
    case OcrUnavailableKind::FeatureDisabled: return "FeatureDisabled";
    case OcrUnavailableKind::EngineNotProvided: return "EngineNotProvided";
    case OcrUnavailableKind::ModelLoadFailed:
        return fmt::format("ModelLoadFailed {{ detail: {} }}", util::debug_quote(detail));
    case OcrUnavailableKind::InitPanicked:
        return fmt::format("InitPanicked {{ detail: {} }}", util::debug_quote(detail));
    }
    return "EngineNotProvided";
}

// The offset goes into the shared number and the reason into the shared text, the places both
// renderers read for this kind.
PdfError PdfError::parse_error(uint64_t offset, std::string reason) {
    PdfError e(PdfErrorKind::ParseError);
    e.number_ = offset;
    e.text_ = std::move(reason);
    return e;
}

PdfError PdfError::parse_warning(uint64_t offset, std::string message) {
    PdfError e(PdfErrorKind::ParseWarning);
    e.number_ = offset;
    e.text_ = std::move(message);
    return e;
}

// The 32-bit id is widened into the 64-bit number that offsets also use, so nothing is lost.
PdfError PdfError::object_not_found(uint32_t id, uint16_t gen) {
    PdfError e(PdfErrorKind::ObjectNotFound);
    e.number_ = id;
    e.gen_ = gen;
    return e;
}

// The order matters: the expected type goes into the first text and the found one into the second,
// and swapping them would turn the message around.
PdfError PdfError::invalid_object_type(std::string expected, std::string found) {
    PdfError e(PdfErrorKind::InvalidObjectType);
    e.text_ = std::move(expected);
    e.text2_ = std::move(found);
    return e;
}

PdfError PdfError::io(IoError err) {
    PdfError e(PdfErrorKind::Io);
    e.io_ = std::move(err);
    return e;
}

// An error_len that is absent means the input ended inside a sequence, while a value is the length
// of the invalid one. The distinction is kept because raw_message() words the two cases
// differently.
PdfError PdfError::utf8(uint64_t position, std::optional<uint8_t> error_len) {
    PdfError e(PdfErrorKind::Utf8Error);
    e.number_ = position;
    e.utf8_len_ = error_len;
    return e;
}

// Stored in the same two members as object_not_found, from which reference() is expected to yield
// the object again when the error is rendered.
PdfError PdfError::circular_reference(ObjectRef r) {
    PdfError e(PdfErrorKind::CircularReference);
    e.number_ = r.id;
    e.gen_ = r.gen;
    return e;
}

PdfError PdfError::recursion_limit_exceeded(uint32_t limit) {
    PdfError e(PdfErrorKind::RecursionLimitExceeded);
    e.number_ = limit;
    return e;
}

PdfError PdfError::ocr_unavailable(OcrUnavailableReason reason) {
    PdfError e(PdfErrorKind::OcrUnavailable);
    e.ocr_ = std::move(reason);
    return e;
}

// raw_message() inserts its texts unaltered, and they may quote content of the document, so the
// finished sentence goes through util::printable as a whole. Callers that show an error should use
// this method and not the raw one.
std::string PdfError::message() const {
    return util::printable(raw_message(), kMaxMessageBytes);
}

// Kinds without data give a fixed sentence; the others insert the members their factory filled. A
// member that was not set for the kind would simply print its default, with no error.
std::string PdfError::raw_message() const {
    switch (kind_) {
    case PdfErrorKind::InvalidHeader:
        return fmt::format("Invalid PDF header: expected '%PDF-', found '{}'", text_);
    case PdfErrorKind::UnsupportedVersion: return fmt::format("Unsupported PDF version: {}", text_);
    case PdfErrorKind::ParseError:
        return fmt::format("Failed to parse object at byte {}: {}", number_, text_);
    case PdfErrorKind::ParseWarning: return fmt::format("Parse warning at byte {}: {}", number_, text_);
    case PdfErrorKind::InvalidXref: return "Invalid cross-reference table";
    case PdfErrorKind::ObjectNotFound: return fmt::format("Object not found: {} {} R", number_, gen_);
    case PdfErrorKind::InvalidObjectType:
        return fmt::format("Invalid object type: expected {}, found {}", text_, text2_);
    case PdfErrorKind::UnexpectedEof: return "End of file reached unexpectedly";
    case PdfErrorKind::Io: return fmt::format("IO error: {}", io_.message);
    case PdfErrorKind::Utf8Error:
        // Position 7 with length 1 gives "invalid utf-8 sequence of 1 bytes from index 7"; without
        // a length the sequence is called incomplete.
        if (utf8_len_)
            return fmt::format("UTF-8 decoding error: invalid utf-8 sequence of {} bytes from index {}",
                               *utf8_len_, number_);
        return fmt::format("UTF-8 decoding error: incomplete utf-8 byte sequence from index {}", number_);
    case PdfErrorKind::Unsupported: return fmt::format("Unsupported feature: {}", text_);
    case PdfErrorKind::InvalidPdf: return fmt::format("Invalid PDF: {}", text_);
    case PdfErrorKind::Decode: return fmt::format("Stream decoding error: {}", text_);
    case PdfErrorKind::Encode: return fmt::format("Encoding error: {}", text_);
    case PdfErrorKind::UnsupportedFilter: return fmt::format("Unsupported filter: {}", text_);
    case PdfErrorKind::Font: return fmt::format("Font error: {}", text_);
    case PdfErrorKind::Image: return fmt::format("Image error: {}", text_);
    case PdfErrorKind::CircularReference:
        return fmt::format("Circular reference detected: object {}", reference());
    case PdfErrorKind::RecursionLimitExceeded:
        return fmt::format("Recursion depth limit exceeded (max: {})", number_);
    case PdfErrorKind::InvalidOperation: return fmt::format("Invalid operation: {}", text_);
    case PdfErrorKind::LayoutAnalysis: return fmt::format("Layout analysis error: {}", text_);
    case PdfErrorKind::Barcode: return fmt::format("Barcode error: {}", text_);
    case PdfErrorKind::EncryptedPdf:
        return "PDF is encrypted and requires a password. Call authenticate(password) before "
               "extracting content.";
    case PdfErrorKind::OcrUnavailable: return fmt::format("OCR unavailable: {}", ocr_.debug());
    case PdfErrorKind::Type4Runtime: return fmt::format("Type 4 runtime error: {}", text_);
    }
    // Reached only for a kind outside the enumerators, which gives an empty message.
    return {};
}

// Texts are quoted through debug_quote, so their limits stay visible next to the field names.
// Unlike message(), this prints the stored parts and not a sentence.
std::string PdfError::debug() const {
    using util::debug_quote;
    const std::string_view name = kind_name(kind_);
    switch (kind_) {
    // These kinds carry no data, so the name is the whole output. Left to the default branch they
    // would gain a pair of empty quotes.
    case PdfErrorKind::InvalidXref:
    case PdfErrorKind::UnexpectedEof:
    case PdfErrorKind::EncryptedPdf: return std::string(name);
    case PdfErrorKind::ParseError:
        return fmt::format("ParseError {{ offset: {}, reason: {} }}", number_, debug_quote(text_));
    case PdfErrorKind::ParseWarning:
        return fmt::format("ParseWarning {{ offset: {}, message: {} }}", number_, debug_quote(text_));
    case PdfErrorKind::InvalidObjectType:
        return fmt::format("InvalidObjectType {{ expected: {}, found: {} }}", debug_quote(text_),
                           debug_quote(text2_));
    case PdfErrorKind::ObjectNotFound: return fmt::format("ObjectNotFound({}, {})", number_, gen_);
    case PdfErrorKind::Io:
        return fmt::format("Io(Custom {{ kind: {}, error: {} }})", io_kind_name(io_.kind),
                           debug_quote(io_.message));
    case PdfErrorKind::Utf8Error:
        // The optional length is spelled out, so position 7 with length 1 gives
        // Utf8Error(Utf8Error { valid_up_to: 7, error_len: Some(1) }).
        return fmt::format("Utf8Error(Utf8Error {{ valid_up_to: {}, error_len: {} }})", number_,
                           utf8_len_ ? fmt::format("Some({})", *utf8_len_) : std::string("None"));
    case PdfErrorKind::CircularReference: return fmt::format("CircularReference({})", reference().debug());
    case PdfErrorKind::RecursionLimitExceeded: return fmt::format("RecursionLimitExceeded({})", number_);
    case PdfErrorKind::OcrUnavailable: return fmt::format("OcrUnavailable {{ reason: {} }}", ocr_.debug());
    // Covers the kinds whose only data is the first text, for example Font("..."). A kind that
    // stores a number or a second text needs its own case above, or that data is missing from the
    // output.
    default: return fmt::format("{}({})", name, debug_quote(text_));
    }
}

} // namespace pdf_kiln
