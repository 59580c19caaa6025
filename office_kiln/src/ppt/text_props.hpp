// The formatting of slide text: the paragraph and character exceptions of a text's style atom
// and of a master's text styles, each field present only where its mask bit says so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace office_kiln::ppt {

// A colour as text formatting stores it: red, green, blue and an index byte, 0xFE for the RGB
// given, 0 to 7 for an entry of the slide's colour scheme.
struct PptColorIndex {
    uint8_t red = 0, green = 0, blue = 0, index = 0xFE;
    bool operator==(const PptColorIndex&) const = default;
};

struct PptParaProps {
    std::optional<bool> bullet;           // the paragraph shows a bullet
    std::optional<bool> bullet_has_color; // the bullet takes `bullet_color`, not the text's
    std::optional<bool> bullet_has_font;  // the bullet takes `bullet_font`
    std::optional<char16_t> bullet_char;
    std::optional<uint16_t> bullet_font;
    std::optional<PptColorIndex> bullet_color;
    std::optional<uint16_t> alignment; // 0 left, 1 centre, 2 right, 3 justified, …
    bool operator==(const PptParaProps&) const = default;
};

struct PptCharProps {
    std::optional<bool> bold, italic, underline;
    std::optional<uint16_t> font; // an index into the presentation's font list
    std::optional<uint16_t> size; // points
    std::optional<PptColorIndex> color;
    bool operator==(const PptCharProps&) const = default;
};

// A paragraph exception whose mask is `masks`, read from `p` on; false when a field is cut by
// the end of `d` (the fields before it are kept, `p` is left where the cut field starts).
bool read_para_props(std::span<const uint8_t> d, size_t& p, uint32_t masks, PptParaProps& out);
// A character exception (its mask first) from `p` on; false when it is cut short.
bool read_char_props(std::span<const uint8_t> d, size_t& p, PptCharProps& out);

// The runs of a text's style atom: paragraph runs, then character runs, each covering `count`
// characters. Reading stops at the first damaged run; runs read before it are kept.
struct PptStyleRuns {
    struct Paragraph {
        uint32_t count = 0;
        uint8_t level = 0; // 0 to 4
        PptParaProps props;
    };
    struct Chars {
        uint32_t count = 0;
        PptCharProps props;
    };
    std::vector<Paragraph> paragraphs;
    std::vector<Chars> chars;
};
// `chars`: the characters of the text the atom styles, counting the end mark after the last.
PptStyleRuns read_style_runs(std::span<const uint8_t> d, uint64_t chars);

// A master's text styles for one text type: the formatting of each indent level (at most five).
struct PptLevelStyle {
    PptParaProps para;
    PptCharProps chars;
};
using PptMasterStyle = std::vector<PptLevelStyle>;
// The levels of a master text style atom of instance `instance` (its text type); the types
// from centre body on store each level's number before it.
PptMasterStyle read_master_style(std::span<const uint8_t> d, uint16_t instance);

// The tabs a text ruler atom gives its text: the distance between default stops and the set
// stops, in master units from the text's left; absent or empty where it gives none.
struct PptTabs {
    std::optional<uint16_t> default_distance;
    std::vector<int16_t> stops; // in the order stored
    bool operator==(const PptTabs&) const = default;
};
// Reading stops at a field cut short; what was read before it is kept.
PptTabs read_text_ruler(std::span<const uint8_t> d);

} // namespace office_kiln::ppt
