// Turns as DrawingML writes them (a:xfrm rot, a:bodyPr vert): clockwise, in 60000ths of a
// degree. The readers of slides and documents, the IR and the layout share these, so a turn read
// in one place means the same everywhere.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/xml/writer.hpp"

namespace office_kiln::core {

inline constexpr int32_t kQuarterTurn = 5'400'000;
inline constexpr int32_t kHalfTurn = 2 * kQuarterTurn;
inline constexpr int32_t kFullTurn = 4 * kQuarterTurn;

// An angle brought within one full turn, [0, kFullTurn).
constexpr int32_t within_full_turn(int64_t angle) {
    return static_cast<int32_t>(((angle % kFullTurn) + kFullTurn) % kFullTurn);
}

// The turn a text body's `vert` gives its lines: a quarter turn one way or the other for the
// vertical kinds, none for the rest (horizontal text, and word-art stacking, which keeps its
// letters upright).
constexpr int32_t vertical_text_turn(std::optional<std::string_view> vert) {
    if (vert == "vert" || vert == "eaVert" || vert == "mongolianVert") return kQuarterTurn;
    if (vert == "vert270") return 3 * kQuarterTurn;
    return 0;
}

// The `vert` value that turns a body's lines by `turn`: none for no turn or a turn that is not a
// quarter one way or the other.
constexpr std::optional<std::string_view> vertical_text_value(int32_t turn) {
    switch (within_full_turn(turn)) {
    case kQuarterTurn: return "vert";
    case 3 * kQuarterTurn: return "vert270";
    default: return std::nullopt;
    }
}

// How far a shape's text turns inside its shape: a half turn when the shape is mirrored top to
// bottom (a mirrored shape's text is never written backwards, but it stands on its head), then as
// its body's lines go.
constexpr int32_t shape_text_turn(bool flip_v, int32_t body_turn) {
    return within_full_turn(int64_t{flip_v ? kHalfTurn : 0} + body_turn);
}

// How a text box's turns are written, by the document and slide writers alike: the box's turn as
// its a:xfrm's rot; the text's turn inside it as readers take it, a half turn as the box mirrored
// top to bottom (flipV: a rectangle looks the same) and a quarter either way as its body's vertical
// text (vert). The attributes view the object's own text, so it is neither copied nor moved.
class WrittenBoxTurn {
public:
    WrittenBoxTurn(int32_t rotation, int32_t text_rotation)
        : flip_v_(within_full_turn(text_rotation) == kHalfTurn),
          vert_(vertical_text_value(text_rotation)) {
        const int32_t rot = within_full_turn(rotation);
        if (rot != 0) rot_len_ = uint8_t(std::to_chars(rot_, rot_ + sizeof rot_, rot).ptr - rot_);
    }
    WrittenBoxTurn(const WrittenBoxTurn&) = delete;
    WrittenBoxTurn& operator=(const WrittenBoxTurn&) = delete;

    // The box's a:xfrm attributes: rot and flipV, each only where it turns something.
    std::vector<xml::Attr> xfrm_attrs() const {
        std::vector<xml::Attr> out;
        if (rot_len_) out.emplace_back("rot", std::string_view(rot_, rot_len_));
        if (flip_v_) out.emplace_back("flipV", "1");
        return out;
    }
    // The body's vert; none for text that is not set along the box's height.
    std::optional<std::string_view> vert() const { return vert_; }

private:
    char rot_[12]{};
    uint8_t rot_len_ = 0;
    bool flip_v_;
    std::optional<std::string_view> vert_;
};

} // namespace office_kiln::core
