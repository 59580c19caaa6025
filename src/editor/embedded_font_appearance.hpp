// Widget text with characters the field's own font cannot show: the runs of such characters
// are drawn with subsets of the registered CJK and emoji fallback fonts, embedded as composite
// fonts that travel with the appearance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/flatten.hpp"

namespace pdf_kiln {

enum class FallbackKind : uint8_t { Cjk = 0, Emoji = 1 };

struct FontRun {
    std::string text;
    std::optional<FallbackKind> fallback; // absent: the field's /DA font
    bool operator==(const FontRun&) const = default;
};

// The text cut where the font it needs changes: Latin-1 stays with the field's font, emoji go
// to the emoji font, everything else to the CJK font.
std::vector<FontRun> split_font_runs(std::string_view text);

// An appearance drawing `text` with embedded fallback fonts, or nothing (with a warning in the
// editor) when a needed fallback font was never registered or cannot be read.
Result<std::optional<FlattenedAppearance>>
build_embedded_font_appearance(DocumentEditor& editor, const Annotation& widget,
                               std::string_view text);

} // namespace pdf_kiln
