// Builds ZIP archives byte by byte for tests, including the malformed ones no ZIP library
// writes: repeated names, backslashes, wrong CRCs, encrypted flags, huge expansions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace kiln_test {

// Collects entries and serialises them as a ZIP archive. add() checksums and, if asked, compresses
// its data at once and queues the result; build() writes a local header and data for each entry,
// then the central directory from the same queue and the recorded offsets, then the end record.
// Names are neither checked nor merged, so repeated ones stay separate entries in the order added.
// build() leaves the queue unchanged, so more entries can follow it.
class ZipBuilder {
public:
    struct Options {
        bool deflate = true;
        bool bad_crc = false;
        // Sets only the header bit; the data is still written unencrypted.
        bool encrypted_flag = false;
    };

    ZipBuilder& add(std::string_view name, std::string_view data, Options o) {
        Entry e;
        e.name = std::string(name);
        e.size = data.size();
        e.crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // The CRC is of the uncompressed data; XOR with a non-zero constant guarantees a mismatch,
        // and both headers carry the same wrong value.
        if (o.bad_crc) e.crc ^= 0xDEADBEEF;
        e.flags = o.encrypted_flag ? 1 : 0;
        e.method = o.deflate ? 8 : 0;
        e.data = o.deflate ? raw_deflate(data) : std::string(data);
        entries_.push_back(std::move(e));
        return *this;
    }
    // Not a default argument, since GCC and Clang reject Options{} there while the enclosing class
    // is incomplete.
    ZipBuilder& add(std::string_view name, std::string_view data) {
        return add(name, data, Options{});
    }

    std::vector<uint8_t> build() const {
        std::string out;
        std::vector<uint32_t> offsets;
        for (const auto& e : entries_) {
            // Taken before the signature is written, since the directory must point at it. A
            // stored entry with a 1-byte name and 5 bytes of data takes 30 + 1 + 5 = 36, so the
            // next offset is 36.
            offsets.push_back(static_cast<uint32_t>(out.size()));
            u32(out, 0x04034b50);
            u16(out, 20);
            u16(out, e.flags);
            u16(out, e.method);
            u16(out, 0);
            u16(out, 0x21);
            u32(out, e.crc);
            u32(out, static_cast<uint32_t>(e.data.size()));
            u32(out, static_cast<uint32_t>(e.size));
            u16(out, static_cast<uint16_t>(e.name.size()));
            u16(out, 0);
            out += e.name;
            out += e.data;
        }
        const auto cd_start = static_cast<uint32_t>(out.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            const auto& e = entries_[i];
            u32(out, 0x02014b50);
            // High byte 3 marks a Unix origin, which gives the file mode in the external
            // attributes its meaning.
            u16(out, 0x031E);
            u16(out, 20);
            u16(out, e.flags);
            u16(out, e.method);
            u16(out, 0);
            u16(out, 0x21);
            u32(out, e.crc);
            u32(out, static_cast<uint32_t>(e.data.size()));
            u32(out, static_cast<uint32_t>(e.size));
            u16(out, static_cast<uint16_t>(e.name.size()));
            u16(out, 0);
            u16(out, 0);
            u16(out, 0);
            u16(out, 0);
            u32(out, 0100644u << 16);
            u32(out, offsets[i]);
            out += e.name;
        }
        // Measured before the end record is appended, which must not count towards it.
        const auto cd_size = static_cast<uint32_t>(out.size()) - cd_start;
        u32(out, 0x06054b50);
        u16(out, 0);
        u16(out, 0);
        u16(out, static_cast<uint16_t>(entries_.size()));
        u16(out, static_cast<uint16_t>(entries_.size()));
        u32(out, cd_size);
        u32(out, cd_start);
        u16(out, 0);
        return std::vector<uint8_t>(out.begin(), out.end());
    }

    static std::string raw_deflate(std::string_view data) {
        z_stream z{};
        // Negative window bits give a bare deflate stream without zlib's header and trailer, as
        // ZIP method 8 requires.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case lets the single Z_FINISH call complete; the string is then cut
        // to the bytes produced.
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:
    struct Entry {
        std::string name;
        std::string data;
        uint64_t size = 0;
        uint32_t crc = 0;
        uint16_t flags = 0;
        uint16_t method = 8;
    };
    static void u16(std::string& o, uint16_t v) {
        o.push_back(static_cast<char>(v & 0xFF));
        o.push_back(static_cast<char>(v >> 8));
    }
    // Low half first, so 0x04034b50 becomes the bytes 50 4b 03 04.
    static void u32(std::string& o, uint32_t v) {
        u16(o, static_cast<uint16_t>(v & 0xFFFF));
        u16(o, static_cast<uint16_t>(v >> 16));
    }
    std::vector<Entry> entries_;
};

inline constexpr std::string_view kMinimalContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";

// Points at the part the content types above declare, so the pair needs an entry named
// word/document.xml.
inline constexpr std::string_view kMinimalPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";

} // namespace kiln_test
