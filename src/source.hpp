// The byte source of a document: one seekable reader over the document's bytes in memory or
// over a host stream. A host stream is read through a small cache of aligned blocks, each
// fetched with one request to the host, so the many small reads and seeks of the parsers cost
// a round trip only when they reach bytes not read recently.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "object.hpp"
#include "read_seek.hpp"

namespace pdf_kiln {

using IoResult = std::expected<size_t, IoError>;
using IoPos = std::expected<uint64_t, IoError>;
using IoStatus = std::expected<void, IoError>;

class PdfSource {
public:
    enum class Kind : uint8_t { Memory, HostStream };

    // One host request fills one block; the cache keeps the most recently used blocks. A page's
    // objects are read from a few places at a time, which four blocks hold; more only kept a
    // small document whole for the length of a whole-document run, a megabyte of its peak
    // memory, to spare a few dozen requests.
    static constexpr size_t kBlockSize = 65536;
    static constexpr size_t kMaxBlocks = 4;

    // A source over bytes held in memory (shared, never copied again).
    static PdfSource memory(SharedBytes bytes);
    static PdfSource memory(Bytes bytes) { return memory(make_shared_bytes(std::move(bytes))); }
    // A source over a host stream, which it owns from now on.
    static PdfSource host_stream(std::unique_ptr<ReadSeek> stream);

    PdfSource(PdfSource&&) noexcept;
    PdfSource& operator=(PdfSource&&) noexcept;
    ~PdfSource();

    Kind kind() const { return kind_; }

    // Reads up to buf.size() bytes; 0 at the end of the data. A host stream is served from the
    // block holding the position, fetched first when it is not cached.
    IoResult read(std::span<uint8_t> buf);
    // Moves the position; cached blocks stay valid, so reading near earlier reads after a seek
    // asks the host nothing.
    IoPos seek(SeekPos pos);
    // Fills `buf` completely or fails (kind UnexpectedEof when the data ends first).
    IoStatus read_exact(std::span<uint8_t> buf);
    // Appends everything from the current position to the end; gives the count appended. A
    // host stream is read past the cache.
    IoResult read_to_end(Bytes& out);
    // Reads up to buf.size() bytes from the current position, as many as there are: for a host
    // stream straight from the host, past the block cache (for large windows read once).
    IoResult read_window(std::span<uint8_t> buf);
    // Appends bytes up to and including the next LF (or to the end of the data), at most
    // `max_bytes` of them; gives the count appended (0 only at the end of the data).
    IoResult read_line(Bytes& out, size_t max_bytes = SIZE_MAX);

    // The whole document when it sits in memory, for readers that scan all of it.
    std::optional<ByteView> memory_view() const;

    // Host requests made so far (0 for memory).
    uint64_t host_reads() const { return host_reads_; }

private:
    struct Block {
        uint64_t index = 0;
        uint64_t last_use = 0;
        // kBlockSize bytes of room, allocated without clearing: a block is read into it, and
        // a small file fills only a little of it.
        std::unique_ptr<uint8_t[]> room;
        size_t size = 0; // bytes held; short of a block only at the end of the data
    };

    PdfSource() = default;
    // The bytes of the cached block that holds `pos`, from `pos` on (empty at the end of the
    // data), fetching the block when needed.
    std::expected<ByteView, IoError> bytes_at(uint64_t pos);
    std::expected<Block*, IoError> fetch(uint64_t index);

    Kind kind_ = Kind::Memory;
    uint64_t pos_ = 0;
    // Memory
    SharedBytes bytes_;
    // HostStream
    std::unique_ptr<ReadSeek> stream_;
    std::vector<Block> blocks_;
    uint64_t use_clock_ = 0;
    uint64_t host_reads_ = 0;
};

} // namespace pdf_kiln
