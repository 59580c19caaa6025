/*
 * Decodes PDF object streams, reads the header of number and offset pairs, and parses members from
 * the data on request. index_object_stream checks the dictionary, decodes the data, collects the
 * pairs and calls build_lookup, which must run before any search by number. The member functions
 * then parse through parse_pair, while scan_member hands the raw bytes to a callback. Both routes
 * add their work to spent_, which is measured against budget_ for the whole life of the index, so
 * earlier calls can cause a later one to be refused. parse_object_stream runs all of this in one
 * pass.
 */
#include "objstm.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "decoders/filter_chain.hpp"
#include "lexer.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::objstm";

// An optional sign and one or more digits, from `pos` on; empty when there is none. `plain` tells
// whether `value` holds the number: plain digits, fewer than 19 (the usual case, read here in
// passing). Kept in line: a header holds two of these for every member.
[[gnu::always_inline]] inline std::string_view number_text(ByteView header, size_t& pos,
                                                           uint64_t& value, bool& plain) {
    const uint8_t* const begin = header.data();
    const uint8_t* const end = begin + header.size();
    const uint8_t* p = begin + pos;
    while (p < end && is_pdf_whitespace(*p)) ++p;
    const uint8_t* const start = p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const uint8_t* const digits = p;
    uint64_t v = 0;
    while (p < end && static_cast<uint8_t>(*p - '0') < 10) {
        v = v * 10 + static_cast<uint64_t>(*p - '0'); // wraps harmlessly past 18 digits
        ++p;
    }
    if (p == digits) {
        // On failure the position rests on the first byte after the whitespace, and value and
        // plain keep what the caller put in them.
        pos = static_cast<size_t>(start - begin);
        return {};
    }
    pos = static_cast<size_t>(p - begin);
    value = v;
    // Eighteen digits always fit in 64 bits, so the value is exact. A signed number such as +7 is
    // not plain, and the caller parses its text instead.
    plain = digits == start && p - digits < 19;
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)};
}

} // namespace

// Twice the decoder's limit plus 64 bytes for each byte of the file, so a 1 MiB file adds 64 MiB.
// Any overflow saturates at UINT64_MAX instead of wrapping to a small budget.
uint64_t object_stream_decode_budget(uint64_t file_size) {
    uint64_t budget = 0;
    if (__builtin_mul_overflow(decoders::max_decompress_bytes(), uint64_t{2}, &budget))
        return UINT64_MAX;
    uint64_t by_size = 0;
    if (__builtin_mul_overflow(file_size, uint64_t{64}, &by_size) ||
        __builtin_add_overflow(budget, by_size, &budget))
        return UINT64_MAX;
    return budget;
}

Result<ObjectStreamIndex> index_object_stream(const Object& object,
                                              const StreamDecryptor& decrypt) {
    const Stream* stream = object.as_stream();
    if (!stream) return fail(PdfError::invalid_pdf("object stream is not a Stream object"));
    const Dictionary& dict = stream->dict;
    // A missing /Type, or one that is not a Name, is accepted; only a different Name is an error.
    if (const std::string* type = dict.get_name("Type"); type && *type != "ObjStm")
        return fail(
            PdfError::invalid_pdf(fmt::format("expected /Type /ObjStm, got /Type /{}", *type)));
    const auto n = dict.get_integer("N");
    if (!n) return fail(PdfError::invalid_pdf("object stream missing /N entry"));
    const auto first = dict.get_integer("First");
    if (!first) return fail(PdfError::invalid_pdf("object stream missing /First entry"));
    // The range checks come before the casts to size_t below, where a negative value would turn
    // into a huge one.
    if (*n < 0 || *n > kMaxObjectStreamN)
        return fail(PdfError::invalid_pdf(fmt::format("invalid object stream /N value: {}", *n)));
    if (*first < 0 || *first > kMaxObjectStreamFirst)
        return fail(
            PdfError::invalid_pdf(fmt::format("invalid object stream /First value: {}", *first)));

    // The zeros are only the object number and generation shown in log messages.
    auto decoded = object.decode_stream_data(decrypt, 0, 0);
    if (!decoded) return fail(decoded.error());
    ObjectStreamIndex index;
    index.data_ = std::move(*decoded);
    // The decoder's buffer can be larger than the data; the index may be held a while, in a
    // cache bounded by what its indexes hold, so any slack would crowd out other streams.
    if (index.data_.capacity() > index.data_.size()) index.data_.shrink_to_fit();
    // Taken only after the buffer has been moved and shrunk, since shrinking may reallocate it and
    // leave an earlier view dangling.
    const ByteView data(index.data_);
    const auto first_at = static_cast<size_t>(*first);
    if (data.size() < first_at) {
        return fail(PdfError::invalid_pdf(
            fmt::format("object stream data too short: {} bytes, expected at least {}", data.size(),
                        first_at)));
    }
    index.first_ = first_at;

    const ByteView header = data.first(first_at);
    const auto count = static_cast<size_t>(*n);
    // The header's length caps what /N can reserve: an /N of 1000 with a 10-byte header reserves 6
    // pairs.
    index.pairs_.reserve(std::min(count, header.size() / 2 + 1)); // a pair takes two bytes
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        bool plain = false;
        const std::string_view num = number_text(header, pos, value, plain);
        if (num.empty())
            return fail(PdfError::parse_error(
                0, fmt::format("failed to parse object number for pair {}", i)));
        uint32_t number = 0;
        // Signed, very long or too large numbers take the slower path, where parse_u32 decides
        // whether the text is acceptable.
        if (plain && value <= UINT32_MAX)
            number = static_cast<uint32_t>(value);
        else if (!util::parse_u32(num, number))
            return fail(PdfError::parse_error(0, fmt::format("invalid object number: {}", num)));
        const std::string_view off = number_text(header, pos, value, plain);
        if (off.empty())
            return fail(
                PdfError::parse_error(0, fmt::format("failed to parse offset for pair {}", i)));
        uint64_t offset = 0;
        if (plain)
            offset = value;
        else if (!util::parse_u64(off, offset))
            return fail(PdfError::parse_error(0, fmt::format("invalid offset: {}", off)));
        // The offset is stored unchecked; parse_pair tests it, so a bad one costs only its own
        // member and not the whole stream.
        index.pairs_.push_back({number, ObjectStreamIndex::kNone, offset});
    }
    index.build_lookup();
    // Each member is parsed from its offset to the end of the data. A hostile header can point
    // many members at long objects (deeply nested strings, say), so the work spent is bounded
    // by a multiple of the data's size.
    index.budget_ = 16 * uint64_t{data.size() - first_at} + (16u << 20);
    return index;
}

// Fills exactly one of two tables, by_number_ or sorted_, and links pairs with the same number
// through previous_same. Both tables store positions in pairs_, so the pairs must be complete and
// stay in order.
void ObjectStreamIndex::build_lookup() {
    if (pairs_.empty()) return;
    uint32_t lo = UINT32_MAX;
    uint32_t hi = 0;
    for (const Pair& p : pairs_) {
        lo = std::min(lo, p.number);
        hi = std::max(hi, p.number);
    }
    // Direct indexing costs at most a few slots per member; a hostile spread of numbers
    // falls back to the sorted table, so the memory stays linear in the header.
    const uint64_t span = uint64_t{hi} - lo + 1;
    // Ten pairs allow a span of 104: numbers 100 to 203 are indexed directly, while a set reaching
    // from 100 to 5000 is sorted.
    if (span <= 4 * uint64_t{pairs_.size()} + 64) {
        lowest_ = lo;
        by_number_.assign(static_cast<size_t>(span), kNone);
        for (uint32_t i = 0; i < pairs_.size(); ++i) {
            uint32_t& slot = by_number_[pairs_[i].number - lo];
            // The slot ends up at the last pair of its number, with earlier ones chained behind.
            // If pairs 0 and 3 both name object 7, its slot holds 3, pair 3 points to 0, and pair
            // 0 ends the chain with kNone.
            pairs_[i].previous_same = slot;
            slot = i;
        }
        return;
    }
    sorted_.reserve(pairs_.size());
    for (uint32_t i = 0; i < pairs_.size(); ++i) sorted_.emplace_back(pairs_[i].number, i);
    // Stable, so the pairs of one number stay in header order and the last one wins.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Compacts in place to one entry per number, building the same chains as above. The write
    // position never passes the read position, so no unread entry is overwritten.
    size_t out = 0;
    for (size_t i = 0; i < sorted_.size(); ++i) {
        if (out > 0 && sorted_[out - 1].first == sorted_[i].first) {
            pairs_[sorted_[i].second].previous_same = sorted_[out - 1].second;
            sorted_[out - 1].second = sorted_[i].second;
        } else {
            sorted_[out++] = sorted_[i];
        }
    }
    sorted_.resize(out);
    sorted_.shrink_to_fit();
}

uint32_t ObjectStreamIndex::last_pair(uint32_t number) const {
    if (!by_number_.empty()) {
        // The lower bound is tested first, as the unsigned subtraction would wrap for a smaller
        // number.
        if (number < lowest_ || number - lowest_ >= by_number_.size()) return kNone;
        return by_number_[number - lowest_];
    }
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), number,
                               [](const auto& e, uint32_t n) { return e.first < n; });
    return it != sorted_.end() && it->first == number ? it->second : kNone;
}

// Parses the member at one pair's offset, or logs why it could not and returns nothing, so that
// callers can go on to another pair.
std::optional<Object>
ObjectStreamIndex::parse_pair(const Pair& p, std::span<const std::string_view> keys, bool subset) {
    const ByteView objects = ByteView(data_).subspan(first_);
    if (p.offset >= objects.size()) {
        log::warn(kTarget, "Object {} offset {} is beyond stream data length {}", p.number,
                  p.offset, objects.size());
        return std::nullopt;
    }
    // Checked before parsing, not during it, so the last accepted member may overshoot the budget.
    if (spent_ > budget_) {
        log::warn(kTarget, "Object stream parsing budget exhausted; object {} at offset {} skipped",
                  p.number, p.offset);
        return std::nullopt;
    }
    const ByteView from = objects.subspan(static_cast<size_t>(p.offset));
    if (subset) {
        // When the subset parser gives nothing, the full parser below takes over, so the result
        // may hold more than the requested keys or not be a dictionary at all.
        if (auto dict = parse_dictionary_subset(from, keys)) {
            // Charges the bytes consumed: with 500 bytes ahead and 480 left over, the cost is 20.
            spent_ += from.size() - dict->first.size();
            return Object::dictionary(std::move(dict->second));
        }
    }
    auto parsed = parse_object(from);
    if (!parsed) {
        // A failed parse does not report how far it got, so everything up to the end of the data
        // is charged.
        spent_ += from.size();
        log::warn(kTarget, "Failed to parse object {} from stream at offset {}: {}", p.number,
                  p.offset, parsed.error().display());
        return std::nullopt;
    }
    spent_ += from.size() - parsed->first.size();
    return std::move(parsed->second);
}

// Starts with the last pair listed for the number and falls back to earlier ones until one parses.
std::optional<Object> ObjectStreamIndex::member(uint32_t number) {
    for (uint32_t i = last_pair(number); i != kNone; i = pairs_[i].previous_same)
        if (auto object = parse_pair(pairs_[i])) return object;
    return std::nullopt;
}

std::optional<Object> ObjectStreamIndex::member_subset(uint32_t number,
                                                       std::span<const std::string_view> keys) {
    for (uint32_t i = last_pair(number); i != kNone; i = pairs_[i].previous_same)
        if (auto object = parse_pair(pairs_[i], keys, true)) return object;
    return std::nullopt;
}

// Tries only the last pair of the number, with no fallback to earlier ones. The callback sees
// everything from the member's offset to the end of the data, and returns how much it read, or
// nothing to give up, which charges no work.
bool ObjectStreamIndex::scan_member(uint32_t number, const Scan& scan) {
    const uint32_t i = last_pair(number);
    if (i == kNone || spent_ > budget_) return false;
    const ByteView objects = ByteView(data_).subspan(first_);
    if (pairs_[i].offset >= objects.size()) return false;
    const ByteView from = objects.subspan(static_cast<size_t>(pairs_[i].offset));
    const std::optional<size_t> read = scan(from);
    if (!read) return false;
    // Capped, so the callback cannot charge more than the bytes it was given.
    spent_ += std::min(*read, from.size());
    return true;
}

ObjectStreamMembers ObjectStreamIndex::all_members() {
    ObjectStreamMembers members;
    for (const Pair& p : pairs_)
        if (auto object = parse_pair(p)) members.insert_or_assign(p.number, std::move(*object));
    return members;
}

// Counts capacity rather than size, since that is the memory actually held, along with the index
// object itself.
uint64_t ObjectStreamIndex::footprint() const {
    return data_.capacity() + pairs_.capacity() * sizeof(Pair) +
           by_number_.capacity() * sizeof(uint32_t) +
           sorted_.capacity() * sizeof(std::pair<uint32_t, uint32_t>) + sizeof(*this);
}

Result<ObjectStreamMembers> parse_object_stream(const Object& object,
                                                const StreamDecryptor& decrypt) {
    auto index = index_object_stream(object, decrypt);
    if (!index) return fail(index.error());
    return index->all_members();
}

} // namespace pdf_kiln
