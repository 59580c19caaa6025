// The analysis operations of an opened document: page and document classification, the
// accessibility verdict and the bookmark split plan.
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

std::vector<uint8_t> handle_classify_page(HandlerContext& ctx);
std::vector<uint8_t> handle_classify_document(HandlerContext& ctx);
std::vector<uint8_t> handle_validate_pdf_ua(HandlerContext& ctx);
std::vector<uint8_t> handle_plan_split_by_bookmarks(HandlerContext& ctx);

} // namespace pdf_kiln::host
