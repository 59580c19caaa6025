// How slides look beside their text: each slide's master (its colour scheme, text styles,
// background and shapes), the slide's own drawing, and the look of each line of its text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cfb/officeart.hpp"
#include "ppt/ppt_document.hpp"
#include "ppt/text_props.hpp"

namespace office_kiln::ppt {

// A text block's atom as the reader met it: its data (UTF-16 when `wide`) and the style atom
// that followed it, if any.
struct PptTextSource {
    std::span<const uint8_t> text;
    bool wide = false;
    std::span<const uint8_t> style;
};

// What copying a shape onto a slide costs against the presentation's copy budget: the shape,
// and each point of a freeform's outline.
size_t copy_cost(const PptShape& s);
// The same for a master's text printed on a slide: the text, each of its lines and their
// pieces, and its length.
size_t copy_cost(const PptTextBlock& b);

class PptLookReader {
public:
    // `persist`: where each persist object starts; `images`: the pictures of "Pictures".
    PptLookReader(std::span<const uint8_t> stream,
                  const std::unordered_map<uint32_t, size_t>& persist,
                  std::span<const cfb::BlipPicture> images);

    // The look of the slide whose container starts at `offset`; the blocks whose text a shape
    // of its drawing holds get that shape's anchor and their lines' looks. `sources` runs
    // beside `blocks`; `outline` gives the text atoms of the slide's list entry by index.
    PptSlideLook dress_slide(size_t offset, PptSlide& blocks,
                             std::span<const PptTextSource> sources,
                             std::span<const uint8_t* const> outline) const;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // A main master, or a title master drawn over one (`main`).
    struct Master {
        std::optional<std::array<PptColor, 8>> scheme;
        std::array<PptMasterStyle, 9> styles;
        PptDrawing drawing;
        std::optional<uint32_t> main;
    };

private:
    // What a master prints on the slides that show its objects: its shapes that are no
    // placeholders, resolved (a picture filling a shape just before it), and the texts of those
    // shapes.
    struct MasterLooks {
        std::vector<PptShape> shapes;
        std::vector<PptTextBlock> texts;
    };
    // The master's index, the index of the main master whose text styles it is made with (or
    // SIZE_MAX), and the colour scheme's red, green and blue bytes.
    using MasterLooksKey = std::tuple<size_t, size_t, std::array<uint8_t, 24>>;

    const Master* master_of(uint32_t id) const;

    std::span<const uint8_t> stream_;
    const std::unordered_map<uint32_t, size_t>& persist_;
    std::span<const cfb::BlipPicture> images_;
    int32_t width_ = 5760, height_ = 4320;
    std::vector<std::string> fonts_;
    std::vector<uint32_t> store_;                   // picture offsets by store entry
    std::unordered_map<size_t, uint32_t> image_at_; // a picture's index by its offset
    std::vector<PptMasterStyle> default_styles_;
    std::unordered_map<uint32_t, size_t> master_ids_; // a master's id -> its index
    std::vector<Master> masters_;
    // How many more master shapes and texts (in copy costs) may be copied onto slides: every
    // slide carries its master's, and a small file can name a master of many shapes or a long
    // text on very many slides.
    mutable size_t master_copies_left_ = kMaxMasterShapeCopies;
    // Each master's looks as made for the slides showing it with one scheme and text styles.
    mutable std::map<MasterLooksKey, MasterLooks> master_looks_;

public:
    static constexpr size_t kMaxMasterShapeCopies = 200000;
};

} // namespace office_kiln::ppt
