/*
 * Builds a TrueTypeFont from the bytes of a font file with FreeType. Parsing opens the face,
 * probes its Unicode charmap, takes the name and the descriptor metrics from the tables, and last
 * measures the glyphs the probe reached. Only a file that does not open or has a zero em size is
 * an error; absent tables and a missing Unicode charmap leave defaults or empty maps.
 */
#include "fonts/truetype_parser.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_ADVANCES_H
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include "fonts/libfreetype.hpp"
#include "fonts/predefined_cidfont.hpp"
#include "fonts/scalar.hpp"
#include "fonts/sfnt_face.hpp"

namespace pdf_kiln::fonts {

namespace {

// The text of a name record: UTF-16BE for the Unicode and Windows platforms, Mac Roman for
// Macintosh Roman; nothing when it does not decode.
std::optional<std::string> decode_name(const FT_SfntName& n) {
    std::string out;
    if (n.platform_id == TT_PLATFORM_APPLE_UNICODE || n.platform_id == TT_PLATFORM_MICROSOFT) {
        if (n.string_len % 2 != 0) return std::nullopt;
        for (FT_UInt i = 0; i < n.string_len; i += 2) {
            uint32_t u = (uint32_t(n.string[i]) << 8) | n.string[i + 1];
            if (u >= 0xD800 && u <= 0xDBFF) {
                // The low half takes bytes i + 2 and i + 3, so a high half at the very end rejects
                // the whole name.
                if (i + 3 >= n.string_len) return std::nullopt;
                const uint32_t lo = (uint32_t(n.string[i + 2]) << 8) | n.string[i + 3];
                if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
                // D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = U+1D400.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                // Skips the low half; the loop's own step skips the high one.
                i += 2;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return std::nullopt;
            }
            append_scalar(out, u);
        }
        return out;
    }
    if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN) {
        for (FT_UInt i = 0; i < n.string_len; ++i) append_scalar(out, mac_roman_char(n.string[i]));
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> face_postscript_name(FT_Face face) {
    const FT_UInt count = libfreetype()->FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName n;
        if (libfreetype()->FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != TT_NAME_ID_PS_NAME)
            continue;
        // A record that does not decode is passed over for the next one. An empty record decodes
        // to an empty string and ends the search.
        if (auto text = decode_name(n)) return text;
    }
    return std::nullopt;
}

// Font units to thousandths of the em: 1901 in an em of 2048 gives 1901000 / 2048 = 928. The em
// must not be zero, which parse checks before its first call.
int32_t scale(int64_t value, uint16_t units_per_em) {
    return static_cast<int32_t>(value * 1000 / units_per_em); // C++ division truncates toward zero
}

} // namespace

std::string TrueTypeFontError::display() const {
    switch (kind_) {
    case Kind::ParseFailed: return fmt::format("Failed to parse font file: {}", text_);
    case Kind::EmptyOrInvalid: return "Font file is empty or invalid";
    case Kind::MissingTable: return fmt::format("Required font table is missing: {}", text_);
    case Kind::Io: return fmt::format("IO error: {}", io_.message);
    case Kind::GlyphNotFound:
        return fmt::format("Glyph not found for character: U+{:04X}", uint32_t(character_));
    }
    return {};
}

std::expected<TrueTypeFont, std::string> TrueTypeFont::parse(ByteView data,
                                                             std::optional<std::string_view> name) {
    // The result keeps the file, so borrowed bytes are copied into a buffer it can own.
    return parse(std::make_shared<const Bytes>(data.begin(), data.end()), name);
}

std::expected<TrueTypeFont, std::string> TrueTypeFont::parse(SharedBytes data,
                                                             std::optional<std::string_view> name) {
    // A null pointer becomes an empty buffer, because the next line dereferences it.
    if (!data) data = std::make_shared<const Bytes>();
    auto opened = SfntFace::open(*data);
    if (!opened) {
        return std::unexpected(fmt::format(
            "Failed to parse font: {}", TrueTypeFontError::parse_failed(opened.error()).display()));
    }
    FT_Face face = opened->face();
    const uint16_t upem = face->units_per_EM;
    // The em size divides each metric and advance below.
    if (upem == 0) {
        return std::unexpected(fmt::format("Failed to parse font: {}",
                                           TrueTypeFontError::empty_or_invalid().display()));
    }

    TrueTypeFont font;
    font.units_per_em = upem;

    // Characters: the BMP without surrogates, then the emoji and symbol blocks U+1F000-U+1FAFF.
    std::map<char32_t, uint16_t> chars;
    // Without a Unicode charmap `chars` stays empty, and the font still parses, with no characters
    // and no widths.
    if (libfreetype()->FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        auto probe = [&](char32_t c) {
            // Index 0 is FreeType's answer for an unmapped character, so such characters get no
            // entry.
            if (FT_UInt g = libfreetype()->FT_Get_Char_Index(face, c))
                chars.emplace(c, static_cast<uint16_t>(g));
        };
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            if (c < 0xD800 || c > 0xDFFF) probe(c);
        for (char32_t c = 0x1F000; c <= 0x1FAFF; ++c) probe(c);
    }

    font.postscript_name = face_postscript_name(face).value_or("");
    // A name passed by the caller wins even when it is empty.
    font.name = name ? std::string(*name)
                     : (font.postscript_name.empty() ? "Unknown" : font.postscript_name);

    // These tables belong to the face and are null when it lacks them, hence the test before each
    // use.
    const auto* head =
        static_cast<const TT_Header*>(libfreetype()->FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    const auto* os2 =
        static_cast<const TT_OS2*>(libfreetype()->FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* post =
        static_cast<const TT_Postscript*>(libfreetype()->FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    // FreeType marks an absent OS/2 table with version 0xFFFF.
    if (os2 && os2->version == 0xFFFF) os2 = nullptr;

    int64_t bbox[4] = {0, 0, 0, 0};
    if (head) {
        bbox[0] = head->xMin;
        bbox[1] = head->yMin;
        bbox[2] = head->xMax;
        bbox[3] = head->yMax;
    }
    const int64_t ascender = face->ascender;
    const int64_t descender = face->descender;
    // The cap height and x-height fields exist from OS/2 version 2 on; for older tables the
    // ascender and half of it stand in.
    const int64_t cap = (os2 && os2->version >= 2) ? int64_t(os2->sCapHeight) : ascender;
    const int64_t xh = (os2 && os2->version >= 2)
                           ? int64_t(os2->sxHeight)
                           : std::clamp<int64_t>(ascender / 2, -32768, 32767);
    // FreeType keeps an OS/2 table only when it holds the version 0 fields, fsSelection among them.
    const bool bold = os2 && (os2->fsSelection & 0x20);
    const bool fs_italic = os2 && (os2->fsSelection & 0x01);
    // The angle is 16.16 fixed point: -786432 / 65536 = -12 degrees.
    const double angle = post ? double(post->italicAngle) / 65536.0 : 0.0;

    // A fixed-pitch italic face ends with 32 + 1 + 64 = 97.
    font.flags = 32;
    if (post && post->isFixedPitch) font.flags |= 1;
    if (fs_italic || angle != 0.0) font.flags |= 64;
    font.italic_angle = static_cast<float>(angle);
    font.stem_v = bold ? 140 : 80;
    for (int i = 0; i < 4; ++i) font.bbox[i] = scale(bbox[i], upem);
    font.ascent = scale(ascender, upem);
    font.descent = scale(descender, upem);
    // The descender is normally negative, so the difference is the full extent: height 2355,
    // ascender 1854 and descender -434 leave 67, or 32 after scaling by an em of 2048. A height
    // below the extent gives 0.
    font.line_gap =
        scale(std::max<int64_t>(int64_t(face->height) - (ascender - descender), 0), upem);
    font.cap_height = scale(cap, upem);
    font.x_height = scale(xh, upem);

    const auto glyph_total = static_cast<uint32_t>(face->num_glyphs);
    font.glyph_id_end = glyph_total;
    for (const auto& [c, glyph] : chars) {
        font.char_to_glyph.emplace(c, glyph);
        // Raised past the face's count when the charmap names a glyph beyond it.
        font.glyph_id_end = std::max(font.glyph_id_end, uint32_t(glyph) + 1);
        // Several characters can share a glyph; it is measured once.
        if (font.glyph_widths.contains(glyph)) continue;
        // 500 remains only for a glyph id outside the face; one inside it whose advance cannot be
        // read or is not positive gets 0.
        uint16_t width = 500;
        if (glyph < glyph_total) {
            FT_Fixed advance = 0;
            width = 0;
            // Unscaled advances are in font units: 1139 in an em of 2048 becomes 556. The result
            // is capped at 65535 to fit the field.
            if (libfreetype()->FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0 &&
                advance > 0)
                width = static_cast<uint16_t>(
                    std::min<uint64_t>(uint64_t(advance) * 1000 / upem, 65535));
        }
        font.glyph_widths.emplace(glyph, width);
    }
    font.data = std::move(data);
    return font;
}

} // namespace pdf_kiln::fonts
