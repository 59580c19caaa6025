// The cmap of an embedded TrueType or OpenType program read as glyph -> character, the
// code -> glyph map of its symbol subtables, and its glyph names. The font record fills its
// lazily made `truetype_cmap` and `glyph_names` fields through `load_font_truetype_cmap` and
// `load_font_glyph_names`; the code-to-Unicode chain reads the results.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::fonts {

// Glyph -> character as pairs sorted by glyph. A font's map is kept for the document's life, and
// a program of thousands of glyphs takes 8 bytes an entry here where a hash node took 40 or more.
class GlyphCharMap {
public:
    using Entry = std::pair<uint16_t, uint32_t>;

    GlyphCharMap() = default;
    // From entries sorted by glyph, each glyph once.
    explicit GlyphCharMap(std::vector<Entry> sorted) : entries_(std::move(sorted)) {}

    // The character of `glyph`, if it has one.
    std::optional<uint32_t> find(uint16_t glyph) const;
    bool contains(uint16_t glyph) const { return find(glyph).has_value(); }
    // The character of `glyph`; throws std::out_of_range when it has none.
    uint32_t at(uint16_t glyph) const;
    // Gives `glyph` the character `c`, replacing the one it had.
    void set(uint16_t glyph, uint32_t c);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The entries in glyph order.
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    bool operator==(const GlyphCharMap&) const = default;

private:
    std::vector<Entry> entries_;
};

struct TrueTypeCMap {
    // Reverse of the selected cmap subtable; where several codes reach one glyph, the one read
    // last wins.
    GlyphCharMap glyph_to_char;
    // One-byte code -> glyph for programs with a Windows Symbol or Mac Roman subtable.
    std::map<uint8_t, uint16_t> symbol_code_to_glyph;
};

// The most codes one cmap subtable may enumerate in total. A well-formed subtable covers each
// code once (at most 0x110000 codes); overlapping hostile ranges stop here.
inline constexpr uint64_t kMaxTrueTypeCMapCodes = 2 * 0x110000;

// Reads the cmap table of a TrueType/OpenType program: the first subtable of highest priority
// among (3,10), (3,1), (0,3), else the first one, in formats 0, 4, 6 and 12. A problem ends the
// read with its message ("cmap table not found in font", "Unsupported cmap format: 2", ...).
std::expected<TrueTypeCMap, std::string> parse_truetype_cmap(ByteView program);

// One-byte code -> glyph through the program's Windows Symbol (3,0) subtable, else its Mac
// Roman (1,0) one; a code not mapped directly is tried at 0xF000 + code. Empty when the program
// does not parse or has neither subtable.
std::map<uint8_t, uint16_t> symbol_code_to_glyph_map(ByteView program);

// The font record's lazy `truetype_cmap`: nothing unless the program is TrueType and present;
// an empty cmap is nothing; a failure is logged at warn and is nothing.
std::shared_ptr<const TrueTypeCMap> load_font_truetype_cmap(std::string_view font_name,
                                                            bool is_truetype_program,
                                                            const SharedBytes& program);

// Glyph names by glyph id, from the post table or the CFF charset; ".notdef" and empty names
// are stored as no name.
using GlyphNames = std::vector<std::optional<std::string>>;

// The font record's lazy `glyph_names`: nothing when there is no program, it is not a
// TrueType/OpenType face, or no glyph has a usable name.
std::shared_ptr<const GlyphNames> load_font_glyph_names(std::string_view font_name,
                                                        const SharedBytes& program);

} // namespace pdf_kiln::fonts
