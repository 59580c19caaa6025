// The operations around signatures and fallback fonts: `getSignatures` lists the signatures of
// an open document, `verifySignatures` checks them, `registerFallbackFont` hands the engine a
// CJK or emoji font for form-field flattening.
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

std::vector<uint8_t> handle_get_signatures(HandlerContext& ctx);
std::vector<uint8_t> handle_verify_signatures(HandlerContext& ctx);
std::vector<uint8_t> handle_register_fallback_font(HandlerContext& ctx);

} // namespace pdf_kiln::host
