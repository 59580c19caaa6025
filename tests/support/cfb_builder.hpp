// Writes small compound files for tests: a root entry and named streams, streams below the
// mini-stream cutoff kept in the mini stream. The layout is fixed and reported back so that a
// test can damage a FAT entry, a header field or a directory entry at a known place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace kiln_test {

// Lays out a compound file in one pass over the given streams and returns its bytes together with
// the positions a test needs to patch it. build_cfb() packs small streams into the mini stream,
// sizes the FAT, places the remaining data in sectors, and writes the directory and header last,
// once the start sectors are known. The sector numbers in CfbLayout refer to that finished image,
// and its put and set methods overwrite bytes in place without adjusting anything else.
struct CfbStream {
    std::string name; // ASCII
    std::vector<uint8_t> data;
    bool storage = false; // a storage entry of this name instead of a stream
};

struct CfbLayout {
    std::vector<uint8_t> bytes;
    uint64_t sector_size = 512;
    uint32_t fat_sectors = 0;       // FAT sectors are sectors 0 .. fat_sectors - 1, then DIFAT
    uint32_t dir_start = 0;         // first directory sector
    uint32_t mini_fat_start = 0;    // 0xFFFFFFFE when there is none
    uint32_t mini_stream_start = 0; // 0xFFFFFFFE when there is none
    // Indexed like the input streams; empty streams and storages hold 0xFFFFFFFE.
    std::vector<uint32_t> starts;   // each stream's start sector (mini sector for small ones)

    // The header fills one whole sector ahead of sector 0, hence the + 1: with 512-byte sectors,
    // sector 0 starts at 512 and sector 3 at 2048.
    uint64_t sector_offset(uint32_t sector) const { return (uint64_t{sector} + 1) * sector_size; }
    // Little-endian, without a bounds check: `at` + 3 must lie inside `bytes`.
    void put32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void put16(uint64_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Overwrites FAT entry `sector` (every FAT sector follows the header in order).
    void set_fat(uint32_t sector, uint32_t value) {
        // A FAT sector holds 128 entries at 512 bytes, so entry 130 is the third one of FAT sector
        // 1, at 1024 + 8 = 1032.
        const uint64_t per = sector_size / 4;
        put32(sector_offset(static_cast<uint32_t>(sector / per)) + 4 * (sector % per), value);
    }
    // Byte offset of directory entry `index` (the directory is one contiguous run here).
    uint64_t dir_entry_offset(uint32_t index) const {
        // Entry 0 is the root, so input stream i is entry i + 1.
        return sector_offset(dir_start) + 128 * uint64_t{index};
    }
};

struct CfbOptions {
    // 4 selects 4096-byte sectors; other values get 512.
    uint16_t major_version = 3;
    // Streams strictly smaller than this go to the mini stream; one of exactly this size takes
    // regular sectors. The header records the same value.
    uint32_t mini_cutoff = 4096;
    bool use_mini_stream = true; // false: every stream in regular sectors
};

inline CfbLayout build_cfb(const std::vector<CfbStream>& streams, CfbOptions opt = {}) {
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
    CfbLayout out;
    out.sector_size = opt.major_version == 4 ? 4096 : 512;
    const uint64_t ss = out.sector_size;
    const uint64_t mss = 64;
    // Rounds up: 65 bytes in units of 64 take 2 sectors, 0 bytes take none.
    auto sectors_for = [](uint64_t n, uint64_t unit) { return (n + unit - 1) / unit; };

    // Which streams go to the mini stream, and their mini sectors.
    std::vector<uint8_t> mini;
    std::vector<uint32_t> mini_fat;
    std::vector<bool> in_mini(streams.size(), false);
    out.starts.assign(streams.size(), kEnd);
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        if (s.storage || s.data.empty() || !opt.use_mini_stream || s.data.size() >= opt.mini_cutoff)
            continue;
        in_mini[i] = true;
        const uint32_t first = static_cast<uint32_t>(mini_fat.size());
        const uint64_t n = sectors_for(s.data.size(), mss);
        // Links consecutive mini sectors: a 130-byte stream starting at mini sector 0 adds the
        // entries 1, 2 and the end mark.
        for (uint64_t k = 0; k < n; ++k)
            mini_fat.push_back(k + 1 < n ? static_cast<uint32_t>(first + k + 1) : kEnd);
        out.starts[i] = first;
        mini.insert(mini.end(), s.data.begin(), s.data.end());
        // Padding to whole mini sectors keeps the next stream's start equal to the number of mini
        // FAT entries so far.
        mini.resize(mini_fat.size() * mss, 0);
    }

    const uint64_t entries = streams.size() + 1;
    const uint64_t dir_sectors = sectors_for(entries * 128, ss);
    const uint64_t mini_fat_sectors = sectors_for(mini_fat.size() * 4, ss);
    const uint64_t mini_stream_sectors = sectors_for(mini.size(), ss);
    // This sum has to match what is placed below, because the FAT is sized from it and place()
    // does not grow it.
    uint64_t data_sectors = dir_sectors + mini_fat_sectors + mini_stream_sectors;
    for (size_t i = 0; i < streams.size(); ++i)
        if (!in_mini[i] && !streams[i].storage)
            data_sectors += sectors_for(streams[i].data.size(), ss);
    // FAT sectors past the header's 109 are listed in DIFAT sectors placed after the FAT.
    const uint64_t per = ss / 4;
    uint64_t fat_sectors = 1, difat_sectors = 0;
    // The FAT also has to cover its own sectors and the DIFAT, so it grows until everything fits.
    // With 128 entries per sector, 127 data sectors fit in one FAT sector (1 + 127), while 128
    // need a second.
    for (;;) {
        difat_sectors = fat_sectors > 109 ? sectors_for(fat_sectors - 109, per - 1) : 0;
        if (fat_sectors * per >= fat_sectors + difat_sectors + data_sectors) break;
        ++fat_sectors;
    }
    out.fat_sectors = static_cast<uint32_t>(fat_sectors);

    std::vector<uint32_t> fat(fat_sectors * per, kFree);
    for (uint64_t k = 0; k < fat_sectors; ++k) fat[k] = kFatSect;
    for (uint64_t k = 0; k < difat_sectors; ++k) fat[fat_sectors + k] = 0xFFFFFFFC;
    std::vector<uint32_t> difat(difat_sectors * per, kFree);
    // The last slot of a DIFAT sector is kept for the link to the next one, hence per - 1. At 512
    // bytes, FAT sector 109 goes to slot 0 of the first and FAT sector 236 to slot 0 of the
    // second.
    for (uint64_t k = 109; k < fat_sectors; ++k) {
        const uint64_t d = (k - 109) / (per - 1), slot = (k - 109) % (per - 1);
        difat[d * per + slot] = static_cast<uint32_t>(k);
    }
    for (uint64_t d = 0; d < difat_sectors; ++d)
        difat[d * per + per - 1] =
            d + 1 < difat_sectors ? static_cast<uint32_t>(fat_sectors + d + 1) : kEnd;
    uint32_t next = static_cast<uint32_t>(fat_sectors + difat_sectors);
    std::vector<uint8_t> body; // sectors after the FAT
    // Appends the data to `body` and chains its sectors in the FAT. `next` and `body` must advance
    // together, since a sector's place in the file follows from its number. Empty data takes no
    // sector and yields the end mark.
    auto place = [&](const uint8_t* data, uint64_t size) -> uint32_t {
        if (size == 0) return kEnd;
        const uint32_t first = next;
        const uint64_t n = sectors_for(size, ss);
        for (uint64_t k = 0; k < n; ++k) fat[first + k] = k + 1 < n ? first + k + 1 : kEnd;
        body.insert(body.end(), data, data + size);
        body.resize(body.size() + (n * ss - size), 0);
        next += static_cast<uint32_t>(n);
        return first;
    };

    // Directory entries: root, then one per stream, chained through right siblings.
    std::vector<uint8_t> dir(dir_sectors * ss, 0);
    auto put_entry = [&](uint64_t index, const std::string& name, uint8_t type, uint32_t start,
                         uint64_t size, uint32_t child, uint32_t right) {
        uint8_t* e = dir.data() + 128 * index;
        for (size_t c = 0; c < name.size() && c < 31; ++c) e[2 * c] = static_cast<uint8_t>(name[c]);
        // Counts bytes of UTF-16 including the terminator: a 4-letter name gives (4 + 1) * 2 = 10.
        // The 64-byte field leaves room for 31 characters, so longer names are cut.
        const uint16_t name_len =
            static_cast<uint16_t>((std::min<size_t>(name.size(), 31) + 1) * 2);
        std::memcpy(e + 64, &name_len, 2);
        e[66] = type;
        e[67] = 1; // black
        const uint32_t none = kFree;
        std::memcpy(e + 68, &none, 4);
        std::memcpy(e + 72, &right, 4);
        std::memcpy(e + 76, &child, 4);
        std::memcpy(e + 116, &start, 4);
        const uint32_t lo = static_cast<uint32_t>(size), hi = static_cast<uint32_t>(size >> 32);
        std::memcpy(e + 120, &lo, 4);
        std::memcpy(e + 124, &hi, 4);
    };
    // Unused slots in the last directory sector need explicit "none" links, because a zero would
    // point to entry 0, the root. Two streams make 3 entries, which leaves slot 3 of a 512-byte
    // sector to fill.
    for (uint64_t i = streams.size() + 1; i < dir.size() / 128; ++i) {
        const uint32_t none = kFree;
        std::memcpy(dir.data() + 128 * i + 68, &none, 4);
        std::memcpy(dir.data() + 128 * i + 72, &none, 4);
        std::memcpy(dir.data() + 128 * i + 76, &none, 4);
    }

    // The directory takes its sectors first but is filled last, since its entries need the start
    // sectors found below. `body` is still empty here, so the zeroed space lies at its front.
    out.dir_start = next;
    next += static_cast<uint32_t>(dir_sectors);
    for (uint64_t k = 0; k < dir_sectors; ++k)
        fat[out.dir_start + k] = k + 1 < dir_sectors ? out.dir_start + k + 1 : kEnd;
    body.resize(dir_sectors * ss);

    // Filled with 0xFF so that entries past the last mini sector read as free.
    std::vector<uint8_t> mini_fat_bytes(mini_fat_sectors * ss, 0xFF);
    for (size_t k = 0; k < mini_fat.size(); ++k)
        std::memcpy(&mini_fat_bytes[4 * k], &mini_fat[k], 4);
    out.mini_fat_start = place(mini_fat_bytes.data(), mini_fat_bytes.size());
    out.mini_stream_start = place(mini.data(), mini.size());
    for (size_t i = 0; i < streams.size(); ++i)
        if (!in_mini[i] && !streams[i].storage)
            out.starts[i] = place(streams[i].data.data(), streams[i].data.size());

    // The root entry carries the start and size of the mini stream, and its child link leads to
    // the first stream's entry.
    put_entry(0, "Root Entry", 5, out.mini_stream_start, mini.size(), streams.empty() ? kFree : 1,
              kFree);
    for (size_t i = 0; i < streams.size(); ++i) {
        // Stream i is entry i + 1, so its right sibling is i + 2. Siblings keep the input order,
        // not a name order.
        const uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree;
        put_entry(i + 1, streams[i].name, streams[i].storage ? 1 : 2, out.starts[i],
                  streams[i].data.size(), kFree, right);
    }
    std::memcpy(body.data(), dir.data(), dir.size());

    // Header.
    std::vector<uint8_t> header(ss, 0);
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), sig, 8);
    auto h16 = [&](size_t at, uint16_t v) { std::memcpy(&header[at], &v, 2); };
    auto h32 = [&](size_t at, uint32_t v) { std::memcpy(&header[at], &v, 4); };
    h16(24, 0x3E);
    h16(26, opt.major_version);
    h16(28, 0xFFFE);
    // Sector size as a power of two: 2^12 = 4096 or 2^9 = 512. The 6 below gives the 64-byte mini
    // sector in the same way.
    h16(30, opt.major_version == 4 ? 12 : 9);
    h16(32, 6);
    // The directory sector count is used only by version 4; version 3 keeps it zero.
    h32(40, opt.major_version == 4 ? static_cast<uint32_t>(dir_sectors) : 0);
    h32(44, static_cast<uint32_t>(fat_sectors));
    h32(48, out.dir_start);
    h32(56, opt.mini_cutoff);
    h32(60, out.mini_fat_start);
    h32(64, static_cast<uint32_t>(mini_fat_sectors));
    h32(68, difat_sectors ? static_cast<uint32_t>(fat_sectors) : kEnd);
    h32(72, static_cast<uint32_t>(difat_sectors));
    // The first 109 FAT sectors are listed in the header itself; unused slots are marked free.
    for (size_t k = 0; k < 109; ++k)
        h32(76 + 4 * k, k < fat_sectors ? static_cast<uint32_t>(k) : kFree);

    // Header, FAT, DIFAT, body: this order is the one the sector numbers were assigned in, so
    // changing it would break the chains.
    out.bytes = std::move(header);
    std::vector<uint8_t> fat_bytes(fat.size() * 4);
    std::memcpy(fat_bytes.data(), fat.data(), fat_bytes.size());
    out.bytes.insert(out.bytes.end(), fat_bytes.begin(), fat_bytes.end());
    std::vector<uint8_t> difat_bytes(difat.size() * 4);
    // An empty vector may return a null pointer, which memcpy must not get even for zero bytes.
    if (!difat.empty()) std::memcpy(difat_bytes.data(), difat.data(), difat_bytes.size());
    out.bytes.insert(out.bytes.end(), difat_bytes.begin(), difat_bytes.end());
    out.bytes.insert(out.bytes.end(), body.begin(), body.end());
    return out;
}

} // namespace kiln_test
