// The text and analysis operations of an opened document: `extract` (plain text of a page or of
// the whole document), `search` (regular-expression search with the boxes of the hits) and
// `validatePdfA` (PDF/A verdict with the numbers of errors and warnings).
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

// The most hits one `search` answers. Far above what a reader looks through; it keeps a query
// that matches everywhere (an empty one matches at every character) from building an answer
// the size of the document many times over.
inline constexpr uint64_t kMaxSearchHits = 100000;

std::vector<uint8_t> handle_extract(HandlerContext& ctx);
std::vector<uint8_t> handle_search(HandlerContext& ctx);
std::vector<uint8_t> handle_validate_pdfa(HandlerContext& ctx);

} // namespace pdf_kiln::host
