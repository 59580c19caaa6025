// A read-only reader of compound files (the small FAT file system inside DOC, XLS and PPT
// files, versions 3 and 4). Opening loads the header, the FAT, the mini-FAT, the directory and
// the mini stream once; streams are then handed out whole by name, their sectors read from the
// byte source at that moment.
//
// The reader is lenient where data runs short (sectors past the end of the file read as absent,
// streams come back shorter than declared, with a warning) and strict about the header, about
// a directory with no entry and about chains that loop. Every chain is bounded by the sectors the
// file actually holds, and nothing is reserved from a size the file declares.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cfb/byte_source.hpp"
#include "lib/errors.hpp"

namespace office_kiln::cfb {

template <class T> using CfbResult = std::expected<T, CfbError>;

// Sector numbers above this one (DIFSECT, FATSECT, ENDOFCHAIN, FREESECT and the reserved value
// before them) all end a chain or name no sector.
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr bool is_end_marker(uint32_t sector) {
    return sector > kMaxRegularSector;
}

struct CfbHeader {
    std::array<uint32_t, 109> difat{}; // as stored, end markers included
    uint64_t sector_size = 0;
    uint64_t mini_sector_size = 0;
    uint32_t num_fat_sectors = 0;
    uint32_t first_dir_sector = 0;
    uint32_t mini_stream_cutoff = 0;
    uint32_t first_mini_fat_sector = 0;
    uint32_t num_mini_fat_sectors = 0;
    uint32_t first_difat_sector = 0;
    uint32_t num_difat_sectors = 0;
    uint16_t major_version = 0;
    uint16_t minor_version = 0;

    static CfbResult<CfbHeader> parse(std::span<const uint8_t, 512> bytes);
};

enum class EntryType : uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 3 };

struct DirEntry {
    std::string name; // UTF-8
    EntryType entry_type = EntryType::Empty;
    uint8_t color = 0;
    uint32_t left_sibling = 0;
    uint32_t right_sibling = 0;
    uint32_t child = 0;
    uint32_t start_sector = 0;
    uint64_t size = 0;

    // One 128-byte entry; the high half of the size counts only in version 4.
    static DirEntry parse(std::span<const uint8_t, 128> bytes, uint16_t major_version);
};

// ⌊length / 128⌋ entries; a trailing partial entry is ignored.
std::vector<DirEntry> parse_directory(std::span<const uint8_t> bytes, uint16_t major_version);

// One little-endian value per 4 bytes; a trailing group of fewer than 4 bytes is ignored.
std::vector<uint32_t> bytes_to_u32s(std::span<const uint8_t> bytes);

class CompoundFile {
public:
    // Reads the structures from `source` (from its start). The source stays with the file.
    static CfbResult<CompoundFile> open(std::unique_ptr<ReadSeek> source);
    static CfbResult<CompoundFile> open_bytes(std::vector<uint8_t> bytes) {
        return open(std::make_unique<MemorySource>(std::move(bytes)));
    }

    // The first Stream entry whose name equals `name` with ASCII letters folded; storages are
    // never returned and the storage hierarchy plays no part.
    std::optional<size_t> find_stream(std::string_view name) const;

    // The whole stream. Moves the source's position, so it needs exclusive use of the file.
    // A stream whose chain ends before its declared size comes back as far as it goes, with a
    // warning; a chain that loops fails as InvalidFat.
    CfbResult<std::vector<uint8_t>> read_stream(std::string_view name);
    // The size the directory gives the stream that read_stream reads for `name`.
    std::optional<uint64_t> declared_size(std::string_view name) const;

    const CfbHeader& header() const { return header_; }
    const std::vector<DirEntry>& entries() const { return entries_; }
    const std::vector<uint32_t>& fat() const { return fat_; }
    const std::vector<uint32_t>& mini_fat() const { return mini_fat_; }
    const std::vector<uint8_t>& mini_stream() const { return mini_stream_; }

private:
    CompoundFile() = default;

    // Where sector n starts, or nothing when it starts at or past the end of the source.
    std::optional<uint64_t> sector_offset(uint32_t sector) const;
    // A FAT or DIFAT sector: what the source cannot supply reads as 0xFF bytes.
    CfbResult<std::vector<uint8_t>> read_table_sector(uint32_t sector);
    // What a chain is called when it turns out damaged: a fixed label (such as "the directory"),
    // or a stream's name, which is spelled out only when an error needs it.
    struct ChainName {
        ChainName(const char* label) : text(label) {}
        static ChainName stream(std::string_view name) {
            ChainName n("");
            n.text = name;
            n.is_stream = true;
            return n;
        }
        std::string describe() const;
        std::string_view text;
        bool is_stream = false;
    };
    // The bytes of the FAT chain from `start`, ending at an end marker, at a sector past the end
    // of the file or past the FAT; a sector met twice is a cycle, reported for `what`.
    // `expected` is the size the caller looks for (reserved up to the file's length).
    CfbResult<std::vector<uint8_t>> read_chain(uint32_t start, ChainName what,
                                               uint64_t expected = 0);
    CfbResult<void> load_fat();
    CfbResult<std::vector<uint8_t>> read_mini_chain(const DirEntry& entry) const;
    CfbResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf);

    std::unique_ptr<ReadSeek> source_;
    uint64_t source_len_ = 0;
    uint64_t sector_count_ = 0; // whole or partial sectors after the header
    CfbHeader header_;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> mini_fat_;
    std::vector<DirEntry> entries_;
    std::vector<uint8_t> mini_stream_;
    bool has_mini_stream_ = false; // the root entry names one (it may have been lost)
};

} // namespace office_kiln::cfb
