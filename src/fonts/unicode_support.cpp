/*
 * Turns legacy-encoded bytes into UTF-8 and answers questions about a character's Unicode class.
 * Decoding first looks for a UTF-16 byte-order mark, which is handled here without ICU; other
 * input goes through a converter cached per thread, and both paths gather UTF-16 units that one
 * helper turns into UTF-8. The class tests share a three-step order: plain comparisons for the
 * lowest code points, then a lookup of class bits for the rest of the Basic Multilingual Plane,
 * and ICU just for what lies beyond it.
 */
#include "fonts/unicode_support.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "fonts/unicode_class_table.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

namespace {

// Opening an ICU converter is costly; each thread keeps one per encoding and resets it.
struct ThreadConverters {
    // Indexed by the encoding's numeric value, so each enumerator of LegacyEncoding must stay
    // below 5; a new encoding beyond that needs a larger array.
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
            // A failed open leaves the slot null, so the next call for this encoding tries again.
            if (U_FAILURE(status)) {
                slot = nullptr;
                return nullptr;
            }
            status = U_ZERO_ERROR;
            // ICU's default callback would put a substitute character in place of malformed input
            // and report success. The stop callback makes the conversion fail instead, which is
            // how decode_legacy learns of errors.
            util::icu().ucnv_setToUCallBack(slot, util::icu().UCNV_TO_U_CALLBACK_STOP, nullptr,
                                            nullptr, nullptr, &status);
        }
        // A conversion that stopped at an error can leave state behind in the converter, which
        // would otherwise leak into the next string.
        util::icu().ucnv_reset(slot);
        return slot;
    }
};

void append_utf16(std::string& out, const UChar* units, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = U+1D400. A
            // surrogate without its partner skips this branch and is passed on with its own value.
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
    // The loop above takes whole pairs of bytes, so a last odd byte is dropped from the text and
    // reported here.
    out.had_errors = bytes.size() % 2 != 0;
    // This pass just looks for unpaired surrogates; the text is still produced in full when one is
    // found.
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

    // Per thread because a converter carries state and must not be used by two threads at once;
    // the destructor closes the converters when the thread ends.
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
    // The text converted before the failure is kept, so a caller can get both text and the error
    // flag.
    if (U_FAILURE(status)) out.had_errors = true;
    append_utf16(out.text, buffer.data(), static_cast<size_t>(target - buffer.data()));
    return out;
}

std::string nfkc_of(char32_t c) {
    std::u16string unit;
    util::append_utf16(unit, c);
    const std::optional<std::u16string> normalised = util::nfkc(unit);
    std::string out;
    // Without a normalised form the character stands for itself, so the result is never lost to a
    // failed normalisation.
    if (!normalised) {
        util::append_utf8(out, c);
        return out;
    }
    util::append_utf8(out, *normalised);
    return out;
}

namespace {

// The class bits of a code point of the Basic Multilingual Plane, or nothing for one beyond it.
std::optional<uint8_t> tabled_classes(char32_t c) {
    using namespace class_table;
    if (c > 0xFFFF) return std::nullopt;
    // Two-step lookup: the quotient selects which run of class bytes covers the code point, the
    // remainder the byte inside it. Code points with equal runs can thus share one.
    return kRuns[kRunOf[c / kRunLength]][c % kRunLength];
}

} // namespace

bool is_alphabetic(char32_t c) {
    // Latin-1's letters are its ASCII ones, the two ordinal indicators, the micro sign and those
    // from U+00C0 on but the two operators.
    if (c < 0x100)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 ||
               c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    if (const auto k = tabled_classes(c)) return *k & class_table::kAlphabetic;
    return util::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_uppercase(char32_t c) {
    // U+00D7, the multiplication sign, sits among the capitals from U+00C0 to U+00DE and has to be
    // left out.
    if (c < 0x100) return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    if (const auto k = tabled_classes(c)) return *k & class_table::kUppercase;
    return util::icu().u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

bool is_lowercase(char32_t c) {
    // Latin-1's are its ASCII ones, the two ordinal indicators, the micro sign and those from
    // U+00DF on but the division sign.
    if (c < 0x100)
        return (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
               (c >= 0xDF && c != 0xF7);
    if (const auto k = tabled_classes(c)) return *k & class_table::kLowercase;
    return util::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_number(char32_t c) {
    // Below U+0100 the numbers are the digits, the three superscripts and the three fractions.
    if (c < 0x100)
        return (c >= '0' && c <= '9') || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
               (c >= 0xBC && c <= 0xBE);
    if (const auto k = tabled_classes(c)) return *k & class_table::kNumber;
    // The general category is compared here because a number is defined by three categories, not
    // by one binary property.
    const int8_t type = util::icu().u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_nonspacing_or_enclosing_mark(char32_t c) {
    // Marks start at U+0300.
    if (c < 0x300) return false;
    if (const auto k = tabled_classes(c)) return *k & class_table::kMark;
    const int8_t type = util::icu().u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

} // namespace pdf_kiln::fonts
