// The built-in sRGB display profile that a PDF/A output intent embeds when the caller gives none.
#pragma once

#include <array>
#include <cstdint>

namespace pdf_kiln::compliance {

extern const std::array<uint8_t, 736> SRGB_ICC_PROFILE;

} // namespace pdf_kiln::compliance
