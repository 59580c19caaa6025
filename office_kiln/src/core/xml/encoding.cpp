/*
 * Turns text in a legacy encoding into UTF-8 in two steps: a label is looked up for its canonical
 * encoding name, and that name then selects the decoder. The names are compared exactly, so the
 * second step relies on the spelling that the lookup returns. Short mappings are decoded by hand
 * here, and the remaining names go to ICU through UTF-16. Decoding is all or nothing: one
 * malformed sequence gives no result at all, never a partial text or replacement characters.
 */
#include "core/xml/encoding.hpp"

#include <array>
#include <memory>
#include <vector>

#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace office_kiln::core::xml {

namespace {

// One row of the lookup table. Labels have to be written in lower case, because the lookup lowers
// only the text it is given. Both views point at string literals, so an encoding name handed out
// from here stays valid for the whole run.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// ICU's name for each WHATWG encoding that ICU decodes.
std::string_view icu_name(std::string_view enc) {
    // The two differ only in the direction in which the text is stored, not in which byte means
    // which character, so one converter serves both.
    if (enc == "ISO-8859-8-I") return "ISO-8859-8";
    if (enc == "GBK") return "gb18030"; // WHATWG decodes GBK with the gb18030 decoder
    // WHATWG's Big5 includes the Hong Kong supplementary characters, which plain Big5 lacks.
    if (enc == "Big5") return "Big5-HKSCS";
    // Text labelled Shift_JIS is read with the Windows variant, which adds vendor characters to
    // the standard set.
    if (enc == "Shift_JIS") return "windows-31j";
    // The Windows code page is a superset of EUC-KR that adds the remaining Hangul syllables.
    if (enc == "EUC-KR") return "windows-949";
    // Other names are passed on as WHATWG spells them. The encodings decoded by hand do not get
    // this far, as decode_to_utf8 has returned for them already.
    return enc;
}

// The upper half of windows-1252 as WHATWG maps it (bytes 0x80 to 0x9F; the rest is Latin-1).
constexpr std::array<char16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Cannot fail, as each of the 256 byte values has a mapping. Bytes below 0x80 are copied, 0x80 to
// 0x9F go through the table (0x80 takes entry 0, U+20AC), and from 0xA0 up the byte value is
// itself the code point, so 0xE9 becomes U+00E9.
std::string decode_windows_1252(std::string_view bytes) {
    std::string out;
    // A quarter extra suits text that is mostly ASCII. It is only a first guess: a high byte takes
    // two or three bytes in UTF-8, and the string grows when there are many.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out.push_back(static_cast<char>(b));
        else if (b < 0xA0)
            pdf_kiln::util::append_utf8(out, kWin1252High[b - 0x80]);
        else
            pdf_kiln::util::append_utf8(out, b);
    }
    return out;
}

// Strict UTF-16: an odd byte count or an unpaired surrogate gives nothing. Empty input gives an
// empty string. A byte order mark is not removed but decoded like any other unit, so it appears in
// the result as U+FEFF.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) -> char32_t {
        // The byte order only decides which of the two bytes is the low one: 41 00 read as
        // little-endian and 00 41 read as big-endian both give 0x0041. The casts to unsigned char
        // keep bytes from 0x80 up from being sign-extended.
        const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = unit(i);
        // The second half of a valid pair is consumed together with its first half below, so a low
        // surrogate met here has no partner.
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The length is even, so when i + 2 is inside the input, i + 3 is as well and the next
            // unit can be read whole.
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is
            // 0xF600, plus 0x10000 is U+1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
            // With the loop's own step this moves past all four bytes of the pair.
            i += 2;
        }
        pdf_kiln::util::append_utf8(out, u);
    }
    return out;
}

// Converts the whole input to UTF-16 with an ICU converter opened for this call, then that to
// UTF-8. A name ICU cannot open gives nothing, like malformed input.
std::optional<std::string> decode_icu(std::string_view name, std::string_view bytes) {
    const pdf_kiln::util::Libicuuc& icu = pdf_kiln::util::icu();
    UErrorCode status = U_ZERO_ERROR;
    // ICU wants a zero-terminated name, which a string_view does not promise.
    const std::string cname(name);
    // The deleter is ICU's own close function, so the converter is released on each of the early
    // returns below.
    std::unique_ptr<UConverter, decltype(icu.ucnv_close)> conv(
        icu.ucnv_open(cname.c_str(), &status), icu.ucnv_close);
    if (U_FAILURE(status) || !conv) return std::nullopt;
    // By default ICU puts a substitute character in place of a malformed sequence and carries on.
    // The stop callback makes it report an error instead, and the strictness of this function
    // depends on that.
    icu.ucnv_setToUCallBack(conv.get(), icu.UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
    if (U_FAILURE(status)) return std::nullopt;
    // At most one UTF-16 unit per input byte plus a surrogate pair of slack.
    std::vector<UChar> units(bytes.size() + 2);
    const char* src = bytes.data();
    UChar* dst = units.data();
    // The flush argument is true because this one call gets all of the input: a multi-byte
    // sequence cut off at the end is then an error instead of being held back for a next call. ICU
    // advances both dst and src.
    icu.ucnv_toUnicode(conv.get(), &dst, units.data() + units.size(), &src,
                       bytes.data() + bytes.size(), nullptr, true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // dst now stands just past the last unit written, so the difference is the number of units,
    // which can be less than the buffer holds.
    const auto n = static_cast<int32_t>(dst - units.data());
    int32_t len = 0;
    status = U_ZERO_ERROR;
    // A first pass with no buffer only measures the UTF-8 length. ICU reports that as a buffer
    // overflow, which is expected here and let through; other failures end the decoding.
    icu.u_strToUTF8(nullptr, 0, &len, units.data(), n, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<size_t>(len), '\0');
    // The measuring pass normally leaves the overflow error in status, and ICU functions return
    // without doing anything when they are given a failed status.
    status = U_ZERO_ERROR;
    // The buffer has exactly len bytes, with no room for a terminator. ICU answers that with a
    // warning, which U_FAILURE does not count as a failure.
    icu.u_strToUTF8(out.data(), len, &len, units.data(), n, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// Lowers A to Z only and does not depend on the locale, unlike std::tolower.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Trims, lowers and then searches the table from the top: " Latin1\n" becomes "latin1" and gives
// "windows-1252".
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && ws(label.front())) label.remove_prefix(1);
    while (!label.empty() && ws(label.back())) label.remove_suffix(1);
    // The longest label in the table has 19 characters, so the limit loses no match and spares
    // copying a long, meaningless value.
    if (label.empty() || label.size() > 32) return std::nullopt;
    std::string lower(label);
    for (auto& c : lower) c = ascii_lower(c);
    // The result is the table's own view, not one into `lower`, which is gone after the return.
    for (const auto& l : kLabels)
        if (l.label == lower) return l.encoding;
    return std::nullopt;
}

// Tries the encodings handled here first and leaves the rest to ICU.
std::optional<std::string> decode_to_utf8(std::string_view encoding, std::string_view bytes) {
    if (encoding == "UTF-8") {
        // Valid UTF-8 is returned as an unchanged copy, so a byte order mark in it is kept too.
        if (!pdf_kiln::util::is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (encoding == "windows-1252") return decode_windows_1252(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, true);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, false);
    // Labels such as "iso-2022-kr" and "hz-gb-2312" lead here. Without this branch the name would
    // go on to ICU.
    if (encoding == "replacement") {
        // Decodes any non-empty input to a single error.
        if (bytes.empty()) return std::string();
        return std::nullopt;
    }
    // Bytes from 0x80 up move into the private use area: 0x80 becomes U+F780 and 0xFF becomes
    // U+F7FF. Each byte has a mapping, so this cannot fail.
    if (encoding == "x-user-defined") {
        std::string out;
        for (unsigned char b : bytes) {
            if (b < 0x80)
                out.push_back(static_cast<char>(b));
            else
                pdf_kiln::util::append_utf8(out, 0xF780 + b - 0x80);
        }
        return out;
    }
    return decode_icu(icu_name(encoding), bytes);
}

} // namespace office_kiln::core::xml
