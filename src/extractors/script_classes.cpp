/*
 * Sorts code points into script classes by range tests, then uses those classes to judge pairs of
 * neighbouring characters and whole runs of glyphs. WordBoundaryDetector::detect walks the glyphs
 * pair by pair, asks the pair rules its script mode selects, and measures the gap between the two
 * glyphs only when they answer Undecided. detect_rtl_order stands apart: it looks only at how the
 * x positions of stored letters move. Nothing here keeps state, so the functions can be called in
 * any order.
 */
#include "extractors/script_classes.hpp"

#include <string_view>

#include "fonts/unicode_support.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::extractors {

namespace {

constexpr bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

bool is_ascii_digit(char32_t c) {
    return in(c, '0', '9');
}

// Hebrew points and Arabic harakat that attach to the letter before them.
bool is_rtl_combining_mark(char32_t c) {
    return in(c, 0x064B, 0x0658) || in(c, 0x06D6, 0x06DC) || in(c, 0x06DF, 0x06E4) ||
           in(c, 0x06E7, 0x06E8) || in(c, 0x06EA, 0x06ED) || in(c, 0x05B0, 0x05BD) || c == 0x05BF ||
           c == 0x05C1 || c == 0x05C2 || c == 0x05C4 || c == 0x05C5 || c == 0x05C7;
}

// Punctuation that may follow a word closely: half the usual gap already separates it.
bool is_tight_punctuation(char32_t c) {
    switch (c) {
    case '!':
    case '"':
    case '\'':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?': return true;
    default: return in(c, 0x2010, 0x2015) || in(c, 0x2018, 0x201F);
    }
}

// U+094D, the virama, binds whatever follows it, so the right side is not looked at in that case.
// Two plain consonants such as U+0915 and U+0916 match nothing here and stay Undecided, which
// leaves them to the gap test in detect.
PairVerdict devanagari_rule(char32_t l, char32_t r) {
    if (l == 0x094D || in(r, 0x093E, 0x094C) || r == 0x0902 || r == 0x0903 || r == 0x093C ||
        (is_devanagari_mark(l) && in(r, 0x0900, 0x097F)))
        return PairVerdict::NoBoundary;
    return PairVerdict::Undecided;
}

PairVerdict thai_rule(char32_t l, char32_t r) {
    // Mixed digits hold together too: '1' followed by U+0E52 is one number. Two ASCII digits never
    // get this far, because indic_pair_rule returns Undecided when neither side is in an Indic
    // block.
    const auto thai_digit = [](char32_t c) { return is_ascii_digit(c) || in(c, 0x0E50, 0x0E59); };
    if (in(r, 0x0E34, 0x0E37) || in(r, 0x0E48, 0x0E4B) || r == 0x0E31 || r == 0x0E39 ||
        r == 0x0E3A || (thai_digit(l) && thai_digit(r)))
        return PairVerdict::NoBoundary;
    if (r == 0x0E2F || r == 0x0E46 || r == 0x0E4F) return PairVerdict::Boundary;
    return PairVerdict::Undecided;
}

PairVerdict khmer_rule(char32_t l, char32_t r) {
    // U+17D2 turns the consonant after it into a subscript of the same cluster, so nothing may be
    // split off behind it.
    if (l == 0x17D2 || in(r, 0x17B4, 0x17B5) || in(r, 0x17B7, 0x17C6) || in(r, 0x17C9, 0x17CC))
        return PairVerdict::NoBoundary;
    return PairVerdict::Undecided;
}

// The scripts whose marks is_indic_mark knows. A script added here needs its ranges there as well,
// or indic_pair_rule will find no marks for it.
bool is_south_indic(IndicScript s) {
    return s == IndicScript::Bengali || s == IndicScript::Tamil || s == IndicScript::Telugu ||
           s == IndicScript::Kannada || s == IndicScript::Malayalam;
}

} // namespace

// ---- Classes --------------------------------------------------------------------------------

bool is_white_space(char32_t c) {
    return util::is_unicode_whitespace(c);
}

bool is_alphabetic_char(char32_t c) {
    return fonts::is_alphabetic(c);
}

bool is_lowercase_char(char32_t c) {
    return fonts::is_lowercase(c);
}

// Narrower than cjk_class: the halfwidth punctuation U+FF61 to U+FF65, Kanbun, and the ideographs
// above U+2A6DF have a class there but are no seam characters here.
bool is_cjk_seam_char(char32_t c) {
    return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0xAC00, 0xD7AF) || in(c, 0x20000, 0x2A6DF) || in(c, 0xFF66, 0xFF9F);
}

bool is_emoji(char32_t c) {
    return in(c, 0x1F000, 0x1F0FF) || in(c, 0x1F300, 0x1FAFF) || in(c, 0x2600, 0x27BF) ||
           c == 0xFE0F;
}

// Tatweel (U+0640) lies between the first two ranges, so it is not a letter here and
// detect_rtl_order passes over it.
bool is_arabic_letter(char32_t c) {
    return in(c, 0x0621, 0x063A) || in(c, 0x0641, 0x064A) || in(c, 0x0750, 0x076D) ||
           in(c, 0x08A0, 0x08B4) || in(c, 0x08B6, 0x08BD);
}

bool is_hebrew_letter(char32_t c) {
    return in(c, 0x05D0, 0x05EA);
}

bool is_rtl_block_char(char32_t c) {
    return rtl_class(c) != RtlClass::None;
}

// One side at least must be a letter: U+060C beside a full stop is no seam, while a letter beside
// either of them is.
bool is_rtl_word_seam(char32_t l, char32_t f) {
    const auto rtl_letter = [](char32_t c) {
        return is_rtl_block_char(c) && is_alphabetic_char(c);
    };
    // Punctuation between Arabic words (a full stop, U+060C) belongs to the same run. ASCII's
    // punctuation (general category P) is these.
    static constexpr std::string_view kAsciiPunctuation = "!\"#%&'()*,-./:;?@[\\]_{}";
    const auto rtl_or_mark = [](char32_t c) {
        // The test for c < 0x80 must precede the narrowing to char. Without it U+0421 would shrink
        // to 0x21 and pass for an exclamation mark.
        return is_rtl_block_char(c) ||
               (c < 0x80 && c != 0 && kAsciiPunctuation.find(char(c)) != std::string_view::npos);
    };
    return (rtl_letter(l) && rtl_or_mark(f)) || (rtl_or_mark(l) && rtl_letter(f));
}

bool is_ligature(char32_t c) {
    return in(c, 0xFB00, 0xFB06);
}

bool is_indic_mark(char32_t c) {
    // Bengali
    if (in(c, 0x0981, 0x0983) || c == 0x09BC || in(c, 0x09BE, 0x09CD) || c == 0x09D7 ||
        in(c, 0x09E2, 0x09E3))
        return true;
    // Tamil
    if (in(c, 0x0B82, 0x0B83) || in(c, 0x0BBE, 0x0BCD) || c == 0x0BD7) return true;
    // Telugu
    if (in(c, 0x0C01, 0x0C03) || in(c, 0x0C3E, 0x0C4D) || in(c, 0x0C55, 0x0C56) ||
        in(c, 0x0C62, 0x0C63))
        return true;
    // Kannada
    if (in(c, 0x0C81, 0x0C83) || c == 0x0CBC || in(c, 0x0CBE, 0x0CCD) || in(c, 0x0CD5, 0x0CD6) ||
        in(c, 0x0CE2, 0x0CE3))
        return true;
    // Malayalam
    return in(c, 0x0D01, 0x0D03) || in(c, 0x0D3E, 0x0D4D) || c == 0x0D57 || in(c, 0x0D62, 0x0D63);
}

// U+093D is left out between the ranges because it is a letter, not a combining sign.
bool is_devanagari_mark(char32_t c) {
    return in(c, 0x0901, 0x0903) || in(c, 0x093A, 0x093C) || in(c, 0x093E, 0x0957) ||
           in(c, 0x0962, 0x0963);
}

bool is_indic_family(char32_t c) {
    return in(c, 0x0900, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF) ||
           in(c, 0x1800, 0x18AF);
}

IndicScript indic_script(char32_t c) {
    // These twelve blocks are 128 code points wide and follow each other in the order of the enum,
    // so the quotient is the enumerator: U+0E01 gives 0x501 / 128 = 10, Thai. Renumbering
    // IndicScript would break this cast.
    if (in(c, 0x0900, 0x0EFF)) return static_cast<IndicScript>((c - 0x0900) / 128);
    if (in(c, 0x1780, 0x17FF)) return IndicScript::Khmer;
    if (in(c, 0x1000, 0x109F)) return IndicScript::Myanmar;
    if (in(c, 0x1800, 0x18AF)) return IndicScript::Mongolian;
    return IndicScript::None;
}

CjkClass cjk_class(char32_t c) {
    if (in(c, 0x4E00, 0x9FFF)) return CjkClass::Unified;
    if (in(c, 0x3400, 0x4DBF)) return CjkClass::ExtensionA;
    if (in(c, 0x20000, 0x2EBEF)) return CjkClass::ExtensionB;
    if (in(c, 0x3040, 0x309F)) return CjkClass::Hiragana;
    if (in(c, 0x30A0, 0x30FF)) return CjkClass::Katakana;
    if (in(c, 0xFF61, 0xFF9F)) return CjkClass::HalfwidthKatakana;
    if (in(c, 0xAC00, 0xD7AF)) return CjkClass::Hangul;
    if (in(c, 0x3190, 0x319F)) return CjkClass::Kanbun;
    return CjkClass::None;
}

RtlClass rtl_class(char32_t c) {
    if (in(c, 0x0600, 0x06FF)) return RtlClass::Arabic;
    if (in(c, 0x0750, 0x077F)) return RtlClass::ArabicSupplement;
    if (in(c, 0x08A0, 0x08FF)) return RtlClass::ArabicExtendedA;
    if (in(c, 0x0590, 0x05FF)) return RtlClass::Hebrew;
    if (in(c, 0xFB50, 0xFDFF)) return RtlClass::ArabicPresentationA;
    if (in(c, 0xFE70, 0xFEFF)) return RtlClass::ArabicPresentationB;
    return RtlClass::None;
}

// ---- Pair rules -----------------------------------------------------------------------------

float cjk_punctuation_score(char32_t c) {
    switch (c) {
    case 0x3002:
    case 0xFF01:
    case 0xFF1F: return 1.0f;
    case 0x3001:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B: return 0.9f;
    default: return 0.0f;
    }
}

PairVerdict cjk_pair_rule(char32_t left, char32_t right) {
    // Both tiers of the score pass, since the 0.9f returned equals the 0.9f compared with. The
    // right side does not matter after such a mark.
    if (cjk_punctuation_score(left) >= 0.9f) return PairVerdict::Boundary;
    const bool l = cjk_class(left) != CjkClass::None;
    const bool r = cjk_class(right) != CjkClass::None;
    // A change between CJK and other text is a boundary even when the glyphs touch. Pairs alike on
    // both sides stay Undecided, which lets Mixed mode go on to the Indic rule.
    if (l != r) return PairVerdict::Boundary;
    return PairVerdict::Undecided;
}

PairVerdict rtl_pair_rule(char32_t left, char32_t right) {
    if (left == 0x20 || right == 0x20) return PairVerdict::Boundary;
    const auto digit = [](char32_t c) { return is_ascii_digit(c) || in(c, 0x06F0, 0x06F9); };
    // Has to come before the class comparison: '1' and U+06F2 differ in class and would otherwise
    // be split at l != r.
    if (digit(left) && digit(right)) return PairVerdict::NoBoundary;
    const bool l = rtl_class(left) != RtlClass::None;
    const bool r = rtl_class(right) != RtlClass::None;
    if (!l && !r) return PairVerdict::Undecided;
    // Tatweel and combining marks hold on to their neighbour even when the other side is not
    // right-to-left text, so this too precedes the class comparison.
    if (left == 0x0640 || right == 0x0640 || is_rtl_combining_mark(right))
        return PairVerdict::NoBoundary;
    if (l != r) return PairVerdict::Boundary;
    if (right == 0x05F3 || right == 0x05F4 || right == 0x060C || right == 0x061B ||
        right == 0x061F || in(right, 0x066A, 0x066D))
        return PairVerdict::Boundary;
    // From the Undecided return on, each path gives a firm verdict, so detect never measures the
    // gap of a pair that has a right-to-left character in it.
    return PairVerdict::NoBoundary;
}

PairVerdict indic_pair_rule(char32_t left, char32_t right) {
    const IndicScript sl = indic_script(left);
    const IndicScript sr = indic_script(right);
    if (sl == IndicScript::None && sr == IndicScript::None) return PairVerdict::Undecided;
    const auto either = [&](IndicScript s) { return sl == s || sr == s; };
    // The order settles pairs of two scripts: Devanagari beside Thai goes to devanagari_rule.
    // Scripts with no rule of their own, such as Gujarati or Lao, end as Undecided unless the
    // other side has one.
    if (either(IndicScript::Devanagari)) return devanagari_rule(left, right);
    if (either(IndicScript::Thai)) return thai_rule(left, right);
    if (either(IndicScript::Khmer)) return khmer_rule(left, right);
    if (is_south_indic(sl) || is_south_indic(sr)) {
        // Tamil U+0B95 followed by the vowel sign U+0BBF stays whole through the first test. A
        // mark on the left binds only a character of the Indic family; before a Latin letter the
        // gap decides.
        if (is_indic_mark(right) || (is_indic_mark(left) && is_indic_family(right)))
            return PairVerdict::NoBoundary;
    }
    return PairVerdict::Undecided;
}

std::vector<size_t> WordBoundaryDetector::detect(std::span<const GlyphRecord> records,
                                                 const BoundaryContext& context) {
    std::vector<size_t> starts;
    // Index 0 is never reported, so the caller has to count the first glyph as a word start
    // itself. The indices come out ascending and without repeats, since each i is pushed at most
    // once.
    if (records.size() < 2) return starts;
    // At 12 points and a factor of 0.25 the threshold is 3 points, and 1.5 before tight
    // punctuation.
    const float threshold = context.font_size * context.space_factor;
    const float half = threshold / 2.0f;
    for (size_t i = 1; i < records.size(); ++i) {
        const GlyphRecord& l = records[i - 1];
        const GlyphRecord& r = records[i];
        // Tested before the script rules so that it holds in every mode. The glyph after the space
        // is the start; of two spaces in a row, the second is listed as well.
        if (l.ch == 0x20 || l.ch == 0x200B) {
            starts.push_back(i);
            continue;
        }
        PairVerdict v = PairVerdict::Undecided;
        switch (context.script_mode) {
        case BoundaryScriptMode::Default: break;
        case BoundaryScriptMode::Cjk: v = cjk_pair_rule(l.ch, r.ch); break;
        case BoundaryScriptMode::RightToLeft: v = rtl_pair_rule(l.ch, r.ch); break;
        case BoundaryScriptMode::Indic: v = indic_pair_rule(l.ch, r.ch); break;
        case BoundaryScriptMode::Mixed:
            // Right-to-left goes first because it settles all pairs touching its blocks; the later
            // rules see only what the earlier ones left open.
            v = rtl_pair_rule(l.ch, r.ch);
            if (v == PairVerdict::Undecided) v = cjk_pair_rule(l.ch, r.ch);
            if (v == PairVerdict::Undecided) v = indic_pair_rule(l.ch, r.ch);
            break;
        }
        if (v == PairVerdict::Boundary) {
            starts.push_back(i);
            continue;
        }
        if (v == PairVerdict::NoBoundary) continue;
        if (is_ligature(l.ch) || is_ligature(r.ch)) continue;
        // With l.x = 100, an advance of 6 and r.x = 108 the gap is 2 points: under the threshold
        // of 3 a letter stays in the word, but a comma, needing more than 1.5, starts a new one.
        // Overlapping glyphs give a negative gap.
        const float gap = r.x - (l.x + l.advance);
        if (gap > (is_tight_punctuation(r.ch) ? half : threshold)) starts.push_back(i);
    }
    return starts;
}

RtlOrder detect_rtl_order(std::span<const std::pair<char32_t, float>> letters) {
    // A single presentation form anywhere makes the whole run Indeterminate, before any step is
    // counted.
    for (const auto& [c, x] : letters)
        if (in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF)) return RtlOrder::Indeterminate;
    size_t kept = 0;
    bool have_prev = false;
    float prev_x = 0;
    uint64_t rising = 0, falling = 0;
    for (const auto& [c, x] : letters) {
        // Skipped characters leave prev_x alone, so a step runs from letter to letter across
        // spaces, digits and marks.
        if (!is_arabic_letter(c) && !is_hebrew_letter(c)) continue;
        ++kept;
        if (have_prev) {
            const float d = x - prev_x;
            // Steps of half a unit or less count for neither direction, but the letter still
            // counts in kept.
            if (d > 0.5f) ++rising;
            if (d < -0.5f) ++falling;
        }
        prev_x = x;
        have_prev = true;
    }
    if (kept < 4) return RtlOrder::Indeterminate;
    const uint64_t counted = rising + falling;
    if (counted == 0) return RtlOrder::Indeterminate;
    // More than nine tenths, in integers: 9 rising steps of 10 give 90 > 90 and fail, 19 of 20
    // give 190 > 180 and pass.
    if (10 * rising > 9 * counted) return RtlOrder::Visual;
    if (10 * falling > 9 * counted) return RtlOrder::Logical;
    return RtlOrder::Indeterminate;
}

} // namespace pdf_kiln::extractors
