/*
 * Implements the value model for PDF objects: an insertion-ordered dictionary with an optional
 * hash index, and a tagged Object over a variant. Key lookups go through Dictionary::find, which
 * scans the entries while there is no index and probes the index once there is one. The index
 * stores positions in the entry vector, so adding or erasing an entry has to bring it up to date.
 * The typed getters look up an entry and pass it to the matching Object accessor, which is why an
 * absent key and a wrong kind look the same to the caller. Equality and debug text recurse through
 * nested values.
 */
#include "object.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "util/debug_text.hpp"
#include "util/seeded_hash.hpp"

namespace pdf_kiln {

// Indexed by the enum's numeric value, so the names must stay in the declaration order of
// ObjectKind: Integer is 2 and picks the third name.
std::string_view kind_name(ObjectKind kind) {
    static constexpr std::string_view names[] = {"Null", "Boolean", "Integer", "Real", "String",
                                                 "Name", "Array", "Dictionary", "Stream", "Reference"};
    return names[static_cast<size_t>(kind)];
}

// ---------------------------------------------------------------------------------------------
// Dictionary

// Open-addressing table of entry positions (plus one; zero marks an empty slot).
struct Dictionary::Index {
    std::vector<uint32_t> slots; // size is a power of two, at least twice the entry count
};

// Defaulted here rather than in the header because destroying or replacing the unique_ptr needs
// the complete Index type.
Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;

// The index can be copied as it stands: it holds positions, not pointers, and the copied entries
// keep theirs.
Dictionary::Dictionary(const Dictionary& other)
    : entries_(other.entries_),
      index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        entries_ = other.entries_;
        index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
    }
    return *this;
}

size_t Dictionary::find(std::string_view key) const {
    if (!index_) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    const auto& slots = index_->slots;
    const size_t mask = slots.size() - 1;
    // Masking works as a modulo because the slot count is a power of two. Probing is linear and
    // wraps, so with 32 slots, slot 31 is followed by slot 0. At least half the slots are zero,
    // which guarantees that the loop ends for an absent key.
    for (size_t pos = util::seeded_hash(key) & mask;; pos = (pos + 1) & mask) {
        const uint32_t s = slots[pos];
        if (s == 0) return npos;
        if (entries_[s - 1].first == key) return s - 1;
    }
}

// Relies on the keys being unique already: it places every entry without comparing keys. At eight
// entries or fewer it drops the index, and find() goes back to scanning.
void Dictionary::rebuild_index() {
    if (entries_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    const size_t cap = std::bit_ceil(entries_.size() * 2);
    if (!index_) index_ = std::make_unique<Index>();
    index_->slots.assign(cap, 0);
    const size_t mask = cap - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t pos = util::seeded_hash(entries_[i].first) & mask;
        while (index_->slots[pos] != 0) pos = (pos + 1) & mask;
        // Stored plus one, so that the entry at position 0 is not mistaken for an empty slot.
        index_->slots[pos] = static_cast<uint32_t>(i + 1);
    }
}

void Dictionary::insert(std::string key, Object value) {
    const size_t i = find(key);
    if (i != npos) {
        // The key keeps its place in the order, so the index needs no change.
        entries_[i].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    const size_t n = entries_.size();
    if (n <= kIndexThreshold) return;
    // The ninth entry builds the first index with bit_ceil(18) = 32 slots. That lasts through 16
    // entries; the 17th needs 34 slots and triggers a rebuild with 64.
    if (!index_ || index_->slots.size() < n * 2) {
        rebuild_index();
        // The rebuild has already placed the new entry; going on would enter it twice.
        return;
    }
    const size_t mask = index_->slots.size() - 1;
    // The parameter was moved from above, so the key is hashed where it now lives.
    size_t pos = util::seeded_hash(entries_.back().first) & mask;
    while (index_->slots[pos] != 0) pos = (pos + 1) & mask;
    index_->slots[pos] = static_cast<uint32_t>(n);
}

bool Dictionary::remove(std::string_view key) {
    const size_t i = find(key);
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing shifts every later entry down by one, which makes their stored positions stale, so
    // the index is rebuilt as a whole. A removal therefore costs time linear in the size.
    rebuild_index();
    return true;
}

void Dictionary::clear() {
    entries_.clear();
    index_.reset();
}

std::optional<int64_t> Dictionary::get_integer(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_integer() : std::nullopt;
}
std::optional<double> Dictionary::get_number(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_number() : std::nullopt;
}
// The pointer leads into the stored entry, so inserting or removing entries can invalidate it.
const std::string* Dictionary::get_name(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_name() : nullptr;
}
const Array* Dictionary::get_array(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_array() : nullptr;
}
// Also succeeds for a Stream value, giving the stream's own dictionary.
const Dictionary* Dictionary::get_dict(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_dict() : nullptr;
}
std::optional<ObjectRef> Dictionary::get_reference(std::string_view key) const {
    const Object* o = get(key);
    return o ? o->as_reference() : std::nullopt;
}

// Equal sizes and unique keys make one direction enough: if each entry here has an equal one
// there, no extra entry can be left over.
bool Dictionary::operator==(const Dictionary& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (const auto& [k, v] : entries_) {
        const Object* o = other.get(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

namespace {
constexpr size_t kDebugItems = 32; // keeps log lines short on huge values
}

std::string Dictionary::debug() const {
    std::string out = "{";
    size_t n = 0;
    for (const auto& [k, v] : entries_) {
        if (n) out += ", ";
        // Tested before the entry is printed, so exactly 32 entries print in full and a 33rd turns
        // into the ellipsis.
        if (n == kDebugItems) {
            out += "...";
            break;
        }
        out += util::debug_quote(k);
        out += ": ";
        out += v.debug();
        ++n;
    }
    out += "}";
    return out;
}

bool Stream::operator==(const Stream& other) const {
    // Two streams sharing one buffer skip the byte comparison. Both pointers are dereferenced
    // otherwise, which is why data must not be null.
    return dict == other.dict && (data == other.data || *data == *other.data);
}

// ---------------------------------------------------------------------------------------------
// Object

Object Object::stream(Dictionary dict, SharedBytes data) {
    // Keeps the rule that a Stream's data is never null; a missing buffer becomes an empty one.
    if (!data) data = make_shared_bytes({});
    // Index 8 is Stream's place in the Value variant. kind() casts that index to ObjectKind, so
    // both orders must change together.
    return Object(std::in_place_index<8>, Stream{std::move(dict), std::move(data)});
}

std::optional<bool> Object::as_bool() const {
    if (auto* p = std::get_if<bool>(&value_)) return *p;
    return std::nullopt;
}
std::optional<int64_t> Object::as_integer() const {
    if (auto* p = std::get_if<int64_t>(&value_)) return *p;
    return std::nullopt;
}
std::optional<double> Object::as_number() const {
    // Integers beyond 2^53 in magnitude may be rounded by the conversion.
    if (auto* p = std::get_if<int64_t>(&value_)) return static_cast<double>(*p);
    if (auto* p = std::get_if<double>(&value_)) return *p;
    return std::nullopt;
}
// Names are held as std::string and strings as Bytes, so the C++ type alone tells the two kinds
// apart.
const std::string* Object::as_name() const { return std::get_if<std::string>(&value_); }
const Bytes* Object::as_string() const { return std::get_if<Bytes>(&value_); }
const Array* Object::as_array() const { return std::get_if<Array>(&value_); }
Array* Object::as_array_mut() { return std::get_if<Array>(&value_); }
const Dictionary* Object::as_dict() const {
    if (auto* d = std::get_if<Dictionary>(&value_)) return d;
    if (auto* s = std::get_if<Stream>(&value_)) return &s->dict;
    return nullptr;
}
Dictionary* Object::as_dict_mut() {
    if (auto* d = std::get_if<Dictionary>(&value_)) return d;
    if (auto* s = std::get_if<Stream>(&value_)) return &s->dict;
    return nullptr;
}
const Stream* Object::as_stream() const { return std::get_if<Stream>(&value_); }
Stream* Object::as_stream_mut() { return std::get_if<Stream>(&value_); }
std::optional<ObjectRef> Object::as_reference() const {
    if (auto* p = std::get_if<ObjectRef>(&value_)) return *p;
    return std::nullopt;
}

namespace {

std::string real_debug(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0"; // 5 prints as 5.0, not inf/nan
    return s;
}

} // namespace

std::string Object::debug() const {
    switch (kind()) {
    case ObjectKind::Null: return "Null";
    case ObjectKind::Boolean: return fmt::format("Boolean({})", *as_bool());
    case ObjectKind::Integer: return fmt::format("Integer({})", *as_integer());
    case ObjectKind::Real: return fmt::format("Real({})", real_debug(std::get<double>(value_)));
    case ObjectKind::String:
        return fmt::format("String({})", util::debug_byte_list(*as_string(), 64));
    case ObjectKind::Name: return fmt::format("Name({})", util::debug_quote(*as_name()));
    case ObjectKind::Array: {
        std::string out = "Array([";
        const Array& a = *as_array();
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out += ", ";
            if (i == kDebugItems) {
                out += "...";
                break;
            }
            out += a[i].debug();
        }
        return out + "])";
    }
    case ObjectKind::Dictionary: return fmt::format("Dictionary({})", as_dict()->debug());
    case ObjectKind::Stream: {
        const Stream& s = *as_stream();
        return fmt::format("Stream {{ dict: {}, data: <{} bytes> }}", s.dict.debug(), s.data->size());
    }
    case ObjectKind::Reference: return fmt::format("Reference({})", as_reference()->debug());
    }
    // Reached when no case matches, for instance for a variant left without a value by an
    // exception.
    return "Null";
}

} // namespace pdf_kiln
