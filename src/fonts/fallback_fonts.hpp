// The process-wide registry of fallback fonts: one CJK and one emoji font, handed over by the
// interface, that form-field flattening draws with when a field's own font lacks a character.
// Each slot is filled once and then kept, unchanged, for the life of the process.
#pragma once

#include <optional>
#include <string_view>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

enum class FallbackFontKind : uint8_t { Cjk = 0, Emoji = 1 };

// Fills the slot of `kind` ("cjk" or "emoji", exactly) with the bytes unless a font is already
// registered for it; the bytes are not checked as a font here.
Status register_fallback_font(std::string_view kind, Bytes bytes);

// The registered font of `kind`; its bytes stay valid for the life of the process.
std::optional<ByteView> registered_fallback_font(FallbackFontKind kind);

} // namespace pdf_kiln::fonts
