/*
 * Decodes the binary formatting records of slide text into structs of optional fields.
 * read_para_props and read_char_props do the core work: both walk a byte position through the data
 * in stored order, guided by a mask, and step over fields the caller has no use for so that the
 * next one is found. read_style_runs and read_master_style call them in turn on one shared
 * position, so a field of the wrong size would shift whatever follows. Data that ends early yields
 * what was read up to there, not an error.
 */
#include "ppt/text_props.hpp"

#include <algorithm>

#include "cfb/text.hpp"

namespace office_kiln::ppt {

namespace {

// The first test keeps the subtraction from wrapping, and p + n is not computed because it could
// overflow.
bool fits(std::span<const uint8_t> d, size_t p, size_t n) {
    return p <= d.size() && d.size() - p >= n;
}

// Reads four bytes unchecked; callers confirm with fits first.
PptColorIndex color_at(std::span<const uint8_t> d, size_t p) {
    return PptColorIndex{d[p], d[p + 1], d[p + 2], d[p + 3]};
}

} // namespace

bool read_para_props(std::span<const uint8_t> d, size_t& p, uint32_t masks, PptParaProps& out) {
    // The four low bits share one flags word: a mask of 0x1 and one of 0xF both take two bytes.
    // The mask says which flags are given, the word says whether they are on, so a flag can be
    // present and false.
    if (masks & 0xF) {
        if (!fits(d, p, 2)) return false;
        const uint16_t flags = cfb::le16(d, p);
        if (masks & 1) out.bullet = (flags & 1) != 0;
        if (masks & 2) out.bullet_has_font = (flags & 2) != 0;
        if (masks & 4) out.bullet_has_color = (flags & 4) != 0;
        p += 2;
    }
    // The fields in the order they are stored, each by its mask bit and its size; the tab
    // stops (bit 20) sit between the default tab size and the font alignment.
    struct Field {
        uint32_t mask;
        uint8_t size;
    };
    // The array order is the storage order, not the bit order, and must stay so. A size of 0 marks
    // the tab stops, whose length is in the data, and 7u << 17 is three bits that share a single
    // two-byte field.
    static constexpr Field kFields[] = {{1u << 7, 2},  {1u << 4, 2},  {1u << 6, 2},  {1u << 5, 4},
                                        {1u << 11, 2}, {1u << 12, 2}, {1u << 13, 2}, {1u << 14, 2},
                                        {1u << 8, 2},  {1u << 10, 2}, {1u << 15, 2}, {1u << 20, 0},
                                        {1u << 16, 2}, {7u << 17, 2}, {1u << 21, 2}};
    for (const Field& f : kFields) {
        if (!(masks & f.mask)) continue;
        if (f.size == 0) { // tab stops: a count, then four bytes a stop
            if (!fits(d, p, 2)) return false;
            const size_t stops = cfb::le16(d, p);
            // With 3 stops the field takes 2 + 12 = 14 bytes. Position p moves after both checks,
            // so a cut list leaves it at the count.
            if (!fits(d, p + 2, stops * 4)) return false;
            p += 2 + stops * 4;
            continue;
        }
        if (!fits(d, p, f.size)) return false;
        switch (f.mask) {
        case 1u << 7: out.bullet_char = static_cast<char16_t>(cfb::le16(d, p)); break;
        case 1u << 4: out.bullet_font = cfb::le16(d, p); break;
        case 1u << 5: out.bullet_color = color_at(d, p); break;
        case 1u << 11: out.alignment = cfb::le16(d, p); break;
        default: break;
        }
        p += f.size;
    }
    return true;
}

bool read_char_props(std::span<const uint8_t> d, size_t& p, PptCharProps& out) {
    if (!fits(d, p, 4)) return false;
    const uint32_t masks = cfb::le32(d, p);
    p += 4;
    // The style bits: bold, italic, underline, shadow, the hints and the extended styles.
    if (masks & 0x3EB7) {
        // Some of the bits tested have no output here, yet one alone still brings the two-byte
        // word that must be stepped over.
        if (!fits(d, p, 2)) return false;
        const uint16_t style = cfb::le16(d, p);
        if (masks & 1) out.bold = (style & 1) != 0;
        if (masks & 2) out.italic = (style & 2) != 0;
        if (masks & 4) out.underline = (style & 4) != 0;
        p += 2;
    }
    struct Field {
        uint32_t mask;
        uint8_t size;
    };
    // Face, the three other faces, size, colour, position, then the later extensions.
    static constexpr Field kFields[] = {{1u << 16, 2}, {1u << 21, 2}, {1u << 22, 2}, {1u << 23, 2},
                                        {1u << 17, 2}, {1u << 18, 4}, {1u << 19, 2}, {1u << 20, 4},
                                        {1u << 24, 2}, {1u << 25, 2}, {1u << 26, 4}};
    for (const Field& f : kFields) {
        if (!(masks & f.mask)) continue;
        if (!fits(d, p, f.size)) return false;
        switch (f.mask) {
        case 1u << 16: out.font = cfb::le16(d, p); break;
        case 1u << 17: out.size = cfb::le16(d, p); break;
        case 1u << 18: out.color = color_at(d, p); break;
        default: break;
        }
        p += f.size;
    }
    return true;
}

PptStyleRuns read_style_runs(std::span<const uint8_t> d, uint64_t chars) {
    PptStyleRuns out;
    size_t p = 0;
    uint64_t covered = 0;
    // Nothing in the data marks where paragraph runs end; the counts tell. For 11 characters, runs
    // of 5 and 6 bring covered to 11, and p then stands at the first character run.
    while (covered < chars && fits(d, p, 10)) {
        PptStyleRuns::Paragraph run;
        run.count = cfb::le32(d, p);
        // Levels run 0 to 4; a larger one is damage, kept within the deepest.
        run.level = static_cast<uint8_t>(std::min<uint16_t>(cfb::le16(d, p + 4), 4));
        const uint32_t masks = cfb::le32(d, p + 6);
        p += 10;
        covered += run.count;
        const bool whole = read_para_props(d, p, masks, run.props);
        out.paragraphs.push_back(run);
        // The cut run is kept with the fields it had, but the start of the character runs is now
        // unknown, so none are read.
        if (!whole || run.count == 0) return out;
    }
    covered = 0;
    while (covered < chars && fits(d, p, 4)) {
        PptStyleRuns::Chars run;
        run.count = cfb::le32(d, p);
        p += 4;
        // Unlike a paragraph run, a character run that is cut short is dropped whole.
        if (!read_char_props(d, p, run.props) || run.count == 0) break;
        covered += run.count;
        out.chars.push_back(run);
    }
    return out;
}

PptMasterStyle read_master_style(std::span<const uint8_t> d, uint16_t instance) {
    PptMasterStyle out;
    if (!fits(d, 0, 2)) return out;
    const size_t levels = std::min<size_t>(cfb::le16(d, 0), 5);
    size_t p = 2;
    for (size_t k = 0; k < levels; ++k) {
        if (instance >= 5) {
            if (!fits(d, p, 2)) break;
            p += 2;
        }
        if (!fits(d, p, 4)) break;
        PptLevelStyle level;
        const uint32_t masks = cfb::le32(d, p);
        p += 4;
        if (!read_para_props(d, p, masks, level.para)) break;
        // A level enters the result once both halves are read, so an entry's index is its place in
        // the atom.
        if (!read_char_props(d, p, level.chars)) break;
        // A level is added once both halves are read, so an entry's index is its place in the
        // atom.
        out.push_back(level);
    }
    return out;
}

PptTabs read_text_ruler(std::span<const uint8_t> d) {
    PptTabs out;
    if (!fits(d, 0, 4)) return out;
    // The fields do not follow the bit order: bit 1 comes first, then bit 0, then bit 2.
    const uint32_t masks = cfb::le32(d, 0);
    size_t p = 4;
    // The number of levels comes first, then the default tab distance, then the stops.
    if (masks & 2) {
        if (!fits(d, p, 2)) return out;
        p += 2;
    }
    if (masks & 1) {
        if (!fits(d, p, 2)) return out;
        out.default_distance = cfb::le16(d, p);
        p += 2;
    }
    if (masks & 4) {
        if (!fits(d, p, 2)) return out;
        // A count that promises more stops than the data holds ends at the last whole one.
        const size_t count = cfb::le16(d, p);
        p += 2;
        // Each stop: its position, then its kind (left, centre, right, decimal).
        for (size_t k = 0; k < count && fits(d, p, 4); ++k, p += 4)
            out.stops.push_back(static_cast<int16_t>(cfb::le16(d, p)));
    }
    return out;
}

} // namespace office_kiln::ppt
