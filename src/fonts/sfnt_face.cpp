#include "fonts/sfnt_face.hpp"

#include <string_view>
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

constexpr std::string_view kNotSfnt = "not a TrueType or OpenType font";

// A Type 1 program (text or PFB segments) or a bare CFF one: FreeType would parse it only for
// the face to be turned away as not sfnt, so it is turned away without loading FreeType. A
// Type 42 program ("%!PS-TrueTypeFont") goes to FreeType, which reads the sfnt inside.
bool plainly_not_sfnt(FontBytes b) {
    if (b.size() >= 2 && b[0] == '%' && b[1] == '!') {
        constexpr std::string_view type42 = "%!PS-TrueTypeFont";
        return b.size() < type42.size() ||
               std::string_view(reinterpret_cast<const char*>(b.data()), type42.size()) != type42;
    }
    if (b.size() >= 2 && b[0] == 0x80 && b[1] == 0x01) return true;
    return b.size() >= 4 && b[0] == 1 && b[1] == 0 && b[2] >= 4;
}

} // namespace

std::expected<SfntFace, std::string> SfntFace::open(FontBytes bytes) {
    if (plainly_not_sfnt(bytes)) return std::unexpected(std::string(kNotSfnt));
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
    if (!FT_IS_SFNT(face)) return std::unexpected(std::string(kNotSfnt));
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
