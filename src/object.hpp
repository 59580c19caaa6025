// PDF object values (ISO 32000-1, 7.3): ten kinds, copied deeply except for stream data,
// which is shared and immutable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;
using ByteView = std::span<const uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline SharedBytes make_shared_bytes(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

class Object;
using Array = std::vector<Object>;

// Decrypts the raw data of one stream; the caller binds it to the stream's object number and
// generation.
using StreamDecryptor = std::function<Result<Bytes>(ByteView)>;

// A map from key text (without the slash) to value. Keys are unique; inserting an existing key
// replaces its value. Iteration runs in insertion order. Small maps are scanned; larger ones
// keep a hash index keyed with a per-process random seed, so keys chosen by a hostile file
// cannot pile up in one bucket.
class Dictionary {
public:
    using Entry = std::pair<std::string, Object>;

    Dictionary();
    ~Dictionary();
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;

    const Object* get(std::string_view key) const;
    Object* get_mut(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != npos; }
    // Inserts or replaces.
    void insert(std::string key, Object value);
    void reserve(size_t entries);
    bool remove(std::string_view key);
    void clear();

    size_t size() const;
    bool empty() const;

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end();

    // Typed shortcuts over get(): nothing when absent or of another kind.
    std::optional<int64_t> get_integer(std::string_view key) const;
    std::optional<double> get_number(std::string_view key) const;
    const std::string* get_name(std::string_view key) const;
    const Array* get_array(std::string_view key) const;
    const Dictionary* get_dict(std::string_view key) const;
    std::optional<ObjectRef> get_reference(std::string_view key) const;

    // Same entries, whatever their order.
    bool operator==(const Dictionary& other) const;

    std::string debug() const;

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    static constexpr size_t kIndexThreshold = 8;

    struct Index;
    size_t find(std::string_view key) const;
    void rebuild_index();

    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

struct Stream {
    Dictionary dict;
    SharedBytes data; // raw bytes as they stood in the file; never null

    bool operator==(const Stream& other) const;
};

enum class ObjectKind : uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    String,
    Name,
    Array,
    Dictionary,
    Stream,
    Reference,
};

std::string_view kind_name(ObjectKind kind);

class Object {
public:
    Object() = default; // Null

    static Object null() { return Object(); }
    static Object boolean(bool b) { return Object(std::in_place_index<1>, b); }
    static Object integer(int64_t i) { return Object(std::in_place_index<2>, i); }
    static Object real(double d) { return Object(std::in_place_index<3>, d); }
    static Object string(Bytes b) { return Object(std::in_place_index<4>, std::move(b)); }
    static Object string(std::string_view s) {
        ByteView v = as_bytes(s);
        return string(Bytes(v.begin(), v.end()));
    }
    static Object name(std::string n) { return Object(std::in_place_index<5>, std::move(n)); }
    static Object array(Array a) { return Object(std::in_place_index<6>, std::move(a)); }
    static Object dictionary(Dictionary d) { return Object(std::in_place_index<7>, std::move(d)); }
    static Object stream(Dictionary dict, SharedBytes data);
    static Object stream(Dictionary dict, Bytes data) {
        return stream(std::move(dict), make_shared_bytes(std::move(data)));
    }
    static Object reference(ObjectRef r) { return Object(std::in_place_index<9>, r); }
    static Object reference(uint32_t id, uint16_t gen) { return reference(ObjectRef{id, gen}); }

    ObjectKind kind() const { return static_cast<ObjectKind>(value_.index()); }
    std::string_view type_name() const { return kind_name(kind()); }

    bool is_null() const { return kind() == ObjectKind::Null; }
    bool is_stream() const { return kind() == ObjectKind::Stream; }
    bool is_dictionary() const { return kind() == ObjectKind::Dictionary; }
    bool is_reference() const { return kind() == ObjectKind::Reference; }

    // A deep copy; stream data is shared, not copied. The same as copying the value.
    Object clone() const { return *this; }

    // Views: the payload of one kind, or nothing.
    std::optional<bool> as_bool() const;
    std::optional<int64_t> as_integer() const;       // Integer only, never Real
    std::optional<double> as_number() const;         // Integer or Real
    const std::string* as_name() const;
    const Bytes* as_string() const;
    const Array* as_array() const;
    Array* as_array_mut();
    const Dictionary* as_dict() const;                // a Dictionary, or a Stream's dict
    Dictionary* as_dict_mut();
    const Stream* as_stream() const;
    Stream* as_stream_mut();
    std::optional<ObjectRef> as_reference() const;

    // Shortcut for `as_name() && *as_name() == n`.
    bool is_name(std::string_view n) const {
        const std::string* s = as_name();
        return s && *s == n;
    }

    // The InvalidObjectType error for a caller that needed `expected`.
    PdfError type_error(ObjectKind expected) const {
        return PdfError::invalid_object_type(std::string(kind_name(expected)), std::string(type_name()));
    }

    bool operator==(const Object& other) const { return value_ == other.value_; }

    // The decoded data of a stream: decrypted with `decrypt` when one is given, then passed
    // through the filters of /Filter and the predictor of /DecodeParms. A Dictionary counts as a
    // stream without data; other kinds fail with InvalidObjectType. `number` and `generation`
    // name the object in log messages only. Implemented with the decoders.
    Result<Bytes> decode_stream_data(const StreamDecryptor& decrypt, uint32_t number,
                                     uint16_t generation) const;

    // Diagnostic text, e.g. Integer(5), Name("Type").
    std::string debug() const;

private:
    using Value = std::variant<std::monostate, bool, int64_t, double, Bytes, std::string, Array,
                               Dictionary, Stream, ObjectRef>;
    // Built in place: moving a temporary variant into the member is an extra move of the whole
    // variant and trips GCC's uninitialised-use check on the alternatives it does not hold.
    template <size_t I, class... Args>
    explicit Object(std::in_place_index_t<I> index, Args&&... args)
        : value_(index, std::forward<Args>(args)...) {}

    Value value_;
};

// Dictionary members that need a complete Object: defined inside the class, clang would
// instantiate what they use while Object is still incomplete.
inline void Dictionary::reserve(size_t entries) { entries_.reserve(entries); }
inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }
inline std::vector<Dictionary::Entry>::iterator Dictionary::begin() { return entries_.begin(); }
inline std::vector<Dictionary::Entry>::iterator Dictionary::end() { return entries_.end(); }

inline const Object* Dictionary::get(std::string_view key) const {
    const size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}
inline Object* Dictionary::get_mut(std::string_view key) {
    const size_t i = find(key);
    return i == npos ? nullptr : &entries_[i].second;
}

} // namespace pdf_kiln
