// One content-stream operator with its operands (ISO 32000-1, 8.2 and Annex A). Every route
// that reads content (the general parser, the text routes and the path fast parser) produces
// these records, so consumers see one shape whichever route fed them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::content {

// The kind numbers are fixed: consumers and the fast routes test them by number.
enum class OperatorKind : uint8_t {
    MoveTextPosition = 0,
    MoveTextSetLeading = 1,
    SetTextMatrix = 2,
    NextLine = 3,
    ShowText = 4,
    ShowTextArray = 5,
    NextLineShowText = 6,
    NextLineShowSpacedText = 7,
    SetCharSpacing = 8,
    SetWordSpacing = 9,
    SetHorizontalScaling = 10,
    SetLeading = 11,
    SetFont = 12,
    SetTextRenderMode = 13,
    SetTextRise = 14,
    SaveState = 15,
    RestoreState = 16,
    ConcatMatrix = 17,
    SetFillRgb = 18,
    SetStrokeRgb = 19,
    SetFillGray = 20,
    SetStrokeGray = 21,
    SetFillCmyk = 22,
    SetStrokeCmyk = 23,
    SetFillColorSpace = 24,
    SetStrokeColorSpace = 25,
    SetFillColor = 26,
    SetStrokeColor = 27,
    SetFillColorN = 28,
    SetStrokeColorN = 29,
    BeginText = 30,
    EndText = 31,
    PaintXObject = 32,
    MoveTo = 33,
    LineTo = 34,
    CurveTo = 35,
    CurveToV = 36,
    CurveToY = 37,
    ClosePath = 38,
    Rectangle = 39,
    Stroke = 40,
    Fill = 41,
    FillEvenOdd = 42,
    CloseFillStroke = 43,
    FillStroke = 44,
    FillStrokeEvenOdd = 45,
    CloseFillStrokeEvenOdd = 46,
    EndPath = 47,
    ClipNonZero = 48,
    ClipEvenOdd = 49,
    SetLineWidth = 50,
    SetDash = 51,
    SetLineCap = 52,
    SetLineJoin = 53,
    SetMiterLimit = 54,
    SetRenderingIntent = 55,
    SetFlatness = 56,
    SetExtGState = 57,
    PaintShading = 58,
    InlineImage = 59,
    BeginMarkedContent = 60,
    BeginMarkedContentWithProperties = 61,
    EndMarkedContent = 62,
    Other = 63,
};

inline constexpr int kOperatorKindCount = 64;

std::string_view kind_name(OperatorKind kind);

// How many numbers a number-payload kind carries (0 for kinds of another payload).
int number_count(OperatorKind kind);

// A heap value with value semantics: copies deep-copy, comparisons compare the values.
template <class T> class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    // A moved-from box reads as a default value rather than crashing.
    const T& operator*() const { return p_ ? *p_ : empty(); }
    const T* operator->() const { return &**this; }
    T& get_mut() {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }
    bool operator==(const Box& o) const { return **this == *o; }

private:
    static const T& empty() {
        static const T value{};
        return value;
    }
    std::unique_ptr<T> p_;
};

// The bytes of one shown string. Most strings of a TJ array are a glyph or a few long: up to
// kInline bytes live in the value itself, so that reading an array does not allocate once per
// string; longer ones are held on the heap. Reads as a contiguous range of bytes (and so as a
// ByteView); comparisons compare the bytes.
class InlineBytes {
public:
    static constexpr size_t kInline = 24;

    InlineBytes() noexcept {}
    InlineBytes(ByteView b) { assign(b); }
    InlineBytes(std::initializer_list<uint8_t> b) { assign(ByteView(b.begin(), b.size())); }
    InlineBytes(const Bytes& b) { assign(b); }
    InlineBytes(const InlineBytes& o) { assign(o); }
    InlineBytes(InlineBytes&& o) noexcept : size_(o.size_), capacity_(o.capacity_) {
        if (on_heap()) {
            heap_ = o.heap_;
        } else {
            std::memcpy(inline_, o.inline_, kInline);
        }
        o.size_ = 0;
    }
    InlineBytes& operator=(const InlineBytes& o) {
        if (this != &o) assign(o);
        return *this;
    }
    InlineBytes& operator=(InlineBytes&& o) noexcept {
        if (this != &o) {
            release();
            size_ = o.size_;
            capacity_ = o.capacity_;
            if (on_heap()) {
                heap_ = o.heap_;
            } else {
                std::memcpy(inline_, o.inline_, kInline);
            }
            o.size_ = 0;
        }
        return *this;
    }
    ~InlineBytes() { release(); }

    // Replaces the bytes with a copy of `b` (which must not point into this value).
    void assign(ByteView b) {
        uint8_t* out = overwrite(b.size());
        if (!b.empty()) std::memcpy(out, b.data(), b.size());
    }
    // Room for `n` bytes whose values the caller writes next; the earlier bytes are gone.
    uint8_t* overwrite(size_t n) {
        release();
        if (n > UINT32_MAX) throw std::length_error("shown string too long");
        if (n <= kInline) {
            size_ = static_cast<uint32_t>(n);
            return inline_;
        }
        heap_ = std::allocator<uint8_t>().allocate(n);
        size_ = capacity_ = static_cast<uint32_t>(n);
        return heap_;
    }
    // Drops the bytes past the first `n` (n no more than size()); the storage is kept.
    void shrink_to(size_t n) {
        if (on_heap() && n <= kInline) {
            uint8_t* held = heap_;
            const uint32_t held_capacity = capacity_;
            std::memcpy(inline_, held, n);
            std::allocator<uint8_t>().deallocate(held, held_capacity);
        }
        size_ = static_cast<uint32_t>(n);
    }

    const uint8_t* data() const { return on_heap() ? heap_ : inline_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    ByteView view() const { return {data(), size_}; }
    Bytes to_bytes() const { return Bytes(begin(), end()); }

    bool operator==(const InlineBytes& o) const {
        return size_ == o.size_ && (size_ == 0 || std::memcmp(data(), o.data(), size_) == 0);
    }

private:
    bool on_heap() const { return size_ > kInline; }
    void release() {
        if (on_heap()) std::allocator<uint8_t>().deallocate(heap_, capacity_);
        size_ = 0;
    }

    uint32_t size_ = 0;
    uint32_t capacity_ = 0; // of the heap block, while the bytes are on the heap
    union {
        uint8_t inline_[kInline];
        uint8_t* heap_;
    };
};

// One element of a TJ array: shown bytes or a position adjustment in thousandths of a unit.
struct TextArrayElement {
    enum class Kind : uint8_t { Text, Offset };
    Kind kind = Kind::Text;
    float offset = 0.0f; // before the text, so that an element takes 40 bytes rather than 48
    InlineBytes text;

    static TextArrayElement make_text(ByteView b) { return {Kind::Text, 0.0f, InlineBytes(b)}; }
    static TextArrayElement make_text(std::initializer_list<uint8_t> b) {
        return {Kind::Text, 0.0f, InlineBytes(b)};
    }
    static TextArrayElement make_offset(float f) { return {Kind::Offset, f, {}}; }
    bool is_text() const { return kind == Kind::Text; }
    bool operator==(const TextArrayElement&) const = default;
};

// Payload shapes shared by several kinds.
struct NoPayload {
    bool operator==(const NoPayload&) const = default;
};
struct Numbers { // fixed-size number payloads; number_count(kind) of them are meaningful
    std::array<float, 6> v{};
    bool operator==(const Numbers&) const = default;
};
struct ByteValue {
    uint8_t value = 0;
    bool operator==(const ByteValue&) const = default;
};
struct NameValue {
    std::string name;
    bool operator==(const NameValue&) const = default;
};
struct TextValue {
    Bytes text;
    bool operator==(const TextValue&) const = default;
};
struct SpacedText { // "
    float word_spacing = 0.0f;
    float char_spacing = 0.0f;
    Bytes text;
    bool operator==(const SpacedText&) const = default;
};
struct TextArray {
    std::vector<TextArrayElement> elements;
    bool operator==(const TextArray&) const = default;
};
struct FontValue {
    std::string name;
    float size = 12.0f;
    bool operator==(const FontValue&) const = default;
};
struct ColorValue { // sc, SC, scn, SCN
    std::vector<float> components;
    std::optional<std::string> pattern; // scn, SCN only
    bool operator==(const ColorValue&) const = default;
};
struct DashValue {
    std::vector<float> array;
    float phase = 0.0f;
    bool operator==(const DashValue&) const = default;
};
struct InlineImageValue {
    Box<Dictionary> dict; // keys as written, abbreviations not expanded
    Bytes data;
    bool operator==(const InlineImageValue&) const = default;
};
struct MarkedContentValue { // BMC (properties Null) and BDC
    std::string tag;
    Box<Object> properties;
    bool operator==(const MarkedContentValue&) const = default;
};
struct OtherValue { // any operator text outside the table, with all its operands
    std::string text;
    std::vector<Object> operands;
    bool operator==(const OtherValue&) const = default;
};

using OperatorPayload = std::variant<NoPayload, Numbers, ByteValue, NameValue, TextValue,
                                     SpacedText, TextArray, FontValue, ColorValue, DashValue,
                                     InlineImageValue, MarkedContentValue, OtherValue>;

struct Operator {
    OperatorKind kind = OperatorKind::Other;
    OperatorPayload payload;

    uint8_t kind_number() const { return static_cast<uint8_t>(kind); }

    static Operator simple(OperatorKind k) { return {k, NoPayload{}}; }
    static Operator numbers(OperatorKind k, std::initializer_list<float> values);
    static Operator other(std::string text, std::vector<Object> operands = {}) {
        return {OperatorKind::Other, OtherValue{std::move(text), std::move(operands)}};
    }

    // Payload views; each requires the matching payload shape.
    const Numbers& nums() const { return std::get<Numbers>(payload); }
    float num(size_t i) const { return std::get<Numbers>(payload).v[i]; }
    uint8_t byte() const { return std::get<ByteValue>(payload).value; }
    const std::string& name() const { return std::get<NameValue>(payload).name; }
    const Bytes& text() const { return std::get<TextValue>(payload).text; }
    const TextArray& text_array() const { return std::get<TextArray>(payload); }
    const SpacedText& spaced_text() const { return std::get<SpacedText>(payload); }
    const FontValue& font() const { return std::get<FontValue>(payload); }
    const ColorValue& color() const { return std::get<ColorValue>(payload); }
    const DashValue& dash() const { return std::get<DashValue>(payload); }
    const InlineImageValue& inline_image() const { return std::get<InlineImageValue>(payload); }
    const MarkedContentValue& marked_content() const {
        return std::get<MarkedContentValue>(payload);
    }
    const OtherValue& other_value() const { return std::get<OtherValue>(payload); }
    bool is_other(std::string_view text) const {
        return kind == OperatorKind::Other && std::get<OtherValue>(payload).text == text;
    }

    bool operator==(const Operator&) const = default;

    // Diagnostic text, e.g. ConcatMatrix(1, 0, 0, 1, 72, 720) or SetFont("F1", 12).
    std::string debug() const;
};

} // namespace pdf_kiln::content
