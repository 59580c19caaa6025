// The records text extraction produces: styled runs of text with their boxes (TextSpan), single
// positioned characters (TextChar), where a span's content came from, its artifact kind, and the
// settings a caller hands to the extractor. Plain values that need only the standard library and
// the small Matrix type, so every consumer of spans can include this header cheaply.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/matrix.hpp"

namespace pdf_kiln::extractors {

// The artifact kind of the marked content a span was drawn in. Values 0 to 4 are the
// pagination subtypes.
enum class ArtifactKind : uint8_t {
    Header = 0,
    Footer = 1,
    Watermark = 2,
    PageNumber = 3,
    Other = 4,
    Layout = 5,
    Page = 6,
    Background = 7,
    None = 255, // not an artifact
};

// Where a span's content came from: the page's own content, or the content of a form XObject.
struct SpanOrigin {
    enum class Kind : uint32_t { Page = 0, Form = 1 };

    Kind kind = Kind::Page;
    uint32_t number = 0;     // Page: the page index (0-based); Form: the object number
    uint32_t generation = 0; // Form: the generation (a 16-bit value); Page: 0

    static constexpr SpanOrigin page(uint32_t index) { return {Kind::Page, index, 0}; }
    static constexpr SpanOrigin form(uint32_t id, uint16_t gen) { return {Kind::Form, id, gen}; }

    bool operator==(const SpanOrigin&) const = default;
};

// From byte `at` of a span's text on, the text is drawn in `rgb` (0..1).
struct ColorChange {
    uint32_t at = 0;
    std::array<float, 3> rgb{0, 0, 0};

    bool operator==(const ColorChange&) const = default;
};

// Where a span joined from pieces drawn in other colours changes colour, in order, and the length
// of the text they were noted on. Most spans are in one colour and pages hold thousands of spans,
// so the list costs one pointer until a span has changes.
class ColorChanges {
public:
    ColorChanges() = default;
    ColorChanges(const ColorChanges& o) : d_(o.d_ ? std::make_unique<Data>(*o.d_) : nullptr) {}
    ColorChanges(ColorChanges&&) noexcept = default;
    ColorChanges& operator=(const ColorChanges& o) {
        if (this != &o) d_ = o.d_ ? std::make_unique<Data>(*o.d_) : nullptr;
        return *this;
    }
    ColorChanges& operator=(ColorChanges&&) noexcept = default;
    ~ColorChanges() = default;

    bool empty() const { return !d_ || d_->list.empty(); }
    const std::vector<ColorChange>& list() const {
        static const std::vector<ColorChange> kNone;
        return d_ ? d_->list : kNone;
    }
    std::vector<ColorChange>& list() {
        if (!d_) d_ = std::make_unique<Data>();
        return d_->list;
    }
    uint32_t text_size() const { return d_ ? d_->text_size : 0; }
    // Ties the changes to text of `size` bytes; with no changes, frees the list.
    void set_text_size(uint32_t size) {
        if (empty()) {
            d_.reset();
            return;
        }
        d_->text_size = size;
    }
    void clear() { d_.reset(); }

    bool operator==(const ColorChanges& o) const {
        return list() == o.list() && text_size() == o.text_size();
    }

private:
    struct Data {
        std::vector<ColorChange> list;
        uint32_t text_size = 0;
    };
    std::unique_ptr<Data> d_;
};

// A run of text shown with one style, in the page's user space (points, y up).
struct TextSpan {
    std::string text;                  // UTF-8; right-to-left text in logical order
    std::string font_name;             // resource name while running, base font name afterwards
    std::vector<float> char_widths;    // advance of each character in page units
    std::vector<float> char_positions; // absolute left x of each character; empty at emission
    std::optional<uint32_t> mcid;
    float x = 0; // baseline start point (text rise not included)
    float y = 0;
    float width = 0;       // accumulated advance × horizontal scale
    float height = 0;      // the effective font size at emission
    uint64_t sequence = 0; // content order within one run, from 0
    SpanOrigin origin;
    float font_size = 0;                      // Tf size scaled by the text matrix and the CTM
    std::array<float, 3> fill_color{0, 0, 0}; // RGB in 0..1
    float char_spacing = 0;
    float word_spacing = 0;
    float horizontal_scaling = 100; // percent
    float rotation = 0;             // baseline direction in degrees, (-180, 180]
    float rise_ratio = 0;           // text rise / Tf size
    // How far the font's glyphs reach above and below the baseline, as shares of the size (the
    // font's ascent and descent; the usual proportions when the font does not say).
    float ascent = 0.95f;
    float descent = -0.35f;
    // Drawn turned by a half turn, which `rotation` reads as upright: the advance runs leftward
    // from x and the glyphs hang below the baseline.
    bool upside_down = false;
    uint16_t font_weight = 400; // 400 or 700
    bool is_italic = false;
    bool is_monospace = false;
    bool tj_boundary = false;     // word-boundary mark for later stages; emitters write false
    bool offset_semantic = false; // a space-only span made from a TJ displacement
    bool rtl_run = false;         // part of a right-to-left run shown leftward
    ArtifactKind artifact_kind = ArtifactKind::None;
    uint8_t wmode = 0; // 0 horizontal, 1 vertical
    // A span joined from pieces drawn in other colours: where its colour changes (empty when all
    // of it is in fill_color). They hold for the text they were noted on; once the text has
    // another length the span reads as all in fill_color (see span_colors.hpp).
    ColorChanges color_changes;

    bool operator==(const TextSpan&) const = default;
};

// A name that many records carry, such as the font of every character shown in it: copies share
// one immutable string, so copying a record costs a reference count, not a string. Compares by
// the text; an empty name holds nothing.
class SharedName {
public:
    SharedName() = default;
    SharedName(std::string name) // NOLINT(google-explicit-constructor): a name is its text
        : text_(name.empty() ? nullptr : std::make_shared<const std::string>(std::move(name))) {}
    SharedName(std::string_view name) : SharedName(std::string(name)) {} // NOLINT
    SharedName(const char* name) : SharedName(std::string(name)) {}      // NOLINT

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator const std::string&() const { return str(); } // NOLINT
    operator std::string_view() const { return str(); }   // NOLINT
    bool empty() const { return !text_; }
    size_t size() const { return str().size(); }
    // Whether both hold the very same string (a cheap test before comparing texts).
    bool shares_text_with(const SharedName& other) const { return text_ == other.text_; }

    bool operator==(const SharedName& other) const {
        return text_ == other.text_ || str() == other.str();
    }
    bool operator==(std::string_view other) const { return str() == other; }
    bool operator==(const std::string& other) const { return str() == other; }
    bool operator==(const char* other) const { return str() == other; }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

// x, y, width, height; width and height are never negative.
struct CharBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const CharBox&) const = default;
};

// One positioned character.
struct TextChar {
    SharedName font_name; // empty when no font is selected
    std::optional<uint32_t> mcid;
    CharBox bbox;
    std::optional<content::Matrix> transform; // rendering matrix of the glyph
    uint32_t ch = 0;                          // a Unicode scalar value
    float font_size = 0;
    std::array<float, 3> fill_color{0, 0, 0};
    float origin_x = 0; // baseline origin
    float origin_y = 0;
    float rotation = 0;    // degrees
    float advance = 0;     // the glyph's own advance
    float glyph_width = 0; // the full advance, character and word spacing included
    float ascent = 0;
    float descent = 0;
    uint16_t font_weight = 400;
    bool is_italic = false;
    bool is_monospace = false;

    bool operator==(const TextChar&) const = default;
};

// What a caller can tune about word breaks found in TJ displacements.
struct TextExtractionConfig {
    // A TJ displacement (thousandths of text space) at or beyond which a gap is a word break,
    // used while the adaptive threshold is off.
    float tj_space_threshold = -120.0f;
    // Factor of the adaptive threshold; tripled for justified text.
    float tj_margin_ratio = 0.1f;
    // Derive the threshold from the font's space width, the font size and the displacements
    // seen so far.
    bool adaptive_tj_threshold = false;

    bool operator==(const TextExtractionConfig&) const = default;
};

} // namespace pdf_kiln::extractors
