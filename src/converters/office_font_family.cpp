#include "converters/office_font_family.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

namespace {

// Families by their folded names (ASCII letters and digits, lower case): the standard PDF faces,
// the other faces every PostScript printer has (Palatino, New Century Schoolbook, Bookman), and
// the URW and TeX Gyre clones that stand in for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> kFamilies{{
    {"times", "Times New Roman"},
    {"timesnewroman", "Times New Roman"},
    {"nimbusromno9l", "Times New Roman"},
    {"nimbusroman", "Times New Roman"},
    {"texgyretermes", "Times New Roman"},
    {"helvetica", "Arial"},
    {"arial", "Arial"},
    {"nimbussanl", "Arial"},
    {"nimbussans", "Arial"},
    {"texgyreheros", "Arial"},
    {"helveticanarrow", "Arial Narrow"},
    {"arialnarrow", "Arial Narrow"},
    {"nimbussansnarrow", "Arial Narrow"},
    {"courier", "Courier New"},
    {"couriernew", "Courier New"},
    {"nimbusmonl", "Courier New"},
    {"nimbusmono", "Courier New"},
    {"nimbusmonops", "Courier New"},
    {"texgyrecursor", "Courier New"},
    {"palatino", "Palatino Linotype"},
    {"palatinolinotype", "Palatino Linotype"},
    {"urwpalladiol", "Palatino Linotype"},
    {"texgyrepagella", "Palatino Linotype"},
    {"newcenturyschlbk", "Century Schoolbook"},
    {"centuryschoolbook", "Century Schoolbook"},
    {"centuryschl", "Century Schoolbook"},
    {"texgyreschola", "Century Schoolbook"},
    {"bookmanoldstyle", "Bookman Old Style"},
    {"urwbookmanl", "Bookman Old Style"},
    {"symbol", "Symbol"},
    {"standardsymbolsps", "Symbol"},
    {"standardsyml", "Symbol"},
    {"zapfdingbats", "ZapfDingbats"},
    {"itczapfdingbats", "ZapfDingbats"},
    {"dingbats", "ZapfDingbats"},
    {"d050000l", "ZapfDingbats"},
    {"zapfdingbatsitc", "ZapfDingbats"},
}};

// Endings that name a style or the maker's edition, not the family ("Times-BoldItalic",
// "Arial-BoldMT", "NimbusRomNo9L-ReguItal", "URWBookmanL-DemiBold").
constexpr std::array<std::string_view, 17> kStyleEndings{
    "regular", "roman", "normal", "book", "medium", "bold", "italic", "oblique", "regu",
    "medi",    "ital",  "roma",   "ligh", "demi",   "mt",   "ps",     "it",
};

std::optional<std::string_view> family_of_folded(std::string_view folded) {
    for (const auto& [key, family] : kFamilies)
        if (key == folded) return family;
    return std::nullopt;
}

// A font name without its subset tag, in ASCII letters and digits folded to lower case; nothing
// for a name outside ASCII or too long to be one the tables hold (the bound keeps the folding
// cheap on hostile names).
std::optional<std::string> folded_name(std::string_view font_name) {
    if (const size_t plus = font_name.find('+'); plus != std::string_view::npos)
        font_name.remove_prefix(plus + 1);
    if (font_name.empty() || font_name.size() > 64) return std::nullopt;
    std::string folded;
    for (const char c : font_name) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (c >= 'A' && c <= 'Z')
            folded += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded += c;
    }
    return folded;
}

// The TeX faces by kind. Computer Modern and EC names are a prefix and a design size
// ("cmbx12", "sfrm1000"); Latin Modern and CMU names a family and whatever follows
// ("lmroman10regular", "cmuserifbold"). Math and symbol faces (cmmi, cmsy, lmmath) are none of
// these.
constexpr std::string_view kTexRoman = "Times New Roman", kTexSans = "Arial",
                           kTexMono = "Courier New";
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kTexSized{{
    {"cmr", kTexRoman},   {"cmbx", kTexRoman},   {"cmti", kTexRoman},   {"cmsl", kTexRoman},
    {"cmcsc", kTexRoman}, {"cmb", kTexRoman},    {"cmbxti", kTexRoman}, {"cmbxsl", kTexRoman},
    {"cmu", kTexRoman},   {"cmdunh", kTexRoman}, {"sfrm", kTexRoman},   {"sfbx", kTexRoman},
    {"sfti", kTexRoman},  {"sfsl", kTexRoman},   {"sfcc", kTexRoman},   {"sfbi", kTexRoman},
    {"ecrm", kTexRoman},  {"ecbx", kTexRoman},   {"ecti", kTexRoman},   {"ecsl", kTexRoman},
    {"eccc", kTexRoman},  {"ecbi", kTexRoman},   {"cmss", kTexSans},    {"cmssbx", kTexSans},
    {"cmssi", kTexSans},  {"cmssdc", kTexSans},  {"sfss", kTexSans},    {"sfsx", kTexSans},
    {"sfsi", kTexSans},   {"ecss", kTexSans},    {"ecsx", kTexSans},    {"ecsi", kTexSans},
    {"cmtt", kTexMono},   {"cmitt", kTexMono},   {"cmsltt", kTexMono},  {"cmtcsc", kTexMono},
    {"sftt", kTexMono},   {"sfit", kTexMono},    {"ectt", kTexMono},    {"ecit", kTexMono},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTexFamilies{{
    {"lmroman", kTexRoman},
    {"lmsans", kTexSans},
    {"lmmono", kTexMono},
    {"cmuserif", kTexRoman},
    {"cmusansserif", kTexSans},
    {"cmutypewriter", kTexMono},
}};

} // namespace

std::optional<std::string_view> tex_stand_in_family(std::string_view font_name) {
    const auto folded = folded_name(font_name);
    if (!folded) return std::nullopt;
    for (const auto& [prefix, family] : kTexFamilies)
        if (folded->starts_with(prefix)) return family;
    const size_t digits = folded->find_first_of("0123456789");
    if (digits == std::string::npos || digits == 0) return std::nullopt;
    if (folded->find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
    const std::string_view prefix = std::string_view(*folded).substr(0, digits);
    for (const auto& [key, family] : kTexSized)
        if (key == prefix) return family;
    return std::nullopt;
}

std::optional<std::string_view> standard_office_family(std::string_view font_name) {
    auto name = folded_name(font_name);
    if (!name) return std::nullopt;
    std::string& folded = *name;
    // The family first, then ever shorter names without a style ending: "timesnewroman" is a
    // family before "roman" is an ending.
    while (!folded.empty()) {
        if (const auto family = family_of_folded(folded)) return family;
        const auto ending =
            std::find_if(kStyleEndings.begin(), kStyleEndings.end(), [&](std::string_view e) {
                return folded.size() > e.size() && folded.ends_with(e);
            });
        if (ending == kStyleEndings.end()) return std::nullopt;
        folded.resize(folded.size() - ending->size());
    }
    return std::nullopt;
}

bool office_run_bold(std::string_view font_name, uint16_t span_weight) {
    if (const size_t plus = font_name.find('+'); plus != std::string_view::npos)
        font_name.remove_prefix(plus + 1);
    std::string lower;
    for (const char c : font_name.substr(0, 128))
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("bold") || has("black") || has("heavy")) return true;
    for (const std::string_view regular :
         {"roman", "regular", "regu", "book", "normal", "medium", "light", "thin"})
        if (has(regular)) return false;
    return span_weight >= 600;
}

bool office_span_bold(const extractors::TextSpan& span, const PageFontNames& names) {
    const auto it = names.find(span.font_name);
    return office_run_bold(it != names.end() ? std::string_view(it->second) : span.font_name,
                           span.font_weight);
}

std::string office_run_family(std::string name) {
    if (const auto family = standard_office_family(name)) return std::string(*family);
    return name;
}

namespace {

bool is_kana(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

bool is_hangul(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF);
}

// Characters office readers set in the East Asian slot of a run: the CJK ideographs, kana,
// Hangul, Bopomofo, Yi, CJK punctuation and the full-width forms.
bool is_east_asian(char32_t c) {
    return is_kana(c) || is_hangul(c) || (c >= 0x2E80 && c <= 0x2FDF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0x3100 && c <= 0x312F) ||
           (c >= 0x31A0 && c <= 0x31EF) || (c >= 0x3200 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool is_arabic(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}

bool is_hebrew(char32_t c) {
    return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F);
}

// Letters Persian writes and Arabic does not (peh, tcheh, jeh, gaf, Farsi yeh).
bool is_persian_letter(char32_t c) {
    return c == 0x067E || c == 0x0686 || c == 0x0698 || c == 0x06AF || c == 0x06CC;
}

// The place of a conjoining jamo or precomposed syllable in a Hangul syllable block.
enum class JamoRole { None, Leading, Vowel, Trailing, SyllableLV, SyllableLVT };

JamoRole jamo_role(char32_t c) {
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return JamoRole::Leading;
    if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return JamoRole::Vowel;
    if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return JamoRole::Trailing;
    if (c >= 0xAC00 && c <= 0xD7A3)
        return (c - 0xAC00) % 28 == 0 ? JamoRole::SyllableLV : JamoRole::SyllableLVT;
    return JamoRole::None;
}

// A face of each East Asian language that Word installs and LibreOffice substitutes for by name.
std::string_view east_asia_face(std::string_view language) {
    if (language == "ja-JP") return "MS Mincho";
    if (language == "ko-KR") return "Batang";
    return "SimSun";
}

} // namespace

void ScriptCensus::add(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const char32_t c = util::next_code_point(text, at);
        if (c < 0x0590) continue;
        kana_ += is_kana(c);
        hangul_ += is_hangul(c);
        persian_ += is_persian_letter(c);
        arabic_ += is_arabic(c);
        hebrew_ += is_hebrew(c);
    }
}

std::string_view ScriptCensus::east_asia_language() const {
    if (kana_ > 0) return "ja-JP";
    if (hangul_ > 0) return "ko-KR";
    return "zh-CN";
}

std::string_view ScriptCensus::bidi_language() const {
    if (hebrew_ > arabic_) return "he-IL";
    return persian_ > 0 ? "fa-IR" : "ar-SA";
}

ScriptCensus document_script_census(const PdfDocument& doc) {
    ScriptCensus census;
    const auto count = doc.page_count();
    for (uint64_t i = 0; count && i < *count; ++i)
        if (const auto spans = doc.shared_spans_cached(i); spans && *spans)
            for (const extractors::TextSpan& s : **spans) census.add(s.text);
    return census;
}

RunScriptFaces run_script_faces(std::string_view text, std::optional<std::string_view> carried_face,
                                const ScriptCensus& census) {
    bool east_asian = false, right_to_left = false;
    size_t at = 0;
    while (at < text.size() && !(east_asian && right_to_left)) {
        const char32_t c = util::next_code_point(text, at);
        if (c < 0x0590) continue;
        east_asian = east_asian || is_east_asian(c);
        right_to_left = right_to_left || is_arabic(c) || is_hebrew(c);
    }
    RunScriptFaces out;
    if (east_asian) {
        const std::string_view language = census.east_asia_language();
        out.east_asia_language = std::string(language);
        out.east_asia_font = std::string(carried_face ? *carried_face : east_asia_face(language));
    }
    if (right_to_left) out.bidi_language = std::string(census.bidi_language());
    return out;
}

bool maps_east_asian_text(const std::map<std::string, std::set<char32_t>, std::less<>>& characters,
                          std::string_view family, std::string_view text) {
    const auto it = characters.find(family);
    if (it == characters.end()) return true;
    bool all = true;
    util::for_each_code_point(text, [&](char32_t c) {
        if (all && is_east_asian(c) && !it->second.contains(c)) all = false;
    });
    return all;
}

bool PositionalScripts::carries(std::string_view family, std::string_view text) const {
    return carried.contains(family) && maps_east_asian_text(characters, family, text);
}

bool continues_character(char32_t previous, char32_t next) {
    using R = JamoRole;
    const R a = jamo_role(previous), b = jamo_role(next);
    if (a == R::Leading && b != R::None && b != R::Trailing) return true;
    if ((a == R::Vowel || a == R::SyllableLV) && (b == R::Vowel || b == R::Trailing)) return true;
    if ((a == R::Trailing || a == R::SyllableLVT) && b == R::Trailing) return true;
    if (next == 0x200D) return true; // a zero-width joiner binds what it follows
    if (next < 0x0300) return false;
    const auto type = util::icu().u_charType(static_cast<UChar32>(next));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK;
}

size_t continuing_prefix(std::string_view before, std::string_view next) {
    if (before.empty()) return 0;
    size_t start = before.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(before[start]) & 0xC0) == 0x80) --start;
    char32_t last = util::next_code_point(before, start);
    size_t length = 0;
    while (length < next.size()) {
        size_t at = length;
        const char32_t c = util::next_code_point(next, at);
        if (!continues_character(last, c)) break;
        last = c;
        length = at;
    }
    return length;
}

std::vector<std::string> split_characters(std::string_view text) {
    std::vector<std::string> out;
    char32_t previous = 0;
    util::for_each_code_point(text, [&](char32_t c) {
        if (out.empty() || !continues_character(previous, c)) out.emplace_back();
        util::append_utf8(out.back(), c);
        previous = c;
    });
    return out;
}

std::vector<std::pair<std::string, std::string>>
PositionalScripts::faces_of_text(std::string_view family, std::string_view text) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto own = characters.find(family);
    // A character of several code points (a syllable spelled in jamo, a letter and its marks)
    // goes whole to one face: its own when that maps it, else the first carried program that
    // maps its first missing code point, if that one maps all of it.
    for (std::string& character : split_characters(text)) {
        std::string_view face = family;
        if (own != characters.end() && !maps_east_asian_text(characters, family, character)) {
            char32_t missing = 0;
            util::for_each_code_point(character, [&](char32_t c) {
                if (missing == 0 && is_east_asian(c) && !own->second.contains(c)) missing = c;
            });
            if (const auto it = face_of.find(missing);
                it != face_of.end() && maps_east_asian_text(characters, it->second, character))
                face = it->second;
        }
        if (out.empty() || out.back().first != face) out.emplace_back(std::string(face), "");
        out.back().second += character;
    }
    return out;
}

} // namespace pdf_kiln::converters
