/*
 * Decides the font name for a run of text from its family name and its characters. A thread-local
 * scope, put in place by install and emptied by clear, tells the mapping which faces the current
 * build has, and map_font_to_standard14 tries those first. Only then do keywords in the
 * lower-cased name settle weight, slant and a standard font. With no scope installed, the keywords
 * alone decide.
 */
#include "converters/office/font_mapping.hpp"

#include <algorithm>
#include <initializer_list>

#include "converters/office/fallback_fonts.hpp"
#include "core/font_family.hpp"

namespace pdf_kiln::converters {

namespace {

// One scope per thread, so builds on different threads do not see each other's fonts. The
// reference current() hands out shows whatever was installed last.
thread_local OfficeFontScope t_scope;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool contains_any(const std::string& n, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return n.find(w) != std::string::npos; });
}

bool starts_any(const std::string& n, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return n.starts_with(w); });
}

// The tables must run regular, bold, italic, bold italic: bold adds 1 and italic adds 2.
std::string face(const char* const faces[4], bool bold, bool italic) {
    return faces[(bold ? 1 : 0) + (italic ? 2 : 0)];
}

} // namespace

void OfficeFontScope::install(OfficeFontScope scope) {
    t_scope = std::move(scope);
}

// Leaves an empty scope and does not bring back an earlier one, so scopes on one thread do not
// nest.
void OfficeFontScope::clear() {
    t_scope = OfficeFontScope{};
}

const OfficeFontScope& OfficeFontScope::current() {
    return t_scope;
}

std::string map_font_to_standard14(std::string_view family, std::string_view text) {
    const OfficeFontScope& scope = t_scope;
    // A face the build registered under the family's own name draws the text; characters it
    // lacks are drawn by the other registered faces that have them.
    if (!family.empty() && scope.registered.contains(std::string(family)))
        return std::string(family);
    // Text that needs both fallbacks gets the CJK one, as it is tested first. Both tests precede
    // the empty-family return, so text without a family still reaches a fallback face.
    if (scope.cjk_fallback && text_has_cjk(text)) return *scope.cjk_fallback;
    if (scope.unicode_fallback && text_needs_unicode_fallback(text)) return *scope.unicode_fallback;
    if (family.empty()) return {};

    // The keywords are all lower case, so matching relies on this copy. "Arial-BoldItalic" is
    // found bold and italic, index 3, and becomes Helvetica-BoldOblique.
    const std::string n = ascii_lower(family);
    const bool bold =
        n.starts_with("newtxb") ||
        contains_any(n, {"-newtxbmi", "bold", "-bd", "medium", "black", "heavy", "demi"});
    const bool italic =
        contains_any(n,
                     {"txmia", "-mi", "mathitalic", "math-italic", "italic", "oblique", "-it"}) ||
        n.ends_with("mi") || n.ends_with("-i") || starts_any(n, {"newtxmi", "newtxbmi"}) ||
        contains_any(n, {"-newtxmi", "-newtxbmi"});

    if (contains_any(n, {"symbol", "mathsymbols", "mathoperator"}) ||
        starts_any(n, {"txsy", "txex", "cmsy", "cmex", "msam", "msbm"}))
        return "Symbol";
    if (contains_any(n, {"zapfdingbats", "dingbats"})) return "ZapfDingbats";
    static const char* const kCourier[4] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                            "Courier-BoldOblique"};
    static const char* const kTimes[4] = {"Times-Roman", "Times-Bold", "Times-Italic",
                                          "Times-BoldItalic"};
    static const char* const kHelvetica[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                              "Helvetica-BoldOblique"};
    // Tested before the serif and sans lists, so a monospaced name that also contains "sans" stays
    // Courier.
    if (office_kiln::core::is_monospaced_family(n)) return face(kCourier, bold, italic);
    if (contains_any(n, {"times", "nimbusrom", "texgyretermes", "texgyrepagella", "texgyrebonum",
                         "texgyreschola", "lmroman", "latinmodernroman", "lmmath",
                         "latinmodernmath", "stix", "xits", "newcenturyschlbk", "schoolbook",
                         "garamond", "palatino", "bookman", "georgia", "serif"}) ||
        starts_any(n, {"cmr", "cmb", "cmm", "cmsl", "cmti", "newtx", "newpx", "txmi", "rm"}))
        return face(kTimes, bold, italic);
    if (contains_any(n, {"helvetica", "arial", "nimbussan", "texgyreheros", "avantgarde",
                         "avant garde", "cmss", "lmsans", "latinmodernsans", "verdana", "tahoma",
                         "sans"}) ||
        n.starts_with("sf"))
        return face(kHelvetica, bold, italic);
    // The caller's spelling is returned, not the lowered copy: drawing_family in
    // installed_faces.cpp compares the result with the name it passed.
    return std::string(family);
}

} // namespace pdf_kiln::converters
