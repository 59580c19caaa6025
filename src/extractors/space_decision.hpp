// Whether a space belongs between two spans that are joined into one: the record of that
// decision and the font-name test that widens the word gap of fixed-pitch fonts. The rule list
// itself is TextExtractor::decide_space, since it reads the extractor's fonts.
#pragma once

#include <cstdint>
#include <string_view>

namespace pdf_kiln::extractors {

// Why a space was or was not put between two joined texts.
enum class SpaceDecisionSource : uint8_t {
    TjOffset = 0,           // declared; no rule yields it
    GeometricGap = 1,       // the gap (or the characters at the seam) asked for a space
    CharacterHeuristic = 2, // declared; no rule yields it
    AlreadyPresent = 3,     // one side already has white space at the seam
    NoSpace = 4,
    WordBoundaryAnalysis = 5, // the gap, confirmed by the word-boundary detector
};

// The name the logs write.
std::string_view space_decision_source_name(SpaceDecisionSource source);

struct SpaceDecision {
    bool insert = false; // one U+0020 between the texts
    SpaceDecisionSource source = SpaceDecisionSource::NoSpace;
    float confidence = 0; // 0..1; written to the debug log only
};

// The font name, lower-cased, names a fixed-pitch family (mono, courier, consolas, cmtt...).
bool is_monospace_font_name(std::string_view name);

} // namespace pdf_kiln::extractors
