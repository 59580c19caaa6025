// A font file from the font database made ready for embedding: the face taken out of a
// collection, and the stream that carries its outline format under the right key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "object.hpp"

namespace pdf_kiln::compliance {

enum class FontProgramKind : uint8_t {
    TrueType, // /FontFile2
    OpenType, // /FontFile3 /Subtype /OpenType (CFF outlines in an sfnt)
    BareCff,  // /FontFile3 /Subtype /Type1C
    Type1,    // /FontFile with /Length1 to /Length3
};

struct FontProgram {
    FontProgramKind kind = FontProgramKind::TrueType;
    Bytes data;
    // Type 1 only: the clear-text, encrypted and trailing zero parts.
    uint64_t length1 = 0, length2 = 0, length3 = 0;

    // The descriptor key that names the program: FontFile, FontFile2 or FontFile3.
    std::string_view descriptor_key() const;
    // The font-file stream (unfiltered; the save compresses it).
    Object stream() const;
};

// The face `index` of a collection as a standalone font with every glyph kept, or the bytes
// unchanged when they are no collection. Nothing when the face cannot be taken out.
std::optional<Bytes> standalone_face(ByteView file, uint32_t index);

// The program for a font file: TrueType as is, CFF OpenType as is or (for PDF/A-1, whose PDF
// version has no OpenType font files) its bare CFF table, Type 1 (PFB or PFA) as binary
// sections. Nothing for a format none of these fits.
std::optional<FontProgram> prepare_font_program(Bytes file, bool pdfa1);

} // namespace pdf_kiln::compliance
