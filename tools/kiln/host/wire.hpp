// The host's side of the request and answer format: building requests and reading answers,
// written for the host alone (a host speaks the format; it does not share the engine's code).
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiln {

class Request {
public:
    explicit Request(std::string_view op);

    Request& i32(std::string_view key, int32_t v);
    Request& i64(std::string_view key, int64_t v);
    Request& f64(std::string_view key, double v);
    Request& boolean(std::string_view key, bool v);
    Request& str(std::string_view key, std::string_view v);
    Request& bytes(std::string_view key, std::span<const uint8_t> v);
    Request& i32_list(std::string_view key, std::span<const int32_t> v);
    Request& f64_list(std::string_view key, std::span<const double> v);
    Request& str_list(std::string_view key, std::span<const std::string> v);
    // Any tag with a raw payload, for requests that test the decoder.
    Request& raw(std::string_view key, uint8_t tag, std::span<const uint8_t> payload);

    const std::vector<uint8_t>& bytes() const { return buf_; }

private:
    void key(std::string_view k, uint8_t tag);
    std::vector<uint8_t> buf_;
    size_t count_at_;
};

// An answer's bytes and what keeps them: the host's own copy, or the engine's buffer itself,
// handed back when the last holder lets go, so that a long answer is never copied.
class AnswerBytes {
public:
    AnswerBytes() = default;
    explicit AnswerBytes(std::vector<uint8_t> own);
    AnswerBytes(std::span<const uint8_t> view, std::shared_ptr<const void> keep)
        : view_(view), keep_(std::move(keep)) {}

    std::span<const uint8_t> span() const { return view_; }
    const uint8_t* data() const { return view_.data(); }
    size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }

private:
    std::span<const uint8_t> view_;
    std::shared_ptr<const void> keep_;
};

struct Field;

struct Map {
    std::vector<Field> fields;
    const Field* find(std::string_view key) const;
};

struct Value {
    std::variant<std::monostate, int32_t, int64_t, double, bool, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<uint64_t>, std::vector<std::string>,
                 std::vector<Map>>
        v;
};

struct Field {
    std::string key;
    Value value;
};

struct Answer {
    enum class Status : uint8_t { Failure = 0, Success = 1, Cancelled = 2 };
    Status status = Status::Failure;
    std::string message; // failure
    Map fields;          // success
    // The success answer's bytes, kept by decode_answer_for_print, which leaves lists of maps
    // and texts out of `fields`: format_answer prints from these bytes then.
    AnswerBytes raw;

    bool ok() const { return status == Status::Success; }
    bool cancelled() const { return status == Status::Cancelled; }
    const Value* get(std::string_view key) const;
    // Typed lookups for tests and printing; nothing when absent or of another type.
    std::optional<int32_t> i32(std::string_view key) const;
    std::optional<double> f64(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> str(std::string_view key) const;
    const std::vector<Map>* maps(std::string_view key) const;
    // The first byte string among the top-level fields, from `fields` or, for an answer decoded
    // for printing, straight from the kept bytes; nothing when there is none.
    std::optional<std::span<const uint8_t>> first_bytes() const;
};

std::expected<Answer, std::string> decode_answer(std::span<const uint8_t> bytes);
// For an answer that is only printed and read for its plain fields: checked as decode_answer
// checks it, but lists of maps and texts stay in the kept bytes instead of becoming values.
std::expected<Answer, std::string> decode_answer_for_print(AnswerBytes bytes);
std::expected<Answer, std::string> decode_answer_for_print(std::vector<uint8_t> bytes);

// The answer as JSON-like text: fields in answer order, nested maps indented, byte strings
// shown by their length.
std::string format_answer(const Answer& a);
// format_answer's text and a line end, written to `out` in pieces as it is made.
void write_answer(const Answer& a, std::FILE* out);

} // namespace kiln
