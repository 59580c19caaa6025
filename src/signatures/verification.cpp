/*
 * Decides whether the signatures of a document hold over the bytes of its file. verify_signatures
 * passes each listed signature to verify_signature, stops at the first that fails, and keeps the
 * furthest covered end to judge what follows it. verify_signature checks the shape of the byte
 * range before it reads anything, then compares the gap with /Contents, and last runs the CMS
 * check, which obtains the digest through a callback. File bytes arrive through read_at in bounded
 * pieces, so the file need not be in memory.
 */
#include "signatures/verification.hpp"

#include <algorithm>

#include "crypto/cms.hpp"
#include "crypto/provider.hpp"
#include "log.hpp"
#include "signatures/revision.hpp"
#include "source.hpp"

namespace pdf_kiln::signatures {

namespace {

constexpr size_t kChunk = 65536;

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The gap between the two ranges must be exactly "<", the hex digits of /Contents, ">".
bool gap_is_contents(ByteView gap, const Bytes& contents) {
    if (gap.size() < 2 || gap.front() != '<' || gap.back() != '>') return false;
    const ByteView digits = gap.subspan(1, gap.size() - 2);
    // Exactly two digits for each byte, with no white space and no omitted last digit, although
    // PDF syntax allows both. Contents of 4 bytes need a gap of 10.
    if (digits.size() != contents.size() * 2) return false;
    for (size_t i = 0; i < contents.size(); ++i) {
        const int hi = hex_value(digits[2 * i]);
        const int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0 || ((hi << 4) | lo) != contents[i]) return false;
    }
    return true;
}

// Whether the bytes after `covered_end` are later revisions of the document, appended as
// incremental updates: the file's newest cross-reference section starts there and the file ends
// with its end marker. Each signature then holds over its own range; bytes appended anyhow
// (no revision of their own) still make the verdict false.
bool is_later_revision(uint64_t file_length, uint64_t covered_end,
                       const std::function<bool(uint64_t, std::span<uint8_t>)>& read_at) {
    if (covered_end >= file_length) return false;
    // At most the last 1024 bytes, and none from before covered_end, so a marker inside the
    // covered part cannot count. In a file of 5000 bytes, an end at 4700 reads from 4700, an end
    // at 1000 from 3976.
    const uint64_t from = file_length - std::min<uint64_t>(file_length - covered_end, 1024);
    Bytes tail(static_cast<size_t>(file_length - from));
    if (!read_at(from, tail)) return false;
    std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.ends_with("%%EOF")) return false;
    const auto newest = find_startxref_in_tail(tail);
    // An offset below covered_end would name a section that was already there when the signature
    // was made, not one from a later revision.
    return newest && *newest >= covered_end && *newest < file_length;
}

} // namespace

bool verify_signature(const SignatureInfo& info, uint64_t file_length,
                      const std::function<bool(uint64_t, std::span<uint8_t>)>& read_at,
                      uint64_t& covered_end) {
    // The complete flag vouches for exactly four elements, which the indexing below relies on.
    if (!info.byte_range_complete || !info.contents) return false;
    const auto& r = info.byte_range;
    // Must come before the casts, which would turn -1 into a huge unsigned value.
    if (std::any_of(r.begin(), r.end(), [](int64_t v) { return v < 0; })) return false;
    const auto start1 = static_cast<uint64_t>(r[0]), len1 = static_cast<uint64_t>(r[1]);
    const auto start2 = static_cast<uint64_t>(r[2]), len2 = static_cast<uint64_t>(r[3]);
    uint64_t end2 = 0;
    // The first range starts at 0, so len1 is also its end and the gap is start2 - len1. For 0,
    // 10200, 18394, 1606 the gap is 8194 bytes and end2 is 20000.
    if (start1 != 0 || len1 >= start2 || __builtin_add_overflow(start2, len2, &end2) ||
        end2 > file_length)
        return false;
    const uint64_t gap_len = start2 - len1;
    // A /Contents value far beyond any real container is not read into memory.
    if (gap_len > 2 * info.contents->size() + 2) return false;
    Bytes gap(static_cast<size_t>(gap_len));
    if (!read_at(len1, gap) || !gap_is_contents(gap, *info.contents)) return false;

    const auto provider = crypto::active_crypto_provider();
    // Hashes both ranges as one run of bytes, in chunks. Empty bytes come back when the algorithm
    // has no hasher or a read fails.
    const crypto::ContentDigest digest = [&](crypto::HashAlgorithm alg) -> Bytes {
        auto hasher = provider->hasher(alg);
        if (!hasher) return {};
        Bytes chunk(kChunk);
        for (const auto& [at, len] : {std::pair{start1, len1}, std::pair{start2, len2}}) {
            for (uint64_t done = 0; done < len;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, len - done));
                if (!read_at(at + done, std::span(chunk).first(n))) return {};
                (*hasher)->update(ByteView(chunk).first(n));
                done += n;
            }
        }
        return (*hasher)->finalize();
    };
    auto ok = crypto::verify_detached_cms(*info.contents, digest);
    if (!ok) {
        log::debug("pdf_kiln::signatures", "Signature does not verify: {}", ok.error().message());
        return false;
    }
    // Set on success only; after a failure the caller's value is unchanged.
    covered_end = end2;
    return true;
}

bool verify_signatures(const PdfDocument& doc) {
    auto infos = list_signature_infos(doc);
    // A document without signatures is answered with false, not counted as having nothing wrong.
    if (!infos || infos->empty()) return false;
    // Held until the function returns, because read_at seeks and then reads, and the position
    // between the two must not move.
    auto source = doc.source.lock();
    auto length = source->seek(SeekPos::from_end(0));
    if (!length) return false;
    const auto read_at = [&](uint64_t at, std::span<uint8_t> out) {
        return source->seek(SeekPos::at(at)).has_value() && source->read_exact(out).has_value();
    };
    uint64_t latest_end = 0;
    for (const SignatureInfo& info : *infos) {
        uint64_t end = 0;
        if (!verify_signature(info, *length, read_at, end)) return false;
        // Signatures come in the order of their fields, not of their place in the file, so the
        // maximum is needed.
        latest_end = std::max(latest_end, end);
    }
    return latest_end == *length || is_later_revision(*length, latest_end, read_at);
}

} // namespace pdf_kiln::signatures
