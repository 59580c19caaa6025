// A TrueType/OpenType face read with FreeType from bytes in memory, for the font readers that
// need a general table parser (glyph names, cmap subtable lookups, metrics). Only sfnt-wrapped
// programs are accepted: bare CFF and Type 1 programs are not faces here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "fonts/byte_reader.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace pdf_kiln::fonts {

class SfntFace {
public:
    // Parses the face at index 0. The bytes must outlive the face (FreeType reads them in
    // place). The error is FreeType's text for the failure.
    static std::expected<SfntFace, std::string> open(FontBytes bytes);

    SfntFace(SfntFace&&) noexcept;
    SfntFace& operator=(SfntFace&&) noexcept;
    ~SfntFace();

    FT_FaceRec_* face() const { return face_; }

    uint32_t glyph_count() const;
    uint16_t units_per_em() const;
    // The glyph's name from the post table or, in a CFF-flavoured font, the CFF charset; nothing
    // when the font has no names or the name is empty.
    std::optional<std::string> glyph_name(uint32_t glyph) const;

private:
    SfntFace() = default;
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
};

} // namespace pdf_kiln::fonts
