// FreeType, opened on first use: only operations that read font programs (drawing glyphs, font
// checks and embedding) need it.
#pragma once

#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include "util/shared_library.hpp"

namespace pdf_kiln::fonts {

// Every freetype function the engine calls.
#define KILN_LIBFREETYPE_FUNCTIONS(X)                                                              \
    X(FT_Done_Face)                                                                                \
    X(FT_Done_FreeType)                                                                            \
    X(FT_Error_String)                                                                             \
    X(FT_Get_Advance)                                                                              \
    X(FT_Get_CMap_Format)                                                                          \
    X(FT_Get_Char_Index)                                                                           \
    X(FT_Get_First_Char)                                                                           \
    X(FT_Get_Glyph_Name)                                                                           \
    X(FT_Get_Name_Index)                                                                           \
    X(FT_Get_Next_Char)                                                                            \
    X(FT_Get_Sfnt_Name)                                                                            \
    X(FT_Get_Sfnt_Name_Count)                                                                      \
    X(FT_Get_Sfnt_Table)                                                                           \
    X(FT_Init_FreeType)                                                                            \
    X(FT_Load_Glyph)                                                                               \
    X(FT_Load_Sfnt_Table)                                                                          \
    X(FT_New_Memory_Face)                                                                          \
    X(FT_Outline_Decompose)                                                                        \
    X(FT_Select_Charmap)                                                                           \
    X(FT_Set_Charmap)

// The function list is passed here and again to KILN_LIBRARY_LOADER in the source file, so a new
// FreeType call belongs in that list, and both uses must give the same two names.
// FT_New_Memory_Face reads the caller's bytes in place, so they must outlive the face. Release
// faces with FT_Done_Face before FT_Done_FreeType, which destroys the faces still open and leaves
// their handles dangling. Index 0 from FT_Get_Char_Index or FT_Get_Name_Index means no glyph, and
// a character walk with FT_Get_Next_Char ends when the glyph index comes back 0. FT_Error_String
// can return null, depending on how FreeType was built.
KILN_LIBRARY_DECLARATIONS(libfreetype, Libfreetype, KILN_LIBFREETYPE_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibfreetypeUnavailable = "FreeType library not available";

} // namespace pdf_kiln::fonts
