/*
 * Translates PDF/A levels to and from text: a level becomes its display name or part digit, and a
 * part and conformance pair read from a document becomes a level, or nothing when the pair names
 * none.
 */
#include "compliance/pdfa_report.hpp"

#include "util/libicuuc.hpp"

namespace pdf_kiln::compliance {

std::string_view level_text(PdfALevel level) {
    switch (level) {
    case PdfALevel::A1a: return "PDF/A-1a";
    case PdfALevel::A1b: return "PDF/A-1b";
    case PdfALevel::A2a: return "PDF/A-2a";
    case PdfALevel::A2b: return "PDF/A-2b";
    case PdfALevel::A2u: return "PDF/A-2u";
    case PdfALevel::A3a: return "PDF/A-3a";
    case PdfALevel::A3b: return "PDF/A-3b";
    case PdfALevel::A3u: return "PDF/A-3u";
    }
    return "PDF/A-2b";
}

char level_part(PdfALevel level) {
    // Relies on the enumerators' numeric order: 0 and 1 give part 1, 2 to 4 part 2, anything
    // higher part 3, so reordering them changes the answer.
    const auto v = static_cast<uint8_t>(level);
    return v <= 1 ? '1' : v <= 4 ? '2' : '3';
}

std::optional<PdfALevel> level_from_identification(std::string_view part,
                                                   std::string_view conformance) {
    if (part.size() != 1 || part[0] < '1' || part[0] > '3') return std::nullopt;
    // Unicode upper-casing, so that a letter whose upper case is one ASCII letter counts
    // the same as that letter, and one that grows to two letters does not.
    const std::string upper = util::upper_case_utf8(conformance);
    // Counts bytes, so empty text and a letter still multi-byte after upper-casing both end here,
    // before upper[0] is read.
    if (upper.size() != 1) return std::nullopt;
    const char c = upper[0];
    switch (part[0]) {
    case '1':
        if (c == 'A') return PdfALevel::A1a;
        if (c == 'B') return PdfALevel::A1b;
        return std::nullopt;
    case '2':
        if (c == 'A') return PdfALevel::A2a;
        if (c == 'B') return PdfALevel::A2b;
        if (c == 'U') return PdfALevel::A2u;
        return std::nullopt;
    // Only '3' arrives here, because the range check above turned other parts away.
    default:
        if (c == 'A') return PdfALevel::A3a;
        if (c == 'B') return PdfALevel::A3b;
        if (c == 'U') return PdfALevel::A3u;
        return std::nullopt;
    }
}

} // namespace pdf_kiln::compliance
