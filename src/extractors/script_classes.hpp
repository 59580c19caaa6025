// Character classes by writing system, and the judgements built on them: where a word starts
// between two glyphs (with rules for CJK, right-to-left and Indic scripts), and whether a run
// of Hebrew or Arabic letters was stored in drawing order or in reading order. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pdf_kiln::extractors {

// ---- Classes --------------------------------------------------------------------------------

bool is_white_space(char32_t c);
bool is_alphabetic_char(char32_t c);
bool is_lowercase_char(char32_t c);
// Hiragana, Katakana, CJK ideographs (with extension A and B), Hangul syllables, halfwidth
// Katakana: the scripts whose characters join without spaces.
bool is_cjk_seam_char(char32_t c);
bool is_emoji(char32_t c);
bool is_arabic_letter(char32_t c);
bool is_hebrew_letter(char32_t c);
// The Hebrew and Arabic blocks (presentation forms included).
bool is_rtl_block_char(char32_t c);
// A seam inside Hebrew or Arabic text: a letter of those scripts on one side and a letter or
// punctuation mark of those scripts, or ASCII punctuation, on the other. Such letters are never
// kerned apart within a word, so a visible gap at this seam is a word gap.
bool is_rtl_word_seam(char32_t l, char32_t f);
bool is_ligature(char32_t c);
// Vowel signs, viramas and other combining marks of Bengali, Tamil, Telugu, Kannada and
// Malayalam.
bool is_indic_mark(char32_t c);
bool is_devanagari_mark(char32_t c);
// U+0900-U+0EFF, Myanmar, Khmer, Mongolian.
bool is_indic_family(char32_t c);

enum class IndicScript : uint8_t {
    Devanagari = 0,
    Bengali = 1,
    Gurmukhi = 2,
    Gujarati = 3,
    Oriya = 4,
    Tamil = 5,
    Telugu = 6,
    Kannada = 7,
    Malayalam = 8,
    Sinhala = 9,
    Thai = 10,
    Lao = 11,
    Khmer = 12,
    Myanmar = 13,
    Mongolian = 14,
    None = 255,
};
IndicScript indic_script(char32_t c);

enum class CjkClass : uint8_t {
    Unified = 0,
    ExtensionA = 1,
    ExtensionB = 2,
    Hiragana = 3,
    Katakana = 4,
    HalfwidthKatakana = 5,
    Hangul = 6,
    Kanbun = 7,
    None = 255,
};
CjkClass cjk_class(char32_t c);

enum class RtlClass : uint8_t {
    Arabic = 0,
    ArabicSupplement = 1,
    ArabicExtendedA = 2,
    Hebrew = 3,
    ArabicPresentationA = 4,
    ArabicPresentationB = 5,
    None = 255,
};
RtlClass rtl_class(char32_t c);

// ---- Pair rules and word boundaries ----------------------------------------------------------

enum class PairVerdict : uint8_t { NoBoundary = 0, Boundary = 1, Undecided = 2 };

// 1.0 for full stops and full-width ! and ?, 0.9 for ideographic and full-width commas, colons
// and semicolons, 0 otherwise.
float cjk_punctuation_score(char32_t c);
PairVerdict cjk_pair_rule(char32_t left, char32_t right);
PairVerdict rtl_pair_rule(char32_t left, char32_t right);
PairVerdict indic_pair_rule(char32_t left, char32_t right);

struct GlyphRecord {
    uint32_t ch = 0;
    float advance = 0; // width in points
    float x = 0;       // left edge in points
};

enum class BoundaryScriptMode : uint8_t {
    Default = 0,
    Cjk = 1,
    RightToLeft = 2,
    Indic = 3,
    Mixed = 4
};

struct BoundaryContext {
    float font_size = 0;
    float space_factor = 0; // the word gap as a fraction of the font size
    BoundaryScriptMode script_mode = BoundaryScriptMode::Default;
};

class WordBoundaryDetector {
public:
    // The indices i (1 <= i < n) at which a word starts.
    static std::vector<size_t> detect(std::span<const GlyphRecord> records,
                                      const BoundaryContext& context);
};

// ---- Right-to-left order -------------------------------------------------------------------

enum class RtlOrder : uint8_t { Visual = 0, Logical = 1, Indeterminate = 2 };

// Judges from the x positions of the Hebrew and Arabic letters (code point, x in stored order)
// whether they advance rightward (stored in drawing order) or leftward (reading order).
RtlOrder detect_rtl_order(std::span<const std::pair<char32_t, float>> letters);

} // namespace pdf_kiln::extractors
