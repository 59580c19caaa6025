// Reading the bytes of one indirect object at a file offset: its header lines, a short backward
// search for a header that the cross-reference table misplaced, and its body up to the
// "endobj" that really ends it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "lexer.hpp"
#include "object.hpp"
#include "source.hpp"

namespace pdf_kiln {

class PdfDocument;

// The name of a parse failure in the corrupted-object warning.
std::string_view parse_failure_name(const ParseFailure& failure);

// Finds where an object body ends: the first "endobj" keyword that stands outside strings,
// comments, names and stream data. Resumable, so a body can arrive in pieces.
class EndobjScanner {
public:
    // The position of that keyword in `body`, or nothing when the bytes end first (`complete`
    // tells that no more bytes will come). Feeding the same bytes again, or more of them,
    // resumes where the last call stopped.
    std::optional<size_t> feed(ByteView body, bool complete);
    // After a feed that ran out of bytes inside stream data with a direct /Length: how many
    // bytes of the body the scan needs to check that "endstream" follows the data.
    std::optional<uint64_t> stream_end_wanted() const { return wanted_; }

private:
    enum class State : uint8_t { Normal, Literal, Hex, Comment, StreamData };
    bool word_ends(ByteView body, size_t end);

    State state_ = State::Normal;
    size_t pos_ = 0;
    size_t word_start_ = SIZE_MAX; // SIZE_MAX: no word in progress
    bool word_is_name_ = false;
    int64_t paren_depth_ = 0;
    size_t stream_keyword_end_ = 0;
    std::optional<size_t> data_start_;
    std::optional<uint64_t> stream_length_;
    bool escaped_ = false;
    bool seen_stream_ = false;
    std::optional<uint64_t> wanted_;
    std::optional<size_t> found_;
};

class ObjectReader {
public:
    ObjectReader(const PdfDocument& doc, uint64_t offset);
    ~ObjectReader();

    struct Header {
        bool empty = false;            // nothing at the offset
        bool has_header_token = false; // "obj" with at least two tokens before it
        std::string text;              // the header lines, decoded
        std::string first_token;
        std::string second_token;
        std::optional<uint32_t> number;
        std::optional<uint16_t> generation;
    };
    Result<Header> read_header();

    // A header "n g obj" (or one of its spacing variants) within 100 bytes before or 10 bytes
    // after the offset: its position, nearest first.
    std::optional<uint64_t> search_backwards(uint32_t number, uint16_t generation);

    class Body {
    public:
        ByteView bytes() const { return owned_ ? ByteView(*owned_) : view_; }

    private:
        friend class ObjectReader;
        ByteView view_;
        std::optional<Bytes> owned_;
    };
    // The body after the header, up to its "endobj". Call after read_header.
    Result<Body> read_body(uint32_t number);

private:
    class Window;
    const PdfDocument& doc_;
    std::unique_ptr<Window> window_;
    uint64_t offset_;
    // From read_header: where the body begins, and bytes of the first header line that belong
    // to the body when the header ran over several lines.
    uint64_t body_start_ = 0;
    Bytes body_prefix_;
    size_t body_after_obj_ = 0; // bytes after "obj" on the first header line
};

} // namespace pdf_kiln
