#include "fonts/unicode_support.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

namespace {

// Opening an ICU converter is costly; each thread keeps one per encoding and resets it.
struct ThreadConverters {
    std::array<UConverter*, 5> slots{};
    ~ThreadConverters() {
        for (UConverter* c : slots)
            if (c) util::icu().ucnv_close(c);
    }
    UConverter* get(LegacyEncoding e) {
        UConverter*& slot = slots[static_cast<size_t>(e)];
        if (!slot) {
            UErrorCode status = U_ZERO_ERROR;
            const std::string name(legacy_encoding_name(e));
            slot = util::icu().ucnv_open(name.c_str(), &status);
            if (U_FAILURE(status)) {
                slot = nullptr;
                return nullptr;
            }
            status = U_ZERO_ERROR;
            util::icu().ucnv_setToUCallBack(slot, util::icu().UCNV_TO_U_CALLBACK_STOP, nullptr,
                                            nullptr, nullptr, &status);
        }
        util::icu().ucnv_reset(slot);
        return slot;
    }
};

void append_utf16(std::string& out, const UChar* units, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        util::append_utf8(out, c);
    }
}

LegacyDecoded decode_utf16(ByteView bytes, bool big_endian) {
    LegacyDecoded out;
    std::vector<UChar> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<UChar>(big_endian ? (bytes[i] << 8) | bytes[i + 1]
                                                      : (bytes[i + 1] << 8) | bytes[i]));
    out.had_errors = bytes.size() % 2 != 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            out.had_errors = true;
    }
    append_utf16(out.text, units.data(), units.size());
    return out;
}

} // namespace

LegacyDecoded decode_legacy(LegacyEncoding encoding, ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return decode_utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return decode_utf16(bytes.subspan(2), false);

    thread_local ThreadConverters converters;
    LegacyDecoded out;
    UConverter* conv = converters.get(encoding);
    if (!conv) {
        out.had_errors = true;
        return out;
    }
    std::vector<UChar> buffer(bytes.size() * 2 + 4);
    UChar* target = buffer.data();
    const char* source = reinterpret_cast<const char*>(bytes.data());
    UErrorCode status = U_ZERO_ERROR;
    util::icu().ucnv_toUnicode(conv, &target, buffer.data() + buffer.size(), &source,
                               source + bytes.size(), nullptr, true, &status);
    if (U_FAILURE(status)) out.had_errors = true;
    append_utf16(out.text, buffer.data(), static_cast<size_t>(target - buffer.data()));
    return out;
}

std::string nfkc_of(char32_t c) {
    std::u16string unit;
    util::append_utf16(unit, c);
    const std::optional<std::u16string> normalised = util::nfkc(unit);
    std::string out;
    if (!normalised) {
        util::append_utf8(out, c);
        return out;
    }
    util::append_utf8(out, *normalised);
    return out;
}

namespace {

bool is_general_punctuation(char32_t c) {
    return c >= 0x2000 && c <= 0x206F;
}

// The combining diacritical marks and the Greek block (U+0300-U+03FF) as bit sets, one bit a
// character: Greek letters in Latin text (a TeX document's ε, π or Ω) are answered without
// loading the Unicode library.
struct GreekBits {
    uint64_t words[4];
    bool has(char32_t c) const { return (words[(c - 0x300) / 64] >> ((c - 0x300) % 64)) & 1; }
};
constexpr char32_t kGreekFirst = 0x300, kGreekLast = 0x3FF;
constexpr GreekBits kGreekAlphabetic{
    {0x0000000000000000, 0xBCDF000000000020, 0xFFFFFFFBFFFFD740, 0xFFBFFFFFFFFFFFFF}};
constexpr GreekBits kGreekUppercase{
    {0x0000000000000000, 0x8045000000000000, 0x00000FFBFFFED740, 0xE6905555551C8000}};
constexpr GreekBits kGreekLowercase{
    {0x0000000000000000, 0x3C8A000000000020, 0xFFFFF00000010000, 0x192FAAAAAAE37FFF}};

bool in_greek(char32_t c) {
    return c >= kGreekFirst && c <= kGreekLast;
}

// Two blocks of 128 characters or fewer as bit sets, one bit a character, from `first` on.
struct SmallBlockBits {
    char32_t first;
    uint64_t words[2];
    bool has(char32_t c) const { return (words[(c - first) / 64] >> ((c - first) % 64)) & 1; }
};

// Latin Extended-A (U+0100-U+017F), the letters of the European languages beyond Latin-1 (a
// Czech name's ř, a Polish ł): all letters, in pairs of capital and small but for a few.
constexpr char32_t kLatinExtendedALast = 0x17F;
constexpr SmallBlockBits kLatinExtendedAUppercase{0x100, {0xAA55555555555555, 0x2B555555555554AA}};
constexpr SmallBlockBits kLatinExtendedALowercase{0x100, {0x55AAAAAAAAAAAAAA, 0xD4AAAAAAAAAAAB55}};

// The letterlike symbols (U+2100-U+214F): the trade mark and numero signs, the double-struck
// and script capitals. Some are letters; none is a number or a mark.
bool in_letterlike(char32_t c) {
    return c >= 0x2100 && c <= 0x214F;
}
constexpr SmallBlockBits kLetterlikeAlphabetic{0x2100, {0xF3FFBD503E2FFC84, 0x00000000000043E0}};
constexpr SmallBlockBits kLetterlikeUppercase{0x2100, {0xC00F3D503E273884, 0x0000000000000020}};
constexpr SmallBlockBits kLetterlikeLowercase{0x2100, {0x321080000008C400, 0x00000000000043C0}};

// The superscripts and subscripts (U+2070-U+209F): the footnote marks and exponents of a Latin
// text. Its letters are the modifier letters i, n and the subscript ones, all lowercase; its
// numbers the digits; the rest signs, brackets or unassigned.
bool in_superscripts(char32_t c) {
    return c >= 0x2070 && c <= 0x209F;
}
bool is_superscript_letter(char32_t c) {
    return c == 0x2071 || c == 0x207F || (c >= 0x2090 && c <= 0x209C);
}
bool is_superscript_digit(char32_t c) {
    return c == 0x2070 || (c >= 0x2074 && c <= 0x2079) || (c >= 0x2080 && c <= 0x2089);
}

} // namespace

bool is_alphabetic(char32_t c) {
    // Latin-1 and Latin Extended-A, the general punctuation (dashes, quotes, bullets), the
    // superscripts, the letterlike symbols and the symbol blocks from the arrows to U+2BFF are
    // answered here, so that a document in Latin letters never loads the Unicode library only to
    // ask this. Latin-1's letters are its ASCII ones, the two ordinal indicators, the micro sign
    // and those from U+00C0 on but the two operators; the symbol blocks' are the circled Latin
    // letters.
    if (c < 0x100)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 ||
               c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    if (c <= kLatinExtendedALast) return true;
    if (in_greek(c)) return kGreekAlphabetic.has(c);
    if (is_general_punctuation(c)) return false;
    if (in_superscripts(c)) return is_superscript_letter(c);
    if (in_letterlike(c)) return kLetterlikeAlphabetic.has(c);
    if (c >= 0x2190 && c <= 0x2BFF) return c >= 0x24B6 && c <= 0x24E9;
    return util::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_uppercase(char32_t c) {
    if (c < 0x100) return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    if (c <= kLatinExtendedALast) return kLatinExtendedAUppercase.has(c);
    if (in_greek(c)) return kGreekUppercase.has(c);
    if (is_general_punctuation(c) || in_superscripts(c)) return false;
    if (in_letterlike(c)) return kLetterlikeUppercase.has(c);
    return util::icu().u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

bool is_lowercase(char32_t c) {
    // Latin-1's are its ASCII ones, the two ordinal indicators, the micro sign and those from
    // U+00DF on but the division sign.
    if (c < 0x100)
        return (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
               (c >= 0xDF && c != 0xF7);
    if (c <= kLatinExtendedALast) return kLatinExtendedALowercase.has(c);
    if (in_greek(c)) return kGreekLowercase.has(c);
    if (is_general_punctuation(c)) return false;
    if (in_superscripts(c)) return is_superscript_letter(c);
    if (in_letterlike(c)) return kLetterlikeLowercase.has(c);
    return util::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_number(char32_t c) {
    // Below U+0400 the numbers are the digits, the three superscripts and the three fractions.
    if (c < 0x400)
        return (c >= '0' && c <= '9') || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
               (c >= 0xBC && c <= 0xBE);
    if (is_general_punctuation(c) || in_letterlike(c)) return false;
    if (in_superscripts(c)) return is_superscript_digit(c);
    const int8_t type = util::icu().u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_nonspacing_or_enclosing_mark(char32_t c) {
    // Marks start at U+0300; the general punctuation, the superscripts, the letterlike symbols
    // and the symbol blocks have none.
    if (c < 0x300 || is_general_punctuation(c) || in_superscripts(c) || in_letterlike(c) ||
        (c >= 0x2190 && c <= 0x2BFF))
        return false;
    // The combining diacritical marks (U+0300-U+036F) are all non-spacing; Greek has none.
    if (in_greek(c)) return c < 0x370;
    const int8_t type = util::icu().u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

} // namespace pdf_kiln::fonts
