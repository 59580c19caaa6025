/*
 * Turns request bytes into tagged values and builds the answer bytes. Decoding moves a Cursor
 * forward through bounds-checked reads, and the first failure ends it with a fixed text passed up
 * through each caller. Decoded texts and byte strings point into the request buffer, while number
 * lists are copied. FieldReader then looks arguments up by key and tag. On the way out,
 * ResponseWriter appends fields to one buffer whose field count is patched in place, so an answer
 * is closed by taking the buffer away with finish or into_map_element.
 */
#include "host/binary_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "util/utf8.hpp"

namespace pdf_kiln::host {

namespace {

using Fail = std::unexpected<std::string_view>;

// Copies through memcpy because a value may start at any offset, aligned or not. The caller must
// have checked that sizeof(T) bytes are there. The bytes 01 02 read as a uint16_t give 0x0201 on
// either byte order. T must be an integer type, since std::byteswap takes no other.
template <class T> T load_le(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

template <class T> void store_le(std::vector<uint8_t>& out, T v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
}

// A failed read leaves the position where it was. A successful one never moves it past the end,
// which keeps the unsigned subtraction in remaining() from wrapping.
template <class T> std::expected<T, std::string_view> read_fixed(Cursor& cur) {
    if (cur.remaining() < sizeof(T)) return Fail(kUnexpectedEnd);
    T v = load_le<T>(cur.bytes.data() + cur.pos);
    cur.pos += sizeof(T);
    return v;
}

// Reserves for `count` elements of at least `min_size` bytes each, never more than the
// remaining bytes could hold: a huge count in a short buffer must not allocate.
template <class V> void reserve_bounded(V& v, uint32_t count, size_t remaining, size_t min_size) {
    v.reserve(std::min<size_t>(count, remaining / min_size));
}

// The count is not checked up front. A count of 1,000,000 int32_t values with 8 bytes left
// reserves two elements, reads both and fails on the third.
template <class T> std::expected<std::vector<T>, std::string_view> read_fixed_list(Cursor& cur) {
    auto count = cur.read_u32();
    if (!count) return Fail(count.error());
    std::vector<T> out;
    reserve_bounded(out, *count, cur.remaining(), sizeof(T));
    for (uint32_t i = 0; i < *count; ++i) {
        auto v = read_fixed<T>(cur);
        if (!v) return Fail(v.error());
        out.push_back(*v);
    }
    return out;
}

std::expected<std::vector<std::string_view>, std::string_view> read_str_list(Cursor& cur) {
    auto count = cur.read_u32();
    if (!count) return Fail(count.error());
    std::vector<std::string_view> out;
    // An entry takes at least the 4 bytes of its length, which an empty text consists of entirely.
    reserve_bounded(out, *count, cur.remaining(), 4);
    for (uint32_t i = 0; i < *count; ++i) {
        auto n = cur.read_u32();
        if (!n) return Fail(n.error());
        auto s = cur.read_str(*n);
        if (!s) return Fail(s.error());
        out.push_back(*s);
    }
    return out;
}

// A key length byte and the key text.
std::expected<std::string_view, std::string_view> read_key(Cursor& cur) {
    auto k = cur.read_u8();
    if (!k) return Fail(k.error());
    return cur.read_str(*k);
}

std::expected<std::vector<BridgeMap>, std::string_view> read_map_list(Cursor& cur, int depth) {
    // Request arguments are decoded at depth 0 and every list adds one, so 32 lists may sit inside
    // each other and the 33rd fails before its count is read.
    if (depth >= kMaxMapNesting) return Fail(kNestingTooDeep);
    auto count = cur.read_u32();
    if (!count) return Fail(count.error());
    std::vector<BridgeMap> out;
    reserve_bounded(out, *count, cur.remaining(), 4);
    for (uint32_t i = 0; i < *count; ++i) {
        auto m = cur.read_u32();
        if (!m) return Fail(m.error());
        // This moves the outer cursor past the whole element at once, so the next element starts
        // at the right place however much of the blob its fields use.
        auto blob_bytes = cur.read_bytes(*m);
        if (!blob_bytes) return Fail(blob_bytes.error());
        // Fields are decoded inside the blob only: a field running past it fails.
        Cursor blob{*blob_bytes, 0};
        auto f = blob.read_u16();
        if (!f) return Fail(f.error());
        BridgeMap map;
        // The smallest field is 2 bytes: a zero key length and a tag without payload.
        reserve_bounded(map.fields, *f, blob.remaining(), 2);
        for (uint16_t j = 0; j < *f; ++j) {
            auto key = read_key(blob);
            if (!key) return Fail(key.error());
            auto value = decode_value(blob, depth + 1);
            if (!value) return Fail(value.error());
            map.fields.push_back(BridgeField{*key, std::move(*value)});
        }
        out.push_back(std::move(map)); // bytes after the last field are ignored
    }
    return out;
}

// The order of the accepted tags does not matter, only the order of the fields. If "n" occurs
// first as Str and then as I64, get_i32 finds the second. The returned pointer refers into the
// fields and lasts as long as they do.
const BridgeValue* find_value(std::span<const BridgeField> fields, std::string_view key,
                              std::initializer_list<WireTag> accepted) {
    for (const auto& f : fields) {
        if (f.key != key) continue;
        for (WireTag t : accepted)
            if (f.value.tag() == t) return &f.value;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cursor

std::expected<uint8_t, std::string_view> Cursor::read_u8() {
    return read_fixed<uint8_t>(*this);
}
std::expected<uint16_t, std::string_view> Cursor::read_u16() {
    return read_fixed<uint16_t>(*this);
}
std::expected<uint32_t, std::string_view> Cursor::read_u32() {
    return read_fixed<uint32_t>(*this);
}

std::expected<ByteSpan, std::string_view> Cursor::read_bytes(size_t n) {
    if (remaining() < n) return Fail(kUnexpectedEnd);
    ByteSpan out = bytes.subspan(pos, n);
    pos += n;
    return out;
}

// The bytes are consumed before they are checked, so after an invalid UTF-8 failure the cursor
// stands behind the text.
std::expected<std::string_view, std::string_view> Cursor::read_str(size_t n) {
    auto b = read_bytes(n);
    if (!b) return Fail(b.error());
    if (!util::is_valid_utf8(*b)) return Fail(kInvalidUtf8);
    return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
}

// ---------------------------------------------------------------------------------------------
// Decoding

std::expected<BridgeValue, std::string_view> decode_value(Cursor& cur, int depth) {
    auto tag = cur.read_u8();
    if (!tag) return Fail(tag.error());
    BridgeValue out;
    switch (static_cast<WireTag>(*tag)) {
    case WireTag::I32: {
        auto v = read_fixed<int32_t>(cur);
        if (!v) return Fail(v.error());
        // The assigned type picks the variant alternative, and tag() is derived from its index.
        // Each case must therefore store exactly the type listed for its tag, or the getters would
        // not find the value.
        out.v = *v;
        break;
    }
    case WireTag::I64: {
        auto v = read_fixed<int64_t>(cur);
        if (!v) return Fail(v.error());
        out.v = *v;
        break;
    }
    case WireTag::F64: {
        // Read as an integer so that load_le can swap it, then reinterpreted bit by bit.
        auto v = read_fixed<uint64_t>(cur);
        if (!v) return Fail(v.error());
        out.v = std::bit_cast<double>(*v);
        break;
    }
    case WireTag::Bool: {
        auto v = cur.read_u8();
        if (!v) return Fail(v.error());
        out.v = *v != 0;
        break;
    }
    case WireTag::Str: {
        auto n = cur.read_u32();
        if (!n) return Fail(n.error());
        auto s = cur.read_str(*n);
        if (!s) return Fail(s.error());
        out.v = *s;
        break;
    }
    case WireTag::Bytes: {
        auto n = cur.read_u32();
        if (!n) return Fail(n.error());
        auto b = cur.read_bytes(*n);
        if (!b) return Fail(b.error());
        out.v = *b;
        break;
    }
    case WireTag::I32List: {
        auto l = read_fixed_list<int32_t>(cur);
        if (!l) return Fail(l.error());
        out.v = std::move(*l);
        break;
    }
    case WireTag::List64: {
        // The 64-bit words are kept raw. The tag does not say what they hold, and get_f64_list
        // reads them as doubles.
        auto l = read_fixed_list<uint64_t>(cur);
        if (!l) return Fail(l.error());
        out.v = std::move(*l);
        break;
    }
    case WireTag::StrList: {
        auto l = read_str_list(cur);
        if (!l) return Fail(l.error());
        out.v = std::move(*l);
        break;
    }
    case WireTag::MapList: {
        auto l = read_map_list(cur, depth);
        if (!l) return Fail(l.error());
        out.v = std::move(*l);
        break;
    }
    case WireTag::Null:
    default:
        // Unknown tags carry no payload: the next byte starts the next argument.
        break;
    }
    // After a null or unknown tag the value is still BridgeNull, so tag() reports Null and no
    // typed getter accepts it.
    return out;
}

// The layout is a length byte and the operation name, a u16 argument count, then a key and a
// tagged value per argument. Bytes after the last argument are not looked at. The result holds
// views, so `bytes` must stay alive as long as the request is used.
std::expected<BridgeRequest, std::string_view> decode_request(ByteSpan bytes) {
    Cursor cur{bytes, 0};
    auto n = cur.read_u8();
    if (!n) return Fail(n.error());
    auto name = cur.read_str(*n);
    if (!name) return Fail(name.error());
    auto a = cur.read_u16();
    if (!a) return Fail(a.error());
    BridgeRequest req;
    req.op = *name;
    reserve_bounded(req.args, *a, cur.remaining(), 2);
    for (uint16_t i = 0; i < *a; ++i) {
        auto key = read_key(cur);
        if (!key) return Fail(key.error());
        auto value = decode_value(cur, 0);
        if (!value) return Fail(value.error());
        req.args.push_back(BridgeField{*key, std::move(*value)});
    }
    return req;
}

// ---------------------------------------------------------------------------------------------
// Getters

std::optional<int32_t> FieldReader::get_i32(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::I32, WireTag::I64});
    if (!v) return std::nullopt;
    if (const auto* i = std::get_if<int32_t>(&v->v)) return *i;
    // Keeps the low 32 bits: 4294967297 gives 1 and 4294967295 gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(std::get<int64_t>(v->v)));
}

std::optional<int64_t> FieldReader::get_i64(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::I32, WireTag::I64});
    if (!v) return std::nullopt;
    if (const auto* i = std::get_if<int32_t>(&v->v)) return *i;
    return std::get<int64_t>(v->v);
}

std::optional<double> FieldReader::get_number(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::F64, WireTag::I64, WireTag::I32});
    if (!v) return std::nullopt;
    if (const auto* d = std::get_if<double>(&v->v)) return *d;
    // Integers beyond 2^53 in magnitude may be rounded here.
    if (const auto* i = std::get_if<int64_t>(&v->v)) return static_cast<double>(*i);
    return static_cast<double>(std::get<int32_t>(v->v));
}

std::optional<bool> FieldReader::get_bool(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::Bool});
    if (!v) return std::nullopt;
    return std::get<bool>(v->v);
}

std::optional<std::string_view> FieldReader::get_str(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::Str});
    if (!v) return std::nullopt;
    return std::get<std::string_view>(v->v);
}

std::optional<ByteSpan> FieldReader::get_bytes(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::Bytes});
    if (!v) return std::nullopt;
    return std::get<ByteSpan>(v->v);
}

// Returns a pointer into the decoded fields instead of a copy, null when nothing matches. An empty
// list gives a non-null pointer, so the two cases can be told apart.
const std::vector<int32_t>* FieldReader::get_i32_list(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::I32List});
    return v ? &std::get<std::vector<int32_t>>(v->v) : nullptr;
}

// Unlike the other list getters this one builds a new vector, because the stored words have to be
// converted. The caller owns it.
std::optional<std::vector<double>> FieldReader::get_f64_list(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::List64});
    if (!v) return std::nullopt;
    const auto& words = std::get<std::vector<uint64_t>>(v->v);
    std::vector<double> out;
    out.reserve(words.size());
    for (uint64_t w : words) out.push_back(std::bit_cast<double>(w));
    return out;
}

const std::vector<std::string_view>* FieldReader::get_str_list(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::StrList});
    return v ? &std::get<std::vector<std::string_view>>(v->v) : nullptr;
}

const std::vector<BridgeMap>* FieldReader::get_map_list(std::string_view key) const {
    const BridgeValue* v = find_value(fields_, key, {WireTag::MapList});
    return v ? &std::get<std::vector<BridgeMap>>(v->v) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Answers

ResponseWriter::ResponseWriter() {
    buf_.reserve(256);
    // Status 1 followed by a u16 field count of 0. The count stays at offset 1, where put_key
    // updates it.
    buf_ = {1, 0, 0};
}

void ResponseWriter::put_key(std::string_view key, WireTag tag) {
    // Keys are the handlers' own short words and a map holds at most 65,535 fields: breaking
    // either is a bug in the caller, not a condition of the input.
    if (key.size() > std::numeric_limits<uint8_t>::max())
        throw std::length_error("answer key longer than 255 bytes");
    // Both limits are tested before any byte changes. The count is raised before the value is
    // written, so the put method that called must append the payload next.
    uint16_t count = load_le<uint16_t>(buf_.data() + 1);
    if (count == std::numeric_limits<uint16_t>::max())
        throw std::length_error("answer holds more than 65535 fields");
    ++count;
    if constexpr (std::endian::native == std::endian::big) count = std::byteswap(count);
    std::memcpy(buf_.data() + 1, &count, 2);
    // Length, key and tag in one append: long lists of small maps write millions of keys.
    uint8_t head[1 + std::numeric_limits<uint8_t>::max() + 1];
    head[0] = static_cast<uint8_t>(key.size());
    std::memcpy(head + 1, key.data(), key.size());
    head[1 + key.size()] = static_cast<uint8_t>(tag);
    // The two extra bytes are the key length and the tag. The key "type" with tag Str goes out as
    // 4, the four letters, 5.
    buf_.insert(buf_.end(), head, head + key.size() + 2);
}

// Writes text and byte lengths as well as list counts. The key is already in the buffer at this
// point, so an answer whose writer has thrown here ends in the middle of a field and must be
// dropped.
void ResponseWriter::put_len(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max())
        throw std::length_error("answer value longer than 4 GiB");
    store_le<uint32_t>(buf_, static_cast<uint32_t>(n));
}

void ResponseWriter::put_i32(std::string_view key, int32_t value) {
    put_key(key, WireTag::I32);
    store_le<int32_t>(buf_, value);
}

void ResponseWriter::put_f64(std::string_view key, double value) {
    put_key(key, WireTag::F64);
    store_le<uint64_t>(buf_, std::bit_cast<uint64_t>(value));
}

void ResponseWriter::put_bool(std::string_view key, bool value) {
    put_key(key, WireTag::Bool);
    buf_.push_back(value ? 1 : 0);
}

void ResponseWriter::put_str(std::string_view key, std::string_view value) {
    put_key(key, WireTag::Str);
    put_len(value.size());
    buf_.insert(buf_.end(), value.begin(), value.end());
}

void ResponseWriter::begin_str(std::string_view key) {
    put_key(key, WireTag::Str);
    put_len(0); // written by end_str
    // An offset rather than a pointer, since appending may move the buffer. It cannot be 0 while a
    // text is open, because the answer header, the key and the length come before it.
    open_str_ = buf_.size();
}

void ResponseWriter::append_str(std::string_view piece, size_t room) {
    const size_t value = buf_.size() - open_str_;
    if (value + piece.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("answer value longer than 4 GiB");
    if (buf_.size() + piece.size() > buf_.capacity()) {
        // Grown to the expected length at once (trusted up to four times what is there), and by
        // an eighth at least, so that a low guess still costs few moves; with no guess, by half.
        const size_t needed = buf_.size() + piece.size();
        // Take open_str_ 20, 280 bytes of text so far, a piece of 100 and a capacity below 400.
        // With room 10000, expected is 20 + min(10000, 1520) = 1540, which wins over needed at
        // 400. With room 0, expected is just 20 and the step of 150 decides, giving 450.
        const size_t expected = open_str_ + std::min(room, 4 * (value + piece.size()));
        const size_t step = buf_.size() / (room ? 8 : 2);
        buf_.reserve(std::max({expected, needed, buf_.size() + step}));
    }
    buf_.insert(buf_.end(), piece.begin(), piece.end());
}

void ResponseWriter::end_str() {
    // The cast loses nothing because append_str keeps the value within 32 bits. Until this length
    // is filled in it reads 0, and a decoder would take the text for further fields.
    auto n = static_cast<uint32_t>(buf_.size() - open_str_);
    if constexpr (std::endian::native == std::endian::big) n = std::byteswap(n);
    std::memcpy(buf_.data() + open_str_ - 4, &n, 4);
    open_str_ = 0;
}

void ResponseWriter::put_bytes(std::string_view key, ByteSpan value) {
    put_key(key, WireTag::Bytes);
    put_len(value.size());
    buf_.insert(buf_.end(), value.begin(), value.end());
}

void ResponseWriter::put_bytes(std::string_view key, std::vector<uint8_t>&& value) {
    // Below this a copy costs less than moving the value along by the fields before it.
    constexpr size_t kTakeOverFrom = size_t{1} << 20;
    put_key(key, WireTag::Bytes);
    put_len(value.size());
    // buf_ already includes this field's key and length, so it is exactly what must fit in front
    // of the value. With 40 bytes in buf_, a 2 MiB value with 64 bytes to spare is taken over,
    // while one with 10 to spare is copied, since inserting would reallocate it.
    if (value.size() < kTakeOverFrom || value.capacity() - value.size() < buf_.size()) {
        buf_.insert(buf_.end(), value.begin(), value.end());
        return;
    }
    value.insert(value.begin(), buf_.begin(), buf_.end()); // within the capacity: no new buffer
    buf_ = std::move(value);
}

void ResponseWriter::put_str_list(std::string_view key, std::span<const std::string> values) {
    put_key(key, WireTag::StrList);
    put_len(values.size());
    for (const std::string& v : values) {
        put_len(v.size());
        buf_.insert(buf_.end(), v.begin(), v.end());
    }
}

// Each element goes out as a u32 length and its bytes, the form read_map_list expects. The
// elements must come without a status byte, or the decoder would read the field count one byte too
// early.
void ResponseWriter::put_map_list(std::string_view key,
                                  std::span<const std::vector<uint8_t>> elements) {
    put_key(key, WireTag::MapList);
    put_len(elements.size());
    for (const auto& e : elements) {
        put_len(e.size());
        buf_.insert(buf_.end(), e.begin(), e.end());
    }
}

void ResponseWriter::put_map_list(std::string_view key, size_t count,
                                  const std::function<void(size_t, ResponseWriter&)>& write) {
    put_key(key, WireTag::MapList);
    put_len(count);
    ResponseWriter element;
    for (size_t i = 0; i < count; ++i) {
        // Resets the shared writer to an empty map while keeping its memory. Without this, each
        // element would also carry the fields of those before it.
        element.buf_.assign({1, 0, 0});
        write(i, element);
        // As into_map_element gives it: the map without the answer's status byte.
        put_len(element.buf_.size() - 1);
        if (i == 0) {
            // The elements of a list are mostly alike: room for all of them at once, so that a
            // long list is not copied as the answer doubles.
            const size_t each = element.buf_.size() + 3;
            // `each` is the element without its status byte plus its 4-byte length. At 100 bytes
            // each, 1,000 elements reserve 100,000 bytes, while 10 million are capped at 671,088
            // elements, just under 64 MiB. A first element larger than that makes the quotient 0,
            // and the buffer then grows as needed. The extra 64 bytes leave space for small fields
            // after the list.
            const size_t room = std::min<size_t>(count, (size_t{64} << 20) / each) * each;
            buf_.reserve(buf_.size() + room + 64);
        }
        buf_.insert(buf_.end(), element.buf_.begin() + 1, element.buf_.end());
    }
}

std::vector<uint8_t> ResponseWriter::into_map_element() && {
    // Dropping the status byte leaves the field count first, as an element of a MapList begins.
    buf_.erase(buf_.begin());
    return std::move(buf_);
}

// Callable only on an rvalue, as the buffer is moved out. The writer must not be used afterwards:
// put_key would patch a count that is no longer there.
std::vector<uint8_t> ResponseWriter::finish() && {
    return std::move(buf_);
}

std::vector<uint8_t> encode_error_response(std::string_view message) {
    if (message.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("error message longer than 4 GiB");
    std::vector<uint8_t> out;
    // One status byte and four length bytes come before the text, so "document not found", 18
    // bytes long, gives an answer of 23.
    out.reserve(5 + message.size());
    out.push_back(0);
    store_le<uint32_t>(out, static_cast<uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace pdf_kiln::host
