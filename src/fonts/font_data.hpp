// Declarations of the font-data tables that tools/gen/font_data.py generates into the build
// directory. Use the lookup functions of the font modules rather than these arrays.
#pragma once

#include <cstdint>

#include "fonts/perfect_hash.hpp"

namespace pdf_kiln::fonts::data {

// The Adobe Glyph List: glyph name -> character (the first of a sequence).
extern const PerfectHashIndex agl_index;
extern const uint32_t agl_values[];
extern const uint32_t agl_count;

// Glyph names of mathematical and symbol fonts that the Adobe Glyph List lacks.
extern const PerfectHashIndex supplementary_glyph_index;
extern const uint32_t supplementary_glyph_values[];

// The 391 standard strings of the Compact Font Format (SIDs 0-390) and text -> first SID.
extern const char* const cff_standard_strings[391];
extern const PerfectHashIndex cff_standard_index;
extern const uint16_t cff_standard_values[];

// CID -> code point for one Adobe CJK collection. bmp[cid] is 0 for no entry, 0xFFFF when the
// code point lies above the BMP (then `wide`, sorted by CID, holds it), else the code point.
struct CidWideEntry {
    uint16_t cid;
    uint32_t code_point;
};
struct CidTable {
    const uint16_t* bmp;
    uint32_t size;
    const CidWideEntry* wide;
    uint32_t wide_count;
    uint32_t entry_count;
};
extern const CidTable cid_gb1;
extern const CidTable cid_cns1;
extern const CidTable cid_japan1;
extern const CidTable cid_korea1;

// Mac OS Roman 0x80-0xFF as code points (Apple's current mapping: 0xDB is the euro sign).
extern const uint16_t mac_roman_high[128];

// Glyph names: Mac Roman 128-255 (nullptr: none) and StandardEncoding 0-255 (nullptr: none).
extern const char* const mac_roman_glyph_names[128];
extern const char* const standard_encoding_glyph_names[256];

// Advance widths (thousandths of the em) of a substitute face by character, characters sorted.
struct SubstituteWidths {
    const uint16_t* chars;
    const uint16_t* widths;
    uint32_t count;
};
// Liberation Sans, Serif and Mono, each Regular, Bold, Italic, BoldItalic, in that order.
extern const SubstituteWidths liberation_widths[12];
// URW D050000L by one-byte ZapfDingbats code (0: no glyph).
extern const uint16_t dingbat_widths[256];

} // namespace pdf_kiln::fonts::data
