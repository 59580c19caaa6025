// The ZIP archive reader under the package code (libzip), with the entry table that packages
// need: one entry per distinct stored name, in central-directory order, reading the data of
// the name's last listing; and a bound on what entries may decompress to.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors.hpp"
#include "util/seeded_hash.hpp"

struct zip;
struct zip_source;

namespace office_kiln::core {

ZipError zip_error_from_code(int code);

struct ZipEntry {
    std::string name;           // stored name as libzip decodes it
    uint64_t declared_size = 0; // uncompressed size from the directory (not trusted)
    uint64_t index = 0;         // libzip index of the listing whose data is read
    std::optional<uint32_t> crc;
};

class ZipArchive {
public:
    // Opens the archive over its source; fails with the ZIP error of libzip.
    static CoreResult<ZipArchive> from_bytes(std::vector<uint8_t> bytes);
    // The caller keeps `bytes` alive as long as the archive.
    static CoreResult<ZipArchive> from_borrowed(std::span<const uint8_t> bytes);
    // Opening the file fails with an I/O error, reading it as an archive with a ZIP error.
    static CoreResult<ZipArchive> from_file(const std::filesystem::path& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    size_t size() const { return entries_.size(); }
    const ZipEntry& entry(size_t i) const { return entries_[i]; }
    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry stored under exactly this name.
    std::optional<size_t> find_exact(std::string_view name) const;
    // The entries whose names equal `name` once "\" reads as "/" and ASCII letters are folded,
    // in directory order; null when there is none. Found through an index, so looking up many
    // names costs no scan of the directory per name.
    const std::vector<size_t>* find_folded(std::string_view name) const;
    // Whether the entry can be opened without decompressing (its local header reads).
    bool can_open_raw(size_t i);

    // Reads and decompresses entry i. Fails as MissingPart (with `requested`) when the entry
    // cannot be opened for reading (encrypted, unsupported method, damaged header), as an I/O
    // error when the system fails a read, as a ZIP error naming the part when its data does
    // not inflate, and as LimitExceeded when the entry, or everything read from the archive so
    // far, passes the decompression cap. A CRC mismatch after at least one byte is ignored.
    CoreResult<std::vector<uint8_t>> read(size_t i, std::string_view requested);

    // The first LimitExceeded failure of read, kept: readers that pass over parts they cannot
    // read still fail the document with it instead of opening it without those parts.
    const std::optional<CoreError>& limit_failure() const { return limit_failure_; }

private:
    struct Handle;
    explicit ZipArchive(std::unique_ptr<Handle> h);
    static CoreResult<ZipArchive> from_source(zip_source* src, std::unique_ptr<Handle> h);

    std::unique_ptr<Handle> handle_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, size_t, pdf_kiln::util::SeededHash, std::equal_to<>> by_name_;
    std::unordered_map<std::string, std::vector<size_t>, pdf_kiln::util::SeededHash,
                       std::equal_to<>>
        by_folded_name_;
    std::vector<uint64_t> counted_; // bytes of each entry counted towards the package total
    uint64_t total_ = 0;
    std::optional<CoreError> limit_failure_;

    // Records the first bound failure and hands it back.
    CoreError limit_failure(CoreError e) {
        if (!limit_failure_) limit_failure_ = e;
        return e;
    }
};

// An entry's text deflated as it comes, piece by piece, into the very bytes the archive would
// store for the text given whole: a part of hundreds of megabytes is never held, only its
// compressed bytes.
class DeflatedText {
public:
    DeflatedText();
    DeflatedText(DeflatedText&&) noexcept;
    DeflatedText& operator=(DeflatedText&&) noexcept;
    ~DeflatedText();

    void append(std::string_view piece);

    struct State; // the stream, its compressed bytes, and the text's size and checksum

private:
    friend class ZipWriter;
    std::unique_ptr<State> state_;
};

// The ZIP archive writer under the package code. Every entry is written the same way, so two
// archives built by the same calls are identical: Deflate at level 6, dated 1980-01-01
// 00:00:00, a regular file with mode 0644, no ZIP64 request, no encryption, no comment. A name
// that the archive already holds is refused ("Duplicate filename: {}").
class ZipWriter {
public:
    static CoreResult<ZipWriter> create();
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // Adds an entry; its data is compressed when the archive is finished.
    CoreResult<void> add_entry(std::string_view name, std::vector<uint8_t> data);
    CoreResult<void> add_entry(std::string_view name, std::string_view data) {
        return add_entry(name, std::vector<uint8_t>(data.begin(), data.end()));
    }
    // Takes the text over as it is: a large part written as text is never copied.
    CoreResult<void> add_entry(std::string_view name, std::string&& data);
    // The same for a text deflated as it was written.
    CoreResult<void> add_entry(std::string_view name, DeflatedText&& text);
    // Writes the entries and the central directory and returns the archive's bytes.
    CoreResult<std::vector<uint8_t>> finish();

private:
    struct Handle;
    explicit ZipWriter(std::unique_ptr<Handle> h);
    // Keeps the data in `store` until the archive is finished and adds the entry over it.
    template <class Bytes>
    CoreResult<void> add_stored(std::string_view name, Bytes data, std::deque<Bytes>& store);
    std::unique_ptr<Handle> handle_;
};

// Writes `bytes` to `path` without ever leaving a half-written file there: the data goes to a
// new file in the same directory (mode 0666 less the umask, or the mode of the file it
// replaces), which is then renamed over `path`. When `path` is a symbolic link, the file it
// points to is written and the link stays. Fails with an I/O error.
CoreResult<void> write_file_replacing(const std::filesystem::path& path,
                                      std::span<const uint8_t> bytes);

} // namespace office_kiln::core
