// The byte source of a document: one buffered, seekable reader over the document's bytes in
// memory or over a host stream, so the many small reads of the parsers do not each become a
// request to the host.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "document/read_seek.hpp"
#include "object.hpp"

namespace pdf_kiln {

using IoResult = std::expected<size_t, IoError>;
using IoPos = std::expected<uint64_t, IoError>;
using IoStatus = std::expected<void, IoError>;

class PdfSource {
public:
    enum class Kind : uint8_t { Memory, HostStream };

    static constexpr size_t kBufferSize = 8192;

    // A source over bytes held in memory (shared, never copied again).
    static PdfSource memory(SharedBytes bytes);
    static PdfSource memory(Bytes bytes) { return memory(make_shared_bytes(std::move(bytes))); }
    // A source over a host stream, which it owns from now on.
    static PdfSource host_stream(std::unique_ptr<ReadSeek> stream);

    PdfSource(PdfSource&&) noexcept;
    PdfSource& operator=(PdfSource&&) noexcept;
    ~PdfSource();

    Kind kind() const { return kind_; }

    // Reads up to buf.size() bytes; 0 at the end of the data. A request of at least the buffer
    // size while the buffer is empty goes straight to the inner reader; otherwise the buffer is
    // refilled with one inner read and bytes are served from it.
    IoResult read(std::span<uint8_t> buf);
    // Every seek empties the buffer; a seek from the current position counts from the logical
    // position (the inner position less the bytes still buffered).
    IoPos seek(SeekPos pos);
    // Fills `buf` completely or fails (kind UnexpectedEof when the data ends first).
    IoStatus read_exact(std::span<uint8_t> buf);
    // Appends everything from the current position to the end; gives the count appended.
    IoResult read_to_end(Bytes& out);
    // Appends bytes up to and including the next LF (or to the end of the data), at most
    // `max_bytes` of them; gives the count appended (0 only at the end of the data).
    IoResult read_line(Bytes& out, size_t max_bytes = SIZE_MAX);

    // The whole document when it sits in memory, for readers that scan all of it.
    std::optional<ByteView> memory_view() const;

private:
    PdfSource() = default;
    IoResult inner_read(std::span<uint8_t> buf);
    IoPos inner_seek(SeekPos pos);

    Kind kind_ = Kind::Memory;
    std::vector<uint8_t> buffer_;
    size_t buf_pos_ = 0;
    size_t buf_fill_ = 0;
    // Memory
    SharedBytes bytes_;
    uint64_t mem_pos_ = 0;
    // HostStream
    std::unique_ptr<ReadSeek> stream_;
};

} // namespace pdf_kiln
