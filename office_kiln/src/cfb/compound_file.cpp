/*
 * Opens a compound file and reads its streams by name. Opening goes in a fixed order, since each
 * step needs the one before: the header gives the sector size, the source length gives the sector
 * count, the FAT then lets read_chain follow the directory, and the directory's first entry leads
 * to the mini stream. The FAT, directory, mini-FAT and mini stream stay in memory, and other
 * stream data is fetched from the source on request. Chains that loop are errors, whereas chains
 * that run past the available data yield the bytes found so far.
 */
#include "cfb/compound_file.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "cfb/text.hpp"
#include "log.hpp"
#include "util/debug_text.hpp"

namespace office_kiln::cfb {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Reads until `buf` is full or the source has nothing more, repeating interrupted reads.
CfbResult<size_t> read_full(ReadSeek& source, std::span<uint8_t> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        auto n = source.read(buf.subspan(got));
        if (!n) {
            // `got` is kept, so the repeated read goes on behind the bytes already stored.
            if (n.error().kind == pdf_kiln::IoErrorKind::Interrupted) continue;
            return std::unexpected(CfbError::io(n.error()));
        }
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

// Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged, so such characters
// must match exactly.
char ascii_fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
    return true;
}

constexpr std::string_view kLogTarget = "office_kiln::cfb";

// A chain that comes back to a sector it has visited: the FAT is damaged, and reading on would
// never end.
std::unexpected<CfbError> fat_cycle(const std::string& what, uint32_t sector) {
    return std::unexpected(CfbError::invalid_fat(
        fmt::format("the sector chain of {} loops back to sector {}", what, sector)));
}

// 2 to the power of (shift modulo 64).
uint64_t power_of_two(uint16_t shift) {
    return uint64_t{1} << (shift % 64);
}

} // namespace

// Accepts only 512-byte sectors for version 3 and 4096-byte sectors for version 4; the offset and
// table arithmetic of CompoundFile relies on this. The mini sector size is taken unchecked, which
// is why read_mini_chain guards its own arithmetic against overflow.
CfbResult<CfbHeader> CfbHeader::parse(std::span<const uint8_t, 512> b) {
    if (std::memcmp(b.data(), kSignature, sizeof kSignature) != 0)
        return std::unexpected(CfbError::invalid_header("bad magic signature"));
    CfbHeader h;
    h.minor_version = le16(b, 24);
    h.major_version = le16(b, 26);
    if (h.major_version != 3 && h.major_version != 4)
        return std::unexpected(CfbError::invalid_header(
            fmt::format("unsupported major version: {}", h.major_version)));
    const uint16_t byte_order = le16(b, 28);
    if (byte_order != 0xFFFE)
        return std::unexpected(
            CfbError::invalid_header(fmt::format("unsupported byte order: 0x{:04X}", byte_order)));
    h.sector_size = power_of_two(le16(b, 30));
    h.mini_sector_size = power_of_two(le16(b, 32));
    if (h.major_version == 3 && h.sector_size != 512)
        return std::unexpected(CfbError::invalid_header("v3 sector size must be 512"));
    if (h.major_version == 4 && h.sector_size != 4096)
        return std::unexpected(CfbError::invalid_header("v4 sector size must be 4096"));
    h.num_fat_sectors = le32(b, 44);
    h.first_dir_sector = le32(b, 48);
    h.mini_stream_cutoff = le32(b, 56);
    h.first_mini_fat_sector = le32(b, 60);
    h.num_mini_fat_sectors = le32(b, 64);
    h.first_difat_sector = le32(b, 68);
    h.num_difat_sectors = le32(b, 72);
    for (size_t i = 0; i < h.difat.size(); ++i) h.difat[i] = le32(b, 76 + 4 * i);
    return h;
}

DirEntry DirEntry::parse(std::span<const uint8_t, 128> b, uint16_t major_version) {
    DirEntry e;
    // The length is in bytes and includes the two-byte terminator. A value of 10 leaves 8 bytes,
    // or 4 units; an oversized value is capped at 62 bytes, or 31 units, so that the name stays
    // inside its 64-byte field.
    const uint16_t name_len = le16(b, 64);
    if (name_len >= 2) {
        const size_t units = std::min<size_t>(name_len - 2u, 62u) / 2;
        append_utf16le_lossy(e.name, b.subspan(0, units * 2));
    }
    switch (b[66]) {
    case 1: e.entry_type = EntryType::Storage; break;
    case 2: e.entry_type = EntryType::Stream; break;
    case 5: e.entry_type = EntryType::Root; break;
    default: e.entry_type = EntryType::Empty; break;
    }
    e.color = b[67];
    e.left_sibling = le32(b, 68);
    e.right_sibling = le32(b, 72);
    e.child = le32(b, 76);
    e.start_sector = le32(b, 116);
    e.size = le32(b, 120);
    // In version 3 the upper half is ignored, so whatever the file holds there cannot inflate the
    // size.
    if (major_version == 4) e.size |= uint64_t{le32(b, 124)} << 32;
    return e;
}

// Unused entries are kept, so an entry's index in the result is its position in the directory, and
// entry 0 is the one open() tests for the root. A trailing piece shorter than 128 bytes is
// dropped.
std::vector<DirEntry> parse_directory(std::span<const uint8_t> bytes, uint16_t major_version) {
    std::vector<DirEntry> out;
    out.reserve(bytes.size() / 128);
    for (size_t at = 0; at + 128 <= bytes.size(); at += 128)
        out.push_back(DirEntry::parse(bytes.subspan(at).first<128>(), major_version));
    return out;
}

std::vector<uint32_t> bytes_to_u32s(std::span<const uint8_t> bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = le32(bytes, 4 * i);
    return out;
}

// Seeks to an absolute offset each time, so callers need not care where an earlier read left the
// source. The result is short when the source ends first.
CfbResult<size_t> CompoundFile::read_at(uint64_t offset, std::span<uint8_t> buf) {
    if (auto s = source_->seek(SeekPos::at(offset)); !s)
        return std::unexpected(CfbError::io(s.error()));
    return read_full(*source_, buf);
}

// Sector 0 starts one sector size into the file, behind the header. An offset is returned exactly
// for sectors below sector_count_, so callers may index a bitmap of that size once this succeeds.
std::optional<uint64_t> CompoundFile::sector_offset(uint32_t sector) const {
    // At most (0xFFFFFFFA + 1) × 4096: no overflow in 64 bits.
    const uint64_t offset = (uint64_t{sector} + 1) * header_.sector_size;
    if (offset >= source_len_) return std::nullopt;
    return offset;
}

// Reads a sector of table entries, always at full size. Whatever the file lacks is filled with
// 0xFF, so that missing entries read as end markers and not as links to sector 0.
CfbResult<std::vector<uint8_t>> CompoundFile::read_table_sector(uint32_t sector) {
    std::vector<uint8_t> buf(header_.sector_size, 0xFF);
    const auto offset = sector_offset(sector);
    if (!offset) return buf;
    auto got = read_at(*offset, buf);
    if (!got) return std::unexpected(got.error());
    std::fill(buf.begin() + static_cast<ptrdiff_t>(*got), buf.end(), uint8_t{0xFF});
    return buf;
}

std::string CompoundFile::ChainName::describe() const {
    return is_stream ? fmt::format("stream '{}'", text) : std::string(text);
}

// Follows the FAT from `start` and joins the sectors' bytes. `expected` only sizes the allocation:
// the result may be longer, because the last sector is taken whole, or shorter, when the chain or
// the file ends early. Callers that know the true size must trim and check it.
CfbResult<std::vector<uint8_t>> CompoundFile::read_chain(uint32_t start, ChainName what,
                                                         uint64_t expected) {
    std::vector<uint8_t> out;
    if (is_end_marker(start)) return out;
    // One allocation for a stream of known size, but never more than the file could hold.
    out.reserve(static_cast<size_t>(std::min(expected, source_len_)));
    // Only sectors inside the file can be visited (a sector past the end ends the chain), so
    // one bit per such sector finds every loop at its first repeat.
    std::vector<bool> visited(sector_count_, false);
    std::vector<uint8_t> buf(header_.sector_size);
    uint32_t current = start;
    for (;;) {
        const auto offset = sector_offset(current);
        if (!offset) break;
        if (visited[current]) return fat_cycle(what.describe(), current);
        visited[current] = true;
        auto got = read_at(*offset, buf);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // A last sector cut off by the end of the file adds only the bytes it has, without the
        // padding that read_table_sector gives.
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*got));
        // No FAT entry exists for this sector, so its successor is unknown; the bytes read up to
        // here are still returned.
        if (current >= fat_.size()) break;
        current = fat_[current];
        if (is_end_marker(current)) break;
    }
    return out;
}

// Gathers the FAT's own sector numbers, first from the header's list and then from the DIFAT
// chain, and joins those sectors in that order. The order matters: with 512-byte sectors, the
// second FAT sector describes sectors 128 to 255. The chains are followed to their end markers;
// the counts in the header are not consulted.
CfbResult<void> CompoundFile::load_fat() {
    const uint64_t per_sector = header_.sector_size / 4;
    // FAT entries past the sectors the file holds can only describe sectors that read as
    // absent, so the FAT sectors that hold none of the file's entries are never loaded: a
    // header or DIFAT listing (or repeating) more FAT sectors than the file needs costs nothing.
    const uint64_t needed = (sector_count_ + per_sector - 1) / per_sector;
    std::vector<uint32_t> fat_sectors;
    auto take = [&](uint32_t s) {
        if (!is_end_marker(s) && fat_sectors.size() < needed) fat_sectors.push_back(s);
    };
    for (const uint32_t s : header_.difat) take(s);

    if (!is_end_marker(header_.first_difat_sector)) {
        std::vector<bool> visited(sector_count_, false);
        uint32_t current = header_.first_difat_sector;
        while (!is_end_marker(current)) {
            // A DIFAT sector past the end reads as 0xFF: no entries and no next sector.
            if (!sector_offset(current)) break;
            if (visited[current])
                return std::unexpected(CfbError::invalid_fat("DIFAT chain cycle detected"));
            visited[current] = true;
            auto sector = read_table_sector(current);
            if (!sector) return std::unexpected(sector.error());
            // The last entry of a DIFAT sector is the link to the next one, so a 512-byte sector
            // lists 127 FAT sectors and not 128.
            for (uint64_t i = 0; i + 1 < per_sector; ++i) take(le32(*sector, 4 * i));
            current = le32(*sector, 4 * (per_sector - 1));
        }
    }

    fat_.reserve(fat_sectors.size() * per_sector);
    for (const uint32_t s : fat_sectors) {
        // A FAT sector beyond the end of the file still contributes a full sector of end markers,
        // which keeps the entries of later FAT sectors at their right index.
        auto sector = read_table_sector(s);
        if (!sector) return std::unexpected(sector.error());
        for (uint64_t i = 0; i < per_sector; ++i) fat_.push_back(le32(*sector, 4 * i));
    }
    return {};
}

// The source must stand at its first byte, since the header is read without a seek.
CfbResult<CompoundFile> CompoundFile::open(std::unique_ptr<ReadSeek> source) {
    CompoundFile cf;
    cf.source_ = std::move(source);
    std::array<uint8_t, 512> head{};
    auto got = read_full(*cf.source_, head);
    if (!got) return std::unexpected(got.error());
    if (*got < head.size()) return std::unexpected(CfbError::io(unexpected_eof_error()));
    auto header = CfbHeader::parse(head);
    if (!header) return std::unexpected(header.error());
    cf.header_ = *header;

    auto end = cf.source_->seek(SeekPos::from_end(0));
    if (!end) return std::unexpected(CfbError::io(end.error()));
    cf.source_len_ = *end;
    const uint64_t ss = cf.header_.sector_size;
    // Counts the sectors behind the header, including a partial last one. A file of 1300 bytes
    // with 512-byte sectors gives 1299 / 512 = 2. The test before the division keeps a file no
    // longer than one sector from wrapping below zero.
    cf.sector_count_ = cf.source_len_ > ss ? (cf.source_len_ - ss + ss - 1) / ss : 0;

    if (auto fat = cf.load_fat(); !fat) return std::unexpected(fat.error());

    auto dir = cf.read_chain(cf.header_.first_dir_sector, "the directory");
    if (!dir) return std::unexpected(dir.error());
    cf.entries_ = parse_directory(*dir, cf.header_.major_version);
    // Without a single entry the file holds nothing to read: typically a file cut before its
    // directory, which must not pass for an empty document.
    if (cf.entries_.empty())
        return std::unexpected(CfbError::invalid_directory(
            cf.sector_offset(cf.header_.first_dir_sector)
                ? "it holds no entry"
                : fmt::format("its first sector {} lies past the end of the file ({} bytes); "
                              "the file is truncated",
                              cf.header_.first_dir_sector, cf.source_len_)));

    if (!is_end_marker(cf.header_.first_mini_fat_sector)) {
        auto mini = cf.read_chain(cf.header_.first_mini_fat_sector, "the mini-FAT");
        if (!mini) return std::unexpected(mini.error());
        cf.mini_fat_ = bytes_to_u32s(*mini);
    }

    // The root entry's start sector is where the mini stream begins in the FAT; entry 0 was shown
    // to exist by the check above.
    cf.has_mini_stream_ =
        cf.entries_[0].entry_type == EntryType::Root && !is_end_marker(cf.entries_[0].start_sector);
    if (cf.has_mini_stream_) {
        auto ms = cf.read_chain(cf.entries_[0].start_sector, "the mini stream");
        if (!ms) return std::unexpected(ms.error());
        cf.mini_stream_ = std::move(*ms);
    }
    return cf;
}

// Searches all entries in directory order and ignores the storage they belong to, so among streams
// of the same name the first one wins.
std::optional<size_t> CompoundFile::find_stream(std::string_view name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].entry_type == EntryType::Stream && names_match(entries_[i].name, name))
            return i;
    return std::nullopt;
}

// Collects a small stream from the mini stream in memory, following the mini-FAT. The entry's size
// must not be zero. For 150 bytes in mini sectors of 64, the passes take 64, 64 and 22 bytes, so
// the result needs no trimming.
CfbResult<std::vector<uint8_t>> CompoundFile::read_mini_chain(const DirEntry& entry) const {
    std::vector<uint8_t> out;
    if (is_end_marker(entry.start_sector)) return out;
    const uint64_t mss = header_.mini_sector_size;
    std::vector<bool> visited(mini_fat_.size(), false);
    uint32_t s = entry.start_sector;
    uint64_t remaining = entry.size;
    for (;;) {
        // A number beyond the mini-FAT has no entry to mark, but its bytes may still lie in the
        // mini stream; they are taken and the chain ends there.
        if (s < mini_fat_.size()) {
            if (visited[s])
                return std::unexpected(CfbError::invalid_fat(
                    fmt::format("the mini-FAT chain of stream '{}' loops back to mini sector {}",
                                entry.name, s)));
            visited[s] = true;
        }
        const uint64_t n = std::min(mss, remaining);
        uint64_t offset = 0, stop = 0;
        const bool overflow = __builtin_mul_overflow(uint64_t{s}, mss, &offset) ||
                              __builtin_add_overflow(offset, n, &stop);
        if (overflow || stop > mini_stream_.size()) {
            // The mini stream ends inside this mini sector: keep the part that exists, and let
            // read_stream report the shortfall.
            if (!overflow && offset < mini_stream_.size())
                out.insert(out.end(), mini_stream_.begin() + static_cast<ptrdiff_t>(offset),
                           mini_stream_.end());
            break;
        }
        out.insert(out.end(), mini_stream_.begin() + static_cast<ptrdiff_t>(offset),
                   mini_stream_.begin() + static_cast<ptrdiff_t>(stop));
        if (s >= mini_fat_.size()) break;
        s = mini_fat_[s];
        if (is_end_marker(s)) break;
        remaining -= n;
        if (remaining == 0) break;
    }
    return out;
}

CfbResult<std::vector<uint8_t>> CompoundFile::read_stream(std::string_view name) {
    const auto index = find_stream(name);
    if (!index) return std::unexpected(CfbError::stream_not_found(std::string(name)));
    const DirEntry& entry = entries_[*index];
    // An empty stream needs no chain, so its start sector is not looked at.
    if (entry.size == 0) return std::vector<uint8_t>();
    CfbResult<std::vector<uint8_t>> bytes;
    // Small streams live in the mini stream, even when the file lost it: read through the
    // FAT, their mini sector numbers would name unrelated bytes.
    if (entry.size >= header_.mini_stream_cutoff || !has_mini_stream_) {
        bytes = read_chain(entry.start_sector, ChainName::stream(entry.name), entry.size);
        // Chains deliver whole sectors: a 1300-byte stream arrives as three sectors of 512, or
        // 1536 bytes, and loses the last 236 here.
        if (bytes && bytes->size() > entry.size) bytes->resize(static_cast<size_t>(entry.size));
    } else {
        bytes = read_mini_chain(entry);
    }
    // What can be read is handed out, but never as if it were the whole stream.
    if (bytes && bytes->size() < entry.size)
        pdf_kiln::log::warn(kLogTarget,
                            "stream '{}' is cut short: {} of its {} bytes can be read (the file "
                            "is truncated or its sector chains are damaged)",
                            pdf_kiln::util::printable(entry.name, 128), bytes->size(), entry.size);
    return bytes;
}

// Gives the size recorded in the directory without reading the stream. In a damaged file
// read_stream may return fewer bytes than this.
std::optional<uint64_t> CompoundFile::declared_size(std::string_view name) const {
    const auto index = find_stream(name);
    if (!index) return std::nullopt;
    return entries_[*index].size;
}

} // namespace office_kiln::cfb
