// Object streams (ISO 32000-1, 7.5.7): a stream whose decoded data holds several indirect
// objects. `index_object_stream` decodes one and reads its header once; members are then parsed
// one at a time, on demand. `parse_object_stream` parses them all at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "object.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

using ObjectStreamMembers = std::unordered_map<uint32_t, Object, util::IntHash>;

inline constexpr int64_t kMaxObjectStreamN = 1000000;
inline constexpr int64_t kMaxObjectStreamFirst = 10000000;

// The decoded data of one object stream with its header of number/offset pairs, ready for
// parsing single members. Looking a member up is a table lookup; only that member is parsed.
class ObjectStreamIndex {
public:
    // The member `number`: the last pair of that number whose object parses (a number listed
    // twice keeps the later member), or nothing when no pair of that number parses. Failures
    // are logged. Parsing is bounded in total by a multiple of the data's size, so a hostile
    // header that points many members at long objects costs linear work.
    std::optional<Object> member(uint32_t number);
    // Like `member`, but a member that is a plain dictionary comes back holding only the
    // entries named in `keys` (see parse_dictionary_subset); other members come back whole.
    std::optional<Object> member_subset(uint32_t number, std::span<const std::string_view> keys);
    // Runs `scan` on the bytes where member `number` starts (its last pair, to the end of the
    // data), within the parsing budget that `member` spends: true when `scan` took them, giving
    // how many bytes it read. False when there is no such member, the budget is spent or `scan`
    // refused; the caller then reads the member the ordinary way.
    using Scan = std::function<std::optional<size_t>(ByteView)>;
    bool scan_member(uint32_t number, const Scan& scan);
    // Every member that parses, as `parse_object_stream` gives them.
    ObjectStreamMembers all_members();

    size_t member_count() const { return pairs_.size(); }
    // The object number of the `i`-th pair of the header (i < member_count()).
    uint32_t member_number(size_t i) const { return pairs_[i].number; }
    // The memory held: the decoded data and the header tables.
    uint64_t footprint() const;

private:
    friend Result<ObjectStreamIndex> index_object_stream(const Object&, const StreamDecryptor&);
    struct Pair {
        uint32_t number;
        uint32_t previous_same; // index of the earlier pair of this number, or kNone
        uint64_t offset;
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    std::optional<Object> parse_pair(const Pair& pair, std::span<const std::string_view> keys = {},
                                     bool subset = false);
    // Index of the last pair of `number`, or kNone.
    uint32_t last_pair(uint32_t number) const;
    void build_lookup();

    Bytes data_;
    size_t first_ = 0;
    std::vector<Pair> pairs_;
    // Number -> index of its last pair. Writers number the members of a stream in a short
    // run, so the table is usually indexed by number - lowest_; when the numbers lie too far
    // apart for that, it holds (number, pair index) sorted by number instead.
    std::vector<uint32_t> by_number_;
    std::vector<std::pair<uint32_t, uint32_t>> sorted_;
    uint32_t lowest_ = 0;
    uint64_t budget_ = 0;
    uint64_t spent_ = 0;
};

// The decompression work that one operation may spend on the object streams of a file of
// `file_size` bytes: a few full-cap decodes plus a generous multiple of the file's size, so a
// small file of decompression bombs cannot keep anyone busy.
uint64_t object_stream_decode_budget(uint64_t file_size);

// Checks the stream's dictionary, decodes its data (decrypting first when `decrypt` is set) and
// reads the header of number/offset pairs.
Result<ObjectStreamIndex> index_object_stream(const Object& stream, const StreamDecryptor& decrypt);

// Decodes the stream and parses every member. A number listed twice keeps the member parsed
// last; members that fail to parse are left out with a warning.
Result<ObjectStreamMembers> parse_object_stream(const Object& stream,
                                                const StreamDecryptor& decrypt);

} // namespace pdf_kiln
