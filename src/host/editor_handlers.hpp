// The editor operations of a lane: opening a document for editing, the queries, the save, the
// disposal, and `editorMutate`, which applies one edit named by "editOp".
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

std::vector<uint8_t> handle_editor_open(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_save(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_extract_pages(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_merge_from(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_get_metadata(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_page_media_box(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_redaction_count(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_is_modified(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_dispose(HandlerContext& ctx);
std::vector<uint8_t> handle_editor_mutate(HandlerContext& ctx);

} // namespace pdf_kiln::host
