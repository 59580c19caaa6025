#include "fonts/sfnt_face.hpp"

#include <utility>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/libfreetype.hpp"

namespace pdf_kiln::fonts {

namespace {

std::string error_text(FT_Error e) {
    if (const char* s = libfreetype()->FT_Error_String(e)) return s;
    return fmt::format("FreeType error 0x{:02X}", static_cast<unsigned>(e));
}

} // namespace

std::expected<SfntFace, std::string> SfntFace::open(FontBytes bytes) {
    if (!libfreetype()) return std::unexpected(std::string(kLibfreetypeUnavailable));
    SfntFace f;
    // One library per face: FreeType libraries are not safe to share between threads, and a
    // face lives only as long as one read.
    if (FT_Error e = libfreetype()->FT_Init_FreeType(&f.library_)) {
        f.library_ = nullptr;
        return std::unexpected(error_text(e));
    }
    if (bytes.empty()) return std::unexpected(std::string("empty font data"));
    FT_Face face = nullptr;
    if (FT_Error e = libfreetype()->FT_New_Memory_Face(
            f.library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face))
        return std::unexpected(error_text(e));
    f.face_ = face;
    if (!FT_IS_SFNT(face)) return std::unexpected(std::string("not a TrueType or OpenType font"));
    return f;
}

SfntFace::SfntFace(SfntFace&& o) noexcept
    : library_(std::exchange(o.library_, nullptr)), face_(std::exchange(o.face_, nullptr)) {}

SfntFace& SfntFace::operator=(SfntFace&& o) noexcept {
    if (this != &o) {
        this->~SfntFace();
        library_ = std::exchange(o.library_, nullptr);
        face_ = std::exchange(o.face_, nullptr);
    }
    return *this;
}

SfntFace::~SfntFace() {
    if (face_) libfreetype()->FT_Done_Face(face_);
    if (library_) libfreetype()->FT_Done_FreeType(library_);
    face_ = nullptr;
    library_ = nullptr;
}

uint32_t SfntFace::glyph_count() const {
    return static_cast<uint32_t>(face_->num_glyphs);
}

uint16_t SfntFace::units_per_em() const {
    return face_->units_per_EM;
}

std::optional<std::string> SfntFace::glyph_name(uint32_t glyph) const {
    if (!FT_HAS_GLYPH_NAMES(face_)) return std::nullopt;
    char buf[256];
    if (libfreetype()->FT_Get_Glyph_Name(face_, glyph, buf, sizeof buf) != 0 || buf[0] == '\0')
        return std::nullopt;
    return std::string(buf);
}

} // namespace pdf_kiln::fonts
