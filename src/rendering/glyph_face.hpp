// A parsed font program as the text painters use it: FreeType for cmaps, advances and glyph
// outlines, HarfBuzz for shaping. A face is parsed once and shared: embedded programs once per
// font record (the record is cached per document), installed faces once per process. Outlines
// are read once per glyph and kept as paths in font units.
//
// FreeType faces are not safe to use from two threads at once; every call into FreeType runs
// under the face's own mutex, and what leaves the face (outline paths, shaped glyph lists) is
// immutable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/font_caches.hpp"
#include "object.hpp"
#include "rendering/raster.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;

namespace pdf_kiln::rendering {

// Receives a glyph outline in font units (y up) and forwards it to a path builder. Quadratic
// segments become the equal cubic, since the builder draws cubics only.
class GlyphOutlineSink {
public:
    explicit GlyphOutlineSink(PathBuilder& builder) : builder_(builder) {}
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    void curve_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();

private:
    PathBuilder& builder_;
    float cx_ = 0, cy_ = 0;
};

struct CmapSubtable {
    uint16_t platform = 0;
    uint16_t encoding = 0;
    int32_t format = -1; // -1 for cmaps that a non-sfnt program synthesises
};

// One glyph out of the shaper, in output order.
struct ShapedGlyph {
    uint32_t glyph = 0;
    uint32_t cluster = 0; // byte offset into the UTF-8 text
    float x_advance = 0, y_advance = 0, x_offset = 0, y_offset = 0; // font units
};

class GlyphFace {
public:
    // Parses the face at `index` of `bytes` (of `view`, a part of `bytes`, when given); the
    // error is the parser's message.
    static std::expected<std::shared_ptr<const GlyphFace>, std::string>
    open(SharedBytes bytes, uint32_t index, std::optional<ByteView> view = std::nullopt);
    ~GlyphFace();
    GlyphFace(const GlyphFace&) = delete;
    GlyphFace& operator=(const GlyphFace&) = delete;

    uint16_t units_per_em() const { return units_per_em_; }
    const std::vector<CmapSubtable>& cmap_subtables() const { return subtables_; }
    // A Unicode subtable: platform 0 with any encoding, or platform 3 with encoding 1 or 10.
    bool has_unicode_cmap() const;
    // A Macintosh Roman subtable (platform 1, encoding 0).
    bool has_mac_roman_cmap() const;
    bool is_sfnt() const { return sfnt_; }

    // The glyph of a character through the face's Unicode cmap (0: none).
    uint32_t unicode_glyph(char32_t c) const;
    // The first non-zero glyph that a (1, 0) subtable gives for `code`, subtables in the
    // program's order; subtables of format 8 and 14 give nothing.
    uint32_t mac_roman_glyph(uint32_t code) const;
    // The glyph of a PostScript glyph name (0: none).
    uint32_t glyph_by_name(std::string_view name) const;
    // The glyph of a code under the program's own encoding (Type 1 and CFF programs; 0: none).
    uint32_t builtin_glyph(uint32_t code) const;
    // The horizontal advance of a glyph in font units.
    std::optional<float> h_advance(uint32_t glyph) const;
    // The glyph's outline in font units; null when the glyph has none.
    std::shared_ptr<const Path> outline(uint32_t glyph) const;

    // Shapes one left-to-right run of UTF-8 text with the shaper's default features; `han`
    // forces the Han script, otherwise the shaper guesses it from the text.
    std::vector<ShapedGlyph> shape(std::string_view utf8, bool han) const;

private:
    GlyphFace() = default;
    std::shared_ptr<const Path> load_outline(uint32_t glyph) const;

    SharedBytes bytes_;
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    hb_font_t* hb_font_ = nullptr; // null for programs the shaper cannot read as sfnt
    uint16_t units_per_em_ = 1000;
    bool sfnt_ = false;
    std::vector<CmapSubtable> subtables_;

    mutable std::mutex mutex_;
    mutable std::unordered_map<uint32_t, std::shared_ptr<const Path>> outlines_;
    mutable size_t cached_points_ = 0;
    // Unscaled advances of the glyphs shaped without the shaper, at most one per glyph of the
    // face: loading a Type 1 glyph to read its advance costs as much as drawing it.
    mutable std::unordered_map<uint32_t, std::optional<float>> advances_;
};

using SharedGlyphFace = std::shared_ptr<const GlyphFace>;

// The face of a font's embedded program, parsed on first use and kept with the font record
// (so once per font and document); a program that does not parse keeps its error, so it is
// not parsed again. A bare CID-keyed CFF program is handed to the parser without the OpenType
// wrapper the font record gives it, so that glyph indices are CIDs mapped through the charset.
std::expected<SharedGlyphFace, std::string> embedded_face(const FontInfo& font);

} // namespace pdf_kiln::rendering
