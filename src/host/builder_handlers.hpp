// The builder operations: handles of page-by-page builders, the page operations recorded under
// them and the save that replays, lays out and writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

std::vector<uint8_t> handle_builder_create(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_set_metadata(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_add_page(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_page_op(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_page_done(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_save(HandlerContext& ctx);
std::vector<uint8_t> handle_builder_dispose(HandlerContext& ctx);

} // namespace pdf_kiln::host
