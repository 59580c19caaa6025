// Planning a split of a document at its top-level bookmarks: the outline is read, the
// top-level entries' destinations become page indexes, and the page sequence is cut there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/destinations.hpp"
#include "error.hpp"

namespace pdf_kiln {

class PdfDocument;

// One outline entry as read.
struct OutlineItem {
    std::string title;
    std::optional<ResolvedDestination> destination;
    std::vector<OutlineItem> children;
};

struct SplitPoint {
    uint64_t page = 0;
    std::string title;
};

// A part of the split: pages start to end (exclusive); no title for the front matter.
struct SplitRange {
    std::optional<std::string> title;
    uint64_t start_page = 0;
    uint64_t end_page = 0;
    bool operator==(const SplitRange&) const = default;
};

// Outline entries nested deeper than this are treated as absent.
inline constexpr uint32_t kMaxOutlineDepth = 64;

inline constexpr std::string_view kNoOutlineMessage =
    "document has no bookmarks/outline; use a plain per-page split instead";
inline constexpr std::string_view kNoSplitPointsMessage =
    "no resolvable bookmark split points (empty outline, prefix matched nothing, or all "
    "destinations unresolvable/past EOF)";

// The outline's top-level entries with their children, in outline order; nothing when the
// document has no outline. A chain that returns to an entry already read ends there.
Result<std::optional<std::vector<OutlineItem>>> read_outline(const PdfDocument& doc);

// The page ranges of a split at the top-level bookmarks, with a leading untitled range for the
// pages before the first; InvalidOperation when there is no outline or no usable bookmark.
Result<std::vector<SplitRange>> plan_split_by_bookmarks(const PdfDocument& doc);

// Cuts pages 0 to `page_count` at `points` (sorted by page, one per page, all below the count).
std::vector<SplitRange> build_split_ranges(const std::vector<SplitPoint>& points,
                                           uint64_t page_count);

} // namespace pdf_kiln
