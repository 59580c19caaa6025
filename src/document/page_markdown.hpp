// The room the whole-document Markdown reserves before its first page: a hint only, capped so
// that a page count claimed by a small file cannot reserve much memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdf_kiln {

inline constexpr size_t kReservedMarkdownBytesPerPage = 4096;
inline constexpr uint64_t kMaxReservedMarkdownPages = 1024; // 4 MiB at most

// kReservedMarkdownBytesPerPage for each of the first kMaxReservedMarkdownPages pages.
size_t markdown_reserve_hint(uint64_t page_count);

} // namespace pdf_kiln
