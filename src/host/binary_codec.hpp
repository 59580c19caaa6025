// The request and answer wire format of the lane interface. A request is an operation name and
// a list of tagged arguments; an answer is status 1 with fields, status 0 with a message, or the
// single byte 2 for a cancelled job. All integers are little-endian; texts carry their length.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pdf_kiln::host {

using ByteSpan = std::span<const uint8_t>;

// Tag numbers on the wire.
enum class WireTag : uint8_t {
    Null = 0,
    I32 = 1,
    I64 = 2,
    F64 = 3,
    Bool = 4,
    Str = 5,
    Bytes = 6,
    I32List = 7,
    List64 = 8,
    StrList = 9,
    MapList = 10,
};

struct BridgeField;

// One decoded map of a MapList: its fields in wire order.
struct BridgeMap {
    std::vector<BridgeField> fields;
};

struct BridgeNull {
    bool operator==(const BridgeNull&) const = default;
};

// One tagged value. Texts, byte strings and text-list elements are views into the request
// bytes, which must outlive the value.
struct BridgeValue {
    std::variant<BridgeNull, int32_t, int64_t, double, bool, std::string_view, ByteSpan,
                 std::vector<int32_t>, std::vector<uint64_t>, std::vector<std::string_view>,
                 std::vector<BridgeMap>>
        v;

    // The variant index equals the wire tag for tags 0 to 10.
    WireTag tag() const { return static_cast<WireTag>(v.index()); }
};

struct BridgeField {
    std::string_view key;
    BridgeValue value;
};

// Argument lookup shared by requests and maps: the first field whose key matches byte for byte
// and whose tag the getter accepts; a field with the right key and another tag is passed over.
class FieldReader {
public:
    explicit FieldReader(std::span<const BridgeField> fields) : fields_(fields) {}

    std::optional<int32_t> get_i32(std::string_view key) const;   // I32, I64 (low 32 bits)
    std::optional<int64_t> get_i64(std::string_view key) const;   // I32 (sign-widened), I64
    std::optional<double> get_number(std::string_view key) const; // F64, I64, I32
    std::optional<bool> get_bool(std::string_view key) const;
    std::optional<std::string_view> get_str(std::string_view key) const;
    std::optional<ByteSpan> get_bytes(std::string_view key) const;
    const std::vector<int32_t>* get_i32_list(std::string_view key) const;
    std::optional<std::vector<double>> get_f64_list(std::string_view key) const;
    const std::vector<std::string_view>* get_str_list(std::string_view key) const;
    const std::vector<BridgeMap>* get_map_list(std::string_view key) const;

    std::span<const BridgeField> fields() const { return fields_; }

private:
    std::span<const BridgeField> fields_;
};

inline FieldReader fields_of(const BridgeMap& m) {
    return FieldReader(m.fields);
}

struct BridgeRequest {
    std::string_view op;
    std::vector<BridgeField> args; // wire order; repeated keys are kept

    FieldReader reader() const { return FieldReader(args); }
};

// The decoder's failure texts.
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of data";
inline constexpr std::string_view kInvalidUtf8 = "invalid utf8";
inline constexpr std::string_view kNestingTooDeep = "nesting too deep";

// MapList values may nest; deeper nesting than this fails the request instead of growing the
// lane thread's stack without bound.
inline constexpr int kMaxMapNesting = 32;

// A position in bytes being decoded.
struct Cursor {
    ByteSpan bytes;
    size_t pos = 0;

    size_t remaining() const { return bytes.size() - pos; }
    std::expected<uint8_t, std::string_view> read_u8();
    std::expected<uint16_t, std::string_view> read_u16();
    std::expected<uint32_t, std::string_view> read_u32();
    std::expected<ByteSpan, std::string_view> read_bytes(size_t n);
    std::expected<std::string_view, std::string_view> read_str(size_t n);
};

std::expected<BridgeRequest, std::string_view> decode_request(ByteSpan bytes);
// Reads one tag and its payload; `depth` counts the MapList levels around the value.
std::expected<BridgeValue, std::string_view> decode_value(Cursor& cur, int depth = 0);

// An answer under construction: status 1 and a field count, then the fields in put order.
class ResponseWriter {
public:
    ResponseWriter();

    void put_i32(std::string_view key, int32_t value);
    void put_f64(std::string_view key, double value);
    void put_bool(std::string_view key, bool value);
    void put_str(std::string_view key, std::string_view value);
    void put_bytes(std::string_view key, ByteSpan value);
    // The same field from a buffer the answer may take over: a large value with room to spare
    // before its capacity (a rendered page) gets what was put so far moved in front of it and
    // becomes the answer's buffer, instead of being copied into fresh memory.
    void put_bytes(std::string_view key, std::vector<uint8_t>&& value);
    void put_str_list(std::string_view key, std::span<const std::string> values);
    // A text field written in pieces straight into the answer, so that a long text is never
    // held whole beside it: `begin_str` puts the key, each `append_str` adds to the value and
    // `end_str` closes it. No other field may be put while it is open. `room` is the length the
    // whole value is expected to reach, a guess: when the answer must grow, it grows to that.
    void begin_str(std::string_view key);
    void append_str(std::string_view piece, size_t room = 0);
    void end_str();
    // A list of maps: each element is the `into_map_element` of its own writer.
    void put_map_list(std::string_view key, std::span<const std::vector<uint8_t>> elements);
    // The same list written in place: `write` fills element i through a writer that is reused
    // from one element to the next, so a long list costs no buffer per element.
    void put_map_list(std::string_view key, size_t count,
                      const std::function<void(size_t, ResponseWriter&)>& write);

    // The finished buffer without its status byte: the field count and the fields.
    std::vector<uint8_t> into_map_element() &&;
    std::vector<uint8_t> finish() &&;

private:
    void put_key(std::string_view key, WireTag tag);
    void put_len(size_t n);
    std::vector<uint8_t> buf_;
    size_t open_str_ = 0; // where the open text field's value starts; 0 when none is open
};

// Status 0, the u32 message length and the message.
std::vector<uint8_t> encode_error_response(std::string_view message);

// The answer of a cancelled job, or of any job of a killed lane.
inline std::vector<uint8_t> cancelled_response() {
    return {2};
}

} // namespace pdf_kiln::host
