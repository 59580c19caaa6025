// Cross-reference data: the table that says where every object lives, the reader of classic
// cross-reference sections and the reader of cross-reference streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "object.hpp"
#include "source.hpp"
#include "util/int_hash.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

namespace decoders {
struct DecodeParams;
}

enum class XrefEntryType : uint8_t {
    Free = 0,
    Uncompressed = 1,
    Compressed = 2,
};

std::string_view xref_entry_type_name(XrefEntryType t); // "Free", "Uncompressed", "Compressed"

struct XrefEntry {
    // Uncompressed: the byte position of the object header. Compressed: the number of the object
    // stream. Free: the first field of the entry (the next free object in a classic table).
    uint64_t offset = 0;
    // Uncompressed and Free: the generation. Compressed: the index within the object stream.
    uint16_t generation = 0;
    XrefEntryType entry_type = XrefEntryType::Free;
    bool in_use = false;

    static XrefEntry uncompressed(uint64_t offset, uint16_t gen) {
        return {offset, gen, XrefEntryType::Uncompressed, true};
    }
    static XrefEntry compressed(uint32_t stream, uint16_t index) {
        return {stream, index, XrefEntryType::Compressed, true};
    }
    static XrefEntry free(uint64_t next, uint16_t gen) {
        return {next, gen, XrefEntryType::Free, false};
    }
    // Stands for an entry line that could not be read.
    static XrefEntry placeholder() { return free(0, 65535); }

    bool operator==(const XrefEntry&) const = default;
};
static_assert(sizeof(XrefEntry) == 16);

class XrefTable {
    template <bool Const> class Iter;

public:
    using Map = std::unordered_map<uint32_t, XrefEntry, util::IntHash>;
    // What iteration yields: the object number and its entry, by reference.
    using value_type = std::pair<uint32_t, const XrefEntry&>;
    using const_iterator = Iter<true>;
    using iterator = Iter<false>;

    XrefTable() = default;

    // Stores the entry, replacing one already held for the number. Kept in line for the usual
    // case, a number inside the dense part with nothing in the map: readers store every entry
    // of a file through here.
    void add_entry(uint32_t number, XrefEntry entry) {
        if (number < dense_.size() && sparse_.empty()) {
            XrefEntry& slot = dense_[number];
            count_ += held(slot) ? 0 : 1;
            slot = entry;
            return;
        }
        add_entry_elsewhere(number, entry);
    }
    const XrefEntry* get(uint32_t number) const;
    // A hint: room for `n` entries numbered from zero.
    void reserve(size_t n);
    XrefEntry* get_mut(uint32_t number);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Numbers held in the dense part come first, ascending; the rest follow in no set order.
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    // Called on the table of a newer section with an older one: numbers this table lacks are
    // taken from `older`; everything held here stays (a newer Free entry included). The older
    // trailer is taken only when this table has none.
    void merge(XrefTable older);

    // The `n` smallest object numbers whose entry is in use, ascending. Memory stays at n + 1
    // numbers whatever the size of the table.
    std::vector<uint32_t> lowest_in_use(size_t n) const;

    std::optional<Dictionary> trailer;

private:
    // Object numbers mostly run from 1 to about the entry count, so entries live in a vector
    // indexed by number: no node per entry and no hashing. The vector only ever grows to a
    // small multiple of the entries held (plus a floor), so a file that names a huge number
    // cannot make it large; such numbers go to the map.
    // A dense slot that holds no entry carries a type no entry has, which keeps a slot at 16
    // bytes: the table of a large file is touched once per entry while it is read.
    static constexpr XrefEntry kNoEntry{0, 0, static_cast<XrefEntryType>(0xFF), false};
    static bool held(const XrefEntry& slot) { return slot.entry_type != kNoEntry.entry_type; }
    void add_entry_elsewhere(uint32_t number, XrefEntry entry);
    bool fits_dense(uint32_t number) const;
    void grow_dense(uint32_t number);

    std::vector<XrefEntry> dense_;
    Map sparse_;
    size_t count_ = 0;
};

template <bool Const> class XrefTable::Iter {
    using Table = std::conditional_t<Const, const XrefTable, XrefTable>;
    using Entry = std::conditional_t<Const, const XrefEntry, XrefEntry>;
    using SparseIt = std::conditional_t<Const, Map::const_iterator, Map::iterator>;

public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<uint32_t, Entry&>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    Iter() = default;
    Iter(Table* t, size_t index, SparseIt sparse) : t_(t), index_(index), sparse_(sparse) {
        skip_absent();
    }

    value_type operator*() const {
        if (index_ < t_->dense_.size()) return {static_cast<uint32_t>(index_), t_->dense_[index_]};
        return {sparse_->first, sparse_->second};
    }
    Iter& operator++() {
        if (index_ < t_->dense_.size()) {
            ++index_;
            skip_absent();
        } else {
            ++sparse_;
        }
        return *this;
    }
    Iter operator++(int) {
        Iter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const Iter& o) const { return index_ == o.index_ && sparse_ == o.sparse_; }

private:
    void skip_absent() {
        while (index_ < t_->dense_.size() && !held(t_->dense_[index_])) ++index_;
    }

    Table* t_ = nullptr;
    size_t index_ = 0;
    SparseIt sparse_{};
};

inline XrefTable::const_iterator XrefTable::begin() const {
    return {this, 0, sparse_.begin()};
}
inline XrefTable::const_iterator XrefTable::end() const {
    return {this, dense_.size(), sparse_.end()};
}
inline XrefTable::iterator XrefTable::begin() {
    return {this, 0, sparse_.begin()};
}
inline XrefTable::iterator XrefTable::end() {
    return {this, dense_.size(), sparse_.end()};
}

// Reads the classic section that begins at or shortly after `offset`.
Result<XrefTable> parse_traditional_xref(PdfSource& source, uint64_t offset);

// The offset at which cross-reference data really begins near `offset` (often `offset` itself).
Result<uint64_t> correct_xref_offset(PdfSource& source, uint64_t offset);

using util::split_lines_any_eol;

// The /Root reference of a trailer (a Dictionary or a Stream's dictionary), if any.
std::optional<ObjectRef> trailer_root_ref(const Object& trailer);
std::optional<ObjectRef> trailer_root_ref(const Dictionary& trailer);

// Reads the cross-reference stream whose object header begins at `offset`. The table's trailer
// is the stream's whole dictionary. Strict: any defect refuses the whole stream.
Result<XrefTable> parse_xref_stream(PdfSource& source, uint64_t offset);

// The value of the first /Length in a byte window when decimal digits follow it.
std::optional<uint64_t> find_length_value(ByteView window);

// Predictor parameters of a cross-reference stream's /DecodeParms value (a Dictionary, or an
// Array whose first element is a Dictionary). Never fails.
std::optional<decoders::DecodeParams> xref_stream_decode_params(const Object& value);

} // namespace pdf_kiln
